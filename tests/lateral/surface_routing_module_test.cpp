// The surface-routing module: its section and errors, the step bounds, a run's water
// balance through zones and storages, restart from the storage block, dump files.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "surface_routing_fixture.h"

using namespace surfroutetest;

namespace {

int ErrorOf(Domain& d, const std::string& text) {
    int error = 0;
    auto m = d.Make(text, &error);
    return error;
}

}  // namespace

TEST(SurfaceRoutingModule, SectionErrors) {
    auto d = TwoBasins();
    Section s;
    for (const char* bad : {"0", "7"}) {
        s.method = bad;
        Section broken = s;
        broken.stats[0] = "this line is not read";
        EXPECT_EQ(ErrorOf(*d, broken.Text()), 10) << bad;
        EXPECT_NE(d->Messages().find("invalid method (" + std::string(bad) + ") read for SurfaceRoutingModel"),
                  std::string::npos);
    }
    s.method = "1";
    std::string text = s.Text();
    EXPECT_EQ(ErrorOf(*d, text.substr(0, text.find("0.001"))), 17);  // section ends early
    // shortest and longest inner step swapped
    {
        Section swapped = s;
        swapped.minDt = 600;
        swapped.maxDt = 60;
        EXPECT_EQ(ErrorOf(*d, swapped.Text()), 17);
        EXPECT_NE(d->Messages().find("the minimum sub time step 600 s (line before) is longer than the maximum 60 s"),
                  std::string::npos)
            << d->Messages();
    }
    // glacier grids present
    {
        auto g = TwoBasins();
        g->Grid("GlacierizedCells", [](int, int) { return 0.0; });
        EXPECT_EQ(ErrorOf(*g, s.Text()), 2);
    }
    // a required grid missing
    {
        auto g = TwoBasins();
        g->registrar->ReleaseGrid(g->registrar->GetGridIndex("interflow", false));
        EXPECT_EQ(ErrorOf(*g, s.Text()), 33);
    }
    // registry full
    {
        auto g = TwoBasins();
        while (g->registrar->FirstFreeGridIndex() <= GRIDTABLE_LAST)
            g->Grid("filler" + std::to_string(g->registrar->FirstFreeGridIndex()), [](int, int) { return 0.0; });
        EXPECT_EQ(ErrorOf(*g, s.Text()), 12);
    }
}

