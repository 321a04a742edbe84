// Overland flow between grid cells: the per-cell kernels of the flow-path methods
// 1 to 5 (direction, weights, velocity and flux with the friction laws, the Courant
// step, the storage update) and the plan curvature. The kernels work on the
// module's 1-based grids through OverlandGrids, do no I/O and start no threads, so a
// test or a benchmark drives exactly what the model loop drives.
//
// Code by content: overland_flow.cpp (kernels of methods 1 to 5, curvature),
// overland_substep.cpp (one sub-step: start, inner steps, storage update, the
// parallel row loops), head_based_flow.h (method 6).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/memory_handling.h"

namespace overland {

// Directions 1 N, 2 NE, 3 E, 4 SE, 5 S, 6 SW, 7 W, 8 NW; row 1 is north.
constexpr int kDr[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
constexpr int kDc[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
inline int Opposite(int j) { return (j + 3) % 8 + 1; }
constexpr double kDiagonal = 1.4142135;
constexpr double kDegreesPerRadian = 57.29577951307855;

// Settings of the section that the kernels use.
struct Params {
    int method = 1;               // flow-path method 1..6
    int flowControl = 1;          // 3: no exchange across sub-basin borders (method 6)
    double cs = 1;                // cell size [m]
    double minDt = 1, maxDt = 60; // inner-step bounds [s]
    double anlError = 0.001;      // [m]
    int anlSteps = 10;
    double velError = 0.001;      // [m/s]
    int velSteps = 10;
    double cropDepth = 0;         // [m]
    double concFactor = 1;        // [1/1]
};

// Friction parameters of one land use at the current date.
struct Friction {
    double kst = 10;         // Strickler coefficient [m^(1/3)/s]
    int cultivation = 3;     // 1, 2 or 3
    double residue = 0.5;    // residue cover (cultivation 1 and 2)
    double stemD = 0;        // stem diameter [m]
    double cropX = 0.3, cropY = 0.3;  // stem distances [m]
    double cwr = 1.5;
    double rc1[3] = {0.0198, 0.712, 0.142}, rc2[3] = {0.0198, 0.712, 0.142};
};

// The grids of one instance, rows 1..nrows and columns 1..ncols.
struct OverlandGrids {
    int nrows = 0, ncols = 0;
    double nodata = NODATA;
    gridmatrix ref = nullptr;         // zone grid: computed where not nodata
    gridmatrix z = nullptr;           // terrain [m]
    gridmatrix riverDepth = nullptr, riverWidth = nullptr;
    gridmatrix S = nullptr;           // surface storage [mm]
    gridmatrix h = nullptr;           // depth [m] (method 6: head)
    gridmatrix hOld = nullptr;        // method 6: head at the inner step's start
    gridmatrix directflow = nullptr;  // [mm]
    gridstack weights = nullptr;      // levels 0..8
    gridstack vel = nullptr;          // levels 0..9
    gridmatrix velGrid = nullptr;
    gridstack flux = nullptr;         // levels 0..8 [m3/s]
    gridmatrix fluxGrid = nullptr;
    gridmatrix qin = nullptr, qout = nullptr;  // [mm]
    gridmatrix curvature = nullptr;   // [1/m]
    gridmatrix critShear = nullptr;   // [N/m2]
    gridmatrix roughX = nullptr, roughY = nullptr;  // method 6 face conductances
    gridmatrix manning = nullptr;     // method 6: K per cell
    gridmatrix cellX = nullptr, cellY = nullptr;    // cell extents [m]; null: cs
    // Per cell (row-major, (nrows + 2) x (ncols + 2) with a border): land-use friction
    // index into the friction table (method 1-5), sub-basin index (0: not computed).
    std::vector<int32_t> frictionIndex, zoneIndex;
    // Per cell (indexed by At()): 1 for a cell of a lake, which takes the water routed to
    // it as a river cell does (the river brings it to the lake); empty without lakes.
    std::vector<uint8_t> lake;
    int zoneCount = 0;

    size_t At(int r, int c) const { return static_cast<size_t>(r) * static_cast<size_t>(ncols + 2) + c; }
    bool Inside(int r, int c) const { return r >= 1 && r <= nrows && c >= 1 && c <= ncols; }
    bool Computed(int r, int c) const { return zoneIndex[At(r, c)] > 0; }
    bool Valid(int r, int c) const { return Inside(r, c) && ref[r][c] != nodata; }
    bool Counts(int r, int c) const { return Inside(r, c) && ref[r][c] > 0; }
    bool River(int r, int c) const {
        return (riverDepth[r][c] > 0 && riverWidth[r][c] > 0) || (!lake.empty() && lake[At(r, c)]);
    }
};

// Largest slope, flow angle [deg] and cell case (1 river, 2 interior, 3 other).
int CalcFlowDirection(const OverlandGrids& g, const Params& p, int r, int c, double& slope, double& angle);
// Flow weights and main direction; may turn case 2 into 3.
void CalcOutflows(const OverlandGrids& g, const Params& p, int r, int c, int& cellCase, int step, double slope,
                  double angle);
// Methods 1 and 2 take slopes and drops from the terrain alone, so a cell's case and
// weights stay as the first inner step of a sub-step left them; the later inner steps
// only count the eight weights as unchanged and store the new water surface, as
// CalcFlowDirection and CalcOutflows would.
inline bool TerrainWeights(const Params& p) { return p.method <= 2; }
void KeepTerrainWeights(const OverlandGrids& g, int r, int c, int cellCase);
// The first direction of a pass whose velocity or flux was not finite (and was set
// to 0), with its raw values, for the module's floating-point report; row 0: none.
struct NonFiniteFlow {
    int row = 0, col = 0, dir = 0;
    double weight = 0, velocity = 0, flux = 0;
};
// What CalcFlowVelocity did (bits of its result).
enum VelocityOutcome {
    kVelocityRecomputed = 1,  // velocities and fluxes were computed anew
    kVelocityQuiet = 2,       // velocities 1 to 8, fluxes 0 to 8 and the flux grid hold +0
    kVelocityNonFinite = 4,   // a non-finite velocity or flux was set to 0
};
// Velocities and fluxes of the cell; a non-finite velocity or flux becomes 0 and is
// recorded in *bad when that holds no record yet. Returns VelocityOutcome bits.
int CalcFlowVelocity(const OverlandGrids& g, const Params& p, const Friction& f, int r, int c, int step, int refresh,
                     int cellCase, NonFiniteFlow* bad = nullptr);
// Effective Strickler coefficient [m^(1/3)/s].
double CalcFlowResistance(const Params& p, const Friction& f, double v, double d, double sq);
// Stable step [s] of one row (1e36 when nothing limits it).
double CourantRow(const OverlandGrids& g, const Params& p, int r);
// Scales the cell's outgoing fluxes so that it sends at most its storage in dt. Returns
// false when no flux of levels 1 to 8 is positive afterwards (the cell sends nothing).
bool LimitOutflow(const OverlandGrids& g, const Params& p, int r, int c, double dt);
// Per-cell marks of the inner steps of a sub-step (one byte per cell, indexed by At()).
// Flow marks are written by the velocity pass only and read across cells by the storage
// update; store marks are read and written for the own cell only.
enum FlowMark : uint8_t {
    kMarkQuiet = 1,   // velocities 1 to 8, fluxes 0 to 8 and the flux grid hold +0
    kMarkSilent = 2,  // no flux of levels 1 to 8 is positive: the cell sends nothing
};
enum StoreMark : uint8_t {
    kMarkSettled = 1,    // the last storage update moved nothing in or out
    kMarkLevelKept = 2,  // weights level 0 and the water surface are as the terrain-weight step writes them
    kMarkStill = 4,      // methods 1, 2: velocities computed anew from a quiet cell at this storage stayed quiet
    kMarkDry = 8,        // the depth holds no water (not above 0)
    kMarkOutside = 16,   // not a cell this module computes
};
// Inflow and outflow of the cell in dt [mm], stored in qin and qout. marks: null, or the
// cells' flow marks, whose silent cells are known to send nothing (their fluxes are not
// read; the sums are the same).
void GatherInflows(const OverlandGrids& g, const Params& p, int r, int c, double dt,
                   const uint8_t* marks = nullptr);
// Plan curvature of the terrain, borders filled from their neighbours.
void PrepareBorderAndCurvature(const OverlandGrids& g, const Params& p);

}  // namespace overland
