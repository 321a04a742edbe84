// Missing data in the meteorological chain: a nodata value never reaches the
// result grid as a number, words that are no number are errors, stations without
// any data in the run's period and stations far outside the grid are named at
// set-up (a station without data is left out, a file without any stops the run),
// and values replaced at the limits are counted and reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;

namespace {

// 3 x 4 cells of 100 m from (10000, 20000); every cell in zone 1.
Domain SmallDomain() {
    return Domain(3, 4, 10000, 20000, 100, [](int, int) { return 1.0; }, [](int r, int) { return 500.0 + 10 * r; });
}

// Station 1 in the west of the grid, station 2 in the east.
const std::vector<Station> kWestEast = {{500, 10000, 20100}, {500, 10300, 20100}};

// The station file of three daily steps from 1 January 2000 and its section.
Section On(Domain& d, int method, const std::vector<std::string>& rows,
           const std::vector<Station>& stations = kWestEast) {
    d.SetPeriod(0, 1, 1, 2000, 0, 3, 1, 2000);
    testsupport::WriteFile(d.File("s.txt"), StationFile(stations, rows));
    Section s;
    s.method = method;
    s.dataLine = d.File("s.txt");
    s.statistic = d.File("stat.txt");
    return s;
}

// Runs the input over its rows from 1 January 2000 on, one day per step; the code
// thrown, 0 when none.
int RunSteps(meteointerpol& m, int steps) {
    try {
        for (int k = 0; k < steps; ++k) {
            if (k > 0) m.ReadNextTimeStep();
            m.Interpolate(0, 1 + k, 1, 2000);
        }
    } catch (int code) {
        return code;
    }
    return 0;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Station files whose data cannot drive a run are refused before the first step,
// naming the file, line, station and value.
TEST(MissingData, StationFilesRefusedAtSetUp) {
    struct Case {
        std::string name;
        std::vector<std::string> rows;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"every value of the file missing",
         {"2000 1 1 0 -9999 -9999", "2000 1 2 0 -9999 -9999", "2000 1 3 0 -9999 -9999"},
         "none of its 2 stations has a valid value (every value outside -999 to 999) from 1.1.2000 0 h to 3.1.2000 "
         "0 h (the rows of the run's period); the input has no data to interpolate"},
        {"decimal commas",
         {"2000 1 1 0 6,65 7,10", "2000 1 2 0 6,70 7,20", "2000 1 3 0 6,75 7,30"},
         "line 6, column 5 (station 1): the value \"6,65\" is not a number"},
        {"a word that is no number in a later row of the period",
         {"2000 1 1 0 1 2", "2000 1 2 0 1 2", "2000 1 3 0 NA 2"},
         "line 8, column 5 (station 1): the value \"NA\" is not a number"},
        {"nan is no missing value", {"2000 1 1 0 1 nan", "2000 1 2 0 1 2", "2000 1 3 0 1 2"},
         "line 6, column 6 (station 2): the value \"nan\" is not a number"},
    };
    for (const Case& c : cases) {
        Domain d = SmallDomain();
        Section s = On(d, 1, c.rows);
        s.nodata = 999;
        EXPECT_EQ(d.MakeFails(s), 49) << c.name;
        EXPECT_TRUE(Has(d.Messages(), c.message)) << c.name << "\n" << d.Messages();
        EXPECT_TRUE(Has(d.Messages(), d.File("s.txt"))) << c.name;
    }
    // Rows after the run's end are not the run's business.
    Domain d = SmallDomain();
    Section s = On(d, 1, {"2000 1 1 0 1 2", "2000 1 2 0 1 2", "2000 1 3 0 1 2", "2000 1 4 0 x 2"});
    auto m = d.Make(s);
    EXPECT_EQ(RunSteps(*m, 3), 0) << d.Messages();
}

// A station closed before the period (its only value lies after the run's end) is
// named in a WARNING and gets no weight: the cells take the other station's value,
// by inverse distance and by Thiessen alike.
TEST(MissingData, StationWithoutDataInThePeriodIsLeftOut) {
    for (const int method : {1, 4}) {
        Domain d = SmallDomain();
        Section s = On(d, method, {"2000 1 1 0 1 -9999", "2000 1 2 0 2 -9999", "2000 1 3 0 3 -9999", "2000 1 4 0 4 5"});
        s.nodata = 999;
        auto m = d.Make(s);
        ASSERT_TRUE(m) << d.Messages();
        EXPECT_TRUE(Has(d.Messages(), "station file " + d.File("s.txt") +
                                          " of temperature: station 2 (column 6, x=10300, y=20100, altitude 500) has no "
                                          "valid value (every value outside -999 to 999) from 1.1.2000 0 h to 3.1.2000 "
                                          "0 h (the rows of the run's period); it is left out of the interpolation"))
            << d.Messages();
        for (int k = 0; k < 3; ++k) {
            if (k > 0) m->ReadNextTimeStep();
            m->Interpolate(0, 1 + k, 1, 2000);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) EXPECT_EQ(m->resultGrid[r][c], 1.0 + k) << method << " " << r << c;
        }
        m->ReleaseModule();
    }
}

