// One heat step: energy closure of the explicit and implicit schemes, the maximum
// principle of the implicit solve with water advection, the number of heat steps, the
// surface boundary under snow and the n-factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "heat_fixture.h"

namespace {

using heattest::HeatColumn;
using soilheat::kAdvectedWaterCapacity;

const std::vector<double> kThick{0.05, 0.1, 0.15, 0.2, 0.3, 0.5};
const std::vector<double> kTheta{0.20, 0.30, 0.35, 0.40, 0.44, 0.45};
const std::vector<double> kWarm{18, 14, 11, 9, 8, 7.5};

// The six-layer soil, made once (its freezing tables take a while under the sanitizers).
const soiltyperecord& Soil() {
    static const soiltyperecord soil = heattest::ThermalSoil(kThick);
    return soil;
}

double HeatScale(const HeatColumn& c) {
    double s = 0;
    for (int k = 1; k <= c.w.n; ++k) s += c.h.C[k] * c.w.dz[k] * std::fabs(c.h.T[k]);
    return s;
}

// Energy of one step without phase change: sum C dz dT equals the boundary heat, and
// with water advection the heat the water brings at the temperature it comes with.
TEST(HeatStep, EnergyClosesPerStep) {
    struct Case {
        const char* name;
        int method;
        double dt, air, nAtDate;
        bool water;
    };
    const Case cases[] = {{"explicit", 0, 60.7, 3, -99999, false},
                          {"implicit", 11, 900, 3, 0.8, false},
                          {"implicit, air warmer", 11, 1800, 25, -99999, false},
                          {"advection", 12, 900, 22, 0.9, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeatColumn col(Soil(), kTheta, kWarm, c.method);
        col.cell.airTemperature = c.air;
        col.cell.lowerBoundary = 6;
        col.cell.nFactorAtDate = c.nAtDate;
        col.cell.advectionTemperature = c.air;
        const int n = col.w.n;
        if (c.water) {
            const double q[] = {-2e-6, -1e-6, 3e-7, 5e-7, -4e-7, 2e-7, 1e-6};  // boundaries 0..n
            for (int k = 0; k <= n; ++k) col.w.q[k] = q[k];
            col.w.macroInflow[2] = 4e-6;
            col.w.macroInflow[3] = 1e-6;
        }
        std::vector<double> old(col.h.T - 0, col.h.T + n + 1);
        const soilheat::SurfaceCondition s = soilheat::RunHeatStep(col.w, col.h, col.cell, col.p, 1, c.dt);
        const double* T = col.h.T;
        const double* lam = col.h.lambda;
        const double* dz = col.w.dz;
        double boundary;
        if (c.method <= 10) {  // old temperatures, whole seconds
            boundary = std::floor(c.dt) * (2 * lam[1] / dz[1] * (s.temperature - old[1]) +
                                           2 * lam[n] / dz[n] * (col.cell.lowerBoundary - old[static_cast<size_t>(n)]));
        } else {
            boundary = c.dt * (2 * lam[1] / dz[1] * (s.nFactor * s.temperature - T[1]) +
                               2 * lam[n] / dz[n] * (col.cell.lowerBoundary - T[n]));
        }
        double water = 0;
        if (c.water) {
            for (int k = 1; k <= n; ++k) {
                const double fromAbove = std::max(0.0, -col.w.q[k - 1]), fromBelow = std::max(0.0, col.w.q[k]);
                const double above = k == 1 ? s.nFactor * s.temperature : T[k - 1];
                const double below = k == n ? col.cell.lowerBoundary : T[k + 1];
                water += kAdvectedWaterCapacity * c.dt *
                         (fromAbove * (above - T[k]) + fromBelow * (below - T[k]) +
                          col.w.macroInflow[k] * (c.air - T[k]));
            }
            EXPECT_GT(std::fabs(water), 1e3);
        }
        EXPECT_NEAR(col.Heat(old.data()), boundary + water, 1e-12 * HeatScale(col));
        if (c.method <= 10) {  // the limiter did not bind: every change is the flux divergence
            for (int k = 1; k <= n; ++k)
                EXPECT_DOUBLE_EQ(T[k], old[static_cast<size_t>(k)] + col.h.dT[k]);
        }
    }
}

// Two snow layers on the soil: the column conducts from the snow surface down, snow
// layers taking their conductivity and capacity from the snow type.
TEST(HeatStep, EnergyClosesUnderSnow) {
    soiltyperecord snow = heattest::ThermalSoil({0.1, 0.1}, 0.9, 0.02, 0.3);
    snow.DryDensity.assign(3, 300);
    for (int method : {0, 11}) {
        SCOPED_TRACE(method);
        soilheat::HeatParameters p;
        p.method = method;
        const soilheat::ThermalTypeTable soilTable = soilheat::MakeThermalTypeTable(Soil(), p);
        const soilheat::ThermalTypeTable snowTable = soilheat::MakeThermalTypeTable(snow, p);
        ColumnWorkspace w(6, 2);
        soilheat::HeatWorkspace h(6, 2);
        columntest::LoadColumn(w, Soil(), 0, kTheta);
        for (int k = 1; k <= 6; ++k) h.T[k] = kWarm[static_cast<size_t>(k - 1)] - 10;
        const double snowT[] = {-6, -3}, snowTheta[] = {0.25, 0.3}, snowDz[] = {0.15, 0.12};
        for (int i = 0; i < 2; ++i) {
            w.dz[i - 1] = snowDz[i];
            w.theta[i - 1] = snowTheta[i];
            w.thetaSat[i - 1] = 0.9;
            w.thetaRes[i - 1] = 0.02;
            h.T[i - 1] = snowT[i];
        }
        soilheat::HeatCell cell;
        cell.soil = &Soil();
        cell.soilTable = &soilTable;
        cell.snow = &snow;
        cell.snowTable = &snowTable;
        cell.airTemperature = -12;
        cell.lowerBoundary = 2;
        std::vector<double> old(h.T - 1, h.T + 7);  // indices -1..6
        const double dt = 300;
        const soilheat::SurfaceCondition s = soilheat::RunHeatStep(w, h, cell, p, -1, dt);
        EXPECT_EQ(h.lambda[-2], soilheat::kNodata);
        // At the unfrozen fraction of the step's start (the step leaves that of its end).
        EXPECT_DOUBLE_EQ(h.lambda[-1],
                         soilheat::ThermalConductivity(snowTable, 1, 0.25, snow.UnfrozenFractionAt(1, -6, 0.25)));
        double heat = 0, scale = 0;
        for (int k = -1; k <= 6; ++k) {
            heat += h.C[k] * w.dz[k] * (h.T[k] - old[static_cast<size_t>(k + 1)]);
            scale += h.C[k] * w.dz[k] * std::fabs(h.T[k]);
        }
        const double* T = method == 0 ? old.data() + 1 : h.T;  // explicit: old temperatures
        const double boundary = dt * (2 * h.lambda[-1] / w.dz[-1] * (s.nFactor * s.temperature - T[-1]) +
                                      2 * h.lambda[6] / w.dz[6] * (2 - T[6]));
        EXPECT_NEAR(heat, boundary, 1e-12 * scale);
        EXPECT_LT(h.T[-1], -6);  // the cold air cools the top of the pack
    }
}

// The implicit solve with water keeps every new temperature within the old profile and
// the temperatures its boundaries and waters bring.
TEST(HeatStep, ImplicitStaysWithinItsBounds) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> temp(-5, 25), flux(-2e-5, 2e-5), macro(0, 2e-5);
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<double> T(6);
        for (double& v : T) v = std::max(0.5, temp(rng));  // unfrozen: no latent heat
        HeatColumn col(Soil(), kTheta, T, trial % 2 ? 12 : 11);
        col.cell.airTemperature = temp(rng) + 6;
        col.cell.lowerBoundary = std::max(0.5, temp(rng));
        col.cell.advectionTemperature = temp(rng) + 6;
        col.cell.nFactorAtDate = 0.7;
        for (int k = 0; k <= 6; ++k) col.w.q[k] = flux(rng);
        for (int k = 1; k <= 6; ++k) col.w.macroInflow[k] = macro(rng);
        double lo = 0.7 * col.cell.airTemperature, hi = lo;
        for (double v : {col.cell.lowerBoundary, col.cell.advectionTemperature}) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        for (double v : T) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        soilheat::RunHeatStep(col.w, col.h, col.cell, col.p, 1, 3600);
        for (int k = 1; k <= 6; ++k) {
            EXPECT_GE(col.h.T[k], lo - 1e-9) << trial << " layer " << k;
            EXPECT_LE(col.h.T[k], hi + 1e-9) << trial << " layer " << k;
        }
    }
}

