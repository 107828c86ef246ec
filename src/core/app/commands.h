// Window messages and menu commands of the main window.
#pragma once

#include <cstdint>

#include "core/calib/hotkey_calibration.h"  // kMsgHotkeyCalDone

namespace velmora {

constexpr uint32_t kMsgTrayNotify = 1929;
constexpr uint32_t kMsgRedrawSdkPicture = 1326;
constexpr unsigned kTrayIconId = 128;

constexpr int kMenuOrdinary = 130;
constexpr int kMenuSdkFrame = 144;

constexpr int kCmdAbout = 32771;
constexpr int kCmdResetCalibration = 32772;
constexpr int kCmdCalibration = 32773;
constexpr int kCmdExit = 32774;
constexpr int kCmdSetUp = 32804;
constexpr int kCmdAbout1101 = 32806;
constexpr int kCmdResetCalibration1101 = 32807;
constexpr int kCmdCalibrateScreen = 32808;
constexpr int kCmdCalibrateHotkey = 32809;
constexpr int kCmdExit1101 = 32810;
constexpr int kCmdPauseTouch = 32820;  // in both menus

}  // namespace velmora
