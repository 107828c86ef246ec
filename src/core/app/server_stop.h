// What the uninstall helper (StopServer.exe) may touch: only the server that runs from its own
// folder, and only the autostart value that names that folder's companion program.
#pragma once

#include <string>

namespace velmora {

constexpr const char* kServerProgram = "velmora.exe";
constexpr const char* kDialogClass = "#32770";

// A top-level window as the helper sees it, with what it learnt about its owner and process.
struct WindowFacts {
    std::string caption;
    std::string className;
    bool hasOwner = false;
    std::string ownerClassName;
    bool ownerInSameProcess = false;
    std::string imagePath;  // program file of the window's process; empty when unknown
};

// Paths as the file system compares them for ASCII names: case and slash direction ignored, a
// trailing separator of a folder ignored.
bool SamePath(const std::string& a, const std::string& b);
// folder + program, with exactly one backslash between them.
std::string ProgramInFolder(const std::string& folder, const std::string& program);
// The window is the board-link window of a running velmora.exe of `folder`: its owner is the
// main window, the one to send Exit to.
bool IsServerOfFolder(const WindowFacts& window, const std::string& folder);
// The autostart value names the RunServer.exe of `folder` (quoted or not).
bool IsAutostartOfFolder(const std::string& runValueData, const std::string& folder);

// The InternalName in the version block of the OrvixSDK.dll stand-in (src/sdk/orvix_sdk.rc): the
// only OrvixSDK.dll the helper deletes. A vendor's DLL has another name, or no version block.
constexpr const char* kSdkStandInInternalName = "VelmoraSdkStandIn";

// What the installer's last step knows when the new files are in place.
struct InstallEnd {
    bool serverWasRunning = false;  // the step before the files-in-use check ended this folder's server
    bool firstInstall = false;      // no Velmora was installed before (not an upgrade or a repair)
    int autorunSetting = 2;         // AUTORUN of the user's Para.ini; 2 when never set
    bool systemAccount = false;     // the installer runs as LocalSystem (a managed deployment)
    unsigned sessionId = 1;         // 0: the services' session, where no user sits
    // The token of the user's shell could be borrowed. Without it the only token at hand is the
    // installer's, elevated: a server started with it would start board programs, found through
    // the search path, as administrator.
    bool userToken = false;
};

// What the installer's last step does: start the server, or why it starts none.
enum class AfterInstall {
    StartServer,
    NoInteractiveUser,  // LocalSystem or session 0: a managed deployment
    AutostartOff,       // a first install for a user who turned autostart off
    NoneWasRunning,     // an upgrade or a repair while no server of the folder ran
    NoUserToken,        // no token of the user's own to start it with
};
// Start the installed server for the installing user: again when the install ended it, and after
// a first install unless the user turned autostart off; only ever with the user's own token. Never
// as LocalSystem or in session 0. Whatever starts nothing is left to the user's next logon
// (through the autostart value).
AfterInstall DecideAfterInstall(const InstallEnd& end);
// Why nothing was started, for the helper's log; empty for StartServer.
const char* AfterInstallReason(AfterInstall outcome);

}  // namespace velmora
