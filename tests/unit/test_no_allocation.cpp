// Months of uptime: the report paths make no heap allocation per report once warmed up. This
// binary's operator new counts while counting is on; each path runs over a stream and over the
// same stream twice, and both runs must cost the same number of allocations (whatever a reader
// start costs, nothing more per report).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/link/calibration_handlers.h"
#include "core/context.h"
#include "core/input/board_link.h"
#include "core/input/frame_event_delivery.h"
#include "core/link/frame_protocol.h"
#include "core/link/readers.h"
#include "core/link/report_stages.h"
#include "allocation_counter.h"
#include "null_ports.h"

namespace velmora::test {
namespace {

constexpr WindowHandle kBoard = 0x1001;
constexpr uint32_t kReportGapMs = 30;  // apart enough for the USB shortcut gate

// USB reports from memory, one a read; dry, it stops the reader.
class StreamUsb : public UsbLink {
public:
    StreamUsb(SteppedClock& clock, Context*& ctx) : clock_(clock), ctx_(ctx) {}
    void Load(const std::vector<uint8_t>* stream) { stream_ = stream, pos_ = 0; }
    int Open() override { return kVendorStm; }
    int IsOpen() override { return 1; }
    int Close() override { return 1; }
    int Write(const uint8_t*, int count) override { return count; }
    LinkWait Wait(uint32_t, bool forInput) override {
        if (forInput && pos_ < stream_->size()) return LinkWait::Input;
        ctx_->link.usbReaderStop = true;
        return LinkWait::Woken;
    }
    void Wake() override {}
    int Read(uint8_t* buffer, int count) override {
        if (pos_ >= stream_->size() || count < kReportSize) return 0;
        clock_.now += kReportGapMs;
        std::memcpy(buffer, stream_->data() + pos_, kReportSize);
        pos_ += kReportSize;
        return kReportSize;
    }

private:
    SteppedClock& clock_;
    Context*& ctx_;
    const std::vector<uint8_t>* stream_ = nullptr;
    size_t pos_ = 0;
};

// Stage times into a ring, as the server keeps them.
struct RingTrace : ReportTrace {
    std::unique_ptr<StageRingBlock> block{new StageRingBlock()};
    StageRing ring{*block};
    uint64_t ticks = 0;
    uint64_t Ticks() override { return ++ticks; }
    uint32_t CurrentThreadId() override { return 1; }
    void Publish(const ReportStages& stages) override { ring.Publish(stages); }
};

struct Rig {
    Rig() {
        clock.now = 100000;  // well past the area rules' start-up window
        ctx.ports.trace = &trace;
        com.Bind(&ctx);
        com.onReport = [this](size_t) { OnBoardRequest(ctx, kBoard); };  // asks for every stroke
        frameEvents.Bind(ctx);
        windows.toolWindow = kBoard;
        ctx.settings.shortcutSetting = 1;
        ctx.link.connected = true;
        ComputeBand();
    }
    void ComputeBand() {
        ctx.link.shortcutBand.xLow = 7;
        ctx.link.shortcutBand.xHigh = 32760;
        ctx.link.shortcutBand.yLow = 16310;
        ctx.link.shortcutBand.yHigh = 16456;
    }
    long SerialRun(const std::vector<uint8_t>& stream) {
        com.Load(&stream);
        return Allocations([this] { ComReaderThread(ctx, ctx.link.comReaderGeneration.load()); });
    }
    long UsbRun(const std::vector<uint8_t>& stream) {
        usb.Load(&stream);
        return Allocations([this] { UsbReaderThread(ctx, ctx.link.usbReaderGeneration.load()); });
    }

    Context* self = &ctx;
    RingTrace trace;
    SteppedClock clock;
    StreamComLink com{clock, kReportGapMs};
    StreamUsb usb{clock, self};
    NullPorts nulls;
    NullMessenger& windows = nulls.windows;  // what reached the board and the mouse
    NullMouse& mouse = nulls.mouse;
    FrameEventDelivery frameEvents;
    NoCalibration calibration;
    NullLogFile logFile;  // status lines (shortcut keys, calibration replies) are posted to it
    Context ctx{WithLog(nulls.On(clock, com, &usb), &logFile),
                ContextOptions{&frameEvents, &calibration}};

