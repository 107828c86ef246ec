/*
 * Packs a contact report's stage times into the 32-bit words of a ring slot and publishes them
 * under a sequence number that marks the slot as being written and then as written. Read hands a
 * report back only when that sequence shows the slot held it, unchanged, for the whole copy.
 * Publish is for the one writer; Read may run in another process on the shared block that
 * ReportStagesBlockName names.
 */
#include "core/link/report_stages.h"

namespace velmora {

namespace {

// Each 64-bit tick count is split low word first after thread and key, so ticks[1] lands in w[4]
// (low) and w[5] (high).
void Pack(const ReportStages& s, uint32_t (&w)[StageSlot::kWords]) {
    w[0] = s.thread;
    w[1] = s.key;
    for (uint32_t i = 0; i < kStageCount; ++i) {
        w[2 + 2 * i] = static_cast<uint32_t>(s.ticks[i]);
        w[3 + 2 * i] = static_cast<uint32_t>(s.ticks[i] >> 32);
    }
}

void Unpack(const uint32_t (&w)[StageSlot::kWords], ReportStages* s) {
    s->thread = w[0];
    s->key = w[1];
    for (uint32_t i = 0; i < kStageCount; ++i) {
        s->ticks[i] = w[2 + 2 * i] | static_cast<uint64_t>(w[3 + 2 * i]) << 32;
    }
}

}  // namespace

std::string ReportStagesBlockName(uint32_t processId) {
    return "Local\\VelmoraReportStages-" + std::to_string(processId);
}

void StageRing::Publish(const ReportStages& stages) {
    // Relaxed is enough here: only this writer ever stores published.
    const uint32_t n = block_.published.load(std::memory_order_relaxed);
    StageSlot& slot = block_.slots[n % kStageRingSlots];
    uint32_t w[StageSlot::kWords];
    Pack(stages, w);
    // For report 5 this is 11 while its words change and 12 once they are all stored.
    slot.sequence.store(2 * n + 1, std::memory_order_relaxed);
    // Release on each word: whoever sees a new word also sees the odd sequence before it.
    for (uint32_t i = 0; i < StageSlot::kWords; ++i) {
        slot.words[i].store(w[i], std::memory_order_release);
    }
    slot.sequence.store(2 * n + 2, std::memory_order_release);
    // The count moves on only after the even sequence, so a reader that sees n + 1 finds report n
    // whole.
    block_.published.store(n + 1, std::memory_order_release);
}

bool StageRing::Read(uint32_t n, ReportStages* out) const {
    const StageSlot& slot = block_.slots[n % kStageRingSlots];
    // Report 4100 lands in slot 4 and must show 8202; the 10 left there by report 4 fails the test
    // as overwritten.
    const uint32_t written = 2 * n + 2;
    if (slot.sequence.load(std::memory_order_acquire) != written) return false;
    uint32_t w[StageSlot::kWords];
    // Acquire on each word: the sequence is looked at again only after every word was read.
    for (uint32_t i = 0; i < StageSlot::kWords; ++i) {
        w[i] = slot.words[i].load(std::memory_order_acquire);
    }
    // A second check catches a rewrite that began while the words were being loaded.
    if (slot.sequence.load(std::memory_order_relaxed) != written) return false;
    Unpack(w, out);
    return true;
}

}  // namespace velmora
