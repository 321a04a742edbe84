// Saturated zone of the column kernel: the baseflow draw without coupling, filling from
// below under a negative rate, the table moving down past drained layers, and the
// river exchange in both directions against hand figures, with many cells sharing one
// river record.
#include <gtest/gtest.h>

#include <cmath>

#include "column_fixture.h"

using namespace columntest;
using namespace soilcolumn;

namespace {

// 10 x 0.1 m of loam: layers below G saturated, layer G holding the table at W, the
// layers above at the content of their height above the table.
Column TableColumn(const soiltyperecord& soil, int G, double W) {
    const int n = soil.layerCount;
    std::vector<double> theta(static_cast<size_t>(n));
    const double ts = soil.theta_sat[1];
    const double fc = soil.GetThetaFromSuction(1, kFieldCapacitySuction_m);
    for (int k = 1; k <= n; ++k) {
        const double top = -0.1 * (k - 1), bottom = -0.1 * k;
        if (k > G)
            theta[static_cast<size_t>(k - 1)] = ts;
        else if (k == G)
            theta[static_cast<size_t>(k - 1)] = fc + (W - bottom) * (ts - fc) / 0.1;
        else
            theta[static_cast<size_t>(k - 1)] = soil.GetThetaFromSuction(k, 0.5 * (top + bottom) - W);
    }
    Column c(soil, theta);
    for (int k = G; k <= n; ++k) c.w.h[k] = W;
    c.Table(G, W);
    c.in.dt_s = 3600;
    c.in.stepLength_s = 3600;
    return c;
}

// A cell 100 m wide with the table at -0.75 below a 4 m wide river bed at -0.5 m,
// linked to the river record.
Column RiverColumn(const soiltyperecord& soil, double* record) {
    Column r = TableColumn(soil, 8, -0.75);
    r.in.coupled = true;
    r.in.surfaceWaterInteraction = 2;
    r.in.riverDepth_m = 0.5;
    r.in.riverWidth_m = 4;
    r.in.kolmation = 1e-6;
    r.in.cellSize_m = 100;
    r.in.riverLink = 1;
    r.in.river.record = record;
    return r;
}

}  // namespace

TEST(ColumnSaturatedZone, UncoupledBaseflowDraw) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, 0.1));
    struct Case {
        double invKelsqlat, W, want_mm;
    } cases[] = {
        {2, -0.45, 2 * std::exp(-0.9) / 4},
        {0, -0.45, 2.0 / 4},  // a negative kelsqlat: the factor is 1 at any depth
        {INFINITY, -0.45, 0},  // a kelsqlat of 0: nothing below the surface
        {2, -0.15, 2 * std::exp(-0.3) / 4},
    };
    for (const Case& t : cases) {
        Column c = TableColumn(soil, static_cast<int>(std::ceil(-t.W / 0.1)), t.W);
        c.in.qbRedFactor_mm = 2;
        c.in.innerStepsPerStep = 4;
        c.in.invKelsqlat = t.invKelsqlat;
        const double before = Storage(c.w, c.state);
        c.Step();
        EXPECT_NEAR(c.last.baseflow_mm, t.want_mm, 1e-12) << t.invKelsqlat << " " << t.W;
        EXPECT_NEAR(Storage(c.w, c.state) - before, -t.want_mm, 1e-9);
    }
    // A table at the surface drains with the full factor also for a kelsqlat of 0.
    Column s = TableColumn(soil, 1, 0);
    for (int k = 1; k <= 10; ++k) s.w.theta[k] = kLoam.thetaSat;
    s.in.qbRedFactor_mm = 2;
    s.in.innerStepsPerStep = 4;
    s.in.invKelsqlat = INFINITY;
    s.Step();
    EXPECT_NEAR(s.last.baseflow_mm, 0.5, 1e-12);
}

