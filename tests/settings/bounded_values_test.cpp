// Values with a physical bound, made one slip at a time in the example's control file
// (one day of January 2012): each is refused through the reader that takes it, naming
// the file, line, value and the range the one table of control ranges declares. A grid
// read from a file has, cell by cell, the range its defaultValue has. Slips a value's
// syntax lets through are named: a bare value after the ';' of a land-use key, a
// misspelt mandatory key of a land-use or soil block.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "slip_runs.h"
#include "test_support.h"

namespace {

using slipruns::Escaped;
using slipruns::HasMessage;
using slipruns::LineOf;
using slipruns::RunControl;
using slipruns::edit;
using slipruns::Edited;

// A standard grid added at the top of the list (it becomes standard grid 1).
edit AddedGrid(const std::string& line) { return {"[standard_grids]\n23\n", "[standard_grids]\n24\n" + line + "\n"}; }

// An ASCII grid of the example's geometry: every cell of the zone grid's domain holds
// value, the cell of row 1, column 1 (in the domain) holds bad.
std::string GridText(const std::string& zones, double value, double bad) {
    std::istringstream in(zones);
    std::string out, line;
    for (int k = 0; k < 6 && std::getline(in, line); ++k) out += line + "\n";
    bool first = true;
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::string cell, row;
        while (cells >> cell) {
            const bool data = cell != "-9999";
            std::ostringstream v;
            v << (!data ? -9999 : first ? bad : value);
            if (data) first = false;
            row += (row.empty() ? "" : " ") + v.str();
        }
        if (!row.empty()) out += row + "\n";
    }
    return out;
}

}  // namespace

// Every case read before as written; now refused by its reader with the declared range.
TEST(BoundedValues, ValueOutsideItsPhysicalBoundIsRefusedWhereItIsRead) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    auto at = [&](const std::string& what) { return "slip.txt, line " + std::to_string(LineOf(control, what)); };
    const std::string tracerAt = "0     # number of tracers";
    const std::string tracer = "1\ncl non_radioactive non_evaporating min_conc = 0 max_conc = -500 mg/l soilini = 10 "
                               "gwini = 20 statcode = 0 gridcode = 0 path = ./ statext = .stat gridext = .asc";
    const struct {
        const char* name;
        std::vector<edit> edits;
        std::string place;    // file and line of the value
        std::string message;  // the value and its range
    } cases[] = {
        {"gauge correction's rain slope below 0", {{"0.01    # rain: slope", "-0.01   # rain: slope"}},
         at("# rain: slope"), "[precipitation_correction]: Anstieg Regen = -0.01 is outside its allowed range [0, 10] s/m"},
        {"Haude factor below 0", {{"0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29   # Haude",
                                   "-0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29 0.29  # Haude"}},
         at("# Haude factors"), "[evapotranspiration], month 1: Haude factor = -0.29 is outside its allowed range [0, 10]"},
        {"Hamon factor below 0", {{"1 1 1 1 1 1 1 1 1 1 1 1   ", "1 1 1 1 1 1 -1 1 1 1 1 1  "}}, at("# Hamon factors"),
         "[evapotranspiration], month 7: Hamon factor = -1 is outside its allowed range [0, 10]"},
        {"day/night split's variability below -1", {{"0.5 0                       # share", "0.5 -1.5 # share"}},
         at("# share of the day in the amplitude"),
         "annual variability of the day fraction = -1.5 is outside its allowed range [-1, 1]"},
        {"channel slope of 200 %", {{"I=0.02", "I=2"}}, at("OL 1 ("),
         "element \"OL 1\": I = 2 is outside its allowed range (0, 1]"},
        {"Manning n in the Strickler field", {{"Mh=25", "Mh=0.04"}}, at("OL 1 ("),
         "element \"OL 1\": Mh = 0.04 is outside its allowed range [1, 1000] m^(1/3)/s"},
        {"negative soil evaporation resistance",
         {{"SR_ResidCovrg = 0.1", "rs_evaporation = -500 -500 -500 -500 -500; SR_ResidCovrg = 0.1"}},
         at("2 arable method"), "land use 2, value 1: rs_evaporation = -500 is outside its allowed range [0, 1000000] s/m"},
        {"negative rain pause", {{"0.25 0.25           #", "-0.25 0.25          #"}}, at("# minimum rain pause"),
         "subbasin 1: RainPause = -0.25 is outside its allowed range [0, 100000] days"},
        {"negative tolerance of the soil water iteration",
         {{"[variable_grids]", "[unsatzon_tuning]\nmax_error = -1e-3\n\n[variable_grids]"}},
         "slip.txt, line " + std::to_string(LineOf(control, "[variable_grids]") + 1),
         "[unsatzon_tuning]: max_error = -0.001 is outside its allowed range [0, 1]"},
        {"negative upper concentration of a tracer", {{tracerAt, tracer}},
         "slip.txt, line " + std::to_string(LineOf(control, tracerAt) + 1),
         "tracer 1 (cl_): max_conc = -500 is outside its allowed range [0, 1000000000]"},
        {"negative default thaw depth of permafrost",
         {AddedGrid("pt.asc PermafrostThawDepth readcode = 0 ; defaultValue = -1 ; fillcode = 0")},
         "slip.txt, line " + std::to_string(LineOf(control, "[standard_grids]") + 2),
         "standard grid 1 (PermafrostThawDepth): defaultValue = -1 is outside its allowed range [0, 100] m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = RunControl(dir, Edited(control, c.edits));
        EXPECT_NE(run.exitCode, 0);
        std::string entries;
        EXPECT_TRUE(HasMessage(run.output, 0, Escaped(c.place + ": "), Escaped(c.message), &entries))
            << c.place << ": ... " << c.message << "\n" << entries.substr(0, 4000);
    }
}

