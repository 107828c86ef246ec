// Drives the system mouse from contact 0 of the contact table.
#pragma once

#include <cstdint>

#include "core/link/contact_table.h"
#include "core/ports.h"

namespace velmora {

struct InputContext;

constexpr uintptr_t kMouseExtraInfo = 8889;

// A second press this soon after the previous one (tick difference below it) is a double tap...
constexpr uint32_t kDoubleTapMs = 550;
// ...when the two press points are closer than this on at least one axis.
constexpr int32_t kDoubleTapDistance = 200;
// Moving further than this from the press point on either axis rules out a long press.
constexpr int32_t kLongPressSlop = 350;
// A press held longer than this (801 ms or more) becomes a right click.
constexpr uint32_t kLongPressMs = 800;
// Pause between placing the cursor and pressing the button of an ordinary press.
constexpr uint32_t kPressSettleMs = 1;

// mouse_event flags: every event is absolute and moves the cursor.
enum class MouseEvent : uint32_t {
    Move = 0x8001,       // MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE
    LeftDown = 0x8003,   // ... | MOUSEEVENTF_LEFTDOWN
    LeftUp = 0x8005,     // ... | MOUSEEVENTF_LEFTUP
    RightDown = 0x8009,  // ... | MOUSEEVENTF_RIGHTDOWN
    RightUp = 0x8011,    // ... | MOUSEEVENTF_RIGHTUP
};

struct MouseEmulationState {
    int32_t pressX = 0, pressY = 0;
    uint32_t pressTick = 0;
    int32_t prevPressX = 0, prevPressY = 0;
    uint32_t prevPressTick = 0;
    bool pressArmed = true;
    bool rightClickDone = false;
    // The left button as the system sees it from us, and where our last event put the cursor.
    bool leftHeld = false;
    int32_t lastX = 0, lastY = 0;
};

// Once per decoded contact report, on the serial reader thread, after ForwardContacts.
void EmulateMouse(InputContext& ctx);
void EmulateMouse(MouseEmulationState& state, const ContactRecord& record0, bool areaSuppressed,
                  Clock& clock, MouseInput& mouse);

// The Down handling of a press whose touch happened at touchTick at (x, y): what EmulateMouse
// does for a Down, sent late by the gesture emulation once it knows the touch is a press.
void PressAt(MouseEmulationState& state, int32_t x, int32_t y, uint32_t touchTick, Clock& clock,
             MouseInput& mouse);

// A reader that stops while contact 0 is down would leave the left button held: send LeftUp at
// the last position (nothing when the button is up, e.g. after a long-press right click).
void ReleaseHeldButton(InputContext& ctx);
void ReleaseHeldButton(MouseEmulationState& state, MouseInput& mouse);

// Something else takes the touch in progress (the Touch Test): the button and Ctrl go up now, and
// the rest of the touch, up to its lift, gives no mouse input even if it outlasts the taker.
// Serial reader thread, which owns the emulation's state.
void YieldTouch(InputContext& ctx);

}  // namespace velmora
