// Cast shadows of the terrain for one sun position. Rays start at the grid's edges
// on the sun's side and run away from the sun as Bresenham lines; along a ray the
// height of the shading line falls by tan(elevation) per metre travelled, a cell
// below it is shaded, and a cell at or above it is lit and lifts the line to its
// own elevation. Plain grids in, plain grid out: no registry, messages or threads.
#pragma once

#include <vector>

#include "framework/memory_handling.h"

namespace shadows {

// Direction and slope of the rays for one sun position.
struct sweep {
    int sunRowDirection = 1;     // +1: sun in the north half (row 1 is the northern row)
    int sunColumnDirection = 1;  // +1: sun in the east half
    bool rowsPrimary = true;     // one row per move (sun near north or south), else one column
    long modulus = 1;            // Bresenham: rows (or columns) of the grid
    long increment = 0;          // secondary moves per modulus primary moves
    double heightStep = 0;       // m the shading line falls per move
};

// Sweep for a sun at azimuth (radians from north, clockwise) and elevation (radians)
// over nrows x ncols cells of cellsize m.
sweep MakeSweep(double azimuth, double elevation, double cellsize, int nrows, int ncols);

// State of one ray: the cell it has reached and not yet marked.
struct ray {
    int row, col;
    long e;    // Bresenham error term
    double h;  // height of the shading line, m
};

// Work array of a sweep, kept between sweeps to spare its allocation.
struct workspace {
    std::vector<ray> rays;
};

// Marks shadow[r][c] 1 (shaded) or 0 (lit) for the cells of rows firstRow..lastRow,
// columns 1..ncols, whose reference value is not nodata; other cells and the rays'
// start cells keep their value. dem and reference must hold those rows. Rays are
// traced in a fixed order and a later ray's mark replaces an earlier one. ws may be
// null (work arrays made for the call).
void CastShadows(const sweep& s, const double* const* dem, const double* const* reference, double nodata,
                 double* const* shadow, int firstRow, int lastRow, int ncols, workspace* ws = nullptr);
// The same marks as 1 and 0 in a byte grid (cells not marked keep their byte).
void CastShadows(const sweep& s, const double* const* dem, const double* const* reference, double nodata,
                 unsigned char* const* shadow, int firstRow, int lastRow, int ncols, workspace* ws = nullptr);
// The same marks, tracing one ray after the other (simpler and slower).
void CastShadowsRayByRay(const sweep& s, const double* const* dem, const double* const* reference, double nodata,
                         double* const* shadow, int firstRow, int lastRow, int ncols);

}  // namespace shadows
