// Mouse emulation as gesture scripts: record 0 is set as the reader would leave it, the fake clock
// is moved on, and each step is checked against the exact events it must produce.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "core/input/mouse_emulation.h"
#include "fakes.h"
#include "touch_verbs.h"

namespace velmora::test {
namespace {

struct Ev {
    MouseEvent event;
    int32_t x, y;
    bool operator==(const Ev& o) const { return event == o.event && x == o.x && y == o.y; }
};

const char* Name(MouseEvent e) {
    switch (e) {
        case MouseEvent::Move: return "Move";
        case MouseEvent::LeftDown: return "LeftDown";
        case MouseEvent::LeftUp: return "LeftUp";
        case MouseEvent::RightDown: return "RightDown";
        case MouseEvent::RightUp: return "RightUp";
    }
    return "?";
}

void PrintTo(const Ev& e, std::ostream* os) {
    *os << Name(e.event) << "(" << e.x << "," << e.y << ")";
}

using Events = std::vector<Ev>;

Ev Move(int32_t x, int32_t y) { return {MouseEvent::Move, x, y}; }
Ev LeftDown(int32_t x, int32_t y) { return {MouseEvent::LeftDown, x, y}; }
Ev LeftUp(int32_t x, int32_t y) { return {MouseEvent::LeftUp, x, y}; }
Ev RightDown(int32_t x, int32_t y) { return {MouseEvent::RightDown, x, y}; }
Ev RightUp(int32_t x, int32_t y) { return {MouseEvent::RightUp, x, y}; }

class MouseScript : public ::testing::Test {
protected:
    // One report of contact 0; returns the events of that report only.
    Events Down(int32_t x, int32_t y) { return Reported([&] { touch.Down(0, x, y); }); }
    Events Hold(int32_t x, int32_t y) { return Reported([&] { touch.Hold(0, x, y); }); }
    Events Lift(int32_t x, int32_t y) { return Reported([&] { touch.Lift(0, x, y); }); }
    // A report whose state byte is no state of a contact.
    Events Report(uint8_t state, int32_t x, int32_t y) {
        return Reported([&] {
            ContactRecord& r = rig.ctx.contacts.records[0];
            r.state = state;
            r.x = x;
            r.y = y;
        });
    }
    template <typename Verb>
    Events Reported(Verb verb) {
        verb();
        touch.Report();
        return Take();
    }

    void After(uint32_t ms) { touch.Advance(ms); }
    void At(uint32_t tick) { rig.clock.now = tick; }

    // Drains the recorded calls; every synthesised event carries data 0 and the extra-info tag.
    Events Take() {
        Events out;
        for (const MouseCall& c : rig.mouse.calls) {
            EXPECT_EQ(c.data, 0u);
            EXPECT_EQ(c.extra, 8889u);
            out.push_back({static_cast<MouseEvent>(c.flags), c.dx, c.dy});
        }
        rig.mouse.calls.clear();
        return out;
    }

    // A complete tap pressed at the current tick; returns that tick.
    uint32_t Tap(int32_t x, int32_t y) {
        const uint32_t pressedAt = rig.clock.now;
        Down(x, y);
        After(60);
        Lift(x, y);
        return pressedAt;
    }

