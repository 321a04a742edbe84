// Dissolved tracers of one soil column within one inner step: the surface water's
// tracer before infiltration, the transport through the layers with the water fluxes
// of the step (outflows limited to the water a layer held), the mixing of the
// groundwater zone, the tracer of the surface outflow and radioactive decay.
//
// Pure like the water kernel: the column kernel calls these steps when the cell's
// ColumnInputs carry a TracerColumn; no grids, I/O or threads.
//
// Two kinds of value per level (0 the surface water, 1..n the layers):
//   concentration (the tracer leaves with evaporating water): C, amount = C x water;
//   amount (the tracer stays when water evaporates): A = C x water [unit x mm].
// With layered snow (amount kind only; the set-up refuses the concentration kind), level
// 0 is the tracer of the surface water and of the snow pack together, mixed over their
// water: what the pack passes to the soil, its release and the surface outflow carry it.
// The cell loop adds the pack's tracer from the snow model's store to level 0 for the
// sub-step and gives the pack's share back at its end.
// Every water flux of the step carries tracer: macropore and infiltrating water the
// surface water's concentration, flow between layers, interflow, baseflow and river
// exfiltration the concentration of the layer they leave (a layer whose outflows exceed
// the water it held passes the excess on at the concentration of the water above). With
// groundwater flow on, the water its layer-1 exchange draws from or pushes into the
// column brings the tracer groundwater flow handed over (gwExchange), which the
// groundwater zone takes in place of what that water carried at the column's values.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/thread_scratch.h"

namespace soilcolumn {

constexpr int kMaxTracers = 9;

struct TracerSpec {
    bool concentration = true;  // evaporating flag set: the value is a concentration
    double maxConc = 1e300;     // amount kind: transported amounts at most maxConc x water
    double halfLife_days = 0;   // radioactive half-life; <= 0: stable
};

// Decay factor over dt seconds: exp(-(dt / 86400) / (1.442695041111 x half-life)).
double TracerDecayFactor(double dt_s, double halfLife_days);

// Tracer values of one column and their fluxes of one inner step. One object serves one
// thread: sized once, the caller loads `value` (levels 0..n per tracer) and the cell's
// inputs, the kernel updates `value` and fills the per-step outputs.
// Aligned so that the threads' columns, side by side in one vector, share no cache line.
class alignas(128) TracerColumn {
public:
    TracerColumn(int layers, int tracers);

    const int n, T;
    TracerSpec spec[kMaxTracers];

    // Loaded by the caller per cell (per tracer t = 0..T-1).
    double* value(int t) { return values_.data() + static_cast<std::size_t>(t) * stride_; }
    const double* value(int t) const { return values_.data() + static_cast<std::size_t>(t) * stride_; }
    double inflowConc[kMaxTracers] = {};   // concentration of the water input
    double siltingConc[kMaxTracers] = {};  // concentration of silting water that runs off
    double riverConc[kMaxTracers] = {};    // concentration of infiltrating river water
    // Water surface routing left standing, offered again in the water input: its share
    // of the input per inner step [mm] and its concentration (it keeps its own tracer,
    // not the rain's).
    double standing_mm = 0;
    double standingConc[kMaxTracers] = {};
    double gwConc[kMaxTracers] = {};       // groundwater model's concentration; in and out
    bool groundwater = false;              // groundwater model on: aquifer inflow and mixing
    // Groundwater model on: the tracer its layer-1 exchange brings into the column in this
    // inner step [unit x mm, negative: takes out], and the water groundwater irrigation
    // pumps out of the column in it [mm]. The exchange's water (drawn with the baseflow,
    // pushed in from below) carries this tracer, not its own; the pumped water leaves at
    // the saturated zone's concentration.
    double gwExchange[kMaxTracers] = {};
    double pumped_mm = 0;
    double aquiferThickness_m = 0;         // "aquifer_thickness_1" of the cell

    // Outputs of the inner step per tracer [unit x mm]: what left or entered the column.
    struct Fluxes {
        double input = 0;        // with the water input (incl. silting water)
        double direct = 0;       // with the surface outflow (incl. silting runoff)
        double interflow = 0;    // with the lateral outflow of all layers
        double baseflow = 0;     // with the baseflow, less what the aquifer pushed in
        double exfiltration = 0; // with the river exfiltration
        double river = 0;        // from infiltrating river water
        double evaporated = 0;   // with evaporating water (concentration kind)
        double decayed = 0;      // lost by decay
    } out[kMaxTracers];
    double directWater_mm = 0;  // water of the surface outflow incl. silting runoff

    // Scratch of the inner step (layers 0..n+1).
    double* thetaStart;  // water content at the start of the inner step
    double* thetaAfterUptake;
    double* share;  // limiting factor of each layer
    double surfaceWater_mm = 0;  // surface water after the input (after pond evaporation)
    // Layered snow: the surface level of an amount tracer also holds the tracer of the
    // water in the snow pack, which leaves with the pack's water into the soil and the
    // runoff. The pack's water at the start of the inner step, and what its updates put
    // into soil layers 1 and 2 (negative: drew from layer 1) [mm].
    double packStart_mm = 0;
    double snowToSoil_mm[3] = {};

private:
    std::size_t stride_;
    ThreadScratch<double> values_, scratch_;
};

}  // namespace soilcolumn
