// The soil heat kernel over a grid of columns: 300 x 400 columns of 12 layers
// (0.05-0.4 m, two soils) under a day of hourly air temperatures swinging through 0
// degC, one sub-step per hour: per column and hour the trial step that sets the heat
// steps, then the heat steps of the explicit method, method 11 and method 12 (with a
// downward water flux). Rows run in parallel with the run-time schedule, one pair of
// workspaces per thread for the whole region.
//
// Prints, per method, column-hours per second at 1 and 8 threads, ns per heat step and
// layer beside a plain tridiagonal solve of the same size, whether the temperature
// checksum is the same bits at 1 and 8 threads, and the allocations inside the timed
// region (must be 0).
//
//   bench_soil_heat [rows (300)] [columns (400)]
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
#include "unsatzone/soil_heat.h"

#include "allocation_counter.h"

namespace {

constexpr int kLayers = 12;
constexpr int kHours = 24;

// Each property vector has kLayers + 1 entries, so that layers can be addressed as 1..kLayers with
// index 0 as a filled extra slot. The thicknesses are drawn from the caller's generator, so the
// order of the makeSoil calls decides which soil gets which layers.
soiltyperecord makeSoil(double ts, double tr, double alpha, double n, double lamSolid, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.05, 0.4);
    soiltyperecord r(1);
    const size_t n1 = kLayers + 1;
    r.layerCount = kLayers;
    r.thickness.assign(n1, 0);
    for (size_t k = 1; k < n1; ++k) r.thickness[k] = u(rng);
    r.thickness[0] = r.thickness[1];
    r.theta_sat.assign(n1, ts);
    r.theta_res.assign(n1, tr);
    r.alpha.assign(n1, alpha);
    r.Par_n.assign(n1, n);
    // Par_m follows from n by the usual van Genuchten relation: n = 1.56 gives about 0.359 and n =
    // 1.09 about 0.083.
    r.Par_m.assign(n1, 1 - 1 / n);
    r.DryHeatCapacity.assign(n1, 800);
    r.DryDensity.assign(n1, 1500);
    r.DryThermalConduct.assign(n1, lamSolid);
    // The table vector gets its full size first, because the loop builds the tables in place by
    // index, 0 included. It comes last, when the parameter vectors are filled.
    r.FreezingCurveTable.assign(n1, freezingcurvetable{});
    for (int k = 0; k <= kLayers; ++k) r.MakeFreezingCurveTables(k, 1.22);
    return r;
}

// The input and state of all columns. soilOf indexes both soils and tables, so these two must keep
// the same order. T0 keeps the starting profile, while T is the copy that a run overwrites.
struct Grid {
    int rows, cols;
    std::vector<soiltyperecord> soils;
    std::vector<soilheat::ThermalTypeTable> tables;
    std::vector<int> soilOf;
    std::vector<double> theta, T, T0;  // per column, layers 1..n at [c * n + k - 1]
    std::vector<double> airBase;
    // Zero-based and row-major: row 2, column 5 of 400 columns is 805. The casts come before the
    // product, so it is formed in size_t and not in int.
    size_t at(int r, int c) const { return static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c); }
};

// Built before the timed region, with one entry per requested thread, since run() picks its pair
// by thread number. Sharing a pair would let two threads overwrite each other's column.
struct Workspaces {
    std::vector<std::unique_ptr<ColumnWorkspace>> w;
    std::vector<std::unique_ptr<soilheat::HeatWorkspace>> h;
    explicit Workspaces(int threads) {
        for (int t = 0; t < threads; ++t) {
            w.push_back(std::make_unique<ColumnWorkspace>(kLayers));
            h.push_back(std::make_unique<soilheat::HeatWorkspace>(kLayers, 0));
        }
    }
};

struct Result {
    double seconds = 0, checksum = 0, heatSteps = 0;
    long allocations = 0;
};

