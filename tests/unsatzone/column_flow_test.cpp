// Soil water movement of the column kernel against states and solutions it was not
// written from: the scheme's own hydrostatic state, the unit-gradient flow under a
// constant input, the infiltration front of Celia et al. (1990) against a fine-grid
// scipy solve of Richards' equation with the same tabulated curves, and ponded
// infiltration against Green-Ampt with Neuman's front suction.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "column_fixture.h"
#include "test_support.h"
#include "unsatzone/column_physics.h"

using namespace columntest;
using namespace soilcolumn;

namespace {

// Depth (m) where theta crosses half way from the initial content to that of layer 1,
// interpolated between layer centres.
double FrontDepth(const Column& c, double thetaInitial) {
    // The threshold follows the current content of layer 1, so it rises as the surface wets. With
    // 0.18 initially and 0.30 in layer 1 it is 0.24.
    const double half = 0.5 * (thetaInitial + c.w.theta[1]);
    // The scan runs downward and returns at the first pair of layers that brackets the threshold.
    // A uniform profile has no such pair and gives -1.
    for (int k = 1; k < c.w.n; ++k)
        if (c.w.theta[k] >= half && c.w.theta[k + 1] < half) {
            // The bracket test makes the denominator positive. Contents 0.20 and 0.12 around a
            // half value of 0.15 give f = 0.05 / 0.08 = 0.625, so the front lies 62.5 % of the way
            // to the lower centre.
            const double f = (c.w.theta[k] - half) / (c.w.theta[k] - c.w.theta[k + 1]);
            return c.Centre(k) + f * (c.Centre(k + 1) - c.Centre(k));
        }
    return -1;
}

// Neuman's front suction (m): integral of Krel over the suction from 0 to psi in the
// lookups' tables.
double NeumanSuction(const soiltyperecord& s, double psi) {
    const int steps = 200000;
    double sum = 0;
    for (int i = 0; i < steps; ++i) {
        // Midpoint rule: each slice is sampled at its centre, and the common width psi / steps is
        // applied once in the return. For psi = 3.45 m a slice is about 0.017 mm.
        const double h = (i + 0.5) * psi / steps;
        sum += s.GetKrelFromTheta(1, s.GetThetaFromSuction(1, h), 1.0);
    }
    return sum * psi / steps;
}

// Cumulative Green-Ampt infiltration (mm) at time t (s) under ponding from the start.
double GreenAmpt(double ks, double psiF, double dtheta, double t) {
    const double S = psiF * dtheta;
    // Solves the implicit F = ks t + S ln(1 + F / S) by fixed-point iteration, starting from the
    // early-time square-root term plus gravity. The right side has slope S / (S + F), which is
    // below 1 for F > 0, so the repeats converge. S must not be zero; F is in metres until the
    // return.
    double F = std::sqrt(2 * S * ks * t) + ks * t;
    for (int i = 0; i < 200; ++i) F = ks * t + S * std::log(1 + F / S);
    return 1000 * F;
}

}  // namespace

