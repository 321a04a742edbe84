/*
 * Judges whether a number was probably entered in the wrong unit, by finding its section and key
 * in a fixed table of ranges. One table serves the lookup of a row, the warning about a value and
 * the Markdown table of the manual, so a new or changed row reaches all three. A checked value
 * goes from section and key to a row, then to the test against the two edges, and a value outside
 * ends as a warning on the message stream and a returned true. The value itself is never altered
 * here, and the table is constant, so the calls need no order among themselves.
 */
#include "framework/plausible_bands.h"

#include <cmath>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"

namespace {

// Constants of nature within a factor of 2 of their value; temperature thresholds
// within 10 K of 0 deg C; factors up to a few times 1 (a percentage is 5 or 100);
// conductivities up to that of clean gravel; lengths, depths, storage constants and
// areas up to those of the largest rivers, ice fields and aquifers (the Amazon and the
// Congo, deep sedimentary basins); roughness lengths, interception capacities and thaw
// coefficients up to about ten times the largest measured. Real extremes (peat, gravel,
// deep lower soil layers, boulder torrents, the largest rivers, cold or warm thresholds,
// high plateaus' daily ranges) lie inside; a value in the usual wrong unit lies outside
// for most of the values a user writes. An aquifer's conductivity has no band: clean
// gravel conducts up to its allowed bound of 1 m/s, so no value inside the range tells a
// unit slip from a real aquifer.
const std::vector<plausibleband> kBands = {
    {"[heat_transfer]", "dTModCDrySoil", 200, 4000, "J/(kg K)", "heat capacity of dry soil",
     "kJ/(kg K) given for J/(kg K) (dry soil holds about 800 J/(kg K))"},
    {"[heat_transfer]", "dTModRhoDrySoil", 20, 3000, "kg/m3", "density of dry soil",
     "g/cm3 given for kg/m3 (mineral soil is 1000 to 1800 kg/m3, peat 30 to 300)"},
    {"[heat_transfer]", "dTModKmin", 0, 1e-4, "m/s", "smallest hydraulic conductivity of frozen soil",
     "m/day or m/h given for m/s (frozen soil conducts 1e-12 to 1e-6 m/s)"},
    {"[heat_transfer]", "dTModLamWat", 0.28, 1.15, "W/(m K)", "heat conductivity of water",
     "mW/(m K) given for W/(m K) (water conducts 0.57 W/(m K))"},
    {"[heat_transfer]", "dTModLamIce", 1.1, 4.4, "W/(m K)", "heat conductivity of ice", "mW/(m K) given for W/(m K) (ice conducts 2.2 W/(m K))"},
    {"[heat_transfer]", "dTModCWater", 2000, 8400, "J/(kg K)", "heat capacity of water",
     "kJ/(kg K) given for J/(kg K) (water holds 4187 J/(kg K))"},
    {"[heat_transfer]", "dTModCIce20", 1000, 4200, "J/(kg K)", "heat capacity of ice at -20 deg C",
     "kJ/(kg K) given for J/(kg K) (ice holds about 2000 J/(kg K))"},
    {"[heat_transfer]", "dTModCIce0", 1000, 4200, "J/(kg K)", "heat capacity of ice at 0 deg C",
     "kJ/(kg K) given for J/(kg K) (ice holds about 2000 J/(kg K))"},
    {"[heat_transfer]", "dTModLatHeat", 167000, 668000, "J/kg", "latent heat of fusion",
     "kJ/kg given for J/kg (ice melts with 334000 J/kg)"},
    {"[heat_transfer]", "dTModRhoWater", 500, 2000, "kg/m3", "density of water",
     "g/cm3 given for kg/m3 (water is 1000 kg/m3)"},
    {"[precipitation_correction]", "Grenztemperatur", -10, 10, "deg C", "threshold temperature between rain and snow",
     "deg F given for deg C (rain and snow part near 0 to 2 deg C)"},
    {"[precipitation_correction]", "Konstante Regen", 0.5, 2, "", "rain: constant factor",
     "a percentage given for a factor (5 % more is 1.05)"},
    {"[precipitation_correction]", "Konstante Schnee", 0.5, 3, "", "snow: constant factor",
     "a percentage given for a factor (20 % more is 1.2)"},
    {"[precipitation_correction]", "Anstieg Regen", 0, 0.5, "s/m", "rain: rise of the factor with the wind speed",
     "a percentage given for a factor per m/s (a rise of 1 % per m/s is 0.01)"},
    {"[precipitation_correction]", "Anstieg Schnee", 0, 1, "s/m", "snow: rise of the factor with the wind speed",
     "a percentage given for a factor per m/s (a rise of 10 % per m/s is 0.1)"},
    {"[snow_model]", "T0R", -10, 10, "deg C", "threshold temperature of rain and snow",
     "deg F given for deg C (rain and snow part near 0 to 2 deg C)"},
    {"[snow_model]", "T0", -10, 10, "deg C", "threshold temperature of melt",
     "deg F given for deg C (snow melts from about 0 deg C)"},
    {"[snow_model]", "transzone", 0, 5, "K", "half width of the rain-snow transition",
     "a value ten times too large or deg F given for K (rain and snow mix over 0.5 to 2 K)"},
    {"[snow_model]", "C0", 0, 15, "mm/(K day)", "degree-day factor",
     "a value ten times too large (snow melts 1 to 8 mm per K and day)"},
    {"[evapotranspiration]", "elevation scale of the temperature amplitude", 100, 10000, "m",
     "elevation scale of the daily temperature amplitude", "km given for m (the amplitude changes over hundreds to thousands of metres)"},
    {"[evapotranspiration]", "monthly temperature amplitude", 0, 32, "K", "daily temperature amplitude of each month",
     "deg F given for K (a month's mean daily range is 2 to about 30 K, the largest on high plateaus and in high "
     "deserts)"},
    {"[lake_model]", "Albedo_OpenWater", 0, 0.35, "", "albedo of open water",
     "the albedo of snow or a bright land surface given for water (open water reflects 0.03 to 0.3)"},
    {"[lake_model]", "z0_OpenWater", 0, 0.01, "m", "roughness length of open water",
     "mm given for m (open water is about 0.0001 to 0.001 m rough)"},
    {"[interception_model]", "parameter interception storage maximum water layer thickness", 0, 2, "mm",
     "water layer held per unit of leaf area",
     "the canopy's whole capacity given for the capacity per unit of leaf area (0.1 to 0.5 mm)"},
    {"[permafrost]", "Min_Snow_Age_Refreeze", 0, 30, "days", "minimum snow age for refreezing",
     "hours given for days"},
    {"[permafrost]", "minimum snow age for refreezing", 0, 30, "days", "the same, as the soil model reads it",
     "hours given for days"},
    {"[permafrost]", "reduced k_sat", 0, 1e-4, "m/s", "conductivity of frozen ground",
     "m/day or m/h given for m/s (frozen soil conducts 1e-12 to 1e-6 m/s)"},
    {"[unsatzon_model]", "k_sat. for clay", 0, 1e-5, "m/s", "conductivity of the clay layer",
     "m/day or m/h given for m/s (clay conducts 1e-11 to 1e-7 m/s)"},
    {"[unsatzon_model]", "QB-Red.Faktor", 0, 100, "mm per step", "baseflow of a step with the table at the surface",
     "a value in another unit or a digit too many (baseflow is rarely more than a few mm per step)"},
    {"[soil_table]", "ksat", 0, 1, "m/s", "saturated conductivity of a soil layer",
     "m/day or m/h given for m/s (soils conduct 1e-11 m/s in clay to 1 m/s in clean gravel)"},
    {"[soil_table]", "thickness", 0, 4, "m", "thickness of a soil's top layer",
     "cm given for m (top layers are centimetres to a metre or two thick)"},
    {"[soil_table]", "thickness of a lower layer", 0, 50, "m", "thickness of a layer below the top layer",
     "cm given for m (lower layers are centimetres to tens of metres thick)"},
    {"[soil_table]", "KMinFrozenSoil", 0, 1e-4, "m/s", "smallest conductivity of the soil when frozen",
     "m/day or m/h given for m/s (frozen soil conducts 1e-12 to 1e-6 m/s)"},
    {"[soil_table]", "DryDensity", 20, 3000, "kg/m3", "density of a layer's dry soil",
     "g/cm3 given for kg/m3 (mineral soil is 1000 to 1800 kg/m3, peat 30 to 300)"},
    {"[soil_table]", "alpha", 0.1, 1000, "1/m", "van Genuchten alpha",
     "1/cm given for 1/m (soils have 0.3 1/m in clay to 100 1/m or more in gravel)"},
    {"[soil_table]", "Par_n", 1, 10, "", "van Genuchten n",
     "a misplaced decimal point (soils have n of 1.05 to 5)"},
    {"[landuse_table]", "LAI", 0, 15, "", "leaf area index",
     "a misplaced decimal point (the densest canopies have a leaf area index of about 12)"},
    {"[landuse_table]", "Z0", 0, 5, "m", "roughness length",
     "cm given for m (grass is about 0.01 m rough, tall forest 1 to 3 m)"},
    {"[landuse_table]", "RootDepth", 0, 10, "m", "root depth",
     "cm given for m (roots reach 0.1 to a few metres)"},
    {"[landuse_table]", "rsc", 10, 20000, "s/m", "surface resistance of the canopy (0 is judged no slip)",
     "s/cm given for s/m (canopies resist with 30 to 1000 s/m, 0 for water)"},
    {"[multilayer_landuse]", "LAI_scale", 0, 30, "", "scale of the leaf area index",
     "a percentage or a value ten times too large (the usual scale is 10)"},
    {"[ice_firn]", "DDFice", 0, 25, "mm/(K day)", "degree-day factor of ice",
     "a value ten times too large (ice melts 5 to 20 mm per K and day)"},
    {"[ice_firn]", "DDFfirn", 0, 25, "mm/(K day)", "degree-day factor of firn",
     "a value ten times too large (firn melts 3 to 15 mm per K and day)"},
    {"[ice_firn]", "DDFsnow", 0, 15, "mm/(K day)", "degree-day factor of snow on glaciers",
     "a value ten times too large (snow melts 1 to 8 mm per K and day)"},
    {"[ice_firn]", "VAscaling", 1, 300, "", "factor of the volume-area scaling",
     "the factor for volumes in km3 given (the usual factor is 28.5)"},
    {"[ice_firn]", "global debris scaling factor", 0, 2, "", "debris factor of the ice melt",
     "a percentage given for a factor (1 leaves the melt as it is)"},
    {"[routing_model]", "kh", 0, 1000, "h", "storage constant of the main channel",
     "s given for h (channels store for minutes to a few hundred hours)"},
    {"[routing_model]", "kv", 0, 1000, "h", "storage constant of the flood plain",
     "s given for h (flood plains store for minutes to a few hundred hours)"},
    {"[routing_model]", "Bh", 0, 5000, "m", "width of the main channel",
     "cm given for m (main channels are 0.5 m to a few kilometres wide, the lower Amazon and Congo)"},
    {"[routing_model]", "Th", 0, 100, "m", "depth of the main channel",
     "cm given for m (main channels are 0.2 m to about 60 m deep, the lower Amazon and Congo)"},
    {"[routing_model]", "I", 0, 0.6, "", "slope of the channel",
     "a percentage given for a slope (2 % is 0.02; the steepest torrents fall 0.5)"},
    {"[routing_model]", "L", 20, 2e6, "m", "length of the channel", "km given for m"},
    {"[routing_model]", "AE", 0, 1e7, "km2", "catchment area of a channel or an outlet",
     "m2 given for km2 (the largest basin, the Amazon's, drains about 7e6 km2)"},
    {"[routing_model]", "AF", 0, 5, "", "discharge factor of an outlet",
     "a percentage given for a factor (1 leaves the discharge as it is)"},
    {"[irrigation_table]", "psi_dry", 0, 160, "m", "suctions that start and end irrigation by demand",
     "cm given for m (the wilting point is 150 m of suction, field capacity 1 to 3.5 m)"},
    {"[standard_grids]", "ThawCoeffPermaFrost", 0, 1, "", "defaultValue of the permafrost's thaw coefficient",
     "cm given for m (thaw coefficients are about 0.01 to 0.1)"},
    {"[standard_grids]", "aquifer_thickness", 0, 5000, "m", "defaultValue and cells of an aquifer's thickness",
     "cm given for m (aquifers are metres to a few hundred metres thick, in deep sedimentary basins up to about "
     "4000 m)"},
};

// Writes an edge of a band the way a reader would type it. A whole number becomes plain digits, so
// 2e6 gives 2000000 and -10 gives -10, while 0.28 or 1e-4 differs from its floor and goes to
// ExactText.
std::string boundText(double v) {
    // The limit of 1e15 keeps the cast inside the range of long long, where a larger double could
    // overflow, and below it a double still holds each whole number exactly. An infinite edge
    // equals its own floor but fails this limit, and so never reaches the cast.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return gridfile::ExactText(v);
}

}  // namespace

