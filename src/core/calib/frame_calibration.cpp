#include "core/calib/frame_calibration.h"

namespace velmora {

void OnCalibration(Context&) {}
void CalibrationPointReached(Context&) {}
void FrameCalibrationTimer(Context&) {}
void AbortFrameCalibration(Context&) {}
void OnResetCalibration(Context&) {}

Picture FrameCalibrationPicture(int, int, int32_t, int, int) { return {}; }

}  // namespace velmora
