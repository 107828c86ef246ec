// The command exchanges with a frame on USB HID (64-byte reports).
#pragma once

#include "core/link/link_context.h"
#include "core/link/frame_protocol.h"

namespace velmora {

Report UsbStopCommand();
Report UsbStartCommand(bool shortcutsEnabled);
Report UsbStartAfterStopCommand(bool shortcutsEnabled);
Report UsbEnterCalibrationCommand(int calibratePoints);
Report UsbResetCalibrationCommand();
Report UsbSerialNumberCommand();

// Opens the USB frame unless it is open: vendorId from the open, connected from the outcome.
bool EnsureUsbOpen(LinkContext& ctx);
bool QueryFrameSizeUsb(LinkContext& ctx);
bool StartReportingUsb(LinkContext& ctx);
void ResumeReportingUsb(LinkContext& ctx);
bool EnterCalibrationUsb(LinkContext& ctx);
int ReadCalibrationReplyUsb(LinkContext& ctx);
void ResetCalibrationUsb(LinkContext& ctx);
void ApplyShortcutModeUsb(LinkContext& ctx, bool enabled);
void ReadSerialNumberUsb(LinkContext& ctx);

}  // namespace velmora
