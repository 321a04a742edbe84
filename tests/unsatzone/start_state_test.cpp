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
#include "unsatzone_fixture.h"

using unsattest::Control;
using unsattest::options;
using unsattest::run;

namespace {

std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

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
    for (int s = 1; s <= 2; ++s) {
        const soiltyperecord& t = (*m.soilTable)[s];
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
    return Control(o, {{"[standard_grids]",
                        unsattest::StandardGrids("ir.asc irrigation_codes 0\ndd.asc drainage_depth 0\n"
                                                 "dd.asc drainage_distance 0\n",
                                                 3)},
                       {"[irrigation]", "1\n60\n"},
                       {"[irrigation_table]", "2\n3 suction 3 1 25 0.8\n4 ratio 4 2 0.7\n"}});
}

void WriteComparisonGrids(run& r) {
    const std::string head = SettingsRun::Head();
    r.s.write("ir.asc", head + "3 4 3 -9999\n4 3 4 3\n-9999 4 3 4\n");
    // Drain depths from above the surface rule to below the profile (0.54 and 0.8 m).
    r.s.write("dd.asc", head + "0.005 0.03 0.3 -9999\n0.55 2 0.041 0.16\n-9999 0.2 0.1 0.9\n");
    // Read distances: within the top layer, deeper, below the profile.
    r.s.write("gwstand.asc", head + "-0.1 -0.01 -0.25 -9999\n-0.5 -0.045 -1.2 -0.35\n-9999 -0.6 -0.021 -0.05\n");
}

}  // namespace

TEST(UnsatzoneStartState, ComputedModesAgainstNumpy) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "no python3";
    struct Case {
        int mode;
        const char* ini;
    };
    for (const Case& c : {Case{0, "2"}, Case{2, "2"}, Case{4, "3"}, Case{0, "0.8"}}) {
        run r;
        WriteComparisonGrids(r);
        ASSERT_EQ(r.build(ComparisonControl(c.mode, c.ini)), 0) << r.s.console.str();
        const std::string json = r.s.tmp.file("state.json");
        testsupport::WriteFile(json, Dump(r, c.mode, std::atof(c.ini), r.s.tmp.file("modell_0.log")));
        const auto res = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                          "/tests/unsatzone/start_state_check.py " + json);
        EXPECT_EQ(res.exitCode, 0) << "mode " << c.mode << " ini " << c.ini << "\n" << res.output;
        // Tables below the profile are placed in the lowest layer, with one warning.
        const bool clamps = c.mode == 2 || std::string(c.ini) == "0.8";
        EXPECT_EQ(r.logged("places the groundwater table below the soil profile") ||
                      r.logged("lies in or below the lowest soil layer"),
                  clamps)
            << c.mode;
        EXPECT_TRUE(r.logged("WARNING: in modul unsatzon_model: the drainage depth of 2 cells lies at or below"));
    }
}

TEST(UnsatzoneStartState, OneColumnCases) {
    // Five layers of 0.2 m.
    soiltyperecord soil;
    soil.ReadSoilEntryMultipleHorizons(nullptr,
                                       "1 loam { method = MultipleHorizons; layers = 5; ksat = 1e-5; theta_sat = 0.4;"
                                       " theta_res = 0.05; alpha = 2; Par_n = 1.4; thickness = 0.2; }");
    const int n = 5;
    double geo[6], theta[6], h[6];
    startcolumn::GeodeticHeads(soil, n, 100, geo);
    const int m = startcolumn::LayerAboveTableFromDivisor(n, 2);
    EXPECT_EQ(m, 3);
    startcolumn::HydrostaticTheta(soil, n, geo, m, theta);
    EXPECT_EQ(theta[0], 0.4);
    EXPECT_EQ(theta[1], soil.GetThetaFromSuction(1, geo[1] + 0.1 - (geo[4] + 0.1)));
    EXPECT_NEAR(geo[1] + 0.1 - (geo[4] + 0.1), 0.6, 1e-12);
    EXPECT_EQ(theta[3], soil.GetThetaFromSuction(3, geo[3] + 0.1 - (geo[4] + 0.1)));
    EXPECT_EQ(theta[4], 0.4);
    EXPECT_EQ(theta[5], 0.4);
    EXPECT_LT(theta[3], 0.9995 * 0.4);
    const startcolumn::tablelocation t = startcolumn::LocateTable(soil, n, geo, theta);
    EXPECT_EQ(t.level, 4);
    EXPECT_NEAR(t.distance, -0.8, 1e-12);
    EXPECT_EQ(t.thetaInLevel, 0.4);
    startcolumn::HydraulicHeads(soil, n, geo, theta, h);
    EXPECT_EQ(h[0], 100);
    EXPECT_NEAR(h[5], 100 - 0.9, 1e-12);

    // A table read at 0.1 m lies in the top layer: every layer saturated.
    EXPECT_EQ(startcolumn::LayerAboveTableAtDepth(soil, n, geo, 0.1), 0);
    startcolumn::HydrostaticTheta(soil, n, geo, 0, theta);
    for (int k = 1; k <= n; ++k) EXPECT_EQ(theta[k], 0.4) << k;
    EXPECT_EQ(startcolumn::LayerAboveTableAtDepth(soil, n, geo, 0.5), 2);
    EXPECT_EQ(startcolumn::LayerAboveTableAtDepth(soil, n, geo, 1.5), n);

    // Drains: above the surface rule, inside, below the profile.
    bool below = false;
    EXPECT_EQ(startcolumn::DrainageLayer(n, geo, 0.005, &below), 0);
    EXPECT_EQ(startcolumn::DrainageLayer(n, geo, 0.41, &below), 2);
    EXPECT_FALSE(below);
    EXPECT_EQ(startcolumn::DrainageLayer(n, geo, 1.5, &below), n);
    EXPECT_TRUE(below);

    // Root zone: 9999 integrates the whole profile and divides by 9999; roots at the
    // surface take the top layer.
    for (int k = 1; k <= n; ++k) theta[k] = 0.1 * k;
    EXPECT_NEAR(startcolumn::RootZoneTheta(soil, n, theta, 9999), (0.2 * (0.1 + 0.2 + 0.3 + 0.4 + 0.5) - 1e-8 * 0.5) / 9999,
                1e-15);
    EXPECT_NEAR(startcolumn::RootZoneTheta(soil, n, theta, 0.3), (0.2 * 0.1 + 0.1 * 0.2) / 0.3, 1e-15);
    EXPECT_EQ(startcolumn::RootZoneTheta(soil, n, theta, 0), 0.1);
}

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
