/*
 * Tests the 0x1101 screen calibration, which leads the user through four steps against fakes of
 * the shell, the SDK, the mouse and the clock. OnCalibrateScreen starts it at step 0. Each
 * SdkCalibrationTimer tick measures the cursor against the current target, reports that distance
 * to the SDK and redraws. OnLButtonUp settles the Y steps and finishes at step 3, and abort or
 * reset returns the step to 100. Even steps measure x and odd steps measure y. Each test drives
 * one entry point and compares the calls the fakes recorded.
 */
#include <gtest/gtest.h>

#include <utility>

#include <string>
#include <vector>

#include "core/calib/calibration.h"
#include "core/calib/sdk_calibration.h"
#include "core/app/main_window.h"
#include "fakes.h"

namespace velmora::test {

namespace {

// The targets are W/8, H/8 and 7W/8, 7H/8, so 1000/8 = 125 and 7*800/8 = 700. Changing either
// constant moves every cursor position in the cases below.
constexpr int kW = 1000, kH = 800;  // targets (125, 100) and (875, 700)

// A 0x1101 frame on a 1000 x 800 screen.
struct SdkRig : TestRig {
    // The SDK fake must be loaded before its exports can be found. The vendor id routes
    // calibration to the SDK path. Publishing the rectangle makes the calibration code read the
    // same size that the shell reports.
    SdkRig() {
        sdk.Load();
        ctx.link.vendorId = kVendorSdkFrame;
        shell.screenW = kW;
        shell.screenH = kH;
        ctx.link.screen.Publish({0, 0, kW, kH});
    }
    // Puts the rig in the middle of a calibration without calling OnCalibrateScreen. The timer is
    // registered so that tests can see whether a tick or a button-up removes it.
    void AtStep(int step, int offset = 0) {
        ctx.link.calibStep = step;
        ctx.link.cursorOffset = offset;
        ctx.link.screenCalibRunning = true;
        ctx.link.calibScreenShown = true;
        shell.timers[kTimerCalibration] = kSdkTickMs;
    }
};

// A cross arm as the picture draws it at the target: blue, 2 px wide.
DrawOp Line(int x, int y, int x2, int y2) { return DrawOp::LineOp(x, y, x2, y2, kCrossBlue, 2.0f); }

// Spells out every op so that a failed comparison of the op lists shows what was drawn.
std::string Describe(const Picture& p) {
    std::string s;
    for (const DrawOp& op : p.ops)
        s += std::to_string(static_cast<int>(op.kind)) + "(" + std::to_string(op.x) + "," +
             std::to_string(op.y) + "," + std::to_string(op.x2) + "," + std::to_string(op.y2) + "," +
             std::to_string(op.width) + "," + std::to_string(op.height) + " " + op.text + ") ";
    return s;
}

}  // namespace

// Starting from step 100, the value that abort and reset leave behind, must reset the step to 0.
// The tick period is 10 ms. Both mouse calls go to the same position with no data.
TEST(SdkCalibrationStart, ShowsTheScreenClicksStartsTheSdkThenTicksEvery10ms) {
    SdkRig rig;
    rig.ctx.link.calibStep = 100;

    OnCalibrateScreen(rig.ctx);

    EXPECT_EQ(rig.shell.log, (std::vector<std::string>{"calib-picture 1000x800", "show-calibration",
                                                       "start-timer 561"}));
    EXPECT_EQ(rig.shell.timers[kTimerCalibration], 10u);
    EXPECT_EQ(rig.sdk.calls, std::vector<std::string>{"DLLStartCalibration"});
    EXPECT_EQ(rig.clock.sleeps, std::vector<uint32_t>{100});
    ASSERT_EQ(rig.mouse.calls.size(), 2u);
    EXPECT_EQ(rig.mouse.calls[0].flags, 0x8003u);
    EXPECT_EQ(rig.mouse.calls[1].flags, 0x8005u);
    for (const MouseCall& c : rig.mouse.calls) {
        EXPECT_EQ(c.dx, 200);
        EXPECT_EQ(c.dy, 100);
        EXPECT_EQ(c.data, 0u);
        EXPECT_EQ(c.extra, 0u);
    }
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 0);
    EXPECT_TRUE(rig.ctx.link.screenCalibRunning.load());
    EXPECT_TRUE(rig.ctx.link.calibScreenShown.load());
    EXPECT_TRUE(rig.shell.messages.empty());
}

