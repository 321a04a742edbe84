// Fluxes the soil computes in sub-steps, summed over each step for the period grids.
//
// A flux grid (recharge, direct runoff, interflow, drain flow, ...) holds the flux of
// the step's last sub-step, in mm per sub-step, as the per-step output and a coupling
// partner read it. Its sums and means per day, month, year and run and over the
// vegetation period count the water of every sub-step, as the statistics do
// (framework/substep_sums.h). The step's water is kept with one sub-step too: surface
// routing leaves in "directflow" only the water that reached the river cells, and
// groundwater flow leaves its exchange rate [m/s] in "baseflow", while the statistics
// count the water the soil gave.
#include "unsatzone/unsatzone_module.h"

namespace {

// The module's grids that hold an amount per sub-step (the statistics count them times
// the sub-step count).
const char* const kSubstepFluxes[] = {"groundwater_recharge", "macropore_infiltration", "Capillar_Uprise",
                                      "Percolation",          "infiltration_excess",    "total_infiltration",
                                      "directflow",           "interflow",              "baseflow",
                                      "river_infiltration",   "river_exfiltration",     "drainage_flow"};

}  // namespace

void unsatzonmodellklasse::AddStepWater() {
    if (!gridTable) return;
    if (!stepWaters.Bound()) {
        std::vector<std::pair<int, substepsums::kind>> grids;
        for (const char* id : kSubstepFluxes)
            if (const int i = OwnIndex(id)) grids.push_back({i, substepsums::AMOUNT});
        stepWaters.Bind(*gridTable, grids, nodata, ncols);
    }
    stepWaters.Add(currentSubstep <= 1, GetSubsteps());
}
