// RunServer.exe: the program the logon entries name (the machine's, which a per-machine install
// writes, and a user's own). It decides for the user who logs on, by the settings the server
// itself follows, starts velmora.exe from its own folder and ends; velmora.exe itself keeps a
// second copy from running.
#include <windows.h>

#include <string>

#include "core/app/logon_start.h"
#include "win32/unique_handle.h"
#include "win32/user_autorun.h"

namespace {

std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

void Note(const std::string& line) { ::OutputDebugStringA(("RunServer: " + line + "\n").c_str()); }

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Autostart turned off for this user (by a policy, Setup or the installer's defaults): the
    // machine's entry starts nothing for him.
    if (!velmora::StartsAtLogon(velmora::UserAutorun(Note))) {
        Note("autostart is off for this user");
        return 0;
    }
    std::wstring folder = OwnFolder();
    std::wstring program = folder + L"velmora.exe";
    // Quoted, so that a folder with spaces cannot make CreateProcess start something else.
    std::wstring commandLine = L"\"" + program + L"\"";

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    BOOL started = ::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                                    nullptr, folder.empty() ? nullptr : folder.c_str(), &startup,
                                    &process);
    if (!started) return 1;
    vfw::UniqueHandle thread(process.hThread);
    vfw::UniqueHandle child(process.hProcess);
    return 0;
}
