// The first step of a run computes exactly what that step computes in a longer run
// (a restart continues the straight run to the last bit): an input started on a day
// gives the grid that an input started earlier gives when it reaches that day, for
// rows whose valid values are all equal, rows with a station missing, and first rows
// that leave cells without a value (these keep the value of the latest earlier row
// that gives them one, as the longer run keeps it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;

namespace {

// 4 x 4 stations 300 m apart west-east and 200 m south-north, over 12 x 12 cells of
// 100 m (the mesh methods need the stations on a mesh).
std::vector<Station> MeshStations() {
    std::vector<Station> s;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) s.push_back({400.0 + 10 * r, 930.0 + 300 * c, 2010.0 + 200 * r});
    return s;
}

Domain MeshDomain() {
    return Domain(12, 12, 880, 1910, 100, [](int, int) { return 1.0; },
                  [](int r, int c) { return 300.0 + 40 * r + 7 * c; });
}

// A row dated day of January 2000, 0 h, with the 16 values given as text.
std::string Row(int day, const std::vector<std::string>& values) {
    std::string t = "2000 1 " + std::to_string(day) + " 0";
    for (const std::string& v : values) t += " " + v;
    return t;
}

// Values that differ from station to station.
std::vector<std::string> Varied(double base) {
    std::vector<std::string> v;
    for (int k = 0; k < 16; ++k) {
        std::ostringstream o;
        o.precision(17);
        o << base + 3.7 * std::sin(1.3 * k + base);
        v.push_back(o.str());
    }
    return v;
}

std::vector<std::string> Equal(const std::string& value, int missing = -1) {
    std::vector<std::string> v(16, value);
    if (missing >= 0) v[static_cast<size_t>(missing)] = "-99999";
    return v;
}

struct runresult {
    int code = 0;                      // thrown by the run, 0 when none
    std::vector<std::vector<double>> grid;  // rows 1..12 of the last step
    std::string messages;
};

// An input of the method over the rows, started on startDay and stepped to lastDay.
// Methods 6 and 8 read the gradients from the rows of second; atStart gets the input
// before its first step.
runresult RunFrom(int method, const std::vector<std::string>& rows, int startDay, int lastDay, double maxDistance,
                  const std::string& scenario = "0", const std::vector<std::string>& second = {},
                  const std::function<void(meteointerpol&)>& atStart = {}) {
    Domain d = MeshDomain();
    d.SetPeriod(0, startDay, 1, 2000, 0, lastDay, 1, 2000);
    testsupport::WriteFile(d.File("s.txt"), StationFile(MeshStations(), rows));
    Section s;
    s.method = method;
    s.dataLine = d.File("s.txt");
    if (!second.empty()) {
        testsupport::WriteFile(d.File("g.txt"), StationFile(MeshStations(), second));
        s.dataLine += "\n" + d.File("g.txt");
    }
    s.statistic = d.File("stat.txt");
    s.maxDistance = maxDistance;
    s.scale = 1.1;
    s.lowerLimit = 0;
    s.lowerReplacement = 0.25;
    s.scenario = scenario;
    if (method == 12) s.methodLine = "-0.0065";
    if (method == 10 || method == 11) s.methodLine = "800 1200 2000 0 0";
    runresult r;
    try {
        auto m = d.Make(s);
        if (atStart) atStart(*m);
        for (int day = startDay; day <= lastDay; ++day) {
            if (day > startDay) m->ReadNextTimeStep();
            // (the driver fits the bands of methods 10 and 11 before the step)
            if (method == 10 || method == 11) m->FitElevationRegression(0);
            m->Interpolate(0, day, 1, 2000);
        }
        for (int i = 1; i <= 12; ++i) r.grid.emplace_back(m->resultGrid[i] + 1, m->resultGrid[i] + 13);
        m->ReleaseModule();
    } catch (int code) {
        r.code = code;
    }
    r.messages = d.Messages();
    return r;
}

// Whether two grids are equal to the last bit; the first cell that differs otherwise.
::testing::AssertionResult SameBits(const runresult& a, const runresult& b) {
    if (a.grid.size() != b.grid.size()) return ::testing::AssertionFailure() << "grids of different size";
    for (size_t i = 0; i < a.grid.size(); ++i)
        for (size_t j = 0; j < a.grid[i].size(); ++j)
            if (std::memcmp(&a.grid[i][j], &b.grid[i][j], sizeof(double)) != 0) {
                std::ostringstream o;
                o.precision(17);
                o << "cell (" << i + 1 << ", " << j + 1 << "): " << a.grid[i][j] << " against " << b.grid[i][j];
                return ::testing::AssertionFailure() << o.str();
            }
    return ::testing::AssertionSuccess();
}

}  // namespace

