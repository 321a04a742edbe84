#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

#include "app/coupling.h"
#include "framework/messagestream.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace fs = std::filesystem;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Coupling with interval letter, grid and statistics lists; the partner's grid goes into "gw".
std::string Section(char interval, const std::string& writes, const std::string& stats = "0\n") {
    return std::string("[ExternalCoupling]\n1\npartner.sem\n20\n") + interval +
           "\n60\n1\nin_gw.asc gw 0 0\n" + writes + stats + "model.sem\nCommand=Continue;\n";
}

// A run of one-step passes (no meteorological input) coupled as given; "gw" has
// per-zone means in zonestat.txt, published to the coupling as "gw_submodel:(default)".
std::string Control(int passes, const std::string& section) {
    return BasicControlFile({{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                             {"[standard_grids]", "2\ngw.asc gw 0 statfile=zonestat.txt statcode=2001\n"
                                                  "zones.asc HydrologicResponseUnits 0\n"}},
                            "[SpinUp]\n1\n0\n" + std::to_string(passes) + "\n0\n" + section);
}

// First data row of an ASCII grid.
std::string AsciiRow(const std::string& path) {
    std::istringstream in(ReadFile(path));
    std::string line;
    for (int i = 0; i < 7; ++i) std::getline(in, line);
    return line;
}

void Prepare(const TempDir& tmp, const std::string& control) {
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("gw.asc"), ReadFile(tmp.file("dem.asc")));
    WriteFile(tmp.file("c.ctl"), control);
}

// Runs the model against the partner script with the given commands; the transcript
// of the partner and the model's console output.
struct Exchange {
    std::string transcript, out;
};
Exchange RunPartner(const TempDir& tmp, const std::string& commands, bool watch = false) {
    auto r = testsupport::Run(std::string(watch ? "WATCH=1 " : "") + "timeout 90 bash " + PLUVO_SOURCE_DIR +
                              "/tests/app/coupling_partner.sh " + PLUVO_BINARY + " '" + tmp.path().string() + "' " +
                              commands);
    return {r.output, ReadFile(tmp.file("out.txt"))};
}

}  // namespace

TEST(CouplingProtocol, SemaphoreCommands) {
    struct Case {
        std::string line;
        int current, expected;
    };
    for (const Case& c : std::vector<Case>{{"Command=Continue;", 1, 0},
                                           {"Command=SaveAndContinue;\n", 0, 3},
                                           {"Command=Finish; later text", 0, 1},
                                           {"Command=StopWithoutSaving", 0, 2},
                                           {"  Command=Finish_;", 0, 0},  // '_' belongs to the token
                                           {"Command=DontFinish;", 0, 0},
                                           {"Command=Finished", 3, 3},
                                           {"Command=", 3, 3},
                                           {"Finish", 0, 0},
                                           {"", 3, 3}}) {
        EXPECT_EQ(SemaphoreCommand(c.line, c.current), c.expected) << c.line;
    }
}

