// Values read as their readers define them, made one at a time in the example's control
// file (one day of January 2012): inputs with a reading of their own run with it (a
// WARNING naming the reading where the value is more likely a slip); values no range
// judged get an order or range check naming line and value; a unit slip inside a wide
// allowed range draws its band's WARNING where it is read; small slips of syntax and
// spelling are named by the word and line written.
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

// An ASCII grid of the example's geometry: every cell of the zone grid's domain holds
// value, the first cell of the domain holds first.
std::string GridText(double value, double first) {
    std::istringstream in(testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/zones.asc"));
    std::string out, line;
    for (int k = 0; k < 6 && std::getline(in, line); ++k) out += line + "\n";
    bool isFirst = true;
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::string cell, row;
        while (cells >> cell) {
            std::ostringstream v;
            if (cell == "-9999") v << -9999;
            else v << (isFirst ? first : value), isFirst = false;
            row += (row.empty() ? "" : " ") + v.str();
        }
        if (!row.empty()) out += row + "\n";
    }
    return out;
}

// The standard grid `line` of the example replaced by one that reads identifier from file.
edit GridFromFile(const std::string& line, const std::string& identifier, const std::string& file) {
    return {line, file + " " + identifier + " readcode = 1 ; defaultValue = 0 ; fillcode = 0"};
}

// A standard grid added at the top of the list.
edit AddedGrid(const std::string& line) { return {"[standard_grids]\n23\n", "[standard_grids]\n24\n" + line + "\n"}; }

const std::string kTracerAt = "0     # number of tracers";
std::string Tracer(const std::string& limits) {
    return "1\ncl non_radioactive non_evaporating " + limits +
           " soilini = 10 gwini = 20 statcode = 0 gridcode = 0 path = ./ statext = .stat gridext = .asc";
}
// A tracer needs its input's concentration grid.
const edit kTracerInput = AddedGrid("c1.asc concflux_tracer_1_input readcode = 0 ; defaultValue = 0 ; fillcode = 0");

struct runcase {
    const char* name;
    std::vector<edit> edits;
    std::vector<std::pair<std::string, double>> grids;  // files written: name, value of the first cell (others 0.5)
    int exitCode;                                       // 0: runs; else the run stops (any code but 0)
    int level;                                          // of the message: 0 FATAL, 2 WARNING, -1 none expected
    std::string text, also;
    std::vector<std::pair<std::string, std::string>> files = {};  // written whole: name, content
};

void RunCases(const std::vector<runcase>& cases) {
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    for (const runcase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::CopyExampleBasin(dir);
        for (const auto& [file, first] : c.grids) testsupport::WriteFile(dir.file(file), GridText(0.5, first));
        for (const auto& [file, content] : c.files) testsupport::WriteFile(dir.file(file), content);
        const auto run = RunControl(dir, Edited(control, c.edits));
        if (c.exitCode == 0)
            EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 6000);
        else
            EXPECT_NE(run.exitCode, 0);
        if (c.exitCode == 0) {
            EXPECT_EQ(run.output.find("level=\"0\""), std::string::npos) << run.output.substr(0, 6000);
        }
        std::string entries;
        if (c.level >= 0)
            EXPECT_TRUE(HasMessage(run.output, c.level, Escaped(c.text), Escaped(c.also), &entries))
                << c.text << "\n" << entries.substr(0, 6000);
        else
            EXPECT_EQ(run.output.find("level=\"2\""), std::string::npos) << run.output.substr(0, 6000);
    }
}

const std::string kRiverDepth = "river_depth.asc river_depth 0 writecode = 0";
const std::string kRiverWidth = "river_width.asc river_width 0 writecode = 0";
const std::string kPondMax = "pond_max.asc max_ponding_storage readcode = 0 ; defaultValue = 0.01 ; fillcode = 0";

}  // namespace

// The example's fixed heads with the one at row 1, column 55 (102 m, the terrain 103 m)
// raised by 1100 m: an artesian head far above the terrain.
std::string RaisedFixedHeads() {
    std::string text = testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/gw_fixed_head.asc");
    const size_t at = text.find(" 102.00");
    if (at != std::string::npos) text.replace(at, 7, " 1202.00");
    return text;
}

