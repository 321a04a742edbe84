// make_restart_controls.py on the example's variants as a user writes them, without
// a single comment: the groundwater, tracer, glacier and hourly runs, each split into a
// first part and a rerun run one after the other in one folder (the first part's
// outputs in the variant's own output folder, the rerun's in a folder of its own there),
// restart to the straight run. Every table of the rerun equals the straight run's rows
// after the split, every state file the rerun wrote at its end equals the straight
// run's byte for byte, and the first part's state is left as it was. A rerun that
// started any state afresh (the groundwater heads, a tracer's storage, the firn) would
// differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "table_compare.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using testsupport::CompareTables;
using testsupport::Tools;

using testsupport::Lines;

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The control file without its comments: a line that was a comment goes, a value keeps
// its line.
std::string WithoutComments(const std::string& text) {
    std::string out;
    for (const std::string& line : Lines(text)) {
        const size_t hash = line.find('#');
        if (hash == std::string::npos) {
            out += line + "\n";
            continue;
        }
        std::string value = line.substr(0, hash);
        value.erase(value.find_last_not_of(" \t") + 1);
        if (!value.empty()) out += value + "\n";
    }
    return out;
}

struct variant {
    const char* maker;  // make_*_control.py and its arguments after the two file names
    const char* output;  // the variant's output folder
    const char *start, *split, *end;
    size_t rows;    // steps of the rerun
    int tables;     // tables compared at least
    int states;     // state files compared at least
    int periodic = 0;  // dated grids and period sums written after the split compared at least
};

void PrintTo(const variant& v, std::ostream* os) { *os << v.maker; }

class RestartTool : public testing::TestWithParam<variant> {};

TEST_P(RestartTool, VariantWithoutCommentsRestartsToTheStraightRun) {
    const variant& v = GetParam();
    testsupport::TempDir dir;
    const fs::path straight = dir.path() / "straight", run = dir.path() / "run";
    for (const fs::path& p : {straight, run}) {
        fs::create_directories(p / v.output);
        for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
            fs::copy_file(e.path(), p / e.path().filename());
        const auto made = testsupport::Run("cd " + p.string() + " && " + Tools() + v.maker);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string control = (p / "variant.txt").string();
        testsupport::WriteFile(control, WithoutComments(testsupport::ReadFile(control)));
    }
    const std::string tool = Tools() + "make_restart_controls.py variant.txt ";
    // The straight run: the first part of a split at the end (the rerun after it is not run).
    auto made = testsupport::Run("cd " + straight.string() + " && " + tool + "straight.txt unused.txt " + v.end +
                                 " 2099-12-31 " + v.start);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    made = testsupport::Run("cd " + run.string() + " && " + tool + "first.txt rerun.txt " + v.split + " " + v.end +
                            " " + v.start);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    auto pluvo = [](const fs::path& folder, const std::string& control) {
        return testsupport::Run("cd " + folder.string() + " && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " +
                                control + " -diagfile:" + control + ".xml");
    };
    const auto whole = pluvo(straight, "straight.txt");
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    const auto first = pluvo(run, "first.txt");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // The first part's state, which the rerun must leave as it is: the files of a run
    // with an output folder of its own (the variants' folders; the hourly run writes
    // into the folder it reads from, and a chain there goes on from the latest state).
    const bool ownFolder = std::string(v.output) != ".";
    const auto firstState = testsupport::Run(Tools() + "make_restart_controls.py --state-files " +
                                             (run / "first.txt").string());
    ASSERT_EQ(firstState.exitCode, 0) << firstState.output;
    std::vector<std::pair<fs::path, std::string>> firstFiles;
    for (const std::string& f : Words(firstState.output)) {
        const fs::path file = fs::path(f).is_relative() ? run / f : fs::path(f);
        firstFiles.emplace_back(file, fs::exists(file) ? testsupport::ReadFile(file.string()) : std::string());
    }
    const auto rerun = pluvo(run, "rerun.txt");
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    // The rerun read the state of the first part, all of it written at the split.
    EXPECT_EQ(rerun.output.find("is not one of the files written with the start state"), std::string::npos)
        << rerun.output;
    EXPECT_EQ(rerun.output.find("which this run has read"), std::string::npos) << rerun.output;

    // A rerun beside the first part, which shares its output folder, writes into a
    // folder of its own there.
    const fs::path rerunOutput = ownFolder ? run / v.output / "rerun" : run / v.output;
    ASSERT_TRUE(fs::is_directory(rerunOutput));
    if (ownFolder) {
        for (const auto& [file, text] : firstFiles)
            EXPECT_TRUE(testsupport::ReadFile(file.string()) == text) << file << " of the first part was changed";
    }

    // Every table of the rerun (one row per step) against the straight run's last rows.
    EXPECT_GE(CompareTables(rerunOutput, straight / v.output, v.rows), v.tables);

    // The user's dated grids stay (a writecode or a tracer's gridcode that writes per
    // month or year is kept in both parts), and every dated grid and period sum or mean
    // the straight run wrote after the split, of the month the split cut as well, is the
    // rerun's to the byte.
    const std::string variantText = testsupport::ReadFile((run / "variant.txt").string());
    const char* const monthlyOrYearly = R"((writecode|gridcode) = [0-9]*[67]\b)";
    for (const char* part : {"first.txt", "rerun.txt"})
        EXPECT_GE(testsupport::RegexFindAll(testsupport::ReadFile((run / part).string()), monthlyOrYearly).size(),
                  testsupport::RegexFindAll(variantText, monthlyOrYearly).size())
            << part;
    const std::string splitDay = std::string(v.split).substr(0, 4) + std::string(v.split).substr(5, 2) +
                                 std::string(v.split).substr(8, 2);
    int periodic = 0;
    for (const auto& e : fs::recursive_directory_iterator(straight / v.output)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        std::string day;  // the day the grid was written
        if (const auto dated = testsupport::RegexFindAll(name, R"(_(\d{8})\.\d{3}$)"); !dated.empty())
            day = dated[0][1];
        else if (const auto month = testsupport::RegexFindAll(name, R"(_(\d{4})\.(sum|mit)$)"); !month.empty())
            day = "20" + month[0][1] + "31";  // the month's end, after a split inside it
        else if (const auto daily = testsupport::RegexFindAll(name, R"(_(\d{4})\.(\d{2})[sm]$)"); !daily.empty())
            day = "20" + daily[0][1] + daily[0][2];
        if (day.empty() || day <= splitDay || day.substr(4, 2) == "00") continue;
        const fs::path relative = e.path().lexically_relative(straight / v.output);
        ++periodic;
        EXPECT_TRUE(fs::exists(rerunOutput / relative)) << relative << " was not written by the rerun";
        EXPECT_TRUE(testsupport::ReadFile((rerunOutput / relative).string()) == testsupport::ReadFile(e.path().string()))
            << relative << " of the rerun differs from the straight run's";
    }
    EXPECT_GE(periodic, v.periodic);

    // The rerun read its state from the first part's output folder, and wrote its own
    // into its output folder at its end: the straight run's end state, file by file.
    const auto read = testsupport::Run(Tools() + "make_restart_controls.py --state-files " + (run / "rerun.txt").string());
    ASSERT_EQ(read.exitCode, 0) << read.output;
    const auto written = testsupport::Run("cd " + straight.string() + " && " + Tools() +
                                          "make_restart_controls.py --state-files straight.txt");
    ASSERT_EQ(written.exitCode, 0) << written.output;
    const std::vector<std::string> readFiles = Words(read.output), straightFiles = Words(written.output);
    ASSERT_EQ(readFiles.size(), straightFiles.size()) << read.output << "\n" << written.output;
    for (size_t i = 0; i < readFiles.size(); ++i) {
        const fs::path file = fs::path(readFiles[i]).is_relative() ? run / readFiles[i] : fs::path(readFiles[i]);
        EXPECT_EQ(file.lexically_normal(), (run / straightFiles[i]).lexically_normal());
        // Byte for byte, the storage content file as well: the fingerprints of the files
        // written with it come in one order whichever names the run gave them.
        const fs::path end = rerunOutput / fs::path(straightFiles[i]).filename();
        EXPECT_TRUE(testsupport::ReadFile(end.string()) == testsupport::ReadFile((straight / straightFiles[i]).string()))
            << straightFiles[i] << " at the end of the rerun differs from the straight run's";
    }
    EXPECT_GE(static_cast<int>(readFiles.size()), v.states);
}