// One check per quantity: a grid file's cell outside the range is refused as the same
// number given as defaultValue is, naming the file, row and column; in range both run.
TEST(BoundedValues, GridFileCellIsJudgedLikeItsDefaultValue) {
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    const std::string zones = testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/zones.asc");
    const struct {
        const char* identifier;
        double valid, bad;
        const char* range;
        std::string existing;  // the example's line of the grid; "" none (a line is added)
    } cases[] = {
        {"SurfStorSiltingUp", 0, -5, "[0, 1000000000] mm", "surfstor.asc SurfStorSiltingUp readcode = 0 ; defaultValue = 0 ; fillcode = 0"},
        {"ThawCoeffPermaFrost", 0.1, -0.1, "[0, 100]", ""},
        {"PermafrostThawDepth", 0.5, -0.5, "[0, 100] m", ""},
        {"albedo", 0.2, 1.5, "[0, 1]", ""},
        {"max_ponding_storage", 0.01, 20000, "[-1000000000, 10000] m",
         "pond_max.asc max_ponding_storage readcode = 0 ; defaultValue = 0.01 ; fillcode = 0"},
        {"drainage_distance", 15, 0, "(0, 10000] m", ""},
        {"drainage_depth", 1, 2000, "[-1000000000, 1000] m", ""},
        {"kolmation", 1e-6, -1e-6, "[0, 1] 1/s", ""},
        // A cell is nodata only where it holds the nodata value: far below it is judged.
        {"SurfStorSiltingUp", 0, -1e308, "[0, 1000000000] mm", "surfstor.asc SurfStorSiltingUp readcode = 0 ; defaultValue = 0 ; fillcode = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const std::string id = c.identifier, file = id + "_cells.asc";
        for (const bool fromFile : {false, true}) {
            for (const bool inRange : {true, false}) {
                SCOPED_TRACE(std::string(fromFile ? "grid file" : "defaultValue") + (inRange ? ", in range" : ""));
                testsupport::TempDir dir;
                testsupport::CopyExampleBasin(dir);
                std::ostringstream value, valid;
                value << (inRange ? c.valid : c.bad);
                valid << c.valid;
                testsupport::WriteFile(dir.file(file), GridText(zones, c.valid, inRange ? c.valid : c.bad));
                const std::string line = file + " " + id + " readcode = " + (fromFile ? "1" : "0") +
                                         " ; defaultValue = " + (fromFile ? valid.str() : value.str()) +
                                         " ; fillcode = 0";
                std::vector<edit> edits;
                if (!c.existing.empty())
                    edits = {{c.existing, line}};
                else
                    edits = {AddedGrid(line)};
                const std::string text = Edited(control, edits);
                const auto run = RunControl(dir, text);
                const std::string range = " is outside its allowed range " + std::string(c.range);
                if (inRange) {
                    // Later parts may refuse the grid for their own reasons; its range does not.
                    EXPECT_EQ(run.output.find(Escaped(range)), std::string::npos) << run.output.substr(0, 4000);
                    continue;
                }
                EXPECT_NE(run.exitCode, 0);
                std::string entries;
                if (fromFile) {
                    EXPECT_TRUE(HasMessage(run.output, 0, file,
                                           Escaped("grid " + id + ", row 1, column 1: " + id + " = " + value.str() + range),
                                           &entries))
                        << entries.substr(0, 4000);
                } else {
                    EXPECT_TRUE(HasMessage(run.output, 0,
                                           Escaped("slip.txt, line " + std::to_string(LineOf(text, file)) + ": "),
                                           Escaped("(" + id + "): defaultValue = " + value.str() + range), &entries))
                        << entries.substr(0, 4000);
                }
            }
        }
    }
}

// Water standing in a closed depression, where flow-path methods 1 and 2 gather it for
// good: 173 m after the example's four years. The state that run writes restarts.
TEST(BoundedValues, StandingWaterOfALongRunRestarts) {
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    const std::string zones = testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/zones.asc");
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    testsupport::WriteFile(dir.file("standing.asc"), GridText(zones, 0, 173384.39));
    const auto run = RunControl(dir, Edited(control, {{"surfstor.asc SurfStorSiltingUp readcode = 0 ; defaultValue = 0",
                                                      "standing.asc SurfStorSiltingUp readcode = 1 ; defaultValue = 0"}}));
    EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);
}

