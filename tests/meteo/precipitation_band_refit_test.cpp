// Refit of regression bands to corrected precipitation: the sampled elevations,
// and the refitted lines against numpy's least-squares fit of the same samples.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "meteo/elevation_regression.h"
#include "meteo/precipitation_band_refit.h"
#include "meteo/precipitation_correction.h"
#include "test_support.h"

using namespace elevationregression;
using precipitationcorrection::SampleElevations;

namespace {

// Air temperature and wind falling and rising with elevation; snow above about 1230 m.
double TemperatureAt(double z) { return 8 - 0.0065 * z; }
double WindAt(double z) { return 1 + 0.002 * z; }

precipitationcorrection::coefficients Coefficients() {
    precipitationcorrection::coefficients k;
    k.threshold = 0;
    k.rainConstant = 1.05;
    k.rainSlope = 0.01;
    k.snowConstant = 1.2;
    k.snowSlope = 0.05;
    return k;
}

double FactorAt(double z) {
    return precipitationcorrection::Factor(Coefficients(), true, TemperatureAt(z), 9999, true, WindAt(z), 9999);
}

// The same refit written out with numpy's polyfit: the bands' samples at the given
// elevations, corrected by the factor from the same temperature and wind.
const char* const kNumpyRefit = R"(
import sys, numpy as np
a1, g1, zl, a2, g2, zu, a3, g3, zmax = map(float, sys.argv[1:10])
def k(z):
    t, u = 8 - 0.0065 * z, 1 + 0.002 * z
    return 0.01 * u + 1.05 if t > 0 else 0.05 * u + 1.2
def fit(z0, step, limit, a, g):
    z, zs = z0, []
    while z <= limit:
        zs.append(z)
        z += step
    zs = np.array(zs)
    p = np.array([k(v) for v in zs]) * (g * zs + a)
    gn, an = np.polyfit(zs, p, 1)
    return an, gn, len(zs)
n1 = n3 = 0
if zl > 0 and g1 != 0:
    a1, g1, n1 = fit(0, zl / 10, zl, a1, g1)
elif zu >= 0:
    a2, g2, n1 = fit(0, zu / 10, zu, a2, g2)
if g3 != 0 and zu < zmax:
    a3, g3, n3 = fit(zu, (zmax - zu) / 10, max(2 * zu, zmax), a3, g3)
if zl > 0:
    g2 = ((g3 * zu + a3) - (g1 * zl + a1)) / (zu - zl)
    a2 = (g1 - g2) * zl + a1
elif abs(g3 - g2) > 0.0001:
    zu = (a2 - a3) / (g3 - g2)
print(' '.join(repr(v) for v in (a1, g1, a2, g2, a3, g3, zu)), n1, n3)
)";

}  // namespace

TEST(PrecipitationBandRefit, SampledElevations) {
    struct Case {
        const char* name;
        double start, step, limit;
        size_t count;
        double first, last;
    };
    const double big = 1e20, next = std::nextafter(1e20, 2e20);
    for (const Case& c : std::vector<Case>{
             {"band 1 below z_low 500", 0, 50, 500, 11, 0, 500},
             {"band 3 from 1500 to z_max 3000", 1500, 150, 3000, 11, 1500, 3000},
             {"band 3 from z_up 2000 to twice z_up", 2000, 100, 4000, 21, 2000, 4000},
             {"band 2 up to z_up 0 (no step)", 0, 0, 0, 1, 0, 0},
             {"more than 1000 samples: ten even steps", 29900, 10, 59800, 11, 29900, 59800},
             {"steps too small to advance: ten even steps", big, 1000, next, 11, big, next},
             {"empty range", 10, 1, 5, 0, 0, 0},
         }) {
        const std::vector<double> z = SampleElevations(c.start, c.step, c.limit);
        ASSERT_EQ(z.size(), c.count) << c.name;
        if (c.count == 0) continue;
        EXPECT_EQ(z.front(), c.first) << c.name;
        EXPECT_EQ(z.back(), c.last) << c.name;
    }
    const std::vector<double> lower = SampleElevations(0, 50, 500);
    for (size_t i = 0; i < lower.size(); ++i) EXPECT_EQ(lower[i], 50.0 * static_cast<double>(i));
}

