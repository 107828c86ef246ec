// The calibration screen's rectangle and the mouse's monitor mapping are replaced on some threads
// (the UI thread, a reader starting a calibration, the SDK's callback thread) while others read
// them: every read is one of the rectangles written, whole. Real threads; run under TSan too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/app/display.h"
#include "core/app/main_window.h"
#include "fakes.h"
#include "null_ports.h"
#include "real_threads.h"

namespace velmora::test {
namespace {

const MonitorRect kSmall{0, 0, 1024, 768};
const MonitorRect kLarge{0, 0, 2880, 1800};

// The primary screen has another size at every look (a resolution change at the worst moment);
// the calibration screen's placements are checked as they come.
class ChangingShell : public NullShell {
public:
    void ScreenSize(int* w, int* h) override {
        const MonitorRect& r = (looks.fetch_add(1) & 1) ? kLarge : kSmall;
        *w = r.Width();
        *h = r.Height();
    }
    void ShowCalibrationScreen(int left, int top, int width, int height) override {
        const MonitorRect r{left, top, left + width, top + height};
        if (!(r == kSmall || r == kLarge)) mixed.fetch_add(1);
        shown.fetch_add(1);
    }
    std::atomic<uint32_t> looks{0}, mixed{0}, shown{0};
};

struct ThreadedRig {
    RealClock clock;
    BlockingComLink com;
    SilentUsbLink usb;
    LockedMouse mouse;
    ChangingShell shell;
    NullPorts nulls;
    RecordingFrameEvents frameEvents;
    RecordingCalibration calibration;
    Context ctx{nulls.On(clock, com, &usb, &mouse, &shell),
                ContextOptions{&frameEvents, &calibration}};
};

constexpr int kReads = 200000;

// Runs writers on threads of their own, over and over, while this thread reads kReads times.
template <typename Write, typename Read>
void Race(int writers, Write write, Read read) {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&] {
            write();
            started.fetch_add(1);
            while (!stop.load()) write();
        });
    }
    while (started.load() < writers) std::this_thread::yield();
    for (int i = 0; i < kReads; ++i) read();
    stop = true;
    for (std::thread& t : threads) t.join();
}

TEST(SharedScreen, CalibrationScreenIsPlacedOnOneWholeRectangleWhileOthersReplaceIt) {
    ThreadedRig rig;
    Race(3, [&] { RefreshScreenSize(rig.ctx); },
         [&] { ShowCalibrationScreen(rig.ctx); });
    // Once the writers are done, what stays is whole too.
    ShowCalibrationScreen(rig.ctx);
    EXPECT_GT(rig.shell.shown.load(), 1u);
    EXPECT_EQ(rig.shell.mixed.load(), 0u) << "of " << rig.shell.shown.load() << " placements";
}

TEST(SharedScreen, MouseEventsLandThroughOneWholeMappingWhileItIsReplaced) {
    ThreadedRig rig;
    const std::vector<MonitorDesc> right{{"A", "D1", {0, 0, 1024, 768}, true},
                                         {"B", "D2", {1024, 0, 1824, 600}, false}};
    const std::vector<MonitorDesc> aboveLeft{{"A", "D1", {0, 0, 1024, 768}, true},
                                             {"B", "D2", {-800, -600, 0, 0}, false}};
    const MonitorMapping mappings[] = {MappingFor(right, {DisplayMatchKind::Found, 1}),
                                       MappingFor(aboveLeft, {DisplayMatchKind::Found, 1})};
    LockedMouseCall expected[2];
    for (int i = 0; i < 2; ++i) {
        MapToMonitor(mappings[i], 65535, 65535, &expected[i].dx, &expected[i].dy);
        ASSERT_NE(expected[i].dx, expected[1 - i].dx);
    }
    ASSERT_NE(expected[0].dy, expected[1].dy);

    int next = 0;  // the writer's own
    Race(1, [&] { rig.ctx.display.mouse.SetMapping(mappings[next++ & 1]); },
         [&] { rig.ctx.ports.mouse.get().SendMouseEvent(0x8001, 65535, 65535, 0, 0); });
    const std::vector<LockedMouseCall> calls = rig.mouse.Calls();
    ASSERT_FALSE(calls.empty());
    size_t mixed = 0;
    for (const LockedMouseCall& c : calls) {
        const bool whole = (c.dx == expected[0].dx && c.dy == expected[0].dy) ||
                           (c.dx == expected[1].dx && c.dy == expected[1].dy);
        if (!whole) ++mixed;
    }
    EXPECT_EQ(mixed, 0u) << "of " << calls.size() << " events";
}

}  // namespace
}  // namespace velmora::test
