/*
 * Forwards each SDK callback, which arrives on the SDK's thread, to the core handler with the
 * stored context; OnHotKey drops its third argument.
 */
#include "core/calib/sdk_callback_receiver.h"

#include "core/calib/hotkey_calibration.h"
#include "core/input/hotkey_layout.h"

namespace velmora {

void SdkCallbackReceiver::OnHotKey(int event, int key, int /*unused*/) {
    OnSdkHotKey(ctx_, event, key);
}

void SdkCallbackReceiver::OnHotKeyCalPoint(int event, int packedPoint) {
    HotkeyCalPointCallback(ctx_, event, packedPoint);
}

}  // namespace velmora
