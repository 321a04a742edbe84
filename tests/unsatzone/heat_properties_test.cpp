// Thermal conductivity from cached logarithms against the power-law formulas, the
// thaw-depth threshold from the freezing curve, and thaw depths by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "heat_fixture.h"

namespace {

TEST(HeatProperties, ConductivityMatchesThePowerLaws) {
    const double P = 0.45, ls = 2.5, lw = 0.5562, li = 2.33;
    soiltyperecord soil = heattest::ThermalSoil({0.1, 0.2}, P, 0.05, ls);
    soilheat::HeatParameters p;
    const soilheat::ThermalTypeTable t = soilheat::MakeThermalTypeTable(soil, p);
    struct Case {
        const char* name;
        double theta, f, expected;
    };
    const auto unsat = [&](double th, double f, bool ice) {
        const double g = 1 - P + th;
        double v = std::pow(ls, (1 - P) / g) * std::pow(lw, f * th / g);
        if (ice) v *= std::pow(li, (1 - f) * th / g);
        return 0.0262 * (P - th) + g * v;
    };
    const Case cases[] = {
        {"saturated, partly frozen", 0.445, 0.4,
         std::pow(ls, 1 - P) * std::pow(lw, 0.4 * 0.445) * std::pow(li, 0.6 * 0.445)},
        {"saturated, unfrozen", 0.445, 0.995, std::pow(ls, 1 - P) * std::pow(lw, P)},
        {"moist, frozen", 0.2, 0.0, unsat(0.2, 0.0, true)},
        {"moist, partly frozen", 0.3, 0.7, unsat(0.3, 0.7, true)},
        {"moist, unfrozen", 0.3, 0.99, unsat(0.3, 0.99, false)},
        {"dry", 0.0, 1.0, unsat(0.0, 1.0, false)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(soilheat::ThermalConductivity(t, 1, c.theta, c.f), c.expected, 1e-13 * c.expected) << c.name;

    // Pores only (theta_sat 1) and no water: the solid's own conductivity.
    soiltyperecord empty = heattest::ThermalSoil({0.1}, 1.0, 0.0, 0.7);
    const soilheat::ThermalTypeTable te = soilheat::MakeThermalTypeTable(empty, p);
    EXPECT_NEAR(soilheat::ThermalConductivity(te, 1, 0.0, 1.0), 0.7, 1e-15);
}

// T_SE: the first of the 1000 tabulated temperatures (-10 j / 1000 degC) at which the
// van Genuchten saturation at suction 1.22 |T| is at or below 0.5.
TEST(HeatProperties, ThawThresholdFromTheFreezingCurve) {
    soiltyperecord soil = heattest::ThermalSoil({0.1, 0.2});
    soilheat::HeatParameters p;
    const soilheat::ThermalTypeTable t = soilheat::MakeThermalTypeTable(soil, p);
    const double alpha = 3.6, n = 1.56, m = 1 - 1 / n;
    int j = 1;
    while (j < 1000 && std::pow(1 + std::pow(alpha * 1.22 * 10.0 * j / 1000, n), -m) > 0.5) ++j;
    EXPECT_DOUBLE_EQ(t.thawThreshold[1], -10.0 * j / 1000);
    EXPECT_LT(t.thawThreshold[1], 0);

    p.seForStat = -1;  // never reached: the coldest tabulated temperature
    EXPECT_DOUBLE_EQ(soilheat::MakeThermalTypeTable(soil, p).thawThreshold[2], -10);
}

TEST(HeatProperties, ThawDepths) {
    soilheat::ThermalTypeTable t;
    t.thawThreshold.assign(5, -0.5);
    const double z[] = {100, 99.9, 99.7, 99.4, 99.0};
    const double dz[] = {0, 0.1, 0.2, 0.3, 0.4};
    struct Case {
        const char* name;
        double T[5];
        double Tb, level;
        double depth, frozenInGroundwater;
        bool bottomFrozen;
    };
    // One crossing between the centres of layers 2 (-0.2 m, 1 degC) and 3 (-0.45 m,
    // -1 degC): -0.2 + (-0.5 - 1) x (-0.25) / (-2) = -0.3875 m. Layer 4 starts below it,
    // is frozen and lies in the groundwater layer range.
    const Case cases[] = {
        {"warm, cold boundary", {0, 5, 4, 3, 2}, -1, 1, -1.0, 0, false},
        {"warm, warm boundary", {0, 5, 4, 3, 2}, 0, 1, 0, 0, false},
        {"frozen", {0, -3, -3, -3, -3}, -4, 2, 0, 0.9, true},
        {"one crossing", {0, 2, 1, -1, -2}, -3, 3, -0.3875, 0.4, true},
        {"one crossing, table below", {0, 2, 1, -1, -2}, -3, 4.7, -0.3875, 0.4, true},
    };
    for (const Case& c : cases) {
        const soilheat::ThawResult r = soilheat::ThawDepth(t, 4, z, dz, c.T, c.Tb, c.level);
        EXPECT_NEAR(r.thawDepth_m, c.depth, 1e-12) << c.name;
        EXPECT_NEAR(r.frozenInGroundwater_m, c.frozenInGroundwater, 1e-12) << c.name;
        EXPECT_EQ(r.bottomFrozen, c.bottomFrozen) << c.name;
    }
}

}  // namespace