// The optional storage statistics line is read as the four statistics lines before it:
// numbers after its code are named ("5 001" for 5001 gave code 5, no file, silently).
TEST(SurfaceRoutingModule, StorageStatisticLineNamesNumbersAfterItsCode) {
    const struct {
        const char* line;  // "" : no such line
        int code;
        const char* says;  // "" : no WARNING
    } cases[] = {
        {"sr_storage.stat 5001", 5001, ""},
        {"", 0, ""},
        {"sr_storage.stat 5001   # surface storage per sub-basin", 5001, ""},
        {"sr_storage.stat 5 001", 5,
         "holds 2 values; the surplus \"001\" after them is left unread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto d = TwoBasins();
        Section s;
        s.storageStat = c.line;
        int error = 0;
        auto m = d->Make(s.Text(), &error);
        ASSERT_EQ(error, 0) << d->Messages();
        EXPECT_EQ(m->statCodes[4], c.code);
        const bool warned = d->Messages().find("the surplus") != std::string::npos;
        EXPECT_EQ(warned, *c.says != 0) << d->Messages();
        EXPECT_NE(d->Messages().find(c.says), std::string::npos) << d->Messages();
    }
}

TEST(SurfaceRoutingModule, SubStepBounds) {
    struct Case {
        double minDt, maxDt, expectMin, expectMax;
        const char* message;
    };
    const Case cases[] = {{10, 1000, 10, 1200, "longest allowed subtimestep changed from 1000 to 1200"},
                          {10, 3600, 10, 3600, nullptr},
                          {10, 5000, 10, 3600, "longest allowed subtimestep changed from 5000 to 3600"},
                          {7, 60, 3600.0 / 514, 60, "shortest allowed subtimestep changed from 7"},
                          {0, 60, 3600, 60, "shortest allowed subtimestep changed from 0 to 3600"}};
    for (const Case& k : cases) {
        auto d = TwoBasins();
        Section s;
        s.minDt = k.minDt;
        s.maxDt = k.maxDt;
        int error = 0;
        auto m = d->Make(s.Text(), &error);
        ASSERT_EQ(error, 0);
        EXPECT_DOUBLE_EQ(m->p.minDt, k.expectMin);
        EXPECT_DOUBLE_EQ(m->p.maxDt, k.expectMax);
        if (k.message) EXPECT_NE(d->Messages().find(k.message), std::string::npos) << k.message;
        else EXPECT_EQ(d->Messages().find("subtimestep changed"), std::string::npos);
    }
}

TEST(SurfaceRoutingModule, ZoneErrorsAndQgBeforeSetup) {
    {
        auto d = TwoBasins();
        int error = 0;
        auto m = d->Make(Section{}.Text(), &error);
        ASSERT_EQ(error, 0);
        EXPECT_THROW(
            try { m->GetQg(); } catch (int e) {
                EXPECT_EQ(e, 57);
                throw;
            },
            int);
    }
    // flow_times: sub-basin 8 has no cell in zone 1
    auto d = TwoBasins();
    d->Grid("flow_times", [](int, int c) { return c <= 8 ? 1.0 : 2.0; });
    int error = 0;
    auto m = d->Make(Section{}.Text(), &error);
    ASSERT_EQ(error, 0);
    m->InitTracers(&error, 0, nullptr, d->stats.data(), statisticdescriptortable::usable());
    EXPECT_EQ(error, 61);
    // A zone number beyond the zones kept is refused before anything is allocated.
    auto h = TwoBasins();
    h->Grid("flow_times", [](int r, int c) { return r == 2 && c == 3 ? 1e12 : 1.0; });
    auto n = h->Make(Section{}.Text(), &error);
    ASSERT_EQ(error, 0);
    n->InitTracers(&error, 0, nullptr, h->stats.data(), statisticdescriptortable::usable());
    EXPECT_EQ(error, 6);
    EXPECT_NE(h->Messages().find("flow-time zone 1e+12 of the cell in row 2, column 3 of "), std::string::npos)
        << h->Messages();
    EXPECT_NE(h->Messages().find("outside the allowed range 1 to 10000"), std::string::npos);
}

// A run: rain on every cell for some steps, then dry steps until the zones and
// storages have drained; the delivered water and the interflow come back as
// QDin and QIin times area, and everything handed in is accounted for.
TEST(SurfaceRoutingModule, RunBalanceThroughZonesAndStorages) {
    for (int method : {1, 2, 5, 6}) {
        auto d = TwoBasins();
        d->Grid("flow_times", [](int r, int c) { return 1.0 + (r + c) % 3; });
        Section s;
        s.method = std::to_string(method);
        const int Ns = 4;
        auto m = d->Ready(s, Ns);
        double handed = 0, interflow = 0, outD = 0, outI = 0;
        const int cells = d->nrows * d->ncols;
        for (int step = 0; step < 30; ++step) {
            const double rain = step < 4 ? 5.0 : 0.0, qi = step < 4 ? 0.2 : 0.0;
            d->Step(*m, step, Ns, [&](int, int) { return rain; }, qi);
            handed += rain * Ns * cells;
            interflow += qi * cells * Ns;
            for (int k = 1; k <= 2; ++k) {
                outD += m->zoneState.QDin[0][k] * d->cellsOf[k];
                outI += m->zoneState.QIin[0][k] * d->cellsOf[k];
            }
        }
        double surface = 0;
        for (int r = 1; r <= d->nrows; ++r)
            for (int c = 1; c <= d->ncols; ++c) surface += (*d)["SurfStorSiltingUp"][r][c];
        const double lost = method == 6 ? m->work.head.dropped[1] + m->work.head.dropped[2] -
                                              m->work.head.floorCreated[1] - m->work.head.floorCreated[2]
                                        : 0.0;
        // water delivered in the last steps still travels in zones 2 and 3
        double pending = 0;
        for (int k = 1; k <= 2; ++k)
            for (int z = 2; z <= 3; ++z) pending += m->zoneState.QD[0][k][z].sx / Ns;
        EXPECT_NEAR(outD + surface + pending + lost, handed, 1e-12 * handed) << method;
        EXPECT_NEAR(outI, interflow, 1e-12 * interflow) << method;
        EXPECT_GT(outD, 0.5 * handed) << method;
        m->FinalizeModel(false);
    }
}

// With several sub-steps the storage statistic holds the mean over the sub-steps of the
// water left standing after each, as every statistic averages over the sub-steps.
TEST(SurfaceRoutingModule, StorageStatisticIsTheMeanOverTheSubsteps) {
    auto d = TwoBasins();
    Section s;
    s.storageStat = "sr_storage.stat 5001";
    const int Ns = 4;
    auto m = d->Ready(s, Ns);
    ASSERT_TRUE(m->stats[4] && m->stats[4]->IsOn()) << d->Messages();
    gridmatrix q = (*d)["directflow"], stand = (*d)["SurfStorSiltingUp"];
    for (int step = 0; step < 3; ++step) {
        m->BeginTimeStep(step + 1, 1, 1, 2000);
        double sum[3] = {0, 0, 0}, count[3] = {0, 0, 0}, end[3] = {0, 0, 0};
        for (int k = 0; k < Ns; ++k) {
            for (int r = 1; r <= d->nrows; ++r)
                for (int c = 1; c <= d->ncols; ++c)
                    if (d->Valid(r, c)) q[r][c] = stand[r][c] + (step == 0 && k < 2 ? 5.0 : 0.0);
            m->RunTimeStep(step + 1, 1, 1, 2000);
            for (int r = 1; r <= d->nrows; ++r)
                for (int c = 1; c <= d->ncols; ++c)
                    if (d->Valid(r, c)) {
                        const int z = m->g.zoneIndex[m->g.At(r, c)];
                        sum[z] += stand[r][c], count[z] += 1;
                        if (k == Ns - 1) end[z] += stand[r][c];
                    }
        }
        const zonerecord* z = m->stats[4]->Zones();
        for (int k = 1; k <= 2; ++k) {
            ASSERT_GT(count[k], 0);
            EXPECT_NEAR(z[k].cellCount / z[k].weightSum2, sum[k] / count[k], 1e-12) << "step " << step << ", zone " << k;
            // The water drains between the sub-steps: the mean is not the step's end.
            if (step == 0) {
                EXPECT_GT(std::abs(sum[k] / count[k] - end[k] * Ns / count[k]), 1e-6) << "zone " << k;
            }
        }
        m->FinishTimeStep();
    }
    m->FinalizeModel(false);
}

// 2N steps equal N steps, the storage block, a new module and N steps, bit for bit.
TEST(SurfaceRoutingModule, RestartEqualsStraightRun) {
    const int N = 3, Ns = 2;
    auto rain = [](int r, int c) { return 1.0 + 0.1 * ((r * c) % 4); };
    std::vector<double> straight;
    {
        auto d = TwoBasins();
        d->Grid("flow_times", [](int r, int c) { return 1.0 + (r + c) % 4; });
        auto m = d->Ready(Section{}, Ns);
        for (int step = 0; step < 2 * N; ++step) {
            d->Step(*m, step, Ns, rain, 0.3);
            if (step >= N) straight.push_back(m->GetQg()[0][1]), straight.push_back(m->GetQg()[0][2]);
        }
        m->FinalizeModel(false);
    }
    auto d = TwoBasins();
    d->Grid("flow_times", [](int r, int c) { return 1.0 + (r + c) % 4; });
    auto m = d->Ready(Section{}, Ns);
    m->ReadStorageContent("state.txt", 0);
    for (int step = 0; step < N; ++step) d->Step(*m, step, Ns, rain, 0.3);
    // another module's block first, ours appended
    testsupport::WriteFile(d->dir.file("state.txt"), "[routing_model]\n1 (something)\n\n");
    m->FinalizeModel(true);
    const std::string block = testsupport::ReadFile(d->dir.file("state.txt"));
    EXPECT_EQ(block.rfind("[routing_model]", 0), 0u);
    EXPECT_NE(block.find("[SurfaceRoutingModel]\n2 (number of subasins)\n0 (number of tracers)\n"), std::string::npos);
    // Mid-translation: the surface storage is not part of the block, so the restart
    // compares runs whose surface is empty at the break (the soil decides what lies there).
    for (int r = 1; r <= d->nrows; ++r)
        for (int c = 1; c <= d->ncols; ++c) (*d)["SurfStorSiltingUp"][r][c] = 0;
    auto m2 = d->Ready(Section{}, Ns);
    m2->ReadStorageContent("state.txt", 1);
    std::vector<double> restarted;
    for (int step = N; step < 2 * N; ++step) {
        d->Step(*m2, step, Ns, rain, 0.3);
        restarted.push_back(m2->GetQg()[0][1]), restarted.push_back(m2->GetQg()[0][2]);
    }
    // the straight run kept its surface water at the break: compare with one that did not
    std::vector<double> reference;
    {
        auto e = TwoBasins();
        e->Grid("flow_times", [](int r, int c) { return 1.0 + (r + c) % 4; });
        auto m3 = e->Ready(Section{}, Ns);
        for (int step = 0; step < 2 * N; ++step) {
            if (step == N)
                for (int r = 1; r <= e->nrows; ++r)
                    for (int c = 1; c <= e->ncols; ++c) (*e)["SurfStorSiltingUp"][r][c] = 0;
            e->Step(*m3, step, Ns, rain, 0.3);
            if (step >= N) reference.push_back(m3->GetQg()[0][1]), reference.push_back(m3->GetQg()[0][2]);
        }
        m3->FinalizeModel(false);
    }
    EXPECT_EQ(restarted, reference);
    EXPECT_EQ(straight.size(), reference.size());
    m2->FinalizeModel(false);
}

TEST(SurfaceRoutingModule, StorageBlockErrors) {
    auto d = TwoBasins();
    auto m = d->Ready(Section{}, 1);
    d->Step(*m, 0, 1, [](int, int) { return 2.0; }, 0.1);
    m->ReadStorageContent("s.txt", 0);
    m->FinalizeModel(false);
    const std::string good = testsupport::ReadFile(d->dir.file("s.txt"));
    struct Case {
        std::string from, to, label;
    };
    const Case cases[] = {{"2 (number of subasins)", "3 (number of subasins)", "number of subbasins"},
                          {"0 (number of tracers)", "2 (number of tracers)", "number of tracers"},
                          {"2 1 (zone 2 and maxzeit)", "2 2 (zone 2 and maxzeit)", "maxzeit of actual subbasin"},
                          {" (QDd[0][1])", "x (QDd[0][1])", "QDd[0][1]"}};
    for (const Case& k : cases) {
        std::string text = good;
        const size_t at = text.find(k.from);
        ASSERT_NE(at, std::string::npos) << k.from;
        if (k.label == "QDd[0][1]") {
            const size_t start = text.rfind('\n', at) + 1;
            text.replace(start, at + k.from.size() - start, k.to);
        } else {
            text.replace(at, k.from.size(), k.to);
        }
        testsupport::WriteFile(d->dir.file("bad.txt"), text);
        auto d2 = TwoBasins();
        testsupport::WriteFile(d2->dir.file("bad.txt"), text);
        auto m2 = d2->Ready(Section{}, 1);
        int code = 0;
        try {
            m2->ReadStorageContent("bad.txt", 1);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 71) << k.label;
        EXPECT_NE(d2->Messages().find(k.label), std::string::npos) << k.label;
    }
    // no block, no file: warnings, the run goes on
    auto d3 = TwoBasins();
    testsupport::WriteFile(d3->dir.file("other.txt"), "[routing_model]\n\n");
    auto m3 = d3->Ready(Section{}, 1);
    m3->ReadStorageContent("other.txt", 1);
    m3->ReadStorageContent("missing.txt", 3);
    EXPECT_NE(d3->Messages().find("error locking for the section [SurfaceRoutingModel]"), std::string::npos);
    EXPECT_NE(d3->Messages().find("error opening storage content file"), std::string::npos);
}

// Non-finite heads in dump mode: at most the maximum of files, every event counted;
// with close-after-dump the run stops with 199.
TEST(SurfaceRoutingModule, HeadDumpFiles) {
    const auto cwd = std::filesystem::current_path();
    for (int close : {0, 1}) {
        auto d = std::make_unique<Domain>(
            64, 64, [](int, int) { return 1.0; }, [](int, int c) { return 0.01 * c; },
            [](int, int c) { return c == 1; });
        Section s;
        s.method = "6";
        s.minDt = s.maxDt = 3600;  // one inner step
        auto m = d->Ready(s, 1);
        m->SetDumpOptions(1, close, 0, 2);
        for (int r = 1; r <= 64; r += 8) m->g.manning[r][32] = INFINITY;  // faces with these cells turn NaN
        std::filesystem::current_path(d->dir.path());
        omp_set_num_threads(8);
        int code = 0;
        try {
            d->Step(*m, 0, 1, [](int, int) { return 5.0; });
        } catch (int e) {
            code = e;
        }
        omp_set_num_threads(2);
        std::filesystem::current_path(cwd);
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(d->dir.path()))
            if (e.path().filename().string().rfind("surfrout_dump_row_", 0) == 0) ++files;
        if (close) {
            EXPECT_EQ(code, 199);
            EXPECT_EQ(files, 1);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(files, 2);
            EXPECT_GT(m->dumpCount, 2);
        }
        m->FinalizeModel(false);
    }
}

