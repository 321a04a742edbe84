// One-edit slips in the example's control file (one day of January 2012) that the model
// would read as something else without a word: a switch or method number outside its
// set, a name no grid or input carries, a key or name given twice, a count or list
// that leaves entries unread. Each is refused naming file, line, value and set, or run
// with a WARNING saying what it runs as; the example's control file and its variants
// as shipped give none of these messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "slip_runs.h"
#include "test_support.h"

namespace {

using slipruns::Escaped;
using slipruns::HasMessage;
using slipruns::LineOf;
using slipruns::RunControl;

struct slip {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;  // text replaced in the control file
    int exitCode;         // 0: runs, with the message as a WARNING
    std::string message;  // a text of one message of its level
    std::string line;     // the text whose line the message names ("" for none)
};

// The messages of the mechanisms: none may appear in a run as shipped.
const char* const kSlipTexts[] = {"is none of its values", "no grid of the run has the identifier",
                                  "is no key of an entity", "times in an entity", "reads numfiles",
                                  "is listed again", "did you mean"};

std::string Edited(std::string text, const slip& s) {
    for (const auto& [what, by] : s.edits) {
        const size_t at = text.find(what);
        if (at == std::string::npos) return "";
        text.replace(at, what.size(), by);
    }
    return text;
}

// A point output of the air temperature at two cells of the example basin.
const std::string kPoints =
    "[special_output]\n1     # switch\n1440  # interval\nnumfiles = 1;\n"
    "{ filename = points.txt; header = air temperature;\n"
    "  entity { ID = temperature; Symbol = T; Xcoords = 2665500, 2667000; Ycoords = 6477000, 6477500; }\n}\n\n";

void RunSlips(const std::vector<slip>& slips, const std::string& control, const testsupport::TempDir& dir) {
    for (const slip& s : slips) {
        SCOPED_TRACE(s.name);
        const std::string text = Edited(control, s);
        ASSERT_FALSE(text.empty()) << "an edit is not in the control file";
        const auto run = RunControl(dir, text);
        EXPECT_EQ(run.exitCode, s.exitCode) << run.output.substr(0, 6000);
        const std::string message = Escaped(s.message);
        const std::string line = s.line.empty() ? "" : "line " + std::to_string(LineOf(text, s.line));
        std::string entries;
        EXPECT_TRUE(HasMessage(run.output, s.exitCode != 0 ? 0 : 2, message, line, &entries))
            << message << " (" << line << ")\n" << entries;
    }
}

}  // namespace

TEST(SwitchNameSlips, AsShippedNoneIsNamed) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    control += "\n" + kPoints;
    const auto run = RunControl(dir, control);
    ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 6000);
    for (const char* text : kSlipTexts) EXPECT_EQ(run.output.find(text), std::string::npos) << text;
}

// Switches and methods: refused where another number computes nothing, else run as
// the value the model reads, with a WARNING.
TEST(SwitchNameSlips, SwitchOrMethodOutsideItsSet) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    const std::string gwOn = "0               # switch: on in the groundwater run";
    const std::vector<slip> slips = {
        {"groundwater method 5",
         {{gwOn, "1               # switch"}, {"1               # method: SOR", "5               # method: SOR"}},
         17,
         "slip.txt, line " + std::to_string(LineOf(control, "# method: SOR")) +
             ": [groundwater_flow]: method = 5 is none of its values 1 (SOR), 2 (line solver)",
         ""},
        {"interception method 13",
         {{"11                  # method: before snow", "13                  # method: before snow"}},
         0,
         "[interception_model]: method = 13 is none of its values 1 (after snow, evaporating the potential "
         "transpiration), 2 (after snow, evaporating the potential interception evaporation), 11 (as 1, before "
         "snow), 12 (as 2, before snow); it runs as a method without interception evaporation (before snow)",
         "# method: before snow"},
        {"routed discharge unit 2",
         {{"1           # routed discharge in m3/s", "2           # routed discharge in m3/s"}},
         0,
         "[output_interval]: routed-discharge unit = 2 is none of its values 0 (mm per sub-basin), 1 (m3/s); it "
         "runs as 0 (mm per sub-basin)",
         "# routed discharge in m3/s"},
        {"radiation correction method 5",
         {{"2                           # method: cast shadows", "5                           # method: cast shadows"}},
         0,
         "[radiation_correction]: method = 5 is none of its values",
         "# method: cast shadows"},
        {"snow switch -1",
         {{"[snow_model]\n1       # switch", "[snow_model]\n-1      # switch"}},
         0,
         "[snow_model]: switch = -1 is none of its values 0 (off), 1 (on); it runs as 1 (on)",
         "-1      # switch"},
        {"soil switch 2",
         {{"1           # switch: 1 runs the soil model", "2           # switch: 1 runs the soil model"}},
         0,
         "[unsatzon_model]: switch = 2 is none of its values 0 (off), 1 (on); it runs as 1 (on)",
         "# switch: 1 runs the soil model"},
        {"heat switch -1",
         {{"[substance_transport]", "[heat_transfer]\n-1    # heat switch\n\n[substance_transport]"}},
         0,
         "[heat_transfer]: switch = -1 is none of its values 0 (off), 1 or more (on); it runs as 0 (off)",
         "# heat switch"},
        {"precipitation correction switch 2",
         {{"1       # gauge under-catch correction on", "2       # gauge under-catch correction on"}},
         0,
         "[precipitation_correction]: do_it = 2 is none of its values 0 (off), 1 (on); it runs as 1 (on)",
         "# gauge under-catch correction on"},
    };
    RunSlips(slips, control, dir);
}