TEST(ColumnSaturatedZone, NegativeRateFillsUpwardAndEmerges) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, 0.1));
    for (double rate : {-1e-7, -1e-5, -1e-3}) {
        Column c = TableColumn(soil, 6, -0.55);
        c.in.coupled = true;
        c.state.baseflow = rate;
        const double before = Storage(c.w, c.state);
        c.Step();
        EXPECT_NEAR(c.last.fill_mm, -rate * 3.6e6, 1e-9 * std::fabs(rate) * 3.6e6) << rate;
        EXPECT_EQ(c.last.baseflow_mm, 0);
        EXPECT_NEAR(Storage(c.w, c.state) - before, BookedChange(c.last), 1e-9);
        if (rate == -1e-3) {  // more than the pore space: the rest emerges at the surface
            EXPECT_GT(c.last.emerging_mm, 0);
            EXPECT_GE(c.last.surfaceOutflow_mm, c.last.emerging_mm - 1e-9);
            EXPECT_EQ(c.state.groundwaterDistance, 0);
        }
    }
}

TEST(ColumnSaturatedZone, TableFollowsTheDraw) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, 0.1));
    const double fc = soil.GetThetaFromSuction(1, kFieldCapacitySuction_m);
    // Rate 0 moves the table past a layer at field capacity to the next holding more.
    Column a = TableColumn(soil, 4, -0.35);
    a.w.theta[4] = fc;
    a.in.coupled = true;
    a.state.baseflow = 0;
    a.Step();
    EXPECT_EQ(a.state.groundwaterLevel, 5);
    // A rate the layers cannot give ends at layer n and is lowered to what they gave.
    Column b = TableColumn(soil, 9, -0.85);
    b.in.coupled = true;
    b.state.baseflow = 1e-3;
    b.Step();
    EXPECT_EQ(b.state.groundwaterLevel, 10);
    EXPECT_NEAR(b.state.baseflow, b.last.baseflow_mm / 3.6e6, 1e-15);
    EXPECT_LT(b.last.baseflow_mm, 1e-3 * 3.6e6);
}

TEST(ColumnSaturatedZone, RiverExchangeHandFigures) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, 0.1));
    // Exfiltration: table at -0.15 above the bed at -0.5.
    Column x = TableColumn(soil, 2, -0.15);
    x.in.coupled = true;
    x.in.surfaceWaterInteraction = 1;
    x.in.riverDepth_m = 0.5;
    x.in.riverWidth_m = 4;
    x.in.kolmation = 1e-6;
    x.in.cellSize_m = 100;
    x.Step();
    EXPECT_NEAR(x.last.riverExfiltration_mm, 1e-6 * 0.35 * 4 / 100 * 3.6e6, 1e-12);
    EXPECT_EQ(x.last.riverInfiltration_mm, 0);

    // Infiltration: table at -0.75 below the bed; 2 m3/s at 0.5 m/s in a 4 m wide river
    // stand 1 m deep; the groundwater head is that of the bed layer 5 (the table lies
    // below the bed layer).
    double record[16] = {};
    record[kRiverFlowM3s] = 2;
    record[kRiverSpeed] = 0.5;
    for (double taken : {0.0, 2 - 1e-4, 2.0, 3.0}) {
        record[kRiverTakenM3s] = taken;
        Column r = RiverColumn(soil, record);
        r.Step();
        EXPECT_NEAR(r.w.h[5], -0.75, 5e-3);
        const double M = std::max(0.0, std::min((-0.5 + 1 - r.w.h[5]) * 1e-6 * 4 * 100, 2 - taken));
        EXPECT_NEAR(r.last.riverInfiltration_mm, M / 1e4 * 3.6e6, 1e-12) << taken;
        EXPECT_NEAR(record[kRiverTakenM3s], taken + M, 1e-15) << taken;
        EXPECT_EQ(r.last.riverExfiltration_mm, 0);
    }
}

TEST(ColumnSaturatedZone, CellsSharingARiverNeverTakeMoreThanItCarries) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, 0.1));
    double record[16] = {};
    record[kRiverFlowM3s] = 0.01;
    record[kRiverSpeed] = 0.5;
    double credit_m3 = 0;
    for (int cell = 0; cell < 100; ++cell) {
        Column r = RiverColumn(soil, record);
        r.in.stepLength_s = 4 * 3600;  // the record holds the step mean
        r.Step();
        credit_m3 += r.last.riverInfiltration_mm / 1000 * 1e4;
        ASSERT_LE(record[kRiverTakenM3s], record[kRiverFlowM3s] + 1e-15);
    }
    EXPECT_NEAR(record[kRiverTakenM3s] * 4 * 3600, credit_m3, 1e-9);
    EXPECT_GT(credit_m3, 0);
}