// Qg is the delayed direct runoff and interflow plus baseflow and the soil's glacier runoff.
TEST(SurfaceRoutingModule, QgAddsBaseflowAndGlacierRunoff) {
    auto d = TwoBasins();
    auto m = d->Ready(Section{}, 1);
    const double glacier[3] = {0, 0.25, 0.75};
    m->SetGlacierRunoffArray(glacier);
    d->Step(*m, 0, 1, [](int, int) { return 3.0; }, 0.4);
    for (int k = 1; k <= 2; ++k)
        EXPECT_DOUBLE_EQ(m->GetQg()[0][k], m->zoneState.QDd[0][k] + m->zoneState.QIi[0][k] + 0.5 + glacier[k]);
    m->FinalizeModel(false);
}

// The zone sums (flow-time zones of water and tracers, the storage statistic) are
// formed per sub-basin over its cells in row order: the same bits at 1 and 4 threads,
// with cell weights, flow-time zones and two tracers, one of them evaporating.
TEST(SurfaceRoutingModule, ZoneSumsSameAtAnyThreadCount) {
    struct Result {
        std::vector<double> values;
    };
    auto run = [](int threads) {
        omp_set_num_threads(threads);
        auto d = TwoBasins(12);
        d->Grid("flow_times", [](int r, int c) { return 1.0 + (r * c) % 3; });
        d->Grid("RelCellArea", [&](int r, int c) { return d->Valid(r, c) ? 0.8 + 0.037 * ((r + 2 * c) % 7) : NODATA; });
        d->Grid("CellSizeX", [&](int r, int c) { return d->Valid(r, c) ? 10.0 : NODATA; });
        d->Grid("CellSizeY", [&](int r, int c) { return d->Valid(r, c) ? 10.0 : NODATA; });
        for (int t = 1; t <= 2; ++t)
            for (const char* kind : {"QD", "QI"})
                d->Grid("_CONC_" + std::string(kind) + "_" + std::to_string(t) + "_", [&, t](int r, int c) {
                    return d->Valid(r, c) ? 0.3 * t + 0.011 * ((r * 7 + c) % 13) : NODATA;
                });
        Section s;
        s.storageStat = "sr_storage.stat 5001";
        const int Ns = 2;
        int error = 0;
        auto m = d->Make(s.Text(), &error, Ns);
        std::vector<tracerrecord> tracers(3);
        for (int t = 1; t <= 2; ++t) {
            tracers[t].name = "tr" + std::to_string(t);
            tracers[t].evaporating = t == 1;
            tracers[t].half_time = -9999;
            tracers[t].path = d->dir.path().string() + "/";
            tracers[t].statext = tracers[t].gridext = "x";
        }
        if (!error) m->InitTracers(&error, 2, tracers.data(), d->stats.data(), statisticdescriptortable::usable());
        EXPECT_EQ(error, 0) << d->Messages();
        std::vector<double> qbb[3];
        double* qbbRows[3];
        for (int t = 0; t <= 2; ++t) qbb[t].assign(3, 0.5 + 0.1 * t), qbbRows[t] = qbb[t].data();
        m->SetQBbArray(qbbRows);
        m->SetDirectflowRecessionConstants(d->kD.data());
        m->SetInterflowRecessionConstants(d->kI.data());
        Result out;
        for (int step = 0; step < 4; ++step) {
            d->Step(*m, step, Ns, [&](int r, int c) { return step < 2 ? 1.0 + 0.13 * ((r * c) % 5) : 0.0; }, 0.21);
            for (int t = 0; t <= 2; ++t)
                for (int k = 1; k <= 2; ++k) {
                    out.values.push_back(m->GetQg()[t][k]);
                    for (auto* kind : {&m->zoneState.QD, &m->zoneState.QI})
                        for (const auto& z : (*kind)[t][k]) out.values.insert(out.values.end(), {z.n, z.sx, z.RelCellSum});
                }
            const zonerecord* z = m->stats[4]->Zones();
            for (int k = 1; k <= 2; ++k) out.values.insert(out.values.end(), {z[k].weightSum, z[k].weightSum2, z[k].cellCount});
        }
        m->FinalizeModel(false);
        omp_set_num_threads(2);
        return out.values;
    };
    const std::vector<double> one = run(1), four = run(4);
    ASSERT_EQ(one.size(), four.size());
    for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], four[i]) << "value " << i;  // bit for bit
    EXPECT_GT(one.size(), 100u);
}

