// Construction of groundwater flow: section items and their errors, the Use-Pond line,
// "[groundwater_tuning]", lake items, grids and start heads, and the control-point file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "framework/hrurecord.h"
#include "groundwater_fixture.h"

using gwtest::harness;
using gwtest::options;

namespace {

// A 3 x 4 domain of 10 m cells with two layers (DEM 100 m, table 1 m below).
void Small(harness& h, int layers = 2) { h.standard(layers, 100, -1, 10, 1e-4, 0.1); }

}  // namespace

// A case changes one thing in a set-up that otherwise builds, so the code and the message can only
// come from that change. The row is judged before the column: "-1 0" gives the row's error 8,
// although column 0 is refused as well once the row is valid, as "2 0" shows with error 9.
TEST(GroundwaterModule, SectionErrors) {
    struct errcase {
        const char* name;
        std::function<void(options&)> change;
        int code;
        const char* message;
    };
    const errcase cases[] = {
        {"row above nrows", [](options& o) { o.control = "4 1"; }, 8, "row index (4) for output-cell must be between 1 and 3"},
        {"negative row", [](options& o) { o.control = "-1 0"; }, 8, "row index (-1)"},
        {"column above ncols", [](options& o) { o.control = "1 5"; }, 9, "column index (5) for output-cell must be between 1 and 4"},
        {"row with column 0", [](options& o) { o.control = "2 0"; }, 9, "column index (0)"},
        {"maxerror not a number", [](options& o) { o.maxerror = "x"; }, 17, "maxerror_allowed in "},
        {"missing layer grids", [](options& o) { o.layers = 3; }, 33, "aquifer_thickness_3"},
        {"no directory for the control-point file",
         [](options& o) { o.control = "2 2", o.controlFile = "missing/cp.txt"; }, 62,
         "error opening file for gw-fluxes (single point)"},
    };
    for (const errcase& ec : cases) {
        SCOPED_TRACE(ec.name);
        harness h(3, 4, 10);
        // The input grids must be registered before the build, which looks them up by name. Two
        // layers are set up here, so the case that asks for three fails at aquifer_thickness_3.
        Small(h);
        options o;
        ec.change(o);
        EXPECT_EQ(h.build(o), ec.code);
        EXPECT_TRUE(h.logged(ec.message)) << h.console.str();
    }
}

