#include "core/app/display_choice.h"

#include "core/app/log_events.h"
#include "core/app/managed_settings.h"
#include "core/context.h"

namespace velmora {

namespace {

std::string DescribeRect(const MonitorRect& r) {
    return std::to_string(r.Width()) + " x " + std::to_string(r.Height()) + " at (" +
           std::to_string(r.left) + ", " + std::to_string(r.top) + ")";
}

}  // namespace

DisplayChoice InitDisplayChoice(Context& ctx) {
    DisplayChoice choice;
    if (ctx.ports.monitors) choice.monitors = ctx.ports.monitors->Monitors();
    choice.items.push_back(kPrimaryDisplayItem);
    for (size_t i = 0; i < choice.monitors.size(); ++i) {
        choice.items.push_back("Display " + std::to_string(i + 1) + ": " +
                               DescribeRect(choice.monitors[i].rect));
    }
    const DisplayMatch match = MatchDisplay(choice.monitors, ctx.display.setting);
    MonitorRect offRect;
    if (match.kind == DisplayMatchKind::Found) {
        choice.selected = match.index + 1;
    } else if (match.kind == DisplayMatchKind::NotFound &&
               StoredDisplayRect(ctx.display.setting, &offRect)) {
        // Shown as chosen: "Primary display" beside it is then a choice of its own.
        choice.selected = static_cast<int>(choice.items.size());
        choice.items.push_back(kDisplayOffItemPrefix + DescribeRect(offRect));
    }
    return choice;
}

void OnDisplayOk(Context& ctx, const DisplayChoice& shown, int selected) {
    // A display a policy gives is the policy's: the drop-down shows it, disabled.
    if (SetByPolicy(ctx, ManagedSetting::Display)) return;
    // The item of a monitor that is off is only ever the unchanged choice.
    if (selected == shown.selected || selected < 0 ||
        static_cast<size_t>(selected) > shown.monitors.size()) {
        return;
    }
    ctx.display.setting =
        selected == 0 ? std::string() : DisplaySettingFor(shown.monitors[static_cast<size_t>(selected - 1)]);
    ctx.ports.settingsStore.WriteString(kSettingsSection, kKeyDisplay, ctx.display.setting);
    NoteUserChoice(ctx, ManagedSetting::Display, 0, ctx.display.setting);
    LogSettingChanged(ctx, kKeyDisplay, "\"" + ctx.display.setting + "\"");
    ApplyDisplay(ctx);
}

DisplaySetupView PlanDisplaySetup(const Context& ctx, bool tabletToolExists) {
    DisplaySetupView view;
    // Identify would choose a display that a policy gives.
    if (SetByPolicy(ctx, ManagedSetting::Display)) view.identifyAvailable = false;
    const DeviceLinkState& link = ctx.link;
    const bool usbFrame = link.linkKind.load() == LinkKind::Usb ||
                          (link.vendorId.load() == kVendorSdkFrame && link.connected.load());
    if (!usbFrame) return view;
    view.identifyAvailable = false;
    view.showUsbNote = true;
    view.showTabletSettings = true;
    view.tabletSettingsAvailable = tabletToolExists;
    return view;
}

}  // namespace velmora
