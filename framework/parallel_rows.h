// Parallel loops over grid rows and over independent tasks that carry an error code out
// of the loop.
#pragma once

#include <omp.h>

#include <algorithm>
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

// The rows of a loop handed out together: a thread takes the next chunk of rows when it
// is done with its last. Rows of light work go in chunks of about half a loop thread's
// cells, so that a thread reads a longer run of each grid and takes fewer chunks; rows
// of heavy work (a soil column each cell) one at a time, for the balance at the end of
// the loop. Rows are independent, so the results do not depend on the chunks.
struct rowchunks {
    long first = 1, last = 0, rows = 1;  // rows first..last, `rows` rows a chunk
    long Count() const { return last >= first ? (last - first) / rows + 1 : 0; }
    long Begin(long chunk) const { return first + chunk * rows; }
    long End(long chunk) const { return std::min(last, first + (chunk + 1) * rows - 1); }
};
// workPerRow: cell-equivalents of light work in one row (as for LoopThreads).
inline rowchunks RowChunks(long first, long last, double workPerRow) {
    const double chunkWork = static_cast<double>(gCellsPerLoopThread / 2);
    const long rows = workPerRow > 0 && chunkWork > workPerRow ? static_cast<long>(chunkWork / workPerRow) : 1;
    return {first, last, rows};
}

// Runs f inside a parallel loop, where no exception may escape: the error code it
// throws (0 counts as 103), 103 for any other exception, 0 when it returns.
template <class F>
int CaughtCode(F&& f) {
    try {
        f();
    } catch (int c) {
        return c != 0 ? c : 103;
    } catch (...) {
        return 103;
    }
    return 0;
}

// Runs body(row) for the rows first..last in a parallel loop over chunks of rows
// (RowChunks) with the run-time schedule, on as many threads as the loop's work repays
// (workPerRow: cell-equivalents of one row, 0 keeps the loop on one thread). An error
// code thrown for a row is caught inside the loop (an exception must not leave a
// parallel region); after the loop the code of the lowest failing row is thrown again,
// other exceptions as 103, so the error reported does not depend on the thread count.
// Rows below a failed row still run; rows above it are skipped.
template <class Body>
void ParallelRows(int first, int last, long workPerRow, Body&& body) {
    std::atomic<int> failedRow{INT_MAX};
    int failedCode = 0;
    const int threads = LoopThreads((static_cast<double>(last) - first + 1) * static_cast<double>(workPerRow));
    const rowchunks chunks = RowChunks(first, last, static_cast<double>(workPerRow));
    const long count = chunks.Count();
#pragma omp parallel for schedule(runtime) num_threads(threads) if (threads > 1)
    for (long chunk = 0; chunk < count; ++chunk) {
        for (int r = static_cast<int>(chunks.Begin(chunk)); r <= chunks.End(chunk); ++r) {
            if (r > failedRow.load(std::memory_order_relaxed)) continue;
            const int code = CaughtCode([&] { body(r); });
            if (code != 0) {
#pragma omp critical(pluvo_parallel_rows_failure)
                if (r < failedRow.load()) {
                    failedRow.store(r);
                    failedCode = code;
                }
            }
        }
    }
    if (failedCode != 0) throw failedCode;
}

// Error state shared by the row loops of one parallel region (RegionRowLoops): the loop
// and row of the lowest failing row of the first loop that failed, and its code.
struct RowLoopFailure {
    std::atomic<int> loop{INT_MAX};
    std::atomic<int> row{INT_MAX};
    int code = 0;
    // After the parallel region: throws the code of the failing row, if any.
    void Rethrow() const {
        if (code != 0) throw code;
    }
};

// Row loops inside one parallel region: several passes over the rows with one start of
// the threads instead of one per pass. Each thread of the region makes its own object
// (the loop count is per thread) and calls For for the same loops in the same order.
// Error codes follow ParallelRows: a code thrown for a row is caught, rows below the
// lowest failing row still run and rows above it are skipped; every later loop skips all
// its rows, and Failed() tells every thread alike, after the loop's closing barrier,
// that the region should end so the code can be thrown after it.
class RegionRowLoops {
public:
    // workPerRow: cell-equivalents of one row of the loops (0: one row a chunk).
    explicit RegionRowLoops(RowLoopFailure& failure, double workPerRow = 0)
        : failure_(failure), workPerRow_(workPerRow) {}

    template <class Body>
    void For(int first, int last, Body&& body) {
        const int loop = ++loops_;
        const rowchunks chunks = RowChunks(first, last, workPerRow_);
        const long count = chunks.Count();
#pragma omp for schedule(runtime)
        for (long chunk = 0; chunk < count; ++chunk) {
            for (int r = static_cast<int>(chunks.Begin(chunk)); r <= chunks.End(chunk); ++r) {
                const int failedLoop = failure_.loop.load();
                if (failedLoop < loop || (failedLoop == loop && r > failure_.row.load())) continue;
                const int code = CaughtCode([&] { body(r); });
                if (code != 0) {
#pragma omp critical(pluvo_parallel_rows_failure)
                    if (failure_.loop.load() == INT_MAX || r < failure_.row.load()) {
                        failure_.code = code;
                        failure_.row.store(r);
                        failure_.loop.store(loop);
                    }
                }
            }
        }
    }

    // A loop this thread has finished failed. The same on every thread between two loops:
    // a failure of the next loop carries that loop's number.
    bool Failed() const { return failure_.loop.load() <= loops_; }

private:
    RowLoopFailure& failure_;
    double workPerRow_ = 0;
    int loops_ = 0;
};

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
        const int code = CaughtCode([&] { body(i); });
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
