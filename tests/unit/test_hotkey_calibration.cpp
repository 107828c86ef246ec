/*
 * Checks the SDK frame's hotkey calibration. OnCalibrateHotkey draws the step 11 picture and
 * registers ctx.sdkCallbacks with the SDK. Each touch the SDK point callback accepts moves the
 * step from 11 to 14 and redraws, and the fourth touch posts message 2005 to the main window and
 * sets the step to 0. OnHotkeyCalibrationDone, run for 2005, stops the SDK calibration, sends the
 * key layout again and reports success. SdkCalibrationPicture is checked op by op for each step,
 * and a last test runs SDK callbacks on their own thread beside UI redraws.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/calib/hotkey_calibration.h"
#include "core/calib/sdk_calibration.h"
#include "fakes.h"

namespace velmora::test {

namespace {

// Rig for an SDK frame on a 1000x800 screen, with the SDK fake loaded so every calibration call
// into it is recorded.
struct HotkeyRig : TestRig {
    HotkeyRig() {
        sdk.Load();
        ctx.link.vendorId = kVendorSdkFrame;
        shell.screenW = 1000;
        shell.screenH = 800;
    }
    // Started through the command, so that the callback is the one the SDK was given.
    void Start() {
        OnCalibrateHotkey(ctx);
        // Clearing what the start recorded leaves each test to see only what its own points cause.
        sdk.calls.clear();
        shell.log.clear();
        shell.drawn.clear();
    }
    void Point(int event, int x, int y = 0) {
        ASSERT_NE(sdk.calPointCallbacks, nullptr);
        // Packs the point as the SDK delivers it, y in the high 16 bits and x in the low: x 20, y
        // 150 gives 0x00960014.
        const uint32_t packed = (static_cast<uint32_t>(y) << 16) | static_cast<uint32_t>(x);
        sdk.calPointCallbacks->OnHotKeyCalPoint(event, static_cast<int>(packed));
    }
};

// Outline of a hotkey strip, 100 wide and 400 tall from y 300, at x 100 for the left strip and at
// width - 200 for the right.
DrawOp Area(int x) { return DrawOp::Rectangle(x, 300, 100, 400, kCrossBlue, 2.0f); }
// A corner marker is a 20x20 outlined circle centred on the corner plus its fill: red for the
// corner to touch, green for one already touched.
std::vector<DrawOp> Marker(int cx, int cy, Argb fill) {
    return {DrawOp::Ellipse(cx - 10, cy - 10, 20, 20, kCrossBlue, 2.0f),
            DrawOp::EllipseFill(cx - 10, cy - 10, 20, 20, fill)};
}
const char* kTopLeft = "Click the left-top corner of hotkey area.";
const char* kBottomRight = "Click the right-bottom corner of hotkey area.";

// Each expected picture starts with a white fill of the whole 1000x800 screen, then the given ops
// in order.
std::vector<DrawOp> Ops(std::initializer_list<std::vector<DrawOp>> parts) {
    std::vector<DrawOp> out{DrawOp::Fill(0, 0, 1000, 800, kWhite)};
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(HotkeyCalibration, StartMakesThePictureStartsTheSdkAndShowsStep11) {
    HotkeyRig rig;
    rig.ctx.link.screen.Publish({0, 0, 640, 480});  // the size known before the screen is read again

    OnCalibrateHotkey(rig.ctx);

    // The calibration picture is made at the size published before the start, yet drawn at the
    // shell's screen size read again.
    EXPECT_EQ(rig.shell.log, (std::vector<std::string>{"calib-picture 640x480", "show-calibration",
                                                       "draw 1000x800"}));
    EXPECT_EQ(rig.sdk.calls,
              (std::vector<std::string>{"DLLStartHotKeyCal", "DLLSetHotKeyCalPointCallBack"}));
    EXPECT_EQ(rig.sdk.calPointCallbacks, &rig.ctx.sdkCallbacks);
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 11);
    EXPECT_TRUE(rig.ctx.link.hotkeyCalibRunning.load());
    EXPECT_TRUE(rig.ctx.link.calibScreenShown.load());
    EXPECT_TRUE(rig.shell.timers.empty());
    EXPECT_TRUE(rig.mouse.calls.empty());
}

TEST(HotkeyCalibration, OnlyStripPointsWithEvent3Advance) {
    struct Case {
        int event, x, y;
        bool accepted;
    };
    // An x below 28 or above 232 counts as a strip touch, so 27 and 233 are the last hits and 28
    // and 232 the first misses; only event 3 is taken.
    const Case cases[] = {
        {3, 20, 0, true},  {3, 27, 0, true},   {3, 233, 0, true},  {3, 0, 0, true},
        {3, 65535, 0, true}, {3, 28, 0, false}, {3, 232, 0, false}, {3, 100, 0, false},
        {2, 20, 0, false}, {0, 240, 0, false},
        {3, 20, 150, true},  // y is never looked at
        {3, 100, 20, false},
    };
    for (const Case& c : cases) {
        HotkeyRig rig;
        rig.Start();
        rig.Point(c.event, c.x, c.y);
        EXPECT_EQ(rig.ctx.link.calibStep.load(), c.accepted ? 12 : 11)
            << "event " << c.event << " x " << c.x << " y " << c.y;
        // An accepted point redraws once for the new step; a rejected one draws nothing.
        EXPECT_EQ(rig.shell.drawn.size(), c.accepted ? 1u : 0u) << c.x;
        EXPECT_TRUE(rig.shell.postedToSelf.empty());
    }
}

TEST(HotkeyCalibration, FourthAcceptedPointPostsTheEndOnce) {
    HotkeyRig rig;
    rig.Start();
    // The accepted x values 20, 10, 240 and 250 take the step 11 -> 12 -> 13 -> 14 -> 0; the x of
    // 100 and the event-2 point leave it as it is.
    rig.Point(3, 20);
    rig.Point(3, 100);  // not on a strip
    rig.Point(3, 10);
    rig.Point(2, 240);  // not a touch
    rig.Point(3, 240);
    EXPECT_TRUE(rig.shell.postedToSelf.empty());
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 14);

    rig.Point(3, 250);

    // Only the fourth accepted point posts, and both of its parameters are zero.
    ASSERT_EQ(rig.shell.postedToSelf.size(), 1u);
    EXPECT_EQ(rig.shell.postedToSelf[0].message, 2005u);
    EXPECT_EQ(rig.shell.postedToSelf[0].wParam, 0u);
    EXPECT_EQ(rig.shell.postedToSelf[0].lParam, 0);
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 0);
    // Four draws, one for each accepted point.
    EXPECT_EQ(rig.shell.drawn.size(), 4u);
    // The picture of the moment between the fourth point and the end: white.
    EXPECT_EQ(rig.shell.drawn.back().ops.size(), 1u);
    EXPECT_TRUE(rig.sdk.calls.empty());  // the end runs on the UI thread, on 2005
}

TEST(HotkeyCalibration, EndStopsTheSdkAppliesTheLayoutAgainAndTellsTheUser) {
    HotkeyRig rig;
    rig.ctx.link.deviceSerial = 1304274084;
    rig.Start();
    // Four accepted points reach the end before the done handler runs.
    for (int x : {1, 2, 240, 241}) rig.Point(3, x);

    OnHotkeyCalibrationDone(rig.ctx);

    // One DLLStopHotKeyCal followed by the 37 layout calls, from DLLCloseHotKey to
    // DLLSetHotKeyCallBack.
    ASSERT_EQ(rig.sdk.calls.size(), 38u);
    EXPECT_EQ(rig.sdk.calls[0], "DLLStopHotKeyCal");
    EXPECT_EQ(rig.sdk.calls[1], "DLLCloseHotKey");
    EXPECT_EQ(rig.sdk.calls.back(), "DLLSetHotKeyCallBack");
    ASSERT_EQ(rig.sdk.hotKeys.size(), 33u);
    // Entry 17 is key 21, the first right-strip key; serial 1304274084 picks layout T, whose right
    // strip starts at x 301.
    EXPECT_EQ(rig.sdk.hotKeys[17].second.x1, 301);  // layout T
    ASSERT_EQ(rig.shell.messages.size(), 1u);
    EXPECT_EQ(rig.shell.messages[0],
              std::make_pair(std::string("Hotkey calibration is successful!"), std::string()));
    EXPECT_EQ(rig.shell.log.back(), "hide");
    EXPECT_EQ(rig.ctx.link.calibStep.load(), 100);
    EXPECT_FALSE(rig.ctx.link.calibScreenShown.load());
    EXPECT_FALSE(rig.ctx.link.hotkeyCalibRunning.load());
}

TEST(HotkeyCalibration, RedrawMessageDrawsTheCurrentPicture) {
    HotkeyRig rig;
    rig.Start();
    rig.Point(3, 20);
    rig.shell.drawn.clear();
    OnCalibrationRedraw(rig.ctx);
    ASSERT_EQ(rig.shell.drawn.size(), 1u);
    // After one accepted point the redraw shows step 12 at the shell's 1000x800.
    EXPECT_EQ(rig.shell.drawn[0].ops, SdkCalibrationPicture(12, 0, 1000, 800, 0, 0).ops);
}

TEST(HotkeyPicture, EachStepMarksTheCornersDoneAndTheOneToTouch) {
    struct Case {
        int step;
        std::vector<DrawOp> ops;
    };
    // Each step turns the previous red marker green and adds the next one in red; the prompt sits
    // 150 right of a left-strip corner or 300 left of a right-strip corner.
    const std::vector<Case> cases{
        {11, Ops({{Area(100)}, Marker(100, 300, kRed), {DrawOp::TextOp(250, 300, kTopLeft)},
                  {Area(800)}})},
        {12, Ops({{Area(100)}, Marker(100, 300, kGreen), Marker(200, 700, kRed), {Area(800)},
                  {DrawOp::TextOp(250, 700, kBottomRight)}})},
        {13, Ops({{Area(100)}, Marker(100, 300, kGreen), Marker(200, 700, kGreen), {Area(800)},
                  Marker(800, 300, kRed), {DrawOp::TextOp(500, 300, kTopLeft)}})},
        {14, Ops({{Area(100)}, Marker(100, 300, kGreen), Marker(200, 700, kGreen), {Area(800)},
                  Marker(800, 300, kGreen), Marker(900, 700, kRed),
                  {DrawOp::TextOp(500, 700, kBottomRight)}})},
    };
    for (const Case& c : cases) {
        const Picture p = SdkCalibrationPicture(c.step, 0, 1000, 800, 0, 0);
        EXPECT_TRUE(p.antiAlias);
        EXPECT_EQ(p.ops, c.ops) << "step " << c.step;
    }
}

TEST(HotkeyPicture, RightAreaFollowsTheWidthAndNothingScalesWithTheHeight) {
    // At 1366x768 the right area moves to 1366 - 200 = 1166 while y stays 300 and 700. ops[9] is
    // marker 4's outline with its box at 1166 + 100 - 10 = 1256 and 700 - 10 = 690, and the text
    // is at 1166 - 300 = 866.
    const Picture p = SdkCalibrationPicture(14, 0, 1366, 768, 0, 0);
    EXPECT_EQ(p.ops[0], DrawOp::Fill(0, 0, 1366, 768, kWhite));
    EXPECT_EQ(p.ops[6], Area(1166));
    EXPECT_EQ(p.ops[9].x, 1256);  // marker 4's box
    EXPECT_EQ(p.ops[9].y, 690);
    EXPECT_EQ(p.ops.back(), DrawOp::TextOp(866, 700, kBottomRight));
}

}  // namespace velmora::test

namespace velmora::test {

namespace {
// The shell as the Win32 one behaves for these calls: safe from any thread.
class LockedShell : public FakeShell {
public:
    void DrawCalibPicture(const Picture& picture, int w, int h) override {
        std::lock_guard<std::mutex> lock(mutex);
        FakeShell::DrawCalibPicture(picture, w, h);
    }
    void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex);
        FakeShell::PostToMainWindow(message, wParam, lParam);
    }
    std::mutex mutex;
};
}  // namespace

// Points come from a second thread beside 200 UI redraws. x 5, 10, 240 and 250 are accepted and
// 100 is not, so exactly one 2005 must be posted whatever the interleaving.
TEST(HotkeyCalibration, SdkThreadCallbacksBesideUiRedrawsEndOnce) {
    TestRig rig;
    rig.sdk.Load();
    LockedShell shell;
    shell.screenW = 1000;
    shell.screenH = 800;
    // The locked shell stands in for all four shell ports, so every draw and post goes through its
    // mutex.
    Context ctx{Ports{rig.clock, rig.com, rig.usb, rig.mouse, rig.windows, rig.launcher, rig.sdk,
                      rig.settings, rig.autostart, rig.registry, shell, shell, shell, shell,
                      rig.threads, rig.debug}, ContextOptions{&rig.frameEvents, &rig.calibration}};
    OnCalibrateHotkey(ctx);
    SdkCallbacks* callbacks = rig.sdk.calPointCallbacks;
    ASSERT_NE(callbacks, nullptr);

    std::thread sdkThread([callbacks] {
        for (int x : {5, 100, 10, 240, 250}) callbacks->OnHotKeyCalPoint(3, x);
    });
    for (int i = 0; i < 200; ++i) OnCalibrationRedraw(ctx);
    sdkThread.join();

    // Holding the lock while reading sees the records the SDK thread wrote.
    std::lock_guard<std::mutex> lock(shell.mutex);
    ASSERT_EQ(shell.postedToSelf.size(), 1u);
    EXPECT_EQ(shell.postedToSelf[0].message, 2005u);
    EXPECT_EQ(ctx.link.calibStep.load(), 0);
}

}  // namespace velmora::test
