// The Autorun setting of the user this program runs as, read as the server reads it (policies,
// Para.ini in the user's Documents\tempclass, the installer's defaults): for the programs that
// decide for the server without being it (RunServer.exe at logon, the installer's helper).
#pragma once

#include <functional>
#include <string>

#include "core/app/managed_settings.h"

namespace velmora {

EffectiveSetting UserAutorun(const std::function<void(const std::string&)>& report);

}  // namespace velmora
