// The example tool that turns the routing block of a storage content file into water
// (examples/tools/routing_storage.py), against the balance of the routing in a run of
// the example basin: what entered the channels (the runoff of the sub-basins and a
// constant inflow) less what left them (the outlet discharge and the abstraction from
// the reservoir) between the ends of a 3-day and a 10-day run is the change of the
// water the tool finds in the channels and the reservoir.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using date = std::vector<int>;
using rows = std::map<date, std::vector<double>>;

// Dated rows (year, month, day, hour, values) of a statistics or result file.
rows DatedRows(const std::string& path) {
    rows out;
    std::istringstream in(testsupport::ReadFile(path));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        date d(4);
        if (!(words >> d[0] >> d[1] >> d[2] >> d[3]) || d[0] < 1900) continue;
        std::vector<double> v;
        for (double x; words >> x;) v.push_back(x);
        out[d] = v;
    }
    return out;
}

// Sum of a column (from the back: -1 the last) over the rows after a date.
double SumAfter(const rows& r, const date& after, int column) {
    double s = 0;
    for (const auto& [d, v] : r)
        if (d > after && !v.empty()) s += v[column < 0 ? v.size() + column : static_cast<size_t>(column)];
    return s;
}

// Area of the cells of the example's zone grid [km2] (50 m cells).
double BasinArea() {
    std::istringstream in(testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/zones.asc"));
    std::string key;
    double value = 0, nodata = 0, cells = 0;
    for (int k = 0; k < 6; ++k) {
        in >> key >> value;
        if (key == "nodata_value") nodata = value;
    }
    for (double v; in >> v;) cells += v != nodata;
    return cells * 50 * 50 / 1e6;
}

struct routingcase {
    const char* id;
    const char* name;
    const char* descriptions;  // replace the example's, from "TG 2" to the SP line
    double inflow;             // constant inflow [m3/s]
    // Share of the runoff [m3] the balance may miss (0: the files' rounding alone).
    double spread = 0;
    const char* abstraction = "abstraction_1.txt";  // result files of AL 1 and SP 1
    const char* reservoir = "reservoir_1.txt";
};

void PrintTo(const routingcase& c, std::ostream* os) { *os << c.name; }

const routingcase kCases[] = {
    {"Example", "the example's channels and reservoir", nullptr, 0},
    // Delays of several sub-intervals in 37 sub-channels, storage constants of main
    // channel and flood plain that differ (the main channel is never full), and the
    // long channel of a constant inflow.
    {"LongChannels", "long channels and an inflow",
     "TG 2 (AE=8.845, AF=1.0)\n"
     "OL 1 (kh=10, kv=2, Bh=2, Bv=20, Th=5, Mh=10, Mv=10, I=0.001, L=150000, AE=4.4225)\n"
     "TG 3 (AE=12.2225, AF=1.0)\n"
     "OL 2 (kh=6, kv=6, Bh=3, Bv=30, Th=0.6, Mh=25, Mv=10, I=0.015, L=1500, AE=8.845)\n"
     "ZL 1 = constant 0.2 (kh=3, kv=3, Bh=2, Bv=20, Th=1, Mh=20, Mv=10, I=0.002, L=80000, AE=5)\n"
     "AL 1 = extern abstraction_1.txt 0.02 0.1 0.03 m3/s\n"
     "SP 1 file = reservoir_1.txt V0 = 100000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600",
     0.2},
    // One channel for two sub-basins, spilling onto its flood plain; the result files are
    // named with the letters of keywords inside words, which are no keywords.
    {"SharedChannel", "a channel shared by two sub-basins",
     "TG 3 (AE=12.2225, AF=1.0)\n"
     "SUMTRIB 1&2 (kh=6, kv=6, Bh=2, Bv=20, Th=0.01, Mh=10, Mv=5, I=0.001, L=100000, AE=8.845)\n"
     "AL 1 = extern ALLOTMENT_OL.txt 0.02 0.1 0.03 m3/s\n"
     "SP 1 file = SPILLWAY_SP.txt V0 = 100000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600",
     0, 0, "ALLOTMENT_OL.txt", "SPILLWAY_SP.txt"},
    // Main channels of a slow recession beside flood plains of a fast one, both spilling
    // (a flood share between 0.55 and 0.8): the water a sub-channel holds follows the one
    // recursion of the two together, Q = (1 - c') y + c Q_before, which holds c / (1 - c) Q.
    // Where the flood share changes from one step to the next, c' (the next step's c)
    // differs from c, and each sub-interval gains or loses c Q_before (1 / (1 - c) -
    // 1 / (1 - c')), water that no store holds: here about 1.5 % of the runoff. Two
    // recessions counted apart miss by almost the whole runoff.
    {"FloodPlain", "main channels and flood plains of different storage constants that spill",
     "TG 2 (AE=8.845, AF=1.0)\n"
     "OL 1 (kh=20, kv=2, Bh=2, Bv=20, Th=0.01, Mh=10, Mv=5, I=0.001, L=10000, AE=4.4225)\n"
     "TG 3 (AE=12.2225, AF=1.0)\n"
     "OL 2 (kh=20, kv=2, Bh=3, Bv=30, Th=0.01, Mh=10, Mv=5, I=0.001, L=10000, AE=8.845)\n"
     "AL 1 = extern abstraction_1.txt 0.02 0.1 0.03 m3/s\n"
     "SP 1 file = reservoir_1.txt V0 = 100000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 600",
     0, 0.05},
};

class RoutingStorageTool : public testing::TestWithParam<routingcase> {};

// Runs the example up to a day of January 2012 with the case's routing (irrigation off,
// so that no river water leaves for the fields).
void RunToDay(const testsupport::TempDir& dir, int lastDay, const routingcase& c) {
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(lastDay);
    ASSERT_FALSE(control.empty());
    const std::string irrigation = "[irrigation]\n1";
    ASSERT_NE(control.find(irrigation), std::string::npos);
    control[control.find(irrigation) + irrigation.size() - 1] = '0';
    if (c.descriptions) {
        const size_t from = control.find("TG 2 (AE"), sp = control.find("SP 1 file");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(sp, std::string::npos);
        control.replace(from, control.find('\n', sp) - from, c.descriptions);
    }
    testsupport::WriteFile(dir.file("control.txt"), control);
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
}

struct held {
    double total = NAN, reservoir = NAN;  // m3
    std::string output;
};

held Tool(const testsupport::TempDir& dir) {
    const auto tool = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                       "/examples/tools/routing_storage.py " + dir.file("storage.txt_0") + " " +
                                       dir.file("control.txt"));
    held h;
    h.output = tool.output;
    EXPECT_EQ(tool.exitCode, 0) << tool.output;
    std::vector<std::string> m;
    if (testsupport::RegexSearch(tool.output, "\ntotal +([-0-9.]+) +[-0-9.]+\n", &m)) h.total = std::stod(m[1]);
    if (testsupport::RegexSearch(tool.output, "reservoir 1 +([-0-9.]+) +[-0-9.]+\n", &m)) h.reservoir = std::stod(m[1]);
    return h;
}

