// Root water uptake and soil evaporation of the column kernel: unstressed uptake equals
// coverage x potential, the stress factor against a numpy evaluation of the dry and
// wet thresholds, roots below the table never drain a layer under field capacity, soil
// evaporation stops at the layer's floor, and the depth integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "column_fixture.h"
#include "test_support.h"

using namespace columntest;
using namespace soilcolumn;

namespace {

// Wet stress sets in above tReduWet x saturation, for loam 0.95 x 0.43 = 0.4085, and lowers uptake
// to limitReduWet = 0.2 at saturation. Dry stress sets in below the content that belongs to a
// suction of hReduDry_m. Tests that need other thresholds overwrite them after the call.
VegetationLayerInput Vegetation(double potential, double rootDepth, double coverage) {
    VegetationLayerInput v;
    v.present = true;
    v.potentialTranspiration_mm = potential;
    v.rootDepth_m = rootDepth;
    v.coverage = coverage;
    v.rootDist = 1;
    v.hReduDry_m = 50;
    v.tReduWet = 0.95;
    v.limitReduWet = 0.2;
    return v;
}

}  // namespace

// A content of 0.3 lies between the dry and wet thresholds, so the stress factor is 1 and uptake
// is just coverage x potential for both vegetation layers.
TEST(ColumnUptake, UnstressedLayersGiveCoverageTimesPotential) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, 0.1));
    Column c(soil, Uniform(10, 0.3));
    c.Table(10, c.w.z[10]);
    c.in.dt_s = 3600;
    c.in.vegetationLayers = 2;
    c.in.vegetation[0] = Vegetation(0.2, 0.55, 0.7);
    c.in.vegetation[1] = Vegetation(0.05, 0.25, 0.4);
    c.Step();
    EXPECT_NEAR(c.last.transpiration_mm[1], 0.7 * 0.2, 1e-12);
    EXPECT_NEAR(c.last.transpiration_mm[2], 0.4 * 0.05, 1e-12);
    EXPECT_EQ(c.last.soilEvaporation_mm, 0);
    // Entry 0 holds the sum over the vegetation layers; the layers themselves count from 1 here,
    // though the input array counts from 0.
    EXPECT_NEAR(c.last.transpiration_mm[0], 0.14 + 0.02, 1e-12);
}

