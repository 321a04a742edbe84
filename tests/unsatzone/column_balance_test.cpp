// Water balance of the column kernel over randomised inner steps: every inner step of
// columns of four soils with random layers, step lengths, ponds, macropores, drains,
// clay, interflow, baseflow of both signs, a river record and one or two vegetation
// layers must close to 1e-9 mm with the booked fluxes; the bottom of the profile stays
// closed; and a column computed in a workspace full of NaN gives the same bits as one
// computed in a workspace left dirty by another column.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "column_fixture.h"

using namespace columntest;
using namespace soilcolumn;

namespace {

// What a cell carries between inner steps (the stacks) besides the soil record.
struct Stacks {
    std::vector<double> theta, h, q, z;
};

Stacks Save(const ColumnWorkspace& w) {
    Stacks s;
    for (int k = 0; k <= w.n; ++k) {
        s.theta.push_back(w.theta[k]);
        s.h.push_back(w.h[k]);
        s.q.push_back(w.q[k]);
        s.z.push_back(w.z[k]);
    }
    return s;
}

void Load(ColumnWorkspace& w, const soiltyperecord& soil, const Stacks& s) {
    for (int k = 0; k <= w.n; ++k) {
        const size_t K = static_cast<size_t>(k);
        w.z[k] = s.z[K];
        w.q[k] = s.q[K];
        w.h[k] = s.h[K];
        if (k == 0) continue;
        w.theta[k] = s.theta[K];
        w.dz[k] = soil.thickness[K];
        w.thetaSat[k] = soil.theta_sat[K];
        w.thetaRes[k] = soil.theta_res[K];
    }
}

struct RandomColumn {
    soiltyperecord soil;
    Stacks stacks;
    ColumnState state;
    ColumnInputs in;
    double river[16] = {};
};

RandomColumn MakeColumn(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    const vgsoil* soils[] = {&kSand, &kLoam, &kSiltLoam, &kClay};
    const vgsoil& vs = *soils[rng() % 4];
    const int n = 4 + static_cast<int>(rng() % 12);
    std::vector<double> dz;
    for (int k = 0; k < n; ++k) dz.push_back(0.02 + 0.28 * u(rng));
    RandomColumn c{MakeSoil(vs, dz), {}, {}, {}, {}};
    if (u(rng) < 0.5) {  // macropores
        c.soil.PMacroThresh = 2e-6 * u(rng);
        c.soil.MacroCapacity = 2e-5 * u(rng);
        c.soil.CapacityRedu = 0.2 + 0.8 * u(rng);
        c.soil.MacroDepth = 0.6 * u(rng);
    }
    c.soil.EvapMaxDepth = 0.05 + 0.5 * u(rng);
    ColumnWorkspace w(n);
    std::vector<double> theta;
    for (int k = 0; k < n; ++k) theta.push_back(vs.thetaRes + (vs.thetaSat - vs.thetaRes) * (0.2 + 0.8 * u(rng)));
    LoadColumn(w, c.soil, 500, theta);
    c.stacks = Save(w);
    double depth = 0;
    const int G = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
    for (int k = 0; k < G; ++k) depth += dz[static_cast<size_t>(k)];
    c.state.groundwaterLevel = G;
    c.state.groundwaterDistance = -depth + 0.5 * dz[static_cast<size_t>(G - 1)];
    c.state.thetaInGwLevel = theta[static_cast<size_t>(G - 1)];
    c.state.pond_mm = u(rng) < 0.3 ? 20 * u(rng) : 0;
    c.in.soil = &c.soil;
    return c;
}

// Fresh inputs of one inner step.
void RandomInputs(RandomColumn& c, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    ColumnInputs& in = c.in;
    const double steps[] = {60, 600, 3600, 21600, 86400};
    in.dt_s = steps[rng() % 5];
    in.stepLength_s = in.dt_s * (1 + static_cast<double>(rng() % 4));
    in.innerStepsPerStep = in.stepLength_s / in.dt_s;
    const double hours = in.dt_s / 3600;
    in.water_mm = u(rng) < 0.5 ? 0 : 30 * u(rng) * std::sqrt(hours);
    in.directRunoff_mm = u(rng) < 0.2 ? 2 * u(rng) : 0;
    in.silting_mm = u(rng) < 0.2 ? 3 * u(rng) : 0;
    in.siltingIsSurfaceStorage = u(rng) < 0.5;
    in.potentialEvaporation_mm = 0.2 * u(rng) * hours;
    in.vegetationLayers = 1 + static_cast<int>(rng() % 2);
    for (int v = 0; v < in.vegetationLayers; ++v) {
        VegetationLayerInput& g = in.vegetation[v];
        g.present = v == 0 || u(rng) < 0.7;
        g.potentialTranspiration_mm = 0.3 * u(rng) * hours;
        g.rootDepth_m = 1.2 * u(rng);
        g.coverage = u(rng);
        g.rootDist = 2 * u(rng) - 0.5;
        g.hReduDry_m = 1 + 100 * u(rng);
        g.tReduWet = 0.8 + 0.2 * u(rng);
        g.limitReduWet = 0.5 * u(rng);
    }
    in.ponding = u(rng) < 0.4;
    in.maxPonding_mm = 30 * u(rng);
    in.lakeSwitch = static_cast<int>(rng() % 3);
    in.lakeCell = u(rng) < 0.3;
    in.drainLevel = u(rng) < 0.4 ? 1 + static_cast<int>(rng() % static_cast<unsigned>(c.soil.layerCount)) : 0;
    in.drainSpacing_m = 5 + 40 * u(rng);
    // The drains' depth anywhere within their layer (a depth up to 0.01 m above it still
    // places them there).
    if (in.drainLevel > 0) {
        double depth = 0;
        for (int k = 1; k <= in.drainLevel; ++k) depth += c.soil.thickness[static_cast<size_t>(k)];
        in.drainDepth_m = depth + 0.01 - (c.soil.thickness[static_cast<size_t>(in.drainLevel)] + 0.01) * u(rng);
    }
    in.cellSize_m = 50 + 200 * u(rng);
    in.clayDepth_m = u(rng) < 0.3 ? 1.5 * u(rng) : 0;
    in.kSatClay = 1e-8 * u(rng);
    in.permafrost = u(rng) < 0.1;
    in.thawDepth_m = 0.5 * u(rng);
    in.reducedKsat = 1e-8;
    in.channelDensity = u(rng) < 0.5 ? 0.01 * u(rng) : 0;
    in.tanBeta = u(rng);
    in.maxError = 1e-5;
    in.maxIterations = 100;
    in.coupled = u(rng) < 0.4;
    in.externalTable = !in.coupled && u(rng) < 0.1;
    in.qbRedFactor_mm = 3 * u(rng);
    in.invKelsqlat = u(rng) < 0.1 ? INFINITY : 3 * u(rng);
    if (in.coupled || in.externalTable) c.state.baseflow = (u(rng) - 0.6) * 2e-6;
    in.surfaceWaterInteraction = static_cast<int>(rng() % 3);
    in.riverDepth_m = 2 * u(rng);
    in.riverWidth_m = 1 + 10 * u(rng);
    in.kolmation = 1e-6 * u(rng);
    in.riverLink = u(rng) < 0.8 ? 1 : 0;
    c.river[kRiverFlowM3s] = u(rng) < 0.2 ? 0 : 5 * u(rng);
    c.river[kRiverSpeed] = u(rng);
    c.river[kRiverTakenM3s] = c.river[kRiverFlowM3s] * u(rng);
    in.river.record = u(rng) < 0.9 ? c.river : nullptr;
}

}  // namespace

