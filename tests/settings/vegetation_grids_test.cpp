// Per-layer vegetation parameter grids over a year of hourly and of daily steps, checked
// against an independent evaluation of the annual courses (vegetation_check.py), and
// the dynamic phenology's vegetation start against an independent forcing and chilling
// computation from the same temperatures (phenology_check.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "settings_run_fixture.h"

using testsupport::BasicControlFile;

namespace {

// Second entry of the [standard_grids] lists below, which begin with the count 2 and the land-use
// grid; the closing newline ends the list.
const std::string kAlbedoGrid = "albedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n";

// A one-line entry (monthly resistances) and a block whose roughness length is not set
// from the table (first digit of useInternalParameters 0).
const std::string kTable =
    "2\n"
    "10 meadow 0.2 81 82 83 84 85 86 87 88 89 90 91 92 60 120 240 300 1 2 3 4 0.01 0.02 0.03 0.04 "
    "0.5 0.6 0.7 0.8 0.1 0.2 0.3 0.4 0.25 3.45\n"
    "20 forest method VariableDayCount {\n"
    " RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; useInternalParameters = 01111111;\n"
    " StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 4;\n"
    " JDVegetationResetForBalance = 1; JDVegetationWriteForBalance = 200;\n"
    " JulDays = 15 110 180 250 340;\n"
    " Albedo = 0.15 0.18 0.2 0.17 0.15;\n rsc = 120 80 60 70 110;\n rs_interception = 25 20 15 18 25;\n"
    " rs_evaporation = 300 250 200 220 280;\n LAI = 0.5 3 6 5 0.5;\n Z0 = 0.5 1 1.5 1.5 0.5;\n"
    " VCF = 0.3 0.9 1 0.9 0;\n RootDepth = 0.5 0.8 1 1 0.5;\n AltDep = 0.03 0.02 0 -0.02 -0.03;\n}\n";

// VegetationDuration1 has to stay last: RunYear's snapshot leaves out the final entry, and a grid
// added behind it would drop out of the comparison while the duration came in.
const char* const kSampled[] = {"albedo",
                                "SurfaceEvaporationResistance",
                                "root_depth1",
                                "leaf_area_index1",
                                "vegetation_coverage_degree1",
                                "SurfaceCanopyResistance1",
                                "SurfaceIntercepResistance1",
                                "RoughnessLength1",
                                "VegetationStart1",
                                "VegetationStop1",
                                "VegetationDuration1"};

// Row and column count from 1, as in the grids. The list below leaves out (1,4) and (3,1), where
// the land-use grids written by the tests hold -9999, so ten cells remain.
struct cell {
    int r, c;
};
// The domain cells of testsupport::WriteSmallGrids, row by row.
const cell kCells[] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 2}, {3, 3}, {3, 4}};

std::string script(const char* name) { return std::string(PLUVO_SOURCE_DIR) + "/tests/settings/" + name; }

