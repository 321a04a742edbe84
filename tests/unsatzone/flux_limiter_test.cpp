// The flux limiter of the soil-water iteration against a plain transcription of its
// bisection (every round with fresh table searches), over random columns: the kernel
// takes short cuts (the end of a walk whose heads stay inverted, brackets kept between
// look-ups) that must give the same bits for the flux and the lateral outflow, also where
// a pair above the groundwater layer inverted at every flux bisects again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "column_fixture.h"
#include "unsatzone/column_physics.h"

using namespace columntest;
using namespace soilcolumn;

namespace {

enum Path { kNotInverted, kWalkedToTheEnd, kBisected, kPaired };  // kWalkedToTheEnd: every round inverted
struct Limited {
    double q, L;
    Path path;
};

// Interface k of the column, the saturation cap, the head test and up to 51 rounds of
// halving steps on a factor of q_k and L_k, as the iteration's limiter is stated.
Limited PlainLimiter(const soiltyperecord& soil, const ColumnWorkspace& w, int k, double dt, int G) {
    const double dzk = w.z[k - 1] - w.z[k], dzk1 = w.z[k] - w.z[k + 1];
    const double ck = 0.5 * (w.z[k - 1] + w.z[k]), ck1 = 0.5 * (w.z[k] + w.z[k + 1]);
    double q = w.q[k], L = w.lateral[k];
    double tk = w.theta0[k] + (q - L - w.q[k - 1]) * dt / dzk;
    if (tk > w.thetaSat[k] && q > 0) {
        const double C = std::fabs((w.thetaSat[k] - w.theta0[k]) * dzk / dt) / q;
        q = C < 1 ? C * q : 0;
        tk = w.theta0[k] + (q - L - w.q[k - 1]) * dt / dzk;
    }
    double tk1 = w.theta0[k + 1] + (w.q[k + 1] - w.lateral[k + 1] - q) * dt / dzk1;
    double Hk = ck - soil.GetSuctionFromTheta(k, tk), Hk1 = ck1 - soil.GetSuctionFromTheta(k + 1, tk1);
    const double hk = w.h[k], hk1 = w.h[k + 1];
    auto inverted = [&] { return (hk > hk1 && Hk1 > Hk + 0.001) || (hk < hk1 && Hk1 < Hk - 0.001); };
    if (!inverted()) return {q, L, kNotInverted};
    const double q0 = q, L0 = L;
    // Halving steps from the entry values, the lower layer's flow across its other boundary
    // counted or not; returns whether every round was inverted.
    auto bisect = [&](bool below) {
        q = q0, L = L0;
        const double qBelow = below ? w.q[k + 1] - w.lateral[k + 1] : 0.0;
        double sigma = 0.5, rho = -1;
        bool flag = true, allInverted = true;
        for (int round = 0; round < 51; ++round) {
            q += sigma * rho * q0;
            L += sigma * rho * L0;
            tk = w.theta0[k] + (q - L - w.q[k - 1]) * dt / dzk;
            tk1 = w.theta0[k + 1] + (qBelow - q) * dt / dzk1;
            Hk = ck - soil.GetSuctionFromTheta(k, tk);
            Hk1 = ck1 - soil.GetSuctionFromTheta(k + 1, tk1);
            if (inverted()) {
                if (!flag) rho = -rho, flag = true;
            } else if (std::fabs(Hk1 - Hk) <= 0.001) {
                allInverted = false;
                break;
            } else {
                if (flag) rho = -rho;
                flag = false;
                allInverted = false;
            }
            sigma /= 2;
        }
        return allInverted;
    };
    if (!bisect(true)) return {q, L, kBisected};
    // Between two layers above the groundwater layer G, a pair inverted by the lower
    // layer's other flow down to the smallest flux bisects again without that flow.
    if (k + 1 < G) {
        bisect(false);
        return {q, L, kPaired};
    }
    return {q, L, kWalkedToTheEnd};
}

}  // namespace

TEST(FluxLimiter, SameBitsAsThePlainBisection) {
    std::mt19937_64 rng(36);
    std::uniform_real_distribution<double> u(0, 1);
    const int n = 6;
    int count[4] = {};
    for (const vgsoil* vs : {&kSand, &kLoam, &kClay}) {
        const soiltyperecord soil = MakeSoil(*vs, {0.05, 0.1, 0.2, 0.3, 0.3, 0.5});
        ColumnWorkspace w(n);
        ColumnInputs in;
        in.soil = &soil;
        ColumnState st;
        for (int trial = 0; trial < 2500; ++trial) {
            // Random contents between residual and saturation (sometimes at either end),
            // heads from them or from a table, fluxes of either sign, lateral outflow
            // sometimes 0.
            LoadColumn(w, soil, 0, std::vector<double>(n, 0.0));
            for (int k = 1; k <= n; ++k) {
                const double r = u(rng);
                const double s = r < 0.1 ? 0 : r > 0.9 ? 1 : u(rng);
                w.theta0[k] = w.thetaRes[k] + s * (w.thetaSat[k] - w.thetaRes[k]);
                w.h[k] = 0.5 * (w.z[k - 1] + w.z[k]) - soil.GetSuctionFromTheta(k, w.theta0[k]) +
                         (u(rng) < 0.2 ? 0.5 * (u(rng) - 0.5) : 0);
            }
            const double scale = std::pow(10, -8 + 4 * u(rng));  // m/s
            for (int k = 0; k <= n; ++k) {
                w.q[k] = scale * (2 * u(rng) - 1);
                w.lateral[k] = u(rng) < 0.5 ? 0 : scale * u(rng);
            }
            w.q[n] = 0;
            const double dt = trial % 3 == 0 ? 60 : trial % 3 == 1 ? 900 : 3600;
            StepContext x{w, in, st, soil, n, dt, 1000 * dt};
            x.G = 1 + static_cast<int>(u(rng) * (n + 1));  // the groundwater layer, 1 .. n + 1
            for (int k = 1; k < n; ++k) {
                const Limited plain = PlainLimiter(soil, w, k, dt, x.G);
                const double L = w.lateral[k], q = w.q[k];
                LimiterCache cache;
                const double got = LimitInterlayerFlux(x, k, cache);
                ASSERT_EQ(std::memcmp(&got, &plain.q, sizeof(double)), 0)
                    << vs->name << " trial " << trial << " k " << k << ": " << got << " against " << plain.q;
                ASSERT_EQ(std::memcmp(&w.lateral[k], &plain.L, sizeof(double)), 0) << vs->name << " trial " << trial;
                ++count[plain.path];
                w.q[k] = q;  // the next interface sees the fluxes as drawn
                w.lateral[k] = L;
            }
        }
    }
    // Both kinds of bisection occur often enough to be compared.
    EXPECT_GT(count[kWalkedToTheEnd], 1000);
    EXPECT_GT(count[kBisected], 1000);
    EXPECT_GT(count[kPaired], 300);
}