TEST(ColumnBalance, RandomisedInnerStepsCloseAndNeverReadStaleValues) {
    std::mt19937_64 rng(20261214);
    int steps = 0, clampSteps = 0, pondSteps = 0, riverSteps = 0, fillSteps = 0, macroSteps = 0, drainSteps = 0;
    double worst = 0;
    for (int column = 0; column < 120; ++column) {
        RandomColumn c = MakeColumn(rng);
        const int n = c.soil.layerCount;
        ColumnWorkspace clean(n), dirty(n);
        for (int step = 0; step < 90; ++step, ++steps) {
            RandomInputs(c, rng);
            // The same step in a NaN-filled workspace and in one holding another state.
            clean.FillAll(ColumnWorkspace::NaN());
            dirty.FillAll(1e30);
            Load(clean, c.soil, c.stacks);
            Load(dirty, c.soil, c.stacks);
            ColumnState a = c.state, b = c.state;
            ColumnFluxes fa, fb;
            const double before = Storage(clean, a);
            const double takenBefore = c.river[kRiverTakenM3s];
            RunColumnInnerStep(clean, c.in, a, fa);
            const double takenMid = c.river[kRiverTakenM3s];
            c.river[kRiverTakenM3s] = takenBefore;
            RunColumnInnerStep(dirty, c.in, b, fb);
            c.river[kRiverTakenM3s] = takenMid;

            const double err = Storage(clean, a) - before - BookedChange(fa);
            worst = std::max(worst, std::fabs(err));
            ASSERT_LE(std::fabs(err), 1e-9) << "column " << column << " step " << step << " dt " << c.in.dt_s;
            ASSERT_EQ(clean.q[n], 0.0);
            for (int k = 1; k <= n; ++k) {
                ASSERT_EQ(std::memcmp(&clean.theta[k], &dirty.theta[k], sizeof(double)), 0)
                    << "column " << column << " step " << step << " layer " << k;
                ASSERT_TRUE(std::isfinite(clean.theta[k]) && std::isfinite(clean.h[k]) && std::isfinite(clean.q[k]));
            }
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0);
            ASSERT_EQ(fa.surfaceOutflow_mm, fb.surfaceOutflow_mm);
            ASSERT_GE(fa.surfaceOutflow_mm, 0);
            ASSERT_GE(a.pond_mm, 0);
            ASSERT_GE(a.groundwaterLevel, 1);
            ASSERT_LE(a.groundwaterLevel, n);
            // River water taken by the soil equals the river's debit.
            const double debit = (takenMid - takenBefore) * c.in.stepLength_s;
            const double cell2 = c.in.cellSize_m * c.in.cellSize_m;
            ASSERT_NEAR(debit, fa.riverInfiltration_mm / 1000 * cell2, 1e-9 * std::max(1.0, debit));

            clampSteps += fa.clamp_mm != 0;
            pondSteps += c.in.ponding;
            riverSteps += fa.riverInfiltration_mm > 0 || fa.riverExfiltration_mm > 0;
            fillSteps += fa.fill_mm > 0;
            macroSteps += fa.macropore_mm > 0;
            drainSteps += fa.drainage_mm > 0;
            c.stacks = Save(clean);
            c.state = a;
        }
    }
    EXPECT_GE(steps, 10000);
    // The cases the draw is meant to reach are reached.
    EXPECT_GT(pondSteps, 100);
    EXPECT_GT(riverSteps, 100);
    EXPECT_GT(fillSteps, 100);
    EXPECT_GT(macroSteps, 100);
    EXPECT_GT(drainSteps, 20);
    RecordProperty("worst_mm", std::to_string(worst));
    RecordProperty("clamp_steps", std::to_string(clampSteps));
}