TEST_P(RoutingStorageTool, ChangeOfTheWaterItFindsClosesTheRoutingBalance) {
    const routingcase& c = GetParam();
    testsupport::TempDir start, end;
    RunToDay(start, 3, c);
    RunToDay(end, 10, c);
    if (HasFatalFailure()) return;
    const held a = Tool(start), b = Tool(end);
    ASSERT_FALSE(std::isnan(a.total) || std::isnan(b.total)) << a.output << b.output;

    // The reservoir's volume is the one of its own result file (six digits there).
    const rows reservoir = DatedRows(end.file(c.reservoir));
    ASSERT_FALSE(reservoir.empty());
    EXPECT_NEAR(b.reservoir, reservoir.rbegin()->second[2], 1e-5 * b.reservoir) << b.output;

    // Days 4 to 10 [m3]: runoff with surface routing on is QGSR over the basin.
    const date after = DatedRows(start.file("Qstat.txt")).rbegin()->first;
    const double in = SumAfter(DatedRows(end.file("qgsr.stat")), after, -1) * BasinArea() * 1e3;
    const double out = SumAfter(DatedRows(end.file("Qstat.txt")), after, -1) * 86400;
    const double taken = SumAfter(DatedRows(end.file(c.abstraction)), after, 0) * 86400;
    const double inflow = c.inflow * 86400 * 7;
    EXPECT_GT(in, 1e4) << c.name;
    EXPECT_GT(std::fabs(b.total - a.total), 1e3) << c.name;
    // The files hold 5 (discharge) and 6 (runoff) decimals: below a m3 a day.
    EXPECT_NEAR(in + inflow - out - taken, b.total - a.total, 5.0 + c.spread * in)
        << c.name << ": runoff " << in << ", inflow " << inflow << ", outlet " << out << ", abstraction " << taken
        << "\n" << a.output << b.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, RoutingStorageTool, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<routingcase>& info) { return std::string(info.param.id); });

}  // namespace