// Groundwater in two layers (its heads), tracers in every store, dynamic glaciers over
// their yearly update on 30 September (firn ageing, the new mass-balance reference) with
// their monthly maps, split inside September, and hourly steps with heat transport split
// at 14 h.
INSTANTIATE_TEST_SUITE_P(
    Variants, RestartTool,
    testing::Values(variant{"make_groundwater_control.py control.txt variant.txt", "groundwater", "2012-01-01",
                            "2012-01-03", "2012-01-05", 2, 40, 26},
                    variant{"make_tracer_control.py control.txt variant.txt", "tracer", "2012-01-01", "2012-01-03",
                            "2012-01-05", 2, 40, 30},
                    // Without the silting-up model, surface routing keeps the standing water's
                    // tracer in a grid of its own (water stands on the surface at the split; a
                    // rerun that started it at 0 had 0.67, 0.64, 1 mg/l instead of 1 per sub-basin).
                    variant{"make_tracer_control.py control.txt variant.txt && sed -i "
                            "'/^\\[SiltingUpModel\\]/{n;s/^1 /0 /}' variant.txt",
                            "tracer", "2012-01-01", "2012-01-30", "2012-01-31", 1, 40, 28, 4},
                    // The tracers' monthly maps and sums (gridcode 36) split inside January: the
                    // soil's stack is written at each part's end for the rerun to read
                    // (the tool turned 36 into 33, and January's maps were lost).
                    variant{"make_tracer_control.py control.txt variant.txt && sed -i "
                            "'s/gridcode = 3 /gridcode = 36 /' variant.txt",
                            "tracer", "2012-01-01", "2012-01-15", "2012-02-02", 18, 40, 30, 27},
                    variant{"make_glacier_control.py control.txt variant.txt", "glacier", "2012-09-27", "2012-09-29",
                            "2012-10-02", 3, 30, 23, 6},
                    variant{"make_hourly_control.py control.txt variant.txt 7 1 3", ".", "2010-07-01T1",
                            "2010-07-02T14", "2010-07-03T06", 16, 5, 10}),
    [](const testing::TestParamInfo<variant>& info) {
        const std::string m = info.param.maker;
        return m.substr(5, m.find("_control") - 5) +
               (m.find("SiltingUpModel") != std::string::npos ? "WithoutSiltingUp" : "") +
               (m.find("gridcode") != std::string::npos ? "MonthlyMaps" : "");
    });

}  // namespace

namespace {

struct refusal {
    const char* what;                   // the case (its control file: the example's, or its glacier variant
                                        // for the cases that name glaciers)
    std::vector<std::pair<std::string, std::string>> edits;  // text replaced in the example's control file
    const char* message;                // a text of the tool's message
};

}  // namespace

// Where the tool cannot place a state item, it stops and names it, and writes no rerun.
TEST(RestartTool, StopsAndNamesWhatItCannotPlace) {
    testsupport::TempDir dir;
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), dir.path() / e.path().filename());
    const auto made = testsupport::Run("cd " + dir.path().string() + " && " + Tools() +
                                       "make_glacier_control.py control.txt glacier.txt");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string example = testsupport::ReadFile(dir.file("control.txt")),
                      glacier = testsupport::ReadFile(dir.file("glacier.txt"));
    const refusal cases[] = {
        {"a section that ends before its state items",
         {{"tsbb.asc            # days since the last tillage\n0                   # writecode\nqdsu.asc", "\n[x]"}},
         "[SiltingUpModel]: the section ends before the file name of the silting-up days since tillage grid"},
        {"the soil off", {{"1           # switch: 1 runs the soil model", "0"}}, "the soil model is off"},
        {"a sub-basin code the zone grid lacks", {{"1 3                 # sub-basin codes", "1 4"}},
         "sub-basin code 4 is not a code of the zone grid"},
    };
    for (const refusal& c : cases) {
        std::string text = std::string(c.what).find("glacier") != std::string::npos ? glacier : example;
        for (const auto& [from, to] : c.edits) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << c.what << ": " << from;
            text.replace(at, from.size(), to);
        }
        testsupport::WriteFile(dir.file("case.txt"), text);
        fs::remove(dir.path() / "rerun.txt");
        const auto r = testsupport::Run("cd " + dir.path().string() + " && " + Tools() +
                                        "make_restart_controls.py case.txt first.txt rerun.txt 2012-01-03");
        EXPECT_NE(r.exitCode, 0) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_FALSE(fs::exists(dir.path() / "rerun.txt")) << c.what;
    }
}

