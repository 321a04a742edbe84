// Code checks of the land-use, soil and irrigation grids: codes become 1-based table
// positions (checked against gdalinfo's histogram of the grid before and after), the
// multilayer layer codes, the errors naming the code, and periodic re-reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "settings_run_fixture.h"

using testsupport::BasicControlFile;

namespace {

const std::string kMeadow =
    " 0.2 80 80 70 60 50 50 50 50 60 70 80 80 60 120 240 300 1 2 4 1 0.02 0.05 0.1 0.02 0.5 0.8 0.9 0.5 0.2 0.3 "
    "0.3 0.2 0.3 150\n";

// The first line gives the number of rows. The order of codes matters: a row's place, counted from
// 1, is the value its code is replaced by. With {3, 5}, code 3 becomes 1 and code 5 becomes 2.
std::string landuseTable(const std::vector<int>& codes) {
    std::string s = std::to_string(codes.size()) + "\n";
    for (int c : codes) s += std::to_string(c) + " lu" + std::to_string(c) + kMeadow;
    return s;
}

std::string soilTable(const std::vector<int>& codes) {
    std::string s = std::to_string(codes.size()) + "\n";
    for (int c : codes) s += std::to_string(c) + " s" + std::to_string(c) + " 25 35 1e-5 300 1 0.45 0.05 2.0 1.4 4 0.2 1000 1\n";
    return s;
}

// Extra grid line for the runs with a landuse grid. The count at the head of [standard_grids] has
// to include it, so one landuse grid plus this line is written as 2.
const std::string kAlbedo = "albedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n";

// Non-zero bucket counts of gdalinfo's histogram of a grid file, sorted.
std::vector<long> histogramCounts(const std::string& file) {
    const auto r = testsupport::Run("gdalinfo -hist '" + file + "'");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const size_t at = r.output.find("buckets from");
    EXPECT_NE(at, std::string::npos) << r.output;
    std::vector<long> counts;
    if (at == std::string::npos) return counts;
    const size_t lineStart = r.output.find('\n', at) + 1;
    std::istringstream line(r.output.substr(lineStart, r.output.find('\n', lineStart) - lineStart));
    long v;
    while (line >> v)
        if (v > 0) counts.push_back(v);
    // Replacing codes moves them to other buckets, so the bucket order cannot be compared. Sorted,
    // the counts agree as long as each code goes to a position of its own.
    std::sort(counts.begin(), counts.end());
    return counts;
}

// The cells of the domain (zone grid data), rows 1 to 3.
std::vector<double> domain(std::vector<double> v) {
    // The later index goes first: erasing index 3 before it would move row 3, column 1 from index
    // 8 to 7.
    v.erase(v.begin() + 8);  // row 3, column 1
    v.erase(v.begin() + 3);  // row 1, column 4
    return v;
}

// Flattens the 3 by 4 grid row by row, with grid indices from 1, so row r, column c lands at (r -
// 1) * 4 + c - 1. Row 3, column 1 is index 8, for example.
std::vector<double> cells(gridmatrix g) {
    std::vector<double> v;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) v.push_back(g[r][c]);
    return v;
}

}  // namespace

TEST(CodeChecks, SoilCodesBecomePositionsWithTheSameHistogram) {
    SettingsRun s;
    // zones: nodata at row 1 column 4 and row 3 column 1; those cells are not checked
    s.write("soil.asc", SettingsRun::Head() + "10 20 30 20\n30 30 10 10\n99 20 20 10\n");
    // The table order 30, 10, 20 differs from the numeric order, so positions taken from sorted
    // codes would fail: row 1, 10 20 30 20, must become 2 3 1 3.
    ASSERT_EQ(s.run(BasicControlFile({{"[standard_grids]", "1\nsoil.asc soil_types 0\n"},
                                      {"[soil_table]", soilTable({30, 10, 20})}})),
              0)
        << s.console.str();
    gridmatrix g = s.grid("soil_types");
    ASSERT_TRUE(g);
    // a code used only outside the domain is replaced too; 99 has no entry and stays
    EXPECT_EQ(cells(g), (std::vector<double>{2, 3, 1, 3, 1, 1, 2, 2, 99, 3, 3, 2}));
    for (const char* line : {"1.: checking soil type codes", "2.:replacing soil type codes soil.asc",
                             "30 replaced by 1 ...", "10 replaced by 2 ...", "20 replaced by 3 ..."})
        EXPECT_TRUE(s.logged(line)) << line;

    // GTEST_SKIP leaves the test here, after the position checks, so without the tool just the
    // histogram comparison is lost.
    if (!testsupport::HaveTool("gdalinfo")) GTEST_SKIP() << "gdalinfo not installed";
    s.inDir([&] { s.ini->WriteGrid("after.asc", g, true, false, false); });
    const std::vector<long> before = histogramCounts(s.tmp.file("soil.asc"));
    EXPECT_EQ(before, histogramCounts(s.tmp.file("after.asc")));
    // Fixes the counts themselves, so that two empty or equally wrong results cannot pass: 99
    // occurs once, 30 three times, 10 and 20 four times each.
    EXPECT_EQ(before, (std::vector<long>{1, 3, 4, 4}));
}

