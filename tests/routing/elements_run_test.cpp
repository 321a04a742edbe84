// Abstractions and reservoirs in the running module: the intern abstraction's water
// arrives at its inflow, the reservoir rows balance, and a run continues exactly
// from its storage file.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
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

// An intern abstraction from a reservoir (AL 1 moved into the description of SP 1) hands
// its inflow the water at the reservoir's concentration, at which the reservoir gave it
// up: the runoff brings 3 g/m3, the reservoir starts at 0. Before, the inflow took the
// concentration of the river flowing into the reservoir, and tracer was made.
TEST(RoutingElements, InternAbstractionFromAReservoirCarriesItsConcentration) {
    modulerun run(kCodes, kShares);
    run.UseTracers(1);
    std::string section = Network(2);
    const std::string al = "\nAL 1 = intern 0.5 0.3 20 m3/s";
    section.erase(section.find(al), al.size());
    section.insert(section.find("\nSP 1 file"), al);
    ASSERT_EQ(Start(run, section, 0, 0), 0) << run.Output();
    auto& rc = *run.module->descriptions[2];
    ASSERT_EQ(rc.abstractions.size(), 3u);
    const int n = run.module->net.n;
    for (int t = 0; t < 10; ++t) {
        const double before = rc.reservoirs[1].state[1];
        Steps(run, t, t);
        EXPECT_GT(run.module->net.flows.f(0, n + 1), 0) << t;
        EXPECT_LT(before, 3) << t;
        EXPECT_EQ(run.module->net.flows.f(1, n + 1), before) << t;
        for (int s = 1; s <= run.module->descriptions[2]->desc.S; ++s)
            EXPECT_EQ(run.module->net.flows.g(1, s, n + 1), before) << t;
    }
    run.module->ReleaseModule();
}

namespace {

// Runs 2N steps straight, and N steps whose state (`state`) a rerun of N more steps
// starts from, with `tracers` tracers and the runoff of `steps`: the rerun's tables and
// end state must equal the straight run's.
void SplitRunEqualsStraight(const std::string& section, int N, int tracers, void (*steps)(modulerun&, int, int),
                            const std::vector<const char*>& files, std::string& state) {
    // One run at a time: a run works in its own folder.
    std::vector<std::vector<std::string>> tails;
    std::string endState;
    {
        modulerun straight(kCodes, kShares);
        if (tracers) straight.UseTracers(tracers);
        ASSERT_EQ(Start(straight, section, 0, 0), 0) << straight.Output();
        steps(straight, 0, 2 * N - 1);
        straight.module->ReleaseModule();
        for (const char* file : files) tails.push_back(Tail(straight.dir.file(file), N));
        endState = testsupport::ReadFile(straight.dir.file("state.ftz"));
    }
    {
        modulerun first(kCodes, kShares);
        if (tracers) first.UseTracers(tracers);
        ASSERT_EQ(Start(first, section, 0, 0), 0) << first.Output();
        steps(first, 0, N - 1);
        first.module->ReleaseModule();
        state = testsupport::ReadFile(first.dir.file("state.ftz"));
    }
    modulerun second(kCodes, kShares);
    if (tracers) second.UseTracers(tracers);
    ASSERT_EQ(Start(second, section, N, 1, state), 0) << second.Output();
    steps(second, N, 2 * N - 1);
    second.module->ReleaseModule();
    for (size_t k = 0; k < files.size(); ++k) EXPECT_EQ(tails[k], Tail(second.dir.file(files[k]), N)) << files[k];
    EXPECT_EQ(endState, testsupport::ReadFile(second.dir.file("state.ftz")));
}

}  // namespace

TEST(RoutingElements, RestartContinuesExactly) {
    const int N = 12;
    const std::string section = Network(2);
    std::string state;
    SplitRunEqualsStraight(section, N, 0, Steps, {"qstat.txt", "res1.txt", "ab2.txt"}, state);
    if (HasFatalFailure()) return;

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
    modulerun traced(kCodes, kShares);
    traced.UseTracers(1);
    EXPECT_EQ(Start(traced, section, N, 1, state), 71) << traced.Output();
    EXPECT_NE(traced.Output().find("(position "), std::string::npos) << traced.Output();
}

