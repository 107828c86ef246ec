#include <gtest/gtest.h>

#include "core/app/commands.h"
#include "core/app/tray_menu.h"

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

}  // namespace velmora::test
