/*
 * Checks the halving count, the block sizes of a grid and the shape, zero fill and limit of grids
 * and stacks; each grid is freed with the bounds it was allocated with.
 */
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
    // The callback collects the row count of each block; 523, 261, 130 and 86 add up to the 1000
    // rows.
    MatrixBlockLayout(1, 1000, 1000, [](void* p, long, long n) { static_cast<std::vector<long>*>(p)->push_back(n); },
                      &sizes);
    EXPECT_EQ(sizes, (std::vector<long>{523, 261, 130, 86}));
}

TEST(MemoryHandling, GridShapesAndLimits) {
    memory_handling m;
    gridmatrix one = m.matrix(1, 1, 1, 5, 0);
    EXPECT_EQ(one[0], nullptr);
    one[1][5] = 2;
    m.free_matrix(one, 1, 1, 1, 5);
    // extra capacity stays null; rows are zero-filled and contiguous inside a block
    gridmatrix g = m.matrix(1, 50, 1, 10, 60);
    EXPECT_EQ(g[51], nullptr);
    EXPECT_EQ(g[60], nullptr);
    // Columns run from 0 to 10, so a row takes 11 values.
    EXPECT_EQ(g[2], g[1] + 11);
    EXPECT_EQ(g[50][10], 0.0);
    m.free_matrix(g, 1, 50, 1, 10);
    // stack of first row 0, each level block freed once
    gridstack s = m.matrix3d(0, 3, 1, 4, 2, 0);
    EXPECT_EQ(s[0][2], s[0][0] + 2 * 3);
    s[3][4][2] = 1;
    m.free_matrix3d(s, 0, 3);
    int code = 0;
    try {
        m.matrix(1, 1, 1, 268434997, 1);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 1);
}
