#include "win32/win_app.h"

namespace vfw {

namespace {
WinApp* g_currentApp = nullptr;
}

WinApp::WinApp() { g_currentApp = this; }

WinApp::~WinApp() {
    if (g_currentApp == this) g_currentApp = nullptr;
}

WinApp* WinApp::Current() { return g_currentApp; }

HINSTANCE AppInstance() {
    WinApp* app = WinApp::Current();
    if (app && app->Instance()) return app->Instance();
    return ::GetModuleHandleW(nullptr);
}

int WinApp::Run(HINSTANCE instance) {
    instance_ = instance;
    // The application lives inside InitInstance (it runs the main dialog modally); there is no
    // message loop after it.
    InitInstance();
    return ExitInstance();
}

BOOL WinApp::InitInstance() {
    if (restartManagerSupportFlags != 0) ::RegisterApplicationRestart(nullptr, 0);
    return TRUE;
}

int WinApp::ExitInstance() { return 0; }

}  // namespace vfw
