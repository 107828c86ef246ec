// What the input layer works on: the link's context, and the state of the board link, the mouse
// and gesture emulation, the areas and the Touch Test.
#pragma once

#include "core/input/area_timing.h"
#include "core/input/board_link_state.h"
#include "core/input/gesture_emulation.h"
#include "core/input/mouse_emulation.h"
#include "core/input/screen_mapping.h"
#include "core/input/touch_pause.h"
#include "core/input/touch_test_mode.h"
#include "core/link/link_context.h"

namespace velmora {

// What the input asks of the layers above.
class InputSink {
public:
    virtual ~InputSink() = default;
    // With the contact table as the last report left it: true when the report is taken above
    // (Identify's prompts) and gives no mouse input.
    virtual bool TakesTouch() = 0;
};

struct InputContext : LinkContext {
    // screenMouse: where the mouse port is routed, so that absolute events land on the chosen
    // monitor; it may be built after this context, and the caller routes the port once it is.
    InputContext(const Ports& p, const FrameSettings& settings, const LinkSinks& sinks,
                 InputSink& input, DisplayMouse& mouse)
        : LinkContext(p, settings, sinks), screenMouse(mouse), inputSink(input) {}

    BoardLinkState board;
    MouseEmulationState mouseEmulation;
    GestureState gestures;  // with GESTURES=1, around the mouse emulation
    AreaTimingState areaTiming;
    TouchTest touchTest;  // while it is up, touches and events are drawn, not delivered
    TouchPause touchPause;  // while paused, touches and events act on nothing
    DisplayMouse& screenMouse;
    InputSink& inputSink;
    // The SDK's hotkey callbacks, handed to the SDK with a layout; set by the layer that
    // receives them, before anything runs.
    SdkCallbacks* hotKeyCallbacks = nullptr;
};

}  // namespace velmora
