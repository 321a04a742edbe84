// Leakage between aquifer layers is computed from the heads of the sub-step before and
// applied over the whole sub-step. Where the leakage coefficient times the sub-step
// exceeds the layers' storage coefficient, that would move more water than brings the
// two heads together, and the heads would swing past each other by more every
// sub-step. The exchange of a sub-step is at most the one that equalises the two heads
// at its start, so heads approach each other without passing, no water is made and a
// tracer stays between the concentrations that mixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "coupled_groundwater_fixture.h"
#include "lateral/groundwater_solvers.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The bound on its own: leakage [m/s] over one day between a layer a and the layer b
// below it.
TEST(GroundwaterLeakage, ExchangeOfASubstepEqualisesTheHeadsAtMost) {
    const double dt = 86400;
    const struct {
        const char* name;
        double leak, hA, hB, topB, sA, sB;
        double expected;  // m over the sub-step, positive up into a
    } cases[] = {
        {"within the bound: as computed", 1e-9, 10, 11, 5, 0.2, 0.1, 1e-9 * dt},
        {"up: the pair's storage times the difference", 1e-5, 10, 11, 5, 0.2, 0.1, 1 * 0.2 * 0.1 / 0.3},
        {"down into a saturated layer", -1e-5, 10, 9.5, 5, 0.2, 0.001, -0.5 * 0.2 * 0.001 / 0.201},
        {"down into an unsaturated layer: a no lower than b's top", -1e-5, 10, 2, 9.8, 0.2, 0.2, -0.2 * 0.2},
        {"down into an unsaturated layer: heads do not cross", -1e-5, 10, 9.7, 9.8, 0.2, 0.001,
         -0.3 * 0.2 * 0.001 / 0.201},
        {"heads already passed each other: nothing", 1e-5, 11, 10, 5, 0.2, 0.1, 0},
        {"a below b's top, leaking down: nothing", -1e-5, 9, 2, 9.8, 0.2, 0.2, 0},
        {"fixed head above: b's storage", -1e-5, 10, 9, 5, kInf, 0.1, -0.1},
        {"fixed head below: a's storage", 1e-5, 10, 11, 5, 0.05, kInf, 0.05},
        {"two fixed heads: as computed", 1e-5, 10, 11, 5, kInf, kInf, 1e-5 * dt},
        {"a layer without storage: as computed", 1e-5, 10, 11, 5, 0.2, 0, 1e-5 * dt},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const double leak = EqualisingLeakage(tc.leak, dt, tc.hA, tc.hB, tc.topB, tc.sA, tc.sB);
        EXPECT_NEAR(leak * dt, tc.expected, 1e-12 * std::max(1.0, std::fabs(tc.expected)));
    }
}

