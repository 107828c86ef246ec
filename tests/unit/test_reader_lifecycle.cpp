// The readers' lifecycle with the link: waits that sleep until something happens, one reader of
// a link at a time, a held button released when its reader stops, failed reads, Exit's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/device_watch.h"
#include "core/app/main_window.h"
#include "core/link/frame_protocol.h"
#include "core/link/readers.h"
#include "core/link/serial_protocol.h"
#include "core/link/usb_protocol.h"
#include "fakes.h"
#include "real_threads.h"
#include "scripted_frames.h"

namespace velmora::test {
namespace {

std::vector<uint8_t> Bytes(const Report& r) { return {r.begin(), r.end()}; }

std::vector<uint8_t> Touch(uint8_t status, uint16_t x, uint16_t y) {
    const ContactEntry e[] = {{status, 0, x, y}};
    return Bytes(EncodeContactReport(e, 1, 1));
}

constexpr uint32_t kMove = 0x8001, kLeftDown = 0x8003, kLeftUp = 0x8005, kRightUp = 0x8011;

std::vector<uint32_t> Flags(const std::vector<MouseCall>& calls) {
    std::vector<uint32_t> out;
    for (const MouseCall& c : calls) out.push_back(c.flags);
    return out;
}

// A serial reader on fake time; the test decides when it ends.
struct SerialRig : TestRig {
    SerialRig() {
        com.open = true;
        clock.onAdvance = [this](uint32_t now) {
            if (onTime) onTime(now);
        };
    }
    void Run() { ComReaderThread(ctx, ctx.link.comReaderGeneration); }
    std::function<void(uint32_t)> onTime;
};

// ---- waits ----

// Connected and untouched, the reader sleeps in one wait with no time limit; a report wakes it
// once per chunk that arrives, and nothing else does.
TEST(ReaderWaits, IdleSerialReaderSleepsUntilBytesComeOneWakeUpPerChunk) {
    SerialRig rig;
    const auto report = Touch(3, 1000, 1000);
    // One report in three chunks, 5 ms apart, ten seconds after the start.
    rig.com.Feed(11000, {report.begin(), report.begin() + 1});
    rig.com.Feed(11005, {report.begin() + 1, report.begin() + 30});
    rig.com.Feed(11010, {report.begin() + 30, report.end()});
    rig.onTime = [&](uint32_t now) {
        if (now == 20000) rig.ctx.link.comReaderStop = true;
    };
    rig.Run();

    // The press (Move, LeftDown), released once the frame has not named the contact for the
    // expiry time (its lift never came).
    ASSERT_EQ(Flags(rig.mouse.calls), (std::vector<uint32_t>{kMove, kLeftDown, kLeftUp}));
    const uint32_t expired = 11010 + kContactExpiryMs;
    EXPECT_EQ(rig.mouse.calls.back().at, expired);
    EXPECT_EQ(rig.com.overruns, 0);
    // Three chunks, the contact's expiry, then the stop: nothing else woke it in 19 seconds.
    EXPECT_EQ(rig.com.wakeups, 5);
    for (const WaitCall& w : rig.com.waits) {
        // Inside a report it waits up to the 150 ms assembly limit, while the contact is down
        // until its expiry, and with nothing down without a limit.
        if (w.at >= expired || w.at < 11000) {
            EXPECT_EQ(w.timeoutMs, kWaitForever) << w.at;
        } else {
            EXPECT_LE(w.timeoutMs, kContactExpiryMs) << w.at;
        }
    }
    EXPECT_TRUE(rig.clock.sleeps.empty() ||
                std::all_of(rig.clock.sleeps.begin(), rig.clock.sleeps.end(),
                            [](uint32_t ms) { return ms == 1; }))  // the press's 1 ms
        << "the reader slept instead of waiting";
}

// A pending shortcut is the only deadline: the reader waits exactly until it is due.
TEST(ReaderWaits, PendingShortcutWaitsForItsQuietTimeOnly) {
    SerialRig rig;
    rig.ctx.settings.shortcutSetting = 1;
    rig.com.Feed(1010, Bytes(EncodeShortcutReport(300, 400)));
    std::vector<uint32_t> called;
    rig.frameEvents.onCall = [&] { called.push_back(rig.clock.now); };
    rig.onTime = [&](uint32_t now) {
        if (now == 5000) rig.ctx.link.comReaderStop = true;
    };
    rig.Run();
    ASSERT_EQ(rig.frameEvents.calls, (std::vector<std::string>{"shortcut 300 400"}));
    EXPECT_EQ(called[0], 1010u + 201);
    EXPECT_EQ(rig.com.wakeups, 3);  // the report, the shortcut's deadline, the stop
}

// A pause takes the reader off the port at once and holds it there with no polling until the
// pause lifts: an exchange on the paused port gets every byte the frame sends.
TEST(ReaderWaits, PauseTakesTheReaderOffThePortAtOnce) {
    SerialRig rig;
    rig.ctx.link.readerPaused = false;
    uint32_t pausedAt = 0;
    rig.onTime = [&](uint32_t now) {
        if (now == 2000) {
            rig.ctx.link.readerPaused = true;
            pausedAt = now;
            rig.com.Feed(2100, Bytes(EncodeSizeReply(800, 600)));  // a reply for the exchange
        }
        if (now == 3000) rig.ctx.link.comReaderStop = true;  // waits for the pause
        if (now == 4000) rig.ctx.link.readerPaused = false;
    };
    rig.com.onRead = [&] {
        const uint32_t now = rig.clock.now;
        EXPECT_FALSE(now >= 2000 && now < 4000) << "read at " << now;
    };
    rig.Run();
    EXPECT_EQ(rig.clock.now, 4000u);
    EXPECT_EQ(rig.com.pending.size(), 64u);  // the reply is still there
    for (const WaitCall& w : rig.com.waits) {
        if (w.at >= 2000 && w.at < 4000) {
            EXPECT_FALSE(w.forInput) << "a wait on the port at " << w.at;
            EXPECT_EQ(w.timeoutMs, kWaitForever);
        }
    }
    EXPECT_EQ(rig.com.wakeups, 3);  // the pause, the stop (still paused), the lift: it ends
    EXPECT_EQ(pausedAt, 2000u);
}

// A reader whose generation was replaced does not wait for a pause to lift: a pause left set
// by a failed exchange must not keep a retired reader alive.
TEST(ReaderWaits, ARetiredReaderEndsWhilePaused) {
    SerialRig rig;
    StartComReader(rig.ctx);
    auto body = rig.threads.started[0].body;
    rig.ctx.link.readerPaused = true;
    rig.onTime = [&](uint32_t now) {
        if (now == 1500) RetireComReader(rig.ctx);
    };
    body();
    EXPECT_EQ(rig.clock.now, 1500u);
    EXPECT_TRUE(rig.ctx.link.readerPaused);
}

TEST(ReaderWaits, UsbReaderSleepsUntilAReportComesAndWhilePausedOrOffline) {
    TestRig rig;
    rig.usb.open = true;
    rig.ctx.link.connected = true;
    rig.clock.onAdvance = [&](uint32_t now) {
        if (now == 2000) rig.ctx.link.readerPaused = true;
        if (now == 3000) rig.ctx.link.readerPaused = false;
        if (now == 4000) rig.ctx.link.connected = false;
        if (now == 5000) rig.ctx.link.connected = true;
        if (now == 9000) rig.ctx.link.usbReaderStop = true;
    };
    rig.usb.Feed(6000, Bytes(EncodeButtonReport(1, 0, 0, 0)));
    rig.usb.woken = false;  // the set-up's own changes
    UsbReaderThread(rig.ctx, rig.ctx.link.usbReaderGeneration);
    EXPECT_EQ(rig.frameEvents.calls.size(), 1u);
    EXPECT_EQ(rig.clock.now, 9000u);
    EXPECT_EQ(rig.usb.overruns, 0);
    // pause, lift, offline, online, the report, the stop: one wake-up each.
    EXPECT_EQ(rig.usb.wakeups, 6);
    EXPECT_EQ(rig.usb.readCalls, 1);
}

// ---- a failed read ----

// The port closes in the middle of a report: the report ends at once, without polling a dead
// port for the rest of its 150 ms, and the reader sleeps until it is woken.
TEST(ReaderFailures, AFailedReadEndsTheReportAtOnce) {
    SerialRig rig;
    const auto report = Touch(3, 1000, 1000);
    rig.com.Feed(1010, {report.begin(), report.begin() + 20});
    rig.com.onRead = [&] {
        if (rig.com.pending.empty()) rig.com.readError = true;  // the bridge is pulled
    };
    uint32_t stoppedAt = 0;
    rig.onTime = [&](uint32_t now) {
        if (now == 1500) {
            stoppedAt = now;
            rig.ctx.link.comReaderStop = true;
        }
    };
    const int readsBefore = rig.com.readCalls;
    rig.Run();
    EXPECT_TRUE(rig.mouse.calls.empty());
    EXPECT_EQ(rig.clock.now, stoppedAt);
    EXPECT_LE(rig.com.readCalls - readsBefore, 3);
    // Every wait after the failure is off the port and without a limit.
    for (const WaitCall& w : rig.com.waits) {
        if (w.at > 1010 && !w.forInput) {
            EXPECT_EQ(w.timeoutMs, kWaitForever);
        }
    }
    EXPECT_EQ(rig.com.overruns, 0);
}

TEST(ReaderFailures, UsbExchangesEndAtAFailedRead) {
    const struct {
        const char* name;
        std::function<void(Context&)> exchange;
        uint32_t settleMs;  // its wait before the first read
    } cases[] = {
        {"size", [](Context& c) { EXPECT_FALSE(QueryFrameSizeUsb(c)); }, 30},
        {"start", [](Context& c) { EXPECT_FALSE(StartReportingUsb(c)); }, 20},
        {"serial number", [](Context& c) { ReadSerialNumberUsb(c); }, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.usb.open = true;
        rig.usb.readError = true;
        const uint32_t start = rig.clock.now;
        c.exchange(rig.ctx);
        EXPECT_EQ(rig.usb.readCalls, 1);
        EXPECT_EQ(rig.clock.now - start, c.settleMs);
    }
}

// ---- the button held when a reader stops ----

struct HeldCase {
    const char* name;
    std::vector<std::vector<uint8_t>> reports;  // 20 ms apart from 1010
    std::function<void(TestRig&)> stop;         // at 2000
    std::vector<uint32_t> tail;                 // the events after the reports' own
};

TEST(HeldButton, ReleasedWhenTheReaderStopsForAnyReason) {
    const std::vector<std::vector<uint8_t>> held = {Touch(3, 1000, 2000), Touch(3, 1010, 2000)};
    const HeldCase cases[] = {
        {"removal", held,
         [](TestRig& r) {
             PlugSerialFrame(r);
             r.ctx.link.linkKind = LinkKind::Serial;
             r.RemoveSerialBridge();
             DeviceChange c;
             c.event = kDbtDeviceRemoveComplete;
             c.deviceType = kDbtDevtypPort;
             OnDeviceChange(r.ctx, c);
         },
         {kLeftUp}},
        {"stop flag", held, [](TestRig& r) { r.ctx.link.comReaderStop = true; }, {kLeftUp}},
        {"replaced by a new reader", held, [](TestRig& r) { StartComReader(r.ctx); }, {kLeftUp}},
        {"exit", held,
         [](TestRig& r) {
             r.ctx.link.comReaderThread.reset();  // the one running is this test's own body
             OnExit(r.ctx);
         },
         {kLeftUp}},
        {"lifted already", {Touch(3, 1000, 2000), Touch(2, 1000, 2000)},
         [](TestRig& r) { r.ctx.link.comReaderStop = true; }, {}},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        SerialRig rig;
        StartComReader(rig.ctx);
        auto body = rig.threads.started[0].body;
        uint32_t at = 1010;
        for (const auto& r : c.reports) rig.com.Feed((at += 20), r);
        rig.onTime = [&](uint32_t now) {
            if (now == 2000) c.stop(rig);
            if (now == 9000) rig.ctx.link.comReaderStop = true;  // a reader that lived on
        };
        body();
        EXPECT_LT(rig.clock.now, 2010u);
        const std::vector<uint32_t> flags = Flags(rig.mouse.calls);
        const size_t own = flags.size() - c.tail.size();
        ASSERT_GE(flags.size(), c.tail.size());
        EXPECT_EQ(std::vector<uint32_t>(flags.begin() + own, flags.end()), c.tail);
        if (!c.tail.empty()) {
            // At the last position the system saw.
            EXPECT_EQ(rig.mouse.calls.back().dx, rig.mouse.calls[own - 1].dx);
            EXPECT_EQ(rig.mouse.calls.back().dy, rig.mouse.calls[own - 1].dy);
        }
    }
}

// A long press already let the button go (its right click); stopping sends nothing more.
TEST(HeldButton, NothingToReleaseAfterALongPress) {
    SerialRig rig;
    for (uint32_t t = 1010; t <= 1900; t += 30) rig.com.Feed(t, Touch(3, 5000, 5000));
    rig.onTime = [&](uint32_t now) {
        if (now == 2000) rig.ctx.link.comReaderStop = true;
    };
    rig.Run();
    ASSERT_FALSE(rig.mouse.calls.empty());
    EXPECT_EQ(rig.mouse.calls.back().flags, kRightUp);
}

// The next reader starts with every contact lifted: a finger still on the frame becomes a new
// press (Move, LeftDown) instead of a drag without a button.
TEST(HeldButton, TheNextReaderStartsWithEveryContactLifted) {
    SerialRig rig;
    StartComReader(rig.ctx);
    auto first = rig.threads.started[0].body;
    rig.com.Feed(1010, Touch(3, 1000, 1000));
    rig.com.Feed(1030, Touch(3, 1000, 1000));
    rig.onTime = [&](uint32_t now) {
        if (now == 1100) StartComReader(rig.ctx);
    };
    first();
    ASSERT_EQ(Flags(rig.mouse.calls), (std::vector<uint32_t>{kMove, kLeftDown, kMove, kLeftUp}));
    EXPECT_EQ(rig.ctx.contacts.records[0].state, static_cast<uint8_t>(ContactState::Move));

    rig.mouse.calls.clear();
    rig.com.Feed(5000, Touch(3, 1000, 1000));  // the same finger, still down
    rig.onTime = [&](uint32_t now) {
        if (now == 6000) rig.ctx.link.comReaderStop = true;
    };
    rig.threads.started[1].body();
    EXPECT_EQ(Flags(rig.mouse.calls), (std::vector<uint32_t>{kMove, kLeftDown, kLeftUp}));
}

// ---- Exit ----

TEST(ExitOrder, EveryReaderIsJoinedBeforeTheSdkIsFreed) {
    for (bool sdkFrame : {false, true}) {
        SCOPED_TRACE(sdkFrame);
        TestRig rig;
        rig.sdk.loaded = true;
        StartComReader(rig.ctx);
        StartUsbReader(rig.ctx);
        RetireUsbReader(rig.ctx);
        // Joined readers are let go; the fake threads go with them.
        bool readersGoneAtFree = false;
        rig.sdk.onFree = [&] {
            readersGoneAtFree = !rig.ctx.link.comReaderThread && !rig.ctx.link.usbReaderThread &&
                                rig.ctx.link.retiredReaders.empty();
        };
        if (sdkFrame) {
            OnExit1101(rig.ctx);
        } else {
            OnExit(rig.ctx);
        }
        EXPECT_TRUE(readersGoneAtFree);
        EXPECT_TRUE(rig.shell.ended);
    }
}

// ---- serial arrival and removal ----

DeviceChange PortEvent(uint32_t event) {
    DeviceChange c;
    c.event = event;
    c.deviceType = kDbtDevtypPort;
    return c;
}

// Another port appears while the serial link runs: its port, reader, frame and state stay as
// they are.
TEST(SerialArrival, ARunningSerialLinkIsLeftAlone) {
    TestRig rig;
    PlugSerialFrame(rig);
    ASSERT_TRUE(ConnectSerial(rig.ctx));
    const size_t writes = rig.com.writes.size();
    const int opens = rig.com.openCalls, closes = rig.com.closeCalls;
    auto* reader = rig.ctx.link.comReaderThread.get();

    OnDeviceChange(rig.ctx, PortEvent(kDbtDeviceArrival));

    EXPECT_EQ(rig.com.writes.size(), writes);
    EXPECT_EQ(rig.com.openCalls, opens);
    EXPECT_EQ(rig.com.closeCalls, closes);
    EXPECT_TRUE(rig.com.open);
    EXPECT_EQ(rig.ctx.link.comReaderThread.get(), reader);
    EXPECT_EQ(rig.threads.started.size(), 1u);
    EXPECT_EQ(rig.ctx.link.linkKind, LinkKind::Serial);
    EXPECT_FALSE(rig.ctx.link.comReaderStop);
    EXPECT_EQ(StatusText(rig.ctx), "Com device plug in.\r\n");
}

// Removal stops a running reader even when its port is no longer open.
TEST(SerialRemoval, KeysOnTheRunningReaderNotOnThePort) {
    TestRig rig;
    PlugSerialFrame(rig);
    ASSERT_TRUE(ConnectSerial(rig.ctx));
    rig.com.open = false;  // closed under the link somehow
    rig.RemoveSerialBridge();

    OnDeviceChange(rig.ctx, PortEvent(kDbtDeviceRemoveComplete));

    EXPECT_EQ(rig.ctx.link.comReaderThread, nullptr);
    EXPECT_TRUE(rig.ctx.link.comReaderStop);
    EXPECT_EQ(rig.ctx.link.linkKind, LinkKind::None);
    EXPECT_FALSE(rig.ctx.link.connected);
    EXPECT_EQ(rig.shell.trayIcon, kIconNotConnected);
    EXPECT_EQ(StatusText(rig.ctx), "Stop read data.\r\n");
}

// ---- one reader of a link at a time (real threads; run under ThreadSanitizer too) ----

// A board application that takes its time over each table, and notes whether two readers were
// ever inside it at once.
class SlowBoard : public WindowMessenger {
public:
    WindowHandle FindTopLevelWindow(const std::string&, const std::string&) override { return 0; }
    bool IsWindow(WindowHandle window) override { return window != 0; }
    void Post(WindowHandle, uint32_t, uintptr_t, intptr_t) override {}
    bool SendCopyData(WindowHandle, uint32_t, const void* data, uint32_t) override {
        const int inside = ++inside_;
        int seen = maxInside.load();
        while (inside > seen && !maxInside.compare_exchange_weak(seen, inside)) {
        }
        ContactRecord r0;
        std::memcpy(&r0, data, sizeof r0);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            xs_.push_back(r0.x);
            changed_.notify_all();
            // The first table is held until the test lets it go.
            if (xs_.size() == 1) changed_.wait(lock, [this] { return released_; });
        }
        --inside_;
        return true;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool WaitForTables(size_t n, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return xs_.size() >= n; });
    }
    std::vector<int32_t> Xs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return xs_;
    }
    std::atomic<int> maxInside{0};

private:
    std::atomic<int> inside_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int32_t> xs_;
    bool released_ = false;
};

