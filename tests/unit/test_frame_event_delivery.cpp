// The frame's shortcut keys, areas and side buttons as they reach the board application: key
// numbers, screen rectangles, button codes, the timing rules of each link on fake time, and the
// programs started when the board application is not running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/input/frame_event_delivery.h"
#include "core/link/frame_protocol.h"
#include "core/link/readers.h"
#include "core/link/serial_protocol.h"
#include "fakes.h"
#include "velmora/board_link.h"

namespace velmora::test {
namespace {

// Tests how shortcut touches, area rectangles and side-button reports from the frame become posted
// window messages, launches and calibration calls, all on fake time. Each test builds a Rig, which
// is a TestRig with the clock, screen size and 800x600 shortcut band set, and sometimes a fake
// tool window. It then calls ShortcutTouch, AreaEvent or ButtonEvent directly and inspects the
// fakes' posted messages, launched command lines, sleeps and context flags. DeliveryRig instead
// drives the real serial and USB readers, so the reports travel through FrameEventDelivery before
// they reach the same handlers.
constexpr WindowHandle kTool = 0x2002;
constexpr WindowHandle kRequester = 0x1001;
constexpr uint32_t kMsgToolWindow = 1930;
constexpr uint32_t kMsgAreaRect = 1994;

// Well after start: no area report ever found the window missing "less than 3000 ms ago".
constexpr uint32_t kLater = 100000;

// Expected command lines for a launch with no window found. The serial area list is the first two
// entries of the USB area list.
const std::vector<std::string> kSerialAreaLaunches = {"\"marlo.exe\" hand", "\"quenby.exe\""};
const std::vector<std::string> kUsbAreaLaunches = {
    "\"marlo.exe\" hand",      "\"quenby.exe\"",      "\"Ostrel Pad V1.0.exe\"",
    "\"Vimbo Pad.exe\"",       "\"Kelto Marlo.exe\"", "\"Rundle.exe\"",
    "\"Zephra2.0.exe\""};
// The button list starts the same first two programs as the area lists, but without the "hand"
// argument.
const std::vector<std::string> kUsbButtonLaunches = {"\"marlo.exe\"", "\"quenby.exe\""};

// Every Rig starts at kLater on a 1920x1080 screen. Tests that need a tool window open one
// explicitly, so a fresh Rig has none.
struct Rig : TestRig {
    Rig() {
        clock.now = kLater;
        shell.screenW = 1920;
        shell.screenH = 1080;
        ComputeShortcutBand(ctx.link.shortcutBand, 800, 600);  // xHigh 793, yLow 227, yHigh 373
    }
    void ToolWindowOpens() { windows.AddToolWindow(kTool); }
    // Clears every window in the fake, so a later lookup finds no tool window.
    void ToolWindowCloses() { windows.windows.clear(); }
    // A board application asks for the contact tables (the serial area rule needs it).
    void BoardRequests() {
        // Area tests need this flag to reach the serial path. Setting boardWindow to kRequester
        // lets tests see whether a lookup overwrote it.
        ctx.board.boardRequested = 1;
        ctx.board.boardWindow = kRequester;
    }
    // Filters the posted messages by message number, so area messages can be counted apart from
    // other posts.
    std::vector<PostedMessage> Posted(uint32_t message) const {
        std::vector<PostedMessage> out;
        for (const PostedMessage& p : windows.posted)
            if (p.message == message) out.push_back(p);
        return out;
    }
    // One USB area report at `at` that passes the burst gate: two reports 10 ms apart before it.
    void UsbAreaPassingGate(uint32_t at, int x1, int x2, int y1, int y2) {
        // The clock is left at `at`. Callers keep `at` at least 20 so that at - 20 cannot wrap,
        // which kLater guarantees.
        for (uint32_t t : {at - 20, at - 10, at}) {
            clock.now = t;
            AreaEvent(ctx, LinkKind::Usb, x1, x2, y1, y2);
        }
    }
    // Uses a fixed rectangle because the serial timing tests only count posts and launches, not
    // coordinates.
    void SerialArea(uint32_t at) {
        clock.now = at;
        AreaEvent(ctx, LinkKind::Serial, 100, 200, 300, 400);
    }
};

// ---- shortcut keys ----

TEST(ShortcutTouch, KeyNumbersAtTheEdgesOfTheBandAndStrips) {
    // With yLow 227, yHigh 373 and xHigh 793: y from 373 down to 367 gives key 1000, 366 gives
    // 1001, and 227 gives 1024. y values of 226, 374 and fractions just outside the band give no
    // key. x values of 3 and 7 are in the left strip and 8 is not; 793 and 799 are in the right
    // strip and 792 is not; 400 is mid-frame.
    const struct {
        double x, y;
        int key;  // 0: no key
    } cases[] = {
        {3, 373, 1000},   {3, 367, 1000},   {3, 366, 1001},  {3, 237, 1023}, {3, 227, 1024},
        {3, 226, 0},      {3, 374, 0},      {3, 373.5, 0},   {3, 226.5, 0},  {3, 300, 1012},
        {7, 300, 1012},   {8, 300, 0},      {792, 300, 0},   {793, 300, 1012},
        {799, 366, 1001}, {400, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        Rig rig;
        rig.ToolWindowOpens();
        ShortcutTouch(rig.ctx, c.x, c.y);
        if (c.key == 0) {
            EXPECT_TRUE(rig.windows.posted.empty());
            EXPECT_TRUE(rig.debug.lines.empty());
            // Rig starts with boardWindow 0. A touch outside the band must return before any
            // window lookup would write to it.
            EXPECT_EQ(rig.ctx.board.boardWindow.load(), 0u);  // no lookup either
            continue;
        }
        ASSERT_EQ(rig.windows.posted.size(), 1u);
        const PostedMessage& p = rig.windows.posted[0];
        EXPECT_EQ(p.window, kTool);
        EXPECT_EQ(p.message, kMsgToolWindow);
        EXPECT_EQ(p.wParam, static_cast<uintptr_t>(c.key));
        // The key number is sent in both wParam and lParam.
        EXPECT_EQ(p.lParam, c.key);
        EXPECT_EQ(StatusText(rig.ctx), "Shortcut key: " + std::to_string(c.key) + "\r\n");
        // Only key 1023 triggers the calibration hook. Every other key leaves its call list empty.
        EXPECT_EQ(rig.calibration.calls.empty(), c.key != 1023);
    }
}

// The band spans 147 y values, and each d moves one pixel down from its top.
TEST(ShortcutTouch, EveryKeyOfTheBandInTurn) {
    // From the top of the band down: 7 values of d for key 1000, 5 for 1024, 5 or 6 between.
    Rig rig;
    rig.ToolWindowOpens();
    // Indexed by key - 1000, so it counts how many y values map to each of the 25 keys.
    std::vector<int> widths(25, 0);
    for (int d = 0; d <= 146; ++d) {
        rig.windows.posted.clear();
        ShortcutTouch(rig.ctx, 3, 373 - d);
        ASSERT_EQ(rig.windows.posted.size(), 1u) << d;
        const int key = static_cast<int>(rig.windows.posted[0].wParam);
        ASSERT_GE(key, 1000);
        ASSERT_LE(key, 1024);
        ++widths[key - 1000];
    }
    // 147 values minus 7 and 5 leaves 135 for the 23 middle keys. That is 23 x 5 + 20, so exactly
    // 20 of them have width 6 and 3 have width 5.
    EXPECT_EQ(widths[0], 7);
    EXPECT_EQ(widths[24], 5);
    for (int k = 1; k < 24; ++k) {
        EXPECT_GE(widths[k], 5) << k;
        EXPECT_LE(widths[k], 6) << k;
    }
}

// Notes how many messages had been posted when the calibration started.
class OrderedCalibration : public RecordingCalibration {
public:
    explicit OrderedCalibration(FakeWindows& w) : windows(w) {}
    // Records the call, then captures the post count. A count of 0 proves calibration ran before
    // the key was posted.
    void OnCalibration() override {
        RecordingCalibration::OnCalibration();
        postedBefore = windows.posted.size();
    }
    FakeWindows& windows;
    // A sentinel value of 99, so a calibration that never runs fails the check against 0.
    size_t postedBefore = 99;
};

TEST(ShortcutTouch, Key1023StartsTheCalibrationOnceAndIsStillPostedAfterIt) {
    Rig rig;
    OrderedCalibration calibration(rig.windows);
    // Builds its own Context from the rig's fakes so it can plug in the ordering calibration
    // instead of the default recorder.
    Context ctx{Ports{rig.clock, rig.com, rig.usb, rig.mouse, rig.windows, rig.launcher, rig.sdk,
                      rig.settings, rig.autostart, rig.registry, rig.shell, rig.shell, rig.shell,
                      rig.shell, rig.threads, rig.debug}, ContextOptions{&rig.frameEvents,
                      &calibration}};
    // The Rig constructor computed the band only for rig.ctx, so this separate context needs its
    // own band.
    ComputeShortcutBand(ctx.link.shortcutBand, 800, 600);
    rig.ToolWindowOpens();
    // The point (3, 237) is key 1023 on the left strip.
    ShortcutTouch(ctx, 3, 237);
    EXPECT_EQ(calibration.calls, std::vector<std::string>{"OnCalibration"});
    EXPECT_EQ(calibration.postedBefore, 0u);
    ASSERT_EQ(rig.windows.posted.size(), 1u);
    EXPECT_EQ(rig.windows.posted[0].wParam, 1023u);
    EXPECT_EQ(rig.windows.posted[0].lParam, 1023);
}

// Only boardWindow reveals the lookup here. The test expects it cleared from kRequester to 0, with
// nothing posted and nothing launched.
TEST(ShortcutTouch, WithoutToolWindowTheKeyIsOnlyShownAndTheTargetCleared) {
    Rig rig;
    rig.BoardRequests();
    ShortcutTouch(rig.ctx, 3, 366);
    EXPECT_TRUE(rig.windows.posted.empty());
    EXPECT_EQ(StatusText(rig.ctx), "Shortcut key: 1001\r\n");
    EXPECT_EQ(rig.ctx.board.boardWindow.load(), 0u);  // the tables now go nowhere
    EXPECT_TRUE(rig.launcher.launched.empty());
}

// ---- areas ----

TEST(AreaEvent, SerialAreaWithoutRequestChangesNothing) {
    // Two serial areas, first with a tool window and then without, while boardRequested stays
    // unset. Neither case posts, launches, suppresses or stamps a timing tick.
    Rig rig;
    rig.ToolWindowOpens();
    rig.ctx.board.boardWindow = kRequester;
    rig.SerialArea(kLater);
    rig.ToolWindowCloses();
    rig.SerialArea(kLater + 5000);
    EXPECT_TRUE(rig.windows.posted.empty());
    EXPECT_TRUE(rig.launcher.launched.empty());
    EXPECT_FALSE(rig.ctx.board.areaSuppressed.load());
    EXPECT_EQ(rig.ctx.board.boardWindow.load(), kRequester);
    EXPECT_EQ(rig.ctx.areaTiming.serialAreaPostTick.load(), 0u);
    EXPECT_EQ(rig.ctx.areaTiming.serialLaunchTick.load(), 0u);
}

TEST(AreaEvent, RectangleIsOrderedWhateverCornerComesFirst) {
    // 8000 and 16000 of 32767 on 1920 pixels: 468, 937; 4000 and 12000 on 1080: 131, 395.
    const uintptr_t wParam = 468 | 131 << 16;
    const intptr_t lParam = 937 | 395 << 16;
    const struct {
        int x1, x2, y1, y2;
    } corners[] = {{16000, 8000, 12000, 4000}, {8000, 16000, 4000, 12000},
                   {16000, 8000, 4000, 12000}, {8000, 16000, 12000, 4000}};
    for (LinkKind link : {LinkKind::Serial, LinkKind::Usb}) {
        for (const auto& c : corners) {
            SCOPED_TRACE(testing::Message() << "link " << int(link) << " x1 " << c.x1 << " y1 " << c.y1);
            Rig rig;
            rig.ToolWindowOpens();
            if (link == LinkKind::Serial) {
                rig.BoardRequests();
                AreaEvent(rig.ctx, link, c.x1, c.x2, c.y1, c.y2);
            } else {
                rig.UsbAreaPassingGate(kLater, c.x1, c.x2, c.y1, c.y2);
            }
            ASSERT_EQ(rig.windows.posted.size(), 1u);
            const PostedMessage& p = rig.windows.posted[0];
            EXPECT_EQ(p.window, kTool);
            EXPECT_EQ(p.message, kMsgAreaRect);
            EXPECT_EQ(p.wParam, wParam);
            EXPECT_EQ(p.lParam, lParam);
        }
    }
}

// Each case maps the whole frame to one monitor's rectangle in virtual-desktop pixels, including
// monitors at negative coordinates.
TEST(AreaEvent, OnAChosenMonitorTheAreaIsInItsVirtualDesktopPixelsNegativeAsTwosComplement) {
    const struct {
        const char* name;
        MonitorRect monitor;
        int32_t left, top, right, bottom;  // of the whole frame
    } cases[] = {
        {"right of the primary", {1920, 0, 2720, 600}, 1920, 0, 2720, 600},
        {"left of and above the primary", {-800, -600, 0, 0}, -800, -600, 0, 0},
        {"left of the primary, taller", {-1280, -200, 0, 824}, -1280, -200, 0, 824},
    };
    for (const auto& c : cases) {
        for (LinkKind link : {LinkKind::Serial, LinkKind::Usb}) {
            SCOPED_TRACE(testing::Message() << c.name << ", link " << int(link));
            Rig rig;
            // Fake monitor entry fields: device path, display name, rectangle, and a false flag.
            rig.monitors.monitors.push_back({"\\\\?\\DISPLAY#B", "\\\\.\\DISPLAY2", c.monitor, false});
            // The stored setting names the monitor by the same path and display name. Its own
            // 0,0,1,1 rectangle is not what the test expects; the expected edges follow the
            // monitor list instead.
            rig.settings.strings["Setup/DISPLAY"] = "\\\\?\\DISPLAY#B|\\\\.\\DISPLAY2|0,0,1,1";
            LoadSettings(rig.ctx);
            rig.ToolWindowOpens();
            if (link == LinkKind::Serial) {
                rig.BoardRequests();
                // Corners x1 = 32767 and x2 = 0 in reverse order, and y from 0 to 32767, cover the
                // whole frame.
                AreaEvent(rig.ctx, link, 32767, 0, 0, 32767);
            } else {
                rig.UsbAreaPassingGate(kLater, 32767, 0, 0, 32767);
            }
            ASSERT_EQ(rig.windows.posted.size(), 1u);
            const PostedMessage& p = rig.windows.posted[0];
            EXPECT_EQ(VELMORA_AREA_LEFT(p.wParam), c.left);
            EXPECT_EQ(VELMORA_AREA_TOP(p.wParam), c.top);
            EXPECT_EQ(VELMORA_AREA_RIGHT(p.lParam), c.right);
            EXPECT_EQ(VELMORA_AREA_BOTTOM(p.lParam), c.bottom);
            // For left = -800 the low 16 bits hold 0xFCE0, the two's complement of -800, which the
            // area macros read back as a negative edge.
            EXPECT_EQ(p.wParam & 0xFFFFu, static_cast<uint32_t>(c.left) & 0xFFFFu);
        }
    }
}

TEST(AreaEvent, FullFrameMapsToTheWholeScreenAndUsbKeepsTheScreenSize) {
    Rig rig;
    rig.ToolWindowOpens();
    // The screen size changes after Rig construction, so the USB path must read it fresh when it
    // maps the area.
    rig.shell.screenW = 2560;
    rig.shell.screenH = 1440;
    rig.UsbAreaPassingGate(kLater, 32767, 0, 0, 32767);
    ASSERT_EQ(rig.windows.posted.size(), 1u);
    EXPECT_EQ(rig.windows.posted[0].wParam, 0u);
    // The full frame maps to the rectangle (0, 0, 2560, 1440), so wParam is 0.
    EXPECT_EQ(rig.windows.posted[0].lParam, 2560 | 1440 << 16);
    // The USB area also stores the screen size it used into ctx.link.screen.
    EXPECT_EQ(rig.ctx.link.screen.Load().Width(), 2560);
    EXPECT_EQ(rig.ctx.link.screen.Load().Height(), 1440);
}

TEST(AreaEvent, SerialAreaSuppressesTheStrokeEvenWhenDropped) {
    Rig rig;
    rig.ToolWindowOpens();
    rig.BoardRequests();
    rig.SerialArea(kLater);
    // Clears the flag so the next check shows the dropped report set it again.
    rig.ctx.board.areaSuppressed = false;
    rig.SerialArea(kLater + 5);  // dropped by the 15 ms rule
    EXPECT_EQ(rig.Posted(kMsgAreaRect).size(), 1u);
    EXPECT_TRUE(rig.ctx.board.areaSuppressed.load());
    // The lookup made for the first area replaced kRequester with the found tool window.
    EXPECT_EQ(rig.ctx.board.boardWindow.load(), kTool);
}

TEST(AreaEvent, AMessageAtMostEvery16Ms) {
    for (LinkKind link : {LinkKind::Serial, LinkKind::Usb}) {
        for (uint32_t gap : {15u, 16u}) {
            SCOPED_TRACE(testing::Message() << "link " << int(link) << " gap " << gap);
            Rig rig;
            rig.ToolWindowOpens();
            if (link == LinkKind::Serial) {
                rig.BoardRequests();
                rig.SerialArea(kLater);
                // A gap of 15 ms drops the second message and 16 ms posts it.
                rig.SerialArea(kLater + gap);
            } else {
                // The gate's third report posts at kLater. The next report, gap ms later, then
                // meets only the spacing rule.
                rig.UsbAreaPassingGate(kLater, 1, 2, 3, 4);
                rig.clock.now = kLater + gap;
                AreaEvent(rig.ctx, LinkKind::Usb, 1, 2, 3, 4);
            }
            EXPECT_EQ(rig.Posted(kMsgAreaRect).size(), gap == 15 ? 1u : 2u);
        }
    }
}

// The first area finds no window and launches the list. The window then opens, and a second area
// 2999 ms later is still held back while one at 3000 ms posts.
TEST(AreaEvent, NoMessageWithin3000MsOfAnAreaThatFoundNoToolWindow) {
    for (LinkKind link : {LinkKind::Serial, LinkKind::Usb}) {
        for (uint32_t after : {2999u, 3000u}) {
            SCOPED_TRACE(testing::Message() << "link " << int(link) << " after " << after);
            Rig rig;
            if (link == LinkKind::Serial) {
                rig.BoardRequests();
                rig.SerialArea(kLater);
                rig.ToolWindowOpens();
                rig.SerialArea(kLater + after);
            } else {
                rig.UsbAreaPassingGate(kLater, 1, 2, 3, 4);
                rig.ToolWindowOpens();
                rig.UsbAreaPassingGate(kLater + after, 1, 2, 3, 4);
            }
            // Only the first, windowless area launches: 2 programs on serial and 7 on USB.
            EXPECT_EQ(rig.launcher.launched.size(), link == LinkKind::Serial ? 2u : 7u);
            EXPECT_EQ(rig.Posted(kMsgAreaRect).size(), after == 2999 ? 0u : 1u);
        }
    }
}

TEST(AreaEvent, LaunchesAgainOnlyMoreThan2000MsAfterThePreviousAreaWithoutWindow) {
    for (LinkKind link : {LinkKind::Serial, LinkKind::Usb}) {
        // The expected output for a case is this list repeated once per launch.
        const std::vector<std::string>& list =
            link == LinkKind::Serial ? kSerialAreaLaunches : kUsbAreaLaunches;
        const auto area = [link](Rig& rig, uint32_t at) {
            if (link == LinkKind::Serial) {
                rig.SerialArea(at);
            } else {
                rig.UsbAreaPassingGate(at, 1, 2, 3, 4);
            }
        };
        const struct {
            std::vector<uint32_t> times;  // after kLater
            int lists;
        } cases[] = {
            {{0}, 1},
            {{0, 2000}, 1},
            {{0, 2001}, 2},
            // Every area without window restarts the 2000 ms, launched or not.
            {{0, 1500, 3000, 4500}, 1},
            {{0, 1500, 3501}, 2},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "link " << int(link) << " areas " << c.times.size()
                                            << " last " << c.times.back());
            Rig rig;
            rig.BoardRequests();
            for (uint32_t t : c.times) area(rig, kLater + t);
            std::vector<std::string> expected;
            for (int i = 0; i < c.lists; ++i) expected.insert(expected.end(), list.begin(), list.end());
            EXPECT_EQ(rig.launcher.launched, expected);
            EXPECT_TRUE(rig.Posted(kMsgAreaRect).empty());
            // After each windowless area the lookup leaves boardWindow at 0, replacing the
            // kRequester set by BoardRequests.
            EXPECT_EQ(rig.ctx.board.boardWindow.load(), 0u);
        }
    }
}

TEST(AreaEvent, UsbBurstGateDropsTheFirstTwoAndPostsEverySecondOneAfter) {
    Rig rig;
    rig.ToolWindowOpens();
    std::vector<uint32_t> postedAt;
    // Nine USB reports 10 ms apart, each with a different x1 so that every report differs from the
    // last.
    for (int i = 0; i < 9; ++i) {
        rig.clock.now = kLater + 10 * i;
        const size_t before = rig.windows.posted.size();
        AreaEvent(rig.ctx, LinkKind::Usb, 1000 + i, 2000, 3000, 4000);
        if (rig.windows.posted.size() > before) postedAt.push_back(10 * i);
    }
    // The first two reports are dropped and the third posts. Later posts land 20 ms apart, which
    // fits the 16 ms minimum spacing at this 10 ms report rate.
    EXPECT_EQ(postedAt, (std::vector<uint32_t>{20, 40, 60, 80}));
    // The USB link leaves the serial link's request state alone.
    EXPECT_FALSE(rig.ctx.board.areaSuppressed.load());
    EXPECT_EQ(rig.ctx.board.boardRequested.load(), 0);
}

TEST(AreaEvent, UsbBurstGateStartsANewBurstAfterMoreThan100Ms) {
    const struct {
        uint32_t second, third;  // after the first report
        bool posted;
    } cases[] = {
        {10, 20, true},
        {50, 100, true},    // within 100 ms of the first: passes
        {50, 101, false},   // more than 100 ms: the start of another burst
        {101, 111, false},  // a new burst from the second on; the third is too close to it
        // The counter is not reset by a pause: the new burst counts on from 1, so its second
        // report already passes.
        {101, 121, true},
    };
    // Only the third report of each case can post, so the expected count of 0 or 1 says whether it
    // passed the gate.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.second << " " << c.third);
        Rig rig;
        rig.ToolWindowOpens();
        for (uint32_t t : {0u, c.second, c.third}) {
            rig.clock.now = kLater + t;
            AreaEvent(rig.ctx, LinkKind::Usb, 1, 2, 3, 4);
        }
        EXPECT_EQ(rig.windows.posted.size(), c.posted ? 1u : 0u);
        EXPECT_TRUE(rig.launcher.launched.empty());
    }
}

TEST(AreaEvent, UsbAreaNeverLooksAtTheBoardRequest) {
    Rig rig;
    // No tool window exists here, so the single report that passes the gate runs the USB area
    // launch list, even though boardRequested was never set.
    rig.UsbAreaPassingGate(kLater, 1, 2, 3, 4);  // no request, no window: launches
    EXPECT_EQ(rig.launcher.launched, kUsbAreaLaunches);
    EXPECT_FALSE(rig.ctx.board.areaSuppressed.load());
}

// ---- side buttons ----

struct ButtonReport {
    // One report's four button bytes. A value of 1 means pressed and announces codes 20 to 23 in
    // byte order.
    int b2, b3, b4, b5;
};

// Returns each report's posted codes followed by -1, so a report that posts nothing shows up as a
// lone -1. Every post is also checked to be a tool-window message with lParam 0 sent to kTool, so
// callers must open the tool window first.
std::vector<int> PlayButtons(Rig& rig, LinkKind link, const std::vector<ButtonReport>& reports) {
    std::vector<int> codes;
    for (const ButtonReport& r : reports) {
        const size_t before = rig.windows.posted.size();
        ButtonEvent(rig.ctx, link, r.b2, r.b3, r.b4, r.b5);
        for (size_t i = before; i < rig.windows.posted.size(); ++i) {
            const PostedMessage& p = rig.windows.posted[i];
            EXPECT_EQ(p.message, kMsgToolWindow);
            EXPECT_EQ(p.lParam, 0);
            EXPECT_EQ(p.window, kTool);
            codes.push_back(static_cast<int>(p.wParam));
        }
        codes.push_back(-1);  // end of this report's messages
    }
    return codes;
}

TEST(ButtonEvent, NewlyPressedButtonsAndTheReleaseRules) {
    const struct {
        const char* name;
        std::vector<ButtonReport> reports;
        std::vector<int> codes;  // -1 ends each report
    } cases[] = {
        {"press, second press, release with one held, repeat",
         {{0, 0, 1, 0}, {0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}},
         {22, -1, 23, -1, 23, -1, -1}},
        {"two in one report: the higher byte first, the other on the next report",
         {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}},
         {23, -1, 22, -1, -1}},
        {"each byte has its code", {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}}, {20, -1, -1, 21, -1}},
        {"release of all: nothing", {{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {21, -1, -1, -1}},
        {"a value other than 1 is a release", {{0, 0, 0, 2}, {1, 0, 0, 2}}, {-1, 20, -1}},
        {"release announces the first still held, b5 before b2",
         {{1, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, 0, 0}},
         {20, -1, 22, -1, 20, -1}},
    };
    // The same press and release rules apply to both links.
    for (LinkKind link : {LinkKind::Serial, LinkKind::Usb}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "link " << int(link) << ": " << c.name);
            Rig rig;
            rig.ToolWindowOpens();
            EXPECT_EQ(PlayButtons(rig, link, c.reports), c.codes);
            EXPECT_TRUE(rig.launcher.launched.empty());
        }
    }
}

