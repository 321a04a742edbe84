// Restarts of whole runs of the example basin: the run cut at a step inside the period
// (not a month end) and continued from the state files of its first part gives the
// straight run's outputs of the second part to the byte, daily with surface routing on
// and hourly with a split at an hour of the day; and a restart checks what it reads
// (the state's date against the run's start, the saved blocks against the modules on,
// every state value finite and within its range).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "table_compare.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using testsupport::DatedRows;

using testsupport::Tools;

using testsupport::Lines;

testsupport::CommandResult Pluvo(const fs::path& dir, const std::string& control) {
    return testsupport::Run("cd " + dir.string() + " && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " + control +
                            " -diagfile:diag.xml");
}

// The example's daily control file (or its hourly variant, made beside it) split into a
// straight run, a first part to `split` and a rerun from the step after it, each in a
// folder of its own; the state files of the first part are copied to the rerun.
struct restartcase {
    testsupport::TempDir dir;
    fs::path straight, first, rerun;
    std::string control = "control.txt";
    testsupport::CommandResult straightRun, firstRun, rerunRun;

    // edit: changes to the control file before it is split (the text of the file).
    void prepare(bool hourly, const std::string& start, const std::string& split, const std::string& end,
                 const std::function<void(std::string&)>& edit = {}) {
        straight = dir.path() / "straight";
        first = dir.path() / "first";
        rerun = dir.path() / "rerun";
        for (const fs::path& p : {straight, first, rerun}) {
            fs::create_directory(p);
            for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
                fs::copy_file(e.path(), p / e.path().filename());
        }
        if (hourly) {
            // Three days from 1 July 2010 (the hourly normals' year).
            for (const fs::path& p : {straight, first, rerun}) {
                const auto r = testsupport::Run("cd " + p.string() + " && " + Tools() +
                                                "make_hourly_control.py control.txt control_hourly.txt 7 1 3");
                ASSERT_EQ(r.exitCode, 0) << r.output;
            }
            control = "control_hourly.txt";
        }
        std::string text = testsupport::ReadFile((straight / control).string());
        if (edit) edit(text);
        testsupport::WriteFile((straight / control).string(), text);
        const auto made = testsupport::Run("cd " + straight.string() + " && " + Tools() + "make_restart_controls.py " +
                                           control + " " + (first / "first.txt").string() + " " +
                                           (rerun / "rerun.txt").string() + " " + split + " " + end + " " + start);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        // The straight run: the whole period, its states written at its end as the first part's
        // (the first part of a split at the end; the rerun after it, to a later end, is not run).
        const auto whole = testsupport::Run("cd " + straight.string() + " && " + Tools() +
                                            "make_restart_controls.py " + control + " straight.txt unused.txt " + end +
                                            " 2099-12-31 " + start);
        ASSERT_EQ(whole.exitCode, 0) << whole.output;
    }

    void runFirstAndStraight() {
        straightRun = Pluvo(straight, "straight.txt");
        firstRun = Pluvo(first, "first.txt");
    }

    // The state files of the first part, as the example's tool lists them.
    std::vector<std::string> stateFiles() const {
        const auto list = testsupport::Run(Tools() + "make_restart_controls.py --state-files " +
                                           (first / "first.txt").string());
        EXPECT_EQ(list.exitCode, 0) << list.output;
        std::vector<std::string> names;
        std::istringstream words(list.output);
        for (std::string f; words >> f;) names.push_back(f);
        return names;
    }

    // Copies the state files of the first part to the rerun's folder.
    void copyState() {
        for (const std::string& f : stateFiles()) {
            ASSERT_TRUE(fs::exists(first / f)) << f << " was not written by the first part";
            fs::copy_file(first / f, rerun / f, fs::copy_options::overwrite_existing);
        }
    }
};

// Dated rows of a table (first word a year).
// The last `rows` lines of every statistics file and of Qstat.txt of the rerun that has
// one row per step equal the straight run's; returns how many files were compared.
// Statistics over longer periods (a day of hours, a month) are left out: their period
// spans the split.
int CompareOutputs(const restartcase& c, size_t rows) {
    int files = 0;
    for (const auto& e : fs::directory_iterator(c.rerun)) {
        const std::string name = e.path().filename().string();
        const bool table = name == "Qstat.txt" || e.path().extension() == ".stat";
        if (!table || !fs::exists(c.straight / name)) continue;
        const auto tail = Lines(testsupport::ReadFile(e.path().string()));
        const auto all = Lines(testsupport::ReadFile((c.straight / name).string()));
        if (DatedRows(tail) != rows) continue;
        if (all.size() < rows) {
            ADD_FAILURE() << name << ": fewer than " << rows << " lines in the straight run";
            continue;
        }
        ++files;
        for (size_t i = 0; i < rows; ++i)
            EXPECT_EQ(tail[tail.size() - rows + i], all[all.size() - rows + i]) << name << ", row " << i;
    }
    return files;
}

// Every state file the rerun wrote at its end (".out" beside the one it read) equals
// the straight run's, byte for byte; returns how many were compared.
int CompareEndStates(const restartcase& c) {
    const auto list = testsupport::Run(Tools() + "make_restart_controls.py --state-files " +
                                       (c.first / "first.txt").string());
    int files = 0;
    std::istringstream names(list.output);
    for (std::string f; names >> f;) {
        const fs::path written = fs::exists(c.rerun / (f + ".out")) ? c.rerun / (f + ".out") : c.rerun / f;
        ++files;
        EXPECT_TRUE(testsupport::ReadFile(written.string()) == testsupport::ReadFile((c.straight / f).string()))
            << f << " at the end of the rerun differs from the straight run's";
    }
    return files;
}

// Whether the velocity stack (ASCII: twelve header lines, then levels 0..10 per cell)
// holds a velocity other than 0 and nodata on levels 1..8.
bool AnyVelocity(const fs::path& file) {
    const auto lines = Lines(testsupport::ReadFile(file.string()));
    for (size_t i = 12, level = 0; i < lines.size(); ++i, level = (level + 1) % 11)
        if (level >= 1 && level <= 8 && lines[i] != "0" && lines[i] != "-9999") return true;
    return false;
}

}  // namespace

// Surface routing on (method 2, as the example): its velocities are state as much as its
// flow-time zones. A wet start (the water table below the top layer, 50 mm standing on
// every cell) leaves water running on the surface at the split after two days.
TEST(ExampleRestart, DailyWithSurfaceRoutingSplitInsideAMonthEqualsTheStraightRun) {
    restartcase c;
    c.prepare(false, "2012-03-13", "2012-03-14", "2012-03-16", [](std::string& t) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"\n2           # ini_gw_level",
                                                                           "\n9           # ini_gw_level"},
                                       {"SurfStorSiltingUp readcode = 0 ; defaultValue = 0 ;",
                                        "SurfStorSiltingUp readcode = 0 ; defaultValue = 50 ;"}}) {
            const size_t at = t.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            t.replace(at, from.size(), to);
        }
    });
    c.runFirstAndStraight();
    ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    EXPECT_TRUE(AnyVelocity(c.first / "sr_velocity.stk"));  // water runs at the split
    c.copyState();
    const auto rerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_EQ(rerun.output.find("the storage content file"), std::string::npos) << rerun.output;
    EXPECT_EQ(rerun.output.find("no velocity stack"), std::string::npos) << rerun.output;
    EXPECT_GE(CompareOutputs(c, 2), 40);
    EXPECT_GE(CompareEndStates(c), 20);
}

