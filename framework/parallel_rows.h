// Parallel loops over grid rows and over independent tasks that carry an error code out
// of the loop.
#pragma once

#include <omp.h>

#include <atomic>
#include <climits>

// Cells of a light per-cell loop (some tens of ns each) that repay one more thread: a
// parallel loop costs the start of its threads and the wait at its end, which on a busy
// machine can last as long as another program holds the core a thread waits for.
constexpr long kCellsPerLoopThread = 4096;
// The value in force; the tests set 1 so that their small grids run on threads too.
inline long gCellsPerLoopThread = kCellsPerLoopThread;

// Threads for a loop over `work` cells (cell-equivalents of light work): one below two
// threads' worth, else all the run time offers. Never a count in between: a team
// smaller than the one before makes the OpenMP run time end the threads left over, and
// the next larger team starts them again, which costs more than waking them. The
// results do not depend on it.
inline int LoopThreads(double work) {
    const double byWork = work / static_cast<double>(gCellsPerLoopThread);
    if (!(byWork >= 2)) return 1;
    return omp_get_max_threads();
}

// Runs body(row) for the rows first..last in a parallel loop over rows with the run-time
// schedule, on as many threads as the loop's work repays (workPerRow: cell-equivalents of
// one row, 0 keeps the loop on one thread). An error code
// thrown for a row is caught inside the loop (an exception must not leave a parallel
// region); after the loop the code of the lowest failing row is thrown again, other
// exceptions as 103, so the error reported does not depend on the thread count. Rows
// below a failed row still run; rows above it are skipped.
template <class Body>
void ParallelRows(int first, int last, long workPerRow, Body&& body) {
    std::atomic<int> failedRow{INT_MAX};
    int failedCode = 0;
    const int threads = LoopThreads((static_cast<double>(last) - first + 1) * static_cast<double>(workPerRow));
#pragma omp parallel for schedule(runtime) num_threads(threads) if (threads > 1)
    for (int r = first; r <= last; ++r) {
        if (r > failedRow.load(std::memory_order_relaxed)) continue;
        int code = 0;
        try {
            body(r);
        } catch (int c) {
            code = c != 0 ? c : 103;
        } catch (...) {
            code = 103;
        }
        if (code != 0) {
#pragma omp critical(pluvo_parallel_rows_failure)
            if (r < failedRow.load()) {
                failedRow.store(r);
                failedCode = code;
            }
        }
    }
    if (failedCode != 0) throw failedCode;
}

// Runs body(i) for the independent tasks 0..count-1 (each, for example, one statistic's
// pass over every cell in row order) on as many threads as their work repays
// (workPerTask: cell-equivalents of one task), handed out one at a time. A task's
// results must not depend on the thread that runs it. Error codes as in ParallelRows:
// the code of the lowest failing task is thrown after the loop, other exceptions as 103.
template <class Body>
void ParallelTasks(int count, double workPerTask, Body&& body) {
    if (count < 1) return;
    std::atomic<int> failedTask{INT_MAX};
    int failedCode = 0;
    // As many threads as a cell loop of the same work, even with fewer tasks than
    // threads (see LoopThreads): the threads left over find no task and wait.
    const int threads = count > 1 ? LoopThreads(static_cast<double>(count) * workPerTask) : 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int i = 0; i < count; ++i) {
        int code = 0;
        try {
            body(i);
        } catch (int c) {
            code = c != 0 ? c : 103;
        } catch (...) {
            code = 103;
        }
        if (code != 0) {
#pragma omp critical(pluvo_parallel_tasks_failure)
            if (i < failedTask.load()) {
                failedTask.store(i);
                failedCode = code;
            }
        }
    }
    if (failedCode != 0) throw failedCode;
}
