/*
 * Win32 versions of the core's ports: clock, input injection, window lookup and messaging, process
 * launch, a calibration SDK DLL whose exports are looked up by name, an INI settings file, monitor
 * listing, Run-key and StartupApproved autostart records, registry reads, reader threads and debug
 * output. Each method converts the core's narrow strings with Widen/Narrow and makes the matching
 * system call, mostly reporting failure as false, empty or a code. The SDK is the one part with
 * shared state: Load publishes the module handle that lock-free Lookup reads, and two process-wide
 * receiver pointers route the DLL's callbacks. Until Load succeeds, every SDK call returns false.
 */
#include "win32/win32_ports.h"

#include <process.h>

#include "core/spin_lock.h"
#include "win32/text_conversion.h"
#include "win32/unique_handle.h"

#include <cwchar>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// On failure this returns false and the caller's key stays unset, so every caller returns early
// instead of using it.
bool OpenKey(HKEY root, const std::wstring& path, REGSAM access, vfw::UniqueKey* key) {
    return RegOpenKeyExW(root, path.c_str(), 0, access, key->put()) == ERROR_SUCCESS;
}

// The SDK calls back on a thread of its own, with no context argument: one receiver per process.
std::atomic<SdkCallbacks*> g_hotKeyReceiver{nullptr};
std::atomic<SdkCallbacks*> g_hotKeyCalPointReceiver{nullptr};

// The receiver is loaded when the callback arrives, so once Free or a null registration has stored
// nullptr, later callbacks are dropped instead of forwarded.
void __stdcall HotKeyTrampoline(int event, int key, int unused) {
    if (SdkCallbacks* receiver = g_hotKeyReceiver.load()) receiver->OnHotKey(event, key, unused);
}

void __stdcall HotKeyCalPointTrampoline(int event, int packedPoint) {
    if (SdkCallbacks* receiver = g_hotKeyCalPointReceiver.load())
        receiver->OnHotKeyCalPoint(event, packedPoint);
}

using PlainExport = int(__stdcall*)();
using DeviceCalibrationExport = int(__stdcall*)(int, int);
using HotKeyInfoExport = int(__stdcall*)(HotKeyInfo*, int);
using HotKeyCallback = void(__stdcall*)(int, int, int);
using HotKeyCalPointCallback = void(__stdcall*)(int, int);
using SetHotKeyCallBackExport = int(__stdcall*)(HotKeyCallback);
using SetHotKeyCalPointCallBackExport = int(__stdcall*)(HotKeyCalPointCallback);

// The caller must pick the type that matches the export's real signature; a null FARPROC stays
// null, which the callers' checks rely on.
template <typename Fn>
Fn As(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

}  // namespace

// A truncated name comes back with n equal to the buffer size, so the buffer doubles: 260, 520, …
// 16640, 33280; truncation at 33280 gives up with an empty string, as does any failure.
std::wstring ModuleFileName() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);  // truncated: try a longer buffer
    }
}

// The trailing backslash is kept so a file name can be appended directly; a path with no backslash
// gives an empty folder.
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// --- Clock, mouse, windows, launcher ---

void InstallSpinLockSleep() {
    // Gives the core's spin lock the system Sleep as its way to wait.
    SetSpinLockSleep([](uint32_t ms) { ::Sleep(ms); });
}

// GetTickCount wraps after about 49.7 days, so intervals must be taken as unsigned differences.
uint32_t Win32Clock::NowMs() { return GetTickCount(); }

void Win32Clock::SleepMs(uint32_t ms) { Sleep(ms); }

void Win32Mouse::SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t data,
                                uintptr_t extraInfo) {
    // Negative relative moves pass through as their two's-complement bits, which the API reads
    // back as signed.
    mouse_event(flags, static_cast<DWORD>(dx), static_cast<DWORD>(dy), data,
                static_cast<ULONG_PTR>(extraInfo));
}

void Win32Mouse::SendKeyEvent(uint8_t virtualKey, uint32_t flags, uintptr_t extraInfo) {
    keybd_event(virtualKey, 0, flags, static_cast<ULONG_PTR>(extraInfo));
}

