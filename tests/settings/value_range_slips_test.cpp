// One-edit slips in the example's control file (one day of January 2012) that give a
// value no physical reading allows (a negative degree-day factor, a snow albedo beyond
// [0, 1] or bounds the wrong way round, an albedo default of 15, a negative start
// concentration, a negative iteration limit), a number written with a blank between its
// thousands ("1 000"), and a control cell on a cell the soil model does not compute.
// The values are refused naming file, line, value and range; the control cell is named
// in a WARNING; values a user may mean (bounds equal, a surplus that is no thousands
// group) run as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "slip_runs.h"
#include "test_support.h"

namespace {

using slipruns::Escaped;
using slipruns::RunControl;

// The line (from 1) of the first occurrence of what in text.
int LineOf(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    return at == std::string::npos ? 0 : static_cast<int>(testsupport::Count(text.substr(0, at), "\n")) + 1;
}

struct slip {
    const char* name;
    std::string what, by;  // the edit of the control file
    int exitCode;          // 0: runs, with the message as a WARNING (if one is given)
    std::string message;   // "" for none; else a text of one message of its level
    std::string line;      // the text whose line the message names ("" for none)
};

}  // namespace

TEST(ValueRangeSlips, ImpossibleValuesAreRefusedAndMeantOnesRun) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    const std::string tracers = "0     # number of tracers";
    const std::string tracerLine =
        "1\ncl non_radioactive non_evaporating min_conc = 0 max_conc = 500 mg/l soilini = 10 gwini = 20 statcode = 0 "
        "gridcode = 0 path = ./ statext = .stat gridext = .asc";
    auto tracer = [&](const std::string& edit, const std::string& by) {
        std::string t = tracerLine;
        t.replace(t.find(edit), edit.size(), by);
        return t;
    };
    const std::string tuning = "[substance_transport]";
    const std::vector<slip> slips = {
        {"negative degree-day factor", "2.5     # C0", "-2.5    # C0", 80,
         "[snow_model]: C0 = -2.5 is outside its allowed range [0, 100] mm/(K day)", "# C0"},
        {"degree-day factor 0", "2.5     # C0", "0       # C0", 0, "", ""},
        {"snow albedo above 1", "0.45    # ALBsnow_min", "45      # ALBsnow_min", 80,
         "[snow_model]: ALBsnow_min = 45 is outside its allowed range [0, 1]", "# ALBsnow_min"},
        {"snow albedo below 0", "0.9     # ALBsnow_max", "-0.9    # ALBsnow_max", 80,
         "[snow_model]: ALBsnow_max = -0.9 is outside its allowed range [0, 1]", "# ALBsnow_max"},
        {"snow albedo bounds swapped", "0.45    # ALBsnow_min", "0.95    # ALBsnow_min", 80,
         "[snow_model]: ALBsnow_min = 0.95 (line " + std::to_string(LineOf(control, "# ALBsnow_min")) +
             ") is above ALBsnow_max = 0.9",
         "# ALBsnow_max"},
        {"snow albedo bounds equal", "0.45    # ALBsnow_min", "0.9     # ALBsnow_min", 0, "", ""},
        {"albedo default 015", "albedo readcode = 0 ; defaultValue = 0.2 ;", "albedo readcode = 0 ; defaultValue = 015 ;",
         17, "standard grid 5 (albedo): defaultValue = 15 is outside its allowed range [0, 1]", "albedo.asc albedo"},
        {"negative start concentration", tracers, tracer("soilini = 10", "soilini = -10"), 56,
         "tracer 1 (cl_): soilini = -10 is outside its allowed range [0, 1000000000]", "cl non_radioactive"},
        {"start concentration in groundwater 1e300", tracers, tracer("gwini = 20", "gwini = 1e300"), 56,
         "tracer 1 (cl_): gwini = 1e+300 is outside its allowed range [0, 1000000000]", "cl non_radioactive"},
        {"negative iteration limit", tuning, "[unsatzon_tuning]\nmax_iterations = -5\n\n" + tuning, 17,
         "[unsatzon_tuning]: max_iterations = -5 is outside its allowed range [0, 1000000000]", "max_iterations"},
        {"iteration limit 0", tuning, "[unsatzon_tuning]\nmax_iterations = 0\n\n" + tuning, 0, "", ""},
        // A blank between the thousands of a single value.
        {"upper limit 1 000", "1000                            # upper limit",
         "1 000                           # upper limit", 17,
         "the value &quot;1 000&quot; of upper limit of results in [precipitation] is not a finite number (a blank "
         "between its thousands? write the number without blanks)",
         "1 000 "},
        {"maximum distance 100 000.5", "100000                          # maximum distance",
         "100 000.5                       # maximum distance", 17,
         "the value &quot;100 000.5&quot; of", "100 000.5 "},
        {"switch 1 000 000", "1       # switch\n1440    # interval [min]: daily\n1       # method: degree-day",
         "1 000 000 # switch\n1440    # interval [min]: daily\n1       # method: degree-day", 17,
         "the value &quot;1 000 000&quot; of", "1 000 000 # switch"},
        // Other text after a value keeps its WARNING.
        {"surplus of two digits", "1000                            # upper limit",
         "1 00                            # upper limit", 0,
         "the line of upper limit of results in [precipitation] holds 1 value; the surplus &quot;00&quot;",
         "1 00 "},
        {"surplus of four digits", "1000                            # upper limit",
         "1 0000                          # upper limit", 0, "the surplus &quot;0000&quot;", "1 0000 "},
        // The soil's control cell on a nodata cell of its zone grid.
        {"control cell on nodata", "30 40       # control cell", "1 70        # control cell", 0,
         "the control cell (row 1, column 70) of [unsatzon_model] is a nodata cell of the soil model's zone grid, "
         "which the soil model does not compute; none of its six detail files (./qbottom.txt, ./theta.txt, "
         "./hhyd.txt, ./other.txt, ./etr.txt, ./interflow.txt) is written",
         "# control cell"},
    };
    for (const slip& s : slips) {
        SCOPED_TRACE(s.name);
        std::string text = control;
        const size_t at = text.find(s.what);
        ASSERT_NE(at, std::string::npos) << s.what;
        text.replace(at, s.what.size(), s.by);
        const auto run = RunControl(dir, text);
        EXPECT_EQ(run.exitCode, s.exitCode) << run.output.substr(0, 6000);
        if (s.message.empty()) {
            EXPECT_EQ(run.output.find("level=\"2\" description= \"control file slip.txt"), std::string::npos)
                << run.output.substr(0, 6000);
            continue;
        }
        const std::string level = s.exitCode != 0 ? "level=\"0\"" : "level=\"2\"";
        const std::string message = s.message.find("&quot;") != std::string::npos ? s.message : Escaped(s.message);
        bool found = false;
        std::string entries;  // the messages of the level, for a failure
        for (size_t p = run.output.find(level); p != std::string::npos && !found; p = run.output.find(level, p + 1)) {
            const size_t end = run.output.find("<line ", p + 1);
            const std::string entry = run.output.substr(p, end == std::string::npos ? std::string::npos : end - p);
            entries += entry;
            found = entry.find(message) != std::string::npos &&
                    entry.find("slip.txt, line " + std::to_string(LineOf(text, s.line))) != std::string::npos;
        }
        EXPECT_TRUE(found) << message << " (line " << LineOf(text, s.line) << ")\n" << entries;
    }
}
