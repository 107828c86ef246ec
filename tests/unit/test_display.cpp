// The DISPLAY setting: which monitor it names, and where absolute mouse events then land.
#include <gtest/gtest.h>

#include "core/app/display.h"
#include "core/app/display_choice.h"
#include "core/app/settings.h"
#include "fakes.h"

namespace velmora::test {
namespace {

// The pixel the system puts the cursor on for virtual-desktop units u: Windows scales by
// 65536, Wine by 65535; either must give the same pixel.
int32_t PixelOf(int32_t u, int32_t desktopLo, int32_t desktopSize, int64_t scale) {
    // Integer division truncates, and the product is computed in 64 bits. For example, u = 65534
    // on a desktop from 0 that is 1824 wide gives 65534 * 1824 / 65536 = 1823 (1823 with 65535 as
    // well).
    return desktopLo + static_cast<int32_t>(int64_t{u} * desktopSize / scale);
}

struct Point {
    int32_t x, y;
};

Point Landing(const MonitorMapping& m, int32_t x, int32_t y, int64_t scale) {
    int32_t ux = 0, uy = 0;
    MapToMonitor(m, x, y, &ux, &uy);
    EXPECT_GE(ux, 0);
    EXPECT_LE(ux, 65535);
    EXPECT_GE(uy, 0);
    EXPECT_LE(uy, 65535);
    return {PixelOf(ux, m.desktop.left, m.desktop.Width(), scale),
            PixelOf(uy, m.desktop.top, m.desktop.Height(), scale)};
}

MonitorDesc Monitor(const char* iface, const char* device, MonitorRect r, bool primary = false) {
    return MonitorDesc{iface, device, r, primary};
}

// MonitorRect holds left, top, right and bottom, with right and bottom exclusive: the tests expect
// r.right - 1 as a monitor's last pixel column.
const MonitorRect kPrimary{0, 0, 1024, 768};

struct LayoutCase {
    const char* name;
    MonitorRect second;  // the other monitor beside the primary
    bool chooseSecond;
};

// For each layout and both scales, the frame's corners must land exactly on the chosen monitor's
// corner pixels and its centre within one pixel. For example, with the second monitor right of the
// primary, the desktop spans 0..1824, so x = 65534 lands on 1823.
TEST(DisplayMapping, FrameCornersAndCentreLandOnTheChosenMonitorOnly) {
    const LayoutCase cases[] = {
        {"primary, another right of it", {1024, 0, 1824, 600}, false},
        {"right of the primary", {1024, 0, 1824, 600}, true},
        {"left of the primary", {-800, 0, 0, 600}, true},
        {"above the primary", {100, -600, 900, 0}, true},
        {"primary, another left of it", {-1280, -200, 0, 824}, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MonitorDesc> monitors{Monitor("A", "\\\\.\\DISPLAY1", kPrimary, true),
                                                Monitor("B", "\\\\.\\DISPLAY2", c.second)};
        // A Found match with index 1 selects the second monitor; index 0 selects the primary.
        const MonitorMapping m = MappingFor(monitors, {DisplayMatchKind::Found, c.chooseSecond ? 1 : 0});
        ASSERT_TRUE(m.active);
        const MonitorRect r = c.chooseSecond ? c.second : kPrimary;
        for (int64_t scale : {65536, 65535}) {
            SCOPED_TRACE(scale);
            struct {
                int32_t x, y;
                Point want;
            } probes[] = {
                {0, 0, {r.left, r.top}},
                {65534, 0, {r.right - 1, r.top}},          // the frame's largest value
                {65535, 65535, {r.right - 1, r.bottom - 1}},  // the largest absolute value
                {0, 65534, {r.left, r.bottom - 1}},
                {32767, 32767, {r.left + r.Width() / 2, r.top + r.Height() / 2}},
            };
            for (const auto& p : probes) {
                const Point got = Landing(m, p.x, p.y, scale);
                // Only the centre gets a tolerance of one pixel, because half of an even width can
                // round either way; the corners must be exact.
                EXPECT_NEAR(got.x, p.want.x, p.x == 32767 ? 1 : 0) << p.x << "," << p.y;
                EXPECT_NEAR(got.y, p.want.y, p.y == 32767 ? 1 : 0) << p.x << "," << p.y;
            }
            // Out-of-range coordinates stay on the monitor.
            const Point low = Landing(m, -5000, -5000, scale);
            // Far out of range in both directions, so the clamping is tested and not only the
            // scaling.
            const Point high = Landing(m, 100000, 100000, scale);
            EXPECT_EQ(low.x, r.left);
            EXPECT_EQ(low.y, r.top);
            EXPECT_EQ(high.x, r.right - 1);
            EXPECT_EQ(high.y, r.bottom - 1);
        }
    }
}

// Steps x by 2 across the 800-pixel monitor at 1024..1824. Each landing pixel must equal the
// previous one or be one more, ending at 1823, so no column is skipped and none is visited out of
// order.
TEST(DisplayMapping, EveryPixelColumnOfTheMonitorIsReachedInOrder) {
    const std::vector<MonitorDesc> monitors{Monitor("A", "D1", kPrimary, true),
                                            Monitor("B", "D2", {1024, 0, 1824, 600})};
    const MonitorMapping m = MappingFor(monitors, {DisplayMatchKind::Found, 1});
    int32_t previous = 1023;
    for (int32_t x = 0; x <= 65534; x += 2) {
        const int32_t px = Landing(m, x, 0, 65536).x;
        ASSERT_TRUE(px == previous || px == previous + 1) << x;
        previous = px;
    }
    EXPECT_EQ(previous, 1823);
}

// A stored value has the form interface|device|left,top,right,bottom. The cases show that the
// interface name, compared without case, wins over a device name or rectangle taken by another
// monitor. When monitors have interface names, a missing name means NotFound. When they have none,
// the device name and then the rectangle decide. A bare number is a position in the system's list:
// "2" gives index 1.
TEST(DisplayMatching, StoredMonitorIsFoundByInterfaceNameThenDeviceNameThenRectangle) {
    const std::string storedB = "\\\\?\\DISPLAY#MON#B|\\\\.\\DISPLAY2|1024,0,1824,600";
    const MonitorDesc a = Monitor("\\\\?\\DISPLAY#MON#A", "\\\\.\\DISPLAY1", kPrimary, true);
    struct {
        const char* name;
        std::vector<MonitorDesc> monitors;
        std::string stored;
        DisplayMatchKind kind;
        int index;
    } cases[] = {
        {"in place", {a, Monitor("\\\\?\\DISPLAY#MON#B", "\\\\.\\DISPLAY2", {1024, 0, 1824, 600})},
         storedB, DisplayMatchKind::Found, 1},
        {"renumbered and moved; another took its number and place",
         {a, Monitor("\\\\?\\DISPLAY#MON#C", "\\\\.\\DISPLAY2", {1024, 0, 1824, 600}),
          Monitor("\\\\?\\display#mon#b", "\\\\.\\DISPLAY3", {-800, 0, 0, 600})},
         storedB, DisplayMatchKind::Found, 2},
        {"vanished; another took its number and place",
         {a, Monitor("\\\\?\\DISPLAY#MON#C", "\\\\.\\DISPLAY2", {1024, 0, 1824, 600})}, storedB,
         DisplayMatchKind::NotFound, -1},
        {"vanished, the primary alone", {a}, storedB, DisplayMatchKind::NotFound, -1},
        {"no interface names: by device name",
         {Monitor("", "\\\\.\\DISPLAY1", kPrimary, true),
          Monitor("", "\\\\.\\display2", {1024, 0, 1280, 200})},
         storedB, DisplayMatchKind::Found, 1},
        {"no interface names, renamed: by rectangle",
         {Monitor("", "\\\\.\\DISPLAY1", kPrimary, true),
          Monitor("", "\\\\.\\DISPLAY5", {1024, 0, 1824, 600})},
         storedB, DisplayMatchKind::Found, 1},
        {"stored without interface name, negative rectangle",
         {a, Monitor("\\\\?\\DISPLAY#MON#B", "\\\\.\\DISPLAY7", {-800, -600, 0, 0})},
         "|\\\\.\\DISPLAY9|-800,-600,0,0", DisplayMatchKind::Found, 1},
        {"empty: the primary", {a}, "", DisplayMatchKind::Primary, -1},
        // An administrator's monitor number: the system's order, whatever the names.
        {"number 2", {a, Monitor("\\\\?\\DISPLAY#MON#C", "\\\\.\\DISPLAY5", {-800, 0, 0, 600})}, "2",
         DisplayMatchKind::Found, 1},
        {"number 1", {a}, "1", DisplayMatchKind::Found, 0},
        {"number 3 of two", {a, Monitor("C", "D", {-800, 0, 0, 600})}, "3", DisplayMatchKind::NotFound, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayMatch m = MatchDisplay(c.monitors, c.stored);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.index, c.index);
    }
}

// Invalid means the value is malformed, as opposed to NotFound. This covers wrong field counts,
// non-numbers, a zero-width rectangle, both names empty, a number beyond int range, a lone minus
// and an over-long value. A bare number is Invalid when it is 0, has a leading zero or is 65,
// while "3" with two monitors was only NotFound.
TEST(DisplayMatching, ValuesNotOfOurFormAreInvalid) {
    const std::vector<MonitorDesc> monitors{Monitor("A", "\\\\.\\DISPLAY1", kPrimary, true)};
    const std::string tooLong = std::string(kDisplaySettingMaxChars, 'A') + "|D|0,0,1024,768";
    for (const std::string& v :
         {std::string("garbage"), std::string("A|D|0,0,1024"), std::string("A|D|0,0,1024,768,1"),
          std::string("A|D|x,0,1024,768"), std::string("A|D|0,0,0,768"),
          std::string("||0,0,1024,768"), std::string("A|D|0,0,1024,9999999999"),
          std::string("A|D|-,0,1024,768"), std::string("0"), std::string("02"), std::string("65"),
          std::string("-1"), tooLong}) {
        // The prefix keeps the failure message short for the over-long value.
        EXPECT_EQ(MatchDisplay(monitors, v).kind, DisplayMatchKind::Invalid) << v.substr(0, 40);
    }
}

constexpr uint32_t kLeftUp = static_cast<uint32_t>(MouseEvent::LeftUp);
// The flags a release carries once the setting sends events to a chosen monitor over the virtual
// desktop.
constexpr uint32_t kLeftUpVirtualDesk = kLeftUp | kMouseVirtualDesk;

// A rig that lists a second 800x600 monitor at 1024..1824 next to the primary, for the routing,
// setup and identify tests.
struct DisplayRig : TestRig {
    DisplayRig() {
        monitors.monitors.push_back(
            Monitor("\\\\?\\DISPLAY#MON#2", "\\\\.\\DISPLAY2", {1024, 0, 1824, 600}));
    }
    // One report as the reader hands it over: contact `id` in `state` at (x, y), the others as
    // the last report left them.
    void Report(int id, ContactState state, int32_t x, int32_t y) {
        // Overwrites only contact id and runs the emulation once, so the other records keep the
        // states that earlier reports left.
        ctx.contacts.records[id] = ContactRecord{0, static_cast<uint8_t>(state), {0, 0}, x, y};
        EmulateMouse(ctx);
    }
    // A press at (x, y) in frame units (doubled) as the reader hands it over.
    void Tap(int32_t x, int32_t y) {
        ctx.contacts.records[0] = ContactRecord{0, static_cast<uint8_t>(ContactState::Down), {0, 0}, x, y};
        EmulateMouse(ctx);
        ctx.contacts.records[0].state = static_cast<uint8_t>(ContactState::Up);
        EmulateMouse(ctx);
        // Puts a second of fake time between consecutive taps.
        clock.Advance(1000);
    }
    // The release that ends the tap.
    MouseCall Release() {
        EXPECT_FALSE(mouse.calls.empty());
        // Returns an empty call when nothing was sent, so the test goes on after the recorded
        // failure instead of calling back() on an empty vector.
        return mouse.calls.empty() ? MouseCall{} : mouse.calls.back();
    }
};

// Without the setting, a tap keeps its frame coordinates unchanged and carries no virtual-desk
// flag, and nothing is logged.
TEST(DisplayRouting, WithoutTheSettingEventsAreAsBefore) {
    DisplayRig rig;
    LoadSettings(rig.ctx);
    rig.Tap(65534, 0);
    ASSERT_FALSE(rig.mouse.calls.empty());
    for (const MouseCall& c : rig.mouse.calls) {
        EXPECT_EQ(c.flags & kMouseVirtualDesk, 0u);
        EXPECT_EQ(c.dx, 65534);
        EXPECT_EQ(c.dy, 0);
    }
    EXPECT_TRUE(rig.debug.lines.empty());
}

TEST(DisplayRouting, ChosenMonitorGoneAndBack) {
    DisplayRig rig;
    rig.settings.strings["Setup/DISPLAY"] = "\\\\?\\DISPLAY#MON#2|\\\\.\\DISPLAY2|1024,0,1824,600";
    LoadSettings(rig.ctx);
    rig.Tap(65534, 65534);
    MouseCall up = rig.Release();
    EXPECT_EQ(up.flags, kLeftUpVirtualDesk);
    // Over the 1824-wide desktop, dx lands on 1823, the second monitor's last column; over the
    // 768-tall desktop, dy lands on 599, its last row.
    EXPECT_EQ(PixelOf(up.dx, 0, 1824, 65536), 1823);
    EXPECT_EQ(PixelOf(up.dy, 0, 768, 65536), 599);
    EXPECT_TRUE(rig.debug.lines.empty());

    // Switched off: the primary as without the setting, one line however often it is checked.
    // A calibration screen up meanwhile is abandoned as by a key.
    rig.monitors.monitors.pop_back();
    rig.ctx.link.calibScreenShown = true;
    // The first change while the calibration screen is up aborts it. The second change, with the
    // screen down, adds no call and writes no second not-found line.
    OnDisplayChange(rig.ctx, false);
    EXPECT_EQ(rig.calibration.calls, std::vector<std::string>{"AbortCalibration"});
    rig.ctx.link.calibScreenShown = false;
    OnDisplayChange(rig.ctx, false);
    rig.Tap(65534, 65534);
    up = rig.Release();
    EXPECT_EQ(up.flags, kLeftUp);
    EXPECT_EQ(up.dx, 65534);
    EXPECT_EQ(rig.debug.lines, std::vector<std::string>{kDisplayNotFoundText});

    // Back, somewhere else and under another number: found again by its interface name.
    rig.monitors.monitors.push_back(
        Monitor("\\\\?\\DISPLAY#MON#2", "\\\\.\\DISPLAY3", {-800, 0, 0, 600}));
    OnDisplayChange(rig.ctx, false);
    EXPECT_EQ(rig.calibration.calls.size(), 1u);
    rig.Tap(0, 0);
    up = rig.Release();
    EXPECT_EQ(up.flags, kLeftUpVirtualDesk);
    // The desktop now spans -800..1024 (1824 wide), so a tap at 0 lands on -800, the monitor's new
    // left edge. Its return writes one more debug line.
    EXPECT_EQ(PixelOf(up.dx, -800, 1824, 65536), -800);
    EXPECT_EQ(rig.debug.lines.back(), kDisplayBackText);
    EXPECT_EQ(rig.debug.lines.size(), 2u);
}

TEST(DisplayRouting, InvalidValueGivesThePrimaryAndStaysInTheFile) {
    DisplayRig rig;
    rig.settings.strings["Setup/DISPLAY"] = "not a display";
    LoadSettings(rig.ctx);
    rig.Tap(1000, 2000);
    EXPECT_EQ(rig.Release().flags, kLeftUp);
    EXPECT_EQ(rig.Release().dx, 1000);
    EXPECT_EQ(rig.debug.lines, std::vector<std::string>{kDisplayInvalidText});
    EXPECT_EQ(rig.settings.strings["Setup/DISPLAY"], "not a display");
    // rfind with position 0 tests for a prefix; npos means no write began with "DISPLAY=".
    for (const std::string& w : rig.settings.writes) EXPECT_EQ(w.rfind("DISPLAY=", 0), std::string::npos);
}

TEST(DisplaySetup, ListsTheMonitorsAndOkAppliesAChangedChoiceAtOnce) {
    DisplayRig rig;
    rig.monitors.monitors.push_back(Monitor("\\\\?\\DISPLAY#MON#3", "\\\\.\\DISPLAY3", {-1280, -200, 0, 824}));
    LoadSettings(rig.ctx);
    DisplayChoice shown = InitDisplayChoice(rig.ctx);
    // The first item is always the primary; each monitor follows with its number, size and origin
    // in list order.
    EXPECT_EQ(shown.items, (std::vector<std::string>{"Primary display",
                                                     "Display 1: 1024 x 768 at (0, 0)",
                                                     "Display 2: 800 x 600 at (1024, 0)",
                                                     "Display 3: 1280 x 1024 at (-1280, -200)"}));
    EXPECT_EQ(shown.selected, 0);

    OnDisplayOk(rig.ctx, shown, 3);
    const std::string stored = rig.settings.strings["Setup/DISPLAY"];
    EXPECT_EQ(stored, "\\\\?\\DISPLAY#MON#3|\\\\.\\DISPLAY3|-1280,-200,0,824");
    rig.Tap(0, 0);  // no restart
    // The tap right after OK already lands on the third monitor: the desktop spans -1280..1824
    // (3104 wide), so x 0 maps to -1280.
    EXPECT_EQ(PixelOf(rig.Release().dx, -1280, 3104, 65536), -1280);
    EXPECT_EQ(InitDisplayChoice(rig.ctx).selected, 3);  // the stored value reads back

    // Back to the primary: an empty value, as without the setting.
    shown = InitDisplayChoice(rig.ctx);
    // Item 0 stores an empty value, and a tap again gives plain coordinates without the
    // virtual-desk flag.
    OnDisplayOk(rig.ctx, shown, 0);
    EXPECT_EQ(rig.settings.strings["Setup/DISPLAY"], "");
    rig.Tap(1000, 2000);
    EXPECT_EQ(rig.Release().flags, kLeftUp);
}

TEST(DisplaySetup, OkWithTheChoiceUnchangedKeepsAValueForAMonitorThatIsOff) {
    DisplayRig rig;
    const std::string off = "\\\\?\\DISPLAY#MON#9|\\\\.\\DISPLAY9|2000,0,2800,600";
    rig.settings.strings["Setup/DISPLAY"] = off;
    LoadSettings(rig.ctx);
    const DisplayChoice shown = InitDisplayChoice(rig.ctx);
    ASSERT_EQ(shown.items.size(), 4u);
    // A stored monitor that is absent is listed as an extra item after the connected ones and is
    // preselected.
    EXPECT_EQ(shown.items[3], "Chosen display, not connected: 800 x 600 at (2000, 0)");
    EXPECT_EQ(shown.selected, 3);
    OnDisplayOk(rig.ctx, shown, shown.selected);
    EXPECT_EQ(rig.settings.strings["Setup/DISPLAY"], off);
    // OK with the same item writes nothing, so the value for the absent monitor survives.
    for (const std::string& w : rig.settings.writes) EXPECT_NE(w.rfind("DISPLAY=", 0), 0u) << w;
}

// The user chose the primary while the monitor of the setting was off: that is the choice, and
// the monitor coming back takes nothing.
TEST(DisplaySetup, ThePrimaryChosenWhileTheChosenMonitorIsOffIsWrittenAndKept) {
    DisplayRig rig;
    rig.settings.strings["Setup/DISPLAY"] = "\\\\?\\DISPLAY#MON#2|\\\\.\\DISPLAY2|1024,0,1824,600";
    LoadSettings(rig.ctx);
    const MonitorDesc second = rig.monitors.monitors.back();
    rig.monitors.monitors.pop_back();
    OnDisplayChange(rig.ctx, false);

    const DisplayChoice shown = InitDisplayChoice(rig.ctx);
    EXPECT_EQ(shown.items, (std::vector<std::string>{
                               "Primary display", "Display 1: 1024 x 768 at (0, 0)",
                               "Chosen display, not connected: 800 x 600 at (1024, 0)"}));
    EXPECT_EQ(shown.selected, 2);
    OnDisplayOk(rig.ctx, shown, 0);
    // Item 0 is written as an empty value even though the stored monitor is absent, replacing the
    // old value.
    EXPECT_EQ(rig.settings.strings["Setup/DISPLAY"], "");

    rig.monitors.monitors.push_back(second);
    OnDisplayChange(rig.ctx, false);
    // After the monitor returns, taps still go to the primary and the primary stays selected.
    rig.Tap(65534, 65534);
    EXPECT_EQ(rig.Release().flags, kLeftUp);
    EXPECT_EQ(rig.Release().dx, 65534);
    EXPECT_EQ(InitDisplayChoice(rig.ctx).selected, 0);
}

// Windows maps a USB frame's touches, not the server: Identify is not offered for one, and Tablet
// PC Settings is, where Windows has it.
TEST(DisplaySetup, IdentifyIsOfferedWhereTheServerMapsTheTouchesAndTabletPcSettingsForUsbFrames) {
    struct Case {
        const char* name;
        LinkKind kind;
        int32_t vendor;
        bool connected;
        bool toolExists;
        bool identify, note, tablet, tabletEnabled;
    };
    // The identify prompt is offered for a serial link or when nothing is connected, but not for a
    // USB link or a connected 0x1101 frame. Those two show the note and the tablet item instead,
    // and the tablet item is enabled only if the tool exists.
    const Case cases[] = {
        {"serial frame", LinkKind::Serial, kVendorStm, true, true, true, false, false, false},
        {"no frame", LinkKind::None, kVendorStm, false, true, true, false, false, false},
        {"USB frame", LinkKind::Usb, kVendorSilabs, true, true, false, true, true, true},
        {"USB frame, no tool", LinkKind::Usb, kVendorStm, true, false, false, true, true, false},
        {"0x1101 frame", LinkKind::None, kVendorSdkFrame, true, true, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.ctx.link.linkKind = c.kind;
        rig.ctx.link.vendorId = c.vendor;
        rig.ctx.link.connected = c.connected;
        const DisplaySetupView v = PlanDisplaySetup(rig.ctx, c.toolExists);
        EXPECT_EQ(v.identifyAvailable, c.identify);
        EXPECT_EQ(v.showUsbNote, c.note);
        EXPECT_EQ(v.showTabletSettings, c.tablet);
        EXPECT_EQ(v.tabletSettingsAvailable, c.tabletEnabled);
    }
}

TEST(DisplayIdentify, PromptsInTurnAndATouchDuringPromptTwoSelectsTwo) {
    DisplayRig rig;
    // Prompts start at monitor 0, and each lasts kIdentifyPromptMs: one ms short it is still 0,
    // and at the full time it moves to 1. A touch during the prompt for monitor 1 selects
    // drop-down item 2, since item 0 is "Primary display".
    EXPECT_EQ(StartIdentify(rig.ctx, 2).monitor, 0);
    rig.clock.Advance(kIdentifyPromptMs - 1);
    IdentifyAction a = OnIdentifyTick(rig.ctx);
    EXPECT_FALSE(a.finished);
    EXPECT_EQ(a.monitor, 0);
    rig.clock.Advance(1);
    a = OnIdentifyTick(rig.ctx);
    EXPECT_FALSE(a.finished);
    EXPECT_EQ(a.monitor, 1);
    rig.clock.Advance(1000);
    rig.Tap(30000, 30000);  // taken by the prompt: no click
    EXPECT_TRUE(rig.mouse.calls.empty());
    a = OnIdentifyTick(rig.ctx);
    EXPECT_TRUE(a.finished);
    EXPECT_EQ(a.selected, 2);  // drop-down item 2: Display 2
    rig.Tap(30000, 30000);     // over: touches click again
    EXPECT_FALSE(rig.mouse.calls.empty());
}

TEST(DisplayIdentify, EscOrNoTouchOnAnyKeepsTheChoice) {
    DisplayRig rig;
    StartIdentify(rig.ctx, 2);
    rig.clock.Advance(500);
    // Esc ends identification at once with -1, which leaves the current choice as it is.
    IdentifyAction a = OnIdentifyEscape(rig.ctx);
    EXPECT_TRUE(a.finished);
    EXPECT_EQ(a.selected, -1);

    a = StartIdentify(rig.ctx, 2);
    std::vector<int> shown;
    for (int i = 0; i < 100 && !a.finished; ++i) {
        rig.clock.Advance(100);
        a = OnIdentifyTick(rig.ctx);
        if (!a.finished && (shown.empty() || shown.back() != a.monitor)) shown.push_back(a.monitor);
    }
    EXPECT_TRUE(a.finished);
    EXPECT_EQ(a.selected, -1);
    EXPECT_EQ(shown, (std::vector<int>{0, 1}));
    // Ticking every 100 ms shows prompt 0 and then prompt 1. The run finishes without a choice
    // exactly when the second prompt's time has run out.
    EXPECT_EQ(rig.clock.now, 1000u + 500 + 2 * kIdentifyPromptMs) << "4 s a prompt";
}

constexpr uint32_t kMove = static_cast<uint32_t>(MouseEvent::Move);
constexpr uint32_t kLeftDown = static_cast<uint32_t>(MouseEvent::LeftDown);

// Collects only the event flags, so the sequence of button events can be compared in one check.
std::vector<uint32_t> Flags(const std::vector<MouseCall>& calls) {
    std::vector<uint32_t> flags;
    for (const MouseCall& c : calls) flags.push_back(c.flags);
    return flags;
}

// The touch that answers a prompt is Identify's from its landing to the lift of its last contact,
// also after the prompts are gone: no moves, no button-up without its button-down, and no right
// click when it lingers past a long press (the press before it is still armed).
TEST(DisplayIdentify, TheAnsweringTouchGivesNoMouseInputUntilItsLastContactLifts) {
    // Runs with gestures off and on; the first tap ensures the emulation has already produced
    // mouse input before identify starts.
    for (int gestures : {0, 1}) {
        SCOPED_TRACE(gestures);
        DisplayRig rig;
        LoadSettings(rig.ctx);
        rig.ctx.settings.gesturesSetting = gestures;
        rig.Tap(30000, 30000);
        rig.mouse.calls.clear();

        StartIdentify(rig.ctx, 2);
        rig.clock.Advance(500);
        rig.Report(0, ContactState::Down, 30000, 30000);
        const IdentifyAction a = OnIdentifyTick(rig.ctx);
        EXPECT_TRUE(a.finished);
        EXPECT_EQ(a.selected, 1);
        // Moves the answering finger for longer than kLongPressMs. Then a second finger lands, the
        // first lifts, and the second moves and lifts; none of this may reach the mouse.
        for (uint32_t t = 0; t <= kLongPressMs + 200; t += 100) {
            rig.clock.Advance(100);
            rig.Report(0, ContactState::Move, 30010, 30000);
        }
        rig.Report(1, ContactState::Down, 40000, 30000);
        rig.Report(0, ContactState::Up, 30010, 30000);  // the first finger lifts, the second stays
        rig.Report(1, ContactState::Move, 45000, 30000);
        rig.Report(1, ContactState::Up, 45000, 30000);
        EXPECT_TRUE(rig.mouse.calls.empty()) << rig.mouse.calls.size();

        rig.clock.Advance(1000);
        rig.Tap(20000, 20000);  // the next touch is the mouse's again
        // The next touch gives an ordinary click again: a move, a left down and a left up.
        EXPECT_EQ(Flags(rig.mouse.calls), (std::vector<uint32_t>{kMove, kLeftDown, kLeftUp}));
    }
}

// A touch already down when the prompts come began as a click: it keeps its lift, and answers
// nothing.
TEST(DisplayIdentify, ATouchAlreadyDownWhenThePromptsComeKeepsItsLift) {
    DisplayRig rig;
    LoadSettings(rig.ctx);
    rig.Report(0, ContactState::Down, 30000, 30000);
    StartIdentify(rig.ctx, 1);
    rig.Report(0, ContactState::Move, 30010, 30000);
    rig.Report(0, ContactState::Up, 30010, 30000);
    ASSERT_FALSE(rig.mouse.calls.empty());
    // The touch that was down before the prompts still ends with its left-button release.
    EXPECT_EQ(rig.mouse.calls.back().flags, kLeftUp);
    // That touch answered no prompt, so identification goes on.
    EXPECT_FALSE(OnIdentifyTick(rig.ctx).finished);
}

}  // namespace
}  // namespace velmora::test
