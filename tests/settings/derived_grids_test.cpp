// Derived grids of the settings object: slope and aspect against gdaldem, coordinates
// and cell sizes against gdalinfo, variable grids, soil grids, the ice/firn lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "settings/defaultini.h"
#include "settings/soil_table.h"
#include "settings_run_fixture.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// An ASCII grid with the given header values; cell(r, c) gives the value of row r, column c (1-based).
template <class F>
std::string AsciiGrid(int ncols, int nrows, double xll, double yll, double cs, F cell, bool centre = false) {
    std::ostringstream s;
    // Ten significant digits, as the stream's default of six would cut a height near 500 to three
    // decimals and turn the smooth terrain into small steps.
    s.precision(10);
    // The centre flag changes only the two header keywords, not the numbers: the same 100.5 then
    // names the middle of the lower-left cell, so the whole grid moves by half a cell.
    s << "ncols " << ncols << "\nnrows " << nrows << "\n" << (centre ? "xllcenter " : "xllcorner ") << xll << "\n"
      << (centre ? "yllcenter " : "yllcorner ") << yll << "\ncellsize " << cs << "\nnodata_value -9999\n";
    // Row 1 is written first and is the northern edge of the grid, so r grows southward while the
    // y coordinate falls.
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) s << cell(r, c) << (c < ncols ? " " : "\n");
    }
    return s.str();
}

// The staged initialisation in a fresh directory holding the files the test wrote.
struct Init : SettingsRun {
    Init() : SettingsRun(false) {}
    // A null result means that no grid has this identifier; SoilGrids uses that to show that a
    // grid does not exist yet.
    gridmatrix grid(const char* id) const { return optionalGrid(id); }
};

// Waves on a tilted plane, so steepness and direction change from cell to cell. The 40 - r turns
// the southward row count into a northward y: with cells 25 wide, row 1 lies at y = 975 and row 30
// at y = 250.
double Terrain(int r, int c) {
    const double x = c * 25.0, y = (40 - r) * 25.0;
    return 500 + 40 * std::sin(x / 90) * std::cos(y / 70) + 0.3 * x - 0.2 * y;
}

}  // namespace

// Lets the initialisation derive both grids from a wavy terrain with one hole, has a Python script
// compare the written files with gdaldem, and then looks at the hole and the border cells in
// memory.
TEST(DerivedGrids, SlopeAndAspectMatchGdaldem) {
    if (!testsupport::HaveTool("gdaldem")) GTEST_SKIP() << "gdaldem not installed";
    Init s;
    const int nc = 40, nr = 30;
    // The hole of the elevation model lies outside the basin (a basin cell needs an
    // elevation); slope and aspect around it are computed all the same.
    WriteFile(s.tmp.file("z.asc"), AsciiGrid(nc, nr, 1000, 2000, 25, [](int r, int c) {
                  return (r == 10 && c == 12) ? -9999.0 : 1.0;
              }));
    WriteFile(s.tmp.file("d.asc"), AsciiGrid(nc, nr, 1000, 2000, 25, [](int r, int c) {
                  return (r == 10 && c == 12) ? -9999.0 : Terrain(r, c);
              }));
    ASSERT_EQ(s.run(BasicControlFile({{"[zone_grid]", "z.asc\n"},
                                      {"[elevation_model]", "d.asc\n"},
                                      {"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"}})),
              0)
        << s.console.str();
    EXPECT_NE(s.console.str().find("calculating the lokal topography (aspect, slope ...).. "), std::string::npos);
    // The written grids, read by GDAL, against gdaldem's Zevenbergen-Thorne slope and aspect (degrees).
    auto r = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                 "/tests/settings/derived_grids_check.py " + s.tmp.file("d.asc") + " '" + s.tmp.file("d.$sl") +
                 "' '" + s.tmp.file("d.$ex") + "' " + s.tmp.path().string());
    // The single quotes around the two grid names in the command keep the shell from expanding $sl
    // and $ex as variables.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    long cells = 0, aspectCells = 0;
    double slopeDiff = 1e9, aspectDiff = 1e9;
    std::string w1, w2, w3, w4;
    // The output is four pairs of a label and a number, and the labels are dropped. Output that
    // ends early leaves the differences at 1e9, so they fail the limits below instead of passing
    // as zero.
    std::istringstream(r.output) >> w1 >> cells >> w2 >> aspectCells >> w3 >> slopeDiff >> w4 >> aspectDiff;
    // A cell needs its full 3 x 3 window, which leaves 38 * 28 = 1064 inner cells. The hole spoils
    // the 9 windows it lies in, so 1055 remain, just above the limit of 1054.
    EXPECT_GT(cells, (nc - 2) * (nr - 2) - 10) << r.output;
    EXPECT_GT(aspectCells, (nc - 2) * (nr - 2) / 2) << r.output;
    EXPECT_LT(slopeDiff, 1e-3) << r.output;
    EXPECT_LT(aspectDiff, 1e-3) << r.output;

    // The hole and the borders are filled from their neighbours.
    gridmatrix slope = s.grid("slope_angle"), aspect = s.grid("slope_aspect");
    // Both grids are indexed right below, so a missing one has to end the test here.
    ASSERT_TRUE(slope && aspect);
    EXPECT_EQ(slope[10][12], NODATA);  // no elevation, no slope
    for (int c = 1; c <= nc; ++c) EXPECT_NE(slope[1][c], NODATA) << c;
    EXPECT_NE(aspect[10][11], NODATA);
    // This corner touches one inner cell, [29][39]; its other two neighbours are border cells that
    // need filling themselves.
    EXPECT_NE(aspect[nr][nc], NODATA);
}

