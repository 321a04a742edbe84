// Overland flow of methods 1 to 5: mass balance after every inner step on three
// terrains, the kinematic wave on a plane against its analytical solution, and the
// same bits at any thread count.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>

#include "lateral/overland_field.h"
#include "lateral/overland_substep.h"

using namespace overland;

namespace {

enum Terrain { PLANE, BOWL, RANDOM };

// Terrain of the test domains; rivers where the water leaves.
void Build(OverlandField& f, Terrain t) {
    const int n = f.g.nrows, m = f.g.ncols;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= m; ++c) {
            double z = 0;
            if (t == PLANE) z = 0.05 * (m - c) + 0.01 * r;
            if (t == BOWL) {
                const double dr = r - (n + 1) / 2.0, dc = c - (m + 1) / 2.0;
                z = 0.02 * (dr * dr + dc * dc);
                if ((r * 7 + c * 3) % 11 == 0) z -= 0.3;  // pits
            }
            if (t == RANDOM) z = 0.02 * std::abs(c - m / 2) + 0.01 * r + 0.5 * u(rng);
            f.g.z[r][c] = z;
        }
    if (t == PLANE)
        for (int r = 1; r <= n; ++r) f.SetRiver(r, m, true);
    if (t == RANDOM)
        for (int r = 1; r <= n; ++r) f.SetRiver(r, m / 2, true);
    f.Finish();
    PrepareBorderAndCurvature(f.g, f.p);
}

struct Balance {
    double handed = 0;
    double Held(const OverlandField& f) const {
        double s = 0;
        for (int r = 1; r <= f.g.nrows; ++r)
            for (int c = 1; c <= f.g.ncols; ++c) s += f.g.S[r][c] + (f.g.River(r, c) ? f.g.directflow[r][c] : 0.0);
        return s;
    }
};

// Runs substeps with rain on every cell; checks storage + delivered = handed over
// after every inner step.
void CheckMass(int method, int cultivation, Terrain t, double minDt, double maxDt, double rainMm, int substeps,
               double* worst) {
    const double T = 120;  // sub-step [s]
    const int n = t == RANDOM ? 64 : 16;
    OverlandField f(n, n, 10);
    f.p.method = method;
    f.p.minDt = minDt;
    f.p.maxDt = maxDt;
    f.friction[0].cultivation = cultivation;
    f.friction[0].stemD = 0.005;
    f.friction[0].residue = 0.3;
    Build(f, t);
    SubstepWork work;
    double delivered = 0;  // earlier sub-steps
    double handed = 0;
    for (int s = 0; s < substeps; ++s) {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                f.g.directflow[r][c] = (f.g.River(r, c) ? 0.0 : f.g.S[r][c]) + rainMm;
                handed += rainMm;
            }
        // River cells' delivered water was counted; land storage goes back in.
        InnerStepHook hook = [&](int, double) {
            Balance b;
            const double held = b.Held(f) + delivered;
            *worst = std::max(*worst, std::fabs(held - handed) / handed);
        };
        RunOverlandSubstep(f.g, f.p, f.friction, T, work, nullptr, nullptr, &hook);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c)
                if (f.g.River(r, c)) delivered += f.g.directflow[r][c];
    }
}

}  // namespace

class OverlandMass : public ::testing::TestWithParam<Terrain> {};

TEST_P(OverlandMass, ClosesAfterEveryInnerStep) {
    struct Case {
        int method, cultivation;
        double minDt, maxDt, rain;
    };
    const Case cases[] = {{1, 3, 10, 60, 20}, {2, 3, 10, 60, 20}, {3, 3, 10, 60, 20}, {4, 3, 10, 60, 20},
                          {5, 3, 1, 60, 20},  {1, 1, 10, 60, 20}, {2, 2, 10, 60, 20}, {3, 2, 10, 60, 20},
                          {4, 1, 10, 60, 20},
                          // maximum far above minimum: fluxes stay frozen for many inner steps
                          {2, 3, 1, 120, 50}, {3, 3, 1, 120, 50}, {1, 2, 1, 120, 50},
                          // method 5 with a small minimum: outflow far above the storage
                          {5, 3, 0.1, 120, 200}};
    const Terrain t = GetParam();
    omp_set_num_threads(1);  // threads have a test of their own
    for (const Case& k : cases) {
            double worst = 0;
            CheckMass(k.method, k.cultivation, t, k.minDt, k.maxDt, k.rain, 2, &worst);
            EXPECT_LT(worst, 1e-12) << "terrain " << t << " method " << k.method << " cultivation " << k.cultivation
                                    << " min " << k.minDt;
    }
    omp_set_num_threads(2);
}

