// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/app/device_watch.h"
namespace velmora {
void OnDeviceChange(Context& ctx, const DeviceChange& change) {  }
void OnTimer(Context& ctx, int timerId) {  }
}  // namespace velmora
