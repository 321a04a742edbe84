// Speed of reservoirs: 50 reservoirs with 200-row rule tables, each with an
// abstraction fed from it, dTmin 60 s, daily steps over 10 years; ns per inner step
// next to a plain reference loop doing the same arithmetic (std::upper_bound for
// the row) on flat arrays; the results must be identical. Then a lake of 10^4
// cells: ns per cell and step of its balance (cell sums and levels).
//
//   bench_reservoirs [years (10)]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "routing/reservoirs.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Checks and times SP_class::BalanceStep against a reference that repeats its arithmetic. Table
// makes random rule tables, which both sides share; the reference runs first and stores each
// step's outflow in outRef, and the module's outflow must then match it exactly. Both start from
// the same volume, so a difference in one step can carry on into later ones. The lake at the end
// is only timed, with no reference. All random numbers come from one generator, so adding or
// moving a draw changes the data that follow.
ruletable Table(std::mt19937& rng, int N, double scale) {
    ruletable r;
    r.N = N;
    r.keys = {1, 1};
    // Row 0 is unused; rows 1 to N hold the table, which is why Reference takes N as size() - 1.
    r.index.assign(N + 1, 0.0);
    r.col.assign(2, std::vector<double>(N + 1, 0.0));
    double v = 0, q = 0;
    for (int j = 1; j <= N; ++j) {
        r.index[j] = v;
        r.col[1][j] = q;
        // Each row lies at least half of scale above the one before, so volumes rise strictly and
        // the slopes never divide by zero. Releases may stay equal from row to row but do not
        // fall.
        v += scale * (0.5 + (rng() % 1000) / 1000.0);
        q += 0.5 * (rng() % 1000) / 1000.0;
    }
    r.targetCap = {-1, -1};
    r.weekDays = {-1, 1234567};
    r.startHour = {-1, 0};
    r.stopHour = {-1, 24};
    ComputeRuleSlopes(r);
    return r;
}

// The reference: one reservoir step with the same arithmetic on flat arrays.
double Reference(const std::vector<double>& v, const std::vector<double>& c, const std::vector<double>& sl,
                 const std::vector<double>& av, const std::vector<double>& ac, const std::vector<double>& asl,
                 double V, double Qin, double dt, int S, double& H) {
    const int N = static_cast<int>(v.size()) - 1;
    double W = V, mean = 0;
    H = 0;
    for (int k = 0; k < S; ++k) {
        // The inflow enters first, then the release is looked up from the raised volume, and the
        // abstraction last from what the release leaves. Another order would give other results.
        W += Qin * dt;
        double q;
        if (W > v[N]) {
            // Above the last row the release equals the inflow, so the volume no longer rises. The
            // abstraction further down keeps its last table value instead.
            q = Qin;
        } else {
            // The comparison with <= makes this find the first row whose volume is at least W, and
            // j is the row before it. With rows at 0, 100 and 200, W = 150 gives j = 2, and W =
            // 100 gives j = 1. At W = 0, j is 0 and the release is 0.
            const int j = static_cast<int>(std::upper_bound(v.begin() + 1, v.begin() + N, W,
                                                            [](double x, double e) { return x <= e; }) -
                                           v.begin()) - 1;
            q = j > 0 ? c[j] + sl[j] * (W - v[j]) : 0.0;
        }
        W -= q * dt;
        if (W < 0) {
            // Cuts the release to what was there. With 1200 in store, q = 30 and dt = 60, W
            // becomes -600, so q drops by 10 to 20 and exactly 1200 leaves.
            q += W / dt;
            W = 0;
        }
        mean += std::max(q, 0.0);
        const int M = static_cast<int>(av.size()) - 1;
        double a;
        if (W > av[M]) {
            a = ac[M];
        } else {
            const int j = static_cast<int>(std::upper_bound(av.begin() + 1, av.begin() + M, W,
                                                            [](double x, double e) { return x <= e; }) -
                                           av.begin()) - 1;
            a = j > 0 ? ac[j] + asl[j] * (W - av[j]) : 0.0;
        }
        double d = a * dt;
        W -= d;
        if (W < 0) {
            // W is negative here, so adding it reduces the abstracted volume to what was left.
            d += W;
            W = 0;
        }
        H = H < 0 ? d : H + d;
    }
    return mean / S;
}

}  // namespace

