/*
 * Tests the server's start, USB probe and shutdown paths on a TestRig of fakes. InitLink loads
 * settings, prepares the tray and tries the USB and serial frames, leaving at most one reader
 * thread or a timer. ProbeUsb follows the USB frame without disturbing a running serial link.
 * OnExit, OnExit1101 and OnEndSession send the shortcut-off pair where needed, release a held
 * button and join readers before the window ends. The shell's log records call order, so tests
 * compare positions within it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/app/main_window.h"
#include "fakes.h"
#include "scripted_frames.h"

namespace velmora::test {

namespace {

// Timers are keyed by id, so the set holds each running timer once and the comparison ignores
// intervals.
std::set<int> RunningTimers(const FakeShell& shell) {
    std::set<int> ids;
    for (const auto& t : shell.timers) ids.insert(t.first);
    return ids;
}

// True when the exact entry appears anywhere in the log.
bool Logged(const std::vector<std::string>& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// Which reader thread, if any, InitLink is expected to leave.
enum class Reader { None, Usb, Com };

// One start-up scenario: arrange plugs in fakes, and the other fields are the whole link state
// expected afterwards.
struct StartupCase {
    const char* name;
    std::function<void(TestRig&)> arrange;
    Reader reader;
    std::set<int> timers;
    LinkKind linkKind;
    bool connected;
    // The icon constant the shell shows last.
    int trayIcon;
    bool sdkMessage;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupOutcome : public ::testing::TestWithParam<StartupCase> {};

}  // namespace

TEST_P(StartupOutcome, LeavesOneConsistentLinkState) {
    const StartupCase& c = GetParam();
    TestRig rig;
    // By default no USB device answers (vendor 0 and a failing open), so only what arrange plugs
    // in can be found.
    rig.usb.vendorId = 0;
    rig.usb.openSucceeds = false;
    c.arrange(rig);

    InitLink(rig.ctx);

    // Together with the thread count, these require at most one reader, of the expected kind, and
    // one started thread at most.
    EXPECT_EQ(rig.ctx.link.usbReaderThread != nullptr, c.reader == Reader::Usb);
    EXPECT_EQ(rig.ctx.link.comReaderThread != nullptr, c.reader == Reader::Com);
    EXPECT_EQ(rig.threads.started.size(), c.reader == Reader::None ? 0u : 1u);
    EXPECT_EQ(RunningTimers(rig.shell), c.timers);
    EXPECT_EQ(rig.ctx.link.linkKind, c.linkKind);
    EXPECT_EQ(rig.ctx.link.connected, c.connected);
    EXPECT_EQ(rig.shell.trayIcon, c.trayIcon);
    // ASSERT rather than EXPECT, because messages[0] is read below.
    ASSERT_EQ(rig.shell.messages.size(), c.sdkMessage ? 1u : 0u);
    if (c.sdkMessage) {
        EXPECT_EQ(rig.shell.messages[0].first, "加载OrvixSDK失败");
        EXPECT_EQ(rig.shell.messages[0].second, "velmora");
    }
}

// An answering USB frame gets a USB reader and the probe timer. The SDK frame, and a USB frame
// whose writes go unanswered, end connected with linkKind None and no reader. An answering serial
// frame gets a reader and no timer, while a silent or unopenable one gets the serial retry timer.
// Without the SDK nothing opens, no timer runs and one message is shown. The last argument names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    InitLink, StartupOutcome,
    ::testing::Values(
        StartupCase{"UsbFrame0483", [](TestRig& r) { PlugUsbFrame(r, 0x0483); }, Reader::Usb,
                    {kTimerUsbProbe}, LinkKind::Usb, true, kIconConnected, false},
        StartupCase{"UsbFrame10C4", [](TestRig& r) { PlugUsbFrame(r, 0x10C4); }, Reader::Usb,
                    {kTimerUsbProbe}, LinkKind::Usb, true, kIconConnected, false},
        StartupCase{"SdkFrame1101", [](TestRig& r) { PlugUsbFrame(r, 0x1101, 1304271500); },
                    Reader::None, {kTimerUsbProbe}, LinkKind::None, true, kIconConnected, false},
        StartupCase{"UsbFrameSilent",
                    [](TestRig& r) {
                        PlugUsbFrame(r, 0x0483);
                        // Clearing onWrite leaves the frame plugged in but silent to every
                        // command.
                        r.usb.onWrite = nullptr;
                    },
                    Reader::None, {kTimerUsbProbe}, LinkKind::None, true, kIconConnected, false},
        StartupCase{"SerialFrameAnswers", [](TestRig& r) { PlugSerialFrame(r); }, Reader::Com, {},
                    LinkKind::Serial, true, kIconConnected, false},
        StartupCase{"SerialFrameSilent", [](TestRig& r) { PlugSilentSerialFrame(r); }, Reader::None,
                    {kTimerSerialRetry}, LinkKind::None, false, kIconNotConnected, false},
        StartupCase{"SerialPortDoesNotOpen",
                    [](TestRig& r) {
                        PlugSerialFrame(r);
                        // The frame is present, but opening its port fails.
                        r.com.openSucceeds = false;
                    },
                    Reader::None, {kTimerSerialRetry}, LinkKind::None, false, kIconNotConnected, false},
        StartupCase{"NoFrame", [](TestRig&) {}, Reader::None, {kTimerUsbProbe}, LinkKind::None, false,
                    kIconNotConnected, false},
        StartupCase{"SdkMissing",
                    [](TestRig& r) {
                        r.sdk.loadSucceeds = false;
                        // Both frames are present, so the case shows that a failed SDK load keeps
                        // InitLink from connecting either of them.
                        PlugUsbFrame(r, 0x0483);
                        PlugSerialFrame(r);
                    },
                    Reader::None, {}, LinkKind::None, false, kIconNotConnected, true}),
    [](const ::testing::TestParamInfo<StartupCase>& info) { return std::string(info.param.name); });

TEST(InitLink, PreparesTheTrayAndResetsStaleStateBeforeOpeningAnything) {
    TestRig rig;
    rig.sdk.loadSucceeds = false;
    rig.shell.screenW = 1280;
    rig.shell.screenH = 800;
    // These stale values from an earlier run must all be reset by InitLink.
    rig.ctx.link.calibScreenShown = true;
    rig.ctx.link.calibStep = 3;
    rig.ctx.link.buttonState21 = 1;
    rig.ctx.link.shortcutTick = 77;
    rig.ctx.link.vendorId = 0x1101;
    rig.ctx.link.linkKind = LinkKind::Usb;
    rig.ctx.link.connected = true;

    InitLink(rig.ctx);

    // The shell sees the board window, the tray added and its icon set, then the message for the
    // failed SDK load, in that order.
    const std::vector<std::string> expected = {"board-window", "add-tray 128", "tray 140",
                                               "message 加载OrvixSDK失败"};
    EXPECT_EQ(rig.shell.log, expected);
    ASSERT_FALSE(rig.clock.sleeps.empty());
    EXPECT_EQ(rig.clock.sleeps[0], 10u);
    // The screen rectangle is taken from the shell's size, 1280 x 800.
    EXPECT_EQ(rig.ctx.link.screen.Load().Width(), 1280);
    EXPECT_EQ(rig.ctx.link.screen.Load().Height(), 800);
    EXPECT_FALSE(rig.ctx.link.calibScreenShown);
    EXPECT_EQ(rig.ctx.link.calibStep, 0);
    EXPECT_EQ(rig.ctx.link.buttonState21, 0);
    EXPECT_EQ(rig.ctx.link.shortcutTick, 0u);
    // vendorId is reset to kVendorStm, not to zero.
    EXPECT_EQ(rig.ctx.link.vendorId, kVendorStm);
    EXPECT_EQ(rig.ctx.link.linkKind, LinkKind::None);
    EXPECT_FALSE(rig.ctx.link.connected);
    // The settings were loaded: a first start registers autostart.
    EXPECT_EQ(rig.ctx.settings.autorunSetting, 1);
    EXPECT_EQ(rig.autostart.runValues.count("KVVelmora"), 1u);
    // Without the SDK no link is touched.
    EXPECT_EQ(rig.usb.openCalls, 0);
    EXPECT_EQ(rig.com.openCalls, 0);
}

TEST(InitLink, SdkFrameIsReadClosedAndHandedToTheHotkeyLayout) {
    TestRig rig;
    // The extra argument is the device serial the fake reports, read back below.
    PlugUsbFrame(rig, 0x1101, 1304271500);

    InitLink(rig.ctx);

    EXPECT_EQ(rig.ctx.link.vendorId, kVendorSdkFrame);
    EXPECT_EQ(rig.ctx.link.deviceSerial, 1304271500);
    // The SDK frame's USB handle ends closed, and the hotkey layout is applied once.
    EXPECT_FALSE(rig.usb.open);
    EXPECT_EQ(rig.calibration.calls, std::vector<std::string>{"ApplyHotKeyLayout"});
    // A 200 ms sleep happens somewhere on this path; its position is not checked.
    EXPECT_TRUE(std::find(rig.clock.sleeps.begin(), rig.clock.sleeps.end(), 200u) !=
                rig.clock.sleeps.end());
}

TEST(InitLink, SerialFrameThatDoesNotAnswerIsClosedBeforeTheRetryTimer) {
    struct Case {
        const char* name;
        std::function<void(TestRig&)> arrange;
        std::vector<std::string> statusLines;
    };
    const Case cases[] = {
        {"size query unanswered", [](TestRig& r) { PlugSilentSerialFrame(r); },
         {"06 62 failed\r\n", "Com connection failed in InitApp..Retry!\r\n"}},
        {"start unanswered",
         [](TestRig& r) {
             PlugSerialFrame(r);
             // Answers only writes that start 0x06 0x62, with SizeReply, so the size query
             // succeeds and the start command goes unanswered. It captures r by reference; the rig
             // outlives the InitLink call.
             r.com.onWrite = [&r](const std::vector<uint8_t>& bytes) {
                 if (Starts(bytes, 0x06, 0x62)) r.com.Feed(SizeReply());
             };
         },
         {"06 65 failed\r\n", "Com connection failed in InitApp..Retry!\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.usb.openSucceeds = false;
        c.arrange(rig);

        InitLink(rig.ctx);

        // In both cases the port ends closed and the retry timer runs at 2000 ms. The last two
        // debug lines name the unanswered command, then the retry.
        EXPECT_FALSE(rig.com.open);
        EXPECT_GE(rig.com.closeCalls, 1);
        EXPECT_EQ(rig.shell.timers.count(kTimerSerialRetry), 1u);
        EXPECT_EQ(rig.shell.timers[kTimerSerialRetry], 2000u);
        const auto& lines = rig.debug.lines;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), c.statusLines);
    }
}

TEST(InitLink, SerialPortThatDoesNotOpenSaysSoAndRetries) {
    TestRig rig;
    rig.usb.openSucceeds = false;
    PlugSerialFrame(rig);
    rig.com.openSucceeds = false;

    InitLink(rig.ctx);

    EXPECT_EQ(StatusText(rig.ctx), "Com connection failed in InitApp..Retry!\r\n");
    // The open failed, so nothing is written to the port.
    EXPECT_TRUE(rig.com.writes.empty());
}

TEST(InitLink, AnsweringSerialFrameStartsItsReaderWithTheStopFlagCleared) {
    TestRig rig;
    rig.usb.openSucceeds = false;
    PlugSerialFrame(rig);
    // A stop flag left set from before must be cleared by InitLink when it starts the reader.
    rig.ctx.link.comReaderStop = true;

    InitLink(rig.ctx);

    EXPECT_FALSE(rig.ctx.link.comReaderStop);
    // 1920 is the width this test expects from the frame's size reply.
    EXPECT_EQ(rig.ctx.link.m_nLenX, 1920);
    EXPECT_TRUE(rig.com.open);
}

TEST(ProbeUsb, FollowsTheUsbFrameButLeavesARunningSerialLinkAlone) {
    struct Case {
        const char* name;
        LinkKind linkKind;
        bool comOpen;
        bool usbPresent;
        bool connectedBefore;
        bool connectedAfter;
        int iconAfter;  // 0: no icon change
    };
    // An iconAfter of 0 means the tray icon was never set. With no link, the probe follows the
    // frame and sets connected and the icon. With a serial link running, connected, the icon and
    // vendorId stay as they were whether or not a USB frame is present.
    const Case cases[] = {
        {"no link, USB frame present", LinkKind::None, false, true, false, true, kIconConnected},
        {"no link, no USB frame", LinkKind::None, false, false, true, false, kIconNotConnected},
        {"serial link running, no USB frame", LinkKind::Serial, true, false, true, true, 0},
        {"serial link running, USB frame present", LinkKind::Serial, true, true, true, true, 0},
        {"USB link, frame gone", LinkKind::Usb, false, false, true, false, kIconNotConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        if (c.usbPresent) {
            PlugUsbFrame(rig, 0x10C4);
        } else {
            UnplugUsbFrame(rig);
        }
        rig.com.open = c.comOpen;
        rig.ctx.link.linkKind = c.linkKind;
        rig.ctx.link.connected = c.connectedBefore;
        rig.ctx.link.vendorId = kVendorStm;

        ProbeUsb(rig.ctx);

        EXPECT_EQ(rig.ctx.link.connected, c.connectedAfter);
        EXPECT_EQ(rig.shell.trayIcon, c.iconAfter);
        EXPECT_EQ(rig.ctx.link.linkKind, c.linkKind);
        // No row starts a reader or writes to USB; the probe only updates state and the icon.
        EXPECT_TRUE(rig.threads.started.empty());
        EXPECT_TRUE(rig.usb.writes.empty());
        if (c.linkKind == LinkKind::Serial) {
            EXPECT_EQ(rig.ctx.link.vendorId, kVendorStm);
        }
    }
}

namespace {

// A reader thread that records its join in the shell's log, so the order can be checked.
class LoggedThread : public ReaderThread {
public:
    LoggedThread(FakeShell& shell, const char* name) : shell_(shell), name_(name) {}
    // Finished turns true only after Join, so code that polls Finished sees the reader running
    // until it is joined.
    bool Finished() override { return joined_; }
    void Join() override {
        joined_ = true;
        // The join goes into the shell's log so tests can order it against "end".
        shell_.Log(std::string("join ") + name_);
    }

private:
    FakeShell& shell_;
    const char* name_;
    bool joined_ = false;
};

size_t IndexOf(const std::vector<std::string>& log, const std::string& entry) {
    // Returns log.size() when the entry is absent, which places it after every real entry.
    return static_cast<size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

}  // namespace

TEST(Exit, ConnectedUsbFrameIsLeftWithoutShortcutsAndEveryReaderJoinedBeforeTheEnd) {
    TestRig rig;
    PlugUsbFrame(rig, 0x0483);
    rig.usb.open = true;
    rig.sdk.loaded = true;
    rig.ctx.link.linkKind = LinkKind::Usb;
    rig.ctx.link.connected = true;
    auto usbReader = std::make_unique<LoggedThread>(rig.shell, "usb");
    auto retired = std::make_unique<LoggedThread>(rig.shell, "retired");
    rig.ctx.link.usbReaderThread = std::move(usbReader);
    rig.ctx.link.retiredReaders.push_back(std::move(retired));

    OnExit(rig.ctx);

    // Two USB writes: the stop head, then the start head with last byte 0x00 (shortcuts off), 300
    // ms apart by the fake clock.
    ASSERT_EQ(rig.usb.writes.size(), 2u);
    const std::vector<uint8_t> stop = {0x06, 0x62, 0x06, 0x12, 0x10, 0x10, 0x00, 0x01};
    const std::vector<uint8_t> start = {0x06, 0x65, 0x01, 0x12, 0x10, 0x10, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(rig.usb.writes[0].bytes.begin(), rig.usb.writes[0].bytes.begin() + 8), stop);
    EXPECT_EQ(std::vector<uint8_t>(rig.usb.writes[1].bytes.begin(), rig.usb.writes[1].bytes.begin() + 8), start);
    EXPECT_EQ(rig.usb.writes[1].at - rig.usb.writes[0].at, 300u);
    EXPECT_EQ(rig.sdk.freeCalls, 1);

    const auto& log = rig.shell.log;
    EXPECT_FALSE(rig.shell.trayShown);
    // The tray is deleted first and the window ends last, and both the current and the retired
    // reader are joined before that.
    EXPECT_EQ(IndexOf(log, "delete-tray"), 0u);
    ASSERT_TRUE(Logged(log, "end"));
    EXPECT_EQ(log.back(), "end");
    EXPECT_LT(IndexOf(log, "join usb"), IndexOf(log, "end"));
    EXPECT_LT(IndexOf(log, "join retired"), IndexOf(log, "end"));
}

TEST(Exit, SerialOrUnconnectedLinkSendsNothing) {
    struct Case {
        const char* name;
        LinkKind linkKind;
        bool connected;
    };
    // The no-link row is marked connected yet still sends nothing: the pair is only for a
    // connected USB link.
    const Case cases[] = {
        {"serial frame running", LinkKind::Serial, true},
        {"USB link not connected", LinkKind::Usb, false},
        {"no link", LinkKind::None, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.usb.open = true;
        rig.com.open = true;
        rig.ctx.link.linkKind = c.linkKind;
        rig.ctx.link.connected = c.connected;

        OnExit(rig.ctx);

        EXPECT_TRUE(rig.usb.writes.empty());
        EXPECT_TRUE(rig.com.writes.empty());
        // Even when nothing is sent, the window ends and the tray is hidden.
        EXPECT_TRUE(rig.shell.ended);
        EXPECT_FALSE(rig.shell.trayShown);
    }
}

// The link that is up when the server goes, and what its Exit steps leave behind.
struct LinkUpCase {
    const char* name;
    int32_t vendor;
    LinkKind linkKind;
    size_t usbWrites;                   // the USB shortcut-off pair
    std::vector<std::string> sdkCalls;  // the hotkeys closed
};
// Only the USB frame gets the two shortcut-off writes, and only the SDK frame closes the hotkeys
// through the SDK. The serial frame gets neither.
const LinkUpCase kLinksUp[] = {
    {"sdk frame", kVendorSdkFrame, LinkKind::None, 0, {"DLLCloseHotKey"}},
    {"usb frame", kVendorSilabs, LinkKind::Usb, 2, {}},
    {"serial frame", kVendorStm, LinkKind::Serial, 0, {}},
};

// With a touch held and a serial reader that ends when told to.
void ArrangeLinkUp(TestRig& rig, const LinkUpCase& c) {
    PlugUsbFrame(rig, c.vendor);
    rig.usb.open = true;
    rig.sdk.loaded = true;
    rig.ctx.link.vendorId = c.vendor;
    rig.ctx.link.linkKind = c.linkKind;
    rig.ctx.link.connected = true;
    // A held left button that the exit steps must release.
    rig.ctx.mouseEmulation.leftHeld = true;
    // A serial reader is present in every case, so each exit must join and clear it.
    rig.ctx.link.comReaderThread = std::make_unique<LoggedThread>(rig.shell, "com");
    rig.shell.trayShown = true;
}

void ExpectExitStepsRun(const TestRig& rig, const LinkUpCase& c) {
    EXPECT_FALSE(rig.shell.trayShown);
    EXPECT_EQ(rig.usb.writes.size(), c.usbWrites);
    EXPECT_EQ(rig.sdk.calls, c.sdkCalls);
    ASSERT_EQ(rig.mouse.calls.size(), 1u) << "the held button was not released";
    EXPECT_EQ(rig.mouse.calls[0].flags & 0x0004u, 0x0004u);  // left up
    // The com reader pointer is cleared once joined, and the SDK is freed exactly once.
    EXPECT_FALSE(rig.ctx.link.comReaderThread);
    EXPECT_EQ(rig.sdk.freeCalls, 1);
    EXPECT_TRUE(rig.shell.ended);
}

// Either Exit command runs the steps of the link that is up, whichever menu it came from: the
// installer's helper always sends 32774.
TEST(Exit, EitherCommandRunsTheExitStepsOfTheLinkThatIsUp) {
    // Both handlers must run the same steps for each link.
    for (void (*exit)(Context&) : {&OnExit, &OnExit1101}) {
        for (const LinkUpCase& c : kLinksUp) {
            SCOPED_TRACE(c.name);
            TestRig rig;
            ArrangeLinkUp(rig, c);
            exit(rig.ctx);
            ExpectExitStepsRun(rig, c);
            // The readers are gone before the SDK and the window.
            EXPECT_LT(IndexOf(rig.shell.log, "join com"), IndexOf(rig.shell.log, "end"));
        }
    }
}

// ---- the end of the session (logoff, shutdown, an installer's restart manager) ----

TEST(EndSession, RunsTheExitStepsOfTheLinkThatIsUp) {
    for (const LinkUpCase& c : kLinksUp) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        ArrangeLinkUp(rig, c);
        // Joining first marks the reader finished, so OnEndSession does not wait out its bound.
        static_cast<LoggedThread*>(rig.ctx.link.comReaderThread.get())->Join();  // it has ended
        OnEndSession(rig.ctx);
        ExpectExitStepsRun(rig, c);
        EXPECT_FALSE(rig.shell.processEnded);  // the window's end ends it
    }
}

// A reader stuck in a long exchange (or behind a hung board application) must not hold the
// session's end: the frame is still left as Exit leaves it, within the bound, and the process
// ends, so that nothing is left running without its icon and its Exit.
TEST(EndSession, AReaderThatDoesNotEndIsNotWaitedForBeyondTheBound) {
    TestRig rig;
    PlugUsbFrame(rig, kVendorSilabs);
    rig.usb.open = true;
    rig.sdk.loaded = true;
    rig.ctx.link.vendorId = kVendorSilabs;
    rig.ctx.link.linkKind = LinkKind::Usb;
    rig.ctx.link.connected = true;
    rig.ctx.link.usbReaderThread = std::make_unique<FakeReaderThread>();  // never finishes
    // Taken from the fake clock to measure how long OnEndSession waits.
    const uint32_t start = rig.clock.now;

    OnEndSession(rig.ctx);

    // The wait stays within kEndSessionLimitMs, yet the USB pair is still sent and the tray
    // hidden.
    EXPECT_LE(rig.clock.now - start, kEndSessionLimitMs);
    EXPECT_EQ(rig.usb.writes.size(), 2u);
    EXPECT_FALSE(rig.shell.trayShown);
    // The reader may still use the SDK and the window: neither is taken down under it.
    EXPECT_EQ(rig.sdk.freeCalls, 0);
    EXPECT_FALSE(rig.shell.ended);
    // The process is ended directly, and kReadersLeftText is the last debug line.
    EXPECT_TRUE(rig.shell.processEnded);
    EXPECT_EQ(rig.debug.lines.back(), kReadersLeftText);
}

// The forced end says why in the support log's file: the writer is asked to write out, within
// the bound, before the process ends (which ends the writer with it).
TEST(EndSession, TheForcedEndWritesItsLineToTheFileBeforeTheProcessEnds) {
    struct Writer : LogWriterSignal {
        explicit Writer(TestRig& r) : rig(r) {}
        void LinePosted() override {}
        // Records the limit asked for and whether the process had already ended, then flushes the
        // log in place of a writer thread.
        bool WriteOutWithin(uint32_t ms) override {
            limits.push_back(ms);
            endedBefore = rig.shell.processEnded;
            rig.ctx.log.Flush();
            return true;
        }
        TestRig& rig;
        std::vector<uint32_t> limits;
        // Starts true so that a WriteOutWithin that never runs fails the later check.
        bool endedBefore = true;
    };
    // Only the stuck case writes kReadersLeftText, ends the process and asks the writer once to
    // write out within kEndLogWriteOutMs.
    for (bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "a reader that does not end" : "every reader ends");
        TestRig rig;
        Writer writer(rig);
        rig.ctx.log.SetWriter(&writer);
        rig.ctx.link.linkKind = LinkKind::Usb;
        rig.ctx.link.connected = true;
        if (stuck) rig.ctx.link.usbReaderThread = std::make_unique<FakeReaderThread>();

        OnEndSession(rig.ctx);

        const std::vector<std::string> texts = rig.logFile.Texts();
        const bool logged = std::find(texts.begin(), texts.end(), kReadersLeftText) != texts.end();
        EXPECT_EQ(logged, stuck);
        EXPECT_EQ(rig.shell.processEnded, stuck);
        if (stuck) {
            EXPECT_EQ(writer.limits, std::vector<uint32_t>{kEndLogWriteOutMs});
            EXPECT_LE(kEndLogWriteOutMs, 200u);
            EXPECT_FALSE(writer.endedBefore);
        }
        // Detaches the writer before it goes out of scope; it is declared after rig and so is
        // destroyed first.
        rig.ctx.log.SetWriter(nullptr);
    }
}

}  // namespace velmora::test
