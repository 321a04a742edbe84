// Amounts of one cell's irrigation rule and the share-out of surface water between
// reservoirs and the river, checked against hand-computed cases.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "framework/messagestream.h"
#include "surface/irrigation_rules.h"
#include "test_support.h"

using namespace irrigation;

namespace {

constexpr double ND = -9999.0;

TEST(IrrigationRules, DemandTriggersTable) {
    // SB_1 0.20, SBLOW 0.25, SBHIGH 0.35, root depth 0.5 m: deficit (0.35 - 0.20) * 0.5 * 1000 = 75 mm/day.
    const cellstate dry{0.20, 0.25, 0.35, 0.5, 0.9};
    const cellstate between{0.30, 0.25, 0.35, 0.5, 0.9};
    const cellstate wet{0.35, 0.25, 0.35, 0.5, 0.9};
    const cellstate overfull{0.40, 0.25, 0.35, 0.5, 0.1};
    const cellstate lowRatio{0.20, 0.25, 0.35, 0.5, 0.3};
    struct Case {
        const char* what;
        int kind;
        cellstate cell;
        double previous, dt, expected;
    };
    const Case cases[] = {
        {"daily, dry", 3, dry, 0, 1440, 75},
        {"daily, dry again the next day: the day's deficit", 3, dry, 40, 1440, 75},
        {"daily, between the limits", 3, between, 75, 1440, 0},
        {"hourly, dry from 0", 3, dry, 0, 60, 75.0 / 24},
        {"hourly, dry, amount kept", 3, dry, 2.5, 60, 2.5},
        {"hourly, between the limits, amount kept", 3, between, 2.5, 60, 2.5},
        {"hourly, between the limits from 0", 3, between, 0, 60, 0},
        {"hourly, refilled", 3, wet, 2.5, 60, 0},
        {"above SBHIGH and triggered gives 0, never negative", 4, overfull, 0, 1440, 0},
        {"ratio below the minimum, daily", 4, lowRatio, 0, 1440, 75},
        {"ratio below the minimum, hourly from 0", 4, lowRatio, 0, 60, 75.0 / 24},
        {"ratio at the minimum, hourly kept", 4, cellstate{0.20, 0.25, 0.35, 0.5, 0.5}, 1.5, 60, 1.5},
        {"ratio above the minimum, daily", 4, dry, 3, 1440, 0},
        {"nodata SB_1", 3, cellstate{ND, 0.25, 0.35, 0.5, 0.9}, 0, 1440, 0},
        {"nodata SBLOW", 3, cellstate{0.2, ND, 0.35, 0.5, 0.9}, 0, 1440, 0},
        {"nodata SBHIGH", 4, cellstate{0.2, 0.25, ND, 0.5, 0.3}, 0, 1440, 0},
        {"nodata root depth", 3, cellstate{0.2, 0.25, 0.35, ND, 0.9}, 0, 1440, 0},
        {"nodata ratio", 4, cellstate{0.2, 0.25, 0.35, 0.5, ND}, 0, 1440, 0},
        {"not finite SB_1", 3, cellstate{std::nan(""), 0.25, 0.35, 0.5, 0.9}, 0, 1440, 0},
        {"nodata previous amount counts as none", 3, dry, ND, 60, 75.0 / 24},
        {"a dated kind is no demand", 1, dry, 0, 1440, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(DemandAmount(c.kind, 0.5, c.cell, c.previous, c.dt, ND), c.expected, 1e-12) << c.what;
}

TEST(IrrigationRules, PumpingCap) {
    EXPECT_EQ(CapByPumping(5, 3, ND), 3);
    EXPECT_EQ(CapByPumping(2, 3, ND), 2);
    EXPECT_EQ(CapByPumping(5, ND, ND), 0);
    EXPECT_EQ(CapByPumping(5, -1, ND), 0);
    EXPECT_EQ(CapByPumping(5, std::nan(""), ND), 0);
}

TEST(IrrigationRules, ScheduleThroughTheTableReader) {
    std::ostringstream console;
    testsupport::TempDir dir;
    messagestream ms(dir.file("diag.xml"), 4, &console);
    const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    irrigationrule rule;
    rule.kind = IRRIGATION_SCHEDULE;
    ParseIrrigationSchedules(&ms, "starting from 5 1 with 10 mm to 5 29 with 30 mm every 7 day", days, rule, 1);
    const std::pair<long, double> expected[] = {{1, 10}, {8, 15}, {15, 20}, {22, 25}, {29, 30}, {2, 0}, {30, 0}};
    for (auto [day, amount] : expected) EXPECT_NEAR(DatedDailyAmount(rule, 5, day), amount, 1e-12) << day;
    EXPECT_EQ(DatedDailyAmount(rule, 6, 1), 0);
    // The first event of a day counts.
    rule.AddEvent(5, 1, 99);
    EXPECT_EQ(DatedDailyAmount(rule, 5, 1), 10);
}

// Three subbasins of equal area (share 1/3 each, 3 km2 in all), none downstream of another.
std::vector<subbasinsupply> ThreeSubbasins() {
    std::vector<subbasinsupply> s(4);
    const double demand[] = {0, 2, 4, 2}, reservoir[] = {0, 10, 2, 0}, river[] = {0, 0, 1, 1};
    for (int i = 1; i <= 3; ++i) {
        s[i].demand = demand[i];
        s[i].reservoir = reservoir[i];
        s[i].river = river[i];
        s[i].share = 1.0 / 3;
    }
    return s;
}

TEST(IrrigationRules, ShareOutOfReservoirAndRiver) {
    auto s = ThreeSubbasins();
    ShareOutSurfaceWater(s, 3, 1440, nullptr);
    struct Row {
        double fromReservoir, take, ratio, received;
    };
    // a: covered by its reservoir although b and c are short; b: 2 from the reservoir,
    // 1 from the river; c: half its demand from the river.
    const Row expected[] = {{}, {2, 0, 1, 2}, {2, 1, 0.5, 3}, {0, 1, 0.5, 1}};
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(s[i].fromReservoir, expected[i].fromReservoir, 1e-12) << i;
        EXPECT_NEAR(s[i].take, expected[i].take, 1e-12) << i;
        EXPECT_NEAR(s[i].ratio, expected[i].ratio, 1e-12) << i;
        // What the cells receive on average: demand * factor = reservoir part + take.
        EXPECT_NEAR(s[i].demand * s[i].factor, expected[i].received, 1e-12) << i;
    }
    // Covered everywhere: nothing rescaled.
    for (int i = 1; i <= 3; ++i) s[i].reservoir = 10;
    ShareOutSurfaceWater(s, 3, 1440, nullptr);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(s[i].factor, 1.0);
        EXPECT_EQ(s[i].fromReservoir, s[i].demand);
    }
}

TEST(IrrigationRules, DownstreamMapCheck) {
    const int sound[] = {0, 2, 3, 0};
    const int cycle[] = {0, 2, 3, 2};
    const int outside[] = {0, 4, 0, 0};
    const int negative[] = {0, 0, -1, 0};
    EXPECT_EQ(FirstUnsoundSubbasin(sound, 3), 0);
    EXPECT_EQ(FirstUnsoundSubbasin(cycle, 3), 1);
    EXPECT_EQ(FirstUnsoundSubbasin(outside, 3), 1);
    EXPECT_EQ(FirstUnsoundSubbasin(negative, 3), 2);
}

// A chain 1 -> 2 -> 3 (outlet) in some numbering: perm[k] is the index of the k-th
// subbasin from the top. Demand, river water and shares belong to the position.
struct ChainResult {
    std::vector<double> take, ratio, flowm3s;  // by position
};
ChainResult RunChain(const int perm[3]) {
    const double demand[] = {3, 2, 4}, river[] = {2, 4, 5}, share[] = {0.2, 0.3, 0.5};
    std::vector<subbasinsupply> s(4);
    std::vector<riverflowrecord> flows(4);
    for (int k = 0; k < 3; ++k) {
        subbasinsupply& b = s[perm[k]];
        b.demand = demand[k];
        b.river = river[k];
        b.share = share[k];
        b.downstream = k < 2 ? perm[k + 1] : 0;
        riverflowrecord& f = flows[perm[k]];
        f.routing_index = 1;
        f.area_km2 = 10 * (k + 1);
        f.flowm3s = 100;
    }
    EXPECT_EQ(FirstUnsoundSubbasin(std::vector<int>{0, s[1].downstream, s[2].downstream, s[3].downstream}.data(), 3),
              0);
    ShareOutSurfaceWater(s, 100, 60, flows.data());
    ChainResult r;
    for (int k = 0; k < 3; ++k) {
        r.take.push_back(s[perm[k]].take);
        r.ratio.push_back(s[perm[k]].ratio);
        r.flowm3s.push_back(flows[perm[k]].flowm3s);
    }
    return r;
}

TEST(IrrigationRules, ChainsAreNumberedFreely) {
    const int topDown[3] = {1, 2, 3}, outletFirst[3] = {3, 2, 1}, mixed[3] = {2, 3, 1};
    const ChainResult a = RunChain(topDown);
    // Hand-computed: the top takes 2 mm (all it has: 2 * 0.2 = 0.4 share-mm leave the
    // middle and the outlet); the middle then has 4 - 0.4/0.3 = 2.667 mm and takes its
    // 2 mm (0.6 share-mm); the outlet has 5 - (0.4 + 0.6)/0.5 = 3 mm of its 4.
    EXPECT_NEAR(a.take[0], 2, 1e-12);
    EXPECT_NEAR(a.take[1], 2, 1e-12);
    EXPECT_NEAR(a.take[2], 3, 1e-12);
    EXPECT_NEAR(a.ratio[0], 2.0 / 3, 1e-12);
    EXPECT_NEAR(a.ratio[2], 0.75, 1e-12);
    // Total take within what the outlet had: 0.4 + 0.6 + 1.5 = 2.5 = 5 * 0.5.
    EXPECT_LE(a.take[0] * 0.2 + a.take[1] * 0.3 + a.take[2] * 0.5, 5 * 0.5 + 1e-12);
    // Discharge lowered by take * 100 km2 * share / (0.06 * 60) m3/s at and below each take.
    const double q[] = {2 * 100 * 0.2 / 3.6, 2 * 100 * 0.3 / 3.6, 3 * 100 * 0.5 / 3.6};
    EXPECT_NEAR(a.flowm3s[0], 100 - q[0], 1e-9);
    EXPECT_NEAR(a.flowm3s[1], 100 - q[0] - q[1], 1e-9);
    EXPECT_NEAR(a.flowm3s[2], 100 - q[0] - q[1] - q[2], 1e-9);
    for (const int* perm : {outletFirst, mixed}) {
        const ChainResult b = RunChain(perm);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(b.take[k], a.take[k]) << perm[0] << k;
            EXPECT_EQ(b.flowm3s[k], a.flowm3s[k]) << perm[0] << k;
        }
    }
}

