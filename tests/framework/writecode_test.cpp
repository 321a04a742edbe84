#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "framework/modelobject.h"
#include "framework/substep_sums.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {

constexpr int kCols = 5, kRows = 4;

std::set<std::string> FilesIn(const std::filesystem::path& dir) {
    std::set<std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(dir)) out.insert(f.path().filename().string());
    return out;
}

// A model object writing ASCII grids (exact values) into a temporary directory, with
// a zone grid in entry 1 whose cells (1,5) and (4,1) hold nodata.
struct Fixture {
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    modelobject obj;
    gridmatrix zone, values;
    std::vector<gridmatrix> extra;

    Fixture() : obj(modelobject::Context{&ms, "", true, true, false, "", tmp.path().string() + "/"}) {
        obj.SetGeometry(kCols, kRows, 1, kRows, 1000, 2000, 100, NODATA);
        obj.SetGridTable(&table);
        std::snprintf(obj.ModuleName, sizeof obj.ModuleName, "testmodule");
        zone = grid(1);
        zone[1][5] = NODATA;
        zone[4][1] = NODATA;
        values = grid(0);
        obj.RegisterGrid(1, "zones.asc", zone, nullptr, 0, "[zone_grid]", 0, 1, kRows);
    }
    ~Fixture() {
        for (int i = GRIDTABLE_LAST; i >= 1; --i) obj.ReleaseGrid(i);
        obj.free_matrix(zone, 1, kRows, 1, kCols);
        obj.free_matrix(values, 1, kRows, 1, kCols);
        for (gridmatrix g : extra) obj.free_matrix(g, 1, kRows, 1, kCols);
    }
    gridmatrix grid(double v) {
        gridmatrix g = obj.matrix(1, kRows, 1, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) g[r][c] = v;
        return g;
    }
    gridmatrix keep(gridmatrix g) {
        extra.push_back(g);
        return g;
    }
    void step(long y, long m, long d, long h, const std::vector<int>& entries) {
        obj.SetDate(h, d, m, y);
        for (int i : entries) obj.ProcessGridOutput(i, 1, 0);
    }
    // Cell values of an ASCII grid file, row by row.
    std::vector<double> read(const std::string& name) {
        std::istringstream in(testsupport::ReadFile(tmp.file(name)));
        std::string line;
        for (int i = 0; i < 6; ++i) std::getline(in, line);
        std::vector<double> v;
        double x;
        while (in >> x) v.push_back(x);
        return v;
    }
    double cell(const std::string& name, int r, int c) { return read(name).at((r - 1) * kCols + (c - 1)); }
};

}  // namespace

