// The soil column kernel: the water part of one inner step of one soil column.
//
// Pure: it works on a ColumnWorkspace, the cell's inputs and its carried state, and
// books every flux into a ColumnFluxes record; no grids, I/O, messages or threads.
// The cell loop, the one-column tests and the benchmark all call RunColumnInnerStep.
// With heat inputs set it runs the cell's heat steps after the baseflow (soil_heat.h);
// with a TracerColumn it carries the tracers (tracer_transport.h); with layered snow the
// present snow layers (indices t..0) join the water movement and the heat steps, and the
// snow levels are updated after the heat steps and after the soil-water iteration
// (layered_snow.h). In dump mode it hands the column to the caller's two dump operations.
//
// Code by content:
//   column_kernel.cpp         the inner step in its order, the soil-water iteration
//   soil_water_movement.cpp   heads, Darcy fluxes, the flux limiter, the flux balance,
//                             the water-content update
//   infiltration.cpp          surface water before infiltration, macropores, surface
//                             balance, ponding update, the infiltration-capacity routine
//   root_uptake.cpp           root water uptake, its extraction, soil evaporation,
//                             depth integrals and the root-zone values
//   groundwater_table.cpp     baseflow and groundwater layer, river-soil exchange,
//                             table update and the saturated-zone storage change
//   tracer_transport.cpp      tracers of the surface water and the layers
//
// Units: rates m/s (positive upward for q), amounts mm; c = 1000 x dt converts a rate
// into mm per inner step.
#pragma once

#include "unsatzone/column_workspace.h"
#include "unsatzone/layered_snow.h"
#include "unsatzone/soil_heat.h"
#include "unsatzone/tracer_transport.h"

class soiltyperecord;

namespace soilcolumn {

// Vegetation layers a column takes; the module refuses a land-use set with more.
constexpr int kMaxVegetationLayers = 16;
constexpr double kFieldCapacitySuction_m = 3.45;
constexpr double kNodata = -9999;

// Fields of a sub-basin's river record (16 doubles).
constexpr int kRiverFlowMm = 0;
constexpr int kRiverFlowM3s = 10;
constexpr int kRiverSpeed = 11;
constexpr int kRiverTakenM3s = 13;

// Access to the river record of the cell's sub-basin. The two operations are the ones
// that must run inside the program's one critical section; the caller supplies them
// (the defaults act without a lock, for one thread).
struct RiverAccess {
    double* record = nullptr;  // null: the cell's link names no river record
    // Returns max(0, min(m3s, flowm3s - taken_m3s)).
    double (*limit)(double* record, double m3s) = nullptr;
    // taken_m3s += m3s.
    void (*add)(double* record, double m3s) = nullptr;
};
double RiverLimitUnlocked(double* record, double m3s);
void RiverAddUnlocked(double* record, double m3s);

struct ColumnState;
struct ColumnFluxes;
// Dump mode (null operations when off): snapshot runs first in every inner step, with
// the fluxes of the step before (zero in the cell's first); check runs after the
// soil-water iteration and may repair the column or throw an error code.
struct DumpAccess {
    void* context = nullptr;
    void (*snapshot)(void* context, const ColumnWorkspace& w, const ColumnState& st,
                     const ColumnFluxes& previous) = nullptr;
    void (*check)(void* context, ColumnWorkspace& w, ColumnState& st, const ColumnFluxes& current) = nullptr;
};

struct VegetationLayerInput {
    bool present = false;                  // "landuse" v holds a value
    double potentialTranspiration_mm = 0;  // P_v of the inner step
    double rootDepth_m = 0;
    double coverage = 0;  // 0..1
    double rootDist = 0, hReduDry_m = 0, tReduWet = 0, limitReduWet = 0;
};

// What the cell supplies for one inner step (per-step values already divided by S x N).
struct ColumnInputs {
    const soiltyperecord* soil = nullptr;  // the cell's soil record (layers 1..n)
    double dt_s = 3600;                    // inner-step length
    double stepLength_s = 3600;            // module time step T x 60
    double innerStepsPerStep = 1;          // S x N

