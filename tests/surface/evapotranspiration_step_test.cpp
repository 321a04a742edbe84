// Potential evapotranspiration over whole grids: layers with gaps, the grids at any
// thread count, the sunshine carried into night steps, the day/night temperature
// split of daily steps, and the radiation of a cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <omp.h>

#include "evapotranspiration_fixture.h"
#include "settings/multilayer_landuse_table.h"

using namespace ettest;

namespace {

// Three vegetation layers; layerPresent(r, c, k) says where layer k has a land use.
struct Layered {
    MultiLayerLanduseTable table;
    Domain d;

    Layered(int nrows, int ncols, std::function<double(int, int)> zone,
            std::function<bool(int, int, int)> layerPresent, std::function<double(int, int, int)> lai)
        : d(nrows, ncols, zone) {
        table.entries.resize(2);
        table.entries[0].code = 1;
        table.entries[1].layerCount = 3;
        table.entries[1].k_extinct = 0.5;
        table.entries[1].LAI_scale = 10;
        d.settings.multiLayerLanduse = &table;
        d.settings.latitude = 47.5;
        d.settings.longitude = 8.5;
        d.settings.referenceMeridian = 15;
        d.AddGrid("landuse", 1);
        for (int k = 1; k <= 3; ++k) {
            const std::string n = std::to_string(k);
            d.AddGrid("landuse" + n, [=](int r, int c) { return layerPresent(r, c, k) ? k : NODATA; });
            d.AddGrid("leaf_area_index" + n, [=](int r, int c) { return lai(r, c, k); });
            d.AddGrid("root_depth" + n, 0.5);
            d.AddGrid("vegetation_coverage_degree" + n, [=](int r, int c) { return lai(r, c, k) > 0 ? 0.9 : 0; });
            d.AddGrid("SurfaceCanopyResistance" + n, 40.0 + 20 * k);
            d.AddGrid("SurfaceIntercepResistance" + n, 10);
            d.AddGrid("RoughnessLength" + n, 1.5 / k);
        }
        d.AddGrid("albedo", [](int r, int c) { return 0.15 + 0.01 * ((r + c) % 5); });
        d.AddGrid("SurfaceEvaporationResistance", 200);
        d.AddGrid("wind_speed", [](int r, int c) { return 0.5 + 0.1 * ((r * 7 + c) % 30); });
        d.AddGrid("air_humidity", [](int r, int c) { return 0.3 + 0.01 * ((r + 3 * c) % 60); });
    }
};

// Every output grid of the module, cell by cell.
std::vector<double> Outputs(Domain& d) {
    std::vector<double> all;
    for (int k = 0; k <= 3; ++k)
        for (const char* stem : {"pot_transpiration", "potential_InterceptionEvap", "real_transpiration"})
            if (gridmatrix g = d.Grid(stem + std::to_string(k)))
                for (int r = 1; r <= d.nrows; ++r) all.insert(all.end(), g[r] + 1, g[r] + d.ncols + 1);
    for (const char* id : {"potential_evaporation", "AspectCorrectedGlobalRadiation", "cloudiness", "SSDTemp",
                           "temperature", "temperature_night", "global_radiation"})
        for (int r = 1; r <= d.nrows; ++r) all.insert(all.end(), d.Grid(id)[r] + 1, d.Grid(id)[r] + d.ncols + 1);
    return all;
}

// A day of 24 hourly steps, or 3 daily steps, on a 70 x 70 grid with holes, gaps in
// the layers, a correction factor and exposure-corrected radiation.
std::vector<double> RunScenario(bool daily, int threads) {
    const int n = 70;
    Layered L(
        n, n, [](int r, int c) { return (r * c) % 17 == 0 ? NODATA : 1.0 + (r > 35); },
        [](int r, int c, int k) { return k == 1 || (k == 2 && (r + c) % 3 != 0) || (k == 3 && c % 4 != 0); },
        [](int r, int c, int k) { return k == 1 ? 4.0 : (k == 2 ? 1.0 + (r % 3) : 0.5 * (c % 2)); });
    Domain& d = L.d;
    d.AddGrid("temperature", [](int r, int c) { return 5.0 + 0.2 * r - 0.1 * c; });
    d.AddGrid("temperature_night", [](int r, int c) { return 5.0 + 0.2 * r - 0.1 * c; });
    d.AddGrid("global_radiation", daily ? 4000.0 : 300.0);
    gridmatrix f = d.AddGrid("radiation factor", [](int r, int c) { return 0.6 + 0.02 * ((r + c) % 40); });
    Section s;
    s.interval = daily ? 1440 : 60;
    s.amplitudes = "3 4 5 6 7 8 8 7 6 5 4 3";
    s.split = "0.6 0.1";
    auto et = d.Make(s);
    et->SetRadiationCorrectionGrid(f);
    omp_set_num_threads(threads);
    if (daily) {
        for (long day = 14; day <= 16; ++day) et->RunPotentialEvapotranspiration(24, day, 6, 2000);
    } else {
        for (long h = 1; h <= 24; ++h) {
            if (gridmatrix g = d.Grid("global_radiation"))
                for (int r = 1; r <= n; ++r)
                    for (int c = 1; c <= n; ++c)
                        if (g[r][c] != NODATA) g[r][c] = h > 6 && h < 20 ? 50.0 * (h % 7) + c : 0.0;
            et->RunPotentialEvapotranspiration(h, 15, 6, 2000);
        }
    }
    omp_set_num_threads(2);
    // Computed cells hold finite values, the others nodata exactly.
    for (int k = 0; k <= 3; ++k) {
        gridmatrix p = d.Grid("pot_transpiration" + std::to_string(k));
        gridmatrix e = d.Grid("potential_InterceptionEvap" + std::to_string(k));
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                if (d.zone[r][c] == NODATA) {
                    EXPECT_EQ(p[r][c], NODATA);
                    EXPECT_EQ(e[r][c], NODATA);
                } else {
                    EXPECT_TRUE(std::isfinite(p[r][c]) && p[r][c] >= 0) << r << " " << c << " " << k;
                    EXPECT_TRUE(std::isfinite(e[r][c]) && e[r][c] >= 0) << r << " " << c << " " << k;
                }
            }
    }
    return Outputs(d);
}

}  // namespace

