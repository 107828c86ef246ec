// The monitor the frame is mounted on: the DISPLAY setting matched against the system's monitor
// list, and the mouse routed there (the mapping itself: input/screen_mapping.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/app/identify.h"
#include "core/input/screen_mapping.h"
#include "core/ports.h"

namespace velmora {

struct Context;

// A stored value longer than this is not one we wrote.
constexpr size_t kDisplaySettingMaxChars = 512;

constexpr const char* kDisplayNotFoundText =
    "The chosen display is not connected: touches go to the primary display";
constexpr const char* kDisplayInvalidText =
    "The DISPLAY setting is not valid: touches go to the primary display";
constexpr const char* kDisplayBackText = "The chosen display is connected again";

// How a stored DISPLAY value fared against the monitors.
enum class DisplayMatchKind {
    Primary,   // no value: the primary display, as without the setting
    Found,     // index names the monitor
    NotFound,  // a well-formed value that names no monitor of the list (it may come back)
    Invalid,   // too long or not of our form
};

struct DisplayMatch {
    DisplayMatchKind kind = DisplayMatchKind::Primary;
    int index = -1;
};

// The stored form: "interface name|device name|left,top,right,bottom". The interface name is
// matched first (it survives renumbering); the device name and then the rectangle serve where
// the system gives no interface name. An administrator may give a 1-based monitor number instead
// ("2": the second monitor of the system's list).
DisplayMatch MatchDisplay(const std::vector<MonitorDesc>& monitors, const std::string& stored);

// The highest monitor number a DISPLAY value may give.
constexpr int kMaxDisplayNumber = 64;
// A monitor number: decimal digits without a leading zero, 1..kMaxDisplayNumber.
bool ParseMonitorNumber(const std::string& text, int* number);

MonitorMapping MappingFor(const std::vector<MonitorDesc>& monitors, const DisplayMatch& match);

// The display side of the context. setting and lastKind belong to the UI thread.
struct DisplayState {
    explicit DisplayState(MouseInput& systemMouse) : mouse(systemMouse) {}
    DisplayMouse mouse;
    std::string setting;  // DISPLAY as read from the file
    DisplayMatchKind lastKind = DisplayMatchKind::Primary;
    IdentifyState identify;
};

// The rectangle of a stored value of our form, for a monitor that is not connected.
bool StoredDisplayRect(const std::string& stored, MonitorRect* rect);
// The stored form of a monitor (see MatchDisplay).
std::string DisplaySettingFor(const MonitorDesc& monitor);

// Matches the setting against the monitors now connected and routes the mouse there; one status
// line when the chosen monitor is lost, when it is back, or when the value is not valid.
void ApplyDisplay(Context& ctx);

// The layout changed (WM_DISPLAYCHANGE): the mapping follows it at once, and a calibration screen
// that is up, sized for the old layout, is abandoned as by a key.
void OnDisplayChange(Context& ctx, bool windowVisible);

}  // namespace velmora
