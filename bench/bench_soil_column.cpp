// The soil column kernel over a grid of columns: 400 x 500 columns of 10 layers
// (0.05-0.3 m) of three soils, tables at 0.3-1.5 m, one vegetation layer, hourly steps
// of 4 sub-steps with one inner step each: 6 h of 5 mm/h, then dry hours. Rows run in
// parallel with the run-time schedule, one workspace per thread for the whole region;
// the timed runs use the schedule the program gets when OMP_SCHEDULE is unset (one row
// at a time to whichever thread is free), the check of the bits a static one.
//
// Prints cell-substeps per second at 1 and 8 threads, the mean iteration count, ns per
// layer-iteration beside a plain loop doing only the three soil look-ups, checks that
// the water-content checksum is the same bits at 1, 2 and 8 threads and under a
// static schedule, and counts allocations inside the timed region (must be 0).
//
//   bench_soil_column [rows (400)] [columns (500)] [dry hours (6)]
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "settings/soil_table.h"
#include "unsatzone/column_kernel.h"

#include "allocation_counter.h"

namespace {

using namespace soilcolumn;

constexpr int kLayers = 10;
constexpr int kSubsteps = 4;
constexpr double kSubstep_s = 3600.0 / kSubsteps;

struct vgset {
    double ts, tr, alpha, n, ks;
};

soiltyperecord makeSoil(const vgset& s, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.05, 0.3);
    soiltyperecord r(1);
    const size_t n1 = kLayers + 1;
    r.layerCount = kLayers;
    r.thickness.assign(n1, 0);
    for (size_t k = 1; k < n1; ++k) r.thickness[k] = u(rng);
    r.thickness[0] = r.thickness[1];
    r.theta_sat.assign(n1, s.ts);
    r.theta_res.assign(n1, s.tr);
    r.alpha.assign(n1, s.alpha);
    r.Par_n.assign(n1, s.n);
    r.Par_m.assign(n1, 1 - 1 / s.n);
    r.Par_tau.assign(n1, 0.5);
    r.ksat.assign(n1, s.ks);
    r.maxratio = 1000;
    r.EvapMaxDepth = r.thickness[1];
    r.PMacroThresh = 1000 / 3.6e6;
    r.MacroDepth = 1;
    r.CapacityRedu = 1;
    r.RetentionTable.assign(n1, retentiontable{});
    for (int k = 0; k <= kLayers; ++k) r.MakeRetentionTables(k);
    return r;
}

// The grid's columns: stacks and carried state, contiguous per quantity.
struct Grid {
    int rows, cols;
    std::vector<soiltyperecord> soils;
    std::vector<int> soilOf;
    std::vector<double> theta, h, z;  // (n + 1) per column
    std::vector<ColumnState> state;
    double iterations = 0, layerIterations = 0;
};

Grid makeGrid(int rows, int cols) {
    std::mt19937_64 rng(20261214);
    Grid g{rows, cols, {}, {}, {}, {}, {}, {}};
    g.soils.push_back(makeSoil({0.43, 0.045, 14.5, 2.68, 8.25e-5}, rng));
    g.soils.push_back(makeSoil({0.43, 0.078, 3.6, 1.56, 2.89e-6}, rng));
    g.soils.push_back(makeSoil({0.45, 0.067, 2.0, 1.41, 1.25e-6}, rng));
    const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    g.soilOf.resize(cells);
    g.theta.resize(cells * (kLayers + 1));
    g.h.resize(cells * (kLayers + 1));
    g.z.resize(cells * (kLayers + 1));
    g.state.resize(cells);
    std::uniform_real_distribution<double> u(0, 1);
    for (size_t c = 0; c < cells; ++c) {
        const int s = static_cast<int>(rng() % 3);
        const soiltyperecord& soil = g.soils[static_cast<size_t>(s)];
        g.soilOf[c] = s;
        const double W = -(0.3 + 1.2 * u(rng));  // table depth
        double* th = &g.theta[c * (kLayers + 1)];
        double* hh = &g.h[c * (kLayers + 1)];
        double* zz = &g.z[c * (kLayers + 1)];
        zz[0] = 0;
        int G = kLayers;
        for (int k = 1; k <= kLayers; ++k) {
            zz[k] = zz[k - 1] - soil.thickness[static_cast<size_t>(k)];
            const double centre = 0.5 * (zz[k - 1] + zz[k]);
            if (zz[k - 1] >= W && W >= zz[k]) G = k;
            th[k] = centre > W ? soil.GetThetaFromSuction(k, centre - W) : soil.theta_sat[1];
            hh[k] = centre > W ? centre - soil.GetSuctionFromTheta(k, th[k]) : W;
        }
        th[0] = hh[0] = 0;
        ColumnState& st = g.state[c];
        st.groundwaterLevel = G;
        st.groundwaterDistance = W;
        st.thetaInGwLevel = th[G];
    }
    return g;
}

struct Workspaces {
    std::vector<std::unique_ptr<ColumnWorkspace>> perThread;
    explicit Workspaces(int threads) {
        for (int t = 0; t < threads; ++t) perThread.push_back(std::make_unique<ColumnWorkspace>(kLayers));
    }
};