// A flow time longer than any at the start of the run (a re-read "flow_times" grid)
// counts in the sub-basin's last zone, once reported, instead of writing past the zone
// arrays; every cell is still counted.
TEST(SurfaceRoutingModule, FlowTimeBeyondTheStartCountsInTheLastZone) {
    auto d = TwoBasins(12);
    gridmatrix flowTimes = d->Grid("flow_times", [](int r, int c) { return 1.0 + (r * c) % 3; });
    Section s;
    const int Ns = 1;
    int error = 0;
    auto m = d->Make(s.Text(), &error, Ns);
    if (!error) m->InitTracers(&error, 0, nullptr, d->stats.data(), statisticdescriptortable::usable());
    ASSERT_EQ(error, 0) << d->Messages();
    m->SetDirectflowRecessionConstants(d->kD.data());
    m->SetInterflowRecessionConstants(d->kI.data());
    d->Step(*m, 0, Ns, [](int, int) { return 1.0; }, 0.2);
    EXPECT_EQ(d->Messages().find("beyond the longest zone"), std::string::npos);
    // Beyond the set-up's zones: the right sub-basin's cells from row 2 on, the left
    // one's from row 3 on. The sub-basins are summed side by side; the warning still
    // names the first such cell in row order, the right sub-basin's in row 2.
    long inLastZone = 0;
    for (int r = 1; r <= d->nrows; ++r)
        for (int c = 1; c <= d->ncols; ++c) {
            if (!d->Valid(r, c)) continue;
            if ((c > 12 && r >= 2) || (c <= 12 && r >= 3)) flowTimes[r][c] = 40;
            if (flowTimes[r][c] >= 3) ++inLastZone;  // zone 3 is the longest of both
        }
    d->Step(*m, 1, Ns, [](int, int) { return 1.0; }, 0.2);
    EXPECT_NE(d->Messages().find("flow-time zone 40 of the cell in row 2, column 13 of"), std::string::npos)
        << d->Messages();
    EXPECT_EQ(d->Messages().find("flow-time zone 40 of the cell in row 3"), std::string::npos);
    // The step began with the last zones emptied (shifted towards the outlet): now they
    // hold the step's cells of zone 3 and beyond.
    double inLast = 0;
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(m->zoneState.QI[0][k].size(), 4u);
        inLast += m->zoneState.QI[0][k].back().n;
    }
    EXPECT_EQ(inLast, static_cast<double>(inLastZone));
    m->FinalizeModel(false);
}

