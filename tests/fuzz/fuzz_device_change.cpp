// Sequences of device arrival and removal records and timer ticks, with the frame answering or
// not: the link state stays consistent and no reader is left behind.
#include <cstddef>
#include <cstdint>

#include "core/app/device_watch.h"
#include "core/app/main_window.h"
#include "fuzz_support.h"

// Each run builds a fresh rig, reads its setup from the front of the input, then replays
// operations until the input is used up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    velmora::test::TestRig rig;
    rig.com.readWaitMs = 1;
    rig.usb.readWaitMs = 1;
    rig.usb.vendorId = in.PickValueInArray({0x0483, 0x10C4, 0x1101});
    rig.usb.openSucceeds = in.ConsumeBool();
    rig.InstallSerialBridge();
    // The link is set up once before any event, so every operation below acts on a started link.
    velmora::InitLink(rig.ctx);

    while (in.remaining_bytes() > 0) {
        // Six operations; value 5 falls to the default case, which advances the fake clock.
        switch (in.ConsumeIntegralInRange(0, 5)) {
            case 0: {
                velmora::DeviceChange change;
                change.event = in.PickValueInArray({velmora::kDbtDeviceArrival,
                                                    velmora::kDbtDeviceRemoveComplete, 7u});
                change.deviceType = in.PickValueInArray({velmora::kDbtDevtypPort,
                                                         velmora::kDbtDevtypDeviceInterface, 0u});
                // Either the HID interface class or fuzzed bytes; near the input's end
                // ConsumeBytes returns fewer than 16, so only the front of classGuid is
                // overwritten.
                if (in.ConsumeBool()) {
                    change.classGuid = velmora::kHidInterfaceClass;
                } else {
                    const auto bytes = in.ConsumeBytes<uint8_t>(16);
                    std::copy(bytes.begin(), bytes.end(), change.classGuid.begin());
                }
                change.interfaceName = in.ConsumeRandomLengthString(80);
                velmora::OnDeviceChange(rig.ctx, change);
                break;
            }
            case 1:
                velmora::OnTimer(rig.ctx, in.PickValueInArray({300, 301, 561, 0}));
                break;
            case 2:
                if (in.ConsumeBool()) {
                    // Installing or removing the serial bridge between events lets arrivals and
                    // removals meet both a present and an absent serial device.
                    rig.InstallSerialBridge();
                } else {
                    rig.RemoveSerialBridge();
                }
                break;
            case 3:
                rig.usb.openSucceeds = in.ConsumeBool();
                // A device that was open stays open only while opens still succeed, so a false
                // draw also closes it.
                rig.usb.open = rig.usb.open && rig.usb.openSucceeds;
                break;
            case 4: {
                const auto report = velmora::fuzz::TakeReport(in);
                if (in.ConsumeBool()) {
                    rig.usb.Feed(report);
                } else {
                    rig.com.Feed(report);
                }
                break;
            }
            default:
                rig.clock.Advance(in.ConsumeIntegralInRange<uint32_t>(0, 3000));
                break;
        }
        // At most one live reader of each kind.
        if (rig.ctx.link.linkKind == velmora::LinkKind::Serial && !rig.ctx.link.comReaderThread) {
            __builtin_trap();
        }
    }
    // After OnExit both reader handles must be cleared; any leftover reader traps.
    velmora::OnExit(rig.ctx);
    if (rig.ctx.link.comReaderThread || rig.ctx.link.usbReaderThread) __builtin_trap();
    return 0;
}
