// The example basin's tracer run (tools/make_tracer_control.py) over the first days of
// January 2012, interception before snow, surface routing on: the run sets up (the
// soil's runoff concentrations exist before surface routing binds them) and a tracer at
// 1 mg/l in the rain and in every store stays at 1 mg/l in every module's flux down to
// the outlet (tools/tracer_balance.py); its files, the control cell's tracer files among
// them, are written to the output folder. The tracer carried as a mass starts at 1 mg/l
// too here: evaporation only concentrates it, so no runoff may carry less.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "manual_blocks.h"
#include "test_support.h"

namespace {

using Edits = std::vector<std::pair<std::string, std::string>>;

// The example basin's tracer variant in dir with the edits of its control file (each
// text found and replaced once), run into dir/tracer; its tracer balance
// (tools/tracer_balance.py) goes to balance. `lake`: the outlet's reservoir becomes a
// lake of 25 cells in sub-basin 3 (as the combination runs make it).
void RunTracerVariant(testsupport::TempDir& dir, const Edits& edits, testsupport::CommandResult& balance,
                      bool lake = false, testsupport::CommandResult* runResult = nullptr,
                      const std::string& afterCopy = "") {
    testsupport::CopyExampleBasin(dir);
    if (!afterCopy.empty()) {
        const auto done = testsupport::Run("cd " + dir.path().string() + " && " + afterCopy);
        ASSERT_EQ(done.exitCode, 0) << done.output;
    }
    const std::string tools = testsupport::Tools();
    const auto make = testsupport::Run(tools + "make_tracer_control.py " + dir.file("control.txt") + " " +
                                       dir.file("control_tracer.txt"));
    ASSERT_EQ(make.exitCode, 0) << make.output;
    std::string control = testsupport::ReadFile(dir.file("control_tracer.txt"));
    for (const auto& [from, to] : edits) {
        ASSERT_NE(control.find(from), std::string::npos) << from;
        control.replace(control.find(from), from.size(), to);
    }
    testsupport::WriteFile(dir.file("control_tracer.txt"), control);
    if (lake) {
        const auto made = testsupport::Run(
            "cd " + dir.path().string() + " && " + testsupport::Python() + " -c 'import sys; sys.path.insert(0, \"" +
            PLUVO_SOURCE_DIR + "/tests/app\"); import combination_controls as cc; "
            "c = cc.Control(open(\"control_tracer.txt\").read()); cc.lake(c, \".\"); "
            "open(\"control_tracer.txt\", \"w\").write(c.text())'");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    std::filesystem::create_directory(dir.file("tracer"));
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control_tracer.txt");
    if (runResult) *runResult = run;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    balance = testsupport::Run(tools + "tracer_balance.py " + dir.file("tracer"));
}

// The number after key in a tool's output; -1 when key is missing.
double ValueAfter(const std::string& out, const std::string& key) {
    const size_t at = out.find(key);
    return at == std::string::npos ? -1.0 : std::stod(out.substr(at + key.size()));
}

const char* const kEnd = "31      # end day\n12      # end month\n";

}  // namespace

TEST(ExampleBasinTracers, ConcentrationStaysOneFromTheRainToTheOutlet) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    testsupport::CommandResult balance;
    // Five days: rain on the 2nd to 5th, snow from the 3rd.
    RunTracerVariant(dir, {{kEnd, "5\n1\n"}, {"soilini = 0.0 gwini = 0.0", "soilini = 1.0 gwini = 1.0"},
                           {"C0 = 1 0 0", "C0 = 1 1 0"}},
                     balance);
    if (HasFatalFailure()) return;
    EXPECT_EQ(balance.exitCode, 0) << balance.output;
    // Every module that carries the rain's tracer reports, and the outlet passes 1 mg/l.
    for (const char* module : {"interception", "snow", "silting-up", "soil", "surface routing", "river routing"})
        EXPECT_NE(balance.output.find(module), std::string::npos) << module << "\n" << balance.output;
    EXPECT_NE(balance.output.find("(1.000000 mg/l;"), std::string::npos) << balance.output;
    // The soil's tracer files of the control cell go to the output folder with every other output.
    int points = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("point."), std::string::npos) << e.path() << " outside tracer/";
    for (const auto& e : std::filesystem::directory_iterator(dir.file("tracer")))
        points += e.path().filename().string().find("point.") != std::string::npos ? 1 : 0;
    EXPECT_EQ(points, 2);
    // The mass tracer's lowest runoff concentration per module, as the tool prints it.
    for (const char* module : {"soil", "surface routing", "river routing", "irrigation"}) {
        const std::string key = std::string("  ") + module;
        size_t at = balance.output.find(key + std::string(16 - std::string(module).size(), ' ') + " lowest ");
        ASSERT_NE(at, std::string::npos) << module << "\n" << balance.output;
        at = balance.output.find("lowest ", at) + 7;
        EXPECT_GE(std::stod(balance.output.substr(at, 9)), 1 - 1e-6) << module << "\n" << balance.output;
    }
}

// "con" carried as a mass ("non_evaporating", as a run with layered snow must carry it),
// 1 mg/l in the rain and every store: evaporation leaves it behind, so the tool judges it
// never to fall below 1. Before, the tool judged it as a concentration and failed the run
// where evaporation had raised it above 1.
TEST(ExampleBasinTracers, MassCarriedConNeverFallsBelowItsSources) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    testsupport::CommandResult balance;
    RunTracerVariant(dir, {{kEnd, "5\n1\n"}, {"con non_radioactive evaporating", "con non_radioactive non_evaporating"},
                           {"soilini = 0.0 gwini = 0.0", "soilini = 1.0 gwini = 1.0"}, {"C0 = 1 0 0", "C0 = 1 1 0"}},
                     balance);
    if (HasFatalFailure()) return;
    EXPECT_EQ(balance.exitCode, 0) << balance.output;
    EXPECT_NE(balance.output.find("largest shortfall below 1"), std::string::npos) << balance.output;
    EXPECT_EQ(balance.output.find("not conserved"), std::string::npos) << balance.output;
}

