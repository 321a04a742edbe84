// Tile drains of the column kernel. The drain flow per unit area is a property of the
// field (conductivity, spacing, drain depth, head), not of the grid: under the table it
// follows Hooghoudt's steady drain equation, transcribed here on its own as the
// reference; the drains run in the step in which the table rises into their layer, take
// nothing once the table has fallen to their depth, and above the table drain only the
// drain layer's water standing above them, smoothly from day to day. The column's water
// closes in every inner step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "column_fixture.h"
#include "test_support.h"

using namespace columntest;
using namespace soilcolumn;

namespace {

constexpr double kDz = 0.2;
constexpr int kLayers = 10;     // the profile's bottom at 2 m
constexpr int kDrainLayer = 4;  // layer 4 spans 0.6-0.8 m
constexpr double kDrainDepth = 0.75, kSpacing = 15, kCell = 100;
constexpr double kDay = 86400;

// Hooghoudt's steady drain equation, m/s: q = (8 K d h + 4 K h^2) / D^2 with K the
// saturated conductivity, d the depth from the drains to the impervious base (here the
// profile's bottom), h the table's height above the drains and D the spacing.
double Hooghoudt(double K, double d, double h, double D) { return (8 * K * d * h + 4 * K * h * h) / (D * D); }

// Moody's approximation of Hooghoudt's equivalent depth (m), as published: for
// d / D <= 0.3, d / (1 + d / D (8 / pi ln(d / r) - alpha)) with
// alpha = 3.55 - 1.6 d / D + 2 (d / D)^2; beyond, pi D / (8 (ln(D / r) - 1.15)).
double Moody(double d, double D, double r = 0.05) {
    const double pi = 3.14159265358979323846, x = d / D;
    if (x <= 0.3) return d / (1 + x * (8 / pi * std::log(d / r) - (3.55 - 1.6 * x + 2 * x * x)));
    return pi * D / (8 * (std::log(D / r) - 1.15));
}

bool Saturated(const Column& c, int k) { return c.w.theta[k] > 0.9995 * c.w.thetaSat[k]; }

double FieldCapacity(const soiltyperecord& soil) { return soil.GetThetaFromSuction(1, kFieldCapacitySuction_m); }

// 10 x 0.2 m of loam: layers below G saturated, layer G holding the table at W (m), the
// layers above at the content `above` (a negative value: field capacity).
Column DrainColumn(const soiltyperecord& soil, int G, double W, double above) {
    const int n = soil.layerCount;
    std::vector<double> theta(static_cast<size_t>(n));
    const double ts = soil.theta_sat[1];
    const double fc = FieldCapacity(soil);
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
    c.in.drainDepth_m = kDrainDepth;
    c.in.drainSpacing_m = kSpacing;
    return c;
}

void Daily(Column& c) {
    c.in.dt_s = kDay;
    c.in.stepLength_s = kDay;
}

// One step with the column's water closing against its booked fluxes, all lateral
// outflow being the drains' (no channel network).
void Step(Column& c, const char* what) {
    const double before = Storage(c.w, c.state);
    c.Step();
    ASSERT_NEAR(Storage(c.w, c.state) - before, BookedChange(c.last), 1e-8) << what;
    ASSERT_NEAR(c.last.interflow_mm, c.last.drainage_mm, 1e-12) << what;
    ASSERT_GE(c.last.drainage_mm, 0) << what;
}

double TableHeight(const Column& c) { return c.w.z[0] + c.state.groundwaterDistance; }

}  // namespace

// The same field at 25 m, 500 m and 1 km cells: from one state the drains take the same
// water per unit area in an hour, of the size of the drain equation at the head on
// them; under a steady rain the three tables settle at the same height, where the
// drain equation gives the rain within a factor 2. (The head: the saturated drain layer
// stands 0.15 m above the drains, and the layer above, centred 0.25 m above them, is
// filled half-way from the content it holds at that height to saturation.)
TEST(ColumnDrainage, DrainFlowFollowsTheDrainEquationAtAnyCellSize) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(kLayers, kDz));
    const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
    const double d = kLayers * kDz - kDrainDepth;
    const double cells[] = {25, 500, 1000};

    std::vector<double> hour;
    for (double cell : cells) {
        Column c = DrainColumn(soil, 3, -0.50, fc + 0.5 * (ts - fc));
        const double held = soil.GetThetaFromSuction(3, kDrainDepth - c.Centre(3));
        c.w.theta[3] = held + 0.5 * (ts - held);
        c.in.cellSize_m = cell;
        Step(c, "one hour");
        hour.push_back(c.last.drainage_mm);
    }
    const double want = Hooghoudt(kLoam.ksat, d, -0.50 + kDrainDepth, kSpacing) * 3600 * 1000;
    for (double q : hour) {
        EXPECT_NEAR(q, hour[0], 0.02 * hour[0]);
        EXPECT_GT(q, 0.5 * want);
        EXPECT_LT(q, 2 * want);
    }

    // Steady rain of 2 mm/d on daily steps, the drains 10 m apart.
    const double rain = 2, D = 10;
    std::vector<double> tables;
    for (double cell : cells) {
        Column c = DrainColumn(soil, 4, -0.62, -1);
        Daily(c);
        c.in.cellSize_m = cell;
        c.in.drainSpacing_m = D;
        c.in.water_mm = rain;
        double last10 = 0;
        for (int day = 0; day < 150; ++day) {
            Step(c, "steady rain");
            if (day >= 140) last10 += c.last.drainage_mm / 10;
        }
        SCOPED_TRACE(testing::Message() << "cell size " << cell);
        EXPECT_NEAR(last10, rain, 0.03 * rain);  // steady: the drains carry off the rain
        const double h = TableHeight(c) + kDrainDepth;
        const double q = Hooghoudt(kLoam.ksat, d, h, D) * kDay * 1000;
        EXPECT_GT(q, 0.5 * rain) << "table " << TableHeight(c);
        EXPECT_LT(q, 2 * rain) << "table " << TableHeight(c);
        tables.push_back(TableHeight(c));
    }
    for (double t : tables) EXPECT_NEAR(t, tables[0], 0.01);
}

