// A lock and a condition that never hold a kernel object (SRW lock, condition variable). The C++
// library's std::mutex and std::condition_variable under mingw-w64 (winpthreads) make an event at
// a mutex's first contention and two semaphores at a condition's first wait and keep them, so
// that a process's handle count would move with the timing of its threads.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>

namespace vfw {

// For std::lock_guard and std::unique_lock.
class SlimLock {
public:
    SlimLock() = default;
    SlimLock(const SlimLock&) = delete;
    SlimLock& operator=(const SlimLock&) = delete;

    void lock() { ::AcquireSRWLockExclusive(&lock_); }
    bool try_lock() { return ::TryAcquireSRWLockExclusive(&lock_) != FALSE; }
    void unlock() { ::ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
public:
    SlimCondition() = default;
    SlimCondition(const SlimCondition&) = delete;
    SlimCondition& operator=(const SlimCondition&) = delete;

    // Waits, the lock released meanwhile, until done() holds.
    template <typename Done>
    void wait(std::unique_lock<SlimLock>& lock, Done done) {
        while (!done()) {
            ::SleepConditionVariableSRW(&condition_, lock.mutex()->native(), INFINITE, 0);
        }
    }
    void notify_all() { ::WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace vfw