TEST(DerivedGrids, SlopeAndAspectOfPlanes) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        double (*z)(int r, int c);
        double slope, aspect;
    };
    // The cells are 1 wide and the planes climb 1 per cell, so the slope is atan(1) = 45 degrees.
    // Aspect is the direction the ground falls towards, clockwise from north: a plane rising east
    // falls west, 270. As rows count southward, 10 - r rises north. Flat ground has aspect 0, the
    // same value as ground falling north.
    const Case cases[] = {
        {"rising east", [](int, int c) { return 1.0 * c; }, 45, 270},
        {"rising north", [](int r, int) { return 10.0 - r; }, 45, 180},
        {"rising west", [](int, int c) { return 10.0 - c; }, 45, 90},
        {"rising south", [](int r, int) { return 1.0 * r; }, 45, 0},
        {"flat", [](int, int) { return 3.0; }, 0, 0},
    };
    for (const Case& k : cases) {
        Init s;
        WriteFile(s.tmp.file("z.asc"), AsciiGrid(5, 5, 0, 0, 1, [](int, int) { return 1; }));
        WriteFile(s.tmp.file("d.asc"), AsciiGrid(5, 5, 0, 0, 1, k.z));
        ASSERT_EQ(s.run(BasicControlFile({{"[zone_grid]", "z.asc\n"}, {"[elevation_model]", "d.asc\n"}})), 0)
            << k.name << s.console.str();
        gridmatrix slope = s.grid("slope_angle"), aspect = s.grid("slope_aspect");
        // every cell, borders (filled) included
        for (int r = 1; r <= 5; ++r) {
            for (int c = 1; c <= 5; ++c) {
                EXPECT_NEAR(slope[r][c], k.slope, 1e-9) << k.name << " " << r << "," << c;
                // This comparison does not wrap around: for the two cases with aspect 0, a filled
                // border cell of 359.999 would fail although it is almost the same direction.
                EXPECT_NEAR(aspect[r][c], k.aspect, 1e-9) << k.name << " " << r << "," << c;
            }
        }
    }
}

