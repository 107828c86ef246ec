// The server's side of the window-message link with the board application.
#pragma once

#include "core/context.h"

namespace velmora {

// Message 1995: lParam names the window that wants the contact tables.
void OnBoardRequest(Context& ctx, WindowHandle window);
// After every decoded contact report, before the mouse events of that report.
void ForwardContacts(Context& ctx, int reportCount, int upCount);
// Looks up the tool window ("#32770", "Trellion") into boardWindow; true when found.
bool FindToolWindow(Context& ctx);

}  // namespace velmora
