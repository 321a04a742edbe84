/*
 * Runs the settings object on small control files and checks what it has derived from them: output
 * settings, model time, zone table, cell sizes, and standard and periodic grids. A test usually
 * replaces a few sections of a basic control file, puts its grid files into the fixture's
 * temporary directory before the run, and then compares the returned code or the public state of
 * the object. Methods called after the run read files by relative names, so those tests switch the
 * working directory themselves and restore it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "settings/defaultini.h"
#include "settings_run_fixture.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using InitRun = SettingsRun;

TEST(SettingsObject, InitialisesInTwentyFourCallsAndHandsOverOnce) {
    InitRun s;
    ASSERT_EQ(s.run(BasicControlFile()), 0) << s.console.str();
    EXPECT_EQ(s.calls, 24);
    ModelSettings m;
    s.ini->GetSettings(m);
    EXPECT_EQ(m.controlFile, "c.ctl.$$$");
    EXPECT_EQ(m.ncols, 4);
    EXPECT_EQ(m.nrows, 3);
    EXPECT_EQ(m.xllcorner, 500000);
    EXPECT_EQ(m.cellsize, 100);
    EXPECT_EQ(m.endYear, 2000);
    EXPECT_EQ(m.latitude, 47.5);
    // A fresh object, so that an empty name proves the second call filled in nothing; reusing m
    // would still show the first result.
    ModelSettings again;
    s.ini->GetSettings(again);
    EXPECT_EQ(again.controlFile, "");
    EXPECT_NE(s.console.str().find("check_SOIL_Codes..."), std::string::npos);
}

TEST(SettingsObject, OutputSettingsAndModelTime) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> replace;
        int error;
        std::function<void(const defaultini&)> check;
    };
    // Each case replaces sections of the basic control file. A repeated number in the output list
    // (20 twice) gives 97, while "2 1\n5" is accepted because the entries may be spread over lines
    // in any way. Dates that are out of range are corrected, but a missing number, a year such as
    // "20l5" or an end before the start gives 17.
    std::vector<Case> cases = {
        {{{"[output_interval]", "60\n5\n7\n-30\nWriteAsciiGrids = 1\n  WriteNetcdfGrids=1\n\nWriteDoubleGrids = 1\n"}},
         0,
         [](const defaultini& d) {
             EXPECT_EQ(d.outputInterval, 60);
             // Entries out of range are replaced, not refused: with 5, 7 and -30 in the section
             // the switches end up as 1 and 0 and the minutes as 0.
             EXPECT_EQ(d.firstSwitch, 1);
             EXPECT_EQ(d.secondSwitch, 0);
             EXPECT_EQ(d.min_to_int_end, 0);
             EXPECT_TRUE(d.writeAscii);
             EXPECT_TRUE(d.writeNetcdf);
             // The empty line ends the section, so the WriteDoubleGrids entry behind it has no
             // effect. Leading blanks and a missing space around "=" do no harm.
             EXPECT_FALSE(d.writeDouble);
         }},
        // the derived grids cannot be written into a directory that does not exist
        {{{"[output_interval]", "24\n0\n1\n60\nDefaultOutputDirectory = /out/run1 ; comment\n"}},
         26,
         [](const defaultini& d) {
             // The text from the semicolon on is dropped, together with the blank before it. These
             // values can be checked although the run ends with 26, since they were read before
             // the failure.
             EXPECT_EQ(d.outputDirectory, "/out/run1");
             EXPECT_EQ(d.min_to_int_end, 60);
             EXPECT_EQ(d.GetHourShift(), 1);
         }},
        {{{"[output_list]", "3\n10\n20\n20\n"}}, 97, nullptr},
        {{{"[output_list]", "2 1\n5\n"}}, 0, [](const defaultini& d) { EXPECT_EQ(d.outputList, (std::vector<int>{1, 5})); }},
        {{{"[output_list]", "x\n"}}, 17, nullptr},
        // The start day is bounded by February of the start year, the end day by that of
        // the end year: 29.2.2000 stays a start in a run that ends in 2001, 29.2.2001 does not.
        {{{"[model_time]", "0\n29\n2\n2000\n24\n29\n2\n2001\n"}},
         0,
         [](const defaultini& d) {
             EXPECT_EQ(d.startDate[1], 29);
             EXPECT_EQ(d.endDate[1], 28);
         }},
        {{{"[model_time]", "0\n29\n2\n2001\n24\n29\n2\n2004\n"}},
         0,
         [](const defaultini& d) {
             EXPECT_EQ(d.startDate[1], 28);
             EXPECT_EQ(d.endDate[1], 29);
         }},
        {{{"[model_time]", "0\n1\n1\n99\n24\n31\n4\n2001\n"}},
         0,
         [](const defaultini& d) {
             // A two-digit year counts from 1900, so 99 becomes 1999, and 31 April is cut to the
             // 30th.
             EXPECT_EQ(d.startDate[3], 1999);
             EXPECT_EQ(d.endDate[1], 30);
         }},
        {{{"[model_time]", "0\n0\n13\n1899\n24\n29\n2\n1900\n"}},
         0,
         [](const defaultini& d) {
             // Day 0 is raised to 1 and month 13 lowered to 12. The end day becomes 28 because
             // 1900, divisible by 100 but not by 400, is no leap year.
             EXPECT_EQ(d.startDate[1], 1);
             EXPECT_EQ(d.startDate[2], 12);
             EXPECT_EQ(d.endDate[1], 28);
         }},
        {{{"[model_time]", "0\n1\n1\n2000\n24\n31\n"}}, 17, nullptr},
        // an end before the start, and a year that is no whole number
        {{{"[model_time]", "0\n1\n1\n2000\n0\n31\n12\n1999\n"}}, 17, nullptr},
        {{{"[model_time]", "0\n1\n1\n2000\n0\n31\n12\n20l5\n"}}, 17, nullptr},
        {{{"[radiation_correction]", "<omit>"}}, 17, nullptr},
        {{{"[coordinates]", "<omit>"}}, 17, nullptr},
        {{{"[zone_grid]", "missing.asc\n"}}, 21, nullptr},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        InitRun s;
        EXPECT_EQ(s.run(BasicControlFile(cases[i].replace)), cases[i].error) << "case " << i << "\n" << s.console.str();
        // The check also runs for cases that expect an error, provided the object was created;
        // cases without a check hold nullptr.
        if (cases[i].check && s.ini) cases[i].check(*s.ini);
    }
}

TEST(SettingsObject, SubstepCount) {
    for (auto [body, expect] : std::vector<std::pair<std::string, int>>{{"", 1}, {"[soil_surface_groundwater_substeps]\n4\n", 4},
                                                                     {"[soil_surface_groundwater_substeps]\nx\n", -17},
                                                                     {"[soil_surface_groundwater_substeps]\n0\n", -17}}) {
        InitRun s;
        // Initialisation succeeds even with "x" or 0 in the substep section, because the value is
        // read and checked only by ReadSubstepCount.
        ASSERT_EQ(s.run(BasicControlFile({}, body)), 0);
        auto old = std::filesystem::current_path();
        std::filesystem::current_path(s.tmp.path());
        int n = 0;
        try {
            n = s.ini->ReadSubstepCount();
        } catch (int c) {
            // The thrown code is stored as a negative number so that it cannot be mistaken for a
            // count: 17 becomes -17.
            n = -c;
        }
        // The directory is restored after the catch block, so it happens for a refused value too.
        std::filesystem::current_path(old);
        EXPECT_EQ(n, expect) << body;
    }
}

TEST(SettingsObject, ZonesAndCellSizes) {
    InitRun s;
    ASSERT_EQ(s.run(BasicControlFile()), 0) << s.console.str();
    const zonetable& z = s.ini->Zones();
    ASSERT_EQ(z.count, 3);
    EXPECT_EQ(z.records[1].code, 2);
    EXPECT_EQ(z.records[2].code, 5);
    EXPECT_EQ(z.records[3].code, 7);
    // Indexed by zone code, with 0 for codes that do not occur. The highest code is 7, hence 8
    // entries; codes 2, 5 and 7 map to records 1, 2 and 3 in ascending order.
    EXPECT_EQ(z.codeToIndex, (std::vector<int32_t>{0, 0, 1, 0, 0, 2, 0, 3}));
    EXPECT_EQ(z.records[2].cellCount, 5);
    // Record 0 stands for the whole area: 10 cells of 100 by 100 give 100000, divided by 1e6 that
    // is 0.1.
    EXPECT_DOUBLE_EQ(z.records[0].share, 10 * 100 * 100 / 1e6);
    const auto& ex = s.ini->Extents();
    // First and last column with data in a row, both 1-based. Row 1 ends at column 3 because its
    // fourth cell is nodata, and row 3 starts at column 2.
    EXPECT_EQ(ex[1].first, 1);
    EXPECT_EQ(ex[1].last, 3);
    EXPECT_EQ(ex[3].first, 2);
    // no cell-size grid given: all three made and written beside the zone grid
    int rca = s.ini->GetGridIndex("RelCellArea", false), csx = s.ini->GetGridIndex("CellSizeX", false);
    // Both indices are used as subscripts below, so the test stops here if a grid was not made.
    ASSERT_GT(rca, 0);
    ASSERT_GT(csx, 0);
    EXPECT_EQ(s.table.entries[rca].grid[2][2], 1.0);
    EXPECT_EQ(s.table.entries[csx].grid[2][2], 100.0);
    EXPECT_EQ(s.table.entries[csx].grid[1][4], NODATA);
    EXPECT_TRUE(std::filesystem::exists(s.tmp.file("zones.$rca")));
    EXPECT_TRUE(std::filesystem::exists(s.tmp.file("zones.$csx")));
    EXPECT_TRUE(std::filesystem::exists(s.tmp.file("zones.$csy")));
    EXPECT_EQ(s.ini->GetMaxElevation(), 900);
}

TEST(SettingsObject, GivenCellSizes) {
    const std::string head =
        "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    auto grid = [&](double v) {
        std::string s = head;
        // std::to_string writes six decimals, so 1.0001 reaches the file as 1.000100 and keeps the
        // small difference that one case depends on.
        for (int r = 0; r < 3; ++r) s += std::to_string(v) + "\t" + std::to_string(v) + "\t" + std::to_string(v) + "\t" + std::to_string(v) + "\n";
        return s;
    };
    struct Case {
        std::vector<std::pair<std::string, double>> given;  // identifier, value
        int error;
        double x, y;
    };
    // A relative area of 4 alone gives square cells with sides of 100 * sqrt(4) = 200. With all
    // three grids the area has to fit: 50 * 200 / (100 * 100) = 1 passes, and 1.0001 is refused
    // with 66, as is a size of 0. A missing CellSizeY falls back to the header's cell size of 100.
    for (const Case& c : std::vector<Case>{{{{"RelCellArea", 4}}, 0, 200, 200},
                                           {{{"CellSizeX", 50}, {"CellSizeY", 200}, {"RelCellArea", 1}}, 0, 50, 200},
                                           {{{"CellSizeX", 50}, {"CellSizeY", 200}, {"RelCellArea", 1.0001}}, 66, 0, 0},
                                           {{{"CellSizeX", 0}, {"CellSizeY", 200}}, 66, 0, 0},
                                           {{{"CellSizeX", 50}}, 0, 50, 100}}) {
        InitRun s;
        std::string list = std::to_string(c.given.size()) + "\n";
        for (auto& [id, v] : c.given) {
            WriteFile(s.tmp.file(id + ".asc"), grid(v));
            list += id + ".asc " + id + " 0\n";
        }
        ASSERT_EQ(s.run(BasicControlFile({{"[standard_grids]", list}})), c.error) << list << s.console.str();
        // A refused run has no cell sizes to compare; the zeros in those cases are placeholders.
        if (c.error) continue;
        auto cell = [&](const char* id) { return s.table.entries[s.ini->GetGridIndex(id, false)].grid[2][2]; };
        EXPECT_DOUBLE_EQ(cell("CellSizeX"), c.x) << list;
        EXPECT_DOUBLE_EQ(cell("CellSizeY"), c.y) << list;
    }
}

TEST(SettingsObject, ZoneCodeErrors) {
    const std::string head =
        "ncols\t2\nnrows\t1\nxllcorner\t0\nyllcorner\t0\ncellsize\t10\nnodata_value\t-9999\n";
    struct Case {
        std::string cells;
        int error;
    };
    // Codes from 0 to 32767 are accepted; -1 and 32768 give 3, and a grid of nothing but nodata
    // gives 7.
    for (const Case& c : std::vector<Case>{{"3.0 3.9", 0}, {"-1 2", 3}, {"32767 0", 0}, {"32768 1", 3}, {"-9999 -9999", 7}}) {
        InitRun s;
        WriteFile(s.tmp.file("z.asc"), head + c.cells + "\n");
        WriteFile(s.tmp.file("d.asc"), head + "1 2\n");
        EXPECT_EQ(s.run(BasicControlFile({{"[zone_grid]", "z.asc\n"}, {"[elevation_model]", "d.asc\n"}})), c.error)
            << c.cells;
        if (c.error == 0 && c.cells == "3.0 3.9") {
            // Decimals are cut off, not rounded: 3.0 and 3.9 both become code 3 and form a single
            // zone.
            EXPECT_EQ(s.ini->Zones().count, 1);
        }
    }
}

// Every grid header is read alike: "NCOLS ..." in capitals, as the grid files of some
// tools have it, is read in the zone grid as in every other grid (the zone grid's own
// reader used to refuse it while the land-use grid took it).
TEST(SettingsObject, GridHeadersInCapitalsAreReadAlike) {
    const std::string lower = "ncols\t2\nnrows\t1\nxllcorner\t0\nyllcorner\t0\ncellsize\t10\nnodata_value\t-9999\n";
    const std::string upper = "NCOLS\t2\nNROWS\t1\nXLLCORNER\t0\nYLLCORNER\t0\nCELLSIZE\t10\nNODATA_VALUE\t-9999\n";
    // Gives the centre of the lower left cell in place of its corner. Half a cell is taken off, 5
    // - 10 / 2 = 0, so the corner agrees with the other two headers.
    const std::string centre = "NCOLS 2\nNROWS 1\nXLLCENTER 5\nYLLCENTER 5\nCELLSIZE 10\nNODATA_VALUE -9999\n";
    // The header of the zone grid varies independently of the one shared by the other grids, which
    // gives 3 * 2 = 6 runs, mixed spellings included.
    for (const std::string* zoneHead : {&lower, &upper, &centre})
        for (const std::string* gridHead : {&lower, &upper}) {
            InitRun s;
            WriteFile(s.tmp.file("z.asc"), *zoneHead + "3 3\n");
            WriteFile(s.tmp.file("d.asc"), *gridHead + "1 2\n");
            WriteFile(s.tmp.file("lu.asc"), *gridHead + "7 8\n");
            ASSERT_EQ(s.run(BasicControlFile({{"[zone_grid]", "z.asc\n"},
                                              {"[elevation_model]", "d.asc\n"},
                                              {"[standard_grids]", "1\nlu.asc some_grid 0\n"}})),
                      0)
                << zoneHead->substr(0, 5) << " " << gridHead->substr(0, 5) << "\n" << s.console.str();
            EXPECT_EQ(s.ini->ncols, 2);
            EXPECT_EQ(s.ini->xllcorner, 0);
            EXPECT_EQ(s.table.entries[s.ini->GetGridIndex("some_grid", false)].grid[1][2], 8);
        }
}

TEST(SettingsObject, StandardGridList) {
    InitRun s;
    const std::string list =
        "3\n"
        "dem.asc elevation 1\n"
        "sm.asc soil_moisture readcode = 0 ; defaultValue = 0.25 ; fillcode = 0 ; writecode = 2\n"
        "lat.asc latitude readcode = 0 ; fillcode = 0 ; outname = latout.asc\n";
    ASSERT_EQ(s.run(BasicControlFile({{"[standard_grids]", list}})), 0) << s.console.str();
    // The listed grids start at entry 3 of the table, so the third line of the list ends up at
    // index 5.
    EXPECT_EQ(s.table.entries[3].identifier, "elevation");
    EXPECT_EQ(s.table.entries[3].grid[2][4], 900);
    EXPECT_EQ(s.table.entries[4].identifier, "soil_moisture");
    // The value comes from defaultValue in the list and is set on cells of the zone grid; the cell
    // outside it in row 1 stays nodata.
    EXPECT_EQ(s.table.entries[4].grid[1][1], 0.25);
    EXPECT_EQ(s.table.entries[4].grid[1][4], NODATA);
    // The write code is split into its decimal digits: 2 gives 0 tens and 2 units.
    EXPECT_EQ(s.table.entries[4].tens, 0);
    EXPECT_EQ(s.table.entries[4].units, 2);
    // The index counts entries of the whole table, while the position in the message counts lines
    // of the list, hence 5 here and 3 there.
    EXPECT_EQ(s.table.latitudeIndex, 5);
    EXPECT_EQ(s.table.entries[5].outputName, "latout.asc");
    EXPECT_NE(s.console.str().find("found latitude grid on position: 3"), std::string::npos);

    InitRun bad;
    // A list line in the keyword form without a fillcode is refused, and the message counts the
    // grids from 1.
    EXPECT_EQ(bad.run(BasicControlFile({{"[standard_grids]", "1\nx.asc ident writecode = 1\n"}})), 17);
    EXPECT_NE(bad.console.str().find("error reading the fillcode for standard grid 1"), std::string::npos);
}

TEST(SettingsObject, PeriodicGridIsReReadAndRestored) {
    InitRun s;
    const std::string head =
        "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    WriteFile(s.tmp.file("lai.asc"), head + "1 1 1 1\n1 1 1 1\n1 1 1 1\n");
    // The suffix is year, month, day and hour, so this file belongs to 1 February 2000 at hour 0
    // and the next one to 1 January. The three files hold different values, so each value in the
    // result shows which file it came from.
    WriteFile(s.tmp.file("lai.asc_2000020100"), head + "2 2 2 2\n2 2 2 2\n2 2 2 2\n");
    WriteFile(s.tmp.file("lai.asc_2000010100"), head + "3 3 3 3\n3 3 3 3\n3 3 3 3\n");
    ASSERT_EQ(s.run(BasicControlFile({{"[standard_grids]", "1\nlai.asc lai 0 periodicity = 1 M 1 persistent = 0 3\n"}})), 0)
        << s.console.str();
    auto old = std::filesystem::current_path();
    // The dated files are looked up during the updates under the relative name from the list.
    std::filesystem::current_path(s.tmp.path());
    std::vector<double> seen;
    for (int day = 1; day <= 31 + 5; ++day) {
        // Days 1 to 31 are January, and 32 to 36 become 1 to 5 February. Each pass is one time
        // step of 1440 minutes, a whole day.
        long d = day <= 31 ? day : day - 31, m = day <= 31 ? 1 : 2;
        s.ini->UpdatePeriodicGrids(0, d, m, 2000, 1440);
        seen.push_back(s.table.entries[3].grid[2][2]);
    }
    std::filesystem::current_path(old);
    // re-read on the first step of each month, initial values back from the third step after it
    std::vector<double> expect(36, 1.0);
    // Index 0 is 1 January and index 31 is 1 February. Each dated value holds for three steps;
    // from index 3 and again from index 34 the initial 1 is back.
    expect[0] = expect[1] = expect[2] = 3;
    expect[31] = expect[32] = expect[33] = 2;
    EXPECT_EQ(seen, expect);
}
