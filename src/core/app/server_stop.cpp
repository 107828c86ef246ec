/*
 * Recognises the server window and the autostart entry that belong to one install folder by
 * comparing normalised paths. It also picks what the installer does with the server at its end.
 * Paths are compared after separators are unified, ASCII letters are lowered, runs of separators
 * are merged and trailing separators are dropped. DecideAfterInstall checks the installer's facts
 * in a fixed order, and AfterInstallReason gives each outcome its text.
 */
#include "core/app/server_stop.h"

#include "core/app/settings.h"
#include "core/input/board_link_state.h"

namespace velmora {

namespace {

// "C:/Prog//Velmora/" becomes "c:\prog\velmora". Only ASCII letters are lowered, and a leading
// double separator is merged to one like any other run.
std::string Canonical(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Doubled separators name the same folder.
        if (c == '\\' && !out.empty() && out.back() == '\\') continue;
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == '\\') out.pop_back();
    return out;
}

// Removes one pair of quotes only when they enclose the whole text. Data with arguments after the
// closing quote keeps its quotes.
std::string Unquoted(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

// An empty canonical path matches nothing, so two empty paths are not the same path.
bool SamePath(const std::string& a, const std::string& b) {
    const std::string ca = Canonical(a);
    return !ca.empty() && ca == Canonical(b);
}

// "C:\V\" with "x.exe" gives "C:\V\x.exe". An empty folder would give "\x.exe", so callers reject
// an empty folder first.
std::string ProgramInFolder(const std::string& folder, const std::string& program) {
    std::string path = folder;
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path + "\\" + program;
}

// Every fact must hold: the caption, the dialog class, an owner of the same class in the same
// process, and the image path of the server program in this folder.
bool IsServerOfFolder(const WindowFacts& window, const std::string& folder) {
    return window.caption == kBoardLinkCaption && window.className == kDialogClass &&
           window.hasOwner && window.ownerClassName == kDialogClass && window.ownerInSameProcess &&
           !folder.empty() && SamePath(window.imagePath, ProgramInFolder(folder, kServerProgram));
}

bool IsAutostartOfFolder(const std::string& runValueData, const std::string& folder) {
    return !folder.empty() &&
           SamePath(Unquoted(runValueData), ProgramInFolder(folder, kCompanionProgram));
}

// The order of the checks decides the outcome. With no interactive user, nothing else matters. The
// autostart setting is looked at only on a first install with no server running, so a running
// server is started again even when autorun is 0.
AfterInstall DecideAfterInstall(const InstallEnd& end) {
    if (end.systemAccount || end.sessionId == 0) return AfterInstall::NoInteractiveUser;
    if (!end.serverWasRunning) {
        if (!end.firstInstall) return AfterInstall::NoneWasRunning;
        if (end.autorunSetting == 0) return AfterInstall::AutostartOff;
    }
    // Every case that gets this far needs the user's own token; for example, a first install with
    // autorun 1 and a token gives StartServer.
    if (!end.userToken) return AfterInstall::NoUserToken;
    return AfterInstall::StartServer;
}

const char* AfterInstallReason(AfterInstall outcome) {
    switch (outcome) {
        case AfterInstall::StartServer: return "";
        case AfterInstall::NoInteractiveUser: return "no interactive user (the next logon starts it)";
        case AfterInstall::AutostartOff: return "autostart is off";
        case AfterInstall::NoneWasRunning: return "none was running";
        case AfterInstall::NoUserToken: return "no token of the user's own (the next logon starts it)";
    }
    // Reached only for a value outside the enum's named members.
    return "";
}

}  // namespace velmora
