// The Setup dialog's display choice: the "Display" drop-down and what is offered beside it.
#pragma once

#include <string>
#include <vector>

#include "core/ports.h"

namespace velmora {

struct Context;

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

}  // namespace velmora