// The step before placed the table at the bottom of the drain layer (the layer below had
// just filled), while the drain layer holds water that places the table 0.1 m above the
// drains: the drains run in this step, at the drain equation's rate for that head. The
// same holds along a wet spell that raises the table from 1.1 m through the drains: in
// every step whose start finds the table above the drains, they drain.
TEST(ColumnDrainage, DrainsRunInTheStepTheTableRisesIntoTheirLayer) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(kLayers, kDz));
    const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
    const double d = kLayers * kDz - kDrainDepth;
    {
        Column c = DrainColumn(soil, 5, -0.80, -1);
        c.w.theta[kDrainLayer] = fc + (-0.65 + 0.8) * (ts - fc) / kDz;  // placing the table at 0.65 m
        Daily(c);
        Step(c, "rising");
        const double want = Hooghoudt(kLoam.ksat, d, 0.10, kSpacing) * kDay * 1000;
        EXPECT_GT(c.last.drainage_mm, 0.5 * want);
        EXPECT_LT(c.last.drainage_mm, 1.01 * want);
    }
    Column c = DrainColumn(soil, 6, -1.10, -1);
    Daily(c);
    int above = 0;
    for (int day = 0; day < 20; ++day) {
        c.in.water_mm = day < 8 ? 30 : 0;
        // The table the step starts from: placed in the lowest unsaturated layer by its
        // water above field capacity.
        int G = 1;
        for (int k = kLayers; k >= 1; --k)
            if (c.w.theta[k] <= 0.9995 * ts) {
                G = k;
                break;
            }
        const double W = std::min(c.w.z[G - 1], c.w.z[G] + std::max(0.0, c.w.theta[G] - fc) * kDz / (ts - fc));
        Step(c, "wet spell");
        if (W > -kDrainDepth + 0.01) {
            ++above;
            EXPECT_GT(c.last.drainage_mm, 0.1) << "day " << day << ", table at " << W;
        }
    }
    EXPECT_GT(above, 3);
}

// Drains at 0.7 m in a layer ending at 0.8 m: a table at or below the drains' depth
// gives nothing, however wet the layer is below the drains; a table falling without rain
// is drained down to the drains and no further: the drains take at most the water that
// stood above them, beyond what each layer above them holds at its height above them
// (at least field capacity), and nothing in a step that starts with the table at their
// depth.
TEST(ColumnDrainage, FallingTableStopsAtTheDrains) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(kLayers, kDz));
    const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
    const double drains = 0.70;
    for (double W : {-0.79, -0.76, -0.70, -0.69}) {
        Column c = DrainColumn(soil, kDrainLayer, W, -1);
        c.in.drainDepth_m = drains;
        Step(c, "table near the drains");
        if (W <= -drains)
            EXPECT_EQ(c.last.drainage_mm, 0) << "table at " << W;
        else
            EXPECT_GT(c.last.drainage_mm, 0) << "table at " << W;
    }

    const double W0 = -0.30;
    Column c = DrainColumn(soil, 2, W0, -1);
    Daily(c);
    c.in.drainDepth_m = drains;
    c.in.drainSpacing_m = 5;
    // Water above the drains, mm: in the layers above the drain layer the contents beyond
    // what their heights above the drains hold, in the drain layer its water above field
    // capacity above the drains.
    double above = 0;
    for (int k = 1; k < kDrainLayer; ++k) {
        const double held = std::max(fc, soil.GetThetaFromSuction(k, -c.Centre(k) + drains));
        above += 1000 * std::max(0.0, c.w.theta[k] - held) * kDz;
    }
    above += 1000 * (kDrainLayer * kDz - drains) * (ts - fc);
    const double start = Storage(c.w, c.state);
    double total = 0;
    for (int day = 0; day < 60; ++day) {
        const double W = TableHeight(c);
        Step(c, "falling");
        total += c.last.drainage_mm;
        if (W <= -drains) {
            EXPECT_EQ(c.last.drainage_mm, 0) << "day " << day << ", table at " << W;
        }
    }
    // (The layers the table left draw some water back up by capillary rise.)
    EXPECT_GT(total, 0.85 * above);
    EXPECT_LT(total, above + 0.5);
    EXPECT_NEAR(start - Storage(c.w, c.state), total, 1e-6);
    EXPECT_LT(c.last.drainage_mm, 0.05);
}

