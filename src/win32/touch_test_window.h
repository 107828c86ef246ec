// The Touch Test window: full screen on the frame's display, painting the core's picture of
// what the frame reports until Esc or a minute without a report.
#pragma once

#include <windows.h>

#include <functional>

namespace velmora {
struct Context;
}

// Runs the window in a loop of its own (the caller's window stays put meanwhile) and returns
// once it has closed; the touches go back to the mouse and the board then.
// onOpen runs once the test takes the touches.
void RunTouchTest(velmora::Context& ctx, HWND owner, const std::function<void()>& onOpen = {});
