// Cell kernels of the snow methods: hand cases, the physics of the energy balance,
// and the energy balance against an independent numpy transcription.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "snow/melt_methods.h"
#include "test_support.h"

using namespace snowkernel;

namespace {

parameters Params(int method) {
    parameters p;
    p.method = method;
    p.transzone = 1;
    p.T0R = 0;
    p.T0 = 0;
    p.CWH = 0.1;
    p.CRFR = 1;
    p.C0 = 3;
    p.C1 = 2;
    p.C2 = 0.5;
    return p;
}

stepvalues Step(double dt, double rmf = 3) {
    stepvalues s;
    s.dtMinutes = dt;
    s.stepsPerDay = 1440 / dt;
    s.meltFactor = rmf;
    return s;
}

double Call(const parameters& p, const stepvalues& s, const cellforcing& f, double T, double w, pack& pk,
            callresult* out = nullptr) {
    callresult r;
    const double m = CalcSnowCell(p, s, f, T, w, pk, callflags{}, layersink{}, r);
    if (out) *out = r;
    return m;
}

}  // namespace

TEST(SnowKernel, HandCases) {
    const parameters p = Params(1);
    // Rain/snow split around T0R = 0 with transzone 1.
    const double T[] = {1, 0.5, 0, -0.5, -1, 1.5};
    const double share[] = {0, 0.25, 0.5, 0.75, 1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(SnowShare(p, T[i], false), share[i]) << T[i];
    parameters zero = p;
    zero.transzone = 0;
    EXPECT_EQ(SnowShare(zero, 0, false), 1.0);
    EXPECT_EQ(SnowShare(p, -10, true), 0.0);  // open lake: rain

    // A 50 mm dry pack, daily steps at +4 degrees, C0 3, CWH 0.1.
    pack pk;
    pk.solid = 50;
    const double expected[] = {8.2, 13.2, 13.2, 13.2, 2.2};
    for (double e : expected) {
        double melted = 0;
        const double M = Call(p, Step(1440), cellforcing{}, 4, 1, pk);
        EXPECT_NEAR(SnowOutflow(p.CWH, M, pk.solid, pk.liquid, melted), e, 1e-12);
    }
    EXPECT_EQ(pk.solid + pk.liquid, 0.0);

    // Method 3 on a dry day: (T - T0) x RMF x (1 + correction) / 2; RMF of day 80 is the mean 3.
    cellforcing dry;
    dry.hasRadiationCorrection = true;
    dry.radiationCorrection = 1.4;
    pk = pack{};
    pk.solid = 100;
    EXPECT_NEAR(Call(Params(3), Step(1440, SeasonalFactor(2, 4, 80)), dry, 5, 1, pk), 18.0, 1e-12);
    EXPECT_NEAR(SeasonalFactor(2, 4, 171), 4.0, 1e-3);
    EXPECT_DOUBLE_EQ(SeasonalFactor(3, 3, 200), 3.0);

    // Degree-day method: 0.25 mm per hourly step at 2 degrees, 0.1 with weight 0.4.
    pk = pack{};
    pk.solid = 10;
    EXPECT_NEAR(Call(p, Step(60), cellforcing{}, 2, 1, pk), 0.25, 1e-15);
    EXPECT_NEAR(Call(p, Step(60), cellforcing{}, 2, 0.4, pk), 0.1, 1e-15);

    // Method 4 refreezing: Y = |CRFR RMF (T - T0) / spd| = 4 > liquid 3: all freezes.
    pk = pack{};
    pk.solid = 10;
    pk.liquid = 3;
    EXPECT_EQ(Call(Params(4), Step(1440, 2), cellforcing{}, -2, 1, pk), 0.0);
    EXPECT_DOUBLE_EQ(pk.solid, 13);
    EXPECT_EQ(pk.liquid, 0);
    // Degree-day methods keep liquid water liquid below T0.
    pk.liquid = 3;
    Call(p, Step(1440), cellforcing{}, -2, 1, pk);
    EXPECT_EQ(pk.liquid, 3);

    // Method 9 deposition: P 10 all snow, index 0.2: 12 mm of snow, 2 mm added to the input.
    cellforcing dep;
    dep.P = 10;
    dep.depositionIndex = 0.2;
    pk = pack{};
    callresult r;
    Call(Params(9), Step(1440), dep, -5, 1, pk, &r);
    EXPECT_DOUBLE_EQ(r.snow, 12);
    EXPECT_DOUBLE_EQ(r.deposited, 2);
    EXPECT_EQ(r.rain, 0);
    EXPECT_DOUBLE_EQ(pk.solid, 12);

    // Outflow rule: S 10, L 1, CWH 0.1, melt 2 -> S 8, outflow 2.2, L 0.8; a negative
    // potential melt never draws on the liquid storage.
    double S = 10, L = 1, m = 0;
    EXPECT_NEAR(SnowOutflow(0.1, 2, S, L, m), 2.2, 1e-12);
    EXPECT_DOUBLE_EQ(S, 8);
    EXPECT_NEAR(L, 0.8, 1e-15);
    S = 10, L = 0.5;
    EXPECT_EQ(SnowOutflow(0.1, -3, S, L, m), 0.0);
    EXPECT_EQ(L, 0.5);
    EXPECT_EQ(S, 10);
}

TEST(SnowKernel, EnergyBalancePhysics) {
    // Over-ice vapour pressure within 0.2 % of Murphy & Koop (2005) from 0 to -30 degrees.
    for (double t = 0; t >= -30; t -= 2.5) {
        const double T = t + 273.15;
        const double mk = std::exp(9.550426 - 5723.265 / T + 3.53068 * std::log(T) - 0.00728332 * T) / 100;
        EXPECT_NEAR(AirSaturationVaporPressure(t) / mk, 1, 0.002) << t;
        EXPECT_NEAR(SurfaceVaporPressure(t + kMeltingPointK) / mk, 1, 0.002) << t;
    }
    const parameters p = Params(5);
    cellforcing f;
    f.airHumidity = 0.95;
    f.cloudiness = 0.7;
    f.radiation = 300;
    f.albedo = 0.6;
    f.windSpeed = 3;
    f.elevation = 300;
    // An isothermal dry pack in warm humid air melts G 60 dt / 337500.
    for (double dt : {60.0, 1440.0}) {
        pack pk;
        pk.solid = 80;
        pk.snowTemperature = kMeltingPointK;
        callresult r;
        const double M = Call(p, Step(dt), f, 6, 1, pk, &r);
        ASSERT_GT(r.energyBalance, 0);
        EXPECT_NEAR(M, r.energyBalance * 60 * dt / kLatentFusion, 1e-12 * M);
    }
    // Sublimation of a cold pack at a given surface temperature: 60 dt LE / 2835500.
    f.hasSurfaceTemperature = true;
    f.surfaceTemperature = -8;  // degrees Celsius
    pack pk;
    pk.solid = 40;
    callresult r;
    Call(p, Step(60), f, -5, 1, pk, &r);
    const double ea = AirSaturationVaporPressure(-5) * 0.95;
    const double LE = 32.82 * (0.18 + 0.098 * 3) * (ea - SurfaceVaporPressure(kMeltingPointK - 8));
    EXPECT_NEAR(r.evaporation, -60 * 60 * LE / 2835500, 1e-15);
    EXPECT_NEAR(pk.solid, 40 + 60 * 60 * LE / 2835500, 1e-12);
    EXPECT_EQ(r.evaluations, 1);
    // The iteration ends with |G| <= 0.25 or after 151 evaluations.
    f.hasSurfaceTemperature = false;
    for (double T : {-2.0, -10.0, -25.0}) {
        pk = pack{};
        pk.solid = 40;
        Call(p, Step(60), f, T, 1, pk, &r);
        EXPECT_GE(r.evaluations, 1);
        EXPECT_LE(r.evaluations, kMaxBalanceEvaluations);
        if (r.evaluations < kMaxBalanceEvaluations && pk.surfaceTemperature > T + kMeltingPointK - 13 &&
            pk.surfaceTemperature < kMeltingPointK) {
            const energyterms e = MakeEnergyTerms(p, Step(60), f, T, 0, 0);
            double le;
            EXPECT_LE(std::fabs(e.Balance(pk.surfaceTemperature, le)), kBalanceTolerance) << T;
        }
    }
}

// With layered snow and heat transport the snow layers are the pack: what the calls of
// a long step hand them (weight x amount) equals what the solid storage gained, snow
// and deposition less sublimation. Each call's sublimation already carries its weight;
// the layers once took it weighted again (0.4 x 0.4 of the night's share).
TEST(SnowKernel, LayersFollowTheEnergyBalancesSolidStorage) {
    struct tcase {
        const char* what;
        double T, humidity, P, radiation, cloudiness;
        double sign;  // of the sublimation (positive: loss)
    };
    const tcase cases[] = {
        {"cold, humid: deposition", -4, 1.0, 0, 40, 0.2, -1},
        {"cold, dry: sublimation", -6, 0.3, 0, 40, 0.2, 1},
        {"cold, dry, snowing", -6, 0.3, 3, 40, 0.2, 1},
        {"warm, dry air: sublimation instead of melt", 1.5, 0.2, 0, 8000, 0.9, 1},
    };
    auto sum = [](void* ctx, int, double w, double a) { *static_cast<double*>(ctx) += w * a; };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.what);
        cellforcing f;
        f.P = c.P;
        f.windSpeed = 3;
        f.airHumidity = c.humidity;
        f.cloudiness = c.cloudiness;
        f.radiation = c.radiation;
        f.albedo = 0.5;
        f.elevation = 300;
        callflags flags;
        flags.layered = flags.layeredHeat = true;
        flags.hasSnowTempGrid = flags.hasSurfTempGrid = true;
        pack pk;
        pk.solid = 30;
        double toLayers = 0, evaporation = 0;
        const layersink sink{sum, &toLayers};
        for (double w : {0.4, 0.6}) {
            callresult r;
            CalcSnowCell(Params(5), Step(1440), f, c.T, w, pk, flags, sink, r);
            evaporation += r.evaporation;
        }
        EXPECT_GT(c.sign * evaporation, 1e-3);
        EXPECT_NEAR(toLayers, pk.solid - 30, 1e-12);
        EXPECT_NEAR(toLayers, c.P - evaporation, 1e-12);
    }
}

