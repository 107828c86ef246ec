// The ring of per-report stage times: what a reader gets back, across wrap-around and while the
// writer keeps rewriting the slots under it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/link/report_stages.h"

namespace velmora {
namespace {

// Every field derived from the report number, so that a mix of two reports shows.
ReportStages StagesOf(uint32_t n) {
    ReportStages s;
    s.thread = n ^ 0x5a5a5a5au;
    s.key = n * 7u;
    for (uint32_t i = 0; i < kStageCount; ++i) {
        s.ticks[i] = (static_cast<uint64_t>(n) << 32 | 0x10000000u) + i;  // both halves change
    }
    return s;
}

bool SameAs(const ReportStages& s, uint32_t n) {
    const ReportStages want = StagesOf(n);
    if (s.thread != want.thread || s.key != want.key) return false;
    for (uint32_t i = 0; i < kStageCount; ++i) {
        if (s.ticks[i] != want.ticks[i]) return false;
    }
    return true;
}

struct Ring {
    std::unique_ptr<StageRingBlock> block{new StageRingBlock()};  // zeroed: empty
    StageRing ring{*block};
};

TEST(ReportStages, KeepsTheLastSlotsAcrossWrapAround) {
    Ring r;
    ReportStages out;
    EXPECT_FALSE(r.ring.Read(0, &out)) << "an empty ring holds nothing";
    const uint32_t total = kStageRingSlots + 10;
    for (uint32_t n = 0; n < total; ++n) r.ring.Publish(StagesOf(n));
    EXPECT_EQ(r.ring.Published(), total);

    struct Case { uint32_t n; bool there; };
    const Case cases[] = {
        {0, false},                            // overwritten by report kStageRingSlots
        {9, false},                            // the last one overwritten
        {10, true},                            // the oldest still there
        {kStageRingSlots - 1, true},           // just before the wrap
        {kStageRingSlots, true},               // just after it, in slot 0
        {total - 1, true},                     // the newest
        {total, false},                        // not written yet (its slot holds report 10)
    };
    for (const Case& c : cases) {
        ReportStages s;
        ASSERT_EQ(r.ring.Read(c.n, &s), c.there) << "report " << c.n;
        if (c.there) {
            EXPECT_TRUE(SameAs(s, c.n)) << "report " << c.n;
        }
    }
}

TEST(ReportStages, ASlotBeingRewrittenIsNotShown) {
    Ring r;
    r.ring.Publish(StagesOf(0));
    StageSlot& slot = r.block->slots[0];
    // The writer has begun report kStageRingSlots in slot 0 and changed one word so far.
    slot.sequence.store(2 * kStageRingSlots + 1);
    slot.words[0].store(StagesOf(kStageRingSlots).thread);
    ReportStages s;
    EXPECT_FALSE(r.ring.Read(0, &s));
    EXPECT_FALSE(r.ring.Read(kStageRingSlots, &s));
}

// A writer laps a small window of slots as fast as it can while readers read behind it: every
// report a reader gets is one report whole, never a mix. Run under ThreadSanitizer as well.
TEST(ReportStages, ReadersBehindABusyWriterNeverSeeATornReport) {
    Ring r;
    constexpr uint32_t kReports = 200000;
    constexpr uint32_t kMostReports = 100000000;  // readers never scheduled: the test still ends
    std::atomic<bool> done{false};
    std::atomic<uint32_t> mixed{0}, whole{0};
    // On a busy machine the readers may start late: the writer goes on until they have read.
    std::thread writer([&] {
        for (uint32_t n = 0; n < kMostReports && (n < kReports || whole.load() < 1000); ++n) {
            r.ring.Publish(StagesOf(n));
        }
        done = true;
    });
    auto reader = [&] {
        while (!done.load()) {
            const uint32_t published = r.ring.Published();
            // Right behind the writer and a full lap back: the slots it is about to rewrite.
            for (uint32_t back : {1u, 2u, kStageRingSlots - 1, kStageRingSlots}) {
                if (published < back) continue;
                ReportStages s;
                const uint32_t n = published - back;
                if (!r.ring.Read(n, &s)) continue;
                (SameAs(s, n) ? whole : mixed).fetch_add(1);
            }
        }
    };
    std::thread a(reader), b(reader);
    writer.join();
    a.join();
    b.join();
    EXPECT_EQ(mixed.load(), 0u);
    EXPECT_GE(whole.load(), 1000u);
}

}  // namespace
}  // namespace velmora
