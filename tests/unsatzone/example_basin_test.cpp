// The example basin with the soil model switched on: its "[unsatzon_model]" and soil
// table are read completely and every column starts from the computed profile; a short
// run of the program forms runoff per sub-basin and the basin balance closes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "unsatzone_fixture.h"

namespace {

// The example's control file with the given sections switched on.
std::string ExampleControl(const std::vector<std::string>& switchedOn) {
    std::string text = testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/examples/basin/control.txt");
    for (const std::string& section : switchedOn) {
        const size_t at = text.find("[" + section + "]\n");
        if (at == std::string::npos) return "";
        const size_t value = at + section.size() + 3;
        if (text.compare(value, 1, "0") == 0) text[value] = '1';  // a module already on stays on
    }
    return text;
}

void CopyExample(const testsupport::TempDir& dir) {
    for (const auto& f : std::filesystem::directory_iterator(std::string(PLUVO_SOURCE_DIR) + "/examples/basin"))
        std::filesystem::copy_file(f.path(), dir.path() / f.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

// The start lines the module appends to the run log.
bool HasStartLines(const std::string& log) {
    return testsupport::RegexSearch(log, "soil water content \\(for control point r=30 c=40\\) at model-start: "
                                         "[0-9]+\\.[0-9]{6} mm\n") &&
           testsupport::RegexSearch(log, "mean soil water content for all cells at model-start: 0\\.[0-9]{6} "
                                         "m\\^3/m\\^2\n");
}

// The soil's water and ponds written at the end of the run, exactly (the balance takes
// the stores from them): writecode 3 for theta.stk, hgeo.stk and pond.asc, and doubles.
bool WriteSoilStateAtTheEnd(std::string& control) {
    const std::string ascii = "WriteAsciiGrids = 1\n";
    const size_t flags = control.find(ascii);
    if (flags == std::string::npos) return false;
    control.insert(flags + ascii.size(), "WriteDoubleGrids = 1\n");
    for (const char* item : {"\ntheta.stk", "\nhgeo.stk", "\npond.asc"}) {
        const size_t at = control.find(item);
        const size_t code = at == std::string::npos ? at : control.find("\n0", at + 1);
        if (code == std::string::npos) return false;
        control[code + 1] = '3';
    }
    return true;
}

}  // namespace

TEST(ExampleBasin, SoilModelSectionsAreReadCompletely) {
    unsattest::run r;
    CopyExample(r.s.tmp);
    const std::string control = ExampleControl({"unsatzon_model"});
    ASSERT_FALSE(control.empty());
    ASSERT_EQ(r.build(control), 0) << r.s.console.str();
    const unsatzonmodellklasse& m = *r.module;
    EXPECT_EQ(m.config.method, 2);
    EXPECT_EQ(m.layerCount, 10);
    EXPECT_EQ(m.config.controlRow, 30);
    EXPECT_EQ(m.config.controlColumn, 40);
    EXPECT_EQ(m.soilZones.count, 3);
    EXPECT_EQ(m.subbasins.kelsqd[3], 24 * 60);
    EXPECT_STREQ(m.GetStorageFileName(), "storage.txt_0");
    // Ten layers of 0.2 m: the table lies below layer 5, from 1 m on.
    EXPECT_EQ(m.groundwaterLevel[30][40], 6);
    EXPECT_NEAR(m.groundwaterDistance[30][40], -1.2, 1e-9);
    EXPECT_TRUE(HasStartLines(r.file("modell_0.log"))) << r.file("modell_0.log");
}

TEST(ExampleBasin, ShortRunFormsRunoffAndItsBalanceCloses) {
    // Ten days of January 2012, and the first of them alone: its state at the end is
    // the state at the start of the balance's nine days.
    testsupport::TempDir dirs[2];
    for (int run = 0; run < 2; ++run) {
        const testsupport::TempDir& dir = dirs[run];
        CopyExample(dir);
        std::string control = ExampleControl({"evapotranspiration", "unsatzon_model"});
        ASSERT_FALSE(control.empty());
        const std::string end = "24      # end hour\n31      # end day\n12      # end month\n2015    # end year";
        ASSERT_NE(control.find(end), std::string::npos);
        control.replace(control.find(end), end.size(), run == 0 ? "24\n1\n1\n2012" : "24\n10\n1\n2012");
        // Surface routing off: the soil forms the sub-basin runoff itself (and the run
        // stays short).
        const size_t sr = control.find("[SurfaceRoutingModel]\n1");
        if (sr != std::string::npos) control[sr + std::string("[SurfaceRoutingModel]\n").size()] = '0';
        ASSERT_TRUE(WriteSoilStateAtTheEnd(control));
        testsupport::WriteFile(dir.file("control.txt"), control);
        const auto res = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
        ASSERT_EQ(res.exitCode, 0) << res.output;
    }
    const testsupport::TempDir& dir = dirs[1];
    for (const char* f : {"qd.stat", "qi.stat", "qb.stat", "qg.stat", "sb_2.stat"}) {
        const std::string text = testsupport::ReadFile(dir.file(f));
        size_t lines = 0;
        for (char ch : text) lines += ch == '\n';
        EXPECT_EQ(lines, 3u + 10u) << f;  // three header lines and one line per day
    }
    EXPECT_TRUE(HasStartLines(testsupport::ReadFile(dir.file("modell_0.log"))));
    EXPECT_NE(testsupport::ReadFile(dir.file("modell_0.log")).find("mean soil water content for all cells at model-end: "),
              std::string::npos);
    // The basin's balance from the outputs closes with the sub-basins' linear storages
    // (no flow-time grid: no water on its way in flow-time zones).
    const auto balance = testsupport::Run("/usr/bin/python3 " + std::string(PLUVO_SOURCE_DIR) +
                                          "/examples/tools/soil_balance.py " + dirs[0].path().string() + " " +
                                          dir.path().string());
    ASSERT_EQ(balance.exitCode, 0) << balance.output;
    EXPECT_NE(balance.output.find("over 9 days"), std::string::npos) << balance.output;
    std::vector<std::string> m;
    ASSERT_TRUE(testsupport::RegexSearch(balance.output, "remainder \\(flow-time zones\\) +(-?[0-9.]+)", &m))
        << balance.output;
    EXPECT_LT(std::abs(std::stod(m[1])), 0.01) << balance.output;
}

// With several soil sub-steps the balance of every sub-basin from the outputs closes as
// with one: the fluxes from the statistics files, the soil's water, ponds and runoff
// stores at the start and the end of the window from the state files of a run one day
// shorter and of the run itself (the statistics hold the stores' means over the
// sub-steps). Days 11 to 13 of January 2012 melt snow into a soil that takes it all.
TEST(ExampleBasin, BalanceFromTheOutputsClosesAtAnySubstepCount) {
    for (int substeps : {1, 3}) {
        testsupport::TempDir dirs[2];
        for (int run = 0; run < 2; ++run) {
            CopyExample(dirs[run]);
            std::string control = ExampleControl({});
            const std::string period = "24      # start hour: daily rows are stamped with hour 24, the end of the day\n"
                                       "1       # start day";
            const std::string end = "24      # end hour\n31      # end day\n12      # end month\n2015    # end year";
            const std::string steps = "[soil_surface_groundwater_substeps]\n1";
            for (const std::string* s : {&period, &end, &steps}) ASSERT_NE(control.find(*s), std::string::npos) << *s;
            control.replace(control.find(period), period.size(), "24\n10");
            control.replace(control.find(end), end.size(), run == 0 ? "24\n10\n1\n2012" : "24\n13\n1\n2012");
            control.replace(control.find(steps), steps.size(),
                            "[soil_surface_groundwater_substeps]\n" + std::to_string(substeps));
            ASSERT_TRUE(WriteSoilStateAtTheEnd(control));
            for (const char* off : {"[SurfaceRoutingModel]\n", "[SiltingUpModel]\n"}) {
                const size_t at = control.find(off);
                ASSERT_NE(at, std::string::npos) << off;
                control[at + std::string(off).size()] = '0';
            }
            testsupport::WriteFile(dirs[run].file("control.txt"), control);
            const auto res =
                testsupport::Run("cd " + dirs[run].path().string() + " && " + PLUVO_BINARY + " control.txt");
            ASSERT_EQ(res.exitCode, 0) << res.output;
        }
        const auto check = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                                            "/tests/unsatzone/soil_balance_check.py " + dirs[0].path().string() +
                                            " " + dirs[1].path().string());
        ASSERT_EQ(check.exitCode, 0) << check.output;
        std::istringstream lines(check.output);
        int code = 0, count = 0;
        double rest = 0;
        while (lines >> code >> rest) {
            ++count;
            EXPECT_NEAR(rest, 0, 0.01) << "sub-basin " << code << ", " << substeps << " sub-steps\n" << check.output;
        }
        EXPECT_EQ(count, 3) << check.output;
    }
}