Result run(Grid& g, int method, int threads) {
    // Starting again from T0 gives every method and thread count the same initial state, which the
    // checksum comparison relies on.
    g.T = g.T0;
    omp_set_num_threads(threads);
    Workspaces ws(threads);
    soilheat::HeatParameters p;
    p.method = method;
    // Read after the temperature copy and the workspaces are made, so their allocations stay out
    // of the count.
    const long before = gAllocations.load();
    const auto t0 = std::chrono::steady_clock::now();
    // The reduction adds whole numbers far below 2^53, so the sum is exact whatever order the
    // threads are combined in.
    double steps = 0;
#pragma omp parallel reduction(+ : steps)
    {
        ColumnWorkspace& w = *ws.w[static_cast<size_t>(omp_get_thread_num())];
        soilheat::HeatWorkspace& h = *ws.h[static_cast<size_t>(omp_get_thread_num())];
        soilheat::HeatCell cell;
        cell.interval_min = 60;
#pragma omp for schedule(runtime)
        for (int r = 0; r < g.rows; ++r) {
            for (int c = 0; c < g.cols; ++c) {
                const size_t i = g.at(r, c);
                const soiltyperecord& soil = g.soils[static_cast<size_t>(g.soilOf[i])];
                cell.soil = &soil;
                cell.soilTable = &g.tables[static_cast<size_t>(g.soilOf[i])];
                // Equals the starting temperature of the deepest layer, so the profile begins in
                // agreement with its lower boundary.
                cell.lowerBoundary = 4;
                w.z[0] = 0;
                for (int k = 1; k <= kLayers; ++k) {
                    const size_t K = static_cast<size_t>(k);
                    w.dz[k] = soil.thickness[K];
                    w.thetaSat[k] = soil.theta_sat[K];
                    w.thetaRes[k] = soil.theta_res[K];
                    // Shifts from the flat zero-based array to the one-based workspace: column 2,
                    // layer 3 is read from 2 * 12 + 3 - 1 = 26.
                    w.theta[k] = g.theta[i * kLayers + K - 1];
                    w.q[k] = method >= 12 ? -2e-7 : 0;
                    h.T[k] = g.T[i * kLayers + K - 1];
                }
                w.q[0] = method >= 12 ? -1e-6 : 0;
                for (int hour = 0; hour < kHours; ++hour) {
                    // The swing is -7 at hour 3, 0 at hour 9 and +7 at hour 15. The base lies
                    // within -6 to 6, so every column crosses 0 degC: a base of -6 runs from -13
                    // to 1.
                    cell.airTemperature = g.airBase[i] + 7 * std::sin(2 * M_PI * (hour - 9) / 24.0);
                    cell.advectionTemperature = cell.airTemperature;
                    // Repeated each hour, because the count depends on the present column state
                    // and air temperature. The plan then splits the hour evenly: 4 heat steps
                    // would be 900 s each.
                    const int d = soilheat::HeatStepCount(w, h, cell, p, 1);
                    const soilheat::HeatStepPlan plan = soilheat::CombineHeatSteps(d, 1);
                    for (int s = 0; s < plan.heatSteps; ++s)
                        soilheat::RunHeatStep(w, h, cell, p, 1, 3600.0 / plan.heatSteps);
                    steps += plan.heatSteps;
                }
                // h.T carries the temperatures from hour to hour and is stored only after the last
                // one. Each column writes its own kLayers entries, so threads need no lock.
                for (int k = 1; k <= kLayers; ++k) g.T[i * kLayers + static_cast<size_t>(k) - 1] = h.T[k];
            }
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    Result res;
    res.allocations = gAllocations.load() - before;
    res.seconds = std::chrono::duration<double>(t1 - t0).count();
    res.heatSteps = steps;
    // Summed serially in index order, so a different checksum means different temperatures and not
    // a different order of addition.
    for (double v : g.T) res.checksum += v;
    return res;
}

// The same number of solves of a plain tridiagonal system of kLayers rows.
double plainSolveNs(long solves) {
    // The diagonal 1.6 outweighs the two off-diagonals, 0.6 together, so elimination needs no
    // pivoting.
    std::vector<double> a(kLayers, -0.3), b(kLayers, 1.6), c(kLayers, -0.3), r(kLayers, 1.0), x(kLayers);
    double sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (long s = 0; s < solves; ++s) {
        // Changes the right-hand side slightly from solve to solve, so the solves are not all one
        // constant computation.
        r[0] = 1.0 + 1e-9 * static_cast<double>(s & 7);
        std::vector<double>::size_type n = kLayers;
        for (size_t k = 1; k < n; ++k) {
            const double f = a[k] / b[k - 1];
            b[k] -= f * c[k - 1];
            r[k] -= f * r[k - 1];
        }
        x[n - 1] = r[n - 1] / b[n - 1];
        // The test comes before the decrement, so the body runs from n - 2 down to 0 without the
        // unsigned index wrapping.
        for (size_t k = n - 1; k-- > 0;) x[k] = (r[k] - c[k] * x[k + 1]) / b[k];
        sink += x[0];
        // Elimination has overwritten b and r, so both are restored for the next solve. This is
        // part of the measured time.
        for (size_t k = 0; k < n; ++k) {
            b[k] = 1.6;
            r[k] = 1.0;
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    // Using sink in a visible way keeps the optimiser from dropping the solves.
    if (sink == 42) std::printf(" ");
    return std::chrono::duration<double>(t1 - t0).count() * 1e9 / static_cast<double>(solves) / kLayers;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 300;
    const int cols = argc > 2 ? std::atoi(argv[2]) : 400;
    std::mt19937_64 rng(11);
    Grid g{rows, cols, {}, {}, {}, {}, {}, {}, {}};
    g.soils.push_back(makeSoil(0.43, 0.078, 3.6, 1.56, 2.5, rng));
    g.soils.push_back(makeSoil(0.38, 0.068, 0.8, 1.09, 1.6, rng));
    soilheat::HeatParameters p;
    for (const soiltyperecord& s : g.soils) g.tables.push_back(soilheat::MakeThermalTypeTable(s, p));
    const size_t cells = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    std::uniform_real_distribution<double> th(0.15, 0.4), air(-6, 6);
    g.soilOf.resize(cells);
    g.theta.resize(cells * kLayers);
    g.T0.resize(cells * kLayers);
    g.airBase.resize(cells);
    for (size_t i = 0; i < cells; ++i) {
        g.soilOf[i] = static_cast<int>(i % 2);
        g.airBase[i] = air(rng);
        for (size_t k = 0; k < kLayers; ++k) {
            g.theta[i * kLayers + k] = th(rng);
            // Linear from near the air temperature down to 4 in the last layer: with a base of -6
            // the top layer starts at about -5.17.
            g.T0[i * kLayers + k] = g.airBase[i] + (4 - g.airBase[i]) * static_cast<double>(k + 1) / kLayers;
        }
    }
    // This is the schedule that schedule(runtime) in run() picks up. A chunk of 0 selects the
    // default, one contiguous block of rows per thread.
    omp_set_schedule(omp_sched_static, 0);
    std::printf("soil heat: %d x %d columns, %d layers, %d hourly sub-steps through 0 degC\n", rows, cols, kLayers,
                kHours);
    for (int method : {0, 11, 12}) {
        const Result one = run(g, method, 1);
        const Result eight = run(g, method, 8);
        const double columnHours = static_cast<double>(cells) * kHours;
        std::printf("method %2d: %.2f heat steps per column-hour; %.3f / %.3f M column-hours/s at 1 / 8 threads; "
                    "%.1f ns per heat step and layer (1 thread); allocations %ld / %ld; checksum %s\n",
                    method, one.heatSteps / columnHours, columnHours / one.seconds / 1e6,
                    columnHours / eight.seconds / 1e6, one.seconds * 1e9 / one.heatSteps / kLayers, one.allocations,
                    eight.allocations,
                    std::memcmp(&one.checksum, &eight.checksum, sizeof(double)) == 0 ? "same at 1 and 8 threads"
                                                                                        : "DIFFERS");
    }
    std::printf("plain tridiagonal solve of %d rows: %.1f ns per row\n", kLayers, plainSolveNs(5000000));
    return 0;
}
