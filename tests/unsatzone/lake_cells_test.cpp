// Lake cells, the pumping cap for irrigation and the external groundwater table: the
// pumping cap against numpy, the lake cases and errors, and the external table's
// "Balance" against the change of each column's water.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "unsatzone/external_table.h"
#include "soil_domain_fixture.h"

using unsattest::Control;
using unsattest::options;
using unsattest::run;

namespace {

// Water of a column's layers [mm].
double ColumnWater(const unsatzonmodellklasse& m, int r, int c) {
    const soiltyperecord& soil = (*m.soilTable)[static_cast<int>(m.soilTypes[r][c])];
    double w = 0;
    for (int k = 1; k <= m.layerCount; ++k) w += 1000 * m.theta[r][c][k] * soil.thickness[static_cast<size_t>(k)];
    return w;
}

std::string LakeControl(int pond, const std::string& lakeSection) {
    options o;
    o.pond = pond;
    const std::string extra = pond ? "pond.asc max_ponding_storage 0\nlake.asc lake_codes 0\n" : "lake.asc lake_codes 0\n";
    return Control(o, {{"[standard_grids]", unsattest::StandardGrids(extra, pond ? 2 : 1)},
                       {"[lake_model]", lakeSection}});
}

void WriteLakeGrids(run& r) {
    const std::string head = SettingsRun::Head();
    r.s.write("pond.asc", head + "0.02 0.02 0.02 -9999\n0.02 0.02 0.02 0.02\n-9999 0.02 0.02 0.02\n");  // m
    // Lakes 1 and 0 (a lake cell), -9999 and -1 (no lake cells).
    r.s.write("lake.asc", head + "1 -9999 0 -9999\n-9999 -1 -9999 1\n-9999 -9999 -9999 -9999\n");
}

}  // namespace

TEST(LakeCells, MethodsSaturateLakeCellsAndMethodTwoLowersTheTerrain) {
    for (int method : {1, 2}) {
        run r;
        WriteLakeGrids(r);
        ASSERT_EQ(r.build(LakeControl(1, "1 switch\n" + std::to_string(method) + " method\n")), 0)
            << r.s.console.str();
        unsatzonmodellklasse& m = *r.module;
        const int n = m.layerCount;
        // Start-state mode 0: every lake cell is saturated above layer n, the table at the surface.
        for (auto [row, c] : {std::pair{1, 1}, {1, 3}, {2, 4}}) {
            const soiltyperecord& soil = (*m.soilTable)[static_cast<int>(m.soilTypes[row][c])];
            for (int k = 1; k < n; ++k) EXPECT_EQ(m.theta[row][c][k], soil.theta_sat[static_cast<size_t>(k)]);
            EXPECT_EQ(m.groundwaterDistance[row][c], 0);
            EXPECT_EQ(m.groundwaterLevel[row][c], 1);
        }
        EXPECT_NE(m.groundwaterDistance[2][2], 0);  // lake code -1: no lake cell
        EXPECT_EQ(m.slopeAngle[1][1] == 0, method == 2);

        // A later start-state mode 1 with 0.5 mm of ponding: method 2 (above 0.3 mm)
        // saturates, method 1 (above 1 mm) does not; method 2 lowers the terrain anyway.
        m.config.startStateMode = 1;
        m.pondingStorage[2][4] = 0.5;
        m.theta[2][4][1] = 0.2;
        const double terrain = m.elevation[2][4];
        EXPECT_EQ(r.s.inDir([&] { m.InitLakeModel("[lake_model]"); }), 0);
        EXPECT_EQ(m.theta[2][4][1] != 0.2, method == 2) << method;
        EXPECT_NEAR(terrain - m.elevation[2][4], method == 2 ? 0.02 : 0.0, 1e-9);
    }
}