// Two layers under soil columns, no flow between cells, no rain and no evaporation:
// each column exchanges water only between its soil (layer 1) and layer 2. Layer 2
// starts 0.8 m above the soil's table (water rises into the soil), 0.4 m below it
// (layer 2 holds less than its full thickness: the soil drains into it by its table's
// height above layer 2's top) and 3 m below it. Over the published range of leakage
// coefficients, at a storage coefficient of layer 2 of 0.1 (unconfined) and 0.001
// (confined) and with daily and hourly sub-steps: no head leaves the range of the two
// layers' heads at the sub-step's start, the soil gives what groundwater flow took,
// the water of soil and layer 2 closes in every sub-step, and a tracer at 1 in the soil
// and 3 in layer 2 stays between 1 and 3.
TEST(GroundwaterLeakage, LeakySweepKeepsHeadsWaterAndTracerInRange) {
    struct sweepcase {
        double leakage;  // 1/s
        double storage;  // of layer 2
        int substeps;    // of a daily step
    };
    std::vector<sweepcase> cases;
    for (double leakage : {1e-7, 1e-6, 1e-5, 1e-4})
        for (double storage : {0.1, 0.001})
            for (int substeps : {1, 24}) cases.push_back({leakage, storage, substeps});
    const double offsets[] = {0.8, -0.4, -3.0};  // layer 2's start head above the soil's table [m]
    for (const sweepcase& tc : cases) {
        const std::string name = "leakage " + std::to_string(tc.leakage) + "/s, S2 " + std::to_string(tc.storage) +
                                 ", " + std::to_string(tc.substeps) + " sub-steps";
        SCOPED_TRACE(name);
        tracerrecord table[2] = {tracerrecord{}, gwcoupled::ConservativeTracer("con")};
        gwcoupled::coupledrun cr(2, 3, tc.substeps, 2, 0.0, tc.leakage, table, 1);
        cr.editGrids = [&](unsattest::domainrun& run) {
            gridmatrix s2 = run.grid("gw_storage_coeff_2"), m2 = run.grid("aquifer_thickness_2");
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) s2[r][c] = tc.storage, m2[r][c] = 20;
        };
        ASSERT_EQ(cr.build(), 0) << cr.run->s.console.str();
        unsatzonmodellklasse& m = cr.soil();
        gwflowclass& gw = *cr.gw;
        const int n = m.layerCount, S = tc.substeps;
        const int days = S == 1 ? 20 : 3;
        const double dt = 86400.0 / S;
        const gwlayer& L1 = gw.Layer(1);
        gwlayer& L2 = gw.layers[2];
        // The domain's five cells (the corner has no zone).
        std::vector<std::pair<int, int>> cells;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                if (cr.computed(r, c)) cells.push_back({r, c});
        ASSERT_EQ(cells.size(), 5u);
        for (size_t i = 0; i < cells.size(); ++i) {
            const auto [r, c] = cells[i];
            L2.head[r][c] = L2.headStart[r][c] = L1.head[r][c] + offsets[i % 3];
            for (int k = 0; k <= n; ++k) m.soilTracers[1].stack[r][c][k] = 1;
            m.soilTracers[1].groundwater[r][c] = 1;
            gw.tracers[1].conc[1][r][c] = 1;
            gw.tracers[1].conc[2][r][c] = 3;
        }
        double overshoot = 0, worstGiven = 0, worstDomain = 0, released = 0, lower = 0, boundary = 0, total0 = 0;
        double low = kInf, high = -kInf, moved = 0;
        bool handedKnown = false;
        std::vector<double> asked(cells.size(), 0.0);
        // Water of the soil columns, less what they still owe groundwater flow [mm].
        auto water = [&] {
            double w = 0;
            for (const auto& [r, c] : cells) w += cr.run->storage(r, c) - m.baseflow[r][c] * dt * 1000;
            return w;
        };
        auto inRange = [&](double v) { low = std::min(low, v), high = std::max(high, v); };
        int code = 0;
        try {
            cr.run->inDir([&] {
                for (int day = 1; day <= days; ++day) {
                    cr.dry();
                    m.BeginTimeStep(24, day, 6, 2001);
                    gw.BeginTimeStep(24, day, 6, 2001);
                    for (int s = 0; s < S; ++s) {
                        for (size_t i = 0; i < cells.size(); ++i)
                            asked[i] = m.baseflow[cells[i].first][cells[i].second] * dt * 1000;
                        m.RunTimeStep(24, day, 6, 2001);
                        for (size_t i = 0; i < cells.size(); ++i) {
                            const auto [r, c] = cells[i];
                            released += m.directflow[r][c] + m.interflow[r][c];
                            if (handedKnown) worstGiven = std::max(worstGiven, std::fabs(m.baseflow[r][c] - asked[i]));
                            for (int k = 1; k <= n; ++k) inRange(m.soilTracers[1].stack[r][c][k]);
                        }
                        if (!handedKnown) total0 = water() + released;
                        gw.RunTimeStep(24, day, 6, 2001);
                        handedKnown = true;
                        for (const auto& [r, c] : cells) {
                            const double lo = std::min(L1.headStart[r][c], L2.headStart[r][c]);
                            const double hi = std::max(L1.headStart[r][c], L2.headStart[r][c]);
                            for (const double h : {L1.head[r][c], L2.head[r][c]})
                                overshoot = std::max({overshoot, h - hi, lo - h});
                            moved += std::fabs(L2.head[r][c] - L2.headStart[r][c]);
                            // Layer 2's storage change as the relaxation booked it.
                            const double S2 = L2.headStart[r][c] < L2.top[r][c] ? L1.storage[r][c] : L2.storage[r][c];
                            lower += (L2.head[r][c] - L2.headStart[r][c]) * S2 * 1000;
                            for (int k = 1; k <= 2; ++k) {
                                boundary += gw.Layer(k).balance[r][c];
                                inRange(gw.tracers[1].conc[static_cast<size_t>(k)][r][c]);
                            }
                        }
                        worstDomain = std::max(worstDomain, std::fabs(water() + released + lower - boundary - total0));
                    }
                    m.FinishTimeStep(24, day, 6, 2001);
                    gw.FinishTimeStep(24, day, 6, 2001);
                }
            });
        } catch (int e) {
            code = e;
        }
        const std::string said = cr.run->s.console.str();
        EXPECT_EQ(code, 0) << said;
        EXPECT_EQ(said.find("could not give all the water groundwater flow took"), std::string::npos) << said;
        EXPECT_LE(overshoot, 1e-9) << "m a head passed the range of the two layers' start heads";
        EXPECT_LT(worstGiven, 1e-7) << "mm a column did not give of what groundwater flow took";
        EXPECT_LT(worstDomain, 1e-6) << "mm made or lost";
        EXPECT_GE(low, 1 - 1e-9) << "tracer from " << low << " to " << high;
        EXPECT_LE(high, 3 + 1e-9) << "tracer from " << low << " to " << high;
        EXPECT_GT(moved, 0.01) << "m layer 2's heads moved";
    }
}