TEST(ButtonEvent, AButtonHeldWhenReportingStartsIsNotAnnounced) {
    Rig rig;
    rig.ToolWindowOpens();
    // The start-reporting reply: bytes 6..9 for codes 20..23.
    const Report reply = EncodeButtonReply(1, 0, 0, 1);
    StoreButtonStates(rig.ctx.link, reply.data());
    // The first report repeats the stored state and posts nothing. 21 is a new press. Releasing b2
    // then announces b5, code 23, as the first button still held.
    EXPECT_EQ(PlayButtons(rig, LinkKind::Serial, {{1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}}),
              (std::vector<int>{-1, 21, -1, 23, -1}));
}

// A report with no change still performs the lookup. boardWindow follows it, to 0 without a window
// and to kTool once the window exists.
TEST(ButtonEvent, LooksUpTheToolWindowEvenWhenNothingChanged) {
    Rig rig;
    rig.BoardRequests();
    ButtonEvent(rig.ctx, LinkKind::Serial, 0, 0, 0, 0);
    EXPECT_EQ(rig.ctx.board.boardWindow.load(), 0u);
    rig.ToolWindowOpens();
    ButtonEvent(rig.ctx, LinkKind::Serial, 0, 0, 0, 0);
    EXPECT_EQ(rig.ctx.board.boardWindow.load(), kTool);
    EXPECT_TRUE(rig.windows.posted.empty());
}

