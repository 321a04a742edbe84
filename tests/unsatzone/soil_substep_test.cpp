// The sub-step driver seen from outside: zone statistics against the step's grids,
// bit-identical results at any thread count and schedule, and the error paths.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>
#include <filesystem>

#include "soil_domain_fixture.h"

namespace {

// Zone mean of a statistic's accumulators.
double Mean(const zonestatisticfile& s, int zone) {
    const zonerecord& z = s.zones[static_cast<size_t>(zone)];
    return z.weightSum2 != 0 ? z.cellCount / z.weightSum2 : 0;
}

}  // namespace

// With three sub-steps every statistic is the mean over the sub-steps of the zone means:
// stores (soil water, root zone, table depth, pond) as they are, amounts times the
// sub-step count, so that their mean is the step's sum.
TEST(SoilSubstep, StatisticsAreZoneMeansOfTheGridsOverTheSubstepsWeightedByTheIceFreeShare) {
    unsattest::domainsetup d;
    d.rows = 6;
    d.cols = 9;
    d.interval = 1440;
    d.substeps = 3;
    d.statcode = "5001";
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    const double S = d.substeps;
    struct check {
        const zonestatisticfile* s;
        gridmatrix g;
        double factor;
        bool store;
    };
    const check checks[] = {{&m.sb1Stat, m.sb1, 1, true},
                            {&m.sb2Stat, m.sb2, 1, true},
                            {&m.rootStat, m.rootGrid, 1, true},
                            {&m.pondStat, m.pondingStorage, 1, true},
                            {&m.gwstandStat, m.groundwaterDistance, 1, true},
                            {&m.infexStat, m.infiltrationExcess, S, false},
                            {&m.gwnStat, m.groundwaterRecharge, S, false},
                            {&m.qbStat, m.baseflow, S, false},
                            {&m.infiltStat, m.totalInfiltration, S, false}};
    constexpr size_t kChecks = sizeof checks / sizeof checks[0];
    bool storeMoved = false;
    ASSERT_EQ(run.inDir([&] {
                  for (int t = 0; t < 4; ++t) {
                      run.force(9 * t);
                      m.BeginTimeStep(24, 1 + t, 1, 2001);
                      // Independent sums over the sub-steps: the ice-free share H weights
                      // the value, the glacier share g adds a zero; every cell weighs 1 per
                      // sub-step.
                      double v[kChecks][4] = {}, w[4] = {}, last[kChecks][4] = {};
                      for (int l = 1; l <= d.substeps; ++l) {
                          m.RunTimeStep(24, 1 + t, 1, 2001);
                          for (int r = 1; r <= d.rows; ++r)
                              for (int c = 1; c <= d.cols; ++c) {
                                  if (!m.InRegion(r, c)) continue;
                                  const int z = m.soilZones.IndexOfCode(run.zoneOf(r, c));
                                  const double g = m.GlacierShare(r, c);
                                  w[z] += 1;
                                  for (size_t i = 0; i < kChecks; ++i) {
                                      const double x = (1 - g) * checks[i].factor * checks[i].g[r][c];
                                      v[i][z] += x;
                                      if (l == d.substeps) last[i][z] += x;
                                  }
                              }
                      }
                      for (size_t i = 0; i < kChecks; ++i)
                          for (int z = 1; z <= 3; ++z) {
                              EXPECT_NEAR(Mean(*checks[i].s, z), v[i][z] / w[z], 1e-12)
                                  << checks[i].s->fileName << " zone " << z << " step " << t;
                              // A store whose sub-step values differ: its mean is not its end.
                              if (checks[i].store && std::abs(v[i][z] / w[z] - last[i][z] * S / w[z]) > 1e-6)
                                  storeMoved = true;
                          }
                      m.FinishTimeStep(24, 1 + t, 1, 2001);
                  }
                  m.FinalizeModel(false);
              }),
              0);
    EXPECT_TRUE(storeMoved) << "no store changed between the sub-steps: the test shows nothing";
    // Lines of 4 days in the files.
    const std::string qd = testsupport::ReadFile(run.s.tmp.file("qd.stat"));
    EXPECT_EQ(std::count(qd.begin(), qd.end(), '\n'), 3 + 4) << qd;
}

// A statistic that cannot be written at the end of the run does not cost the others
// their held lines: every statistic is finished, then the failure is raised.
TEST(SoilSubstep, AFailingStatisticAtTheEndLeavesTheOthersWritten) {
    unsattest::domainsetup d = unsattest::Daily(4, 6);
    d.statcode = "5001";
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    ASSERT_EQ(run.steps(2), 0) << run.s.console.str();
    // The first statistic the end finishes now names a directory.
    const std::filesystem::path blocked =
        run.s.tmp.file(std::filesystem::path(m.gwstandStat.fileName).filename().string());
    ASSERT_TRUE(std::filesystem::exists(blocked)) << blocked;
    std::filesystem::remove(blocked);
    std::filesystem::create_directory(blocked);
    int code = 0;
    run.inDir([&] {
        try {
            m.FinalizeModel(false);
        } catch (int c) {
            code = c;
        }
    });
    EXPECT_NE(code, 0);
    const std::string qd = testsupport::ReadFile(run.s.tmp.file("qd.stat"));
    EXPECT_EQ(std::count(qd.begin(), qd.end(), '\n'), 3 + 2) << qd;
}

