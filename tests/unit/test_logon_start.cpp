// Start at logon: what the companion decides for the user who logs on, the user's own Run value
// on a per-machine install, and the startup entry a policy's Autorun=1 keeps enabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/app/logon_start.h"
#include "core/app/managed_settings.h"
#include "core/app/settings.h"
#include "core/app/setup_model.h"
#include "fakes.h"

namespace velmora::test {
namespace {

constexpr RegistryRoot kHklm = RegistryRoot::LocalMachine;
constexpr RegistryRoot kHkcu = RegistryRoot::CurrentUser;
constexpr int kAbsent = -1;
constexpr const char* kOwnCompanion = "\"c:\\program files\\velmora\\RunServer.exe\"";
constexpr const char* kOtherCompanion = "\"C:\\Tools\\Velmora Copy\\RunServer.exe\"";

// Autorun from each source; kAbsent: that source says nothing. A policy's value may be a string
// instead of a DWORD (an unusable value, reported and passed over).
struct AutorunSources {
    int machinePolicy = kAbsent, userPolicy = kAbsent, paraIni = kAbsent, defaults = kAbsent;
    bool machinePolicyAsText = false;
};

void Put(TestRig& r, const AutorunSources& s) {
    if (s.machinePolicyAsText) {
        r.managed.SetString(kHklm, kPolicyKey, "Autorun", "1");
    } else if (s.machinePolicy != kAbsent) {
        r.managed.SetDword(kHklm, kPolicyKey, "Autorun", static_cast<uint32_t>(s.machinePolicy));
    }
    if (s.userPolicy != kAbsent) r.managed.SetDword(kHkcu, kPolicyKey, "Autorun", static_cast<uint32_t>(s.userPolicy));
    if (s.defaults != kAbsent) r.managed.SetDword(kHklm, kDefaultsKey, "Autorun", static_cast<uint32_t>(s.defaults));
    if (s.paraIni != kAbsent) r.settings.values["Setup/AUTORUN"] = s.paraIni;
}

TEST(LogonStart, TheCompanionStartsTheServerUnlessAutorunIsOffForThisUser) {
    struct Case {
        const char* name;
        AutorunSources sources;
        bool starts;
        bool reported;
    } const cases[] = {
        {"nothing set anywhere (a new user)", {}, true, false},
        {"Para.ini never set", {kAbsent, kAbsent, 2, kAbsent}, true, false},
        {"Para.ini off", {kAbsent, kAbsent, 0, kAbsent}, false, false},
        {"Para.ini on over defaults off", {kAbsent, kAbsent, 1, 0}, true, false},
        {"defaults off", {kAbsent, kAbsent, kAbsent, 0}, false, false},
        {"machine policy on over Para.ini off", {1, kAbsent, 0, kAbsent}, true, false},
        {"user policy on over Para.ini off", {kAbsent, 1, 0, kAbsent}, true, false},
        {"machine policy off over Para.ini on", {0, kAbsent, 1, kAbsent}, false, false},
        {"machine policy off over user policy on", {0, 1, 1, kAbsent}, false, false},
        {"a policy of the wrong type: Para.ini off decides", {kAbsent, kAbsent, 0, kAbsent, true}, false, true},
        {"a policy of the wrong type: nothing else, starts", {kAbsent, kAbsent, kAbsent, kAbsent, true}, true, true},
        {"a policy out of range: the next source", {7, kAbsent, 0, kAbsent}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig r;
        Put(r, c.sources);
        std::vector<std::string> reports;
        EXPECT_EQ(StartsAtLogon(&r.managed, r.settings, [&](const std::string& l) { reports.push_back(l); }),
                  c.starts);
        EXPECT_EQ(!reports.empty(), c.reported);
        if (c.reported) {
            EXPECT_EQ(reports[0].rfind("Ignored HKEY_LOCAL_MACHINE\\Software\\Policies\\Velmora\\Autorun: ", 0), 0u)
                << reports[0];
        }
    }
}

// On a per-machine install the machine's entry starts the server for every user: the user's own
// value, which a removal could not reach for other users, is neither written nor kept.
TEST(LogonStart, APerMachineInstallKeepsNoUserRunValueOfItsOwnFolder) {
    struct Case {
        const char* name;
        std::string machineEntry;  // empty: none
        std::string userValueBefore;
        std::string userValueAfter;
    } const cases[] = {
        {"machine entry: the seed writes no user value", kOwnCompanion, "", ""},
        {"machine entry: an old user value of this folder goes", kOwnCompanion, kOwnCompanion, ""},
        {"machine entry: another copy's user value stays", kOwnCompanion, kOtherCompanion, kOtherCompanion},
        {"machine entry of another folder: the user value as before", kOtherCompanion, "",
         "\"c:\\program files\\velmora\\RunServer.exe\""},
        {"no machine entry: the user value as before", "", "", "\"c:\\program files\\velmora\\RunServer.exe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig r;
        if (!c.machineEntry.empty()) r.autostart.machineRunValues[kRunValueName] = c.machineEntry;
        if (!c.userValueBefore.empty()) r.autostart.runValues[kRunValueName] = c.userValueBefore;
        LoadSettings(r.ctx);
        EXPECT_EQ(r.autostart.ReadRunValue(AutostartEntry::User, kRunValueName), c.userValueAfter);
        // The first start's choice is the user's all the same: the machine's entry reads it.
        EXPECT_EQ(r.settings.values["Setup/AUTORUN"], 1);
    }
}

// Setup's "Auto run at start" on a per-machine install: AUTORUN in Para.ini, which the machine's
// entry follows; no user value either way.
TEST(LogonStart, SetupsAutorunOnAPerMachineInstallIsParaIniOnly) {
    TestRig r;
    r.autostart.machineRunValues[kRunValueName] = kOwnCompanion;
    r.settings.values["Setup/AUTORUN"] = 0;
    LoadSettings(r.ctx);
    RegisterAutostart(r.ctx);
    EXPECT_TRUE(r.autostart.runValues.empty());
    EXPECT_EQ(std::count(r.autostart.log.begin(), r.autostart.log.end(), "set KVVelmora"), 0);
}

std::pair<AutostartEntry, std::string> Key(AutostartEntry entry) { return {entry, kRunValueName}; }

std::vector<uint8_t> Disabled(uint8_t flag) {
    return {flag, 0, 0, 0, 0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01};
}

TEST(StartupApproved, TaskManagersDisabledRecordIsTheOnlyOneUndone) {
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        bool disabled;
    } const cases[] = {
        {"enabled", EnabledStartupApproval(), false},
        {"enabled, other flag", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"disabled", Disabled(3), true},
        {"disabled, other flag", Disabled(7), true},
        {"empty", {}, false},
        {"a short odd record", {3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StartupEntryDisabled(c.record), c.disabled);
    }
    EXPECT_EQ(EnabledStartupApproval(), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A policy's Autorun=1 enables the entry autostart relies on again, at start and at each policy
// refresh; nothing else touches Task Manager's records.
TEST(StartupApproved, PolicyAutorunOnEnablesTheReliedEntryAtStartAndEachRefresh) {
    struct Case {
        const char* name;
        AutorunSources sources;
        bool perMachine;
        bool enabled;  // the relied entry's record is written enabled
    } const cases[] = {
        {"machine policy on, the user's entry", {1, kAbsent, 0, kAbsent}, false, true},
        {"user policy on, the machine's entry", {kAbsent, 1, kAbsent, kAbsent}, true, true},
        {"the user's own choice on", {kAbsent, kAbsent, 1, kAbsent}, false, false},
        {"defaults on", {kAbsent, kAbsent, kAbsent, 1}, true, false},
        {"policy off", {0, kAbsent, kAbsent, kAbsent}, false, false},
        {"a policy of the wrong type", {kAbsent, kAbsent, 1, kAbsent, true}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig r;
        Put(r, c.sources);
        if (c.perMachine) r.autostart.machineRunValues[kRunValueName] = kOwnCompanion;
        const AutostartEntry relied = c.perMachine ? AutostartEntry::Machine : AutostartEntry::User;
        const AutostartEntry other = c.perMachine ? AutostartEntry::User : AutostartEntry::Machine;
        r.autostart.approvals[Key(relied)] = Disabled(3);
        r.autostart.approvals[Key(other)] = Disabled(3);
        LoadSettings(r.ctx);
        EXPECT_EQ(r.autostart.approvals[Key(relied)] == EnabledStartupApproval(), c.enabled);
        // The other entry is not the one relied on: left as Task Manager left it.
        EXPECT_EQ(r.autostart.approvals[Key(other)], Disabled(3));
        if (!c.enabled) continue;
        EXPECT_NE(StatusText(r.ctx).find(kStartupEntryEnabledText), std::string::npos);
        // Disabled again later; a policy refresh that changes no setting enables it again.
        r.autostart.approvals[Key(relied)] = Disabled(7);
        OnSettingChange(r.ctx, kPolicyChangeArea);
        EXPECT_EQ(r.autostart.approvals[Key(relied)], EnabledStartupApproval());
    }
}

TEST(StartupApproved, NoRecordOrAnEnabledOneIsLeftAndARefusedWriteIsReported) {
    TestRig r;
    Put(r, {1, kAbsent, kAbsent, kAbsent});
    LoadSettings(r.ctx);
    EXPECT_TRUE(r.autostart.approvals.empty());  // none written where Task Manager wrote none
    r.autostart.approvals[Key(AutostartEntry::User)] = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    OnSettingChange(r.ctx, kPolicyChangeArea);
    EXPECT_EQ(std::count(r.autostart.log.begin(), r.autostart.log.end(), "approve user KVVelmora"), 0);

    r.autostart.approvals[Key(AutostartEntry::User)] = Disabled(3);
    r.autostart.approvalWriteError = 5;
    OnSettingChange(r.ctx, kPolicyChangeArea);
    EXPECT_EQ(r.autostart.approvals[Key(AutostartEntry::User)], Disabled(3));
    EXPECT_NE(StatusText(r.ctx).find("error 5"), std::string::npos) << StatusText(r.ctx);
}

}  // namespace
}  // namespace velmora::test
