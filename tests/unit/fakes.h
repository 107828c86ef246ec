// Fakes of every port, and a context wired to them. Time is fake: SleepMs advances it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/input/picture.h"
#include "core/context.h"

namespace velmora::test {

// Time moves only when Advance or SleepMs is called, or when a test sets now directly. Each step
// calls onAdvance with the new time, which lets a test stop a loop or feed input at a chosen
// moment.
class FakeClock : public Clock {
public:
    uint32_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override {
        // Every requested sleep is kept in order, so a test can check the durations a loop asked
        // for.
        sleeps.push_back(ms);
        Advance(ms);
    }
    void Advance(uint32_t ms) {
        // now is a uint32_t, so it wraps modulo 2^32; checks such as now minus a past time use
        // unsigned subtraction.
        now += ms;
        if (onAdvance) onAdvance(now);
    }
    // Starts at 1000; a test may also assign it directly.
    uint32_t now = 1000;
    std::vector<uint32_t> sleeps;
    std::function<void(uint32_t)> onAdvance;  // lets a test schedule arrivals on fake time
};

// Bytes or reports arrive at given fake times; writes are recorded with their time.
struct TimedWrite {
    // Fake time at which the write was made.
    uint32_t at;
    std::vector<uint8_t> bytes;
};

// One Wait on a fake link: when, how long it might wait, and whether it watched for input.
struct WaitCall {
    uint32_t at;
    uint32_t timeoutMs;
    bool forInput;
};

// The wake-able wait of a link on fake time: advances the clock 1 ms at a time (so that a test's
// onAdvance can set flags, wake or feed) until input is there, a Wake came, or the time is up.
// A wait with no limit and nothing to end it gives up after maxWaitMs (counted in overruns).
template <typename InputReady, typename Broken>
LinkWait FakeWait(FakeClock& clock, uint32_t timeoutMs, bool forInput, bool& woken,
                  InputReady inputReady, Broken broken, std::vector<WaitCall>& calls,
                  int& wakeups, int& overruns, uint32_t maxWaitMs) {
    // The call is logged before anything else, including calls that return on the first pass.
    calls.push_back({clock.now, timeoutMs, forInput});
    const uint32_t start = clock.now;
    for (;;) {
        // A pending Wake comes before input, failure and timeout, and is consumed, so one Wake
        // ends exactly one wait.
        if (woken) {
            woken = false;
            ++wakeups;
            return LinkWait::Woken;
        }
        // Failure and input are only looked at when the caller waits for input; a wait with
        // forInput false ends only by Wake or by time. Failure is checked first, so a broken link
        // returns Failed even with input queued.
        if (forInput && broken()) return LinkWait::Failed;
        if (forInput && inputReady()) {
            // Input already there when the wait began is not counted as a wakeup; input that
            // turned up after, say, 3 advanced ms counts one.
            if (clock.now != start) ++wakeups;
            return LinkWait::Input;
        }
        const uint32_t waited = clock.now - start;
        // A finite timeout ends once that many ms have passed. For example, timeoutMs 0 returns
        // TimedOut at once with no wakeup, while timeoutMs 5 advances the clock five times and
        // then returns TimedOut with one wakeup.
        if (timeoutMs != kWaitForever && waited >= timeoutMs) {
            if (waited > 0) ++wakeups;
            return LinkWait::TimedOut;
        }
        // Without this cap, a forever wait that nothing ends would spin without end; overruns lets
        // a test detect that it happened.
        if (timeoutMs == kWaitForever && waited >= maxWaitMs) {
            ++overruns;
            ++wakeups;
            return LinkWait::TimedOut;
        }
        // One ms per step, so an onAdvance callback can feed input or set woken, and the next pass
        // sees it.
        clock.Advance(1);
    }
}

// A serial port made of a byte queue, each byte stamped with the fake time it becomes readable.
// Read hands out only due bytes, and an idle Read advances the clock by readWaitMs so a reading
// loop still makes progress on fake time.
class FakeComLink : public ComLink {
public:
    explicit FakeComLink(FakeClock& clock) : clock_(clock) {}
    int Open() override {
        ++openCalls;
        // open follows openSucceeds, so a failed Open also closes a port that was open.
        open = openSucceeds;
        return open ? 1 : 0;
    }
    int IsOpen() override { return open ? 1 : 0; }
    int Close() override {
        ++closeCalls;
        open = false;
        return 1;
    }
    int Write(const uint8_t* data, unsigned long count) override {
        // The write is logged with its time before onWrite runs, so a callback sees it already
        // recorded and can feed a reply.
        writes.push_back({clock_.now, std::vector<uint8_t>(data, data + count)});
        if (onWrite) onWrite(writes.back().bytes);
        // writeResult -1 reports the full count; any value from 0 up is returned as it is, which
        // lets a test present a short write.
        return writeResult >= 0 ? writeResult : static_cast<int>(count);
    }
    int Read(uint8_t* buffer, unsigned long count) override {
        ++readCalls;
        // onRead runs before the queue is examined, so bytes it feeds at the current time come
        // back from this same call.
        if (onRead) onRead();
        unsigned long n = 0;
        // Bytes leave in queue order and stop at the first one not yet due, even if entries behind
        // it are due.
        while (n < count && !pending.empty() && pending.front().first <= clock_.now) {
            buffer[n++] = pending.front().second;
            pending.pop_front();
        }
        // readError only shows on a read that found nothing; due bytes are still delivered first.
        if (n == 0) {
            // An idle read waits briefly, as the real one does, so fake time moves on.
            clock_.Advance(readWaitMs);
            return readError ? -1 : 0;
        }
        return static_cast<int>(n);
    }
    void PurgeInput() override {
        // Only bytes already due are dropped; bytes scheduled for later survive a purge.
        ++purgeCalls;
        while (!pending.empty() && pending.front().first <= clock_.now) pending.pop_front();
    }
    // A reader looking at the port with nothing there is what an idle read was: onRead runs.
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override {
        // Input is ready only when the oldest queued byte is due, the same rule Read uses.
        auto ready = [this] { return !pending.empty() && pending.front().first <= clock_.now; };
        if (forInput && onRead && !ready()) onRead();
        // FakeWait checks ready again, so bytes onRead fed at the current time end the wait at
        // once as Input, with no wakeup counted. readError serves as the broken test, so a read
        // error ends an input wait as Failed.
        return FakeWait(clock_, timeoutMs, forInput, woken, ready, [this] { return readError; },
                        waits, wakeups, overruns, maxWaitMs);
    }
    void Wake() override {
        ++wakeCalls;
        // Only sets the flag: the next Wait returns Woken, or the wait in progress does on its
        // next 1 ms step.
        woken = true;
    }
    // Queue bytes that become readable at fake time `at`.
    void Feed(uint32_t at, const std::vector<uint8_t>& bytes) {
        // Each byte becomes its own entry with the same time; queue order is feed order, not time
        // order.
        for (uint8_t b : bytes) pending.emplace_back(at, b);
    }
    void Feed(const std::vector<uint8_t>& bytes) { Feed(clock_.now, bytes); }