namespace {

// Grids, stacks and runoff after a few steps at a thread count and schedule.
std::vector<double> RunWith(int threads, omp_sched_t kind, int chunk, int heatMethod = 0, int rows = 64,
                            int tracers = 0) {
    unsattest::domainsetup d;
    // Two tracers of each kind, one of each radioactive.
    tracerrecord table[5];
    for (int t = 1; t <= 4; ++t) {
        table[t].name = "tr" + std::to_string(t);
        table[t].evaporating = t % 2;
        table[t].radioactive = t > 2;
        table[t].half_time = 3;
        table[t].max_conc = 1e9;
        table[t].soilini = t;
        table[t].gwini = 2 * t;
        table[t].statext = "sta";
        table[t].gridext = "asc";
        d.inflow[t] = 3 + t;
    }
    d.tracers = tracers;
    d.tracerTable = table;
    d.heatMethod = heatMethod;
    d.rows = rows;
    d.cols = 66;  // enough cells for the loop to run threaded
    d.interval = 1440;
    unsattest::domainrun run(d);
    EXPECT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    {
        const unsattest::threadsetting guard(threads, kind, chunk);
        for (int t = 0; t < 2; ++t) {
            run.force(9 * t);
            m.BeginTimeStep(24, 1 + t, 1, 2001);
            m.RunTimeStep(24, 1 + t, 1, 2001);
            m.FinishTimeStep(24, 1 + t, 1, 2001);
        }
    }
    std::vector<double> out;
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) {
            for (gridmatrix g : {m.directflow, m.interflow, m.baseflow, m.sb2, m.groundwaterDistance})
                out.push_back(g[r][c]);
            for (int k = 0; k <= m.layerCount; ++k) out.push_back(m.theta[r][c][k]);
            if (heatMethod > 0) {
                for (int k = 0; k <= m.layerCount; ++k) out.push_back(m.soilTemperature[r][c][k]);
                out.push_back(m.thawDepth[r][c]);
            }
            for (int t = 1; t <= tracers; ++t) {
                const soiltracer& st = m.soilTracers[static_cast<size_t>(t)];
                if (st.stack[r][c])
                    for (int k = 0; k <= m.layerCount; ++k) out.push_back(st.stack[r][c][k]);
                for (gridmatrix g : {st.directConc, st.interflowConc, st.baseflowLoad, st.grid}) out.push_back(g[r][c]);
            }
        }
    for (int t = 0; t <= tracers; ++t)
        for (int i = 1; i <= 3; ++i) out.push_back(m.exchange.Qg.at(t, i));
    return out;
}

}  // namespace

