// Restarts of a coupled run: the example basin with tile drains whose depth the partner
// sends at every step (tests/app/coupling_restart_partner.py), its drain outflow
// written for the partner. A coupled run ended by a signal while it waits for the
// partner leaves the state of the last step it computed, and a rerun that
// make_restart_controls.py makes, in each of its layouts, exchanges with the partner
// where the first part did and ends as the straight run does, table by table and state
// file by state file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "table_compare.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using testsupport::CompareTables;
using testsupport::Lines;
using testsupport::ReadFile;
using testsupport::Tools;
using testsupport::WriteFile;

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The control file `text` (the example's or a variant of it) to 3 January 2012 with
// tile drains, coupled at every step: the partner's dd_in.asc is the drain depth, the
// model writes its drain outflow to out_qdrain.asc.
std::string Coupled(std::string text) {
    const size_t from = text.find("24      # end hour\n"), to = text.find("# end year", from);
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos);
    if (from != std::string::npos && to != std::string::npos) text.replace(from, to + 10 - from, "24\n3\n1\n2012");
    text = Replace(text, "0           # tile drainage: off", "1           # tile drainage: on");
    text = Replace(text, "[standard_grids]\n23\n",
                   "[standard_grids]\n25\n"
                   "dd.asc drainage_depth readcode = 0 ; defaultValue = 1.6 ; fillcode = 0\n"
                   "ds.asc drainage_distance readcode = 0 ; defaultValue = 15 ; fillcode = 0\n");
    return text + "\n[ExternalCoupling]\n1\npartner.sem\n20\nI\n1440\n1\ndd_in.asc drainage_depth 0 0\n"
                  "1\nout_qdrain.asc drainage_flow Current\n0\nmodel.sem\nCommand=Continue;\n";
}

// The partner's names, from the folder the model runs in (the first part's folder).
struct partnerfiles {
    std::string grid = "dd_in.asc", semaphore = "partner.sem", answer = "model.sem", watch = "out_qdrain.asc";
};

struct partnerrun {
    std::string transcript, console;
    int exitCode = -1;
    std::string finish;
    std::vector<std::string> sums;  // the watched grid's sum per answer
};

partnerrun Partner(const fs::path& folder, const std::string& control, const partnerfiles& f,
                   const std::string& stall = "") {
    const auto r = testsupport::Run("cd '" + folder.string() + "' && OMP_WAIT_POLICY=passive timeout 300 " +
                                    testsupport::Python() + " " + PLUVO_SOURCE_DIR +
                                    "/tests/app/coupling_restart_partner.py " + PLUVO_BINARY + " . '" + control +
                                    "' --grid '" + f.grid + "' --semaphore '" + f.semaphore + "' --answer '" +
                                    f.answer + "' --watch '" + f.watch + "' " + stall);
    partnerrun p;
    p.transcript = r.output;
    p.console = fs::exists(folder / (control + ".console")) ? ReadFile((folder / (control + ".console")).string()) : "";
    for (const auto& g : testsupport::RegexFindAll(r.output, R"(exit=(\d+))")) p.exitCode = std::stoi(g[1]);
    for (const auto& g : testsupport::RegexFindAll(r.output, R"(finish=([^\n]*))")) p.finish = g[1];
    for (const auto& g : testsupport::RegexFindAll(r.output, R"(exchange \d+: [^\n]*\| sum (\S+))"))
        p.sums.push_back(g[1]);
    return p;
}

// The end state of the last part (written into `last`) against the straight run's, file
// by file; returns how many were compared.
int CompareEndState(const fs::path& last, const fs::path& straight, const std::string& output) {
    const auto written = testsupport::Run("cd '" + straight.string() + "' && " + Tools() +
                                          "make_restart_controls.py --state-files straight.txt");
    EXPECT_EQ(written.exitCode, 0) << written.output;
    int states = 0;
    for (const std::string& f : Words(written.output)) {
        const fs::path relative = fs::path(f).lexically_relative(output);
        EXPECT_TRUE(ReadFile((last / relative).string()) == ReadFile((straight / f).string()))
            << f << " at the end of the last part differs from the straight run's";
        ++states;
    }
    return states;
}