// Values of the routing block are read whole, as every block of the storage content
// file: a decimal comma or letters after the digits are no number (not the number before
// them), and a negative channel outflow, which a run that takes no water from its rivers
// never writes, is refused; where water is taken (an abstraction) it is a state the run
// writes itself and stays accepted, as does a rounding below 0.
TEST(RoutingElements, StorageBlockValuesAreReadWhole) {
    // No abstraction, no inflow, no irrigation: the channels only ever carry runoff.
    std::ostringstream o;
    o << SectionHead(1, 60, 2) << "TG 2 (AE=250, AF=1)\nOL 1 " << ChannelValues(8, 30, 90000, 100, 0.5)
      << "\nTG 4 (AE=550, AF=1)\nSUMTRIB 3&5 " << ChannelValues(4, 12, 20000, 300)
      << "\nSP 1 file = res1.txt V0 = 2e5 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 300\nTG 6 (AE=1000, AF=1)\nOL 2 "
      << ChannelValues(5, 20, 30000, 250) << "\nOL 4 " << ChannelValues(5, 20, 30000, 550)
      << "\n\n[abstraction_rule_reservoir_1]\n3\n0 0\n1e5 1\n1e6 20\n";
    const std::string plain = o.str(), taking = Network(2);
    auto stateOf = [](const std::string& section) {
        modulerun run(kCodes, kShares);
        EXPECT_EQ(Start(run, section, 0, 0), 0) << run.Output();
        Steps(run, 0, 5);
        run.module->ReleaseModule();
        return testsupport::ReadFile(run.dir.file("state.ftz"));
    };
    // The first word of the first line holding label becomes value.
    auto spoilt = [](std::string text, const std::string& label, const std::string& value) {
        const size_t at = text.find(label);
        EXPECT_NE(at, std::string::npos) << label;
        const size_t b = text.rfind('\n', at) + 1, e = text.find(' ', b);
        return text.replace(b, e - b, value);
    };
    const std::string plainState = stateOf(plain), takingState = stateOf(taking);
    const struct {
        const char* name;
        const std::string& section;
        std::string state;
        int code;
        const char* message;
    } cases[] = {
        {"as written", plain, plainState, 0, ""},
        {"a reservoir volume with a decimal comma", plain, spoilt(plainState, "(reservoir 1)", "200000,5"), 71,
         "error reading reservoir state in file"},
        {"a channel outflow with letters after its digits", plain, spoilt(plainState, ".Qaus[subchannel 1]", "0.5mm"),
         71, "\"0.5mm\" is no number"},
        {"a negative channel outflow", plain, spoilt(plainState, ".Qaus[subchannel 1]", "-0.2"), 71,
         "outflow 1 of sub-channel 1 is -0.2; it must be 0 or more"},
        {"a channel outflow a rounding below 0", plain, spoilt(plainState, ".Qaus[subchannel 1]", "-1e-17"), 0, ""},
        {"a negative channel outflow where an abstraction takes water", taking,
         spoilt(takingState, ".Qaus[subchannel 1]", "-0.2"), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modulerun run(kCodes, kShares);
        EXPECT_EQ(Start(run, c.section, 6, 1, c.state), c.code) << run.Output();
        EXPECT_NE(run.Output().find(c.message), std::string::npos) << run.Output();
    }
}

namespace {

// Steps first..last with a tracer concentration of the runoff that changes with time
// and sub-basin.
void TracedSteps(modulerun& run, int first, int last) {
    for (int t = first; t <= last; ++t) {
        for (int i = 1; i <= 6; ++i) {
            run.qgStore[0][i] = 0.5 + 0.3 * std::sin(t * 0.7 + i) + 0.1 * i;
            run.qgStore[1][i] = 2 + std::sin(t * 0.3 + 2 * i);
        }
        run.module->RunTimeStep(t % 24, 1 + t / 24, 1, 2000);
    }
}

}  // namespace

TEST(RoutingElements, RestartCarriesTheTracerOfTheChannelsRetention) {
    // The channels' retention holds water of earlier steps' concentrations: a rerun from
    // the state continues the straight run's concentrations exactly. A state without
    // them (an older version's) starts them from the last outflows' with a WARNING; a
    // broken value is refused.
    const int N = 12;
    const std::string section = Network(2);
    std::string state;
    SplitRunEqualsStraight(section, N, 1, TracedSteps, {"qstat.txt", "res1.txt", "ab2.txt", "t1_routi.txt"}, state);
    if (HasFatalFailure()) return;
    ASSERT_NE(state.find(" R1="), std::string::npos) << state;
    // Every chain of the external inflow stands on its own lines: its header line holds
    // the tracer/flow index and the chain's number only.
    std::istringstream lines(state);
    int inflowChains = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("(tracer/flow index and external inflow)") != std::string::npos) {
            std::istringstream words(line.substr(0, line.find('(')));
            int count = 0;
            for (std::string w; words >> w;) ++count;
            EXPECT_EQ(count, 2) << line;
            ++inflowChains;
        }
    EXPECT_EQ(inflowChains, 2 * 2) << state;  // flow and one tracer of each of the two inflows

    modulerun older(kCodes, kShares);
    older.UseTracers(1);
    ASSERT_EQ(Start(older, section, N, 1, std::regex_replace(state, std::regex(" R1=\\S+"), "")), 0)
        << older.Output();
    EXPECT_NE(older.Output().find("holds no tracer concentrations of the river channels' retention"),
              std::string::npos)
        << older.Output();
    std::string broken = state;
    broken.replace(broken.find(" R1=") + 4, 1, "x");
    modulerun spoiled(kCodes, kShares);
    spoiled.UseTracers(1);
    EXPECT_EQ(Start(spoiled, section, N, 1, broken), 71) << spoiled.Output();
    EXPECT_NE(spoiled.Output().find("error reading retention tracer concentration"), std::string::npos)
        << spoiled.Output();
}

