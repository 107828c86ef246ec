// StopServer.exe: the installer's helper. It asks the velmora.exe of one folder (its own, or
// --folder) to end with its Exit command and waits until that process has ended; a server or a
// value of another folder is left alone.
//
//   StopServer.exe [--folder DIR] [--remove-autostart] [--wait-ms N]
//   StopServer.exe --folder DIR --before-install [--wait-ms N]
//   StopServer.exe --after-install [--first-install] [--restore-autostart]
//   StopServer.exe [--folder DIR] --remove-stand-in | --restore-stand-in | --commit-stand-in
//   StopServer.exe --write-defaults [--set NAME=TEXT]... [--keep NAME=TEXT]...
//   StopServer.exe --restore-defaults [--keep NAME=TEXT]...
//   StopServer.exe --remove-defaults
//
// --remove-autostart   (a removal) also deletes the user's autostart value, when it names this
//                      folder's RunServer.exe.
// --remove-stand-in    (a removal, in the installer's script as LocalSystem: a user may not
//                      delete in Program Files) only deletes the folder's OrvixSDK.dll when it
//                      is Velmora's stand-in; a vendor's DLL stays. Ends no server (the removal's
//                      first step did). The package never removes that file itself. A copy
//                      stays beside it until the removal ends:
// --restore-stand-in   (the rollback of a removal that failed later) puts that copy back;
// --commit-stand-in    (the end of a removal that succeeded) deletes it, and the folder if that
//                      leaves it empty.
// --before-install     (an install, upgrade or repair, run from the package before its
//                      files-in-use check, so --folder names the target folder) notes for the
//                      user whether it ended a server, for --after-install.
// --after-install      (the last step of an install) starts the folder's server for the
//                      installing user when it ran before the install, or after a first install
//                      unless the user turned autostart off; never as LocalSystem or in session 0,
//                      and only with the token of the user's shell, never the installer's own.
// --write-defaults     (an install, upgrade or repair, in the installer's script as LocalSystem)
//                      writes the installer's properties SHORTCUT, CALIBRATE, GESTURES, DISPLAY
//                      and AUTORUN given as --set NAME=TEXT to HKLM\Software\Velmora\Defaults
//                      (64-bit view): what a user gets where Para.ini has no value. A property that
//                      is empty or not valid is not written; then the default found before the
//                      install (--keep NAME=TEXT, as the installer's registry search gives it: a
//                      DWORD as "#25") is written again, since the old version's removal may have
//                      deleted it (Wine's installer does not tell that removal it is an upgrade's).
// --remove-defaults    (a removal, LocalSystem) deletes that key; Para.ini stays.
// --restore-defaults   (the rollback of an install or removal that failed) puts the key back as
//                      it was before: only the --keep values.
// --restore-autostart  (the last step of an upgrade) the user had the autostart value before it,
//                      and the removal of the old version may have deleted it (Wine's installer
//                      does not tell that removal it is part of an upgrade); when the value is
//                      missing it is written again, as the server writes it.
//
// Exit code 0 when no server of the folder runs any more, 1 when one still runs after the wait,
// 2 for a bad command line, 3 when the stand-in could not be deleted (the installer logs an action's
// exit code). Each step is reported by OutputDebugString ("StopServer: ...") and appended to
// %ProgramData%\Velmora\install.log, where an administrator finds it after a managed install.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/app/commands.h"
#include "core/app/managed_settings.h"
#include "core/app/server_stop.h"
#include "core/app/settings.h"
#include "core/app/support_log.h"
#include "core/input/board_link_state.h"
#include "win32/log_file.h"
#include "win32/win32_ports.h"
#include "win32/managed_registry.h"
#include "win32/text_conversion.h"
#include "win32/unique_handle.h"
#include "win32/user_autorun.h"

