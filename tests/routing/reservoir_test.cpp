// Reservoirs: the linear rule against its analytic solution, level-pool routing
// against scipy, the step balance and the pass-through above the table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "routing/reservoirs.h"
#include "test_support.h"

namespace {

// Rule table of rows (V, Q), one column, always open.
ruletable Table(const std::vector<std::pair<double, double>>& rows, double cap = -1) {
    // Slot 0 of index and of each column stays unused, so row j of the table is entry j and the
    // single rule column is column 1.
    ruletable r;
    r.N = static_cast<int>(rows.size());
    r.keys = {1, 1};
    r.index.assign(r.N + 1, 0.0);
    r.col.assign(2, std::vector<double>(r.N + 1, 0.0));
    for (int j = 1; j <= r.N; ++j) {
        r.index[j] = rows[j - 1].first;
        r.col[1][j] = rows[j - 1].second;
    }
    // A cap of 0 or less sets no limit; AboveTheTablePassesTheInflow relies on this with -1 and 0.
    r.targetCap = {-1, cap};
    r.weekDays = {-1, -1};
    r.startHour = r.stopHour = {-1, -1};
    // The slopes derive from index and col, so both must be filled first.
    ComputeRuleSlopes(r);
    return r;
}

SP_class Reservoir(const ruletable& r, double V0, double dTmin) {
    SP_class sp;
    sp.number = 1;
    // state[0] is the stored volume in m3; tracer concentrations follow from entry 1 when a test
    // sets them.
    sp.state = {V0};
    sp.previous = sp.cellSums = sp.state;
    sp.rules = r;
    sp.dTmin = dTmin;
    return sp;
}

}  // namespace

TEST(Reservoirs, LinearRuleFollowsItsAnalyticSolution) {
    const double K = 6000, V0 = 1e6;
    for (double dTmin : {60.0, 600.0}) {
        // One straight segment gives Q = V / K. Its top of 1e9 lies far above V0, so the volume
        // stays inside the table throughout.
        SP_class sp = Reservoir(Table({{0, 0}, {1e9, 1e9 / K}}), V0, dTmin);
        std::vector<innerabstraction> none;
        const int perStep = static_cast<int>(3600 / dTmin);
        for (int step = 1; step <= 24; ++step) {
            const double before = sp.state[0];
            sp.BalanceStep(60, 0, 0, 0, {}, {2001, 3, 1, step}, none, nullptr);
            // Each explicit sub-step multiplies the volume by 1 - dTmin / K: 0.99 sixty times an
            // hour for 60 s, 0.9 six times for 600 s. The tight tolerance therefore checks the
            // number of sub-steps as well as the rule.
            const double V = V0 * std::pow(1 - dTmin / K, step * perStep);
            EXPECT_NEAR(sp.state[0], V, 1e-12 * V0) << "dTmin " << dTmin << " step " << step;
            EXPECT_NEAR(sp.state[0] - before, -sp.Term(B_QOUT, 0), 1e-6);
            if (dTmin == 60) {
                // Only the fine sub-step comes this near the exponential: after one hour 0.99^60 =
                // 0.5472 against exp(-0.6) = 0.5488, while 0.9^6 = 0.5314 would miss the
                // tolerance.
                EXPECT_NEAR(sp.state[0], V0 * std::exp(-step * 3600 / K), 0.002 * V0);
            }
        }
    }
}

TEST(Reservoirs, LevelPoolAgreesWithScipy) {
    // Prismatic basin of 1e7 m2 with a weir crest 2 m above its bottom.
    const double A = 1e7, C = 1.7, b = 10, hc = 2;
    std::vector<std::pair<double, double>> rows;
    for (int k = 0; k <= 100; ++k) {
        const double h = 0.1 * k;
        // Volume is area times depth, and the weir releases nothing up to its crest. At h = 3 m
        // the row is V = 3e7 m3, Q = 1.7 * 10 * 1 = 17 m3/s.
        rows.push_back({A * h, h > hc ? C * b * std::pow(h - hc, 1.5) : 0.0});
    }
    testsupport::TempDir dir;
    for (double stepMin : {60.0, 1440.0}) {
        SP_class sp = Reservoir(Table(rows), A * hc, 60);
        const std::string file = dir.file("levelpool.txt");
        FILE* f = std::fopen(file.c_str(), "w");
        // The checker's input is the row count, the rows, the start volume with the step in
        // seconds, then one inflow and outflow pair per step. 17 significant digits keep each
        // double exact.
        std::fprintf(f, "%zu\n", rows.size());
        for (const auto& r : rows) std::fprintf(f, "%.17g %.17g\n", r.first, r.second);
        std::fprintf(f, "%.17g %.17g\n", A * hc, stepMin * 60);
        std::vector<innerabstraction> none;
        const int steps = stepMin == 60 ? 240 : 30;
        for (int k = 0; k < steps; ++k) {
            const double t = (k + 0.5) * stepMin / 60;  // hours
            // A triangular flood, peaking at 200 m3/s after 12 h and gone at 48 h, sampled at
            // mid-step. Daily steps see 200 at 12 h, 66.7 at 36 h, then 0.
            const double I = t < 12 ? 200 * t / 12 : t < 48 ? 200 * (48 - t) / 36 : 0.0;
            const double before = sp.state[0];
            sp.BalanceStep(stepMin, 0, 0, I, {}, {2001, 1, 1 + k / 24, k % 24}, none, nullptr);
            EXPECT_NEAR(sp.state[0] - before, sp.Term(B_QIN, 0) - sp.Term(B_QOUT, 0), 1e-6);
            std::fprintf(f, "%.17g %.17g\n", I, sp.outflow);
        }
        // Closing flushes the buffered rows, which the Python process must find on disk.
        std::fclose(f);
        const auto res = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                          "/tests/routing/levelpool_check.py " + file);
        EXPECT_EQ(res.exitCode, 0) << "step " << stepMin << ": " << res.output;
    }
}

