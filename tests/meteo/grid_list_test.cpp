// Inputs that read prepared grids from a list (method 9): whole runs with a
// repeated name ("-9999"), the end of the list and spin-up passes; the header's
// raster geometry, extra columns, points, and the errors that name the list.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "meteo_fixture.h"

using meteotest::Domain;
using meteotest::Section;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const char* kGifLine = "8.916787e-5 0.0767528404 127 6e-6 0.098";

// A grid list: the header of a station file with one column (altitude, x, y), then the rows.
std::string GridList(const std::string& rows, double alt = 9999, double x = 9999, double y = 9999,
                     int additionalColumns = 0) {
    std::string labels = "YY MM DD HH";
    for (int k = 0; k < additionalColumns; ++k) labels += " extra";
    std::ostringstream t;
    t << "prepared temperature grids\n"
      << labels << " " << alt << "\n"
      << labels << " " << x << "\n"
      << labels << " " << y << "\n"
      << labels << " grid\n"
      << rows;
    return t.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The values of an ASCII grid (after its six header lines).
std::vector<double> GridValues(const std::string& text) {
    std::vector<double> v;
    std::vector<std::string> lines = Lines(text);
    for (size_t k = 6; k < lines.size(); ++k) {
        std::istringstream in(lines[k]);
        for (double x; in >> x;) v.push_back(x);
    }
    return v;
}

std::vector<std::string> DatedGrids(const TempDir& dir, const std::string& base) {
    std::vector<std::string> names;
    const std::string stamp = base + "_[0-9]{8}\\.[0-9]{3}";
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        if (testsupport::RegexMatch(e.path().filename().string(), stamp)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The data rows of a zone statistics file without their date columns.
std::vector<std::string> StatValues(const std::string& path) {
    std::vector<std::string> v;
    std::vector<std::string> lines = Lines(ReadFile(path));
    for (size_t k = 3; k < lines.size(); ++k) {
        size_t p = 0;
        for (int tabs = 0; tabs < 4 && p != std::string::npos; ++tabs) p = lines[k].find('\t', p + 1);
        v.push_back(p == std::string::npos ? lines[k] : lines[k].substr(p));
    }
    return v;
}

// 4 x 3 grids in the geometry of the small run domain.
const char* kHead = "ncols 4\nnrows 3\nxllcorner 500000\nyllcorner 5200000\ncellsize 100\nnodata_value -9999\n";
const char* kGridA = "1.5 2.5 3.5 -9999\n4.5 5.5 6.5 7.5\n-9999 8.5 9.5 10.5\n";
const char* kGridB = "-1 -2 -3 -9999\n-4 -5 -6 -7\n-9999 -8 -9 -10\n";

}  // namespace

// A list A, -9999, B gives the grids A, A, B; the list's end ends the run without a
// further step whether or not it ends in a newline; spin-up passes repeat it.
TEST(GridList, RepeatedNamesAndTheEndOfTheList) {
    struct Case {
        std::string name, rows;
        bool spinUp;
    };
    const std::string rows = "2000 1 1 0 A.asc\n2000 1 1 1 -9999\n2000 1 1 2 B.asc";
    for (const Case& c : std::vector<Case>{{"newline", rows + "\n", false},
                                           {"no newline", rows, false},
                                           {"blank lines", rows + "\n\n  \n", false},
                                           {"spin-up", rows + "\n", true}}) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("A.asc"), std::string(kHead) + kGridA);
        WriteFile(tmp.file("B.asc"), std::string(kHead) + kGridB);
        WriteFile(tmp.file("list.txt"), GridList(c.rows));
        std::string sections = "[temperature]\n9\nlist.txt\n" + std::string(kGifLine) +
                               "\ntemp.asc\n2\n1\ntemp.stat 2001\n9999\n2\n0.5\n100000\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
        std::vector<std::pair<std::string, std::string>> replace = {
            {"[output_interval]", "1\n0\n0\n0\nWriteAsciiGrids = 1\n"},
            {"[meteo_data_count]", "1\n"},
            {"[meteo_names]", "temperature\n"},
            {"[model_time]", "0\n1\n1\n2000\n5\n1\n1\n2000\n"}};
        if (c.spinUp) {
            sections += "[SpinUp]\n1\n0\n2\n0\n";
            replace.push_back({"[standard_grids]", "1\nzones.asc HydrologicResponseUnits 0\n"});
        }
        WriteFile(tmp.file("c.ctl"), testsupport::BasicControlFile(replace, sections));
        auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        const std::vector<std::string> stats = StatValues(tmp.file("temp.stat"));
        if (c.spinUp) {
            ASSERT_EQ(stats.size(), 6u) << ReadFile(tmp.file("temp.stat"));
            for (size_t k = 0; k < 3; ++k) EXPECT_EQ(stats[k], stats[k + 3]);
            continue;
        }
        ASSERT_EQ(stats.size(), 3u) << c.name;
        const std::vector<std::string> names = DatedGrids(tmp, "temp");
        ASSERT_EQ(names.size(), 3u) << c.name;
        const std::string g0 = ReadFile(tmp.file(names[0])), g1 = ReadFile(tmp.file(names[1])),
                          g2 = ReadFile(tmp.file(names[2]));
        EXPECT_EQ(g0, g1) << c.name;
        EXPECT_EQ(GridValues(g0), GridValues(std::string(kHead) + kGridA)) << c.name;
        EXPECT_EQ(GridValues(g2), GridValues(std::string(kHead) + kGridB)) << c.name;
        EXPECT_EQ(stats[0], stats[1]);
        EXPECT_NE(stats[0], stats[2]);
    }
}

