#include "core/calib/calibration.h"

#include "core/app/main_window.h"
#include "core/calib/frame_calibration.h"
#include "core/calib/sdk_calibration.h"

namespace velmora {

namespace {
bool SdkMode(const Context& ctx) { return ctx.link.vendorId.load() == kVendorSdkFrame; }
}  // namespace

void CoreCalibration::OnCalibration() {
    if (ctx_) velmora::OnCalibration(*ctx_);
}

void CoreCalibration::CalibrationPointReached() {
    if (ctx_) velmora::CalibrationPointReached(*ctx_);
}

void CoreCalibration::OnCalibrationTimer() {
    if (!ctx_) return;
    if (SdkMode(*ctx_)) {
        SdkCalibrationTimer(*ctx_);
    } else {
        FrameCalibrationTimer(*ctx_);
    }
}

void CoreCalibration::AbortCalibration() {
    if (!ctx_) return;
    if (SdkMode(*ctx_)) {
        AbortSdkCalibration(*ctx_);
    } else {
        AbortFrameCalibration(*ctx_);
    }
}

void CoreCalibration::ApplyHotKeyLayout() {
    if (ctx_) velmora::ApplyHotKeyLayout(*ctx_);
}

void OnCalibrationKey(Context& ctx, bool windowVisible) {
    if (ctx.link.calibScreenShown.load() || windowVisible) ctx.ports.calibration.AbortCalibration();
}

void EndCalibrationScreen(Context& ctx, CalibrationTimer timer) {
    ctx.ports.shell.HideMainWindow();
    ctx.link.calibScreenShown = false;
    if (timer == CalibrationTimer::Stop) ctx.ports.shell.StopTimer(kTimerCalibration);
}

void OnDpiChanged(Context& ctx, bool windowVisible) {
    if (!ctx.link.calibScreenShown.load() && !windowVisible) return;
    RefreshScreenSize(ctx);
    ShowCalibrationScreen(ctx);
    ctx.ports.shell.InvalidateMainWindow();
}

CalibrationPaint PlanCalibrationPaint(Context& ctx, Picture* picture) {
    if (!ctx.link.calibScreenShown.load()) return CalibrationPaint::Hide;
    const MonitorRect screen = RefreshScreenSize(ctx);
    if (SdkMode(ctx)) return CalibrationPaint::CopySdkPicture;
    *picture = FrameCalibrationPicture(ctx.settings.calibratePoints.load(), ctx.link.calibStep.load(),
                                       ctx.link.vendorId.load(), screen.Width(), screen.Height());
    return CalibrationPaint::DrawPicture;
}

}  // namespace velmora
