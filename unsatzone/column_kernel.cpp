// One inner step of one soil column, in the order of the cell loop, and the damped
// soil-water iteration. See column_kernel.h for the files of the other steps.
#include "unsatzone/column_kernel.h"

#include <algorithm>
#include <cmath>

#include "unsatzone/column_physics.h"

namespace soilcolumn {

namespace {

constexpr int kBalancePasses = 10;
constexpr int kLooseTolerance_iteration = 20;
constexpr double kLooseToleranceFactor = 5;

// The cell's heat steps of this inner step, over the layers from the top layer index.
// The unfrozen fractions they leave give the ice factors of the water movement.
void HeatSteps(StepContext& x, ColumnFluxes& out) {
    const ColumnInputs& in = x.in;
    if (!in.heat) return;
    for (int s = 0; s < in.heatStepsPerInner; ++s) {
        const soilheat::SurfaceCondition sc =
            soilheat::RunHeatStep(x.w, *in.heat, *in.heatCell, *in.heatParams, x.st.top, in.heatStep_s);
        out.heatNFactor = sc.nFactor;
        out.heatSurfaceTemperature = sc.temperature;
    }
}
// Layered snow update of the inner step: after the heat steps the release fills the free
// pore space of soil layers 1 and 2 and the rest is snow surplus; after the iteration
// the whole release is surplus. The top layer index follows the layers left.
void SnowUpdate(StepContext& x, bool afterHeat, ColumnFluxes& out) {
    const ColumnInputs& in = x.in;
    if (!in.snowColumn) return;
    in.snowColumn->afterWaterMovement = !afterHeat;
    const double released = layeredsnow::UpdateSnowLayers(*in.snowColumn, *in.snow, *in.snowSettings);
    const double before[3] = {0, x.w.theta[1], x.n >= 2 ? x.w.theta[2] : 0};
    out.snowSurplus_mm += layeredsnow::ReleaseIntoSoil(x.w, released, afterHeat);
    // The tracers follow the water the release put into (or drew from) the soil.
    if (in.tracers)
        for (int k = 1; k <= std::min(2, x.n); ++k)
            in.tracers->snowToSoil_mm[k] += (x.w.theta[k] - before[k]) * 1000 * x.w.dz[k];
    x.st.top = layeredsnow::AfterSnowUpdate(*in.snowColumn);
    x.t = x.st.top;
}

// Heights of the snow layers' lower boundaries from the soil surface up, after their
// thicknesses changed.
void SnowHeights(ColumnWorkspace& w, int t) {
    for (int k = 0; k >= t; --k) w.z[k - 1] = w.z[k] + w.dz[k];
}

int clayLayerOf(const ColumnWorkspace& w, double clayDepth) {
    if (!(clayDepth > 0)) return -9999;
    double depth = 0;
    for (int k = 1; k <= w.n; ++k) {
        depth += w.dz[k];
        if (depth >= clayDepth) return k;
    }
    return w.n;
}

}  // namespace

void RunColumnInnerStep(ColumnWorkspace& w, const ColumnInputs& in, ColumnState& st, ColumnFluxes& out) {
    if (in.dump.snapshot) in.dump.snapshot(in.dump.context, w, st, out);
    out = ColumnFluxes{};
    const soiltyperecord& soil = *in.soil;
    const int n = w.n;
    StepContext x{w, in, st, soil, n, in.dt_s, 1000 * in.dt_s};
    x.m = in.snowColumn ? w.m : 0;
    if (!in.snowColumn) st.top = 1;
    x.t = st.top;
    x.riverInAllowed = in.coupled && in.surfaceWaterInteraction > 1;
    x.riverOutAllowed = in.coupled && in.surfaceWaterInteraction >= 1;

    // Per-step arrays of this inner step; the guard below the profile is zero thick.
    for (int k = -x.m; k <= n + 1; ++k) {
        w.fill[k] = w.lateral[k] = w.evaporation[k] = w.uptake[k] = w.uptakeSum[k] = 0;
        w.baseDraw[k] = w.q[k] = w.riverIn[k] = w.riverOut[k] = w.macroInflow[k] = w.drainDraw[k] = 0;
    }
    w.dz[n + 1] = 0;
    if (x.m == 0) w.theta[0] = w.thetaSat[0] = w.thetaRes[0] = 0;
    for (int k = 1; k <= n; ++k) {
        w.theta0[k] = w.thetaD[k] = w.thetaT[k] = w.theta[k];
        w.ksat[k] = soil.ksat[static_cast<size_t>(k)];
    }
    for (int k = 1 - x.m; k <= 0; ++k) w.ksat[k] = in.snow->ksat[static_cast<size_t>(k + x.m)];
    w.ksat[n + 1] = 0;
    if (in.permafrost) {
        double depth = 0;
        for (int k = 1; k <= n; ++k) {
            depth += w.dz[k];
            if (depth > in.thawDepth_m) w.ksat[k] = in.reducedKsat;
        }
    }
    x.clayLayer = clayLayerOf(w, in.clayDepth_m);
    TracerColumn* tracers = in.tracers && in.tracers->T > 0 ? in.tracers : nullptr;
    if (tracers) TracerStepStart(x);

    // Surface water, macropores.
    double potential[kMaxVegetationLayers];
    for (int v = 0; v < in.vegetationLayers; ++v) potential[v] = in.vegetation[v].potentialTranspiration_mm;
    SurfaceWater surface;
    surface.Q = in.water_mm;
    surface.Qd = in.directRunoff_mm;
    surface.W = in.silting_mm;
    out.input_mm = in.water_mm + in.directRunoff_mm + in.silting_mm;
    const double pondBefore = st.pond_mm;
    SurfaceWaterBeforeInfiltration(x, surface, potential, out);
    // Silting water that runs off directly never enters the surface store; with ponding
    // it enters the pond with the tracer the silting-up model gave it.
    const bool siltingRunsOff = !in.ponding && !in.siltingIsSurfaceStorage;
    const bool siltingIntoPond = in.ponding && !in.siltingIsSurfaceStorage;
    if (tracers)
        TracerSurfaceInput(x, pondBefore, out.input_mm - (siltingRunsOff ? in.silting_mm : 0),
                           in.ponding ? st.pond_mm : surface.Q + surface.Qd, out.pondEvaporation_mm,
                           siltingIntoPond ? in.silting_mm : 0.0);
    const bool macropores = (in.lakeSwitch == 0 || (in.lakeSwitch == 1 && (!in.lakeCell || st.pond_mm < 1))) &&
                            x.t == 1;
    if (macropores) surface.macropore = MacroporeInfiltration(x);
    out.macropore_mm = surface.macropore;

    // Transpiration and soil evaporation, then baseflow and the groundwater layer.
    x.G = std::clamp(static_cast<int>(std::floor(st.groundwaterLevel)), 1, n);
    UptakeAndEvaporation(x, potential, out);
    if (tracers) TracerUptakeDone(x);
    BaseflowAndGroundwaterLayer(x, out);
    HeatSteps(x, out);
    SnowUpdate(x, true, out);

    // Soil-water iteration.
    if (x.t <= 0) SnowHeights(w, x.t);
    for (int k = x.t; k <= n; ++k) w.theta0[k] = w.thetaT[k] = w.thetaD[k] = w.theta[k];
    double tolerance = in.maxError, change = 0;
    int i = 0;
    do {
        ComputeHydraulicHeads(x, i == 0);
        ComputeLayerFluxes(x);
        BalanceLayerFluxes(x, kBalancePasses);
        if (i == kLooseTolerance_iteration) tolerance = kLooseToleranceFactor * in.maxError;
        ++i;
        change = UpdateRelativeSaturation(x, i);
    } while (change > tolerance && i < in.maxIterations);
    // Lateral outflow of the snow layers (before their update moves the levels).
    for (int k = x.t; k <= 0; ++k) out.snowLateral_mm += w.lateral[k] * x.c;
    const int iterationTop = x.t;
    SnowUpdate(x, false, out);
    out.iterations = i;
    out.lastChange = change;
    out.clamp_mm = x.clampWater;
    out.meanSuction = x.meanSuction;
    out.infiltrationRate = x.inputRate;
    if (in.dump.check) in.dump.check(in.dump.context, w, st, out);

    // River water taken by this cell: the step-mean rate routing converts.
    if (in.coupled && in.surfaceWaterInteraction > 1 && in.riverLink > 0 && in.river.record != nullptr &&
        x.riverInAcc != 0) {
        const double m3s = x.riverInAcc * in.cellSize_m * in.cellSize_m * x.dt / in.stepLength_s;
        if (in.river.add)
            in.river.add(in.river.record, m3s);
        else
            RiverAddUnlocked(in.river.record, m3s);
    }
    out.riverInfiltration_mm = x.riverInAcc * x.c;
    out.riverExfiltration_mm = x.riverOutAcc * x.c;
    out.riverInfiltrationRate = x.riverInAcc;

    // Interflow: the lateral outflow of the layers above the groundwater layer, with the
    // tile drainage. The drains act on the water this inner step left, so a field that
    // fills within the step drains in it.
    for (int k = 1; k < x.G; ++k) out.interflow_mm += w.lateral[k] * x.c;
    TileDrainage(x);
    out.drainage_mm = (x.drainSaturated + x.drainPerched) * x.c;
    out.interflow_mm += out.drainage_mm;

    GroundwaterTableUpdate(x, out);

    // The snow layers' lateral outflow joins the ponding storage when the cell ponds,
    // else the direct runoff.
    if (!in.ponding) surface.directRate += out.snowLateral_mm / x.c;
    out.directRunoff_mm = surface.directRate * x.c;

    double outflowRate = 0;
    x.t = iterationTop;  // the surface balance takes the flux through the surface of the iteration
    SurfaceBalance(x, surface, out, outflowRate);
    x.t = st.top;
    if (in.ponding && out.snowLateral_mm > 0) {
        st.pond_mm += out.snowLateral_mm;
        if (st.pond_mm > in.maxPonding_mm) {
            outflowRate += (st.pond_mm - in.maxPonding_mm) / x.c;
            st.pond_mm = in.maxPonding_mm;
        }
    }
    out.surfaceOutflow_mm = outflowRate * x.c;
    if (tracers) {
        const double silting = siltingRunsOff ? surface.W : 0;
        LimitOutflowsAndTransportTracers(x, out.surfaceOutflow_mm - silting, silting, out.snowSurplus_mm);
    }
    out.surfaceFluxRate = w.q[0];
    out.evaporationDepth = x.P;
    double et = out.soilEvaporation_mm;
    for (int v = 1; v <= in.vegetationLayers; ++v) et += out.transpiration_mm[v];
    out.transpiration_mm[0] = et;
}

}  // namespace soilcolumn
