/*
 * Turns the Setup dialog's check states into settings and back. InitSetupDialog reads the shared
 * Settings and the policy state into what the dialog shows. OnPointBoxClicked changes the point
 * count at the click itself. OnSetupOk and OnGesturesOk write the user's choices to Para.ini, the
 * Run value and a connected frame. Each handler skips any setting SetByPolicy reports, so that
 * setting is neither written nor noted as a user choice.
 */
#include "core/app/setup_model.h"

#include "core/app/log_events.h"
#include "core/app/managed_settings.h"
#include "core/link/serial_protocol.h"
#include "core/link/usb_protocol.h"

namespace velmora {

namespace {

// Only these counts check a box; any other value leaves all three unchecked.
PointBoxes BoxesFor(int32_t calibratePoints) {
    PointBoxes boxes;
    boxes.box4 = calibratePoints == 4;
    boxes.box9 = calibratePoints == 9;
    boxes.box25 = calibratePoints == 25;
    return boxes;
}

int PointsOf(int controlId) {
    switch (controlId) {
        case kCtrl4Points: return 4;
        case kCtrl9Points: return 9;
        case kCtrl25Points: return 25;
        default: return 0;
    }
}

}  // namespace

SetupDialogInit InitSetupDialog(const Context& ctx) {
    SetupDialogInit init;
    init.shortcutCheck = ctx.settings.shortcutSetting;
    // Only the value 1 checks the box; 0 and any other stored value leave it unchecked.
    init.autorunChecked = ctx.settings.autorunSetting == 1;
    init.gesturesChecked = GesturesEnabled(ctx.settings);
    init.boxes = BoxesFor(ctx.settings.calibratePoints);
    init.shortcutLocked = SetByPolicy(ctx, ManagedSetting::Shortcut);
    init.autorunLocked = SetByPolicy(ctx, ManagedSetting::Autorun);
    init.gesturesLocked = SetByPolicy(ctx, ManagedSetting::Gestures);
    init.pointsLocked = SetByPolicy(ctx, ManagedSetting::Calibrate);
    init.displayLocked = SetByPolicy(ctx, ManagedSetting::Display);
    // One locked control is enough to show the managed line.
    init.showManagedLine = init.shortcutLocked || init.autorunLocked || init.gesturesLocked ||
                           init.pointsLocked || init.displayLocked;
    return init;
}

PointBoxes OnPointBoxClicked(Context& ctx, int controlId, bool nowChecked, PointBoxes current) {
    // Example: a click that checks the 25 box while the count is 9 stores 25 and logs it, then
    // returns only box25 checked, which unchecks the 9 box. An unknown control id maps to 0, and
    // the boxes stay as clicked.
    const int points = PointsOf(controlId);
    // The boxes of a count a policy gives are disabled; a click from outside changes nothing.
    if (SetByPolicy(ctx, ManagedSetting::Calibrate)) return BoxesFor(ctx.settings.calibratePoints);
    // Unchecking keeps the count; the boxes may then all be empty.
    if (!nowChecked || points == 0) return current;
    // Takes effect at the click, so a later Cancel still calibrates with the new count.
    if (ctx.settings.calibratePoints.exchange(points) != points) {
        // Logged only when the stored count differs, so choosing the current count again adds no
        // line.
        LogSettingChanged(ctx, kKeyCalibrate, std::to_string(points));
    }
    return BoxesFor(points);
}

void OnSetupOk(Context& ctx, int shortcutCheck, int autorunCheck) {
    SettingsStore& store = ctx.ports.settingsStore;
    Settings& s = ctx.settings;

    if (!SetByPolicy(ctx, ManagedSetting::Shortcut)) {
        // SHORTCUT is written on every OK, changed or not; only a change is logged.
        store.WriteInt(kSettingsSection, kKeyShortcut, shortcutCheck);
        if (s.shortcutSetting.exchange(shortcutCheck) != shortcutCheck) {
            LogSettingChanged(ctx, kKeyShortcut, std::to_string(shortcutCheck));
        }
        NoteUserChoice(ctx, ManagedSetting::Shortcut, shortcutCheck);
    }
    if (!SetByPolicy(ctx, ManagedSetting::Calibrate)) {
        // The count comes from ctx.settings (as loaded, or as a box click stored it), not from the
        // dialog, so this only persists it.
        store.WriteInt(kSettingsSection, kKeyCalibrate, s.calibratePoints);
        NoteUserChoice(ctx, ManagedSetting::Calibrate, s.calibratePoints);
    }

    if (!SetByPolicy(ctx, ManagedSetting::Autorun)) {
        if (s.autorunSetting.exchange(autorunCheck) != autorunCheck) {
            LogSettingChanged(ctx, kKeyAutorun, std::to_string(autorunCheck));
        }
        if (autorunCheck != 0) {
            // The Run value is set or removed before AUTORUN is written, and both follow the box
            // even when the setting did not change.
            RegisterAutostart(ctx);
        } else {
            UnregisterAutostart(ctx);
        }
        store.WriteInt(kSettingsSection, kKeyAutorun, autorunCheck);
        NoteUserChoice(ctx, ManagedSetting::Autorun, autorunCheck);
    }

    // Both links are looked at: whichever is up gets the new shortcut byte.
    const bool shortcuts = s.shortcutSetting != 0;
    // The mode comes from the stored setting, not the argument, so under a Shortcut policy the
    // frame gets the value already in effect. USB needs the port open and the link connected.
    if (ctx.ports.usbLink.IsOpen() == 1 && ctx.link.connected) ApplyShortcutModeUsb(ctx, shortcuts);
    if (ctx.link.linkKind == LinkKind::Serial) ApplyShortcutModeSerial(ctx, shortcuts);
}

void OnGesturesOk(Context& ctx, int gesturesCheck) {
    if (SetByPolicy(ctx, ManagedSetting::Gestures)) return;
    // Any check state other than 1 counts as off.
    const int value = gesturesCheck == 1 ? 1 : 0;
    if (ctx.settings.gesturesSetting.exchange(value) == value) return;
    LogSettingChanged(ctx, kKeyGestures, std::to_string(value));
    ctx.ports.settingsStore.WriteInt(kSettingsSection, kKeyGestures, value);
    NoteUserChoice(ctx, ManagedSetting::Gestures, value);
}

}  // namespace velmora
