// One-edit slips of names in the control file: a misspelt key of a land-use or soil
// block, of a standard-grid line or of an option line, a section no reader asks for,
// and a key, option or grid given twice. Each reads as the file format says, with a
// WARNING naming the word, its line and the name meant or the line that counts; the
// names as written read without one.
#include <gtest/gtest.h>

#include <functional>

#include "settings/defaultini.h"
#include "settings/landuse_table.h"
#include "settings/soil_table.h"
#include "settings_run_fixture.h"

using testsupport::BasicControlFile;

namespace {

const std::string kLanduse =
    "1\n1 meadow method VariableDayCount {\n"
    "  JulDays = 60, 120, 240, 300;\n"
    "  Albedo = 0.2 0.2 0.2 0.2; rsc = 80 60 60 80; LAI = 1 4 4 1;\n"
    "  Z0 = 0.02 0.1 0.1 0.02; VCF = 0.5 0.9 0.9 0.5; RootDepth = 0.2 0.3 0.3 0.2;\n"
    "  AltDep = 0 0 0 0; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; }\n";
const std::string kSoil =
    "1\n1 loam { method = MultipleHorizons;\n"
    "  layers = 4; thickness = 0.2;\n"
    "  ksat = 2.89e-6; theta_sat = 0.43; theta_res = 0.078; alpha [1/m] = 3.6; Par_n = 1.56; }\n";

// The line (from 1) of the first occurrence of what in text.
long LineOf(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    return at == std::string::npos ? 0 : 1 + static_cast<long>(std::count(text.begin(), text.begin() + at, '\n'));
}

// "@{text}" in m stands for the line of text in control.
std::string Expand(std::string m, const std::string& control) {
    for (size_t at = m.find("@{"); at != std::string::npos; at = m.find("@{")) {
        const size_t end = m.find('}', at);
        m.replace(at, end + 1 - at, std::to_string(LineOf(control, m.substr(at + 2, end - at - 2))));
    }
    return m;
}

// The WARNING entries (level 2) of a diagnostics file, one per line.
std::string WarningsIn(const std::string& diagFile) {
    const std::string text = testsupport::ReadFile(diagFile);
    std::string out;
    for (size_t p = text.find("<line level=\"2\""); p != std::string::npos; p = text.find("<line level=\"2\"", p + 1))
        out += text.substr(p, text.find('\n', p) - p) + "\n";
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        for (size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + 1))
            out.replace(p, std::string(from).size(), to);
    return out;
}

// The control file with the blocks above, section bodies replaced and text added.
std::string Control(const std::vector<std::pair<std::string, std::string>>& edits,
                    std::vector<std::pair<std::string, std::string>> sections = {}, const std::string& extra = "") {
    sections.emplace_back("[landuse_table]", kLanduse);
    sections.emplace_back("[soil_table]", kSoil);
    std::string c = BasicControlFile(sections, extra);
    for (const auto& [from, to] : edits) {
        const size_t at = c.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) c.replace(at, from.size(), to);
    }
    return c;
}

}  // namespace