// Daily steps from 30 December 1999 to 2 March 2000 (a year end, month ends and the
// leap February): the period grids recomputed from the per-step grids with numpy.
TEST(TimedGridOutput, PeriodSumsMeansAndExtremesMatchTheStepGrids) {
    Fixture x;
    x.obj.SetEndTime(2000, 3, 2, 24);
    struct Grid {
        const char* base;
        int writecode;
        const char* period;
        const char* op;
    } grids[] = {
        {"msum", 32, "month", "sum"}, {"mmean", 72, "month", "mean"}, {"ysum", 22, "year", "sum"},
        {"ymean", 62, "year", "mean"}, {"rsum", 12, "run", "sum"},    {"rmean", 52, "run", "mean"},
        {"dsum", 42, "day", "sum"},    {"dmean", 82, "day", "mean"},  {"ext", 302, "run", "min"},
    };
    x.obj.WriteGrid("zones.asc", x.zone, true, true, false);
    std::vector<int> entries;
    for (const Grid& g : grids) {
        const int i = x.obj.FirstFreeGridIndex();
        x.obj.RegisterGrid(i, std::string(g.base) + ".asc", x.values, nullptr, 0, g.base, g.writecode, 1, kRows);
        entries.push_back(i);
    }
    int n = 0;
    bool minWrittenEarly = false;
    for (long t = 0; t < 64; ++t) {
        // calendar walk from 1999-12-30
        long y = 1999, m = 12, d = 30 + t;
        while (d > DaysInMonth(m, y)) {
            d -= DaysInMonth(m, y);
            if (++m > 12) m = 1, ++y;
        }
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) x.values[r][c] = std::fmod(n * 7.3 + r * 3.1 + c * 1.7, 11.0) - 3.5;
        x.values[2][2] = (n % 3 == 0) ? NODATA : x.values[2][2];  // some steps without a value
        if (m == 2) x.values[3][3] = NODATA;                      // no value in all of February
        x.values[1][5] = 42;                                      // outside the zone grid's data
        x.step(y, m, d, 24, entries);
        if (t < 63) minWrittenEarly |= std::filesystem::exists(x.tmp.file("ext.min"));
        ++n;
    }
    EXPECT_FALSE(minWrittenEarly);
    const auto files = FilesIn(x.tmp.path());
    for (const char* name : {"msum_9912.sum", "msum_0001.sum", "msum_0002.sum", "mmean_0002.mit", "dsum_0002.28s", "ysum_9900.sum",
                             "ymean_9900.mit", "rsum.sum", "rmean.mit", "dsum_0002.29s", "dmean_9912.31m",
                             "ext.min", "ext.max", "msum.asc", "msum_20000229.024"})
        EXPECT_TRUE(files.count(name)) << name;
    // periods not ended at the end of the run are not written
    for (const char* name : {"msum_0003.sum", "ysum_0000.sum"}) EXPECT_FALSE(files.count(name)) << name;

    // zone-nodata cells and a cell without a value in the month are nodata
    EXPECT_EQ(x.cell("msum_0002.sum", 1, 5), NODATA);
    EXPECT_EQ(x.cell("msum_0002.sum", 3, 3), NODATA);
    EXPECT_NE(x.cell("msum_0001.sum", 3, 3), NODATA);
    EXPECT_EQ(x.cell("ext.min", 4, 1), NODATA);

    for (const Grid& g : grids) {
        auto r = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                  "/tests/framework/writecode_check.py " + x.tmp.path().string() + " " + g.base +
                                  " " + x.tmp.file("zones.asc") + " " + g.period + " " + g.op);
        EXPECT_EQ(r.exitCode, 0) << g.base << ": " << r.output;
        EXPECT_EQ(r.output.rfind("OK", 0), 0u) << r.output;
        if (std::string(g.base) == "ext") {
            r = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                 "/tests/framework/writecode_check.py " + x.tmp.path().string() + " ext " +
                                 x.tmp.file("zones.asc") + " run max");
            EXPECT_EQ(r.output.rfind("OK 1", 0), 0u) << r.output;
        }
    }
}

// Which files each output call writes, by writecode digit: 12-hour steps with an hour
// shift of 1 (a day ends at hour 23) over a year end, the last step ending the run.
TEST(TimedGridOutput, WritecodeDigitTable) {
    struct Case {
        int writecode;
        std::vector<std::vector<std::string>> written;  // new files at registration, then per step
        bool restartState = false;                      // the grid is a start state a restart reads
    };
    const std::vector<Case> cases = {
        {0, {{}, {}, {}, {}, {}}},
        {1, {{}, {"g.asc"}, {}, {}, {}}},
        {2, {{}, {"g_19991231.011"}, {"g_19991231.023"}, {"g_20000101.011"}, {"g_20000101.023", "g.asc"}}},
        {3, {{}, {}, {}, {}, {"g.asc"}}},
        {4, {{}, {}, {"g.asc"}, {}, {}}},
        {5, {{}, {}, {"g_19991231.023"}, {}, {"g_20000101.023", "g.asc"}}},
        // Not at their period's end at the last step: the end state under the grid's name
        // for a start state a restart reads only.
        {6, {{}, {}, {"g_19991231.023"}, {}, {}}},
        {7, {{}, {}, {"g_19991231.023"}, {}, {}}},
        {6, {{}, {}, {"g_19991231.023"}, {}, {"g.asc"}}, true},
        {7, {{}, {}, {"g_19991231.023"}, {}, {"g.asc"}}, true},
        {8, {{"g.asc.filled"}, {}, {}, {}, {"g.asc"}}},
        {9, {{}, {}, {}, {}, {}}},
        {10, {{}, {}, {}, {}, {"g.sum"}}},
        {50, {{}, {}, {}, {}, {"g.mit"}}},
        {20, {{}, {}, {"g_9900.sum"}, {}, {}}},
        {60, {{}, {}, {"g_9900.mit"}, {}, {}}},
        {30, {{}, {}, {"g_9912.sum"}, {}, {}}},
        {70, {{}, {}, {"g_9912.mit"}, {}, {}}},
        {40, {{}, {}, {"g_9912.31s"}, {}, {"g_0001.01s"}}},
        {80, {{}, {}, {"g_9912.31m"}, {}, {"g_0001.01m"}}},
        {90, {{}, {}, {}, {}, {}}},
        {100, {{}, {}, {}, {}, {"g.min"}}},
        {200, {{}, {}, {}, {}, {"g.max"}}},
        {300, {{}, {}, {}, {}, {"g.min", "g.max"}}},
        {400, {{}, {}, {}, {}, {}}},
    };
    const long dates[4][4] = {{1999, 12, 31, 11}, {1999, 12, 31, 23}, {2000, 1, 1, 11}, {2000, 1, 1, 23}};
    for (const Case& k : cases) {
        Fixture x;
        x.obj.hourShift = 1;
        x.obj.SetEndTime(2000, 1, 1, 23);
        x.obj.SetDate(11, 31, 12, 1999);
        auto before = FilesIn(x.tmp.path());
        auto newFiles = [&] {
            auto now = FilesIn(x.tmp.path());
            std::set<std::string> added;
            std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                                std::inserter(added, added.end()));
            before = now;
            return added;
        };
        x.obj.RegisterGrid(2, "g.asc", x.values, nullptr, 0, "g", k.writecode, 1, kRows);
        if (k.restartState) x.obj.SetRestartState(2);
        EXPECT_EQ(newFiles(), std::set<std::string>(k.written[0].begin(), k.written[0].end()))
            << "writecode " << k.writecode << " at registration";
        for (int s = 0; s < 4; ++s) {
            x.step(dates[s][0], dates[s][1], dates[s][2], dates[s][3], {2});
            EXPECT_EQ(newFiles(), std::set<std::string>(k.written[s + 1].begin(), k.written[s + 1].end()))
                << "writecode " << k.writecode << " at step " << s + 1;
        }
    }
}

