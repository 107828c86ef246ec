// What a click on the tray icon does.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

struct Context;

// Only a right-button release over our icon opens the menu.
bool OpensTrayMenu(uintptr_t wParam, intptr_t lParam);
// Menu 144 for 0x1101 frames, 130 otherwise.
int TrayMenuFor(int32_t vendorId);
// "Calibrate Hotkey": the serial number's text holds "130427" and its seventh character is 1.
bool CalibrateHotkeyEnabled(int32_t deviceSerial);
// The same rule on the decimal text itself.
bool CalibrateHotkeyEnabledForText(const std::string& serialText);

// What the tray menu shows: the menu resource, and the one command shown greyed (0: none).
// pauseChecked: "Pause Touch" shows its check mark (touch is paused).
struct TrayMenuView {
    int menuId;
    int greyedCommand;
    bool pauseChecked;
};
constexpr int kNoGreyedCommand = 0;
// The menu for the frame now connected; "Calibrate Hotkey" of the SDK frame's menu is greyed
// unless its serial number allows it; "Pause Touch" is checked while touch is paused.
TrayMenuView PlanTrayMenu(const Context& ctx);

}  // namespace velmora
