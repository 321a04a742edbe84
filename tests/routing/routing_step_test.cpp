// Routing step kernel: steady state, the linear-storage response (Nash cascade
// against scipy), pure translation, and the water balance of a channel over a
// year of real runoff with changing delays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "routing_fixture.h"
#include "test_support.h"

namespace {

using routingtest::network;

TEST(RoutingStep, SteadyRunoffGivesFactorTimesRunoffAtEveryOutlet) {
    struct tcase {
        double kMain, kFlood, depth;
        int S;
        double dt;
    };
    // Equal storage constants, or unequal ones on channels that never spill.
    const tcase cases[] = {{20, 20, 1, 4, 60}, {3, 3, 0.2, 24, 60}, {40, 5, 50, 1, 1440}, {0.5, 0.5, 1, 6, 1440}};
    for (const tcase& c : cases) {
        SCOPED_TRACE(c.kMain + c.S);
        network nw({0.1, 0.2, 0.15, 0.3, 0.25}, c.S, c.dt);
        const wqladder ladder{1, 2000, 30};
        // The upstream outlet keeps factor 1: its routed flow equals the runoff its
        // downstream channel starts from.
        routingdescription& a = nw.Describe(2, 1.0);
        nw.Channel(a, CHANNEL_OL, 1, c.kMain, c.kFlood, 40000, ladder, {}, 10, 100, c.depth);
        routingdescription& b = nw.Describe(4, 0.9);
        nw.Channel(b, CHANNEL_OL, 2, c.kMain, c.kFlood, 25000, ladder, {}, 10, 100, c.depth);
        nw.Channel(b, CHANNEL_SUMTRIB, 3, c.kMain, c.kFlood, 9000, ladder, {5}, 10, 100, c.depth);
        const double q = 2.5 * c.dt / 60;
        const std::vector<double> qg(5, q);
        nw.Start(qg);
        for (int step = 0; step < 6; ++step) {
            nw.Step(qg);
            EXPECT_NEAR(nw.F(2), q, 1e-12 * q);
            EXPECT_NEAR(nw.F(4), 0.9 * q, 1e-12 * q);
        }
        EXPECT_GT(nw.descs[0].channels[1].table.subchannels + nw.descs[1].channels[1].table.subchannels, 2);
    }
}

TEST(RoutingStep, FloodShareWithUnequalStorageConstantsDecaysGeometrically) {
    // One sub-channel spilling onto its flood plain (fs > 0), P starting at 0.
    network nw({0.4, 0.6}, 4, 60);
    routingdescription& d = nw.Describe(2);
    routingchannel& ch = nw.Channel(d, CHANNEL_OL, 1, 6, 30, 1, wqladder{800, 800, 1}, {}, 2, 50, 0.1);
    const double q = 800 * 60 / 16666.668;  // the table's discharge, in mm per step
    const std::vector<double> qg(2, q);
    nw.Start(qg, 0);
    const double fs = ch.table.floodShare[1], km = ch.params.kMain, kf = ch.params.kFlood;
    ASSERT_GT(fs, 0.05);
    ASSERT_EQ(ch.table.subchannels, 1);
    double expected = q * fs * (km - kf);
    for (int step = 0; step < 8; ++step) {
        nw.Step(qg);
        const double out = (nw.F(2) - d.outletShare * q) / ch.share;
        EXPECT_NEAR(out - q, expected, 1e-12 * q) << step;
        expected *= km * (1 - fs) + kf * fs;
    }
}

TEST(RoutingStep, NashCascadeOfLinearChannelsIsNegativeBinomial) {
    testsupport::TempDir dir;
    const std::string file = dir.file("cascade.txt");
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    int cascades = 0;
    for (int m : {1, 3, 5})
        for (double k : {2.0, 10.0, 25.0}) {
            std::vector<double> first;  // the S = 1, hourly run; the others must equal it
            for (int S : {1, 4})
                for (double dt : {60.0, 1440.0}) {
                    // m descriptions in series: sub-basin j drains into j + 1.
                    network nw(std::vector<double>(m + 1, 1.0 / (m + 1)), S, dt);
                    for (int j = 1; j <= m; ++j) {
                        routingdescription& d = nw.Describe(j + 1);
                        routingchannel& c = nw.Channel(d, CHANNEL_OL, j, k, k, 1, wqladder{5, 5, 4});
                        ASSERT_EQ(c.table.delay[1], 0);
                        ASSERT_EQ(c.table.subchannels, 1);
                    }
                    std::vector<double> qg(m + 1, 0.0);
                    nw.Start(qg);
                    const double pulse = 7.0, volume = pulse * nw.net.fraction[1];
                    const int steps = static_cast<int>(k * m * 4) + 30;
                    for (int t = 0; t < steps; ++t) {
                        qg[0] = t == 0 ? pulse : 0.0;
                        nw.Step(qg);
                        const double share = nw.F(m + 1) * nw.net.fraction[m + 1] / volume;
                        if (first.size() < static_cast<size_t>(steps)) {
                            first.push_back(share);
                            std::fprintf(out, "%d %.17g %d %.17g\n", m, k, t, share);
                        } else {
                            ASSERT_NEAR(share, first[t], 1e-14) << "m " << m << " k " << k << " S " << S;
                        }
                    }
                    ++cascades;
                }
        }
    std::fclose(out);
    EXPECT_EQ(cascades, 36);
    const auto res = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                      "/tests/routing/nash_check.py " + file);
    EXPECT_EQ(res.exitCode, 0) << res.output;
}

