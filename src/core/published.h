// A small value that several threads replace and others read, each time whole: a reader never
// sees part of one value and part of another, and never waits for a lock (the mouse path reads
// at every event).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace velmora {

// Two copies and a counter (a sequence latch): before a writer rewrites a copy it bumps the
// counter, which sends readers to the other copy, so a reader always reads a copy that is not
// being written and reads again only when a write began meanwhile. Writers take turns. The
// copies are atomic words, so no read races a write.
template <typename T>
class Published {
    static_assert(std::is_trivially_copyable<T>::value, "copied word by word");

public:
    Published() : Published(T{}) {}
    explicit Published(const T& value) { Publish(value); }
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    void Publish(const T& value) {
        uint32_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        std::lock_guard<std::mutex> lock(writeMutex_);
        for (auto& copy : copies_) {
            // Odd sends readers to the second copy, even to the first.
            sequence_.fetch_add(1, std::memory_order_release);
            for (int i = 0; i < kWords; ++i) copy[i].store(words[i], std::memory_order_release);
        }
    }

    T Load() const {
        uint32_t words[kWords];
        for (;;) {
            const uint32_t seen = sequence_.load(std::memory_order_acquire);
            const auto& copy = copies_[seen & 1];
            for (int i = 0; i < kWords; ++i) words[i] = copy[i].load(std::memory_order_acquire);
            // A word written by a later writer carries that writer's bump with it.
            if (sequence_.load(std::memory_order_relaxed) == seen) break;
        }
        T value;
        std::memcpy(&value, words, sizeof(T));
        return value;
    }

private:
    static constexpr int kWords = static_cast<int>((sizeof(T) + 3) / 4);
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint32_t> copies_[2][kWords] = {};
    std::mutex writeMutex_;
};

}  // namespace velmora
