// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/input/mouse_emulation.h"
namespace velmora {
void EmulateMouse(Context& ctx) {  }
void EmulateMouse(MouseEmulationState& state, const ContactRecord& record0, bool areaSuppressed,
                  Clock& clock, MouseInput& mouse) {  }
}  // namespace velmora
