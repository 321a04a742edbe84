// Penman-Monteith of the module against the worked examples 18 (daily) and 19
// (hourly) of FAO Irrigation and Drainage Paper 56, set up like with like: one layer
// of grass whose surface resistance is 70 s/m by day and by night (LAI 35.714,
// cover 1, rsc 70), a roughness length that gives ra = 208/u, soil evaporation shut
// off, no temperature amplitude, and the net radiation given as Rn - G.
#include <gtest/gtest.h>

#include <sstream>

#include "evapotranspiration_fixture.h"
#include "settings/multilayer_landuse_table.h"

using namespace ettest;

namespace {

struct GrassCell {
    Domain d{1, 1};
    gridmatrix temperature = nullptr, humidity = nullptr, vapour = nullptr, wind = nullptr, netRadiation = nullptr,
               z0 = nullptr;

    GrassCell(double latitude, double elevation, bool daily) {
        d.settings.latitude = latitude;
        d.dem[1][1] = elevation;
        temperature = d.AddGrid("temperature", 0.0);
        if (daily) {
            d.AddGrid("temperature_night", 0.0);
            vapour = d.AddGrid("vapor_pressure", 0.0);
        } else {
            humidity = d.AddGrid("air_humidity", 0.0);
        }
        wind = d.AddGrid("wind_speed", 0.0);
        netRadiation = d.AddGrid("net_radiation", 0.0);
        d.AddGrid("landuse1", 1);
        d.AddGrid("albedo", 0.23);
        d.AddGrid("SurfaceEvaporationResistance", 1e6);
        d.AddLayer(1, 35.714, 1, 70, 0.05, 0);
        z0 = d.Grid("RoughnessLength1");
    }
    // One step; returns "pot_transpiration1".
    double Step(verdunstungsmodellklasse& et, long hour, long day, long month, double T, double moisture, double u,
                double rn) {
        temperature[1][1] = T;
        if (gridmatrix night = d.Grid("temperature_night")) night[1][1] = T;
        (vapour ? vapour : humidity)[1][1] = moisture;
        wind[1][1] = u;
        netRadiation[1][1] = rn;
        z0[1][1] = GrassRoughness(u);
        et.RunPotentialEvapotranspiration(hour, day, month, 2000);
        return d.Grid("pot_transpiration1")[1][1];
    }
};

}  // namespace

TEST(EvapotranspirationFao, DailyExample18) {
    // Uccle, 6 July: 16.9 degrees C, e 14.09 hPa, u2 2.078 m/s, Rn - G 13.28 MJ/m2.
    GrassCell g(50.8, 100, true);
    Section s;
    auto et = g.d.Make(s);
    const double E = g.Step(*et, 24, 6, 7, 16.9, 14.09, 2.078, 3688.9);
    // FAO equation 6 with es at the day's temperature (the module's definition of es).
    EXPECT_NEAR(E, 3.748, 0.005 * 3.748);
    // The published 3.9 mm/d takes es as the mean of es(Tmax) and es(Tmin).
    EXPECT_NEAR(E, 3.9, 0.05 * 3.9);
    // Soil evaporation is shut off; the total is the layer's.
    EXPECT_LT(g.d.Grid("potential_evaporation")[1][1], 1e-3);
    EXPECT_NEAR(g.d.Grid("pot_transpiration0")[1][1], E + g.d.Grid("potential_evaporation")[1][1], 1e-12);
}

TEST(EvapotranspirationFao, HourlyExample19) {
    // N'Diaye, 1 October, hourly.
    GrassCell g(16.2, 8, false);
    Section s;
    s.interval = 60;
    auto et = g.d.Make(s);
    // 02-03 h: 28 degrees C, RH 0.90, u 1.9 m/s, Rn - G = -0.050 MJ/m2.
    const double night = g.Step(*et, 3, 1, 10, 28, 0.90, 1.9, -13.9);
    EXPECT_NEAR(night, 0.004, 0.002);
    // 14-15 h: 38 degrees C, RH 0.52, u 3.3 m/s, Rn - G = 1.574 MJ/m2.
    const double day = g.Step(*et, 15, 1, 10, 38, 0.52, 3.3, 437.2);
    EXPECT_NEAR(day, 0.627, 0.03 * 0.627);
}