TEST(RoutingElements, EqualConcentrationStaysEverywhere) {
    modulerun run(kCodes, kShares);
    run.UseTracers(1);
    for (double& c : run.qgStore[1]) c = 3;  // the channels start filled at 3 too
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

namespace {

// A grid of R rows and C columns (4 x 4 unless given) whose rows 3 to R hold lake 1 in
// sub-basin 2, with the soil's and the meteorology's grids in the registry from entry 1.
struct lakegrids {
    const int R, C;
    std::vector<std::vector<double>> store;
    std::vector<std::vector<double*>> rows;
    gridmatrix ponding = nullptr, prec = nullptr, evap = nullptr;

    explicit lakegrids(modulerun& run, int nrows = 4, int ncols = 4) : R(nrows), C(ncols) {
        run.settings.nrows = R;
        run.settings.ncols = C;
        run.settings.lastRow = R;
        run.settings.cellsize = 100;
        store.reserve(8);
        rows.reserve(8);
        auto add = [&](const char* id, double v) {
            store.emplace_back(static_cast<size_t>(R) * (C + 1), v);
            rows.emplace_back(R + 1, nullptr);
            for (int r = 1; r <= R; ++r) rows.back()[r] = store.back().data() + (r - 1) * (C + 1);
            gridtableentry& e = run.grids.entries[static_cast<int>(rows.size())];
            e.grid = rows.back().data();
            e.inUse = true;
            e.identifier = e.fileName = id;
            return e.grid;
        };
        gridmatrix zones = add("zonegrid_soilmodel", 1), codes = add("lake_codes", -9999);
        ponding = add("ponding_storage", 0);
        gridmatrix maxPond = add("max_ponding_storage", 0), dem = add("[elevation_model]", 50);
        prec = add("precipitation", 2);
        evap = add("real_transpiration0", 1);
        for (int r = 3; r <= R; ++r)
            for (int c = 1; c <= C; ++c) {
                zones[r][c] = 2;
                codes[r][c] = 1;
                dem[r][c] = 45 + 0.5 * r + 0.25 * c;
                maxPond[r][c] = (50 - dem[r][c]) * 1000;
            }
    }
    // The soil's part of a step: the wet lake cells change by exactly PREC - ETR.
    void Soil() {
        for (int r = 3; r <= R; ++r)
            for (int c = 1; c <= C; ++c)
                if (ponding[r][c] > 0) ponding[r][c] += prec[r][c] - evap[r][c];
    }
};

const std::string kLakeSection = SectionHead(1, 60, 2) + "TG 2 (AE=6, AF=1)\nOL 1 " + ChannelValues(3, 3, 5000, 4) +
                                 "\nSP 1 file = lake1.txt V0 = 6e4 C0 = 0 0 0 0 0 0 0 0 0\n\n"
                                 "[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 5\n\n[lake_model]\n1\nx\nx\nx\n0\n";

void LakeSteps(modulerun& run, lakegrids& g, int first, int last) {
    for (int t = first; t <= last; ++t) {
        run.qgStore[0][1] = run.qgStore[0][2] = 1.0 + 0.1 * (t % 5);
        g.Soil();
        run.module->RunTimeStep(t % 24, 1 + t / 24, 6, 2001);
    }
}

}  // namespace

TEST(RoutingElements, LakeOnItsCells) {
    modulerun run({1, 2}, {0.4, 0.6}, 10);
    lakegrids g(run);
    ASSERT_EQ(run.Build(kLakeSection), 0) << run.Output();
    run.module->SetQgArrays(run.qg.data());
    run.module->InitLakeModel(0);
    run.module->InitRouting();
    SP_class& lake = run.module->descriptions[1]->reservoirs[1];
    ASSERT_TRUE(lake.isLake);
    EXPECT_NEAR(lake.lake.Sum(lake.cellSums), 6e4, 1e-6);
    for (int t = 0; t < 24; ++t) {
        const double L0 = lake.lake.level;
        LakeSteps(run, g, t, t);
        int inBracket = 0;
        for (const lakecell& c : lake.lake.cells) inBracket += std::fabs(c.ground - L0) <= 0.01;
        EXPECT_LE(std::fabs(lake.Term(B_ERR, 0)), 100 * 100 * 0.01 / 4 * inBracket + 1e-6) << t;
        EXPECT_GT(lake.Term(B_PREC, 0), 0);
        for (const lakecell& c : lake.lake.cells)
            EXPECT_NEAR(g.ponding[c.row][c.col], std::max(0.0, (lake.lake.level - c.ground) * 1000), 1e-9);
    }
    run.module->ReleaseModule();
    EXPECT_NE(testsupport::ReadFile("W_V_Table_01.dat").find("waterlevel-volume-table lake 1"), std::string::npos);
    EXPECT_EQ(Tail(run.dir.file("lake1.txt"), 24).size(), 24u);
}

// The soil's tracer stacks (levels 0..2 per cell, one block per row) registered as the
// soil registers them; level 0 is the water on the cell's surface.
struct soilstacks {
    std::vector<std::vector<double>> values;
    std::vector<std::vector<double*>> cols;
    std::vector<std::vector<double**>> rows;

    soilstacks(modulerun& run, int R, int C, int T) {
        for (int t = 1; t <= T; ++t) {
            values.emplace_back(static_cast<size_t>(R + 1) * (C + 1) * 3);
            cols.emplace_back(static_cast<size_t>(R + 1) * (C + 1));
            rows.emplace_back(R + 1);
            for (int r = 1; r <= R; ++r) {
                rows.back()[r] = cols.back().data() + r * (C + 1);
                for (int c = 1; c <= C; ++c) {
                    rows.back()[r][c] = values.back().data() + (r * (C + 1) + c) * 3;
                    for (int k = 0; k <= 2; ++k) rows.back()[r][c][k] = 1000 * t + 100 * r + 10 * c + k;
                }
            }
            gridtableentry& e = run.grids.entries[7 + t];  // after the lake grids
            e.stack = rows.back().data();
            e.stackLevels = 2;
            e.inUse = true;
            e.identifier = e.fileName = "concstor_tracer_" + std::to_string(t) + "_unsatzon_model";
        }
    }
    double& at(int t, int r, int c, int k) { return rows[static_cast<size_t>(t - 1)][r][c][k]; }
};
double At(const std::vector<std::vector<double>>& v, int C, int t, int r, int c, int k) {
    return v[static_cast<size_t>(t - 1)][static_cast<size_t>((r * (C + 1) + c) * 3 + k)];
}

// The lake's tracer is that of the water on its cells (level 0 of the soil's stacks):
// "con" (a concentration) at 1 in rain, inflow and lake stays 1 on every wet cell, "mas"
// (concentration x mm, staying behind where water evaporates) closes its mass balance
// step by step, and no other cell or level changes. The grid has more rows than columns.
TEST(RoutingElements, LakeTracerIsThatOfTheWaterOnItsCells) {
    const int R = 7, C = 3;
    modulerun run({1, 2}, {0.4, 0.6}, 10);
    run.UseTracers(2);
    run.tracerTable[1].evaporating = 1;
    lakegrids g(run, R, C);
    soilstacks s(run, R, C, 2);
    const std::vector<std::vector<double>> before = s.values;
    std::string section = kLakeSection;
    section.replace(section.find("C0 = 0 0"), 8, "C0 = 1 1");
    ASSERT_EQ(run.Build(section), 0) << run.Output();
    run.module->SetQgArrays(run.qg.data());
    run.module->InitLakeModel(0);
    run.module->InitRouting();
    SP_class& lake = run.module->descriptions[1]->reservoirs[1];
    ASSERT_TRUE(lake.isLake);
    const double a = 100 * 100;
    auto cellMass = [&] {  // "mas" on the lake's cells [g = m3 x mg/l]
        double m = 0;
        for (const lakecell& c : lake.lake.cells) m += s.at(2, c.row, c.col, 0) * a / 1000;
        return m;
    };
    for (int t = 0; t < 24; ++t) {
        SCOPED_TRACE(t);
        run.qgStore[0][1] = run.qgStore[0][2] = 1.0 + 0.1 * (t % 5);
        for (int k = 1; k <= 2; ++k) run.qgStore[k][1] = run.qgStore[k][2] = 1.0;
        // The soil's part: rain at 1 mg/l into the ponded water, evaporation takes "con"
        // with the water and leaves "mas" behind.
        double rain = 0;
        for (const lakecell& c : lake.lake.cells) {
            double& p = g.ponding[c.row][c.col];
            if (p <= 0) continue;
            const double P = g.prec[c.row][c.col], E = g.evap[c.row][c.col];
            double& con = s.at(1, c.row, c.col, 0);
            con = (con * p + P) / (p + P);
            s.at(2, c.row, c.col, 0) += P;
            rain += P * a / 1000;
            p += P - E;
        }
        const double m0 = cellMass();
        run.module->RunTimeStep(t % 24, 1 + t / 24, 6, 2001);
        const double in = lake.Term(B_QIN, 0), out = lake.Term(B_QOUT, 0);
        ASSERT_GT(out, 0);
        EXPECT_NEAR(cellMass(), m0 + in * 1.0 - out * lake.state[2], 1e-9 * (m0 + rain));
        EXPECT_NEAR(lake.state[1], 1, 1e-12);
        EXPECT_GT(lake.state[2], 1);
        for (const lakecell& c : lake.lake.cells) {
            const double p = g.ponding[c.row][c.col];
            EXPECT_NEAR(s.at(1, c.row, c.col, 0), p > 0 ? 1.0 : 0.0, 1e-12) << c.row << " " << c.col;
            EXPECT_NEAR(s.at(2, c.row, c.col, 0), p * lake.state[2], 1e-9) << c.row << " " << c.col;
        }
    }
    int lakeCells = 0;
    for (int t = 1; t <= 2; ++t)
        for (int r = 1; r <= R; ++r)
            for (int c = 1; c <= C; ++c)
                for (int k = 0; k <= 2; ++k) {
                    if (r >= 3 && k == 0) {
                        lakeCells += t == 1;
                        continue;
                    }
                    EXPECT_EQ(s.at(t, r, c, k), At(before, C, t, r, c, k))
                        << "tracer " << t << " cell " << r << " " << c << " level " << k;
                }
    EXPECT_EQ(lakeCells, static_cast<int>(lake.lake.cells.size()));
}

namespace {
// Builds the lake section, starts the lake and the routing, and hands the module a
// demand table for the two sub-basins with sub-basin 2's share of its description.
void StartIrrigatedLake(modulerun& run, const std::string& section, std::vector<irrigationdemand>& demand) {
    ASSERT_EQ(run.Build(section), 0) << run.Output();
    run.module->SetQgArrays(run.qg.data());
    run.module->InitLakeModel(0);
    run.module->InitRouting();
    demand.assign(3, irrigationdemand{});
    run.module->SetIrrigationDemand(demand.data());
    demand[2].share = run.module->net.fraction[2];
}
}  // namespace

// Irrigation took the lake's whole volume, which the routing offered it at the last
// step, and the lake's cells lost half their water before this step's routing: the lake
// gives what it holds, the river at the outlet owes the rest (and pays it from the next
// steps' flow), and the lake's row closes: no water is made.
TEST(RoutingElements, LakeIrrigationBeyondItsWaterIsOwedByTheRiver) {
    modulerun run({1, 2}, {0.4, 0.6}, 10);
    lakegrids g(run);
    std::vector<irrigationdemand> demand;
    ASSERT_NO_FATAL_FAILURE(StartIrrigatedLake(run, kLakeSection, demand));
    routingnetwork& net = run.module->net;
    SP_class& lake = run.module->descriptions[1]->reservoirs[1];
    const double Af = run.module->descriptions[1]->desc.area / run.module->descriptions[1]->desc.factorTG;
    LakeSteps(run, g, 0, 1);
    const double V = lake.state[0];
    ASSERT_NEAR(net.maxirrigFromReservoirs[0][2] * Af * 1000, V, 1e-6 * V);  // the offer, taken whole
    demand[2].demand = net.maxirrigFromReservoirs[0][2];  // what the cells received, all from the lake
    demand[2].count = 1;
    double left = 0;
    for (const lakecell& c : lake.lake.cells) left += (g.ponding[c.row][c.col] *= 0.5) / 1000 * 100 * 100;
    ASSERT_GT(left, 0);
    int inBracket = 0;
    for (const lakecell& c : lake.lake.cells) inBracket += std::fabs(c.ground - lake.lake.level) <= 0.01;
    run.qgStore[0][1] = run.qgStore[0][2] = 1.0;
    run.module->RunTimeStep(2, 1, 6, 2001);
    EXPECT_NEAR(lake.Term(B_IRRIG, 0), left, 1e-6 * V);
    EXPECT_LE(std::fabs(lake.Term(B_ERR, 0)), 100 * 100 * 0.01 / 4 * inBracket + 1e-6);
    ASSERT_GT(net.irrigationOwed.size(), 2u);
    EXPECT_NEAR(net.irrigationOwed[2] * Af * 1000, V - left, 1e-6 * V);
    // Later steps without irrigation pay it back from the lake's inflow.
    for (int t = 3; t < 30 && net.irrigationOwed[2] > 0; ++t) {
        net.maxirrigFromReservoirs[0][2] = demand[2].demand = 0;
        run.qgStore[0][1] = run.qgStore[0][2] = 1.0;
        run.module->RunTimeStep(t, 1, 6, 2001);
    }
    EXPECT_EQ(net.irrigationOwed[2], 0);
}

// The lake's cells lost water since its last step, so the lake holds less than its
// abstraction, reckoned from the lake's volume at that step, asks for. The abstraction
// gets what the lake holds, no more: what it delivers is what the lake's row books, and
// the row closes. In the steps before, the lake holds enough and gives what is asked.
TEST(RoutingElements, LakeAbstractionGetsNoMoreThanTheLakeHolds) {
    modulerun run({1, 2}, {0.4, 0.6}, 10);
    lakegrids g(run);
    std::string section = kLakeSection;
    section.insert(section.find("SP 1"), "AL 1 = extern ab1.txt 0 0.9 1e9 mm\n");
    ASSERT_EQ(run.Build(section), 0) << run.Output();
    run.module->SetQgArrays(run.qg.data());
    run.module->InitLakeModel(0);
    run.module->InitRouting();
    routingclass& rc = *run.module->descriptions[1];
    const SP_class& lake = rc.reservoirs[1];
    const AL_class& al = rc.abstractions[1];
    const double Af = rc.desc.area / rc.desc.factorTG;
    for (int t = 0; t < 6; ++t) {
        SCOPED_TRACE(t);
        const double V0 = lake.state[0];
        run.qgStore[0][1] = run.qgStore[0][2] = 1.0;
        g.Soil();
        if (t == 3)  // seepage: the cells lose four fifths of their water
            for (const lakecell& c : lake.lake.cells) g.ponding[c.row][c.col] *= 0.2;
        double held = 0;
        for (const lakecell& c : lake.lake.cells) held += std::max(0.0, g.ponding[c.row][c.col]) / 1000 * 100 * 100;
        int inBracket = 0;
        for (const lakecell& c : lake.lake.cells) inBracket += std::fabs(c.ground - lake.lake.level) <= 0.01;
        run.module->RunTimeStep(t % 24, 1 + t / 24, 6, 2001);
        const double asked = 0.9 * M3sToMm(V0 / 3600, Af, 60) * Af * 1000;  // 90 % of the volume, in m3
        const double delivered = al.values[0] * 3600;
        EXPECT_NEAR(delivered, lake.Term(B_ABSTR, 0), 1e-9 * V0);
        EXPECT_LE(delivered, held * (1 + 1e-12));
        EXPECT_NEAR(delivered, std::min(asked, held), 1e-6 * V0);
        EXPECT_LE(std::fabs(lake.Term(B_ERR, 0)), 100 * 100 * 0.01 / 4 * inBracket + 1e-6);
        if (t == 3) {
            EXPECT_LT(held, asked) << "the lake should hold less than is asked";
        }
    }
}

TEST(RoutingElements, LakeRestartContinuesExactly) {
    const int N = 10;
    auto start = [](modulerun& run, int t, int mode) {
        // A restart reads the lake from the cells the soil restored (readgrids 1).
        std::string section = kLakeSection;
        if (mode == 1) section.replace(section.rfind("0\n"), 2, "1\n");
        ASSERT_EQ(run.Build(section, t % 24, 1 + t / 24, 6, 2001, mode), 0) << run.Output();
        run.module->SetQgArrays(run.qg.data());
        run.module->InitLakeModel(0);
        run.module->InitRouting();
        run.module->ReadStorageContent("state.ftz", mode);
    };
    modulerun straight({1, 2}, {0.4, 0.6}, 10);
    lakegrids gs(straight);
    start(straight, 0, 0);
    LakeSteps(straight, gs, 0, 2 * N - 1);
    straight.module->ReleaseModule();
    std::string state;
    std::vector<double> ponding;
    {
        modulerun first({1, 2}, {0.4, 0.6}, 10);
        lakegrids g(first);
        start(first, 0, 0);
        LakeSteps(first, g, 0, N - 2);
        // The soil writes its ponded water at the end of its part of the last step, before
        // the routing moves the lake's inflow and outflow onto the cells.
        first.qgStore[0][1] = first.qgStore[0][2] = 1.0 + 0.1 * ((N - 1) % 5);
        g.Soil();
        ponding = g.store[2];
        first.module->RunTimeStep((N - 1) % 24, 1 + (N - 1) / 24, 6, 2001);
        first.module->ReleaseModule();
        state = testsupport::ReadFile(first.dir.file("state.ftz"));
    }
    modulerun second({1, 2}, {0.4, 0.6}, 10);
    lakegrids g(second);
    g.store[2] = ponding;
    testsupport::WriteFile(second.dir.file("state.ftz"), state);
    start(second, N, 1);
    LakeSteps(second, g, N, 2 * N - 1);
    second.module->ReleaseModule();
    EXPECT_EQ(Tail(straight.dir.file("lake1.txt"), N), Tail(second.dir.file("lake1.txt"), N));
    EXPECT_EQ(Tail(straight.dir.file("qstat.txt"), N), Tail(second.dir.file("qstat.txt"), N));
    EXPECT_EQ(gs.store[2], g.store[2]);
}

TEST(RoutingElements, BadElementsEndWithTheirCode) {
    const std::string head = SectionHead(1, 60, 2);
    const std::string ol = ChannelValues(3, 3, 5000, 100);
    const std::string sp = "SP 1 file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0\n";
    const std::string rule = "\n[abstraction_rule_reservoir_1]\n2\n0 0\n10 1\n";
    struct {
        const char* name;
        std::string section;
        int code;
        const char* says;
    } cases[] = {
        {"no rule section", head + "TG 2 (AE=1, AF=1)\n" + sp, 34, "[abstraction_rule_reservoir_1] not found"},
        {"bad rule row", head + "TG 2 (AE=1, AF=1)\n" + sp + "\n[abstraction_rule_reservoir_1]\n2\n0 0\n10\n", 29,
         "line"},
        {"unknown target", head + "TG 2 (AE=1, AF=1)\n" + sp +
                               "\n[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 4; "
                               "ChannelWidth = 1; ChannelBottom = 0; ChannelLength = 9; RoughnessCoeff = 3 }\n",
         29, "HydraulicConnection"},
        {"result file is an input", head + "TG 2 (AE=1, AF=1)\nSP 1 file = zl.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0\n"
                                        "ZL 1 = extern zl.txt 1 5 " + ol + rule, 37, "is an input"},
        {"result file not creatable", head + "TG 2 (AE=1, AF=1)\nSP 1 file = no/such/dir.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0\n" + rule,
         37, "no/such/dir.txt"},
        {"second partner", head + "TG 2 (AE=1, AF=1)\nAL 1 = intern 0 1 9 mm\nTG 3 (AE=1, AF=1)\nAL 1 = intern 0 1 9 mm\n"
                                  "TG 6 (AE=1, AF=1)\nZL 1 = intern " + ol + "\n", 300, "already connected"},
        {"same outlet", head + "TG 2 (AE=1, AF=1)\nAL 1 = intern 0 1 9 mm\nZL 1 = intern " + ol + "\n", 301,
         "same routing-subbasin"},
        {"inflow without partner", head + "TG 2 (AE=1, AF=1)\nZL 1 = intern " + ol + "\n", 302, "no conenction"},
        {"abstraction without inflow", head + "TG 2 (AE=1, AF=1)\nAL 3 = intern 0 1 9 mm\n", 303, "AL 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modulerun run(kCodes, kShares);
        WriteInflow(run);
        const int e = Start(run, c.section, 0, 0);
        EXPECT_EQ(e, c.code) << run.Output();
        EXPECT_NE(run.Output().find(c.says), std::string::npos) << run.Output();
        if (c.code == 37 && std::string(c.name) == "result file is an input") {
            EXPECT_NE(testsupport::ReadFile(run.dir.file("zl.txt")).find("2000 1 1 0"), std::string::npos);
        }
    }
    // A missing storage file ends with 64; one without the routing block with 71.
    modulerun run(kCodes, kShares);
    EXPECT_EQ(Start(run, Network(2), 0, 1), 64) << run.Output();
    modulerun other(kCodes, kShares);
    EXPECT_EQ(Start(other, Network(2), 0, 1, "[unsatzon_model]\n1 2 3\n"), 71) << other.Output();
}

// Keys of an SP element and key lines of its rule section that the readers do not take
// as written, keys given twice and key lines after a blank line are named; the values
// are read as before.
TEST(RoutingElements, KeySlipsOfReservoirsAndRulesAreNamed) {
    const std::string head = SectionHead(1, 60, 2) + "TG 2 (AE=1, AF=1)\n";
    const std::string sp = "SP 1 file = r1.txt V0 = 1 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600\n";
    const std::string rule = "\n[abstraction_rule_reservoir_1]\n2\n0 0\n10 1\n";
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    const struct {
        const char* name;
        std::string section;
        const char* says;  // "": no WARNING about keys
        double dTmin, cap;
    } cases[] = {
        {"keys as written", head + sp + rule + "TargetCap = 0.5\n", "", 600, 0.5},
        {"element key in other case", head + replace(sp, "dTmin", "dtmin") + rule,
         "reservoir SP 1: \"dtmin\" is no key of an SP element and is not read (did you mean dTmin?)", 60, -1},
        {"element key twice", head + replace(sp, "V0 = 1", "V0 = 1 V0 = 5") + rule,
         "reservoir SP 1: V0 is given twice; the first is read", 600, -1},
        {"rule key misspelt", head + sp + rule + "Targetcap = 0.1\n",
         "\"Targetcap = 0.1\" of [abstraction_rule_reservoir_1] holds none of the keys TargetCap, WeekDays, "
         "start_hour, stop_hour and TableIndex and is not read (did you mean TargetCap?)",
         600, -1},
        {"rule key twice", head + sp + rule + "TargetCap = 3\nTargetCap = 2\n",
         "the key TargetCap of [abstraction_rule_reservoir_1] is given twice (first on line ", 600, 2},
        {"rule key after a blank line", head + sp + rule + "\nTargetCap = 2\n",
         "the key lines of [abstraction_rule_reservoir_1] end at this blank line; this line after it is left "
         "unread: line ",
         600, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modulerun run(kCodes, kShares);
        ASSERT_EQ(Start(run, c.section, 0, 0), 0) << run.Output();
        const SP_class& r = run.module->descriptions[1]->reservoirs[1];
        EXPECT_EQ(r.dTmin, c.dTmin);
        EXPECT_EQ(r.rules.targetCap[1], c.cap);
        if (*c.says) {
            EXPECT_NE(run.Output().find(c.says), std::string::npos) << c.says << "\n" << run.Output();
        } else {
            EXPECT_EQ(run.Output().find("is no key"), std::string::npos) << run.Output();
        }
    }
}

// Every lake cell (a lake code of 0 or more) belongs to the lake of the SP element
// with its number: a code no element carries is refused, as a lake no cell carries is.
TEST(RoutingElements, LakeCodeOfNoElementIsRefused) {
    const struct {
        const char* name;
        double code;  // of the cell at row 1, column 1 (sub-basin 1)
        int error;
    } cases[] = {{"nodata", -9999, 0}, {"below 0: no lake cell", -1, 0}, {"code of no element", 2, 224},
                 {"code 0", 0, 224}, {"fraction of the lake's number", 1.5, 224}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modulerun run({1, 2}, {0.4, 0.6}, 10);
        lakegrids g(run);
        run.grids.entries[2].grid[1][1] = c.code;
        ASSERT_EQ(run.grids.entries[2].identifier, "lake_codes");
        EXPECT_EQ(run.Build(kLakeSection), c.error) << run.Output();
        if (c.error) {
            EXPECT_NE(run.Output().find("the grid \"lake_codes\" gives the cell at row 1, column 1 the lake code"),
                      std::string::npos)
                << run.Output();
        }
    }
    // A readgrids value beyond 0 and 1 is read as 1, which a WARNING says.
    modulerun run({1, 2}, {0.4, 0.6}, 10);
    lakegrids g(run);
    std::string section = kLakeSection;
    section.replace(section.rfind("0\n"), 2, "2\n");
    ASSERT_EQ(run.Build(section), 0) << run.Output();
    EXPECT_EQ(run.module->readgrids, 2);
    EXPECT_NE(run.Output().find("readgrids 2 of [lake_model] is no value of its set (0: the lakes start from V0 of "
                                "their SP element, 1: from the ponded water read as the soil's start state); it is "
                                "read as 1"),
              std::string::npos)
        << run.Output();
}

// The tracer river irrigation was given that the river still owes goes into the state
// (lines "tracer owed" after the sub-basin lines of [routing_irrigation]) and a restart
// owes it again; a state without those lines (an older version's) owes none, and a
// value that is no number is refused with 71.
TEST(RoutingElements, TracerOwedToIrrigationIsKeptInTheState) {
    std::vector<irrigationdemand> demand(kCodes.size() + 1);
    std::string state;
    {
        modulerun run(kCodes, kShares);
        run.UseTracers(1);
        ASSERT_EQ(Start(run, Network(2), 0, 0), 0) << run.Output();
        run.module->SetIrrigationDemand(demand.data());
        Steps(run, 0, 1);
        routingnetwork& net = run.module->net;
        ASSERT_EQ(net.tracerOwed.size(), 2u);
        net.tracerOwed[1][3] = 0.25;
        net.tracerOwed[1][5] = -0.5;
        run.module->ReleaseModule();
        state = testsupport::ReadFile(run.dir.file("state.ftz"));
    }
    size_t lines = 0;
    for (size_t at = state.find("(tracer owed:"); at != std::string::npos; at = state.find("(tracer owed:", at + 1))
        ++lines;
    EXPECT_EQ(lines, kCodes.size()) << state;

    // A restart reads the state (the irrigation block once irrigation is wired).
    auto restart = [&](const std::string& text, int& code) {
        auto run = std::make_unique<modulerun>(kCodes, kShares);
        run->UseTracers(1);
        code = Start(*run, Network(2), 2, 1, text);
        if (code) return run;
        run->module->SetIrrigationDemand(demand.data());
        try {
            run->module->ReadStorageContent("state.ftz", 1);
        } catch (int c) {
            code = c;
        }
        return run;
    };
    int code = 0;
    {
        auto run = restart(state, code);
        ASSERT_EQ(code, 0) << run->Output();
        EXPECT_EQ(run->module->net.tracerOwed[1][3], 0.25);
        EXPECT_EQ(run->module->net.tracerOwed[1][5], -0.5);
    }
    std::string older = state;
    for (size_t at; (at = older.find("(tracer owed:")) != std::string::npos;) {
        const size_t begin = older.rfind('\n', at) + 1;
        older.erase(begin, older.find('\n', at) + 1 - begin);
    }
    {
        auto run = restart(older, code);
        ASSERT_EQ(code, 0) << run->Output();
        EXPECT_EQ(run->module->net.tracerOwed[1][3], 0);
        EXPECT_EQ(run->module->net.tracerOwed[1][5], 0);
    }
    std::string spoiled = state;
    const size_t line = spoiled.rfind('\n', spoiled.find("(tracer owed:")) + 1;
    spoiled.replace(spoiled.find(' ', line) + 1, 1, "x");
    {
        auto run = restart(spoiled, code);
        EXPECT_EQ(code, 71);
        EXPECT_NE(run->Output().find("not a finite number"), std::string::npos) << run->Output();
    }
    spoiled = state;
    spoiled.replace(spoiled.find(' ', line) + 1, 1, "1e300 ");
    {
        auto run = restart(spoiled, code);
        EXPECT_EQ(code, 71);
        EXPECT_NE(run->Output().find("\"1e300\", not a finite number within"), std::string::npos) << run->Output();
    }
}

// A lake that irrigation empties every step (it takes the lake's whole offer, which the
// cells' evaporation has lowered since, so the river owes the rest), beside a river at
// its outlet that irrigation takes most of. Three tracers, 1 in every source: "con" leaves
// with evaporating water, "mas" stays behind, and a radioactive twin of "mas" (half-life
// one day). "con" stays 1 in the lake and in all the lake and the river offer the fields.
// The river's flow has no evaporation and gives its irrigation water at the
// concentrations the fields had it at, so the lake's inflow carries 1 and the difference
// the river's debt made: with it the lake's "mas" balance closes step by step (the
// fields' receipt at what the lake offered, less what the river owes, and the outflow).
// The river owes tracer only with water, at most at the concentration the fields had it
// at (of "mas" less: the lake holds what evaporation of that water left behind); "mas"
// never falls below 1 in the lake, and the twin is no younger than fresh and no older
// than the run. Before, the lake gave its water up at its concentration of the step and
// the river owed the difference to what the fields received, a debt of tracer beyond
// its water.
TEST(RoutingElements, LakeEmptiedByIrrigationKeepsItsTracerWithItsWater) {
    const int R = 4, C = 4;
    modulerun run({1, 2}, {0.4, 0.6}, 10);
    run.UseTracers(3);
    run.tracerTable[1].evaporating = 1;
    run.tracerTable[3].radioactive = 1;
    run.tracerTable[3].half_time = 1;
    lakegrids g(run, R, C);
    soilstacks st(run, R, C, 3);
    std::string section = kLakeSection;
    section.replace(section.find("C0 = 0 0 0"), 10, "C0 = 1 1 1");
    std::vector<irrigationdemand> demand;
    ASSERT_NO_FATAL_FAILURE(StartIrrigatedLake(run, section, demand));
    routingnetwork& net = run.module->net;
    SP_class& lake = run.module->descriptions[1]->reservoirs[1];
    const routingclass& rc = *run.module->descriptions[1];
    const double Af = rc.desc.area / rc.desc.factorTG, m3PerMm = Af * 1000;  // mm over the description
    const double toDescription = net.SubbasinToDescriptionMm(2, rc.desc.factorTG);
    const double a = 100 * 100, keep = TracerLeftAfter(run.tracerTable[3], 60);
    auto cellMass = [&] {  // g of "mas" on the lake's cells
        double m = 0;
        for (const lakecell& c : lake.lake.cells) m += st.at(2, c.row, c.col, 0) * a / 1000;
        return m;
    };
    int shortSteps = 0;
    for (int t = 0; t < 48; ++t) {
        SCOPED_TRACE(t);
        // Irrigation's answer before the routing: the lake's whole offer, then 90 % of the
        // river's, at the concentrations they were offered at.
        const double fromLake = t > 0 ? net.maxirrigFromReservoirs[0][2] : 0.0;
        const double fromRiver = t > 0 ? 0.9 * net.maxirrig[0][2] : 0.0;
        const double offered = net.maxirrigFromReservoirs[2][2];
        const double offers[4] = {0, 1, offered, net.maxirrigFromReservoirs[3][2]};
        if (fromLake > 0) {
            EXPECT_NEAR(net.maxirrigFromReservoirs[1][2], 1.0, 1e-12) << "\"con\" offered by the lake";
        }
        if (fromRiver > 0) {
            EXPECT_NEAR(net.maxirrig[1][2], 1.0, 1e-12) << "\"con\" offered by the river";
        }
        demand[2].demand = fromLake + fromRiver;
        demand[2].count = 1;
        net.maxirrigFromReservoirs[0][2] = fromLake;
        // The soil's part on the lake's cells: rain at 1 (fresh), evaporation taking "con"
        // with the water and leaving "mas" and its twin behind, the twin decaying.
        for (const lakecell& c : lake.lake.cells) {
            double& p = g.ponding[c.row][c.col];
            if (p <= 0) continue;
            const double P = 0.3, E = std::min(0.8, 0.5 * (p + P));  // no cell runs dry here
            double& con = st.at(1, c.row, c.col, 0);
            con = (con * p + P) / (p + P);
            st.at(2, c.row, c.col, 0) += P;
            st.at(3, c.row, c.col, 0) = st.at(3, c.row, c.col, 0) * keep + P;
            p += P - E;
        }
        const double before = cellMass();
        // The river's debt it pays this step from the lake's inflow [m3, g].
        const double paidWater = net.irrigationOwed[2] * m3PerMm;
        const double paidTracer = t > 0 ? net.tracerOwed[2][2] * m3PerMm : 0.0;
        for (int k = 0; k <= 3; ++k) run.qgStore[k][1] = run.qgStore[k][2] = 1.0;
        run.module->RunTimeStep(t % 24, 1 + t / 24, 6, 2001);
        const double in = lake.Term(B_QIN, 0), out = lake.Term(B_QOUT, 0), given = lake.Term(B_IRRIG, 0);
        const double irrigated = fromLake * toDescription * m3PerMm, shortfall = irrigated - given;
        shortSteps += shortfall > 1e-6 * irrigated;
        // The lake's "mas": its volume (whose level its cells take within the bracket of the
        // lake's table) at its concentration.
        const double water = net.irrigationOwed[2], riverOwes = net.tracerOwed[2][2] * m3PerMm;
        EXPECT_NEAR(lake.state[0] * lake.state[2],
                    before + (in + paidWater - paidTracer) - out * lake.state[2] - (irrigated * offered - riverOwes),
                    1e-7 * (before + irrigated * offered));
        EXPECT_NEAR(water * m3PerMm, std::max(0.0, shortfall), 1e-7 * irrigated);
        for (int k = 1; k <= 3; ++k) {
            const double tracer = net.tracerOwed[k][2];
            if (water <= 0) {
                EXPECT_EQ(tracer, 0) << "tracer " << k << " owed without water";
            } else if (k == 1) {  // the lake kept none of "con" for the water it did not hold
                EXPECT_NEAR(tracer, water, 1e-9 * water);
            } else {  // paid in full each step: the debt is this step's
                EXPECT_GE(tracer, 0) << k;
                EXPECT_LE(tracer, water * offers[k] * (1 + 1e-9)) << k;
            }
        }
        if (lake.state[0] > 0) {
            EXPECT_NEAR(lake.state[1], 1, 1e-12);
            EXPECT_GE(lake.state[2], 1 - 1e-12);
            // (within what the bracket of the lake's table leaves off its cells)
            EXPECT_LE(lake.state[3], lake.state[2] * (1 + 1e-6)) << "the twin younger than fresh";
            const double age = lake.state[3] > 0 ? -std::log2(lake.state[3] / lake.state[2]) : 1e9;  // days
            EXPECT_LE(age, (t + 1) / 24.0 + 1e-9) << "the twin older than the run";
        }
    }
    EXPECT_GT(shortSteps, 10) << "irrigation should empty the lake";
}