namespace {

// A closed crater on impermeable soil under surface routing: 30 mm of rain on the first
// day, then dry days, four sub-steps. The stand-ins hand the water on as the modules do:
// with the silting-up model (no tillage) the standing water goes into the step's water
// input and into "SurfStorSiltingUp"; surface routing takes each sub-step's
// "directflow" and, with nowhere to go, leaves it standing in "SurfStorSiltingUp".
// Per day: the soil's direct runoff QD of sub-basin 2, and the water left standing and
// soaked into the top layer at a cell of it.
struct craterday {
    double qd = 0, standing = 0, soaked = 0;
    double conc[3] = {};  // with tracers: those of the direct runoff QD
    // With tracers: the lowest concentration of "mas" in the cells' direct runoff, the
    // silting-up stand-in's direct runoff and the water left standing, and the largest
    // departure of the day's "mas" balance (rain in = change of soil, pond and standing
    // water: nothing leaves the crater) relative to the amount held.
    double lowestMas = 1e300, masBalance = 0;
};
// tracers: with two tracers at 1 mg/l in the rain and the soil ("con" evaporating, "mas"
// carried as a mass); the surface-routing stand-in leaves the tracer of the standing
// water in the silting-up model's grid as that model keeps it: a concentration of "con",
// an amount (concentration x mm) of "mas".
// runoffShare: the silting-up stand-in sends that share of the water at the surface (the
// standing water with the step's rain) off as its direct runoff, at the mixed
// concentration, and hands the rest to the soil as its water input; the rain of the dry
// days carries no tracer (the grid holds 0 without water). pond: the soil ponds on the
// odd rows, where the silting-up model's direct runoff enters the pond.
std::vector<craterday> CraterDays(bool siltingUp, int days, std::string& console, bool tracers = false,
                                  double runoffShare = 0, bool pond = false) {
    unsattest::domainsetup d = unsattest::Daily(3, 6);
    d.substeps = 4;
    d.glaciers = d.drains = d.flowTimes = false;
    d.pond = pond;
    if (siltingUp)
        d.gridsBeforeBuild = {{"DirectRunoffSiltingUp", 0}, {"SurfStorSiltingUp", 0}};
    else
        d.gridsBeforeBuild = {{"SurfStorSiltingUp", 0}};
    tracerrecord table[3];
    if (tracers) {
        for (int t = 1; t <= 2; ++t) {
            table[t].name = t == 1 ? "con" : "mas";
            table[t].evaporating = t == 1;
            table[t].max_conc = 1e9;
            table[t].soilini = table[t].gwini = 1;
            table[t].statext = "sta";
            table[t].gridext = "asc";
            d.inflow[t] = 1;
            if (siltingUp)
                for (const char* kind : {"concstor", "concflux"})
                    d.gridsBeforeBuild.push_back(
                        {std::string(kind) + "_tracer_" + std::to_string(t) + "_SiltingUpModel", 0});
        }
        d.tracers = 2;
        d.tracerTable = table;
    }
    // Conductivities of 1e-30 m/s; no interflow (channel density 0) and no baseflow, so
    // the soil keeps what its thin top layer's pores take and gives nothing back.
    d.editControl = [](std::string& control) {
        const std::pair<const char*, const char*> edits[] = {{"ksat = 1e-5 5e-6 1e-6", "ksat = 1e-30 1e-30 1e-30"},
                                                             {"ksat = 1e-4 5e-5 1e-5", "ksat = 1e-30 1e-30 1e-30"},
                                                             {"thickness = 0.3 0.05 0.2", "thickness = 0.02 0.05 0.2"},
                                                             {"\n0.1 0.1 0.1\n1 2 0.5\n0.5 1 0.2\n",
                                                              "\n0 0 0\n1 2 0.5\n0 0 0\n"}};
        for (const auto& [from, to] : edits) {
            const size_t at = control.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            control.replace(at, std::string(from).size(), to);
        }
    };
    unsattest::domainrun run(d);
    std::vector<craterday> out;
    if (run.build() != 0) {
        console = run.s.console.str();
        return out;
    }
    unsatzonmodellklasse& m = *run.module;
    m.SetSurfaceRoutingActive(true);
    gridmatrix input = run.grid("precipitation"), standing = run.grid("SurfStorSiltingUp"),
               direct = run.grid("directflow");
    EXPECT_EQ(m.waterInput, input);
    auto cells = [&](auto&& f) {
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c)
                if (m.InRegion(r, c)) f(r, c);
    };
    std::vector<std::vector<double>> soil0(static_cast<size_t>(d.rows) + 1,
                                           std::vector<double>(static_cast<size_t>(d.cols) + 1));
    cells([&](int r, int c) { soil0[r][c] = run.storage(r, c); });
    const int r2 = 2, c2 = 3;  // a cell of sub-basin 2
    const int z2 = m.soilZones.IndexOfCode(2);
    EXPECT_EQ(run.zoneOf(r2, c2), 2);
    // "mas" of the silting-up model's grids, of the rain, of a cell's soil and pond.
    auto masGrid = [&](const char* kind) { return run.grid(std::string(kind) + "_tracer_2_SiltingUpModel"); };
    auto masSoil = [&](int r, int c) {
        const double* v = m.soilTracers[2].stack[r][c];
        double a = 0;
        for (int k = 0; k <= m.layerCount; ++k) a += v[k];
        return a;
    };
    auto lowest = [](craterday& day, double amount, double water) {
        if (water > 1e-9) day.lowestMas = std::min(day.lowestMas, amount / water);
    };
    double masHeld = 0;
    if (tracers && siltingUp) cells([&](int r, int c) { masHeld += masSoil(r, c); });
    const int rc = run.inDir([&] {
        for (int t = 1; t <= days; ++t) {
            craterday day;
            double rainMas = 0;
            cells([&](int r, int c) {
                input[r][c] = t == 1 ? 30 : 0;
                if (siltingUp) {
                    // The silting-up model: the rain joins the standing water, all of it
                    // leaves, the share as direct runoff, the rest into the soil.
                    const double s = input[r][c] + standing[r][c];
                    const double dr = runoffShare * s;
                    for (int k = 1; k <= (tracers ? 2 : 0); ++k) {
                        const double cin = t == 1 ? 1.0 : 0.0;
                        run.grid("concflux_tracer_" + std::to_string(k) + "_input")[r][c] = cin;
                        gridmatrix store = run.grid("concstor_tracer_" + std::to_string(k) + "_SiltingUpModel");
                        const double mixed = k == 1 ? (s > 0 ? (store[r][c] * standing[r][c] + cin * input[r][c]) / s : 0.0)
                                                    : (s > 0 ? (store[r][c] + cin * input[r][c]) / s : 0.0);
                        if (k == 2) {
                            rainMas += cin * input[r][c];
                            store[r][c] = 0;
                        } else {
                            store[r][c] = mixed;
                        }
                        run.grid("concflux_tracer_" + std::to_string(k) + "_SiltingUpModel")[r][c] = mixed;
                        if (k == 2) lowest(day, mixed * dr, dr);
                    }
                    run.grid("DirectRunoffSiltingUp")[r][c] = dr;
                    input[r][c] = s - dr;
                    standing[r][c] = s;
                }
            });
            m.BeginTimeStep(24, t, 1, 2001);
            for (int l = 1; l <= d.substeps; ++l) {
                m.RunTimeStep(24, t, 1, 2001);
                cells([&](int r, int c) {
                    if (tracers && siltingUp) lowest(day, run.grid("_CONC_QD_2_")[r][c], direct[r][c]);
                    standing[r][c] = direct[r][c];
                    direct[r][c] = 0;
                    // "_CONC_QD_": a concentration of "con", an amount of "mas"
                    for (int k = 1; k <= (tracers && siltingUp ? 2 : 0); ++k)
                        run.grid("concstor_tracer_" + std::to_string(k) + "_SiltingUpModel")[r][c] =
                            run.grid("_CONC_QD_" + std::to_string(k) + "_")[r][c];
                });
            }
            m.FinishTimeStep(24, t, 1, 2001);
            if (tracers && siltingUp) {
                double now = 0;
                cells([&](int r, int c) {
                    now += masSoil(r, c) + masGrid("concstor")[r][c];
                    lowest(day, masGrid("concstor")[r][c], standing[r][c]);
                });
                day.masBalance = std::abs(now - masHeld - rainMas) / std::max(1.0, now);
                masHeld = now;
            }
            day.qd = m.exchange.QD.at(0, z2);
            day.standing = standing[r2][c2];
            day.soaked = run.storage(r2, c2) - soil0[r2][c2];
            out.push_back(day);
            for (int k = 1; k <= (tracers ? 2 : 0); ++k) out.back().conc[k] = m.exchange.QD.at(k, z2);
            // The water stands on the surface (or in the soil's pond) or fills the top
            // layer's pores.
            cells([&](int r, int c) {
                const double soaked = run.storage(r, c) - soil0[r][c];
                const double ponded = m.pondingStorage ? m.pondingStorage[r][c] : 0.0;
                EXPECT_NEAR(standing[r][c] + soaked, 30, 1e-9) << "day " << t << ", cell " << r << " " << c;
                EXPECT_GT(standing[r][c] + ponded, 20) << "day " << t << ", cell " << r << " " << c;
            });
        }
    });
    EXPECT_EQ(rc, 0);
    console = run.s.console.str();
    return out;
}

}  // namespace

// Every drop stays on the surface, with and without the silting-up model in front.
TEST(SoilSubstep, StandingWaterStaysBetweenSubstepsUnderSurfaceRouting) {
    for (bool siltingUp : {true, false}) {
        std::string console;
        EXPECT_EQ(CraterDays(siltingUp, 5, console).size(), 5u) << console;
    }
}