TEST(EvapotranspirationPenmanMonteith, ThreeLayersMatchNumpyTranscription) {
    // Both parts of a daily step over three layers: the energy passes down the canopy,
    // the aerodynamic resistance grows with the leaf area above, the lowest layer
    // evaporates from the soil.
    MultiLayerLanduseTable table;
    table.entries.resize(2);
    table.entries[0].code = 1;
    table.entries[1].layerCount = 3;
    table.entries[1].k_extinct = 0.5;
    table.entries[1].LAI_scale = 10;
    Domain d(1, 1);
    d.settings.multiLayerLanduse = &table;
    d.settings.latitude = 47.5;
    d.AddGrid("temperature", 18);
    d.AddGrid("temperature_night", 18);
    d.AddGrid("air_humidity", 0.6);
    d.AddGrid("wind_speed", 2.5);
    d.AddGrid("net_radiation", 2500);
    d.AddGrid("albedo", 0.2);
    d.AddGrid("SurfaceEvaporationResistance", 200);
    d.AddGrid("landuse", 1);
    struct {
        double lai, c, rsc, z0, ri;
    } layers[3] = {{4, 0.9, 80, 1.2, 30}, {2, 0.7, 120, 0.3, 20}, {1, 0.5, 60, 0.05, 10}};
    std::string json = "{\"T\": 18, \"rh\": 0.6, \"u\": 2.5, \"z\": 100, \"rnet\": 2500, \"interval\": 1440, "
                       "\"ke\": 0.5, \"lai_scale\": 10, \"rse\": 200, \"layers\": [";
    for (int k = 1; k <= 3; ++k) {
        const auto& l = layers[k - 1];
        d.AddGrid("landuse" + std::to_string(k), k);
        d.AddLayer(k, l.lai, l.c, l.rsc, l.z0, l.ri);
        json += (k > 1 ? ", " : "") + std::string("{\"lai\": ") + std::to_string(l.lai) +
                ", \"c\": " + std::to_string(l.c) + ", \"rsc\": " + std::to_string(l.rsc) +
                ", \"z0\": " + std::to_string(l.z0) + ", \"ri\": " + std::to_string(l.ri) + "}";
    }
    Section s;
    auto et = d.Make(s);
    et->RunPotentialEvapotranspiration(24, 15, 6, 2000);
    ASSERT_GT(et->nightFraction, 0.01);
    ASSERT_GT(et->daylightFraction, 0.01);
    json += "], \"lit\": " + std::to_string(et->daylightFraction) + ", \"dark\": " +
            std::to_string(et->nightFraction) + "}";
    // Fractions as printed (6 decimals) on both sides.
    et->daylightFraction = std::stod(std::to_string(et->daylightFraction));
    et->nightFraction = std::stod(std::to_string(et->nightFraction));
    pet::pmstep ps;
    ps.interval = 1440;
    ps.lit = et->daylightFraction;
    ps.dark = et->nightFraction;
    ps.netRadiationGiven = true;
    pet::pmcell cell;
    cell.Tday = cell.Tnight = 18;
    cell.z = 100;
    cell.rh = 0.6;
    cell.wind = 2.5;
    cell.netRadiation = 2500;
    cell.rse = 200;
    cell.ke = 0.5;
    cell.laiScale = 10;
    pet::pmlayer in[4];
    pet::pmresult out[4];
    for (int k = 1; k <= 3; ++k) in[k] = {true, layers[k - 1].lai, layers[k - 1].c, layers[k - 1].rsc,
                                          layers[k - 1].z0, layers[k - 1].ri};
    const double soil = pet::PenmanMonteith(ps, cell, in, 3, out);

    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                    "/tests/surface/pm_layers_reference.py '" + json + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream ref(r.output);
    for (int k = 1; k <= 3; ++k) {
        double E = 0, EI = 0;
        ref >> E >> EI;
        EXPECT_NEAR(out[k].E, E, 1e-10 * std::max(1.0, E)) << k;
        EXPECT_NEAR(out[k].EI, EI, 1e-10 * std::max(1.0, EI)) << k;
    }
    double ES = -1;
    ref >> ES;
    EXPECT_NEAR(soil, ES, 1e-10);
    // The module's grids hold the same kernel's results for the printed fractions to
    // within what six decimals of the fractions change.
    for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(d.Grid("pot_transpiration" + std::to_string(k))[1][1], out[k].E, 1e-5) << k;
}
