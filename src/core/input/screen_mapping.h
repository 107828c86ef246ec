// Frame coordinates onto the chosen monitor: absolute mouse units mapped into virtual-desktop
// units, and the monitor the calibration screens and the areas use.
#pragma once

#include <cstdint>

#include "core/ports.h"
#include "core/published.h"

namespace velmora {

struct InputContext;

constexpr uint32_t kMouseAbsolute = 0x8000;     // MOUSEEVENTF_ABSOLUTE
constexpr uint32_t kMouseVirtualDesk = 0x4000;  // MOUSEEVENTF_VIRTUALDESK
// Absolute mouse units span 0..65535 on each axis.
constexpr int32_t kAbsoluteUnitsMax = 65535;

// Where absolute mouse events go. Inactive: the primary screen, events unchanged.
struct MonitorMapping {
    bool active = false;
    MonitorRect monitor;  // the chosen monitor
    MonitorRect desktop;  // the virtual desktop: the bounding box of every monitor
};

// Absolute units (0..65535 across the monitor) to virtual-desktop units: the monitor's pixel
// that the units fall on, and the smallest virtual-desktop units inside that pixel, so that the
// monitor's last row and column are reached and the neighbour's never.
void MapToMonitor(const MonitorMapping& mapping, int32_t x, int32_t y, int32_t* outX,
                  int32_t* outY);

// The mouse port as the core uses it: absolute events land on the chosen monitor. The mapping
// changes on the UI thread while readers send: each event reads it once, whole.
class DisplayMouse final : public MouseInput {
public:
    explicit DisplayMouse(MouseInput& inner) : inner_(inner) {}
    void SetMapping(const MonitorMapping& mapping);
    MonitorMapping Mapping() const;
    void SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t data,
                        uintptr_t extraInfo) override;
    void SendKeyEvent(uint8_t virtualKey, uint32_t flags, uintptr_t extraInfo) override {
        inner_.SendKeyEvent(virtualKey, flags, extraInfo);
    }

private:
    MouseInput& inner_;
    Published<MonitorMapping> mapping_;
};

// The monitor the frame is on, in virtual-desktop pixels: the chosen display, else the primary
// screen at (0, 0).
MonitorRect FrameScreen(InputContext& ctx);
// The calibration screen's monitor into link.screen, and returned: the chosen display, else the
// primary screen.
MonitorRect RefreshScreenSize(InputContext& ctx);
// The main window over that monitor, topmost.
void ShowCalibrationScreen(InputContext& ctx);

}  // namespace velmora
