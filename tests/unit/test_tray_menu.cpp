#include <gtest/gtest.h>

#include "core/app/commands.h"
#include "core/app/tray_menu.h"
#include "fakes.h"

namespace velmora::test {

TEST(TrayMenu, OnlyARightButtonReleaseOverOurIconOpensIt) {
    struct Case {
        uintptr_t wParam;
        intptr_t lParam;
        bool opens;
    };
    const Case cases[] = {
        {128, 0x0205, true},   // WM_RBUTTONUP
        {128, 0x0204, false},  // WM_RBUTTONDOWN
        {128, 0x0202, false},  // WM_LBUTTONUP
        {128, 0x0203, false},  // WM_LBUTTONDBLCLK
        {128, 0x0200, false},  // WM_MOUSEMOVE
        {129, 0x0205, false},  // another icon id
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wParam << " " << c.lParam);
        EXPECT_EQ(OpensTrayMenu(c.wParam, c.lParam), c.opens);
    }
}

TEST(TrayMenu, SdkFramesGetTheirOwnMenu) {
    EXPECT_EQ(TrayMenuFor(0x1101), kMenuSdkFrame);
    EXPECT_EQ(TrayMenuFor(0x0483), kMenuOrdinary);
    EXPECT_EQ(TrayMenuFor(0x10C4), kMenuOrdinary);
    EXPECT_EQ(TrayMenuFor(0), kMenuOrdinary);
}

TEST(TrayMenu, CalibrateHotkeyNeedsTheMarkAndAOneInTheSeventhPlace) {
    struct Case {
        int32_t serial;
        bool enabled;
    };
    const Case cases[] = {
        {1304271500, true},
        {1304273070, false},  // seventh character 3
        {1304271, true},      // exactly seven characters
        {130427, false},      // no seventh character
        {0, false},           // never read
        {-1304271, false},    // the sign shifts the text: seventh character 7
        {2130427100, false},  // mark at 1, seventh character 7
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(CalibrateHotkeyEnabled(c.serial), c.enabled);
    }
}

TEST(TrayMenu, CalibrateHotkeyRuleOnTextsBeyondInt32) {
    EXPECT_FALSE(CalibrateHotkeyEnabledForText("9130427100"));  // holds the mark, seventh is 7
    EXPECT_TRUE(CalibrateHotkeyEnabledForText("555555130427"));  // mark starts at the seventh
    EXPECT_FALSE(CalibrateHotkeyEnabledForText("1111111"));     // a 1 but no mark
}

TEST(TrayMenu, PlanShowsTheFramesMenuAndGreysCalibrateHotkeyByItsSerial) {
    struct Case {
        int32_t vendorId;
        int32_t serial;
        int menuId;
        int greyed;
    };
    const Case cases[] = {
        {0x1101, 1304271500, kMenuSdkFrame, kNoGreyedCommand},
        {0x1101, 1304273070, kMenuSdkFrame, kCmdCalibrateHotkey},  // seventh character 3
        {0x1101, 0, kMenuSdkFrame, kCmdCalibrateHotkey},           // serial never read
        // The ordinary menu has no such item: nothing is greyed whatever the serial.
        {0x0483, 1304273070, kMenuOrdinary, kNoGreyedCommand},
        {0x10C4, 0, kMenuOrdinary, kNoGreyedCommand},
        {0x0483, 1304271500, kMenuOrdinary, kNoGreyedCommand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendorId << std::dec << " " << c.serial);
        TestRig rig;
        rig.ctx.link.vendorId.store(c.vendorId);
        rig.ctx.link.deviceSerial.store(c.serial);
        const TrayMenuView view = PlanTrayMenu(rig.ctx);
        EXPECT_EQ(view.menuId, c.menuId);
        EXPECT_EQ(view.greyedCommand, c.greyed);
    }
}

TEST(TrayMenu, PlanFollowsTheFrameWhenItChanges) {
    TestRig rig;
    rig.ctx.link.vendorId.store(0x1101);
    rig.ctx.link.deviceSerial.store(1304273070);
    EXPECT_EQ(PlanTrayMenu(rig.ctx).greyedCommand, kCmdCalibrateHotkey);
    // The serial read later from the same frame lifts the greying.
    rig.ctx.link.deviceSerial.store(1304271500);
    EXPECT_EQ(PlanTrayMenu(rig.ctx).greyedCommand, kNoGreyedCommand);
    // Another frame replaces it: its own menu, nothing greyed.
    rig.ctx.link.vendorId.store(0x0483);
    EXPECT_EQ(PlanTrayMenu(rig.ctx).menuId, kMenuOrdinary);
    EXPECT_EQ(PlanTrayMenu(rig.ctx).greyedCommand, kNoGreyedCommand);
}

}  // namespace velmora::test
