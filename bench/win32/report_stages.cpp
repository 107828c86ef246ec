// Prints the serial reader's per-report stage times that velmora.exe keeps in the shared block
// "Local\VelmoraReportStages", for the benchmark:
//   FREQ <QueryPerformanceFrequency>
//   REPORT <n> <thread id> <key> <bytes in> <complete> <decoded> <forwarded> <mouse sent>
// (times in QueryPerformanceCounter ticks), then "DROPPED <count>" for reports of the ring's
// span that were being rewritten while read. Prints only FREQ when velmora.exe does not run.
#include <windows.h>

#include <cinttypes>
#include <cstdio>

#include "core/link/report_stages.h"

int main() {
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    std::printf("FREQ %" PRId64 "\n", static_cast<int64_t>(freq.QuadPart));
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, L"Local\\VelmoraReportStages");
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
    if (!view) return 0;
    velmora::StageRing ring(*static_cast<velmora::StageRingBlock*>(view));
    const uint32_t published = ring.Published();
    const uint32_t first =
        published > velmora::kStageRingSlots ? published - velmora::kStageRingSlots : 0;
    uint32_t dropped = 0;
    for (uint32_t n = first; n < published; ++n) {
        velmora::ReportStages s;
        if (!ring.Read(n, &s)) {
            ++dropped;
            continue;
        }
        std::printf("REPORT %u %u %u", n, s.thread, s.key);
        for (uint64_t t : s.ticks) std::printf(" %" PRIu64, t);
        std::printf("\n");
    }
    std::printf("DROPPED %u\n", dropped);
    return 0;
}
