// The rules of the Setup dialog; the Win32 dialog only moves check states in and out.
#pragma once

#include "core/context.h"

namespace velmora {

constexpr int kCtrlShortcuts = 1002;
constexpr int kCtrl4Points = 1009;
constexpr int kCtrl25Points = 1010;
constexpr int kCtrl9Points = 1011;
constexpr int kCtrlAutorun = 1012;
constexpr int kCtrlGestures = 1013;
constexpr int kCtrlManagedNote = 1018;

struct PointBoxes {
    bool box4 = false;
    bool box9 = false;
    bool box25 = false;
};

// Shown above the settings when a policy gives any of them.
constexpr const char* kManagedByOrganizationText = "Some settings are managed by your organization.";

struct SetupDialogInit {
    int shortcutCheck = 0;      // the SHORTCUT value as it stands
    bool autorunChecked = false;
    bool gesturesChecked = false;
    PointBoxes boxes;           // none checked for a point count other than 4, 9, 25
    // A policy gives the setting: its control shows the policy's value, disabled.
    bool shortcutLocked = false;
    bool autorunLocked = false;
    bool gesturesLocked = false;
    bool pointsLocked = false;
    bool displayLocked = false;
    bool showManagedLine = false;  // kManagedByOrganizationText
};

SetupDialogInit InitSetupDialog(const Context& ctx);
// A click on point box controlId that left it checked (nowChecked) or not; current holds the
// check states after the click. Returns the states to show. A count a policy gives stays.
PointBoxes OnPointBoxClicked(Context& ctx, int controlId, bool nowChecked, PointBoxes current);
// OK: writes the three keys, autostart, and tells a connected frame the shortcut mode. A setting
// a policy gives is neither written nor changed: the user's own value stays in Para.ini, to hold
// again when the policy goes.
void OnSetupOk(Context& ctx, int shortcutCheck, int autorunCheck);
// OK, for the gestures box: takes effect at once; GESTURES is written only when it changed, so
// that a file without the key stays without it (nor when a policy gives it).
void OnGesturesOk(Context& ctx, int gesturesCheck);

}  // namespace velmora
