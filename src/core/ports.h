// The interfaces through which the core meets the operating system. The Win32 shell implements
// them; the unit tests implement them with fakes. Nothing here includes an OS header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// An opaque window handle (HWND on Windows). 0 is "no window".
using WindowHandle = std::uintptr_t;

// Millisecond tick count (GetTickCount) and sleeping. Ticks wrap; compare by unsigned difference.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

// How a reader's wait on a transport ended.
enum class LinkWait { Input, Woken, TimedOut, Failed };
// A wait with no time limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// The serial transport (CMyCom). Set m_nPort, then Open. Read returns the bytes already received
// (possibly after a short wait), 0 for none yet, below 0 for an error; a Read on a link that is
// being closed fails at once.
class ComLink {
public:
    virtual ~ComLink() = default;
    virtual int Open() = 0;
    virtual int IsOpen() = 0;
    virtual int Close() = 0;
    virtual int Write(const uint8_t* data, unsigned long count) = 0;
    virtual int Read(uint8_t* buffer, unsigned long count) = 0;
    // Drops what has been received and not read yet.
    virtual void PurgeInput() = 0;
    // The reader's wait. With forInput: until a Read would return bytes at once (Input), Wake
    // (Woken) or timeoutMs (TimedOut); Failed at once when the link is not open or is closed
    // meanwhile. Without forInput it keeps off the link and waits for Wake or the time only.
    // No polling underneath: a wait with nothing arriving costs no wake-up.
    virtual LinkWait Wait(uint32_t timeoutMs, bool forInput) = 0;
    // Ends the current Wait, or the next one, with Woken. Any thread; Open wakes too.
    virtual void Wake() = 0;

    int m_nPort = 0;
};

// The USB HID transport (CMyUsb2). Open returns the vendor id; success is judged by IsOpen() == 1.
// Read returns one 64-byte input report (64), or 0 or less when none came within its time-out.
class UsbLink {
public:
    virtual ~UsbLink() = default;
    virtual int Open() = 0;
    virtual int IsOpen() = 0;
    virtual int Close() = 0;
    virtual int Write(const uint8_t* data, int count) = 0;
    virtual int Read(uint8_t* buffer, int count) = 0;
    // As ComLink::Wait: Input once a Read would return a report at once.
    virtual LinkWait Wait(uint32_t timeoutMs, bool forInput) = 0;
    virtual void Wake() = 0;
    // The device's interface path, UTF-8, as it was opened last (for the support log); empty
    // when none is known. UI thread.
    virtual std::string DevicePath() { return {}; }
};

// Synthetic input: the system mouse (mouse_event), and the one key a gesture holds
// (keybd_event: Ctrl around the wheel steps of a pinch).
class MouseInput {
public:
    virtual ~MouseInput() = default;
    virtual void SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t data,
                                uintptr_t extraInfo) = 0;
    virtual void SendKeyEvent(uint8_t virtualKey, uint32_t flags, uintptr_t extraInfo) = 0;
};

// Messages to other processes' windows. Strings are UTF-8.
class WindowMessenger {
public:
    virtual ~WindowMessenger() = default;
    virtual WindowHandle FindTopLevelWindow(const std::string& className,
                                            const std::string& caption) = 0;
    virtual bool IsWindow(WindowHandle window) = 0;
    virtual void Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // WM_COPYDATA, sent synchronously with a bounded wait; false when not delivered.
    virtual bool SendCopyData(WindowHandle window, uint32_t dwData, const void* data,
                              uint32_t size) = 0;
};

// Starting other programs: a command line whose first token names the program (CreateProcessW,
// SW_SHOW); the outcome is not looked at.
class Launcher {
public:
    virtual ~Launcher() = default;
    virtual void Launch(const std::string& commandLine) = 0;
};

// Integer keys of one section of the settings file (private-profile functions).
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual int ReadInt(const std::string& section, const std::string& key, int defaultValue) = 0;
    virtual void WriteInt(const std::string& section, const std::string& key, int value) = 0;
    // A string key, UTF-8; empty when absent. The system's buffer bounds it: a longer value
    // comes back cut to at least kSettingsStringChars characters.
    virtual std::string ReadString(const std::string& section, const std::string& key) = 0;
    virtual void WriteString(const std::string& section, const std::string& key,
                             const std::string& value) = 0;
    // The key is in the file, even with an empty value.
    virtual bool HasKey(const std::string& section, const std::string& key) = 0;
};
constexpr size_t kSettingsStringChars = 1023;

