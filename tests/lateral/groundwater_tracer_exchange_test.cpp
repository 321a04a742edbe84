// Groundwater flow moves the soil's saturated zone between columns: its tracer must go
// with the water. A small sloping domain of soil columns coupled to one aquifer layer
// (layer 1, the soil's saturated zone), no rain, no evaporation, no fixed heads: a pulse
// of tracer carried as a mass in one column's saturated zone spreads down the slope.
// Per cell and sub-step the change of the column's tracer plus what left it with
// runoff is the tracer the layer-1 exchange handed to it (the grid "gw_tracer_exchange_1"
// of the sub-step before); over the domain the tracer in the columns, what left with
// runoff and what the exchange has handed over but the soil not yet taken up stays
// the pulse; and the neighbours down the slope receive it. With a fixed head in layer
// 1 at the lowest cell, that total changes by what the fixed head gave or took from
// outside the model, the boundary term groundwater flow keeps per cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "coupled_groundwater_fixture.h"

namespace {

// Tracer of a cell's column and ponded water [mg/l x mm], tracer carried as a mass.
double CellAmount(const unsatzonmodellklasse& m, int t, int r, int c) {
    const double* v = m.soilTracers[static_cast<size_t>(t)].stack[r][c];
    double a = 0;
    for (int k = 0; k <= m.layerCount; ++k) a += v[k];
    return a;
}

// Tracer the cell released in the sub-step with direct runoff, interflow and (river
// exfiltration, with groundwater flow) baseflow: amounts for a tracer carried as a mass.
double CellRelease(const unsatzonmodellklasse& m, int t, int r, int c) {
    const soiltracer& st = m.soilTracers[static_cast<size_t>(t)];
    return st.directConc[r][c] + st.interflowConc[r][c] + st.baseflowLoad[r][c];
}

}  // namespace

TEST(GroundwaterTracerExchange, PulseMovesWithLayerOneFlowAndItsMassArrives) {
    for (const bool fixedHead : {false, true}) {
        SCOPED_TRACE(fixedHead ? "a fixed head at the lowest cell" : "no fixed head");
        tracerrecord table[2];
        table[1].name = "mas";
        table[1].evaporating = 0;
        table[1].max_conc = 1e12;
        table[1].half_time = -9999;
        table[1].statext = "sta";
        table[1].gridext = "asc";

        gwcoupled::coupledrun cr(3, 6, 4, 1, 2e-3, 0, table, 1);
        ASSERT_EQ(cr.build(), 0) << cr.run->s.console.str();
        std::unique_ptr<gwflowclass>& gw = cr.gw;
        unsattest::domainrun& run = *cr.run;
        const unsattest::domainsetup& setup = cr.setup;
        unsatzonmodellklasse& m = *run.module;
        const int R = setup.rows, C = setup.cols, n = m.layerCount;

        // The pulse: 50 mg/l in the saturated zone of the highest cell (the DEM rises with
        // row and column), from its groundwater layer down.
        const int pr = R, pc = C;
        {
            const soiltyperecord& soil = (*m.soilTable)[static_cast<int>(m.soilTypes[pr][pc])];
            const int p = std::max(1, static_cast<int>(m.groundwaterLevel[pr][pc]));
            for (int k = p; k <= n; ++k)
                m.soilTracers[1].stack[pr][pc][k] =
                    50 * 1000 * m.theta[pr][pc][k] * soil.thickness[static_cast<size_t>(k)];
            gw->tracers[1].conc[1][pr][pc] = 50;
            m.soilTracers[1].groundwater[pr][pc] = 50;
        }
        // The lowest cell with zone data (the corner 1,1 has none) drains through a fixed
        // head 1 m below its terrain.
        if (fixedHead) run.grid("gw_boundary_fix_h_1")[1][2] = run.grid("[elevation_model]")[1][2] - 1;
        double boundary = 0;  // tracer the fixed head gave the model
        auto computed = [&](int r, int c) { return m.InRegion(r, c) && gw->Computed(r, c); };
        double start = 0;
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c)
                if (computed(r, c)) start += CellAmount(m, 1, r, c);
        ASSERT_GT(start, 10);

        // The exchange grid the soil takes up in its next sub-step (absent: nothing handed).
        auto exchange = [&]() -> gridmatrix { return run.grid("gw_tracer_exchange_1"); };
        auto pending = [&](int r, int c) {
            const gridmatrix g = exchange();
            return g && g[r] && g[r][c] > -9999 ? g[r][c] : 0.0;
        };
        double released = 0, worstCell = 0, worstDomain = 0;
        run.inDir([&] {
            for (int step = 0; step < 12; ++step) {
                for (const char* id : {"precipitation", "pot_transpiration1", "potential_evaporation",
                                       "real_transpiration0", "real_transpiration1", "real_evaporation"}) {
                    gridmatrix g = run.grid(id);
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c) g[r][c] = 0;
                }
                m.BeginTimeStep(24, 1 + step, 3, 2001);
                gw->BeginTimeStep(24, 1 + step, 3, 2001);
                for (int s = 0; s < setup.substeps; ++s) {
                    std::vector<double> before(static_cast<size_t>((R + 1) * (C + 1)), 0.0), handed = before;
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c)
                            if (computed(r, c)) {
                                before[static_cast<size_t>(r * (C + 1) + c)] = CellAmount(m, 1, r, c);
                                handed[static_cast<size_t>(r * (C + 1) + c)] = pending(r, c);
                            }
                    m.RunTimeStep(24, 1 + step, 3, 2001);
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c) {
                            if (!computed(r, c)) continue;
                            const size_t i = static_cast<size_t>(r * (C + 1) + c);
                            const double out = CellRelease(m, 1, r, c);
                            released += out;
                            const double change = CellAmount(m, 1, r, c) - before[i];
                            worstCell = std::max(worstCell, std::abs(change + out - handed[i]) / start);
                        }
                    gw->RunTimeStep(24, 1 + step, 3, 2001);
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c)
                            if (computed(r, c)) boundary += gw->tracers[1].boundary[r][c];
                    double total = released - boundary;
                    for (int r = 1; r <= R; ++r)
                        for (int c = 1; c <= C; ++c)
                            if (computed(r, c)) total += CellAmount(m, 1, r, c) + pending(r, c);
                    worstDomain = std::max(worstDomain, std::abs(total - start) / start);
                }
                m.FinishTimeStep(24, 1 + step, 3, 2001);
                gw->FinishTimeStep(24, 1 + step, 3, 2001);
            }
        });
        EXPECT_LT(worstDomain, 1e-9) << "tracer made or lost over the domain";
        EXPECT_LT(worstCell, 1e-9) << "a column's tracer changed by other than the exchange and its runoff";
        // The pulse arrived down the slope: the source's neighbours hold a share of it.
        double arrived = 0;
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c)
                if (computed(r, c) && !(r == pr && c == pc)) arrived += CellAmount(m, 1, r, c);
        EXPECT_GT(arrived, 0.01 * start) << "of " << start;
        EXPECT_GT(CellAmount(m, 1, pr, pc - 1), 0.001 * start);
        if (fixedHead) {
            EXPECT_LT(boundary, -1e-6 * start) << "the fixed head drains tracer";
        } else {
            EXPECT_EQ(boundary, 0);
        }
    }
}