// Runs hours start..4 of 1 January 2000 with temperature from the grid list rows (grids
// A and B, and the extra grids named), writing temp.stat and, with writecode 2, a dated
// grid per hour; the run must end with exit 0.
static void RunHourlyTemperatureList(TempDir& tmp, const std::string& rows,
                                     const std::vector<std::pair<std::string, std::string>>& extra, int start,
                                     int writecode) {
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("A.asc"), std::string(kHead) + kGridA);
    WriteFile(tmp.file("B.asc"), std::string(kHead) + kGridB);
    for (const auto& [name, grid] : extra) WriteFile(tmp.file(name), std::string(kHead) + grid);
    WriteFile(tmp.file("list.txt"), GridList(rows));
    const std::string sections = "[temperature]\n9\nlist.txt\n" + std::string(kGifLine) + "\ntemp.asc\n" +
                                 std::to_string(writecode) +
                                 "\n1\ntemp.stat 2001\n9999\n2\n0.5\n100000\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
    WriteFile(tmp.file("c.ctl"),
              testsupport::BasicControlFile({{"[output_interval]", "1\n0\n0\n0\nWriteAsciiGrids = 1\n"},
                                             {"[meteo_data_count]", "1\n"},
                                             {"[meteo_names]", "temperature\n"},
                                             {"[model_time]", std::to_string(start) + "\n1\n1\n2000\n4\n1\n1\n2000\n"}},
                                            sections));
    auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    EXPECT_EQ(r.exitCode, 0) << "start " << start << "\n" << r.output;
}

// A run that starts on a row "-9999" (a restart there) reads the last grid named before
// its start, as the run through the earlier rows does: its statistics continue that
// run's rows exactly.
TEST(GridList, StartOnARepeatedNameTakesTheLastGridNamedBefore) {
    const std::string rows = "2000 1 1 0 A.asc\n2000 1 1 1 B.asc\n2000 1 1 2 -9999\n2000 1 1 3 -9999\n"
                             "2000 1 1 4 A.asc\n";
    auto run = [&](int start) {
        TempDir tmp;
        RunHourlyTemperatureList(tmp, rows, {}, start, 0);
        return StatValues(tmp.file("temp.stat"));
    };
    const std::vector<std::string> straight = run(0);
    ASSERT_EQ(straight.size(), 5u);
    EXPECT_EQ(straight[2], straight[1]);
    EXPECT_NE(straight[2], straight[0]);
    for (const int start : {2, 3}) {
        const std::vector<std::string> restarted = run(start);
        EXPECT_EQ(restarted, std::vector<std::string>(straight.begin() + start, straight.end())) << "start " << start;
    }
}

