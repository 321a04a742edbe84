#include <gtest/gtest.h>

#include <vector>

#include "framework/memory_handling.h"

TEST(MemoryHandling, HalvingCount) {
    memory_handling m;
    EXPECT_EQ(m.HalvingCount(1024), 10);
    EXPECT_EQ(m.HalvingCount(1025), 11);
    EXPECT_EQ(m.HalvingCount(0.5), 0);
    EXPECT_EQ(m.HalvingCount(1), 0);
}

TEST(MemoryHandling, BlockLayoutOfThousandRows) {
    std::vector<long> sizes;
    MatrixBlockLayout(1, 1000, 1000, [](void* p, long, long n) { static_cast<std::vector<long>*>(p)->push_back(n); },
                      &sizes);
    EXPECT_EQ(sizes, (std::vector<long>{523, 261, 130, 86}));
}