TEST(IrrigationRules, TakeNeverExceedsWhatReachesBelow) {
    // The upstream subbasin reports more river water than its outlet carries: its take
    // is limited to what the outlet has, so no subbasin below runs dry below zero.
    std::vector<subbasinsupply> s(3);
    s[1] = subbasinsupply{};
    s[1].demand = 10, s[1].river = 10, s[1].share = 0.5, s[1].downstream = 2;
    s[2].demand = 0, s[2].river = 4, s[2].share = 0.5;
    ShareOutSurfaceWater(s, 1, 1440, nullptr);
    EXPECT_NEAR(s[1].take, 4, 1e-12);
    EXPECT_NEAR(s[2].river, 0, 1e-12);
}

TEST(IrrigationRules, RiverflowLowering) {
    riverflowrecord f;
    f.routing_index = 2, f.area_km2 = 50, f.flowm3s = 10;
    LowerRiverflow(f, 4, 1440);
    EXPECT_NEAR(f.flowm3s, 6, 1e-12);
    EXPECT_NEAR(f.flow_mm[0], 6.0 / 50 * 0.06 * 1440, 1e-12);
    LowerRiverflow(f, 7, 1440);
    EXPECT_EQ(f.flowm3s, 0);
    EXPECT_EQ(f.flow_mm[0], 0);
    riverflowrecord none;  // no routing description: untouched
    none.flowm3s = 3, none.area_km2 = 5;
    LowerRiverflow(none, 1, 60);
    EXPECT_EQ(none.flowm3s, 3);
    riverflowrecord noArea;
    noArea.routing_index = 1, noArea.flowm3s = 3;
    LowerRiverflow(noArea, 1, 60);
    EXPECT_EQ(noArea.flowm3s, 3);
}

}  // namespace
