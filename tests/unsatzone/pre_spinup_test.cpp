// Start temperatures: degree days and the temperature at the top of permafrost of Smith
// and Riseborough (2002) by hand from a constructed series, the profiles below and
// above it, and the first step's soil and snow profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heat_fixture.h"
#include "unsatzone/pre_spinup.h"

namespace {

using prespinup::DegreeDays;

// Ten layers: eight of 0.125 m (1 m reached at layer 8, conductivity layer 8 / 3 = 2),
// then 0.5 m and 1 m.
soiltyperecord Soil() {
    soiltyperecord s =
        heattest::ThermalSoil({0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.5, 1}, 0.45, 0.05, 2.2);
    for (int k = 1; k <= 10; ++k) s.theta_sat[static_cast<size_t>(k)] = 0.40 + 0.005 * k;
    return s;
}

double Lambda(double P, double theta, double ls, double lx) {  // written out from the formula
    const double g = theta + 1 - P;
    return g * std::pow(ls, (1 - P) / g) * std::pow(lx, theta / g) + 0.0262 * (P - theta);
}

struct Series {
    DegreeDays d;
    long steps = 0;
    double fdd = 0, tdd = 0, sum = 0;  // by hand
};

// Six-hour steps (four a day): day means alternate around the offset; a last day cut
// after two steps counts in the mean air temperature only.
Series AirSeries(double offset, int days) {
    Series s;
    long today = 0;
    for (int day = 0; day <= days; ++day) {
        const int stepsToday = day == days ? 2 : 4;
        double daySum = 0;
        for (int i = 1; i <= stepsToday; ++i) {
            const double T = offset + 6 * std::sin(0.7 * day) + 2 * (i - 2.5) + 0.1 * i * i;
            const int hour = 6 * i;
            ++s.steps;
            ++today;
            const bool last = prespinup::IsLastStepOfDay(hour, 0);
            prespinup::AccumulateStep(s.d, T, last, today);
            if (last) today = 0;
            daySum += T;
            s.sum += T;
        }
        if (stepsToday == 4) {
            const double mean = daySum / 4;
            (mean >= 0 ? s.tdd : s.fdd) += std::fabs(mean);
        }
    }
    return s;
}

prespinup::ProfileInputs Inputs(const soiltyperecord& soil, const std::vector<double>& theta,
                                const std::vector<double>& z, const Series& s) {
    prespinup::ProfileInputs in;
    in.soil = &soil;
    in.theta = theta.data();
    in.z = z.data();
    in.steps = s.steps;
    in.years = prespinup::DurationYears(s.steps, 360);
    in.nFactorFreezing = 0.7;  // land use
    in.defaultNFactorThawing = 1.1;  // land use gives none
    return in;
}

struct Column {
    soiltyperecord soil = Soil();
    std::vector<double> theta, z;
    Column() : theta(11, 0), z(11, 500) {
        for (int k = 1; k <= 10; ++k) {
            theta[static_cast<size_t>(k)] = 0.2 + 0.015 * k;
            z[static_cast<size_t>(k)] = z[static_cast<size_t>(k) - 1] - soil.thickness[static_cast<size_t>(k)];
        }
    }
    double lam(int k, double lx) const {
        const size_t K = static_cast<size_t>(k);
        return Lambda(soil.theta_sat[K], theta[K], 2.2, lx);
    }
};

TEST(PreSpinUp, TopOfPermafrostByHand) {
    Column c;
    for (double offset : {-4.0, 1.5}) {
        SCOPED_TRACE(offset);
        const Series s = AirSeries(offset, 40);
        EXPECT_NEAR(s.d.freezing, s.fdd, 1e-12 * (s.fdd + s.tdd));
        EXPECT_NEAR(s.d.thawing, s.tdd, 1e-12 * (s.fdd + s.tdd));
        EXPECT_NEAR(s.d.annual, s.sum, 1e-12 * std::fabs(s.sum));  // the cut day counts here
        EXPECT_GT(s.fdd, 0);
        EXPECT_GT(s.tdd, 0);
        const prespinup::TopOfPermafrost r = prespinup::ComputeTopOfPermafrost(s.d, Inputs(c.soil, c.theta, c.z, s));
        const double Y = s.steps * 360.0 / 525600;
        const double lt = c.lam(2, 0.5562), lf = c.lam(2, 2.33);
        const double ttop = (lt * 1.1 * s.tdd - 0.7 * lf * s.fdd) / (lf * Y * 365);
        EXPECT_EQ(r.layer, 8);
        EXPECT_EQ(r.conductivityLayer, 2);
        EXPECT_NEAR(r.ttop, ttop, 1e-12 * std::fabs(ttop));
        EXPECT_NEAR(r.meanAir, s.sum / s.steps, 1e-13);
    }
}

TEST(PreSpinUp, PermafrostProfile) {
    Column c;
    const Series s = AirSeries(-4, 40);
    std::vector<double> T(11, 99);
    prespinup::ProfileInputs in = Inputs(c.soil, c.theta, c.z, s);
    in.heatFlux = 0.08;
    const prespinup::TopOfPermafrost r = prespinup::SoilTemperatureFromDegreeDays(s.d, in, T.data());
    ASSERT_LT(r.ttop, 0);
    EXPECT_EQ(T[8], r.ttop);
    // Below: the geothermal gradient through frozen or thawed conductivities.
    for (int k = 9; k <= 10; ++k) {
        const size_t K = static_cast<size_t>(k);
        const double lam = c.lam(k, T[K - 1] > 0 ? 0.5562 : 2.33);
        EXPECT_DOUBLE_EQ(T[K], T[K - 1] + c.soil.thickness[K] * 0.08 / lam);
    }
    // Above: on the line in elevation from the mean air temperature at the surface.
    for (int k = 0; k < 8; ++k) {
        const size_t K = static_cast<size_t>(k);
        const double share = (500 - c.z[K]) / (500 - c.z[8]);
        EXPECT_NEAR(T[K], r.meanAir + share * (r.ttop - r.meanAir), 1e-12);
    }
}

// A period that never freezes: the mean air temperature at level 1 and a gradient of
// 0.06 W/m2 through thawed conductivities below; level 0 is left alone.
TEST(PreSpinUp, NoFreezingPeriod) {
    Column c;
    const Series s = AirSeries(20, 30);
    ASSERT_EQ(s.d.freezing, 0);
    std::vector<double> T(11, 99);
    const prespinup::TopOfPermafrost r =
        prespinup::SoilTemperatureFromDegreeDays(s.d, Inputs(c.soil, c.theta, c.z, s), T.data());
    EXPECT_GT(r.ttop, 0);
    EXPECT_EQ(T[0], 99);
    EXPECT_NEAR(T[1], s.sum / s.steps, 1e-13);
    for (int k = 2; k <= 10; ++k) {
        const size_t K = static_cast<size_t>(k);
        EXPECT_DOUBLE_EQ(T[K], T[K - 1] + c.soil.thickness[K] * 0.06 / c.lam(k, 0.5562));
    }
}

TEST(PreSpinUp, FirstStepSoilProfile) {
    const double z[] = {300, 299.9, 299.6, 299.0, 298.0};
    double T[5];
    prespinup::InitialSoilProfile(4, z, 10, 2, T);
    EXPECT_EQ(T[0], 2);
    const double centres[] = {0.05, 0.25, 0.7, 1.5};  // depths of the layer centres
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR(T[k], 10 + (2 - 10) * centres[k - 1] / 2, 1e-12) << k;
    EXPECT_GT(T[4], 2);  // the bottom centre lies above the bottom
}

TEST(PreSpinUp, FirstStepSnowProfile) {
    soiltyperecord snow = heattest::ThermalSoil({0.1, 0.1, 0.1}, 0.9, 0.02, 0.3);
    snow.DryDensity.assign(4, 250);
    const double X = prespinup::kNodata;
    // Snow at levels 2 (thickness derived from the table density) and 3 (from its own).
    const double swes[] = {0, 0, 20, 30}, swel[] = {0, 3, 5, 0}, density[] = {X, X, X, 0.3},
                 thickness[] = {X, X, X, X};
    prespinup::SnowLevelsAtStart s{3, swes, swel, density, thickness, &snow};
    double T[4];
    EXPECT_EQ(prespinup::InitialSnowProfile(s, -1, -9, T), 2);
    EXPECT_EQ(T[0], X);
    EXPECT_EQ(T[1], X);
    const double d2 = 25.0 / 250, d3 = 30.0 / 300, H = d2 + d3;
    EXPECT_NEAR(T[2], (d2 / 2 / H) * -1 + (1 - d2 / 2 / H) * -9, 1e-12);
    EXPECT_NEAR(T[3], ((d2 + d3 / 2) / H) * -1 + (1 - (d2 + d3 / 2) / H) * -9, 1e-12);
    EXPECT_EQ(prespinup::InitialSnowProfile(s, 5, 8, T), 2);
    EXPECT_EQ(T[2], 0);  // never above 0

    const double none[] = {0, 0, 0, 0};
    prespinup::SnowLevelsAtStart bare{3, none, none, density, thickness, &snow};
    EXPECT_EQ(prespinup::InitialSnowProfile(bare, -1, -9, T), 4);
    for (double v : T) EXPECT_EQ(v, X);
}

}  // namespace