// The run serves to get a ready settings object; the cases then call FillFromNeighbours directly
// on a matrix of their own.
TEST(DerivedGrids, FillFromNeighbours) {
    Init s;
    WriteFile(s.tmp.file("z.asc"), AsciiGrid(3, 3, 0, 0, 1, [](int, int) { return 1; }));
    WriteFile(s.tmp.file("d.asc"), AsciiGrid(3, 3, 0, 0, 1, [](int, int) { return 1; }));
    ASSERT_EQ(s.run(BasicControlFile({{"[zone_grid]", "z.asc\n"}, {"[elevation_model]", "d.asc\n"}})), 0);
    struct Case {
        std::vector<double> around;  // the eight neighbours, nodata where absent
        bool angles;
        double expect;
    };
    const double N = NODATA;
    // With angles set the mean is taken on the circle, so 300 and 330 give 315. Otherwise it is
    // the plain mean of the neighbours that have a value: 1 to 8 add up to 36, and 36 / 8 = 4.5.
    const Case cases[] = {
        {{350, 10, N, N, N, N, N, N}, true, 0},  // circular mean, not 180
        {{350, 10, N, N, N, N, N, N}, false, 180},
        {{90, 180, N, N, N, N, N, N}, true, 135},
        {{300, 330, N, N, N, N, N, N}, true, 315},
        {{1, 2, 3, 4, 5, 6, 7, 8}, false, 4.5},
        {{N, N, N, N, N, N, N, N}, false, -5},  // nothing to fill from: unchanged
    };
    // Its row and column indices run from 1 to 3, and free_matrix gets the same bounds at the end
    // of the test.
    gridmatrix g = s.ini->matrix(1, 3, 1, 3, 3);
    for (const Case& k : cases) {
        int n = 0;
        // The counter n moves on only in the neighbour branch, so the centre uses up no entry:
        // [2][1] gets around[3] and [2][3] gets around[4]. The centre starts at -5, which the last
        // case expects to find again.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) g[r][c] = (r == 2 && c == 2) ? -5 : k.around[static_cast<size_t>(n++)];
        s.ini->FillFromNeighbours(2, 2, g, k.angles);
        // The difference is measured around the circle: a result of 359.9999 against an expected 0
        // gives d = 359.9999, and 360 - d = 0.0001 is what counts.
        const double d = std::fmod(std::fabs(g[2][2] - k.expect), 360.0);
        EXPECT_LT(std::min(d, 360 - d), 1e-9) << k.around[0] << " " << k.around[1] << " -> " << g[2][2];
    }
    // a corner cell has three neighbours
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) g[r][c] = N;
    // The three cells that touch corner [1][1] get values, and their mean is (2 + 4 + 6) / 3 = 4.
    g[1][2] = 2;
    g[2][1] = 4;
    g[2][2] = 6;
    s.ini->FillFromNeighbours(1, 1, g, false);
    EXPECT_DOUBLE_EQ(g[1][1], 4);
    s.ini->free_matrix(g, 1, 3, 1, 3);
}

TEST(DerivedGrids, GivenSlopeIsKeptAndOnlyAspectIsMade) {
    Init s;
    WriteFile(s.tmp.file("z.asc"), AsciiGrid(4, 4, 0, 0, 10, [](int, int) { return 1; }));
    WriteFile(s.tmp.file("d.asc"), AsciiGrid(4, 4, 0, 0, 10, [](int, int c) { return 10.0 * c; }));
    // The given slope of 7 contradicts the elevation model on purpose: a rise of 10 per cell of 10
    // would give 45, so a 7 after the run shows that the slope was not computed again.
    WriteFile(s.tmp.file("sl.asc"), AsciiGrid(4, 4, 0, 0, 10, [](int, int) { return 7; }));
    ASSERT_EQ(s.run(BasicControlFile({{"[zone_grid]", "z.asc\n"},
                                      {"[elevation_model]", "d.asc\n"},
                                      {"[standard_grids]", "1\nsl.asc slope_angle 0\n"}})),
              0)
        << s.console.str();
    EXPECT_EQ(s.grid("slope_angle")[2][2], 7);
    EXPECT_DOUBLE_EQ(s.grid("slope_aspect")[2][2], 270);
    EXPECT_TRUE(s.exists("d.$ex"));
    EXPECT_FALSE(s.exists("d.$sl"));
}