// Hourly steps over 30 and 31 December 2000 and 1 January 2001: when the partner is
// waited for at the start of a step, and when outputs go to it at the end of a step
// (the date of the next step decides; the last step always writes).
TEST(CouplingProtocol, IntervalLetters) {
    struct Date {
        long v[4];  // hour, day, month, year
    };
    std::vector<Date> steps;
    for (const Date& day : {Date{{0, 30, 12, 2000}}, Date{{0, 31, 12, 2000}}, Date{{0, 1, 1, 2001}}})
        for (long h = 0; h < 24; ++h) steps.push_back({{h, day.v[1], day.v[2], day.v[3]}});
    std::vector<int> every(steps.size());
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<int>(i);
    struct Case {
        char letter;
        std::vector<int> waits, writes;  // step indices from 0
    };
    for (const Case& c : std::vector<Case>{{'I', every, every},
                                           {'H', every, every},
                                           {'D', {0, 24, 48}, {23, 47, 71}},
                                           {'M', {0, 48}, {47, 71}},
                                           {'Y', {0, 48}, {47, 71}}}) {
        long last[4] = {-1, -1, -1, -1};
        std::vector<int> waits, writes;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (CouplingDateDue(c.letter, steps[i].v, last)) {
                waits.push_back(static_cast<int>(i));
                std::copy(steps[i].v, steps[i].v + 4, last);
            }
            const bool lastStep = i + 1 == steps.size();
            if (lastStep || CouplingDateDue(c.letter, steps[lastStep ? i : i + 1].v, last))
                writes.push_back(static_cast<int>(i));
        }
        EXPECT_EQ(waits, c.waits) << c.letter;
        EXPECT_EQ(writes, c.writes) << c.letter;
    }
    // other letters never fall due
    long last[4] = {5, 1, 1, 2001}, next[4] = {6, 2, 2, 2002};
    EXPECT_FALSE(CouplingDateDue('i', next, last));
    EXPECT_FALSE(CouplingDateDue('X', next, last));
}

TEST(CouplingProtocol, DateOfTheStepAfterTheLast) {
    struct Case {
        long previous[4], current[4], next[4];
        bool ok;
    };
    for (const Case& c : std::vector<Case>{
             {{22, 31, 12, 1999}, {23, 31, 12, 1999}, {0, 1, 1, 2000}, true},    // hourly, over the year's end
             {{24, 27, 2, 2001}, {24, 28, 2, 2001}, {24, 1, 3, 2001}, true},     // daily at hour 24
             {{24, 27, 2, 2000}, {24, 28, 2, 2000}, {24, 29, 2, 2000}, true},    // leap year
             {{0, 3, 3, 2001}, {0, 4, 3, 2001}, {0, 5, 3, 2001}, true},          // daily at hour 0
             {{18, 31, 1, 2001}, {21, 31, 1, 2001}, {0, 1, 2, 2001}, true},      // three-hourly
             {{23, 31, 12, 1969}, {0, 1, 1, 1970}, {1, 1, 1, 1970}, true},
             {{-9999, -9999, -9999, -9999}, {-9999, -9999, -9999, -9999}, {}, false},
             {{0, 1, 1, 2000}, {0, 1, 1, 2000}, {}, false},                      // a one-step pass repeated
             {{0, 30, 2, 2001}, {0, 1, 3, 2001}, {}, false}}) {
        long next[4] = {};
        ASSERT_EQ(CouplingNextStepDate(c.previous, c.current, next), c.ok) << c.current[1] << "." << c.current[2];
        if (c.ok) {
            EXPECT_EQ(std::vector<long>(next, next + 4), std::vector<long>(c.next, c.next + 4))
                << c.current[1] << "." << c.current[2];
        }
    }
}