// Inputs a reader gives a meaning of its own, refused before: each runs with it, named
// by a WARNING where the value is more likely a slip or its reading not plain.
TEST(ValueReadings, InputsWithAReadingOfTheirOwnRun) {
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    const std::string at = "slip.txt, line " + std::to_string(LineOf(control, "# share of the day in the amplitude"));
    // The tracer's line, after the grid line its input adds.
    const std::string tracerAt = "slip.txt, line " + std::to_string(LineOf(control, kTracerAt) + 2);
    const std::string rulesAt = "[abstraction_rule_reservoir_1] in slip.txt, line " +
                                std::to_string(LineOf(control, "5 1 182 365\n"));
    const edit drainsOn{"0           # tile drainage: off", "1           # tile drainage: on"};
    // The drains' spacing and depth, added at the top of the grid list.
    auto drains = [](const std::string& depth) {
        return edit{"[standard_grids]\n23\n",
                    "[standard_grids]\n25\nds.asc drainage_distance readcode = 0 ; defaultValue = 15 ; fillcode = 0\n" +
                        depth + "\n"};
    };
    const std::string pondAt = "slip.txt, line " + std::to_string(LineOf(control, kPondMax));
    RunCases({
        // 0 or less: no river, no exchange, no clay layer, no ponding, no drains in the
        // cell; below 0 one WARNING per grid names the count and the reading.
        {"negative river depth in a cell", {GridFromFile(kRiverDepth, "river_depth", "rd.asc")}, {{"rd.asc", -1.5}}, 0,
         2, "grid river_depth, row 1, column 1: river_depth = -1.5; 1 cell below 0: no stream there", ""},
        {"negative river width in a cell", {GridFromFile(kRiverWidth, "river_width", "rw.asc")}, {{"rw.asc", -1}}, 0,
         2, "grid river_width, row 1, column 1: river_width = -1; 1 cell below 0: no stream there", ""},
        {"negative clay depth in a cell",
         {AddedGrid("cd.asc clay_depth readcode = 1 ; defaultValue = 0 ; fillcode = 0")}, {{"cd.asc", -1}}, 0, 2,
         "grid clay_depth, row 1, column 1: clay_depth = -1; 1 cell below 0: no clay layer there", ""},
        {"negative ponding capacity in a cell", {GridFromFile(kPondMax, "max_ponding_storage", "pm.asc")},
         {{"pm.asc", -0.01}}, 0, 2,
         "grid max_ponding_storage, row 1, column 1: max_ponding_storage = -0.01; 1 cell below 0: no ponding there",
         ""},
        {"negative ponding capacity as the default",
         {{kPondMax, "pond_max.asc max_ponding_storage readcode = 0 ; defaultValue = -0.01 ; fillcode = 0"}}, {}, 0,
         2, pondAt + ": standard grid ", "(max_ponding_storage): defaultValue = -0.01 is below 0 in every cell: no "
                                         "ponding there"},
        {"negative drain depth in a cell",
         {drainsOn, drains("dd.asc drainage_depth readcode = 1 ; defaultValue = 0 ; fillcode = 0")},
         {{"dd.asc", -1}}, 0, 2,
         "grid drainage_depth, row 1, column 1: drainage_depth = -1; 1 cell below 0: no drains there", ""},
        {"negative drain depth as the default",
         {drainsOn, drains("dd.asc drainage_depth readcode = 0 ; defaultValue = -1 ; fillcode = 0")}, {},
         0, 2, "(drainage_depth): defaultValue = -1 is below 0 in every cell: no drains there", ""},
        // A fixed head is any level: an artesian head far above the terrain is named.
        {"fixed head 1100 m above the terrain",
         {{"[groundwater_flow]\n0 ", "[groundwater_flow]\n1 "},
          {"gw_fixed_head.asc gw_boundary_fix_h_1 0", "fh.asc gw_boundary_fix_h_1 0"}},
         {}, 0, 2, "fh.asc: grid gw_boundary_fix_h_1, row 1, column 55: gw_boundary_fix_h_1 = 1202 m lies ",
         "m above the terrain", {{"fh.asc", RaisedFixedHeads()}}},
        // Day keys are weighted between as written: one after the year's end shapes
        // December, one before its start January.
        {"rule table's day key after the year", {{"5 1 182 365\n", "5 1 182 396\n"}}, {}, 0, 2,
         rulesAt + ": day key 396 lies outside the year (days 1 to 365)",
         "the columns are weighted between the keys as written"},
        {"rule table's day key before the year", {{"5 1 182 365\n", "5 -30 182 365\n"}}, {}, 0, 2,
         rulesAt + ": day key -30 lies outside the year (days 1 to 365)", ""},
        // Penman-Monteith reads the transmissivity; Hamon's method does not.
        {"transmissivity amplitude above its mean where no method reads it",
         {{"0.75 0.05                   #", "0.05 0.1                    #"},
          {"1           # method: Penman-Monteith", "2           # method: Hamon"}},
         {}, 0, -1, "", ""},
        // No computation reads min_conc.
        {"min_conc below 0", {{kTracerAt, Tracer("min_conc = -1 max_conc = 500 mg/l")}, kTracerInput}, {}, 0, -1, "",
         ""},
        {"min_conc above max_conc", {{kTracerAt, Tracer("min_conc = 600 max_conc = 500 mg/l")}, kTracerInput}, {}, 0,
         2, tracerAt + ": tracer 1 (cl_): min_conc = 600 is above max_conc = 500",
         "no computation uses min_conc, max_conc caps the tracer as written"},
        // The sign of the swing sets its phase: a southern basin's, named in a northern one.
        {"negative annual variability of the day's share",
         {{"0.5 0                       # share", "0.5 -0.1                    # share"}}, {}, 0, 2,
         at + ": [evapotranspiration]: annual variability of the day fraction = -0.1 is below 0",
         "the phase of a southern basin, though the basin lies at latitude 47.6"},
    });
}

