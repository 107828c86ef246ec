// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/app/settings.h"
namespace velmora {
void LoadSettings(Context& ctx) {  }
std::string AutostartData(const std::string& modulePath) { return {}; }
void RegisterAutostart(Context& ctx) {  }
void UnregisterAutostart(Context& ctx) {  }
}  // namespace velmora
