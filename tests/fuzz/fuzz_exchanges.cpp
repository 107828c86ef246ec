// Every serial and USB command exchange, and the start-up, with the frame's replies fuzzed:
// whatever comes back, each ends within its time limit and the server is left in a defined state.
#include <cstddef>
#include <cstdint>

#include "core/app/main_window.h"
#include "core/link/serial_protocol.h"
#include "core/link/usb_protocol.h"
#include "fuzz_support.h"

namespace {

using velmora::test::TestRig;

// Replies at fuzzed times, in fuzzed chunk sizes on the serial side.
void FeedReplies(FuzzedDataProvider& in, TestRig& rig) {
    uint32_t at = rig.clock.now;
    const int count = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        at += in.ConsumeIntegralInRange<uint32_t>(0, 700);
        std::vector<uint8_t> report = velmora::fuzz::TakeReport(in);
        if (in.ConsumeBool()) {
            rig.usb.Feed(at, report);
        } else {
            report.resize(in.ConsumeIntegralInRange<size_t>(1, report.size()));
            rig.com.Feed(at, report);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    TestRig rig;
    rig.com.readWaitMs = 1;
    rig.usb.readWaitMs = 1;
    rig.com.open = in.ConsumeBool();
    rig.usb.open = in.ConsumeBool();
    rig.usb.openSucceeds = in.ConsumeBool();
    rig.usb.vendorId = in.PickValueInArray({0x0483, 0x10C4, 0x1101, 0});
    rig.com.readError = in.ConsumeBool();
    rig.ctx.settings.calibratePoints = in.PickValueInArray({4, 9, 25, 7});
    rig.InstallSerialBridge();
    FeedReplies(in, rig);

    velmora::Context& ctx = rig.ctx;
    const uint32_t start = rig.clock.now;
    switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0: velmora::QueryFrameSizeSerial(ctx); break;
        case 1: velmora::StartReportingSerial(ctx); break;
        case 2: velmora::ConnectSerial(ctx); break;
        case 3: velmora::EnterCalibrationSerial(ctx); break;
        case 4: velmora::QueryFrameSizeUsb(ctx); break;
        case 5: velmora::StartReportingUsb(ctx); break;
        case 6: velmora::EnterCalibrationUsb(ctx); break;
        case 7: velmora::ResumeReportingUsb(ctx); break;
        case 8: velmora::ResetCalibrationUsb(ctx); break;
        case 9: velmora::ReadSerialNumberUsb(ctx); break;
        case 10: (void)velmora::ReadCalibrationReplyUsb(ctx); break;
        default: velmora::InitLink(ctx); break;
    }
    // The longest exchange (start-up: the USB size query, start and serial number) stays well
    // under a minute of fake time.
    if (rig.clock.now - start > 60000) __builtin_trap();
    return 0;
}
