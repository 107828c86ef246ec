#include "core/calib/sdk_calibration.h"

namespace velmora {

void SdkCalibrationTimer(Context&) {}
void AbortSdkCalibration(Context&) {}
void ApplyHotKeyLayout(Context&) {}

}  // namespace velmora
