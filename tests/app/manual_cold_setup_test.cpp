// Set-ups of the cold processes a user copies from docs/control-file.md run as printed:
// the snow methods of each kind, heat transport with the layered snow, and a dynamic
// phenology land use, each taken from the manual's own example block and applied to
// the example basin over a few snowy days of January 2012.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "manual_blocks.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using manualblocks::ManualBlock;
using manualblocks::Replace;

// The example's control file from 15 January 2012 to lastDay: snow falls on the 15th to
// the 19th at -2 to 2 deg C, and the ground freezes at the top on the 15th and 16th.
std::string SnowyDays(int lastDay = 19) {
    std::string c = testsupport::ExampleControlToJanuaryDay(lastDay);
    const size_t at = c.find("\n1       # start day\n");
    if (at == std::string::npos) return "";
    c.replace(at, 20, "\n15      # start day\n");
    return c;
}

testsupport::CommandResult Pluvo(const TempDir& dir, const std::string& control) {
    WriteFile(dir.file("c.txt"), control);
    return testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " c.txt");
}

// The last number of a statistics file: the basin mean of its last step.
double LastMean(const std::string& stat) {
    const size_t end = stat.find_last_not_of(" \t\n");
    const size_t at = stat.find_last_of(" \t\n", end);
    if (end == std::string::npos || at == std::string::npos) return -1;
    return std::stod(stat.substr(at + 1, end - at));
}

// The largest basin mean (last column) of a statistics file's steps.
double LargestMean(const std::string& stat) {
    double largest = -1;
    std::istringstream in(stat);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("20", 0) == 0) largest = std::max(largest, LastMean(line));
    return largest;
}

// The example's lines from its [snow_model] method line to ALBsnow_max.
std::string ExampleSnowHead(const std::string& control) {
    const size_t a = control.find("1       # method: degree-day\n");
    const std::string last = "0.9     # ALBsnow_max\n";
    const size_t b = control.find(last, a);
    if (a == std::string::npos || b == std::string::npos) return "";
    return control.substr(a, b + last.size() - a);
}

}  // namespace

TEST(ManualColdSetUp, SnowMethodsOfEachKindAsTheManualShowsThem) {
    const std::string example = SnowyDays();
    ASSERT_FALSE(example.empty());
    const std::string head = ExampleSnowHead(example);
    ASSERT_FALSE(head.empty());
    struct kind {
        int method;
        std::string first;
    };
    const kind kinds[] = {
        {2, "2       # method: degree-day with wind, (C1 + C2 x wind speed) x (T - T0)"},
        {3, "3       # method: combination on wet days, seasonal degree-day on dry days"},
        {5, "5       # method: energy balance"},
    };
    const std::string tail = ManualBlock("snowtemp.asc            # snow pack temperature [K]");
    const std::string humidity = ManualBlock(
        "humidity.asc air_humidity readcode = 0 ; defaultValue = 0.8 ; fillcode = 0      # relative humidity (0..1) "
        "of the energy balance");
    ASSERT_EQ(testsupport::Count(tail, "\n"), 22u) << tail;
    ASSERT_FALSE(humidity.empty());
    std::string outflow[3];
    for (int i = 0; i < 3; ++i) {
        const kind& k = kinds[i];
        const std::string block = ManualBlock(k.first);
        ASSERT_EQ(testsupport::Count(block, "\n"), 14u) << block;
        std::string control = example;
        Replace(control, head, block);
        if (k.method == 5) {
            Replace(control, "0                         # start without snow\n",
                    "0                         # start without snow\n" + tail);
            Replace(control, "[standard_grids]\n23\n", "[standard_grids]\n24\n" + humidity);
        }
        TempDir dir;
        testsupport::CopyExampleBasin(dir);
        const auto r = Pluvo(dir, control);
        ASSERT_EQ(r.exitCode, 0) << "method " << k.method << "\n" << r.output;
        EXPECT_EQ(r.output.find("WARNING:"), std::string::npos) << "method " << k.method << "\n" << r.output;
        outflow[i] = ReadFile(dir.file("snow_outflow.stat"));
        EXPECT_FALSE(outflow[i].empty());
        if (k.method == 5) {
            // The pack's temperature is kept, in K, below the melting point.
            const double t = LastMean(ReadFile(dir.file("snowtemp.stat")));
            EXPECT_GT(t, 250);
            EXPECT_LE(t, 273.16);
        }
    }
    // Each block runs its own method: the snow leaves the packs differently.
    EXPECT_NE(outflow[0], outflow[1]);
    EXPECT_NE(outflow[0], outflow[2]);
    EXPECT_NE(outflow[1], outflow[2]);
}