TEST(CodeChecks, LanduseCodes) {
    struct Case {
        std::vector<int> codes;
        std::string grid;  // 12 cells, rows 1 to 3
        int error;
        std::vector<double> expect;
        std::vector<std::string> logged, notLogged;
    };
    // In the last case the 4 stands in row 2, column 2, a domain cell, so the run must stop with
    // 31 and name the code. A code without an entry is left alone only outside the domain.
    const std::vector<Case> cases = {
        // codes 2, 1: the values swap, none is replaced twice
        {{2, 1}, "1 2 2 1\n2 1 1 2\n1 1 2 2\n", 0, {2, 1, 1, 2, 1, 2, 2, 1, 2, 2, 1, 1}, {"2 replaced by 1 ...", "1 replaced by 2 ..."}, {}},
        // an entry whose code equals its position leaves its cells and logs nothing
        {{1, 5}, "1 5 5 1\n1 1 5 5\n1 1 1 5\n", 0, {1, 2, 2, 1, 1, 1, 2, 2, 1, 1, 1, 2}, {"5 replaced by 2 ..."}, {"1 replaced by"}},
        // a fractional code on a domain cell is checked and used as its integer part
        {{3, 7}, "3.7 7 3 3\n7 7 3 3\n3 3 3 7\n", 0, {1, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 2},
         {"1 cells of grid lu.asc (landuse) hold codes with a fractional part (the first 3.7 in row 1, column 1)"}, {}},
        {{3, 7}, "3 7 3 3\n7 4 3 3\n3 3 3 7\n", 31, {},
         {"land use 4 in grid lu.asc (landuse)\nis not present in the land use table in the control file \n" + std::string(71, '-')}, {}},
    };
    for (const Case& c : cases) {
        SettingsRun s;
        s.write("lu.asc", SettingsRun::Head() + c.grid);
        EXPECT_EQ(s.run(BasicControlFile({{"[standard_grids]", "2\nlu.asc landuse 0\n" + kAlbedo},
                                          {"[landuse_table]", landuseTable(c.codes)}})),
                  c.error)
            << c.grid << s.console.str();
        for (const std::string& l : c.logged) EXPECT_TRUE(s.logged(l)) << l << "\n" << s.console.str();
        for (const std::string& l : c.notLogged) EXPECT_FALSE(s.logged(l)) << l;
        if (c.error) continue;
        // without a multilayer table the land-use grid is layer 1
        EXPECT_EQ(s.ini->GetGridIndex("landuse", true), 0);
        ASSERT_TRUE(s.grid("landuse1"));
        EXPECT_EQ(cells(s.grid("landuse1")), c.expect) << c.grid;
        EXPECT_EQ(s.ini->LanduseLayerCount(), 1);
    }
}

