// The calibration handlers the rest of the core calls (readers, frame events, the main window),
// dispatched to frame mode or SDK mode by the frame's vendor id, and the paint decision of the
// main window while it serves as the calibration screen.
#pragma once

#include "core/link/calibration_handlers.h"
#include "core/input/picture.h"
#include "core/calib/calib_context.h"

namespace velmora {

class CoreCalibration final : public CalibrationHandlers {
public:
    // Bound by the context that owns it, before anything can call.
    void Bind(CalibContext* ctx) { ctx_ = ctx; }

    void OnCalibration() override;
    void CalibrationPointReached() override;
    void OnCalibrationTimer() override;
    void AbortCalibration() override;
    void ApplyHotKeyLayout() override;

private:
    CalibContext* ctx_ = nullptr;
};

// A key reached the main window (the key filter), or something asked it to close. It abandons
// the calibration whose screen is up and does nothing else: after the tray menu the hidden window
// may still hold the keyboard, and a stray key there must not take a frame out of its calibration
// or wipe the SDK's. windowVisible: the window still shows, as after the SDK frame's Reset
// Calibration, which leaves the screen up for a key to take down.
void OnCalibrationKey(CalibContext& ctx, bool windowVisible);

// Every ending of a calibration screen (done, abandoned, failed to start, its link gone): the
// main window hides and nothing paints the picture again; then timer 561 stops where the ending
// owns it (an ending that stopped it earlier, or whose calibration never ran it, keeps it).
// calibStep and the running flags are each ending's own.
enum class CalibrationTimer { Keep, Stop };
void EndCalibrationScreen(CalibContext& ctx, CalibrationTimer timer);

// WM_DPICHANGED: a monitor's scale changed, or the window met a monitor of another scale. The
// system suggests the window's rectangle scaled for the new DPI, which would reach past its
// monitor: a calibration screen stays on its monitor, in physical pixels, and is drawn again at
// the same pixel sizes. A hidden window is left as it is (a calibration places it when it shows).
void OnDpiChanged(CalibContext& ctx, bool windowVisible);

// A calibration's step for the support log, with the point count.
void LogCalibration(CalibContext& ctx, const char* what);

enum class CalibrationPaint {
    Hide,            // no calibration on screen: the window hides itself
    CopySdkPicture,  // copy calibPicture, the SDK-mode picture drawn off screen
    DrawPicture,     // draw the frame-mode picture returned
};

// WM_PAINT of the main window. Reads the screen again into link.screen.
CalibrationPaint PlanCalibrationPaint(CalibContext& ctx, Picture* picture);

}  // namespace velmora
