// What the calibration procedures work on: the input's context, and the receiver of the SDK's
// callbacks, which the procedures hand to the SDK.
#pragma once

#include "core/calib/sdk_callback_receiver.h"
#include "core/input/input_context.h"

namespace velmora {

struct CalibContext : InputContext {
    CalibContext(const Ports& p, const FrameSettings& settings, const LinkSinks& sinks,
                 InputSink& inputSink, DisplayMouse& mouse)
        : InputContext(p, settings, sinks, inputSink, mouse) {
        hotKeyCallbacks = &sdkCallbacks;
    }

    SdkCallbackReceiver sdkCallbacks{*this};  // handed to the SDK for its callbacks
};

}  // namespace velmora