TEST(CodeChecks, MultilayerCodesAndLayerCodes) {
    struct Case {
        std::string multilayer;
        std::string grid;
        int error;
        std::string message;
    };
    // With landuseTable({3, 5}) below, layer code 5 becomes 2 and 3 becomes 1. Entry 11 so gets
    // the layers 2, 1 and entry 12 gets 1, -9999, where -9999 marks a layer that is not there.
    const std::string ok = "2\n11 forest { Landuse_Layers = 5, 3; }\n12 grass { Landuse_Layers = 3, -9999; }\n";
    // 311 stands for a grid code without a multilayer entry, 312 for a fault within the multilayer
    // table. The last grid holds just 11 and still fails on entry 12, so an entry is checked even
    // if no cell uses it.
    const std::vector<Case> cases = {
        {ok, "11 12 12 11\n12 12 11 11\n11 11 12 12\n", 0, "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 5 to 2"},
        {ok, "11 12 12 11\n12 13 11 11\n11 11 12 12\n", 311,
         "land use 13 in grid lu.asc (landuse)\nis not present in the multilayer-landuse-table in the control file "},
        {"1\n11 forest { Landuse_Layers = 5, 4; }\n", "11 11 11 11\n11 11 11 11\n11 11 11 11\n", 312,
         "Error: not all layer codes from landuse 11 from MultiLayer_Landuse-Table\nare present in the landuse-table in "
         "the control file: Here, code 4 is missing."},
        {"2\n11 forest { Landuse_Layers = 5, 3; }\n12 grass { Landuse_Layers = -9999, 3; }\n",
         "11 11 11 11\n11 11 11 11\n11 11 11 11\n", 312, "Here, line 2 contains -9999 as first layer code."},
    };
    for (const Case& c : cases) {
        SettingsRun s;
        s.write("lu.asc", SettingsRun::Head() + c.grid);
        EXPECT_EQ(s.run(BasicControlFile({{"[standard_grids]", "2\nlu.asc landuse 0\n" + kAlbedo},
                                          {"[landuse_table]", landuseTable({3, 5})}},
                                         "[multilayer_landuse]\n" + c.multilayer)),
                  c.error)
            << s.console.str();
        EXPECT_TRUE(s.logged(c.message)) << c.message << "\n" << s.console.str();
        if (c.error) continue;
        EXPECT_TRUE(s.logged("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 3 to 1"));
        EXPECT_TRUE(s.logged("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 3 to 1"));
        ModelSettings m;
        s.ini->GetSettings(m);
        ASSERT_TRUE(m.multiLayerLanduse);
        // The layers start at index 1; index 0 holds 2 here, the number of layers of the entry.
        // layerCodes has the positions, writtenLayerCodes the codes as the control file gives
        // them.
        EXPECT_EQ((*m.multiLayerLanduse)[1].layerCodes, (std::vector<int>{2, 2, 1}));
        EXPECT_EQ((*m.multiLayerLanduse)[1].writtenLayerCodes, (std::vector<int>{2, 5, 3}));
        EXPECT_EQ((*m.multiLayerLanduse)[2].layerCodes, (std::vector<int>{2, 1, -9999}));
        // The landuse grid itself holds positions in the multilayer table, 11 as 1 and 12 as 2,
        // also in the two cells outside the domain, where the layer grids have NODATA.
        EXPECT_EQ(cells(s.grid("landuse")), (std::vector<double>{1, 2, 2, 1, 2, 2, 1, 1, 1, 1, 2, 2}));
        // layer grids on the domain cells; the grass entry has no second layer
        EXPECT_EQ(cells(s.grid("landuse1")), (std::vector<double>{2, 1, 1, NODATA, 1, 1, 2, 2, NODATA, 2, 1, 1}));
        EXPECT_EQ(cells(s.grid("landuse2")),
                  (std::vector<double>{1, -9999, -9999, NODATA, -9999, -9999, 1, 1, NODATA, 1, -9999, -9999}));
        // the layer-2 parameter grids are nodata where the layer is empty
        EXPECT_EQ(s.grid("leaf_area_index2")[1][2], NODATA);
        // Row 1, column 1 is code 11, whose second layer is land use 3, so a value must be there.
        // Without this check a grid that is nodata throughout would pass.
        EXPECT_GT(s.grid("leaf_area_index2")[1][1], 0);
    }
}

TEST(CodeChecks, IrrigationCodes) {
    const std::string table = "[irrigation]\n1\n60\n";
    // The two rows make 5 position 1 and 9 position 2. Code 7 has no row, which the cases use both
    // inside and outside the domain.
    const std::string rules = "2\n5 dripA 3 1 20 3.45\n9 dripB 4 2 0.6\n";
    struct Case {
        std::string grid;
        std::string irrigation;
        int error;
        std::vector<double> expect;
    };
    // In the first case 7 stands in row 3, column 1, outside the domain, and stays. In the second
    // it also stands in row 2, column 2, and stops the run with 31. The 9.0 counts as code 9.
    const std::vector<Case> cases = {
        // 0 and -9999 on domain cells mean no irrigation
        {"0 5 9 5\n-9999 9 9.0 0\n7 5 5 9\n", "1\n60\n", 0, {0, 1, 2, 1, -9999, 2, 2, 0, 7, 1, 1, 2}},
        {"0 5 9 5\n-9999 7 9 0\n7 5 5 9\n", "1\n60\n", 31, {}},
        // switched off: the grid keeps its codes and the table is none
        {"0 5 9 5\n-9999 7 9 0\n7 5 5 9\n", "0\n60\n", 0, {0, 5, 9, 5, -9999, 7, 9, 0, 7, 5, 5, 9}},
    };
    for (const Case& c : cases) {
        SettingsRun s;
        s.write("ir.asc", SettingsRun::Head() + c.grid);
        EXPECT_EQ(s.run(BasicControlFile({{"[standard_grids]", "1\nir.asc irrigation_codes 0\n"},
                                          {"[irrigation]", c.irrigation}},
                                         "[irrigation_table]\n" + rules)),
                  c.error)
            << s.console.str();
        if (c.error) {
            EXPECT_TRUE(s.logged("irrigation type 7 in grid ir.asc (irrigation_codes)\nis not present in the "
                                 "irrigation table in the control file "))
                << s.console.str();
            continue;
        }
        EXPECT_EQ(cells(s.grid("irrigation_codes")), c.expect);
        ModelSettings m;
        s.ini->GetSettings(m);
        // The section text starts with the switch, so its first character tells whether the table
        // and the log line of the check must be there.
        const bool on = c.irrigation[0] == '1';
        EXPECT_EQ(m.irrigation != nullptr, on);
        EXPECT_EQ(s.logged("check_irrig_Codes"), on);
        if (on) {
            EXPECT_EQ(m.irrigation->Count(), 2);
            EXPECT_TRUE(s.logged("5 replaced by 1 ..."));
        }
    }
}

