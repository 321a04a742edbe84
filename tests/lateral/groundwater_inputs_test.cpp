// Inputs of a sub-step: groundwater irrigation (left to the soil column), frozen ground
// and thaw depth in layer 1, radioactive decay, and heads read from grid files.
#include <gtest/gtest.h>

#include <cmath>

#include "groundwater_fixture.h"
#include "settings/irrigation_table.h"

using gwtest::harness;
using gwtest::options;

// Groundwater irrigation is pumped by the soil column out of its saturated zone, which
// layer 1 follows at every sub-step start; the groundwater model takes no second share
// of it (a closed cell keeps its head and hands the soil no exchange).
TEST(GroundwaterInputs, GroundwaterIrrigationIsNotTakenTwice) {
    for (int origin : {1, 2}) {
        SCOPED_TRACE(origin);
        harness h(1, 1, 10);
        h.standard(1, 0, -1, 10, 0, 0.2);
        h.add("irrigation_codes", 1);
        h.add("irrigation_amounts", 3.6);  // mm per step of 60 min
        irrigationtable table;
        table.entries.resize(2);
        table.entries[0].code = 1;
        table.entries[1].origin = origin;
        h.settings.irrigation = &table;
        options o;
        o.layers = 1;
        ASSERT_EQ(h.build(o), 0);
        h.step();
        EXPECT_NEAR(h.head(1)[1][1], -1, 1e-12);
        EXPECT_NEAR(h.get("baseflow")[1][1], 0.0, 1e-18);
        EXPECT_NEAR(h.gw->Layer(1).balance[1][1], 0.0, 1e-9);
    }
}

TEST(GroundwaterInputs, FrozenGroundAndThawDepthThinLayerOne) {
    struct thincase {
        const char* name;
        double frozen, thaw;  // NODATA: grid value missing; 0 grid absent handled below
        bool frozenGrid, thawOnly;
        const char* tuning;
        double thickness;  // effective saturated thickness of layer 1 [m]
    };
    // Layer 1: top 0 m, 2 m thick, head -0.5 m: 1.5 m saturated without frozen ground.
    const thincase cases[] = {
        {"none", 0, 0, false, false, "", 1.5},
        {"frozen 1 m", 1, -0.5, true, false, "", 0.5},
        {"frozen 1 m scaled 0.5", 1, -0.5, true, false, "[groundwater_tuning]\nfrozenDepthScaling = 0.5\n", 1.0},
        {"frozen nodata", NODATA, -0.5, true, false, "", 1.5},
        {"thaw depth 1.2 m", 0, -1.2, false, true, "", 0.7},
    };
    for (const thincase& tc : cases) {
        SCOPED_TRACE(tc.name);
        harness h(1, 2, 10);
        h.standard(1, 0, -0.5, 10, 1e-4, 0.1);
        if (tc.frozenGrid) {
            h.add("ThawDepthTMod", tc.thaw);
            h.add("frozenSoilInGroundwater", tc.frozen);
        } else if (tc.thawOnly) {
            h.add("PermafrostThawDepth", tc.thaw);
            h.add("SnowFreeDaysGrid", 0);
            h.add("ThawCoeffPermaFrost", 0);
        }
        options o;
        o.layers = 1;
        ASSERT_EQ(h.build(gwtest::Section(o), tc.tuning), 0) << h.console.str();
        h.step();
        EXPECT_NEAR(h.get("gw_transmissivity_x_1")[1][1], tc.thickness * 1e-4, 1e-15);
    }
}

// Layers 2.. decay here; layer 1 is the soil's saturated zone, whose tracer the soil
// holds and decays.
TEST(GroundwaterInputs, RadioactiveTracerDecaysPerSubstep) {
    harness h(1, 1, 10);
    h.standard(2, 0, -1, 10, 0, 0.2);
    options o;
    o.layers = 2;
    o.interval = 1440;
    ASSERT_EQ(h.build(o, "", 2), 0);
    tracerrecord t;
    t.name = "tri";
    t.radioactive = 1;
    t.evaporating = 1;
    t.half_time = 1;  // day: two sub-steps of half a day halve it
    t.gwini = 8;
    t.statext = "txt";
    t.gridext = "asc";
    std::vector<tracerrecord> table = {tracerrecord{}, t};
    ASSERT_EQ(h.initTracers(table), 0);
    EXPECT_NEAR(table[1].decayFactor, std::sqrt(0.5), 1e-9);
    h.step(2);
    EXPECT_NEAR(h.gw->tracers[1].conc[2][1][1], 4.0, 1e-8);
    EXPECT_EQ(h.gw->tracers[1].conc[1][1][1], 8.0);
    h.gw->ReleaseTracers();
}

TEST(GroundwaterInputs, HeadsReadFromGridFiles) {
    harness h(2, 2, 10);
    h.standard(1, 0, -1, 10, 1e-4, 0.1);
    const std::string head = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 10\nnodata_value -9999\n";
    testsupport::WriteFile(h.tmp.file("heads1.asc"), head + "5 6\n7 -9999\n");
    testsupport::WriteFile(h.tmp.file("heads1_old.asc"), head + "4 4\n4 4\n");
    options o;
    o.layers = 1;
    o.gridRead = 1;
    ASSERT_EQ(h.build(o), 0) << h.console.str();
    EXPECT_EQ(h.head(1)[1][2], 6.0);
    EXPECT_TRUE(h.head(1)[2][2] == 6.0 || h.head(1)[2][2] == 7.0);  // the hole takes a nearest value
    EXPECT_EQ(h.gw->Layer(1).headStart[2][1], 4.0);
    EXPECT_EQ(h.gw->Layer(1).headPrevStart[1][1], 5.0);
}
