// What the link layer works on: the ports, the link's state and the contact table, and the sinks
// through which it hands what it found up to the layers above (which implement them).
#pragma once

#include <cstdint>
#include <string>

#include "core/link/calibration_handlers.h"
#include "core/link/contact_table.h"
#include "core/link/device_link_state.h"
#include "core/link/frame_events.h"
#include "core/link/frame_settings.h"
#include "core/ports.h"

namespace velmora {

// What the link hands up besides frame events and calibration replies. The readers call it on
// their own thread.
class LinkSink {
public:
    virtual ~LinkSink() = default;
    // A line for the support log (a status line, a message box, an event).
    virtual void Log(const char* line) = 0;
    // A link is up: the support log tells its facts (a log that was blocked tries again first).
    virtual void LinkFound() = 0;
    // While the Touch Test is up, contacts and event reports are drawn there, not delivered.
    virtual bool TouchTestActive() = 0;
    // The same for contacts: while it is up the Touch Test has the touches, and the mouse
    // emulation lets go of what it holds and gets nothing of them.
    virtual bool TouchTestTakesTouch() = 0;
    virtual void TouchTestContacts(const ContactTable& table, uint32_t now) = 0;
    virtual void TouchTestEvent(const char* line, uint32_t now) = 0;
    // While touch is paused (the board being wiped) contacts and event reports that the Touch
    // Test did not take act on nothing. The contacts' form lets go of what the mouse emulation
    // holds, as the Touch Test's does.
    virtual bool TouchPaused() = 0;
    virtual bool TouchPausedTakesTouch() = 0;
    // After every decoded contact report: first to the board, then to the mouse.
    virtual void ForwardContacts(int reportCount, int upCount) = 0;
    virtual void EmulateMouse() = 0;
    // A serial reader ends: a button its touches left held goes up.
    virtual void ReaderEnded() = 0;
};

// The handlers above the link, wired by the composition root.
struct LinkSinks {
    LinkSink& sink;
    FrameEventHandlers& frameEvents;
    CalibrationHandlers& calibration;
};

struct LinkContext {
    LinkContext(const Ports& p, const FrameSettings& settings, const LinkSinks& sinks)
        : ports(p),
          frameSettings(settings),
          sink(sinks.sink),
          frameEvents(sinks.frameEvents),
          calibration(sinks.calibration) {
        link.readerWaker.com = &ports.comLink;
        link.readerWaker.usb = &ports.usbLink;
    }
    LinkContext(const LinkContext&) = delete;
    LinkContext& operator=(const LinkContext&) = delete;

    Ports ports;
    DeviceLinkState link;
    ContactTable contacts = LiftedContactTable();  // written only by the serial reader
    const FrameSettings& frameSettings;
    LinkSink& sink;
    FrameEventHandlers& frameEvents;
    CalibrationHandlers& calibration;
};

// Replaces the status line (under its lock) and copies it to the debug output and the log.
void SetStatus(LinkContext& ctx, const std::string& line);
// The same from text: the line replaces the status in place, so a path that reports often (a
// shortcut key) costs no allocation once the status has grown to its usual size.
void SetStatus(LinkContext& ctx, const char* line);
std::string StatusText(const LinkContext& ctx);

// A line of the support log alone (events that are no status line).
void LogEvent(LinkContext& ctx, const std::string& line);
// The text of a message box shown, for the support log.
void LogMessageBox(LinkContext& ctx, const std::string& text);
// A message box, whose text goes to the support log as well.
void ShowMessage(LinkContext& ctx, const std::string& text, const std::string& caption,
                 MessageIcon icon);

}  // namespace velmora