INSTANTIATE_TEST_SUITE_P(Terrains, OverlandMass, ::testing::Values(PLANE, BOWL, RANDOM));

TEST(OverlandFlow, NoStorageGoesNegativeWhenOutflowExceedsIt) {
    OverlandField f(1, 3, 1);
    f.p.method = 5;
    f.p.minDt = 0.001;
    f.p.maxDt = 10;
    f.g.z[1][1] = 10, f.g.z[1][2] = 5, f.g.z[1][3] = 0;
    f.SetRiver(1, 3, true);
    f.Finish();
    f.g.directflow[1][1] = 100;
    SubstepWork w;
    RunOverlandSubstep(f.g, f.p, f.friction, 10, w, nullptr, nullptr, nullptr);
    EXPECT_GE(f.g.S[1][1], 0);
    EXPECT_GE(f.g.S[1][2], 0);
    EXPECT_NEAR(f.g.S[1][1] + f.g.S[1][2] + f.g.directflow[1][3], 100, 1e-10);
}

TEST(OverlandFlow, NonFiniteFlowIsStoppedAndRecorded) {
    // A neighbour without a finite terrain height makes the eastward velocity and flux
    // infinite: the direction carries nothing and the cell is kept for the report.
    OverlandField f(1, 3, 1);
    f.p.method = 5;
    f.p.minDt = 0;
    f.p.maxDt = 10;
    f.g.z[1][1] = 10, f.g.z[1][2] = -INFINITY, f.g.z[1][3] = 0;
    f.Finish();
    f.g.h[1][1] = 0.1;
    double* w = f.g.weights[1][1];
    for (int j = 0; j <= 8; ++j) w[j] = 0;
    w[3] = 1;
    NonFiniteFlow bad;
    CalcFlowVelocity(f.g, f.p, f.friction[0], 1, 1, 0, 0, 1, &bad);
    EXPECT_EQ(f.g.vel[1][1][3], 0);
    EXPECT_EQ(f.g.flux[1][1][3], 0);
    EXPECT_EQ(bad.row, 1);
    EXPECT_EQ(bad.col, 1);
    EXPECT_EQ(bad.dir, 3);
    EXPECT_FALSE(std::isfinite(bad.flux));
    // A record is kept, not overwritten.
    f.g.h[1][1] = 0.2;
    bad.col = 7;
    CalcFlowVelocity(f.g, f.p, f.friction[0], 1, 1, 0, 0, 1, &bad);
    EXPECT_EQ(bad.col, 7);
}

TEST(OverlandFlow, PitHoldsItsWaterAndRiverPassesEverythingOn) {
    OverlandField f(3, 3, 10);
    f.p.method = 2;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) f.g.z[r][c] = 1;
    f.g.z[2][2] = 0;
    f.Finish();
    f.g.directflow[2][2] = 5;
    SubstepWork w;
    RunOverlandSubstep(f.g, f.p, f.friction, 60, w, nullptr, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(f.g.S[2][2], 5);
    EXPECT_EQ(f.g.vel[2][2][0], 0);  // no main direction
    f.SetRiver(2, 2, true);
    f.g.directflow[2][2] = 5;
    f.g.directflow[1][1] = 2;
    RunOverlandSubstep(f.g, f.p, f.friction, 60, w, nullptr, nullptr, nullptr);
    EXPECT_EQ(f.g.S[2][2], 0);
    EXPECT_EQ(f.g.h[2][2], 0);
    EXPECT_NEAR(f.g.directflow[2][2] + f.g.S[1][1], 7, 1e-12);
    EXPECT_GT(f.g.directflow[2][2], 5);
}

