// Runoff formation: the linear stores' exact pulse response, the travel-time zones'
// delays and boundaries, and the module's end of step (stores bypassed with surface
// routing, Qg with the glacier runoff of the step).
#include <gtest/gtest.h>

#include <cmath>

#include "soil_domain_fixture.h"

TEST(RunoffFormation, LinearStorePulseResponseIsExact) {
    for (double k : {60.0, 1440.0, 7200.0}) {
        const double a = runoff::RecessionFactor(1440, k, false), I = 17.5;
        double q = 0, total = 0;
        for (int t = 1; t <= 400; ++t) {
            q = runoff::StorageOutflow(t == 1 ? I : 0.0, q, a);
            EXPECT_NEAR(q, (1 - a) * std::pow(a, t - 1) * I, 1e-12 * I) << k << " " << t;
            total += q;
        }
        EXPECT_NEAR(total + runoff::StorageContent(q, a), I, 1e-9);
    }
    EXPECT_EQ(runoff::RecessionFactor(1440, 60, true), 0);                 // surface routing: no store
    EXPECT_LT(runoff::RecessionFactor(1440, 0.06, false), 1e-300);        // kelsqd of 0.06 min
}

TEST(RunoffFormation, FlowTimeZones) {
    const double dt = 1440;
    struct c {
        double seconds;
        int zone;
    };
    for (const c& x : {c{1, 1}, c{60 * dt, 1}, c{60 * dt + 1, 2}, c{2 * 60 * dt + 1, 3}, c{0, 0}, c{-9999, 0}})
        EXPECT_EQ(runoff::FlowTimeZone(x.seconds, dt), x.zone) << x.seconds;
    // Zone k arrives k - 1 shifts later.
    std::vector<flowzone> z(4);
    z[3].sx = 5;
    z[3].RelCellSum = 1;
    runoff::ShiftZones(z, 3);
    EXPECT_EQ(runoff::ZoneOutflow(z[1]), 0);
    runoff::ShiftZones(z, 3);
    EXPECT_EQ(runoff::ZoneOutflow(z[1]), 5);
    EXPECT_EQ(z[3].sx, 0);
    EXPECT_EQ(runoff::ZoneOutflow(flowzone{}), 0);
}

namespace {
unsattest::domainsetup Small() {
    unsattest::domainsetup d;
    d.rows = 4;
    d.cols = 6;
    d.interval = 1440;
    d.glaciers = d.pond = d.drains = false;
    return d;
}
}  // namespace

TEST(RunoffFormation, ModuleFormsQDFromZoneOneAndKeepsTheGlacierRunoff) {
    for (bool routing : {false, true}) {
        unsattest::domainrun run(Small());
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        m.SetSurfaceRoutingActive(routing);
        const double a = routing ? 0 : std::exp(-1440.0 / m.subbasins.kelsqd[1]);
        double** Qg = m.GetQg();
        for (int t = 1; t <= 5; ++t) {
            m.BeginTimeStep(24, t, 1, 2001);
            EXPECT_EQ(Qg[0][1], 0);
            Qg[0][1] = 0.5;  // glacier runoff the snow model adds
            flowzone& z1 = m.zonesQD.basins[1][1];
            z1.sx = t == 1 ? 8.0 : 0.0;  // a pulse of 8 mm in the first step
            z1.RelCellSum = 1;
            m.FinishTimeStep(24, t, 1, 2001);
            EXPECT_NEAR(m.exchange.QD.at(0, 1), (1 - a) * std::pow(a, t - 1) * 8, 1e-12);
            EXPECT_EQ(m.GetGlacierRunoff()[1], 0.5);
            EXPECT_DOUBLE_EQ(Qg[0][1], m.exchange.QD.at(0, 1) + m.exchange.QI.at(0, 1) + m.exchange.QBb.at(0, 1) + 0.5);
        }
    }
}

// Twin tracers brought by the rain of the first day alone (carried as a mass): "con"
// stable, "mas" radioactive with a half-life of 3 days. All of either fell on that day,
// so wherever the tracer is, mas / con = 2^(-age / 3 d), the age being the days since the
// pulse: in the direct runoff and interflow leaving the sub-basins' stores (6 to 96 h,
// after flow-time zones of 1 to 3 steps) and in the baseflow, daily at 4 sub-steps, the
// age is that of the step's end within a step. Before, the zones and the stores held
// the tracer without decay: direct runoff came out up to 8 days too young, interflow 6.8.
TEST(RunoffFormation, RadioactiveTracerDecaysInTheZonesAndStores) {
    constexpr double half = 3;
    tracerrecord table[3];
    for (int t = 1; t <= 2; ++t) {
        tracerrecord& r = table[t];
        r.name = t == 1 ? "con" : "mas";
        r.evaporating = 0;
        r.max_conc = 1e12;
        r.radioactive = t == 2 ? 1 : 0;
        r.half_time = t == 2 ? half : -9999;
        r.soilini = r.gwini = 0;
        r.statext = "sta";
        r.gridext = "asc";
    }
    unsattest::domainsetup setup;
    setup.rows = 6;
    setup.cols = 12;
    setup.interval = 1440;
    setup.substeps = 4;
    setup.glaciers = false;
    setup.tracers = 2;
    setup.tracerTable = table;
    setup.inflow[1] = setup.inflow[2] = 1;
    unsattest::domainrun run(setup);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    subbasinexchange& x = m.exchange;
    // Per kind (direct runoff, interflow, baseflow) the lowest and highest age less the
    // days from the pulse day's end, and the number of values compared.
    double lowest[3] = {1e9, 1e9, 1e9}, highest[3] = {-1e9, -1e9, -1e9};
    int values[3] = {0, 0, 0};
    const int Z = m.soilZones.count;
    run.inDir([&] {
        for (int step = 0; step < 24; ++step) {
            run.force(step);
            m.BeginTimeStep(24, 1 + step, 1, 2001);
            for (int l = 0; l < setup.substeps; ++l) m.RunTimeStep(24, 1 + step, 1, 2001);
            m.FinishTimeStep(24, 1 + step, 1, 2001);
            if (step == 0)
                for (const char* id : {"concflux_tracer_1_input", "concflux_tracer_2_input"}) {
                    gridmatrix g = run.grid(id);
                    for (int r = 1; r <= setup.rows; ++r)
                        for (int c = 1; c <= setup.cols; ++c) g[r][c] = 0;
                }
            for (int i = 1; i <= Z; ++i) {
                pertracerarray* kinds[3] = {&x.QD, &x.QI, &x.QBb};
                for (int k = 0; k < 3; ++k) {
                    const double stable = kinds[k]->at(1, i), decayed = kinds[k]->at(2, i);
                    if (!(stable > 1e-6) || kinds[k]->at(0, i) < 1e-3) continue;
                    const double offset = -half * std::log2(decayed / stable) - step;
                    lowest[k] = std::min(lowest[k], offset);
                    highest[k] = std::max(highest[k], offset);
                    ++values[k];
                }
            }
        }
    });
    const char* names[3] = {"direct runoff", "interflow", "baseflow"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(values[k], 20) << names[k];
        EXPECT_GE(lowest[k], -0.05) << names[k];
        EXPECT_LE(highest[k], 1.05) << names[k];
    }
}
