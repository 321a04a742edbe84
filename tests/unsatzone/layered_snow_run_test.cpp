// Layered snow through the whole soil module on a synthetic domain, with the snow
// model's part played by the test (snow falls into the levels on cold steps, rain goes
// to "rain_fraction"): per computed cell and sub-step the pack, the soil and the pond
// close on the step's water input and the cell's outflows, with 1 and 4 sub-steps and
// below a canopy (interception after snow); the results are bit-identical at 1 and 8
// threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "soil_domain_fixture.h"

namespace {

double Pack(const unsatzonmodellklasse& m, int r, int c) {
    double w = 0;
    for (int i = 1; i <= m.snowSetup.m; ++i) w += m.snowSetup.swes[r][c][i] + m.snowSetup.swel[r][c][i];
    return w;
}

// Forcing of step t with the snow model's part: cold cells get their precipitation as
// snow in the levels, warm cells as rain; level 0 of the liquid stack (the pack's
// outflow the snow model leaves) starts every step at 0.
void SnowForce(unsattest::domainrun& run, int t) {
    run.force(t);
    unsatzonmodellklasse& m = *run.module;
    gridmatrix p = run.grid("precipitation"), rain = run.grid("rain_fraction"), ta = run.grid("temperature");
    for (int r = 1; r <= run.d.rows; ++r)
        for (int c = 1; c <= run.d.cols; ++c) {
            ta[r][c] -= 6;  // colder than the plain domain: the pack builds and melts
            if (!m.InRegion(r, c) || m.GlacierShare(r, c) >= 1) continue;
            m.snowSetup.swel[r][c][0] = 0;
            rain[r][c] = 0;
            if (ta[r][c] < 0)
                unsattest::DepositSnow(m, r, c, 4 * p[r][c] + 2);
            else
                rain[r][c] = p[r][c];
            // The snow model's outflow, the pack's liquid (none) and the rain, is the
            // soil's water input.
            p[r][c] = rain[r][c];
        }
}

// A daily domain without glaciers, heat method 11 and layered snow.
unsattest::domainsetup SnowDomain(int rows, int cols) {
    unsattest::domainsetup d;
    d.rows = rows;
    d.cols = cols;
    d.interval = 1440;
    d.glaciers = false;
    d.heatMethod = 11;
    d.layeredSnow = true;
    return d;
}

struct snowcase {
    int substeps, steps;
    int method = 2;       // 3: inner steps from the layers' crossing times, snow layers included
    bool canopy = false;  // interception after snow: the canopy keeps 40 % of the pack's outflow
};

class LayeredSnowRun : public ::testing::TestWithParam<snowcase> {};

TEST_P(LayeredSnowRun, PackSoilAndPondCloseEveryCellAndSubstep) {
    const snowcase sc = GetParam();
    unsattest::domainsetup setup;
    setup.rows = 6;
    setup.cols = 10;
    setup.interval = 1440;
    setup.substeps = sc.substeps;
    setup.method = sc.method;
    setup.heatMethod = 11;
    setup.layeredSnow = true;
    // The canopy's throughfall is the soil's water input grid when interception runs after snow.
    if (sc.canopy) setup.gridsBeforeBuild = {{"throughfall0", 0}};
    unsattest::domainrun run(setup);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    ASSERT_TRUE(m.IsLayeredSnowActive());
    ASSERT_EQ(m.snowSetup.m, 3);
    const int S = sc.substeps;
    const size_t cells = static_cast<size_t>((setup.rows + 1) * (setup.cols + 1));
    std::vector<double> before(cells), passed(cells);
    auto at = [&](int r, int c) -> double& { return before[static_cast<size_t>(r * (setup.cols + 1) + c)]; };
    auto through = [&](int r, int c) -> double& { return passed[static_cast<size_t>(r * (setup.cols + 1) + c)]; };
    double worst = 0, largestPack = 0, surplus = 0;
    long snowCells = 0;
    for (int t = 0; t < sc.steps; ++t) {
        SnowForce(run, t);
        // The canopy below the snow takes the pack's outflow and the rain and passes 60 %.
        for (int r = 1; r <= setup.rows; ++r)
            for (int c = 1; c <= setup.cols; ++c) {
                through(r, c) = m.InRegion(r, c) ? 0.6 * (m.snowSetup.swel[r][c][0] + run.grid("rain_fraction")[r][c])
                                                 : 0.0;
                if (sc.canopy) run.grid("throughfall0")[r][c] = through(r, c);
            }
        m.BeginTimeStep(24, 1 + t % 28, 1, 2001);
        for (int l = 1; l <= S; ++l) {
            gridmatrix et = run.grid("real_transpiration0");
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c) {
                    et[r][c] = 0;
                    if (m.InRegion(r, c)) at(r, c) = run.storage(r, c) + Pack(m, r, c);
                }
            m.RunTimeStep(24, 1 + t % 28, 1, 2001);
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c) {
                    if (!m.InRegion(r, c) || m.GlacierShare(r, c) >= 1) continue;
                    const double pack = Pack(m, r, c);
                    const double change = run.storage(r, c) + pack - at(r, c);
                    const double out = m.directflow[r][c] + m.interflow[r][c] + m.baseflow[r][c];
                    const double booked = m.snowSetup.stepInput[r][c] / S - et[r][c] - out;
                    worst = std::max(worst, std::abs(change - booked));
                    // The step's input is the pack's outflow (0 here) and the rain, taken once
                    // per step: later sub-steps do not take the pack's liquid as new input.
                    // Below a canopy it is what the canopy passed, not the water it kept.
                    EXPECT_EQ(m.snowSetup.stepInput[r][c], sc.canopy ? through(r, c) : run.grid("rain_fraction")[r][c])
                        << "step " << t << " cell " << r << "," << c;
                    ASSERT_TRUE(std::isfinite(change)) << r << " " << c;
                    if (pack > 0) ++snowCells;
                    largestPack = std::max(largestPack, pack);
                    // The stacks' level 0 holds the pack's totals, and the top index its top level.
                    EXPECT_NEAR(m.snowSetup.swes[r][c][0] + m.snowSetup.swel[r][c][0], pack, 1e-12);
                    surplus += m.infiltrationExcess[r][c];
                    for (int i = 1; i <= m.snowSetup.m; ++i) {
                        const double T = m.snowSetup.temperature[r][c][i];
                        if (m.snowSetup.swes[r][c][i] > 0) {
                            EXPECT_LE(T, 1e-9) << "snow above 0 degC";
                            EXPECT_GT(T, -70);
                        }
                    }
                }
        }
        m.FinishTimeStep(24, 1 + t % 28, 1, 2001);
    }
    EXPECT_LT(worst, 1e-9);
    EXPECT_GT(snowCells, 0);
    EXPECT_GT(largestPack, 20);  // the pack built up
    EXPECT_GT(surplus, 0);       // and released water
}

