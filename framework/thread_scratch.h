// Heap storage for one thread's scratch arrays that shares no cache line with any other
// allocation. A workspace a thread writes in every layer-iteration, placed by the
// allocator beside data that the other threads read (a soil type's tables, another
// thread's workspace), makes every write invalidate that line in their caches; runs at
// 8 threads then spent a third more CPU time in the soil than at one. The block starts
// on a 128-byte boundary (two lines, for the adjacent-line prefetcher) and keeps 128
// bytes clear after its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

template <class T>
class ThreadScratch {
public:
    ThreadScratch() = default;
    ThreadScratch(std::size_t count, T value) { assign(count, value); }

    void assign(std::size_t count, T value) {
        constexpr std::size_t pad = kGap / sizeof(T) + 1;
        raw_.assign(count + 3 * pad, value);
        const auto address = reinterpret_cast<std::uintptr_t>(raw_.data() + pad);
        const std::uintptr_t aligned = (address + kGap - 1) / kGap * kGap;
        offset_ = pad + (aligned - address) / sizeof(T);
        count_ = count;
    }
    // Sets every element of the block.
    void fill(T value) { std::fill(data(), data() + count_, value); }
    T* data() { return raw_.data() + offset_; }
    const T* data() const { return raw_.data() + offset_; }
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kGap = 128;
    static_assert(kGap % sizeof(T) == 0);
    std::vector<T> raw_;  // moves keep the buffer, so the offset stays valid
    std::size_t offset_ = 0, count_ = 0;
};