TEST(TimedGridOutput, RepeatedDatesStacksAndNames) {
    Fixture x;
    x.obj.SetEndTime(2001, 1, 1, 24);
    // two calls at one date: the second name carries the repeat count
    x.obj.RegisterGrid(2, "sub/runoff.v1.asc", x.values, nullptr, 0, "runoff", 2, 1, kRows);
    std::filesystem::create_directory(x.tmp.file("sub"));
    x.step(2000, 6, 1, 5, {2});
    x.step(2000, 6, 1, 5, {2});
    x.step(2000, 6, 1, 5, {2});
    x.step(2000, 6, 1, 6, {2});
    const auto sub = FilesIn(x.tmp.file("sub"));
    EXPECT_EQ(sub, (std::set<std::string>{"runoff_20000601.005", "runoff_20000601.005_001",
                                          "runoff_20000601.005_002", "runoff_20000601.006"}));
    // a name without '.' gets the stamp after the whole name
    x.obj.RegisterGrid(3, "plain", x.values, nullptr, 0, "plain", 20, 1, kRows);
    x.step(2000, 12, 31, 24, {3});
    EXPECT_TRUE(std::filesystem::exists(x.tmp.file("plain_0000.sum")));

    // stacks: units 2 cuts the base to four characters, again under the file name at the end
    gridstack st = x.obj.matrix3d(1, kRows, 1, kCols, 2, kRows);
    x.obj.RegisterGrid(4, "soilwater.stk", nullptr, st, 2, "soilwater", 2, 1, kRows);
    x.obj.SetDate(24, 31, 12, 2000);
    x.obj.WriteOutputStack(4);
    EXPECT_TRUE(std::filesystem::exists(x.tmp.file("soil_20001231.024")));
    x.obj.SetDate(24, 1, 1, 2001);
    x.obj.WriteOutputStack(4);
    EXPECT_TRUE(std::filesystem::exists(x.tmp.file("soil_20010101.024")));
    EXPECT_TRUE(std::filesystem::exists(x.tmp.file("soilwater.stk")));
    x.obj.ReleaseGrid(4);
    x.obj.free_matrix3d(st, 1, kRows);
}