TEST(DerivedGrids, CoordinatesAndCellSizesAgreeWithGdalinfo) {
    if (!testsupport::HaveTool("gdalinfo")) GTEST_SKIP() << "gdalinfo not installed";
    // Centre-registered header in a folder whose name holds a '.'; zone grid without extension.
    for (bool centre : {false, true}) {
        Init s;
        std::filesystem::create_directory(s.tmp.file("in.v2"));
        const int nc = 7, nr = 5;
        // Holes at the right end of the first row and at the left end of the last one, so the last
        // row has its first data cell in column 3.
        auto zone = [](int r, int c) { return (r == 1 && c == 7) || (r == 5 && c <= 2) ? -9999.0 : 3.0; };
        WriteFile(s.tmp.file("in.v2/zones"), AsciiGrid(nc, nr, 100.5, 200.25, 10, zone, centre));
        WriteFile(s.tmp.file("in.v2/dem.asc"), AsciiGrid(nc, nr, 100.5, 200.25, 10, [](int, int) { return 5; }, centre));
        ASSERT_EQ(s.run(BasicControlFile({{"[zone_grid]", "in.v2/zones\n"}, {"[elevation_model]", "in.v2/dem.asc\n"}})),
                  0)
            << s.console.str();
        auto r = testsupport::Run("gdalinfo -json '" + s.tmp.file("in.v2/zones") + "' | " + testsupport::Python() +
                     " -c \"import json,sys; print(*json.load(sys.stdin)['geoTransform'])\"");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        double gt[6];
        std::istringstream in(r.output);
        // GDAL's order is west edge, cell width, a rotation term, north edge, another rotation
        // term and cell height, which is negative because rows run south.
        for (double& v : gt) in >> v;
        gridmatrix X = s.grid("CoordX"), Y = s.grid("CoordY"), W = s.grid("CellSizeX"), H = s.grid("CellSizeY");
        ASSERT_TRUE(X && Y && W && H);
        for (int row = 1; row <= nr; ++row) {
            for (int c = 1; c <= nc; ++c) {
                if (zone(row, c) == NODATA) {
                    EXPECT_EQ(X[row][c], NODATA);
                    EXPECT_EQ(Y[row][c], NODATA);
                    continue;
                }
                // lower-left corner of the cell
                EXPECT_NEAR(X[row][c], gt[0] + (c - 1) * gt[1], 1e-9) << row << "," << c;
                // gt[3] is the top edge, so adding row heights gives the lower edge of that row.
                // With the corner header the top is 200.25 + 5 * 10 = 250.25 and row 5 ends at
                // 200.25; with the centre header both lie 5 lower.
                EXPECT_NEAR(Y[row][c], gt[3] + row * gt[5], 1e-9) << row << "," << c;
                EXPECT_NEAR(W[row][c], gt[1], 1e-12);
                EXPECT_NEAR(H[row][c], -gt[5], 1e-12);
            }
        }
        // names from the last path component only
        EXPECT_TRUE(s.exists("in.v2/zones.$cx"));
        EXPECT_TRUE(s.exists("in.v2/zones.$cy"));
        EXPECT_TRUE(s.exists("in.v2/dem.$sl"));
        // Cutting the whole path at its last dot would turn in.v2/zones into in.$cx.
        EXPECT_FALSE(s.exists("in.$cx"));
        EXPECT_EQ(s.ini->GetMaxElevation(), 5);
    }
}

// Cell sizes given as standard grids differ from the header's cell size, so the coordinates show
// where the running sums are used and where the nominal size still counts.
TEST(DerivedGrids, CoordinatesAccumulateGivenCellSizes) {
    Init s;
    // 3 x 3, x0 = 100, y0 = 200, nominal 10; widths 5 (rows 1-2) and heights 20 given
    WriteFile(s.tmp.file("z.asc"), AsciiGrid(3, 3, 100, 200, 10, [](int r, int c) { return r == 3 && c == 1 ? -9999 : 1; }));
    WriteFile(s.tmp.file("d.asc"), AsciiGrid(3, 3, 100, 200, 10, [](int, int) { return 1; }));
    WriteFile(s.tmp.file("w.asc"), AsciiGrid(3, 3, 100, 200, 10, [](int, int) { return 5; }));
    WriteFile(s.tmp.file("h.asc"), AsciiGrid(3, 3, 100, 200, 10, [](int, int) { return 20; }));
    ASSERT_EQ(s.run(BasicControlFile({{"[zone_grid]", "z.asc\n"},
                                      {"[elevation_model]", "d.asc\n"},
                                      {"[standard_grids]", "2\nw.asc CellSizeX 0\nh.asc CellSizeY 0\n"}})),
              0)
        << s.console.str();
    gridmatrix X = s.grid("CoordX"), Y = s.grid("CoordY");
    // rows above the last: from x0 by the widths; Y from y0 by the heights of the cells below
    EXPECT_DOUBLE_EQ(X[1][1], 100);
    // Two cells of width 5 lie to the left: 100 + 5 + 5. The nominal size would give 120.
    EXPECT_DOUBLE_EQ(X[1][3], 110);
    // Rows 3 and 2 lie below, each 20 high: 200 + 20 + 20.
    EXPECT_DOUBLE_EQ(Y[1][2], 240);
    EXPECT_DOUBLE_EQ(Y[2][2], 220);
    // last row: its first data column keeps the nominal position, later ones accumulate
    EXPECT_EQ(X[3][1], NODATA);
    // Column 2 is the first data cell of this row and sits at 100 + 1 * 10 by the nominal size;
    // column 3 then adds the given width of 5 and reaches 115.
    EXPECT_DOUBLE_EQ(X[3][2], 110);
    EXPECT_DOUBLE_EQ(X[3][3], 115);
    EXPECT_DOUBLE_EQ(Y[3][3], 200);
}

