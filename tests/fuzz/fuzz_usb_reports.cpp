// The USB report decoder and the contact-report decoder with arbitrary reports.
#include <cstddef>
#include <cstdint>

#include "core/link/readers.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    velmora::test::TestRig rig;
    rig.usb.open = true;
    rig.ctx.link.connected = true;
    rig.ctx.settings.shortcutSetting = in.ConsumeBool() ? 1 : 0;
    // The table lives across the loop, so each report is decoded against the contact states the
    // earlier reports left.
    velmora::ContactTable table = velmora::LiftedContactTable();
    while (in.remaining_bytes() > 0) {
        const std::vector<uint8_t> report = velmora::fuzz::TakeReport(in);
        // Gaps of 0 to 300 fake ms between reports let time-dependent paths in the reader see both
        // bursts and pauses.
        rig.clock.Advance(in.ConsumeIntegralInRange<uint32_t>(0, 300));
        rig.usb.Feed(report);
        // The same bytes go through the USB reader by way of the fake link and, below, straight
        // into the contact decoder.
        velmora::ReadUsbReport(rig.ctx);
        const velmora::ContactReportResult r = velmora::ApplyContactReport(table, report.data());
        if (r.upCount > velmora::kMaxContacts) __builtin_trap();
        for (const auto& rec : table.records) {
            if (rec.state > 2) __builtin_trap();
        }
    }
    return 0;
}