// Builds a profile in which every layer has the same total head W, so neither content, flux nor
// table should move, and then steps it 10000 hours to expose slow drift.
TEST(ColumnFlow, HydrostaticStateStays) {
    for (const vgsoil* vs : {&kLoam, &kSiltLoam}) {
        const int n = 20;
        soiltyperecord soil = MakeSoil(*vs, Uniform(n, 0.1));
        const double W = -1.25;  // table in the middle of layer 13
        const int G = 13;
        std::vector<double> theta(n);
        const double fc = soil.GetThetaFromSuction(G, kFieldCapacitySuction_m);
        for (int k = 1; k <= n; ++k) {
            const double centre = -0.1 * k + 0.05;
            // Below the table a layer is saturated, and above it the suction equals the height of
            // its centre over W. Layer G is mixed: its bottom is at -1.3 and W at -1.25, so the
            // saturated share is 0.05 / 0.1 and its content lies midway between field capacity and
            // saturation.
            if (k > G)
                theta[static_cast<size_t>(k - 1)] = vs->thetaSat;
            else if (k == G)
                theta[static_cast<size_t>(k - 1)] = fc + (W - (-0.1 * G)) * (vs->thetaSat - fc) / 0.1;
            else
                theta[static_cast<size_t>(k - 1)] = soil.GetThetaFromSuction(k, centre - W);
        }
        Column c(soil, theta);
        // LoadColumn derives heads from content alone, which cannot express the pressure below a
        // table. From G down they are set to W so that no gradient is left to drive flow.
        for (int k = G; k <= n; ++k) c.w.h[k] = W;
        c.Table(G, W);
        c.in.dt_s = 3600;
        const std::vector<double> start = theta;
        double worstTheta = 0, worstQ = 0, worstTable = 0;
        // The maxima are taken over every step, not just the last, so a disturbance that later
        // dies out still counts.
        for (int step = 0; step < 10000; ++step) {
            c.Step();
            for (int k = 1; k <= n; ++k) {
                worstTheta = std::max(worstTheta, std::fabs(c.w.theta[k] - start[static_cast<size_t>(k - 1)]));
                worstQ = std::max(worstQ, std::fabs(c.w.q[k - 1]));
            }
            // groundwaterDistance is relative to the terrain; it compares directly with W only
            // because the column starts at z0 = 0.
            worstTable = std::max(worstTable, std::fabs(c.state.groundwaterDistance - W));
        }
        EXPECT_LE(worstTheta, 1e-4) << vs->name;
        EXPECT_LE(worstQ, 1e-8) << vs->name;
        EXPECT_LE(worstTable, 1e-4) << vs->name;
        EXPECT_EQ(c.state.groundwaterLevel, G) << vs->name;
    }
}

// Far above the table a steady profile has uniform content, so gravity alone drives it and the
// flux equals the conductivity. The upper layers must therefore settle at the content whose
// conductivity equals the input rate.
TEST(ColumnFlow, UnitGradientUnderConstantInput) {
    const int n = 60;
    const double I = 1e-6, D = 1.6, kelsqlat = 0.5;
    soiltyperecord soil = MakeSoil(kLoam, Uniform(n, 0.05));
    // Start wet enough near the table, at field capacity above it.
    std::vector<double> theta(n, soil.GetThetaFromSuction(1, kFieldCapacitySuction_m));
    // Layers are 0.05 m thick, so layer 33 starts at depth 1.6 = D. The table set below, at
    // -1.575, is the middle of layer 32.
    for (int k = 33; k <= n; ++k) theta[static_cast<size_t>(k - 1)] = kLoam.thetaSat;
    Column c(soil, theta);
    for (int k = 33; k <= n; ++k) c.w.h[k] = -D;
    c.Table(32, -D + 0.025);
    c.in.dt_s = 3600;
    c.in.stepLength_s = 3600;
    c.in.innerStepsPerStep = 1;
    c.in.water_mm = I * 3600 * 1000;
    // The input is 3.6 mm per step and exp(1.6 / 0.5) is about 24.5, so the factor is about 88 mm.
    // Multiplied by exp(-D / kelsqlat) it gives back 3.6 mm, which balances the input at depth D.
    c.in.qbRedFactor_mm = I * 3600 * 1000 * std::exp(D / kelsqlat);
    c.in.invKelsqlat = 1 / kelsqlat;
    for (int step = 0; step < 40 * 24; ++step) c.Step();

    // theta* with Ksat Krel(theta*) = I in the lookups' table.
    double lo = kLoam.thetaRes, hi = kLoam.thetaSat;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (kLoam.ksat * soil.GetKrelFromTheta(1, mid, 1.0) < I ? lo : hi) = mid;
    }
    const double thetaStar = 0.5 * (lo + hi);
    // Only the top 0.4 m is checked, where the table's influence is small. Elevation counts
    // upward, so downward flow is negative and the expected flux is -I.
    for (int k = 1; k <= 8; ++k) {
        EXPECT_NEAR(c.w.theta[k], thetaStar, 5e-5) << "layer " << k;
        EXPECT_NEAR(c.w.q[k], -I, 1e-3 * I) << "interface " << k;
    }
    // Keeps the table more than 1.1 m below the deepest checked layer, without which the
    // unit-gradient assumption would not hold.
    EXPECT_LT(c.state.groundwaterDistance, -1.5);
}

