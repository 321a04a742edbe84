// Zone sums of statistics that run side by side and still add the cells one after the
// other in row order, as a serial loop calling AddValue for every cell would: one job
// per statistic and zone, each adding its zone's cells to its own copy of the zone
// records with AddValueTo and handing back the record of its zone. A zone's record
// takes the same additions in the same order, so the sums are the serial loop's to
// the last bit at any thread count.
//
// A job loop takes as many threads as a cell loop of the same work, even with fewer
// jobs than threads: a team smaller than the one before makes the OpenMP run time end
// the threads left over, and the next full loop start them again.
#pragma once

#include <algorithm>
#include <vector>

#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"

// The cells of a domain by zone index, each zone's cells in row order (packed as
// row * (ncols + 1) + column).
struct zonecelllists {
    int stride = 0;
    std::vector<std::vector<long>> cells;  // zone indices 0..zoneCount
    bool built = false;

    // zoneOf(row, column): the cell's zone index 0..zoneCount, or -1 for a cell left out.
    template <class ZoneOf>
    void Build(int firstRow, int lastRow, int ncols, int zoneCount, ZoneOf&& zoneOf) {
        stride = ncols + 1;
        cells.assign(static_cast<size_t>(std::max(zoneCount, 0)) + 1, {});
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int z = zoneOf(r, c);
                if (z >= 0 && z <= zoneCount) cells[static_cast<size_t>(z)].push_back(static_cast<long>(r) * stride + c);
            }
        built = true;
    }
    long Count() const {
        long n = 0;
        for (const auto& z : cells) n += static_cast<long>(z.size());
        return n;
    }
};

// One statistic to add to: its object and the zone records it accumulates in place.
struct zonesumtarget {
    const zonalstatistic* statistic;
    zonerecord* records;
};

// For every target that is on and every zone, adds the zone's cells in row order:
// add(target index, row, column, zone, put) calls put(value, weight) once for each
// AddValue the serial loop makes for that cell and statistic, in the same order.
template <class Add>
void AddZoneSumsSideBySide(const zonecelllists& lists, const std::vector<zonesumtarget>& targets, Add&& add) {
    struct job {
        int target, zone;
    };
    std::vector<job> jobs;
    for (size_t t = 0; t < targets.size(); ++t) {
        if (!targets[t].statistic || !targets[t].records || !targets[t].statistic->IsOn()) continue;
        for (size_t z = 0; z < lists.cells.size(); ++z)
            if (!lists.cells[z].empty()) jobs.push_back({static_cast<int>(t), static_cast<int>(z)});
    }
    const int count = static_cast<int>(jobs.size());
    if (count == 0) return;
    const int zones = static_cast<int>(lists.cells.size());
    // A cell's addition costs about a fifth of a light cell.
    const double work = static_cast<double>(lists.Count()) * static_cast<double>(count) /
                        static_cast<double>(std::max(zones, 1)) / 5;
    const int threads = count > 1 ? LoopThreads(work) : 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int j = 0; j < count; ++j) {
        const job& b = jobs[static_cast<size_t>(j)];
        const zonesumtarget& t = targets[static_cast<size_t>(b.target)];
        const int z = b.zone;
        if (z > t.statistic->ZoneCount()) continue;  // a zone beyond the statistic's records
        std::vector<zonerecord> local(t.records, t.records + t.statistic->ZoneCount() + 1);
        for (const long cell : lists.cells[static_cast<size_t>(z)]) {
            const int r = static_cast<int>(cell / lists.stride), c = static_cast<int>(cell % lists.stride);
            add(b.target, r, c, z, [&](double value, double weight) {
                t.statistic->AddValueTo(local.data(), r, c, z, value, weight);
            });
        }
        t.records[z] = local[static_cast<size_t>(z)];
    }
}
