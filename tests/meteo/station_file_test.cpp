// Station files: header, values and their bounds, malformed lines, the start-row
// search, read-ahead blocks across their boundaries, the end of the data and rewinds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;

namespace {

Domain SmallDomain() {
    return Domain(3, 4, 1000, 2000, 100, [](int, int) { return 1.0; }, [](int r, int c) { return 100.0 * r + c; });
}

Section ThiessenOn(const std::string& file) {
    Section s;
    s.method = 4;
    s.dataLine = file;
    return s;
}

}  // namespace

TEST(StationFile, HeaderAndAdditionalColumns) {
    Domain d = SmallDomain();
    const std::vector<Station> st = {{1500, 1010, 2010}, {800, 1200, 2100}, {420, 1350, 2250}};
    testsupport::WriteFile(d.File("plain.txt"), StationFile(st, {"2000 1 1 0 1.5 2.5 3.5"}));
    testsupport::WriteFile(d.File("extra.txt"), StationFile(st, {"2000 1 1 0 skipme 1.5 2.5 3.5"}, 1));
    for (const std::string& line : {d.File("plain.txt"), d.File("extra.txt") + " AdditionalColumns=1"}) {
        auto m = d.Make(ThiessenOn(line));
        const stationfile& f = m->files[0];
        ASSERT_EQ(f.count, 3) << line;
        EXPECT_EQ(f.altitude[1], 1500);
        EXPECT_EQ(f.altitude[3], 420);
        EXPECT_EQ(f.x[2], 1200);
        EXPECT_EQ(f.y[3], 2250);
        EXPECT_EQ(f.value[1], 1.5);
        EXPECT_EQ(f.value[3], 3.5);
        EXPECT_EQ(f.line, line);
    }
    EXPECT_EQ(d.Make(ThiessenOn(d.File("extra.txt") + " AdditionalColumns=1"))->files[0].additionalColumns, 1);
}

TEST(StationFile, ValuesBoundsAndWordsThatAreNoNumber) {
    long date[4];
    double v[8];
    const char* line = "95 7 3 12 9999 10000 -9999 1e3 +5 -10000 0.25 -.5";
    stationdata::rowparse r = stationdata::ParseRow(line, line + std::strlen(line), 0, 8, 9999, date, v);
    EXPECT_EQ(r.status, stationdata::ROW_OK);
    EXPECT_EQ(date[0], 1995);  // two-digit years get 1900 added
    EXPECT_EQ(date[3], 12);
    const double expect[9] = {9999, -10000, -9999, 1000, 5, -10000, 0.25, -0.5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], expect[i]) << i;
    EXPECT_TRUE(r.minusBound);

    // A word that is no number is no missing value: the row is refused, naming it.
    for (const char* word : {"NA", "nan", "inf", "-inf", "12abc", "6,65", "1e400"}) {
        const std::string row = std::string("2000 1 1 0 1.5 ") + word + " 2";
        r = stationdata::ParseRow(row.data(), row.data() + row.size(), 0, 3, 9999, date, v);
        EXPECT_EQ(r.status, stationdata::ROW_NOT_NUMBER) << word;
        EXPECT_EQ(r.badColumn, 6) << word;
        EXPECT_EQ(r.badStation, 2) << word;
        EXPECT_EQ(r.badWord, word);
    }

    const char* end = "0 0 0 0";
    r = stationdata::ParseRowDate(end, end + 7, date);
    EXPECT_EQ(r.status, stationdata::ROW_OK);
    EXPECT_EQ(date[0], 0);  // the end mark keeps its zeros
    const char* blank = "  \t\r";
    EXPECT_EQ(stationdata::ParseRow(blank, blank + 4, 0, 1, 9999, date, v).status, stationdata::ROW_BLANK);
    const char* bad = "2000 1 1.5 0 3";
    EXPECT_EQ(stationdata::ParseRow(bad, bad + std::strlen(bad), 0, 1, 9999, date, v).status,
              stationdata::ROW_BAD_DATE);
}