// A basin folder with the example's files and the coupled control file c.ctl made from
// the control file `maker` leaves as variant.txt (`output`: its output folder).
void Basin(const fs::path& folder, const std::string& maker, const std::string& output = ".") {
    fs::create_directories(folder / output);
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), folder / e.path().filename());
    const auto made = testsupport::Run("cd '" + folder.string() + "' && " + maker);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    WriteFile((folder / "c.ctl").string(), Coupled(ReadFile((folder / "variant.txt").string())));
}

std::string ToolIn(const fs::path& folder, const std::string& args) {
    const auto r = testsupport::Run("cd '" + folder.string() + "' && " + Tools() + "make_restart_controls.py c.ctl " +
                                    args);
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.output;
    return r.output;
}

// The straight run over the three days, writing its state at its end.
struct straightrun {
    testsupport::TempDir dir;
    partnerrun run;
};
const straightrun& Straight(const std::string& maker, const std::string& output) {
    static std::map<std::string, std::unique_ptr<straightrun>> runs;
    auto& s = runs[maker];
    if (!s) {
        s = std::make_unique<straightrun>();
        Basin(s->dir.path(), maker, output);
        ToolIn(s->dir.path(), "straight.txt unused.txt 2012-01-03 2099-12-31 2012-01-01");
        partnerfiles f;
        f.watch = output + "/out_qdrain.asc";
        s->run = Partner(s->dir.path(), "straight.txt", f);
    }
    return *s;
}

const char* const kExample = "cp control.txt variant.txt";
// The groundwater variant writes its outputs into ./groundwater/.
std::string GroundwaterMaker() { return Tools() + "make_groundwater_control.py control.txt variant.txt"; }

}  // namespace

// SIGTERM, SIGHUP, or Ctrl-C without a terminal while the run waits for the partner's
// third exchange (the partner has answered two and stalls): the run ends after the
// second day, writing every state file of that day and saying so, with the exit code
// of the signal (143, 129; 99 for the Ctrl-C), and tells the partner it has finished.
// The rerun from that state ends as the straight run does.
TEST(CoupledRestart, SignalWhileWaitingLeavesTheStateOfTheLastStep) {
    const straightrun& straight = Straight(kExample, ".");
    ASSERT_EQ(straight.run.exitCode, 0) << straight.run.transcript << straight.run.console;
    const struct {
        const char* signal;
        int exitCode;
        const char* message;
    } cases[] = {{"TERM", 143, "signal SIGTERM received while waiting for partner.sem: the run ends after the step"},
                 {"HUP", 129, "signal SIGHUP received while waiting for partner.sem: the run ends after the step"},
                 {"INT", 99, "Ctrl-C with standard input not a terminal while waiting for partner.sem: the run ends"}};
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        Basin(dir.path(), kExample);
        ToolIn(dir.path(), "straight.txt unused.txt 2012-01-03 2099-12-31 2012-01-01");
        const partnerrun cut = Partner(dir.path(), "straight.txt", partnerfiles(),
                                       std::string("--stall 2 --signal ") + c.signal);
        EXPECT_EQ(cut.exitCode, c.exitCode) << c.signal << "\n" << cut.transcript << cut.console;
        EXPECT_NE(cut.console.find(c.message), std::string::npos) << c.signal << "\n" << cut.console;
        EXPECT_NE(cut.console.find("the run ended before its end date, after the step of 2012-01-02"),
                  std::string::npos)
            << c.signal << "\n" << cut.console;
        EXPECT_EQ(cut.finish, "Command=Finish;") << c.signal;
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + (dir.path() / "straight.txt.xml").string() + "'").exitCode, 0);

        // The rerun from the third day reads that state and ends as the straight run.
        ToolIn(dir.path(), "first.txt rerun.txt 2012-01-02 2012-01-03 2012-01-01");
        const partnerrun rerun = Partner(dir.path(), "rerun.txt", partnerfiles());
        ASSERT_EQ(rerun.exitCode, 0) << c.signal << "\n" << rerun.transcript << rerun.console;
        EXPECT_EQ(rerun.console.find("WARNING: the start state"), std::string::npos) << c.signal << rerun.console;
        EXPECT_EQ(rerun.console.find("is not one of the files written with the start state"), std::string::npos)
            << c.signal << rerun.console;
        EXPECT_GE(CompareTables(dir.path(), straight.dir.path(), 1), 30) << c.signal;
        EXPECT_GE(CompareEndState(dir.path(), straight.dir.path(), "."), 15) << c.signal;
    }
}

