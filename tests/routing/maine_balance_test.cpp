// The gauged Maine example closes its water balance from the station weather to the
// outlet: over the first days of 2000, precipitation minus evapotranspiration, outlet
// discharge and the change of soil water, snow, interception, ponding and the
// sub-basins' runoff stores (the example's gauge tool; the soil water and the ponds
// from the state files of a one-day and an N-day run) is the change of the water in
// the river channels, taken from the routing blocks of the storage files of the two
// runs (the routing balance tool). The tool's Nash-Sutcliffe efficiency,
// computed from the observed file, equals the one the routing writes into Qstat.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

struct maineRun {
    double precipitation = NAN, runoff = NAN, snow = NAN;  // days 2..N, change of the snow cover [mm]
    double rest = NAN;                         // what the gauge tool leaves for the channels [mm]
    double channels = NAN;                     // water in the channels at the end [mm]
    double nse = NAN, ownNse = NAN;            // the tool's and the routing's own (Qstat.txt)
    double lowestOutlet = NAN;                 // lowest daily discharge at the outlet [m3/s]
    std::string gauge;                         // the gauge tool's output
};

double Number(const std::string& text, const std::string& pattern) {
    std::vector<std::string> m;
    if (!testsupport::RegexSearch(text, pattern, &m)) return NAN;
    return std::stod(m[1]);
}

// Runs the Maine example in dir up to the given day of January 2000, writing the
// soil's water and ponds at the end; before is the folder of a run that ended at the
// start of the gauge tool's balance (none: day 1); layers, when given, replaces the
// soil's layer line.
maineRun RunMaine(const testsupport::TempDir& dir, int lastDay, const std::string& before = "",
                  const std::string& layers = "") {
    for (const auto& f : std::filesystem::directory_iterator(std::string(PLUVO_SOURCE_DIR) + "/examples/maine"))
        std::filesystem::copy_file(f.path(), dir.path() / f.path().filename());
    std::string control = testsupport::ReadFile(dir.file("control.txt"));
    const std::string end = "24      # end hour\n31      # end day\n12      # end month\n2002    # end year";
    const size_t at = control.find(end);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return {};
    control.replace(at, end.size(), "24\n" + std::to_string(lastDay) + "\n1\n2000");
    // No warm-up, so that the short run is compared with the observed discharge.
    const std::string warmup = "\n90                # steps before";
    const size_t w = control.find(warmup);
    EXPECT_NE(w, std::string::npos);
    if (w != std::string::npos) control.replace(w + 1, 2, "0 ");
    // The soil's water and ponds at the end, exactly.
    const std::string ascii = "WriteAsciiGrids = 1\n";
    EXPECT_NE(control.find(ascii), std::string::npos);
    if (control.find(ascii) == std::string::npos) return {};
    control.insert(control.find(ascii) + ascii.size(), "WriteDoubleGrids = 1\n");
    for (const char* item : {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"}) {
        const size_t i = control.find(item);
        const size_t code = i == std::string::npos ? i : control.find("\n0", i + 1);
        EXPECT_NE(code, std::string::npos) << item;
        if (code == std::string::npos) return {};
        control[code + 1] = '3';
    }
    if (!layers.empty()) {
        const std::string line = "layers = 10; thickness = 0.15;";
        const size_t l = control.find(line);
        EXPECT_NE(l, std::string::npos);
        if (l == std::string::npos) return {};
        control.replace(l, line.size(), layers);
    }
    testsupport::WriteFile(dir.file("control.txt"), control);
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string tools = "/usr/bin/python3 " + std::string(PLUVO_SOURCE_DIR) + "/examples/tools/";
    const std::string args = " " + dir.path().string() + " " + dir.file("control.txt");
    const auto gauge = testsupport::Run(tools + "gauge_criteria.py" + args + (before.empty() ? "" : " " + before));
    EXPECT_EQ(gauge.exitCode, 0) << gauge.output;
    const auto routing = testsupport::Run(tools + "routing_balance.py" + args);
    EXPECT_EQ(routing.exitCode, 0) << routing.output;
    maineRun r;
    r.gauge = gauge.output;
    // Rows of Qstat.txt: year, month, day, hour and the sub-basins 1, 2, 3 (the outlet).
    std::istringstream rows(testsupport::ReadFile(dir.file("Qstat.txt")));
    for (std::string row; std::getline(rows, row);) {
        std::istringstream f(row);
        double v[7];
        int k = 0;
        while (k < 7 && f >> v[k]) ++k;
        if (k == 7 && v[0] >= 2000) r.lowestOutlet = std::isnan(r.lowestOutlet) ? v[6] : std::min(r.lowestOutlet, v[6]);
    }
    r.precipitation = Number(gauge.output, "\n +precipitation +([-0-9.]+)\n");
    r.runoff = Number(gauge.output, "\n +discharge at the outlet +([-0-9.]+)\n");
    r.snow = Number(gauge.output, "\n +change of snow cover +([-0-9.]+)\n");
    r.rest = Number(gauge.output, "\n +rest: change of channel water +([-0-9.]+)\n");
    r.nse = Number(gauge.output, "\n +NSE +([-0-9.]+) ");
    r.ownNse = Number(gauge.output, "LIN. R-SQUARE at shift 0: ([-0-9.]+)\\)");
    r.channels = Number(routing.output, "at the end \\(storage file\\): ([-0-9.e]+) mm");
    EXPECT_FALSE(std::isnan(r.rest) || std::isnan(r.channels)) << gauge.output << routing.output;
    return r;
}

TEST(MaineExample, WaterBalanceClosesFromStationWeatherToTheOutlet) {
    testsupport::TempDir dirs[2];
    const maineRun one = RunMaine(dirs[0], 1), later = RunMaine(dirs[1], 20, dirs[0].path().string());
    // 2 to 20 January 2000: rain, and from the 17th a snow cover.
    EXPECT_GT(later.precipitation, 50.0);
    EXPECT_GT(later.snow, 10.0);
    EXPECT_GT(later.runoff, 5.0);
    // The files hold 3 to 6 decimals: a few thousandths of a mm over the days.
    EXPECT_NEAR(later.rest, later.channels - one.channels, 0.01)
        << "precipitation " << later.precipitation << ", outlet " << later.runoff << ", channels " << one.channels
        << " -> " << later.channels;
    // The routing compares each day with the observed value of the same day.
    EXPECT_NEAR(later.nse, later.ownNse, 1e-3);
    EXPECT_FALSE(std::isnan(later.nse));
}

// Layers of 15 m (cm typed for m) hold every drop in a profile 150 m deep: the outlet
// stays dry, never below 0, and the gauge tool says which criteria a series that does
// not vary leaves undefined instead of failing on a division by zero.
TEST(MaineExample, ThickLayersLeaveTheOutletDryNotNegative) {
    testsupport::TempDir dir;
    const maineRun r = RunMaine(dir, 20, "", "layers = 10; thickness = 15;");
    EXPECT_EQ(r.lowestOutlet, 0.0);
    EXPECT_NE(r.gauge.find("R2                   undefined (the simulated series does not vary)"), std::string::npos)
        << r.gauge;
    EXPECT_NEAR(r.runoff, 0.0, 1e-3);
}

}  // namespace
