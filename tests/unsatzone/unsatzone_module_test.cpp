// The unsaturated zone's sections and set-up seen from outside: the switch, the error
// table, the sub-basin parameter table, the tuning and heat sections, the order of its
// registrations, its zone statistics and the headers of the control-cell files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "unsatzone_fixture.h"

using unsattest::Control;
using unsattest::options;
using unsattest::run;

// With the switch at 0, Section writes just the switch, the interval and the tail. The tail holds
// a line that is no value, so a build that read past the interval would fail. An index of 0 means
// "not registered", and the getters that return pointers give nullptr, which a caller has to test
// before using them.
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
    // Builds an options object from the defaults and lets the row change it, so a row of the table
    // states just what differs from a section that reads without error.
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
    // Where a row holds more than one fault, its code shows which check comes first. With method 4
    // and row 4 the expected code is 8 for the cell, not the 91 that a bad method gives. Code 10
    // covers the sub-basin table, 17 an item that is missing, unreadable or outside its range, 33
    // a grid that another module should have registered.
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
         {"FATAL: \n-----------------error------------\nerror! there is no code 3 (from c.ctl) for a subbasin "
          "in unsatzon_model\npossible error by using the same parameters\nfor groups of subbasins:"}},
        {"code above the largest", Control(with([](options& o) { o.subbasinRows = "2 5 9\n"; })), true, 10,
         {"there is no code 9"}},
        {"first code unreadable", Control(with([](options& o) { o.subbasinRows = "x 5 7\n"; })), true, 10,
         {"FATAL: \n-----------------error------------\nerror reading code[2] for unsatzon_model\npossible error"}},
        {"later code unreadable", Control(with([](options& o) { o.subbasinRows = "2 5 x\n"; })), true, 10,
         {"error reading code[5] for unsatzon_model"}},
        {"codes falling", Control(with([](options& o) { o.subbasinRows = "5 2 7\n"; })), true, 10,
         {"code 2 (from c.ctl) follows code 5"}},
        {"kelsqi unreadable", Control(with([](options& o) { o.subbasinRows = "2 5 7\n1 1 1\n2 x 2\n"; })), true, 10,
         {"FATAL: \n-----------------error------------\nerror reading kelsqi[5] for unsatzon_model\npossible "
          "error by using the same parameters"}},
        {"QB-Red.Faktor unreadable",
         Control(with([](options& o) { o.subbasinRows = "2 5 7\n1 1 1\n2 2 2\n1 1 1\n1 1 1\n1 1 x\n"; })), true, 10,
         {"error reading QB-Red.Faktor[7] for unsatzon_model", "parameters of subbasin 1 will be assigned!\n"}},
        // values that would make water from nothing: the place, the value and the range
        {"negative maximum baseflow",
         Control(with([](options& o) { o.subbasinRows = "2 5 7\n1 1 1\n2 2 2\n1 1 1\n1 1 1\n1 -1 1\n0 0 0\n"; })),
         true, 10, {"subbasin 5: QB-Red.Faktor = -1 is outside its allowed range [0, 1000000000]"}},
        {"snow runoff fraction above 1",
         Control(with([](options& o) { o.subbasinRows = "2 5 7\n1 1 1\n2 2 2\n1 1 1\n1 1 1\n1 1 1\n0 1.5 0\n"; })),
         true, 10, {"subbasin 5: SnowRunoff_fraction = 1.5 is outside its allowed range [0, 1]"}},
        {"negative channel density",
         Control(with([](options& o) { o.subbasinRows = "2 5 7\n1 1 1\n2 2 2\n-1 1 1\n1 1 1\n1 1 1\n0 0 0\n"; })),
         true, 10, {"subbasin 2: channel network density = -1 is outside"}},
        {"method 3 without minimum step", Control(with([](options& o) { o.method = 3; })), true, 17,
         {"minimum dynamic time step in secounds "}},
        // The minimum inner step bounds the inner-step count of a 60 min sub-step.
        {"method 3 minimum step 0",
         Control(with([](options& o) { o.method = 3, o.tail = "0\nsubsteps.stat 0\nsubsteps.asc\n0\n"; })), true,
         17, {"FATAL: in modul unsatzon_model: the minimum dynamic time step 0 s (control file ", "must be above 0 s"}},
        {"method 3 minimum step negative",
         Control(with([](options& o) { o.method = 3, o.tail = "-5\nsubsteps.stat 0\nsubsteps.asc\n0\n"; })), true,
         17, {"the minimum dynamic time step -5 s"}},
        {"method 3 minimum step too short for an int count",
         Control(with([](options& o) { o.method = 3, o.tail = "1e-7\nsubsteps.stat 0\nsubsteps.asc\n0\n"; })), true,
         17, {"the minimum dynamic time step 1e-07 s", "inner steps in a sub-step of 3600 s"}},
        {"no evapotranspiration", Control(options{}), false, 33, {"pot_transpiration0 not found in memory"}},
        {"ponding without capacity", Control(with([](options& o) { o.pond = 1; })), true, 33,
         {"max_ponding_storage not found"}},
        {"drainage without depth", Control(with([](options& o) { o.drainage = 1; })), true, 33,
         {"drainage_depth not found"}},
        {"heat without temperature", Control(options{}, {{"[heat_transfer]", unsattest::HeatSection()}}), true, 33,
         {"temperature not found"}},
        {"heat inner steps swapped", Control(options{}, {{"[heat_transfer]", [] {
                                                   // Swaps the two neighbouring inner-step values. The
                                                   // line ends in the search text tie it to whole
                                                   // lines, so 60 cannot match inside another number.
                                                   // The count of 9 is the length of that text, its
                                                   // three line ends included, and must change with it
                                                   // if HeatSection's values change.
                                                   std::string h = unsattest::HeatSection();
                                                   h.replace(h.find("\n60\n1800\n"), 9, "\n1800\n60\n");
                                                   return h;
                                               }()}}),
         true, 17,
         {"[heat_transfer]: the shortest inner step dTModShortestStep = 1800 is longer than the longest, "
          "dTModLongestStep = 60"}},
        // Values no soil has: a dry-soil default density below 0, a reduced k_sat of 1e8 m/s.
        {"heat dry-soil density negative", Control(options{}, {{"[heat_transfer]", [] {
                                                        // The leading line end keeps the search from
                                                        // matching 800 inside 1800, which HeatSection also
                                                        // holds. The 10 characters replaced are the old
                                                        // text; the new text is one longer because of the
                                                        // minus sign.
                                                        std::string h = unsattest::HeatSection();
                                                        h.replace(h.find("\n800\n1500\n"), 10, "\n800\n-1500\n");
                                                        return h;
                                                    }()}}),
         true, 17, {"[heat_transfer]: dTModRhoDrySoil = -1500 is outside its allowed range (0, 25000] kg/m3"}},
        {"permafrost reduced k_sat 1e8",
         Control(options{}, {{"[permafrost]", "1\n5\n10\nthaw.stat 0\n1e8 reduced k_sat\n"}}), true, 17,
         {"[permafrost]: reduced k_sat = 1e+08 is outside its allowed range [0, 1] m/s"}},
        {"detail file in a missing directory",
         Control(with([](options& o) { o.controlCell = "2 2", o.detailDir = "nowhere/"; })), true, 62,
         {"FATAL: error opening file for hydraulic head (single point) \n-> check disk space or user rights"}},
        {"section missing", Control(options{}, {{"[unsatzon_model]", "<omit>"}}), true, 17,
         {"FATAL: error in control file, [unsatzon_model]; (EOF)"}},
        {"permafrost missing", Control(options{}), true, 17, {"FATAL: error in control file, [permafrost]; (EOF)"}},
    };
    for (const Case& c : cases) {
        run r;
        // The row's name steers the set-up: names starting with "permafrost" get the three
        // permafrost grids. With these grids present and heat transfer off, the module reads the
        // [permafrost] section, which is why "permafrost missing" ends in error 17. Renaming such
        // a row therefore changes what it tests.
        const bool permafrost = std::string(c.name).rfind("permafrost", 0) == 0;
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
    // Cuts the valid section into lines without their line ends. Text after the last line end
    // would be dropped, but Section closes each line it writes, so nothing is lost here.
    std::vector<std::string> lines;
    for (size_t p = 0, q; (q = full.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(full.substr(p, q - p));
    // One item of the section and the description its error message must carry. number tells how
    // to make it unreadable: a number is replaced by a word, while a name, for which any word
    // would do, has to be missing altogether.
    struct Item {
        int line;  // after the switch and the interval
        const char* description;
        bool number;
    };
    // The offsets follow the order in which Section writes: seven settings at 0 to 6, sixteen
    // statistics at 7 to 22, 24 grids of two lines each at 23 to 70, the control cell at 71, six
    // file names at 72 to 77, seven sub-basin rows at 78 to 84, then the mode and the storage
    // file. The hgeo stack is the sixth grid, so its name is at 23 + 2 x 5 = 33 and its write code
    // at 34. An item added to the section shifts those after it.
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
        // Keeps the lines before the item, the two extra ones being the switch and the interval.
        // For item 0 the section is thus "1", "60" and then "none" where the method belongs.
        for (int l = 0; l < it.line + 2; ++l) cut += lines[static_cast<size_t>(l)] + "\n";
        if (it.number) cut += "none\n";
        run r;
        // The omitted section is given again through the extra text, which Control puts behind
        // everything else. Left in its usual place, a cut section would be followed by other
        // sections, and a missing name could be filled from their lines.
        EXPECT_EQ(r.build(Control(options{}, {{"[unsatzon_model]", "<omit>"}}, "[unsatzon_model]\n" + cut)), 17)
            << it.description;
        EXPECT_TRUE(r.logged("FATAL: error in control file, " + std::string(it.description))) << it.description;
    }
}

TEST(UnsatzoneModule, SubbasinParameterTable) {
    // The module keeps the inverse of kelsqlat, so a 0 in the control file becomes infinity and a
    // 4 becomes 0.25. A value of -1 is stored as 0 instead of being inverted.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::string rows;
        // per zone 1..8: kelsqd [min], kelsqlat (inverse)
        std::vector<double> kelsqd, kelsqlat;
        const char* warning;
    };
    // The kelsqd row is multiplied by 60: 3 becomes 180. The first row's 0.0005 would give 0.03
    // but is raised to the floor of 0.06. A zone that is not listed takes the values of the
    // nearest listed code below it: with codes 1, 3 and 8, zone 2 follows zone 1 and zones 4 to 7
    // follow zone 3. In the last row zone 1 counts as listed and uses up the first column, so code
    // 3 reads the second value (2, giving 120) and code 8 the third (4, giving 240).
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
        // The fixture's own zones are just 2, 5 and 7. This grid holds each zone from 1 to 8, so
        // that gaps between the listed codes, and a gap before the first one, can arise.
        r.s.write("zones8.asc", SettingsRun::Head() + "1 2 3 -9999\n4 5 6 7\n-9999 8 8 1\n");
        options o;
        o.subbasinRows = c.rows;
        ASSERT_EQ(r.build(Control(o, {{"[standard_grids]", unsattest::StandardGrids("", 0, "zones8.asc")}})), 0)
            << c.name << r.s.console.str();
        const subbasinparameters& p = r.module->subbasins;
        // The arrays are indexed by the zone number itself, so eight zones need nine entries and
        // entry 0 belongs to no zone.
        ASSERT_EQ(p.codes.size(), 9u);
        for (int i = 1; i <= 8; ++i) {
            EXPECT_EQ(p.codes[i], i) << c.name;
            EXPECT_DOUBLE_EQ(p.kelsqd[i], c.kelsqd[i - 1]) << c.name << " zone " << i;
            // Ties the two rows together: a zone whose kelsqi is 0 must have a kelsqd of 0 as
            // well, as zone 1 has when the first listed code is the second-smallest.
            EXPECT_EQ(p.kelsqd[i], p.kelsqi[i] == 0 ? 0 : p.kelsqd[i]) << c.name;
            EXPECT_DOUBLE_EQ(p.kelsqlat[i], c.kelsqlat[i - 1]) << c.name << " zone " << i;
        }
        EXPECT_EQ(p.kelsqd[0], 0);
        // The getter hands out the module's own array, not a copy, and starts at the unused entry
        // 0. A caller indexes it with the zone number, and the pointer must not be used after the
        // module is gone.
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
    // Zone 1 gets a different value from zone 8 in each row, so a gap filled from the wrong side
    // would show. The expected values follow from the rows: kelsqi 2 x 60 = 120, kelsqlat 1 / 5 =
    // 0.2. Text behind the last value needed is ignored.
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
    // The exchange arrays cover the eight sub-basins (none before they are allocated).
    EXPECT_TRUE(r.module->exchange.Qg.empty());
    // The exchange arrays are not made by the constructor, so this call has to come before their
    // getters are used. The river flow table then has nine entries, again with the zone number as
    // index.
    r.module->AllocateExchangeArrays(1, true);
    ASSERT_NE(r.module->GetRiverflowTable(), nullptr);
    EXPECT_EQ(r.module->exchange.riverflowTable.size(), 9u);
    // Writes to the last zone of one array and reads the same place in another: it must still be
    // 0, so the arrays start zeroed and do not share storage.
    r.module->GetQg()[1][8] = 1;
    EXPECT_EQ(r.module->GetQD()[1][8], 0);
}