namespace {

constexpr DWORD kDefaultWaitMs = 15000;
constexpr int kExitStillRunning = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitStandInLeft = 3;
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// What --before-install leaves for --after-install: the folder whose server it ended. A volatile
// key of the installing user: a note that no install picks up is gone at the next logon.
constexpr wchar_t kNoteKey[] = L"Software\\Velmora\\Installer";
constexpr wchar_t kNoteValue[] = L"ServerEnded";
constexpr wchar_t kSdkFile[] = L"OrvixSDK.dll";
// The stand-in's copy while a removal may still roll back.
constexpr wchar_t kSdkRemovedFile[] = L"OrvixSDK.dll.removing";

velmora::SupportLog& InstallLog() {
    static velmora::Win32Clock clock;
    static velmora::Win32LogFile file(velmora::Win32LogFile::MachineFolder(), L"install",
                                      velmora::LogFolderKind::MachineWide);
    static velmora::SupportLog log(clock, &file);
    return log;
}

void Log(const std::string& text) {
    const std::string line = "StopServer: " + text;
    OutputDebugStringA((line + "\n").c_str());
    // Written at once: the installer may end this process at any time.
    InstallLog().Post(line);
    InstallLog().Flush();
}

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The long form of an existing path (a program started through a short 8.3 name reports that
// name); the path unchanged when it does not exist.
std::string LongPath(const std::wstring& path) {
    if (path.empty()) return {};
    const DWORD n = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (n == 0) return vfw::Narrow(path);
    std::wstring out(n, L'\0');
    const DWORD m = GetLongPathNameW(path.c_str(), &out[0], n);
    if (m == 0 || m >= n) return vfw::Narrow(path);
    out.resize(m);
    return vfw::Narrow(out);
}

std::string OwnFolder() {
    const std::string self = LongPath(ModulePath());
    const size_t slash = self.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

std::string WindowText(HWND hwnd) {
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return vfw::Narrow(text);
}

std::string ClassOf(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return vfw::Narrow(name);
}

struct Server {
    HWND mainWindow;
    DWORD pid;
    vfw::UniqueHandle process;
};

struct Search {
    std::string folder;
    std::vector<Server> found;
};

BOOL CALLBACK VisitWindow(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    velmora::WindowFacts facts;
    facts.caption = WindowText(hwnd);
    if (facts.caption != velmora::kBoardLinkCaption) return TRUE;
    facts.className = ClassOf(hwnd);
    const HWND owner = GetWindow(hwnd, GW_OWNER);
    facts.hasOwner = owner != nullptr;
    DWORD pid = 0, ownerPid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    vfw::UniqueHandle process;
    if (owner) {
        facts.ownerClassName = ClassOf(owner);
        GetWindowThreadProcessId(owner, &ownerPid);
        facts.ownerInSameProcess = pid != 0 && pid == ownerPid;
        process.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
        if (process) {
            std::wstring image(32768, L'\0');
            DWORD size = static_cast<DWORD>(image.size());
            if (QueryFullProcessImageNameW(process.get(), 0, &image[0], &size)) {
                image.resize(size);
                facts.imagePath = LongPath(image);
            }
        }
    }
    if (velmora::IsServerOfFolder(facts, search->folder)) {
        search->found.push_back(Server{owner, pid, std::move(process)});
    } else {
        Log("left alone a window \"" + facts.caption + "\" of " +
            (facts.imagePath.empty() ? std::string("an unknown program") : facts.imagePath));
    }
    return TRUE;
}

// Asks every server of `folder` to end and waits for them; true when none runs any more.
// `found` tells whether one was running.
bool StopServers(const std::string& folder, DWORD waitMs, bool* found) {
    Search search;
    search.folder = folder;
    EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&search));
    *found = !search.found.empty();
    if (search.found.empty()) {
        Log("no server of " + folder + " is running");
        return true;
    }
    for (Server& s : search.found) {
        PostMessageW(s.mainWindow, WM_COMMAND, MAKEWPARAM(velmora::kCmdExit, 0), 0);
        Log("asked the server (process " + std::to_string(s.pid) + ") to end");
    }
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    bool allEnded = true;
    for (Server& s : search.found) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (WaitForSingleObject(s.process.get(), left) == WAIT_OBJECT_0) {
            Log("the server (process " + std::to_string(s.pid) + ") has ended");
        } else {
            Log("the server (process " + std::to_string(s.pid) + ") is still running");
            allEnded = false;
        }
    }
    return allEnded;
}

