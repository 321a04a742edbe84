#include "framework/control_ranges.h"

#include <cctype>

#include "framework/messagestream.h"

namespace {

// Bounds are inclusive where a user could mean the edge (a fraction of 0 or 1, a
// conductivity of 0 for impermeable ground) and wide where nature is; open where the
// edge has no reading (a storage coefficient or heat capacity of 0 divides by 0).
const std::vector<controlrange> kRanges = {
    // Every sub-model: its time step.
    {"", {"time interval", 0, 1e6, false, false, "min"}},
    // Every meteorological input.
    {"", {"scaling factor", 0, 1e6}},
    {"", {"idw-weight", 0, 100}},
    {"", {"fraction of idw on weighted interpolation (method 3)", 0, 1}},
    {"", {"maximum distance", 0, 1e9, false, false, "m"}},
    {"[coordinates]", {"reference meridian", -360, 360, false, false, "degrees"}},
    {"[coordinates]", {"time shift of data time to lokal time", -24, 24, false, false, "h"}},
    {"[region_transition_distance]",
     {"transition distance (if or if not using a region grid)", 0, 1e9, false, false, "m"}},
    {"[precipitation_correction]", {"Grenztemperatur", -50, 50, false, false, "deg C"}},
    {"[evapotranspiration]", {"fk - Coastfactor (WENDLING)", 0, 10}},
    {"[evapotranspiration]", {"transmissivity mean", 0, 1}, false},
    {"[evapotranspiration]", {"transmissivity annual amplitude", -1, 1}, false},
    {"[lake_model]", {"z0_OpenWater", 0, 100, true, false, "m"}},
    {"[interception_model]",
     {"parameter interception storage maximum water layer thickness", 0, 100, false, false, "mm"}},
    {"[permafrost]", {"Min_Snow_Age_Refreeze", 0, 1e5, false, false, "days"}},
    {"[permafrost]", {"minimum snow age for refreezing", 0, 1e5, false, false, "days"}},
    {"[permafrost]", {"Max_SWE_SnowFree", 0, 1e5, false, false, "mm"}},
    {"[permafrost]", {"maximum snow water equivalent of snow-free ground", 0, 1e5, false, false, "mm"}},
    // 0 is impermeable frozen ground.
    {"[permafrost]", {"reduced k_sat", 0, 1, false, false, "m/s"}},
    {"[unsatzon_model]", {"k_sat. for clay", 0, 1, false, false, "m/s"}},
    // The heat transport: the lower boundary's temperature at elevation 0 and its change
    // with elevation, the properties of water, ice and dry soil, the inner steps and the
    // n-factors that turn air into surface temperature.
    {"[heat_transfer]", {"dTModLowBoundBase", -50, 50, false, false, "deg C"}},
    {"[heat_transfer]", {"dTModLapseRate", -0.1, 0.1, false, false, "K/m"}},
    {"[heat_transfer]", {"dTModCDrySoil", 0, 1e5, true, false, "J/(kg K)"}},
    {"[heat_transfer]", {"dTModRhoDrySoil", 0, 25000, true, false, "kg/m3"}},
    {"[heat_transfer]", {"dTModLamDrySoil", 0, 1000, true, false, "W/(m K)"}},
    {"[heat_transfer]", {"dTModKmin", 0, 1, false, false, "m/s"}},
    {"[heat_transfer]", {"dTModLamWat", 0, 1000, true, false, "W/(m K)"}},
    {"[heat_transfer]", {"dTModLamIce", 0, 1000, true, false, "W/(m K)"}},
    {"[heat_transfer]", {"dTModCWater", 0, 1e5, true, false, "J/(kg K)"}},
    {"[heat_transfer]", {"dTModCIce20", 0, 1e5, true, false, "J/(kg K)"}},
    {"[heat_transfer]", {"dTModCIce0", 0, 1e5, true, false, "J/(kg K)"}},
    {"[heat_transfer]", {"dTModLatHeat", 0, 1e7, true, false, "J/kg"}},
    {"[heat_transfer]", {"dTModRhoWater", 0, 25000, true, false, "kg/m3"}},
    {"[heat_transfer]", {"dTModShortestStep", 0, 86400, true, false, "s"}},
    {"[heat_transfer]", {"dTModLongestStep", 0, 86400, true, false, "s"}},
    {"[heat_transfer]", {"dTModNFactorFreezing", 0, 10}},
    {"[heat_transfer]", {"dTModNFactorThawing", 0, 10}},
    // The groundwater solver: at least one sweep a step.
    {"[groundwater_flow]", {"maxiter", 1, 1e9}},
    {"[groundwater_flow]", {"maxerror_allowed", 0, 1000, false, false, "m"}},
    {"[groundwater_flow]", {"alpha", 0, 1}},
    {"[SurfaceRoutingModel]", {"maximum iteration error for A_NL [m]", 0, 1000, false, false, "m"}},
    {"[SurfaceRoutingModel]", {"maximum iteration steps for A_NL", 1, 1e9}},
    {"[SurfaceRoutingModel]", {"maximum iteration error [m/s] for velocity", 0, 1000, false, false, "m/s"}},
    {"[SurfaceRoutingModel]", {"maximum iteration steps for velocity", 1, 1e9}},
    {"[SurfaceRoutingModel]", {"minimum sub time step [s]", 0, 86400, true, false, "s"}},
    {"[SurfaceRoutingModel]", {"maximum sub time step [s]", 0, 86400, true, false, "s"}},
    {"[SurfaceRoutingModel]",
     {"minimum flow depth to take into account the roughness of the crops [m]", 0, 100, false, false, "m"}},
    {"[routing_model]", {"steps before the observed comparison counts", 0, 1e9, false, false, "steps"}},
    // The land-use table (checked per value of a row, where given).
    {"[landuse_table]", {"Albedo", 0, 1}, false},
    {"[landuse_table]", {"VCF", 0, 1}, false},
    {"[landuse_table]", {"SR_ResidCovrg", 0, 1}, false},
    {"[landuse_table]", {"TReduWet", 0, 1}, false},
    {"[landuse_table]", {"LimitReduWet", 0, 1}, false},
    {"[landuse_table]", {"LAI", 0, 100}, false},
    {"[landuse_table]", {"Z0", 0, 100, false, false, "m"}, false},
    {"[landuse_table]", {"RootDepth", 0, 100, false, false, "m"}, false},
    {"[landuse_table]", {"HReduDry", 0, 1e5, false, false, "m"}, false},
    {"[landuse_table]", {"SoilTillage", 0, 366, false, false, "day of the year"}, false},
    {"[landuse_table]", {"n-factor", 0, 10}, false},
    {"[landuse_table]", {"nf_freezing", 0, 10}, false},
    {"[landuse_table]", {"nf_thawing", 0, 10}, false},
    // The defaultValue of a standard grid (numbered identifiers without their number;
    // -9999 fills the grid with nodata and is taken for every one).
    {"[standard_grids]", {"albedo", 0, 1}, false},
    {"[standard_grids]", {"SurfStorSiltingUp", 0, 1e5, false, false, "mm"}, false},
    {"[standard_grids]", {"ThawCoeffPermaFrost", 0, 100}, false},
    {"[standard_grids]", {"aquifer_thickness", 0, 10000, false, false, "m"}, false},
    {"[standard_grids]", {"gw_k_x", 0, 1, false, false, "m/s"}, false},
    {"[standard_grids]", {"gw_k_y", 0, 1, false, false, "m/s"}, false},
    {"[standard_grids]", {"gw_storage_coeff", 0, 1, true, false}, false},
    {"[standard_grids]", {"gw_kolmation", 0, 1, false, false, "1/s"}, false},
};

}  // namespace

