/*
 * Drives the serial link code against the registry, COM port, clock and thread starter kept by a
 * test rig. The tests cover port discovery in the registry, the frame-size and start-reporting
 * exchanges, connection, entry into calibration and the write-only command bursts. SerialFrameRig
 * answers each stop command written to the port with a stored size reply and each start command
 * with a stored button reply. Tests replace or clear those replies to steer an exchange. Each
 * exchange is checked for the replies it accepts, how many resends and how much clock time it
 * spends, the status and debug text it leaves, and how it behaves on a closed, silent or failing
 * port.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/link/frame_protocol.h"
#include "core/link/serial_protocol.h"
#include "fakes.h"

namespace velmora::test {
namespace {

// Driver enumeration keys that FindComPort searches, the second used as a fallback, and the device
// instance id stored under their value "0".
const char* const kSer2pl = "SYSTEM\\CurrentControlSet\\Services\\Ser2pl\\Enum";
const char* const kSer2plx86 = "SYSTEM\\CurrentControlSet\\Services\\Ser2plx86\\Enum";
const char* const kInstance = "USB\\VID_067B&PID_2303\\5&1";

// Copies a report or command into a byte vector so it can be compared with the bytes the port
// recorded.
std::vector<uint8_t> Bytes(const Report& r) { return {r.begin(), r.end()}; }
std::vector<uint8_t> Bytes(const SerialCommand& c) { return {c.begin(), c.end()}; }

// Registers a bridge the way FindComPort reads it: the instance id under the driver key's value
// "0", then PortName under that instance's Device Parameters key. The NotFound cases show that
// both are needed.
void InstallBridge(TestRig& rig, const std::string& enumKey, const std::string& portName) {
    rig.registry.SetString(enumKey, "0", kInstance);
    rig.registry.SetString(std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kInstance +
                               "\\Device Parameters",
                           "PortName", portName);
}

// A serial frame that answers each stop command with `stopReply` and each start with `startReply`.
struct SerialFrameRig : TestRig {
    // Starts with the port open and hooks every write. The written bytes are parsed as a command,
    // and a stop or start command queues the matching stored reply. An empty stored reply means
    // that command meets silence.
    SerialFrameRig() {
        com.open = true;
        com.readWaitMs = 1;  // a real read waits a little; fake time must move on
        com.onWrite = [this](const std::vector<uint8_t>& bytes) {
            const ParsedCommand c = ParseCommand(bytes.data(), static_cast<int>(bytes.size()));
            if (c.kind == FrameCommand::Stop && !stopReply.empty()) com.Feed(stopReply);
            if (c.kind == FrameCommand::Start && !startReply.empty()) com.Feed(startReply);
        };
    }
    // Default replies: a 1920 by 1080 size for stop, and button flags 1,0,0,1 for start. Later
    // tests expect these unless they replace them.
    std::vector<uint8_t> stopReply = Bytes(EncodeSizeReply(1920, 1080));
    std::vector<uint8_t> startReply = Bytes(EncodeButtonReply(1, 0, 0, 1));
};

// A PortName with one or two digits after COM gives the port. "COM123" and a bare "COM" still
// return true but keep the earlier port 3. The status line reports whichever port results.
TEST(FindComPort, PortNumberFromPortName) {
    const struct {
        const char* name;
        int port;
    } cases[] = {{"COM7", 7}, {"COM15", 15}, {"COM123", 3}, {"COM", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.com.m_nPort = 3;  // found earlier
        InstallBridge(rig, kSer2pl, c.name);
        EXPECT_TRUE(FindComPort(rig.ctx));
        EXPECT_EQ(rig.com.m_nPort, c.port);
        EXPECT_EQ(StatusText(rig.ctx), "Find Com.Com port:" + std::to_string(c.port) + "\r\n");
    }
}

// Only the second driver key holds the bridge here, so FindComPort must also search that key.
TEST(FindComPort, FallsBackToTheX86DriverKey) {
    TestRig rig;
    InstallBridge(rig, kSer2plx86, "COM9");
    EXPECT_TRUE(FindComPort(rig.ctx));
    EXPECT_EQ(rig.com.m_nPort, 9);
}

// Each registry shape below is incomplete or oversized. Every case must fail the same way: false,
// the earlier port 2 untouched, and the one not-found status line.
TEST(FindComPort, NotFound) {
    const std::string params =
        std::string("SYSTEM\\CurrentControlSet\\Enum\\") + kInstance + "\\Device Parameters";
    const struct {
        const char* what;
        std::function<void(FakeRegistry&)> setUp;
    } cases[] = {
        {"no driver key", [](FakeRegistry&) {}},
        {"instance of 4 bytes", [&](FakeRegistry& r) {
             // A 4-byte instance value is rejected even though a Device Parameters key exists for
             // it. InstanceOfFiveBytesIsEnough marks the other side of this boundary.
             r.SetRaw(kSer2pl, "0", "U", 4);
             r.SetString(std::string("SYSTEM\\CurrentControlSet\\Enum\\U\\Device Parameters"),
                         "PortName", "COM4");
         }},
        {"instance value missing", [&](FakeRegistry& r) {
             // The driver key exists but holds no value "0".
             r.keys[kSer2pl] = true;
             r.SetString(params, "PortName", "COM4");
         }},
        {"instance too long for 512 bytes", [&](FakeRegistry& r) {
             // A value of 514 bytes exceeds the 512 bytes the case allows, so no port is taken
             // from it.
             r.SetRaw(kSer2pl, "0", kInstance, 514);
             r.SetString(params, "PortName", "COM4");
         }},
        {"no device parameters", [&](FakeRegistry& r) { r.SetString(kSer2pl, "0", kInstance); }},
        {"port name over 20 bytes", [&](FakeRegistry& r) {
             r.SetString(kSer2pl, "0", kInstance);
             r.SetString(params, "PortName", "COM4567890");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestRig rig;
        rig.com.m_nPort = 2;
        c.setUp(rig.registry);
        EXPECT_FALSE(FindComPort(rig.ctx));
        EXPECT_EQ(rig.com.m_nPort, 2);
        EXPECT_EQ(StatusText(rig.ctx), "FindCom no.\r\n");
    }
}

// Five bytes is enough: "UV" leads to its Device Parameters key and to port 6.
TEST(FindComPort, InstanceOfFiveBytesIsEnough) {
    TestRig rig;
    rig.registry.SetRaw(kSer2pl, "0", "UV", 5);
    rig.registry.SetString("SYSTEM\\CurrentControlSet\\Enum\\UV\\Device Parameters", "PortName",
                           "COM6");
    EXPECT_TRUE(FindComPort(rig.ctx));
    EXPECT_EQ(rig.com.m_nPort, 6);
}

// The expected values fit xLow = 7, xHigh = lenX - 7, yLow = (lenY - 146) / 2 in integer division,
// and yHigh = yLow + 146. For 1080: (1080 - 146) / 2 = 467, and 467 + 146 = 613. For a height of 0
// the low edge becomes -73 and the high edge 73.
TEST(ShortcutBand, FollowsTheFrameSize) {
    const struct {
        int lenX, lenY;
        double xHigh, yLow, yHigh;
    } cases[] = {
        {1920, 1080, 1913, 467, 613},
        {32767, 145, 32760, 0, 146},  // -1/2 truncates toward zero
        {100, 0, 93, -73, 73},
        {0, 147, -7, 0, 146},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lenY);
        ShortcutBand band;
        ComputeShortcutBand(band, c.lenX, c.lenY);
        EXPECT_EQ(band.xLow.load(), 7.0);
        EXPECT_EQ(band.xHigh.load(), c.xHigh);
        EXPECT_EQ(band.yLow.load(), c.yLow);
        EXPECT_EQ(band.yHigh.load(), c.yHigh);
    }
}

// The stop reply is given as raw bytes. QueryFrameSizeSerial must read 1920 by 1080 from it, fill
// the shortcut band as in ShortcutBand above, mark the link connected and replace the vendor id
// set here.
TEST(QueryFrameSizeSerial, SizeReplySetsSizeBandAndConnected) {
    SerialFrameRig rig;
    rig.stopReply = {0x06, 0x62, 0xAA, 0x07, 0x80, 0xBB, 0xCC, 0x04, 0x38};
    rig.ctx.link.vendorId = kVendorSilabs;
    ASSERT_TRUE(QueryFrameSizeSerial(rig.ctx));
    EXPECT_EQ(rig.ctx.link.m_nLenX, 1920);
    EXPECT_EQ(rig.ctx.link.m_nLenY, 1080);
    EXPECT_EQ(rig.ctx.link.shortcutBand.xHigh.load(), 1913);
    EXPECT_EQ(rig.ctx.link.shortcutBand.yLow.load(), 467);
    EXPECT_EQ(rig.ctx.link.shortcutBand.yHigh.load(), 613);
    EXPECT_TRUE(rig.ctx.link.connected);
    EXPECT_EQ(rig.ctx.link.vendorId, kVendorStm);
    // The write is logged with only its first two bytes, and the read with eight of the nine reply
    // bytes.
    EXPECT_EQ(rig.debug.lines, (std::vector<std::string>{
                                   "Com Write: 06 62....\r\n",
                                   "Com Read: 06 62 aa 07 80 bb cc 04 \r\n"}));
    // The first matching reply ends the exchange: one stop command and no resend.
    ASSERT_EQ(rig.com.writes.size(), 1u);
    EXPECT_EQ(rig.com.writes[0].bytes, Bytes(SerialStopCommand()));
}

// Every stop gets a button reply, which is not a size reply. Six such mismatches end the query
// with failure, well inside 2000 ms, leaving the link unconnected and the width 0.
TEST(QueryFrameSizeSerial, SixOtherRepliesEndItBeforeTheTimeLimit) {
    SerialFrameRig rig;
    rig.stopReply = Bytes(EncodeButtonReply(0, 0, 0, 0));
    const uint32_t start = rig.clock.now;
    EXPECT_FALSE(QueryFrameSizeSerial(rig.ctx));
    EXPECT_EQ(rig.com.writes.size(), 6u);
    EXPECT_LT(rig.clock.now - start, 2000u);
    EXPECT_FALSE(rig.ctx.link.connected);
    EXPECT_EQ(rig.ctx.link.m_nLenX, 0);
}

// Attempt 1 is silent, attempts 2 to 6 get button replies, and attempt 7 gets the size reply. That
// makes five mismatches plus one silence, so success on the seventh write shows that silence is
// not counted with the mismatches.
TEST(QueryFrameSizeSerial, ASilentAttemptIsNoMismatch) {
    SerialFrameRig rig;
    int attempt = 0;
    rig.com.onWrite = [&](const std::vector<uint8_t>&) {
        ++attempt;
        if (attempt == 1) return;  // silence
        rig.com.Feed(attempt < 7 ? Bytes(EncodeButtonReply(0, 0, 0, 0)) : Bytes(EncodeSizeReply(9, 9)));
    };
    EXPECT_TRUE(QueryFrameSizeSerial(rig.ctx));
    EXPECT_EQ(attempt, 7);
    EXPECT_EQ(rig.ctx.link.m_nLenX, 9);
}

TEST(QueryFrameSizeSerial, SilenceIsNoMismatchAndEndsAfterTwoSeconds) {
    SerialFrameRig rig;
    rig.stopReply.clear();
    const uint32_t start = rig.clock.now;
    EXPECT_FALSE(QueryFrameSizeSerial(rig.ctx));
    // Each attempt waits 200 ms and reads for 500: three fit in 2000 ms, the last one ends
    // past it.
    EXPECT_EQ(rig.com.writes.size(), 3u);
    EXPECT_GE(rig.clock.now - start, 2000u);
    EXPECT_EQ(StatusText(rig.ctx), "Com Write: 06 62....\r\n");
}

// A port that fails (closed, the bridge gone) gives nothing more: the exchange ends at its first
// failed read instead of polling it for the rest of its time.
TEST(SerialExchanges, AFailedReadEndsTheExchangeAtOnce) {
    {
        // A stop exchange on a port whose reads fail and which sends nothing back.
        SerialFrameRig rig;
        rig.stopReply.clear();
        rig.com.readError = true;
        const uint32_t start = rig.clock.now;
        EXPECT_FALSE(QueryFrameSizeSerial(rig.ctx));
        EXPECT_EQ(rig.com.writes.size(), 1u);
        EXPECT_EQ(rig.clock.now - start, 200u + rig.com.readWaitMs);  // the settle time, one read
        EXPECT_EQ(rig.com.readCalls, 1);
        EXPECT_EQ(StatusText(rig.ctx), "Com Read: NO data\r\n");
    }
    {
        // The start exchange settles for 150 ms instead of 200 before its single read, and reports
        // the failure as bad data.
        SerialFrameRig rig;
        rig.startReply.clear();
        rig.com.readError = true;
        const uint32_t start = rig.clock.now;
        EXPECT_FALSE(StartReportingSerial(rig.ctx));
        EXPECT_EQ(rig.clock.now - start, 150u + rig.com.readWaitMs);
        EXPECT_EQ(rig.com.readCalls, 1);
        EXPECT_EQ(StatusText(rig.ctx), "06 65 return Error Data!!!!\r\n");
    }
    {
        // The port fails in the middle of a reply: judged on what came, without waiting out
        // the 500 ms.
        SerialFrameRig rig;
        rig.stopReply.clear();
        const std::vector<uint8_t> reply = Bytes(EncodeSizeReply(800, 600));
        // Ten bytes of the size reply arrive 250 ms after the write. Once they are consumed and
        // read has been called more than once, every later read fails.
        rig.com.onWrite = [&](const std::vector<uint8_t>&) {
            rig.com.Feed(rig.clock.now + 250, {reply.begin(), reply.begin() + 10});
        };
        rig.com.onRead = [&] {
            if (rig.com.pending.empty() && rig.com.readCalls > 1) rig.com.readError = true;
        };
        const uint32_t start = rig.clock.now;
        EXPECT_TRUE(QueryFrameSizeSerial(rig.ctx));
        EXPECT_EQ(rig.ctx.link.m_nLenX, 800);
        // 300 ms is well short of the 200 ms settle plus the 500 ms read window, so the failure
        // cut the wait short.
        EXPECT_LT(rig.clock.now - start, 300u);
    }
}

// The size reply comes in two pieces, five bytes at 250 ms and the rest at 260 ms. The exchange
// must join them before parsing.
TEST(QueryFrameSizeSerial, AReplyTornIntoPiecesIsAssembled) {
    SerialFrameRig rig;
    rig.stopReply.clear();
    const std::vector<uint8_t> reply = Bytes(EncodeSizeReply(800, 600));
    rig.com.onWrite = [&](const std::vector<uint8_t>&) {
        rig.com.Feed(rig.clock.now + 250, {reply.begin(), reply.begin() + 5});
        rig.com.Feed(rig.clock.now + 260, {reply.begin() + 5, reply.end()});
    };
    ASSERT_TRUE(QueryFrameSizeSerial(rig.ctx));
    EXPECT_EQ(rig.ctx.link.m_nLenX, 800);
    EXPECT_EQ(rig.ctx.link.m_nLenY, 600);
}

// A closed port fails the query before anything is written.
TEST(QueryFrameSizeSerial, ClosedPortSendsNothing) {
    SerialFrameRig rig;
    rig.com.open = false;
    EXPECT_FALSE(QueryFrameSizeSerial(rig.ctx));
    EXPECT_TRUE(rig.com.writes.empty());
}

// The start command is eight bytes long. Its last byte is 0x07 with the shortcut setting on and
// 0x00 with it off.
TEST(StartReportingSerial, ShortcutByteFollowsTheSetting) {
    for (int setting : {0, 1}) {
        SerialFrameRig rig;
        rig.ctx.settings.shortcutSetting = setting;
        ASSERT_TRUE(StartReportingSerial(rig.ctx));
        ASSERT_EQ(rig.com.writes.size(), 1u);
        EXPECT_EQ(rig.com.writes[0].bytes.size(), 8u);
        EXPECT_EQ(rig.com.writes[0].bytes.back(), setting ? 0x07 : 0x00);
    }
}

// The default start reply carries flags 1,0,0,1, which land in buttonState20 to buttonState23 in
// that order. The whole read is logged in the status text.
TEST(StartReportingSerial, ButtonReplySetsTheRememberedButtons) {
    SerialFrameRig rig;
    ASSERT_TRUE(StartReportingSerial(rig.ctx));
    EXPECT_EQ(rig.ctx.link.buttonState20, 1);
    EXPECT_EQ(rig.ctx.link.buttonState21, 0);
    EXPECT_EQ(rig.ctx.link.buttonState22, 0);
    EXPECT_EQ(rig.ctx.link.buttonState23, 1);
    EXPECT_EQ(StatusText(rig.ctx), "Com Read: 06 65 00 00 00 00 01 00\n");
}

// A 7-byte write of the eight-byte command, a read error and a size reply all give the error-data
// status. Only silence gives the no-data status. In every case the remembered buttons stay 0.
TEST(StartReportingSerial, Failures) {
    const struct {
        const char* what;
        int writeResult;
        bool readError;
        std::vector<uint8_t> reply;
        const char* status;
    } cases[] = {
        {"short write", 7, false, Bytes(EncodeButtonReply(1, 1, 1, 1)),
         "06 65 return Error Data!!!!\r\n"},
        {"silence", -1, false, {}, "Com Read no data in 500 tick.\r\n"},
        {"read error", -1, true, {}, "06 65 return Error Data!!!!\r\n"},
        {"other reply", -1, false, Bytes(EncodeSizeReply(1, 1)), "06 65 return Error Data!!!!\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SerialFrameRig rig;
        rig.com.writeResult = c.writeResult;
        rig.com.readError = c.readError;
        rig.startReply = c.reply;
        EXPECT_FALSE(StartReportingSerial(rig.ctx));
        EXPECT_EQ(StatusText(rig.ctx), c.status);
        EXPECT_EQ(rig.ctx.link.buttonState20, 0);
    }
}

// The bridge is found in the registry, the port opened, both exchanges run and the reader thread
// started once.
TEST(ConnectSerial, StartsTheReaderOnceAndReportsConnected) {
    SerialFrameRig rig;
    rig.com.open = false;
    InstallBridge(rig, kSer2pl, "COM5");
    ASSERT_TRUE(ConnectSerial(rig.ctx));
    EXPECT_EQ(rig.com.m_nPort, 5);
    EXPECT_EQ(rig.ctx.link.linkKind, LinkKind::Serial);
    EXPECT_TRUE(rig.ctx.link.connected);
    EXPECT_EQ(rig.threads.started.size(), 1u);
    EXPECT_NE(rig.ctx.link.comReaderThread, nullptr);
    EXPECT_EQ(StatusText(rig.ctx), "Com connection OK.Start read data.\r\n");
    // Stop, then the start command 100 ms after the size exchange.
    ASSERT_EQ(rig.com.writes.size(), 2u);
    EXPECT_EQ(rig.com.writes[1].bytes, Bytes(SerialStartCommand(true)));

    // Connected again while the reader still runs: no second reader.
    rig.ctx.link.comReaderStop = true;
    ASSERT_TRUE(ConnectSerial(rig.ctx));
    EXPECT_EQ(rig.threads.started.size(), 1u);
    EXPECT_FALSE(rig.ctx.link.comReaderStop);
}

// Without a bridge the port is never opened. Once an open has been tried, every failure, the
// open's own included, closes the port exactly once, starts no reader and leaves linkKind None.
TEST(ConnectSerial, EveryFailureAfterOpeningClosesThePort) {
    const struct {
        const char* what;
        bool bridge;
        bool opens;
        bool sizeReply;
        bool startReply;
        int opensExpected;
        int closesExpected;
    } cases[] = {
        {"no bridge", false, true, true, true, 0, 0},
        {"open fails", true, false, true, true, 1, 1},
        {"no size reply", true, true, false, true, 1, 1},
        {"no button reply", true, true, true, false, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SerialFrameRig rig;
        rig.com.open = false;
        rig.com.openSucceeds = c.opens;
        if (c.bridge) InstallBridge(rig, kSer2pl, "COM5");
        if (!c.sizeReply) rig.stopReply.clear();
        if (!c.startReply) rig.startReply.clear();
        EXPECT_FALSE(ConnectSerial(rig.ctx));
        EXPECT_EQ(rig.com.openCalls, c.opensExpected);
        EXPECT_EQ(rig.com.closeCalls, c.closesExpected);
        EXPECT_TRUE(rig.threads.started.empty());
        EXPECT_EQ(rig.ctx.link.linkKind, LinkKind::None);
    }
}

// The stop command is the first write, 300 ms after the call, while readerPaused is set. The
// calibration command with 9 points follows once the reader is unpaused, and calibReplyCount
// restarts at 0.
TEST(EnterCalibrationSerial, PausesTheReaderForTheStopExchange) {
    SerialFrameRig rig;
    rig.ctx.settings.calibratePoints = 9;
    rig.ctx.link.calibReplyCount = 5;
    std::vector<bool> pausedAtWrite;
    // Wraps the rig's reply hook so replies still come while the pause flag is sampled at each
    // write.
    auto frame = rig.com.onWrite;
    rig.com.onWrite = [&](const std::vector<uint8_t>& bytes) {
        pausedAtWrite.push_back(rig.ctx.link.readerPaused);
        frame(bytes);
    };
    const uint32_t start = rig.clock.now;
    ASSERT_TRUE(EnterCalibrationSerial(rig.ctx));
    ASSERT_EQ(rig.com.writes.size(), 2u);
    EXPECT_EQ(rig.com.writes[0].at - start, 300u);
    EXPECT_EQ(rig.com.writes[1].bytes, Bytes(SerialEnterCalibrationCommand(9)));
    EXPECT_EQ(pausedAtWrite, (std::vector<bool>{true, false}));
    EXPECT_EQ(rig.ctx.link.calibReplyCount, 0);
    EXPECT_EQ(rig.debug.lines.front(), "Go to ComEnterCalibrate\r\n");
}

// With no stop reply, the call fails and queues one message whose second string is empty. It keeps
// the reader paused and never sends the calibration command: every write, resends included, is a
// stop.
TEST(EnterCalibrationSerial, FailedStopShowsMessageAndStaysPaused) {
    SerialFrameRig rig;
    rig.stopReply.clear();
    EXPECT_FALSE(EnterCalibrationSerial(rig.ctx));
    ASSERT_EQ(rig.shell.messages.size(), 1u);
    EXPECT_EQ(rig.shell.messages[0].first, "Com port Stop command failed,retry!");
    EXPECT_EQ(rig.shell.messages[0].second, "");
    EXPECT_TRUE(rig.ctx.link.readerPaused);
    for (const auto& w : rig.com.writes) EXPECT_EQ(w.bytes, Bytes(SerialStopCommand()));
}

// The write-only exchanges: three of each command, 50 ms apart, the second group at once.
TEST(SerialWriteOnlyExchanges, SendTheirCommandsInTriples) {
    const auto stop = Bytes(SerialStopCommand());
    const struct {
        const char* what;
        std::function<void(Context&)> run;
        std::vector<uint8_t> second;
    } cases[] = {
        {"resume", [](Context& c) { ResumeReportingSerial(c); }, Bytes(SerialStartCommand(false))},
        {"shortcuts on", [](Context& c) { ApplyShortcutModeSerial(c, true); },
         Bytes(SerialStartCommand(true))},
        {"shortcuts off", [](Context& c) { ApplyShortcutModeSerial(c, false); },
         Bytes(SerialStartCommand(false))},
        {"reset", [](Context& c) { ResetCalibrationSerial(c); },
         Bytes(SerialResetCalibrationCommand())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SerialFrameRig rig;
        // With no hook, nothing answers, and these commands must not read from the port at all.
        rig.com.onWrite = nullptr;
        rig.ctx.settings.shortcutSetting = 0;
        const uint32_t t = rig.clock.now;
        c.run(rig.ctx);
        ASSERT_EQ(rig.com.writes.size(), 6u);
        // Stops go out at 0, 50 and 100 ms. The second command's first copy also goes at 100 ms
        // with no gap, then the others at 150 and 200.
        const uint32_t offsets[] = {0, 50, 100, 100, 150, 200};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(rig.com.writes[i].bytes, i < 3 ? stop : c.second) << i;
            EXPECT_EQ(rig.com.writes[i].at - t, offsets[i]) << i;
        }
        EXPECT_EQ(rig.com.readCalls, 0);

        // A closed port receives none of the six writes.
        SerialFrameRig closed;
        closed.com.open = false;
        c.run(closed.ctx);
        EXPECT_TRUE(closed.com.writes.empty());
    }
}

// Resume clears the pause and the calibration step and reply count. Its last write is the start
// command built with true.
TEST(ResumeReportingSerial, ClearsCalibrationStateAndThePause) {
    SerialFrameRig rig;
    rig.ctx.link.readerPaused = true;
    rig.ctx.link.calibStep = 4;
    rig.ctx.link.calibReplyCount = 5;
    ResumeReportingSerial(rig.ctx);
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    EXPECT_EQ(rig.ctx.link.calibStep, 0);
    EXPECT_EQ(rig.ctx.link.calibReplyCount, 0);
    EXPECT_EQ(rig.com.writes.back().bytes, Bytes(SerialStartCommand(true)));
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Touches made while the bridge was unplugged lie in the receive queue when it comes back. Each
// exchange's reply is the reply to its own command, so the connection succeeds at once, with
// one command of each kind, every one written right after the queue was emptied.
TEST(SerialExchanges, StaleReportsInTheQueueAreNotTakenForAReply) {
    SerialFrameRig rig;
    rig.com.open = false;
    InstallBridge(rig, kSer2pl, "COM5");
    const ContactEntry touch[] = {{3, 0, 1000, 1000}};
    // Three touch reports wait in the receive queue before the port is opened.
    for (int i = 0; i < 3; ++i) rig.com.Feed(Bytes(EncodeContactReport(touch, 1, 1)));
    std::vector<int> purgesAtWrite;
    auto respond = rig.com.onWrite;
    // Records how many purges preceded each write. The values 1 then 2 mean each exchange empties
    // the queue just before sending its command.
    rig.com.onWrite = [&](const std::vector<uint8_t>& bytes) {
        purgesAtWrite.push_back(rig.com.purgeCalls);
        respond(bytes);
    };

    // Exactly two writes means neither exchange took a stale touch report for a mismatch and
    // resent.
    EXPECT_TRUE(ConnectSerial(rig.ctx));
    ASSERT_EQ(rig.com.writes.size(), 2u);
    EXPECT_EQ(rig.com.writes[0].bytes, Bytes(SerialStopCommand()));
    EXPECT_EQ(rig.com.writes[1].bytes,
              Bytes(SerialStartCommand(rig.ctx.settings.shortcutSetting.load() != 0)));
    EXPECT_EQ(purgesAtWrite, (std::vector<int>{1, 2}));
    EXPECT_EQ(rig.ctx.link.m_nLenX, 1920);
    EXPECT_EQ(rig.ctx.link.buttonState23, 1);
}

// The repeated write-only commands change nothing in what is received.
TEST(SerialExchanges, CommandsWithoutAReplyDoNotPurge) {
    // Three calls of six writes each make 18 writes, and none of them empties the receive queue.
    SerialFrameRig rig;
    ResumeReportingSerial(rig.ctx);
    ApplyShortcutModeSerial(rig.ctx, true);
    ResetCalibrationSerial(rig.ctx);
    EXPECT_EQ(rig.com.writes.size(), 18u);
    EXPECT_EQ(rig.com.purgeCalls, 0);
}

}  // namespace
}  // namespace velmora::test
