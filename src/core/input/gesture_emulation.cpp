// The gesture emulation as a level-driven state machine like the mouse emulation: each call
// looks at the table as the report left it, one handler per phase, time from the clock port.
#include "core/input/gesture_emulation.h"

#include <cmath>

namespace velmora {
namespace {

bool IsDown(const ContactRecord& r) {
    return r.state == static_cast<uint8_t>(ContactState::Down) ||
           r.state == static_cast<uint8_t>(ContactState::Move);
}

struct Pair {
    int a = -1, b = -1;  // the two lowest ids down; b is -1 with fewer than two
};

Pair LowestTwoDown(const ContactTable& table) {
    Pair p;
    for (int id = 0; id < kMaxContacts; ++id) {
        if (!IsDown(table.records[id])) continue;
        if (p.a < 0) {
            p.a = id;
        } else {
            p.b = id;
            break;
        }
    }
    return p;
}

bool AnyDown(const ContactTable& table) {
    for (const ContactRecord& r : table.records) {
        if (IsDown(r)) return true;
    }
    return false;
}

bool AnyHeld(const ContactTable& table) {
    for (const ContactRecord& r : table.records) {
        if (r.state == static_cast<uint8_t>(ContactState::Move)) return true;
    }
    return false;
}

int64_t Distance(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    return d < 0 ? -d : d;
}

// Everything one call needs, read once at its start.
struct GestureCall {
    GestureState& g;
    MouseEmulationState& mouseState;
    const ContactTable& table;
    const ContactRecord& record0;
    bool areaSuppressed;
    int screenWidth, screenHeight;
    Clock& clock;
    MouseInput& mouse;

    // The midpoint and the distance of a pair in pixels; mouse units span the screen.
    double PixelX(int32_t units) const { return units * static_cast<double>(screenWidth) / 65536.0; }
    double PixelY(int32_t units) const { return units * static_cast<double>(screenHeight) / 65536.0; }
    double MidX(const Pair& p) const {
        return (PixelX(table.records[p.a].x) + PixelX(table.records[p.b].x)) / 2;
    }
    double MidY(const Pair& p) const {
        return (PixelY(table.records[p.a].y) + PixelY(table.records[p.b].y)) / 2;
    }
    double Spread(const Pair& p) const {
        return std::hypot(PixelX(table.records[p.a].x) - PixelX(table.records[p.b].x),
                          PixelY(table.records[p.a].y) - PixelY(table.records[p.b].y));
    }
    // The midpoint in mouse units, where every event of the gesture is placed.
    int32_t UnitsMidX(const Pair& p) const {
        return static_cast<int32_t>((int64_t{table.records[p.a].x} + table.records[p.b].x) / 2);
    }
    int32_t UnitsMidY(const Pair& p) const {
        return static_cast<int32_t>((int64_t{table.records[p.a].y} + table.records[p.b].y) / 2);
    }