namespace {

// Runs the control file in folder without a terminal (standard input /dev/null) and
// without a partner, and sends it sig once its diagnostics show trigger; the program
// cannot pass its next page of diagnostics before that (tests/app/signal_driver.py), so
// a trigger early in the set-up puts the signal inside the set-up. Gives its console
// and exit code (-1: killed after two minutes, as one that waits for ever).
struct interruptedrun {
    std::string console;
    int exitCode = -1;
    bool sent = false;
};
interruptedrun Interrupt(const fs::path& folder, const std::string& control, const std::string& trigger,
                         const std::string& sig = "INT") {
    const auto r = testsupport::Run("cd '" + folder.string() + "' && OMP_WAIT_POLICY=passive " +
                                    testsupport::Python() + " " + PLUVO_SOURCE_DIR + "/tests/app/signal_driver.py " +
                                    PLUVO_BINARY + " '" + trigger + "' " + sig + " '" + control + "'");
    interruptedrun run;
    std::vector<std::string> g;
    if (testsupport::RegexSearch(r.output, R"(sent=(\d))", &g)) run.sent = g[1] == "1";
    if (testsupport::RegexSearch(r.output, R"(exit=(-?\d+))", &g)) run.exitCode = std::stoi(g[1]);
    run.console = ReadFile((folder / "console.txt").string());
    EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << r.output;
    return run;
}

}  // namespace

