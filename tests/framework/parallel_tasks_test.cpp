// Independent tasks on threads: every task runs once, and a failure surfaces after the
// loop as the code of the lowest failing task, whatever the thread count.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "framework/parallel_rows.h"

namespace {

int CodeOf(int threads, const std::vector<int>& throwing) {
    const int old = omp_get_max_threads();
    omp_set_num_threads(threads);
    int code = 0;
    try {
        ParallelTasks(40, 1e6, [&](int i) {
            for (int t : throwing)
                if (i == t) throw i == 31 ? 0 : 100 + i;
        });
    } catch (int c) {
        code = c;
    }
    omp_set_num_threads(old);
    return code;
}

}  // namespace

TEST(ParallelTasks, EveryTaskOnceAndTheLowestFailureAtAnyThreadCount) {
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(40);
        ParallelTasks(40, 1e6, [&](int i) { ++runs[static_cast<size_t>(i)]; });
        for (const std::atomic<int>& n : runs) EXPECT_EQ(n.load(), 1);
        EXPECT_EQ(CodeOf(threads, {23, 7, 38}), 107);
        EXPECT_EQ(CodeOf(threads, {31}), 103);  // a code of 0 is no code
        EXPECT_EQ(CodeOf(threads, {}), 0);
    }
    int code = 0;
    try {
        ParallelTasks(5, 1e6, [](int i) {
            if (i == 2) throw std::runtime_error("not an error code");
        });
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 103);
    EXPECT_NO_THROW(ParallelTasks(0, 1e6, [](int) { throw 5; }));
}