// A rectangle in virtual-desktop pixels; right and bottom are exclusive (as RECT).
struct MonitorRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const MonitorRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// One monitor of the desktop as the system lists it.
struct MonitorDesc {
    std::string interfaceName;  // the monitor's device interface name; may be empty
    std::string deviceName;     // e.g. \\.\DISPLAY2; renumbered by the system at will
    MonitorRect rect;
    bool primary = false;
};

// The monitors of the desktop, in the system's order.
class MonitorList {
public:
    virtual ~MonitorList() = default;
    virtual std::vector<MonitorDesc> Monitors() = 0;
};

struct ReportStages;

// Where the serial reader notes when each stage of a contact report ended: a high-resolution
// clock, and the record that a benchmark reads from outside. Called on the reader's thread.
class ReportTrace {
public:
    virtual ~ReportTrace() = default;
    virtual uint64_t Ticks() = 0;
    virtual uint32_t CurrentThreadId() = 0;
    virtual void Publish(const ReportStages& stages) = 0;
};

// The Run entries a logon starts: the user's own, or the machine's that a per-machine install
// writes (HKEY_LOCAL_MACHINE, in the view the installed program sees).
enum class AutostartEntry { User, Machine };

// The per-user autostart value, the machine's Run value, the program's own path, and the
// approval Task Manager keeps for each entry (Explorer\StartupApproved).
class AutostartStore {
public:
    virtual ~AutostartStore() = default;
    virtual std::string ModulePath() = 0;  // full path of the running program, UTF-8
    virtual void SetRunValue(const std::string& name, const std::string& data) = 0;
    virtual void DeleteRunValue(const std::string& name) = 0;
    // The Run value's data; empty when it is not there or is not a string.
    virtual std::string ReadRunValue(AutostartEntry entry, const std::string& name) = 0;
    // Task Manager's approval of the entry: false when it has none.
    virtual bool ReadStartupApproved(AutostartEntry entry, const std::string& name,
                                     std::vector<uint8_t>* data) = 0;
    // 0, or the registry's error code.
    virtual uint32_t WriteStartupApproved(AutostartEntry entry, const std::string& name,
                                          const std::vector<uint8_t>& data) = 0;
};

// The Terminal Services facts of this process's session.
class SessionFacts {
public:
    virtual ~SessionFacts() = default;
    virtual uint32_t OwnSessionId() = 0;
    // The session attached to the physical console; kNoConsoleSession during a switch.
    virtual uint32_t ConsoleSessionId() = 0;
    // This session has no terminal at all (disconnected, its user elsewhere).
    virtual bool Disconnected() = 0;
    // Asks for WM_WTSSESSION_CHANGE of this session; false when the system refused (early in a
    // logon the terminal service may not be ready yet).
    virtual bool RegisterNotifications() = 0;
};
constexpr uint32_t kNoConsoleSession = 0xFFFFFFFFu;

// The two roots whose values manage the settings (Group Policy's and the installer's).
enum class RegistryRoot { LocalMachine, CurrentUser };

// One registry value as stored. The data is read only when it fits the caller's limit; a longer
// value is still reported, with its size, so that it can be named and passed over.
struct RegistryValueData {
    bool found = false;
    uint32_t type = 0;          // the registry's type number (REG_SZ 1, REG_DWORD 4, ...)
    uint32_t size = 0;          // the data's size in bytes as the registry reports it
    bool read = false;          // the data fitted and is below
    std::vector<uint8_t> data;  // the raw bytes
    std::string text;           // REG_SZ data up to its terminator, UTF-8
};

// Read access to the values that manage the settings, always in the 64-bit view of the registry
// (where Group Policy and the installer write, also when a 32-bit program reads).
class ManagedRegistry {
public:
    virtual ~ManagedRegistry() = default;
    virtual RegistryValueData Read(RegistryRoot root, const std::string& keyPath,
                                   const std::string& valueName, uint32_t maxBytes) = 0;
};

