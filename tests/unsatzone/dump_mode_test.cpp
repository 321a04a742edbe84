// Dump mode: the checks and repairs on hand columns, the file names, the event count
// against the file limit and its entries, the ".dmp" file read back by numpy, and the
// cell loop's events with eight threads.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdio>
#include <filesystem>

#include "soil_domain_fixture.h"
#include "unsatzone/dump_mode.h"

namespace {

// A column of four layers at 1 degC with saturation 0.4 and water content 0.3.
struct handcolumn {
    ColumnWorkspace w{4};
    soilheat::HeatWorkspace h{4, 0};
    soilcolumn::ColumnState st;
    soildump::Snapshot s{4, 0, 1, true};
    handcolumn() {
        // Indices 0 and 5 lie outside the four layers and are filled as well, so the top and
        // bottom layers have neighbours with the same values.
        for (int k = 0; k <= 5; ++k) w.theta[k] = 0.3, w.thetaSat[k] = 0.4, h.T[k] = 1;
        soilcolumn::ColumnFluxes none;
        const double tr[2] = {0, 0};
        // Must come after the fill, since the checks compare the column with this snapshot as its
        // earlier state.
        soildump::TakeSnapshot(s, w, st, none, &h, tr, 60);
    }
    // The two boundary temperatures equal the column's 1 degC, so a layer stands out only through
    // what a test changes.
    soildump::Flags check() const { return soildump::CheckColumn(w, st, s, &h, 1, 1); }
};

// extension() gives the last suffix whole, so ".dmp" doesn't count the ".dmp_asc" files written
// beside them.
size_t CountFiles(const std::filesystem::path& dir, const std::string& ext) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ext;
    return n;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

// Each case changes one layer or the baseflow of a fresh column, so a flag can be traced to that
// single change.
TEST(DumpMode, ChecksFlagTheFirstLayerOutOfRange) {
    struct Case {
        const char* name;
        int layer;
        double theta, T, baseflow;
        // The underscore keeps the expected flag apart from the water content theta above.
        bool dgw, theta_, heat;
    };
    // The limits are inclusive: with saturation 0.4 a content of 0.401 passes and 0.4011 doesn't,
    // and a baseflow of 10 passes. The value -9999 marks an empty layer and isn't taken for a
    // negative content.
    const Case cases[] = {
        {"nothing", 2, 0.3, 1, 0, false, false, false},
        {"empty layer -9999", 2, -9999, 1, 0, false, false, false},
        {"theta -0.5", 2, -0.5, 1, 0, false, true, false},
        {"theta above saturation", 3, 0.4011, 1, 0, false, true, false},
        {"theta at saturation + 0.001", 3, 0.401, 1, 0, false, false, false},
        {"baseflow 10 passes", 2, 0.3, 1, 10, false, false, false},
        {"baseflow -10.5", 2, 0.3, 1, -10.5, true, false, false},
        {"a warm layer above all neighbours", 2, 0.3, 5, 0, false, false, true},
        {"a cold bottom layer below the boundary", 4, 0.3, -3, 0, false, false, true},
    };
    for (const Case& c : cases) {
        handcolumn col;
        col.w.theta[c.layer] = c.theta;
        col.h.T[c.layer] = c.T;
        col.st.baseflow = c.baseflow;
        const soildump::Flags f = col.check();
        EXPECT_EQ(f.dgw, c.dgw) << c.name;
        EXPECT_EQ(f.theta, c.theta_) << c.name;
        EXPECT_EQ(f.heat, c.heat) << c.name;
        // The layer number is compared only when its flag is set, as it has no meaning otherwise.
        if (f.theta) {
            EXPECT_EQ(f.thetaLayer, c.layer) << c.name;
        }
        if (f.heat) {
            EXPECT_EQ(f.heatLayer, c.layer) << c.name;
        }
    }
    // 70 degC passes, 70.0001 is out of range (a column at 70 has no extreme layer).
    for (double t : {70.0, 70.0001}) {
        handcolumn col;
        for (int k = 0; k <= 5; ++k) col.h.T[k] = 70;
        soilcolumn::ColumnFluxes none;
        const double tr[2] = {0, 0};
        // The snapshot is taken again at 70 degC, because against the old one at 1 degC the whole
        // column would look changed. With the boundaries at 70 too, only the upper temperature
        // limit is left to decide.
        soildump::TakeSnapshot(col.s, col.w, col.st, none, &col.h, tr, 60);
        col.h.T[2] = t;
        const soildump::Flags f = soildump::CheckColumn(col.w, col.st, col.s, &col.h, 70, 70);
        EXPECT_EQ(f.heat, t > 70) << t;
    }
}

// All three kinds of fault are put into one column, and one repair call must mend them together.
TEST(DumpMode, RepairPutsValuesBackIntoTheirRange) {
    handcolumn col;
    col.w.theta[1] = -0.5;
    col.w.theta[3] = 0.45;
    col.h.T[2] = 80;
    col.h.T[4] = 4;  // above its own, the layer above and the lower boundary (all 1)
    col.st.baseflow = -20;
    const soildump::Flags f = col.check();
    ASSERT_TRUE(f.dgw && f.theta && f.heat);
    // The flags name only one layer per kind, yet layers 1 and 3 are both mended below, so the
    // repair has to go through all layers and not just the flagged one.
    soildump::RepairColumn(f, col.w, col.st, col.s, &col.h, 1, 1);
    // The rate is cut to the limit and keeps its sign.
    EXPECT_EQ(col.st.baseflow, -10);
    EXPECT_EQ(col.w.theta[1], 0);
    // Back to saturation itself, not to the 0.401 that the check would still let pass.
    EXPECT_EQ(col.w.theta[3], 0.4);
    // 80 is cut to the upper limit of 70, whereas layer 4 was within the range but an extreme, and
    // goes back to 1.
    EXPECT_EQ(col.h.T[2], 70);
    EXPECT_EQ(col.h.T[4], 1);
}

TEST(DumpMode, FileNameNamesFlagsPositionInnerStepAndDate) {
    soildump::Flags f;
    f.theta = true;
    f.thetaLayer = 4;
    // Hour, day, month, year; the name turns them round, with leading zeros, to 2019030207.
    const long date[4] = {7, 2, 3, 2019};
    EXPECT_EQ(soildump::BaseName(0, f, 0, 5, 3, date), "MPI_0_theta(4)_dump_row_0_col_5_substep_3_2019030207");
    f.heat = f.dgw = true;
    f.heatLayer = 1;
    // The flags appear in the fixed order heat, theta, dgw, whatever order they were set in. dgw
    // carries no layer number, as it belongs to the column.
    EXPECT_EQ(soildump::BaseName(0, f, 12, 1, 1, date), "MPI_0_heat(1)_theta(4)_dgw_dump_row_12_col_1_substep_1_2019030207");
}

namespace {

// A built module with dump options and a cell context of a hand column.
struct eventrun {
    // The cell context below points into this object's own module and column, so an eventrun must
    // stay where it was built; a copy would still refer to the first one.
    unsattest::run r;
    handcolumn col;
    soildump::CellContext cell;
    // close ends the run after a dump, repair asks for the values to be mended, and M limits the
    // number of dumps written, with 0 for no limit.
    explicit eventrun(int close, int repair, long long M) {
        EXPECT_EQ(r.build(unsattest::options{}), 0) << r.s.console.str();
        r.module->SetDumpOptions(1, close, repair, M);
        r.module->stepDate[0] = 7, r.module->stepDate[1] = 2, r.module->stepDate[2] = 3, r.module->stepDate[3] = 2019;
        cell.module = r.module.get();
        cell.snapshot = &col.s;
        cell.heat = &col.h;
        cell.row = 2;
        cell.soilIndex = 2;
        cell.N = 3;
        cell.dt = 1200;
        cell.landuse[1] = 1;
        cell.airTemperature = 4.5;
        // Consistent with the fields above and below: 3 inner steps of 2 heat steps each.
        cell.totalHeatSteps = 6;
        cell.heatStepsPerInner = 2;
    }
    // Event number i at column i.
    int event(int i) {
        // The column is part of the file name, so each event gets its own file; with a fixed
        // column later dumps would replace earlier ones and the file counts would fail.
        cell.column = i;
        cell.innerStep = 1;
        soildump::Flags f;
        f.dgw = true;
        bool repair = false;
        const int code = r.s.inDir([&] { repair = r.module->HandleDumpEvent(cell, col.w, f, 2.5); });
        // A code other than 0 is passed on, such as 199 for an abort; otherwise the result is 1 if
        // the caller is told to repair and 0 if not.
        return code ? code : repair;
    }
};

}  // namespace

// Walks through the combinations of close, repair and limit. The event counter and the repair go
// on past the limit; only files and log entries stop.
TEST(DumpMode, EventsCountWhileFilesStopAtTheLimit) {
    {
        eventrun e(0, 1, 3);
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(e.event(i), 1) << i;  // every event repairs
        EXPECT_EQ(e.r.module->dumpCount, 5);
        // Events 4 and 5 leave no files. Each dump is a pair, one binary and one text file.
        EXPECT_EQ(CountFiles(e.r.s.tmp.path(), ".dmp"), 3u);
        EXPECT_EQ(CountFiles(e.r.s.tmp.path(), ".dmp_asc"), 3u);
        EXPECT_TRUE(e.r.s.exists("MPI_0_dgw_dump_row_2_col_3_substep_1_2019030207.dmp"));
        EXPECT_FALSE(e.r.s.exists("MPI_0_dgw_dump_row_2_col_4_substep_1_2019030207.dmp"));
        const std::string log = e.r.s.console.str();
        EXPECT_EQ(Count(log, "command line option -repairAfterDump active!"), 3u) << log;
        // Reaching the limit is announced a single time, not again for each further event.
        EXPECT_EQ(Count(log, "continuing from now on without that message..."), 1u);
    }
    {
        eventrun e(0, 1, 0);  // no limit: files for every event, no entries
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(e.event(i), 1);
        EXPECT_EQ(CountFiles(e.r.s.tmp.path(), ".dmp"), 4u);
        EXPECT_EQ(Count(e.r.s.console.str(), "-repairAfterDump active!"), 0u);
    }
    {
        eventrun e(1, 1, 0);  // close after dump: the files, then 199
        // Repair is on as well, but closing wins: the caller gets 199 instead of a request to
        // repair.
        EXPECT_EQ(e.event(1), 199);
        EXPECT_EQ(CountFiles(e.r.s.tmp.path(), ".dmp"), 1u);
        EXPECT_TRUE(e.r.s.logged(" a dumpfile has been written and Pluvo aborts now.\n"));
    }
    {
        eventrun e(0, 0, 0);  // neither: counted, not repaired
        EXPECT_EQ(e.event(1), 0);
        EXPECT_EQ(e.r.module->dumpCount, 1);
    }
}

// Every array entry gets a value of its own, so two fields swapped in the file, or one shifted by
// an entry, would show up in the comparison.
TEST(DumpMode, SnapshotFileReadsBackWithNumpyInFieldOrder) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "no python3";
    eventrun e(0, 0, 0);
    // Distinct values in every field of the snapshot.
    handcolumn& col = e.col;
    double v = 0.125;
    // 21 arrays of 5 entries run from 1.625 to 157.625 in steps of 1.5. Multiples of 1/8 are exact
    // in binary, so no rounding comes in. The expected JSON names only the first value, which
    // makes the order of this list matter.
    for (double* a : {col.w.riverIn, col.w.riverOut, col.w.psi0, col.w.theta0, col.w.thetaD, col.w.h, col.w.z,
                      col.w.q, col.w.lateral, col.w.thetaSat, col.w.dz, col.w.thetaT, col.w.thetaRes, col.w.theta,
                      col.h.f, col.h.T, col.h.lambda, col.h.latent, col.h.C, col.h.qh, col.h.Tnew})
        for (int k = 0; k <= 4; ++k) a[k] = (v += 1.5);
    col.st.baseflow = -12.5;
    soilcolumn::ColumnFluxes previous;
    previous.rootLayers = 3;
    previous.meanSuction = 0.75;
    previous.infiltrationRate = 2e-6;
    previous.heatSurfaceTemperature = -1.25;
    const double tr[2] = {0.5, 0.25};
    soildump::TakeSnapshot(col.s, col.w, col.st, previous, &col.h, tr, 600);
    // Values change after the snapshot: the file holds the snapshot.
    for (int k = 0; k <= 4; ++k) col.w.theta[k] = -1;
    ASSERT_EQ(e.event(7), 0);
    const std::string file = e.r.s.tmp.file("MPI_0_dgw_dump_row_2_col_7_substep_1_2019030207.dmp");
    std::string expected = "{\"n\":4,\"L\":1,\"root\":3,\"suction\":0.75,\"I\":2e-06,\"baseflow\":-12.5,"
                           "\"transp\":[0.5,0.25],\"first\":1.625,\"heatStep\":600,\"soil\":2,\"landuse\":[1],"
                           "\"date\":[7,2,3,2019],\"N\":3,\"dt\":1200,\"top\":0,\"heatSteps\":6,\"perInner\":2,"
                           "\"air\":4.5,\"surface\":2.5,\"surfaceBefore\":-1.25}";
    testsupport::WriteFile(e.r.s.tmp.file("expected.json"), expected);
    const auto res = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                      "/tests/unsatzone/dump_file_check.py " + file + " " +
                                      e.r.s.tmp.file("expected.json"));
    EXPECT_EQ(res.exitCode, 0) << res.output;
    const std::string text = testsupport::ReadFile(file + "_asc");
    // rfind from position 0 tests whether the text starts with this phrase, which must match
    // letter for letter.
    EXPECT_EQ(text.rfind("this file contains some values in human readabel format", 0), 0u);
    EXPECT_NE(text.find("\n     theta_sl -1\t-1\t-1\t-1\t\ndump.theta_sl "), std::string::npos) << text;
    // 2.5 is the surface temperature handed over with the event, -1.25 the one kept in the
    // snapshot.
    EXPECT_NE(text.find("    Tsurf 2.5\t\ndump.Tsurf -1.25\t\n"), std::string::npos) << text;
}