// Hands out the table itself, not a copy. It is filled during static initialisation, so code that
// runs in the initialiser of a global in another source file must not rely on it.
const std::vector<plausibleband>& PlausibleBands() { return kBands; }

// Compares both texts in full and with their case: the section needs its brackets, and "thickness"
// does not match the row "thickness of a lower layer". The pointer leads into the constant table,
// so it stays valid while the program runs and the caller must not free it.
const plausibleband* FindPlausibleBand(const std::string& section, const std::string& key) {
    // The first row that fits wins, so a second row with the same section and key would never be
    // found, though the manual's table would still print it.
    for (const plausibleband& b : kBands)
        if (key == b.key && section == b.section) return &b;
    // Null means only that nobody has set a band for this key, which callers must tell apart from
    // a value that lies inside one.
    return nullptr;
}

// Gives the band in square brackets, which mark both edges as inclusive, followed by the unit. For
// dTModCDrySoil the result is "[200, 4000] J/(kg K)". Both the warning and the manual take their
// text from here, so a change of form shows in both.
std::string PlausibleBandText(const plausibleband& b) {
    std::string t = "[";
    t += boundText(b.low);
    t += ", ";
    t += boundText(b.high);
    t += ']';
    // The unit is tested by its first character, so a row without a unit must hold an empty string
    // and not a null pointer. Such a band ends at the bracket, with no blank after it.
    if (*b.unit) {
        t += ' ';
        t += b.unit;
    }
    return t;
}

