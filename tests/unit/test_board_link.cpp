// The board application link as scripts of requests, contact reports and tool-window lookups,
// checked against the exact copy-data records sent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/input/board_link.h"
#include "core/link/frame_protocol.h"
#include "core/link/readers.h"
#include "fakes.h"

namespace velmora::test {
namespace {

constexpr WindowHandle kBoardApp = 0x1001;
constexpr WindowHandle kToolWindow = 0x2002;

std::vector<uint8_t> Bytes(const ContactTable& table) {
    const auto* p = reinterpret_cast<const uint8_t*>(&table);
    return std::vector<uint8_t>(p, p + sizeof table);
}

class BoardLink : public ::testing::Test {
protected:
    BoardLink() { rig.windows.liveWindows[kBoardApp] = true; }

    // One decoded contact report: the table changes as the reader would change it, then the link
    // forwards it. Returns the table as it stood when forwarded.
    std::vector<uint8_t> Report(int reportCount, int upCount) {
        ++serial;
        ContactTable& t = rig.ctx.contacts;
        t.records[0].state = static_cast<uint8_t>(upCount > 0 ? ContactState::Up : ContactState::Move);
        t.records[0].x = 2 * serial;
        t.records[0].y = 65534 - 2 * serial;
        t.records[7].x = 4 * serial;  // a record this report would not mention still goes along
        ForwardContacts(rig.ctx, reportCount, upCount);
        return Bytes(t);
    }

    int Requested() const { return rig.ctx.board.boardRequested.load(); }
    WindowHandle Target() const { return rig.ctx.board.boardWindow.load(); }
    bool Suppressed() const { return rig.ctx.board.areaSuppressed.load(); }