// The table 1.6 m deep, drains at the bottom of layer 4 (0.8 m): a saturated drain
// layer holds perched water whose head stands half the layer above the drains; in a
// minute (too short for the water to sink away first) they take it at the drain
// equation's rate for that head, and no more than the water above the content whose
// head is at the drains. A layer just under suction at the drains' depth gives nothing.
TEST(ColumnDrainage, PerchedWaterAboveTheDrainsDrains) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(kLayers, kDz));
    const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
    const double drains = 0.8, d = kLayers * kDz - drains;
    const double atDrains = soil.GetThetaFromSuction(kDrainLayer, 0.5 * kDz);  // head at the drains
    for (double theta : {ts, 0.5 * (ts + atDrains), atDrains - 0.002}) {
        Column c = DrainColumn(soil, 8, -1.6, fc + 0.3 * (ts - fc));
        c.w.theta[kDrainLayer] = theta;
        c.in.drainDepth_m = drains;
        c.in.dt_s = c.in.stepLength_s = 60;
        const double head = 0.5 * kDz - soil.GetSuctionFromTheta(kDrainLayer, theta);
        Step(c, "perched");
        SCOPED_TRACE(testing::Message() << "content " << theta << ", head above the drains " << head);
        if (head <= 0) {
            EXPECT_EQ(c.last.drainage_mm, 0);
            continue;
        }
        const double want = Hooghoudt(kLoam.ksat, Moody(d, kSpacing), head, kSpacing) * 60 * 1000;
        EXPECT_GT(c.last.drainage_mm, 0.5 * want);
        EXPECT_LE(c.last.drainage_mm, 1.0001 * want);
        EXPECT_LE(c.last.drainage_mm, 1000 * (theta - atDrains) * kDz + 1e-9);
    }
}

// A month of daily rain on a wet column whose table starts 1.6 m deep, below the drains
// at the bottom of layer 4 (spacing 8 m, 50 m cells), with and without a baseflow that
// keeps the table low. On every day that ends with the table below the drain layer and
// the layers above it untouched by the drains: the drains take only water under
// pressure at their depth, so a drain layer left under suction there (its head, centre
// less suction, below them) gave nothing; and their flow never drops to nought for a day
// between two days of flow.
TEST(ColumnDrainage, DrainageAboveTheTableIsSmooth) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(kLayers, kDz));
    const double ts = kLoam.thetaSat;
    const double drains = 0.8;
    for (double baseflow : {0.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << "baseflow " << baseflow);
        std::vector<double> theta(kLayers, 0.37);
        theta[8] = theta[9] = ts;
        Column c(soil, theta);
        c.Table(8, -1.6);
        Daily(c);
        c.in.qbRedFactor_mm = baseflow;
        c.in.invKelsqlat = 1;
        c.in.cellSize_m = 50;
        c.in.drainLevel = kDrainLayer;
        c.in.drainDepth_m = drains;
        c.in.drainSpacing_m = 8;
        c.in.water_mm = 8;
        std::vector<double> flow;
        std::vector<bool> below;
        int underSuction = 0;
        for (int day = 0; day < 30; ++day) {
            Step(c, "above the table");
            int G = 1;
            for (int k = kLayers; k >= 1; --k)
                if (c.w.theta[k] <= 0.9995 * ts) {
                    G = k;
                    break;
                }
            const double head = 0.5 * (c.w.z[kDrainLayer - 1] + c.w.z[kDrainLayer]) -
                                soil.GetSuctionFromTheta(kDrainLayer, c.w.theta[kDrainLayer]);
            bool aboveUntouched = true;
            for (int k = 1; k < kDrainLayer; ++k) aboveUntouched = aboveUntouched && c.w.drainDraw[k] == 0;
            flow.push_back(c.last.drainage_mm);
            below.push_back(G > kDrainLayer);
            if (G > kDrainLayer && aboveUntouched && head < -drains - 1e-6) {
                ++underSuction;
                EXPECT_EQ(c.last.drainage_mm, 0) << "day " << day << ", head " << head;
            }
        }
        EXPECT_GE(underSuction, 3);
        for (size_t i = 1; i + 1 < flow.size(); ++i) {
            if (!(below[i - 1] && below[i] && below[i + 1])) continue;
            const double around = std::min(flow[i - 1], flow[i + 1]);
            EXPECT_FALSE(around > 0.5 && flow[i] < 0.1 * around)
                << "day " << i << ": " << flow[i - 1] << ", " << flow[i] << ", " << flow[i + 1];
        }
    }
}

// Hourly steps from a table at 0.3 m, drains 5 m apart: the drains lower the table,
// their flow falls with it, and the water closes over the two days.
TEST(ColumnDrainage, DrainedTableFallsAndWaterCloses) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(kLayers, kDz));
    const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
    Column c = DrainColumn(soil, 2, -0.30, fc + 0.5 * (ts - fc));
    c.in.drainSpacing_m = 5;
    double first = -1, total = 0;
    const double start = Storage(c.w, c.state);
    for (int step = 0; step < 48; ++step) {
        Step(c, "hourly");
        if (first < 0) first = c.last.drainage_mm;
        total += c.last.interflow_mm;
    }
    EXPECT_GT(total, 3);
    EXPECT_NEAR(start - Storage(c.w, c.state), total, 1e-6);
    EXPECT_LT(c.last.drainage_mm, first);
    EXPECT_LT(TableHeight(c), -0.30);
}