    // Water at the surface, mm of this inner step.
    double water_mm = 0;         // Q after the snow split
    double directRunoff_mm = 0;  // Qd
    double silting_mm = 0;       // W
    bool siltingIsSurfaceStorage = true;  // "SurfStorSiltingUp" (else "DirectRunoffSiltingUp")

    double potentialEvaporation_mm = 0;  // Ep
    int vegetationLayers = 0;            // L
    VegetationLayerInput vegetation[kMaxVegetationLayers];

    bool ponding = false;  // pond on and "max_ponding_storage" above 0
    double maxPonding_mm = 0;

    int lakeSwitch = 0;     // flow control of the lake section
    bool lakeCell = false;  // "lake_codes" holds a value

    int drainLevel = 0;        // layer of the tile drains, 0: none
    double drainSpacing_m = 0;  // D
    double drainDepth_m = 0;    // depth of the drains below the terrain (placed within their layer)
    double cellSize_m = 1000;

    double clayDepth_m = 0;  // <= 0: no clay layer
    double kSatClay = 0;     // m/s

    bool permafrost = false;  // "PermafrostThawDepth" holds a value
    double thawDepth_m = 0;
    double reducedKsat = 0;  // m/s

    double channelDensity = 0;  // of the cell's sub-basin
    double tanBeta = 0;

    double maxError = 1e-5;
    int maxIterations = 100;

    // Saturated zone and river.
    bool coupled = false;        // groundwater model on: the carried baseflow rate is used
    bool externalTable = false;  // external-table mode
    double qbRedFactor_mm = 0;   // baseflow of one time step at a table at the surface
    double invKelsqlat = 0;      // 1/m; +infinity for a kelsqlat of 0
    double pumping_mm = 0;       // groundwater irrigation of this inner step, drawn with the baseflow
    int surfaceWaterInteraction = 0;
    double riverDepth_m = 0, riverWidth_m = 0, kolmation = 0;  // kolmation 1/s
    int riverLink = 0;                                         // code of "river_links", 0 none
    RiverAccess river;

    // Heat transport (null when off): heatStepsPerInner steps of heatStep_s each after
    // the baseflow.
    soilheat::HeatWorkspace* heat = nullptr;
    const soilheat::HeatCell* heatCell = nullptr;
    const soilheat::HeatParameters* heatParams = nullptr;
    int heatStepsPerInner = 0;
    double heatStep_s = 0;