// A cell without a value at a step keeps its value of the previous step; without
// one it stops the run naming the input and the date. The no-value number never
// reaches the grid, and the lower limit never turns it into data.
TEST(MissingData, CellsWithoutValueKeepThePreviousStepOrStopTheRun) {
    struct Case {
        std::string name;
        int method;
        std::vector<std::string> rows;
        double maxDistance;
        int code;                     // of the run
        std::string message;          // in the messages
        double west, east;            // cells (2, 1) and (2, 4) after the run
    };
    const std::vector<Case> cases = {
        {"IDW: the only station in reach of a cell goes missing", 1,
         {"2000 1 1 0 1 2", "2000 1 2 0 -99999 5", "2000 1 3 0 -99999 6"}, 150, 0,
         "temperature: 6 cells keep the value of the previous step on 2.1.2000 0 h (the first at x=10000, y=20200)", 1,
         6},
        {"IDW: no station in reach at the first step", 1,
         {"2000 1 1 0 -99999 2", "2000 1 2 0 3 4", "2000 1 3 0 3 4"}, 150, 49,
         "temperature: 6 cells have no value on 1.1.2000 0 h (the first at x=10000, y=20200, row 1, column 1): no "
         "station with a valid value lies within the maximum distance, and there is no earlier step",
         0, 0},
        {"Thiessen: every station missing at a later step", 4,
         {"2000 1 1 0 1 2", "2000 1 2 0 -99999 -99999", "2000 1 3 0 -99999 -99999"}, 1e7, 0,
         "temperature: no station holds a valid value on 2.1.2000 0 h: every cell keeps the value of the previous step",
         1, 2},
        {"Thiessen: every station missing at the first step", 4,
         {"2000 1 1 0 -99999 -99999", "2000 1 2 0 1 2", "2000 1 3 0 1 2"}, 1e7, 49,
         "temperature: no station holds a valid value on 1.1.2000 0 h, and there is no earlier step whose values the "
         "cells could keep (station file ",
         0, 0},
    };
    for (const Case& c : cases) {
        Domain d = SmallDomain();
        Section s = On(d, c.method, c.rows);
        s.maxDistance = c.maxDistance;
        s.lowerLimit = -60;
        s.lowerReplacement = -60;
        auto m = d.Make(s);
        EXPECT_EQ(RunSteps(*m, 3), c.code) << c.name << "\n" << d.Messages();
        EXPECT_TRUE(Has(d.Messages(), c.message)) << c.name << "\n" << d.Messages();
        if (c.code != 0) continue;
        EXPECT_EQ(m->resultGrid[2][1], c.west) << c.name;
        EXPECT_EQ(m->resultGrid[2][4], c.east) << c.name;
        m->ReleaseModule();
        EXPECT_TRUE(Has(d.Messages(), "temperature: without a valid value")) << c.name << "\n" << d.Messages();
    }
}

// Values beyond the limits are replaced as configured, but counted: the first is
// named with its station, date and value, the total is given at the end of the run.
TEST(MissingData, ValuesReplacedAtTheLimitsAreReported) {
    Domain d = SmallDomain();
    // Temperatures in kelvin against limits in degrees Celsius.
    Section s = On(d, 4, {"2000 1 1 0 283.15 284.15", "2000 1 2 0 285.15 286.15", "2000 1 3 0 287.15 288.15"});
    s.lowerLimit = -60;
    s.lowerReplacement = -60;
    s.upperLimit = 60;
    s.upperReplacement = 60;
    auto m = d.Make(s);
    ASSERT_EQ(RunSteps(*m, 3), 0);
    EXPECT_EQ(m->resultGrid[2][2], 60);  // replaced as the section says
    m->ReleaseModule();
    const std::string out = d.Messages();
    EXPECT_TRUE(Has(out, "temperature: station 1 (x=10000, y=20100) of the station file " + d.File("s.txt") +
                             " gives 283.15 on 1.1.2000 0 h, above the upper limit 60 of the results (replaced by 60)"))
        << out;
    EXPECT_TRUE(Has(out, "temperature: 6 station values beyond the limits -60 to 60; 0 results replaced by -60 "
                         "below the lower limit and 36 replaced by 60 above the upper limit over the run"))
        << out;
    // Said once, then counted.
    EXPECT_EQ(out.find("gives 28"), out.rfind("gives 28"));

    // Within the limits nothing is said.
    Domain quiet = SmallDomain();
    Section q = On(quiet, 4, {"2000 1 1 0 10 11", "2000 1 2 0 12 13", "2000 1 3 0 14 15"});
    q.lowerLimit = -60;
    q.upperLimit = 60;
    auto n = quiet.Make(q);
    ASSERT_EQ(RunSteps(*n, 3), 0);
    n->ReleaseModule();
    EXPECT_FALSE(Has(quiet.Messages(), "limit")) << quiet.Messages();
}

// Station coordinates in degrees instead of the grid's metres: each station far
// outside the grid is named at set-up with its distance; then no cell has a station
// in reach and the first step stops the run instead of giving 0 everywhere.
TEST(MissingData, StationsFarOutsideTheGrid) {
    Domain d = SmallDomain();
    const std::vector<Station> degrees = {{500, 11.5, 48.2}, {500, 11.6, 48.3}, {500, 10350, 20500}};
    Section s = On(d, 1, {"2000 1 1 0 1 2 3", "2000 1 2 0 1 2 3", "2000 1 3 0 1 2 3"}, degrees);
    s.maxDistance = 200;
    s.lowerLimit = 0;
    s.lowerReplacement = 0;
    auto m = d.Make(s);
    const std::string setUp = d.Messages();
    EXPECT_TRUE(Has(setUp, "station 1 (x=11.5, y=48.2) of the station file " + d.File("s.txt") +
                               " of temperature lies 22312.4 ") &&
                Has(setUp, "outside the grid (x 10000 to 10400, y 20000 to 20300), farther than the grid's size of 400"))
        << setUp;
    EXPECT_TRUE(Has(setUp, "station 2 (x=11.6, y=48.3)")) << setUp;
    // 200 m beyond the grid's northern edge is near enough.
    EXPECT_FALSE(Has(setUp, "station 3")) << setUp;
    EXPECT_EQ(RunSteps(*m, 1), 49);
    EXPECT_TRUE(Has(d.Messages(), "no station with a valid value lies within the maximum distance")) << d.Messages();
}