// A signal during the set-up of a rerun (while it reads its grids and tables) or, for a
// coupled one, while its first step waits for a partner that never comes: the run ends
// with no step computed and says so, tells the partner of a coupled run it has finished,
// and leaves the state files it read (in the folder it writes its state to) as they
// were, byte for byte. Exit code 99 for a Ctrl-C without a terminal, as SIGTERM (143) and
// SIGHUP (129) end it; a plain rerun ends so as well (it used to compute its first step
// and write a state of that step).
TEST(CoupledRestart, ASignalBeforeTheFirstStepEndsTheRunAndLeavesTheState) {
    testsupport::TempDir dir;
    Basin(dir.path(), kExample);
    ToolIn(dir.path(), "first.txt rerun.txt 2012-01-01 2012-01-02 2012-01-01");
    const partnerrun first = Partner(dir.path(), "first.txt", partnerfiles());
    ASSERT_EQ(first.exitCode, 0) << first.transcript << first.console;
    const auto listed = testsupport::Run("cd '" + dir.path().string() + "' && " + Tools() +
                                         "make_restart_controls.py --state-files rerun.txt");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    std::map<std::string, std::string> state;
    for (const std::string& f : Words(listed.output)) state[f] = ReadFile((dir.path() / f).string());
    ASSERT_GE(state.size(), 15u) << listed.output;
    // The same rerun without its partner.
    const std::string coupled = ReadFile((dir.path() / "rerun.txt").string());
    WriteFile((dir.path() / "plain.txt").string(), coupled.substr(0, coupled.find("\n[ExternalCoupling]")));

    const char* const setUp = "compiling symbols in control file";
    const struct {
        const char* name;
        const char* control;
        const char* trigger;
        const char* signal;
        int exitCode;
        const char* said;
    } cases[] = {
        {"Ctrl-C in the set-up", "rerun.txt", setUp, "INT", 99,
         "Ctrl-C with standard input not a terminal during the run's set-up: the run ends before its first step"},
        {"Ctrl-C in the set-up of a plain rerun", "plain.txt", setUp, "INT", 99,
         "Ctrl-C with standard input not a terminal during the run's set-up: the run ends before its first step"},
        {"SIGTERM in the set-up", "rerun.txt", setUp, "TERM", 143,
         "signal SIGTERM received during the run's set-up: the run ends before its first step"},
        {"SIGHUP in the set-up", "rerun.txt", setUp, "HUP", 129,
         "signal SIGHUP received during the run's set-up: the run ends before its first step"},
        {"Ctrl-C in the first wait", "rerun.txt", "waiting for external synchronisation file", "INT", 99,
         "Ctrl-C with standard input not a terminal while waiting for partner.sem"},
    };
    for (const auto& c : cases) {
        for (const auto& [f, bytes] : state) WriteFile((dir.path() / f).string(), bytes);
        fs::remove(dir.path() / "model.sem");
        fs::remove(dir.path() / "model.sem_Done");
        const interruptedrun cut = Interrupt(dir.path(), c.control, c.trigger, c.signal);
        ASSERT_TRUE(cut.sent) << c.name << "\n" << cut.console;
        EXPECT_EQ(cut.exitCode, c.exitCode) << c.name << "\n" << cut.console;
        EXPECT_NE(cut.console.find(c.said), std::string::npos) << c.name << "\n" << cut.console;
        if (std::string(c.trigger) == setUp) {
            // The signal's notice comes before the end of the set-up.
            const size_t notice = cut.console.find(c.exitCode == 99 ? "Cntr-C pressed!" : "signal received"),
                         end = cut.console.find("end of initialization reached");
            EXPECT_TRUE(notice != std::string::npos && end != std::string::npos && notice < end)
                << c.name << "\n" << cut.console;
        }
        EXPECT_NE(cut.console.find("no step was computed"), std::string::npos) << c.name << "\n" << cut.console;
        EXPECT_EQ(cut.console.find("(time of meteo data)"), std::string::npos) << c.name;  // no step
        if (std::string(c.control) == "rerun.txt") {
            EXPECT_EQ(ReadFile((dir.path() / "model.sem").string()), "Command=Finish;") << c.name;
            EXPECT_EQ(ReadFile((dir.path() / "model.sem_Done").string()), "Command=Finish;") << c.name;
        }
        for (const auto& [f, bytes] : state)
            EXPECT_TRUE(ReadFile((dir.path() / f).string()) == bytes) << c.name << ": " << f << " was changed";
    }
}

namespace {

// A coupled restart as the tool lays it out: its calls in the basin's folder, the parts
// run in order (folder below the run folder, control file), the last part's output
// folder, and the folder the partner's files lie in as the first part names them.
struct layout {
    const char* name;
    bool groundwater;                  // the groundwater variant (outputs in ./groundwater/), else the example
    std::vector<std::string> calls;    // the tool's arguments after c.ctl
    std::vector<std::pair<std::string, std::string>> parts;
    const char* last;                  // below the run folder
    // The rerun in p2 reads its grids and the state from there (a run writing into the
    // folder it reads from): the basin is copied there first, the state after the first part.
    bool copyToP2 = false;
};

void PrintTo(const layout& l, std::ostream* os) { *os << l.name; }

class CoupledRestartLayout : public testing::TestWithParam<layout> {};

}  // namespace