TEST(SnowKernel, EnergyBalanceEqualsNumpyTranscription) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "no python3";
    struct tcase {
        int method;
        double T, w, dt, P, D, u, humidity, cloud, rad, albedo, z, hassurf, surft, solid, liquid, snowtemp, surftemp;
        double lwin, lwout, scaling;
    };
    std::vector<tcase> cases;
    const double snowtemps[] = {kNodata, 265, kMeltingPointK};
    int k = 0;
    for (int method : {5, 6, 7, 11})
        for (double T : {-25.0, -8.0, -1.0, 0.0, 0.6, 3.0, 9.0})
            for (double dt : {60.0, 1440.0})
                for (double liquid : {0.0, 2.0}) {
                    ++k;
                    tcase c{method, T, dt > 720 ? 0.4 + 0.1 * (k % 3) : 1.0, dt, (k % 4) * 1.5, 0.15, 0.5 + k % 5,
                            0.3 + 0.1 * (k % 7), 0.1 * (k % 10), 50.0 + 40 * (k % 6), 0.5, 100.0 + 300 * (k % 4),
                            static_cast<double>(k % 5 == 0), -12.0 + k % 3, 0.5 + 30 * (k % 4), liquid,
                            snowtemps[k % 3], kNodata, 1 + 0.1 * (k % 3), 1 - 0.1 * (k % 2), 1 + 0.2 * (k % 2)};
                    cases.push_back(c);
                }
    testsupport::TempDir dir;
    std::ostringstream in;
    in.precision(17);
    for (const tcase& c : cases)
        in << "method=" << c.method << " T=" << c.T << " w=" << c.w << " dt=" << c.dt << " P=" << c.P
           << " D=" << c.D << " u=" << c.u << " humidity=" << c.humidity << " cloud=" << c.cloud << " rad=" << c.rad
           << " albedo=" << c.albedo << " z=" << c.z << " hassurf=" << c.hassurf << " surft=" << c.surft
           << " solid=" << c.solid << " liquid=" << c.liquid << " snowtemp=" << c.snowtemp
           << " surftemp=" << c.surftemp << " lwin=" << c.lwin << " lwout=" << c.lwout << " scaling=" << c.scaling
           << " T0R=0 transzone=1 T0=0\n";
    testsupport::WriteFile(dir.file("cases.txt"), in.str());
    const auto res = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                      "/tests/snow/energy_balance_check.py < " + dir.file("cases.txt"));
    ASSERT_EQ(res.exitCode, 0) << res.output;
    std::istringstream out(res.output);
    auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); };
    for (const tcase& c : cases) {
        double e[7];
        for (double& v : e) ASSERT_TRUE(out >> v) << res.output;
        parameters p = Params(c.method);
        p.LWINcorr = c.lwin;
        p.LWOUTcorr = c.lwout;
        p.EnBalScaling = c.scaling;
        cellforcing f;
        f.P = c.P;
        f.depositionIndex = c.D;
        f.windSpeed = c.u;
        f.airHumidity = c.humidity;
        f.cloudiness = c.cloud;
        f.radiation = c.rad;
        f.albedo = c.albedo;
        f.elevation = c.z;
        f.hasSurfaceTemperature = c.hassurf > 0;
        f.surfaceTemperature = c.surft;
        pack pk;
        pk.solid = c.solid;
        pk.liquid = c.liquid;
        pk.snowTemperature = c.snowtemp;
        pk.surfaceTemperature = c.surftemp;
        callflags flags;
        flags.hasSnowTempGrid = flags.hasSurfTempGrid = true;
        callresult r;
        const double M = CalcSnowCell(p, Step(c.dt), f, c.T, c.w, pk, flags, layersink{}, r);
        const std::string what = "method " + std::to_string(c.method) + " T " + std::to_string(c.T) + " dt " +
                                 std::to_string(c.dt) + " liquid " + std::to_string(c.liquid);
        EXPECT_TRUE(close(M, e[0])) << what << ": melt " << M << " vs " << e[0];
        EXPECT_TRUE(close(r.evaporation, e[1])) << what << ": evaporation " << r.evaporation << " vs " << e[1];
        EXPECT_TRUE(close(pk.solid, e[2])) << what << ": solid " << pk.solid << " vs " << e[2];
        EXPECT_TRUE(close(pk.liquid, e[3])) << what << ": liquid " << pk.liquid << " vs " << e[3];
        EXPECT_TRUE(close(pk.snowTemperature, e[4])) << what << ": pack " << pk.snowTemperature << " vs " << e[4];
        EXPECT_TRUE(close(pk.surfaceTemperature, e[5])) << what << ": surface " << pk.surfaceTemperature << " vs "
                                                        << e[5];
        EXPECT_TRUE(close(r.energyBalance, e[6])) << what << ": balance " << r.energyBalance << " vs " << e[6];
    }
}