// The tracer carried as a mass balances from the rain to the outlet over the example's
// first days of 2012 (rain on the 2nd to 5th, snow from the 3rd, interception before
// snow): what the rain brought is what the outlet passed plus what interception, snow,
// the soil, the surface, the river channels and the reservoir gained. The reservoir
// starts at 1 mg/l, so its start (100000 m3 at 1 g/m3 over the 12.2225 km2 basin), its
// outflow's and abstraction's load and its end count too. Interception that overflows
// passes concentrated water on: the snow cover must take the throughfall's
// concentration, not the rain's. Over three weeks the river channels hold 'mas' at the
// end: their chains and their retention count, and nothing stays unconverted.
TEST(ExampleBasinTracers, MassTracerBalancesFromTheRainToTheOutlet) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    for (const int days : {5, 21, 31}) {
        SCOPED_TRACE(std::to_string(days) + " days");
        testsupport::TempDir dir;
        testsupport::CommandResult balance;
        RunTracerVariant(dir, {{kEnd, std::to_string(days) + "\n1\n"}, {"C0 = 1 0 0", "C0 = 1 1 0"}}, balance);
        if (HasFatalFailure()) return;
        EXPECT_EQ(balance.exitCode, 0) << balance.output;
        const std::string& out = balance.output;
        // Every store that held 'mas' is counted, nothing is left unconverted.
        for (const char* store : {"soil ", "interception ", "snow ", "reservoirs ", "river channels "})
            EXPECT_NE(out.find(std::string("store at the end: ") + store), std::string::npos) << store << "\n" << out;
        EXPECT_EQ(out.find("not converted"), std::string::npos) << out;
        auto value = [&](const std::string& key) { return ValueAfter(out, key); };
        const double in = value("in (precipitation x its concentration) ");
        EXPECT_GT(in, 10) << out;  // mg/m2: about 22 mm of rain at 1 mg/l
        EXPECT_NEAR(value("stores at the start (the reservoirs' V0 x C0) "), 1e5 / 12.2225e6 * 1e3, 1e-4) << out;
        // Over five days the reservoir passes more than half of what it held.
        EXPECT_GT(value("out at the outlet (outflow and abstraction) "), 4) << out;
        const size_t at = out.find("remainder in - out - stores ");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_LT(std::abs(value("remainder in - out - stores ")), 1e-3 * in) << out;
        EXPECT_NE(out.find(": closes", at), std::string::npos) << out;
        if (days == 21) {
            EXPECT_GT(value("store at the end: river channels "), 0) << out;
        }
    }
}

// With a snow method of wind deposition the snow blown in carries the tracer of its
// water input beside the precipitation: the run writes that input per sub-basin
// (tr_masdepos.stat) and the tool adds it, so the balance of the mass tracer closes
// with nothing left unconverted; with a deposition index of 0 the input is 0. Before,
// the tool named the deposition as an input no output gives, even at index 0, and the
// balance read "not formed whole". Ten days of January 2012: snow from the 3rd.
TEST(ExampleBasinTracers, WindDepositionIsAnInputTheRunWrites) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::string block =
        "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\ninput_mass.asc\n0\ninput_mass.stat 0\n"
        "mobile_mass.asc\n0\nmobile_mass.stat 0\ndeposition.asc\n0\ndeposition.stat 0\n55\n1\n30\n0.01\n1\n1\n1\n";
    for (const char* index : {"0", "0.5"}) {
        SCOPED_TRACE(std::string("deposition index ") + index);
        testsupport::TempDir dir;
        testsupport::CommandResult balance;
        RunTracerVariant(dir,
                         {{kEnd, "10\n1\n"},
                          {"C0 = 1 0 0", "C0 = 1 1 0"},
                          {"1       # method: degree-day", "10      # method: degree-day with wind deposition"},
                          {"0                         # start without snow\n",
                           "0                         # start without snow\n" + block},
                          {"[standard_grids]\n23\n",
                           "[standard_grids]\n24\ndeposition_index.asc deposition_index readcode = 0 ; defaultValue = " +
                               std::string(index) + " ; fillcode = 0\n"}},
                         balance);
        if (HasFatalFailure()) return;
        EXPECT_EQ(balance.exitCode, 0) << balance.output;
        const std::string& out = balance.output;
        EXPECT_EQ(out.find("not converted"), std::string::npos) << out;
        const size_t at = out.find("remainder in - out - stores ");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(": closes", at), std::string::npos) << out;
        const double deposited = ValueAfter(out, "in with wind-deposited snow (blown away: below 0) ");
        if (std::string(index) == "0")
            EXPECT_EQ(deposited, 0) << out;
        else
            EXPECT_GT(deposited, 0.01 * ValueAfter(out, "in (precipitation x its concentration) ")) << out;
    }
}

// The mass tracer's lowest concentration counts the days the module's water flowed, as
// its "con" statistic shows them: a sub-basin day with water but without "mas" is a
// concentration of 0 (named), not a day without water; a dry day stays out.
TEST(ExampleBasinTracers, MassTracerOnDaysWithWaterButNoMassIsZero) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    auto stat = [&](const std::string& name, const char* day1, const char* day2) {
        testsupport::WriteFile(dir.file(name), std::string("YY\tMM\tDD\tHH\t1\t2\ttot_average\n") +
                                                   "tracer statistic\n\t\t\t\t0.5\t0.5\t1\n" + "2012\t1\t1\t24\t" +
                                                   day1 + "\n2012\t1\t2\t24\t" + day2 + "\n");
    };
    // Sub-basin 1 has water on both days, sub-basin 2 on the first only.
    stat("tr_conSurfa.stat", "1\t1\t1", "1\t0\t0.5");
    stat("tr_masSurfa.stat", "0\t1.5\t0.75", "0\t0\t0");
    stat("tr_conunsat.stat", "1\t1\t1", "1\t1\t1");
    stat("tr_masunsat.stat", "1.2\t1.1\t1.15", "1.3\t1.4\t1.35");
    testsupport::WriteFile(dir.file("reservoir_1.txt"), "YY MM DD HH Qout[m3] con mas\n2012 1 1 24 100 1 1\n"
                                                        "2012 1 2 24 100 1 1\n");
    const std::string tool =
        std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR + "/examples/tools/tracer_balance.py ";
    const auto balance = testsupport::Run(tool + dir.path().string());
    EXPECT_EQ(balance.exitCode, 0) << balance.output;
    EXPECT_NE(balance.output.find("surface routing  lowest 0.000000  <-- 2 sub-basin days with water but no mas"),
              std::string::npos)
        << balance.output;
    EXPECT_NE(balance.output.find("soil             lowest 1.100000\n"), std::string::npos) << balance.output;
    // A statistic with its header only (once the aquifers' at more than one sub-step) is
    // named, and the test is not passed.
    testsupport::WriteFile(dir.file("tr_congrou1.stat"),
                           "YY\tMM\tDD\tHH\t1\t2\ttot_average\ntracer statistic\n\t\t\t\t0.5\t0.5\t1\n");
    const auto empty = testsupport::Run(tool + dir.path().string());
    EXPECT_EQ(empty.exitCode, 1) << empty.output;
    EXPECT_NE(empty.output.find("groundwater 1    no rows: tr_congrou1.stat holds its header only"), std::string::npos)
        << empty.output;
}

