// Prints the serial reader's per-report stage times that velmora.exe keeps in a shared block
// when it is started with --report-stages, for the benchmark:
//   report_stages.exe [--name BLOCK]
// BLOCK is the name velmora.exe gives in its debug line "Report stages: BLOCK"; by default the
// block of the running server (the process of the window "kv_boardser"). Prints
//   FREQ <QueryPerformanceFrequency>
//   REPORT <n> <thread id> <key> <bytes in> <complete> <decoded> <forwarded> <mouse sent>
// (times in QueryPerformanceCounter ticks), then "DROPPED <count>" for reports of the ring's
// span that were being rewritten while read. Prints only FREQ when there is no such block, or
// one too small to be the server's.
#include <windows.h>
#include <shellapi.h>

#include <cinttypes>
#include <cstdio>
#include <cwchar>
#include <string>

#include "core/link/report_stages.h"

namespace {

std::wstring ServerBlockName() {
    HWND link = FindWindowW(nullptr, L"kv_boardser");
    DWORD pid = 0;
    if (link) GetWindowThreadProcessId(link, &pid);
    if (!pid) return {};
    const std::string name = velmora::ReportStagesBlockName(pid);
    return std::wstring(name.begin(), name.end());  // ASCII
}

}  // namespace

int main() {
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    std::printf("FREQ %" PRId64 "\n", static_cast<int64_t>(freq.QuadPart));
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring name;
    for (int i = 1; argv && i + 1 < argc; ++i) {
        if (!std::wcscmp(argv[i], L"--name")) name = argv[++i];
    }
    if (name.empty()) name = ServerBlockName();
    if (name.empty()) return 0;
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view) return 0;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(view, &info, sizeof info) != sizeof info ||
        info.RegionSize < sizeof(velmora::StageRingBlock)) {
        return 0;
    }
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