// The standing water reaches the soil whole in every sub-step whichever module hands
// it over: without the silting-up model as "SurfStorSiltingUp", with it (no tillage)
// first as part of the step's water input, then as surface routing's leftover. The
// soil's direct runoff of a dry day is thus the standing water once per sub-step, about
// four times it here, the same in both runs.
TEST(SoilSubstep, StandingWaterRunsOffTheSameWithAndWithoutSiltingUp) {
    std::string console;
    const std::vector<craterday> with = CraterDays(true, 3, console);
    ASSERT_EQ(with.size(), 3u) << console;
    const std::vector<craterday> without = CraterDays(false, 3, console);
    ASSERT_EQ(without.size(), 3u) << console;
    for (size_t t = 1; t < 3; ++t) {
        EXPECT_GT(with[t].qd, 3.5 * with[t].standing) << "day " << t + 1;  // about four times it
        EXPECT_NEAR(with[t].qd, without[t].qd, 1e-6) << "day " << t + 1;
        EXPECT_NEAR(with[t].standing, without[t].standing, 1e-9) << "day " << t + 1;
    }
}

// The standing water the silting-up model keeps, with its tracer as that model keeps it,
// comes back into the soil at its own concentration: at 1 mg/l everywhere the direct
// runoff of the dry days stays at 1 mg/l for both kinds of tracer.
TEST(SoilSubstep, StandingWaterUnderSiltingUpKeepsItsTracer) {
    std::string console;
    const std::vector<craterday> days = CraterDays(true, 3, console, true);
    ASSERT_EQ(days.size(), 3u) << console;
    for (size_t t = 1; t < days.size(); ++t) {
        ASSERT_GT(days[t].qd, 1) << "day " << t + 1;
        for (int k = 1; k <= 2; ++k) EXPECT_NEAR(days[t].conc[k], 1, 1e-9) << "day " << t + 1 << ", tracer " << k;
    }
}

// The crater under the silting-up model and surface routing, with the soil ponding on
// half the cells: on the dry days the silting-up model sends part of the standing water
// off as its direct runoff, which enters the pond. That water keeps the standing water's
// tracer: no "mas" runoff or standing water falls below the 1 mg/l of every source, and
// each day the "mas" held in soil, ponds and standing water changes by the rain's
// alone. (Taken at the rain's concentration, 0 on a dry day, that runoff lost its "mas":
// 0.70, 0.49, 0.34 mg/l on successive days in the example basin's crater.)
TEST(SoilSubstep, SiltingUpRunoffIntoThePondKeepsItsTracer) {
    for (bool pond : {false, true}) {
        SCOPED_TRACE(pond ? "ponding" : "no ponding");
        std::string console;
        const std::vector<craterday> days = CraterDays(true, 4, console, true, 0.4, pond);
        ASSERT_EQ(days.size(), 4u) << console;
        for (size_t t = 0; t < days.size(); ++t) {
            SCOPED_TRACE("day " + std::to_string(t + 1));
            EXPECT_GE(days[t].lowestMas, 1 - 1e-9);
            EXPECT_LT(days[t].masBalance, 1e-12);
            if (t > 0) {
                for (int k = 1; k <= 2; ++k) EXPECT_NEAR(days[t].conc[k], 1, 1e-9) << "tracer " << k;
            }
        }
    }
}

// Without surface routing and silting-up, water standing on the surface at the start
// ("SurfStorSiltingUp", 50 mm) enters the soil once: in the first sub-step the soil
// takes it whole and the grid then holds nothing. Per cell, over three dry days of four
// sub-steps, storage change, evapotranspiration and outflow add up to the 50 mm (with
// the water offered again every sub-step they added up to 50 mm per sub-step). On
// glacier the soil column stands for the ice-free share 1 - g of the cell: the glacier's
// share g stays standing after each sub-step (50 g^l mm after the l-th), a fully
// glacierized cell keeps all 50 mm, and the cell's water still adds up.
TEST(SoilSubstep, StandingWaterWithoutSurfaceRoutingOrSiltingUpEntersOnce) {
    unsattest::domainsetup d = unsattest::Daily(3, 6);
    d.substeps = 4;
    d.drains = d.flowTimes = false;
    d.gridsBeforeBuild = {{"SurfStorSiltingUp", 50}};
    const std::pair<bool, bool> variants[] = {{false, false}, {true, false}, {true, true}};
    for (const auto& [pond, glaciers] : variants) {
        SCOPED_TRACE(std::string(pond ? "with" : "without") + " ponding, " + (glaciers ? "with" : "without") +
                     " glaciers");
        d.pond = pond;
        d.glaciers = glaciers;
        unsattest::domainrun run(d);
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        m.SetSurfaceRoutingActive(false);
        gridmatrix input = run.grid("precipitation"), standing = run.grid("SurfStorSiltingUp"),
                   et = run.grid("real_transpiration0");
        const size_t cells = static_cast<size_t>((d.rows + 1) * (d.cols + 1));
        std::vector<double> start(cells), booked(cells, 0.0);
        auto at = [&](int r, int c) { return static_cast<size_t>(r * (d.cols + 1) + c); };
        auto each = [&](auto&& f) {
            for (int r = 1; r <= d.rows; ++r)
                for (int c = 1; c <= d.cols; ++c)
                    if (m.InRegion(r, c)) f(r, c);
        };
        int partly = 0;
        each([&](int r, int c) {
            start[at(r, c)] = run.storage(r, c);
            EXPECT_EQ(standing[r][c], 50);
            const double g = m.GlacierShare(r, c);
            partly += g > 0 && g < 1;
        });
        EXPECT_EQ(partly > 0, glaciers);
        const int rc = run.inDir([&] {
            int substep = 0;
            for (int t = 1; t <= 3; ++t) {
                each([&](int r, int c) { input[r][c] = 0; });
                m.BeginTimeStep(24, t, 1, 2001);
                for (int l = 1; l <= d.substeps; ++l) {
                    ++substep;
                    each([&](int r, int c) { et[r][c] = 0; });
                    m.RunTimeStep(24, t, 1, 2001);
                    each([&](int r, int c) {
                        const double g = m.GlacierShare(r, c);
                        if (g < 1)
                            booked[at(r, c)] +=
                                et[r][c] + m.directflow[r][c] + m.interflow[r][c] + m.baseflow[r][c];
                        EXPECT_NEAR(standing[r][c], g < 1 ? 50 * std::pow(g, substep) : 50, 1e-12)
                            << "day " << t << ", sub-step " << l << ", cell " << r << " " << c;
                    });
                }
                m.FinishTimeStep(24, t, 1, 2001);
            }
        });
        ASSERT_EQ(rc, 0) << run.s.console.str();
        double worst = 0;
        each([&](int r, int c) {
            const double g = m.GlacierShare(r, c);
            if (g >= 1) return;
            // The soil's change and outflow over the ice-free share, the standing water's
            // change over the cell.
            const double entered = (1 - g) * (run.storage(r, c) - start[at(r, c)] + booked[at(r, c)]);
            worst = std::max(worst, std::abs(entered + standing[r][c] - 50));
        });
        EXPECT_LT(worst, 1e-9);
    }
}

