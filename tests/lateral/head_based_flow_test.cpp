// Head-based overland flow: per sub-basin and inner step the surface volume before
// equals the volume after plus the water delivered to its river cells.
#include <gtest/gtest.h>

#include <cmath>

#include "lateral/overland_field.h"
#include "lateral/overland_substep.h"

using namespace overland;

namespace {

// Two sub-basins side by side on a tilted plane; land cells have river grids nodata.
void Build(OverlandField& f, int flowControl, bool riverInBoth) {
    const int n = f.g.nrows, m = f.g.ncols;
    f.p.method = 6;
    f.p.flowControl = flowControl;
    f.p.minDt = 1;
    f.p.maxDt = 30;
    f.p.velSteps = 200;
    f.p.velError = 1e-12;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= m; ++c) {
            f.g.z[r][c] = 0.02 * (m - c) + 0.005 * r + 0.001 * ((r * c) % 5);
            f.SetZone(r, c, c <= m / 2 ? 1 : 2);
        }
    f.SetRiver(n / 2, m, true);
    if (riverInBoth) f.SetRiver(n / 2, m / 2, true);
    f.Finish();
}

struct Volumes {
    std::vector<double> held;  // per sub-basin: storage [mm x cells]
};

std::vector<double> Held(const OverlandField& f) {
    std::vector<double> v(static_cast<size_t>(f.g.zoneCount) + 1, 0);
    for (int r = 1; r <= f.g.nrows; ++r)
        for (int c = 1; c <= f.g.ncols; ++c) {
            const int k = f.g.zoneIndex[f.g.At(r, c)];
            v[k] += std::max(f.g.h[r][c] - f.g.z[r][c], 0.0) * 1000;
        }
    return v;
}

std::vector<double> Delivered(const OverlandField& f) {
    std::vector<double> v(static_cast<size_t>(f.g.zoneCount) + 1, 0);
    for (int r = 1; r <= f.g.nrows; ++r)
        for (int c = 1; c <= f.g.ncols; ++c)
            if (f.g.River(r, c)) v[f.g.zoneIndex[f.g.At(r, c)]] += f.g.directflow[r][c];
    return v;
}

}  // namespace

TEST(HeadBasedFlow, SubBasinsCloseEveryInnerStepWithoutExchange) {
    OverlandField f(12, 12, 10);
    Build(f, 3, true);
    for (int r = 1; r <= 12; ++r)
        for (int c = 1; c <= 12; ++c) f.g.directflow[r][c] = 30;
    SubstepWork w;
    // Sub-step start: every cell's input is on the surface.
    std::vector<double> start(3, 0);
    for (int r = 1; r <= 12; ++r)
        for (int c = 1; c <= 12; ++c) start[f.g.zoneIndex[f.g.At(r, c)]] += 30;
    double worst = 0;
    int steps = 0;
    InnerStepHook hook = [&](int, double) {
        const auto held = Held(f), out = Delivered(f);
        for (int k = 1; k <= 2; ++k) worst = std::max(worst, std::fabs(held[k] + out[k] - start[k]) / start[k]);
        ++steps;
    };
    RunOverlandSubstep(f.g, f.p, f.friction, 600, w, nullptr, nullptr, &hook);
    EXPECT_GT(steps, 1);
    EXPECT_LT(worst, 1e-12);
    const auto out = Delivered(f);
    EXPECT_GT(out[1], 0);
    EXPECT_GT(out[2], 0);
    // Nothing crossed the border: no water created or dropped.
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(w.head.dropped[k], 0);
        EXPECT_LT(w.head.floorCreated[k], 1e-9 * start[k]);
    }
}

