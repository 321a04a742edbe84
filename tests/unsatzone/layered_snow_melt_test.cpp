// Melt seasons of the layered pack, against what the snow methods melt without layers.
// The energy-balance method on one column: the snow kernel's balance of every hourly
// step melts the pack of the snow model directly; with layered snow and heat transport
// the same balance reaches the layers as the energy balance the heat steps take at the
// snow surface, and the layer updates release the melt. A degree-day method through the
// soil module: the snow model takes the melt off the levels and hands it to the soil as
// the water input, which enters the pack at its top.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heat_fixture.h"
#include "snow/melt_methods.h"
#include "soil_domain_fixture.h"
#include "unsatzone/layered_snow.h"

namespace {

constexpr int kM = 3;

// The manual's snow type: three layers of 0.05, 0.08 and 0.1 m at 200, 250 and
// 300 kg/m3, conductivity of the solid 0.1 W/(m K), no heat capacity besides the water.
soiltyperecord PrintedSnowType() {
    columntest::vgsoil s{"snow", 0.65, 0.02, 10, 2.5, 1e-4};
    soiltyperecord r = columntest::MakeSoil(s, {0.05, 0.08, 0.1});
    heattest::AddThermal(r, 0.1);
    r.DryDensity = {200, 200, 250, 300};
    r.DryHeatCapacity.assign(4, 0);
    return r;
}

// Hourly forcing of day d, hour h: a sunny spring day above freezing.
snowkernel::cellforcing Forcing(int hour) {
    snowkernel::cellforcing f;
    const double sun = std::max(0.0, std::sin((hour - 6) * M_PI / 12));
    f.radiation = 650 * sun;  // W/m2 over an hourly step
    f.airHumidity = 0.8;
    f.cloudiness = 0.3;
    f.windSpeed = 2;
    f.albedo = 0.6;
    f.elevation = 2000;
    f.hasSurfaceTemperature = false;
    return f;
}
double Air(int hour) { return 4 + 3 * std::sin((hour - 9) * M_PI / 12); }

snowkernel::parameters EnergyBalanceMethod() {
    snowkernel::parameters p;
    p.method = 5;
    p.T0R = 0;
    p.T0 = 0;
    p.transzone = 1;
    p.CWH = 0.1;
    return p;
}

struct Season {
    double melt = 0;     // mm melted (without layers) or released by the levels
    double energy = 0;   // mm the season's positive balance melts at 334 kJ/kg
    double heldShare = 0;  // mm of that energy the held liquid took without layers
};

// The snow model's own pack: the kernel's melt leaves through the outflow rule.
Season PlainPack(double swe, double T_K, int days) {
    const snowkernel::parameters p = EnergyBalanceMethod();
    snowkernel::stepvalues step;
    step.dtMinutes = 60;
    step.stepsPerDay = 24;
    snowkernel::pack pk;
    pk.solid = swe;
    pk.snowTemperature = T_K;
    Season s;
    for (int t = 0; t < 24 * days; ++t) {
        // The share of the balance that warms the held liquid, which the method then
        // leaves at 0 degrees C.
        const double share = snowkernel::kHeatCapacityWater * pk.liquid /
                             (snowkernel::kHeatCapacityIce * pk.solid + snowkernel::kHeatCapacityWater * pk.liquid);
        snowkernel::callresult res;
        const double M = snowkernel::CalcSnowCell(p, step, Forcing(t % 24), Air(t % 24), 1.0, pk, {}, {}, res);
        double melted = 0;
        snowkernel::SnowOutflow(p.CWH, M, pk.solid, pk.liquid, melted);
        s.melt += melted;
        s.heldShare += std::max(0.0, res.energyBalance) * 3600 * share / snowkernel::kLatentFusion;
    }
    return s;
}

// The same pack in the printed snow type's levels on a two-layer soil: the kernel with
// layered snow and heat transport gives the energy balance, the heat steps take it at
// the snow surface, the two updates of every inner step release the melt.
Season LayeredPack(double swe, double T_C, int days) {
    const soiltyperecord type = PrintedSnowType();
    const soiltyperecord soil = heattest::ThermalSoil({0.1, 0.2});
    soilheat::HeatParameters hp;
    hp.method = 11;
    const soilheat::ThermalTypeTable soilTable = soilheat::MakeThermalTypeTable(soil, hp);
    const soilheat::ThermalTypeTable snowTable = soilheat::MakeThermalTypeTable(type, hp);
    ColumnWorkspace w(2, kM);
    soilheat::HeatWorkspace h(2, kM);
    std::vector<double> swes(kM + 1, 0), swel(kM + 1, 0), density(kM + 1, 0);
    layeredsnow::SnowColumn col;
    col.m = kM;
    col.swes = swes.data();
    col.swel = swel.data();
    col.density = density.data();
    col.theta = w.theta;
    col.thetaSat = w.thetaSat;
    col.dz = w.dz;
    col.f = h.f;
    col.T = h.T;
    columntest::LoadColumn(w, soil, 0, {0.25, 0.3});
    h.T[1] = 0.5;
    h.T[2] = 1;
    // Filled as the snow model fills the levels: each up to its thickness at its
    // density from the bottom, the top level taking the rest.
    const double room[] = {0, 0, 0.08 * 250, 0.1 * 300};
    double rest = swe;
    for (int i = kM; i >= 1; --i) {
        const double l = i == 1 ? rest : std::min(rest, room[i]);
        rest -= l;
        const int c = i - kM;
        swes[static_cast<size_t>(i)] = l;
        density[static_cast<size_t>(i)] = type.DryDensity[static_cast<size_t>(i)] / 1000;
        w.dz[c] = l / 1000 / density[static_cast<size_t>(i)];
        w.theta[c] = density[static_cast<size_t>(i)];
        w.thetaSat[c] = type.theta_sat[static_cast<size_t>(i)];
        w.thetaRes[c] = type.theta_res[static_cast<size_t>(i)];
        h.T[c] = T_C;
    }
    double E = 0;
    soilheat::HeatCell cell;
    cell.soil = &soil;
    cell.soilTable = &soilTable;
    cell.snow = &type;
    cell.snowTable = &snowTable;
    cell.lowerBoundary = 1;
    cell.energyBalance = &E;
    cell.interval_min = 60;
    cell.surfTempGiven = true;

    const snowkernel::parameters p = EnergyBalanceMethod();
    snowkernel::stepvalues step;
    step.dtMinutes = 60;
    step.stepsPerDay = 24;
    snowkernel::callflags flags;
    flags.layered = flags.layeredHeat = true;
    snowkernel::pack pk;
    pk.solid = swe;
    Season s;
    int t = 1 - layeredsnow::PresentSnowLayers(swes.data(), kM);
    for (int hour = 0; hour < 24 * days && t <= 0; ++hour) {
        snowkernel::callresult res;
        cell.airTemperature = Air(hour % 24);
        snowkernel::CalcSnowCell(p, step, Forcing(hour % 24), cell.airTemperature, 1.0, pk, flags, {}, res);
        E = res.energyBalance;
        s.energy += std::max(E, 0.0) * 3600 / 334000;
        cell.surfTemp_K = pk.surfaceTemperature;
        const soilheat::HeatStepPlan plan =
            soilheat::CombineHeatSteps(soilheat::HeatStepCount(w, h, cell, hp, t), 1);
        for (int inner = 0; inner < plan.innerSteps && t <= 0; ++inner) {
            for (int j = 0; j < plan.heatStepsPerInner; ++j)
                soilheat::RunHeatStep(w, h, cell, hp, t, 3600.0 / plan.heatSteps);
            s.melt += layeredsnow::UpdateSnowLayers(col, type, {});
            layeredsnow::AfterSnowUpdate(col);
            s.melt += layeredsnow::UpdateSnowLayers(col, type, {});
            t = layeredsnow::AfterSnowUpdate(col);
        }
        pk.solid = 0;
        for (int i = 1; i <= kM; ++i) pk.solid += swes[static_cast<size_t>(i)];
    }
    return s;
}

}  // namespace

