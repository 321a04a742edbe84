// Parallel loop over grid rows that carries an error code out of the loop.
#pragma once

#include <atomic>
#include <climits>

// Runs body(row) for the rows first..last in a parallel loop over rows with the run-time
// schedule (threads only when the grid has enough cells to pay for them). An error code
// thrown for a row is caught inside the loop (an exception must not leave a parallel
// region); after the loop the code of the lowest failing row is thrown again, other
// exceptions as 103, so the error reported does not depend on the thread count. Rows
// below a failed row still run; rows above it are skipped.
template <class Body>
void ParallelRows(int first, int last, long cellsPerRow, Body&& body) {
    std::atomic<int> failedRow{INT_MAX};
    int failedCode = 0;
    const bool threads = (static_cast<long>(last) - first + 1) * cellsPerRow >= 4096;
#pragma omp parallel for schedule(runtime) if (threads)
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
