/*
 * Tests the setup dialog's model on a TestRig. InitSetupDialog turns the in-memory settings into
 * the dialog's first check states. OnPointBoxClicked keeps the three point-count boxes exclusive
 * and changes calibratePoints at once, without touching the settings store. OnSetupOk writes the
 * keys, updates autostart and sends the new shortcut mode over the link that is up. Cancel is
 * modelled by never calling OnSetupOk.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/app/settings.h"
#include "core/app/setup_model.h"
#include "fakes.h"

namespace velmora::test {

namespace {

// Compares all three box states, so a test fails when any single box differs.
bool SameBoxes(const PointBoxes& a, const PointBoxes& b) {
    return a.box4 == b.box4 && a.box9 == b.box9 && a.box25 == b.box25;
}

// Keeps the first eight bytes of each recorded write, so frames are compared by their head alone.
// Every write must hold at least eight bytes.
std::vector<std::vector<uint8_t>> Heads(const std::vector<TimedWrite>& writes) {
    std::vector<std::vector<uint8_t>> heads;
    for (const auto& w : writes) heads.emplace_back(w.bytes.begin(), w.bytes.begin() + 8);
    return heads;
}

}  // namespace

TEST(SetupDialog, OpensWithTheSettingsAsTheyStand) {
    struct Case {
        int shortcut, calibrate, autorun;
        int shortcutCheck;
        bool autorunChecked;
        PointBoxes boxes;
    };
    // Only a calibrate count of 4, 9 or 25 checks a box, and 16 and 0 check none. An autorun of 2
    // leaves its box unchecked, so only 1 counts as checked.
    const Case cases[] = {
        {1, 4, 1, 1, true, {true, false, false}},
        {0, 9, 0, 0, false, {false, true, false}},
        {1, 25, 2, 1, false, {false, false, true}},
        {1, 16, 1, 1, true, {false, false, false}},  // no box for a count the dialog does not offer
        {0, 0, 1, 0, true, {false, false, false}},
    };
    for (const Case& c : cases) {
        // Each row's calibrate count is different, so it names the failing case.
        SCOPED_TRACE(c.calibrate);
        TestRig rig;
        rig.ctx.settings.shortcutSetting = c.shortcut;
        rig.ctx.settings.calibratePoints = c.calibrate;
        rig.ctx.settings.autorunSetting = c.autorun;

        const SetupDialogInit init = InitSetupDialog(rig.ctx);

        EXPECT_EQ(init.shortcutCheck, c.shortcutCheck);
        EXPECT_EQ(init.autorunChecked, c.autorunChecked);
        EXPECT_TRUE(SameBoxes(init.boxes, c.boxes));
    }
}

TEST(SetupDialog, PointBoxesAreExclusiveAndTakeEffectAtTheClick) {
    struct Case {
        const char* name;
        int pointsBefore;
        int control;
        bool nowChecked;
        PointBoxes afterClick;  // states the control reports after the click
        // The exclusive state the model returns for the dialog to show: only the clicked box, or
        // none when the click unchecked it.
        PointBoxes shown;
        int pointsAfter;
    };
    // For example, in 4 to 9 the control reports 4 and 9 both checked after the click, and the
    // model returns only 9 and sets calibratePoints to 9. Unchecking the only box returns all
    // boxes unchecked yet leaves the count at 4.
    const Case cases[] = {
        {"4 to 9", 4, kCtrl9Points, true, {true, true, false}, {false, true, false}, 9},
        {"9 to 25", 9, kCtrl25Points, true, {false, true, true}, {false, false, true}, 25},
        {"25 to 4", 25, kCtrl4Points, true, {true, false, true}, {true, false, false}, 4},
        {"from 16 to 9", 16, kCtrl9Points, true, {false, true, false}, {false, true, false}, 9},
        {"unchecking the only box", 4, kCtrl4Points, false, {false, false, false}, {false, false, false}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.ctx.settings.calibratePoints = c.pointsBefore;

        const PointBoxes shown = OnPointBoxClicked(rig.ctx, c.control, c.nowChecked, c.afterClick);

        EXPECT_TRUE(SameBoxes(shown, c.shown));
        EXPECT_EQ(rig.ctx.settings.calibratePoints, c.pointsAfter);
        // A click changes memory only; nothing reaches the settings store before OK.
        EXPECT_TRUE(rig.settings.writes.empty());
    }
}

TEST(SetupDialog, NineThenCancelKeepsNineInMemoryButNotInTheFile) {
    TestRig rig;
    rig.settings.values["Setup/CALIBRATE"] = 4;
    rig.settings.values["Setup/AUTORUN"] = 1;
    LoadSettings(rig.ctx);

    OnPointBoxClicked(rig.ctx, kCtrl9Points, true, {true, true, false});
    // Cancel: the dialog ends without OnSetupOk.

    EXPECT_EQ(rig.ctx.settings.calibratePoints, 9);
    // The store still holds 4 because only OnSetupOk writes.
    EXPECT_EQ(rig.settings.values["Setup/CALIBRATE"], 4);
}

TEST(SetupDialog, OkWritesTheThreeKeysInOrder) {
    struct Case {
        const char* name;
        int calibrate;
        std::function<void(TestRig&)> clicks;
        int shortcutCheck, autorunCheck;
        std::vector<std::string> writes;
    };
    // Every row writes SHORTCUT, CALIBRATE, AUTORUN in that order. A count with no box, such as
    // 16, is written back as it stands unless a click replaced it. Unchecking the only box still
    // writes the earlier 4.
    const Case cases[] = {
        {"unchanged count", 9, [](TestRig&) {}, 1, 1, {"SHORTCUT=1", "CALIBRATE=9", "AUTORUN=1"}},
        {"16 written back", 16, [](TestRig&) {}, 0, 1, {"SHORTCUT=0", "CALIBRATE=16", "AUTORUN=1"}},
        {"16 replaced by a click", 16,
         [](TestRig& r) { OnPointBoxClicked(r.ctx, kCtrl25Points, true, {false, false, true}); }, 1, 0,
         {"SHORTCUT=1", "CALIBRATE=25", "AUTORUN=0"}},
        {"only box unchecked", 4,
         [](TestRig& r) { OnPointBoxClicked(r.ctx, kCtrl4Points, false, {false, false, false}); }, 1, 1,
         {"SHORTCUT=1", "CALIBRATE=4", "AUTORUN=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.ctx.settings.calibratePoints = c.calibrate;
        // The clicks run before OK, as a user changes boxes while the dialog is open.
        c.clicks(rig);

        OnSetupOk(rig.ctx, c.shortcutCheck, c.autorunCheck);

        EXPECT_EQ(rig.settings.writes, c.writes);
        EXPECT_EQ(rig.ctx.settings.shortcutSetting, c.shortcutCheck);
        EXPECT_EQ(rig.ctx.settings.autorunSetting, c.autorunCheck);
    }
}

TEST(SetupDialog, AutostartOffDeletesTheValueAndTheNextStartLeavesItDeleted) {
    TestRig rig;
    rig.autostart.modulePath = "C:\\Tools\\Pen\\Host.exe";
    LoadSettings(rig.ctx);  // first start registers
    // A first start with no AUTORUN stored registers the run value.
    ASSERT_EQ(rig.autostart.runValues.count("KVVelmora"), 1u);

    OnSetupOk(rig.ctx, 1, 0);
    EXPECT_EQ(rig.autostart.runValues.count("KVVelmora"), 0u);
    EXPECT_EQ(rig.settings.values["Setup/AUTORUN"], 0);

    // Clearing the log lets the next check see that the second start makes no autostart call at
    // all.
    rig.autostart.log.clear();
    LoadSettings(rig.ctx);  // next start
    EXPECT_EQ(rig.ctx.settings.autorunSetting, 0);
    EXPECT_TRUE(rig.autostart.log.empty());

    OnSetupOk(rig.ctx, 1, 1);
    // Turning autorun back on registers a quoted path built from the module path: its folder,
    // lowercased, with RunServer.exe in place of the module's name. C:\Tools\Pen\Host.exe gives
    // "c:\tools\pen\RunServer.exe".
    EXPECT_EQ(rig.autostart.runValues["KVVelmora"], "\"c:\\tools\\pen\\RunServer.exe\"");
}

TEST(SetupDialog, OkTellsWhicheverLinkIsUpTheNewShortcutMode) {
    const std::vector<uint8_t> serialStop = {0x06, 0x62, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> usbStop = {0x06, 0x62, 0x06, 0x12, 0x10, 0x10, 0x00, 0x01};
    auto serialStart = [](uint8_t ss) { return std::vector<uint8_t>{0x06, 0x65, 0x01, 0, 0, 0, 0, ss}; };
    auto usbStart = [](uint8_t ss) { return std::vector<uint8_t>{0x06, 0x65, 0x01, 0x12, 0x10, 0x10, 0x00, ss}; };
    struct Case {
        const char* name;
        LinkKind linkKind;
        bool usbOpen, comOpen, connected;
        int shortcutCheck;
        std::vector<std::vector<uint8_t>> usbWrites, comWrites;
    };
    // A serial frame gets the stop head three times, then the start head three times, and a USB
    // frame gets one of each. The start's last byte is 0x07 with shortcuts on and 0x00 with them
    // off. A connected, open USB device gets the pair even when linkKind is None, and a link that
    // is not connected gets nothing.
    const Case cases[] = {
        {"serial frame, shortcuts off", LinkKind::Serial, false, true, true, 0, {},
         {serialStop, serialStop, serialStop, serialStart(0x00), serialStart(0x00), serialStart(0x00)}},
        {"serial frame, shortcuts on", LinkKind::Serial, false, true, true, 1, {},
         {serialStop, serialStop, serialStop, serialStart(0x07), serialStart(0x07), serialStart(0x07)}},
        {"connected USB frame", LinkKind::Usb, true, false, true, 1, {usbStop, usbStart(0x07)}, {}},
        {"SDK frame reopened by the probe", LinkKind::None, true, false, true, 0, {usbStop, usbStart(0x00)}, {}},
        {"USB open but not connected", LinkKind::Usb, true, false, false, 1, {}, {}},
        {"port open without a serial link", LinkKind::None, false, true, false, 1, {}, {}},
        {"no frame", LinkKind::None, false, false, false, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.ctx.link.linkKind = c.linkKind;
        rig.usb.open = c.usbOpen;
        rig.com.open = c.comOpen;
        rig.ctx.link.connected = c.connected;

        OnSetupOk(rig.ctx, c.shortcutCheck, 1);

        EXPECT_EQ(Heads(rig.usb.writes), c.usbWrites);
        EXPECT_EQ(Heads(rig.com.writes), c.comWrites);
    }
}

}  // namespace velmora::test