TEST(RoutingStep, ConstantDelaySplitsAPulseOverTwoSteps) {
    for (int S : {1, 4, 24})
        for (double length : {2000.0, 15000.0, 40000.0, 90000.0}) {
            network nw({0.5, 0.5}, S, 60);
            routingdescription& d = nw.Describe(2);
            routingchannel& c = nw.Channel(d, CHANNEL_OL, 1, 0.01, 0.01, length, wqladder{20, 20, 1});
            const int delay = c.table.delay[1];
            ASSERT_EQ(c.table.subchannels, 1);
            std::vector<double> qg(2, 0.0);
            nw.Start(qg);
            const int lag = delay / S;
            for (int t = 0; t <= lag + 3; ++t) {
                qg[0] = t == 0 ? 3.0 : 0.0;
                nw.Step(qg);
                const double share = nw.F(2) * nw.net.fraction[2] / (3.0 * 0.5);
                double want = 0;
                if (t == lag) want = static_cast<double>(S - delay % S) / S;
                if (t == lag + 1) want = static_cast<double>(delay % S) / S;
                EXPECT_NEAR(share, want, 1e-15) << "S " << S << " delay " << delay << " t " << t;
            }
        }
}

// Daily discharge of the Narraguagus River (2000, cfs) as mm per day over 573.6 km2.
std::vector<double> NarraguagusDailyMm() {
    std::ifstream in(PLUVO_SOURCE_DIR "/tests/routing/data/narraguagus_2000_cfs.txt");
    std::vector<double> mm;
    int month, day;
    double cfs;
    while (in >> month >> day >> cfs) mm.push_back(cfs * 0.0283168 * 86400 / 573.6e6 * 1000);
    return mm;
}

// Water in a channel: unconsumed chain water, linear storages and the storages K.
double ChannelStock(const network& nw, const routingchannel& c) {
    const wqtable& w = c.table;
    const std::vector<double>& b = const_cast<network&>(nw).net.flows.chain(0, c.source);
    const int S = w.subintervals, L = w.BlockLength();
    const double k = c.params.kMain;
    double stock = 0;
    for (int i = 1; i <= w.subchannels; ++i) {
        for (int p = (i - 1) * L + S + 1; p <= w.endPos[i]; ++p) stock += b[p];
        for (int s = 1; s <= S; ++s) stock += k / (1 - k) * w.Out(i, s);
        stock += w.storage[0][i];
    }
    return stock;
}

TEST(RoutingStep, ChannelBalanceClosesOverAYearOfRealRunoff) {
    const std::vector<double> mm = NarraguagusDailyMm();
    ASSERT_EQ(mm.size(), 366u);
    struct tcase {
        int S;
        double dt, scale;  // runoff per step = daily value x scale
    };
    for (const tcase& tc : {tcase{24, 1440, 1.0}, tcase{4, 60, 1.0 / 24}, tcase{1, 60, 1.0 / 24}}) {
        network nw({0.3, 0.7}, tc.S, tc.dt);
        routingdescription& d = nw.Describe(2);
        routingchannel& c = nw.Channel(d, CHANNEL_OL, 1, 12, 12, 120000, wqladder{1, 3000, 40}, {}, 8, 60, 0.5);
        ASSERT_GT(c.table.subchannels, 1);
        std::vector<double> qg(2, mm[0] * tc.scale);
        nw.Start(qg);
        int delayChanges = 0, lastDelay = -1;
        for (double v : mm) {
            qg[0] = qg[1] = v * tc.scale;
            const double before = ChannelStock(nw, c);
            nw.Step(qg);
            double out = 0;
            for (int s = 1; s <= tc.S; ++s) out += d.in(0, s);
            const double input = tc.S * qg[0];
            const double after = ChannelStock(nw, c);
            EXPECT_NEAR(input - out, after - before, 1e-12 * (after + input)) << v;
            for (int i = 1; i <= c.table.subchannels; ++i) EXPECT_GE(c.table.storage[0][i], 0.0);
            const int delay = c.table.delay[c.table.Row(qg[0], tc.dt)];
            delayChanges += lastDelay >= 0 && delay != lastDelay;
            lastDelay = delay;
        }
        if (tc.S > 1) {
            EXPECT_GT(delayChanges, 10) << tc.S;
        }
    }
}

