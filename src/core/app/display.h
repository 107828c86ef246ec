// The monitor the frame is mounted on: the DISPLAY setting matched against the system's monitor
// list, and frame coordinates mapped onto that monitor in virtual-desktop units.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ports.h"
#include "core/published.h"

namespace velmora {

struct Context;

// A stored value longer than this is not one we wrote.
constexpr size_t kDisplaySettingMaxChars = 512;

constexpr uint32_t kMouseAbsolute = 0x8000;     // MOUSEEVENTF_ABSOLUTE
constexpr uint32_t kMouseVirtualDesk = 0x4000;  // MOUSEEVENTF_VIRTUALDESK
// Absolute mouse units span 0..65535 on each axis.
constexpr int32_t kAbsoluteUnitsMax = 65535;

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
// the system gives no interface name.
DisplayMatch MatchDisplay(const std::vector<MonitorDesc>& monitors, const std::string& stored);

// Where absolute mouse events go. Inactive: the primary screen, events unchanged.
struct MonitorMapping {
    bool active = false;
    MonitorRect monitor;  // the chosen monitor
    MonitorRect desktop;  // the virtual desktop: the bounding box of every monitor
};

MonitorMapping MappingFor(const std::vector<MonitorDesc>& monitors, const DisplayMatch& match);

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

// Identify: each monitor in turn shows a full-screen prompt for kIdentifyPromptMs; a touch
// that lands while a prompt is up picks that monitor; Esc, or no touch on any, picks nothing.
constexpr uint32_t kIdentifyPromptMs = 4000;
constexpr const char* kIdentifyPromptText = "Touch this screen";

struct IdentifyState {
    std::atomic<bool> running{false};
    std::atomic<bool> touched{false};  // set by the reader, taken by the UI thread
    // The reader's: the touch that answered a prompt, taken whole until its last contact lifts
    // (the prompts may be gone by then).
    std::atomic<bool> answering{false};
    int monitorCount = 0;              // the rest belongs to the UI thread
    int current = 0;
    uint32_t shownAt = 0;
};

// What the shell does next: show the prompt on monitor `monitor` (an index of the list the
// procedure started with), or end; on the end, `selected` is the drop-down item to select
// (monitor + 1), or -1 to leave the choice as it was.
struct IdentifyAction {
    bool finished = false;
    int monitor = 0;
    int selected = -1;
};

IdentifyAction StartIdentify(Context& ctx, int monitorCount);
// Often (every few tens of ms) while the procedure runs.
IdentifyAction OnIdentifyTick(Context& ctx);
IdentifyAction OnIdentifyEscape(Context& ctx);
// While the prompts show, nothing in Setup may end it with the choice it had before.
bool IdentifyRunning(const Context& ctx);
// From the mouse emulation, with the contact table as the last report left it: true when the
// report belongs to Identify and gives no mouse input. A touch that lands while a prompt is up
// answers it and is taken from its first report to the lift of its last contact; a touch that
// was already down when the prompts came keeps its moves and its lift.
bool IdentifyTakesTouch(Context& ctx);

// What Setup offers beside the "Display" drop-down. A USB frame reaches Windows as a touch
// device and Windows maps its touches to a monitor (Tablet PC Settings): the server cannot move
// them, so Identify is not offered and a line says why; the drop-down still places the
// calibration screens and the areas. tabletToolExists: Windows' own tool is installed.
constexpr const char* kUsbDisplayNoteText =
    "Windows maps the touches of a USB frame to a monitor: choose it in Tablet PC Settings. "
    "Display places the calibration screens and the areas.";
struct DisplaySetupView {
    bool identifyAvailable = true;
    bool showUsbNote = false;
    bool showTabletSettings = false;
    bool tabletSettingsAvailable = false;
};
DisplaySetupView PlanDisplaySetup(const Context& ctx, bool tabletToolExists);

// The display side of the context. setting and lastKind belong to the UI thread.
struct DisplayState {
    explicit DisplayState(MouseInput& systemMouse) : mouse(systemMouse) {}
    DisplayMouse mouse;
    std::string setting;  // DISPLAY as read from the file
    DisplayMatchKind lastKind = DisplayMatchKind::Primary;
    IdentifyState identify;
};

// The Setup dialog's "Display" drop-down: "Primary display", then each monitor as
// "Display N: W x H at (L, T)"; selected is the item the setting names. A setting that names a
// monitor now off gets an item of its own after the monitors, selected, so that the primary is
// a choice the user can make. The monitors are those the items show, kept for OK.
constexpr const char* kPrimaryDisplayItem = "Primary display";
constexpr const char* kDisplayOffItemPrefix = "Chosen display, not connected: ";
struct DisplayChoice {
    std::vector<std::string> items;
    int selected = 0;
    std::vector<MonitorDesc> monitors;
};
DisplayChoice InitDisplayChoice(Context& ctx);
// OK with item `selected` of `shown`: the choice made is written and applied at once; an
// unchanged one leaves the file as it is (the item of a monitor that is off keeps its value).
void OnDisplayOk(Context& ctx, const DisplayChoice& shown, int selected);
// The stored form of a monitor (see MatchDisplay).
std::string DisplaySettingFor(const MonitorDesc& monitor);

// The monitor the frame is on, in virtual-desktop pixels: the chosen display, else the primary
// screen at (0, 0).
MonitorRect FrameScreen(Context& ctx);

// Matches the setting against the monitors now connected and routes the mouse there; one status
// line when the chosen monitor is lost, when it is back, or when the value is not valid.
void ApplyDisplay(Context& ctx);

// The layout changed (WM_DISPLAYCHANGE): the mapping follows it at once, and a calibration screen
// that is up, sized for the old layout, is abandoned as by a key.
void OnDisplayChange(Context& ctx, bool windowVisible);

}  // namespace velmora
