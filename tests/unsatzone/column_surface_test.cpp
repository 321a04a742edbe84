// Water at the soil surface in the column kernel: macropore filling, the ponding
// storage and water leaving layer 1 upward, as tables of cases with hand figures.
#include <gtest/gtest.h>

#include <cmath>

#include "column_fixture.h"

using namespace columntest;
using namespace soilcolumn;

TEST(ColumnSurface, MacroporeCases) {
    // Five 0.1 m layers; macropores to 0.25 m reach layers 1 and 2 (centres 0.05, 0.15).
    struct Case {
        const char* what;
        double input, macroDepth, redu, theta1, theta2, want_mm;
    } cases[] = {
        {"input at the threshold", 1e-6, 0.25, 0.5, 0.25, 0.25, 0},
        {"macropores shallower than half of layer 1", 5e-6, 0.04, 0.5, 0.25, 0.25, 0},
        {"all into layer 2", 5e-6, 0.25, 0.5, 0.25, 0.25, 4e-6 * 3.6e6},
        {"layer 2 full to its capacity, rest to layer 1", 2e-5, 0.25, 0.01, 0.25, 0.25, 1e-5 * 3.6e6},
        {"saturated layer 2 passed over", 5e-6, 0.25, 0.5, 0.25, 0.43, 4e-6 * 3.6e6},
        {"nearly saturated layer 2 filled, rest to layer 1", 5e-6, 0.25, 0.5, 0.25, 0.42, 4e-6 * 3.6e6},
        {"nowhere to go: stays in the input", 5e-6, 0.25, 0.5, 0.43, 0.43, 0},
    };
    for (const Case& t : cases) {
        soiltyperecord soil = MakeSoil(kLoam, Uniform(5, 0.1));
        soil.PMacroThresh = 1e-6;
        soil.MacroCapacity = 1e-5;
        soil.CapacityRedu = t.redu;
        soil.MacroDepth = t.macroDepth;
        Column c(soil, {t.theta1, t.theta2, 0.25, 0.25, 0.25});
        c.Table(5, c.w.z[5]);
        c.in.dt_s = 3600;
        c.in.water_mm = t.input * 3.6e6;
        const double before = Storage(c.w, c.state);
        c.Step();
        EXPECT_NEAR(c.last.macropore_mm, t.want_mm, 1e-9) << t.what;
        EXPECT_NEAR(Storage(c.w, c.state) - before, BookedChange(c.last), 1e-9) << t.what;
        if (t.theta2 == 0.42) {
            EXPECT_NEAR(c.w.macroInflow[2], 0.01 * 100 / 3.6e6, 1e-15);
        }
    }
}