// The real extremes of the largest rivers, deep aquifers and high plateaus, where their
// readers judge them: the run draws no WARNING.
TEST(ValueReadings, RealExtremesPassTheirBands) {
    RunCases({
        {"a channel as deep as the band allows, a deep gravel aquifer, a high plateau's daily ranges",
         {{"Bh=2, Bv=20, Th=0.5, Mh=25, Mv=10, I=0.02, L=1500, AE=4.4225)",
           "Bh=70, Bv=20, Th=45, Mh=25, Mv=10, I=0.02, L=1500, AE=4.4225)"},
          {"5 6 7 8 9 10 11 11 10 8 6 5 # daily", "26 27 28 28 27 26 26 26 27 28 28 26 # daily"},
          {"aquifer_thickness_2 readcode = 0 ; defaultValue = 20 ;", "aquifer_thickness_2 readcode = 0 ; defaultValue = 2500 ;"},
          {"gw_k_x_1 readcode = 0 ; defaultValue = 1e-6", "gw_k_x_1 readcode = 0 ; defaultValue = 0.1"}},
         {}, 0, -1, "", ""},
        // The Amazon's and the Congo's channels and areas lie within their bands, but on
        // the example's grid of 13 km2 their areas are named against the grid's: a
        // basin's own routing never drains a thousand times its grid.
        {"the Amazon's and the Congo's channels and areas on the example's small grid",
         {{"TG 2 (AE=8.845, AF=1.0)", "TG 2 (AE=3700000, AF=1.0)"},
          {"Bh=2, Bv=20, Th=0.5, Mh=25, Mv=10, I=0.02, L=1500, AE=4.4225)",
           "Bh=1500, Bv=20, Th=45, Mh=25, Mv=10, I=0.02, L=1500, AE=4680000)"}},
         {}, 0, 2, "AE = 3700000 km2 is more than 1000 times the area of all the grid's cells",
         "likely m2 given for km2"},
    });
}

// Values no range held before: each is refused with its line and value, or named where
// the reader gives it a reading.
TEST(ValueReadings, OrderAndRangeChecksNameLineAndValue) {
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    auto at = [&](const std::string& what) { return "slip.txt, line " + std::to_string(LineOf(control, what)); };
    // The tracer's line, after the grid line its input adds.
    const std::string tracerAt = "slip.txt, line " + std::to_string(LineOf(control, kTracerAt) + 2);
    RunCases({
        {"transmissivity mean below its amplitude", {{"0.75 0.05                   #", "0.05 0.1                    #"}},
         {}, 1, 0, at("# transmissivity: mean and annual amplitude") + ": [evapotranspiration]: ",
         "transmissivity mean = 0.05 is below the size of its annual amplitude 0.1: the transmissivity would be "
         "negative part of the year"},
        {"negative kelsqlat", {{"1 1 1         # kelsqlat", "-1 1 1        # kelsqlat"}}, {}, 0, 2,
         at("# kelsqlat") + ": subbasin 1: kelsqlat = -1 is below 0",
         "the baseflow is QB-Red.Faktor at any depth of the groundwater table"},
        {"outlet factor 100 for 1.0", {{"TG 2 (AE=8.845, AF=1.0)", "TG 2 (AE=8.845, AF=100)"}}, {}, 0, 2,
         at("TG 2 (") + ": [routing_model], routing description 1, TG 2: AF = 100 lies outside its plausible band",
         "a percentage given for a factor"},
        {"van Genuchten alpha in 1/cm", {{"alpha = 3.6;", "alpha = 0.036;"}}, {}, 0, 2,
         "soil type 1, layer 1: alpha = 0.036 lies outside its plausible band [0.1, 1000] 1/m", "1/cm given for 1/m"},
        {"van Genuchten n typed 15.6", {{"Par_n = 1.56;", "Par_n = 15.6;"}}, {}, 0, 2,
         "soil type 1, layer 1: Par_n = 15.6 lies outside its plausible band [1, 10]", "misplaced decimal point"},
        {"min_conc above the start concentrations",
         {{kTracerAt, Tracer("min_conc = 15 max_conc = 500 mg/l")}, kTracerInput}, {}, 0, 2,
         tracerAt + ": tracer 1 (cl_): min_conc = 15 is above the start concentration soilini = 10", ""},
    });
}

