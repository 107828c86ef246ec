/*
 * Reads one registry value from HKLM or HKCU into RegistryValueData. It records whether the value
 * exists, its type and full size, and copies the bytes only when they fit in maxBytes; REG_SZ data
 * is also given as UTF-8 text. A missing key or value leaves found false.
 */
#include "win32/managed_registry.h"

#include <vector>

#include "win32/text_conversion.h"
#include "win32/unique_handle.h"

namespace velmora {

RegistryValueData Win32ManagedRegistry::Read(RegistryRoot root, const std::string& keyPath,
                                             const std::string& valueName, uint32_t maxBytes) {
    RegistryValueData out;
    vfw::UniqueKey key;
    const HKEY hive = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    if (RegOpenKeyExW(hive, vfw::Widen(keyPath).c_str(), 0, KEY_QUERY_VALUE | kManagedView,
                      key.put()) != ERROR_SUCCESS) {
        return out;
    }
    const std::wstring name = vfw::Widen(valueName);
    // Two spare zero bytes end a text whose stored data lacks its terminator.
    std::vector<BYTE> buffer(static_cast<size_t>(maxBytes) + sizeof(wchar_t), 0);
    DWORD type = 0;
    // maxBytes leaves out the two spare bytes, so they always stay zero.
    DWORD size = maxBytes;
    const LONG rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, buffer.data(), &size);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return out;
    out.found = true;
    out.type = type;
    out.size = size;
    // With maxBytes 64 and a 100-byte value, found is true, size is 100, read is false and no data
    // is copied.
    out.read = rc == ERROR_SUCCESS && size <= maxBytes;
    if (!out.read) return out;
    out.data.assign(buffer.begin(), buffer.begin() + size);
    if (type == REG_SZ) {
        const auto* chars = reinterpret_cast<const wchar_t*>(buffer.data());
        // size / 2 characters are converted, so an odd trailing byte is dropped.
        out.text = vfw::Narrow(chars, size / sizeof(wchar_t));
    }
    return out;
}

}  // namespace velmora
