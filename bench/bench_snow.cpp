// Speed of the snow model: ns per cell and step of RunSnowStep + FinishTimeStep on a
// 1000 x 1000 grid, hourly and daily, for method 1 (degree-day), method 5 (energy
// balance, cold start) and method 8 (degree-day with slides), at one thread and at
// all cores, beside a plain loop doing method 1's arithmetic on contiguous arrays in
// the same run; the surface-balance evaluations per cold cell of method 5; and
// method 1 with half of the domain outside the zone grid; and glaciers: on a 2000 x
// 2000 grid with 1000 glaciers (dynamic method 11, daily), the step cost beside the
// same run without glaciers, and the time of one yearly glacier update.
//
//   bench_snow [cells per side (1000)] [steps (4)] [method: only this one; 11: glaciers only]
//              [cells per side of the glacier grid (2000)]
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_domain.h"
#include "snow/snow_module.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct Domain : benchdomain {
    std::vector<gridmatrix> grids;

    gridmatrix Add(const std::string& id, double (*value)(int, int), int index = 0) {
        gridmatrix g = mem.matrix(1, n, 1, n, n);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) g[r][c] = value(r, c);
        grids.push_back(g);
        registrar->RegisterGrid(index ? index : registrar->FirstFreeGridIndex(), id, g, nullptr, 0, id, 0, 1, n);
        return g;
    }

    Domain(int cells, bool half) : benchdomain("bench-snow", cells, 0) {
        gridmatrix zone = Add("[zone_grid]", [](int, int) { return 1.0; }, 1);
        if (half)
            for (int r = 1; r <= n; ++r)
                for (int k = n / 2 + 1; k <= n; ++k) zone[r][k] = NODATA;
        Add("[elevation_model]", [](int r, int c) { return 3000.0 - r - 0.5 * c; }, 2);
        Add("RelCellArea", [](int, int) { return 1.0; });
        registrar->RegisterGrid(registrar->FirstFreeGridIndex(), "zones", zone, nullptr, 0, "zonegrid_soilmodel", 0, 1,
                                n);
        Add("temperature", [](int r, int c) { return -4.0 + 8.0 * ((r + 3 * c) % 11) / 10.0; });
        Add("temperature_night", [](int r, int c) { return -6.0 + 8.0 * ((r + 3 * c) % 11) / 10.0; });
        Add("precipitation", [](int r, int c) { return ((r * 7 + c) % 5) * 0.4; });
        Add("wind_speed", [](int, int) { return 2.0; });
        Add("air_humidity", [](int, int) { return 0.8; });
        Add("cloudiness", [](int, int) { return 0.5; });
        Add("AspectCorrectedGlobalRadiation", [](int, int) { return 150.0; });
        Add("albedo", [](int, int) { return 0.2; });
        Add("landuse1", [](int, int) { return 1.0; });
        Add("snow_evaporation", [](int, int) { return 0.0; });
        Add("slope_angle", [](int r, int c) { return 20.0 + (r + c) % 30; });
        for (const char* id : {"slidefraction1", "slidefraction2", "slidefraction3", "slidefraction4"})
            Add(id, [](int, int) { return 0.25; });
        if (half)
            for (int r = 1; r <= n; ++r) extents[r].last = n / 2;
        settings.outputDirectory = dir.string() + "/";
    }
    ~Domain() {
        for (int i = 1; i <= GRIDTABLE_LAST; ++i) registrar->ReleaseGrid(i);
        for (gridmatrix g : grids) mem.free_matrix(g, 1, n, 1, n);
    }

    // 1000 glaciers of 20 x 20 cells on a lattice of 40 x 25 blocks (a tenth of the grid
    // when n = 2000), fully glacierised; method 11 needs them registered before Make.
    void AddGlaciers() {
        Add("GlacierizedCells", [](int, int) { return 0.0; });
        Add("GlacierCodes", [](int, int) { return NODATA; });
        gridmatrix f = grids[grids.size() - 2], code = grids.back();
        const int br = n / 40, bc = n / 25, side = std::min(20, std::min(br, bc));
        for (int i = 0; i < 40; ++i)
            for (int j = 0; j < 25; ++j)
                for (int r = 1; r <= side; ++r)
                    for (int c = 1; c <= side; ++c) {
                        f[i * br + r][j * bc + c] = 1.0;
                        code[i * br + r][j * bc + c] = 1 + i * 25 + j;
                    }
    }

    std::unique_ptr<schneemodellklasse> Make(int method, int interval, bool glaciers = false) {
        std::ostringstream t;
        t << "[snow_model]\n1\n" << interval << "\n" << method << "\n1\n0\n0\n0.1\n1\n3\n2\n0.5\n0.01\n2\n4\n0.45\n0.9\n";
        for (int k = 0; k < 4; ++k) t << "g.asc\n0\ns.txt 0\n";
        t << "s.txt 0\n";
        for (int k = 0; k < 2; ++k) t << "g.asc\n0\ns.txt 0\n";
        t << "g.asc\n0\ng.asc\n0\ns.txt 0\ng.asc\n0\n0\n";
        if (method >= 5) {
            for (int k = 0; k < 5; ++k) t << "g.asc\n0\ns.txt 0\n";
            t << "55\n1\n30\n0.01\n1\n1\n1\n";
        }
        if (glaciers) {
            t << "[ice_firn]\n11\n7\n5\n4\n1.8\n0.0008\n0.0008\n0.0005\n0.0005\n10\n30\n20\n0\n0\n0\n";
            t << "g.asc\n0\ns.txt 0\ng.asc\n0\ns.txt 0\ns.txt 0\ns.txt 0\n0\n2 2900 0.5\n30 9\n28.5 1.375 3 0\n";
            t << "g.stack\n0\ns.txt 0\ng.asc\n0\ng.asc\n0\ns.txt 0\ns.txt 0\n1\ns.txt 0\n";
            for (int k = 0; k < 7; ++k) t << "g.asc\n0\n";
            t << "1000 0.25\n";
        }
        std::ofstream(settings.controlFile) << t.str();
        int error = 0;
        auto m = std::make_unique<schneemodellklasse>(&error, msg.get(), stats.data(),
                                                      statisticdescriptortable::usable(), "snow_model", settings,
                                                      table.get());
        if (error) {
            std::fprintf(stderr, "construction failed with %d\n%s\n", error, console.str().c_str());
            std::exit(1);
        }
        m->SetWaterInputGrid(false);
        return m;
    }
};