// Water that ponds on the soil keeps the tracer of the rain it collected until the soil
// takes it: level 0 of the soil's tracer stack holds that amount. Water left standing on
// the surface holds it too; without the silting-up model surface routing's own grid
// holds its concentration, which times the standing water (written with the state) is
// the amount. Both count in the balance. Two days, 28 and 29 January 2012, from a wet
// start (ini_gw_level 9: layers 3 to 10 saturated), 17 mm of rain on the 29th:
// - with the example's settings it ponds on sub-basins 1 and 2, about 2 mg/m2
//   of "mas" over the basin, 11 % of the input (no "mas" reaches the channels yet);
// - with the silting-up model off and 2 mm of ponding storage, 0.45 mm stand on the
//   surface at the end, 2.6 % of the input; the recession constant of direct runoff
//   (100000 h) keeps nearly all "mas" in the sub-basins' linear storages.
// Before, the balance summed the stack's layers only and read the standing water's
// tracer only from the silting-up model's grid: both left it open by that store.
TEST(ExampleBasinTracers, MassTracerInPondedAndStandingWaterCounts) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const Edits wet = {{"1       # start day\n", "28\n"},
                       {kEnd, "29\n1\n"},
                       {"2           # ini_gw_level", "9           # ini_gw_level"},
                       {"C0 = 1 0 0", "C0 = 1 1 0"}};
    struct Case {
        const char* store;
        double share;  // of the input, at least
        Edits edits;
    };
    const Case cases[] = {
        {"ponded water", 0.05, {}},
        {"standing water",
         0.02,
         {{"[SiltingUpModel]\n1 ", "[SiltingUpModel]\n0 "},
          {"fillcode = 0      # no water standing", "fillcode = 0 ; writecode = 3      # no water standing"},
          {"defaultValue = 0.01 ; fillcode = 0      # 10 mm of ponding", "defaultValue = 0.002 ; fillcode = 0"},
          {"24 24 24      # kelsqd", "100000 100000 100000      # kelsqd"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.store);
        testsupport::TempDir dir;
        Edits edits = wet;
        edits.insert(edits.end(), k.edits.begin(), k.edits.end());
        testsupport::CommandResult balance;
        RunTracerVariant(dir, edits, balance);
        if (HasFatalFailure()) return;
        EXPECT_EQ(balance.exitCode, 0) << balance.output;
        const std::string& out = balance.output;
        auto value = [&](const std::string& key) { return ValueAfter(out, key); };
        const double in = value("in (precipitation x its concentration) ");
        EXPECT_GT(in, 15) << out;
        EXPECT_GT(value(std::string("store at the end: ") + k.store + " "), k.share * in) << out;
        EXPECT_EQ(out.find("not converted"), std::string::npos) << out;
        EXPECT_LT(std::abs(value("remainder in - out - stores ")), 1e-3 * in) << out;
        EXPECT_NE(out.find(": closes"), std::string::npos) << out;
    }
}

// Layered snow (the manual's [heat_transfer], [LayeredSnowModel] and
// [LayeredSnowProperties]) with the example's surface routing and silting-up model, 1
// January to 19 February 2014: the February melt leaves water standing in closed
// depressions, which the silting-up model hands to the soil with its tracer. "mas"
// closes its balance with that water counted (the pack cannot carry a tracer that
// evaporates: "con" is carried as a mass here too). Before, the soil replaced its water
// input by the pack's outflow and rain, and 2 % of the input was lost with the water.
TEST(ExampleBasinTracers, LayeredSnowKeepsTheStandingWatersTracer) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::string blocks = manualblocks::ManualBlock("[heat_transfer]") + "\n" +
                               manualblocks::ManualBlock("[LayeredSnowModel]") + "\n" +
                               manualblocks::ManualBlock("[LayeredSnowProperties]") + "\n";
    testsupport::TempDir dir;
    testsupport::CommandResult balance;
    RunTracerVariant(dir,
                     {{"2012    # start year", "2014"},
                      {kEnd, "19\n2\n"},
                      {"2012    # end year", "2014"},
                      {"con non_radioactive evaporating", "con non_radioactive non_evaporating"},
                      {"[model_time]\n", blocks + "[model_time]\n"}},
                     balance);
    if (HasFatalFailure()) return;
    const std::string& out = balance.output;
    auto value = [&](const std::string& key) { return ValueAfter(out, key); };
    const double in = value("in (precipitation x its concentration) ");
    EXPECT_GT(in, 100) << out;
    EXPECT_GT(value("store at the end: standing water "), 0.01 * in) << out;
    EXPECT_LT(std::abs(value("remainder in - out - stores ")), 1e-4 * in) << out;
    EXPECT_NE(out.find(": closes", out.find("remainder in - out - stores ")), std::string::npos) << out;
}

namespace {

// Per step of a statistics file, its sub-basins' values (the columns before tot_average).
std::vector<std::vector<double>> StatRows(const std::string& path) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(testsupport::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("20", 0) != 0) continue;
        std::istringstream row(line);
        std::vector<double> v;
        for (double x; row >> x;) v.push_back(x);
        if (v.size() < 6) continue;
        rows.emplace_back(v.begin() + 4, v.end() - 1);
    }
    return rows;
}

const std::string& LayeredSnowBlocks() {
    static const std::string blocks = manualblocks::ManualBlock("[heat_transfer]") + "\n" +
                                      manualblocks::ManualBlock("[LayeredSnowModel]") + "\n" +
                                      manualblocks::ManualBlock("[LayeredSnowProperties]") + "\n";
    return blocks;
}

}  // namespace

// A layered pack with "con" carried as a mass at 1 mg/l in the rain, the soil, the
// groundwater and the reservoir: every flux carries 1 mg/l but where evaporation left
// tracer behind (in the canopy's throughfall, and sublimation in the pack: up to 4 % in
// the soil's runoff here). The snow model's store holds the pack's tracer; the soil's
// column takes it over with the pack for its sub-steps and moves it with every mm of
// the pack's water, into the soil and to the surface, so the store empties with the
// pack. Two periods of 2014:
// - a melt, 1-16 February: snow from the 3rd, melt from the 6th (sub-basin 1 bare from
//   the 8th), the melt flood with rain on snow from the 12th. Before, the soil drained
//   the pack's water without its tracer: the soil's runoff fell to 0.69 mg/l on the 13th
//   and surface routing's to 0.83, while the store concentrated it to 1.4 mg/l;
// - snow that melts on the day it falls, 17-19 January: before, the store kept its
//   tracer on bare ground, 0.35 mg/m2 over sub-basin 3 and up to 0.86 in a cell.
TEST(ExampleBasinTracers, LayeredPackTracerLeavesWithItsWater) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    struct period {
        const char* what;
        std::string start, end;  // day, month, year
        size_t days;
    };
    const period periods[] = {{"melt of February", "1\n2\n2014", "16\n2\n2014", 16},
                              {"snow melting on the day it falls", "17\n1\n2014", "19\n1\n2014", 3}};
    auto grid = [](const std::string& path) {
        std::vector<double> v;
        std::istringstream in(testsupport::ReadFile(path));
        std::string line;
        for (int i = 0; i < 6 && std::getline(in, line); ++i) {
        }
        for (double x; in >> x;) v.push_back(x);
        return v;
    };
    for (const period& p : periods) {
        SCOPED_TRACE(p.what);
        testsupport::TempDir dir;
        testsupport::CommandResult balance;
        RunTracerVariant(dir,
                         {{"1       # start day\n1       # start month\n2012    # start year", p.start},
                          {"31      # end day\n12      # end month\n2012    # end year", p.end},
                          {"con non_radioactive evaporating", "con non_radioactive non_evaporating"},
                          {"[model_time]\n", LayeredSnowBlocks() + "[model_time]\n"}},
                         balance);
        if (HasFatalFailure()) return;
        const std::string& out = balance.output;
        // Largest departure of 'con' from 1 mg/l in the soil's runoff and surface routing's.
        for (const char* module : {"soil", "surface routing"}) {
            const size_t at = out.find(std::string("  ") + module + std::string(18 - std::strlen(module), ' '));
            ASSERT_NE(at, std::string::npos) << module << "\n" << out;
            EXPECT_LE(std::stod(out.substr(at + 20, 9)), 0.06) << module << "\n" << out;
        }
        EXPECT_NE(out.find(": closes", out.find("remainder in - out - stores ")), std::string::npos) << out;
        // Where a pack of 1 mm or more lies, the store holds its tracer (nothing lost).
        const auto pack = StatRows(dir.file("tracer/snow_storage.stat"));
        const auto store = StatRows(dir.file("tracer/tr_consnow_.sta"));
        ASSERT_EQ(pack.size(), p.days);
        ASSERT_EQ(store.size(), pack.size());
        for (size_t d = 0; d < pack.size(); ++d)
            for (size_t z = 0; z < pack[d].size() && z < store[d].size(); ++z)
                if (pack[d][z] >= 1) {
                    EXPECT_GE(store[d][z] / pack[d][z], 0.99) << "day " << d + 1 << ", sub-basin " << z + 1;
                }
        // At the end, no cell without snow holds tracer in the store.
        const auto water = grid(dir.file("tracer/snow_storage_total.asc"));
        const auto tracer = grid(dir.file("tracer/tr_consnow_.asc"));
        ASSERT_EQ(water.size(), tracer.size());
        int bare = 0, holding = 0;
        double most = 0;
        for (size_t i = 0; i < water.size(); ++i)
            if (water[i] == 0) {
                ++bare;
                if (std::fabs(tracer[i]) > 1e-9) ++holding, most = std::max(most, std::fabs(tracer[i]));
            }
        EXPECT_GT(bare, 1000);
        EXPECT_EQ(holding, 0) << "up to " << most << " mg/m2";
    }
}

