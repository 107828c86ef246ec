/*
 * Checks the USB exchanges with a frame: reading its size, starting reporting, reading its serial
 * number, switching shortcut mode, resuming, and entering and resetting calibration. UsbFrameRig
 * plays the frame. Each write is parsed into a command kind, and the reports scripted for that
 * kind are fed back for the next reads. The rig's fake clock stamps every write, so waits, retries
 * and time-outs are measured in fake milliseconds. The tests check the bytes written, the link
 * fields set from replies, and how each exchange gives up on silence, short replies or failed
 * writes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/link/frame_protocol.h"
#include "core/link/usb_protocol.h"
#include "fakes.h"

namespace velmora::test {
namespace {

std::vector<uint8_t> Bytes(const Report& r) { return {r.begin(), r.end()}; }
// n must not exceed v.size().
std::vector<uint8_t> Head(const std::vector<uint8_t>& v, size_t n) { return {v.begin(), v.begin() + n}; }

// A USB frame that answers each command kind with a scripted list of reports.
struct UsbFrameRig : TestRig {
    UsbFrameRig() {
        usb.open = true;
        ctx.link.connected = true;
        // The hook runs inside every write. answers[c.kind] inserts an empty list for an
        // unscripted kind, so such commands get no reply at all.
        usb.onWrite = [this](const std::vector<uint8_t>& bytes) {
            const ParsedCommand c = ParseCommand(bytes.data(), static_cast<int>(bytes.size()));
            for (const auto& r : answers[c.kind]) usb.Feed(r);
        };
    }
    // Reports for one command kind are fed in list order each time that command is written.
    std::map<FrameCommand, std::vector<std::vector<uint8_t>>> answers;
};

// The size is asked with the stop command. The reply 0x7FFF by 0x4000 gives 32767 by 16384, the
// shortcut band is recomputed from that size, and the link counts as connected.
TEST(QueryFrameSizeUsb, SizeReplySetsSizeAndBand) {
    UsbFrameRig rig;
    rig.ctx.link.connected = false;
    rig.answers[FrameCommand::Stop] = {Bytes(EncodeSizeReply(0x7FFF, 0x4000))};
    ASSERT_TRUE(QueryFrameSizeUsb(rig.ctx));
    EXPECT_EQ(rig.ctx.link.m_nLenX, 32767);
    EXPECT_EQ(rig.ctx.link.m_nLenY, 16384);
    EXPECT_EQ(rig.ctx.link.shortcutBand.xHigh.load(), 32760);
    EXPECT_EQ(rig.ctx.link.shortcutBand.yLow.load(), 8119);
    EXPECT_TRUE(rig.ctx.link.connected);
    ASSERT_EQ(rig.usb.writes.size(), 1u);
    EXPECT_EQ(rig.usb.writes[0].bytes, Bytes(UsbStopCommand()));
}

// A contact report is no size reply. The stop is sent again, six times in all; the call still
// succeeds, but it keeps the old size and leaves the link unconnected.
TEST(QueryFrameSizeUsb, SixOtherReportsCountAsSuccessWithoutASize) {
    UsbFrameRig rig;
    rig.ctx.link.connected = false;
    rig.ctx.link.m_nLenX = 640;
    rig.ctx.link.m_nLenY = 480;
    const ContactEntry touch[] = {{3, 0, 100, 100}};
    rig.answers[FrameCommand::Stop] = {Bytes(EncodeContactReport(touch, 1, 1))};
    EXPECT_TRUE(QueryFrameSizeUsb(rig.ctx));
    EXPECT_EQ(rig.usb.writes.size(), 6u);
    EXPECT_EQ(rig.ctx.link.m_nLenX, 640);
    EXPECT_EQ(rig.ctx.link.m_nLenY, 480);
    EXPECT_FALSE(rig.ctx.link.connected);
}

// Each silent read costs 10 fake ms; the query gives up once 2000 ms have passed, and the last
// waits may overshoot by under 40 ms.
TEST(QueryFrameSizeUsb, SilenceFailsAfterTwoSeconds) {
    UsbFrameRig rig;
    rig.usb.readWaitMs = 10;
    const uint32_t start = rig.clock.now;
    EXPECT_FALSE(QueryFrameSizeUsb(rig.ctx));
    EXPECT_GE(rig.clock.now - start, 2000u);
    EXPECT_LT(rig.clock.now - start, 2040u);
}

// A closed device is opened and its vendor id copied into the link; once it is open, the next
// query opens nothing.
TEST(QueryFrameSizeUsb, OpensAClosedDeviceAndKeepsItsVendor) {
    UsbFrameRig rig;
    rig.usb.open = false;
    rig.usb.vendorId = kVendorSilabs;
    rig.answers[FrameCommand::Stop] = {Bytes(EncodeSizeReply(100, 200))};
    EXPECT_TRUE(QueryFrameSizeUsb(rig.ctx));
    EXPECT_EQ(rig.usb.openCalls, 1);
    EXPECT_EQ(rig.ctx.link.vendorId, kVendorSilabs);
    // Already open: no second Open.
    EXPECT_TRUE(QueryFrameSizeUsb(rig.ctx));
    EXPECT_EQ(rig.usb.openCalls, 1);
}

// The shortcut report before the button reply is skipped. The four button fields come from the
// reply, and a shortcut setting of 0 puts 0x00 in byte 7 of the start command.
TEST(StartReportingUsb, ButtonReplyAfterOtherReports) {
    UsbFrameRig rig;
    rig.ctx.settings.shortcutSetting = 0;
    rig.answers[FrameCommand::Start] = {Bytes(EncodeShortcutReport(1, 2)),
                                        Bytes(EncodeButtonReply(0, 1, 1, 0))};
    ASSERT_TRUE(StartReportingUsb(rig.ctx));
    EXPECT_EQ(Head(rig.usb.writes[0].bytes, 8),
              (std::vector<uint8_t>{0x06, 0x65, 0x01, 0, 0, 0, 0, 0x00}));
    EXPECT_EQ(rig.ctx.link.buttonState20, 0);
    EXPECT_EQ(rig.ctx.link.buttonState21, 1);
    EXPECT_EQ(rig.ctx.link.buttonState22, 1);
    EXPECT_EQ(rig.ctx.link.buttonState23, 0);
}

TEST(StartReportingUsb, GivesUp) {
    const struct {
        const char* what;
        bool opens;
        int writeResult;
        std::vector<uint8_t> reply;
    } cases[] = {
        {"device does not open", false, -1, Bytes(EncodeButtonReply(1, 1, 1, 1))},
        {"short write", true, 63, Bytes(EncodeButtonReply(1, 1, 1, 1))},
        {"63-byte reply", true, -1, Head(Bytes(EncodeButtonReply(1, 1, 1, 1)), 63)},
        {"no reply", true, -1, {}},
    };
    // Each way of failing returns false within about a second and leaves the button state at 0; a
    // reply cut to 63 bytes counts as no reply.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsbFrameRig rig;
        rig.usb.open = false;
        rig.usb.openSucceeds = c.opens;
        rig.usb.writeResult = c.writeResult;
        if (!c.reply.empty()) rig.answers[FrameCommand::Start] = {c.reply};
        const uint32_t start = rig.clock.now;
        EXPECT_FALSE(StartReportingUsb(rig.ctx));
        EXPECT_EQ(rig.ctx.link.buttonState20, 0);
        EXPECT_LE(rig.clock.now - start, 1020u);
    }
}

TEST(ReadSerialNumberUsb, ReadsTheNumberAndRunsTheFullSecond) {
    UsbFrameRig rig;
    // The expected 12589 is 0x312D, bytes 5 and 6 with the low byte first; the 0x55 and 0x66 in
    // bytes 3 and 4 do not change it.
    std::vector<uint8_t> reply = Bytes(EncodeSerialReply(0));
    reply[3] = 0x55;
    reply[4] = 0x66;
    reply[5] = 0x2D;
    reply[6] = 0x31;
    rig.answers[FrameCommand::SerialNumber] = {reply};
    const uint32_t start = rig.clock.now;
    ReadSerialNumberUsb(rig.ctx);
    EXPECT_EQ(rig.ctx.link.deviceSerial, 12589);
    // The read keeps listening for the whole second even after a reply has come.
    EXPECT_GE(rig.clock.now - start, 1000u);
    EXPECT_EQ(Head(rig.usb.writes[0].bytes, 3), (std::vector<uint8_t>{0xFD, 0xA3, 0x03}));
}

TEST(ReadSerialNumberUsb, LaterReplyWinsAndShortReplyIsIgnored) {
    UsbFrameRig rig;
    rig.ctx.link.deviceSerial = 7;
    // Replies arrive at +100, +500 and +600 ms. The later full reply replaces the earlier one, and
    // the 63-byte one at +600 is ignored, so 222 wins.
    rig.usb.Feed(rig.clock.now + 100, Bytes(EncodeSerialReply(111)));
    rig.usb.Feed(rig.clock.now + 500, Bytes(EncodeSerialReply(222)));
    rig.usb.Feed(rig.clock.now + 600, Head(Bytes(EncodeSerialReply(333)), 63));
    ReadSerialNumberUsb(rig.ctx);
    EXPECT_EQ(rig.ctx.link.deviceSerial, 222);

    UsbFrameRig shortOnly;
    shortOnly.ctx.link.deviceSerial = 7;
    shortOnly.answers[FrameCommand::SerialNumber] = {Head(Bytes(EncodeSerialReply(12589)), 63)};
    ReadSerialNumberUsb(shortOnly.ctx);
    EXPECT_EQ(shortOnly.ctx.link.deviceSerial, 7);

    UsbFrameRig writeFails;
    // A failed write returns at once with no time spent, and the serial stays at its initial 0.
    writeFails.usb.writeResult = 0;
    writeFails.answers[FrameCommand::SerialNumber] = {Bytes(EncodeSerialReply(5))};
    const uint32_t start = writeFails.clock.now;
    ReadSerialNumberUsb(writeFails.ctx);
    EXPECT_EQ(writeFails.ctx.link.deviceSerial, 0);
    EXPECT_EQ(writeFails.clock.now, start);
}

// Stop, then start 300 ms later with 0x12 0x10 0x10 and a last byte of 0x07 or 0x00. Nothing is
// read, and readerPaused is left as it was.
TEST(ApplyShortcutModeUsb, StopThenStartAfterStop300msLater) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        UsbFrameRig rig;
        rig.ctx.link.readerPaused = false;
        ApplyShortcutModeUsb(rig.ctx, enabled);
        ASSERT_EQ(rig.usb.writes.size(), 2u);
        EXPECT_EQ(rig.usb.writes[0].bytes, Bytes(UsbStopCommand()));
        EXPECT_EQ(Head(rig.usb.writes[1].bytes, 8),
                  (std::vector<uint8_t>{0x06, 0x65, 0x01, 0x12, 0x10, 0x10, 0x00,
                                        static_cast<uint8_t>(enabled ? 0x07 : 0x00)}));
        EXPECT_EQ(rig.usb.writes[1].at - rig.usb.writes[0].at, 300u);
        EXPECT_EQ(rig.usb.readCalls, 0);
        EXPECT_FALSE(rig.ctx.link.readerPaused);
    }
    // Without a connection nothing is written.
    UsbFrameRig offline;
    offline.ctx.link.connected = false;
    ApplyShortcutModeUsb(offline.ctx, true);
    EXPECT_TRUE(offline.usb.writes.empty());
}

// Size query first, then start with 0x07 for shortcut setting 1. The calibration step is cleared
// and the reader resumes.
TEST(ResumeReportingUsb, ReReadsTheSizeThenStartsWithTheShortcutByte) {
    UsbFrameRig rig;
    rig.ctx.settings.shortcutSetting = 1;
    rig.ctx.link.readerPaused = true;
    rig.ctx.link.calibStep = 3;
    rig.answers[FrameCommand::Stop] = {Bytes(EncodeSizeReply(1000, 500))};
    ResumeReportingUsb(rig.ctx);
    ASSERT_EQ(rig.usb.writes.size(), 2u);
    EXPECT_EQ(Head(rig.usb.writes[1].bytes, 8),
              (std::vector<uint8_t>{0x06, 0x65, 0x01, 0, 0, 0, 0, 0x07}));
    EXPECT_EQ(rig.ctx.link.m_nLenX, 1000);
    EXPECT_EQ(rig.ctx.link.calibStep, 0);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
}

// Nine points go out as code 0x2A in the third byte, and the call returns 50 ms after that write.
TEST(EnterCalibrationUsb, SendsThePointCode) {
    UsbFrameRig rig;
    rig.ctx.settings.calibratePoints = 9;
    rig.answers[FrameCommand::Stop] = {Bytes(EncodeSizeReply(1000, 500))};
    ASSERT_TRUE(EnterCalibrationUsb(rig.ctx));
    ASSERT_EQ(rig.usb.writes.size(), 2u);
    EXPECT_EQ(Head(rig.usb.writes[1].bytes, 3), (std::vector<uint8_t>{0x06, 0x71, 0x2A}));
    EXPECT_EQ(rig.clock.now - rig.usb.writes[1].at, 50u);
}

// A failed stop exchange closes the device, says so, and leaves the pause as it was.
TEST(UsbStopFailure, ClosesAndShowsTheMessage) {
    // No stop reply is scripted, so each stop exchange fails. Only stop commands are written, the
    // device is closed once, one message shows, and readerPaused stays true.
    const struct {
        const char* what;
        std::function<void(Context&)> run;
    } cases[] = {
        {"resume", [](Context& c) { ResumeReportingUsb(c); }},
        {"enter", [](Context& c) { EXPECT_FALSE(EnterCalibrationUsb(c)); }},
        {"reset", [](Context& c) { ResetCalibrationUsb(c); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsbFrameRig rig;
        rig.ctx.link.readerPaused = true;
        c.run(rig.ctx);
        EXPECT_EQ(rig.usb.closeCalls, 1);
        ASSERT_EQ(rig.shell.messages.size(), 1u);
        EXPECT_EQ(rig.shell.messages[0].first, "Stop command failed,retry!");
        EXPECT_EQ(rig.shell.messages[0].second, "");
        EXPECT_TRUE(rig.ctx.link.readerPaused);
        for (const auto& w : rig.usb.writes) EXPECT_EQ(w.bytes, Bytes(UsbStopCommand()));
    }
}

TEST(ReadCalibrationReplyUsb, ConfirmedPointsOnlyFromACalibrationReply) {
    const struct {
        const char* what;
        std::vector<uint8_t> report;
        int expected;
    } cases[] = {
        {"shortcut", Bytes(EncodeShortcutReport(0x71, 3)), 0},
        {"calibration 3", Bytes(EncodeCalibrationReply(3, 0)), 3},
        {"calibration 0", Bytes(EncodeCalibrationReply(0, 0)), 0},
        {"short calibration", {0x06, 0x71, 0x05}, 5},
        {"nothing", {}, 0},
    };
    // A count is read only from a calibration reply, even a 3-byte one. A shortcut report whose
    // arguments hold 0x71 gives 0, and so does silence.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsbFrameRig rig;
        if (!c.report.empty()) rig.usb.Feed(c.report);
        EXPECT_EQ(ReadCalibrationReplyUsb(rig.ctx), c.expected);
    }
}

TEST(ResetCalibrationUsb, RepeatsTheResetUntilItsReplyWithTheReaderPaused) {
    UsbFrameRig rig;
    rig.answers[FrameCommand::Stop] = {Bytes(EncodeSizeReply(1000, 500))};
    int resets = 0;
    std::vector<bool> pausedAtWrite;
    // The rig's own frame is kept and called after the hook, so scripted stop replies still
    // arrive.
    auto frame = rig.usb.onWrite;
    // Records readerPaused at every write and feeds the reset reply only after the third reset
    // command.
    rig.usb.onWrite = [&](const std::vector<uint8_t>& bytes) {
        pausedAtWrite.push_back(rig.ctx.link.readerPaused);
        if (ParseCommand(bytes.data(), 64).kind == FrameCommand::ResetCalibration && ++resets == 3) {
            rig.usb.Feed(Bytes(EncodeResetReply()));
        }
        frame(bytes);
    };
    const uint32_t start = rig.clock.now;
    ResetCalibrationUsb(rig.ctx);
    EXPECT_EQ(resets, 3);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    // Four writes, a stop then three resets, all made while the reader is paused.
    EXPECT_EQ(pausedAtWrite, std::vector<bool>(4, true));
    // The first write comes 100 ms after the call.
    EXPECT_EQ(rig.usb.writes[0].at - start, 100u);
    // Two silent passes of 30 + 20 ms, then the reply.
    EXPECT_EQ(rig.usb.writes[3].at - rig.usb.writes[1].at, 100u);
    // The reset never restarts reporting with a start command.
    for (const auto& w : rig.usb.writes) ASSERT_NE(w.bytes[1], kCodeStart);

    UsbFrameRig silent;
    silent.answers[FrameCommand::Stop] = {Bytes(EncodeSizeReply(1000, 500))};
    const uint32_t t = silent.clock.now;
    ResetCalibrationUsb(silent.ctx);
    EXPECT_FALSE(silent.ctx.link.readerPaused);
    // With no reset reply it gives up between 1100 and 1200 ms and still resumes the reader.
    EXPECT_GE(silent.clock.now - t, 1100u);
    EXPECT_LT(silent.clock.now - t, 1200u);
}

}  // namespace
}  // namespace velmora::test