// The refitted bands equal numpy's least-squares lines through the same corrected
// samples; the middle band joins the new outer bands at z_low and z_up, or z_up
// moves to where bands 2 and 3 cross.
TEST(PrecipitationBandRefit, BandsEqualNumpyLeastSquares) {
    struct Case {
        const char* name;
        double set[SETSIZE];
        double zMax;
        int lowerSamples, upperSamples;
    };
    const double off = -1e300;  // trend plane off
    for (const Case& c : std::vector<Case>{
             {"z_low 500, z_up 1500, z_max 3000", {2, 0.004, 500, 3, 0.002, 1500, 4, 0.001, off, 0, 0}, 3000, 11, 11},
             {"z_up 2000: band 3 up to 4000", {2, 0.004, 500, 3, 0.002, 2000, 4, 0.001, off, 0, 0}, 3000, 11, 21},
             {"no band 1: band 2 up to z_up, z_up where 2 and 3 cross",
              {2, 0.004, 0, 3, 0.002, 1000, 5, 0.0005, off, 0, 0},
              2500,
              11,
              11},
             {"band 1 without slope; band 3 up to twice z_up",
              {2, 0, 300, 3, 0.002, 1200, 5, 0.0005, off, 0, 0},
              2000,
              11,
              16},
         }) {
        double set[SETSIZE];
        std::copy(c.set, c.set + SETSIZE, set);
        precipitationcorrection::RefitBands(set, 9999, c.zMax, FactorAt);
        testsupport::TempDir tmp;
        testsupport::WriteFile(tmp.file("refit.py"), kNumpyRefit);
        std::ostringstream cmd;
        cmd.precision(17);
        cmd << testsupport::Python() << " '" << tmp.file("refit.py") << "'";
        for (int i : {A1, G1, ZLOW, A2, G2, ZUP, A3, G3}) cmd << " " << c.set[i];
        cmd << " " << c.zMax;
        const testsupport::CommandResult r = testsupport::Run(cmd.str());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::istringstream out(r.output);
        double expected[7];
        int n1 = 0, n3 = 0;
        for (double& v : expected) out >> v;
        out >> n1 >> n3;
        ASSERT_TRUE(out) << r.output;
        EXPECT_EQ(n1, c.lowerSamples) << c.name;
        EXPECT_EQ(n3, c.upperSamples) << c.name;
        const int index[7] = {A1, G1, A2, G2, A3, G3, ZUP};
        for (int i = 0; i < 7; ++i)
            EXPECT_NEAR(set[index[i]], expected[i], 1e-9 * std::max(1.0, std::fabs(expected[i])))
                << c.name << ", value " << i;
        EXPECT_EQ(set[ZLOW], c.set[ZLOW]) << c.name;
        if (c.set[ZLOW] > 0) {
            // continuous at both band limits
            EXPECT_NEAR(set[A2] + set[G2] * set[ZLOW], set[A1] + set[G1] * set[ZLOW], 1e-9) << c.name;
            EXPECT_NEAR(set[A2] + set[G2] * set[ZUP], set[A3] + set[G3] * set[ZUP], 1e-9) << c.name;
        }
    }
}

// Degenerate sets end with finite lines: z_up 0 (band 2 has no width to step
// through), z_low equal to z_up, and an invalid set, which stays as it is.
TEST(PrecipitationBandRefit, DegenerateBands) {
    const double off = -1e300;
    double zeroUp[SETSIZE] = {2, 0, 0, 3, 0.002, 0, 4, 0.001, off, 0, 0};
    precipitationcorrection::RefitBands(zeroUp, 9999, 3000, FactorAt);
    for (double v : zeroUp) EXPECT_TRUE(std::isfinite(v) || v == off);
    // band 2 at its single elevation 0 keeps the corrected value there
    EXPECT_NEAR(zeroUp[A2], 3 * FactorAt(0), 1e-12);

    double zeroWidth[SETSIZE] = {2, 0.004, 1000, 3, 0.002, 1000, 4, 0.001, off, 0, 0};
    precipitationcorrection::RefitBands(zeroWidth, 9999, 3000, FactorAt);
    for (double v : zeroWidth) EXPECT_TRUE(std::isfinite(v) || v == off);
    EXPECT_EQ(zeroWidth[G2], zeroWidth[G3]);
    EXPECT_NEAR(zeroWidth[A2] + zeroWidth[G2] * 1000, zeroWidth[A1] + zeroWidth[G1] * 1000, 1e-9);

    double invalid[SETSIZE] = {-1e300, 0.004, 500, 3, 0.002, 1500, 4, 0.001, off, 0, 0};
    const std::vector<double> before(invalid, invalid + SETSIZE);
    precipitationcorrection::RefitBands(invalid, 9999, 3000, FactorAt);
    EXPECT_EQ(std::vector<double>(invalid, invalid + SETSIZE), before);
}
