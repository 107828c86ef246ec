// Frames of vendor 0x1101, served through the calibration SDK: the screen calibration in SDK mode,
// the hotkey layouts and the hotkey-area calibration.
#pragma once

#include "core/context.h"

namespace velmora {

void SdkCalibrationTimer(Context& ctx);
void AbortSdkCalibration(Context& ctx);
void ApplyHotKeyLayout(Context& ctx);

}  // namespace velmora
