/*
 * Checks frame calibration end to end: where each grid point lands on screen, what picture each
 * step draws, and how a calibration starts, advances, ends, aborts and resets over serial and USB
 * links. CalibrationRig binds a real CoreCalibration to the test context and points the
 * calibration port at a Spy, which records calibStep on each point-reached call before passing it
 * on. Serial tests queue frame replies on the fake port and then run the real reader thread on the
 * test thread until the queued bytes are drained. USB tests instead feed one report and call
 * OnCalibrationTimer by hand for each tick. The fake clock, shell, mouse and ports record sleeps,
 * log entries, clicks and writes, and the expectations read those records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app/device_watch.h"
#include "core/calib/calibration.h"
#include "core/app/main_window.h"
#include "core/calib/frame_calibration.h"
#include "core/calib/sdk_calibration.h"
#include "core/link/frame_protocol.h"
#include "core/link/readers.h"
#include "fakes.h"
#include "scripted_frames.h"

namespace velmora::test {
namespace {

using Cmd = FrameCommand;

// Copies a report into a plain byte vector so it can be fed to a fake port or compared with a
// recorded write.
std::vector<uint8_t> Bytes(const Report& r) { return {r.begin(), r.end()}; }
// Encodes the frame's calibration reply carrying how many points it has confirmed. The USB tick
// test treats a report as a reply when byte 1 is 0x71 and takes byte 2 as that count.
std::vector<uint8_t> QReply(uint8_t confirmed) { return Bytes(EncodeCalibrationReply(confirmed, 0)); }
// Counts commands of one kind regardless of order, for checks such as "exactly one enter command".
long Count(const std::vector<FrameCommand>& commands, FrameCommand kind) {
    return std::count(commands.begin(), commands.end(), kind);
}
// Same count over string records such as the shell log or debug lines.
long Count(const std::vector<std::string>& log, const std::string& entry) {
    return std::count(log.begin(), log.end(), entry);
}

// ---- the point grid and the orders ----

struct GridCase {
    // One expected position: grid size, order, screen size, the 1-based point index and the pixel
    // it must land on.
    int points;
    bool mirrored;
    int width, height;
    int point;
    int x, y;
};

TEST(CalibrationGrid, PointsOfBothScreensAndOrders) {
    // The outer lines sit at a tenth and nine tenths of each side, truncated: 1366 gives 136 and
    // 1229, and 768 gives 76 and 691. On 1920 x 1080 the same rule gives exactly 192, 1728, 108
    // and 972.
    const GridCase cases[] = {
        // 1366 x 768, 25 points, standard order; point 6 lies a pixel inside point 5's column.
        {25, false, 1366, 768, 1, 136, 76},
        {25, false, 1366, 768, 5, 1229, 76},
        {25, false, 1366, 768, 6, 1228, 229},
        {25, false, 1366, 768, 13, 682, 382},
        {25, false, 1366, 768, 22, 409, 688},
        {25, false, 1366, 768, 25, 1229, 691},
        // 4 points mirrored: top-right, top-left, bottom-left, bottom-right.
        {4, true, 1366, 768, 1, 1229, 76},
        {4, true, 1366, 768, 2, 136, 76},
        {4, true, 1366, 768, 3, 136, 691},
        {4, true, 1366, 768, 4, 1229, 691},
        // 9 points mirrored: every row right to left; outer non-corner points sit inside.
        {9, true, 1366, 768, 1, 1229, 76},
        {9, true, 1366, 768, 2, 682, 76},
        {9, true, 1366, 768, 3, 136, 76},
        {9, true, 1366, 768, 4, 1228, 382},
        {9, true, 1366, 768, 5, 682, 382},
        {9, true, 1366, 768, 6, 136, 382},
        {9, true, 1366, 768, 7, 1229, 691},
        {9, true, 1366, 768, 8, 682, 688},
        {9, true, 1366, 768, 9, 136, 691},
        // 1920 x 1080, 4 points, standard order.
        {4, false, 1920, 1080, 1, 192, 108},
        {4, false, 1920, 1080, 2, 1728, 108},
        {4, false, 1920, 1080, 3, 1728, 972},
        {4, false, 1920, 1080, 4, 192, 972},
    };
    // X and y are checked separately, and each message names count, order and point, so a failure
    // points at the exact case.
    for (const GridCase& c : cases) {
        const ScreenPoint p = CalibrationPointPosition(c.points, c.point, c.mirrored, c.width, c.height);
        EXPECT_EQ(p.x, c.x) << c.points << (c.mirrored ? " mirrored" : " standard") << " point " << c.point;
        EXPECT_EQ(p.y, c.y) << c.points << (c.mirrored ? " mirrored" : " standard") << " point " << c.point;
    }
}

// On a 1000-pixel square every grid line is exact (100, 300, 500, 700, 900), so a position names
// its column and row: the whole order of each count, in both directions.
TEST(CalibrationGrid, WholeOrdersAsColumnsAndRows) {
    // Column and row index, 0 to 4, in the 5 x 5 layout that all three counts share.
    struct Cell {
        int column, row;
    };
    // Four points go clockwise from the top-left corner: top-left, top-right, bottom-right,
    // bottom-left.
    const std::vector<Cell> four = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    // Nine points use only columns and rows 0, 2 and 4, read row by row from left to right.
    const std::vector<Cell> nine = {{0, 0}, {2, 0}, {4, 0}, {0, 2}, {2, 2},
                                    {4, 2}, {0, 4}, {2, 4}, {4, 4}};
    // Twenty-five points snake: even rows run left to right and odd rows run back.
    const std::vector<Cell> twentyFive = {
        {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0},  // left to right
        {4, 1}, {3, 1}, {2, 1}, {1, 1}, {0, 1},  // right to left
        {0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2},
        {4, 3}, {3, 3}, {2, 3}, {1, 3}, {0, 3},
        {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}};
    const struct {
        int points;
        const std::vector<Cell>* standard;
    } orders[] = {{4, &four}, {9, &nine}, {25, &twentyFive}};
    for (const auto& o : orders) {
        for (bool mirrored : {false, true}) {
            for (int k = 0; k < o.points; ++k) {
                const Cell c = (*o.standard)[static_cast<size_t>(k)];
                // Mirroring reflects only the column. Point 1 of 4, cell (0, 0), becomes column 4,
                // so the expected position is (900, 100): the top-right corner, as in the grid
                // test above.
                const int column = mirrored ? 4 - c.column : c.column;
                const ScreenPoint p = CalibrationPointPosition(o.points, k + 1, mirrored, 1000, 1000);
                // Column and row map to 100 + 200 * index, so index 0 is 100 and index 4 is 900, a
                // tenth and nine tenths of 1000.
                EXPECT_EQ(p, (ScreenPoint{100 + 200 * column, 100 + 200 * c.row}))
                    << o.points << (mirrored ? " mirrored" : " standard") << " point " << k + 1;
            }
        }
    }
}

TEST(CalibrationGrid, SerialAndStmFramesAreMirroredOthersStandard) {
    // The vendor id alone picks the order: the STM id is mirrored, while the Silabs id and 0 are
    // standard. SerialFrame sets the STM id, which makes serial frames mirrored.
    EXPECT_TRUE(MirroredPointOrder(kVendorStm));
    EXPECT_FALSE(MirroredPointOrder(kVendorSilabs));
    EXPECT_FALSE(MirroredPointOrder(0));
}

// ---- the frame-mode picture ----

TEST(FrameCalibrationPicture, PointOneOfFourOnAFullHdScreen) {
    // The cross is two 60-pixel lines centred on the point (192, 108): x 162 to 222 and y 78 to
    // 138. The first text line starts at x - 100, y + 40 (92, 148), the second at x - 50, y + 60
    // (142, 168). All of it is drawn over a full-screen white fill.
    const Picture p = FrameCalibrationPicture(4, 1, kVendorSilabs, 1920, 1080);
    EXPECT_FALSE(p.antiAlias);
    const std::vector<DrawOp> expected = {
        DrawOp::Fill(0, 0, 1920, 1080, 0xFFFFFFFF),
        DrawOp::LineOp(162, 108, 222, 108, 0xFF2828BE, 2.0f),
        DrawOp::LineOp(192, 78, 192, 138, 0xFF2828BE, 2.0f),
        DrawOp::TextOp(92, 148, "Please press the cross center"),
        DrawOp::TextOp(142, 168, "for one second."),
    };
    EXPECT_EQ(p.ops, expected);
}

TEST(FrameCalibrationPicture, VendorChoosesTheOrder) {
    // Point 1 of 4: top-left for 0x10C4, top-right for 0x0483 (and every serial frame).
    const Picture standard = FrameCalibrationPicture(4, 1, kVendorSilabs, 1366, 768);
    // The same offsets hold around the mirrored point (1229, 76): the cross runs 1199 to 1259, and
    // the text starts at 1129 and 1179 on rows 116 and 136.
    const Picture mirrored = FrameCalibrationPicture(4, 1, kVendorStm, 1366, 768);
    // The sizes are asserted first, so a short picture stops the test before the indexing below
    // reads past its end.
    ASSERT_EQ(standard.ops.size(), 5u);
    ASSERT_EQ(mirrored.ops.size(), 5u);
    EXPECT_EQ(standard.ops[1], DrawOp::LineOp(106, 76, 166, 76, kCrossBlue, 2.0f));
    EXPECT_EQ(mirrored.ops[1], DrawOp::LineOp(1199, 76, 1259, 76, kCrossBlue, 2.0f));
    EXPECT_EQ(mirrored.ops[3], DrawOp::TextOp(1129, 116, "Please press the cross center"));
    EXPECT_EQ(mirrored.ops[4], DrawOp::TextOp(1179, 136, "for one second."));
}

TEST(FrameCalibrationPicture, WhiteScreenOutsideThePoints) {
    const struct {
        int points, step;
    } cases[] = {{4, 0}, {4, 5}, {9, 10}, {25, 26}, {25, -1}, {16, 1}, {0, 1}, {9, 0}};
    for (const auto& c : cases) {
        const Picture p = FrameCalibrationPicture(c.points, c.step, kVendorStm, 1366, 768);
        EXPECT_EQ(p.ops, std::vector<DrawOp>{DrawOp::Fill(0, 0, 1366, 768, kWhite)})
            << c.points << " points, step " << c.step;
    }
}

TEST(PlanCalibrationPaint, HidesOutsideACalibrationAndDrawsTheCurrentPoint) {
    TestRig rig;
    Picture picture;
    // A fresh rig has no calibration screen shown, so nothing is drawn.
    EXPECT_EQ(PlanCalibrationPaint(rig.ctx, &picture), CalibrationPaint::Hide);

    rig.shell.screenW = 1366;
    rig.shell.screenH = 768;
    rig.ctx.settings.calibratePoints = 9;
    rig.ctx.link.vendorId = kVendorStm;
    rig.ctx.link.calibScreenShown = true;
    rig.ctx.link.calibStep = 8;
    // Once the screen is shown, planning also stores the shell's screen size in ctx.link.screen
    // before drawing for the current step.
    ASSERT_EQ(PlanCalibrationPaint(rig.ctx, &picture), CalibrationPaint::DrawPicture);
    EXPECT_EQ(rig.ctx.link.screen.Load().Width(), 1366);
    EXPECT_EQ(rig.ctx.link.screen.Load().Height(), 768);
    EXPECT_EQ(picture.ops, FrameCalibrationPicture(9, 8, kVendorStm, 1366, 768).ops);
    ASSERT_EQ(picture.ops.size(), 5u);
    // Point 8 of 9 is standard cell (2, 4), and mirroring keeps column 2, so the point is (682,
    // 688) and its vertical line runs 688 ± 30.
    EXPECT_EQ(picture.ops[2], DrawOp::LineOp(682, 658, 682, 718, kCrossBlue, 2.0f));  // (682, 688)
}

TEST(PlanCalibrationPaint, OnAChosenDisplayTheScreenCoversItWithAPictureOfItsSize) {
    TestRig rig;
    rig.shell.screenW = 1366;
    rig.shell.screenH = 768;
    rig.monitors.monitors.push_back({"\\\\?\\DISPLAY#B", "\\\\.\\DISPLAY2", {-800, -600, 0, 0}, false});
    // The saved display setting names the same monitor as the fake list, so LoadSettings selects
    // it and its 800 x 600 rectangle becomes the calibration screen.
    rig.settings.strings["Setup/DISPLAY"] = "\\\\?\\DISPLAY#B|\\\\.\\DISPLAY2|-800,-600,0,0";
    LoadSettings(rig.ctx);
    rig.ctx.settings.calibratePoints = 9;
    rig.ctx.link.vendorId = kVendorStm;
    rig.ctx.link.calibScreenShown = true;
    rig.ctx.link.calibStep = 8;
    Picture picture;
    ASSERT_EQ(PlanCalibrationPaint(rig.ctx, &picture), CalibrationPaint::DrawPicture);
    EXPECT_EQ(picture.ops, FrameCalibrationPicture(9, 8, kVendorStm, 800, 600).ops);
    ShowCalibrationScreen(rig.ctx);
    EXPECT_EQ(rig.shell.shownAt, (MonitorRect{-800, -600, 0, 0}));

    // Gone: the primary screen again, at the origin.
    rig.monitors.monitors.pop_back();
    // After the monitor leaves the list, ApplyDisplay drops the choice, so both the picture size
    // and the window placement return to the primary screen.
    ApplyDisplay(rig.ctx);
    ASSERT_EQ(PlanCalibrationPaint(rig.ctx, &picture), CalibrationPaint::DrawPicture);
    EXPECT_EQ(picture.ops, FrameCalibrationPicture(9, 8, kVendorStm, 1366, 768).ops);
    ShowCalibrationScreen(rig.ctx);
    EXPECT_EQ(rig.shell.shownAt, (MonitorRect{0, 0, 1366, 768}));
}

// ---- the procedure ----

// A context whose calibration port runs the real handlers; each redraw notes calibStep.
struct CalibrationRig : TestRig {
    // Bind makes the core's handlers act on this rig's context. The forward target routes port
    // calls through the Spy, and the screen size is fixed at 1366 x 768 for every procedure test.
    CalibrationRig() {
        core.Bind(&ctx);
        calibration.forward = &spy;
        shell.screenW = 1366;
        shell.screenH = 768;
    }

    // Records the point each redraw asked through the port shows, then runs the real handler.
    struct Spy : CalibrationHandlers {
        // Back pointer to the owning rig; the Spy lives inside it and owns nothing.
        CalibrationRig* rig;
        explicit Spy(CalibrationRig* r) : rig(r) {}
        void OnCalibration() override { rig->core.OnCalibration(); }
        // Records calibStep as it stands when the point-reached call arrives, before the real
        // handler runs. In the nine-point test these values run 2 to 10 from a start at step 1.
        void CalibrationPointReached() override {
            rig->stepsShown.push_back(rig->ctx.link.calibStep.load());
            rig->core.CalibrationPointReached();
        }
        void OnCalibrationTimer() override { rig->core.OnCalibrationTimer(); }
        void AbortCalibration() override { rig->core.AbortCalibration(); }
        void ApplyHotKeyLayout() override { rig->core.ApplyHotKeyLayout(); }
    };

    // Plugs a fake serial frame and marks the link connected with the STM vendor id, which makes
    // the point order mirrored. The enter command's bytes begin 0x06 0x71, so the wrapper answers
    // it with QReply(0) as the frame's acknowledgement.
    void SerialFrame(int points) {
        ctx.settings.calibratePoints = points;
        PlugSerialFrame(*this);
        // The original responder is copied and captured by value, so the wrapper calls it rather
        // than itself.
        auto answer = com.onWrite;
        com.onWrite = [this, answer](const std::vector<uint8_t>& bytes) {
            answer(bytes);
            if (Starts(bytes, 0x06, 0x71)) com.Feed(QReply(0));  // the acknowledgement
        };
        com.open = true;
        com.readWaitMs = 1;
        ctx.link.linkKind = LinkKind::Serial;
        ctx.link.vendorId = kVendorStm;
        ctx.link.connected = true;
    }
    // Plugs a fake USB frame with the given vendor id. No acknowledgement is added here, since USB
    // replies are fed by each test before a timer tick.
    void UsbFrame(int points, int vendor) {
        ctx.settings.calibratePoints = points;
        PlugUsbFrame(*this, vendor);
        usb.open = true;
        usb.readWaitMs = 10;
        ctx.link.linkKind = LinkKind::Usb;
        ctx.link.vendorId = vendor;
        ctx.link.connected = true;
    }
    // Runs the serial reader on this thread until every byte fed has been read.
    void RunSerialReader() {
        // A paused reader reads nothing, so the test fails at once instead of running it.
        if (ctx.link.readerPaused) {
            ADD_FAILURE() << "the serial reader is paused and would never read";
            return;
        }
        // When a read finds nothing left to deliver, the hook sets the stop flag, so
        // ComReaderThread returns on this thread after draining everything fed. The hook and flag
        // are then cleared so the next run starts fresh.
        com.onRead = [this] {
            if (com.pending.empty()) ctx.link.comReaderStop = true;
        };
        ComReaderThread(ctx, ctx.link.comReaderGeneration.load());
        com.onRead = nullptr;
        ctx.link.comReaderStop = false;
    }
    std::vector<Cmd> SerialCommands() const { return Commands(com.writes); }
    std::vector<Cmd> UsbCommands() const { return Commands(usb.writes); }
    // Parses every recorded write into its command kind, keeping write order, so the tests compare
    // command sequences rather than raw bytes.
    static std::vector<Cmd> Commands(const std::vector<TimedWrite>& writes) {
        std::vector<Cmd> out;
        for (const TimedWrite& w : writes) {
            out.push_back(ParseCommand(w.bytes.data(), static_cast<int>(w.bytes.size())).kind);
        }
        return out;
    }
    bool Logged(const std::string& entry) const {
        return std::find(shell.log.begin(), shell.log.end(), entry) != shell.log.end();
    }
    // A successful start clicks exactly once at one fixed absolute position: press then release,
    // with no data or extra info.
    void ExpectScreenClick() const {
        ASSERT_EQ(mouse.calls.size(), 2u);
        EXPECT_EQ(mouse.calls[0].flags, 0x8003u);  // move, left down, absolute
        EXPECT_EQ(mouse.calls[1].flags, 0x8005u);  // move, left up, absolute
        for (const MouseCall& c : mouse.calls) {
            EXPECT_EQ(c.dx, 65500);
            EXPECT_EQ(c.dy, 100);
            EXPECT_EQ(c.data, 0u);
            EXPECT_EQ(c.extra, 0u);
        }
    }
    // The state every failed start must leave behind: no screen or window, step 0, the reader
    // running, no click and no calibration timer.
    void ExpectIdleAfterFailure() const {
        EXPECT_FALSE(ctx.link.calibScreenShown);
        EXPECT_EQ(ctx.link.calibStep, 0);
        EXPECT_FALSE(ctx.link.readerPaused) << "a failed start left the reader paused";
        EXPECT_FALSE(shell.windowShown);
        EXPECT_TRUE(mouse.calls.empty());
        EXPECT_EQ(shell.timers.count(kTimerCalibration), 0u);
    }

    CoreCalibration core;
    Spy spy{this};
    // Steps recorded by the Spy, one entry per point-reached call, in call order.
    std::vector<int> stepsShown;
};

TEST(FrameCalibrationSerial, NinePointsNeedTenRepliesAndTheFirstMovesNothing) {
    CalibrationRig rig;
    rig.SerialFrame(9);
    // The serial start sends Stop then EnterCalibration, and byte 2 of the enter command encodes
    // the count. The tests expect 0x2A for 9 points, 0xA1 for 4, 0xA2 for 25 and 0x00 for an
    // unsupported 16.
    rig.core.OnCalibration();

    EXPECT_EQ(rig.SerialCommands(), (std::vector<Cmd>{Cmd::Stop, Cmd::EnterCalibration}));
    EXPECT_EQ(rig.com.writes.back().bytes,
              (std::vector<uint8_t>{0x06, 0x71, 0x2A, 0, 0, 0, 0, 0}));
    ASSERT_FALSE(rig.debug.lines.empty());
    EXPECT_EQ(rig.debug.lines[0], "Will do ComEnterCalibrate\r\n");
    EXPECT_TRUE(rig.ctx.link.calibScreenShown);
    EXPECT_EQ(rig.ctx.link.calibStep, 1);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    EXPECT_TRUE(rig.shell.windowShown);
    EXPECT_EQ(rig.shell.timers.count(kTimerCalibration), 0u) << "the serial link needs no timer";
    rig.ExpectScreenClick();

    // The acknowledgement is already waiting; the frame then confirms the nine points.
    for (uint8_t k = 1; k <= 9; ++k) rig.com.Feed(rig.clock.now + 100u * k, QReply(k));
    // Checked on every clock advance while the reader runs: the screen must not come down before
    // the tenth reply.
    rig.clock.onAdvance = [&rig](uint32_t) {
        // Before the last reply the screen stays up.
        if (rig.ctx.link.calibReplyCount.load() < 10) {
            ASSERT_TRUE(rig.ctx.link.calibScreenShown);
        }
    };
    rig.RunSerialReader();
    rig.clock.onAdvance = nullptr;

    // Each reply after the acknowledgement advances one point: nine calls showing steps 2 to 10.
    // After the tenth reply (points + 1) the screen closes and the step returns to 1.
    EXPECT_EQ(rig.stepsShown, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(rig.ctx.link.calibReplyCount, 10);
    EXPECT_FALSE(rig.ctx.link.calibScreenShown);
    EXPECT_FALSE(rig.shell.windowShown);
    EXPECT_EQ(rig.ctx.link.calibStep, 1) << "a completed calibration leaves step 1";
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    // Nothing is sent to the frame at the end.
    EXPECT_EQ(rig.SerialCommands().size(), 2u);
}

TEST(FrameCalibrationSerial, FourPointsEndOnTheFifthReply) {
    CalibrationRig rig;
    rig.SerialFrame(4);
    rig.core.OnCalibration();
    EXPECT_EQ(rig.com.writes.back().bytes[2], 0xA1);
    // Four points end after five replies: the acknowledgement plus four confirmations, showing
    // steps 2 to 5.
    for (uint8_t k = 1; k <= 4; ++k) rig.com.Feed(rig.clock.now + 50u * k, QReply(k));
    rig.RunSerialReader();
    EXPECT_EQ(rig.stepsShown, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_FALSE(rig.ctx.link.calibScreenShown);
    EXPECT_EQ(rig.ctx.link.calibStep, 1);
}

TEST(FrameCalibrationSerial, StartedFromTheReaderThatThenReadsTheReplies) {
    // Shortcut key 1023 arrives on the serial reader, which runs the whole start itself.
    CalibrationRig rig;
    rig.SerialFrame(4);
    bool started = false;
    // The first frame event starts the calibration from inside the reader's own callback and
    // queues the replies, so this single reader run both starts it and reads its replies. The
    // guard keeps later events from starting it again.
    rig.frameEvents.onCall = [&] {
        if (started) return;
        started = true;
        rig.ctx.calibration.OnCalibration();
        for (uint8_t k = 1; k <= 4; ++k) rig.com.Feed(rig.clock.now + 50u * k, QReply(k));
    };
    rig.com.Feed(Bytes(EncodeButtonReport(0, 0, 0, 1)));
    rig.RunSerialReader();
    EXPECT_TRUE(started);
    EXPECT_EQ(rig.SerialCommands(), (std::vector<Cmd>{Cmd::Stop, Cmd::EnterCalibration}));
    EXPECT_EQ(rig.stepsShown, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_FALSE(rig.ctx.link.calibScreenShown);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
}

TEST(FrameCalibrationSerial, FailedEnterHidesAndLeavesTheReaderReading) {
    CalibrationRig rig;
    rig.SerialFrame(4);
    // With no responder the stop command gets no answer, so the start fails before any enter
    // command is sent.
    rig.com.onWrite = nullptr;  // the frame has stopped answering
    rig.core.OnCalibration();

    ASSERT_EQ(rig.shell.messages.size(), 1u);
    EXPECT_EQ(rig.shell.messages[0].first, "Com port Stop command failed,retry!");
    EXPECT_EQ(rig.shell.messages[0].second, "");
    EXPECT_EQ(Count(rig.SerialCommands(), Cmd::EnterCalibration), 0);
    EXPECT_TRUE(rig.Logged("hide"));
    rig.ExpectIdleAfterFailure();

    // The frame answers again: its next touch clicks.
    const ContactEntry down[] = {{3, 0, 1000, 2000}};
    const ContactEntry lift[] = {{2, 0, 1000, 2000}};
    // A touch down and a lift after the failure give a move, a press and a release. This proves
    // the failed start left the serial reader delivering contacts.
    rig.com.Feed(Bytes(EncodeContactReport(down, 1, 1)));
    rig.com.Feed(Bytes(EncodeContactReport(lift, 1, 1)));
    rig.RunSerialReader();
    std::vector<uint32_t> flags;
    for (const MouseCall& c : rig.mouse.calls) flags.push_back(c.flags);
    EXPECT_EQ(flags, (std::vector<uint32_t>{0x8001, 0x8003, 0x8005}));
}

TEST(FrameCalibrationSerial, AbortStopsAndRestartsReporting) {
    CalibrationRig rig;
    rig.SerialFrame(9);
    // Shortcut setting 1 shows up as byte 7 of the start command sent by the abort.
    rig.ctx.settings.shortcutSetting = 1;
    rig.core.OnCalibration();
    // The start's writes and log are cleared so the checks below see only what the abort did.
    rig.com.writes.clear();
    rig.shell.log.clear();
    const uint32_t before = rig.clock.now;

    rig.ctx.calibration.AbortCalibration();

    EXPECT_EQ(rig.shell.log.front(), "hide");
    EXPECT_TRUE(rig.Logged("stop-timer 561"));
    ASSERT_EQ(rig.com.writes.size(), 6u);
    // A serial abort sends each of its two commands three times: three stops, then three starts.
    EXPECT_EQ(rig.SerialCommands(), (std::vector<Cmd>{Cmd::Stop, Cmd::Stop, Cmd::Stop, Cmd::Start,
                                                      Cmd::Start, Cmd::Start}));
    EXPECT_EQ(rig.com.writes[3].bytes[7], 0x07) << "the start command carries the shortcut flag";
    // The clock value before the abort shows the first stop is written at least 200 ms after the
    // abort begins.
    EXPECT_GE(rig.com.writes[0].at - before, 200u) << "the frame is left alone 200 ms first";
    EXPECT_EQ(rig.ctx.link.calibStep, 0);
    EXPECT_EQ(rig.ctx.link.calibReplyCount, 0);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    EXPECT_FALSE(rig.shell.windowShown);
}

// ---- one calibration at a time ----

// A second request while a calibration shows its screen, or while it is still starting (the
// menu while the reader runs a key-1023 start), sends nothing and leaves the first one as it is.
TEST(FrameCalibration, ASecondRequestIsIgnoredOnBothLinks) {
    const struct {
        const char* name;
        bool usb;
        bool whileStarting;
    } cases[] = {
        {"serial, screen up", false, false},
        {"serial, starting", false, true},
        {"usb, screen up", true, false},
        {"usb, starting", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig;
        if (c.usb) {
            rig.UsbFrame(4, kVendorSilabs);
        } else {
            rig.SerialFrame(4);
        }
        bool asked = false;
        if (c.whileStarting) {
            // The second request comes while the first one waits on the frame.
            rig.clock.onAdvance = [&](uint32_t) {
                if (asked || rig.ctx.link.calibScreenShown) return;
                asked = true;
                rig.core.OnCalibration();
            };
        }
        rig.core.OnCalibration();
        rig.clock.onAdvance = nullptr;
        if (!c.whileStarting) {
            // Marks the first calibration as past its first point, so the expectations below would
            // see it if the second request restarted it.
            rig.ctx.link.calibStep = 2;
            rig.core.OnCalibration();
        } else {
            ASSERT_TRUE(asked);
        }
        const auto commands = c.usb ? rig.UsbCommands() : rig.SerialCommands();
        EXPECT_EQ(Count(commands, Cmd::EnterCalibration), 1);
        EXPECT_EQ(Count(commands, Cmd::Stop), 1);
        // The refused request is noted once in the debug output, while only one stop and one enter
        // reach the frame.
        EXPECT_EQ(Count(rig.debug.lines, kCalibrationBusyText), 1);
        EXPECT_EQ(rig.ctx.link.calibStep, c.whileStarting ? 1 : 2);
        EXPECT_TRUE(rig.ctx.link.calibScreenShown);
        EXPECT_EQ(rig.mouse.calls.size(), 2u) << "one click, of the first start";
    }
}

// After a USB start the screen is given time to come up before the click; a key pressed in that
// time takes it down, and the click would land on the window beneath.
TEST(FrameCalibrationUsb, NoClickWhenAKeyTookTheScreenDownBeforeIt) {
    CalibrationRig rig;
    rig.UsbFrame(4, kVendorSilabs);
    bool pressed = false;
    // Presses the calibration key once, on the first clock advance after the screen is shown,
    // which falls in the wait before the USB click.
    rig.clock.onAdvance = [&](uint32_t) {
        if (pressed || !rig.ctx.link.calibScreenShown) return;
        pressed = true;
        OnCalibrationKey(rig.ctx, rig.shell.windowShown);
    };
    rig.core.OnCalibration();
    rig.clock.onAdvance = nullptr;
    ASSERT_TRUE(pressed);
    EXPECT_FALSE(rig.shell.windowShown);
    EXPECT_TRUE(rig.mouse.calls.empty()) << "clicked on whatever lay under the screen's corner";
}

// ---- the key filter ----

// Without a calibration screen up a key does nothing: the hidden window may still hold the
// keyboard after the tray menu, and the key must not reach the frame or the SDK.
TEST(KeyFilter, AKeyWithoutACalibrationScreenTouchesNothing) {
    const struct {
        const char* name;
        void (*plug)(CalibrationRig&);
    } frames[] = {
        {"serial", [](CalibrationRig& r) { r.SerialFrame(4); }},
        {"usb 10c4", [](CalibrationRig& r) { r.UsbFrame(4, kVendorSilabs); }},
        {"sdk 1101", [](CalibrationRig& r) {
             // The SDK case only marks the SDK loaded and sets its vendor id; it opens no serial
             // or USB link.
             r.sdk.loaded = true;
             r.ctx.link.vendorId = kVendorSdkFrame;
         }},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        CalibrationRig rig;
        f.plug(rig);
        // No calibration was started, so the key must produce no writes, SDK calls, log entries or
        // messages.
        OnCalibrationKey(rig.ctx, rig.shell.windowShown);
        EXPECT_TRUE(rig.com.writes.empty());
        EXPECT_TRUE(rig.usb.writes.empty());
        EXPECT_TRUE(rig.sdk.calls.empty());
        EXPECT_TRUE(rig.shell.log.empty());
        EXPECT_TRUE(rig.shell.messages.empty());
    }
}

TEST(KeyFilter, AKeyAbandonsTheCalibrationOnScreenOnceAndTheNextKeyNothing) {
    CalibrationRig rig;
    rig.SerialFrame(4);
    rig.core.OnCalibration();
    rig.com.writes.clear();

    // The first key aborts like AbortCalibration on a serial link: three stops and three starts,
    // and the screen comes down.
    OnCalibrationKey(rig.ctx, rig.shell.windowShown);
    EXPECT_EQ(Count(rig.SerialCommands(), Cmd::Stop), 3);
    EXPECT_EQ(Count(rig.SerialCommands(), Cmd::Start), 3);
    EXPECT_FALSE(rig.ctx.link.calibScreenShown);

    rig.com.writes.clear();
    // The screen is already down, so this key is filtered out like any key outside a calibration.
    OnCalibrationKey(rig.ctx, rig.shell.windowShown);
    EXPECT_TRUE(rig.com.writes.empty()) << "a key after the abort reached the frame";
}

// The SDK frame's Reset Calibration leaves its screen up (and the tick running) for a key to
// take down, though no calibration runs any more.
TEST(KeyFilter, AKeyTakesDownAScreenLeftUpByTheSdkFramesReset) {
    CalibrationRig rig;
    rig.sdk.loaded = true;
    rig.ctx.link.vendorId = kVendorSdkFrame;
    OnCalibrateScreen(rig.ctx);
    // After the reset the calibration flag is clear, but the window is still shown.
    OnResetCalibration1101(rig.ctx);
    ASSERT_FALSE(rig.ctx.link.calibScreenShown);
    ASSERT_TRUE(rig.shell.windowShown);

    OnCalibrationKey(rig.ctx, rig.shell.windowShown);
    EXPECT_FALSE(rig.shell.windowShown);
    EXPECT_EQ(rig.shell.timers.count(kTimerCalibration), 0u);
}

TEST(FrameCalibrationUsb, RepliesGiveThePointAndZeroIsIgnored) {
    // Each row: the report the frame has for the timer tick, then the state after the tick.
    const struct {
        std::vector<uint8_t> report;
        int step;
        bool ended;
    } ticks[] = {
        {QReply(0), 1, false},   // nothing confirmed yet
        {Bytes(EncodeShortcutReport(3, 100)), 1, false},  // another report: dropped
        {{}, 1, false},          // no report at all
        {QReply(1), 2, false},
        {QReply(9), 10, false},  // beyond 4 points: no cross and no end
        {QReply(4), 1, true},    // 4 + 1 ends it
    };
    CalibrationRig rig;
    rig.UsbFrame(4, kVendorSilabs);
    rig.core.OnCalibration();
    ASSERT_EQ(rig.shell.timers.count(kTimerCalibration), 1u);
    // A USB calibration polls on a 50 ms timer and keeps the reader paused, so only the timer
    // reads reports.
    EXPECT_EQ(rig.shell.timers[kTimerCalibration], 50u);
    ASSERT_TRUE(rig.ctx.link.readerPaused);

    int tick = 0;
    for (const auto& t : ticks) {
        SCOPED_TRACE("tick " + std::to_string(tick++));
        if (!t.report.empty()) rig.usb.Feed(t.report);
        // A point move is detected by a new "invalidate" entry in the shell log during the tick.
        const long invalidations = Count(rig.shell.log, "invalidate");
        rig.ctx.calibration.OnCalibrationTimer();
        const bool moved = Count(rig.shell.log, "invalidate") > invalidations;
        EXPECT_EQ(rig.ctx.link.calibStep, t.step);
        // A move is expected exactly when the report is a calibration reply confirming at least
        // one point. The step becomes confirmed + 1, and a reply of 4 on four points ends it, so
        // the step returns to 1.
        EXPECT_EQ(moved, t.report.size() > 2 && t.report[1] == 0x71 && t.report[2] > 0);
        EXPECT_EQ(rig.ctx.link.calibScreenShown, !t.ended);
        EXPECT_EQ(rig.shell.windowShown, !t.ended);
        // Ending removes the timer and resumes the reader together with taking the screen down.
        EXPECT_EQ(rig.shell.timers.count(kTimerCalibration), t.ended ? 0u : 1u);
        EXPECT_EQ(rig.ctx.link.readerPaused, !t.ended);
    }
    // Nothing was sent after the enter command.
    EXPECT_EQ(rig.UsbCommands().back(), Cmd::EnterCalibration);
}

TEST(FrameCalibrationUsb, StartOpensPausesEntersAndClicks) {
    CalibrationRig rig;
    rig.UsbFrame(25, kVendorStm);
    // The link starts closed and disconnected, and the device reports the Silabs id while the
    // configured one is STM, to show that the start opens the device and adopts its vendor id.
    rig.usb.open = false;  // opened by the start itself
    rig.ctx.link.connected = false;
    rig.usb.vendorId = kVendorSilabs;
    bool pausedBeforeStop = false;
    auto answer = rig.usb.onWrite;
    rig.usb.onWrite = [&](const std::vector<uint8_t>& bytes) {
        // Takes the pause flag at the first write, which the command list shows is the stop,
        // proving the reader is paused before anything is sent.
        if (Starts(bytes, 0x06, 0x62) && rig.usb.writes.size() == 1)
            pausedBeforeStop = rig.ctx.link.readerPaused.load();
        answer(bytes);
    };
    rig.core.OnCalibration();

    EXPECT_EQ(rig.usb.openCalls, 1);
    EXPECT_EQ(rig.ctx.link.vendorId, kVendorSilabs);
    EXPECT_TRUE(rig.ctx.link.connected);
    EXPECT_TRUE(pausedBeforeStop);
    EXPECT_EQ(rig.UsbCommands(), (std::vector<Cmd>{Cmd::Stop, Cmd::EnterCalibration}));
    EXPECT_EQ(rig.usb.writes.back().bytes[2], 0xA2);
    EXPECT_EQ(rig.ctx.link.calibStep, 1);
    EXPECT_TRUE(rig.ctx.link.calibScreenShown);
    EXPECT_EQ(rig.ctx.link.screen.Load().Width(), 1366);
    EXPECT_TRUE(rig.Logged("show-calibration"));
    rig.ExpectScreenClick();
    // 100 ms before and after pausing; 500 ms for the screen before the click.
    const std::vector<uint32_t>& s = rig.clock.sleeps;
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0], 100u);
    EXPECT_EQ(s[1], 100u);
    EXPECT_EQ(s.back(), 500u);
}

TEST(FrameCalibrationUsb, UnopenableFrameClearsConnectedAndShowsNothing) {
    CalibrationRig rig;
    rig.UsbFrame(4, kVendorStm);
    // The frame cannot be opened, so the start clears connected and returns without writes,
    // messages, pause, screen or click.
    UnplugUsbFrame(rig);
    rig.core.OnCalibration();
    EXPECT_FALSE(rig.ctx.link.connected);
    EXPECT_TRUE(rig.usb.writes.empty());
    EXPECT_TRUE(rig.shell.messages.empty());
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    EXPECT_FALSE(rig.ctx.link.calibScreenShown);
    EXPECT_TRUE(rig.mouse.calls.empty());
}

TEST(FrameCalibrationUsb, FailedEnterShowsBothMessagesAndResumesTheReader) {
    CalibrationRig rig;
    rig.UsbFrame(4, kVendorStm);
    rig.usb.onWrite = nullptr;  // open, but silent
    rig.core.OnCalibration();
    // A silent USB frame yields two messages: the stop failure, then the calibration failure with
    // a title. The failed stop also closes the link.
    ASSERT_EQ(rig.shell.messages.size(), 2u);
    EXPECT_EQ(rig.shell.messages[0], (std::pair<std::string, std::string>{"Stop command failed,retry!", ""}));
    EXPECT_EQ(rig.shell.messages[1], (std::pair<std::string, std::string>{"Calibration Failed,retry!", "velmora"}));
    EXPECT_EQ(Count(rig.UsbCommands(), Cmd::EnterCalibration), 0);
    EXPECT_FALSE(rig.usb.open) << "the failed stop closes the link";
    rig.ExpectIdleAfterFailure();
}

TEST(FrameCalibrationUsb, AbortStopsAndRestartsReporting) {
    CalibrationRig rig;
    rig.UsbFrame(4, kVendorSilabs);
    rig.core.OnCalibration();
    // The calibration is placed mid-way so the abort's reset of the step to 0 is visible.
    rig.ctx.link.calibStep = 3;
    rig.usb.writes.clear();
    rig.shell.log.clear();

    rig.ctx.calibration.AbortCalibration();

    EXPECT_EQ(rig.shell.log[0], "hide");
    EXPECT_EQ(rig.shell.log[1], "stop-timer 561");
    // A USB abort sends one stop and one start, where a serial abort repeats each three times.
    EXPECT_EQ(rig.UsbCommands(), (std::vector<Cmd>{Cmd::Stop, Cmd::Start}));
    EXPECT_EQ(rig.ctx.link.calibStep, 0);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    EXPECT_EQ(rig.shell.timers.count(kTimerCalibration), 0u);
}

TEST(FrameCalibrationUsb, AbortWithTheFrameGoneStillResumesTheReader) {
    CalibrationRig rig;
    rig.UsbFrame(4, kVendorSilabs);
    rig.core.OnCalibration();
    // The stop goes unanswered, so no start follows. The reader must still be resumed, since
    // nothing else would resume it.
    rig.usb.onWrite = nullptr;  // unplugged: the stop gets no answer
    rig.ctx.calibration.AbortCalibration();
    ASSERT_EQ(rig.shell.messages.size(), 1u);
    EXPECT_EQ(rig.shell.messages[0].first, "Stop command failed,retry!");
    EXPECT_EQ(Count(rig.UsbCommands(), Cmd::Start), 0);
    EXPECT_FALSE(rig.shell.windowShown);
    EXPECT_FALSE(rig.ctx.link.readerPaused) << "the reader would never read again";
}

TEST(FrameCalibration, OtherPointCountSendsCodeZeroAndNeverEnds) {
    CalibrationRig rig;
    rig.UsbFrame(16, kVendorSilabs);
    rig.core.OnCalibration();
    EXPECT_EQ(rig.usb.writes.back().bytes[2], 0x00);
    // With 16 points every reply just sets the step to its count + 1, even counts that would end
    // 4, 9 or 25 points, and the screen stays up.
    for (uint8_t k : {1, 4, 9, 16, 25, 200}) {
        rig.usb.Feed(QReply(k));
        rig.core.OnCalibrationTimer();
        EXPECT_EQ(rig.ctx.link.calibStep, k + 1);
        EXPECT_TRUE(rig.ctx.link.calibScreenShown) << "ended at reply " << int(k);
    }
    // Only a key ends it.
    rig.core.AbortCalibration();
    EXPECT_FALSE(rig.shell.windowShown);
    EXPECT_EQ(rig.ctx.link.calibStep, 0);
}

TEST(FrameCalibration, NoLinkDoesNothing) {
    CalibrationRig rig;
    // Only the point count is set and no link is plugged, so the start does nothing visible and
    // the step stays 0.
    rig.ctx.settings.calibratePoints = 4;
    rig.core.OnCalibration();
    EXPECT_TRUE(rig.shell.log.empty());
    EXPECT_TRUE(rig.mouse.calls.empty());
    EXPECT_EQ(rig.ctx.link.calibStep, 0);
}

TEST(FrameCalibration, RemovalOfTheFrameTakesTheScreenDown) {
    for (bool usb : {true, false}) {
        SCOPED_TRACE(usb ? "usb" : "serial");
        CalibrationRig rig;
        if (usb) {
            rig.UsbFrame(4, kVendorSilabs);
        } else {
            rig.SerialFrame(4);
        }
        rig.core.OnCalibration();
        ASSERT_TRUE(rig.shell.windowShown);
        DeviceChange removal;
        // Removal is reported as a device-interface event of the HID class for USB and as a port
        // event for serial. Each fake device is taken away first, so the handler finds it gone.
        removal.event = kDbtDeviceRemoveComplete;
        if (usb) {
            UnplugUsbFrame(rig);
            removal.deviceType = kDbtDevtypDeviceInterface;
            removal.classGuid = kHidInterfaceClass;
        } else {
            rig.RemoveSerialBridge();
            removal.deviceType = kDbtDevtypPort;
        }
        OnDeviceChange(rig.ctx, removal);
        EXPECT_FALSE(rig.shell.windowShown);
        EXPECT_EQ(rig.ctx.link.calibStep, 0);
        EXPECT_EQ(rig.shell.timers.count(kTimerCalibration), 0u);
        // Besides taking the screen down and stopping the timer, removal sets the link kind to
        // None.
        EXPECT_EQ(rig.ctx.link.linkKind, LinkKind::None);
    }
}

// ---- Reset Calibration (command 32772) ----

TEST(OnResetCalibration, ByLinkKind) {
    const struct {
        const char* name;
        LinkKind kind;
        bool usbConnected;
        std::vector<Cmd> usb, serial;
    } cases[] = {
        {"usb", LinkKind::Usb, true, {Cmd::Stop, Cmd::ResetCalibration}, {}},
        {"usb, connected clear", LinkKind::Usb, false, {}, {}},
        {"serial", LinkKind::Serial, true, {},
         {Cmd::Stop, Cmd::Stop, Cmd::Stop, Cmd::ResetCalibration, Cmd::ResetCalibration,
          Cmd::ResetCalibration}},
        {"none", LinkKind::None, true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig;
        // Both fakes are plugged and opened, so each case also proves that the link not selected
        // receives nothing.
        rig.UsbFrame(4, kVendorStm);
        auto answer = rig.usb.onWrite;
        rig.usb.onWrite = [&](const std::vector<uint8_t>& bytes) {
            answer(bytes);
            // Answers the reset command, whose bytes begin 0x06 0x73, with the frame's reset
            // reply, so a USB reset completes without a message.
            if (Starts(bytes, 0x06, 0x73)) rig.usb.Feed(Bytes(EncodeResetReply()));
        };
        PlugSerialFrame(rig);
        rig.com.open = true;
        rig.ctx.link.linkKind = c.kind;
        rig.ctx.link.connected = c.usbConnected;
        OnResetCalibration(rig.ctx);
        EXPECT_EQ(rig.UsbCommands(), c.usb);
        EXPECT_EQ(rig.SerialCommands(), c.serial);
        EXPECT_FALSE(rig.ctx.link.readerPaused);
        EXPECT_TRUE(rig.shell.messages.empty());
    }
}

TEST(OnResetCalibration, FailedStopOnUsbLeavesTheReaderReading) {
    CalibrationRig rig;
    rig.UsbFrame(4, kVendorStm);
    rig.usb.onWrite = nullptr;
    // A silent frame fails the stop: one message, no reset command, and the reader resumed.
    OnResetCalibration(rig.ctx);
    ASSERT_EQ(rig.shell.messages.size(), 1u);
    EXPECT_EQ(rig.shell.messages[0].first, "Stop command failed,retry!");
    EXPECT_EQ(Count(rig.UsbCommands(), Cmd::ResetCalibration), 0);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
}

}  // namespace
}  // namespace velmora::test
