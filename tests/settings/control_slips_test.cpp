// One-edit slips in the example's control file (one day of January 2012): a key
// without its "=", more values on a row than it holds, fix points out of order or
// fewer than the rows, a count one too small before per-item lines, a section written
// twice, a number that is not one number up to its end, a fraction beyond [0, 1] or
// bounds in the wrong order, a value line that holds a section header or a bare number
// for a file name. Each is either refused with a message naming the file, line and
// value, or run as written with a WARNING naming what was left out; the control file
// as shipped runs without any of these WARNINGs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "slip_runs.h"
#include "test_support.h"

namespace {

struct slip {
    const char* name;
    std::string what;      // text of the control file
    std::string by;        // its replacement
    bool refused;          // exit code other than 0, else 0 with a WARNING
    std::string expected;  // text of the message (file and line included)
    std::vector<std::pair<std::string, std::string>> setUp = {};  // edits that make the slip count
};

using slipruns::Escaped;
using slipruns::RunControl;

// A message as the diagnostics file holds it: its level and the start of its text.
std::string InDiagnostics(const std::string& text, bool fatal) {
    return std::string("level=\"") + (fatal ? "0" : "2") + "\" description= \"" + Escaped(text);
}

// Whether a message of the level (FATAL or WARNING) holds text anywhere in it.
bool InSomeMessage(const std::string& diagnostics, const std::string& text, bool fatal) {
    const std::string level = std::string("level=\"") + (fatal ? "0" : "2") + "\"";
    for (size_t p = diagnostics.find(level); p != std::string::npos; p = diagnostics.find(level, p + 1)) {
        const size_t end = diagnostics.find("<line ", p + 1);
        if (diagnostics.substr(p, end == std::string::npos ? std::string::npos : end - p).find(Escaped(text)) !=
            std::string::npos)
            return true;
    }
    return false;
}

// The line (from 1) of the first occurrence of what in text.
int LineOf(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    return at == std::string::npos ? 0 : static_cast<int>(testsupport::Count(text.substr(0, at), "\n")) + 1;
}

// The slips of group (0 keys without "=", 1 rows, 2 counts and sections, 3 numbers
// not read whole, 4 impossible values and swapped bounds, 5 value lines that hold
// something else), made one at a time in the example's control file. An expected text
// beginning with '*' may stand anywhere in a message of its level.
void RunSlips(int group) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());

    auto line = [&](const std::string& what) { return "line " + std::to_string(LineOf(control, what)) + ": "; };
    std::vector<slip> slips[6];
    slips[0] = {
        // A key without its "=" would take the next key's value.
        {"soil key without =", "alpha = 3.6;", "alpha 3.6;", true,
         "parameter \"alpha\" of soil type 1: the key is followed by \"3.6;\", not by \"=\" (write alpha = <value>;)"},
        {"land-use key without =", "RootDist = 1;", "RootDist 1;", true,
         "parameter \"RootDist\" for land use 2: the key is followed by \"1;\", not by \"=\""},
        {"standard-grid keyword without =", "aquifer_thickness_2 readcode = 0 ; defaultValue = 20 ;",
         "aquifer_thickness_2 readcode = 0 ; defaultValue 20 ;", true,
         "error in control file slip.txt, " + line("aquifer_thickness_2.asc") +
             "the keyword defaultValue of standard grid 9 (aquifer_thickness_2) is followed by \"20 ;\", not by \"=\""},
        {"tracer keyword without =", "0     # number of tracers",
         "1\ncl non_radioactive non_evaporating min_conc 0 max_conc = 500 mg/l soilini = 10 gwini = 20", true,
         "error reading min_conc for tracer 1 (control file slip.txt, line " +
             std::to_string(LineOf(control, "0     # number of tracers") + 1) +
             "): the keyword is followed by \"0 max_conc\", not by \"=\""},
    };
    slips[1] = {
        // More values on a row than it holds.
        {"sub-basin row", "\n2 2 2         #", "\n2 20 2 2 #", false,
         line("2 2 2         # QB-Red.Faktor") +
             "the row of QB-Red.Faktor of [unsatzon_model], one value per listed sub-basin, holds 3 values; the "
             "surplus \"2\" after them is left unread"},
        {"one-line land use", "0.2 0.3 0.3 0.2 0.3 150", "0.2 0.3 0.3 0.3 0.2 0.3 150", false,
         line("1 meadow 0.2") +
             "land use 1: the one-line entry holds 37 values (code, name, albedo, 12 rsc, 4 JulDays, 4 each of "
             "LAI, Z0, VCF and RootDepth, RootDist, HReduDry); the surplus \"150\" after them is left unread"},
        {"land-use key list", "LAI = 0.5 0.5 3 0.5 0.5;", "LAI = 0.5 0.5 3 3 0.5 0.5;", false,
         line("2 arable method") +
             "land use 2: LAI holds one value per fix point, and JulDays gives 5; the surplus \"0.5\" after them is "
             "left unread"},
        {"monthly amplitudes", "5 6 7 8 9 10 11 11 10 8 6 5 #", "5 6 7 8 9 10 11 11 11 10 8 6 5 #", false,
         line("5 6 7 8 9 10 11 11 10 8 6 5 #") +
             "the row of monthly temperature amplitudes of [evapotranspiration] holds 12 values; the surplus \"5\""},
        {"silting-up row", "0.25 0.25           #", "0.25 0.25 0.25 #", false,
         line("0.25 0.25           #") +
             "the row of minimum rain pauses of [SiltingUpModel] holds 2 values; the surplus \"0.25\""},
        {"control cell", "30 40       # control cell", "30 40 50    # control cell", false,
         line("30 40       # control cell") + "the line of control_row/column for control point in [unsatzon_model] "
                                             "holds 2 values; the surplus \"50\" after them is left unread"},
        // Fix points out of order, or fewer than the values of the rows.
        {"fix points out of order", "JulDays = 60, 110, 180, 230, 300;", "JulDays = 60, 110, 230, 180, 300;", false,
         line("2 arable method") + "land use 2: JulDays are not in ascending order: day 180 (fix point 4) follows "
                                   "day 230"},
        {"fix point missing", "JulDays = 60, 110, 180, 230, 300;", "JulDays = 60, 110, 180, 230;", false,
         line("2 arable method") +
             "land use 2: Albedo holds one value per fix point, and JulDays gives 4; the surplus \"0.2\""},
    };
    slips[2] = {
        // A count one too small before per-item lines.
        {"output list", "3   # number of sub-basins listed", "2", false,
         "line " + std::to_string(LineOf(control, "\n3\n\n[coordinates]") + 1) +
             ": 1 line after the 2 sub-basin codes the count of [output_list] gives is left unread"},
        {"meteorological names", "]\n6 #", "]\n5 #", false,
         "line " + std::to_string(LineOf(control, "\nglobal_radiation\n") + 2) +
             ": 1 line after the 5 names the count of [meteo_data_count] gives is left unread",
         {{"]\n5     # daily inputs", "]\n6 #"}, {"\nglobal_radiation\n", "\nglobal_radiation\nsunshine\n"}}},
        {"standard grids", "[standard_grids]\n24", "[standard_grids]\n23", false,
         "line " + std::to_string(LineOf(control, "river_width.asc river_width") + 1) +
             ": 1 line after the 23 standard grids the count of [standard_grids] gives is left unread",
         {{"[standard_grids]\n23", "[standard_grids]\n24"},
          {"river_width 0 writecode = 0      # stream cells: channel width [m], nodata off the stream\n",
           "river_width 0 writecode = 0\ncellx.asc CellSizeX readcode = 0 ; defaultValue = 50 ; fillcode = 0\n"}}},
        {"aquifer layers", "2               # number of layers", "1", false,
         "line " + std::to_string(LineOf(control, "gw_head_2.asc")) + " to line " +
             std::to_string(LineOf(control, "gw_balance_2.asc") + 1) + ": 8 lines after the 1 aquifer layers the number of layers of [groundwater_flow] gives are left unread",
         {{"0               # switch: on in the groundwater run", "1 #"}}},
        {"tracers", "0     # number of tracers",
         "0\ncl non_radioactive non_evaporating min_conc = 0 max_conc = 500 mg/l soilini = 10 gwini = 20", false,
         "line " + std::to_string(LineOf(control, "0     # number of tracers") + 1) +
             ": 1 line after the 0 tracer lines the count of [substance_transport] gives is left unread"},
        // A section written twice: the first copy is read.
        {"section twice", "[region_transition_distance]", "[region_transition_distance]\n500\n\n[variable_grids]\n1",
         false,
         "line " + std::to_string(LineOf(control, "[region_transition_distance]") + 3) +
             ": the section [variable_grids] stands there a second time; only its first copy (line " +
             std::to_string(LineOf(control, "[variable_grids]")) + ") is read"},
    };
    const std::string tracerLine =
        "1\ncl non_radioactive non_evaporating min_conc = 0 max_conc = 500 mg/l soilini = 10 gwini = 20 statcode = 0 "
        "gridcode = 0 path = ./ statext = .stat gridext = .asc";
    const std::string tracerAt = "0     # number of tracers";
    auto tracer = [&](const std::string& edit, const std::string& by) {
        std::string t = tracerLine;
        t.replace(t.find(edit), edit.size(), by);
        return t;
    };
    const std::string tracerLineNo = std::to_string(LineOf(control, tracerAt) + 1);
    slips[3] = {
        // A number followed by characters that are no part of it.
        {"exponent typed 1-e6", "gw_k_x_1 readcode = 0 ; defaultValue = 1e-6", "gw_k_x_1 readcode = 0 ; defaultValue = 1-e6",
         true,
         "error in control file slip.txt, " + line("gw_k_x_1.asc") +
             "the value \"1-e6\" of defaultValue is not one number for standard grid 10 (gw_k_x_1)"},
        {"letter O for zero", "defaultValue = 20 ;", "defaultValue = 2O ;", true,
         "error in control file slip.txt, " + line("aquifer_thickness_2.asc") + "the value \"2O\" of defaultValue"},
        {"write code 1.5", "river_width 0 writecode = 0", "river_width 0 writecode = 1.5", true,
         "error in control file slip.txt, " + line("river_width.asc river_width") +
             "the value \"1.5\" of writecode is not one whole number"},
        {"volume with a blank", "V0 = 100000", "V0 = 100 000", true,
         "*for reservoir 1: the value \"100 000\" of \"V0\" is not one number"},
        {"channel width with a blank", "Bh=2,", "Bh=1 5,", true,
         "*the value \"1 5\" of value 3 (Bh) of the element \"OL 1\" (line " +
             std::to_string(LineOf(control, "OL 1 (")) + " of slip.txt) is not one number"},
        {"tracer value with a decimal comma", tracerAt, tracer("gwini = 20", "gwini = 0,5"), true,
         "error reading gwini for tracer 1 (control file slip.txt, line " + tracerLineNo +
             "): the value \"0,5\" of gwini is not one number"},
        {"irrigation amount with a decimal comma", "with 10 mm to", "with 10,5 mm to", true,
         "*irrigation rule 2 (irrigation code 3): the value \"10,5\" of the amount after with is not one number"},
        {"irrigation interval of 7.5 days", "every 7 day", "every 7.5 day", true,
         "*irrigation rule 2 (irrigation code 3): the value \"7.5\" of the interval after every is not one whole "
         "number"},
        {"land-use value with a decimal comma", "TReduWet = 0.9;", "TReduWet = 0,9;", true,
         "parameter \"TReduWet\" for land use 2: the value \"0,9\" of TReduWet is not one number"},
        {"land-use row with a decimal comma", "VCF = 0.2 0.1 0.9 0.2 0.1;", "VCF = 0.2 0.1 0,9 0.2 0.1;", true,
         "parameter \"VCF\" for land use 2: \"0,9\" in the value \"0.2 0.1 0,9 0.2 0.1\" is not one number"},
        {"soil row with a decimal comma", "ksat = 2.89e-6;", "ksat = 2,89e-6;", true,
         "parameter \"ksat\" of soil type 1: \"2,89e-6\" in its row is not one number"},
    };
    slips[4] = {
        // Fractions beyond [0, 1] and bounds in the wrong order.
        {"land-use fraction 9", "TReduWet = 0.9;", "TReduWet = 9;", true,
         "*land use 2: TReduWet = 9 is outside its allowed range [0, 1]"},
        {"cover fraction 9", "VCF = 0.2 0.1 0.9 0.2 0.1;", "VCF = 0.2 0.1 9 0.2 0.1;", true,
         "*land use 2, value 3: VCF = 9 is outside its allowed range [0, 1]"},
        {"liquid water fraction 10", "0.1     # CWH", "10      # CWH", true,
         "*[snow_model]: CWH = 10 is outside its allowed range [0, 1]"},
        {"suction limits swapped", "suction_from_groundwater 3 1 10 3.45", "suction_from_groundwater 3 1 3.45 10", true,
         "*irrigation code 1: psi_wet = 10 m is above psi_dry = 3.45 m"},
        {"inner steps swapped", "60          # shortest inner step", "7200        # shortest inner step", true,
         "*the minimum sub time step 7200 s (line before) is longer than the maximum 3600 s"},
        // min_conc enters no computation: the run goes on, naming it.
        {"tracer limits swapped", tracerAt, tracer("min_conc = 0", "min_conc = 600"), false,
         "*tracer 1 (cl_): min_conc = 600 is above max_conc = 500; no computation uses min_conc",
         {{"[standard_grids]\n23\n", "[standard_grids]\n24\nc1.asc concflux_tracer_1_input readcode = 0 ; "
                                      "defaultValue = 0 ; fillcode = 0\n"}}},
    };
    slips[5] = {
        // A value line that holds something else.
        {"line before a section dropped", "storage.txt   # storage content file (the process rank is appended)\n", "",
         true, "*the section header \"[SurfaceRoutingModel]\" stands where the value of name of the storage content "
               "file in [unsatzon_model] is read"},
        {"file name a bare number", "sr_fluxes.stk       # fluxes stack", "0       # fluxes stack", false,
         line("sr_fluxes.stk") + "the file name \"0\" of name of the surface-routing-fluxes-stack in [SurfaceRoutingModel] is a bare number"},
        {"statistics code with a blank", "temperature.stat 5001", "temperature.stat 5 001", false,
         line("temperature.stat 5001") + "the line of the statistics file and code of [temperature] holds 2 values; "
                                         "the surplus \"001\" after them is left unread"},
        {"second number on a value line", "0.1     # CWH", "0.1 5   # CWH", false,
         line("0.1     # CWH") + "the line of CWH for [snow_model] holds 1 value; the surplus \"5\" after it is left "
                                 "unread"},
        {"schedule without starting from", "starting from 5 1 with 10 mm to", "from 5 1 with 10 mm to", true,
         "*irrigation rule 2 (irrigation code 3): a schedule rule (kind 2) needs \"starting from\" on its line"},
        {"tracer word not whole", tracerAt, tracer("non_evaporating", "non-evaporating"), true,
         "*need a key word \"evaporating\" or \"non_evaporating\""},
        {"output value with a second number", "1           # warn when no station",
         "1 7         # warn when no station", false,
         line("# warn when no station") + "the line of value 2 of [output_interval] holds 1 value; the surplus "
                                          "\"7\" after it is left unread"},
    };
    for (const slip& s : slips[group]) {
        SCOPED_TRACE(s.name);
        std::string text = control;
        for (const auto& [what, by] : s.setUp) {
            const size_t at = text.find(what);
            ASSERT_NE(at, std::string::npos) << what;
            text.replace(at, what.size(), by);
        }
        const size_t at = text.find(s.what);
        ASSERT_NE(at, std::string::npos) << s.what;
        text.replace(at, s.what.size(), s.by);
        const auto run = RunControl(dir, text);
        if (s.refused) {
            EXPECT_NE(run.exitCode, 0) << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.output;
        }
        if (s.expected[0] == '*') {
            EXPECT_TRUE(InSomeMessage(run.output, s.expected.substr(1), s.refused))
                << s.expected << "\n" << run.output.substr(0, 8000);
        } else {
            const std::string message =
                InDiagnostics((s.refused ? "" : "control file slip.txt, ") + s.expected, s.refused);
            EXPECT_NE(run.output.find(message), std::string::npos) << message << "\n" << run.output.substr(0, 8000);
        }
        if (s.refused) {
            EXPECT_TRUE(run.output.find("slip.txt, line ") != std::string::npos ||
                        run.output.find(" of slip.txt)") != std::string::npos)
                << run.output.substr(0, 8000);
        }
    }
}

}  // namespace

