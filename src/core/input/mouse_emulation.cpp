// Mouse emulation from contact 0, as a small level-driven state machine: each call acts on the
// record's current state, one handler per state, time taken from the clock port.
#include "core/input/mouse_emulation.h"

#include "core/input/input_context.h"
#include "core/input/gesture_emulation.h"

namespace velmora {
namespace {

// Every event of one call is placed at record 0's position as read at the start of the call.
struct EventSink {
    MouseInput& mouse;
    MouseEmulationState& state;
    int32_t x;
    int32_t y;

    void operator()(MouseEvent event) const {
        mouse.SendMouseEvent(static_cast<uint32_t>(event), x, y, 0, kMouseExtraInfo);
        state.lastX = x;
        state.lastY = y;
        if (event == MouseEvent::LeftDown) state.leftHeld = true;
        if (event == MouseEvent::LeftUp) state.leftHeld = false;
    }
};

// Widened so that arbitrary int32 coordinates cannot overflow.
int64_t Distance(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    return d < 0 ? -d : d;
}

void OnDown(MouseEmulationState& s, const EventSink& send, Clock& clock, uint32_t tick) {
    s.prevPressX = s.pressX;
    s.prevPressY = s.pressY;
    s.prevPressTick = s.pressTick;
    s.pressX = send.x;
    s.pressY = send.y;
    s.pressArmed = true;
    s.rightClickDone = false;
    s.pressTick = tick;

    const bool soon = static_cast<uint32_t>(s.pressTick - s.prevPressTick) < kDoubleTapMs;
    const bool near = Distance(s.pressX, s.prevPressX) < kDoubleTapDistance ||
                      Distance(s.pressY, s.prevPressY) < kDoubleTapDistance;
    if (soon && near) {
        // The second press already holds one full click at its own position.
        send(MouseEvent::LeftDown);
        send(MouseEvent::LeftUp);
        send(MouseEvent::LeftDown);
        return;
    }
    send(MouseEvent::Move);
    clock.SleepMs(kPressSettleMs);
    send(MouseEvent::LeftDown);
}

void OnMove(MouseEmulationState& s, const EventSink& send, bool areaSuppressed, Clock& clock) {
    if (Distance(send.x, s.pressX) > kLongPressSlop || Distance(send.y, s.pressY) > kLongPressSlop) {
        s.pressArmed = false;  // stays off until the next press, even if the contact comes back
    }
    if (s.rightClickDone) return;
    if (s.pressArmed && !areaSuppressed &&
        static_cast<uint32_t>(clock.NowMs() - s.pressTick) > kLongPressMs) {
        s.rightClickDone = true;
        send(MouseEvent::LeftUp);
        send(MouseEvent::RightDown);
        send(MouseEvent::RightUp);
        return;
    }
    send(MouseEvent::Move);
}

void OnUp(const MouseEmulationState& s, const EventSink& send) {
    // After a right click the left button is already up.
    if (!s.rightClickDone) send(MouseEvent::LeftUp);
}

}  // namespace

void EmulateMouse(MouseEmulationState& state, const ContactRecord& record0, bool areaSuppressed,
                  Clock& clock, MouseInput& mouse) {
    const uint8_t contactState = record0.state;
    const EventSink send{mouse, state, record0.x, record0.y};
    switch (contactState) {
        case static_cast<uint8_t>(ContactState::Down):
            OnDown(state, send, clock, clock.NowMs());
            break;
        case static_cast<uint8_t>(ContactState::Move):
            OnMove(state, send, areaSuppressed, clock);
            break;
        case static_cast<uint8_t>(ContactState::Up):
            OnUp(state, send);
            break;
        default:
            break;  // not a state the frame reports
    }
}

void PressAt(MouseEmulationState& state, int32_t x, int32_t y, uint32_t touchTick, Clock& clock,
             MouseInput& mouse) {
    OnDown(state, EventSink{mouse, state, x, y}, clock, touchTick);
}

void ReleaseHeldButton(MouseEmulationState& state, MouseInput& mouse) {
    if (!state.leftHeld) return;
    const EventSink send{mouse, state, state.lastX, state.lastY};
    send(MouseEvent::LeftUp);
}

void ReleaseHeldButton(InputContext& ctx) {
    LeaveGestures(ctx.gestures, ctx.ports.mouse);
    ReleaseHeldButton(ctx.mouseEmulation, ctx.ports.mouse);
}

void YieldTouch(InputContext& ctx) {
    ReleaseHeldButton(ctx);
    // A spent press: no move, long-press click or lift of it reaches the system.
    ctx.mouseEmulation.rightClickDone = true;
    ctx.mouseEmulation.pressArmed = false;
}

void EmulateMouse(InputContext& ctx) {
    // A touch that answers Identify's prompt is not a click on the prompt.
    if (ctx.inputSink.TakesTouch()) {
        // Nothing stays held while the prompt takes the touch.
        ReleaseHeldButton(ctx);
        return;
    }
    const bool areaSuppressed = ctx.board.areaSuppressed.load(std::memory_order_relaxed);
    if (GesturesEnabled(ctx.frameSettings)) {
        const MonitorRect screen = FrameScreen(ctx);
        EmulateGestures(ctx.gestures, ctx.mouseEmulation, ctx.contacts, areaSuppressed,
                        screen.Width(), screen.Height(), ctx.ports.clock, ctx.ports.mouse);
        return;
    }
    // The setting went off during a gesture: Ctrl must not stay down.
    if (ctx.gestures.phase != GesturePhase::Pointer) {
        LeaveGestures(ctx.gestures, ctx.ports.mouse);
        ctx.gestures.phase = GesturePhase::Pointer;
    }
    EmulateMouse(ctx.mouseEmulation, ctx.contacts.records[0], areaSuppressed, ctx.ports.clock,
                 ctx.ports.mouse);
}

}  // namespace velmora
