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

struct PointBoxes {
    bool box4 = false;
    bool box9 = false;
    bool box25 = false;
};

struct SetupDialogInit {
    int shortcutCheck = 0;      // the SHORTCUT value as it stands
    bool autorunChecked = false;
    bool gesturesChecked = false;
    PointBoxes boxes;           // none checked for a point count other than 4, 9, 25
};

SetupDialogInit InitSetupDialog(const Context& ctx);
// A click on point box controlId that left it checked (nowChecked) or not; current holds the
// check states after the click. Returns the states to show.
PointBoxes OnPointBoxClicked(Context& ctx, int controlId, bool nowChecked, PointBoxes current);
// OK: writes the three keys, autostart, and tells a connected frame the shortcut mode.
void OnSetupOk(Context& ctx, int shortcutCheck, int autorunCheck);
// OK, for the gestures box: takes effect at once; GESTURES is written only when it changed, so
// that a file without the key stays without it.
void OnGesturesOk(Context& ctx, int gesturesCheck);

}  // namespace velmora
