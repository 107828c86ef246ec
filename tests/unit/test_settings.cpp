/*
 * Checks how LoadSettings reads SHORTCUT, CALIBRATE and AUTORUN from the Setup section of a
 * settings store, and when it treats a start as the first one. A first start writes AUTORUN=1 and
 * registers the autostart run value. AutostartData, RegisterAutostart and UnregisterAutostart are
 * checked for the run value they build, set and delete.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/app/settings.h"
#include "fakes.h"

namespace velmora::test {

TEST(LoadSettings, ReadsTheKeysAndRegistersOnlyOnAFirstStart) {
    struct Case {
        const char* name;
        std::map<std::string, int> file;  // key -> the value the system reads from section Setup
        int shortcut, calibrate, autorun;
        std::vector<std::string> writes;
        bool registers;
    };
    // Missing keys default to 1, 4 and 1. An AUTORUN that is missing or 2 makes a first start.
    // Every other value, even out of range or negative, is kept as read.
    const Case cases[] = {
        {"no file: defaults, first start", {}, 1, 4, 1, {"AUTORUN=1"}, true},
        {"all keys set", {{"SHORTCUT", 0}, {"CALIBRATE", 25}, {"AUTORUN", 0}}, 0, 25, 0, {}, false},
        {"autorun on", {{"AUTORUN", 1}, {"CALIBRATE", 9}}, 1, 9, 1, {}, false},
        {"AUTORUN 2 counts as a first start again", {{"AUTORUN", 2}}, 1, 4, 1, {"AUTORUN=1"}, true},
        {"values outside the choices stay as they are", {{"SHORTCUT", 5}, {"CALIBRATE", 16}, {"AUTORUN", 1}},
         5, 16, 1, {}, false},
        // Text that is no number reads as 0 (the system's rule): shortcuts off, a point count
        // the Setup dialog does not offer, and not a first start.
        {"keys that read as 0", {{"SHORTCUT", 0}, {"CALIBRATE", 0}, {"AUTORUN", 0}}, 0, 0, 0, {}, false},
        {"negative values stay as they are", {{"SHORTCUT", -1}, {"CALIBRATE", -4}, {"AUTORUN", -1}},
         -1, -4, -1, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        // The store keys each value by section and key joined with a slash.
        for (const auto& kv : c.file) rig.settings.values["Setup/" + kv.first] = kv.second;

        LoadSettings(rig.ctx);

        EXPECT_EQ(rig.ctx.settings.shortcutSetting, c.shortcut);
        EXPECT_EQ(rig.ctx.settings.calibratePoints, c.calibrate);
        EXPECT_EQ(rig.ctx.settings.autorunSetting, c.autorun);
        EXPECT_EQ(rig.settings.writes, c.writes);
        EXPECT_EQ(rig.autostart.runValues.count("KVVelmora"), c.registers ? 1u : 0u);
    }
}

TEST(LoadSettings, FirstStartWritesOnlyAutorunAndTheNextStartIsNotAFirstStart) {
    TestRig rig;
    rig.autostart.modulePath = "D:\\Apps\\Velmora\\velmora.exe";

    LoadSettings(rig.ctx);
    // Only AUTORUN is written, and the run value names RunServer.exe in the lowercased module
    // folder.
    EXPECT_EQ(rig.settings.values, (std::map<std::string, int>{{"Setup/AUTORUN", 1}}));
    EXPECT_EQ(rig.autostart.runValues["KVVelmora"], "\"d:\\apps\\velmora\\RunServer.exe\"");

    rig.autostart.log.clear();
    // The store now holds AUTORUN 1, so the second start leaves autostart alone.
    LoadSettings(rig.ctx);
    EXPECT_TRUE(rig.autostart.log.empty());
}

TEST(LoadSettings, MissingFolderMakesEveryStartAFirstStart) {
    TestRig rig;
    // With an unwritable store, AUTORUN is never saved, so each start registers the run value
    // again.
    rig.settings.writable = false;
    for (int start = 0; start < 2; ++start) {
        LoadSettings(rig.ctx);
        EXPECT_EQ(rig.ctx.settings.autorunSetting, 1);
    }
    EXPECT_EQ(rig.autostart.log, (std::vector<std::string>{"set KVVelmora", "set KVVelmora"}));
}

TEST(AutostartData, NamesTheCompanionInTheProgramsFolderLowerCasedAndQuoted) {
    struct Case {
        std::string modulePath;
        std::string data;
    };
    // The folder is lowercased, then the companion name is appended and the whole quoted. A path
    // without a folder gives the bare name. Ü and ï keep their case while Dir becomes dir.
    const Case cases[] = {
        {"C:\\Tools\\Pen\\Host.exe", "\"c:\\tools\\pen\\RunServer.exe\""},
        {"C:\\Program Files\\Velmora\\VELMORA.EXE", "\"c:\\program files\\velmora\\RunServer.exe\""},
        {"\\\\Server\\Share\\v.exe", "\"\\\\server\\share\\RunServer.exe\""},
        {"Host.exe", "\"RunServer.exe\""},
        {"C:\\Ünïcode Dir\\A.exe", "\"c:\\Ünïcode dir\\RunServer.exe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modulePath);
        EXPECT_EQ(AutostartData(c.modulePath), c.data);
    }
}

TEST(Autostart, RegisterAndUnregisterUseTheOneRunValue) {
    TestRig rig;
    rig.autostart.modulePath = "C:\\Tools\\Pen\\Host.exe";

    // Both calls act on the single value KVVelmora: register sets the quoted companion path, and
    // unregister removes it, leaving no value behind.
    RegisterAutostart(rig.ctx);
    EXPECT_EQ(rig.autostart.runValues,
              (std::map<std::string, std::string>{{"KVVelmora", "\"c:\\tools\\pen\\RunServer.exe\""}}));

    UnregisterAutostart(rig.ctx);
    EXPECT_TRUE(rig.autostart.runValues.empty());
    EXPECT_EQ(rig.autostart.log, (std::vector<std::string>{"set KVVelmora", "delete KVVelmora"}));
}

}  // namespace velmora::test