WindowHandle Win32WindowMessenger::FindTopLevelWindow(const std::string& className,
                                                      const std::string& caption) {
    // Frame events look the tool window up for every report: names of the usual length are
    // converted on the stack.
    constexpr size_t kNameChars = 256;
    wchar_t cls[kNameChars], cap[kNameChars];
    // WidenInto fails when a name does not fit the stack buffer; only then are heap strings built.
    // In both paths an empty name becomes nullptr, so FindWindowW matches any class or any
    // caption.
    if (vfw::WidenInto(className, cls, kNameChars) && vfw::WidenInto(caption, cap, kNameChars)) {
        return reinterpret_cast<WindowHandle>(
            FindWindowW(cls[0] ? cls : nullptr, cap[0] ? cap : nullptr));
    }
    std::wstring wideClass = vfw::Widen(className);
    std::wstring wideCaption = vfw::Widen(caption);
    HWND hwnd = FindWindowW(wideClass.empty() ? nullptr : wideClass.c_str(),
                            wideCaption.empty() ? nullptr : wideCaption.c_str());
    return reinterpret_cast<WindowHandle>(hwnd);
}

bool Win32WindowMessenger::IsWindow(WindowHandle window) {
    // A zero handle is refused before asking the system.
    return window != 0 && ::IsWindow(reinterpret_cast<HWND>(window)) != FALSE;
}

void Win32WindowMessenger::Post(WindowHandle window, uint32_t message, uintptr_t wParam,
                                intptr_t lParam) {
    // Posting returns at once; a failed post is not reported.
    PostMessageW(reinterpret_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                 static_cast<LPARAM>(lParam));
}

// The send is synchronous, so the caller's data only needs to live for the call; a zero window is
// refused without sending.
bool Win32WindowMessenger::SendCopyData(WindowHandle window, uint32_t dwData, const void* data,
                                        uint32_t size) {
    if (window == 0) return false;
    COPYDATASTRUCT record{};
    record.dwData = dwData;
    record.cbData = size;
    record.lpData = const_cast<void*>(data);
    DWORD_PTR result = 0;
    LRESULT delivered = SendMessageTimeoutW(reinterpret_cast<HWND>(window), WM_COPYDATA, 0,
                                            reinterpret_cast<LPARAM>(&record),
                                            SMTO_BLOCK | SMTO_ABORTIFHUNG, kCopyDataTimeoutMs,
                                            &result);
    // Zero means a timeout, a hung target or a failed send; the receiver's own reply in result is
    // ignored.
    return delivered != 0;
}

void Win32Launcher::Launch(const std::string& commandLine) {
    std::wstring line = vfw::Widen(commandLine);
    if (line.empty()) return;
    // The program is the command line's first (quoted) token, found by the system's usual
    // search; CreateProcessW may write into the buffer.
    std::vector<wchar_t> buffer(line.begin(), line.end());
    // The vector built from the string's iterators has no terminator, so one is added.
    buffer.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return;  // a program that cannot be started is not noticed
    // The handles are wrapped only so they close here; the started process is not waited on.
    vfw::UniqueHandle process(started.hProcess);
    vfw::UniqueHandle thread(started.hThread);
}

// --- Calibration SDK ---

Win32Sdk::Win32Sdk() : dllPath_(FolderOf(ModuleFileName()) + kDllName) {}

Win32Sdk::Win32Sdk(std::wstring dllPath) : dllPath_(std::move(dllPath)) {}

Win32Sdk::~Win32Sdk() { Free(); }