// The row of day 2 as the first step of a run and as the second step of a run from day 1,
// for every station method that can take a row's value itself.
TEST(FirstStep, EqualValuesAndAMissingStationAreTreatedAsInEveryLaterStep) {
    const struct {
        const char* name;
        std::vector<std::string> day2;
    } triggers[] = {
        {"all values equal", Equal("6177.6")},
        {"one station missing among equal values", Equal("6177.6", 5)},
        {"all values equal but the last, missing", Equal("2.9", 15)},
        {"values that differ", Varied(20)},
    };
    for (const int method : {1, 7, 4, 5, 12}) {
        for (const auto& t : triggers) {
            SCOPED_TRACE(std::string(t.name) + ", method " + std::to_string(method));
            const std::vector<std::string> rows = {Row(1, Varied(10)), Row(2, t.day2), Row(3, Varied(30))};
            const runresult longer = RunFrom(method, rows, 1, 2, 1e7);
            const runresult first = RunFrom(method, rows, 2, 2, 1e7);
            ASSERT_EQ(longer.code, 0) << longer.messages;
            ASSERT_EQ(first.code, 0) << first.messages;
            EXPECT_TRUE(SameBits(first, longer));
        }
    }
}

// A first step whose row leaves cells without a value (no station with a valid value,
// or none within the maximum distance): each such cell takes what a run from an earlier
// row keeps there, the value of the latest earlier row that gives it one, computed with
// that row's date (the scenario between monthly values), the scaling and the limits.
TEST(FirstStep, CellsWithoutAValueKeepWhatALongerRunKeeps) {
    // Day 3: only the south-west station; day 2: the southern half; day 1: all.
    std::vector<std::string> southWest = Varied(30), south = Varied(20);
    for (int k = 1; k < 16; ++k) southWest[static_cast<size_t>(k)] = "-99999";
    for (int k = 8; k < 16; ++k) south[static_cast<size_t>(k)] = "-99999";
    const std::vector<std::string> rows = {Row(1, Varied(10)), Row(2, south), Row(3, southWest), Row(4, Varied(5))};
    const std::vector<std::string> noneOnDay3 = {Row(1, Varied(10)), Row(2, Varied(20)), Row(3, Equal("-99999")),
                                                 Row(4, Varied(5))};
    // A multiplying scenario whose monthly values make every day's factor differ.
    const std::string scenario = "1\n2\n1\n1000 2000 1 3 1 1 1 1 1 1 1 1 1 1\n";
    const struct {
        const char* name;
        int method;
        const std::vector<std::string>* rows;
        double maxDistance;
    } cases[] = {
        {"inverse distance, cells out of reach of the stations left", 1, &rows, 500},
        {"inverse distance, no station with a value", 1, &noneOnDay3, 1e7},
        {"spline, cells out of reach of the stations left", 7, &rows, 500},
        {"Thiessen, no station with a value", 4, &noneOnDay3, 1e7},
        {"lapse rate, no station with a value", 12, &noneOnDay3, 1e7},
        {"spline of gradients, no gradient station with a value", 8, &rows, 1e7},
        {"bands fitted to the stations, no station with a value", 10, &noneOnDay3, 1e7},
        {"bands fitted to the stations and inverse distance, no station with a value", 11, &noneOnDay3, 1e7},
    };
    // Gradients per metre for method 8, none on day 3.
    auto gradients = [](double g) {
        std::vector<std::string> v(16);
        for (int k = 0; k < 16; ++k) v[static_cast<size_t>(k)] = std::to_string(g + 0.0001 * k);
        return v;
    };
    const std::vector<std::string> second = {Row(1, gradients(-0.006)), Row(2, gradients(-0.005)),
                                             Row(3, Equal("-99999")), Row(4, gradients(-0.004))};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> g = c.method == 8 ? second : std::vector<std::string>{};
        const runresult longer = RunFrom(c.method, *c.rows, 1, 3, c.maxDistance, scenario, g);
        ASSERT_EQ(longer.code, 0) << longer.messages;
        for (const int start : {2, 3}) {
            const runresult first = RunFrom(c.method, *c.rows, start, 3, c.maxDistance, scenario, g);
            EXPECT_EQ(first.code, 0) << "started on day " << start << "\n" << first.messages;
            if (first.code == 0) {
                EXPECT_TRUE(SameBits(first, longer)) << "started on day " << start;
            }
            // (the first step found cells without a value)
            const bool none = c.rows == &noneOnDay3;
            if (!none || start == 3) {
                EXPECT_NE(
                    first.messages.find(none ? "every cell keeps the value" : "keep the value of the previous step"),
                    std::string::npos)
                    << first.messages;
            }
        }
    }
    // Where no row before the start gives a cell a value, the run stops at its first
    // step (error 49); a run whose rows hold no valid value at all stops before it.
    const runresult late = RunFrom(1, {Row(1, southWest), Row(2, southWest), Row(3, Varied(5))}, 2, 3, 500);
    EXPECT_EQ(late.code, 49);
    EXPECT_NE(late.messages.find("cells have no value on 2.1.2000 0 h"), std::string::npos) << late.messages;
    // An earlier row read that way is judged as a run through it judges it.
    std::vector<std::string> notANumber = Varied(20);
    notANumber[3] = "NA";
    const runresult bad = RunFrom(4, {Row(1, Varied(10)), Row(2, notANumber), Row(3, Equal("-99999"))}, 3, 3, 1e7);
    EXPECT_EQ(bad.code, 49);
    EXPECT_NE(bad.messages.find("line 7"), std::string::npos) << bad.messages;
    const runresult none = RunFrom(4, {Row(1, Equal("-99999")), Row(2, Equal("-99999")), Row(3, Varied(5))}, 2, 2, 1e7);
    EXPECT_EQ(none.code, 49);
    EXPECT_NE(none.messages.find("none of its 16 stations has a valid value"), std::string::npos) << none.messages;
}

