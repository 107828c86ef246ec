// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/link/serial_protocol.h"
namespace velmora {
SerialCommand SerialStopCommand() { return {}; }
SerialCommand SerialStartCommand(bool shortcutsEnabled) { return {}; }
SerialCommand SerialEnterCalibrationCommand(int calibratePoints) { return {}; }
SerialCommand SerialResetCalibrationCommand() { return {}; }
void ComputeShortcutBand(ShortcutBand& band, int lenX, int lenY) {  }
bool FindComPort(Context& ctx) { return false; }
bool QueryFrameSizeSerial(Context& ctx) { return false; }
bool StartReportingSerial(Context& ctx) { return false; }
bool ConnectSerial(Context& ctx) { return false; }
bool EnterCalibrationSerial(Context& ctx) { return false; }
void ResumeReportingSerial(Context& ctx) {  }
void ApplyShortcutModeSerial(Context& ctx, bool enabled) {  }
void ResetCalibrationSerial(Context& ctx) {  }
}  // namespace velmora
