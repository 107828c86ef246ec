// The events the support log tells besides the status lines: the start, the frame's link, the
// calibrations, the settings changed in Setup.
#pragma once

#include <string>

#include "core/link/device_link_state.h"

namespace velmora {

struct Context;

// What the shell knows of the program and the system at start.
struct StartFacts {
    std::string program;         // the program file's name
    std::string version;         // e.g. "1.0.0"
    std::string windowsVersion;  // e.g. "Windows 10.0 build 19045"
    std::string settingsFile;    // where the settings come from
};

void LogStart(Context& ctx, const StartFacts& facts);
// The settings in force, each with where it came from (the settings file or the default).
void LogSettings(Context& ctx);
// A link is up: its kind, port, vendor, serial number, frame size and shortcut mode.
void LogLinkFound(Context& ctx);
void LogLinkLost(Context& ctx, LinkKind kind);
void LogSettingChanged(Context& ctx, const char* key, const std::string& value);
// "VID_067B" and "PID_2303" (any case) in a device instance or interface path: the two ids.
bool DeviceIds(const std::string& name, unsigned* vendor, unsigned* product);

}  // namespace velmora
