// Start state of the soil columns: the computed modes against an independent numpy
// evaluation (start_state_check.py), the worked cases of one column, the read modes
// against files the framework wrote, and the lower-boundary temperature read by GDAL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "settings/irrigation_table.h"
#include "settings/landuse_table.h"
#include "unsatzone/start_column.h"
#include "test_support.h"
#include "unsatzone_fixture.h"

using unsattest::Control;
using unsattest::options;
using unsattest::run;

namespace {

constexpr auto num = &testsupport::Digits17;

// Writes n + 1 values, level 0 up to and including level n, so position k in the JSON array is
// level k. The array behind v must therefore reach index n.
std::string list(const double* v, int n) {
    std::string s = "[";
    for (int k = 0; k <= n; ++k) s += (k ? "," : "") + num(v[k]);
    return s + "]";
}

// The module's start state and its inputs as JSON for the numpy check.
std::string Dump(const run& r, int mode, double ini, const std::string& log) {
    const unsatzonmodellklasse& m = *r.module;
    const int n = m.layerCount;
    std::string j = "{\"mode\":" + std::to_string(mode) + ",\"ini\":" + num(ini) + ",\"log\":\"" + log +
                    "\",\"control\":[" + std::to_string(m.config.controlRow) + "," +
                    std::to_string(m.config.controlColumn) + "],\"soils\":{";
    // Soil codes 1 and 2 are fixed here, so both must exist in the soil table. The code becomes a
    // quoted key because JSON object keys are strings.
    for (int s = 1; s <= 2; ++s) {
        const soiltyperecord& t = (*m.soilTable)[s];
        // Soil properties start at layer 1, so the first JSON entry belongs to layer 1. This
        // differs from list(), whose first entry is level 0; the reader of the JSON must shift one
        // against the other.
        auto arr = [&](const std::vector<double>& v) {
            std::string a = "[";
            for (int k = 1; k <= n; ++k) a += (k > 1 ? "," : "") + num(v[k]);
            return a + "]";
        };
        j += (s > 1 ? "," : "") + std::string("\"") + std::to_string(s) + "\":{\"thickness\":" + arr(t.thickness) +
             ",\"theta_sat\":" + arr(t.theta_sat) + ",\"theta_res\":" + arr(t.theta_res) +
             ",\"alpha\":" + arr(t.alpha) + ",\"n\":" + arr(t.Par_n) + ",\"m\":" + arr(t.Par_m) + "}";
    }
    j += "},\"cells\":[";
    bool first = true;
    for (int row = 1; row <= 3; ++row)
        for (int c = 1; c <= 4; ++c) {
            if (!m.InRegion(row, c)) continue;
            // The grid value serves directly as the index into the irrigation table, as the land
            // use value two lines below does for its table. Both casts drop any fraction.
            const int rule = static_cast<int>(m.irrigationCodes[row][c]);
            const irrigationrule& R = (*r.s.ini->IrrigationTable())[rule];
            const landuserecord& lu = (*m.landuseTable)[static_cast<int>(m.landuse[1][row][c])];
            j += std::string(first ? "" : ",") + "{\"r\":" + std::to_string(row) + ",\"c\":" + std::to_string(c) +
                 ",\"terrain\":" + num(m.elevation[row][c]) + ",\"soil\":" + num(m.soilTypes[row][c]) +
                 ",\"zone\":" + num(m.soilZoneGrid[row][c]) + ",\"rca\":" + num(m.RelCellArea[row][c]) +
                 ",\"root\":" + num(m.rootDepth[1][row][c]) + ",\"drain\":" + num(m.drainageDepth[row][c]) +
                 ",\"gwdist_read\":" + num(m.groundwaterDistance[row][c]) + ",\"irr\":{\"psi_dry\":" +
                 num(R.psi_dry) + ",\"psi_wet\":" + num(R.psi_wet) + ",\"kind\":" + std::to_string(R.kind) +
                 ",\"hredudry\":" + num(lu.GetHReduDry()) + "},\"out\":{\"theta\":" + list(m.theta[row][c], n) +
                 ",\"hh\":" + list(m.hydraulicHeads[row][c], n) + ",\"geo\":" + list(m.geodeticHeads[row][c], n) +
                 ",\"gwlevel\":" + num(m.groundwaterLevel[row][c]) + ",\"gwdist\":" +
                 num(m.groundwaterDistance[row][c]) + ",\"thetagw\":" + num(m.thetaInGwLevel[row][c]) +
                 ",\"drainlevel\":" + num(m.drainageLevel[row][c]) + ",\"sblow\":" + num(m.sbLow[row][c]) +
                 ",\"sbhigh\":" + num(m.sbHigh[row][c]) + ",\"sb1\":" + num(m.sb1[row][c]) +
                 ",\"meantheta\":" + num(m.meanThetaRootZone[row][c]) + "}}";
            // Cleared only after a cell has been written. Cells outside the domain skip this line,
            // so the comma stays right even if the first cells of the grid lie outside.
            first = false;
        }
    return j + "]}";
}

// Control file of the numpy comparison: irrigation, drains, a control cell.
std::string ComparisonControl(int mode, const std::string& ini) {
    options o;
    o.mode = mode;
    o.iniGwLevel = ini;
    o.drainage = 1;
    o.controlCell = "2 3";
    // The extra grid lines name the files that WriteComparisonGrids writes, and the irrigation
    // table defines the codes 3 and 4 that ir.asc uses. Change the grids and this text together.
    return Control(o, {{"[standard_grids]",
                        unsattest::StandardGrids("ir.asc irrigation_codes 0\ndd.asc drainage_depth 0\n"
                                                 "ds.asc drainage_distance 0\n",
                                                 3)},
                       {"[irrigation]", "1\n60\n"},
                       {"[irrigation_table]", "2\n3 suction 3 1 25 0.8\n4 ratio 4 2 0.7\n"}});
}

// Has to run before build(), which reads these files. Every grid has nodata at row 1, column 4 and
// at row 3, column 1, which leaves ten cells with values.
void WriteComparisonGrids(run& r) {
    const std::string head = SettingsRun::Head();
    r.s.write("ir.asc", head + "3 4 3 -9999\n4 3 4 3\n-9999 4 3 4\n");
    // Drain depths from above the surface rule to below the profile (0.54 and 0.8 m);
    // -1 marks a cell without drains.
    r.s.write("dd.asc", head + "0.005 0.03 0.3 -9999\n0.55 2 0.041 0.16\n-9999 0.2 -1 0.9\n");
    r.s.write("ds.asc", head + "15 15 15 -9999\n15 15 15 15\n-9999 15 15 15\n");
    // Read distances: within the top layer, deeper, below the profile.
    r.s.write("gwstand.asc", head + "-0.1 -0.01 -0.25 -9999\n-0.5 -0.045 -1.2 -0.35\n-9999 -0.6 -0.021 -0.05\n");
}

}  // namespace