// River irrigation of 100 mm a day from the eastern sub-basin and a reservoir of 1000 m3
// at the outlet: in February 2012 the river falls below what irrigation was given the
// step before, and on 20 February the outlet's flow still owes it 0.18 mm (block
// [routing_irrigation]). The fields have that water already, so the tool's total takes
// it off the channels' water, and from 11 to 20 February runoff - outlet - abstraction -
// river irrigation is the change of that total (2,164 m3 off without it).
TEST(RoutingStorageToolIrrigation, WaterOwedToIrrigationIsTakenOffTheTotal) {
    testsupport::TempDir start, end;
    for (const auto* run : {&start, &end}) {
        const testsupport::TempDir& dir = *run;
        testsupport::CopyExampleBasin(dir);
        std::string control = testsupport::ExampleControlToJanuaryDay(1);
        ASSERT_FALSE(control.empty());
        for (const auto& [what, by] : std::vector<std::pair<std::string, std::string>>{
                 {"24\n1\n1\n2012", std::string("24\n") + (run == &start ? "11" : "20") + "\n2\n2012"},
                 {"starting from 5 1 with 10 mm to 9 25 with 10 mm every 7 day",
                  "starting from 1 1 with 100 mm to 12 25 with 100 mm every 1 day"},
                 {"V0 = 100000", "V0 = 1000"}}) {
            const size_t at = control.find(what);
            ASSERT_NE(at, std::string::npos) << what;
            control.replace(at, what.size(), by);
        }
        testsupport::WriteFile(dir.file("control.txt"), control);
        const auto ran = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
        ASSERT_EQ(ran.exitCode, 0) << ran.output;
    }
    const held a = Tool(start), b = Tool(end);
    ASSERT_FALSE(std::isnan(a.total) || std::isnan(b.total)) << a.output << b.output;
    EXPECT_NE(b.output.find("irrigation owed by its flow"), std::string::npos) << b.output;

    const date after = DatedRows(start.file("Qstat.txt")).rbegin()->first;
    const double m3PerMm = BasinArea() * 1e3;
    const double in = SumAfter(DatedRows(end.file("qgsr.stat")), after, -1) * m3PerMm;
    const double out = SumAfter(DatedRows(end.file("Qstat.txt")), after, -1) * 86400;
    const double taken = SumAfter(DatedRows(end.file("abstraction_1.txt")), after, 0) * 86400;
    const double irrigated = SumAfter(DatedRows(end.file("irrigation_river.stat")), after, -1) * m3PerMm;
    EXPECT_GT(irrigated, 1e5);
    EXPECT_NEAR(in - out - taken - irrigated, b.total - a.total, 5.0)
        << "runoff " << in << ", outlet " << out << ", abstraction " << taken << ", irrigation " << irrigated << "\n"
        << a.output << b.output;
}