// Methods 1 and 2 keep a cell's case and weights after the first inner step: on terrain
// with flats and with the water moved, what the later inner steps keep is, bit for bit,
// what direction and weights computed anew give.
TEST(OverlandFlow, KeptTerrainWeightsEqualRecomputedOnes) {
    for (int method : {1, 2}) {
        OverlandField f(24, 24, 10);
        f.p.method = method;
        Build(f, RANDOM);
        for (int r = 1; r <= 24; ++r)
            for (int c = 1; c <= 24; ++c) f.g.z[r][c] = std::round(f.g.z[r][c] * 4) / 4;  // flats
        PrepareBorderAndCurvature(f.g, f.p);
        auto water = [&](double mm) {
            for (int r = 1; r <= 24; ++r)
                for (int c = 1; c <= 24; ++c) f.g.S[r][c] = mm * ((r * 5 + c * 3) % 7), f.g.h[r][c] = f.g.S[r][c] / 1000;
        };
        auto state = [&] {
            std::vector<double> v;
            for (int r = 1; r <= 24; ++r)
                for (int c = 1; c <= 24; ++c) {
                    v.insert(v.end(), f.g.weights[r][c], f.g.weights[r][c] + 9);
                    v.insert(v.end(), f.g.vel[r][c], f.g.vel[r][c] + 10);
                    v.push_back(f.g.velGrid[r][c]);
                }
            return v;
        };
        auto restore = [&](const std::vector<double>& v) {
            size_t i = 0;
            for (int r = 1; r <= 24; ++r)
                for (int c = 1; c <= 24; ++c) {
                    for (int k = 0; k <= 8; ++k) f.g.weights[r][c][k] = v[i++];
                    for (int k = 0; k <= 9; ++k) f.g.vel[r][c][k] = v[i++];
                    f.g.velGrid[r][c] = v[i++];
                }
        };
        std::vector<int> cases;
        water(2);
        for (int r = 1; r <= 24; ++r)
            for (int c = 1; c <= 24; ++c) {
                double slope, angle;
                int k = CalcFlowDirection(f.g, f.p, r, c, slope, angle);
                CalcOutflows(f.g, f.p, r, c, k, 0, slope, angle);
                cases.push_back(k);
            }
        const std::vector<double> first = state();
        water(3);
        size_t i = 0, same = 0;
        for (int r = 1; r <= 24; ++r)
            for (int c = 1; c <= 24; ++c, ++i) {
                double slope, angle;
                int k = CalcFlowDirection(f.g, f.p, r, c, slope, angle);
                CalcOutflows(f.g, f.p, r, c, k, 1, slope, angle);
                EXPECT_EQ(k, cases[i]) << method << " " << r << " " << c;
                same += f.g.weights[r][c][0] == 8;
            }
        EXPECT_GT(same, 500u);  // all but the river cells
        const std::vector<double> recomputed = state();
        restore(first);
        i = 0;
        for (int r = 1; r <= 24; ++r)
            for (int c = 1; c <= 24; ++c) KeepTerrainWeights(f.g, r, c, cases[i++]);
        EXPECT_EQ(state(), recomputed) << method;
    }
}

TEST(OverlandFlow, InnerStepLengthAndBounds) {
    EXPECT_DOUBLE_EQ(InnerStepLength(3600, 1e36, 1, 60), 60);      // nothing limits: T, bounded
    EXPECT_DOUBLE_EQ(InnerStepLength(3600, 100, 1, 600), 3600.0 / 37);
    EXPECT_DOUBLE_EQ(InnerStepLength(3600, 0.5, 1, 60), 1);        // below the minimum
    EXPECT_DOUBLE_EQ(InnerStepLength(3600, 0, 2, 60), 2);          // not positive
    EXPECT_DOUBLE_EQ(InnerStepLength(3600, 1e-300, 2, 60), 2);     // quotient beyond 31 bits
    EXPECT_DOUBLE_EQ(InnerStepLength(3600, NAN, 2, 60), 2);
}