// Each case builds a fresh run, dumps the module's inputs and resulting state to JSON, and leaves
// the judgement to the external script, whose exit code 0 means agreement. The messages in the log
// are checked here as well.
TEST(UnsatzoneStartState, ComputedModesAgainstNumpy) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "no python3";
    struct Case {
        int mode;
        const char* ini;
    };
    // Mode 0 runs twice: with 2 the table stays inside the profile, with 0.8 it is expected to end
    // up below it.
    for (const Case& c : {Case{0, "2"}, Case{2, "2"}, Case{4, "3"}, Case{0, "0.8"}}) {
        run r;
        WriteComparisonGrids(r);
        ASSERT_EQ(r.build(ComparisonControl(c.mode, c.ini)), 0) << r.s.console.str();
        const std::string json = r.s.tmp.file("state.json");
        // The path of the model log goes into the JSON too, so the script can read what the module
        // logged for the control cell's run.
        testsupport::WriteFile(json, Dump(r, c.mode, std::atof(c.ini), r.s.tmp.file("modell_0.log")));
        const auto res = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                          "/tests/unsatzone/start_state_check.py " + json);
        EXPECT_EQ(res.exitCode, 0) << "mode " << c.mode << " ini " << c.ini << "\n" << res.output;
        // Tables below the profile are placed in the lowest layer, with one warning.
        const bool clamps = c.mode == 2 || std::string(c.ini) == "0.8";
        // Either wording counts, since the message depends on how the table was placed. Comparing
        // with clamps also fails the test when a warning appears in a case that should have none.
        EXPECT_EQ(r.logged("places the groundwater table below the soil profile") ||
                      r.logged("lies in or below the lowest soil layer"),
                  clamps)
            << c.mode;
        // The two cells are those with 2 m and 0.9 m, deeper than both profiles. The drain at 0.55
        // m is not counted, so it must lie in the 0.8 m profile and not in the one of 0.54 m.
        EXPECT_TRUE(r.logged("WARNING: in modul unsatzon_model: the drainage depth of 2 cells lies at or below"));
        EXPECT_TRUE(r.logged("grid drainage_depth, row 3, column 3: drainage_depth = -1; 1 cell below 0: no drains "
                             "there"));
    }
}

