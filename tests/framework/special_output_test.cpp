/*
 * Builds the point output module from control files written by the tests and checks the
 * tab-separated files it leaves. PointFixture owns a small domain, the grid registry and the
 * console; build() writes the section text put together by entity() and fileBlock() and constructs
 * the module on that registry. Tests change grid cells in place, call CollectValues for a step and
 * read the result back with rows(). Rows are held in memory at first, so FlushAll, ReleaseModule
 * or a full buffer has to come before reading. The module is destroyed before the fixture frees
 * its grids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "framework/special_output.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Unequal counts of columns and rows make swapped indices show. The domain runs from x 500000 to
// 500700 and from y 5200000 to 5200500, and the coordinates in the error cases depend on these
// limits.
constexpr int NC = 7, NR = 5;
constexpr double XLL = 500000, YLL = 5200000, CS = 100;

// A registry with a zone grid, the process regions and grids or stacks added by the test.
struct PointFixture {
    // tmp and console are declared before ms, which is built from them. settings points at zones
    // and extents of this same object, so a fixture must not be copied or moved.
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    zonetable zones;
    std::vector<rowextent> extents;
    ModelSettings settings;
    memory_handling mem;
    std::vector<gridmatrix> grids;
    std::vector<std::pair<gridstack, int>> stacks;
    // Registration starts at entry 1: the zone grid takes 1, the process regions 2, and a test's
    // first grid 3, or 2 without regions.
    int next = 1;
    gridmatrix zone = nullptr, regions = nullptr;

    explicit PointFixture(bool withRegions = true) {
        zones.count = 1;
        // Slot 0 is only a placeholder; the single zone has code 1 and index 1.
        zones.records.resize(2);
        zones.codeToIndex = {0, 1};
        extents.assign(NR + 1, rowextent{1, NC});
        // build() writes the control file under this same name, so the two have to change
        // together.
        settings.controlFile = tmp.file("c.ctl.$$$");
        settings.zones = &zones;
        settings.extents = &extents;
        settings.ncols = NC;
        settings.nrows = NR;
        settings.lastRow = NR;
        settings.xllcorner = XLL;
        settings.yllcorner = YLL;
        settings.cellsize = CS;
        settings.outputDirectory = tmp.path().string() + "/";
        zone = add("[zone_grid]");
        // nodata in the first column of row 1 and the last column of row 5
        for (int r = 1; r <= NR; ++r)
            for (int c = 1; c <= NC; ++c) zone[r][c] = (r == 1 && c == 1) || (r == NR && c == NC) ? NODATA : 1;
        if (withRegions) {
            // Region 0 matches the process number build() passes to the module, so each cell with
            // a zone belongs to this process until a test changes it. Without this grid a section
            // with output ends in error 33.
            regions = add("MPIRegions");
            for (int r = 1; r <= NR; ++r)
                for (int c = 1; c <= NC; ++c) regions[r][c] = zone[r][c] == NODATA ? NODATA : 0;
        }
    }
    ~PointFixture() {
        // The bounds have to repeat those used for the allocation in add() and addStack().
        for (gridmatrix g : grids) mem.free_matrix(g, 1, NR, 1, NC);
        for (auto& [s, levels] : stacks) mem.free_matrix3d(s, 1, NR);
    }
    // Returns the registered grid itself, not a copy. Writing to its cells, indexed [row][column]
    // from 1, changes what the next CollectValues reads.
    gridmatrix add(const std::string& id) {
        gridmatrix g = mem.matrix(1, NR, 1, NC, NR);
        grids.push_back(g);
        gridtableentry& e = table.entries[next++];
        e.inUse = true;
        e.identifier = id;
        e.fileName = id + ".asc";
        e.grid = g;
        e.firstRow = 1;
        e.lastRow = NR;
        return g;
    }
    // Sets only the stack and no grid, which the error case of a stack read without levels relies
    // on. lastLevel is inclusive: 2 gives the levels 0, 1 and 2.
    gridstack addStack(const std::string& id, int lastLevel) {
        gridstack s = mem.matrix3d(1, NR, 1, NC, lastLevel, NR);
        stacks.push_back({s, lastLevel});
        gridtableentry& e = table.entries[next++];
        e.inUse = true;
        e.identifier = id;
        e.stack = s;
        e.stackLevels = lastLevel;
        e.firstRow = 1;
        e.lastRow = NR;
        return s;
    }
    int build(const std::string& body, int substeps, std::unique_ptr<SpecialOutputClass>* out = nullptr) {
        // The section stands between two others, so the module has to find its start and stop at
        // its end.
        WriteFile(tmp.file("c.ctl.$$$"), "[other]\n1\n[special_output]\n1\n60\n" + body + "[after]\n0\n");
        // A constructor that never sets the code leaves -1, which is not mistaken for success.
        int err = -1;
        auto m = std::make_unique<SpecialOutputClass>(&err, &ms, nullptr, 0, "special_output", settings, &table,
                                                      substeps);
        // Without out the module is destroyed on return, which is enough for tests that look only
        // at the code. With out the caller receives it even when construction reported an error.
        if (out) *out = std::move(m);
        return err;
    }
    // Tab-separated rows after the three header lines.
    std::vector<std::vector<std::string>> rows(const std::string& name) {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(ReadFile(tmp.file(name)));
        std::string line;
        for (int i = 0; std::getline(in, line); ++i) {
            // The skipped lines are two lines of column names with the block's header text between
            // them. A file that holds nothing else gives an empty result.
            if (i < 3) continue;
            std::vector<std::string> cells;
            std::istringstream ls(line);
            std::string cell;
            while (std::getline(ls, cell, '\t')) cells.push_back(cell);
            out.push_back(cells);
        }
        return out;
    }
    void writeAscii(const std::string& name, gridmatrix g) {
        // Corner and cell size are typed out again here and have to match XLL, YLL and CS. The
        // format lists rows from north to south, so row 1 goes out first.
        std::string s = "ncols " + std::to_string(NC) + "\nnrows " + std::to_string(NR) +
                        "\nxllcorner 500000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";
        char buf[32];
        for (int r = 1; r <= NR; ++r) {
            for (int c = 1; c <= NC; ++c) {
                // Two decimals lose nothing, because the test that writes these files rounds its
                // values to hundredths.
                std::snprintf(buf, sizeof buf, "%.2f ", g[r][c]);
                s += buf;
            }
            s += "\n";
        }
        WriteFile(tmp.file(name), s);
    }
};

// The Level line is left out when levels is empty, since either each point of an entity has a
// level or none has.
std::string entity(const std::string& id, const std::string& symbol, const std::string& xs, const std::string& ys,
                   const std::string& levels = "") {
    return "  entity {\n    ID = " + id + ";\n    Symbol = " + symbol + ";\n    Xcoords = " + xs + ";\n    Ycoords = " +
           ys + ";\n" + (levels.empty() ? "" : "    Level = " + levels + ";\n") + "  }\n";
}

std::string fileBlock(const std::string& name, const std::string& entities, const std::string& header = "run1") {
    return "{\n  filename = " + name + ";\n  header = " + header + ";\n" + entities + "}\n";
}

// Gives six significant digits, the form expected in the output: 823.45 stays as it is and 5200000
// becomes 5.2e+06.
std::string g(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// Every point's column equals what gdallocationinfo reads from the same grid at the
// same coordinates in the same step; the grid registered last is found like the others.
TEST(PointOutput, ColumnsMatchGdalLocationInfo) {
    if (!testsupport::HaveTool("gdallocationinfo")) GTEST_SKIP() << "gdal-bin not installed";
    PointFixture f;
    gridmatrix temp = f.add("temperature");
    gridmatrix last = f.add("last_registered");
    std::mt19937 rng(42);
    // The margin of 0.01 keeps the rounding to three decimals from moving a point onto or over the
    // outer edge.
    std::uniform_real_distribution<double> ux(XLL + 0.01, XLL + NC * CS - 0.01), uy(YLL + 0.01, YLL + NR * CS - 0.01);
    std::string xs, ys, pts;
    const int points = 25;
    for (int i = 0; i < points; ++i) {
        char buf[64];
        const double x = ux(rng), y = uy(rng);
        // Module and GDAL both get these printed coordinates, not the full doubles, so they look
        // up the same point.
        std::snprintf(buf, sizeof buf, "%.3f", x);
        // The x values are split by a comma and the y values by a blank, so that one run covers
        // both separators.
        xs += std::string(i ? ", " : "") + buf;
        pts += std::string(buf) + " ";
        std::snprintf(buf, sizeof buf, "%.3f", y);
        ys += std::string(i ? " " : "") + buf;
        pts += std::string(buf) + "\n";
    }
    WriteFile(f.tmp.file("points.txt"), pts);
    std::unique_ptr<SpecialOutputClass> m;
    ASSERT_EQ(f.build("numfiles = 1;\n" + fileBlock("points.txt.out", entity("temperature", "T", xs, ys) +
                                                                         entity("last_registered", "L", xs, ys)),
                      1, &m),
              0)
        << f.console.str();
    ASSERT_EQ(m->FileCount(), 1);
    // Each entity adds its own columns for the same 25 coordinates, which makes 50.
    EXPECT_EQ(m->File(0).Points(), 2 * points);

    std::uniform_real_distribution<double> uv(-50, 900);
    const int steps = 3;
    for (int s = 1; s <= steps; ++s) {
        for (int r = 1; r <= NR; ++r)
            for (int c = 1; c <= NC; ++c) {
                // values with two decimals, nodata outside the domain as the modules keep it
                temp[r][c] = f.zone[r][c] == NODATA ? NODATA : std::round(uv(rng) * 100) / 100;
                last[r][c] = f.zone[r][c] == NODATA ? NODATA : std::round(uv(rng) * 100) / 100;
            }
        // The next step overwrites the grids, so each step's state is kept in its own files for
        // GDAL to read afterwards.
        f.writeAscii("temperature_" + std::to_string(s) + ".asc", temp);
        f.writeAscii("last_" + std::to_string(s) + ".asc", last);
        // The arguments are hour, day, month and year, then 0, 0 for the call at the end of a
        // step. SubstepSums passes 1 and the number of the sub-step there instead.
        m->CollectValues(24, s, 1, 2001, 0, 0);
    }
    // Writes the rows still held, so it has to come before the file is read.
    m->ReleaseModule();

    auto rows = f.rows("points.txt.out");
    ASSERT_EQ(rows.size(), static_cast<size_t>(steps));
    for (int s = 1; s <= steps; ++s) {
        const auto& row = rows[static_cast<size_t>(s - 1)];
        ASSERT_EQ(row.size(), 4u + 2 * points);
        EXPECT_EQ(row[0], "2001");
        EXPECT_EQ(row[2], std::to_string(s));
        // k runs on across both grids, because columns follow the order of the entities: point 0
        // of the second grid is in cell 4 + 25 = 29.
        int k = 0;
        for (const char* grid : {"temperature_", "last_"}) {
            // Float64 keeps GDAL from reading the decimals as 32-bit floats. One bare value per
            // point comes back, in the order of points.txt.
            auto r = testsupport::Run("gdallocationinfo --config AAIGRID_DATATYPE Float64 -valonly -geoloc '" +
                                      f.tmp.file(grid + std::to_string(s) + ".asc") + "' < '" +
                                      f.tmp.file("points.txt") + "'");
            ASSERT_EQ(r.exitCode, 0) << r.output;
            std::istringstream in(r.output);
            std::string v;
            for (int i = 0; i < points; ++i, ++k) {
                ASSERT_TRUE(static_cast<bool>(in >> v)) << r.output;
                EXPECT_EQ(row[4 + k], g(std::stod(v))) << grid << " step " << s << " point " << i;
            }
        }
    }
    // the header names each point's cell, then its coordinates
    std::string text = ReadFile(f.tmp.file("points.txt.out"));
    EXPECT_EQ(text.rfind("YY\tMM\tDD\tHH\tT/", 0), 0u) << text.substr(0, 200);
    // The eastings lie between 500000 and 500700, so T/5 fits the coordinate line whatever points
    // the generator draws.
    EXPECT_NE(text.find("\nrun1\nYY\tMM\tDD\tHH\tT/5"), std::string::npos);
}

// Cells of points on boundaries, nodata, other regions, unregistered grids and stacks.
TEST(PointOutput, CellsAndValues) {
    PointFixture f;
    gridmatrix temp = f.add("temperature");
    gridstack soil = f.addStack("Soil_Temperature_Stack", 2);
    for (int r = 1; r <= NR; ++r)
        for (int c = 1; c <= NC; ++c) {
            // Each value names its cell: row 4, column 2 holds 42, and the stack holds 242 there
            // at level 2, so a wrong row, column or level shows in the number.
            temp[r][c] = 10 * r + c;
            for (int l = 0; l <= 2; ++l) soil[r][c][l] = 100 * l + 10 * r + c;
        }
    f.regions[3][3] = 1;  // another process's cell
    // x = xll + cs lies in column 1 (the western cell), y = yll in row NR, y = yll + cs
    // in row NR - 1 (the northern cell)
    const std::string xs = "500100 500150 500350 500250 500650";
    const std::string ys = "5200000 5200100 5200250 5200450 5200050";
    std::unique_ptr<SpecialOutputClass> m;
    // An unregistered grid and level 3, above the stack's last level 2, are no construction
    // errors. Both keep their columns and read -9999.
    ASSERT_EQ(f.build("numfiles = 1;\n" +
                          fileBlock("cells.txt", entity("temperature", "T", xs, ys) + entity("missing", "M", "500150", "5200150") +
                                                     entity("Soil_Temperature_Stack", "S", "500150, 500150, 500150",
                                                            "5200150, 5200150, 5200150", "0 2 3")),
                      1, &m),
              0)
        << f.console.str();
    m->CollectValues(0, 1, 1, 2001, 0, 0);
    m->FlushAll();
    auto rows = f.rows("cells.txt");
    ASSERT_EQ(rows.size(), 1u);
    // points: (col 1,row 5) (2,4) (4,3) (3,1) (7,5): the last lies on a nodata zone cell
    // whose region is nodata; (4,3) is in the region of process 0, (3,3) would not be.
    std::vector<std::string> expect = {"2001", "1", "1", "0", g(temp[5][1]), g(temp[4][2]), g(temp[3][4]), g(temp[1][3]),
                                       "-9999", "-9999", g(soil[4][2][0]), g(soil[4][2][2]), "-9999"};
    // The fifth point reads -9999 although temperature holds 57 in that cell: the nodata of the
    // zone and region grids decides, not the value.
    EXPECT_EQ(rows[0], expect);
    std::string text = ReadFile(f.tmp.file("cells.txt"));
    // The text ends with the newline, so no further column can follow unnoticed. A stack's column
    // carries its level after the row.
    EXPECT_NE(text.find("\tT/1/5\tT/2/4\tT/4/3\tT/3/1\tT/7/5\tM/2/4\tS/2/4/0\tS/2/4/2\tS/2/4/3\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\tT/500100/5.2e+06\t"), std::string::npos) << text;

    // another process's cell has no value here
    PointFixture o;
    gridmatrix t2 = o.add("temperature");
    // The cell gets a real value, so -9999 can come only from its region number.
    t2[3][3] = 5;
    o.regions[3][3] = 1;
    std::unique_ptr<SpecialOutputClass> m2;
    ASSERT_EQ(o.build("numfiles = 1;\n" + fileBlock("r.txt", entity("temperature", "T", "500250", "5200250")), 1, &m2), 0);
    m2->CollectValues(0, 1, 1, 2001, 0, 0);
    m2->ReleaseModule();
    EXPECT_EQ(o.rows("r.txt")[0][4], "-9999");
}

// With four sub-steps a flux on "groundwater_recharge" holds the sum of the four
// sub-step values, a state grid its value at the end of the step; one sub-step sums nothing.
TEST(PointOutput, SubstepSums) {
    for (int substeps : {1, 4}) {
        PointFixture f;
        gridmatrix recharge = f.add("groundwater_recharge");
        gridmatrix temp = f.add("temperature");
        std::unique_ptr<SpecialOutputClass> m;
        ASSERT_EQ(f.build("numfiles = 1;\n" + fileBlock("s.txt", entity("groundwater_recharge", "R", "500250", "5200250") +
                                                                    entity("temperature", "T", "500250", "5200250")),
                          substeps, &m),
                  0);
        std::vector<double> sums;
        for (int step = 1; step <= 2; ++step) {
            double sum = 0;
            for (int l = 1; l <= substeps; ++l) {
                // With four sub-steps step 1 gives 11 + 12 + 13 + 14 = 50 and step 2 gives 90. A
                // sum not cleared between the steps would give 140.
                recharge[3][3] = step * 10 + l;
                temp[3][3] = -step * 10 - l;
                sum += recharge[3][3];
                m->CollectValues(0, step, 1, 2001, 1, l);
            }
            sums.push_back(substeps > 1 ? sum : recharge[3][3]);
            // The closing call must not add once more: the recharge grid still holds 14, which
            // would turn 50 into 64.
            m->CollectValues(0, step, 1, 2001, 0, 0);
        }
        m->ReleaseModule();
        auto rows = f.rows("s.txt");
        ASSERT_EQ(rows.size(), 2u);
        for (int step = 1; step <= 2; ++step) {
            EXPECT_EQ(rows[static_cast<size_t>(step - 1)][4], g(sums[static_cast<size_t>(step - 1)])) << substeps;
            // The state keeps the value of the last sub-step, -14 in step 1 with four sub-steps,
            // where a sum would give -50.
            EXPECT_EQ(rows[static_cast<size_t>(step - 1)][5], g(-step * 10 - substeps)) << substeps;
        }
    }
}

// A file with three points holds 2097152 / 64 rows before its first append.
TEST(PointOutput, BufferedAppends) {
    PointFixture f;
    gridmatrix temp = f.add("temperature");
    std::unique_ptr<SpecialOutputClass> m;
    ASSERT_EQ(f.build("numfiles = 1;\n" + fileBlock("b.txt", entity("temperature", "T", "500250 500350 500450",
                                                                    "5200250 5200250 5200250")),
                      1, &m),
              0);
    const long capacity = 2097152 / 64;
    EXPECT_EQ(m->File(0).Capacity(), capacity);
    // Stops one row short of the capacity, after 32767 rows, when no data may have reached the
    // file yet.
    for (long s = 1; s < capacity; ++s) {
        temp[3][3] = static_cast<double>(s);
        m->CollectValues(s % 24, 1, 1, 2001, 0, 0);
    }
    EXPECT_EQ(f.rows("b.txt").size(), 0u);
    temp[3][3] = static_cast<double>(capacity);
    // Row 32768 fills the buffer, which is appended within this call and emptied, with no FlushAll
    // needed.
    m->CollectValues(0, 1, 1, 2001, 0, 0);
    auto rows = f.rows("b.txt");
    ASSERT_EQ(rows.size(), static_cast<size_t>(capacity));
    EXPECT_EQ(rows.back()[4], g(static_cast<double>(capacity)));
    EXPECT_EQ(m->File(0).RowsHeld(), 0);
    // This row has to land behind the 32768 already written, which shows that ReleaseModule
    // appends and does not start the file anew.
    m->CollectValues(1, 2, 1, 2001, 0, 0);
    m->ReleaseModule();
    EXPECT_EQ(f.rows("b.txt").size(), static_cast<size_t>(capacity) + 1);
}

TEST(PointOutput, SectionForms) {
    // no section, switched off, no files: nothing written, calls do nothing
    for (const std::string& body : {std::string("numfiles = 0;\n")}) {
        PointFixture f;
        std::unique_ptr<SpecialOutputClass> m;
        ASSERT_EQ(f.build(body, 1, &m), 0) << f.console.str();
        EXPECT_EQ(m->FileCount(), 0);
        m->CollectValues(0, 1, 1, 2001, 0, 0);
        m->ReleaseModule();
    }
    {
        // Neither the section nor the process-region grid exists here, and the constructor still
        // reports 0. build() always writes a section, hence the direct construction.
        PointFixture f(false);
        WriteFile(f.tmp.file("c.ctl.$$$"), "[other]\n1\n");
        int err = -1;
        SpecialOutputClass m(&err, &f.ms, nullptr, 0, "special_output", f.settings, &f.table, 1);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(m.GetFlowControlParameter(), 0);
    }
    // keys are whole words: a file name holding "header" or "ID" takes nothing over,
    // blocks may share lines, and items may sit on one line
    PointFixture f;
    // Row 3, column 3 is the cell at 500250, 5200250, the point both blocks ask for.
    f.add("temperature")[3][3] = 7.5;
    f.add("ID_grid")[3][3] = 1.25;
    std::unique_ptr<SpecialOutputClass> m;
    // The second block has a word before its brace, several items on one line and a tab between
    // its y values. Its two equal points still give two columns.
    const std::string body = "numfiles = 2;\n"
                             "{ filename = header_ID.txt; header = H1;\n"
                             "  entity { ID = temperature; Symbol = T; Xcoords = 500250; Ycoords = 5200250 } }\n"
                             "\n"
                             "first {\n filename=two.txt;header=H2;entity{Symbol=I;ID=ID_grid;Xcoords=500250,500250;"
                             "Ycoords=5200250\t5200250;}\n}\n";
    ASSERT_EQ(f.build(body, 1, &m), 0) << f.console.str();
    ASSERT_EQ(m->FileCount(), 2);
    m->CollectValues(0, 1, 1, 2001, 0, 0);
    m->ReleaseModule();
    EXPECT_EQ(f.rows("header_ID.txt")[0][4], "7.5");
    EXPECT_EQ(f.rows("two.txt")[0], (std::vector<std::string>{"2001", "1", "1", "0", "1.25", "1.25"}));
    EXPECT_NE(ReadFile(f.tmp.file("header_ID.txt")).find("\nH1\n"), std::string::npos);
    EXPECT_NE(ReadFile(f.tmp.file("two.txt")).find("\nH2\n"), std::string::npos);
}

TEST(PointOutput, ConstructionErrors) {
    struct Case {
        std::string body;
        int error;
        std::string message;
    };
    // Wraps the entities in an otherwise valid file block, so that the entity is what the
    // constructor refuses.
    auto one = [](const std::string& entities) { return "numfiles = 1;\n" + fileBlock("e.txt", entities); };
    // The texts are searched for in the console and have to match the module's output letter for
    // letter. Points are counted from 0 in them. The limits follow the cell rule: x = 500000 would
    // fall in column 0 and y = 5200500 in row 0, so these two edges are outside, whereas y =
    // 5200000 is still row 5.
    const std::vector<Case> cases = {
        {one(entity("temperature", "T", "500150 500250", "5200150")), 1006,
         "count of X coordinates dos not match the number of Y coordinates for entity temperature"},
        {one(entity("temperature", "T", "500150 500250", "5200150 5200150", "1")), 1007,
         "number of levels dos not match the number of X and Y coordinates for entity temperature. EIther each point "
         "has a level or none has."},
        {one(entity("temperature", "T", "500000", "5200150")), 1008,
         "x-coordinate 500000, defined as point 0 for entity temperature, is located outside the actual grid."},
        {one(entity("temperature", "T", "500150 500701", "5200150 5200150")), 1008, "x-coordinate 500701, defined as point 1"},
        {one(entity("temperature", "T", "500150", "5200500")), 1008,
         "y-coordinate 5200500, defined as point 0 for entity temperature, is located outside the actual grid."},
        {one(entity("temperature", "T", "500150", "5199999.5")), 1008, "y-coordinate 5199999.5"},
        {one(entity("soil", "S", "500150", "5200150", "-1")), 104, "level -1 of point 0 for entity soil is negative"},
        {one(entity("soil", "S", "500150", "5200150")), 104, "the grid soil holds only a stack"},
        {one(entity("temperature", "T", "500150", "5200abc")), 104, "the value 5200abc in Ycoords"},
        {one("  entity {\n    Symbol = T;\n    Xcoords = 500150;\n    Ycoords = 5200150;\n  }\n"), 104, "key ID not found"},
        {one("  entity {\n    ID = temperature;\n    Xcoords = 500150;\n    Ycoords = 5200150;\n  }\n"), 104,
         "key Symbol not found"},
        {"numfiles = 1;\n{\n  header = h;\n" + entity("temperature", "T", "500150", "5200150") + "}\n", 104,
         "key filename not found"},
        {"numfiles = 1;\n{\n  filename = e.txt;\n" + entity("temperature", "T", "500150", "5200150") + "}\n", 104,
         "key header not found"},
        {"files = 1;\n", 104, "key numfiles not found"},
        {"numfiles = many;\n", 104, "the value many of numfiles is not an integer"},
        {"numfiles = 2;\n" + fileBlock("e.txt", entity("temperature", "T", "500150", "5200150")), 104,
         "ends before file block 2 of 2 begins with '{'"},
        {"numfiles = 1;\n{\n  filename = e.txt;\n  header = h;\n  entity ID = temperature;\n}\n", 104, "entity without '{'"},
        {"numfiles = 1;\n{\n  filename e.txt;\n}\n", 104, "the key filename is not followed by '='"},
        {"numfiles = 1;\n{\n  filename = e.txt;\n  header = h;\n  entity {\n    ID = temperature;\n", 104,
         "is closed with '}'"},
        {one(entity("temperature", "T", "500150", "5200150")).replace(std::string("numfiles = 1;\n").size(), 0, "}\n"),
         104, "'}' before '{' in file block 1"},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps earlier messages out of the console text that is
        // searched.
        PointFixture f;
        f.add("temperature");
        // soil exists only as a stack, for the cases with a negative level and with no level.
        f.addStack("soil", 2);
        EXPECT_EQ(f.build(c.body, 1), c.error) << c.body;
        EXPECT_NE(f.console.str().find(c.message), std::string::npos) << c.body << "\n" << f.console.str();
    }
    // the output file cannot be created
    PointFixture f;
    f.add("temperature");
    // Code 1007 also reports a wrong number of levels, so the message has to tell the two apart.
    EXPECT_EQ(f.build("numfiles = 1;\n" + fileBlock("no/such/dir/e.txt", entity("temperature", "T", "500150", "5200150")), 1),
              1007);
    EXPECT_NE(f.console.str().find("error opening file for special output of file\n" + f.tmp.file("no/such/dir/e.txt") +
                                   "\n-> check file name, disk space or user rights"),
              std::string::npos);
    // the process-region grid is needed
    PointFixture n(false);
    n.add("temperature");
    EXPECT_EQ(n.build("numfiles = 1;\n" + fileBlock("e.txt", entity("temperature", "T", "500150", "5200150")), 1), 33);
    EXPECT_NE(n.console.str().find("MPIRegions not found in memory"), std::string::npos) << n.console.str();
}

// A file that cannot be appended to is error 65.
TEST(PointOutput, AppendFailure) {
    PointFixture f;
    f.add("temperature");
    std::unique_ptr<SpecialOutputClass> m;
    // The directory sub does not exist yet and the constructor does not create it, so the output
    // file cannot be opened.
    ASSERT_EQ(f.build("numfiles = 1;\n" + fileBlock("sub/a.txt", entity("temperature", "T", "500150", "5200150")), 1, &m),
              1007);
    std::filesystem::create_directory(f.tmp.file("sub"));
    // The second build replaces the failed module and creates the file; the fixture and its
    // registered grid are kept.
    ASSERT_EQ(f.build("numfiles = 1;\n" + fileBlock("sub/a.txt", entity("temperature", "T", "500150", "5200150")), 1, &m),
              0);
    m->CollectValues(0, 1, 1, 2001, 0, 0);
    // The collected row is still in memory when the directory goes, so the failure appears only
    // with the append in FlushAll.
    std::filesystem::remove_all(f.tmp.file("sub"));
    // Stays 0 if FlushAll throws nothing; the error arrives as a thrown int.
    int code = 0;
    try {
        m->FlushAll();
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 65);
    // The failed construction left a message in this same console, but that one goes on with "for
    // special output", so only the failed append can match here.
    EXPECT_NE(f.console.str().find("error opening file " + f.tmp.file("sub/a.txt")), std::string::npos);
}