    bool open = false;
    bool openSucceeds = true;
    bool readError = false;
    int writeResult = -1;  // -1: the full count
    // With 0, an idle Read leaves the clock where it is, so a loop that only reads would not move
    // fake time.
    uint32_t readWaitMs = 0;
    int openCalls = 0, closeCalls = 0, readCalls = 0;
    int purgeCalls = 0, wakeCalls = 0, wakeups = 0, overruns = 0;
    bool woken = false;
    // The longest a forever Wait runs before it gives up and counts an overrun.
    uint32_t maxWaitMs = 60000;
    std::vector<WaitCall> waits;
    // Pairs of due time and byte, first fed first.
    std::deque<std::pair<uint32_t, uint8_t>> pending;
    std::vector<TimedWrite> writes;
    std::function<void(const std::vector<uint8_t>&)> onWrite;
    std::function<void()> onRead;

private:
    FakeClock& clock_;
};

// Shaped like FakeComLink, but the queue holds whole reports, and one Read returns at most one of
// them.
class FakeUsbLink : public UsbLink {
public:
    explicit FakeUsbLink(FakeClock& clock) : clock_(clock) {}
    int Open() override {
        ++openCalls;
        open = openSucceeds;
        return vendorId;
    }
    int IsOpen() override { return open ? 1 : 0; }
    int Close() override {
        ++closeCalls;
        open = false;
        return 1;
    }
    int Write(const uint8_t* data, int count) override {
        writes.push_back({clock_.now, std::vector<uint8_t>(data, data + count)});
        if (onWrite) onWrite(writes.back().bytes);
        return writeResult >= 0 ? writeResult : count;
    }
    int Read(uint8_t* buffer, int count) override {
        ++readCalls;
        if (onRead) onRead();
        // Only the front report is considered; a due report behind one scheduled later waits.
        if (!reports.empty() && reports.front().first <= clock_.now) {
            std::vector<uint8_t> r = std::move(reports.front().second);
            reports.pop_front();
            // A report longer than count is cut and its tail is lost; a 64-byte report read into
            // 10 bytes returns 10, and the other 54 are gone.
            int n = static_cast<int>(std::min<size_t>(r.size(), static_cast<size_t>(count)));
            std::copy(r.begin(), r.begin() + n, buffer);
            return n;
        }
        // As with the serial fake, an idle read advances time by readWaitMs, and readError only
        // shows when nothing was due.
        clock_.Advance(readWaitMs);
        return readError ? -1 : 0;
    }
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override {
        // Same readiness rule as Read: the front report must be due.
        auto ready = [this] { return !reports.empty() && reports.front().first <= clock_.now; };
        if (forInput && onRead && !ready()) onRead();
        return FakeWait(clock_, timeoutMs, forInput, woken, ready, [this] { return readError; },
                        waits, wakeups, overruns, maxWaitMs);
    }
    void Wake() override {
        ++wakeCalls;
        woken = true;
    }
    std::string DevicePath() override { return devicePath; }
    void Feed(uint32_t at, std::vector<uint8_t> report) { reports.emplace_back(at, std::move(report)); }
    void Feed(std::vector<uint8_t> report) { Feed(clock_.now, std::move(report)); }

