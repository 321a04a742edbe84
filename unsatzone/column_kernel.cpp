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

// Steps of the inner step that belong to other parts of the model and are not part of
// this kernel yet: layered snow and tracer transport. They mark where those parts join
// the step.

// The cell's heat steps of this inner step. Without layered snow the ice factor of the
// water movement stays 1, so the temperatures do not feed back on the water here.
void HeatSteps(StepContext& x, ColumnFluxes& out) {
    const ColumnInputs& in = x.in;
    if (!in.heat) return;
    for (int s = 0; s < in.heatStepsPerInner; ++s) {
        const soilheat::SurfaceCondition sc =
            soilheat::RunHeatStep(x.w, *in.heat, *in.heatCell, *in.heatParams, 1, in.heatStep_s);
        out.heatNFactor = sc.nFactor;
        out.heatSurfaceTemperature = sc.temperature;
    }
}
inline void LayeredSnowHook(StepContext&) {}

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
    x.riverInAllowed = in.coupled && in.surfaceWaterInteraction > 1;
    x.riverOutAllowed = in.coupled && in.surfaceWaterInteraction >= 1;

    // Per-step arrays of this inner step; the guard below the profile is zero thick.
    for (int k = 0; k <= n + 1; ++k) {
        w.fill[k] = w.lateral[k] = w.evaporation[k] = w.uptake[k] = w.uptakeSum[k] = 0;
        w.baseDraw[k] = w.q[k] = w.riverIn[k] = w.riverOut[k] = w.macroInflow[k] = 0;
    }
    w.dz[n + 1] = 0;
    w.theta[0] = w.thetaSat[0] = w.thetaRes[0] = 0;
    for (int k = 1; k <= n; ++k) {
        w.theta0[k] = w.thetaD[k] = w.thetaT[k] = w.theta[k];
        w.ksat[k] = soil.ksat[static_cast<size_t>(k)];
    }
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
    // Silting water that runs off directly never enters the surface store.
    const bool siltingRunsOff = !in.ponding && !in.siltingIsSurfaceStorage;
    if (tracers)
        TracerSurfaceInput(x, pondBefore, out.input_mm - (siltingRunsOff ? in.silting_mm : 0),
                           in.ponding ? st.pond_mm : surface.Q + surface.Qd, out.pondEvaporation_mm);
    const bool macropores = in.lakeSwitch == 0 || (in.lakeSwitch == 1 && (!in.lakeCell || st.pond_mm < 1));
    if (macropores) surface.macropore = MacroporeInfiltration(x);
    out.macropore_mm = surface.macropore;

    // Transpiration and soil evaporation, then baseflow and the groundwater layer.
    x.G = std::clamp(static_cast<int>(std::floor(st.groundwaterLevel)), 1, n);
    UptakeAndEvaporation(x, potential, out);
    if (tracers) TracerUptakeDone(x);
    BaseflowAndGroundwaterLayer(x, out);
    HeatSteps(x, out);
    LayeredSnowHook(x);

    // Soil-water iteration.
    for (int k = 1; k <= n; ++k) w.theta0[k] = w.thetaT[k] = w.thetaD[k] = w.theta[k];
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
    LayeredSnowHook(x);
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

    // Interflow of the layers above the groundwater layer, tile drainage within it.
    for (int k = 1; k < x.G; ++k) out.interflow_mm += w.lateral[k] * x.c;
    if (in.drainLevel >= 1 && in.drainLevel <= n)
        out.drainage_mm = std::min(x.drainAcc, w.lateral[in.drainLevel]) * x.c;

    GroundwaterTableUpdate(x, out);

    double outflowRate = 0;
    SurfaceBalance(x, surface, out, outflowRate);
    out.surfaceOutflow_mm = outflowRate * x.c;
    if (tracers) {
        const double silting = siltingRunsOff ? surface.W : 0;
        LimitOutflowsAndTransportTracers(x, out.surfaceOutflow_mm - silting, silting);
    }
    out.surfaceFluxRate = w.q[0];
    out.evaporationDepth = x.P;
    double et = out.soilEvaporation_mm;
    for (int v = 1; v <= in.vegetationLayers; ++v) et += out.transpiration_mm[v];
    out.transpiration_mm[0] = et;
}

}  // namespace soilcolumn