    DumpAccess dump;
    // Tracers of the column (null without tracers): values in and out, fluxes of the step.
    TracerColumn* tracers = nullptr;
    // Layered snow (null when off; needs heat transport): snow type 1, the cell's snow
    // levels, the update settings, the lateral outflow width of snow layers and the
    // effectiveness of ice in lowering suction and conductivity (ice factor
    // 1 - (1 - f) e of snow and of soil layers).
    const soiltyperecord* snow = nullptr;
    layeredsnow::SnowColumn* snowColumn = nullptr;
    const layeredsnow::SnowSettings* snowSettings = nullptr;
    double drainageDensitySnow = 0;  // 1/m
    double seSnow = 0, seSoil = 0;
};

// What the cell carries from one inner step to the next.
struct ColumnState {
    double groundwaterLevel = 1;     // "groundwater_level"
    double groundwaterDistance = 0;  // "groundwater_distance", m
    double thetaInGwLevel = 0;       // "Theta_in_GWLEVEL"
    double baseflow = 0;             // "baseflow" during a sub-step, m/s
    double pond_mm = 0;              // "ponding_storage"
    double infiltrationSaturation = 0;  // "infiltration_saturation" (infiltration-capacity routine)
    int top = 1;                        // top layer index t: 1 - (snow layers present)
};

// Every flux booked in the inner step, mm unless stated. With these terms the water of
// the column closes:
//   delta(sum 1000 theta dz + pond) = input - transpiration[0] - surfaceOutflow - interflow
//        - baseflow + fill + riverInfiltration - riverExfiltration + clamp - snowSurplus
// the sum running over the soil layers and the snow levels (1000 theta dz of a snow layer
// before an update, SWES + SWEL after it).
struct ColumnFluxes {
    double input_mm = 0;  // Q + Qd + W
    double transpiration_mm[kMaxVegetationLayers + 1] = {};  // A_v; [0] all evapotranspiration
    double soilEvaporation_mm = 0;
    double pondEvaporation_mm = 0;  // taken from the pond or silting storage (in A_v)
    double macropore_mm = 0;        // Mc
    double infiltration_mm = 0;     // I_f
    double infiltrationExcess_mm = 0;
    double surfaceOutflow_mm = 0;  // Os x c ("directflow"), incl. emerging water and silting runoff
    double interflow_mm = 0;       // lateral outflow of layers 1..G-1 and tile drainage
    double drainage_mm = 0;        // tile drainage part of the interflow (above and below the table)
    double baseflow_mm = 0;        // sum of B x c
    double fill_mm = 0;            // sum of F x c over 0..n (water from below under a negative rate)
    double emerging_mm = 0;        // F_0 x c (part of fill and of the surface outflow)
    double riverInfiltration_mm = 0;  // R_a x c
    double riverExfiltration_mm = 0;  // X_a x c
    double recharge_mm = 0;           // groundwater recharge (derived, not a balance term)
    double clamp_mm = 0;              // water the 0..1 clamp of the water content added
    double surfaceFluxRate = 0;       // q_0 after the iteration, m/s
    double riverInfiltrationRate = 0;  // R_a, m/s
    int iterations = 0;
    double lastChange = 0;  // last largest change of the iteration
    int rootLayers = 0;
    int evaporationDepth = 1;  // P
    double maxRootDepth_m = 0;  // of the present vegetation layers ("ROOTgrid" / 1000)
    bool tableFell = false;     // previous table height above the new one
    double meanSuction = 0;     // mean suction of the deepest layer the heads reached, m
    double infiltrationRate = 0;  // I, m/s downward
    // Surface of the last heat step (heat transport on).
    double heatNFactor = 1, heatSurfaceTemperature = 0;  // -, degrees C
    // Layered snow: water the pack released beyond what soil layers 1 and 2 took (snow
    // surplus), the lateral outflow of the snow layers, and the direct-runoff rate of the
    // inner step in mm (snow lateral outflow included when it is not ponded).
    double snowSurplus_mm = 0;
    double snowLateral_mm = 0;
    double directRunoff_mm = 0;
};

// One inner step of one column: steps in the order of the cell loop (zeroing, surface
// water, macropores, uptake and evaporation, baseflow and groundwater layer, the
// soil-water iteration, river record, table update, surface balance, silting runoff,
// ponding). The caller has loaded dz, thetaSat, thetaRes, theta, h, z (0..n) and q.
void RunColumnInnerStep(ColumnWorkspace& ws, const ColumnInputs& in, ColumnState& st, ColumnFluxes& out);

// Root-zone values after an inner step (r the largest root depth of the present
// vegetation layers).
struct RootZoneValues {
    double sb1 = 0;          // "SB_1_grid"
    double meanSuction = 0;  // "MeanThetaInRootZone": suction of layer 1 at SB_1
    double sb2_mm = 0;       // "SB_2_grid"
    double root_mm = 0;      // "ROOTgrid"
};
RootZoneValues ComputeRootZoneValues(const ColumnWorkspace& ws, const soiltyperecord& soil, double rootDepth_m);

// Water the saturated zone can give to a baseflow draw [mm]: the contents above field
// capacity of the groundwater layer and every layer below it, as the draw takes them.
double SaturatedZoneDrainable_mm(const ColumnWorkspace& ws, const soiltyperecord& soil);

// Water (mode 1, m) or mean relative saturation (mode 0) between depths top and bottom
// (m below the terrain); kNodata for an invalid range, 1 for an empty one.
double IntegrateLayersBetweenDepths(const ColumnWorkspace& ws, const soiltyperecord& soil, int mode, double top,
                                    double bottom);

// Infiltration-capacity routine (Green-Ampt type) on an amount V (mm) over a period:
// factor a turns "ksat" of layer 1 (m/s) into mm over V's period. Lowers V to the
// infiltration and returns the excess (mm); depth receives the depth used (m).
double ComputeInfiltration(const ColumnWorkspace& ws, const soiltyperecord& soil, int clayLayer, double factor,
                           double groundwaterDistance, double& V, double& infiltrationSaturation, double& depth);

}  // namespace soilcolumn
