// Soil heat transport of one column: conduction with an apparent heat capacity for
// freezing and thawing, between the ground or snow surface and a lower boundary below
// the bottom layer; the implicit scheme can add the heat that moving water carries.
//
// Pure kernel: it works on the column's ColumnWorkspace (dz, theta, thetaSat, thetaRes,
// q and macroInflow at indices -m..n) and a HeatWorkspace of the same range; no grids,
// I/O, messages or threads. The cell loop calls, per cell and sub-step:
//   1. HeatStepCount (the trial step) and CombineHeatSteps with the inner-step count;
//   2. per inner step, after baseflow and before the layered-snow update: RunHeatStep
//      heatStepsPerInner times with the heat step length;
//   3. after the last inner step: ThawDepth.
//
// Layer indexing: soil layers 1..n from the surface down, snow layers 1-m..0 above them,
// t the top active layer (1 without snow). Boundary k lies below layer k: boundary t-1
// is the surface, boundary n the bottom of the column. Temperatures in degrees Celsius,
// heat fluxes in W/m2 positive upward, water fluxes in m/s positive upward.
#pragma once

#include <vector>

#include "unsatzone/column_workspace.h"

class soiltyperecord;
struct heatsettings;

namespace soilheat {

constexpr double kNodata = -9999;
constexpr double kAirConductivity = 0.0262;            // W/(m K), air-filled pores
constexpr double kAdvectedWaterCapacity = 4187000;     // J/(m3 K), water carried by fluxes
constexpr double kMeltingPoint_K = 273.16;             // "surftemp" of a melting surface
constexpr double kSurfaceTemperatureSpread = 13;       // K a snow surface may differ from the air
constexpr double kIceMeltEnergy = 337500;              // J/kg, latent heat of one snow layer's ice
constexpr double kSnowIceCapacity = 2100;              // J/(kg K), in the single-layer energy cap
constexpr double kSnowWaterCapacity = 4187;            // J/(kg K), in the single-layer energy cap
constexpr double kGlacierCopyLapse = 0.007;            // K per m, temperatures copied to glacier cells

// Constants of "[heat_transfer]" that the steps use.
struct HeatParameters {
    int method = 0;  // up to 10 explicit, 11 implicit, 12 and above implicit with water advection
    double lamWater = 0.5562, lamIce = 2.33;  // W/(m K)
    double cWater = 4187, cIce0 = 2090, cIce20 = 1940;  // J/(kg K)
    double latentHeat = 334000, rhoWater = 1000;  // J/kg, kg/m3
    double freezingFactor = 1.22;                 // dTModFactor
    double seForStat = 0.5;                       // unfrozen fraction of the thaw-depth threshold
    double shortestStep = 60, longestStep = 1800;  // s
    double nFactorFreezing = 1, nFactorThawing = 1;
};
HeatParameters MakeHeatParameters(const heatsettings& s);  // heat_parameters.cpp

// Values of one soil or snow type that depend on the type and layer only, made once
// before the cell loops (layers 0..N of the record).
struct ThermalTypeTable {
    std::vector<double> porosity;       // theta_sat P
    std::vector<double> lnSolid;        // ln of the dry thermal conductivity
    std::vector<double> solidTerm;      // (1 - P) ln(lambda_s)
    std::vector<double> saturatedWet;   // lambda_s^(1-P) lambda_w^P
    std::vector<double> thawThreshold;  // T_SE of the thaw depth, degrees C
    double lnWater = 0, lnIce = 0;
};
ThermalTypeTable MakeThermalTypeTable(const soiltyperecord& type, const HeatParameters& p);

// Thermal conductivity (W/(m K)) of a layer of the type at water content theta and
// unfrozen fraction f.
double ThermalConductivity(const ThermalTypeTable& t, int layer, double theta, double f);

// Heat work arrays of one column, indices -m..n+1, allocated once per thread.
class HeatWorkspace {
public:
    HeatWorkspace(int layers, int snowLayers);
    HeatWorkspace(const HeatWorkspace&) = delete;
    HeatWorkspace& operator=(const HeatWorkspace&) = delete;
    HeatWorkspace(HeatWorkspace&&) = default;

