// A whole run with the radiation correction switched on: the driver builds it, hands
// its factor grid on only for flow control parameter 1, and the time loop runs it
// every step, so its grids are written.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/modellapplication.h"
#include "surface/radiation_correction.h"
#include "../app/station_inputs.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The two records match the first and last hour of the model time below, 12 and 13 h on 21 June
// 2000.
std::string Stations() { return runinputs::Stations({"2000 6 21 12 18 20", "2000 6 21 13 19 21"}); }

const char* kTemperature =
    "[temperature]\n1\ntemperature.txt\nnone\ntemperature.asc\n0\n1\ntemperature.stat 1000\n9999\n2\n0.5\n1e7\n0\n1\n"
    "-1e9\n-1e9\n1e9\n1e9\n0\n";

// Skips the six header lines of two words and reads numbers until the text ends, giving the cells
// row by row from the top.
std::vector<double> ReadAscii(const std::string& path) {
    std::istringstream in(testsupport::ReadFile(path));
    std::string w;
    for (int k = 0; k < 12; ++k) in >> w;
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

TEST(RadiationCorrectionRun, DriverBuildsWiresAndStepsIt) {
    for (const int flow : {1, 2}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("temperature.txt"), Stations());
        // Method 2 with a temperature grid makes the corrected temperature; the two ones after the
        // file names tkorr.asc and exkorr.asc switch on the writing of the grids read below. The
        // hour is cut into two sub-intervals.
        const std::string section = std::to_string(flow) +
                                    "\n60\n2\ntkorr.asc\n1\n1.0\nexkorr.asc\n1\nshape.asc\n0\n1\n2\n";
        WriteFile(tmp.file("c.ctl"),
                  BasicControlFile({{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                                    {"[meteo_data_count]", "1\n"},
                                    {"[meteo_names]", "temperature\n"},
                                    {"[model_time]", "12\n21\n6\n2000\n13\n21\n6\n2000\n"},
                                    {"[radiation_correction]", section}},
                                   kTemperature));
        // The checks inside see the application built but not yet run, until run() is called. A
        // failed ASSERT leaves only this function, and the test goes on to the files.
        const std::string console = runinputs::RunDriver(tmp, [flow](ModellApplication& app) {
            ASSERT_NE(app.radiationCorrection, nullptr);
            const int i = app.radiationCorrection->GetGridIndex("radiation_correction", false);
            ASSERT_GT(i, 0);
            // The factor grid is in the table for both values of flow; only the pointer handed on
            // differs, the grid itself for 1 and null for 2.
            EXPECT_EQ(app.radiationCorrection->GetRadiationCorrectionGrid(),
                      flow == 1 ? app.gridTable->entries[i].grid : nullptr);
            EXPECT_EQ(app.run(), 0);
            EXPECT_EQ(app.radiationCorrection->currentDate[0], 13);  // stepped to the last hour
        });
        // Factor and corrected temperature of the last hour: finite in the domain, nodata outside.
        const std::vector<double> zones = ReadAscii(tmp.file("zones.asc"));
        for (const char* name : {"exkorr.asc", "tkorr.asc"}) {
            const std::vector<double> v = ReadAscii(tmp.file(name));
            // The sizes must agree first, because the loop uses one index for both vectors.
            ASSERT_EQ(v.size(), zones.size()) << name << "\n" << console;
            for (size_t k = 0; k < v.size(); ++k) {
                if (zones[k] == -9999) {
                    EXPECT_EQ(v[k], -9999) << name << " " << k;
                } else {
                    // Around noon the sun is high, so the factor is above 0, and station values
                    // near 20 keep the corrected temperature positive too.
                    EXPECT_TRUE(std::isfinite(v[k]) && v[k] != -9999 && v[k] > 0) << name << " " << k;
                }
            }
        }
    }
}

}  // namespace