TEST(EvapotranspirationStep, GridsAreTheSameAtAnyThreadCount) {
    for (bool daily : {false, true}) {
        SCOPED_TRACE(daily ? "daily" : "hourly");
        const std::vector<double> one = RunScenario(daily, 1);
        const std::vector<double> eight = RunScenario(daily, 8);
        ASSERT_EQ(one.size(), eight.size());
        EXPECT_EQ(0, std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)));
    }
}

TEST(EvapotranspirationStep, AbsentLayerPassesEnergyAndLeavesNoLeafArea) {
    // Column 1: layer 2 absent; column 2: layer 2 present but bare (no cover, LAI 0).
    // Layers 1 and 3 and the soil must come out the same in both.
    Layered L(
        1, 2, {}, [](int, int c, int k) { return !(k == 2 && c == 1); },
        [](int, int c, int k) { return k == 2 ? 0.0 : 2.0 * k; });
    Domain& d = L.d;
    for (const char* id : {"albedo", "wind_speed", "air_humidity"}) d.Grid(id)[1][2] = d.Grid(id)[1][1];
    d.AddGrid("temperature", 15);
    d.AddGrid("global_radiation", 250);
    Section s;
    s.interval = 60;
    auto et = d.Make(s);
    et->RunPotentialEvapotranspiration(13, 15, 6, 2000);
    auto at = [&](const std::string& id, int c) { return d.Grid(id)[1][c]; };
    for (const char* id : {"pot_transpiration1", "pot_transpiration3", "potential_InterceptionEvap1",
                           "potential_InterceptionEvap3", "potential_evaporation"})
        EXPECT_EQ(at(id, 1), at(id, 2)) << id;
    EXPECT_GT(at("pot_transpiration3", 1), 0);
    EXPECT_GT(at("potential_evaporation", 1), 0);
    EXPECT_EQ(at("pot_transpiration2", 1), 0);
    EXPECT_EQ(at("potential_InterceptionEvap2", 1), 0);
    // The cell total counts every layer and the soil once.
    for (int c = 1; c <= 2; ++c) {
        EXPECT_DOUBLE_EQ(at("pot_transpiration0", c), at("pot_transpiration1", c) + at("pot_transpiration2", c) +
                                                          at("pot_transpiration3", c) + at("potential_evaporation", c));
        EXPECT_DOUBLE_EQ(at("potential_InterceptionEvap0", c),
                         at("potential_InterceptionEvap1", c) + at("potential_InterceptionEvap2", c) +
                             at("potential_InterceptionEvap3", c));
    }
}