TEST(StationFile, MinusTheBoundIsDataSaidOnce) {
    Domain d = SmallDomain();
    const std::vector<Station> st = {{100, 1000, 2000}, {200, 1300, 2200}};
    testsupport::WriteFile(d.File("s.txt"), StationFile(st, {"2000 1 1 0 1 -9999", "2000 1 1 1 -9999 -9999"}));
    auto m = d.Make(ThiessenOn(d.File("s.txt")));
    m->ReadNextTimeStep();
    const std::string out = d.Messages();
    // -9999 with the bound 9999 is data: said once per file, naming file and line
    const std::string minus = "equals minus the nodata value 9999";
    ASSERT_NE(out.find("station file " + d.File("s.txt") + " of temperature, line 6: the value -9999 " + minus),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(minus), out.rfind(minus));
    EXPECT_EQ(m->files[0].value[1], -9999);
}

TEST(StationFile, MalformedFilesEndWithTheirCodes) {
    const std::vector<Station> st = {{100, 1000, 2000}, {200, 1300, 2200}};
    struct Case {
        std::string name, text, message;
        int code;
    };
    const std::string header = "title\nYY MM DD HH 100 200\nYY MM DD HH 1000 1300\nYY MM DD HH 2000 2200\nnames\n";
    const std::vector<Case> cases = {
        {"short start row", StationFile(st, {"2000 1 1 0 5"}), "line 6: 5 words where the date, 0 additional columns and 2 station values need 6", 49},
        {"short header", "title\nYY MM DD HH 100 200\nYY MM DD HH 1000\nYY MM DD HH 2000 2200\nn\n2000 1 1 0 1 2\n",
         "line 3: 5 words where the labels and 2 station x coordinates need 6", 49},
        {"no stations", "title\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nn\n2000 1 1 0\n", "line 2: no station altitude", 49},
        {"date not integers", header + "2000 1 x 0 1 2\n", "line 6: the date (year, month, day, hour) is not four integers", 49},
        {"start date absent", header + "2000 1 2 0 1 2\n2000 1 3 0 1 2\n",
         "file " + std::string("@") + " dosnt contain date 1.1.2000, hour 0(feof)!", 51},
        {"data end before start", header + "0 0 0 0\n2000 1 1 0 1 2\n", "dosnt contain date", 51},
        // the fifth header line left out: the first row is read as that header line
        {"one header line too few",
         "title\nYY MM DD HH 100 200\nYY MM DD HH 1000 1300\nYY MM DD HH 2000 2200\n2000 1 1 0 1 2\n"
         "2000 1 1 1 1 2\n",
         "station file @ of temperature, line 5: the start date 1.1.2000, hour 0 stands in line 5, which is read "
         "as the fifth header line",
         51},
        {"missing file", "", "error opening", 49},
    };
    for (const Case& c : cases) {
        Domain d = SmallDomain();
        const std::string file = d.File("s.txt");
        if (c.name != "missing file") testsupport::WriteFile(file, c.text);
        EXPECT_EQ(d.MakeFails(ThiessenOn(file)), c.code) << c.name;
        std::string message = c.message;
        if (size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, file);
        EXPECT_NE(d.Messages().find(message), std::string::npos) << c.name << "\n" << d.Messages();
    }
    // A short row anywhere in the run's period names its line before the first step.
    Domain d = SmallDomain();
    d.SetPeriod(0, 1, 1, 2000, 23, 2, 1, 2000);
    testsupport::WriteFile(d.File("s.txt"), header + "2000 1 1 0 1 2\n2000 1 1 1 1 2\n\n2000 1 1 2 3\n");
    EXPECT_EQ(d.MakeFails(ThiessenOn(d.File("s.txt"))), 49);
    EXPECT_NE(d.Messages().find("line 9: 5 words"), std::string::npos) << d.Messages();
}

