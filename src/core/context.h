// Everything the core works on: the ports to the OS and the process-wide state. One instance,
// owned by the main window; reader threads and SDK callbacks reach it through one pointer.
#pragma once

#include <functional>
#include <string>

#include "core/link/device_link_state.h"
#include "core/app/display.h"
#include "core/app/settings.h"
#include "core/app/support_log.h"
#include "core/link/calibration_handlers.h"
#include "core/input/area_timing.h"
#include "core/calib/sdk_callback_receiver.h"
#include "core/input/board_link_state.h"
#include "core/link/frame_events.h"
#include "core/input/gesture_emulation.h"
#include "core/input/mouse_emulation.h"
#include "core/input/touch_test.h"
#include "core/link/contact_table.h"
#include "core/ports.h"

namespace velmora {

struct Ports {
    Clock& clock;
    ComLink& comLink;
    UsbLink& usbLink;
    // Re-seatable, so that the context can route it through the display (see WithMouse).
    std::reference_wrapper<MouseInput> mouse;
    WindowMessenger& windows;
    Launcher& launcher;
    CalibrationSdk& sdk;
    SettingsStore& settingsStore;
    AutostartStore& autostart;
    RegistryReader& registry;
    Shell& shell;
    ThreadLauncher& threads;
    DebugOutput& debug;
    FrameEventHandlers& frameEvents;
    CalibrationHandlers& calibration;
    // The system's monitors; none: the primary display only.
    MonitorList* monitors = nullptr;
    // The serial reader's stage times; none: not recorded.
    ReportTrace* trace = nullptr;
    // Group Policy's values and the installer's defaults; none: Para.ini and the built-in
    // defaults only.
    ManagedRegistry* managed = nullptr;
    // The support log's files; none: nothing is logged.
    LogFile* logFile = nullptr;
};

struct Context {
    // The core's mouse is the display's: absolute events land on the chosen monitor.
    explicit Context(const Ports& p) : display(p.mouse), ports(WithMouse(p, display.mouse)) {
        link.readerWaker.com = &ports.comLink;
        link.readerWaker.usb = &ports.usbLink;
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    DisplayState display;  // before ports, which route the mouse through it
    Ports ports;
    DeviceLinkState link;
    Settings settings;
    BoardLinkState board;
    ContactTable contacts = LiftedContactTable();  // written only by the serial reader
    MouseEmulationState mouseEmulation;
    GestureState gestures;  // with GESTURES=1, around the mouse emulation
    AreaTimingState areaTiming;
    SupportLog log{ports.clock, ports.logFile};
    TouchTest touchTest;  // while it is up, touches and events are drawn, not delivered
    bool linkSeen = false;  // a frame was linked before: the next one is "back" (UI thread)
    SdkCallbackReceiver sdkCallbacks{*this};  // handed to the SDK for its callbacks

private:
    // Every port as given, the mouse excepted.
    static Ports WithMouse(const Ports& p, MouseInput& mouse) {
        Ports routed = p;
        routed.mouse = mouse;
        return routed;
    }
};

// Replaces the status line (under its lock) and copies it to the debug output.
void SetStatus(Context& ctx, const std::string& line);
// The same from text: the line replaces the status in place, so a path that reports often (a
// shortcut key) costs no allocation once the status has grown to its usual size.
void SetStatus(Context& ctx, const char* line);
std::string StatusText(const Context& ctx);

// A line of the support log alone (events that are no status line).
void LogEvent(Context& ctx, const std::string& line);
// The text of a message box shown, for the support log.
void LogMessageBox(Context& ctx, const std::string& text);
// A message box, whose text goes to the support log as well.
void ShowMessage(Context& ctx, const std::string& text, const std::string& caption,
                 MessageIcon icon);

}  // namespace velmora