TEST(DerivedGrids, VariableGrids) {
    Init s;
    testsupport::WriteSmallGrids(s.tmp);
    const std::string head =
        "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    WriteFile(s.tmp.file("v.asc"), head + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    // Each grid takes three lines after the count. The test body writes v.asc but neither x.asc
    // nor y.asc; those two grids are made from the last number on their first line, 5 and -9999.
    const std::string section =
        "3\n"
        "v.asc readgrid 0 0 ; a comment\n"
        "2\n1\n"
        "x.asc default5 0 5\n"
        "0\n0\n"
        "y.asc empty 0 -9999\n"
        "0\n0\n";
    ASSERT_EQ(s.run(BasicControlFile({{"[variable_grids]", section}})), 0) << s.console.str();
    // The variable grids lie one after the other in the table, in the order of the section, so
    // first + 1 and first + 2 are the second and third.
    const int first = s.ini->FirstVariableGrid();
    EXPECT_EQ(s.ini->VariableGridCount(), 3);
    EXPECT_EQ(s.table.entries[first].identifier, "readgrid");
    EXPECT_EQ(s.table.entries[first].units, 2);
    EXPECT_EQ(s.table.entries[first].grid[3][2], 10);
    EXPECT_EQ(s.table.entries[first + 1].identifier, "default5");
    gridmatrix g = s.table.entries[first + 1].grid;
    EXPECT_EQ(g[1][1], 5);
    EXPECT_EQ(g[1][4], NODATA);  // outside the domain
    EXPECT_EQ(g[3][1], NODATA);
    // The method takes a table index and works on whichever grid is there, not just on the
    // elevation model.
    EXPECT_EQ(s.ini->ComputeMaxElevation(first), 12);
    EXPECT_EQ(s.ini->ComputeMaxElevation(first + 2), NODATA);  // nothing above nodata
    EXPECT_NE(s.console.str().find("before reading variable grids 0"), std::string::npos);

    struct Bad {
        std::string section;
        std::string text;
    };
    // One input each for a missing number after the identifier, a letter where a number is
    // expected, and a section left out altogether; all three end in error 17 with their own text.
    for (const Bad& b : std::vector<Bad>{{"1\nv.asc readgrid 0\n2\n1\n", "file for vargrid 1 or the identifier"},
                                         {"1\nv.asc readgrid 0 0\nx\n1\n", "Writegrid for a variable grid"},
                                         {"<omit>", "[variable_grids]"}}) {
        Init e;
        testsupport::WriteSmallGrids(e.tmp);
        EXPECT_EQ(e.run(BasicControlFile({{"[variable_grids]", b.section}})), 17) << b.section;
        EXPECT_NE(e.console.str().find(b.text), std::string::npos) << e.console.str();
    }
}

TEST(DerivedGrids, IceFirnLookup) {
    Init without;
    testsupport::WriteSmallGrids(without.tmp);
    ASSERT_EQ(without.run(BasicControlFile()), 0);
    EXPECT_EQ(without.ini->IceFirnGrid(), nullptr);
    // entries 1-2 domain, 3-5 process regions, 6-8 cell sizes, 9-10 coordinates, 11-12 slope and aspect
    EXPECT_NE(without.console.str().find("ice-grid not found in memory (at position 13)"), std::string::npos)
        << without.console.str();

    Init with;
    testsupport::WriteSmallGrids(with.tmp);
    ASSERT_EQ(with.run(BasicControlFile({{"[standard_grids]", "1\ndem.asc ice_firn 0\n"}})), 0);
    // Compares pointers: the lookup hands out the matrix of the table itself, not a copy. The next
    // check rules out that both are null.
    EXPECT_EQ(with.ini->IceFirnGrid(), with.grid("ice_firn"));
    EXPECT_NE(with.ini->IceFirnGrid(), nullptr);
}

