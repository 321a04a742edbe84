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
        EXPECT_FALSE(std::string(b.likely).empty());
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
        {"[heat_transfer]", "dTModRhoDrySoil", 1.5, 1500, "[20, 3000] kg/m3", "g/cm3 given for kg/m3"},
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
        {"[permafrost]", "reduced k_sat", 8.64e-4, 1e-8, "[0, 1e-04] m/s", "m/day or m/h given for m/s"},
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
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "ksat", 7.1));
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[ice_firn]", "global debris scaling factor", 100));
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[evapotranspiration]",
                                         "elevation scale of the temperature amplitude", 1));
    EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, where, "[standard_grids]", "ThawCoeffPermaFrost", 10));
    EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "thickness", 0.15));
    EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "ksat", 6.6e-6));
    EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "theta_sat", 40));
    EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, where, "[soil_table]", "thickness", NAN));
    const std::string text = f.console.str();
    EXPECT_NE(text.find("c.txt, line 7: soil type 1, layer 1: thickness = 15 lies outside its plausible band [0, 4] m, "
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

// Real values near the edge of every band draw no WARNING: peat of 60 and 90 kg/m3, a
// lower soil layer 8 m thick and a top layer of 2.5 m, gravel at 0.1 and 1 m/s, clay at
// 1e-11 m/s, boulder torrents and the largest rivers, cold and warm thresholds, high
// plateaus' daily ranges. Every band is covered by at least one value here.
TEST(PlausibleBands, RealValuesNearEveryBandDrawNoWarning) {
    const struct {
        const char* section;
        const char* key;
        std::vector<double> values;
    } cases[] = {
        {"[heat_transfer]", "dTModCDrySoil", {750, 1920}},
        {"[heat_transfer]", "dTModRhoDrySoil", {60, 90, 1650, 2650}},
        {"[heat_transfer]", "dTModKmin", {1e-12, 1e-9, 1e-6}},
        {"[heat_transfer]", "dTModLamWat", {0.57}},
        {"[heat_transfer]", "dTModLamIce", {2.2}},
        {"[heat_transfer]", "dTModCWater", {4187}},
        {"[heat_transfer]", "dTModCIce20", {1950}},
        {"[heat_transfer]", "dTModCIce0", {2100}},
        {"[heat_transfer]", "dTModLatHeat", {333700}},
        {"[heat_transfer]", "dTModRhoWater", {999.8}},
        {"[precipitation_correction]", "Grenztemperatur", {-2, 4}},
        {"[precipitation_correction]", "Konstante Regen", {1, 1.15}},
        {"[precipitation_correction]", "Konstante Schnee", {1, 1.6}},
        {"[precipitation_correction]", "Anstieg Regen", {0, 0.01, 0.15}},
        {"[precipitation_correction]", "Anstieg Schnee", {0.05, 0.5}},
        {"[snow_model]", "T0R", {-1, 3}},
        {"[snow_model]", "T0", {-2, 2}},
        {"[snow_model]", "transzone", {0.5, 2, 4}},
        {"[snow_model]", "C0", {1.5, 8, 12}},
        {"[evapotranspiration]", "elevation scale of the temperature amplitude", {500, 3000}},
        {"[evapotranspiration]", "monthly temperature amplitude", {3, 12, 22, 28}},
        {"[lake_model]", "Albedo_OpenWater", {0.06, 0.3}},
        {"[lake_model]", "z0_OpenWater", {0.0002, 0.001}},
        {"[interception_model]", "parameter interception storage maximum water layer thickness", {0.2, 0.5}},
        {"[permafrost]", "Min_Snow_Age_Refreeze", {1, 14}},
        {"[permafrost]", "minimum snow age for refreezing", {1, 14}},
        {"[permafrost]", "reduced k_sat", {0, 1e-10, 1e-6}},
        {"[unsatzon_model]", "k_sat. for clay", {1e-11, 5e-7}},
        {"[unsatzon_model]", "QB-Red.Faktor", {0.1, 2, 50}},
        {"[soil_table]", "ksat", {1e-11, 2.89e-6, 8.25e-5, 0.1, 1}},
        {"[soil_table]", "thickness", {0.025, 0.05, 2.5}},
        {"[soil_table]", "thickness of a lower layer", {0.05, 2.5, 8, 15}},
        {"[soil_table]", "KMinFrozenSoil", {0, 1e-10, 1e-6}},
        {"[soil_table]", "DryDensity", {60, 90, 1650}},
        {"[soil_table]", "alpha", {0.5, 0.8, 3.6, 14.5, 150}},
        {"[soil_table]", "Par_n", {1.09, 1.56, 2.68, 5}},
        {"[landuse_table]", "LAI", {0.5, 6, 12}},
        {"[landuse_table]", "Z0", {0.001, 0.02, 3}},
        {"[landuse_table]", "RootDepth", {0.2, 4}},
        {"[landuse_table]", "rsc", {30, 90, 1000, 5000}},
        {"[multilayer_landuse]", "LAI_scale", {1, 10}},
        {"[ice_firn]", "DDFice", {7, 20}},
        {"[ice_firn]", "DDFfirn", {5, 12}},
        {"[ice_firn]", "DDFsnow", {3, 8}},
        {"[ice_firn]", "VAscaling", {28.5, 33}},
        {"[ice_firn]", "global debris scaling factor", {0.5, 1}},
        {"[routing_model]", "kh", {0.5, 6, 200}},
        {"[routing_model]", "kv", {1, 400}},
        {"[routing_model]", "Bh", {0.5, 2, 500, 1500}},
        {"[routing_model]", "Th", {0.2, 0.5, 15, 45}},
        {"[routing_model]", "I", {0.0001, 0.02, 0.3, 0.5}},
        {"[routing_model]", "L", {50, 1500, 150000}},
        {"[routing_model]", "AE", {0.5, 4.4225, 500000, 3.7e6, 7e6}},
        {"[routing_model]", "AF", {0.8, 1}},
        {"[irrigation_table]", "psi_dry", {1, 3.45, 150}},
        {"[standard_grids]", "ThawCoeffPermaFrost", {0.01, 0.1}},
        {"[standard_grids]", "aquifer_thickness", {2, 20, 800, 2500}},
    };
    Fixture f;
    std::set<std::pair<std::string, std::string>> covered;
    for (const auto& c : cases) {
        covered.emplace(c.section, c.key);
        ASSERT_NE(FindPlausibleBand(c.section, c.key), nullptr) << c.section << " " << c.key;
        for (const double v : c.values)
            EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, {"c.txt", 1, ""}, c.section, c.key, v))
                << c.section << " " << c.key << " = " << v;
    }
    for (const plausibleband& b : PlausibleBands())
        EXPECT_TRUE(covered.count({b.section, b.key})) << b.section << " " << b.key << " has no real value here";
}

