// The example basin routes the soil's runoff through its chain of sub-basins
// 1 -> 2 -> 3: over the first days of its daily run, the runoff formed in the
// sub-basins (qg.stat) minus the discharge at the outlet (Qstat.txt) is the change of
// the water held in the channels, computed from the routing block of the storage
// files of a one-day and a five-day run (the example's tool reads both). With the
// example's surface routing on, the routing takes the runoff surface routing forms
// (qgsr.stat), which the tool reads then.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "test_support.h"

namespace {

struct balance {
    double difference = NAN;  // runoff - outlet discharge over the run [mm]
    double held = NAN;        // water in the channels at the end [mm]
    double runoff = NAN;
};

// Runs the example's daily control file up to the given day of January 2012 and
// balances its routing with the example's tool.
balance RunExample(int lastDay, bool surfaceRouting) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(lastDay);
    EXPECT_FALSE(control.empty()) << "the example's control file no longer holds the expected end date";
    if (control.empty()) return {};
    // The balance holds for the chain of channels alone: the outlet's reservoir and
    // abstraction are taken out.
    const size_t sr = control.find("[SurfaceRoutingModel]\n1");
    EXPECT_NE(sr, std::string::npos);
    if (sr != std::string::npos && !surfaceRouting) control[sr + std::string("[SurfaceRoutingModel]\n").size()] = '0';
    for (const char* element : {"\nAL 1 ", "\nSP 1 "}) {
        const size_t e = control.find(element);
        if (e != std::string::npos) control.erase(e + 1, control.find('\n', e + 1) - e);
    }
    testsupport::WriteFile(dir.file("control.txt"), control);
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const auto tool = testsupport::Run("/usr/bin/python3 " + std::string(PLUVO_SOURCE_DIR) +
                                       "/examples/tools/routing_balance.py " + dir.path().string() + " " +
                                       dir.file("control.txt"));
    EXPECT_EQ(tool.exitCode, 0) << tool.output;
    balance b;
    std::vector<std::string> m;
    if (testsupport::RegexSearch(tool.output, "\n +all +([-0-9.]+) +([-0-9.]+) +([-0-9.]+)\n", &m)) {
        b.runoff = std::stod(m[1]);
        b.difference = std::stod(m[3]);
    }
    if (testsupport::RegexSearch(tool.output, "at the end \\(storage file\\): ([-0-9.e]+) mm", &m))
        b.held = std::stod(m[1]);
    EXPECT_FALSE(std::isnan(b.difference) || std::isnan(b.held)) << tool.output;
    return b;
}

TEST(ExampleBasinRouting, RunoffMinusOutletDischargeIsTheChangeOfChannelWater) {
    // With surface routing on, through January: from the 29th on, the runoff surface
    // routing forms (qgsr.stat) differs from the soil's (qg.stat).
    for (bool surfaceRouting : {false, true}) {
        const balance one = RunExample(1, surfaceRouting), five = RunExample(surfaceRouting ? 31 : 5, surfaceRouting);
        // Days 2 to 5 (31): what the channels took in and did not pass on is still in them.
        EXPECT_GT(five.runoff - one.runoff, 1.0);
        EXPECT_GT(five.held, 0.1);
        EXPECT_NEAR(five.difference - one.difference, five.held - one.held, 3e-4)  // the tool prints 4 decimals
            << (surfaceRouting ? "surface routing on" : "surface routing off") << ": runoff " << five.runoff
            << ", held " << one.held << " -> " << five.held;
    }
}

}  // namespace
