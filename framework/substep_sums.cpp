// The step's value of grids computed in sub-steps, for their period grids.
#include "framework/substep_sums.h"

#include <algorithm>

#include "framework/parallel_rows.h"

// Makes a step copy for each listed entry that needs one and points the entry's stepWater at it.
// Indices below 1 or past the table are passed over, and an entry whose stepWater is already set
// keeps it.
void substepsums::Bind(gridtable& table, const std::vector<std::pair<int, kind>>& grids, double nodata, int ncols) {
    bound_ = true;
    nodata_ = nodata;
    ncols_ = ncols;
    for (const auto& [index, how] : grids) {
        if (index < 1 || index >= static_cast<int>(table.entries.size())) continue;
        gridtableentry& e = table.entries[static_cast<size_t>(index)];
        const bool sums = (e.tens != 0 && e.tens != 9 && e.sumGrid) || (e.thousands != 0 && e.vegGrid) ||
                          (e.minFlag && e.minGrid) || (e.maxFlag && e.maxGrid);
        if (!e.grid || !sums || e.lastRow < e.firstRow || e.stepWater) continue;
        kept k{index, e.grid, e.firstRow, e.lastRow, how, {}, {}};
        const size_t width = static_cast<size_t>(ncols) + 1;
        // Columns count from 1, so a row takes ncols + 1 values, while rows is indexed by the
        // grid's own row number: with first 3 and last 5, data holds three rows and rows[0] to
        // rows[2] stay null.
        k.data.assign(static_cast<size_t>(k.last - k.first + 1) * width, nodata);
        k.rows.assign(static_cast<size_t>(k.last) + 1, nullptr);
        for (long r = k.first; r <= k.last; ++r)
            k.rows[static_cast<size_t>(r)] = k.data.data() + static_cast<size_t>(r - k.first) * width;
        // Moving a vector keeps its buffer, so the pointers in rows still reach data afterwards; a
        // copy would leave them pointing into the old one.
        kept_.push_back(std::move(k));
    }
    // Row pointers are taken once every vector has its final place.
    for (kept& k : kept_) table.entries[static_cast<size_t>(k.index)].stepWater = k.rows.data();
}

void substepsums::Add(bool firstSubstep, int substeps) {
    if (kept_.empty()) return;
    long first = kept_.front().first, last = kept_.front().last;
    for (const kept& k : kept_) first = std::min(first, k.first), last = std::max(last, k.last);
    const double nd = nodata_;
    const double share = 1.0 / std::max(1, substeps);
    ParallelRows(static_cast<int>(first), static_cast<int>(last),
                 static_cast<long>(ncols_) * static_cast<long>(kept_.size()), [&](int r) {
                     for (const kept& k : kept_) {
                         if (r < k.first || r > k.last) continue;
                         double* s = k.rows[static_cast<size_t>(r)];
                         const double* g = k.grid[r];
                         // With four sub-steps a RATE of 2, 4, 6 and 4 gives 0.5 + 1 + 1.5 + 1 =
                         // 4; an AMOUNT gives 16.
                         const double f = k.how == RATE ? share : 1.0;
                         for (int c = 1; c <= ncols_; ++c) {
                             const double x = g ? g[c] : nd;
                             // A cell without a value keeps none for the step.
                             if (x == nd) {
                                 if (firstSubstep) s[c] = nd;
                             } else if (firstSubstep || s[c] == nd) {
                                 // A cell whose first value comes in a later sub-step starts here,
                                 // since adding to nodata would spoil the sum.
                                 s[c] = f * x;
                             } else {
                                 s[c] += f * x;
                             }
                         }
                     }
                 });
}

void substepsums::Release(gridtable& table) {
    for (const kept& k : kept_) {
        gridtableentry& e = table.entries[static_cast<size_t>(k.index)];
        // Only a pointer set by this object is taken back, and it must go before clear() frees the
        // rows behind it.
        if (e.stepWater == k.rows.data()) e.stepWater = nullptr;
    }
    kept_.clear();
    bound_ = false;
}