// Names and keyed or counted lists: a name listed twice, a grid identifier no grid
// carries, a key given twice, a count that leaves a block unread.
TEST(SwitchNameSlips, NameOrListReadOtherwise) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string control = testsupport::ExampleControlToJanuaryDay(1) + "\n" + kPoints;
    const std::vector<slip> slips = {
        {"meteorological name twice",
         {{"vapor_pressure\nglobal_radiation", "wind_speed\nglobal_radiation"}},
         17,
         "[meteo_names]: the name wind_speed is listed again (it is name 3 of the list)",
         "wind_speed\nglobal_radiation"},
        {"point-output ID no grid carries",
         {{"ID = temperature;", "ID = temperatur;"}},
         0,
         "no grid of the run has the identifier temperatur (did you mean temperature?); its columns hold -9999",
         ""},
        {"point-output Xcoords twice",
         {{"Ycoords = 6477000", "Xcoords = 2666500, 2667000; Ycoords = 6477000"}},
         0,
         "Xcoords is given 2 times in an entity; the last is read",
         ""},
        {"point-output key misspelt",
         {{"Symbol = T;", "Symbol = T; Levels = 1 2;"}},
         0,
         "\"Levels\" is no key of an entity and is not read (did you mean Level?)",
         ""},
        {"variable grid under another spelling",
         {{"[variable_grids]\n0     # number of variable grids",
           "[variable_grids]\n1     # number of variable grids\nglacier.asc GlacierisedCells 0 0\n0\n0"}},
         0,
         "no module reads the grid of variable grid 1, identifier GlacierisedCells (did you mean GlacierizedCells? No "
         "grid is given under that identifier",
         "glacier.asc GlacierisedCells"},
        {"numfiles 0 above a file block",
         {{"numfiles = 1;", "numfiles = 0;"}},
         0,
         "[special_output] reads numfiles = 0 file blocks",
         "{ filename = points.txt"},
    };
    RunSlips(slips, control, dir);
}

// A grid identifier written with another spelling switches the glacier part off: the
// grid and the section that needs it are named.
TEST(SwitchNameSlips, GlacierGridUnderAnotherSpelling) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    const auto made = testsupport::Run("cd " + dir.path().string() + " && " + tools +
                                       "make_glacier_control.py control.txt glacier.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::filesystem::create_directories(dir.path() / "glacier");
    std::string control = testsupport::ReadFile(dir.file("glacier.txt"));
    // Two days: the run only has to start.
    const size_t at = control.find("[model_time]");
    ASSERT_NE(at, std::string::npos);
    const size_t end = control.find("\n[", at + 1);
    control.replace(at, end - at, "[model_time]\n24\n28\n9\n2012\n24\n29\n9\n2012\n");
    {
        const auto run = RunControl(dir, control);
        ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 6000);
        for (const char* text : kSlipTexts) EXPECT_EQ(run.output.find(text), std::string::npos) << text;
    }
    RunSlips({{"GlacierisedCells",
               {{"GlacierizedCells 0", "GlacierisedCells 0"}},
               0,
               "identifier GlacierisedCells (did you mean GlacierizedCells?",
               "GlacierisedCells 0"},
              {"GlacierisedCells: the section",
               {{"GlacierizedCells 0", "GlacierisedCells 0"}},
               0,
               "[ice_firn] is given, but none of the grids ice_firn or GlacierizedCells it needs is given: glaciers "
               "are not modelled",
               "[ice_firn]"}},
             control, dir);
}
