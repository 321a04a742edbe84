// Signals that end a call of the program, delivered where the run cannot have moved on
// (tests/app/signal_driver.py holds the program at its next page of diagnostics): a
// Ctrl-C without a terminal ends the call as SIGTERM and SIGHUP do, and a signal the
// program was started with ignored stays ignored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>

#include "station_inputs.h"
#include "test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A run of one-step spin-up passes (no meteorological input), enough of them that the
// driver's signal comes long before the last.
std::string ManyPasses(int passes) {
    return testsupport::BasicControlFile({{"[standard_grids]", "1\nzones.asc HydrologicResponseUnits 0\n"}},
                                         "[SpinUp]\n1\n0\n" + std::to_string(passes) + "\n0\n");
}

struct drivenrun {
    std::string console, diagnostics;
    int exitCode = -2;
    bool sent = false;
    unsigned long long ignored = 0;  // the signals the program ignored when the signal was sent
};

// Runs the program in tmp on args, sending sig ("INT", "TERM", "HUP" or "none") once its
// diagnostics show trigger; ignore: a signal the program is started with ignored.
drivenrun Drive(const TempDir& tmp, const std::string& trigger, const std::string& sig, const std::string& args,
                const std::string& ignore = "") {
    const auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + testsupport::Python() + " " +
                                    PLUVO_SOURCE_DIR + "/tests/app/signal_driver.py " +
                                    (ignore.empty() ? "" : "--ignore " + ignore + " ") + PLUVO_BINARY + " '" +
                                    trigger + "' " + sig + " " + args);
    drivenrun d;
    std::vector<std::string> g;
    if (testsupport::RegexSearch(r.output, R"(sent=(\d))", &g)) d.sent = g[1] == "1";
    if (testsupport::RegexSearch(r.output, R"(ignored=([0-9a-f]+))", &g)) d.ignored = std::stoull(g[1], nullptr, 16);
    if (testsupport::RegexSearch(r.output, R"(exit=(-?\d+))", &g)) d.exitCode = std::stoi(g[1]);
    d.console = ReadFile(tmp.file("console.txt"));
    d.diagnostics = ReadFile(tmp.file("diag.xml"));
    EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << r.output;
    return d;
}

bool Ignores(const drivenrun& d, int sig) { return (d.ignored >> (sig - 1)) & 1; }

}  // namespace

// Two control files, a signal during the first run's steps: the run finishes after the
// step it is in, and the second control file is not run. A Ctrl-C without a terminal
// (nobody can answer its menu) ends the call as SIGTERM and SIGHUP do, with exit code 99.
TEST(SignalEndings, ASignalDuringARunEndsTheCall) {
    const struct {
        const char* signal;
        int exitCode;
        const char* said;
    } cases[] = {{"INT", 99, "Ctrl-C with standard input not a terminal: the run finishes with this interval"},
                 {"TERM", 143, "signal SIGTERM received: the run finishes with this interval"},
                 {"HUP", 129, "signal SIGHUP received: the run finishes with this interval"}};
    for (const auto& c : cases) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("c.ctl"), ManyPasses(400));
        WriteFile(tmp.file("d.ctl"), ManyPasses(2));
        const drivenrun run = Drive(tmp, "for run #2,", c.signal, "c.ctl d.ctl");
        ASSERT_TRUE(run.sent) << c.signal << "\n" << run.console;
        EXPECT_EQ(run.exitCode, c.exitCode) << c.signal << "\n" << run.console;
        EXPECT_NE(run.console.find(c.said), std::string::npos) << c.signal << "\n" << run.console;
        EXPECT_NE(run.console.find("control files after c.ctl are not run"), std::string::npos)
            << c.signal << "\n" << run.console;
        EXPECT_EQ(run.console.find("compiling symbols in control file d.ctl"), std::string::npos)
            << c.signal << ": the second control file was run\n" << run.console;
        EXPECT_EQ(run.console.find("repetition 400 of 400"), std::string::npos) << c.signal;
        EXPECT_NE(run.console.find("exitcode " + std::to_string(c.exitCode)), std::string::npos) << c.signal;
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("diag.xml") + "'").exitCode, 0) << c.signal;
    }
}

// A program started with SIGHUP ignored (nohup) or SIGINT ignored (a background job of a
// script) keeps it ignored through the set-up and the steps: the signal changes nothing,
// and the run computes all its passes.
TEST(SignalEndings, ASignalInheritedIgnoredStaysIgnored) {
    const struct {
        const char* signal;
        int number;
    } cases[] = {{"HUP", SIGHUP}, {"INT", SIGINT}};
    for (const auto& c : cases) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("c.ctl"), ManyPasses(60));
        const drivenrun run = Drive(tmp, "for run #2,", c.signal, "c.ctl", c.signal);
        ASSERT_TRUE(run.sent) << c.signal << "\n" << run.console;
        EXPECT_TRUE(Ignores(run, c.number)) << c.signal << " is not ignored";
        EXPECT_EQ(run.exitCode, 0) << c.signal << "\n" << run.console;
        EXPECT_NE(run.console.find("repetition 60 of 60"), std::string::npos) << c.signal;
        EXPECT_EQ(run.console.find("received"), std::string::npos) << c.signal << "\n" << run.console;
        EXPECT_EQ(run.console.find("Cntr-C pressed"), std::string::npos) << c.signal << "\n" << run.console;
    }
    // Not ignored when started: the program's handlers take the signals.
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("c.ctl"), ManyPasses(60));
    const drivenrun run = Drive(tmp, "for run #2,", "none", "c.ctl");
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_FALSE(Ignores(run, SIGHUP));
    EXPECT_FALSE(Ignores(run, SIGTERM));
}

// A signal while the program opens a named pipe that no program writes yet (a station
// file a partner would write) ends the call as a signal at any other moment of the
// set-up: the run ends before its first step, the later control files are not run, exit
// code 143 (it once ended as a failure of the file: "error opening", error 49).
TEST(SignalEndings, ASignalWhileANamedPipeIsOpenedEndsTheRunBeforeItsFirstStep) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    ASSERT_EQ(mkfifo(tmp.file("temperature.txt").c_str(), 0600), 0);
    WriteFile(tmp.file("c.ctl"), testsupport::BasicControlFile({{"[meteo_data_count]", "1\n"},
                                                                {"[meteo_names]", "temperature\n"},
                                                                {"[model_time]", "1\n1\n1\n2000\n3\n1\n1\n2000\n"}},
                                                               runinputs::Input("temperature")));
    WriteFile(tmp.file("d.ctl"), ManyPasses(2));
    const drivenrun run =
        Drive(tmp, "reading station description for temperature from temperature.txt", "TERM", "c.ctl d.ctl");
    ASSERT_TRUE(run.sent) << run.console;
    EXPECT_EQ(run.exitCode, 143) << run.console;
    EXPECT_NE(run.console.find("signal SIGTERM received during the run's set-up: the run ends before its first step"),
              std::string::npos)
        << run.console;
    EXPECT_NE(run.console.find("control files after c.ctl are not run"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("error opening"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("compiling symbols in control file d.ctl"), std::string::npos) << run.console;
    EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("diag.xml") + "'").exitCode, 0);
}