TEST(EvapotranspirationStep, NightStepsUseTheDaysMeanSunshine) {
    Domain d(1, 1);
    d.settings.latitude = 47.5;
    d.settings.longitude = 15;
    d.settings.referenceMeridian = 15;
    d.AddGrid("landuse1", 1);
    d.AddGrid("temperature", 10);
    gridmatrix sun = d.AddGrid("sunshine_duration", 0.0);
    d.AddGrid("global_radiation", 100);
    d.AddGrid("albedo", 0.2);
    Section s;
    s.method = "3";
    s.interval = 60;
    auto et = d.Make(s);
    gridmatrix carried = d.Grid("SSDTemp");
    et->RunPotentialEvapotranspiration(2, 15, 6, 2000);  // night before any lit step
    EXPECT_EQ(carried[1][1], 0.5);
    double sum = 0;
    int lit = 0;
    for (long h = 6; h <= 19; ++h) {
        sun[1][1] = 0.05 * (h - 5);
        et->RunPotentialEvapotranspiration(h, 15, 6, 2000);
        if (et->daylightFraction > 0.05) sum += sun[1][1], ++lit;
    }
    EXPECT_GT(lit, 10);
    et->RunPotentialEvapotranspiration(23, 15, 6, 2000);  // first dark step
    EXPECT_DOUBLE_EQ(carried[1][1], sum / lit);
}

TEST(EvapotranspirationStep, DailyStepsSplitDayAndNightTemperature) {
    Domain d(1, 1);
    d.settings.latitude = 47.5;
    d.AddGrid("landuse1", 1);
    gridmatrix T = d.AddGrid("temperature", 10);
    gridmatrix Tn = d.AddGrid("temperature_night", 10);
    d.AddGrid("vapor_pressure", 8);
    d.AddGrid("wind_speed", 2);
    d.AddGrid("global_radiation", 3000);
    d.AddGrid("sunshine_duration", 0.5);
    d.AddGrid("albedo", 0.2);
    d.AddGrid("SurfaceEvaporationResistance", 150);
    d.AddLayer(1, 3, 0.8, 60, 0.1, 20);
    Section s;
    s.amplitudes = "1 2 3 4 5 6 8 8 7 6 5 4";  // July: 8 K on the 15th
    s.split = "0.6 0";
    s.elevationScale = "1000";
    auto et = d.Make(s);
    et->RunPotentialEvapotranspiration(24, 15, 7, 2000);
    // Relative radiation from the sunshine relation (0.25 each): r = 0.25 (1 + s + s^2 + s^3).
    const double r = 0.25 * (1 + 0.5 + 0.25 + 0.125);
    const double dT = std::exp(-100.0 / 1000) * r * 8;
    EXPECT_NEAR(T[1][1], 10 + 0.6 * dT, 1e-12);
    EXPECT_NEAR(Tn[1][1], 10 - 0.4 * dT, 1e-12);
}

TEST(EvapotranspirationStep, RadiationOfACell) {
    pet::radiationstep st;
    st.hasRadiation = true;
    st.clearSky = true;
    st.terms = 1;
    st.lnTauOverSine[0] = std::log(0.75) / 0.8;
    st.clearSkyWeight[0] = 1367 * 1 * 0.8;  // one lit hour
    st.limit = 60 * 1260 / 60.0;             // 1260 W/m2 over the hour
    st.x0 = 0.2431;
    st.cs[0] = 0.072, st.cs[1] = -0.808, st.cs[2] = 1.749, st.cs[3] = -0.239;
    const double R0 = pet::ClearSkyRadiation(st, 1013);
    EXPECT_NEAR(R0, 1367 * 0.8 * std::pow(0.75, 1 / 0.8), 1e-9);

    // A relative radiation at or below x0 gives no sunshine.
    double rad = 0.2 * R0;
    pet::radiationcell c = pet::CellRadiation(st, 1013, 0, rad, 1, 0.2, 0.5);
    EXPECT_NEAR(c.r, 0.2, 1e-12);
    EXPECT_EQ(c.ssd, 0);
    EXPECT_EQ(c.R, rad);
    EXPECT_NEAR(c.S, 0.8 * rad, 1e-12);
    // The corrected radiation never exceeds 1260 W/m2 over the lit hours; the
    // radiation grid's cell takes the corrected value before that limit.
    st.hasCorrection = true;
    rad = 0.95 * R0;
    c = pet::CellRadiation(st, 1013, 0, rad, 3, 0.2, 0.5);
    EXPECT_GT(rad, 1260);
    EXPECT_EQ(c.R, 1260);
    // With a sunshine grid as well no clear-sky sum counts: r from the sunshine relation.
    st.hasSunshine = true;
    st.clearSky = false;
    rad = 500;
    c = pet::CellRadiation(st, 1013, 0.5, rad, 1, 0.2, 0.5);
    EXPECT_NEAR(c.r, 0.25 * (1 + 0.5 + 0.25 + 0.125), 1e-12);
    EXPECT_EQ(c.ssd, 0.5);
    EXPECT_NEAR(c.cloudiness, 0.997 + 0.4473 * c.r - 1.4059 * c.r * c.r, 1e-12);
    // Dark steps: no radiation, the carried sunshine, cloudiness 0.5.
    st.dark = true;
    c = pet::CellRadiation(st, 1013, 0.9, rad, 1, 0.2, 0.3);
    EXPECT_EQ(c.R, 0);
    EXPECT_EQ(c.ssd, 0.3);
    EXPECT_EQ(c.cloudiness, 0.5);
}