// 50 mm standing on every cell at the start with surface routing off: the soil takes
// the water in (with the silting-up model on, through the step's water input), and the
// rerun starts from the water the first part left standing, not from the 50 mm again.
TEST(ExampleRestart, StandingWaterAtTheStartEntersOnceWhicheverModulesAreOn) {
    for (const bool siltingUp : {false, true}) {
        SCOPED_TRACE(siltingUp ? "silting-up on" : "silting-up off");
        restartcase c;
        c.prepare(false, "2012-01-11", "2012-01-12", "2012-01-14", [&](std::string& t) {
            std::vector<std::pair<std::string, std::string>> edits = {
                {"SurfStorSiltingUp readcode = 0 ; defaultValue = 0 ;",
                 "SurfStorSiltingUp readcode = 0 ; defaultValue = 50 ;"},
                {"[SurfaceRoutingModel]\n1 ", "[SurfaceRoutingModel]\n0 "}};
            if (!siltingUp) edits.push_back({"[SiltingUpModel]\n1 ", "[SiltingUpModel]\n0 "});
            for (const auto& [from, to] : edits) {
                const size_t at = t.find(from);
                ASSERT_NE(at, std::string::npos) << from;
                t.replace(at, from.size(), to);
            }
        });
        c.runFirstAndStraight();
        ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
        ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
        c.copyState();
        const auto rerun = Pluvo(c.rerun, "rerun.txt");
        ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
        EXPECT_GE(CompareOutputs(c, 2), 30);
    }
}

// A chain of three restarts in one folder, split at two days inside January (the snow
// lies, water runs on the surface): every part writes its state under the names it read
// it from, so the third part starts from the second's state throughout and equals the
// straight run. The storage content file lists the files written with its state; a
// state file that is not among them is named.
TEST(ExampleRestart, ChainOfThreePartsInOneFolderEqualsTheStraightRun) {
    restartcase c;
    const auto wet = [](std::string& t) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"\n2           # ini_gw_level",
                                                                           "\n9           # ini_gw_level"},
                                       {"SurfStorSiltingUp readcode = 0 ; defaultValue = 0 ;",
                                        "SurfStorSiltingUp readcode = 0 ; defaultValue = 50 ;"}}) {
            const size_t at = t.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            t.replace(at, from.size(), to);
        }
    };
    c.prepare(false, "2012-01-13", "2012-01-18", "2012-01-21", wet);
    const fs::path chain = c.rerun;  // parts 1 and 2 run here before the third
    const std::string control = (c.straight / c.control).string();
    for (const auto& [made, split, end] : {std::tuple{"part1.txt", "2012-01-15", "2012-01-18"},
                                           {"part2.txt", "2012-01-15", "2012-01-18"}}) {
        // make_restart_controls.py writes the first part to its second name, the rerun to its third.
        const bool first = std::string(made) == "part1.txt";
        const auto r = testsupport::Run(Tools() + "make_restart_controls.py " + control + " " +
                                        (first ? (chain / made).string() : std::string("/dev/null")) + " " +
                                        (first ? std::string("/dev/null") : (chain / made).string()) + " " + split +
                                        " " + end + " 2012-01-13");
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    c.straightRun = Pluvo(c.straight, "straight.txt");
    ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
    for (const char* part : {"part1.txt", "part2.txt", "rerun.txt"}) {
        const auto run = Pluvo(chain, part);
        ASSERT_EQ(run.exitCode, 0) << part << ":\n" << run.output;
        EXPECT_EQ(run.output.find(", which this run has read; it is written to"), std::string::npos) << part << run.output;
        EXPECT_EQ(run.output.find("is not one of the files written with the start state"), std::string::npos)
            << part << run.output;
    }
    for (const auto& e : fs::directory_iterator(chain))
        EXPECT_NE(e.path().extension(), ".out") << e.path().filename() << " written by the chain";
    EXPECT_NE(testsupport::ReadFile((chain / "storage.txt_0").string()).find("(step length of this state in minutes)"),
              std::string::npos);
    // The third part: 19 to 21 January.
    EXPECT_GE(CompareOutputs(c, 3), 40);
    EXPECT_GE(CompareEndStates(c), 20);
}

// A split inside a month (15 January): the first part writes no January grid, and the
// monthly sums and means of January the rerun writes at the month's end (precipitation,
// evapotranspiration, throughfall; temperature, the radiation factor, kinetic energy)
// equal the straight run's to the byte: the state carries what they had gathered. A
// state without those sums (an older version) restarts them empty, with a WARNING.
TEST(ExampleRestart, MonthlyGridsOfAMonthSplitInsideItEqualTheStraightRun) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-01-15", "2012-01-31");
    c.runFirstAndStraight();
    ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    EXPECT_FALSE(fs::exists(c.first / "precipitation_1201.sum"));
    c.copyState();
    auto rerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_EQ(rerun.output.find("[period_grids]"), std::string::npos) << rerun.output;
    std::vector<std::string> monthly;
    for (const auto& e : fs::directory_iterator(c.straight)) {
        const std::string name = e.path().filename().string();
        if (name.find("_1201.sum") == std::string::npos && name.find("_1201.mit") == std::string::npos) continue;
        monthly.push_back(name);
        EXPECT_TRUE(testsupport::ReadFile((c.rerun / name).string()) == testsupport::ReadFile(e.path().string()))
            << name << " of the rerun differs from the straight run's";
    }
    EXPECT_GE(monthly.size(), 8u);
    EXPECT_GE(CompareOutputs(c, 16), 40);

    // The state of an older version, without the block: the rerun's January holds its own days.
    c.copyState();
    const std::string state = (c.rerun / "storage.txt_0").string();
    std::string text = testsupport::ReadFile(state);
    const size_t from = text.find("[period_grids]\n"), to = text.find("(date of this state");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    text.erase(from, text.rfind('\n', to) + 1 - from);
    testsupport::WriteFile(state, text);
    rerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_NE(rerun.output.find("holds no block [period_grids] (a state of an older version)"), std::string::npos)
        << rerun.output;
    EXPECT_FALSE(testsupport::ReadFile((c.rerun / "precipitation_1201.sum").string()) ==
                 testsupport::ReadFile((c.straight / "precipitation_1201.sum").string()));
    EXPECT_GE(CompareOutputs(c, 16), 40);
}

