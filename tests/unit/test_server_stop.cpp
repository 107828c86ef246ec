// The uninstall helper's rules: which window is the server to end, which autostart value is ours.
#include <gtest/gtest.h>

#include "core/app/server_stop.h"
#include "core/app/settings.h"

namespace velmora::test {

namespace {

const std::string kFolder = "C:\\Program Files (x86)\\Velmora";

// Builds window facts that pass every server-window check. Each case below changes one fact or the
// image path.
WindowFacts Server(const std::string& image) {
    WindowFacts w;
    w.caption = "kv_boardser";
    w.className = "#32770";
    w.hasOwner = true;
    w.ownerClassName = "#32770";
    w.ownerInSameProcess = true;
    w.imagePath = image;
    return w;
}

}  // namespace

TEST(StopServerRules, EndsOnlyTheServerOfItsOwnFolder) {
    struct Case {
        const char* name;
        WindowFacts window;
        std::string folder;
        bool ours;
    };
    // Each copy below breaks exactly one window check while keeping the right image path.
    WindowFacts otherCaption = Server(kFolder + "\\velmora.exe");
    otherCaption.caption = "kv_boardser2";
    WindowFacts otherClass = Server(kFolder + "\\velmora.exe");
    otherClass.className = "VelmoraTestBoard";
    WindowFacts noOwner = Server(kFolder + "\\velmora.exe");
    noOwner.hasOwner = false;
    WindowFacts ownerOfAnotherClass = Server(kFolder + "\\velmora.exe");
    ownerOfAnotherClass.ownerClassName = "Notepad";
    WindowFacts ownerInAnotherProcess = Server(kFolder + "\\velmora.exe");
    ownerInAnotherProcess.ownerInSameProcess = false;
    // The folder match ignores letter case, slash kind and a trailing separator, but compares
    // whole folders, so "Velmora Old" does not match. Only the server's own executable in that
    // folder counts. An unknown image or an empty folder never matches.
    const Case cases[] = {
        {"the server of the folder", Server(kFolder + "\\velmora.exe"), kFolder, true},
        {"case and slashes as the file system ignores them",
         Server("c:/program files (x86)/VELMORA/Velmora.EXE"), kFolder + "\\", true},
        {"a copy of the server in another folder", Server("C:\\Tools\\Velmora\\velmora.exe"), kFolder, false},
        {"a folder whose name only starts like ours",
         Server("C:\\Program Files (x86)\\Velmora Old\\velmora.exe"), kFolder, false},
        {"another program of our folder", Server(kFolder + "\\RunServer.exe"), kFolder, false},
        {"process image unknown", Server(""), kFolder, false},
        {"no folder of our own", Server("\\velmora.exe"), "", false},
        {"another caption", otherCaption, kFolder, false},
        {"not a dialog window", otherClass, kFolder, false},
        {"no owner window", noOwner, kFolder, false},
        {"owner of another class", ownerOfAnotherClass, kFolder, false},
        {"owner in another process", ownerInAnotherProcess, kFolder, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsServerOfFolder(c.window, c.folder), c.ours);
    }
}

TEST(StopServerRules, RemovesOnlyTheAutostartValueOfItsOwnFolder) {
    struct Case {
        const char* name;
        std::string data;
        bool ours;
    };
    // Unlike the window rule, this rule accepts only RunServer.exe in the folder, quoted or
    // unquoted and in any letter case. A value with arguments, another program or an empty string
    // is rejected.
    const Case cases[] = {
        {"as the server registers it", AutostartData(kFolder + "\\velmora.exe"), true},
        {"unquoted", "c:\\program files (x86)\\velmora\\RunServer.exe", true},
        {"another folder", AutostartData("C:\\Tools\\Velmora\\velmora.exe"), false},
        {"another program of our folder", "\"" + kFolder + "\\velmora.exe\"", false},
        {"with arguments", "\"" + kFolder + "\\RunServer.exe\" --now", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsAutostartOfFolder(c.data, kFolder), c.ours);
    }
    // An empty folder matches nothing, not even the value AutostartData builds for a path with no
    // folder.
    EXPECT_FALSE(IsAutostartOfFolder(AutostartData("\\velmora.exe"), ""));
}

TEST(StopServerRules, ComparesPathsAsTheFileSystemDoes) {
    // Either separator kind, doubled separators, letter case and a trailing separator are all
    // ignored. Two empty paths are never the same.
    EXPECT_TRUE(SamePath("C:\\A\\b.exe", "c:/a//B.EXE"));
    EXPECT_TRUE(SamePath("C:\\A\\", "C:\\a"));
    EXPECT_FALSE(SamePath("C:\\A\\b.exe", "C:\\A\\b.ex"));
    EXPECT_FALSE(SamePath("", ""));
    // ProgramInFolder adds a backslash only when the folder does not already end in one.
    EXPECT_EQ(ProgramInFolder("C:\\A\\", "x.exe"), "C:\\A\\x.exe");
    EXPECT_EQ(ProgramInFolder("C:\\A", "x.exe"), "C:\\A\\x.exe");
}

TEST(StopServerRules, StartsTheServerAfterAnInstallOnlyForAUserWhoHadItOrWantsIt) {
    using A = AfterInstall;
    // {server was running, first install, AUTORUN, LocalSystem, session, the user's own token}
    struct Case {
        const char* name;
        InstallEnd end;
        AfterInstall outcome;
    };
    // The cases fix this order. No interactive user, meaning LocalSystem or session 0, wins over
    // everything. Next, an upgrade with no server running and a first install with AUTORUN 0 each
    // stop the start before the token matters; only then does a missing user token stop it. A
    // running server is restarted on upgrade whatever AUTORUN says, and a first install starts it
    // for AUTORUN 1 or 2.
    const Case cases[] = {
        {"upgrade with the server running", {true, false, 1, false, 1, true}, A::StartServer},
        {"upgrade, running though autostart is off", {true, false, 0, false, 1, true}, A::StartServer},
        {"upgrade with no server running", {false, false, 1, false, 1, true}, A::NoneWasRunning},
        {"first install, autostart never set", {false, true, 2, false, 1, true}, A::StartServer},
        {"first install, autostart on", {false, true, 1, false, 1, true}, A::StartServer},
        {"first install, autostart turned off", {false, true, 0, false, 1, true}, A::AutostartOff},
        {"managed upgrade as LocalSystem", {true, false, 1, true, 0, true}, A::NoInteractiveUser},
        {"LocalSystem in a user's session", {true, true, 1, true, 1, true}, A::NoInteractiveUser},
        {"session 0", {true, true, 1, false, 0, true}, A::NoInteractiveUser},
        // The installer's own token is elevated: without the user's, nothing starts.
        {"upgrade with the server running, no user token", {true, false, 1, false, 1, false}, A::NoUserToken},
        {"first install, no user token", {false, true, 2, false, 1, false}, A::NoUserToken},
        {"no server running and no user token", {false, false, 1, false, 1, false}, A::NoneWasRunning},
        {"autostart off and no user token", {false, true, 0, false, 1, false}, A::AutostartOff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AfterInstall outcome = DecideAfterInstall(c.end);
        EXPECT_EQ(outcome, c.outcome);
        // Every outcome but a start says why in the log.
        EXPECT_EQ(std::string(AfterInstallReason(outcome)).empty(), outcome == A::StartServer);
    }
}

}  // namespace velmora::test
