// Lifts that never arrive: a contact the frame stops naming is lifted after kContactExpiryMs for
// the mouse, the gestures and the board alike, whether other contacts go on being reported or the
// frame falls silent; and no lift the gesture machine never saw (a reader restart, Identify, the
// Touch Test) keeps a button, Ctrl or a gesture's end held. The serial reader runs on fake time.
#include <gtest/gtest.h>

#include <vector>

#include "core/app/display.h"
#include "core/app/pause_touch.h"
#include "core/input/touch_test_mode.h"
#include "core/link/frame_protocol.h"
#include "core/link/readers.h"
#include "fakes.h"

namespace velmora::test {
namespace {

constexpr WindowHandle kBoard = 77;
constexpr uint32_t kReportEveryMs = 10;  // the frame's report rate while touched
constexpr uint32_t kMove = 0x8001, kLeftDown = 0x8003, kLeftUp = 0x8005;
constexpr uint32_t kWheel = 0x8801;
constexpr uint8_t kTouching = kStatusTouching, kLifted = kStatusLifted;

struct Contact {
    uint8_t id;
    uint16_t x, y;
};

std::vector<uint8_t> Report(std::initializer_list<Contact> contacts, uint8_t status = kTouching) {
    std::vector<ContactEntry> entries;
    for (const Contact& c : contacts) entries.push_back({status, c.id, c.x, c.y});
    const velmora::Report r = EncodeContactReport(entries.data(), static_cast<int>(entries.size()),
                                                  static_cast<uint8_t>(entries.size()));
    return {r.begin(), r.end()};
}

// A serial reader on fake time with a board application that asked for the tables.
struct Rig : TestRig {
    explicit Rig(bool gestures) {
        com.open = true;
        ctx.settings.gesturesSetting = gestures ? 1 : 0;
        windows.liveWindows[kBoard] = true;
        ctx.board.boardWindow = kBoard;
        ctx.board.boardRequested = 1;
        clock.onAdvance = [this](uint32_t now) {
            if (now == endAt) ctx.link.comReaderStop = true;
            if (onTime) onTime(now);
        };
    }
    // Reports kReportEveryMs apart from `at`; the time of the last one.
    uint32_t Feed(uint32_t at, const std::vector<std::vector<uint8_t>>& reports) {
        for (const auto& r : reports) {
            com.Feed(at, r);
            at += kReportEveryMs;
        }
        return at - kReportEveryMs;
    }
    // A tap of contact 0: down, then its lift 30 ms later.
    void Tap(uint32_t at, uint16_t x, uint16_t y) {
        com.Feed(at, Report({{0, x, y}}));
        com.Feed(at + 30, Report({{0, x, y}}, kLifted));
    }
    void RunUntil(uint32_t end) {
        endAt = end;
        ComReaderThread(ctx, ctx.link.comReaderGeneration);
    }
    std::vector<MouseCall> Calls(uint32_t flags, uint32_t from = 0) const {
        std::vector<MouseCall> out;
        for (const MouseCall& c : mouse.calls) {
            if (c.flags == flags && c.at >= from) out.push_back(c);
        }
        return out;
    }
    uint32_t endAt = 0;
    std::function<void(uint32_t)> onTime;
};

// A drag whose lift report is lost: the button goes up once the frame has not named the contact
// for the expiry time, at its last position, and not a millisecond before.
TEST(LostLift, DragIsReleasedAtTheExpiryAtItsLastPosition) {
    for (bool gestures : {false, true}) {
        SCOPED_TRACE(gestures ? "gestures on" : "gestures off");
        Rig rig(gestures);
        std::vector<std::vector<uint8_t>> drag;
        for (uint16_t i = 0; i < 30; ++i) drag.push_back(Report({{0, uint16_t(1000 + 100 * i), 2000}}));
        const uint32_t last = rig.Feed(1010, drag);
        rig.RunUntil(5000);

        const auto downs = rig.Calls(kLeftDown), ups = rig.Calls(kLeftUp);
        ASSERT_EQ(downs.size(), 1u);
        ASSERT_EQ(ups.size(), 1u);
        EXPECT_GE(ups[0].at, last + kContactExpiryMs);
        EXPECT_LE(ups[0].at, last + kContactExpiryMs + 1);
        EXPECT_EQ(ups[0].dx, 2 * (1000 + 100 * 29));
        EXPECT_EQ(ups[0].dy, 2 * 2000);
        EXPECT_EQ(rig.mouse.calls.back().flags, kLeftUp);  // nothing after it
        EXPECT_EQ(rig.com.overruns, 0);
    }
}

// With gestures on, a pinch whose lift is lost: Ctrl goes up at the expiry, no wheel step
// follows, and each of the next taps is a whole click.
TEST(LostLift, PinchReleasesCtrlAndTheNextTapsClick) {
    Rig rig(true);
    std::vector<std::vector<uint8_t>> pinch(3, Report({{0, 14500, 16000}}));
    for (uint16_t i = 0; i < 20; ++i) {
        pinch.push_back(Report({{0, uint16_t(14500 - 200 * i), 16000}, {1, uint16_t(17500 + 200 * i), 16000}}));
    }
    const uint32_t last = rig.Feed(1010, pinch);
    const uint16_t tapX[] = {4000, 12000, 20000};
    for (int k = 0; k < 3; ++k) rig.Tap(2000 + 1000 * k, tapX[k], 8000);
    rig.RunUntil(6000);

    ASSERT_EQ(rig.mouse.keys.size(), 2u);
    EXPECT_EQ(rig.mouse.keys[0].flags, 0u);  // Ctrl down during the pinch...
    EXPECT_EQ(rig.mouse.keys[1].flags, kKeyUp);  // ...and up once the fingers have expired
    EXPECT_GE(rig.mouse.keys[1].at, last + kContactExpiryMs);
    EXPECT_LE(rig.mouse.keys[1].at, last + kContactExpiryMs + 1);
    EXPECT_FALSE(rig.Calls(kWheel).empty());
    EXPECT_TRUE(rig.Calls(kWheel, rig.mouse.keys[1].at).empty());
    std::vector<std::pair<uint32_t, int32_t>> buttons;
    for (const MouseCall& c : rig.mouse.calls) {
        if (c.flags == kLeftDown || c.flags == kLeftUp) buttons.emplace_back(c.flags, c.dx / 2);
    }
    const std::vector<std::pair<uint32_t, int32_t>> clicks = {
        {kLeftDown, tapX[0]}, {kLeftUp, tapX[0]}, {kLeftDown, tapX[1]},
        {kLeftUp, tapX[1]},   {kLeftDown, tapX[2]}, {kLeftUp, tapX[2]}};
    EXPECT_EQ(buttons, clicks);
}

// Contact 3 drops out of the reports while 0 and 1 go on; then the frame falls silent. The board
// sees each lift in a table, as the lost lift reports would have shown it, and its stroke ends
// only when nothing is down; the button goes up with contact 0. (Not contact 2: the entry that
// ends a report of contacts 0 and 1 names id 2, which lifts it.)
TEST(LostLift, LeftOutThenSilentContactsAreLiftedForTheBoardAndTheMouse) {
    Rig rig(false);
    const Contact c0{0, 1000, 1000}, c1{1, 5000, 1000}, c3{3, 9000, 1000};
    const uint32_t allThree = rig.Feed(1010, std::vector<std::vector<uint8_t>>(10, Report({c0, c1, c3})));
    const uint32_t lastReport = rig.Feed(allThree + kReportEveryMs,
                                         std::vector<std::vector<uint8_t>>(50, Report({c0, c1})));
    rig.RunUntil(3000);

    auto stateOf = [](const CopyDataSent& t, int id) { return t.payload[12 * id + 1]; };
    const auto up = static_cast<uint8_t>(ContactState::Up);
    const auto held = static_cast<uint8_t>(ContactState::Move);
    // One table per report, then one for the silence.
    ASSERT_EQ(rig.windows.sent.size(), 10u + 50u + 1u);
    size_t firstWithout3 = 0;
    while (firstWithout3 < rig.windows.sent.size() && stateOf(rig.windows.sent[firstWithout3], 3) != up) {
        ++firstWithout3;
    }
    // Contact 3 was last named at `allThree`: lifted with the first report the expiry later.
    EXPECT_EQ(firstWithout3, 10u + (kContactExpiryMs / kReportEveryMs) - 1);
    const CopyDataSent& liftOf3 = rig.windows.sent[firstWithout3];
    EXPECT_EQ(liftOf3.dwData, 2u);  // the report's own count
    EXPECT_EQ(stateOf(liftOf3, 0), held);
    EXPECT_EQ(stateOf(liftOf3, 1), held);
    // The silence: 0 and 1 lifted together, in a table counting both, which ends the stroke.
    const CopyDataSent& silence = rig.windows.sent.back();
    EXPECT_EQ(silence.dwData, 2u);
    for (int id : {0, 1, 3}) EXPECT_EQ(stateOf(silence, id), up) << id;
    EXPECT_EQ(rig.ctx.board.boardRequested, 0);
    for (const ContactRecord& r : rig.ctx.contacts.records) EXPECT_EQ(r.state, up);

    const auto ups = rig.Calls(kLeftUp);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_GE(ups[0].at, lastReport + kContactExpiryMs);
    EXPECT_LE(ups[0].at, lastReport + kContactExpiryMs + 1);
}

// The reader is replaced in the middle of a zoom: Ctrl goes up as the old reader ends, and the
// first whole touch the new reader sees is a click.
TEST(LostLift, AfterAReaderRestartMidGestureTheFirstTouchClicks) {
    Rig rig(true);
    StartComReader(rig.ctx);
    std::vector<std::vector<uint8_t>> pinch(3, Report({{0, 14500, 16000}}));
    for (uint16_t i = 0; i < 10; ++i) {
        pinch.push_back(Report({{0, uint16_t(14500 - 200 * i), 16000}, {1, uint16_t(17500 + 200 * i), 16000}}));
    }
    const uint32_t last = rig.Feed(1010, pinch);
    rig.onTime = [&](uint32_t now) {
        if (now == last + 20) StartComReader(rig.ctx);
    };
    rig.threads.started[0].body();
    ASSERT_EQ(rig.mouse.keys.size(), 2u);  // Ctrl down, and up as the reader ended
    EXPECT_EQ(rig.mouse.keys[1].flags, kKeyUp);
    EXPECT_TRUE(rig.Calls(kLeftDown).empty());

    rig.Tap(5000, 6000, 6000);
    rig.endAt = 6000;
    rig.threads.started[1].body();
    EXPECT_EQ(rig.Calls(kLeftDown, 5000).size(), 1u);
    EXPECT_EQ(rig.Calls(kLeftUp, 5000).size(), 1u);
}

// Identify takes the touches while its prompts show and swallows lifts: whatever was held when
// it began is let go, and the first touch after it clicks.
TEST(LostLift, IdentifySwallowingALiftLeavesNothingHeld) {
    for (bool gestures : {false, true}) {
        SCOPED_TRACE(gestures ? "gestures on: a zoom" : "gestures off: a press");
        Rig rig(gestures);
        std::vector<std::vector<uint8_t>> held(3, Report({{0, 14500, 16000}}));
        for (uint16_t i = 0; i < 30; ++i) {
            held.push_back(gestures ? Report({{0, uint16_t(14500 - 100 * i), 16000},
                                              {1, uint16_t(17500 + 100 * i), 16000}})
                                    : Report({{0, uint16_t(14500 - 100 * i), 16000}}));
        }
        const uint32_t last = rig.Feed(1010, held);
        rig.com.Feed(last + 10, gestures ? Report({{0, 11500, 16000}, {1, 20500, 16000}}, kLifted)
                                         : Report({{0, 11500, 16000}}, kLifted));
        const uint32_t identifyAt = last - 50, identifyEnds = last + 100;
        rig.onTime = [&](uint32_t now) {
            if (now == identifyAt) StartIdentify(rig.ctx, 2);
            if (now == identifyEnds) OnIdentifyEscape(rig.ctx);
        };
        rig.Tap(2000, 6000, 6000);
        rig.RunUntil(3000);

        if (gestures) {
            ASSERT_EQ(rig.mouse.keys.size(), 2u);
            EXPECT_EQ(rig.mouse.keys[1].flags, kKeyUp);
            EXPECT_LT(rig.mouse.keys[1].at, identifyEnds);
        } else {
            const auto ups = rig.Calls(kLeftUp);
            ASSERT_FALSE(ups.empty());
            EXPECT_LT(ups[0].at, identifyEnds);
        }
        // The tap after Identify: one whole click, and the only button events after it ended.
        std::vector<uint32_t> after;
        for (const MouseCall& c : rig.mouse.calls) {
            if (c.at >= identifyEnds) after.push_back(c.flags);
        }
        EXPECT_EQ(after, (std::vector<uint32_t>{kMove, kLeftDown, kLeftUp}));
    }
}

// The Touch Test opens, or touch is paused, while a finger rests on the frame (with gestures: a
// zoom holds Ctrl): the button or Ctrl goes up at once, between two reports; the rest of that
// touch sends nothing, not even once the test has closed or the pause ended before its lift (no
// long-press click of a resting finger); the next tap is a whole click.
TEST(LostLift, TouchTestAndPauseLetGoOfWhatIsHeldAtOnceAndTakeTheRestOfTheTouch) {
    const struct {
        const char* name;
        void (*begin)(Context&);
        void (*end)(Context&);
    } takers[] = {
        {"Touch Test", [](Context& c) { OpenTouchTest(c); }, [](Context& c) { CloseTouchTest(c); }},
        {"Pause Touch", [](Context& c) { OnPauseTouch(c); }, [](Context& c) { OnPauseTouch(c); }},
    };
    for (const auto& taker : takers)
    for (bool gestures : {false, true}) {
        SCOPED_TRACE(testing::Message() << taker.name << ", "
                                        << (gestures ? "gestures on: a zoom" : "gestures off: a resting finger"));
        Rig rig(gestures);
        rig.ctx.link.linkKind = LinkKind::Serial;
        std::vector<std::vector<uint8_t>> held(3, Report({{0, 14500, 16000}}));
        for (uint16_t i = 0; i < 100; ++i) {
            held.push_back(gestures ? Report({{0, uint16_t(14500 - 100 * i), 16000},
                                              {1, uint16_t(17500 + 100 * i), 16000}})
                                    : Report({{0, 14500, 16000}}));
        }
        const uint32_t last = rig.Feed(1010, held);
        rig.com.Feed(last + kReportEveryMs,
                     gestures ? Report({{0, 4600, 16000}, {1, 27400, 16000}}, kLifted)
                              : Report({{0, 14500, 16000}}, kLifted));
        // Between two reports; closed again while the finger still rests.
        const uint32_t openAt = 1010 + 30 * kReportEveryMs + 5, closeAt = last - 300;
        rig.onTime = [&](uint32_t now) {
            if (now == openAt) taker.begin(rig.ctx);
            if (now == closeAt) taker.end(rig.ctx);
        };
        rig.Tap(3000, 6000, 6000);
        rig.RunUntil(4000);

        std::vector<uint32_t> during, after;
        for (const MouseCall& c : rig.mouse.calls) {
            if (c.at >= openAt && c.at < 3000) during.push_back(c.flags);
            if (c.at >= 3000) after.push_back(c.flags);
        }
        if (gestures) {
            ASSERT_EQ(rig.mouse.keys.size(), 2u);
            EXPECT_EQ(rig.mouse.keys[0].flags, 0u);
            EXPECT_EQ(rig.mouse.keys[1].flags, kKeyUp);
            EXPECT_EQ(rig.mouse.keys[1].at, openAt);
            EXPECT_EQ(during, std::vector<uint32_t>{});
        } else {
            EXPECT_TRUE(rig.mouse.keys.empty());
            ASSERT_EQ(rig.Calls(kLeftDown).size(), 2u);  // the resting finger's, the tap's
            ASSERT_EQ(rig.Calls(kLeftUp, openAt).size(), 2u);
            EXPECT_EQ(rig.Calls(kLeftUp, openAt)[0].at, openAt);
            EXPECT_EQ(during, std::vector<uint32_t>{kLeftUp});
        }
        EXPECT_EQ(after, (std::vector<uint32_t>{kMove, kLeftDown, kLeftUp}));
    }
}

}  // namespace
}  // namespace velmora::test