// A fully glacierized cell takes the soil temperatures of the nearest computed cell,
// searched ring by ring (the nearer by distance within the first ring holding one, ties
// to the lower row, then column), raised by 0.7 K per 100 m that cell's layer-1 bottom
// lies above its own. Checked against a plain search over the whole grid; with no
// computed cell at all the temperatures stay.
TEST(SoilSubstep, GlacierCellsTakeTheNearestComputedCellsTemperatures) {
    for (bool anyComputed : {true, false}) {
        unsattest::domainsetup d = unsattest::Daily(9, 13);
        d.heatMethod = 1;
        d.pond = d.drains = d.flowTimes = false;
        unsattest::domainrun run(d);
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        gridmatrix ice = run.grid("ice_firn");
        ASSERT_NE(ice, nullptr);
        const int n = m.layerCount;
        // Glacier everywhere except a few scattered cells (none in the second case).
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c) {
                ice[r][c] = anyComputed && ((r == 2 && c == 3) || (r == 7 && c == 11) || (r == 5 && c == 5) ||
                                            (r == 3 && c == 7) || (r == 9 && c == 1))
                                ? 0.25
                                : 1.0;
                for (int k = 0; k <= n; ++k) m.soilTemperature[r][c][k] = r * 100 + c + 0.01 * k;
                m.geodeticHeads[r][c][1] = 400 + 7 * r - 3 * c;
            }
        std::vector<std::vector<double>> before(static_cast<size_t>(d.rows) + 1,
                                                std::vector<double>(static_cast<size_t>(d.cols) + 1));
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c) before[r][c] = m.soilTemperature[r][c][1];
        m.CopyGlacierCellTemperatures(1, d.rows);
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c) {
                if (!m.InRegion(r, c) || ice[r][c] < 1) continue;
                int best = 0, br = 0, bc = 0, ring = 0;
                for (int i = 1; i <= d.rows; ++i)
                    for (int j = 1; j <= d.cols; ++j) {
                        if (!m.InRegion(i, j) || ice[i][j] >= 1) continue;
                        const int q = std::max(std::abs(i - r), std::abs(j - c)), e = (i - r) * (i - r) + (j - c) * (j - c);
                        if (br == 0 || q < ring || (q == ring && e < best)) ring = q, best = e, br = i, bc = j;
                    }
                const double expected =
                    br == 0 ? before[r][c]
                            : before[br][bc] + 0.7 * (m.geodeticHeads[br][bc][1] - m.geodeticHeads[r][c][1]) / 100;
                EXPECT_NEAR(m.soilTemperature[r][c][1], expected, 1e-9) << "cell " << r << " " << c;
            }
    }
}

// The control cell's evapotranspiration detail file holds what each layer gave in the
// step (one inner step here): column 0 the soil evaporation, the other columns the
// uptake per layer. Under a demand the drying top layer cannot meet, the columns still
// add up to the cell's evaporation and transpiration grids.
TEST(SoilSubstep, EvapotranspirationDetailFileAddsUpToTheCellsGrids) {
    unsattest::domainsetup d = unsattest::Daily(4, 5);
    d.glaciers = d.pond = d.drains = d.flowTimes = false;
    d.controlCell = "2 2";
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    gridmatrix pt = run.grid("pot_transpiration1"), pe = run.grid("potential_evaporation");
    gridmatrix et = run.grid("real_transpiration1"), ev = run.grid("real_evaporation");
    std::vector<std::pair<double, double>> grids;  // evaporation, transpiration per step
    ASSERT_EQ(run.inDir([&] {
                  for (int t = 0; t < 12; ++t) {
                      run.force(2 * t + 2);  // dry days
                      for (int r = 1; r <= d.rows; ++r)
                          for (int c = 1; c <= d.cols; ++c) pt[r][c] *= 20, pe[r][c] *= 20;
                      m.BeginTimeStep(24, 1 + t, 7, 2001);
                      m.RunTimeStep(24, 1 + t, 7, 2001);
                      m.FinishTimeStep(24, 1 + t, 7, 2001);
                      grids.emplace_back(ev[2][2], et[2][2]);
                  }
                  m.FlushOutputBuffers();
              }),
              0)
        << run.s.console.str();
    std::ifstream in(run.s.tmp.file("etr.txt"));
    std::string line;
    size_t record = 0;
    while (std::getline(in, line)) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream values(line);
        double date[4], soil = 0, uptake = 0, v = 0;
        for (double& x : date) values >> x;
        values >> soil;
        while (values >> v) uptake += v;
        ASSERT_LT(record, grids.size());
        const auto [evaporation, transpiration] = grids[record];
        EXPECT_NEAR(soil, evaporation, 1e-5 * (1 + evaporation)) << "record " << record << ": " << line;
        EXPECT_NEAR(uptake, transpiration, 1e-5 * (1 + transpiration)) << "record " << record << ": " << line;
        ++record;
    }
    EXPECT_EQ(record, grids.size());
}

