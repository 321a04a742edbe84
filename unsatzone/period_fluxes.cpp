// Fluxes the soil computes in sub-steps, summed over each step for the period grids.
//
// A flux grid (recharge, direct runoff, interflow, drain flow, ...) holds the flux of
// the step's last sub-step, in mm per sub-step, as the per-step output and a coupling
// partner read it. Its sums and means per day, month, year and run and over the
// vegetation period count the water of every sub-step, as the statistics do: the module
// keeps the sum over the step's sub-steps beside the grid and hands it to the grid's
// registry entry, whose period sums take it. With one sub-step the grid is the step's
// water and nothing is kept.
#include <algorithm>

#include "framework/parallel_rows.h"
#include "unsatzone/unsatzone_module.h"

namespace {

// The module's grids that hold an amount per sub-step (the statistics count them times
// the sub-step count).
const char* const kSubstepFluxes[] = {"groundwater_recharge", "macropore_infiltration", "Capillar_Uprise",
                                      "Percolation",          "infiltration_excess",    "total_infiltration",
                                      "directflow",           "interflow",              "baseflow",
                                      "river_infiltration",   "river_exfiltration",     "drainage_flow"};

}  // namespace

void unsatzonmodellklasse::BindStepWaters() {
    stepWatersBound = true;
    if (GetSubsteps() <= 1) return;
    for (const char* id : kSubstepFluxes) {
        const int i = OwnIndex(id);
        if (!i) continue;
        gridtableentry& e = Entry(i);
        const bool sums = (e.tens != 0 && e.tens != 9 && e.sumGrid) || (e.thousands != 0 && e.vegGrid);
        if (!e.grid || !sums || e.lastRow < e.firstRow) continue;
        gridmatrix sum = matrix(e.firstRow, e.lastRow, 1, ncols, nrows);
        ownedGrids.push_back({sum, e.firstRow, e.lastRow});
        e.stepWater = sum;
        stepWaters.push_back({e.grid, sum, e.firstRow, e.lastRow});
    }
}

void unsatzonmodellklasse::AddStepWater() {
    if (!stepWatersBound) BindStepWaters();
    if (stepWaters.empty()) return;
    long first = stepWaters.front().first, last = stepWaters.front().last;
    for (const stepwater& w : stepWaters) first = std::min(first, w.first), last = std::max(last, w.last);
    const double nd = nodata;
    // The first sub-step starts the step's sums; a cell without a value keeps none.
    const bool starts = currentSubstep <= 1;
    ParallelRows(static_cast<int>(first), static_cast<int>(last),
                 static_cast<long>(ncols) * static_cast<long>(stepWaters.size()), [&](int r) {
                     for (const stepwater& w : stepWaters) {
                         if (r < w.first || r > w.last || !w.sum[r]) continue;
                         double* s = w.sum[r];
                         const double* g = w.grid[r];
                         for (int c = 1; c <= ncols; ++c) {
                             const double x = g ? g[c] : nd;
                             if (starts || s[c] == nd) s[c] = x;
                             else if (x != nd) s[c] += x;
                         }
                     }
                 });
}
