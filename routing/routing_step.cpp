// Routing step of a routing description: translation and retention of the channels,
// mixing at the outlet, irrigation exchange and the river-flow records.
#include "routing/routing_step.h"

#include <algorithm>
#include <cmath>

void flowfield::Allocate(int T, int subintervals, int entries) {
    tracers = T;
    S = subintervals;
    width = entries;
    F.assign(static_cast<size_t>(T + 1) * width, 0.0);
    G.assign(static_cast<size_t>(T + 1) * (S + 1) * width, 0.0);
    chains.assign(static_cast<size_t>(T + 1) * width, {});
}

namespace {
void SizeTracerTable(std::vector<std::vector<double>>& v, int T, int n) {
    if (v.size() != static_cast<size_t>(T) + 1) v.resize(static_cast<size_t>(T) + 1);
    for (auto& row : v)
        if (row.size() < static_cast<size_t>(n) + 1) row.resize(static_cast<size_t>(n) + 1, 0.0);
}
}  // namespace

void routingnetwork::BeginIrrigationStep() {
    const int T = flows.tracers;
    SizeTracerTable(irrigationConcentration, T, n);
    SizeTracerTable(tracerOwed, T, n);
    for (int t = 0; t <= T && t < static_cast<int>(maxirrig.size()); ++t)
        for (int x = 1; x <= n && x < static_cast<int>(maxirrig[t].size()); ++x) {
            if (t > 0) irrigationConcentration[t][x] = maxirrig[t][x];
            maxirrig[t][x] = 0;
        }
}

void routingnetwork::GiveTracer(int x, const double* before, double wanted, const double* received, bool irrigation) {
    const int T = flows.tracers, S = flows.S;
    if (T < 1 || !(wanted > 0) || x < 1 || x > n) return;
    SizeTracerTable(tracerOwed, T, n);
    double given = 0;  // water given [mm per step]
    for (int s = 1; s <= S; ++s) given += before[s] - flows.g(0, s, x);
    given /= S;
    // Irrigation's water still owed after this step: its tracer stays owed with it, at the
    // concentration the fields had the water at, and no other tracer is owed.
    const double waterOwed =
        irrigation && static_cast<size_t>(x) < irrigationOwed.size() ? irrigationOwed[static_cast<size_t>(x)] : 0.0;
    for (int t = 1; t <= T; ++t) {
        double& owed = tracerOwed[t][x];
        const double tracer = received[t] + owed;
        const double cw = tracer / wanted;
        double unpaid = 0;
        for (int s = 1; s <= S; ++s) {
            double& c = flows.g(t, s, x);
            c = TracerLeftAfterGiving(before[s], c, before[s] - flows.g(0, s, x), cw, unpaid);
        }
        if (!irrigation) {
            owed = tracer - given * cw + unpaid / S;
        } else {
            // A sub-interval that held less tracer than it gave (or gave all its water and
            // held more) settles the difference with the step's others that keep water.
            double left = 0, held = 0;
            for (int s = 1; s <= S; ++s)
                if (const double q = flows.g(0, s, x); q > 0) {
                    left += q;
                    held += q * flows.g(t, s, x);
                }
            const double settled = left > 0 ? std::min(unpaid, held) : 0.0;
            if (settled != 0)
                for (int s = 1; s <= S; ++s) {
                    if (flows.g(0, s, x) <= 0) continue;
                    double& c = flows.g(t, s, x);
                    c = settled > 0 ? c * ((held - settled) / held) : c - settled / left;
                }
            owed = waterOwed > 0 ? waterOwed * cw : 0.0;
        }
        // What is left of rounding when the flow gave it all is no debt.
        if (std::fabs(owed) <= 1e-12 * std::fabs(tracer)) owed = 0;
    }
}