INSTANTIATE_TEST_SUITE_P(Substeps, LayeredSnowRun,
                         ::testing::Values(snowcase{1, 40}, snowcase{4, 20}, snowcase{1, 20, 3},
                                           snowcase{2, 20, 2, true}),
                         [](const auto& info) {
                             return "S" + std::to_string(info.param.substeps) + "_method" +
                                    std::to_string(info.param.method) + (info.param.canopy ? "_belowCanopy" : "");
                         });

std::vector<double> SnowRunWith(int threads) {
    unsattest::domainsetup d;
    d.heatMethod = 11;
    d.layeredSnow = true;
    d.rows = 16;
    d.cols = 66;
    d.interval = 1440;
    unsattest::domainrun run(d);
    const int built = run.build();
    EXPECT_EQ(built, 0) << run.s.console.str();
    if (built != 0) return {};
    unsatzonmodellklasse& m = *run.module;
    {
        const unsattest::threadsetting guard(threads, threads > 1 ? omp_sched_dynamic : omp_sched_static, threads > 1 ? 1 : 0);
        for (int t = 0; t < 4; ++t) {
            SnowForce(run, 9 * t);
            m.BeginTimeStep(24, 1 + t, 1, 2001);
            m.RunTimeStep(24, 1 + t, 1, 2001);
            m.FinishTimeStep(24, 1 + t, 1, 2001);
        }
    }
    std::vector<double> out;
    const layeredsnowsetup& s = m.snowSetup;
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) {
            for (gridmatrix g : {m.directflow, m.interflow, m.baseflow, s.upperIndex}) out.push_back(g[r][c]);
            for (int k = 0; k <= m.layerCount; ++k) out.push_back(m.theta[r][c][k]);
            for (int k = 0; k <= m.layerCount; ++k) out.push_back(m.soilTemperature[r][c][k]);
            for (gridstack st : {s.swes, s.swel, s.temperature, s.theta, s.thickness})
                for (int i = 0; i <= s.m; ++i) out.push_back(st[r][c][i]);
        }
    return out;
}

TEST(LayeredSnowRun, BitIdenticalAtOneAndEightThreads) {
    const std::vector<double> one = SnowRunWith(1), eight = SnowRunWith(8);
    ASSERT_EQ(one.size(), eight.size());
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
}

}  // namespace

