// Layered snow: water of the pack before an update equals the water equivalents after
// it plus the release, over a table of cases; preparation of a cell's snow levels;
// the release into the soil; a melting pack over many inner steps with heat transport.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heat_fixture.h"
#include "unsatzone/layered_snow.h"

namespace {

constexpr int kM = 3;
constexpr double X = layeredsnow::kNodata;

// Snow type: three layers of 0.1 m, pore volume 0.9, density 300 kg/m3.
soiltyperecord SnowType() {
    columntest::vgsoil s{"snow", 0.9, 0.02, 10, 2, 1e-4};
    soiltyperecord r = columntest::MakeSoil(s, {0.1, 0.1, 0.1});
    heattest::AddThermal(r, 0.3);
    r.DryDensity.assign(4, 300);
    return r;
}

// A cell's snow: level arrays 0..m and column arrays -m..0 (level i at i - m).
struct Snow {
    std::vector<double> swes = std::vector<double>(kM + 1, 0), swel = swes, density = swes;
    ColumnWorkspace w{2, kM};
    soilheat::HeatWorkspace h{2, kM};
    layeredsnow::SnowColumn col;
    Snow() {
        col.m = kM;
        col.swes = swes.data();
        col.swel = swel.data();
        col.density = density.data();
        col.theta = w.theta;
        col.thetaSat = w.thetaSat;
        col.dz = w.dz;
        col.f = h.f;
        col.T = h.T;
    }
    int c(int level) const { return level - kM; }
    void Level(int i, double theta, double dz, double f, double T, double oldIce = 0, double thetaSat = 0.9) {
        w.theta[c(i)] = theta;
        w.dz[c(i)] = dz;
        h.f[c(i)] = f;
        h.T[c(i)] = T;
        w.thetaSat[c(i)] = thetaSat;
        swes[static_cast<size_t>(i)] = oldIce;
        density[static_cast<size_t>(i)] = theta < 0 ? X : theta;
    }
    double PackWater() const {  // 1000 theta dz of the levels that are not markers
        double s = 0;
        for (int i = 1; i <= kM; ++i)
            if (w.theta[c(i)] > X && w.dz[c(i)] > X) s += 1000 * w.theta[c(i)] * w.dz[c(i)];
        return s;
    }
    double Equivalents() const {
        double s = 0;
        for (int i = 1; i <= kM; ++i) s += swes[static_cast<size_t>(i)] + swel[static_cast<size_t>(i)];
        return s;
    }
};

TEST(LayeredSnow, UpdateConservesWater) {
    const soiltyperecord type = SnowType();
    layeredsnow::SnowSettings p;
    struct Level {
        double theta, dz, f, T, oldIce, thetaSat;
    };
    struct Case {
        const char* name;
        Level levels[kM];
        double release;
        std::vector<double> swes, dz;  // expected, levels 1..3 (X for absent)
    };
    const Level none{X, X, 0, X, 0, 0.9};
    const Case cases[] = {
        {"frozen pack, nothing moves", {{0.3, 0.2, 0, -3, 0, 0.9}, {0.3, 0.1, 0, -2, 0, 0.9}, {0.3, 0.1, 0, -1, 0, 0.9}},
         0, {60, 30, 30}, {0.2, 0.1, 0.1}},
        // A layer of 0.05 mm of ice or less gives up its level; its ice stays in the pack.
        {"thin bottom layer joins the layer above, full stack: top split",
         {{0.3, 0.2, 0, -3, 0, 0.9}, {0.3, 0.1, 0, -2, 0, 0.9}, {0.0004, 0.1, 0, -1, 0, 0.9}},
         0, {20, 40, 30.04}, {0.1, 0.2, 30.04 / 300}},  // and, then covered, is compacted
        {"thin bottom layer joins with its liquid", {none, {0.3, 0.1, 0, -2, 0, 0.9}, {0.0005, 0.1, 0.2, -1, 0, 0.9}},
         0, {0, 0, 30.04}, {X, X, 0.2}},
        {"thin top layer joins the layer below",
         {{0.0003, 0.1, 0.5, -1, 0, 0.9}, {0.3, 0.1, 0, -2, 0, 0.9}, {0.3, 0.1, 0, -1, 0, 0.9}},
         0, {0, 30.015, 30}, {X, 0.2, 0.1}},
        {"a thin lone layer is the pack", {none, none, {0.0003, 0.1, 0.05, -5, 0, 0.9}}, 0, {0, 0, 0.0285},
         {X, X, 0.1}},
        {"a layer without ice is removed, its liquid released", {none, none, {0.0003, 0.1, 1, 0.5, 0, 0.9}}, 0.03,
         {0, 0, 0}, {X, X, X}},
        {"liquid above the holding capacity", {none, none, {0.3, 0.1, 0.5, -0.1, 0, 0.9}},
         13.5, {0, 0, 15}, {X, X, 0.055}},
        {"liquid above the pore room", {none, none, {0.3, 0.1, 0.05, -0.1, 0, 0.2}}, 1.5, {0, 0, 28.5}, {X, X, 0.1}},
        {"melt thins a saturated layer", {none, none, {0.3, 0.1, 0.05, -0.1, 40, 0.25}}, 1.5, {0, 0, 28.5},
         {X, X, 0.1 * 28.5 / 40}},
        // Both thinnings on one layer (the melt, then the drainage to the holding capacity)
        // leave less thickness than the remaining ice takes at the density of water: the
        // layer keeps that thickness, and with it all its ice for the next update.
        {"melt and drainage thin a layer below its ice", {none, none, {0.8, 0.03, 0.994, -0.1, 24, 0.6}},
         0.994 * (1000 * 0.8 * 0.03), {0, 0, (1 - 0.994) * (1000 * 0.8 * 0.03)},
         {X, X, (1 - 0.994) * (1000 * 0.8 * 0.03) / 1000}},
        {"compaction with merge",
         {{0.3, 0.15, 0, -3, 0, 0.9}, {0.3, 0.1, 0, -2, 0, 0.9}, {0.06, 0.1, 0, -1, 0, 0.9}},
         0, {11.25, 33.75, 36}, {0.05, 0.15, 0.12}},
        {"compaction without merge", {none, {0.3, 0.1, 0, -2, 0, 0.9}, {0.1, 0.1, 0, -1, 0, 0.9}}, 0,
         {0, 30, 10}, {X, 0.1, 10.0 / 300}},
        {"negative content below snow", {{0.3, 0.2, 0, -3, 0, 0.9}, {0.3, 0.1, 0, -2, 0, 0.9}, {-0.001, 0.1, 0, -1, 0, 0.9}},
         -0.1, {20, 40, 30}, {0.1, 0.2, 0.1}},
        {"gap below snow counts as empty", {{0.3, 0.2, 0, -3, 0, 0.9}, none, {0.3, 0.1, 0, -1, 0, 0.9}},
         0, {20, 40, 30}, {0.1, 0.2, 0.1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Snow s;
        for (int i = 1; i <= kM; ++i) {
            const Level& l = k.levels[i - 1];
            s.Level(i, l.theta, l.dz, l.f, l.T, l.oldIce, l.thetaSat);
        }
        const double before = s.PackWater();
        const double released = layeredsnow::UpdateSnowLayers(s.col, type, p);
        EXPECT_NEAR(before, s.Equivalents() + released, 1e-12 * before);
        EXPECT_NEAR(released, k.release, 1e-12 * before);
        for (int i = 1; i <= kM; ++i) {
            const size_t I = static_cast<size_t>(i);
            EXPECT_NEAR(s.swes[I], k.swes[I - 1], 1e-12 * before) << "level " << i;
            EXPECT_NEAR(s.w.dz[s.c(i)], k.dz[I - 1], 1e-12) << "level " << i;
            if (k.dz[I - 1] == X) {
                EXPECT_EQ(s.w.theta[s.c(i)], X);
                EXPECT_EQ(s.swel[I], 0);
            } else {  // the content matches the water and thickness a later call reads
                EXPECT_NEAR(1000 * s.w.theta[s.c(i)] * s.w.dz[s.c(i)], s.swes[I] + s.swel[I], 1e-12 * before);
            }
        }
    }
}

// Liquid drained to the holding capacity leaves the layer on the freezing curve of the
// heat steps (with its freezing-point shift at the layer's content): the next heat step
// finds the fraction the drainage left. (The curve's formula without the shift put it
// where most of its water was liquid again, and the layer drained away with no heat.)
TEST(LayeredSnow, DrainedLayerTemperatureOnTheFreezingCurve) {
    const soiltyperecord type = SnowType();
    Snow s;
    s.Level(3, 0.3, 0.1, 0.5, -0.1);
    layeredsnow::UpdateSnowLayers(s.col, type, layeredsnow::SnowSettings{});
    const double F = 1.5 / 16.5;
    EXPECT_NEAR(s.h.f[0], F, 1e-15);
    EXPECT_LT(s.h.T[0], 0);
    EXPECT_NEAR(type.UnfrozenFractionAt(3, s.h.T[0], s.w.theta[0]), F, 1e-6);
}

// Layers that move down keep their own unfrozen fraction for the second update.
TEST(LayeredSnow, MovedLayersKeepTheirState) {
    const soiltyperecord type = SnowType();
    Snow s;
    s.Level(1, 0.3, 0.1, 0.02, -3);
    s.Level(2, 0.3, 0.1, 0.04, -2);
    s.Level(3, 0.0002, 0.1, 1, 0.5);
    layeredsnow::UpdateSnowLayers(s.col, type, layeredsnow::SnowSettings{});
    EXPECT_EQ(s.h.f[0], 0.04);
    EXPECT_EQ(s.h.T[0], -2);
    EXPECT_EQ(s.h.f[-1], 0.02);
    EXPECT_EQ(s.h.T[-1], -3);
    EXPECT_EQ(s.w.theta[-2], X);  // t_1 equals the layer's thickness: no split
}

TEST(LayeredSnow, PrepareDerivesThicknessAndTemperature) {
    const soiltyperecord type = SnowType();
    Snow s;
    s.h.T[1] = 2;  // soil layer 1
    std::vector<double> theta(kM + 1, X), heads(kM + 1, 0), heights{100.3, 100.2, 100.1, 100}, fluxes(kM + 1, 0),
        thickness(kM + 1, X), temperature(kM + 1, X);
    s.swes = {0, 0, 24, 30};
    s.swel = {0, 5, 6, 0};
    s.density = {X, 0.2, X, 0.25};
    temperature[2] = -4;
    layeredsnow::SnowStackLevels st{theta.data(), heads.data(), heights.data(), fluxes.data(), thickness.data(),
                                    temperature.data()};
    EXPECT_EQ(layeredsnow::PrepareSnowLayers(s.col, st, s.w, type), 2);
    // Level 3: density as stored, thickness from it, temperature from the soil below.
    EXPECT_DOUBLE_EQ(s.w.dz[0], 30 / 0.25 / 1000);
    EXPECT_DOUBLE_EQ(s.w.theta[0], 0.25);
    EXPECT_EQ(s.h.T[0], 0);
    // Level 2: table density, thickness from it, temperature as stored.
    EXPECT_DOUBLE_EQ(s.density[2], 0.3);
    EXPECT_DOUBLE_EQ(s.w.dz[-1], 30 / 0.3 / 1000);
    EXPECT_EQ(s.h.T[-1], -4);
    // Level 1: liquid without ice is no layer.
    EXPECT_EQ(s.w.dz[-2], X);
    EXPECT_EQ(s.w.theta[-2], X);
    EXPECT_EQ(s.swel[1], 0);
    EXPECT_EQ(s.density[1], X);
    EXPECT_EQ(s.w.z[0], 100);
    EXPECT_EQ(layeredsnow::PresentSnowLayers(s.swes.data(), kM), 2);
}

TEST(LayeredSnow, ReleaseFillsTheTopSoilLayersFirst) {
    ColumnWorkspace w(3);
    for (int k = 1; k <= 3; ++k) {
        w.dz[k] = 0.1;
        w.thetaSat[k] = 0.4;
        w.theta[k] = 0.35;
    }
    const auto soil = [&] { return 1000 * 0.1 * (w.theta[1] + w.theta[2] + w.theta[3]); };
    const double start = soil();
    EXPECT_NEAR(layeredsnow::ReleaseIntoSoil(w, 7, true), 0, 1e-12);
    EXPECT_NEAR(w.theta[1], 0.4, 1e-15);
    EXPECT_NEAR(w.theta[2], 0.37, 1e-15);
    EXPECT_NEAR(layeredsnow::ReleaseIntoSoil(w, 10, true), 7, 1e-12);
    EXPECT_EQ(w.theta[3], 0.35);
    EXPECT_NEAR(layeredsnow::ReleaseIntoSoil(w, 2, false), 2, 0);
    EXPECT_NEAR(layeredsnow::ReleaseIntoSoil(w, -0.5, true), 0, 0);
    EXPECT_NEAR(soil() - start, 10 - 0.5, 1e-12);
}

// A pack on warm days: heat steps melt it, the two updates of every inner step release
// the water; pack, soil and surplus hold the starting water at every step. (The air's
// 48 W/m2 through the top layer melt the 75 mm in about six days.)
TEST(LayeredSnow, MeltingPackClosesWithTheSoil) {
    const soiltyperecord type = SnowType();
    const soiltyperecord soil = heattest::ThermalSoil({0.1, 0.2});
    soilheat::HeatParameters hp;
    hp.method = 11;
    const soilheat::ThermalTypeTable soilTable = soilheat::MakeThermalTypeTable(soil, hp);
    const soilheat::ThermalTypeTable snowTable = soilheat::MakeThermalTypeTable(type, hp);
    Snow s;
    columntest::LoadColumn(s.w, soil, 0, {0.2, 0.25});
    s.h.T[1] = 1;
    s.h.T[2] = 2;
    s.Level(1, 0.2, 0.1, 0, -3);
    s.Level(2, 0.25, 0.1, 0, -2);
    s.Level(3, 0.3, 0.1, 0, -1);
    soilheat::HeatCell cell;
    cell.soil = &soil;
    cell.soilTable = &soilTable;
    cell.snow = &type;
    cell.snowTable = &snowTable;
    cell.airTemperature = 8;
    cell.lowerBoundary = 3;
    const auto soilWater = [&] { return 1000 * (s.w.theta[1] * s.w.dz[1] + s.w.theta[2] * s.w.dz[2]); };
    const double start = s.PackWater() + soilWater();
    double surplus = 0;
    int t = -2, removed = 0;
    for (int step = 0; step < 96 * 10 && t <= 0; ++step) {
        for (int j = 0; j < 4; ++j) soilheat::RunHeatStep(s.w, s.h, cell, hp, t, 225);
        surplus += layeredsnow::ReleaseIntoSoil(s.w, layeredsnow::UpdateSnowLayers(s.col, type, {}), true);
        const int t1 = layeredsnow::AfterSnowUpdate(s.col);
        surplus += layeredsnow::ReleaseIntoSoil(s.w, layeredsnow::UpdateSnowLayers(s.col, type, {}), false);
        const int t2 = layeredsnow::AfterSnowUpdate(s.col);
        removed += t2 - t;
        t = t2;
        EXPECT_LE(t1, t2);
        ASSERT_NEAR(s.PackWater() + soilWater() + surplus, start, 1e-9 * start) << "step " << step;
    }
    EXPECT_EQ(t, 1) << "the pack melted away";
    EXPECT_GT(surplus, 0);
    EXPECT_EQ(removed, 3);
}

}  // namespace
