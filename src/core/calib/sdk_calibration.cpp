/*
 * Drives the SDK-mode screen calibration of the SDK frames and draws its picture.
 * OnCalibrateScreen shows the screen at step 0, clicks, starts the SDK calibration and then a 10
 * ms timer. Each SdkCalibrationTimer tick measures the cursor's distance to the current target,
 * hands it to DeviceCalibration, moves an x step on to its y step once the distance is 0, and
 * redraws. Releasing the left button decides the y steps: step 1 goes to the second target or back
 * to the first, and step 3 saves and ends. DrawSdkCalibration also serves the hotkey-area picture,
 * chosen by calibStep.
 */
#include "core/calib/sdk_calibration.h"

#include <cstdlib>
#include <string>

#include "core/link/device_link_state.h"
#include "core/calib/calibration.h"
#include "core/calib/frame_calibration.h"
#include "core/calib/hotkey_calibration.h"
#include "core/input/mouse_emulation.h"

namespace velmora {

namespace {

constexpr const char* kDllStartCalibration = "DLLStartCalibration";
constexpr const char* kDllSaveCalibration = "DLLSaveCalibration";
constexpr const char* kDllEndCalibration = "DLLEndCalibration";
constexpr const char* kDllResetCalibration = "DLLResetCalibration";
constexpr const char* kDllStopHotKeyCal = "DLLStopHotKeyCal";
constexpr int kTargetDivisor = 8;
constexpr int kFarTargetEighths = 7;

// The exports whose absence the user is told of, with the caption naming them.
void CallChecked(CalibContext& ctx, const char* name, const char* caption) {
    if (ctx.ports.sdk.HasExport(name)) {
        ctx.ports.sdk.Call(name);
        return;
    }
    ShowMessage(ctx, kNoExportText, caption, MessageIcon::None);
}

// Down and up at one point, tagged 0 rather than 8889: not a touch of the frame.
void SyntheticClick(CalibContext& ctx, int32_t x, int32_t y) {
    ctx.ports.mouse.get().SendMouseEvent(static_cast<uint32_t>(MouseEvent::LeftDown), x, y, 0, 0);
    ctx.ports.mouse.get().SendMouseEvent(static_cast<uint32_t>(MouseEvent::LeftUp), x, y, 0, 0);
}

// With kSdkDeadBand 3, any distance from -3 to 3 becomes 0. So -2 turns into 0 while 4 stays 4,
// and only 0 moves the steps on.
int WithinDeadBand(int d) { return std::abs(d) <= kSdkDeadBand ? 0 : d; }

// Only steps 0..3 are alignment steps. Every other step is drawn as the hotkey-area picture.
bool AlignmentStep(int step) { return step >= kSdkStepFirstX && step <= kSdkStepSecondY; }
bool YStep(int step) { return step == kSdkStepFirstY || step == kSdkStepSecondY; }

// The target of steps 0 and 1 lies at one eighth of the screen, that of steps 2 and 3 at seven.
int TargetOf(int step, int size) {
    const bool first = step == kSdkStepFirstX || step == kSdkStepFirstY;
    // The multiplication comes first: height 1080 gives 135 for steps 0 and 1 and 7*1080/8 = 945
    // for steps 2 and 3.
    return (first ? 1 : kFarTargetEighths) * size / kTargetDivisor;
}

void AddDot(Picture& picture, int cursorX, int cursorY, Argb outline, float penWidth, Argb fill) {
    const int x = cursorX - kCursorDotSize / 2, y = cursorY - kCursorDotSize / 2;
    picture.ops.push_back(DrawOp::Ellipse(x, y, kCursorDotSize, kCursorDotSize, outline, penWidth));
    picture.ops.push_back(DrawOp::EllipseFill(x, y, kCursorDotSize, kCursorDotSize, fill));
}

// The text's top-left lies 30 to the left of and 60 above the target, so target (240, 135) puts it
// at (210, 75). Only a y step at offset 0 gets the green dot and the OK line; every other state
// shows a red dot.
void AddSdkStep(Picture& picture, int step, int offset, int width, int height, int cursorX,
                int cursorY) {
    const int tx = TargetOf(step, width), ty = TargetOf(step, height);
    const int textX = tx - kSdkTextOffsetX, textY = ty - kSdkTextOffsetY;
    AddCross(picture, tx, ty);
    const std::string distance = YStep(step) ? "Y-offset:" : "X-offset:";
    picture.ops.push_back(DrawOp::TextOp(textX, textY, distance + std::to_string(offset)));
    if (YStep(step) && offset == 0) {
        AddDot(picture, cursorX, cursorY, kCrossBlue, kCrossPenWidth, kGreen);
        picture.ops.push_back(DrawOp::TextOp(textX, textY,
                                             step == kSdkStepFirstY ? "OK! Go to right-bottom point."
                                                                    : "OK! Finish calibrating!"));
    } else {
        AddDot(picture, cursorX, cursorY, kRed, kDotPenWidth, kRed);
    }
}

}  // namespace

Picture SdkCalibrationPicture(int calibStep, int cursorOffset, int width, int height, int cursorX,
                              int cursorY) {
    Picture picture;
    picture.antiAlias = true;
    picture.width = width;
    picture.height = height;
    picture.ops.push_back(DrawOp::Fill(0, 0, width, height, kWhite));
    if (AlignmentStep(calibStep)) {
        AddSdkStep(picture, calibStep, cursorOffset, width, height, cursorX, cursorY);
    } else {
        AddHotkeyAreaPicture(picture, calibStep, width);
    }
    return picture;
}

// The cursor in the pixels of the calibration screen `screen`: it may lie on another monitor.
static void CursorOnScreen(CalibContext& ctx, const MonitorRect& screen, int* x, int* y) {
    ctx.ports.screen.CursorPos(x, y);
    *x -= screen.left;
    *y -= screen.top;
}

// The screen size is refreshed on each draw. The cursor is read only for steps 0..3; for other
// steps the picture ignores the zeros.
void DrawSdkCalibration(CalibContext& ctx) {
    const MonitorRect screen = RefreshScreenSize(ctx);
    const int step = ctx.link.calibStep.load();
    int cursorX = 0, cursorY = 0;
    if (AlignmentStep(step)) CursorOnScreen(ctx, screen, &cursorX, &cursorY);
    const int width = screen.Width(), height = screen.Height();
    ctx.ports.screen.DrawCalibPicture(
        SdkCalibrationPicture(step, ctx.link.cursorOffset.load(), width, height, cursorX, cursorY),
        width, height);
}

// calibStep is 0 before the screen is shown, so the first draw already shows the first target. The
// timer starts only after the SDK start call and a 100 ms wait.
void OnCalibrateScreen(CalibContext& ctx) {
    if (CalibrationBusy(ctx)) return;
    CalibrationProgress& progress = ctx.link;
    progress.calibScreenShown = true;
    const MonitorRect screen = RefreshScreenSize(ctx);
    ctx.ports.screen.CreateCalibPicture(screen.Width(), screen.Height());
    progress.calibStep = kSdkStepFirstX;
    ShowCalibrationScreen(ctx);
    SyntheticClick(ctx, kSdkClickX, kSdkClickY);
    progress.screenCalibRunning = true;
    CallChecked(ctx, kDllStartCalibration, "StartCalibration");
    ctx.ports.clock.SleepMs(kSdkTimerStartDelayMs);
    ctx.ports.timers.StartTimer(kTimerCalibration, kSdkTickMs);
}

void SdkCalibrationTimer(CalibContext& ctx) {
    CalibrationProgress& progress = ctx.link;
    // The stored screen is used here, not refreshed, unlike DrawSdkCalibration.
    const MonitorRect screen = progress.screen.Load();
    int cursorX = 0, cursorY = 0;
    CursorOnScreen(ctx, screen, &cursorX, &cursorY);
    const int step = progress.calibStep.load();
    if (AlignmentStep(step)) {
        // With width 1920 at step 0 the target x is 240. A cursor at x 245 gives d = 5, which is
        // kept; x 242 gives 2, which becomes 0 and moves the step to 1.
        const int d = YStep(step) ? WithinDeadBand(cursorY - TargetOf(step, screen.Height()))
                                  : WithinDeadBand(cursorX - TargetOf(step, screen.Width()));
        progress.cursorOffset = d;
        // A missing DLLDeviceCalibration only leaves the frame unadjusted; the steps go on.
        ctx.ports.sdk.DeviceCalibration(step + 1, d);
        // At step 1 a distance of 0 changes nothing here: the move to step 2 waits for
        // OnLButtonUp. At step 3 the timer stops, and the step stays 3 until the button is
        // released.
        if (d == 0) {
            if (step == kSdkStepFirstX) progress.calibStep = kSdkStepFirstY;
            if (step == kSdkStepSecondX) progress.calibStep = kSdkStepSecondY;
            if (step == kSdkStepSecondY) ctx.ports.timers.StopTimer(kTimerCalibration);
        }
    }
    DrawSdkCalibration(ctx);
}

void OnLButtonUp(CalibContext& ctx) {
    DeviceLinkState& link = ctx.link;
    // A release at step 0 or 2 does nothing.
    if (link.vendorId.load() != kVendorSdkFrame || !link.screenCalibRunning.load()) return;
    const int step = link.calibStep.load();
    if (step == kSdkStepFirstY) {
        // The first target starts again with x unless y was on it.
        link.calibStep = link.cursorOffset.load() == 0 ? kSdkStepSecondX : kSdkStepFirstX;
        DrawSdkCalibration(ctx);
    } else if (step == kSdkStepSecondY) {
        link.screenCalibRunning = false;
        // Step 4 marks the calibration as saved. The screen is ended with its timer kept, since
        // the timer was stopped just above.
        link.calibStep = kSdkStepSaved;
        // Lifted before y reached 0 the tick still runs; nothing is left for it to do.
        ctx.ports.timers.StopTimer(kTimerCalibration);
        CallChecked(ctx, kDllSaveCalibration, "SaveCalibration");
        CallChecked(ctx, kDllEndCalibration, "EndCalibration");
        ShowMessage(ctx, kCalibrationSuccessText, "", MessageIcon::None);
        EndCalibrationScreen(ctx, CalibrationTimer::Keep);
    }
}

// All progress flags are cleared, but the calibration screen is not ended here. The hotkey stop is
// called unchecked; the reset is called checked.
void OnResetCalibration1101(CalibContext& ctx) {
    CalibrationProgress& progress = ctx.link;
    progress.screenCalibRunning = false;
    progress.calibStep = kSdkStepIdle;
    progress.calibScreenShown = false;
    progress.hotkeyCalibRunning = false;
    ctx.ports.sdk.Call(kDllStopHotKeyCal);
    CallChecked(ctx, kDllResetCalibration, "ResetCalibration");
}

void AbortSdkCalibration(CalibContext& ctx) {
    CalibrationProgress& progress = ctx.link;
    // The screen and its timer are stopped before the 200 ms wait. calibStep is 0 through the
    // reset call and 100 after it.
    EndCalibrationScreen(ctx, CalibrationTimer::Stop);
    ctx.ports.clock.SleepMs(kSdkAbortSettleMs);
    progress.calibStep = 0;
    progress.screenCalibRunning = false;
    progress.hotkeyCalibRunning = false;
    CallChecked(ctx, kDllResetCalibration, "ResetCalibration");
    progress.calibStep = kSdkStepIdle;
    ctx.ports.sdk.Call(kDllStopHotKeyCal);
}

}  // namespace velmora