// Calls the column functions directly, without a module. They build on each other: the layer
// heights give the layer above the table, that gives the water contents, and from these the table
// is located again and the hydraulic heads follow.
TEST(UnsatzoneStartState, OneColumnCases) {
    // Five layers of 0.2 m.
    soiltyperecord soil;
    soil.ReadSoilEntryMultipleHorizons(nullptr,
                                       "1 loam { method = MultipleHorizons; layers = 5; ksat = 1e-5; theta_sat = 0.4;"
                                       " theta_res = 0.05; alpha = 2; Par_n = 1.4; thickness = 0.2; }");
    const int n = 5;
    // Index 0 is the surface and 1 to 5 are the layers, hence six entries.
    double geo[6], theta[6], h[6];
    startcolumn::GeodeticHeads(soil, n, 100, geo);
    const int m = startcolumn::LayerAboveTableFromDivisor(n, 2);
    // Layer 3 is the last one above the table, so layers 1 to 3 get their water content from
    // suction while 4 and 5 are saturated.
    EXPECT_EQ(m, 3);
    startcolumn::HydrostaticTheta(soil, n, geo, m, theta);
    EXPECT_EQ(theta[0], 0.4);
    // Suction is the height of the layer's upper edge above the upper edge of layer 4, the first
    // saturated one: 100 - 99.4 = 0.6 m for layer 1 and 99.6 - 99.4 = 0.2 m for layer 3. The exact
    // comparison needs the sum written in this order, because another order may round differently.
    EXPECT_EQ(theta[1], soil.GetThetaFromSuction(1, geo[1] + 0.1 - (geo[4] + 0.1)));
    EXPECT_NEAR(geo[1] + 0.1 - (geo[4] + 0.1), 0.6, 1e-12);
    EXPECT_EQ(theta[3], soil.GetThetaFromSuction(3, geo[3] + 0.1 - (geo[4] + 0.1)));
    EXPECT_EQ(theta[4], 0.4);
    EXPECT_EQ(theta[5], 0.4);
    // The limit is 0.3998. Layer 3 has to be clearly drier than saturation for the search below to
    // have a distinct first saturated layer.
    EXPECT_LT(theta[3], 0.9995 * 0.4);
    const startcolumn::tablelocation t = startcolumn::LocateTable(soil, n, geo, theta);
    EXPECT_EQ(t.level, 4);
    // Distances count downwards as negative numbers; 0.8 m is the lower edge of layer 4 (4 x 0.2
    // m).
    EXPECT_NEAR(t.distance, -0.8, 1e-12);
    EXPECT_EQ(t.thetaInLevel, 0.4);
    startcolumn::HydraulicHeads(soil, n, geo, theta, h);
    EXPECT_EQ(h[0], 100);
    // A saturated layer adds no suction, so its head is the height of its middle: 4.5 x 0.2 = 0.9
    // m below the terrain at 100 m.
    EXPECT_NEAR(h[5], 100 - 0.9, 1e-12);

    // A table read at 0.1 m lies in the top layer: every layer saturated.
    EXPECT_EQ(startcolumn::LayerAboveTableAtDepth(soil, n, geo, 0.1), 0);
    // With 0 as the layer above the table no layer takes the suction branch.
    startcolumn::HydrostaticTheta(soil, n, geo, 0, theta);
    for (int k = 1; k <= n; ++k) EXPECT_EQ(theta[k], 0.4) << k;
    // A depth of 0.5 m falls in layer 3 (0.4 to 0.6 m), so layer 2 is the one above. The next
    // check, 1.5 m, is deeper than the 1 m profile and is limited to n.
    EXPECT_EQ(startcolumn::LayerAboveTableAtDepth(soil, n, geo, 0.5), 2);
    EXPECT_EQ(startcolumn::LayerAboveTableAtDepth(soil, n, geo, 1.5), n);

    // Drains: above the surface rule, inside, below the profile.
    bool below = false;
    EXPECT_EQ(startcolumn::DrainageLayer(n, geo, 0.005, &below), 0);
    // 0.41 m is past the middle of layer 2 (0.3 m) but short of the middle of layer 3 (0.5 m), and
    // the result is 2 although the depth itself is inside layer 3.
    EXPECT_EQ(startcolumn::DrainageLayer(n, geo, 0.41, &below), 2);
    // Read after both drains inside the profile, so neither may have set the flag; the drain at
    // 1.5 m must.
    EXPECT_FALSE(below);
    EXPECT_EQ(startcolumn::DrainageLayer(n, geo, 1.5, &below), n);
    EXPECT_TRUE(below);

    // Root zone: 9999 integrates the whole profile and divides by 9999; roots at the
    // surface take the top layer.
    for (int k = 1; k <= n; ++k) theta[k] = 0.1 * k;
    // The integral is 0.2 x 1.5 = 0.3, less 1e-8 m of the lowest layer. That small part changes
    // the quotient by about 5e-13, which the tolerance of 1e-15 still resolves, so the term cannot
    // be dropped from the expected value.
    EXPECT_NEAR(startcolumn::RootZoneTheta(soil, n, theta, 9999), (0.2 * (0.1 + 0.2 + 0.3 + 0.4 + 0.5) - 1e-8 * 0.5) / 9999,
                1e-15);
    // Roots of 0.3 m take layer 1 whole and the upper 0.1 m of layer 2: 0.04 / 0.3 = 0.133.
    EXPECT_NEAR(startcolumn::RootZoneTheta(soil, n, theta, 0.3), (0.2 * 0.1 + 0.1 * 0.2) / 0.3, 1e-15);
    EXPECT_EQ(startcolumn::RootZoneTheta(soil, n, theta, 0), 0.1);
}

