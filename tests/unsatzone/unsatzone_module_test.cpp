// The unsaturated zone's sections and set-up seen from outside: the switch, the error
// table, the sub-basin parameter table, the tuning and heat sections, the order of its
// registrations, its zone statistics and the headers of the control-cell files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "unsatzone_fixture.h"

using unsattest::Control;
using unsattest::options;
using unsattest::run;

TEST(UnsatzoneModule, SwitchedOffReadsAndRegistersNothing) {
    options o;
    o.flow = 0;
    o.tail = "this line is not a value\n";
    run r;
    ASSERT_EQ(r.build(o), 0) << r.s.console.str();
    const unsatzonmodellklasse& m = *r.module;
    EXPECT_EQ(m.GetFlowControlParameter(), 0);
    EXPECT_EQ(r.module->GetQg(), nullptr);
    EXPECT_EQ(r.module->GetRiverflowTable(), nullptr);
    EXPECT_EQ(m.GetStorageFileName(), nullptr);
    EXPECT_EQ(m.GetDirectflowRecessionConstants(), nullptr);
    EXPECT_FALSE(r.logged("file unsatzon, compiled at"));
    EXPECT_EQ(r.module->OwnIndex("theta"), 0);
    EXPECT_EQ(r.s.ini->GetGridIndex("theta", true), 0);
}