TEST(ButtonEvent, SerialPressWithoutToolWindowPostsToNoWindowAndStartsNothing) {
    Rig rig;
    rig.BoardRequests();
    ButtonEvent(rig.ctx, LinkKind::Serial, 0, 1, 0, 0);
    ASSERT_EQ(rig.windows.posted.size(), 1u);
    EXPECT_EQ(rig.windows.posted[0].window, 0u);
    EXPECT_EQ(rig.windows.posted[0].wParam, 21u);
    EXPECT_TRUE(rig.launcher.launched.empty());
    // The unchanged clock shows that serial presses never sleep waiting for a window.
    EXPECT_EQ(rig.clock.now, kLater);
}

TEST(ButtonEvent, UsbPressWithoutToolWindowStartsTheBoardAndDeliversOnceItsWindowIsThere) {
    // The window appears this long after the 1000 ms wait that follows the launch; the server
    // looks every 100 ms for 5000 ms.
    const struct {
        uint32_t appearsAfter;
        bool delivered;
        uint32_t deliveredAt;  // after the press
    } cases[] = {
        {0, true, 1000 + 500},
        {1, true, 1000 + 100 + 500},
        {250, true, 1000 + 300 + 500},
        {4900, true, 1000 + 4900 + 500},
        {4901, false, 0},
        {9000, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appearsAfter);
        Rig rig;
        const uint32_t press = rig.clock.now;
        // Runs on every fake clock advance, so the window appears exactly when the clock reaches
        // that time.
        rig.clock.onAdvance = [&](uint32_t now) {
            // Not yet there when the press itself looks.
            if (now >= press + 1000 + c.appearsAfter) rig.ToolWindowOpens();
        };
        ButtonEvent(rig.ctx, LinkKind::Usb, 0, 0, 0, 1);
        EXPECT_EQ(rig.launcher.launched, kUsbButtonLaunches);
        ASSERT_GE(rig.windows.posted.size(), 1u);
        EXPECT_EQ(rig.windows.posted[0].window, 0u);  // the first goes nowhere
        EXPECT_EQ(rig.windows.posted[0].wParam, 23u);
        if (c.delivered) {
            ASSERT_EQ(rig.windows.posted.size(), 2u);
            EXPECT_EQ(rig.windows.posted[1].window, kTool);
            EXPECT_EQ(rig.windows.posted[1].message, kMsgToolWindow);
            EXPECT_EQ(rig.windows.posted[1].wParam, 23u);
            EXPECT_EQ(rig.windows.posted[1].lParam, 0);
            EXPECT_EQ(rig.clock.now - press, c.deliveredAt);  // posted as the handler ends
        } else {
            EXPECT_EQ(rig.windows.posted.size(), 1u);
            EXPECT_EQ(rig.clock.now - press, 1000u + 5000u);
            EXPECT_EQ(rig.ctx.board.boardWindow.load(), 0u);
        }
        // Only through the clock: steps of 100 ms, then 500.
        ASSERT_FALSE(rig.clock.sleeps.empty());
        EXPECT_EQ(rig.clock.sleeps[0], 100u);
    }
}