// The energy balance of the printed method-5 block sublimates and deposits snow; that
// water leaves the snow cover as snow evaporation: snow_evaporation.stat holds it (it
// held 0 in every step, and the snow cover's balance stayed open by the sublimation),
// and snow_balance.py closes the balance with it. The evapotranspiration total counts it
// once, as before.
TEST(ManualColdSetUp, EnergyBalanceSublimationIsTheSnowEvaporation) {
    std::string control = SnowyDays();
    ASSERT_FALSE(control.empty());
    Replace(control, ExampleSnowHead(control), ManualBlock("5       # method: energy balance"));
    Replace(control, "0                         # start without snow\n",
            "0                         # start without snow\n" +
                ManualBlock("snowtemp.asc            # snow pack temperature [K]"));
    Replace(control, "[standard_grids]\n23\n",
            "[standard_grids]\n24\n" +
                ManualBlock("humidity.asc air_humidity readcode = 0 ; defaultValue = 0.8 ; fillcode = 0      # "
                            "relative humidity (0..1) of the energy balance"));
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const auto r = Pluvo(dir, control);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Some step sublimates: a basin mean away from 0.
    const std::string evaporation = ReadFile(dir.file("snow_evaporation.stat"));
    double largest = 0;
    std::istringstream in(evaporation);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("20", 0) == 0) largest = std::max(largest, std::fabs(LastMean(line)));
    EXPECT_GT(largest, 0.01) << evaporation;
    const auto balance = testsupport::Run(testsupport::Tools() + "snow_balance.py " + dir.path().string());
    EXPECT_EQ(balance.exitCode, 0) << balance.output;
    EXPECT_NE(balance.output.find("the snow cover's balance closes"), std::string::npos) << balance.output;
}

// The printed method-5 block with the layered pair: the layered pack gains and loses
// exactly what the energy balance deposits and sublimates. On daily steps the balance
// runs twice (night and day, each weighted by its share), and the pack once took each
// amount weighted a second time: the snow cover kept about half the sublimation
// (-0.64 mm in sub-basin 3 over 15-22 January) and the basin's water was made.
// Checked by the balance tools over the fortnight's snowy week; the basin balance runs
// over 18-22 January, from the state of a run that ended on the 17th.
TEST(ManualColdSetUp, LayeredEnergyBalancePackSublimatesAndDepositsWhatTheBalanceDoes) {
    auto control = [](int lastDay) {
        std::string c = SnowyDays(lastDay);
        Replace(c, ExampleSnowHead(c), ManualBlock("5       # method: energy balance"));
        Replace(c, "0                         # start without snow\n",
                "0                         # start without snow\n" +
                    ManualBlock("snowtemp.asc            # snow pack temperature [K]"));
        Replace(c, "[standard_grids]\n23\n",
                "[standard_grids]\n24\n" +
                    ManualBlock("humidity.asc air_humidity readcode = 0 ; defaultValue = 0.8 ; fillcode = 0      # "
                                "relative humidity (0..1) of the energy balance"));
        // The soil's and the surface's state at the run's end, for the basin balance.
        Replace(c, "fillcode = 0      # no water standing at the start",
                "fillcode = 0 ; writecode = 3      # no water standing at the start");
        for (const char* item : {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"}) {
            const size_t at = c.find(item);
            EXPECT_NE(at, std::string::npos) << item;
            if (at != std::string::npos) c[c.find("\n0", at + 1) + 1] = '3';
        }
        return c + "\n" + ManualBlock("[heat_transfer]") + "\n" + ManualBlock("[LayeredSnowModel]") + "\n" +
               ManualBlock("[LayeredSnowProperties]");
    };
    TempDir start, period;
    testsupport::CopyExampleBasin(start);
    testsupport::CopyExampleBasin(period);
    const auto a = Pluvo(start, control(17));
    ASSERT_EQ(a.exitCode, 0) << a.output;
    const auto b = Pluvo(period, control(22));
    ASSERT_EQ(b.exitCode, 0) << b.output;

    // The week deposits snow in some sub-basin and day (a negative snow evaporation),
    // sublimates more elsewhere, and ends with snow on the ground.
    double deposited = 0, sublimated = 0;
    std::istringstream in(ReadFile(period.file("snow_evaporation.stat")));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("20", 0) != 0) continue;
        std::istringstream row(line);
        double v;
        for (int i = 0; i < 4; ++i) row >> v;
        for (int z = 0; z < 3 && row >> v; ++z) {
            deposited = std::min(deposited, v);
            sublimated = std::max(sublimated, v);
        }
    }
    EXPECT_LT(deposited, -0.1);
    EXPECT_GT(sublimated, 0.2);
    EXPECT_GT(LastMean(ReadFile(period.file("snow_storage.stat"))), 5.0);

    const auto snow = testsupport::Run(testsupport::Tools() + "snow_balance.py " + period.path().string());
    EXPECT_EQ(snow.exitCode, 0) << snow.output;
    EXPECT_NE(snow.output.find("the snow cover's balance closes (to 0.01 mm)"), std::string::npos) << snow.output;

    const auto basin = testsupport::Run(testsupport::Tools() + "soil_balance.py " + start.path().string() + " " +
                                        period.path().string());
    ASSERT_EQ(basin.exitCode, 0) << basin.output;
    std::vector<std::string> remainder;
    ASSERT_TRUE(testsupport::RegexSearch(basin.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &remainder))
        << basin.output;
    EXPECT_LE(std::fabs(std::stod(remainder.at(1))), 0.01) << basin.output;
}

