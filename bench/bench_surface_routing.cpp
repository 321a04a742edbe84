// Overland flow on a V-shaped catchment with a valley river: one sub-step of T = 3600 s
// with 5 mm input per sub-step and inner steps of 1 to 60 s, for methods 1, 2, 5 and 6
// and cultivation types 2 and 3, at one thread and all cores; beside two plain loops in
// the same run (a single-direction Manning update, a red-black five-point sweep). The
// water balance is asserted and the results compared bit for bit across thread counts.
//
//   bench_surface_routing [cells per side (1000)] [sub-steps (1)]
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "lateral/overland_field.h"
#include "lateral/overland_substep.h"

using namespace overland;

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Fills a square field whose ground falls towards column n / 2 and towards the last row. For n =
// 1000 the corner (1, 1) lies at 9.98 + 4.995 = 14.975 and the outlet end of the valley at 0.
// Elevations and river cells are set before Finish and the border preparation, which work on the
// finished terrain.
void Build(OverlandField& f, int method, int cultivation) {
    const int n = f.g.nrows;
    f.p.method = method;
    f.p.minDt = 1;
    f.p.maxDt = 60;
    f.friction[0].cultivation = cultivation;
    f.friction[0].stemD = 0.004;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) f.g.z[r][c] = 0.02 * std::abs(c - n / 2) + 0.005 * (n - r);
    for (int r = 1; r <= n; ++r) f.SetRiver(r, n / 2, true);
    f.Finish();
    PrepareBorderAndCurvature(f.g, f.p);
}

struct Result {
    double seconds = 0;
    long inner = 0;
    std::vector<double> bits;
};

// Makes a new field for each call, so runs with different thread counts start alike. Only the
// sub-step itself is timed, not the filling of the input or the balance sums.
Result Run(int side, int substeps, int method, int cultivation, int threads) {
    omp_set_num_threads(threads);
    OverlandField f(side, side, 10);
    Build(f, method, cultivation);
    SubstepWork w;
    double handed = 0, delivered = 0;
    Result res;
    for (int s = 0; s < substeps; ++s) {
        for (int r = 1; r <= side; ++r)
            for (int c = 1; c <= side; ++c) {
                // Water left on a land cell is handed in again together with the new 5 mm, but
                // only the 5 counts as handed: a cell holding 1.2 gets 6.2. River cells start from
                // the 5 alone, since their water was already booked as delivered.
                f.g.directflow[r][c] = (f.g.River(r, c) ? 0.0 : f.g.S[r][c]) + 5;
                handed += 5;
            }
        const auto t0 = std::chrono::steady_clock::now();
        RunOverlandSubstep(f.g, f.p, f.friction, 3600, w, nullptr, nullptr, nullptr);
        res.seconds += Seconds(t0);
        res.inner += w.innerSteps;
        // After the sub-step, directflow on river cells is the delivered water. It has to be
        // summed now, because the next round overwrites it.
        for (int r = 1; r <= side; ++r)
            for (int c = 1; c <= side; ++c)
                if (f.g.River(r, c)) delivered += f.g.directflow[r][c];
    }
    double held = delivered;
    for (int r = 1; r <= side; ++r)
        for (int c = 1; c <= side; ++c) held += f.g.S[r][c];
    // Method 6 keeps account of water it adds and drops. The net amount is taken off the held
    // water before the balance is tested; the other methods have no such term.
    const double created = method == 6 ? [&] {
        double x = 0;
        for (size_t k = 1; k < w.head.floorCreated.size(); ++k) x += w.head.floorCreated[k] - w.head.dropped[k];
        return x;
    }()
                                       : 0.0;
    // The tolerance is relative: 1000 x 1000 cells with 5 mm make 5e6 handed, so a gap of 0.005 is
    // allowed.
    if (std::fabs(held - created - handed) > 1e-9 * handed) {
        std::fprintf(stderr, "mass does not close: held %.17g handed %.17g\n", held, handed);
        std::exit(1);
    }
    // Every seventh row and column is enough for the comparison between thread counts: side 1000
    // gives 143 x 143 values.
    for (int r = 1; r <= side; r += 7)
        for (int c = 1; c <= side; c += 7) res.bits.push_back(f.g.S[r][c]);
    return res;
}

