// Ports that do nothing and keep nothing: for benchmarks and for tests that count what a path
// costs (a recording fake would allocate as it records). The mouse and the messenger count what
// reaches them, so that the work cannot be optimised away.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/null_ports.h"
#include "core/input/picture.h"
#include "core/context.h"
#include "core/link/frame_protocol.h"
#include "core/ports.h"

namespace velmora::test {

class NullUsbLink : public UsbLink {
public:
    int Open() override { return 0; }
    int IsOpen() override { return 0; }
    int Close() override { return 1; }
    int Write(const uint8_t*, int count) override { return count; }
    int Read(uint8_t*, int) override { return 0; }
    LinkWait Wait(uint32_t, bool) override { return LinkWait::Failed; }
    void Wake() override {}
};

class NullMouse : public MouseInput {
public:
    void SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t, uintptr_t) override {
        sink += flags + static_cast<uint32_t>(dx) + static_cast<uint32_t>(dy);
        ++events;
    }
    void SendKeyEvent(uint8_t vk, uint32_t flags, uintptr_t) override {
        sink += vk + flags;
        ++events;
    }
    uint64_t events = 0;
    uint32_t sink = 0;
};

class NullMessenger : public WindowMessenger {
public:
    WindowHandle FindTopLevelWindow(const std::string&, const std::string&) override {
        return toolWindow;
    }
    bool IsWindow(WindowHandle window) override { return window != 0; }
    void Post(WindowHandle, uint32_t, uintptr_t, intptr_t) override {}
    bool SendCopyData(WindowHandle, uint32_t dwData, const void* data, uint32_t size) override {
        sink += dwData + size + static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
        ++tables;
        return true;
    }
    uint64_t tables = 0;
    uint32_t sink = 0;
    WindowHandle toolWindow = 0;  // what every window lookup finds
};

class NullThreads : public ThreadLauncher {
public:
    std::unique_ptr<ReaderThread> StartReader(std::function<void()>) override { return nullptr; }
};

// Time moves only when something sleeps or a report begins; nothing ever waits for real.
class SteppedClock : public Clock {
public:
    uint32_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override { now += ms; }
    uint32_t now = 1000;
};

// Serial bytes from memory for a reader on this thread. As each 64-byte report begins, time moves
// by reportGapMs and onReport runs (a board application asking again, say); dry, it stops the
// reader.
class StreamComLink : public ComLink {
public:
    StreamComLink(SteppedClock& clock, uint32_t reportGapMs) : clock_(clock), gapMs_(reportGapMs) {}
    void Bind(Context* ctx) { ctx_ = ctx; }
    void Load(const std::vector<uint8_t>* stream) {
        stream_ = stream;
        pos_ = 0;
    }
    std::function<void(size_t report)> onReport;

    int Open() override { return 1; }
    int IsOpen() override { return 1; }
    int Close() override { return 1; }
    int Write(const uint8_t*, unsigned long count) override { return static_cast<int>(count); }
    void PurgeInput() override {}
    LinkWait Wait(uint32_t, bool forInput) override {
        if (forInput && pos_ < stream_->size()) return LinkWait::Input;
        ctx_->link.comReaderStop = true;
        return LinkWait::Woken;
    }
    void Wake() override {}
    int Read(uint8_t* buffer, unsigned long count) override {
        const size_t left = stream_->size() - pos_;
        if (left == 0) {
            ctx_->link.comReaderStop = true;
            return 0;
        }
        if (pos_ % kReportSize == 0) {
            clock_.now += gapMs_;
            if (onReport) onReport(pos_ / kReportSize);
        }
        const size_t n = count < left ? count : left;
        std::memcpy(buffer, stream_->data() + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    SteppedClock& clock_;
    const uint32_t gapMs_;
    Context* ctx_ = nullptr;
    const std::vector<uint8_t>* stream_ = nullptr;
    size_t pos_ = 0;
};

// A log file that keeps nothing: the posting side's cost alone.
class NullLogFile : public LogFile {
public:
    int64_t Open() override { return 0; }
    bool Append(const char*, size_t count) override {
        bytes += count;
        return true;
    }
    void Close() override {}
    bool Rotate() override { return true; }
    LocalTime Now() override { return {}; }
    std::string Path() override { return {}; }
    uint64_t bytes = 0;
};

// The null ports of a rig, and Ports on them with what the rig drives itself: always its clock
// and serial link, and where given its USB link, mouse and shell.
struct NullPorts {
    NullUsbLink usb;
    NullMouse mouse;
    NullMessenger windows;
    NullLauncher launcher;
    NullSdk sdk;
    NullSettings settings;
    NullAutostart autostart;
    NullRegistry registry;
    NullShell shell;
    NullThreads threads;
    NullDebug debug;

    Ports On(Clock& clock, ComLink& com, UsbLink* ownUsb = nullptr, MouseInput* ownMouse = nullptr,
             NullShell* ownShell = nullptr) {
        NullShell& s = ownShell ? *ownShell : shell;
        return Ports{clock,    com,       ownUsb ? *ownUsb : usb, ownMouse ? *ownMouse : mouse,
                     windows,  launcher,  sdk,      settings,     autostart,
                     registry, s,         s,        s,            s,
                     threads,  debug};
    }
};

}  // namespace velmora::test
