// The station kernels against a plain one-station-at-a-time evaluation of their
// definitions, their tie rules and no-value cases, and the lapse-rate bands.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "meteo/idw_thiessen.h"

using namespace stationkernels;

namespace {

constexpr double kMissing = -10000;

struct Stations {
    std::vector<double> x, y, v, h;
    stationset Set() const {
        stationset s;
        s.x = x.data();
        s.y = y.data();
        s.v = v.data();
        s.h = h.data();
        s.n = static_cast<int>(x.size());
        return s;
    }
};

Stations Random(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(0, 10000), val(-20, 40), alt(200, 3000);
    Stations s;
    for (int i = 0; i < n; ++i) {
        s.x.push_back(pos(rng));
        s.y.push_back(pos(rng));
        s.v.push_back(val(rng));
        s.h.push_back(alt(rng));
    }
    return s;
}

// The definition, one station after the other.
double ReferenceIdw(const Stations& s, const idwsettings& p, double x, double y) {
    double num = 0, den = 0;
    for (size_t i = 0; i < s.x.size(); ++i) {
        const double dx = (s.x[i] - x) * p.xScale, dy = s.y[i] - y;
        double d2 = dx * dx + dy * dy;
        if (d2 <= 0) d2 = 1;
        double w;
        if (p.exponentCode == 2000) {
            w = d2 <= p.maxDistance ? 1 / d2 : 0;
        } else {
            const double d = std::sqrt(d2);
            w = d <= p.maxDistance ? (p.exponentCode == 1000 ? 1 / d : std::pow(d, -p.p)) : 0;
        }
        num += w * s.v[i];
        den += w;
    }
    return den == 0 ? kMissing : num / den;
}

kernelsetup MakeSetup(const Stations& s, kernelkind kind) {
    kernelsetup k;
    k.kind = kind;
    k.stations = s.Set();
    k.missing = kMissing;
    return k;
}

}  // namespace

TEST(StationKernels, IdwMatchesItsDefinitionForEveryExponentAndStationCount) {
    struct Case {
        double p;
        double maxDistance;  // as the kernel takes it: squared on the 1/d^2 path
        double xScale;
    };
    const std::vector<Case> cases = {{2, 1e12, 1}, {2, 3000.0 * 3000.0, 1}, {1, 5000, 1},  {2.5, 4000, 1},
                                     {0, 6000, 1}, {3, 1e9, 0.4},           {2, 1e12, 0.4}};
    for (int n : {1, 3, 7, 8, 9, 15, 16, 17, 100}) {
        Stations s = Random(n, 100 + n);
        for (const Case& c : cases) {
            kernelsetup k = MakeSetup(s, KERNEL_IDW);
            k.idw.p = c.p;
            k.idw.exponentCode = static_cast<int>(std::floor(1000 * c.p));
            k.idw.maxDistance = c.maxDistance;
            k.idw.xScale = c.xScale;
            std::mt19937 rng(n);
            std::uniform_real_distribution<double> pos(-2000, 12000);
            for (int t = 0; t < 30; ++t) {
                const double x = pos(rng), y = pos(rng);
                const double expect = ReferenceIdw(s, k.idw, x, y);
                const double got = EvaluatePoint(k, x, y, 0);
                EXPECT_NEAR(got, expect, 1e-12 * (1 + std::fabs(expect))) << "n=" << n << " p=" << c.p;
            }
        }
    }
}

TEST(StationKernels, IdwNoValueAndCoincidentStation) {
    Stations s{{0, 100}, {0, 0}, {10, 20}, {0, 0}};
    kernelsetup k = MakeSetup(s, KERNEL_IDW);
    k.idw.exponentCode = 2000;
    k.idw.maxDistance = 50.0 * 50.0;
    // beyond the maximum distance of every station
    EXPECT_EQ(EvaluatePoint(k, 50, 500, 0), kMissing);
    // a station at the point weighs as one at distance 1 (not infinitely)
    k.idw.maxDistance = 1e12;
    const double expect = (1.0 * 10 + 20.0 / 10000) / (1.0 + 1.0 / 10000);
    EXPECT_DOUBLE_EQ(EvaluatePoint(k, 0, 0, 0), expect);
    // no station at all
    Stations none;
    EXPECT_EQ(EvaluatePoint(MakeSetup(none, KERNEL_IDW), 1, 1, 0), kMissing);
    EXPECT_EQ(EvaluatePoint(MakeSetup(none, KERNEL_THIESSEN), 1, 1, 0), kMissing);
    EXPECT_EQ(EvaluatePoint(MakeSetup(none, KERNEL_LAPSE), 1, 1, 0), kMissing);
}

