// Consumers of the frame's event reports (shortcut strip, area, side buttons). The readers call
// them on their own thread.
#pragma once

#include <cstdio>

#include "core/link/device_link_state.h"
#include "core/ports.h"

namespace velmora {

class FrameEventHandlers {
public:
    virtual ~FrameEventHandlers() = default;
    virtual void ShortcutTouch(double x, double y) = 0;
    virtual void AreaEvent(LinkKind link, int x1, int x2, int y1, int y2) = 0;
    virtual void ButtonEvent(LinkKind link, int b2, int b3, int b4, int b5) = 0;
};

// Notes every event report on the debug output, so a technician can see that it arrives, and
// then passes it on to the handlers that act on it.
class DebugFrameEvents final : public FrameEventHandlers {
public:
    DebugFrameEvents(DebugOutput& out, FrameEventHandlers& next) : out_(out), next_(next) {}
    void ShortcutTouch(double x, double y) override {
        Note("Frame event: shortcut %d %d\r\n", static_cast<int>(x), static_cast<int>(y));
        next_.ShortcutTouch(x, y);
    }
    void AreaEvent(LinkKind link, int x1, int x2, int y1, int y2) override {
        Note("Frame event: area link %d %d %d %d %d\r\n", static_cast<int>(link), x1, x2, y1, y2);
        next_.AreaEvent(link, x1, x2, y1, y2);
    }
    void ButtonEvent(LinkKind link, int b2, int b3, int b4, int b5) override {
        Note("Frame event: buttons link %d %d %d %d %d\r\n", static_cast<int>(link), b2, b3, b4,
             b5);
        next_.ButtonEvent(link, b2, b3, b4, b5);
    }

private:
    template <typename... Args>
    void Note(const char* format, Args... args) {
        char line[96];
        std::snprintf(line, sizeof line, format, args...);
        out_.Write(line);
    }
    DebugOutput& out_;
    FrameEventHandlers& next_;
};

// Drops every event report.
class IgnoreFrameEvents final : public FrameEventHandlers {
public:
    void ShortcutTouch(double, double) override {}
    void AreaEvent(LinkKind, int, int, int, int) override {}
    void ButtonEvent(LinkKind, int, int, int, int) override {}
};

}  // namespace velmora
