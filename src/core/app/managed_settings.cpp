/*
 * Resolves each managed setting from its sources and applies the result to the running program.
 * The sources are taken in precedence order: machine policy, user policy, the user's settings
 * file, then the machine's registry defaults. The first present source wins; with none present, a
 * built-in value is used. A registry or file value outside the setting's accepted range counts as
 * absent, its problem is reported through a callback, and the next source decides.
 * ApplyEffectiveSettings serves the start and RefreshManagedSettings a policy change; both copy
 * the resolved values into ctx.settings and ctx.display and act on autorun.
 */
#include "core/app/managed_settings.h"

#include <climits>

#include "core/app/display.h"
#include "core/app/logon_start.h"
#include "core/app/settings.h"
#include "core/context.h"
#include "core/link/serial_protocol.h"
#include "core/link/usb_protocol.h"

namespace velmora {

namespace {

// ReadInt's answer for a key that is not in the file (or has no text): no value a user writes.
constexpr int kKeyAbsent = INT_MIN;
// A DWORD that is too long is read far enough to tell its size.
constexpr uint32_t kDwordReadBytes = 8;
// Two bytes per character, for the longest display text plus one terminator.
constexpr uint32_t kDisplayReadBytes = (kDisplaySettingMaxChars + 1) * 2;

// Used only when no source is present. Display's number is never read, because its value is the
// text, which stays empty.
int32_t BuiltInNumber(ManagedSetting setting) {
    switch (setting) {
        case ManagedSetting::Shortcut: return kDefaultShortcut;
        case ManagedSetting::Calibrate: return kDefaultCalibrate;
        case ManagedSetting::Autorun: return kAutorunNeverSet;
        case ManagedSetting::Gestures: return kDefaultGestures;
        case ManagedSetting::Display: return 0;
    }
    return 0;
}

const char* RootName(RegistryRoot root) {
    return root == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Used only in problem messages; it matches the ranges that AcceptedNumber checks.
std::string RangeText(ManagedSetting setting) {
    return setting == ManagedSetting::Calibrate ? "4, 9 or 25" : "0 or 1";
}

}  // namespace

const char* RegistryValueName(ManagedSetting setting) {
    switch (setting) {
        case ManagedSetting::Shortcut: return "Shortcut";
        case ManagedSetting::Calibrate: return "Calibrate";
        case ManagedSetting::Autorun: return "Autorun";
        case ManagedSetting::Gestures: return "Gestures";
        case ManagedSetting::Display: return "Display";
    }
    return "";
}

const char* PropertyName(ManagedSetting setting) {
    switch (setting) {
        case ManagedSetting::Shortcut: return kKeyShortcut;
        case ManagedSetting::Calibrate: return kKeyCalibrate;
        case ManagedSetting::Autorun: return kKeyAutorun;
        case ManagedSetting::Gestures: return kKeyGestures;
        case ManagedSetting::Display: return kKeyDisplay;
    }
    return "";
}

EffectiveSetting ResolveSetting(ManagedSetting setting, const SettingSources& sources) {
    // The order of this array is the precedence: the first present source wins, whatever the
    // sources below it hold. Example: Shortcut with user policy 0 and settings file 1 resolves to
    // 0 from UserPolicy.
    const std::pair<const SourceValue*, SettingSource> order[] = {
        {&sources.machinePolicy, SettingSource::MachinePolicy},
        {&sources.userPolicy, SettingSource::UserPolicy},
        {&sources.user, SettingSource::User},
        {&sources.defaults, SettingSource::Defaults},
    };
    for (const auto& [value, source] : order) {
        if (value->present) return EffectiveSetting{source, value->number, value->text};
    }
    return EffectiveSetting{SettingSource::BuiltIn, BuiltInNumber(setting), {}};
}

uint32_t ManagedMaxBytes(ManagedSetting setting) {
    return setting == ManagedSetting::Display ? kDisplayReadBytes : kDwordReadBytes;
}

// Display is never numeric, so here it is always rejected; its text is checked by
// AcceptedDisplayText instead.
bool AcceptedNumber(ManagedSetting setting, int32_t number) {
    switch (setting) {
        case ManagedSetting::Calibrate: return number == 4 || number == 9 || number == 25;
        case ManagedSetting::Shortcut:
        case ManagedSetting::Autorun:
        case ManagedSetting::Gestures: return number == 0 || number == 1;
        case ManagedSetting::Display: return false;
    }
    return false;
}

bool AcceptedDisplayText(const std::string& text) {
    int number = 0;
    // A monitor number is accepted before any stored-form test runs, and empty text is rejected.
    if (ParseMonitorNumber(text, &number)) return true;
    // A stored form that is well made names a monitor, connected or not.
    return !text.empty() && MatchDisplay({}, text).kind == DisplayMatchKind::NotFound;
}

SourceValue FromRegistry(ManagedSetting setting, const RegistryValueData& data, std::string* problem) {
    // Every branch that fills problem returns an empty SourceValue, so a bad value is both
    // reported and treated as absent. A value that is not found returns empty with no problem, so
    // nothing is reported for it.
    problem->clear();
    if (!data.found) return {};
    if (setting == ManagedSetting::Display) {
        if (data.type != kRegSz) {
            *problem = "of type " + std::to_string(data.type) + ", not a string (REG_SZ)";
        } else if (!data.read) {
            *problem = std::to_string(data.size) + " bytes long, longer than the " +
                       std::to_string(kDisplayReadBytes) + " a display may take";
        } else if (data.text.empty()) {
            *problem = "empty";
        } else if (!AcceptedDisplayText(data.text)) {
            *problem = "\"" + data.text + "\", neither a monitor number nor a display Setup stored";
        } else {
            return SourceValue::Text(data.text);
        }
        return {};
    }
    if (data.type != kRegDword) {
        *problem = "of type " + std::to_string(data.type) + ", not a DWORD";
        return {};
    }
    if (!data.read || data.size != kDwordBytes || data.data.size() != kDwordBytes) {
        *problem = "a DWORD of " + std::to_string(data.size) + " bytes, not 4";
        return {};
    }
    // Assembles the four bytes little-endian. The cast to int32_t turns 0xFFFFFFFF into -1 for the
    // range check, while the message shows the unsigned value. Example: a Shortcut DWORD of 2 is
    // reported as "2, not 0 or 1".
    const uint32_t raw = static_cast<uint32_t>(data.data[0]) | static_cast<uint32_t>(data.data[1]) << 8 |
                         static_cast<uint32_t>(data.data[2]) << 16 | static_cast<uint32_t>(data.data[3]) << 24;
    const auto number = static_cast<int32_t>(raw);
    if (!AcceptedNumber(setting, number)) {
        *problem = std::to_string(raw) + ", not " + RangeText(setting);
        return {};
    }
    return SourceValue::Number(number);
}

SourceValue FromPropertyText(ManagedSetting setting, const std::string& text, std::string* problem) {
    problem->clear();
    // Empty text means the key is unset, so it is skipped with no problem reported.
    if (text.empty()) return {};
    if (setting == ManagedSetting::Display) {
        if (text.size() > kDisplaySettingMaxChars) {
            *problem = std::to_string(text.size()) + " characters long, longer than the " +
                       std::to_string(kDisplaySettingMaxChars) + " a display may take";
        } else if (!AcceptedDisplayText(text)) {
            *problem = "\"" + text + "\", neither a monitor number nor a display Setup stored";
        } else {
            return SourceValue::Text(text);
        }
        return {};
    }
    // Plain decimal digits: "25", not "+25", "0x19" or "25 ".
    int32_t number = 0;
    // More than two characters fails at once, which also keeps number small. "25" gives 25; "025"
    // and "+5" fail.
    bool digits = text.size() <= 2;
    for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) number = number * 10 + (c - '0');
    }
    if (!digits || !AcceptedNumber(setting, number)) {
        *problem = "\"" + text + "\", not " + RangeText(setting);
        return {};
    }
    return SourceValue::Number(number);
}