// Cells of cultivation 1 and 2 get friction entries of their own with the residue cover
// and stem diameter of the date at their elevation, appended in row order after the
// land-use entries; the rows run in parallel and give the same table at 1 and 4 threads.
TEST(SurfaceRoutingModule, DatedFrictionEntriesInRowOrderAtAnyThreadCount) {
    auto run = [](int threads) {
        omp_set_num_threads(threads);
        auto d = std::make_unique<Domain>(
            9, 14, [](int, int c) { return c <= 7 ? 3.0 : 8.0; }, [](int r, int c) { return 380.0 + 7 * r + 3 * c; },
            [](int, int c) { return c == 1 || c == 14; });
        d->landuse.entries.resize(4);
        for (int i : {2, 3}) {
            landuserecord& e = d->landuse.entries[static_cast<size_t>(i)];
            e.code = 10 * i;
            e.method = LANDUSE_VARIABLEDAYCOUNT;
            e.JulDayCount = 4;
            e.JulDays = {-66, 20, 110, 230, 300};
            e.AltDep = {0.02, 0.02, 0.02, 0.02, 0.02};
            e.SR_ResidCovrg = {0.1 * i, 0.05, 0.4, 0.3, 0.1 * i};
            e.SR_StemDiameter = {0.002, 0.004, 0.006, 0.003, 0.002};
            e.SR_cultivation = i == 2 ? 2 : 1;
        }
        gridmatrix lu = (*d)["landuse1"];
        for (int r = 1; r <= d->nrows; ++r)
            for (int c = 1; c <= d->ncols; ++c) lu[r][c] = (r * 5 + c) % 7 == 0 ? NODATA : 1 + (r + 2 * c) % 3;
        auto m = d->Ready(Section{}, 1);
        std::vector<double> out;
        for (int step = 0; step < 2; ++step) {
            const long day = 5 + 40 * step;
            m->BeginTimeStep(1, day, 1 + step, 2000);
            size_t next = 4;  // first dated entry
            for (int r = 1; r <= d->nrows; ++r)
                for (int c = 1; c <= d->ncols; ++c) {
                    const int e = m->g.frictionIndex[m->g.At(r, c)];
                    const int code = lu[r][c] == NODATA ? 0 : static_cast<int>(lu[r][c]);
                    if (code < 2) {
                        EXPECT_EQ(e, code) << r << "/" << c;  // no land use keeps the defaults of entry 0
                        continue;
                    }
                    EXPECT_EQ(static_cast<size_t>(e), next++) << r << "/" << c;
                    const landuserecord& rec = d->landuse.entries[static_cast<size_t>(code)];
                    const double z = (*d)["[elevation_model]"][r][c];
                    const overland::Friction& f = m->friction[static_cast<size_t>(e)];
                    EXPECT_EQ(f.cultivation, code == 2 ? 2 : 1);
                    EXPECT_EQ(f.residue, rec.GetResidCovrgAtDate(d->msg.get(), day, 1 + step, 2000, 1, z, r, c));
                    if (code == 2) {
                        EXPECT_EQ(f.stemD, rec.GetStemDiameterAtDate(d->msg.get(), day, 1 + step, 2000, 1, z, r, c));
                    }
                    out.insert(out.end(), {f.residue, f.stemD});
                }
            EXPECT_EQ(m->friction.size(), next);
        }
        m->FinalizeModel(false);
        omp_set_num_threads(2);
        return out;
    };
    const std::vector<double> one = run(1);
    EXPECT_GT(one.size(), 100u);
    EXPECT_EQ(run(4), one);
}
