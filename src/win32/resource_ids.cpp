// The core names commands, controls, menus and icons by number; the resource script names them
// by macro. The two lists are tied here, so that a change to one without the other does not build.
#include "core/app/commands.h"
#include "core/link/device_link_state.h"
#include "core/app/setup_model.h"
#include "win32/res/resource.h"

namespace velmora {

static_assert(kCmdAbout == ID_MENU_ABOUT, "About");
static_assert(kCmdResetCalibration == ID_MENU_RESET_CALIBRATION, "Reset Calibration");
static_assert(kCmdCalibration == ID_MENU_CALIBRATION, "Calibration");
static_assert(kCmdExit == ID_MENU_EXIT, "Exit");
static_assert(kCmdSetUp == ID_MENU_SET_UP, "Set Up");
static_assert(kCmdAbout1101 == ID_MENU1101_ABOUT, "About (0x1101 menu)");
static_assert(kCmdResetCalibration1101 == ID_MENU1101_RESET_CALIBRATION, "Reset (0x1101 menu)");
static_assert(kCmdCalibrateScreen == ID_MENU1101_CALIBRATE_SCREEN, "Calibrate Screen");
static_assert(kCmdCalibrateHotkey == ID_MENU1101_CALIBRATE_HOTKEY, "Calibrate Hotkey");
static_assert(kCmdExit1101 == ID_MENU1101_EXIT, "Exit (0x1101 menu)");
static_assert(kCmdPauseTouch == ID_MENU_PAUSE_TOUCH, "Pause Touch (both menus)");

static_assert(kMenuOrdinary == IDR_MENU_TRAY, "tray menu");
static_assert(kMenuSdkFrame == IDR_MENU_TRAY_1101, "tray menu of 0x1101 frames");
static_assert(kIconApp == IDR_MAINFRAME, "application icon");
static_assert(kIconConnected == IDI_CONNECTED, "connected icon");
static_assert(kIconNotConnected == IDI_NOT_CONNECTED, "not-connected icon");
static_assert(kIconPaused == IDI_PAUSED, "touch-paused icon");

static_assert(kCtrlShortcuts == IDC_SHORTCUTS, "shortcut box");
static_assert(kCtrl4Points == IDC_4_POINTS, "4-point box");
static_assert(kCtrl9Points == IDC_9_POINTS, "9-point box");
static_assert(kCtrl25Points == IDC_25_POINTS, "25-point box");
static_assert(kCtrlAutorun == IDC_AUTORUN, "autostart box");
static_assert(kCtrlGestures == IDC_GESTURES, "gestures box");
static_assert(kCtrlManagedNote == IDC_MANAGED_NOTE, "the line on managed settings");

}  // namespace velmora
