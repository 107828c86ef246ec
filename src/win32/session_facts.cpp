/*
 * Answers the core's questions about the Windows session through the Terminal Services API. It
 * reports this process's session id, the console's session id and whether the current session is
 * disconnected, and it registers session-change notifications for the window given by SetWindow.
 * The registered_ flag tracks registration, so a successful registration happens once and
 * unregistering does nothing when none was taken.
 */
#include "win32/session_facts.h"

#include <wtsapi32.h>

#include <memory>

namespace velmora {

uint32_t Win32Sessions::OwnSessionId() {
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) return session;
    return ConsoleSessionId();
}

uint32_t Win32Sessions::ConsoleSessionId() { return WTSGetActiveConsoleSessionId(); }

bool Win32Sessions::Disconnected() {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSConnectState,
                                     &buffer, &bytes)) {
        return false;
    }
    // The buffer is freed with WTSFreeMemory on every return after a successful query.
    const std::unique_ptr<wchar_t, void(WINAPI*)(PVOID)> owned(buffer, &WTSFreeMemory);
    // The connect state is read as an INT at the buffer's start, and only after bytes shows there
    // is room for one.
    return buffer && bytes >= sizeof(INT) && *reinterpret_cast<const INT*>(buffer) == WTSDisconnected;
}

bool Win32Sessions::RegisterNotifications() {
    if (registered_) return true;
    // Without a window nothing is registered. A failed call leaves registered_ false, so a later
    // call tries again.
    registered_ = window_ && WTSRegisterSessionNotification(window_, NOTIFY_FOR_THIS_SESSION) != FALSE;
    return registered_;
}

void Win32Sessions::UnregisterNotifications() {
    if (!registered_) return;
    registered_ = false;
    WTSUnRegisterSessionNotification(window_);
}

}  // namespace velmora
