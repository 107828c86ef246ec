// The decisions of the hidden main window: start-up of the link, the USB probe, Exit.
#pragma once

#include "core/context.h"

namespace velmora {

// Steps of the main window's initialisation after the device-notification registration:
// settings, board-link window, tray icon, SDK, then the frame (USB first, else serial).
void InitLink(Context& ctx);

bool EnsureUsbOpen(Context& ctx);
void ProbeUsb(Context& ctx);
void SetTrayIcon(Context& ctx, int iconId);

// Commands 32774 and 32810. Both stop and join the readers before the window goes away.
void OnExit(Context& ctx);
void OnExit1101(Context& ctx);

}  // namespace velmora