TEST(UnsatzoneModule, TuningSection) {
    // The expected state after reading one tuning section. When error is not 0 the two numbers are
    // not compared, so the row with the unreadable value leaves them at 0.
    struct Case {
        const char* name;
        std::string text;
        double maxError, maxIterations;
        int error;
        std::string says;  // a WARNING that names the slip ("": none about the section)
    };
    // A row that sets one key expects the default for the other: 1e-5 for max_error and 100 for
    // max_iterations. The order of the keys, blanks around the equals sign and a trailing #
    // comment make no difference, and a carriage return does not stop a line from counting as
    // empty. When a key is given twice the later value holds, here 9 and not 7.
    const std::vector<Case> cases = {
        {"LF", "max_error = 1e-6\n  max_iterations=50\n\n", 1e-6, 50, 0, ""},
        {"CR-LF", "\tmax_iterations = 50\r\nmax_error = 1e-6  # tighter\r\n\r\n", 1e-6, 50, 0, ""},
        {"ended by the first empty line", "max_iterations = 200\n\nmax_error = 1e-3\n", 1e-5, 200, 0,
         ": the blank line ends [unsatzon_tuning]; this line after it is left unread: line "},
        {"other lines passed over", "tolerance 3\nmax_error=2e-5\n", 2e-5, 100, 0, ""},
        // A last line without its line end is not used, and named.
        {"a last line without its end", "max_iterations = 7\nmax_error = 1e-7", 1e-5, 7, 0,
         ": the last line (\"max_error = 1e-7\") has no line end and is not read; max_error of [unsatzon_tuning] "
         "keeps 1e-05"},
        {"not a number", "max_error = small\n", 0, 0, 17, ""},
        // Keys no reader takes, and a key given twice, are named.
        {"key misspelt", "max_eror = 1e-7\nmax_iterations = 7\n", 1e-5, 7, 0,
         ": \"max_eror\" is no key of [unsatzon_tuning] (max_error, max_iterations) and is not read (did you mean "
         "max_error?)"},
        {"key given twice", "max_iterations = 7\nmax_iterations = 9\n", 1e-5, 9, 0,
         ": max_iterations of [unsatzon_tuning] is given again (first on line "},
    };
    for (const Case& c : cases) {
        run r;
        // The section is last, so that its lines run to the end of the file.
        const int e = r.build(Control(options{}, {}, "[unsatzon_tuning]\n" + c.text));
        ASSERT_EQ(e, c.error) << c.name << r.s.console.str();
        if (e) {
            // Both parts must be in the log: the message naming the section, and the text of the
            // faulty line. What the module would hold after the failed read is left unchecked.
            EXPECT_TRUE(r.logged("[unsatzon_tuning] of unsatzon_model: the value in line") &&
                        r.logged("(\"max_error = small\") is not a number"))
                << r.s.console.str();
            continue;
        }
        EXPECT_EQ(r.module->maxError, c.maxError) << c.name;
        EXPECT_EQ(r.module->maxIterations, c.maxIterations) << c.name;
        if (c.says.empty())
            EXPECT_FALSE(r.logged("unsatzon_tuning]")) << c.name << r.s.console.str();
        else
            EXPECT_TRUE(r.logged(c.says)) << c.name << "\n" << c.says << "\n" << r.s.console.str();
    }
}

