// The calibration procedure and the SDK hotkey layouts as the link and input code see them:
// declared here, below them, and implemented above.
#pragma once

namespace velmora {

class CalibrationHandlers {
public:
    virtual ~CalibrationHandlers() = default;
    virtual void OnCalibration() = 0;            // start of a frame-mode calibration
    virtual void CalibrationPointReached() = 0;  // calibStep has been set to the next point
    virtual void OnCalibrationTimer() = 0;       // timer 561
    virtual void AbortCalibration() = 0;         // any key on the calibration screen
    virtual void ApplyHotKeyLayout() = 0;        // 0x1101 frames: hotkeys through the SDK
};

// For callers that run without a calibration (the benchmarks).
class NoCalibration final : public CalibrationHandlers {
public:
    void OnCalibration() override {}
    void CalibrationPointReached() override {}
    void OnCalibrationTimer() override {}
    void AbortCalibration() override {}
    void ApplyHotKeyLayout() override {}
};

}  // namespace velmora
