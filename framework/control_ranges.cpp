/*
 * Keeps the allowed ranges of the control file's numbers in one constant table and serves lookup,
 * checking and the manual's printout from it. A reader's item text is folded into a key, the key
 * and section select a row, and the row's range decides whether the value passes; a value that
 * passes may then be held to a narrower plausible band. The functions share nothing but the table,
 * which is filled at program start and never changed, so they need no lock. Row order matters
 * twice: it is the order of the printed table, and among equal matches the first row wins.
 */
#include "framework/control_ranges.h"

#include <cctype>
#include <cmath>

#include "framework/messagestream.h"
#include "framework/plausible_bands.h"
#include "framework/storage_blocks.h"

namespace {

// Bounds are inclusive where a user could mean the edge (a fraction of 0 or 1, a
// conductivity of 0 for impermeable ground) and wide where nature is; open where the
// edge has no reading (a storage coefficient or heat capacity of 0 divides by 0).
const std::vector<controlrange> kRanges = {
    // Every sub-model: its time step.
    {"", {"time interval", 0, 1e6, false, false, "min"}, "the sub-model's time step (second line of its section)"},
    // Every meteorological input.
    {"", {"scaling factor", 0, 1e6}, "a meteorological input's scaling factor"},
    {"", {"idw-weight", 0, 100}, "a meteorological input's IDW exponent"},
    {"", {"fraction of idw on weighted interpolation (method 3)", 0, 1}, "a meteorological input's IDW fraction"},
    {"", {"maximum distance", 0, 1e9, false, false, "m"}, "a meteorological input's search radius"},
    {"[coordinates]", {"reference meridian", -360, 360, false, false, "degrees"}, "reference meridian of the data's time"},
    {"[coordinates]", {"time shift of data time to lokal time", -24, 24, false, false, "h"},
     "shift of the data's time to local time"},
    {"[region_transition_distance]",
     {"transition distance (if or if not using a region grid)", 0, 1e9, false, false, "m"}, "transition distance"},
    {"[precipitation_correction]", {"Grenztemperatur", -50, 50, false, false, "deg C"},
     "threshold temperature between rain and snow"},
    {"[precipitation_correction]", {"Konstante Regen", 0, 10}, "rain: constant factor"},
    {"[precipitation_correction]", {"Konstante Schnee", 0, 10}, "snow: constant factor"},
    {"[radiation_correction]", {"scaling factor for Tkorr", 0, 10}, "scaling of the temperature correction"},
    {"[evapotranspiration]", {"fk - Coastfactor (WENDLING)", 0, 10}, "coast factor (Wendling)"},
    {"[evapotranspiration]", {"transmissivity mean", 0, 1}, "mean transmissivity of the atmosphere", false},
    {"[evapotranspiration]", {"transmissivity annual amplitude", -1, 1},
     "annual amplitude of the transmissivity", false},
    {"[evapotranspiration]", {"elevation scale of the temperature amplitude", 0, 1e5, true, false, "m"},
     "elevation scale of the daily temperature amplitude", false},
    {"[evapotranspiration]", {"monthly temperature amplitude", 0, 100, false, false, "K"},
     "daily temperature amplitude of each month", false},
    {"[lake_model]", {"z0_OpenWater", 0, 100, true, false, "m"}, "roughness length of open water"},
    {"[snow_model]", {"transzone", 0, 50, false, false, "K"}, "half width of the rain-snow transition"},
    {"[snow_model]", {"T0R", -50, 50, false, false, "deg C"}, "threshold temperature of rain and snow"},
    {"[snow_model]", {"T0", -50, 50, false, false, "deg C"}, "threshold temperature of melt"},
    {"[snow_model]", {"CRFR", 0, 100}, "refreezing coefficient"},
    {"[snow_model]", {"C1", 0, 100}, "melt factor of the methods with wind"},
    {"[snow_model]", {"C2", 0, 100}, "wind factor of the methods with wind"},
    {"[snow_model]", {"RMFMIN", 0, 100}, "smallest radiation melt factor"},
    {"[snow_model]", {"RMFMAX", 0, 100}, "largest radiation melt factor"},
    {"[interception_model]",
     {"parameter interception storage maximum water layer thickness", 0, 100, false, false, "mm"},
     "water layer held per unit of leaf area"},
    {"[permafrost]", {"Min_Snow_Age_Refreeze", 0, 1e5, false, false, "days"}, "minimum snow age for refreezing"},
    {"[permafrost]", {"minimum snow age for refreezing", 0, 1e5, false, false, "days"},
     "the same, as the soil model reads it"},
    {"[permafrost]", {"Max_SWE_SnowFree", 0, 1e5, false, false, "mm"},
     "largest snow water equivalent of snow-free ground"},
    {"[permafrost]", {"maximum snow water equivalent of snow-free ground", 0, 1e5, false, false, "mm"},
     "the same, as the soil model reads it"},
    // 0 is impermeable frozen ground.
    {"[permafrost]", {"reduced k_sat", 0, 1, false, false, "m/s"}, "conductivity of frozen ground"},
    {"[unsatzon_model]", {"k_sat. for clay", 0, 1, false, false, "m/s"}, "conductivity of the clay layer"},
    // The heat transport: the lower boundary's temperature at elevation 0 and its change
    // with elevation, the properties of water, ice and dry soil, the inner steps and the
    // n-factors that turn air into surface temperature.
    {"[heat_transfer]", {"dTModLowBoundBase", -50, 50, false, false, "deg C"},
     "lower boundary's temperature at elevation 0"},
    {"[heat_transfer]", {"dTModLapseRate", -0.1, 0.1, false, false, "K/m"}, "its change with elevation"},
    {"[heat_transfer]", {"dTModCDrySoil", 0, 1e5, true, false, "J/(kg K)"}, "heat capacity of dry soil"},
    {"[heat_transfer]", {"dTModRhoDrySoil", 0, 25000, true, false, "kg/m3"}, "density of dry soil"},
    {"[heat_transfer]", {"dTModLamDrySoil", 0, 1000, true, false, "W/(m K)"}, "conductivity of dry soil"},
    {"[heat_transfer]", {"dTModKmin", 0, 1, false, false, "m/s"}, "smallest hydraulic conductivity of frozen soil"},
    {"[heat_transfer]", {"dTModLamWat", 0, 1000, true, false, "W/(m K)"}, "heat conductivity of water"},
    {"[heat_transfer]", {"dTModLamIce", 0, 1000, true, false, "W/(m K)"}, "heat conductivity of ice"},
    {"[heat_transfer]", {"dTModCWater", 0, 1e5, true, false, "J/(kg K)"}, "heat capacity of water"},
    {"[heat_transfer]", {"dTModCIce20", 0, 1e5, true, false, "J/(kg K)"}, "heat capacity of ice at -20 deg C"},
    {"[heat_transfer]", {"dTModCIce0", 0, 1e5, true, false, "J/(kg K)"}, "heat capacity of ice at 0 deg C"},
    {"[heat_transfer]", {"dTModLatHeat", 0, 1e7, true, false, "J/kg"}, "latent heat of fusion"},
    {"[heat_transfer]", {"dTModRhoWater", 0, 25000, true, false, "kg/m3"}, "density of water"},
    {"[heat_transfer]", {"dTModFactor", 0, 1000, true, false}, "factor of the freezing curve"},
    {"[heat_transfer]", {"dTModSEForStat", 0, 1}, "relative saturation counted as frozen in the statistics"},
    {"[heat_transfer]", {"dTModShortestStep", 0, 1e9, true, false, "s"}, "shortest inner step"},
    {"[heat_transfer]", {"dTModLongestStep", 0, 1e9, true, false, "s"}, "longest inner step"},
    {"[heat_transfer]", {"dTModNFactorFreezing", 0, 10}, "n-factor while the air freezes"},
    {"[heat_transfer]", {"dTModNFactorThawing", 0, 10}, "n-factor while the air thaws"},
    {"[LayeredSnowModel]", {"dLayeredSnowMaxDensity", 0, 1000, false, false, "kg/m3"}, "largest snow densities"},
    {"[LayeredSnowModel]", {"dWaterHoldingCapacity", 0, 1}, "water held by the snow, a fraction"},
    // The groundwater solver: at least one sweep a step.
    {"[groundwater_flow]", {"maxiter", 1, 1e9}, "sweeps per layer and sub-step"},
    {"[groundwater_flow]", {"maxerror_allowed", 0, 1000, false, false, "m"}, "allowed error of the heads"},
    {"[groundwater_flow]", {"alpha", 0, 1}, "time weight (1 fully implicit)"},
    {"[SurfaceRoutingModel]", {"maximum iteration error for A_NL [m]", 0, 1000, false, false, "m"},
     "allowed error of the flow depth"},
    {"[SurfaceRoutingModel]", {"maximum iteration steps for A_NL", 1, 1e9}, "iterations of the flow depth"},
    {"[SurfaceRoutingModel]", {"maximum iteration error [m/s] for velocity", 0, 1000, false, false, "m/s"},
     "allowed error of the velocity"},
    {"[SurfaceRoutingModel]", {"maximum iteration steps for velocity", 1, 1e9}, "iterations of the velocity"},
    {"[SurfaceRoutingModel]", {"minimum sub time step [s]", 0, 1e9, false, false, "s"}, "shortest inner step"},
    {"[SurfaceRoutingModel]", {"maximum sub time step [s]", 0, 1e9, true, false, "s"}, "longest inner step"},
    {"[SurfaceRoutingModel]",
     {"minimum flow depth to take into account the roughness of the crops [m]", 0, 100, false, false, "m"},
     "flow depth from which the crops' roughness counts"},
    {"[routing_model]", {"steps before the observed comparison counts", 0, 1e9, false, false, "steps"},
     "steps before the comparison with observed discharge"},
    // The land-use table (checked per value of a row, where given).
    {"[landuse_table]", {"Albedo", 0, 1}, "albedo", false},
    {"[landuse_table]", {"VCF", 0, 1}, "vegetation cover fraction", false},
    {"[landuse_table]", {"SR_ResidCovrg", 0, 1}, "residue cover", false},
    {"[landuse_table]", {"TReduWet", 0, 1}, "relative saturation where wet reduction of uptake starts", false},
    {"[landuse_table]", {"LimitReduWet", 0, 1}, "its limit", false},
    {"[landuse_table]", {"LAI", 0, 100}, "leaf area index", false},
    {"[landuse_table]", {"Z0", 0, 100, false, false, "m"}, "roughness length", false},
    {"[landuse_table]", {"RootDepth", 0, 100, false, false, "m"}, "root depth", false},
    {"[landuse_table]", {"HReduDry", 0, 1e5, false, false, "m"}, "suction where dry reduction of uptake starts",
     false},
    {"[landuse_table]", {"SoilTillage", 0, 366, false, false, "day of the year"}, "days of tillage", false},
    {"[landuse_table]", {"n-factor", 0, 10}, "n-factors of the fix points", false},
    {"[landuse_table]", {"nf_freezing", 0, 10}, "n-factor while the air freezes", false},
    {"[landuse_table]", {"nf_thawing", 0, 10}, "n-factor while the air thaws", false},
    // The defaultValue of a standard grid (numbered identifiers without their number;
    // -9999 fills the grid with nodata and is taken for every one).
    {"[standard_grids]", {"albedo", 0, 1}, "defaultValue of the albedo", false},
    // No tighter bound above: a closed depression of flow-path methods 1 and 2 gathers
    // water for good, and a restart must take what a run leaves standing (the example's
    // four years leave 173 m in one cell).
    {"[standard_grids]", {"SurfStorSiltingUp", 0, 1e9, false, false, "mm"},
     "defaultValue of the water standing at the start", false},
    {"[standard_grids]", {"ThawCoeffPermaFrost", 0, 100}, "defaultValue of the permafrost's thaw coefficient", false},
    {"[standard_grids]", {"aquifer_thickness", 0, 10000, false, false, "m"}, "defaultValue of aquifer thickness",
     false},
    {"[standard_grids]", {"gw_k_x", 0, 1, false, false, "m/s"}, "defaultValue of aquifer conductivity (x)", false},
    {"[standard_grids]", {"gw_k_y", 0, 1, false, false, "m/s"}, "defaultValue of aquifer conductivity (y)", false},
    // 0 is a steady layer (a WARNING says what it does).
    {"[standard_grids]", {"gw_storage_coeff", 0, 1}, "defaultValue of aquifer storage coefficient", false},
    {"[standard_grids]", {"gw_kolmation", 0, 1, false, false, "1/s"}, "defaultValue of leakage between layers",
     false},
    // Bounded values of the sections, tables and grids declared beside the ones above
    // (the grids' cells are judged like their defaultValue, where the grid is read).
    {"[precipitation_correction]", {"Anstieg Regen", 0, 10, false, false, "s/m"},
     "rain: rise of the factor with the wind speed"},
    {"[precipitation_correction]", {"Anstieg Schnee", 0, 10, false, false, "s/m"},
     "snow: rise of the factor with the wind speed"},
    {"[evapotranspiration]", {"Hamon factor", 0, 10}, "monthly factor of Hamon's method", false},
    {"[evapotranspiration]", {"Haude factor", 0, 10, false, false, "mm/hPa"}, "monthly factor of Haude's method",
     false},
    {"[evapotranspiration]", {"annual variability of the day fraction", -1, 1},
     "swing over the year of the day's share in the temperature amplitude (below 0: the phase of a southern basin)",
     false},
    {"[ice_firn]", {"Aice_min", 0, 100}, "smallest seasonal radiation factor of ice", false},
    {"[ice_firn]", {"Aice_max", 0, 100}, "largest seasonal radiation factor of ice", false},
    {"[ice_firn]", {"Asnow_min", 0, 100}, "smallest seasonal radiation factor of snow on glaciers", false},
    {"[ice_firn]", {"Asnow_max", 0, 100}, "largest seasonal radiation factor of snow on glaciers", false},
    {"[LayeredSnowModel]", {"dDrainageDensitiySnow", 0, 1e9, false, false, "1/m"},
     "drainage density of the snow layers"},
    {"[LayeredSnowModel]", {"dSEeffectiveness", 0, 1}, "share of the ice that blocks flow in snow layers"},
    {"[LayeredSnowModel]", {"dSEeffectivenessSoil", 0, 1}, "share of the ice that blocks flow in soil layers"},
    {"[unsatzon_tuning]", {"max_error", 0, 1}, "convergence tolerance of the soil water iteration", false},
    {"[unsatzon_tuning]", {"max_iterations", 0, 1e9}, "iterations of the soil water (0 still iterates once)",
     false},
    {"[SiltingUpModel]", {"RainPause", 0, 1e5, false, false, "days"}, "minimum rain pause of a sub-basin", false},
    // A channel value of 0 or below takes its default (with a WARNING); a given one lies
    // in these ranges. A Strickler coefficient below 1 is no channel (a Manning n typed).
    {"[routing_model]", {"kh", 0, 1e5, true, false, "h"}, "storage constant of the main channel", false},
    {"[routing_model]", {"kv", 0, 1e5, true, false, "h"}, "storage constant of the flood plain", false},
    {"[routing_model]", {"Bh", 0, 1e5, true, false, "m"}, "width of the main channel", false},
    {"[routing_model]", {"Bv", 0, 1e5, true, false, "m"}, "width of the flood plains", false},
    {"[routing_model]", {"Th", 0, 1000, true, false, "m"}, "depth of the main channel", false},
    {"[routing_model]", {"Mh", 1, 1000, false, false, "m^(1/3)/s"},
     "Strickler coefficient of the main channel (1/n of Manning's n)", false},
    {"[routing_model]", {"Mv", 1, 1000, false, false, "m^(1/3)/s"}, "Strickler coefficient of the flood plain",
     false},
    {"[routing_model]", {"I", 0, 1, true, false}, "slope of the channel (0.02 for 2 %)", false},
    {"[routing_model]", {"L", 0, 1e7, true, false, "m"}, "length of the channel", false},
    {"[routing_model]", {"AE", 0, 1e8, true, false, "km2"}, "catchment area of a channel or an outlet (TG)", false},
    {"[routing_model]", {"AF", 0, 1e6, true, false}, "discharge factor of an outlet (TG)", false},
    {"[landuse_table]", {"rsc", 0, 1e6, false, false, "s/m"}, "surface resistance of the canopy", false},
    {"[landuse_table]", {"rs_interception", 0, 1e6, false, false, "s/m"}, "resistance of interception evaporation",
     false},
    {"[landuse_table]", {"rs_evaporation", 0, 1e6, false, false, "s/m"}, "resistance of soil evaporation", false},
    {"[landuse_table]", {"SR_StemDiameter", 0, 100, false, false, "m"}, "stem diameter of the crops", false},
    {"[landuse_table]", {"SR_CropDistX", 0, 100, false, false, "m"}, "distance of the crop rows", false},
    {"[landuse_table]", {"SR_CropDistY", 0, 100, false, false, "m"}, "distance of the plants in a row", false},
    {"[multilayer_landuse]", {"LAI_scale", 0, 100}, "scale of the leaf area index", false},
    {"[multilayer_landuse]", {"k_extinct", 0, 10}, "extinction coefficient of the canopy", false},
    {"[substance_transport]", {"min_conc", -1e9, 1e9}, "lower concentration limit of a tracer (read by no computation)",
     false},
    {"[substance_transport]", {"max_conc", 0, 1e9}, "upper concentration limit of a tracer", false},
    {"[substance_transport]", {"soilini", 0, 1e9}, "a tracer's concentration in the soil at the start", false},
    {"[substance_transport]", {"gwini", 0, 1e9}, "a tracer's concentration in the groundwater at the start", false},
    {"[standard_grids]", {"PermafrostThawDepth", 0, 100, false, false, "m"},
     "defaultValue and cells of the permafrost's thaw depth", false},
    // A lake's cells hold its depth as their ponding capacity.
    // 0 or less: none in the cell.
    {"[standard_grids]", {"max_ponding_storage", -1e9, 10000, false, false, "m"},
     "defaultValue and cells of the ponding capacity (0 or less: none)", false},
    {"[standard_grids]", {"river_depth", -1e9, 1000, false, false, "m"},
     "defaultValue and cells of the river bed's depth (0 or less: no stream, no exchange)", false},
    {"[standard_grids]", {"river_width", -1e9, 1e5, false, false, "m"},
     "defaultValue and cells of the river's width (0 or less: no stream, no exchange)", false},
    {"[standard_grids]", {"kolmation", 0, 1, false, false, "1/s"},
     "defaultValue and cells of the river bed's leakage coefficient", false},
    {"[standard_grids]", {"clay_depth", -1e9, 1000, false, false, "m"},
     "defaultValue and cells of the clay layer's depth (0 or less: no clay layer)", false},
    // Tile drains: a depth of 0.01 m or less is no drains in the cell (below 0 with a
    // WARNING), drains deeper than the profile lie in its lowest layer (with a WARNING);
    // a spacing of 0 or below drains nothing, one near 0 empties the field in a step.
    {"[standard_grids]", {"drainage_depth", -1e9, 1000, false, false, "m"},
     "defaultValue and cells of the drains' depth (0.01 or less: no drains)", false},
    {"[standard_grids]", {"drainage_distance", 0, 10000, true, false, "m"},
     "defaultValue and cells of the drains' spacing", false},
    // Ranges their section's reader checks with its own error code.
    {"[coordinates]", {"geographic latitude", -90, 90, false, false, "degrees"}, "latitude of the site", false},
    {"[snow_model]", {"CWH", 0, 1}, "liquid water the pack holds, a fraction of its solid storage", false},
    {"[snow_model]", {"C0", 0, 100, false, false, "mm/(K day)"}, "degree-day factor (methods 1, 8, 9, 10)", false},
    {"[snow_model]", {"ALBsnow_min", 0, 1}, "albedo of old snow", false},
    {"[snow_model]", {"ALBsnow_max", 0, 1}, "albedo of fresh snow", false},
    {"[ice_firn]", {"DDFice", 0, 100, false, false, "mm/(K day)"}, "degree-day factor of ice", false},
    {"[ice_firn]", {"DDFfirn", 0, 100, false, false, "mm/(K day)"}, "degree-day factor of firn", false},
    {"[ice_firn]", {"DDFsnow", 0, 100, false, false, "mm/(K day)"}, "degree-day factor of snow on glaciers", false},
    {"[ice_firn]", {"MF", 0, 100, false, false, "mm/(K day)"}, "melt factor", false},
    {"[ice_firn]", {"kice_els", 0, 1e6, true, false, "steps"}, "recession constant of the ice storage", false},
    {"[ice_firn]", {"kfirn_els", 0, 1e6, true, false, "steps"}, "recession constant of the firn storage", false},
    {"[ice_firn]", {"ksnow_els", 0, 1e6, true, false, "steps"}, "recession constant of the snow storage", false},
    {"[ice_firn]", {"Qice_els", 0, kGlacierStorageLimit, false, false, "mm per step"},
     "outflow of the ice storage at the start", false},
    {"[ice_firn]", {"Qfirn_els", 0, kGlacierStorageLimit, false, false, "mm per step"},
     "outflow of the firn storage at the start", false},
    {"[ice_firn]", {"Qsnow_els", 0, kGlacierStorageLimit, false, false, "mm per step"},
     "outflow of the snow storage at the start", false},
    {"[ice_firn]", {"deltafirnper100m", 0, 10000, false, false, "mm"}, "firn added per 100 m of altitude", false},
    {"[ice_firn]", {"VAscaling", 0, 1e6, true, false}, "factor of the volume-area scaling", false},
    {"[ice_firn]", {"VAexponent", 0, 10, true, false}, "exponent of the volume-area scaling", false},
    {"[ice_firn]", {"global debris scaling factor", 0, 100}, "scaling of the debris grid", false},
    {"[ice_firn]", {"maxSnowPackToCreateGlacier", 0, 1e6, false, false, "mm"}, "snow that turns into a new glacier",
     false},
    {"[ice_firn]", {"relSizeNewGlacier", 0, 1}, "share of its cell a new glacier covers", false},
    {"[groundwater_flow]", {"sor-parameter", 0, 2, true, true, "(0 or less selects the adaptive factor)"},
     "relaxation factor (2 or more diverges)", false},
    {"[groundwater_tuning]", {"frozenDepthScaling", 0, 100}, "scaling of the frozen depth", false},
};

}  // namespace

