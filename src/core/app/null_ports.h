// Ports that do nothing: what a program part needs that must not act on the system (the
// recording viewer: no launch, no calibration SDK, no settings written, no tray), and the
// tests' rigs.
#pragma once

#include <cstdint>
#include <string>

#include "core/input/picture.h"
#include "core/ports.h"

namespace velmora {

// Starts nothing; every launch request is dropped.
class NullLauncher : public Launcher {
public:
    void Launch(const std::string&) override {}
};

// Load and IsLoaded both answer false, so code that checks them sees no calibration SDK. Each call
// after that reports failure and fills in nothing.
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

// Every read gives back the caller's default or an empty string, and HasKey is false. Readers such
// as ReadPauseLimitMs therefore take a key as absent, not as bad, and every write is dropped.
class NullSettings : public SettingsStore {
public:
    int ReadInt(const std::string&, const std::string&, int defaultValue) override {
        return defaultValue;
    }
    void WriteInt(const std::string&, const std::string&, int) override {}
    std::string ReadString(const std::string&, const std::string&) override { return {}; }
    void WriteString(const std::string&, const std::string&, const std::string&) override {}
    bool HasKey(const std::string&, const std::string&) override { return false; }
};

// The module path and Run value are empty, and StartupApproved is never found. A StartupApproved
// write is dropped and returns 0.
class NullAutostart : public AutostartStore {
public:
    std::string ModulePath() override { return {}; }
    void SetRunValue(const std::string&, const std::string&) override {}
    void DeleteRunValue(const std::string&) override {}
    std::string ReadRunValue(AutostartEntry, const std::string&) override { return {}; }
    bool ReadStartupApproved(AutostartEntry, const std::string&, std::vector<uint8_t>*) override {
        return false;
    }
    uint32_t WriteStartupApproved(AutostartEntry, const std::string&,
                                  const std::vector<uint8_t>&) override {
        return 0;
    }
};

// No key exists and no value is read; the output pointers are left as the caller set them.
class NullRegistry : public RegistryReader {
public:
    bool KeyExists(const std::string&) override { return false; }
    bool ReadString(const std::string&, const std::string&, uint32_t, std::string*,
                    uint32_t*) override {
        return false;
    }
};

// One object serves as shell, tray, timers and calibration screen, and acts on none of them. Only
// the answers below return anything.
class NullShell : public Shell, public Tray, public Timers, public CalibrationScreen {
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
    void ShowCalibrationScreen(int, int, int, int) override {}
    void InvalidateMainWindow() override {}
    // A fixed 1920×1080 screen, so code that scales to the screen still gets nonzero sizes.
    void ScreenSize(int* w, int* h) override { *w = 1920, *h = 1080; }
    void CursorPos(int* x, int* y) override { *x = 0, *y = 0; }
    void EndMainWindow() override {}
    void EndProcessNow() override {}
    void CreateCalibPicture(int, int) override {}
    void DrawCalibPicture(const Picture&, int, int) override {}
    void PostToMainWindow(uint32_t, uintptr_t, intptr_t) override {}
};

class NullDebug : public DebugOutput {
public:
    // Output is discarded.
    void Write(const std::string&) override {}
};

}  // namespace velmora
