/*
 * Moves log lines from any thread to the file through a ring of 256 fixed slots under a spin lock.
 * Post appends after the queued lines and wakes the writer only when the ring was empty. Pump
 * drains with Take, folds repeats in Write, and reports lines a full ring dropped. Only Emit
 * touches the file: it opens lazily, rotates before a line would pass the limit, and stays closed
 * after a failure until Retry.
 */
#include "core/app/support_log.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace velmora {

std::string FormatLogLine(const LocalTime& t, const std::string& text) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.millisecond);
    // Zero-padded fields make the stamp 24 characters for in-range values, well inside the 40-byte
    // buffer.
    return stamp + text + "\r\n";
}

void SupportLog::Post(const char* text) {
    if (!file_ || !text) return;
    // Both times are read before the lock, so the lock covers only the copy.
    const LocalTime when = file_->Now();
    const uint32_t ms = clock_.NowMs();
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
    // Example: "done\r\n" keeps length 4; a 600-byte text is cut to 479, leaving the last byte for
    // the terminator.
    if (length >= kLogLineMax) length = kLogLineMax - 1;

    bool first = false;
    {
        std::lock_guard<SpinLock> lock(queueMutex_);
        if (count_ == queue_.size()) {
            ++lost_;
            return;
        }
        Slot& slot = queue_[(head_ + count_) % queue_.size()];
        first = count_ == 0;
        ++count_;
        slot.when = when;
        slot.ms = ms;
        slot.length = length;
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // The compare is unsigned, so bytes from 0x80 up (UTF-8) are kept. Only control bytes,
            // tab included, become spaces.
            slot.text[i] = c < 0x20 ? ' ' : static_cast<char>(c);
        }
        slot.text[length] = '\0';
    }
    // The writer drains until it finds the hand-over empty: only a line that finds it empty
    // has to wake it.
    if (first) {
        if (LogWriterSignal* writer = writer_.load(std::memory_order_acquire)) writer->LinePosted();
    }
}

bool SupportLog::Take(Slot* out) {
    std::lock_guard<SpinLock> lock(queueMutex_);
    if (count_ == 0) return false;
    *out = queue_[head_];
    head_ = (head_ + 1) % queue_.size();
    --count_;
    return true;
}

void SupportLog::Pump() {
    if (!file_) return;
    while (Take(&scratch_)) Write(scratch_);
    size_t lost = 0;
    {
        std::lock_guard<SpinLock> lock(queueMutex_);
        // Taken out under the lock, so lines lost while this note is written count toward the next
        // note.
        std::swap(lost, lost_);
    }
    if (lost > 0) {
        // The lines that found the hand-over full came after those it held.
        const LocalTime now = file_->Now();
        FlushRepeats(now);
        // Cleared so the first line after the gap is written even if it matches the one before it.
        last_.clear();
        Emit(now, "(" + std::to_string(lost) + " lines lost: the log fell behind)");
    }
    if (repeats_ > 0 && clock_.NowMs() - lastMs_ >= kLogRepeatWindowMs) {
        FlushRepeats(file_->Now());
    }
}

uint32_t SupportLog::PumpDueInMs() {
    if (repeats_ == 0) return kWaitForever;
    const uint32_t since = clock_.NowMs() - lastMs_;
    // Example: a last write at 1000 ms with now at 1400 gives 600. The unsigned difference stays
    // right across a wrap of NowMs.
    return since >= kLogRepeatWindowMs ? 0 : kLogRepeatWindowMs - since;
}

void SupportLog::Flush() {
    if (!file_) return;
    Pump();
    FlushRepeats(file_->Now());
}

void SupportLog::Write(const Slot& slot) {
    const bool same = slot.length == last_.size() &&
                      std::memcmp(slot.text, last_.data(), slot.length) == 0;
    // lastMs_ moves only when a line is written, so the window runs from the first copy. Lines at
    // 0, 300 and 900 ms make two repeats. The same line at 1200 ms writes "2 more times" and is
    // then written again.
    if (same && slot.ms - lastMs_ < kLogRepeatWindowMs) {
        ++repeats_;
        return;
    }
    FlushRepeats(slot.when);
    last_.assign(slot.text, slot.length);
    lastMs_ = slot.ms;
    Emit(slot.when, last_);
}

void SupportLog::FlushRepeats(const LocalTime& when) {
    if (repeats_ == 0) return;
    const uint32_t n = repeats_;
    repeats_ = 0;
    Emit(when, "(the last line " + std::to_string(n) + " more times)");
}

bool SupportLog::EnsureOpen() {
    if (open_) return true;
    // A log that failed waits for the next link change; it costs nothing meanwhile.
    if (!retry_.exchange(false, std::memory_order_relaxed)) return false;
    size_ = file_->Open();
    open_ = size_ >= 0;
    return open_;
}

void SupportLog::Emit(const LocalTime& when, const std::string& text) {
    if (!EnsureOpen()) return;
    const std::string line = FormatLogLine(when, text);
    const int64_t length = static_cast<int64_t>(line.size());
    // size_ > 0 lets one over-long line into an empty file instead of rotating again. After a
    // failed rotate or reopen the line is dropped, and open_ stays false until Retry.
    if (size_ > 0 && size_ + length > kLogRotateBytes) {
        open_ = false;
        if (!file_->Rotate()) return;
        size_ = file_->Open();
        if (size_ < 0) return;
        open_ = true;
    }
    if (!file_->Append(line.data(), line.size())) {
        file_->Close();
        open_ = false;
        return;
    }
    size_ += length;
}

}  // namespace velmora