// The outlet's reservoir as a lake on 25 cells: the water its cells give off (the soil's
// runoff of the lake cells, seepage into their soil) carries the lake's tracer, so "con"
// stays 1 mg/l in every module and at the outlet, and "mas" closes its balance with the
// lake's tracer counted once, from the lake's line in the storage content file (its
// volume after routing's last step). Before, the lake read and wrote the tracer of other
// cells and its cells' water ran off without tracer; and the balance counted the lake
// from its cells' ponded water as the soil left it, before routing's last step: a run
// ending on the rain of 29 January, whose last step brings the lake a net inflow, was
// open by that inflow's tracer. In June the eastern sub-basin irrigates 10 mm a week from
// the lake, which starts at 1 mg/l of "mas" while its inflow brings little, and which
// evaporation concentrates: the fields take the lake's water at the concentration the
// lake offered it at, and the lake gives up that tracer out of what it holds, its water
// kept keeping the rest (before, the fields took the river's concentration above the
// lake, and the lake gave the water up at its own concentration of the step: 2.5 % of
// the input lost; later the river owed the difference without water, 4e-4 of the input
// by the end of June). Without the abstraction at the lake both close to 1e-5 of the
// input; with it (as shipped, January) the balance names the abstraction's
// concentration, which no output gives.
TEST(ExampleBasinTracers, LakeCellsPassTheLakesTracer) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::pair<std::string, std::string> noAbstraction = {"0.02 0.1 0.03 m3/s", "0.02 0.1 0 m3/s"};
    const std::pair<std::string, std::string> mas = {"C0 = 1 0 0", "C0 = 1 1 0"};
    struct lakecase {
        const char* what;
        Edits edits;
        bool abstraction;
        bool irrigated = false;  // the eastern sub-basin irrigates from the lake
    };
    const lakecase cases[] = {
        {"January, as shipped", {{kEnd, "31\n1\n"}, mas}, true},
        {"to 29 January", {{kEnd, "29\n1\n"}, mas, noAbstraction}, false},
        {"June, irrigation from the lake",
         {{"1       # start day\n1       # start month\n", "1\n6\n"}, {kEnd, "30\n6\n"}, mas, noAbstraction},
         false, true},
    };
    for (const lakecase& k : cases) {
        SCOPED_TRACE(k.what);
        testsupport::TempDir dir;
        testsupport::CommandResult balance;
        RunTracerVariant(dir, k.edits, balance, true);
        if (HasFatalFailure()) return;
        const std::string& out = balance.output;
        EXPECT_EQ(balance.exitCode, 0) << out;
        EXPECT_NE(out.find("(1.000000 mg/l;"), std::string::npos) << out;
        EXPECT_EQ(out.find("not conserved"), std::string::npos) << out;
        const double in = ValueAfter(out, "in (precipitation x its concentration) ");
        EXPECT_GT(ValueAfter(out, "store at the end: lakes "), 0) << out;
        const double rest = std::abs(ValueAfter(out, "remainder in - out - stores "));
        // The lake's abstraction leaves at the lake's concentration after the step's rain
        // and evaporation, which its result file now gives: it closes like the others.
        // (Before, the file gave the row before's, and the tool left it unconverted.)
        if (k.abstraction) {
            EXPECT_GT(ValueAfter(out, "out at the outlet (outflow and abstraction) "), 4) << out;
        }
        // The lake settles with the fields in the step: the river owes no tracer for it
        // (it owes tracer only with water, which the lake held here), so the tool finds
        // none owed.
        if (k.irrigated) {
            EXPECT_EQ(out.find("owed by the rivers to irrigation"), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("not converted"), std::string::npos) << out;
        EXPECT_LT(rest, 5e-5 * in) << out;
        EXPECT_NE(out.find(": closes"), std::string::npos) << out;
    }
}

// The reservoir moved upstream (AL 1 and SP 1 into the description of sub-basin 2):
// the basin's outlet is sub-basin 3's routed discharge, with the routing's tracer
// statistics, not the reservoir's file; the abstraction upstream leaves the basin by
// its result file. January 2012: "mas" closes. Before, the tool took reservoir_1.txt
// for the outlet and the balance did not close (2.3e-3 of the input).
TEST(ExampleBasinTracers, OutletIsTheRoutingsOutletWhereverTheReservoirStands) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::string ol1 = "OL 1 (kh=6, kv=6, Bh=2, Bv=20, Th=0.5, Mh=25, Mv=10, I=0.02, L=1500, AE=4.4225)\n";
    const std::string elements =
        "AL 1 = extern abstraction_1.txt 0.02 0.1 0.03 m3/s\n"
        "SP 1 file = reservoir_1.txt V0 = 100000 C0 = 1 0 0 0 0 0 0 0 0 dTmin = 600\n";
    testsupport::TempDir dir;
    testsupport::CommandResult balance;
    RunTracerVariant(dir, {{kEnd, "31\n1\n"}, {elements, ""}, {ol1, ol1 + elements}, {"C0 = 1 0 0", "C0 = 1 1 0"}},
                     balance);
    if (HasFatalFailure()) return;
    const std::string& out = balance.output;
    EXPECT_EQ(balance.exitCode, 0) << out;
    EXPECT_NE(out.find("outlet (sub-basin 3, Qstat.txt and tr_conrouti, tr_masrouti,"), std::string::npos) << out;
    EXPECT_NE(out.find("(1.000000 mg/l;"), std::string::npos) << out;
    const double in = ValueAfter(out, "in (precipitation x its concentration) ");
    EXPECT_GT(ValueAfter(out, "store at the end: reservoirs "), 0) << out;
    EXPECT_EQ(out.find("not converted"), std::string::npos) << out;
    EXPECT_LT(std::abs(ValueAfter(out, "remainder in - out - stores ")), 5e-5 * in) << out;
    EXPECT_NE(out.find(": closes"), std::string::npos) << out;
}