// The hourly variant's daily means (statcode 5024) split at midday: the rerun goes on
// with the line the first part began, so it writes the straight run's lines (it once
// counted its lines from its own start, at 12 h, and the first part's hours of that
// day were in no line).
TEST(ExampleRestart, DailyLinesOfAnHourlyRunSplitAtMiddayEqualTheStraightRun) {
    restartcase c;
    c.prepare(true, "2010-07-01T1", "2010-07-02T12", "2010-07-03");
    c.runFirstAndStraight();
    ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    c.copyState();
    const auto rerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_EQ(rerun.output.find("[statistic_lines]"), std::string::npos) << rerun.output;
    auto dated = [](const fs::path& file) {
        std::vector<std::string> rows;
        for (const std::string& line : Lines(testsupport::ReadFile(file.string())))
            if (!line.empty() && line[0] == '2') rows.push_back(line);
        return rows;
    };
    for (const char* name : {"temperature_hourly.stat", "wind_speed_hourly.stat"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> straight = dated(c.straight / name), first = dated(c.first / name),
                                       rest = dated(c.rerun / name);
        // 1, 2 and 3 July at 24 h; the first part's 1 July; the rerun's 2 and 3 July.
        ASSERT_EQ(straight.size(), 3u);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(rest.size(), 2u);
        EXPECT_EQ(first[0], straight[0]);
        EXPECT_EQ(rest[0], straight[1]);
        EXPECT_EQ(rest[1], straight[2]);
    }
    // The line the first part began, in its state.
    const std::string state = testsupport::ReadFile((c.first / "storage_hourly.txt_0").string());
    EXPECT_NE(state.find("[statistic_lines]\n"), std::string::npos);
    EXPECT_NE(state.find("file temperature_hourly.stat\n5 24 "), std::string::npos) << state.substr(state.find("[statistic_lines]"));
}

// Hourly steps with a split at 14 h: the day's sunshine bookkeeping that the night
// hours read is carried in the state.
TEST(ExampleRestart, HourlySplitAtAnHourInsideADayEqualsTheStraightRun) {
    restartcase c;
    c.prepare(true, "2010-07-01T1", "2010-07-02T14", "2010-07-03T06");
    c.runFirstAndStraight();
    ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    c.copyState();
    const auto rerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_NE(testsupport::ReadFile((c.first / "storage_hourly.txt_0").string()).find("[evapotranspiration]"),
              std::string::npos);
    // 16 hours after the split, the night hours among them.
    EXPECT_GE(CompareOutputs(c, 16), 15);
    EXPECT_GE(CompareEndStates(c), 10);

    // A state of an older version, without the albedo grid in [evapotranspiration]: a
    // WARNING says so, and the first steps take the land-use albedo, which without snow
    // is the straight run's.
    c.copyState();
    const fs::path storage = c.rerun / "storage_hourly.txt_0";
    std::string older;
    for (const std::string& line : Lines(testsupport::ReadFile(storage.string())))
        if (line.find("albedo") == std::string::npos) older += line + "\n";
    ASSERT_NE(older, testsupport::ReadFile(storage.string()));
    testsupport::WriteFile(storage.string(), older);
    const auto olderRerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(olderRerun.exitCode, 0) << olderRerun.output;
    EXPECT_NE(olderRerun.output.find("holds no albedo grid (it was written before the albedo was kept)"),
              std::string::npos)
        << olderRerun.output;
    EXPECT_GE(CompareOutputs(c, 16), 15);

    // An albedo of -9999 on the cells of a row (a potential evapotranspiration of
    // hundreds of mm per hour would follow): refused, naming the line and cell.
    c.copyState();
    std::string spoilt = testsupport::ReadFile(storage.string());
    const size_t label = spoilt.find("(albedo row 30)");
    ASSERT_NE(label, std::string::npos);
    const size_t at = spoilt.rfind('\n', label) + 1;
    std::istringstream words(spoilt.substr(at, label - at));
    std::string row;
    for (std::string w; words >> w;) row += "-9999 ";
    spoilt.replace(at, label - at, row);
    testsupport::WriteFile(storage.string(), spoilt);
    const auto spoiltRerun = Pluvo(c.rerun, "rerun.txt");
    EXPECT_EQ(spoiltRerun.exitCode, 71) << spoiltRerun.output;
    EXPECT_TRUE(testsupport::RegexSearch(spoiltRerun.output,
                                         "error in storage file content reading \\[evapotranspiration\\] of "
                                         "[^\n]*storage_hourly.txt_0, line [0-9]+: the albedo at row 30, column "
                                         "[0-9]+ is -9999; an albedo must be within 0..1"))
        << spoiltRerun.output;
}

// The soil's baseflow at a table at the surface is a per-step amount: the hourly variant
// of the example takes a twenty-fourth of the daily value, so a day drains as much.
TEST(ExampleHourly, BaseflowAtTheSurfaceIsScaledToTheHour) {
    testsupport::TempDir dir;
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), dir.path() / e.path().filename());
    const auto r = testsupport::Run("cd " + dir.path().string() + " && " + Tools() +
                                    "make_hourly_control.py control.txt control_hourly.txt 7 1 3");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto factors = [](const std::string& file) {
        for (const std::string& line : Lines(testsupport::ReadFile(file)))
            if (line.find("# QB-Red.Faktor") != std::string::npos) {
                std::istringstream in(line.substr(0, line.find('#')));
                std::vector<double> v;
                for (double x; in >> x;) v.push_back(x);
                return v;
            }
        return std::vector<double>{};
    };
    const std::vector<double> daily = factors((dir.path() / "control.txt").string()),
                              hourly = factors((dir.path() / "control_hourly.txt").string());
    ASSERT_EQ(daily.size(), 3u);
    ASSERT_EQ(hourly.size(), daily.size());
    for (size_t i = 0; i < daily.size(); ++i) EXPECT_DOUBLE_EQ(24 * hourly[i], daily[i]) << "sub-basin " << i + 1;
}

// Dynamic phenology (the example's arable land made method 6): its forcing sum, reset on
// 11 March, passes the threshold a day or two after the split on 13 March, and the leaf
// area then follows the cell's start day. The rerun from the saved vegetation state
// equals the straight run (a rerun that starts the phenology afresh differs from the
// first day on).
TEST(ExampleRestart, DynamicPhenologyContinuesFromTheSavedState) {
    restartcase c;
    c.prepare(false, "2012-03-10", "2012-03-13", "2012-03-16", [](std::string& t) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{
                                           "2 arable method VariableDayCount {", "2 arable method DynamicPhenology_4 {"},
                                       {"JulDays = 60, 110, 180, 230, 300;",
                                        "JulDays = 60, -1, 30, 230, 300; F* = 50; DP1_t1_dorm = 60; DP1_T_Bf = 0; "
                                        "JDReset_TStart = 71; maxStartJDforDP1 = 160; DP4_t0_dorm = 300; "
                                        "DP4_t1_dorm = 60; DP4_T0 = -40; DP4_T1 = -10; DP4_Par_a = 50; DP4_Par_b = 0; "
                                        "DP4_T_xylstop = -50; DP4_t_xs1 = 366; DP4_SPSLF = 3;"},
                                       {"LAI = 0.5 0.5 3 0.5 0.5;", "LAI = 0.5 2 4 0.5 0.5;"},
                                       {"VCF = 0.2 0.1 0.9 0.2 0.1;", "VCF = 0.2 0.6 0.9 0.2 0.1;"}}) {
            const size_t at = t.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            t.replace(at, from.size(), to);
        }
    });
    c.runFirstAndStraight();
    ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    c.copyState();
    ASSERT_NE(testsupport::ReadFile((c.rerun / "storage.txt_0").string()).find("[vegetation]"), std::string::npos);
    const auto rerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_EQ(rerun.output.find("the storage content file"), std::string::npos) << rerun.output;
    EXPECT_GE(CompareOutputs(c, 3), 40);
    EXPECT_GE(CompareEndStates(c), 20);
}

namespace {

// Replaces the value (first word) of line `index` after "[model_time]" (0 start hour ..
// 7 end year).
void SetModelTime(std::string& text, int index, long value) {
    size_t at = text.find("[model_time]\n");
    ASSERT_NE(at, std::string::npos);
    at += std::string("[model_time]\n").size();
    for (int i = 0; i < index; ++i) at = text.find('\n', at) + 1;
    size_t b = at;
    while (text[b] == ' ' || text[b] == '\t') ++b;
    size_t e = b;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t' && text[e] != '\n') ++e;
    text.replace(b, e - b, std::to_string(value));
}

// The first value of a computed cell in an ASCII grid (six header lines) becomes `value`.
void SpoilGrid(const fs::path& file, const std::string& value) {
    auto lines = Lines(testsupport::ReadFile(file.string()));
    ASSERT_GT(lines.size(), 6u) << file;
    for (size_t i = 6; i < lines.size(); ++i) {
        std::istringstream row(lines[i]);
        std::vector<std::string> words;
        for (std::string w; row >> w;) words.push_back(w);
        for (std::string& w : words)
            if (w != "-9999") {
                w = value;
                std::string joined;
                for (const std::string& x : words) joined += x + " ";
                lines[i] = joined;
                std::string out;
                for (const std::string& l : lines) out += l + "\n";
                testsupport::WriteFile(file.string(), out);
                return;
            }
    }
    FAIL() << "no computed cell in " << file;
}

// Level 1 of the first computed cell of an ASCII stack (twelve header lines, then one
// value per line, levels 0..n of every cell) becomes `value`.
void SpoilStack(const fs::path& file, const std::string& value) {
    auto lines = Lines(testsupport::ReadFile(file.string()));
    ASSERT_GT(lines.size(), 12u) << file;
    const long n = std::stol(lines[11].substr(lines[11].find('\t') + 1));
    for (size_t i = 12; i + 1 < lines.size(); i += static_cast<size_t>(n) + 1)
        if (lines[i + 1] != "-9999") {
            lines[i + 1] = value;
            std::string out;
            for (const std::string& l : lines) out += l + "\n";
            testsupport::WriteFile(file.string(), out);
            return;
        }
    FAIL() << "no computed cell in " << file;
}

// In the storage content file of the rerun, word `word` (from 0) of the first line after
// the head of `block` that holds `label` becomes `value`.
void SpoilStateValue(restartcase& rc, const std::string& block, const std::string& label, size_t word,
                     const std::string& value) {
    const fs::path storage = rc.rerun / "storage.txt_0";
    std::string text = testsupport::ReadFile(storage.string());
    const size_t head = text.find(block + "\n");
    ASSERT_NE(head, std::string::npos) << block;
    const size_t at = text.find(label, head);
    ASSERT_NE(at, std::string::npos) << label;
    size_t b = text.rfind('\n', at) + 1;
    for (size_t k = 0;; ++k) {
        b = text.find_first_not_of(" \t", b);
        const size_t e = text.find_first_of(" \t\n", b);
        if (k == word) {
            text.replace(b, e - b, value);
            break;
        }
        b = e;
    }
    testsupport::WriteFile(storage.string(), text);
}

struct statecheckcase {
    const char* name;
    std::function<void(restartcase&, std::string& rerunControl)> spoil;
    int exitCode;
    std::vector<std::string> messages;  // each in the console output
};

// Runs the rerun once per case, each in a fresh rerun folder (the basin, the first
// part's state files and the rerun's control) spoilt in the case's way.
void RunStateChecks(restartcase& c, const std::string& rerunControl, const std::vector<statecheckcase>& cases) {
    for (const statecheckcase& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(c.rerun);
        fs::create_directory(c.rerun);
        for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
            fs::copy_file(e.path(), c.rerun / e.path().filename());
        c.copyState();
        std::string control = rerunControl;
        k.spoil(c, control);
        testsupport::WriteFile((c.rerun / "rerun.txt").string(), control);
        const auto run = Pluvo(c.rerun, "rerun.txt");
        EXPECT_EQ(run.exitCode, k.exitCode) << run.output;
        for (const std::string& m : k.messages) EXPECT_NE(run.output.find(m), std::string::npos) << m << "\n" << run.output;
    }
}

}  // namespace