// Tests a value against a band already found and puts one warning together. With 0.8 for
// dTModCDrySoil the value lies below 200, so the message gives the key, 0.8, the band and the slip
// from kJ to J. The test knows nothing but the two edges: an rsc of 0 lies below 10 and would be
// warned about, so a caller that accepts 0 there must not pass it on.
bool WarnOutsideBand(messagestream* msg, const valuesource& where, const plausibleband& b, double value) {
    // Without the test for a finite number, a NaN would be reported, since both comparisons with
    // it are false. The edges count as inside: 200 and 4000 pass for a band from 200 to 4000.
    if (!std::isfinite(value) || (value >= b.low && value <= b.high)) return false;
    // The result tells whether the value lies outside, and it is the same without a stream, so a
    // caller can use the test silently by passing null.
    if (!msg) return true;
    *msg << "WARNING: ";
    if (!where.file.empty()) {
        *msg << where.file;
        // A line number is written only behind a file name, and only from 1 up, so a value whose
        // line is unknown leaves 0 there and the message names the file alone.
        if (where.line > 0) *msg << ", line " << where.line;
        *msg << ": ";
    }
    // The row's section is not part of the message. The reader sees it only if the caller has put
    // it into the context, which is printed with or without a file name.
    if (!where.context.empty()) *msg << where.context << ": ";
    *msg << b.key << " = " << gridfile::ExactText(value) << " lies outside its plausible band " << PlausibleBandText(b)
         << ", likely " << b.likely << "; the value is taken as given" << "[end-entry]";
    // True does not ask the caller to reject the value: the message promises that the value is
    // taken as given, so the caller has to go on with it.
    return true;
}

