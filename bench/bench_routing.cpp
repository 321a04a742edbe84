// Speed of river routing: a generated tree of 2000 sub-basins (fixed seed), every
// sub-basin with tributaries one routing description, S = 24 sub-intervals, an
// hourly year, with 0 and 3 tracers; steps per second next to a plain reference
// loop doing the same table lookups, chain moves (memmove) and retentions on flat
// arrays. Then the read throughput of the dated series reader on a generated file.
//
//   bench_routing [steps (8760)] [water: without the tracer runs]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "routing/routing_step.h"
#include "routing/time_series_table.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A generated network and the descriptions that route it. The order of descs matters: RunTree
// walks it from front to back, so the description of an upstream outlet has to stand before the
// one it drains into.
struct tree {
    routingnetwork net;
    std::vector<routingdescription> descs;
};

// Builds the same tree for the same arguments, because all random draws come from the one
// generator seeded here. The repeat check in main depends on that, and adding or reordering a draw
// changes the rest of the tree.
tree MakeTree(int n, int S, int tracers, unsigned seed) {
    std::mt19937 rng(seed);
    // Draws from a up to but not including b, in 100000 equal steps: uni(2, 20) with a remainder
    // of 50000 gives 11.
    auto uni = [&](double a, double b) { return a + (b - a) * (rng() % 100000) / 100000.0; };
    tree t;
    routingnetwork& net = t.net;
    net.n = n;
    net.dt = 60;
    net.fraction.assign(n + 1, 1.0 / n);
    net.fraction[0] = 5000;
    net.factor.assign(n + 1, 1.0);
    net.flows.Allocate(tracers, S, n + 3);
    net.maxirrig.assign(tracers + 1, std::vector<double>(n + 1, 0.0));
    net.maxirrigFromReservoirs = net.maxirrig;
    // Sub-basin i > 1 drains into a parent with a smaller index.
    std::vector<std::vector<int>> children(n + 1);
    // The parent lies in 1 to i / 2, so i = 2 can only drain into 1 and i = 11 into 1 to 5. As the
    // parent is always below i, there are no cycles and every path ends at sub-basin 1.
    for (int i = 2; i <= n; ++i) children[1 + rng() % static_cast<unsigned>(std::max(1, i / 2))].push_back(i);
    const wqladder ladder{1, 3000, 40};
    // Counting down puts larger outlets first. A tributary c is greater than its outlet o, so the
    // description of c, if it has one, is already in the list when that of o is added.
    for (int o = n; o >= 1; --o) {
        if (children[o].empty()) continue;
        routingdescription d;
        d.outlet = d.outletCode = o;
        d.area = 10;
        d.S = S;
        d.tracers = tracers;
        // Slot 0 is a placeholder, since channels are counted from 1 to ChannelCount().
        d.channels.resize(1);
        d.AllocateOutflow();
        for (int c : children[o]) {
            routingchannel ch;
            ch.kind = CHANNEL_OL;
            ch.source = ch.sourceCode = c;
            const double k = uni(2, 20);
            // A braced list is evaluated from left to right, so the draws have a fixed order. k is
            // drawn once beforehand because the first two values must be equal.
            const double v[10] = {k, k, uni(3, 30), uni(20, 200), uni(0.5, 2), 30, 10, uni(0.0005, 0.005),
                                  uni(2000, 20000), uni(5, 500)};
            ch.params = ChannelParamsFromValues(v);
            BuildChannelTable(ch.params, ladder, S, net.dt, true, 1.0, tracers, ch.table);
            d.channels.push_back(std::move(ch));
        }
        t.descs.push_back(std::move(d));
    }
    for (auto& d : t.descs) d.CheckSubbasinAreas(net);
    for (int x = 1; x <= n; ++x)
        for (int tr = 0; tr <= tracers; ++tr) net.flows.f(tr, x) = tr == 0 ? 0.1 : 1.0;
    for (auto& d : t.descs) d.ConnectFlowArrays(net);
    for (auto& d : t.descs) d.InitChannelStorages(net);
    return t;
}

// Runoff of a step: a smooth annual course with a storm every few days.
double Runoff(int step, int x) { return 0.05 + 0.04 * std::sin(step / 700.0 + x) + ((step / 61 + x) % 9 == 0 ? 0.6 : 0); }

