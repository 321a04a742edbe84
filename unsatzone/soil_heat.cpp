// Soil heat transport of one column (see soil_heat.h): layer properties, the surface
// and lower boundaries, the explicit step with limiting, the implicit solve with upwind
// water advection, the heat-step count and the thaw depth.
#include "unsatzone/soil_heat.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "settings/soil_table.h"

namespace soilheat {

namespace {

constexpr double kDryLimit = 1e-5;              // g below which a layer conducts as dry solid
constexpr double kSaturatedAirFraction = 0.01;  // air-filled pores below which a layer is saturated
constexpr double kUnfrozenLimit = 0.99;         // f at and above which ice is left out
constexpr double kStepChangeShare = 0.25;       // change per heat step at the top / air-to-top difference

inline size_t U(int k) { return static_cast<size_t>(k); }

}  // namespace

ThermalTypeTable MakeThermalTypeTable(const soiltyperecord& type, const HeatParameters& p) {
    ThermalTypeTable t;
    const int N = type.layerCount;
    const size_t n1 = U(N) + 1;
    t.lnWater = std::log(p.lamWater);
    t.lnIce = std::log(p.lamIce);
    t.porosity.assign(n1, 0);
    t.lnSolid.assign(n1, 0);
    t.solidTerm.assign(n1, 0);
    t.saturatedWet.assign(n1, 0);
    t.thawThreshold.assign(n1, 0);
    const int steps = type.freezingSteps;
    for (int k = 0; k <= N; ++k) {
        const size_t K = U(k);
        const double P = type.theta_sat[K];
        t.porosity[K] = P;
        t.lnSolid[K] = std::log(type.DryThermalConduct[K]);
        t.solidTerm[K] = (1 - P) * t.lnSolid[K];
        t.saturatedWet[K] = std::exp(t.solidTerm[K] + P * t.lnWater);
        // Thaw-depth threshold: the first tabulated temperature whose unfrozen fraction
        // is at or below the statistic's fraction (the coldest when none is).
        int j = steps;
        if (K < type.FreezingCurveTable.size()) {
            const std::vector<double>& F = type.FreezingCurveTable[K].unfrozenFraction;
            for (int i = 1; i <= steps && U(i) < F.size(); ++i) {
                if (F[U(i)] <= p.seForStat) {
                    j = i;
                    break;
                }
            }
        }
        t.thawThreshold[K] = type.freezingLimit / steps * j;
    }
    return t;
}

double ThermalConductivity(const ThermalTypeTable& t, int layer, double theta, double f) {
    const size_t K = U(layer);
    const double P = t.porosity[K];
    const double g = std::min(1.0, 1 - P + theta);
    if (g < kDryLimit) return std::exp(t.lnSolid[K]);
    if (P - theta < kSaturatedAirFraction) {
        if (f >= kUnfrozenLimit) return t.saturatedWet[K];
        return std::exp(t.solidTerm[K] + f * theta * t.lnWater + (1 - f) * theta * t.lnIce);
    }
    double e = t.solidTerm[K] + f * theta * t.lnWater;
    if (f < kUnfrozenLimit) e += (1 - f) * theta * t.lnIce;
    return kAirConductivity * (P - theta) + g * std::exp(e / g);
}

HeatWorkspace::HeatWorkspace(int layers, int snowLayers) : n(layers), m(snowLayers) {
    const size_t length = U(layers + snowLayers + 2);
    store_.assign(length * kArrays, 0.0);
    double* base = store_.data() + snowLayers;
    double** arrays[kArrays] = {&T, &f, &latent, &lambda, &C, &qh, &dT, &Tnew, &sub, &diag, &super, &rhs};
    for (size_t a = 0; a < U(kArrays); ++a) *arrays[a] = base + a * length;
}

void ComputeThermalConductivity(int top, const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell) {
    const int t = top + 1;
    for (int k = -h.m; k < t; ++k) h.lambda[k] = kNodata;
    for (int k = t; k <= h.n; ++k) {
        h.lambda[k] = k <= 0 ? ThermalConductivity(*cell.snowTable, k + h.m, w.theta[k], h.f[k])
                             : ThermalConductivity(*cell.soilTable, k, w.theta[k], h.f[k]);
    }
}

void ComputeLatentHeatCapacity(int top, const ColumnWorkspace& w, HeatWorkspace& h, const HeatParameters& p) {
    for (int k = top + 1; k <= h.n; ++k) {
        const double free = w.theta[k] - w.thetaRes[k];
        h.latent[k] = free > 0 ? p.latentHeat * p.rhoWater * free * h.latent[k] : 0;
    }
}

void LayerProperties(const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell, const HeatParameters& p, int t,
                     const double* T) {
    // Every snow level, present or not: an update reads the fraction of each level it keeps.
    const bool snow = cell.snow != nullptr && h.m > 0;
    cell.soil->GetUnfrozenFraction(0, h.f, h.latent, T, w.theta);
    if (snow) cell.snow->GetUnfrozenFraction(-h.m, h.f, h.latent, T, w.theta);
    ComputeThermalConductivity(t - 1, w, h, cell);
    ComputeLatentHeatCapacity(t - 1, w, h, p);
    cell.soil->GetSoilHeatCapacity(0, T, h.C, h.f, h.latent, p.rhoWater, p.cWater, p.cIce0, p.cIce20, w.theta);
    if (snow)
        cell.snow->GetSoilHeatCapacity(-h.m, T, h.C, h.f, h.latent, p.rhoWater, p.cWater, p.cIce0, p.cIce20,
                                       w.theta);
}

SurfaceCondition SurfaceBoundary(const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell,
                                 const HeatParameters& p, int t) {
    SurfaceCondition s;
    const double Ta = cell.airTemperature;
    if (cell.nFactorAtDate >= kNodata) {
        s.nFactor = cell.nFactorAtDate;
    } else if (Ta < 0) {
        s.nFactor = cell.nFactorFreezing >= kNodata ? cell.nFactorFreezing : p.nFactorFreezing;
    } else {
        s.nFactor = cell.nFactorThawing >= kNodata ? cell.nFactorThawing : p.nFactorThawing;
    }
    s.temperature = Ta;
    const bool covered = cell.snow != nullptr && cell.energyBalance != nullptr && t <= 0;
    if (!covered) return s;

    double E = *cell.energyBalance;
    if (E == 0 && cell.surfTempGiven && cell.surfTemp_K < kMeltingPoint_K) {
        s.temperature = std::max(cell.surfTemp_K - kMeltingPoint_K, Ta - kSurfaceTemperatureSpread);
        s.nFactor = p.nFactorFreezing;
    } else if (E > 0) {
        // Heat contents of the top snow layers: ice and liquid masses per m2.
        auto mass = [&](int k, double& ice, double& liquid) {
            const double M = 1000 * w.dz[k] * w.theta[k];
            liquid = h.f[k] * M;
            ice = (1 - h.f[k]) * M;
        };
        double Tc, D;
        if (t <= -1) {
            double i1, l1, i2, l2;
            mass(t, i1, l1);
            mass(t + 1, i2, l2);
            const double w1 = p.cIce0 * i1 + p.cWater * l1, w2 = p.cIce0 * i2 + p.cWater * l2;
            Tc = w1 + w2 > 0 ? (w1 * h.T[t] + w2 * h.T[t + 1]) / (w1 + w2) : 0.5 * (h.T[t] + h.T[t + 1]);
            D = w.dz[t] + w.dz[t + 1];
        } else {
            double ice, liquid;
            mass(0, ice, liquid);
            Tc = h.T[0];
            D = w.dz[0];
            // A single layer takes no more energy than melts it from its temperature.
            const double Emax = (kIceMeltEnergy * ice - (kSnowIceCapacity * ice + kSnowWaterCapacity * liquid) * Tc) /
                                (60 * cell.interval_min);
            if (E > Emax) {
                *cell.energyBalance = Emax;
                E = Emax;
            }
        }
        const double Ts = Tc + E * D / (2 * h.lambda[t]);
        // Clamped to 0 .. T_air + 13; the upper bound wins when the air is below -13.
        s.temperature = std::min(std::max(Ts, 0.0), Ta + kSurfaceTemperatureSpread);
        s.nFactor = p.nFactorThawing;
        // The energy the snow model found reaches the pack: conducted from a surface
        // temperature through a thick top layer of snow it would mostly stay outside
        // (the pack hardly melted). It enters the top layer as a flux.
        s.fluxGiven = true;
        s.surfaceFlux = E;
    } else {
        s.temperature = h.T[t];
        s.nFactor = 1;
    }
    return s;
}

void ComputeHeatFluxes(int top, HeatWorkspace& h, const ColumnWorkspace& w, const double* T, double lowerBoundary,
                       double airTemperature, double nFactor, double surfaceTemperature) {
    const int t = top + 1, n = h.n;
    const double Ttop = surfaceTemperature > kNodata ? surfaceTemperature : airTemperature * nFactor;
    h.qh[t - 1] = -2 * h.lambda[t] / w.dz[t] * (Ttop - T[t]);
    for (int k = t; k < n; ++k) h.qh[k] = -h.lambda[k] * (T[k] - T[k + 1]) / (0.5 * (w.dz[k] + w.dz[k + 1]));
    h.qh[n] = -2 * h.lambda[n] / w.dz[n] * (T[n] - lowerBoundary);
}

void ApplySurfaceFlux(int top, HeatWorkspace& h, const SurfaceCondition& s) {
    if (s.fluxGiven) h.qh[top] = -s.surfaceFlux;
}

void ComputeTemperatureChange(int top, HeatWorkspace& h, const ColumnWorkspace& w, double wholeSeconds) {
    for (int k = top + 1; k <= h.n; ++k) h.dT[k] = wholeSeconds / (h.C[k] * w.dz[k]) * (h.qh[k] - h.qh[k - 1]);
}

void ApplyTemperatureChange(int top, HeatWorkspace& h, double lowerBoundary, double airTemperature,
                            double surfaceTemperature, bool limiting) {
    const int t = top + 1, n = h.n;
    for (int k = n; k >= t; --k) {
        double T = h.T[k] + h.dT[k];
        if (limiting) {
            const double up = k == t ? (surfaceTemperature > kNodata ? surfaceTemperature : airTemperature) : h.T[k - 1];
            const double down = k == n ? lowerBoundary : h.T[k + 1];
            const double qUp = h.qh[k - 1], qDown = h.qh[k];
            if (qUp >= 0 && qDown >= 0)
                T = std::min(T, down);  // heat enters from below
            else if (qUp >= 0)
                T = std::max(T, std::min(up, down));  // heat leaves both ways
            else if (qDown < 0)
                T = std::min(T, up);  // heat enters from above
            else
                T = std::min(T, std::max(up, down));  // heat enters from both sides
        }
        h.Tnew[k] = T;
    }
    for (int k = t; k <= n; ++k) h.T[k] = h.Tnew[k];
}

void SolveHeatTransport(int top, const ColumnWorkspace& w, HeatWorkspace& h, const HeatParameters& p, double dt_s,
                        double nFactor, double surfaceTemperature, double lowerBoundary, double advectionTemperature,
                        const SurfaceCondition* flux) {
    const int t = top + 1, n = h.n;
    const bool surfaceFlux = flux != nullptr && flux->fluxGiven;
    const bool advection = p.method >= 12;
    const double* dz = w.dz;
    for (int k = t; k <= n; ++k) {
        const double cdz = dz[k] * h.C[k];
        const double up = k > t          ? 2 * dt_s * h.lambda[k - 1] / ((dz[k - 1] + dz[k]) * cdz)
                          : surfaceFlux ? 0.0
                                        : 2 * dt_s * h.lambda[t] / (dz[t] * cdz);
        const double down = k < n ? 2 * dt_s * h.lambda[k] / ((dz[k] + dz[k + 1]) * cdz)
                                  : 2 * dt_s * h.lambda[n] / (dz[n] * cdz);
        // Upwind water terms: water entering from above, from below and through macropores
        // mixes in at the temperature it comes with.
        double gTop = 0, gBottom = 0, phi = 0;
        if (advection) {
            const double s = kAdvectedWaterCapacity * dt_s / cdz;
            if (w.q[k - 1] < 0) gTop = -w.q[k - 1] * s;
            if (w.q[k] > 0) gBottom = w.q[k] * s;
            if (k >= 1) phi = w.macroInflow[k] * s;
        }
        const double a = up + gTop, b = down + gBottom;
        h.sub[k] = k > t ? -a : 0;
        h.super[k] = k < n ? -b : 0;
        h.diag[k] = 1 + a + b + phi;
        double r = h.T[k] + phi * advectionTemperature;
        if (k == t) r += a * nFactor * surfaceTemperature;
        if (k == t && surfaceFlux) r += flux->surfaceFlux * dt_s / cdz;
        if (k == n) r += b * lowerBoundary;
        h.rhs[k] = r;
    }
    for (int k = t + 1; k <= n; ++k) {
        const double factor = h.sub[k] / h.diag[k - 1];
        h.diag[k] -= factor * h.super[k - 1];
        h.rhs[k] -= factor * h.rhs[k - 1];
    }
    h.T[n] = h.rhs[n] / h.diag[n];
    for (int k = n - 1; k >= t; --k) h.T[k] = (h.rhs[k] - h.super[k] * h.T[k + 1]) / h.diag[k];
}

SurfaceCondition RunHeatStep(const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell,
                             const HeatParameters& p, int t, double dt_s) {
    LayerProperties(w, h, cell, p, t, h.T);
    const SurfaceCondition s = SurfaceBoundary(w, h, cell, p, t);
    const int n = h.n;
    if (p.method <= 10) {
        ComputeHeatFluxes(t - 1, h, w, h.T, cell.lowerBoundary, cell.airTemperature, s.nFactor, s.temperature);
        ApplySurfaceFlux(t - 1, h, s);
        ComputeTemperatureChange(t - 1, h, w, std::floor(dt_s));
        ApplyTemperatureChange(t - 1, h, cell.lowerBoundary, cell.airTemperature, s.temperature, true);
    } else {
        const double Tb = cell.heatFluxBoundary ? h.T[n] + cell.heatFlux * w.dz[n] / (2 * h.lambda[n])
                                                : cell.lowerBoundary;
        SolveHeatTransport(t - 1, w, h, p, dt_s, s.nFactor, s.temperature, Tb, cell.advectionTemperature, &s);
    }
    // The snow levels' unfrozen fractions at the temperatures the step leaves: the layer
    // update splits their water by these. (Those of the step's start lagged a step behind:
    // a layer at its holding capacity was reset onto the curve at that lagging fraction, and
    // the heat that had warmed it was lost.) The slopes go to scratch.
    if (cell.snow != nullptr && h.m > 0) cell.snow->GetUnfrozenFraction(-h.m, h.f, h.latent, h.T, w.theta);
    return s;
}

int HeatStepCount(const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell, const HeatParameters& p, int t) {
    const double span = 60 * cell.interval_min;
    // The trial step changes no temperature: fluxes and changes go to scratch arrays.
    LayerProperties(w, h, cell, p, t, h.T);
    const SurfaceCondition s = SurfaceBoundary(w, h, cell, p, t);
    ComputeHeatFluxes(t - 1, h, w, h.T, cell.lowerBoundary, cell.airTemperature, s.nFactor, s.temperature);
    ApplySurfaceFlux(t - 1, h, s);
    ComputeTemperatureChange(t - 1, h, w, std::floor(span));
    const double change = std::fabs(h.dT[t]);
    const double difference = std::fabs(cell.airTemperature - h.T[t]);

    const auto meets = [&](double d) {
        const double step = span / d;
        return step <= p.longestStep && (change <= kStepChangeShare * d * difference || step <= p.shortestStep);
    };
    // Both conditions only become easier as d grows: start from an estimate, then step
    // to the smallest d that meets them. Steps shorter than a second are never asked for.
    constexpr double kHuge = 1e9;
    const double cap = std::min(kHuge, std::max(1.0, std::ceil(span)));
    double d = 1;
    if (p.longestStep > 0) d = std::max(d, std::ceil(span / p.longestStep));
    double byChange = kHuge;
    if (change <= 0)
        byChange = 1;
    else if (std::isfinite(change) && difference > 0)
        byChange = std::ceil(change / (kStepChangeShare * difference));
    const double byShortest = p.shortestStep > 0 ? std::ceil(span / p.shortestStep) : kHuge;
    d = std::min(std::max(d, std::min(byChange, byShortest)), std::max(cap, d));
    while (d > 1 && meets(d - 1)) d -= 1;
    while (!meets(d) && d < cap) d += 1;
    return static_cast<int>(d);
}

HeatStepPlan CombineHeatSteps(int d, int innerSteps) {
    HeatStepPlan plan;
    const int W = std::max(1, innerSteps);
    if (d > 2 * W) {
        plan.heatSteps = W * (d / W + 1);
        plan.innerSteps = W;
        plan.heatStepsPerInner = plan.heatSteps / W;
    } else if (d > W) {
        plan.heatSteps = plan.innerSteps = d;
    } else {
        plan.heatSteps = plan.innerSteps = W;
    }
    return plan;
}

ThawResult ThawDepth(const ThermalTypeTable& soil, int n, const double* z, const double* dz, const double* T,
                     double lowerBoundary, double groundwaterLevel) {
    ThawResult r;
    const double* se = soil.thawThreshold.data();
    for (int k = 1; k < n; ++k) {
        if (T[k + 1] <= se[k] && se[k] < T[k]) {
            const double c0 = 0.5 * (z[k - 1] + z[k]), c1 = 0.5 * (z[k] + z[k + 1]);
            const double crossing = c0 + (se[k] - T[k]) * (c1 - c0) / (T[k + 1] - T[k]);
            r.thawDepth_m = crossing - z[0];
        }
    }
    if (T[n] > se[n] && se[n] >= lowerBoundary) r.thawDepth_m = z[n] - z[0];
    const double groundwaterLayer = std::floor(groundwaterLevel);
    for (int k = 1; k <= n; ++k) {
        if (z[0] - z[k - 1] > -r.thawDepth_m && se[k] >= T[k] && k >= groundwaterLayer)
            r.frozenInGroundwater_m += dz[k];
    }
    r.bottomFrozen = se[n] >= T[n];
    return r;
}

}  // namespace soilheat