    static Ports WithLog(Ports p, LogFile* file) {
        p.logFile = file;
        return p;
    }
};

void Append(std::vector<uint8_t>& stream, const Report& r) { stream.insert(stream.end(), r.begin(), r.end()); }

// Two-finger strokes, with an area, the side buttons and a calibration reply between them.
std::vector<uint8_t> SerialStream(int strokes) {
    std::vector<uint8_t> s;
    for (int k = 0; k < strokes; ++k) {
        const uint16_t x = static_cast<uint16_t>(1000 + 97 * k), y = static_cast<uint16_t>(2000 + 31 * k);
        for (int r = 0; r < 12; ++r) {
            const uint8_t status = r == 11 ? 2 : 3;
            const ContactEntry e[] = {{status, 0, static_cast<uint16_t>(x + 9 * r), y},
                                      {status, 1, static_cast<uint16_t>(x + 3000), static_cast<uint16_t>(y + 9 * r)},
                                      {0, 9, 0, 0}};
            Append(s, EncodeContactReport(e, 3, 2));
        }
        Append(s, EncodeAreaReport(x, static_cast<uint16_t>(x + 5000), y, static_cast<uint16_t>(y + 4000)));
        Append(s, EncodeButtonReport(k % 2, 0, 1, 0));
        Append(s, EncodeCalibrationReply(static_cast<uint8_t>(k % 4), 0));
    }
    return s;
}

// Strokes whose lifts are lost: contact 1 drops out of the reports and contact 0 is never
// lifted, so each is lifted once the frame has not named it for the expiry (contact 1 with a
// later report, contact 0 at one of the button reports that follow the stroke).
std::vector<uint8_t> LostLiftStream(int strokes) {
    constexpr int kPastExpiry = static_cast<int>(kContactExpiryMs / kReportGapMs) + 2;
    std::vector<uint8_t> s;
    for (int k = 0; k < strokes; ++k) {
        const uint16_t x = static_cast<uint16_t>(1000 + 97 * k), y = static_cast<uint16_t>(2000 + 31 * k);
        for (int r = 0; r < 2 * kPastExpiry; ++r) {
            const ContactEntry e[] = {{3, 0, static_cast<uint16_t>(x + 9 * r), y},
                                      {3, 1, static_cast<uint16_t>(x + 3000), static_cast<uint16_t>(y + 9 * r)}};
            const int named = r < kPastExpiry / 2 ? 2 : 1;
            Append(s, EncodeContactReport(e, named, static_cast<uint8_t>(named)));
        }
        for (int r = 0; r < kPastExpiry; ++r) Append(s, EncodeButtonReport(r % 2, 0, 0, 0));
    }
    return s;
}

// Shortcut keys, areas and buttons as a USB frame sends them.
std::vector<uint8_t> UsbStream(int rounds) {
    std::vector<uint8_t> s;
    for (int k = 0; k < rounds; ++k) {
        Append(s, EncodeShortcutReport(3, static_cast<uint16_t>(16330 + 5 * (k % 20))));
        for (int a = 0; a < 4; ++a) Append(s, EncodeAreaReport(100, 9000, 200, 7000));
        Append(s, EncodeButtonReport(0, k % 2, 0, 1));
    }
    return s;
}

std::vector<uint8_t> Twice(const std::vector<uint8_t>& s) {
    std::vector<uint8_t> t = s;
    t.insert(t.end(), s.begin(), s.end());
    return t;
}

TEST(NoAllocationPerReport, SerialContactsBoardMouseAndFrameEvents) {
    Rig rig;
    const std::vector<uint8_t> once = SerialStream(40), twice = Twice(once);
    rig.SerialRun(once);  // warm-up: buffers reach their size
    const long a = rig.SerialRun(once);
    const long b = rig.SerialRun(twice);
    EXPECT_EQ(a, b) << "allocations grow with the number of reports";
    EXPECT_GT(rig.windows.tables, 0u);
    EXPECT_GT(rig.mouse.events, 0u);
    EXPECT_GT(rig.trace.ring.Published(), 0u);
}

// The same strokes with GESTURES=1, where each one is a two-finger gesture.
TEST(NoAllocationPerReport, SerialContactsWithGestures) {
    Rig rig;
    rig.ctx.settings.gesturesSetting = 1;
    const std::vector<uint8_t> once = SerialStream(40), twice = Twice(once);
    rig.SerialRun(once);
    const long a = rig.SerialRun(once);
    const long b = rig.SerialRun(twice);
    EXPECT_EQ(a, b) << "allocations grow with the number of reports";
    EXPECT_GT(rig.mouse.events, 0u);
}

TEST(NoAllocationPerReport, SerialLostLiftsWithGesturesOffAndOn) {
    for (int gestures : {0, 1}) {
        SCOPED_TRACE(gestures);
        Rig rig;
        rig.ctx.settings.gesturesSetting = gestures;
        const std::vector<uint8_t> once = LostLiftStream(20), twice = Twice(once);
        rig.SerialRun(once);
        const long a = rig.SerialRun(once);
        const long b = rig.SerialRun(twice);
        EXPECT_EQ(a, b) << "allocations grow with the number of reports";
        // No report lifted the last stroke's contact 0: the expiry did.
        for (const ContactRecord& r : rig.ctx.contacts.records) {
            EXPECT_EQ(r.state, static_cast<uint8_t>(ContactState::Up));
        }
    }
}

TEST(NoAllocationPerReport, UsbShortcutKeysAreasAndButtons) {
    Rig rig;
    const std::vector<uint8_t> once = UsbStream(40), twice = Twice(once);
    rig.UsbRun(once);
    const long a = rig.UsbRun(once);
    const long b = rig.UsbRun(twice);
    EXPECT_EQ(a, b) << "allocations grow with the number of reports";
}

}  // namespace
}  // namespace velmora::test
