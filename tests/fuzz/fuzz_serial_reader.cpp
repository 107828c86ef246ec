// The serial byte stream through the serial reader, on fake time: bytes arrive in chunks at
// delays taken from the input, with a board application registered, a calibration counting
// replies, and the frame events and mouse recorded. Whatever arrives, the reader neither crashes
// nor leaves a contact in a state outside Down, Move, Up, and it ends when told to.
#include <cstddef>
#include <cstdint>

#include "core/link/readers.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    velmora::test::TestRig rig;
    rig.com.open = true;
    rig.com.readWaitMs = 1;
    rig.windows.liveWindows[77] = true;
    rig.ctx.board.boardWindow = 77;
    rig.ctx.board.boardRequested = 1;
    rig.ctx.settings.shortcutSetting = in.ConsumeBool() ? 1 : 0;
    rig.ctx.link.calibReplyCount = in.ConsumeIntegralInRange(0, 3);

    uint32_t at = rig.clock.now;
    while (in.remaining_bytes() > 0) {
        at += in.ConsumeIntegralInRange<uint32_t>(0, 400);
        if (in.ConsumeBool()) {
            // Something shaped like a report, cut anywhere.
            std::vector<uint8_t> report = velmora::fuzz::TakeReport(in);
            if (in.ConsumeBool()) report[0] = velmora::kReportContact;
            report.resize(in.ConsumeIntegralInRange<size_t>(1, report.size()));
            rig.com.Feed(at, report);
        } else {
            rig.com.Feed(at, in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 80)));
        }
    }
    const uint32_t end = at + 1000;
    rig.clock.onAdvance = [&rig, end](uint32_t now) {
        if (now >= end) rig.ctx.link.comReaderStop = true;
    };
    velmora::ComReaderThread(rig.ctx, rig.ctx.link.comReaderGeneration);

    if (rig.clock.now - end > 60000) __builtin_trap();  // it ended soon after the stop
    for (const auto& rec : rig.ctx.contacts.records) {
        if (rec.state > 2) __builtin_trap();
    }
    return 0;
}