// A level polder (2 m or 6 m of loam, the table 0.4 m deep at the start, a wet autumn
// of daily rain) drained at 0.6, 1.0 and 1.4 m, 10, 20 and 40 m apart, with the soil's
// baseflow (2 mm a day at a table at the surface) and without. Closer drains take at
// least as much water and hold the table at least as low, and less runs off the
// surface; on a day that starts and ends with saturated soil resting on the drains'
// layer, that layer is wet too (the drains do not keep it dry under the water standing
// on it).
TEST(ColumnDrainage, CloserDrainsDrainMoreAndKeepTheirLayerWet) {
    std::vector<double> deep = Uniform(kLayers, kDz);
    deep.insert(deep.end(), 4, 1.0);  // 6 m: 0.2 m layers to 2 m, 1 m layers below
    for (const std::vector<double>& thickness : {Uniform(kLayers, kDz), deep})
    for (double depth : {0.6, 1.0, 1.4})
        for (double baseflow : {2.0, 0.0}) {
            soiltyperecord soil = MakeSoil(kLoam, thickness);
            const int n = soil.layerCount;
            const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
            SCOPED_TRACE(testing::Message() << n << " layers, drains at " << depth << " m, baseflow " << baseflow);
            const int kd = static_cast<int>(std::lround(depth / kDz));  // drains at the layer's bottom
            double lastDrained = 1e300, lastTable = -1e300, lastRunoff = -1;
            for (double D : {10.0, 20.0, 40.0}) {
                SCOPED_TRACE(testing::Message() << "spacing " << D);
                std::vector<double> theta(static_cast<size_t>(n), ts);
                theta[0] = theta[1] = fc;
                Column c(soil, theta);
                c.Table(2, -0.4);
                Daily(c);
                c.in.qbRedFactor_mm = baseflow;
                c.in.invKelsqlat = 1;
                c.in.channelDensity = 1;  // a level field (tan beta 0) has no interflow
                c.in.drainLevel = kd;
                c.in.drainDepth_m = depth;
                c.in.drainSpacing_m = D;
                double drained = 0, runoff = 0, table = 0, driest = 1;
                for (int day = 0; day < 90; ++day) {
                    c.in.water_mm = day % 3 == 2 ? 0 : (day % 7 == 0 ? 25 : 6);
                    const bool restsBefore = c.w.theta[kd - 1] > 0.9995 * ts;
                    Step(c, "polder");
                    drained += c.last.drainage_mm;
                    runoff += c.last.surfaceOutflow_mm;
                    if (day >= 30) table += TableHeight(c) / 60;
                    if (restsBefore && c.w.theta[kd - 1] > 0.9995 * ts)
                        driest = std::min(driest, (c.w.theta[kd] - fc) / (ts - fc));
                }
                EXPECT_GT(driest, 0.9) << "the drain layer's water above field capacity, a share of its pore space";
                EXPECT_LE(drained, lastDrained);
                EXPECT_GE(table, lastTable - 0.005);
                EXPECT_GE(runoff, lastRunoff - 0.5);
                lastDrained = drained, lastTable = table, lastRunoff = runoff;
            }
        }
}

// Saturated soil rests on the drain layer (0.8-1.0 m, drains at its bottom), which the
// drains left a little above field capacity, with saturated soil below it: the soil's
// baseflow (2 mm a day) comes from the saturated zone below the drain layer, not from
// the drain layer the water standing on it passes to the drains.
TEST(ColumnDrainage, BaseflowComesFromTheSaturatedZoneNotTheDrainedLayer) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(kLayers, kDz));
    const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
    const int kd = 5;
    std::vector<double> theta(kLayers, ts);
    theta[0] = theta[1] = fc;
    theta[kd - 1] = fc + 0.05;
    Column c(soil, theta);
    c.Table(kd, c.w.z[kd] + 0.05 * kDz / (ts - fc));
    Daily(c);
    c.in.qbRedFactor_mm = 2;
    c.in.invKelsqlat = 1;
    c.in.drainLevel = kd;
    c.in.drainDepth_m = 1.0;
    c.in.drainSpacing_m = 10;
    Step(c, "baseflow");
    EXPECT_GT(c.last.baseflow_mm, 0.5);
    EXPECT_EQ(c.w.baseDraw[kd], 0);
    double below = 0;
    for (int k = kd + 1; k <= kLayers; ++k) below += c.w.baseDraw[k] * kDay * 1000;
    EXPECT_NEAR(below, c.last.baseflow_mm, 1e-9);
}

// Drains at 0.6 m, the table 0.65 m deep: 51 mm of rain on the wet column saturate it
// from near the surface down to the drains within the day. The drains take water that
// same day, at least the drain equation's second term at the head the day ends with
// (the flow falls with the head over the day), and the table the step reports is the
// top of the saturated soil left standing on the drains, not the table of its start.
TEST(ColumnDrainage, FieldThatFillsWithinAStepDrainsInIt) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(kLayers, kDz));
    const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
    const int kd = 3;  // 0.4-0.6 m
    Column c = DrainColumn(soil, 4, -0.65, fc + 0.8 * (ts - fc));
    Daily(c);
    c.in.drainLevel = kd;
    c.in.drainDepth_m = 0.6;
    c.in.drainSpacing_m = 10;
    c.in.water_mm = 51;
    Step(c, "storm");
    ASSERT_GT(c.w.theta[kd - 1], 0.9995 * ts) << "saturated soil rests on the drains' layer";
    int top = kd - 1;
    while (top >= 1 && c.w.theta[top] > 0.9995 * ts) --top;
    const double W =
        top == 0 ? 0.0 : std::min(c.w.z[top - 1], c.w.z[top] + std::max(0.0, c.w.theta[top] - fc) * kDz / (ts - fc));
    const double h = W + 0.6;
    ASSERT_GT(h, 0.3) << "the storm raised the water well above the drains";
    EXPECT_NEAR(TableHeight(c), W, 1e-9);
    EXPECT_GE(c.last.drainage_mm, 4 * kLoam.ksat * h * h / (10 * 10) * kDay * 1000);
}