// A split that leaves a part without steps or falls inside a step, and outputs that are
// one file or the control file itself, are refused naming the dates or names; nothing
// is written and the control file stays as it was.
TEST(RestartTool, RefusesASplitOrNamesThatCannotWork) {
    testsupport::TempDir dir;
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), dir.path() / e.path().filename());
    fs::create_symlink("control.txt", dir.path() / "link.txt");
    const std::string control = testsupport::ReadFile(dir.file("control.txt"));
    // The rerun of an earlier call (the part before in a chain), which ends at the control's end.
    testsupport::WriteFile(dir.file("earlier.txt"), "# make_restart_controls.py: the rerun of control.txt\n" + control);
    fs::create_directory(dir.path() / "empty");
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"first.txt rerun.txt 2011-12-30",
         "the period 2012-01-01T24 to 2015-12-31T24: the split 2011-12-30T24 lies before the start"},
        {"first.txt rerun.txt 2016-01-05", "the split 2016-01-05T24 lies after the end"},
        {"first.txt rerun.txt 2015-12-31", "the split 2015-12-31T24 is the last step, so the rerun would have no step"},
        {"first.txt rerun.txt 2012-01-03 2012-01-02",
         "the period 2012-01-01T24 to 2012-01-02T24: the split 2012-01-03T24 lies after the end"},
        {"first.txt rerun.txt 2012-01-03T14",
         "the split 2012-01-03T14 falls inside a step of 1440 minutes (the rerun would start at an hour its input has "
         "no step for); the steps around it end at 2012-01-02T24 and 2012-01-03T24"},
        {"first.txt ./first.txt 2012-01-03", "the first part first.txt and the rerun ./first.txt are one file"},
        {"control.txt rerun.txt 2012-01-03",
         "the first part control.txt is the control file control.txt it is made from, which it would replace"},
        {"first.txt link.txt 2012-01-03", "the rerun link.txt is the control file control.txt it is made from"},
        // Files the first part writes into its output folder (the folder it runs in).
        {"first.txt storage.txt_0 2012-01-03",
         "the rerun storage.txt_0 is named like a file the first part writes into its output folder"},
        {"first.txt qg.stat 2012-01-03", "the rerun qg.stat is named like a file the first part writes"},
        // A rerun in a folder that is not there, or in one without the basin it reads
        // (with the state) from the folder it runs in.
        {"first.txt nowhere/rerun.txt 2012-01-03", "/nowhere of the rerun nowhere/rerun.txt does not exist"},
        {"first.txt empty/rerun.txt 2012-01-03", "/empty (InitialStateDirectory seen from there), where the zone "
                                                 "grid ./zones.asc is not"},
        // A chain goes on from the end of the part before.
        {"earlier.txt rerun.txt 2012-01-03", "earlier.txt is the rerun an earlier call made (a part of a chain, kept "
                                             "as it is), and it ends at 2015-12-31T24, not at the split 2012-01-03T24"},
    };
    for (const auto& c : cases) {
        const auto r = testsupport::Run("cd " + dir.path().string() + " && " + Tools() +
                                        "make_restart_controls.py control.txt " + c.args);
        EXPECT_NE(r.exitCode, 0) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << c.args << "\n" << r.output;
        EXPECT_FALSE(fs::exists(dir.path() / "first.txt")) << c.args;
        EXPECT_FALSE(fs::exists(dir.path() / "rerun.txt")) << c.args;
        EXPECT_EQ(testsupport::ReadFile(dir.file("control.txt")), control) << c.args;
    }
}

namespace {

// A restart as users lay it out: the first part in the basin's folder and the rerun
// beside it, in a folder of its own (below, above, by its full path, with a blank in
// its name or folder), with temperature from a grid list, or a chain of three parts
// made by the manual's recipe (the rerun of one call the first part of the next). The
// last part's tables and end state equal the straight run's byte for byte, and every
// part after the first starts from the state of the part before (no WARNING about the
// state's date or files).
struct layout {
    const char* name;
    const char* maker;                  // makes variant.txt in the basin's folder
    std::vector<std::string> folders;   // folders made before the tool runs (below the run folder)
    std::vector<std::string> calls;     // the tool's arguments after variant.txt ("@": the run folder)
    std::vector<std::pair<std::string, std::string>> parts;  // (folder, control file) run in this order
    const char* output;                 // the straight run's output folder, below the basin's folder
    const char* last;                   // the last part's output folder, below the run folder
    const char* start;
    const char* end;
    size_t rows;                        // steps of the last part
    const char* runFolder = "run";      // the folder of the first part's basin folder
};

void PrintTo(const layout& l, std::ostream* os) { *os << l.name; }

class RestartToolLayout : public testing::TestWithParam<layout> {};

// The command that makes variant.txt in the basin's folder: the groundwater variant
// (an output folder of its own), it with temperature from a grid list, the example as it
// is (its output folder the folder it reads from), or the glacier variant writing into
// the folder it reads from.
std::string Maker(const std::string& kind) {
    const std::string groundwater = Tools() + "make_groundwater_control.py control.txt variant.txt";
    if (kind == "groundwater") return groundwater;
    if (kind == "gridlist")
        return groundwater + " && " + testsupport::Python() + " " + PLUVO_SOURCE_DIR +
               "/tests/app/make_grid_list_variant.py variant.txt 2012-01-01 2012-01-10";
    if (kind == "glacier")
        return Tools() + "make_glacier_control.py control.txt variant.txt && sed -i "
                         "'s#^\\$set \\$outpath = ./glacier/#$set $outpath = ./#' variant.txt";
    return "cp control.txt variant.txt";
}

std::string At(std::string text, const fs::path& run) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, run.string());
    return text;
}