// month runs from 1 to 12 and is not checked. The 400-year rule matters here: 2000 is a leap year
// although it divides by 100.
int daysIn(int month, int year) {
    static const int d[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : d[month - 1];
}

// Calls f(day, month, year, dayOfYear) for every day of a year.
template <class F>
void forEachDay(int year, F&& f) {
    // Raised before each call, so f sees 1 on 1 January and 365 or 366 on 31 December.
    int D = 0;
    for (int m = 1; m <= 12; ++m)
        for (int d = 1; d <= daysIn(m, year); ++d) f(d, m, year, ++D);
}

// Steps through a year with hourly (hour shift 1) or daily (hour shift 24) steps, checks
// that the parameter grids change only at the last step of a day and has the day-end
// values checked independently.
void RunYear(int year, bool hourly) {
    // The land-use grid mixes the one-line entry 10 and the block entry 20, so both table forms
    // pass through the same run.
    SettingsRun s;
    s.write("lu.asc", SettingsRun::Head() + "10 20 20 -9999\n10 20 10 20\n-9999 20 10 20\n");
    const std::string y = std::to_string(year);
    ASSERT_EQ(s.run(BasicControlFile({{"[output_interval]", hourly ? "24\n0\n0\n60\n" : "24\n0\n0\n1440\n"},
                                      {"[model_time]", "0\n1\n1\n" + y + "\n23\n31\n12\n" + y + "\n"},
                                      {"[standard_grids]", "2\nlu.asc landuse 0\n" + kAlbedoGrid},
                                      {"[landuse_table]", kTable}})),
              0)
        << s.console.str();
    // The handles are fetched once and read again after every update, so the test relies on the
    // parameters being written in place.
    std::vector<gridmatrix> grids;
    for (const char* id : kSampled) {
        grids.push_back(s.grid(id));
        ASSERT_TRUE(grids.back()) << id;
    }
    // Entries 2 and 3 of the grid table are addressed by position; a change in the order in which
    // the run registers its grids would break this line and the write-day check below.
    gridmatrix lu = s.grid("landuse1"), dem = s.table.entries[2].grid;
    std::ofstream out(s.tmp.file("observed.txt"));
    // 17 significant digits carry a double through text unchanged, so the script compares the
    // values the model held.
    out.precision(17);
    // One line per cell and grid: kind, year, month, day, row, column, dem value, land use, grid
    // name, value. The order is the interface to vegetation_check.py and has to change together
    // with it.
    auto record = [&](const char* kind, int d, int m, int yr) {
        for (const cell& c : kCells)
            for (size_t g = 0; g < grids.size(); ++g)
                out << kind << " " << yr << " " << m << " " << d << " " << c.r << " " << c.c << " " << dem[c.r][c.c]
                    << " " << lu[c.r][c.c] << " " << kSampled[g] << " " << grids[g][c.r][c.c] << "\n";
    };
    auto snapshot = [&]() {
        std::vector<double> v;
        for (const cell& c : kCells)
            for (size_t g = 0; g + 1 < grids.size(); ++g) v.push_back(grids[g][c.r][c.c]);  // duration changes every step
        return v;
    };
    // Taken before the first update, so these are the values the initialisation itself left in the
    // grids.
    record("start", 1, 1, year);
    std::vector<double> before = snapshot();
    int changedOutsideDayEnd = 0, writeDayFlags = 0;
    const int code = s.inDir([&] {
        forEachDay(year, [&](int d, int m, int yr, int D) {
            // With daily steps hour 0 is both first and last, so the count of changes outside the
            // day's end can only rise in the hourly run.
            const int last = hourly ? 23 : 0;
            for (int h = 0; h <= last; ++h) {
                s.ini->UpdatePeriodicGrids(h, d, m, yr, hourly ? 60 : 1440);
                s.ini->UpdateVegetationParameters(h, d, m, yr, hourly ? 60 : 1440);
                const std::vector<double> now = snapshot();
                if (h != last && now != before) ++changedOutsideDayEnd;
                // Moved on at every step, so one early change counts once and not again at each
                // later hour of that day.
                before = now;
            }
            record("dayend", d, m, yr);
            // the table's write day (200) asks every registered grid for its vegetation-period output
            if (s.table.entries[3].writeRequest) {
                EXPECT_EQ(D, 200);
                ++writeDayFlags;
                // Cleared by hand so that a second request later in the year would be counted too;
                // the final count of 1 then means one request in the whole year. Day 200 comes
                // from JDVegetationWriteForBalance in kTable.
                s.table.entries[3].writeRequest = 0;
            }
        });
    });
    ASSERT_EQ(code, 0) << s.console.str().substr(0, 4000);
    // Closing flushes the records; the script started below reads the same file.
    out.close();
    EXPECT_EQ(changedOutsideDayEnd, 0);
    EXPECT_EQ(writeDayFlags, 1);
    EXPECT_FALSE(s.logged("ended the day"));
    EXPECT_TRUE(s.logged(std::string("   actual parameters 1.1.") + y + (hourly ? " 23. h" : " 0. h")));
    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " + script("vegetation_check.py") + " " +
                                    s.tmp.file("observed.txt") + " " + (hourly ? "24" : "1"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Asked for besides the exit code, so a script that ended with 0 without reporting a
    // comparison would still fail the test.
    EXPECT_NE(r.output.find("checked"), std::string::npos) << r.output;
}

}  // namespace

// 365 days of 24 steps; day 200, the write day, is 19 July.
TEST(VegetationGrids, HourlyYearMatchesIndependentCourses) { RunYear(2001, true); }

// With 29 February in the year every later date moves up one day number, so day 200 is 18 July
// here.
TEST(VegetationGrids, DailyLeapYearMatchesIndependentCourses) { RunYear(2000, false); }

TEST(VegetationGrids, NoDayEndWarnsAndKeepsStartValues) {
    SettingsRun s;
    s.write("lu.asc", SettingsRun::Head() + "10 20 20 -9999\n10 20 10 20\n-9999 20 10 20\n");
    // daily steps stamped 0 without an hour shift never reach the day's end
    ASSERT_EQ(s.run(BasicControlFile({{"[standard_grids]", "2\nlu.asc landuse 0\n" + kAlbedoGrid},
                                      {"[landuse_table]", kTable}})),
              0)
        << s.console.str();
    gridmatrix lai = s.grid("leaf_area_index1");
    // Cell (1,2) has land use 20, whose LAI goes from 0.5 at day 15 to 3 at day 110. Sixty days
    // reach well into that rise, so an unchanged value shows that the course was not applied.
    const double start = lai[1][2];
    ASSERT_EQ(s.inDir([&] {
        // Days 1 to 31 fall in January and 32 to 60 become 1 to 29 February, which exists in 2000.
        for (int d = 1; d <= 60; ++d) s.ini->UpdateVegetationParameters(0, d <= 31 ? d : d - 31, d <= 31 ? 1 : 2, 2000, 1440);
    }),
              0);
    EXPECT_EQ(lai[1][2], start);
    const std::string log = s.console.str();
    const size_t first = log.find("no step of 1.1.2000 ended the day");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("no step of", first + 1), std::string::npos);  // once
}