// A heat method beyond the numbers the methods read is named with the method it runs as.
TEST(UnsatzoneModule, HeatMethodOutsideItsNumbersIsNamed) {
    // The numbers on both sides of the valid range. Up to 10 the method is explicit, so -1 still
    // runs as one, and anything above 12 runs as 12. The valid numbers 1, 11 and 12 must stay
    // without a warning.
    const struct {
        const char* method;
        const char* says;  // "": no WARNING
    } cases[] = {{"1", ""}, {"11", ""}, {"12", ""},
                 {"13", "[heat_transfer]: method = 13 is none of its values 0 to 10 (explicit), 11 (implicit), 12 "
                        "(implicit with water advection); it runs as 12 (implicit with water advection)"},
                 {"-1", "it runs as an explicit method (up to 10)"}};
    for (const auto& c : cases) {
        std::string heat = unsattest::HeatSection();
        // The first "1 method" in the section is its method line. One character is replaced, so
        // the switch on the line before keeps its 1 and heat transfer stays on.
        heat.replace(heat.find("1 method"), 1, c.method);
        run r;
        ASSERT_EQ(r.build(Control(options{}, {{"[heat_transfer]", heat}}), [&] { r.standin("temperature", 3); }), 0)
            << r.s.console.str();
        // The member keeps the number as it was written, 13 or -1, and not the method it runs as.
        // Code that reads heat.method therefore has to compare it by range rather than by equality
        // with 12.
        EXPECT_EQ(r.module->heat.method, std::atoi(c.method));
        if (*c.says)
            EXPECT_TRUE(r.logged(c.says)) << c.method << "\n" << r.s.console.str();
        else
            EXPECT_FALSE(r.logged("is none of its values")) << c.method << "\n" << r.s.console.str();
    }
}

