// Owning grid set of overland flow for tests and benchmarks.
#include "lateral/overland_field.h"

namespace overland {

// Builds a complete set of overland-flow grids for one domain size and releases them together.
// Each allocation goes through M or S3, which record the pointer so that the destructor can free
// it with the same bounds. The constructor therefore sets the dimensions before the first
// allocation, fills the grids and ends with Finish, which turns the zone grid into integer
// indices. SetZone changes the zone grid alone, so Finish has to run again before Computed
// reflects it.
gridmatrix OverlandField::M(double start) {
    gridmatrix m = matrix(0, g.nrows + 1, 0, g.ncols + 1, 0);
    for (int r = 0; r <= g.nrows + 1; ++r)
        for (int c = 0; c <= g.ncols + 1; ++c) m[r][c] = start;
    matrices_.push_back(m);
    return m;
}

gridstack OverlandField::S3(int levels) {
    gridstack s = matrix3d(0, g.nrows + 1, 0, g.ncols + 1, levels, 0);
    stacks_.push_back(s);
    return s;
}

OverlandField::OverlandField(int nrows, int ncols, double cs) {
    g.nrows = nrows;
    g.ncols = ncols;
    p.cs = cs;
    g.ref = M(1);
    g.z = M(0);
    g.riverDepth = M(NODATA);
    g.riverWidth = M(NODATA);
    g.S = M(0);
    g.h = M(0);
    g.hOld = M(0);
    g.directflow = M(0);
    g.weights = S3(10);
    // The kernels keep the water surface in velocity level 9, so this stack needs levels 0 to 9.
    g.vel = S3(10);
    g.flux = S3(10);
    g.velGrid = M(0);
    g.fluxGrid = M(0);
    g.qin = M(0);
    g.qout = M(0);
    g.curvature = M(0);
    g.critShear = M(0.9);
    g.roughX = M(0);
    g.roughY = M(0);
    g.manning = M(10);
    for (int r = 0; r <= nrows + 1; ++r)
        for (int c = 0; c <= ncols + 1; ++c)
            if (r == 0 || c == 0 || r == nrows + 1 || c == ncols + 1) g.ref[r][c] = NODATA;
    // Sized with the border ring, because At() counts ncols + 2 entries per row, starting at row
    // 0.
    const size_t cells = static_cast<size_t>(nrows + 2) * static_cast<size_t>(ncols + 2);
    g.frictionIndex.assign(cells, 0);
    g.zoneIndex.assign(cells, 0);
    Finish();
}

OverlandField::~OverlandField() {
    for (gridmatrix m : matrices_) free_matrix(m, 0, g.nrows + 1, 0, g.ncols + 1);
    for (gridstack s : stacks_) free_matrix3d(s, 0, g.nrows + 1);
}

void OverlandField::SetZone(int r, int c, int code) { g.ref[r][c] = code > 0 ? code : NODATA; }

void OverlandField::SetRiver(int r, int c, bool river) {
    g.riverDepth[r][c] = river ? 1.0 : 0.0;
    g.riverWidth[r][c] = river ? 1.0 : 0.0;
}

void OverlandField::Finish() {
    g.zoneCount = 0;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const double v = g.ref[r][c];
            const int k = v != NODATA ? static_cast<int>(v) : 0;
            g.zoneIndex[g.At(r, c)] = k;
            if (k > g.zoneCount) g.zoneCount = k;
        }
}

}  // namespace overland