// Returns the seconds for all steps, including the filling of the inputs. It changes the flows in
// t, so a second call on the same tree does not start from the initial state.
double RunTree(tree& t, int steps) {
    flowfield& fl = t.net.flows;
    const int n = t.net.n, T = fl.tracers;
    const auto t0 = clock_type::now();
    for (int step = 0; step < steps; ++step) {
        for (int x = 1; x <= n; ++x) fl.f(0, x) = Runoff(step, x);
        // Spreads the value of the step evenly over the S sub-intervals. Only water (index 0) was
        // refilled above; tracers take whatever f holds from before.
        for (int tr = 0; tr <= T; ++tr)
            for (int x = 1; x <= n; ++x)
                for (int s = 1; s <= fl.S; ++s) fl.g(tr, s, x) = fl.f(tr, x);
        for (auto& d : t.descs) d.RouteTimeStep(t.net, true);
    }
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The same work written plainly on flat arrays: per sub-channel the delay row of
// its input (one logarithm), the chain block moved by memmove, the flood-share row
// of its outflow (one logarithm) and the retention over S values; tracer chains
// moved as well.
double RunReference(tree& t, int steps) {
    struct plain {
        std::vector<double> chain, out, share;
        std::vector<int> delay;
        int n, L, S, rows;
        double km, kf, qmin, step;
    };
    std::vector<plain> ch;
    const int T = t.net.flows.tracers;
    const double dt = t.net.dt;
    for (auto& d : t.descs)
        for (int c = 1; c <= d.ChannelCount(); ++c) {
            const wqtable& w = d.channels[c].table;
            plain p;
            p.n = w.subchannels;
            p.L = w.BlockLength();
            p.S = w.subintervals;
            p.rows = w.rows;
            p.km = d.channels[c].params.kMain;
            p.kf = d.channels[c].params.kFlood;
            p.qmin = w.qmin;
            p.step = w.step;
            // One chain per tracer plus one for water, laid end to end. The step loop addresses
            // them with stride n * L + S + 1, so the allocation must hold T + 1 of those.
            p.chain.assign(static_cast<size_t>(w.storageElements + w.subintervals + 1) * (T + 1), 0.1);
            p.out.assign(static_cast<size_t>(w.subchannels + 1) * w.subintervals, 0.1);
            p.share = w.floodShare;
            p.delay = w.delay;
            ch.push_back(std::move(p));
        }
    auto row = [&](const plain& p, double x) {
        // Table rows are spaced logarithmically: row r ends at qmin * exp(r * step). The floor of
        // 1e-7 keeps log() away from zero, and the limits 1 and rows are applied before the cast,
        // so that only a valid row number becomes an int.
        const double r = std::ceil(std::log(std::max(16666.668 / dt * x, 1e-7) / p.qmin) / p.step);
        return r < 1 ? 1 : (r > p.rows ? p.rows : static_cast<int>(r));
    };
    // Holds one value per sub-interval, so S may not exceed 64.
    std::vector<double> input(64);
    double sink = 0;
    const auto t0 = clock_type::now();
    for (int step = 0; step < steps; ++step) {
        for (auto& p : ch) {
            const size_t len = static_cast<size_t>(p.n) * p.L + p.S + 1;
            const double q = Runoff(step, p.n);
            for (int s = 0; s < p.S; ++s) input[s] = q;
            // Runs from sub-channel n down to 1. The retention at the end of the body overwrites
            // input with the outflow, which is then the inflow of sub-channel i - 1.
            for (int i = p.n; i >= 1; --i) {
                const int first = (i - 1) * p.L + 1;
                double inMax = input[0];
                for (int s = 1; s < p.S; ++s) inMax = std::max(inMax, input[s]);
                const int d = p.delay[row(p, inMax)];
                for (int tr = 0; tr <= T; ++tr) {
                    double* b = p.chain.data() + tr * len;
                    // The new inflow goes in behind the S + d offset before the shift by S, so it
                    // ends up d places from the front. With S = 24 and d = 5 it is written at
                    // offsets 29 to 52 and moved to 5 to 28, and input[0] leaves five
                    // sub-intervals late. A write past the block by up to S values only hits the
                    // front of block i + 1, which has been read for this step and is dropped by
                    // its next shift.
                    std::memcpy(b + first + p.S + d, input.data(), sizeof(double) * p.S);
                    std::memmove(b + first, b + first + p.S, sizeof(double) * (p.S + d));
                }
                double* b = p.chain.data();
                double yMax = b[first];
                for (int s = 1; s < p.S; ++s) yMax = std::max(yMax, b[first + s]);
                const double fs = p.share[row(p, yMax)];
                // The two weights add up to 1, so a constant flow passes unchanged. With km = 0.8,
                // kf = 0.9 and fs = 0.25, cq is 0.825 and cy 0.175.
                const double cy = (1 - p.km) * (1 - fs) + (1 - p.kf) * fs, cq = p.km * (1 - fs) + p.kf * fs;
                double* o = p.out.data() + static_cast<size_t>(i) * p.S;
                // o[s] on the right is the outflow of the same sub-interval one step earlier, so
                // the S values do not depend on one another.
                for (int s = 0; s < p.S; ++s) input[s] = o[s] = cy * b[first + s] + cq * o[s];
            }
            sink += input[0];
        }
    }
    const double secs = std::chrono::duration<double>(clock_type::now() - t0).count();
    // Using sink after the loop keeps the compiler from removing the work as unused.
    if (sink == 12345.678) std::printf(" ");
    return secs;
}

// Returns MB per second, with 1 MB as 1e6 bytes, and passes the file size back in mb. The file is
// left for the caller to delete.
double SeriesThroughput(const std::string& file, double& mb) {
    {
        FILE* f = std::fopen(file.c_str(), "w");
        std::mt19937 rng(3);
        std::fprintf(f, "YY MM DD HH q1 q2 q3\n");
        for (int r = 0; r < 800000; ++r)
            std::fprintf(f, "%d %d %d %d %.4f %.4f %.4f\n", 1990 + r / 8760, 1 + (r / 730) % 12, 1 + (r / 24) % 28,
                         r % 24, (rng() % 100000) / 13.0, (rng() % 100000) / 7.0, (rng() % 1000) / 3.0);
        // Closing flushes the buffered rows; without it the size taken next and the reader could
        // miss the end of the file.
        std::fclose(f);
    }
    mb = std::filesystem::file_size(file) / 1e6;
    // The fastest of three runs counts, which leaves out disturbances by other load. Opening the
    // reader is part of the measured time.
    double best = 1e300, sum = 0;
    for (int run = 0; run < 3; ++run) {
        const auto t0 = clock_type::now();
        timeseriesbuffer r(file, 1000000);
        r.SetCursor(-1);
        for (r.Next(); r.State() != timeseriesbuffer::PAST_END; r.Next()) sum += r.GetValue(0);
        best = std::min(best, std::chrono::duration<double>(clock_type::now() - t0).count());
    }
    if (sum == 1.5) std::printf(" ");
    return mb / best;
}

}  // namespace

