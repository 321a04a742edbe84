// The example basin's tracer run (tools/make_tracer_control.py) over the first days of
// January 2012, interception before snow, surface routing on: the run sets up (the
// soil's runoff concentrations exist before surface routing binds them) and a tracer at
// 1 mg/l in the rain and in every store stays at 1 mg/l in every module's flux down to
// the outlet (tools/tracer_balance.py); its files, the control cell's tracer files among
// them, are written to the output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

TEST(ExampleBasinTracers, ConcentrationStaysOneFromTheRainToTheOutlet) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string tools = std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR + "/examples/tools/";
    const auto make = testsupport::Run(tools + "make_tracer_control.py " + dir.file("control.txt") + " " +
                                       dir.file("control_tracer.txt"));
    ASSERT_EQ(make.exitCode, 0) << make.output;
    // Five days: rain on the 2nd to 5th, snow from the 3rd.
    std::string control = testsupport::ReadFile(dir.file("control_tracer.txt"));
    const std::string end = "31      # end day\n12      # end month\n";
    ASSERT_NE(control.find(end), std::string::npos);
    control.replace(control.find(end), end.size(), "5\n1\n");
    testsupport::WriteFile(dir.file("control_tracer.txt"), control);
    std::filesystem::create_directory(dir.file("tracer"));
    const auto run = testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " control_tracer.txt");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const auto balance = testsupport::Run(tools + "tracer_balance.py " + dir.file("tracer"));
    EXPECT_EQ(balance.exitCode, 0) << balance.output;
    // Every module that carries the rain's tracer reports, and the outlet passes 1 mg/l.
    for (const char* module : {"interception", "snow", "silting-up", "soil", "surface routing", "river routing"})
        EXPECT_NE(balance.output.find(module), std::string::npos) << module << "\n" << balance.output;
    EXPECT_NE(balance.output.find("(1.000000 mg/l;"), std::string::npos) << balance.output;
    // The soil's tracer files of the control cell go to the output folder with every other output.
    int points = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("point."), std::string::npos) << e.path() << " outside tracer/";
    for (const auto& e : std::filesystem::directory_iterator(dir.file("tracer")))
        points += e.path().filename().string().find("point.") != std::string::npos ? 1 : 0;
    EXPECT_EQ(points, 2);
}
