// A meteorological input: its section, the clock, and the per-step pipeline
// (kernel, scaling, limits, scenarios, scaling grid, zone statistics), the rotated
// frame and the value at single points.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;

namespace {

// 4 x 5 cells of 100 m, zones 1 and 2, one cell without data; the elevation rises
// 100 m per row to the north.
Domain SmallDomain() {
    // The weights take the values 0.5, 0.75 and 1, for example 0.5 in row 1, column 1 and 1 in row
    // 1, column 2, so a weighted mean differs from a plain one. The object is built directly in
    // the caller's variable, without a copy, so its matrices are freed once.
    return Domain(
        4, 5, 10000, 20000, 100, [](int r, int c) { return (r == 4 && c == 1) ? NODATA : (c <= 2 ? 1.0 : 2.0); },
        [](int r, int) { return 1000.0 - 100.0 * r; }, [](int r, int c) { return 0.5 + 0.25 * ((r + 2 * c) % 3); });
}

// Altitude, x, y. The stations lie inside the domain but not on a cell coordinate, and their
// altitudes differ so that methods using elevation have something to work on.
const std::vector<Station> kStations = {{500, 10020, 20050}, {900, 10480, 20330}, {700, 10210, 20170}};

// Writes the station file at once, so a second call on the same domain replaces the first one's
// rows. The returned section can still be changed before it is handed to Make.
Section On(const Domain& d, int method, const std::vector<std::string>& rows,
           const std::vector<Station>& stations = kStations) {
    testsupport::WriteFile(d.File("s.txt"), StationFile(stations, rows));
    Section s;
    s.method = method;
    s.dataLine = d.File("s.txt");
    s.statistic = d.File("stat.txt");
    return s;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

}  // namespace

TEST(MeteoSection, MethodTwelveParameterLine) {
    struct Case {
        std::string line;
        int code;
        double inversion, upper;
        bool pType;
    };
    // One number gives a single rate, and the inversion height and upper rate then read -9999.
    // Three numbers give both bands. Two are refused, since an inversion height is of no use
    // without the rate above it. P-type may follow either accepted form.
    for (const Case& c : std::vector<Case>{{"0.0065 1500 0.004", 0, 1500, 0.004, false},
                                           {"0.0065 1500 0.004 P-type", 0, 1500, 0.004, true},
                                           {"-0.0065", 0, -9999, -9999, false},
                                           {"-0.0065 P-type", 0, -9999, -9999, false},
                                           {"0.0065 1500", 49, 0, 0, false},
                                           {"lapse", 49, 0, 0, false}}) {
        Domain d = SmallDomain();
        Section s = On(d, 12, {"2000 1 1 0 1 2 3"});
        s.methodLine = c.line;
        // A refused line leaves no input to look at, so only the code and the message are checked.
        if (c.code) {
            EXPECT_EQ(d.MakeFails(s), c.code) << c.line;
            EXPECT_NE(d.Messages().find("error reading the required parameter \"lapse rate\""), std::string::npos);
            continue;
        }
        auto m = d.Make(s);
        EXPECT_EQ(m->lapse.inversionHeight, c.inversion) << c.line;
        EXPECT_EQ(m->lapse.upperRate, c.upper) << c.line;
        EXPECT_EQ(m->lapse.pType, c.pType) << c.line;
    }
}

// A parameter line of methods 9 to 12 that is short of numbers is named with its line
// in the control file and its text.
TEST(MeteoSection, ShortParameterLineIsNamedWithItsLine) {
    const struct {
        int method;
        const char* line;
        const char* message;
    } cases[] = {
        {9, "8.9e-5 0.0768 127", "error reading the required 5 GIF-Mapping parameters"},
        {10, "1000 2000 5", "error reading the required 5 or 6 regression parameters"},
        {12, "0.0065 1500", "error reading the required parameter \"lapse rate\""},
    };
    for (const auto& c : cases) {
        Domain d = SmallDomain();
        Section s = On(d, c.method, {"2000 1 1 0 1 2 3"});
        s.methodLine = c.line;
        EXPECT_EQ(d.MakeFails(s), 49) << c.method;
        const std::string text = d.Messages();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // The line number and control file name are matched loosely, the parameter text as given.
        // That text goes into the pattern unescaped: its dots match any character, and a case with
        // brackets or plus signs would need escaping.
        EXPECT_TRUE(testsupport::RegexSearch(text, std::string("for interpolation of [^ ]+ \\(line [0-9]+ of [^,]+, "
                                                               "the line after the data file: \"") +
                                                       c.line + "\"\\)"))
            << text;
    }
}

TEST(MeteoSection, RefusedSections) {
    struct Case {
        std::string name;
        std::function<void(Section&)> change;
        int code;
        std::string message;
    };
    // Each change spoils one value of a section that is otherwise accepted. In the scenario row
    // the sixth word, "x", cannot be read as a number. The grid case lists the eleven names a to
    // k, so month 12 is the first without one.
    const std::vector<Case> cases = {
        {"method 13", [](Section& s) { s.method = 13; }, 53, "interpolation method has to range from 1..12 (here: 13)"},
        {"slope 100 on a circle", [](Section& s) { s.slope = 100; }, 54, "anisotropy slope has to range"},
        {"ratio 0", [](Section& s) { s.ratio = 0; }, 54, "ratio of anisotropy has to range"},
        {"ratio above 1", [](Section& s) { s.ratio = 1.5; }, 54, "ratio of anisotropy has to range"},
        {"nodata bound not positive", [](Section& s) { s.nodata = -9999; }, 17, "must be a positive bound N"},
        {"scenario row", [](Section& s) { s.scenario = "1\n2\n1\n0 0 1 1 1 x"; }, 48,
         "scenario-data row 1, column 6 in temperature: read error!"},
        {"eleven scenario grids", [](Section& s) { s.scenario = "1\n5\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk"; }, 17,
         "scenario grid for month 12 in temperature not found!"},
    };
    for (const Case& c : cases) {
        // A new domain for every case keeps the messages of earlier cases out of the search.
        Domain d = SmallDomain();
        Section s = On(d, 1, {"2000 1 1 0 1 2 3"});
        c.change(s);
        EXPECT_EQ(d.MakeFails(s), c.code) << c.name;
        EXPECT_NE(d.Messages().find(c.message), std::string::npos) << c.name << "\n" << d.Messages();
    }
    // A value that cannot be read names its item; a missing section is named too.
    Domain d = SmallDomain();
    Section s = On(d, 1, {"2000 1 1 0 1 2 3"});
    std::string text = s.Text();
    // The method line reads "1   # method" and so does not match; the first line that is just "1"
    // is the scaling factor after write code 0.
    text.replace(text.find("\n1\n") + 1, 1, "abc");  // the scaling factor
    testsupport::WriteFile(d.settings.controlFile, "[temperature]\n" + text);
    int error = 0;
    // Constructed directly instead of through Make, so that the error variable can be checked as
    // well as the exception. Index 6 is the first one behind the domain's five grids.
    EXPECT_THROW(meteointerpol(&error, d.msg.get(), d.stats.data(), 200, "temperature", d.settings, d.table.get(), 6),
                 int);
    EXPECT_EQ(error, 17);
    EXPECT_NE(d.Messages().find("scaling factor for ; temperaturenot found!"), std::string::npos) << d.Messages();
    // The control file holds only a [temperature] section, so the search for [precipitation]
    // reaches its end.
    EXPECT_THROW(d.Make("[temperature]\n" + s.Text(), "precipitation"), int);
    EXPECT_NE(d.Messages().find("[precipitation]; (EOF)not found!"), std::string::npos);
}

// Station 1 lies 300 m from the cell of row 1, column 1's coordinates; the other
// stations lie beyond 500 m of it.
TEST(MeteoSection, MaximumDistanceOnTheInverseSquarePath) {
    const std::vector<Station> st = {{0, 10300, 20300}, {0, 12000, 20300}, {0, 10000, 23000}};
    // 2.0005 is treated like 2: the limit is compared with squared distances, as 500 x 500 =
    // 250000. With 2.5 it stays 500. An unsquared limit on the first path would drop station 1
    // (300 x 300 = 90000 > 500), and a squared one on the other would let in the stations 2000 m
    // and 2700 m away.
    for (double p : {2.0, 2.0005, 2.5}) {
        Domain d = SmallDomain();
        Section s = On(d, 1, {"2000 1 1 0 10 20 30"}, st);
        s.p = p;
        s.maxDistance = 500;
        s.statcode = 1001;
        auto m = d.Make(s);
        m->Interpolate(0, 1, 1, 2000);
        EXPECT_EQ(m->resultGrid[1][1], 10) << p;
        EXPECT_EQ(m->maxDistanceCompare, p < 2.001 ? 250000 : 500) << p;
        m->ReleaseModule();
        // The heading of the statistics file shows the limit as the section gave it, not its
        // square.
        EXPECT_NE(testsupport::ReadFile(d.File("stat.txt")).find("maxentf =      500,"), std::string::npos);
    }
}

TEST(MeteoPipeline, ScalingLimitsAndScenarios) {
    Domain d = SmallDomain();
    // kernel value -1, scaled to -1.2, replaced by 0, then 0.5 added
    Section s = On(d, 4, {"2000 1 1 0 -1 -1 -1"});
    s.scale = 1.2;
    s.lowerLimit = 0;
    s.lowerReplacement = 0;
    s.scenario = "1\n1\n1\n10000 20000 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5";
    auto m = d.Make(s);
    m->Interpolate(0, 1, 1, 2000);
    EXPECT_DOUBLE_EQ(m->resultGrid[2][3], 0.5);
    // A cell without a zone stays NODATA; neither the limits nor the scenario touch it.
    EXPECT_EQ(m->resultGrid[4][1], NODATA);

    // Monthly factors between the enclosing months: January 1.0, February 2.0.
    Domain d2 = SmallDomain();
    d2.SetPeriod(0, 31, 1, 2000, 0, 15, 2, 2000);
    Section t = On(d2, 4, {"2000 1 31 0 1 1 1", "2000 2 15 0 1 1 1"});
    // This scenario multiplies, and the station value is 1, so the result is the factor itself. On
    // 31 January February weighs 16/31, which gives (32 + 15) / 31 = 47/31. On 15 February it
    // weighs 30/31 and January still 1/31, which gives 61/31.
    t.scenario = "1\n2\n1\n0 0 1 2 3 4 5 6 7 8 9 10 11 12";
    auto n = d2.Make(t);
    n->Interpolate(0, 31, 1, 2000);
    EXPECT_DOUBLE_EQ(n->resultGrid[1][1], 16.0 / 31 * 2 + 15.0 / 31 * 1);
    n->ReadNextTimeStep();
    n->Interpolate(0, 15, 2, 2000);
    EXPECT_DOUBLE_EQ(n->resultGrid[1][1], 30.0 / 31 * 2 + 1.0 / 31 * 1);
}

// A station value that is no number (a correction's 0 x inf) passed every limit, as no
// comparison holds for NaN, and reached every cell as -nan: a result that is no finite
// number after the limits ends the step (49) naming the input, the cell and the date.
// An infinite value is above the upper limit and replaced, as before.
TEST(MeteoPipeline, NoLimitPassesAResultThatIsNoNumber) {
    const struct {
        double value;
        int code;  // 0: taken
    } cases[] = {{NAN, 49}, {INFINITY, 0}, {5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Domain d = SmallDomain();
        Section s = On(d, 4, {"2000 1 1 0 1 1 1"});
        s.upperLimit = 1000;
        s.upperReplacement = 1000;
        auto m = d.Make(s, "precipitation");
        // The value is put in after the row was read, in place of a correction that yields it.
        // Station values count from 1. The flag allEqual stems from the row 1 1 1 and has to be
        // cleared by hand, as it no longer describes the values.
        for (int k = 1; k <= m->files[0].count; ++k) m->files[0].value[static_cast<size_t>(k)] = c.value;
        m->files[0].allEqual = 0;
        int code = 0;
        try {
            m->Interpolate(0, 1, 1, 2000);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code) << d.Messages();
        if (c.code) {
            EXPECT_NE(d.Messages().find("results are not a finite number on 1.1.2000 0 h (the first at x="),
                      std::string::npos)
                << d.Messages();
            continue;
        }
        // Infinity ends at the replacement value 1000, while 5 is below the limit and comes
        // through unchanged.
        EXPECT_EQ(m->resultGrid[2][3], std::min(c.value, 1000.0));
    }
}

// A scenario table without rows (or none in reach) changes nothing, whether it
// adds (1) or multiplies (2, 3).
TEST(MeteoPipeline, ScenarioWithoutRowsChangesNothing) {
    // The last scenario has a row with factor 2, but its point at 1e9, 1e9 is farther away than
    // the maximum distance of 1e7. Without a usable row a multiplying scenario must act as factor
    // 1: a factor of 0 would turn the 3 into 0.
    for (const char* scenario : {"1\n1\n0", "1\n2\n0", "1\n3\n0", "1\n2\n1\n1e9 1e9 2 2 2 2 2 2 2 2 2 2 2 2"}) {
        Domain d = SmallDomain();
        Section s = On(d, 4, {"2000 1 1 0 3 3 3"});
        s.scenario = scenario;
        auto m = d.Make(s);
        m->Interpolate(0, 1, 1, 2000);
        EXPECT_EQ(m->resultGrid[2][3], 3) << scenario;
        // The work array has one element more than there are stations, as the other single-point
        // tests also provide.
        std::vector<double> work(kStations.size() + 1);
        EXPECT_EQ(m->InterpolateAtPoint(work.data(), 10250, 20150, 700), 3) << scenario;
    }
}

TEST(MeteoPipeline, ScalingGridCellsWithoutDataChangeNothing) {
    Domain d = SmallDomain();
    // The grid is found through its identifier, "ScalingGrid_" followed by the input's name, so it
    // has to be registered before Make. The cell with factor 2 turns 3 into 6; the one without
    // data keeps 3.
    d.AddGrid("ScalingGrid_temperature", [](int r, int c) { return (r == 1 && c == 2) ? NODATA : 2.0; });
    auto m = d.Make(On(d, 4, {"2000 1 1 0 3 3 3"}));
    m->Interpolate(0, 1, 1, 2000);
    EXPECT_EQ(m->resultGrid[1][1], 6);
    EXPECT_EQ(m->resultGrid[1][2], 3);
}

TEST(MeteoPipeline, MissingAndEqualStationValues) {
    Domain d = SmallDomain();
    d.SetPeriod(0, 1, 1, 2000, 3, 1, 1, 2000);
    // The nodata bound 9999 works in both directions: -10000, -99999 and 99999 all count as
    // missing. The second row therefore has no valid station, and the third has only stations 1
    // and 2.
    Section s = On(d, 1, {"2000 1 1 0 1 2 3", "2000 1 1 1 -10000 -10000 99999", "2000 1 1 2 5 5 -99999",
                          "2000 1 1 3 5 5 5"});
    s.maxDistance = 260;  // cells of row 1, columns 2 and 3 reach station 3 only
    auto m = d.Make(s);
    m->Interpolate(0, 1, 1, 2000);
    // Grid rows are indexed from 1, so this copies columns 1 to 5 and first[0] belongs to column
    // 1.
    std::vector<double> first(m->resultGrid[1] + 1, m->resultGrid[1] + 6);
    // every station missing: the cells keep the previous step's values
    m->ReadNextTimeStep();
    m->Interpolate(1, 1, 1, 2000);
    for (int c = 1; c <= 5; ++c) EXPECT_EQ(m->resultGrid[1][c], first[static_cast<size_t>(c - 1)]);
    // equal values: cells out of reach of every valid station keep their value too
    m->ReadNextTimeStep();
    // The missing third value is left out of the comparison; the two valid ones are both 5.
    EXPECT_EQ(m->files[0].allEqual, 1);
    m->Interpolate(2, 1, 1, 2000);
    EXPECT_DOUBLE_EQ(m->resultGrid[4][2], 5);  // 10100/20000: station 1 is 94 m away
    // The cell must not take the common value 5 merely because all valid stations agree. It still
    // holds the value from the first step, which the second step left untouched as well.
    EXPECT_EQ(m->resultGrid[1][2], first[1]);  // 10100/20300: station 3 alone is in reach
    m->ReadNextTimeStep();
    m->Interpolate(3, 1, 1, 2000);
    // Station 3 is valid again and within 260 m of the cell, so the cell follows the data once
    // more.
    EXPECT_DOUBLE_EQ(m->resultGrid[1][2], 5);
    // with every cell in reach the value is taken as it is
    Domain d2 = SmallDomain();
    // The comparison below is exact: a weighted mean of three times 0.1 could differ in the last
    // bit, whereas the value taken as it is cannot. The loop starts at column 2 because row 4,
    // column 1 has no data.
    auto n = d2.Make(On(d2, 1, {"2000 1 1 0 0.1 0.1 0.1"}));
    n->files[0].allEqual = 1;
    n->Interpolate(0, 1, 1, 2000);
    for (int r = 1; r <= 4; ++r)
        for (int c = 2; c <= 5; ++c) EXPECT_EQ(n->resultGrid[r][c], 0.1);
}

TEST(MeteoPipeline, LogLinesAndRadiusWarnings) {
    struct Case {
        int interval;
        int lines;
    };
    // The period has 25 hourly steps, 0 h to 24 h. An interval of 24 logs hours 0 and 24, an
    // interval of 1 logs each step, and 0 turns the lines off.
    for (const Case& c : std::vector<Case>{{24, 2}, {1, 25}, {0, 0}}) {
        Domain d = SmallDomain();
        d.settings.outputInterval = c.interval;
        d.SetPeriod(0, 1, 1, 2000, 24, 1, 1, 2000);
        std::vector<std::string> rows;
        // The last row is written as hour 24 of 1 January, matching the end date set above, not as
        // hour 0 of the next day.
        for (int h = 0; h <= 24; ++h) rows.push_back("2000 1 1 " + std::to_string(h) + " 1 2 3");
        auto m = d.Make(On(d, 4, rows));
        for (int h = 0; h <= 24; ++h) {
            m->Interpolate(h, 1, 1, 2000);
            m->ReadNextTimeStep();
        }
        EXPECT_TRUE(m->IsEndOfData());
        size_t n = 0;
        const std::string out = d.Messages();
        // Each progress line contains ". h " once, so the number of hits is the number of lines.
        for (size_t p = out.find(". h "); p != std::string::npos; p = out.find(". h ", p + 1)) ++n;
        EXPECT_EQ(n, static_cast<size_t>(c.lines)) << c.interval;
        if (c.interval == 24) {
            EXPECT_NE(out.find("         temperature 1.1.2000 24. h "), std::string::npos);
        }
    }
    Domain d = SmallDomain();
    Section s = On(d, 1, {"2000 1 1 0 1 2 3"});
    // The station nearest to row 1, column 1 is about 247 m away, so the first cell already finds
    // none. On a first step there is no earlier value to keep, unlike in the test of missing
    // values, and the step throws.
    s.maxDistance = 150;
    auto m = d.Make(s);
    m->SetRadiusWarning(1);
    // cells without a station in reach and without an earlier value stop the run
    // after the warning
    EXPECT_THROW(m->Interpolate(0, 1, 1, 2000), int);
    // (the console copy of an entry goes without its level prefix)
    EXPECT_NE(d.Messages().find(" at x=10000, y=20300 no station within the specified search radius!"),
              std::string::npos)
        << d.Messages();
}

TEST(MeteoPipeline, ZoneStatisticsAreWeightedMeansOfTheGrid) {
    Domain d = SmallDomain();
    d.SetPeriod(0, 1, 1, 2000, 1, 1, 1, 2000);
    Section s = On(d, 1, {"2000 1 1 0 1.25 7.5 -3", "2000 1 1 1 4 8 16"});
    s.statcode = 2001;
    auto m = d.Make(s);
    std::vector<double> totals, zone2;
    for (int h = 0; h <= 1; ++h) {
        m->Interpolate(h, 1, 1, 2000);
        // The expected means are computed here from the result grid and the cell weights,
        // independently of the input's own sums. Zone 1 is not compared separately; an error there
        // would show in the total.
        double sum = 0, weight = 0, sum2 = 0, weight2 = 0;
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) {
                if (d.zone[r][c] == NODATA) continue;
                sum += m->resultGrid[r][c] * d.rca[r][c];
                weight += d.rca[r][c];
                if (d.zone[r][c] == 2) {
                    sum2 += m->resultGrid[r][c] * d.rca[r][c];
                    weight2 += d.rca[r][c];
                }
            }
        totals.push_back(sum / weight);
        zone2.push_back(sum2 / weight2);
        m->ReadNextTimeStep();
    }
    // The statistics lines are buffered, so they have to be flushed before the file is read.
    m->FlushOutputBuffers();
    std::vector<std::string> lines = Lines(testsupport::ReadFile(d.File("stat.txt")));
    // Three heading lines and one line for each of the two steps.
    ASSERT_EQ(lines.size(), 5u);
    for (int k = 0; k < 2; ++k) {
        double y, mo, da, ho, z1, z2, tot;
        // Four date columns, then one column per zone and the total last. The tolerance of 5e-4
        // leaves room for the rounding of the printed values.
        ASSERT_EQ(std::sscanf(lines[3 + k].c_str(), "%lf %lf %lf %lf %lf %lf %lf", &y, &mo, &da, &ho, &z1, &z2, &tot), 7);
        EXPECT_EQ(ho, k);
        EXPECT_NEAR(tot, totals[k], 5e-4);
        EXPECT_NEAR(z2, zone2[k], 5e-4);
    }
    EXPECT_NE(lines[1].find("temperature interpolated with idw from " + d.File("s.txt")), std::string::npos);
}

TEST(MeteoPipeline, DateOfAnotherInputIsRefused) {
    Domain d = SmallDomain();
    auto m = d.Make(On(d, 4, {"2000 1 1 0 1 2 3"}));
    // The caller's date has to equal that of the row the input stands at, here 1 January 0 h. A
    // wrong hour is refused just like the wrong day below.
    EXPECT_THROW(m->Interpolate(1, 1, 1, 2000), int);
    EXPECT_NE(d.Messages().find("error in date columns of temperature"), std::string::npos);
    try {
        m->Interpolate(0, 2, 1, 2000);
    } catch (int code) {
        EXPECT_EQ(code, 52);
    }
}

TEST(MeteoClock, StartEndAndEarlyEnd) {
    // an end date equal to the start date: one step
    Domain d = SmallDomain();
    // Construction passes over the 0 h row and stands at 6 h with that row's values already
    // loaded. The next read meets the end of the period, although a 12 h row follows in the file.
    d.SetPeriod(6, 1, 1, 2000, 6, 1, 1, 2000);
    auto m = d.Make(On(d, 4, {"2000 1 1 0 1 2 3", "2000 1 1 6 4 5 6", "2000 1 1 12 7 8 9"}));
    long h, dd, mm, yy;
    m->GetDate(&h, &dd, &mm, &yy);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(m->files[0].value[1], 4);
    m->ReadNextTimeStep();
    EXPECT_TRUE(m->IsEndOfData());

    // finishing at the current date in the middle of the data reads no further row
    Domain d2 = SmallDomain();
    d2.SetPeriod(0, 1, 1, 2000, 12, 1, 1, 2000);
    auto n = d2.Make(On(d2, 4, {"2000 1 1 0 1 2 3", "2000 1 1 6 4 5 6", "2000 1 1 12 7 8 9"}));
    // Moves on to the 6 h row, which then becomes the end of the period. The following read has to
    // leave both the file position and the loaded values alone, so the 4 of 6 h is still there.
    n->ReadNextTimeStep();
    n->SetEndToCurrentDate();
    const long position = n->files[0].position;
    n->ReadNextTimeStep();
    EXPECT_TRUE(n->IsEndOfData());
    EXPECT_EQ(n->files[0].position, position);
    EXPECT_EQ(n->files[0].value[1], 4);
    // a rewind starts the period again
    n->Rewind();
    EXPECT_FALSE(n->IsEndOfData());
    n->ReadNextTimeStep();
    n->GetDate(&h, &dd, &mm, &yy);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(n->files[0].value[1], 1);
}

// The cell loop gives the same bits at any thread count.
TEST(MeteoPipeline, SameGridAtAnyThreadCount) {
    // A fixed seed gives every thread count the same stations. Inside the braces below the three
    // draws are made from left to right, so their order is fixed too.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> px(0, 6000), py(0, 5000), val(-5, 25), alt(100, 2500);
    std::vector<Station> st;
    std::string row = "2000 1 1 0";
    for (int i = 0; i < 90; ++i) {  // enough cell-station pairs for threads
        st.push_back({alt(rng), px(rng), py(rng)});
        row += " " + std::to_string(val(rng));
    }
    for (int method : {1, 4, 12}) {
        for (double ratio : {1.0, 0.6}) {
            std::vector<std::vector<double>> grids;
            for (int threads : {1, 3, 4}) {
                // Set before the domain and input are built, so the whole case runs with this
                // number. The setting is global to the process and is put to 2 after the loop,
                // whatever count came last.
                omp_set_num_threads(threads);
                Domain d(50, 60, 0, 0, 100, [](int r, int c) { return (r + c) % 17 == 0 ? NODATA : 1.0; },
                         [](int r, int c) { return 10.0 * r + c; });
                Section s = On(d, method, {row}, st);
                s.methodLine = "-0.0065 800 0.002";
                // With ratio 1 the slope has no effect; with 0.6 the stations and cells go through
                // the rotated frame.
                s.ratio = ratio;
                s.slope = 35;
                // Method 1 thus covers both distance paths: exponent 2 without rotation and
                // exponent 2.5 with it.
                s.p = method == 1 && ratio < 1 ? 2.5 : 2;
                auto m = d.Make(s);
                m->Interpolate(0, 1, 1, 2000);
                std::vector<double> g;
                // Copies columns 1 to 60 of each row. NODATA cells are included and have to agree
                // as well.
                for (int r = 1; r <= 50; ++r) g.insert(g.end(), m->resultGrid[r] + 1, m->resultGrid[r] + 61);
                grids.push_back(g);
            }
            omp_set_num_threads(2);
            // The grid of the single-threaded run is the reference. memcmp compares bit patterns,
            // so a difference in the last digit, or between 0 and -0, counts as a failure.
            for (size_t k = 1; k < grids.size(); ++k)
                EXPECT_EQ(std::memcmp(grids[0].data(), grids[k].data(), grids[0].size() * sizeof(double)), 0)
                    << method << " " << ratio;
        }
    }
}

// The zone sums of a step large enough to be summed in parallel are the same bits
// at any thread count.
TEST(MeteoPipeline, SameZoneSumsAtAnyThreadCount) {
    std::vector<std::vector<double>> sums;
    for (int threads : {1, 3, 4}) {
        omp_set_num_threads(threads);
        // 520 x 500 gives 260000 cells. The integer division c * 3 / 500 makes three bands and a
        // remainder: columns 1 to 166 are zone 1, 167 to 333 zone 2, 334 to 499 zone 3, and column
        // 500 alone is zone 4. The weights change from row to row, so a different order of
        // summation could show in the last bits.
        Domain d(520, 500, 0, 0, 10, [](int r, int c) { return (r * 7 + c) % 23 == 0 ? NODATA : 1.0 + (c * 3) / 500; },
                 [](int r, int c) { return 10.0 * r + c; }, [](int r, int) { return 0.5 + (r % 3) * 0.25; });
        Section s = On(d, 1, {"2000 1 1 0 1.25 -3.5 7.75"});
        s.statcode = 2001;
        auto m = d.Make(s);
        m->Interpolate(0, 1, 1, 2000);
        ASSERT_TRUE(m->statistic && m->statistic->IsOn());
        std::vector<double> v;
        const zonerecord* z = m->statistic->Zones();
        // The upper bound is inclusive: there is one record more than ZoneCount() says. The cell
        // count is stored as a double, which holds whole numbers of this size exactly.
        for (int k = 0; k <= m->statistic->ZoneCount(); ++k) {
            v.push_back(z[k].weightSum);
            v.push_back(z[k].weightSum2);
            v.push_back(z[k].cellCount);
        }
        sums.push_back(v);
    }
    omp_set_num_threads(2);
    // Three values come from each record, so more than three means that at least two records were
    // compared.
    ASSERT_GT(sums[0].size(), 3u);
    for (size_t k = 1; k < sums.size(); ++k)
        EXPECT_EQ(std::memcmp(sums[0].data(), sums[k].data(), sums[0].size() * sizeof(double)), 0) << k;
}

TEST(MeteoPoint, PointsOnCellCoordinatesGetTheCellValue) {
    for (int method : {1, 4, 12}) {
        for (double ratio : {1.0, 0.5}) {
            Domain d = SmallDomain();
            Section s = On(d, method, {"2000 1 1 0 1.5 -2 7"});
            // Only method 12 has this line written into its section; for methods 1 and 4 it is
            // ignored.
            s.methodLine = "-0.006 650 0.003";
            s.ratio = ratio;
            s.slope = -40;
            s.scale = 0.9;
            auto m = d.Make(s);
            m->Interpolate(0, 1, 1, 2000);
            std::vector<double> work(4);
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c) {
                    if (d.zone[r][c] == NODATA) continue;
                    // Compared for exact equality: the value at a point has to pass through the
                    // same arithmetic as the cell, including the rotation, the scaling by 0.9 and,
                    // for method 12, the elevation. The point's own elevation is therefore passed
                    // along.
                    EXPECT_EQ(m->InterpolateAtPoint(work.data(), d.cx[r][c], d.cy[r][c], d.dem[r][c]),
                              m->resultGrid[r][c])
                        << method << " " << ratio << " " << r << " " << c;
                }
            // The rotated coordinates are looked up only for a ratio below 1, where the rotated
            // frame is used.
            if (ratio < 1) {
                // the rotated coordinate grids are registered under the input's name
                const int ix = m->GetGridIndex("CoordXRot_temperature", false);
                const int iy = m->GetGridIndex("CoordYRot_temperature", false);
                EXPECT_GT(ix, 0);
                EXPECT_GT(iy, 0);
                EXPECT_NE(ix, iy);
                EXPECT_TRUE(d.table->entries[6].inUse);  // the result grid
                // Releasing has to free the two rotated grids as well as the result grid, or their
                // indices would stay taken in the registry.
                m->ReleaseModule();
                EXPECT_FALSE(d.table->entries[ix].inUse);
                EXPECT_FALSE(d.table->entries[iy].inUse);
                EXPECT_FALSE(d.table->entries[6].inUse);
            }
        }
    }
}