// Tracer in a channel: on its way in the delay chain, held back beside it, and in the
// retention's storages.
double ChannelTracerStock(const network& nw, const routingchannel& c, int t) {
    const wqtable& w = c.table;
    network& n = const_cast<network&>(nw);
    const std::vector<double>& b = n.net.flows.chain(0, c.source);
    const std::vector<double>& bt = n.net.flows.chain(t, c.source);
    const int S = w.subintervals, L = w.BlockLength();
    double stock = 0;
    for (int i = 1; i <= w.subchannels; ++i) {
        const double held = wqtable::HeldPerOutflow(c.params.kMain, c.params.kFlood, w.qvzuq[i]);
        for (int p = (i - 1) * L + S + 1; p <= w.endPos[i]; ++p) stock += b[p] * bt[p];
        for (int s = 1; s <= S; ++s) stock += held * w.Out(i, s) * w.Retained(t, i, s);
        stock += w.storage[0][i] * w.storage[t][i];
    }
    return stock;
}

TEST(RoutingStep, ChannelsPassOnTheTracerTheyReceive) {
    // A year of real runoff whose concentration changes from step to step: the tracer a
    // channel receives leaves it or stays in it, step by step, through changing delays
    // (several sub-channels, equal storage constants). A concentration the same
    // everywhere leaves unchanged, also from a spilling channel whose retention re-splits
    // unequal storages (and so makes or loses water, and tracer with it).
    const std::vector<double> mm = NarraguagusDailyMm();
    struct tcase {
        int S;
        double dt, scale, kMain, kFlood, length, depth;
        bool varying;
    };
    const tcase cases[] = {{24, 1440, 1.0, 12, 12, 120000, 0.5, true},
                           {4, 60, 1.0 / 24, 12, 12, 120000, 0.5, true},
                           {1, 60, 1.0 / 24, 5, 5, 60000, 0.5, true},
                           {4, 1440, 1.0, 3, 30, 1, 0.2, false},
                           {4, 60, 1.0 / 24, 8, 30, 90000, 0.5, false}};
    for (const tcase& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.S) + " sub-intervals, k " + std::to_string(tc.kMain) + "/" +
                     std::to_string(tc.kFlood) + (tc.varying ? "" : ", 1 mg/l throughout"));
        network nw({0.3, 0.7}, tc.S, tc.dt, 0, 1);
        nw.conc = {1.0, 1.0};
        routingdescription& d = nw.Describe(2);
        routingchannel& c =
            nw.Channel(d, CHANNEL_OL, 1, tc.kMain, tc.kFlood, tc.length, wqladder{1, 3000, 40}, {}, 8, 60, tc.depth);
        std::vector<double> qg(2, mm[0] * tc.scale);
        nw.Start(qg);
        double worst = 0, lowest = 1e300, highest = -1e300;
        for (size_t day = 0; day < mm.size(); ++day) {
            qg[0] = qg[1] = mm[day] * tc.scale;
            nw.conc[0] = tc.varying ? 1 + 0.8 * std::sin(day * 0.37) * std::cos(day * 0.05) : 1.0;
            const double before = ChannelTracerStock(nw, c, 1);
            nw.Step(qg);
            double out = 0;
            for (int s = 1; s <= tc.S; ++s) {
                out += d.in(0, s) * d.in(1, s);
                lowest = std::min(lowest, d.in(1, s));
                highest = std::max(highest, d.in(1, s));
            }
            const double input = tc.S * qg[0] * nw.conc[0];
            const double after = ChannelTracerStock(nw, c, 1);
            worst = std::max(worst, std::fabs(input - out - (after - before)) / (after + input));
        }
        if (tc.varying) {
            EXPECT_LT(worst, 1e-12);
            EXPECT_GE(lowest, 0.2 - 1e-12);
            EXPECT_LE(highest, 1.8 + 1e-12);
        } else {
            EXPECT_GT(c.table.floodShare[c.table.rows], 0.05);
            EXPECT_NEAR(lowest, 1.0, 1e-12);
            EXPECT_NEAR(highest, 1.0, 1e-12);
        }
    }
}