TEST(ManualColdSetUp, HeatTransportAndLayeredSnowAsTheManualShowsThem) {
    const std::string heat = ManualBlock("[heat_transfer]");
    const std::string layered = ManualBlock("[LayeredSnowModel]");
    const std::string properties = ManualBlock("[LayeredSnowProperties]");
    ASSERT_EQ(testsupport::Count(heat, "\n"), 30u) << heat;
    ASSERT_FALSE(layered.empty());
    ASSERT_FALSE(properties.empty());
    std::string control = SnowyDays(17);
    ASSERT_FALSE(control.empty());
    control += "\n" + heat + "\n" + layered + "\n" + properties;
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const auto r = Pluvo(dir, control);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING:"), std::string::npos) << r.output;
    // The soil's ice acts on its water through dSEeffectivenessSoil: without it the
    // first frozen day ends with other water contents.
    std::string iceless = SnowyDays(15) + "\n" + heat + "\n" + layered + "\n" + properties;
    Replace(iceless, "0.5     # dSEeffectivenessSoil", "0       # dSEeffectivenessSoil");
    TempDir without;
    testsupport::CopyExampleBasin(without);
    const auto w = Pluvo(without, iceless);
    ASSERT_EQ(w.exitCode, 0) << w.output;
    auto firstDay = [](const std::string& stat) {
        const size_t at = stat.find("\n2012\t 1\t15\t");
        return at == std::string::npos ? std::string() : stat.substr(at, stat.find('\n', at + 1) - at);
    };
    const std::string with = firstDay(ReadFile(dir.file("sb_1.stat")));
    ASSERT_FALSE(with.empty()) << ReadFile(dir.file("sb_1.stat"));
    const std::string other = firstDay(ReadFile(without.file("sb_1.stat")));
    ASSERT_FALSE(other.empty());
    EXPECT_NE(with, other);
    // The snow lies in the soil's layers, whose total the snow model's storage shows
    // (the first day's snow melts on the 17th).
    EXPECT_GT(LargestMean(ReadFile(dir.file("snow_storage.stat"))), 1.0);
    // The thaw depth is zero or negative metres; its writecode 100 writes the run's
    // minimum, the deepest thaw.
    const std::string thaw = ReadFile(dir.file("thaw_depth.min"));
    ASSERT_FALSE(thaw.empty());
    std::istringstream in(thaw);
    std::string line;
    for (int i = 0; i < 6 && std::getline(in, line);) ++i;
    int cells = 0, thawed = 0;
    for (double v; in >> v;) {
        if (v == -9999) continue;
        ++cells;
        thawed += v < 0;
        EXPECT_LE(v, 0.0);
        EXPECT_GE(v, -2.0);  // the example's soil is 2 m deep
    }
    EXPECT_GT(cells, 1000);
    // The top froze on the 15th and 16th and thaws from above on the 17th.
    EXPECT_GT(thawed, 100);
}