// Unit slips inside wide allowed ranges: each reader names them with its band, once per
// value row or grid; real values of the example draw nothing (the runs above).
TEST(ValueReadings, UnitSlipsAreNamedWhereTheyAreRead) {
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    auto at = [&](const std::string& what) { return "slip.txt, line " + std::to_string(LineOf(control, what)); };
    RunCases({
        {"routing storage constant in seconds", {{"OL 1 (kh=6,", "OL 1 (kh=21600,"}}, {}, 0, 2,
         at("OL 1 (") + ": [routing_model], routing description 1, element \"OL 1\": kh = 21600 lies outside its "
                        "plausible band [0, 1000] h",
         "s given for h"},
        {"channel width in cm", {{"Bh=2, Bv=20", "Bh=200, Bv=20"}}, {}, 0, 2,
         at("OL 1 (") + ": [routing_model], routing description 1, element \"OL 1\": Bh = 200 m is wider than a "
                        "channel draining AE = 4.4225 km2 is",
         "likely cm given for m"},
        {"land-use roughness in cm, one WARNING per row",
         {{"Z0 = 0.02 0.02 0.1 0.02 0.02;", "Z0 = 2 2 10 2 2;"}}, {}, 0, 2,
         "land use 2, value 3: Z0 = 10 lies outside its plausible band [0, 5] m", "cm given for m"},
        {"aquifer thickness in cm in a grid cell",
         {GridFromFile("aquifer_thickness_2.asc aquifer_thickness_2 readcode = 0 ; defaultValue = 20 ; fillcode = 0",
                       "aquifer_thickness_2", "at.asc")},
         {{"at.asc", 6000}}, 0, 2,
         "grid aquifer_thickness_2, row 1, column 1: aquifer_thickness_2 = 6000 lies outside its plausible band "
         "[0, 5000] m",
         "cm given for m"},
        {"baseflow of 2000 mm per step", {{"2 2 2         # QB-Red.Faktor", "2000 2 2      # QB-Red.Faktor"}}, {}, 0, 2,
         at("# QB-Red.Faktor") + ": subbasin 1: QB-Red.Faktor = 2000 lies outside its plausible band", ""},
        {"irrigation suction in cm", {{"3 1 10 3.45", "3 1 1000 345"}}, {}, 0, 2,
         "irrigation code 1: psi_dry = 1000 lies outside its plausible band [0, 160] m", "cm given for m"},
        {"soil layer in cm", {{"layers = 10; thickness = 0.2;", "layers = 10; thickness = 20;"}}, {}, 0, 2,
         "soil type 1, layer 1: thickness = 20 lies outside its plausible band [0, 4] m", "cm given for m"},
    });
}

// Slips that changed nothing silently, now named by the word and line written.
TEST(ValueReadings, SmallSlipsAreNamed) {
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    RunCases({
        {"bare value after a soil key's ';'", {{"alpha = 3.6; Par_n = 1.56;", "alpha = 3.6; 4.1; Par_n = 1.56;"}}, {},
         0, 2, "soil type 1: \"4.1\" after the ';' that ends the value of alpha belongs to no key and is left unread",
         ""},
        {"theta_r for theta_res", {{"theta_res = 0.078;", "theta_res = 0.078; theta_r = 0.05;"}}, {}, 0, 2,
         "\"theta_r\" is no key", "(did you mean theta_res?)"},
        {"misspelt standard-grid identifier",
         {{"0           # surface water interaction: off", "1           # surface water interaction: on"},
          {kRiverDepth, "river_depth.asc rivr_depth 0 writecode = 0"}},
         {}, 1, 0,
         "slip.txt, line " + std::to_string(LineOf(control, kRiverDepth)) +
             ": the grid list names \"rivr_depth\" (is river_depth meant?)",
         ""},
    });
}