TEST(NameSlips, NamesAsWrittenReadWithoutWarning) {
    SettingsRun s;
    const std::string control = Control({}, {{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\nWriteNetcdfGrids = 0;\n"},
                                             {"[standard_grids]", "1\nsm.asc sm readcode = 0 ; defaultValue = 1 ; "
                                                                  "fillcode = 0 ; writecode = 0\n"}},
                                         "[heat_transfer]\n0\n");
    ASSERT_EQ(s.run(control), 0) << s.console.str();
    EXPECT_EQ(WarningsIn(s.tmp.file("diag.xml")), "");
}

TEST(NameSlips, UnknownOrTwiceIsNamedWithItsLine) {
    struct slip {
        const char* name;
        std::vector<std::pair<std::string, std::string>> edits;  // in the whole file
        std::vector<std::pair<std::string, std::string>> sections;
        std::string extra;
        std::string says;  // after "c.ctl, line "; @{text} is the line of text
        std::function<void(const ModelSettings&)> check;
    };
    const slip slips[] = {
        // unknown keys and sections
        {"land-use key misspelt", {{"HReduDry = 3.45; }", "HReduDry = 3.45;\n  rs_evaporaton = 500 500 500 500; }"}}, {},
         "", "@{rs_evaporaton}: land use 1: \"rs_evaporaton\" is no key of a land-use block and is not read (did you "
             "mean rs_evaporation?)",
         [](const ModelSettings& m) { EXPECT_EQ(m.landuse->entries[1].rs_evaporation[1], 200); }},
        {"land-use word holding a key", {{"rsc = 80 60 60 80;", "rsc = 80 60 60 80; LAI_max = 9 9 9 9;"}}, {}, "",
         "@{LAI_max}: land use 1: \"LAI_max\" is no key of a land-use block and is read as LAI, which it contains",
         [](const ModelSettings& m) { EXPECT_EQ(m.landuse->entries[1].LAI[1], 9); }},
        {"soil key misspelt", {{"Par_n = 1.56; }", "Par_n = 1.56;\n  ksat_topmodl = 1e-6; }"}}, {}, "",
         "@{ksat_topmodl}: soil type 1: \"ksat_topmodl\" is no key of a soil block and is not read (did you mean "
         "ksat_topmodel?)",
         nullptr},
        {"standard-grid keyword in other case", {},
         {{"[standard_grids]", "1\nsm.asc sm readcode = 0 ; defaultvalue = 0.25 ; fillcode = 0\n"}}, "",
         "@{sm.asc}: \"defaultvalue\" is no keyword of a standard-grid line and is not read (standard grid 1, sm) "
         "(did you mean defaultValue?)",
         nullptr},
        {"option misspelt", {}, {{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrid = 1\n"}}, "",
         "@{WriteAsciiGrid }: the option line \"WriteAsciiGrid = 1\" of [output_interval] holds none of the options "
         "WriteAsciiGrids, WriteDoubleGrids, WriteNetcdfGrids, InitialStateDirectory and DefaultOutputDirectory and "
         "is not read (did you mean WriteAsciiGrids?)",
         [](const ModelSettings& m) { EXPECT_FALSE(m.writeAscii); }},
        {"section misspelt", {}, {}, "[heat_transfert]\n1\n",
         "@{[heat_transfert]}: the section [heat_transfert] is read by no part of the program; its lines are left "
         "unread (did you mean [heat_transfer]? The file holds no section [heat_transfer].)",
         nullptr},
        {"section in other case", {}, {}, "[Snow_model]\n1\n",
         "@{[Snow_model]}: the section [Snow_model] is read by no part of the program; its lines are left unread "
         "(did you mean [snow_model]?)",
         nullptr},
        // given twice
        {"land-use key twice", {{"HReduDry = 3.45; }", "HReduDry = 3.45;\n  RootDist = 2; }"}}, {}, "",
         "@{RootDist = 1}: land use 1: RootDist is given 2 times (lines @{RootDist = 1} and @{RootDist = 2}); the "
         "first (line @{RootDist = 1}) is read",
         [](const ModelSettings& m) { EXPECT_EQ(m.landuse->entries[1].GetRootDist(), 1); }},
        {"soil row twice", {{"Par_n = 1.56; }", "Par_n = 1.56;\n  ksat = 1e-5; }"}}, {}, "",
         "@{ksat = 2.89e-6}: soil type 1: ksat is given 2 times (lines @{ksat = 2.89e-6} and @{ksat = 1e-5}); the "
         "last (line @{ksat = 1e-5}) is read",
         [](const ModelSettings& m) { EXPECT_EQ(m.soil->entries[1].GetKsat()[1], 1e-5); }},
        {"standard-grid keyword twice", {},
         {{"[standard_grids]", "1\nsm.asc sm readcode = 0 ; writecode = 0 ; fillcode = 0 ; writecode = 1\n"}}, "",
         "@{sm.asc}: the keyword writecode of standard grid 1 (sm) is given twice; the first is read", nullptr},
        {"standard grid twice", {},
         {{"[standard_grids]", "2\nsm.asc sm readcode = 0 ; defaultValue = 1 ; fillcode = 0\n"
                               "sm2.asc sm readcode = 0 ; defaultValue = 2 ; fillcode = 0\n"}},
         "",
         "@{sm2.asc}: standard grid 2 has the identifier sm of standard grid 1 (line @{sm.asc}); the modules read "
         "the first (line @{sm.asc})",
         nullptr},
        // a flag that is not 0 or 1
        {"flag as a word", {}, {{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = yes\n"}}, "",
         "@{WriteAsciiGrids = yes}: the value \"yes\" of WriteAsciiGrids in [output_interval] is no flag (0 or 1); it "
         "is not read, and WriteAsciiGrids stays 0 (off)",
         [](const ModelSettings& m) { EXPECT_FALSE(m.writeAscii); }},
        {"flag as a letter", {}, {{"[output_interval]", "24\n0\n0\n0\nWriteNetcdfGrids = l\n"}}, "",
         "@{WriteNetcdfGrids = l}: the value \"l\" of WriteNetcdfGrids in [output_interval] is no flag (0 or 1); it "
         "is not read, and WriteNetcdfGrids stays 0 (off)",
         [](const ModelSettings& m) { EXPECT_FALSE(m.writeNetcdf); }},
        {"flag 2", {}, {{"[output_interval]", "24\n0\n0\n0\nWriteDoubleGrids = 2 ; double\n"}}, "",
         "@{WriteDoubleGrids = 2}: the value \"2\" of WriteDoubleGrids in [output_interval] is no flag (0 or 1); it "
         "is read as 1 (on)",
         [](const ModelSettings& m) { EXPECT_TRUE(m.writeDouble); }},
        {"flag without value", {}, {{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids =\n"}}, "",
         "@{WriteAsciiGrids =}: WriteAsciiGrids in [output_interval] has no value after its = sign; it is not read, and "
         "WriteAsciiGrids stays 0 (off)",
         [](const ModelSettings& m) { EXPECT_FALSE(m.writeAscii); }},
        // a blank line among the option lines ends them
        {"blank line before an option", {},
         {{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n\t\nWriteNetcdfGrids = 1\n"}}, "",
         "@{\t\n}: the blank line ends the option lines of [output_interval]; this line after it is left unread: "
         "line @{WriteNetcdfGrids} \"WriteNetcdfGrids = 1\"",
         [](const ModelSettings& m) { EXPECT_TRUE(m.writeAscii && !m.writeNetcdf); }},
        {"option twice", {}, {{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n WriteAsciiGrids = 0\n"}}, "",
         "@{ WriteAsciiGrids = 0}: the option WriteAsciiGrids of [output_interval] is given again (first on line "
         "@{WriteAsciiGrids = 1}); the later one (line @{ WriteAsciiGrids = 0}) is read",
         [](const ModelSettings& m) { EXPECT_FALSE(m.writeAscii); }},
    };
    for (const slip& c : slips) {
        SCOPED_TRACE(c.name);
        SettingsRun s;
        const std::string control = Control(c.edits, c.sections, c.extra);
        ASSERT_EQ(s.run(control), 0) << s.console.str();
        const std::string warnings = WarningsIn(s.tmp.file("diag.xml"));
        const std::string says = "control file c.ctl, line " + Expand(c.says, control);
        EXPECT_NE(warnings.find(says), std::string::npos) << says << "\n" << warnings;
        EXPECT_EQ(testsupport::Count(warnings, "\n"), 1u) << warnings;
        if (c.check) {
            ModelSettings m;
            s.ini->GetSettings(m);
            c.check(m);
        }
    }
}

// The option lines of [output_interval] run to the end of the file; a last line
// without its line end is not used, and an option there is named.
TEST(NameSlips, LastOptionLineWithoutItsEndIsNamed) {
    SettingsRun s;
    ASSERT_EQ(s.run(BasicControlFile({{"[output_interval]", "<omit>"}},
                                     "[output_interval]\n24\n0\n0\n0\nWriteNetcdfGrids = 1")),
              0)
        << s.console.str();
    ModelSettings m;
    s.ini->GetSettings(m);
    EXPECT_FALSE(m.writeNetcdf);
    EXPECT_NE(s.console.str().find("the last line (\"WriteNetcdfGrids = 1\") has no line end and is not read; the "
                                   "option WriteNetcdfGrids of [output_interval] keeps its setting"),
              std::string::npos)
        << s.console.str();
}

// A standard grid whose identifier no module looked up, close to one a module looked
// up, is named with the identifier meant; a grid kept for its own output is not when
// the grid meant is given as well, and a part that its section switches on while its
// grids are missing says so.
TEST(NameSlips, StandardGridThatNoModuleReads) {
    const struct {
        const char* name;
        std::string grids;   // lines of [standard_grids] after the count
        std::string extra;   // sections added
        std::string says;    // "" : no WARNING
    } cases[] = {
        {"identifier as the modules ask for it", "sm.asc lake_codes readcode = 0 ; defaultValue = 1 ; fillcode = 0\n",
         "[lake_model]\n1\n", ""},
        {"identifier misspelt", "sm.asc lake_code readcode = 0 ; defaultValue = 1 ; fillcode = 0\n", "",
         "@{sm.asc}: no module reads the grid of standard grid 1, identifier lake_code (did you mean lake_codes? No "
         "grid is given under that identifier: the part of the model that reads it runs without it)"},
        {"identifier in other case", "sm.asc ThawCoeffPermafrost readcode = 0 ; defaultValue = 1 ; fillcode = 0\n",
         "", "no module reads the grid of standard grid 1, identifier ThawCoeffPermafrost (did you mean "
             "ThawCoeffPermaFrost?"},
        {"a member of a numbered family", "sm.asc gw_k_x_2 readcode = 0 ; defaultValue = 1e-5 ; fillcode = 0\n", "", ""},
        {"an identifier close to none", "sm.asc my_grid readcode = 0 ; defaultValue = 1 ; fillcode = 0\n", "", ""},
        // Beside the grid meant: a slip, unless the line writes its grid (an output of its own).
        // Written, but the grid meant is missing: the part that needs it runs without it.
        {"for its own output", "sm.asc lake_code readcode = 0 ; defaultValue = 1 ; fillcode = 0 ; writecode = 1\n",
         "", "@{sm.asc}: no module reads the grid of standard grid 1, identifier lake_code (did you mean lake_codes? "
             "No grid is given under that identifier"},
        {"beside the grid meant", "sm.asc lake_codes readcode = 0 ; defaultValue = 1 ; fillcode = 0\n"
                                  "sm2.asc lake_code readcode = 0 ; defaultValue = 1 ; fillcode = 0\n",
         "", "@{sm2.asc}: no module reads the grid of standard grid 2, identifier lake_code (did you mean lake_codes? "
             "A grid of that identifier is given as well)"},
        {"beside the grid meant, for its output", "sm.asc lake_codes readcode = 0 ; defaultValue = 1 ; fillcode = 0\n"
                                                  "sm2.asc lake_code readcode = 0 ; defaultValue = 1 ; fillcode = 0 ; "
                                                  "writecode = 1\n",
         "", ""},
        {"lake model on without its grid", "", "[lake_model]\n1\n1\n0.08\n0.001\n0\n",
         "@{[lake_model]}: [lake_model] switches its part on, but the grid lake_codes it needs is not given: lakes "
         "are not modelled"},
        {"lake model off without its grid", "", "[lake_model]\n0\n", ""},
        {"permafrost section without its grids", "", "[permafrost]\n1\n",
         "@{[permafrost]}: [permafrost] is given, but the grids ThawCoeffPermaFrost and PermafrostThawDepth it needs "
         "are not given: permafrost is not computed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRun s;
        const int n = static_cast<int>(testsupport::Count(c.grids, "\n"));
        const std::string control =
            Control({}, {{"[standard_grids]", std::to_string(n) + "\n" + c.grids}}, c.extra);
        // What the modules look up.
        ASSERT_EQ(s.run(control, [&] {
            s.table.askedFor.insert(
                {"lake_codes", "ThawCoeffPermaFrost", "PermafrostThawDepth", "ponding_storage", "gw_k_x_1"});
            s.ini->WarnGridsNoModuleReads();
        }), 0) << s.console.str();
        const std::string warnings = WarningsIn(s.tmp.file("diag.xml"));
        if (c.says.empty()) {
            EXPECT_EQ(warnings, "");
        } else {
            const std::string says = Expand(c.says, control);
            EXPECT_NE(warnings.find(says), std::string::npos) << says << "\n" << warnings;
            EXPECT_EQ(testsupport::Count(warnings, "\n"), 1u) << warnings;
        }
    }
}
