// One-edit slips in the example's control file (one day of January 2012) that give a
// number outside its physical range: each reader of the control file (values one per
// line, rows of numbers, the land-use blocks, the standard grids' defaults) refuses it,
// naming the file, line, key, value and range. The values a user may mean at the edge
// of a range (no water standing, a thaw coefficient of 0, impermeable frozen ground)
// run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slip_runs.h"
#include "test_support.h"

namespace {

using slipruns::Escaped;
using slipruns::RunControl;

int LineOf(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    return at == std::string::npos ? 0 : static_cast<int>(testsupport::Count(text.substr(0, at), "\n")) + 1;
}

// One case of the table. The set-up edits come first, then what is replaced by by, and line is
// looked up in the result, so it has to be a text that still stands there after the edit. With an
// empty message the case checks only the exit code and that no range is complained of; line is
// then not used.
struct slip {
    const char* name;
    std::string what, by;  // the edit of the control file
    int exitCode;          // 0: runs
    std::string message;   // a text of the FATAL message (of a WARNING where the run goes on)
    std::string line;      // the text whose line the message names
    std::vector<std::pair<std::string, std::string>> setUp = {};  // edits that make the slip count ("": append)
};

// Heat transport as the hourly example writes it.
const char* const kHeat =
    "\n[heat_transfer]\n1\n11\n0\n0\n12      # dTModLowBoundBase\n-0.0065 # dTModLapseRate\n800\n1500\n2.0\n1e-10\n"
    "0.5562  # dTModLamWat\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n"
    "1       # dTModNFactorFreezing\n1       # dTModNFactorThawing\nsoil_temperature.txt\nsoil_temperature.stat 0\n"
    "soil_temperature.stk\n0\nthaw_depth.asc\n0\n";

// Permafrost: its two grids and its section.
const std::string kPermafrostGrids =
    "[standard_grids]\n25\nthaw_coeff.asc ThawCoeffPermaFrost readcode = 0 ; defaultValue = 0.01 ; fillcode = 0\n"
    "thaw_depth.asc PermafrostThawDepth readcode = 0 ; defaultValue = 0 ; fillcode = 0\n";
// The leading line break puts the section header on a line of its own, whatever the text it is
// appended to ends with.
const char* const kPermafrost = "\n[permafrost]\n1\n5       # refreeze days\n10\nthaw.stat 0\n2.5e-8  # reduced k_sat\n";

}  // namespace

