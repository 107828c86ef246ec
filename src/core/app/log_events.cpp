/*
 * Builds the support log's lines for the start, the settings in force, a link found or lost and a
 * setting changed in Setup, each handed once to LogEvent. The settings line pairs every value with
 * the name of the source that supplied it, read through Effective from ctx.settings.effective.
 * Link lines read the atomics of ctx.link and the port objects in ctx.ports. LogLinkFound also
 * sets ctx.linkSeen, so its first call says "Frame found" and every later one says "Frame back".
 */
#include "core/app/log_events.h"

#include <cctype>
#include <cstdio>

#include "core/app/managed_settings.h"
#include "core/context.h"
#include "core/link/frame_protocol.h"

namespace velmora {

namespace {

// The vendor id is tested before the kind, so an SDK frame gets its own name whatever its
// LinkKind. LogLinkLost passes 0, so a lost link is named by its kind alone.
const char* KindName(LinkKind kind, int32_t vendorId) {
    if (vendorId == kVendorSdkFrame) return "SDK frame (USB)";
    switch (kind) {
        case LinkKind::Serial: return "serial frame";
        case LinkKind::Usb: return "USB frame";
        default: return "frame";
    }
}

// BuiltIn breaks out of the switch and falls through to "default", as does any value outside the
// enum.
const char* SourceName(SettingSource source) {
    switch (source) {
        case SettingSource::MachinePolicy: return "machine policy";
        case SettingSource::UserPolicy: return "user policy";
        case SettingSource::User: return "settings file";
        case SettingSource::Defaults: return "installer's defaults";
        case SettingSource::BuiltIn: break;
    }
    return "default";
}

std::string SourceOf(const Context& ctx, ManagedSetting setting) {
    return SourceName(Effective(ctx.settings.effective, setting).source);
}

}  // namespace

// "VID_067B" and "PID_2303" (any case) in a device instance or interface path: the two ids.
bool DeviceIds(const std::string& name, unsigned* vendor, unsigned* product) {
    // Works on an upper-cased copy, so "vid_" matches as well as "VID_". Each id is read as up to
    // four hex digits after the first occurrence of its prefix. Example: "USB\vid_abcd&pid_0012\5"
    // gives 0xABCD and 0x0012. The result is false when either prefix is missing or no hex digit
    // follows it.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t v = upper.find("VID_"), p = upper.find("PID_");
    if (v == std::string::npos || p == std::string::npos) return false;
    return std::sscanf(upper.c_str() + v + 4, "%4x", vendor) == 1 &&
           std::sscanf(upper.c_str() + p + 4, "%4x", product) == 1;
}

void LogStart(Context& ctx, const StartFacts& facts) {
    LogEvent(ctx, facts.program + " " + facts.version + " started on " + facts.windowsVersion +
                      "; settings file " + facts.settingsFile);
}

void LogSettings(Context& ctx) {
    const Settings& s = ctx.settings;
    std::string line = "Settings:";
    // The four numeric settings share one row format, key=value (source). The display is appended
    // after them with its value in quotes, since that value is text.
    const struct {
        const char* key;
        int value;
        ManagedSetting setting;
    } ints[] = {{kKeyShortcut, s.shortcutSetting.load(), ManagedSetting::Shortcut},
                {kKeyCalibrate, s.calibratePoints.load(), ManagedSetting::Calibrate},
                {kKeyAutorun, s.autorunSetting.load(), ManagedSetting::Autorun},
                {kKeyGestures, s.gesturesSetting.load(), ManagedSetting::Gestures}};
    for (const auto& i : ints) {
        line += std::string(" ") + i.key + "=" + std::to_string(i.value) + " (" + SourceOf(ctx, i.setting) + ")";
    }
    line += std::string(" ") + kKeyDisplay + "=\"" + ctx.display.setting + "\" (" +
            SourceOf(ctx, ManagedSetting::Display) + ")";
    LogEvent(ctx, line);
}

void LogLinkFound(Context& ctx) {
    const DeviceLinkState& link = ctx.link;
    const LinkKind kind = link.linkKind.load();
    const int32_t vendor = link.vendorId.load();
    // linkSeen is still unset on the first call, because it is set only after the whole line is
    // built.
    std::string line = std::string(ctx.linkSeen ? "Frame back: " : "Frame found: ") + KindName(kind, vendor);
    // snprintf cuts any part that is longer than these 96 bytes.
    char part[96];
    unsigned idVendor = 0, idProduct = 0;
    // A serial link names its COM port, plus its bridge's ids when bridgeInstance carries them.
    // Any other kind names the vendor id held in the link state, the product id parsed from the
    // USB device path, and the path itself when it is not empty.
    if (kind == LinkKind::Serial) {
        line += " on COM" + std::to_string(ctx.ports.comLink.m_nPort);
        if (DeviceIds(link.bridgeInstance, &idVendor, &idProduct)) {
            std::snprintf(part, sizeof part, " (bridge vendor id 0x%04X, product id 0x%04X)", idVendor, idProduct);
            line += part;
        }
    } else {
        const std::string path = ctx.ports.usbLink.DevicePath();
        std::snprintf(part, sizeof part, ", vendor id 0x%04X", static_cast<unsigned>(vendor));
        line += part;
        if (DeviceIds(path, &idVendor, &idProduct)) {
            std::snprintf(part, sizeof part, ", product id 0x%04X", idProduct);
            line += part;
        }
        if (!path.empty()) line += ", device " + path;
    }
    // An SDK frame reports its serial number in place of the frame size and the shortcut mode.
    if (vendor == kVendorSdkFrame) {
        line += ", serial number " + std::to_string(link.deviceSerial.load());
    } else {
        std::snprintf(part, sizeof part, ", size %d x %d frame units, shortcut keys %s", link.m_nLenX.load(),
                      link.m_nLenY.load(), ShortcutsEnabled(ctx.settings) ? "on" : "off");
        line += part;
    }
    ctx.linkSeen = true;
    LogEvent(ctx, line);
}

void LogLinkLost(Context& ctx, LinkKind kind) {
    // Passing vendor 0 keeps the SDK name out of this line. The port number is added only for a
    // serial link.
    LogEvent(ctx, std::string("Frame lost: ") + KindName(kind, 0) +
                      (kind == LinkKind::Serial
                           ? " on COM" + std::to_string(ctx.ports.comLink.m_nPort)
                           : std::string()));
}

void LogSettingChanged(Context& ctx, const char* key, const std::string& value) {
    LogEvent(ctx, std::string("Setup: ") + key + " = " + value);
}

}  // namespace velmora