TEST(ControlSlips, AsShippedNoneIsNamed) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const auto run = RunControl(dir, testsupport::ExampleControlToJanuaryDay(1));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* text : {"left unread", "not by &quot;=&quot;", "a second time", "not in ascending order",
                             "is a bare number", "is no key", "is no keyword", "holds none of the options",
                             "read by no part", "is given", "not above 0", "are inflows missing"})
        EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
}

TEST(ControlSlips, KeyWithoutEqualsIsRefused) {
    RunSlips(0);
    // Words before the '=' that neither end the item nor name another key are read past.
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(1);
    const size_t at = control.find("alpha = 3.6;");
    ASSERT_NE(at, std::string::npos);
    control.replace(at, 12, "alpha [1/m] = 3.6;");
    const auto run = RunControl(dir, control);
    EXPECT_EQ(run.exitCode, 0) << run.output;
}
// A land-use value ended by its separator "," is read as written.
TEST(ControlSlips, ValueBeforeItsSeparatorIsRead) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(1);
    const size_t at = control.find("TReduWet = 0.9;");
    ASSERT_NE(at, std::string::npos);
    control.replace(at, 15, "TReduWet = 0.9,;");
    const auto run = RunControl(dir, control);
    EXPECT_EQ(run.exitCode, 0) << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0);
}
TEST(ControlSlips, RowWithSurplusOrFixPointsOutOfOrderIsNamed) { RunSlips(1); }
TEST(ControlSlips, CountTooSmallOrSectionTwiceIsNamed) { RunSlips(2); }
TEST(ControlSlips, NumberNotReadWholeIsRefused) { RunSlips(3); }
TEST(ControlSlips, ImpossibleValueOrSwappedBoundsIsRefused) { RunSlips(4); }
TEST(ControlSlips, ValueLineHoldingSomethingElseIsNamed) { RunSlips(5); }