void RemoveAutostart(const std::string& folder) {
    vfw::UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return;
    }
    const std::wstring name = vfw::Widen(velmora::kRunValueName);
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
        Log("no autostart value");
        return;
    }
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (type != REG_SZ ||
        RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS) {
        Log("left alone an autostart value that is not text");
        return;
    }
    std::wstring text(data.data());
    // The value names RunServer.exe, which is still in place now: compare its long form.
    std::wstring path = text;
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
        path = path.substr(1, path.size() - 2);
    const std::string named = LongPath(path);
    if (!velmora::IsAutostartOfFolder(named, folder)) {
        Log("left alone the autostart value of another folder: " + vfw::Narrow(text));
        return;
    }
    if (RegDeleteValueW(key.get(), name.c_str()) == ERROR_SUCCESS)
        Log("removed the autostart value");
}

void RestoreAutostart(const std::string& folder) {
    // The package's machine entry starts the server at every logon: a user's own value would
    // only outlive a removal.
    velmora::RegistryAutostart autostart;
    if (velmora::IsAutostartOfFolder(
            autostart.ReadRunValue(velmora::AutostartEntry::Machine, velmora::kRunValueName), folder)) {
        Log("the machine's logon entry starts the server");
        return;
    }
    vfw::UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring name = vfw::Widen(velmora::kRunValueName);
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        Log("the autostart value is in place");
        return;
    }
    const std::wstring data = vfw::Widen(
        velmora::AutostartData(velmora::ProgramInFolder(folder, velmora::kServerProgram)));
    if (RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS) {
        Log("restored the autostart value");
    }
}

// The folder as the installer names it ("C:\\...\\Velmora\\." keeps a quoted argument from
// ending in a backslash): absolute, in its long form, without a trailing separator.
std::string FolderArgument(const std::wstring& given) {
    const DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(n ? n : 1, L'\0');
    const DWORD m = n ? GetFullPathNameW(given.c_str(), n, &full[0], nullptr) : 0;
    full = (m && m < n) ? full.substr(0, m) : given;
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return LongPath(full);
}

void NoteServerEnded(const std::string& folder, bool ended) {
    vfw::UniqueKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kNoteKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS) {
        return;
    }
    if (!ended) {
        RegDeleteValueW(key.get(), kNoteValue);
        return;
    }
    const std::wstring data = vfw::Widen(folder);
    RegSetValueExW(key.get(), kNoteValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

// Whether --before-install ended this folder's server; the note is used up.
bool TakeServerEndedNote(const std::string& folder) {
    vfw::UniqueKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kNoteKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    wchar_t data[MAX_PATH * 2] = {};
    DWORD type = 0, bytes = sizeof data - sizeof(wchar_t);
    const bool read = RegQueryValueExW(key.get(), kNoteValue, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &bytes) == ERROR_SUCCESS &&
                      type == REG_SZ;
    RegDeleteValueW(key.get(), kNoteValue);
    return read && velmora::SamePath(vfw::Narrow(data), folder);
}

bool RunsAsLocalSystem() {
    vfw::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    BYTE buffer[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)] = {};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return false;
    return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != FALSE;
}

// The installing user's AUTORUN as the server takes it: a policy, then the user's settings file,
// then the installer's defaults, which this install may just have written. 2: never set.
int EffectiveAutorun() {
    return velmora::UserAutorun([](const std::string& line) { Log(line); }).number;
}