// The real extremes of the largest rivers, the deepest and most conductive aquifers and
// the widest daily ranges, each where its reader judges it: none draws a WARNING.
TEST(PlausibleBands, RealExtremesDrawNoWarning) {
    const struct {
        const char* what;
        const char* section;
        const char* key;
        double value;
    } cases[] = {
        {"the Amazon's catchment area at its mouth", "[routing_model]", "AE", 7.05e6},
        {"the Amazon's catchment area at Obidos", "[routing_model]", "AE", 4.68e6},
        {"the Congo's catchment area", "[routing_model]", "AE", 3.7e6},
        {"the lower Congo's and Amazon's main channel width", "[routing_model]", "Bh", 1500},
        {"the lower Congo's and Amazon's main channel depth", "[routing_model]", "Th", 45},
        {"an aquifer of a deep sedimentary basin", "[standard_grids]", "aquifer_thickness", 2500},
        {"a gravel aquifer (x)", "[standard_grids]", "gw_k_x", 0.1},
        {"a gravel aquifer (y)", "[standard_grids]", "gw_k_y", 0.1},
        {"a high plateau's daily range", "[evapotranspiration]", "monthly temperature amplitude", 26},
        {"a high plateau's widest daily range", "[evapotranspiration]", "monthly temperature amplitude", 28},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_FALSE(WarnOutsidePlausibleBand(&f.ms, {"c.txt", 3, "ctx"}, c.section, c.key, c.value))
            << c.what << ": " << f.console.str();
        // Inside the allowed range too: taken as written.
        if (const controlrange* r = FindControlRange(c.section, c.key)) {
            EXPECT_TRUE(InRange(c.value, r->range)) << c.what;
        }
    }
}