// Kinematic wave on a plane of 100 land cells draining into a river cell:
// q = a h^(5/3), a = k sqrt(S0), equilibrium time t_e = (L / (a i^(2/3)))^(3/5).
namespace {
struct WaveResult {
    std::vector<double> t, q;  // outflow per unit width [m2/s]
    double lastDepth = 0;
};

WaveResult KinematicWave(int method, double minDt, double hours) {
    const int n = 100;
    const double cs = 10, S0 = 0.01, T = 60, rain = 10.0 / 3600 / 1000;  // m/s
    OverlandField f(1, n + 1, cs);
    f.p.method = method;
    f.p.minDt = minDt;
    f.p.maxDt = 10;
    f.p.velSteps = 50;
    f.p.velError = 1e-12;
    for (int c = 1; c <= n + 1; ++c) f.g.z[1][c] = S0 * cs * (n + 1 - c);
    f.SetRiver(1, n + 1, true);
    f.Finish();
    SubstepWork w;
    WaveResult res;
    const int steps = static_cast<int>(hours * 3600 / T);
    for (int s = 0; s < steps; ++s) {
        for (int c = 1; c <= n; ++c) f.g.directflow[1][c] = f.g.S[1][c] + rain * T * 1000;
        f.g.directflow[1][n + 1] = 0;
        RunOverlandSubstep(f.g, f.p, f.friction, T, w, nullptr, nullptr, nullptr);
        res.t.push_back((s + 1) * T);
        res.q.push_back(f.g.directflow[1][n + 1] / 1000 * cs / T);  // m3/s per m width
    }
    res.lastDepth = f.g.S[1][n] / 1000;
    return res;
}
}  // namespace

TEST(OverlandFlow, KinematicWaveOnAPlane) {
    const double a = 10 * std::sqrt(0.01), i = 10.0 / 3600 / 1000, L = 1000;
    const double te = std::pow(L / (a * std::pow(i, 2.0 / 3)), 0.6);
    ASSERT_NEAR(te, 10532, 1);
    for (int method : {2, 5}) {
        const WaveResult w = KinematicWave(method, method == 5 ? 1 : 10, 3 * te / 3600 + 0.1);
        const double qe = i * L;
        EXPECT_NEAR(w.q.back() / qe, 1, 1e-6) << method;
        double se = 0;
        int ns = 0;
        double first = -1;
        for (size_t k = 0; k < w.t.size(); ++k) {
            // outflow over the sub-step ends at t; compare at its middle
            const double tm = w.t[k] - 30;
            if (tm > 0.3 * te && tm < 0.95 * te) {
                const double exact = a * std::pow(i * tm, 5.0 / 3);
                se += (w.q[k] - exact) * (w.q[k] - exact) / (exact * exact);
                ++ns;
            }
            if (first < 0 && w.q[k] >= 0.99 * qe) first = w.t[k];
        }
        EXPECT_LT(std::sqrt(se / ns), 0.05) << method;
        EXPECT_GE(first, 1.0 * te) << method;
        EXPECT_LE(first, 1.2 * te) << method;
        // Methods 1 and 2 follow the terrain; method 5 the water surface, so the last
        // land cell falls its own depth more into the river cell: 10 sqrt(S0 + h / cs) h^(5/3) = i L.
        double depth = std::pow(i * L / a, 0.6);
        if (method == 5) {
            double lo = 0, hi = 1;
            for (int k = 0; k < 200; ++k) {
                const double m = (lo + hi) / 2;
                (10 * std::sqrt(0.01 + m / 10) * std::pow(m, 5.0 / 3) < i * L ? lo : hi) = m;
            }
            depth = lo;
        }
        EXPECT_NEAR(w.lastDepth / depth, 1, 0.01) << method;
    }
}

TEST(OverlandFlow, SameBitsAtAnyThreadCount) {
    for (int method : {1, 2, 3, 4, 5, 6}) {
        std::vector<std::vector<double>> results;
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            OverlandField f(64, 64, 10);
            f.p.method = method;
            f.p.minDt = 1;
            f.p.maxDt = 60;
            Build(f, RANDOM);
            SubstepWork w;
            for (int s = 0; s < 2; ++s) {
                for (int r = 1; r <= 64; ++r)
                    for (int c = 1; c <= 64; ++c) f.g.directflow[r][c] = f.g.S[r][c] + 10;
                RunOverlandSubstep(f.g, f.p, f.friction, 60, w, nullptr, nullptr, nullptr);
            }
            std::vector<double> v;
            for (int r = 1; r <= 64; ++r)
                for (int c = 1; c <= 64; ++c) v.push_back(f.g.S[r][c]), v.push_back(f.g.directflow[r][c]);
            results.push_back(v);
        }
        omp_set_num_threads(2);
        EXPECT_EQ(results[0], results[1]) << method;
        EXPECT_EQ(results[0], results[2]) << method;
    }
}

