// The server's side of the window-message link with the board application.
#pragma once

#include "core/input/input_context.h"

namespace velmora {

// Message 1995: lParam names the window that wants the contact tables.
void OnBoardRequest(InputContext& ctx, WindowHandle window);
// After every decoded contact report, before the mouse events of that report.
void ForwardContacts(InputContext& ctx, int reportCount, int upCount);
// Looks up the tool window ("#32770", "Trellion") into boardWindow; true when found.
bool FindToolWindow(InputContext& ctx);

}  // namespace velmora
