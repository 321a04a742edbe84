#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/run_time_settings.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct Invocation {
    std::string args;
    int exitCode;
    std::vector<std::string> consoleHas;
    std::vector<std::string> consoleLacks;
};

// Runs pluvo in dir and returns its console output and exit code.
testsupport::CommandResult pluvo(const TempDir& dir, const std::string& args) {
    return Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " " + args);
}

}  // namespace

TEST(ProgramEntry, WithoutArgumentsPrintsUsageAndExitsTwo) {
    TempDir tmp;
    auto r = pluvo(tmp, "");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("Pluvo-Vyl (OpenMP) "), std::string::npos);
    EXPECT_NE(r.output.find("\nusage: "), std::string::npos);
    EXPECT_NE(r.output.find("Exception 2 caught at top level!\nProgram aborted with exit code 2\n"),
              std::string::npos);
    std::string xml = ReadFile(tmp.file("Pluvo_Diag.xml"));
    EXPECT_NE(xml.find("<line level=\"0\" description= \"Exception 2 caught at top level!\"/>"), std::string::npos);
    EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
}

TEST(ProgramEntry, ExitCodesAndOptionHandling) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("a.ctl"), testsupport::BasicControlFile());
    WriteFile(tmp.file("b.ctl"), testsupport::BasicControlFile());
    const std::string ok = "exitcode 0\no.k.\n\nthe end.\n";
    const std::vector<Invocation> cases = {
        // only options: no run, normal end
        {"-diaglevel:warning -dumpmode -closeAfterDump", 0, {ok}, {}},
        {"-dumpmode:5 -repairAfterDump -diagfile:x.xml", 0, {ok}, {}},
        // two control files run one after the other
        {"a.ctl b.ctl", 0, {ok}, {}},
        // a missing control file ends with its error code and the top-level lines
        {"missing.ctl", 28, {"error opening missing.ctl", "Program aborted with exit code 28"}, {ok}},
        // a name that merely contains a dump option is a control file, and is run
        {"x-dumpmode.ctl", 28, {"error opening x-dumpmode.ctl"}, {ok}},
        // option prefixes are case-sensitive: this is a control-file name
        {"-DIAGLEVEL:INFO", 28, {"error opening -DIAGLEVEL:INFO"}, {}},
        // the later of two level options is in force; the first is a control file
        {"-diaglevel:INFO -diaglevel:ERROR", 28, {"error opening -diaglevel:INFO"}, {}},
        // a failure stops the sequence: b.ctl is not run after the failing one
        {"a.ctl missing.ctl b.ctl", 28, {"error opening missing.ctl"}, {ok}},
    };
    for (const auto& c : cases) {
        auto r = pluvo(tmp, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
        for (const auto& s : c.consoleHas) EXPECT_NE(r.output.find(s), std::string::npos) << c.args << ": " << s;
        for (const auto& s : c.consoleLacks) EXPECT_EQ(r.output.find(s), std::string::npos) << c.args << ": " << s;
    }
}

TEST(ProgramEntry, DiagnosticsLevelAndFileOptions) {
    TempDir tmp;
    struct LevelCase {
        std::string option;
        bool hasDebugLines;
        bool hasWarningLines;
    };
    for (const LevelCase& c : std::vector<LevelCase>{{"-diaglevel:warning", false, true},
                                                     {"-diaglevel:FATAL", false, false},
                                                     {"-diaglevel:Debugg", true, true},
                                                     {"", true, true}}) {
        std::string file = tmp.file("diag.xml");
        auto r = pluvo(tmp, "-diagfile:" + file + " " + c.option + " missing.ctl");
        EXPECT_EQ(r.exitCode, 28);
        std::string xml = ReadFile(file);
        EXPECT_EQ(xml.find("<line level=\"4\"") != std::string::npos, c.hasDebugLines) << c.option;
        EXPECT_NE(xml.find("<line level=\"0\" description= \"error opening missing.ctl\"/>"), std::string::npos);
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + file + "'").exitCode, 0);
    }
}

// Waiting threads spin briefly, then sleep, unless the user chose how they wait; the
// OpenMP run time shows the spin count it took when asked to display its settings.
TEST(ProgramEntry, ThreadsSpinBrieflyThenSleepUnlessTheUserChose) {
    TempDir tmp;
    struct WaitCase {
        std::string env;
        std::string shown;
    };
    for (const WaitCase& c : std::vector<WaitCase>{{"", "GOMP_SPINCOUNT = '2500'"},
                                                   {"OMP_WAIT_POLICY=active", "OMP_WAIT_POLICY = 'ACTIVE'"},
                                                   {"GOMP_SPINCOUNT=12345", "GOMP_SPINCOUNT = '12345'"}}) {
        auto r = testsupport::Run("cd '" + tmp.path().string() + "' && env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT " + c.env +
                     " OMP_DISPLAY_ENV=verbose " + PLUVO_BINARY);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << c.env << "\n" << r.output.substr(0, 2000);
    }
}

// The allocator's heap goes into huge pages unless the user set the C library's
// tunables. The test programs choose their settings as the program does: this test runs
// its own program again and has it print the variable it started with.
TEST(ProgramEntry, HeapInHugePagesUnlessTheUserSetTheLibraryTunables) {
    if (const char* shown = std::getenv("PLUVO_TEST_SHOW_TUNABLES"); shown && *shown) {
        const char* t = std::getenv("GLIBC_TUNABLES");
        std::printf("tunables=[%s]\n", t ? t : "");
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    struct TunablesCase {
        std::string env, shown;
    };
    for (const TunablesCase& c : std::vector<TunablesCase>{
             {"", std::string("tunables=[") + kLibraryTunables + "]"},
             {"GLIBC_TUNABLES=", std::string("tunables=[") + kLibraryTunables + "]"},
             {"GLIBC_TUNABLES=glibc.malloc.check=0", "tunables=[glibc.malloc.check=0]"},
             {"OMP_WAIT_POLICY=active", std::string("tunables=[") + kLibraryTunables + "]"}}) {
        const auto r = testsupport::Run("env -u GLIBC_TUNABLES -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT " + c.env +
                           " PLUVO_TEST_SHOW_TUNABLES=1 '" + self +
                           "' --gtest_filter=ProgramEntry.HeapInHugePagesUnlessTheUserSetTheLibraryTunables");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(c.shown), std::string::npos) << c.env << "\n" << r.output;
    }
}
