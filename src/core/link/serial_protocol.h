// The command exchanges with a frame behind a USB-to-serial bridge.
#pragma once

#include "core/link/link_context.h"
#include "core/link/frame_protocol.h"

namespace velmora {

SerialCommand SerialStopCommand();
SerialCommand SerialStartCommand(bool shortcutsEnabled);
SerialCommand SerialEnterCalibrationCommand(int calibratePoints);
SerialCommand SerialResetCalibrationCommand();

// xLow 7, xHigh lenX - 7, a band 146 units high centred on lenY.
void ComputeShortcutBand(ShortcutBand& band, int lenX, int lenY);
// Both links: m_nLenX, m_nLenY and shortcutBand from a size reply, then connected.
void StoreFrameSize(FrameLink& link, const uint8_t* sizeReply);
// Both links: the remembered side-button states from a button reply.
void StoreButtonStates(FrameLink& link, const uint8_t* buttonReply);

bool FindComPort(LinkContext& ctx);
bool QueryFrameSizeSerial(LinkContext& ctx);
bool StartReportingSerial(LinkContext& ctx);
bool ConnectSerial(LinkContext& ctx);
// The frame answered the greeting: the serial link is up. Starts its reader unless one runs;
// true when it started one.
bool BeginSerialLink(LinkContext& ctx);
bool EnterCalibrationSerial(LinkContext& ctx);
void ResumeReportingSerial(LinkContext& ctx);
void ApplyShortcutModeSerial(LinkContext& ctx, bool enabled);
void ResetCalibrationSerial(LinkContext& ctx);

}  // namespace velmora