TEST(ButtonEvent, UsbPressWithToolWindowOrAReleaseStartsNothing) {
    Rig rig;
    rig.ToolWindowOpens();
    // A press with a tool window present posts and launches nothing.
    ButtonEvent(rig.ctx, LinkKind::Usb, 1, 0, 0, 0);
    EXPECT_EQ(rig.windows.posted.size(), 1u);
    rig.ToolWindowCloses();
    ButtonEvent(rig.ctx, LinkKind::Usb, 1, 1, 0, 0);  // newly pressed 21: no window
    EXPECT_EQ(rig.launcher.launched, kUsbButtonLaunches);
    rig.launcher.launched.clear();
    ButtonEvent(rig.ctx, LinkKind::Usb, 1, 0, 0, 0);  // release, 20 announced again: no launch
    EXPECT_TRUE(rig.launcher.launched.empty());
    // The release announced b2 again as code 20. The launch list only runs on a new press.
    EXPECT_EQ(rig.windows.posted.back().wParam, 20u);
}

TEST(ButtonEvent, UsbWaitForTheBoardEndsWhenTheReaderIsStopped) {
    // Stopped while the programs come up (the frame unplugged right after the press), and while
    // the server looks for their window: the reader leaves within one 100 ms step.
    for (uint32_t stopAt : {300u, 2000u}) {
        SCOPED_TRACE(stopAt);
        Rig rig;
        const uint32_t press = rig.clock.now;
        rig.clock.onAdvance = [&](uint32_t now) {
            if (now >= press + stopAt) rig.ctx.link.usbReaderStop = true;
        };
        ButtonEvent(rig.ctx, LinkKind::Usb, 0, 0, 1, 0);
        EXPECT_EQ(rig.clock.now - press, stopAt);
        // Only the first post, sent to no window, is made. The stopped wait never posts a second
        // time.
        EXPECT_EQ(rig.windows.posted.size(), 1u);
    }
}

