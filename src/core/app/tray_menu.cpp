#include "core/app/tray_menu.h"

#include <string>

#include "core/app/commands.h"
#include "core/app/device_link_state.h"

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
    return serialText.find(kHotkeyFrameMark) != std::string::npos &&
           serialText.size() > kHotkeyFlagIndex && serialText[kHotkeyFlagIndex] == '1';
}

bool CalibrateHotkeyEnabled(int32_t deviceSerial) {
    return CalibrateHotkeyEnabledForText(std::to_string(deviceSerial));
}

}  // namespace velmora
