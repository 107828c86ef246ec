/*
 * Decides which tray menu opens and which item is greyed. It works from the icon's message and the
 * connected frame's vendor id and serial number.
 */
#include "core/app/tray_menu.h"

#include <string>

#include "core/app/commands.h"
#include "core/link/device_link_state.h"
#include "core/context.h"

namespace velmora {

namespace {
constexpr intptr_t kWmRButtonUp = 0x0205;
constexpr const char* kHotkeyFrameMark = "130427";
constexpr size_t kHotkeyFlagIndex = 6;
}  // namespace

bool OpensTrayMenu(uintptr_t wParam, intptr_t lParam) {
    return wParam == kTrayIconId && lParam == kWmRButtonUp;
}

int TrayMenuFor(int32_t vendorId) { return vendorId == kVendorSdkFrame ? kMenuSdkFrame : kMenuOrdinary; }

bool CalibrateHotkeyEnabledForText(const std::string& serialText) {
    // The mark may stand anywhere in the decimal text, but the flag is always the character at
    // index 6.
    return serialText.find(kHotkeyFrameMark) != std::string::npos &&
           serialText.size() > kHotkeyFlagIndex && serialText[kHotkeyFlagIndex] == '1';
}

bool CalibrateHotkeyEnabled(int32_t deviceSerial) {
    // A negative serial's text begins with '-', which occupies index 0.
    return CalibrateHotkeyEnabledForText(std::to_string(deviceSerial));
}

TrayMenuView PlanTrayMenu(const Context& ctx) {
    TrayMenuView view{TrayMenuFor(ctx.link.vendorId.load()), kNoGreyedCommand,
                      ctx.touchPause.Paused()};
    // Only the SDK frame's menu has the item.
    if (view.menuId == kMenuSdkFrame && !CalibrateHotkeyEnabled(ctx.link.deviceSerial.load()))
        view.greyedCommand = kCmdCalibrateHotkey;
    return view;
}

}  // namespace velmora