// A stack written under a dated name per day leaves the run's end state under its file
// name when the run ends inside a day where it is a start state a restart reads, as a
// grid of units 5 to 7 does; another stack does not.
TEST(TimedGridOutput, DailyDatedStackLeavesTheEndStateInsideADay) {
    for (const bool state : {true, false}) {
        SCOPED_TRACE(state ? "a start state" : "another stack");
        Fixture x;
        x.obj.SetEndTime(2000, 6, 15, 12);
        gridstack st = x.obj.matrix3d(1, kRows, 1, kCols, 2, kRows);
        x.obj.RegisterGrid(2, "soilwater.stk", nullptr, st, 2, "soilwater", 5, 1, kRows);
        if (state) x.obj.SetRestartState(2);
        x.obj.SetDate(24, 14, 6, 2000);
        x.obj.WriteOutputStack(2);
        x.obj.SetDate(12, 15, 6, 2000);
        x.obj.WriteOutputStack(2);
        EXPECT_TRUE(std::filesystem::exists(x.tmp.file("soil_20000614.024")));
        EXPECT_EQ(std::filesystem::exists(x.tmp.file("soilwater.stk")), state);
        x.obj.ReleaseGrid(2);
        x.obj.free_matrix3d(st, 1, kRows);
    }
}

// A stack written by its grid's writecode (a tracer's soil stack under the tracer's
// gridcode) leaves its end state under its file name at the run's last step where the
// code writes the grid's but no stack (units 6, 7, 8), and nothing before; a stack
// without the mark writes nothing with those units.
TEST(TimedGridOutput, StackWrittenByItsGridsCodeLeavesTheEndState) {
    for (int code : {6, 7, 8, 36}) {
        for (bool marked : {false, true}) {
            Fixture x;
            x.obj.SetEndTime(2000, 6, 15, 12);
            gridstack st = x.obj.matrix3d(1, kRows, 1, kCols, 2, kRows);
            x.obj.RegisterGrid(2, "tr_nitunsat.asc", x.values, st, 2, "concstor_tracer_1_unsatzon_model", code, 1,
                               kRows);
            if (marked) x.obj.SetStackEndAsGrid(2);
            // 30 April and 31 May end their months, 14 June its day: no stack yet.
            for (long m : {4L, 5L}) {
                x.obj.SetDate(24, m == 4 ? 30 : 31, m, 2000);
                x.obj.WriteOutputStack(2);
            }
            x.obj.SetDate(24, 14, 6, 2000);
            x.obj.WriteOutputStack(2);
            EXPECT_FALSE(std::filesystem::exists(x.tmp.file("tr_nitunsat.asc"))) << code << " " << marked;
            x.obj.SetDate(12, 15, 6, 2000);
            x.obj.WriteOutputStack(2);
            EXPECT_EQ(std::filesystem::exists(x.tmp.file("tr_nitunsat.asc")), marked) << code;
            x.obj.ReleaseGrid(2);
            x.obj.free_matrix3d(st, 1, kRows);
        }
    }
}

TEST(TimedGridOutput, StackRefreshFeedsTheMinimum) {
    Fixture x;
    x.obj.SetEndTime(2000, 1, 2, 24);
    gridstack st = x.obj.matrix3d(1, kRows, 1, kCols, 2, kRows);
    gridmatrix g = x.keep(x.grid(100));
    x.obj.RegisterGrid(2, "w.asc", g, st, 2, "w", 100, 1, kRows);
    for (int day = 1; day <= 2; ++day) {
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) st[r][c][1] = r * 10 + c + (day == 1 ? 0.5 : 0);
        x.step(2000, 1, day, 24, {2});
    }
    // the grid holds level 1 of the stack on active cells only
    EXPECT_EQ(g[2][3], 23);
    EXPECT_EQ(g[1][5], 100);
    EXPECT_EQ(x.cell("w.min", 2, 3), 23);
    EXPECT_EQ(x.cell("w.min", 1, 5), NODATA);
    x.obj.ReleaseGrid(2);
    x.obj.free_matrix3d(st, 1, kRows);
}