// The first run keeps the default options and the second changes nothing but the mode. The states
// must match to the last bit, at the surface level and in cells outside the domain too.
TEST(UnsatzoneStartState, ModesFourAndZeroAgree) {
    run a, b;
    options o;
    ASSERT_EQ(a.build(o), 0);
    o.mode = 4;
    ASSERT_EQ(b.build(o), 0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int k = 0; k <= 5; ++k) {
                EXPECT_EQ(a.module->theta[r][c][k], b.module->theta[r][c][k]);
                EXPECT_EQ(a.module->hydraulicHeads[r][c][k], b.module->hydraulicHeads[r][c][k]);
            }
    // A cell outside the domain holds nodata.
    EXPECT_EQ(a.module->theta[1][4][1], -9999);
    EXPECT_EQ(a.module->groundwaterDistance[1][4], -9999);
}

namespace {

// Writes the state files of an earlier run in one form: stacks of 5 levels and grids
// with values that no decimal rounding keeps (water contents within 0..1).
void WriteStateFiles(run& r, bool ascii, bool dbl, bool netcdf, long thetaLevels = 5) {
    // The file names below are relative, so the writing has to happen inside the run's own
    // directory, where build() will look for them.
    r.s.inDir([&] {
        modelobject w(modelobject::Context{&r.s.ms, "", ascii, dbl, netcdf, "", "", nullptr});
        w.SetGeometry(4, 3, 1, 3, 500000, 5200000, 100, -9999);
        gridstack s = w.matrix3d(1, 3, 1, 4, 5, 3);
        gridmatrix g = w.matrix(1, 3, 1, 4, 3);
        // Fills the grid and the stack together. Sevenths, thirteenths and seventeenths give every
        // row, column and level its own value, so swapped indices would show up in the comparison.
        auto fill = [&](double base) {
            for (int row = 1; row <= 3; ++row)
                for (int c = 1; c <= 4; ++c) {
                    g[row][c] = base + row / 7.0 + c / 13.0;
                    for (int k = 0; k <= 5; ++k) s[row][c][k] = base + row / 7.0 + c / 13.0 + k / 17.0;
                }
        };
        // Keeps the water contents between about 0.02 (row 1, column 1, level 0) and 0.83 (row 3,
        // column 4, level 5). Both buffers are reused, so each fill must come right before its
        // write.
        fill(-0.2);
        // Only this stack takes its level count from the caller; passing 4 makes it too short for
        // a soil of five layers while the other files stay valid.
        w.WriteStack("theta.stk", s, thetaLevels, ascii, dbl, netcdf);
        fill(500);
        w.WriteStack("hh.stk", s, 5, ascii, dbl, netcdf);
        fill(-3);  // replaced by the heads computed from the terrain
        w.WriteStack("hgeo.stk", s, 5, ascii, dbl, netcdf);
        const char* grids[] = {"gwstand.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc"};
        // Paired by position with the names above. The reading test expects the same bases:
        // distance -1, level 0, water content at the table -0.2, baseflow 2.
        const double bases[] = {-1, 0, -0.2, 2};
        for (int i = 0; i < 4; ++i) {
            fill(bases[i]);
            w.WriteGrid(grids[i], g, ascii, dbl, netcdf);
        }
        // The bounds must be those used for the allocation, and the object that allocated the
        // arrays is still alive here.
        w.free_matrix3d(s, 1, 3);
        w.free_matrix(g, 1, 3, 1, 4);
    });
}

}  // namespace