TEST(UnsatzoneModule, HeatSectionCompletesTheSoilTable) {
    // Soil type 1 gives DryDensity only; switch 2 counts as on.
    std::string soils = unsattest::SoilTable();
    // The loam's thickness row serves as the anchor because the sand's row has other numbers. The
    // sand thus has none of these items and must take the defaults of the heat section.
    soils.insert(soils.find("thickness = 0.02 0.1 0.3;"), "DryDensity = 1300 1400 1600; KMinFrozenSoil = 1e-9; ");
    run r;
    const int e = r.build(Control(options{}, {{"[soil_table]", soils}, {"[heat_transfer]", unsattest::HeatSection("2", "2.5")}}),
                          [&] { r.standin("temperature", 3); });
    ASSERT_EQ(e, 0) << r.s.console.str();
    EXPECT_TRUE(r.module->IsHeatTransferActive());
    EXPECT_EQ(r.module->heat.freezingFactor, 2.5);
    EXPECT_EQ(r.module->heat.lapseRate, -0.006);
    const SoilTable& t = *r.module->soilTable;
    // The loam's horizons span 2, 2 and 1 layers, so its three densities fall on layers 1 to 2, 3
    // to 4 and 5. What the soil table gives wins over the section's default of 1500, while the
    // heat capacity, which neither soil gives, is 800 for both.
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(t[1].DryDensity[k], k <= 2 ? 1300 : (k <= 4 ? 1400 : 1600)) << k;
        EXPECT_EQ(t[1].DryHeatCapacity[k], 800) << k;
        EXPECT_EQ(t[2].DryDensity[k], 1500) << k;
        EXPECT_EQ(t[2].DryThermalConduct[k], 0.58) << k;
    }
    EXPECT_EQ(t[1].KMinFrozenSoil, 1e-9);
    EXPECT_EQ(t[2].KMinFrozenSoil, 1e-10);
    // The freezing curve at -1 degC is the van Genuchten saturation at 2.5 m of suction.
    const soiltyperecord& s = t[2];
    // Layer 3 of the sand lies in its second horizon (layers 1 2 2), with alpha 7.5 and n 2. With
    // a freezing factor of 2.5 the base is 1 / (1 + 18.75 squared) = 1 / 352.5625, raised to
    // Par_m. Entry 100 of the curve stands for -1 degC.
    const double expected = std::pow(1 / (1 + std::pow(s.alpha[3] * 2.5, s.Par_n[3])), s.Par_m[3]);
    EXPECT_NEAR(s.FreezingCurveTable[3].unfrozenFraction[100], expected, 1e-12);
    // Heat on: "[permafrost]" is not read even with its grids.
    EXPECT_EQ(r.module->reducedKsat, 1e-9);
    EXPECT_EQ(r.module->permafrostThawDepth, nullptr);
}