// One first part (1-3 January 2012, surface routing on), then a rerun per case from its
// state, each spoilt in one way.
TEST(ExampleRestart, RestartChecksWhatItReads) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-01-03", "2012-01-05");
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    const std::string rerunControl = testsupport::ReadFile((c.rerun / "rerun.txt").string());
    const std::vector<statecheckcase> cases = {
        {"start 9 days after the state's date (a state of another date is a start like any other)",
         [](restartcase&, std::string& t) {
             SetModelTime(t, 1, 13);  // 4 January becomes 13 January
             SetModelTime(t, 5, 15);
         },
         0,
         {"the start state", "is of 2012-01-03 24:00, but the run starts at 2012-01-13 24:00",
          "240 hours after the state's date"}},
        {"a state of another step length",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t at = text.find("1440 (step length of this state in minutes)");
             ASSERT_NE(at, std::string::npos);
             text.replace(at, 4, "60");
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"was computed with steps of 60 minutes, but this run steps 1440 minutes"}},
        {"a snow state grid that was not written with the state",
         [](restartcase& rc, std::string&) { SpoilGrid(rc.rerun / "snow_liquid.asc", "0.5"); },
         0,
         {"the state file", "snow_liquid.asc is not one of the files written with the start state",
          "of 2012-01-03 24:00"}},
        {"no velocity stack",
         [](restartcase& rc, std::string&) { fs::remove(rc.rerun / "sr_velocity.stk"); },
         0,
         {"SurfaceRoutingModel: no velocity stack", "sr_velocity.stk",
          "the overland velocities start at 0"}},
        {"surface routing switched off with its block saved",
         [](restartcase&, std::string& t) {
             const size_t at = t.find("[SurfaceRoutingModel]\n1");
             ASSERT_NE(at, std::string::npos);
             t[at + std::string("[SurfaceRoutingModel]\n").size()] = '0';
         },
         0,
         {"the storage content file", "holds the block [SurfaceRoutingModel]",
          "surface routing is switched off"}},
        {"a snow state grid holding -1e300 mm",
         [](restartcase& rc, std::string&) { SpoilGrid(rc.rerun / "snow_storage_total.asc", "-1e300"); },
         22,
         {"the snow state grid", "snow_storage_total.asc", "e+300 at row"}},
        {"nan in the water-content stack",
         [](restartcase& rc, std::string&) { SpoilStack(rc.rerun / "theta.stk", "nan"); },
         22,
         {"theta.stk", "nan"}},  // the stack reader refuses it, naming row, column and level,
        {"a state of an older version, without the soil's grids of the last step",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t at = text.find("[soil_handover]\n"), end = text.find("\n\n", at);
             ASSERT_NE(at, std::string::npos);
             ASSERT_NE(end, std::string::npos);
             text.erase(at, end + 2 - at);
             testsupport::WriteFile(storage.string(), text);
         },
         0,
         {"no block [soil_handover] in the storage content file",
          "the grids SB_1_grid, MeanThetaInRootZone, irrigation_amounts, ETR2ETP start as in a run without state"}},
        {"a state of an older version, without the river water left for irrigation",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t at = text.find("[routing_irrigation]\n"), end = text.find("\n\n", at);
             ASSERT_NE(at, std::string::npos);
             ASSERT_NE(end, std::string::npos);
             text.erase(at, end + 2 - at);
             testsupport::WriteFile(storage.string(), text);
         },
         0,
         {"no block [routing_irrigation] in the storage content file",
          "the first step's irrigation finds no river water, as in a run without state"}},
        {"the radiation correction computed every 2nd step from a state of one computed every step (or an "
         "older version)",
         [](restartcase&, std::string& t) {
             const size_t at = t.find("1                           # computed every step");
             ASSERT_NE(at, std::string::npos);
             t[at] = '2';
         },
         0,
         {"no block [radiation_correction_state] in the storage content file",
          "the radiation correction is computed at the first step and counts its steps from there"}},
        {"a line for a sub-basin the basin does not have, after the sub-basins' lines",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t end = text.find("\n\n", text.find("[routing_irrigation]\n"));
             ASSERT_NE(end, std::string::npos);
             text.insert(end + 1, "99 0 0 (sub-basin index)\n");
             testsupport::WriteFile(storage.string(), text);
         },
         0,
         {"the block [routing_irrigation] of storage.txt_0, line", "(\"99 0 0 (sub-basin index)\") follows the "
          "lines of the basin's", "it is not read"}},
        {"river water owed to irrigation below 0",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             // The last value of sub-basin 3's line (its lines follow the counts).
             const size_t first = text.find("(sub-basin index", text.find("[routing_irrigation]\n"));
             const size_t at = text.find("\n3 ", first);
             ASSERT_NE(at, std::string::npos);
             const size_t label = text.find(" (sub-basin index", at), word = text.rfind(' ', label - 1) + 1;
             text.replace(word, label - word, "-1");
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"error in storage file content reading [routing_irrigation]",
          "value 2 of sub-basin 3 is \"-1\", not a finite number of 0 or more"}},
        {"a root-zone water content that is no number",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t at = text.find("(SB_1_grid row 30)");
             ASSERT_NE(at, std::string::npos);
             text.replace(text.rfind('\n', at) + 1, 1, "x");
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"error in storage file content reading [soil_handover]", "SB_1_grid at row 30, column 1 is \"x"}},
        {"a root-zone water content of -5 on the cells of a row",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t label = text.find("(SB_1_grid row 30)");
             ASSERT_NE(label, std::string::npos);
             const size_t at = text.rfind('\n', label) + 1;
             std::istringstream words(text.substr(at, label - at));
             std::string row;
             for (std::string w; words >> w;) row += (w == "-9999" ? w : "-5") + " ";
             text.replace(at, label - at, row);
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"error in storage file content reading [soil_handover]", "SB_1_grid at row 30, column",
          "is -5; it must be within 0..1"}},
        {"a root-zone row of one value too many",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t label = text.find("(SB_1_grid row 30)");
             ASSERT_NE(label, std::string::npos);
             text.insert(label, "0.5 ");
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"error in storage file content reading [soil_handover]", "SB_1_grid row 30 holds 88 values, the run's grid 87 "
                                                                   "columns"}},
        // Water amounts, shares and volumes a run cannot write (a rounding below 0 passes).
        {"water of the soil's direct-runoff storage below 0",
         [](restartcase& rc, std::string&) { SpoilStateValue(rc, "[unsatzon_model]", "(QDd[0][2])", 0, "-0.5"); },
         71,
         {"error in storage file content reading [unsatzon_model] of", "QDd[0][2] is -0.5; it must be 0 or more"}},
        {"a rounding below 0 in the soil's interflow storage",
         [](restartcase& rc, std::string&) { SpoilStateValue(rc, "[unsatzon_model]", "(QIi[0][1])", 0, "-1e-17"); },
         0,
         {}},
        {"cells of a soil flow-time zone below 0",
         [](restartcase& rc, std::string&) {
             SpoilStateValue(rc, "[unsatzon_model]", "(zoneFZT_QI.n/", 4, "-3");
         },
         71,
         {"[unsatzon_model]", "zoneFZT_QI.RelCellSum of zone 1 of sub-basin 1 is -3; it must be 0 or more"}},
        {"a surface-routing zone's share of its sub-basin above 1",
         [](restartcase& rc, std::string&) {
             SpoilStateValue(rc, "[SurfaceRoutingModel]", "(zoneFZT_QD.n/", 3, "1.5");
         },
         71,
         {"error in storage file content reading [SurfaceRoutingModel] of",
          "zoneFZT_QD.rel of zone 1 of sub-basin 1 is 1.5; it must be within 0..1"}},
        {"water on its way in a surface-routing zone below 0",
         [](restartcase& rc, std::string&) {
             SpoilStateValue(rc, "[SurfaceRoutingModel]", "(zoneFZT_QD.n/", 1, "-2");
         },
         71,
         {"[SurfaceRoutingModel]", "zoneFZT_QD.sx of zone 1 of sub-basin 1 is -2; it must be 0 or more"}},
        {"a flood share above 1",
         [](restartcase& rc, std::string&) { SpoilStateValue(rc, "[routing_model]", "].qvzuq[subchannel 1]", 0, "2"); },
         71,
         {"error in storage file content reading [routing_model] of",
          "the flood share of sub-channel 1 is 2; it must be within 0..1"}},
        {"a block written twice",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t at = text.find("[soil_handover]\n"), end = text.find("\n\n", at);
             ASSERT_NE(end, std::string::npos);
             text += text.substr(at, end + 2 - at);
             testsupport::WriteFile(storage.string(), text);
         },
         0,
         {"the storage content file storage.txt_0 holds the block [soil_handover] twice (lines",
          "the run reads the first, from line"}},
    };
    RunStateChecks(c, rerunControl, cases);
}