// Slips the syntax lets through, each named: a WARNING where the reader takes the value
// as the control file's rules read it, a refusal naming the word where it cannot.
TEST(BoundedValues, SlipsOfSyntaxAndSignAreNamed) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    auto at = [&](const std::string& what) { return "line " + std::to_string(LineOf(control, what)) + ": "; };
    const struct {
        const char* name;
        std::vector<edit> edits;
        int level;  // 0 refused, 2 run with a WARNING
        std::string text, also;
    } cases[] = {
        // A value runs from its '=' to its ';': the autumn tillage would be lost unseen.
        {"bare value after a land-use key's ';'", {{"SoilTillage = 110, 300;", "SoilTillage = 110; 300;"}}, 2,
         at("2 arable method") + "land use 2: \"300\" after the ';' that ends the value of SoilTillage belongs to no key "
                                 "and is left unread",
         ""},
        // A mandatory key misspelt: the refusal names the word and the key.
        {"land-use mandatory key misspelt", {{"RootDist = 1;", "RotDist = 1;"}}, 0, "parameter \"RootDist\" not found",
         ""},
        {"land-use mandatory key misspelt, the word named", {{"RootDist = 1;", "RotDist = 1;"}}, 0,
         "land use 2: \"RotDist\" is no key (did you mean RootDist?)", ""},
        {"soil mandatory key misspelt, the word named", {{"ksat = 2.89e-6;", "ksta = 2.89e-6;"}}, 0,
         "soil type 1: \"ksta\" is no key (did you mean ksat?)", ""},
        // Values a reader takes as its rules say, named where the sign was most likely lost.
        {"negative min_to_int_end", {{"0           # min_to_int_end", "-30         # min_to_int_end"}}, 2,
         at("# min_to_int_end") + "value 4 of [output_interval], min_to_int_end = -30 minutes, is below 0 and is taken "
                                  "as 0",
         ""},
        {"negative recession constant of direct runoff", {{"24 24 24      # kelsqd", "-24 24 24     # kelsqd"}}, 2,
         at("# kelsqd") + "subbasin 1: kelsqd = -24 h is below 0 and is held as the shortest recession constant", ""},
        {"negative cap of a reservoir's release", {{"TargetCap = 3 3 3", "TargetCap = 3 -3 3"}}, 2,
         at("TargetCap = 3 3 3") + "TargetCap of column 2 is -3 m3/s: below 0 the column has no cap (is 3 meant? -1 "
                                   "says no cap)",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = RunControl(dir, Edited(control, c.edits));
        if (c.level == 0) {
            EXPECT_NE(run.exitCode, 0);
        } else {
            EXPECT_EQ(run.exitCode, 0);
        }
        std::string entries;
        EXPECT_TRUE(HasMessage(run.output, c.level, Escaped(c.text), Escaped(c.also), &entries))
            << c.text << "\n" << entries.substr(0, 6000);
    }
}