TEST(UnsatzoneModule, HeatOffLeavesTheSoilTableAndReadsPermafrost) {
    // A reduced k_sat of 0 is impermeable frozen ground, as a tiny one nearly is.
    const std::pair<const char*, double> cases[] = {{"<none>", 2.5e-8}, {"0\n", 2.5e-8}, {"<none>", 0.0}};
    for (const auto& [heatSection, reduced] : cases) {
        run r;
        std::vector<std::pair<std::string, std::string>> replace;
        if (std::string(heatSection) != "<none>") replace.push_back({"[heat_transfer]", heatSection});
        replace.push_back({"[permafrost]", "1\n5\n10\nthaw.stat 0\n" + (reduced == 0 ? std::string("0") : "2.5e-8") +
                                               " reduced k_sat\n"});
        const int e = r.build(Control(options{}, replace), [&] {
            for (const char* id : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}) r.standin(id);
        });
        ASSERT_EQ(e, 0) << r.s.console.str();
        EXPECT_FALSE(r.module->IsHeatTransferActive());
        EXPECT_EQ(r.module->reducedKsat, reduced);
        EXPECT_NE(r.module->permafrostThawDepth, nullptr);
        // A negative density means "not given". It has to survive here, since the heat section's
        // defaults are filled in only when heat transfer is on.
        EXPECT_LT(r.module->soilTable->entries[1].DryDensity[1], 0);
        EXPECT_EQ(r.s.ini->GetGridIndex("Soil_Temperature_Stack", true), 0);
    }
    // Without the permafrost grids the section is not needed.
    run r;
    ASSERT_EQ(r.build(Control(options{})), 0);
    EXPECT_EQ(r.module->reducedKsat, 1e-9);
}

namespace {

// These two lists are the registry order itself, first the grids of this list and then those of
// kRest, and the test compares them entry by entry. A grid that is added, dropped or moved in the
// module needs the same change here, at the same place.
const std::vector<std::string> kStateComputed = {"groundwater_distance", "ponding_storage", "geodetic_heads",
                                                 "theta", "hydraulic_heads", "T_Lower_Boundary_Condition",
                                                 "Soil_Temperature_Stack", "baseflow", "groundwater_level",
                                                 "Theta_in_GWLEVEL"};
const std::vector<std::string> kRest = {"q_down", "q_downext", "SB_1_grid", "MeanThetaInRootZone",
                                        "irrigation_amounts", "Max_Pumping", "SBLOW_grid", "SBHIGH_grid", "ETR2ETP",
                                        "GWTableExtern", "Balance", "tangens_beta", "SB_2_grid",
                                        "macropore_infiltration", "number_of_substeps", "ROOTgrid",
                                        "groundwater_recharge", "Capillar_Uprise", "Percolation", "directflow",
                                        "interflow", "infiltration_excess", "total_infiltration",
                                        "infiltration_saturation", "frozenSoilInGroundwater", "ThawDepthTMod",
                                        "drainage_flow", "drainage_level"};

// Returns ids without the names in drop and keeps the order of the rest. A name in drop that ids
// does not hold is ignored, so a misspelt one has no effect here and shows up later as a mismatch.
std::vector<std::string> without(std::vector<std::string> ids, const std::vector<std::string>& drop) {
    std::vector<std::string> out;
    for (auto& id : ids)
        if (std::find(drop.begin(), drop.end(), id) == drop.end()) out.push_back(id);
    return out;
}

// Defines the irrigation codes 3 and 4, which are the two codes the irrigation grid of the test
// uses.
const char* kIrrigation = "2\n3 suction 3 1 25 5\n4 ratio 4 2 0.7\n";

}  // namespace

