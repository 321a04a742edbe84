#include "framework/thread_scratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A thread's scratch starts on a 128-byte boundary with 128 bytes of its own on either
// side, whatever the allocator hands out before it, and keeps its address when moved
// (the workspaces hold raw pointers into it).
TEST(ThreadScratch, OwnsTheCacheLinesAroundItAndKeepsItsAddressWhenMoved) {
    std::vector<std::unique_ptr<char[]>> neighbours;
    for (std::size_t count : {1u, 3u, 25u, 301u}) {
        neighbours.push_back(std::make_unique<char[]>(count * 7));  // shifts the heap
        ThreadScratch<double> d(count, 2.5);
        ThreadScratch<int> i(count, -1);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d.data()) % 128, 0u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(i.data()) % 128, 0u);
        for (const auto& block : neighbours) {
            const auto n = reinterpret_cast<std::uintptr_t>(block.get());
            const auto lo = reinterpret_cast<std::uintptr_t>(d.data()) - 128;
            const auto hi = reinterpret_cast<std::uintptr_t>(d.data() + count) + 128;
            EXPECT_TRUE(n + count * 7 <= lo || n >= hi) << count;
        }
        EXPECT_EQ(d.size(), count);
        EXPECT_EQ(d.data()[count - 1], 2.5);
        EXPECT_EQ(i.data()[0], -1);
        d.fill(-3);
        EXPECT_EQ(d.data()[0], -3);
        EXPECT_EQ(d.data()[count - 1], -3);
        double* before = d.data();
        ThreadScratch<double> moved(std::move(d));
        EXPECT_EQ(moved.data(), before);
    }
}

}  // namespace