// A restart with method 2 sets slope and drains on the lake cells the run that wrote its
// state set, as that run did: a run from the start sets every lake cell, a run from a
// state without lakes only those that ponded at its start, and a restart from its state
// the same cells again (a chain). An older state of a lake run sets every lake cell.
TEST(LakeCells, MethodTwoRestartSetsTheLakeCellsTheStatesRunSet) {
    run r;
    WriteLakeGrids(r);
    ASSERT_EQ(r.build(LakeControl(1, "1 switch\n2 method\n")), 0) << r.s.console.str();
    unsatzonmodellklasse& m = *r.module;
    const auto withFlag = [](std::string block, char flag) { return block.replace(16, 1, 1, flag); };
    const std::string fromStart = m.FormatHandoverBlock();
    ASSERT_EQ(fromStart.rfind("[soil_handover]\n2 (lake model", 0), 0u) << fromStart.substr(0, 80);
    // A restart: the dry lake cells (1, 1) and (1, 3), (2, 4) ponding.
    const auto restart = [&](const std::string& state, double pondOf11 = 0) {
        r.s.write("storage.txt_0", state);
        m.config.startStateMode = 1;
        for (auto [row, c] : {std::pair{1, 1}, {1, 3}, {2, 4}}) {
            m.slopeAngle[row][c] = 0.1;
            m.pondingStorage[row][c] = 0;
            m.theta[row][c][1] = 0.2;
        }
        m.pondingStorage[1][1] = pondOf11;
        m.pondingStorage[2][4] = 5;
        EXPECT_EQ(r.s.inDir([&] { m.InitLakeModel("[lake_model]"); }), 0) << r.s.console.str();
    };
    for (char flag : {'1', '2'}) {  // an older lake run's state, one of a run that set every lake cell
        restart(withFlag(fromStart, flag));
        for (auto [row, c] : {std::pair{1, 1}, {1, 3}, {2, 4}}) {
            EXPECT_EQ(m.slopeAngle[row][c], 0.0) << flag;
            EXPECT_EQ(m.theta[row][c][1], 0.2) << flag;  // the soil as read
        }
        EXPECT_EQ(m.FormatHandoverBlock(), fromStart) << flag;
    }
    // From a state without lakes only (2, 4) ponds and is set; the state says so.
    restart(withFlag(fromStart, '0'));
    EXPECT_EQ(m.slopeAngle[1][1], 0.1);
    EXPECT_EQ(m.slopeAngle[2][4], 0.0);
    EXPECT_NE(m.theta[2][4][1], 0.2);  // saturated
    const std::string lakeRun = m.FormatHandoverBlock();
    ASSERT_EQ(lakeRun.rfind("[soil_handover]\n3 (lake model", 0), 0u) << lakeRun.substr(0, 80);
    EXPECT_NE(lakeRun.find("\n0 -9999 0 -9999 (lake_cells_treated row 1)\n-9999 -9999 -9999 1 (lake_cells_treated row 2)"),
              std::string::npos)
        << lakeRun;
    // Its restart sets (2, 4) only, though (1, 1) ponds now, and keeps every soil as read.
    restart(lakeRun, 5);
    EXPECT_EQ(m.slopeAngle[1][1], 0.1);
    EXPECT_EQ(m.slopeAngle[2][4], 0.0);
    for (auto [row, c] : {std::pair{1, 1}, {2, 4}}) EXPECT_EQ(m.theta[row][c][1], 0.2);
    EXPECT_EQ(m.FormatHandoverBlock(), lakeRun);
    // A flag 3 without its grid, or a mark that is neither 0 nor 1: error 71.
    for (const std::string& bad : {withFlag(fromStart, '3'),
                                   std::string(lakeRun).replace(lakeRun.find("1 (lake_cells_treated row 2)"), 1, "0.5")}) {
        r.s.write("storage.txt_0", bad);
        EXPECT_EQ(r.s.inDir([&] { m.InitLakeModel("[lake_model]"); }), 71) << r.s.console.str();
    }
    EXPECT_TRUE(r.s.logged("lake_cells_treated at row 2, column 4 is 0.5; it must be 0, 1 or -9999")) << r.s.console.str();
}

TEST(LakeCells, Errors) {
    struct Case {
        int pond;
        const char* section;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "1 switch\n1 method\n", 215, "pond_use must be set in unsatzon_model\nfor using the [lake_model]"},
        {1, "1 switch\n3 method\n", 215, "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)."},
        {0, "0 switch\n", 0, ""},  // lakes switched off need no ponding
    };
    for (const Case& c : cases) {
        run r;
        WriteLakeGrids(r);
        EXPECT_EQ(r.build(LakeControl(c.pond, c.section)), c.code) << c.section;
        EXPECT_TRUE(r.s.logged(c.text)) << r.s.console.str();
    }
    run r;
    WriteLakeGrids(r);
    ASSERT_EQ(r.build(LakeControl(1, "1 switch\n1 method\n")), 0);
    r.module->controlFileName = "missing.ctl";
    EXPECT_EQ(r.s.inDir([&] { r.module->InitLakeModel("[lake_model]"); }), 28);
    EXPECT_TRUE(r.logged("FATAL: error opening missing.ctl"));
}