// Vegetation-period sums and means: only cells in their vegetation period add, the
// mean divides by the duration, and a duration of zero or less gives nodata.
TEST(TimedGridOutput, VegetationPeriod) {
    Fixture x;
    x.obj.SetEndTime(2030, 1, 1, 24);
    gridmatrix start = x.keep(x.grid(1)), stop = x.keep(x.grid(-1)), duration = x.keep(x.grid(4));
    start[1][1] = -1;       // not yet started: never adds
    duration[1][2] = 0;     // no duration
    duration[1][3] = -2;
    x.obj.RegisterGrid(2, "start.asc", start, nullptr, 0, "VegetationStart2", 0, 1, kRows);
    x.obj.RegisterGrid(3, "stop.asc", stop, nullptr, 0, "VegetationStop2", 0, 1, kRows);
    x.obj.RegisterGrid(4, "dur.asc", duration, nullptr, 0, "VegetationDuration2", 0, 1, kRows);
    gridmatrix a = x.keep(x.grid(2)), b = x.keep(x.grid(2));
    x.obj.RegisterGrid(5, "et_Layer_2.asc", a, nullptr, 0, "et", 2000, 1, kRows);
    x.obj.RegisterGrid(6, "pr_Layer_2.asc", b, nullptr, 0, "pr", 1000, 1, kRows);
    b[2][2] = NODATA;
    for (int day = 1; day <= 3; ++day) x.step(2024, 7, day, 24, {5, 6});
    for (int i : {5, 6}) x.table.entries[i].writeRequest = x.table.entries[i].resetRequest = 1;
    x.step(2024, 7, 4, 24, {5, 6});
    EXPECT_EQ(x.cell("et_Layer_2_0024_vegper.mit", 2, 2), 8.0 / 4);
    EXPECT_EQ(x.cell("et_Layer_2_0024_vegper.mit", 1, 1), NODATA);  // no value in the period
    EXPECT_EQ(x.cell("et_Layer_2_0024_vegper.mit", 1, 2), NODATA);  // duration 0
    EXPECT_EQ(x.cell("et_Layer_2_0024_vegper.mit", 1, 3), NODATA);  // negative duration
    EXPECT_EQ(x.cell("et_Layer_2_0024_vegper.mit", 4, 1), NODATA);  // outside the zone grid
    EXPECT_EQ(x.cell("pr_Layer_2_0024_vegper.sum", 2, 3), 8.0);
    EXPECT_EQ(x.cell("pr_Layer_2_0024_vegper.sum", 2, 2), NODATA);  // only nodata values
    // after the reset the sum starts again
    x.step(2025, 7, 1, 24, {6});
    x.table.entries[6].writeRequest = 1;
    x.step(2025, 7, 2, 24, {6});
    EXPECT_EQ(x.cell("pr_Layer_2_0025_vegper.sum", 2, 3), 4.0);

    // without the vegetation grids of the layer the output is error 33
    gridmatrix c = x.keep(x.grid(1));
    x.obj.RegisterGrid(7, "q_Layer_3.asc", c, nullptr, 0, "q", 1000, 1, kRows);
    int code = 0;
    try {
        x.step(2025, 7, 3, 24, {7});
    } catch (int e) {
        code = e;
    }
    EXPECT_EQ(code, 33);
    EXPECT_NE(x.console.str().find("VegetationStart3 not found in memory"), std::string::npos);
}

// Output never replaces a file the run read: it goes to the output directory under
// the file's own name, and ".out" follows when that is an input file as well.
TEST(TimedGridOutput, InputFilesAreNeverOverwritten) {
    Fixture x;
    const std::string in = x.tmp.file("in");
    const std::string out = x.tmp.file("out");
    std::filesystem::create_directory(in);
    std::filesystem::create_directory(out);
    x.obj.outputDirectory = out + "/";
    x.obj.hasOutputDirectory = true;
    x.obj.SetEndTime(2000, 1, 1, 24);
    const std::string original = "ncols 5\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nnodata_value -9999\n"
                                 "1 2 3 4 5\n1 2 3 4 5\n1 2 3 4 5\n1 2 3 4 5\n";
    testsupport::WriteFile(in + "/soil.asc", original);
    gridmatrix g = nullptr;
    x.obj.ReadGrid(in + "/soil.asc", &g, 0, true, false, 0, false, true, false);
    x.keep(g);
    x.obj.RegisterGrid(2, in + "/soil.asc", g, nullptr, 0, "soil", 1, 1, kRows);
    x.step(2000, 1, 1, 24, {2});
    x.step(2000, 1, 1, 24, {2});
    EXPECT_EQ(testsupport::ReadFile(in + "/soil.asc"), original);
    EXPECT_TRUE(std::filesystem::exists(out + "/soil.asc"));
    const std::string log = x.console.str();
    const size_t first = log.find("the output of grid soil under");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("the output of grid soil under", first + 1), std::string::npos) << "warned once";

    // read from the output directory itself: the name gets ".out"
    testsupport::WriteFile(out + "/lai.asc", original);
    gridmatrix h = nullptr;
    x.obj.ReadGrid(out + "/lai.asc", &h, 0, true, false, 0, false, true, false);
    x.keep(h);
    x.obj.RegisterGrid(3, "lai.asc", h, nullptr, 0, "lai", 1, 1, kRows);
    x.step(2000, 1, 1, 24, {3});
    EXPECT_EQ(testsupport::ReadFile(out + "/lai.asc"), original);
    EXPECT_TRUE(std::filesystem::exists(out + "/lai.asc.out"));
}

