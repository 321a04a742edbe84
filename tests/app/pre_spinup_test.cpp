/*
 * Runs the program on a small grid for three days and checks which input lists and spin-up
 * settings stop it and which let it finish. Each case gives the meteorological input names in
 * order and a spin-up section; a helper writes grids, station data and control file into a fresh
 * directory and returns the exit code and output. The test then compares both with the expected
 * code and message.
 */
#include <gtest/gtest.h>

#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const char* const kUnitGrid = "1\nzones.asc HydrologicResponseUnits 0\n";

// An inverse-distance input on the station file s.txt.
std::string Input(const std::string& name) {
    // All inputs read the same station file, so cases differ only in the names and their order;
    // the output grid is named after the input.
    return "[" + name + "]\n1\ns.txt\nregression.dat\n" + name +
           ".asc\n0\n1\nstat.txt 1000\n9999\n2\n0.5\n1e7\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
}

testsupport::CommandResult RunWith(const TempDir& tmp, const std::vector<std::string>& names,
                                   const std::string& spinUp) {
    testsupport::WriteSmallGrids(tmp);
    WriteFile(tmp.file("s.txt"),
              "meteorological station data\nYY MM DD HH 400 500\nYY MM DD HH 500150 500350\n"
              "YY MM DD HH 5200150 5200250\nYY MM DD HH s1 s2\n"
              "2000 1 1 24 1.5 2.5\n2000 1 2 24 -1 3\n2000 1 3 24 0 0\n");
    // The list and the sections are built in one pass, so their order and the count written below
    // agree; with no names the count is 0 and both stay empty.
    std::string list, sections;
    for (const std::string& n : names) {
        list += n + "\n";
        sections += Input(n);
    }
    WriteFile(tmp.file("c.ctl"), BasicControlFile({{"[meteo_data_count]", std::to_string(names.size()) + "\n"},
                                                   {"[meteo_names]", list},
                                                   {"[model_time]", "24\n1\n1\n2000\n24\n3\n1\n2000\n"},
                                                   {"[standard_grids]", kUnitGrid}},
                                                  spinUp + sections));
    return testsupport::Run("cd '" + tmp.path().string() + "' && " + PLUVO_BINARY + " c.ctl");
}

}  // namespace

// The pre-spin-up needs the temperature as first input and the unsaturated zone's
// heat transport, which this build does not have.
TEST(PreSpinUp, NeedsTheTemperatureInputAndHeatTransport) {
    const std::string noTemperature =
        "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be used for "
        "pre-SpinUp)";
    const std::string noHeat = "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!";
    struct Case {
        std::vector<std::string> names;
        std::string spinUp;
        int exitCode;
        std::string message;
    };
    // The name must match in full and come first: temperature2 is refused like a missing
    // temperature, and a first spin-up value of 2 is refused like 1.
    for (const Case& c : std::vector<Case>{
             {{"temperature", "precipitation"}, "[SpinUp]\n1\n1\n1\n0\n", 1040, noHeat},
             {{"precipitation", "temperature"}, "[SpinUp]\n1\n1\n1\n0\n", 1035, noTemperature},
             {{"temperature2"}, "[SpinUp]\n1\n1\n1\n0\n", 1035, noTemperature},
             {{}, "[SpinUp]\n2\n1\n0\n0\n", 1035, noTemperature},
             // without the pre-spin-up flag, or with spin-up off, the run goes on
             {{"temperature"}, "[SpinUp]\n1\n0\n1\n0\n", 0, "exitcode 0"},
             {{"temperature"}, "[SpinUp]\n0\n1\n1\n0\n", 0, "exitcode 0"},
         }) {
        TempDir tmp;
        auto r = RunWith(tmp, c.names, c.spinUp);
        // The shell sees only the low byte of an exit code: 1040 arrives as 16 and 1035 as 11.
        EXPECT_EQ(r.exitCode, c.exitCode & 0xFF) << c.spinUp << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.spinUp << r.output;
        if (c.exitCode == 1040) {
            // the first step's temperature came before the unsaturated zone's step
            EXPECT_NE(r.output.find("temperature pre-SpinUp 1.1.2000 24. h "), std::string::npos) << r.output;
            // The full code survives only in the printed text.
            EXPECT_NE(r.output.find("Program aborted with exit code 1040"), std::string::npos);
        }
    }
}
