// Hamon, Haude and Wendling of the module against numpy transcriptions of their
// published forms (pet_reference.py), one daily step on one cell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "evapotranspiration_fixture.h"

using namespace ettest;

namespace {

double Reference(const std::string& args) {
    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                    "/tests/surface/pet_reference.py " + args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return std::atof(r.output.c_str());
}

struct MethodCase {
    const char* name;
    const char* method;
    std::function<void(Domain&)> inputs;
    long day, month;
    const char* reference;  // arguments of pet_reference.py
    double published;       // value quoted for the case, mm/d
};

}  // namespace

TEST(EvapotranspirationMethods, OneLayerMethodsMatchPublishedForms) {
    const MethodCase cases[] = {
        {"Hamon at the equator", "2", [](Domain& d) { d.AddGrid("temperature", 20); }, 15, 7, "hamon 20 0 196 1",
         2.852},
        {"Haude, humidity", "4",
         [](Domain& d) {
             d.AddGrid("temperature_14", 20);
             d.AddGrid("air_humidity_14", 0.5);
         },
         15, 7, "haude 20 0.5 0.29", 3.381},
        {"Haude at its cap", "4",
         [](Domain& d) {
             d.AddGrid("temperature_14", 30);
             d.AddGrid("air_humidity_14", 0.2);
         },
         15, 7, "haude 30 0.2 0.29", 7.000},
        {"Haude, vapour pressure", "4",
         [](Domain& d) {
             d.AddGrid("temperature_14", 20);
             d.AddGrid("vapor_pressure_14", 0.5 * 6.11 * std::exp(17.62 * 20 / (243.12 + 20)));
         },
         15, 7, "haude 20 0.5 0.29", 3.381},
        {"Wendling", "3",
         [](Domain& d) {
             d.AddGrid("temperature", 20);
             d.AddGrid("global_radiation", 5556);
             d.AddGrid("albedo", 0.23);
         },
         15, 7, "wendling 20 5556 0.23 1", 3.589},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        Domain d(1, 1);
        d.settings.latitude = 0;
        d.AddGrid("landuse1", 1);
        c.inputs(d);
        Section s;
        s.method = c.method;
        auto et = d.Make(s);
        et->RunPotentialEvapotranspiration(24, c.day, c.month, 2000);
        const double E = d.Grid("pot_transpiration1")[1][1];
        EXPECT_NEAR(E, Reference(c.reference), 1e-3);
        EXPECT_NEAR(E, c.published, 1e-3);
        // One layer: the totals are the layer's, nothing is left for the soil.
        EXPECT_EQ(d.Grid("pot_transpiration0")[1][1], E);
        EXPECT_EQ(d.Grid("potential_InterceptionEvap1")[1][1], E);
        EXPECT_EQ(d.Grid("potential_evaporation")[1][1], 0);
        if (std::string(c.method) != "3") {
            // Hamon and Haude do no radiation work.
            EXPECT_EQ(d.Grid("AspectCorrectedGlobalRadiation")[1][1], 0);
            EXPECT_EQ(d.Grid("cloudiness")[1][1], 0.5);
        }
    }
}

TEST(EvapotranspirationMethods, SubDailyStepsScaleTheDailyAmount) {
    // Haude over six hours: a quarter of the daily amount, the cap applying to the day.
    Domain d(1, 1);
    d.AddGrid("landuse1", 1);
    d.AddGrid("temperature_14", 30);
    d.AddGrid("air_humidity_14", 0.2);
    Section s;
    s.method = "4";
    s.interval = 360;
    auto et = d.Make(s);
    EXPECT_NE(d.Messages().find("should only be used\nfor daily time steps or larger"), std::string::npos);
    et->RunPotentialEvapotranspiration(12, 15, 7, 2000);
    EXPECT_NEAR(d.Grid("pot_transpiration1")[1][1], 7.0 / 4, 1e-12);
}

TEST(EvapotranspirationMethods, WendlingOverHourlyAndTwoDaySteps) {
    // The day of the daily case (20 degrees C, 5556 Wh/m2) in 24 hourly steps, its
    // radiation in the eight middle hours of the equator's day, sums to the daily value;
    // one two-day step of twice the radiation gives two days' worth.
    const double daily = 3.589;
    struct stepcase {
        double interval;
        int steps;
    } cases[] = {{60, 24}, {2880, 1}};
    for (const stepcase& k : cases) {
        Domain d(1, 1);
        d.settings.latitude = 0;
        d.AddGrid("landuse1", 1);
        d.AddGrid("temperature", 20);
        gridmatrix R = d.AddGrid("global_radiation", 0);
        d.AddGrid("albedo", 0.23);
        Section s;
        s.method = "3";
        s.interval = k.interval;
        auto et = d.Make(s);
        double sum = 0;
        for (int h = 1; h <= k.steps; ++h) {
            R[1][1] = k.steps == 1 ? 2 * 5556.0 : (h >= 9 && h <= 16 ? 5556.0 / 8 : 0.0);
            et->RunPotentialEvapotranspiration(k.steps == 1 ? 24 : h, 15, 7, 2000);
            sum += d.Grid("pot_transpiration1")[1][1];
        }
        EXPECT_NEAR(sum, (k.steps == 1 ? 2 : 1) * daily, 1e-3) << k.interval;
        // The warning for steps shorter than a day stays.
        EXPECT_EQ(d.Messages().find("should only be used\nfor daily time steps or larger") != std::string::npos,
                  k.interval < 1440)
            << k.interval;
    }
}
