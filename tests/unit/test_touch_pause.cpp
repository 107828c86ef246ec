// "Pause Touch": how long a pause lasts (PAUSEMINUTES), how it ends, what the tray shows, and that
// a calibration ends it first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app/commands.h"
#include "core/app/device_watch.h"
#include "core/app/main_window.h"
#include "core/app/pause_touch.h"
#include "core/app/tray_menu.h"
#include "core/input/touch_pause.h"
#include "fakes.h"

namespace velmora::test {
namespace {

// Settings key the rig fills to drive OnPauseTouch; leaving it out of rig.settings.strings means
// the key is absent, which the cases below treat differently from a present but empty value.
constexpr const char* kIniKey = "Setup/PAUSEMINUTES";

// Whole-line match only: a log line that merely contains the text does not count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Drives TouchPause directly with raw tick values and no rig, so each event's step can be checked
// in each state.
TEST(TouchPauseMachine, StepsOfEachEventInEachState) {
    constexpr uint32_t kStart = 0xFFFF0000u;  // the tick count wraps during the pause
    // 120000 ms is the pause length; with kStart the end tick is 0xFFFF0000 + 120000 mod 2^32 =
    // 54464, which is numerically smaller than the start tick.
    constexpr uint32_t kLimit = 120000;
    TouchPause p;
    // Without an active pause a tick and a calibration both give None: there is nothing to end.
    EXPECT_EQ(p.OnTick(kStart), PauseStep::None) << "no pause, nothing to end";
    EXPECT_EQ(p.OnCalibration(), PauseStep::None);
    EXPECT_EQ(p.OnChosen(kStart, kLimit), PauseStep::Started);
    EXPECT_TRUE(p.Paused());
    EXPECT_EQ(p.OnTick(kStart + kLimit - 1), PauseStep::None);
    // Remaining time is the limit less the elapsed time: 120000 - 119999 = 1.
    EXPECT_EQ(p.RemainingMs(kStart + kLimit - 1), 1u);
    // The pause ends exactly when the elapsed time reaches the limit, not a tick later.
    EXPECT_EQ(p.OnTick(kStart + kLimit), PauseStep::EndedTimeUp);
    EXPECT_FALSE(p.Paused());
    EXPECT_EQ(p.OnTick(kStart + kLimit + 1), PauseStep::None) << "a timer left over ends nothing";

    // With kPauseNoLimit a full day of ticks still ends nothing; only choosing again or a
    // calibration can end it.
    EXPECT_EQ(p.OnChosen(10, kPauseNoLimit), PauseStep::Started);
    EXPECT_EQ(p.OnTick(10 + 24 * 3600 * 1000u), PauseStep::None) << "no limit: no end by time";
    // Choosing again while paused ends the pause instead of restarting it, so the next choice
    // starts a new pause.
    EXPECT_EQ(p.OnChosen(20, kLimit), PauseStep::EndedChosenAgain);
    EXPECT_EQ(p.OnChosen(30, kLimit), PauseStep::Started);
    // A calibration ends an active pause with a step of its own, so the caller can tell it apart
    // from a time-up end.
    EXPECT_EQ(p.OnCalibration(), PauseStep::EndedForCalibration);
    EXPECT_FALSE(p.Paused());
}

// PAUSEMINUTES gives the time; a value that is no number from 0 to 60 gives the default with a
// status line. The pause ends by itself when its time is up, not a millisecond before, and a
// timer that comes early waits for the rest.
TEST(PauseTouch, PauseMinutesSetsTheTimeAndTheTimerEndsIt) {
    // present false leaves the key out; minutes is the expected length, with 2 as the default;
    // problem says whether the bad-value line must be logged. "4294967297" is 2^32 + 1, so a parse
    // that wraps to 32 bits would wrongly read 1.
    const struct {
        const char* name;
        bool present;
        const char* text;
        uint32_t minutes;
        bool problem;
    } cases[] = {
        {"absent", false, "", 2, false},
        {"one", true, "1", 1, false},
        {"sixty", true, "60", 60, false},
        {"spaces around", true, " 15 ", 15, false},
        {"leading zero", true, "05", 5, false},
        {"zero: until chosen again", true, "0", 0, false},
        {"sixty-one", true, "61", 2, true},
        {"negative", true, "-1", 2, true},
        {"a word", true, "ten", 2, true},
        {"a fraction", true, "1.5", 2, true},
        {"empty", true, "", 2, true},
        {"too many digits", true, "4294967297", 2, true},
    };
    // A fresh rig per case keeps timers, log lines and the tray icon from leaking between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        if (c.present) rig.settings.strings[kIniKey] = c.text;
        SetTrayIcon(rig.ctx, kIconConnected);
        const uint32_t start = rig.clock.now;

        OnPauseTouch(rig.ctx);
        ASSERT_TRUE(rig.ctx.touchPause.Paused());
        EXPECT_EQ(rig.shell.trayIcon, kIconPaused);
        // The line quotes the raw text, spaces included; for valid values it must not appear at
        // all.
        const std::string badLine = std::string("PAUSEMINUTES \"") + c.text +
                                    "\" is not a number from 0 to 60: the pause lasts 2 minutes";
        EXPECT_EQ(Has(rig.LogTexts(), badLine), c.problem);

        // Zero minutes arms no timer. A stray timer event after more than the longest allowed
        // pause must not end it; only a second Pause Touch does.
        if (c.minutes == 0) {
            EXPECT_EQ(StatusText(rig.ctx), "Touch paused until Pause Touch is chosen again");
            EXPECT_EQ(rig.shell.timers.count(kTimerPauseTouch), 0u);
            rig.clock.Advance(kMaxPauseMinutes * kMsPerMinute + 1);
            OnTimer(rig.ctx, kTimerPauseTouch);
            EXPECT_TRUE(rig.ctx.touchPause.Paused());
            OnPauseTouch(rig.ctx);
            EXPECT_EQ(StatusText(rig.ctx), "Touch resumed: Pause Touch chosen again");
        } else {
            const uint32_t limit = c.minutes * kMsPerMinute;
            // Only 1 takes the singular unit.
            const std::string unit = c.minutes == 1 ? " minute" : " minutes";
            EXPECT_EQ(StatusText(rig.ctx), "Touch paused for " + std::to_string(c.minutes) + unit);
            EXPECT_EQ(rig.shell.timers.at(kTimerPauseTouch), limit);
            // A timer event at half time is early: the pause holds and the timer is armed again
            // for the rest, limit - limit / 2.
            rig.clock.Advance(limit / 2);
            OnTimer(rig.ctx, kTimerPauseTouch);
            EXPECT_TRUE(rig.ctx.touchPause.Paused());
            EXPECT_EQ(rig.shell.timers.at(kTimerPauseTouch), limit - limit / 2) << "the rest";
            // One millisecond before the limit the pause still holds; exactly at start + limit it
            // ends.
            rig.clock.now = start + limit - 1;
            OnTimer(rig.ctx, kTimerPauseTouch);
            EXPECT_TRUE(rig.ctx.touchPause.Paused());
            rig.clock.now = start + limit;
            OnTimer(rig.ctx, kTimerPauseTouch);
            EXPECT_EQ(StatusText(rig.ctx),
                      "Touch resumed: the pause of " + std::to_string(c.minutes) + unit + " is over");
        }
        // Both endings leave no pause, no timer and the link's icon back in the tray.
        EXPECT_FALSE(rig.ctx.touchPause.Paused());
        EXPECT_EQ(rig.shell.timers.count(kTimerPauseTouch), 0u);
        EXPECT_EQ(rig.shell.trayIcon, kIconConnected);
    }
}

// The menu's check mark, the icon and its tip follow the pause; what the link does to the icon
// meanwhile shows once the pause ends.
TEST(PauseTouch, TrayShowsThePauseOverTheLinksIcon) {
    // The check mark and icon behave the same for both vendors, although each gets a different
    // menu.
    for (const int32_t vendor : {kVendorStm, kVendorSdkFrame}) {
        SCOPED_TRACE(vendor);
        TestRig rig;
        rig.ctx.link.vendorId = vendor;
        SetTrayIcon(rig.ctx, kIconConnected);
        EXPECT_FALSE(PlanTrayMenu(rig.ctx).pauseChecked);

        OnPauseTouch(rig.ctx);
        EXPECT_TRUE(PlanTrayMenu(rig.ctx).pauseChecked);
        EXPECT_EQ(rig.shell.trayIcon, kIconPaused);
        // While paused, icon changes from the link are held back; on resume the latest one shows,
        // not the one from before the pause.
        SetTrayIcon(rig.ctx, kIconNotConnected);  // the frame is unplugged meanwhile
        EXPECT_EQ(rig.shell.trayIcon, kIconPaused);

        OnPauseTouch(rig.ctx);
        EXPECT_FALSE(PlanTrayMenu(rig.ctx).pauseChecked);
        EXPECT_EQ(rig.shell.trayIcon, kIconNotConnected);
    }
    // The tip depends only on the icon: the paused icon has its own tip, and both link icons share
    // one.
    EXPECT_EQ(TrayTip(kIconPaused), "Touch paused");
    EXPECT_EQ(TrayTip(kIconConnected), "Velmora");
    EXPECT_EQ(TrayTip(kIconNotConnected), "Velmora");
}

// Each calibration command ends a pause before it starts, with its own line; without a pause it
// only starts.
TEST(PauseTouch, ACalibrationEndsThePauseFirst) {
    // Each of the three calibration commands runs once with a pause and once without.
    for (const int command : {kCmdCalibration, kCmdCalibrateScreen, kCmdCalibrateHotkey}) {
        for (const bool paused : {true, false}) {
            SCOPED_TRACE(testing::Message() << command << (paused ? " paused" : " running"));
            TestRig rig;
            rig.sdk.Load();
            if (paused) OnPauseTouch(rig.ctx);
            // The icon is set after the pause starts, so a paused rig holds it back until the
            // calibration ends the pause.
            SetTrayIcon(rig.ctx, kIconConnected);
            // Only shell entries logged by the calibration command itself are inspected.
            const size_t shellBefore = rig.shell.log.size();

            OnCalibrationCommand(rig.ctx, command);

            EXPECT_FALSE(rig.ctx.touchPause.Paused());
            EXPECT_EQ(rig.shell.timers.count(kTimerPauseTouch), 0u);
            // The resume line appears only when there was a pause to end.
            EXPECT_EQ(Has(rig.LogTexts(), "Touch resumed: a calibration was chosen"), paused);
            if (command == kCmdCalibration) {
                // The plain calibration command only calls OnCalibration; the others open the
                // calibration screen through the shell.
                EXPECT_EQ(rig.calibration.calls, std::vector<std::string>{"OnCalibration"});
            } else {
                // The link's icon is back before the calibration screen shows.
                const std::vector<std::string> shell(rig.shell.log.begin() + shellBefore,
                                                     rig.shell.log.end());
                const auto shown = std::find(shell.begin(), shell.end(), "show-calibration");
                ASSERT_NE(shown, shell.end());
                const std::string linkIcon = "tray " + std::to_string(kIconConnected);
                // When paused, the held icon must be put back before show-calibration. When
                // running, no icon entry shows up here, because the icon was already shown before
                // shellBefore.
                EXPECT_EQ(std::find(shell.begin(), shown, linkIcon) != shown, paused);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::test