// A relaxation factor of 5 ran the heads to 1e302 and NaN, a conductivity of 1e30 made
// runoff from nothing: both are refused at set-up with the place and the range.
TEST(GroundwaterModule, ImpossibleSectionValuesAndAquiferGridsAreRefused) {
    // A case spoils either the section (change) or the input grids (grids); the other function
    // does nothing. Both run before the build, since the ranges are checked while the module is
    // constructed.
    struct rangecase {
        const char* name;
        std::function<void(options&)> change;
        std::function<void(harness&)> grids;
        const char* message;
    };
    auto none = [](harness&) {};
    auto keep = [](options&) {};
    // The factor 2 itself is refused, so the range (0, 2) is open at its upper end. A single bad
    // cell at [2][3] must be reported as row 2, column 3, while a grid filled with a bad value is
    // reported at its first cell, row 1, column 1.
    const rangecase cases[] = {
        {"relaxation factor 5", [](options& o) { o.sor = "5"; }, none,
         "c.ctl, line 8: [groundwater_flow]: sor-parameter = 5 is outside its allowed range (0, 2)"},
        {"relaxation factor 2", [](options& o) { o.sor = "2"; }, none, "sor-parameter = 2 is outside"},
        {"time weight above 1", [](options& o) { o.alpha = "1.5"; }, none, "alpha = 1.5 is outside its allowed range [0, 1]"},
        {"negative error bound", [](options& o) { o.maxerror = "-1"; }, none, "maxerror_allowed = -1 is outside"},
        {"conductivity 1e30", keep, [](harness& h) { h.get("gw_k_x_1")[2][3] = 1e30; },
         "grid gw_k_x_1, row 2, column 3: conductivity = 1e+30 is outside its allowed range [0, 1] m/s"},
        {"negative conductivity", keep, [](harness& h) { h.fill("gw_k_y_2", -1e-4); }, "gw_k_y_2, row 1, column 1"},
        {"storage coefficient above 1", keep, [](harness& h) { h.fill("gw_storage_coeff_2", 1.5); },
         "storage coefficient = 1.5 is outside its allowed range [0, 1]"},
        {"negative aquifer thickness", keep, [](harness& h) { h.fill("aquifer_thickness_2", -3); },
         "aquifer thickness = -3"},
        {"negative leakage", keep, [](harness& h) { h.fill("gw_kolmation_1", -1); }, "leakage coefficient = -1"},
    };
    for (const rangecase& rc : cases) {
        SCOPED_TRACE(rc.name);
        harness h(3, 4, 10);
        Small(h);
        rc.grids(h);
        options o;
        rc.change(o);
        // The cases share the code 17, so only the message tells which check refused the value.
        EXPECT_EQ(h.build(o), 17);
        EXPECT_TRUE(h.logged(rc.message)) << h.console.str();
    }
    // nodata cells and the adaptive factor are no error
    harness h(3, 4, 10);
    Small(h);
    // Both values lie outside the ranges tested above: -9999 is below the conductivity's lower
    // limit of 0 and the factor -1 is outside (0, 2). They are markers, so a range check that does
    // not exempt them would refuse valid models.
    h.get("gw_k_x_2")[1][1] = -9999;
    options o;
    o.sor = "-1";
    EXPECT_EQ(h.build(o), 0) << h.console.str();
}

TEST(GroundwaterModule, FullRegistryIsError12) {
    harness h(3, 4, 10);
    Small(h);
    // The free slots are taken only after Small has registered the input grids. The build
    // therefore still finds its inputs and fails where it wants to add a grid of its own; filling
    // the table first would break the set-up instead.
    for (int i = 1; i <= GRIDTABLE_LAST; ++i)
        if (!h.table.entries[i].inUse) {
            h.table.entries[i].inUse = true;
            h.table.entries[i].identifier = "filler" + std::to_string(i);
        }
    EXPECT_EQ(h.build(options{}), 12);
    EXPECT_TRUE(h.logged("no free grid (gridmaxanzahl must be larger than 1000)!"));
}

