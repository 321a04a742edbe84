// Whole runs of the example basin whose outputs are named like their inputs, and runs
// that share an output folder: an output never replaces an input, one folder serves
// one run at a time, and a missing folder is named as such.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

testsupport::CommandResult pluvo(const TempDir& dir, const std::string& args) {
    return testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " " + args);
}

// text with the first occurrence of from replaced by to (the test fails without one).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

// Outputs named like an input (control file, grid, station file), in any spelling, stop
// the run at set-up with an error naming both; the input is left as it was. The example
// itself (outputs beside its inputs) runs.
TEST(OutputsNeverReplaceInputs, ExampleBasinOutputsNamedLikeInputs) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    const struct {
        std::string from, to;
        std::string input;    // must stay unchanged
        std::string message;  // "<what> <output> would overwrite the <kind> <input>"
    } cases[] = {
        {"SP 1 file = reservoir_1.txt", "SP 1 file = control.txt", "control.txt",
         "reservoir result file ./control.txt would overwrite the control file control.txt"},
        {"etp.stat 5001", "dem.asc 5001", "dem.asc", "statistics file ./dem.asc would overwrite the grid"},
        {"AL 1 = extern abstraction_1.txt", "AL 1 = extern zones.asc", "zones.asc",
         "abstraction result file ./zones.asc would overwrite the grid"},
        {"theta.txt     # detail file", "temperature_daily.txt   # detail file", "temperature_daily.txt",
         "soil detail file ./temperature_daily.txt would overwrite the station file ./temperature_daily.txt"},
        {"Qstat.txt 2001", "precipitation_daily.txt 2001", "precipitation_daily.txt",
         "statistics file ./precipitation_daily.txt would overwrite the station file ./precipitation_daily.txt"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        WriteFile(dir.file("control.txt"), Replaced(oneDay, c.from, c.to));
        const std::string before = ReadFile(dir.file(c.input));
        const auto r = pluvo(dir, "control.txt");
        EXPECT_EQ(r.exitCode, 26) << c.to << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.to << "\n" << r.output;
        EXPECT_EQ(r.output.find("end of initialization reached"), std::string::npos) << c.to;
        EXPECT_EQ(ReadFile(dir.file(c.input)), before) << c.to;
    }

    {
        // The channel tables are written in the folder the program runs in; one named
        // like an input is refused as well.
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        std::filesystem::copy_file(dir.file("wind_daily.txt"), dir.file("wq_table.001"));
        WriteFile(dir.file("control.txt"), Replaced(oneDay, "$inpath//wind_daily.txt", "wq_table.001"));
        const std::string before = ReadFile(dir.file("wq_table.001"));
        const auto r = pluvo(dir, "control.txt");
        EXPECT_EQ(r.exitCode, 26) << r.output;
        EXPECT_NE(r.output.find("channel table wq_table.001 would overwrite the station file"), std::string::npos)
            << r.output;
        EXPECT_EQ(ReadFile(dir.file("wq_table.001")), before);
    }

    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    WriteFile(dir.file("control.txt"), oneDay);
    const auto r = pluvo(dir, "control.txt");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("wq_table.001")));
}

// Grids written per month or year under dated names (units 6, 7) get their own name at
// a run's last step inside their period only where a restart reads them: land use and
// elevation, read as inputs, with monthly and yearly maps leave no "landuse.asc.out" or
// "dem.asc.out" (they once did at every run's end), while the snow storage, a start
// state, with its monthly maps leaves its end state.
TEST(OutputsNeverReplaceInputs, DatedMapsOfInputGridsLeaveNoEndStateCopy) {
    const std::string days = testsupport::ExampleControlToJanuaryDay(3);
    ASSERT_FALSE(days.empty());
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = Replaced(days, "landuse.asc landuse 1 writecode = 0", "landuse.asc landuse 1 writecode = 6");
    control = Replaced(control, "dem.asc elevation 1 writecode = 0", "dem.asc elevation 1 writecode = 7");
    ASSERT_NE(control.find("6                         # at the end of every month (snow_storage_total"),
              std::string::npos);
    WriteFile(dir.file("control.txt"), control);
    const auto r = pluvo(dir, "control.txt");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("landuse.asc.out")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("dem.asc.out")));
    EXPECT_EQ(r.output.find("which this run has read; it is written to"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("snow_storage_total.asc")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("landuse_20120103.024")));
}