// The layer-1 statistic and grid give the soil's saturated-zone concentration after the
// sub-step's decay: a uniform radioactive tracer of 8 at a half-life of one day is at 4
// after a day, in the soil and in groundwater flow's layer 1 alike.
TEST(GroundwaterTracerExchange, LayerOneRadioactiveConcentrationIsAfterTheDecay) {
    tracerrecord t;
    t.name = "rad";
    t.evaporating = 1;  // carried as a concentration
    t.max_conc = 1e12;
    t.radioactive = 1;
    t.half_time = 1;
    t.statext = "sta";
    t.gridext = "asc";
    tracerrecord table[2] = {tracerrecord{}, t};
    gwcoupled::coupledrun cr(3, 6, 4, 1, 2e-3, 0, table, 1);
    ASSERT_EQ(cr.build(), 0) << cr.run->s.console.str();
    unsatzonmodellklasse& m = cr.soil();
    gwflowclass& gw = *cr.gw;
    const int R = cr.setup.rows, C = cr.setup.cols, n = m.layerCount;
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c) {
            if (!cr.computed(r, c)) continue;
            for (int k = 0; k <= n; ++k) m.soilTracers[1].stack[r][c][k] = 8;
            m.soilTracers[1].groundwater[r][c] = 8;
            gw.tracers[1].conc[1][r][c] = 8;
        }
    double worst = 0;
    cr.run->inDir([&] {
        cr.dry();
        m.BeginTimeStep(24, 1, 6, 2001);
        gw.BeginTimeStep(24, 1, 6, 2001);
        for (int s = 0; s < cr.setup.substeps; ++s) {
            m.RunTimeStep(24, 1, 6, 2001);
            gw.RunTimeStep(24, 1, 6, 2001);
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c)
                    if (cr.computed(r, c))
                        worst = std::max(worst, std::fabs(gw.tracers[1].conc[1][r][c] - m.soilTracers[1].stack[r][c][n]));
        }
        m.FinishTimeStep(24, 1, 6, 2001);
        gw.FinishTimeStep(24, 1, 6, 2001);
    });
    EXPECT_LT(worst, 1e-12) << "layer 1 against the soil's saturated zone";
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c)
            if (cr.computed(r, c)) {
                EXPECT_NEAR(gw.tracers[1].conc[1][r][c], 4.0, 1e-9) << r << "," << c;
            }
}
