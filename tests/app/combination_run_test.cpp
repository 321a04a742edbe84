// The example basin cut to a few weeks (daily) or two days (hourly), run with the
// modules switched on in pairwise combinations: every pair of settings of soil
// sub-steps, surface routing (off, method 2, method 6), silting-up, interception before
// or after snow, layered snow, soil heat, groundwater, irrigation and tracers occurs in
// at least one run; one more run turns the outlet's reservoir into a lake, and one runs
// the example's groundwater set-up for three and a half weeks; further rows split where a
// value once went missing from the state (permafrost, data that end early among them). Each
// combination runs straight (at 1 and, in some, at 8 threads) and in two parts split
// inside the period; combination_check.py then requires the same files at
// both thread counts, the rerun's outputs after the split equal to the straight run's,
// and the water balance of the basin (and of each sub-basin where no water crosses
// their borders, and of each lake from its result file) from the written outputs closed
// to 0.01 mm; with layered snow the snow balance tool reads "closes" as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

struct combination {
    const char* name;
    const char* settings;  // combination_controls.py's key=value list
    bool threads;          // also run at 8 threads and require the same files
};

// The pairwise set d1-d8 covers every pair of two factors' settings (layered snow needs
// heat); d3a, l1 and the hourly rows add irrigation from groundwater at one sub-step, a
// lake, and sub-daily steps. The thread comparison runs in three rows, to keep the
// test's time short.
const combination kCombinations[] = {
    {"d1", "sub=4,sr=6,silt=0,icpt=after,layer=1,heat=1,gw=1,irr=0,tr=1", false},
    {"d2", "sub=1,sr=6,silt=1,icpt=before,layer=0,heat=0,gw=0,irr=1,tr=0", true},
    {"d3", "sub=4,sr=2,silt=1,icpt=before,layer=0,heat=1,gw=1,irr=1,tr=1", false},
    {"d4", "sub=1,sr=0,silt=0,icpt=after,layer=0,heat=0,gw=0,irr=0,tr=1", false},
    {"d5", "sub=1,sr=2,silt=0,icpt=after,layer=1,heat=1,gw=0,irr=1,tr=0", false},
    {"d6", "sub=1,sr=0,silt=1,icpt=before,layer=1,heat=1,gw=1,irr=0,tr=0", false},
    {"d7", "sub=4,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=1,tr=0", false},
    {"d8", "sub=1,sr=2,silt=1,icpt=after,layer=0,heat=0,gw=1,irr=0,tr=1", false},
    // Irrigation from groundwater with groundwater flow on: the pumped water leaves the
    // soil in the step it is given (at one sub-step a lag loses a whole day's pumping).
    {"d3a", "sub=1,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=1,irr=1,tr=0", false},
    // d7 with the outlet's reservoir as a lake on 25 cells, which the river irrigation
    // and the abstraction draw from.
    {"l1", "sub=4,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=1,tr=0,lake=1", false},
    // The example's groundwater set-up (surface routing, silting-up, irrigation, fixed
    // heads at the sub-basin outlets) over 1-25 January: the outlets drain the aquifers and
    // cells of layer 2 fall below its top, where they store with the soil's coefficient.
    {"g1", "long=1,sub=1,sr=2,silt=1,icpt=before,layer=0,heat=0,gw=1,irr=1,tr=0", false},
    // A chained restart: three parts in one folder, the third equal to the straight run
    // and no state file written under another name.
    {"c1", "sub=1,sr=2,silt=1,icpt=before,layer=0,heat=0,gw=0,irr=0,tr=0,chain=1", false},
    // Water standing at the start with neither surface routing nor silting-up to move
    // it: the soil takes it once, and the grid then holds what is left standing.
    {"s1", "sub=4,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=0,tr=0,stand=50", false},
    {"h1", "hourly=1,sub=1,heat=1", true},
    {"h2", "hourly=1,sub=4,heat=0", true},
    // Restarts at steps where a value handed from step to step once went missing:
    // snow lying in the morning sun (the albedo the snow model left), a rerun starting
    // on 29 February in a run that ends in 2013, the crust's tracers after routing
    // moved the standing water, and a rerun starting on a repeated grid-list row.
    {"h3", "hourly=1,sub=1,heat=0,snow=1", false},
    {"f1", "sub=1,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=0,tr=0,leap=1", false},
    {"t1", "sub=1,sr=2,silt=1,icpt=before,layer=0,heat=0,gw=0,irr=0,tr=1,autumn=1,rain=3", false},
    {"m1", "sub=1,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=0,tr=0,gridlist=1", false},
    // Split while irrigation runs in June, when the roots grow: the root zone's water
    // content the irrigation of the first rerun step reads is the last step's, not one
    // computed from the end state; the end state is compared as well. With groundwater
    // flow and groundwater irrigation, and from both sources with surface routing.
    {"i3", "sub=1,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=1,irr=groundwater,tr=0,endstate=1,"
           "from=20120610,split=20120621,to=20120625", false},
    {"i4", "sub=1,sr=2,silt=1,icpt=before,layer=0,heat=0,gw=0,irr=1,tr=0,endstate=1,"
           "from=20120610,split=20120621,to=20120625", false},
    // Irrigation from the river with a small reservoir at the outlet, split before an
    // irrigation day: the rerun's first step irrigates with the river water the last
    // step left for it, as the straight run does.
    {"i5", "sub=1,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=river,tr=0,v0=1000,endstate=1,"
           "from=20120110,split=20120116,to=20120122", false},
    // A lake with groundwater flow (the lake's water raising the head): the restart keeps
    // the soil of the lake cells as the state holds it, end state compared.
    {"l2", "sub=4,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=1,irr=1,tr=0,lake=1,endstate=1", false},
    // A lake of initialization method 2, half full at the split: the restart sets slope and
    // drains on its dry cells as well, as the straight run did at its start.
    {"l3", "sub=1,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=0,tr=0,lake=1,lakeinit=2,endstate=1", false},
    // Permafrost thawing in June: the snow-free days and the thaw depth go on from the
    // state (a restart from 0 thaws shallower and lets less water into the ground).
    {"p1", "sub=1,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=0,tr=0,perma=1,endstate=1,"
           "from=20120601,split=20120605,to=20120609", false},
    // The radiation correction computed every 2nd step, split after a computed step: the
    // rerun keeps that step's factor for its first step and computes at the straight
    // run's steps.
    {"r1", "sub=1,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=1,irr=0,tr=0,radn=2,endstate=1", false},
    // Layered snow with heat transport over a winter, split before a thaw: the melt and
    // the drainage thin the last layer of many packs to less than its ice takes at the
    // density of water, and that ice stays in the pack (once lost, 0.05 mm over the basin).
    // The soil drains the packs directly; with that water as a term of its own the snow
    // balance tool reads "closes" (it once left 5.9 mm in sub-basin 2).
    {"w1", "sub=1,sr=0,silt=0,icpt=before,layer=1,heat=1,gw=0,irr=0,tr=0,from=20141201,split=20150116,"
           "to=20150120", false},
    // Layered snow with surface routing, the silting-up model and a tracer through the
    // February melt of 2014, which leaves water standing in closed depressions: the soil
    // takes the water input the silting-up model hands it, the standing water with it
    // (it once replaced it by the pack's outflow and rain, and lost 4.9 mm).
    {"w2", "sub=1,sr=2,silt=1,icpt=before,layer=1,heat=1,gw=0,irr=0,tr=1,from=20140101,split=20140209,"
           "to=20140219", false},
    // A first part whose station data end on the split day, before its end date: it ends
    // with its data and leaves the whole state of its last step.
    {"e1", "sub=1,sr=2,silt=1,icpt=before,layer=0,heat=0,gw=1,irr=1,tr=0,early=1", false},
};

