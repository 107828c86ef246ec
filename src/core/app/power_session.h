// Sleep, resume and the console changing hands: the frame is let go while the computer sleeps or
// another user (or a remote session) has this session's console, and taken back, greeted, after.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace velmora {

// WM_POWERBROADCAST's wParam.
constexpr uint32_t kPbtApmSuspend = 0x0004;
constexpr uint32_t kPbtApmResumeSuspend = 0x0007;
constexpr uint32_t kPbtApmResumeAutomatic = 0x0012;

// WM_WTSSESSION_CHANGE's wParam.
constexpr uint32_t kWtsConsoleConnect = 0x1;
constexpr uint32_t kWtsConsoleDisconnect = 0x2;
constexpr uint32_t kWtsRemoteConnect = 0x3;
constexpr uint32_t kWtsRemoteDisconnect = 0x4;
constexpr uint32_t kWtsSessionLock = 0x7;
constexpr uint32_t kWtsSessionUnlock = 0x8;

constexpr const char* kReleasedForSleep = "Frame released: the computer is going to sleep.\r\n";
constexpr const char* kReleasedForConsole = "Frame released: another user is at the console.\r\n";
constexpr const char* kReleasedForRemote = "Frame released: this session is in use remotely.\r\n";
constexpr const char* kTakenBackAfterSleep = "Frame taken back after sleep.\r\n";
constexpr const char* kTakenBackAtConsole = "Frame taken back: this session is at the console again.\r\n";

constexpr const char* kLeftAloneNotAtConsole = "Frame left alone: this session is not at the console.\r\n";
constexpr const char* kLeftAloneDisconnected = "Frame left alone: this session is disconnected.\r\n";

// Session notifications refused (early in a logon) are asked for again at this period.
constexpr int kTimerSessionRegistration = 302;
constexpr uint32_t kSessionRegistrationRetryMs = 2000;

// The session has the console: it is the console's session and has its terminal.
bool SessionAtConsole(uint32_t ownSession, uint32_t consoleSession, bool disconnected);

// Before the first greeting: asks for session notifications (retried by a timer until the system
// takes them) and, when the session is not at the console, leaves the frame alone as after a
// console disconnect, with a status line saying why. True when the frame may be opened now.
bool WatchSessionAtStart(Context& ctx);
// The retry timer: once the notifications are taken, what changed meanwhile is acted on.
void OnSessionRegistrationTimer(Context& ctx);

// A power broadcast (UI thread). Suspend lets the frame go as Exit would leave it; either resume
// greets it again as at start, once per wake, also after a suspend that was never announced.
void OnPowerBroadcast(Context& ctx, uint32_t event);

// A session notification (UI thread) naming `sessionId`; `ownSessionId` is this process's. Only
// this session's console and remote changes act; lock, unlock and other sessions change nothing.
void OnSessionChange(Context& ctx, uint32_t event, uint32_t sessionId, uint32_t ownSessionId);

// The frame is let go (asleep or away from the console): device changes and timers leave it be.
bool FrameReleased(const Context& ctx);

}  // namespace velmora