// Finds the band and tests the value in one call. False has three meanings: the key has no band,
// the value lies inside it, or the value is not finite. It is therefore no proof that a value was
// checked, and a misspelt key silently switches the check off.
bool WarnOutsidePlausibleBand(messagestream* msg, const valuesource& where, const std::string& section,
                              const std::string& key, double value) {
    const plausibleband* b = FindPlausibleBand(section, key);
    // The lookup result is tested first, so a null pointer is never dereferenced.
    return b && WarnOutsideBand(msg, where, *b, value);
}

// Builds the table from the same rows that the checks use, in their order, so the manual cannot
// drift from the bands in force.
std::string PlausibleBandsMarkdown() {
    // The separator needs as many cells as the heading, five here; with another number Markdown
    // does not take the lines for a table. A new column has to be added here and in the row below.
    std::string t = "| section | value (as messages name it) | what | plausible band | a value outside is likely |\n"
                    "|---|---|---|---|---|\n";
    // The texts go in unescaped, so a vertical bar in a key, meaning or slip would split its cell,
    // and a backtick in a key would end the code span early. The leading std::string is needed
    // because two plain C strings cannot be joined with a plus sign.
    for (const plausibleband& b : kBands)
        t += std::string("| ") + b.section + " | `" + b.key + "` | " + b.meaning + " | " + PlausibleBandText(b) +
             " | " + b.likely + " |\n";
    return t;
}
