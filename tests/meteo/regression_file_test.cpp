// Regression inputs (methods 2 and 3): the parameter file in text and binary form,
// its clock, blocks and rewinding, the bands and plane against numpy, the mix with
// inverse distance, and the errors that name the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "meteo_fixture.h"
#include "test_support.h"

using meteotest::Domain;
using meteotest::Section;
using meteotest::Station;
using meteotest::StationFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// One record: date and the eleven parameters a1 g1 z_low a2 g2 z_up a3 g3 c0 cx cy.
struct Record {
    long y, m, d, h;
    std::vector<double> p;
};

constexpr auto Num = &testsupport::Digits17;

std::string TextFile(const std::vector<Record>& rows, const std::string& header = "jr mo dd hh a1 g1 zl a2 g2 zu") {
    std::string t = header + "\n";
    for (const Record& r : rows) {
        t += std::to_string(r.y) + " " + std::to_string(r.m) + " " + std::to_string(r.d) + " " + std::to_string(r.h);
        for (double v : r.p) t += " " + Num(v);
        t += "\n";
    }
    return t;
}

// Little-endian records written byte by byte.
std::string BinaryFile(const std::vector<Record>& rows) {
    std::string out;
    auto put = [&](uint64_t u) {
        for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((u >> (8 * k)) & 0xff));
    };
    for (const Record& r : rows) {
        for (long v : {r.y, r.m, r.d, r.h}) put(static_cast<uint64_t>(static_cast<int64_t>(v)));
        for (int k = 0; k < 11; ++k) {
            uint64_t u;
            const double v = k < static_cast<int>(r.p.size()) ? r.p[k] : 0.0;
            std::memcpy(&u, &v, 8);
            put(u);
        }
    }
    return out;
}

// 5 x 6 cells of 100 m with elevations from 150 to 2400 m, one cell without data.
Domain Valley() {
    return Domain(
        5, 6, 700000, 5100000, 100, [](int r, int c) { return (r == 5 && c == 6) ? NODATA : 1.0; },
        [](int r, int c) { return 150.0 + 400.0 * (r - 1) + 95.0 * (c - 1) + (r * c % 4) * 7.5; });
}

Section RegressionSection(const Domain& d, int method) {
    Section s;
    s.method = method;
    s.dataLine = method == 3 ? d.File("s.txt") : "none";
    s.statistic = d.File("stat.txt");
    return s;
}

// The section's text with the regression file named.
std::string WithRegressionFile(const Section& s, const std::string& file, const std::string& name = "temperature") {
    std::string t = s.Text();
    const std::string placeholder = "regression.dat";
    t.replace(t.find(placeholder), placeholder.size(), file);
    return "[" + name + "]\n" + t;
}

// Hourly dates from 1 Jan 2000 0 h.
void HourlyDate(long k, long& y, long& m, long& d, long& h) {
    y = 2000;
    m = 1;
    d = 1 + k / 24;
    h = k % 24;
    while (d > DaysInMonth(m, y)) {
        d -= DaysInMonth(m, y);
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
}

testsupport::CommandResult Pluvo(const TempDir& dir, const std::string& args) {
    return testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " " + args);
}

