// Device arrival and removal, and the retry timers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/context.h"

namespace velmora {

constexpr uint32_t kDbtDeviceArrival = 0x8000;
constexpr uint32_t kDbtDeviceRemoveComplete = 0x8004;
constexpr uint32_t kDbtDevtypPort = 3;
constexpr uint32_t kDbtDevtypDeviceInterface = 5;

using GuidBytes = std::array<uint8_t, 16>;  // a GUID as it lies in memory
// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GuidBytes kHidInterfaceClass = {0xB2, 0x55, 0x1E, 0x4D, 0x6F, 0xF1, 0xCF, 0x11,
                                          0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30};

// A WM_DEVICECHANGE as the shell decoded it.
struct DeviceChange {
    uint32_t event = 0;       // wParam
    uint32_t deviceType = 0;  // DEV_BROADCAST_HDR's device type
    GuidBytes classGuid{};    // device-interface notifications only
    std::string interfaceName;  // device-interface notifications only, UTF-8
};

void OnDeviceChange(Context& ctx, const DeviceChange& change);
void OnTimer(Context& ctx, int timerId);

}  // namespace velmora