    TestRig rig;
    int serial = 0;
};

TEST_F(BoardLink, RequestForwardsEveryReportOfTheStrokeIncludingTheLast) {
    OnBoardRequest(rig.ctx, kBoardApp);
    EXPECT_EQ(Requested(), 1);
    EXPECT_EQ(Target(), kBoardApp);
    EXPECT_TRUE(rig.windows.sent.empty());

    struct Step {
        int count, up;
    };
    const Step stroke[] = {{2, 0}, {2, 0}, {2, 1}, {1, 1}};
    for (const Step& s : stroke) {
        const size_t before = rig.windows.sent.size();
        const std::vector<uint8_t> table = Report(s.count, s.up);
        ASSERT_EQ(rig.windows.sent.size(), before + 1);
        const CopyDataSent& sent = rig.windows.sent.back();
        EXPECT_EQ(sent.window, kBoardApp);
        EXPECT_EQ(sent.dwData, static_cast<uint32_t>(s.count));
        EXPECT_EQ(sent.payload.size(), 120u);
        EXPECT_EQ(sent.payload, table);
    }
    EXPECT_EQ(Requested(), 0);
    EXPECT_EQ(Target(), kBoardApp);  // the end of a stroke keeps the target

    // Nothing more until the next request, however many contacts are reported.
    Report(1, 0);
    Report(3, 0);
    Report(3, 3);
    EXPECT_EQ(rig.windows.sent.size(), 4u);

    OnBoardRequest(rig.ctx, kBoardApp);
    Report(1, 0);
    EXPECT_EQ(rig.windows.sent.size(), 5u);
}

TEST_F(BoardLink, NothingIsSentWithoutARequest) {
    rig.ctx.board.boardWindow = kBoardApp;
    for (int i = 0; i < 5; ++i) Report(2, 0);
    EXPECT_TRUE(rig.windows.sent.empty());
}

// dwData is the report's own count, passed unchanged; the stroke ends when the up count equals it.
TEST_F(BoardLink, ReportCountAndEndOfStroke) {
    struct Case {
        int count, up;
        bool ends;
    };
    const Case cases[] = {
        {0, 0, true},  {1, 1, true},   {3, 3, true},   {3, 2, false},
        {1, 0, false}, {10, 0, false}, {255, 0, false}, {0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " up " << c.up);
        rig.windows.sent.clear();
        OnBoardRequest(rig.ctx, kBoardApp);
        Report(c.count, c.up);
        ASSERT_EQ(rig.windows.sent.size(), 1u);
        EXPECT_EQ(rig.windows.sent[0].dwData, static_cast<uint32_t>(c.count));
        EXPECT_EQ(Requested(), c.ends ? 0 : 1);
        Report(1, 0);
        EXPECT_EQ(rig.windows.sent.size(), c.ends ? 1u : 2u);
        Report(0, 0);  // leave no request behind for the next case
    }
}

TEST_F(BoardLink, AreaSelectionStopsForwardingUntilTheStrokeEnds) {
    OnBoardRequest(rig.ctx, kBoardApp);
    Report(1, 0);
    ASSERT_EQ(rig.windows.sent.size(), 1u);

    rig.ctx.board.areaSuppressed = true;
    Report(1, 0);
    Report(1, 0);
    Report(1, 1);  // even the stroke's last table stays back
    EXPECT_EQ(rig.windows.sent.size(), 1u);
    EXPECT_FALSE(Suppressed());
    EXPECT_EQ(Requested(), 0);

    OnBoardRequest(rig.ctx, kBoardApp);
    Report(1, 0);
    EXPECT_EQ(rig.windows.sent.size(), 2u);
}

// A frame button (or shortcut key, or hotkey) between the request and the end of the stroke looks
// up the tool window: the rest of the stroke goes there, or nowhere when there is none.
TEST_F(BoardLink, ToolWindowLookupMovesTheTargetOfTheRemainingTables) {
    for (const bool toolWindowExists : {true, false}) {
        SCOPED_TRACE(toolWindowExists ? "tool window open" : "no tool window");
        TestRig fresh;
        fresh.windows.liveWindows[kBoardApp] = true;
        if (toolWindowExists) fresh.windows.AddToolWindow(kToolWindow);
        Context& ctx = fresh.ctx;

        OnBoardRequest(ctx, kBoardApp);
        ForwardContacts(ctx, 1, 0);
        EXPECT_EQ(FindToolWindow(ctx), toolWindowExists);
        EXPECT_EQ(ctx.board.boardWindow.load(), toolWindowExists ? kToolWindow : 0u);
        ForwardContacts(ctx, 1, 0);
        ForwardContacts(ctx, 1, 1);
        EXPECT_EQ(ctx.board.boardRequested.load(), 0);

        std::vector<WindowHandle> targets;
        for (const CopyDataSent& s : fresh.windows.sent) targets.push_back(s.window);
        const std::vector<WindowHandle> expected =
            toolWindowExists ? std::vector<WindowHandle>{kBoardApp, kToolWindow, kToolWindow}
                             : std::vector<WindowHandle>{kBoardApp};
        EXPECT_EQ(targets, expected);
    }
}

TEST_F(BoardLink, FindToolWindowLooksForTheDialogCaptionedTrellion) {
    rig.windows.windows["#32770|Other"] = 0x3003;
    rig.windows.windows["Trellion|Trellion"] = 0x4004;
    rig.ctx.board.boardWindow = kBoardApp;
    EXPECT_FALSE(FindToolWindow(rig.ctx));
    EXPECT_EQ(Target(), 0u);  // stored even when nothing was found
    rig.windows.AddToolWindow(kToolWindow);
    EXPECT_TRUE(FindToolWindow(rig.ctx));
    EXPECT_EQ(Target(), kToolWindow);
}

TEST_F(BoardLink, RequestNamingNoWindowIsIgnored) {
    for (const WindowHandle bogus : {WindowHandle{0}, WindowHandle{0xDEAD}}) {
        SCOPED_TRACE(bogus);
        OnBoardRequest(rig.ctx, bogus);
        EXPECT_EQ(Requested(), 0);
        EXPECT_EQ(Target(), 0u);
        Report(1, 0);
        EXPECT_TRUE(rig.windows.sent.empty());
    }
    // Nor does it disturb a request that is in force.
    OnBoardRequest(rig.ctx, kBoardApp);
    OnBoardRequest(rig.ctx, 0xDEAD);
    EXPECT_EQ(Target(), kBoardApp);
    Report(1, 0);
    ASSERT_EQ(rig.windows.sent.size(), 1u);
    EXPECT_EQ(rig.windows.sent[0].window, kBoardApp);
}

TEST_F(BoardLink, ANewerRequestTakesOverTheStroke) {
    constexpr WindowHandle kSecondApp = 0x5005;
    rig.windows.liveWindows[kSecondApp] = true;
    OnBoardRequest(rig.ctx, kBoardApp);
    Report(2, 0);
    OnBoardRequest(rig.ctx, kSecondApp);
    EXPECT_EQ(Requested(), 1);
    Report(2, 2);
    ASSERT_EQ(rig.windows.sent.size(), 2u);
    EXPECT_EQ(rig.windows.sent[1].window, kSecondApp);
}

// A request that the board application makes while it handles the stroke's last table is ended
// with that stroke.
TEST_F(BoardLink, RequestDuringTheLastTableOfAStrokeEndsWithIt) {
    OnBoardRequest(rig.ctx, kBoardApp);
    rig.windows.onCopyData = [this] { OnBoardRequest(rig.ctx, kBoardApp); };
    Report(1, 1);
    EXPECT_EQ(Requested(), 0);
    rig.windows.onCopyData = nullptr;
    Report(1, 0);
    EXPECT_EQ(rig.windows.sent.size(), 1u);
}

TEST_F(BoardLink, AGoneReceiverDoesNotStopTheStrokeFromEnding) {
    OnBoardRequest(rig.ctx, kBoardApp);
    rig.windows.liveWindows.erase(kBoardApp);  // the board application exits mid-stroke
    Report(1, 0);
    Report(1, 1);
    EXPECT_EQ(rig.windows.sent.size(), 2u);  // attempted; the failure is not looked at
    EXPECT_EQ(Requested(), 0);
}

// Through the serial reader: dwData is report byte 61, every table of the stroke goes out up to
// and including the one that ends it, and each table is handled before that report's mouse events.
TEST(BoardLinkThroughReader, ForwardsEachDecodedReportBeforeItsMouseEvents) {
    TestRig rig;
    rig.windows.liveWindows[kBoardApp] = true;
    std::vector<size_t> mouseEventsBeforeTable;
    rig.windows.onCopyData = [&] { mouseEventsBeforeTable.push_back(rig.mouse.calls.size()); };
    rig.com.onRead = [&] {
        if (rig.com.pending.empty()) rig.ctx.link.comReaderStop = true;
    };
    struct Step {
        std::vector<ContactEntry> entries;
        uint8_t count;
    };
    const Step steps[] = {
        {{{3, 0, 10000, 12000}, {3, 4, 20000, 22000}, {0, 9, 0, 0}}, 2},
        {{{2, 0, 10010, 12010}, {3, 4, 20010, 22010}, {0, 9, 0, 0}}, 2},
        {{{2, 4, 20020, 22020}, {0, 9, 0, 0}}, 1},  // the last contact lifts: the stroke ends
        {{{3, 0, 15000, 15000}, {0, 9, 0, 0}}, 1},  // a new stroke, not asked for
    };
    for (const Step& st : steps) {
        const Report r = EncodeContactReport(st.entries.data(), static_cast<int>(st.entries.size()),
                                             st.count);
        rig.com.Feed(std::vector<uint8_t>(r.begin(), r.end()));
    }

    OnBoardRequest(rig.ctx, kBoardApp);
    ComReaderThread(rig.ctx, rig.ctx.link.comReaderGeneration.load());

    ASSERT_EQ(rig.windows.sent.size(), 3u);
    std::vector<uint32_t> counts;
    std::vector<uint8_t> state0, state4;
    for (const CopyDataSent& s : rig.windows.sent) {
        EXPECT_EQ(s.window, kBoardApp);
        ASSERT_EQ(s.payload.size(), 120u);
        counts.push_back(s.dwData);
        state0.push_back(s.payload[0 * 12 + 1]);
        state4.push_back(s.payload[4 * 12 + 1]);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{2, 2, 1}));
    EXPECT_EQ(state0, (std::vector<uint8_t>{0, 2, 2}));  // Down (a new press), Up, Up
    EXPECT_EQ(state4, (std::vector<uint8_t>{0, 1, 2}));
    int32_t lastX4 = 0;
    std::memcpy(&lastX4, &rig.windows.sent[2].payload[4 * 12 + 4], 4);
    EXPECT_EQ(lastX4, 40040);
    // Move and LeftDown for the first report, LeftUp for the second, before the next table each
    // time.
    EXPECT_EQ(mouseEventsBeforeTable, (std::vector<size_t>{0, 2, 3}));
    EXPECT_EQ(rig.ctx.board.boardRequested.load(), 0);
}

}  // namespace
}  // namespace velmora::test