// Nearly all cells raise an event at about the same time, so a counter or file limit not guarded
// between threads would give a wrong total here.
TEST(DumpMode, EightThreadsCountEveryEventAndWriteAtMostTheLimit) {
    unsattest::domainsetup d = unsattest::Daily(64, 66);
    d.coupled = true;
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    m.SetDumpOptions(1, 0, 1, 5);
    long computed = 0;
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c)
            if (m.InRegion(r, c)) {
                // Cells wholly under glacier are skipped by the soil computation and raise no
                // event, so they don't count, although they too get the bad rate.
                computed += m.GlacierShare(r, c) < 1;
                m.baseflow[r][c] = -20;  // a rate out of range in every computed cell
            }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(8);
    const int code = run.steps(1, false);
    // Restored before the assertion, which leaves the test at once on failure and would otherwise
    // keep eight threads for the tests that follow.
    omp_set_num_threads(threads);
    ASSERT_EQ(code, 0) << run.s.console.str();
    // One event per cell: the repair sets the rate to -10, which is within the limits.
    EXPECT_EQ(m.dumpCount, computed);
    EXPECT_EQ(CountFiles(run.s.tmp.path(), ".dmp"), 5u);
    EXPECT_EQ(Count(run.s.console.str(), "-repairAfterDump active!"), 5u);
}