// A second run in a folder that a run holds stops at once naming the folder and the
// holder; the hold of a killed run does not block the next one; runs of one process
// follow each other in one folder; a missing output folder is named as a folder.
TEST(OneRunPerOutputFolder, SecondRunStaleLockAndMissingFolder) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::filesystem::create_directory(dir.file("out"));
    const std::string inOut = Replaced(oneDay, "$set $outpath = ./", "$set $outpath = out/");
    // The first run goes on for years; it is killed below.
    WriteFile(dir.file("long.txt"), Replaced(testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) +
                                                                   "/examples/basin/control.txt"),
                                             "$set $outpath = ./", "$set $outpath = out/"));
    WriteFile(dir.file("day.txt"), inOut);
    WriteFile(dir.file("day2.txt"), inOut);
    const auto started = testsupport::Run("cd '" + dir.path().string() + "' && (" + PLUVO_BINARY +
                                          " long.txt -diagfile:long.xml > long.out 2>&1 < /dev/null & echo $! > long.pid)");
    ASSERT_EQ(started.exitCode, 0) << started.output;
    const std::string lock = dir.file("out/pluvo.lock");
    for (int i = 0; i < 600 && ReadFile(lock).find("control file") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string pid = ReadFile(dir.file("long.pid")).substr(0, ReadFile(dir.file("long.pid")).find('\n'));
    ASSERT_NE(ReadFile(lock).find("pid " + pid + "\n"), std::string::npos) << ReadFile(lock);

    auto r = pluvo(dir, "day.txt -diagfile:day.xml");
    EXPECT_EQ(r.exitCode, 26) << r.output;
    EXPECT_NE(r.output.find("the output folder out/ is in use by another run (pid " + pid + ", control file " +
                            std::filesystem::weakly_canonical(dir.file("long.txt")).string() + ")"),
              std::string::npos)
        << r.output;
    // Its default diagnostics file is another run's as well.
    r = pluvo(dir, "day.txt -diagfile:long.xml");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("the diagnostics file long.xml is in use by another run"), std::string::npos) << r.output;

    kill(std::stoi(pid), SIGKILL);
    for (int i = 0; i < 100 && kill(std::stoi(pid), 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The killed run's lock file stays, its lock is gone: two runs of one process follow.
    r = pluvo(dir, "day.txt day2.txt -diagfile:day.xml");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The channel tables stay in the folder the program runs in, as the lake tables do.
    EXPECT_TRUE(std::filesystem::exists(dir.file("wq_table.001")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/wq_table.001")));

    WriteFile(dir.file("nowhere.txt"), Replaced(oneDay, "$set $outpath = ./", "$set $outpath = nowhere/"));
    r = pluvo(dir, "nowhere.txt -diagfile:day.xml");
    EXPECT_EQ(r.exitCode, 26) << r.output;
    EXPECT_NE(r.output.find("the output folder nowhere/ does not exist"), std::string::npos) << r.output;
}

// A run refused at its set-up (its zone grid missing, as in a project moved away from
// the paths its control file names) leaves its output folder as it found it: the lock
// file it made goes; one an earlier run left stays.
TEST(OneRunPerOutputFolder, ARefusedRunLeavesTheFolderAsItFoundIt) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::filesystem::create_directory(dir.file("out"));
    WriteFile(dir.file("moved.txt"), Replaced(Replaced(oneDay, "$set $outpath = ./", "$set $outpath = out/"),
                                              "$inpath//zones.asc", "$inpath//moved/zones.asc"));
    auto r = pluvo(dir, "moved.txt -diagfile:moved.xml");
    EXPECT_EQ(r.exitCode, 21) << r.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << r.output;
    WriteFile(dir.file("out/pluvo.lock"), "");
    r = pluvo(dir, "moved.txt -diagfile:moved.xml");
    EXPECT_EQ(r.exitCode, 21) << r.output;
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/pluvo.lock")));
}

// The output folder as written: an existing folder named without its closing "/" is
// that folder; a name followed by more words is its first word, and a WARNING names the
// words left out (also for the folder of the start state and a symbol's value); a
// prefix that is no folder is used as written, with a warning, also in front of the
// grids named after a zone grid written as "./zones.asc".
TEST(OutputFolder, NamedWithoutSlashWithMoreWordsOrAsAPrefix) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    const std::string option = "DefaultOutputDirectory = $outpath";
    // line of the control file text that holds what
    auto lineOf = [](const std::string& text, const std::string& what) {
        return std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(text.find(what)), '\n'));
    };
    {
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        std::filesystem::create_directory(dir.file("out"));
        WriteFile(dir.file("c.txt"), Replaced(oneDay, option, "DefaultOutputDirectory = ./out"));
        const auto r = pluvo(dir, "c.txt");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("DefaultOutputDirectory \"./out\" is taken as the folder \"./out/\""),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(std::filesystem::exists(dir.file("out/qd.stat")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("outqd.stat")));
    }
    {
        // "./res2" is no folder: a prefix.
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        const std::string text = Replaced(oneDay, option,
                                          "DefaultOutputDirectory = ./res2 other words\n"
                                          "InitialStateDirectory = ./ two words ; and a comment");
        WriteFile(dir.file("c.txt"), text);
        const auto r = pluvo(dir, "c.txt");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("c.txt, line " + lineOf(text, "DefaultOutputDirectory") +
                                ": DefaultOutputDirectory is one word: \"./res2\" is taken, and the words after it "
                                "(\"other words\") are left out"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("c.txt, line " + lineOf(text, "InitialStateDirectory") +
                                ": InitialStateDirectory is one word: \"./\" is taken, and the words after it "
                                "(\"two words ; and a comment\") are left out"),
                  std::string::npos)
            << r.output;
        EXPECT_TRUE(std::filesystem::exists(dir.file("res2qd.stat")));
        EXPECT_TRUE(std::filesystem::exists(dir.file("res2zones.$rca")));
    }
    {
        // A symbol's value cut at the blank: "./my" is a prefix.
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        const std::string text = Replaced(oneDay, "$set $outpath = ./", "$set $outpath = ./my out/");
        WriteFile(dir.file("c.txt"), text);
        const auto r = pluvo(dir, "c.txt");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("c.txt, line " + lineOf(text, "$set $outpath") +
                                ": the value of symbol $outpath is one word: \"./my\" is taken, and the words after "
                                "it (\"out/\") are left out"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("DefaultOutputDirectory \"./my\" (control file c.txt, line "), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("error creating"), std::string::npos) << r.output;
        EXPECT_TRUE(std::filesystem::exists(dir.file("myqd.stat")));
        EXPECT_TRUE(std::filesystem::exists(dir.file("myzones.$rca")));
    }
    {
        // A prefix in front of the grids named after "./zones.asc" and "./dem.asc".
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        WriteFile(dir.file("c.txt"), Replaced(oneDay, option, "DefaultOutputDirectory = ./run1_"));
        const auto r = pluvo(dir, "c.txt");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("DefaultOutputDirectory \"./run1_\" (control file c.txt, line "),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("is no existing folder and does not end with \"/\""), std::string::npos) << r.output;
        for (const char* name : {"run1_qd.stat", "run1_zones.$rca", "run1_zones.$cx", "run1_dem.$sl"})
            EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    }
}

