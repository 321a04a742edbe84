#include "framework/huge_page_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool AllZero(const void* p, size_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; ++i)
        if (c[i] != 0) return false;
    return true;
}

}  // namespace

// Blocks are zero-filled whether new or used before, aligned, and apart from each
// other; a freed block serves the next one of its size, and a region whose blocks are
// all free serves from its start again.
TEST(HugePageBlocks, ZeroFilledBlocksThatAreReused) {
    hugepageblocks blocks(4 << 20);
    std::vector<std::pair<char*, size_t>> live;
    for (size_t bytes : {size_t{1}, size_t{100}, size_t{4096}, size_t{740000}, size_t{7} << 19}) {
        auto* p = static_cast<char*>(blocks.Allocate(bytes));
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        EXPECT_TRUE(AllZero(p, bytes)) << bytes;
        std::memset(p, 0xab, bytes);
        live.emplace_back(p, bytes);
    }
    for (size_t i = 0; i < live.size(); ++i)
        for (size_t j = 0; j < live.size(); ++j)
            if (i != j) {
                EXPECT_TRUE(live[i].first + live[i].second <= live[j].first ||
                            live[j].first + live[j].second <= live[i].first);
            }
    EXPECT_EQ(blocks.Regions(), 2u);  // the first four blocks in one region, 3.5 MiB after them in another
    EXPECT_EQ(live[4].first[(7 << 19) - 1], static_cast<char>(0xab));

    EXPECT_TRUE(blocks.Free(live[3].first));
    auto* again = static_cast<char*>(blocks.Allocate(740000));
    EXPECT_EQ(again, live[3].first);
    EXPECT_TRUE(AllZero(again, 740000));
    live[3].first = again;

    int local = 0;
    EXPECT_FALSE(blocks.Free(&local));
    EXPECT_FALSE(blocks.Free(nullptr));

    for (auto& [p, bytes] : live) EXPECT_TRUE(blocks.Free(p));
    auto* first = static_cast<char*>(blocks.Allocate(5000));
    EXPECT_TRUE(first == live[0].first || first == live[4].first);  // a region's start
    EXPECT_TRUE(AllZero(first, 5000));
    EXPECT_EQ(blocks.Regions(), 2u);
    blocks.Free(first);
}

// The kernel may back the blocks with huge pages: their mapping is eligible for them
// (where the system gives huge pages at all).
TEST(HugePageBlocks, TheKernelMayBackThemWithHugePages) {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    std::getline(setting, mode);
    if (mode.empty() || mode.find("[never]") != std::string::npos) GTEST_SKIP() << "no transparent huge pages";
    hugepageblocks blocks;
    auto* p = static_cast<char*>(blocks.Allocate(size_t{8} << 20));
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, size_t{8} << 20);
    std::ifstream smaps("/proc/self/smaps");
    std::string line, eligible;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = reinterpret_cast<uintptr_t>(p) >= from && reinterpret_cast<uintptr_t>(p) < to;
        } else if (inside && line.rfind("THPeligible:", 0) == 0) {
            eligible = line;
        }
    }
    if (eligible.empty()) GTEST_SKIP() << "the kernel does not say which mappings are eligible";
    EXPECT_NE(eligible.find('1'), std::string::npos) << eligible;
    blocks.Free(p);
}
