// Layered snow on a soil column: the snow pack of a cell as up to m layers above the
// soil, stored at levels 1 (top) .. m (bottom, on the soil) of the snow stacks; level i
// is column index i - m of the ColumnWorkspace and HeatWorkspace (indices 1-m..0).
// Snow fills the levels from the bottom. An absent level holds -9999 as density,
// thickness, temperature and water content and zero water equivalents; such markers
// never enter arithmetic.
//
// Pure kernel on one cell's level values and work arrays; no grids, I/O or threads.
// The cell loop calls PrepareSnowLayers at the start of a cell, UpdateSnowLayers twice
// per inner step (after the heat steps, then after the soil-water iteration), each
// followed by ReleaseIntoSoil and AfterSnowUpdate, and SnowTotalsOf at
// the end of the cell.
#pragma once

#include "unsatzone/column_workspace.h"

class soiltyperecord;

namespace layeredsnow {

constexpr double kNodata = -9999;
constexpr double kRemovalIce_mm = 0.05;      // a layer with no more ice gives up its level
constexpr double kVanishingIce_mm = 1e-6;    // ice of a lone layer counted as none
constexpr double kCompactionShare = 0.8;     // of the table density below which a covered layer compacts
constexpr double kMergeThicknessShare = 0.25;  // of the table thickness below which a layer absorbs the one above
constexpr double kArrivalShare = 1e-9;         // relative gain of water that counts as water arriving
constexpr int kArrivalIterations = 60;         // bisections of a layer temperature on the freezing curve
constexpr double kArrivalTolerance_K = 1e-7;

struct SnowSettings {
    double waterHoldingCapacity = 0.1;  // liquid a layer holds, share of its ice
    double freezingFactor = 1.22;       // dTModFactor
    double cIce0 = 2090, cWater = 4187;  // J/(kg K), weights of merged temperatures
    double latentHeat = 334000;          // J/kg, dTModLatHeat: heat of water that freezes in a layer
};

// One cell's snow: level arrays 0..m of the stacks and the column's work arrays.
struct SnowColumn {
    int m = 0;
    double* swes = nullptr;     // "SnowWaterEquivalentSolid", mm, levels 0..m
    double* swel = nullptr;     // "SnowWaterEquivalentLiquid", mm
    double* density = nullptr;  // "SnowDensity", share of water density
    // Work arrays addressed by column index (level i at i - m).
    double* theta = nullptr;           // total water content
    const double* thetaSat = nullptr;  // pore volume of the snow type
    double* dz = nullptr;              // thickness, m
    double* f = nullptr;               // unfrozen fraction of the last heat step
    double* T = nullptr;               // temperature, degrees C
    // The soil-water iteration ran since the last update: water a cold layer gained
    // freezes there in part and warms it with its latent heat.
    bool afterWaterMovement = false;
};

// Work arrays of the snow indices from the stacks (start of a cell). Levels 0..m of
// "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
// "SnowLayerThickness" and "Temperature_Stack_Snow" come in the level arrays; thickness
// and density of snow levels are derived where still -9999, and levels without solid
// snow take the absent convention (in the level arrays too). A missing temperature
// becomes min(0, the layer below), so the soil temperatures (T[1..n]) are loaded first.
// Returns "upperIndexSnow".
struct SnowStackLevels {
    double* theta = nullptr;
    const double* heads = nullptr;
    const double* heights = nullptr;
    const double* fluxes = nullptr;
    double* thickness = nullptr;
    double* temperature = nullptr;  // null without heat transport
};
int PrepareSnowLayers(SnowColumn& s, SnowStackLevels& stacks, ColumnWorkspace& w, const soiltyperecord& snowType);

// Splits each present level's water into ice and liquid by f, drains liquid above the
// holding capacity and the pore room, joins layers of 0.05 mm of ice or less to a
// neighbour (a lone one stays until its ice is gone; a layer without ice is removed and
// its liquid released), compacts and merges thin covered layers. Returns the water
// released from the pack (mm); the sum of 1000 theta dz over present levels before the
// call equals the sum of SWES + SWEL over levels 1..m after it plus the release. A
// release may be negative when the water movement overdrew a layer.
double UpdateSnowLayers(SnowColumn& s, const soiltyperecord& snowType, const SnowSettings& p);

// Number of contiguous levels holding solid snow upward from level m.
int PresentSnowLayers(const double* swes, int m);

// After each update: level 0 of both water equivalents to 0; returns the new top layer
// index t = 1 - s ("upperIndexSnow" = m + t).
int AfterSnowUpdate(SnowColumn& s);

// Release of an update as snow surplus (mm, at least 0). After the first update
// (fillSoil) the release first fills the free pore space of soil layers 1 and 2 by
// raising theta; after the second it is surplus as a whole. A negative release (a layer
// the water movement overdrew) is taken back from soil layer 1, so no water is made.
double ReleaseIntoSoil(ColumnWorkspace& w, double release_mm, bool fillSoil);

// Sums of a cell over its inner steps (all mm).
struct SnowCellSums {
    double surplus = 0;  // snow surplus of the inner steps where it is above 0
    double surface = 0;  // snow surplus of the inner steps whose surface flux is not upward
    double runoff = 0;   // direct-runoff rate x 1000 x inner-step length
    void AddInnerStep(double stepSurplus_mm, double surfaceFlux, double directRunoffRate, double dt_s) {
        if (stepSurplus_mm > 0) surplus += stepSurplus_mm;
        if (surfaceFlux <= 0) surface += stepSurplus_mm;
        runoff += directRunoffRate * 1000 * dt_s;
    }
};

// End of a cell: level-0 totals and the top level holding snow (upper unchanged when
// no level does).
struct SnowTotals {
    double solid_mm = 0, liquid_mm = 0;
    int upperIndex = 0;
};
SnowTotals SnowTotalsOf(const SnowColumn& s, int previousUpperIndex);

}  // namespace layeredsnow