namespace {

// The first occurrence of from in the rerun's storage content file becomes to.
void ReplaceInState(restartcase& rc, const std::string& from, const std::string& to) {
    const fs::path storage = rc.rerun / "storage.txt_0";
    std::string text = testsupport::ReadFile(storage.string());
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    testsupport::WriteFile(storage.string(), text);
}

}  // namespace

// Every block of the storage content file is read alike: the snow model's block is
// read and checked though the example has no glaciers whose storages it would keep (it
// was not read at all, so any slip in it passed), and a reservoir volume is read whole.
TEST(ExampleRestart, StorageBlocksAreReadAlike) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-01-03", "2012-01-05");
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    const std::string rerunControl = testsupport::ReadFile((c.rerun / "rerun.txt").string());
    const std::vector<statecheckcase> cases = {
        {"a storage with letters after its digits",
         [](restartcase& rc, std::string&) {
             ReplaceInState(rc, "\t0(TG code and Qfirn_slr value)", "\t0x(TG code and Qfirn_slr value)");
         },
         71,
         {"error in storage file content reading [snow_model]", "the Qfirn_slr of subbasin 1 \"0x\" is no number"}},
        {"a negative storage",
         [](restartcase& rc, std::string&) {
             ReplaceInState(rc, "\t0(TG code and Qice_slr value)", "\t-5(TG code and Qice_slr value)");
         },
         71,
         {"[snow_model]", "Qice_slr of subbasin 1 is -5; a glacier storage must be within 0..10000 mm per step"}},
        // Bounded above as the other blocks are: 1e6 mm gave 95,759 mm of glacier runoff a day.
        {"a storage of 1e6 mm",
         [](restartcase& rc, std::string&) {
             ReplaceInState(rc, "\t0(TG code and Qsnow_slr value)", "\t1e6(TG code and Qsnow_slr value)");
         },
         71,
         {"[snow_model]", "Qsnow_slr of subbasin 1 is 1e+06; a glacier storage must be within 0..10000 mm per step"}},
        {"another count of sub-basins",
         [](restartcase& rc, std::string&) { SpoilStateValue(rc, "[snow_model]", "(number of subasins)", 0, "7"); },
         71,
         {"error in storage file content reading number of subbasins", "but value in storage file is: 7"}},
        {"a line dropped",
         [](restartcase& rc, std::string&) { ReplaceInState(rc, "1\t0(TG code and Qsnow_slr value)\n", ""); },
         71,
         {"error in storage file content reading subbasin code"}},
        {"a renamed block head (found by its name, and said)",
         [](restartcase& rc, std::string&) { ReplaceInState(rc, "[snow_model]\n", "[snow_model_2011]\n"); },
         0,
         {"(\"[snow_model_2011]\") is not the block head [snow_model], but holds its name"}},
        {"a reservoir volume with a decimal comma",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t label = text.find(" (reservoir 1)");
             ASSERT_NE(label, std::string::npos);
             const size_t b = text.rfind('\n', label) + 1;
             const size_t dot = text.find('.', b);
             ASSERT_LT(dot, label) << text.substr(b, label - b);
             text[dot] = ',';
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"error reading reservoir state in file", "is no number"}},
        // What the monthly grids have gathered up to the split (3 January).
        {"a periodic sum that is no number",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t label = text.find("(sum row 30)");
             ASSERT_NE(label, std::string::npos);
             text.insert(text.rfind('\n', label) + 1, "x ");
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"error in storage file content reading [period_grids]", "column 1 is \"x\", not a finite number"}},
        {"a periodic count below 0",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t label = text.find("(sum valid values row 30)");
             ASSERT_NE(label, std::string::npos);
             text.insert(text.rfind('\n', label) + 1, "-1 ");
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"error in storage file content reading [period_grids]", "column 1: a count of 0 or more"}},
        {"a periodic sum of 1e308 (finite, beyond any sum of a grid's values)",
         [](restartcase& rc, std::string&) { SpoilStateValue(rc, "[period_grids]", "(sum row 30)", 0, "1e308"); },
         71,
         {"error in storage file content reading [period_grids]", "sum row 30 of", "column 1 is 1e+308, beyond what"}},
        {"a [period_grids] block of another date than the state's step before the run",
         [](restartcase& rc, std::string&) {
             SpoilStateValue(rc, "[period_grids]", "(periodic grids carried", 3, "2");
         },
         0,
         {"the block [period_grids] of the storage content file", "up to 2012-01-02 24 h in steps of 1440",
          "not one step after that date: the block is not read"}},
    };
    RunStateChecks(c, rerunControl, cases);
}

// A restart at the start of every period (1 January) from a state of an older version,
// without the sums of the periodic grids: it gathers what the straight run gathers, so
// no WARNING says its grids hold only its own steps.
TEST(ExampleRestart, AnOlderStateAtTheStartOfEveryPeriodDrawsNoWarningOnPeriodGrids) {
    restartcase c;
    c.prepare(false, "2012-12-30", "2012-12-31", "2013-01-02");
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    c.copyState();
    const fs::path storage = c.rerun / "storage.txt_0";
    std::string text = testsupport::ReadFile(storage.string());
    const size_t from = text.find("[period_grids]\n"), to = text.find("[statistic_lines]\n", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    text.erase(from, to - from);
    testsupport::WriteFile(storage.string(), text);
    const auto rerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_EQ(rerun.output.find("[period_grids]"), std::string::npos) << rerun.output;
}

namespace {

// The start-state mode of [unsatzon_model] in a control file's text.
void SetStartStateMode(std::string& text, int mode) {
    const size_t label = text.find("# start-state mode");
    ASSERT_NE(label, std::string::npos);
    const size_t b = text.rfind('\n', label) + 1;
    text.replace(b, text.find_first_of(" \t", b) - b, std::to_string(mode));
}

// The example split inside the third week of January, with weekly lines of temperature
// (means, statcode 5007) and of potential evapotranspiration (sums, 6007): the first
// part ends on 15 January, one day into the week of 15-21 January.
void PrepareWeeklySplit(restartcase& c) {
    c.prepare(false, "2012-01-01", "2012-01-15", "2012-01-24", [](std::string& t) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"temperature.stat 5001", "temperature.stat 5007"},
                                       {"etp.stat 5001", "etp.stat 6007"}}) {
            const size_t at = t.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            t.replace(at, from.size(), to);
        }
    });
}