TEST(Reservoirs, AboveTheTablePassesTheInflow) {
    std::vector<innerabstraction> none;
    for (double cap : {-1.0, 0.0, 3.0}) {
        SP_class sp = Reservoir(Table({{0, 0}, {100, 1}}, cap), 1e6, 60);
        sp.rules.weekDays[1] = 6;  // closed on most days: does not matter above the table
        sp.rules.startHour[1] = sp.rules.stopHour[1] = 0;
        for (int hour = 1; hour <= 30; ++hour) {
            // The volume of 1e6 starts far above the table's top of 100 and cannot fall, as the
            // outflow never exceeds the inflow of 5. The hours run past midnight into a second
            // day.
            sp.BalanceStep(60, 0, 0, 5, {}, {2016, 1, 4 + hour / 24, hour % 24}, none, nullptr);
            EXPECT_DOUBLE_EQ(sp.outflow, cap > 0 ? cap : 5.0) << "cap " << cap << " hour " << hour;
        }
    }
}

TEST(Reservoirs, BalanceWithWithdrawalsAndFloors) {
    SP_class sp = Reservoir(Table({{0, 0}, {1e6, 10}}), 5e5, 60);
    std::vector<innerabstraction> none;
    sp.BalanceStep(60, 1000, 2000, 3, {}, {2001, 5, 1, 1}, none, nullptr);
    EXPECT_NEAR(sp.state[0] - 5e5,
                sp.Term(B_QIN, 0) - sp.Term(B_QOUT, 0) - sp.Term(B_IRRIG, 0) - sp.Term(B_ABSTR, 0), 1e-6);
    // Inactive rule (set-up date) and S = 0 release nothing.
    SP_class idle = Reservoir(Table({{0, 0}, {1e6, 10}}), 5e5, 60);
    EXPECT_EQ(idle.ComputeReservoirOutflow({0, 0, 0, 0}, 0, 60, none), 0);
    // A sub-step of 7200 s does not fit into the 3600 s step, so nothing is released although the
    // date is valid and the table gives 5 m3/s at this volume.
    idle.dTmin = 7200;
    EXPECT_EQ(idle.ComputeReservoirOutflow({2001, 5, 1, 1}, 0, 60, none), 0);
    // A radioactive tracer decays by exactly its factor per step.
    tracerrecord tr[2];
    tr[1].radioactive = 1;
    tr[1].half_time = 10;
    // The constant is 1 / ln 2, which turns the half-life of 10 days into a mean life. One hour
    // leaves exp(-ln 2 / 240) = 0.99712.
    tr[1].decayFactor = std::exp(-(60.0 / 60 / 24) / (10 * 1.442695041111));
    // A rule with zero discharge keeps the volume constant, so only decay can change the
    // concentration. The inflow concentration of 7 below must have no effect, because the inflow
    // itself is 0.
    SP_class decay = Reservoir(Table({{0, 0}, {1e6, 0}}), 5e5, 60);
    decay.tracers = 1;
    decay.state = {5e5, 1.0};
    for (int step = 1; step <= 5; ++step) {
        decay.BalanceStep(60, 0, 0, 0, {0, 7}, {2001, 5, 1, step}, none, tr);
        EXPECT_DOUBLE_EQ(decay.state[1], std::pow(tr[1].decayFactor, step));
    }
    // An initialisation run keeps the state.
    SP_class init = Reservoir(Table({{0, 0}, {1e6, 10}}), 5e5, 60);
    // The all-zero date marks the initialisation run; with a real date the inflow of 7 against a
    // release of about 5 would change the volume.
    init.BalanceStep(60, 0, 0, 7, {}, {0, 0, 0, 0}, none, nullptr);
    EXPECT_EQ(init.state[0], 5e5);
}

TEST(Reservoirs, ReadParamsFromTheElementsOwnText) {
    std::vector<std::string> warnings;
    SP_class sp;
    sp.ReadParams(3, " file = res3.txt V0 = 2.5e6 C0 = 1 2 3 4 5 6 7 8 9 dTmin = 7200", 2, 60, "/out/", warnings);
    EXPECT_EQ(sp.resultFile, "/out/res3.txt");
    EXPECT_EQ(sp.state[0], 2.5e6);
    EXPECT_EQ(sp.state[2], 2);
    EXPECT_EQ(sp.dTmin, 3600);  // capped at the step with a warning
    EXPECT_EQ(warnings.size(), 1u);
    // Each text lacks one key or spoils its value, and the message must name that key.
    // "input_file" must not pass for "file".
    struct {
        const char* text;
        const char* key;
    } bad[] = {{" V0 = 1 C0 = 0 0 0 0 0 0 0 0 0", "file"},
               {" input_file = x V0 = 1 C0 = 0 0 0 0 0 0 0 0 0", "file"},
               {" file = x C0 = 0 0 0 0 0 0 0 0 0", "V0"},
               {" file = x V0 = 1", "C0"},
               {" file = x V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 0", "dTmin"}};
    for (const auto& c : bad) {
        try {
            SP_class x;
            x.ReadParams(3, c.text, 0, 60, "", warnings);
            ADD_FAILURE() << c.text;
        } catch (const rulefault& f) {
            EXPECT_EQ(f.code, 35) << c.text;
            EXPECT_NE(f.message.find(c.key), std::string::npos) << f.message;
        }
    }
}
