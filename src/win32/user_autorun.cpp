/*
 * Resolves the current user's effective Autorun setting from managed registry policy and the
 * user's Para.ini, passing messages to the report callback. When the Documents folder cannot be
 * had, a store that answers every read with its default is used instead.
 */
#include "win32/user_autorun.h"

#include <windows.h>
#include <shlobj.h>

#include <memory>

#include "win32/managed_registry.h"
#include "win32/win32_ports.h"

namespace velmora {

namespace {

constexpr int kCsidlPersonal = 5;  // CSIDL_PERSONAL, the Documents folder

// Where the user's Documents folder cannot be had: no settings file.
class NoSettingsFile final : public SettingsStore {
public:
    // Each read returns the caller's default or empty and each write is dropped, so resolution
    // falls through to the other sources.
    int ReadInt(const std::string&, const std::string&, int defaultValue) override { return defaultValue; }
    void WriteInt(const std::string&, const std::string&, int) override {}
    std::string ReadString(const std::string&, const std::string&) override { return {}; }
    void WriteString(const std::string&, const std::string&, const std::string&) override {}
    bool HasKey(const std::string&, const std::string&) override { return false; }
};

}  // namespace

EffectiveSetting UserAutorun(const std::function<void(const std::string&)>& report) {
    wchar_t documents[MAX_PATH] = {};
    std::unique_ptr<SettingsStore> store;
    // The server's own path for Para.ini (CVelmoraApp::SettingsFilePath).
    if (SUCCEEDED(SHGetFolderPathW(nullptr, kCsidlPersonal, nullptr, SHGFP_TYPE_CURRENT, documents))) {
        store = std::make_unique<IniSettingsStore>(std::wstring(documents) + L"\\tempclass\\Para.ini");
    } else {
        store = std::make_unique<NoSettingsFile>();
    }
    Win32ManagedRegistry registry;
    // The registry object lives only for this call.
    return ResolveFromSources(&registry, *store, ManagedSetting::Autorun, report);
}

}  // namespace velmora
