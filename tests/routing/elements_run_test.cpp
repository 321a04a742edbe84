// Abstractions and reservoirs in the running module: the intern abstraction's water
// arrives at its inflow, the reservoir rows balance, and a run continues exactly
// from its storage file.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "module_fixture.h"

using routingtest::ChannelValues;
using routingtest::modulerun;
using routingtest::SectionHead;

namespace {

const std::vector<int> kCodes = {1, 2, 3, 4, 5, 6};
const std::vector<double> kShares = {0.1, 0.15, 0.2, 0.25, 0.1, 0.2};

std::string Network(int S, bool reservoir = true, bool swapTributaries = false) {
    std::ostringstream o;
    o << SectionHead(1, 60, S) << "TG 2 (AE=250, AF=1)\nOL 1 " << ChannelValues(8, 30, 90000, 100, 0.5)
      << "\nAL 1 = intern 0.5 0.3 20 m3/s\nTG 4 (AE=550, AF=1)\nSUMTRIB 3&5 " << ChannelValues(4, 12, 20000, 300)
      << "\nAL 2 = extern ab2.txt 0 0.2 5 mm\n";
    if (reservoir) o << "SP 1 file = res1.txt V0 = 2e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 300\n";
    o << "TG 6 (AE=1000, AF=1)\n";
    if (swapTributaries)
        o << "OL 4 " << ChannelValues(5, 20, 30000, 550) << "\nOL 2 " << ChannelValues(5, 20, 30000, 250) << "\n";
    else
        o << "OL 2 " << ChannelValues(5, 20, 30000, 250) << "\nOL 4 " << ChannelValues(5, 20, 30000, 550) << "\n";
    o << "ZL 1 = intern " << ChannelValues(2, 2, 5000, 10) << "\nZL 2 = extern zl.txt 1 5 "
      << ChannelValues(3, 3, 8000, 20) << "\n\n[abstraction_rule_reservoir_1]\n3\n0 0\n1e5 1\n1e6 20\n";
    return o.str();
}

void WriteInflow(modulerun& run) {
    std::string zl = "YY MM DD HH q c\n";
    for (int t = 0; t < 200; ++t)
        zl += "2000 1 " + std::to_string(1 + t / 24) + " " + std::to_string(t % 24) + " " +
              std::to_string(1 + (t % 7) * 0.25) + " 3\n";
    testsupport::WriteFile(run.dir.file("zl.txt"), zl);
}

// Runs steps first..last (hourly from 1 Jan 2000 0h) with the harness's runoff.
void Steps(modulerun& run, int first, int last) {
    for (int t = first; t <= last; ++t) {
        for (int i = 1; i <= 6; ++i) {
            run.qgStore[0][i] = 0.5 + 0.3 * std::sin(t * 0.7 + i) + 0.1 * i;
            for (int k = 1; k <= run.tracers; ++k) run.qgStore[k][i] = 3;
        }
        run.module->RunTimeStep(t % 24, 1 + t / 24, 1, 2000);
    }
}

// The last n lines of a file.
std::vector<std::string> Tail(const std::string& path, size_t n) {
    std::istringstream in(testsupport::ReadFile(path));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return std::vector<std::string>(lines.end() - static_cast<long>(std::min(n, lines.size())), lines.end());
}

int Start(modulerun& run, const std::string& section, int startDateStep, int mode, const std::string& state = "") {
    WriteInflow(run);
    if (!state.empty()) testsupport::WriteFile(run.dir.file("state.ftz"), state);
    const int t = startDateStep;
    int e = run.Build(section, t % 24, 1 + t / 24, 1, 2000, mode);
    if (e) return e;
    run.module->SetQgArrays(run.qg.data());
    try {
        Steps(run, t, t - 1);  // sets the runoff of the first step
        for (int i = 1; i <= 6; ++i) run.qgStore[0][i] = 0.5 + 0.3 * std::sin(t * 0.7 + i) + 0.1 * i;
        run.module->InitRouting();
        run.module->ReadStorageContent("state.ftz", mode);
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

TEST(RoutingElements, InternAbstractionArrivesAndReservoirRowsBalance) {
    modulerun run(kCodes, kShares);
    ASSERT_EQ(Start(run, Network(2), 0, 0), 0) << run.Output();
    auto& rc1 = *run.module->descriptions[1];
    auto& rc2 = *run.module->descriptions[2];
    bool several = false;
    for (int c = 1; c <= rc1.desc.ChannelCount(); ++c) several |= rc1.desc.channels[c].table.subchannels > 1;
    EXPECT_TRUE(several) << "the network should have a channel of several sub-channels";
    const int n = run.module->net.n;
    for (int t = 0; t < 30; ++t) {
        const double V0 = rc2.reservoirs[1].state[0];
        Steps(run, t, t);
        const SP_class& sp = rc2.reservoirs[1];
        EXPECT_NEAR(sp.state[0] - V0,
                    sp.Term(B_QIN, 0) - sp.Term(B_QOUT, 0) - sp.Term(B_IRRIG, 0) - sp.Term(B_ABSTR, 0), 1e-6);
        // What AL 1 takes [m3/s] arrives at ZL 1 (entry n + 1), in mm over the channel's area.
        const double taken = rc1.abstractions[1].values[0];
        const double arrived = run.module->net.flows.f(0, n + 1);
        const double area = run.module->descriptions[3]->desc.channels[3].params.area;
        EXPECT_NEAR(MmToM3s(arrived, area, 60), taken, 1e-9 * taken + 2e-9 * taken) << t;
        EXPECT_GT(taken, 0);
    }
    run.module->ReleaseModule();
    const auto rows = Tail(run.dir.file("res1.txt"), 30);
    EXPECT_EQ(std::count(rows[0].begin(), rows[0].end(), '\t'), 33);
    EXPECT_EQ(Tail(run.dir.file("ab2.txt"), 30)[0].substr(0, 4), "2000");
}

TEST(RoutingElements, RestartContinuesExactly) {
    const int N = 12;
    const std::string section = Network(2);
    modulerun straight(kCodes, kShares);
    ASSERT_EQ(Start(straight, section, 0, 0), 0) << straight.Output();
    Steps(straight, 0, 2 * N - 1);
    straight.module->ReleaseModule();
    std::string state;
    {
        modulerun first(kCodes, kShares);
        ASSERT_EQ(Start(first, section, 0, 0), 0) << first.Output();
        Steps(first, 0, N - 1);
        first.module->ReleaseModule();
        state = testsupport::ReadFile(first.dir.file("state.ftz"));
    }
    modulerun second(kCodes, kShares);
    ASSERT_EQ(Start(second, section, N, 1, state), 0) << second.Output();
    Steps(second, N, 2 * N - 1);
    second.module->ReleaseModule();
    for (const char* file : {"qstat.txt", "res1.txt", "ab2.txt"})
        EXPECT_EQ(Tail(straight.dir.file(file), N), Tail(second.dir.file(file), N)) << file;
    EXPECT_EQ(testsupport::ReadFile(straight.dir.file("state.ftz")), testsupport::ReadFile(second.dir.file("state.ftz")));

    // A state of another network is refused with 71 naming the position.
    struct {
        std::string section;
        const char* name;
    } changed[] = {{Network(3), "sub-intervals"}, {Network(2, false), "reservoir count"},
                   {Network(2, true, true), "tributary order"}};
    for (const auto& c : changed) {
        modulerun other(kCodes, kShares);
        EXPECT_EQ(Start(other, c.section, N, 1, state), 71) << c.name << other.Output();
        EXPECT_NE(other.Output().find("(position "), std::string::npos) << other.Output();
    }
}

TEST(RoutingElements, EqualConcentrationStaysEverywhere) {
    modulerun run(kCodes, kShares);
    run.UseTracers(1);
    std::string section = Network(2);
    section.replace(section.find("C0 = 0"), 6, "C0 = 3");
    ASSERT_EQ(Start(run, section, 0, 0), 0) << run.Output();
    Steps(run, 0, 40);
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(run.module->net.flows.f(1, i), 3, 1e-12) << i;
    EXPECT_NEAR(run.module->descriptions[2]->reservoirs[1].state[1], 3, 1e-12);
    EXPECT_NEAR(run.module->descriptions[1]->abstractions[1].values[1], 3, 1e-12);
    run.module->ReleaseModule();
    EXPECT_NE(testsupport::ReadFile(run.dir.file("t1_routi.txt")).find("tracer concentration for tracer 1 (t1_)"),
              std::string::npos);
}
