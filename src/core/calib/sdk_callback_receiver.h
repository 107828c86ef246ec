// What the calibration SDK calls back, on a thread of its own, handed to the core's handlers.
#pragma once

#include "core/ports.h"

namespace velmora {

struct CalibContext;

class SdkCallbackReceiver final : public SdkCallbacks {
public:
    explicit SdkCallbackReceiver(CalibContext& ctx) : ctx_(ctx) {}
    void OnHotKey(int event, int key, int unused) override;
    void OnHotKeyCalPoint(int event, int packedPoint) override;

private:
    CalibContext& ctx_;
};

}  // namespace velmora