// Repeated loads return true without reloading, under loadLock_. The path must start with a drive
// ("C:\x\sdk.dll", since [1] is ':') or with "\\" for a share.
bool Win32Sdk::Load() {
    std::lock_guard<vfw::SlimLock> lock(loadLock_);
    if (owned_) return true;
    // A bare name would search the current folder; only an absolute path is acceptable.
    if (dllPath_.size() < 3 || (dllPath_[1] != L':' && dllPath_.compare(0, 2, L"\\\\") != 0))
        return false;
    // LOAD_WITH_ALTERED_SEARCH_PATH makes the DLL's own folder the start of the search for its
    // dependencies.
    owned_.reset(LoadLibraryExW(dllPath_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!owned_) return false;
    // module_ is set only after owned_ holds the handle, so lock-free Lookup never sees a handle
    // that is not yet owned.
    module_.store(owned_.get());
    return true;
}

bool Win32Sdk::IsLoaded() { return module_.load() != nullptr; }

// module_ is cleared first so new lookups fail, then the receivers so trampolines stop forwarding,
// and only then is the library unloaded.
void Win32Sdk::Free() {
    std::lock_guard<vfw::SlimLock> lock(loadLock_);
    module_.store(nullptr);
    if (!owned_) return;
    g_hotKeyReceiver.store(nullptr);
    g_hotKeyCalPointReceiver.store(nullptr);
    owned_.reset();
}

// Lock-free: reads the published handle, so it returns null before Load or after Free.
FARPROC Win32Sdk::Lookup(const char* name) {
    HMODULE module = module_.load();
    if (!module || !name) return nullptr;
    return GetProcAddress(module, name);
}

bool Win32Sdk::HasExport(const char* name) { return Lookup(name) != nullptr; }

// The export's return value is discarded; true means only that it was found and called.
bool Win32Sdk::Call(const char* name) {
    auto fn = As<PlainExport>(Lookup(name));
    if (!fn) return false;
    fn();
    return true;
}

// The export's result is discarded, so true only says the DLL has DLLDeviceCalibration.
bool Win32Sdk::DeviceCalibration(int step, int offset) {
    auto fn = As<DeviceCalibrationExport>(Lookup("DLLDeviceCalibration"));
    if (!fn) return false;
    fn(step, offset);
    return true;
}

// Set and Get share one export signature, so both use HotKeyInfoExport; info is handed to the DLL
// as it stands.
bool Win32Sdk::SetHotKeyInfo(HotKeyInfo* info, int index) {
    auto fn = As<HotKeyInfoExport>(Lookup("DLLSetHotKeyInfo"));
    if (!fn) return false;
    fn(info, index);
    return true;
}

bool Win32Sdk::GetHotKeyInfo(HotKeyInfo* info, int index) {
    auto fn = As<HotKeyInfoExport>(Lookup("DLLGetHotKeyInfo"));
    if (!fn) return false;
    fn(info, index);
    return true;
}

// The receiver is stored before registering so a callback right after registration finds it; a
// null receiver registers nullptr. A missing export leaves the stored receiver unchanged.
bool Win32Sdk::SetHotKeyCallBack(SdkCallbacks* callbacks) {
    auto fn = As<SetHotKeyCallBackExport>(Lookup("DLLSetHotKeyCallBack"));
    if (!fn) return false;
    g_hotKeyReceiver.store(callbacks);
    fn(callbacks ? &HotKeyTrampoline : nullptr);
    return true;
}

// Same order as SetHotKeyCallBack, for the calibration-point callback.
bool Win32Sdk::SetHotKeyCalPointCallBack(SdkCallbacks* callbacks) {
    auto fn = As<SetHotKeyCalPointCallBackExport>(Lookup("DLLSetHotKeyCalPointCallBack"));
    if (!fn) return false;
    g_hotKeyCalPointReceiver.store(callbacks);
    fn(callbacks ? &HotKeyCalPointTrampoline : nullptr);
    return true;
}

// --- Settings file ---

int IniSettingsStore::ReadInt(const std::string& section, const std::string& key,
                              int defaultValue) {
    // The default comes back when the key or file is missing; the cast turns the API's UINT back
    // into int.
    return static_cast<int>(GetPrivateProfileIntW(vfw::Widen(section).c_str(),
                                                  vfw::Widen(key).c_str(), defaultValue,
                                                  path_.c_str()));
}

// Goes through WriteString, so the folder is created here too; 42 is written as the text "42".
void IniSettingsStore::WriteInt(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

std::string IniSettingsStore::ReadString(const std::string& section, const std::string& key) {
    // GetPrivateProfileStringW truncates longer values to kSettingsStringChars; n excludes the
    // terminator, and a missing key gives an empty string.
    wchar_t text[kSettingsStringChars + 1] = {};
    const DWORD n = GetPrivateProfileStringW(vfw::Widen(section).c_str(), vfw::Widen(key).c_str(),
                                             L"", text, kSettingsStringChars + 1, path_.c_str());
    return vfw::Narrow(text, n);
}

bool IniSettingsStore::HasKey(const std::string& section, const std::string& key) {
    // A default no value can hold comes back only for a key that is not there.
    constexpr wchar_t kAbsent[] = L"\x01";
    // Four characters hold the one-character default and its terminator; a longer stored value is
    // truncated, which is harmless as only inequality is tested.
    wchar_t text[4] = {};
    GetPrivateProfileStringW(vfw::Widen(section).c_str(), vfw::Widen(key).c_str(), kAbsent, text,
                             4, path_.c_str());
    return std::wcscmp(text, kAbsent) != 0;
}

void IniSettingsStore::WriteString(const std::string& section, const std::string& key,
                                   const std::string& value) {
    // Every missing level of the folder; failures on existing levels or a drive root are harmless.
    std::wstring folder = FolderOf(path_);
    // For "C:\A\B\s.ini" the folder is "C:\A\B\": the backslash after ':' is skipped, then "C:\A"
    // and "C:\A\B" are created in that order, parents first.
    for (size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] == L'\\' && i > 0 && folder[i - 1] != L':' && folder[i - 1] != L'\\')
            CreateDirectoryW(folder.substr(0, i).c_str(), nullptr);
    }
    // The write's result is ignored.
    WritePrivateProfileStringW(vfw::Widen(section).c_str(), vfw::Widen(key).c_str(),
                               vfw::Widen(value).c_str(), path_.c_str());
}

