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
#include <memory>
#include <vector>

#include "framework/parallel_rows.h"
#include "framework/zonalstatistic.h"

// The cells of a domain by zone index, each zone's cells in row order (packed as
// row * (ncols + 1) + column) and the zones one after the other in one array.
struct zonecelllists {
    int stride = 0;
    std::vector<size_t> start;    // zone z (0..zoneCount) holds cell[start[z]] .. cell[start[z + 1] - 1]
    std::unique_ptr<long[]> cell;
    bool built = false;

    // zoneOf(row, column): the cell's zone index 0..zoneCount, or -1 for a cell left out;
    // called for the rows in parallel, so it must only read. The lists are counted and
    // filled by blocks of rows in parallel too, each block writing its own part of each
    // zone's list, so the memory is first touched by the threads.
    template <class ZoneOf>
    void Build(int firstRow, int lastRow, int ncols, int zoneCount, ZoneOf&& zoneOf) {
        stride = ncols + 1;
        const size_t zoneSlots = static_cast<size_t>(std::max(zoneCount, 0)) + 1;
        start.assign(zoneSlots + 1, 0);
        cell.reset();
        built = false;
        if (lastRow >= firstRow) {
            const size_t w = static_cast<size_t>(stride);
            const int rows = lastRow - firstRow + 1;
            std::unique_ptr<int[]> zoneAt = std::make_unique_for_overwrite<int[]>(static_cast<size_t>(rows) * w);
            ParallelRows(firstRow, lastRow, ncols, [&](int r) {
                int* z = zoneAt.get() + static_cast<size_t>(r - firstRow) * w;
                for (int c = 1; c <= ncols; ++c) {
                    const int k = zoneOf(r, c);
                    z[c] = k <= zoneCount ? k : -1;
                }
            });
            // Blocks of rows, with at most about a million counters for many zones.
            const int blockRows =
                static_cast<int>(std::max<size_t>(16, static_cast<size_t>(rows) * zoneSlots / 1048576 + 1));
            const int blocks = (rows - 1) / blockRows + 1;
            std::vector<size_t> at(static_cast<size_t>(blocks) * zoneSlots, 0);
            // Calls f(zone, r, c) for the counted cells of block b in row order.
            auto eachCellOfBlock = [&](int b, auto&& f) {
                const int r0 = firstRow + b * blockRows, r1 = std::min(lastRow, r0 + blockRows - 1);
                for (int r = r0; r <= r1; ++r) {
                    const int* z = zoneAt.get() + static_cast<size_t>(r - firstRow) * w;
                    for (int c = 1; c <= ncols; ++c)
                        if (z[c] >= 0) f(z[c], r, c);
                }
            };
            ParallelRows(0, blocks - 1, static_cast<long>(blockRows) * ncols / 4, [&](int b) {
                size_t* n = at.data() + static_cast<size_t>(b) * zoneSlots;
                eachCellOfBlock(b, [&](int z, int, int) { ++n[z]; });
            });
            // Each block's first place in each zone's list: zones in order, blocks in order.
            size_t total = 0;
            for (size_t z = 0; z < zoneSlots; ++z) {
                start[z] = total;
                for (int b = 0; b < blocks; ++b) {
                    size_t& n = at[static_cast<size_t>(b) * zoneSlots + z];
                    const size_t count = n;
                    n = total;
                    total += count;
                }
            }
            start[zoneSlots] = total;
            cell = std::make_unique_for_overwrite<long[]>(std::max<size_t>(total, 1));
            ParallelRows(0, blocks - 1, static_cast<long>(blockRows) * ncols / 4, [&](int b) {
                size_t* next = at.data() + static_cast<size_t>(b) * zoneSlots;
                eachCellOfBlock(b, [&](int z, int r, int c) { cell[next[z]++] = static_cast<long>(r) * stride + c; });
            });
        }
        built = true;
    }
    int Zones() const { return start.empty() ? 0 : static_cast<int>(start.size()) - 1; }
    const long* Begin(int z) const { return cell.get() + start[static_cast<size_t>(z)]; }
    const long* End(int z) const { return cell.get() + start[static_cast<size_t>(z) + 1]; }
    bool Empty(int z) const { return start[static_cast<size_t>(z)] == start[static_cast<size_t>(z) + 1]; }
    long Count() const { return start.empty() ? 0 : static_cast<long>(start.back()); }
    // Calls f(row, column) for the cells of zone z in row order.
    template <class F>
    void ForEachCell(int z, F&& f) const {
        for (const long* p = Begin(z); p != End(z); ++p) f(static_cast<int>(*p / stride), static_cast<int>(*p % stride));
    }
};

// One job's additions to a single zone of a statistic, side by side with jobs for other
// zones: they go to a copy of the records (AddValueTo indexes them by zone) and only the
// zone's own record is put back, so no job writes beside another's. The zone must not
// lie beyond the statistic's records.
class zonerecordcopy {
public:
    zonerecordcopy(const zonalstatistic& statistic, zonerecord* records, int zone)
        : statistic_(statistic), records_(records), zone_(zone),
          local_(records, records + statistic.ZoneCount() + 1) {}
    void Add(int row, int column, double value, double weight) {
        statistic_.AddValueTo(local_.data(), row, column, zone_, value, weight);
    }
    // Puts the zone's sums into the statistic's records.
    void Finish() const { records_[zone_] = local_[static_cast<size_t>(zone_)]; }

private:
    const zonalstatistic& statistic_;
    zonerecord* records_;
    int zone_;
    std::vector<zonerecord> local_;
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
        for (int z = 0; z < lists.Zones(); ++z)
            if (!lists.Empty(z)) jobs.push_back({static_cast<int>(t), z});
    }
    const int count = static_cast<int>(jobs.size());
    if (count == 0) return;
    const int zones = lists.Zones();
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
        zonerecordcopy sums(*t.statistic, t.records, z);
        lists.ForEachCell(z, [&](int r, int c) {
            add(b.target, r, c, z, [&](double value, double weight) { sums.Add(r, c, value, weight); });
        });
        sums.Finish();
    }
}