TEST(RoutingStep, ARadioactiveTracerDecaysWhileTheRetentionHoldsIt) {
    // Steady flow at 1 mg/l through a channel without delay: the retention holds
    // W = c / (1 - c) Q and lets each step's stored tracer decay by f, so its
    // concentration settles where C (W + Q) = C W f + Q, C = Q / (Q + W (1 - f)).
    const double halfLife = 2;  // days
    std::vector<tracerrecord> table(2);
    table[1].radioactive = 1;
    table[1].half_time = halfLife;
    network nw({0.5, 0.5}, 4, 60, 0, 1);
    nw.net.tracerTable = table.data();
    nw.conc = {1.0, 1.0};
    routingdescription& d = nw.Describe(2);
    routingchannel& c = nw.Channel(d, CHANNEL_OL, 1, 10, 10, 1, wqladder{5, 5, 4});
    ASSERT_EQ(c.table.delay[1], 0);
    ASSERT_EQ(c.table.subchannels, 1);
    const std::vector<double> qg(2, 2.0);
    nw.Start(qg);
    for (int step = 0; step < 2000; ++step) nw.Step(qg);
    const double f = std::exp(-(60.0 / 60 / 24) / (halfLife * 1.442695041111));
    const double W = wqtable::HeldPerOutflow(c.params.kMain, c.params.kFlood, 0) * 2.0;
    for (int s = 1; s <= 4; ++s) EXPECT_NEAR(d.in(1, s), 2.0 / (2.0 + W * (1 - f)), 1e-12) << s;
    EXPECT_LT(d.in(1, 1), 0.99);
}

TEST(RoutingStep, RiverFlowRecordsAndRiverWaterTakenBySoilCells) {
    network nw({0.4, 0.6}, 4, 60);
    routingdescription& d = nw.Describe(2);
    routingchannel& c = nw.Channel(d, CHANNEL_OL, 1, 0.001, 0.001, 1, wqladder{5, 5, 1}, {}, 10, 100, 1, 80);
    std::vector<riverflowrecord> table(3);
    nw.net.riverflow = table.data();
    const std::vector<double> qg(2, 1.0);
    nw.Start(qg, 0);
    d.UpdateRiverflowTable(nw.net, true, 1);
    EXPECT_EQ(table[1].area_km2, 80);
    EXPECT_EQ(table[1].routing_index, 1);
    EXPECT_EQ(table[1].channel_index, 1);
    // 0.5 m3/s taken from the river of sub-basin 1 leave its channel's input.
    table[1].taken_m3s = 0.5;
    nw.Step(qg);
    const double taken = M3sToMm(0.5, 80, 60);
    EXPECT_NEAR(nw.F(2), d.outletShare * 1.0 + c.share * (1.0 - taken), 1e-12);
    d.UpdateRiverflowTable(nw.net, false, 1);
    EXPECT_EQ(table[1].flow_mm[0], nw.F(1));
    EXPECT_DOUBLE_EQ(table[1].flowm3s, MmToM3s(nw.F(1), 80, 60));
    EXPECT_EQ(table[1].speed, c.table.v[1]);
    EXPECT_EQ(table[1].taken_m3s, 0);
}

TEST(RoutingStep, TracerConcentrationsMixByTheAmountsReachingTheOutlet) {
    // Sub-basin 1 (concentration 2) drains through a SUMTRIB with sub-basin 3 (4) into 2 (5).
    network nw({0.3, 0.5, 0.2}, 4, 60, 0, 1);
    nw.conc = {2, 5, 4};
    routingdescription& d = nw.Describe(2);
    nw.Channel(d, CHANNEL_SUMTRIB, 1, 8, 8, 30000, wqladder{1, 2000, 20}, {3});
    const std::vector<double> qg = {1.0, 1.0, 1.0};
    nw.Start(qg);
    // The channel starts filled with its source's water (concentration 2); once that has
    // passed its delay chain (about 300 steps at this flow) and its storages, it carries
    // only the mixed inflow.
    for (int step = 0; step < 1500; ++step) nw.Step(qg);
    // Mixed channel water by area: (0.3 x 2 + 0.2 x 4) / 0.5; outlet: by the amounts arriving.
    const double cChannel = (0.3 * 2 + 0.2 * 4) / 0.5;
    const double own = 0.5, channel = 0.5;
    EXPECT_NEAR(nw.net.flows.f(1, 2), (own * 5 + channel * cChannel) / (own + channel), 1e-12);
    EXPECT_NEAR(nw.F(2), own + channel, 1e-12);
}

