// Set-ups a user copies from the manual run as the manual says: the response units and
// the regional superposition of docs/control-file.md, taken from the manual's own
// example blocks and applied to the example basin cut to a few days.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "manual_blocks.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using manualblocks::ManualBlock;
using manualblocks::Replace;

testsupport::CommandResult Pluvo(const TempDir& dir, const std::string& control) {
    WriteFile(dir.file("c.txt"), control);
    return testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " c.txt");
}

}  // namespace

TEST(ManualSetUp, ResponseUnitsAsTheManualShowsThem) {
    const std::string block = ManualBlock("[SpinUp]");
    ASSERT_NE(block.find("landuse1 1 none"), std::string::npos) << block;
    std::string control = testsupport::ExampleControlToJanuaryDay(3);
    ASSERT_FALSE(control.empty());
    Replace(control, "[meteo_data_count]", block + "\n[meteo_data_count]");
    // Groundwater flow on, as in the example's groundwater run.
    Replace(control, "[groundwater_flow]\n0 ", "[groundwater_flow]\n1 ");
    TempDir tmp;
    testsupport::CopyExampleBasin(tmp);
    auto r = Pluvo(tmp, control);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The number of units the manual gives, and the two grids it names.
    EXPECT_NE(r.output.find("4 hydrologic response units"), std::string::npos) << r.output;
    EXPECT_FALSE(ReadFile(tmp.file("All_HydrologicResponseUnits")).empty());
    EXPECT_FALSE(ReadFile(tmp.file("Master_HydrologicResponseUnits")).empty());
    // The mode leaves out what the control file switches on: a WARNING names each.
    for (const char* off :
         {"response-unit mode ([SpinUp], 4 units) switches off groundwater flow, which [groundwater_flow] switches on",
          "response-unit mode ([SpinUp]) switches off surface routing, which [SurfaceRoutingModel] switches on",
          "spin-up mode ([SpinUp] switch 1) switches off irrigation, which [irrigation] switches on",
          "spin-up mode ([SpinUp] switch 1) switches off the cast shadows of [radiation_correction] method 2"})
        EXPECT_NE(r.output.find(off), std::string::npos) << off << "\n" << r.output;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("gw_boundary.stat")));
    // A lake (the reservoir on 25 cells of sub-basin 3, as the combination runs make it)
    // is left out as well.
    TempDir lakes;
    testsupport::CopyExampleBasin(lakes);
    WriteFile(lakes.file("c.txt"), control);
    const auto made = testsupport::Run(
        "cd '" + lakes.path().string() + "' && " + testsupport::Python() + " -c 'import sys; sys.path.insert(0, \"" +
        PLUVO_SOURCE_DIR + "/tests/app\"); import combination_controls as cc; c = cc.Control(open(\"c.txt\").read()); "
        "cc.lake(c, \".\"); open(\"c.txt\", \"w\").write(c.text())'");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const auto lake = testsupport::Run("cd '" + lakes.path().string() + "' && " + PLUVO_BINARY + " c.txt");
    ASSERT_EQ(lake.exitCode, 0) << lake.output;
    EXPECT_NE(lake.output.find("response-unit mode ([SpinUp]) switches off the lake model, which [lake_model] switches on"),
              std::string::npos)
        << lake.output;

    // The land-use grid by the identifier of its [standard_grids] line is not in memory:
    // the message lists the grids a definition can name and the one meant.
    std::string slip = block;
    Replace(slip, "landuse1 1 none", "landuse 1 none");
    control = testsupport::ExampleControlToJanuaryDay(3);
    Replace(control, "[meteo_data_count]", slip + "\n[meteo_data_count]");
    TempDir other;
    testsupport::CopyExampleBasin(other);
    r = Pluvo(other, control);
    EXPECT_EQ(r.exitCode, 33) << r.output;
    EXPECT_NE(r.output.find("HRU definition 2 of 2 (line "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("names the grid landuse, which is not in memory (did you mean landuse1?)"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(testsupport::RegexSearch(r.output, "Grids in memory now: .*\\[elevation_model\\], elevation,.*slope_angle"))
        << r.output;
}

namespace {

// The example's temperature input as two inputs, temperature_lapse (its own method 12)
// and temperature_idw (inverse distance of the same stations), under the manual's block
// with the given regions and weights. The gauge correction is off: with regional
// superposition on it corrects the grid instead of the stations, which would change the
// precipitation of the run.
std::string SuperposedTemperature(const std::string& block) {
    std::string c = testsupport::ExampleControlToJanuaryDay(4);
    Replace(c, "[meteo_data_count]\n5", "[meteo_data_count]\n6");
    Replace(c, "[meteo_names]\ntemperature\n", "[meteo_names]\ntemperature_lapse\ntemperature_idw\n");
    const size_t i = c.find("[temperature]\n"), j = c.find("[precipitation]\n");
    std::string lapse = c.substr(i, j - i), idw = lapse;
    Replace(lapse, "[temperature]", "[temperature_lapse]");
    Replace(lapse, "temperature.asc", "temperature_lapse.asc");
    Replace(lapse, "temperature.stat", "temperature_lapse.stat");
    Replace(idw, "[temperature]", "[temperature_idw]");
    Replace(idw, "12 ", "1  ");
    Replace(idw, "-0.0065 ", "none    ");
    Replace(idw, "temperature.asc", "temperature_idw.asc");
    Replace(idw, "temperature.stat", "temperature_idw.stat");
    c = c.substr(0, i) + lapse + idw + c.substr(j);
    Replace(c, "[RegionalSuperposition]\n0\n$time\n", "[RegionalSuperposition]\n1\n$time\n" + block);
    Replace(c, "[precipitation_correction]\n1 ", "[precipitation_correction]\n0 ");
    return c;
}

}  // namespace

TEST(ManualSetUp, RegionalSuperpositionAsTheManualShowsIt) {
    const std::string block = ManualBlock("NumberOfEntities = 1;");
    ASSERT_NE(block.find("regions = 3 8; weights = 0.7 0.2;"), std::string::npos) << block;

    // The block as written, over two regions coded 3 (sub-basins 1 and 2) and 8 (3).
    TempDir two;
    testsupport::CopyExampleBasin(two);
    std::istringstream zones(ReadFile(two.file("zones.asc")));
    std::ostringstream regions;
    std::string line;
    for (int n = 0; std::getline(zones, line); ++n) {
        if (n < 6) {
            regions << line << "\n";
            continue;
        }
        std::istringstream cells(line);
        for (std::string v; cells >> v;) regions << (v == "3" ? "8" : v == "1" || v == "2" ? "3" : v) << " ";
        regions << "\n";
    }
    WriteFile(two.file("regions.asc"), regions.str());
    std::string control = SuperposedTemperature(block);
    Replace(control, "[standard_grids]\n23\n", "[standard_grids]\n24\nregions.asc regression_regions 0\n");
    auto r = Pluvo(two, control);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(ReadFile(two.file("temperature.stat")).find("temperature_submodel:RegionalSuperposition"),
              std::string::npos);

    // One region, all weight on the lapse-rate input: every module takes the new grid
    // "temperature", so the run equals the example whose temperature input it is.
    std::string whole = block;
    Replace(whole, "regions = 3 8; weights = 0.7 0.2;", "regions = 1; weights = 1;");
    Replace(whole, "regions = 3 8; weights = 0.3 0.8;", "regions = 1; weights = 0;");
    TempDir mixed, plain;
    testsupport::CopyExampleBasin(mixed);
    testsupport::CopyExampleBasin(plain);
    r = Pluvo(mixed, SuperposedTemperature(whole));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string reference = testsupport::ExampleControlToJanuaryDay(4);
    Replace(reference, "[precipitation_correction]\n1 ", "[precipitation_correction]\n0 ");
    r = Pluvo(plain, reference);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* f : {"etp.stat", "etr.stat", "qg.stat", "Qstat.txt"}) {
        EXPECT_FALSE(ReadFile(plain.file(f)).empty()) << f;
        EXPECT_EQ(ReadFile(mixed.file(f)), ReadFile(plain.file(f))) << f;
    }
}
