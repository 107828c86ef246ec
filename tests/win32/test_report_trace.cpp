// The benchmark's block of stage times: written only when its view takes a whole ring, whatever
// another program made first under the name, and read back by another mapping of the name.
#include <gtest/gtest.h>

#include <string>

#include "core/link/report_stages.h"
#include "win32/report_trace.h"
#include "win32/unique_handle.h"

namespace velmora {
namespace {

std::wstring BlockName(const wchar_t* what) {
    return L"Local\\VelmoraTraceTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + what;
}

ReportStages Stages(uint32_t key) {
    ReportStages s;
    s.thread = GetCurrentThreadId();
    s.key = key;
    for (uint32_t i = 0; i < kStageCount; ++i) s.ticks[i] = 1000 * key + i;
    return s;
}

TEST(ReportTrace, ASectionMadeFirstThatCannotTakeTheRingIsNeverWritten) {
    const DWORD ringBytes = sizeof(StageRingBlock);
    const DWORD pageBytes = 4096;
    struct Case {
        const wchar_t* what;
        DWORD protect;
        DWORD bytes;
        bool used;
    } cases[] = {
        {L"4 KB", PAGE_READWRITE, 4096, false},
        {L"the ring's last page missing", PAGE_READWRITE, (ringBytes - 1) / pageBytes * pageBytes, false},
        {L"pages reserved only", PAGE_READWRITE | SEC_RESERVE, ringBytes, false},
        {L"a whole ring", PAGE_READWRITE, ringBytes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what);
        const std::wstring name = BlockName(c.what);
        vfw::UniqueHandle squatter(
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, c.protect, 0, c.bytes, name.c_str()));
        ASSERT_TRUE(squatter);
        Win32ReportTrace trace;
        EXPECT_EQ(c.used, trace.Open(name));
        trace.Publish(Stages(7));  // refused: nothing is written, nothing faults
        trace.Publish(Stages(8));
        if (c.protect & SEC_RESERVE) continue;  // nothing of it can be read either
        vfw::UniqueView view(MapViewOfFile(squatter.get(), FILE_MAP_READ, 0, 0, 0));
        ASSERT_TRUE(view);
        // The first word of the block counts the reports written into it.
        EXPECT_EQ(c.used ? 2u : 0u, *static_cast<const uint32_t*>(view.get()));
    }
}

TEST(ReportTrace, ReportsArePublishedUnderTheNameForTheBenchmark) {
    const std::wstring name = BlockName(L"read back");
    Win32ReportTrace trace;
    ASSERT_TRUE(trace.Open(name));
    for (uint32_t key = 1; key <= 3; ++key) trace.Publish(Stages(key));

    vfw::UniqueHandle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    ASSERT_TRUE(mapping);
    vfw::UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(view);
    StageRing ring(*static_cast<StageRingBlock*>(view.get()));
    ASSERT_EQ(3u, ring.Published());
    for (uint32_t n = 0; n < 3; ++n) {
        ReportStages s;
        ASSERT_TRUE(ring.Read(n, &s));
        EXPECT_EQ(n + 1, s.key);
        EXPECT_EQ(Stages(n + 1).ticks[kStageMouseSent], s.ticks[kStageMouseSent]);
    }
}

}  // namespace
}  // namespace velmora