TEST_P(RestartToolLayout, LastPartEqualsTheStraightRun) {
    const layout& l = GetParam();
    testsupport::TempDir dir;
    const fs::path straight = dir.path() / "straight", run = dir.path() / l.runFolder, basin = run / "basin";
    for (const fs::path& p : {straight, basin}) {
        fs::create_directories(p / l.output);
        for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
            fs::copy_file(e.path(), p / e.path().filename());
        const auto made = testsupport::Run("cd '" + p.string() + "' && " + Maker(l.maker));
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    for (const std::string& f : l.folders) fs::create_directories(run / f);
    const std::string tool = Tools() + "make_restart_controls.py variant.txt ";
    // The straight run, as the first part of a split at its end: its rerun runs beyond
    // the control file's period, and its output folder is not made.
    auto made = testsupport::Run("cd " + straight.string() + " && " + tool + "straight.txt unused.txt " + l.end +
                                 " 2099-12-31 " + l.start);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_FALSE(fs::exists(straight / l.output / "unused")) << made.output;
    for (const std::string& call : l.calls) {
        made = testsupport::Run("cd '" + basin.string() + "' && " + tool + At(call, run));
        ASSERT_EQ(made.exitCode, 0) << call << "\n" << made.output;
    }
    auto pluvo = [](const fs::path& folder, const std::string& control) {
        return testsupport::Run("cd '" + folder.string() + "' && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " '" +
                                control + "' -diagfile:diag.xml");
    };
    const auto whole = pluvo(straight, "straight.txt");
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    // The files the first part wrote into its output folder of its own, which no later
    // part may change (a chain in one folder goes on in the folder it reads from).
    std::vector<std::pair<fs::path, std::string>> firstOutputs;
    for (const auto& [folder, control] : l.parts) {
        const auto part = pluvo(At(folder, run), control);
        ASSERT_EQ(part.exitCode, 0) << control << "\n" << part.output;
        EXPECT_EQ(part.output.find("WARNING: the start state"), std::string::npos) << control << part.output;
        EXPECT_EQ(part.output.find("is not one of the files written with the start state"), std::string::npos)
            << control << part.output;
        if (firstOutputs.empty() && std::string(l.output) != ".")
            for (const auto& e : fs::directory_iterator(basin / l.output))
                if (e.is_regular_file()) firstOutputs.emplace_back(e.path(), testsupport::ReadFile(e.path().string()));
    }
    for (const auto& [file, text] : firstOutputs)
        EXPECT_TRUE(testsupport::ReadFile(file.string()) == text) << file << " of the first part was changed";

    const fs::path last = run / l.last;
    EXPECT_GE(CompareTables(last, straight / l.output, l.rows), 30);
    // The end state, file by file, under the names the straight run wrote it in its
    // output folder.
    const auto written = testsupport::Run("cd " + straight.string() + " && " + Tools() +
                                          "make_restart_controls.py --state-files straight.txt");
    ASSERT_EQ(written.exitCode, 0) << written.output;
    int states = 0;
    for (const std::string& f : Words(written.output)) {
        const fs::path relative = fs::path(f).lexically_relative(l.output);
        EXPECT_TRUE(testsupport::ReadFile((last / relative).string()) == testsupport::ReadFile((straight / f).string()))
            << f << " at the end of the last part differs from the straight run's";
        ++states;
    }
    EXPECT_GE(states, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RestartToolLayout,
    testing::Values(
        layout{"OwnFolderBelow", "groundwater", {"basin/p2"}, {"first.txt p2/rerun.txt 2012-01-02 2012-01-03 2012-01-01"},
               {{"@/basin", "first.txt"}, {"@/basin/p2", "rerun.txt"}}, "groundwater", "basin/p2/groundwater",
               "2012-01-01", "2012-01-03", 1},
        layout{"FolderAboveWithABlank", "groundwater", {"a b"},
               {"first.txt '../a b/rerun.txt' 2012-01-02 2012-01-03 2012-01-01"},
               {{"@/basin", "first.txt"}, {"@/a b", "rerun.txt"}}, "groundwater", "a b/groundwater", "2012-01-01",
               "2012-01-03", 1},
        layout{"FullPathNameWithABlank", "groundwater", {"full"},
               {"first.txt '@/full/my rerun.txt' 2012-01-02 2012-01-03 2012-01-01"},
               {{"@/basin", "first.txt"}, {"@/full", "my rerun.txt"}}, "groundwater", "full/groundwater",
               "2012-01-01", "2012-01-03", 1},
        layout{"GridListBesideWithABlank", "gridlist", {}, {"first.txt 'my rerun.txt' 2012-01-02 2012-01-03 2012-01-01"},
               {{"@/basin", "first.txt"}, {"@/basin", "my rerun.txt"}}, "groundwater", "basin/groundwater/my_rerun",
               "2012-01-01", "2012-01-03", 1},
        layout{"GridListOwnFolder", "gridlist", {"basin/p2"}, {"first.txt p2/rerun.txt 2012-01-02 2012-01-03 2012-01-01"},
               {{"@/basin", "first.txt"}, {"@/basin/p2", "rerun.txt"}}, "groundwater", "basin/p2/groundwater",
               "2012-01-01", "2012-01-03", 1},
        // Every full path holds a blank: the names are relative to the folders they are read from.
        layout{"GridListOwnFolderBlankInEveryPath", "gridlist", {"basin/p2"},
               {"first.txt p2/rerun.txt 2012-01-02 2012-01-03 2012-01-01"},
               {{"@/basin", "first.txt"}, {"@/basin/p2", "rerun.txt"}}, "groundwater", "basin/p2/groundwater",
               "2012-01-01", "2012-01-03", 1, "run x"},
        layout{"GridListChainOfThree", "gridlist", {},
               {"p1.txt p2.txt 2012-01-02 2012-01-03 2012-01-01", "p2.txt p3.txt 2012-01-03 2012-01-04 2012-01-03"},
               {{"@/basin", "p1.txt"}, {"@/basin", "p2.txt"}, {"@/basin", "p3.txt"}}, "groundwater",
               "basin/groundwater/p3", "2012-01-01", "2012-01-04", 1},
        layout{"ChainOfThree", "groundwater", {},
               {"p1.txt p2.txt 2012-01-02 2012-01-03 2012-01-01", "p2.txt p3.txt 2012-01-03 2012-01-04 2012-01-03"},
               {{"@/basin", "p1.txt"}, {"@/basin", "p2.txt"}, {"@/basin", "p3.txt"}}, "groundwater",
               "basin/groundwater/p3", "2012-01-01", "2012-01-04", 1},
        // Parts of a day each: the fourth and fifth write into folders of their own as well.
        layout{"ChainOfFive", "groundwater", {},
               {"p1.txt p2.txt 2012-01-01 2012-01-02 2012-01-01", "p2.txt p3.txt 2012-01-02 2012-01-03 2012-01-02",
                "p3.txt p4.txt 2012-01-03 2012-01-04 2012-01-03", "p4.txt p5.txt 2012-01-04 2012-01-05 2012-01-04"},
               {{"@/basin", "p1.txt"}, {"@/basin", "p2.txt"}, {"@/basin", "p3.txt"}, {"@/basin", "p4.txt"},
                {"@/basin", "p5.txt"}},
               "groundwater", "basin/groundwater/p5", "2012-01-01", "2012-01-05", 1},
        layout{"ChainOfThreeInOneFolder", "example", {},
               {"p1.txt p2.txt 2012-01-02 2012-01-03 2012-01-01", "p2.txt p3.txt 2012-01-03 2012-01-04 2012-01-03"},
               {{"@/basin", "p1.txt"}, {"@/basin", "p2.txt"}, {"@/basin", "p3.txt"}}, ".", "basin", "2012-01-01",
               "2012-01-04", 1},
        layout{"GlacierInOneFolder", "glacier", {}, {"first.txt rerun.txt 2012-09-30 2012-10-01 2012-09-29"},
               {{"@/basin", "first.txt"}, {"@/basin", "rerun.txt"}}, ".", "basin", "2012-09-29", "2012-10-01", 1}),
    [](const testing::TestParamInfo<layout>& info) { return std::string(info.param.name); });

}  // namespace

// A rerun whose inputs no name without a blank reaches (the basin in a folder with a
// blank, the rerun in another such folder) is refused, naming the file and its path,
// and nothing is written: no control file, grid-list copy or output folder.
TEST(RestartTool, RefusesAPathAControlFileCannotHold) {
    testsupport::TempDir dir;
    const fs::path basin = dir.path() / "a b" / "basin", rerun = dir.path() / "c d" / "p2";
    fs::create_directories(basin / "groundwater");
    fs::create_directories(rerun);
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), basin / e.path().filename());
    const auto made = testsupport::Run("cd '" + basin.string() + "' && " + Maker("gridlist") + " && " + Tools() +
                                       "make_restart_controls.py variant.txt first.txt '" + (rerun / "rerun.txt").string() +
                                       "' 2012-01-02 2012-01-03 2012-01-01");
    EXPECT_NE(made.exitCode, 0) << made.output;
    EXPECT_NE(made.output.find("the file ./precipitation_daily.txt: its path " + (basin / "precipitation_daily.txt").string() +
                               " holds a blank, and a name in a control file or grid list is one word"),
              std::string::npos)
        << made.output;
    EXPECT_EQ(made.output.find("Traceback"), std::string::npos) << made.output;
    EXPECT_TRUE(fs::is_empty(rerun)) << made.output;
    EXPECT_FALSE(fs::exists(basin / "first.txt"));
}

