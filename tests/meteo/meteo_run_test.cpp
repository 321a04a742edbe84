// Whole runs with meteorological inputs: the clock writes one dated grid per data
// row of the model period, the zone statistics agree with the written grids, bad
// station files end the run with their codes, and spin-up passes repeat the period.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Changes into the test directory first, so the control file and the file names inside it can be
// given without a path.
testsupport::CommandResult Pluvo(const TempDir& dir, const std::string& args) {
    return testsupport::Run("cd '" + dir.path().string() + "' && " + PLUVO_BINARY + " " + args);
}

// Three stations around the small test domain (500000..500400, 5200000..5200300).
std::string Stations(const std::vector<std::string>& rows) {
    // Title, altitudes, x, y and names make five lines, so data row k (from 0) is line k + 6 of
    // the file. The line numbers expected in the error messages depend on this.
    std::string t = "hourly air temperature\nYY MM DD HH 450 820 610\nYY MM DD HH 500050 500390 500210\n"
                    "YY MM DD HH 5200020 5200280 5200150\nYY MM DD HH a b c\n";
    for (const std::string& r : rows) t += r + "\n";
    return t;
}

// Days are counted from 1 December 1999, so 32 means 1 January 2000. Hourly(31, 22, 30) starts at
// 31 December 22 h; its third row has h = 24, which gives day 32 and hour 0. The count must not
// lead past 31 January, as there is no further change of month.
std::vector<std::string> Hourly(int fromDay, int fromHour, int count, const char* values = "1.5 4.25 -2") {
    std::vector<std::string> rows;
    for (int k = 0; k < count; ++k) {
        const int h = fromHour + k, day = fromDay + h / 24;
        rows.push_back((day > 31 ? "2000 1 " + std::to_string(day - 31) : "1999 12 " + std::to_string(day)) + " " +
                       std::to_string(h % 24) + " " + values);
    }
    return rows;
}

// An input section: IDW of file, result grid result with writecode 2, statistics.
std::string Section(const std::string& name, const std::string& file, const std::string& result,
                    const std::string& stat) {
    // Same order of values as the fixture's Section::Text: after the statistics file come the
    // nodata bound 9999, exponent 2, fraction 0.5, maximum distance 100000, slope 0, ratio 1, the
    // two limits with their replacements and scenario 0.
    return "[" + name + "]\n1\n" + file + "\nnone\n" + result + "\n2\n1\n" + stat +
           " 2001\n9999\n2\n0.5\n100000\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
}

// The names must hold as many lines as count says. The period runs from 0 h to 23 h of 1 January
// 2000, which makes 24 steps with hourly rows. Replacements in more are appended after the
// defaults.
std::string Control(const std::string& names, int count, const std::string& sections,
                    const std::vector<std::pair<std::string, std::string>>& more = {}) {
    std::vector<std::pair<std::string, std::string>> replace = {
        {"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"},
        {"[meteo_data_count]", std::to_string(count) + "\n"},
        {"[meteo_names]", names},
        {"[model_time]", "0\n1\n1\n2000\n23\n1\n1\n2000\n"}};
    replace.insert(replace.end(), more.begin(), more.end());
    return BasicControlFile(replace, sections);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The data rows of a zone statistics file without their date columns.
std::vector<std::string> StatValues(const std::string& path) {
    std::vector<std::string> v;
    std::vector<std::string> lines = Lines(ReadFile(path));
    // The first three lines are headings. Each pass moves p to the next tab, so after four passes
    // it stands behind year, month, day and hour: "2000\t1\t1\t0\t1.5" leaves "\t1.5". A line with
    // fewer than four tabs is kept whole.
    for (size_t k = 3; k < lines.size(); ++k) {
        size_t p = 0;
        for (int tabs = 0; tabs < 4 && p != std::string::npos; ++tabs) p = lines[k].find('\t', p + 1);
        v.push_back(p == std::string::npos ? lines[k] : lines[k].substr(p));
    }
    return v;
}

}  // namespace