// ---- the handlers the readers call ----

// A context whose readers reach the real handlers.
struct DeliveryRig : Rig {
    // The readers call through `delivery`, which needs Bind before it forwards events to `live`.
    // The fake COM port must be open and the link marked connected for the serial loop to read.
    DeliveryRig() {
        delivery.Bind(live);
        ComputeShortcutBand(live.link.shortcutBand, 800, 600);
        com.open = true;
        com.readWaitMs = 1;
        live.link.connected = true;
    }
    FrameEventDelivery delivery;
    // A second context over the same fakes as rig.ctx. The readers use this one, so its band and
    // flags are set separately.
    Context live{Ports{clock, com, usb, mouse, windows, launcher, sdk, settings, autostart,
                       registry, shell, shell, shell, shell, threads, debug},
                       ContextOptions{&delivery, &calibration}};
    // Runs the serial reader loop on the calling thread until the fake clock reaches endMs and
    // raises the stop flag.
    void RunSerialUntil(uint32_t endMs) {
        clock.onAdvance = [this, endMs](uint32_t now) {
            if (now >= endMs) live.link.comReaderStop = true;
        };
        ComReaderThread(live, live.link.comReaderGeneration);
    }
};

// Copies an encoded report into a byte vector for the fake port feeds.
std::vector<uint8_t> Bytes(const Report& r) { return {r.begin(), r.end()}; }