// Steady rain on drains at 1 m (0.8 m in the 1.2 m profile) over profiles of 1.2 to
// 10 m, 5 to 50 m apart (2, 1 and 0.3 mm a day): over the year after the first, the
// flow lies within 25 % of Hooghoudt's equation with the equivalent depth (Moody's
// approximation, drain radius 0.05 m) at the mean head of the table. (Where the table
// stands near a layer's boundary it swings about the steady state as the water of the
// layer above counts or not; the year's means hold still.) The equivalent depth is
// computed by an independent numpy transcription of Moody's formula.
TEST(ColumnDrainage, SteadyFlowFollowsTheEquationWithTheEquivalentDepth) {
    std::ostringstream rows;
    for (double profile : {1.2, 2.0, 6.0, 10.0})
        for (double D : {5.0, 20.0, 50.0}) {
            SCOPED_TRACE(testing::Message() << "profile " << profile << " m, spacing " << D << " m");
            std::vector<double> thickness;
            for (double z = 0; z < profile - 1e-9;) {
                const double dz = z < 2 - 1e-9 ? kDz : 1.0;
                thickness.push_back(dz);
                z += dz;
            }
            soiltyperecord soil = MakeSoil(kLoam, thickness);
            const int n = static_cast<int>(thickness.size());
            const double drains = profile < 2 ? 0.8 : 1.0;
            const double rain = D < 10 ? 2 : D < 30 ? 1 : 0.3;
            Column c(soil, Uniform(n, kLoam.thetaSat));
            c.Table(1, 0);
            Daily(c);
            c.in.drainLevel = static_cast<int>(std::lround(drains / kDz));
            c.in.drainDepth_m = drains;
            c.in.drainSpacing_m = D;
            c.in.water_mm = rain;
            double flow = 0, table = 0;
            for (int day = 0; day < 730; ++day) {
                Step(c, "steady rain");
                if (day >= 365) flow += c.last.drainage_mm / 365, table += TableHeight(c) / 365;
            }
            EXPECT_NEAR(flow, rain, 0.1 * rain) << "steady";
            const double h = table + drains;
            ASSERT_GT(h, 0);
            rows << kLoam.ksat << " " << profile - drains << " " << D << " " << h << " " << flow / 1000 / kDay << "\n";
        }
    testsupport::TempDir tmp;
    testsupport::WriteFile(tmp.file("steady.txt"), rows.str());
    const std::string script = tmp.file("moody.py");
    testsupport::WriteFile(script, R"PY(
import sys
import numpy as np

K, d, L, h, q = np.loadtxt(sys.argv[1], ndmin=2).T
r = 0.05
x = d / L
de = np.where(x <= 0.3, d / (1 + x * (8 / np.pi * np.log(d / r) - (3.55 - 1.6 * x + 2 * x ** 2))),
              np.pi * L / (8 * (np.log(L / r) - 1.15)))
de = np.minimum(de, d)
ratio = q / ((8 * K * de * h + 4 * K * h * h) / L ** 2)
for row in zip(d, L, h, de, ratio):
    print("d %5.2f m  L %4.1f m  h %.3f m  de %.3f m  flow / equation %.3f" % row)
sys.exit(0 if np.all((ratio > 0.8) & (ratio < 1.25)) else 1)
)PY");
    const testsupport::CommandResult t =
        testsupport::Run(std::string(testsupport::Python()) + " " + script + " " + tmp.file("steady.txt"));
    EXPECT_EQ(t.exitCode, 0) << t.output;
    RecordProperty("steady", t.output);
}

// Two fields waterlogged over working drains, saturated soil resting on a layer left
// dry (0.18) next to the drain layer, with the saturated zone below it: the example's 12
// layers of loam to 4 m with the drains at 2.0 m, 30 m apart (the dry layer above the
// drain layer), and 15 layers of 0.1 m with the drains at 1.2 m, 60 m apart (the dry
// layer above the drain layer; and below it). Rain at twice the drains' flow (at least
// 10 mm a day) refills the soil above the layer that filled. After the first day no
// layer is dry between saturated soil above and the saturated zone below, and from the
// tenth day the drains take the drain equation's flow with the soil full (the head the
// drains' depth) within a fifth, every day.
TEST(ColumnDrainage, NoLayerStaysDryBetweenSaturatedSoilAndTheSaturatedZone) {
    struct Case {
        const char* name;
        std::vector<double> thickness;
        int dry, drainLayer;
        double depth, spacing;
    };
    const Case cases[] = {
        {"example profile, dry above the drain layer",
         {0.375, 0.375, 0.05, 0.35, 0.05, 0.375, 0.375, 0.05, 0.5, 0.5, 0.5, 0.5}, 7, 8, 2.0, 30},
        {"15 x 0.1 m, dry above the drain layer", Uniform(15, 0.1), 11, 12, 1.2, 60},
        {"15 x 0.1 m, dry below the drain layer", Uniform(15, 0.1), 13, 12, 1.2, 60},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        soiltyperecord soil = MakeSoil(kLoam, cs.thickness);
        const int n = soil.layerCount;
        const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
        std::vector<double> theta(static_cast<size_t>(n), ts);
        theta[static_cast<size_t>(cs.dry - 1)] = 0.18;
        Column c(soil, theta);
        c.Table(cs.dry, c.w.z[cs.dry]);  // a layer below field capacity holds the table at its bottom
        Daily(c);
        c.in.drainLevel = cs.drainLayer;
        c.in.drainDepth_m = cs.depth;
        c.in.drainSpacing_m = cs.spacing;
        const double d = c.w.z[0] - cs.depth - c.w.z[n];
        const double full = Hooghoudt(kLoam.ksat, Moody(d, cs.spacing), cs.depth, cs.spacing) * kDay * 1000;
        c.in.water_mm = std::max(2 * full, 10.0);
        for (int day = 0; day < 30; ++day) {
            Step(c, cs.name);
            if (day >= 10) {
                EXPECT_GT(c.last.drainage_mm, 0.8 * full) << "day " << day;
                EXPECT_LT(c.last.drainage_mm, 1.2 * full) << "day " << day;
            }
            if (day == 0) continue;
            for (int k = 2; k < n; ++k) {
                bool zoneBelow = true;
                for (int j = k + 1; j <= n; ++j) zoneBelow = zoneBelow && Saturated(c, j);
                if (!Saturated(c, k - 1) || !zoneBelow) continue;
                EXPECT_GT(c.w.theta[k], fc + 0.9 * (ts - fc)) << "day " << day << ": layer " << k << " dry";
            }
        }
    }
}

