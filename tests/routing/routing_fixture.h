// Builds routing networks for kernel tests without a control file: sub-basins
// with area fractions, descriptions with OL / SUMTRIB / ZL channels.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "routing/routing_step.h"

namespace routingtest {

struct network {
    routingnetwork net;
    std::vector<routingdescription> descs;
    double domainArea = 1000;  // km2

    // n sub-basins with the given fractions (index 1..n), S sub-intervals, dt minutes.
    network(const std::vector<double>& fractions, int S, double dt, int inflows = 0, int tracers = 0) {
        net.n = static_cast<int>(fractions.size());
        net.dt = dt;
        net.inflows = inflows;
        net.fraction.assign(net.n + 1, 0.0);
        net.factor.assign(net.n + 1, 1.0);
        net.fraction[0] = domainArea;
        for (int i = 1; i <= net.n; ++i) net.fraction[i] = fractions[i - 1];
        net.flows.Allocate(tracers, S, net.n + inflows + 3);
        net.maxirrig.assign(tracers + 1, std::vector<double>(net.n + 1, 0.0));
        net.maxirrigFromReservoirs = net.maxirrig;
        descs.reserve(64);  // references returned by Describe stay valid
    }
    routingdescription& Describe(int outlet, double factor = 1.0) {
        routingdescription d;
        d.outlet = outlet;
        d.outletCode = outlet;
        d.area = domainArea;
        d.factorTG = factor;
        d.S = net.flows.S;
        d.tracers = net.flows.tracers;
        d.channels.resize(1);
        d.AllocateOutflow();
        descs.push_back(d);
        return descs.back();
    }
    // Adds a channel; k in hours (main and flood plain), geometry as in the control file.
    routingchannel& Channel(routingdescription& d, channelkind kind, int source, double kMain, double kFlood,
                            double length, const wqladder& ladder, std::vector<int> members = {},
                            double widthMain = 10, double widthFlood = 100, double depth = 1, double area = 100) {
        routingchannel c;
        c.kind = kind;
        c.source = source;
        c.sourceCode = source;
        c.members = members;
        c.memberCodes = members;
        const double v[10] = {kMain, kFlood, widthMain, widthFlood, depth, 30, 10, 0.001, length, area};
        c.params = ChannelParamsFromValues(v);
        EXPECT_EQ(BuildChannelTable(c.params, ladder, d.S, net.dt, kind != CHANNEL_ZL, d.factorTG, d.tracers, c.table),
                  "");
        d.channels.push_back(c);
        return d.channels.back();
    }
    // Areas, chains and storages from Qg (entries 1..n); the inflow entries keep F.
    // Concentration of tracer 1 per sub-basin (with tracers), kept for every step.
    std::vector<double> conc;
    void Start(const std::vector<double>& qg, long runs = -1) {
        for (auto& d : descs) d.CheckSubbasinAreas(net);
        for (int x = 1; x <= net.n; ++x) net.flows.f(0, x) = qg[x - 1];
        for (int t = 1; t <= net.flows.tracers; ++t)
            for (int x = 1; x <= net.n; ++x) net.flows.f(t, x) = conc[x - 1];
        for (auto& d : descs) d.ConnectFlowArrays(net);
        for (auto& d : descs) d.InitChannelStorages(net);
        // Initialisation runs as the module makes them: longest low-flow travel times.
        double T = 0;
        for (auto& d : descs) T += d.LongestLowFlowTravelTime();
        if (runs < 0) runs = std::max(1L, static_cast<long>(std::ceil(T / net.dt * 60)));
        for (long r = 0; r < runs; ++r) Step(qg, false);
    }
    // One module step: F from Qg, G from F, every description in order.
    void Step(const std::vector<double>& qg, bool dateValid = true) {
        flowfield& fl = net.flows;
        for (int x = 1; x <= net.n; ++x) fl.f(0, x) = qg[x - 1];
        for (int t = 1; t <= fl.tracers; ++t)
            for (int x = 1; x <= net.n; ++x) fl.f(t, x) = conc[x - 1];
        for (int t = 0; t <= fl.tracers; ++t)
            for (int x = 1; x <= net.n + net.inflows; ++x)
                for (int s = 1; s <= fl.S; ++s) fl.g(t, s, x) = fl.f(t, x);
        for (auto& d : descs) d.RouteTimeStep(net, dateValid);
    }
    double F(int x) { return net.flows.f(0, x); }
};

}  // namespace routingtest
