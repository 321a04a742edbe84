// Every number of the example's control file, of the variants its tools make (hourly
// with heat transport, groundwater, tracers, glaciers) and of the Maine basin lies
// inside the range the program declares for it: each runs its first steps with no value
// refused and no storage-free aquifer named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using testsupport::Tools;

// Runs control in folder and checks that no value of it was refused or named.
void ExpectRunsInsideRanges(const fs::path& folder, const std::string& control) {
    const auto run = testsupport::Run("cd " + folder.string() + " && OMP_WAIT_POLICY=passive " + PLUVO_BINARY + " " +
                                      control + " -diagfile:diag.xml");
    const std::string diagnostics = testsupport::ReadFile((folder / "diag.xml").string());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(diagnostics.find("exitcode 0"), std::string::npos) << run.output;
    EXPECT_EQ(diagnostics.find("is outside its allowed range"), std::string::npos) << diagnostics.substr(0, 6000);
    EXPECT_EQ(diagnostics.find("no range is declared"), std::string::npos);
    EXPECT_EQ(diagnostics.find("gives the layer no storage"), std::string::npos);
    // Nor does a value lie outside its plausible band (a WARNING naming the unit likely meant).
    EXPECT_EQ(diagnostics.find("lies outside its plausible band"), std::string::npos) << diagnostics.substr(0, 6000);
}

struct variant {
    const char* maker;  // the tool and its arguments ("" the example itself)
    const char* output;  // the variant's output folder
    const char *start, *end;
};

}  // namespace

TEST(ExampleRanges, ExampleAndItsVariantsLieInsideTheirRanges) {
    const variant variants[] = {
        {"", ".", "2012-01-01", "2012-01-02"},
        {"make_hourly_control.py control.txt variant.txt 7 1 3", ".", "2010-07-01T1", "2010-07-01T3"},
        {"make_groundwater_control.py control.txt variant.txt", "groundwater", "2012-01-01", "2012-01-02"},
        {"make_tracer_control.py control.txt variant.txt", "tracer", "2012-01-01", "2012-01-02"},
        {"make_glacier_control.py control.txt variant.txt", "glacier", "2012-09-28", "2012-09-29"},
    };
    for (const variant& v : variants) {
        SCOPED_TRACE(*v.maker ? v.maker : "the example");
        testsupport::TempDir dir;
        fs::create_directories(dir.path() / v.output);
        testsupport::CopyExampleBasin(dir);
        std::string source = "control.txt";
        if (*v.maker) {
            const auto made = testsupport::Run("cd " + dir.path().string() + " && " + Tools() + v.maker);
            ASSERT_EQ(made.exitCode, 0) << made.output;
            source = "variant.txt";
        }
        // The run cut to its first steps (the tool's first part of a split at the end).
        const auto cut = testsupport::Run("cd " + dir.path().string() + " && " + Tools() + "make_restart_controls.py " +
                                          source + " short.txt unused.txt " + v.end + " 2099-12-31 " + v.start);
        ASSERT_EQ(cut.exitCode, 0) << cut.output;
        ExpectRunsInsideRanges(dir.path(), "short.txt");
    }
}

TEST(ExampleRanges, MaineBasinLiesInsideItsRanges) {
    testsupport::TempDir dir;
    for (const auto& f : fs::directory_iterator(std::string(PLUVO_SOURCE_DIR) + "/examples/maine"))
        fs::copy_file(f.path(), dir.path() / f.path().filename());
    std::string control = testsupport::ReadFile(dir.file("control.txt"));
    const std::string end = "24      # end hour\n31      # end day\n12      # end month\n2002    # end year";
    const size_t at = control.find(end);
    ASSERT_NE(at, std::string::npos);
    control.replace(at, end.size(), "24\n2\n1\n2000");
    testsupport::WriteFile(dir.file("control.txt"), control);
    ExpectRunsInsideRanges(dir.path(), "control.txt");
}