TEST(RoutingStep, RetentionResplitLosesOrGainsWaterWithUnequalConstants) {
    // With k_m != k_f the outflow of a step is split again by the new flood share:
    // the storages implied by the last outflows jump while no water moves. Measured
    // here on a year of daily Narraguagus runoff through a spilling channel.
    const std::vector<double> mm = NarraguagusDailyMm();
    network nw({0.3, 0.7}, 4, 1440);
    routingdescription& d = nw.Describe(2);
    routingchannel& c = nw.Channel(d, CHANNEL_OL, 1, 3, 30, 1, wqladder{1, 3000, 40}, {}, 2, 80, 0.2);
    ASSERT_EQ(c.table.subchannels, 1);
    ASSERT_EQ(c.table.maxDelay, 0);
    const double km = c.params.kMain, kf = c.params.kFlood;
    auto stock = [&] {
        const double P = c.table.qvzuq[1];
        double v = 0;
        for (int s = 1; s <= 4; ++s) v += (km / (1 - km) * (1 - P) + kf / (1 - kf) * P) * c.table.Out(1, s);
        return v;
    };
    std::vector<double> qg(2, mm[0]);
    nw.Start(qg, 0);
    double worst = 0, total = 0, net = 0;
    for (double v : mm) {
        qg[0] = qg[1] = v;
        const double before = stock();
        nw.Step(qg);
        double out = 0;
        for (int s = 1; s <= 4; ++s) out += d.in(0, s);
        const double residual = 4 * v - out - (stock() - before);
        worst = std::max(worst, std::fabs(residual) / (4 * v));
        total += 4 * v;
        net += residual;
    }
    RecordProperty("largest_step_imbalance_share", std::to_string(worst));
    RecordProperty("year_imbalance_share", std::to_string(net / total));
    EXPECT_GT(worst, 1e-3);  // the re-split of unequal storages does not conserve water step by step
}

TEST(RoutingStep, IrrigationFromALowRiverIsOwedAndTakenFromLaterFlow) {
    // The outlet's irrigation demand against a river that falls below it: what the step's
    // flow does not hold is owed and comes out of the next steps' flow; the outlet never
    // runs negative, and runoff = outflow + water given to irrigation throughout, so the
    // routing makes no water. The offer to the next step's irrigation is the step's flow
    // less what is owed.
    struct tcase {
        int S;
        double factor;
    };
    for (const tcase& c : {tcase{1, 1.0}, tcase{4, 0.8}}) {
        SCOPED_TRACE(c.S);
        network nw({1.0}, c.S, 1440);
        nw.Describe(1, c.factor);
        std::vector<irrigationdemand> demand(2);
        nw.Start({4.0}, 0);
        nw.net.demand = demand.data();
        demand[1].share = nw.net.fraction[1];
        const double runoff[] = {4, 2, 0.5, 0.1, 0, 0.3, 3, 6};
        const double asked[] = {1, 1, 1, 1.5, 1, 0, 0, 0};
        double in = 0, out = 0, given = 0;
        for (size_t k = 0; k < std::size(runoff); ++k) {
            demand[1].demand = asked[k];
            nw.Step({runoff[k]});
            const double owed = nw.net.irrigationOwed.size() > 1 ? nw.net.irrigationOwed[1] : 0.0;
            in += c.factor * runoff[k];
            out += nw.F(1);
            given += c.factor * asked[k];
            EXPECT_GE(nw.F(1), 0) << k;
            EXPECT_NEAR(in, out + given - owed, 1e-12) << k;
            EXPECT_NEAR(nw.net.maxirrig[0][1], std::max(0.0, c.factor * runoff[k] - owed) / c.factor, 1e-12) << k;
            for (int s = 1; s <= c.S; ++s) EXPECT_NEAR(nw.net.flows.g(0, s, 1), nw.F(1), 1e-12) << k;
            nw.net.maxirrig[0][1] = 0;
        }
        EXPECT_EQ(nw.net.irrigationOwed.size() > 1 ? nw.net.irrigationOwed[1] : 0.0, 0);  // paid back by the rising river
        EXPECT_GT(out, 0);
    }
}