// Plain single-direction Manning update on flat arrays (east neighbour).
double PlainManning(int side, int steps, int threads) {
    omp_set_num_threads(threads);
    const size_t n = static_cast<size_t>(side) * side;
    std::vector<double> h(n, 0.005), q(n, 0), z(n);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) z[static_cast<size_t>(r) * side + c] = 0.02 * (side - c);
    const auto t0 = std::chrono::steady_clock::now();
    for (int s = 0; s < steps; ++s) {
#pragma omp parallel for schedule(static)
        // All fluxes are computed before any depth changes. Each pass then writes only its own
        // cell, and the result does not depend on the order of the cells.
        for (int r = 0; r < side; ++r)
            for (int c = 0; c + 1 < side; ++c) {
                const size_t i = static_cast<size_t>(r) * side + c;
                const double slope = (z[i] - z[i + 1]) / 10;
                q[i] = slope > 0 ? 10 * std::sqrt(slope) * std::pow(h[i], 5.0 / 3) * 10 : 0.0;
            }
#pragma omp parallel for schedule(static)
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const size_t i = static_cast<size_t>(r) * side + c;
                // Inflow from the west less outflow to the east, for a time step of 1 over a cell
                // area of 10 x 10.
                h[i] += ((c > 0 ? q[i - 1] : 0.0) - q[i]) * 1.0 / 100;
                if (h[i] < 0) h[i] = 0;
            }
    }
    return Seconds(t0);
}

// Plain red-black five-point sweep.
double PlainSweep(int side, int sweeps, int threads) {
    omp_set_num_threads(threads);
    // A rim of one cell on each side stays 0, so the four neighbour reads need no edge test.
    const int m = side + 2;
    std::vector<double> H(static_cast<size_t>(m) * m, 0), k(static_cast<size_t>(m) * m, 1e-3);
    const auto t0 = std::chrono::steady_clock::now();
    for (int s = 0; s < sweeps; ++s)
        for (int colour = 0; colour < 2; ++colour) {
#pragma omp parallel for schedule(static)
            for (int r = 1; r <= side; ++r)
                for (int c = 1 + ((r + colour) & 1); c <= side; c += 2) {
                    const size_t i = static_cast<size_t>(r) * m + c;
                    const double a = 100 + k[i] * 4;
                    H[i] = (H[i] * 100 + k[i] * (H[i - 1] + H[i + 1] + H[i - m] + H[i + m]) + 1e-3) / a;
                }
        }
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int substeps = argc > 2 ? std::atoi(argv[2]) : 1;
    const int cores = omp_get_num_procs();
    const double cells = static_cast<double>(side) * side;
    std::printf("surface routing, %d x %d cells, %d sub-step(s) of 3600 s, inner steps 1-60 s\n", side, side,
                substeps);
    for (int threads : {1, cores}) {
        const int steps = 20;
        const double tm = PlainManning(side, steps, threads);
        const double ts = PlainSweep(side, steps, threads);
        std::printf("plain loops, %d thread(s): Manning %.2f ns/cell, red-black sweep %.2f ns/cell\n", threads,
                    tm / (steps * cells) * 1e9, ts / (steps * cells) * 1e9);
    }
    struct Case {
        int method, cultivation;
    };
    // The cultivation type varies for method 2 only. Each case runs on one thread first, as the
    // reference for both the speed-up and the comparison of results.
    for (const Case k : {Case{1, 3}, Case{2, 3}, Case{2, 2}, Case{5, 3}, Case{6, 3}}) {
        const Result one = Run(side, substeps, k.method, k.cultivation, 1);
        const Result all = Run(side, substeps, k.method, k.cultivation, cores);
        const bool same = one.bits == all.bits;
        std::printf("method %d, cultivation %d: %ld inner steps; 1 thread %.1f inner steps/s %.2f ns/cell; %d threads "
                    "%.1f inner steps/s %.2f ns/cell; speed-up %.2f; %s\n",
                    k.method, k.cultivation, one.inner, one.inner / one.seconds,
                    one.seconds / (one.inner * cells) * 1e9, cores, all.inner / all.seconds,
                    all.seconds / (all.inner * cells) * 1e9, one.seconds / all.seconds,
                    same ? "same bits" : "BITS DIFFER");
        // A mismatch ends the program with a failure code, so a calling script notices it too.
        if (!same) return 1;
    }
    return 0;
}