int main(int argc, char** argv) {
    const int years = argc > 1 ? std::atoi(argv[1]) : 10;
    const int R = 50, N = 200, steps = 365 * years;
    const double stepMin = 1440, dt = 60;
    // A day of 86400 s in steps of 60 s gives 1440 inner steps.
    const int S = static_cast<int>(60 * stepMin / dt);
    std::mt19937 rng(5);
    std::vector<SP_class> sp(R);
    std::vector<ruletable> abstr(R);
    for (int r = 0; r < R; ++r) {
        sp[r].number = r + 1;
        sp[r].rules = Table(rng, N, 1e5);
        sp[r].state = {5e6};
        // The three volumes must agree at the start, as must Vref below, or the two sides would
        // part from the first step.
        sp[r].previous = sp[r].cellSums = sp[r].state;
        sp[r].dTmin = dt;
        abstr[r] = Table(rng, N, 1e5);
        for (double& x : abstr[r].col[1]) x *= 0.1;
        // Table computed the slopes for the unscaled releases, so they are computed again after
        // the scaling.
        ComputeRuleSlopes(abstr[r]);
    }
    std::vector<double> inflow(steps);
    // The sine has a period of about 365 steps, one year. The inflow stays between 5 and 45 and so
    // never turns negative.
    for (int t = 0; t < steps; ++t) inflow[t] = 20 + 15 * std::sin(t * 0.0172) + (rng() % 1000) / 100.0;

    // Reference first, on copies of the initial volumes.
    std::vector<double> Vref(R, 5e6), outRef(static_cast<size_t>(R) * steps);
    const auto t0 = clock_type::now();
    for (int r = 0; r < R; ++r) {
        const ruletable& a = sp[r].rules;
        const ruletable& b = abstr[r];
        for (int t = 0; t < steps; ++t) {
            double H;
            double q = Reference(a.index, a.col[1], a.slope[1], b.index, b.col[1], b.slope[1], Vref[r], inflow[t],
                                 dt, S, H);
            double& V = Vref[r];
            // Reference changes only its own copy of the volume, so the balance is drawn up here
            // for the whole day: abstraction out, inflow in, then the mean release, cut to V / u
            // if it would take more than is left.
            V -= H;
            const double u = 60 * stepMin;
            V += inflow[t] * u;
            if (q * u > V) q = V / u;
            V -= q * u;
            outRef[static_cast<size_t>(r) * steps + t] = q;
        }
    }
    const double tRef = std::chrono::duration<double>(clock_type::now() - t0).count();

    std::vector<innerabstraction> fed(1);
    long mismatches = 0;
    const auto t1 = clock_type::now();
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < steps; ++t) {
            // Made anew for each step, so nothing the last call left in it carries over.
            fed[0] = innerabstraction{};
            fed[0].rules = &abstr[r];
            fed[0].open = true;
            const int day = 1 + t % 365;
            int month = 1, d = day;
            const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            while (d > len[month - 1]) d -= len[month++ - 1];
            sp[r].BalanceStep(stepMin, 0, 0, inflow[t], {}, {2001 + t / 365, month, d, 12}, fed, nullptr);
            const double want = outRef[static_cast<size_t>(r) * steps + t];
            // Compares exactly, with no tolerance. The increment counts every difference, while
            // only the first one is printed.
            if (sp[r].outflow != want && mismatches++ == 0)
                std::printf("first difference: reservoir %d step %d: %.17g vs %.17g\n", r, t, sp[r].outflow, want);
        }
    const double tOurs = std::chrono::duration<double>(clock_type::now() - t1).count();
    const double inner = static_cast<double>(R) * steps * S;
    std::printf("reservoirs: %d x %d rows, %d daily steps, %d inner steps each\n", R, N, steps, S);
    std::printf("  SP_class      %8.2f ns per inner step\n", tOurs / inner * 1e9);
    std::printf("  reference     %8.2f ns per inner step   (ratio %.2f)\n", tRef / inner * 1e9, tOurs / tRef);
    std::printf("  results %s (%ld differing outflows)\n", mismatches ? "DIFFER" : "identical", mismatches);

    // A lake of 100 x 100 cells.
    const int n = 100;
    std::vector<double> store(static_cast<size_t>(n + 1) * (n + 1), 0.0);
    std::vector<double*> rows(n + 1);
    // Row pointers into one block let the lake address ponding[r][c] from 1. Both vectors must
    // outlive the lake, which keeps only the pointer.
    for (int r = 0; r <= n; ++r) rows[r] = store.data() + static_cast<size_t>(r) * (n + 1);
    SP_class lake;
    lake.number = 1;
    lake.isLake = true;
    lake.tracers = 0;
    lake.lake.cellArea = 100 * 100;
    lake.lake.ponding = rows.data();
    double zmin = 1e9, zmax = -1e9;
    for (int r = 1; r <= n; ++r)
        for (int c = 1; c <= n; ++c) {
            const double z = 90 + 5 * std::sin(r * 0.07) * std::cos(c * 0.05);
            lake.lake.cells.push_back({r, c, z});
            zmin = std::min(zmin, z);
            // The table reaches half a metre above the highest cell.
            zmax = std::max(zmax, z + 0.5);
        }
    lake.table = BuildLevelVolumeTable(lake.lake.cells, zmin, zmax, lake.lake.cellArea);
    lake.rules = Table(rng, N, 1e6);
    // Starts from the volume in the middle row of the table, so that there is room for the level
    // to move both ways. The table has to exist first, and the cell levels are then set from this
    // volume.
    lake.state = {lake.table.volume[lake.table.Rows() / 2]};
    lake.previous = lake.cellSums = lake.state;
    lake.SetLakeCellLevels(lake.state[0]);
    const int lakeSteps = 365;
    const auto t2 = clock_type::now();
    std::vector<innerabstraction> none;
    for (int t = 0; t < lakeSteps; ++t) lake.BalanceStep(1440, 0, 0, 50, {}, {2001, 6, 1, 12}, none, nullptr);
    const double tLake = std::chrono::duration<double>(clock_type::now() - t2).count();
    std::printf("lake: %d cells, %d rows: %8.2f ns per cell and step (level %.3f m)\n", n * n, lake.table.Rows(),
                tLake / (static_cast<double>(n) * n * lakeSteps) * 1e9, lake.lake.level);
    // Only differing reservoir outflows make the program fail; the lake's time does not affect the
    // exit code.
    return mismatches ? 1 : 0;
}
