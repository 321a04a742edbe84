// The driver builds irrigation in its slot: switched on, it looks up its grids (here
// the soil's are missing, so the run ends with error 33 naming the first of them).
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(IrrigationRun, DriverBuildsIrrigation) {
    TempDir tmp;
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("c.ctl"),
              BasicControlFile({{"[standard_grids]", "1\nzones.asc irrigation_codes 0\n"},
                                {"[irrigation]", "1\n1440\ngw.txt 2001\nsw.txt 2001\n"}},
                               "[irrigation_table]\n3\n2 a 3 1 20 3.45\n5 b 4 2 0.6\n7 c 3 2 20 3.45\n"));
    auto r = testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
    EXPECT_EQ(r.exitCode, 33) << r.output;
    EXPECT_NE(r.output.find("precipitation not found in memory,\nThese data are needed within irrigation"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("is not available in this version"), std::string::npos) << r.output;
}

namespace {

// Values of a tab-separated column (0-based) of the dated lines of a result file.
std::vector<double> DatedColumn(const std::string& text, size_t column) {
    std::vector<double> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::vector<std::string> f;
        std::istringstream words(line);
        for (std::string w; std::getline(words, w, '\t');) f.push_back(w);
        if (f.size() > column) v.push_back(std::stod(f[column]));
    }
    return v;
}

}  // namespace

// The example's eastern sub-basin (3) irrigates 10 mm a week from the river; the
// reservoir at the outlet holds enough, so it gives the water. It must give what the
// cells receive: the sub-basin's millimetres over the sub-basin's area, not over the
// whole routed area (which drained the reservoir 3.6 times as fast).
TEST(IrrigationRun, ReservoirGivesWhatTheCellsReceive) {
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(9);
    ASSERT_FALSE(control.empty());
    const std::string schedule = "starting from 5 1 with 10 mm to 9 25";
    ASSERT_NE(control.find(schedule), std::string::npos);
    control.replace(control.find(schedule), schedule.size(), "starting from 1 1 with 10 mm to 12 25");
    WriteFile(dir.file("control.txt"), control);
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // Cells of sub-basin 3 (50 m cells).
    std::istringstream zones(testsupport::ReadFile(dir.file("zones.asc")));
    std::string word;
    int cells = 0, words = 0;
    while (zones >> word)
        if (++words > 12 && word == "3") ++cells;
    ASSERT_GT(cells, 0);
    const double area = cells * 2500.0;

    // Column "3" of the statistics (mm over the sub-basin); Irrig[m3] of the reservoir.
    const auto river = DatedColumn(testsupport::ReadFile(dir.file("irrigation_river.stat")), 6);
    const auto taken = DatedColumn(testsupport::ReadFile(dir.file("reservoir_1.txt")), 13);
    ASSERT_EQ(river.size(), 9u);
    ASSERT_EQ(taken.size(), 9u);
    double received = 0, given = 0;
    for (size_t d = 0; d < 9; ++d) {
        received += river[d] * area / 1000;
        given += taken[d];
    }
    EXPECT_GT(received, 10000) << "no irrigation from the river";
    EXPECT_NEAR(given, received, 1 + 1e-4 * received);
}

// Dated events of the eastern sub-basin: one on 3 January and four on days the
// calendar does not have. The run goes on with a WARNING for each of the four, and the
// river gives water on 3 January only.
TEST(IrrigationRun, DatedEventsOffTheCalendarNeverFire) {
    TempDir dir;
    testsupport::CopyExampleBasin(dir);
    std::string control = testsupport::ExampleControlToJanuaryDay(5);
    ASSERT_FALSE(control.empty());
    const std::string rule = "3 schedule_from_river 2 2 10 3.45 starting from 5 1 with 10 mm to 9 25 with 10 mm every 7 day";
    ASSERT_NE(control.find(rule), std::string::npos);
    control.replace(control.find(rule), rule.size(), "3 dated_from_river 1 2 10 3.45 5  1 32 10  1 3 10  2 30 10  13 1 10  1 0 10");
    WriteFile(dir.file("control.txt"), control);
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(testsupport::Count(run.output, "so this event never fires"), 4u) << run.output;

    const auto river = DatedColumn(testsupport::ReadFile(dir.file("irrigation_river.stat")), 6);
    ASSERT_EQ(river.size(), 5u);
    for (size_t d = 0; d < river.size(); ++d) {
        if (d == 2) {
            EXPECT_GT(river[d], 1) << "3 January";
        } else {
            EXPECT_EQ(river[d], 0) << "January " << d + 1;
        }
    }
}