// Twelve sunny days above freezing on 600 mm of snow at -3 degrees C. The layered pack
// melts what the season's energy melts (the cold content it first takes is a few mm),
// and what the pack without layers melts plus the energy that pack gives its held liquid
// (a tenth of its ice), which the method leaves at 0 degrees C. Before, the balance
// reached the layers only as a surface temperature of at most 0 .. T_air + 13 over a top
// layer of 2.75 m: 0.4 mm melted.
TEST(LayeredSnowMelt, LayeredPackMeltsWhatTheEnergyBalanceMelts) {
    const int days = 12;
    const Season plain = PlainPack(600, 273.16 - 3, days);
    const Season layered = LayeredPack(600, -3, days);
    // The season melts a good part of the pack, not all of it.
    ASSERT_GT(plain.melt, 150);
    ASSERT_LT(layered.melt, 550);
    const std::string figures = "melt without layers " + std::to_string(plain.melt) + " (held liquid's share " +
                                std::to_string(plain.heldShare) + "), layered " + std::to_string(layered.melt) +
                                ", energy " + std::to_string(layered.energy);
    EXPECT_NEAR(layered.melt, layered.energy, 0.03 * layered.energy) << figures;
    EXPECT_NEAR(layered.melt, plain.melt + plain.heldShare, 0.03 * layered.melt) << figures;
}