// The keys of [groundwater_tuning] (groundwater flow on): a key misspelt is passed over
// and a key given twice is read from its later line, each with a WARNING.
TEST(ControlSlips, GroundwaterTuningKeyMisspeltOrTwiceIsNamed) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(1);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"0               # switch: on in the groundwater run", "1 #"},
          {"boundaryStatistics = gw_boundary.stat", "boundaryStatistic = gw_boundary.stat"},
          {"storageStatistics = gw_storage.stat 5001", "storageStatistics = gw_store.stat 5001\n"
                                                       "storageStatistics = gw_storage.stat 5001"}}) {
        const size_t at = control.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        control.replace(at, from.size(), to);
    }
    const auto run = RunControl(dir, control);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const int misspelt = LineOf(control, "boundaryStatistic ="), first = LineOf(control, "gw_store.stat"),
              later = LineOf(control, "storageStatistics = gw_storage.stat");
    for (const std::string& m :
         {"control file slip.txt, line " + std::to_string(misspelt) +
              ": &quot;boundaryStatistic&quot; is no key of [groundwater_tuning] (frozenDepthScaling, "
              "boundaryStatistics, storageStatistics) and is not read (did you mean boundaryStatistics?)",
          "control file slip.txt, line " + std::to_string(later) +
              ": storageStatistics of [groundwater_tuning] is given again (first on line " + std::to_string(first) +
              "); the later one (line " + std::to_string(later) + ") is read"})
        EXPECT_NE(run.output.find(m), std::string::npos) << m << "\n" << run.output.substr(0, 8000);
    EXPECT_TRUE(std::filesystem::exists(dir.file("gw_storage.stat")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("gw_store.stat")));
}