TEST(FrameEventDelivery, SerialReaderReportsReachTheToolWindowUnlessShortcutsAreOff) {
    for (int setting : {1, 0}) {
        SCOPED_TRACE(setting);
        DeliveryRig rig;
        rig.ToolWindowOpens();
        // With the setting at 0 the shortcut report is dropped while the button report still
        // arrives.
        rig.live.settings.shortcutSetting = setting;
        const uint32_t t0 = rig.clock.now;
        rig.com.Feed(t0 + 10, Bytes(EncodeShortcutReport(3, 366)));
        rig.com.Feed(t0 + 20, Bytes(EncodeButtonReport(0, 0, 0, 1)));
        rig.RunSerialUntil(t0 + 600);
        std::vector<uintptr_t> codes;
        for (const PostedMessage& p : rig.windows.posted) codes.push_back(p.wParam);
        if (setting == 1) {
            // The expected order puts the button code before the shortcut key, even though the
            // shortcut report is fed 10 ms earlier.
            EXPECT_EQ(codes, (std::vector<uintptr_t>{23, 1001}));
        } else {
            EXPECT_EQ(codes, (std::vector<uintptr_t>{23}));
        }
    }
}

TEST(FrameEventDelivery, UsbReaderReportsReachTheToolWindow) {
    DeliveryRig rig;
    rig.ToolWindowOpens();
    rig.live.settings.shortcutSetting = 1;
    // x = 795 is in the right strip (from 793) and y = 227 is the band's bottom edge, so the
    // expected key is 1024.
    rig.usb.Feed(Bytes(EncodeShortcutReport(795, 227)));
    rig.usb.Feed(Bytes(EncodeButtonReport(0, 1, 0, 0)));
    // Each call reads one report, so two calls cover both feeds.
    for (int i = 0; i < 2; ++i) ReadUsbReport(rig.live);
    ASSERT_EQ(rig.windows.posted.size(), 2u);
    EXPECT_EQ(rig.windows.posted[0].wParam, 1024u);
    EXPECT_EQ(rig.windows.posted[1].wParam, 21u);
}