// Another input's correction sets the input to a row before its start (UseEarlierRow):
// each cell's value then is the cell of the grid that row's step computed in a run
// through it, including the values it kept from the rows before it, and the input
// computes its own first step as before once the current row is back.
TEST(FirstStep, AnEarlierRowInUseGivesTheGridThatRowsStepComputed) {
    std::vector<std::string> south = Varied(20);
    for (int k = 8; k < 16; ++k) south[static_cast<size_t>(k)] = "-99999";
    const std::vector<std::string> rows = {Row(1, Varied(10)), Row(2, south), Row(3, Varied(30))};
    const std::vector<std::string> noneOnDay2 = {Row(1, Varied(10)), Row(2, Equal("-99999")), Row(3, Varied(30))};
    const std::string scenario = "1\n2\n1\n1000 2000 1 3 1 1 1 1 1 1 1 1 1 1\n";
    std::vector<std::string> g(16);
    for (int k = 0; k < 16; ++k) g[static_cast<size_t>(k)] = std::to_string(-0.005 + 0.0001 * k);
    const std::vector<std::string> second = {Row(1, g), Row(2, g), Row(3, g)};
    const struct {
        int method;
        const std::vector<std::string>* rows;
        double maxDistance;
    } cases[] = {{1, &rows, 500},  {4, &noneOnDay2, 1e7}, {5, &rows, 1e7},   {6, &rows, 1e7},
                 {7, &rows, 500},  {8, &rows, 1e7},       {10, &noneOnDay2, 1e7}, {11, &rows, 500},
                 {12, &noneOnDay2, 1e7}};
    const long day2[4] = {2000, 1, 2, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method));
        const std::vector<std::string> sec = c.method == 6 || c.method == 8 ? second : std::vector<std::string>{};
        const runresult through = RunFrom(c.method, *c.rows, 1, 2, c.maxDistance, scenario, sec);
        ASSERT_EQ(through.code, 0) << through.messages;
        runresult earlier;
        bool used = false;
        const runresult first = RunFrom(c.method, *c.rows, 3, 3, c.maxDistance, scenario, sec, [&](meteointerpol& m) {
            used = m.UseEarlierRow(day2);
            std::vector<double> work(17, 0.0);
            for (int i = 1; i <= 12; ++i) {
                earlier.grid.emplace_back();
                for (int j = 1; j <= 12; ++j) earlier.grid.back().push_back(m.ValueAtCell(work.data(), i, j));
            }
            m.RestoreCurrentRow();
        });
        ASSERT_EQ(first.code, 0) << first.messages;
        EXPECT_TRUE(used);
        EXPECT_TRUE(SameBits(earlier, through));
        EXPECT_TRUE(SameBits(first, RunFrom(c.method, *c.rows, 3, 3, c.maxDistance, scenario, sec)));
    }
}