TEST(MeteoRun, OneDatedGridPerRowAndStatisticsOfTheGrids) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    // rows from two hours before the start to three hours after the end
    std::vector<std::string> rows = Hourly(31, 22, 30);
    // The third station's value becomes the row number, so every step has a grid of its own. The
    // row of 1 January 0 h is k = 2 and ends in "1.5 4.25 2".
    for (size_t k = 0; k < rows.size(); ++k) rows[k] = rows[k].substr(0, rows[k].rfind(' ')) + " " + std::to_string(k);
    WriteFile(tmp.file("temp.txt"), Stations(rows));
    WriteFile(tmp.file("c.ctl"), Control("temperature\n", 1, Section("temperature", "temp.txt", "temp.asc", "temp.stat")));
    auto r = Pluvo(tmp, "c.ctl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    int dated = 0;
    // The pattern also takes 2 January, so a grid written after the end of the period would raise
    // the count above 24.
    for (auto& e : std::filesystem::directory_iterator(tmp.path()))
        if (testsupport::RegexMatch(e.path().filename().string(), "temp_2000010[12]\\.0[0-9][0-9]")) ++dated;
    EXPECT_EQ(dated, 24);
    EXPECT_TRUE(std::filesystem::exists(tmp.file("temp_20000101.023")));
    EXPECT_EQ(StatValues(tmp.file("temp.stat")).size(), 24u);

    // The first line's total is the RelCellArea-weighted mean of the first grid.
    const std::string script = R"(
import numpy as np, sys
def grid(p):
    return np.loadtxt(p, skiprows=6)
z, w, g = grid('zones.asc'), grid('zones.$rca'), grid('temp_20000101.000')
m = z != -9999
mean = (g[m] * w[m]).sum() / w[m].sum()
line = open('temp.stat').read().splitlines()[3].split('\t')
print(abs(float(line[-1]) - mean) < 1e-3, float(line[-1]), mean)
)";
    WriteFile(tmp.file("check.py"), script);
    // The script prints the comparison first, so output that begins with "True" means the total
    // agrees within 1e-3; the two numbers after it serve the failure message. It needs numpy.
    auto py = testsupport::Run("cd '" + tmp.path().string() + "' && " + testsupport::Python() + " check.py");
    EXPECT_EQ(py.output.rfind("True", 0), 0u) << py.output;
}

TEST(MeteoRun, BadStationFilesEndWithTheirCodes) {
    struct Case {
        std::string name;
        std::vector<std::string> rows;
        int code;
        std::string message;
    };
    std::vector<std::string> shortRow = Hourly(32, 0, 8);
    shortRow[5] = "2000 1 1 5 1.5 4.25";
    const std::vector<Case> cases = {
        {"start date absent", Hourly(32, 5, 10), 51, "temp.txt dosnt contain date 1.1.2000, hour 0(feof)!"},
        {"short row", shortRow, 49, "station file temp.txt of temperature, line 11: 6 words"},
        {"bad date", {"2000 1 1 0 1 2 3", "2000 1 1 one 1 2 3"}, 49,
         "station file temp.txt of temperature, line 7: the date (year, month, day, hour) is not four integers"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        testsupport::WriteSmallGrids(tmp);
        WriteFile(tmp.file("temp.txt"), Stations(c.rows));
        WriteFile(tmp.file("c.ctl"),
                  Control("temperature\n", 1, Section("temperature", "temp.txt", "temp.asc", "temp.stat")));
        auto r = Pluvo(tmp, "c.ctl");
        EXPECT_EQ(r.exitCode, c.code) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << "\n" << r.output;
    }
    // Two inputs whose rows disagree: the second step's dates differ (the second file
    // is two-hourly).
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("temp.txt"), Stations(Hourly(32, 0, 24)));
    const std::vector<std::string> hourly = Hourly(32, 0, 24, "0 0.5 1");
    std::vector<std::string> precipitation;
    // Keeps hours 0, 2, 4 and so on. Both inputs agree at 0 h; at the second step temperature
    // stands at 1 h and precipitation at 2 h.
    for (size_t k = 0; k < hourly.size(); k += 2) precipitation.push_back(hourly[k]);
    WriteFile(tmp.file("prec.txt"), Stations(precipitation));
    WriteFile(tmp.file("c.ctl"), Control("temperature\nprecipitation\n", 2,
                                         Section("temperature", "temp.txt", "temp.asc", "temp.stat") +
                                             Section("precipitation", "prec.txt", "prec.asc", "prec.stat")));
    auto r = Pluvo(tmp, "c.ctl");
    EXPECT_EQ(r.exitCode, 52) << r.output;
    EXPECT_NE(r.output.find("error in date columns of precipitation"), std::string::npos) << r.output;
}

TEST(MeteoRun, SpinUpPassesRepeatTheGrids) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    // The period lasts until 23 h but the rows stop at 2 h, so one pass has three steps and the
    // run must still end with exit code 0.
    WriteFile(tmp.file("temp.txt"),
              Stations({"2000 1 1 0 1.5 4.25 -2", "2000 1 1 1 2 3 4", "2000 1 1 2 -1 0.5 7"}));  // ends early
    WriteFile(tmp.file("c.ctl"),
              Control("temperature\n", 1, Section("temperature", "temp.txt", "temp.asc", "temp.stat") +
                                              "[SpinUp]\n1\n0\n3\n0\n",
                      {{"[standard_grids]", "1\nzones.asc HydrologicResponseUnits 0\n"}}));
    auto r = Pluvo(tmp, "c.ctl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::string> v = StatValues(tmp.file("temp.stat"));
    // Three passes of three steps. Lines k, k + 3 and k + 6 belong to the same hour and must match
    // once the date columns are cut off.
    ASSERT_EQ(v.size(), 9u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(v[k], v[k + 3]);
        EXPECT_EQ(v[k], v[k + 6]);
    }
    // Without this check the comparisons above would also hold if every step wrote the same
    // values.
    EXPECT_NE(v[0], v[1]);
}
