// Groundwater heads against analytical solutions computed by numpy/scipy: 1-D steady
// flow with and without recharge, Thiem, Theis and the Dupuit water table with recharge.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <sstream>

#include "groundwater_fixture.h"

using gwtest::harness;
using gwtest::options;
using gwtest::Reference;

namespace {

// These cases check numbers, not threads (that is GroundwaterThreads): one thread keeps
// their thousands of sweeps fast on a machine shared with other tests.
class GroundwaterAnalytic : public ::testing::Test {
protected:
    // The thread count outlives the test, so the old value is kept for TearDown; otherwise later
    // tests in the same process would also run on one thread.
    void SetUp() override {
        before_ = omp_get_max_threads();
        omp_set_num_threads(1);
    }
    void TearDown() override { omp_set_num_threads(before_); }

private:
    int before_ = 1;
};

// Each number gets a leading blank, so the text can directly follow other arguments, and 17
// significant digits carry a double through text without loss.
std::string Join(const std::vector<double>& v) {
    std::ostringstream s;
    s.precision(17);
    for (double x : v) s << " " << x;
    return s.str();
}

// One variant of the same line problem: alongRows chooses a 1 x n or an n x 1 grid, so flow is
// checked in both directions, and a sor of "0" selects the adaptive factor.
struct linecase {
    const char* name;
    bool alongRows;
    int method;
    const char* sor;
    double recharge;  // m/s
};

}  // namespace

TEST_F(GroundwaterAnalytic, SteadyFlowBetweenFixedHeadsIsExact) {
    const linecase cases[] = {
        {"rows, w 1", true, 1, "1", 0},          {"rows, w 1, recharge", true, 1, "1", 1e-7},
        {"columns, w 1.5, recharge", false, 1, "1.5", 1e-7}, {"rows, adaptive, recharge", true, 1, "0", 1e-7},
        {"columns, adaptive", false, 1, "0", 0}, {"rows, line solve, recharge", true, 2, "1", 1e-7},
        {"rows, line solve", true, 2, "1", 0},
    };
    const int n = 21;
    const double cs = 10, T = 10 * 1e-4, h0 = 10, hL = 5;
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(i * cs);
    for (const linecase& lc : cases) {
        SCOPED_TRACE(lc.name);
        harness h(lc.alongRows ? 1 : n, lc.alongRows ? n : 1, cs);
        h.standard(2, 0, -1, 10, 1e-4, 0);
        auto at = [&](gridmatrix g, int i) -> double& { return lc.alongRows ? g[1][i] : g[i][1]; };
        at(h.get("gw_boundary_fix_h_2"), 1) = h0;
        at(h.get("gw_boundary_fix_h_2"), n) = hL;
        // The two end cells keep their fixed heads, so only the free cells between them get
        // recharge.
        for (int i = 2; i < n; ++i) at(h.get("gw_boundary_fix_q_2"), i) = lc.recharge;
        options o;
        o.method = lc.method;
        o.sor = lc.sor;
        ASSERT_EQ(h.build(o), 0) << h.console.str();
        h.step();
        std::ostringstream args;
        args << "line " << h0 << " " << hL << " " << (n - 1) * cs << " " << lc.recharge << " " << T << Join(x);
        const std::vector<double> ref = Reference(args.str());
        ASSERT_EQ(static_cast<int>(ref.size()), n);
        // Central differences reproduce a parabola exactly, which allows the tight 1e-8. With
        // recharge, the middle cell at x = 100 m stands at 7.5 + 1e-7 * 100 * 100 / (2 * 1e-3) = 8
        // m.
        for (int i = 1; i <= n; ++i) EXPECT_NEAR(at(h.head(2), i), ref[i - 1], 1e-8) << "cell " << i;
    }
}

// The difference between two radii cancels the level set by the outer border, which is a square
// here and not the circle of the formula. Expected is Q / (2 pi T) * ln(200 / 50) = 0.221 m.
TEST_F(GroundwaterAnalytic, ThiemDrawdownDifferenceOfASteadyWell) {
    const int n = 201, mid = 101;
    const double cs = 10, T = 10 * 1e-4, Q = 1e-3;  // m3/s pumped
    harness h(n, n, cs);
    h.standard(2, 0, 10, 10, 1e-4, 0);
    gridmatrix fix = h.get("gw_boundary_fix_h_2");
    for (int i = 1; i <= n; ++i) fix[1][i] = fix[n][i] = fix[i][1] = fix[i][n] = 10;
    // Sources are rates per area: 1e-3 m3/s from a 100 m2 cell is -1e-5 m/s, negative because
    // water is taken out.
    h.get("gw_boundary_fix_q_2")[mid][mid] = -Q / (cs * cs);
    options o;
    o.sor = "1.96";
    o.maxerror = "1e-9";
    ASSERT_EQ(h.build(o), 0) << h.console.str();
    // The storage coefficient is 0, so a single step already gives the steady state.
    h.step();
    const double s5 = 10 - h.head(2)[mid][mid + 5], s20 = 10 - h.head(2)[mid][mid + 20];
    std::ostringstream args;
    args << "thiem " << Q << " " << T << " " << 5 * cs << " " << 20 * cs;
    const std::vector<double> ref = Reference(args.str());
    ASSERT_EQ(ref.size(), 1u);
    EXPECT_NEAR(s5 - s20, ref[0], 0.02 * ref[0]);
}