constexpr wchar_t kDefaultsKey[] = L"Software\\Velmora\\Defaults";
constexpr wchar_t kProductKey[] = L"Software\\Velmora";

// One default in the 64-bit view, where the server reads it.
bool WriteDefault(velmora::ManagedSetting setting, const velmora::SourceValue& value) {
    vfw::UniqueKey key;
    // The registry calls return their error; GetLastError() does not hold it.
    const LONG created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDefaultsKey, 0, nullptr, 0,
                                         KEY_SET_VALUE | velmora::kManagedView, nullptr, key.put(), nullptr);
    if (created != ERROR_SUCCESS) {
        Log("could not open HKEY_LOCAL_MACHINE\\Software\\Velmora\\Defaults (error " +
            std::to_string(created) + ")");
        return false;
    }
    const std::wstring name = vfw::Widen(velmora::RegistryValueName(setting));
    LONG rc;
    if (setting == velmora::ManagedSetting::Display) {
        const std::wstring text = vfw::Widen(value.text);
        rc = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else {
        const DWORD number = static_cast<DWORD>(value.number);
        rc = RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                            sizeof number);
    }
    return rc == ERROR_SUCCESS;
}

using Properties = std::vector<std::pair<std::string, std::string>>;

std::string PropertyOf(const Properties& properties, velmora::ManagedSetting setting) {
    for (const auto& [name, text] : properties) {
        if (name == velmora::PropertyName(setting)) return text;
    }
    return {};
}

// A value as the installer's registry search gives it: "#25" for a DWORD, a text as it stands
// ("##..." for one that starts with "#").
std::string FromRegistrySearch(const std::string& raw) {
    if (raw.size() >= 2 && raw[0] == '#' && raw[1] == '#') return raw.substr(1);
    if (!raw.empty() && raw[0] == '#') return raw.substr(1);
    return raw;
}

void WriteDefaults(const Properties& given, const Properties& kept) {
    for (velmora::ManagedSetting setting : velmora::kManagedSettings) {
        const std::string name = velmora::PropertyName(setting);
        std::string problem;
        velmora::SourceValue value = velmora::FromPropertyText(setting, PropertyOf(given, setting), &problem);
        if (!problem.empty()) Log("ignored the property " + name + ": " + problem);
        const char* how = "wrote";
        if (!value.present) {
            value = velmora::FromPropertyText(setting, FromRegistrySearch(PropertyOf(kept, setting)), &problem);
            if (!problem.empty()) Log("dropped the old default " + name + ": " + problem);
            how = "kept";
        }
        if (!value.present) continue;
        const std::string shown =
            setting == velmora::ManagedSetting::Display ? value.text : std::to_string(value.number);
        if (WriteDefault(setting, value))
            Log(std::string(how) + " the default " + velmora::RegistryValueName(setting) + " = " + shown);
    }
}

// The defaults go with the product; the product's key too when nothing else is left in it.
void RemoveDefaults() {
    const LONG rc = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kDefaultsKey, velmora::kManagedView, 0);
    if (rc == ERROR_FILE_NOT_FOUND) {
        Log("no installer's defaults");
        return;
    }
    if (rc != ERROR_SUCCESS) {
        Log("could not remove the installer's defaults (error " + std::to_string(rc) + ")");
        return;
    }
    Log("removed the installer's defaults");
    vfw::UniqueKey product;
    DWORD subkeys = 0, values = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE | velmora::kManagedView,
                      product.put()) == ERROR_SUCCESS &&
        RegQueryInfoKeyW(product.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        subkeys == 0 && values == 0) {
        product.reset();
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kProductKey, velmora::kManagedView, 0);
    }
}

// The rollback of WriteDefaults or RemoveDefaults: the key as the install found it.
void RestoreDefaults(const Properties& kept) {
    Log("restoring the installer's defaults as they were");
    RemoveDefaults();
    WriteDefaults({}, kept);
}