namespace {

// The value of "DefaultOutputDirectory = <value>" in a control file's text.
std::string OutputFolderOf(const std::string& text) {
    for (const auto& g : testsupport::RegexFindAll(text, R"(DefaultOutputDirectory\s*=\s*(\S+))")) return g[1];
    return "";
}

struct careless {
    const char* what;
    const char* maker;                 // variant.txt: "groundwater" (outputs in ./groundwater/), "gridlist" or "example"
    const char* setup;                 // shell commands in the basin folder before the last call
    std::vector<std::string> before;   // the tool's calls before (each must succeed)
    const char* call;                  // the last call's arguments after variant.txt
    const char* message;               // a text of the refusal; empty: the call succeeds
    std::vector<std::string> unchanged;  // files (below the basin folder) the last call must leave as they were
};

}  // namespace

// The tool in careless hands: it never writes over a file it cannot tell it wrote (a
// user's control file, a kept part whose first line was removed by hand), never shares a
// folder it did not make (a user's folder named like the rerun's own, the folder made for
// another rerun whose name differs by a blank, a link to the first part's output
// folder), and reads a name beginning with "~" as the program does (from the folder the
// run runs in). The part after one that ended early is made from that part itself.
TEST(RestartTool, CarelessHands) {
    const careless cases[] = {
        {"a user's file named like the first part", "example", "echo 'my own notes' > first.txt", {},
         "first.txt rerun.txt 2012-01-02 2012-01-03 2012-01-01",
         "the first part first.txt exists and its first line is not the comment this tool writes", {"first.txt"}},
        {"a user's file named like the rerun", "groundwater", "echo 'my own notes' > rerun.txt", {},
         "first.txt rerun.txt 2012-01-02 2012-01-03 2012-01-01",
         "the rerun rerun.txt exists and its first line is not the comment this tool writes", {"rerun.txt"}},
        {"a kept part whose first line was removed", "groundwater", "sed -i 1d p2.txt",
         {"p1.txt p2.txt 2012-01-02 2012-01-04 2012-01-01"}, "p2.txt p3.txt 2012-01-04 2012-01-05 2012-01-03",
         "the first part p2.txt exists and its first line is not the comment", {"p2.txt"}},
        {"the same call again replaces the parts it wrote", "groundwater", "",
         {"first.txt rerun.txt 2012-01-02 2012-01-03 2012-01-01"}, "first.txt rerun.txt 2012-01-02 2012-01-04 2012-01-01",
         "", {}},
        {"a user's folder named like the rerun's own", "groundwater",
         "mkdir -p groundwater/rerun && echo 'my theta' > groundwater/rerun/theta.stk", {},
         "first.txt rerun.txt 2012-01-02 2012-01-03 2012-01-01",
         "exists and is not a folder this tool made for it", {"groundwater/rerun/theta.stk"}},
        {"two reruns whose names differ by a blank", "groundwater", "",
         {"first.txt 'my rerun.txt' 2012-01-02 2012-01-03 2012-01-01"},
         "first.txt my_rerun.txt 2012-01-02 2012-01-03 2012-01-01", "but the tool made that folder for the rerun",
         {"my rerun.txt"}},
        {"a rerun whose output folder is a link to the first part's", "groundwater",
         "mkdir -p p2 && ln -s ../groundwater p2/groundwater", {},
         "first.txt p2/rerun.txt 2012-01-02 2012-01-03 2012-01-01", "", {}},
        {"grid-list names beginning with ~", "gridlist",
         "mv tgrid '~tgrid' && sed -i 's# tgrid/# ~tgrid/#' temperature_list.txt && mkdir -p p2", {},
         "first.txt p2/rerun.txt 2012-01-02 2012-01-03 2012-01-01", "", {}},
        {"a rerun's folder whose note is no UTF-8 text", "groundwater",
         "printf '\\377\\376 notes' > groundwater/rerun/.make_restart_controls_folder",
         {"first.txt rerun.txt 2012-01-02 2012-01-03 2012-01-01"}, "first.txt rerun.txt 2012-01-02 2012-01-04 2012-01-01",
         "is not one this tool writes", {"rerun.txt", "groundwater/rerun/.make_restart_controls_folder"}},
        {"the part after one that ended early", "groundwater", "",
         {"p1.txt p2.txt 2012-01-02 2012-01-05 2012-01-01"}, "", "", {"p2.txt"}},
    };
    for (const careless& c : cases) {
        testsupport::TempDir dir;
        const fs::path basin = dir.path() / "basin";
        fs::create_directories(basin / "groundwater");
        for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
            fs::copy_file(e.path(), basin / e.path().filename());
        auto r = testsupport::Run("cd '" + basin.string() + "' && " + Maker(c.maker));
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
        const std::string tool = "cd '" + basin.string() + "' && " + Tools() + "make_restart_controls.py ";
        for (const std::string& call : c.before) {
            r = testsupport::Run(tool + "variant.txt " + call);
            ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << call << "\n" << r.output;
        }
        r = testsupport::Run("cd '" + basin.string() + "' && " + c.setup);
        ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
        std::vector<std::string> kept;
        for (const std::string& f : c.unchanged) kept.push_back(testsupport::ReadFile((basin / f).string()));
        // The part after one that ended early (p2, say on 3 January): p2 itself is the
        // control file, /dev/null the first part.
        const std::string call = *c.call ? "variant.txt " + std::string(c.call)
                                          : "p2.txt /dev/null p3.txt 2012-01-03 2012-01-05";
        r = testsupport::Run(tool + call);
        EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << c.what << "\n" << r.output;
        if (*c.message) {
            EXPECT_NE(r.exitCode, 0) << c.what << "\n" << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
        } else {
            EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
        }
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(testsupport::ReadFile((basin / c.unchanged[i]).string()) == kept[i])
                << c.what << ": " << c.unchanged[i] << " was changed";
        const std::string what = c.what;
        if (what == "a rerun whose output folder is a link to the first part's") {
            // The rerun writes into a folder of its own in the first part's output folder.
            const std::string out = OutputFolderOf(testsupport::ReadFile((basin / "p2/rerun.txt").string()));
            const fs::path folder = fs::path(out).is_absolute() ? fs::path(out) : basin / "p2" / out;
            ASSERT_TRUE(fs::is_directory(folder)) << out << "\n" << r.output;
            EXPECT_NE(fs::canonical(folder), fs::canonical(basin / "groundwater")) << out;
        }
        if (what == "grid-list names beginning with ~") {
            // The rerun in p2 reads the grids where the first part read them, in the basin's
            // folder, named from the folder it reads them through (the first part's output
            // folder, its InitialStateDirectory).
            const std::string copy = testsupport::ReadFile((basin / "p2/rerun_temperature_list.txt").string());
            EXPECT_NE(copy.find("../~tgrid/t_20120102.asc"), std::string::npos) << copy;
            EXPECT_TRUE(fs::is_regular_file(basin / "groundwater" / "../~tgrid/t_20120102.asc"));
            EXPECT_EQ(copy.find(" ~tgrid/"), std::string::npos) << copy;
        }
        if (what == "the part after one that ended early") {
            // p3 starts on 4 January from the state p2 left in its output folder.
            const std::string p3 = testsupport::ReadFile((basin / "p3.txt").string());
            EXPECT_NE(p3.find("InitialStateDirectory = groundwater/p2/"), std::string::npos)
                << p3;
            EXPECT_NE(p3.find("the rerun of p2.txt from 2012-01-04T24"), std::string::npos) << p3;
        }
    }
}