TEST(HeadBasedFlow, SubBasinWithoutRiverDrainsIntoItsNeighbour) {
    OverlandField f(12, 12, 10);
    Build(f, 1, false);
    double total = 0;
    for (int r = 1; r <= 12; ++r)
        for (int c = 1; c <= 12; ++c) f.g.directflow[r][c] = 30, total += 30;
    SubstepWork w;
    for (int s = 0; s < 3; ++s) {
        if (s > 0)
            for (int r = 1; r <= 12; ++r)
                for (int c = 1; c <= 12; ++c) {
                    if (f.g.River(r, c)) total -= f.g.directflow[r][c];
                    f.g.directflow[r][c] = f.g.River(r, c) ? 0.0 : f.g.S[r][c];
                }
        RunOverlandSubstep(f.g, f.p, f.friction, 600, w, nullptr, nullptr, nullptr);
        const auto held = Held(f), out = Delivered(f);
        EXPECT_EQ(out[1], 0);  // no river of its own
        const double created = w.head.floorCreated[1] + w.head.floorCreated[2];
        const double dropped = w.head.dropped[1] + w.head.dropped[2];
        EXPECT_NEAR(held[1] + held[2] + out[2] + dropped - created, total, 1e-12 * total) << s;
        EXPECT_LT(dropped + created, 1e-6 * total) << s;
    }
}

TEST(HeadBasedFlow, DryCellKeepsItsHeadAndRiverStaysAtTerrain) {
    OverlandField f(3, 3, 10);
    f.p.method = 6;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) f.g.z[r][c] = 1;
    f.g.z[2][2] = 0.5;
    f.SetRiver(1, 1, true);
    f.Finish();
    f.g.directflow[2][2] = 10;  // surrounded by dry higher cells
    f.g.directflow[1][1] = 10;
    SubstepWork w;
    RunOverlandSubstep(f.g, f.p, f.friction, 60, w, nullptr, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(f.g.h[2][2], 0.51);
    EXPECT_DOUBLE_EQ(f.g.h[1][1], 1);
}

TEST(HeadBasedFlow, BorderWaterReachesTheRiverOfTheSubBasinItEnters) {
    // One land cell of sub-basin 2, which has no river, drains into the river cell of
    // sub-basin 1 in the middle of a 3 x 3 grid, from each of the four sides; the other
    // cells are dry and higher. All its water must reach sub-basin 1's river.
    const int sides[4][2] = {{1, 2}, {3, 2}, {2, 1}, {2, 3}};  // N, S, W, E of the river
    for (const auto& side : sides) {
        OverlandField f(3, 3, 10);
        f.p.method = 6;
        f.p.flowControl = 1;
        f.p.minDt = 1;
        f.p.maxDt = 30;
        f.p.velSteps = 200;
        f.p.velError = 1e-12;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) {
                f.g.z[r][c] = 1;
                f.SetZone(r, c, 1);
            }
        const int lr = side[0], lc = side[1];
        f.g.z[2][2] = 0.5;
        f.g.z[lr][lc] = 0.6;
        f.SetZone(lr, lc, 2);
        f.SetRiver(2, 2, true);
        f.Finish();
        f.g.directflow[lr][lc] = 30;
        SubstepWork w;
        RunOverlandSubstep(f.g, f.p, f.friction, 600, w, nullptr, nullptr, nullptr);
        const auto held = Held(f), out = Delivered(f);
        const std::string where = "land cell " + std::to_string(lr) + "," + std::to_string(lc);
        EXPECT_GT(out[1], 1) << where;
        EXPECT_NEAR(held[1] + held[2] + out[1], 30, 1e-9) << where;
        EXPECT_LT(w.head.dropped[2], 1e-9) << where;
        EXPECT_LT(w.head.floorCreated[1] + w.head.floorCreated[2], 1e-9) << where;
    }
}

