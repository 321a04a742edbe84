// One-edit slips in the routing section of a small control file (a value dropped,
// added or mislabelled, a decimal comma, a row count one short, a blank line, an
// element deleted): each is refused with its place or runs with a WARNING that names
// what was left out; none changes the basin silently. The examples' own routing
// sections read without any WARNING.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "module_fixture.h"

namespace {

using routingtest::modulerun;
using routingtest::SectionHead;

// Lines 2-8 the section head; 9 TG 2; 10 OL 1; 11 TG 3; 12 OL 2; 13 OL 4; 14 AL 1;
// 15 SP 1; 16 blank; 17 the rule section, its count line 18, rows 19-21, TargetCap 22.
std::string Fixture() {
    const char* ol = " (kh=5, kv=5, Bh=10, Bv=100, Th=1, Mh=30, Mv=10, I=0.001, L=20000, AE=100)\n";
    return SectionHead(1, 60, 4) + "TG 2 (AE=400, AF=1)\nOL 1" + ol + "TG 3 (AE=1000, AF=1)\nOL 2" + ol + "OL 4" +
           ol + "AL 1 = extern ab1.txt 0 0.1 5 m3/s\nSP 1 file = res1.txt V0 = 100000 C0 = 0 0 0 0 0 0 0 0 0\n\n" +
           "[abstraction_rule_reservoir_1]\n3 1 182 365\n0 0 0 0\n20000 0.02 0.01 0.02\n600000 3 2 3\n" +
           "TargetCap = 3 3 3\n";
}

struct outcome {
    int code = -1;
    std::string output;  // the console: messages without their level
    int warnings = 0;    // WARNING entries of the diagnostics file
};

outcome BuildWith(const std::string& section, double domainArea = 1000) {
    modulerun run({1, 2, 3, 4}, {0.2, 0.2, 0.4, 0.2}, domainArea);
    outcome o;
    o.code = run.Build(section);
    o.output = run.Output();
    const std::string diag = testsupport::ReadFile(run.dir.file("diag.xml"));
    for (size_t p = diag.find("level=\"2\""); p != std::string::npos; p = diag.find("level=\"2\"", p + 1)) ++o.warnings;
    return o;
}

// The fixture with its first `from` replaced by `to`.
std::string Slip(const std::string& from, const std::string& to) {
    std::string s = Fixture();
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST(RoutingSlips, FixtureReadsWithoutWarning) {
    const outcome o = BuildWith(Fixture());
    EXPECT_EQ(o.code, 0) << o.output;
    EXPECT_EQ(o.warnings, 0) << o.output;
}

TEST(RoutingSlips, EachSlipIsRefusedOrWarnedWithItsPlace) {
    struct tcase {
        const char* name;
        std::string from, to;
        int code;                 // 0: the run goes on with a WARNING
        std::vector<std::string> says;
    };
    // Messages name the control file by its path; `says` holds the parts around it.
    const tcase cases[] = {
        // Values that would run on into the next element.
        {"factor of TG dropped", "TG 2 (AE=400, AF=1)", "TG 2 (AE=400)", 17,
         {"the element \"TG 2 (AE=400)\" in line 9 holds 1 of its 2 values: no '=' for value 2 (AF) before the next "
          "element \"OL 1\" in line 10"}},
        {"kh of an OL dropped", "OL 2 (kh=5, ", "OL 2 (", 17,
         {"the element \"OL 2 (kv=5, Bh=10, Bv=100, Th=1, Mh=30, Mv=10, I=0.001, L=20000, AE=100)\" in line 12 holds "
          "9 of its 10 values: no '=' for value 10 (AE) before the next element \"OL 4\" in line 13"}},
        // Items out of order: read by position, with a WARNING naming both names.
        {"AE and AF swapped", "TG 3 (AE=1000, AF=1)", "TG 3 (AF=1000, AE=1)", 0,
         {"the element \"TG 3\" (line 11 of ",
          "control.txt): value 1 is labelled \"AF\", the name of value 2; it is read by position, as AE",
          "value 2 is labelled \"AE\", the name of value 1; it is read by position, as AF"}},
        {"kv where kh stands", "OL 4 (kh=5, kv=5", "OL 4 (kv=5, kv=5", 0,
         {"the element \"OL 4\" (line 13 of ", "control.txt): value 1 is labelled \"kv\", the name of value 2"}},
        // A decimal comma would cut the value at the comma.
        {"decimal comma", "OL 1 (kh=5", "OL 1 (kh=2,5", 17,
         {"the value 1 (kh) of the element \"OL 1\" (line 10 of ",
          "control.txt) is written with a decimal comma: \"2,5\""}},
        // A rule table with more rows than its count: the count shortens the table.
        {"row count one short", "3 1 182 365", "2 1 182 365", 0,
         {"control.txt, line 21: 1 table row after the 2 rows the first line of [abstraction_rule_reservoir_1] "
          "(line 18) declares is left unread (the first: \"600000 3 2 3\"); is the count too small?"}},
        // Channel values not above 0 take their defaults.
        {"kh below 0", "OL 1 (kh=5", "OL 1 (kh=-1", 0,
         {"the element \"OL 1\" (line 10 of ",
          "control.txt): value 1 (kh) = -1 is not above 0 and takes its default 0.01"}},
        {"Mv of 0", "Mv=10", "Mv=0", 0,
         {"the element \"OL 1\" (line 10 of ", "control.txt): value 7 (Mv) = 0 is not above 0 and takes its default 1"}},
        // A description that routes nothing into its outlet and gives more than its own area.
        {"an OL line dropped",
         "OL 1 (kh=5, kv=5, Bh=10, Bv=100, Th=1, Mh=30, Mv=10, I=0.001, L=20000, AE=100)\n", "", 0,
         {"Basin 2: the area in the control file, 400 km2, is larger than the sub-basin's own zone, 200 km2, and "
          "nothing is routed into it (no OL, SUMTRIB or ZL): are inflows missing?"}},
        // An observed file named but not found.
        {"observed file not found", "none.txt", "observed.txt", 0,
         {"the observed-discharge file ", "observed.txt named in [routing_model] of ",
          "control.txt cannot be opened: routing is done without comparison to observed discharge"}},
        // The unit word of an abstraction.
        {"litres per second", "5 m3/s", "5 l/s", 44, {"the unit word \"l/s\" after Qmax is not known"}},
        {"a number for the unit", "5 m3/s", "5 5 m3/s", 44, {"the unit word \"5\" after Qmax is not known"}},
        {"no unit word", "5 m3/s", "5", 0,
         {"abstraction AL 1 gives no unit word after Qmax: Qmin and Qmax are taken as mm per step"}},
        // A blank line inside the descriptions ends them.
        {"blank line before the abstraction", "\nAL 1", "\n\nAL 1", 0,
         {"the routing descriptions of [routing_model] in ",
          "control.txt end at line 14, which holds no element (a blank or comment line ends them); these element "
          "lines after it are left unread: line 15 \"AL 1 = extern ab1.txt 0 0.1 5 m3/s\", line 16 \"SP 1 file = "
          "res1.txt V0 = 100000 C0 = 0 0 0 0 0 0 0 0 0\""}},
        // More values on a rule row or key line than it holds.
        {"value typed into a rule row", "20000 0.02 0.01 0.02", "20000 0.02 0.5 0.01 0.02", 0,
         {"control.txt, line 20: the row (volume or flow and 3 columns) holds 4 values; the further values \"0.02\" "
          "are left out"}},
        {"cap value added", "TargetCap = 3 3 3", "TargetCap = 3 3 3 3", 0,
         {"control.txt, line 22: TargetCap (one value per column) holds 3 values; the further values \"3\" are "
          "left out"}},
        // A rule section no element reads.
        {"reservoir deleted", "SP 1 file = res1.txt V0 = 100000 C0 = 0 0 0 0 0 0 0 0 0\n", "", 0,
         {"the section [abstraction_rule_reservoir_1] in ",
          "control.txt, line 16 is read by no element: no routing description holds a reservoir SP 1"}},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome o = BuildWith(Slip(c.from, c.to));
        EXPECT_EQ(o.code, c.code) << o.output;
        for (const std::string& said : c.says) EXPECT_NE(o.output.find(said), std::string::npos) << o.output;
        if (c.code == 0) {
            EXPECT_GT(o.warnings, 0) << o.output;
        }
    }
}

// Unit slips no real basin makes: an area in m2 (more than 1000 times the grid's cells,
// which an inflow from beyond the grid never drains) and a main channel deeper than it is
// wide (a depth in cm) are named with their element, value and what they are set against.
// A real large river entering a small grid, and a channel as deep as it is wide, stay silent.
TEST(RoutingSlips, AreasBeyondTheGridAndChannelsDeeperThanWideAreNamed) {
    struct tcase {
        const char* name;
        double grid;  // km2 of the grid's cells
        std::vector<std::pair<std::string, std::string>> edits;
        std::string says;  // "": no WARNING
    };
    const tcase cases[] = {
        {"channel area in m2", 13.3, {{"Th=1, Mh=30, Mv=10, I=0.001, L=20000, AE=100)\nTG 3", "Th=1, Mh=30, Mv=10, I=0.001, L=20000, AE=4422500)\nTG 3"}},
         "line 10: [routing_model], routing description 1, element \"OL 1\": AE = 4422500 km2 is more than 1000 "
         "times the area of all the grid's cells (13.3 km2), likely m2 given for km2"},
        {"outlet area in m2", 13.3, {{"TG 3 (AE=1000,", "TG 3 (AE=4422500,"}},
         "line 11: [routing_model], routing description 2, TG 3: AE = 4422500 km2 is more than 1000 times the area "
         "of all the grid's cells (13.3 km2)"},
        {"depth in cm", 1000, {{"OL 4 (kh=5, kv=5, Bh=10, Bv=100, Th=1,", "OL 4 (kh=5, kv=5, Bh=2, Bv=100, Th=50,"}},
         "line 13: [routing_model], routing description 2, element \"OL 4\": Th = 50 m is deeper than the main "
         "channel is wide (Bh = 2 m), likely cm given for m"},
        // The Rhine at Basel (35,897 km2, about 200 m wide and 8 m deep) entering a grid of
        // 40 km2 at its outlet.
        {"a large river into a small grid", 40,
         {{"OL 4 (kh=5, kv=5, Bh=10, Bv=100, Th=1, Mh=30, Mv=10, I=0.001, L=20000, AE=100)",
           "OL 4 (kh=5, kv=5, Bh=200, Bv=1000, Th=8, Mh=30, Mv=10, I=0.001, L=20000, AE=35897)"},
          {"TG 3 (AE=1000,", "TG 3 (AE=35937,"}},
         ""},
        {"as deep as wide", 1000, {{"OL 4 (kh=5, kv=5, Bh=10, Bv=100, Th=1,", "OL 4 (kh=5, kv=5, Bh=3, Bv=100, Th=3,"}},
         ""},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string section = Fixture();
        for (const auto& [from, to] : c.edits) {
            const size_t at = section.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            section.replace(at, from.size(), to);
        }
        const outcome o = BuildWith(section, c.grid);
        EXPECT_EQ(o.code, 0) << o.output;
        if (c.says.empty()) {
            EXPECT_EQ(o.warnings, 0) << o.output;
        } else {
            EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
            EXPECT_EQ(o.warnings, 1) << o.output;
        }
    }
}

// Forms a stored control file may hold read as the manual says, without a WARNING.
TEST(RoutingSlips, LabelsCommentsAndUnitsTheManualAllowsStaySilent) {
    struct tcase {
        const char* name;
        std::string from, to;
    } cases[] = {
        {"a label the manual does not list", "Th=1, Mh=30", "depth=1, Mh=30"},
        {"labels in other case", "OL 1 (kh=5, kv=5", "OL 1 (KH=5, KV=5"},
        {"a word after a rule row", "20000 0.02 0.01 0.02", "20000 0.02 0.01 0.02 spring"},
        {"mm per step", "5 m3/s", "5 mm"},
        {"mm in capitals", "5 m3/s", "5 MM"},
        {"millimetres", "5 m3/s", "5 Millimetres"},
        {"a blank line after the ladder line", "sub-intervals\n", "sub-intervals\n\n"},
        {"a blank line after the routed-discharge line", "qstat.txt 2001\n", "qstat.txt 2001\n\n"},
        {"m^3/s in brackets", "5 m3/s", "5 [m^3/s]"},
    };
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.name);
        const outcome o = BuildWith(Slip(c.from, c.to));
        EXPECT_EQ(o.code, 0) << o.output;
        EXPECT_EQ(o.warnings, 0) << o.output;
    }
}

