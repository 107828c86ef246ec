#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/link/frame_protocol.h"
#include "core/link/readers.h"
#include "core/app/pause_touch.h"
#include "core/input/touch_test_mode.h"
#include "core/link/report_stages.h"
#include "fakes.h"
#include "real_threads.h"

namespace velmora::test {
namespace {

using S = ContactState;

std::vector<uint8_t> Bytes(const Report& r) { return {r.begin(), r.end()}; }

Report Contacts(std::initializer_list<ContactEntry> entries, uint8_t count) {
    return EncodeContactReport(entries.begin(), static_cast<int>(entries.size()), count);
}

S StateOf(const ContactTable& t, int id) { return static_cast<S>(t.records[id].state); }

constexpr WindowHandle kBoard = 77;

// A serial reader on fake time, with a board application that wants every contact table.
struct ComReaderRig : TestRig {
    ComReaderRig() {
        com.open = true;
        com.readWaitMs = 1;
        windows.liveWindows[kBoard] = true;
        RequestBoard();
        frameEvents.onCall = [this] { callTimes.push_back(clock.now); };
    }
    void RequestBoard() {
        ctx.board.boardWindow = kBoard;
        ctx.board.boardRequested = 1;
    }
    // Runs the reader body on this thread until fake time reaches endMs.
    void RunUntil(uint32_t endMs) {
        clock.onAdvance = [this, endMs](uint32_t now) {
            if (now >= endMs) ctx.link.comReaderStop = true;
            if (onTime) onTime(now);
        };
        ComReaderThread(ctx, ctx.link.comReaderGeneration);
    }
    std::vector<uint32_t> callTimes;
    std::function<void(uint32_t)> onTime;
};

// ---- the contact table ----

TEST(ContactTable, StateTransitionsOfOneEntry) {
    const struct {
        S before;
        uint8_t status;
        S after;
        int upCount;
        bool stored;
    } cases[] = {
        {S::Up, 3, S::Down, 0, true},    // a new touch starts with Down
        {S::Up, 2, S::Down, 0, true},    // ... whatever its status, and counts no lift
        {S::Down, 3, S::Move, 0, true},
        {S::Move, 7, S::Move, 0, true},
        {S::Move, 2, S::Up, 1, true},
        {S::Down, 4, S::Up, 1, true},
        {S::Down, 5, S::Down, 0, true},  // other codes only move the contact
        {S::Move, 0xFF, S::Move, 0, true},
        {S::Move, 0, S::Up, 0, false},   // end of list: lifted, position kept
        {S::Down, 1, S::Up, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "before " << int(c.before) << " status " << int(c.status));
        ContactTable table{};
        table.records[4] = {0, static_cast<uint8_t>(c.before), {0, 0}, 111, 222};
        const Report r = Contacts({{c.status, 4, 32767, 0}}, 1);
        const ContactReportResult res = ApplyContactReport(table, r.data());
        EXPECT_TRUE(res.valid);
        EXPECT_EQ(res.reportCount, 1);
        EXPECT_EQ(res.upCount, c.upCount);
        EXPECT_EQ(StateOf(table, 4), c.after);
        EXPECT_EQ(table.records[4].x, c.stored ? 65534 : 111);
        EXPECT_EQ(table.records[4].y, c.stored ? 0 : 222);
        const auto* raw = reinterpret_cast<const uint8_t*>(&table.records[4]);
        EXPECT_EQ(raw[0] | raw[2] | raw[3], 0);  // reserved bytes stay zero
    }
}

TEST(ContactTable, AStrokeOfOneIdRunsDownMoveUpDown) {
    ContactTable table{};
    table.records[2].state = static_cast<uint8_t>(S::Up);
    const struct {
        uint8_t status;
        S state;
        int up;
    } steps[] = {{3, S::Down, 0}, {3, S::Move, 0}, {2, S::Up, 1}, {2, S::Down, 0}};
    for (const auto& s : steps) {
        const Report r = Contacts({{s.status, 2, 10, 20}}, 1);
        EXPECT_EQ(ApplyContactReport(table, r.data()).upCount, s.up);
        EXPECT_EQ(StateOf(table, 2), s.state);
    }
}

TEST(ContactTable, ScanStopsAtTheEndOfTheList) {
    ContactTable table{};
    const Report r = Contacts({{3, 1, 5, 6}, {2, 3, 7, 8}, {1, 5, 9, 9}, {3, 6, 9, 9}}, 2);
    const ContactReportResult res = ApplyContactReport(table, r.data());
    EXPECT_TRUE(res.valid);
    EXPECT_EQ(res.reportCount, 2);
    EXPECT_EQ(res.upCount, 1);
    EXPECT_EQ(StateOf(table, 1), S::Move);
    EXPECT_EQ(table.records[1].x, 10);
    EXPECT_EQ(StateOf(table, 3), S::Up);
    EXPECT_EQ(StateOf(table, 5), S::Up);
    EXPECT_EQ(table.records[6].x, 0);  // after the end: untouched
    EXPECT_EQ(StateOf(table, 6), S::Down);
}

TEST(ContactTable, IdAboveNineAbandonsTheRestButKeepsEarlierEntries) {
    ContactTable table{};
    const Report r = Contacts({{3, 0, 1, 1}, {3, 1, 2, 2}, {4, 2, 3, 3}, {3, 12, 4, 4}, {3, 3, 5, 5}}, 5);
    EXPECT_FALSE(ApplyContactReport(table, r.data()).valid);
    EXPECT_EQ(table.records[0].x, 2);
    EXPECT_EQ(table.records[1].x, 4);
    EXPECT_EQ(StateOf(table, 2), S::Up);
    EXPECT_EQ(table.records[3].x, 0);
}

// ---- the serial reader ----

// Each report reaches the board with its count; the board's stroke ends when the report's
// lifts (upCount) match its count.
TEST(ComReader, DecodesContactReportsAndHandsThemOn) {
    const struct {
        Report report;
        bool strokeEnds;
    } steps[] = {
        {Contacts({{3, 0, 100, 200}, {3, 1, 300, 400}}, 2), false},
        {Contacts({{2, 0, 100, 200}, {2, 1, 300, 400}}, 2), true},
        {Contacts({{0, 3, 9, 9}}, 1), false},  // a status-0 entry lifts but counts no lift
    };
    // One reader for all three; the board asks again before each report.
    ComReaderRig rig;
    std::vector<std::vector<uint8_t>> tablesAtSend;
    rig.windows.onCopyData = [&] {
        const auto* table = reinterpret_cast<const uint8_t*>(&rig.ctx.contacts);
        tablesAtSend.emplace_back(table, table + sizeof(ContactTable));
    };
    std::vector<int32_t> requestedAfter;
    for (size_t i = 0; i < 3; ++i) rig.com.Feed(1010 + 50 * i, Bytes(steps[i].report));
    rig.onTime = [&](uint32_t now) {
        if (now == 1050 || now == 1100 || now == 1150) {
            requestedAfter.push_back(rig.ctx.board.boardRequested);
            rig.RequestBoard();
        }
    };
    rig.RunUntil(1150);
    ASSERT_EQ(rig.windows.sent.size(), 3u);
    ASSERT_EQ(requestedAfter.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& step = steps[i];
        EXPECT_EQ(rig.windows.sent[i].dwData, step.report[61]);
        EXPECT_EQ(rig.windows.sent[i].payload, tablesAtSend[i]);
        EXPECT_EQ(requestedAfter[i], step.strokeEnds ? 0 : 1);
    }
    EXPECT_EQ(rig.ctx.contacts.records[1].x, 600);
    EXPECT_EQ(StateOf(rig.ctx.contacts, 3), S::Up);
    EXPECT_FALSE(rig.mouse.calls.empty());
}

// With GESTURES=1 a two-finger stroke scrolls, and the board still gets every table.
TEST(ComReader, GesturesLeaveTheBoardEveryTable) {
    ComReaderRig rig;
    rig.ctx.settings.gesturesSetting = 1;
    std::vector<Report> reports = {Contacts({{3, 0, 10000, 20000}}, 1)};
    // Contact 1 30 ms later, then both 1000 frame units up per report: about 330 of 1080 px.
    for (uint16_t k = 0; k <= 10; ++k) {
        const uint16_t y = static_cast<uint16_t>(20000 - 1000 * k);
        reports.push_back(Contacts({{3, 0, 10000, y}, {3, 1, 12000, y}}, 2));
    }
    reports.push_back(Contacts({{2, 0, 10000, 10000}, {2, 1, 12000, 10000}}, 2));
    rig.com.Feed(1010, Bytes(reports[0]));
    for (size_t i = 1; i < reports.size(); ++i) rig.com.Feed(1030 + 10 * i, Bytes(reports[i]));
    rig.RunUntil(1200);

    EXPECT_EQ(rig.windows.sent.size(), reports.size());
    EXPECT_EQ(rig.ctx.board.boardRequested, 0);  // the stroke ended with both lifts
    std::vector<int32_t> wheel;
    for (const MouseCall& c : rig.mouse.calls) {
        EXPECT_TRUE(c.flags == 0x8001 || c.flags == 0x8801) << std::hex << c.flags;
        if (c.flags == 0x8801) wheel.push_back(static_cast<int32_t>(c.data));
    }
    EXPECT_EQ(wheel, std::vector<int32_t>(6, -120));
}

// Hex text to bytes, padded with zeros to `size`: reports written by hand from the frame's
// byte layout, so a layout mistake shared by the encoder and the decoder shows here.
std::vector<uint8_t> Hex(const std::string& text, size_t size = kReportSize) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    if (out.size() < size) out.resize(size, 0);
    return out;
}

TEST(ComReader, HandWrittenReportsMeanWhatTheFrameMeans) {
    ComReaderRig rig;
    // Contact 0 at (10000, 20000) touching, contact 1 at (5000, 3000) touching, then an end
    // entry naming id 9; byte 61: two contacts.
    std::vector<uint8_t> contacts = Hex(
        "02  03 00 10 27 20 4e  03 01 88 13 b8 0b  00 09 00 00 00 00");
    contacts[61] = 0x02;
    rig.com.Feed(1010, contacts);
    rig.com.Feed(1050, Hex("06 75 00 e8 03 d0 07 b8 0b a0 0f"));  // area 1000, 2000, 3000, 4000
    rig.com.Feed(1100, Hex("06 76 01 00 01 00"));                 // buttons 20 and 22 down
    rig.com.Feed(1150, Hex("06 71 05 00"));                       // a calibration reply
    rig.RunUntil(1250);

    ASSERT_EQ(rig.windows.sent.size(), 1u);
    EXPECT_EQ(rig.windows.sent[0].dwData, 2u);
    // Ten 12-byte records: reserved, state, two reserved, x * 2 and y * 2 as 32-bit LE.
    std::vector<uint8_t> table;
    const std::string lifted = "00 02 00 00  00 00 00 00  00 00 00 00 ";
    table = Hex("00 00 00 00  20 4e 00 00  40 9c 00 00 "     // 0: Down at (20000, 40000)
                "00 00 00 00  10 27 00 00  70 17 00 00 " +   // 1: Down at (10000, 6000)
                    lifted + lifted + lifted + lifted + lifted + lifted + lifted +  // 2..8 as at start
                    lifted,                                   // 9: the end entry keeps it lifted
                sizeof(ContactTable));
    EXPECT_EQ(rig.windows.sent[0].payload, table);
    EXPECT_EQ(rig.frameEvents.calls,
              (std::vector<std::string>{"area 2 1000 2000 3000 4000", "button 2 1 0 1 0"}));
    EXPECT_EQ(StatusText(rig.ctx), "CalibrateData return: 06 71 05 00 point:0\n");
}

TEST(ComReader, FramerDropsTornAndInvalidReportsAndResumesTheSearch) {
    ComReaderRig rig;
    const auto first = Bytes(Contacts({{3, 0, 0x1111, 0x1111}}, 1));
    // Torn: the rest comes 160 ms after the first byte. Its bytes carry no 0x02 or 0x06.
    rig.com.Feed(1010, {first.begin(), first.begin() + 20});
    rig.com.Feed(1170, {first.begin() + 20, first.end()});
    // Garbage, then a report whose fourth entry has id 12, then garbage, then a good report.
    rig.com.Feed(1300, {0x55, 0x00, 0xFF});
    rig.com.Feed(1300, Bytes(Contacts({{3, 5, 1, 1}, {3, 6, 2, 2}, {3, 7, 3, 3}, {3, 12, 4, 4}}, 4)));
    rig.com.Feed(1400, {0x41, 0x42});
    rig.com.Feed(1400, Bytes(Contacts({{3, 9, 0x0ABC, 0x0DEF}}, 1)));
    rig.RunUntil(1500);

    EXPECT_EQ(rig.ctx.contacts.records[0].x, 0);  // the torn report never landed
    EXPECT_EQ(rig.ctx.contacts.records[5].x, 2);
    EXPECT_EQ(rig.ctx.contacts.records[7].x, 6);
    EXPECT_EQ(rig.ctx.contacts.records[9].x, 2 * 0x0ABC);
    // Only the last report went to the board and the mouse.
    ASSERT_EQ(rig.windows.sent.size(), 1u);
    EXPECT_EQ(rig.windows.sent[0].dwData, 1u);
    EXPECT_TRUE(rig.com.pending.empty());
}

// Stage times on a clock that ticks at every reading, so that their order shows.
struct RecordingTrace : ReportTrace {
    FakeClock& clock;
    uint64_t readings = 0;
    std::vector<ReportStages> published;
    explicit RecordingTrace(FakeClock& c) : clock(c) {}
    uint64_t Ticks() override { return uint64_t{clock.now} * 1000 + ++readings; }
    uint32_t CurrentThreadId() override { return 42; }
    void Publish(const ReportStages& s) override { published.push_back(s); }
};

TEST(ComReader, NotesTheStagesOfEachContactReportAndNothingElse) {
    ComReaderRig rig;
    RecordingTrace trace(rig.clock);
    rig.ctx.ports.trace = &trace;
    uint64_t atCopy = 0;
    rig.windows.onCopyData = [&] { atCopy = trace.readings; };
    const auto report = Bytes(Contacts({{3, 0, 0x1234, 0x0567}}, 1));
    const auto torn = Bytes(Contacts({{3, 0, 0x1111, 0x1111}}, 1));
    rig.com.Feed(1010, {torn.begin(), torn.begin() + 30});  // never completed: not noted
    rig.com.Feed(1300, {report.begin(), report.begin() + 20});  // in two pieces
    rig.com.Feed(1340, {report.begin() + 20, report.end()});
    rig.com.Feed(1400, Bytes(EncodeButtonReport(1, 0, 0, 0)));  // an event report: not noted
    rig.RunUntil(1500);

    ASSERT_EQ(trace.published.size(), 1u);
    const ReportStages& s = trace.published[0];
    EXPECT_EQ(s.thread, 42u);
    EXPECT_EQ(s.key, 0x1234u | 0x0567u << 16);
    EXPECT_EQ(s.ticks[kStageBytesIn] / 1000, 1300u);  // the first piece
    EXPECT_EQ(s.ticks[kStageComplete] / 1000, 1340u);
    for (size_t i = 1; i < kStageCount; ++i) EXPECT_LT(s.ticks[i - 1], s.ticks[i]) << i;
    // The board's table went out between decoding and the forwarded stamp.
    EXPECT_GE(atCopy, s.ticks[kStageDecoded] % 1000);
    EXPECT_LT(atCopy, s.ticks[kStageForwarded] % 1000);
}

TEST(ComReader, SyncBytesTwoHundredMsApartStartTwoReports) {
    ComReaderRig rig;
    rig.com.Feed(1010, {0x02});
    rig.com.Feed(1210, Bytes(EncodeButtonReport(1, 0, 0, 1)));
    rig.RunUntil(1300);
    EXPECT_TRUE(rig.windows.sent.empty());
    EXPECT_EQ(rig.frameEvents.calls, (std::vector<std::string>{"button 2 1 0 0 1"}));
}

// The time test follows every read, also the read that completes the report.
TEST(ComReader, ReportCompletedJustAfter150msIsDropped) {
    for (uint32_t lastByteAfter : {150u, 151u}) {
        SCOPED_TRACE(lastByteAfter);
        ComReaderRig rig;
        rig.com.readWaitMs = 0;
        rig.com.onRead = [&] { rig.clock.Advance(1); };  // every read takes 1 ms
        const auto report = Bytes(Contacts({{3, 3, 0x0101, 0x0101}}, 1));
        const uint32_t syncAt = rig.clock.now + 1;  // the first read finds the sync byte
        rig.com.Feed(syncAt, {report.begin(), report.end() - 1});
        rig.com.Feed(syncAt + lastByteAfter, {report.back()});
        rig.RunUntil(syncAt + 300);
        EXPECT_EQ(rig.windows.sent.size(), lastByteAfter <= 150 ? 1u : 0u);
    }
}

TEST(ComReader, ShortcutStreamGivesOneDeferredCallWithTheLastPosition) {
    for (int setting : {1, 0}) {
        SCOPED_TRACE(setting);
        ComReaderRig rig;
        rig.ctx.settings.shortcutSetting = setting;
        uint32_t last = 0;
        for (int i = 0; i < 100; ++i) {
            last = 1010 + 10 * i;
            rig.com.Feed(last, Bytes(EncodeShortcutReport(100 + i, 2000 + i)));
        }
        // Shortcuts switched on well after the quiet period: a pending touch would fire now.
        rig.onTime = [&](uint32_t now) {
            if (now > last + 300) rig.ctx.settings.shortcutSetting = 1;
        };
        rig.RunUntil(last + 1000);
        if (setting == 1) {
            ASSERT_EQ(rig.frameEvents.calls, (std::vector<std::string>{"shortcut 199 2099"}));
            EXPECT_GT(rig.callTimes[0] - last, 200u);
            EXPECT_LE(rig.callTimes[0] - last, 206u);
        } else {
            EXPECT_TRUE(rig.frameEvents.calls.empty());
        }
    }
}

TEST(ComReader, AreaAndButtonReportsGoOutAtOnce) {
    ComReaderRig rig;
    rig.com.Feed(1010, Bytes(EncodeAreaReport(0x0102, 300, 400, 0x7FFF)));
    rig.com.Feed(1020, Bytes(EncodeButtonReport(1, 0, 1, 0)));
    rig.com.Feed(1030, Bytes(EncodeSizeReply(5, 5)));  // unknown event code: ignored
    rig.RunUntil(1100);
    EXPECT_EQ(rig.frameEvents.calls, (std::vector<std::string>{"area 2 258 300 400 32767",
                                                               "button 2 1 0 1 0"}));
    EXPECT_LE(rig.callTimes[0] - 1010, 3u);  // one idle pass at most
}

// The first reply only acknowledges the enter command; each later one advances the point.
TEST(ComReader, CalibrationRepliesCountAndAdvanceThePoint) {
    const struct {
        uint8_t data2, data3;
        int replies, step;
        size_t calls;
        const char* status;
    } steps[] = {
        {0, 0, 1, 1, 0, "CalibrateData return: 06 71 00 00 point:0\n"},
        {1, 0xAB, 2, 2, 1, "CalibrateData return: 06 71 01 ab point:1\n"},
        {2, 0, 3, 3, 2, "CalibrateData return: 06 71 02 00 point:2\n"},
    };
    ComReaderRig rig;
    rig.ctx.link.calibStep = 1;
    uint32_t t = 1010;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.replies);
        rig.com.Feed(t, Bytes(EncodeCalibrationReply(s.data2, s.data3)));
        rig.RunUntil(t += 50);
        EXPECT_EQ(rig.ctx.link.calibReplyCount, s.replies);
        EXPECT_EQ(rig.ctx.link.calibStep, s.step);
        EXPECT_EQ(rig.calibration.calls.size(), s.calls);
        EXPECT_EQ(StatusText(rig.ctx), s.status);
    }
}

