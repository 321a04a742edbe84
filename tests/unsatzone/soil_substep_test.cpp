// The sub-step driver seen from outside: zone statistics against the step's grids,
// bit-identical results at any thread count and schedule, and the error paths.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <filesystem>

#include "soil_domain_fixture.h"

namespace {

// Zone mean of a statistic's accumulators.
double Mean(const zonestatisticfile& s, int zone) {
    const zonerecord& z = s.zones[static_cast<size_t>(zone)];
    return z.weightSum2 != 0 ? z.cellCount / z.weightSum2 : 0;
}

}  // namespace

TEST(SoilSubstep, StatisticsAreZoneMeansOfTheGridsWeightedByTheIceFreeShare) {
    unsattest::domainsetup d;
    d.rows = 6;
    d.cols = 9;
    d.interval = 1440;
    d.statcode = "5001";
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    ASSERT_EQ(run.inDir([&] {
                  for (int t = 0; t < 4; ++t) {
                      run.force(9 * t);
                      m.BeginTimeStep(24, 1 + t, 1, 2001);
                      m.RunTimeStep(24, 1 + t, 1, 2001);
                      // Independent sums: ice-free share H weights the value, the glacier
                      // share g adds a zero; states as they are, fluxes times S (1).
                      struct check {
                          const zonestatisticfile* s;
                          gridmatrix g;
                      };
                      const check checks[] = {{&m.sb2Stat, m.sb2},          {&m.infexStat, m.infiltrationExcess},
                                              {&m.gwnStat, m.groundwaterRecharge}, {&m.qbStat, m.baseflow},
                                              {&m.pondStat, m.pondingStorage}, {&m.gwstandStat, m.groundwaterDistance},
                                              {&m.infiltStat, m.totalInfiltration}};
                      for (const check& ch : checks)
                          for (int z = 1; z <= 3; ++z) {
                              double v = 0, w = 0;
                              for (int r = 1; r <= d.rows; ++r)
                                  for (int c = 1; c <= d.cols; ++c) {
                                      if (!m.InRegion(r, c) || m.soilZones.IndexOfCode(run.zoneOf(r, c)) != z) continue;
                                      const double g = m.GlacierShare(r, c);
                                      v += (1 - g) * ch.g[r][c];
                                      w += 1;
                                  }
                              EXPECT_NEAR(Mean(*ch.s, z), v / w, 1e-12) << ch.s->fileName << " zone " << z;
                          }
                      m.FinishTimeStep(24, 1 + t, 1, 2001);
                  }
                  m.FinalizeModel(false);
              }),
              0);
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

TEST(SoilSubstep, BitIdenticalAtAnyThreadCountAndSchedule) {
    const std::vector<double> one = RunWith(1, omp_sched_static, 0);
    for (auto [kind, chunk] : {std::pair{omp_sched_static, 0}, std::pair{omp_sched_dynamic, 1}}) {
        const std::vector<double> eight = RunWith(8, kind, chunk);
        ASSERT_EQ(one.size(), eight.size());
        EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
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

TEST(SoilSubstep, InvalidRiverLinkStopsAfterTheRegion) {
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
    m.config.surfaceWaterInteraction = 1;
    m.SetGroundwaterCoupling(true);
    int e = -1;
    run.inDir([&] { m.InitTracers(&e, 0, nullptr, run.descriptors.data(), run.descriptors.usable()); });
    ASSERT_EQ(e, 0) << run.s.console.str();
    ASSERT_NE(m.GetRiverflowTable(), nullptr);
    const int old = omp_get_max_threads();
    omp_set_num_threads(8);
    int code = 0;
    run.force(0);
    m.BeginTimeStep(24, 1, 1, 2001);
    try {
        m.RunTimeStep(24, 1, 1, 2001);
    } catch (int c) {
        code = c;
    }
    omp_set_num_threads(old);
    EXPECT_EQ(code, 199);
    EXPECT_TRUE(run.s.logged("There is a river link \"9\" from the river link grid")) << run.s.console.str();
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
