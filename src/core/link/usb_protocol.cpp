// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/link/usb_protocol.h"
namespace velmora {
Report UsbStopCommand() { return {}; }
Report UsbStartCommand(bool shortcutsEnabled) { return {}; }
Report UsbStartAfterStopCommand(bool shortcutsEnabled) { return {}; }
Report UsbEnterCalibrationCommand(int calibratePoints) { return {}; }
Report UsbResetCalibrationCommand() { return {}; }
Report UsbSerialNumberCommand() { return {}; }
bool QueryFrameSizeUsb(Context& ctx) { return false; }
bool StartReportingUsb(Context& ctx) { return false; }
void ResumeReportingUsb(Context& ctx) {  }
bool EnterCalibrationUsb(Context& ctx) { return false; }
int ReadCalibrationReplyUsb(Context& ctx) { return 0; }
void ResetCalibrationUsb(Context& ctx) {  }
void ApplyShortcutModeUsb(Context& ctx, bool enabled) {  }
void ReadSerialNumberUsb(Context& ctx) {  }
}  // namespace velmora
