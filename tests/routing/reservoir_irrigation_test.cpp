// Water at a reservoir outlet that irrigation draws on: the soil's river and reservoir
// water comes once, from the river above the reservoir and from its volume, and the
// channel below receives the whole release; a lake's abstractions get no more than
// its cells hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "module_fixture.h"

using routingtest::ChannelValues;
using routingtest::modulerun;
using routingtest::SectionHead;

namespace {

// Sub-basin 1 drains into 2, where reservoir SP 1 lies; 2 drains into 3.
const std::vector<int> kCodes = {1, 2, 3};
const std::vector<double> kShares = {0.2, 0.3, 0.5};

std::string Network() {
    std::ostringstream o;
    o << SectionHead(1, 60, 2) << "TG 2 (AE=500, AF=1)\nOL 1 " << ChannelValues(1, 2, 5000, 200)
      << "\nSP 1 file = res1.txt V0 = 2e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 300\n"
      << "TG 3 (AE=1000, AF=1)\nOL 2 " << ChannelValues(2, 3, 8000, 500)
      << "\n\n[abstraction_rule_reservoir_1]\n3\n0 0\n1e5 1\n1e6 20\n";
    return o.str();
}

struct twin {
    modulerun run{kCodes, kShares};
    std::vector<irrigationdemand> demand = std::vector<irrigationdemand>(4);
    explicit twin(bool irrigation) {
        EXPECT_EQ(run.Build(Network()), 0) << run.Output();
        run.module->SetQgArrays(run.qg.data());
        run.module->InitRouting();
        if (!irrigation) return;
        run.module->SetIrrigationDemand(demand.data());
        for (int x = 1; x <= 3; ++x) demand[x].share = kShares[x - 1];
    }
    routingnetwork& net() { return run.module->net; }
    SP_class& reservoir() { return run.module->descriptions[1]->reservoirs[1]; }
    void Step(int t, double runoff) {
        for (int i = 1; i <= 3; ++i) run.qgStore[0][i] = runoff;
        run.module->RunTimeStep(t % 24, 1 + t / 24, 7, 2003);
    }
};

// What irrigation answers for a demand d [mm over sub-basin x] before the routing's
// step: the reservoir part first, then the river, each no more than the routing
// offered at its last step; the demand record holds what the cells received.
double Irrigate(twin& w, int x, double d) {
    routingnetwork& net = w.net();
    const double r = net.maxirrigFromReservoirs[0][x], river = net.maxirrig[0][x];
    const double fromReservoir = r > 0 ? std::min(d, r) : 0.0;
    const double unmet = d - fromReservoir;
    const double take = std::max(0.0, std::min(unmet, river));
    w.demand[x].demand = fromReservoir + take;
    w.demand[x].count = 1;
    net.maxirrigFromReservoirs[0][x] = fromReservoir;
    net.maxirrig[0][x] = unmet > 1e-8 ? std::min(1.0, river / unmet) : 1.0;
    return fromReservoir + take;
}

}  // namespace

// Irrigation at the reservoir's sub-basin, through a wet spell and a dry one. Against a
// twin without irrigation (same runoff, so the same flow reaches the reservoir), every
// step: what the soil received = what the reservoir gave (its Irrig) + what the river
// above it gave (the twin's inflow less this one's) + what the river still owes. And the
// channel below takes the reservoir's release as it is: when the river above could not
// give the irrigation, its demand was taken a second time from that release.
TEST(ReservoirIrrigation, SoilWaterComesOnceFromReservoirAndRiver) {
    twin plain(false), irrigated(true);
    const double runoff[] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0.5, 1, 1};
    const double Af = 500, m3PerMm = 300 * 1000.0;  // sub-basin 2: 300 km2
    double owedBefore = 0, received = 0, fromReservoir = 0;
    bool riverShort = false;
    for (size_t t = 0; t < std::size(runoff); ++t) {
        SCOPED_TRACE(t);
        const double got = Irrigate(irrigated, 2, 3) * m3PerMm;
        fromReservoir += irrigated.net().maxirrigFromReservoirs[0][2] * m3PerMm;
        received += got;
        plain.Step(static_cast<int>(t), runoff[t]);
        irrigated.Step(static_cast<int>(t), runoff[t]);
        const double owed = irrigated.net().irrigationOwed[2] * Af * 1000;
        const double river = plain.reservoir().Term(B_QIN, 0) - irrigated.reservoir().Term(B_QIN, 0);
        EXPECT_NEAR(got, irrigated.reservoir().Term(B_IRRIG, 0) + river + owed - owedBefore, 1e-6 * m3PerMm);
        riverShort |= owed > owedBefore && owed > 0;
        owedBefore = owed;
        const SP_class& sp = irrigated.reservoir();
        EXPECT_GE(sp.state[0], 0);
        flowfield& fl = irrigated.net().flows;
        for (int s = 1; s <= 2; ++s)
            EXPECT_EQ(fl.g(0, s, 2), fl.f(0, 2))
                << "the channel below the reservoir lost water the release held";
    }
    EXPECT_GT(fromReservoir, 0);
    EXPECT_GT(received, fromReservoir);  // the river gave too
    EXPECT_TRUE(riverShort) << "the dry spell should leave the river owing";
}

// While irrigation does not run its step (spin-up) its demand table is still handed to
// the routing, with nothing irrigated. The reservoir's water offered to irrigation was
// not taken: the reservoir keeps it, and its row balances without irrigation.
TEST(ReservoirIrrigation, UnansweredOfferTakesNothingFromTheReservoir) {
    twin plain(false), idle(true);
    for (int t = 0; t < 8; ++t) {
        SCOPED_TRACE(t);
        plain.Step(t, 0.5);
        idle.Step(t, 0.5);
        const SP_class& sp = idle.reservoir();
        EXPECT_EQ(sp.Term(B_IRRIG, 0), 0);
        EXPECT_EQ(sp.state[0], plain.reservoir().state[0]);
        EXPECT_EQ(sp.outflow, plain.reservoir().outflow);
    }
    EXPECT_GT(idle.reservoir().state[0], 1e5);
}
