/*
 * Plays back recorded frame traffic against a clock. RecordingPlayback keeps only the non-empty
 * blocks sent from the frame, shifted so that the first one starts at zero, and after Start it
 * releases each block's bytes once its time has passed. Take copies bytes across block boundaries,
 * Wait polls in slices until a wake, due input or a timeout, and ReplayUsbLink::Read hands out one
 * whole block per read. Until Start is called, Due is 0, so no read returns bytes and Wait never
 * reports Input.
 */
#include "core/link/replay_links.h"

#include <algorithm>
#include <cstring>

namespace velmora {

RecordingPlayback::RecordingPlayback(const FrameRecording& recording, Clock& clock) : clock_(clock) {
    for (const RecordedBlock& b : recording.blocks) {
        if (b.direction != TrafficDirection::FromFrame || b.bytes.empty()) continue;
        // The millisecond time is narrowed to 32 bits.
        blocks_.push_back({static_cast<uint32_t>(b.ms), b.bytes});
    }
    // Time zero is the first block from the frame: the viewer shows no silence before it.
    const uint32_t first = blocks_.empty() ? 0 : blocks_.front().ms;
    // Example: blocks at 5000 and 5030 ms become 0 and 30.
    for (Block& b : blocks_) b.ms -= first;
}

void RecordingPlayback::Start() {
    startMs_ = clock_.NowMs();
    started_ = true;
}

size_t RecordingPlayback::Due() {
    if (!started_ || Finished()) return 0;
    const Block& b = blocks_[next_];
    if (clock_.NowMs() - startMs_ < b.ms) return 0;
    // Only the rest of the current block counts, never bytes of a later block.
    return b.bytes.size() - offset_;
}

size_t RecordingPlayback::Take(uint8_t* out, size_t count) {
    size_t taken = 0;
    // Continues into later blocks when they are already due: asking for 100 bytes with two due
    // 64-byte blocks takes 64 and then 36, leaving offset_ at 36.
    while (taken < count) {
        const size_t due = Due();
        if (due == 0) break;
        const size_t n = std::min(due, count - taken);
        std::memcpy(out + taken, blocks_[next_].bytes.data() + offset_, n);
        taken += n;
        offset_ += n;
        if (offset_ == blocks_[next_].bytes.size()) {
            ++next_;
            offset_ = 0;
        }
    }
    return taken;
}

LinkWait RecordingPlayback::Wait(uint32_t timeoutMs, bool forInput) {
    const uint32_t begin = clock_.NowMs();
    for (;;) {
        // exchange clears the flag, so each wake is reported once.
        if (woken_.exchange(false)) return LinkWait::Woken;
        if (forInput && Due() > 0) return LinkWait::Input;
        const uint32_t waited = clock_.NowMs() - begin;
        if (timeoutMs != kWaitForever && waited >= timeoutMs) return LinkWait::TimedOut;
        uint32_t slice = kReplayPollMs;
        // The last slice is shortened so the wait does not overshoot: with a 25 ms timeout and 20
        // ms waited, it sleeps at most 5 ms.
        if (timeoutMs != kWaitForever) slice = std::min(slice, timeoutMs - waited);
        clock_.SleepMs(slice);
    }
}

int ReplayUsbLink::Read(uint8_t* buffer, int count) {
    // With nothing due, the buffer is left untouched.
    if (count <= 0 || playback_.Due() == 0) return 0;
    // One recorded block is one report; a short one is padded as the device's fixed size would.
    std::memset(buffer, 0, static_cast<size_t>(count));
    const size_t due = playback_.Due();
    std::vector<uint8_t> block(due);
    // The whole remaining block is taken, so the next read starts at the following block.
    playback_.Take(block.data(), due);
    std::memcpy(buffer, block.data(), std::min(due, static_cast<size_t>(count)));
    return count;
}

}  // namespace velmora
