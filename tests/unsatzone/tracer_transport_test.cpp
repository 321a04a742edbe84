// Tracer transport of the column kernel against closed forms: a step input carried by
// steady downward flow through layers of equal water content is a chain of linear
// tanks; a radioactive tracer without flow decays exponentially in every layer and in
// the pond, whatever the number of sub-steps and inner steps.
#include <gtest/gtest.h>

#include <cmath>

#include "column_fixture.h"
#include "unsatzone/column_physics.h"

using namespace columntest;
using namespace soilcolumn;

namespace {

// A column of n equal layers at one water content, every flux zero.
struct FluxColumn {
    soiltyperecord soil;
    ColumnWorkspace w;
    ColumnInputs in;
    ColumnState st;
    TracerColumn tc;
    FluxColumn(int n, double dz, double theta, int tracers)
        : soil(MakeSoil(kLoam, std::vector<double>(static_cast<size_t>(n), dz))), w(n), tc(n, tracers) {
        LoadColumn(w, soil, 0, Uniform(n, theta));
        for (int k = 0; k <= n + 1; ++k)
            w.lateral[k] = w.baseDraw[k] = w.fill[k] = w.riverIn[k] = w.riverOut[k] = w.macroInflow[k] = w.q[k] = 0;
        in.soil = &soil;
        in.tracers = &tc;
    }
    // One inner step of length dt with surface water `surface` entering (mm), the pond
    // holding `pond` mm before and after; `silting` mm of what enters is the silting-up
    // model's direct runoff.
    void Step(double dt, double stored, double surface, double pond, double silting = 0) {
        StepContext x{w, in, st, soil, w.n, dt, 1000 * dt};
        x.G = w.n;  // the groundwater zone is the bottom layer alone
        st.pond_mm = pond;
        TracerStepStart(x);
        TracerSurfaceInput(x, pond, stored, surface, 0, silting);
        TracerUptakeDone(x);
        LimitOutflowsAndTransportTracers(x, 0, 0);
    }
    double Concentration(int t, int k) const {
        const double v = tc.value(t)[k];
        return tc.spec[t].concentration ? v : v / (1000 * w.theta[k] * w.dz[k]);
    }
};

double TanksInSeries(int k, double tOverTau) {
    double sum = 0, term = 1;
    for (int j = 0; j < k; ++j) {
        sum += term;
        term *= tOverTau / (j + 1);
    }
    return 1 - std::exp(-tOverTau) * sum;
}

}  // namespace

TEST(TracerTransport, StepInputThroughEqualLayersIsTanksInSeries) {
    constexpr double C0 = 3, theta = 0.3, dz = 0.1, q = 1e-6;
    const double tau = theta * dz / q;
    for (double perTau : {20.0, 50.0, 200.0}) {
        const int n = 6;
        FluxColumn col(n, dz, theta, 2);
        col.tc.spec[0].concentration = true;
        col.tc.spec[1].concentration = false;
        for (int k = 0; k < n; ++k) col.w.q[k] = -q;  // downward through every boundary
        col.w.baseDraw[n] = q;                         // and out at the bottom
        for (int t = 0; t < 2; ++t) col.tc.inflowConc[t] = C0;
        const double dt = tau / perTau;
        double worst = 0;
        for (int m = 1; m <= static_cast<int>(6 * perTau); ++m) {
            col.Step(dt, q * 1000 * dt, q * 1000 * dt, 0);
            for (int t = 0; t < 2; ++t)
                for (int k = 1; k <= 4; ++k)
                    worst = std::max(worst, std::fabs(col.Concentration(t, k) - C0 * TanksInSeries(k, m * dt / tau)) / C0);
        }
        EXPECT_LT(worst, 0.02) << "inner step tau/" << perTau;
    }
}

TEST(TracerTransport, RadioactiveTracerWithoutFlowDecaysExponentially) {
    constexpr double halfLife = 2.5, day = 86400, theta = 0.25, pond = 12;
    const double ln2 = std::log(2.0);
    struct split {
        int S, N;
    };
    for (const split sp : {split{1, 1}, split{4, 1}, split{4, 7}, split{3, 50}}) {
        FluxColumn col(5, 0.2, theta, 2);
        col.in.ponding = true;
        col.tc.spec[0] = {true, 1e300, halfLife};
        col.tc.spec[1] = {false, 1e300, halfLife};
        double start[2][6];
        for (int t = 0; t < 2; ++t)
            for (int k = 0; k <= 5; ++k) {
                start[t][k] = 1 + t + 0.3 * k;
                col.tc.value(t)[k] = start[t][k];
            }
        const double dt = day / sp.S / sp.N;
        double worst = 0;
        for (int stepNo = 1; stepNo <= 4; ++stepNo) {
            for (int i = 0; i < sp.S * sp.N; ++i) col.Step(dt, 0, pond, pond);
            const double expected = std::exp(-ln2 * stepNo / halfLife);
            for (int t = 0; t < 2; ++t)
                for (int k = 0; k <= 5; ++k)
                    worst = std::max(worst, std::fabs(col.tc.value(t)[k] / (start[t][k] * expected) - 1));
        }
        EXPECT_LT(worst, 1e-9) << "S " << sp.S << " N " << sp.N;
    }
}

// Water surface routing left standing comes back in the water input with its own
// tracer: a dry day's rain concentration (0) must not replace it.
TEST(TracerTransport, StandingWaterKeepsItsOwnTracer) {
    FluxColumn col(3, 0.2, 0.25, 2);
    col.tc.spec[0].concentration = true;
    col.tc.spec[1].concentration = false;
    for (int t = 0; t < 2; ++t) {
        col.tc.inflowConc[t] = 0.5;    // 10 mm of rain
        col.tc.standingConc[t] = 2.0;  // 20 mm standing
    }
    col.tc.standing_mm = 20;
    col.Step(3600, 30, 30, 0);
    EXPECT_NEAR(col.tc.value(0)[0], 1.5, 1e-12);  // (0.5 x 10 + 2 x 20) / 30
    EXPECT_NEAR(col.tc.value(1)[0], 45.0, 1e-12);
    for (int t = 0; t < 2; ++t) EXPECT_NEAR(col.tc.out[t].input, 45.0, 1e-12) << t;
}

// With ponding the silting-up model's direct runoff enters the pond with the tracer that
// model gave it, beside the rain at its concentration and the standing water at its own.
TEST(TracerTransport, SiltingUpRunoffEntersThePondAtItsOwnConcentration) {
    FluxColumn col(3, 0.2, 0.25, 2);
    col.in.ponding = true;
    col.tc.spec[0].concentration = true;
    col.tc.spec[1].concentration = false;
    for (int t = 0; t < 2; ++t) {
        col.tc.inflowConc[t] = 0.5;    // 10 mm of rain
        col.tc.standingConc[t] = 2.0;  // 20 mm standing
        col.tc.siltingConc[t] = 3.0;   // 5 mm of the silting-up model's runoff
    }
    col.tc.standing_mm = 20;
    col.Step(3600, 35, 35, 0, 5);
    const double load = 0.5 * 10 + 2.0 * 20 + 3.0 * 5;
    EXPECT_NEAR(col.tc.value(0)[0], load / 35, 1e-12);
    EXPECT_NEAR(col.tc.value(1)[0], load, 1e-12);
    for (int t = 0; t < 2; ++t) EXPECT_NEAR(col.tc.out[t].input, load, 1e-12) << t;
}