    bool open = false;
    bool openSucceeds = true;
    // The value Open returns.
    int vendorId = 0x0483;
    std::string devicePath;
    int writeResult = -1;
    bool readError = false;
    uint32_t readWaitMs = 0;
    int openCalls = 0, closeCalls = 0, readCalls = 0;
    int wakeCalls = 0, wakeups = 0, overruns = 0;
    bool woken = false;
    uint32_t maxWaitMs = 60000;
    std::vector<WaitCall> waits;
    // Pairs of due time and report, first fed first.
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> reports;
    std::vector<TimedWrite> writes;
    std::function<void(const std::vector<uint8_t>&)> onWrite;
    std::function<void()> onRead;

private:
    FakeClock& clock_;
};

struct MouseCall {
    uint32_t flags;
    int32_t dx, dy;
    uint32_t data;
    uintptr_t extra;
    uint32_t at = 0;  // fake time of the call
};

struct KeyCall {
    uint8_t vk;
    uint32_t flags;
    uintptr_t extra;
    size_t mouseCallsBefore;  // where it falls among `calls`
    uint32_t at = 0;
};

class RecordingMouse : public MouseInput {
public:
    explicit RecordingMouse(const FakeClock& clock) : clock_(clock) {}
    void SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t data,
                        uintptr_t extraInfo) override {
        // Each call carries the fake time, so a test can check the spacing between events.
        calls.push_back({flags, dx, dy, data, extraInfo, clock_.now});
    }
    void SendKeyEvent(uint8_t vk, uint32_t flags, uintptr_t extraInfo) override {
        // The number of mouse calls made so far is stored with the key, so a test can check
        // afterwards how keys and mouse events were interleaved.
        keys.push_back({vk, flags, extraInfo, calls.size(), clock_.now});
    }
    std::vector<MouseCall> calls;
    std::vector<KeyCall> keys;

private:
    const FakeClock& clock_;
};

// Used both for messages to other windows and, with window 0, for posts to the program's own main
// window.
struct PostedMessage {
    WindowHandle window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};
struct CopyDataSent {
    WindowHandle window;
    uint32_t dwData;
    std::vector<uint8_t> payload;
};

// Top-level windows are looked up by class and caption joined with a bar. A handle counts as live
// only while it is a key in liveWindows. Post and SendCopyData record every call, even to windows
// that are gone.
class FakeWindows : public WindowMessenger {
public:
    WindowHandle FindTopLevelWindow(const std::string& className,
                                    const std::string& caption) override {
        auto it = windows.find(className + "|" + caption);
        // A class and caption pair that was never registered gives handle 0.
        return it == windows.end() ? 0 : it->second;
    }
    // Only the key's presence counts; a handle stored with false still counts as a window.
    bool IsWindow(WindowHandle window) override { return liveWindows.count(window) > 0; }
    void Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        posted.push_back({window, message, wParam, lParam});
    }
    bool SendCopyData(WindowHandle window, uint32_t dwData, const void* data,
                      uint32_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        // The payload is copied at once, so the sender may reuse its buffer afterwards.
        sent.push_back({window, dwData, std::vector<uint8_t>(p, p + size)});
        if (onCopyData) onCopyData();
        // The copy is recorded even when the target is gone; only the return value tells the
        // sender it failed.
        return liveWindows.count(window) > 0;
    }
    void AddToolWindow(WindowHandle h) {
        // Registers the tool window under the standard dialog class and the caption Trellion, and
        // marks it live.
        windows["#32770|Trellion"] = h;
        liveWindows.insert({h, true});
    }
    std::map<std::string, WindowHandle> windows;
    std::map<WindowHandle, bool> liveWindows;
    std::vector<PostedMessage> posted;
    std::vector<CopyDataSent> sent;
    std::function<void()> onCopyData;
};