TEST(SoilSubstep, BitIdenticalAtAnyThreadCountAndSchedule) {
    const std::vector<double> one = RunWith(1, omp_sched_static, 0);
    for (auto [kind, chunk] : {std::pair{omp_sched_static, 0}, std::pair{omp_sched_dynamic, 1}}) {
        const std::vector<double> eight = RunWith(8, kind, chunk);
        ASSERT_EQ(one.size(), eight.size());
        EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
    }
}

// The zone records of every statistic, the travel-time zones, the baseflow means and the
// tracers' records after each of a few sub-steps, and the pumpable water after each step:
// all statistics on, two sub-steps (amounts every sub-step, stores at the last), glacier
// shares, groundwater irrigation taken off the baseflow, two tracers.
static std::vector<double> StatisticsWith(int threads, omp_sched_t kind, int chunk,
                                          std::vector<double>* sb2Reference = nullptr) {
    unsattest::domainsetup d;
    tracerrecord table[3];
    for (int t = 1; t <= 2; ++t) {
        table[t].name = "tr" + std::to_string(t);
        table[t].evaporating = t % 2;
        table[t].max_conc = 1e9;
        table[t].soilini = t;
        table[t].statext = "sta";
        table[t].gridext = "asc";
        d.inflow[t] = 2 + t;
    }
    d.tracers = 2;
    d.tracerTable = table;
    d.rows = 24;
    d.cols = 30;
    d.interval = 1440;
    d.substeps = 2;
    d.statcode = "5001";
    d.irrigation = true;
    unsattest::domainrun run(d);
    EXPECT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    gridmatrix amounts = run.grid("irrigation_amounts");
    std::vector<double> out;
    auto records = [&](const std::vector<zonerecord>& zones) {
        for (const zonerecord& z : zones) out.insert(out.end(), {z.weightSum, z.cellCount, z.weightSum2});
    };
    auto flowZones = [&](const runoffzones& zones) {
        for (const std::vector<flowzone>& basin : zones.basins)
            for (const flowzone& z : basin) out.insert(out.end(), {z.n, z.sx, z.RelCellSum});
    };
    EXPECT_EQ(run.inDir([&] {
                  const unsattest::threadsetting guard(threads, kind, chunk);
                  for (int t = 0; t < 3; ++t) {
                      run.force(9 * t);
                      for (int r = 1; r <= d.rows; ++r)
                          for (int c = 1; c <= d.cols; ++c) amounts[r][c] = 0.5 + 0.1 * ((r * c) % 7);
                      m.BeginTimeStep(24, 1 + t, 6, 2001);
                      // Soil water per zone over the sub-steps, in row order, as one pass
                      // over the cells per sub-step adds it.
                      std::vector<double> sum(4, 0.0);
                      for (int l = 1; l <= d.substeps; ++l) {
                          m.RunTimeStep(24, 1 + t, 6, 2001);
                          if (sb2Reference)
                              for (int r = 1; r <= d.rows; ++r)
                                  for (int c = 1; c <= d.cols; ++c) {
                                      if (!m.InRegion(r, c)) continue;
                                      const double g = m.GlacierShare(r, c);
                                      const size_t z = static_cast<size_t>(m.soilZones.IndexOfCode(run.zoneOf(r, c)));
                                      if (g < 1) sum[z] += m.sb2[r][c] * (1 - g);
                                      if (g > 0) sum[z] += 0.0 * g;
                                  }
                          for (zonestatisticfile* st : {&m.sb1Stat, &m.sb2Stat, &m.rootStat, &m.infexStat, &m.gwnStat,
                                                        &m.macroStat, &m.infiltStat, &m.gwstandStat, &m.qbStat,
                                                        &m.pondStat, &m.qdrainStat, &m.qdStat})
                              records(st->zones);
                          records(m.baseflowMeans);
                          flowZones(m.zonesQD);
                          flowZones(m.zonesQI);
                          for (int k = 1; k <= 2; ++k) {
                              const soiltracer& st = m.soilTracers[static_cast<size_t>(k)];
                              flowZones(st.zonesQD);
                              flowZones(st.zonesQI);
                              records(st.baseflowRecord);
                          }
                      }
                      if (sb2Reference)
                          for (int z = 1; z <= 3; ++z) sb2Reference->insert(sb2Reference->end(), {sum[z], m.sb2Stat.zones[z].cellCount});
                      m.FinishTimeStep(24, 1 + t, 6, 2001);
                      m.UpdateMaxPumping();
                      for (int r = 1; r <= d.rows; ++r)
                          for (int c = 1; c <= d.cols; ++c) out.push_back(m.maxPumping[r][c]);
                  }
              }),
              0)
        << run.s.console.str();
    return out;
}

TEST(SoilSubstep, StatisticsAndPumpableWaterBitIdenticalAtAnyThreadCount) {
    std::vector<double> reference;
    const std::vector<double> one = StatisticsWith(1, omp_sched_static, 0, &reference);
    // The statistics add their cells in row order, whichever thread sums them.
    for (size_t i = 0; i < reference.size(); i += 2) EXPECT_EQ(reference[i], reference[i + 1]) << i / 2;
    for (auto [threads, kind, chunk] : {std::tuple{8, omp_sched_dynamic, 1}, std::tuple{3, omp_sched_static, 0}}) {
        const std::vector<double> other = StatisticsWith(threads, kind, chunk);
        ASSERT_EQ(one.size(), other.size());
        EXPECT_EQ(std::memcmp(one.data(), other.data(), one.size() * sizeof(double)), 0) << threads << " threads";
    }
}

TEST(SoilSubstep, TracersBitIdenticalAtAnyThreadCount) {
    const std::vector<double> one = RunWith(1, omp_sched_static, 0, 0, 24, 4);
    const std::vector<double> eight = RunWith(8, omp_sched_dynamic, 1, 0, 24, 4);
    ASSERT_EQ(one.size(), eight.size());
    EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
}

TEST(SoilSubstep, HeatTransportBitIdenticalAtAnyThreadCount) {
    // Explicit, implicit, implicit with the water's heat; rows handed out one by one.
    for (int heat : {1, 11, 12}) {
        const std::vector<double> one = RunWith(1, omp_sched_static, 0, heat, 16);
        const std::vector<double> eight = RunWith(8, omp_sched_dynamic, 1, heat, 16);
        ASSERT_EQ(one.size(), eight.size()) << heat;
        EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0) << "heat " << heat;
    }
}

