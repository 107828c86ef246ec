// When the frame's area reports last reached the board application or started it, per link.
// Each link's reader is the only one to use its words; they are atomics because a retired
// reader may still be finishing a report while its successor starts.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora {

struct AreaTimingState {
    std::atomic<uint32_t> serialAreaPostTick{0};  // last 1994 on the serial link
    std::atomic<uint32_t> serialLaunchTick{0};    // last serial area that found no tool window
    std::atomic<uint32_t> usbAreaRefTick{0};      // burst gate reference, and last 1994 on USB
    std::atomic<int32_t> usbAreaBurst{0};         // burst counter of the gate
    std::atomic<uint32_t> usbLaunchTick{0};       // last USB area that found no tool window
};

}  // namespace velmora