TEST(PumpingCap, MaxPumpingIsTheDrainableWaterBelowTheTableAgainstNumpy) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "no python3";
    run r;
    r.s.write("ir.asc", SettingsRun::Head() + "3 3 3 -9999\n3 3 3 3\n-9999 3 3 3\n");
    ASSERT_EQ(r.build(Control(options{}, {{"[standard_grids]", unsattest::StandardGrids("ir.asc irrigation_codes 0\n", 1)},
                                           {"[irrigation]", "1\n60\n"},
                                           {"[irrigation_table]", "1\n3 suction 3 1 25 0.8\n"}})),
              0)
        << r.s.console.str();
    unsatzonmodellklasse& m = *r.module;
    const int n = m.layerCount;
    // Tables in every layer, the last one included (no pumping there).
    std::string json = "{\"cells\":[";
    int i = 0;
    for (int row = 1; row <= 3; ++row)
        for (int c = 1; c <= 4; ++c) {
            if (!m.InRegion(row, c)) continue;
            m.groundwaterLevel[row][c] = 1 + i % n;
            ++i;
        }
    m.UpdateMaxPumping();
    bool first = true;
    for (int row = 1; row <= 3; ++row)
        for (int c = 1; c <= 4; ++c) {
            if (!m.InRegion(row, c)) {
                if (m.soilZoneGrid[row][c] == -9999) {
                    EXPECT_EQ(m.maxPumping[row][c], -9999);
                }
                continue;
            }
            const soiltyperecord& s = (*m.soilTable)[static_cast<int>(m.soilTypes[row][c])];
            char b[600];
            std::snprintf(b, sizeof b, "%s{\"level\":%d,\"max\":%.17g,\"layers\":[", first ? "" : ",",
                          static_cast<int>(m.groundwaterLevel[row][c]), m.maxPumping[row][c]);
            json += b;
            for (int k = 1; k <= n; ++k) {
                const size_t K = static_cast<size_t>(k);
                std::snprintf(b, sizeof b, "%s[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g]", k > 1 ? "," : "",
                              s.thickness[K], s.theta_sat[K], s.theta_res[K], s.alpha[K], s.Par_n[K], s.Par_m[K]);
                json += b;
            }
            json += "]}";
            first = false;
        }
    json += "]}";
    const std::string file = r.s.tmp.file("pumping.json");
    testsupport::WriteFile(file, json);
    const auto res = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                      "/tests/unsatzone/max_pumping_check.py " + file);
    EXPECT_EQ(res.exitCode, 0) << res.output;
}

TEST(ExternalTable, OneColumnFallsAndRisesByTheLayerRules) {
    // Three layers of 0.5 m under a terrain at 10 m; field capacity 0.25, saturation 0.4.
    const double G[4] = {10, 9.5, 9, 8.5}, d[4] = {0, 0.5, 0.5, 0.5}, ts[4] = {0, 0.4, 0.4, 0.4},
                 fc[4] = {0, 0.25, 0.25, 0.25};
    struct Case {
        double h0, c;
        int f;
        double water_m;
        int level;
        double theta[3];
    };
    const Case cases[] = {
        {8.8, 8.6, 3, -0.15 * 0.2, 3, {0.3, 0.35, 0.34}},                    // falls within layer 3
        {9.7, 8.8, 1, -0.15 * (0.2 + 0.5 + 0.2), 3, {0.24, 0.2, 0.34}},      // falls from layer 1 to 3
        {8.8, 9.7, 3, 0.05 * 0.5 + 0.2 * 0.1, 1, {0.34, 0.4, 0.4}},          // rises from layer 3 to 1
        {8.8, 8.8, 3, 0, 3, {0.3, 0.35, 0.4}},                               // unchanged
        {8.8, 7.0, 3, -0.15 * 0.3, 3, {0.3, 0.35, 0.31}},                    // below the profile: cut to 8.5
        {9.9, 10.8, 1, 0.1 * 0.5, 1, {0.4, 0.35, 0.4}},                      // above the terrain: layer 1 full
    };
    for (const Case& k : cases) {
        double theta[4] = {0, 0.3, 0.35, 0.4};
        const soilcolumn::TableMove m = soilcolumn::MoveGroundwaterTable(3, k.f, G, d, ts, fc, theta, k.h0, k.c);
        EXPECT_NEAR(m.water_m, k.water_m, 1e-15) << k.h0 << " -> " << k.c;
        EXPECT_EQ(m.level, k.level) << k.h0 << " -> " << k.c;
        EXPECT_EQ(m.table, k.c < 8.5 ? 8.5 : k.c);
        for (int j = 1; j <= 3; ++j) EXPECT_NEAR(theta[j], k.theta[j - 1], 1e-15) << k.h0 << " -> " << k.c << " " << j;
    }
}