TEST(CodeChecks, PeriodicReReadGivesPositionsAgain) {
    SettingsRun s;
    s.write("lu.asc", SettingsRun::Head() + "11 12 12 11\n12 12 11 11\n11 11 12 12\n");
    // The January file equals the start grid, so the first step must change nothing. The February
    // file holds 12 in every cell, so a missed re-read shows.
    s.write("lu.asc_2000010100", SettingsRun::Head() + "11 12 12 11\n12 12 11 11\n11 11 12 12\n");
    s.write("lu.asc_2000020100", SettingsRun::Head() + "12 12 12 12\n12 12 12 12\n12 12 12 12\n");
    s.write("soil.asc", SettingsRun::Head() + "20 20 20 20\n20 20 20 20\n20 20 20 20\n");
    // The start grid is all 20, which is position 1. The dated files mix in 10, position 2, so the
    // 2 1 2 1 rows expected at the end can only come from a re-read.
    s.write("soil.asc_2000010100", SettingsRun::Head() + "10 20 10 20\n10 20 10 20\n10 20 10 20\n");
    s.write("soil.asc_2000020100", SettingsRun::Head() + "10 20 10 20\n10 20 10 20\n10 20 10 20\n");
    const std::string grids = "3\nlu.asc landuse 0 periodicity = 1 M 1 persistent = 0 3\n" + kAlbedo +
                              "soil.asc soil_types 0 periodicity = 1 M 1\n";
    ASSERT_EQ(s.run(BasicControlFile({{"[standard_grids]", grids},
                                      {"[landuse_table]", landuseTable({3, 5})},
                                      {"[soil_table]", soilTable({20, 10})}},
                                     "[multilayer_landuse]\n2\n11 forest { Landuse_Layers = 5, 3; }\n12 grass { "
                                     "Landuse_Layers = 3, -9999; }\n")),
              0)
        << s.console.str();
    // The handles are taken once and read through after each step, so a re-read has to fill the
    // same grids. cells copies the values, which keeps the start state for the comparisons.
    gridmatrix lu = s.table.entries[3].grid, l1 = s.grid("landuse1"), soil = s.grid("soil_types");
    const std::vector<double> startLu = cells(lu), startL1 = cells(l1);
    std::vector<std::vector<double>> seenLu, seenL1;
    ASSERT_EQ(s.inDir([&] {
        // Days 1 to 31 are January, 32 to 36 are 1 to 5 February, and each step is stored at index
        // day - 1. Index 31 is therefore 1 February and index 34 is 4 February.
        for (int day = 1; day <= 31 + 5; ++day) {
            const long d = day <= 31 ? day : day - 31, m = day <= 31 ? 1 : 2;
            s.ini->UpdatePeriodicGrids(0, d, m, 2000, 1440);
            seenLu.push_back(cells(lu));
            seenL1.push_back(cells(l1));
        }
    }),
              0)
        << s.console.str();
    EXPECT_EQ(seenLu[0], startLu);
    EXPECT_EQ(seenL1[0], startL1);
    EXPECT_EQ(cells(soil), (std::vector<double>{2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}));
    // February: every cell multilayer entry 2, whose first layer is land use 3 (position 1)
    EXPECT_EQ(seenLu[31], std::vector<double>(12, 2));
    EXPECT_EQ(seenL1[31], (std::vector<double>{1, 1, 1, NODATA, 1, 1, 1, 1, NODATA, 1, 1, 1}));
    // the grid as first read is back on the third step, as positions, with its layers
    EXPECT_EQ(domain(seenLu[34]), domain(startLu));
    EXPECT_EQ(seenL1[34], startL1);
}
