/*
 * Maps absolute mouse units from the frame onto the chosen monitor inside the virtual desktop, and
 * finds which monitor the calibration screens use. DisplayMouse wraps the real mouse port and
 * loads the published mapping once per event. FrameScreen and RefreshScreenSize take the monitor
 * from that same mapping, and ShowCalibrationScreen shows the window over what RefreshScreenSize
 * last published.
 */
#include "core/input/screen_mapping.h"

#include <algorithm>

#include "core/input/input_context.h"

namespace velmora {

namespace {

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

int32_t MapAxis(int32_t units, int32_t monitorLo, int32_t monitorSize, int32_t desktopLo,
                int32_t desktopSize) {
    // A zero or negative monitor or desktop size maps every value to 0.
    if (monitorSize <= 0 || desktopSize <= 0) return 0;
    const int64_t u = Clamp(units, 0, kAbsoluteUnitsMax);
    // With units of 65535 and a monitor 1920 wide, the product gives 1920, which is capped to the
    // last pixel, 1919.
    const int64_t pixel = std::min<int64_t>(u * monitorSize / kAbsoluteUnitsMax, monitorSize - 1);
    // The pixel is offset by the monitor's position within the desktop and kept inside it. For
    // example, a monitor at left 1920 on a desktop from 0, 3840 wide, maps pixel 0 to 1920, which
    // becomes (1920 * 65536 + 3839) / 3840 = 32768.
    const int64_t onDesktop = Clamp(int64_t{monitorLo} - desktopLo + pixel, 0, desktopSize - 1);
    // The system takes units * size / 65536 (Wine: / 65535): the pixel's first units land in
    // it under either, with or without rounding.
    return static_cast<int32_t>((onDesktop * 65536 + desktopSize - 1) / desktopSize);
}

}  // namespace

void MapToMonitor(const MonitorMapping& mapping, int32_t x, int32_t y, int32_t* outX,
                  int32_t* outY) {
    const MonitorRect& m = mapping.monitor;
    const MonitorRect& d = mapping.desktop;
    *outX = MapAxis(x, m.left, m.Width(), d.left, d.Width());
    *outY = MapAxis(y, m.top, m.Height(), d.top, d.Height());
}

void DisplayMouse::SetMapping(const MonitorMapping& mapping) { mapping_.Publish(mapping); }

MonitorMapping DisplayMouse::Mapping() const { return mapping_.Load(); }

void DisplayMouse::SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t data,
                                  uintptr_t extraInfo) {
    // Only absolute events are remapped; relative ones pass through unchanged.
    if (flags & kMouseAbsolute) {
        const MonitorMapping mapping = mapping_.Load();
        if (mapping.active) {
            MapToMonitor(mapping, dx, dy, &dx, &dy);
            // The virtual-desktop flag is added only when the units were remapped to desktop
            // units.
            flags |= kMouseVirtualDesk;
        }
    }
    inner_.SendMouseEvent(flags, dx, dy, data, extraInfo);
}

// With no active mapping, the primary screen's size is returned with its origin at (0, 0).
MonitorRect FrameScreen(InputContext& ctx) {
    const MonitorMapping m = ctx.screenMouse.Mapping();
    if (m.active) return m.monitor;
    int width = 0, height = 0;
    ctx.ports.screen.ScreenSize(&width, &height);
    return MonitorRect{0, 0, width, height};
}

MonitorRect RefreshScreenSize(InputContext& ctx) {
    const MonitorRect screen = FrameScreen(ctx);
    ctx.link.screen.Publish(screen);
    return screen;
}

void ShowCalibrationScreen(InputContext& ctx) {
    // Uses the monitor last published by RefreshScreenSize, not a fresh lookup.
    const MonitorRect screen = ctx.link.screen.Load();
    ctx.ports.screen.ShowCalibrationScreen(screen.left, screen.top, screen.Width(),
                                           screen.Height());
}

}  // namespace velmora