// Drains at 1.2 m, 8 m apart, in 15 layers of 0.2 m: saturated soil above and below the
// layer above the drain layer, whose content rises from half its pore space above field
// capacity to saturation in steps of 0.0005. From each state, in a minute and in a day,
// the drains take more the fuller the layer (within a per cent), and never more than a
// quarter more for one step of content: the head on the drains grows continuously to
// the top of the saturated soil as the layer fills.
TEST(ColumnDrainage, DrainFlowGrowsSmoothlyAsTheLayerAboveTheDrainsFills) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(15, 0.2));
    const double ts = kLoam.thetaSat, fc = FieldCapacity(soil);
    const int kd = 6, above = 5;
    for (double dt : {60.0, kDay}) {
        SCOPED_TRACE(testing::Message() << "step " << dt << " s");
        double last = -1, lastTheta = 0;
        for (double theta = fc + 0.5 * (ts - fc); theta <= ts + 1e-12; theta += 0.0005) {
            std::vector<double> contents(15, ts);
            contents[above - 1] = std::min(theta, ts);
            Column c(soil, contents);
            c.Table(above, std::min(c.w.z[above - 1], c.w.z[above] + (theta - fc) * 0.2 / (ts - fc)));
            c.in.dt_s = c.in.stepLength_s = dt;
            c.in.drainLevel = kd;
            c.in.drainDepth_m = 1.2;
            c.in.drainSpacing_m = 8;
            Step(c, "filling");
            const double q = c.last.drainage_mm;
            if (last >= 0) {
                EXPECT_GE(q, 0.99 * last) << "content " << lastTheta << " -> " << theta;
                EXPECT_LE(q, 1.25 * last + 1e-9) << "content " << lastTheta << " -> " << theta;
            }
            last = q;
            lastTheta = theta;
        }
    }
}

// The equivalent depth against Moody's two branches, which meet at d / D = 0.3: 2 m of
// loam below drains at 1 m (15 layers of 0.2 m, saturated to the surface), spacings that
// put d / D at 0.05, 0.1, 0.2, 0.29 and 0.31. In a minute the drains take the equation's
// flow at a head of 1 m; the equivalent depth that flow implies is compared with an
// independent numpy transcription of Moody's formula.
TEST(ColumnDrainage, EquivalentDepthFollowsMoodysTwoBranches) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(15, 0.2));
    const double d = 2.0, h = 1.0, dt = 60;
    std::ostringstream rows;
    for (double ratio : {0.05, 0.1, 0.2, 0.29, 0.31}) {
        const double D = d / ratio;
        Column c(soil, Uniform(15, kLoam.thetaSat));
        c.Table(1, 0);
        c.in.dt_s = c.in.stepLength_s = dt;
        c.in.drainLevel = 5;
        c.in.drainDepth_m = 1.0;
        c.in.drainSpacing_m = D;
        Step(c, "saturated");
        const double q = c.last.drainage_mm / 1000 / dt;  // m/s
        const double de = (q / kLoam.ksat * D * D - 4 * h * h) / (8 * h);
        rows << d << " " << D << " " << de << "\n";
    }
    testsupport::TempDir tmp;
    testsupport::WriteFile(tmp.file("depths.txt"), rows.str());
    const std::string script = tmp.file("moody.py");
    testsupport::WriteFile(script, R"PY(
import sys
import numpy as np

d, L, de = np.loadtxt(sys.argv[1], ndmin=2).T
r = 0.05
x = d / L
alpha = 3.55 - 1.6 * x + 2 * x ** 2
moody = np.where(x <= 0.3, d / (1 + x * (8 / np.pi * np.log(d / r) - alpha)),
                 np.pi * L / (8 * (np.log(L / r) - 1.15)))
ratio = de / moody
for row in zip(x, L, de, moody, ratio):
    print("d/D %.2f  D %6.2f m  de %.4f m  Moody %.4f m  ratio %.4f" % row)
sys.exit(0 if np.all(np.abs(ratio - 1) < 0.005) else 1)
)PY");
    const testsupport::CommandResult t =
        testsupport::Run(std::string(testsupport::Python()) + " " + script + " " + tmp.file("depths.txt"));
    EXPECT_EQ(t.exitCode, 0) << t.output;
    RecordProperty("moody", t.output);
}

