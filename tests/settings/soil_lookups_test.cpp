// Soil lookups: retention and relative conductivity against the van Genuchten-Mualem
// formulas computed independently in numpy for published parameter sets (Carsel and
// Parrish 1988), the unfrozen fraction and the heat capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "settings/soil_table.h"
#include "table_test_fixture.h"

namespace {

struct vgset {
    const char* name;
    double thetaSat, thetaRes, alpha, n;  // alpha in 1/m
};

// Carsel and Parrish (1988), mean values of four soil textures.
const vgset kSets[] = {{"sand", 0.43, 0.045, 14.5, 2.68},
                       {"loam", 0.43, 0.078, 3.6, 1.56},
                       {"siltloam", 0.45, 0.067, 2.0, 1.41},
                       {"clay", 0.38, 0.068, 0.8, 1.09}};

// The four sets as one-line soil entries with two layers.
std::string soilSection() {
    std::ostringstream s;
    s << "[soil_table]\n4\n";
    int code = 1;
    for (const vgset& v : kSets)
        s << code++ << " " << v.name << " 25 35 1e-5 300 1 " << v.thetaSat << " " << v.thetaRes << " " << v.alpha << " "
          << v.n << " 2 0.2 1000 1\n";
    return s.str();
}

const char* kChecker = R"PY(
import sys
import numpy as np

heads = np.array([0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
                  0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100, 125, 150])
sets = {}
for line in open(sys.argv[1]):
    name, ts, tr, a, n = line.split()
    sets[name] = tuple(map(float, (ts, tr, a, n)))

def vg(ts, tr, a, n, h):
    m = 1 - 1 / n
    se = (1 / (1 + (a * h) ** n)) ** m
    kr = se ** 0.5 * (1 - (1 - se ** (1 / m)) ** m) ** 2
    return tr + (ts - tr) * se, kr

worst = 0.0
count = 0
for line in open(sys.argv[2]):
    name, kind, x, got = line.split()
    x, got = float(x), float(got)
    ts, tr, a, n = sets[name]
    theta, kr = vg(ts, tr, a, n, heads)
    theta[-1], kr[-1] = tr, 0.0            # the 150 m point holds theta_res and no conductivity
    if kind == 'T':                         # water content at a suction head
        if x >= 150: want = tr
        elif x <= 0: want = ts
        elif x <= 0.001: want = theta[np.nonzero(heads < x)[0][-1]]   # finest heads not interpolated
        else: want = np.interp(x, heads, theta)
        exact, _ = vg(ts, tr, a, n, x)
        if x in heads[1:-1] and x > 0.001 and abs(got - exact) > 1e-14:
            print('table point', name, x, got, exact); sys.exit(1)
    elif kind == 'H':                       # suction head at a water content
        if x <= tr: want = 150.0
        elif x >= ts: want = 0.0
        else: want = np.interp(x, theta[::-1], heads[::-1])
    else:                                   # relative conductivity at a water content
        if x < tr: want = 0.0
        elif x >= ts: want = 1.0
        else: want = np.interp(x, theta[::-1], kr[::-1])
    err = abs(got - want) / max(1.0, abs(want))
    worst = max(worst, err)
    count += 1
    if err > 1e-9:
        print('mismatch', name, kind, x, got, want); sys.exit(1)
print('checked', count, 'worst', worst)
)PY";

}  // namespace

TEST(SoilLookups, RetentionAndConductivityMatchVanGenuchtenMualem) {
    TableFixture f(soilSection());
    std::unique_ptr<SoilTable> t = SoilTable::Read(f.obj);
    ASSERT_EQ(t->Count(), 4);
    std::ofstream params(f.tmp.file("params.txt")), out(f.tmp.file("lookups.txt"));
    out.precision(17);
    for (int k = 1; k <= 4; ++k) {
        const vgset& v = kSets[k - 1];
        params << v.name << " " << v.thetaSat << " " << v.thetaRes << " " << v.alpha << " " << v.n << "\n";
        const soiltyperecord& rec = (*t)[k];
        // suctions: every table point, a logarithmic sweep, and the ends
        std::vector<double> heads = {-1, 0, 0.0002, 0.0005, 0.0007, 0.001, 149.9, 150, 1000};
        for (double h : rec.RetentionTable[1].suctionHeads) heads.push_back(h);
        for (int i = 0; i <= 400; ++i) heads.push_back(std::pow(10.0, -4 + 6.5 * i / 400.0));
        for (double h : heads) out << v.name << " T " << h << " " << rec.GetThetaFromSuction(1, h) << "\n";
        for (int i = -5; i <= 405; ++i) {
            const double theta = v.thetaRes + (v.thetaSat - v.thetaRes) * i / 400.0;
            out << v.name << " H " << theta << " " << rec.GetSuctionFromTheta(1, theta) << "\n";
            out << v.name << " K " << theta << " " << rec.GetKrelFromTheta(1, theta, theta + 0.01) << "\n";
        }
        // field capacity at 3.45 m is a table point: the formula's value exactly
        const double m = 1 - 1 / v.n;
        const double se = std::pow(1 / (1 + std::pow(v.alpha * 3.45, v.n)), m);
        EXPECT_DOUBLE_EQ(rec.GetThetaFromSuction(2, 3.45), v.thetaRes + (v.thetaSat - v.thetaRes) * se);
        // the smaller of the two water contents decides
        EXPECT_EQ(rec.GetKrelFromTheta(1, 0.3, 0.2), rec.GetKrelFromTheta(1, 0.2, 0.5));
    }
    params.close();
    out.close();
    testsupport::WriteFile(f.tmp.file("check.py"), kChecker);
    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " + f.tmp.file("check.py") + " " +
                                    f.tmp.file("params.txt") + " " + f.tmp.file("lookups.txt"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("checked"), std::string::npos) << r.output;
}