// ns per cell and step of steps snow steps.
double Time(Domain& d, schneemodellklasse& m, int interval, int steps, long cells) {
    int hour = 1;
    auto step = [&] {
        const long h = interval == 60 ? hour : 24;
        m.RunSnowStep(h, 15, 1, 2001);
        m.FinishTimeStep(h, 15, 1, 2001);
        hour = hour % 24 + 1;
        d.console.str("");
    };
    step();  // warm-up
    const auto t0 = clock_type::now();
    for (int k = 0; k < steps; ++k) step();
    return std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / (double(cells) * steps);
}

// Method 1's arithmetic on contiguous arrays: split, accumulation, degree-day melt,
// outflow rule, totals.
double PlainLoop(int n, int steps) {
    const size_t N = static_cast<size_t>(n) * n;
    std::vector<double> S(N, 20), L(N, 0), P(N), T(N), Q(N), tot(N), sf(N), rf(N);
    for (size_t i = 0; i < N; ++i) {
        P[i] = (i % 5) * 0.4;
        T[i] = -4.0 + 8.0 * (i % 11) / 10.0;
    }
    const double T0R = 0, tz = 1, T0 = 0, C0 = 3, spd = 24, CWH = 0.1;
    const auto t0 = clock_type::now();
    for (int k = 0; k < steps; ++k) {
        for (size_t i = 0; i < N; ++i) {
            const double t = T[i];
            const double share = t > T0R + tz ? 0.0 : t > T0R - tz ? (T0R + tz - t) / (2 * tz) : 1.0;
            sf[i] = share * P[i];
            rf[i] = (1 - share) * P[i];
            S[i] += sf[i];
            L[i] += rf[i];
            const double M = (t > T0 && S[i] > 0) ? C0 * (t - T0) / spd : 0.0;
            const double m = std::min(S[i], M);
            S[i] -= m;
            L[i] += m;
            const double cap = CWH * S[i];
            Q[i] = L[i] > cap ? L[i] - cap : 0.0;
            L[i] -= Q[i];
            tot[i] = S[i] + L[i];
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(clock_type::now() - t0).count() / (double(N) * steps);
    volatile double sink = tot[N / 2] + Q[N / 3];
    (void)sink;
    return ns;
}

}  // namespace

// Step cost with and without glaciers on an n x n grid, and one yearly update.
void Glaciers(int n, int steps, int cores) {
    std::printf("glaciers, %d x %d cells, 1000 glaciers, daily, ns per cell-step (1 thread / %d threads)\n", n, n,
                cores);
    for (int withGlaciers = 0; withGlaciers < 2; ++withGlaciers) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
            omp_set_num_threads(k == 0 ? 1 : cores);
            Domain d(n, false);
            if (withGlaciers) d.AddGlaciers();
            auto m = d.Make(1, 1440, withGlaciers != 0);
            t[k] = Time(d, *m, 1440, steps, static_cast<long>(n) * n);
            m->ReleaseModule();
        }
        std::printf("  %-42s %8.2f / %8.2f\n", withGlaciers ? "snow method 1 with glacier method 11" : "snow method 1",
                    t[0], t[1]);
    }
    Domain d(n, false);
    d.AddGlaciers();
    auto m = d.Make(1, 1440, true);
    // A year of -800 mm on every glacier cell: every glacier shrinks.
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c)
            if (m->glacierGrid[r][c] > 0) m->massBalance.g[r][c] = -800;
    const auto t0 = clock_type::now();
    m->YearlyGlacierUpdate();
    const double s = std::chrono::duration<double>(clock_type::now() - t0).count();
    std::printf("  one yearly glacier update (%zu glaciers): %.3f s\n", m->glaciers.size(), s);
    m->ReleaseModule();
}

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 4;
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    const int glacierSide = argc > 4 ? std::atoi(argv[4]) : 2000;
    if (only == 11) {
        Glaciers(glacierSide, steps, omp_get_num_procs());
        return 0;
    }
    const int cores = omp_get_num_procs();
    std::printf("snow model, %d x %d cells, %d steps, ns per cell-step (1 thread / %d threads)\n", n, n, steps, cores);
    omp_set_num_threads(1);
    std::printf("  plain loop, method 1 arithmetic:            %8.2f\n", PlainLoop(n, steps));
    struct cfg {
        int method, interval;
        const char* name;
    };
    for (const cfg& c : {cfg{1, 60, "method 1 hourly"}, cfg{1, 1440, "method 1 daily"}, cfg{5, 60, "method 5 hourly"},
                         cfg{5, 1440, "method 5 daily"}, cfg{8, 60, "method 8 hourly"}, cfg{8, 1440, "method 8 daily"}}) {
        if (only && c.method != only) continue;
        double t[2];
        double evaluations = 0;
        for (int k = 0; k < 2; ++k) {
            omp_set_num_threads(k == 0 ? 1 : cores);
            Domain d(n, false);
            auto m = d.Make(c.method, c.interval);  // cold start: no pack, no temperatures yet
            t[k] = Time(d, *m, c.interval, steps, static_cast<long>(n) * n);
            if (m->balanceCells > 0) evaluations = double(m->balanceEvaluations) / m->balanceCells;
            m->ReleaseModule();
        }
        std::printf("  %-42s %8.2f / %8.2f", c.name, t[0], t[1]);
        if (c.method == 5) std::printf("   (%.1f balance evaluations per cold cell)", evaluations);
        std::printf("\n");
    }
    for (int k = 0; k < 2; ++k) {
        omp_set_num_threads(k == 0 ? 1 : cores);
        Domain d(n, true);
        auto m = d.Make(1, 60);
        // per cell of the whole grid, to compare with the full domain
        std::printf("  method 1 hourly, half outside the zones (%s): %8.2f\n", k == 0 ? "1 thread" : "all cores",
                    Time(d, *m, 60, steps, static_cast<long>(n) * n));
        m->ReleaseModule();
    }
    if (!only) Glaciers(glacierSide, steps, cores);
    return 0;
}
