// Row loops inside one parallel region carry an error code out as a loop of its own does:
// the code of the lowest failing row, 103 for other exceptions; rows below it run, later
// loops run no row, and every thread learns of it at the same loop.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "framework/parallel_rows.h"

TEST(RegionRowLoops, CarryTheLowestFailingRowsCodeOutOfTheRegion) {
    std::vector<int> first(201, 0), second(201, 0), third(201, 0);
    std::atomic<int> stoppedAfterSecond{0}, threads{0};
    RowLoopFailure failure;
#pragma omp parallel num_threads(4)
    {
#pragma omp single
        threads = omp_get_num_threads();
        RegionRowLoops rows(failure);
        rows.For(1, 200, [&](int r) { first[static_cast<size_t>(r)] = 1; });
        const bool afterFirst = rows.Failed();
        rows.For(1, 200, [&](int r) {
            if (r == 90) throw 9;
            if (r == 40) throw 7;
            if (r == 150) throw std::runtime_error("not an error code");
            second[static_cast<size_t>(r)] = 1;
        });
        if (!afterFirst && rows.Failed()) ++stoppedAfterSecond;
        rows.For(1, 200, [&](int r) { third[static_cast<size_t>(r)] = 1; });
    }
    EXPECT_EQ(stoppedAfterSecond.load(), threads.load());
    int code = 0;
    try {
        failure.Rethrow();
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 7);
    for (int r = 1; r <= 200; ++r) {
        EXPECT_EQ(first[static_cast<size_t>(r)], 1);
        if (r < 40) {
            EXPECT_EQ(second[static_cast<size_t>(r)], 1) << r;
        }
        EXPECT_EQ(third[static_cast<size_t>(r)], 0) << r;
    }

    RowLoopFailure other;
#pragma omp parallel num_threads(4)
    {
        RegionRowLoops rows(other);
        rows.For(1, 200, [&](int r) {
            if (r == 150) throw std::runtime_error("not an error code");
        });
    }
    code = 0;
    try {
        other.Rethrow();
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 103);
    RowLoopFailure none;
    EXPECT_NO_THROW(none.Rethrow());
}