TEST(ComReader, StopWaitsForThePauseToLift) {
    ComReaderRig rig;
    rig.com.Feed(1010, Bytes(EncodeButtonReport(1, 1, 1, 1)));
    rig.onTime = [&](uint32_t now) {
        rig.ctx.link.readerPaused = now >= 1020 && now < 1400;
        if (now >= 1100) rig.ctx.link.comReaderStop = true;
    };
    rig.com.Feed(1050, Bytes(EncodeButtonReport(2, 2, 2, 2)));  // arrives while paused
    rig.RunUntil(5000);
    EXPECT_GE(rig.clock.now, 1400u);
    EXPECT_LT(rig.clock.now, 1460u);
    EXPECT_EQ(rig.frameEvents.calls.size(), 1u);
}

// ---- the USB reader ----

struct UsbReaderRig : TestRig {
    UsbReaderRig() {
        usb.open = true;
        usb.readWaitMs = 1;
        ctx.link.connected = true;
        frameEvents.onCall = [this] { callTimes.push_back(clock.now); };
    }
    void RunUntil(uint32_t endMs) {
        clock.onAdvance = [this, endMs](uint32_t now) {
            if (now >= endMs) ctx.link.usbReaderStop = true;
            if (onTime) onTime(now);
        };
        UsbReaderThread(ctx, ctx.link.usbReaderGeneration);
    }
    std::vector<uint32_t> callTimes;
    std::function<void(uint32_t)> onTime;
};

