// Two-finger scroll and zoom as scripts of contact reports: the table is set as the reader would
// leave it, the fake clock moves on, and each report's events are checked, Ctrl included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/setup_model.h"
#include "core/input/gesture_emulation.h"
#include "fakes.h"
#include "touch_verbs.h"

namespace velmora::test {
namespace {

// 64 mouse units per pixel on both axes, so that positions read as pixels.
constexpr int kScreenPx = 1024;
constexpr int32_t kUnitsPerPx = 65536 / kScreenPx;

using Events = std::vector<std::string>;

std::string At(const char* name, int32_t x, int32_t y) {
    return std::string(name) + " " + std::to_string(x / kUnitsPerPx) + "," +
           std::to_string(y / kUnitsPerPx);
}

std::string Describe(const MouseCall& c) {
    switch (c.flags) {
        case static_cast<uint32_t>(MouseEvent::Move): return At("Move", c.dx, c.dy);
        case static_cast<uint32_t>(MouseEvent::LeftDown): return At("LeftDown", c.dx, c.dy);
        case static_cast<uint32_t>(MouseEvent::LeftUp): return At("LeftUp", c.dx, c.dy);
        case static_cast<uint32_t>(MouseEvent::RightDown): return At("RightDown", c.dx, c.dy);
        case static_cast<uint32_t>(MouseEvent::RightUp): return At("RightUp", c.dx, c.dy);
        case static_cast<uint32_t>(WheelEvent::Vertical):
            return "Wheel " + std::to_string(static_cast<int32_t>(c.data));
        case static_cast<uint32_t>(WheelEvent::Horizontal):
            return "HWheel " + std::to_string(static_cast<int32_t>(c.data));
    }
    return "flags " + std::to_string(c.flags);
}

class Touches {
public:
    explicit Touches(bool gestures) {
        rig.ctx.settings.gesturesSetting = gestures ? 1 : 0;
        rig.shell.screenW = rig.shell.screenH = kScreenPx;
    }

    // A contact touching at pixel (x, y): Down on its first report, Move afterwards, as the
    // reader leaves the table.
    void Touch(int id, int32_t x, int32_t y) { touch.Touch(id, x * kUnitsPerPx, y * kUnitsPerPx); }
    void Lift(int id) { touch.Lift(id); }

    // One report: EmulateMouse on the table as it stands, then the clock moves on 10 ms.
    Events Report() {
        touch.Report();
        touch.Advance(10);
        return Take();
    }
    void Wait(uint32_t ms) { touch.Advance(ms); }

    // Mouse and key events in the order they were sent; every one carries the tag 8889.
    Events Take() {
        Events out;
        size_t key = 0;
        auto keysUpTo = [&](size_t mouseCalls) {
            for (; key < rig.mouse.keys.size() && rig.mouse.keys[key].mouseCallsBefore <= mouseCalls;
                 ++key) {
                const KeyCall& k = rig.mouse.keys[key];
                EXPECT_EQ(k.vk, kVkControl);
                EXPECT_EQ(k.extra, 8889u);
                out.push_back(k.flags == kKeyUp ? "CtrlUp" : "CtrlDown");
            }
        };
        for (size_t i = 0; i < rig.mouse.calls.size(); ++i) {
            keysUpTo(i);
            EXPECT_EQ(rig.mouse.calls[i].extra, 8889u);
            out.push_back(Describe(rig.mouse.calls[i]));
        }
        keysUpTo(rig.mouse.calls.size());
        lastCalls = rig.mouse.calls;
        rig.mouse.calls.clear();
        rig.mouse.keys.clear();
        return out;
    }

