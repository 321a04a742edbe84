// Real weather through one column: Seattle's daily precipitation 2012-2015 (NOAA, as in
// examples/basin) on the example's 10-layer loam profile to 2 m with 0-4 mm/day of
// potential evapotranspiration. Every day must close and every water content stay
// between 0 and saturation; the profile holds more water in winter than in late summer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "column_fixture.h"

using namespace columntest;
using namespace soilcolumn;

// Each day runs as four kernel steps, and the day's change in column storage must equal the sum of
// the booked fluxes. The seasonal check then compares mean root-zone storage (sb2) in
// January-February with that in August-September.
TEST(ColumnRealData, SeattleDailyPrecipitationClosesEveryDay) {
    std::ifstream f(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/precipitation_daily.txt");
    ASSERT_TRUE(f.good());
    struct Day {
        int year, month, day;
        double rain_mm;
    };
    std::vector<Day> days;
    std::string line;
    while (std::getline(f, line)) {
        // Lines that don't start with a digit, such as headings, are passed over. The cast is
        // needed because isdigit is undefined for negative char values.
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream s(line);
        Day d{};
        int hour = 0;
        double newYork = 0;
        // The last column is read but not kept; reading it makes a line with fewer than six fields
        // fail the check below.
        s >> d.year >> d.month >> d.day >> hour >> d.rain_mm >> newYork;
        ASSERT_TRUE(static_cast<bool>(s)) << line;
        days.push_back(d);
    }
    // 366 days for the leap year 2012 plus 3 x 365.
    ASSERT_EQ(days.size(), 1461u);

    const int n = 10;
    soiltyperecord soil = MakeSoil(kLoam, Uniform(n, 0.2));
    const double fc = soil.GetThetaFromSuction(1, kFieldCapacitySuction_m);
    std::vector<double> theta(n, fc);
    // Layers count from 1 but the vector from 0. Layers 9 and 10 start saturated, with the table
    // at -1.6 m on the bottom of layer 8.
    for (int k = 9; k <= n; ++k) theta[static_cast<size_t>(k - 1)] = kLoam.thetaSat;
    Column c(soil, theta);
    for (int k = 9; k <= n; ++k) c.w.h[k] = -1.6;
    c.Table(8, -1.6);
    const int perDay = 4;
    c.in.dt_s = 86400.0 / perDay;
    c.in.stepLength_s = 86400;
    c.in.innerStepsPerStep = perDay;
    c.in.qbRedFactor_mm = 1;
    c.in.invKelsqlat = 1;
    c.in.channelDensity = 0.002;
    c.in.tanBeta = 0.1;
    VegetationLayerInput& veg = Meadow(c, 0.8);

    const double pi = std::acos(-1.0);
    double winter = 0, summer = 0;
    int winterDays = 0, summerDays = 0;
    for (size_t i = 0; i < days.size(); ++i) {
        // Zero at i % 365 = 15 in mid-January, 4 mm half a year later.
        const double pet = 2 - 2 * std::cos(2 * pi * (static_cast<double>(i % 365) - 15) / 365);  // 0..4 mm/day
        c.in.water_mm = days[i].rain_mm / perDay;
        veg.potentialTranspiration_mm = 0.8 * pet / perDay;
        c.in.potentialEvaporation_mm = 0.2 * pet / perDay;
        const double before = Storage(c.w, c.state);
        double booked = 0;
        for (int s = 0; s < perDay; ++s) {
            c.Step();
            booked += BookedChange(c.last);
            ASSERT_EQ(c.last.clamp_mm, 0);
        }
        // A daily sum would hide nothing larger than 1e-9 mm, whichever of the four steps caused
        // it.
        ASSERT_NEAR(Storage(c.w, c.state) - before, booked, 1e-9) << "day " << i;
        for (int k = 1; k <= n; ++k) {
            ASSERT_GE(c.w.theta[k], 0) << "day " << i;
            ASSERT_LE(c.w.theta[k], kLoam.thetaSat + 1e-12) << "day " << i;
        }
        const double sb2 = ComputeRootZoneValues(c.w, soil, veg.rootDepth_m).sb2_mm;
        // 2012 is left out of both means, so the wet start profile has the rest of that year to
        // fade.
        if (days[i].year > 2012 && days[i].month <= 2) winter += sb2, ++winterDays;
        if (days[i].year > 2012 && (days[i].month == 8 || days[i].month == 9)) summer += sb2, ++summerDays;
    }
    RecordProperty("winter_sb2_mm", std::to_string(winter / winterDays));
    RecordProperty("summer_sb2_mm", std::to_string(summer / summerDays));
    EXPECT_GT(winter / winterDays, summer / summerDays + 20);
}
