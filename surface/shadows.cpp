// Cast-shadow sweep over the grid, one Bresenham ray after the other.
#include "surface/shadows.h"

#include <cmath>

namespace shadows {

sweep MakeSweep(double azimuth, double elevation, double cellsize, int nrows, int ncols) {
    sweep s;
    s.sunColumnDirection = azimuth <= 3.14159265359 ? 1 : -1;
    s.sunRowDirection = (azimuth <= 1.570796326795 || azimuth > 4.7123889803850005) ? 1 : -1;
    const double ca = std::cos(azimuth), sa = std::sin(azimuth);
    s.rowsPrimary = std::fabs(ca) > 0.707106781;
    if (s.rowsPrimary) {
        s.modulus = nrows;
        s.increment = static_cast<long>(std::fabs(nrows * sa / ca));
        s.heightStep = std::fabs(cellsize / ca) * std::tan(elevation);
    } else {
        s.modulus = ncols;
        s.increment = static_cast<long>(std::fabs(ncols * ca / sa));
        s.heightStep = std::fabs(cellsize / sa) * std::tan(elevation);
    }
    return s;
}

namespace {

struct rayfield {
    const sweep& s;
    const double* const* dem;
    const double* const* reference;
    double nodata;
    double* const* shadow;
    int firstRow, lastRow, ncols;

    // One ray from (row, col), running away from the sun until it leaves the grid.
    void Trace(int row, int col) const {
        const int dr = s.sunRowDirection;    // shadows fall away from the sun:
        const int dc = -s.sunColumnDirection;  // south for a northern sun, west for an eastern one
        const long M = s.modulus, I = s.increment;
        const double step = s.heightStep;
        double h = dem[row][col];
        long e = -(M / 2);
        for (;;) {
            if (s.rowsPrimary) {
                row += dr;
                e += I;
                if (e >= 0) {
                    col += dc;
                    e -= M;
                }
                h -= step;
            } else {
                col += dc;
                e += I;
                if (e >= 0) {
                    row += dr;
                    e -= M;
                }
                if (h > nodata) h -= step;
            }
            if (row < firstRow || row > lastRow || col < 1 || col > ncols) return;
            if (reference[row][col] == nodata) continue;
            const double z = dem[row][col];
            if (h > z) {
                shadow[row][col] = 1;
            } else {
                shadow[row][col] = 0;
                h = z;
            }
        }
    }
};

}  // namespace

void CastShadows(const sweep& s, const double* const* dem, const double* const* reference, double nodata,
                 double* const* shadow, int firstRow, int lastRow, int ncols) {
    if (firstRow > lastRow || ncols < 1) return;
    const rayfield f{s, dem, reference, nodata, shadow, firstRow, lastRow, ncols};
    // The row edge facing the sun, and the column edge facing it.
    const int sunRow = s.sunRowDirection > 0 ? firstRow : lastRow;
    const int sunColumn = s.sunColumnDirection > 0 ? ncols : 1;
    // Every other row sends one ray from its sun-side column, taken from the row edge
    // away from the sun towards the sun.
    if (s.sunRowDirection > 0) {
        for (int r = lastRow; r > firstRow; --r) f.Trace(r, sunColumn);
    } else {
        for (int r = firstRow; r < lastRow; ++r) f.Trace(r, sunColumn);
    }
    // Then the sun-side row, one ray per column from the column edge away from the sun.
    if (s.sunColumnDirection > 0) {
        for (int c = 1; c <= ncols; ++c) f.Trace(sunRow, c);
    } else {
        for (int c = ncols; c >= 1; --c) f.Trace(sunRow, c);
    }
}

}  // namespace shadows