// Impermeable frozen ground (a reduced k_sat of 0 below the thaw depth): the column
// still closes its balance and every state stays finite (no 0/0 in the mean
// conductivities), and no water passes between two frozen layers.
TEST(ColumnBalance, ImpermeableFrozenGroundCloses) {
    std::mt19937_64 rng(20261217);
    int frozenPairs = 0;
    for (int column = 0; column < 40; ++column) {
        RandomColumn c = MakeColumn(rng);
        const int n = c.soil.layerCount;
        ColumnWorkspace w(n);
        for (int step = 0; step < 40; ++step) {
            RandomInputs(c, rng);
            c.in.permafrost = true;
            c.in.thawDepth_m = 0.05 + 0.3 * (step % 4) / 3.0;
            c.in.reducedKsat = 0;
            c.in.clayDepth_m = 0;  // a clay layer conducts by its own k_sat
            w.FillAll(ColumnWorkspace::NaN());
            Load(w, c.soil, c.stacks);
            ColumnState st = c.state;
            ColumnFluxes fl;
            const double before = Storage(w, st);
            RunColumnInnerStep(w, c.in, st, fl);
            ASSERT_LE(std::fabs(Storage(w, st) - before - BookedChange(fl)), 1e-9) << column << " " << step;
            double top = 0;
            for (int k = 1; k <= n; ++k) {
                ASSERT_TRUE(std::isfinite(w.theta[k]) && std::isfinite(w.h[k]) && std::isfinite(w.q[k]));
                top += c.soil.thickness[static_cast<size_t>(k)];
                // Layer k's top and layer k + 1 both below the thaw depth: frozen both.
                if (k < n && top - c.soil.thickness[static_cast<size_t>(k)] > c.in.thawDepth_m &&
                    w.ksat[k] == 0 && w.ksat[k + 1] == 0) {
                    ASSERT_EQ(w.q[k], 0.0) << column << " " << step << " layer " << k;
                    ++frozenPairs;
                }
            }
            c.stacks = Save(w);
            c.state = st;
        }
    }
    EXPECT_GT(frozenPairs, 100);
}