TEST(UnsatzoneModule, RegistrationOrder) {
    struct Case {
        const char* name;
        bool everything;      // irrigation, method 3, ponding, drains, heat with groundwater conductivities
        bool foreignEtr2etp;  // another module registered "ETR2ETP"
    };
    for (const Case& c : {Case{"plain", false, false}, Case{"everything", true, false},
                          Case{"foreign ETR2ETP", true, true}}) {
        run r;
        options o;
        std::vector<std::pair<std::string, std::string>> replace;
        if (c.everything) {
            o.method = 3, o.pond = 1, o.drainage = 1;
            o.tail = "30\nsubsteps.stat 0\nsubsteps.asc\n0\n";
            r.s.write("ir.asc", SettingsRun::Head() + "3 4 3 -9999\n4 3 4 3\n-9999 4 3 4\n");
            // The second argument of StandardGrids is the number of extra grids. It goes into the
            // count at the head of the section, here 4 + 1 = 5, and must match the lines that are
            // added.
            replace = {{"[standard_grids]", unsattest::StandardGrids("ir.asc irrigation_codes 0\n", 1)},
                       {"[irrigation]", "1\n60\n"},
                       {"[irrigation_table]", kIrrigation},
                       {"[heat_transfer]", unsattest::HeatSection()}};
        }
        int first = 0, blocked = 0;
        gridmatrix foreign = nullptr;
        const int e = r.build(Control(o, replace), [&] {
            if (c.everything) {
                for (const char* id : {"temperature", "max_ponding_storage", "drainage_depth", "drainage_distance",
                                       "gw_k_x_1", "gw_k_y_1"})
                    r.standin(id, 0.5);
            }
            // A grid named ETR2ETP that is there before the module is built must be taken over
            // instead of being registered again. Its pointer is kept for the comparison further
            // down.
            if (c.foreignEtr2etp) {
                r.standin("ETR2ETP", 0.7);
                foreign = r.standins.back().second;
            }
            // A used entry inside the run is passed over.
            first = r.s.ini->FirstFreeGridIndex();
            // Occupies the fourth entry the module would otherwise use. Adding the matrix to
            // standins hands it to the run's destructor, which releases the entry and frees the
            // memory.
            blocked = first + 3;
            r.standins.emplace_back(blocked, r.mem.matrix(1, 3, 1, 4, 3));
            r.s.ini->RegisterGrid(blocked, "x", r.standins.back().second, nullptr, 0, "blocker", 0, 1, 3);
        });
        ASSERT_EQ(e, 0) << c.name << r.s.console.str();
        std::vector<std::string> expected = kStateComputed;
        expected.insert(expected.end(), kRest.begin(), kRest.end());
        if (!c.everything)
            expected = without(expected, {"ponding_storage", "T_Lower_Boundary_Condition", "Soil_Temperature_Stack",
                                          "irrigation_amounts", "Max_Pumping", "SBLOW_grid", "SBHIGH_grid",
                                          "ETR2ETP", "number_of_substeps", "frozenSoilInGroundwater",
                                          "ThawDepthTMod", "drainage_flow", "drainage_level"});
        if (c.foreignEtr2etp) expected = without(expected, {"ETR2ETP"});
        // The blocker has a fixed entry, so it goes in after the names that do not apply have been
        // dropped. In the plain case it follows theta (groundwater_distance, geodetic_heads,
        // theta, blocker); with everything on it comes before theta, because ponding_storage has
        // moved the others by one.
        expected.insert(expected.begin() + 3, "blocker");
        EXPECT_EQ(r.identifiersFrom(first), expected) << c.name;
        if (c.foreignEtr2etp) {
            EXPECT_EQ(r.module->etr2etp, foreign);
            EXPECT_FALSE(r.module->etr2etpOwned);
        }
        // Stacks carry levels 0..n; the writecode and the file name come from the section.
        const gridtableentry& theta = r.s.table.entries[r.module->OwnIndex("theta")];
        EXPECT_EQ(theta.stackLevels, 5);
        EXPECT_EQ(theta.fileName, "theta.stk");
        EXPECT_EQ(r.s.table.entries[r.module->OwnIndex("q_downext")].stackLevels, 5);
        // This grid is registered with its number of levels but without a stack behind it. Code
        // that walks the registry has to test the pointer and not rely on stackLevels.
        EXPECT_EQ(r.s.table.entries[r.module->OwnIndex("q_downext")].stack, nullptr);
        if (c.everything) {
            EXPECT_EQ(r.module->optionTag, "+ir,+dr,+po,");
            // Metres of ponding capacity become millimetres, once.
            EXPECT_EQ(r.module->maxPondingStorage[2][2], 500);
            EXPECT_EQ(r.module->maxPondingStorage[1][4], 0.5);  // outside the domain
            EXPECT_EQ(r.s.table.entries[r.module->OwnIndex("ThawDepthTMod")].lastRow, 3);
        }
    }
}

