// Water balance of the soil sub-steps and of the runoff formation over a year of
// varied forcing on a synthetic domain: per computed cell and sub-step the column
// closes on its grids, per sub-basin and step the cells' outflows equal the runoff
// handed to routing plus what the travel-time zones and the two stores hold.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "settings/soil_table.h"
#include "soil_domain_fixture.h"

namespace {

// One run of the balance test. Heat stays last with a default of 0, so the plain water cases can
// leave it out.
struct balancecase {
    int method, substeps, steps;
    int heat = 0;  // heat transport method, 0 off
};

class SoilStepBalance : public ::testing::TestWithParam<balancecase> {};

TEST_P(SoilStepBalance, CellsAndSubbasinsClose) {
    const balancecase bc = GetParam();
    unsattest::domainsetup setup;
    setup.rows = 6;
    setup.cols = 10;
    setup.interval = 1440;
    setup.method = bc.method;
    setup.substeps = bc.substeps;
    setup.heatMethod = bc.heat;
    unsattest::domainrun run(setup);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    // Sub-basin indices run from 1, so the vectors per sub-basin have Z + 1 entries and entry 0
    // stays unused.
    const int S = bc.substeps, Z = m.soilZones.count;
    ASSERT_EQ(Z, 3);

    // Relative area sums of the sub-basins (no "RelCellArea": 1 per cell).
    std::vector<double> relSum(Z + 1, 0.0);
    // Fully glacierized cells count here too: their outflow has weight 0 below, but their area
    // stays in the divisor of the sub-basin mean.
    for (int r = 1; r <= setup.rows; ++r)
        for (int c = 1; c <= setup.cols; ++c)
            if (m.InRegion(r, c)) relSum[m.soilZones.IndexOfCode(run.zoneOf(r, c))] += 1;

    // Indexed r * cols + c with both from 1; for 6 x 10 cells the largest index is 70, hence 71
    // entries.
    std::vector<double> before(static_cast<size_t>(setup.rows * setup.cols + setup.cols + 1));
    double worstCell = 0, worstBasin = 0, ponded = 0, drained = 0, glacierFlux = 0;
    long computed = 0;
    std::vector<double> held(Z + 1);
    // With heat: no temperature leaves the range of the air, the lower boundaries and the
    // start profiles (no phase change reaches beyond it either).
    double low = 0, high = 0, worstTemperature = 0;
    long heatCells = 0;
    // The stores are read once before the first step, because the basin balance works on the
    // change of held water from step to step.
    for (int i = 1; i <= Z; ++i) held[i] = run.heldWater(i, relSum[i]);
    for (int t = 0; t < bc.steps; ++t) {
        run.force(t);
        m.BeginTimeStep(12 * (t % 2), 1 + t / 2 % 28, 1, 2001);
        if (bc.heat) {
            // Seeded from a real temperature, so that the initial 0 does not widen the range.
            if (t == 0) low = high = m.lowerBoundaryTemperature[2][2];
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c) {
                    if (!m.InRegion(r, c)) continue;
                    // The range only grows: soil may still carry the warmth or cold of earlier
                    // steps.
                    for (double v : {m.airTemperature[r][c], m.lowerBoundaryTemperature[r][c]})
                        low = std::min(low, v), high = std::max(high, v);
                    // Soil temperatures enter at the first step only; later ones would widen the
                    // very range they are tested against.
                    if (t == 0)
                        for (int k = 1; k <= m.layerCount; ++k)
                            low = std::min(low, m.soilTemperature[r][c][k]), high = std::max(high, m.soilTemperature[r][c][k]);
                }
        }
        std::vector<double> outflow(Z + 1, 0.0);
        for (int l = 1; l <= S; ++l) {
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c)
                    if (m.InRegion(r, c)) before[r * setup.cols + c] = run.storage(r, c);
            // The balance books this grid as the loss of one sub-step, while force() clears it
            // only once per step.
            gridmatrix et = run.grid("real_transpiration0");
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c) et[r][c] = 0;
            m.RunTimeStep(0, 1, 1, 2001);
            gridmatrix p = run.grid("precipitation");
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c) {
                    if (!m.InRegion(r, c)) continue;
                    const double g = m.GlacierShare(r, c);
                    const double out = m.directflow[r][c] + m.interflow[r][c] + m.baseflow[r][c];
                    // Outflow counts for the ice-free share alone, so a cell with glacier share
                    // 0.25 adds 0.75 of it; the column balance below uses it unweighted.
                    outflow[m.soilZones.IndexOfCode(run.zoneOf(r, c))] += (1 - g) * out;
                    if (g >= 1) {
                        // Absolute values keep gains and losses of different cells from cancelling
                        // out.
                        glacierFlux += std::abs(out) + std::abs(run.storage(r, c) - before[r * setup.cols + c]);
                        continue;
                    }
                    ++computed;
                    if (bc.heat) {
                        ++heatCells;
                        for (int k = 1; k <= m.layerCount; ++k) {
                            const double T = m.soilTemperature[r][c][k];
                            // Needed before the maximum below, which would silently skip a NaN
                            // because comparisons with it are false.
                            ASSERT_TRUE(std::isfinite(T)) << r << " " << c << " " << k;
                            worstTemperature = std::max({worstTemperature, low - T, T - high});
                        }
                        ASSERT_TRUE(std::isfinite(m.thawDepth[r][c]));
                        ASSERT_LE(m.thawDepth[r][c], 0);
                    }
                    const double change = run.storage(r, c) - before[r * setup.cols + c];
                    // Precipitation is given per step and spread evenly: 45 mm in 4 sub-steps
                    // books 11.25 mm each.
                    const double booked = p[r][c] / S - et[r][c] - out;
                    worstCell = std::max(worstCell, std::abs(change - booked));
                    ponded += m.pondingStorage[r][c];
                    // Summed only to show that the drains were active; the balance has no separate
                    // term for it.
                    drained += m.drainageFlow[r][c];
                }
        }
        m.FinishTimeStep(0, 1, 1, 2001);
        for (int i = 1; i <= Z; ++i) {
            const double now = run.heldWater(i, relSum[i]);
            const double routed = m.exchange.QD.at(0, i) + m.exchange.QI.at(0, i) + m.exchange.QBb.at(0, i);
            // For example, a mean outflow of 5 mm with 3 mm routed must raise the held water by 2
            // mm. Held water covers QD and QI only, so baseflow has to reach routing within the
            // same step.
            worstBasin = std::max(worstBasin, std::abs(outflow[i] / relSum[i] - routed - (now - held[i])));
            held[i] = now;
            EXPECT_DOUBLE_EQ(m.exchange.Qg.at(0, i), routed);
        }
    }
    EXPECT_LT(worstCell, 1e-9);
    EXPECT_LT(worstBasin, 1e-9);
    EXPECT_EQ(glacierFlux, 0);  // fully glacierized cells keep their column and give nothing
    EXPECT_GT(computed, 0);
    EXPECT_GT(ponded, 0);   // the ponding storage took part
    EXPECT_GT(drained, 0);  // and so did the drains
    if (bc.heat) {
        EXPECT_GT(heatCells, 0);
        EXPECT_LT(worstTemperature, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(MethodsAndSubsteps, SoilStepBalance,
                         ::testing::Values(balancecase{2, 1, 365}, balancecase{2, 4, 60}, balancecase{3, 1, 60},
                                           balancecase{3, 4, 40}, balancecase{2, 1, 60, 11},
                                           balancecase{3, 4, 40, 1}, balancecase{2, 4, 40, 12}),
                         [](const auto& info) {
                             // Gives names such as method3_S4_heat1. Names must be unique within
                             // the suite and the step count is not part of them, so two cases
                             // differing only in steps would clash.
                             return "method" + std::to_string(info.param.method) + "_S" +
                                    std::to_string(info.param.substeps) +
                                    (info.param.heat ? "_heat" + std::to_string(info.param.heat) : "");
                         });

}  // namespace