TEST(ColumnSurface, PondingCases) {
    soiltyperecord clay = MakeSoil(kClay, Uniform(5, 0.1));
    // A heavy shower on clay overflows a 5 mm pond, which keeps exactly its capacity.
    {
        Column c(clay, Uniform(5, 0.3));
        c.Table(5, c.w.z[5]);
        c.in.dt_s = 3600;
        c.in.ponding = true;
        c.in.maxPonding_mm = 5;
        c.in.water_mm = 100;
        c.Step();
        EXPECT_EQ(c.state.pond_mm, 5);
        EXPECT_NEAR(c.last.surfaceOutflow_mm, 100 - 5 - c.last.infiltration_mm - c.last.macropore_mm, 1e-9);
        EXPECT_EQ(c.last.infiltrationExcess_mm, 0);
    }
    // Without rain the vegetation evaporates the pond first, then takes the rest from the soil.
    {
        Column c(clay, Uniform(5, 0.3));
        c.Table(5, c.w.z[5]);
        c.in.dt_s = 3600;
        c.in.ponding = true;
        c.in.maxPonding_mm = 5;
        c.state.pond_mm = 2;
        c.in.vegetationLayers = 1;
        c.in.vegetation[0].present = true;
        c.in.vegetation[0].potentialTranspiration_mm = 3;
        c.in.vegetation[0].coverage = 1;
        c.in.vegetation[0].rootDepth_m = 0.3;
        c.in.vegetation[0].hReduDry_m = 100;
        c.in.vegetation[0].tReduWet = 1;
        c.Step();
        EXPECT_EQ(c.last.pondEvaporation_mm, 2);
        EXPECT_NEAR(c.last.transpiration_mm[1], 3, 1e-12);
        EXPECT_EQ(c.state.pond_mm, 0);
    }
    // Water pushed up out of an over-full layer 1: no infiltration, input and direct
    // runoff become excess together with the upward flux.
    {
        soiltyperecord loam = MakeSoil(kLoam, Uniform(5, 0.1));
        Column c(loam, {0.45, 0.43, 0.43, 0.43, 0.43});  // saturated below an over-full layer 1
        for (int k = 1; k <= 5; ++k) c.w.h[k] = 0;
        c.Table(1, 0);
        c.in.dt_s = 3600;
        c.in.water_mm = 0.5;
        c.in.directRunoff_mm = 0.2;
        const double before = Storage(c.w, c.state);
        c.Step();
        ASSERT_GT(c.last.surfaceFluxRate, 0);
        EXPECT_EQ(c.last.infiltration_mm, 0);
        EXPECT_NEAR(c.last.infiltrationExcess_mm, 0.7 + c.last.surfaceFluxRate * 3.6e6, 1e-9);
        EXPECT_NEAR(c.last.surfaceOutflow_mm, c.last.infiltrationExcess_mm, 1e-12);
        EXPECT_NEAR(Storage(c.w, c.state) - before, BookedChange(c.last), 1e-9);
    }
}

TEST(ColumnSurface, InfiltrationCapacityRoutine) {
    // Two 0.5 m layers half saturated, table deep: the top metre's mean relative
    // saturation is 0.5, so the capacity is 1000 x 0.5 x 0.43 = 215 mm and the wetting
    // front suction x deficit is 0.215 x 300 m.
    soiltyperecord soil = MakeSoil(kLoam, Uniform(2, 0.5));
    ColumnWorkspace w(2);
    LoadColumn(w, soil, 0, Uniform(2, 0.215));
    const double phi = 0.215 * 300;
    struct Case {
        double factor, V, saturation, wantExcess, wantSaturation;
    } cases[] = {
        {3.6e6, 5, 0, 0, 0},            // below the capacity rate and the capacity: all infiltrates
        {2e8, 300, 1, 300 - 215, 1},    // above the capacity, not above the rate: the capacity is the limit
        {3.6e6, 20, 0, 0, 0},           // time to ponding beyond the period: all infiltrates
    };
    for (const Case& t : cases) {
        const double K = 2.89e-6 * t.factor;  // ksat as mm over the period
        double V = t.V, saturation = t.saturation, depth = 0;
        const double excess = ComputeInfiltration(w, soil, 0, t.factor, -3, V, saturation, depth);
        if (t.V > K && t.saturation < 0.5) {
            ASSERT_GT(phi / t.V / (t.V / K - 1), 1);
        }
        EXPECT_NEAR(excess, t.wantExcess, 1e-9) << t.V;
        EXPECT_NEAR(V + excess, t.V, 1e-12);
        EXPECT_EQ(saturation, t.wantSaturation);
        EXPECT_EQ(depth, 1);
    }
    // Already saturated: the Green-Ampt amount over the period with B = 1, t = 0.
    double V = 300, saturation = 1, depth = 0;
    const double excess = ComputeInfiltration(w, soil, 0, 1e5, -3, V, saturation, depth);
    const double Kp = 2.89e-6 * 1e5;
    const double F = Kp / 2 + std::sqrt(Kp * Kp / 4 + 2 * phi * Kp);
    EXPECT_NEAR(V, std::min(215.0, F), 1e-9);
    EXPECT_NEAR(excess, 300 - V, 1e-9);
}