// Hands out a reference to the one table instead of a copy. The vector is const, so its rows never
// move, and pointers or references into it hold until static objects are destroyed at program
// exit. It is filled during dynamic initialization, whose order between source files is not fixed,
// so the constructor of a static object in another file must not rely on it.
const std::vector<controlrange>& ControlRanges() { return kRanges; }

// Works in two passes: the first copies the text while folding blanks, the second peels joining
// words off the end. "  maxiter   in " is "maxiter in " after the first pass and "maxiter" after
// the second. Letter case is kept. A row that is to be found through this function needs its key
// in the same folded form, with single blanks and no joining word at the end.
std::string ControlRangeKey(const char* item) {
    // Throughout the first loop the key never starts with a blank and never holds two in a row.
    // The second loop depends on this when it cuts at the last blank.
    std::string key;
    // A null item is read as an empty text, so the loop body does not run and the result is an
    // empty key.
    for (const char* p = item ? item : ""; *p; ++p) {
        // The cast is needed because std::isspace is undefined for negative values other than EOF,
        // which a plain char can take for bytes above 127, such as those of an umlaut.
        const bool blank = std::isspace(static_cast<unsigned char>(*p)) != 0;
        // Tabs and line breaks count as blanks too and come out as a plain space: "reduced", a tab
        // and "k_sat" give "reduced k_sat", the spelling of the row.
        if (blank) {
            // The first condition drops leading blanks, the second reduces a run to one. A single
            // blank can still be left at the end, since it is not known here whether another word
            // follows.
            if (!key.empty() && key.back() != ' ') key += ' ';
        } else {
            // Other characters are taken over unchanged, brackets and dots included, because they
            // are part of some keys, as in "k_sat. for clay" or "minimum sub time step [s]".
            key += *p;
        }
    }
    // Repeats because several joining words can stand at the end: "maxiter of in" loses "in" in
    // the first round and "of" in the second. Each round either leaves the loop or shortens the
    // key, so it ends.
    while (true) {
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // The key has no blank at its end by now, so the word after the last blank is not empty.
        // In "maxiter in" the blank is at position 7 and the word starts at 8.
        const size_t space = key.rfind(' ');
        // One word or nothing is left, and it stays even if it is "for" or "in" itself. Stripping
        // therefore never turns a key with words in it into an empty one.
        if (space == std::string::npos) break;
        // For "k_sat. for clay" this is "clay", so the "for" in the middle is not looked at and
        // the key stays whole.
        const std::string last = key.substr(space + 1);
        // Whole words in lower case are compared: "In" or "inner" ends the loop. Before a word is
        // added here, check that no row's key ends with it, since such a row could no longer be
        // found from an item text.
        if (last != "for" && last != "in" && last != "of" && last != "fuer") break;
        // Cuts from the blank to the end, so the blank goes with the word: "maxiter in" cut at 7
        // leaves "maxiter". As blanks were folded, the new last character is not a blank.
        key.erase(space);
    }
    // Text made of blanks alone arrives here empty. No row has an empty key, so a lookup with it
    // finds nothing.
    return key;
}