// The message names the export without its DLL prefix. The timer is still started, so the steps go
// on.
TEST(SdkCalibrationStart, MissingStartExportIsShownAndTheStepsGoOn) {
    SdkRig rig;
    rig.sdk.missing["DLLStartCalibration"] = true;
    OnCalibrateScreen(rig.ctx);
    ASSERT_EQ(rig.shell.messages.size(), 1u);
    EXPECT_EQ(rig.shell.messages[0], std::make_pair(std::string("Not get function in dll"),
                                                    std::string("StartCalibration")));
    EXPECT_EQ(rig.shell.timers.count(kTimerCalibration), 1u);
}

// The tick's expected effect at one cursor position. sdkCall is written as the fake records it:
// step + 1, then the reported distance.
struct TickCase {
    int step;
    int cursorX, cursorY;
    std::string sdkCall;  // empty: none
    int nextStep;
    bool timerStopped;
};

class SdkTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(SdkTick, ReportsTheDistanceWithItsDeadBandAndAdvances) {
    const TickCase& c = GetParam();
    SdkRig rig;
    rig.AtStep(c.step, 99);
    rig.shell.cursorX = c.cursorX;
    rig.shell.cursorY = c.cursorY;

    SdkCalibrationTimer(rig.ctx);

    // A case with an empty sdkCall expects no SDK call at all.
    EXPECT_EQ(rig.sdk.calls, c.sdkCall.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{c.sdkCall});
    EXPECT_EQ(rig.ctx.link.calibStep.load(), c.nextStep);
    EXPECT_EQ(rig.shell.timers.count(kTimerCalibration) == 0, c.timerStopped);
    // Every tick draws once, whatever the step.
    ASSERT_EQ(rig.shell.drawn.size(), 1u);
    EXPECT_EQ(rig.shell.log.back(), "draw 1000x800");
}

// Within 3 px of the target the distance is reported as 0; 4 px is the first that counts, as 129 -
// 125 = 4 shows. An X step advances when the distance is 0. A Y step never advances on a tick, and
// at step 3 a distance of 0 stops the timer instead. Steps 4 and 11 make no call and keep their
// step.
INSTANTIATE_TEST_SUITE_P(
    Steps, SdkTick,
    ::testing::Values(
        TickCase{0, 128, 5, "DLLDeviceCalibration(1,0)", 1, false},    // W/8 + 3
        TickCase{0, 129, 5, "DLLDeviceCalibration(1,4)", 0, false},    // W/8 + 4
        TickCase{0, 122, 5, "DLLDeviceCalibration(1,0)", 1, false},    // W/8 - 3
        TickCase{0, 121, 5, "DLLDeviceCalibration(1,-4)", 0, false},   // W/8 - 4
        TickCase{1, 500, 102, "DLLDeviceCalibration(2,0)", 1, false},  // the button-up decides
        TickCase{1, 125, 95, "DLLDeviceCalibration(2,-5)", 1, false},
        TickCase{2, 878, 5, "DLLDeviceCalibration(3,0)", 3, false},    // 7W/8 + 3
        TickCase{2, 871, 700, "DLLDeviceCalibration(3,-4)", 2, false},
        TickCase{3, 5, 697, "DLLDeviceCalibration(4,0)", 3, true},     // 7H/8 - 3: timer stops
        TickCase{3, 875, 704, "DLLDeviceCalibration(4,4)", 3, false},
        TickCase{4, 125, 100, "", 4, false},
        TickCase{11, 125, 100, "", 11, false}));

// With display B, the distance and the picture are both taken relative to the display's origin at
// (-1000, -800). That is why the same offsets from the origin give the same results.
TEST(SdkTick, StoresTheDistanceShownByThePicture) {
    // The screen on the primary, and on a display of the same size left of and above it.
    for (const auto& origin : {std::pair<int, int>{0, 0}, std::pair<int, int>{-kW, -kH}}) {
        SdkRig rig;
        if (origin.first) {
            rig.monitors.monitors.push_back(
                {"B", "\\\\.\\DISPLAY2", {-kW, -kH, 0, 0}, false});
            rig.settings.strings["Setup/DISPLAY"] = "B|\\\\.\\DISPLAY2|0,0,1,1";
            LoadSettings(rig.ctx);
            RefreshScreenSize(rig.ctx);  // as the calibration's start does
        }
        rig.AtStep(0);
        rig.shell.cursorX = origin.first + 129;
        rig.shell.cursorY = origin.second + 300;
        SdkCalibrationTimer(rig.ctx);
        EXPECT_EQ(rig.ctx.link.cursorOffset.load(), 4);
        ASSERT_EQ(rig.shell.drawn.size(), 1u);
        // ops[3] is the distance text, at (target - 30, target - 60). ops[4] is the 20 x 20 dot
        // outline, whose corner is the cursor minus 10: 129 - 10 = 119 and 300 - 10 = 290.
        EXPECT_EQ(rig.shell.drawn[0].ops[3], DrawOp::TextOp(95, 40, "X-offset:4"));
        EXPECT_EQ(rig.shell.drawn[0].ops[4].x, 119);  // the dot follows the cursor
        EXPECT_EQ(rig.shell.drawn[0].ops[4].y, 290);
    }
}