int main(int argc, char** argv) {
    const int steps = argc > 1 ? std::atoi(argv[1]) : 8760;
    const bool onlyWater = argc > 2 && std::strcmp(argv[2], "water") == 0;
    for (int tracers : {0, 3}) {
        if (onlyWater && tracers > 0) break;
        tree t = MakeTree(2000, 24, tracers, 20240601);
        int channels = 0, sub = 0;
        for (auto& d : t.descs) {
            channels += d.ChannelCount();
            for (int c = 1; c <= d.ChannelCount(); ++c) sub += d.channels[c].table.subchannels;
        }
        const double secs = RunTree(t, steps);
        const double ref = RunReference(t, steps);
        // The same network routed again must give the same outlet flows (no state outside the arrays).
        tree again = MakeTree(2000, 24, tracers, 20240601);
        // Two fresh trees are needed, as t has already been routed for the full number of steps.
        // At most 200 steps keep the check short, and the flows must match exactly, without a
        // tolerance.
        RunTree(again, std::min(steps, 200));
        tree once = MakeTree(2000, 24, tracers, 20240601);
        RunTree(once, std::min(steps, 200));
        const bool same = once.net.flows.F == again.net.flows.F;
        std::printf("routing: %zu descriptions, %d channels, %d sub-channels, S 24, %d tracers, %d steps\n",
                    t.descs.size(), channels, sub, tracers, steps);
        // A ratio above 1 means the kernel is slower than the plain loop: 10 s against 8 s prints
        // 1.25.
        std::printf("  kernel    %10.1f steps/s\n  reference %10.1f steps/s (plain loop: lookups, chain moves, retention)\n"
                    "  ratio     %10.2f (kernel time / reference time), repeat identical: %s\n",
                    steps / secs, steps / ref, secs / ref, same ? "yes" : "NO");
    }
    const std::string file = (std::filesystem::temp_directory_path() / "bench_routing_series.txt").string();
    double mb = 0;
    const double rate = SeriesThroughput(file, mb);
    std::printf("series reader: %.1f MB read at %.0f MB/s (1 MB blocks)\n", mb, rate);
    std::filesystem::remove(file);
    return 0;
}
