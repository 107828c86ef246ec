#include "win32/velmora_app.h"

// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <commctrl.h>
#include <gdiplus.h>
#include <shlobj.h>

#include <cwchar>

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
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return FALSE;

    Gdiplus::GdiplusStartupInput gdiplusInput;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);

    settingsFile = SettingsFilePath();
    SelectUiLanguage(kEnglish);

    {
        CVelmoraDlg dlg(settingsFile);
        mainWindow = &dlg;
        dlg.DoModal();
        mainWindow = nullptr;
    }
    return FALSE;
}

int CVelmoraApp::ExitInstance() {
    if (gdiplusToken != 0) Gdiplus::GdiplusShutdown(gdiplusToken);
    gdiplusToken = 0;
    return vfw::WinApp::ExitInstance();
}
