// Throughput of the serial path for contact reports: the framer of ComReaderThread, contact
// decoding, ForwardContacts and EmulateMouse, over an in-memory byte stream with null outputs.
// Figures are reports per second (items/s); BM_DecodeWithGestures runs the same stream with
// GESTURES=1, where every stroke's two fingers make a two-finger gesture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/context.h"
#include "core/input/board_link.h"
#include "core/link/frame_protocol.h"
#include "core/link/frame_recording.h"
#include "core/link/readers.h"
#include "null_ports.h"

namespace velmora {
namespace {

using namespace velmora::test;  // the null ports

constexpr int kReportsPerStroke = 20;
constexpr int kStrokes = 1024;                 // 20480 reports, 1.25 MB of stream
constexpr uint32_t kReportIntervalMs = 5;      // a frame reporting at 200 Hz
constexpr WindowHandle kBoardWindow = 0x1001;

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
    Bench(bool forwardTables, bool gestures) : com(clock, kReportIntervalMs) {
        ctx.settings.gesturesSetting = gestures ? 1 : 0;
        com.Bind(&ctx);
        com.Load(&Stream());
        // The board application asks again for every stroke.
        if (forwardTables) {
            com.onReport = [this](size_t report) {
                if (report % kReportsPerStroke == 0) OnBoardRequest(ctx, kBoardWindow);
            };
        }
    }
    static const std::vector<uint8_t>& Stream() {
        static const std::vector<uint8_t> stream = BuildStream();
        return stream;
    }

    SteppedClock clock;
    StreamComLink com;
    NullPorts nulls;
    NullMessenger& windows = nulls.windows;  // what reached the board and the mouse
    NullMouse& mouse = nulls.mouse;
    IgnoreFrameEvents frameEvents;
    NoCalibration calibration;
    Context ctx{nulls.On(clock, com), ContextOptions{&frameEvents, &calibration}};
};

void RunDecode(benchmark::State& state, bool forwardTables, bool gestures = false) {
    Bench b(forwardTables, gestures);
    const int64_t reports = static_cast<int64_t>(Bench::Stream().size() / kReportSize);
    const uint32_t generation = b.ctx.link.comReaderGeneration.load();
    for (auto _ : state) {
        b.com.Load(&Bench::Stream());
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
void BM_DecodeWithGestures(benchmark::State& state) { RunDecode(state, false, true); }

// What the frame recording adds to each report the serial reader reads: its first byte and the
// rest, two appends to the full 8 MiB ring (every append then drops the oldest).
void BM_RecordReport(benchmark::State& state) {
    TrafficRing ring;
    uint8_t report[kReportSize] = {kReportContact};
    uint32_t ms = 0;
    for (int i = 0; i < (1 << 18); ++i) {  // full before timing
        ring.Append(ms, TrafficDirection::FromFrame, report, 1);
        ring.Append(ms, TrafficDirection::FromFrame, report + 1, kReportSize - 1);
    }
    for (auto _ : state) {
        ring.Append(ms, TrafficDirection::FromFrame, report, 1);
        ring.Append(ms, TrafficDirection::FromFrame, report + 1, kReportSize - 1);
        benchmark::DoNotOptimize(report);
    }
    state.counters["ring_bytes"] = static_cast<double>(ring.BytesHeld());
}

BENCHMARK(BM_RecordReport);
BENCHMARK(BM_DecodeContactReports);
BENCHMARK(BM_DecodeAndForwardToBoard);
BENCHMARK(BM_DecodeWithGestures);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