std::string DescribeLocation(const RegistryLocation& where, ManagedSetting setting) {
    return std::string(RootName(where.root)) + "\\" + where.key + "\\" + RegistryValueName(setting);
}

SourceValue ReadRegistrySource(ManagedRegistry& registry, const RegistryLocation& where,
                               ManagedSetting setting,
                               const std::function<void(const std::string&)>& report) {
    const RegistryValueData data =
        registry.Read(where.root, where.key, RegistryValueName(setting), ManagedMaxBytes(setting));
    std::string problem;
    SourceValue value = FromRegistry(setting, data, &problem);
    // The problem is reported only when a callback is given; the returned value is the same either
    // way. Example location: HKEY_LOCAL_MACHINE\<key>\Shortcut.
    if (!problem.empty() && report) report("Ignored " + DescribeLocation(where, setting) + ": " + problem);
    return value;
}

SourceValue ReadUserSource(SettingsStore& store, ManagedSetting setting) {
    const char* key = PropertyName(setting);
    if (setting == ManagedSetting::Display) {
        // An empty DISPLAY is a choice too: the primary display.
        if (!store.HasKey(kSettingsSection, key)) return {};
        return SourceValue::Text(store.ReadString(kSettingsSection, key));
    }
    // A result equal to kKeyAbsent means the key is missing. An Autorun stored as the never-set
    // value also counts as absent, so a default or the built-in rule decides.
    const int value = store.ReadInt(kSettingsSection, key, kKeyAbsent);
    if (value == kKeyAbsent) return {};
    if (setting == ManagedSetting::Autorun && value == kAutorunNeverSet) return {};
    return SourceValue::Number(value);
}

