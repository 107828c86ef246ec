// Consumers of the frame's event reports (shortcut strip, area, side buttons). The readers call
// them on their own thread.
#pragma once

#include "core/app/device_link_state.h"

namespace velmora {

class FrameEventHandlers {
public:
    virtual ~FrameEventHandlers() = default;
    virtual void ShortcutTouch(double x, double y) = 0;
    virtual void AreaEvent(LinkKind link, int x1, int x2, int y1, int y2) = 0;
    virtual void ButtonEvent(LinkKind link, int b2, int b3, int b4, int b5) = 0;
};

// Until the buttons, shortcut keys and areas are handled, their reports are decoded and dropped.
class IgnoreFrameEvents final : public FrameEventHandlers {
public:
    void ShortcutTouch(double, double) override {}
    void AreaEvent(LinkKind, int, int, int, int) override {}
    void ButtonEvent(LinkKind, int, int, int, int) override {}
};

}  // namespace velmora