// The printed blocks in an output folder of the run's own, over a cold snowfall: on
// 4 January 2012 snow falls at -5 to -7 deg C in sub-basins 2 and 3. The pack keeps it,
// but for the snow evaporation: the soil takes no more than the little liquid the cold
// snow holds (it once took 47 %, the ice of the layers flowing into it as water).
TEST(ManualColdSetUp, LayeredSnowInAnOutputFolderKeepsAColdSnowfall) {
    std::string control = testsupport::ExampleControlToJanuaryDay(4);
    ASSERT_FALSE(control.empty());
    Replace(control, "\n1       # start day\n", "\n3       # start day\n");
    Replace(control, "$set $outpath = ./\n", "$set $outpath = ./out/\n");
    control += "\n" + ManualBlock("[heat_transfer]") + "\n" + ManualBlock("[LayeredSnowModel]") + "\n" +
               ManualBlock("[LayeredSnowProperties]");
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::filesystem::create_directory(dir.path() / "out");
    const auto r = Pluvo(dir, control);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING:"), std::string::npos) << r.output;
    // The day's row of a statistic in the output folder: sub-basins 1 to 3.
    auto day = [&](const char* stat, int d) {
        const std::string text = ReadFile(dir.file(std::string("out/") + stat));
        const std::string head = "\n2012\t 1\t " + std::to_string(d) + "\t24\t";
        const size_t at = text.find(head);
        std::vector<double> v(3, -1);
        if (at == std::string::npos) return v;
        std::istringstream row(text.substr(at + head.size()));
        for (double& x : v) row >> x;
        return v;
    };
    for (const char* stat : {"snow_outflow_to_soil.stat", "snow_storage.stat"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / stat)) << stat;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "out")) << stat;
    }
    const auto snow3 = day("p_snow.stat", 3), snow4 = day("p_snow.stat", 4);
    const auto evaporation4 = day("snow_evaporation.stat", 4), toSoil4 = day("snow_outflow_to_soil.stat", 4);
    const auto storage3 = day("snow_storage.stat", 3), storage4 = day("snow_storage.stat", 4);
    for (int z : {1, 2}) {  // sub-basins 2 and 3
        SCOPED_TRACE(z + 1);
        ASSERT_GT(snow4[z], 2.0);
        EXPECT_LE(toSoil4[z], 0.01 * snow4[z]);
        EXPECT_GE(storage4[z], 0.99 * (storage3[z] + snow4[z] - evaporation4[z]));
        EXPECT_NEAR(storage3[z], snow3[z], 0.002);  // the day before: a little snow, kept
    }
}

TEST(ManualColdSetUp, DynamicPhenologyLandUseAsTheManualShowsIt) {
    const std::string entry = ManualBlock("2 arable method DynamicPhenology_1 {");
    ASSERT_NE(entry.find("JDReset_TStart = 1;"), std::string::npos) << entry;
    std::string control = testsupport::ExampleControlToJanuaryDay(3);
    const size_t a = control.find("2 arable method VariableDayCount {");
    ASSERT_NE(a, std::string::npos);
    const size_t b = control.find("}\n", a);
    ASSERT_NE(b, std::string::npos);
    control.replace(a, b + 2 - a, entry);
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const auto r = Pluvo(dir, control);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("WARNING:"), std::string::npos) << r.output;
    // The entry switches the dynamic phenology on, whose state the run keeps.
    const std::string state = ReadFile(dir.file("storage.txt_0"));
    EXPECT_TRUE(testsupport::RegexSearch(state, "\n1 2 1 -?[0-9]+ \\(land-use layers, land uses, dynamic phenology"))
        << state.substr(0, 2000);
}