EffectiveSetting ResolveFromSources(ManagedRegistry* registry, SettingsStore& store,
                                    ManagedSetting setting,
                                    const std::function<void(const std::string&)>& report) {
    SettingSources sources;
    // Without a registry, only the settings file and the built-in values can decide. Every
    // registry location is read, and its problems reported, even when an earlier one is present.
    if (registry) {
        sources.machinePolicy = ReadRegistrySource(*registry, kMachinePolicy, setting, report);
        sources.userPolicy = ReadRegistrySource(*registry, kUserPolicy, setting, report);
        sources.defaults = ReadRegistrySource(*registry, kMachineDefaults, setting, report);
    }
    sources.user = ReadUserSource(store, setting);
    return ResolveSetting(setting, sources);
}

EffectiveSettings ResolveAll(ManagedRegistry* registry, SettingsStore& store,
                             const std::function<void(const std::string&)>& report) {
    EffectiveSettings all;
    // The array is indexed by each enum value, the same way Effective and the rest of this file
    // read it.
    for (ManagedSetting setting : kManagedSettings)
        all[static_cast<size_t>(setting)] = ResolveFromSources(registry, store, setting, report);
    return all;
}

namespace {

// As Setup's OK: whichever link is up gets the shortcut byte.
void SendShortcutMode(Context& ctx) {
    const bool shortcuts = ctx.settings.shortcutSetting != 0;
    // USB needs both an open device and the connected flag, while serial goes by linkKind alone;
    // both links may be sent the byte.
    if (ctx.ports.usbLink.IsOpen() == 1 && ctx.link.connected) ApplyShortcutModeUsb(ctx, shortcuts);
    if (ctx.link.linkKind == LinkKind::Serial) ApplyShortcutModeSerial(ctx, shortcuts);
}

void ApplyAutorun(Context& ctx, bool atStart) {
    Settings& s = ctx.settings;
    EffectiveSetting& autorun = s.effective[static_cast<size_t>(ManagedSetting::Autorun)];
    // BuiltIn means no source had a value. Autostart is then registered, 1 is written to the
    // settings file, and the held value becomes a User 1, so later refreshes see a choice that was
    // made.
    if (autorun.source == SettingSource::BuiltIn) {
        // Never chosen by anyone: the first start's rule, start with Windows.
        RegisterAutostart(ctx);
        ctx.ports.settingsStore.WriteInt(kSettingsSection, kKeyAutorun, 1);
        autorun = EffectiveSetting{SettingSource::User, 1, {}};
        s.autorunSetting = 1;
        return;
    }
    s.autorunSetting = autorun.number;
    // The user's own value was put in place by Setup's OK; at start it is left as it is.
    if (atStart && autorun.source == SettingSource::User) return;
    // Only 0 and 1 act; any other number from the settings file registers and removes nothing.
    if (autorun.number == 1) {
        RegisterAutostart(ctx);
    } else if (autorun.number == 0) {
        UnregisterAutostart(ctx);
    }
}

}  // namespace

