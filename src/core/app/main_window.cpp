// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/app/main_window.h"
namespace velmora {
void InitLink(Context& ctx) {  }
bool EnsureUsbOpen(Context& ctx) { return false; }
void ProbeUsb(Context& ctx) {  }
void SetTrayIcon(Context& ctx, int iconId) {  }
void OnExit(Context& ctx) {  }
void OnExit1101(Context& ctx) {  }
}  // namespace velmora
