// Groundwater flow draws layer 1's water from the soil columns' saturated zones. A column
// that runs dry under a well, under a fixed head far below it or over leakage into a
// lower layer gives what it holds and no more: the soil gives every sub-step exactly
// what groundwater flow took from it (no "could not give all" and no water the soil keeps
// while its neighbours or the boundary received it), the domain's water closes on what
// the wells and fixed heads took, and a conservative tracer stays between the lowest and
// highest concentration that mixed. A cell of a lower layer under a well or beside a
// fixed head far below it gives likewise no more than it holds above the layer's base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "coupled_groundwater_fixture.h"
#include "groundwater_fixture.h"

TEST(GroundwaterDrying, ColumnsGiveWhatTheyHoldAndTracersStayInRange) {
    const struct {
        const char* name;
        int layers;
        double k;           // m/s
        int layer;          // of the well or the fixed head
        double well;        // m/s at row 2, column 3 (0: none)
        double headBelow;   // m below the terrain of row 1, column 2 (0: none)
        double leakage = 1e-6;  // 1/s between neighbouring layers
    } cases[] = {
        {"a well in a slow layer", 1, 2e-5, 1, -1e-5, 0},
        {"a well over leakage into layer 2", 2, 2e-5, 1, -1e-5, 0},
        {"a fixed head 300 m below", 1, 2e-4, 1, 0, 300},
        // Layer 2 (1 m thick) holds 0.2 m of water and less: the well asks 0.86 m a day.
        {"a well in layer 2", 2, 2e-5, 2, -1e-5, 0},
        {"a well in layer 2 over leakage into layer 3", 3, 2e-5, 2, -1e-5, 0},
        {"a fixed head 300 m below layer 2", 2, 2e-4, 2, 0, 300},
        // Layer 3 drained below its top draws layer 2 down by leakage that would take
        // more in a sub-step than layer 2 holds (1e-4/s x 6 h against 0.2), and layers 2
        // and 3 leak up by more than they hold.
        {"a well in layer 3 under fast leakage", 3, 2e-5, 3, -1e-5, 0, 1e-4},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        tracerrecord table[2] = {tracerrecord{}, gwcoupled::ConservativeTracer("con")};
        gwcoupled::coupledrun cr(3, 6, 4, tc.layers, tc.k, tc.leakage, table, 1);
        const std::string wellGrid = "gw_boundary_fix_q_" + std::to_string(tc.layer);
        const std::string headGrid = "gw_boundary_fix_h_" + std::to_string(tc.layer);
        cr.editGrids = [&](unsattest::domainrun& run) {
            if (tc.well != 0) run.grid(wellGrid.c_str())[2][3] = tc.well;
            if (tc.headBelow > 0)
                run.grid(headGrid.c_str())[1][2] = run.grid("[elevation_model]")[1][2] - tc.headBelow;
        };
        ASSERT_EQ(cr.build(), 0) << cr.run->s.console.str();
        unsatzonmodellklasse& m = cr.soil();
        gwflowclass& gw = *cr.gw;
        const int R = cr.setup.rows, C = cr.setup.cols, n = m.layerCount, S = cr.setup.substeps;
        const double dt = 86400.0 / S;
        // Said at the start.
        const std::string warning = "1 fixed head(s) of layer " + std::to_string(tc.layer) + " (" + headGrid +
                                    ") below the layer's base, the first at row 1, column 2";
        const bool warned = cr.run->s.console.str().find(warning) != std::string::npos;
        EXPECT_EQ(warned, tc.headBelow > 0) << cr.run->s.console.str();
        // A concentration of 1 to 4 per cell in every soil layer and aquifer layer.
        auto start = [&](int r, int c) { return 1.0 + (r + 2 * c) % 4; };
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c) {
                if (!cr.computed(r, c)) continue;
                for (int k = 0; k <= n; ++k) m.soilTracers[1].stack[r][c][k] = start(r, c);
                m.soilTracers[1].groundwater[r][c] = start(r, c);
                for (int k = 1; k <= tc.layers; ++k) gw.tracers[1].conc[static_cast<size_t>(k)][r][c] = start(r, c);
            }

        double worstGiven = 0, outOfRange = 0, released = 0, boundary = 0, worstDomain = 0, drawn = 0;
        double belowBase = 0, lower = 0;  // m a head of layers 2..n fell below its base; mm they hold more
        double low = std::numeric_limits<double>::max(), high = -low;
        bool handedKnown = false;
        std::vector<double> asked(static_cast<size_t>((R + 1) * (C + 1)), 0.0);
        auto at = [&](int r, int c) { return static_cast<size_t>(r * (C + 1) + c); };
        auto pending = [&] {
            double p = 0;
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c)
                    if (cr.computed(r, c)) p -= m.baseflow[r][c] * dt * 1000;
            return p;
        };
        auto water = [&] {
            double w = 0;
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c)
                    if (cr.computed(r, c)) w += cr.run->storage(r, c);
            return w;
        };
        auto inRange = [&](double v) {
            low = std::min(low, v), high = std::max(high, v);
            if (!(v >= 1 - 1e-9 && v <= 4 + 1e-9)) outOfRange = std::max(outOfRange, std::isfinite(v) ? std::fabs(v) : 1e300);
        };
        double total0 = 0;
        cr.run->inDir([&] {
            for (int step = 0; step < 5; ++step) {
                cr.dry();
                m.BeginTimeStep(24, 1 + step, 6, 2001);
                gw.BeginTimeStep(24, 1 + step, 6, 2001);
                for (int s = 0; s < S; ++s) {
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c)
                            if (cr.computed(r, c)) asked[at(r, c)] = m.baseflow[r][c] * dt * 1000;
                    m.RunTimeStep(24, 1 + step, 6, 2001);
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c) {
                            if (!cr.computed(r, c)) continue;
                            released += m.directflow[r][c] + m.interflow[r][c];
                            if (handedKnown) {
                                worstGiven = std::max(worstGiven, std::fabs(m.baseflow[r][c] - asked[at(r, c)]));
                                drawn += std::max(asked[at(r, c)], 0.0);
                            }
                            for (int k = 1; k <= n; ++k) inRange(m.soilTracers[1].stack[r][c][k]);
                        }
                    if (!handedKnown) total0 = water() + released;
                    gw.RunTimeStep(24, 1 + step, 6, 2001);
                    handedKnown = true;
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c) {
                            if (!cr.computed(r, c)) continue;
                            // The domain holds the soil and layers 2..n: what the wells took,
                            // the fixed heads took in and the solve left unbalanced leaves it.
                            for (int k = 1; k <= tc.layers; ++k) {
                                const gwlayer& L = gw.Layer(k);
                                const double q = L.fixQApplied[r][c] > -9999 ? L.fixQApplied[r][c] * dt * 1000 : 0.0;
                                boundary += L.balance[r][c] + q;
                                inRange(gw.tracers[1].conc[static_cast<size_t>(k)][r][c]);
                                if (k == 1 || L.fixH[r][c] != -9999) continue;
                                // The storage change as the relaxation booked it.
                                const double hs = L.headStart[r][c];
                                const double Sk = hs < L.top[r][c] ? gw.Layer(1).storage[r][c] : L.storage[r][c];
                                lower += (L.head[r][c] - hs) * Sk * 1000;
                                belowBase = std::max(belowBase, L.top[r][c] - L.thickness[r][c] - L.head[r][c]);
                            }
                        }
                    const double total = water() + pending() + released + lower - boundary;
                    worstDomain = std::max(worstDomain, std::fabs(total - total0));
                }
                m.FinishTimeStep(24, 1 + step, 6, 2001);
                gw.FinishTimeStep(24, 1 + step, 6, 2001);
            }
        });
        const std::string said = cr.run->s.console.str();
        EXPECT_EQ(said.find("could not give all the water groundwater flow took"), std::string::npos) << said;
        EXPECT_LT(worstGiven, 1e-7) << "mm a column did not give of what groundwater flow took";
        EXPECT_LT(worstDomain, 1e-6) << "mm made or lost over the domain";
        EXPECT_LE(belowBase, 1e-9) << "m a head of a lower layer fell below the layer's base";
        EXPECT_EQ(outOfRange, 0) << "concentrations from " << low << " to " << high;
        if (tc.layer == 1) {
            EXPECT_GT(drawn, 10) << "mm the columns gave";
        }
        EXPECT_LT(boundary, -10) << "mm the well or the fixed head took";
    }
}