// One sub-step of every column.
void substep(Grid& g, Workspaces& ws, double rain_mm_per_h, double& iterations, double& layerIterations) {
    double it = 0, li = 0;
#pragma omp parallel reduction(+ : it, li)
    {
        ColumnWorkspace& w = *ws.perThread[static_cast<size_t>(omp_get_thread_num())];
        ColumnInputs in;
        in.dt_s = kSubstep_s;
        in.stepLength_s = 3600;
        in.innerStepsPerStep = kSubsteps;
        in.water_mm = rain_mm_per_h / kSubsteps;
        in.qbRedFactor_mm = 0.05;
        in.invKelsqlat = 2;
        in.channelDensity = 0.002;
        in.tanBeta = 0.1;
        in.potentialEvaporation_mm = 0.02;
        in.vegetationLayers = 1;
        VegetationLayerInput& v = in.vegetation[0];
        v.present = true;
        v.potentialTranspiration_mm = 0.05;
        v.rootDepth_m = 0.6;
        v.coverage = 0.7;
        v.rootDist = 1;
        v.hReduDry_m = 80;
        v.tReduWet = 0.95;
        v.limitReduWet = 0.1;
        ColumnFluxes out;
#pragma omp for schedule(runtime)
        for (int r = 0; r < g.rows; ++r) {
            for (int col = 0; col < g.cols; ++col) {
                const size_t c = static_cast<size_t>(r) * static_cast<size_t>(g.cols) + static_cast<size_t>(col);
                const soiltyperecord& soil = g.soils[static_cast<size_t>(g.soilOf[c])];
                double* th = &g.theta[c * (kLayers + 1)];
                double* hh = &g.h[c * (kLayers + 1)];
                const double* zz = &g.z[c * (kLayers + 1)];
                w.z[0] = zz[0];
                for (int k = 1; k <= kLayers; ++k) {
                    const size_t K = static_cast<size_t>(k);
                    w.dz[k] = soil.thickness[K];
                    w.thetaSat[k] = soil.theta_sat[K];
                    w.thetaRes[k] = soil.theta_res[K];
                    w.theta[k] = th[k];
                    w.h[k] = hh[k];
                    w.z[k] = zz[k];
                }
                in.soil = &soil;
                RunColumnInnerStep(w, in, g.state[c], out);
                for (int k = 1; k <= kLayers; ++k) {
                    th[k] = w.theta[k];
                    hh[k] = w.h[k];
                }
                it += out.iterations;
                li += out.iterations * kLayers;
            }
        }
    }
    iterations += it;
    layerIterations += li;
}

// Sum of all water contents in a fixed order, and its bits.
double checksum(const Grid& g) {
    double s = 0;
    for (double t : g.theta) s += t;
    return s;
}

struct RunResult {
    double seconds, checksum, iterations, layerIterations;
    long allocations;
    long cellSubsteps;
};

RunResult run(int rows, int cols, int dryHours, int threads, int warmHours) {
    Grid g = makeGrid(rows, cols);
    omp_set_num_threads(threads);
    Workspaces ws(threads);
    double it = 0, li = 0;
    const int hours = warmHours < 0 ? 6 + dryHours : warmHours;
    const long before = gAllocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    for (int hour = 0; hour < hours; ++hour)
        for (int s = 0; s < kSubsteps; ++s) substep(g, ws, hour < 6 ? 5.0 : 0.0, it, li);
    const auto t1 = std::chrono::steady_clock::now();
    const long allocations = gAllocations.load() - before;
    const long cellSubsteps = static_cast<long>(rows) * cols * hours * kSubsteps;
    return {std::chrono::duration<double>(t1 - t0).count(), checksum(g), it, li, allocations, cellSubsteps};
}

// The three look-ups of one layer-iteration in a plain loop, ns each round.
double lookupLoop() {
    std::mt19937_64 rng(1);
    soiltyperecord soil = makeSoil({0.43, 0.078, 3.6, 1.56, 2.89e-6}, rng);
    const int rounds = 5000000;
    double sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        const int k = 1 + i % kLayers;
        const double theta = 0.1 + 0.3 * static_cast<double>((static_cast<long>(i) * 7919) % 1000) / 1000.0;
        sink += soil.GetSuctionFromTheta(k, theta) + soil.GetKrelFromTheta(k, theta, 1.0) +
                soil.GetThetaFromSuction(k, 0.01 * (i % 997));
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (sink == 42) std::puts("");
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 400;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 500;
    const int dry = argc > 3 ? std::atoi(argv[3]) : 6;
    std::printf("soil columns %d x %d, %d layers, 6 h of 5 mm/h then %d dry hours, %d sub-steps per hour\n", rows,
                cols, kLayers, dry, kSubsteps);

    omp_set_schedule(omp_sched_dynamic, 1);
    const RunResult one = run(rows, cols, dry, 1, -1);
    const RunResult eight = run(rows, cols, dry, 8, -1);
    for (const auto& [name, r] : {std::pair{"1 thread ", one}, std::pair{"8 threads", eight}})
        std::printf("%s: %.3f s, %.3f M cell-substeps/s, %ld allocations in the timed region\n", name, r.seconds,
                    r.cellSubsteps / r.seconds / 1e6, r.allocations);
    std::printf("mean iterations per inner step: %.2f\n", one.iterations / one.cellSubsteps);
    std::printf("ns per layer-iteration (1 thread): %.1f; three look-ups in a plain loop: %.1f ns\n",
                one.seconds * 1e9 / one.layerIterations, lookupLoop());

    // Same bits at any thread count and schedule.
    omp_set_schedule(omp_sched_static, 0);
    const RunResult two = run(rows, cols, dry, 2, -1);
    const bool same = std::memcmp(&one.checksum, &eight.checksum, sizeof(double)) == 0 &&
                      std::memcmp(&one.checksum, &two.checksum, sizeof(double)) == 0;
    std::printf("theta checksum %.17g at 1, 8 threads (dynamic,1) and 2 threads (static): %s\n", one.checksum,
                same ? "identical" : "DIFFERENT");
    const bool ok = same && one.allocations == 0 && eight.allocations == 0 && two.allocations == 0;
    return ok ? 0 : 1;
}