// Tracers move with the water: total mass (surface water plus delivered) closes, and
// water of one concentration everywhere keeps that concentration, also for a tracer the
// soil hands over (and the river takes) as an amount: concentration x mm of the water.
TEST(OverlandFlow, TracerMassClosesAndUniformStaysUniform) {
    for (int method : {1, 2, 3, 4}) {
        OverlandField f(16, 16, 10);
        f.p.method = method;
        f.p.minDt = 2;
        f.p.maxDt = 60;
        Build(f, RANDOM);
        memory_handling mem;
        std::vector<gridmatrix> owned;
        auto grid = [&]() {
            gridmatrix m = mem.matrix(0, 17, 0, 17, 0);
            owned.push_back(m);
            return m;
        };
        std::vector<TracerGrids> tracers(4);
        for (auto& t : tracers) t.cW = grid(), t.cD = grid(), t.cS = grid(), t.inflow = grid();
        tracers[2].amount = tracers[3].amount = true;
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(0.5, 2);
        double mass0 = 0, amount0 = 0;
        for (int r = 1; r <= 16; ++r)
            for (int c = 1; c <= 16; ++c) {
                const double q = 10 + 5 * u(rng);
                f.g.directflow[r][c] = q;
                tracers[0].cD[r][c] = u(rng);      // varying
                tracers[1].cD[r][c] = 3.0;         // uniform
                tracers[2].cD[r][c] = q * u(rng);  // varying amount
                tracers[3].cD[r][c] = q * 3.0;     // uniform, as an amount
                mass0 += q * tracers[0].cD[r][c];
                amount0 += tracers[2].cD[r][c];
            }
        SubstepWork w;
        RunOverlandSubstep(f.g, f.p, f.friction, 600, w, &tracers, nullptr, nullptr);
        double mass = 0, amount = 0, delivered = 0;
        for (int r = 1; r <= 16; ++r)
            for (int c = 1; c <= 16; ++c) {
                mass += f.g.S[r][c] * tracers[0].cS[r][c];
                amount += f.g.S[r][c] * tracers[2].cS[r][c];
                if (f.g.River(r, c)) {
                    mass += f.g.directflow[r][c] * tracers[0].cD[r][c];
                    amount += tracers[2].cD[r][c];
                    delivered += f.g.directflow[r][c];
                }
                if (f.g.S[r][c] > 0) {
                    EXPECT_NEAR(tracers[1].cS[r][c], 3.0, 1e-12) << method;
                    EXPECT_NEAR(tracers[3].cS[r][c], 3.0, 1e-12) << method;
                }
                if (f.g.River(r, c) && f.g.directflow[r][c] > 0) {
                    EXPECT_NEAR(tracers[1].cD[r][c], 3.0, 1e-12);
                    EXPECT_NEAR(tracers[3].cD[r][c], 3.0 * f.g.directflow[r][c], 1e-12 * f.g.directflow[r][c]);
                }
            }
        EXPECT_GT(delivered, 0) << method;
        EXPECT_NEAR(mass, mass0, 1e-10 * mass0) << method;
        EXPECT_NEAR(amount, amount0, 1e-10 * amount0) << method;
        for (gridmatrix m : owned) mem.free_matrix(m, 0, 17, 0, 17);
    }
}