class FakeLauncher : public Launcher {
public:
    // Command lines are only recorded; nothing is started.
    void Launch(const std::string& commandLine) override { launched.push_back(commandLine); }
    std::vector<std::string> launched;
};

// A calibration library whose exports all exist while loaded, except the names listed in missing.
// Each call that finds its export is logged, with its arguments for the calibration and hotkey
// setters, and succeeds.
class FakeSdk : public CalibrationSdk {
public:
    bool Load() override {
        loaded = loadSucceeds;
        return loaded;
    }
    bool IsLoaded() override { return loaded; }
    void Free() override {
        ++freeCalls;
        // Free also unloads, so later calls fail as missing exports until Load succeeds again.
        loaded = false;
        if (onFree) onFree();
    }
    // missing is checked by key only; a name stored with false still hides the export.
    bool HasExport(const char* name) override { return loaded && missing.count(name) == 0; }
    bool Call(const char* name) override {
        if (!HasExport(name)) return false;
        calls.emplace_back(name);
        return true;
    }
    bool DeviceCalibration(int step, int offset) override {
        if (!HasExport("DLLDeviceCalibration")) return false;
        calls.push_back("DLLDeviceCalibration(" + std::to_string(step) + "," +
                        std::to_string(offset) + ")");
        return true;
    }
    bool SetHotKeyInfo(HotKeyInfo* info, int index) override {
        if (!HasExport("DLLSetHotKeyInfo")) return false;
        // The info is copied, so a test sees what was passed even if the caller changes its struct
        // later.
        hotKeys.emplace_back(index, *info);
        calls.push_back("DLLSetHotKeyInfo(" + std::to_string(index) + ")");
        return true;
    }
    // The caller's info is left untouched; only the call is logged.
    bool GetHotKeyInfo(HotKeyInfo*, int index) override {
        if (!HasExport("DLLGetHotKeyInfo")) return false;
        calls.push_back("DLLGetHotKeyInfo(" + std::to_string(index) + ")");
        return true;
    }
    bool SetHotKeyCallBack(SdkCallbacks* cb) override {
        if (!HasExport("DLLSetHotKeyCallBack")) return false;
        // The pointer is kept so a test can invoke the registered callbacks itself.
        hotKeyCallbacks = cb;
        calls.emplace_back("DLLSetHotKeyCallBack");
        return true;
    }
    bool SetHotKeyCalPointCallBack(SdkCallbacks* cb) override {
        if (!HasExport("DLLSetHotKeyCalPointCallBack")) return false;
        calPointCallbacks = cb;
        calls.emplace_back("DLLSetHotKeyCalPointCallBack");
        return true;
    }
    bool loaded = false;
    bool loadSucceeds = true;
    int freeCalls = 0;
    std::function<void()> onFree;
    std::map<std::string, bool> missing;
    std::vector<std::string> calls;
    std::vector<std::pair<int, HotKeyInfo>> hotKeys;
    SdkCallbacks* hotKeyCallbacks = nullptr;
    SdkCallbacks* calPointCallbacks = nullptr;
};

// Values are keyed by section and key joined with a slash. Integers and strings live in separate
// maps, so a key written as a string reads back as the default through ReadInt.
class FakeSettings : public SettingsStore {
public:
    // What the system hands back: the file's text is parsed by the system (the Win32 test of
    // the settings store checks that), so the fake holds integers.
    int ReadInt(const std::string& section, const std::string& key, int defaultValue) override {
        auto it = values.find(section + "/" + key);
        return it == values.end() ? defaultValue : it->second;
    }
    void WriteInt(const std::string& section, const std::string& key, int value) override {
        // Every write is logged as key=value, without the section, even when writable is false and
        // nothing is stored.
        writes.push_back(key + "=" + std::to_string(value));
        if (writable) values[section + "/" + key] = value;
    }
    std::string ReadString(const std::string& section, const std::string& key) override {
        auto it = strings.find(section + "/" + key);
        return it == strings.end() ? std::string() : it->second;
    }
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override {
        writes.push_back(key + "=" + value);
        if (writable) strings[section + "/" + key] = value;
    }
    bool HasKey(const std::string& section, const std::string& key) override {
        const std::string name = section + "/" + key;
        // A key is present if either map holds it.
        return values.count(name) > 0 || strings.count(name) > 0;
    }
    std::map<std::string, int> values;  // "Setup/KEY" -> value
    std::map<std::string, std::string> strings;
    std::vector<std::string> writes;
    // false gives a store that accepts writes but keeps none of them.
    bool writable = true;
};