// The slips run one after another in the same directory, each from its own copy of the control
// text. A failed EXPECT lets the next slip run, while a failed ASSERT ends the whole test.
TEST(ControlRangeSlips, ValuesOutsideTheirRangeAreRefusedAndEdgesRun) {
    testsupport::TempDir dir;
    testsupport::CopyExampleBasin(dir);
    const std::string control = testsupport::ExampleControlToJanuaryDay(1);
    ASSERT_FALSE(control.empty());
    // An edit of nothing appends a section.
    const std::pair<std::string, std::string> heat{"", kHeat}, permafrost{"", kPermafrost};
    // The count rises from 23 to 25 because the replacement also puts two grid lines directly
    // below it. Count and lines have to change together, or grids at the end of the list would
    // fall outside the count.
    const std::pair<std::string, std::string> permafrostGrids{"[standard_grids]\n23\n", kPermafrostGrids};
    const std::pair<std::string, std::string> groundwaterOn{"0               # switch: on in the groundwater run",
                                                            "1               # switch: on in the groundwater run"};
    // The exit code depends on the reader: 29 for the land-use blocks, 17 for the other refusals
    // here. Land-use slips expect the line where the block begins ("2 arable method"), whichever
    // key is edited. Several search texts include the file's own trailing remark, since a bare "2"
    // or "0" would match far too early.
    const std::vector<slip> slips = {
        // Values read one per line.
        {"negative IDW exponent", "2                               # IDW exponent (not used by this method)",
         "-2                              # IDW exponent", 17,
         "[temperature]: idw-weight = -2 is outside its allowed range [0, 100]", "-2                    "},
        {"negative interception capacity", "0.2                 # maximum water layer",
         "-0.2                # maximum water layer", 17,
         "[interception_model]: parameter interception storage maximum water layer thickness = -0.2 is outside its "
         "allowed range [0, 100] mm",
         "-0.2                # maximum"},
        {"negative steps before the discharge comparison", "0                 # steps before the observed",
         "-3                # steps before the observed", 17,
         "[routing_model]: steps before the observed comparison counts = -3 is outside its allowed range [0, "
         "1000000000] steps",
         "-3      "},
        {"no sweep of the groundwater solver", "500             # maxiter", "0               # maxiter", 17,
         "[groundwater_flow]: maxiter = 0 is outside its allowed range [1, 1000000000]", "# maxiter", {groundwaterOn}},
        {"water conductivity below 0", "0.5562  # dTModLamWat", "-0.5562 # dTModLamWat", 17,
         "[heat_transfer]: dTModLamWat = -0.5562 is outside its allowed range (0, 1000] W/(m K)", "# dTModLamWat",
         {heat}},
        {"negative n-factor", "1       # dTModNFactorFreezing", "-1      # dTModNFactorFreezing", 17,
         "[heat_transfer]: dTModNFactorFreezing = -1 is outside its allowed range [0, 10]", "# dTModNFactorFreezing",
         {heat}},
        {"lower boundary at 120 degrees", "12      # dTModLowBoundBase", "120     # dTModLowBoundBase", 17,
         "[heat_transfer]: dTModLowBoundBase = 120 is outside its allowed range [-50, 50] deg C",
         "# dTModLowBoundBase", {heat}},
        {"lapse rate in K per km", "-0.0065 # dTModLapseRate", "-6.5    # dTModLapseRate", 17,
         "[heat_transfer]: dTModLapseRate = -6.5 is outside its allowed range [-0.1, 0.1] K/m", "# dTModLapseRate",
         {heat}},
        {"negative refreeze days", "5       # refreeze days", "-5      # refreeze days", 17,
         "[permafrost]: Min_Snow_Age_Refreeze = -5 is outside its allowed range [0, 100000] days", "# refreeze days",
         {permafrost, permafrostGrids}},
        {"impermeable frozen ground", "2.5e-8  # reduced k_sat", "0       # reduced k_sat", 0, "", "",
         {permafrost, permafrostGrids}},
        // A row of numbers.
        {"transmissivity 7.5", "0.75 0.05                   # transmissivity", "7.5 0.05                    # transmissivity",
         17, "[evapotranspiration]: transmissivity mean = 7.5 is outside its allowed range [0, 1]", "# transmissivity"},
        // The land-use blocks.
        {"negative roughness", "Z0 = 0.02 0.02 0.1", "Z0 = 0.02 -0.02 0.1", 29,
         "land use 2, value 2: Z0 = -0.02 is outside its allowed range [0, 100] m", "2 arable method"},
        {"negative suction limit", "HReduDry = 3.45;", "HReduDry = -3.45;", 29,
         "land use 2: HReduDry = -3.45 is outside its allowed range [0, 100000] m", "2 arable method"},
        {"tillage day 400", "SoilTillage = 110, 300;", "SoilTillage = 110, 400;", 29,
         "land use 2, value 2: SoilTillage = 400 is outside its allowed range [0, 366] day of the year",
         "2 arable method"},
        // The defaults of standard grids.
        {"negative standing water at the start", "SurfStorSiltingUp readcode = 0 ; defaultValue = 0 ;",
         "SurfStorSiltingUp readcode = 0 ; defaultValue = -5 ;", 17,
         "(SurfStorSiltingUp): defaultValue = -5 is outside its allowed range [0, 1000000000] mm", "surfstor.asc"},
        {"negative aquifer storage coefficient", "gw_storage_coeff_1 readcode = 0 ; defaultValue = 0.1 ;",
         "gw_storage_coeff_1 readcode = 0 ; defaultValue = -0.1 ;", 17,
         "(gw_storage_coeff_1): defaultValue = -0.1 is outside its allowed range [0, 1]", "gw_storage_coeff_1.asc"},
        // A layer without storage is steady: taken, with a WARNING saying so.
        {"aquifer storage coefficient 0", "gw_storage_coeff_1 readcode = 0 ; defaultValue = 0.1 ;",
         "gw_storage_coeff_1 readcode = 0 ; defaultValue = 0 ;", 0,
         "defaultValue = 0 of gw_storage_coeff_1 gives the layer no storage: its heads are steady",
         "gw_storage_coeff_1.asc"},
        {"negative thaw coefficient", "ThawCoeffPermaFrost readcode = 0 ; defaultValue = 0.01 ;",
         "ThawCoeffPermaFrost readcode = 0 ; defaultValue = -0.01 ;", 17,
         "(ThawCoeffPermaFrost): defaultValue = -0.01 is outside its allowed range [0, 100]", "thaw_coeff.asc",
         {permafrost, permafrostGrids}},
        {"thaw coefficient 0", "ThawCoeffPermaFrost readcode = 0 ; defaultValue = 0.01 ;",
         "ThawCoeffPermaFrost readcode = 0 ; defaultValue = 0 ;", 0, "", "", {permafrost, permafrostGrids}},
    };
    for (const slip& s : slips) {
        SCOPED_TRACE(s.name);
        // A fresh copy for each slip, so that no edit carries over into the next run.
        std::string text = control;
        // The set-up has to come before the slip's own edit, because that edit may lie in text the
        // set-up adds: "0.5562  # dTModLamWat" stands in the heat section appended here.
        for (const auto& [what, by] : s.setUp) {
            // An empty search text would be found at position 0 and put the section in front of
            // the file, so it is handled apart as an append.
            if (what.empty()) {
                text += by;
                continue;
            }
            const size_t at = text.find(what);
            ASSERT_NE(at, std::string::npos) << what;
            text.replace(at, what.size(), by);
        }
        const size_t at = text.find(s.what);
        // Without this check a text no longer found in the control file would leave it unedited,
        // and a case that expects exit code 0 and no message could pass without testing anything.
        ASSERT_NE(at, std::string::npos) << s.what;
        text.replace(at, s.what.size(), s.by);
        const auto run = RunControl(dir, text);
        EXPECT_EQ(run.exitCode, s.exitCode) << run.output.substr(0, 6000);
        // For the edge values exit code 0 is not enough: the output must not name any value as
        // outside its range either.
        if (s.message.empty()) {
            EXPECT_EQ(run.output.find("is outside its allowed range"), std::string::npos) << run.output.substr(0, 6000);
            continue;
        }
        const std::string message = Escaped(s.message);
        const std::string place = "slip.txt, line " + std::to_string(LineOf(text, s.line)) + ": ";
        // A refused slip is looked for among the entries of level 0 (FATAL), one that runs with a
        // message among those of level 2 (WARNING).
        const std::string level = s.exitCode != 0 ? "level=\"0\"" : "level=\"2\"";
        bool found = false;
        // Goes from one entry of the wanted level to the next until one matches; searching on from
        // p + 1 keeps it from finding the same entry again.
        for (size_t p = run.output.find(level); p != std::string::npos && !found; p = run.output.find(level, p + 1)) {
            // An entry reaches up to the next "<line ", or to the end of the output if it is the
            // last one.
            const size_t stop = run.output.find("<line ", p + 1);
            const std::string entry = run.output.substr(p, stop == std::string::npos ? std::string::npos : stop - p);
            // Message and place have to stand in the same entry; otherwise the right text in one
            // entry and the right line number in another would count as a match.
            found = entry.find(message) != std::string::npos && entry.find(place) != std::string::npos;
        }
        EXPECT_TRUE(found) << place << message << "\n" << run.output.substr(0, 6000);
    }
}