// Two outputs of one run named to one file stop the run at set-up with error 26 naming
// both outputs and the file, however the file is spelt, instead of mixing their lines in
// one file; the groundwater case is the example's own with boundaryStatistics named
// like the soil's runoff statistic.
TEST(OutputsNeverShareAFile, TwoOutputsNamedToOneFile) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(2);
    ASSERT_FALSE(oneDay.empty());
    const std::string groundwater =
        Replaced(oneDay, "0               # switch: on in the groundwater run", "1  # switch");
    const struct {
        std::string control;
        std::vector<std::pair<std::string, std::string>> replace;
        std::string message;
    } cases[] = {
        {groundwater,
         {{"boundaryStatistics = gw_boundary.stat", "boundaryStatistics = qg.stat"}},
         "the statistics file ./qg.stat of boundaryStatistics in [groundwater_tuning] is the file ./qg.stat, which "
         "the QG statistic of [unsatzon_model] writes as its statistics file"},
        {oneDay,
         {{"precipitation.stat 5001", "temperature.stat 5001"}},
         "the statistics file ./temperature.stat of the statistic of [precipitation] is the file ./temperature.stat, "
         "which the statistic of [temperature] writes as its statistics file"},
        // The same file under another spelling, and through a link.
        {oneDay,
         {{"qi.stat                 5001", "././qd.stat  5001"}},
         "the statistics file ./././qd.stat of the QI statistic of [unsatzon_model] is the file ./qd.stat, which "
         "the QD statistic of [unsatzon_model] writes"},
        {oneDay,
         {{"qi.stat                 5001", "link.stat  5001"}},
         "the statistics file ./link.stat of the QI statistic of [unsatzon_model] is the file ./qd.stat"},
        {oneDay,
         {{"precipitation.asc               # result grid", "temperature.asc  # result grid"}},
         "the result grid ./temperature.asc of precipitation in [precipitation] is the file ./temperature.asc, which "
         "temperature in [temperature] writes as its result grid"},
        {oneDay,
         {{"SP 1 file = reservoir_1.txt", "SP 1 file = qg.stat"}},
         "the reservoir result file ./qg.stat of SP 1 in [routing_model] (routing description"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        std::filesystem::create_symlink("qd.stat", dir.file("link.stat"));
        std::string control = c.control;
        for (const auto& [from, to] : c.replace) control = Replaced(control, from, to);
        WriteFile(dir.file("control.txt"), control);
        const auto r = pluvo(dir, "control.txt");
        EXPECT_EQ(r.exitCode, 26) << c.message << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("end of initialization reached"), std::string::npos) << c.message;
    }

    // The groundwater set-up with its own names runs, and its statistics hold one title each.
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    WriteFile(dir.file("control.txt"), groundwater);
    const auto r = pluvo(dir, "control.txt");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* file : {"qg.stat", "gw_boundary.stat"})
        EXPECT_EQ(testsupport::Count(ReadFile(dir.file(file)), "_submodel:"), 1u) << file;
}