TEST(DerivedGrids, SoilGrids) {
    Init s;
    testsupport::WriteSmallGrids(s.tmp);
    const std::string head =
        "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    WriteFile(s.tmp.file("soil.asc"), head + "1 2 1 1\n2 2 1 1\n1 1 2 2\n");
    // The hole at row 2, column 4 has a soil type but no root depth, which separates the grids
    // that need the root depth from the one that does not.
    WriteFile(s.tmp.file("root.asc"), head + "0.5 0.5 0.5 0.5\n0.5 0.5 0.5 -9999\n0.5 0.5 0.5 0.5\n");
    const std::string control = BasicControlFile(
        {{"[standard_grids]", "2\nsoil.asc soil_types 0\nroot.asc root_depth1 0\n"},
         {"[soil_table]",
          "2\n1 loam 30 12 1e-5 300 1 0.45 0.05 2.0 1.4 4 0.2 1000 1\n2 sand 20 8 2e-6 300 1 0.45 0.05 2.0 1.4 4 0.2 1000 1\n"}});
    ASSERT_EQ(s.run(control), 0) << s.console.str();
    // only the soil-model variant 1 makes them during the initialisation
    EXPECT_EQ(s.grid("available_soil_moisture"), nullptr);
    // The soil table of the control file, positions 1 and 2 (the codes are positions by now).
    SoilTable table;
    // Soils start at position 1, so two soils need three entries; entry 0 is no soil and holds 2
    // in its code, equal to the number of soils.
    table.entries.resize(3);
    table.entries[0].code = 2;
    table.entries[1].FCap = 30;
    table.entries[1].mSB = 12;
    table.entries[1].ksat_topmodel = 1e-5;
    table.entries[2].FCap = 20;
    table.entries[2].mSB = 8;
    table.entries[2].ksat_topmodel = 2e-6;
    // The table is a local variable, so the settings object gets its own pointer back before the
    // test ends; otherwise it would outlive the table it points to.
    const SoilTable* own = s.ini->soilTable;
    s.ini->soilTable = &table;
    // The new files are named relative to the working directory, so the test moves into its
    // temporary directory for the call and back afterwards.
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(s.tmp.path());
    s.ini->make_nFK_kWert_and_Na();
    std::filesystem::current_path(old);
    s.ini->soilTable = own;
    gridmatrix fk = s.grid("available_soil_moisture"), k = s.grid("hydraulic_conductivity"),
               na = s.grid("fillable_porosity");
    ASSERT_TRUE(fk && k && na);
    // Root depth times FCap times 10: 150 for soil 1 here and 100 for soil 2 in the next column.
    EXPECT_DOUBLE_EQ(fk[1][1], 0.5 * 30 * 10);
    EXPECT_DOUBLE_EQ(fk[1][2], 0.5 * 20 * 10);
    EXPECT_EQ(fk[2][4], NODATA);  // no root depth
    EXPECT_DOUBLE_EQ(k[1][2], 2e-6);
    // mSB as a fraction, 12 / 100. Root depth plays no part, so [2][4] has the same value although
    // its root depth is missing.
    EXPECT_DOUBLE_EQ(na[1][1], 0.12);
    EXPECT_DOUBLE_EQ(na[2][4], 0.12);
    EXPECT_EQ(na[1][4], 0);  // outside the row extent
    EXPECT_EQ(na[3][1], 0);
    EXPECT_TRUE(s.exists("soil.$fk"));
    EXPECT_TRUE(s.exists("soil.$k"));
    EXPECT_TRUE(s.exists("soil.$na"));
}

TEST(DerivedGrids, FullRegistryIsErrorTwelve) {
    // n standard grids take entries 3..n+2; then come 3 process-region grids, 3 cell-size
    // grids, the coordinates, slope, aspect and the region grid.
    struct Case {
        int standardGrids;
        const char* text;
    };
    // With 991 grids, entries 3 to 993 are taken, process regions fill 994 to 996 and cell sizes
    // 997 to 999, so the coordinates fail at 1000. With 989 the slope is the first to fail, with
    // 988 the aspect, with 987 the region grid. The texts must match the program's letter for
    // letter, as their wording tells the places apart.
    for (const Case& k : std::vector<Case>{{991, "no free grid found in memory (at position 1000)"},
                                           {989, "no free grid found in memeory (at position 1000)"},
                                           {988, "no free grid left (at position 1000)\n"},
                                           {987, "no free grid found in memory (at position 1000)\n"}}) {
        Init s;
        testsupport::WriteSmallGrids(s.tmp);
        std::string list = std::to_string(k.standardGrids) + "\n";
        // All entries read the same file; the differing identifiers g0, g1 and so on make them
        // separate grids.
        for (int i = 0; i < k.standardGrids; ++i) list += "dem.asc g" + std::to_string(i) + " 0\n";
        EXPECT_EQ(s.run(BasicControlFile({{"[standard_grids]", list}})), 12) << k.standardGrids;
        EXPECT_NE(s.console.str().find(k.text), std::string::npos) << k.standardGrids;
        EXPECT_EQ(s.table.entries[GRIDTABLE_LAST].inUse, true);
    }
}
