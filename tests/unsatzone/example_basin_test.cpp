// The example basin with the soil model switched on: its "[unsatzon_model]" and soil
// table are read completely and every column starts from the computed profile; a run
// of the program stops before the first soil sub-step.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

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
    return std::regex_search(log, std::regex("soil water content \\(for control point r=30 c=40\\) at model-start: "
                                             "[0-9]+\\.[0-9]{6} mm\n")) &&
           std::regex_search(log, std::regex("mean soil water content for all cells at model-start: 0\\.[0-9]{6} "
                                             "m\\^3/m\\^2\n"));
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

TEST(ExampleBasin, RunStopsBeforeTheSoilSubStep) {
    testsupport::TempDir dir;
    CopyExample(dir);
    const std::string control = ExampleControl({"evapotranspiration", "unsatzon_model"});
    ASSERT_FALSE(control.empty());
    testsupport::WriteFile(dir.file("control.txt"), control);
    const auto res = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control.txt");
    if (res.output.find("module evapotranspiration (section [evapotranspiration]") != std::string::npos &&
        res.output.find("is not available in this version") != std::string::npos)
        GTEST_SKIP() << "the evapotranspiration module is not part of this build";
    // The process exit status keeps the low 8 bits of the code.
    EXPECT_EQ(res.exitCode, 1090 & 0xFF) << res.output;
    EXPECT_NE(res.output.find("Program aborted with exit code 1090"), std::string::npos);
    EXPECT_NE(res.output.find("its soil sub-step (the soil cell loop) is not available"), std::string::npos)
        << res.output;
    EXPECT_TRUE(HasStartLines(testsupport::ReadFile(dir.file("modell_0.log"))));
}
