// Drives the system mouse from contact 0 of the contact table.
#pragma once

#include <cstdint>

#include "core/link/contact_table.h"
#include "core/ports.h"

namespace velmora {

struct Context;

constexpr uintptr_t kMouseExtraInfo = 8889;

struct MouseEmulationState {
    int32_t pressX = 0, pressY = 0;
    uint32_t pressTick = 0;
    int32_t prevPressX = 0, prevPressY = 0;
    uint32_t prevPressTick = 0;
    bool pressArmed = true;
    bool rightClickDone = false;
};

void EmulateMouse(Context& ctx);
void EmulateMouse(MouseEmulationState& state, const ContactRecord& record0, bool areaSuppressed,
                  Clock& clock, MouseInput& mouse);

}  // namespace velmora