// The manual's chain of five parts of ten days on the example writing into ./out/: every
// part writes into a folder of its own and reads the state of the part before from that
// part's folder; a part is never made to write where another part of the chain writes.
TEST(RestartTool, AChainOfFiveWritesEveryPartIntoAFolderOfItsOwn) {
    testsupport::TempDir dir;
    const fs::path basin = dir.path() / "basin";
    fs::create_directories(basin / "out");
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), basin / e.path().filename());
    std::string control = testsupport::ReadFile((basin / "control.txt").string());
    const std::string from = "$set $outpath = ./\n";
    ASSERT_NE(control.find(from), std::string::npos);
    control.replace(control.find(from), from.size(), "$set $outpath = ./out/\n");
    testsupport::WriteFile((basin / "control.txt").string(), control);
    const std::string tool = "cd '" + basin.string() + "' && " + Tools() + "make_restart_controls.py control.txt ";
    for (const char* call : {"p1.txt p2.txt 2012-01-10 2012-01-20 2012-01-01", "p2.txt p3.txt 2012-01-20 2012-01-31 2012-01-11",
                             "p3.txt p4.txt 2012-01-31 2012-02-10 2012-01-21",
                             "p4.txt p5.txt 2012-02-10 2012-02-20 2012-02-01"}) {
        const auto r = testsupport::Run(tool + call);
        ASSERT_EQ(r.exitCode, 0) << call << "\n" << r.output;
    }
    // The folder a key of [output_interval] names, seen from the basin's folder.
    auto folder = [&](const std::string& part, const char* key) {
        const auto found = testsupport::RegexFindAll(testsupport::ReadFile((basin / part).string()),
                                                     std::string(key) + R"(\s*=\s*(\S+))");
        if (found.empty()) return fs::path();
        std::string value = found.back()[1] == "$outpath" ? "out" : found.back()[1];
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        const fs::path f(value);
        return fs::weakly_canonical(f.is_absolute() ? f : basin / f);
    };
    std::vector<fs::path> written = {fs::weakly_canonical(basin / "out")};  // the first part's
    EXPECT_EQ(folder("p1.txt", "DefaultOutputDirectory"), written.front());
    for (const char* part : {"p2.txt", "p3.txt", "p4.txt", "p5.txt"}) {
        const fs::path out = folder(part, "DefaultOutputDirectory");
        EXPECT_EQ(folder(part, "InitialStateDirectory"), written.back()) << part << " reads another part's state";
        EXPECT_EQ(std::count(written.begin(), written.end(), out), 0) << part << " writes into " << out
                                                                      << ", where another part writes";
        EXPECT_TRUE(fs::is_directory(out)) << out;
        written.push_back(out);
    }
    // A part named like one of the chain before it would write where that part writes.
    const std::string p3 = testsupport::ReadFile((basin / "p3.txt").string());
    const auto r = testsupport::Run(tool + "p5.txt p3.txt 2012-02-20 2012-02-25 2012-02-11");
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("where a part of the chain before it writes"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << r.output;
    EXPECT_TRUE(testsupport::ReadFile((basin / "p3.txt").string()) == p3);
}