TEST(MeteoPoint, PointsOutsideTheGridTakeTheBorderCellsScenario) {
    Domain d = SmallDomain();
    // additive monthly scenario grids: 10 x row + column
    std::string names;
    std::string grid = "ncols 5\nnrows 4\nxllcorner 10000\nyllcorner 20000\ncellsize 100\nnodata_value -9999\n";
    // The first line of the file is the northernmost row, so row r, column c holds 10 x r + c: 31
    // is row 3, column 1.
    for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 5; ++c) grid += std::to_string(10 * r + c) + " ";
        grid += "\n";
    }
    // All twelve months get the same values, so weighting between neighbouring months cannot
    // change the expected numbers.
    for (int month = 1; month <= 12; ++month) {
        const std::string f = d.File("scen" + std::to_string(month) + ".asc");
        testsupport::WriteFile(f, grid);
        names += f + "\n";
    }
    Section s = On(d, 4, {"2000 1 1 0 1 1 1"});
    s.scenario = "1\n6\n" + names;
    auto m = d.Make(s);
    EXPECT_GT(m->GetGridIndex("scenariogrid_temperature", false), 0);
    std::vector<double> work(4);
    // The stations all give 1, so the rest of the result shows which cell was used. y = 20150 lies
    // between 20100 and 20200, which is row 3 counted from the north, and x is moved to the
    // nearest column.
    EXPECT_EQ(m->InterpolateAtPoint(work.data(), 9000, 20150, 0), 1 + 31);   // west: column 1, row 3
    EXPECT_EQ(m->InterpolateAtPoint(work.data(), 10250, 25000, 0), 1 + 13);  // north: row 1, column 3
    m->Interpolate(0, 1, 1, 2000);
    EXPECT_EQ(m->resultGrid[2][4], 1 + 24);
}