// Read access to HKEY_LOCAL_MACHINE.
class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    virtual bool KeyExists(const std::string& keyPath) = 0;
    // Reads a string value whose data (terminator included) fits in maxBytes. byteSize receives
    // the size of the data in bytes as the registry reports it. False when the key or value is
    // missing, is not a string, or is larger than maxBytes.
    virtual bool ReadString(const std::string& keyPath, const std::string& valueName,
                            uint32_t maxBytes, std::string* text, uint32_t* byteSize) = 0;
};

// The record of one hotkey passed to the calibration SDK: 10 bytes, little-endian.
#pragma pack(push, 1)
struct HotKeyInfo {
    uint8_t active;
    uint8_t padding;
    uint16_t x1;
    uint16_t y1;
    uint16_t x2;
    uint16_t y2;
};
#pragma pack(pop)
static_assert(sizeof(HotKeyInfo) == 10, "HotKeyInfo is a 10-byte wire record");

// What the SDK calls back, on a thread of its own.
class SdkCallbacks {
public:
    virtual ~SdkCallbacks() = default;
    virtual void OnHotKey(int event, int key, int unused) = 0;
    virtual void OnHotKeyCalPoint(int event, int packedPoint) = 0;
};

// The calibration SDK loaded at run time. Every export is optional: a call returns false when its
// export is missing (or the library is not loaded) and does nothing then.
class CalibrationSdk {
public:
    virtual ~CalibrationSdk() = default;
    virtual bool Load() = 0;  // from the program's own folder only
    virtual bool IsLoaded() = 0;
    virtual void Free() = 0;
    // The plain exports without arguments: "DLLStartCalibration", "DLLSaveCalibration", ...
    virtual bool HasExport(const char* name) = 0;
    virtual bool Call(const char* name) = 0;
    virtual bool DeviceCalibration(int step, int offset) = 0;
    virtual bool SetHotKeyInfo(HotKeyInfo* info, int index) = 0;
    virtual bool GetHotKeyInfo(HotKeyInfo* info, int index) = 0;
    virtual bool SetHotKeyCallBack(SdkCallbacks* callbacks) = 0;
    virtual bool SetHotKeyCalPointCallBack(SdkCallbacks* callbacks) = 0;
};

enum class MessageIcon { None, Exclamation };

struct Picture;

// The tray icon of the main window.
class Tray {
public:
    virtual ~Tray() = default;
    virtual void AddTrayIcon(int iconId) = 0;     // NIM_ADD
    virtual void SetTrayIcon(int iconId) = 0;     // NIM_MODIFY
    virtual void DeleteTrayIcon() = 0;            // NIM_DELETE
};

// The main window's timers (WM_TIMER with the id).
class Timers {
public:
    virtual ~Timers() = default;
    virtual void StartTimer(int id, uint32_t periodMs) = 0;
    virtual void StopTimer(int id) = 0;
};

// The main window as the calibration screen, and what the screen shows and where.
class CalibrationScreen {
public:
    virtual ~CalibrationScreen() = default;
    virtual void HideMainWindow() = 0;
    // Topmost, covering (left, top, width, height) of the virtual desktop.
    virtual void ShowCalibrationScreen(int left, int top, int width, int height) = 0;
    virtual void InvalidateMainWindow() = 0;
    virtual void ScreenSize(int* width, int* height) = 0;
    virtual void CursorPos(int* x, int* y) = 0;
    // calibPicture: the SDK-mode picture, an off-screen bitmap compatible with the main window.
    virtual void CreateCalibPicture(int width, int height) = 0;  // replaces the old one
    // Renders into calibPicture and copies its (0, 0, width, height) to the main window in one block.
    virtual void DrawCalibPicture(const Picture& picture, int width, int height) = 0;
};