std::vector<std::string> DatedLines(const fs::path& file) {
    std::vector<std::string> rows;
    for (const std::string& line : Lines(testsupport::ReadFile(file.string())))
        if (!line.empty() && line[0] == '2') rows.push_back(line);
    return rows;
}

}  // namespace

// A rerun in start-state mode 2 (the groundwater table of the state, the rest computed)
// that starts the step after the state's date goes on with the weekly lines the first
// part began: temperature.stat, which the soil's state does not touch, holds the
// straight run's line of 15-21 January (it once counted its lines from 16 January and
// wrote 16-22 January). In mode 0 (no state read) a WARNING names the files whose lines
// then count from the rerun's first step (they were dropped without a word).
TEST(ExampleRestart, WeeklyLinesGoOnInStartStateMode2AndAreNamedInMode0) {
    restartcase c;
    PrepareWeeklySplit(c);
    c.runFirstAndStraight();
    ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    c.copyState();
    const std::string control = testsupport::ReadFile((c.rerun / "rerun.txt").string());
    std::string text = control;
    SetStartStateMode(text, 2);
    testsupport::WriteFile((c.rerun / "rerun.txt").string(), text);
    const auto mode2 = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(mode2.exitCode, 0) << mode2.output;
    EXPECT_EQ(mode2.output.find("[statistic_lines]"), std::string::npos) << mode2.output;
    const std::vector<std::string> straight = DatedLines(c.straight / "temperature.stat"),
                                   rest = DatedLines(c.rerun / "temperature.stat");
    // 7, 14 and 21 January in the straight run; the rerun's 21 January.
    ASSERT_EQ(straight.size(), 3u);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0], straight[2]);

    c.copyState();  // the mode-2 rerun wrote its own end state
    text = control;
    SetStartStateMode(text, 0);
    testsupport::WriteFile((c.rerun / "rerun.txt").string(), text);
    const auto mode0 = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(mode0.exitCode, 0) << mode0.output;
    EXPECT_NE(mode0.output.find("start-state mode 0 reads no state: the block [statistic_lines] of the storage "
                                "content file storage.txt_0 holds the lines begun up to 2012-01-15 24 h, the step "
                                "before this run's first, of the statistics files ./temperature.stat, ./etp.stat, "
                                "./etp_Layer_1.stat; they are not continued"),
              std::string::npos)
        << mode0.output;
    // The monthly grids' sums the state carries are named alike.
    EXPECT_NE(mode0.output.find("start-state mode 0 reads no state: the block [period_grids] of the storage content "
                                "file storage.txt_0 holds the sums up to 2012-01-15 24 h, the step before this run's "
                                "first, of the periodic grids temperature,"),
              std::string::npos)
        << mode0.output;
}

// The block [statistic_lines] of a damaged state: weights beyond what a line's steps sum
// to (value sums of 1e308 over weights of 1e300 once passed and wrote 1e8 and inf into
// temperature.stat), a value sum beyond what its weights give, a line for a file the run
// does not have and a file's line given twice (each once passed over without a word), and
// a block of another date, whose WARNING names the files.
TEST(ExampleRestart, DamagedStatisticLinesAreRefusedOrNamed) {
    restartcase c;
    PrepareWeeklySplit(c);
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    const std::string rerunControl = testsupport::ReadFile((c.rerun / "rerun.txt").string());
    // Every value of the sums line `label` of temperature.stat's record becomes value.
    auto setSums = [](restartcase& rc, const std::string& label, const std::string& value) {
        const fs::path storage = rc.rerun / "storage.txt_0";
        std::string text = testsupport::ReadFile(storage.string());
        const size_t record = text.find("file temperature.stat\n", text.find("[statistic_lines]\n"));
        ASSERT_NE(record, std::string::npos);
        const size_t at = text.find("(" + label + " of zone records", record);
        ASSERT_NE(at, std::string::npos) << label;
        const size_t b = text.rfind('\n', at) + 1;
        std::istringstream words(text.substr(b, at - b));
        std::string row;
        for (std::string w; words >> w;) row += value + " ";
        text.replace(b, at - b, row);
        testsupport::WriteFile(storage.string(), text);
    };
    // temperature.stat's record as the state holds it.
    auto record = [](restartcase& rc) {
        const std::string text = testsupport::ReadFile((rc.rerun / "storage.txt_0").string());
        const size_t b = text.find("file temperature.stat\n", text.find("[statistic_lines]\n"));
        const size_t e = text.find("(cell-weighted weight sums", b);
        return text.substr(b, text.find('\n', e) + 1 - b);
    };
    const std::vector<statecheckcase> cases = {
        {"value sums of 1e308 over weight sums of 1e300",
         [&](restartcase& rc, std::string&) {
             setSums(rc, "value sums", "1e308");
             setSums(rc, "weight sums", "1e300");
             setSums(rc, "cell-weighted weight sums", "1e300");
         },
         71,
         {"error in storage file content reading [statistic_lines]", "the weight sums of temperature.stat, record 0",
          "beyond what 1 step of weights of at most 1e+15 sum to"}},
        {"a mean's value sums beyond its weights",
         [&](restartcase& rc, std::string&) { setSums(rc, "value sums", "1e20"); },
         71,
         {"error in storage file content reading [statistic_lines]", "the value sums of temperature.stat, record",
          "beyond what values of at most 1e+15 in magnitude weighted by its cell-weighted weight sum"}},
        {"a line for a file the run does not have",
         [&](restartcase& rc, std::string&) {
             ReplaceInState(rc, "file temperature.stat\n", "file temperature_2011.stat\n");
         },
         0,
         {"the block [statistic_lines] of the storage content file storage.txt_0, line",
          "temperature_2011.stat, which is no statistics file of this run that combines several steps into a line: "
          "the line is not read"}},
        {"a file's line given twice",
         [&](restartcase& rc, std::string&) {
             const std::string once = record(rc);
             ReplaceInState(rc, once, once + once);
             SpoilStateValue(rc, "[statistic_lines]", "(statistics lines carried", 0, "4");
         },
         0,
         {"a second line for temperature.stat; the first is continued: the line is not read"}},
        {"a block of another date",
         [](restartcase& rc, std::string&) {
             SpoilStateValue(rc, "[statistic_lines]", "(statistics lines carried", 3, "2");
         },
         0,
         {"holds 3 lines of statistics begun up to 2012-01-02 24 h",
          "the block is not read, and the statistics files ./temperature.stat, ./etp.stat, ./etp_Layer_1.stat count "
          "their lines from this run's first step"}},
    };
    RunStateChecks(c, rerunControl, cases);
    // No case wrote a value that is no number.
    for (const char* name : {"temperature.stat", "etp.stat"})
        if (fs::exists(c.rerun / name))
            EXPECT_EQ(testsupport::ReadFile((c.rerun / name).string()).find("inf"), std::string::npos) << name;
}

namespace {

// A copy of folder `from` (files only) as `to`.
void CopyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directory(to);
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
}

// Whether the diagnostics file was closed (its finish line and the end of the document).
bool DiagnosticsComplete(const fs::path& file) {
    const std::string text = testsupport::ReadFile(file.string());
    return text.find("Pluvo finished at") != std::string::npos && text.size() >= 8 &&
           text.compare(text.size() - 8, 8, "</Diag>\n") == 0;
}