TEST(UnsatzoneModule, ErrorTable) {
    auto with = [](auto f) {
        options o;
        f(o);
        return o;
    };
    struct Case {
        const char* name;
        std::string control;
        bool evapotranspiration;
        int error;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"method 1", Control(with([](options& o) { o.method = 1; })), true, 91,
         {"FATAL: in modul unsatzon_model:\ninvalid method (1)\npossible values are:\n 2 for Finite Differences "
          "with fixed timestep\n 3 for Finite Differences with dynamically calculated timestep\n"}},
        // The control cell is checked before the method.
        {"row 4 with method 4", Control(with([](options& o) { o.method = 4, o.controlCell = "4 1"; })), true, 8,
         {"FATAL: in modul unsatzon_model:\nrow index (4) for output-cell must be between 1 and 3 (Input as row "
          "col) or 0 0 "}},
        {"row -1", Control(with([](options& o) { o.controlCell = "-1 0"; })), true, 8, {"row index (-1)"}},
        {"column 5", Control(with([](options& o) { o.controlCell = "1 5"; })), true, 9,
         {"FATAL: in modul unsatzon_model:\ncolumn index (5) for output-cell must be between 1 and 4 (Input as "
          "row col) "}},
        {"ini_gw_level 0", Control(with([](options& o) { o.iniGwLevel = "0"; })), true, 17, {" ini_gw_level  "}},
        {"ini_gw_level -2", Control(with([](options& o) { o.iniGwLevel = "-2"; })), true, 17, {" ini_gw_level  "}},
        {"code 3 absent", Control(with([](options& o) { o.subbasinRows = "2 3 7\n"; })), true, 10,
         {"FATAL: \n-----------------error------------\nerror! there is no code 3 (from c.ctl.$$$) for a subbasin "
          "in unsatzon_model\npossible error by using the same parameters\nfor groups of subbasins:"}},
        {"code above the largest", Control(with([](options& o) { o.subbasinRows = "2 5 9\n"; })), true, 10,
         {"there is no code 9"}},
        {"first code unreadable", Control(with([](options& o) { o.subbasinRows = "x 5 7\n"; })), true, 10,
         {"FATAL: \n-----------------error------------\nerror reading code[2] for unsatzon_model\npossible error"}},
        {"later code unreadable", Control(with([](options& o) { o.subbasinRows = "2 5 x\n"; })), true, 10,
         {"error reading code[5] for unsatzon_model"}},
        {"codes falling", Control(with([](options& o) { o.subbasinRows = "5 2 7\n"; })), true, 10,
         {"code 2 (from c.ctl.$$$) follows code 5"}},
        {"kelsqi unreadable", Control(with([](options& o) { o.subbasinRows = "2 5 7\n1 1 1\n2 x 2\n"; })), true, 10,
         {"FATAL: \n-----------------error------------\nerror reading kelsqi[5] for unsatzon_model\npossible "
          "error by using the same parameters"}},
        {"QB-Red.Faktor unreadable",
         Control(with([](options& o) { o.subbasinRows = "2 5 7\n1 1 1\n2 2 2\n1 1 1\n1 1 1\n1 1 x\n"; })), true, 10,
         {"error reading QB-Red.Faktor[7] for unsatzon_model", "parameters of subbasin 1 will be assigned!\n"}},
        {"method 3 without minimum step", Control(with([](options& o) { o.method = 3; })), true, 17,
         {"minimum dynamic time step in secounds "}},
        {"no evapotranspiration", Control(options{}), false, 33, {"pot_transpiration0 not found in memory"}},
        {"ponding without capacity", Control(with([](options& o) { o.pond = 1; })), true, 33,
         {"max_ponding_storage not found"}},
        {"drainage without depth", Control(with([](options& o) { o.drainage = 1; })), true, 33,
         {"drainage_depth not found"}},
        {"heat without temperature", Control(options{}, {{"[heat_transfer]", unsattest::HeatSection()}}), true, 33,
         {"temperature not found"}},
        {"detail file in a missing directory",
         Control(with([](options& o) { o.controlCell = "2 2", o.detailDir = "nowhere/"; })), true, 62,
         {"FATAL: error opening file for hydraulic head (single point) \n-> check disk space or user rights"}},
        {"section missing", Control(options{}, {{"[unsatzon_model]", "<omit>"}}), true, 17,
         {"FATAL: error in control file, [unsatzon_model]; (EOF)"}},
        {"permafrost missing", Control(options{}), true, 17, {"FATAL: error in control file, [permafrost]; (EOF)"}},
    };
    for (const Case& c : cases) {
        run r;
        const bool permafrost = std::string(c.name) == "permafrost missing";
        const int e = r.build(c.control, [&] {
            if (std::string(c.name) != "heat without temperature" && !permafrost) return;
            if (permafrost)
                for (const char* id : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}) r.standin(id);
        }, c.evapotranspiration);
        EXPECT_EQ(e, c.error) << c.name << "\n" << r.s.console.str();
        for (const std::string& t : c.texts) EXPECT_TRUE(r.logged(t)) << c.name << ": " << t;
    }

    // Every positional item names its description when it cannot be read. The section
    // is put last so that a missing name runs into the end of the file.
    const std::string full = unsattest::Section(options{});
    std::vector<std::string> lines;
    for (size_t p = 0, q; (q = full.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(full.substr(p, q - p));
    struct Item {
        int line;  // after the switch and the interval
        const char* description;
        bool number;
    };
    const Item items[] = {{0, " methode of ", true},
                          {1, " surface water interaction parameter of ", true},
                          {2, " pond parameter of ", true},
                          {3, " drainage parameter of ", true},
                          {4, " clay parameter ", true},
                          {5, " k_sat. for clay  ", true},
                          {6, " ini_gw_level  ", true},
                          {7, "name of the QDRAINstatfiles in ", false},
                          {22, "name of the INFILTstatfiles in ", false},
                          {23, "name of the SB05-Grids in ", false},
                          {24, "Writegrid SB05-Grid in   ", true},
                          {33, "name of the hgeo-stacks in ", false},
                          {34, "Writecode hgeo  in ", true},
                          {67, "name of MACROPORE-Infiltration-Grids for ", false},
                          {70, "Writegrid IRRIG-Grid in   ", true},
                          {71, "control_row/column for control point in ", false},
                          {72, "Name of the Qbottom-file in ", false},
                          {77, "Name of the interflow file in ", false},
                          {78 + 7, "read control parameter for storage grids for ", true},
                          {78 + 8, "name of the storage content file ", false}};
    for (const Item& it : items) {
        std::string cut;
        for (int l = 0; l < it.line + 2; ++l) cut += lines[static_cast<size_t>(l)] + "\n";
        if (it.number) cut += "none\n";
        run r;
        EXPECT_EQ(r.build(Control(options{}, {{"[unsatzon_model]", "<omit>"}}, "[unsatzon_model]\n" + cut)), 17)
            << it.description;
        EXPECT_TRUE(r.logged("FATAL: error in control file, " + std::string(it.description))) << it.description;
    }
}

TEST(UnsatzoneModule, SubbasinParameterTable) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::string rows;
        // per zone 1..8: kelsqd [min], kelsqlat (inverse)
        std::vector<double> kelsqd, kelsqlat;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"first and last code, gaps take zone 1",
         "1 8\n3 0.0005\n3 3\n0.5 0.5\n-1 4\n1 1\n0.2 0.2\n",
         {180, 180, 180, 180, 180, 180, 180, 0.06},
         {0, 0, 0, 0, 0, 0, 0, 0.25},
         nullptr},
        {"kelsqlat 0 is an infinite inverse", "1 3 8\n1 1 1\n1 1 1\n0 0 0\n0 4 -1\n1 1 1\n0 0 0\n",
         {60, 60, 60, 60, 60, 60, 60, 60},
         {inf, inf, 0.25, 0.25, 0.25, 0.25, 0.25, 0},
         nullptr},
        // The smallest zone is a gap before any listed code: zeros, without the floor.
        {"first code the second-smallest", "2 8\n2 4\n1 1\n1 1\n2 2\n1 1\n0 0\n",
         {0, 120, 120, 120, 120, 120, 120, 240},
         {0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
         "takes 0 for every parameter"},
        // Otherwise the smallest zone counts as listed and reads the first value of each row.
        {"first code the third-smallest", "3 8\n1 2 4\n1 1 1\n1 1 1\n1 2 4\n1 1 1\n0 0 0\n",
         {60, 60, 120, 120, 120, 120, 120, 240},
         {1, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.25},
         "takes the first value of every parameter row"},
    };
    for (const Case& c : cases) {
        run r;
        r.s.write("zones8.asc", SettingsRun::Head() + "1 2 3 -9999\n4 5 6 7\n-9999 8 8 1\n");
        options o;
        o.subbasinRows = c.rows;
        ASSERT_EQ(r.build(Control(o, {{"[standard_grids]", unsattest::StandardGrids("", 0, "zones8.asc")}})), 0)
            << c.name << r.s.console.str();
        const subbasinparameters& p = r.module->subbasins;
        ASSERT_EQ(p.codes.size(), 9u);
        for (int i = 1; i <= 8; ++i) {
            EXPECT_EQ(p.codes[i], i) << c.name;
            EXPECT_DOUBLE_EQ(p.kelsqd[i], c.kelsqd[i - 1]) << c.name << " zone " << i;
            EXPECT_EQ(p.kelsqd[i], p.kelsqi[i] == 0 ? 0 : p.kelsqd[i]) << c.name;
            EXPECT_DOUBLE_EQ(p.kelsqlat[i], c.kelsqlat[i - 1]) << c.name << " zone " << i;
        }
        EXPECT_EQ(p.kelsqd[0], 0);
        EXPECT_EQ(r.module->GetDirectflowRecessionConstants(), p.kelsqd.data());
        if (c.warning)
            EXPECT_TRUE(r.logged(std::string("WARNING: the subbasin codes of unsatzon_model")) && r.logged(c.warning)) << c.name;
        else
            EXPECT_FALSE(r.logged("WARNING: the subbasin codes")) << c.name;
    }
    // Zones 2..7 took zone 1's values in every row.
    run r;
    r.s.write("zones8.asc", SettingsRun::Head() + "1 2 3 -9999\n4 5 6 7\n-9999 8 8 1\n");
    options o;
    o.subbasinRows = "1 8\n3 1\n2 1\n0.4 0.1\n5 1\n0.7 0.1\n0.3 0.1 rest of line\n";
    ASSERT_EQ(r.build(Control(o, {{"[standard_grids]", unsattest::StandardGrids("", 0, "zones8.asc")}})), 0) << r.s.console.str();
    const subbasinparameters& p = r.module->subbasins;
    for (const std::vector<double>* v :
         {&p.kelsqd, &p.kelsqi, &p.channelDensity, &p.kelsqlat, &p.qbReduction, &p.snowRunoffFraction})
        for (int i = 2; i <= 7; ++i) EXPECT_EQ((*v)[i], (*v)[1]) << i;
    EXPECT_EQ(p.kelsqi[1], 120);
    EXPECT_EQ(p.channelDensity[8], 0.1);
    EXPECT_EQ(p.kelsqlat[1], 0.2);
    EXPECT_EQ(p.snowRunoffFraction[1], 0.3);
    EXPECT_STREQ(r.module->GetStorageFileName(), "storage.txt_0");
}