TEST(UsbReader, ShortcutGateOfTwentyMs) {
    const struct {
        uint32_t spacing;
        int setting;
        size_t calls;
    } cases[] = {{10, 1, 1}, {20, 1, 1}, {21, 1, 5}, {30, 1, 5}, {30, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spacing << " ms, setting " << c.setting);
        UsbReaderRig rig;
        rig.ctx.settings.shortcutSetting = c.setting;
        for (int i = 0; i < 5; ++i) {
            rig.usb.Feed(1100 + c.spacing * i, Bytes(EncodeShortcutReport(10 + i, 20)));
        }
        rig.RunUntil(1400);
        ASSERT_EQ(rig.frameEvents.calls.size(), c.calls);
        if (c.calls > 0) {
            EXPECT_EQ(rig.frameEvents.calls[0], "shortcut 10 20");
        }
        EXPECT_EQ(rig.ctx.link.lastShortcutTick, 1100 + c.spacing * 4);
    }
}

TEST(UsbReader, EventsGoOutAndOtherReportsAreIgnored) {
    UsbReaderRig rig;
    const ContactEntry touch[] = {{3, 0, 1000, 1000}};
    rig.usb.Feed(1010, Bytes(EncodeContactReport(touch, 1, 1)));
    rig.usb.Feed(1010, Bytes(EncodeCalibrationReply(2, 0)));
    std::vector<uint8_t> area = Bytes(EncodeAreaReport(1, 2, 3, 4));
    area[0] = 0x01;  // byte 0 is not looked at on USB
    rig.usb.Feed(1010, area);
    rig.usb.Feed(1010, Bytes(EncodeButtonReport(0, 1, 0, 1)));
    rig.RunUntil(1100);
    EXPECT_EQ(rig.frameEvents.calls, (std::vector<std::string>{"area 1 1 2 3 4", "button 1 0 1 0 1"}));
    EXPECT_TRUE(rig.calibration.calls.empty());
    EXPECT_EQ(rig.ctx.contacts.records[0].x, 0);
    EXPECT_TRUE(rig.windows.sent.empty());
    EXPECT_TRUE(rig.mouse.calls.empty());
}