TEST(EvapotranspirationStep, UnitsCopyTheirMasterCell) {
    Domain d(1, 3);
    d.hrus.resize(2);
    d.hrus[1].row = 1;
    d.hrus[1].column = 2;
    d.AddGrid("HydrologicResponseUnits", 1);
    d.AddGrid("MasterHydrologicResponseUnits", [](int, int c) { return c == 2 ? 1.0 : NODATA; });
    d.AddGrid("landuse1", 1);
    d.AddGrid("temperature", [](int, int c) { return 10.0 * c; });
    Section s;
    s.method = "2";
    auto et = d.Make(s);
    et->RunPotentialEvapotranspiration(24, 15, 7, 2000);
    const double master = d.Grid("pot_transpiration0")[1][2];
    EXPECT_GT(master, 0);
    for (int c : {1, 3}) {
        EXPECT_EQ(d.Grid("pot_transpiration0")[1][c], master);
        EXPECT_EQ(d.Grid("pot_transpiration1")[1][c], master);
        EXPECT_EQ(d.Grid("potential_InterceptionEvap0")[1][c], master);
    }
    // A cell of a unit the run does not know stops the step.
    d.Grid("HydrologicResponseUnits")[1][3] = 7;
    try {
        et->RunPotentialEvapotranspiration(24, 16, 7, 2000);
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 103);
        EXPECT_NE(d.Messages().find("hydrologic response unit 7"), std::string::npos);
    }
}

TEST(EvapotranspirationStep, LakeCellsEvaporateLikeWetBareSoil) {
    // Column 1 a lake: open water takes all the energy with no surface resistance and
    // z0_OpenWater. Column 2 bare (no cover, no leaves, no resistances) with the same
    // roughness: its soil evaporation is the same open-water formula.
    Domain d(1, 2);
    d.AddGrid("landuse1", 1);
    d.AddGrid("temperature", 20);
    d.AddGrid("air_humidity", 0.5);
    d.AddGrid("wind_speed", 2);
    d.AddGrid("net_radiation", 300);
    d.AddGrid("albedo", 0.2);
    d.AddGrid("SurfaceEvaporationResistance", 0);
    d.AddGrid("lake_codes", [](int, int c) { return c == 1 ? 1.0 : 0.0; });
    d.AddGrid("ponding_storage", 10);
    d.AddLayer(1, 0, 0, 0, 0.001, 0);
    d.Grid("leaf_area_index1")[1][1] = 4;
    d.Grid("vegetation_coverage_degree1")[1][1] = 1;
    d.Grid("RoughnessLength1")[1][1] = 0.5;
    Section s;
    s.interval = 60;
    auto et = d.Make(s, "[lake_model]\n1\n1\n0.08\n0.001\n");
    et->ReadLakeModelSettings("[lake_model]");
    ASSERT_EQ(et->lakeSwitch, 1);
    et->RunPotentialEvapotranspiration(13, 15, 6, 2000);
    auto at = [&](const char* id, int c) { return d.Grid(id)[1][c]; };
    EXPECT_GT(at("pot_transpiration1", 1), 0);
    EXPECT_DOUBLE_EQ(at("pot_transpiration1", 1), at("potential_evaporation", 2));
    EXPECT_EQ(at("potential_InterceptionEvap1", 1), 0);
    EXPECT_EQ(at("potential_evaporation", 1), 0);
}

TEST(EvapotranspirationStep, StepsOverADayRepeatTheLastDaysClearSkySum) {
    // Twice the radiation over a two-day step gives the relative radiation (and so the
    // cloudiness) of one day with the single amount.
    double cloud[2] = {0, 0};
    for (int days = 1; days <= 2; ++days) {
        Domain d(1, 1);
        d.settings.latitude = 47.5;
        d.AddGrid("landuse1", 1);
        d.AddGrid("temperature", 15);
        d.AddGrid("global_radiation", 3000.0 * days);
        d.AddGrid("albedo", 0.2);
        Section s;
        s.method = "3";
        s.interval = 1440 * days;
        auto et = d.Make(s);
        et->RunPotentialEvapotranspiration(24, 15, 6, 2000);
        cloud[days - 1] = d.Grid("cloudiness")[1][1];
        EXPECT_EQ(d.Grid("AspectCorrectedGlobalRadiation")[1][1], 3000.0 * days);
    }
    EXPECT_GT(cloud[0], 0);
    EXPECT_LT(cloud[0], 1);
    EXPECT_NEAR(cloud[1], cloud[0], 1e-12);
}
