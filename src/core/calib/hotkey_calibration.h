// Hotkey-area calibration of 0x1101 frames: the user touches the top-left and the bottom-right
// corner of the left hotkey strip, then of the right one; the SDK reports each accepted touch.
#pragma once

#include <cstdint>

#include "core/input/picture.h"
#include "core/calib/calib_context.h"

namespace velmora {

constexpr int kHotkeyStepFirst = 11;  // steps 11..14: the corner to touch next
constexpr int kHotkeyStepLast = 14;
constexpr int kHotkeyStepDone = 15;
// To the main window: the hotkey calibration has ended (posted from the SDK's thread).
constexpr uint32_t kMsgHotkeyCalDone = 2005;
// Points on the strips only: x up to 27 or from 233 on (SDK hotkey units).
constexpr uint32_t kHotkeyStripLowMaxX = 27;
constexpr uint32_t kHotkeyStripHighMinX = 233;

constexpr const char* kHotkeyCalibrationSuccessText = "Hotkey calibration is successful!";

// Command 32809.
void OnCalibrateHotkey(CalibContext& ctx);
// The SDK's hotkey-calibration callback, on the SDK's thread.
void HotkeyCalPointCallback(CalibContext& ctx, int event, int packedPoint);
// Message 2005, posted by the callback after the fourth corner.
void OnHotkeyCalibrationDone(CalibContext& ctx);
// Message 1326 from outside.
void OnCalibrationRedraw(CalibContext& ctx);

// The two areas, the markers done (green) and the one to touch (red), and the prompt of the
// steps 11..14; nothing for other steps.
void AddHotkeyAreaPicture(Picture& picture, int calibStep, int width);

}  // namespace velmora
