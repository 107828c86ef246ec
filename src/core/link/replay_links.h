// The transports of a recording played back: the blocks the frame sent, each when its recorded
// time has come, and nothing ever reaching a device. For the viewer, which runs the server's own
// readers on them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/link/frame_recording.h"
#include "core/ports.h"

namespace velmora {

// A waiting transport looks at the schedule and its wake flag this often.
constexpr uint32_t kReplayPollMs = 2;

// The blocks from the frame with their times, consumed as they fall due.
class RecordingPlayback {
public:
    RecordingPlayback(const FrameRecording& recording, Clock& clock);
    // Time zero of the schedule; a playback that was not started waits for ever.
    void Start();
    // Bytes of the current block that are due now (0: none yet).
    size_t Due();
    // Takes up to count due bytes; whole blocks when count allows.
    size_t Take(uint8_t* out, size_t count);
    bool Finished() const { return next_ >= blocks_.size(); }
    // Sleeps until bytes are due (Input), Wake (Woken), timeoutMs (TimedOut) or, without
    // forInput, only the latter two.
    LinkWait Wait(uint32_t timeoutMs, bool forInput);
    void Wake() { woken_ = true; }

private:
    struct Block {
        uint32_t ms;
        std::vector<uint8_t> bytes;
    };
    Clock& clock_;
    std::vector<Block> blocks_;
    size_t next_ = 0, offset_ = 0;
    bool started_ = false;
    uint32_t startMs_ = 0;
    std::atomic<bool> woken_{false};
};

class ReplayComLink final : public ComLink {
public:
    explicit ReplayComLink(RecordingPlayback& playback) : playback_(playback) {}
    int Open() override { return 1; }
    int IsOpen() override { return 1; }
    int Close() override { return 1; }
    int Write(const uint8_t*, unsigned long count) override { return static_cast<int>(count); }
    int Read(uint8_t* buffer, unsigned long count) override {
        return static_cast<int>(playback_.Take(buffer, count));
    }
    void PurgeInput() override {}
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override {
        return playback_.Wait(timeoutMs, forInput);
    }
    void Wake() override { playback_.Wake(); }

private:
    RecordingPlayback& playback_;
};

class ReplayUsbLink final : public UsbLink {
public:
    ReplayUsbLink(RecordingPlayback& playback, int vendorId)
        : playback_(playback), vendorId_(vendorId) {}
    int Open() override { return vendorId_; }
    int IsOpen() override { return 1; }
    int Close() override { return 1; }
    int Write(const uint8_t*, int count) override { return count; }
    int Read(uint8_t* buffer, int count) override;
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override {
        return playback_.Wait(timeoutMs, forInput);
    }
    void Wake() override { playback_.Wake(); }

private:
    RecordingPlayback& playback_;
    int vendorId_;
};

}  // namespace velmora