// Scans the table from the top, leaving early only on a row of the section itself. "time interval"
// in "[snow_model]" has no row of its own and gets the general one; "T0" in "[lake_model]" has
// neither and gives null. The key is compared as it comes, so item text has to go through
// ControlRangeKey first. The result points into the table and must not be freed.
const controlrange* FindControlRange(const std::string& section, const std::string& key) {
    // Remembers a general row while the scan goes on. It can't be returned at once: the general
    // rows stand at the top, and a row of the section further down has to win over them.
    const controlrange* any = nullptr;
    for (const controlrange& e : kRanges) {
        // The whole key is compared, with its case. "T0" does not match the row "T0R", and
        // "Albedo" of the land-use table is a different key from "albedo" of the standard grids.
        if (key != e.range.key) continue;
        // An empty section passed by the caller matches the general rows right here, so it finds
        // those and no others.
        if (section == e.section) return &e;
        // An empty section string marks a general row. Testing that nothing is remembered yet
        // keeps the first such row if a key were entered twice.
        if (!*e.section && !any) any = &e;
    }
    // Reached when the section has no row for the key: the result is then the general row or null,
    // and callers have to be ready for null.
    return any;
}

// Looks up the row, refuses a value outside its range, and only then considers the plausible band.
// A return of false is the normal case: the value is in range and no band warning was given, or
// the band was not judged. The row's onRead flag is not consulted here or in the lookup, so a
// caller that must respect it has to test it first.
bool CheckControlRange(messagestream* msg, const valuesource& where, const std::string& section,
                       const std::string& key, double value, int errorCode, bool judgeBand) {
    // The key is not folded here; it must already be spelled as in the table. "maxiter in" would
    // miss the row "maxiter" and end as an undeclared key.
    const controlrange* e = FindControlRange(section, key);
    // A missing row stops the run instead of letting the value through unchecked. Code that starts
    // checking a new key therefore needs its row in the table, or the first control file that
    // reaches it fails.
    if (!e) {
        // Without a message stream only the text is left out; the throw below happens either way.
        if (msg)
            *msg << "FATAL: no range is declared for " << key << " of " << section << " (a fault of the program)"
                 << "[end-entry]";
        // A fixed code, not the caller's errorCode, so that a key missing from the table can be
        // told from a bad number in the user's file.
        throw 103;
    }
    // Leaves by throwing errorCode when the value is out of range: an "Albedo" of 15 in the
    // land-use table, whose range is 0 to 1, never gets to the band check below. The range alone
    // is passed on, so the row's meaning does not reach the check.
    CheckValueRange(msg, where, e->range, value, errorCode);
    // With judgeBand false the band check is not called at all, so no warning appears. For a
    // general row the section is empty and the caller's section is used instead: "time interval"
    // read in "[snow_model]" is judged as a value of "[snow_model]". For other rows both names are
    // equal, since the lookup matched them.
    return judgeBand && WarnOutsidePlausibleBand(msg, where, *e->section ? e->section : section, key, value);
}

// Builds the text from the same rows the checks use, so a changed bound or a new row shows up in
// the manual without a second edit. Rows with onRead false are listed as well.
std::string ControlRangesMarkdown() {
    // The second line separates head and body and needs one group of dashes per column. A column
    // added here has to be added to it and to the rows below too.
    std::string t = "| section | value (as messages name it) | what | allowed range |\n|---|---|---|---|\n";
    // The leading std::string makes the rest string concatenation, since two plain literals can't
    // be added. The parentheses keep the choice of section name apart from the additions around
    // it. Keys are set as code so that brackets and underscores, as in "maximum iteration error
    // for A_NL [m]", print literally. Texts go in unescaped, so a key or meaning must not contain
    // a vertical bar, which would split its column.
    for (const controlrange& e : kRanges)
        t += std::string("| ") + (*e.section ? e.section : "every section that reads it") + " | `" + e.range.key +
             "` | " + e.meaning + " | " + RangeText(e.range) + " |\n";
    // Each row ends with a line break, so the text does too, and whatever is appended to it starts
    // on a new line.
    return t;
}
