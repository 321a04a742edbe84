/*
 * Starts the built program as a child process on small grids and judges it from outside, by exit
 * status, printed text and the files it leaves behind. The tests fill a temporary directory with
 * grids and a control file, which BasicControlFile builds from defaults with single sections
 * replaced or added, and then run the program inside that directory. Most runs go through pluvo();
 * the Ctrl-C test uses a Python terminal driver instead, because the menu needs a terminal. Inputs
 * have to be written before the run, and the compiled copy and diagnostics are read only after it
 * has ended.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Changes into dir first, so that relative names in args and in the control file resolve there.
// args goes into the shell command unquoted, which lets one string carry several options, such as
// "c.ctl -dumpmode -closeAfterDump".
testsupport::CommandResult pluvo(const TempDir& dir, const std::string& args) {
    return testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " " + args);
}

// Spin-up without unit definitions takes its hydrologic response units from this grid.
const char* const kUnitGrid = "1\nzones.asc HydrologicResponseUnits 0\n";

}  // namespace

TEST(Run, AllModulesOffRunsOneStepAndKeepsTheCompiledCopy) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    // Covers symbol replacement, joining and both comment positions at once: $zones becomes zones,
    // // joins it to .asc, and the trailing comment is dropped, so the compiled section has to
    // read zones.asc.
    WriteFile(tmp.file("c.ctl"), "$set $zones = zones\n# a comment line\n" +
                                     BasicControlFile({{"[zone_grid]", "$zones//.asc   # the zone grid\n"}}));
    auto r = pluvo(tmp, "c.ctl");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("end of initialization reached..."), std::string::npos);
    EXPECT_NE(r.output.find("reached end of simulation sucessfully"), std::string::npos);
    EXPECT_NE(r.output.find("exitcode 0\no.k.\n\nthe end."), std::string::npos);
    // The compiled copy is named after the control file with .$$$ appended. ReadFile opens it
    // without a shell, so the dollar signs need no escaping.
    std::string compiled = ReadFile(tmp.file("c.ctl.$$$"));
    EXPECT_NE(compiled.find("[zone_grid]\nzones.asc"), std::string::npos) << compiled;
    EXPECT_EQ(compiled.find('#'), std::string::npos);
    EXPECT_EQ(compiled.find("$set"), std::string::npos);
    // xmllint returns 0 only if the file exists and is well-formed; --noout keeps it from printing
    // the document.
    EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
}

TEST(Run, BadControlFilesEndWithTheirCodes) {
    struct Case {
        std::string name;
        std::string control;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"undefined symbol", "[x]\n$nothing\n" + BasicControlFile(), 17, "undefined symbol at line 2"},
        {"missing section", BasicControlFile({{"[coordinates]", "<omit>"}}), 17,
         "error in control file, [coordinates]; (EOF)not found!"},
        {"output list order", BasicControlFile({{"[output_list]", "2\n5\n3\n"}}), 97, "order of subbasin codes"},
        {"missing zone grid", BasicControlFile({{"[zone_grid]", "nozones.asc\n"}}), 21, "nozones.asc"},
        {"missing module section", BasicControlFile({{"[snow_model]", "<omit>"}}), 17, "[snow_model]; (EOF)not found!"},
        {"meteorological input without its section",
         BasicControlFile({{"[meteo_data_count]", "1\n"}, {"[meteo_names]", "temperature\n"}}), 17,
         "error in control file, [temperature]; (EOF)not found!"},
        {"interval shorter than shift", BasicControlFile({{"[output_interval]", "24\n0\n0\n120\n"}}), 63,
         "is shorter than the parameter min_to_int_end"},
        {"sub-steps", BasicControlFile({}, "[soil_surface_groundwater_substeps]\n0\n"), 17, "must be at least 1"},
        {"long line", BasicControlFile({{"[zone_grid]", std::string(1300, 'z') + "\n"}}), 17, "longer than 1200"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case keeps files left by an earlier run from influencing the
        // next.
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("c.ctl"), c.control);
        auto r = pluvo(tmp, "c.ctl");
        // the process exit status keeps the low 8 bits of the code
        EXPECT_EQ(r.exitCode, c.exitCode & 0xFF) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
        // The printed code is not cut to 8 bits, so this check tells apart codes that share the
        // same low byte.
        EXPECT_NE(r.output.find("Program aborted with exit code " + std::to_string(c.exitCode)), std::string::npos)
            << c.name;
    }
}

TEST(Run, DumpOptions) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("c.ctl"), BasicControlFile());
    struct Case {
        std::string args;
        int exitCode;
        std::string message;
    };
    // An empty or non-numeric count is rejected, while 12x is accepted with its leading digits.
    for (const Case& c : std::vector<Case>{{"c.ctl -dumpmode:", 1061, "invalid number of max dumpfiles"},
                                           {"c.ctl -dumpmode:abc", 1061, "invalid number of max dumpfiles"},
                                           {"c.ctl -dumpmode:12x", 0, "read as 12"},
                                           {"c.ctl -dumpmode -closeAfterDump", 0, "exitcode 0"},
                                           // a diagnostics file name that contains a dump option is no option
                                           {"c.ctl -diagfile:x-dumpmode:y.xml", 0, "exitcode 0"}}) {
        auto r = pluvo(tmp, c.args);
        // Here the mask matters: 1061 is 4 * 256 + 37, so the shell sees 37.
        EXPECT_EQ(r.exitCode, c.exitCode & 0xFF) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args;
    }
}

TEST(Run, SpinUpRepeatsThePeriod) {
    struct Case {
        std::string section;
        int infoEntries;
        int exitCode;
    };
    // An entry is written when a pass ends and another follows, so 3 repetitions give 2 entries. A
    // repetition count of 0, or a first value of 0 or 2, gives no entry and still ends normally;
    // the x is refused with code 17.
    for (const Case& c : std::vector<Case>{{"[SpinUp]\n1\n0\n3\n0\n", 2, 0},
                                           {"[SpinUp]\n1\n0\n0\n0\n", 0, 0},
                                           {"[SpinUp]\n2\n0\n3\n0\n", 0, 0},
                                           {"[SpinUp]\n0\n", 0, 0},
                                           {"[SpinUp]\n1\n0\nx\n0\n", 0, 17}}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("c.ctl"), BasicControlFile({{"[standard_grids]", kUnitGrid}}, c.section));
        auto r = pluvo(tmp, "c.ctl");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.section << r.output;
        // Compares the exact count, so one pass too many fails as well as one too few.
        EXPECT_EQ(testsupport::Count(r.output, "SpinUp reached end of defined time range for run #"), static_cast<size_t>(c.infoEntries))
            << c.section;
    }
    // Runs the first case again to check the wording: the run number names the pass just ended
    // (2), the repetition the one about to start (3 of 3).
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("c.ctl"), BasicControlFile({{"[standard_grids]", kUnitGrid}}, "[SpinUp]\n1\n0\n3\n0\n"));
    auto r = pluvo(tmp, "c.ctl");
    EXPECT_NE(r.output.find("for run #2, resetting inputs and starting again now (repetition 3 of 3)"),
              std::string::npos);
}

// Steps of the terminal driver: once a step has passed since the last menu, Ctrl-C,
// and at the menu the next word of argv[2] as the answer.
const std::string kMenuSteps = R"(
answers = sys.argv[2].split()
n = 0
for a in answers:
    menu = out.rfind(b'choose one of the above') if n else -1
    if not wait_for(lambda: out.rfind(b'SpinUp reached end') > menu):
        finish(201)
    n += 1
    os.kill(pid, signal.SIGINT)
    if not wait_for(lambda: out.count(b'choose one of the above') >= n):
        finish(203)
    os.write(fd, (a + '\n').encode())
)";

// Ctrl-C during a long run: the notice comes at once, the menu after the step, and
// the answers finish (99), stop without saving (98) or flush and go on.
TEST(Run, CtrlCMenu) {
    struct Case {
        std::string answers;  // one answer per Ctrl-C
        int exitCode;
        std::string lastEntry;
    };
    // An answer list of two words means two interrupts. After 3 or 7 the run has to go on, since
    // the driver waits for a further spin-up entry before it sends the next Ctrl-C; the 1 then
    // ends it with 99.
    for (const Case& c : std::vector<Case>{{"1", 99, "exitcode 99"},
                                           {"2", 98, "program manually killed by pressing Ctrl-C and selecting 2!"},
                                           {"3 1", 99, "exitcode 99"},
                                           {"7 1", 99, "exitcode 99"}}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        // a spin-up of many one-step passes keeps the run busy
        WriteFile(tmp.file("c.ctl"),
                  BasicControlFile({{"[standard_grids]", kUnitGrid}}, "[SpinUp]\n1\n0\n2000000000\n0\n"));
        // The menu needs a terminal: the run gets one (a pseudo-terminal). Each Ctrl-C
        // is sent once a step has passed since the last menu (the handler is bound
        // again by then); the run is killed if the script ends early.
        WriteFile(tmp.file("t.py"), testsupport::TerminalDriver("['c.ctl', '-diaglevel:WARNING']", kMenuSteps));
        // With 2000000000 passes the run would not end by itself in reasonable time, so timeout
        // bounds a hang to 60 seconds. The quotes keep "3 1" together as the single argv[2] that
        // the script splits.
        auto r = testsupport::Run("cd '" + tmp.path().string() + "' && timeout 60 " + testsupport::Python() +
                                  " t.py " + PLUVO_BINARY + " '" + c.answers + "'");
        std::string out = ReadFile(tmp.file("out.txt"));
        // The program's exit code is looked up in the driver's printed text, as r.exitCode is the
        // status of the script. On failure only the last 3000 characters of the terminal output
        // are shown; the size test keeps the unsigned subtraction from wrapping for shorter
        // output.
        EXPECT_NE(r.output.find("exit=" + std::to_string(c.exitCode)), std::string::npos)
            << c.answers << " script status " << r.exitCode << "\n" << r.output << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        EXPECT_NE(out.find(c.lastEntry), std::string::npos) << c.answers;
        // The diagnostics have to be complete XML even when the run was stopped from the menu.
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
    }
}
