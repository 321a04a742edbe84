// Tracer mass of the soil sub-steps and of the runoff formation on the synthetic domain
// (S = 4, dynamic inner steps, ponding, drains, flow times, glacier shares): per computed
// cell and sub-step the tracer input equals the change of the column's and the surface's
// amount plus what left with direct runoff, interflow and baseflow; per sub-basin and
// step what the cells released equals the runoff handed on (QD c_D + QI c_I + QBb c_B)
// plus the change of what the travel-time zones and the two storages hold. Both kinds
// of tracer; with all water at one concentration every runoff carries it. With layered
// snow (tracers that stay behind when water evaporates) the surface level holds the
// pack's tracer too, never below zero.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "settings/soil_table.h"
#include "soil_domain_fixture.h"

namespace {

struct tracercase {
    const char* name;
    bool evapotranspiration;  // the amount kind alone keeps its tracer when water evaporates
    bool uniform;             // all water (soil, groundwater, input) at one concentration
    bool layeredSnow = false;  // heat transport and layered snow, both tracers of the amount kind
};

class SoilTracerBalance : public ::testing::TestWithParam<tracercase> {};

// Tracer of a cell's column and surface water [unit x mm].
double CellAmount(const unsatzonmodellklasse& m, int t, int r, int c) {
    const soiltracer& st = m.soilTracers[static_cast<size_t>(t)];
    const soiltyperecord& soil = (*m.soilTable)[static_cast<int>(m.soilTypes[r][c])];
    const double* v = st.stack[r][c];
    double a = st.concentration ? v[0] * (m.pondingStorage ? m.pondingStorage[r][c] : 0) : v[0];
    for (int k = 1; k <= m.layerCount; ++k)
        a += st.concentration ? v[k] * 1000 * m.theta[r][c][k] * soil.thickness[static_cast<size_t>(k)] : v[k];
    return a;
}

// Tracer a cell released in the sub-step with direct runoff, interflow and baseflow.
double CellRelease(const unsatzonmodellklasse& m, int t, int r, int c) {
    const soiltracer& st = m.soilTracers[static_cast<size_t>(t)];
    const double d = st.directConc[r][c], i = st.interflowConc[r][c];
    return (st.concentration ? d * m.directflow[r][c] + i * m.interflow[r][c] : d + i) + st.baseflowLoad[r][c];
}

// Tracer in the travel-time zones 2.. and in the two storages of sub-basin i.
double HeldTracer(unsatzonmodellklasse& m, int t, int i, double relSum) {
    const size_t I = static_cast<size_t>(i);
    const soiltracer& st = m.soilTracers[static_cast<size_t>(t)];
    const int mz = static_cast<int>(m.maxzeit[I]);
    double held = 0;
    for (int k = 2; k <= mz; ++k) held += st.zonesQD.basins[I][static_cast<size_t>(k)].sx + st.zonesQI.basins[I][static_cast<size_t>(k)].sx;
    held /= relSum;
    const double a = runoff::RecessionFactor(m.timeInterval, m.subbasins.kelsqd[I], false);
    const double b = runoff::RecessionFactor(m.timeInterval, m.subbasins.kelsqi[I], false);
    subbasinexchange& x = m.exchange;
    held += runoff::StorageContent(x.QD.at(0, i), a) * x.QD.at(t, i) + runoff::StorageContent(x.QI.at(0, i), b) * x.QI.at(t, i);
    return held;
}

TEST_P(SoilTracerBalance, CellsAndSubbasinsClose) {
    const tracercase tc = GetParam();
    constexpr double C0 = 4;
    tracerrecord table[3];
    for (int t = 1; t <= 2; ++t) {
        tracerrecord& r = table[t];
        r.name = t == 1 ? "con" : "amo";
        r.evaporating = t == 1 && !tc.layeredSnow ? 1 : 0;
        r.max_conc = 1e12;
        r.half_time = -9999;
        r.soilini = tc.uniform ? C0 : 0.5 * t;
        r.gwini = tc.uniform ? C0 : 2.0 * t;
        r.statext = "sta";
        r.gridext = "asc";
    }
    unsattest::domainsetup setup;
    setup.rows = 6;
    setup.cols = 10;
    setup.interval = 1440;
    setup.method = 3;
    setup.substeps = 4;
    setup.tracers = 2;
    setup.tracerTable = table;
    setup.inflow[1] = tc.uniform ? C0 : 5;
    setup.inflow[2] = tc.uniform ? C0 : 7;
    if (tc.layeredSnow) {
        setup.heatMethod = 11;
        setup.layeredSnow = true;
        setup.glaciers = false;
    }
    unsattest::domainrun run(setup);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    const int S = setup.substeps, Z = m.soilZones.count, R = setup.rows, C = setup.cols;

    std::vector<double> relSum(Z + 1, 0.0);
    for (int r = 1; r <= R; ++r)
        for (int c = 1; c <= C; ++c)
            if (m.InRegion(r, c)) relSum[m.soilZones.IndexOfCode(run.zoneOf(r, c))] += 1;

    const int first = tc.evapotranspiration && !tc.layeredSnow ? 2 : 1;  // the concentration kind leaves with evaporating water
    double worstCell = 0, worstBasin = 0, worstUniform = 0, moved = 0, lowestSurface = 0, largestPack = 0;
    std::vector<std::vector<double>> held(3, std::vector<double>(Z + 1));
    for (int t = first; t <= 2; ++t)
        for (int i = 1; i <= Z; ++i) held[t][i] = HeldTracer(m, t, i, relSum[i]);
    for (int step = 0; step < 40; ++step) {
        run.force(step);
        if (!tc.evapotranspiration)
            for (const char* id : {"pot_transpiration1", "potential_evaporation"}) {
                gridmatrix g = run.grid(id);
                for (int r = 1; r <= R; ++r)
                    for (int c = 1; c <= C; ++c) g[r][c] = 0;
            }
        if (tc.layeredSnow) {
            // The snow model's part: cold cells get their precipitation as snow in the
            // levels, warm ones as rain; the pack's outflow left at level 0 starts at 0.
            gridmatrix p = run.grid("precipitation"), rain = run.grid("rain_fraction"), ta = run.grid("temperature");
            for (int r = 1; r <= R; ++r)
                for (int c = 1; c <= C; ++c) {
                    ta[r][c] -= 6;
                    rain[r][c] = 0;
                    if (!m.InRegion(r, c)) continue;
                    m.snowSetup.swel[r][c][0] = 0;
                    if (ta[r][c] < 0)
                        unsattest::DepositSnow(m, r, c, 4 * p[r][c] + 2);
                    else
                        rain[r][c] = p[r][c];
                }
        }
        m.BeginTimeStep(0, 1 + step % 28, 1, 2001);
        std::vector<std::vector<double>> released(3, std::vector<double>(Z + 1, 0.0));
        for (int l = 1; l <= S; ++l) {
            // Amounts of both tracers before the sub-step.
            std::vector<std::vector<double>> amount(3, std::vector<double>(static_cast<size_t>((R + 1) * (C + 1))));
            for (int t = first; t <= 2; ++t)
                for (int r = 1; r <= R; ++r)
                    for (int c = 1; c <= C; ++c)
                        if (m.InRegion(r, c)) amount[t][static_cast<size_t>(r * (C + 1) + c)] = CellAmount(m, t, r, c);
            m.RunTimeStep(0, 1, 1, 2001);
            gridmatrix p = run.grid("precipitation");
            for (int t = first; t <= 2; ++t)
                for (int r = 1; r <= R; ++r)
                    for (int c = 1; c <= C; ++c) {
                        if (!m.InRegion(r, c)) continue;
                        const double g = m.GlacierShare(r, c);
                        if (g >= 1) continue;
                        const double out = CellRelease(m, t, r, c);
                        released[t][m.soilZones.IndexOfCode(run.zoneOf(r, c))] += (1 - g) * out;
                        const double water = tc.layeredSnow ? m.snowSetup.stepInput[r][c] : p[r][c];
                        const double input = setup.inflow[t] * water / S;
                        if (tc.layeredSnow) {
                            lowestSurface = std::min(lowestSurface, m.soilTracers[static_cast<size_t>(t)].stack[r][c][0]);
                            largestPack = std::max(largestPack, m.snowSetup.swes[r][c][0] + m.snowSetup.swel[r][c][0]);
                        }
                        const double now = CellAmount(m, t, r, c), was = amount[t][static_cast<size_t>(r * (C + 1) + c)];
                        const double scale = std::max({1.0, std::abs(was), input});
                        worstCell = std::max(worstCell, std::abs(input - (now - was) - out) / scale);
                        moved += std::abs(out);
                    }
        }
        m.FinishTimeStep(0, 1, 1, 2001);
        for (int t = first; t <= 2; ++t)
            for (int i = 1; i <= Z; ++i) {
                const double now = HeldTracer(m, t, i, relSum[i]);
                subbasinexchange& x = m.exchange;
                const double routed = x.QD.at(0, i) * x.QD.at(t, i) + x.QI.at(0, i) * x.QI.at(t, i) +
                                      x.QBb.at(0, i) * x.QBb.at(t, i);
                const double scale = std::max({1.0, std::abs(routed), std::abs(now)});
                worstBasin = std::max(worstBasin, std::abs(released[t][i] / relSum[i] - routed - (now - held[t][i])) / scale);
                held[t][i] = now;
                const double water = x.QD.at(0, i) + x.QI.at(0, i) + x.QBb.at(0, i);
                if (tc.uniform && water > 0) worstUniform = std::max(worstUniform, std::abs(x.Qg.at(t, i) / C0 - 1));
            }
    }
    EXPECT_LT(worstCell, 1e-9);
    EXPECT_LT(worstBasin, 1e-9);
    EXPECT_GT(moved, 1);
    if (tc.uniform) {
        EXPECT_LT(worstUniform, 1e-9);
    }
    if (tc.layeredSnow) {
        EXPECT_GT(largestPack, 20);  // the pack built up
        EXPECT_GE(lowestSurface, -1e-9);
    }
    RecordProperty("worst_cell", std::to_string(worstCell));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SoilTracerBalance,
                         ::testing::Values(tracercase{"no_evaporation", false, false},
                                           tracercase{"evaporation", true, false},
                                           tracercase{"one_concentration", false, true},
                                           tracercase{"layered_snow", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