namespace {

// Tracer of a column, its surface water and (groundwater flow on) the aquifer below it.
double TracerAmount(const ColumnWorkspace& w, const ColumnState& st, const ColumnInputs& in, TracerColumn& tc,
                    int t, double aquifer_m) {
    const double* v = tc.value(t);
    const bool conc = tc.spec[t].concentration;
    double a = conc ? v[0] * (in.ponding ? st.pond_mm : 0) : v[0];
    for (int k = 1; k <= w.n; ++k) a += conc ? v[k] * 1000 * w.theta[k] * w.dz[k] : v[k];
    if (in.coupled) a += tc.gwConc[t] * 1000 * w.thetaSat[w.n] * aquifer_m;
    return a;
}

}  // namespace

// Every inner step of the randomised columns with two tracers of each kind: the tracer
// that entered (input, river) equals the change of the column's, the surface's and the
// aquifer's amount plus what left (surface outflow, interflow, baseflow, exfiltration,
// evaporating water, decay); coupled to groundwater flow, the baseflow is the tracer the
// exchange handed over, whatever water the column could give. With everything at one
// concentration it stays there.
TEST(ColumnBalance, RandomisedInnerStepsCarryTracerMass) {
    std::mt19937_64 rng(20261215);
    std::uniform_real_distribution<double> u(0, 1);
    double worst = 0, worstUniform = 0, moved = 0;
    int capped = 0, uniformSteps = 0;
    for (int column = 0; column < 80; ++column) {
        RandomColumn c = MakeColumn(rng);
        const int n = c.soil.layerCount;
        const bool ponding = u(rng) < 0.5;  // a cell's ponding is fixed for the run
        if (!ponding) c.state.pond_mm = 0;
        const bool uniform = column % 4 == 3;
        bool unmet = false;
        constexpr double C0 = 2.5;
        ColumnWorkspace w(n);
        TracerColumn tc(n, 4);
        for (int t = 0; t < 4; ++t) {
            tc.spec[t].concentration = t % 2 == 0;
            tc.spec[t].maxConc = !uniform && t == 3 ? 0.5 + 3 * u(rng) : 1e300;
            tc.spec[t].halfLife_days = !uniform && t >= 2 ? 0.5 + 10 * u(rng) : 0;
        }
        Load(w, c.soil, c.stacks);
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k <= n; ++k) {
                const double conc = uniform ? C0 : 4 * u(rng);
                tc.value(t)[k] = tc.spec[t].concentration || k == 0 ? conc : conc * 1000 * w.theta[k] * w.dz[k];
                if (k == 0 && !tc.spec[t].concentration) tc.value(t)[0] = conc * (ponding ? c.state.pond_mm : 0);
            }
        for (int step = 0; step < 60; ++step) {
            RandomInputs(c, rng);
            c.in.ponding = ponding;
            if (uniform) {  // the amount kind stays behind when water evaporates
                // Water an external table pushes in carries no tracer.
                if (c.in.externalTable) c.in.externalTable = false, c.state.baseflow = 0;
                c.in.potentialEvaporation_mm = 0;
                for (VegetationLayerInput& g : c.in.vegetation) g.potentialTranspiration_mm = 0;
            }
            const double aquifer = 5 * u(rng);
            tc.groundwater = c.in.coupled;
            tc.aquiferThickness_m = aquifer + (w.z[0] - w.z[n]);
            for (int t = 0; t < 4; ++t) {
                tc.inflowConc[t] = uniform ? C0 : 5 * u(rng);
                tc.siltingConc[t] = uniform ? C0 : 5 * u(rng);
                tc.riverConc[t] = uniform ? C0 : 5 * u(rng);
                if (step == 0 || !c.in.coupled) tc.gwConc[t] = uniform ? C0 : 5 * u(rng);
                // Coupled: the exchange's water brings the tracer groundwater flow gave it,
                // here at one concentration for the water the rate moves in (out: < 0).
                tc.gwExchange[t] = c.in.coupled ? -c.state.baseflow * 1000 * c.in.dt_s * (uniform ? C0 : 2.0 + t) : 0;
            }
            c.in.tracers = &tc;
            Load(w, c.soil, c.stacks);
            double before[4];
            for (int t = 0; t < 4; ++t) before[t] = TracerAmount(w, c.state, c.in, tc, t, aquifer);
            ColumnFluxes f;
            const double asked_mm = c.in.coupled ? c.state.baseflow * 1000 * c.in.dt_s : 0.0;
            RunColumnInnerStep(w, c.in, c.state, f);
            ASSERT_DOUBLE_EQ(tc.directWater_mm, f.surfaceOutflow_mm);
            // A column that cannot give all the water the exchange takes (the soil's
            // WARNING) still gives the tracer handed over for it: its concentration falls.
            if (asked_mm > f.baseflow_mm - f.fill_mm + 1e-9) unmet = true;
            for (int t = 0; t < 4; ++t) {
                const TracerColumn::Fluxes& o = tc.out[t];
                const double after = TracerAmount(w, c.state, c.in, tc, t, aquifer);
                const double left = o.direct + o.interflow + o.baseflow + o.exfiltration + o.evaporated + o.decayed;
                const double scale = std::max({1.0, std::fabs(before[t]), std::fabs(o.input)});
                const double err = std::fabs(o.input + o.river - left - (after - before[t])) / scale;
                worst = std::max(worst, err);
                ASSERT_LE(err, 1e-9) << "column " << column << " step " << step << " tracer " << t;
                moved += std::fabs(o.interflow) + std::fabs(o.baseflow) + std::fabs(o.direct);
                if (tc.spec[t].maxConc < 1e300) ++capped;
                if (!uniform || unmet) continue;
                // One concentration in, one out: every layer holding water keeps it.
                for (int k = 1; k <= n; ++k) {
                    const double W = 1000 * w.theta[k] * w.dz[k];
                    if (W < 1e-6) continue;
                    const double ck = tc.spec[t].concentration ? tc.value(t)[k] : tc.value(t)[k] / W;
                    worstUniform = std::max(worstUniform, std::fabs(ck / C0 - 1));
                }
                if (f.surfaceOutflow_mm > 1e-9) {
                    const double cd = o.direct / f.surfaceOutflow_mm;
                    worstUniform = std::max(worstUniform, std::fabs(cd / C0 - 1));
                }
                ++uniformSteps;
            }
            c.stacks = Save(w);
        }
    }
    EXPECT_GT(moved, 100);
    EXPECT_GT(capped, 100);
    EXPECT_GT(uniformSteps, 100);
    // Round-off, amplified down a chain of limited layers (measured, column 23): the part
    // of a limited layer's outflow its own water cannot serve carries the new concentration
    // of the layer above, which is that layer's tracer over the little water it kept. Its
    // round-off (from the layers' water, about 1e-15 mm) is so multiplied in each limited
    // layer below by (cut outflow / water left), with alternating sign. In one daily step
    // 65 to 150 mm pass layers left with 1.2 to 6 mm: gains of up to 70 per layer, 1e7 over
    // layers 1 to 9 (2e-15 to 1.8e-8); in long double arithmetic it falls only to 4e-9,
    // as the seed is the water state itself. The tracer mass closes in every step (above).
    EXPECT_LT(worstUniform, 1e-7);
    RecordProperty("worst_relative", std::to_string(worst));
}