// Per-user Run values can be set and deleted, but machine Run values only change when a test fills
// machineRunValues. Startup approvals are keyed by entry and name. The log records every change in
// order.
class FakeAutostart : public AutostartStore {
public:
    std::string ModulePath() override { return modulePath; }
    void SetRunValue(const std::string& name, const std::string& data) override {
        runValues[name] = data;
        log.push_back("set " + name);
    }
    void DeleteRunValue(const std::string& name) override {
        runValues.erase(name);
        log.push_back("delete " + name);
    }
    std::string ReadRunValue(AutostartEntry entry, const std::string& name) override {
        // Machine entries read machineRunValues, which no setter touches; every other entry reads
        // the per-user map that SetRunValue writes.
        const auto& values = entry == AutostartEntry::Machine ? machineRunValues : runValues;
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
    bool ReadStartupApproved(AutostartEntry entry, const std::string& name,
                             std::vector<uint8_t>* data) override {
        auto it = approvals.find({entry, name});
        // Nothing stored gives false, and the caller's data is left as it was.
        if (it == approvals.end()) return false;
        *data = it->second;
        return true;
    }
    uint32_t WriteStartupApproved(AutostartEntry entry, const std::string& name,
                                  const std::vector<uint8_t>& data) override {
        // A nonzero approvalWriteError is returned without storing or logging anything.
        if (approvalWriteError != 0) return approvalWriteError;
        approvals[{entry, name}] = data;
        log.push_back(std::string("approve ") + (entry == AutostartEntry::Machine ? "machine " : "user ") + name);
        return 0;
    }
    std::string modulePath = "C:\\Program Files\\Velmora\\velmora.exe";
    std::map<std::string, std::string> runValues;
    std::map<std::string, std::string> machineRunValues;
    std::map<std::pair<AutostartEntry, std::string>, std::vector<uint8_t>> approvals;
    uint32_t approvalWriteError = 0;
    std::vector<std::string> log;
};

// The session facts as a test sets them; registrations refused while refusals lasts.
class FakeSessions : public SessionFacts {
public:
    // Own and console ids both default to 1, the same session.
    uint32_t OwnSessionId() override { return own; }
    uint32_t ConsoleSessionId() override { return console; }
    bool Disconnected() override { return disconnected; }
    bool RegisterNotifications() override {
        ++attempts;
        // Every attempt is counted, and the first refusals attempts fail; refusals 2 gives false,
        // false, then true.
        if (refusals > 0) {
            --refusals;
            return false;
        }
        registered = true;
        return true;
    }
    uint32_t own = 1, console = 1;
    bool disconnected = false;
    int refusals = 0, attempts = 0;
    bool registered = false;
};

// Each value holds its text and, separately, the byte size reported to callers, so a test can make
// the two disagree.
class FakeRegistry : public RegistryReader {
public:
    struct Value {
        std::string text;
        uint32_t byteSize;
    };
    bool KeyExists(const std::string& keyPath) override { return keys.count(keyPath) > 0; }
    bool ReadString(const std::string& keyPath, const std::string& valueName, uint32_t maxBytes,
                    std::string* text, uint32_t* byteSize) override {
        auto it = values.find(keyPath + "|" + valueName);
        // A value larger than maxBytes is refused as if it were missing. COM5 set through
        // SetString is 10 bytes, so maxBytes 8 fails and 10 succeeds.
        if (it == values.end() || it->second.byteSize > maxBytes) return false;
        *text = it->second.text;
        *byteSize = it->second.byteSize;
        return true;
    }
    // Stores a REG_SZ as Windows would: wide characters with the terminator.
    void SetString(const std::string& keyPath, const std::string& valueName,
                   const std::string& text) {
        keys[keyPath] = true;
        // Two bytes per character plus the terminator: COM5 gives (4 + 1) * 2 = 10.
        values[keyPath + "|" + valueName] = {text, static_cast<uint32_t>((text.size() + 1) * 2)};
    }
    void SetRaw(const std::string& keyPath, const std::string& valueName, const std::string& text,
                uint32_t byteSize) {
        // Takes any size, unrelated to the text, which is how values whose size and text disagree
        // are set up.
        keys[keyPath] = true;
        values[keyPath + "|" + valueName] = {text, byteSize};
    }
    // Both setters mark the key, so a key exists as soon as any value is stored under it.
    std::map<std::string, bool> keys;
    std::map<std::string, Value> values;
};

// Policy and default values by root, key and name, handed out as the registry would: data longer
// than the caller's limit is reported with its size, unread.
class FakeManagedRegistry : public ManagedRegistry {
public:
    RegistryValueData Read(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                           uint32_t maxBytes) override {
        // Every read is logged by its full name before the lookup, including reads of values that
        // are absent.
        reads.push_back(Name(root, keyPath, valueName));
        auto it = values.find(reads.back());
        // An absent value returns a default-constructed result.
        if (it == values.end()) return {};
        RegistryValueData out = it->second;
        // The type and size are kept, and both the bytes and the text are cleared.
        if (out.size > maxBytes) {
            out.read = false;
            out.data.clear();
            out.text.clear();
        }
        return out;
    }
    void SetDword(RegistryRoot root, const std::string& key, const std::string& name, uint32_t v) {
        // Stored low byte first: 0x12345678 becomes 78 56 34 12, four bytes.
        SetRaw(root, key, name, 4, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)});
    }
    // A REG_SZ of ASCII text, stored as UTF-16 with its terminator.
    void SetString(RegistryRoot root, const std::string& key, const std::string& name,
                   const std::string& text) {
        RegistryValueData& v = values[Name(root, key, name)];
        // The size counts the terminator: "abc" is stored as 8 bytes.
        v = RegistryValueData{true, 1, static_cast<uint32_t>((text.size() + 1) * 2), true, {}, text};
        // Each character is written as its byte followed by a zero byte, and then a two-byte
        // terminator, so data.size() equals the stored size.
        for (char c : text) v.data.insert(v.data.end(), {static_cast<uint8_t>(c), 0});
        v.data.insert(v.data.end(), {0, 0});
    }
    void SetRaw(RegistryRoot root, const std::string& key, const std::string& name, uint32_t type,
                std::vector<uint8_t> bytes) {
        // Raw values carry no text; the size is the byte count given.
        values[Name(root, key, name)] =
            RegistryValueData{true, type, static_cast<uint32_t>(bytes.size()), true, bytes, {}};
    }
    void Delete(RegistryRoot root, const std::string& key, const std::string& name) {
        values.erase(Name(root, key, name));
    }
    static std::string Name(RegistryRoot root, const std::string& key, const std::string& name) {
        // The name starts HKLM for LocalMachine and HKCU for any other root, followed by the key
        // and the value name joined by backslashes.
        return (root == RegistryRoot::LocalMachine ? "HKLM\\" : "HKCU\\") + key + "\\" + name;
    }
    std::map<std::string, RegistryValueData> values;
    std::vector<std::string> reads;
};