    const int n, m;
    double* T = nullptr;       // temperature (loaded from the stacks), degrees C
    double* f = nullptr;       // unfrozen fraction of the layer's water
    double* latent = nullptr;  // df/dT, then the latent capacity C_L, J/(m3 K)
    double* lambda = nullptr;  // thermal conductivity, W/(m K); -9999 above t
    double* C = nullptr;       // apparent heat capacity, J/(m3 K)
    double* qh = nullptr;      // conductive flux across boundary k, W/m2 positive upward
    double* dT = nullptr;      // temperature change of an explicit step, K
    double* Tnew = nullptr;    // new temperatures of an explicit step, scratch of the trial
    double* sub = nullptr;     // tridiagonal system of the implicit step
    double* diag = nullptr;
    double* super = nullptr;
    double* rhs = nullptr;

private:
    static constexpr int kArrays = 12;
    ThreadScratch<double> store_;
};

// What the cell supplies to its heat steps (constant over a sub-step except the
// "EnergyBalance" value, which a single snow layer's cap may lower).
struct HeatCell {
    const soiltyperecord* soil = nullptr;  // the cell's soil type
    const ThermalTypeTable* soilTable = nullptr;
    const soiltyperecord* snow = nullptr;  // snow type 1 with layered snow, else null
    const ThermalTypeTable* snowTable = nullptr;
    double airTemperature = 0;      // "temperature", degrees C
    double lowerBoundary = 0;       // "T_Lower_Boundary_Condition", degrees C
    bool heatFluxBoundary = false;  // "HeatFlux_Lower_Boundary_Condition" exists
    double heatFlux = 0;            // its value, W/m2 entering from below
    // Land-use n-factors of "landuse" 1 as the table answers (below -9999 when not given).
    double nFactorAtDate = -99999, nFactorFreezing = -99999, nFactorThawing = -99999;
    double* energyBalance = nullptr;  // the cell's "EnergyBalance" value, null when the grid is absent
    bool surfTempGiven = false;       // "surftemp" exists
    double surfTemp_K = 0;
    double interval_min = 60;        // module time step
    double advectionTemperature = 0;  // T_adv: 0 under snow ("snowstorage_solid" > 0), else the air
};

// n-factor and surface temperature of one heat step. A melting snow surface (the snow
// model's energy balance above 0) cannot warm past 0 degrees C to conduct that energy
// into the pack: the energy enters the top snow layer as a heat flux instead.
struct SurfaceCondition {
    double nFactor = 1;
    double temperature = 0;  // T_s, degrees C
    bool fluxGiven = false;  // the top layer takes surfaceFlux, not conduction from T_s
    double surfaceFlux = 0;  // W/m2 entering the top layer
};
SurfaceCondition SurfaceBoundary(const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell,
                                 const HeatParameters& p, int t);

// Unfrozen fractions (soil, then snow), conductivities, latent and apparent heat
// capacities of layers t..n at temperatures T.
void LayerProperties(const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell, const HeatParameters& p, int t,
                     const double* T);

// The six operations of one step; top = t - 1.
void ComputeThermalConductivity(int top, const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell);
void ComputeLatentHeatCapacity(int top, const ColumnWorkspace& w, HeatWorkspace& h, const HeatParameters& p);
void ComputeHeatFluxes(int top, HeatWorkspace& h, const ColumnWorkspace& w, const double* T, double lowerBoundary,
                       double airTemperature, double nFactor, double surfaceTemperature);
// The surface flux of a melting snow surface in place of the conduction from T_s.
void ApplySurfaceFlux(int top, HeatWorkspace& h, const SurfaceCondition& s);
void ComputeTemperatureChange(int top, HeatWorkspace& h, const ColumnWorkspace& w, double wholeSeconds);
void ApplyTemperatureChange(int top, HeatWorkspace& h, double lowerBoundary, double airTemperature,
                            double surfaceTemperature, bool limiting);
void SolveHeatTransport(int top, const ColumnWorkspace& w, HeatWorkspace& h, const HeatParameters& p, double dt_s,
                        double nFactor, double surfaceTemperature, double lowerBoundary, double advectionTemperature,
                        const SurfaceCondition* flux = nullptr);

// Number of heat steps of a sub-step from a trial explicit step over the whole module
// interval (temperatures unchanged). 1 is never returned for a step longer than the
// longest heat step.
int HeatStepCount(const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell, const HeatParameters& p, int t);

// Heat steps d against W inner steps: the inner steps to run and the heat steps in each.
struct HeatStepPlan {
    int heatSteps = 1;          // d over the sub-step
    int innerSteps = 1;         // W, raised when d asks for it
    int heatStepsPerInner = 1;  // d / W
};
HeatStepPlan CombineHeatSteps(int d, int innerSteps);

// One heat step of length dt_s over layers t..n: properties, surface, then the explicit
// step with limiting (method 10 or less) or the implicit solve. Returns the surface
// condition used.
SurfaceCondition RunHeatStep(const ColumnWorkspace& w, HeatWorkspace& h, const HeatCell& cell,
                             const HeatParameters& p, int t, double dt_s);

// Thaw depth of the soil layers (m, 0 or negative: an elevation difference to the
// terrain), the frozen thickness below the groundwater layer, and whether layer n is
// frozen. z: lower-boundary heights 0..n; T: temperatures 1..n.
struct ThawResult {
    double thawDepth_m = 0;
    double frozenInGroundwater_m = 0;  // "frozenSoilInGroundwater"
    bool bottomFrozen = false;         // selects "gw_1_colmation_frozen"
};
ThawResult ThawDepth(const ThermalTypeTable& soil, int n, const double* z, const double* dz, const double* T,
                     double lowerBoundary, double groundwaterLevel);

// Temperature a fully glacierized cell copies from a computed neighbour.
inline double GlacierCellTemperature(double neighbourT, double neighbourZ1_m, double ownZ1_m) {
    return neighbourT + kGlacierCopyLapse * (neighbourZ1_m - ownZ1_m);
}

}  // namespace soilheat