// "NAME=TEXT" of a property the installer passes.
bool SplitProperty(const std::wstring& arg, std::pair<std::string, std::string>* out) {
    const size_t eq = arg.find(L'=');
    if (eq == std::wstring::npos) return false;
    out->first = vfw::Narrow(arg.substr(0, eq));
    out->second = vfw::Narrow(arg.substr(eq + 1));
    for (velmora::ManagedSetting setting : velmora::kManagedSettings) {
        if (out->first == velmora::PropertyName(setting)) return true;
    }
    return false;
}

// The token of the user's shell (the process of the desktop's shell window), fit to start a
// program with; none when there is no shell window or its token cannot be had.
vfw::UniqueHandle ShellUserToken() {
    DWORD shellPid = 0;
    if (HWND shell = GetShellWindow()) GetWindowThreadProcessId(shell, &shellPid);
    if (shellPid == 0) return {};
    vfw::UniqueHandle shellProcess(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellPid));
    vfw::UniqueHandle shellToken, userToken;
    if (!shellProcess || !OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, shellToken.put()) ||
        !DuplicateTokenEx(shellToken.get(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                              TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                          nullptr, SecurityImpersonation, TokenPrimary, userToken.put())) {
        return {};
    }
    return userToken;
}

// Starts `program` with the user's token, so that a server started by an elevated installer runs
// as the user's other programs do. Never with the installer's own token: when the user's cannot
// be used (the Secondary Logon service is off) nothing starts.
void StartAsTheUser(HANDLE userToken, const std::wstring& program, const std::wstring& folder) {
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessWithTokenW(userToken, 0, program.c_str(), &line[0], 0, nullptr, folder.c_str(),
                                 &startup, &started)) {
        Log("could not start the server as the user (" + std::to_string(GetLastError()) +
            "); the next logon starts it");
        return;
    }
    vfw::UniqueHandle process(started.hProcess);
    vfw::UniqueHandle thread(started.hThread);
    Log("started the server as the user of the shell");
}

void StartServerAfterInstall(const std::string& folder, bool firstInstall) {
    velmora::InstallEnd end;
    end.serverWasRunning = TakeServerEndedNote(folder);
    end.firstInstall = firstInstall;
    end.autorunSetting = EffectiveAutorun();
    end.systemAccount = RunsAsLocalSystem();
    DWORD session = 0;
    end.sessionId = ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
    const vfw::UniqueHandle userToken = ShellUserToken();
    end.userToken = static_cast<bool>(userToken);
    const velmora::AfterInstall outcome = velmora::DecideAfterInstall(end);
    if (outcome != velmora::AfterInstall::StartServer) {
        Log(std::string("starts no server: ") + velmora::AfterInstallReason(outcome));
        return;
    }
    StartAsTheUser(userToken.get(), vfw::Widen(velmora::ProgramInFolder(folder, velmora::kServerProgram)),
                   vfw::Widen(folder));
}

// The version-block functions of version.dll, loaded from the system folder at run time. This
// program also runs from the installer's temporary folder, and version.dll is not among the DLLs
// Windows always takes from the system folder: imported, a version.dll planted beside the
// program would be loaded.
class VersionApi {
public:
    VersionApi() {
        module_.reset(LoadLibraryExW(L"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        if (!module_) {
            // A Windows without that search flag: the DLL by its full path.
            wchar_t system[MAX_PATH] = {};
            const UINT n = GetSystemDirectoryW(system, MAX_PATH);
            if (n > 0 && n < MAX_PATH)
                module_.reset(LoadLibraryW((std::wstring(system) + L"\\version.dll").c_str()));
        }
        if (!module_) return;
        sizeOf_ = Function<decltype(&GetFileVersionInfoSizeW)>("GetFileVersionInfoSizeW");
        read_ = Function<decltype(&GetFileVersionInfoW)>("GetFileVersionInfoW");
        query_ = Function<decltype(&VerQueryValueW)>("VerQueryValueW");
    }

    // The InternalName of the file's version block; empty when it has none or it cannot be read.
    std::string InternalName(const std::wstring& file) const {
        if (!sizeOf_ || !read_ || !query_) return {};
        DWORD ignored = 0;
        const DWORD size = sizeOf_(file.c_str(), &ignored);
        if (size == 0) return {};
        std::vector<BYTE> block(size);
        struct Translation {
            WORD language, codePage;
        }* translation = nullptr;
        UINT length = 0;
        if (!read_(file.c_str(), 0, size, block.data()) ||
            !query_(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                    &length) ||
            length < sizeof *translation) {
            return {};
        }
        wchar_t query[64];
        std::swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\InternalName", translation->language,
                      translation->codePage);
        wchar_t* name = nullptr;
        if (!query_(block.data(), query, reinterpret_cast<void**>(&name), &length) || length == 0)
            return {};
        return vfw::Narrow(name);
    }

private:
    template <typename F>
    F Function(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
    }

