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
};
// Start the installed server for the installing user: again when the install ended it, and after
// a first install unless the user turned autostart off. Never as LocalSystem or in session 0: a
// managed deployment starts nothing, the user's next logon does (through the autostart value).
bool ShouldStartServerAfterInstall(const InstallEnd& end);

}  // namespace velmora
