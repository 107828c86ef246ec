// The command exchanges with a frame on USB HID (64-byte reports).
#pragma once

#include "core/context.h"
#include "core/link/frame_protocol.h"

namespace velmora {

Report UsbStopCommand();
Report UsbStartCommand(bool shortcutsEnabled);
Report UsbStartAfterStopCommand(bool shortcutsEnabled);
Report UsbEnterCalibrationCommand(int calibratePoints);
Report UsbResetCalibrationCommand();
Report UsbSerialNumberCommand();

bool QueryFrameSizeUsb(Context& ctx);
bool StartReportingUsb(Context& ctx);
void ResumeReportingUsb(Context& ctx);
bool EnterCalibrationUsb(Context& ctx);
int ReadCalibrationReplyUsb(Context& ctx);
void ResetCalibrationUsb(Context& ctx);
void ApplyShortcutModeUsb(Context& ctx, bool enabled);
void ReadSerialNumberUsb(Context& ctx);

}  // namespace velmora
