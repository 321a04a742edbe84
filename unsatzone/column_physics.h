// Operations of the soil column kernel, shared by its files (see column_kernel.h for
// which file holds which). Not for callers outside the kernel.
#pragma once

#include <algorithm>

#include "settings/soil_table.h"
#include "unsatzone/column_kernel.h"

namespace soilcolumn {

// A layer above this share of its saturated content counts as saturated.
constexpr double kSaturatedShare = 0.9995;
// Share of its pore space above field capacity from which a layer counts as nearly
// saturated: from there to saturation it passes water down into a drier layer more and
// more at its own conductivity, and carries more and more of the water resting on it
// onto the tile drains below.
constexpr double kNearlySaturatedFill = 0.95;

// Values of one inner step that the operations share.
struct StepContext {
    ColumnWorkspace& w;
    const ColumnInputs& in;
    ColumnState& st;
    const soiltyperecord& soil;
    int n;
    double dt, c;
    int G = 1;            // groundwater layer of the inner step
    int P = 1;            // evaporation depth count
    int clayLayer = -9999;
    double inputRate = 0;  // I, m/s downward
    double drainSaturated = 0;  // tile drainage drawn from the saturated zone, m/s
    double drainPerched = 0;    // tile drainage of water perched in the drain layer above the table, m/s
    bool tableFromContents = false;  // the drains placed the groundwater layer by the step's end contents
    double riverInAcc = 0;   // R_a, m/s
    double riverOutAcc = 0;  // X_a, m/s
    double clampWater = 0;   // mm of the last update
    double meanSuction = 0;  // s_k of the deepest layer of the last head update, m
    bool riverInAllowed = false;
    bool riverOutAllowed = false;

    int updatedTo = 0;       // deepest layer an update of this inner step's iteration set
    int t = 1;  // top layer index of the water movement
    int m = 0;  // snow levels
    // Soil-table look-ups: snow layers (k <= 0) use the snow type at level k + m.
    const soiltyperecord& record(int k) const { return k <= 0 ? *in.snow : soil; }
    int row(int k) const { return k <= 0 ? k + m : k; }
    // Ice factor: how far the layer's ice lowers suction and conductivity (1 without ice
    // effect).
    double phi(int k) const {
        if (!in.heat) return 1;
        const double e = k <= 0 ? in.seSnow : in.seSoil;
        return e == 0 ? 1.0 : 1 - (1 - in.heat->f[k]) * e;
    }
    const retentiontable& table(int k) const { return record(k).RetentionTable[static_cast<size_t>(row(k))]; }
    // Water content at the field-capacity suction (kept with the layer's table).
    double fieldCapacity(int k) const { return table(k).fieldCapacity; }
    double suction(int k, double theta) const { return record(k).GetSuctionFromTheta(row(k), phi(k) * theta); }
    double krel(int k, double theta) const { return record(k).GetKrelFromTheta(row(k), theta, phi(k)); }
    // The same look-ups starting from the layer's bracket of its last look-up (the
    // iteration moves the contents little): the same bits, searched less.
    double suctionNear(int k, double theta) const {
        return soillookup::SuctionFromTheta(table(k), phi(k) * theta, w.suctionHint[k]);
    }
    double krelNear(int k, double theta) const {
        return soillookup::KrelFromTheta(table(k), theta, phi(k), w.krelHint[k]);
    }
    double centre(int k) const { return 0.5 * (w.z[k - 1] + w.z[k]); }
    // How near saturation layer k is at the content theta: 0 up to the nearly saturated
    // fill, 1 once saturated, linear between.
    double nearlySaturated(int k, double theta) const {
        if (theta > kSaturatedShare * w.thetaSat[k]) return 1;
        const double fc = fieldCapacity(k), from = fc + kNearlySaturatedFill * (w.thetaSat[k] - fc);
        const double to = kSaturatedShare * w.thetaSat[k];
        return to > from ? std::clamp((theta - from) / (to - from), 0.0, 1.0) : 0.0;
    }
    // Deepest layer from s down over layers with river exchange: at least every layer
    // the river gives water to or takes it from, also one below a layer without
    // exchange (water booked to a layer the iteration leaves out would be lost).
    int walk(int s) const {
        int deepest = s;
        for (int k = n; k > s; --k)
            if (w.riverIn[k] > 0 || w.riverOut[k] > 0) {
                deepest = k;
                break;
            }
        return deepest;
    }
};

// Soil water movement.
void ComputeHydraulicHeads(StepContext& x, bool firstIteration);
void ComputeLayerFluxes(StepContext& x);
// The suction the limiter last looked up for the lower layer of an interface.
struct LimiterCache {
    int layer = -1;
    double theta = 0, suction = 0;
};
double LimitInterlayerFlux(StepContext& x, int k, LimiterCache& cache);
void BalanceLayerFluxes(StepContext& x, int passes);
double UpdateRelativeSaturation(StepContext& x, int iteration);
inline double DarcyFlux(double K, double hUpper, double hLower, double dzUpper, double dzLower) {
    return K * (hLower - hUpper) / ((dzUpper + dzLower) / 2);
}

// Surface and macropores.
struct SurfaceWater {
    double Q = 0, Qd = 0, W = 0;  // mm
    double directRate = 0;        // m/s
    double macropore = 0;         // Mc, mm
};
void SurfaceWaterBeforeInfiltration(StepContext& x, SurfaceWater& s, double* potential, ColumnFluxes& out);
double MacroporeInfiltration(StepContext& x);
void SurfaceBalance(StepContext& x, const SurfaceWater& s, ColumnFluxes& out, double& outflowRate);

// Uptake and evaporation.
int RootWaterUptake(StepContext& x, const VegetationLayerInput& v, double potentialRate, double evapDemand);
void UptakeAndEvaporation(StepContext& x, double* potential, ColumnFluxes& out);

// Saturated zone.
void BaseflowAndGroundwaterLayer(StepContext& x, ColumnFluxes& out);
// Tile drains, after the soil-water iteration, on the water the inner step left: from the
// water standing on their layer (the table in or above it, with the soil resting on it
// as far as the layers between pass its water on, also through a layer the drains
// emptied), else from water perched above them in their layer; per unit area by the
// drain equation with Hooghoudt's equivalent depth, independent of the cell size. Where
// water stood on them, the groundwater layer follows the contents they leave.
void TileDrainage(StepContext& x);
void RiverSoilExchange(StepContext& x);
void GroundwaterTableUpdate(StepContext& x, ColumnFluxes& out);

// Tracers (tracer_transport.cpp), only with in.tracers set.
void TracerStepStart(StepContext& x);
// pondBefore: pond before the input; stored: water entering the surface store; surface:
// the surface water after the input and the pond evaporation; evaporated: that evaporation;
// silting: the part of stored that is the silting-up model's direct runoff (with ponding
// it enters the pond), at that runoff's concentration.
void TracerSurfaceInput(StepContext& x, double pondBefore_mm, double stored_mm, double surface_mm,
                        double evaporated_mm, double silting_mm);
void TracerUptakeDone(StepContext& x);
// outflow: surface outflow of the step without silting runoff; siltingRunoff: silting
// water that ran off directly; snowSurplus: the pack's release that becomes direct runoff.
void LimitOutflowsAndTransportTracers(StepContext& x, double outflow_mm, double siltingRunoff_mm,
                                      double snowSurplus_mm = 0);

}  // namespace soilcolumn