// --- Monitors ---

namespace {

// Always returns TRUE so enumeration goes on; a monitor whose info cannot be read is skipped.
BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM param) {
    auto* list = reinterpret_cast<std::vector<MonitorDesc>*>(param);
    MONITORINFOEXW info = {};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    MonitorDesc desc;
    desc.deviceName = vfw::Narrow(info.szDevice, CCHDEVICENAME);
    desc.rect = MonitorRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                            info.rcMonitor.bottom};
    desc.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    // The adapter's first monitor device is the one that shows this desktop area.
    DISPLAY_DEVICEW device = {};
    device.cb = sizeof(device);
    // With EDD_GET_DEVICE_INTERFACE_NAME, DeviceID holds the interface path; interfaceName stays
    // empty if the call fails.
    if (EnumDisplayDevicesW(info.szDevice, 0, &device, EDD_GET_DEVICE_INTERFACE_NAME)) {
        desc.interfaceName = vfw::Narrow(device.DeviceID, ARRAYSIZE(device.DeviceID));
    }
    list->push_back(std::move(desc));
    return TRUE;
}

}  // namespace

// The list is in the system's enumeration order, and empty if none is reported.
std::vector<MonitorDesc> Win32MonitorList::Monitors() {
    std::vector<MonitorDesc> list;
    EnumDisplayMonitors(nullptr, nullptr, &CollectMonitor, reinterpret_cast<LPARAM>(&list));
    return list;
}

// --- Autostart value ---

std::string RegistryAutostart::ModulePath() { return vfw::Narrow(ModuleFileName()); }

