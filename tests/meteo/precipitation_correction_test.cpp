// Gauge under-catch correction of station amounts: rain and snow formulas, missing
// temperatures, winds and amounts.
#include <gtest/gtest.h>

#include <cmath>

#include "meteo/precipitation_correction.h"

TEST(PrecipitationCorrection, StationTable) {
    precipitationcorrection::coefficients k;
    k.threshold = 0;
    k.rainConstant = 1.05;
    k.rainSlope = 0.01;
    k.snowConstant = 1.2;
    k.snowSlope = 0.05;
    const double N = 9999;
    // station:   1     2     3      4      5       6     7
    double p[] = {0, 10, 10, 10, 10, 10, -10000, 0};
    const double t[] = {0, 2, -1, 0, -10000, -1, 2, -5};
    const double u[] = {0, 3, 3, 3, 3, -10000, 3, 3};
    const double expected[] = {0, 10.8, 13.5, 13.5, 10.8, 12, -10000, 0};
    precipitationcorrection::CorrectValues(k, 7, p, N, t, N, u, N);
    for (int s = 1; s <= 7; ++s) EXPECT_NEAR(p[s], expected[s], 1e-12) << "station " << s;
    // Without temperatures every amount is rain; without winds the constant alone.
    double q[] = {0, 10, 20};
    precipitationcorrection::CorrectValues(k, 2, q, N, nullptr, N, nullptr, N);
    EXPECT_NEAR(q[1], 10.5, 1e-12);
    EXPECT_NEAR(q[2], 21, 1e-12);
}

// The grid: nodata cells, missing amounts and cells of another process stay; the
// others get the factor of their temperature and wind cells (rain without them).
TEST(PrecipitationCorrection, Grid) {
    precipitationcorrection::coefficients k;
    k.rainConstant = 1.05;
    k.rainSlope = 0.01;
    k.snowConstant = 1.2;
    k.snowSlope = 0.05;
    const double N = 9999, G = -9999;
    double p1[] = {0, 10, 10, G, -10000, 10}, t1[] = {0, 2, -1, -1, -1, -1}, u1[] = {0, 3, 3, 3, 3, 3};
    double r1[] = {0, 0, 0, 0, 0, 1};
    double* p[] = {nullptr, p1};
    double* t[] = {nullptr, t1};
    double* u[] = {nullptr, u1};
    double* r[] = {nullptr, r1};
    precipitationcorrection::CorrectGrid(k, 1, 1, 5, p, G, N, t, N, u, N, r, 0);
    const double expected[] = {0, 10.8, 13.5, G, -10000, 10};
    for (int j = 1; j <= 5; ++j) EXPECT_NEAR(p1[j], expected[j], 1e-12) << j;
    double q1[] = {0, 10, 20};
    double* q[] = {nullptr, q1};
    precipitationcorrection::CorrectGrid(k, 1, 1, 2, q, G, N, nullptr, N, nullptr, N, nullptr, 0);
    EXPECT_NEAR(q1[1], 10.5, 1e-12);
    EXPECT_NEAR(q1[2], 21, 1e-12);
}

// Coefficients beyond any sense (a slope of 1e308: 1e308 x wind is inf, and a dry
// station's 0 x inf is NaN) give no amount that is no number: the first station or
// cell whose corrected amount would not be finite is named and keeps its amount.
TEST(PrecipitationCorrection, AFactorThatIsNoNumberIsNamedNotPassedOn) {
    const double N = 9999, G = -9999;
    const struct {
        const char* name;
        double rainSlope, snowConstant, wind1;
        int badStation;  // first station named, 0 none
    } cases[] = {
        {"slope 1e308: inf on a wet station", 1e308, 1.2, 2, 1},
        {"slope 1e308, the wet station calm: NaN on the dry one", 1e308, 1.2, 0, 2},
        {"snow constant NaN", 0.01, NAN, 2, 3},
        {"sound coefficients", 0.01, 1.2, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        precipitationcorrection::coefficients k;
        k.rainConstant = 1.05;
        k.rainSlope = c.rainSlope;
        k.snowConstant = c.snowConstant;
        // Stations 1 and 2 rain (wet, dry) in wind, 3 snow; station 1 calm in the second case.
        double p[] = {0, 10, 0, 5};
        const double t[] = {0, 2, 2, -3};
        const double u[] = {0, c.wind1, 2, 2};
        const int expected = c.badStation;
        EXPECT_EQ(precipitationcorrection::CorrectValues(k, 3, p, N, t, N, u, N), expected);
        for (int s = 1; s <= 3; ++s) EXPECT_TRUE(std::isfinite(p[s])) << "station " << s;
        double g1[] = {0, 10, 0, 5}, t1[] = {0, 2, 2, -3}, u1[] = {0, u[1], 2, 2};
        double* g[] = {nullptr, g1};
        double* tg[] = {nullptr, t1};
        double* ug[] = {nullptr, u1};
        EXPECT_EQ(precipitationcorrection::CorrectGrid(k, 1, 1, 3, g, G, N, tg, N, ug, N, nullptr, 0),
                  expected ? 1 * (3 + 1) + expected : 0);
        for (int j = 1; j <= 3; ++j) EXPECT_TRUE(std::isfinite(g1[j])) << "cell " << j;
    }
}