// The rest of the main window: its own icons, message boxes, messages to itself, its end.
class Shell {
public:
    virtual ~Shell() = default;
    virtual void CreateBoardLinkWindow() = 0;     // the hidden "kv_boardser" window
    virtual void SetWindowIcons() = 0;            // WM_SETICON big and small with the app icon
    virtual void ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) = 0;
    virtual std::string AppName() = 0;            // program file name without extension
    virtual void EndMainWindow() = 0;             // WM_CLOSE, DestroyWindow, end the modal loop
    // Ends the process at once, whatever its other threads are doing.
    virtual void EndProcessNow() = 0;
    virtual void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// A running reader thread.
class ReaderThread {
public:
    virtual ~ReaderThread() = default;
    virtual bool Finished() = 0;
    virtual void Join() = 0;
};

// Starts reader threads at time-critical priority.
class ThreadLauncher {
public:
    virtual ~ThreadLauncher() = default;
    virtual std::unique_ptr<ReaderThread> StartReader(std::function<void()> body) = 0;
};

// Local wall time, for the stamps of the support log.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The support log's files: the current one, appended to, and the older one it is renamed to.
// Every call may fail (the folder blocked, the disk full, the file held by another program);
// a failed call leaves the file closed.
class LogFile {
public:
    virtual ~LogFile() = default;
    // Opens the current file for appending (creating its folder); its size so far, or -1.
    virtual int64_t Open() = 0;
    virtual bool Append(const char* bytes, size_t count) = 0;
    virtual void Close() = 0;
    // Closes the current file and renames it to the older one, dropping that one.
    virtual bool Rotate() = 0;
    virtual LocalTime Now() = 0;
    virtual std::string Path() = 0;  // the current file's full path, UTF-8; empty if unknown
};

// The support log's writer, a thread of the shell's that sleeps until it is given work.
class LogWriterSignal {
public:
    virtual ~LogWriterSignal() = default;
    // Any thread: the hand-over went from empty to holding a line. Allocates nothing and never
    // waits.
    virtual void LinePosted() = 0;
    // The process is about to end at once: what waits is written before this returns, or the
    // time is up. False: not all of it made it.
    virtual bool WriteOutWithin(uint32_t ms) = 0;
};

// Files the user asks the server to save beside the support log (the frame recording).
class UserFiles {
public:
    virtual ~UserFiles() = default;
    // Writes the file of that name in the folder, replacing one of the same name. On success the
    // full path (UTF-8); on failure false, the folder in *path and the system's reason in *error.
    virtual bool Write(const std::string& name, const std::string& content, std::string* path,
                       std::string* error) = 0;
    virtual LocalTime Now() = 0;
};

class TrafficRing;

// Where each new status line goes besides memory (the debugger output on Windows).
class DebugOutput {
public:
    virtual ~DebugOutput() = default;
    virtual void Write(const std::string& line) = 0;
};

// Every port of the core: what the OS does, nothing of the core itself.
struct Ports {
    Clock& clock;
    ComLink& comLink;
    UsbLink& usbLink;
    // Re-seatable, so that the context can route it through the chosen display.
    std::reference_wrapper<MouseInput> mouse;
    WindowMessenger& windows;
    Launcher& launcher;
    CalibrationSdk& sdk;
    SettingsStore& settingsStore;
    AutostartStore& autostart;
    RegistryReader& registry;
    Shell& shell;
    // Re-seatable, so that the context can show a pause over the link's icon.
    std::reference_wrapper<Tray> tray;
    Timers& timers;
    CalibrationScreen& screen;
    ThreadLauncher& threads;
    DebugOutput& debug;
    // The system's monitors; none: the primary display only.
    MonitorList* monitors = nullptr;
    // The serial reader's stage times; none: not recorded.
    ReportTrace* trace = nullptr;
    // Group Policy's values and the installer's defaults; none: Para.ini and the built-in
    // defaults only.
    ManagedRegistry* managed = nullptr;
    // The support log's files; none: nothing is logged.
    LogFile* logFile = nullptr;
    // The frame's recent traffic as the transports above note it; none: not kept.
    TrafficRing* traffic = nullptr;
    // Where a frame recording is saved; none: it cannot be.
    UserFiles* userFiles = nullptr;
    // The session's facts; none: always at the console, no notifications.
    SessionFacts* sessions = nullptr;
};

}  // namespace velmora
