// Groundwater irrigation without the groundwater model: what the cells of a sub-basin
// are given is taken from that sub-basin in the same step, also when it exceeds the
// sub-basin's baseflow. The water moves within the sub-basin, so per sub-basin and step
// the cells' outflows less the irrigation they pumped equal the runoff handed to routing
// plus what the travel-time zones and stores took up. River irrigation comes from
// outside and is not debited.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "soil_domain_fixture.h"

TEST(GroundwaterIrrigation, GivenEqualsTakenPerSubbasinAndStep) {
    for (int substeps : {1, 4}) {
        SCOPED_TRACE(substeps);
        unsattest::domainsetup setup;
        setup.rows = 6;
        setup.cols = 10;
        setup.interval = 1440;
        setup.substeps = substeps;
        setup.irrigation = true;
        unsattest::domainrun run(setup);
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        const int S = substeps, Z = m.soilZones.count;
        ASSERT_EQ(Z, 3);
        gridmatrix amounts = run.grid("irrigation_amounts"), pumpable = run.grid("Max_Pumping");
        gridmatrix p = run.grid("precipitation");

        std::vector<double> relSum(Z + 1, 0.0), held(Z + 1);
        for (int r = 1; r <= setup.rows; ++r)
            for (int c = 1; c <= setup.cols; ++c)
                if (m.InRegion(r, c)) relSum[m.soilZones.IndexOfCode(run.zoneOf(r, c))] += 1;
        for (int i = 1; i <= Z; ++i) held[i] = run.heldWater(i, relSum[i]);

        double worst = 0, beyondBaseflow = 0, pumpedTotal = 0;
        for (int t = 0; t < 40; ++t) {
            run.force(t);
            // 8 mm a day on every irrigated cell (capped by the pumpable water for
            // groundwater), far above the first sub-basin's baseflow of at most 0.5 mm.
            std::vector<double> taken(Z + 1, 0.0), outflow(Z + 1, 0.0);
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c) {
                    if (!m.InRegion(r, c)) continue;
                    const int z = run.zoneOf(r, c);
                    const double a = z == 1 ? std::min(8.0, pumpable[r][c]) : z == 3 ? 8.0 : 0.0;
                    amounts[r][c] = a;
                    p[r][c] += a;
                    if (z == 1) taken[m.soilZones.IndexOfCode(z)] += (1 - m.GlacierShare(r, c)) * a;
                }
            m.BeginTimeStep(0, 1 + t % 28, 6, 2001);
            for (int l = 1; l <= S; ++l) {
                m.RunTimeStep(0, 1, 6, 2001);
                for (int r = 1; r <= setup.rows; ++r)
                    for (int c = 1; c <= setup.cols; ++c) {
                        if (!m.InRegion(r, c)) continue;
                        const double out = m.directflow[r][c] + m.interflow[r][c] + m.baseflow[r][c];
                        outflow[m.soilZones.IndexOfCode(run.zoneOf(r, c))] += (1 - m.GlacierShare(r, c)) * out;
                    }
            }
            m.FinishTimeStep(0, 1, 6, 2001);
            m.UpdateMaxPumping();
            for (int i = 1; i <= Z; ++i) {
                const double now = run.heldWater(i, relSum[i]);
                const double routed = m.exchange.QD.at(0, i) + m.exchange.QI.at(0, i) + m.exchange.QBb.at(0, i);
                const double given = taken[i] / relSum[i];
                worst = std::max(worst, std::fabs(outflow[i] / relSum[i] - given - routed - (now - held[i])));
                held[i] = now;
                if (given > 0.5) beyondBaseflow += 1;
                pumpedTotal += given;
            }
        }
        EXPECT_LT(worst, 1e-9);
        EXPECT_GT(beyondBaseflow, 20);  // demand above the baseflow on most days
        EXPECT_GT(pumpedTotal, 100);
    }
}