// Every statistics file and Qstat.txt of `reference` is in `folder` with the same bytes;
// returns how many were compared.
int SameTables(const fs::path& folder, const fs::path& reference) {
    int files = 0;
    for (const auto& e : fs::directory_iterator(reference)) {
        const std::string name = e.path().filename().string();
        if (name != "Qstat.txt" && e.path().extension() != ".stat") continue;
        ++files;
        EXPECT_TRUE(fs::exists(folder / name)) << name;
        if (fs::exists(folder / name)) {
            EXPECT_TRUE(testsupport::ReadFile((folder / name).string()) == testsupport::ReadFile(e.path().string()))
                << name << " differs from the run that ended well";
        }
    }
    return files;
}

// No file of folder is a temporary ".part" one.
void NoTemporaryFiles(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().extension(), ".part") << e.path() << " was left behind";
}

}  // namespace

// The storage content file in a folder that does not exist: every module's block fails,
// and the run ends with error 18 and its files complete (every statistics row the run
// that writes its state gets, the diagnostics file closed), not with a crash.
TEST(ExampleRestart, AStateFileThatCannotBeCreatedEndsTheRunWithItsErrorAndCompleteFiles) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-01-03", "2012-01-05");
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    const fs::path nodir = c.dir.path() / "nodir";
    fs::create_directory(nodir);
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), nodir / e.path().filename());
    std::string control = testsupport::ReadFile((c.first / "first.txt").string());
    const size_t at = control.find("\nstorage.txt ");
    ASSERT_NE(at, std::string::npos);
    control.insert(at + 1, "missing/");
    testsupport::WriteFile((nodir / "first.txt").string(), control);
    const auto run = Pluvo(nodir, "first.txt");
    EXPECT_EQ(run.exitCode, 18) << run.output;
    EXPECT_NE(run.output.find("missing/storage.txt_0: the block [routing_model] cannot be written (No such file or "
                              "directory)"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Program aborted with exit code 18"), std::string::npos) << run.output;
    EXPECT_TRUE(DiagnosticsComplete(nodir / "diag.xml"));
    EXPECT_GE(SameTables(nodir, c.first), 40);
    EXPECT_FALSE(fs::exists(nodir / "missing"));
}

// A restart whose state cannot be written whole (its temporary file on a full file
// system, /dev/full): the run ends with error 18, every file of the state it started
// from is left byte for byte, and a run started again from them ends well. The storage
// content file fails at the end of the run, after every module wrote its outputs (the
// statistics equal those of the rerun that ends well); a soil stack fails at the last
// step, when it is written.
TEST(ExampleRestart, AStateThatCannotBeWrittenWholeLeavesTheStartStateAsItWas) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-01-03", "2012-01-05");
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    c.copyState();
    const fs::path good = c.dir.path() / "good";
    CopyFolder(c.rerun, good);
    const auto goodRun = Pluvo(good, "rerun.txt");
    ASSERT_EQ(goodRun.exitCode, 0) << goodRun.output;

    const std::vector<std::string> stateFiles = c.stateFiles();
    ASSERT_GE(stateFiles.size(), 20u);

    const struct {
        const char* full;  // the file whose temporary name lies on the full file system
        int exitCode;
        const char* message;
        bool outputsComplete;  // the failure comes after the last step's outputs
    } cases[] = {
        {"storage.txt_0", 18,
         "./storage.txt_0: the block [routing_model] could not be written completely (No space left on device)", true},
        {"hgeo.stk", 18, "write error ./hgeo.stk (No space left on device) ! (18)", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.full);
        const fs::path folder = c.dir.path() / (std::string("full_") + k.full);
        CopyFolder(c.rerun, folder);
        fs::create_symlink("/dev/full", folder / (std::string(k.full) + ".part"));
        const auto run = Pluvo(folder, "rerun.txt");
        EXPECT_EQ(run.exitCode, k.exitCode) << run.output;
        EXPECT_NE(run.output.find(k.message), std::string::npos) << run.output;
        bool unchanged = true;
        for (const std::string& f : stateFiles) {
            // (A state file replaced by the link to /dev/full would read without end.)
            const bool same = !fs::is_symlink(folder / f) && testsupport::ReadFile((folder / f).string()) ==
                                                                 testsupport::ReadFile((c.rerun / f).string());
            EXPECT_TRUE(same) << f << " is no longer the state the run started from";
            unchanged = unchanged && same;
        }
        NoTemporaryFiles(folder);
        EXPECT_TRUE(DiagnosticsComplete(folder / "diag.xml"));
        if (k.outputsComplete) {
            EXPECT_GE(SameTables(folder, good), 40);
        }
        if (!unchanged) continue;
        // The state is whole: the run started again from it ends well.
        const auto again = Pluvo(folder, "rerun.txt");
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_GE(SameTables(folder, good), 40);
    }
}

// A first part run again in a folder that holds a later state (here the end of the
// rerun), whose storage content file cannot be written (in a folder that does not
// exist, or on a full file system): the run ends with error 18, and every state file of
// the folder still holds the later state byte for byte, those the first part does not
// read included, so that a restart from the folder ends well.
TEST(ExampleRestart, AFirstPartWhoseStateCannotBeWrittenLeavesTheStateOfTheFolderAsItWas) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-01-03", "2012-01-05");
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    c.copyState();
    c.rerunRun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(c.rerunRun.exitCode, 0) << c.rerunRun.output;

    const std::vector<std::string> stateFiles = c.stateFiles();
    ASSERT_GE(stateFiles.size(), 20u);

    const std::string control = testsupport::ReadFile((c.first / "first.txt").string());
    const size_t at = control.find("\nstorage.txt ");
    ASSERT_NE(at, std::string::npos);
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full file system" : "missing folder");
        const fs::path folder = c.dir.path() / (full ? "full" : "missing");
        CopyFolder(c.rerun, folder);
        std::string text = control;
        if (full)
            fs::create_symlink("/dev/full", folder / "storage.txt_0.part");
        else
            text.insert(at + 1, "missing/");
        testsupport::WriteFile((folder / "first_again.txt").string(), text);
        const auto run = Pluvo(folder, "first_again.txt");
        EXPECT_EQ(run.exitCode, 18) << run.output;
        EXPECT_NE(run.output.find("the files of the state before the run are left as they were, and"),
                  std::string::npos)
            << run.output;
        int changed = 0;
        for (const std::string& f : stateFiles)
            if (fs::is_symlink(folder / f) ||
                testsupport::ReadFile((folder / f).string()) != testsupport::ReadFile((c.rerun / f).string())) {
                ADD_FAILURE() << f << " no longer holds the state the folder held";
                ++changed;
            }
        if (full) fs::remove(folder / "storage.txt_0.part");
        NoTemporaryFiles(folder);
        if (changed) continue;
        // The folder's state is whole: the rerun from it ends as it did.
        const auto again = Pluvo(folder, "rerun.txt");
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_EQ(again.output.find("is not one of the files written with the start state"), std::string::npos)
            << again.output;
    }
}

// A restart from a run that wrote its grids as netCDF (WriteNetcdfGrids = 1): the state
// grids are there only as "<name>.nc", which a restart does not read under the grid's
// name. The run stops with error 21, and the message names the netCDF file written
// instead, its variable and the name that reads its last step.
TEST(ExampleRestart, AStateWrittenAsNetcdfIsNamedWhenItsGridIsMissing) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-01-03", "2012-01-05", [](std::string& t) {
        const size_t at = t.find("WriteAsciiGrids = 1\n");
        ASSERT_NE(at, std::string::npos);
        t.replace(at, 20, "WriteAsciiGrids = 1\nWriteNetcdfGrids = 1\n");
    });
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    ASSERT_TRUE(fs::exists(c.first / "surfstor.asc.nc"));
    ASSERT_FALSE(fs::exists(c.first / "surfstor.asc"));
    // The second part runs where the first wrote its state.
    fs::copy_file(c.rerun / "rerun.txt", c.first / "rerun.txt");
    const auto run = Pluvo(c.first, "rerun.txt");
    EXPECT_EQ(run.exitCode, 21) << run.output;
    std::vector<std::string> g;
    ASSERT_TRUE(testsupport::RegexSearch(run.output, "still error opening (\\S+) - no retry", &g)) << run.output;
    const std::string grid = g[1];  // "./surfstor.asc"
    const std::string named = run.output.substr(run.output.find("still error opening "));
    EXPECT_TRUE(fs::exists(c.first / (grid + ".nc"))) << grid;
    EXPECT_NE(named.find("(No such file or directory)\nThe netCDF file " + grid +
                         ".nc is there instead: a run with WriteNetcdfGrids = 1 wrote it (variable "),
              std::string::npos)
        << run.output;
    EXPECT_NE(named.find("WriteNetcdfGrids = 0"), std::string::npos) << run.output;
}