// Checks one 24-hour run in two ways: an external script replays each step from the recorded start
// states, and a fine-grid solve supplies the front depths at 6, 12 and 24 hours.
TEST(ColumnFlow, CeliaInfiltrationFrontAgainstFineGridSolve) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "no python3";
    const vgsoil celia{"celia", 0.368, 0.102, 3.35, 2, 9.22e-5};
    const int n = 60;
    soiltyperecord soil = MakeSoil(celia, Uniform(n, 0.02));
    const double thetaInitial = soil.GetThetaFromSuction(1, 10);
    Column c(soil, Uniform(n, thetaInitial));
    c.Table(n, c.w.z[n]);
    c.in.dt_s = 3600;
    c.in.water_mm = 1e-6 * 3600 * 1000;
    std::vector<double> front;
    double infiltrated = 0;
    // Start and end of every step for the independent transcription.
    std::ostringstream steps;
    // Seventeen significant digits let the script read back exactly the same doubles.
    steps.precision(17);
    // The flux and step length are written as literals here, so they must be changed together with
    // water_mm and dt_s above. The order of the values is the format the script reads.
    steps << celia.thetaSat << " " << celia.thetaRes << " 1e-6 3600 " << soil.maxratio << " " << c.in.maxError << " "
          << c.in.maxIterations << "\n";
    const retentiontable& rt = soil.RetentionTable[1];
    // The tables are read from index 1 to 30; entry 0 is not passed on.
    for (const std::vector<double>* v : {&rt.suctionHeads, &rt.thetaTable, &rt.krelTable})
        for (size_t i = 1; i <= 30; ++i) steps << (*v)[i] << (i < 30 ? " " : "\n");
    steps << celia.ksat << "\n";
    for (int k = 1; k <= n; ++k) steps << c.w.dz[k] << (k < n ? " " : "\n");
    auto row = [&](const double* v) {
        for (int k = 1; k <= n; ++k) steps << v[k] << (k < n ? " " : "\n");
    };
    for (int hour = 1; hour <= 24; ++hour) {
        const double before = Storage(c.w, c.state);
        // Content and head have to be written before Step overwrites them. Each hour yields three
        // lines: content, head, then the iteration count followed by the new content.
        row(c.w.theta);
        row(c.w.h);
        c.Step();
        steps << c.last.iterations << " ";
        row(c.w.theta);
        infiltrated += c.last.infiltration_mm;
        EXPECT_NEAR(Storage(c.w, c.state) - before, 3.6, 1e-9);
        EXPECT_EQ(c.last.surfaceOutflow_mm, 0);
        if (hour == 6 || hour == 12 || hour == 24) front.push_back(FrontDepth(c, thetaInitial));
    }
    EXPECT_NEAR(infiltrated, 24 * 3.6, 1e-9);

    testsupport::TempDir tmp;
    testsupport::WriteFile(tmp.file("steps.txt"), steps.str());
    const testsupport::CommandResult t =
        testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                         "/tests/unsatzone/column_transcription_check.py " + tmp.file("steps.txt"));
    EXPECT_EQ(t.exitCode, 0) << t.output;
    RecordProperty("transcription", t.output);

    const std::string script = tmp.file("celia.py");
    // The script repeats the soil values and the 30 suction heads, so changes to either must be
    // made in both places. It uses 600 cells of 2 mm against the kernel's 60 layers, reverses the
    // tables because np.interp needs rising abscissae, and prints one front depth per line.
    testsupport::WriteFile(script, R"PY(
import numpy as np
from scipy.integrate import solve_ivp

ts, tr, a, n = 0.368, 0.102, 3.35, 2.0
m = 1 - 1 / n
heads = np.array([0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
                  0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100, 125, 150])
se = (1 / (1 + (a * heads) ** n)) ** m
theta = tr + (ts - tr) * se
kr = se ** 0.5 * (1 - (1 - se ** (1 / m)) ** m) ** 2
theta[-1], kr[-1] = tr, 0.0
ks, flux, depth, dx = 9.22e-5, 1e-6, 1.2, 0.002
N = int(round(depth / dx))
def psi(t): return np.interp(t, theta[::-1], heads[::-1])
def K(t): return ks * np.interp(t, theta[::-1], kr[::-1])
theta0 = np.full(N, np.interp(10.0, heads, theta))
def rhs(t, th):
    p, k = psi(th), K(th)
    kf = 0.5 * (k[:-1] + k[1:])
    down = kf * ((p[1:] - p[:-1]) / dx + 1)          # downward flux between cells
    q = np.concatenate(([flux], down, [0.0]))
    return (q[:-1] - q[1:]) / dx
# LSODA switches to its BDF method on this stiff problem; the banded Jacobian keeps it fast.
sol = solve_ivp(rhs, (0, 86400), theta0, method='LSODA', t_eval=[21600, 43200, 86400], lband=1, uband=1,
                rtol=1e-3, atol=1e-6)
x = (np.arange(N) + 0.5) * dx
for th in sol.y.T:
    half = 0.5 * (theta0[0] + th[0])
    i = np.nonzero(th < half)[0][0]
    f = (th[i - 1] - half) / (th[i - 1] - th[i])
    print(x[i - 1] + f * dx)
)PY");
    const testsupport::CommandResult r = testsupport::Run(std::string(testsupport::Python()) + " " + script);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    const double published[] = {0.233, 0.427, 0.807};
    for (size_t i = 0; i < 3; ++i) {
        double reference = 0;
        ASSERT_TRUE(lines >> reference) << r.output;
        // The reference itself is first held to 2 % of the published depth, so a faulty solve is
        // not mistaken for a kernel error. The kernel then gets 5 % around the reference.
        EXPECT_NEAR(reference, published[i], 0.02 * published[i]);
        EXPECT_NEAR(front[i], reference, 0.05 * reference) << "front " << i;
        RecordProperty("front_" + std::to_string(i), std::to_string(front[i]) + " vs " + std::to_string(reference));
    }
}