// One object stands in for the shell, tray, timers and calibration screen. Every call appends a
// short line to a single log, so a test can check the order of calls across all four.
class FakeShell : public Shell, public Tray, public Timers, public CalibrationScreen {
public:
    // Adding shows the icon and keeps its id; SetTrayIcon changes the id without touching
    // trayShown.
    void AddTrayIcon(int iconId) override { Log("add-tray " + std::to_string(iconId)); trayIcon = iconId; trayShown = true; }
    void SetTrayIcon(int iconId) override { Log("tray " + std::to_string(iconId)); trayIcon = iconId; }
    void DeleteTrayIcon() override { Log("delete-tray"); trayShown = false; }
    void CreateBoardLinkWindow() override { Log("board-window"); }
    void SetWindowIcons() override { Log("window-icons"); }
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon) override {
        Log("message " + text);
        messages.push_back({text, caption});
    }
    std::string AppName() override { return "velmora"; }
    void StartTimer(int id, uint32_t periodMs) override {
        Log("start-timer " + std::to_string(id));
        // Starting a running timer again replaces its period; stopping an unknown id erases
        // nothing.
        timers[id] = periodMs;
    }
    void StopTimer(int id) override {
        Log("stop-timer " + std::to_string(id));
        timers.erase(id);
    }
    void HideMainWindow() override { Log("hide"); windowShown = false; }
    void ShowCalibrationScreen(int left, int top, int width, int height) override {
        Log("show-calibration");
        windowShown = true;
        // Width and height become the far edges: left 100, top 0, width 800 and height 600 give
        // right 900 and bottom 600.
        shownAt = MonitorRect{left, top, left + width, top + height};
    }
    MonitorRect shownAt;  // where the last calibration screen went
    void InvalidateMainWindow() override { Log("invalidate"); }
    // Defaults to 1920 x 1080 unless a test changes screenW or screenH.
    void ScreenSize(int* w, int* h) override { *w = screenW; *h = screenH; }
    void CursorPos(int* x, int* y) override { *x = cursorX; *y = cursorY; }
    void EndMainWindow() override { Log("end"); ended = true; }
    void EndProcessNow() override { Log("end process"); processEnded = true; }
    void CreateCalibPicture(int w, int h) override {
        Log("calib-picture " + std::to_string(w) + "x" + std::to_string(h));
    }
    void DrawCalibPicture(const Picture& picture, int w, int h) override {
        Log("draw " + std::to_string(w) + "x" + std::to_string(h));
        // The picture is copied into drawn before onDraw runs.
        drawn.push_back(picture);
        if (onDraw) onDraw();
    }
    void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        Log("post " + std::to_string(message));
        // Posts to the program's own window are stored with window 0.
        postedToSelf.push_back({0, message, wParam, lParam});
    }

    void Log(const std::string& s) { log.push_back(s); }
    int trayIcon = 0;
    bool trayShown = false;
    bool windowShown = false;
    bool ended = false;
    bool processEnded = false;
    int screenW = 1920, screenH = 1080, cursorX = 0, cursorY = 0;
    std::map<int, uint32_t> timers;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<std::string> log;
    std::vector<Picture> drawn;
    std::vector<PostedMessage> postedToSelf;
    std::function<void()> onDraw;
};

