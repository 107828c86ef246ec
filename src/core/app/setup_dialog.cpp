// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/app/setup_dialog.h"
namespace velmora {
SetupDialogInit InitSetupDialog(const Context& ctx) { return {}; }
PointBoxes OnPointBoxClicked(Context& ctx, int controlId, bool nowChecked, PointBoxes current) { return {}; }
void OnSetupOk(Context& ctx, int shortcutCheck, int autorunCheck) {  }
}  // namespace velmora
