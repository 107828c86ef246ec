// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/app/tray_menu.h"
namespace velmora {
bool OpensTrayMenu(uintptr_t wParam, intptr_t lParam) { return false; }
int TrayMenuFor(int32_t vendorId) { return 0; }
bool CalibrateHotkeyEnabled(int32_t deviceSerial) { return false; }
}  // namespace velmora
