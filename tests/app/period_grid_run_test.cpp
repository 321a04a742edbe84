// Period grids hold the water their statistics hold, at any sub-step count, on the
// example basin (tests/app/period_grid_check.py runs and compares):
// - layered snow, surface routing and groundwater flow over November 2012 with one and
//   four soil sub-steps: with one, the monthly sums of direct runoff
//   and of the snow cover's outflow equal their statistics (surface routing and
//   silting-up rewrite both grids before the step's outputs); with four, the monthly
//   sums of the groundwater balances and mean flows, of the soil's baseflow and of the
//   layered pack's melt equal the daily run's (they once held the last sub-step of each
//   day; the baseflow's the last day of the month, written again by a second output
//   call of groundwater flow);
// - a thaw of a layered pack: its melt statistic holds what the pack loses beyond its
//   snowfall and snow evaporation (once only what the soil drained from its layers in
//   the step's last sub-step, not the melt the snow model took off them), as far as the
//   losses agree the melt of the same degree-day method without layers.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

testsupport::CommandResult Check(const char* which) {
    testsupport::TempDir dir;
    return testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                            "/tests/app/period_grid_check.py " + PLUVO_SOURCE_DIR + "/examples/basin " +
                            dir.path().string() + " " + PLUVO_BINARY + " " + which);
}

}  // namespace

TEST(PeriodGridRun, SubstepsAndRewrittenGridsKeepThePeriodWater) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const auto run = Check("substeps");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    RecordProperty("substeps", run.output);
}

TEST(PeriodGridRun, LayeredPackMeltHoldsTheLayersMelt) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    const auto run = Check("thaw");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    RecordProperty("thaw", run.output);
}