// The lines the Touch Test lists under its header and "Press Esc to close".
std::vector<std::string> TouchTestList(Context& ctx) {
    std::vector<std::string> lines;
    bool listing = false;
    for (const DrawOp& op : TouchTestPicture(ctx, 1000, 500).ops) {
        if (op.kind != DrawOp::Kind::Text) continue;
        if (listing) lines.push_back(op.text);
        listing = listing || op.text == "Press Esc to close";
    }
    return lines;
}

TEST(TouchTestWhileUp, FrameEventsAndTouchesAreListedAndGoNowhereElse) {
    for (const LinkKind link : {LinkKind::Serial, LinkKind::Usb}) {
        SCOPED_TRACE(link == LinkKind::Serial ? "serial" : "USB");
        ComReaderRig com;
        UsbReaderRig usb;
        TestRig& rig = link == LinkKind::Serial ? static_cast<TestRig&>(com) : usb;
        rig.ctx.link.linkKind = link;
        OpenTouchTest(rig.ctx);
        const ContactEntry touch[] = {{1, 0, 1000, 1000}};
        const std::vector<Report> reports = {EncodeAreaReport(1, 2, 3, 4),
                                             EncodeButtonReport(0, 1, 0, 1),
                                             EncodeContactReport(touch, 1, 1),
                                             EncodeShortcutReport(10, 20)};
        for (const Report& r : reports) {
            if (link == LinkKind::Serial) com.com.Feed(1010, Bytes(r));
            else usb.usb.Feed(1010, Bytes(r));
        }
        if (link == LinkKind::Serial) com.RunUntil(1100);
        else usb.RunUntil(1100);

        std::vector<std::string> listed = {"Area: x 1 to 2, y 3 to 4", "Buttons: 0 1 0 1"};
        if (link == LinkKind::Usb) listed.push_back("Shortcut key strip touched at 10, 20");
        EXPECT_EQ(TouchTestList(rig.ctx), listed);
        EXPECT_TRUE(rig.frameEvents.calls.empty());
        EXPECT_TRUE(rig.mouse.calls.empty());
        EXPECT_TRUE(rig.windows.sent.empty());
        EXPECT_TRUE(rig.windows.posted.empty());
    }
}

