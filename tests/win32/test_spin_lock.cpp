// The core's spin lock on threads the C++ library did not start (the readers come from
// _beginthreadex): its wait must not make kernel objects, or the handle count a soak compares
// moves with the timing of the threads.
#include <gtest/gtest.h>

#include <process.h>

#include <mutex>

#include "core/spin_lock.h"
#include "win32/win32_ports.h"
#include "win32_test_support.h"

namespace velmora {
namespace {

constexpr DWORD kHoldMs = 50;  // long past the lock's yields: the waiter sleeps

struct Waiter {
    SpinLock* lock = nullptr;
    long handlesBefore = -1, handlesAfter = -1;
    DWORD waitedMs = 0;
};

unsigned __stdcall WaitOnTheLock(void* arg) {
    Waiter& w = *static_cast<Waiter*>(arg);
    w.handlesBefore = test::ProcessHandleCount();
    const DWORD start = GetTickCount();
    {
        std::lock_guard<SpinLock> guard(*w.lock);
        w.waitedMs = GetTickCount() - start;
    }
    w.handlesAfter = test::ProcessHandleCount();
    return 0;
}

TEST(SpinLock, AThreadWaitingOnAHeldLockMakesNoHandle) {
    InstallSpinLockSleep();  // as the server does at start
    SpinLock lock;
    auto waitOnceHeld = [&lock](Waiter& w) {
        w.lock = &lock;
        lock.lock();
        HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WaitOnTheLock, &w, 0, nullptr));
        ASSERT_NE(nullptr, thread);
        Sleep(kHoldMs);
        lock.unlock();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    };
    {
        Waiter first;  // what the process makes once, at its first thread
        waitOnceHeld(first);
    }
    const long before = test::ProcessHandleCount();
    ASSERT_GT(before, 0);
    // (No SCOPED_TRACE here: gtest's per-thread trace stack holds handles of its own.)
    for (int i = 0; i < 3; ++i) {
        Waiter w;
        waitOnceHeld(w);
        EXPECT_GE(w.waitedMs, kHoldMs / 2) << "round " << i << ": the lock was not held against the thread";
        ASSERT_GT(w.handlesBefore, 0);
        EXPECT_EQ(w.handlesBefore, w.handlesAfter) << "round " << i << ": the wait made handles";
    }
    EXPECT_EQ(before, test::ProcessHandleCount());
}

}  // namespace
}  // namespace velmora
