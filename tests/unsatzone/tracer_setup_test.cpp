// Tracer set-up of the unsaturated zone: its errors, and the files a run with tracers
// writes (the control cell's tracer detail file with its header and records, the
// statistic of the runoff concentration).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "soil_domain_fixture.h"
#include "test_support.h"

namespace {

tracerrecord Tracer(const char* name, bool evaporating, const std::string& path) {
    tracerrecord t;
    t.name = name;
    t.evaporating = evaporating;
    t.max_conc = 1e6;
    t.half_time = -9999;
    t.soilini = 1;
    t.gwini = 2;
    t.statcode = 1001;
    t.path = path;
    t.statext = "sta";
    t.gridext = "stk";
    return t;
}

}  // namespace

TEST(TracerSetup, ErrorsOfTheSetUp) {
    struct errorcase {
        const char* name;
        bool inflowGrid;
        std::string path;  // of the tracer's files
        int code;
        const char* text;
        bool layeredSnow = false;  // with heat transfer: the pack cannot carry a concentration tracer
    };
    const errorcase cases[] = {
        {"no input concentration", false, "", 33, "concflux_tracer_1_input"},
        {"detail file that is a directory", true, "", 65, "error opening tracer concentration file conpoint.sta"},
        {"layered snow", true, "", 1151, "tracer 1 (conc) leaves with evaporating water and cannot be used together with the layered snow model", true},
    };
    for (const errorcase& e : cases) {
        tracerrecord table[2] = {{}, Tracer("conc", true, e.path)};
        unsattest::domainsetup d;
        d.rows = 4;
        d.cols = 6;
        d.controlCell = "2 3";
        d.tracers = 1;
        d.tracerTable = table;
        d.inflowGrids = e.inflowGrid;
        d.layeredSnow = e.layeredSnow;
        d.heatMethod = e.layeredSnow ? 11 : 0;
        unsattest::domainrun run(d);
        std::filesystem::create_directory(run.s.tmp.file("conpoint.sta"));
        EXPECT_EQ(run.build(), e.code) << e.name;
        EXPECT_TRUE(run.s.logged(e.text)) << e.name << "\n" << run.s.console.str();
    }
}

// The water input's concentration comes from the module the water comes from: the
// interception's throughfall when snow runs first, the snow cover's outflow when
// interception runs first; the next present module, then the rain, when one is off.
TEST(TracerSetup, InflowConcentrationFollowsTheWaterInput) {
    struct inflowcase {
        bool interceptionFirst;
        std::vector<std::pair<std::string, double>> upstream;
        double expected;
    };
    const std::pair<std::string, double> interception{"interception_model", 3}, snow{"snow_model", 7},
        irrigation{"irrigation", 11};
    const inflowcase cases[] = {
        {false, {interception, snow, irrigation}, 3},
        {true, {interception, snow, irrigation}, 7},
        {true, {interception, irrigation}, 3},
        {false, {snow}, 7},
        {true, {irrigation}, 11},
        {true, {}, 5},
    };
    for (const inflowcase& k : cases) {
        tracerrecord table[2] = {{}, Tracer("conc", true, "")};
        unsattest::domainsetup d;
        d.rows = 3;
        d.cols = 3;
        d.tracers = 1;
        d.tracerTable = table;
        d.inflow[1] = 5;
        d.upstreamGrids = k.upstream;
        d.interceptionFirst = k.interceptionFirst;
        unsattest::domainrun run(d);
        ASSERT_EQ(run.build(), 0) << run.s.console.str();
        EXPECT_EQ(run.module->soilTracers[1].inflow[2][2], k.expected)
            << k.interceptionFirst << " with " << k.upstream.size() << " upstream grids";
    }
}

TEST(TracerSetup, RunWritesDetailAndStatisticFiles) {
    tracerrecord table[3] = {{}, Tracer("conc", true, ""), Tracer("amount", false, "")};
    unsattest::domainsetup d;
    d.rows = 4;
    d.cols = 6;
    d.controlCell = "2 3";
    d.tracers = 2;
    d.tracerTable = table;
    d.inflow[1] = 5;
    d.inflow[2] = 5;
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    ASSERT_EQ(run.inDir([&] {
                  for (int t = 0; t < 3; ++t) {
                      run.force(9 * t);
                      m.BeginTimeStep(24, 1 + t, 1, 2001);
                      m.RunTimeStep(24, 1 + t, 1, 2001);
                      m.FinishTimeStep(24, 1 + t, 1, 2001);
                  }
                  m.FinalizeModel(false);
              }),
              0)
        << run.s.console.str();
    // Header, then one record per sub-step with the layers' concentrations.
    const std::string detail = testsupport::ReadFile(run.s.tmp.file("conpoint.sta"));
    const std::string head = detail.substr(0, detail.find('\n'));
    EXPECT_EQ(head.rfind("YY\tMM\tDD\tHH\ttracer concentration for tracer 1 (conc) [2][3][1]\t", 0), 0u) << head;
    EXPECT_EQ(std::count(detail.begin(), detail.end(), '\n'), 1 + 3) << detail;
    EXPECT_NE(detail.find("2001\t1\t1\t24\t"), std::string::npos) << detail;
    EXPECT_TRUE(run.s.exists("amounsat.sta"));
    EXPECT_TRUE(run.s.exists("conunsat.sta"));
}
