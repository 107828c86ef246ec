// framesim --replay: a recording made of the server's own exchanges becomes a frame that answers
// the same commands with the same replies and plays the reports with their spacing.
#include <gtest/gtest.h>

#include <vector>

#include "core/context.h"
#include "core/link/frame_protocol.h"
#include "core/link/frame_recording.h"
#include "core/link/serial_protocol.h"
#include "fakes.h"
#include "replay.h"
#include "responder.h"

namespace velmora::framesim {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = Step::Kind;
using test::FakeClock;

template <typename R>
Bytes B(const R& r) {
    return Bytes(r.begin(), r.end());
}

Report Touch(uint16_t x, uint16_t y, uint8_t status) {
    const ContactEntry e{status, 0, x, y};
    return EncodeContactReport(&e, 1, 1);
}

// The server's connect exchange, run by the core through the recording link; then two reports,
// the first read as the reader reads (its first byte alone).
TEST(FramesimReplay, TheServersOwnExchangePlaysBackAsTheSameFrame) {
    test::TestRig rig;
    TrafficRing ring;
    RecordingComLink recorded(rig.com, ring, rig.clock);
    Ports ports{rig.clock,     recorded,      rig.usb,  rig.mouse, rig.windows, rig.launcher,
                rig.sdk,       rig.settings,  rig.autostart, rig.registry, rig.shell, rig.shell,
                rig.shell,     rig.shell,     rig.threads,   rig.debug,    &rig.monitors};
    Context ctx(ports);
    Report sizeReply = EncodeSizeReply(1920, 1080);
    sizeReply[20] = 0x5A;  // a byte only the recorded frame sends
    const Report buttonReply = EncodeButtonReply(1, 0, 0, 1);
    rig.com.onWrite = [&](const Bytes& bytes) {
        const ParsedCommand c = ParseCommand(bytes.data(), static_cast<int>(bytes.size()));
        if (c.kind == FrameCommand::Stop) rig.com.Feed(B(sizeReply));
        if (c.kind == FrameCommand::Start) rig.com.Feed(B(buttonReply));
    };
    ctx.ports.comLink.Open();
    ASSERT_TRUE(QueryFrameSizeSerial(ctx));
    ASSERT_TRUE(StartReportingSerial(ctx));
    const uint32_t startAt = rig.com.writes.back().at;
    uint8_t report[kReportSize];
    rig.clock.Advance(2000);
    rig.com.Feed(B(Touch(1000, 2000, kStatusTouching)));
    ctx.ports.comLink.Read(report, 1);
    ctx.ports.comLink.Read(report + 1, kReportSize - 1);
    rig.clock.Advance(80);
    rig.com.Feed(B(Touch(1000, 2000, kStatusLifted)));
    ctx.ports.comLink.Read(report, kReportSize);

    FrameRecording recording;
    recording.header.link = LinkKind::Serial;
    recording.header.width = 1920;
    recording.header.height = 1080;
    recording.blocks = RelativeBlocks(ring.Snapshot(rig.clock.now));
    const RecordingParse parsed = ParseRecording(FormatRecording(recording));
    ASSERT_TRUE(parsed.ok) << parsed.Error();
    const ReplayPlan plan = PlanReplay(parsed.recording, FrameOptions{});
    EXPECT_FALSE(plan.usb);
    EXPECT_EQ(plan.frame.width, 1920);
    ASSERT_EQ(plan.replies.size(), 2u);

    // The reports: after the start command as long as they came after it, then 80 ms apart.
    ASSERT_EQ(plan.steps.size(), 4u);
    EXPECT_EQ(plan.steps[0].kind, Kind::Pause);
    EXPECT_EQ(plan.steps[0].delayUs, int64_t{rig.clock.now - 80 - startAt} * 1000);
    EXPECT_EQ(plan.steps[1].kind, Kind::Raw);
    EXPECT_EQ(plan.steps[1].bytes, Bytes{kReportContact});
    EXPECT_EQ(plan.steps[1].delayUs, 0);
    EXPECT_EQ(plan.steps[2].bytes.size(), size_t{kReportSize - 1});
    EXPECT_EQ(plan.steps[2].delayUs, 80000);
    EXPECT_EQ(plan.steps[3].bytes, B(Touch(1000, 2000, kStatusLifted)));

    // The frame answers the commands the server sent with what the frame sent then.
    FrameResponder frame(LinkMode::Serial, plan.frame);
    frame.SetRecordedReplies(plan.replies);
    ASSERT_EQ(rig.com.writes.size(), 2u);
    const Bytes replies[] = {B(sizeReply), B(buttonReply)};
    for (size_t i = 0; i < 2; ++i) {
        const Bytes& command = rig.com.writes[i].bytes;
        const std::vector<Outgoing> out = frame.Receive(command.data(), command.size(), 0);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bytes, replies[i]);
    }
    EXPECT_EQ(frame.StartsSeen(), 1);
    EXPECT_TRUE(frame.Reporting());
}

