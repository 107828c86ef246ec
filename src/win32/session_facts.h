// The session's facts from Terminal Services, apart from the other ports: only the server links
// wtsapi32.dll (the installer's helper runs from a temporary folder, where only DLLs that Windows
// takes from its system folder may be imported).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "core/ports.h"

namespace velmora {

// The session's facts from Terminal Services; notifications go to the window set before.
class Win32Sessions final : public SessionFacts {
public:
    void SetWindow(HWND window) { window_ = window; }
    // Unknown (the call failed): the console's, so that the frame is served as before.
    uint32_t OwnSessionId() override;
    uint32_t ConsoleSessionId() override;
    // Unknown: connected.
    bool Disconnected() override;
    bool RegisterNotifications() override;
    // Before the window goes; nothing when none were taken.
    void UnregisterNotifications();

private:
    HWND window_ = nullptr;
    bool registered_ = false;
};

}  // namespace velmora