// Heavy ponding with the sweeps cut short (a loose convergence limit, few sweeps, as in
// a daily run with four sub-steps), on cells of 1 m where a face's conductance far
// exceeds a cell's storage per inner step, so the heads the sweeps leave are far from
// settled. Whatever heads they leave, every inner step of every sub-step keeps the
// water of each sub-basin (no exchange across borders) and of the basin (with
// exchange): standing water plus what the rivers took equals what was handed in. No
// cell holds a negative storage, and a cell's head is its terrain plus its storage.
TEST(HeadBasedFlow, UnsettledSweepsNeitherMakeNorLoseWater) {
    struct fixture {
        const char* name;
        int rows, cols, flowControl, sweeps;
    };
    const fixture cases[] = {{"two sub-basins apart, two sweeps", 8, 8, 3, 2},
                             {"two sub-basins together, ten sweeps", 8, 8, 1, 10}};
    for (const fixture& x : cases) {
        OverlandField f(x.rows, x.cols, 1);
        f.p.method = 6;
        f.p.flowControl = x.flowControl;
        f.p.velSteps = x.sweeps;
        f.p.velError = 1e-3;
        f.p.minDt = 60;
        f.p.maxDt = 3600;
        for (int r = 1; r <= x.rows; ++r)
            for (int c = 1; c <= x.cols; ++c) {
                f.g.z[r][c] = 0.002 * (x.cols - c) + 0.01 * std::sin(1.7 * r) * std::cos(2.3 * c);
                f.SetZone(r, c, c <= x.cols / 2 ? 1 : 2);
            }
        f.SetRiver(x.rows / 2, x.cols, true);
        f.SetRiver(x.rows / 2, x.cols / 2, true);
        f.Finish();
        const int Z = f.g.zoneCount;
        std::vector<double> total(static_cast<size_t>(Z) + 1, 0);
        SubstepWork w;
        double worst = 0, lowest = 0, offHead = 0;
        int steps = 0;
        for (int s = 0; s < 4; ++s) {
            for (int r = 1; r <= x.rows; ++r)
                for (int c = 1; c <= x.cols; ++c) {
                    const int k = f.g.zoneIndex[f.g.At(r, c)];
                    if (f.g.River(r, c)) total[k] -= f.g.directflow[r][c];
                    // heavy rain on every other land cell in the first two sub-steps
                    const double rain = s < 2 && (r + c + s) % 2 == 0 ? 200.0 : 0.0;
                    f.g.directflow[r][c] = f.g.River(r, c) ? 0.0 : f.g.S[r][c] + rain;
                    total[k] += f.g.River(r, c) ? 0.0 : rain;
                }
            InnerStepHook hook = [&](int, double) {
                const auto held = Held(f), out = Delivered(f);
                double all = 0, in = 0;
                for (int k = 1; k <= Z; ++k) {
                    all += held[k] + out[k];
                    in += total[k];
                    if (x.flowControl == 3) worst = std::max(worst, std::fabs(held[k] + out[k] - total[k]) / total[k]);
                }
                worst = std::max(worst, std::fabs(all - in) / in);
                for (int r = 1; r <= x.rows; ++r)
                    for (int c = 1; c <= x.cols; ++c) {
                        lowest = std::min(lowest, f.g.S[r][c]);
                        if (!f.g.River(r, c))
                            offHead = std::max(offHead, std::fabs(f.g.h[r][c] - f.g.z[r][c] - f.g.S[r][c] / 1000));
                    }
                ++steps;
            };
            RunOverlandSubstep(f.g, f.p, f.friction, 21600, w, nullptr, nullptr, &hook);
        }
        EXPECT_GT(steps, 4) << x.name;
        EXPECT_LT(worst, 1e-10) << x.name;
        EXPECT_EQ(lowest, 0) << x.name;
        EXPECT_LT(offHead, 1e-12) << x.name;
        for (int k = 1; k <= Z; ++k) {
            EXPECT_LT(w.head.floorCreated[k], 1e-9 * total[k]) << x.name << ", sub-basin " << k;
            EXPECT_EQ(w.head.dropped[k], 0) << x.name << ", sub-basin " << k;
        }
    }
}

namespace {

// The heavy-ponding fixture of the test above: cells of 1 m, sweeps cut short, so the
// outflow limit acts in most inner steps.
void BuildPonded(OverlandField& f, int flowControl, int sweeps) {
    const int n = f.g.nrows, m = f.g.ncols;
    f.p.method = 6;
    f.p.flowControl = flowControl;
    f.p.velSteps = sweeps;
    f.p.velError = 1e-3;
    f.p.minDt = 60;
    f.p.maxDt = 3600;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= m; ++c) {
            f.g.z[r][c] = 0.002 * (m - c) + 0.01 * std::sin(1.7 * r) * std::cos(2.3 * c);
            f.SetZone(r, c, c <= m / 2 ? 1 : 2);
        }
    f.SetRiver(n / 2, m, true);
    f.SetRiver(n / 2, m / 2, true);
    f.Finish();
}

}  // namespace