TEST(StationKernels, NearestStationTieRules) {
    // Equally near stations in every lane position and in the partial last block:
    // Thiessen takes the later one in file order, the lapse-rate kernel the earlier.
    for (int n : {2, 5, 9, 12, 19}) {
        for (int first = 0; first < n; ++first) {
            for (int second = first + 1; second < n; ++second) {
                Stations s;
                for (int i = 0; i < n; ++i) {
                    s.x.push_back(1000 + i * 10);
                    s.y.push_back(0);
                    s.v.push_back(i);
                    s.h.push_back(0);
                }
                s.x[first] = 3;   // distance 5 from (0, 4)
                s.y[first] = 8;
                s.x[second] = -3;
                s.y[second] = 0;
                EXPECT_EQ(EvaluatePoint(MakeSetup(s, KERNEL_THIESSEN), 0, 4, 0), second) << n << " " << first;
                kernelsetup lapse = MakeSetup(s, KERNEL_LAPSE);
                EXPECT_EQ(EvaluatePoint(lapse, 0, 4, 0), first) << n << " " << first;
            }
        }
    }
}

TEST(StationKernels, ThiessenMatchesBruteForce) {
    Stations s = Random(37, 5);
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> pos(-1000, 11000);
    for (int t = 0; t < 200; ++t) {
        const double x = pos(rng), y = pos(rng);
        double best = 1e20, value = kMissing;
        for (size_t i = 0; i < s.x.size(); ++i) {
            const double d2 = (s.x[i] - x) * (s.x[i] - x) + (s.y[i] - y) * (s.y[i] - y);
            if (d2 <= best) {
                best = d2;
                value = s.v[i];
            }
        }
        EXPECT_EQ(EvaluatePoint(MakeSetup(s, KERNEL_THIESSEN), x, y, 0), value);
    }
}

TEST(StationKernels, LapseRateBands) {
    lapsesettings one;
    one.rate = -0.0065;
    EXPECT_DOUBLE_EQ(LapseRateCorrection(one, 10, 500, 1500), 10 - 6.5);

    lapsesettings two;
    two.rate = -0.006;
    two.inversionHeight = 1000;
    two.upperRate = -0.004;
    struct Case {
        double h, z, expect;
    };
    for (const Case& c : std::vector<Case>{
             {500, 800, 10 - 0.006 * 300},                       // both below
             {500, 1500, 10 - 0.006 * 500 - 0.004 * 500},        // station below, point above
             {1500, 2000, 10 - 0.004 * 500},                     // both above
             {1500, 1000, 10 + 0.004 * 500},                     // point exactly at zi counts as below
             {1000, 1200, 10 - 0.004 * 200},                     // station exactly at zi counts as below
             {1500, 600, 10 + 0.004 * 500 + 0.006 * 400}}) {     // station above, point below
        EXPECT_NEAR(LapseRateCorrection(two, 10, c.h, c.z), c.expect, 1e-12) << c.h << " " << c.z;
    }

    // P-type: a dry nearest station stays dry at every elevation.
    Stations s{{0, 1000}, {0, 0}, {0, 5}, {100, 100}};
    kernelsetup k = MakeSetup(s, KERNEL_LAPSE);
    k.lapse.rate = 0.001;
    EXPECT_DOUBLE_EQ(EvaluatePoint(k, 1, 0, 2000), 0.001 * 1900);
    k.lapse.pType = true;
    EXPECT_EQ(EvaluatePoint(k, 1, 0, 2000), 0);
    EXPECT_DOUBLE_EQ(EvaluatePoint(k, 999, 0, 2000), 5 + 0.001 * 1900);
}

TEST(StationKernels, RowAndSinglePointAgreeBitForBit) {
    Stations s = Random(23, 9);
    const int n = 50;
    std::vector<double> x(n), y(n), z(n, 1000), out(n, 0);
    std::vector<unsigned char> active(n, 1);
    active[7] = 0;
    for (int j = 0; j < n; ++j) {
        x[j] = 123.5 + 211 * j;
        y[j] = 7000 - 97.25 * j;
    }
    for (kernelkind kind : {KERNEL_IDW, KERNEL_THIESSEN, KERNEL_LAPSE}) {
        kernelsetup k = MakeSetup(s, kind);
        k.idw.maxDistance = 1e14;
        k.lapse.rate = -0.005;
        std::fill(out.begin(), out.end(), 42.0);
        EvaluatePoints(k, n, x.data(), y.data(), z.data(), active.data(), out.data());
        for (int j = 0; j < n; ++j) {
            if (!active[j]) {
                EXPECT_EQ(out[j], 42.0);
                continue;
            }
            EXPECT_EQ(out[j], EvaluatePoint(k, x[j], y[j], z[j])) << kind << " " << j;
        }
    }
}

TEST(StationKernels, RotationAboutTheCorner) {
    double rx, ry, r;
    // a point due east of the centre, turned by minus 90 degrees, lies due south
    RotatePoint(110, 50, 100, 50, 1.570796326795, rx, ry, r);
    EXPECT_NEAR(rx, 100, 1e-9);
    EXPECT_NEAR(ry, 40, 1e-9);
    EXPECT_DOUBLE_EQ(r, 10);
    // straight above the centre: the angle is taken as exactly 90 degrees
    RotatePoint(100, 60, 100, 50, 0.0, rx, ry, r);
    EXPECT_NEAR(rx, 100, 1e-9);
    EXPECT_NEAR(ry, 60, 1e-9);
}
