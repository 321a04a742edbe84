// A whole run with the snow model on: built, wired and stepped by the driver, its
// statistics written; the precipitation of every step is split into snow and rain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/modellapplication.h"
#include "snow/snow_module.h"
#include "station_inputs.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using runinputs::Input;
using runinputs::Stations;

// The values carry no keys, so their order matters. The four statistics with 1001 are the ones the
// test reads back, and outflow.asc is the one grid followed by 1 instead of 0.
const char* kSnow =
    "1\n60\n1\n1\n0\n0\n0.1\n1\n3\n2\n0.5\n0.01\n2\n4\n0.45\n0.9\n"
    "rain.asc\n0\np_rain.stat 1001\nsnow.asc\n0\np_snow.stat 1001\nd.asc\n0\nd.stat 0\na.asc\n0\na.stat 0\nal.stat 0\n"
    "outflow.asc\n1\noutflow.stat 1001\nm.asc\n0\nm.stat 0\nsolid.asc\n0\nliquid.asc\n0\nstorage.stat 1001\n"
    "total.asc\n0\n0\n";

// Second value column (the first zone) of every data line of a statistics file.
std::vector<double> Column(const std::string& path) {
    std::istringstream in(testsupport::ReadFile(path));
    std::string line;
    std::vector<double> v;
    for (int n = 0; std::getline(in, line); ++n) {
        // The first three lines are headings.
        if (n < 3) continue;
        std::istringstream words(line);
        double y, m, d, h, z;
        // Four date fields come before the value, so "2000 1 1 2 1.0" yields 1.0. A line with
        // fewer than five numbers adds nothing and shows up as a missing step in the size checks.
        if (words >> y >> m >> d >> h >> z) v.push_back(z);
    }
    return v;
}

}  // namespace

TEST(SnowRun, DriverRunsTheSnowModel) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    const std::string head = runinputs::kGridHead;
    WriteFile(tmp.file("landuse.asc"), head + "1 1 1 -9999\n1 1 1 1\n-9999 1 1 1\n");
    // Both stations report the same value at each hour, so the distance weights cannot change what
    // a cell receives and the expected numbers hold for the whole zone.
    WriteFile(tmp.file("temperature.txt"), Stations({"2000 1 1 1 -5 -5", "2000 1 1 2 0 0", "2000 1 1 3 4 4"}));
    WriteFile(tmp.file("precipitation.txt"), Stations({"2000 1 1 1 2 2", "2000 1 1 2 2 2", "2000 1 1 3 2 2"}));
    WriteFile(tmp.file("c.ctl"),
              BasicControlFile({{"[meteo_data_count]", "2\n"},
                                {"[meteo_names]", "temperature\nprecipitation\n"},
                                {"[model_time]", "1\n1\n1\n2000\n3\n1\n1\n2000\n"},
                                {"[standard_grids]", "2\nzones.asc zonegrid_soilmodel 1 writecode = 0\n"
                                                     "landuse.asc landuse 1 writecode = 0\n"},
                                {"[variable_grids]", "1\nalbedo.asc albedo 0 0.2\n0\n0\n"},
                                {"[snow_model]", kSnow}},
                               Input("temperature") + Input("precipitation")));
    // The checks before run() see the model as built and wired. The statistics are read only after
    // RunDriver has cleared and destroyed the application.
    const std::string console = runinputs::RunDriver(tmp, [](ModellApplication& app) {
        auto* snow = static_cast<schneemodellklasse*>(app.submodels[SLOT_SNOW].get());
        EXPECT_EQ(snow->GetSnowMethod(), 1);
        EXPECT_EQ(snow->initialized, 1);
        EXPECT_NE(snow->waterInput, nullptr);
        EXPECT_EQ(app.run(), 0);
    });
    const auto snow = Column(tmp.file("p_snow.stat")), rain = Column(tmp.file("p_rain.stat"));
    const auto storage = Column(tmp.file("storage.stat")), out = Column(tmp.file("outflow.stat"));
    // Fatal, because the lines below index the three steps, hours 1 to 3.
    ASSERT_EQ(snow.size(), 3u) << console;
    ASSERT_EQ(rain.size(), 3u);
    // -5: all snow; 0: half; 4: rain, and melt of 4 K x 3 mm/(K day) / 24 per hour.
    EXPECT_NEAR(snow[0], 2, 1e-3);
    EXPECT_NEAR(snow[1], 1, 1e-3);
    EXPECT_NEAR(rain[2], 2, 1e-3);
    double in = 0, gone = 0;
    for (size_t k = 0; k < 3; ++k) in += snow[k] + rain[k], gone += out[k];
    // Water balance: 3 steps of 2 mm bring in 6 mm, which must equal the summed outflow plus what
    // is still stored. Storage is a state, not a flux, so only its last value counts, and the sum
    // closes only for a pack that starts empty.
    EXPECT_NEAR(in - gone - storage[2], 0, 3e-3);
    EXPECT_TRUE(std::filesystem::exists(tmp.file("outflow.asc")));
}