// Grids computed in sub-steps: the period sums and the extremes over the run take the
// step's water over its sub-steps (amounts summed, rates averaged), not the last
// sub-step's value left in the grid; a grid without period sums or extremes is not kept.
// Two daily steps of four sub-steps ending January 2000, each sub-step's values known.
TEST(TimedGridOutput, SubstepGridsEnterThePeriodSumsWithEverySubstep) {
    Fixture x;
    x.obj.SetEndTime(2000, 1, 31, 24);
    gridmatrix amount = x.keep(x.grid(0)), rate = x.keep(x.grid(0)), plain = x.keep(x.grid(0));
    const int ia = x.obj.FirstFreeGridIndex();
    x.obj.RegisterGrid(ia, "amount.asc", amount, nullptr, 0, "amount", 30, 1, kRows);
    const int ir = x.obj.FirstFreeGridIndex();
    x.obj.RegisterGrid(ir, "rate.asc", rate, nullptr, 0, "rate", 70, 1, kRows);
    const int ip = x.obj.FirstFreeGridIndex();
    x.obj.RegisterGrid(ip, "plain.asc", plain, nullptr, 0, "plain", 1, 1, kRows);
    gridmatrix extreme = x.keep(x.grid(0));
    const int ie = x.obj.FirstFreeGridIndex();
    x.obj.RegisterGrid(ie, "extreme.asc", extreme, nullptr, 0, "extreme", 300, 1, kRows);
    substepsums sums;
    sums.Bind(x.table,
              {{ia, substepsums::AMOUNT}, {ir, substepsums::RATE}, {ip, substepsums::AMOUNT}, {ie, substepsums::AMOUNT}},
              NODATA, kCols);
    EXPECT_EQ(x.table.entries[static_cast<size_t>(ip)].stepWater, nullptr);
    constexpr int S = 4;
    double wantSum = 0, wantMean = 0;
    for (int day = 30; day <= 31; ++day) {
        double stepRate = 0;
        for (int l = 1; l <= S; ++l) {
            const double v = day * 10 + l;  // water of the sub-step at cell (2, 3)
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) amount[r][c] = rate[r][c] = plain[r][c] = extreme[r][c] = v;
            amount[4][4] = l == 2 ? NODATA : v;  // a sub-step without a value adds nothing
            sums.Add(l == 1, S);
            wantSum += v;
            stepRate += v / S;
        }
        wantMean += stepRate / 2;
        x.step(2000, 1, day, 24, {ia, ir, ip, ie});
    }
    EXPECT_DOUBLE_EQ(x.cell("amount_0001.sum", 2, 3), wantSum);
    EXPECT_DOUBLE_EQ(x.cell("amount_0001.sum", 4, 4), wantSum - 302 - 312);
    EXPECT_DOUBLE_EQ(x.cell("rate_0001.mit", 2, 3), wantMean);
    EXPECT_EQ(x.cell("amount_0001.sum", 1, 5), NODATA);
    // The extremes are of the steps' water: days 30 and 31 gave 1210 and 1250.
    EXPECT_DOUBLE_EQ(x.cell("extreme.min", 2, 3), 301 + 302 + 303 + 304);
    EXPECT_DOUBLE_EQ(x.cell("extreme.max", 2, 3), 311 + 312 + 313 + 314);
    // The step's grid itself stays the last sub-step's.
    EXPECT_DOUBLE_EQ(x.cell("plain.asc", 2, 3), 314);
    sums.Release(x.table);
    EXPECT_EQ(x.table.entries[static_cast<size_t>(ia)].stepWater, nullptr);
}