// Works on s.effective as it stands and resolves nothing itself. The numbers and display text are
// copied first, then the display is applied, then autorun, and only after that are the Run values
// settled and the approval record checked.
void ApplyEffectiveSettings(Context& ctx) {
    Settings& s = ctx.settings;
    s.shortcutSetting = Effective(s.effective, ManagedSetting::Shortcut).number;
    s.calibratePoints = Effective(s.effective, ManagedSetting::Calibrate).number;
    s.gesturesSetting = Effective(s.effective, ManagedSetting::Gestures).number;
    ctx.display.setting = Effective(s.effective, ManagedSetting::Display).text;
    ApplyDisplay(ctx);
    ApplyAutorun(ctx, true);
    SettleUserRunValue(ctx);
    EnforceAutostartApproval(ctx);
}

EffectiveSettings ReadEffectiveSettings(Context& ctx) {
    // Problems found in registry values go to the status line.
    return ResolveAll(ctx.ports.managed, ctx.ports.settingsStore,
                      [&ctx](const std::string& line) { SetStatus(ctx, line); });
}

void RefreshManagedSettings(Context& ctx) {
    Settings& s = ctx.settings;
    const EffectiveSettings now = ReadEffectiveSettings(ctx);
    for (ManagedSetting setting : kManagedSettings) {
        EffectiveSetting& held = s.effective[static_cast<size_t>(setting)];
        const EffectiveSetting& fresh = Effective(now, setting);
        // held is replaced even when only its source changed, so SetByPolicy sees the new source.
        // The actions below run only when the number or the text differs. Example: Shortcut moving
        // from a user 1 to a policy 1 sends nothing to the frame.
        const bool valueChanged = held.number != fresh.number || held.text != fresh.text;
        held = fresh;
        if (!valueChanged) continue;
        switch (setting) {
            case ManagedSetting::Shortcut:
                s.shortcutSetting = fresh.number;
                SendShortcutMode(ctx);
                break;
            case ManagedSetting::Calibrate: s.calibratePoints = fresh.number; break;
            case ManagedSetting::Gestures: s.gesturesSetting = fresh.number; break;
            case ManagedSetting::Display:
                ctx.display.setting = fresh.text;
                ApplyDisplay(ctx);
                break;
            // atStart is false here, so a user's Autorun value is enforced as well.
            case ManagedSetting::Autorun: ApplyAutorun(ctx, false); break;
        }
    }
    // Task Manager may have disabled the entry since the last look, whatever changed.
    EnforceAutostartApproval(ctx);
}

bool SetByPolicy(const Context& ctx, ManagedSetting setting) {
    return IsPolicy(Effective(ctx.settings.effective, setting).source);
}

// Records a choice made in Setup as the user's, without rereading the sources. A policy that is
// still present replaces it again at the next refresh.
void NoteUserChoice(Context& ctx, ManagedSetting setting, int32_t number, const std::string& text) {
    ctx.settings.effective[static_cast<size_t>(setting)] = EffectiveSetting{SettingSource::User, number, text};
}

void OnSettingChange(Context& ctx, const std::string& area) {
    // Only a change notice for the policy area triggers a refresh; notices for other areas are
    // ignored.
    if (area == kPolicyChangeArea) RefreshManagedSettings(ctx);
}

}  // namespace velmora
