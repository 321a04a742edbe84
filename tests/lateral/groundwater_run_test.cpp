// A whole run with groundwater flow switched on: the driver builds the module after the
// soil, and without the soil's grids the run ends with the missing grid named.
#include <gtest/gtest.h>

#include "test_support.h"

TEST(GroundwaterRun, SwitchedOnWithoutTheSoilNamesTheMissingGrid) {
    testsupport::TempDir dir;
    testsupport::WriteSmallGrids(dir);
    const std::string section =
        "1\n60\n1\n100\n1e-6\n1\n1\n0\n1\n0 0\ncp.txt\n0\nh1.asc\n0\nfx1.asc\n0\nfy1.asc\n0\nbal1.asc\n0\n";
    testsupport::WriteFile(dir.file("c.ctl"), testsupport::BasicControlFile({{"[groundwater_flow]", section}}));
    const auto r = testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    EXPECT_EQ(r.exitCode, 33) << r.output;
    EXPECT_NE(r.output.find("groundwater_recharge"), std::string::npos) << r.output;
}

// The soil's grids given as input grids: the driver steps groundwater flow and its
// control-point rows reach the file at the end of the run.
TEST(GroundwaterRun, DriverStepsTheModuleAndFlushesAtTheEnd) {
    testsupport::TempDir dir;
    testsupport::WriteSmallGrids(dir);
    const std::string head =
        "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    auto constant = [&](const std::string& name, const std::string& v) {
        std::string rows;
        for (int r = 0; r < 3; ++r) rows += v + " " + v + " " + v + " " + v + "\n";
        testsupport::WriteFile(dir.file(name), head + rows);
    };
    constant("one.asc", "1");
    constant("zero.asc", "0");
    constant("gwd.asc", "-1");
    constant("k.asc", "1e-4");
    constant("s.asc", "0.1");
    constant("none.asc", "-9999");
    const std::string grids = "12\nzero.asc groundwater_recharge 0\ngwd.asc groundwater_distance 0\n"
                              "one.asc soil_types 0\nzero.asc baseflow 0\none.asc aquifer_thickness_1 0\n"
                              "k.asc gw_k_x_1 0\nk.asc gw_k_y_1 0\ns.asc gw_storage_coeff_1 0\n"
                              "none.asc gw_boundary_fix_h_1 0\nnone.asc gw_boundary_fix_q_1 0\n"
                              "zero.asc groundwater_unused 0\nzero.asc another_unused 0\n";
    const std::string section =
        "1\n60\n1\n100\n1e-6\n1\n1\n0\n1\n2 2\ncp.txt\n0\nh1.asc\n0\nfx1.asc\n0\nfy1.asc\n0\nbal1.asc\n0\n";
    testsupport::WriteFile(dir.file("c.ctl"), testsupport::BasicControlFile(
                                                  {{"[groundwater_flow]", section}, {"[standard_grids]", grids}}));
    const auto r = testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string cp = testsupport::ReadFile(dir.file("cp.txt"));
    ASSERT_NE(cp.find('\n'), std::string::npos) << cp;
    EXPECT_EQ(cp.substr(cp.find('\n') + 1), "-9999\t-9999\t-9999\t-9999\t549\t699\t499\t399\t599\t0\n");
}
