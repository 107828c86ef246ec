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
// Both links: m_nLenX, m_nLenY and shortcutBand from a size reply, then connected.
void StoreFrameSize(Context& ctx, const uint8_t* sizeReply);
// Both links: the remembered side-button states from a button reply.
void StoreButtonStates(Context& ctx, const uint8_t* buttonReply);

bool FindComPort(Context& ctx);
bool QueryFrameSizeSerial(Context& ctx);
bool StartReportingSerial(Context& ctx);
bool ConnectSerial(Context& ctx);
// The frame answered the greeting: the serial link is up. Starts its reader unless one runs;
// true when it started one.
bool BeginSerialLink(Context& ctx);
bool EnterCalibrationSerial(Context& ctx);
void ResumeReportingSerial(Context& ctx);
void ApplyShortcutModeSerial(Context& ctx, bool enabled);
void ResetCalibrationSerial(Context& ctx);

}  // namespace velmora
