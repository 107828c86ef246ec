// Ports that do nothing and keep nothing: for benchmarks and for tests that count what a path
// costs (a recording fake would allocate as it records). The mouse and the messenger count what
// reaches them, so that the work cannot be optimised away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/calib/picture.h"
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

class NullLauncher : public Launcher {
public:
    void Launch(const std::string&) override {}
};

class NullSdk : public CalibrationSdk {
public:
    bool Load() override { return false; }
    bool IsLoaded() override { return false; }
    void Free() override {}
    bool HasExport(const char*) override { return false; }
    bool Call(const char*) override { return false; }
    bool DeviceCalibration(int, int) override { return false; }
    bool SetHotKeyInfo(HotKeyInfo*, int) override { return false; }
    bool GetHotKeyInfo(HotKeyInfo*, int) override { return false; }
    bool SetHotKeyCallBack(SdkCallbacks*) override { return false; }
    bool SetHotKeyCalPointCallBack(SdkCallbacks*) override { return false; }
};

class NullSettings : public SettingsStore {
public:
    int ReadInt(const std::string&, const std::string&, int defaultValue) override {
        return defaultValue;
    }
    void WriteInt(const std::string&, const std::string&, int) override {}
};

class NullAutostart : public AutostartStore {
public:
    std::string ModulePath() override { return {}; }
    void SetRunValue(const std::string&, const std::string&) override {}
    void DeleteRunValue(const std::string&) override {}
};

class NullRegistry : public RegistryReader {
public:
    bool KeyExists(const std::string&) override { return false; }
    bool ReadString(const std::string&, const std::string&, uint32_t, std::string*,
                    uint32_t*) override {
        return false;
    }
};

class NullShell : public Shell {
public:
    void AddTrayIcon(int) override {}
    void SetTrayIcon(int) override {}
    void DeleteTrayIcon() override {}
    void CreateBoardLinkWindow() override {}
    void SetWindowIcons() override {}
    void ShowMessage(const std::string&, const std::string&, MessageIcon) override {}
    std::string AppName() override { return "velmora"; }
    void StartTimer(int, uint32_t) override {}
    void StopTimer(int) override {}
    void HideMainWindow() override {}
    void ShowCalibrationScreen(int, int) override {}
    void InvalidateMainWindow() override {}
    void ScreenSize(int* w, int* h) override { *w = 1920, *h = 1080; }
    void CursorPos(int* x, int* y) override { *x = 0, *y = 0; }
    void EndMainWindow() override {}
    void CreateCalibPicture(int, int) override {}
    void DrawCalibPicture(const Picture&, int, int) override {}
    void PostToMainWindow(uint32_t, uintptr_t, intptr_t) override {}
};

class NullThreads : public ThreadLauncher {
public:
    std::unique_ptr<ReaderThread> StartReader(std::function<void()>) override { return nullptr; }
};

class NullDebug : public DebugOutput {
public:
    void Write(const std::string&) override {}
};

}  // namespace velmora::test