// A chain made by the manual's recipe (the example writing into ./out/), its first part
// run, and then the project folder copied, to try a variant, say: the copy's later parts
// read the copy's state and inputs and write only into the copy's folders, so the
// original is left as it was, byte for byte (the parts used to name the folders by their
// full paths, so that the copy's rerun replaced the original's outputs and state). The
// tool named the folders and grids below the folder the parts run in relative to it.
TEST(RestartTool, ACopiedChainFolderWorksOnItself) {
    testsupport::TempDir dir;
    const fs::path original = dir.path() / "project", copy = dir.path() / "copy";
    fs::create_directories(original / "out");
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), original / e.path().filename());
    std::string control = testsupport::ReadFile((original / "control.txt").string());
    const std::string from = "$set $outpath = ./\n";
    ASSERT_NE(control.find(from), std::string::npos);
    control.replace(control.find(from), from.size(), "$set $outpath = ./out/\n");
    testsupport::WriteFile((original / "control.txt").string(), control);
    const std::string tool = "cd '" + original.string() + "' && " + Tools() + "make_restart_controls.py control.txt ";
    for (const char* call : {"p1.txt p2.txt 2012-01-01 2012-01-02 2012-01-01", "p2.txt p3.txt 2012-01-02 2012-01-03 2012-01-02"}) {
        const auto r = testsupport::Run(tool + call);
        ASSERT_EQ(r.exitCode, 0) << call << "\n" << r.output;
    }
    for (const char* part : {"p2.txt", "p3.txt"})
        EXPECT_EQ(testsupport::ReadFile((original / part).string()).find(original.string()), std::string::npos)
            << part << " names a folder of the project by its full path";
    auto pluvo = [](const fs::path& folder, const std::string& part) {
        return testsupport::Run("cd '" + folder.string() + "' && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " +
                                part + " -diagfile:" + part + ".xml");
    };
    const auto first = pluvo(original, "p1.txt");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    fs::copy(original, copy, fs::copy_options::recursive);
    auto files = [](const fs::path& root) {
        std::map<std::string, std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file())
                found[e.path().lexically_relative(root).string()] = testsupport::ReadFile(e.path().string());
        return found;
    };
    const auto before = files(original);
    for (const char* part : {"p2.txt", "p3.txt"}) {
        const auto r = pluvo(copy, part);
        ASSERT_EQ(r.exitCode, 0) << part << "\n" << r.output;
        EXPECT_EQ(r.output.find("WARNING: the start state"), std::string::npos) << part << r.output;
        EXPECT_EQ(r.output.find("is not one of the files written with the start state"), std::string::npos)
            << part << r.output;
    }
    const auto after = files(original);
    EXPECT_EQ(after.size(), before.size()) << "the copy's parts wrote files into the original";
    for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " of the original was changed";
    }
    // The copy's parts wrote their outputs and state into the copy's folders of their own.
    const auto written = files(copy);
    for (const char* folder : {"out/p2/", "out/p3/"}) {
        size_t n = 0;
        for (const auto& [name, bytes] : written) n += name.rfind(folder, 0) == 0;
        EXPECT_GE(n, 20u) << folder;
    }
}

namespace {

// Every file below root by its path from there, with its bytes.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            found[e.path().lexically_relative(root).string()] = testsupport::ReadFile(e.path().string());
    return found;
}

// A project as a user lays it out, with a chain of three parts of a day each made by the
// manual's recipe in the folder of its control file.
struct project {
    const char* name;
    const char* controlFolder;  // the control file's folder
    const char* inputFolder;    // the basin's files
    std::vector<std::pair<std::string, std::string>> edits;  // of the control file
    std::vector<std::string> folders;
    std::vector<std::string> calls;  // the tool's arguments after control.txt
    std::vector<std::pair<std::string, std::string>> parts;  // (folder, control file) run in this order
    const char* output;  // the control file's output folder
    const char* last;    // the last part's output folder
};

void PrintTo(const project& p, std::ostream* os) { *os << p.name; }

void MakeProject(const project& p, const fs::path& root) {
    fs::create_directories(root / p.controlFolder);
    fs::create_directories(root / p.inputFolder);
    for (const std::string& f : p.folders) fs::create_directories(root / f);
    for (const auto& e : fs::directory_iterator(fs::path(PLUVO_SOURCE_DIR) / "examples" / "basin"))
        fs::copy_file(e.path(), root / (e.path().filename() == "control.txt" ? p.controlFolder : p.inputFolder) /
                                    e.path().filename());
    const std::string control = (root / p.controlFolder / "control.txt").string();
    std::string text = testsupport::ReadFile(control);
    for (const auto& [from, to] : p.edits) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    testsupport::WriteFile(control, text);
}

// A variant of the precipitation: 5 mm more at both stations every day.
void ChangePrecipitation(const fs::path& file) {
    std::string out;
    int n = 0;
    for (const std::string& line : Lines(testsupport::ReadFile(file.string()))) {
        std::vector<std::string> w = Words(line);
        if (++n > 5 && w.size() == 6) {
            for (size_t k = 4; k < 6; ++k) w[k] = std::to_string(std::stod(w[k]) + 5.0);
            std::string joined;
            for (const std::string& x : w) joined += (joined.empty() ? "" : " ") + x;
            out += joined + "\n";
        } else {
            out += line + "\n";
        }
    }
    testsupport::WriteFile(file.string(), out);
}

// Control files in model/, inputs in data/, outputs in results/.
project ModelDataResults() {
    return project{"ModelDataResults", "model", "data",
                   {{"$set $inpath = ./\n", "$set $inpath = ../data/\n"},
                    {"$set $outpath = ./\n", "$set $outpath = ../results/\n"},
                    {"DefaultOutputDirectory = $outpath\n",
                     "DefaultOutputDirectory = $outpath\nInitialStateDirectory = $inpath\n"},
                    {"\n$inpath//zones.asc\n", "\nzones.asc\n"},
                    {"\n$inpath//dem.asc\n", "\ndem.asc\n"}},
                   {"results"},
                   {"p1.txt p2.txt 2012-01-02 2012-01-03 2012-01-01", "p2.txt p3.txt 2012-01-03 2012-01-04 2012-01-03"},
                   {{"model", "p1.txt"}, {"model", "p2.txt"}, {"model", "p3.txt"}},
                   "results",
                   "results/p3"};
}

class CopiedProject : public testing::TestWithParam<project> {};

