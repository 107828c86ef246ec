// Two-finger scroll and pinch zoom on the serial link (setting GESTURES=1), wrapped around the
// mouse emulation of contact 0: a new press is held back briefly so that a second finger can turn
// it into a gesture before any button goes down.
#pragma once

#include <cstdint>

#include "core/input/mouse_emulation.h"
#include "core/link/contact_table.h"
#include "core/ports.h"

namespace velmora {

struct InputContext;

// A new press is held back this long for a second finger, unless it moves or lifts first.
constexpr uint32_t kGestureWaitMs = 60;
// Moving further than a tap may (either axis, mouse units) sends a held-back press at once.
constexpr int32_t kGestureTapSlop = kLongPressSlop;
// One wheel step per this much movement of the fingers' midpoint, in screen pixels.
constexpr int32_t kScrollStepPx = 50;
// A change of the fingers' distance by more than this (pixels) makes the gesture a zoom.
constexpr int32_t kZoomStartPx = 60;
// One zoom wheel step per this ratio of the fingers' distances.
constexpr double kZoomStepRatio = 1.1;

constexpr int32_t kWheelDelta = 120;  // WHEEL_DELTA
constexpr uint8_t kVkControl = 0x11;  // VK_CONTROL
constexpr uint32_t kKeyUp = 0x0002;   // KEYEVENTF_KEYUP

// mouse_event flags of the wheel steps: placed at the midpoint like every other event.
enum class WheelEvent : uint32_t {
    Vertical = 0x8801,    // MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | MOUSEEVENTF_WHEEL
    Horizontal = 0x9001,  // MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | MOUSEEVENTF_HWHEEL
};

enum class GesturePhase : uint8_t {
    Idle,     // nothing pressed and no gesture: waiting for contact 0 to go down
    Waiting,  // contact 0 is down, its press held back for up to kGestureWaitMs
    Pointer,  // the press went out: the mouse emulation owns contact 0 until its next Down
    Scroll,   // two fingers: the midpoint's movement scrolls
    Zoom,     // two fingers whose distance changed: Ctrl held, wheel steps by the distance ratio
    Ended,    // after a gesture: nothing is sent until no contact is held
};

struct GestureState {
    GesturePhase phase = GesturePhase::Pointer;  // as with the setting off
    int32_t touchX = 0, touchY = 0;  // where and when contact 0 touched (Waiting)
    uint32_t touchTick = 0;
    int pairA = -1, pairB = -1;      // the two contacts of the gesture (lowest ids down)
    double anchorX = 0, anchorY = 0; // midpoint in pixels, less the movement already scrolled
    double startDistance = 0;        // fingers' distance in pixels when the pair was taken
    double zoomDistance = 0;         // distance of the last zoom step
    bool ctrlHeld = false;
};

// With GESTURES=1 this replaces the plain mouse emulation, once per contact report.
void EmulateGestures(GestureState& g, MouseEmulationState& mouseState, const ContactTable& table,
                     bool areaSuppressed, int screenWidth, int screenHeight, Clock& clock,
                     MouseInput& mouse);

// Ends a gesture from outside (the reader stops, the setting goes off): Ctrl is released and
// contact 0 goes back to the plain mouse emulation.
void LeaveGestures(GestureState& g, MouseInput& mouse);

}  // namespace velmora