void routingnetwork::GiveIrrigationTracer(int x, const double* before, double wanted, double today) {
    const int T = flows.tracers;
    if (T < 1 || !(wanted > 0) || x < 1 || x > n) return;
    SizeTracerTable(irrigationConcentration, T, n);
    double received[10] = {};
    for (int t = 1; t <= T && t < 10; ++t) received[t] = today * irrigationConcentration[t][x];
    GiveTracer(x, before, wanted, received, true);
}

double routingnetwork::GiveIrrigation(int x, double today, double& after) {
    const int S = flows.S, T = flows.tracers;
    if (irrigationOwed.size() <= static_cast<size_t>(x))
        irrigationOwed.resize(static_cast<size_t>(std::max(n, x)) + 1, 0.0);
    double& owed = irrigationOwed[static_cast<size_t>(x)];
    const double want = today + owed;
    double before = 0;
    for (int s = 1; s <= S; ++s) before += flows.g(0, s, x);
    before /= S;
    after = before;
    if (!(want > 0)) return before;  // nothing asked or owed: the flows stay as routed
    const bool tracer = T > 0;
    if (tracer) {
        flowBefore.resize(static_cast<size_t>(S) + 1);
        for (int s = 1; s <= S; ++s) flowBefore[s] = flows.g(0, s, x);
    }
    bool everyInterval = true, noneNegative = true;
    for (int s = 1; s <= S; ++s) {
        everyInterval = everyInterval && flows.g(0, s, x) >= want;
        noneNegative = noneNegative && flows.g(0, s, x) >= 0;
    }
    if (everyInterval) {
        for (int s = 1; s <= S; ++s) flows.g(0, s, x) -= want;
        after = before - want;
        owed = 0;
    } else if (before >= want) {
        // The step holds it, not every sub-interval: each gives its part.
        after = before - want;
        for (int s = 1; s <= S; ++s)
            flows.g(0, s, x) = noneNegative && before > 0 ? flows.g(0, s, x) * (after / before) : after;
        owed = 0;
    } else {
        for (int s = 1; s <= S; ++s) flows.g(0, s, x) = 0;
        after = 0;
        owed = want - before;
    }
    // The tracer leaves with the water at the concentration irrigation had it at.
    if (tracer) GiveIrrigationTracer(x, flowBefore.data(), want, today);
    return before;
}

double routingdescription::CheckSubbasinAreas(routingnetwork& net) {
    double sum = 0;
    outletShare = net.fraction[outlet];
    sum += outletShare;
    for (int c = 1; c <= ChannelCount(); ++c) {
        routingchannel& ch = channels[c];
        if (ch.kind == CHANNEL_OL) {
            ch.share = ch.source == outlet ? 0.0 : net.fraction[ch.source];
        } else if (ch.kind == CHANNEL_SUMTRIB) {
            ch.share = net.fraction[ch.source];
            for (int m : ch.members) ch.share += net.fraction[m];
        } else {
            continue;
        }
        sum += ch.share;
    }
    const double scale = sum > 0 ? factorTG / sum : 0.0;
    outletShare *= scale;
    for (int c = 1; c <= ChannelCount(); ++c)
        if (channels[c].kind != CHANNEL_ZL) channels[c].share *= scale;
    net.fraction[outlet] = sum;
    net.factor[outlet] = factorTG;
    return sum;
}

void routingdescription::ConnectFlowArrays(routingnetwork& net) {
    flowfield& fl = net.flows;
    for (int c = 1; c <= ChannelCount(); ++c) {
        routingchannel& ch = channels[c];
        const int E = ch.table.storageElements;
        auto fill = [&](int x) {
            for (int t = 0; t <= tracers; ++t) {
                double v = fl.f(t, x);
                if (t == 0 && net.Observed(x) > ROUTING_NODATA) v = net.Observed(x);
                std::vector<double>& b = fl.chain(t, x);
                b.assign(static_cast<size_t>(E) + S + 1, 0.0);
                std::fill(b.begin() + 1, b.end(), v);
            }
        };
        for (int m : ch.members) fill(m);
        fill(ch.source);
    }
}