// Irrigation from groundwater is water of the soil column's saturated zone: it carries
// that store's concentration, and the store gives up the tracer with the water. July
// 2012 (16 mm of it from a cold start): "con" stays 1 everywhere, "mas" closes with no
// term left unconverted. Before, the water brought "mas" at the top layer's
// concentration, which the rain's tracer and evaporation raise, while the pumped
// water's own "mas" left with it: mass was made.
TEST(ExampleBasinTracers, GroundwaterIrrigationCarriesItsStoresTracer) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    testsupport::CommandResult balance;
    RunTracerVariant(dir, {{"1       # start day\n1       # start month\n", "1\n7\n"}, {kEnd, "31\n7\n"}}, balance);
    if (HasFatalFailure()) return;
    const std::string& out = balance.output;
    EXPECT_EQ(balance.exitCode, 0) << out;
    EXPECT_NE(out.find("(1.000000 mg/l;"), std::string::npos) << out;
    EXPECT_EQ(out.find("not conserved"), std::string::npos) << out;
    EXPECT_EQ(out.find("not converted"), std::string::npos) << out;
    double pumped = 0;
    std::istringstream stat(testsupport::ReadFile(dir.file("tracer/irrigation_groundwater.stat")));
    for (std::string line; std::getline(stat, line);)
        if (line.rfind("2012", 0) == 0) pumped += std::stod(line.substr(line.find_last_of('\t') + 1));
    EXPECT_GT(pumped, 10) << "mm of groundwater irrigation";
    const double in = ValueAfter(out, "in (precipitation x its concentration) ");
    EXPECT_LT(std::abs(ValueAfter(out, "remainder in - out - stores ")), 1e-3 * in) << out;
    EXPECT_NE(out.find(": closes"), std::string::npos) << out;
}

// With groundwater flow at two sub-steps a step, irrigation from groundwater takes the
// first aquifer layer's water at its concentration: "con" stays 1 in every module (the
// aquifers' statistics among them, which write a row per step) and at the outlet.
TEST(ExampleBasinTracers, GroundwaterFlowIrrigationKeepsTheConcentration) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    const std::string python = std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR;
    const auto make = testsupport::Run(python + "/tests/app/combination_controls.py " + PLUVO_SOURCE_DIR +
                                       "/examples/basin " + dir.path().string() +
                                       " sub=2,sr=0,silt=0,icpt=before,layer=0,heat=0,gw=1,irr=groundwater,tr=1,"
                                       "from=20120701,split=20120710,to=20120720");
    ASSERT_EQ(make.exitCode, 0) << make.output;
    const std::string folder = dir.file("straight");
    const auto run = testsupport::Run("cd " + folder + " && " + PLUVO_BINARY + " control.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto balance = testsupport::Run(python + "/examples/tools/tracer_balance.py " + folder);
    const std::string& out = balance.output;
    EXPECT_EQ(balance.exitCode, 0) << out;
    for (const char* module : {"groundwater 1     0.00e+00 over 20 days", "groundwater 2     0.00e+00 over 20 days",
                               "irrigation        0.00e+00 over 20 days", "soil              0.00e+00 over 20 days"})
        EXPECT_NE(out.find(module), std::string::npos) << module << "\n" << out;
    EXPECT_NE(out.find("(1.000000 mg/l;"), std::string::npos) << out;
}

// Groundwater flow on, over January 2012, with the example's aquifers (leakage into
// layer 2, fixed heads at the sub-basin outlets) and layer 1 at 1e-5 m/s: the water
// layer-1 flow moves between soil columns carries its tracer, and what the layer below
// and the fixed heads gave or took is the basin's sum of groundwater flow's exchange
// statistic (tr_masexch.stat), an input of the balance. "con" stays 1 everywhere and
// "mas" closes with nothing left unconverted. Before, the exchange water left one
// column at its concentration and entered the next at another: over 2012 6.8e-3 of the
// input of "mas" was lost with the conductivity alone, 2.2e-2 with the example's
// settings, and the tool could only name the aquifers' grids.
TEST(ExampleBasinTracers, GroundwaterFlowMovesTheTracerWithItsWater) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    testsupport::CommandResult balance;
    RunTracerVariant(dir,
                     {{kEnd, "31\n1\n"},
                      {"[groundwater_flow]\n0 ", "[groundwater_flow]\n1 "},
                      {"gw_k_x_1 readcode = 0 ; defaultValue = 1e-6", "gw_k_x_1 readcode = 0 ; defaultValue = 1e-5"},
                      {"gw_k_y_1 readcode = 0 ; defaultValue = 1e-6", "gw_k_y_1 readcode = 0 ; defaultValue = 1e-5"}},
                     balance);
    if (HasFatalFailure()) return;
    const std::string& out = balance.output;
    EXPECT_EQ(balance.exitCode, 0) << out;
    EXPECT_NE(out.find("(1.000000 mg/l;"), std::string::npos) << out;
    EXPECT_EQ(out.find("not conserved"), std::string::npos) << out;
    EXPECT_EQ(out.find("not converted"), std::string::npos) << out;
    const double in = ValueAfter(out, "in (precipitation x its concentration) ");
    EXPECT_GT(in, 100) << out;
    EXPECT_NE(out.find("in from groundwater flow (the aquifer layers below the soil, fixed heads and fluxes) "),
              std::string::npos)
        << out;
    EXPECT_LT(std::abs(ValueAfter(out, "remainder in - out - stores ")), 1e-4 * in) << out;
    EXPECT_NE(out.find(": closes"), std::string::npos) << out;
}

// The same with the example's fixed heads (both layers) lowered by 300 m, layer 1 at
// 2e-5 m/s: the cells beside them drain until their soil columns hold no water above
// field capacity, and groundwater flow then takes no more than what reaches their
// saturated zones. The start names the heads below their layers' base; no column is
// asked for water it does not hold, "con" stays 1 and "mas" closes. Before, the
// neighbours lost 464 to 2,118 mm in one sub-step, the soil kept what it could not give,
// "con" fell to -3.6e24 in layer 1 and the run still ended o.k.
TEST(ExampleBasinTracers, FixedHeadFarBelowDrainsNoMoreThanTheColumnsHold) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    testsupport::CommandResult balance, run;
    const std::string lower =
        std::string(testsupport::Python()) +
        " -c 'import sys; l = open(\"gw_fixed_head.asc\").read().split(\"\\n\"); "
        "v = [\" \".join(w if float(w) == -9999 else repr(float(w) - 300) for w in x.split()) for x in l[6:]]; "
        "open(\"gw_fixed_head.asc\", \"w\").write(\"\\n\".join(l[:6] + v))'";
    RunTracerVariant(dir,
                     {{kEnd, "31\n1\n"},
                      {"[groundwater_flow]\n0 ", "[groundwater_flow]\n1 "},
                      {"gw_k_x_1 readcode = 0 ; defaultValue = 1e-6", "gw_k_x_1 readcode = 0 ; defaultValue = 2e-5"},
                      {"gw_k_y_1 readcode = 0 ; defaultValue = 1e-6", "gw_k_y_1 readcode = 0 ; defaultValue = 2e-5"}},
                     balance, false, &run, lower);
    if (HasFatalFailure()) return;
    EXPECT_NE(run.output.find("of layer 1 (gw_boundary_fix_h_1) below the layer's base"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("could not give all the water groundwater flow took"), std::string::npos) << run.output;
    const std::string& out = balance.output;
    EXPECT_EQ(balance.exitCode, 0) << out;
    EXPECT_NE(out.find("(1.000000 mg/l;"), std::string::npos) << out;
    const double in = ValueAfter(out, "in (precipitation x its concentration) ");
    EXPECT_GT(in, 100) << out;
    EXPECT_LT(std::abs(ValueAfter(out, "remainder in - out - stores ")), 1e-4 * in) << out;
    EXPECT_NE(out.find(": closes"), std::string::npos) << out;
}

