/*
 * Carries out the tray's "Pause Touch" command. When the command is chosen, PAUSEMINUTES is read
 * from Para.ini and the pause is handed to ctx.touchPause, which answers with a PauseStep.
 * BeginPause or FinishPause then sets the timer, the tray image and a status line to match that
 * step. PauseAwareTray keeps the link's last icon while the paused image is shown, so the end of a
 * pause can put that icon back. The timer handler and the calibration commands end a pause through
 * the same FinishPause.
 */
#include "core/app/pause_touch.h"

#include "core/app/commands.h"
#include "core/app/settings.h"
#include "core/calib/hotkey_calibration.h"
#include "core/calib/sdk_calibration.h"
#include "core/context.h"
#include "core/input/touch_pause.h"

namespace velmora {

namespace {

// TrayTip chooses between these two strings by whether the icon is kIconPaused.
constexpr const char* kTrayTipText = "Velmora";
constexpr const char* kPausedTrayTip = "Touch paused";
// A bad value is quoted in its status line up to this length.
constexpr size_t kQuotedValueMax = 32;
// More digits than any value in range has, so that a long number cannot overflow.
constexpr size_t kPauseMinutesDigitsMax = 4;

// Makes a status phrase with the right plural: 1 gives "1 minute", while 0 and 2 give "0 minutes"
// and "2 minutes".
std::string Minutes(uint32_t minutes) {
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

// Strips spaces and tabs from both ends, so " 15\t" becomes "15"; text that is all blanks becomes
// empty.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// PAUSEMINUTES is read when the pause starts: an edit of Para.ini counts from the next pause.
uint32_t ReadPauseLimitMs(Context& ctx) {
    SettingsStore& store = ctx.ports.settingsStore;
    const bool present = store.HasKey(kSettingsSection, kKeyPauseMinutes);
    const std::string text = present ? store.ReadString(kSettingsSection, kKeyPauseMinutes) : "";
    const PauseMinutes read = ParsePauseMinutes(present, text);
    if (read.problem) {
        // Only the first kQuotedValueMax characters are quoted, so a very long value cannot flood
        // the status line.
        const std::string quoted = text.substr(0, kQuotedValueMax);
        SetStatus(ctx, std::string(kKeyPauseMinutes) + " \"" + quoted + "\" is not a number from 0 to " +
                           std::to_string(kMaxPauseMinutes) + ": the pause lasts " +
                           Minutes(kDefaultPauseMinutes));
    }
    // When there is a problem, read.minutes already holds the default, so a bad value gives 2 ×
    // 60000 = 120000 ms. A good value of 15 gives 900000 ms.
    return static_cast<uint32_t>(read.minutes) * kMsPerMinute;
}

// Starts the tray image and the status line for a pause, and arms the timer only when the pause
// has a limit.
void BeginPause(Context& ctx, uint32_t limitMs) {
    // The serial reader lets go of a held button or Ctrl now, not at the frame's next report.
    ctx.ports.comLink.Wake();
    ctx.pauseTray.ShowPaused(true);
    // A pause with no limit starts no timer, so only choosing the item again ends it.
    if (limitMs == kPauseNoLimit) {
        SetStatus(ctx, "Touch paused until Pause Touch is chosen again");
        return;
    }
    ctx.ports.timers.StartTimer(kTimerPauseTouch, limitMs);
    // The status line counts whole minutes: 120000 ms / 60000 = "2 minutes".
    SetStatus(ctx, "Touch paused for " + Minutes(limitMs / kMsPerMinute));
}

// Stops the timer and restores the link's tray image before the status line. The steps None and
// Started do the same, but write no line.
void FinishPause(Context& ctx, PauseStep how) {
    ctx.ports.timers.StopTimer(kTimerPauseTouch);
    ctx.pauseTray.ShowPaused(false);
    switch (how) {
        case PauseStep::EndedChosenAgain:
            SetStatus(ctx, "Touch resumed: Pause Touch chosen again");
            break;
        case PauseStep::EndedTimeUp:
            SetStatus(ctx, "Touch resumed: the pause of " +
                               Minutes(ctx.touchPause.LimitMs() / kMsPerMinute) + " is over");
            break;
        case PauseStep::EndedForCalibration:
            SetStatus(ctx, "Touch resumed: a calibration was chosen");
            break;
        case PauseStep::None:
        case PauseStep::Started:
            break;
    }
}

}  // namespace

// A missing key gives the default with no problem, which is not the same as a bad value. "15"
// gives 15; " 007" gives 7. "61", "-5", "1.5", a blank value and "12345" (more than four
// characters) each give the default 2 with problem set.
PauseMinutes ParsePauseMinutes(bool present, const std::string& text) {
    if (!present) return {};
    const std::string value = Trimmed(text);
    bool digits = !value.empty() && value.size() <= kPauseMinutesDigitsMax;
    int minutes = 0;
    for (char c : value) {
        digits = digits && c >= '0' && c <= '9';
        // Once a character that is not a digit is seen, digits stays false and nothing more is
        // added. With at most four digits the total stays at or below 9999, so it cannot overflow.
        if (digits) minutes = minutes * 10 + (c - '0');
    }
    if (!digits || minutes > kMaxPauseMinutes) return PauseMinutes{kDefaultPauseMinutes, true};
    return PauseMinutes{minutes, false};
}

// Records the link's icon even while touch is paused, so that ShowPaused(false) can bring back the
// latest one.
void PauseAwareTray::AddTrayIcon(int iconId) {
    linkIcon_ = iconId;
    tray_.AddTrayIcon(Shown(iconId));
}

void PauseAwareTray::SetTrayIcon(int iconId) {
    linkIcon_ = iconId;
    tray_.SetTrayIcon(Shown(iconId));
}

// Redraws at once through SetTrayIcon, using the icon the link last set.
void PauseAwareTray::ShowPaused(bool paused) {
    paused_ = paused;
    tray_.SetTrayIcon(Shown(linkIcon_));
}

int PauseAwareTray::Shown(int iconId) const { return paused_ ? kIconPaused : iconId; }

std::string TrayTip(int iconId) { return iconId == kIconPaused ? kPausedTrayTip : kTrayTipText; }

// A running pause is ended without reading Para.ini, so PAUSEMINUTES is read only when a pause
// starts. Any step other than Started goes to FinishPause.
void OnPauseTouch(Context& ctx) {
    const bool paused = ctx.touchPause.Paused();
    const uint32_t limitMs = paused ? kPauseNoLimit : ReadPauseLimitMs(ctx);
    const PauseStep step = ctx.touchPause.OnChosen(ctx.ports.clock.NowMs(), limitMs);
    if (step == PauseStep::Started) {
        BeginPause(ctx, limitMs);
    } else {
        FinishPause(ctx, step);
    }
}

// OnTick reports an ended step when the time is up; otherwise the timer is restarted for exactly
// what remains.
void OnPauseTimer(Context& ctx) {
    const uint32_t now = ctx.ports.clock.NowMs();
    const PauseStep step = ctx.touchPause.OnTick(now);
    if (step != PauseStep::None) {
        FinishPause(ctx, step);
        return;
    }
    ctx.ports.timers.StopTimer(kTimerPauseTouch);
    // A timer that came early waits for the rest; one left from an ended pause stays stopped.
    const uint32_t remaining = ctx.touchPause.RemainingMs(now);
    if (remaining > 0) ctx.ports.timers.StartTimer(kTimerPauseTouch, remaining);
}

// A running pause is ended before the command is dispatched. An unknown command still ends the
// pause but starts nothing.
void OnCalibrationCommand(Context& ctx, int command) {
    const PauseStep step = ctx.touchPause.OnCalibration();
    if (step != PauseStep::None) FinishPause(ctx, step);
    switch (command) {
        case kCmdCalibration: ctx.calibration.OnCalibration(); break;
        case kCmdCalibrateScreen: OnCalibrateScreen(ctx); break;
        case kCmdCalibrateHotkey: OnCalibrateHotkey(ctx); break;
        default: break;
    }
}

}  // namespace velmora