// Unlike the start, save, end and reset exports, a missing DeviceCalibration export gives no
// message. Cursor x = 125 lies on the target, so the step still advances.
TEST(SdkTick, MissingDeviceCalibrationExportStillMovesThroughTheSteps) {
    SdkRig rig;
    rig.sdk.missing["DLLDeviceCalibration"] = true;
    rig.AtStep(0);
    rig.shell.cursorX = 125;
    SdkCalibrationTimer(rig.ctx);
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 1);
    EXPECT_TRUE(rig.shell.messages.empty());
}

// For this vendor, the core's calibration timer runs the same tick.
TEST(SdkTick, IsWhatTimer561DoesForA1101Frame) {
    SdkRig rig;
    CoreCalibration calibration;
    calibration.Bind(&rig.ctx);
    rig.AtStep(0);
    rig.shell.cursorX = 125;
    calibration.OnCalibrationTimer();
    EXPECT_EQ(rig.sdk.calls, std::vector<std::string>{"DLLDeviceCalibration(1,0)"});
}

// The cursor position is read by the tick that runs before the button goes up. nextStep is the
// step after the button-up.
struct ButtonUpCase {
    int step;
    int cursorX, cursorY;  // at the tick before the button goes up
    int nextStep;
    bool drawn;
};

class SdkButtonUp : public ::testing::TestWithParam<ButtonUpCase> {};

TEST_P(SdkButtonUp, DecidesAtTheYSteps) {
    const ButtonUpCase& c = GetParam();
    SdkRig rig;
    rig.AtStep(c.step);
    rig.shell.cursorX = c.cursorX;
    rig.shell.cursorY = c.cursorY;
    // The tick stores the distance that the button-up then judges. Clearing the drawn list after
    // it leaves only the button-up's redraw to count.
    SdkCalibrationTimer(rig.ctx);
    const int stepAfterTick = rig.ctx.link.calibStep.load();
    rig.shell.drawn.clear();

    OnLButtonUp(rig.ctx);

    EXPECT_EQ(rig.ctx.link.calibStep.load(), c.nextStep) << "after the tick: " << stepAfterTick;
    EXPECT_EQ(rig.shell.drawn.size(), c.drawn ? 1u : 0u);
    EXPECT_TRUE(rig.shell.messages.empty());
    EXPECT_TRUE(rig.ctx.link.screenCalibRunning.load());
}

// At a Y step, the button-up advances when the stored distance is within 3 px. Otherwise it goes
// back to the X step 0 and redraws: 105 - 100 = 5 and 96 - 100 = -4 both go back. At X steps the
// button-up does nothing and draws nothing.
INSTANTIATE_TEST_SUITE_P(Steps, SdkButtonUp,
                         ::testing::Values(ButtonUpCase{1, 125, 102, 2, true},  // y 2 px off: on it
                                           ButtonUpCase{1, 125, 105, 0, true},  // 5 px: x again
                                           ButtonUpCase{1, 125, 96, 0, true},
                                           ButtonUpCase{0, 400, 100, 0, false},  // x steps: nothing
                                           ButtonUpCase{2, 400, 700, 2, false}));

// At step 3 with distance 0 the calibration saves, ends and leaves step 4 with both flags cleared.
// It hides the window as its last shell action.
TEST(SdkButtonUp, AtTheLastStepSavesEndsAndTellsTheUser) {
    SdkRig rig;
    rig.AtStep(3, 0);

    OnLButtonUp(rig.ctx);

    EXPECT_EQ(rig.sdk.calls, (std::vector<std::string>{"DLLSaveCalibration", "DLLEndCalibration"}));
    ASSERT_EQ(rig.shell.messages.size(), 1u);
    EXPECT_EQ(rig.shell.messages[0],
              std::make_pair(std::string("Calibration is successful!"), std::string()));
    EXPECT_EQ(rig.shell.log.back(), "hide");
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 4);
    EXPECT_FALSE(rig.ctx.link.screenCalibRunning.load());
    EXPECT_FALSE(rig.ctx.link.calibScreenShown.load());
    // Lifted before y reached the target, the tick would otherwise run on for nothing.
    EXPECT_EQ(rig.shell.timers.count(kTimerCalibration), 0u);
}