    void Wheel(WheelEvent kind, const Pair& p, int steps) const {
        const int32_t delta = steps > 0 ? kWheelDelta : -kWheelDelta;
        for (int i = 0; i < (steps > 0 ? steps : -steps); ++i) {
            mouse.SendMouseEvent(static_cast<uint32_t>(kind), UnitsMidX(p), UnitsMidY(p),
                                 static_cast<uint32_t>(delta), kMouseExtraInfo);
        }
    }
};

void ReleaseCtrl(GestureState& g, MouseInput& mouse) {
    if (!g.ctrlHeld) return;
    mouse.SendKeyEvent(kVkControl, kKeyUp, kMouseExtraInfo);
    g.ctrlHeld = false;
}

// Takes the pair as the new reference: nothing moves until the fingers do.
void Anchor(const GestureCall& f, const Pair& p) {
    GestureState& g = f.g;
    g.pairA = p.a;
    g.pairB = p.b;
    g.anchorX = f.MidX(p);
    g.anchorY = f.MidY(p);
    g.startDistance = f.Spread(p);
    g.zoomDistance = g.startDistance;
}

void StartGesture(const GestureCall& f, const Pair& p) {
    f.g.phase = GesturePhase::Scroll;
    Anchor(f, p);
    // The window under the fingers gets the wheel.
    f.mouse.SendMouseEvent(static_cast<uint32_t>(MouseEvent::Move), f.UnitsMidX(p), f.UnitsMidY(p),
                           0, kMouseExtraInfo);
}

void EndGesture(const GestureCall& f) {
    ReleaseCtrl(f.g, f.mouse);
    f.g.phase = AnyDown(f.table) ? GesturePhase::Ended : GesturePhase::Idle;
}

// The held-back press goes out with its own position and time, then this report is handled as
// the mouse emulation would have handled it.
void SendHeldPress(const GestureCall& f) {
    f.g.phase = GesturePhase::Pointer;
    PressAt(f.mouseState, f.g.touchX, f.g.touchY, f.g.touchTick, f.clock, f.mouse);
    if (f.record0.state != static_cast<uint8_t>(ContactState::Down)) {
        EmulateMouse(f.mouseState, f.record0, f.areaSuppressed, f.clock, f.mouse);
    }
}

// A new Down of contact 0, whatever the phase before it.
void OnNewPress(const GestureCall& f) {
    const Pair p = LowestTwoDown(f.table);
    if (f.areaSuppressed) {
        f.g.phase = GesturePhase::Pointer;
        EmulateMouse(f.mouseState, f.record0, f.areaSuppressed, f.clock, f.mouse);
    } else if (p.b >= 0) {
        StartGesture(f, p);
    } else {
        f.g.phase = GesturePhase::Waiting;
        f.g.touchX = f.record0.x;
        f.g.touchY = f.record0.y;
        f.g.touchTick = f.clock.NowMs();
    }
}

void OnIdle(const GestureCall& f) {
    if (f.record0.state == static_cast<uint8_t>(ContactState::Down)) OnNewPress(f);
}

void OnWaiting(const GestureCall& f) {
    const Pair p = LowestTwoDown(f.table);
    if (p.b >= 0 && !f.areaSuppressed) {
        StartGesture(f, p);
        return;
    }
    const ContactRecord& r = f.record0;
    const bool lifted = !IsDown(r);
    const bool moved = Distance(r.x, f.g.touchX) > kGestureTapSlop ||
                       Distance(r.y, f.g.touchY) > kGestureTapSlop;
    const bool waited = static_cast<uint32_t>(f.clock.NowMs() - f.g.touchTick) >= kGestureWaitMs;
    if (lifted || moved || waited || f.areaSuppressed) SendHeldPress(f);
}

void OnPointer(const GestureCall& f) {
    if (f.record0.state == static_cast<uint8_t>(ContactState::Down)) {
        OnNewPress(f);
        return;
    }
    EmulateMouse(f.mouseState, f.record0, f.areaSuppressed, f.clock, f.mouse);
}

void OnTwoFingers(const GestureCall& f) {
    const Pair p = LowestTwoDown(f.table);
    if (p.b < 0 || f.areaSuppressed) {
        EndGesture(f);
        return;
    }
    GestureState& g = f.g;
    // Another pair, or a contact of the pair that went up and down again between two reports:
    // its position jumped, so start over from here instead of scrolling the jump.
    const auto down = static_cast<uint8_t>(ContactState::Down);
    if (p.a != g.pairA || p.b != g.pairB || f.table.records[p.a].state == down ||
        f.table.records[p.b].state == down) {
        Anchor(f, p);
        return;
    }

    const double spread = f.Spread(p);
    if (g.phase == GesturePhase::Scroll) {
        if (std::fabs(spread - g.startDistance) > kZoomStartPx) {
            g.phase = GesturePhase::Zoom;
            g.zoomDistance = spread;
            f.mouse.SendKeyEvent(kVkControl, 0, kMouseExtraInfo);
            g.ctrlHeld = true;
            return;
        }
        // Natural direction: fingers moving down scroll the content down (wheel forward), and
        // fingers moving left scroll it left (horizontal wheel to the right). The remainder
        // stays in the anchor, so slow movements add up.
        const int stepsY = static_cast<int>((f.MidY(p) - g.anchorY) / kScrollStepPx);
        g.anchorY += stepsY * static_cast<double>(kScrollStepPx);
        const int stepsX = static_cast<int>((f.MidX(p) - g.anchorX) / kScrollStepPx);
        g.anchorX += stepsX * static_cast<double>(kScrollStepPx);
        if (stepsY != 0) f.Wheel(WheelEvent::Vertical, p, stepsY);
        if (stepsX != 0) f.Wheel(WheelEvent::Horizontal, p, -stepsX);
        return;
    }
    // Zoom: one step per kZoomStepRatio between the distances. Fingers on one point count as
    // one pixel apart, so that the ratio stays finite.
    const double ratio = std::fmax(spread, 1.0) / std::fmax(g.zoomDistance, 1.0);
    const int steps = static_cast<int>(std::log(ratio) / std::log(kZoomStepRatio));
    if (steps == 0) return;
    g.zoomDistance = std::fmax(g.zoomDistance, 1.0) * std::pow(kZoomStepRatio, steps);
    f.Wheel(WheelEvent::Vertical, p, steps);
}

// The gesture's fingers still down are held (Move); a Down is a touch that came after it. So the
// gesture is over once nothing is held, also when its lifts were never seen (a reader restart
// lifted the table, Identify swallowed them): this report is then the first of a new touch.
void OnEnded(const GestureCall& f) {
    if (AnyHeld(f.table)) return;
    f.g.phase = GesturePhase::Idle;
    OnIdle(f);
}

}  // namespace

void EmulateGestures(GestureState& g, MouseEmulationState& mouseState, const ContactTable& table,
                     bool areaSuppressed, int screenWidth, int screenHeight, Clock& clock,
                     MouseInput& mouse) {
    const GestureCall f{g,           mouseState,   table, table.records[0], areaSuppressed,
                        screenWidth, screenHeight, clock, mouse};
    switch (g.phase) {
        case GesturePhase::Idle: OnIdle(f); break;
        case GesturePhase::Waiting: OnWaiting(f); break;
        case GesturePhase::Pointer: OnPointer(f); break;
        case GesturePhase::Scroll:
        case GesturePhase::Zoom: OnTwoFingers(f); break;
        case GesturePhase::Ended: OnEnded(f); break;
    }
}

void LeaveGestures(GestureState& g, MouseInput& mouse) {
    ReleaseCtrl(g, mouse);
    if (g.phase == GesturePhase::Waiting) g.phase = GesturePhase::Idle;  // nothing went out
    if (g.phase == GesturePhase::Scroll || g.phase == GesturePhase::Zoom) {
        g.phase = GesturePhase::Ended;
    }
}

}  // namespace velmora
