// Screen calibration in frame mode: serial frames and USB frames other than 0x1101. The frame
// computes the calibration; the server shows one cross at a time and follows its confirmations.
#pragma once

#include <cstdint>

#include "core/calib/picture.h"
#include "core/context.h"

namespace velmora {

void OnCalibration(Context& ctx);
void CalibrationPointReached(Context& ctx);
void FrameCalibrationTimer(Context& ctx);
void AbortFrameCalibration(Context& ctx);
void OnResetCalibration(Context& ctx);

// White screen, the cross of point calibStep and its prompt (nothing more outside 1..N).
Picture FrameCalibrationPicture(int calibratePoints, int calibStep, int32_t vendorId, int width,
                                int height);

}  // namespace velmora
