// The vegetation grids continue from a saved state as they would have gone on: hourly
// steps of all four dynamic-phenology methods, split at an hour inside a day, give the
// straight run's grids at every later step; the reader refuses a damaged block whole.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "settings_run_fixture.h"

using testsupport::BasicControlFile;

namespace {

const std::string kAlbedoGrid = "albedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n";

// One entry of each dynamic method, with forcing from February on.
std::string Table() {
    const std::string keys =
        " RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; AltDep = 0 0 0 0 0;\n"
        " Albedo = 0.2 0.2 0.2 0.2 0.2; rsc = 60 60 60 60 60; LAI = 1 2 3 2 1; Z0 = 0.1 0.1 0.1 0.1 0.1;\n"
        " VCF = 0.5 0.6 0.7 0.6 0.5; RootDepth = 0.5 0.5 0.5 0.5 0.5;\n"
        " F* = 150; DP1_t1_dorm = 32; DP1_T_Bf = 0; JDReset_TStart = 5; maxStartJDforDP1 = 160;\n";
    const std::string dynamic = " JulDays = 30 -1 30 300 366;\n";
    return "4\n"
           "31 dp1 method DynamicPhenology_1 {\n" + keys + dynamic + "}\n"
           "32 dp2 method DynamicPhenology_2 {\n" + keys + dynamic +
           " DP2_t0_dorm = 300; DP2_t1_dorm = 32; DP2_T_Bf = 0; DP2_T_Bc = 2; DP2_Par_a = 300; DP2_Par_b = -0.02;\n}\n"
           "33 dp3 method DynamicPhenology_3 {\n" + keys +
           " JulDays = 1 100 200 300 366; ForcingThreshold = -1 60 -1 800 -1;\n}\n"
           "34 dp4 method DynamicPhenology_4 {\n" + keys + dynamic +
           " DP4_t0_dorm = 300; DP4_t1_dorm = 32; DP4_T0 = 3; DP4_T1 = 3; DP4_Par_a = 400; DP4_Par_b = -40;\n"
           " DP4_T_xylstop = -50; DP4_t_xs1 = 366; DP4_SPSLF = 3;\n}\n";
}

const char* const kGrids[] = {"albedo", "SurfaceEvaporationResistance", "root_depth1", "leaf_area_index1",
                              "vegetation_coverage_degree1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                              "RoughnessLength1", "VegetationStart1", "VegetationStop1", "VegetationDuration1",
                              "TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7", "SumOfForcingUnits1",
                              "Pheno_start1", "SumOfChillingUnits1", "FStar_ForcingThreshold1"};

const double kPi = std::acos(-1.0);
const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Settings of the year 2001 from the given hour, day and month, hourly (hour shift 1).
void Start(SettingsRun& s, int hour, int day, int month) {
    s.write("lu.asc", SettingsRun::Head() + "31 32 33 -9999\n34 31 32 33\n-9999 34 31 32\n");
    const std::string start = std::to_string(hour) + "\n" + std::to_string(day) + "\n" + std::to_string(month);
    ASSERT_EQ(s.run(BasicControlFile({{"[output_interval]", "24\n0\n0\n60\n"},
                                      {"[model_time]", start + "\n2001\n23\n31\n5\n2001\n"},
                                      {"[standard_grids]", "2\nlu.asc landuse 0\n" + kAlbedoGrid},
                                      {"[landuse_table]", Table()}})),
              0)
        << s.console.str();
}

// Every value of the compared grids and of the two stacks, cell by cell.
std::vector<double> Snapshot(const SettingsRun& s) {
    std::vector<double> v;
    for (const char* id : kGrids) {
        gridmatrix g = s.grid(id);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) v.push_back(g ? g[r][c] : NAN);
    }
    for (const char* id : {"TemperatureMOVAVG7", "MultipleStartTimes1"}) {
        const gridtableentry& e = s.table.entries[s.ini->GetGridIndex(id, true)];
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int l = 0; l <= e.stackLevels; ++l) v.push_back(e.stack[r][c][l]);
    }
    return v;
}

