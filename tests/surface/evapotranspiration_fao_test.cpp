// Penman-Monteith of the module against the worked examples 18 (daily) and 19
// (hourly) of FAO Irrigation and Drainage Paper 56, set up like with like: one layer
// of grass whose surface resistance is 70 s/m by day and by night (LAI 35.714,
// cover 1, rsc 70), a roughness length that gives ra = 208/u, soil evaporation shut
// off, no temperature amplitude, and the net radiation given as Rn - G.
#include <gtest/gtest.h>

#include "evapotranspiration_fixture.h"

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
