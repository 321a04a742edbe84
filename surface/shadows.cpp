// Cast-shadow sweep over the grid. The rays are traced in a fixed order and a later
// ray's mark replaces an earlier one. CastShadowsRayByRay follows one ray after the
// other; CastShadows gives the same marks but moves all rays through the grid row by
// row, so that the grids are read row after row instead of across many rows at once.
#include "surface/shadows.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

template <class T>
struct field {
    const sweep& s;
    const double* const* dem;
    const double* const* reference;
    double nodata;
    T* const* shadow;
    int firstRow, lastRow, ncols;

    int SunRow() const { return s.sunRowDirection > 0 ? firstRow : lastRow; }
    int SunColumn() const { return s.sunColumnDirection > 0 ? ncols : 1; }
    int SideRays() const { return lastRow - firstRow; }
    // Start of ray k in the order of the sweep: first one ray from the sun-side column
    // of every other row, taken from the row edge away from the sun towards the sun;
    // then the rays of the sun-side row, from the column edge away from the sun.
    void Start(int k, int& row, int& col) const {
        if (k < SideRays()) {
            row = s.sunRowDirection > 0 ? lastRow - k : firstRow + k;
            col = SunColumn();
        } else {
            const int j = k - SideRays();
            row = SunRow();
            col = s.sunColumnDirection > 0 ? 1 + j : ncols - j;
        }
    }
    int RayCount() const { return SideRays() + ncols; }
};

// The shading test and the lift of the line are written without branches: which way
// they go depends on the terrain and would defeat branch prediction.
template <class T>
inline double Mark(double h, double z, T& out) {
    out = h > z ? T(1) : T(0);
    return h > z ? h : z;
}

template <bool rowsPrimary>
void Trace(const field<double>& f, int row, int col) {
    const sweep& s = f.s;
    const int dr = s.sunRowDirection;      // shadows fall away from the sun:
    const int dc = -s.sunColumnDirection;  // south for a northern sun, west for an eastern one
    const long M = s.modulus, I = s.increment;
    const double step = s.heightStep;
    double h = f.dem[row][col];
    long e = -(M / 2);
    for (;;) {
        e += I;
        const int secondary = e >= 0 ? 1 : 0;
        e -= M & -static_cast<long>(secondary);
        if constexpr (rowsPrimary) {
            row += dr;
            col += dc * secondary;
            h -= step;
        } else {
            col += dc;
            row += dr * secondary;
            if (h > f.nodata) h -= step;
        }
        if (row < f.firstRow || row > f.lastRow || col < 1 || col > f.ncols) return;
        if (f.reference[row][col] == f.nodata) continue;
        h = Mark(h, f.dem[row][col], f.shadow[row][col]);
    }
}

}  // namespace

void CastShadowsRayByRay(const sweep& s, const double* const* dem, const double* const* reference, double nodata,
                         double* const* shadow, int firstRow, int lastRow, int ncols) {
    if (firstRow > lastRow || ncols < 1) return;
    const field<double> f{s, dem, reference, nodata, shadow, firstRow, lastRow, ncols};
    for (int k = 0; k < f.RayCount(); ++k) {
        int row, col;
        f.Start(k, row, col);
        if (s.rowsPrimary)
            Trace<true>(f, row, col);
        else
            Trace<false>(f, row, col);
    }
}

namespace {

template <class T>
void CastShadowsRowByRow(const sweep& s, const double* const* dem, const double* const* reference, double nodata,
                         T* const* shadow, int firstRow, int lastRow, int ncols, workspace* ws) {
    if (firstRow > lastRow || ncols < 1) return;
    workspace local;
    workspace& w = ws ? *ws : local;
    const field<T> f{s, dem, reference, nodata, shadow, firstRow, lastRow, ncols};
    const int dr = s.sunRowDirection, dc = -s.sunColumnDirection;
    const long M = s.modulus, I = s.increment;
    const double step = s.heightStep;
    constexpr int kGone = std::numeric_limits<int>::min();
    // One step of a ray; a ray that leaves the grid sideways is gone.
    auto move = [&](ray& r) {
        r.e += I;
        const int secondary = r.e >= 0 ? 1 : 0;
        r.e -= M & -static_cast<long>(secondary);
        if (s.rowsPrimary) {
            r.row += dr;
            r.col += dc * secondary;
            r.h -= step;
        } else {
            r.col += dc;
            r.row += dr * secondary;
            if (r.h > nodata) r.h -= step;
        }
        if (r.col < 1 || r.col > ncols) r.row = kGone;
    };
    const int sides = f.SideRays(), n = f.RayCount();
    w.rays.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        ray& r = w.rays[static_cast<size_t>(k)];
        f.Start(k, r.row, r.col);
        r.e = -(M / 2);
        r.h = dem[r.row][r.col];
        move(r);  // the start cell is not marked
    }
    // Rows are visited from the sun-side row on; at each row every ray that has
    // reached it walks its cells of the row, the rays in the order of the sweep.
    // A ray's path and height do not depend on the other rays, and a cell is only
    // marked while its row is visited, so the last mark is the ray-by-ray sweep's.
    for (int row = f.SunRow(); row >= firstRow && row <= lastRow; row += dr) {
        const double* ref = reference[row];
        const double* z = dem[row];
        T* out = shadow[row];
        // Side rays start on the rows after the sun-side row, in the sweep's order the
        // one farthest from the sun first: those started so far are the last ones.
        const int started = dr > 0 ? row - firstRow : lastRow - row;
        for (int k = sides - started; k < n; ++k) {
            ray& r = w.rays[static_cast<size_t>(k)];
            while (r.row == row) {
                if (ref[r.col] != nodata) r.h = Mark(r.h, z[r.col], out[r.col]);
                move(r);
            }
        }
    }
}

}  // namespace

void CastShadows(const sweep& s, const double* const* dem, const double* const* reference, double nodata,
                 double* const* shadow, int firstRow, int lastRow, int ncols, workspace* ws) {
    CastShadowsRowByRow(s, dem, reference, nodata, shadow, firstRow, lastRow, ncols, ws);
}

void CastShadows(const sweep& s, const double* const* dem, const double* const* reference, double nodata,
                 unsigned char* const* shadow, int firstRow, int lastRow, int ncols, workspace* ws) {
    CastShadowsRowByRow(s, dem, reference, nodata, shadow, firstRow, lastRow, ncols, ws);
}

}  // namespace shadows
