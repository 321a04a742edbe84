// Groundwater flow with two layers on square domains (a confined lower layer between a
// fixed-head column and wells): 50 fixed sweeps of the red-black relaxation in ns per
// cell and sweep at one thread and at all threads, beside a plain red-black sweep of
// the 5-point equation on flat arrays with precomputed conductances, timed in the same
// run; the time to a largest change of 1e-6 m with adaptive and with fixed 1.5
// relaxation; and one line-solve sweep beside a plain Thomas solve of the same rows.
// The heads after the fixed sweeps are compared bit for bit between thread counts.
//
//   bench_groundwater [cells per side ... (1000 2000)]
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/statisticdescriptor.h"
#include "lateral/groundwater_module.h"
#include "lateral/groundwater_solvers.h"
#include "settings/soil_table.h"

namespace {

double Now() { return omp_get_wtime(); }

// A registry with the soil's stand-ins and two layers, and the module built on it.
struct domain {
    int side;
    std::filesystem::path dir;
    std::ostringstream console;
    std::unique_ptr<messagestream> msg;
    gridtable table;
    memory_handling mem;
    zonetable zones;
    SoilTable soil;
    statisticdescriptortable descriptors;
    ModelSettings settings;
    // Holds the grids made by add, which the destructor frees. The table entries only point to
    // them.
    std::vector<gridmatrix> owned;
    // Built on pointers to the table, the zones and the settings, so it has to be reset before the
    // grids are freed.
    std::unique_ptr<gwflowclass> gw;