TEST(GroundwaterModule, UsePondLine) {
    struct pondcase {
        std::string line;
        bool pondGrid;
        int flag, present;
        const char* message;
    };
    // The number at the start of the line is the flag and the words after it are ignored. A pond
    // grid counts as present only when the flag asks for it: the third and fourth cases have the
    // grid and still expect 0.
    const pondcase cases[] = {
        {"1 use the ponds", true, 1, 1, "Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
        {"1", false, 1, 0, "POND-Grid was not found --> no PONDs will be used in GW-Model"},
        {"0 no ponds", true, 0, 0, "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
        {"", true, 0, 0, "no POND-Grid will be used because Use-Pond-Flag is not present"},
    };
    for (const pondcase& pc : cases) {
        SCOPED_TRACE(pc.line);
        harness h(3, 4, 10);
        Small(h);
        // Distance 0 puts the table at the DEM's 100 m, where ponded water can count. The pond of
        // 50 mm then adds 0.05 m, which gives the start head of 100.05 m expected below; without
        // ponds it stays at 100 m.
        h.fill("groundwater_distance", 0);
        if (pc.pondGrid) h.add("ponding_storage", 50);
        options o;
        o.pondLine = pc.line;
        ASSERT_EQ(h.build(o), 0) << h.console.str();
        EXPECT_EQ(h.gw->config.usePond, pc.flag);
        EXPECT_EQ(h.gw->config.pondPresent, pc.present);
        // The heads file name comes after the Use-Pond line in the section. Reading it correctly
        // shows that an empty flag line, or one with words behind the flag, does not shift the
        // items that follow.
        EXPECT_EQ(h.gw->Layer(1).headsName, "heads1.asc");
        EXPECT_TRUE(h.logged(pc.message)) << h.console.str();
        // Ponded water raises the start head where the table is at the surface.
        EXPECT_DOUBLE_EQ(h.head(2)[2][2], pc.present ? 100.05 : 100.0);
    }
}

TEST(GroundwaterModule, TuningSection) {
    struct tuningcase {
        const char* name;
        std::string text;
        double expected;
    };
    // 1.0 is the value without the key, so a case expecting 1.0 means that the line was not read.
    // An empty line ends the reading with either kind of line end, but another section header does
    // not: 0.25 is still found below "[x]".
    const tuningcase cases[] = {
        {"LF", "[groundwater_tuning]\n  frozenDepthScaling = 0.5\n[other]\n", 0.5},
        {"CR-LF", "[groundwater_tuning]\r\n\tfrozenDepthScaling = 0.5\r\n\r\n", 0.5},
        {"empty line first", "[groundwater_tuning]\n\nfrozenDepthScaling = 0.5\n", 1.0},
        {"CR-LF empty line first", "[groundwater_tuning]\r\n\r\nfrozenDepthScaling = 0.5\r\n", 1.0},
        {"other keys before", "[groundwater_tuning]\nfoo = 3\n[x]\nfrozenDepthScaling=0.25\n", 0.25},
        {"last line without line end", "[groundwater_tuning]\nfrozenDepthScaling = 0.5", 0.5},
        {"no section", "", 1.0},
    };
    for (const tuningcase& tc : cases) {
        SCOPED_TRACE(tc.name);
        harness h(3, 4, 10);
        Small(h);
        ASSERT_EQ(h.build(gwtest::Section(options{}), tc.text), 0) << h.console.str();
        EXPECT_EQ(h.gw->config.frozenDepthScaling, tc.expected);
        // The key line after an empty line is left unread, which a WARNING names.
        const bool emptyFirst = std::string(tc.name).find("empty line first") != std::string::npos;
        // The comparison works both ways. The warning must also stay away where a blank line has
        // nothing after it, as in the "CR-LF" case, whose text ends with one.
        EXPECT_EQ(h.logged("the blank line ends [groundwater_tuning]; this line after it is left unread: line "),
                  emptyFirst)
            << h.console.str();
        if (emptyFirst) {
            EXPECT_TRUE(h.logged("\"frozenDepthScaling = 0.5\"")) << h.console.str();
        }
    }
    harness h(3, 4, 10);
    Small(h);
    // A value that is no number ends the set-up with 17 instead of falling back to the default of
    // 1.0.
    EXPECT_EQ(h.build(gwtest::Section(options{}), "[groundwater_tuning]\nfrozenDepthScaling = half\n"), 17);
    EXPECT_TRUE(h.logged("frozenDepthScaling in line")) << h.console.str();
    // The balance statistics: a file name and a statcode, nothing else.
    for (const char* line : {"boundaryStatistics = bnd.stat", "storageStatistics = sto.stat 5001 more",
                             "boundaryStatistics = bnd.stat daily", "storageStatistics ="}) {
        // The four lines fail for different reasons: no statcode, a surplus word after the
        // statcode, a statcode that is no number, and nothing at all after the equals sign.
        SCOPED_TRACE(line);
        harness bad(3, 4, 10);
        Small(bad);
        EXPECT_EQ(bad.build(gwtest::Section(options{}), std::string("[groundwater_tuning]\n") + line + "\n"), 17);
        const std::string section = gwtest::Section(options{});
        const long at = 3 + std::count(section.begin(), section.end(), '\n');  // after the section's header line
        EXPECT_TRUE(bad.logged("Statistics in line " + std::to_string(at) + " of")) << bad.console.str();
    }
}

// "_old" goes in front of the extension, which starts at the last dot of the file name itself.
// Dots in the directory part do not count: "dir.v2/heads" has no extension and gets the suffix at
// its end.
TEST(GroundwaterModule, StartOfSubstepHeadsName) {
    const std::pair<const char*, const char*> cases[] = {
        {"heads.asc", "heads_old.asc"},   {"heads", "heads_old"},
        {"./out/heads", "./out/heads_old"}, {"dir.v2/heads", "dir.v2/heads_old"},
        {"a.b.asc", "a.b_old.asc"},       {"/abs/dir/h.nc", "/abs/dir/h_old.nc"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(GroundwaterOldHeadsName(in), out) << in;
}

TEST(GroundwaterModule, LakeItems) {
    struct lakecase {
        const char* name;
        std::string pondLine, lakeSection;
        bool pondGrid;
        int code;
    };
    // The first lake line is the switch and the second the method. Switched off, lakes need
    // neither ponds nor a method. Switched on, they need the pond flag (214), the pond grid (28)
    // and a valid method (214 for method 3).
    const lakecase cases[] = {
        {"lakes without ponds", "0", "1\n1\n", true, 214},
        {"lakes switched off", "0", "0\n", true, 0},
        {"no pond grid", "1", "1\n1\n", false, 28},
        {"invalid method", "1", "1\n3\n", true, 214},
        {"valid", "1", "1\n2\n", true, 0},
    };
    for (const lakecase& lc : cases) {
        SCOPED_TRACE(lc.name);
        harness h(3, 4, 10);
        Small(h);
        // The lake grid is there in all cases, so a failure comes from the ponds or the method and
        // not from missing lake codes.
        h.add("lake_codes", 1);
        if (lc.pondGrid) h.add("ponding_storage", 0);
        options o;
        o.pondLine = lc.pondLine;
        EXPECT_EQ(h.build(gwtest::Section(o), "[lake_model]\n" + lc.lakeSection), lc.code) << h.console.str();
    }
    harness h(3, 4, 10);
    Small(h);
    ASSERT_EQ(h.build(options{}), 0);
    // A missing lake grid is no error: the build succeeds and lake modelling is merely switched
    // off, with a message.
    EXPECT_TRUE(h.logged("no LAKE-grid was found in groundwater_flow\nLake modelling is switched off for"));
}

TEST(GroundwaterModule, GridsAndStartHeads) {
    harness h(3, 4, 10);
    Small(h);
    // Two cells are spoiled in different ways: (3,1) has no zone and is not computed, while (1,2)
    // has a zone but no soil type, so that only its layer 1 thickness is lost.
    h.get("[zone_grid]")[3][1] = NODATA;
    h.get("soil_types")[1][2] = NODATA;
    // This relies on gw_kolmation_1 being the last grid the set-up registers. A grid added to the
    // fixture after it would turn up at the head of the list and fail the comparison.
    const int first = h.index("gw_kolmation_1") + 1;
    ASSERT_EQ(h.build(options{}), 0);
    std::vector<std::string> ids;
    for (int i = first; h.table.entries[i].inUse; ++i) ids.push_back(h.table.entries[i].identifier);
    const std::vector<std::string> expected = {
        "gw_head_1", "gw_head_old_1", "gw_head_2", "gw_head_old_2",
        "gw_head_old_old_1", "gw_head_old_old_1", "gw_transmissivity_x_1", "gw_transmissivity_y_1", "gw_flow_x_1",
        "gw_flow_y_1", "gw_balance1", "gw_leakage_1", "aquifer_upper_limit1",
        "gw_head_old_old_2", "gw_head_old_old_2", "gw_transmissivity_x_2", "gw_transmissivity_y_2", "gw_flow_x_2",
        "gw_flow_y_2", "gw_balance2", "gw_leakage_2", "aquifer_upper_limit2",
        // what the soil's saturated zones can give, which layer 1 draws no more than
        "saturated_zone_drainable"};
    // Order and number are compared as well as names, and the loop above stops at the first free
    // slot, so a grid added, dropped or moved in the build shows here. The gw_head_old_old names
    // stand twice because two slots carry the same identifier.
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(h.table.entries[first].fileName, "heads1.asc");
    EXPECT_EQ(h.table.entries[first + 1].fileName, "heads1_old.asc");
    // Layer 1 takes the soil profile depth (2 m), nodata without a soil type.
    EXPECT_EQ(h.get("aquifer_thickness_1")[1][1], 2.0);
    EXPECT_EQ(h.get("aquifer_thickness_1")[1][2], NODATA);
    // The top of layer 2 is the DEM less the soil profile: 100 - 2 = 98 m. Its start head is the
    // DEM less the distance to the table, 100 - 1 = 99 m, and the old heads start from the same
    // value.
    EXPECT_EQ(h.get("aquifer_upper_limit2")[2][2], 98.0);
    EXPECT_EQ(h.head(2)[2][2], 99.0);
    EXPECT_EQ(h.get("gw_head_old_2")[2][2], 99.0);
    EXPECT_EQ(h.get("gw_balance1")[3][1], NODATA);  // no zone data
    EXPECT_EQ(h.head(1)[3][1], 0.0);  // heads keep the allocation's 0 until the first sub-step
    EXPECT_EQ(h.get("gw_head_old_1")[3][1], NODATA);
    h.step();
    EXPECT_EQ(h.head(1)[3][1], NODATA);
    // The relaxation reports each layer's sweeps on logging steps.
    EXPECT_TRUE(h.logged("GWlevel 2, MPI-rank 0, Steps 1 err ")) << h.console.str();
    EXPECT_TRUE(h.logged(", SOR 1, osc. at 0 points (av: 0, max 0)"));
}

TEST(GroundwaterModule, OffOrWithResponseUnits) {
    harness h(3, 4, 10);
    Small(h);
    options o;
    o.flow = 0;
    ASSERT_EQ(h.build(o), 0);
    EXPECT_FALSE(h.gw->IsOn());
    // The index is 0 for a name that is not in the table, so this shows that a module switched off
    // registers no head grid.
    EXPECT_FALSE(h.index("gw_head_1"));

    harness u(3, 4, 10);
    Small(u);
    testsupport::WriteFile(u.tmp.file("c.ctl"), "[groundwater_flow]\n" + gwtest::Section(options{}));
    u.build(options{});
    std::vector<hrurecord> hrus(3);
    // The section now has flow switched on, so it is the response units handed to the constructor
    // that must turn it off. Starting from -1 shows that the constructor sets the code to 0
    // itself.
    int e = -1;
    u.gw.reset();
    gwflowclass off(&e, u.ms.get(), u.descriptors.data(), u.descriptors.usable(), "groundwater_flow", u.settings,
                    &u.table, &u.zones, &hrus, 1);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(off.GetFlowControlParameter(), 0);
}

TEST(GroundwaterControlPoint, HeaderAndRows) {
    struct cpcase {
        const char* cell;
        std::string north, east, south, west;
    };
    // -8888 stands for a side beyond the grid's edge, "h" for a neighbour's head. Row 1 is the
    // northern edge and column 1 the western one, so the cell (1,1) lacks north and west.
    const cpcase cases[] = {
        {"1 1", "-8888", "h", "h", "-8888"},
        {"3 4", "h", "-8888", "-8888", "h"},
        {"2 2", "h", "h", "h", "h"},
    };
    for (const cpcase& cc : cases) {
        SCOPED_TRACE(cc.cell);
        harness h(3, 4, 10);
        Small(h, 1);
        // Without conductivity no water flows between cells. The neighbours keep their 99 m and
        // the well's whole effect stays in the control cell: 0.5 m over one hour, from 99 to 98.5
        // m.
        h.fill("gw_k_x_1", 0);
        h.fill("gw_k_y_1", 0);
        const int r = cc.cell[0] - '0', c = cc.cell[2] - '0';
        // A well lowers the control cell's head by 0.5 m: "baseflow" 0.5 x 0.1 / 3600 m/s there, 0 beside.
        h.get("gw_boundary_fix_q_1")[r][c] = -0.5 * 0.1 / 3600;
        options o;
        o.layers = 1;
        o.control = cc.cell;
        ASSERT_EQ(h.build(o), 0);
        EXPECT_EQ(h.file("cp.txt"), std::string("YY\tMM\tDD\tHH\tcontrol_point_fluxes[") + cc.cell[0] + "][" +
                                        cc.cell[2] +
                                        "][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t\n");
        h.step();
        // Rows are collected in a buffer and the file holds only its header until the buffer is
        // flushed, so reading it before this call would find no row.
        h.gw->FlushOutputBuffers();
        const std::string text = h.file("cp.txt");
        const std::string row = text.substr(text.find('\n') + 1);
        auto value = [&](const std::string& v) { return v == "h" ? std::string("99") : v; };
        // After the date come the cell's own head, the heads to the north, east, south and west,
        // and the well's flux with its sign turned: 0.5 x 0.1 / 3600 = 1.38889e-05 m/s.
        EXPECT_EQ(row, "2000\t1\t1\t1\t98.5\t" + value(cc.north) + "\t" + value(cc.east) + "\t" +
                           value(cc.south) + "\t" + value(cc.west) + "\t1.38889e-05\n");
        EXPECT_TRUE(h.logged("write " + h.tmp.file("cp.txt") + "(88 of 2097152 buffer-bytes)"));
    }
    harness two(3, 4, 10);
    Small(two);
    options o;
    o.control = "2 3";
    ASSERT_EQ(two.build(o), 0);
    EXPECT_EQ(two.file("cp.txt"),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][3][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, "
              "up]\t[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n");
    // Row 0 means no control point, whatever the column says, so "0 3" is valid. Column 0 with a
    // positive row is an error instead.
    for (const char* none : {"0 0", "0 3"}) {
        harness h(3, 4, 10);
        Small(h);
        options p;
        p.control = none;
        ASSERT_EQ(h.build(p), 0);
        // The condition also fails on an empty directory path, where looking for the file would
        // prove nothing.
        EXPECT_FALSE(h.tmp.path().empty() || std::filesystem::exists(h.tmp.file("cp.txt"))) << none;
    }
}

// A control cell on a nodata cell of the zone grid, which the model does not compute,
// is named (as the soil model names its own) instead of leaving no file without a word.
TEST(GroundwaterControlPoint, ControlCellOnANodataCellIsNamed) {
    // The neighbour (2,3) has zone data and serves as the counter-check: there the messages must
    // be absent and the file must exist.
    for (const char* cell : {"2 2", "2 3"}) {
        SCOPED_TRACE(cell);
        harness h(3, 4, 10);
        Small(h, 1);
        h.get("[zone_grid]")[2][2] = NODATA;
        h.rankZones();
        options o;
        o.layers = 1;
        o.control = cell;
        // The nodata control cell is reported but does not stop the set-up, so the build returns 0
        // in both cases.
        ASSERT_EQ(h.build(o), 0);
        const bool nodata = std::string(cell) == "2 2";
        EXPECT_EQ(h.logged("c.ctl, line "), nodata);
        EXPECT_EQ(h.logged("the control cell (row 2, column 2) of [groundwater_flow] is a nodata cell of the zone "
                           "grid, which the groundwater model does not compute; its control point file "),
                  nodata);
        EXPECT_EQ(h.logged("cp.txt is not written"), nodata);
        EXPECT_EQ(std::filesystem::exists(h.tmp.file("cp.txt")), !nodata);
    }
}

TEST(GroundwaterControlPoint, FullBufferIsWrittenWithItsLastRow) {
    harness h(1, 2, 10);
    h.standard(1, 100, -1, 10, 1e-4, 0.1);
    options o;
    o.layers = 1;
    o.control = "1 1";
    ASSERT_EQ(h.build(o), 0);
    // A row takes 88 bytes, so 2097152 / 88 = 23831 whole rows fit and 24 bytes stay unused.
    ASSERT_EQ(h.gw->controlCapacity, 2097152 / 88);
    const std::string header = h.file("cp.txt");
    // One row short of full, 23830 rows, must leave the file with its header only. The next step
    // fills the buffer and has to write it at once, its own row included.
    h.step(2097152 / 88 - 1);
    EXPECT_EQ(h.file("cp.txt"), header);
    h.gw->RunTimeStep(1, 1, 1, 2000);
    const std::string text = h.file("cp.txt");
    // 23831 rows and the header line make 23832 line ends. The row count must then be back at 0,
    // or the same rows would be written again.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2097152 / 88 + 1);
    EXPECT_EQ(h.gw->controlRows, 0);
}

TEST(GroundwaterControlPoint, FileThatCannotBeAppendedIsError65) {
    harness h(3, 4, 10);
    Small(h);
    options o;
    o.control = "2 2";
    ASSERT_EQ(h.build(o), 0);
    // The build has already written the header, so the file must go before a directory can take
    // its name. Opening a directory for writing fails whatever rights the user has, which a
    // write-protected file would not ensure.
    std::filesystem::remove(h.tmp.file("cp.txt"));
    std::filesystem::create_directory(h.tmp.file("cp.txt"));
    h.step();
    // The error arrives as a thrown int. The 0 remains if nothing is thrown, and the comparison
    // with 65 then fails.
    int code = 0;
    try {
        h.gw->FlushOutputBuffers();
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 65);
    EXPECT_TRUE(h.logged("error opening file " + h.tmp.file("cp.txt")));
}

// The step end writes the layer grids by their write codes; GDAL reads the heads back.
TEST(GroundwaterModule, StepEndWritesHeadsThatGdalReads) {
    harness h(3, 4, 10);
    Small(h);
    // The fixed head sets one corner apart from the uniform 99 m. With equal heads everywhere, a
    // file with its rows or columns in the wrong order would pass unnoticed.
    h.get("gw_boundary_fix_h_2")[1][1] = 95;
    h.settings.writeAscii = true;
    options o;
    // The codes are per layer: 0 keeps layer 1's heads from being written and 1 has layer 2's
    // written, which the two checks on the files below confirm.
    o.codes = {0, 1};
    ASSERT_EQ(h.build(o), 0);
    h.step(2);
    h.gw->FinishTimeStep(1, 1, 1, 2000);
    ASSERT_TRUE(std::filesystem::exists(h.tmp.file("heads2.asc"))) << h.console.str();
    EXPECT_FALSE(std::filesystem::exists(h.tmp.file("heads1.asc")));
    // ravel gives the values row by row from the top of the file, the order in which the loops
    // below read them back against the heads in memory.
    const auto r = testsupport::Run(std::string(testsupport::Python()) +
                                    " -c \"from osgeo import gdal; a = gdal.Open('" + h.tmp.file("heads2.asc") +
                                    "').ReadAsArray(); print(' '.join(repr(float(v)) for v in a.ravel()))\"");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(r.output);
    for (int row = 1; row <= 3; ++row)
        for (int c = 1; c <= 4; ++c) {
            double v = 0;
            ASSERT_TRUE(in >> v);
            // The tolerance is relative because the text file holds rounded values: a head of 99 m
            // may differ by 0.0099 m.
            EXPECT_NEAR(v, h.head(2)[row][c], 1e-4 * std::fabs(h.head(2)[row][c])) << row << " " << c;
        }
}