// The chain run in the original, the project copied with its outputs and state (to try
// a variant), the copy's precipitation changed and its three parts run there: the
// original stays as it was, byte for byte, and the copy's last part equals a straight
// run of the copy, tables and end state. A part that named a folder or input of the
// project by its full path read the original's state or inputs and wrote into the
// original's folders.
TEST_P(CopiedProject, WorksOnItselfAndLeavesTheOriginalAlone) {
    const project& p = GetParam();
    testsupport::TempDir dir;
    const fs::path original = dir.path() / "project", copy = dir.path() / "copy", straight = dir.path() / "straight";
    MakeProject(p, original);
    const std::string tool = Tools() + "make_restart_controls.py control.txt ";
    for (const std::string& call : p.calls) {
        const auto r = testsupport::Run("cd '" + (original / p.controlFolder).string() + "' && " + tool + call);
        ASSERT_EQ(r.exitCode, 0) << call << "\n" << r.output;
    }
    auto pluvo = [](const fs::path& folder, const std::string& control) {
        return testsupport::Run("cd '" + folder.string() + "' && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " +
                                control + " -diagfile:diag.xml");
    };
    auto runParts = [&](const fs::path& root) {
        for (const auto& [folder, control] : p.parts) {
            const auto r = pluvo(root / folder, control);
            ASSERT_EQ(r.exitCode, 0) << root << " " << control << "\n" << r.output;
            EXPECT_EQ(r.output.find("WARNING: the start state"), std::string::npos) << control << r.output;
        }
    };
    runParts(original);
    fs::copy(original, copy, fs::copy_options::recursive);
    const auto before = FilesBelow(original);
    ChangePrecipitation(copy / p.inputFolder / "precipitation_daily.txt");
    runParts(copy);

    const auto after = FilesBelow(original);
    for (const auto& [name, bytes] : after)
        EXPECT_TRUE(before.count(name)) << name << " was written into the original";
    for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " of the original was changed";
    }

    // The straight run of the copy: its project afresh with the same precipitation.
    MakeProject(p, straight);
    ChangePrecipitation(straight / p.inputFolder / "precipitation_daily.txt");
    auto made = testsupport::Run("cd '" + (straight / p.controlFolder).string() + "' && " + tool +
                                 "straight.txt unused.txt 2012-01-04 2099-12-31 2012-01-01");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto whole = pluvo(straight / p.controlFolder, "straight.txt");
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_GE(CompareTables(copy / p.last, straight / p.output, 1), 30);
    const auto written = testsupport::Run("cd '" + (straight / p.controlFolder).string() + "' && " + Tools() +
                                          "make_restart_controls.py --state-files straight.txt");
    ASSERT_EQ(written.exitCode, 0) << written.output;
    int states = 0;
    for (const std::string& f : Words(written.output)) {
        const fs::path file = (straight / p.controlFolder / f).lexically_normal();
        const fs::path relative = file.lexically_relative((straight / p.output).lexically_normal());
        EXPECT_TRUE(testsupport::ReadFile((copy / p.last / relative).string()) == testsupport::ReadFile(file.string()))
            << f << " at the end of the copy's last part differs from the straight run's";
        ++states;
    }
    EXPECT_GE(states, 20);
    // The variant reached the last part: its precipitation is not the original's.
    EXPECT_NE(testsupport::ReadFile((copy / p.last / "precipitation.stat").string()),
              testsupport::ReadFile((original / p.last / "precipitation.stat").string()));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CopiedProject,
    testing::Values(
        ModelDataResults(),
        // The later parts in folders of the user's choosing below the basin.
        project{"PartsInFoldersOfTheirOwn", ".", ".", {{"$set $outpath = ./\n", "$set $outpath = ./out/\n"}},
                {"out", "runs/p2", "runs/p3"},
                {"p1.txt runs/p2/p2.txt 2012-01-02 2012-01-03 2012-01-01",
                 "runs/p2/p2.txt runs/p3/p3.txt 2012-01-03 2012-01-04 2012-01-03"},
                {{".", "p1.txt"}, {"runs/p2", "p2.txt"}, {"runs/p3", "p3.txt"}},
                "out", "runs/p3/out/p3"}),
    [](const testing::TestParamInfo<project>& info) { return std::string(info.param.name); });

// A project whose parts name its folders by their full paths, as earlier versions of the
// tool made them (the folders' notes naming the parts so too), copied: the original's
// parts run without a word, the copy's parts WARN that they write into and start from
// folders made for the original's parts. The tool refuses to remake such a part in the
// copy and says how to go on, and made again from the first part the copy's parts name
// the project's folders relatively.
TEST(RestartTool, AnOldFullPathProjectWarnsInACopy) {
    const project p = ModelDataResults();
    testsupport::TempDir dir;
    const fs::path original = dir.path() / "project", copy = dir.path() / "copy";
    MakeProject(p, original);
    const fs::path model = original / "model";
    const std::string tool = Tools() + "make_restart_controls.py control.txt ";
    for (const std::string& call : p.calls) {
        const auto r = testsupport::Run("cd '" + model.string() + "' && " + tool + call);
        ASSERT_EQ(r.exitCode, 0) << call << "\n" << r.output;
    }
    const std::string results = (original / "results").string() + "/";
    for (const char* part : {"p2", "p3"}) {
        std::string text = testsupport::ReadFile((model / (std::string(part) + ".txt")).string());
        for (size_t at; (at = text.find("= ../results/")) != std::string::npos;) text.replace(at + 2, 11, results);
        testsupport::WriteFile((model / (std::string(part) + ".txt")).string(), text);
        testsupport::WriteFile((original / "results" / part / ".make_restart_controls_folder").string(),
                               (model / (std::string(part) + ".txt")).string() + "\n");
    }
    auto pluvo = [](const fs::path& folder, const std::string& control) {
        return testsupport::Run("cd '" + folder.string() + "' && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " +
                                control + " -diagfile:diag.xml");
    };
    const std::string warning = "was made by make_restart_controls.py for ";
    for (const char* part : {"p1.txt", "p2.txt", "p3.txt"}) {
        const auto r = pluvo(model, part);
        ASSERT_EQ(r.exitCode, 0) << part << "\n" << r.output;
        EXPECT_EQ(r.output.find(warning), std::string::npos) << part << "\n" << r.output;
    }
    fs::copy(original, copy, fs::copy_options::recursive);
    const fs::path copied = copy / "model";
    // The first part names no folder by its full path.
    EXPECT_EQ(pluvo(copied, "p1.txt").output.find(warning), std::string::npos);
    auto r = pluvo(copied, "p2.txt");
    EXPECT_NE(r.output.find("p2.txt: the output folder " + results + "p2/ (DefaultOutputDirectory), named by its "
                            "full path outside the control file's folder, " + warning + (model / "p2.txt").string()),
              std::string::npos)
        << r.output;
    r = pluvo(copied, "p3.txt");
    EXPECT_NE(r.output.find("the output folder " + results + "p3/"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("p3.txt: the state folder " + results + "p2/ (InitialStateDirectory), named by its full "
                            "path outside the control file's folder, " + warning + (model / "p2.txt").string() +
                            " (its note " + results + "p2/.make_restart_controls_folder says so), a part of another "
                            "project"),
              std::string::npos)
        << r.output;

    // The tool in the copy: the kept second part belongs to the original, and the
    // second part's folder was made for the original's.
    const std::string inCopy = "cd '" + copied.string() + "' && " + tool;
    r = testsupport::Run(inCopy + p.calls[1]);
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("is a copy of a part of another project"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Make the chain again here from its first part"), std::string::npos) << r.output;
    r = testsupport::Run(inCopy + p.calls[0]);
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("move the folder aside"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Traceback"), std::string::npos) << r.output;
    // As the tool says: the folders moved aside, the parts made again.
    for (const std::string part : {"p2", "p3"}) fs::rename(copy / "results" / part, copy / "results" / (part + "_old"));
    for (const std::string& call : p.calls) {
        r = testsupport::Run(inCopy + call);
        ASSERT_EQ(r.exitCode, 0) << call << "\n" << r.output;
    }
    for (const char* part : {"p2.txt", "p3.txt"}) {
        const std::string text = testsupport::ReadFile((copied / part).string());
        EXPECT_EQ(text.find(dir.path().string()), std::string::npos) << part << "\n" << text;
        EXPECT_NE(text.find("DefaultOutputDirectory = ../results/p"), std::string::npos) << part << "\n" << text;
    }
}

}  // namespace
