// Gauge under-catch correction of station amounts.
#include "meteo/precipitation_correction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace precipitationcorrection {

// Multiplies precipitation in place by the factor for the temperature and wind of the same station
// or cell. Both functions take the factor from Factor, so stations and grid are corrected alike.
// Missing amounts are passed over, and an amount whose product is not finite is kept while its
// position is returned for the caller to report.
int CorrectValues(const coefficients& k, int n, double* p, double nP, const double* t, double nT, const double* u,
                  double nU) {
    int bad = 0;
    for (int s = 1; s <= n; ++s) {
        if (p[s] < -nP) continue;
        const double v = p[s] * Factor(k, t != nullptr, t ? t[s] : 0, nT, u != nullptr, u ? u[s] : 0, nU);
        if (std::isfinite(v)) p[s] = v;
        else if (bad == 0) bad = s;
    }
    return bad;
}

long CorrectGrid(const coefficients& k, int firstRow, int lastRow, int ncols, double** p, double gridNodata,
                 double nP, double** t, double nT, double** u, double nU, double** region, int rank,
                 const std::vector<rowextent>* extents, const unsigned char* const* kept) {
    const int extentRows = extents ? static_cast<int>(extents->size()) : 0;
    const long none = std::numeric_limits<long>::max();
    long bad = none;
#pragma omp parallel for schedule(runtime) reduction(min : bad)
    // Each thread writes only to its own rows, and the min reduction makes the reported cell the
    // same under any schedule.
    for (int i = firstRow; i <= lastRow; ++i) {
        if (!p[i]) continue;
        int j0 = 1, j1 = ncols;
        if (extents) {
            if (i >= extentRows) continue;
            j0 = std::max((*extents)[i].first, 1);
            j1 = std::min((*extents)[i].last, ncols);
        }
        const unsigned char* keptRow = kept ? kept[i - firstRow] : nullptr;
        for (int j = j0; j <= j1; ++j) {
            if (keptRow && keptRow[j]) continue;
            const double v = p[i][j];
            if (v == gridNodata || v < -nP || (region && region[i] && region[i][j] != rank)) continue;
            const bool haveT = t && t[i] && t[i][j] != gridNodata;
            const bool haveU = u && u[i] && u[i][j] != gridNodata;
            // With threshold 0, t = -2 is snow; slope 0.1, wind 3 and constant 1 give 1.3, so an
            // amount of 2 becomes 2.6.
            const double c = v * Factor(k, haveT, haveT ? t[i][j] : 0, nT, haveU, haveU ? u[i][j] : 0, nU);
            if (std::isfinite(c)) p[i][j] = c;
            else bad = std::min(bad, static_cast<long>(i) * (ncols + 1) + j);
        }
    }
    // 0 is free to mean success: columns start at 1, so a cell's position is at least 1.
    return bad == none ? 0 : bad;
}

}  // namespace precipitationcorrection
