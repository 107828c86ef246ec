// Throughput of the serial path for contact reports: the framer of ComReaderThread, contact
// decoding, ForwardContacts and EmulateMouse, over an in-memory byte stream with null outputs.
// Figures are reports per second (items/s).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/context.h"
#include "core/input/board_link.h"
#include "core/link/frame_protocol.h"
#include "core/link/readers.h"
#include "null_ports.h"

namespace velmora {
namespace {

using namespace velmora::test;  // the null ports

constexpr int kReportsPerStroke = 20;
constexpr int kStrokes = 1024;                 // 20480 reports, 1.25 MB of stream
constexpr uint32_t kReportIntervalMs = 5;      // a frame reporting at 200 Hz
constexpr WindowHandle kBoardWindow = 0x1001;

// Time moves only when something sleeps or a report begins; nothing ever waits for real.
class SteppedClock : public Clock {
public:
    uint32_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override { now += ms; }
    uint32_t now = 1000;
};

// Hands out a pre-built stream; when it runs dry it stops the reader.
class StreamComLink : public ComLink {
public:
    StreamComLink(SteppedClock& clock, const std::vector<uint8_t>& stream)
        : clock_(clock), stream_(stream) {}
    void Bind(Context* ctx, bool requestEveryStroke) {
        ctx_ = ctx;
        requestEveryStroke_ = requestEveryStroke;
    }
    void Rewind() { pos_ = 0; }

    int Open() override { return 1; }
    int IsOpen() override { return 1; }
    int Close() override { return 1; }
    int Write(const uint8_t*, unsigned long count) override { return static_cast<int>(count); }
    void PurgeInput() override {}
    LinkWait Wait(uint32_t, bool forInput) override {
        if (forInput && pos_ < stream_.size()) return LinkWait::Input;
        ctx_->link.comReaderStop = true;  // dry: the run ends
        return LinkWait::Woken;
    }
    void Wake() override {}
    int Read(uint8_t* buffer, unsigned long count) override {
        const size_t left = stream_.size() - pos_;
        if (left == 0) {
            ctx_->link.comReaderStop = true;
            return 0;
        }
        if (pos_ % kReportSize == 0) {
            clock_.now += kReportIntervalMs;
            // The board application asks again for every stroke.
            if (requestEveryStroke_ && (pos_ / kReportSize) % kReportsPerStroke == 0) {
                OnBoardRequest(*ctx_, kBoardWindow);
            }
        }
        const size_t n = count < left ? count : left;
        std::memcpy(buffer, stream_.data() + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }

private:
    SteppedClock& clock_;
    const std::vector<uint8_t>& stream_;
    Context* ctx_ = nullptr;
    bool requestEveryStroke_ = false;
    size_t pos_ = 0;
};

// Two fingers per stroke: a touch, moves that drift a little, a lift; each stroke somewhere else
// on the frame, so taps, drags and the odd double tap all occur.
std::vector<uint8_t> BuildStream() {
    std::vector<uint8_t> stream;
    stream.reserve(static_cast<size_t>(kStrokes) * kReportsPerStroke * kReportSize);
    for (int s = 0; s < kStrokes; ++s) {
        const uint16_t baseX = static_cast<uint16_t>((s * 7919) % 30000);
        const uint16_t baseY = static_cast<uint16_t>((s * 104729) % 30000);
        for (int r = 0; r < kReportsPerStroke; ++r) {
            const bool last = r == kReportsPerStroke - 1;
            const uint8_t status = last ? 2 : 3;
            const uint16_t x = static_cast<uint16_t>(baseX + 13 * r);
            const uint16_t y = static_cast<uint16_t>(baseY + 7 * r);
            const ContactEntry entries[] = {
                {status, 0, x, y},
                {status, 1, static_cast<uint16_t>(x + 2000), static_cast<uint16_t>(y + 1500)},
                {0, 9, 0, 0},  // end of list
            };
            const Report report = EncodeContactReport(entries, 3, 2);
            stream.insert(stream.end(), report.begin(), report.end());
        }
    }
    return stream;
}

struct Bench {
    explicit Bench(bool forwardTables) : com(clock, Stream()) {
        com.Bind(&ctx, forwardTables);
    }
    static const std::vector<uint8_t>& Stream() {
        static const std::vector<uint8_t> stream = BuildStream();
        return stream;
    }

    SteppedClock clock;
    StreamComLink com;
    NullUsbLink usb;
    NullMouse mouse;
    NullMessenger windows;
    NullLauncher launcher;
    NullSdk sdk;
    NullSettings settings;
    NullAutostart autostart;
    NullRegistry registry;
    NullShell shell;
    NullThreads threads;
    NullDebug debug;
    IgnoreFrameEvents frameEvents;
    NoCalibration calibration;
    Context ctx{Ports{clock, com, usb, mouse, windows, launcher, sdk, settings, autostart, registry,
                      shell, threads, debug, frameEvents, calibration}};
};

void RunDecode(benchmark::State& state, bool forwardTables) {
    Bench b(forwardTables);
    const int64_t reports = static_cast<int64_t>(Bench::Stream().size() / kReportSize);
    const uint32_t generation = b.ctx.link.comReaderGeneration.load();
    for (auto _ : state) {
        b.com.Rewind();
        ComReaderThread(b.ctx, generation);
    }
    benchmark::DoNotOptimize(b.mouse.sink);
    benchmark::DoNotOptimize(b.windows.sink);
    const double runs = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * reports);
    state.SetBytesProcessed(state.iterations() * reports * kReportSize);
    state.counters["mouse_events_per_report"] = static_cast<double>(b.mouse.events) / (runs * reports);
    state.counters["tables_per_report"] = static_cast<double>(b.windows.tables) / (runs * reports);
}

void BM_DecodeContactReports(benchmark::State& state) { RunDecode(state, false); }
void BM_DecodeAndForwardToBoard(benchmark::State& state) { RunDecode(state, true); }

BENCHMARK(BM_DecodeContactReports);
BENCHMARK(BM_DecodeAndForwardToBoard);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