TEST(OneReaderAtATime, TheReplacedReaderFinishesItsReportBeforeTheNextOneDecodes) {
    TestRig fakes;
    RealClock clock;
    BlockingComLink com;
    SilentUsbLink usb;
    LockedMouse mouse;
    SlowBoard board;
    RealThreads threads;
    Context ctx{Ports{clock, com, usb, mouse, board, fakes.launcher, fakes.sdk, fakes.settings,
                      fakes.autostart, fakes.registry, fakes.shell, fakes.shell, fakes.shell,
                      fakes.shell, threads, fakes.debug}, ContextOptions{&fakes.frameEvents,
                      &fakes.calibration}};
    ctx.board.boardWindow = 5;
    ctx.board.boardRequested = 1;

    StartComReader(ctx);
    com.Feed(Touch(3, 100, 100));
    ASSERT_TRUE(board.WaitForTables(1, std::chrono::seconds(10)));  // held in the board app

    // The bridge goes and comes back while the first reader is still inside the board app;
    // the frame goes on reporting the held finger.
    RetireComReader(ctx);
    StartComReader(ctx);
    com.Feed(Touch(3, 200, 200));
    // Long enough for a second reader to reach the board application if it could.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t whileHeld = board.Xs().size();
    board.Release();
    ASSERT_TRUE(board.WaitForTables(2, std::chrono::seconds(10)));
    StopAllReaders(ctx);

    EXPECT_EQ(whileHeld, 1u);
    EXPECT_EQ(board.maxInside.load(), 1);
    EXPECT_EQ(board.Xs(), (std::vector<int32_t>{200, 400}));
    // The first reader's press, its release when it ended, then the second reader's press and
    // its release at Exit.
    std::vector<uint32_t> flags;
    for (const LockedMouseCall& c : mouse.Calls()) flags.push_back(c.flags);
    EXPECT_EQ(flags, (std::vector<uint32_t>{kMove, kLeftDown, kLeftUp, kMove, kLeftDown, kLeftUp}));
}

}  // namespace
}  // namespace velmora::test