// While touch is paused no report acts, on either link: no area, button or shortcut key, no
// mouse input, no table to the board. The same reports unpaused do act, and the Touch Test still
// lists them while paused.
TEST(TouchPaused, NoReportActsOnEitherLinkAndTheTouchTestStillListsThem) {
    enum class Mode { Running, Paused, PausedWithTouchTest };
    for (const LinkKind link : {LinkKind::Serial, LinkKind::Usb}) {
        for (const Mode mode : {Mode::Running, Mode::Paused, Mode::PausedWithTouchTest}) {
            SCOPED_TRACE(testing::Message() << (link == LinkKind::Serial ? "serial " : "USB ")
                                            << static_cast<int>(mode));
            ComReaderRig com;
            UsbReaderRig usb;
            TestRig& rig = link == LinkKind::Serial ? static_cast<TestRig&>(com) : usb;
            rig.ctx.link.linkKind = link;
            rig.ctx.settings.shortcutSetting = 1;
            if (mode != Mode::Running) OnPauseTouch(rig.ctx);
            if (mode == Mode::PausedWithTouchTest) OpenTouchTest(rig.ctx);
            const ContactEntry down[] = {{kStatusTouching, 0, 1000, 1000}};
            const ContactEntry up[] = {{kStatusLifted, 0, 1000, 1000}};
            const std::vector<Report> reports = {EncodeAreaReport(1, 2, 3, 4),
                                                 EncodeButtonReport(0, 1, 0, 1),
                                                 EncodeContactReport(down, 1, 1),
                                                 EncodeContactReport(up, 1, 1),
                                                 EncodeShortcutReport(10, 20)};
            uint32_t at = 1010;
            for (const Report& r : reports) {
                if (link == LinkKind::Serial) com.com.Feed(at, Bytes(r));
                else usb.usb.Feed(at, Bytes(r));
                at += 10;
            }
            // The serial shortcut key acts once its strip has been quiet for 200 ms.
            if (link == LinkKind::Serial) com.RunUntil(1500);
            else usb.RunUntil(1500);

            const bool serial = link == LinkKind::Serial;
            if (mode == Mode::Running) {
                EXPECT_EQ(rig.frameEvents.calls.size(), 3u) << "area, buttons, shortcut key";
                EXPECT_EQ(rig.mouse.calls.empty(), !serial);
                EXPECT_EQ(rig.windows.sent.empty(), !serial) << "the board's tables";
                continue;
            }
            EXPECT_TRUE(rig.frameEvents.calls.empty());
            EXPECT_TRUE(rig.mouse.calls.empty());
            EXPECT_TRUE(rig.mouse.keys.empty());
            EXPECT_TRUE(rig.windows.sent.empty());
            EXPECT_TRUE(rig.windows.posted.empty());
            const std::vector<std::string> listed = {"Area: x 1 to 2, y 3 to 4", "Buttons: 0 1 0 1",
                                                     "Shortcut key strip touched at 10, 20"};
            if (mode == Mode::PausedWithTouchTest) EXPECT_EQ(TouchTestList(rig.ctx), listed);
        }
    }
}