    vfw::UniqueModule module_;
    decltype(&GetFileVersionInfoSizeW) sizeOf_ = nullptr;
    decltype(&GetFileVersionInfoW) read_ = nullptr;
    decltype(&VerQueryValueW) query_ = nullptr;
};

// Deletes the folder's OrvixSDK.dll only when it is our stand-in, keeping a copy beside it for a
// rollback; false when the stand-in is still there (in use, or access denied).
bool RemoveStandIn(const std::string& folder) {
    const std::wstring dll = vfw::Widen(folder) + L"\\" + kSdkFile;
    const std::wstring copy = vfw::Widen(folder) + L"\\" + kSdkRemovedFile;
    if (GetFileAttributesW(dll.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Log("no OrvixSDK.dll in " + folder);
        return true;
    }
    const bool standIn = VersionApi().InternalName(dll) == velmora::kSdkStandInInternalName;
    if (!standIn) {
        Log("left alone an OrvixSDK.dll that is not Velmora's stand-in");
        return true;
    }
    if (!CopyFileW(dll.c_str(), copy.c_str(), FALSE)) {
        Log("could not keep a copy of the OrvixSDK.dll stand-in for a rollback (error " +
            std::to_string(GetLastError()) + "); it stays");
        return false;
    }
    if (!DeleteFileW(dll.c_str())) {
        Log("could not remove the OrvixSDK.dll stand-in (error " + std::to_string(GetLastError()) + ")");
        DeleteFileW(copy.c_str());
        return false;
    }
    Log("removed the OrvixSDK.dll stand-in");
    return true;
}

// A removal that failed after RemoveStandIn: the stand-in is put back.
void RestoreStandIn(const std::string& folder) {
    const std::wstring dll = vfw::Widen(folder) + L"\\" + kSdkFile;
    const std::wstring copy = vfw::Widen(folder) + L"\\" + kSdkRemovedFile;
    if (GetFileAttributesW(copy.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Log("no removed stand-in to put back");
        return;
    }
    // A DLL there now was put back by the installer's own rollback (or by a vendor meanwhile):
    // it stays, and the copy goes.
    if (GetFileAttributesW(dll.c_str()) != INVALID_FILE_ATTRIBUTES) {
        DeleteFileW(copy.c_str());
        Log("an OrvixSDK.dll is in place again");
    } else if (MoveFileExW(copy.c_str(), dll.c_str(), 0)) {
        Log("put the OrvixSDK.dll stand-in back");
    } else {
        Log("could not put the OrvixSDK.dll stand-in back (error " + std::to_string(GetLastError()) + ")");
    }
}

// A removal that succeeded: the stand-in's copy goes, and the folder when nothing else is left.
void CommitStandInRemoval(const std::string& folder) {
    const std::wstring copy = vfw::Widen(folder) + L"\\" + kSdkRemovedFile;
    if (GetFileAttributesW(copy.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    if (!DeleteFileW(copy.c_str())) {
        Log("could not delete the copy of the removed stand-in (error " + std::to_string(GetLastError()) + ")");
        return;
    }
    if (RemoveDirectoryW(vfw::Widen(folder).c_str())) Log("removed the folder " + folder);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    vfw::UniqueLocal<wchar_t*> args(CommandLineToArgvW(GetCommandLineW(), &argc));
    wchar_t** argv = args.get();
    bool removeAutostart = false, restoreAutostart = false, removeStandIn = false;
    bool restoreStandIn = false, commitStandIn = false;
    bool beforeInstall = false, afterInstall = false, firstInstall = false;
    bool writeDefaults = false, removeDefaults = false, restoreDefaults = false;
    Properties given, kept;
    std::string folder;
    DWORD waitMs = kDefaultWaitMs;
    for (int i = 1; argv && i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--remove-autostart") {
            removeAutostart = true;
        } else if (arg == L"--restore-autostart") {
            restoreAutostart = true;
        } else if (arg == L"--remove-stand-in") {
            removeStandIn = true;
        } else if (arg == L"--restore-stand-in") {
            restoreStandIn = true;
        } else if (arg == L"--commit-stand-in") {
            commitStandIn = true;
        } else if (arg == L"--before-install") {
            beforeInstall = true;
        } else if (arg == L"--after-install") {
            afterInstall = true;
        } else if (arg == L"--first-install") {
            firstInstall = true;
        } else if (arg == L"--write-defaults") {
            writeDefaults = true;
        } else if (arg == L"--remove-defaults") {
            removeDefaults = true;
        } else if (arg == L"--restore-defaults") {
            restoreDefaults = true;
        } else if ((arg == L"--set" || arg == L"--keep") && i + 1 < argc) {
            std::pair<std::string, std::string> property;
            if (!SplitProperty(argv[++i], &property)) {
                Log("unknown property");
                return kExitBadArguments;
            }
            (arg == L"--set" ? given : kept).push_back(property);
        } else if (arg == L"--folder" && i + 1 < argc) {
            folder = FolderArgument(argv[++i]);
        } else if (arg == L"--wait-ms" && i + 1 < argc) {
            waitMs = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
        } else {
            Log("unknown argument");
            return kExitBadArguments;
        }
    }
    args.reset();

    // The installer's script steps (and their rollback and commit) each come alone.
    const int scriptSteps = writeDefaults + removeDefaults + restoreDefaults + removeStandIn +
                            restoreStandIn + commitStandIn;
    if (scriptSteps > 1 ||
        (scriptSteps == 1 && (removeAutostart || restoreAutostart || beforeInstall || afterInstall))) {
        Log("the defaults' and the stand-in's steps are steps of their own");
        return kExitBadArguments;
    }
    // They touch no server and no folder.
    if (writeDefaults) WriteDefaults(given, kept);
    if (removeDefaults) RemoveDefaults();
    if (restoreDefaults) RestoreDefaults(kept);
    if (writeDefaults || removeDefaults || restoreDefaults) return 0;
    if (folder.empty()) folder = OwnFolder();
    if (removeStandIn) return RemoveStandIn(folder) ? 0 : kExitStandInLeft;
    if (restoreStandIn) RestoreStandIn(folder);
    if (commitStandIn) CommitStandInRemoval(folder);
    if (restoreStandIn || commitStandIn) return 0;
    if (afterInstall || restoreAutostart) {
        if (restoreAutostart) RestoreAutostart(folder);
        if (afterInstall) StartServerAfterInstall(folder, firstInstall);
        return 0;
    }
    if (beforeInstall) Log("before the files-in-use check of " + folder);
    bool found = false;
    const bool stopped = StopServers(folder, waitMs, &found);
    if (beforeInstall) NoteServerEnded(folder, found && stopped);
    if (removeAutostart) RemoveAutostart(folder);
    return stopped ? 0 : kExitStillRunning;
}