// The kernel runs once for each of 3 x 2 x 41 = 246 combinations of dry threshold, wet threshold
// and content. The resulting factors go to a text file, and a numpy script works them out again
// independently.
TEST(ColumnUptake, StressFactorMatchesFeddesEvaluation) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "no python3";
    soiltyperecord soil = MakeSoil(kLoam, Uniform(6, 0.1));
    std::ostringstream table;
    // 17 digits bring a double back unchanged from text; the default of 6 would add errors far
    // above the script's limit of 1e-9.
    table.precision(17);
    for (double hDry : {5.0, 50.0, 200.0})
        for (double wet : {0.9, 1.0})
            for (int i = 0; i <= 40; ++i) {
                // Runs from 0.068, which is 0.01 below the residual content, up to saturation at
                // 0.43, so the zero branch of the dry stress is covered too.
                const double theta = kLoam.thetaRes - 0.01 + (kLoam.thetaSat - kLoam.thetaRes + 0.01) * i / 40;
                Column c(soil, Uniform(6, 0.3));
                c.w.theta[1] = theta;
                // The content of layer 1 was changed by hand, so its head must be set to match:
                // height of the layer centre minus the suction at that content.
                c.w.h[1] = c.Centre(1) - soil.GetSuctionFromTheta(1, theta);
                c.Table(6, c.w.z[6]);
                c.in.dt_s = 60;
                c.in.vegetationLayers = 1;
                c.in.vegetation[0] = Vegetation(1e-3, 0.1, 0.5);  // roots in layer 1 only
                c.in.vegetation[0].hReduDry_m = hDry;
                c.in.vegetation[0].tReduWet = wet;
                c.Step();
                // Dividing the uptake by coverage x potential leaves the stress factor. The demand
                // is only 5e-4 mm, so it hardly changes the content of the 100 mm layer.
                table << hDry << " " << wet << " " << theta << " " << c.last.transpiration_mm[1] / (0.5 * 1e-3)
                      << "\n";
            }
    testsupport::TempDir tmp;
    testsupport::WriteFile(tmp.file("rho.txt"), table.str());
    testsupport::WriteFile(tmp.file("feddes.py"), R"PY(
import sys
import numpy as np
ts, tr, a, n = 0.43, 0.078, 3.6, 1.56
m = 1 - 1 / n
heads = np.array([0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
                  0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100, 125, 150])
theta = tr + (ts - tr) * (1 / (1 + (a * heads) ** n)) ** m
theta[-1] = tr
limit = 0.2
worst = 0
for line in open(sys.argv[1]):
    hdry, wet, th, got = map(float, line.split())
    tdry = tr if hdry >= 150 else np.interp(hdry, heads, theta)
    if tr >= tdry: tdry = (2 * tr + ts) / 3
    if th > wet * ts:   # wet stress: 1 at the wet threshold down to the limit at saturation
        rho = 1 + (min(ts, th) - wet * ts) / (ts - wet * ts) * (limit - 1) if wet < 1 else 1
    elif th < tdry:     # dry stress: 0 at the residual content up to 1 at the dry threshold
        rho = max(0.0, (th - tr) / (tdry - tr))
    else:
        rho = 1
    rho = min(rho, 1)
    worst = max(worst, abs(rho - got))
print(worst)
sys.exit(0 if worst < 1e-9 else 1)
)PY");
    // The script exits with 0 only if the largest difference is below 1e-9, and prints that
    // difference, which appears here on failure.
    const testsupport::CommandResult r = testsupport::Run(std::string(testsupport::Python()) + " " +
                                                          tmp.file("feddes.py") + " " + tmp.file("rho.txt"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The whole column is saturated with the table in layer 1, and roots to 0.65 m reach into layer 7.
// Demand grows until the layers can't meet it, and uptake must then stop at field capacity instead
// of draining them further.
TEST(ColumnUptake, RootsBelowTheTableStopAtFieldCapacity) {
    const int n = 8;
    soiltyperecord soil = MakeSoil(kLoam, Uniform(n, 0.1));
    const double fc = soil.GetThetaFromSuction(1, kFieldCapacitySuction_m);
    for (double demand : {1.0, 20.0, 80.0, 400.0}) {
        Column d(soil, Uniform(n, kLoam.thetaSat));  // saturated: the groundwater layer is 1
        for (int k = 1; k <= n; ++k) d.w.h[k] = 0;
        d.Table(1, 0);
        d.in.dt_s = 3600;
        d.in.vegetationLayers = 1;
        d.in.vegetation[0] = Vegetation(demand, 0.65, 1.0);
        // With the helper's 0.95 these saturated layers would have their uptake cut to a fifth,
        // and the field capacity limit would be harder to reach.
        d.in.vegetation[0].tReduWet = 1;  // no wet stress
        std::vector<double> before(d.w.theta + 1, d.w.theta + n + 1);
        d.Step();
        double available = 0, taken = 0;
        for (int k = 1; k <= 7; ++k) {
            // Uptake is in m/s, so x 3600 s / 0.1 m gives the change in content. Taking it from
            // the uptake rather than from the new theta keeps flow between layers out of the
            // check.
            const double after = before[static_cast<size_t>(k - 1)] - d.w.uptake[k] * 3600 / 0.1;
            // Layer 1 holds the table itself, so the floor is checked only for the layers below
            // it.
            if (k >= 2) {
                EXPECT_GE(after, fc - 1e-12) << "demand " << demand << " layer " << k;
            }
            taken += d.w.uptake[k] * 3600 * 1000;
            if (k >= 2) available += (kLoam.thetaSat - fc) * 100;
        }
        EXPECT_NEAR(taken, d.last.transpiration_mm[1], 1e-9);
        EXPECT_LE(d.last.transpiration_mm[1], demand + 1e-12);
        // Seven saturated layers hold 0.43 x 700 = 301 mm in all, so 400 mm can't be met.
        if (demand == 400) {
            EXPECT_LT(d.last.transpiration_mm[1], demand);
        }
    }
}

TEST(ColumnUptake, SoilEvaporationStopsAtTheLayerFloor) {
    // 2 cm layer at theta 0.1 under 3 mm/day of transpiration and evaporation demand.
    std::vector<double> dz{0.02, 0.1, 0.2, 0.3, 0.4};
    soiltyperecord soil = MakeSoil(kLoam, dz);
    soil.EvapMaxDepth = 0.5;
    Column c(soil, {0.1, 0.1, 0.1, 0.25, 0.3});
    c.Table(5, c.w.z[5]);
    c.in.dt_s = 86400;
    c.in.potentialEvaporation_mm = 3;
    c.in.vegetationLayers = 1;
    c.in.vegetation[0] = Vegetation(3, 0.3, 0.5);
    for (int day = 0; day < 5; ++day) {
        c.Step();
        // Layer 1 holds only 0.1 x 20 = 2 mm at the start, less than one day's evaporation demand
        // of 3 mm. It is held to 0, while the layers below must keep their residual content.
        EXPECT_GE(c.w.theta[1], 0);
        for (int k = 2; k <= 5; ++k) EXPECT_GE(c.w.theta[k], kLoam.thetaRes - 1e-12) << "day " << day;
    }
}

TEST(ColumnUptake, DepthIntegrals) {
    soiltyperecord soil = MakeSoil(kLoam, {0.1, 0.2, 0.3});
    ColumnWorkspace w(3);
    LoadColumn(w, soil, 0, {0.2, 0.3, 0.4});
    struct Case {
        // Mode 1 gives the water between two depths in metres, mode 0 the mean relative saturation
        // over that range.
        int mode;
        double top, bottom, want;
    } cases[] = {
        {1, 0, 9999, 0.02 + 0.06 + 0.12 - 0.4 * 1e-8},  // whole profile, m of water
        {1, 0, 0.2, 0.02 + 0.03},                         // half of layer 2
        {1, 0.05, 0.1, 0.01},                             // inside layer 1
        {0, 0, 0.3, (0.2 / 0.43 * 0.1 + 0.3 / 0.43 * 0.2) / 0.3},
        {1, 0, 0, kNodata},       // empty bottom
        {1, -0.01, 0.5, kNodata},  // top above the terrain
        {0, 0.3, 0.3, 1},          // empty range
        {0, 0.6, 0.7, 1},          // below the profile
    };
    // In the first case a bottom of 9999 is cut back to the profile, less 1e-8 m of layer 3 at
    // content 0.4; hence the small term taken off.
    for (const Case& t : cases)
        EXPECT_NEAR(IntegrateLayersBetweenDepths(w, soil, t.mode, t.top, t.bottom), t.want, 1e-12)
            << t.mode << " " << t.top << " " << t.bottom;
    for (int k = 1; k <= 3; ++k) w.theta[k] = kLoam.thetaSat;
    // The mean stays exactly 1 because the cut-back depth is also the divisor; dividing by the
    // full 0.6 m would miss by more than 1e-12.
    EXPECT_NEAR(IntegrateLayersBetweenDepths(w, soil, 0, 0, 9999), 1, 1e-12);

    // Root-zone values: no roots show layer 1, the suction is layer 1's at SB_1.
    LoadColumn(w, soil, 0, {0.2, 0.3, 0.4});
    RootZoneValues none = ComputeRootZoneValues(w, soil, 0);
    EXPECT_EQ(none.sb1, 0.2);
    EXPECT_EQ(none.root_mm, 0);
    RootZoneValues r = ComputeRootZoneValues(w, soil, 0.2);
    // Roots to 0.2 m take in layer 1 and the upper half of layer 2: (0.2 x 0.1 + 0.3 x 0.1) / 0.2
    // = 0.25.
    EXPECT_NEAR(r.sb1, 0.25, 1e-12);
    EXPECT_EQ(r.meanSuction, soil.GetSuctionFromTheta(1, r.sb1));
    // Despite the 0.2 m roots this is the whole profile: 20 + 60 + 120 mm. The tolerance leaves
    // room for the 4e-6 mm lost at the cut-back bottom.
    EXPECT_NEAR(r.sb2_mm, 200, 1e-5);
}
