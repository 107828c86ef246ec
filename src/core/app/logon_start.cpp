/*
 * Decides whether the server starts at logon, and keeps the Run values and Task Manager's approval
 * record in line with the Autorun setting. A per-machine install is recognised afresh on each
 * call, by reading the machine's Run value and comparing it with the folder of the running module.
 * ReliedEntry, SettleUserRunValue and EnforceAutostartApproval all rest on that check. Every
 * registry access goes through ctx.ports.autostart.
 */
#include "core/app/logon_start.h"

#include "core/app/server_stop.h"
#include "core/app/settings.h"
#include "core/context.h"

namespace velmora {

namespace {

// Keeps everything before the last slash or backslash; a path with neither gives an empty folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string OwnFolder(Context& ctx) { return FolderOf(ctx.ports.autostart.ModulePath()); }

const char* EntryName(AutostartEntry entry) {
    return entry == AutostartEntry::Machine ? "the machine's" : "the user's";
}

}  // namespace

// Any number other than 0 starts the server.
bool StartsAtLogon(const EffectiveSetting& autorun) { return autorun.number != 0; }

bool StartsAtLogon(ManagedRegistry* registry, SettingsStore& store,
                   const std::function<void(const std::string&)>& report) {
    return StartsAtLogon(ResolveFromSources(registry, store, ManagedSetting::Autorun, report));
}

// Only bit 0 of the first byte is read, and an odd byte means disabled. An empty record counts as
// enabled.
bool StartupEntryDisabled(const std::vector<uint8_t>& approval) {
    return !approval.empty() && (approval[0] & 1u) != 0;
}

// A record of kStartupApprovedBytes zeros, with the enabled marker in the first byte.
std::vector<uint8_t> EnabledStartupApproval() {
    std::vector<uint8_t> record(kStartupApprovedBytes, 0);
    record[0] = kStartupApprovedEnabled;
    return record;
}

// An empty or missing machine value means this is not a per-machine install.
bool MachineEntryOfThisProgram(Context& ctx) {
    const std::string data = ctx.ports.autostart.ReadRunValue(AutostartEntry::Machine, kRunValueName);
    return !data.empty() && IsAutostartOfFolder(data, OwnFolder(ctx));
}

AutostartEntry ReliedEntry(Context& ctx) {
    return MachineEntryOfThisProgram(ctx) ? AutostartEntry::Machine : AutostartEntry::User;
}

bool SettleUserRunValue(Context& ctx) {
    // Without a machine entry nothing is touched, so on a per-user install the user's own Run
    // value stays in place.
    if (!MachineEntryOfThisProgram(ctx)) return false;
    AutostartStore& store = ctx.ports.autostart;
    const std::string own = store.ReadRunValue(AutostartEntry::User, kRunValueName);
    // Another copy's value (a portable folder) is that copy's business.
    if (!own.empty() && IsAutostartOfFolder(own, OwnFolder(ctx))) store.DeleteRunValue(kRunValueName);
    return true;
}

void EnforceAutostartApproval(Context& ctx) {
    const EffectiveSetting& autorun = Effective(ctx.settings.effective, ManagedSetting::Autorun);
    // Acts only when a policy source sets Autorun to 1. A user's choice, a default, or a policy of
    // 0 is left alone.
    if (!IsPolicy(autorun.source) || autorun.number != 1) return;
    AutostartStore& store = ctx.ports.autostart;
    const AutostartEntry entry = ReliedEntry(ctx);
    std::vector<uint8_t> approval;
    // A record that cannot be read is left as it is, and a record that is not disabled needs no
    // write.
    if (!store.ReadStartupApproved(entry, kRunValueName, &approval)) return;
    if (!StartupEntryDisabled(approval)) return;
    const uint32_t error = store.WriteStartupApproved(entry, kRunValueName, EnabledStartupApproval());
    // The status line receives both outcomes, each naming the entry that was written.
    if (error == 0) {
        SetStatus(ctx, std::string(kStartupEntryEnabledText) + " (" + EntryName(entry) + " entry)");
    } else {
        SetStatus(ctx, std::string("Could not enable autostart again in Task Manager's startup list (") +
                           EntryName(entry) + " entry, error " + std::to_string(error) +
                           "): Group Policy turns it on");
    }
}

}  // namespace velmora
