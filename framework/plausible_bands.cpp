#include "framework/plausible_bands.h"

#include <cmath>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"

namespace {

// Constants of nature within a factor of 2 of their value; temperature thresholds
// within 10 K of 0 deg C; factors up to a few times 1 (a percentage is 5 or 100);
// conductivities up to that of gravel; layers up to a few metres; roughness lengths,
// interception capacities and thaw coefficients up to about ten times the largest
// measured. Real extremes (peat, gravel, cold or warm thresholds) lie inside.
const std::vector<plausibleband> kBands = {
    {"[heat_transfer]", "dTModCDrySoil", 200, 4000, "J/(kg K)", "heat capacity of dry soil",
     "kJ/(kg K) given for J/(kg K) (dry soil holds about 800 J/(kg K))"},
    {"[heat_transfer]", "dTModRhoDrySoil", 100, 3000, "kg/m3", "density of dry soil",
     "g/cm3 given for kg/m3 (dry soil is 1000 to 1800 kg/m3, peat 100 to 300)"},
    {"[heat_transfer]", "dTModKmin", 0, 0.05, "m/s", "smallest hydraulic conductivity of frozen soil",
     "m/day or cm/h given for m/s (soils conduct 1e-9 to 1e-3 m/s)"},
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
    {"[snow_model]", "T0R", -10, 10, "deg C", "threshold temperature of rain and snow",
     "deg F given for deg C (rain and snow part near 0 to 2 deg C)"},
    {"[snow_model]", "T0", -10, 10, "deg C", "threshold temperature of melt",
     "deg F given for deg C (snow melts from about 0 deg C)"},
    {"[evapotranspiration]", "elevation scale of the temperature amplitude", 100, 10000, "m",
     "elevation scale of the daily temperature amplitude", "km given for m (the amplitude changes over hundreds to thousands of metres)"},
    {"[lake_model]", "z0_OpenWater", 0, 0.01, "m", "roughness length of open water",
     "mm given for m (open water is about 0.0001 to 0.001 m rough)"},
    {"[interception_model]", "parameter interception storage maximum water layer thickness", 0, 2, "mm",
     "water layer held per unit of leaf area",
     "the canopy's whole capacity given for the capacity per unit of leaf area (0.1 to 0.5 mm)"},
    {"[permafrost]", "reduced k_sat", 0, 0.05, "m/s", "conductivity of frozen ground",
     "m/day or cm/h given for m/s (soils conduct 1e-9 to 1e-3 m/s)"},
    {"[unsatzon_model]", "k_sat. for clay", 0, 0.05, "m/s", "conductivity of the clay layer",
     "m/day or cm/h given for m/s (clay conducts 1e-10 to 1e-7 m/s)"},
    {"[soil_table]", "ksat", 0, 0.05, "m/s", "saturated conductivity of a soil layer",
     "m/day or cm/h given for m/s (soils conduct 1e-9 to 1e-3 m/s)"},
    {"[soil_table]", "thickness", 0, 5, "m", "thickness of a soil layer",
     "cm given for m (soil layers are centimetres to a metre or two thick)"},
    {"[soil_table]", "DryDensity", 100, 3000, "kg/m3", "density of a layer's dry soil",
     "g/cm3 given for kg/m3 (dry soil is 1000 to 1800 kg/m3, peat 100 to 300)"},
    {"[ice_firn]", "global debris scaling factor", 0, 2, "", "debris factor of the ice melt",
     "a percentage given for a factor (1 leaves the melt as it is)"},
    {"[standard_grids]", "ThawCoeffPermaFrost", 0, 1, "", "defaultValue of the permafrost's thaw coefficient",
     "cm given for m (thaw coefficients are about 0.01 to 0.1)"},
};

std::string boundText(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    return gridfile::ExactText(v);
}

}  // namespace

const std::vector<plausibleband>& PlausibleBands() { return kBands; }

const plausibleband* FindPlausibleBand(const std::string& section, const std::string& key) {
    for (const plausibleband& b : kBands)
        if (key == b.key && section == b.section) return &b;
    return nullptr;
}

std::string PlausibleBandText(const plausibleband& b) {
    std::string t = "[";
    t += boundText(b.low);
    t += ", ";
    t += boundText(b.high);
    t += ']';
    if (*b.unit) {
        t += ' ';
        t += b.unit;
    }
    return t;
}

bool WarnOutsideBand(messagestream* msg, const valuesource& where, const plausibleband& b, double value) {
    if (!std::isfinite(value) || (value >= b.low && value <= b.high)) return false;
    if (!msg) return true;
    *msg << "WARNING: ";
    if (!where.file.empty()) {
        *msg << where.file;
        if (where.line > 0) *msg << ", line " << where.line;
        *msg << ": ";
    }
    if (!where.context.empty()) *msg << where.context << ": ";
    *msg << b.key << " = " << gridfile::ExactText(value) << " lies outside its plausible band " << PlausibleBandText(b)
         << ", likely " << b.likely << "; the value is taken as given" << "[end-entry]";
    return true;
}

bool WarnOutsidePlausibleBand(messagestream* msg, const valuesource& where, const std::string& section,
                              const std::string& key, double value) {
    const plausibleband* b = FindPlausibleBand(section, key);
    return b && WarnOutsideBand(msg, where, *b, value);
}

std::string PlausibleBandsMarkdown() {
    std::string t = "| section | value (as messages name it) | what | plausible band | a value outside is likely |\n"
                    "|---|---|---|---|---|\n";
    for (const plausibleband& b : kBands)
        t += std::string("| ") + b.section + " | `" + b.key + "` | " + b.meaning + " | " + PlausibleBandText(b) +
             " | " + b.likely + " |\n";
    return t;
}