// A first part ended by SIGTERM finishes with the step it is in and writes its state; its
// console names the date of that state, which is the date the storage content file holds.
TEST(ExampleRestart, ARunEndedBySigtermNamesTheDateOfItsState) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-12-30", "2012-12-31");
    const std::string script = "cd '" + c.first.string() + "'\nOMP_WAIT_POLICY=passive " + PLUVO_BINARY +
                               " first.txt < /dev/null > out.txt 2>&1 &\npid=$!\n"
                               "trap 'kill -9 $pid 2>/dev/null' EXIT\n"
                               "for i in $(seq 1200); do grep -q 'end of initialization reached' out.txt && break; "
                               "sleep 0.05; done\nsleep 1\nkill -TERM $pid\nwait $pid\necho \"exit=$?\"\n";
    testsupport::WriteFile((c.first / "t.sh").string(), script);
    const auto r = testsupport::Run("timeout 300 bash '" + (c.first / "t.sh").string() + "'");
    const std::string out = testsupport::ReadFile((c.first / "out.txt").string());
    ASSERT_NE(r.output.find("exit=143"), std::string::npos) << r.output << out;
    std::vector<std::string> said, held;
    ASSERT_TRUE(testsupport::RegexSearch(out, "the run ended before its end date, after the step of ([0-9-]+ [0-9:]+); "
                                              "its state \\(\\./storage\\.txt_0 and",
                                         &said))
        << out;
    const std::string storage = testsupport::ReadFile((c.first / "storage.txt_0").string());
    ASSERT_TRUE(testsupport::RegexSearch(storage, "\n([0-9]+) ([0-9]+) ([0-9]+) ([0-9]+) \\(date of this state", &held));
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:00", std::stoi(held[1]), std::stoi(held[2]),
                  std::stoi(held[3]), std::stoi(held[4]));
    EXPECT_EQ(said[1], date);
    EXPECT_NE(said[1], "2012-12-30 24:00");
}

// Finite values that no run writes into its state are refused as values that are no
// number are: a radiation correction factor above 5 (a slope takes at most five times
// the horizontal beam) and water owed to irrigation of 1e300 mm (which would take the
// outlet's whole flow for the rest of the rerun). A factor of 5 is read.
TEST(ExampleRestart, AbsurdFiniteStateValuesAreRefused) {
    restartcase c;
    c.prepare(false, "2012-01-01", "2012-01-03", "2012-01-05", [](std::string& t) {
        const size_t at = t.find("1                           # computed every step");
        ASSERT_NE(at, std::string::npos);
        t[at] = '2';  // the factor is kept in the state when computed every 2nd step
    });
    c.firstRun = Pluvo(c.first, "first.txt");
    ASSERT_EQ(c.firstRun.exitCode, 0) << c.firstRun.output;
    const std::string rerunControl = testsupport::ReadFile((c.rerun / "rerun.txt").string());
    // The radiation factor of the first cell of row 30 that holds one.
    auto factor = [](const std::string& value) {
        return [value](restartcase& rc, std::string&) {
            const fs::path storage = rc.rerun / "storage.txt_0";
            std::string text = testsupport::ReadFile(storage.string());
            const size_t label = text.find("(radiation_correction row 30)");
            ASSERT_NE(label, std::string::npos);
            size_t b = text.rfind('\n', label) + 1;
            for (;;) {
                b = text.find_first_not_of(" \t", b);
                const size_t e = text.find_first_of(" \t", b);
                ASSERT_LT(e, label);
                if (text.compare(b, e - b, "-9999") != 0) {
                    text.replace(b, e - b, value);
                    break;
                }
                b = e;
            }
            testsupport::WriteFile(storage.string(), text);
        };
    };
    const std::vector<statecheckcase> cases = {
        {"a radiation factor of 1e300", factor("1e300"), 71,
         {"error in storage file content reading [radiation_correction_state]",
          "is 1e300; it must be within 0..5"}},
        {"a radiation factor of 5", factor("5"), 0, {}},
        {"water owed to irrigation of 1e300 mm",
         [](restartcase& rc, std::string&) {
             const fs::path storage = rc.rerun / "storage.txt_0";
             std::string text = testsupport::ReadFile(storage.string());
             const size_t first = text.find("(sub-basin index", text.find("[routing_irrigation]\n"));
             const size_t at = text.find("\n3 ", first);
             ASSERT_NE(at, std::string::npos);
             const size_t label = text.find(" (sub-basin index", at), word = text.rfind(' ', label - 1) + 1;
             text.replace(word, label - word, "1e300");
             testsupport::WriteFile(storage.string(), text);
         },
         71,
         {"error in storage file content reading [routing_irrigation]",
          "value 2 of sub-basin 3 is \"1e300\", not a finite number of 0 or more, at most 1000000"}},
    };
    RunStateChecks(c, rerunControl, cases);
}

// A first part coupled to a partner (interval I, no grids exchanged) that tells it to
// finish at its third step: its state is of that step (date and files written at it
// listed as at a normal end, the console naming that date), and the rerun from the
// step after it equals the straight run.
TEST(ExampleRestart, ACoupledRunFinishedByThePartnerWritesTheStateOfItsLastStep) {
    restartcase c;
    c.prepare(false, "2012-03-13", "2012-03-15", "2012-03-17");
    std::string first = testsupport::ReadFile((c.first / "first.txt").string());
    SetModelTime(first, 5, 17);  // the partner, not the end date, ends the first part
    first += "\n[ExternalCoupling]\n1\npartner.sem\n20\nI\n1440\n0\n0\n0\nmodel.sem\nCommand=Continue;\n";
    testsupport::WriteFile((c.first / "c.ctl").string(), first);
    c.straightRun = Pluvo(c.straight, "straight.txt");
    ASSERT_EQ(c.straightRun.exitCode, 0) << c.straightRun.output;
    const auto partner = testsupport::Run("timeout 120 bash " + std::string(PLUVO_SOURCE_DIR) +
                                          "/tests/app/coupling_partner.sh " + PLUVO_BINARY + " '" + c.first.string() +
                                          "' Continue Continue Finish");
    const std::string out = testsupport::ReadFile((c.first / "out.txt").string());
    ASSERT_NE(partner.output.find("exit=99"), std::string::npos) << partner.output << out;
    EXPECT_NE(out.find("after the step of 2012-03-15 24:00"), std::string::npos) << out;
    const std::string storage = testsupport::ReadFile((c.first / "storage.txt_0").string());
    EXPECT_NE(storage.find("\n2012 3 15 24 (date of this state"), std::string::npos) << storage;
    std::vector<std::string> listed;
    ASSERT_TRUE(testsupport::RegexSearch(storage, "\n([0-9]+) \\(grid and stack files written", &listed));
    EXPECT_GE(std::stoi(listed[1]), 10) << storage;
    c.copyState();
    const auto rerun = Pluvo(c.rerun, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_EQ(rerun.output.find("WARNING: the start state"), std::string::npos) << rerun.output;
    EXPECT_EQ(rerun.output.find("is not one of the files written with the start state"), std::string::npos)
        << rerun.output;
    EXPECT_GE(CompareOutputs(c, 2), 40);
    EXPECT_GE(CompareEndStates(c), 20);
}
