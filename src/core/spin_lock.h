// A lock for short sections that seldom meet (a status line, a rectangle being replaced). It holds
// no kernel object: std::mutex under mingw-w64 makes an event at its first contention and keeps
// it, which moves the process's handle count at a random moment.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace velmora {

// How a waiter that has yielded enough sleeps. The shell installs the system's own sleep:
// the C++ library's (winpthreads under mingw-w64) makes an event and duplicates a handle on
// every thread it did not start itself, such as the readers.
using SpinLockSleep = void (*)(uint32_t ms);

namespace spin_lock_detail {
inline void LibrarySleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
inline std::atomic<SpinLockSleep> sleep{&LibrarySleep};
}  // namespace spin_lock_detail

// Before any thread that takes a lock starts.
inline void SetSpinLockSleep(SpinLockSleep sleep) {
    spin_lock_detail::sleep.store(sleep ? sleep : &spin_lock_detail::LibrarySleep,
                                  std::memory_order_relaxed);
}

class SpinLock {
public:
    void lock() {
        for (int tries = 0; held_.test_and_set(std::memory_order_acquire); ++tries) {
            // A time-critical reader must not spin out the lower-priority holder: after a few
            // yields it sleeps, which lets a thread of any priority run.
            if (tries < kYields) {
                std::this_thread::yield();
            } else {
                spin_lock_detail::sleep.load(std::memory_order_relaxed)(kSleepMs);
            }
        }
    }
    void unlock() { held_.clear(std::memory_order_release); }

private:
    static constexpr int kYields = 16;
    static constexpr uint32_t kSleepMs = 1;
    std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

}  // namespace velmora