namespace {

// Takes a (mm) of ice off the levels from the top, as the snow model takes its melt:
// a level emptied gives its liquid to level 0 and leaves.
void TakeSnow(unsatzonmodellklasse& m, int r, int c, double a) {
    layeredsnowsetup& s = m.snowSetup;
    const int M = s.m;
    double* swes = s.swes[r][c];
    double* swel = s.swel[r][c];
    int i = static_cast<int>(s.upperIndex[r][c]);
    while (a > 0 && i <= M) {
        if (a < swes[i]) {
            swes[i] -= a;
            s.thickness[r][c][i] = (swes[i] + swel[i]) / s.density[r][c][i] / 1000;
            a = 0;
        } else {
            a -= swes[i];
            swes[i] = 0;
            swel[0] += swel[i];
            swel[i] = 0;
            s.density[r][c][i] = s.thickness[r][c][i] = s.temperature[r][c][i] = -9999;
            ++i;
        }
    }
    s.upperIndex[r][c] = i;
    swes[0] = 0;
    for (int k = 1; k <= M; ++k) swes[0] += swes[k];
}

double PackWater(const unsatzonmodellklasse& m, int r, int c) {
    double w = 0;
    for (int i = 1; i <= m.snowSetup.m; ++i) w += m.snowSetup.swes[r][c][i] + m.snowSetup.swel[r][c][i];
    return w;
}

}  // namespace

// A degree-day method's melt season on a cold layered pack: every hourly step the snow
// model takes 5 mm/(K day) x 4 K off the levels and hands it to the soil as the water
// input, which enters the pack at its top. Water arriving in a cold layer freezes there in
// part and warms it by its latent heat: once the pack is warm the melt runs through it.
// The pack loses the melt less what warmed it from -8 degrees C and the liquid its layers
// hold (a tenth of their ice). Before, the arriving melt froze with no heat and the pack
// lost almost nothing: it outlived the summer.
TEST(LayeredSnowMelt, DegreeDayMeltRunsThroughAWarmedPack) {
    unsattest::domainsetup d;
    d.rows = 2;
    d.cols = 3;
    d.interval = 60;
    d.glaciers = d.drains = d.flowTimes = false;
    d.heatMethod = 11;
    d.layeredSnow = true;
    // The ice of the snow layers stays in them (dSEeffectiveness 1): the cold pack keeps
    // its snow through the winter days.
    d.editControl = [](std::string& control) {
        const std::string from = "0.1 holding capacity\n0.5\n";
        control.replace(control.find(from), from.size(), "0.1 holding capacity\n1\n");
    };
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    gridmatrix ta = run.grid("temperature"), p = run.grid("precipitation"), rain = run.grid("rain_fraction");
    const auto cells = [&](const std::function<void(int, int)>& f) {
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c)
                if (m.InRegion(r, c)) f(r, c);
    };
    double taken = 0;
    const double C0 = 5, warm = 4;
    int hour = 0;
    const auto step = [&](double air, bool melt) {
        ++hour;
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c) {
                ta[r][c] = air;
                p[r][c] = rain[r][c] = 0;
            }
        for (const char* id : {"pot_transpiration1", "potential_evaporation", "real_transpiration0",
                               "real_transpiration1", "real_evaporation"}) {
            gridmatrix g = run.grid(id);
            for (int r = 1; r <= d.rows; ++r)
                for (int c = 1; c <= d.cols; ++c) g[r][c] = 0;
        }
        cells([&](int r, int c) {
            m.snowSetup.swel[r][c][0] = 0;
            if (hour == 1) unsattest::DepositSnow(m, r, c, 400);
            if (melt) {
                const double a = C0 * air / 24;
                TakeSnow(m, r, c, a);
                m.snowSetup.swel[r][c][0] += a;
                if (r == 1 && c == 2) taken += a;
            }
        });
        const long day = (hour - 1) / 24 + 1, h = hour - (day - 1) * 24;
        m.BeginTimeStep(h, day, 1, 2000);
        m.RunTimeStep(h, day, 1, 2000);
        m.FinishTimeStep(h, day, 1, 2000);
    };
    ASSERT_EQ(run.inDir([&] {
                  for (int t = 0; t < 24 * 8; ++t) step(-8, false);
              }),
              0);
    const double before = PackWater(m, 1, 2);
    ASSERT_NEAR(before, 400, 0.5);
    // The pack's cold content, as the heat of freezing water (mm).
    double cold = 0;
    for (int i = 1; i <= m.snowSetup.m; ++i)
        if (m.snowSetup.swes[1][2][i] > 0)
            cold += -m.snowSetup.temperature[1][2][i] * 2090 * m.snowSetup.swes[1][2][i] / 334000;
    EXPECT_GT(cold, 3);
    ASSERT_EQ(run.inDir([&] {
                  for (int t = 0; t < 24 * 12; ++t) step(warm, true);
              }),
              0);
    const double lost = before - PackWater(m, 1, 2);
    double ice = 0;
    for (int i = 1; i <= m.snowSetup.m; ++i) ice += m.snowSetup.swes[1][2][i];
    ASSERT_GT(taken, 200);
    EXPECT_LE(lost, taken + 1e-6);
    EXPECT_GE(lost, taken - cold - 0.1 * ice - 0.02 * taken) << "taken " << taken << ", cold content " << cold
                                                              << ", ice left " << ice;
}