// A week of hourly snowfall at -5 deg C on ground as cold, with the manual's snow type and
// dSEeffectiveness 0.5: the ice of the layers never flows into the soil as water, and a
// light snowfall (0.02 mm an hour, below the 0.05 mm of a layer of its own) joins the pack
// instead of leaving it. The pack keeps 99 % or more of every cell's snow (it once let
// about half of it into the soil).
TEST(LayeredSnowRun, ColdSnowfallOfAWeekStaysInThePack) {
    unsattest::domainsetup d = SnowDomain(3, 4);
    d.interval = 60;
    d.editControl = [](std::string& control) {  // the lower boundary at -5 deg C, no lapse rate
        const std::string heat = "[heat_transfer]\n1\n11 method\n0\n0\n5\n-0.006\n";
        const size_t at = control.find(heat);
        if (at != std::string::npos) control.replace(at, heat.size(), "[heat_transfer]\n1\n11 method\n0\n0\n-5\n0\n");
    };
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    ASSERT_EQ(m.heat.lowBoundBase, -5);
    gridmatrix p = run.grid("precipitation"), rain = run.grid("rain_fraction"), ta = run.grid("temperature");
    std::vector<double> fallen(static_cast<size_t>((d.rows + 1) * (d.cols + 1)), 0), soilStart = fallen;
    auto at = [&](std::vector<double>& v, int r, int c) -> double& { return v[static_cast<size_t>(r * (d.cols + 1) + c)]; };
    for (int t = 0; t < 168; ++t) {
        run.force(t);
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c) {
                ta[r][c] = -5;
                p[r][c] = rain[r][c] = 0;
                if (!m.InRegion(r, c)) continue;
                m.snowSetup.swel[r][c][0] = 0;
                const double snow = t % 3 == 2 ? 0.6 : 0.02;  // a lone thin layer first
                unsattest::DepositSnow(m, r, c, snow);
                at(fallen, r, c) += snow;
            }
        const int hour = 1 + t % 24, day = 1 + t / 24;
        m.BeginTimeStep(hour, day, 1, 2001);
        if (t == 0)
            for (int r = 1; r <= d.rows; ++r)
                for (int c = 1; c <= d.cols; ++c)
                    if (m.InRegion(r, c)) at(soilStart, r, c) = run.storage(r, c);
        m.RunTimeStep(hour, day, 1, 2001);
        m.FinishTimeStep(hour, day, 1, 2001);
    }
    int cells = 0;
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) {
            if (!m.InRegion(r, c)) continue;
            ++cells;
            const double snow = at(fallen, r, c), pack = Pack(m, r, c);
            EXPECT_GE(pack, 0.99 * snow) << "cell " << r << "," << c << ": " << pack << " of " << snow << " mm";
            EXPECT_LE(pack, snow + 1e-9);
            EXPECT_LE(m.snowSetup.swel[r][c][0], 0.01 * snow);  // the liquid the cold pack holds
            EXPECT_LE(run.storage(r, c) - at(soilStart, r, c), 0.01 * snow + 1e-9);
        }
    EXPECT_GT(cells, 0);
}

// HRU cells take their master's snow levels and top snow level with the soil's state.
TEST(LayeredSnowRun, HruCellsHoldTheirMastersSnow) {
    const unsattest::domainsetup d = SnowDomain(4, 6);
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    gridmatrix units = run.standin("HydrologicResponseUnits", 1);
    gridmatrix masters = run.standin("MasterHydrologicResponseUnits", -9999);
    masters[2][3] = 1;
    std::vector<hrurecord> list(2);
    list[1].row = 2, list[1].column = 3;
    m.hruGrid = units;
    m.hruMasterGrid = masters;
    m.SetHruList(&list);
    for (int t = 18; t < 22; ++t) {  // cold steps: snow falls
        SnowForce(run, t);
        m.BeginTimeStep(24, 1 + t, 1, 2001);
        m.RunTimeStep(24, 1 + t, 1, 2001);
        m.FinishTimeStep(24, 1 + t, 1, 2001);
    }
    const layeredsnowsetup& s = m.snowSetup;
    ASSERT_GT(s.swes[2][3][0], 0);  // the master carries snow
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) {
            if (!m.InRegion(r, c)) continue;
            EXPECT_EQ(s.upperIndex[r][c], s.upperIndex[2][3]);
            for (gridstack st : {s.swes, s.swel, s.temperature, s.theta, s.thickness, s.density, s.heights})
                for (int i = 0; i <= s.m; ++i) EXPECT_EQ(st[r][c][i], st[2][3][i]) << r << " " << c << " " << i;
        }
}

// First step: the snow levels' temperatures lie on the line from the air at the snow
// surface to soil layer 1, at their centres' depths, and never above 0 degC; thicknesses
// not yet known come from the water equivalents and the table densities.
TEST(LayeredSnowRun, FirstStepSnowTemperatures) {
    const unsattest::domainsetup d = SnowDomain(3, 4);
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    layeredsnowsetup& s = m.snowSetup;
    s.swes[2][2][3] = 30;  // 0.1 m at 300 kg/m3
    s.swes[2][2][2] = 20;  // 0.08 m at 250 kg/m3
    gridmatrix ta = run.grid("temperature");
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) ta[r][c] = -5;
    m.BeginTimeStep(24, 1, 1, 2001);
    const double T1 = m.soilTemperature[2][2][1], H = 0.18;
    EXPECT_EQ(s.upperIndex[2][2], 2);
    EXPECT_NEAR(s.temperature[2][2][2], std::min(0.0, 0.04 / H * T1 + (1 - 0.04 / H) * -5), 1e-12);
    EXPECT_NEAR(s.temperature[2][2][3], std::min(0.0, 0.13 / H * T1 + (1 - 0.13 / H) * -5), 1e-12);
    EXPECT_EQ(s.temperature[2][2][1], -9999);
    EXPECT_EQ(s.temperature[2][2][0], -9999);
    // Without snow: the top index above the stack and no temperatures.
    EXPECT_EQ(s.upperIndex[3][3], 4);
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(s.temperature[3][3][i], -9999);
}
