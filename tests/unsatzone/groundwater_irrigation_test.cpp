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

// With groundwater flow on, a column whose layers below the table are at field capacity
// cannot give the rate groundwater flow took from it. The part it keeps stays in the soil
// (the draw is lowered) and every sub-step says how much, in agreement with what the
// grids show: the rate asked less the "baseflow" the columns gave. A rate the columns
// can give stays silent.
TEST(GroundwaterIrrigation, ExchangeTheColumnsCannotGiveIsReported) {
    const struct {
        double rate;  // m/s taken by groundwater flow from every cell of sub-basin 1
        bool short_;
    } cases[] = {{1e-10, false}, {5e-6, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rate);
        unsattest::domainsetup setup;
        setup.rows = 6;
        setup.cols = 10;
        setup.interval = 1440;
        setup.substeps = 2;
        setup.coupled = true;
        unsattest::domainrun run(setup);
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        run.force(0);
        m.BeginTimeStep(0, 1, 6, 2001);
        const double asked = k.rate * 86400 / setup.substeps * 1000;  // mm per sub-step
        for (int l = 1; l <= setup.substeps; ++l) {
            const size_t before = run.s.console.str().size();
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c)
                    if (m.InRegion(r, c)) m.baseflow[r][c] = run.zoneOf(r, c) == 1 ? k.rate : 0.0;
            m.RunTimeStep(0, 1, 6, 2001);
            double kept = 0;
            long cells = 0;
            for (int r = 1; r <= setup.rows; ++r)
                for (int c = 1; c <= setup.cols; ++c)
                    if (m.InRegion(r, c) && run.zoneOf(r, c) == 1 && m.GlacierShare(r, c) < 1) {
                        const double d = asked - m.baseflow[r][c];
                        if (d > 1e-12 * asked) kept += d, ++cells;
                    }
            const std::string said = run.s.console.str().substr(before);
            const size_t at = said.find(" cells could not give all the water groundwater flow took");
            if (!k.short_) {
                EXPECT_EQ(cells, 0);
                EXPECT_EQ(at, std::string::npos) << said;
                continue;
            }
            ASSERT_NE(at, std::string::npos) << said;
            ASSERT_GT(cells, 5);
            const size_t from = said.rfind(": ", at) + 2;
            EXPECT_EQ(std::stol(said.substr(from, at - from)), cells) << said;
            const size_t in = said.find("capacity): ", at) + 11;
            EXPECT_NEAR(std::stod(said.substr(in)), kept, 1e-5 * kept) << said;
        }
        m.FinishTimeStep(0, 1, 6, 2001);
    }
}