TEST(UsbReader, ClearsThePauseAtStartAndStaysOffTheDeviceWhilePausedOrOffline) {
    UsbReaderRig rig;
    rig.ctx.link.readerPaused = true;
    rig.ctx.link.usbReaderStop = true;
    int readsWhileIdle = 0;
    rig.usb.onRead = [&] {
        if (rig.ctx.link.readerPaused || !rig.ctx.link.connected) ++readsWhileIdle;
    };
    rig.onTime = [&](uint32_t now) {
        rig.ctx.link.readerPaused = now >= 1100 && now < 1300;
        rig.ctx.link.connected = !(now >= 1400 && now < 1600);
    };
    // One button report in each phase; those of the idle phases wait for the reader's return.
    for (uint32_t at : {1050u, 1150u, 1350u, 1450u, 1650u}) {
        rig.usb.Feed(at, Bytes(EncodeButtonReport(1, 0, 0, 0)));
    }
    rig.RunUntil(1800);
    EXPECT_EQ(readsWhileIdle, 0);
    for (const WaitCall& w : rig.usb.waits) {
        const bool idle = (w.at >= 1100 && w.at < 1300) || (w.at >= 1400 && w.at < 1600);
        if (idle) {
            EXPECT_FALSE(w.forInput) << "a wait on the device at " << w.at;
        }
    }
    EXPECT_EQ(rig.callTimes, (std::vector<uint32_t>{1050, 1300, 1350, 1600, 1650}));
}