TEST(SoilLookups, UnfrozenFractionAndHeatCapacity) {
    TableFixture f(soilSection());
    std::unique_ptr<SoilTable> t = SoilTable::Read(f.obj);
    soiltyperecord& rec = (*t)[2];  // loam, two layers
    const vgset& v = kSets[1];
    for (int l = 1; l <= 2; ++l) rec.MakeFreezingCurveTables(l, 1.22);
    const freezingcurvetable& ft = rec.FreezingCurveTable[1];
    const int N = rec.freezingSteps;
    // the tabulated fraction is the retention curve at the scaled temperature
    const double m = 1 - 1 / v.n;
    for (int i : {1, 250, 1000}) {
        const double z = std::fabs(1.22 * i * rec.freezingLimit / N) * v.alpha;
        EXPECT_NEAR(ft.unfrozenFraction[static_cast<size_t>(i)], std::pow(1 / (1 + std::pow(z, v.n)), m), 1e-15);
    }
    // saturated soil has no freezing-point shift; the shift grows towards dry soil
    EXPECT_EQ(rec.GetFreezingPointDepression(1, 1.0), 0);
    EXPECT_GT(rec.GetFreezingPointDepression(1, 0.0), rec.GetFreezingPointDepression(1, 0.5));
    EXPECT_EQ(rec.GetFreezingPointDepression(1, 0.0), std::fabs(ft.freezingDepression[0]));

    // offset 2: caller quantities at positions 3 and 4, the record's layers 1 and 2
    double T[5] = {0, 0, 0, 1.5, rec.freezingLimit}, theta[5] = {0, 0, 0, 0.3, 0.3};
    double F[5] = {}, S[5] = {};
    rec.GetUnfrozenFraction(2, F, S, T, theta);
    EXPECT_EQ(F[3], 1);
    EXPECT_EQ(S[3], 0);
    EXPECT_EQ(F[4], 0);  // exactly the freezing limit
    // at saturation the fraction interpolates the table between its steps
    const double Ts = 0.5 * (rec.freezingLimit / N) * 21;  // between steps 10 and 11
    double T2[3] = {0, Ts, Ts}, th2[3] = {0, v.thetaSat, v.thetaSat}, F2[3], S2[3];
    rec.GetUnfrozenFraction(0, F2, S2, T2, th2);
    EXPECT_NEAR(F2[1], 0.5 * (ft.unfrozenFraction[10] + ft.unfrozenFraction[11]), 1e-12);
    EXPECT_NEAR(S2[1], 0.5 * (ft.unfrozenSlope[10] + ft.unfrozenSlope[11]), 1e-12);

    // heat capacity: water, ice (linear between 0 and -20 degrees C), dry soil and latent term
    rec.DryDensity.assign(3, 1500);
    rec.DryHeatCapacity.assign(3, 800);
    double Tc[3] = {0, -10, -30}, C[3], Fc[3] = {0, 0.25, 0}, L[3] = {0, 5, 7}, thc[3] = {0, 0.3, 0.2};
    rec.GetSoilHeatCapacity(0, Tc, C, Fc, L, 1000, 4180, 2100, 1900, thc);
    EXPECT_DOUBLE_EQ(C[1], 0.3 * 1000 * (0.25 * 4180 + 0.75 * 2000) + 1500 * 800 + 5);
    EXPECT_DOUBLE_EQ(C[2], 0.2 * 1000 * 1900 + 1500 * 800 + 7);
}

// A look-up that starts from the bracket of an earlier one returns the same bits as a
// fresh search, over a random walk of water contents, for a van Genuchten table and for
// a table that rises somewhere (where no bracket may be kept).
TEST(SoilLookups, SuctionFromAnEarlierBracketIsTheSameBits) {
    TableFixture f(soilSection());
    std::unique_ptr<SoilTable> t = SoilTable::Read(f.obj);
    // n below 1 turns the curve round: the water content rises with suction.
    soiltyperecord rising = (*t)[2];
    rising.Par_n[1] = 0.8;
    rising.Par_m[1] = 1 - 1 / 0.8;
    rising.MakeRetentionTables(1);
    const std::pair<const soiltyperecord*, bool> cases[] = {{&(*t)[2], true}, {&rising, false}};
    for (const auto& [rec, monotone] : cases) {
        const retentiontable& table = rec->RetentionTable[1];
        EXPECT_EQ(table.nonIncreasing, monotone);
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> jump(-0.02, 0.02);
        int hint = 0;
        double theta = 0.2;
        for (int i = 0; i < 20000; ++i) {
            theta = i % 500 == 0 ? 0.5 * (i / 500 % 3) : std::clamp(theta + jump(rng) / (1 + i % 7), 0.0, 0.5);
            const double fresh = rec->GetSuctionFromTheta(1, theta);
            const double kept = soillookup::SuctionFromTheta(table, theta, hint);
            ASSERT_EQ(std::memcmp(&fresh, &kept, sizeof(double)), 0) << theta << " " << fresh << " " << kept;
        }
    }
}
