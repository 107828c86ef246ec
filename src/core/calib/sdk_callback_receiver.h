// What the calibration SDK calls back, on a thread of its own, handed to the core's handlers.
#pragma once

#include "core/ports.h"

namespace velmora {

struct Context;

class SdkCallbackReceiver final : public SdkCallbacks {
public:
    explicit SdkCallbackReceiver(Context& ctx) : ctx_(ctx) {}
    void OnHotKey(int event, int key, int unused) override;
    void OnHotKeyCalPoint(int event, int packedPoint) override;

private:
    Context& ctx_;
};

}  // namespace velmora
