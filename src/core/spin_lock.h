// A lock for short sections that seldom meet (a status line, a rectangle being replaced). It holds
// no kernel object: std::mutex under mingw-w64 makes an event at its first contention and keeps
// it, which moves the process's handle count at a random moment.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace velmora {

class SpinLock {
public:
    void lock() {
        for (int tries = 0; held_.test_and_set(std::memory_order_acquire); ++tries) {
            // A time-critical reader must not spin out the lower-priority holder: after a few
            // yields it sleeps, which lets a thread of any priority run.
            if (tries < kYields) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    void unlock() { held_.clear(std::memory_order_release); }

private:
    static constexpr int kYields = 16;
    std::atomic_flag held_ = ATOMIC_FLAG_INIT;
};

}  // namespace velmora