TEST(RoutingStep, IrrigationFromALowTributaryIsOwedAndNoFlowFallsBelowZero) {
    // River irrigation of a tributary sub-basin (1, flowing into the outlet 2) that asks
    // more than its receding river holds: what the step's flow does not hold is owed,
    // as at an outlet, and comes out of the next steps' flow. No sub-interval of the
    // tributary falls below 0, a tracer at 1 everywhere stays 1 at the outlet (a flow
    // below 0 took water downstream without tracer), and the water given plus what
    // is owed is what irrigation received. Before, the flow went below 0 and nothing
    // was owed.
    for (const int S : {1, 4}) {
        SCOPED_TRACE(S);
        network nw({0.4, 0.6}, S, 1440, 0, 1);
        nw.conc = {1.0, 1.0};
        routingdescription& d = nw.Describe(2);
        nw.Channel(d, CHANNEL_OL, 1, 6, 6, 1500, wqladder{1, 3000, 40});
        nw.Start({4.0, 1.0});
        std::vector<irrigationdemand> demand(3);
        demand[1].share = 0.4;
        demand[2].share = 0.6;
        nw.net.demand = demand.data();
        const double runoff[] = {4, 2, 1, 0.5, 0.2, 0.1, 0, 0, 3, 5};
        const double asked[] = {0, 3, 2, 1, 0.5, 0.2, 0.1, 0, 0, 0};
        double received = 0, given = 0;
        bool owedOnce = false;
        for (size_t k = 0; k < std::size(runoff); ++k) {
            nw.net.BeginIrrigationStep();
            demand[1].demand = asked[k];
            nw.Step({runoff[k], 1.0});
            received += asked[k];
            const double owed = nw.net.irrigationOwed.size() > 1 ? nw.net.irrigationOwed[1] : 0.0;
            owedOnce = owedOnce || owed > 0;
            for (int s = 1; s <= S; ++s) {
                EXPECT_GE(nw.net.flows.g(0, s, 1), 0) << k << " " << s;
                given += (runoff[k] - nw.net.flows.g(0, s, 1)) / S;
                EXPECT_NEAR(nw.net.flows.g(1, s, 2), 1.0, 1e-12) << k << " " << s;
            }
            EXPECT_NEAR(nw.net.flows.f(1, 2), 1.0, 1e-12) << k;
            EXPECT_NEAR(received, given + owed, 1e-12) << k;
            const double tracerOwed = nw.net.tracerOwed[1][1];
            EXPECT_NEAR(tracerOwed, owed * 1.0, 1e-12) << k;  // the owed water's tracer, at 1
        }
        EXPECT_TRUE(owedOnce);
        EXPECT_NEAR(nw.net.irrigationOwed[1], 0, 1e-12);  // paid back by the rising river
    }
}


// Tracer the outlet's flow gave in the step's irrigation (step 5): its sub-interval flows
// before (the description's outflow O) less those after, over the step.
double OutletTracerGiven(network& nw, routingdescription& d, int t) {
    const int S = nw.net.flows.S;
    double given = 0;
    for (int s = 1; s <= S; ++s)
        given += d.o(0, s) * d.o(t, s) - nw.net.flows.g(0, s, d.outlet) * nw.net.flows.g(t, s, d.outlet);
    return given / S;
}

TEST(RoutingStep, RiverIrrigationGivesUpTheTracerTheFieldsReceived) {
    // A river whose concentration steps from 1 to 3 between two steps, with river
    // irrigation on the second: irrigation had the water at the concentration the river
    // offered in the step before (1), and the river gives up exactly that tracer, at a
    // tributary (before its channel) and at the outlet (after the routing). Before, the
    // river gave it up at 3: tracer was lost.
    for (const int S : {1, 4}) {
        for (const bool atOutlet : {false, true}) {
            SCOPED_TRACE(std::to_string(S) + (atOutlet ? " sub-intervals, outlet" : " sub-intervals, tributary"));
            network nw({0.3, 0.7}, S, 60, 0, 1);
            nw.conc = {1.0, 1.0};
            routingdescription& d = nw.Describe(2);
            routingchannel& c = nw.Channel(d, CHANNEL_OL, 1, 2, 2, 20000, wqladder{1, 3000, 40});
            const std::vector<double> qg = {1.0, 1.0};
            nw.Start(qg);
            std::vector<irrigationdemand> demand(3);
            demand[1].share = 0.3;
            demand[2].share = 0.7;
            nw.net.demand = demand.data();
            nw.net.BeginIrrigationStep();
            nw.Step(qg);  // offers the river water at 1
            ASSERT_NEAR(nw.net.maxirrig[1][atOutlet ? 2 : 1], 1.0, 1e-12);

            nw.conc = {3.0, 3.0};
            nw.net.BeginIrrigationStep();
            const double asked = 0.2;  // mm over the sub-basin
            demand[atOutlet ? 2 : 1].demand = asked;
            const double before = ChannelTracerStock(nw, c, 1);
            nw.Step(qg);
            double lost, received;
            if (atOutlet) {
                lost = OutletTracerGiven(nw, d, 1);
                received = demand[2].share / nw.net.fraction[2] * asked * 1.0;
            } else {
                double out = 0;
                for (int s = 1; s <= S; ++s) out += d.in(0, s) * d.in(1, s);
                lost = (S * qg[0] * 3.0 - out - (ChannelTracerStock(nw, c, 1) - before)) / S;
                received = asked * 1.0;
            }
            EXPECT_NEAR(lost, received, 1e-12);
            EXPECT_GT(lost, 0);
        }
    }
}

