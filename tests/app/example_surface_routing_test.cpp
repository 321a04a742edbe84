// The example basin's daily run with surface routing on, over the first three days of
// January 2012 (snow falls on the 3rd) and with water standing on the surface
// from the start: silting-up hands the standing water to the soil through the snow
// cover's outflow grid, yet the snow cover's balance from the statistics files still
// closes, and so does the balance of surface routing, with one sub-step and with three
// (the standing water's statistic is its mean over the sub-steps).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support.h"

namespace {

// The last number of every line of a tool's table whose first word is a sub-basin code.
std::vector<double> LastColumn(const std::string& text, const std::string& firstWord) {
    std::vector<double> v;
    std::istringstream in(text);
    std::string line;
    const std::string row = "^ *" + firstWord + " .* (-?[0-9]+\\.[0-9]+) *$";
    std::vector<std::string> m;
    while (std::getline(in, line))
        if (testsupport::RegexMatch(line, row, &m)) v.push_back(std::stod(m[1]));
    return v;
}

}  // namespace

TEST(ExampleBasinSurfaceRouting, SnowAndSurfaceBalancesCloseWithStandingWater) {
    for (int substeps : {1, 3}) {
        SCOPED_TRACE(std::to_string(substeps) + " sub-steps");
        testsupport::TempDir dir;
        testsupport::CopyExampleBasin(dir);
        std::string control = testsupport::ExampleControlToJanuaryDay(3);
        ASSERT_FALSE(control.empty());
        const size_t sr = control.find("[SurfaceRoutingModel]\n");
        ASSERT_NE(sr, std::string::npos);
        control[sr + std::string("[SurfaceRoutingModel]\n").size()] = '1';
        const std::string steps = "[soil_surface_groundwater_substeps]\n1";
        ASSERT_NE(control.find(steps), std::string::npos);
        control.replace(control.find(steps), steps.size(),
                        "[soil_surface_groundwater_substeps]\n" + std::to_string(substeps));
        // 5 mm standing on every cell at the start.
        const std::string storage = "SurfStorSiltingUp readcode = 0 ; defaultValue = 0 ;";
        ASSERT_NE(control.find(storage), std::string::npos);
        control.replace(control.find(storage), storage.size(), "SurfStorSiltingUp readcode = 0 ; defaultValue = 5 ;");
        testsupport::WriteFile(dir.file("control.txt"), control);
        const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
        ASSERT_EQ(run.exitCode, 0) << run.output;

        const std::string tools = testsupport::Tools();
        const auto snow = testsupport::Run(tools + "snow_balance.py " + dir.path().string());
        ASSERT_EQ(snow.exitCode, 0) << snow.output;
        const auto snowBalance = LastColumn(snow.output, "[0-9]+");
        ASSERT_EQ(snowBalance.size(), 3u) << snow.output;
        // Every balance is 0 to the files' rounding: the standing water (5 mm and more)
        // is not counted as snow outflow.
        for (double b : snowBalance) EXPECT_NEAR(b, 0, 0.005) << snow.output;

        const auto surface = testsupport::Run(tools + "surface_routing_balance.py " + dir.path().string());
        ASSERT_EQ(surface.exitCode, 0) << surface.output;
        // Water runs over the sub-basins' borders; the basin's balance closes.
        std::vector<std::string> m;
        ASSERT_TRUE(testsupport::RegexSearch(surface.output,
                                             "basin balance \\(area-weighted\\): direct runoff (-?[0-9.]+) mm, "
                                             "interflow (-?[0-9.]+) mm",
                                             &m))
            << surface.output;
        EXPECT_NEAR(std::stod(m[1]), 0, 1e-3) << surface.output;
        EXPECT_NEAR(std::stod(m[2]), 0, 1e-3) << surface.output;
    }
}