TEST(SoilSubstep, Errors) {
    // 57: runoff arrays asked for before they exist.
    {
        unsattest::run r;
        ASSERT_EQ(r.build(unsattest::options{}), 0) << r.s.console.str();
        int code = 0;
        try {
            r.module->GetQg();
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 57);
        EXPECT_TRUE(r.logged("FATAL: Qg not initialized (may be, tracer module not linked? -> programmers error!)"));
        for (auto get : {&unsatzonmodellklasse::GetQD, &unsatzonmodellklasse::GetQI, &unsatzonmodellklasse::GetQBb}) {
            code = 0;
            try {
                (r.module.get()->*get)();
            } catch (int c) {
                code = c;
            }
            EXPECT_EQ(code, 57);
        }
        // 33: no water input grid.
        code = 0;
        try {
            r.module->SetWaterInputGrid(true);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 33);
    }
    // 6 and 61: flow-time grids that leave a sub-basin without cells in its zones.
    struct ftcase {
        const char* grid;
        int code;
        const char* text;
    };
    const std::string head = SettingsRun::Head();
    // A counting cell without a positive time drains within the step (zone 1), with a
    // WARNING, so no sub-basin is left without cells (6 cannot arise from a time).
    for (const ftcase& f : {ftcase{"1 -9999 0 -9999\n1 1 1 1\n-9999 1 1 1\n", 0, "2 cells have a flow travel time"},
                            ftcase{"1 90000 90000 -9999\n90000 90000 90000 1\n-9999 90000 90000 90000\n", 61,
                                   "the first time zone of subbasin"},
                            // A time longer than the zones kept is refused, not allocated.
                            ftcase{"1 1 1 -9999\n1 1e15 1 1\n-9999 1 1 1\n", 6,
                                   "flow travel time 1e+15 s of the cell in row 2, column 2 of "}}) {
        unsattest::run r;
        r.s.write("ft.asc", head + f.grid);
        const std::string control = unsattest::Control(
            unsattest::options{}, {{"[standard_grids]", unsattest::StandardGrids("ft.asc flow_times 0\n", 1)}});
        ASSERT_EQ(r.build(control), 0) << r.s.console.str();
        r.standin("precipitation");
        int e = -1;
        r.s.inDir([&] {
            r.module->SetWaterInputGrid(false);
            r.module->InitTracers(&e, 0, nullptr, r.descriptors.data(), r.descriptors.usable());
        });
        EXPECT_EQ(e, f.code) << f.grid;
        EXPECT_TRUE(r.logged(f.text)) << r.s.console.str();
    }
    // 65: a detail file that cannot be written.
    {
        unsattest::run r;
        unsattest::options o;
        o.controlCell = "2 2";
        ASSERT_EQ(r.build(o), 0) << r.s.console.str();
        detailbuffer& b = r.module->details[DETAIL_THETA];
        b.held = 1;
        b.path = r.s.tmp.file("no/such/dir/theta.txt");
        int code = 0;
        try {
            r.module->FlushOutputBuffers();
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 65);
        EXPECT_TRUE(r.logged("error opening file ")) << r.s.console.str();
    }
}

// A "flow_times" grid read again during the run holds times in seconds, not the zones the
// set-up made of them, and may hold nodata: a zone beyond a sub-basin's records counts in
// its last zone, reported once, one without a valid zone in the first, instead of
// indexing past the records; every cell is still counted.
TEST(SoilSubstep, FlowTimesReadAgainCountInTheZonesOfTheSetUp) {
    unsattest::domainrun run(unsattest::Daily(12, 12));
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    int e = -1;
    run.inDir([&] { m.InitTracers(&e, 0, nullptr, run.descriptors.data(), run.descriptors.usable()); });
    ASSERT_EQ(e, 0) << run.s.console.str();
    auto countedCells = [&] {
        double n = 0;
        for (const auto& basin : m.zonesQD.basins)
            for (const flowzone& z : basin) n += z.n;
        return n;
    };
    auto step = [&](int day) {
        run.force(day);
        m.BeginTimeStep(24, day, 1, 2001);
        return run.inDir([&] { m.RunTimeStep(24, day, 1, 2001); });
    };
    for (auto& basin : m.zonesQD.basins) std::fill(basin.begin(), basin.end(), flowzone{});
    ASSERT_EQ(step(1), 0) << run.s.console.str();
    const double counted = countedCells();
    EXPECT_GT(counted, 0);
    EXPECT_FALSE(run.s.console.str().find("beyond the longest zone") != std::string::npos);

    gridmatrix ft = run.grid("flow_times");
    std::vector<size_t> lastZone;
    for (const auto& basin : m.zonesQD.basins) lastZone.push_back(basin.empty() ? 0 : basin.size() - 1);
    for (int r = 1; r <= 12; ++r)
        for (int c = 1; c <= 12; ++c) ft[r][c] = (r + c) % 5 == 0 ? -9999 : 86400.0 * (1 + c % 3);
    for (auto& basin : m.zonesQD.basins) std::fill(basin.begin(), basin.end(), flowzone{});
    ASSERT_EQ(step(2), 0) << run.s.console.str();
    EXPECT_NE(run.s.console.str().find("beyond the longest zone of their sub-basin"), std::string::npos)
        << run.s.console.str();
    EXPECT_DOUBLE_EQ(countedCells(), counted);
    // Only the first and the last zone of each sub-basin took cells.
    for (size_t i = 0; i < m.zonesQD.basins.size(); ++i)
        for (size_t z = 2; z < lastZone[i]; ++z) EXPECT_EQ(m.zonesQD.basins[i][z].n, 0) << i << " " << z;
}