// A leaky aquitard: the example's groundwater flow over January 2012 with leakage
// between its layers of 1e-5 1/s, which over the daily sub-step moves 0.86 m of water
// per metre of head difference, against storage coefficients of 0.1 and below. The
// heads meet within a sub-step and stay together: no column is asked for water it does
// not hold, "con" stays 1 at the outlet and "mas" closes. Before, the heads swung past
// each other by more every sub-step (53 m by February, when the run stopped with 45):
// in January 16 WARNINGs that columns could not give what groundwater flow took, the
// outlet passed 7.1 million m3 instead of 72,000 and "con" left at 0.999315 mg/l.
TEST(ExampleBasinTracers, LeakyAquitardKeepsTheWaterAndTheTracer) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    testsupport::CommandResult balance, run;
    RunTracerVariant(dir,
                     {{kEnd, "31\n1\n"},
                      {"[groundwater_flow]\n0 ", "[groundwater_flow]\n1 "},
                      {"gw_kolmation_1 readcode = 0 ; defaultValue = 1e-9",
                       "gw_kolmation_1 readcode = 0 ; defaultValue = 1e-5"}},
                     balance, false, &run);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.output.find("could not give all the water groundwater flow took"), std::string::npos) << run.output;
    const std::string& out = balance.output;
    EXPECT_EQ(balance.exitCode, 0) << out;
    EXPECT_NE(out.find("(1.000000 mg/l;"), std::string::npos) << out;
    const double in = ValueAfter(out, "in (precipitation x its concentration) ");
    EXPECT_GT(in, 100) << out;
    EXPECT_LT(std::abs(ValueAfter(out, "remainder in - out - stores ")), 1e-4 * in) << out;
    EXPECT_NE(out.find(": closes"), std::string::npos) << out;
}

// The glacier variant (terrain raised by 2,500 m, dynamic glaciers) with the tracers, in
// June 2012, every second glacier cell half glacierised and the others wholly: the
// glaciers' snow, firn and ice hold no tracer and their runoff carries none, so the
// tracer the glacierised shares receive leaves the books where it falls. The run writes
// that per sub-basin (tr_masglpre.stat) and what the yearly update moves onto the
// glaciers (tr_masglupd.stat); the balance tool counts both out at the glaciers, weighs
// the stores of the soil, its ponds, interception and snow by the ice-free share 1 - g,
// and closes. Three months: June without the update, where the precipitation term is
// formed here independently from the run's precipitation summed over the month (the
// tracer is at 1 mg/l in the rain) and the glacier shares; June with the update on
// 15 June, where the glaciers grow and take the tracer of the shares they cover; and
// September with its update on the 30th, where they shrink and each cell keeps its
// tracer: the remainder is the statistics' rounding (1.2e-5 of the input; 6.7e-5 when
// the freed shares took the soil's and interception's tracer per mm, which made tracer).
// Before, the tool could only name these terms ("not formed whole").
TEST(ExampleBasinTracers, GlacierTermsAreWrittenAndTheBalanceCloses) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    enum period { JUNE, JUNE_UPDATE, SEPTEMBER };
    for (const period when : {JUNE, JUNE_UPDATE, SEPTEMBER}) {
        const bool update = when != JUNE;
        SCOPED_TRACE(when == JUNE ? "June" : when == JUNE_UPDATE ? "June, update on the 15th" : "September");
        testsupport::TempDir dir;
        testsupport::CopyExampleBasin(dir);
        const std::string python = std::string(testsupport::Python()) + " ";
        const std::string tools = python + PLUVO_SOURCE_DIR + "/examples/tools/";
        ASSERT_EQ(testsupport::Run(tools + "make_glacier_control.py " + dir.file("control.txt") + " " +
                                   dir.file("glacier.txt")).exitCode, 0);
        ASSERT_EQ(testsupport::Run(tools + "make_tracer_control.py " + dir.file("glacier.txt") + " " +
                                   dir.file("control_tracer.txt")).exitCode, 0);
        // Every second glacier cell half glacierised.
        {
            std::istringstream in(testsupport::ReadFile(dir.file("glacier_cells.asc")));
            std::string text, line;
            int n = 0, cells = 0;
            while (std::getline(in, line)) {
                if (n++ >= 6) {
                    std::istringstream words(line);
                    std::string out, w;
                    while (words >> w)
                        out += (out.empty() ? "" : " ") + (w == "1" && cells++ % 2 == 0 ? std::string("0.5") : w);
                    line = out;
                }
                text += line + "\n";
            }
            ASSERT_GT(cells, 20);
            testsupport::WriteFile(dir.file("glacier_cells.asc"), text);
        }
        const std::string month = when == SEPTEMBER ? "9" : "6";
        std::vector<std::pair<std::string, std::string>> edits{
            {"1       # start day\n1       # start month\n", "1\n" + month + "\n"},
            {kEnd, "30\n" + month + "\n"},
            {"GlacierizedCells 0 writecode = 6", "GlacierizedCells 0 writecode = 3"},
            {"precipitation.asc               # result grid\n33 ", "precipitation.asc\n10 "}};
        if (when == JUNE_UPDATE) edits.push_back({"30 9            # evaluation", "15 6            # evaluation"});
        std::string control = testsupport::ReadFile(dir.file("control_tracer.txt"));
        for (const auto& [from, to] : edits) {
            ASSERT_NE(control.find(from), std::string::npos) << from;
            control.replace(control.find(from), from.size(), to);
        }
        testsupport::WriteFile(dir.file("control_tracer.txt"), control);
        std::filesystem::create_directory(dir.file("tracer"));
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control_tracer.txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto balance = testsupport::Run(tools + "tracer_balance.py " + dir.file("tracer"));
        const std::string& out = balance.output;
        EXPECT_EQ(balance.exitCode, 0) << out;
        EXPECT_EQ(out.find("not conserved"), std::string::npos) << out;
        EXPECT_EQ(out.find("not converted"), std::string::npos) << out;
        EXPECT_NE(out.find("of the input; "), std::string::npos) << out;
        EXPECT_NE(out.find("kg): closes"), std::string::npos) << out;
        const double in = ValueAfter(out, "in (precipitation x its concentration) ");
        const double falling = ValueAfter(out, "out at the glaciers: the tracer falling on glacier shares");
        EXPECT_GT(falling, 0.005 * in) << out;
        const double transfers = ValueAfter(out, "out at the glaciers: the yearly glacier update's transfers");
        if (update) {
            // The shares changed: the glaciers grew in June and took tracer, and shrank in
            // September, where nothing leaves and nothing may be made.
            EXPECT_NE(testsupport::ReadFile(dir.file("tracer/glacier_cells.asc")),
                      testsupport::ReadFile(dir.file("glacier_cells.asc")));
            if (when == JUNE_UPDATE) {
                EXPECT_GT(transfers, 1e-6 * in) << out;
            }
            if (when == SEPTEMBER) {
                EXPECT_EQ(transfers, 0) << out;
                EXPECT_LT(std::fabs(ValueAfter(out, "remainder in - out - stores ")), 3e-5 * in) << out;
            }
            continue;
        }
        EXPECT_EQ(transfers, 0) << out;
        // The glacierised shares' precipitation [mm over the basin] at 1 mg/l: mg/m2.
        const auto taken = testsupport::Run(
            python + "-c 'import sys; sys.path.insert(0, \"" + PLUVO_SOURCE_DIR + "/examples/tools\"); "
            "from state_stores import grid_values, zone_means; "
            "p = grid_values(\"" + dir.file("tracer") + "\", \"precipitation.sum\"); "
            "g = grid_values(\"" + dir.file("tracer") + "\", \"glacier_cells.asc\"); "
            "v = [[None if a is None or b is None else a * b for a, b in zip(ra, rb)] for ra, rb in zip(p, g)]; "
            "print(zone_means(v, \"" + dir.file("zones.asc") + "\", \"" + dir.file("tracer") + "\")[\"tot_average\"])'");
        ASSERT_EQ(taken.exitCode, 0) << taken.output;
        EXPECT_NEAR(falling, std::stod(taken.output), 1e-3 * in) << out;
    }
}