TEST(ExternalTable, BalanceIsEachColumnsChangeOfWater) {
    run r;
    ASSERT_EQ(r.build(options{}), 0) << r.s.console.str();
    unsatzonmodellklasse& m = *r.module;
    const int n = m.layerCount;
    // Per cell a new table relative to the old one: falling, rising across layers, equal,
    // below the profile, above the terrain, none.
    const double shifts[] = {-0.15, 0.12, 0, -50, 3, -9999, -0.4, 0.3};
    double before[4][5];
    int i = 0;
    for (int row = 1; row <= 3; ++row)
        for (int c = 1; c <= 4; ++c) {
            if (!m.InRegion(row, c)) continue;
            const double h0 = m.groundwaterDistance[row][c] + m.geodeticHeads[row][c][0];
            const double s = shifts[i++ % 8];
            m.gwTableExtern[row][c] = s == -9999 ? -9999 : h0 + s;
            m.baseflow[row][c] = 0.7;
            before[row][c] = ColumnWater(m, row, c);
        }
    m.ApplyExternalGroundwaterTable(60);
    EXPECT_TRUE(m.externalTableMode);
    i = 0;
    for (int row = 1; row <= 3; ++row)
        for (int c = 1; c <= 4; ++c) {
            if (!m.InRegion(row, c)) {
                EXPECT_EQ(m.balance[row][c], -9999);
                EXPECT_EQ(m.baseflow[row][c], -9999);
                continue;
            }
            const double s = shifts[i++ % 8];
            EXPECT_NEAR(m.balance[row][c], ColumnWater(m, row, c) - before[row][c], 1e-12) << row << " " << c;
            const double* G = m.geodeticHeads[row][c];
            if (s == -9999) {
                EXPECT_EQ(m.balance[row][c], 0);
                EXPECT_EQ(m.baseflow[row][c], 0.7);
                continue;
            }
            EXPECT_EQ(m.baseflow[row][c], 0);
            if (s == 0) {
                EXPECT_EQ(m.balance[row][c], 0);
            }
            if (s == -50) {
                EXPECT_EQ(m.gwTableExtern[row][c], G[n]);
                EXPECT_EQ(m.groundwaterLevel[row][c], n);
            }
            const double table = m.gwTableExtern[row][c];
            EXPECT_EQ(m.groundwaterDistance[row][c], std::min(table - G[0], 0.0));
            const int L = static_cast<int>(m.groundwaterLevel[row][c]);
            if (table <= G[0]) {
                EXPECT_TRUE(G[L] <= table && table <= G[L - 1]) << row << " " << c;
            }
        }
}

TEST(ExternalTable, CellsWithoutAnExternalValueDrawNoBaseflow) {
    unsattest::domainsetup d = unsattest::Daily(6, 9);
    d.glaciers = false;
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    // No external value anywhere: the columns keep their tables and "baseflow" holds
    // whatever the last sub-step left there [mm], which must not be read as a rate.
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) m.gwTableExtern[r][c] = -9999;
    m.ApplyExternalGroundwaterTable(60);
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c)
            if (m.InRegion(r, c)) m.baseflow[r][c] = 5;
    ASSERT_EQ(run.steps(1, false), 0);
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c)
            if (m.InRegion(r, c)) {
                EXPECT_LT(m.baseflow[r][c], 1e-9) << r << " " << c;
            }
}