// Irrigation beyond what the columns can pump leaves the sub-basin's mean baseflow
// negative; it is set to 0 and the run warns with the amount it adds to the runoff.
TEST(GroundwaterIrrigation, BeyondWhatTheColumnsHoldWarnsWithTheAddedWater) {
    unsattest::domainsetup setup;
    setup.rows = 6;
    setup.cols = 10;
    setup.interval = 1440;
    setup.irrigation = true;
    unsattest::domainrun run(setup);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    gridmatrix amounts = run.grid("irrigation_amounts"), p = run.grid("precipitation");
    run.force(0);
    for (int r = 1; r <= setup.rows; ++r)
        for (int c = 1; c <= setup.cols; ++c)
            if (m.InRegion(r, c) && run.zoneOf(r, c) == 1) {
                amounts[r][c] = 5000;  // far beyond any column's pumpable water
                p[r][c] += 5000;
            }
    m.BeginTimeStep(0, 1, 6, 2001);
    m.RunTimeStep(0, 1, 6, 2001);
    m.FinishTimeStep(0, 1, 6, 2001);
    const int i = m.soilZones.IndexOfCode(1);
    EXPECT_EQ(m.exchange.QBb.at(0, i), 0);
    EXPECT_TRUE(run.s.logged("the mean baseflow of sub-basin " + std::to_string(i) + " is -")) << run.s.console.str();
    EXPECT_TRUE(run.s.logged("mm to the sub-basin's runoff"));
}

// With groundwater flow on, the irrigated column pumps its groundwater irrigation out of
// its saturated zone in the sub-steps of the step that delivers it, on top of the
// exchange rate groundwater flow hands over (0 here): what a sub-step's saturated zone
// gives ("baseflow" after the sub-step, mm) is the pumped share of that sub-step, and
// river-irrigated cells give nothing. Left to groundwater flow, the pumping showed in the
// soil one sub-step late, so a run's last sub-step of pumping was never taken.
TEST(GroundwaterIrrigation, CoupledColumnPumpsInTheStepItIrrigates) {
    for (int substeps : {1, 4}) {
        SCOPED_TRACE(substeps);
        unsattest::domainsetup setup;
        setup.rows = 6;
        setup.cols = 10;
        setup.interval = 1440;
        setup.substeps = substeps;
        setup.irrigation = true;
        setup.coupled = true;
        unsattest::domainrun run(setup);
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        gridmatrix amounts = run.grid("irrigation_amounts"), pumpable = run.grid("Max_Pumping");
        gridmatrix p = run.grid("precipitation");
        double worst = 0, pumped = 0;
        int checked = 0;
        for (int t = 0; t < 12; ++t) {
            run.force(t);
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c) {
                    if (!m.InRegion(r, c)) continue;
                    const int z = run.zoneOf(r, c);
                    // A quarter of the pumpable water: the column can always give it.
                    const double a = z == 1 ? 0.25 * std::max(pumpable[r][c], 0.0) : z == 3 ? 8.0 : 0.0;
                    amounts[r][c] = a;
                    p[r][c] += a;
                }
            m.BeginTimeStep(0, 1 + t, 6, 2001);
            for (int l = 1; l <= substeps; ++l) {
                // Groundwater flow's exchange rate [m/s] for the coming sub-step.
                for (int r = 1; r <= setup.rows; ++r)
                    for (int c = 1; c <= setup.cols; ++c)
                        if (m.InRegion(r, c)) m.baseflow[r][c] = 0;
                m.RunTimeStep(0, 1, 6, 2001);
                for (int r = 1; r <= setup.rows; ++r)
                    for (int c = 1; c <= setup.cols; ++c) {
                        if (!m.InRegion(r, c) || m.GlacierShare(r, c) > 0) continue;
                        const double share = run.zoneOf(r, c) == 1 ? amounts[r][c] / substeps : 0.0;
                        worst = std::max(worst, std::fabs(m.baseflow[r][c] - share));
                        pumped += share;
                        ++checked;
                    }
            }
            m.FinishTimeStep(0, 1, 6, 2001);
            m.UpdateMaxPumping();
        }
        EXPECT_LT(worst, 1e-9);
        EXPECT_GT(pumped, 10);
        EXPECT_GT(checked, 100);
    }
}