// A tracer run with groundwater flow that stops at its start, restarting from a state:
// the stored tracer exchange holds 1e300 in a cell (judged like the other state grids:
// error 22 naming file, cell and value), has a column too many (24), or a statistics
// file is a pipe no program reads (26). Each stops with its own code, having freed
// every grid the tracer set-up allocated (under the sanitizer build a leak made the
// exit code 1).
TEST(ExampleBasinTracers, FailedStartFreesWhatItAllocatedAndJudgesTheExchangeState) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = testsupport::Tools();
    ASSERT_EQ(testsupport::Run(tools + "make_tracer_control.py " + dir.file("control.txt") + " " +
                               dir.file("control_tracer.txt"))
                  .exitCode,
              0);
    std::string control = testsupport::ReadFile(dir.file("control_tracer.txt"));
    control.replace(control.find("[groundwater_flow]\n0 "), 21, "[groundwater_flow]\n1 ");
    testsupport::WriteFile(dir.file("control_tracer.txt"), control);
    std::filesystem::create_directory(dir.file("tracer"));
    const auto made = testsupport::Run(tools + "make_restart_controls.py " + dir.file("control_tracer.txt") + " " +
                                       dir.file("first.txt") + " " + dir.file("rerun.txt") +
                                       " 2012-01-02 2012-01-03 2012-01-01");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string cd = "cd " + dir.path().string() + " && ";
    const auto first = testsupport::Run(cd + PLUVO_BINARY + " first.txt");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string exchange = dir.file("tracer/tr_conexch.asc");
    const std::string stored = testsupport::ReadFile(exchange);
    ASSERT_FALSE(stored.empty());
    // The stored grid with its first cell of data replaced, or its column count raised.
    auto changed = [&](bool header) {
        std::vector<std::string> lines = testsupport::Lines(stored);
        if (header) {
            std::istringstream h(lines[0]);
            std::string word;
            long n = 0;
            h >> word >> n;
            lines[0] = word + " " + std::to_string(n + 1);
        } else {
            for (size_t k = 6; k < lines.size(); ++k) {
                std::istringstream cells(lines[k]);
                std::string cell, row;
                bool done = false;
                while (cells >> cell) {
                    if (!done && cell != "-9999") cell = "1e300", done = true;
                    row += (row.empty() ? "" : " ") + cell;
                }
                lines[k] = row;
                if (done) break;
            }
        }
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    };
    const struct {
        const char* what;
        std::string grid;
        bool pipe;
        int code;
        std::string message;
    } cases[] = {
        {"exchange state at 1e300", changed(false), false, 22, "tr_conexch.asc holds 1e+300 at row "},
        {"exchange state of another size", changed(true), false, 24, "has not the specified grid measures"},
        {"statistics pipe without a reader", stored, true, 26, "is a named pipe (FIFO) that no program reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.file("tracer/rerun"));
        std::filesystem::create_directory(dir.file("tracer/rerun"));
        testsupport::WriteFile(exchange, c.grid);
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(dir.file("tracer/rerun/tr_conexch.stat").c_str(), 0644), 0);
        }
        const auto run = testsupport::Run(cd + PLUVO_BINARY + " rerun.txt");
        EXPECT_EQ(run.exitCode, c.code) << run.output.substr(run.output.size() > 6000 ? run.output.size() - 6000 : 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output.substr(0, 6000);
        EXPECT_EQ(run.output.find("LeakSanitizer"), std::string::npos);
    }
    testsupport::WriteFile(exchange, stored);
}

namespace {

// The ages a run's stores give a radioactive tracer against its stable twin
// (decay_age_check.py): per store the number of values and the lowest and highest age
// less the days since the pulse day's end.
struct agerange {
    int values = 0;
    double lowest = 0, highest = 0;
};
std::map<std::string, agerange> AgesInTheStores(const std::string& folder, double halfLife,
                                                const std::string& pulseDay) {
    const auto r = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                    "/tests/app/decay_age_check.py " + folder + " " + std::to_string(halfLife) + " " +
                                    pulseDay);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, agerange> out;
    std::istringstream lines(r.output);
    std::string store;
    agerange a;
    while (lines >> store >> a.values >> a.lowest >> a.highest) out[store] = a;
    return out;
}

// The ages as lines "store values lowest highest", for a failure's message.
std::string AgesListing(const std::map<std::string, agerange>& ages) {
    std::string found;
    for (const auto& [store, a] : ages)
        found += store + " " + std::to_string(a.values) + " " + std::to_string(a.lowest) + " " +
                 std::to_string(a.highest) + "\n";
    return found;
}

// A command that writes pulse_daily.txt beside the precipitation table: the rain's
// tracer 1 on 4 January 2012 and 0 on every other day, at every station.
std::string PulseOnTheFourthOfJanuary() {
    return testsupport::Python() + std::string(
        " -c 'rows = open(\"precipitation_daily.txt\").read().split(\"\\n\")\n"
        "out = rows[:5]\nfor r in rows[5:]:\n    w = r.split()\n"
        "    if len(w) > 4: out.append(\" \".join(w[:4] + [\"1.0\" if w[:3] == "
        "[\"2012\", \"1\", \"4\"] else \"0.0\"] * (len(w) - 4)))\n"
        "open(\"pulse_daily.txt\", \"w\").write(\"\\n\".join(out) + \"\\n\")'");
}
}  // namespace

