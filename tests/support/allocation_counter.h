// Heap allocations counted by the test program's own operator new (allocation_counter.cpp, linked
// into the unit and the Win32 test programs): for the tests that a path allocates nothing per
// report or per call once warmed up.
#pragma once

namespace velmora::test {

void StartCountingAllocations();
// The allocations since the start, on every thread; counting stops.
long StopCountingAllocations();

// The allocations that fn makes.
template <typename Fn>
long Allocations(Fn fn) {
    StartCountingAllocations();
    fn();
    return StopCountingAllocations();
}

}  // namespace velmora::test
