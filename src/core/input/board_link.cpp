// PLACEHOLDER: empty bodies until the owner writes this file.
#include "core/input/board_link.h"
namespace velmora {
void OnBoardRequest(Context& ctx, WindowHandle window) {  }
void ForwardContacts(Context& ctx, int reportCount, int upCount) {  }
bool FindToolWindow(Context& ctx) { return false; }
}  // namespace velmora