TEST(UsbReader, StopWhilePausedEndsWithin100ms) {
    UsbReaderRig rig;
    rig.clock.onAdvance = [&](uint32_t now) {
        if (now >= 1050) rig.ctx.link.readerPaused = true;
        if (now >= 1333) rig.ctx.link.usbReaderStop = true;
    };
    UsbReaderThread(rig.ctx, rig.ctx.link.usbReaderGeneration);
    EXPECT_LE(rig.clock.now - 1333, 100u);
    EXPECT_TRUE(rig.ctx.link.readerPaused);
}

// ---- reader lifecycle ----

TEST(ReaderLifecycle, ARunningReaderEndsWhenRetiredEvenIfItsSuccessorClearsTheStopFlag) {
    ComReaderRig rig;
    StartComReader(rig.ctx);
    auto oldReader = rig.threads.started[0].body;
    int readsAfterRetire = -1;
    rig.com.onRead = [&] {
        if (readsAfterRetire >= 0) {
            ++readsAfterRetire;
            return;
        }
        // Device removal and arrival while the old reader waits in a read.
        RetireComReader(rig.ctx);
        StartComReader(rig.ctx);
        rig.ctx.link.comReaderStop = false;  // what the new reader does first
        readsAfterRetire = 0;
    };
    rig.clock.onAdvance = [&](uint32_t now) {  // ends an old reader that lived on
        if (now > 5000) rig.ctx.link.comReaderStop = true;
    };
    oldReader();
    EXPECT_EQ(readsAfterRetire, 0);
    EXPECT_LT(rig.clock.now, 1100u);
}

TEST(ReaderLifecycle, ARunningUsbReaderEndsWhenRetiredEvenIfItsSuccessorClearsTheStopFlag) {
    UsbReaderRig rig;
    StartUsbReader(rig.ctx);
    auto oldReader = rig.threads.started[0].body;
    int readsAfterRetire = -1;
    rig.usb.onRead = [&] {
        if (readsAfterRetire >= 0) {
            ++readsAfterRetire;
            return;
        }
        RetireUsbReader(rig.ctx);
        StartUsbReader(rig.ctx);
        rig.ctx.link.usbReaderStop = false;  // what the new reader does first
        readsAfterRetire = 0;
    };
    rig.clock.onAdvance = [&](uint32_t now) {
        if (now > 5000) rig.ctx.link.usbReaderStop = true;
    };
    oldReader();
    EXPECT_EQ(readsAfterRetire, 0);
}

TEST(ReaderLifecycle, ARetiredReaderThatStartsLateEndsAtOnce) {
    ComReaderRig rig;
    StartComReader(rig.ctx);
    RetireComReader(rig.ctx);
    StartComReader(rig.ctx);
    ASSERT_EQ(rig.threads.started.size(), 2u);
    auto& oldReader = rig.threads.started[0].body;
    auto& newReader = rig.threads.started[1].body;

    int oldReads = -1;
    bool inOld = false;
    rig.com.onRead = [&] {
        // The successor is reading (it has cleared the stop flag); now the old one runs.
        if (oldReads >= 0 || inOld) return;
        ASSERT_FALSE(rig.ctx.link.comReaderStop);
        inOld = true;
        const int before = rig.com.readCalls;
        rig.clock.onAdvance = [&](uint32_t now) {  // an old reader that lived on stops here
            if (now > 5000) rig.ctx.link.comReaderStop = true;
        };
        oldReader();
        oldReads = rig.com.readCalls - before;
        rig.clock.onAdvance = nullptr;
        rig.ctx.link.comReaderStop = true;  // ends the successor
    };
    newReader();
    EXPECT_EQ(oldReads, 0);
}

