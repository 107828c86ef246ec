// The command exchanges with a frame behind a USB-to-serial bridge.
#pragma once

#include "core/context.h"
#include "core/link/frame_protocol.h"

namespace velmora {

SerialCommand SerialStopCommand();
SerialCommand SerialStartCommand(bool shortcutsEnabled);
SerialCommand SerialEnterCalibrationCommand(int calibratePoints);
SerialCommand SerialResetCalibrationCommand();

// xLow 7, xHigh lenX - 7, a band 146 units high centred on lenY.
void ComputeShortcutBand(ShortcutBand& band, int lenX, int lenY);

bool FindComPort(Context& ctx);
bool QueryFrameSizeSerial(Context& ctx);
bool StartReportingSerial(Context& ctx);
bool ConnectSerial(Context& ctx);
bool EnterCalibrationSerial(Context& ctx);
void ResumeReportingSerial(Context& ctx);
void ApplyShortcutModeSerial(Context& ctx, bool enabled);
void ResetCalibrationSerial(Context& ctx);

}  // namespace velmora
