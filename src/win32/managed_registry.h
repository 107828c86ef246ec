// The registry values that manage the settings (Group Policy's, the installer's defaults), read
// in the 64-bit view: a 32-bit program on 64-bit Windows would otherwise read Wow6432Node, where
// neither Group Policy nor the installer writes.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "core/ports.h"

namespace velmora {

class Win32ManagedRegistry final : public ManagedRegistry {
public:
    RegistryValueData Read(RegistryRoot root, const std::string& keyPath,
                           const std::string& valueName, uint32_t maxBytes) override;
};

// The same view for writing (the installer's helper writes the defaults).
constexpr REGSAM kManagedView = KEY_WOW64_64KEY;

}  // namespace velmora