// Runs the same three steps with and without dump mode and compares the results of every cell,
// fluxes as well as layer profiles.
TEST(DumpMode, WithoutRepairTheRunIsUnchanged) {
    // Heat transport on; dump mode only watches unless it repairs.
    auto results = [](bool dump, long long& events) {
        unsattest::domainsetup d = unsattest::Daily(10, 12);
        d.heatMethod = 1;
        unsattest::domainrun run(d);
        EXPECT_EQ(run.build(), 0) << run.s.console.str();
        unsatzonmodellklasse& m = *run.module;
        // On, but without closing, repair or a file limit.
        if (dump) m.SetDumpOptions(1, 0, 0, 0);
        EXPECT_EQ(run.steps(3), 0);
        events = m.dumpCount;
        std::vector<double> out;
        for (int r = 1; r <= d.rows; ++r)
            for (int c = 1; c <= d.cols; ++c) {
                for (gridmatrix g : {m.directflow, m.interflow, m.baseflow, m.groundwaterDistance})
                    out.push_back(g[r][c]);
                for (int k = 0; k <= m.layerCount; ++k) out.push_back(m.theta[r][c][k]);
                for (int k = 0; k <= m.layerCount; ++k) out.push_back(m.soilTemperature[r][c][k]);
            }
        return out;
    };
    long long off = 0, on = 0;
    const std::vector<double> a = results(false, off), b = results(true, on);
    // Exact equality on purpose: dump mode may not shift a result even by rounding.
    EXPECT_EQ(a, b);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(on, 0);  // a healthy run leaves no state out of range
}