// Writes the state with the framework's own writer in three formats, builds a module that reads it
// and compares without tolerance. A second part checks that a stack with too few levels stops the
// build.
TEST(UnsatzoneStartState, ReadModesTakeTheFilesBitForBit) {
    struct Case {
        const char* name;
        int mode;
        bool ascii, dbl, netcdf;
    };
    for (const Case& c : {Case{"ASCII with double precision", 1, true, true, false}, Case{"binary double", 3, false, true, false},
                          Case{"netCDF", 1, false, true, true}}) {
        run r;
        WriteStateFiles(r, c.ascii, c.dbl, c.netcdf);
        options o;
        o.mode = c.mode;
        int first = 0;
        // The callback notes the next free grid index during the build, so the identifiers listed
        // from there on are those registered after this moment.
        ASSERT_EQ(r.build(Control(o), [&] { first = r.s.ini->FirstFreeGridIndex(); }), 0)
            << c.name << r.s.console.str();
        const unsatzonmodellklasse& m = *r.module;
        const std::vector<std::string> state = {"theta", "geodetic_heads", "hydraulic_heads", "groundwater_distance",
                                                "groundwater_level", "Theta_in_GWLEVEL", "baseflow", "q_down"};
        const std::vector<std::string> ids = r.identifiersFrom(first);
        // Fixes the order in which the state grids are registered. The list must have at least
        // eight entries for this range to be valid.
        EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 8), state) << c.name;
        for (int row = 1; row <= 3; ++row)
            for (int col = 1; col <= 4; ++col) {
                if (!m.InRegion(row, col)) continue;
                // The same sums as the writer's.
                auto value = [&](double base, int k) { return base + row / 7.0 + col / 13.0 + k / 17.0; };
                for (int k = 0; k <= 5; ++k) {
                    EXPECT_EQ(m.theta[row][col][k], value(-0.2, k)) << c.name;
                    EXPECT_EQ(m.hydraulicHeads[row][col][k], value(500, k)) << c.name;
                }
                double geo[6];
                // Recomputed from the terrain height; the values near -3 in hgeo.stk would fail
                // this check if the module kept them.
                startcolumn::GeodeticHeads((*m.soilTable)[static_cast<int>(m.soilTypes[row][col])], 5,
                                           m.elevation[row][col], geo);
                for (int k = 0; k <= 5; ++k) EXPECT_EQ(m.geodeticHeads[row][col][k], geo[k]) << c.name;
                auto grid = [&](double base) { return base + row / 7.0 + col / 13.0; };
                EXPECT_EQ(m.groundwaterDistance[row][col], grid(-1)) << c.name;
                EXPECT_EQ(m.groundwaterLevel[row][col], grid(0)) << c.name;
                EXPECT_EQ(m.thetaInGwLevel[row][col], grid(-0.2)) << c.name;
                EXPECT_EQ(m.baseflow[row][col], grid(2)) << c.name;
                // No file supplies this flux, so it has to start at 0; layer 3 is taken as a
                // sample.
                EXPECT_EQ(m.qDown[row][col][3], 0) << c.name;
            }
    }
    // A stack without n levels is refused, naming the file.
    for (bool netcdf : {false, true}) {
        run r;
        WriteStateFiles(r, false, true, netcdf, 4);
        options o;
        o.mode = 3;
        EXPECT_EQ(r.build(o), 13) << netcdf;
        // The message must carry the name of the file actually opened, which for netCDF has .nc
        // appended.
        EXPECT_TRUE(r.logged(std::string("wrong number of levels in stack theta.stk") + (netcdf ? ".nc" : "") +
                             " (there are 4 level, it must be 5"))
            << r.s.console.str();
    }
}