    explicit domain(int n) : side(n) {
        // The name depends on the process id alone, so two domains in one process share the
        // directory. They must not be alive together, since the destructor of one removes the
        // files of the other.
        dir = std::filesystem::temp_directory_path() / ("pluvo-bench-gw-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        msg = std::make_unique<messagestream>((dir / "diag.xml").string(), 1, &console);
        mem.msg = msg.get();
        soil.entries.resize(2);
        // The code of entry 0 holds the number of entries after it. The soil_types grid below is
        // filled with 1 to go with the single soil.
        soil.entries[0].code = 1;
        soil.entries[1].layerCount = 1;
        soil.entries[1].thickness = {2, 2};
        add("[zone_grid]", 1);
        add("[elevation_model]", 0);
        add("groundwater_recharge", 0);
        add("groundwater_distance", 10);
        add("soil_types", 1);
        add("baseflow", 0);
        for (int l = 1; l <= 2; ++l) {
            const std::string t = std::to_string(l);
            add("aquifer_thickness_" + t, 10);
            gridmatrix kx = add("gw_k_x_" + t, 1e-4), ky = add("gw_k_y_" + t, 1e-4);
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) {
                    // The factor stays between 0.5 and 1.5, so conductivities remain positive,
                    // from 5e-5 to 1.5e-4. kx and ky use different waves, so the two directions
                    // differ within a cell.
                    kx[r][c] = 1e-4 * (1 + 0.5 * std::sin(0.01 * r + 0.02 * c));
                    ky[r][c] = 1e-4 * (1 + 0.5 * std::cos(0.03 * r - 0.01 * c));
                }
            add("gw_storage_coeff_" + t, 1e-3);
            // Both boundary grids start as NODATA in both layers. Only layer 2 then gets values: a
            // head of 12 along column 1 and the wells.
            gridmatrix fh = add("gw_boundary_fix_h_" + t, NODATA);
            gridmatrix fq = add("gw_boundary_fix_q_" + t, NODATA);
            if (l == 2) {
                for (int r = 1; r <= n; ++r) fh[r][1] = 12;
                // The modulo keeps wells inside 1..n. With n = 1000 the first lies at row 38,
                // column 54 and the twentieth at row 741, column 61. On small grids wells can
                // coincide or fall into column 1, where the head is fixed.
                for (int w = 1; w <= 20; ++w) fq[(w * 37) % n + 1][(w * 53) % n + 1] = -1e-5;
            }
        }
        add("gw_kolmation_1", 1e-8);
        zones.count = 1;
        zones.largestCode = 1;
        zones.records.resize(2);
        zones.records[1].code = 1;
        zones.codeToIndex = {0, 1};
        // The stream is a temporary that closes at the end of this statement, so the text is
        // complete on disk before the module is constructed. The values are identified by their
        // position, so lines cannot be reordered.
        std::ofstream(dir / "c.ctl") << "[groundwater_flow]\n1\n60\n1\n50\n0\n1\n1.5\n0\n2\n0 0\ncp.txt\n0\n"
                                     << "h1\n0\nfx1\n0\nfy1\n0\nb1\n0\nh2\n0\nfx2\n0\nfy2\n0\nb2\n0\n";
        settings.controlFile = (dir / "c.ctl").string();
        settings.zones = &zones;
        settings.ncols = settings.nrows = n;
        settings.firstRow = 1;
        settings.lastRow = n;
        settings.cellsize = 10;
        settings.soil = &soil;
        settings.outputDirectory = dir.string() + "/";
        // The constructor reports failure through e. The messages collected in console are then
        // printed, since they would otherwise stay in memory.
        int e = 0;
        gw = std::make_unique<gwflowclass>(&e, msg.get(), descriptors.data(), descriptors.usable(),
                                           "groundwater_flow", settings, &table, &zones, nullptr, 1);
        if (e) {
            std::fprintf(stderr, "groundwater module failed with %d\n%s\n", e, console.str().c_str());
            std::exit(1);
        }
    }
    // The order matters: first the module, then the grids it was built on, then the files. The
    // error_code form of remove_all reports a failed removal without throwing out of the
    // destructor.
    ~domain() {
        gw.reset();
        for (gridmatrix g : owned) mem.free_matrix(g, 1, side, 1, side);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Allocates a side x side grid, fills it with v and enters it in the first unused table entry
    // from index 1. The search has no upper bound, so the table must still have a free entry. The
    // returned grid lets the caller overwrite single cells afterwards.
    gridmatrix add(const std::string& id, double v) {
        gridmatrix g = mem.matrix(1, side, 1, side, side);
        for (int r = 1; r <= side; ++r)
            for (int c = 1; c <= side; ++c) g[r][c] = v;
        owned.push_back(g);
        int i = 1;
        while (table.entries[i].inUse) ++i;
        gridtableentry& e = table.entries[i];
        e.inUse = true;
        e.identifier = e.fileName = id;
        e.grid = g;
        e.firstRow = 1;
        e.lastRow = side;
        return g;
    }
    // Packs the 1-based rows without gaps into side * side values, so that two results can be
    // compared with one memcmp. The end pointer is one past column side.
    std::vector<double> heads(int k) const {
        std::vector<double> v;
        gridmatrix h = gw->Layer(k).head;
        for (int r = 1; r <= side; ++r) v.insert(v.end(), h[r] + 1, h[r] + side + 1);
        return v;
    }
};

// The plain form: flat arrays, conductances and sources precomputed, one red-black sweep.
struct plainsor {
    int n;
    std::vector<double> h, cN, cS, cW, cE, rhs, den;
    explicit plainsor(int side) : n(side) {
        // A ring of one extra cell surrounds the grid, so the sweep can read all four neighbours
        // without a border test. Cell (1,1) with n = 1000 has index 1003.
        const size_t m = static_cast<size_t>(n + 2) * (n + 2);
        for (auto* v : {&h, &cN, &cS, &cW, &cE, &rhs, &den}) v->assign(m, 0.0);
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) {
                const size_t i = static_cast<size_t>(r) * (n + 2) + c;
                h[i] = 10;
                // Conductances across the border are zero, so whatever the ring cells hold has no
                // effect.
                cN[i] = r > 1 ? 1e-3 : 0;
                cS[i] = r < n ? 1e-3 : 0;
                cW[i] = c > 1 ? 1e-3 : 0;
                cE[i] = c < n ? 1e-3 : 0;
                // The term 1e-3 * 100 / 3600, about 2.78e-5, stands in both den and rhs, there
                // multiplied by the starting head 10. Without the sink a uniform head of 10
                // therefore solves the equation exactly. At the sink the first correction is -1e-3
                // / 4.0278e-3, about -0.248, which w = 1.5 stretches to -0.372.
                den[i] = cN[i] + cS[i] + cW[i] + cE[i] + 1e-3 * 100 / 3600;
                rhs[i] = 1e-3 * 100 / 3600 * 10 + (r == n / 2 && c == n / 2 ? -1e-3 : 0);
            }
    }
    // Updates the heads in place and returns the largest correction before it is multiplied by w.
    double sweep(double w) {
        double change = 0;
        const size_t s = static_cast<size_t>(n) + 2;
        // A cell reads only neighbours of the other colour, so rows of one colour can be updated
        // in parallel without seeing each other's writes. The second colour must wait until the
        // first is complete, which the end of the parallel loop ensures.
        for (int colour = 0; colour < 2; ++colour) {
#pragma omp parallel for schedule(runtime) reduction(max : change)
            for (int r = 1; r <= n; ++r) {
                double* hr = h.data() + r * s;
                const double *hn = hr - s, *hs = hr + s;
                const size_t b = r * s;
                // Colour 0 takes cells with r + c even: row 1 starts at column 1, row 2 at column
                // 2. Colour 1 swaps the starts.
                for (int c = 1 + ((r + 1 + colour) & 1); c <= n; c += 2) {
                    const double hnew = (rhs[b + c] + cN[b + c] * hn[c] + cS[b + c] * hs[c] + cW[b + c] * hr[c - 1] +
                                         cE[b + c] * hr[c + 1]) /
                                        den[b + c];
                    const double d = hnew - hr[c];
                    change = std::max(change, std::fabs(d));
                    hr[c] += w * d;
                }
            }
        }
        return change;
    }
};

// Plain Thomas solve of every row of an n x n system whose coefficients lie in flat
// grids (as a line solver reads them), the solution written to a grid.
double PlainThomasRows(int n, int repeats) {
    const size_t m = static_cast<size_t>(n) * n;
    std::vector<double> A(m, -1e-3), B(m), C(m, -1e-3), D(m), X(m);
    for (size_t i = 0; i < m; ++i) {
        // Slightly more than the sum of the off-diagonal sizes, 2e-3, so the system is diagonally
        // dominant and needs no pivoting.
        B[i] = 2.001e-3;
        D[i] = 1e-6 * static_cast<double>(i % 977);
    }
    // Work copies of one row, refilled before each solve, so repeats start from the same B and D
    // whatever the solve leaves in them. The copying is part of the measured time.
    std::vector<double> b(n), d(n);
    const double t0 = Now();
    for (int rep = 0; rep < repeats; ++rep)
        for (int r = 0; r < n; ++r) {
            const size_t o = static_cast<size_t>(r) * n;
            std::copy(B.begin() + o, B.begin() + o + n, b.begin());
            std::copy(D.begin() + o, D.begin() + o + n, d.begin());
            ThomasSolve(n, A.data() + o, b.data(), C.data() + o, d.data(), X.data() + o);
        }
    const double t = Now() - t0;
    // Uses the result, so that the compiler cannot drop the solves as dead code.
    if (X[m / 2] == 12345.678) std::printf(" ");
    return t / repeats;
}

void Run(int side) {
    // Must be read before omp_set_num_threads is called, which changes what this function returns.
    const int all = omp_get_max_threads();
    const double cells = static_cast<double>(side) * side;
    std::printf("-- %d x %d cells, 2 layers\n", side, side);
    std::vector<double> headsOne;
    // When only one thread is available, both passes run with 1 and the comparison of heads is not
    // reached.
    for (int threads : {1, all}) {
        omp_set_num_threads(threads);
        // A fresh domain per pass gives both thread counts the same starting heads.
        domain d(side);
        d.gw->BeginTimeStep(1, 1, 1, 2000);
        d.gw->config.maxiter = 1;
        d.gw->RunTimeStep(1, 1, 1, 2000);  // prepares the coefficients of both layers
        const double t0 = Now();
        for (int i = 0; i < 50; ++i) d.gw->SorSweep(2);
        const double t = Now() - t0;
        plainsor p(side);
        const double p0 = Now();
        for (int i = 0; i < 50; ++i) p.sweep(1.5);
        const double tp = Now() - p0;
        // Time over sweeps and cells: 0.1 s for 50 sweeps of 1e6 cells is 2 ns per cell.
        std::printf("  %d thread(s): relaxation sweep %.2f ns/cell, plain red-black sweep %.2f ns/cell (ratio %.2f)\n",
                    threads, t / 50 / cells * 1e9, tp / 50 / cells * 1e9, t / tp);
        // Taken before the line solves below, which run in the one-thread pass only and would
        // otherwise spoil the comparison.
        const std::vector<double> h = d.heads(2);
        if (threads == 1) headsOne = h;
        else
            std::printf("  heads at %d threads %s those at 1 thread\n", threads,
                        std::memcmp(h.data(), headsOne.data(), h.size() * sizeof(double)) == 0 ? "equal" : "DIFFER FROM");
        if (threads == 1) {
            const double l0 = Now();
            for (int i = 0; i < 3; ++i) d.gw->LineSolveSweep(2);
            const double tl = (Now() - l0) / 3;
            const double tt = PlainThomasRows(side, 3);
            std::printf("  line solve %.2f ns/cell, plain Thomas %.2f ns/cell (ratio %.2f)\n", tl / cells * 1e9,
                        tt / cells * 1e9, tl / tt);
        }
    }
    omp_set_num_threads(all);
    for (const char* sor : {"0", "1.5"}) {
        domain d(side);
        d.gw->config.sorParameter = std::atof(sor);
        // A parameter of 0 selects the adaptive form, 1.5 the fixed one. The settings are changed
        // after construction and before BeginTimeStep, so they replace those of the control file.
        d.gw->config.adaptive = d.gw->config.sorParameter <= 0;
        // The high limit leaves it to maxError to end the iteration, and the printed sweep counts
        // show how much work that took.
        d.gw->config.maxiter = 100000;
        d.gw->config.maxError = 1e-6;
        d.gw->BeginTimeStep(1, 1, 1, 2000);
        const double t0 = Now();
        d.gw->RunTimeStep(1, 1, 1, 2000);
        const double t = Now() - t0;
        std::printf("  sub-step to 1e-6 m with %s relaxation, %d threads: %.3f s, %d + %d sweeps\n",
                    d.gw->config.adaptive ? "adaptive" : "fixed 1.5", all, t, d.gw->Layer(1).sweeps,
                    d.gw->Layer(2).sweeps);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sides;
    for (int i = 1; i < argc; ++i) sides.push_back(std::atoi(argv[i]));
    if (sides.empty()) sides = {1000, 2000};
    for (int s : sides) Run(s);
    return 0;
}
