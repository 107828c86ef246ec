#include "core/app/settings.h"

#include "core/app/logon_start.h"
#include "core/context.h"

namespace velmora {

void LoadSettings(Context& ctx) {
    ctx.settings.effective = ReadEffectiveSettings(ctx);
    ApplyEffectiveSettings(ctx);
}

std::string AutostartData(const std::string& modulePath) {
    // ASCII lower-casing is enough: the file system ignores case, and UTF-8 bytes of other
    // letters stay intact.
    std::string lowered = modulePath;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const size_t slash = lowered.rfind('\\');
    const std::string folder = slash == std::string::npos ? std::string() : lowered.substr(0, slash + 1);
    // Quoted, so that a folder with spaces cannot start a program named by its first word.
    return "\"" + folder + kCompanionProgram + "\"";
}

void RegisterAutostart(Context& ctx) {
    // A per-machine install's entry starts the server for this user already.
    if (SettleUserRunValue(ctx)) return;
    AutostartStore& store = ctx.ports.autostart;
    store.SetRunValue(kRunValueName, AutostartData(store.ModulePath()));
}

void UnregisterAutostart(Context& ctx) { ctx.ports.autostart.DeleteRunValue(kRunValueName); }

}  // namespace velmora
