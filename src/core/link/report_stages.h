// Per-report stage times of the serial path, kept in a fixed ring that another process can read
// while the server runs: when each stage of a contact report ended, in the ticks of a
// high-resolution clock, and the thread that ran it. Nothing is allocated and nothing is locked
// on the writer's side; a reader that meets a slot being rewritten drops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace velmora {

enum ReportStage : uint32_t {
    kStageBytesIn = 0,   // the wait returned with the report's first bytes
    kStageComplete,      // all 64 bytes assembled
    kStageDecoded,       // the contact table updated
    kStageForwarded,     // the table sent to the board application (or not asked for)
    kStageMouseSent,     // the mouse event handed to the system
    kStageCount
};

struct ReportStages {
    uint32_t thread = 0;
    uint32_t key = 0;  // the first contact's x and y as they came (x | y << 16)
    uint64_t ticks[kStageCount] = {};
};

// One slot: a sequence word and the stages as 32-bit words (a 64-bit atomic is not a plain
// word on every 32-bit target). The sequence of report n is 2n + 1 while it is written and
// 2n + 2 once written, so a reader sees both a rewrite in progress and a slot that has moved on.
struct StageSlot {
    static constexpr uint32_t kWords = 2 + 2 * kStageCount;
    std::atomic<uint32_t> sequence;
    std::atomic<uint32_t> words[kWords];
};

constexpr uint32_t kStageRingSlots = 4096;  // several benchmark rounds' worth of reports

// The shared layout; all zeros is an empty ring.
struct StageRingBlock {
    std::atomic<uint32_t> published;  // reports written so far; report n is in slot n % slots
    StageSlot slots[kStageRingSlots];
};

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "plain words in the block");

// The shared block's name for the server process with this id. A name of its own per process:
// a block that another program made first under one fixed name is never the server's.
std::string ReportStagesBlockName(uint32_t processId);

class StageRing {
public:
    explicit StageRing(StageRingBlock& block) : block_(block) {}

    // The one writer: takes the next slot.
    void Publish(const ReportStages& stages);

    // Reports published so far (the next report's number).
    uint32_t Published() const { return block_.published.load(std::memory_order_acquire); }

    // Report n as written, or false when it is not there whole: not written yet, overwritten
    // since, or being rewritten while it was read.
    bool Read(uint32_t n, ReportStages* out) const;

private:
    StageRingBlock& block_;
};

}  // namespace velmora