// The storage update's inflow and outflow of every cell, border and interior, against a
// plain sum over the neighbours in the order N to NW (zone nodata cells send nothing),
// on random fluxes of either sign; a cell without water gets no velocity and no flux
// whatever its weights and earlier velocities say.
TEST(OverlandFlow, GatheredFlowsAndDryCellsMatchTheirPlainForms) {
    const int n = 7, m = 9;
    OverlandField f(n, m, 10);
    std::mt19937 rng(36);
    std::uniform_real_distribution<double> u(-0.2, 1);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= m; ++c)
            if ((r * 5 + c * 3) % 7 == 0) f.SetZone(r, c, 0);
    f.Finish();
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= m; ++c)
            for (int j = 0; j <= 8; ++j) f.g.flux[r][c][j] = u(rng);
    const double dt = 37;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= m; ++c) {
            GatherInflows(f.g, f.p, r, c, dt);
            double in = 0, out = 0;
            for (int j = 1; j <= 8; ++j) {
                const int rr = r + kDr[j], cc = c + kDc[j];
                if (rr >= 1 && rr <= n && cc >= 1 && cc <= m && f.g.ref[rr][cc] != f.g.nodata &&
                    f.g.flux[rr][cc][Opposite(j)] > 0)
                    in += f.g.flux[rr][cc][Opposite(j)];
                if (f.g.flux[r][c][j] > 0) out += f.g.flux[r][c][j];
            }
            EXPECT_EQ(f.g.qin[r][c], in * dt * (1000 / (f.p.cs * f.p.cs))) << r << " " << c;
            EXPECT_EQ(f.g.qout[r][c], out * dt * (1000 / (f.p.cs * f.p.cs))) << r << " " << c;
        }

    f.g.h[4][4] = 0;
    for (int j = 1; j <= 8; ++j) f.g.weights[4][4][j] = 0.125, f.g.vel[4][4][j] = 0.3;
    f.g.vel[4][4][0] = 3;
    CalcFlowVelocity(f.g, f.p, f.friction[0], 4, 4, 0, 0, 2);
    for (int j = 0; j <= 8; ++j) EXPECT_EQ(f.g.flux[4][4][j], 0) << j;
    for (int j = 1; j <= 8; ++j) EXPECT_EQ(f.g.vel[4][4][j], 0) << j;
    EXPECT_EQ(f.g.fluxGrid[4][4], 0);
}

namespace {

// One sub-step as a plain serial loop over every computed cell, each pass over all cells
// in turn: the sub-step's sequence without its parallel region and without the marks
// that let cells without water skip their work.
long PlainSubstep(OverlandField& f, double T) {
    const OverlandGrids& g = f.g;
    const Params& p = f.p;
    std::vector<int> cases(g.zoneIndex.size(), 0);
    auto each = [&](auto&& body) {
        for (int r = 1; r <= g.nrows; ++r)
            for (int c = 1; c <= g.ncols; ++c)
                if (g.Computed(r, c)) body(r, c);
    };
    each([&](int r, int c) {
        g.h[r][c] = g.directflow[r][c] / 1000;
        g.S[r][c] = g.directflow[r][c];
        g.directflow[r][c] = 0;
    });
    double dt = p.minDt, elapsed = 0;
    int step = 0, refresh = 0, G = 0;
    while (elapsed < T - p.minDt / 2) {
        each([&](int r, int c) {
            int& k = cases[g.At(r, c)];
            if (step >= 1 && TerrainWeights(p)) {
                KeepTerrainWeights(g, r, c, k);
            } else {
                double slope, angle;
                k = CalcFlowDirection(g, p, r, c, slope, angle);
                CalcOutflows(g, p, r, c, k, step, slope, angle);
            }
            CalcFlowVelocity(g, p, f.friction[static_cast<size_t>(g.frictionIndex[g.At(r, c)])], r, c, step, refresh,
                             k);
        });
        if (step == 0) {
            double P = 1e36;
            for (int r = 1; r <= g.nrows; ++r) P = std::min(P, CourantRow(g, p, r));
            dt = InnerStepLength(T, P, p.minDt, p.maxDt);
            G = static_cast<int>(T / dt) + 1;
        }
        if (step == refresh) refresh = step + static_cast<int>(G / (T / p.maxDt));
        ++step;
        each([&](int r, int c) { LimitOutflow(g, p, r, c, dt); });
        each([&](int r, int c) {
            GatherInflows(g, p, r, c, dt);
            const double S = g.S[r][c];
            double qout = g.qout[r][c];
            double keep = S - qout;
            if (keep < 0) qout = S, keep = 0;
            double Sn = keep + g.qin[r][c];
            if (Sn < 0) Sn = 0;
            g.qout[r][c] = qout;
            if (g.River(r, c)) {
                g.directflow[r][c] += Sn;
                g.S[r][c] = 0;
                g.h[r][c] = 0;
            } else {
                g.directflow[r][c] = 0;
                g.S[r][c] = Sn;
                g.h[r][c] = Sn / 1000;
            }
        });
        elapsed += dt;
    }
    return step;
}

// Every value the sub-step writes, cell by cell.
std::vector<double> Written(const OverlandField& f) {
    const OverlandGrids& g = f.g;
    std::vector<double> v;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            for (gridmatrix m : {g.S, g.h, g.directflow, g.qin, g.qout, g.fluxGrid, g.velGrid}) v.push_back(m[r][c]);
            for (int j = 0; j <= 9; ++j) v.push_back(g.vel[r][c][j]), v.push_back(g.flux[r][c][j]);
            for (int j = 0; j <= 8; ++j) v.push_back(g.weights[r][c][j]);
        }
    return v;
}

}  // namespace

