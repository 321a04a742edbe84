// A station input whose stations all miss a few steps keeps its own value of the last
// step with data: not the shared grid as the modules that change it in place left it
// (irrigation adds into precipitation, evapotranspiration writes the exposure-corrected
// radiation and the day's warming back into its input grids). Each case runs the
// example over a week with the input's station rows missing on its last three days,
// whose rows of the input's statistics must repeat the row of the day before.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "example_edit.h"
#include "test_support.h"

namespace {

using exampleedit::example;

// The value columns of the statistics line dated year month day 24 ("" when absent).
std::string StatisticsRow(const std::string& text, int year, int month, int day) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        int y = 0, m = 0, d = 0, h = 0;
        if (!(words >> y >> m >> d >> h) || y != year || m != month || d != day || h != 24) continue;
        std::string rest;
        std::getline(words, rest);
        return rest;
    }
    return "";
}

struct keptcase {
    const char* name;
    const char* section;     // the input
    const char* file;        // its station file
    const char* statistics;  // its statistics file
    int month;               // the run covers days 1 to 8 of this month of 2012; 6 to 8 miss
    std::function<void(example&)> edit;
};

void PrintTo(const keptcase& c, std::ostream* os) { *os << c.name; }

class KeptValues : public ::testing::TestWithParam<keptcase> {};

}  // namespace

TEST_P(KeptValues, StationsMissingForThreeStepsKeepTheLastValidStepsOwnValue) {
    const keptcase& c = GetParam();
    testsupport::TempDir tmp;
    example e(tmp.path() / "basin");
    const std::string month = std::to_string(c.month);
    for (const auto& [k, v] : std::vector<std::pair<size_t, std::string>>{
             {0, "24"}, {1, "1"}, {2, month}, {3, "2012"}, {4, "24"}, {5, "8"}, {6, month}, {7, "2012"}})
        e.Set("model_time", k, v);
    for (int day = 6; day <= 8; ++day)
        e.SetRow(c.file, "2012 " + month + " " + std::to_string(day) + " 24", "-9999 -9999");
    if (c.edit) c.edit(e);
    e.Save();
    const auto run = testsupport::Run("cd " + e.dir.string() + " && OMP_WAIT_POLICY=passive " + PLUVO_BINARY +
                                      " control.txt -diagfile:diag.xml");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string stat = testsupport::ReadFile((e.dir / c.statistics).string());
    const std::string last = StatisticsRow(stat, 2012, c.month, 5);
    ASSERT_NE(last, "") << stat;
    for (int day = 6; day <= 8; ++day) EXPECT_EQ(StatisticsRow(stat, 2012, c.month, day), last) << day << "\n" << stat;
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceWriters, KeptValues,
    ::testing::Values(
        // Sub-basin 3 irrigates 10 mm from the river on 5 June, sub-basin 1 from groundwater.
        keptcase{"IrrigationIntoPrecipitation", "precipitation", "precipitation_daily.txt", "precipitation.stat", 6,
                 [](example& e) { e.Set("precipitation_correction", 0, "0"); }},
        keptcase{"IrrigationIntoStationCorrectedPrecipitation", "precipitation", "precipitation_daily.txt",
                 "precipitation.stat", 6, nullptr},
        // The exposure correction of December's low sun, far from 1 on the slopes.
        keptcase{"ExposureCorrectedRadiation", "global_radiation", "global_radiation_daily.txt",
                 "global_radiation.stat", 12, nullptr},
        // Without the radiation correction the daily split warms the input's own grid.
        keptcase{"DailyWarmingOfTemperature", "temperature", "temperature_daily.txt", "temperature.stat", 6,
                 [](example& e) { e.Set("radiation_correction", 0, "0"); }}),
    [](const ::testing::TestParamInfo<keptcase>& i) { return std::string(i.param.name); });
