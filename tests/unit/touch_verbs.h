// The verbs of a touch script, one set for every mouse and gesture test (as libinput's litest
// gives its tests): a contact goes down, moves, is held, lifts, each as the reader leaves it in
// the contact table; a report goes to the mouse emulation; the fake clock moves on.
#pragma once

#include <cstdint>

#include "core/input/mouse_emulation.h"
#include "fakes.h"

namespace velmora::test {

class TouchVerbs {
public:
    explicit TouchVerbs(TestRig& rig) : rig_(rig) {}

    void Down(int id, int32_t x, int32_t y) { Set(id, ContactState::Down, x, y); }
    void Move(int id, int32_t x, int32_t y) { Set(id, ContactState::Move, x, y); }
    // Down on the contact's first report, Move on the next ones.
    void Touch(int id, int32_t x, int32_t y) {
        if (State(id) == ContactState::Up) {
            Down(id, x, y);
        } else {
            Move(id, x, y);
        }
    }
    // Still down, reported again at (x, y): a resting finger drifts by a few units.
    void Hold(int id, int32_t x, int32_t y) { Move(id, x, y); }
    void Lift(int id) { Record(id).state = static_cast<uint8_t>(ContactState::Up); }
    void Lift(int id, int32_t x, int32_t y) { Set(id, ContactState::Up, x, y); }

    // EmulateMouse on the table as it stands, as after a decoded report.
    void Report() { EmulateMouse(rig_.ctx); }
    void Advance(uint32_t ms) { rig_.clock.Advance(ms); }

private:
    ContactRecord& Record(int id) { return rig_.ctx.contacts.records[id]; }
    ContactState State(int id) { return static_cast<ContactState>(Record(id).state); }
    void Set(int id, ContactState state, int32_t x, int32_t y) {
        ContactRecord& r = Record(id);
        r.state = static_cast<uint8_t>(state);
        r.x = x;
        r.y = y;
    }

    TestRig& rig_;
};

}  // namespace velmora::test