TEST(ColumnFlow, PondedInfiltrationNearGreenAmpt) {
    const vgsoil loam{"loam", 0.43, 0.078, 3.6, 1.56, 1e-5};
    const int n = 50;
    soiltyperecord soil = MakeSoil(loam, Uniform(n, 0.02));
    const double thetaInitial = soil.GetThetaFromSuction(1, 3.45);
    const double psiF = NeumanSuction(soil, 3.45);
    const double reference[] = {GreenAmpt(1e-5, psiF, loam.thetaSat - thetaInitial, 3600),
                                GreenAmpt(1e-5, psiF, loam.thetaSat - thetaInitial, 7200),
                                GreenAmpt(1e-5, psiF, loam.thetaSat - thetaInitial, 14400)};
    const double published[] = {63.8, 107.9, 189.2};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(reference[i], published[i], 0.01 * published[i]);

    auto run = [&](double dt, double hours, double* marks) {
        Column c(soil, Uniform(n, thetaInitial));
        c.Table(n, c.w.z[n]);
        c.in.dt_s = dt;
        // The supply is 360 mm/h, ten times the saturated conductivity of 36 mm/h, so the surface
        // stays oversupplied. A 60 s step brings 6 mm, a 900 s step 90 mm.
        c.in.water_mm = 360 * dt / 3600;
        double total = 0;
        int mark = 0;
        const int steps = static_cast<int>(std::lround(hours * 3600 / dt));
        for (int s = 1; s <= steps; ++s) {
            const double before = Storage(c.w, c.state);
            c.Step();
            // Storage includes the pond, so this and the next check together require that water
            // not infiltrated leaves as surface outflow in the same step.
            EXPECT_NEAR(Storage(c.w, c.state) - before, c.last.infiltration_mm, 1e-9);
            EXPECT_NEAR(c.last.infiltration_mm + c.last.surfaceOutflow_mm, c.in.water_mm, 1e-9);
            total += c.last.infiltration_mm;
            // The exact comparison works because 60 and 900 are whole numbers that divide 3600.
            // Another dt could step over a mark and leave its entry unset.
            const double t = s * dt;
            if (marks && (t == 3600 || t == 7200 || t == 14400)) marks[mark++] = total;
        }
        return total;
    };
    double got[3];
    run(60, 4, got);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], reference[i], 0.2 * reference[i]) << "hour mark " << i;
    // Longer steps infiltrate less; reported, not tuned.
    const double coarse = run(900, 4, nullptr);
    for (int i = 0; i < 3; ++i)
        RecordProperty("infiltration_mark_" + std::to_string(i), std::to_string(got[i]) + " vs " + std::to_string(reference[i]));
    RecordProperty("infiltration_4h_15min_mm", std::to_string(coarse));
    EXPECT_LT(coarse, got[2]);
}

