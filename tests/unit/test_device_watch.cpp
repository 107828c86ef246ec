/*
 * Drives OnDeviceChange and OnTimer against a TestRig of fakes. It checks how the link reacts to
 * HID interface and port arrivals and removals, and to the serial retry, USB probe and calibration
 * timers. Each parameterised case starts from an unplugged USB frame, runs an arrange step that
 * plugs fakes and sets link state, fixes a 2560x1440 screen, delivers one DeviceChange and then
 * inspects the rig. Helpers such as UsbRunning and SerialRunning write the context fields a
 * connected link would have, so cases can start mid-session without running a connect. The
 * greeting tests record the reader's pause flag at each write and follow the identity of reader
 * threads across an unplug and a replug.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/app/device_watch.h"
#include "fakes.h"
#include "scripted_frames.h"

namespace velmora::test {

namespace {

// An HID interface that the tests expect the watch to ignore, whether it arrives or is removed,
// even while a frame is plugged.
constexpr const char* kMouseName = "\\\\?\\hid#vid_046d&pid_c077#7&2a1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// The same path shape as kMouseName, but its vid_0483 part matches the vendor id 0x0483 that
// PlugUsbFrame installs in most cases.
constexpr const char* kFrameName = "\\\\?\\hid#vid_0483&pid_5750#7&1b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// The frame's name in upper case; the CapitalVendorIdMatches case expects it to open the frame all
// the same, so the vendor match ignores case.
constexpr const char* kCapitalName = "\\\\?\\HID#VID_0483&PID_5750#7&1B&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}";
// Carries vid_1101, the vendor the SDK-frame case plugs and expects to read back as
// kVendorSdkFrame.
constexpr const char* kSdkFrameName = "\\\\?\\hid#vid_1101&pid_0001#8&3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// A class GUID other than kHidInterfaceClass. A frame name that arrives with this class must be
// ignored, which shows the class is checked as well as the name.
constexpr GuidBytes kOtherClass = {0xA5, 0xDC, 0xBF, 0x10, 0x65, 0x30, 0xD1, 0x11,
                                   0xB0, 0x82, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B};

// Builds a device-interface notification. The guid defaults to the HID interface class, so most
// cases vary only the event and the name.
DeviceChange Hid(uint32_t event, const char* name, GuidBytes guid = kHidInterfaceClass) {
    DeviceChange c;
    c.event = event;
    c.deviceType = kDbtDevtypDeviceInterface;
    c.classGuid = guid;
    c.interfaceName = name;
    return c;
}
// Builds a port notification with no name, so port cases differ only by event and by which serial
// fakes the arrange step plugged.
DeviceChange Port(uint32_t event) {
    DeviceChange c;
    c.event = event;
    c.deviceType = kDbtDevtypPort;
    return c;
}

// Sets the state a USB link has after a connect: the device open, the vendor, the link kind, the
// connected flag and a fake reader thread owned by the context. It does this without running the
// connect path, so removal cases have a reader to stop.
void UsbRunning(TestRig& r) {
    PlugUsbFrame(r, 0x0483);
    r.usb.open = true;
    r.ctx.link.vendorId = 0x0483;
    r.ctx.link.linkKind = LinkKind::Usb;
    r.ctx.link.connected = true;
    r.ctx.link.usbReaderThread = std::make_unique<FakeReaderThread>();
}
// The serial counterpart of UsbRunning: the port is open, the link kind is Serial, and a fake
// reader is held in comReaderThread.
void SerialRunning(TestRig& r) {
    PlugSerialFrame(r);
    r.com.open = true;
    r.ctx.link.linkKind = LinkKind::Serial;
    r.ctx.link.connected = true;
    r.ctx.link.comReaderThread = std::make_unique<FakeReaderThread>();
}
// Puts a calibration on screen at the given step with its timer armed at 50. Removal cases check
// whether the step, the window and the timer are undone.
void Calibrating(TestRig& r, int step) {
    r.ctx.link.calibStep = step;
    r.shell.timers[kTimerCalibration] = 50;
    r.shell.windowShown = true;
}

// True if the fake clock recorded a sleep of exactly ms at any point in the run.
bool Slept(const TestRig& r, uint32_t ms) {
    return std::find(r.clock.sleeps.begin(), r.clock.sleeps.end(), ms) != r.clock.sleeps.end();
}
bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Covers shell actions, serial opens, thread starts and writes on both links. USB open calls are
// not part of it, so callers check usb.openCalls themselves.
void ExpectNothingHappened(TestRig& r) {
    EXPECT_TRUE(r.shell.log.empty());
    EXPECT_EQ(r.com.openCalls, 0);
    EXPECT_TRUE(r.threads.started.empty());
    EXPECT_TRUE(r.usb.writes.empty());
    EXPECT_TRUE(r.com.writes.empty());
}

// One parameterised case: arrange runs on the prepared rig, change is delivered once, then check
// runs.
struct WatchCase {
    const char* name;
    std::function<void(TestRig&)> arrange;
    DeviceChange change;
    std::function<void(TestRig&)> check;
};

// Lets gtest print a case by its name, since the struct holds std::function members that it cannot
// print.
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class DeviceWatch : public ::testing::TestWithParam<WatchCase> {};

}  // namespace

// UnplugUsbFrame runs first so that no frame exists unless arrange plugs one. The screen size is
// set after arrange, so a check can tell whether the change loaded the screen (width 2560) or not
// (width 0).
TEST_P(DeviceWatch, ArrivalAndRemoval) {
    const WatchCase& c = GetParam();
    TestRig rig;
    UnplugUsbFrame(rig);
    c.arrange(rig);
    rig.shell.screenW = 2560;
    rig.shell.screenH = 1440;

    OnDeviceChange(rig.ctx, c.change);

    c.check(rig);
}

INSTANTIATE_TEST_SUITE_P(
    Hid, DeviceWatch,
    ::testing::Values(
        WatchCase{"MousePluggedIsIgnored", [](TestRig& r) { PlugUsbFrame(r, 0x0483); },
                  Hid(kDbtDeviceArrival, kMouseName),
                  [](TestRig& r) {
                      ExpectNothingHappened(r);
                      // No open call at all means the name was rejected before any attempt to
                      // reach a device.
                      EXPECT_EQ(r.usb.openCalls, 0);
                  }},
        WatchCase{"FrameNameOfAnotherInterfaceClassIsIgnored", [](TestRig& r) { PlugUsbFrame(r, 0x0483); },
                  Hid(kDbtDeviceArrival, kFrameName, kOtherClass),
                  [](TestRig& r) {
                      ExpectNothingHappened(r);
                      EXPECT_EQ(r.usb.openCalls, 0);
                  }},
        WatchCase{"MouseUnpluggedWhileFrameStillOpens", UsbRunning, Hid(kDbtDeviceRemoveComplete, kMouseName),
                  [](TestRig& r) {
                      // Removing a different HID interface must leave the running USB link, its
                      // kind and its reader as they were.
                      ExpectNothingHappened(r);
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::Usb);
                      EXPECT_TRUE(r.ctx.link.connected);
                      EXPECT_NE(r.ctx.link.usbReaderThread, nullptr);
                  }},
        WatchCase{"FrameUnpluggedDuringCalibration",
                  [](TestRig& r) {
                      // The frame is unplugged after the running state is set, so the removal
                      // finds no device behind the link.
                      UsbRunning(r);
                      Calibrating(r, 2);
                      UnplugUsbFrame(r);
                  },
                  Hid(kDbtDeviceRemoveComplete, kFrameName),
                  [](TestRig& r) {
                      // The reader is told to stop and is then released. The link drops to None
                      // with the not-connected icon, and the calibration at step 2 is cancelled:
                      // its step goes to 0, the window is hidden and the timer is removed.
                      EXPECT_TRUE(r.ctx.link.usbReaderStop);
                      EXPECT_EQ(r.ctx.link.usbReaderThread, nullptr);
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::None);
                      EXPECT_FALSE(r.ctx.link.connected);
                      EXPECT_EQ(r.shell.trayIcon, kIconNotConnected);
                      EXPECT_GE(r.usb.closeCalls, 1);
                      EXPECT_EQ(r.ctx.link.calibStep, 0);
                      EXPECT_FALSE(r.shell.windowShown);
                      EXPECT_EQ(r.shell.timers.count(kTimerCalibration), 0u);
                  }},
        WatchCase{"FrameUnpluggedWithNegativeStepKeepsTheScreen",
                  [](TestRig& r) {
                      UsbRunning(r);
                      Calibrating(r, -1);
                      UnplugUsbFrame(r);
                  },
                  Hid(kDbtDeviceRemoveComplete, kFrameName),
                  [](TestRig& r) {
                      // The link is dropped as in the step-2 case, but a step of -1 keeps its
                      // value, the shown window and the armed calibration timer.
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::None);
                      EXPECT_EQ(r.ctx.link.calibStep, -1);
                      EXPECT_TRUE(r.shell.windowShown);
                      EXPECT_EQ(r.shell.timers.count(kTimerCalibration), 1u);
                  }},
        WatchCase{"RemovalWhileSerialRunsIsIgnored", SerialRunning, Hid(kDbtDeviceRemoveComplete, kFrameName),
                  [](TestRig& r) {
                      // A removal named like the frame is ignored while the serial link runs, and
                      // the serial link stays connected.
                      ExpectNothingHappened(r);
                      EXPECT_EQ(r.usb.openCalls, 0);
                      EXPECT_TRUE(r.ctx.link.connected);
                  }},
        WatchCase{"SdkFramePluggedBackIsReadAndGetsTheLayoutWithoutReader",
                  [](TestRig& r) { PlugUsbFrame(r, 0x1101, 1304271500); },
                  Hid(kDbtDeviceArrival, kSdkFrameName),
                  [](TestRig& r) {
                      // A 0x1101 frame is read for its vendor and serial and then closed again.
                      // After a 200 ms sleep only the hot-key layout is applied and no reader is
                      // started, so the link kind stays None even though it counts as connected
                      // with the connected icon.
                      EXPECT_EQ(r.ctx.link.vendorId, kVendorSdkFrame);
                      EXPECT_EQ(r.ctx.link.deviceSerial, 1304271500);
                      EXPECT_FALSE(r.usb.open);
                      EXPECT_TRUE(Slept(r, 200));
                      EXPECT_EQ(r.calibration.calls, std::vector<std::string>{"ApplyHotKeyLayout"});
                      EXPECT_TRUE(r.threads.started.empty());
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::None);
                      EXPECT_TRUE(r.ctx.link.connected);
                      EXPECT_EQ(r.shell.trayIcon, kIconConnected);
                  }},
        WatchCase{"FramePluggedBackIsGreetedAndRead", [](TestRig& r) { PlugUsbFrame(r, 0x10C4); },
                  Hid(kDbtDeviceArrival, "\\\\?\\hid#vid_10c4&pid_81b9#1"),
                  [](TestRig& r) {
                      // A frame of another vendor is greeted and ends with m_nLenX 1920,
                      // buttonState20 1, the reader unpaused and exactly one new reader thread.
                      EXPECT_EQ(r.ctx.link.m_nLenX, 1920);
                      EXPECT_EQ(r.ctx.link.buttonState20, 1);
                      EXPECT_FALSE(r.ctx.link.readerPaused);
                      EXPECT_NE(r.ctx.link.usbReaderThread, nullptr);
                      EXPECT_EQ(r.threads.started.size(), 1u);
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::Usb);
                      EXPECT_TRUE(r.ctx.link.connected);
                      EXPECT_EQ(r.shell.trayIcon, kIconConnected);
                      // The stored screen width of 2560 shows that the connect read the rig's
                      // screen size.
                      EXPECT_EQ(r.ctx.link.screen.Load().Width(), 2560);
                  }},
        WatchCase{"CapitalVendorIdMatches", [](TestRig& r) { PlugUsbFrame(r, 0x0483); },
                  Hid(kDbtDeviceArrival, kCapitalName),
                  [](TestRig& r) {
                      // Exactly one open shows that the upper-case VID in the name still matched.
                      EXPECT_EQ(r.usb.openCalls, 1);
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::Usb);
                      EXPECT_EQ(r.shell.trayIcon, kIconConnected);
                  }},
        WatchCase{"FrameWhileSerialRunsIsIgnored",
                  [](TestRig& r) {
                      SerialRunning(r);
                      PlugUsbFrame(r, 0x0483);
                  },
                  Hid(kDbtDeviceArrival, kFrameName),
                  [](TestRig& r) {
                      // An arrival of the frame's name is ignored while a serial link runs:
                      // nothing opens and the link kind stays Serial.
                      ExpectNothingHappened(r);
                      EXPECT_EQ(r.usb.openCalls, 0);
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::Serial);
                  }},
        WatchCase{"FrameThatDoesNotOpenForgetsTheBoardWindow", [](TestRig& r) { r.ctx.board.boardWindow = 42; },
                  Hid(kDbtDeviceArrival, kFrameName),
                  [](TestRig& r) {
                      EXPECT_EQ(r.shell.trayIcon, kIconNotConnected);
                      EXPECT_EQ(r.usb.closeCalls, 1);
                      EXPECT_TRUE(Slept(r, 500));
                      EXPECT_TRUE(Contains(r.shell.log, "window-icons"));
                      EXPECT_EQ(r.ctx.board.boardWindow, 0u);
                      EXPECT_EQ(r.ctx.link.screen.Load().Height(), 1440);
                      EXPECT_FALSE(r.ctx.link.connected);
                      EXPECT_TRUE(r.threads.started.empty());
                  }},
        WatchCase{"OtherEventIsIgnored", UsbRunning, Hid(0x8001, kFrameName),
                  [](TestRig& r) {
                      // An event code other than arrival or removal changes nothing, even with a
                      // running USB link.
                      ExpectNothingHappened(r);
                      EXPECT_EQ(r.usb.openCalls, 0);
                  }}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Port, DeviceWatch,
    ::testing::Values(
        WatchCase{"BridgeWithAnsweringFrameStartsTheSerialReader",
                  [](TestRig& r) {
                      PlugSerialFrame(r);
                      // The retry timer is armed beforehand so the test can check that a
                      // successful connect removes it.
                      r.shell.timers[kTimerSerialRetry] = 2000;
                  },
                  Port(kDbtDeviceArrival),
                  [](TestRig& r) {
                      EXPECT_EQ(r.shell.timers.count(kTimerSerialRetry), 0u);
                      EXPECT_TRUE(Contains(r.debug.lines, "Com device plug in.\r\n"));
                      EXPECT_TRUE(Contains(r.debug.lines, "Start  connect...\r\n"));
                      // The status keeps only the last line, while the debug output keeps the
                      // earlier plug-in and connect lines.
                      EXPECT_EQ(StatusText(r.ctx), "Com connection OK.Start read data.\n\n");
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::Serial);
                      EXPECT_NE(r.ctx.link.comReaderThread, nullptr);
                      EXPECT_EQ(r.threads.started.size(), 1u);
                      EXPECT_TRUE(r.ctx.link.connected);
                      EXPECT_EQ(r.shell.trayIcon, kIconConnected);
                      EXPECT_EQ(r.ctx.link.screen.Load().Width(), 2560);
                  }},
        WatchCase{"BridgeWhileUsbRunsOnlyStopsTheRetry",
                  [](TestRig& r) {
                      // A USB link runs while a serial bridge is present. The port arrival then
                      // only stops the retry timer and sets a status line; the port is not opened,
                      // and the screen width stays 0 because it was not reloaded.
                      UsbRunning(r);
                      r.InstallSerialBridge();
                      r.shell.timers[kTimerSerialRetry] = 2000;
                  },
                  Port(kDbtDeviceArrival),
                  [](TestRig& r) {
                      EXPECT_EQ(r.shell.log, std::vector<std::string>{"stop-timer 300"});
                      EXPECT_EQ(StatusText(r.ctx), "Com device plug in.\r\n");
                      EXPECT_EQ(r.com.openCalls, 0);
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::Usb);
                      EXPECT_EQ(r.ctx.link.screen.Load().Width(), 0);
                  }},
        WatchCase{"SilentFrameIsClosedAndRetried", PlugSilentSerialFrame, Port(kDbtDeviceArrival),
                  [](TestRig& r) {
                      // The port opens but the frame does not answer: the port is closed, the
                      // retry timer is armed again and nothing connects.
                      EXPECT_FALSE(r.com.open);
                      EXPECT_EQ(r.shell.timers.count(kTimerSerialRetry), 1u);
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::None);
                      EXPECT_FALSE(r.ctx.link.connected);
                      EXPECT_TRUE(r.threads.started.empty());
                  }},
        WatchCase{"PortThatDoesNotOpenIsRetried",
                  [](TestRig& r) {
                      PlugSerialFrame(r);
                      r.com.openSucceeds = false;
                  },
                  Port(kDbtDeviceArrival),
                  [](TestRig& r) {
                      // When the open fails, the retry timer is re-armed at 2000 and nothing is
                      // written. The status still shows the connect line set before the open.
                      EXPECT_EQ(r.shell.timers.count(kTimerSerialRetry), 1u);
                      EXPECT_EQ(r.shell.timers[kTimerSerialRetry], 2000u);
                      EXPECT_EQ(StatusText(r.ctx), "Start  connect...\r\n");
                      EXPECT_TRUE(r.com.writes.empty());
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::None);
                  }},
        WatchCase{"OtherPortArrivalIsIgnored", [](TestRig& r) { r.shell.timers[kTimerSerialRetry] = 2000; },
                  Port(kDbtDeviceArrival),
                  [](TestRig& r) {
                      // No serial frame is plugged, so an arrival does nothing and the running
                      // retry timer is left alone.
                      ExpectNothingHappened(r);
                      EXPECT_EQ(r.shell.timers.count(kTimerSerialRetry), 1u);
                  }},
        WatchCase{"NeverConnectedBridgeUnplugged", [](TestRig& r) { r.shell.timers[kTimerSerialRetry] = 2000; },
                  Port(kDbtDeviceRemoveComplete),
                  [](TestRig& r) {
                      // A removal with no serial link stops the retry timer and reports that there
                      // was no reader to stop, without closing the port.
                      EXPECT_EQ(r.shell.log, std::vector<std::string>{"stop-timer 300"});
                      EXPECT_EQ(StatusText(r.ctx), "Com did not connect. No need stop read data.\r\n");
                      EXPECT_TRUE(Contains(r.debug.lines, "Com device plug out.\r\n"));
                      EXPECT_EQ(r.com.closeCalls, 0);
                  }},
        WatchCase{"RunningBridgeUnpluggedDuringCalibration",
                  [](TestRig& r) {
                      // The bridge is removed after the running state is set, so the removal finds
                      // the serial frame gone during a step-3 calibration.
                      SerialRunning(r);
                      Calibrating(r, 3);
                      r.RemoveSerialBridge();
                  },
                  Port(kDbtDeviceRemoveComplete),
                  [](TestRig& r) {
                      EXPECT_FALSE(r.ctx.link.connected);
                      EXPECT_TRUE(r.ctx.link.comReaderStop);
                      EXPECT_EQ(r.ctx.link.comReaderThread, nullptr);
                      EXPECT_TRUE(Contains(r.debug.lines, "Com device plug out.\r\n"));
                      EXPECT_EQ(StatusText(r.ctx), "Stop read data.\r\n");
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::None);
                      EXPECT_FALSE(r.com.open);
                      EXPECT_EQ(r.shell.trayIcon, kIconNotConnected);
                      EXPECT_EQ(r.ctx.link.calibStep, 0);
                      EXPECT_FALSE(r.shell.windowShown);
                      // The serial removal leaves timer 561 to the calibration.
                      EXPECT_EQ(r.shell.timers.count(kTimerCalibration), 1u);
                  }},
        WatchCase{"OtherPortRemovedWhileBridgeStays", SerialRunning, Port(kDbtDeviceRemoveComplete),
                  [](TestRig& r) {
                      // A port removal while the bridge is still present leaves the serial link
                      // open and running.
                      ExpectNothingHappened(r);
                      EXPECT_EQ(r.ctx.link.linkKind, LinkKind::Serial);
                      EXPECT_TRUE(r.com.open);
                  }}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

// Checks that a greeting to a returning frame pauses the existing reader for every write and then
// resumes it, rather than replacing it.
TEST(DeviceWatchGreeting, PausesARunningReaderAndKeepsIt) {
    TestRig rig;
    UsbRunning(rig);
    rig.usb.open = false;  // the frame came back: the link has to be opened again
    std::vector<bool> pausedAtWrite;
    // Keeps the fake's own write handler so the wrapper can still deliver the frame's answers
    // after it records the pause flag.
    auto answer = rig.usb.onWrite;
    // The lambda captures rig and pausedAtWrite by reference; both outlive the OnDeviceChange call
    // that invokes it.
    rig.usb.onWrite = [&](const std::vector<uint8_t>& bytes) {
        pausedAtWrite.push_back(rig.ctx.link.readerPaused);
        answer(bytes);
    };
    ReaderThread* running = rig.ctx.link.usbReaderThread.get();

    OnDeviceChange(rig.ctx, Hid(kDbtDeviceArrival, kFrameName));

    ASSERT_FALSE(pausedAtWrite.empty());
    // Every write, not only the first, must happen while the reader is paused.
    EXPECT_TRUE(std::all_of(pausedAtWrite.begin(), pausedAtWrite.end(), [](bool p) { return p; }));
    EXPECT_FALSE(rig.ctx.link.readerPaused);
    // The same reader object is kept and no thread is started, so the greeting did not create a
    // second reader.
    EXPECT_EQ(rig.ctx.link.usbReaderThread.get(), running);
    EXPECT_TRUE(rig.threads.started.empty());
}

// A removal followed by an arrival must stop the old reader and leave exactly one started thread.
// That thread must be the one the context now holds.
TEST(DeviceWatchGreeting, UnplugThenPlugLeavesExactlyOneNewReader) {
    TestRig rig;
    UsbRunning(rig);
    ReaderThread* old = rig.ctx.link.usbReaderThread.get();

    UnplugUsbFrame(rig);
    OnDeviceChange(rig.ctx, Hid(kDbtDeviceRemoveComplete, kFrameName));
    PlugUsbFrame(rig, 0x0483);
    OnDeviceChange(rig.ctx, Hid(kDbtDeviceArrival, kFrameName));

    ASSERT_EQ(rig.threads.started.size(), 1u);
    EXPECT_EQ(rig.ctx.link.usbReaderThread.get(), rig.threads.started[0].thread);
    EXPECT_NE(rig.ctx.link.usbReaderThread.get(), old);
    EXPECT_EQ(rig.ctx.link.linkKind, LinkKind::Usb);
    EXPECT_TRUE(rig.ctx.link.connected);
}

// A USB calibration pauses the reader until it ends; its frame unplugged meanwhile, the pause
// must not pass to the serial link that comes next, by port arrival or by the retry timer.
TEST(DeviceWatchGreeting, ANewSerialLinkStartsUnpausedAfterAnUnfinishedUsbCalibration) {
    // The two ways a serial link can follow the USB removal; each runs on its own fresh rig.
    const struct {
        const char* name;
        void (*connect)(TestRig&);
    } ways[] = {
        {"port arrival", [](TestRig& r) { OnDeviceChange(r.ctx, Port(kDbtDeviceArrival)); }},
        {"retry timer", [](TestRig& r) { OnTimer(r.ctx, kTimerSerialRetry); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TestRig rig;
        UsbRunning(rig);
        Calibrating(rig, 2);
        // Set by hand, as a USB calibration in progress leaves the reader paused.
        rig.ctx.link.readerPaused = true;

        UnplugUsbFrame(rig);
        OnDeviceChange(rig.ctx, Hid(kDbtDeviceRemoveComplete, kFrameName));
        PlugSerialFrame(rig);
        way.connect(rig);

        EXPECT_EQ(rig.ctx.link.linkKind, LinkKind::Serial);
        EXPECT_NE(rig.ctx.link.comReaderThread, nullptr);
        EXPECT_FALSE(rig.ctx.link.readerPaused) << "the serial reader would never read";
    }
}

// Runs each timer id once on a fresh rig and checks what it does. Judging by the case names, 300
// is the serial retry, 301 the USB probe and 561 the calibration timer.
TEST(DeviceWatchTimers, RetryProbeAndCalibration) {
    struct Case {
        const char* name;
        std::function<void(TestRig&)> arrange;
        int timer;
        std::function<void(TestRig&)> check;
    };
    const Case cases[] = {
        {"300 connects an answering frame and stays off",
         [](TestRig& r) {
             PlugSerialFrame(r);
             r.shell.timers[kTimerSerialRetry] = 2000;
         },
         kTimerSerialRetry,
         [](TestRig& r) {
             // A successful serial connect removes the retry timer instead of leaving it armed.
             EXPECT_EQ(r.shell.timers.count(kTimerSerialRetry), 0u);
             EXPECT_EQ(r.ctx.link.linkKind, LinkKind::Serial);
             EXPECT_TRUE(r.ctx.link.connected);  // the probe that follows leaves the serial link alone
             EXPECT_EQ(r.shell.trayIcon, kIconConnected);
             EXPECT_EQ(r.usb.openCalls, 0);
         }},
        {"300 re-arms after a silent frame and probes USB",
         [](TestRig& r) {
             PlugSilentSerialFrame(r);
             r.shell.timers[kTimerSerialRetry] = 2000;
         },
         kTimerSerialRetry,
         [](TestRig& r) {
             // After a silent serial frame the retry is re-armed at 2000, and the USB probe that
             // follows opens once but finds nothing to connect.
             EXPECT_EQ(r.shell.timers.count(kTimerSerialRetry), 1u);
             EXPECT_EQ(r.shell.timers[kTimerSerialRetry], 2000u);
             EXPECT_EQ(r.usb.openCalls, 1);
             EXPECT_EQ(r.shell.trayIcon, kIconNotConnected);
         }},
        {"301 finds a USB frame but starts no reader", [](TestRig& r) { PlugUsbFrame(r, 0x0483); }, kTimerUsbProbe,
         [](TestRig& r) {
             // The probe marks the link connected and sets the tray icon; the only shell action it
             // logs is "tray 139". It starts no reader, writes nothing and leaves the link kind at
             // None.
             EXPECT_TRUE(r.ctx.link.connected);
             EXPECT_EQ(r.shell.trayIcon, kIconConnected);
             EXPECT_TRUE(r.threads.started.empty());
             EXPECT_EQ(r.ctx.link.linkKind, LinkKind::None);
             EXPECT_TRUE(r.usb.writes.empty());
             EXPECT_TRUE(r.shell.log == std::vector<std::string>{"tray 139"});
         }},
        {"301 leaves a serial link alone", SerialRunning, kTimerUsbProbe,
         [](TestRig& r) {
             EXPECT_TRUE(r.ctx.link.connected);
             // With a serial link running, the probe logs nothing and the link stays connected.
             EXPECT_TRUE(r.shell.log.empty());
         }},
        {"561 drives the calibration", [](TestRig&) {}, kTimerCalibration,
         [](TestRig& r) {
             // Timer 561 is passed on to the calibration and causes no shell action.
             EXPECT_EQ(r.calibration.calls, std::vector<std::string>{"OnCalibrationTimer"});
             EXPECT_TRUE(r.shell.log.empty());
         }},
        {"another timer does nothing", [](TestRig&) {}, 302,
         [](TestRig& r) {
             // An id that none of the handlers owns has no effect at all.
             EXPECT_TRUE(r.shell.log.empty());
             EXPECT_TRUE(r.calibration.calls.empty());
             EXPECT_EQ(r.usb.openCalls, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        UnplugUsbFrame(rig);
        c.arrange(rig);
        // The log is cleared after arrange so that only what OnTimer does is compared.
        rig.shell.log.clear();

        OnTimer(rig.ctx, c.timer);

        c.check(rig);
    }
}

}  // namespace velmora::test
