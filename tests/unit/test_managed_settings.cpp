// Which source of a setting holds: the machine's policy, the user's policy, Para.ini, the
// installer's defaults, the built-in default; what an unusable value does; the refresh that a
// Group Policy broadcast asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app/display_choice.h"
#include "core/app/managed_settings.h"
#include "core/app/settings.h"
#include "core/app/setup_model.h"
#include "fakes.h"

namespace velmora::test {
namespace {

// Shorthands for the two registry roots: the policy key is read under both, the defaults key only
// under the machine root.
constexpr RegistryRoot kHklm = RegistryRoot::LocalMachine;
constexpr RegistryRoot kHkcu = RegistryRoot::CurrentUser;
// Registry type code used to store an eight-byte value through SetRaw; the expected status line
// reports this same number back as the rejected type.
constexpr uint32_t kRegQword = 11;

// Trace labels indexed by level 0 to 4, in the same order the precedence test casts level to
// SettingSource, so the label always names the source expected to hold.
const char* const kSourceNames[] = {"machine policy", "user policy", "Para.ini", "defaults",
                                    "built-in"};

// What each source says in the precedence table: adjacent sources differ, so the one that holds
// is seen by its value. Display's Para.ini value is empty: the user chose the primary display.
struct SettingValues {
    ManagedSetting setting;
    // Indexed like PutSource's index: 0 machine policy, 1 user policy, 2 Para.ini, 3 defaults.
    std::string values[4];  // machine policy, user policy, Para.ini, defaults
    // What the setting holds when no source has a value; compared as text with InMemory's result.
    std::string builtIn;
};

// Each row lets the precedence test tell which source won by the value alone. For example,
// Calibrate at level 1 puts 25, 9 and 25 in sources 1 to 3, and only the user policy's 25 is
// right, while at level 4 the built-in 4 differs from every source. Display's Para.ini and
// built-in values are both empty, so only the source check tells those two apart.
const SettingValues kValues[] = {
    {ManagedSetting::Shortcut, {"1", "0", "1", "0"}, "1"},
    {ManagedSetting::Calibrate, {"9", "25", "9", "25"}, "4"},
    {ManagedSetting::Autorun, {"1", "0", "1", "0"}, "1"},
    {ManagedSetting::Gestures, {"0", "1", "0", "1"}, "0"},
    {ManagedSetting::Display, {"2", "1", "", "2"}, ""},
};

// Puts source `index` (0..3) of the setting in place with `text`.
void PutSource(TestRig& rig, ManagedSetting setting, int index, const std::string& text) {
    // The registry value name; Para.ini instead uses PropertyName under the "Setup/" section.
    const char* name = RegistryValueName(setting);
    const bool display = setting == ManagedSetting::Display;
    // Indexes 0, 1 and 3 are registry sources, so they share one branch that differs only in root
    // and key; index 2 is Para.ini.
    switch (index) {
        case 0:
        case 1:
        case 3: {
            const RegistryRoot root = index == 1 ? kHkcu : kHklm;
            const std::string key = index == 3 ? kDefaultsKey : kPolicyKey;
            // Display is stored as a string and every other setting as a DWORD; std::stoi throws
            // on text that is not a number, so only Display rows may carry non-numeric text.
            if (display) {
                rig.managed.SetString(root, key, name, text);
            } else {
                rig.managed.SetDword(root, key, name, static_cast<uint32_t>(std::stoi(text)));
            }
            break;
        }
        case 2:
            if (display) {
                // Para.ini keeps strings and numbers in separate maps of the fake, so Display's
                // value goes to strings and the rest to values.
                rig.settings.strings[std::string("Setup/") + PropertyName(setting)] = text;
            } else {
                rig.settings.values[std::string("Setup/") + PropertyName(setting)] = std::stoi(text);
            }
            break;
    }
}

std::string InMemory(TestRig& rig, ManagedSetting setting) {
    // Turns the loaded value into text so it can be compared with the strings in kValues; Display
    // is read from the display state, not from Settings.
    const Settings& s = rig.ctx.settings;
    switch (setting) {
        case ManagedSetting::Shortcut: return std::to_string(s.shortcutSetting);
        case ManagedSetting::Calibrate: return std::to_string(s.calibratePoints);
        case ManagedSetting::Autorun: return std::to_string(s.autorunSetting);
        case ManagedSetting::Gestures: return std::to_string(s.gesturesSetting);
        case ManagedSetting::Display: return rig.ctx.display.setting;
    }
    // Reached only for a value outside the enum's cases.
    return "";
}

std::vector<std::string> Ignored(const TestRig& rig) {
    std::vector<std::string> lines;
    for (const std::string& l : rig.debug.lines) {
        // rfind with position 0 matches only at the start, so this is a prefix test for the status
        // lines that report a rejected value.
        if (l.rfind("Ignored ", 0) == 0) lines.push_back(l);
    }
    return lines;
}

}  // namespace

// Walks every setting through every level, checking both the loaded value and the source recorded
// as effective.
TEST(ManagedSettings, TheStrongestSourceWithAValueHolds) {
    for (const SettingValues& v : kValues) {
        // Level k: sources k..3 have a value, the stronger ones none; level 4: none at all.
        for (int level = 0; level <= 4; ++level) {
            SCOPED_TRACE(std::string(RegistryValueName(v.setting)) + " from " + kSourceNames[level]);
            TestRig rig;
            // A second monitor is present so that the Display values written to the registry name
            // a monitor that exists.
            rig.monitors.monitors.push_back(
                {"\\\\?\\DISPLAY#MON#2", "\\\\.\\DISPLAY2", {1024, 0, 1824, 600}, false});
            // Fills the weaker sources from the level down. For example, level 2 for Calibrate
            // writes Para.ini 9 and defaults 25 and expects 9 from source 2.
            for (int i = level; i < 4; ++i) PutSource(rig, v.setting, i, v.values[i]);

            LoadSettings(rig.ctx);

            EXPECT_EQ(InMemory(rig, v.setting), level < 4 ? v.values[level] : v.builtIn);
            // Autostart that nobody chose becomes the user's at the first start (AUTORUN=1).
            const bool firstStart = v.setting == ManagedSetting::Autorun && level == 4;
            // The cast relies on SettingSource numbering the sources 0 to 4 in kSourceNames order.
            // Autorun at level 4 is the one exception, because the first-start rule stores
            // AUTORUN=1 and so makes the user the source.
            EXPECT_EQ(Effective(rig.ctx.settings.effective, v.setting).source,
                      firstStart ? SettingSource::User : static_cast<SettingSource>(level));
            // Every value in kValues is usable, so no source may be reported as ignored.
            EXPECT_TRUE(Ignored(rig).empty());
        }
    }
}

// Checks ResolveSetting apart from loading: it picks the first present source and applies no range
// check, since 100 to 103 are not valid counts yet are returned as they are.
TEST(ManagedSettings, ResolveTakesSourcesInOrderOfStrength) {
    // The pure rule, for every combination of sources present.
    for (int mask = 0; mask < 16; ++mask) {
        SettingSources sources;
        SourceValue* each[] = {&sources.machinePolicy, &sources.userPolicy, &sources.user,
                               &sources.defaults};
        for (int i = 0; i < 4; ++i) {
            // Bit i of mask makes source i present. For example, mask 10 (binary 1010) sets the
            // user policy and the defaults, so the expected source is 1 and the number 101.
            if (mask & (1 << i)) *each[i] = SourceValue::Number(100 + i);
        }
        const EffectiveSetting e = ResolveSetting(ManagedSetting::Calibrate, sources);
        int first = 0;
        while (first < 4 && !(mask & (1 << first))) ++first;
        SCOPED_TRACE(mask);
        EXPECT_EQ(static_cast<int>(e.source), first);
        // With mask 0 no source is present, so first ends at 4 and the built-in calibrate default
        // is expected.
        EXPECT_EQ(e.number, first < 4 ? 100 + first : kDefaultCalibrate);
    }
}

TEST(ManagedSettings, AnUnusableRegistryValueIsNamedOnceAndTheNextSourceHolds) {
    // Ten thousand characters; the expected size of 20002 bytes matches two bytes per character
    // plus a two-byte terminator.
    const std::string tooLong(10000, '2');
    struct Case {
        const char* name;
        ManagedSetting setting;
        RegistryRoot root;
        std::string key;
        std::function<void(FakeManagedRegistry&, RegistryRoot, const std::string&, const char*)> put;
        std::string expected;  // the value that holds: from the next source
        std::string line;      // the status line
    };
    // Each factory returns a lambda that captures its value by copy, so the Case array can hold it
    // after the factory call has returned.
    auto dword = [](uint32_t v) {
        return [v](FakeManagedRegistry& r, RegistryRoot root, const std::string& key, const char* n) {
            r.SetDword(root, key, n, v);
        };
    };
    auto text = [](std::string t) {
        return [t](FakeManagedRegistry& r, RegistryRoot root, const std::string& key, const char* n) {
            r.SetString(root, key, n, t);
        };
    };
    auto raw = [](uint32_t type, std::vector<uint8_t> bytes) {
        return [type, bytes](FakeManagedRegistry& r, RegistryRoot root, const std::string& key,
                             const char* n) { r.SetRaw(root, key, n, type, bytes); };
    };
    // Shared prefix of every expected line for a bad machine policy value.
    const std::string hklmPolicy = "HKEY_LOCAL_MACHINE\\Software\\Policies\\Velmora\\";
    // The expected column is the next source down. For a machine policy case it is the user policy
    // set in the loop, for the user's Calibrate it is Para.ini's 9, and for the defaults it is the
    // built-in 4.
    const Case cases[] = {
        {"Calibrate 7", ManagedSetting::Calibrate, kHklm, kPolicyKey, dword(7), "25",
         "Ignored " + hklmPolicy + "Calibrate: 7, not 4, 9 or 25"},
        {"Calibrate as text", ManagedSetting::Calibrate, kHklm, kPolicyKey, text("9"), "25",
         "Ignored " + hklmPolicy + "Calibrate: of type 1, not a DWORD"},
        {"Shortcut 2", ManagedSetting::Shortcut, kHklm, kPolicyKey, dword(2), "0",
         "Ignored " + hklmPolicy + "Shortcut: 2, not 0 or 1"},
        {"Shortcut of two bytes", ManagedSetting::Shortcut, kHklm, kPolicyKey,
         raw(kRegDword, {0, 0}), "0", "Ignored " + hklmPolicy + "Shortcut: a DWORD of 2 bytes, not 4"},
        {"Gestures as a QWORD", ManagedSetting::Gestures, kHklm, kPolicyKey,
         raw(kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}), "1",
         "Ignored " + hklmPolicy + "Gestures: of type 11, not a DWORD"},
        {"Autorun of all ones", ManagedSetting::Autorun, kHklm, kPolicyKey, dword(0xFFFFFFFFu), "0",
         "Ignored " + hklmPolicy + "Autorun: 4294967295, not 0 or 1"},
        {"Display empty", ManagedSetting::Display, kHklm, kPolicyKey, text(""), "1",
         "Ignored " + hklmPolicy + "Display: empty"},
        {"Display of 10,000 characters", ManagedSetting::Display, kHklm, kPolicyKey, text(tooLong), "1",
         "Ignored " + hklmPolicy + "Display: 20002 bytes long, longer than the 1026 a display may take"},
        {"Display as a DWORD", ManagedSetting::Display, kHklm, kPolicyKey, dword(2), "1",
         "Ignored " + hklmPolicy + "Display: of type 4, not a string (REG_SZ)"},
        {"Display 0", ManagedSetting::Display, kHklm, kPolicyKey, text("0"), "1",
         "Ignored " + hklmPolicy +
             "Display: \"0\", neither a monitor number nor a display Setup stored"},
        {"the user's Calibrate 16", ManagedSetting::Calibrate, kHkcu, kPolicyKey, dword(16), "9",
         "Ignored HKEY_CURRENT_USER\\Software\\Policies\\Velmora\\Calibrate: 16, not 4, 9 or 25"},
        {"the default Calibrate 7", ManagedSetting::Calibrate, kHklm, kDefaultsKey, dword(7), "4",
         "Ignored HKEY_LOCAL_MACHINE\\Software\\Velmora\\Defaults\\Calibrate: 7, not 4, 9 or 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        // The sources below the bad value: the user's policy, then Para.ini.
        const char* name = RegistryValueName(c.setting);
        // Puts a usable value in the next source first, so the case shows that the bad value is
        // passed over rather than that nothing is loaded.
        if (c.root == kHklm && c.key == kPolicyKey) {
            if (c.setting == ManagedSetting::Display) {
                rig.managed.SetString(kHkcu, kPolicyKey, name, "1");
            } else {
                // These values, Calibrate 25, Gestures 1 and otherwise 0, match the expected
                // column of each machine policy row.
                rig.managed.SetDword(kHkcu, kPolicyKey, name,
                                     c.setting == ManagedSetting::Calibrate ? 25 : c.setting == ManagedSetting::Gestures ? 1 : 0);
            }
        } else if (c.root == kHkcu) {
            rig.settings.values["Setup/CALIBRATE"] = 9;
        }
        c.put(rig.managed, c.root, c.key, name);

        LoadSettings(rig.ctx);

        EXPECT_EQ(InMemory(rig, c.setting), c.expected);
        // Exactly one line per bad value: it is reported once, not once per read.
        EXPECT_EQ(Ignored(rig), std::vector<std::string>{c.line});
    }
}

// The installer's property text is accepted only as exact decimal digits naming an allowed choice:
// "+9", "9 " and "0x19" fail, while "00" parses to 0 and "100" is out of range.
TEST(ManagedSettings, InstallerPropertiesAreTakenOnlyWithinTheirChoices) {
    struct Case {
        ManagedSetting setting;
        std::string text;
        bool present;
        int number;
    } cases[] = {
        {ManagedSetting::Calibrate, "25", true, 25}, {ManagedSetting::Calibrate, "7", false, 0},
        {ManagedSetting::Calibrate, "+9", false, 0}, {ManagedSetting::Calibrate, "9 ", false, 0},
        {ManagedSetting::Calibrate, "0x19", false, 0}, {ManagedSetting::Calibrate, "", false, 0},
        {ManagedSetting::Shortcut, "0", true, 0},   {ManagedSetting::Shortcut, "1", true, 1},
        {ManagedSetting::Shortcut, "2", false, 0},  {ManagedSetting::Autorun, "00", true, 0},
        {ManagedSetting::Gestures, "yes", false, 0}, {ManagedSetting::Autorun, "100", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(PropertyName(c.setting)) + "=" + c.text);
        std::string problem;
        const SourceValue v = FromPropertyText(c.setting, c.text, &problem);
        EXPECT_EQ(v.present, c.present);
        EXPECT_EQ(v.number, c.number);
        // An empty property counts as absent with no complaint; any other text that is rejected
        // must set a problem.
        EXPECT_EQ(problem.empty(), c.present || c.text.empty());
    }
    std::string problem;
    // Display takes either a monitor number or the stored form of device path, device name and
    // rectangle, and keeps the text unchanged.
    EXPECT_EQ(FromPropertyText(ManagedSetting::Display, "2", &problem).text, "2");
    const std::string stored = "\\\\?\\DISPLAY#MON#2|\\\\.\\DISPLAY2|1024,0,1824,600";
    EXPECT_EQ(FromPropertyText(ManagedSetting::Display, stored, &problem).text, stored);
    // Rejected here: a number with no monitor behind it, a word, and 600 characters.
    for (const std::string& bad : {std::string("65"), std::string("two"), std::string(600, '1')}) {
        EXPECT_FALSE(FromPropertyText(ManagedSetting::Display, bad, &problem).present) << bad.size();
        EXPECT_FALSE(problem.empty());
    }
}

// Autostart from a policy or a default controls the Run value directly. Only the first-start rule
// writes AUTORUN to Para.ini, so a managed value never becomes the user's stored choice.
TEST(ManagedSettings, AutostartByPolicyOrDefaultIsWrittenOrRemovedAndNeverStoredInParaIni) {
    struct Case {
        const char* name;
        RegistryRoot root;
        const char* key;
        int autorun;  // -1: no registry value
        int paraIni;  // -1: no AUTORUN key
        bool runValueBefore;
        bool runValueAfter;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"policy on, user off", kHklm, kPolicyKey, 1, 0, false, true, {}},
        {"policy off, first start", kHklm, kPolicyKey, 0, -1, true, false, {}},
        {"the user's policy off", kHkcu, kPolicyKey, 0, 1, true, false, {}},
        {"default off, first start", kHklm, kDefaultsKey, 0, -1, true, false, {}},
        {"default on, first start", kHklm, kDefaultsKey, 1, -1, false, true, {}},
        {"the user's own choice beats the default", kHklm, kDefaultsKey, 0, 1, false, false, {}},
        {"nothing set: the first start's rule", kHklm, kDefaultsKey, -1, -1, false, true, {"AUTORUN=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        if (c.autorun >= 0) rig.managed.SetDword(c.root, c.key, "Autorun", static_cast<uint32_t>(c.autorun));
        if (c.paraIni >= 0) rig.settings.values["Setup/AUTORUN"] = c.paraIni;
        // A stale Run value, so the cases that expect none show that it is removed, not merely
        // left unwritten.
        if (c.runValueBefore) rig.autostart.runValues["KVVelmora"] = "old";

        LoadSettings(rig.ctx);

        EXPECT_EQ(rig.autostart.runValues.count("KVVelmora") == 1, c.runValueAfter);
        // For example, "default on, first start" creates the Run value with no Para.ini write,
        // whereas the case with nothing set writes AUTORUN=1.
        EXPECT_EQ(rig.settings.writes, c.writes);
    }
}

namespace {

// Expected first eight bytes of the commands sent to the frame; SerialStart varies only its last
// byte.
const std::vector<uint8_t> kSerialStop = {0x06, 0x62, 0, 0, 0, 0, 0, 0};
std::vector<uint8_t> SerialStart(uint8_t ss) { return {0x06, 0x65, 0x01, 0, 0, 0, 0, ss}; }

// Keeps the first eight bytes of each write for comparison, and assumes each write is at least
// that long.
std::vector<std::vector<uint8_t>> Heads(const std::vector<TimedWrite>& writes) {
    std::vector<std::vector<uint8_t>> heads;
    for (const auto& w : writes) heads.emplace_back(w.bytes.begin(), w.bytes.begin() + 8);
    return heads;
}

}  // namespace

TEST(ManagedSettings, ThePolicyRefreshAppliesWhatChangedAtOnceAndNothingElse) {
    TestRig rig;
    rig.monitors.monitors.push_back({"\\\\?\\DISPLAY#MON#2", "\\\\.\\DISPLAY2", {1024, 0, 1824, 600}, false});
    rig.settings.values = {{"Setup/SHORTCUT", 1}, {"Setup/CALIBRATE", 4}, {"Setup/AUTORUN", 1}};
    rig.managed.SetDword(kHklm, kPolicyKey, "Shortcut", 0);
    LoadSettings(rig.ctx);
    // The serial link is set up only after LoadSettings, so the writes checked below come from the
    // refreshes alone.
    rig.ctx.link.linkKind = LinkKind::Serial;
    rig.com.open = true;
    ASSERT_EQ(rig.ctx.settings.shortcutSetting, 0);

    // Unrelated broadcasts and a refresh with nothing changed send nothing.
    OnSettingChange(rig.ctx, "intl");
    OnSettingChange(rig.ctx, "Environment");
    OnSettingChange(rig.ctx, "Policy");
    EXPECT_TRUE(rig.com.writes.empty());

    // The policy goes: the user's SHORTCUT=1 holds again, and the frame is told at once.
    rig.managed.Delete(kHklm, kPolicyKey, "Shortcut");
    OnSettingChange(rig.ctx, "Policy");
    EXPECT_EQ(rig.ctx.settings.shortcutSetting, 1);
    // The test expects the stop and the start commands to go out three times each, in that order.
    EXPECT_EQ(Heads(rig.com.writes), (std::vector<std::vector<uint8_t>>{
                                         kSerialStop, kSerialStop, kSerialStop, SerialStart(0x07),
                                         SerialStart(0x07), SerialStart(0x07)}));

    // Back, with the count, the display and autostart off: all applied, Para.ini untouched.
    rig.com.writes.clear();
    // A Run value is planted so that the Autorun 0 policy can be seen removing it.
    rig.autostart.runValues["KVVelmora"] = "x";
    rig.managed.SetDword(kHklm, kPolicyKey, "Shortcut", 0);
    rig.managed.SetDword(kHkcu, kPolicyKey, "Calibrate", 25);
    rig.managed.SetString(kHklm, kPolicyKey, "Display", "2");
    rig.managed.SetDword(kHklm, kPolicyKey, "Autorun", 0);
    OnSettingChange(rig.ctx, "Policy");
    EXPECT_EQ(rig.ctx.settings.shortcutSetting, 0);
    EXPECT_EQ(Heads(rig.com.writes).back(), SerialStart(0x00));
    EXPECT_EQ(rig.ctx.settings.calibratePoints, 25);
    EXPECT_TRUE(rig.ctx.display.mouse.Mapping().active);
    EXPECT_EQ(rig.ctx.display.mouse.Mapping().monitor, (MonitorRect{1024, 0, 1824, 600}));
    EXPECT_EQ(rig.autostart.runValues.count("KVVelmora"), 0u);
    // The policy values are applied in memory only; Para.ini keeps the user's values.
    EXPECT_TRUE(rig.settings.writes.empty());

    // Gone again: the user's own values hold, and the Run value follows his AUTORUN=1.
    rig.managed.values.clear();
    OnSettingChange(rig.ctx, "Policy");
    EXPECT_EQ(rig.ctx.settings.calibratePoints, 4);
    EXPECT_FALSE(rig.ctx.display.mouse.Mapping().active);
    // The Run value comes back from the user's AUTORUN=1, which is still in Para.ini.
    EXPECT_EQ(rig.autostart.runValues.count("KVVelmora"), 1u);
    EXPECT_TRUE(rig.settings.writes.empty());
}

// The refresh re-resolves only the settings whose sources changed: Gestures changes, while the
// in-memory 9, unsaved and unlike Para.ini's 4, survives because Calibrate's sources are the same.
TEST(ManagedSettings, ARefreshKeepsACountClickedInSetupWhileItsSourcesStayTheSame) {
    TestRig rig;
    rig.settings.values = {{"Setup/CALIBRATE", 4}, {"Setup/AUTORUN", 1}};
    LoadSettings(rig.ctx);
    rig.ctx.settings.calibratePoints = 9;  // clicked in Setup, then cancelled

    rig.managed.SetDword(kHklm, kPolicyKey, "Gestures", 1);
    OnSettingChange(rig.ctx, "Policy");

    EXPECT_EQ(rig.ctx.settings.calibratePoints, 9);
    EXPECT_EQ(rig.ctx.settings.gesturesSetting, 1);
}

}  // namespace velmora::test

namespace velmora::test {

TEST(ManagedSettings, SetupShowsWhatAPolicyGivesLockedAndOkLeavesItAlone) {
    struct Case {
        const char* name;
        std::function<void(TestRig&)> policy;
        std::function<void(const SetupDialogInit&)> shown;
        std::function<void(TestRig&)> userActs;  // clicks, then OK with shortcuts on, autostart on
        std::vector<std::string> writes;
        std::function<void(TestRig&)> after;
    };
    const Case cases[] = {
        {"Shortcut 0 over SHORTCUT=1",
         [](TestRig& r) { r.managed.SetDword(kHklm, kPolicyKey, "Shortcut", 0); },
         [](const SetupDialogInit& i) {
             EXPECT_EQ(i.shortcutCheck, 0);
             EXPECT_TRUE(i.shortcutLocked && !i.pointsLocked && !i.autorunLocked);
         },
         [](TestRig&) {}, {"CALIBRATE=4", "AUTORUN=1"},
         [](TestRig& r) {
             EXPECT_EQ(r.ctx.settings.shortcutSetting, 0);
             EXPECT_EQ(Heads(r.com.writes).back(), SerialStart(0x00));
         }},
        {"the user's Calibrate 9: a click on 25 changes nothing",
         [](TestRig& r) { r.managed.SetDword(kHkcu, kPolicyKey, "Calibrate", 9); },
         [](const SetupDialogInit& i) {
             EXPECT_TRUE(i.boxes.box9 && !i.boxes.box4 && i.pointsLocked && !i.shortcutLocked);
         },
         [](TestRig& r) {
             // The click on 25 is refused because the count is locked, and the boxes come back
             // still showing 9.
             const PointBoxes b = OnPointBoxClicked(r.ctx, kCtrl25Points, true, {false, true, true});
             EXPECT_TRUE(b.box9 && !b.box25);
         },
         {"SHORTCUT=1", "AUTORUN=1"}, [](TestRig& r) { EXPECT_EQ(r.ctx.settings.calibratePoints, 9); }},
        {"Autorun 0: OK neither writes AUTORUN nor the Run value",
         [](TestRig& r) { r.managed.SetDword(kHklm, kPolicyKey, "Autorun", 0); },
         [](const SetupDialogInit& i) { EXPECT_TRUE(!i.autorunChecked && i.autorunLocked); },
         [](TestRig&) {}, {"SHORTCUT=1", "CALIBRATE=4"},
         [](TestRig& r) {
             EXPECT_EQ(r.autostart.runValues.count("KVVelmora"), 0u);
             EXPECT_EQ(r.ctx.settings.autorunSetting, 0);
         }},
        {"Gestures 1: the box cannot turn them off",
         [](TestRig& r) { r.managed.SetDword(kHklm, kPolicyKey, "Gestures", 1); },
         [](const SetupDialogInit& i) { EXPECT_TRUE(i.gesturesChecked && i.gesturesLocked); },
         [](TestRig& r) { OnGesturesOk(r.ctx, 0); }, {"SHORTCUT=1", "CALIBRATE=4", "AUTORUN=1"},
         [](TestRig& r) { EXPECT_EQ(r.ctx.settings.gesturesSetting, 1); }},
        {"Display 2: the primary chosen in the drop-down is not taken, nor is Identify offered",
         [](TestRig& r) { r.managed.SetString(kHklm, kPolicyKey, "Display", "2"); },
         [](const SetupDialogInit& i) { EXPECT_TRUE(i.displayLocked && !i.shortcutLocked); },
         [](TestRig& r) {
             EXPECT_FALSE(PlanDisplaySetup(r.ctx, false).identifyAvailable);
             const DisplayChoice shown = InitDisplayChoice(r.ctx);
             // The drop-down shows the policy's display 2. Passing 0 to OnDisplayOk leaves the
             // setting at the policy's value.
             EXPECT_EQ(shown.selected, 2);
             OnDisplayOk(r.ctx, shown, 0);
         },
         {"SHORTCUT=1", "CALIBRATE=4", "AUTORUN=1"},
         [](TestRig& r) { EXPECT_EQ(r.ctx.display.setting, "2"); }},
        {"only defaults: nothing locked, and OK makes them the user's",
         [](TestRig& r) {
             r.managed.SetDword(kHklm, kDefaultsKey, "Calibrate", 25);
             // The Para.ini value is removed so that the default holds; OK then writes
             // CALIBRATE=25, and the user becomes the source.
             r.settings.values.erase("Setup/CALIBRATE");
         },
         [](const SetupDialogInit& i) {
             EXPECT_TRUE(i.boxes.box25);
             EXPECT_FALSE(i.shortcutLocked || i.autorunLocked || i.gesturesLocked || i.pointsLocked ||
                          i.displayLocked || i.showManagedLine);
         },
         [](TestRig&) {}, {"SHORTCUT=1", "CALIBRATE=25", "AUTORUN=1"},
         [](TestRig& r) {
             EXPECT_EQ(Effective(r.ctx.settings.effective, ManagedSetting::Calibrate).source,
                       SettingSource::User);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        rig.monitors.monitors.push_back({"\\\\?\\DISPLAY#MON#2", "\\\\.\\DISPLAY2", {1024, 0, 1824, 600}, false});
        rig.settings.values = {{"Setup/SHORTCUT", 1}, {"Setup/CALIBRATE", 4}, {"Setup/AUTORUN", 1}};
        c.policy(rig);
        LoadSettings(rig.ctx);
        rig.ctx.link.linkKind = LinkKind::Serial;
        rig.com.open = true;
        // A snapshot of Para.ini taken before the dialog opens, for the check at the end.
        const std::map<std::string, int> fileBefore = rig.settings.values;

        const SetupDialogInit init = InitSetupDialog(rig.ctx);
        c.shown(init);
        // The line shows whenever a policy gives something.
        EXPECT_EQ(init.showManagedLine, std::string(c.name).rfind("only defaults", 0) != 0);
        c.userActs(rig);
        // OK with shortcuts and autostart both checked. A locked setting is missing from the
        // writes, as each case's list shows.
        OnSetupOk(rig.ctx, 1, 1);

        EXPECT_EQ(rig.settings.writes, c.writes);
        c.after(rig);
        // The user's own values are still in the file for the day the policy goes.
        for (const auto& [key, value] : fileBefore) {
            // substr(6) strips "Setup/" to rebuild the written form, for example "Setup/CALIBRATE"
            // with 4 gives "CALIBRATE=4".
            const bool rewritten = std::find(c.writes.begin(), c.writes.end(),
                                             key.substr(6) + "=" + std::to_string(value)) != c.writes.end();
            if (!rewritten) {
                // A value OK did not rewrite, such as SHORTCUT=1 under a Shortcut 0 policy, must
                // stay as it was.
                EXPECT_EQ(rig.settings.values[key], value) << key;
            }
        }
    }
}

}  // namespace velmora::test
