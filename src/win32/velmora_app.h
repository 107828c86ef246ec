// CVelmoraApp: one instance per logon, GDI+, the settings path, English UI, the main window.
#pragma once

#include <string>

#include "win32/unique_handle.h"
#include "win32/win_app.h"

class CVelmoraApp : public vfw::WinApp {
public:
    static constexpr wchar_t kMutexName[] = L"_KVBoard_MySer_0483";
    static constexpr LANGID kEnglish = 1033;

    CVelmoraApp();
    ~CVelmoraApp() override;

    BOOL InitInstance() override;

    // The settings file: <Documents>\tempclass\Para.ini.
    static std::wstring SettingsFilePath();
    static bool IsVistaOrLater();
    static void SelectUiLanguage(LANGID language);

    std::wstring settingsFile;

private:
    vfw::UniqueHandle instanceMutex_;  // held for the life of the process
};
