// Plausible bands: a value in the wrong unit (kJ for J, g/cm3 for kg/m3, deg F for
// deg C, a percentage for a factor, cm for m) passes its allowed range but gives a
// WARNING naming the value, the band and the unit likely meant; it is never refused.
// Values read one per line are driven through the value reader; the manual's table is
// the table's own text.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "framework/control_ranges.h"
#include "framework/modelobject.h"
#include "framework/plausible_bands.h"
#include "model_object_fixture.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using Fixture = testsupport::ModelObjectFixture;

// Reads value as the item key of section one per line; the console in text. Throws
// what the reader throws.
double ReadOne(const std::string& section, const std::string& key, double value, std::string& text) {
    Fixture f;
    WriteFile(f.tmp.file("control.txt"), section + "\n\n" + ValueText(value) + "   # the value\n");
    const std::string item = " " + key + " for ";
    f.obj.OpenControlFile();
    f.obj.FindSection(section.c_str(), true);
    double v = 0;
    f.obj.ReadControlValue(f.obj.controlFile, "%lf", &v, item.c_str());
    text = f.console.str();
    return v;
}

}  // namespace

TEST(PlausibleBands, TableIsWellFormed) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const plausibleband& b : PlausibleBands()) {
        SCOPED_TRACE(std::string(b.section) + " " + b.key);
        EXPECT_TRUE(seen.emplace(b.section, b.key).second) << "given twice";
        EXPECT_LT(b.low, b.high);
        EXPECT_TRUE(std::isfinite(b.low) && std::isfinite(b.high));
        EXPECT_EQ(FindPlausibleBand(b.section, b.key), &b);
        EXPECT_NE(std::string(b.likely).find(" given for "), std::string::npos);
        // A band lies inside the allowed range where one is declared: what it warns of is
        // taken, never refused first.
        if (const controlrange* r = FindControlRange(b.section, b.key)) {
            EXPECT_GE(b.low, r->range.low);
            EXPECT_LE(b.high, r->range.high);
            EXPECT_EQ(std::string(b.unit), r->range.unit);
        }
    }
}

// The slips of each value class, read one per line: each is taken as written with one
// WARNING naming file, line, section, key, value, band and the unit likely meant; the
// value a hydrologist means gives no WARNING.
TEST(PlausibleBands, ASlipInTheWrongUnitIsTakenWithAWarning) {
    const struct {
        const char* section;
        const char* key;
        double slip, meant;
        const char* band;    // as the WARNING gives it
        const char* likely;  // part of the likely slip the WARNING names
    } cases[] = {
        // Constants of nature within a factor of 2.
        {"[heat_transfer]", "dTModCWater", 4.187, 4187, "[2000, 8400] J/(kg K)", "kJ/(kg K) given for J/(kg K)"},
        {"[heat_transfer]", "dTModRhoDrySoil", 1.5, 1500, "[100, 3000] kg/m3", "g/cm3 given for kg/m3"},
        {"[heat_transfer]", "dTModRhoWater", 1, 1000, "[500, 2000] kg/m3", "g/cm3 given for kg/m3"},
        {"[heat_transfer]", "dTModLatHeat", 334, 334000, "[167000, 668000] J/kg", "kJ/kg given for J/kg"},
        {"[heat_transfer]", "dTModCIce0", 2.09, 2090, "[1000, 4200] J/(kg K)", "kJ/(kg K) given for J/(kg K)"},
        // Temperature thresholds within 10 K of 0 deg C.
        {"[precipitation_correction]", "Grenztemperatur", 32, 0, "[-10, 10] deg C", "deg F given for deg C"},
        {"[snow_model]", "T0R", 33.8, 1, "[-10, 10] deg C", "deg F given for deg C"},
        // Factors typed as percentages.
        {"[precipitation_correction]", "Konstante Regen", 5, 1.05, "[0.5, 2]", "a percentage given for a factor"},
        {"[precipitation_correction]", "Konstante Schnee", 10, 1.2, "[0.5, 3]", "a percentage given for a factor"},
        // Lengths and conductivities in the wrong unit.
        {"[lake_model]", "z0_OpenWater", 1, 0.0005, "[0, 0.01] m", "mm given for m"},
        {"[interception_model]", "parameter interception storage maximum water layer thickness", 20, 0.2,
         "[0, 2] mm", "the canopy's whole capacity"},
        {"[permafrost]", "reduced k_sat", 0.25, 1e-8, "[0, 0.05] m/s", "m/day or cm/h given for m/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + c.key);
        std::string text;
        double v = 0;
        ASSERT_NO_THROW(v = ReadOne(c.section, c.key, c.slip, text)) << text;
        EXPECT_EQ(v, c.slip);
        const std::string expected = "control.txt, line 3: " + std::string(c.section) + ": " + c.key + " = " +
                                     ValueText(c.slip) + " lies outside its plausible band " + c.band + ", likely " +
                                     c.likely;
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_NE(text.find("the value is taken as given"), std::string::npos) << text;
        ASSERT_NO_THROW(v = ReadOne(c.section, c.key, c.meant, text)) << text;
        EXPECT_EQ(text.find("plausible band"), std::string::npos) << text;
    }
}

// Readers that check their values themselves (a row of numbers, a table, a block key)
// warn through the same table; a key without a band and a value the allowed range
// refuses (not finite) give no WARNING.
TEST(PlausibleBands, SectionReadersWarnThroughTheTable) {
    Fixture f;
    const valuesource where{"c.txt", 7, "soil type 1, layer 1"};
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "thickness", 15));
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "ksat", 0.25));
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[ice_firn]", "global debris scaling factor", 100));
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[evapotranspiration]",
                                         "elevation scale of the temperature amplitude", 1));
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[standard_grids]", "ThawCoeffPermaFrost", 10));
    EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "thickness", 0.15));
    EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "ksat", 6.6e-6));
    EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "theta_sat", 40));
    EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "thickness", NAN));
    const std::string text = f.console.str();
    EXPECT_NE(text.find("c.txt, line 7: soil type 1, layer 1: thickness = 15 lies outside its plausible band [0, 5] m, "
                        "likely cm given for m"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("global debris scaling factor = 100 lies outside its plausible band [0, 2], likely a "
                        "percentage given for a factor"),
              std::string::npos)
        << text;
}

// The manual's table of plausible bands is this table, row for row.
TEST(PlausibleBands, ManualPrintsTheTable) {
    const std::string manual = testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/docs/control-file.md");
    const std::string begin = "<!-- plausible bands: begin -->\n", end = "<!-- plausible bands: end -->";
    const size_t b = manual.find(begin), e = manual.find(end);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    EXPECT_EQ(manual.substr(b + begin.size(), e - b - begin.size()), PlausibleBandsMarkdown())
        << "the table between the markers of docs/control-file.md should read:\n" << PlausibleBandsMarkdown();
}