TEST(ReaderLifecycle, StartJoinsFinishedRetiredThreadsAndNeverKeepsTwo) {
    TestRig rig;
    StartComReader(rig.ctx);
    RetireComReader(rig.ctx);
    EXPECT_TRUE(rig.ctx.link.comReaderStop);
    EXPECT_EQ(rig.ctx.link.comReaderThread, nullptr);
    StartUsbReader(rig.ctx);
    RetireUsbReader(rig.ctx);
    ASSERT_EQ(rig.ctx.link.retiredReaders.size(), 2u);

    rig.threads.started[0].thread->finished = true;  // the old serial reader has ended
    StartComReader(rig.ctx);
    ASSERT_EQ(rig.ctx.link.retiredReaders.size(), 1u);  // the USB one is still running
    EXPECT_EQ(rig.ctx.link.retiredReaders[0].get(), rig.threads.started[1].thread);
    EXPECT_FALSE(rig.threads.started[1].thread->joined);

    // Starting over a running reader retires it first.
    const uint32_t generation = rig.ctx.link.comReaderGeneration;
    StartComReader(rig.ctx);
    EXPECT_EQ(rig.ctx.link.comReaderGeneration, generation + 2);
    EXPECT_EQ(rig.ctx.link.retiredReaders.size(), 2u);
    EXPECT_EQ(rig.ctx.link.retiredReaders[1].get(), rig.threads.started[2].thread);
}

TEST(ReaderLifecycle, StopAllReadersReleasesAPausedSerialReader) {
    TestRig rig;
    StartUsbReader(rig.ctx);
    RetireUsbReader(rig.ctx);
    StartUsbReader(rig.ctx);
    StartComReader(rig.ctx);
    auto comBody = rig.threads.started[2].body;
    rig.com.readWaitMs = 1;
    rig.ctx.link.readerPaused = true;
    bool stopped = false;
    // The serial reader sits in its pause when Exit stops everything.
    rig.clock.onAdvance = [&](uint32_t now) {
        if (now > 5000) rig.ctx.link.readerPaused = false;  // ends a reader left paused
        if (now >= 1200 && !stopped) {
            stopped = true;
            StopAllReaders(rig.ctx);
        }
    };
    rig.com.onRead = [&] { ADD_FAILURE() << "read after the stop"; };
    comBody();
    EXPECT_LT(rig.clock.now, 1300u);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    EXPECT_TRUE(rig.ctx.link.usbReaderStop);
    EXPECT_EQ(rig.ctx.link.comReaderThread, nullptr);
    EXPECT_EQ(rig.ctx.link.usbReaderThread, nullptr);
    EXPECT_TRUE(rig.ctx.link.retiredReaders.empty());
}

// Real threads: Exit's stop reaches a paused serial reader, a busy USB reader and a retired one.
TEST(ReaderLifecycle, RealThreadsEndAfterStopAllReaders) {
    TestRig fakes;
    RealClock clock;
    BlockingComLink com;
    SilentUsbLink usb;
    RealThreads threads;
    Context ctx{Ports{clock, com, usb, fakes.mouse, fakes.windows, fakes.launcher, fakes.sdk,
                      fakes.settings, fakes.autostart, fakes.registry, fakes.shell, fakes.shell,
                      fakes.shell, fakes.shell, threads, fakes.debug},
                      ContextOptions{&fakes.frameEvents, &fakes.calibration}};
    ctx.link.connected = true;
    StartComReader(ctx);
    StartUsbReader(ctx);
    RetireComReader(ctx);
    StartComReader(ctx);
    ctx.link.readerPaused = true;
    StopAllReaders(ctx);  // would hang if a reader could not reach its stop test
    EXPECT_TRUE(ctx.link.retiredReaders.empty());
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {

// Every contact starts lifted, so the very first tap after start is a whole click.
TEST(ContactTableAtStart, FirstTapAfterStartIsAFullClick) {
    TestRig rig;
    for (const ContactRecord& r : rig.ctx.contacts.records) {
        EXPECT_EQ(r.state, static_cast<uint8_t>(ContactState::Up));
        EXPECT_EQ(r.x, 0);
        EXPECT_EQ(r.y, 0);
    }
    const ContactEntry down[] = {{3, 0, 1000, 2000}};
    const ContactEntry lift[] = {{2, 0, 1000, 2000}};
    for (const Report& r : {EncodeContactReport(down, 1, 1), EncodeContactReport(lift, 1, 1)}) {
        rig.com.Feed(std::vector<uint8_t>(r.begin(), r.end()));
    }
    rig.com.onRead = [&] {
        if (rig.com.pending.empty()) rig.ctx.link.comReaderStop = true;
    };
    ComReaderThread(rig.ctx, rig.ctx.link.comReaderGeneration.load());

    std::vector<uint32_t> flags;
    for (const MouseCall& c : rig.mouse.calls) flags.push_back(c.flags);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0x8001, 0x8003, 0x8005}));  // Move, LeftDown, LeftUp
}

}  // namespace velmora::test
