// Frames of vendor 0x1101, served through the calibration SDK: the screen calibration in SDK mode
// and its picture. The SDK aligns the cursor with a target at one eighth and at seven eighths of
// the screen; the server reports the distance every 10 ms and moves through the steps.
#pragma once

#include <cstdint>

#include "core/input/picture.h"
#include "core/calib/calib_context.h"
#include "core/input/hotkey_layout.h"

namespace velmora {

// calibStep values of the SDK mode.
constexpr int kSdkStepFirstX = 0;
constexpr int kSdkStepFirstY = 1;
constexpr int kSdkStepSecondX = 2;
constexpr int kSdkStepSecondY = 3;
constexpr int kSdkStepSaved = 4;
constexpr int kSdkStepIdle = 100;  // after a reset, an abort or a finished hotkey-area calibration

constexpr int kSdkDeadBand = 3;              // a distance this small (in pixels) counts as 0
constexpr uint32_t kSdkTickMs = 10;
constexpr uint32_t kSdkTimerStartDelayMs = 100;
constexpr uint32_t kSdkAbortSettleMs = 200;
constexpr int kCursorDotSize = 20;
constexpr int kSdkTextOffsetX = 30, kSdkTextOffsetY = 60;  // text top-left = target minus these
constexpr float kDotPenWidth = 1.0f;
// The synthetic click at the start, near the top-left corner (absolute 0..65535 units).
constexpr int32_t kSdkClickX = 200, kSdkClickY = 100;

constexpr const char* kCalibrationSuccessText = "Calibration is successful!";
constexpr const char* kNoExportText = "Not get function in dll";

// Command 32808.
void OnCalibrateScreen(CalibContext& ctx);
// Timer 561 while vendorId is 0x1101.
void SdkCalibrationTimer(CalibContext& ctx);
// WM_LBUTTONUP on the main window.
void OnLButtonUp(CalibContext& ctx);
// Command 32807.
void OnResetCalibration1101(CalibContext& ctx);
// A key pressed while vendorId is 0x1101.
void AbortSdkCalibration(CalibContext& ctx);

// Draws the picture of calibStep into calibPicture and onto the window. Any thread.
void DrawSdkCalibration(CalibContext& ctx);
// The picture itself: white, then the target, distance and cursor dot (steps 0..3) or the
// hotkey-area picture (steps 11..14); nothing more for other steps.
Picture SdkCalibrationPicture(int calibStep, int cursorOffset, int width, int height, int cursorX,
                              int cursorY);

}  // namespace velmora