// Each missing export gets its own message, in call order. The success message follows them
// anyway.
TEST(SdkButtonUp, MissingSaveAndEndExportsAreEachShown) {
    SdkRig rig;
    rig.AtStep(3, 0);
    rig.sdk.missing["DLLSaveCalibration"] = true;
    rig.sdk.missing["DLLEndCalibration"] = true;
    OnLButtonUp(rig.ctx);
    ASSERT_EQ(rig.shell.messages.size(), 3u);
    EXPECT_EQ(rig.shell.messages[0].second, "SaveCalibration");
    EXPECT_EQ(rig.shell.messages[1].second, "EndCalibration");
    EXPECT_EQ(rig.shell.messages[2].first, "Calibration is successful!");
}

// Either a different vendor or a calibration that is not running makes the button-up leave the
// step, the SDK and the messages untouched.
TEST(SdkButtonUp, IgnoredWhenNotRunningOrNotA1101Frame) {
    for (bool sdkFrame : {false, true}) {
        SdkRig rig;
        rig.AtStep(3, 0);
        if (sdkFrame) {
            rig.ctx.link.screenCalibRunning = false;
        } else {
            rig.ctx.link.vendorId = kVendorStm;
        }
        OnLButtonUp(rig.ctx);
        EXPECT_EQ(rig.ctx.link.calibStep.load(), 3);
        EXPECT_TRUE(rig.sdk.calls.empty());
        EXPECT_TRUE(rig.shell.messages.empty());
    }
}

// Abort hides the window and stops the timer before it waits 200 ms and calls the SDK. It sets the
// step back to 100, the value the start test begins from.
TEST(SdkAbort, HidesStopsResetsTheSdkAndEndsAHotkeyCalibration) {
    SdkRig rig;
    rig.AtStep(2);
    rig.ctx.link.hotkeyCalibRunning = true;
    CoreCalibration calibration;
    calibration.Bind(&rig.ctx);

    calibration.AbortCalibration();

    EXPECT_EQ(rig.shell.log, (std::vector<std::string>{"hide", "stop-timer 561"}));
    EXPECT_EQ(rig.clock.sleeps, std::vector<uint32_t>{200});
    EXPECT_EQ(rig.sdk.calls, (std::vector<std::string>{"DLLResetCalibration", "DLLStopHotKeyCal"}));
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 100);
    EXPECT_FALSE(rig.ctx.link.calibScreenShown.load());
    EXPECT_FALSE(rig.ctx.link.screenCalibRunning.load());
    EXPECT_FALSE(rig.ctx.link.hotkeyCalibRunning.load());
}

// Here hotkeyCalibRunning is never set, yet the hotkey stop is still called after the failed
// reset.
TEST(SdkAbort, MissingResetExportIsShownAndTheHotkeyCalibrationStillStops) {
    SdkRig rig;
    rig.sdk.missing["DLLResetCalibration"] = true;
    AbortSdkCalibration(rig.ctx);
    ASSERT_EQ(rig.shell.messages.size(), 1u);
    EXPECT_EQ(rig.shell.messages[0].second, "ResetCalibration");
    EXPECT_EQ(rig.sdk.calls, std::vector<std::string>{"DLLStopHotKeyCal"});
}

// Reset calls the SDK in the opposite order to abort. It clears the flags but leaves the window
// and the 10 ms timer as they are.
TEST(SdkReset, StopsTheHotkeyCalibrationAndResetsLeavingWindowAndTimer) {
    SdkRig rig;
    rig.AtStep(1);
    rig.ctx.link.hotkeyCalibRunning = true;

    OnResetCalibration1101(rig.ctx);

    EXPECT_EQ(rig.sdk.calls, (std::vector<std::string>{"DLLStopHotKeyCal", "DLLResetCalibration"}));
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 100);
    EXPECT_FALSE(rig.ctx.link.screenCalibRunning.load());
    EXPECT_FALSE(rig.ctx.link.calibScreenShown.load());
    EXPECT_FALSE(rig.ctx.link.hotkeyCalibRunning.load());
    EXPECT_TRUE(rig.shell.log.empty());
    EXPECT_EQ(rig.shell.timers.count(kTimerCalibration), 1u);
}