// Hourly steps from (hour, day, month) to 31 May 23 h; after each step f(step number).
// The air temperature swings over the day and warms through spring, differently per cell.
int Steps(SettingsRun& s, gridmatrix T, int hour, int day, int month, const std::function<void(long)>& f) {
    return s.inDir([&] {
        long step = 0;
        for (int m = month; m <= 5; ++m)
            for (int d = m == month ? day : 1; d <= kDays[m]; ++d)
                for (int h = m == month && d == day ? hour : 0; h <= 23; ++h) {
                    int D = d;
                    for (int k = 1; k < m; ++k) D += kDays[k];
                    for (int r = 1; r <= 3; ++r)
                        for (int c = 1; c <= 4; ++c)
                            T[r][c] = 8 - 12 * std::cos(2 * kPi * (D - 15) / 365.0) + 2 * std::sin(0.9 * D) +
                                      4 * std::sin(2 * kPi * h / 24.0) + 0.4 * (4 * r + c - 8);
                    s.ini->UpdatePeriodicGrids(h, d, m, 2001, 60);
                    s.ini->UpdateVegetationParameters(h, d, m, 2001, 60);
                    f(++step);
                }
    });
}

// The meteorological input's temperature grid, registered in a run.
struct temperaturegrid {
    SettingsRun& s;
    int index;
    gridmatrix T;
    explicit temperaturegrid(SettingsRun& run) : s(run), index(run.ini->FirstFreeGridIndex()) {
        T = s.ini->matrix(1, 3, 1, 4, 3);
        s.ini->RegisterGrid(index, "temperature", T, nullptr, 0, "temperature", 0, 1, 3);
    }
    ~temperaturegrid() {
        s.ini->ReleaseGrid(index);
        s.ini->free_matrix(T, 1, 3, 1, 4);
    }
};

}  // namespace

TEST(VegetationState, HourlySplitInsideADayContinuesAsTheStraightRun) {
    // The straight run, its state saved after 15 March 13 h.
    SettingsRun a;
    Start(a, 0, 1, 1);
    temperaturegrid ta(a);
    const std::string state = a.tmp.file("state.txt");
    std::vector<std::vector<double>> later;
    long day = 0, month = 0, year = 0;
    bool saved = false;
    const int split = (31 + 28 + 14) * 24 + 14;  // steps up to 15 March 13 h
    ASSERT_EQ(Steps(a, ta.T, 0, 1, 1,
                    [&](long step) {
                        if (step == split) {
                            a.ini->WriteVegetationState(state);
                            saved = a.ini->VegetationParameterDay(day, month, year);
                        }
                        if (step > split) later.push_back(Snapshot(a));
                    }),
              0)
        << a.console.str().substr(0, 4000);
    ASSERT_TRUE(saved);
    ASSERT_EQ(day, 14);  // the day end before the split
    // Each method started its vegetation after the split.
    gridmatrix ps = a.grid("Pheno_start1");
    EXPECT_GT(ps[2][2], 74);  // method 3
    EXPECT_GT(ps[1][2], 74);  // method 4
    EXPECT_GT(ps[2][1], 74);  // method 6

    // The continuation from the state, and one that starts without it.
    for (const bool restore : {true, false}) {
        SCOPED_TRACE(restore ? "from the state" : "without the state");
        SettingsRun b;
        Start(b, 14, 15, 3);
        temperaturegrid tb(b);
        if (restore) {
            ASSERT_EQ(b.inDir([&] { b.ini->ReadVegetationState(state); }), 0) << b.console.str();
            EXPECT_FALSE(b.logged("storage content file")) << b.console.str();
        }
        b.ini->RefillVegetationParameters(day, month, year);
        size_t differing = 0;
        ASSERT_EQ(Steps(b, tb.T, 14, 15, 3,
                        [&](long step) {
                            const size_t i = static_cast<size_t>(step - 1);
                            if (i < later.size() && Snapshot(b) != later[i]) ++differing;
                        }),
                  0)
            << b.console.str().substr(0, 4000);
        if (restore)
            EXPECT_EQ(differing, 0u) << "steps that differ from the straight run";
        else
            EXPECT_GT(differing, 1000u);  // the state matters for this set-up
    }
}