// The unit slips of a careless user, each inside its allowed range: each draws the
// WARNING of its band.
TEST(PlausibleBands, UnitSlipsInsideWideRangesAreNamed) {
    const struct {
        const char* what;
        const char* section;
        const char* key;
        double slip;
    } cases[] = {
        {"storage constant of 6 h in seconds", "[routing_model]", "kh", 21600},
        {"flood plain's storage constant in seconds", "[routing_model]", "kv", 21600},
        {"channel length of 1.5 km in km", "[routing_model]", "L", 1.5},
        {"channel depth of 1.5 m in cm", "[routing_model]", "Th", 150},
        {"catchment area of 44 km2 in m2", "[routing_model]", "AE", 44225000},
        {"slope of 0.8 % in percent", "[routing_model]", "I", 0.8},
        {"outlet factor 100 for 1", "[routing_model]", "AF", 100},
        {"roughness length of 0.1 m in cm", "[landuse_table]", "Z0", 10},
        {"root depth of 0.8 m in cm", "[landuse_table]", "RootDepth", 80},
        {"canopy resistance of 90 s/m in s/cm", "[landuse_table]", "rsc", 0.9},
        {"leaf area index 4.9 typed 49", "[landuse_table]", "LAI", 49},
        {"degree-day factor 2.5 times 10", "[snow_model]", "C0", 25},
        {"rain-snow transition of 1 K typed 10", "[snow_model]", "transzone", 10},
        {"baseflow of 2 mm per step typed 2000", "[unsatzon_model]", "QB-Red.Faktor", 2000},
        {"rain wind slope of 1 % per m/s in percent", "[precipitation_correction]", "Anstieg Regen", 1},
        {"monthly temperature amplitude of 20 K in deg F", "[evapotranspiration]", "monthly temperature amplitude", 36},
        {"aquifer thickness of 60 m in cm", "[standard_grids]", "aquifer_thickness", 6000},
        {"degree-day factor of ice 7 typed 70", "[ice_firn]", "DDFice", 70},
        {"volume-area factor for km3", "[ice_firn]", "VAscaling", 0.034},
        {"open-water albedo of snow", "[lake_model]", "Albedo_OpenWater", 0.8},
        {"irrigation suction of 3.45 m in cm", "[irrigation_table]", "psi_dry", 345},
        {"leaf-area scale 80", "[multilayer_landuse]", "LAI_scale", 80},
        {"refreeze age of 3 days in hours", "[permafrost]", "Min_Snow_Age_Refreeze", 72},
        {"sand's k_sat in m/day", "[soil_table]", "ksat", 7.1},
        {"frozen soil's k_sat in m/day", "[soil_table]", "KMinFrozenSoil", 8.64e-4},
        {"frozen ground's reduced k_sat in m/day", "[permafrost]", "reduced k_sat", 8.64e-4},
        {"smallest frozen conductivity in m/day", "[heat_transfer]", "dTModKmin", 8.64e-3},
        {"clay layer's k_sat in m/day", "[unsatzon_model]", "k_sat. for clay", 8.64e-4},
        {"van Genuchten alpha in 1/cm", "[soil_table]", "alpha", 0.036},
        {"van Genuchten n 1.56 typed 15.6", "[soil_table]", "Par_n", 15.6},
        {"top layer of 15 cm in cm", "[soil_table]", "thickness", 15},
        {"dry density in g/cm3", "[soil_table]", "DryDensity", 1.4},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_TRUE(WarnOutsidePlausibleBand(&f.ms, {"c.txt", 3, "ctx"}, c.section, c.key, c.slip)) << c.what;
        const std::string text = f.console.str();
        EXPECT_NE(text.find("c.txt, line 3: ctx: " + std::string(c.key) + " = " + ValueText(c.slip) +
                            " lies outside its plausible band "),
                  std::string::npos)
            << c.what << "\n" << text;
        // Inside its allowed range: taken, never refused.
        if (const controlrange* r = FindControlRange(c.section, c.key)) {
            EXPECT_TRUE(InRange(c.slip, r->range)) << c.what;
        }
    }
}