// Cells without water skip the passes that would rewrite what they hold, and inner steps
// in which nothing moves are only counted: against the plain sequence of passes the
// results are the same bits and inner steps, at one and several threads, on a field of
// wet and dry patches with a pit, a river, nodata cells and (all methods) a cell of
// another instance that keeps sending water in, or (methods 1 and 2) without it, so
// that the water comes to rest within the sub-step.
TEST(OverlandFlow, DryCellsSkippingWorkGiveThePlainBits) {
    const int n = 24, m = 20;
    auto build = [&](OverlandField& f, int method, bool sender) {
        f.p.method = method;
        f.p.minDt = 2;
        f.p.maxDt = 40;
        f.friction[0].cultivation = method == 4 ? 2 : 3;
        std::mt19937 rng(36);
        std::uniform_real_distribution<double> u(0, 0.3);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c) f.g.z[r][c] = 0.03 * std::abs(c - 14) + 0.01 * r + u(rng);
        f.g.z[6][5] -= 2;  // pit
        for (int r = 1; r <= n; ++r) f.SetRiver(r, 14, true);
        f.SetZone(3, 17, 0);
        f.SetZone(18, 4, 0);
        if (sender) f.g.ref[12][8] = 0;  // inside the grid, computed by another instance
        f.Finish();
        if (sender)
            for (int j = 1; j <= 8; ++j) f.g.flux[12][8][j] = 0.002;
        PrepareBorderAndCurvature(f.g, f.p);
    };
    // With the sender: patches all over; without: on the pit and its neighbours and on the
    // river only, so that the water comes to rest.
    auto rain = [&](OverlandField& f, int s, bool sender) {
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c) {
                const bool patch = sender ? (r <= 7 && c <= 8) || (s == 1 && r >= 16 && c >= 15) || (r + c) % 13 == 0
                                          : (std::abs(r - 6) <= 1 && std::abs(c - 5) <= 1) || c == 14;
                f.g.directflow[r][c] = (f.g.River(r, c) ? 0.0 : f.g.S[r][c]) + (patch ? 8.0 : 0.0);
            }
    };
    struct Case {
        int method;
        bool sender;
    };
    for (const Case k : {Case{1, true}, Case{2, true}, Case{3, true}, Case{4, true}, Case{5, true}, Case{1, false},
                         Case{2, false}}) {
        OverlandField plain(n, m, 10);
        build(plain, k.method, k.sender);
        std::vector<long> steps;
        for (int s = 0; s < 3; ++s) {
            rain(plain, s, k.sender);
            steps.push_back(PlainSubstep(plain, 1800));
        }
        const std::vector<double> expected = Written(plain);
        for (int threads : {1, 3, 8}) {
            omp_set_num_threads(threads);
            OverlandField f(n, m, 10);
            build(f, k.method, k.sender);
            SubstepWork w;
            for (int s = 0; s < 3; ++s) {
                rain(f, s, k.sender);
                RunOverlandSubstep(f.g, f.p, f.friction, 1800, w, nullptr, nullptr, nullptr);
                EXPECT_EQ(w.innerSteps, steps[static_cast<size_t>(s)]);
            }
            EXPECT_TRUE(Written(f) == expected)
                << "method " << k.method << (k.sender ? " with" : " without") << " sender, " << threads << " threads";
        }
    }
    omp_set_num_threads(2);
}
