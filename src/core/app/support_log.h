// The support log: what the server saw and did, one stamped line per event, for whoever has to
// find out later why a board misbehaved. Any thread posts a line into a bounded hand-over that
// costs no allocation and never touches the disk; the writer (its own thread in the shell) drains
// it, counts repeats, and keeps the files bounded by renaming the current one at the size limit.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/ports.h"
#include "core/spin_lock.h"

namespace velmora {

// The current file is renamed to the older one once the next line would take it past this, so
// that the two together never hold more than twice as much.
constexpr int64_t kLogRotateBytes = 1024 * 1024;
// A line posted again within this long after it was written is counted, not written again.
constexpr uint32_t kLogRepeatWindowMs = 1000;
// A longer line is cut; the hand-over keeps lines in fixed slots.
constexpr size_t kLogLineMax = 480;
// Lines that may wait for the writer; more are counted as lost.
constexpr size_t kLogQueueLines = 256;
// A posted line waits this long for the lines that follow it before the writer drains them all
// together; at a hard end of the process at most this much is lost.
constexpr uint32_t kLogBatchMs = 50;

// "YYYY-MM-DD HH:MM:SS.mmm text\r\n".
std::string FormatLogLine(const LocalTime& when, const std::string& text);

class SupportLog {
public:
    SupportLog(Clock& clock, LogFile* file) : clock_(clock), file_(file) {}
    SupportLog(const SupportLog&) = delete;
    SupportLog& operator=(const SupportLog&) = delete;

    // Any thread. Copies the text (control characters become spaces, trailing line ends go)
    // into a free slot; allocates nothing and never waits on the disk.
    void Post(const char* text);
    void Post(const std::string& text) { Post(text.c_str()); }

    // The writer: writes what waits, and a repeat count whose second has passed.
    void Pump();
    // The writer: how long until Pump has a repeat count to write; kWaitForever for none.
    uint32_t PumpDueInMs();
    // The writer, at the end: everything, the pending repeat count included.
    void Flush();
    // The shell's writer, woken by the first line that finds the hand-over empty; none: nobody
    // is woken. Set before lines are posted from other threads, cleared after they stop.
    void SetWriter(LogWriterSignal* writer) { writer_.store(writer, std::memory_order_release); }
    // The process ends at once after this: the writer writes what waits, within limitMs.
    bool WriteOutWithin(uint32_t limitMs) {
        LogWriterSignal* writer = writer_.load(std::memory_order_acquire);
        return writer && writer->WriteOutWithin(limitMs);
    }
    // A link changed: a log that could not be opened or written is tried again.
    void Retry() { retry_.store(true, std::memory_order_relaxed); }

    std::string Path() { return file_ ? file_->Path() : std::string(); }

private:
    struct Slot {
        LocalTime when;
        uint32_t ms = 0;
        size_t length = 0;
        char text[kLogLineMax];
    };
    bool Take(Slot* out);
    void Write(const Slot& slot);
    void FlushRepeats(const LocalTime& when);
    void Emit(const LocalTime& when, const std::string& text);
    bool EnsureOpen();

    Clock& clock_;
    LogFile* file_;
    std::atomic<LogWriterSignal*> writer_{nullptr};

    SpinLock queueMutex_;  // held only to copy one line in or out
    std::array<Slot, kLogQueueLines> queue_{};
    size_t head_ = 0, count_ = 0, lost_ = 0;

    // The writer's own state.
    std::atomic<bool> retry_{true};
    bool open_ = false;
    int64_t size_ = 0;
    std::string last_;
    uint32_t lastMs_ = 0;
    uint32_t repeats_ = 0;
    Slot scratch_{};
};

}  // namespace velmora