// Covers both sources of the lower-boundary temperature: computed from the terrain and written to
// a file, or supplied by another grid in memory.
TEST(UnsatzoneStartState, LowerBoundaryTemperatureAgainstGdal) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "no python3";
    run r;
    // Double-precision output is switched on because the script compares with a tolerance of 1e-9.
    const int e = r.build(Control(options{}, {{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"},
                                              {"[heat_transfer]", unsattest::HeatSection()}}),
                          [&] { r.standin("temperature"); });
    ASSERT_EQ(e, 0) << r.s.console.str();
    EXPECT_TRUE(r.module->soilTemperaturesPending);
    // The reference falls linearly with height: 5 - 0.006 x 500 = 2 at 500 m. Cells outside the
    // zones must hold -9999, and a domain without valid cells fails, so an empty grid cannot pass.
    const std::string script =
        "import sys\n"
        "import numpy as np\n"
        "from osgeo import gdal\n"
        "d = sys.argv[1]\n"
        "def read(name):\n"
        "    return gdal.OpenEx(d + '/' + name, open_options=['DATATYPE=Float64']).ReadAsArray()\n"
        "t = read('T_Lower_Boundary_Condition_000')\n"
        "dem = read('dem.asc')\n"
        "zones = gdal.Open(d + '/zones.asc').ReadAsArray()\n"
        "valid = zones != -9999\n"
        "ref = np.where(valid, 5 + -0.006 * dem, -9999)\n"
        "bad = np.abs(t - ref) > 1e-9\n"
        "print(repr(t), repr(ref))\n"
        "sys.exit(1 if bad.any() or not valid.any() else 0)\n";
    testsupport::WriteFile(r.s.tmp.file("check.py"), script);
    const auto res = testsupport::Run(std::string(testsupport::Python()) + " " + r.s.tmp.file("check.py") + " " +
                                      r.s.tmp.path().string());
    EXPECT_EQ(res.exitCode, 0) << res.output;

    // A lower boundary given as input is used unchanged and not written.
    run given;
    gridmatrix input = nullptr;
    ASSERT_EQ(given.build(Control(options{}, {{"[heat_transfer]", unsattest::HeatSection()}}),
                          [&] {
                              given.standin("temperature");
                              given.standin("T_Lower_Boundary_Condition", 4.5);
                              // Taken directly after the grid was added, while it is still the
                              // last entry.
                              input = given.standins.back().second;
                          }),
              0);
    // Compares the grid pointers, not values: the module has to work on the supplied grid itself.
    // The next two checks confirm that it neither registers nor writes one of its own.
    EXPECT_EQ(given.module->lowerBoundaryTemperature, input);
    EXPECT_EQ(given.module->OwnIndex("T_Lower_Boundary_Condition"), 0);
    EXPECT_FALSE(given.s.exists("T_Lower_Boundary_Condition_000"));
}