namespace {

// Seattle's daily precipitation 2012-2015 (NOAA, as in examples/basin), mm.
std::vector<double> SeattleRain() {
    std::ifstream f(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/precipitation_daily.txt");
    std::vector<double> rain;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream s(line);
        int year = 0, month = 0, day = 0, hour = 0;
        double seattle = 0;
        s >> year >> month >> day >> hour >> seattle;
        if (s) rain.push_back(seattle);
    }
    return rain;
}

}  // namespace

// Level fields over four years of Seattle's weather (daily rain, 0-4 mm a day of
// potential evapotranspiration), the table starting 0.5 m deep, no baseflow: 4 m of
// loam drained at 0.8 m, 8, 12, 25 and 30 m apart, and 1 m of sand over clay drained
// at 1.2 m, 5 and 8 m apart. Closer drains never drain less (beyond a per cent): the
// drains empty the layer above them down to field capacity, and a storm's water then
// passes into it from the wetted layer above instead of running off or waiting on it.
TEST(ColumnDrainage, CloserDrainsNeverDrainLessOverRealWeather) {
    const std::vector<double> rain = SeattleRain();
    ASSERT_EQ(rain.size(), 1461u);
    struct Layout {
        const char* name;
        std::vector<double> thickness;
        int sandLayers;  // layers of sand on top, loam or clay below
        const vgsoil* below;
        double depth;
        std::vector<double> spacings;
    };
    const std::vector<double> example = {0.375, 0.375, 0.05, 0.35, 0.05, 0.375, 0.375, 0.05, 0.5, 0.5, 0.5, 0.5};
    const Layout layouts[] = {
        {"4 m of loam in 20 layers, drains at 0.8 m", Uniform(20, kDz), 0, &kLoam, 0.8, {8, 12, 25, 30}},
        {"the example's 4 m of loam, drains at 0.8 m", example, 0, &kLoam, 0.8, {8, 12, 25, 30}},
        {"1 m of sand over clay, drains at 1.2 m", Uniform(15, kDz), 5, &kClay, 1.2, {5, 8}},
        {"0.8 m of sand over clay in the example's layers, drains at 1.2 m", example, 3, &kClay, 1.2, {5, 8}}};
    const double pi = std::acos(-1.0);
    for (const Layout& lay : layouts) {
        SCOPED_TRACE(lay.name);
        soiltyperecord soil = MakeSoil(*lay.below, lay.thickness);
        const int n = soil.layerCount;
        for (int k = 1; k <= lay.sandLayers; ++k) {
            const size_t K = static_cast<size_t>(k);
            soil.theta_sat[K] = kSand.thetaSat, soil.theta_res[K] = kSand.thetaRes, soil.alpha[K] = kSand.alpha;
            soil.Par_n[K] = kSand.n, soil.Par_m[K] = 1 - 1 / kSand.n, soil.ksat[K] = kSand.ksat;
            soil.MakeRetentionTables(k);
        }
        // The drains in the first layer reaching their depth; the table 0.5 m deep.
        int drainLayer = n, table = n;
        for (int k = n; k >= 1; --k) {
            double bottom = 0;
            for (int j = 0; j < k; ++j) bottom += lay.thickness[static_cast<size_t>(j)];
            if (bottom >= lay.depth - 0.01) drainLayer = k;
            if (bottom > 0.5) table = k;
        }
        double closer = -1;
        for (double D : lay.spacings) {
            SCOPED_TRACE(testing::Message() << "spacing " << D);
            std::vector<double> theta(static_cast<size_t>(n));
            for (int k = 1; k <= n; ++k)
                theta[static_cast<size_t>(k - 1)] =
                    k > table ? soil.theta_sat[static_cast<size_t>(k)] : soil.GetThetaFromSuction(k, 1.0);
            Column c(soil, theta);
            c.Table(table, c.w.z[table]);
            Daily(c);
            c.in.drainLevel = drainLayer;
            c.in.drainDepth_m = lay.depth;
            c.in.drainSpacing_m = D;
            VegetationLayerInput& veg = Meadow(c, 0.6);
            double drained = 0;
            for (size_t i = 0; i < rain.size(); ++i) {
                const double pet = 2 - 2 * std::cos(2 * pi * (static_cast<double>(i % 365) - 15) / 365);
                c.in.water_mm = rain[i];
                veg.potentialTranspiration_mm = 0.8 * pet;
                c.in.potentialEvaporation_mm = 0.2 * pet;
                Step(c, "year");
                drained += c.last.drainage_mm;
            }
            RecordProperty(std::string(lay.name) + " spacing " + std::to_string(D), std::to_string(drained));
            if (closer >= 0) {
                EXPECT_GE(closer, 0.99 * drained) << "closer drains " << closer << " mm";
            }
            closer = drained;
        }
    }
}

