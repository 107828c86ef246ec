/*
 * Routes CoreCalibration's callbacks and the main window's events to frame mode or SDK mode. The
 * mode is chosen again on every call from the link's vendor id. The file also ends the calibration
 * screen and plans its repaint.
 */
#include "core/calib/calibration.h"

#include <cstdio>

#include "core/calib/frame_calibration.h"
#include "core/calib/sdk_calibration.h"

namespace velmora {

void LogCalibration(CalibContext& ctx, const char* what) {
    char line[120];
    std::snprintf(line, sizeof line, "Calibration %s (%d points)", what,
                  ctx.frameSettings.calibratePoints.load());
    ctx.sink.Log(line);
}


namespace {
bool SdkMode(const FrameLink& link) { return link.vendorId.load() == kVendorSdkFrame; }
}  // namespace

void CoreCalibration::OnCalibration() {
    // Until Bind gives a context, every handler does nothing.
    if (ctx_) velmora::OnCalibration(*ctx_);
}

void CoreCalibration::CalibrationPointReached() {
    if (ctx_) velmora::CalibrationPointReached(*ctx_);
}

void CoreCalibration::OnCalibrationTimer() {
    if (!ctx_) return;
    if (SdkMode(ctx_->link)) {
        SdkCalibrationTimer(*ctx_);
    } else {
        FrameCalibrationTimer(*ctx_);
    }
}

void CoreCalibration::AbortCalibration() {
    if (!ctx_) return;
    if (SdkMode(ctx_->link)) {
        AbortSdkCalibration(*ctx_);
    } else {
        AbortFrameCalibration(*ctx_);
    }
}

void CoreCalibration::ApplyHotKeyLayout() {
    if (ctx_) velmora::ApplyHotKeyLayout(*ctx_);
}

void OnCalibrationKey(CalibContext& ctx, bool windowVisible) {
    // An abort is asked for only while a calibration screen is up or the window still shows;
    // otherwise the key is dropped.
    if (ctx.link.calibScreenShown.load() || windowVisible) ctx.calibration.AbortCalibration();
}

void EndCalibrationScreen(CalibContext& ctx, CalibrationTimer timer) {
    ctx.ports.screen.HideMainWindow();
    ctx.link.calibScreenShown = false;
    // The window hides and the flag clears first, whichever timer choice is passed.
    if (timer == CalibrationTimer::Stop) ctx.ports.timers.StopTimer(kTimerCalibration);
}

void OnDpiChanged(CalibContext& ctx, bool windowVisible) {
    if (!ctx.link.calibScreenShown.load() && !windowVisible) return;
    // The size is read first, so the screen is laid out for the monitor's physical pixels before
    // the repaint.
    RefreshScreenSize(ctx);
    ShowCalibrationScreen(ctx);
    ctx.ports.screen.InvalidateMainWindow();
}

CalibrationPaint PlanCalibrationPaint(CalibContext& ctx, Picture* picture) {
    if (!ctx.link.calibScreenShown.load()) return CalibrationPaint::Hide;
    const MonitorRect screen = RefreshScreenSize(ctx);
    if (SdkMode(ctx.link)) return CalibrationPaint::CopySdkPicture;
    *picture = FrameCalibrationPicture(ctx.frameSettings.calibratePoints.load(),
                                       ctx.link.calibStep.load(),
                                       ctx.link.vendorId.load(), screen.Width(), screen.Height());
    return CalibrationPaint::DrawPicture;
}

}  // namespace velmora