// Threads that do not run: a test calls the body itself when it wants to.
class FakeReaderThread : public ReaderThread {
public:
    bool Finished() override { return finished; }
    // Join marks the thread both joined and finished, without running the body.
    void Join() override { joined = true; finished = true; }
    bool finished = false;
    bool joined = false;
};

class FakeThreads : public ThreadLauncher {
public:
    // The body is kept, not run, and a test calls started[i].body() itself. The raw pointer in
    // started stays valid only while the caller keeps the returned unique_ptr.
    std::unique_ptr<ReaderThread> StartReader(std::function<void()> body) override {
        auto t = std::make_unique<FakeReaderThread>();
        started.push_back({t.get(), std::move(body)});
        return t;
    }
    struct Started {
        FakeReaderThread* thread;
        std::function<void()> body;
    };
    std::vector<Started> started;
};

class FakeDebug : public DebugOutput {
public:
    void Write(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

class RecordingFrameEvents : public FrameEventHandlers {
public:
    // Coordinates are truncated in the record, so 10.9 logs as 10.
    void ShortcutTouch(double x, double y) override {
        calls.push_back("shortcut " + std::to_string(static_cast<int>(x)) + " " +
                        std::to_string(static_cast<int>(y)));
        if (onCall) onCall();
    }
    void AreaEvent(LinkKind link, int x1, int x2, int y1, int y2) override {
        // The fields are recorded in the order link, x1, x2, y1, y2, with the link written as its
        // integer value.
        calls.push_back("area " + std::to_string(static_cast<int>(link)) + " " + std::to_string(x1) +
                        " " + std::to_string(x2) + " " + std::to_string(y1) + " " +
                        std::to_string(y2));
        if (onCall) onCall();
    }
    void ButtonEvent(LinkKind link, int b2, int b3, int b4, int b5) override {
        calls.push_back("button " + std::to_string(static_cast<int>(link)) + " " +
                        std::to_string(b2) + " " + std::to_string(b3) + " " + std::to_string(b4) +
                        " " + std::to_string(b5));
        if (onCall) onCall();
    }
    std::vector<std::string> calls;
    // Runs after each call is recorded.
    std::function<void()> onCall;
};

class RecordingCalibration : public CalibrationHandlers {
public:
    // Each handler call is logged by name and then passed on to forward if it is set, so a test
    // can see the calls and still run the real handlers.
    void OnCalibration() override {
        calls.emplace_back("OnCalibration");
        if (forward) forward->OnCalibration();
    }
    void CalibrationPointReached() override {
        calls.emplace_back("CalibrationPointReached");
        if (forward) forward->CalibrationPointReached();
    }
    void OnCalibrationTimer() override {
        calls.emplace_back("OnCalibrationTimer");
        if (forward) forward->OnCalibrationTimer();
    }
    void AbortCalibration() override {
        calls.emplace_back("AbortCalibration");
        if (forward) forward->AbortCalibration();
    }
    void ApplyHotKeyLayout() override {
        calls.emplace_back("ApplyHotKeyLayout");
        if (forward) forward->ApplyHotKeyLayout();
    }
    std::vector<std::string> calls;
    CalibrationHandlers* forward = nullptr;  // the real handlers, when a test wants them to run
};

// The monitors a test sets up; the primary 1024 x 768 alone unless changed.
class FakeMonitors : public MonitorList {
public:
    // Returns a copy, so a caller changing the list does not change what the test set up.
    std::vector<MonitorDesc> Monitors() override { return monitors; }
    // A single primary monitor at 0, 0 with a right edge of 1024 and a bottom edge of 768.
    std::vector<MonitorDesc> monitors{
        {"\\\\?\\DISPLAY#Default_Monitor#1", "\\\\.\\DISPLAY1", {0, 0, 1024, 768}, true}};
};

// A context wired to fresh fakes.
// The support log's two files in memory. blocked: nothing opens or renames; full: appends fail.
class FakeLogFile : public LogFile {
public:
    // Returns the current file's length as the position appends start from, or -1 when blocked.
    int64_t Open() override {
        ++opens;
        isOpen = !blocked;
        return blocked ? -1 : static_cast<int64_t>(current.size());
    }
    bool Append(const char* bytes, size_t count) override {
        // An append fails as a whole while the file is closed or full; nothing is partly written.
        if (!isOpen || full) return false;
        current.append(bytes, count);
        return true;
    }
    void Close() override { isOpen = false; }
    bool Rotate() override {
        // The file is closed even when the rename fails. On success, current becomes older,
        // replacing what older held, and current starts empty.
        isOpen = false;
        if (blocked || renameBlocked) return false;
        older = current;
        current.clear();
        return true;
    }
    LocalTime Now() override { return now; }
    std::string Path() override { return "C:\\Users\\teacher\\AppData\\Local\\Velmora\\velmora.log"; }

    // The current file's lines without their stamps.
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        size_t pos = 0;
        // Splits on CRLF and drops the fixed-width stamp from each line; a trailing piece without
        // CRLF is not returned.
        for (size_t end; (end = current.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
            out.push_back(current.substr(pos + kStampLength, end - pos - kStampLength));
        }
        return out;
    }
    static constexpr size_t kStampLength = 24;  // "YYYY-MM-DD HH:MM:SS.mmm "

    std::string current, older;
    bool blocked = false, renameBlocked = false, full = false, isOpen = false;
    int opens = 0;
    LocalTime now{2026, 3, 7, 8, 5, 9, 42};
};

// Owns one of each fake and a Context built from them. Members are built in declaration order, so
// the clock exists before the fakes that keep a reference to it, and ctx, declared last, after
// every fake it refers to. One FakeShell fills four port slots because it implements all four
// interfaces.
struct TestRig {
    FakeClock clock;
    FakeComLink com{clock};
    FakeUsbLink usb{clock};
    RecordingMouse mouse{clock};
    FakeWindows windows;
    FakeLauncher launcher;
    FakeSdk sdk;
    FakeSettings settings;
    FakeAutostart autostart;
    FakeRegistry registry;
    FakeShell shell;
    FakeThreads threads;
    FakeDebug debug;
    RecordingFrameEvents frameEvents;
    RecordingCalibration calibration;
    FakeMonitors monitors;
    FakeManagedRegistry managed;
    FakeLogFile logFile;
    Context ctx{WithLog(Ports{clock, com, usb, mouse, windows, launcher, sdk, settings, autostart,
                              registry, shell, shell, shell, shell, threads, debug, &monitors,
                              nullptr, &managed},
                        &logFile), ContextOptions{&frameEvents, &calibration}};

    // Ports is taken by value, so the log file is set on a copy, which then goes to the Context.
    static Ports WithLog(Ports p, LogFile* file) {
        p.logFile = file;
        return p;
    }
    // What the log holds once the writer has drained it.
    std::vector<std::string> LogTexts() {
        // Without the pump, lines still queued in the writer would be missing from the fake file.
        ctx.log.Pump();
        return logFile.Texts();
    }

    // Makes FindComPort find COM<port> through the Ser2pl keys.
    void InstallSerialBridge(const std::string& portName = "COM5") {
        const std::string enumKey = "SYSTEM\\CurrentControlSet\\Services\\Ser2pl\\Enum";
        const std::string instance = "USB\\VID_067B&PID_2303\\5&1";
        // SetString sizes both values as UTF-16 with a terminator, so any byte limit at least that
        // large lets them through.
        registry.SetString(enumKey, "0", instance);
        registry.SetString("SYSTEM\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters",
                           "PortName", portName);
    }
    void RemoveSerialBridge() {
        // Clears every key and value, not only the bridge's, so anything else a test stored in the
        // registry fake goes too.
        registry.keys.clear();
        registry.values.clear();
    }
};

}  // namespace velmora::test