// Cells a grid leaves without data keep their values from earlier grids; a run that
// starts later (on a named row or on "-9999") takes them from the grids named before
// its start, each cell from the latest one that has it, as the straight run holds them.
TEST(GridList, StartKeepsTheEarlierGridsValuesWhereItsGridHasNoData) {
    // C lacks cell (2,2); D lacks (2,2) and (2,3): from the hour 2 on, (2,2) holds A's
    // value and (2,3) C's.
    const char* kGridC = "10 20 30 -9999\n40 -9999 60 70\n-9999 80 90 100\n";
    const char* kGridD = "11 21 31 -9999\n41 -9999 -9999 71\n-9999 81 91 101\n";
    const std::string rows = "2000 1 1 0 A.asc\n2000 1 1 1 C.asc\n2000 1 1 2 D.asc\n2000 1 1 3 -9999\n"
                             "2000 1 1 4 B.asc\n";
    struct Result {
        std::vector<std::string> stats;
        std::map<std::string, std::string> grids;
    };
    auto run = [&](int start) {
        TempDir tmp;
        RunHourlyTemperatureList(tmp, rows, {{"C.asc", kGridC}, {"D.asc", kGridD}}, start, 2);
        Result out{StatValues(tmp.file("temp.stat")), {}};
        for (const std::string& g : DatedGrids(tmp, "temp")) out.grids[g] = ReadFile(tmp.file(g));
        return out;
    };
    const Result straight = run(0);
    ASSERT_EQ(straight.stats.size(), 5u);
    ASSERT_EQ(straight.grids.size(), 5u);
    const std::vector<double> a = GridValues(std::string(kHead) + kGridA);
    const std::vector<double> hour3 = GridValues(std::next(straight.grids.begin(), 3)->second);
    EXPECT_EQ(hour3[5], a[5]);    // (2,2) from A
    EXPECT_EQ(hour3[6], 60.0);    // (2,3) from C
    EXPECT_EQ(hour3[7], 71.0);
    for (const int start : {1, 2, 3}) {
        const Result restarted = run(start);
        EXPECT_EQ(restarted.stats, std::vector<std::string>(straight.stats.begin() + start, straight.stats.end()))
            << "start " << start;
        ASSERT_EQ(restarted.grids.size(), static_cast<size_t>(5 - start)) << "start " << start;
        for (const auto& [name, text] : restarted.grids) EXPECT_EQ(text, straight.grids.at(name)) << name;
    }
}

// The header's first column places listed rasters, extra columns are skipped, and
// a point takes the cell of the step's grid as it stands.
TEST(GridList, HeaderGeometryExtraColumnsAndPoints) {
    Domain d(3, 4, 500000, 5200000, 100, [](int, int) { return 1.0; }, [](int, int) { return 500.0; });
    WriteFile(d.File("A.asc"), std::string(kHead) + kGridA);
    WriteFile(d.File("B.asc"), std::string(kHead) + kGridB);  // lacks the cells A lacks
    WriteFile(d.File("list.txt"),
              GridList("1999 12 31 23 x " + d.File("B.asc") + "\n2000 1 1 0 q " + d.File("A.asc") + "\n", 250,
                       499950, 5199950, 1));
    Section s;
    s.method = 9;
    s.dataLine = d.File("list.txt") + " AdditionalColumns=1";
    s.methodLine = kGifLine;
    s.statistic = d.File("stat.txt");
    s.scale = 2;
    auto m = d.Make(s);
    EXPECT_EQ(m->inXll, 499950);
    EXPECT_EQ(m->inYll, 5199950);
    EXPECT_EQ(m->inCellsize, 250);
    EXPECT_TRUE(m->hasClassConversion);
    EXPECT_EQ(m->classA, 8.916787e-5);
    EXPECT_EQ(m->classLimit, 127);
    EXPECT_EQ(m->classD, 0.098);
    // A cell of the basin without a value in the read grid and without an earlier
    // value (B, named before the start, lacks it too) stops the run, naming the grid; the others are read and scaled.
    try {
        m->Interpolate(0, 1, 1, 2000);
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 49);
    }
    EXPECT_NE(d.Messages().find("temperature: 2 cells have no value on 1.1.2000 0 h (the first at x=500300, y=5200200, "
                                "row 1, column 4): the grid " +
                                d.File("A.asc") + " has no data there"),
              std::string::npos)
        << d.Messages();
    EXPECT_EQ(m->resultGrid[2][3], 13);  // 6.5 scaled by 2
    EXPECT_EQ(m->resultGrid[1][4], NODATA);  // no value in the read grid: not scaled
    std::vector<double> work(2);
    EXPECT_EQ(m->InterpolateAtPoint(work.data(), 500250, 5200150, 500), 13);
    EXPECT_LT(m->InterpolateAtPoint(work.data(), 500350, 5200250, 500), -9999);  // a nodata cell has no value
    m->ReadNextTimeStep();
    EXPECT_TRUE(m->IsEndOfData());
    m->ReleaseModule();
}