// A damaged block stops the run with code 71, naming the file's line, and leaves the
// grids as they were; a file without the block starts afresh with a WARNING.
TEST(VegetationState, ReaderRefusesADamagedBlockWhole) {
    SettingsRun a;
    Start(a, 0, 1, 1);
    temperaturegrid ta(a);
    const std::string good = a.tmp.file("good.txt");
    ASSERT_EQ(Steps(a, ta.T, 0, 1, 1, [&](long step) {
                  if (step == 24 * 40) a.ini->WriteVegetationState(good);
              }),
              0);
    const std::string text = testsupport::ReadFile(good);
    ASSERT_EQ(text.rfind("[vegetation]\n", 0), 0u) << text.substr(0, 200);

    SettingsRun b;
    Start(b, 0, 10, 2);
    const std::vector<double> before = Snapshot(b);
    // Replaces the first `from` of the good block by `to`.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) t.replace(at, from.size(), to);
        return t;
    };
    struct damage {
        const char* name;
        std::string block;
        std::vector<std::string> messages;
    };
    const std::vector<damage> cases = {
        {"a land-use code changed", replaced("31 32 33 34 (land-use codes)", "31 32 33 35 (land-use codes)"),
         {"line 3: land use 4 has code 35 in the state and 34 in this run's table"}},
        {"a flag of 2", replaced("0 (dynamic start flag", "2 (dynamic start flag"), {"must be 0 or 1"}},
        {"another grid size", replaced("3 4 (rows and columns of the grids)", "3 5 (rows and columns of the grids)"),
         {"line 7: the grids have 3 rows and 5 columns, the run's grid 3 and 4"}},
        {"a nan", replaced("(TemperatureAVG row 1)\n", "(TemperatureAVG row 1)\nnan "),
         {"TemperatureAVG at row 2, column 1 is \"nan\", not a finite number"}},
        {"a row without values", replaced("(SumOfForcingUnits1 row 2)", "\n(SumOfForcingUnits1 row 2)"),
         {"short line of SumOfForcingUnits1 row 3"}},
        {"the block cut short", text.substr(0, text.find("(Pheno_start1 row 3)\n") + 21),
         {"missing SumOfChillingUnits1 row 1"}},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.name);
        b.write("bad.txt", d.block);
        b.console.str("");
        EXPECT_EQ(b.inDir([&] { b.ini->ReadVegetationState(b.tmp.file("bad.txt")); }), 71) << b.console.str();
        for (const std::string& m : d.messages) EXPECT_TRUE(b.logged(m)) << m << "\n" << b.console.str();
        EXPECT_TRUE(b.logged("bad.txt")) << b.console.str();
        EXPECT_TRUE(Snapshot(b) == before) << "grids changed by a refused block";
    }
    // Rows are labelled: a row given twice is named and its copy left unread, so the
    // block reads as the good one; a row left out is refused, as the rows after it would
    // fill the wrong grid.
    {
        SettingsRun c;
        Start(c, 0, 10, 2);
        c.write("good.txt", text);
        ASSERT_EQ(c.inDir([&] { c.ini->ReadVegetationState(c.tmp.file("good.txt")); }), 0) << c.console.str();
        const std::vector<double> read = Snapshot(c);
        const size_t end = text.find("(VegetationStop1 row 2)\n") + std::string("(VegetationStop1 row 2)\n").size();
        const size_t begin = text.rfind('\n', end - 2) + 1;
        const std::string row = text.substr(begin, end - begin);
        c.write("doubled.txt", text.substr(0, end) + row + text.substr(end));
        c.console.str("");
        EXPECT_EQ(c.inDir([&] { c.ini->ReadVegetationState(c.tmp.file("doubled.txt")); }), 0) << c.console.str();
        EXPECT_TRUE(c.logged("[vegetation]: the row (VegetationStop1 row 2) is given twice; the second is left unread"))
            << c.console.str();
        EXPECT_TRUE(Snapshot(c) == read);
        c.write("left_out.txt", text.substr(0, begin) + text.substr(end));
        c.console.str("");
        EXPECT_EQ(c.inDir([&] { c.ini->ReadVegetationState(c.tmp.file("left_out.txt")); }), 71) << c.console.str();
        EXPECT_TRUE(c.logged("the row labelled (VegetationStop1 row 3) stands where (VegetationStop1 row 2) is due"))
            << c.console.str();
    }
    b.write("none.txt", "[routing_model]\n1 (x)\n");
    b.console.str("");
    EXPECT_EQ(b.inDir([&] { b.ini->ReadVegetationState(b.tmp.file("none.txt")); }), 0);
    EXPECT_TRUE(b.logged("no block [vegetation] in the storage content file")) << b.console.str();
    EXPECT_TRUE(Snapshot(b) == before);
}
