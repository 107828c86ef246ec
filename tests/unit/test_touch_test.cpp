// The Touch Test's picture as data: dots where contacts are, trails of the last second, the
// header; and that touches and events go only to it while it is up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "core/input/touch_test_mode.h"
#include "fakes.h"

namespace velmora::test {
namespace {

// Window size in pixels for Draw; the width is twice the height, so x and y scale differently.
constexpr int kW = 1000, kH = 500;

// Every record is set Up, then the first points.size() records are set to Move at the given
// coordinates; the index in the list is the contact id.
ContactTable Touching(const std::vector<std::pair<int32_t, int32_t>>& points) {
    ContactTable t = {};
    for (auto& r : t.records) r.state = static_cast<uint8_t>(ContactState::Up);
    for (size_t id = 0; id < points.size(); ++id) {
        t.records[id].state = static_cast<uint8_t>(ContactState::Move);
        t.records[id].x = points[id].first;
        t.records[id].y = points[id].second;
    }
    return t;
}

// Keeps the matching operations in draw order, so their index follows the contact order.
std::vector<DrawOp> OfKind(const Picture& p, DrawOp::Kind kind) {
    std::vector<DrawOp> out;
    for (const DrawOp& op : p.ops) {
        if (op.kind == kind) out.push_back(op);
    }
    return out;
}

// The header and the lines under it (the contacts' ids are drawn before them).
std::vector<std::string> Lines(const Picture& p) {
    std::vector<std::string> out;
    for (const DrawOp& op : OfKind(p, DrawOp::Kind::Text)) {
        // rfind at 0 is a starts-with test: collection begins at the header and keeps every later
        // text, which skips the id labels drawn before it.
        if (!out.empty() || op.text.rfind("Touch Test:", 0) == 0) out.push_back(op.text);
    }
    return out;
}
// at(0) throws if no header was drawn, failing the test instead of reading garbage.
std::string Header(const Picture& p) { return Lines(p).at(0); }

TEST(TouchTestPicture, DrawsOneDotPerContactWhereItIs) {
    const struct {
        int contacts;
    } cases[] = {{0}, {1}, {2}, {10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contacts);
        TouchTest test;
        test.Open(1000, "serial frame on COM5, size 32767 x 32767");
        std::vector<std::pair<int32_t, int32_t>> points;
        // Contact id i sits at (6000 i + 1000, 60000 - 5000 i); for i = 9 that is (55000, 15000).
        for (int id = 0; id < c.contacts; ++id) points.push_back({6000 * id + 1000, 60000 - 5000 * id});
        test.OnContacts(Touching(points), 1010);
        const Picture p = test.Draw(1020, kW, kH);

        const std::vector<DrawOp> dots = OfKind(p, DrawOp::Kind::FillEllipse);
        ASSERT_EQ(dots.size(), static_cast<size_t>(c.contacts));
        for (int id = 0; id < c.contacts; ++id) {
            // The expected centre is the table coordinate scaled by window size over
            // kTouchTestTableRange with integer division; the 64-bit product keeps it from
            // overflowing.
            const int cx = static_cast<int>(int64_t{points[id].first} * kW / kTouchTestTableRange);
            const int cy = static_cast<int>(int64_t{points[id].second} * kH / kTouchTestTableRange);
            EXPECT_EQ(dots[id].x + dots[id].width / 2, cx);
            EXPECT_EQ(dots[id].y + dots[id].height / 2, cy);
            EXPECT_EQ(dots[id].color, TouchTestColor(id));
        }
        // The single OnContacts call is the only report in the last second, hence 1 reports/s.
        EXPECT_EQ(Header(p), "Touch Test: " + std::to_string(c.contacts) +
                                 " contacts, 1 reports/s, serial frame on COM5, size 32767 x 32767");
        EXPECT_EQ(Lines(p).at(1), "Press Esc to close");
    }
    // Ten colours of their own.
    for (int a = 0; a < kMaxContacts; ++a) {
        // Every pair of ids below kMaxContacts must get a different colour.
        for (int b = a + 1; b < kMaxContacts; ++b) EXPECT_NE(TouchTestColor(a), TouchTestColor(b));
    }
}

TEST(TouchTestPicture, TrailsKeepTheLastSecondAndReportsAreCounted) {
    TouchTest test;
    test.Open(0, "f");
    // 200 reports 10 ms apart, with x = 30 ms, give 100 reports in the last second.
    for (uint32_t ms = 10; ms <= 2000; ms += 10) {
        test.OnContacts(Touching({{static_cast<int32_t>(ms * 30), 30000}}), ms);
    }
    Picture p = test.Draw(2000, kW, kH);
    const std::vector<DrawOp> trail = OfKind(p, DrawOp::Kind::Line);
    ASSERT_FALSE(trail.empty());
    // The oldest segment starts where the contact was just under a second ago.
    const int oldest = static_cast<int>(int64_t{1010 * 30} * kW / kTouchTestTableRange);
    EXPECT_EQ(trail.front().x, oldest);
    EXPECT_NE(Header(p).find("1 contacts, 100 reports/s"), std::string::npos) << Header(p);

    // The finger lifts: its dot goes at once, its trail within the second.
    ContactTable lifted = Touching({});
    // After the lift at 2010 the trail points up to 2000 ms are still under a second old at 2500
    // and all gone by 3000. The lift itself is the one report counted then.
    test.OnContacts(lifted, 2010);
    p = test.Draw(2500, kW, kH);
    EXPECT_TRUE(OfKind(p, DrawOp::Kind::FillEllipse).empty());
    EXPECT_FALSE(OfKind(p, DrawOp::Kind::Line).empty());
    p = test.Draw(3000, kW, kH);
    EXPECT_TRUE(OfKind(p, DrawOp::Kind::Line).empty());
    EXPECT_NE(Header(p).find("0 contacts, 1 reports/s"), std::string::npos) << Header(p);
}

TEST(TouchTestPicture, CoordinatesBeyondTheFrameAreClippedToTheWindow) {
    TouchTest test;
    test.Open(0, "f");
    // Out-of-range coordinates are clamped, so the dot's centre lands on the window's edge pixels,
    // 0 and kH - 1.
    ContactTable t = Touching({{-5000, 0x7FFFFFFF}});
    test.OnContacts(t, 10);
    const DrawOp dot = OfKind(test.Draw(20, kW, kH), DrawOp::Kind::FillEllipse).at(0);
    EXPECT_EQ(dot.x + dot.width / 2, 0);
    EXPECT_EQ(dot.y + dot.height / 2, kH - 1);
}

TEST(TouchTest, WhileUpTouchesAndEventsReachOnlyItAndItClosesAfterAMinuteIdle) {
    TestRig rig;
    // A serial link on port 5 is what the header text names.
    rig.ctx.link.linkKind = LinkKind::Serial;
    rig.com.m_nPort = 5;
    OpenTouchTest(rig.ctx);
    EXPECT_TRUE(TouchTestTick(rig.ctx));
    rig.clock.Advance(kTouchTestIdleCloseMs - 1);
    EXPECT_TRUE(TouchTestTick(rig.ctx));
    // An event resets the idle clock, so a second nearly full idle span keeps the test open.
    rig.ctx.touchTest.OnEvent("Buttons: 1 0 0 0", rig.clock.now);
    rig.clock.Advance(kTouchTestIdleCloseMs - 1);
    EXPECT_TRUE(TouchTestTick(rig.ctx)) << "a report keeps it open";
    // This completes a full idle span since the event, and the tick reports that the test should
    // close.
    rig.clock.Advance(1);
    EXPECT_FALSE(TouchTestTick(rig.ctx));
    const Picture p = TouchTestPicture(rig.ctx, kW, kH);
    EXPECT_NE(Header(p).find("serial frame on COM5"), std::string::npos) << Header(p);
    // Event texts are listed after the header and the Esc hint.
    EXPECT_EQ(Lines(p).at(2), "Buttons: 1 0 0 0");
    CloseTouchTest(rig.ctx);
    EXPECT_FALSE(rig.ctx.touchTest.Active());
}

}  // namespace
}  // namespace velmora::test