TEST(FramesimReplay, RecordedRepliesAreUsedInTurnThenTheLastAgainAndOthersAreSimulated) {
    const Bytes stop = B(CommandBytes(kCodeStop));
    Bytes first = B(EncodeSizeReply(100, 100)), second = B(EncodeSizeReply(200, 200));
    FrameOptions options;
    options.width = options.height = 300;
    FrameResponder frame(LinkMode::Serial, options);
    frame.SetRecordedReplies({{stop, first}, {stop, second}});
    const Bytes expected[] = {first, second, second};
    for (const Bytes& reply : expected) {
        const std::vector<Outgoing> out = frame.Receive(stop.data(), stop.size(), 0);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].bytes, reply);
    }
    // The start command differs from any recorded one: the simulated frame answers it.
    const Bytes start = B(StartCommandBytes(true));
    const std::vector<Outgoing> out = frame.Receive(start.data(), start.size(), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, B(EncodeButtonReply(0, 0, 0, 0)));
}

// USB: exchanges skip reports, so a reply may come after one; the report stays a report. No
// start before the reports: they begin a moment after the server's.
TEST(FramesimReplay, UsbRepliesAreFoundPastReportsAndReportsGoToTheUsbLinkOnly) {
    FrameRecording r;
    r.header.link = LinkKind::Usb;
    r.header.usbVendor = 0x10C4;
    r.header.serialNumber = 77;
    const Bytes stop = B(PadToReport(CommandBytes(kCodeStop)));
    const Bytes area = B(EncodeAreaReport(1, 2, 3, 4));
    const Bytes size = B(EncodeSizeReply(4096, 2048));
    r.blocks.push_back({0, TrafficDirection::ToFrame, stop});
    r.blocks.push_back({10, TrafficDirection::FromFrame, area});
    r.blocks.push_back({20, TrafficDirection::FromFrame, size});
    r.blocks.push_back({520, TrafficDirection::FromFrame, Bytes(area.begin(), area.begin() + 12)});
    const ReplayPlan plan = PlanReplay(r, FrameOptions{});
    EXPECT_TRUE(plan.usb);
    EXPECT_EQ(plan.frame.vendorId, 0x10C4);
    EXPECT_EQ(plan.frame.serialNumber, 77);
    ASSERT_EQ(plan.replies.size(), 1u);
    EXPECT_EQ(plan.replies[0].command, stop);
    EXPECT_EQ(plan.replies[0].reply, size);
    ASSERT_EQ(plan.steps.size(), 3u);
    EXPECT_EQ(plan.steps[0].delayUs, kReplayLeadMs * 1000);
    for (size_t i = 1; i < plan.steps.size(); ++i) {
        EXPECT_EQ(plan.steps[i].kind, Kind::Event);
        EXPECT_TRUE(plan.steps[i].usbOnly);
        EXPECT_EQ(plan.steps[i].bytes.size(), size_t{kReportSize});  // a short block is padded
    }
    EXPECT_EQ(plan.steps[1].bytes, area);
    EXPECT_EQ(plan.steps[1].delayUs, 510000);
}

}  // namespace
}  // namespace velmora::framesim
