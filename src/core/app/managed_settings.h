// Settings an organisation manages: Group Policy's values (the machine's, then the user's) win over
// the user's own choice in Para.ini, which wins over the installer's defaults, which win over the
// built-in defaults. One rule for all five settings, here; the shell only reads the registry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/ports.h"

namespace velmora {

struct Context;

// Where Group Policy writes (under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER) and where the
// installer writes its defaults (under HKEY_LOCAL_MACHINE only: a key the user could write would
// be trusted no more than Para.ini, which he writes anyway).
constexpr const char* kPolicyKey = "Software\\Policies\\Velmora";
constexpr const char* kDefaultsKey = "Software\\Velmora\\Defaults";

enum class ManagedSetting { Shortcut, Calibrate, Autorun, Gestures, Display };
constexpr size_t kManagedSettingCount = 5;
constexpr std::array<ManagedSetting, kManagedSettingCount> kManagedSettings = {
    ManagedSetting::Shortcut, ManagedSetting::Calibrate, ManagedSetting::Autorun,
    ManagedSetting::Gestures, ManagedSetting::Display};

// The registry value's name (policies and defaults alike) and the installer's property name,
// which is also the key of Para.ini.
const char* RegistryValueName(ManagedSetting setting);
const char* PropertyName(ManagedSetting setting);

// From the strongest to the weakest.
enum class SettingSource { MachinePolicy, UserPolicy, User, Defaults, BuiltIn };

// One source's word on one setting: nothing, or a number (Display: a text).
struct SourceValue {
    bool present = false;
    int32_t number = 0;
    std::string text;

    static SourceValue Number(int32_t n) { return SourceValue{true, n, {}}; }
    static SourceValue Text(std::string t) { return SourceValue{true, 0, std::move(t)}; }
};

// What each source says about one setting, strongest first.
struct SettingSources {
    SourceValue machinePolicy;
    SourceValue userPolicy;
    SourceValue user;  // Para.ini, taken as it stands
    SourceValue defaults;
};

struct EffectiveSetting {
    SettingSource source = SettingSource::BuiltIn;
    int32_t number = 0;
    std::string text;
    bool operator==(const EffectiveSetting& o) const {
        return source == o.source && number == o.number && text == o.text;
    }
    bool operator!=(const EffectiveSetting& o) const { return !(*this == o); }
};

// The value that holds: the first source that has one, else the built-in default.
EffectiveSetting ResolveSetting(ManagedSetting setting, const SettingSources& sources);

// Registry type numbers (winnt.h).
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kDwordBytes = 4;
// The most data read of one value: a DWORD with room to see that it is too long; a Display text
// as long as Para.ini's DISPLAY may be, with its terminator, in UTF-16.
uint32_t ManagedMaxBytes(ManagedSetting setting);

// A registry value as a source: present only when it has the right type and size and a value in
// range. Otherwise *problem says why (empty when the value is simply not there).
SourceValue FromRegistry(ManagedSetting setting, const RegistryValueData& data, std::string* problem);
// An installer property's text ("25", "0", a Display text) as a source value; empty text: absent.
SourceValue FromPropertyText(ManagedSetting setting, const std::string& text, std::string* problem);
// A value the setting accepts from the registry or the installer.
bool AcceptedNumber(ManagedSetting setting, int32_t number);
bool AcceptedDisplayText(const std::string& text);

// The registry's two sources of one kind: the machine's, then the user's.
struct RegistryLocation {
    RegistryRoot root;
    const char* key;
};
constexpr RegistryLocation kMachinePolicy{RegistryRoot::LocalMachine, kPolicyKey};
constexpr RegistryLocation kUserPolicy{RegistryRoot::CurrentUser, kPolicyKey};
constexpr RegistryLocation kMachineDefaults{RegistryRoot::LocalMachine, kDefaultsKey};
std::string DescribeLocation(const RegistryLocation& where, ManagedSetting setting);

// Reads one registry source of one setting; an unusable value is reported by one status line
// naming it, through report (nothing is reported for a value that is not there).
SourceValue ReadRegistrySource(ManagedRegistry& registry, const RegistryLocation& where,
                               ManagedSetting setting,
                               const std::function<void(const std::string&)>& report);

// Para.ini's word on each setting: a key that is there, as it stands (AUTORUN=2 means never set).
SourceValue ReadUserSource(SettingsStore& store, ManagedSetting setting);

// Every source of one setting, resolved (registry may be null: Para.ini and the built-in only).
EffectiveSetting ResolveFromSources(ManagedRegistry* registry, SettingsStore& store,
                                    ManagedSetting setting,
                                    const std::function<void(const std::string&)>& report);
// Every source of every setting, resolved.
using EffectiveSettings = std::array<EffectiveSetting, kManagedSettingCount>;
EffectiveSettings ResolveAll(ManagedRegistry* registry, SettingsStore& store,
                             const std::function<void(const std::string&)>& report);

inline const EffectiveSetting& Effective(const EffectiveSettings& all, ManagedSetting setting) {
    return all[static_cast<size_t>(setting)];
}
inline bool IsPolicy(SettingSource source) {
    return source == SettingSource::MachinePolicy || source == SettingSource::UserPolicy;
}

// A policy (the machine's or the user's) gives the setting: Setup shows it and cannot change it.
bool SetByPolicy(const Context& ctx, ManagedSetting setting);
// Setup's OK stored the user's own value: it holds now (until a policy or Para.ini says else).
void NoteUserChoice(Context& ctx, ManagedSetting setting, int32_t number, const std::string& text = {});

// Every source read now; each unusable registry value is named in a status line.
EffectiveSettings ReadEffectiveSettings(Context& ctx);
// At start: the settings in memory, the display and the autostart value as ctx.settings.effective
// says. Autostart that nobody chose is the first start's (registered, AUTORUN=1 written); one
// that a policy or the installer's defaults give is registered or removed as they say. On a
// per-machine install the user's own Run value is settled (logon_start.h), and a policy's
// Autorun=1 enables the startup entry again where Task Manager disabled it.
void ApplyEffectiveSettings(Context& ctx);

// WM_SETTINGCHANGE: "Policy" (a Group Policy refresh) reads every source again and applies at
// once what changed, as Setup's OK applies it; a policy's Autorun=1 enables the startup entry
// again at each refresh.
constexpr const char* kPolicyChangeArea = "Policy";
void OnSettingChange(Context& ctx, const std::string& area);
// The same, whatever the broadcast said.
void RefreshManagedSettings(Context& ctx);

}  // namespace velmora
