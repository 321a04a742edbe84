// Flow-time zones and sub-basin storages: a linear storage's exact pulse response,
// translation by zones, and run totals that equal the water handed in.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "lateral/flow_time_zones.h"

using flowzones::FlowTimeZones;

// A pulse of 1 mm must leave as (1 - A) * A^n. With dt 60 s and a constant of 300 s, A = exp(-0.2)
// = 0.819, so the first steps release 0.181 and 0.148 mm. Every step runs Shift, Accumulate and
// Release in this order.
TEST(FlowTimeZones, UnitPulseLeavesTheStorageGeometrically) {
    FlowTimeZones z;
    z.Allocate(1, 0, {0, 1});
    ASSERT_EQ(z.FinishSetup(false, nullptr), 0);
    const double kD[2] = {0, 300}, kI[2] = {0, 300}, dt = 60;
    const double A = std::exp(-dt / kD[1]);
    for (int n = 0; n < 20; ++n) {
        z.Shift();
        z.Accumulate(1, 1, true, 1.0, n == 0 ? 1.0 : 0.0, 0, 1, nullptr, nullptr, {0});
        z.Release(dt, kD, kI, nullptr);
        EXPECT_NEAR(z.QDd[0][1], (1 - A) * std::pow(A, n), 1e-12) << n;
        // The second input is 0 and Release gets a null last argument, so the total is QDd alone
        // and must match it exactly.
        EXPECT_EQ(z.Qg[0][1], z.QDd[0][1]);
    }
    // A constant of 0 or less means no retention; put into the formula, -1 would give exp(60), a
    // storage that grows.
    EXPECT_EQ(flowzones::StorageCoefficient(60, 0), 0);
    EXPECT_EQ(flowzones::StorageCoefficient(60, -1), 0);
}

TEST(FlowTimeZones, ZoneThreeArrivesTwoStepsAfterZoneOne) {
    FlowTimeZones z;
    z.Allocate(1, 0, {0, 3});
    z.CountCell(1, 1, 1.0, 1);
    z.CountCell(1, 3, 1.0, 1);
    int bad = 0;
    ASSERT_EQ(z.FinishSetup(true, &bad), 0);
    std::vector<double> seen;
    for (int n = 0; n < 5; ++n) {
        z.Shift();
        // step 0: the zone-1 cell delivers 1 mm; step 1: the zone-3 cell delivers 4 mm
        z.Accumulate(1, 1, true, 1.0, n == 0 ? 1.0 : 0.0, 0, 1, nullptr, nullptr, {0});
        z.Accumulate(1, 3, true, 1.0, n == 1 ? 4.0 : 0.0, 0, 1, nullptr, nullptr, {0});
        z.Release(60, nullptr, nullptr, nullptr);
        seen.push_back(z.QDd[0][1]);
    }
    // per step the sub-basin mean over its two cells
    EXPECT_DOUBLE_EQ(seen[0], 0.5);
    EXPECT_DOUBLE_EQ(seen[1], 0);
    EXPECT_DOUBLE_EQ(seen[2], 0);
    // The 4 mm enter at step 1, travel two steps and fall on one of two equal cells: 4 * 1 / 2 =
    // 2.
    EXPECT_DOUBLE_EQ(seen[3], 2);
    EXPECT_DOUBLE_EQ(seen[4], 0);
}

TEST(FlowTimeZones, RunTotalsEqualTheWaterHandedIn) {
    const int Ns = 4, cells = 9;
    FlowTimeZones z;
    z.Allocate(1, 0, {0, 3});
    std::vector<int> zone(cells);
    std::vector<double> r(cells);
    double area = 0;
    for (int c = 0; c < cells; ++c) {
        zone[c] = 1 + c % 3;
        r[c] = 0.5 + 0.1 * c;
        area += r[c];
        z.CountCell(1, zone[c], r[c], Ns);
    }
    int bad = 0;
    ASSERT_EQ(z.FinishSetup(true, &bad), 0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 5);
    double inD = 0, inI = 0, outD = 0, outI = 0;
    for (int step = 0; step < 12; ++step) {
        z.Shift();
        for (int s = 0; s < Ns; ++s)
            for (int c = 0; c < cells; ++c) {
                // The four dry steps at the end let water still under way arrive: what enters zone
                // 3 at step 7 comes out at step 9. Without them outD and outI would fall short.
                const bool river = c % 2 == 0, wet = step < 8;
                const double qD = river && wet ? u(rng) : 0.0, qI = wet ? u(rng) : 0.0;
                inD += r[c] * qD;
                inI += r[c] * qI;
                z.Accumulate(1, zone[c], river, r[c], qD, qI, Ns, nullptr, nullptr, {0});
            }
        z.Release(60, nullptr, nullptr, nullptr);
        // QDin is a mean over the sub-basin, so the summed cell area, 8.1 here, turns it back into
        // the amounts added to inD.
        outD += z.QDin[0][1] * area;
        outI += z.QIin[0][1] * area;
    }
    EXPECT_NEAR(outD, inD, 1e-12 * inD);
    EXPECT_NEAR(outI, inI, 1e-12 * inI);
}

TEST(FlowTimeZones, SetupErrors) {
    FlowTimeZones z;
    z.Allocate(2, 0, {0, 2, 2});
    z.CountCell(1, 1, 1.0, 1);
    z.CountCell(2, 2, 1.0, 1);  // sub-basin 2: zone 1 empty
    int bad = 0;
    // Sub-basin 1 has an empty zone 2, which is accepted; the empty zone 1 is the error, so bad
    // names sub-basin 2.
    EXPECT_EQ(z.FinishSetup(true, &bad), 61);
    EXPECT_EQ(bad, 2);
    FlowTimeZones e;
    e.Allocate(1, 0, {0, 1});
    // No cell was counted at all. With true this fails, while the same allocation with false
    // returns 0 in the pulse test.
    EXPECT_EQ(e.FinishSetup(true, &bad), 6);
}

TEST(FlowTimeZones, TracerConcentrationPassesUnchanged) {
    // A tracer of constant concentration in all inputs leaves unchanged: tracer 1
    // evaporates and comes as concentrations, tracer 2 does not and comes as amounts
    // (concentration x mm of its water).
    for (int Ns : {1, 4}) {
        FlowTimeZones z;
        z.Allocate(1, 2, {0, 1});
        ASSERT_EQ(z.FinishSetup(false, nullptr), 0);
        double qbv[2] = {0, 2}, qbc[2] = {0, 7.5};
        double* qb[3] = {qbv, qbc, qbc};
        const double k[2] = {0, 600};
        for (int step = 0; step < 5; ++step) {
            z.Shift();
            for (int s = 0; s < Ns; ++s) {
                const double qD = 3.0 + s;
                const double cD[3] = {0, 7.5, 7.5 * qD}, cI[3] = {0, 7.5, 7.5 * 1.0}, cI2[3] = {0, 7.5, 7.5 * 2.0};
                z.Accumulate(1, 1, true, 1.0, qD, 1.0, Ns, cD, cI, {0, 1, 0});
                // This is no river cell, yet cD still holds 7.5 * qD as the amount of tracer 2.
                // Counting it without its water would lift the concentration above 7.5.
                z.Accumulate(1, 1, false, 2.0, 0.0, 2.0, Ns, cD, cI2, {0, 1, 0});
            }
            z.Release(60, k, k, qb);
            EXPECT_NEAR(z.Qg[1][1], 7.5, 1e-12) << Ns;
            EXPECT_NEAR(z.Qg[2][1], 7.5, 1e-12) << Ns;
        }
    }
}