// Lists that cannot be used end with their codes and name the list.
TEST(GridList, ErrorsNameTheList) {
    struct Case {
        std::string name, rows;
        bool write;
        int code;
        std::string message;  // followed by the list's name, or containing it
    };
    const std::vector<Case> cases = {
        {"missing list", "", false, 49, "error opening LIST"},
        {"start date absent", "2000 1 2 0 A.asc\n", true, 51, "file LIST dosnt contain date 1.1.2000, hour 0(feof)!"},
        {"no earlier name", "2000 1 1 0 -9999\n2000 1 1 1 A.asc\n", true, 1050,
         "no last valid grid name present (i.e., simulation starts, when input list file contains -9999 "
         "only)\ngrid list: LIST"},
        {"row without a name", "2000 1 1 0 A.asc\n2000 1 1 1\n", true, 49,
         "grid list LIST of temperature, line 7: 4 words where the date, 0 additional columns and the grid name "
         "need 5"},
        {"bad date", "2000 1 1 0 A.asc\n2000 1 1 1h B.asc\n", true, 49,
         "grid list LIST of temperature, line 7: the date"},
        // four header lines: the first row is read as the fifth
        {"one header line too few", "", true, 51,
         "grid list LIST of temperature, line 5: the start date 1.1.2000, hour 0 stands in line 5, which is read "
         "as the fifth header line"},
    };
    for (const Case& c : cases) {
        // The basin is where grid A has data.
        Domain d(
            3, 4, 500000, 5200000, 100,
            [](int r, int k) { return (r == 1 && k == 4) || (r == 3 && k == 1) ? NODATA : 1.0; },
            [](int, int) { return 500.0; });
        WriteFile(d.File("A.asc"), std::string(kHead) + kGridA);
        const std::string list = d.File("list.txt");
        std::string rows = c.rows;
        for (size_t at; (at = rows.find(" A.asc")) != std::string::npos;) rows.replace(at, 6, " " + d.File("A.asc"));
        if (c.write) WriteFile(list, GridList(rows));
        if (c.name == "one header line too few") {
            std::string full = GridList("2000 1 1 0 " + d.File("A.asc") + "\n");
            full.erase(full.find("YY MM DD HH grid\n"), 17);
            WriteFile(list, full);
        }
        Section s;
        s.method = 9;
        s.dataLine = list;
        s.methodLine = kGifLine;
        s.statistic = d.File("stat.txt");
        int code = 0;
        try {
            auto m = d.Make(s);
            m->Interpolate(0, 1, 1, 2000);
            m->ReadNextTimeStep();
            m->ReleaseModule();
        } catch (int e) {
            code = e;
        }
        std::string message = c.message;
        message.replace(message.find("LIST"), 4, list);
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_NE(d.Messages().find(message), std::string::npos) << c.name << "\n" << d.Messages();
    }
}