// One sub-basin at a tracer concentration of 1 whose outlet (factor 0.8) starts at 4 mm
// of runoff and irrigates from its own river through `demand`, which the network reads.
routingdescription& IrrigatingOutlet(network& nw, std::vector<irrigationdemand>& demand) {
    nw.conc = {1.0};
    routingdescription& d = nw.Describe(1, 0.8);
    nw.Start({4.0}, 0);
    demand.assign(2, irrigationdemand{});
    demand[1].share = nw.net.fraction[1];
    nw.net.demand = demand.data();
    return d;
}

TEST(RoutingStep, IrrigationTracerIsOwedOnlyWithItsWater) {
    // The outlet's irrigation against a river that falls below it, each step the fields
    // receiving the water at the concentration the river offered in the step before. What
    // the river's flow cannot give is owed and given by its later flows: the water with
    // the tracer the fields had it at, never tracer without water. With a tracer at 1 in
    // every source the river gives exactly what the fields received and stays at 1; with
    // a concentration that jumps, the debt's concentration stays among those the fields
    // had, and the flow left never holds a concentration below 0. Before, what a flow
    // could not give of its tracer stayed owed with no water owed.
    for (const bool varying : {false, true}) {
        for (const int S : {1, 4}) {
            SCOPED_TRACE(std::to_string(S) + (varying ? " sub-intervals, varying" : " sub-intervals, at 1"));
            network nw({1.0}, S, 1440, 0, 1);
            std::vector<irrigationdemand> demand;
            routingdescription& d = IrrigatingOutlet(nw, demand);
            const double runoff[] = {4, 2, 0.5, 0.1, 0, 0.3, 3, 6, 5};
            const double conc[] = {1, 4, 0.5, 2, 7, 0, 3, 1, 1};
            const double asked[] = {0, 1, 1, 1.5, 1, 0, 0.5, 0.2, 0};
            double received = 0, given = 0, lowest = 1, highest = 1;
            bool owedOnce = false;
            for (size_t k = 0; k < std::size(runoff); ++k) {
                SCOPED_TRACE(k);
                const double offered = nw.net.maxirrig[1][1];
                if (asked[k] > 0) {
                    lowest = std::min(lowest, offered);
                    highest = std::max(highest, offered);
                }
                nw.net.BeginIrrigationStep();
                demand[1].demand = asked[k];
                nw.conc = {varying ? conc[k] : 1.0};
                nw.Step({runoff[k]});
                received += 0.8 * asked[k] * offered;
                given += OutletTracerGiven(nw, d, 1);
                const double water = nw.net.irrigationOwed[1], owed = nw.net.tracerOwed[1][1];
                owedOnce |= water > 0;
                if (water <= 0) {
                    EXPECT_EQ(owed, 0);
                } else {
                    EXPECT_GE(owed / water, lowest - 1e-12);
                    EXPECT_LE(owed / water, highest + 1e-12);
                }
                if (!varying) {
                    EXPECT_NEAR(received, given + owed, 1e-12);
                    EXPECT_NEAR(owed, water, 1e-12);
                }
                for (int s = 1; s <= S; ++s) {
                    EXPECT_GE(nw.net.flows.g(1, s, 1), 0);
                    if (!varying && nw.net.flows.g(0, s, 1) > 0) {
                        EXPECT_NEAR(nw.net.flows.g(1, s, 1), 1.0, 1e-12);
                    }
                }
            }
            EXPECT_TRUE(owedOnce);
            EXPECT_NEAR(nw.net.irrigationOwed[1], 0, 1e-12);
            EXPECT_NEAR(nw.net.tracerOwed[1][1], 0, 1e-12);  // given back by the rising river
        }
    }
}

