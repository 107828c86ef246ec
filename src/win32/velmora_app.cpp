/*
 * Starts the application: initialises common controls, refuses a second instance through a named
 * mutex, sets the settings path and English UI, and runs the main dialog modally while GDI+ is up.
 * InitInstance returns FALSE on every path, whether another instance exists or the dialog has
 * closed.
 */
#include "win32/velmora_app.h"

#include <commctrl.h>
#include <shlobj.h>

#include <cwchar>

#include "win32/gdiplus_session.h"
#include "win32/velmora_dlg.h"

namespace {
constexpr DWORD kRestartManagerSupportRestart = 1;
constexpr int kCsidlPersonal = 5;  // CSIDL_PERSONAL, the Documents folder
}  // namespace

CVelmoraApp::CVelmoraApp() { restartManagerSupportFlags = kRestartManagerSupportRestart; }

CVelmoraApp::~CVelmoraApp() = default;

bool CVelmoraApp::IsVistaOrLater() {
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    ::GetVersionExW(&info);
    // True for NT-family major version 6 and up; SelectUiLanguage uses it to choose between the
    // thread UI language and the thread locale.
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
}

void CVelmoraApp::SelectUiLanguage(LANGID language) {
    if (IsVistaOrLater()) {
        ::SetThreadUILanguage(language);
    } else {
        ::SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
    }
}

std::wstring CVelmoraApp::SettingsFilePath() {
    wchar_t documents[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, kCsidlPersonal, nullptr, SHGFP_TYPE_CURRENT, documents);
    wchar_t path[MAX_PATH] = {};
    std::swprintf(path, MAX_PATH, L"%ls\\tempclass\\Para.ini", documents);
    return path;
}

BOOL CVelmoraApp::InitInstance() {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);
    vfw::WinApp::InitInstance();

    instanceMutex_.reset(::CreateMutexW(nullptr, FALSE, kMutexName));
    // GetLastError is read right after CreateMutexW; an existing mutex means another instance
    // holds it, and this one returns before showing anything.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return FALSE;

    // GDI+ for as long as the main window runs; it shuts down before ExitInstance.
    vfw::GdiplusSession gdiplus;

    settingsFile = SettingsFilePath();
    SelectUiLanguage(kEnglish);

    {
        CVelmoraDlg dlg(settingsFile);
        // mainWindow points at the dialog on the stack only while DoModal runs, and is cleared
        // before dlg is destroyed.
        mainWindow = &dlg;
        dlg.DoModal();
        mainWindow = nullptr;
    }
    return FALSE;
}