// Tracers travel with the water: over sub-steps with rain of varying concentration, the
// tracer on the surface plus what the rivers took equals what was handed in, for a
// tracer handed over as a concentration and one handed over (and delivered) as an
// amount; water of 1 mg/l everywhere stays at 1 mg/l on the surface and in the rivers,
// also where the water left standing is kept as an amount (the silting-up model's
// store: 1 mg/l x its mm). On a long steep slope with hour-long inner steps, a chain of
// more than 16 cells each sends on more than it held, so the concentrations they send
// have not settled when the passes that mix them stop: the mass still closes.
TEST(HeadBasedFlow, TracersTravelWithTheWater) {
    struct fixture {
        const char* name;
        int flowControl, sweeps;
        int rows, cols;  // slope: a strip of rows x cols, rivers along the east edge
        bool slope;
    };
    const fixture cases[] = {{"sub-basins apart, two sweeps", 3, 2, 8, 8, false},
                             {"sub-basins together, settled", 1, 200, 8, 8, false},
                             {"long steep slope", 1, 200, 2, 40, true}};
    for (const fixture& x : cases) {
        const int n = x.rows, m = x.cols;
        OverlandField f(n, m, 1);
        if (x.slope) {
            f.p.method = 6;
            f.p.flowControl = x.flowControl;
            f.p.velSteps = x.sweeps;
            f.p.minDt = f.p.maxDt = 3600;
            for (int r = 1; r <= n; ++r) {
                for (int c = 1; c <= m; ++c) f.g.z[r][c] = 0.5 * (m - c);
                f.SetRiver(r, m, true);
            }
            f.Finish();
        } else {
            BuildPonded(f, x.flowControl, x.sweeps);
        }
        if (x.sweeps > 100) f.p.velError = 1e-12;
        memory_handling mem;
        std::vector<gridmatrix> owned;
        auto grid = [&]() {
            gridmatrix g = mem.matrix(0, n + 1, 0, m + 1, 0);
            owned.push_back(g);
            return g;
        };
        std::vector<TracerGrids> tracers(5);
        for (auto& t : tracers) t.cW = grid(), t.cD = grid(), t.cS = grid(), t.inflow = grid();
        tracers[2].amount = tracers[3].amount = tracers[4].amount = true;  // 0, 2: varying; 1, 3, 4: 1 mg/l
        tracers[4].storeAmount = true;
        double in = 0, inAmount = 0, out = 0, outAmount = 0, worstUniform = 0, delivered = 0;
        size_t longestChain = 0;
        SubstepWork w;
        for (int s = 0; s < 3; ++s) {
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= m; ++c) {
                    if (f.g.River(r, c)) {
                        delivered += f.g.directflow[r][c];
                        out += f.g.directflow[r][c] * tracers[0].cD[r][c];
                        outAmount += tracers[2].cD[r][c];
                    }
                    const double stays = f.g.River(r, c) ? 0.0 : f.g.S[r][c];
                    const double rain = s < 2 && (r + c + s) % 2 == 0 ? 200.0 : 0.0;
                    const double conc = 0.5 + 0.1 * ((r * 3 + c * 5 + s) % 7);
                    const double q = stays + rain;
                    f.g.directflow[r][c] = q;
                    // the soil hands the standing water back with its own tracer
                    const double mass = stays * tracers[0].cS[r][c] + rain * conc;
                    const double amount = stays * tracers[2].cS[r][c] + rain * conc;
                    in += rain * conc, inAmount += rain * conc;
                    tracers[0].cD[r][c] = q > 0 ? mass / q : 0.0;
                    tracers[1].cD[r][c] = 1.0;
                    tracers[2].cD[r][c] = amount;
                    tracers[3].cD[r][c] = q;
                    tracers[4].cD[r][c] = tracers[4].cS[r][c] + rain;  // the store's amount and the rain's
                }
            // The longest run of cells in a row that sent more than they held.
            InnerStepHook hook = [&](int, double) {
                const std::vector<int>& mix = w.head.mixCells;
                for (size_t j = 0, run = 1; j + 2 < mix.size(); j += 2) {
                    run = mix[j + 2] == mix[j] && mix[j + 3] == mix[j + 1] + 1 ? run + 1 : 1;
                    longestChain = std::max(longestChain, run);
                }
            };
            RunOverlandSubstep(f.g, f.p, f.friction, 21600, w, &tracers, nullptr, &hook);
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= m; ++c) {
                    if (f.g.S[r][c] > 0) {
                        worstUniform = std::max(worstUniform, std::fabs(tracers[1].cS[r][c] - 1));
                        worstUniform = std::max(worstUniform, std::fabs(tracers[3].cS[r][c] - 1));
                        worstUniform = std::max(worstUniform, std::fabs(tracers[4].cS[r][c] / f.g.S[r][c] - 1));
                    } else {
                        worstUniform = std::max(worstUniform, std::fabs(tracers[4].cS[r][c]));
                    }
                    const double q = f.g.directflow[r][c];
                    if (f.g.River(r, c) && q > 0) {
                        worstUniform = std::max(worstUniform, std::fabs(tracers[1].cD[r][c] - 1));
                        worstUniform = std::max(worstUniform, std::fabs(tracers[3].cD[r][c] / q - 1));
                    }
                }
        }
        double stored = 0, storedAmount = 0;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= m; ++c) {
                stored += f.g.S[r][c] * tracers[0].cS[r][c];
                storedAmount += f.g.S[r][c] * tracers[2].cS[r][c];
                if (f.g.River(r, c)) {
                    delivered += f.g.directflow[r][c];
                    out += f.g.directflow[r][c] * tracers[0].cD[r][c];
                    outAmount += tracers[2].cD[r][c];
                }
            }
        EXPECT_GT(delivered, 100) << x.name;
        if (x.slope) {
            EXPECT_GT(longestChain, 16u) << x.name;
        }
        EXPECT_LT(worstUniform, 1e-12) << x.name;
        EXPECT_NEAR(stored + out, in, 1e-9 * in) << x.name;
        EXPECT_NEAR(storedAmount + outAmount, inAmount, 1e-9 * inAmount) << x.name;
        for (gridmatrix g : owned) mem.free_matrix(g, 0, n + 1, 0, m + 1);
    }
}

