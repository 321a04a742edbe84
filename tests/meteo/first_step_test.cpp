// The first step of a run computes exactly what that step computes in a longer run
// (a restart continues the straight run to the last bit): an input started on a day
// gives the grid that an input started earlier gives when it reaches that day, for
// rows whose valid values are all equal, rows with a station missing, and first rows
// that leave cells without a value (these keep the value of the latest earlier row
// that gives them one, as the longer run keeps it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
runresult RunFrom(int method, const std::vector<std::string>& rows, int startDay, int lastDay, double maxDistance,
                  const std::string& scenario = "0") {
    Domain d = MeshDomain();
    d.SetPeriod(0, startDay, 1, 2000, 0, lastDay, 1, 2000);
    testsupport::WriteFile(d.File("s.txt"), StationFile(MeshStations(), rows));
    Section s;
    s.method = method;
    s.dataLine = d.File("s.txt");
    s.statistic = d.File("stat.txt");
    s.maxDistance = maxDistance;
    s.scale = 1.1;
    s.lowerLimit = 0;
    s.lowerReplacement = 0.25;
    s.scenario = scenario;
    if (method == 12) s.methodLine = "-0.0065";
    runresult r;
    try {
        auto m = d.Make(s);
        for (int day = startDay; day <= lastDay; ++day) {
            if (day > startDay) m->ReadNextTimeStep();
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
