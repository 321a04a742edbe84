// Gauge under-catch correction of station amounts: rain and snow formulas, missing
// temperatures, winds and amounts.
#include <gtest/gtest.h>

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