TEST(UnsatzoneModule, ControlCellFilesAndZoneStatistics) {
    run r;
    options o;
    o.controlCell = "2 3";
    o.statcode = "2001";
    std::string control = Control(o, {{"[heat_transfer]", unsattest::HeatSection()}});
    // The count of 13 covers "temper.stat 0" in full, so the whole code is exchanged and not just
    // put in front of the old digit. Likewise 12 covers "qi.stat 2001" below.
    control.replace(control.find("temper.stat 0"), 13, "temper.stat 2001");
    // One statistic below 1001 writes no file.
    control.replace(control.find("qi.stat 2001"), 12, "qi.stat 1000");
    ASSERT_EQ(r.build(control, [&] { r.standin("temperature", 1); }), 0) << r.s.console.str();
    const std::string layers = "[1]\t[2]\t[3]\t[4]\t[5]\t\n";
    EXPECT_EQ(r.file("hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[2][3]" + layers);
    EXPECT_EQ(r.file("theta.txt"), "YY\tMM\tDD\tHH\ttheta[2][3]" + layers);
    EXPECT_EQ(r.file("qbottom.txt"), "YY\tMM\tDD\tHH\tq_bottom[2][3]" + layers);
    EXPECT_EQ(r.file("etr.txt"), "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t" + layers);
    EXPECT_EQ(r.file("interflow.txt"), "YY\tMM\tDD\tHH\tinterflow_per_layer[2][3]" + layers);
    EXPECT_EQ(r.file("temper.txt"), "YY\tMM\tDD\tHH\ttemper[2][3]" + layers);
    EXPECT_EQ(r.file("other.txt"),
              "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\t"
              "QDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n");
    // Records of n + 1 = 6 values take 80 bytes, of 6 L + 19 = 25 values 232 bytes.
    EXPECT_EQ(r.module->details[DETAIL_THETA].capacity, 2097152 / 80);
    // Both record sizes fit 8 bytes a value plus 32 for the rest: 6 x 8 + 32 = 80 and 25 x 8 + 32
    // = 232. With L = 1, for the single land use layer, 6 L + 19 is 25. The buffer takes as many
    // whole records as fit into 2097152 bytes, 26214 of the small ones and 9039 of the large ones.
    EXPECT_EQ(r.module->details[DETAIL_OTHER].valuesPerRecord, 25);
    EXPECT_EQ(r.module->details[DETAIL_OTHER].capacity, 2097152 / 232);
    EXPECT_EQ(r.module->details[DETAIL_OTHER].values.size(), 25u * (2097152 / 232));

    // Titles and decimals.
    struct Stat {
        // A pointer to the module's member, so that one loop can go through statistics that are
        // separate members of the class.
        zonestatisticfile unsatzonmodellklasse::*member;
        const char* file;
        const char* title;
        const char* value;  // of 1.25 in the first zone
    };
    const Stat stats[] = {
        {&unsatzonmodellklasse::gwstandStat, "gwstand.stat", "groundwater level [m below surface] (GWSTAND)", "1.25000"},
        {&unsatzonmodellklasse::sb1Stat, "sb_1.stat", "rel. soil moisture 0..root depth per zone ", "1.25000"},
        {&unsatzonmodellklasse::qdStat, "qd.stat", "direct discharge [mm per Zone] (QD)", "1.250000"},
        {&unsatzonmodellklasse::qgStat, "qg.stat", "total runoff [mm per zone] (sum of QB, QI und QD)", "1.250000"},
        {&unsatzonmodellklasse::infiltStat, "infilt.stat", "total_infiltration_per_zone_[mm] ", "1.250000"},
        {&unsatzonmodellklasse::temperStat, "temper.stat", "soil thaw depth [m] ", "1.25000"},
    };
    for (const Stat& s : stats) {
        zonalstatistic& z = *((*r.module).*(s.member)).statistic;
        // Drives the statistic by hand for one step, without running the model. The order matters:
        // the step is reset, given its value, closed under its date and then flushed, because the
        // file is read right after this block.
        r.s.inDir([&] {
            z.ResetStep();
            z.AddValue(2, 3, 1, 1.25, 1);
            z.CloseStep(2000, 1, 1, 24);
            z.FlushBuffer();
        });
        const std::string text = r.file(s.file);
        EXPECT_NE(text.find(s.title), std::string::npos) << s.file << "\n" << text;
        // The tab in front ties the match to the start of a column, so that a number such as 11.25
        // would not pass for 1.25.
        EXPECT_NE(text.find(std::string("\t") + s.value), std::string::npos) << s.file << "\n" << text;
    }
    EXPECT_FALSE(r.s.exists("qi.stat"));
    // A code below 1001 still creates the statistic object, but switched off. Code that uses the
    // member can rely on the pointer and has to ask IsOn to learn whether anything is written.
    EXPECT_NE(r.module->qiStat.statistic, nullptr);
    EXPECT_FALSE(r.module->qiStat.statistic->IsOn());

    // The grid size itself is a valid control cell.
    run corner;
    options last;
    last.controlCell = "3 4";
    ASSERT_EQ(corner.build(last), 0) << corner.s.console.str();
    EXPECT_TRUE(corner.s.exists("hhyd.txt"));

    // Row 0 (whatever the column): no files, no buffers.
    run off;
    options none;
    none.controlCell = "0 3";
    ASSERT_EQ(off.build(none), 0);
    EXPECT_FALSE(off.s.exists("hhyd.txt"));
    EXPECT_TRUE(off.module->details[DETAIL_HHYD].values.empty());
}

TEST(UnsatzoneModule, MoreErrors) {
    // Every parameter row names itself and the sub-basin of the value it cannot read.
    const char* rowTexts[6] = {"kelsqd", "kelsqi", "channel network density", "kelsqlat", "QB-Red.Faktor",
                               "SnowRunoff_fraction"};
    // The rows before the one under test are valid and its second value is a word. The second code
    // is 5, so the message must carry [5] and not the position 2. Reading stops there with error
    // 10, which is why the rows after it can be left out.
    for (int row = 0; row < 6; ++row) {
        options o;
        o.subbasinRows = "2 5 7\n";
        for (int i = 0; i < row; ++i) o.subbasinRows += "1 1 1\n";
        o.subbasinRows += "1 none 1\n";
        run r;
        EXPECT_EQ(r.build(o), 10) << rowTexts[row];
        EXPECT_TRUE(r.logged(std::string("-----------------error------------\nerror reading ") + rowTexts[row] +
                             "[5] for unsatzon_model\npossible error by using the same parameters"))
            << rowTexts[row] << r.s.console.str();
    }

    // An invalid method is reported only after the detail file names were read.
    {
        options o;
        o.method = 1;
        const std::string full = unsattest::Section(o);
        size_t end = 0;
        // Moves end just past the line end of the 74th line: the switch, the interval and the 72
        // items at offsets 0 to 71, the last being the control cell. The text cut there has no
        // detail file names, so the build ends with 17 for the missing name although method 1
        // alone would give 91.
        for (int l = 0; l < 2 + 72; ++l) end = full.find('\n', end) + 1;  // through the control cell
        run r;
        EXPECT_EQ(r.build(Control(o, {{"[unsatzon_model]", "<omit>"}}, "[unsatzon_model]\n" + full.substr(0, end))),
                  17);
        EXPECT_TRUE(r.logged("error in control file, Name of the Qbottom-file in ")) << r.s.console.str();
    }

    // A registry without room for the module's grids: 12, and no entry overwritten.
    {
        run r;
        std::vector<int> fillers;
        const int e = r.build(Control(options{}), [&] {
            r.standin("filler");
            for (int i = r.s.ini->FirstFreeGridIndex(); i <= GRIDTABLE_LAST - 5; ++i) {
                r.s.ini->RegisterGrid(i, "f", r.standins.back().second, nullptr, 0, "filler", 0, 1, 3);
                fillers.push_back(i);
            }
        });
        EXPECT_EQ(e, 12);
        EXPECT_TRUE(r.logged("no more free grids in memeory, (max. 1000)!")) << r.s.console.str();
        // The module is destroyed here, ahead of the run's destructor, so that the registry can be
        // inspected afterwards. The first free entry must again be GRIDTABLE_LAST - 4, the first
        // of the five left open, which shows that a failed build returns the entries it had
        // already taken.
        r.module.reset();
        // The module gave back what it took; the fillers are intact.
        EXPECT_EQ(r.s.ini->FirstFreeGridIndex(), GRIDTABLE_LAST - 4);
        for (int i : fillers) {
            EXPECT_EQ(r.s.table.entries[i].identifier, "filler");
            r.s.ini->ReleaseGrid(i);
        }
    }
}