TEST(RoutingStep, OutletOffersItsWaterAtTheRiversConcentration) {
    // Irrigation at an outlet takes all the water it is offered, day after day, from a
    // slowly rising river whose concentration alternates between 1 and 1.01: the flow
    // left (a thousandth of it) takes up the difference between the concentration the
    // fields had the water at and the river's as far as it can. The next step's offer is
    // the river's own concentration, within its sources' range. The river owes no water,
    // so it owes no tracer: what the flow left cannot take up stays with the fields, at
    // most the difference of the concentrations times the water. Before, the offer was the
    // flow left's, which, offered again, grew the difference a thousandfold a step (a
    // concentration tracer at 1 everywhere fell to 0.35 at the example's outlet in five
    // days).
    for (const int S : {1, 4}) {
        SCOPED_TRACE(S);
        network nw({1.0}, S, 1440, 0, 1);
        std::vector<irrigationdemand> demand;
        routingdescription& d = IrrigatingOutlet(nw, demand);
        double received = 0, given = 0, apart = 0;
        for (int k = 0; k < 20; ++k) {
            const double offered = nw.net.maxirrig[1][1];
            demand[1].demand = nw.net.maxirrig[0][1];  // all of the offer
            nw.net.BeginIrrigationStep();
            nw.conc = {k % 2 ? 1.01 : 1.0};
            nw.Step({4.0 * std::pow(1.001, k)});
            received += 0.8 * demand[1].demand * offered;
            apart += 0.8 * demand[1].demand * std::fabs(offered - nw.conc[0]);
            given += OutletTracerGiven(nw, d, 1);
            EXPECT_EQ(nw.net.irrigationOwed[1], 0) << k;
            EXPECT_EQ(nw.net.tracerOwed[1][1], 0) << k;
            EXPECT_LE(std::fabs(received - given), apart + 1e-9) << k;
            EXPECT_GE(nw.net.maxirrig[1][1], 1.0 - 1e-12) << k;
            EXPECT_LE(nw.net.maxirrig[1][1], 1.01 + 1e-12) << k;
        }
    }
}

TEST(RoutingStep, RiverWaterTakenBySoilCellsGivesUpTheTracerTheyReceived) {
    // A river whose concentration steps from 1 to 3 between two steps, with soil cells
    // taking its water on the second: they had it at the concentration of the river
    // record, the river's of the step before (1), and the river gives up exactly that
    // tracer (before, it gave it up at 3). A take beyond the flow leaves the flow below 0
    // holding no tracer, as the retention counts it, so a SUMTRIB's mixing takes none
    // from it either; what the river gave beyond or short of the take is owed.
    struct tcase {
        channelkind kind;
        int S;
        double takenMm;  // of a flow of 1 mm
    };
    const tcase cases[] = {{CHANNEL_OL, 1, 0.4},       {CHANNEL_OL, 4, 0.4},       {CHANNEL_SUMTRIB, 4, 0.4},
                           {CHANNEL_OL, 4, 1.5},       {CHANNEL_SUMTRIB, 1, 1.5},  {CHANNEL_SUMTRIB, 4, 1.5}};
    for (const tcase& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.S) + " sub-intervals, " + (tc.kind == CHANNEL_OL ? "OL" : "SUMTRIB") +
                     ", taken " + std::to_string(tc.takenMm));
        network nw({0.3, 0.2, 0.5}, tc.S, 60, 0, 1);
        nw.conc = {1.0, 1.0, 1.0};
        routingdescription& d = nw.Describe(3);
        if (tc.kind == CHANNEL_OL)
            nw.Channel(d, CHANNEL_OL, 1, 2, 2, 20000, wqladder{1, 3000, 40});
        else
            nw.Channel(d, CHANNEL_SUMTRIB, 2, 2, 2, 20000, wqladder{1, 3000, 40}, {1});
        std::vector<riverflowrecord> table(4);
        nw.net.riverflow = table.data();
        const std::vector<double> qg(3, 1.0);
        nw.Start(qg);
        d.UpdateRiverflowTable(nw.net, true, 1);
        nw.Step(qg);
        d.UpdateRiverflowTable(nw.net, false, 1);
        ASSERT_NEAR(table[1].flow_mm[1], 1.0, 1e-12);

        nw.conc = {3.0, 3.0, 3.0};
        table[1].taken_m3s = tc.takenMm / M3sToMm(1.0, table[1].area_km2, 60);
        nw.Step(qg);
        flowfield& fl = nw.net.flows;
        double given = 0;
        for (int s = 1; s <= tc.S; ++s) {
            EXPECT_NEAR(fl.g(0, s, 1), 1.0 - tc.takenMm, 1e-12);
            EXPECT_GE(fl.g(1, s, 1), 0) << s;
            if (fl.g(0, s, 1) <= 0) {
                EXPECT_EQ(fl.g(1, s, 1), 0) << s;
            }
            given += (qg[0] * 3.0 - fl.g(0, s, 1) * fl.g(1, s, 1)) / tc.S;
        }
        const double received = tc.takenMm * 1.0;
        const auto& owedTable = nw.net.tracerOwed;
        const double owed = owedTable.size() > 1 && owedTable[1].size() > 1 ? owedTable[1][1] : 0.0;
        EXPECT_NEAR(given + owed, received, 1e-12);
        if (tc.takenMm < 1) {
            EXPECT_NEAR(given, received, 1e-12);
            EXPECT_EQ(owed, 0);
        }
        d.UpdateRiverflowTable(nw.net, false, 1);
        EXPECT_EQ(table[1].taken_m3s, 0);
    }
}

}  // namespace
