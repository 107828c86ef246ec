// Sleep, resume and the console changing hands: what is let go, and the one greeting after.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/app/device_watch.h"
#include "core/app/main_window.h"
#include "core/app/pause_touch.h"
#include "core/app/power_session.h"
#include "fakes.h"
#include "scripted_frames.h"

namespace velmora::test {

namespace {

constexpr uint32_t kOwnSession = 1;
constexpr uint32_t kOtherSession = 2;

enum class Frame { None, Serial, Usb, Sdk };

// The server started over the frame, its readers ending when told to (as real ones do).
void StartWith(TestRig& r, Frame frame) {
    UnplugUsbFrame(r);
    if (frame == Frame::Serial) PlugSerialFrame(r);
    if (frame == Frame::Usb) PlugUsbFrame(r, kVendorStm);
    if (frame == Frame::Sdk) PlugUsbFrame(r, kVendorSdkFrame, 4711);
    InitLink(r.ctx);
}
void ReadersEndWhenStopped(TestRig& r) {
    auto end = [](const std::shared_ptr<ReaderThread>& t) {
        if (t) static_cast<FakeReaderThread*>(t.get())->finished = true;
    };
    end(r.ctx.link.comReaderThread);
    end(r.ctx.link.usbReaderThread);
    for (const auto& t : r.ctx.link.retiredReaders) end(t);
}

int Written(const std::vector<TimedWrite>& writes, size_t from, uint8_t b0, uint8_t b1) {
    return static_cast<int>(std::count_if(writes.begin() + static_cast<long>(from), writes.end(),
                                          [&](const TimedWrite& w) { return Starts(w.bytes, b0, b1); }));
}

// One greeting of the frame since the marks: its size query and its start (serial, USB), or its
// serial number read and hotkey layout (0x1101).
struct Marks {
    size_t com, usb, layouts, readers;
    explicit Marks(const TestRig& r)
        : com(r.com.writes.size()), usb(r.usb.writes.size()),
          layouts(static_cast<size_t>(std::count(r.calibration.calls.begin(), r.calibration.calls.end(),
                                                 "ApplyHotKeyLayout"))),
          readers(r.threads.started.size()) {}
};
int Greetings(const TestRig& r, const Marks& m, Frame frame) {
    switch (frame) {
        case Frame::Serial:
            EXPECT_EQ(Written(r.com.writes, m.com, 0x06, 0x62), Written(r.com.writes, m.com, 0x06, 0x65));
            return Written(r.com.writes, m.com, 0x06, 0x65);
        case Frame::Usb:
            EXPECT_EQ(Written(r.usb.writes, m.usb, 0x06, 0x62), Written(r.usb.writes, m.usb, 0x06, 0x65));
            return Written(r.usb.writes, m.usb, 0x06, 0x65);
        case Frame::Sdk:
            EXPECT_EQ(Written(r.usb.writes, m.usb, 0xFD, 0xA3),
                      std::count(r.calibration.calls.begin(), r.calibration.calls.end(), "ApplyHotKeyLayout") -
                          static_cast<long>(m.layouts));
            return Written(r.usb.writes, m.usb, 0xFD, 0xA3);
        case Frame::None:
            return 0;
    }
    return 0;
}

bool LeftUpSent(const TestRig& r) {
    return std::any_of(r.mouse.calls.begin(), r.mouse.calls.end(),
                       [](const MouseCall& c) { return (c.flags & 0x0004u) != 0; });
}

void ExpectLetGo(const TestRig& r, const char* line) {
    EXPECT_FALSE(r.com.open);
    EXPECT_FALSE(r.usb.open);
    EXPECT_EQ(r.ctx.link.linkKind.load(), LinkKind::None);
    EXPECT_FALSE(r.ctx.link.connected.load());
    EXPECT_FALSE(r.ctx.link.comReaderThread);
    EXPECT_FALSE(r.ctx.link.usbReaderThread);
    EXPECT_EQ(r.shell.timers.count(kTimerSerialRetry), 0u);
    EXPECT_EQ(r.shell.timers.count(kTimerUsbProbe), 0u);
    EXPECT_EQ(r.shell.trayIcon, kIconNotConnected);
    EXPECT_TRUE(r.shell.trayShown) << "the program stays in the tray";
    EXPECT_FALSE(r.shell.ended);
    EXPECT_EQ(StatusText(r.ctx), line);
}

struct SuspendCase {
    const char* name;
    Frame frame;
    void (*arrange)(TestRig&);
    int usbWritesAtSuspend;  // the Exit pair of a USB frame
    bool closesHotkeys;      // a 0x1101 frame's hotkeys
};

const SuspendCase kSuspendCases[] = {
    {"no frame", Frame::None, nullptr, 0, false},
    {"serial frame", Frame::Serial, nullptr, 0, false},
    {"USB frame", Frame::Usb, nullptr, 2, false},
    {"0x1101 frame", Frame::Sdk, nullptr, 0, true},
    {"serial frame, finger down", Frame::Serial,
     [](TestRig& r) {
         r.ctx.mouseEmulation.leftHeld = true;
         r.ctx.mouseEmulation.lastX = 30000;
         r.ctx.mouseEmulation.lastY = 20000;
     },
     0, false},
    {"serial frame, calibration point 2", Frame::Serial,
     [](TestRig& r) {
         r.ctx.link.calibStep = 2;
         r.ctx.link.calibScreenShown = true;
         r.ctx.link.readerPaused = true;
         r.shell.timers[kTimerCalibration] = 50;
         r.shell.windowShown = true;
     },
     0, false},
    {"USB frame, reader paused", Frame::Usb, [](TestRig& r) { r.ctx.link.readerPaused = true; }, 2,
     false},
};

}  // namespace

TEST(Suspend, LetsTheFrameGoAsExitLeavesItAndTheResumeGreetsItOnce) {
    for (const SuspendCase& c : kSuspendCases) {
        SCOPED_TRACE(c.name);
        TestRig r;
        StartWith(r, c.frame);
        if (c.arrange) c.arrange(r);
        ReadersEndWhenStopped(r);
        const Marks beforeSuspend(r);
        const bool held = r.ctx.mouseEmulation.leftHeld;

        OnPowerBroadcast(r.ctx, kPbtApmSuspend);

        ExpectLetGo(r, kReleasedForSleep);
        EXPECT_EQ(static_cast<int>(r.usb.writes.size() - beforeSuspend.usb), c.usbWritesAtSuspend);
        if (c.usbWritesAtSuspend) {
            EXPECT_EQ(r.usb.writes.back().bytes[7], 0) << "left without shortcut keys";
        }
        EXPECT_EQ(r.com.writes.size(), beforeSuspend.com) << "nothing to a frame about to lose power";
        EXPECT_EQ(std::count(r.sdk.calls.begin(), r.sdk.calls.end(), "DLLCloseHotKey"), c.closesHotkeys ? 1 : 0);
        EXPECT_EQ(LeftUpSent(r), held);
        EXPECT_FALSE(r.ctx.mouseEmulation.leftHeld);
        EXPECT_FALSE(r.shell.windowShown) << "no calibration screen stays up";
        EXPECT_EQ(r.shell.timers.count(kTimerCalibration), 0u);
        EXPECT_LE(r.ctx.link.calibStep.load(), 0);
        EXPECT_TRUE(r.shell.messages.empty());

        // Windows sends both resume messages when a user is there.
        const Marks beforeResume(r);
        OnPowerBroadcast(r.ctx, kPbtApmResumeAutomatic);
        OnPowerBroadcast(r.ctx, kPbtApmResumeSuspend);

        EXPECT_EQ(Greetings(r, beforeResume, c.frame), c.frame == Frame::None ? 0 : 1);
        EXPECT_FALSE(FrameReleased(r.ctx));
        EXPECT_FALSE(r.shell.windowShown) << "the abandoned calibration stays hidden";
        if (c.frame == Frame::Serial || c.frame == Frame::Usb) {
            EXPECT_EQ(r.threads.started.size(), beforeResume.readers + 1) << "one new reader";
            EXPECT_TRUE(r.ctx.link.connected.load());
            EXPECT_FALSE(r.ctx.link.readerPaused.load()) << "the new reader reads";
            EXPECT_EQ(r.shell.trayIcon, kIconConnected);
        }
        if (c.frame == Frame::None) {
            EXPECT_EQ(r.shell.timers.count(kTimerUsbProbe), 1u) << "the probe looks again";
        }
    }
}

// Windows may send the two resume messages in either order, and a wake whose suspend was never
// announced still finds a frame that lost power.
TEST(Resume, OneGreetingPerWakeWhateverTheMessagesOrder) {
    struct Case {
        const char* name;
        std::vector<uint32_t> events;
        int greetings;
    };
    const Case cases[] = {
        {"suspend, both resumes", {kPbtApmSuspend, kPbtApmResumeAutomatic, kPbtApmResumeSuspend}, 1},
        {"suspend, resumes the other way round", {kPbtApmSuspend, kPbtApmResumeSuspend, kPbtApmResumeAutomatic}, 1},
        {"an automatic wake only", {kPbtApmSuspend, kPbtApmResumeAutomatic}, 1},
        {"a resume with no suspend announced", {kPbtApmResumeAutomatic, kPbtApmResumeSuspend}, 1},
        {"two wakes, the second's suspend missed",
         {kPbtApmSuspend, kPbtApmResumeAutomatic, kPbtApmResumeSuspend, kPbtApmResumeAutomatic,
          kPbtApmResumeSuspend},
         2},
        {"two wakes", {kPbtApmSuspend, kPbtApmResumeAutomatic, kPbtApmSuspend, kPbtApmResumeAutomatic}, 2},
        {"unknown power events", {0x000A, 0x8013, 0xFFFFFFFFu}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig r;
        StartWith(r, Frame::Serial);
        ReadersEndWhenStopped(r);
        const Marks start(r);
        for (uint32_t e : c.events) {
            OnPowerBroadcast(r.ctx, e);
            ReadersEndWhenStopped(r);
        }
        EXPECT_EQ(Greetings(r, start, Frame::Serial), c.greetings);
        EXPECT_TRUE(r.ctx.link.connected.load());
        EXPECT_EQ(r.ctx.link.linkKind.load(), LinkKind::Serial);
    }
}

// A message that comes in while the greeting waits for the frame starts no second greeting.
TEST(Resume, AResumeDuringTheGreetingStartsNoSecondOne) {
    TestRig r;
    StartWith(r, Frame::Serial);
    ReadersEndWhenStopped(r);
    OnPowerBroadcast(r.ctx, kPbtApmSuspend);
    const Marks before(r);
    auto answer = r.com.onWrite;
    r.com.onWrite = [&](const std::vector<uint8_t>& bytes) {
        OnPowerBroadcast(r.ctx, kPbtApmResumeAutomatic);
        OnPowerBroadcast(r.ctx, kPbtApmResumeSuspend);
        answer(bytes);
    };
    OnPowerBroadcast(r.ctx, kPbtApmResumeAutomatic);
    EXPECT_EQ(Greetings(r, before, Frame::Serial), 1);
}

// While the frame is let go nothing opens it again behind the release's back.
TEST(Suspend, DeviceArrivalsAndRetryTimersLeaveALetGoFrameAlone) {
    TestRig r;
    StartWith(r, Frame::Serial);
    ReadersEndWhenStopped(r);
    OnPowerBroadcast(r.ctx, kPbtApmSuspend);
    const int opens = r.com.openCalls, usbOpens = r.usb.openCalls;
    DeviceChange port;
    port.event = kDbtDeviceArrival;
    port.deviceType = kDbtDevtypPort;
    OnDeviceChange(r.ctx, port);
    OnTimer(r.ctx, kTimerSerialRetry);
    OnTimer(r.ctx, kTimerUsbProbe);
    EXPECT_EQ(r.com.openCalls, opens);
    EXPECT_EQ(r.usb.openCalls, usbOpens);
    EXPECT_EQ(r.shell.trayIcon, kIconNotConnected);
}

// A reader that does not end in time (busy handing work to this thread) is retired instead: the
// frame is still let go, and the resume starts a reader of its own.
TEST(Suspend, AReaderThatDoesNotEndIsRetiredAndTheResumeStillReads) {
    TestRig r;
    StartWith(r, Frame::Serial);
    const uint32_t start = r.clock.now;
    OnPowerBroadcast(r.ctx, kPbtApmSuspend);
    EXPECT_LT(r.clock.now - start, 1000u);
    ExpectLetGo(r, kReleasedForSleep);
    EXPECT_EQ(r.ctx.link.retiredReaders.size(), 1u);
    const Marks before(r);
    OnPowerBroadcast(r.ctx, kPbtApmResumeAutomatic);
    EXPECT_EQ(Greetings(r, before, Frame::Serial), 1);
    EXPECT_EQ(r.threads.started.size(), before.readers + 1);
}

struct SessionCase {
    const char* name;
    uint32_t event;
    uint32_t session;
    const char* line;  // the release's status line; null: nothing happens
};

TEST(Session, ThisSessionLeavingTheConsoleLetsTheFrameGoAndComingBackTakesIt) {
    const SessionCase cases[] = {
        {"console disconnect", kWtsConsoleDisconnect, kOwnSession, kReleasedForConsole},
        {"remote connect", kWtsRemoteConnect, kOwnSession, kReleasedForRemote},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig r;
        StartWith(r, Frame::Usb);
        ReadersEndWhenStopped(r);
        const Marks start(r);
        OnSessionChange(r.ctx, c.event, c.session, kOwnSession);
        ExpectLetGo(r, c.line);
        EXPECT_EQ(r.usb.writes.size() - start.usb, 2u) << "the Exit pair";

        const Marks back(r);
        OnSessionChange(r.ctx, kWtsConsoleConnect, kOwnSession, kOwnSession);
        EXPECT_EQ(Greetings(r, back, Frame::Usb), 1);
        EXPECT_EQ(StatusText(r.ctx), kTakenBackAtConsole);
        EXPECT_TRUE(r.ctx.link.connected.load());
    }
}

TEST(Session, LockUnlockOtherSessionsAndUnknownCodesChangeNothing) {
    const SessionCase cases[] = {
        {"lock", kWtsSessionLock, kOwnSession, nullptr},
        {"unlock", kWtsSessionUnlock, kOwnSession, nullptr},
        {"another session's console disconnect", kWtsConsoleDisconnect, kOtherSession, nullptr},
        {"another session's remote connect", kWtsRemoteConnect, kOtherSession, nullptr},
        {"another session's console connect", kWtsConsoleConnect, kOtherSession, nullptr},
        {"console connect of a session that never left", kWtsConsoleConnect, kOwnSession, nullptr},
        {"remote disconnect", kWtsRemoteDisconnect, kOwnSession, nullptr},
        {"an unknown code", 0x77, kOwnSession, nullptr},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig r;
        StartWith(r, Frame::Serial);
        const Marks start(r);
        const std::string status = StatusText(r.ctx);
        const size_t logged = r.shell.log.size();
        OnSessionChange(r.ctx, c.event, c.session, kOwnSession);
        EXPECT_EQ(r.com.writes.size(), start.com);
        EXPECT_EQ(r.shell.log.size(), logged);
        EXPECT_TRUE(r.com.open);
        EXPECT_EQ(StatusText(r.ctx), status);
        EXPECT_FALSE(FrameReleased(r.ctx));
    }
}

// Away from the console and asleep: the resume does not take the frame from the session at the
// console; coming back to the console does.
TEST(Session, AResumeWhileAwayLeavesTheFrameToTheConsole) {
    TestRig r;
    StartWith(r, Frame::Serial);
    ReadersEndWhenStopped(r);
    OnSessionChange(r.ctx, kWtsConsoleDisconnect, kOwnSession, kOwnSession);
    OnPowerBroadcast(r.ctx, kPbtApmSuspend);
    const Marks asleep(r);
    OnPowerBroadcast(r.ctx, kPbtApmResumeAutomatic);
    OnPowerBroadcast(r.ctx, kPbtApmResumeSuspend);
    EXPECT_EQ(Greetings(r, asleep, Frame::Serial), 0);
    EXPECT_EQ(r.com.openCalls, 1) << "only the start's";
    EXPECT_EQ(StatusText(r.ctx), kReleasedForConsole);

    OnSessionChange(r.ctx, kWtsConsoleConnect, kOwnSession, kOwnSession);
    EXPECT_EQ(Greetings(r, asleep, Frame::Serial), 1);
}

// Back at the console while the other session's server still holds the port: the retry timer
// keeps trying, quietly, and gets the frame once the port is free.
TEST(Session, APortStillHeldElsewhereIsRetriedWithoutAMessage) {
    TestRig r;
    StartWith(r, Frame::Serial);
    ReadersEndWhenStopped(r);
    OnSessionChange(r.ctx, kWtsConsoleDisconnect, kOwnSession, kOwnSession);
    r.com.openSucceeds = false;
    OnSessionChange(r.ctx, kWtsConsoleConnect, kOwnSession, kOwnSession);
    EXPECT_EQ(r.shell.timers.count(kTimerSerialRetry), 1u);
    EXPECT_FALSE(r.ctx.link.connected.load());
    OnTimer(r.ctx, kTimerSerialRetry);
    EXPECT_FALSE(r.ctx.link.connected.load());
    r.com.openSucceeds = true;
    const Marks before(r);
    OnTimer(r.ctx, kTimerSerialRetry);
    EXPECT_EQ(Greetings(r, before, Frame::Serial), 1);
    EXPECT_TRUE(r.ctx.link.connected.load());
    EXPECT_TRUE(r.shell.messages.empty());
}

namespace {

DeviceChange HidFrame(uint32_t event) {
    DeviceChange c;
    c.event = event;
    c.deviceType = kDbtDevtypDeviceInterface;
    c.classGuid = kHidInterfaceClass;
    c.interfaceName = "\\\\?\\hid#vid_0483&pid_5750#7&1b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    return c;
}

void ExpectStillPaused(const TestRig& r) {
    EXPECT_TRUE(r.ctx.touchPause.Paused());
    EXPECT_EQ(r.shell.trayIcon, kIconPaused);
    EXPECT_EQ(r.shell.timers.count(kTimerPauseTouch), 1u);
}

}  // namespace

// A pause outlives a sleep, the console changing hands and a replug: the icon stays paused as
// the frame comes back, and the pause ends when its own time is up, not later. Time that runs out
// while the frame is let go ends it too, showing the link's icon.
TEST(PauseTouch, KeptAcrossAResumeAConsoleSwitchAndAReplugForTheRestOfItsTime) {
    for (const bool timeUpWhileAway : {false, true}) {
        SCOPED_TRACE(timeUpWhileAway ? "time up while away" : "time up at the console");
        TestRig r;
        StartWith(r, Frame::Usb);
        ReadersEndWhenStopped(r);
        r.settings.strings["Setup/PAUSEMINUTES"] = "3";
        const uint32_t start = r.clock.now;
        OnPauseTouch(r.ctx);
        ExpectStillPaused(r);

        OnPowerBroadcast(r.ctx, kPbtApmSuspend);
        ExpectStillPaused(r);
        OnPowerBroadcast(r.ctx, kPbtApmResumeAutomatic);
        OnPowerBroadcast(r.ctx, kPbtApmResumeSuspend);
        ASSERT_TRUE(r.ctx.link.connected.load()) << "the frame is back";
        ExpectStillPaused(r);

        ReadersEndWhenStopped(r);
        OnSessionChange(r.ctx, kWtsConsoleDisconnect, kOwnSession, kOwnSession);
        ExpectStillPaused(r);
        if (timeUpWhileAway) {
            r.clock.now = start + 3 * kMsPerMinute;
            OnTimer(r.ctx, kTimerPauseTouch);
            EXPECT_FALSE(r.ctx.touchPause.Paused());
            EXPECT_EQ(r.shell.trayIcon, kIconNotConnected);
            OnSessionChange(r.ctx, kWtsConsoleConnect, kOwnSession, kOwnSession);
            EXPECT_EQ(r.shell.trayIcon, kIconConnected);
            continue;
        }
        OnSessionChange(r.ctx, kWtsConsoleConnect, kOwnSession, kOwnSession);
        ASSERT_TRUE(r.ctx.link.connected.load());
        ExpectStillPaused(r);

        UnplugUsbFrame(r);
        OnDeviceChange(r.ctx, HidFrame(kDbtDeviceRemoveComplete));
        ExpectStillPaused(r);
        PlugUsbFrame(r, kVendorStm);
        OnDeviceChange(r.ctx, HidFrame(kDbtDeviceArrival));
        ASSERT_TRUE(r.ctx.link.connected.load());
        ExpectStillPaused(r);

        r.clock.now = start + 3 * kMsPerMinute - 1;
        OnTimer(r.ctx, kTimerPauseTouch);
        ExpectStillPaused(r);
        r.clock.now = start + 3 * kMsPerMinute;
        OnTimer(r.ctx, kTimerPauseTouch);
        EXPECT_FALSE(r.ctx.touchPause.Paused());
        EXPECT_EQ(r.shell.trayIcon, kIconConnected);
        EXPECT_EQ(StatusText(r.ctx), "Touch resumed: the pause of 3 minutes is over");
    }
}

}  // namespace velmora::test

namespace velmora::test {
namespace {

// The session's facts at start: only the console's own session, with its terminal, greets the
// frame; any other waits, as after a console disconnect, and takes the frame at the console.
TEST(SessionAtStart, OnlyTheConsolesSessionGreetsTheFrameTheOthersWaitForTheConsole) {
    struct Case {
        const char* name;
        uint32_t own, console;
        bool disconnected;
        const char* line;  // the waiting line; null: greeted at once
    } const cases[] = {
        {"console", kOwnSession, kOwnSession, false, nullptr},
        {"remote", kOtherSession, kOwnSession, false, kLeftAloneNotAtConsole},
        {"console being switched", kOwnSession, kNoConsoleSession, false, kLeftAloneNotAtConsole},
        {"disconnected", kOwnSession, kOwnSession, true, kLeftAloneDisconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig r;
        FakeSessions sessions;
        sessions.own = c.own;
        sessions.console = c.console;
        sessions.disconnected = c.disconnected;
        r.ctx.ports.sessions = &sessions;
        const Marks start(r);
        StartWith(r, Frame::Serial);
        EXPECT_TRUE(sessions.registered);
        if (!c.line) {
            EXPECT_EQ(Greetings(r, start, Frame::Serial), 1);
            continue;
        }
        EXPECT_EQ(Greetings(r, start, Frame::Serial), 0);
        EXPECT_EQ(r.com.openCalls, 0);
        EXPECT_EQ(StatusText(r.ctx), c.line);
        // Retry timers and arrivals leave it be, as after a disconnect.
        OnTimer(r.ctx, kTimerSerialRetry);
        OnTimer(r.ctx, kTimerUsbProbe);
        EXPECT_EQ(Greetings(r, start, Frame::Serial), 0);
        // The session comes to the console: the frame is greeted once.
        sessions.console = sessions.own;
        sessions.disconnected = false;
        OnSessionChange(r.ctx, kWtsConsoleConnect, sessions.own, sessions.own);
        EXPECT_EQ(Greetings(r, start, Frame::Serial), 1);
        EXPECT_EQ(std::count(r.debug.lines.begin(), r.debug.lines.end(), kTakenBackAtConsole), 1);
    }
}

// Session notifications are asked for before the greeting; refused early in a logon, they are
// asked for again by a timer until taken, and what changed meanwhile is acted on then.
TEST(SessionAtStart, ARefusedRegistrationIsRetriedUntilTakenThenTheFactsAreActedOn) {
    TestRig r;
    FakeSessions sessions;
    sessions.refusals = 2;
    sessions.own = kOwnSession;
    sessions.console = kOtherSession;  // the logon screen of another session has the console
    r.ctx.ports.sessions = &sessions;
    int attemptsBeforeGreeting = -1;
    const Marks start(r);
    StartWith(r, Frame::Serial);
    auto answer = r.com.onWrite;
    r.com.onWrite = [&](const std::vector<uint8_t>& bytes) {
        if (attemptsBeforeGreeting < 0) attemptsBeforeGreeting = sessions.attempts;
        if (answer) answer(bytes);
    };
    EXPECT_EQ(sessions.attempts, 1);
    ASSERT_EQ(r.shell.timers.count(kTimerSessionRegistration), 1u);
    EXPECT_EQ(r.shell.timers[kTimerSessionRegistration], kSessionRegistrationRetryMs);

    // Still refused: the timer stays; nothing opens.
    OnTimer(r.ctx, kTimerSessionRegistration);
    EXPECT_EQ(sessions.attempts, 2);
    EXPECT_EQ(r.shell.timers.count(kTimerSessionRegistration), 1u);
    EXPECT_EQ(Greetings(r, start, Frame::Serial), 0);

    // Meanwhile the session came to the console, unannounced. Taken: the timer stops and the
    // frame is greeted, after the registration.
    sessions.console = kOwnSession;
    OnTimer(r.ctx, kTimerSessionRegistration);
    EXPECT_TRUE(sessions.registered);
    EXPECT_EQ(sessions.attempts, 3);
    EXPECT_EQ(r.shell.timers.count(kTimerSessionRegistration), 0u);
    EXPECT_EQ(Greetings(r, start, Frame::Serial), 1);
    EXPECT_EQ(attemptsBeforeGreeting, 3);
    EXPECT_EQ(std::count(r.debug.lines.begin(), r.debug.lines.end(), kTakenBackAtConsole), 1);
}

// A late registration at the console changes nothing; one that finds the session gone from the
// console lets the frame go.
TEST(SessionAtStart, ALateRegistrationAwayFromTheConsoleLetsTheFrameGo) {
    TestRig r;
    FakeSessions sessions;
    sessions.refusals = 1;
    r.ctx.ports.sessions = &sessions;
    const Marks start(r);
    StartWith(r, Frame::Serial);
    ReadersEndWhenStopped(r);
    EXPECT_EQ(Greetings(r, start, Frame::Serial), 1);
    sessions.disconnected = true;
    OnTimer(r.ctx, kTimerSessionRegistration);
    EXPECT_TRUE(FrameReleased(r.ctx));
    EXPECT_EQ(StatusText(r.ctx), kLeftAloneDisconnected);
    EXPECT_EQ(r.ctx.link.linkKind.load(), LinkKind::None);
}

}  // namespace
}  // namespace velmora::test