std::vector<std::string> DatedGrids(const TempDir& dir, const std::string& base) {
    std::vector<std::string> names;
    const std::string stamp = base + "_[0-9]{8}\\.[0-9]{3}";
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (testsupport::RegexMatch(e.path().filename().string(), stamp)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The same parameters as text and as binary records (written by Python's struct,
// with a trailing partial record) give byte-identical grids in whole runs.
TEST(RegressionFile, TextAndBinaryFormsGiveIdenticalGrids) {
    const std::vector<Record> rows = {
        {1999, 12, 31, 23, {1, 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0}},
        {2000, 1, 1, 0, {12.5, -0.0065, 500, 14.1, -0.0098, 750, 9.3, -0.0041, 11.7, 1.5e-6, -2.25e-6}},
        {2000, 1, 1, 1, {-3.25, 0.002, 450, -1.5, -0.004, 820, 2.75, -0.006, -99999, 0, 0}},
        {2000, 1, 1, 2, {0.1, 1.0 / 3.0, 600, 0.2, 2.0 / 7.0, 600, 0.3, 0.0001, 5, 1e-5, 3e-5}},
        {2000, 1, 1, 3, {100, 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0}}};
    std::string script = "import struct\nrows = [\n";
    for (const Record& r : rows) {
        script += "  (" + std::to_string(r.y) + ", " + std::to_string(r.m) + ", " + std::to_string(r.d) + ", " +
                  std::to_string(r.h);
        for (double v : r.p) script += ", " + Num(v);
        script += "),\n";
    }
    script += "]\nwith open('reg.bin', 'wb') as f:\n    for r in rows: f.write(struct.pack('<4q11d', *r))\n"
              "    f.write(b'\\x01' * 17)\n";
    std::vector<std::vector<std::string>> grids;
    std::vector<std::string> runOutput;
    for (const std::string file : {"reg.txt", "reg.bin"}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("reg.txt"), TextFile(rows));
        WriteFile(tmp.file("make.py"), script);
        auto py = testsupport::Run("cd '" + tmp.path().string() + "' && " + testsupport::Python() + " make.py");
        ASSERT_EQ(py.exitCode, 0) << py.output;
        const std::string section = "[temperature]\n2\nnone\n" + file +
                                    "\ntemp.asc\n2\n1\ntemp.stat 2001\n9999\n2\n0.5\n100000\n0\n1\n-1e9\n-1e9\n1e9\n"
                                    "1e9\n0\n";
        WriteFile(tmp.file("c.ctl"), testsupport::BasicControlFile({{"[output_interval]", "1\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                                                                    {"[meteo_data_count]", "1\n"},
                                                                    {"[meteo_names]", "temperature\n"},
                                                                    {"[model_time]", "0\n1\n1\n2000\n2\n1\n1\n2000\n"}},
                                                                   section));
        auto r = Pluvo(tmp, "c.ctl");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        runOutput.push_back(r.output);
        std::vector<std::string> names = DatedGrids(tmp, "temp");
        ASSERT_EQ(names.size(), 3u) << file;  // hours 0, 1 and 2: the end date ends the run
        std::vector<std::string> contents;
        for (const std::string& n : names) contents.push_back(n + "\n" + ReadFile(tmp.file(n)));
        grids.push_back(contents);
    }
    ASSERT_EQ(grids[0].size(), grids[1].size());
    for (size_t k = 0; k < grids[0].size(); ++k) EXPECT_EQ(grids[0][k], grids[1][k]);
    EXPECT_NE(grids[0][0].substr(grids[0][0].find('\n')), grids[0][1].substr(grids[0][1].find('\n')));
    EXPECT_EQ(runOutput[0].find("bytes after its last complete record"), std::string::npos);
    EXPECT_NE(runOutput[1].find("ends with 17 bytes after its last complete record"), std::string::npos)
        << runOutput[1];
}

// Method 2 against numpy: three bands plus the trend plane at every cell (step 1),
// the bands alone when the plane is off (step 2), and a missing record keeping the
// previous grid (step 3).
TEST(RegressionFile, MethodTwoGridsEqualBandsAndPlaneInNumpy) {
    Domain d = Valley();
    d.SetPeriod(0, 1, 1, 2000, 23, 1, 1, 2000);
    const std::vector<Record> rows = {
        {2000, 1, 1, 0, {12.5, -0.0065, 700, 14.1, -0.0098, 1500, 9.3, -0.0041, 11.7, 1.5e-5, -2.25e-5}},
        {2000, 1, 1, 1, {-3.25, 0.002, 600, -1.5, -0.004, 1600, 2.75, -0.006, -10000, 1, 1}},
        {2000, 1, 1, 2, {-10000, 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0}}};
    WriteFile(d.File("reg.txt"), TextFile(rows));
    auto m = d.Make(WithRegressionFile(RegressionSection(d, 2), d.File("reg.txt")));
    std::ostringstream dump;
    dump.precision(17);
    for (int step = 0; step < 3; ++step) {
        m->Interpolate(step, 1, 1, 2000);
        for (int r = 1; r <= d.nrows; ++r)
            for (int c = 1; c <= d.ncols; ++c)
                if (d.zone[r][c] != NODATA)
                    dump << step << " " << d.cx[r][c] << " " << d.cy[r][c] << " " << d.dem[r][c] << " "
                         << m->resultGrid[r][c] << "\n";
        if (step == 0) {
            // A point on a cell's coordinates gets the cell's value; without x and y only the bands.
            std::vector<double> work(2);
            EXPECT_EQ(m->InterpolateAtPoint(work.data(), d.cx[2][3], d.cy[2][3], d.dem[2][3]), m->resultGrid[2][3]);
            const double z = 1000;
            EXPECT_DOUBLE_EQ(m->InterpolateAtPoint(work.data(), NODATA, NODATA, z), 14.1 - 0.0098 * z);
        }
        m->ReadNextTimeStep();
    }
    WriteFile(d.File("cells.txt"), dump.str());
    std::string script = "import numpy as np\nP = {\n";
    for (size_t k = 0; k < rows.size(); ++k) {
        script += " " + std::to_string(k) + ": [";
        for (double v : rows[k].p) script += Num(v) + ",";
        script += "],\n";
    }
    script += R"(}
c = np.loadtxt('cells.txt')
ok = True
for step in (0, 1):
    s = c[c[:, 0] == step]
    x, y, z, got = s[:, 1], s[:, 2], s[:, 3], s[:, 4]
    a1, g1, zlow, a2, g2, zup, a3, g3, c0, cx, cy = P[step]
    bands = np.select([z > zup, z < zlow], [a3 + g3 * z, a1 + g1 * z], a2 + g2 * z)
    if c0 >= -9999:
        bands = bands - a1 + c0 + cx * x + cy * y
    ok = ok and np.allclose(got, bands, rtol=0, atol=1e-9) and len(np.unique(np.sign(z - zlow))) > 1
# a missing record keeps the grid of the step before
ok = ok and np.array_equal(c[c[:, 0] == 2][:, 4], c[c[:, 0] == 1][:, 4])
print(ok)
)";
    WriteFile(d.File("check.py"), script);
    auto py = testsupport::Run("cd '" + d.dir.path().string() + "' && " + testsupport::Python() + " check.py");
    EXPECT_EQ(py.output.rfind("True", 0), 0u) << py.output;
    m->ReleaseModule();
}

// A method-2 input that starts on a step without parameters (a restart there) holds the
// grid a run through the earlier steps kept: that of the last step that gave them, two
// steps back here, in text and binary form; with none before the start it stops (49).
TEST(RegressionFile, StartOnAStepWithoutParametersKeepsTheEarlierGrid) {
    const std::vector<double> missing = {-10000, 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0};
    const std::vector<Record> rows = {
        {2000, 1, 1, 0, {12.5, -0.0065, 700, 14.1, -0.0098, 1500, 9.3, -0.0041, 11.7, 1.5e-5, -2.25e-5}},
        {2000, 1, 1, 1, {-3.25, 0.002, 600, -1.5, -0.004, 1600, 2.75, -0.006, -10000, 1, 1}},
        {2000, 1, 1, 2, missing},
        {2000, 1, 1, 3, missing},
        {2000, 1, 1, 4, {1, 0, 0, 1, 0, 0, 1, 0, -99999, 0, 0}}};
    for (const bool text : {true, false}) {
        // The grids of every step of a run from hour `start` to hour 4.
        auto run = [&](long start) {
            Domain d = Valley();
            d.SetPeriod(start, 1, 1, 2000, 4, 1, 1, 2000);
            WriteFile(d.File("reg"), text ? TextFile(rows) : BinaryFile(rows));
            auto m = d.Make(WithRegressionFile(RegressionSection(d, 2), d.File("reg")));
            std::vector<std::vector<double>> grids;
            for (long h = start; h <= 4; ++h) {
                m->Interpolate(h, 1, 1, 2000);
                std::vector<double> g;
                for (int r = 1; r <= d.nrows; ++r)
                    for (int c = 1; c <= d.ncols; ++c) g.push_back(m->resultGrid[r][c]);
                grids.push_back(g);
                m->ReadNextTimeStep();
            }
            m->ReleaseModule();
            return grids;
        };
        const auto straight = run(0);
        ASSERT_EQ(straight.size(), 5u);
        EXPECT_EQ(straight[3], straight[1]);
        for (const long start : {2L, 3L}) {
            const auto restarted = run(start);
            ASSERT_EQ(restarted.size(), static_cast<size_t>(5 - start));
            for (size_t k = 0; k < restarted.size(); ++k)
                EXPECT_EQ(restarted[k], straight[static_cast<size_t>(start) + k])
                    << (text ? "text" : "binary") << ", start " << start << ", step " << k;
        }
    }
    // No step with parameters before the start.
    Domain d = Valley();
    d.SetPeriod(0, 1, 1, 2000, 1, 1, 1, 2000);
    WriteFile(d.File("reg.txt"), TextFile({{2000, 1, 1, 0, missing}, rows[4]}));
    auto m = d.Make(WithRegressionFile(RegressionSection(d, 2), d.File("reg.txt")));
    try {
        m->Interpolate(0, 1, 1, 2000);
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 49);
    }
    EXPECT_NE(d.Messages().find("there is no earlier step whose values the cells could keep"), std::string::npos)
        << d.Messages();
    m->ReleaseModule();
}

// Method 3 mixes regression and inverse distance by the fraction of IDW where both
// have a value, takes the one that has a value otherwise, refuses a missing regression
// record naming the file's line, and a regression date that differs from the station
// date.
TEST(RegressionFile, MethodThreeMixesWhereBothHaveAValue) {
    const std::vector<Station> stations = {{400, 700120, 5100080}, {900, 700480, 5100330}, {1600, 700250, 5100460}};
    const std::vector<std::string> stationRows = {"2000 1 1 0 4 2 -1", "2000 1 1 1 4 2 -1", "2000 1 1 2 4 2 -1"};
    std::vector<Record> rows = {
        {2000, 1, 1, 0, {10, -0.006, 800, 11, -0.007, 1400, 8, -0.005, -99999, 0, 0}},
        {2000, 1, 1, 1, {-10000, 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0}},
        {2000, 1, 1, 3, {10, -0.006, 800, 11, -0.007, 1400, 8, -0.005, -99999, 0, 0}}};
    auto make = [&](Domain& d, int method, double maxDistance) {
        WriteFile(d.File("s.txt"), StationFile(stations, stationRows));
        WriteFile(d.File("reg.txt"), TextFile(rows));
        Section s = RegressionSection(d, method == 2 ? 2 : 3);
        if (method == 1) s.method = 1;
        s.dataLine = d.File("s.txt");
        s.fraction = 0.3;
        s.maxDistance = maxDistance;
        return d.Make(WithRegressionFile(s, d.File("reg.txt")));
    };
    Domain d1 = Valley(), d2 = Valley(), d3 = Valley(), d4 = Valley();
    auto idw = make(d1, 1, 1e7), reg = make(d2, 2, 1e7), mix = make(d3, 3, 1e7), far = make(d4, 3, 1);
    for (auto* m : {idw.get(), reg.get(), mix.get(), far.get()}) m->Interpolate(0, 1, 1, 2000);
    for (int r = 1; r <= d1.nrows; ++r)
        for (int c = 1; c <= d1.ncols; ++c) {
            if (d1.zone[r][c] == NODATA) continue;
            EXPECT_NEAR(mix->resultGrid[r][c], 0.7 * reg->resultGrid[r][c] + 0.3 * idw->resultGrid[r][c], 1e-12);
            // no station within 1 m: the regression alone
            EXPECT_EQ(far->resultGrid[r][c], reg->resultGrid[r][c]);
        }
    // A missing regression record: inverse distance alone, in the grid and at a point.
    for (auto* m : {idw.get(), mix.get()}) {
        m->ReadNextTimeStep();
        m->Interpolate(1, 1, 1, 2000);
    }
    EXPECT_EQ(mix->resultGrid[3][4], idw->resultGrid[3][4]);
    std::vector<double> work(stations.size() + 1);
    EXPECT_EQ(mix->InterpolateAtPoint(work.data(), 700333, 5100222, 900),
              idw->InterpolateAtPoint(work.data(), 700333, 5100222, 900));
    // The next regression record is dated 3 h, after the record of 1 h: the record of
    // 2 h is missing.
    try {
        mix->ReadNextTimeStep();
        ADD_FAILURE() << "missing record accepted";
    } catch (int code) {
        EXPECT_EQ(code, 52);
    }
    EXPECT_NE(d3.Messages().find("regression parameter file " + d3.File("reg.txt") +
                                 " of temperature, line 4: the date 1.1.2000 3 h does not follow the date 1.1.2000 "
                                 "1 h of line 3 by the data interval of 1 h"),
              std::string::npos)
        << d3.Messages();
    // Records that follow each other by 2 h where the stations' rows follow by 1 h: the
    // files' dates differ at the second step.
    rows = {{2000, 1, 1, 0, {10, -0.006, 800, 11, -0.007, 1400, 8, -0.005, -99999, 0, 0}},
            {2000, 1, 1, 2, {10, -0.006, 800, 11, -0.007, 1400, 8, -0.005, -99999, 0, 0}},
            {2000, 1, 1, 4, {10, -0.006, 800, 11, -0.007, 1400, 8, -0.005, -99999, 0, 0}}};
    Domain d5 = Valley();
    auto twoHourly = make(d5, 3, 1e7);
    twoHourly->Interpolate(0, 1, 1, 2000);
    try {
        twoHourly->ReadNextTimeStep();
        ADD_FAILURE() << "date mismatch accepted";
    } catch (int code) {
        EXPECT_EQ(code, 52);
    }
    EXPECT_NE(d5.Messages().find("error in date column of temperature for IDW*Regress"), std::string::npos);
    EXPECT_NE(d5.Messages().find("but date from regres file " + d5.File("reg.txt") + ":\n1.1.2000 2 h"),
              std::string::npos)
        << d5.Messages();
    for (auto* m : {idw.get(), reg.get(), far.get()}) m->ReleaseModule();
}

// More than one block of records (16384) in both forms: every step gets its
// record, the file is read again at the saved offset, the end date ends the data,
// and a rewind starts again at the start record.
TEST(RegressionFile, BlocksEndDateAndRewind) {
    const long first = 3, count = 16390;  // rows before the start, rows from the start
    std::vector<Record> rows;
    for (long k = 0; k < first + count; ++k) {
        Record r;
        HourlyDate(k, r.y, r.m, r.d, r.h);
        r.p = {static_cast<double>(k), 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0};
        rows.push_back(r);
    }
    const Record& start = rows[first];
    const Record& last = rows[first + count - 1];
    for (const bool text : {true, false}) {
        Domain d = Valley();
        d.SetPeriod(start.h, start.d, start.m, start.y, last.h, last.d, last.m, last.y);
        WriteFile(d.File("reg"), text ? TextFile(rows) : BinaryFile(rows));
        auto m = d.Make(WithRegressionFile(RegressionSection(d, 2), d.File("reg")));
        for (int pass = 0; pass < 2; ++pass) {
            long steps = 1;
            for (;;) {
                m->ReadNextTimeStep();
                if (m->IsEndOfData()) break;
                const Record& r = rows[first + steps];
                long h, dd, mm, y;
                m->GetDate(&h, &dd, &mm, &y);
                if (m->regressionSet[0] != first + steps || h != r.h || dd != r.d || mm != r.m || y != r.y) {
                    ADD_FAILURE() << (text ? "text" : "binary") << " step " << steps << ": " << m->regressionSet[0]
                                  << " at " << dd << "." << mm << "." << y << " " << h;
                    break;
                }
                ++steps;
            }
            EXPECT_EQ(steps, count) << (text ? "text" : "binary") << " pass " << pass;
            m->Rewind();
            m->ReadNextTimeStep();
            long h, dd, mm, y;
            m->GetDate(&h, &dd, &mm, &y);
            EXPECT_TRUE(h == start.h && dd == start.d && mm == start.m && y == start.y);
            EXPECT_EQ(m->regressionSet[0], first);
        }
        m->ReleaseModule();
    }
}

// Short years, the end record and data that end before the end date.
TEST(RegressionFile, YearsAndTheEndOfTheData) {
    const std::vector<double> p = {5, 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0};
    struct Case {
        std::string name;
        bool text;
        std::vector<Record> rows;
        long startYear;
        long steps;  // steps until the data end (end date far away)
    };
    const std::vector<Case> cases = {
        {"two-digit year in text", true, {{95, 6, 1, 0, p}, {95, 6, 1, 1, p}, {95, 6, 1, 2, p}}, 1995, 3},
        {"three-digit year in binary", false, {{998, 6, 1, 0, p}, {998, 6, 1, 1, p}}, 2898, 2},
        {"end record in text", true, {{2001, 6, 1, 0, p}, {0, 0, 0, 0, {}}, {2001, 6, 1, 2, p}}, 2001, 1},
        {"end record in binary", false, {{2001, 6, 1, 0, p}, {2001, 6, 1, 1, p}, {0, 0, 0, 0, {}}}, 2001, 2},
    };
    for (const Case& c : cases) {
        Domain d = Valley();
        d.SetPeriod(0, 1, 6, c.startYear, 0, 1, 1, c.startYear + 1);
        WriteFile(d.File("reg"), c.text ? TextFile(c.rows) : BinaryFile(c.rows));
        auto m = d.Make(WithRegressionFile(RegressionSection(d, 2), d.File("reg")));
        long steps = 1;
        for (m->ReadNextTimeStep(); !m->IsEndOfData() && steps < 10; m->ReadNextTimeStep()) ++steps;
        EXPECT_EQ(steps, c.steps) << c.name;
        m->ReleaseModule();
    }
}

// Files that cannot be used end the construction with their codes and name the file.
TEST(RegressionFile, ErrorsNameTheFile) {
    const std::vector<double> p = {5, 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0};
    struct Case {
        std::string name, content;
        int code;
        std::string message;  // after the file name
    };
    const std::string good = TextFile({{2000, 1, 1, 0, p}});
    const std::vector<Case> cases = {
        {"missing file", "", 49, "error opening file "},
        {"start date absent (text)", TextFile({{2000, 1, 2, 0, p}}), 51, "EOF reached: "},
        {"start date absent (binary)", BinaryFile({{2000, 1, 2, 0, p}}), 51, "EOF reached: "},
        {"bad date word", good + "2000 1 x 0 1 2 3 4 5 6 7 8 9 10 11\n", 49, "regression parameter file "},
        {"short row", good + "2000 1 1 1 1 2 3\n", 49,
         "regression parameter file "},
        {"value no number", "jr mo\n2000 1 1 0 1 2 3 4 5 6 7 NA 9 10 11\n", 49, "regression parameter file "},
        // z_low above z_up: the bands out of order (a step marked missing is not judged)
        {"bands swapped (text)", TextFile({{2000, 1, 1, 0, {5, 0, 900, 0, 0, 500, 0, 0, -99999, 0, 0}}}), 49,
         "regression parameter file "},
        {"bands swapped (binary)", BinaryFile({{2000, 1, 1, 0, {5, 0, 900, 0, 0, 500, 0, 0, -99999, 0, 0}}}), 49,
         "regression parameter file "},
        {"bands swapped on a later row", good + "2000 1 1 1 5 0 900 0 0 500 0 0 -99999 0 0\n", 49,
         "regression parameter file "},
        {"missing step not judged", good + "2000 1 1 1 -99999 0 900 0 0 500 0 0 -99999 0 0\n", 0, ""},
        // a fit of two lines: no lower band (z_low 0), the lines crossing below 0 m
        {"two lines crossing below 0", good + "2000 1 1 1 5 0 0 4 0.001 -250 3 0.002 -99999 0 0\n", 0, ""},
    };
    for (const Case& c : cases) {
        Domain d = Valley();
        const std::string file = d.File("reg.dat");
        if (c.name != "missing file") WriteFile(file, c.content);
        Section s = RegressionSection(d, 2);
        int code = 0;
        try {
            auto m = d.Make(WithRegressionFile(s, file));
            // rows after the start row are read at the next step
            m->ReadNextTimeStep();
            m->ReleaseModule();
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code == 0) continue;
        EXPECT_NE(d.Messages().find(c.message + file), std::string::npos) << c.name << "\n" << d.Messages();
        if (c.name.rfind("bands swapped", 0) == 0) {
            EXPECT_NE(d.Messages().find("z_low = 900 m is above z_up = 500 m"), std::string::npos) << d.Messages();
        }
    }
    // The line and the column of the fault are named.
    Domain d = Valley();
    WriteFile(d.File("reg.dat"), good + "\n2000 1 1 1 1 2 3 4 5 6 7 NA 9 10 11\n");
    auto m = d.Make(WithRegressionFile(RegressionSection(d, 2), d.File("reg.dat")));
    EXPECT_THROW(m->ReadNextTimeStep(), int);
    EXPECT_NE(d.Messages().find("reg.dat of temperature, line 4, column 12: no number"), std::string::npos)
        << d.Messages();
    m->ReleaseModule();
}

// Method 3 whose stations give no value in the run's period: the regression records of
// the period are its data. With parameters on a later record the input is built (a
// WARNING), and a first step without them stops naming method 3 and its regression
// file; without parameters in any record of the period it is refused at set-up.
TEST(RegressionFile, MethodThreeWithoutStationValuesInThePeriodCountsTheRegressionRows) {
    const std::vector<Station> stations = {{400, 700120, 5100080}, {900, 700480, 5100330}};
    const std::vector<double> none = {-10000, 0, 0, 0, 0, 0, 0, 0, -99999, 0, 0};
    const std::vector<double> given = {10, -0.006, 800, 11, -0.007, 1400, 8, -0.005, -99999, 0, 0};
    for (const bool later : {true, false}) {
        Domain d = Valley();
        d.SetPeriod(0, 1, 1, 2000, 2, 1, 1, 2000);
        WriteFile(d.File("s.txt"), StationFile(stations, {"2000 1 1 0 -9999 -9999", "2000 1 1 1 -9999 -9999",
                                                          "2000 1 1 2 -9999 -9999", "2000 1 1 3 4 2"}));
        WriteFile(d.File("reg.txt"), TextFile({{2000, 1, 1, 0, none},
                                               {2000, 1, 1, 1, none},
                                               {2000, 1, 1, 2, later ? given : none},
                                               {2000, 1, 1, 3, given}}));
        Section s = RegressionSection(d, 3);
        s.nodata = 999;
        int code = 0;
        std::unique_ptr<meteointerpol> m;
        try {
            m = d.Make(WithRegressionFile(s, d.File("reg.txt")));
        } catch (int c) {
            code = c;
        }
        if (!later) {
            EXPECT_EQ(code, 49);
            EXPECT_NE(d.Messages().find("and no record of its regression parameter file " + d.File("reg.txt") +
                                        " in the period gives parameters"),
                      std::string::npos)
                << d.Messages();
            continue;
        }
        ASSERT_EQ(code, 0) << d.Messages();
        EXPECT_NE(d.Messages().find("the cells take the regression of " + d.File("reg.txt") + " alone"),
                  std::string::npos)
            << d.Messages();
        try {
            m->Interpolate(0, 1, 1, 2000);
            ADD_FAILURE() << "a first step without any value went on";
        } catch (int c) {
            EXPECT_EQ(c, 49);
        }
        EXPECT_NE(d.Messages().find("and there is no earlier step whose value the cell could keep"),
                  std::string::npos)
            << d.Messages();
    }
}
