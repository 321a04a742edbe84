// Per-layer land-use grids made from the multilayer land-use table.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "settings/defaultini.h"
#include "settings_run_fixture.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The staged initialisation in a fresh directory holding the files the test wrote.
struct Init : SettingsRun {
    Init() : SettingsRun(false) {}
    gridmatrix grid(const char* id) const { return optionalGrid(id); }
};

}  // namespace

TEST(LanduseLayerGrids, LayerCodesOfTheMultilayerEntries) {
    Init s;
    testsupport::WriteSmallGrids(s.tmp);
    const std::string head =
        "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";
    WriteFile(s.tmp.file("lu.asc"), head + "11 12 11 11\n12 12 11 11\n11 11 12 12\n");
    WriteFile(s.tmp.file("alb.asc"), head + "0.2 0.2 0.2 0.2\n0.2 0.2 0.2 0.2\n0.2 0.2 0.2 0.2\n");
    const std::string meadow =
        " 0.2 80 80 70 60 50 50 50 50 60 70 80 80 60 120 240 300 1 2 4 1 0.02 0.05 0.1 0.02 0.5 0.8 0.9 0.5 0.2 0.3 "
        "0.3 0.2 0.3 150\n";
    const std::string control =
        BasicControlFile({{"[standard_grids]", "2\nlu.asc landuse 0\nalb.asc albedo 0\n"},
                          {"[landuse_table]", "2\n1 meadow" + meadow + "2 pasture" + meadow}},
                         "[multilayer_landuse]\n2\n11 forest { Landuse_Layers = 2, 1; }\n"
                         "12 grass { Landuse_Layers = 1, -9999; }\n");
    ASSERT_EQ(s.run(control), 0) << s.console.str();
    ASSERT_EQ(s.ini->LanduseLayerCount(), 2);
    gridmatrix l1 = s.grid("landuse1"), l2 = s.grid("landuse2");
    ASSERT_TRUE(l1 && l2);
    EXPECT_EQ(s.ini->LanduseLayers()[0], s.grid("landuse"));
    EXPECT_EQ(s.ini->LanduseLayers()[2], l2);
    // land-use table positions of the layers of each cell's multilayer entry
    EXPECT_EQ(l1[1][1], 2);
    EXPECT_EQ(l2[1][1], 1);
    EXPECT_EQ(l1[1][2], 1);
    EXPECT_EQ(l2[1][2], -9999);  // the grass entry has no second layer
    EXPECT_EQ(l1[1][4], NODATA);  // outside the domain
    EXPECT_FALSE(s.exists("landuse1"));  // not written
}