TEST(UnsatzoneStartState, GlacierRecordsAndStartLines) {
    // A quarter of every cell under ice (the snow model's "ice_firn").
    run r;
    options o;
    o.controlCell = "2 2";
    ASSERT_EQ(r.build(Control(o), [&] { r.standin("ice_firn", 0.25); }), 0) << r.s.console.str();
    const unsatzonmodellklasse& m = *r.module;
    // Index 0 is unused, so three zones give four entries.
    ASSERT_EQ(m.glacierZones.size(), 4u);
    // Zones 2, 5, 7 hold 3, 5 and 2 cells.
    const double cells[4] = {0, 3, 5, 2};
    for (int z = 1; z <= 3; ++z) {
        EXPECT_EQ(m.glacierZones[z].flag, 1);
        // Zone 5, for example, gets 0.25 x 5 = 1.25 cells under ice and 3.75 free of it.
        EXPECT_DOUBLE_EQ(m.glacierZones[z].glacierSum, 0.25 * cells[z]);
        EXPECT_DOUBLE_EQ(m.glacierZones[z].iceFreeSum, 0.75 * cells[z]);
    }
    double wu = 0, wg = 0, control = 0;
    for (int row = 1; row <= 3; ++row)
        for (int c = 1; c <= 4; ++c) {
            if (!m.InRegion(row, c)) continue;
            const soiltyperecord& s = (*m.soilTable)[static_cast<int>(m.soilTypes[row][c])];
            double w = 0, sat = 0;
            // Water content times layer thickness in metres, summed over the column. The saturated
            // amount is kept beside it because the share under ice is counted as saturated.
            for (int k = 1; k <= 5; ++k) w += m.theta[row][c][k] * s.thickness[k], sat += s.theta_sat[k] * s.thickness[k];
            wu += 0.75 * w;
            wg += 0.25 * sat;
            // The control point reports the whole column's water without weighting by the ice
            // share.
            if (row == 2 && c == 2) control = w;
        }
    char expected[600];
    // The means divide by the 10 cells of the domain, not by the ice-free or ice-covered area, so
    // the first mean is the sum of the other two.
    std::snprintf(expected, sizeof expected,
                  "soil water content (for control point r=2 c=2) at model-start: %lf mm\n"
                  "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                  "mean soil water content for unglacierized or only partly unglacierized cells at model-start: %lf "
                  "m^3/m^2\n"
                  "mean soil water content for partly or completely glacierized cells at model-start: %lf m^3/m^2\n",
                  1000 * control, wu / 10 + wg / 10, wu / 10, wg / 10);
    // Compares the entire log, so an additional message at model start would fail here as well.
    EXPECT_EQ(r.file("modell_0.log"), expected);

    // Glaciers with a mass balance: the old glacier grid is needed, and the glacier
    // statistics take the SB_2 file name with "_immo" before its extension.
    for (const char* sb2 : {"sb_2.stat", "sb2"}) {
        for (bool old : {true, false}) {
            run g;
            options og;
            og.statcode = "2001";
            std::string control = Control(og);
            // The 9 is the length of the default name. The first case puts the same name back; the
            // second has no extension, which tests where the suffix goes then.
            control.replace(control.find("sb_2.stat"), 9, sb2);
            const int e = g.build(control, [&] {
                g.standin("GlacierizedCells", 0.5);
                g.standin("GlacierMassBalance");
                if (old) g.standin("GlacierizedCellsOld", 0.5);
            });
            // Without the old glacier grid the build has to stop with 33, so there are no
            // statistics to look at and the loop goes on.
            if (!old) {
                EXPECT_EQ(e, 33);
                EXPECT_TRUE(g.logged("GlacierizedCellsOld not found in memory"));
                continue;
            }
            ASSERT_EQ(e, 0) << g.s.console.str();
            const std::string immo = std::string(sb2) == "sb2" ? "sb2_immo" : "sb_2_immo.stat";
            EXPECT_NE(g.file(immo).find("immobilised or mobilised soil water by glacier resizing 0..profile depth "
                                        "per zone "),
                      std::string::npos)
                << immo;
            // The index relies on the order in which the input grids were added; another grid
            // ahead of the glacier grids would shift it.
            EXPECT_EQ(g.module->glacierGrid, g.standins[6].second);
        }
    }
}