TEST(CouplingProtocol, SemaphoreFilesAppearWholeAndAlone) {
    TempDir tmp;
    std::ostringstream console;
    messagestream ms(tmp.file("d.xml"), 4, &console);
    auto write = [&](const std::string& name, const std::string& text) {
        try {
            WriteSemaphoreFile(&ms, name, text);
        } catch (int c) {
            return c;
        }
        return 0;
    };
    // A link planted under the final name is replaced, never followed.
    WriteFile(tmp.file("victim"), "keep");
    fs::create_symlink(tmp.file("victim"), tmp.file("model.sem"));
    EXPECT_EQ(write(tmp.file("model.sem"), "Command=Continue;"), 0);
    EXPECT_FALSE(fs::is_symlink(tmp.file("model.sem")));
    EXPECT_EQ(ReadFile(tmp.file("model.sem")), "Command=Continue;");
    EXPECT_EQ(ReadFile(tmp.file("victim")), "keep");
    struct stat st {};
    ASSERT_EQ(stat(tmp.file("model.sem").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IRUSR);
    // A link planted under the fixed temporary name is left alone.
    fs::create_symlink(tmp.file("victim"), tmp.file("Pluvo_Vyl_temporary_semaphore.file"));
    EXPECT_EQ(write(tmp.file("model.sem"), "Command=Finish;"), 0);
    EXPECT_EQ(ReadFile(tmp.file("model.sem")), "Command=Finish;");
    EXPECT_EQ(ReadFile(tmp.file("victim")), "keep");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) (void)e, ++files;
    EXPECT_EQ(files, 4u);  // d.xml, victim, the link and model.sem: no temporary file is left

    EXPECT_EQ(write(tmp.file("nodir/model.sem"), "Command=Continue;"), 1006);
    EXPECT_NE(console.str().find("error creating the temporary semaphore file " + tmp.file("nodir/") +
                                 "Pluvo_Vyl_temporary_semaphore.file"),
              std::string::npos)
        << console.str();
    fs::create_directory(tmp.file("dir.sem"));
    fs::create_directory(tmp.file("dir.sem/inside"));
    EXPECT_EQ(write(tmp.file("dir.sem"), "Command=Continue;"), 1006);
    EXPECT_NE(console.str().find("error renaming the temporary semaphore file to " + tmp.file("dir.sem")),
              std::string::npos);
    files = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) (void)e, ++files;
    EXPECT_EQ(files, 5u);
}

// A partner script hands over a grid and a command per step (interval I, one-step
// spin-up passes); the model answers with its grids and semaphore files.
TEST(CouplingRun, PartnerCommandsWithIntervalI) {
    const std::string writes = "2\nout_gw.asc gw Current\nout_sum.asc gw SumTotal\n";
    struct Case {
        std::string commands;
        int passes, exitCode;
        std::vector<std::string> transcript;  // lines the partner saw
        bool done;                            // "_Done" written
        std::string lastEntry;
    };
    for (const Case& c : std::vector<Case>{
             {"Continue Continue Continue",
              3,
              0,
              {"answer 1: Command=Continue;", "out_gw.asc 1: 10\t10\t10\t-9999", "out_sum.asc 1: 10\t10\t10\t-9999",
               "cpl_gw.txt 1: date: -9999--9999--9999|hour: -9999h|gw_submodel:(default); 3 zones|2\t10|5\t10|7\t10|"
               "average\t10|",
               "answer 2: Command=Continue;", "out_sum.asc 2: 30\t30\t30\t-9999", "zonestat.txt 2: 3 lines",
               "answer 3: Command=Finish;", "out_gw.asc 3: 30\t30\t30\t-9999", "out_sum.asc 3: 60\t60\t60\t-9999",
               "cpl_gw.txt 3: date: -9999--9999--9999|hour: -9999h|gw_submodel:(default); 3 zones|2\t60|5\t60|7\t60|"
               "average\t60|"},
              true,
              "exitcode 0"},
             {"Continue Finish", 4, 99, {"answer 2: Command=Finish;", "out_sum.asc 2: 30\t30\t30\t-9999"}, true,
              "exitcode 99"},
             {"Continue StopWithoutSaving", 4, 98, {"answer 1: Command=Continue;"}, false,
              "program manually killed by pressing Ctrl-C and selecting 2!"},
             // a token that merely contains "Finish" is none; the zone statistics of step 1
             // are flushed at the start of step 2 and the run goes on
             {"DontFinish SaveAndContinue Continue",
              3,
              0,
              {"answer 1: Command=Continue;", "answer 2: Command=Continue;", "zonestat.txt 2: 4 lines",
               "answer 3: Command=Finish;"},
              true,
              "exitcode 0"}}) {
        TempDir tmp;
        Prepare(tmp, Control(c.passes, Section('I', writes, "1\ncpl_gw.txt gw_submodel SumTotal\n")));
        Exchange x = RunPartner(tmp, c.commands);
        EXPECT_NE(x.transcript.find("exit=" + std::to_string(c.exitCode)), std::string::npos)
            << c.commands << "\n" << x.transcript << x.out;
        for (const std::string& line : c.transcript)
            EXPECT_NE(x.transcript.find(line + "\n"), std::string::npos) << c.commands << ": " << line << "\n"
                                                                          << x.transcript;
        EXPECT_EQ(fs::exists(tmp.file("model.sem_Done")), c.done) << c.commands;
        if (c.done) {
            EXPECT_EQ(ReadFile(tmp.file("model.sem_Done")), "Command=Finish;");
        }
        EXPECT_NE(x.out.find(c.lastEntry), std::string::npos) << c.commands << "\n" << x.out;
        if (c.exitCode == 98) {
            EXPECT_EQ(x.transcript.find("answer 2"), std::string::npos) << x.transcript;
        }
        // the partner's grid and semaphore file are gone once read
        if (c.exitCode != 98) {
            EXPECT_FALSE(fs::exists(tmp.file("in_gw.asc"))) << c.commands;
            EXPECT_FALSE(fs::exists(tmp.file("partner.sem"))) << c.commands;
        }
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
    }
}