// The diagnostics file, the storage content file and the channel tables are outputs as
// well: a statistic named like one of them (or -diagfile: naming a statistic) stops the
// run at set-up naming both, and the diagnostics file stays well-formed XML. A device
// such as /dev/null is no file two outputs could spoil: two statistics may go there.
TEST(OutputsNeverShareAFile, TheDiagnosticsStorageAndChannelTableFiles) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    const std::string qg = "qg.stat                 5001";
    const struct {
        std::string statistic, args, message, diag;
    } cases[] = {
        {"qg.stat", "-diagfile:qg.stat",
         "the statistics file ./qg.stat of the QG statistic of [unsatzon_model] is the file qg.stat, which the "
         "program writes as its diagnostics file",
         "qg.stat"},
        {"Pluvo_Diag.xml", "",
         "the statistics file ./Pluvo_Diag.xml of the QG statistic of [unsatzon_model] is the file Pluvo_Diag.xml, "
         "which the program writes as its diagnostics file",
         "Pluvo_Diag.xml"},
        {"storage.txt_0", "",
         "the statistics file ./storage.txt_0 of the QG statistic of [unsatzon_model] is the file ./storage.txt_0, "
         "which [unsatzon_model] writes as its storage content file",
         "Pluvo_Diag.xml"},
        {"wq_table.001", "",
         "the channel table wq_table.001 of the channel tables of [routing_model] is the file ./wq_table.001, which "
         "the QG statistic of [unsatzon_model] writes as its statistics file",
         "Pluvo_Diag.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statistic);
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        WriteFile(dir.file("control.txt"), Replaced(oneDay, qg, c.statistic + " 5001"));
        const auto r = pluvo(dir, "control.txt " + c.args);
        EXPECT_EQ(r.exitCode, 26) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("end of initialization reached"), std::string::npos);
        EXPECT_EQ(testsupport::Run("xmllint --noout '" + dir.file(c.diag) + "'").exitCode, 0);
    }

    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    WriteFile(dir.file("control.txt"), Replaced(Replaced(oneDay, qg, "/dev/null 5001"),
                                                "qd.stat                 5001", "/dev/null 5001"));
    const auto r = pluvo(dir, "control.txt");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A named pipe that no program reads cannot take an output (its opening would hold the
// run until a reader comes): the run stops naming the output and the path, as does such
// a pipe given as the diagnostics file. The storage content file, which is written whole
// under a temporary name and renamed, is never written through a pipe. /dev/null still
// takes outputs.
TEST(OutputsAreFiles, AnOutputOnANamedPipeWithoutAReaderIsRefused) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    const struct {
        std::string fifo, args, message;
        int code;
    } cases[] = {
        {"qg.stat", "",
         "the statistics file ./qg.stat is a named pipe (FIFO) that no program reads: nothing could be written to it",
         26},
        {"storage.txt_0", "",
         "the storage content file ./storage.txt_0 is a named pipe (FIFO), not a file: outputs are written to files "
         "(or to a character device such as /dev/null), and a storage content file is written whole under its name",
         26},
        {"diag.xml", "-diagfile:diag.xml",
         "ERROR: the diagnostics file diag.xml is a named pipe (FIFO) that no program reads; nothing is written to it",
         2},
        {"Pluvo_Diag.xml", "",
         "ERROR: the diagnostics file Pluvo_Diag.xml is a named pipe (FIFO) that no program reads", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo);
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        WriteFile(dir.file("control.txt"), oneDay);
        ASSERT_EQ(::mkfifo(dir.file(c.fifo).c_str(), 0644), 0);
        // (Without the refusal the run waits for a reader: the timeout ends it.)
        // (The watchdog's output goes elsewhere, so that its sleep holds no pipe of the run's.)
        const auto r = pluvo(dir, "control.txt " + c.args + " & p=$!; ( sleep 120; kill -9 $p ) >/dev/null 2>&1 & "
                                  "w=$!; wait $p; e=$?; kill $w 2>/dev/null; exit $e");
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

// A program that reads a pipe and goes away before the run ends: the writes fail (the
// pipe is broken) instead of the process being ended by SIGPIPE without a word and
// without its state. The diagnostics file read through a named pipe by a reader that
// takes its first 300 bytes: the rest of the entries go to the console, said once, and
// the run writes every output and its state.
TEST(OutputsAreFiles, APipeWhoseReaderGoesAwayIsAWriteErrorNotTheEndOfTheRun) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    WriteFile(dir.file("control.txt"), oneDay);
    ASSERT_EQ(::mkfifo(dir.file("diag.xml").c_str(), 0644), 0);
    const auto r = testsupport::Run("cd '" + dir.path().string() + "' && { head -c 300 diag.xml > /dev/null & c=$!; "
                                    "sleep 1; " + PLUVO_BINARY + " control.txt -diagfile:diag.xml > out.txt & p=$!; "
                                    "( sleep 120; kill -9 $p $c ) >/dev/null 2>&1 & w=$!; wait $p; e=$?; wait $c; "
                                    "kill $w 2>/dev/null; exit $e; }");
    const std::string out = testsupport::ReadFile(dir.file("out.txt"));
    EXPECT_EQ(r.exitCode, 0) << r.output << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_NE(out.find("ERROR: the diagnostics file diag.xml cannot be written (Broken pipe); the entries from here "
                       "on go to the console only"),
              std::string::npos)
        << out.substr(0, 3000);
    EXPECT_NE(out.find("o.k.\n\nthe end."), std::string::npos);
    EXPECT_FALSE(testsupport::ReadFile(dir.file("Qstat.txt")).empty());
    EXPECT_FALSE(testsupport::ReadFile(dir.file("storage.txt_0")).empty());
}

// A statistics file read through a named pipe by a program that takes its first bytes and
// goes away: its writes went into the pipe's buffer and never failed, so the run ended
// with 0 though the reader lost the rest. The run waits at its end until each pipe's
// reader has taken what was written; a reader gone before that is a failed write (16)
// naming the file and the bytes it did not read, the state written all the same. A
// reader that takes everything leaves the run at 0.
TEST(OutputsAreFiles, AStatisticsPipeWhoseReaderLeavesEarlyIsAFailedWrite) {
    const std::string tenDays = testsupport::ExampleControlToJanuaryDay(10);
    ASSERT_FALSE(tenDays.empty());
    const struct {
        const char* reader;
        int exitCode;
        const char* said;  // "" none
    } cases[] = {
        {"head -c 300", 16,
         "cannot close ./etp.stat (Broken pipe): the reader of the statistics file (a named pipe) went away before "
         "reading the last "},
        {"cat", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        WriteFile(dir.file("control.txt"), tenDays);
        ASSERT_EQ(::mkfifo(dir.file("etp.stat").c_str(), 0644), 0);
        const auto r = testsupport::Run("cd '" + dir.path().string() + "' && { " + c.reader +
                                        " etp.stat > got.txt & c=$!; sleep 1; " + PLUVO_BINARY +
                                        " control.txt > out.txt & p=$!; ( sleep 120; kill -9 $p $c ) >/dev/null 2>&1 "
                                        "& w=$!; wait $p; e=$?; wait $c; kill $w 2>/dev/null; exit $e; }");
        const std::string out = testsupport::ReadFile(dir.file("out.txt"));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        if (*c.said) {
            EXPECT_NE(out.find(c.said), std::string::npos) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        }
        EXPECT_FALSE(testsupport::ReadFile(dir.file("storage.txt_0")).empty());
        if (c.exitCode == 0) {
            EXPECT_EQ(testsupport::Count(testsupport::ReadFile(dir.file("got.txt")), "\n"), 3u + 10u);
        }
    }
}

// A pipe that a program reads takes an output as a file does: a statistics file on a
// named pipe read by cat, and the diagnostics file on the standard output piped to cat
// ("-diagfile:/dev/stdout | ..."), each give the reader what the file would hold.
TEST(OutputsAreFiles, AnOutputOnAPipeWithAReaderIsWritten) {
    const std::string oneDay = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(oneDay.empty());
    // The statistics file as a run writes it into a file.
    TempDir plain;
    testsupport::CopyExampleBasin(plain);
    WriteFile(plain.file("control.txt"), oneDay);
    ASSERT_EQ(pluvo(plain, "control.txt").exitCode, 0);
    const std::string expected = testsupport::ReadFile(plain.file("qg.stat"));
    ASSERT_FALSE(expected.empty());
    {
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        WriteFile(dir.file("control.txt"), oneDay);
        ASSERT_EQ(::mkfifo(dir.file("qg.stat").c_str(), 0644), 0);
        const auto r = testsupport::Run("cd '" + dir.path().string() + "' && { cat qg.stat > qg_copy.stat & c=$!; "
                                        "sleep 1; " + PLUVO_BINARY + " control.txt & p=$!; ( sleep 120; kill -9 $p "
                                        "$c ) >/dev/null 2>&1 & w=$!; wait $p; e=$?; wait $c; kill $w 2>/dev/null; "
                                        "exit $e; }");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(testsupport::ReadFile(dir.file("qg_copy.stat")), expected);
    }
    {
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        WriteFile(dir.file("control.txt"), oneDay);
        const auto r = testsupport::Run("cd '" + dir.path().string() + "' && ( " + PLUVO_BINARY +
                                        " control.txt -diagfile:/dev/stdout; echo $? > rc.txt ) | cat > diag.xml");
        EXPECT_EQ(testsupport::ReadFile(dir.file("rc.txt")), "0\n") << r.output;
        const std::string diag = testsupport::ReadFile(dir.file("diag.xml"));
        EXPECT_NE(diag.find("<Diag version=\"1.2\""), std::string::npos) << diag.substr(0, 2000);
        EXPECT_NE(diag.find("the end."), std::string::npos) << diag.substr(diag.size() > 2000 ? diag.size() - 2000 : 0);
        EXPECT_NE(diag.find("</Diag>"), std::string::npos);
    }
}