void routingdescription::InitChannelStorages(routingnetwork& net) {
    for (int c = 1; c <= ChannelCount(); ++c) {
        routingchannel& ch = channels[c];
        wqtable& w = ch.table;
        const double f0 = net.flows.f(0, ch.source);
        const int r = w.Row(f0, net.dt);
        const int L = w.BlockLength();
        for (int i = 1; i <= w.subchannels; ++i) {
            for (int s = 1; s <= S; ++s) {
                w.Out(i, s) = f0;
                for (int t = 1; t <= tracers; ++t) w.Retained(t, i, s) = net.flows.f(t, ch.source);
            }
            w.qvzuq[i] = 0;
            w.endPos[i] = S + (i - 1) * L + w.delay[r];
        }
    }
}

void routingdescription::Translate(routingnetwork& net, routingchannel& ch, int i) {
    flowfield& fl = net.flows;
    wqtable& w = ch.table;
    const int x = ch.source;
    const int L = w.BlockLength();
    int d = w.delay[1];
    if (!w.uniformDelay) {
        double inMax = in(0, 1);
        for (int s = 2; s <= S; ++s) inMax = std::max(inMax, in(0, s));
        d = w.delay[w.Row(inMax, net.dt)];
    }

    // A radioactive tracer decays by the time each store holds it: the chain holds a
    // step's input for exactly the delay d (sub-intervals), however the delay changes
    // later (the block moves S positions a step), so the input enters the chain decayed
    // by d; the storage K holds its water from step to step and decays by a step.
    double decay[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, keep[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int t = 1; t <= tracers && net.tracerTable; ++t) {
        decay[t] = TracerLeftAfter(net.tracerTable[t], d * net.dt / S);
        keep[t] = TracerLeftAfter(net.tracerTable[t], net.dt);
        w.storage[t][i] *= keep[t];
    }

    std::vector<double>& b0 = fl.chain(0, x);
    double& K = w.storage[0][i];
    int& e = w.endPos[i];
    const int p0 = (i - 1) * L + 1 + S + d;
    auto toStorage = [&](int p) {
        const double amount = b0[p];
        for (int t = 1; t <= tracers; ++t)
            w.storage[t][i] = MixAbs(w.storage[t][i], fl.chain(t, x)[p], K, amount);
        K += amount;
    };
    if (e + 1 < p0) {
        // The delay grew: fill the gap from the storage, at most what it holds.
        const int gap = p0 - e - 1;
        double v = std::min(b0[e], in(0, 1));
        if (v > K / gap) v = std::max(0.0, K / gap);
        // The gap's water comes out of the storage, so it carries the storage's tracers.
        for (int p = e + 1; p < p0; ++p) {
            b0[p] = v;
            for (int t = 1; t <= tracers; ++t) fl.chain(t, x)[p] = w.storage[t][i];
        }
        K -= gap * v;
    } else {
        // The delay shrank: old water the new block overwrites or leaves behind is stored.
        for (int p = p0; p <= e; ++p) toStorage(p);
    }
    std::copy(&in(0, 1), &in(0, 1) + S, b0.begin() + p0);
    for (int t = 1; t <= tracers; ++t) {
        double* b = fl.chain(t, x).data() + p0;
        const double* src = &in(t, 1);
        for (int s = 0; s < S; ++s) b[s] = src[s] * decay[t];
    }
    // One step forward. Only the filled part moves: positions behind the new block
    // hold no water and are written before they are read again.
    const int first = (i - 1) * L + 1, last = p0 - 1;
    for (int t = 0; t <= tracers; ++t) {
        std::vector<double>& b = fl.chain(t, x);
        std::copy(b.begin() + first + S, b.begin() + last + S + 1, b.begin() + first);
    }
    e = p0 - 1;
}

void routingdescription::Retain(routingnetwork& net, routingchannel& ch, int i) {
    wqtable& w = ch.table;
    const std::vector<double>& b0 = net.flows.chain(0, ch.source);
    const int base = (i - 1) * w.BlockLength();
    double fs = 0;
    if (!w.noFlood) {
        double yMax = b0[base + 1];
        for (int s = 2; s <= S; ++s) yMax = std::max(yMax, b0[base + s]);
        fs = w.floodShare[w.Row(yMax, net.dt)];
    }
    const double km = ch.params.kMain, kf = ch.params.kFlood;
    const double P = w.qvzuq[i];
    // out = (1-km)(1-fs) y + km(1-P) Qp + (1-kf) fs y + kf P Qp, gathered per term.
    const double cy = (1 - km) * (1 - fs) + (1 - kf) * fs, cq = km * (1 - P) + kf * P;
    const double held = wqtable::HeldPerOutflow(km, kf, P);
    // A radioactive tracer decays over the step the retention holds it.
    double keep[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int t = 1; t <= tracers && net.tracerTable; ++t) keep[t] = TracerLeftAfter(net.tracerTable[t], net.dt);
    double* out = &w.Out(i, 1);
    double* res = &in(0, 1);
    const double* y = b0.data() + base + 1;
    for (int s = 0; s < S; ++s) {
        const double v = cy * y[s] + cq * out[s];
        // Tracers: the retention is a mixed store of the water it held (held x the last
        // outflow) and the translated inflow; the outflow leaves at the mixture's
        // concentration, which the store keeps. Flows below 0 (river water taken) carry
        // no tracer in.
        if (tracers > 0) {
            const double stored = std::max(0.0, held * out[s]), inflow = std::max(0.0, y[s]);
            const double water = stored + inflow;
            for (int t = 1; t <= tracers; ++t) {
                const double cIn = net.flows.chain(t, ch.source)[static_cast<size_t>(base + 1 + s)];
                double& c = w.Retained(t, i, s + 1);
                c = water > 0 ? (c * keep[t] * stored + cIn * inflow) / water : cIn;
                in(t, s + 1) = c;
            }
        }
        res[s] = v;
        out[s] = v;
    }
    w.qvzuq[i] = fs;
}

void routingdescription::RouteTimeStep(routingnetwork& net, bool dateValid) {
    flowfield& fl = net.flows;
    const double dt = net.dt;
    const bool irrigation = net.demand && dateValid;

    // 1. Irrigation demand of the tributaries.
    if (irrigation) {
        for (int c = 1; c <= ChannelCount(); ++c) {
            const routingchannel& ch = channels[c];
            if (ch.kind == CHANNEL_ZL) continue;
            auto take = [&](int x) {
                if (net.maxirrig[0][x] != 0) return;
                // An outlet's irrigation is its own description's (step 5), even when the
                // river there offers nothing: taking it again here would take it twice.
                if (net.IsOutlet(x)) return;
                for (int t = 0; t <= tracers; ++t) net.maxirrig[t][x] = fl.g(t, 1, x);
                // The fields have had the step's irrigation already; what the river's flow
                // does not hold is owed, as at an outlet, and no sub-interval falls below 0
                // (a flow below 0 would carry no tracer on while taking water downstream).
                double after = 0;
                net.GiveIrrigation(x, net.demand[x].demand, after);
                // The next step's irrigation is offered the river's water less what it owes.
                net.maxirrig[0][x] = std::max(0.0, net.maxirrig[0][x] - net.irrigationOwed[static_cast<size_t>(x)]);
            };
            for (int m : ch.members) take(m);
            take(ch.source);
        }
    }

    // 2. The outlet's own runoff.
    for (int s = 1; s <= S; ++s) {
        o(0, s) = outletShare * fl.g(0, s, outlet);
        for (int t = 1; t <= tracers; ++t) o(t, s) = fl.g(t, s, outlet);
    }

    // 3. Channels.
    for (int c = 1; c <= ChannelCount(); ++c) {
        routingchannel& ch = channels[c];
        const int x = ch.source;
        if (dateValid && net.riverflow && ch.kind != CHANNEL_ZL) {
            auto taken = [&](int y) {
                riverflowrecord& r = net.riverflow[y];
                r.taken_m3s = r.area_km2 > 0 ? M3sToMm(r.taken_m3s, r.area_km2, dt) : 0.0;
                // The soil cells took the water at the concentrations of the record, the
                // river's of the step before (the record is rewritten only after this
                // description's routing): the flow gives up that tracer with the water.
                const bool tracer = tracers > 0 && r.taken_m3s > 0;
                std::vector<double>& before = net.flowBefore;
                if (tracer) before.resize(static_cast<size_t>(S) + 1);
                for (int s = 1; s <= S; ++s) {
                    if (tracer) before[s] = fl.g(0, s, y);
                    fl.g(0, s, y) -= r.taken_m3s;
                }
                if (tracer) {
                    double received[10] = {};
                    for (int t = 1; t <= tracers && t < 10; ++t) received[t] = r.taken_m3s * r.flow_mm[t];
                    net.GiveTracer(y, before.data(), r.taken_m3s, received, false);
                }
            };
            for (int m : ch.members) taken(m);
            taken(x);
        }
        if (ch.kind == CHANNEL_SUMTRIB) {
            double wsum = 0;
            for (int s = 1; s <= S; ++s) {
                double sw = 0, swq = 0, swqc[10] = {};
                auto add = [&](int y) {
                    const double wy = net.fraction[y] / net.factor[y];
                    const double obs = net.Observed(y);
                    const double q = obs > ROUTING_NODATA ? obs : fl.g(0, s, y);
                    sw += wy;
                    swq += wy * q;
                    for (int t = 1; t <= tracers; ++t) swqc[t] += wy * q * fl.g(t, s, y);
                };
                for (int m : ch.members) add(m);
                add(x);
                fl.g(0, s, x) = sw != 0 ? swq / sw : 0.0;
                for (int t = 1; t <= tracers; ++t) fl.g(t, s, x) = swq != 0 ? swqc[t] / swq : 0.0;
                wsum = sw;
            }
            ch.weightSum = wsum;
        }
        if (ch.kind == CHANNEL_ZL && ch.inflowMode == INFLOW_INTERN) {
            for (int s = 1; s <= S; ++s) fl.g(0, s, x) = M3sToMm(fl.g(0, s, x), ch.params.area, dt);
            for (int t = 0; t <= tracers; ++t) fl.f(t, x) = fl.g(t, 1, x);
        }
        for (int t = 0; t <= tracers; ++t)
            for (int s = 1; s <= S; ++s) in(t, s) = fl.g(t, s, x);
        if (ch.kind == CHANNEL_OL) {
            const double obs = net.Observed(x);
            if (obs > ROUTING_NODATA)
                for (int s = 1; s <= S; ++s) in(0, s) = obs;
        }
        if (ch.passThrough) {
            for (int t = 0; t <= tracers; ++t)
                for (int s = 1; s <= S; ++s) fl.chain(t, x)[s] = fl.g(t, s, x);
        } else {
            for (int i = ch.table.subchannels; i >= 1; --i) {
                Translate(net, ch, i);
                Retain(net, ch, i);
            }
        }
        for (int s = 1; s <= S; ++s) {
            double a;
            if (ch.kind == CHANNEL_ZL)
                a = in(0, s) * ch.params.area / area * factorTG;
            else if (ch.kind == CHANNEL_OL)
                a = ch.share / net.factor[x] * in(0, s);
            else
                a = in(0, s) * factorTG / net.fraction[outlet] * ch.weightSum;
            for (int t = 1; t <= tracers; ++t) o(t, s) = MixAbs(o(t, s), in(t, s), o(0, s), a);
            o(0, s) += a;
        }
    }

    // 4. Outlet totals.
    double sum = 0;
    for (int s = 1; s <= S; ++s) {
        for (int t = 0; t <= tracers; ++t) fl.g(t, s, outlet) = o(t, s);
        sum += o(0, s);
    }
    for (int t = 1; t <= tracers; ++t) {
        double v = 0;
        if (sum > 0)
            for (int s = 1; s <= S; ++s) v += o(0, s) / sum * o(t, s);
        o(t, 0) = v;
        fl.f(t, outlet) = v;
    }
    o(0, 0) = sum;
    fl.f(0, outlet) = sum / S;

    // 5. Irrigation at the outlet. The soil has had the step's irrigation already; what
    // the outlet's flow does not hold (a river that fell below the demand it offered,
    // or water owed from earlier steps) stays owed and comes out of the next steps'
    // flow, so that no water reaches the soil that the river did not give.
    if (irrigation) {
        const irrigationdemand& dm = net.demand[outlet];
        const double frac = net.fraction[outlet];
        const double mm = frac > 0 ? dm.share / frac * dm.demand * factorTG : 0.0;
        double after = 0;
        const double before = net.GiveIrrigation(outlet, mm, after);
        const double owed = net.irrigationOwed[static_cast<size_t>(outlet)];
        fl.f(0, outlet) = after;
        // The step's concentration follows the flow left, as in step 4.
        double sumLeft = 0;
        for (int s = 1; s <= S; ++s) sumLeft += fl.g(0, s, outlet);
        for (int t = 1; t <= tracers; ++t) {
            double v = 0;
            if (sumLeft > 0)
                for (int s = 1; s <= S; ++s) v += fl.g(0, s, outlet) / sumLeft * fl.g(t, s, outlet);
            fl.f(t, outlet) = v;
        }
        // The next step's irrigation is offered the step's flow less what is owed, at the
        // river's concentration of the step, as a tributary offers its water: the flow left
        // holds what giving up the tracer the fields received left it, which, offered
        // again, would grow the difference step by step where irrigation takes nearly all
        // of the flow (and a flow given whole holds none).
        if (net.maxirrig[0][outlet] == 0) {
            net.maxirrig[0][outlet] = dm.share > 0 ? frac / dm.share * std::max(0.0, before - owed) / factorTG : 0.0;
            for (int t = 1; t <= tracers; ++t) net.maxirrig[t][outlet] = o(t, 0);
        }
    }
}

void routingdescription::UpdateRiverflowTable(routingnetwork& net, bool setArea, int descriptionNumber) const {
    if (!net.riverflow) return;
    for (int c = 1; c <= ChannelCount(); ++c) {
        const routingchannel& ch = channels[c];
        if (ch.kind == CHANNEL_ZL) continue;
        auto put = [&](int x) {
            riverflowrecord& r = net.riverflow[x];
            for (int t = 0; t <= tracers && t < 10; ++t) r.flow_mm[t] = net.flows.f(t, x);
            r.flowm3s = MmToM3s(net.flows.f(0, x), ch.params.area, net.dt);
            r.speed = ch.table.v[ch.table.Row(net.flows.f(0, x), net.dt)];
            r.taken_m3s = 0;
            r.unused = 0;
            if (setArea) {
                r.area_km2 = ch.params.area;
                r.routing_index = descriptionNumber;
                r.channel_index = c;
            }
        };
        for (int m : ch.members) put(m);
        put(ch.source);
    }
}

double routingdescription::LongestLowFlowTravelTime() const {
    double t = 0;
    for (int c = 1; c <= ChannelCount(); ++c) t = std::max(t, std::trunc(channels[c].table.t[1]));
    return t;
}

int routingdescription::MaxStorageElements(int current) const {
    for (int c = 1; c <= ChannelCount(); ++c) current = std::max(current, channels[c].table.storageElements);
    return current;
}