// Names the combination by its settings in the test list.
void PrintTo(const combination& c, std::ostream* os) { *os << c.settings; }

class CombinationRun : public testing::TestWithParam<combination> {};

// Runs the program on control in folder with the given thread count; its console goes
// to log.
testsupport::CommandResult RunIn(const std::filesystem::path& folder, int threads,
                                 const std::string& control = "control.txt", const std::string& log = "run.log") {
    return testsupport::Run("cd " + folder.string() + " && OMP_NUM_THREADS=" + std::to_string(threads) +
                            " OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " + control + " > " + log + " 2>&1");
}

// Makes the combination's controls in dir, runs them and checks them with
// combination_check.py.
void RunAndCheck(const combination& c, const testsupport::TempDir& dir) {
    const std::string tests = std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR + "/tests/app/";
    const auto make = testsupport::Run(tests + "combination_controls.py " + PLUVO_SOURCE_DIR + "/examples/basin " +
                                       dir.path().string() + " " + c.settings);
    ASSERT_EQ(make.exitCode, 0) << make.output;
    const auto folder = [&](const char* part) { return dir.path() / part; };
    if (c.threads) std::filesystem::copy(folder("straight"), folder("threads"));

    for (const auto& [part, threads] : {std::pair{"straight", 1}, {"threads", 8}, {"first", 1}}) {
        if (threads == 8 && !c.threads) continue;
        const auto run = RunIn(folder(part), threads);
        ASSERT_EQ(run.exitCode, 0) << part << ":\n" << testsupport::ReadFile((folder(part) / "run.log").string());
    }
    // The rerun starts from the state files the first part wrote.
    std::istringstream lines(testsupport::ReadFile(dir.file("combination.txt")));
    std::string line, name, inputs, chain;
    for (int i = 0; i < 3; ++i) std::getline(lines, line);
    std::getline(lines, inputs);
    std::getline(lines, chain);
    // A chain runs its earlier parts in the rerun's folder instead of copying a state.
    std::istringstream states(chain.empty() ? line : std::string());
    std::istringstream parts(chain);
    for (std::string part; parts >> part;) {
        const auto run = RunIn(folder("rerun"), 1, part, part + ".log");
        ASSERT_EQ(run.exitCode, 0) << part << ":\n" << testsupport::ReadFile((folder("rerun") / (part + ".log")).string());
    }
    // A name with one '*' stands for every file of the first part that matches it.
    const auto copyState = [&](const std::string& file) {
        std::filesystem::copy_file(folder("first") / file, folder("rerun") / file,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    while (states >> name) {
        const auto star = name.find('*');
        if (star == std::string::npos) {
            ASSERT_TRUE(std::filesystem::exists(folder("first") / name)) << "the first part wrote no " << name;
            copyState(name);
            continue;
        }
        const std::string head = name.substr(0, star), tail = name.substr(star + 1);
        int matched = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder("first"))) {
            const std::string file = entry.path().filename().string();
            if (file.size() >= head.size() + tail.size() && file.starts_with(head) && file.ends_with(tail)) {
                copyState(file);
                ++matched;
            }
        }
        ASSERT_GT(matched, 0) << "the first part wrote no " << name;
    }
    const auto rerun = RunIn(folder("rerun"), 1);
    const std::string rerunLog = testsupport::ReadFile((folder("rerun") / "run.log").string());
    ASSERT_EQ(rerun.exitCode, 0) << rerunLog;
    // With surface routing the rerun starts from the first part's overland velocities.
    EXPECT_EQ(rerunLog.find("no velocity stack"), std::string::npos) << rerunLog;

    const auto check = testsupport::Run(tests + "combination_check.py " + dir.path().string());
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_P(CombinationRun, BalancesCloseRestartsAndThreadCountsAgree) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    RunAndCheck(GetParam(), dir);
}