    TestRig rig;
    TouchVerbs touch{rig};
    std::vector<MouseCall> lastCalls;  // the raw mouse calls of the last Take
};

Events Concat(std::initializer_list<Events> parts) {
    Events all;
    for (const Events& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Events Buttons(const std::vector<Events>& reports) {
    Events out;
    for (const Events& r : reports) {
        for (const std::string& e : r) {
            if (e.rfind("Move", 0) != 0) out.push_back(e);
        }
    }
    return out;
}

// A one-finger gesture as reports 10 ms apart: the position of contact 0 per report; a lift
// report follows them.
struct Stroke {
    std::vector<std::pair<int32_t, int32_t>> points;
};

// Plays a stroke, each report's events in one list.
std::vector<Events> Play(Touches& t, const Stroke& s) {
    std::vector<Events> perReport;
    for (auto [x, y] : s.points) {
        t.Touch(0, x, y);
        perReport.push_back(t.Report());
    }
    t.Lift(0);
    perReport.push_back(t.Report());
    return perReport;
}

Stroke Held(int32_t x, int32_t y, int reports) {
    return Stroke{std::vector<std::pair<int32_t, int32_t>>(reports, {x, y})};
}

// One-finger gestures keep the sequences of the plain emulation: the press goes out late, with
// its own position, and the long press still counts from the touch.
TEST(GestureOneFinger, KeepsTheSequencesOfThePlainEmulationWithTheWait) {
    Stroke drag;
    for (int i = 0; i < 8; ++i) drag.points.push_back({100 + 3 * i, 200});  // 3 px = 192 units
    struct Case {
        const char* name;
        Stroke stroke;
        size_t pressReport;  // the report at which the press goes out with the setting on
        Events events;       // all of them, in order, with either setting
    };
    const Case cases[] = {
        {"tap lifted at once", Held(100, 100, 1), 1,
         {"Move 100,100", "LeftDown 100,100", "LeftUp 100,100"}},
        {"tap held 50 ms", Held(100, 100, 5), 5,
         {"Move 100,100", "LeftDown 100,100", "LeftUp 100,100"}},
        // 60 ms after the touch the press goes out, then the report moves as ever.
        {"press held 90 ms", Held(100, 100, 9), 6,
         {"Move 100,100", "LeftDown 100,100", "Move 100,100", "Move 100,100", "Move 100,100",
          "LeftUp 100,100"}},
        // Beyond the slop (350 units) at the third report: the press goes out at the touch point.
        {"drag", drag, 2,
         {"Move 100,200", "LeftDown 100,200", "Move 106,200", "Move 109,200", "Move 112,200",
          "Move 115,200", "Move 118,200", "Move 121,200", "LeftUp 121,200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Touches off(false), on(true);
        const std::vector<Events> plain = Play(off, c.stroke);
        const std::vector<Events> late = Play(on, c.stroke);
        for (size_t i = 0; i < c.pressReport; ++i) EXPECT_EQ(late[i], Events{}) << "report " << i;
        Events all;
        for (const Events& e : late) all.insert(all.end(), e.begin(), e.end());
        EXPECT_EQ(all, c.events);
        // With the setting off the press goes out at the touch, with the same buttons.
        const std::string y = std::to_string(c.stroke.points[0].second);
        EXPECT_EQ(plain[0], (Events{"Move 100," + y, "LeftDown 100," + y}));
        EXPECT_EQ(Buttons(plain), Buttons(late));
    }
}

TEST(GestureOneFinger, DoubleTapAndLongPressKeepTheirThresholds) {
    Touches t(true);
    Play(t, Held(300, 300, 2));
    t.Wait(300);
    Events all;
    for (const Events& e : Play(t, Held(302, 301, 2))) all = Concat({all, e});
    EXPECT_EQ(all, (Events{"LeftDown 302,301", "LeftUp 302,301", "LeftDown 302,301",
                           "LeftUp 302,301"}));

    // Long press: 801 ms after the touch, not after the press went out.
    t.Wait(1000);
    const uint32_t touched = t.rig.clock.now;
    auto holdAt = [&](uint32_t sinceTouch) {
        t.rig.clock.now = touched + sinceTouch;
        t.Touch(0, 500, 500);
        return t.Report();
    };
    EXPECT_EQ(holdAt(0), Events{});
    EXPECT_EQ(holdAt(70), (Events{"Move 500,500", "LeftDown 500,500", "Move 500,500"}));
    EXPECT_EQ(holdAt(800), (Events{"Move 500,500"}));
    EXPECT_EQ(holdAt(801), (Events{"LeftUp 500,500", "RightDown 500,500", "RightUp 500,500"}));
    t.Lift(0);
    EXPECT_EQ(t.Report(), Events{});
}

class TwoFingers : public ::testing::Test {
protected:
    // Contact 0 at a, contact 1 joins 30 ms later at b; returns the events so far.
    Events Start(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
        Events all;
        for (int i = 0; i < 3; ++i) {
            t.Touch(0, ax, ay);
            all = Concat({all, t.Report()});
        }
        t.Touch(0, ax, ay);
        t.Touch(1, bx, by);
        return Concat({all, t.Report()});
    }
    // Both contacts moved by (dx, dy) pixels per report, n reports; contact 1 spread by `spread`
    // more pixels on x per report.
    Events Move(int n, int32_t dx, int32_t dy, int32_t spread = 0) {
        Events all;
        for (int i = 0; i < n; ++i) {
            const ContactRecord& a = t.rig.ctx.contacts.records[0];
            const ContactRecord& b = t.rig.ctx.contacts.records[1];
            const int32_t ax = a.x / kUnitsPerPx - spread, ay = a.y / kUnitsPerPx;
            const int32_t bx = b.x / kUnitsPerPx + spread, by = b.y / kUnitsPerPx;
            t.Touch(0, ax + dx, ay + dy);
            t.Touch(1, bx + dx, by + dy);
            all = Concat({all, t.Report()});
        }
        return all;
    }
    Events LiftAll() {
        Events all;
        for (int id = 0; id < kMaxContacts; ++id) t.Lift(id);
        return t.Report();
    }

    Touches t{true};
};

TEST_F(TwoFingers, MovingUpScrollsWithTheWheelAndPressesNoButton) {
    // The gesture starts at the second touch: the cursor goes to the midpoint, no button.
    EXPECT_EQ(Start(500, 600, 600, 600), (Events{"Move 550,600"}));
    // 300 px up in 10 reports: six steps of 50 px, content follows the fingers (wheel back).
    const Events moved = Move(10, 0, -30);
    EXPECT_EQ(moved, Events(6, "Wheel -120"));
    t.Lift(1);
    EXPECT_EQ(t.Report(), Events{});
    EXPECT_EQ(LiftAll(), Events{});
}

// On a chosen display twice the primary's size, the same units are twice the pixels.
class TwoFingersOnALargerDisplay : public TwoFingers {
protected:
    TwoFingersOnALargerDisplay() {
        t.rig.monitors.monitors.push_back({"B", "D2", {1024, 0, 1024 + 2 * kScreenPx, 2 * kScreenPx}, false});
        t.rig.settings.strings["Setup/DISPLAY"] = "B|D2|0,0,1,1";
        t.rig.settings.values["Setup/GESTURES"] = 1;
        LoadSettings(t.rig.ctx);
    }
};

TEST_F(TwoFingersOnALargerDisplay, WheelStepsCountThatDisplaysPixels) {
    Start(500, 600, 600, 600);
    // 300 px of the primary's, 600 of this display's: twelve steps of 50, sent onto the display.
    const std::string wheel =
        "flags " + std::to_string(static_cast<uint32_t>(WheelEvent::Vertical) | kMouseVirtualDesk);
    EXPECT_EQ(Move(10, 0, -30), Events(12, wheel));
}

TEST_F(TwoFingers, WheelStepsAreAtTheMidpointAndCarryTheRemainder) {
    Start(500, 600, 600, 600);
    // 1 px per report: slow, yet every 50 px give a step (down: wheel forward).
    Events all;
    std::vector<int32_t> stepY;
    for (int i = 0; i < 120; ++i) {
        Events e = Move(1, 0, 1);
        if (!e.empty()) stepY.push_back(t.rig.ctx.contacts.records[0].y / kUnitsPerPx);
        all = Concat({all, e});
    }
    EXPECT_EQ(all, Events(2, "Wheel 120"));
    EXPECT_EQ(stepY, (std::vector<int32_t>{650, 700}));

    // The wheel event places the cursor at the midpoint of the fingers.
    Move(29, 0, 1);
    EXPECT_EQ(Move(1, 0, 1), (Events{"Wheel 120"}));
    ASSERT_EQ(t.lastCalls.size(), 1u);
    EXPECT_EQ(t.lastCalls[0].dx, 550 * kUnitsPerPx);
    EXPECT_EQ(t.lastCalls[0].dy, 750 * kUnitsPerPx);
}

TEST_F(TwoFingers, DirectionsFollowTheFingers) {
    struct Case {
        const char* name;
        int32_t dx, dy;
        Events expected;
    };
    const Case cases[] = {
        {"up", 0, -25, Events(3, "Wheel -120")},
        {"down", 0, 25, Events(3, "Wheel 120")},
        {"left", -25, 0, Events(3, "HWheel 120")},
        {"right", 25, 0, Events(3, "HWheel -120")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(400, 400, 500, 400);
        EXPECT_EQ(Move(6, c.dx, c.dy), c.expected);
        LiftAll();
    }
}

TEST_F(TwoFingers, PinchHoldsCtrlAroundWheelStepsByTheDistanceRatio) {
    // 200 px apart; 10 px per finger per report changes the distance by 20 px. The change
    // passes 60 px at 280 (or 120) px: Ctrl goes down there, and from there on one step per
    // factor 1.1: 400/280 gives 3 steps, 40/120 gives 11.
    struct Case {
        const char* name;
        int32_t spreadPerReport;
        int reports;
        int steps;
        int32_t wheel;
    };
    const Case cases[] = {{"pinch out", 10, 10, 3, 120}, {"pinch in", -10, 8, 11, -120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(400, 400, 600, 400);
        Events all = Move(c.reports, 0, 0, c.spreadPerReport);
        all = Concat({all, Move(1, 0, -200)});  // a zoom no longer scrolls
        t.Lift(1);
        all = Concat({all, t.Report()});
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all.front(), "CtrlDown");
        EXPECT_EQ(all.back(), "CtrlUp");
        const Events steps(all.begin() + 1, all.end() - 1);
        EXPECT_EQ(steps, Events(c.steps, "Wheel " + std::to_string(c.wheel)));
        EXPECT_EQ(LiftAll(), Events{});
    }
}

TEST_F(TwoFingers, LiftingOneFingerEndsTheGestureWithoutAClick) {
    Start(500, 500, 600, 500);
    Move(4, 0, -30);
    t.Take();
    t.Lift(1);
    Events rest = t.Report();
    // The remaining finger moves and stays past the long-press time: nothing.
    for (int i = 0; i < 100; ++i) {
        t.Touch(0, 500 + i, 500);
        rest = Concat({rest, t.Report()});
    }
    // Put back down beside it: still nothing until every finger has lifted.
    t.Touch(1, 700, 500);
    rest = Concat({rest, t.Report()});
    rest = Concat({rest, Move(5, 0, 30)});
    EXPECT_EQ(rest, Events{});
    EXPECT_EQ(LiftAll(), Events{});
    // The next press starts afresh.
    t.Wait(1000);
    const std::vector<Events> tap = Play(t, Held(200, 200, 1));
    EXPECT_EQ(Concat({tap[0], tap[1]}), (Events{"Move 200,200", "LeftDown 200,200",
                                                "LeftUp 200,200"}));
}

TEST_F(TwoFingers, AnotherPairOrAJumpingIdStartsOverInsteadOfScrolling) {
    Start(500, 500, 600, 500);
    // A third finger far below: the pair stays 0 and 1, nothing moves.
    t.Touch(0, 500, 500);
    t.Touch(1, 600, 500);
    t.Touch(2, 550, 900);
    EXPECT_EQ(t.Report(), Events{});
    // Contact 0 lifts: the pair becomes 1 and 2, whose midpoint is 200 px lower: no steps.
    t.Lift(0);
    t.Touch(1, 600, 500);
    t.Touch(2, 550, 900);
    EXPECT_EQ(t.Report(), Events{});
    // Contact 2 comes back as contact 3, 300 px away, in one report: again no steps.
    t.Lift(2);
    t.Touch(1, 600, 500);
    t.Touch(3, 550, 600);
    EXPECT_EQ(t.Report(), Events{});
    // From there on the pair scrolls as usual.
    Events all;
    for (int i = 1; i <= 4; ++i) {
        t.Touch(1, 600, 500 + 25 * i);
        t.Touch(3, 550, 600 + 25 * i);
        all = Concat({all, t.Report()});
    }
    EXPECT_EQ(all, Events(2, "Wheel 120"));
}

TEST_F(TwoFingers, BothFingersInOneReportStartAGestureAtOnce) {
    t.Touch(0, 100, 100);
    t.Touch(1, 300, 100);
    EXPECT_EQ(t.Report(), (Events{"Move 200,100"}));
    EXPECT_EQ(Move(2, 0, 50), Events(2, "Wheel 120"));
}

TEST_F(TwoFingers, AnAreaInProgressSuppressesGestures) {
    t.rig.ctx.board.areaSuppressed = true;
    // The press goes out at once and the second finger is only another contact.
    t.Touch(0, 500, 500);
    EXPECT_EQ(t.Report(), (Events{"Move 500,500", "LeftDown 500,500"}));
    t.Touch(0, 500, 500);
    t.Touch(1, 600, 500);
    EXPECT_EQ(t.Report(), (Events{"Move 500,500"}));
    EXPECT_EQ(Move(3, 0, 40), (Events{"Move 500,540", "Move 500,580", "Move 500,620"}));
    t.Lift(1);
    t.Lift(0);
    EXPECT_EQ(t.Report(), (Events{"LeftUp 500,620"}));
    t.Report();

    // An area that starts during a zoom ends it: Ctrl goes up, nothing more until all lift.
    t.rig.ctx.board.areaSuppressed = false;
    t.Wait(1000);
    Start(400, 400, 600, 400);
    EXPECT_EQ(Move(5, 0, 0, 10).front(), "CtrlDown");
    t.rig.ctx.board.areaSuppressed = true;
    EXPECT_EQ(Move(1, 0, 0, 10), (Events{"CtrlUp"}));
    EXPECT_EQ(Move(5, 0, 50, 10), Events{});
}

// Ctrl never stays down: not when the reader stops during a zoom, not when the setting goes off.
TEST_F(TwoFingers, CtrlIsReleasedWhenTheZoomIsCutShort) {
    Start(400, 400, 600, 400);
    EXPECT_EQ(Move(4, 0, 0, 10).front(), "CtrlDown");
    ReleaseHeldButton(t.rig.ctx);
    EXPECT_EQ(t.Take(), (Events{"CtrlUp"}));
    EXPECT_EQ(Move(3, 0, 0, 10), Events{});
    LiftAll();

    Start(400, 400, 600, 400);
    EXPECT_EQ(Move(4, 0, 0, 10).front(), "CtrlDown");
    t.rig.ctx.settings.gesturesSetting = 0;
    // The plain emulation takes over at once: contact 0 only moves the cursor.
    EXPECT_EQ(Move(1, 0, 0, 10), (Events{"CtrlUp", "Move 350,400"}));
}

TEST(GestureSetting, OffByDefaultAndTwoFingersThenOnlyMoveTheCursor) {
    Touches t(false);
    EXPECT_FALSE(GesturesEnabled(t.rig.ctx.settings));
    t.Touch(0, 500, 500);
    EXPECT_EQ(t.Report(), (Events{"Move 500,500", "LeftDown 500,500"}));
    t.Touch(0, 500, 500);
    t.Touch(1, 600, 500);
    EXPECT_EQ(t.Report(), (Events{"Move 500,500"}));
    t.Touch(0, 500, 200);
    t.Touch(1, 600, 200);
    EXPECT_EQ(t.Report(), (Events{"Move 500,200"}));
    EXPECT_TRUE(t.rig.mouse.keys.empty());
}

TEST(GestureSetting, ReadAtStartAndWrittenByTheSetupBoxOnlyWhenChanged) {
    TestRig rig;
    rig.settings.values["Setup/AUTORUN"] = 1;
    LoadSettings(rig.ctx);
    EXPECT_FALSE(InitSetupDialog(rig.ctx).gesturesChecked);
    OnGesturesOk(rig.ctx, 0);
    EXPECT_TRUE(rig.settings.writes.empty());
    OnGesturesOk(rig.ctx, 1);
    EXPECT_TRUE(GesturesEnabled(rig.ctx.settings));
    EXPECT_EQ(rig.settings.writes, (std::vector<std::string>{"GESTURES=1"}));

    TestRig next;
    next.settings.values = rig.settings.values;
    LoadSettings(next.ctx);
    EXPECT_TRUE(InitSetupDialog(next.ctx).gesturesChecked);
    OnGesturesOk(next.ctx, 0);
    EXPECT_EQ(next.settings.writes, (std::vector<std::string>{"GESTURES=0"}));
    // Only 1 turns them on.
    next.settings.values["Setup/GESTURES"] = 2;
    LoadSettings(next.ctx);
    EXPECT_FALSE(GesturesEnabled(next.ctx.settings));
}

}  // namespace
}  // namespace velmora::test