TEST(FrameEventDelivery, EventsBeforeBindAreDropped) {
    Rig rig;
    rig.ToolWindowOpens();
    // Never bound, so all three calls below must return without touching any fake.
    FrameEventDelivery unbound;
    unbound.ShortcutTouch(3, 300);
    unbound.AreaEvent(LinkKind::Usb, 1, 2, 3, 4);
    unbound.ButtonEvent(LinkKind::Usb, 1, 1, 1, 1);
    EXPECT_TRUE(rig.windows.posted.empty());
    EXPECT_TRUE(rig.launcher.launched.empty());
}

TEST(FrameEventDelivery, DebugNotesEveryEventAndPassesItOn) {
    Rig rig;
    RecordingFrameEvents next;
    DebugFrameEvents noted(rig.debug, next);
    noted.ShortcutTouch(3, 300);
    noted.AreaEvent(LinkKind::Usb, 1, 2, 3, 4);
    noted.ButtonEvent(LinkKind::Serial, 1, 0, 0, 1);
    // Each event is logged once with its arguments and then forwarded to `next` unchanged. The
    // lines show LinkKind::Usb logged as 1 and LinkKind::Serial as 2.
    EXPECT_EQ(rig.debug.lines, (std::vector<std::string>{"Frame event: shortcut 3 300\r\n",
                                                         "Frame event: area link 1 1 2 3 4\r\n",
                                                         "Frame event: buttons link 2 1 0 0 1\r\n"}));
    EXPECT_EQ(next.calls, (std::vector<std::string>{"shortcut 3 300", "area 1 1 2 3 4",
                                                    "button 2 1 0 0 1"}));
}

// Each program name is wrapped in quotes, and an argument such as hand follows outside the quotes.
TEST(LaunchCommandLine, EveryProgramNameIsQuoted) {
    std::vector<std::string> usb;
    for (const LaunchEntry& e : UsbAreaLaunchList()) usb.push_back(LaunchCommandLine(e));
    EXPECT_EQ(usb, kUsbAreaLaunches);
    std::vector<std::string> serial;
    for (const LaunchEntry& e : SerialAreaLaunchList()) serial.push_back(LaunchCommandLine(e));
    EXPECT_EQ(serial, kSerialAreaLaunches);
    std::vector<std::string> button;
    for (const LaunchEntry& e : UsbButtonLaunchList()) button.push_back(LaunchCommandLine(e));
    EXPECT_EQ(button, kUsbButtonLaunches);
}

}  // namespace
}  // namespace velmora::test
