#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A run with the point output on: the columns of the step's row are the values
// gdallocationinfo reads from the elevation model at the same points, and the file
// is complete when the run has ended.
TEST(PointOutputRun, SamplesRegisteredGrids) {
    if (!testsupport::HaveTool("gdallocationinfo")) GTEST_SKIP() << "gdal-bin not installed";
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    // the process regions of a single process: 0 on every cell of the zone grid
    const std::string head =
        "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    WriteFile(tmp.file("regions.asc"), head + "0\t0\t0\t-9999\n0\t0\t0\t0\n-9999\t0\t0\t0\n");
    const std::string xs = "500050.5 500150 500250.25 500399 500310";
    const std::string ys = "5200250 5200150.5 5200050 5200120 5200299";
    WriteFile(tmp.file("points.txt"), "500050.5 5200250\n500150 5200150.5\n500250.25 5200050\n500399 5200120\n"
                                      "500310 5200299\n");
    const std::string section = "[special_output]\n1\n60\nnumfiles = 1;\n{\n  filename = dem_points.txt;\n"
                                "  header = elevation;\n  entity {\n    ID = [elevation_model];\n    Symbol = Z;\n"
                                "    Xcoords = " + xs + ";\n    Ycoords = " + ys + ";\n  }\n}\n";
    WriteFile(tmp.file("c.ctl"), BasicControlFile({{"[standard_grids]", "1\nregions.asc MPIRegions 0\n"}}, section));
    auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::istringstream file(ReadFile(tmp.file("dem_points.txt")));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(file, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);  // three header lines, one step
    EXPECT_EQ(lines[1], "elevation");
    std::istringstream row(lines[3]);
    std::vector<std::string> cells;
    for (std::string c; std::getline(row, c, '\t');) cells.push_back(c);
    ASSERT_EQ(cells.size(), 9u);
    auto g = testsupport::Run("gdallocationinfo -valonly -geoloc '" + tmp.file("dem.asc") + "' < '" +
                              tmp.file("points.txt") + "'");
    ASSERT_EQ(g.exitCode, 0) << g.output;
    std::istringstream values(g.output);
    for (size_t i = 4; i < cells.size(); ++i) {
        std::string v;
        ASSERT_TRUE(static_cast<bool>(values >> v));
        EXPECT_EQ(std::stod(cells[i]), std::stod(v)) << "point " << i - 4;
    }
}
