// Frames that answer the command exchanges, scripted on the fake links.
#pragma once

#include <cstdint>
#include <vector>

#include "fakes.h"

namespace velmora::test {

inline std::vector<uint8_t> FrameReply(std::vector<uint8_t> head) {
    head.resize(64, 0);
    return head;
}
// 1920 x 1080 frame units; buttons 20..23 in bytes 6..9.
inline std::vector<uint8_t> SizeReply() { return FrameReply({0x06, 0x62, 0, 0x07, 0x80, 0, 0, 0x04, 0x38}); }
inline std::vector<uint8_t> ButtonReply() { return FrameReply({0x06, 0x65, 0, 0, 0, 0, 1, 0, 0, 1}); }
inline std::vector<uint8_t> SerialNumberReply(int32_t serial) {
    const auto u = static_cast<uint32_t>(serial);
    return FrameReply({0xFD, 0xA3, 0x83, 0, 0, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                       static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)});
}

inline bool Starts(const std::vector<uint8_t>& bytes, uint8_t b0, uint8_t b1) {
    return bytes.size() >= 2 && bytes[0] == b0 && bytes[1] == b1;
}

// A serial bridge at COM5 whose frame answers the stop and start commands.
inline void PlugSerialFrame(TestRig& rig) {
    rig.InstallSerialBridge();
    rig.com.openSucceeds = true;
    rig.com.onWrite = [&rig](const std::vector<uint8_t>& bytes) {
        if (Starts(bytes, 0x06, 0x62)) rig.com.Feed(SizeReply());
        if (Starts(bytes, 0x06, 0x65)) rig.com.Feed(ButtonReply());
    };
}
// The bridge is there but the frame behind it stays silent.
inline void PlugSilentSerialFrame(TestRig& rig) {
    rig.InstallSerialBridge();
    rig.com.openSucceeds = true;
    rig.com.onWrite = nullptr;
}

// A USB frame of the given vendor that answers the size, start and serial-number commands.
inline void PlugUsbFrame(TestRig& rig, int vendorId, int32_t serial = 0) {
    rig.usb.vendorId = vendorId;
    rig.usb.openSucceeds = true;
    rig.usb.onWrite = [&rig, serial](const std::vector<uint8_t>& bytes) {
        if (Starts(bytes, 0x06, 0x62)) rig.usb.Feed(SizeReply());
        if (Starts(bytes, 0x06, 0x65)) rig.usb.Feed(ButtonReply());
        if (Starts(bytes, 0xFD, 0xA3)) rig.usb.Feed(SerialNumberReply(serial));
    };
}
// No USB frame: Open fails and reports no vendor.
inline void UnplugUsbFrame(TestRig& rig) {
    rig.usb.vendorId = 0;
    rig.usb.openSucceeds = false;
    rig.usb.open = false;
    rig.usb.onWrite = nullptr;
}

}  // namespace velmora::test