// A saturated layer of loam resting on a drier groundwater layer (0.25) over the
// saturated zone, in a one-second step (too short for the limiter to act): without drains
// the interface passes the Darcy flux at the thickness-weighted harmonic mean of the two
// layers' conductivities; with drains in the column (where the drains can leave a layer
// dry under wetter soil) at the larger conductivity.
TEST(ColumnFlow, InterfaceAboveTheTableTakesTheHarmonicMeanWithoutDrains) {
    soiltyperecord soil = MakeSoil(kLoam, Uniform(10, 0.2));
    const int n = 10, G = 6;
    std::vector<double> theta(n, kLoam.thetaSat);
    theta[G - 1] = 0.25;
    // The dry layer's relative conductivity is floored at 1 / maxratio, here 0.001, and the
    // expected value has to include that floor.
    const double kr0 = 1.0, kr1 = std::max(soil.GetKrelFromTheta(G, 0.25, 1.0), kr0 / soil.maxratio);
    const double K0 = kr0 * kLoam.ksat, K1 = kr1 * kLoam.ksat;
    for (bool drained : {false, true}) {
        SCOPED_TRACE(drained ? "drains in layer 9" : "no drains");
        Column c(soil, theta);
        c.Table(G, c.w.z[G]);
        c.in.dt_s = c.in.stepLength_s = 1;
        if (drained) {
            c.in.drainLevel = 9;
            c.in.drainDepth_m = 1.8;
            c.in.drainSpacing_m = 20;
        }
        ColumnWorkspace& w = c.w;
        // ComputeLayerFluxes is called directly instead of through Step, so the test itself fills
        // the start contents, conductivities and zero lateral and river terms.
        for (int k = 1; k <= n; ++k) {
            w.theta0[k] = w.thetaD[k] = w.theta[k];
            w.ksat[k] = kLoam.ksat;
            w.lateral[k] = w.riverIn[k] = w.riverOut[k] = 0;
        }
        StepContext x{w, c.in, c.state, soil, n, 1.0, 1000.0};
        x.G = G;
        ComputeLayerFluxes(x);
        // Both layers are 0.2 m thick, so the thickness weights cancel and leave 2 K0 K1 / (K0 +
        // K1).
        const double K = drained ? std::max(K0, K1) : 2 * K0 * K1 / (K0 + K1);
        const double want = K * (w.h[G] - w.h[G - 1]) / 0.2;
        // Confirms downward flow into the drier layer, and a nonzero value for the relative
        // tolerance below.
        ASSERT_LT(want, 0);
        EXPECT_NEAR(w.q[G - 1], want, 1e-9 * std::fabs(want));
    }
}