TEST_F(GroundwaterAnalytic, TheisDrawdownOfAConfinedWell) {
    const int n = 81, mid = 41;
    const double cs = 1, T = 10 * 1e-3, S = 1e-3, Q = 1e-3, dt = 0.5;
    harness h(n, n, cs);
    h.standard(2, 0, 10, 10, 1e-3, S);
    gridmatrix fix = h.get("gw_boundary_fix_h_2");
    for (int i = 1; i <= n; ++i) fix[1][i] = fix[n][i] = fix[i][1] = fix[i][n] = 10;
    h.get("gw_boundary_fix_q_2")[mid][mid] = -Q / (cs * cs);
    options o;
    o.interval = 1;
    o.sor = "1.7";
    o.maxerror = "1e-10";
    // The interval of 1 minute split into 120 sub-steps gives the 0.5 s of dt, which the next
    // assertion confirms.
    ASSERT_EQ(h.build(o, "", 120), 0) << h.console.str();
    ASSERT_DOUBLE_EQ(h.gw->SubstepSeconds(), dt);
    h.gw->BeginTimeStep(1, 1, 1, 2000);
    const double R = (mid - 1) * cs;  // well to the fixed ring
    int checked = 0;
    // Theis assumes an endless aquifer, so the run stops before the drawdown reaches the fixed
    // ring noticeably. With R = 40 m the term is 80 / step, which stays at 3 or more up to step
    // 26.
    for (int step = 1; R * R * S / (4 * T * step * dt) >= 3; ++step) {
        h.gw->RunTimeStep(1, 1, 1, 2000);
        const double t = step * dt;
        // The first 19 sub-steps must still run to advance the heads, but are not compared.
        if (step < 20) continue;
        std::ostringstream args;
        args << "theis " << Q << " " << T << " " << S << " " << t << " " << 5 * cs << " " << 10 * cs << " "
             << 20 * cs;
        const std::vector<double> ref = Reference(args.str());
        ASSERT_EQ(ref.size(), 3u);
        const int offsets[3] = {5, 10, 20};
        for (int i = 0; i < 3; ++i) {
            const double s = 10 - h.head(2)[mid][mid + offsets[i]];
            EXPECT_NEAR(s, ref[i], 0.05 * ref[i]) << "sub-step " << step << ", " << offsets[i] << " cells";
        }
        ++checked;
    }
    // Steps 20 to 26 give 7 comparisons; this guards against a loop that ends before it has
    // checked anything.
    EXPECT_GE(checked, 5);
}

// One row of 100 cells of 50 m, fixed heads 20 m and 11 m in the end cells, recharge
// 0.001 m/d, K 50 m/d, bottom 0, unconfined: the water-table example of MODFLOW-NWT.
TEST_F(GroundwaterAnalytic, DupuitWaterTableWithRecharge) {
    const int n = 100;
    const double cs = 50, day = 86400, K = 50 / day, rch = 0.001 / day;
    harness h(1, n, cs);
    // Layer 2 spans 0..50 m (DEM 52 m, soil 2 m); both layers start at 51 m.
    h.standard(2, 52, -1, 50, K, 0);
    h.get("gw_boundary_fix_h_2")[1][1] = 20;
    h.get("gw_boundary_fix_h_2")[1][n] = 11;
    for (int i = 2; i < n; ++i) h.get("gw_boundary_fix_q_2")[1][i] = rch;
    options o;
    o.sor = "1.9";
    ASSERT_EQ(h.build(o), 0) << h.console.str();
    // The transmissivity of an unconfined layer depends on its head, so the steps are repeated to
    // let both settle from the start at 51 m.
    h.step(30);
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(i * cs);
    std::ostringstream args;
    // Recharge and K go in per day here and per second in the model; only their ratio shapes the
    // steady table. At x = 1050 m, h^2 = 400 - 279 * 1050 / 4950 + 0.001 / 50 * 1050 * 3900 =
    // 422.7, so h = 20.56 m.
    args << "dupuit 20 11 " << (n - 1) * cs << " " << 0.001 << " " << 50 << Join(x);
    const std::vector<double> ref = Reference(args.str());
    ASSERT_EQ(static_cast<int>(ref.size()), n);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(h.head(2)[1][i], ref[i - 1], 0.005) << "cell " << i;
    EXPECT_NEAR(h.head(2)[1][22], 20.560, 0.005);  // x = 1050 m
    EXPECT_NEAR(h.head(2)[1][51], 19.534, 0.005);  // x = 2500 m
}
