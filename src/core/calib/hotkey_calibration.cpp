/*
 * Runs the hotkey-area calibration of the SDK frames. OnCalibrateHotkey starts the SDK's hotkey
 * calibration, registers the callbacks, shows the calibration screen and sets calibStep to 11.
 * Each accepted SDK touch on a strip raises calibStep and redraws through DrawSdkCalibration,
 * which builds this picture with AddHotkeyAreaPicture. After the fourth corner the callback posts
 * kMsgHotkeyCalDone, and OnHotkeyCalibrationDone then stops the SDK calibration, applies the
 * hotkey layout and takes the screen down. calibStep is shared between the SDK's thread and the
 * window's thread.
 */
#include "core/calib/hotkey_calibration.h"

#include "core/calib/calibration.h"
#include "core/calib/frame_calibration.h"
#include "core/calib/sdk_calibration.h"
#include "core/input/hotkey_layout.h"

namespace velmora {

namespace {

constexpr const char* kDllStartHotKeyCal = "DLLStartHotKeyCal";
constexpr const char* kDllStopHotKeyCal = "DLLStopHotKeyCal";

// The areas are fixed pixel rectangles, not scaled with the screen.
constexpr int kAreaTop = 300, kAreaWidth = 100, kAreaHeight = 400;
constexpr int kLeftAreaX = 100;
constexpr int kRightAreaFromRight = 200;  // the right area starts at W - 200
constexpr int kMarkerSize = 20;
constexpr uint32_t kPointXMask = 0xFFFF;

constexpr const char* kPromptTopLeft = "Click the left-top corner of hotkey area.";
constexpr const char* kPromptBottomRight = "Click the right-bottom corner of hotkey area.";

struct Corner {
    int x, y;             // marker centre
    int promptX, promptY;
    const char* prompt;
};

// Steps 11 and 12 are fixed pixels on the left strip, and steps 13 and 14 are measured from the
// right edge. For width 1920, step 13 puts the marker at (1720, 300) and the prompt at (1420,
// 300). Any step other than 11..13 gets the bottom-right corner of the right strip.
Corner CornerOf(int step, int width) {
    switch (step) {
        case 11: return {100, 300, 250, 300, kPromptTopLeft};
        case 12: return {200, 700, 250, 700, kPromptBottomRight};
        case 13: return {width - 200, 300, width - 500, 300, kPromptTopLeft};
        default: return {width - 100, 700, width - 500, 700, kPromptBottomRight};
    }
}

void AddArea(Picture& picture, int x) {
    picture.ops.push_back(
        DrawOp::Rectangle(x, kAreaTop, kAreaWidth, kAreaHeight, kCrossBlue, kCrossPenWidth));
}

// The outline and the fill share one 20-pixel square centred on the corner. Corner (100, 300)
// gives the square from 90 to 110 and from 290 to 310.
void AddMarker(Picture& picture, int cornerStep, int width, Argb fill) {
    const Corner c = CornerOf(cornerStep, width);
    const int x = c.x - kMarkerSize / 2, y = c.y - kMarkerSize / 2;
    picture.ops.push_back(
        DrawOp::Ellipse(x, y, kMarkerSize, kMarkerSize, kCrossBlue, kCrossPenWidth));
    picture.ops.push_back(DrawOp::EllipseFill(x, y, kMarkerSize, kMarkerSize, fill));
}

void AddPrompt(Picture& picture, int step, int width) {
    const Corner c = CornerOf(step, width);
    picture.ops.push_back(DrawOp::TextOp(c.promptX, c.promptY, c.prompt));
}

}  // namespace

void AddHotkeyAreaPicture(Picture& picture, int step, int width) {
    if (step < kHotkeyStepFirst || step > kHotkeyStepLast) return;
    const int rightAreaX = width - kRightAreaFromRight;
    AddArea(picture, kLeftAreaX);
    // Corners on the left strip (11, 12) come before the right area, those on the right after it;
    // the prompt of the first step comes before the right area, the others last.
    for (int corner = kHotkeyStepFirst; corner <= step && corner <= 12; ++corner)
        AddMarker(picture, corner, width, corner == step ? kRed : kGreen);
    if (step == kHotkeyStepFirst) AddPrompt(picture, step, width);
    AddArea(picture, rightAreaX);
    // This loop runs only from step 13 on. At step 13 the picture holds the left area, green
    // markers 11 and 12, the right area, red marker 13 and then its prompt.
    for (int corner = 13; corner <= step; ++corner)
        AddMarker(picture, corner, width, corner == step ? kRed : kGreen);
    if (step != kHotkeyStepFirst) AddPrompt(picture, step, width);
}

void OnCalibrateHotkey(CalibContext& ctx) {
    if (CalibrationBusy(ctx)) return;
    CalibrationProgress& progress = ctx.link;
    // The size known at this moment; the screen is read again just below.
    const MonitorRect known = progress.screen.Load();
    ctx.ports.screen.CreateCalibPicture(known.Width(), known.Height());
    ctx.ports.sdk.Call(kDllStartHotKeyCal);
    // Touches reach HotkeyCalPointCallback through these callbacks on the SDK's thread.
    ctx.ports.sdk.SetHotKeyCalPointCallBack(&ctx.sdkCallbacks);
    progress.calibScreenShown = true;
    RefreshScreenSize(ctx);
    ShowCalibrationScreen(ctx);
    progress.hotkeyCalibRunning = true;
    // DrawSdkCalibration picks the picture by calibStep, so the step must be 11 before the first
    // draw. Steps outside 0..3 go to the hotkey-area picture.
    progress.calibStep = kHotkeyStepFirst;
    DrawSdkCalibration(ctx);
}

void HotkeyCalPointCallback(CalibContext& ctx, int event, int packedPoint) {
    // The low 16 bits carry x. Any touch with x from 28 to 232 is dropped before the event is even
    // checked.
    const uint32_t x = static_cast<uint32_t>(packedPoint) & kPointXMask;
    if (x > kHotkeyStripLowMaxX && x < kHotkeyStripHighMinX) return;
    if (event != kHotKeyEvent) return;
    // fetch_add returns the old value, so step is the new one: the touch at step 14 yields 15. The
    // draw that follows is plain white, because AddHotkeyAreaPicture adds nothing outside 11..14.
    const int step = ctx.link.calibStep.fetch_add(1) + 1;
    DrawSdkCalibration(ctx);
    if (step == kHotkeyStepDone) {
        ctx.ports.shell.PostToMainWindow(kMsgHotkeyCalDone, 0, 0);
        ctx.link.calibStep = 0;
    }
}

void OnHotkeyCalibrationDone(CalibContext& ctx) {
    CalibrationProgress& progress = ctx.link;
    progress.calibStep = kSdkStepIdle;
    progress.calibScreenShown = false;
    progress.hotkeyCalibRunning = false;
    // The SDK calibration is stopped and the layout applied before the success message. The screen
    // is ended last, and its timer is kept.
    ctx.ports.sdk.Call(kDllStopHotKeyCal);
    ApplyHotKeyLayout(ctx);
    ShowMessage(ctx, kHotkeyCalibrationSuccessText, "", MessageIcon::None);
    EndCalibrationScreen(ctx, CalibrationTimer::Keep);
    progress.hotkeyCalibRunning = false;
}

void OnCalibrationRedraw(CalibContext& ctx) { DrawSdkCalibration(ctx); }

}  // namespace velmora
