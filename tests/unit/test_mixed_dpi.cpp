// A high-DPI laptop beside a board at 100 %, the usual classroom. The program is per-monitor
// aware, so the monitors come in physical pixels, each at its own scale: touches, the
// calibration screen and its drawing stay in those pixels, also when a scale changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/display.h"
#include "core/app/main_window.h"
#include "core/app/settings.h"
#include "core/calib/calibration.h"
#include "core/input/picture.h"
#include "fakes.h"

namespace velmora::test {
namespace {

constexpr int kDpi100 = 96, kDpi150 = 144, kDpi200 = 192;

struct Screen {
    MonitorRect rect;  // physical pixels
    int dpi;
    bool primary;
};

struct MixedDpiCase {
    const char* name;
    Screen laptop, board;
    bool frameOnBoard;
    int newDpi;  // the frame monitor's scale after the change
};

struct Pixel {
    int32_t x, y;
    bool operator==(const Pixel& o) const { return x == o.x && y == o.y; }
};

// The pixel the system puts the cursor on: units * size / 65536 on Windows, / 65535 on Wine.
Pixel Landing(const MonitorMapping& m, int32_t x, int32_t y, int64_t scale) {
    int32_t ux = 0, uy = 0;
    MapToMonitor(m, x, y, &ux, &uy);
    return {m.desktop.left + static_cast<int32_t>(int64_t{ux} * m.desktop.Width() / scale),
            m.desktop.top + static_cast<int32_t>(int64_t{uy} * m.desktop.Height() / scale)};
}

// The rectangle the system suggests with WM_DPICHANGED: the window's, scaled about its corner.
MonitorRect Suggested(const MonitorRect& r, int oldDpi, int newDpi) {
    return {r.left, r.top, r.left + r.Width() * newDpi / oldDpi,
            r.top + r.Height() * newDpi / oldDpi};
}

TEST(MixedDpi, TouchesAndTheCalibrationScreenStayOnTheFramesMonitorInItsPixels) {
    // The laptop: 2880 x 1800 at 150 % (1920 x 1200 as its user sees it); the board 1920 x 1080
    // at 100 %. A system-aware program would have been told the board was 2880 x 1620.
    const MixedDpiCase cases[] = {
        {"board right of the laptop", {{0, 0, 2880, 1800}, kDpi150, true},
         {{2880, 0, 4800, 1080}, kDpi100, false}, true, kDpi150},
        {"board left of the laptop, lower", {{0, 0, 2880, 1800}, kDpi150, true},
         {{-1920, 360, 0, 1440}, kDpi100, false}, true, kDpi150},
        {"board above the laptop", {{0, 0, 2880, 1800}, kDpi150, true},
         {{480, -1080, 2400, 0}, kDpi100, false}, true, kDpi200},
        {"board primary, frame on the laptop right of it", {{1920, 0, 4800, 1800}, kDpi150, false},
         {{0, 0, 1920, 1080}, kDpi100, true}, false, kDpi200},
        {"laptop primary, frame on the laptop", {{0, 0, 2880, 1800}, kDpi150, true},
         {{2880, 0, 4800, 1080}, kDpi100, false}, false, kDpi100},
    };
    for (const MixedDpiCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        const MonitorDesc laptop{"\\\\?\\DISPLAY#LAPTOP", "\\\\.\\DISPLAY1", c.laptop.rect,
                                 c.laptop.primary};
        const MonitorDesc board{"\\\\?\\DISPLAY#BOARD", "\\\\.\\DISPLAY2", c.board.rect,
                                c.board.primary};
        rig.monitors.monitors = {laptop, board};
        const Screen& frame = c.frameOnBoard ? c.board : c.laptop;
        const MonitorRect primary = c.laptop.primary ? c.laptop.rect : c.board.rect;
        rig.shell.screenW = primary.Width();
        rig.shell.screenH = primary.Height();
        rig.settings.strings["Setup/DISPLAY"] = DisplaySettingFor(c.frameOnBoard ? board : laptop);
        LoadSettings(rig.ctx);

        // The frame's corners and centre land on the monitor's own corner and centre pixels.
        const MonitorRect& r = frame.rect;
        const MonitorMapping mapping = rig.ctx.display.mouse.Mapping();
        ASSERT_TRUE(mapping.active);
        for (int64_t scale : {65536, 65535}) {
            EXPECT_EQ(Landing(mapping, 0, 0, scale), (Pixel{r.left, r.top}));
            EXPECT_EQ(Landing(mapping, 65534, 65534, scale), (Pixel{r.right - 1, r.bottom - 1}));
            const Pixel centre = Landing(mapping, 32767, 32767, scale);
            EXPECT_NEAR(centre.x, r.left + r.Width() / 2, 1);
            EXPECT_NEAR(centre.y, r.top + r.Height() / 2, 1);
        }

        // A 4-point calibration at its second point covers the monitor.
        rig.ctx.settings.calibratePoints = 4;
        rig.ctx.link.vendorId = kVendorStm;
        rig.ctx.link.calibScreenShown = true;
        rig.ctx.link.calibStep = 2;
        Picture before;
        ASSERT_EQ(PlanCalibrationPaint(rig.ctx, &before), CalibrationPaint::DrawPicture);
        ShowCalibrationScreen(rig.ctx);
        EXPECT_EQ(rig.shell.shownAt, r);

        // The scale changes; the system's suggestion would reach past the monitor. The screen
        // goes back over its monitor and draws the same picture, pixel for pixel.
        rig.shell.shownAt = Suggested(r, frame.dpi, c.newDpi);
        rig.shell.log.clear();
        OnDpiChanged(rig.ctx, true);
        EXPECT_EQ(rig.shell.shownAt, r);
        EXPECT_EQ(rig.shell.log, (std::vector<std::string>{"show-calibration", "invalidate"}));
        Picture after;
        ASSERT_EQ(PlanCalibrationPaint(rig.ctx, &after), CalibrationPaint::DrawPicture);
        EXPECT_EQ(after.width, r.Width());
        EXPECT_EQ(after.height, r.Height());
        EXPECT_EQ(after.ops, before.ops);
        EXPECT_EQ(Landing(rig.ctx.display.mouse.Mapping(), 65534, 65534, 65536),
                  (Pixel{r.right - 1, r.bottom - 1}));

        // No calibration, window hidden: nothing is placed or shown.
        rig.ctx.link.calibScreenShown = false;
        rig.shell.log.clear();
        OnDpiChanged(rig.ctx, false);
        EXPECT_TRUE(rig.shell.log.empty());
    }
}

}  // namespace
}  // namespace velmora::test