const std::vector<controlrange>& ControlRanges() { return kRanges; }

std::string ControlRangeKey(const char* item) {
    std::string key;
    for (const char* p = item ? item : ""; *p; ++p) {
        const bool blank = std::isspace(static_cast<unsigned char>(*p)) != 0;
        if (blank) {
            if (!key.empty() && key.back() != ' ') key += ' ';
        } else {
            key += *p;
        }
    }
    while (true) {
        while (!key.empty() && key.back() == ' ') key.pop_back();
        const size_t space = key.rfind(' ');
        if (space == std::string::npos) break;
        const std::string last = key.substr(space + 1);
        if (last != "for" && last != "in" && last != "of" && last != "fuer") break;
        key.erase(space);
    }
    return key;
}

const controlrange* FindControlRange(const std::string& section, const std::string& key) {
    const controlrange* any = nullptr;
    for (const controlrange& e : kRanges) {
        if (key != e.range.key) continue;
        if (section == e.section) return &e;
        if (!*e.section && !any) any = &e;
    }
    return any;
}

void CheckControlRange(messagestream* msg, const valuesource& where, const std::string& section,
                       const std::string& key, double value, int errorCode) {
    const controlrange* e = FindControlRange(section, key);
    if (!e) {
        if (msg)
            *msg << "FATAL: no range is declared for " << key << " of " << section << " (a fault of the program)"
                 << "[end-entry]";
        throw 103;
    }
    CheckValueRange(msg, where, e->range, value, errorCode);
}

std::string ControlRangesMarkdown() {
    std::string t = "| section | value | allowed range |\n|---|---|---|\n";
    for (const controlrange& e : kRanges)
        t += std::string("| ") + (*e.section ? e.section : "every section that reads it") + " | `" + e.range.key +
             "` | " + RangeText(e.range) + " |\n";
    return t;
}