// A 0.1 m layer at 0 degC without conduction takes 50 mm/h of 10 degC water for 900 s:
// T = phi 10 / (1 + phi), phi = q cw dt / (dz C), whether the water infiltrates at the
// surface or enters through macropores.
TEST(HeatStep, WarmWaterWarmsTheLayer) {
    for (bool macropore : {false, true}) {
        SCOPED_TRACE(macropore ? "macropores" : "surface");
        ColumnWorkspace w(1);
        soilheat::HeatWorkspace h(1, 0);
        soilheat::HeatParameters p;
        p.method = 12;
        w.dz[1] = 0.1;
        h.T[1] = 0;
        h.C[1] = 2246750;
        h.lambda[1] = 0;
        const double rate = 50.0 / 1000 / 3600;
        if (macropore)
            w.macroInflow[1] = rate;
        else
            w.q[0] = -rate;
        soilheat::SolveHeatTransport(0, w, h, p, 900, 1, 10, 0, 10);
        EXPECT_NEAR(h.T[1], 1.889, 5e-4);
    }
}

TEST(HeatStep, StepCountFollowsTheTrialChange) {
    struct Case {
        const char* name;
        double top, air, interval;
        int expected;
    };
    // A thin warm-air top layer changes by hundreds of K in the trial: shortest step.
    // Thick layers barely change: the longest step bounds the count.
    const Case cases[] = {{"shortest step", 0.01, 25, 60, 60},
                          {"longest step", 0.5, 6, 60, 2},
                          {"longest step, 3 h", 0.5, 6, 180, 6},
                          {"shortest step, 30 min", 0.01, 25, 30, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeatColumn col(heattest::ThermalSoil({c.top, 0.5, 0.5}), {0.3, 0.3, 0.3}, {5, 5, 5}, 11);
        col.cell.airTemperature = c.air;
        col.cell.lowerBoundary = 5;
        col.cell.interval_min = c.interval;
        EXPECT_EQ(soilheat::HeatStepCount(col.w, col.h, col.cell, col.p, 1), c.expected);
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(col.h.T[k], 5);  // the trial changes nothing
    }
}

TEST(HeatStep, HeatStepsCombineWithInnerSteps) {
    struct Case {
        int d, W, heatSteps, innerSteps, perInner;
    };
    const Case cases[] = {{60, 1, 61, 1, 61}, {3, 1, 4, 1, 4}, {2, 1, 2, 2, 1}, {1, 1, 1, 1, 1},
                          {2, 5, 5, 5, 1},    {7, 3, 9, 3, 3}, {6, 3, 6, 6, 1}, {9, 3, 12, 3, 4}};
    for (const Case& c : cases) {
        const soilheat::HeatStepPlan plan = soilheat::CombineHeatSteps(c.d, c.W);
        EXPECT_EQ(plan.heatSteps, c.heatSteps) << c.d << " " << c.W;
        EXPECT_EQ(plan.innerSteps, c.innerSteps) << c.d << " " << c.W;
        EXPECT_EQ(plan.heatStepsPerInner, c.perInner) << c.d << " " << c.W;
    }
}

// The explicit step uses the air temperature as it is; the implicit step scales it by
// the land-use n-factor.
TEST(HeatStep, NFactorActsOnTheImplicitStepOnly) {
    auto run = [](int method, double n, double air) {
        HeatColumn col(Soil(), kTheta, kWarm, method);
        col.cell.airTemperature = air;
        col.cell.lowerBoundary = 6;
        col.cell.nFactorAtDate = n;
        soilheat::RunHeatStep(col.w, col.h, col.cell, col.p, 1, 600);
        return std::vector<double>(col.h.T + 1, col.h.T + 7);
    };
    EXPECT_EQ(run(0, 0.5, 10), run(0, 1, 10));
    EXPECT_NE(run(11, 0.5, 10), run(11, 1, 10));
    EXPECT_EQ(run(11, 0.5, 10), run(11, 1, 5));
}

// The surface above a snow pack: cold surface from "surftemp", the energy cap of a
// single layer, two layers weighted by their heat contents, the fallback to the top layer.
TEST(HeatStep, SurfaceUnderSnow) {
    soiltyperecord snowType(1);
    ColumnWorkspace w(2, 2);
    soilheat::HeatWorkspace h(2, 2);
    soilheat::HeatParameters p;
    p.nFactorFreezing = 0.6;
    p.nFactorThawing = 0.9;
    soilheat::HeatCell cell;
    cell.snow = &snowType;
    cell.airTemperature = -8;
    cell.interval_min = 60;
    double E = 0;
    cell.energyBalance = &E;
    w.dz[-1] = 0.2;
    w.dz[0] = 0.1;
    w.theta[-1] = 0.25;
    w.theta[0] = 0.3;
    h.T[-1] = -6;
    h.T[0] = -2;
    h.f[-1] = 0.1;
    h.f[0] = 0;
    h.lambda[-1] = 0.3;
    h.lambda[0] = 0.25;

    // No snow layer: the air.
    soilheat::SurfaceCondition s = soilheat::SurfaceBoundary(w, h, cell, p, 1);
    EXPECT_EQ(s.temperature, -8);

    // E = 0 and a frozen surface: surftemp, at least T_air - 13.
    cell.surfTempGiven = true;
    cell.surfTemp_K = 273.16 - 30;
    s = soilheat::SurfaceBoundary(w, h, cell, p, 0);
    EXPECT_DOUBLE_EQ(s.temperature, -21);
    EXPECT_EQ(s.nFactor, 0.6);
    cell.surfTemp_K = 273.16 - 4;
    EXPECT_NEAR(soilheat::SurfaceBoundary(w, h, cell, p, 0).temperature, -4, 1e-12);

    // One layer: E above what melts the layer is lowered to that cap.
    cell.airTemperature = 5;
    E = 5000;
    const double ice = 1000 * 0.1 * 0.3;
    const double cap = (337500 * ice - 2100 * ice * -2) / 3600;
    s = soilheat::SurfaceBoundary(w, h, cell, p, 0);
    EXPECT_DOUBLE_EQ(E, cap);
    EXPECT_DOUBLE_EQ(s.temperature, std::min(5.0 + 13, -2 + cap * 0.1 / (2 * 0.25)));
    EXPECT_EQ(s.nFactor, 0.9);
    E = 1;  // below the cap: kept
    s = soilheat::SurfaceBoundary(w, h, cell, p, 0);
    EXPECT_EQ(E, 1);
    EXPECT_DOUBLE_EQ(s.temperature, 0.0);  // -2 + 0.2 / 0.5: clamped at 0

    // Two layers: heat-content weighted mean of the top two, depth of both.
    E = 4;
    s = soilheat::SurfaceBoundary(w, h, cell, p, -1);
    const double m1 = 1000 * 0.2 * 0.25, m0 = 1000 * 0.1 * 0.3;
    const double w1 = 2090 * 0.9 * m1 + 4187 * 0.1 * m1, w0 = 2090 * m0;
    const double Tc = (w1 * -6 + w0 * -2) / (w1 + w0);
    EXPECT_DOUBLE_EQ(s.temperature, std::max(0.0, Tc + 4 * 0.3 / (2 * 0.3)));
    E = 400;
    EXPECT_DOUBLE_EQ(soilheat::SurfaceBoundary(w, h, cell, p, -1).temperature, 18);  // T_air + 13
    EXPECT_EQ(E, 400);

    // Energy leaving the pack: the top layer, n-factor 1.
    E = -3;
    s = soilheat::SurfaceBoundary(w, h, cell, p, -1);
    EXPECT_EQ(s.temperature, -6);
    EXPECT_EQ(s.nFactor, 1);
}

}  // namespace
