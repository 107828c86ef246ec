// Ports on real time and real threads, safe to use from several threads at once: the readers'
// lifecycle under ThreadSanitizer.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ports.h"

namespace velmora::test {

// NowMs truncates steady_clock milliseconds to 32 bits, so the value wraps after 2^32 ms; SleepMs
// really blocks the calling thread.
class RealClock : public Clock {
public:
    uint32_t NowMs() override {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void SleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

// Join may come from the UI thread and from a successor reader at the same time.
class RealThread : public ReaderThread {
public:
    // The thread starts inside the member initializer, so thread_ must stay declared after done_
    // and joinMutex_: both are then constructed before the body can touch them. done_ turns true
    // only after the body returns.
    explicit RealThread(std::function<void()> body)
        : thread_([this, body] {
              body();
              done_ = true;
          }) {}
    // Joining here keeps the thread from outliving the object its lambda captured as this.
    ~RealThread() override { Join(); }
    bool Finished() override { return done_; }
    // The joinable check and the join run under one lock, so when two callers arrive together only
    // the first joins and the second finds the thread no longer joinable.
    void Join() override {
        std::lock_guard<std::mutex> lock(joinMutex_);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::mutex joinMutex_;
    std::thread thread_;
};

class RealThreads : public ThreadLauncher {
public:
    // The body starts running on a new thread before this returns.
    std::unique_ptr<ReaderThread> StartReader(std::function<void()> body) override {
        return std::make_unique<RealThread>(std::move(body));
    }
};

// A byte stream with the wake-able wait, on a condition variable.
class BlockingComLink : public ComLink {
public:
    // Setting woken_ makes the next Wait return Woken, including one already blocked.
    int Open() override {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        woken_ = true;
        changed_.notify_all();
        return 1;
    }
    int IsOpen() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_ ? 1 : 0;
    }
    // The notify lets a blocked Wait for input see open_ false and return Failed.
    int Close() override {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        changed_.notify_all();
        return 1;
    }
    int Write(const uint8_t*, unsigned long count) override { return static_cast<int>(count); }
    // Never blocks: when closed it returns -1, otherwise it drains up to count queued bytes,
    // possibly 0.
    int Read(uint8_t* buffer, unsigned long count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return -1;
        unsigned long n = 0;
        while (n < count && !bytes_.empty()) {
            buffer[n++] = bytes_.front();
            bytes_.pop_front();
        }
        return static_cast<int>(n);
    }
    void PurgeInput() override {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.clear();
    }
    // Results are checked in a fixed order: a pending wake wins and is consumed, then a closed
    // link fails, then queued bytes give Input, else TimedOut. For example, closed with bytes
    // queued gives Failed. Without forInput only a wake ends the wait early.
    LinkWait Wait(uint32_t timeoutMs, bool forInput) override {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [&] { return woken_ || (forInput && (!open_ || !bytes_.empty())); };
        if (timeoutMs == kWaitForever) {
            changed_.wait(lock, ready);
        } else {
            changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        }
        // Counts every return, timeouts included.
        ++waits;
        if (woken_) {
            woken_ = false;
            return LinkWait::Woken;
        }
        if (forInput && !open_) return LinkWait::Failed;
        if (forInput && !bytes_.empty()) return LinkWait::Input;
        return LinkWait::TimedOut;
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    // Bytes queue after any not yet read, and the notify wakes a waiter for input.
    void Feed(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        changed_.notify_all();
    }
    std::atomic<int> waits{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint8_t> bytes_;
    // Starts open, so Read and Wait work without a prior Open.
    bool open_ = true;
    bool woken_ = false;
};

// A USB link with nothing to say; its wait ends only when woken.
class SilentUsbLink : public UsbLink {
public:
    int Open() override { return 0x0483; }
    int IsOpen() override { return 1; }
    int Close() override { return 1; }
    int Write(const uint8_t*, int count) override { return count; }
    int Read(uint8_t*, int) override { return 0; }
    // wait_for returns false when the predicate still fails at the deadline; each wake is
    // consumed, so one Wake ends one Wait.
    LinkWait Wait(uint32_t timeoutMs, bool) override {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [&] { return woken_; };
        if (timeoutMs == kWaitForever) {
            changed_.wait(lock, ready);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
            return LinkWait::TimedOut;
        }
        woken_ = false;
        return LinkWait::Woken;
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
};

// Keeps only the flags and deltas, not the remaining arguments.
struct LockedMouseCall {
    uint32_t flags;
    int32_t dx, dy;
};

class LockedMouse : public MouseInput {
public:
    void SendMouseEvent(uint32_t flags, int32_t dx, int32_t dy, uint32_t, uintptr_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({flags, dx, dy});
    }
    void SendKeyEvent(uint8_t, uint32_t, uintptr_t) override {}  // no test here holds a key
    // Returns a copy taken under the lock, so a test can inspect it while another thread keeps
    // sending events.
    std::vector<LockedMouseCall> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<LockedMouseCall> calls_;
};

}  // namespace velmora::test