TEST(VegetationGrids, DynamicPhenologyStartsOnTheIndependentDay) {
    // Shared by all four entries. AltDep is 0 throughout, so terrain height shifts no date and
    // cells of one method differ only by their temperatures.
    const std::string keys =
        " RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; AltDep = 0 0 0 0 0;\n"
        " Albedo = 0.2 0.2 0.2 0.2 0.2; rsc = 60 60 60 60 60; LAI = 1 2 3 2 1; Z0 = 0.1 0.1 0.1 0.1 0.1;\n"
        " VCF = 0.5 0.6 0.7 0.6 0.5; RootDepth = 0.5 0.5 0.5 0.5 0.5;\n"
        " F* = 150; DP1_t1_dorm = 32; DP1_T_Bf = 0; JDReset_TStart = 5; maxStartJDforDP1 = 160;\n";
    // The second day is -1 for methods 1, 2 and 4. Entry 33 gives all its days and instead sets
    // ForcingThreshold at places 2 and 4, the places read from its stack at the end.
    const std::string dynamic = " JulDays = 30 -1 30 300 366;\n";
    const std::string table =
        "4\n"
        "31 dp1 method DynamicPhenology_1 {\n" + keys + dynamic + "}\n"
        "32 dp2 method DynamicPhenology_2 {\n" + keys + dynamic +
        " DP2_t0_dorm = 300; DP2_t1_dorm = 32; DP2_T_Bf = 0; DP2_T_Bc = 2; DP2_Par_a = 300; DP2_Par_b = -0.02;\n}\n"
        "33 dp3 method DynamicPhenology_3 {\n" + keys +
        " JulDays = 1 100 200 300 366; ForcingThreshold = -1 60 -1 800 -1;\n}\n"
        "34 dp4 method DynamicPhenology_4 {\n" + keys + dynamic +
        " DP4_t0_dorm = 300; DP4_t1_dorm = 32; DP4_T0 = 0; DP4_T1 = 3; DP4_Par_a = 400; DP4_Par_b = -40;\n"
        " DP4_T_xylstop = -50; DP4_t_xs1 = 366; DP4_SPSLF = 3;\n}\n";
    SettingsRun s;
    s.write("lu.asc", SettingsRun::Head() + "31 32 33 -9999\n34 31 32 33\n-9999 34 31 32\n");
    ASSERT_EQ(s.run(BasicControlFile({{"[output_interval]", "24\n0\n0\n60\n"},
                                      {"[model_time]", "0\n1\n1\n2001\n23\n31\n12\n2001\n"},
                                      {"[standard_grids]", "2\nlu.asc landuse 0\n" + kAlbedoGrid},
                                      {"[landuse_table]", table}})),
              0)
        << s.console.str();
    // the meteorological input's temperature grid
    const int ti = s.ini->FirstFreeGridIndex();
    gridmatrix T = s.ini->matrix(1, 3, 1, 4, 3);
    // Registered after the initialisation. The loop below rewrites T before each update, so every
    // step works with its own hour's temperatures.
    s.ini->RegisterGrid(ti, "temperature", T, nullptr, 0, "temperature", 0, 1, 3);
    // Method code of each cell in the order of kCells: the land use less 28, so 31 gives 3 and 34
    // gives 6. It must follow any change to lu.asc above.
    const int methods[10] = {3, 4, 5, 6, 3, 4, 5, 6, 3, 4};
    gridmatrix ps = s.grid("Pheno_start1");
    const int qi = s.ini->GetGridIndex("MultipleStartTimes1", true);
    ASSERT_TRUE(ps);
    ASSERT_GT(qi, 0);
    ASSERT_TRUE(s.table.entries[qi].stack);

    std::ofstream temps(s.tmp.file("temperatures.txt")), cells(s.tmp.file("cells.txt")), obs(s.tmp.file("observed.txt"));
    temps.precision(17);
    for (int i = 0; i < 10; ++i) cells << i << " " << methods[i] << "\n";
    std::map<int, int> startDay;
    // Starting at 0 means a start is recorded only after a negative value was seen at some day's
    // end.
    std::vector<double> previous(10, 0);
    const double pi = std::acos(-1.0);
    const int code = s.inDir([&] {
        forEachDay(2001, [&](int d, int m, int y, int D) {
            for (int h = 0; h <= 23; ++h) {
                temps << D;
                for (int i = 0; i < 10; ++i) {
                    // The yearly wave is lowest at day 15 (8 - 12 = -4) and peaks near 20 half a
                    // year later; the second sine adds a swing of about seven days, so warming is
                    // not steady.
                    const double base = 8 - 12 * std::cos(2 * pi * (D - 15) / 365.0) + 2 * std::sin(0.9 * D);
                    // The daily wave sums to zero over 24 hours and leaves the day's mean alone.
                    // The offsets run from -1.8 to +1.8 in steps of 0.4, giving each cell its own
                    // temperature sum.
                    const double t = base + 4 * std::sin(2 * pi * h / 24.0) + (i - 4.5) * 0.4;
                    T[kCells[i].r][kCells[i].c] = t;
                    temps << " " << t;
                }
                temps << "\n";
                // evapotranspiration off: the driver hands 1440 minutes to hourly steps
                s.ini->UpdatePeriodicGrids(h, d, m, y, 1440);
                s.ini->UpdateVegetationParameters(h, d, m, y, 1440);
            }
            for (int i = 0; i < 10; ++i) {
                const double p = ps[kCells[i].r][kCells[i].c];
                // The start day is the first day whose end finds the grid gone from negative to
                // positive; later flips are ignored.
                if (previous[static_cast<size_t>(i)] < 0 && p > 0 && !startDay.count(i)) startDay[i] = D;
                previous[static_cast<size_t>(i)] = p;
            }
        });
    });
    ASSERT_EQ(code, 0) << s.console.str().substr(0, 4000);
    for (int i = 0; i < 10; ++i) {
        const cell& c = kCells[i];
        if (methods[i] == 5) {
            // Method code 5 is checked through places 2 and 4 of the cell's stack, not through
            // Pheno_start1.
            const double* q = s.table.entries[qi].stack[c.r][c.c];
            obs << i << " q " << q[2] << " " << q[4] << "\n";
        } else {
            // -1 stands for no start found; the expectation below then names the cell, while the
            // file still gets a line for it.
            obs << i << " start " << (startDay.count(i) ? startDay[i] : -1) << "\n";
            EXPECT_TRUE(startDay.count(i)) << "cell " << i;
        }
    }
    temps.close();
    cells.close();
    obs.close();
    // The table entry goes before the memory it was registered with, and the bounds repeat those
    // of the allocation.
    s.ini->ReleaseGrid(ti);
    s.ini->free_matrix(T, 1, 3, 1, 4);
    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " + script("phenology_check.py") + " " +
                                    s.tmp.file("temperatures.txt") + " " + s.tmp.file("cells.txt") + " " +
                                    s.tmp.file("observed.txt"));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("checked 10"), std::string::npos) << r.output;
}

TEST(VegetationGrids, ParallelRowsCarryTheErrorOutOfTheLoop) {
    // Element 0 stays unused so that the index is the row. Each row writes only its own int, so
    // parallel rows need no lock.
    std::vector<int> done(201, 0);
    int code = 0;
    try {
        ParallelRows(1, 200, 100, [&](int r) {
            // An int thrown in a row has to reach the caller with its value.
            if (r == 57) throw 152;
            done[static_cast<size_t>(r)] = 1;
        });
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 152);
    // Reset so that the 152 from the first loop cannot be mistaken for the second loop's result.
    code = 0;
    try {
        ParallelRows(1, 200, 100, [&](int r) {
            if (r == 3) throw std::runtime_error("not an error code");
        });
    } catch (int c) {
        code = c;
    }
    // An exception that is not an int arrives as the code 103, so callers need to catch only int.
    EXPECT_EQ(code, 103);
    EXPECT_NO_THROW(ParallelRows(1, 200, 100, [&](int r) { done[static_cast<size_t>(r)] = 2; }));
    // The value 2 sets this loop's rows apart from the 1s left by the first, so the count proves
    // that all 200 rows ran after the two failures.
    EXPECT_EQ(std::count(done.begin() + 1, done.end(), 2), 200);
}