// Twin tracers of one kind (carried as a mass), both brought by the rain of 4 January
// 2012 alone, "mas" radioactive with a half-life of 30 days and "con" stable: all of
// either fell on that day, so wherever it went mas / con = 2^(-age / 30 d) with the age
// the days since the rain, and a store that decays it once per step shows an age
// between the days since the end of 4 January and one step more. The outlet's
// reservoir is a lake; a wet start (ini_gw_level 9) leaves water standing on the
// surface. Before, the lake decayed the tracer twice per step (its cells' water, which
// the soil had decayed, again: its water up to 3.7 days too old by 25 January, and the
// soil of its cells 2.8), and the water standing on the surface missed the decay of the
// steps it stood (the soil took it at the first sub-step as it stood at the last step's
// end, and surface routing leaves the decay to the silting-up model: up to 3.1 days too
// young). Without the silting-up model at 2 sub-steps, surface routing decayed the
// standing water by a step at every sub-step (up to 4.5 days too old). The routed river
// took the sub-basins' runoff from linear storages that held it without decay (a day
// too young as shipped).
TEST(ExampleBasinTracers, RadioactiveTracerAgesByOneStepPerStepInEveryStore) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::string pulse = PulseOnTheFourthOfJanuary();
    const Edits edits = {
        {kEnd, "25\n1\n"},
        {"2           # ini_gw_level", "9           # ini_gw_level"},
        {"con non_radioactive evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 1.0 gwini = 1.0",
         "con non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 0 gwini = 0"},
        {"mas non_radioactive non_evaporating", "mas radioactive half_time = 30 d non_evaporating"},
        {"$inpath//tracer_con_daily.txt", "$inpath//pulse_daily.txt"},
        {"$inpath//tracer_mas_daily.txt", "$inpath//pulse_daily.txt"},
        {"C0 = 1 0 0", "C0 = 0 0 0"}};
    // The standing water's tracer is in the grid of the silting-up model's name either way
    // (without that model surface routing's own grid).
    struct agecase {
        const char* what;
        Edits more;
    };
    const agecase cases[] = {
        {"as shipped (the silting-up model's store)", {}},
        {"silting-up off, 2 sub-steps (surface routing's own grid)",
         {{"[SiltingUpModel]\n1 ", "[SiltingUpModel]\n0 "},
          {"[soil_surface_groundwater_substeps]\n1", "[soil_surface_groundwater_substeps]\n2"}}},
    };
    for (const agecase& k : cases) {
        SCOPED_TRACE(k.what);
        Edits all = edits;
        all.insert(all.end(), k.more.begin(), k.more.end());
        testsupport::TempDir dir;
        testsupport::CommandResult balance;
        RunTracerVariant(dir, all, balance, true, nullptr, pulse);
        if (HasFatalFailure()) return;
        const auto ages = AgesInTheStores(dir.file("tracer"), 30, "2012 1 4");
        const std::string found = AgesListing(ages);
        for (const char* store :
             {"reservoir_1.txt", "river", "unsat.asc[0]", "unsat.asc[1]", "unsat.asc[10]", "Silti.asc"})
            EXPECT_TRUE(ages.count(store)) << store << "\n" << found;
        for (const auto& [store, a] : ages) {
            EXPECT_GE(a.lowest, -0.05) << store << "\n" << found;
            EXPECT_LE(a.highest, 1.05) << store << "\n" << found;
        }
    }
}

// The pack's tracer decays once per step while the soil's column holds it: twin tracers
// of the rain of 4 January 2012 alone (as in the test above), which falls as snow in
// sub-basins 2 and 3 and lies in the layered pack on the 5th; the pack's store and the
// soil's surface level give it the age since the rain.
TEST(ExampleBasinTracers, LayeredPackTracerAgesByOneStepPerStep) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const std::string pulse = PulseOnTheFourthOfJanuary();
    testsupport::TempDir dir;
    testsupport::CommandResult balance;
    RunTracerVariant(
        dir,
        {{kEnd, "5\n1\n"},
         {"con non_radioactive evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 1.0 gwini = 1.0",
          "con non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 0 gwini = 0"},
         {"mas non_radioactive non_evaporating", "mas radioactive half_time = 30 d non_evaporating"},
         {"$inpath//tracer_con_daily.txt", "$inpath//pulse_daily.txt"},
         {"$inpath//tracer_mas_daily.txt", "$inpath//pulse_daily.txt"},
         {"C0 = 1 0 0", "C0 = 0 0 0"},
         {"[model_time]\n", LayeredSnowBlocks() + "[model_time]\n"}},
        balance, false, nullptr, pulse);
    if (HasFatalFailure()) return;
    const auto ages = AgesInTheStores(dir.file("tracer"), 30, "2012 1 4");
    const std::string found = AgesListing(ages);
    EXPECT_GT(ages.count("snow_.asc") ? ages.at("snow_.asc").values : 0, 100) << found;
    for (const auto& [store, a] : ages) {
        EXPECT_GE(a.lowest, -0.05) << store << "\n" << found;
        EXPECT_LE(a.highest, 1.05) << store << "\n" << found;
    }
}

// The example's hourly run with groundwater flow in two layers leaking at 1e-4 1/s and
// storing at 1e-4, both tracers at 1 in the rain and every store, over 1 July 2010
// (tests/app/hourly_leaky_groundwater.py): every column gives all the water groundwater
// flow took from it, so the aquifers' tracer stays at 1. Before, columns whose saturated
// zone had lost water above field capacity to the sub-step's redistribution gave less
// ("could not give all the water groundwater flow took"): the water groundwater had
// moved on was made, and layer 1 fell to 0.996312 on 126 cells.
TEST(ExampleBasinTracers, HourlyLeakyGroundwaterTakesOnlyWaterTheColumnsGive) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    const auto made = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                       "/tests/app/hourly_leaky_groundwater.py " + PLUVO_SOURCE_DIR +
                                       "/examples/basin " + dir.path().string());
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output.substr(run.output.size() > 4000 ? run.output.size() - 4000 : 0);
    EXPECT_EQ(run.output.find("could not give all the water"), std::string::npos);
    for (const char* grid : {"tr_con1grou.asc", "tr_mas1grou.asc", "tr_con2grou.asc", "tr_mas2grou.asc"}) {
        const std::vector<std::string> lines = testsupport::Lines(testsupport::ReadFile(dir.file("tracer") + "/" + grid));
        ASSERT_GT(lines.size(), 6u) << grid;
        double lowest = 2, highest = 0;
        for (size_t k = 6; k < lines.size(); ++k) {
            std::istringstream cells(lines[k]);
            double v;
            while (cells >> v)
                if (v != -9999) lowest = std::min(lowest, v), highest = std::max(highest, v);
        }
        EXPECT_GT(lowest, 1 - 1e-4) << grid;
        EXPECT_LT(highest, 1 + 1e-4) << grid;
    }
}