// The outlet's reservoir as a lake of one cell on a slope of sub-basin 3, with surface
// routing on: the reservoir's water is far more than the cell's ponding capacity, so the
// soil lets it run off the cell. It reaches the river (and the lake) as the water of a
// river cell does, instead of running downhill into a flat cell beside the river that
// never drains: no water gathers on sub-basin 3's surface (none does without the lake),
// and the state of the first part (standing water included) restarts the rerun.
TEST(CombinationRunLake, OneLakeCellPassesItsRunoffOnAndRestarts) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    RunAndCheck({"l4", "sub=1,sr=2,silt=0,icpt=before,layer=0,heat=0,gw=0,irr=0,tr=0,lakecell=1,"
                       "from=20120101,split=20120124,to=20120127", false},
                dir);
    if (HasFatalFailure()) return;
    // Sub-basin 3's mean standing water (the third sub-basin column) on every day.
    std::istringstream stat(testsupport::ReadFile((dir.path() / "straight" / "sr_storage.stat").string()));
    int days = 0;
    for (std::string line; std::getline(stat, line);) {
        std::istringstream row(line);
        double v[7];
        if (!(row >> v[0]) || v[0] < 1000) continue;
        for (int k = 1; k < 7; ++k) row >> v[k];
        ASSERT_TRUE(row) << line;
        EXPECT_LT(v[6], 0.01) << line;
        ++days;
    }
    EXPECT_EQ(days, 27);
}

// Layered snow under the energy balance with surface routing at four sub-steps through
// the March thaw of 2014: water standing in closed depressions over a melting pack keeps
// the soil saturated to the surface, and the soil-water iteration moved water into layers
// below those it updated (0.012 mm of the basin's water lost over 6-10 March, 0.034 mm
// over the season). The water balance of the basin over the days after the split closes,
// and the rerun matches the straight run: water runs over the surface at the split, so
// the rerun needs the overland velocities of the first part's last inner step (started
// at 0 instead, discharge and ponding differed from the second day after the split).
TEST(CombinationRunLayeredEnergyBalance, BasinBalanceClosesAndRestartsWithSurfaceRoutingAndSubsteps) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    RunAndCheck({"w3", "sub=4,sr=2,silt=0,icpt=before,layer=1,heat=1,gw=0,irr=0,tr=0,enbal=1,"
                       "from=20140101,split=20140305,to=20140310", false},
                dir);
}

INSTANTIATE_TEST_SUITE_P(ExampleBasin, CombinationRun, testing::ValuesIn(kCombinations),
                         [](const testing::TestParamInfo<combination>& info) { return std::string(info.param.name); });

}  // namespace