// At step 0 the cross arms reach 30 px either side of (125, 100). The dot sits at the cursor minus
// 10, so 777 gives 767. It is red because the cursor is far from the target.
TEST(SdkPicture, Step0FarFromTheTarget) {
    const Picture p = SdkCalibrationPicture(0, 7, 1000, 800, 777, 555);
    EXPECT_TRUE(p.antiAlias);
    const std::vector<DrawOp> expected{
        DrawOp::Fill(0, 0, 1000, 800, kWhite),
        Line(95, 100, 155, 100),
        Line(125, 70, 125, 130),
        DrawOp::TextOp(95, 40, "X-offset:7"),
        DrawOp::Ellipse(767, 545, 20, 20, kRed, 1.0f),
        DrawOp::EllipseFill(767, 545, 20, 20, kRed),
    };
    EXPECT_EQ(p.ops, expected) << Describe(p);
}

// Cursor (876, 701) is on the target at a Y step. The dot is outlined in blue and filled green,
// and the confirmation is drawn over the distance text at (845, 640).
TEST(SdkPicture, Step3OnTheTarget) {
    const Picture p = SdkCalibrationPicture(3, 0, 1000, 800, 876, 701);
    const std::vector<DrawOp> expected{
        DrawOp::Fill(0, 0, 1000, 800, kWhite),
        Line(845, 700, 905, 700),
        Line(875, 670, 875, 730),
        DrawOp::TextOp(845, 640, "Y-offset:0"),
        DrawOp::Ellipse(866, 691, 20, 20, kCrossBlue, 2.0f),
        DrawOp::EllipseFill(866, 691, 20, 20, kGreen),
        DrawOp::TextOp(845, 640, "OK! Finish calibrating!"),
    };
    EXPECT_EQ(p.ops, expected) << Describe(p);
}

// Only a Y step at distance 0 turns the dot green and adds a seventh op. The text depends on the
// step, and step % 2 chooses the axis label.
TEST(SdkPicture, DotColourAndConfirmationByStepAndDistance) {
    struct Case {
        int step, offset;
        Argb fill;
        const char* last;  // text of the last op, or nullptr when it is the dot
    };
    const Case cases[] = {
        {1, 0, kGreen, "OK! Go to right-bottom point."},
        {1, -5, kRed, nullptr},
        {3, 4, kRed, nullptr},
        {0, 0, kRed, nullptr},  // x steps never confirm
        {2, 0, kRed, nullptr},
    };
    for (const Case& c : cases) {
        const Picture p = SdkCalibrationPicture(c.step, c.offset, 1000, 800, 10, 10);
        const std::string distance = std::string(c.step % 2 ? "Y" : "X") + "-offset:" +
                                     std::to_string(c.offset);
        EXPECT_EQ(p.ops[3].text, distance);
        EXPECT_EQ(p.ops[5].kind, DrawOp::Kind::FillEllipse);
        EXPECT_EQ(p.ops[5].color, c.fill) << c.step << " " << c.offset;
        EXPECT_EQ(p.ops.size(), c.last ? 7u : 6u) << c.step << " " << c.offset;
        if (c.last) {
            EXPECT_EQ(p.ops.back().text, c.last);
        }
    }
}

// Any step outside 0 to 3 draws only the white fill, including the idle value 100.
TEST(SdkPicture, OtherStepsAreWhite) {
    for (int step : {-1, 4, 10, 15, 100}) {
        const Picture p = SdkCalibrationPicture(step, 0, 1000, 800, 10, 10);
        EXPECT_EQ(p.ops, std::vector<DrawOp>{DrawOp::Fill(0, 0, 1000, 800, kWhite)}) << step;
    }
}

// When the screen is shown, planning the paint also reads the shell's current size into the
// published screen, so 1280 appears there.
TEST(SdkPaint, CopiesThePictureForA1101FrameAndHidesOutsideACalibration) {
    SdkRig rig;
    Picture picture;
    rig.ctx.link.calibScreenShown = false;
    EXPECT_EQ(PlanCalibrationPaint(rig.ctx, &picture), CalibrationPaint::Hide);
    rig.ctx.link.calibScreenShown = true;
    rig.shell.screenW = 1280;
    EXPECT_EQ(PlanCalibrationPaint(rig.ctx, &picture), CalibrationPaint::CopySdkPicture);
    EXPECT_EQ(rig.ctx.link.screen.Load().Width(), 1280);
}

}  // namespace velmora::test