// The flux stacks hold the flows each inner step applied: where the outflow limit acts,
// a land cell's change of water is its written inflows less its written outflows
// (levels 1 and 7 positive inwards, 3 and 5 outwards), and the velocities follow.
TEST(HeadBasedFlow, WrittenFluxesAreTheFlowsApplied) {
    const int n = 8;
    OverlandField f(n, n, 1);
    BuildPonded(f, 1, 2);
    std::vector<double> before(static_cast<size_t>(n + 2) * (n + 2), 0);
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            const double rain = (r + c) % 2 == 0 ? 200.0 : 0.0;
            f.g.directflow[r][c] = rain;
            before[f.g.At(r, c)] = rain;
        }
    SubstepWork w;
    double worst = 0, moved = 0;
    bool limited = false, velocityFollows = true;
    InnerStepHook hook = [&](int step, double dt) {
        const double used = step == 1 ? f.p.minDt : dt;
        for (double g : w.head.give) limited = limited || g < 1;
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                const size_t i = f.g.At(r, c);
                if (f.g.River(r, c)) continue;
                const double* fl = f.g.flux[r][c];
                const double* ve = f.g.vel[r][c];
                const double net = (fl[1] + fl[7] - fl[3] - fl[5]) * used * 1000;  // mm on 1 m2
                const double change = f.g.S[r][c] - before[i];
                worst = std::max(worst, std::fabs(change - net));
                moved += std::fabs(change);
                for (int j = 1; j <= 7; j += 2)
                    if ((fl[j] == 0) != (ve[j] == 0) || fl[j] * ve[j] < 0) velocityFollows = false;
                before[i] = f.g.S[r][c];
            }
    };
    RunOverlandSubstep(f.g, f.p, f.friction, 21600, w, nullptr, nullptr, &hook);
    EXPECT_TRUE(limited);
    EXPECT_GT(moved, 100);
    EXPECT_LT(worst, 1e-9);
    EXPECT_TRUE(velocityFollows);
}
