// A whole run with evapotranspiration switched on: the driver builds the module,
// calls it every step and writes its grids and statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Reads an ASCII grid: values row by row after the six header lines.
std::vector<double> ReadAsciiGrid(const std::string& path) {
    std::ifstream in(path);
    std::string key, value;
    // Six key and value pairs are skipped token by token, so tabs and spacing in the header do not
    // matter. A file that cannot be opened yields an empty vector, which the size check in the
    // test then reports against the zone grid.
    for (int i = 0; i < 6; ++i) in >> key >> value;
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

}  // namespace

TEST(EvapotranspirationRun, HamonThroughTheTimeLoop) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("lu.asc"), "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\n"
                                  "nodata_value\t-9999\n1 1 1 -9999\n1 1 1 1\n-9999 1 1 1\n");
    // Two stations inside the grid, with one data row for hour 12 and one for hour 13 of 15 June
    // 2000. These hours must agree with [model_time] in the control file below.
    WriteFile(tmp.file("temperature.txt"),
              "station data\nYY MM DD HH 500 600\nYY MM DD HH 500100 500300\nYY MM DD HH 5200100 5200200\n"
              "YY MM DD HH s1 s2\n2000 6 15 12 18 20\n2000 6 15 13 19 21\n");
    // The items carry no keys, so their order matters. Of the statistics, etp.stat and etr.stat
    // have code 1001 and the others 0, which is why the line count at the end looks at those two.
    const std::string et =
        "1\n60\n2\n1 1 1 1 1 1 1 1 1 1 1 1\n0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3\n1\n"
        "etp.asc\n2\netp.stat 1001\netr.asc\n0\netr.stat 1001\nevap.asc\n0\nevap.stat 0\nevar.asc\n0\nevar.stat 0\n"
        "snowev.asc\n0\nsnowev.stat 0\neip.asc\n0\neip.stat 0\nrgex.stat 0\n0.25 0.25 0.25 0.25\n"
        "0.072 -0.808 1.749 -0.239\n0.75 0.05\n1000\n0 0 0 0 0 0 0 0 0 0 0 0\n0.5 0\n";
    WriteFile(tmp.file("c.ctl"),
              BasicControlFile({{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                                {"[meteo_data_count]", "1\n"},
                                {"[meteo_names]", "temperature\n"},
                                {"[model_time]", "12\n15\n6\n2000\n13\n15\n6\n2000\n"},
                                {"[standard_grids]",
                                 "2\nlu.asc landuse 0\nalbedo.asc albedo readcode = 0 ; defaultValue = 0.2 ; fillcode = 0\n"},
                                {"[evapotranspiration]", et}},
                               "[temperature]\n1\ntemperature.txt\nnone\ntemperature.asc\n2\n1\ntemperature.stat 0\n"
                               "9999\n2\n0.5\n1e7\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n"));
    // The program runs inside the temporary directory because the control file names its inputs
    // and outputs by relative path.
    const auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " PLUVO_BINARY " c.ctl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("pot. evaptranspir."), std::string::npos) << r.output;

    // Every written grid: finite where the zones have data, nodata exactly elsewhere.
    const std::vector<double> zones = ReadAsciiGrid(tmp.file("zones.asc"));
    // Counted so that the test cannot pass by finding no grid to check.
    int grids = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
        const std::string name = e.path().filename().string();
        // The prefix must stand at position 0. It takes in the total as well as layer names such
        // as etp_Layer_1.asc, and leaves out etr.asc and the statistics.
        if (name.rfind("etp", 0) != 0 || name.find(".stat") != std::string::npos) continue;
        ++grids;
        const std::vector<double> v = ReadAsciiGrid(e.path().string());
        // Must stop here on a mismatch, since the loop below indexes the zone values with the
        // positions of this grid.
        ASSERT_EQ(v.size(), zones.size()) << name;
        for (size_t i = 0; i < v.size(); ++i) {
            if (zones[i] == -9999) {
                EXPECT_EQ(v[i], -9999) << name << " " << i;
            } else {
                EXPECT_TRUE(std::isfinite(v[i]) && v[i] > 0) << name << " " << i;
            }
        }
    }
    EXPECT_GE(grids, 2);
    // Two statistics lines each (one per step) after the three header lines.
    for (const char* stat : {"etp.stat", "etr.stat"}) {
        // Hours 12 and 13 make two steps, so 3 header lines + 2 = 5. A missing file counts 0 lines
        // and fails too.
        std::ifstream in(tmp.file(stat));
        int lines = 0;
        for (std::string l; std::getline(in, l);) ++lines;
        EXPECT_EQ(lines, 5) << stat;
    }
}