// The routing sections of the examples (with their rule section) read without a WARNING.
TEST(RoutingSlips, ExamplesReadWithoutWarning) {
    for (const char* example : {"basin", "maine"}) {
        SCOPED_TRACE(example);
        const std::string folder = std::string(PLUVO_SOURCE_DIR) + "/examples/" + example + "/";
        std::ifstream in(folder + "control.txt");
        std::stringstream all;
        all << in.rdbuf();
        const std::string text = all.str();
        const size_t from = text.find("[routing_model]\n");
        const size_t to = text.find("[RegionalSuperposition]");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        // The example's comments: the module reads the compiled copy, which holds none.
        std::istringstream lines(text.substr(from + 16, to - from - 16));
        std::string section, line;
        while (std::getline(lines, line)) section += line.substr(0, line.find('#')) + "\n";
        modulerun run({1, 2, 3}, {0.2, 0.3, 0.5});
        std::error_code none;  // the basin has no observed file
        std::filesystem::copy_file(folder + "observed_discharge.txt", run.dir.file("observed_discharge.txt"), none);
        EXPECT_EQ(run.Build(section), 0) << run.Output();
        EXPECT_EQ(testsupport::ReadFile(run.dir.file("diag.xml")).find("level=\"2\""), std::string::npos)
            << run.Output();
    }
}

}  // namespace
