// The decisions of the hidden main window: start-up of the link, the USB probe, Exit.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace velmora {

constexpr uint32_t kTrayIconSwapDelayMs = 10;   // the app icon shows this long before 140
constexpr uint32_t kSdkFrameSettleMs = 200;     // after closing a 0x1101 frame, before the SDK
constexpr uint32_t kSerialStartDelayMs = 100;   // between the size and start exchanges
constexpr const char* kSdkLoadFailedText = "加载OrvixSDK失败";
constexpr const char* kDllCloseHotKey = "DLLCloseHotKey";

// Steps of the main window's initialisation after the device-notification registration:
// settings, board-link window, tray icon, SDK, session notifications, then the frame (USB first,
// else serial) unless the session is away from the console.
void InitLink(Context& ctx);

// Opens the frame and greets it as at start: USB first, else serial; a frame that is not there or
// does not answer is left to the retry timers.
void OpenFrame(Context& ctx);
// What the frame needs before the server lets it go: without shortcut keys on USB, hotkeys closed
// on a frame served through the SDK.
void LeaveFrame(Context& ctx);

void ProbeUsb(Context& ctx);
void SetTrayIcon(Context& ctx, int iconId);

// A frame of vendor 0x1101 that was just opened: read its serial number, close it and hand
// it to the SDK's hotkey layout. No reader runs for such a frame.
void SetUpSdkFrame(Context& ctx);
// The calibration screen's monitor into link.screen, and returned: the chosen display, else the
// primary screen.
// The main window over that monitor, topmost.
// A serial link in use: its reader runs or its port is open.
bool SerialLinkRunning(Context& ctx);

// Commands 32774 and 32810. Either runs the Exit steps of the link that is up, whichever menu it
// came from (an installer's helper sends 32774 whatever the frame): the tray icon goes, every
// reader is stopped and joined and a held button released, a USB frame is left reporting without
// shortcut keys, and a 0x1101 frame's hotkeys are closed. Then the SDK is freed and the window ends.
void OnExit(Context& ctx);
void OnExit1101(Context& ctx);

// The whole of the session-end steps stays well inside the time the system gives a program.
constexpr uint32_t kEndSessionLimitMs = 2000;
// Readers get this long to end; the USB shortcut-off pair takes the rest.
constexpr uint32_t kEndSessionReaderWaitMs = 1500;
// The forced end waits at most this long for its line to reach the support log's file.
constexpr uint32_t kEndLogWriteOutMs = 200;
constexpr const char* kReadersLeftText = "The readers did not end in time: the server ends now";
// WM_ENDSESSION for a session that ends (logoff, shutdown, a restart manager): the Exit steps,
// bounded. A reader that has not ended in time may still use the window, the SDK and the links,
// so none of them is taken down under it: the process ends at once instead. Left running, the
// server would hold its files with no icon and no Exit that works.
void OnEndSession(Context& ctx);

}  // namespace velmora
