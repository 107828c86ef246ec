// The application object: runs the program's InitInstance / ExitInstance and knows its module.
#pragma once

#include <windows.h>

namespace vfw {

class Dialog;

class WinApp {
public:
    WinApp();
    virtual ~WinApp();
    WinApp(const WinApp&) = delete;
    WinApp& operator=(const WinApp&) = delete;

    // Runs the application: InitInstance, then (when it returns FALSE) ExitInstance.
    int Run(HINSTANCE instance);

    virtual BOOL InitInstance();
    virtual int ExitInstance();

    static WinApp* Current();
    HINSTANCE Instance() const { return instance_; }
    Dialog* mainWindow = nullptr;

    // Registers the program with the restart manager in InitInstance when non-zero.
    DWORD restartManagerSupportFlags = 0;

private:
    HINSTANCE instance_ = nullptr;
};

HINSTANCE AppInstance();

}  // namespace vfw