    TestRig rig;
    TouchVerbs touch{rig};
};

TEST(MouseEventFlags, AreAbsoluteMovesWithTheButtonBits) {
    EXPECT_EQ(static_cast<uint32_t>(MouseEvent::Move), 0x8001u);
    EXPECT_EQ(static_cast<uint32_t>(MouseEvent::LeftDown), 0x8003u);
    EXPECT_EQ(static_cast<uint32_t>(MouseEvent::LeftUp), 0x8005u);
    EXPECT_EQ(static_cast<uint32_t>(MouseEvent::RightDown), 0x8009u);
    EXPECT_EQ(static_cast<uint32_t>(MouseEvent::RightUp), 0x8011u);
}

TEST_F(MouseScript, TapMovesThenPressesAfterOneMillisecondAndReleases) {
    EXPECT_EQ(Down(1000, 2000), (Events{Move(1000, 2000), LeftDown(1000, 2000)}));
    EXPECT_EQ(rig.clock.sleeps, (std::vector<uint32_t>{1}));
    After(20);
    EXPECT_EQ(Hold(1010, 2005), (Events{Move(1010, 2005)}));
    After(20);
    EXPECT_EQ(Lift(1012, 2004), (Events{LeftUp(1012, 2004)}));
    EXPECT_EQ(rig.clock.sleeps.size(), 1u);
}

TEST_F(MouseScript, SecondTapSoonAndNearIsADoubleClickWithoutMoveOrPause) {
    const uint32_t first = Tap(5000, 6000);
    rig.clock.sleeps.clear();
    At(first + 300);
    EXPECT_EQ(Down(5100, 6100),
              (Events{LeftDown(5100, 6100), LeftUp(5100, 6100), LeftDown(5100, 6100)}));
    EXPECT_TRUE(rig.clock.sleeps.empty());
    After(20);
    EXPECT_EQ(Hold(5105, 6100), (Events{Move(5105, 6100)}));
    EXPECT_EQ(Lift(5105, 6100), (Events{LeftUp(5105, 6100)}));
}

// The time is measured between the two presses, the distance between the two press points, and
// one axis within 200 units suffices.
TEST_F(MouseScript, DoubleTapThresholds) {
    struct Case {
        const char* name;
        uint32_t gapMs;
        int32_t dx, dy;
        bool doubleTap;
    };
    const Case cases[] = {
        {"549ms, y near, x far", 549, 1000, 150, true},
        {"549ms, x near, y far", 549, -150, 1000, true},
        {"549ms, x at 199 behind", 549, -199, -5000, true},
        {"549ms, both axes at 200", 549, 200, -200, false},
        {"549ms, both axes far", 549, 1000, 1000, false},
        {"550ms, same point", 550, 0, 0, false},
        {"10ms, same point", 10, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.clock.now = 100000;
        rig.ctx.mouseEmulation = MouseEmulationState{};
        const int32_t x = 20000, y = 30000;
        const uint32_t first = Tap(x, y);
        At(first + c.gapMs);
        const int32_t x2 = x + c.dx, y2 = y + c.dy;
        const Events expected =
            c.doubleTap ? Events{LeftDown(x2, y2), LeftUp(x2, y2), LeftDown(x2, y2)}
                        : Events{Move(x2, y2), LeftDown(x2, y2)};
        EXPECT_EQ(Down(x2, y2), expected);
        Lift(x2, y2);
    }
}

TEST_F(MouseScript, DragMovesWithTheContactAndReleasesWhereItEnds) {
    Down(1000, 1000);
    Events all;
    for (int i = 1; i <= 5; ++i) {
        After(200);  // 1000 ms held in all, but far from the press point: no right click
        for (const Ev& e : Hold(1000 + 400 * i, 1000 + 100 * i)) all.push_back(e);
    }
    EXPECT_EQ(all, (Events{Move(1400, 1100), Move(1800, 1200), Move(2200, 1300),
                           Move(2600, 1400), Move(3000, 1500)}));
    EXPECT_EQ(Lift(3000, 1500), (Events{LeftUp(3000, 1500)}));
}

TEST_F(MouseScript, LongPressRightClicksOnceAfter800msAndThenStaysSilent) {
    const uint32_t pressed = rig.clock.now;
    Down(8000, 8000);
    At(pressed + 400);
    EXPECT_EQ(Hold(8100, 7900), (Events{Move(8100, 7900)}));
    At(pressed + 800);
    EXPECT_EQ(Hold(8000, 8000), (Events{Move(8000, 8000)}));
    At(pressed + 801);
    EXPECT_EQ(Hold(8010, 8020),
              (Events{LeftUp(8010, 8020), RightDown(8010, 8020), RightUp(8010, 8020)}));
    // Neither Moves nor a release for the rest of this press, wherever it goes.
    After(100);
    EXPECT_EQ(Hold(8020, 8020), Events{});
    After(100);
    EXPECT_EQ(Hold(20000, 20000), Events{});
    EXPECT_EQ(Lift(20000, 20000), Events{});
    EXPECT_EQ(Lift(20000, 20000), Events{});
}

// 350 units from the press point still counts as in place; 351 on either axis ends the chance of a
// right click for the whole press, even when the contact comes back and is held still.
TEST_F(MouseScript, LongPressSlopOnEitherAxis) {
    struct Case {
        int32_t dx, dy;
        bool rightClick;
    };
    const Case cases[] = {
        {350, 0, true}, {0, -350, true}, {-350, 350, true},
        {351, 0, false}, {0, 351, false}, {-351, -10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.dx << "," << c.dy);
        rig.ctx.mouseEmulation = MouseEmulationState{};
        At(500000);
        const int32_t x = 30000, y = 30000;
        Down(x, y);
        After(100);
        EXPECT_EQ(Hold(x + c.dx, y + c.dy), (Events{Move(x + c.dx, y + c.dy)}));
        After(100);
        Hold(x, y);  // back on the press point
        At(500000 + 900);
        const Events expected = c.rightClick
                                    ? Events{LeftUp(x, y), RightDown(x, y), RightUp(x, y)}
                                    : Events{Move(x, y)};
        EXPECT_EQ(Hold(x, y), expected);
        EXPECT_EQ(Lift(x, y), c.rightClick ? Events{} : Events{LeftUp(x, y)});
    }
}

TEST_F(MouseScript, AreaSelectionOnlyMovesTheCursorAndNeverRightClicks) {
    rig.ctx.board.areaSuppressed = true;
    Down(4000, 4000);
    Events all;
    for (int i = 0; i < 5; ++i) {
        After(400);
        for (const Ev& e : Hold(4000, 4000)) all.push_back(e);
    }
    EXPECT_EQ(all, Events(5, Move(4000, 4000)));
    EXPECT_EQ(Lift(4000, 4000), (Events{LeftUp(4000, 4000)}));
}

// The emulation acts on the state it finds at every call, not on changes.
TEST_F(MouseScript, LevelDriven) {
    // Record 0 stays Up while other contacts go on: a LeftUp at its last position every report,
    // and contact 1 never moves the cursor.
    Tap(700, 900);
    ContactRecord& other = rig.ctx.contacts.records[1];
    other = ContactRecord{0, 1, {0, 0}, 40000, 50000};
    EXPECT_EQ(Lift(700, 900), (Events{LeftUp(700, 900)}));
    EXPECT_EQ(Lift(700, 900), (Events{LeftUp(700, 900)}));

    // A Down still seen on the next report is a second press at once.
    After(2000);
    Down(900, 900);
    After(5);
    EXPECT_EQ(Down(900, 900), (Events{LeftDown(900, 900), LeftUp(900, 900), LeftDown(900, 900)}));

    // A state the frame never reports does nothing.
    EXPECT_EQ(Report(3, 900, 900), Events{});
    EXPECT_EQ(Report(0xFF, 900, 900), Events{});
}

TEST_F(MouseScript, UpAfterARightClickStaysSilentOnEveryReport) {
    const uint32_t pressed = rig.clock.now;
    Down(100, 100);
    At(pressed + 900);
    Hold(100, 100);
    Take();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Lift(100, 100), Events{});
}

TEST_F(MouseScript, TimesSurviveTheTickCounterWrap) {
    // Double tap across the wrap: 0x200 ms apart is one, 0x400 ms apart is not.
    At(0xFFFFFF00u);
    Tap(9000, 9000);
    At(0x00000100u);
    EXPECT_EQ(Down(9000, 9000), (Events{LeftDown(9000, 9000), LeftUp(9000, 9000),
                                        LeftDown(9000, 9000)}));
    Lift(9000, 9000);
    At(0xFFFFFF00u);
    Tap(9000, 9000);
    At(0x00000300u);
    EXPECT_EQ(Down(9000, 9000), (Events{Move(9000, 9000), LeftDown(9000, 9000)}));
    Lift(9000, 9000);

    // Long press across the wrap: 800 ms is not yet, 801 ms is.
    At(0xFFFFFE00u);
    Down(12000, 12000);
    At(0x00000120u);
    EXPECT_EQ(Hold(12000, 12000), (Events{Move(12000, 12000)}));
    At(0x00000121u);
    EXPECT_EQ(Hold(12000, 12000),
              (Events{LeftUp(12000, 12000), RightDown(12000, 12000), RightUp(12000, 12000)}));
}

TEST_F(MouseScript, EveryPressStartsArmedWhateverTheLastOneDid) {
    // A right-clicked press, then a press that wanders off, then one held still: each new press
    // may become a long press again.
    uint32_t pressed = rig.clock.now;
    Down(3000, 3000);
    At(pressed + 801);
    Hold(3000, 3000);
    Lift(3000, 3000);
    Take();

    pressed += 2000;
    At(pressed);
    EXPECT_EQ(Down(3000, 3000), (Events{Move(3000, 3000), LeftDown(3000, 3000)}));
    EXPECT_EQ(Hold(4000, 3000), (Events{Move(4000, 3000)}));
    At(pressed + 900);
    EXPECT_EQ(Hold(3000, 3000), (Events{Move(3000, 3000)}));
    EXPECT_EQ(Lift(3000, 3000), (Events{LeftUp(3000, 3000)}));

    pressed += 2000;
    At(pressed);
    Down(3000, 3000);
    At(pressed + 801);
    EXPECT_EQ(Hold(3000, 3000),
              (Events{LeftUp(3000, 3000), RightDown(3000, 3000), RightUp(3000, 3000)}));
}

}  // namespace
}  // namespace velmora::test
