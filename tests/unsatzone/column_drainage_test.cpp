// Tile drains of the column kernel: a drain layer under the groundwater table drains the
// saturated zone, more the higher the table stands; a drain layer above the table drains
// its water above field capacity and nothing when it is dry; the column's water closes
// in every inner step.
#include <gtest/gtest.h>

#include <cmath>

#include "column_fixture.h"

using namespace columntest;
using namespace soilcolumn;

namespace {

constexpr double kDz = 0.2;
constexpr int kDrainLayer = 4;  // drains at 0.75 m: layer 4 reaches 0.8 m
constexpr double kSpacing = 15, kCell = 100;

// 10 x 0.2 m of loam: layers below G saturated, layer G holding the table at W (m), the
// layers above at the content `above` (a negative value: field capacity).
Column DrainColumn(const soiltyperecord& soil, int G, double W, double above) {
    const int n = soil.layerCount;
    std::vector<double> theta(static_cast<size_t>(n));
    const double ts = soil.theta_sat[1];
    const double fc = soil.GetThetaFromSuction(1, kFieldCapacitySuction_m);
    for (int k = 1; k <= n; ++k) {
        const double bottom = -kDz * k;
        if (k > G)
            theta[static_cast<size_t>(k - 1)] = ts;
        else if (k == G)
            theta[static_cast<size_t>(k - 1)] = fc + (W - bottom) * (ts - fc) / kDz;
        else
            theta[static_cast<size_t>(k - 1)] = above < 0 ? fc : above;
    }
    Column c(soil, theta);
    for (int k = G; k <= n; ++k) c.w.h[k] = W;
    c.Table(G, W);
    c.in.dt_s = 3600;
    c.in.stepLength_s = 3600;
    c.in.cellSize_m = kCell;
    c.in.drainLevel = kDrainLayer;
    c.in.drainSpacing_m = kSpacing;
    return c;
}

double Booked(const Column& c) { return BookedChange(c.last); }

}  // namespace

// The table rises from below the drains to near the surface: the drain flow of one hour
// is 0 while the drain layer is dry, and grows with every step of the table after that.
// Under the table it is the drain form with the saturated conductivity and the head of
// the table above the drain layer's bottom; all of it leaves as interflow, and the
// column's water closes.
TEST(ColumnDrainage, FlowRisesWithTheTable) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, kDz));
    const double ts = kLoam.thetaSat;
    const double fc = soil.GetThetaFromSuction(1, kFieldCapacitySuction_m);
    struct Case {
        int G;
        double W, above;
        bool underTable;
    } cases[] = {
        {7, -1.30, -1, false},                  // drain layer dry (field capacity)
        {5, -0.90, fc + 0.3 * (ts - fc), false},  // drain layer moist, above the table
        {4, -0.76, fc + 0.5 * (ts - fc), true},   // table in the drain layer, just above the drains
        {4, -0.64, fc + 0.5 * (ts - fc), true},
        {3, -0.50, fc + 0.5 * (ts - fc), true},
        {2, -0.30, fc + 0.5 * (ts - fc), true},
        {1, -0.10, fc + 0.5 * (ts - fc), true},
    };
    double previous = -1;
    for (const Case& t : cases) {
        Column c = DrainColumn(soil, t.G, t.W, t.above);
        const double before = Storage(c.w, c.state);
        c.Step();
        const ColumnFluxes& f = c.last;
        SCOPED_TRACE(testing::Message() << "table at " << t.W << " m");
        EXPECT_NEAR(Storage(c.w, c.state) - before, Booked(c), 1e-9);
        // Without a channel network all lateral outflow is the drains'.
        EXPECT_NEAR(f.interflow_mm, f.drainage_mm, 1e-12);
        if (t.above < 0 && !t.underTable) {
            EXPECT_EQ(f.drainage_mm, 0);
        } else {
            EXPECT_GT(f.drainage_mm, previous);
        }
        if (t.underTable) {
            const double head = t.W - (-kDz * kDrainLayer);
            const double want = 2 * kLoam.ksat * head / kSpacing * kCell / kSpacing * 3600 * 1000;
            EXPECT_NEAR(f.drainage_mm, want, 0.02 * want);
            // The drained water left the saturated zone: the table fell.
            EXPECT_LT(c.state.groundwaterDistance, t.W);
        }
        previous = f.drainage_mm;
    }
}

// Two days of hourly inner steps with the table starting above the drains and no input:
// the drains lower the table, their flow falls with it, all drained water leaves as
// interflow, and the column's water closes in every step.
TEST(ColumnDrainage, DrainedTableFallsAndWaterCloses) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, kDz));
    const double ts = kLoam.thetaSat;
    const double fc = soil.GetThetaFromSuction(1, kFieldCapacitySuction_m);
    Column c = DrainColumn(soil, 2, -0.30, fc + 0.5 * (ts - fc));
    c.in.drainSpacing_m = 5;  // close drains: the table falls through several layers
    double first = -1, total = 0;
    const double start = Storage(c.w, c.state);
    for (int step = 0; step < 48; ++step) {
        const double before = Storage(c.w, c.state);
        c.Step();
        ASSERT_NEAR(Storage(c.w, c.state) - before, Booked(c), 1e-9) << "step " << step;
        EXPECT_GE(c.last.drainage_mm, 0);
        EXPECT_NEAR(c.last.interflow_mm, c.last.drainage_mm, 1e-12);
        if (first < 0) first = c.last.drainage_mm;
        total += c.last.interflow_mm;
    }
    EXPECT_GT(total, 10);
    EXPECT_NEAR(start - Storage(c.w, c.state), total, 1e-6);
    EXPECT_LT(c.last.drainage_mm, 0.5 * first);
    EXPECT_LT(c.state.groundwaterDistance, -0.5);
}
