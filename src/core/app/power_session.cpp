#include "core/app/power_session.h"

#include "core/app/main_window.h"
#include "core/calib/calibration.h"
#include "core/input/mouse_emulation.h"
#include "core/link/readers.h"

namespace velmora {

namespace {

// Readers get this long to end before the frame is let go; one still busy (inside a hand-over to
// this thread) is retired instead and ends by itself, releasing what it held.
constexpr uint32_t kReleaseReaderWaitMs = 500;

using Release = FrameRelease;

// A calibration on screen would wait for replies a sleeping or departed frame never sends: its
// screen goes as at a removal, and nothing is sent to the frame for it.
void DropCalibration(Context& ctx) {
    DeviceLinkState& link = ctx.link;
    const bool frameCalibration = link.calibStep.load() > 0;
    const bool sdkCalibration = link.screenCalibRunning.load() || link.hotkeyCalibRunning.load();
    if (!link.calibScreenShown.load() && !frameCalibration && !sdkCalibration) return;
    EndCalibrationScreen(ctx, CalibrationTimer::Stop);
    link.screenCalibRunning = false;
    link.hotkeyCalibRunning = false;
    if (frameCalibration) link.calibStep = 0;
}

// The frame as Exit leaves it, the port and device closed, and no timer to open them again.
void LetFrameGo(Context& ctx) {
    DeviceLinkState& link = ctx.link;
    ctx.ports.timers.StopTimer(kTimerSerialRetry);
    ctx.ports.timers.StopTimer(kTimerUsbProbe);
    DropCalibration(ctx);
    if (StopAllReadersWithin(ctx, kReleaseReaderWaitMs)) {
        ReleaseHeldButton(ctx);
    } else {
        RetireComReader(ctx);
        RetireUsbReader(ctx);
    }
    LeaveFrame(ctx);
    ctx.ports.usbLink.Close();
    ctx.ports.comLink.Close();
    link.linkKind = LinkKind::None;
    link.connected = false;
    link.readerPaused = false;
    SetTrayIcon(ctx, kIconNotConnected);
}

void ReleaseFor(Context& ctx, bool Release::*reason, const char* line) {
    const bool alreadyReleased = FrameReleased(ctx);
    ctx.release.*reason = true;
    if (alreadyReleased) return;
    LetFrameGo(ctx);
    SetStatus(ctx, line);
}

// Greets the frame as at start. A greeting sends and waits on this thread; a message that comes
// in meanwhile finds it under way and starts no second one.
void TakeBack(Context& ctx, const char* line) {
    Release& release = ctx.release;
    if (release.retaking || FrameReleased(ctx)) return;
    release.retaking = true;
    SetStatus(ctx, line);
    RefreshScreenSize(ctx);
    OpenFrame(ctx);
    release.retaking = false;
}

void OnResume(Context& ctx, bool Release::*seen) {
    Release& release = ctx.release;
    if (release.retaking) return;
    // Both resume messages come for one wake, in either order: the second finds the first's
    // mark. The same message again means another wake whose suspend was never announced.
    const bool pairOfGreetedWake = release.resumeGreeted && !(release.*seen);
    release.*seen = true;
    if (pairOfGreetedWake) return;
    release.resumeAutomaticSeen = seen == &Release::resumeAutomaticSeen;
    release.resumeSuspendSeen = seen == &Release::resumeSuspendSeen;
    release.resumeGreeted = true;
    if (!release.asleep && !release.away) {
        // The frame lost power all the same: what the server holds of it is stale.
        LetFrameGo(ctx);
    }
    release.asleep = false;
    TakeBack(ctx, kTakenBackAfterSleep);
}

// A session away from the console, and the line that says why; null when it is at the console.
const char* AwayLine(SessionFacts& facts) {
    if (facts.Disconnected()) return kLeftAloneDisconnected;
    if (!SessionAtConsole(facts.OwnSessionId(), facts.ConsoleSessionId(), false)) return kLeftAloneNotAtConsole;
    return nullptr;
}

bool RegisterSessionNotifications(Context& ctx) {
    if (ctx.ports.sessions->RegisterNotifications()) return true;
    ctx.ports.timers.StartTimer(kTimerSessionRegistration, kSessionRegistrationRetryMs);
    return false;
}

}  // namespace

bool SessionAtConsole(uint32_t ownSession, uint32_t consoleSession, bool disconnected) {
    return !disconnected && consoleSession != kNoConsoleSession && ownSession == consoleSession;
}

bool WatchSessionAtStart(Context& ctx) {
    if (!ctx.ports.sessions) return true;
    // First, so that a switch from here on is announced.
    RegisterSessionNotifications(ctx);
    const char* away = AwayLine(*ctx.ports.sessions);
    if (!away) return true;
    ctx.release.away = true;
    SetStatus(ctx, away);
    return false;
}

void OnSessionRegistrationTimer(Context& ctx) {
    if (!ctx.ports.sessions) return;
    if (!ctx.ports.sessions->RegisterNotifications()) return;
    ctx.ports.timers.StopTimer(kTimerSessionRegistration);
    // Changes before the registration were not announced: the facts now say where we are.
    const char* away = AwayLine(*ctx.ports.sessions);
    if (away) {
        ReleaseFor(ctx, &Release::away, away);
    } else if (ctx.release.away) {
        ctx.release.away = false;
        TakeBack(ctx, kTakenBackAtConsole);
    }
}

bool FrameReleased(const Context& ctx) { return ctx.release.asleep || ctx.release.away; }

void OnPowerBroadcast(Context& ctx, uint32_t event) {
    Release& release = ctx.release;
    switch (event) {
        case kPbtApmSuspend:
            release.resumeGreeted = false;
            release.resumeAutomaticSeen = false;
            release.resumeSuspendSeen = false;
            ReleaseFor(ctx, &Release::asleep, kReleasedForSleep);
            break;
        case kPbtApmResumeAutomatic:
            OnResume(ctx, &Release::resumeAutomaticSeen);
            break;
        case kPbtApmResumeSuspend:
            OnResume(ctx, &Release::resumeSuspendSeen);
            break;
        default:
            break;
    }
}

void OnSessionChange(Context& ctx, uint32_t event, uint32_t sessionId, uint32_t ownSessionId) {
    if (sessionId != ownSessionId) return;
    Release& release = ctx.release;
    switch (event) {
        case kWtsConsoleDisconnect:
            ReleaseFor(ctx, &Release::away, kReleasedForConsole);
            break;
        case kWtsRemoteConnect:
            ReleaseFor(ctx, &Release::away, kReleasedForRemote);
            break;
        case kWtsConsoleConnect:
            if (!release.away) return;
            release.away = false;
            TakeBack(ctx, kTakenBackAtConsole);
            break;
        default:
            break;
    }
}

}  // namespace velmora
