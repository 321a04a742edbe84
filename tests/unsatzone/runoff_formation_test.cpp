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
