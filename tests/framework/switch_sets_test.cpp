// The one table of switch and method sets: a value in its set runs as written, a value
// the model reads another way runs so with a WARNING naming what it runs as, and any
// other value is refused naming file, line, key, value and set. The manual prints every
// set where it documents the key.
#include "framework/switch_sets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/messagestream.h"
#include "test_support.h"

namespace {

struct fixture {
    testsupport::TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
};

}  // namespace

TEST(SwitchSets, EveryValueRunsWarnsOrIsRefused) {
    enum answer { RUNS, WARNS, REFUSED };
    struct check {
        const char* section;
        const char* key;
        int value;
        answer expected;
        int runsAs;        // with RUNS and WARNS
        const char* text;  // a part of the message (WARNS, REFUSED)
    };
    const check checks[] = {
        // Sub-model switches: 0 off, 1 on, the module's own variants; any other value on.
        {"[snow_model]", "switch", 0, RUNS, 0, ""},
        {"[snow_model]", "switch", 1, RUNS, 1, ""},
        {"[snow_model]", "switch", -1, WARNS, 1, "switch = -1 is none of its values 0 (off), 1 (on); it runs as 1 (on)"},
        {"[snow_model]", "switch", 2, WARNS, 1, "it runs as 1 (on)"},
        {"[routing_model]", "switch", 2, RUNS, 2, ""},
        {"[routing_model]", "switch", 3, WARNS, 1, "it runs as 1 (on)"},
        {"[radiation_correction]", "switch", 2, RUNS, 2, ""},
        {"[radiation_correction]", "switch", 7, WARNS, 1, ""},
        {"[groundwater_flow]", "switch", 3, RUNS, 3, ""},
        {"[SurfaceRoutingModel]", "switch", 3, RUNS, 3, ""},
        {"[SurfaceRoutingModel]", "switch", 2, WARNS, 1, ""},
        // Methods whose other numbers compute nothing are refused.
        {"[groundwater_flow]", "method", 2, RUNS, 2, ""},
        {"[groundwater_flow]", "method", 5, REFUSED, 0, "method = 5 is none of its values 1 (SOR), 2 (line solver)"},
        {"[groundwater_flow]", "method", 0, REFUSED, 0, ""},
        {"[evapotranspiration]", "method", 5, REFUSED, 0, "1 (Penman-Monteith), 2 (Hamon)"},
        {"[snow_model]", "method", 14, RUNS, 14, ""},
        {"[snow_model]", "method", 15, REFUSED, 0, "method = 15 is none of its values 1 to 14"},
        {"[unsatzon_model]", "method", 1, REFUSED, 0, ""},
        {"[ice_firn]", "method", 3, REFUSED, 0, ""},
        {"[SurfaceRoutingModel]", "method", 7, REFUSED, 0, ""},
        // Methods and switches the model reads another way.
        {"[interception_model]", "method", 12, RUNS, 12, ""},
        {"[interception_model]", "method", 13, WARNS, 13, "a method without interception evaporation (before snow)"},
        {"[interception_model]", "method", 3, WARNS, 3, "a method without interception evaporation (after snow)"},
        {"[radiation_correction]", "method", 5, WARNS, 2, "it runs as 2 (cast shadows and corrected temperature)"},
        {"[radiation_correction]", "method", 0, WARNS, 2, ""},
        {"[output_interval]", "routed-discharge unit", 2, WARNS, 0, "it runs as 0 (mm per sub-basin)"},
        {"[output_interval]", "routed-discharge unit", 1, RUNS, 1, ""},
        {"[output_interval]", "station-radius warning", -1, WARNS, 1, ""},
        {"[heat_transfer]", "switch", -1, WARNS, 0, "it runs as 0 (off)"},
        {"[heat_transfer]", "switch", 3, RUNS, 3, ""},
        {"[heat_transfer]", "method", 13, WARNS, 13, "12 (implicit with water advection)"},
        {"[heat_transfer]", "method", 7, RUNS, 7, ""},
        {"[LayeredSnowModel]", "switch", -2, WARNS, 0, "it runs as 0 (off)"},
        {"[lake_model]", "switch", -1, WARNS, 1, ""},
        {"[precipitation_correction]", "do_it", 5, WARNS, 1, ""},
        {"[SpinUp]", "switch", 2, WARNS, 2, "but does not repeat the period"},
        {"[SpinUp]", "doTemperaturePreSpinUp", -1, WARNS, 0, "it runs as 0 (off)"},
        {"[unsatzon_model]", "surface water interaction", 5, RUNS, 5, ""},
        {"[unsatzon_model]", "surface water interaction", -1, WARNS, 1, ""},
        {"[unsatzon_model]", "pond", 2, WARNS, 0, "it runs as 0 (off)"},
        {"[unsatzon_model]", "start-state mode", 4, WARNS, 0, "it runs as 0 (computed)"},
        {"[snow_model]", "read grids", 2, WARNS, 0, "it runs as 0 (not read)"},
        {"[meteorological input]", "SzenUse", 2, WARNS, 0, "0 (no climate scenario)"},
    };
    for (const check& c : checks) {
        SCOPED_TRACE(std::string(c.section) + " " + c.key + " = " + std::to_string(c.value));
        fixture f;
        const switchset& set = FindSwitchSet(c.section, c.key);
        int code = 0, result = -12345;
        try {
            result = CheckSwitch(&f.ms, {"c.txt", 7, c.section}, set, c.value, 17);
        } catch (int e) {
            code = e;
        }
        const std::string said = f.console.str();
        EXPECT_EQ(code, c.expected == REFUSED ? 17 : 0);
        if (c.expected != REFUSED) {
            EXPECT_EQ(result, c.runsAs);
        }
        if (c.expected == RUNS) {
            EXPECT_TRUE(said.empty()) << said;
            continue;
        }
        // File, line, section, key, value and the whole set, then what it runs as.
        EXPECT_NE(said.find("c.txt, line 7: " + std::string(c.section) + ": " + c.key + " = " +
                            std::to_string(c.value) + " is none of its values " + SwitchSetText(set)),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(c.text), std::string::npos) << said;
        EXPECT_EQ(said.find("it runs as") != std::string::npos, c.expected == WARNS) << said;
    }
    // A refusal with words of its own writes them first, in the same entry.
    {
        fixture f;
        EXPECT_THROW(CheckSwitch(&f.ms, {"c.txt", 3, "[ice_firn]"}, FindSwitchSet("[ice_firn]", "method"), 3, 80,
                                 "Method for glacier melt must be 1"),
                     int);
        EXPECT_NE(f.console.str().find("Method for glacier melt must be 1\nc.txt, line 3: [ice_firn]: method = 3 is "
                                       "none of its values 1 (degree-day)"),
                  std::string::npos)
            << f.console.str();
    }
    // A section without a set of its own has the plain switch; a key without one is a fault.
    EXPECT_EQ(SwitchSetText(FindSwitchSet("[SiltingUpModel]", "switch")), "0 (off), 1 (on)");
    EXPECT_THROW(FindSwitchSet("[SiltingUpModel]", "method"), std::logic_error);
}

// The manual documents every set as the program checks it.
TEST(SwitchSets, ManualPrintsEverySet) {
    // Line breaks of the manual's paragraphs count as blanks.
    std::string manual;
    for (char c : testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/docs/control-file.md")) {
        if (c == '\n') c = ' ';
        if (!(c == ' ' && !manual.empty() && manual.back() == ' ')) manual += c;
    }
    ASSERT_FALSE(manual.empty());
    for (const switchset& set : SwitchSets()) {
        const std::string text = SwitchSetText(set);
        EXPECT_NE(manual.find(text), std::string::npos)
            << "docs/control-file.md does not print the set of " << set.key << " of " << set.section << ": " << text;
    }
}