// A river link code that names no sub-basin stops the run after the region when river
// water is taken (interaction above 1); at level 1 (exfiltration only) no river record is
// used and the code is not checked.
TEST(SoilSubstep, InvalidRiverLinkStopsAfterTheRegion) {
    for (const auto& [interaction, expected] : {std::pair{1, 0}, std::pair{2, 199}}) {
        unsattest::domainsetup d;
        d.rows = 64;
        d.cols = 66;
        d.interval = 1440;
        unsattest::domainrun run(d);
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        // Groundwater coupling with a river link code that names no sub-basin, in one row.
        gridmatrix links = run.standin("river_links", 0);
        run.standin("river_depth", 1);
        run.standin("river_width", 2);
        run.standin("kolmation", 1e-6);
        links[40][30] = 9;
        m.config.surfaceWaterInteraction = interaction;
        m.SetGroundwaterCoupling(true);
        int e = -1;
        run.inDir([&] { m.InitTracers(&e, 0, nullptr, run.descriptors.data(), run.descriptors.usable()); });
        ASSERT_EQ(e, 0) << run.s.console.str();
        ASSERT_NE(m.GetRiverflowTable(), nullptr);
        const int old = omp_get_max_threads();
        omp_set_num_threads(8);
        run.force(0);
        m.BeginTimeStep(24, 1, 1, 2001);
        const int code = run.inDir([&] { m.RunTimeStep(24, 1, 1, 2001); });
        omp_set_num_threads(old);
        EXPECT_EQ(code, expected) << "interaction " << interaction << "\n" << run.s.console.str();
        EXPECT_EQ(run.s.logged("There is a river link \"9\" from the river link grid"), expected != 0)
            << run.s.console.str();
    }
}

// Groundwater reaches the river wherever a cell has a river bed and its table lies above
// the bed, whether or not the cell carries a river-link code (the code only names the
// river that infiltrating cells take water from). Cells without a bed exchange nothing.
TEST(SoilSubstep, CellsWithARiverBedExfiltrateWithoutALinkCode) {
    unsattest::domainsetup d;
    d.rows = 6;
    d.cols = 6;
    d.interval = 1440;
    d.glaciers = false;
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    // No link codes at all; a bed 3 m deep (below the whole column) in columns 1-3, none
    // (nodata) in columns 4-6.
    run.standin("river_links", -9999);
    gridmatrix depth = run.standin("river_depth", 3);
    run.standin("river_width", 2);
    run.standin("kolmation", 1e-6);
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 4; c <= d.cols; ++c) depth[r][c] = -9999;
    m.config.surfaceWaterInteraction = 1;
    m.SetGroundwaterCoupling(true);
    int e = -1;
    run.inDir([&] { m.InitTracers(&e, 0, nullptr, run.descriptors.data(), run.descriptors.usable()); });
    ASSERT_EQ(e, 0) << run.s.console.str();
    // Water pushed in from below raises every table (the rate the groundwater model would leave).
    gridmatrix rate = run.grid("baseflow");
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c)
            if (run.zoneOf(r, c) > 0) rate[r][c] = -2e-6;
    run.force(0);
    m.BeginTimeStep(24, 1, 1, 2001);
    ASSERT_EQ(run.inDir([&] { m.RunTimeStep(24, 1, 1, 2001); }), 0) << run.s.console.str();
    gridmatrix x = run.grid("river_exfiltration");
    int wet = 0;
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) {
            if (run.zoneOf(r, c) < 0) continue;
            if (c >= 4) {
                EXPECT_EQ(x[r][c], 0) << "no river bed at row " << r << ", column " << c;
            } else {
                EXPECT_GE(x[r][c], 0) << "row " << r << ", column " << c;
                wet += x[r][c] > 0;
            }
        }
    EXPECT_EQ(wet, 3 * d.rows - 1) << "cells with a bed and no link code that exfiltrated";
}

TEST(SoilSubstep, HruCellsHoldTheirMastersValues) {
    unsattest::domainsetup d;
    d.rows = 5;
    d.cols = 8;
    d.interval = 1440;
    d.glaciers = false;
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    // Two units: the left half follows the master at (2, 2), the right half (4, 7).
    gridmatrix units = run.standin("HydrologicResponseUnits", 1);
    gridmatrix masters = run.standin("MasterHydrologicResponseUnits", -9999);
    for (int r = 1; r <= d.rows; ++r)
        for (int c = d.cols / 2 + 1; c <= d.cols; ++c) units[r][c] = 2;
    masters[2][2] = 1;
    masters[4][7] = 2;
    std::vector<hrurecord> list(3);
    list[1].row = 2, list[1].column = 2, list[2].row = 4, list[2].column = 7;
    m.hruGrid = units;
    m.hruMasterGrid = masters;
    m.SetHruList(&list);
    for (int t = 0; t < 3; ++t) {
        run.force(9 * t);
        m.BeginTimeStep(24, 1 + t, 1, 2001);
        m.RunTimeStep(24, 1 + t, 1, 2001);
        m.FinishTimeStep(24, 1 + t, 1, 2001);
    }
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) {
            if (!m.InRegion(r, c)) continue;
            const int mr = units[r][c] == 1 ? 2 : 4, mc = units[r][c] == 1 ? 2 : 7;
            for (gridmatrix g : {m.directflow, m.interflow, m.baseflow, m.groundwaterDistance, m.sb2})
                EXPECT_EQ(g[r][c], g[mr][mc]) << r << " " << c;
            for (int k = 0; k <= m.layerCount; ++k) EXPECT_EQ(m.theta[r][c][k], m.theta[mr][mc][k]);
        }
    EXPECT_NE(m.theta[2][2][1], m.theta[4][7][1]);
    // A unit number outside the list ends the step.
    units[3][3] = 7;
    int code = 0;
    try {
        m.BeginTimeStep(24, 5, 1, 2001);
        m.RunTimeStep(24, 5, 1, 2001);
    } catch (int c) {
        code = c;
    }
    EXPECT_NE(code, 0);
    EXPECT_TRUE(run.s.logged("has the HRU number 7, which is not in the list of 2 HRUs")) << run.s.console.str();
}
