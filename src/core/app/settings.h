// The settings of Para.ini and the autostart value.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/app/managed_settings.h"
#include "core/link/frame_settings.h"

namespace velmora {

struct Context;

constexpr const char* kSettingsSection = "Setup";
constexpr const char* kKeyShortcut = "SHORTCUT";
constexpr const char* kKeyCalibrate = "CALIBRATE";
constexpr const char* kKeyAutorun = "AUTORUN";
constexpr const char* kKeyGestures = "GESTURES";  // two-finger scroll and zoom, off unless 1
constexpr const char* kKeyDisplay = "DISPLAY";    // the monitor the frame is on; a string

constexpr const char* kRunValueName = "KVVelmora";
constexpr const char* kCompanionProgram = "RunServer.exe";

// The values every layer reads, and where each came from, as last read (UI thread).
struct Settings : FrameSettings {
    EffectiveSettings effective;
};

// Reads the settings from all their sources (managed_settings.h: policies, Para.ini, the
// installer's defaults) and routes the mouse to the chosen display; on the first start registers
// autostart and writes AUTORUN=1.
void LoadSettings(Context& ctx);

// The Run value's data for a program at modulePath: its folder, lower-cased, with
// "RunServer.exe", in double quotes so that a folder with spaces names only that program.
std::string AutostartData(const std::string& modulePath);
void RegisterAutostart(Context& ctx);
void UnregisterAutostart(Context& ctx);

}  // namespace velmora