// Only the current user's Run key is written, and failures are silent. The byte count includes the
// terminator: 10 characters give 22 bytes.
void RegistryAutostart::SetRunValue(const std::string& name, const std::string& data) {
    vfw::UniqueKey key;
    if (!OpenKey(HKEY_CURRENT_USER, kRunKey, KEY_WRITE, &key)) return;
    std::wstring wide = vfw::Widen(data);
    RegSetValueExW(key.get(), vfw::Widen(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

// Only the current user's entry is removed.
void RegistryAutostart::DeleteRunValue(const std::string& name) {
    vfw::UniqueKey key;
    if (!OpenKey(HKEY_CURRENT_USER, kRunKey, KEY_WRITE, &key)) return;
    RegDeleteValueW(key.get(), vfw::Widen(name).c_str());
}

std::string RegistryAutostart::ReadRunValue(AutostartEntry entry, const std::string& name) {
    vfw::UniqueKey key;
    const HKEY root = entry == AutostartEntry::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (!OpenKey(root, kRunKey, KEY_QUERY_VALUE, &key)) return {};
    // Room for 520 characters; one character's bytes are held back so the text stays terminated. A
    // longer value fails and reads as empty, as does a missing key or a non-string type.
    wchar_t data[MAX_PATH * 2] = {};
    DWORD type = 0;
    DWORD bytes = sizeof data - sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), vfw::Widen(name).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    return vfw::Narrow(data, bytes / sizeof(wchar_t));
}

// A 32-bit process on 64-bit Windows keeps machine-wide entries under "Run32"; user entries always
// use "Run".
std::wstring RegistryAutostart::StartupApprovedKey(AutostartEntry entry) {
    BOOL wow64 = FALSE;
    const bool redirected = entry == AutostartEntry::Machine &&
                            IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
    return std::wstring(kStartupApprovedKey) + (redirected ? L"Run32" : L"Run");
}

bool RegistryAutostart::ReadStartupApproved(AutostartEntry entry, const std::string& name,
                                            std::vector<uint8_t>* data) {
    // Nothing is changed in data unless the key and value are both found; a value of any type is
    // accepted.
    vfw::UniqueKey key;
    const HKEY root = entry == AutostartEntry::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (!OpenKey(root, StartupApprovedKey(entry), KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key)) return false;
    // Task Manager's record is 12 bytes; a longer one is read far enough to judge its first.
    BYTE buffer[64] = {};
    DWORD type = 0;
    DWORD bytes = sizeof buffer;
    const LONG rc = RegQueryValueExW(key.get(), vfw::Widen(name).c_str(), nullptr, &type, buffer, &bytes);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return false;
    data->assign(buffer, buffer + (rc == ERROR_SUCCESS ? bytes : sizeof buffer));
    return true;
}

// The key is created if missing; the result is the Win32 error code, zero on success.
uint32_t RegistryAutostart::WriteStartupApproved(AutostartEntry entry, const std::string& name,
                                                 const std::vector<uint8_t>& data) {
    vfw::UniqueKey key;
    const HKEY root = entry == AutostartEntry::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    LONG rc = RegCreateKeyExW(root, StartupApprovedKey(entry).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<uint32_t>(rc);
    rc = RegSetValueExW(key.get(), vfw::Widen(name).c_str(), 0, REG_BINARY, data.data(),
                        static_cast<DWORD>(data.size()));
    return static_cast<uint32_t>(rc);
}

// --- Registry reads ---

bool Win32Registry::KeyExists(const std::string& keyPath) {
    // Any open failure, access denied included, reads as a missing key.
    vfw::UniqueKey key;
    return OpenKey(root_, vfw::Widen(keyPath), KEY_READ, &key);
}

// For maxBytes 8 and a stored "ab" with terminator (6 bytes), text becomes "ab" and byteSize 6.
// Only REG_SZ is accepted; text and byteSize are optional.
bool Win32Registry::ReadString(const std::string& keyPath, const std::string& valueName,
                               uint32_t maxBytes, std::string* text, uint32_t* byteSize) {
    vfw::UniqueKey key;
    if (!OpenKey(root_, vfw::Widen(keyPath), KEY_READ, &key)) return false;
    // Two spare zero bytes end the text even when the stored data lacks its terminator.
    std::vector<BYTE> buffer(static_cast<size_t>(maxBytes) + sizeof(wchar_t), 0);
    DWORD type = 0;
    DWORD size = maxBytes;
    LONG rc = RegQueryValueExW(key.get(), vfw::Widen(valueName).c_str(), nullptr, &type,
                               buffer.data(), &size);
    if (rc != ERROR_SUCCESS || type != REG_SZ || size > maxBytes) return false;
    const wchar_t* chars = reinterpret_cast<const wchar_t*>(buffer.data());
    size_t length = 0;
    while (length < size / sizeof(wchar_t) && chars[length] != L'\0') ++length;
    if (text) *text = vfw::Narrow(std::wstring(chars, length));
    if (byteSize) *byteSize = size;
    return true;
}

// --- Reader threads ---

namespace {

// Finished polls without blocking; Join waits with no timeout.
class Win32ReaderThread final : public ReaderThread {
public:
    explicit Win32ReaderThread(HANDLE thread) : thread_(thread) {}

    bool Finished() override { return WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0; }
    void Join() override { WaitForSingleObject(thread_.get(), INFINITE); }

private:
    vfw::UniqueHandle thread_;
};

// The thread takes ownership of the heap function and frees it when the body ends, even after an
// exception, which is swallowed so it never leaves the thread.
unsigned __stdcall ReaderThreadMain(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    try {
        (*body)();
    } catch (...) {
        // Nothing to report to; the thread simply ends.
    }
    return 0;
}

}  // namespace

// The thread starts suspended so its priority is set before the body runs. If it cannot start, the
// function is freed and the caller gets null.
std::unique_ptr<ReaderThread> Win32ThreadLauncher::StartReader(std::function<void()> body) {
    auto* owned = new std::function<void()>(std::move(body));
    uintptr_t handle = _beginthreadex(nullptr, 0, &ReaderThreadMain, owned, CREATE_SUSPENDED, nullptr);
    if (handle == 0) {
        delete owned;
        return nullptr;
    }
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    ResumeThread(thread);
    return std::make_unique<Win32ReaderThread>(thread);
}

// --- Debug output ---

void DebugStringOutput::Write(const std::string& line) { OutputDebugStringA(line.c_str()); }

}  // namespace velmora
