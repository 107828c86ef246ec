// StopServer.exe: the installer runs it before it removes Velmora's files. It asks the
// velmora.exe of its own folder to end with its Exit command and waits until that process has
// ended; with --remove-autostart it also deletes the user's autostart value, when that value
// names this folder's RunServer.exe. A server or a value of another folder is left alone.
//
//   StopServer.exe [--remove-autostart] [--wait-ms N]
//   StopServer.exe --restore-autostart
//
// --restore-autostart is the last step of an upgrade: the user had the autostart value before it,
// and the removal of the old version may have deleted it (Wine's installer does not tell that
// removal it is part of an upgrade); when the value is missing it is written again, as the
// server writes it. It does not stop anything.
//
// Exit code 0 when no server of this folder runs any more, 1 when one still runs after the wait,
// 2 for a bad command line. Each step is reported by OutputDebugString ("StopServer: ...").
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "core/app/commands.h"
#include "core/app/server_stop.h"
#include "core/app/settings.h"
#include "core/input/board_link_state.h"
#include "win32/text_conversion.h"
#include "win32/unique_handle.h"

namespace {

constexpr DWORD kDefaultWaitMs = 15000;
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

void Log(const std::string& text) {
    const std::string line = "StopServer: " + text + "\n";
    OutputDebugStringA(line.c_str());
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
bool StopServers(const std::string& folder, DWORD waitMs) {
    Search search;
    search.folder = folder;
    EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&search));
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

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    vfw::UniqueLocal<wchar_t*> args(CommandLineToArgvW(GetCommandLineW(), &argc));
    wchar_t** argv = args.get();
    bool removeAutostart = false, restoreAutostart = false;
    DWORD waitMs = kDefaultWaitMs;
    for (int i = 1; argv && i < argc; ++i) {
        if (!std::wcscmp(argv[i], L"--remove-autostart")) {
            removeAutostart = true;
        } else if (!std::wcscmp(argv[i], L"--restore-autostart")) {
            restoreAutostart = true;
        } else if (!std::wcscmp(argv[i], L"--wait-ms") && i + 1 < argc) {
            waitMs = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
        } else {
            Log("unknown argument");
            return 2;
        }
    }
    args.reset();

    const std::string folder = OwnFolder();
    if (restoreAutostart) {
        RestoreAutostart(folder);
        return 0;
    }
    const bool stopped = StopServers(folder, waitMs);
    if (removeAutostart) RemoveAutostart(folder);
    return stopped ? 0 : 1;
}
