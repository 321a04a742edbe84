// Gauge under-catch correction of precipitation: a measured amount P becomes
// (b u + a) P with the wind speed u, a and b being the rain or the snow constants.
#pragma once

#include <vector>

#include "framework/zonetable.h"

namespace precipitationcorrection {

struct coefficients {
    double threshold = 0;  // rain above it, snow at or below it (degrees Celsius)
    double rainConstant = 1, rainSlope = 0, snowConstant = 1, snowSlope = 0;
};

// Factor for a temperature and a wind speed; a temperature below -nT (or no
// temperature: haveT false) counts as rain, a wind below -nU (or none) as 0.
inline double Factor(const coefficients& k, bool haveT, double t, double nT, bool haveU, double u, double nU) {
    const bool rain = !haveT || t < -nT || t > k.threshold;
    const double wind = (!haveU || u < -nU) ? 0.0 : u;
    return rain ? k.rainSlope * wind + k.rainConstant : k.snowSlope * wind + k.snowConstant;
}

// Corrects the valid amounts (not below -nP) of p[1..n] with the temperatures t and
// winds u at the same stations (null arrays: none). Returns the first station whose
// corrected amount is no finite number (a factor of inf or NaN: coefficients beyond any
// sense), 0 when every one is; that station keeps its measured amount.
int CorrectValues(const coefficients& k, int n, double* p, double nP, const double* t, double nT, const double* u,
                   double nU);

// Corrects the precipitation grid p over rows firstRow..lastRow and columns 1..ncols
// in place: cells holding the grid nodata value, cells of another process (region
// grid, null: every cell) and amounts below -nP stay as they are; t and u are the
// temperature and wind grids (null: none). With extents (rows 1..), only each
// row's columns first..last are visited. kept (rows firstRow..lastRow, null: none):
// a row's flags of cells that hold an earlier step's corrected amount, left as they are.
// Returns the first cell (row x (ncols + 1) + column, in row order) whose corrected amount
// is no finite number, 0 when every one is; such cells keep their amounts.
long CorrectGrid(const coefficients& k, int firstRow, int lastRow, int ncols, double** p, double gridNodata,
                 double nP, double** t, double nT, double** u, double nU, double** region, int rank,
                 const std::vector<rowextent>* extents = nullptr, const unsigned char* const* kept = nullptr);

}  // namespace precipitationcorrection