// A concentration that became negative or no number ends the run with error 45 and a
// FATAL naming the tracer, layer, cell and value; a run never ends "o.k." with one.
TEST(GroundwaterDrying, NegativeOrNonFiniteConcentrationEndsTheRun) {
    const struct {
        int layer;
        double value;
        const char* said;
    } cases[] = {{1, -3.6e24, "is -3.6e+24, below 0"},
                 {2, std::numeric_limits<double>::quiet_NaN(), ", not a finite number"},
                 {2, -1e-6, "is -1e-06, below 0"}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.value);
        gwtest::harness h(2, 3, 10);
        h.standard(2, 0, -0.5, 10, 1e-4, 0.2);
        gwtest::options o;
        o.layers = 2;
        ASSERT_EQ(h.build(o), 0) << h.console.str();
        std::vector<tracerrecord> table = {tracerrecord{}, gwcoupled::ConservativeTracer("bad")};
        table[1].gwini = 2;
        ASSERT_EQ(h.initTracers(table), 0);
        h.step();  // sound concentrations pass
        h.gw->tracers[1].conc[static_cast<size_t>(tc.layer)][2][2] = tc.value;
        int code = 0;
        try {
            h.step();
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 45);
        EXPECT_TRUE(h.logged("in modul groundwater_flow: the concentration of tracer 1 (bad) in aquifer layer " +
                             std::to_string(tc.layer) + " at row "))
            << h.console.str();
        EXPECT_TRUE(h.logged(tc.said)) << h.console.str();
        h.gw->ReleaseTracers();
    }
}