// Drains at 1.84 m, 25 m apart, in a thin (0.02 m) saturated drain layer under 0.6 m of
// loam at the content its height above the drains holds (0.34 at 0.32 m, well above
// field capacity), 4 m of loam, rain-free days: that layer has nothing the drains can
// take, so it adds nothing to their head either. The drains run from the drain layer's
// own head, no faster than the drain equation (Moody's equivalent depth) at 0.02 m, and
// recede smoothly: no day drains less than four fifths of the day before.
TEST(ColumnDrainage, ThinDrainLayerUnderAHeldLayerRecedesSmoothly) {
    const std::vector<double> thickness = {0.3, 0.3, 0.3, 0.32, 0.6, 0.02, 0.56, 0.6, 1.0};
    soiltyperecord soil = MakeSoil(kLoam, thickness);
    const int n = soil.layerCount, kd = 6;
    const double drains = 1.84, D = 25;
    std::vector<double> theta(static_cast<size_t>(n));
    double depth = 0;
    for (int k = 1; k <= n; ++k) {
        const double centre = depth + 0.5 * thickness[static_cast<size_t>(k - 1)];
        depth += thickness[static_cast<size_t>(k - 1)];
        theta[static_cast<size_t>(k - 1)] =
            k >= kd ? kLoam.thetaSat
                    : std::max(FieldCapacity(soil), soil.GetThetaFromSuction(k, drains - centre));
    }
    ASSERT_GT(theta[kd - 2], FieldCapacity(soil) + 0.15);
    Column c(soil, theta);
    c.Table(kd, c.w.z[kd]);
    Daily(c);
    c.in.drainLevel = kd;
    c.in.drainDepth_m = drains;
    c.in.drainSpacing_m = D;
    const double limit = Hooghoudt(kLoam.ksat, Moody(4.0 - drains, D), 0.02, D) * kDay * 1000;
    double last = -1;
    for (int day = 0; day < 20; ++day) {
        Step(c, "rain-free");
        const double q = c.last.drainage_mm;
        EXPECT_GT(q, 0) << "day " << day;
        EXPECT_LE(q, 1.001 * limit) << "day " << day;
        if (last > 0) {
            EXPECT_GE(q, 0.8 * last) << "day " << day << ": " << last << " -> " << q;
        }
        for (int k = 1; k < kd; ++k) EXPECT_EQ(c.w.drainDraw[k], 0) << "day " << day << ", layer " << k;
        last = q;
    }
}

// Midwest silt loam (Ksat 1.5 m a day) in 0.1 m layers to 2 m, the table 1 m deep, a year
// of Seattle's daily weather at the daily step, undrained and drained at 1.2 m 15, 20
// and 40 m apart. Water passes between layers whose heads differ by metres: no layer
// above the groundwater layer keeps its content for ten days (to 1e-6) while its head
// lies more than a metre from a neighbour's there (the flux limiter once held a zigzag
// of wet and dry layers for months); and closer drains never drain less.
TEST(ColumnDrainage, ConductiveSiltLoamNeverLocksItsWater) {
    const std::vector<double> rain = SeattleRain();
    ASSERT_GE(rain.size(), 365u);
    const vgsoil silt{"midwest silt loam", 0.45, 0.067, 2.0, 1.41, 1.5 / kDay};
    soiltyperecord soil = MakeSoil(silt, Uniform(20, 0.1));
    const int n = soil.layerCount, kd = 12;
    const double pi = std::acos(-1.0);
    double closer = -1;
    for (double D : {0.0, 15.0, 20.0, 40.0}) {
        SCOPED_TRACE(testing::Message() << (D > 0 ? "drains " : "no drains ") << D);
        std::vector<double> theta(static_cast<size_t>(n));
        for (int k = 1; k <= n; ++k)
            theta[static_cast<size_t>(k - 1)] = k > 10 ? silt.thetaSat : soil.GetThetaFromSuction(k, 1.0);
        Column c(soil, theta);
        c.Table(10, c.w.z[10]);
        Daily(c);
        if (D > 0) {
            c.in.drainLevel = kd;
            c.in.drainDepth_m = 1.2;
            c.in.drainSpacing_m = D;
        }
        VegetationLayerInput& veg = Meadow(c, 0.6);
        std::vector<int> still(static_cast<size_t>(n + 1), 0);
        int worst = 0, worstLayer = 0, worstDay = 0;
        double drained = 0;
        for (int day = 0; day < 365; ++day) {
            const double pet = 2 - 2 * std::cos(2 * pi * (day - 15) / 365.0);
            c.in.water_mm = rain[static_cast<size_t>(day)];
            veg.potentialTranspiration_mm = 0.8 * pet;
            c.in.potentialEvaporation_mm = 0.2 * pet;
            std::vector<double> before(c.w.theta, c.w.theta + n + 1);
            Step(c, "silt loam");
            drained += c.last.drainage_mm;
            auto head = [&](int k) { return -c.Centre(k) - soil.GetSuctionFromTheta(k, c.w.theta[k]); };
            // Above the groundwater layer (which holds the table, not a head of its own).
            int G = 1;
            for (int k = n; k >= 1; --k)
                if (!Saturated(c, k)) {
                    G = k;
                    break;
                }
            auto unsaturated = [&](int k) { return k < G && c.w.theta[k] < 0.99 * silt.thetaSat; };
            for (int k = 2; k < n; ++k) {
                const bool apart = unsaturated(k) && ((unsaturated(k - 1) && std::fabs(head(k) - head(k - 1)) > 1) ||
                                                      (unsaturated(k + 1) && std::fabs(head(k) - head(k + 1)) > 1));
                const bool unchanged = std::fabs(c.w.theta[k] - before[static_cast<size_t>(k)]) < 1e-6;
                int& s = still[static_cast<size_t>(k)];
                s = apart && unchanged && k != kd ? s + 1 : 0;
                if (s > worst) worst = s, worstLayer = k, worstDay = day;
            }
        }
        EXPECT_LT(worst, 10) << "layer " << worstLayer << " held its content to day " << worstDay;
        RecordProperty(D > 0 ? "drained at " + std::to_string(D) : "undrained", std::to_string(drained));
        if (D > 0) {
            if (closer >= 0) {
                EXPECT_GE(closer, 0.99 * drained) << "closer drains " << closer << " mm";
            }
            closer = drained;
        }
    }
}