// Every part exchanges with one partner who keeps its files where the first part has
// them (its semaphore files and grid beside the first part, the model's grid in the first
// part's output folder): every part ends with "Command=Finish;" and exit code 0, the
// model's grid of the last exchange is the straight run's, and the last part's tables and
// end state equal the straight run's.
TEST_P(CoupledRestartLayout, RerunExchangesWhereTheFirstPartDid) {
    const layout& l = GetParam();
    const std::string output = l.groundwater ? "groundwater" : ".";
    const straightrun& straight = Straight(l.groundwater ? GroundwaterMaker() : kExample, output);
    ASSERT_EQ(straight.run.exitCode, 0) << straight.run.transcript << straight.run.console;
    ASSERT_EQ(straight.run.sums.size(), 3u) << straight.run.transcript;
    testsupport::TempDir dir;
    const fs::path basin = dir.path() / "basin";
    Basin(basin, l.groundwater ? GroundwaterMaker() : kExample, output);
    fs::create_directories(basin / "p2");
    if (l.copyToP2)
        for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
            fs::copy_file(e.path(), basin / "p2" / e.path().filename());
    for (const std::string& call : l.calls) ToolIn(basin, call);
    // The partner's names, seen from each part's folder: the files beside the first part.
    partnerfiles f;
    for (std::string* name : {&f.grid, &f.semaphore, &f.answer}) *name = (basin / *name).string();
    f.watch = (basin / output / "out_qdrain.asc").lexically_normal().string();
    partnerrun part;
    for (const auto& [folder, control] : l.parts) {
        part = Partner(dir.path() / folder, control, f);
        ASSERT_EQ(part.exitCode, 0) << control << "\n" << part.transcript << part.console;
        EXPECT_NE(part.transcript.find(": Command=Finish; | sum"), std::string::npos) << control << part.transcript;
        EXPECT_EQ(part.transcript.find("no answer"), std::string::npos) << control << part.transcript;
        EXPECT_EQ(part.console.find("WARNING: the start state"), std::string::npos) << control << part.console;
        if (l.copyToP2 && control == "first.txt") {
            const auto files = testsupport::Run(Tools() + "make_restart_controls.py --state-files '" +
                                                (basin / "first.txt").string() + "'");
            ASSERT_EQ(files.exitCode, 0) << files.output;
            for (const std::string& f : Words(files.output))
                fs::copy_file(basin / f, basin / "p2" / f, fs::copy_options::overwrite_existing);
        }
    }
    ASSERT_FALSE(part.sums.empty()) << part.transcript;
    EXPECT_EQ(part.sums.back(), straight.run.sums.back()) << part.transcript << straight.run.transcript;
    const fs::path last = dir.path() / l.last;
    EXPECT_GE(CompareTables(last, straight.dir.path() / output, 1), 30);
    EXPECT_GE(CompareEndState(last, straight.dir.path(), output), 15);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CoupledRestartLayout,
    testing::Values(
        layout{"OneFolder", false, {"first.txt rerun.txt 2012-01-02 2012-01-03 2012-01-01"},
               {{"basin", "first.txt"}, {"basin", "rerun.txt"}}, "basin"},
        layout{"OneFolderRerunInAnother", false, {"first.txt p2/rerun.txt 2012-01-02 2012-01-03 2012-01-01"},
               {{"basin", "first.txt"}, {"basin/p2", "rerun.txt"}}, "basin/p2", true},
        layout{"OutputsInAFolderRerunBeside", true, {"first.txt rerun.txt 2012-01-02 2012-01-03 2012-01-01"},
               {{"basin", "first.txt"}, {"basin", "rerun.txt"}}, "basin/groundwater/rerun"},
        layout{"RerunInAFolderOfItsOwn", true, {"first.txt p2/rerun.txt 2012-01-02 2012-01-03 2012-01-01"},
               {{"basin", "first.txt"}, {"basin/p2", "rerun.txt"}}, "basin/p2/groundwater"},
        layout{"ChainOfThree", true,
               {"p1.txt p2.txt 2012-01-01 2012-01-02 2012-01-01", "p2.txt p3.txt 2012-01-02 2012-01-03 2012-01-02"},
               {{"basin", "p1.txt"}, {"basin", "p2.txt"}, {"basin", "p3.txt"}}, "basin/groundwater/p3"}),
    [](const testing::TestParamInfo<layout>& info) { return std::string(info.param.name); });