// Hydrologic response units: columns 1-2 form unit 1 (master cell row 2, column 1),
// columns 3-5 unit 2 (master cell row 3, column 4).
TEST(MeteoPipeline, UnitsCarryTheirMasterCellsResult) {
    Domain d = SmallDomain();
    auto unitOf = [&](int r, int c) { return d.zone[r][c] == NODATA ? NODATA : (c <= 2 ? 1.0 : 2.0); };
    d.AddGrid("HydrologicResponseUnits", unitOf);
    d.AddGrid("MasterHydrologicResponseUnits", [](int r, int c) {
        return (r == 2 && c == 1) ? 1.0 : (r == 3 && c == 4) ? 2.0 : NODATA;
    });
    // Units count from 1, so element 0 stays unused. The records have to be filled before Make,
    // which passes them on only if the vector is not empty.
    d.hrus.resize(3);
    d.hrus[1].number = 1;
    d.hrus[1].row = 2;
    d.hrus[1].column = 1;
    d.hrus[2].number = 2;
    d.hrus[2].row = 3;
    d.hrus[2].column = 4;
    Section s = On(d, 1, {"2000 1 1 0 1.25 7.5 -3"});
    s.statcode = 1001;
    auto m = d.Make(s);
    m->Interpolate(0, 1, 1, 2000);
    double sum = 0, weight = 0;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) {
            if (d.zone[r][c] == NODATA) continue;
            // The cell value comes from the unit's master cell, not from the cell's own distance
            // to the stations.
            EXPECT_EQ(m->resultGrid[r][c], c <= 2 ? m->resultGrid[2][1] : m->resultGrid[3][4]) << r << " " << c;
            // The mean still covers each cell with its own weight, not just the two master cells,
            // and is compared with the total in the file.
            sum += m->resultGrid[r][c] * d.rca[r][c];
            weight += d.rca[r][c];
        }
    // Two equal master values would let the test pass even if the units were mixed up.
    EXPECT_NE(m->resultGrid[2][1], m->resultGrid[3][4]);
    m->FlushOutputBuffers();
    std::vector<std::string> lines = Lines(testsupport::ReadFile(d.File("stat.txt")));
    ASSERT_EQ(lines.size(), 4u);
    // The total is the last column, so the text behind the last tab is taken.
    EXPECT_NEAR(std::stod(lines[3].substr(lines[3].rfind('\t') + 1)), sum / weight, 5e-4);
}
