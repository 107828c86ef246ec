// Start at logon: what the Run entries decide for the user who logs on, the user's own Run value
// on a per-machine install, and Task Manager's approval of the entry autostart relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/app/managed_settings.h"
#include "core/ports.h"

namespace velmora {

struct Context;

// RunServer.exe's answer at logon: the server starts unless the Autorun setting, by the usual
// precedence, is off for this user. Never set is on (the first start's rule).
bool StartsAtLogon(const EffectiveSetting& autorun);
// The same, read from every source; an unusable registry value is named through report and the
// next source used.
bool StartsAtLogon(ManagedRegistry* registry, SettingsStore& store,
                   const std::function<void(const std::string&)>& report);

// Task Manager's record of a startup entry: 12 bytes, a first byte that is even while the entry
// is enabled (2, or 6) and odd once it is disabled (3, or 7), then the time it was disabled.
constexpr size_t kStartupApprovedBytes = 12;
constexpr uint8_t kStartupApprovedEnabled = 0x02;
// Only Task Manager's "disabled" counts: another record is not ours to judge.
bool StartupEntryDisabled(const std::vector<uint8_t>& approval);
std::vector<uint8_t> EnabledStartupApproval();

// The machine's Run value names the companion of this program's folder: a per-machine install,
// whose entry starts the server at every user's logon.
bool MachineEntryOfThisProgram(Context& ctx);
// The entry that starts this user's server at logon.
AutostartEntry ReliedEntry(Context& ctx);

// On a per-machine install the user's own Run value is not needed (the machine's entry starts
// the server and decides by the user's settings) and would outlive a removal, naming a program
// that is gone: one naming this folder's companion is removed. True when the machine's entry is
// there.
bool SettleUserRunValue(Context& ctx);

constexpr const char* kStartupEntryEnabledText =
    "Autostart enabled again in Task Manager's startup list: Group Policy turns it on";
// Policy Autorun=1: the entry autostart relies on, disabled in Task Manager, is enabled again.
void EnforceAutostartApproval(Context& ctx);

}  // namespace velmora
