// The Win32 implementations of the core's ports (core/ports.h), one class per port.
//
// Constructing them (all cheap, none touches the OS until first used):
//   Win32Clock clock;                      Win32Mouse mouse;
//   Win32WindowMessenger windows;          Win32Launcher launcher;
//   Win32Sdk sdk;                          // OrvixSDK.dll beside the running program
//   IniSettingsStore settings(iniPath);    // full path of Para.ini; its folder is made on write
//   RegistryAutostart autostart;           // HKCU\...\CurrentVersion\Run (and HKLM's, read)
//   Win32Registry registry;                // HKEY_LOCAL_MACHINE
//   Win32ThreadLauncher threads;           DebugStringOutput debug;
// The serial and USB transports are CMyCom (serial_transport.h) and CMyUsb2 (usb_frame_link.h);
// the policies and the installer's defaults are read by Win32ManagedRegistry (managed_registry.h);
// the serial reader's stage times for the benchmark are Win32ReportTrace (report_trace.h); the
// session's facts are Win32Sessions (session_facts.h).
// Strings crossing the ports are UTF-8; vfw::Widen / vfw::Narrow convert at the OS boundary.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/ports.h"
#include "win32/slim_lock.h"
#include "win32/unique_handle.h"

namespace velmora {

// Full path of the running program (GetModuleFileNameW with no module), of any length.
std::wstring ModuleFileName();
// The folder part of a path, with its trailing backslash; empty when there is none.
std::wstring FolderOf(const std::wstring& path);

// At start, before any thread: the core's spin locks sleep through the system, not through the
// C++ library (whose sleep makes kernel objects on threads it did not start).
void InstallSpinLockSleep();

class Win32Clock final : public Clock {
public:
    uint32_t NowMs() override;
    void SleepMs(uint32_t ms) override;
};

class Win32Mouse final : public MouseInput {
public:
    void SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t data,
                        uintptr_t extraInfo) override;
    void SendKeyEvent(uint8_t virtualKey, uint32_t flags, uintptr_t extraInfo) override;
};

class Win32WindowMessenger final : public WindowMessenger {
public:
    // A hung receiver must not stall touch input for longer than this.
    static constexpr UINT kCopyDataTimeoutMs = 1000;

    // An empty class name or caption matches any.
    WindowHandle FindTopLevelWindow(const std::string& className,
                                    const std::string& caption) override;
    bool IsWindow(WindowHandle window) override;
    void Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    bool SendCopyData(WindowHandle window, uint32_t dwData, const void* data,
                      uint32_t size) override;
};

class Win32Launcher final : public Launcher {
public:
    void Launch(const std::string& commandLine) override;
};

// OrvixSDK.dll, loaded by full path only. The default path is OrvixSDK.dll in the folder of the
// running program; a DLL of that name in the current folder is never picked up.
class Win32Sdk final : public CalibrationSdk {
public:
    static constexpr const wchar_t* kDllName = L"OrvixSDK.dll";

    Win32Sdk();
    explicit Win32Sdk(std::wstring dllPath);
    ~Win32Sdk() override;
    Win32Sdk(const Win32Sdk&) = delete;
    Win32Sdk& operator=(const Win32Sdk&) = delete;

    bool Load() override;
    bool IsLoaded() override;
    void Free() override;
    bool HasExport(const char* name) override;
    bool Call(const char* name) override;
    bool DeviceCalibration(int step, int offset) override;
    bool SetHotKeyInfo(HotKeyInfo* info, int index) override;
    bool GetHotKeyInfo(HotKeyInfo* info, int index) override;
    bool SetHotKeyCallBack(SdkCallbacks* callbacks) override;
    bool SetHotKeyCalPointCallBack(SdkCallbacks* callbacks) override;

    const std::wstring& DllPath() const { return dllPath_; }

private:
    FARPROC Lookup(const char* name);

    std::wstring dllPath_;
    vfw::SlimLock loadLock_;  // Load and Free
    vfw::UniqueModule owned_;
    // The same module for the lookups, which run on any thread (SDK callbacks, readers) without
    // the lock; null from the start of Free.
    std::atomic<HMODULE> module_{nullptr};
};

// Integer keys of a private-profile (INI) file.
class IniSettingsStore final : public SettingsStore {
public:
    explicit IniSettingsStore(std::wstring iniPath) : path_(std::move(iniPath)) {}

    int ReadInt(const std::string& section, const std::string& key, int defaultValue) override;
    // Creates the file's folder (all missing levels) first, so that a write is not lost.
    void WriteInt(const std::string& section, const std::string& key, int value) override;
    std::string ReadString(const std::string& section, const std::string& key) override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;
    bool HasKey(const std::string& section, const std::string& key) override;

    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// The monitors: EnumDisplayMonitors, with each one's interface name from EnumDisplayDevices.
class Win32MonitorList final : public MonitorList {
public:
    std::vector<MonitorDesc> Monitors() override;
};

class RegistryAutostart final : public AutostartStore {
public:
    static constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const wchar_t* kStartupApprovedKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

    std::string ModulePath() override;
    void SetRunValue(const std::string& name, const std::string& data) override;
    void DeleteRunValue(const std::string& name) override;
    // The machine's value in this program's own view: a 32-bit package writes a 32-bit
    // program's entry to Wow6432Node on 64-bit Windows.
    std::string ReadRunValue(AutostartEntry entry, const std::string& name) override;
    bool ReadStartupApproved(AutostartEntry entry, const std::string& name,
                             std::vector<uint8_t>* data) override;
    uint32_t WriteStartupApproved(AutostartEntry entry, const std::string& name,
                                  const std::vector<uint8_t>& data) override;
    // Task Manager's key for the entry, in the 64-bit view: StartupApproved\Run for the user's
    // entry and a 64-bit machine entry, StartupApproved\Run32 for a machine entry in Wow6432Node.
    static std::wstring StartupApprovedKey(AutostartEntry entry);
};

// Read access to one registry root, HKEY_LOCAL_MACHINE unless told otherwise.
class Win32Registry final : public RegistryReader {
public:
    Win32Registry() = default;
    explicit Win32Registry(HKEY root) : root_(root) {}

    bool KeyExists(const std::string& keyPath) override;
    bool ReadString(const std::string& keyPath, const std::string& valueName, uint32_t maxBytes,
                    std::string* text, uint32_t* byteSize) override;

private:
    HKEY root_ = HKEY_LOCAL_MACHINE;
};

// Reader threads at THREAD_PRIORITY_TIME_CRITICAL. Destroying a ReaderThread that has not been
// joined detaches it: the thread owns its body, so it may outlive the object safely.
class Win32ThreadLauncher final : public ThreadLauncher {
public:
    std::unique_ptr<ReaderThread> StartReader(std::function<void()> body) override;
};

// OutputDebugStringA with the UTF-8 text as it stands.
class DebugStringOutput final : public DebugOutput {
public:
    void Write(const std::string& line) override;
};

}  // namespace velmora