// 100 stations: blocks of 2097152 / 840 = 2496 rows. Value of station i in row k
// is k + i / 1000, so every fetched row can be checked.
TEST(StationFile, BlocksRewindAndTheEndOfTheData) {
    Domain d = SmallDomain();
    std::vector<Station> st;
    for (int i = 1; i <= 100; ++i) st.push_back({100.0 * i, 1000.0 + i, 2000.0 + i});
    const int rows = 3000;
    // month and day of the k-th hourly row from 1 January 2000
    auto monthDay = [](int k) {
        static const int length[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int day = k / 24, month = 0;
        while (day >= length[month]) day -= length[month++];
        return std::pair<int, int>{month + 1, day + 1};
    };
    std::vector<std::string> text;
    for (int k = 0; k < rows; ++k) {
        const auto [month, day] = monthDay(k);
        const int hour = k % 24;
        std::string r = "2000 " + std::to_string(month) + " " + std::to_string(day) + " " + std::to_string(hour);
        for (int i = 1; i <= 100; ++i) r += " " + std::to_string(k) + "." + (i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i);
        text.push_back(r);
    }
    testsupport::WriteFile(d.File("s.txt"), StationFile(st, text));
    d.SetPeriod(0, 1, 1, 2000, 23, 31, 12, 2000);  // ends after the data
    auto m = d.Make(ThiessenOn(d.File("s.txt")));
    const stationfile& f = m->files[0];
    EXPECT_EQ(f.capacity, 2496);
    auto check = [&](int k) {
        long h, dd, mm, yy;
        m->GetDate(&h, &dd, &mm, &yy);
        ASSERT_EQ(mm, monthDay(k).first);
        ASSERT_EQ(dd, monthDay(k).second);
        ASSERT_EQ(h, k % 24);
        ASSERT_DOUBLE_EQ(f.value[1], k + 0.001);
        ASSERT_DOUBLE_EQ(f.value[100], k + 0.1);
    };
    check(0);
    for (int k = 1; k < 2600; ++k) {
        m->ReadNextTimeStep();
        ASSERT_FALSE(m->IsEndOfData());
        check(k);
        if (k == 2496) {
            EXPECT_EQ(f.fill, 2496);
        }
    }
    EXPECT_EQ(f.fill, rows - 1 - 2496);  // the second block holds just the rows left
    EXPECT_EQ(f.blockValues.size(), static_cast<size_t>(f.fill) * 100);

    // Spin-up: back to the start row, which comes again after a fresh block fill.
    m->Rewind();
    long h, dd, mm, yy;
    m->GetDate(&h, &dd, &mm, &yy);
    EXPECT_EQ(dd * 100 + h, 100);
    m->ReadNextTimeStep();
    check(0);
    EXPECT_EQ(f.fill, 2496);
    for (int k = 1; k < rows; ++k) {
        m->ReadNextTimeStep();
        ASSERT_FALSE(m->IsEndOfData()) << k;
        check(k);
    }
    // The data end before the model end: after the last complete row.
    m->ReadNextTimeStep();
    EXPECT_TRUE(m->IsEndOfData());
    check(rows - 1);
}

// A run that ends a few rows into a long file holds (and touches) the memory of the
// rows it reads, not of a whole block of about 2 MiB.
TEST(StationFile, ABlockHoldsOnlyTheRowsRead) {
    Domain d = SmallDomain();
    std::vector<Station> st;
    for (int i = 1; i <= 100; ++i) st.push_back({100.0 * i, 1000.0 + i, 2000.0 + i});
    std::vector<std::string> text;
    for (int k = 0; k < 3000; ++k) {
        std::string r = "2000 1 " + std::to_string(k / 24 + 1) + " " + std::to_string(k % 24);
        for (int i = 1; i <= 100; ++i) r += " " + std::to_string(k);
        text.push_back(r);
    }
    testsupport::WriteFile(d.File("s.txt"), StationFile(st, text));
    d.SetPeriod(0, 1, 1, 2000, 9, 1, 1, 2000);  // ten hourly rows
    auto m = d.Make(ThiessenOn(d.File("s.txt")));
    const stationfile& f = m->files[0];
    for (int k = 1; k <= 9; ++k) {
        m->ReadNextTimeStep();
        ASSERT_FALSE(m->IsEndOfData());
        ASSERT_EQ(f.value[100], k);
    }
    ASSERT_EQ(f.capacity, 2496);
    EXPECT_EQ(f.fill, 9);
    EXPECT_LE(f.blockValues.capacity(), 4 * static_cast<size_t>(f.fill) * 100);
    EXPECT_LE(f.blockDates.capacity(), 4 * static_cast<size_t>(f.fill) * 4);
}

TEST(StationFile, EndMarkAndTwoDigitYears) {
    Domain d = SmallDomain();
    d.SetPeriod(0, 30, 12, 1995, 0, 5, 1, 1996);
    const std::vector<Station> st = {{100, 1000, 2000}};
    testsupport::WriteFile(d.File("s.txt"), StationFile(st, {"95 12 30 0 1", "95 12 31 0 2", "0 0 0 0 0", "96 1 1 0 3"}));
    auto m = d.Make(ThiessenOn(d.File("s.txt")));
    long h, dd, mm, yy;
    m->GetDate(&h, &dd, &mm, &yy);
    EXPECT_EQ(yy, 1995);
    m->ReadNextTimeStep();
    EXPECT_FALSE(m->IsEndOfData());
    EXPECT_EQ(m->files[0].value[1], 2);
    m->ReadNextTimeStep();
    EXPECT_TRUE(m->IsEndOfData());
}

// Dates that cannot be, and rows that do not follow their predecessor by the data
// interval, end the run with the file and line named, so the clock can never skip
// or repeat a step; the end row "0 0 0 0" needs no station values.
TEST(StationFile, ImpossibleDatesAndBrokenSequences) {
    const std::string header = "title\nYY MM DD HH 100\nYY MM DD HH 1000\nYY MM DD HH 2000\nnames\n";
    struct Case {
        std::string name;
        std::vector<std::string> rows;
        int code;
        std::string message;  // empty: the run reads every row and ends at the end row
    };
    const std::vector<Case> cases = {
        {"hour 25", {"2000 1 1 0 1", "2000 1 1 25 1"}, 49, "line 7: the date (year, month, day, hour) is no date"},
        {"month 13 before the start", {"2000 13 1 0 1", "2000 1 1 0 1"}, 49, "line 6: the date"},
        {"31 April", {"2000 1 1 0 1", "2000 4 31 0 1"}, 49, "line 7: the date"},
        {"29 February of 1900", {"1900 2 29 0 1", "2000 1 1 0 1"}, 49, "line 6: the date"},
        {"repeated row", {"2000 1 1 0 1", "2000 1 2 0 2", "2000 1 2 0 2"}, 52,
         "line 8: the date 2.1.2000 0 h does not follow the date 2.1.2000 0 h of line 7 by the data interval of 24 h"},
        {"missing day", {"2000 1 1 0 1", "2000 1 2 0 2", "2000 1 4 0 2"}, 52, "line 8: the date 4.1.2000 0 h"},
        {"swapped days", {"2000 1 1 0 1", "2000 1 3 0 2", "2000 1 2 0 2"}, 52, "line 8: the date 2.1.2000 0 h"},
        {"first step backwards", {"2000 1 1 0 1", "1999 12 31 0 2"}, 52, "line 7: the date 31.12.1999 0 h"},
        // hour 24 closes a day: daily rows stamped 24 follow each other by 24 h
        {"daily rows at hour 24", {"1999 12 31 24 1", "2000 1 1 24 2", "2000 1 2 24 3", "0 0 0 0"}, 0, ""},
        {"monthly rows", {"1999 12 31 24 1", "2000 1 31 24 2", "2000 2 29 24 3", "0 0 0 0"}, 52, "line 8"},
        {"bare end row", {"2000 1 1 0 1", "2000 1 2 0 2", "0 0 0 0"}, 0, ""},
        {"calendar months", {"2000 1 1 0 1", "2000 2 1 0 2", "2000 3 1 0 3", "0 0 0 0"}, 0, ""},
    };
    for (const Case& c : cases) {
        Domain d = SmallDomain();
        // the period starts at the first row's date (the start search does not check sequences)
        long y, mo, day, h;
        std::sscanf(c.rows[0].c_str(), "%ld %ld %ld %ld", &y, &mo, &day, &h);
        if (c.name.find("before the start") != std::string::npos || c.name.find("1900") != std::string::npos)
            y = 2000, mo = 1, day = 1, h = 0;
        d.SetPeriod(h, day, mo, y, 0, 1, 1, 2001);
        std::string text = header;
        for (const std::string& r : c.rows) text += r + "\n";
        testsupport::WriteFile(d.File("s.txt"), text);
        int code = 0;
        try {
            auto m = d.Make(ThiessenOn(d.File("s.txt")));
            for (size_t k = 0; k < c.rows.size() && !m->IsEndOfData(); ++k) m->ReadNextTimeStep();
            EXPECT_TRUE(m->IsEndOfData()) << c.name;
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code) << c.name << "\n" << d.Messages();
        if (!c.message.empty()) {
            EXPECT_NE(d.Messages().find(c.message), std::string::npos) << c.name << "\n" << d.Messages();
        }
    }
}

// One value too many or too few in a row: an altitude row shorter than both
// coordinate rows would leave stations out unseen and is refused; numbers past what a
// row holds are not read, which a WARNING names; a trailing comment stays free.
TEST(StationFile, RowsLongerThanTheStationsTheyHold) {
    struct Case {
        std::string name, header;
        std::vector<std::string> rows;
        int code;
        std::string message;  // empty: no WARNING
    };
    const std::string title = "title\n", names = "names\n";
    const std::string alt2 = "YY MM DD HH 100 200\n", x2 = "YY MM DD HH 1000 1300\n", y2 = "YY MM DD HH 2000 2200\n";
    const std::string x3 = "YY MM DD HH 1000 1300 1350\n", y3 = "YY MM DD HH 2000 2200 2250\n";
    const std::vector<std::string> rows = {"2000 1 1 0 1 2", "2000 1 1 1 1 2"};
    const std::vector<Case> cases = {
        {"altitude left out", title + alt2 + x3 + y3 + names, {"2000 1 1 0 1 2 3"}, 49,
         "line 2: 2 station altitudes, but line 3 holds 3 x and line 4 3 y coordinates; the altitudes end at the end "
         "of line 2. Every station needs its altitude, x and y"},
        {"altitude no number", title + "YY MM DD HH 100 NA 300\n" + x3 + y3 + names, {"2000 1 1 0 1 2 3"}, 49,
         "line 2: 1 station altitude, but line 3 holds 3 x and line 4 3 y coordinates; the altitudes end at the "
         "word \"NA\", which is no number"},
        {"one x too many", title + alt2 + x3 + y2 + names, rows, 0,
         "line 3: 1 number after the 2 station x coordinates is not read (\"1350\"): line 2 declares 2 stations by "
         "its altitudes"},
        {"two y too many", title + alt2 + x2 + "YY MM DD HH 2000 2200 2250 7\n" + names, rows, 0,
         "line 4: 2 numbers after the 2 station y coordinates are not read (\"2250 7\")"},
        {"comments after the header values",
         title + "YY MM DD HH 100 200 # m\n" + x2 + "YY MM DD HH 2000 2200 ; north\n" + names, rows, 0, ""},
        {"one value too many", title + alt2 + x2 + y2 + names, {"2000 1 1 0 1 2", "2000 1 1 1 1 2 3"}, 0,
         "line 7: 1 number after the date, 0 additional columns and 2 station values is not read (\"3\"): line 2 "
         "declares 2 stations by its altitudes; 1 row of the run's period holds numbers past the station values"},
        {"values too many in every row", title + alt2 + x2 + y2 + names,
         {"2000 1 1 0 1 2 3 4", "2000 1 1 1 1 2 3 4", "2000 1 1 2 1 2 3"}, 0,
         "line 6: 2 numbers after the date, 0 additional columns and 2 station values are not read (\"3 4\"): line "
         "2 declares 2 stations by its altitudes; 2 rows of the run's period hold numbers past"},
        {"comment after the values", title + alt2 + x2 + y2 + names, {"2000 1 1 0 1 2 # gauge 3 broken", "2000 1 1 1 1 2"},
         0, ""},
    };
    for (const Case& c : cases) {
        Domain d = SmallDomain();
        d.SetPeriod(0, 1, 1, 2000, 1, 1, 1, 2000);
        std::string text = c.header;
        for (const std::string& r : c.rows) text += r + "\n";
        testsupport::WriteFile(d.File("s.txt"), text);
        int code = 0;
        try {
            auto m = d.Make(ThiessenOn(d.File("s.txt")));
            EXPECT_EQ(m->files[0].count, 2) << c.name;
            if (m->files[0].count == 2) {
                EXPECT_EQ(m->files[0].value[2], 2) << c.name;
            }
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code) << c.name << "\n" << d.Messages();
        // WARNING entries are the diagnostics file's lines of level 2
        std::string diag = testsupport::ReadFile(d.File("diag.xml"));
        for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&apos;", "'"}})
            for (size_t p = diag.find(from); p != std::string::npos; p = diag.find(from, p + 1))
                diag.replace(p, 6, to);
        const size_t warning = diag.find("<line level=\"2\"");
        if (c.message.empty()) {
            EXPECT_EQ(warning, std::string::npos) << c.name << "\n" << d.Messages();
        } else {
            const std::string m = "station file " + d.File("s.txt") + " of temperature, " + c.message;
            EXPECT_NE(d.Messages().find(m), std::string::npos) << c.name << "\n" << d.Messages();
            if (c.code == 0) {
                EXPECT_NE(diag.find(m, warning), std::string::npos) << c.name << "\n" << diag;
            }
        }
    }
}