// Hourly temperature rows over 31 December 1999 and 1 January 2000 drive the clock.
// With interval D the partner hands over a grid at the first step of each day and
// gets the day's sum and mean and the running total after its last step, with an
// end-of-day file named by the date of the step that follows. After the last step
// that is the date one step on, so the last day's file does not replace the one before.
TEST(CouplingRun, IntervalDayWithHourlySteps) {
    TempDir tmp;
    std::string stations = "hourly air temperature\nYY MM DD HH 450 820 610\nYY MM DD HH 500050 500390 500210\n"
                           "YY MM DD HH 5200020 5200280 5200150\nYY MM DD HH a b c\n";
    for (int k = 0; k < 50; ++k)
        stations += (k < 24 ? "1999 12 31 " : "2000 1 " + std::to_string(1 + (k - 24) / 24) + " ") +
                    std::to_string(k % 24) + " 1.5 4.25 -2\n";
    Prepare(tmp, BasicControlFile({{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                                   {"[standard_grids]", "1\ngw.asc gw 0 statfile=zonestat.txt statcode=2001\n"},
                                   {"[meteo_data_count]", "1\n"},
                                   {"[meteo_names]", "temperature\n"},
                                   {"[model_time]", "0\n31\n12\n1999\n23\n1\n1\n2000\n"}},
                                  "[temperature]\n1\ntemp.txt\nnone\ntemp.asc\n0\n1\ntemp.stat 1000\n9999\n2\n0.5\n"
                                  "100000\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n" +
                                      Section('D', "3\nout_sum.asc gw SumTotal_D\nout_day.asc gw Sum\nout_mean.asc gw Mean\n",
                                              "1\ncpl_mean.txt gw_submodel Mean\n")));
    WriteFile(tmp.file("temp.txt"), stations);
    Exchange x = RunPartner(tmp, "Continue Continue");
    for (const char* line :
         {"answer 1: Command=Continue;", "out_day.asc 1: 240\t240\t240\t-9999", "out_mean.asc 1: 10\t10\t10\t-9999",
          "out_sum.asc 1: 240\t240\t240\t-9999",
          "cpl_mean.txt 1: date: 2000-01-01|hour: 00h|gw_submodel:(default); 3 zones|2\t10|5\t10|7\t10|average\t10|",
          "answer 2: Command=Finish;", "out_day.asc 2: 480\t480\t480\t-9999", "out_mean.asc 2: 20\t20\t20\t-9999",
          "out_sum.asc 2: 720\t720\t720\t-9999",
          "cpl_mean.txt 2: date: 2000-01-02|hour: 00h|gw_submodel:(default); 3 zones|2\t20|5\t20|7\t20|average\t20|",
          "exit=0"})
        EXPECT_NE(x.transcript.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << x.transcript << x.out;
    EXPECT_EQ(count(x.out, "waiting for external synchronisation file partner.sem..."), 2u);
    EXPECT_EQ(AsciiRow(tmp.file("SumTotal_EndOf_Day_2000_01_01_out_sum.asc")), "240\t240\t240\t-9999");
    EXPECT_EQ(AsciiRow(tmp.file("SumTotal_EndOf_Day_2000_01_02_out_sum.asc")), "720\t720\t720\t-9999");
    size_t periodFiles = 0;
    for (const auto& e : fs::directory_iterator(tmp.path()))
        if (e.path().filename().string().rfind("SumTotal_EndOf_", 0) == 0) ++periodFiles;
    EXPECT_EQ(periodFiles, 2u);
}

// The model's semaphore files come into place by a rename only.
TEST(CouplingRun, PartnerNeverSeesAHalfWrittenSemaphoreFile) {
    ASSERT_TRUE(testsupport::HaveTool("inotifywait"));
    TempDir tmp;
    Prepare(tmp, Control(3, Section('I', "1\nout_gw.asc gw Current\n")));
    Exchange x = RunPartner(tmp, "Continue Continue Continue", true);
    ASSERT_NE(x.transcript.find("exit=0"), std::string::npos) << x.transcript << x.out;
    std::istringstream events(ReadFile(tmp.file("events.txt")));
    std::string event, name;
    int moved = 0, temporary = 0;
    while (events >> event >> name) {
        if (name == "model.sem" || name == "model.sem_Done") {
            EXPECT_EQ(event, "MOVED_TO") << name;
            ++moved;
        }
        if (name.rfind("Pluvo_Vyl_temporary_semaphore.file", 0) == 0 && event == "CREATE") ++temporary;
    }
    EXPECT_EQ(moved, 4);
    EXPECT_EQ(temporary, 4);
}

// Steps of the terminal driver: once the run waits for the partner, Ctrl-C; at the
// wait menu the partner's files appear and argv[2] is the answer.
const std::string kWaitMenuSteps = R"(
if not wait_for(lambda: b'waiting for external synchronisation file partner.sem' in out):
    finish(201)
os.kill(pid, signal.SIGINT)
for k, text in enumerate([b'Cntr-C pressed! please wait', b'Ctrl-C pressed while waiting for partner.sem',
                          b'choose one of the above options']):
    if not wait_for(lambda: text in out):
        finish(202 + k)
shutil.copy('gw.asc', 'in_gw.asc')
open('sem.tmp', 'w').write('no command here\n')
os.rename('sem.tmp', 'partner.sem')
os.write(fd, (sys.argv[2] + '\n').encode())
)";

// Ctrl-C while the model waits for the partner brings up the wait menu (in a
// terminal); without a terminal the run ends at once.
TEST(CouplingRun, CtrlCWhileWaiting) {
    struct Case {
        std::string answer;
        int exitCode;
        std::vector<std::string> entries;
    };
    for (const Case& c : std::vector<Case>{
             {"2",
              98,
              {"Exception in Modellapplication::WaitForFile() caught!\nException in Modellapplication::run() caught!",
               "Exception 98 caught at top level!\nProgram aborted with exit code 98"}},
             // the answer 3 stays and the buffers are flushed after the grids are read
             {"3", 0, {"found it! ", "exitcode 0"}},
             {"0", 0, {"found it! ", "exitcode 0"}}}) {
        TempDir tmp;
        Prepare(tmp, Control(1, Section('I', "0\n")));
        // The menu needs a terminal: the run gets a pseudo-terminal.
        WriteFile(tmp.file("t.py"), testsupport::TerminalDriver("['c.ctl']", kWaitMenuSteps));
        auto r = testsupport::Run("cd '" + tmp.path().string() + "' && timeout 90 " + testsupport::Python() +
                                  " t.py " + PLUVO_BINARY + " " + c.answer);
        std::string out = ReadFile(tmp.file("out.txt"));
        EXPECT_NE(r.output.find("exit=" + std::to_string(c.exitCode)), std::string::npos)
            << c.answer << " script status " << r.exitCode << "\n" << r.output << out;
        for (const std::string& e : c.entries) EXPECT_NE(out.find(e), std::string::npos) << c.answer << "\n" << out;
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
    }
}

namespace {

// Runs the model on c.ctl in `dir` without a terminal, waits until out.txt shows
// `waitFor` (a grep pattern), then sends `signal` until out.txt shows `endsWith`; returns
// the script's output, which ends in "exit=<the model's exit code>".
testsupport::CommandResult SignalTheWaitingRun(const TempDir& dir, const std::string& waitFor,
                                               const std::string& signal, const std::string& endsWith) {
    const std::string script =
        "cd '" + dir.path().string() + "'\n" + "timeout 60 " + PLUVO_BINARY +
        " c.ctl < /dev/null > out.txt 2>&1 &\n"
        "pid=$!\n"
        "trap 'kill -9 $pid 2>/dev/null' EXIT\n"
        "for i in $(seq 600); do grep -q '" + waitFor + "' out.txt && break; sleep 0.05; done\n"
        "for i in $(seq 200); do kill -" + signal + " $pid 2>/dev/null || break; "
        "grep -q '" + endsWith + "' out.txt && break; sleep 0.05; done\n"
        "wait $pid\n"
        "echo \"exit=$?\"\n";
    WriteFile(dir.file("t.sh"), script);
    return testsupport::Run("timeout 90 bash '" + dir.file("t.sh") + "'");
}

}  // namespace

// SIGTERM while the model waits for the partner before its first step, and Ctrl-C
// without a terminal, end the wait and the run, with a well-formed diagnostics file
// (after a step, see coupled_restart_test.cpp).
TEST(CouplingRun, TerminationWhileWaiting) {
    const struct {
        std::string signal;
        int exitCode;
        std::string message;
    } cases[] = {{"TERM", 143, "signal SIGTERM received while waiting for partner.sem: the run ends"},
                 {"INT", 99, "Ctrl-C with standard input not a terminal while waiting for partner.sem: the run ends"}};
    for (const auto& c : cases) {
        TempDir tmp;
        Prepare(tmp, Control(1, Section('I', "0\n")));
        auto r = SignalTheWaitingRun(tmp, "waiting for external synchronisation file partner.sem", c.signal,
                                     "the run ends");
        const std::string out = ReadFile(tmp.file("out.txt"));
        EXPECT_NE(r.output.find("exit=" + std::to_string(c.exitCode)), std::string::npos) << r.output << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
    }
}

// SIGTERM while the model opens the partner's grid, a named pipe the partner has not
// opened to write yet: the run ends as at the wait for the partner's semaphore file,
// answering Command=Finish; (the opening once failed: "error opening", error 21).
TEST(CouplingRun, TerminationWhileOpeningANamedPipeOfThePartner) {
    TempDir tmp;
    Prepare(tmp, Control(1, Section('I', "0\n")));
    ASSERT_EQ(testsupport::Run("mkfifo '" + tmp.file("in_gw.asc") + "'").exitCode, 0);
    WriteFile(tmp.file("partner.sem"), "Command=Continue;\n");
    auto r = SignalTheWaitingRun(tmp, "found it!", "TERM", "the run ends\\|Exception");
    const std::string out = ReadFile(tmp.file("out.txt"));
    EXPECT_NE(r.output.find("exit=143"), std::string::npos) << r.output << out;
    EXPECT_NE(out.find("signal SIGTERM received while opening the partner's grids: the run ends"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("error opening"), std::string::npos) << out;
    EXPECT_NE(ReadFile(tmp.file("model.sem")).find("Command=Finish;"), std::string::npos);
    EXPECT_EQ(testsupport::Run("xmllint --noout '" + tmp.file("Pluvo_Diag.xml") + "'").exitCode, 0);
}
