// The composition root: the layers' contexts in one object, the app's own state, and the objects
// that receive what the lower layers hand up. One instance, owned by the main window; reader
// threads and SDK callbacks reach it through one pointer.
#pragma once

#include <string>

#include "core/app/display.h"
#include "core/app/frame_release.h"
#include "core/app/pause_touch.h"
#include "core/app/settings.h"
#include "core/app/support_log.h"
#include "core/calib/calib_context.h"
#include "core/calib/calibration.h"
#include "core/input/frame_event_delivery.h"
#include "core/ports.h"

namespace velmora {

struct Context;

// Receives what the link and the input hand up, and passes it to the layer that acts on it.
class ContextSink final : public LinkSink, public InputSink {
public:
    explicit ContextSink(Context& ctx) : ctx_(ctx) {}
    void Log(const char* line) override;
    void LinkFound() override;
    bool TouchTestActive() override;
    bool TouchTestTakesTouch() override;
    void TouchTestContacts(const ContactTable& table, uint32_t now) override;
    void TouchTestEvent(const char* line, uint32_t now) override;
    bool TouchPaused() override;
    bool TouchPausedTakesTouch() override;
    void ForwardContacts(int reportCount, int upCount) override;
    void EmulateMouse() override;
    void ReaderEnded() override;
    bool TakesTouch() override;

private:
    Context& ctx_;
};

// Handlers a caller puts in place of the context's own (a test's recorders, a benchmark's
// nothing); noteFrameEvents: every event report is noted on the debug output on its way.
struct ContextOptions {
    FrameEventHandlers* frameEvents = nullptr;
    CalibrationHandlers* calibration = nullptr;
    bool noteFrameEvents = false;
};

// The app's parts that the layers below are wired to: built first, so that those layers are
// handed objects that exist.
struct ContextParts {
    ContextParts(const Ports& p, Context& ctx)
        : display(p.mouse),
          pauseTray(p.tray),
          coreSink(ctx),
          notedFrameEvents(p.debug, frameDelivery) {}

    DisplayState display;  // its mouse is the one the layers below use
    PauseAwareTray pauseTray;  // the tray the layers below use
    Settings settings;
    ContextSink coreSink;
    FrameEventDelivery frameDelivery;
    DebugFrameEvents notedFrameEvents;
    CoreCalibration coreCalibration;

protected:
    FrameEventHandlers& FrameEventsFor(const ContextOptions& o) {
        if (o.frameEvents) return *o.frameEvents;
        if (o.noteFrameEvents) return notedFrameEvents;
        return frameDelivery;
    }
    CalibrationHandlers& CalibrationFor(const ContextOptions& o) {
        return o.calibration ? *o.calibration : coreCalibration;
    }
};

struct Context : ContextParts, CalibContext {
    explicit Context(const Ports& p, const ContextOptions& options = {})
        : ContextParts(p, *this),
          CalibContext(p, settings,
                       LinkSinks{coreSink, FrameEventsFor(options), CalibrationFor(options)},
                       coreSink, display.mouse) {
        // The core's mouse is the display's: absolute events land on the chosen monitor.
        ports.mouse = display.mouse;
        ports.tray = pauseTray;
        frameDelivery.Bind(*this);
        coreCalibration.Bind(this);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    SupportLog log{ports.clock, ports.logFile};
    bool linkSeen = false;  // a frame was linked before: the next one is "back" (UI thread)
    FrameRelease release;   // sleep and session (UI thread)
};

}  // namespace velmora
