/*
 * Interpolates values at mesh nodes onto the model grid by two passes of one-dimensional cubic
 * splines. The constructor fixes the geometry: the fine matrix, the window of it that model cells
 * fall into, and the fine cell of a model cell, so repeated interpolations only redo work on
 * values. PrepareColumnSplines turns node values V into second derivatives Y2, and InterpolateMesh
 * needs that same pair; it runs the column pass, the row pass and then SampleOntoModelGrid.
 * Missing values split a column or row into separate runs, and no spline bridges a gap. Both
 * column steps share the member scratch arrays, so calls on one object must not overlap.
 */
#include "meteo/tsplines.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/messagestream.h"
#include "meteo/idw_thiessen.h"

namespace {
// An end slope above this is a marker and not a slope; RunSecondDerivatives passes 1e30 for both
// ends to select the natural condition.
constexpr double kNaturalEnd = 9.9e29;
// Fine-cell index range accepted before the cast to an integer.
constexpr double kIndexLimit = 1e9;
// Fine cells of a step below which the row pass runs on one thread.
constexpr double kParallelCells = 200000;
}  // namespace

// The order of the body matters: the extent gives the fine matrix, the matrix gives the window,
// and the window gives the sizes of the buffers. The grids are kept as pointers, so the caller
// must keep them alive as long as this object.
TSplines::TSplines(gridmatrix nodeX, gridmatrix nodeY, gridmatrix cellX, gridmatrix cellY, int nR, double x0,
                   double y0, double dx, double dy, double nodeNodata, double xllcorner, double yllcorner,
                   double cellsize, int nC, int modelRows, int modelCols, double gridNodata, double alpha,
                   int refinement, gridmatrix zoneGrid)
    : nodeX_(nodeX), nodeY_(nodeY), cellX_(cellX), cellY_(cellY), zone_(zoneGrid), nR_(nR), nC_(nC),
      modelRows_(modelRows), modelCols_(modelCols), refinement_(std::max(refinement, 1)), x0_(x0), y0_(y0), dx_(dx),
      dy_(dy), nodeNodata_(nodeNodata), xll_(xllcorner), yll_(yllcorner), cellsize_(cellsize),
      gridNodata_(gridNodata), alpha_(alpha) {
    std::snprintf(ModuleName, sizeof ModuleName, "%s", "TSplines");
    // Mesh extent: west of column 1, east of column nC, south of row nR, north of row 1.
    xmin = xmax = x0_;
    ymin = ymax = y0_;
    for (int r = 1; r <= nR_; ++r) {
        xmin = std::min(xmin, nodeX_[r][1]);
        xmax = std::max(xmax, nodeX_[r][nC_]);
    }
    for (int c = 1; c <= nC_; ++c) {
        ymin = std::min(ymin, nodeY_[nR_][c]);
        ymax = std::max(ymax, nodeY_[1][c]);
    }
    // A refinement below 1 was raised to 1, so a fine cell is at most as large as a model cell:
    // cellsize 1000 with refinement 4 gives 250.
    fine = cellsize_ / refinement_;
    // Rows lie on both ends of the extent, hence the + 1: an extent of 1000 with fine cells of 250
    // gives int(4.49999) + 1 = 5. The limit keeps a huge quotient within the range of int.
    nFR = static_cast<int>(std::min((ymax - ymin) / fine + 0.49999, kIndexLimit)) + 1;
    nFC = static_cast<int>(std::min((xmax - xmin) / fine + 0.49999, kIndexLimit)) + 1;

    // Must run before the allocations, which use the window it finds. With an empty window the
    // matrices stay null and InterpolateMesh only writes nodata.
    ComputeTargetRanges();
    if (!windowEmpty) {
        windowRows_ = rowmax - rowmin + 1;
        windowCols_ = colmax - colmin + 1;
        fineValues_ = matrix(1, windowRows_ + 2, 1, windowCols_ + 2, windowRows_ + 2);
        flags_.assign(static_cast<size_t>(windowRows_ + 2) * static_cast<size_t>(windowCols_ + 2), 0);
        MarkValidCells();
        columnValues_ = matrix(1, windowRows_ + 2, 1, nC_ + 2, windowRows_ + 2);
        columnX_ = matrix(1, windowRows_ + 2, 1, nC_ + 2, windowRows_ + 2);
        rowY_.assign(static_cast<size_t>(windowRows_) + 2, 0.0);
    }
    // Indices run from 1 and the splines also write an entry at n + 1, so n knots need n + 2
    // elements.
    const size_t knots = static_cast<size_t>(std::max(nR_, nC_)) + 2;
    knotX_.assign(knots, 0.0);
    knotV_.assign(knots, 0.0);
    knotY2_.assign(knots, 0.0);
    work_.assign(knots, 0.0);
    double r;
    stationkernels::RotatePoint(x0_, y0_, xll_, yll_, alpha_, originX_, originY_, r);
}

// The bounds must repeat those given to matrix() in the constructor. The window sizes may
// therefore not change after construction.
TSplines::~TSplines() {
    if (fineValues_) free_matrix(fineValues_, 1, windowRows_ + 2, 1, windowCols_ + 2);
    if (columnValues_) free_matrix(columnValues_, 1, windowRows_ + 2, 1, nC_ + 2);
    if (columnX_) free_matrix(columnX_, 1, windowRows_ + 2, 1, nC_ + 2);
}

void TSplines::RotatePoint(double x, double y, double angle, double& rx, double& ry) const {
    double r;
    stationkernels::RotatePoint(x, y, xll_, yll_, angle, rx, ry, r);
}

// ---------------------------------------------------------------- one-dimensional splines

void TSplines::CoincidentKnots(double xlo, int lo, double xhi, int hi) const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "The two input coordinates %.10g (index %d) \nand %.10g (index %d) for the 1-D-Splineevaluation are "
                  "the same!\n(coincident or collinear stations of the mesh)",
                  xlo, lo, xhi, hi);
    // The reason goes to the diagnostics file too; the cell loop may run in threads.
    if (msg) {
#pragma omp critical(pluvo_message_stream)
        *msg << "FATAL: " << text << "[end-entry]";
    } else {
        std::printf("%s\n", text);
        std::fflush(stdout);
    }
    // An exception must not leave an OpenMP region, so the row pass looks for coincident knots
    // itself and calls this function only after its threads have joined.
    throw 82;
}

// Knots must be in ascending order. Example with natural ends, x = 0, 1, 2 and y = 0, 1, 0: at the
// middle knot sig = 0.5, p = 2, d = -2 and u = (6 * -2 / 2) / 2 = -3, so the second derivatives
// become 0, -3, 0.
void TSplines::SplineSecondDerivatives(const double* x, const double* y, int k1, int k2, double* y2, double slope1,
                                       double slope2, double* u) const {
    // A single knot has no curvature; the zero marks it as valid, unlike the nodata value given to
    // missing knots.
    if (k2 <= k1) {
        if (k2 == k1) y2[k1] = 0;
        return;
    }
    // Checked before the elimination, which divides by these distances.
    for (int k = k1; k < k2; ++k)
        if (x[k + 1] == x[k]) CoincidentKnots(x[k], k, x[k + 1], k + 1);
    // Tridiagonal system of the continuity of the first derivative: forward
    // elimination into y2 and u, then back substitution.
    if (slope1 > kNaturalEnd) {
        y2[k1] = u[k1] = 0;
    } else {
        const double h = x[k1 + 1] - x[k1];
        y2[k1] = -0.5;
        u[k1] = (3 / h) * ((y[k1 + 1] - y[k1]) / h - slope1);
    }
    // During this sweep y2 holds the elimination factors, not second derivatives; the back
    // substitution overwrites them with the result.
    for (int k = k1 + 1; k < k2; ++k) {
        const double sig = (x[k] - x[k - 1]) / (x[k + 1] - x[k - 1]);
        const double p = sig * y2[k - 1] + 2;
        y2[k] = (sig - 1) / p;
        const double d = (y[k + 1] - y[k]) / (x[k + 1] - x[k]) - (y[k] - y[k - 1]) / (x[k] - x[k - 1]);
        u[k] = (6 * d / (x[k + 1] - x[k - 1]) - sig * u[k - 1]) / p;
    }
    // With a natural end both stay 0, so the next assignment gives y2[k2] = 0.
    double qn = 0, un = 0;
    if (slope2 <= kNaturalEnd) {
        const double h = x[k2] - x[k2 - 1];
        qn = 0.5;
        un = (3 / h) * (slope2 - (y[k2] - y[k2 - 1]) / h);
    }
    y2[k2] = (un - qn * u[k2 - 1]) / (qn * y2[k2 - 1] + 1);
    for (int k = k2 - 1; k >= k1; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

void TSplines::SplineEvaluate(const double* x, const double* y, int& lo, int& hi, const double* y2, double t,
                              double nodeNodataValue, double outNodata, int n, double* out) const {
    // The margin of 0.01 lets a stored nodata value that is slightly off still count as missing.
    const double missing = nodeNodataValue + 0.01;
    // Outside the knots (or t not a number): no extrapolation.
    if (n < 1 || !(t >= x[1]) || !(t <= x[n])) {
        *out = outNodata;
        return;
    }
    if (n == 1) {  // t is the knot itself
        lo = hi = 1;
        *out = y[1] < missing ? outNodata : y[1];
        return;
    }
    // The caller's lo is only a starting guess, clamped so that lo + 1 is a knot too. Calls with
    // steadily rising or falling t move it few steps, which is why both passes keep it between
    // calls.
    lo = std::clamp(lo, 1, n - 1);
    while (lo > 1 && x[lo] > t) --lo;
    while (lo < n - 1 && x[lo + 1] <= t) ++lo;
    hi = lo + 1;
    // On a knot the spline is the knot's value, whatever lies on its other side.
    if (t == x[lo] && !(y[lo] < missing)) {
        *out = y[lo];
        return;
    }
    // The search moves on while the upper knot is not above t, so t can equal x[hi] only at the
    // last knot.
    if (t == x[hi] && !(y[hi] < missing)) {
        *out = y[hi];
        return;
    }
    if (y[lo] < missing || y[hi] < missing || y2[lo] < missing || y2[hi] < missing) {
        *out = outNodata;
        return;
    }
    const double h = x[hi] - x[lo];
    if (h == 0) CoincidentKnots(x[lo], lo, x[hi], hi);
    // a and b are the linear weights of the two knots and the cubic terms add the curvature. For
    // the knots 0, 1, 2 with values 0, 1, 0 and second derivatives 0, -3, 0, t = 0.5 gives 0.5 +
    // (-0.375 * -3) / 6 = 0.6875.
    const double a = (x[hi] - t) / h, b = (t - x[lo]) / h;
    *out = a * y[lo] + b * y[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6;
}

// Splits the knots at missing values and fits a natural spline to each run. With knot 3 of 6
// missing, the runs are 1 to 2 and 4 to 6, and positions strictly between knots 2 and 4 get no
// value.
void TSplines::RunSecondDerivatives(const double* x, const double* y, int n, double* y2, double* work) const {
    const double missing = nodeNodata_ + 0.01;
    int k = 1;
    while (k <= n) {
        if (y[k] < missing) {
            // SplineEvaluate recognises this entry by comparing it with nodeNodata_ + 0.01, so the
            // grid's nodata value has to lie below that bound.
            y2[k++] = gridNodata_;
            continue;
        }
        int e = k;
        while (e < n && !(y[e + 1] < missing)) ++e;
        SplineSecondDerivatives(x, y, k, e, y2, 1e30, 1e30, work);
        k = e + 1;
    }
    y2[n + 1] = gridNodata_;
}

// ---------------------------------------------------------------- fine matrix

void TSplines::FineCell(double x, double y, long& row, long& col) const {
    // floor, so that positions south or west of the extent stay outside the matrix
    const double r = std::floor((y - ymin) / fine + 0.4999);
    // Rows are levels and the nearest one is taken, while columns are spans. With fine = 250 and
    // the extent starting at 0, y = 300 gives r = 1, the level 250, and x = 300 gives c = 1, the
    // second column from 250 to 500.
    const double c = std::floor((x - xmin) / fine);
    // The limit is tested before the cast because converting an out-of-range double to an integer
    // is undefined. The value -1 fails the range checks of both callers.
    row = std::fabs(r) < kIndexLimit ? nFR - static_cast<long>(r) : -1;
    col = std::fabs(c) < kIndexLimit ? static_cast<long>(c) + 1 : -1;
}

// ComputeTargetRanges and MarkValidCells both select cells through this test, so they agree on
// which cells count. On false, x and y may be unset and must not be read.
bool TSplines::CellPosition(int i, int j, double& x, double& y) const {
    if (zone_ && (!zone_[i] || zone_[i][j] == gridNodata_)) return false;
    if (!cellX_[i] || !cellY_[i]) return false;  // a row outside the input's active rows
    x = cellX_[i][j];
    y = cellY_[i][j];
    return x != gridNodata_ && y != gridNodata_ && std::isfinite(x) && std::isfinite(y);
}

void TSplines::ComputeTargetRanges() {
    // The ranges start inverted, so the first cell found sets both ends.
    rowmin = nFR;
    rowmax = 1;
    colmin = nFC;
    colmax = 1;
    windowEmpty = true;
    for (int i = 1; i <= modelRows_; ++i) {
        for (int j = 1; j <= modelCols_; ++j) {
            double x, y;
            if (!CellPosition(i, j, x, y)) continue;
            long r, c;
            FineCell(x, y, r, c);
            if (r < 1 || r > nFR || c < 1 || c > nFC) continue;
            windowEmpty = false;
            rowmin = std::min(rowmin, static_cast<int>(r));
            rowmax = std::max(rowmax, static_cast<int>(r));
            colmin = std::min(colmin, static_cast<int>(c));
            colmax = std::max(colmax, static_cast<int>(c));
        }
    }
    if (windowEmpty) return;
    // One fine cell of margin on each side, kept inside the matrix: hits in rows 4 to 6 of 10 give
    // the window 3 to 7.
    if (rowmin > 1) --rowmin;
    if (rowmax < nFR) ++rowmax;
    if (colmin > 1) --colmin;
    if (colmax < nFC) ++colmax;
}

void TSplines::MarkValidCells() {
    cellSource_.clear();
    // An empty cellSource_ tells SampleOntoModelGrid to write nodata everywhere.
    if (windowEmpty) return;
    // The fine cell of every model cell is fixed by the geometry: found once here.
    cellSource_.assign(static_cast<size_t>(modelRows_ + 1) * static_cast<size_t>(modelCols_ + 1), finecell{});
    const size_t stride = static_cast<size_t>(windowCols_) + 2;
    for (int i = 1; i <= modelRows_; ++i) {
        for (int j = 1; j <= modelCols_; ++j) {
            double x, y;
            if (!CellPosition(i, j, x, y)) continue;
            long r, c;
            FineCell(x, y, r, c);
            if (!InWindow(r, c)) continue;
            // Window indices start at 1, which leaves row 0 free to mean that a model cell has no
            // source. With rowmin = 3, fine row 5 becomes 3.
            const int rr = static_cast<int>(r - rowmin + 1), cc = static_cast<int>(c - colmin + 1);
            flags_[static_cast<size_t>(rr) * stride + static_cast<size_t>(cc)] = 1;
            // Set together with the flag: the row pass fills only flagged cells, and sampling
            // reads only cells recorded here.
            cellSource_[static_cast<size_t>(i) * static_cast<size_t>(modelCols_ + 1) + static_cast<size_t>(j)] = {rr, cc};
        }
    }
}

// ---------------------------------------------------------------- the two passes

void TSplines::PrepareColumnSplines(gridmatrix V, gridmatrix Y2) {
    double* kx = knotX_.data();
    double* kv = knotV_.data();
    double* k2 = knotY2_.data();
    for (int c = 1; c <= nC_; ++c) {
        // knots from the south, so that the positions increase
        for (int k = 1; k <= nR_; ++k) {
            const int r = nR_ - k + 1;
            kx[k] = nodeY_[r][c];
            kv[k] = V[r][c];
        }
        RunSecondDerivatives(kx, kv, nR_, k2, work_.data());
        // Turns the order back to rows from the north, the layout of V: with nR_ = 4, knot 1 is
        // row 4.
        for (int k = 1; k <= nR_; ++k) Y2[nR_ - k + 1][c] = k2[k];
    }
}

void TSplines::InterpolateMesh(gridmatrix V, gridmatrix Y2, gridmatrix target) {
    if (windowEmpty) {
        SampleOntoModelGrid(target);
        return;
    }
    // 1. Column pass: every mesh column at the y of every fine row of the window.
    for (int d = 1; d <= windowRows_; ++d) rowY_[d] = ymin + (nFR - (rowmin + d - 1)) * fine;
    double* kx = knotX_.data();
    double* kv = knotV_.data();
    double* k2 = knotY2_.data();
    for (int c = 1; c <= nC_; ++c) {
        for (int k = 1; k <= nR_; ++k) {
            const int r = nR_ - k + 1;
            // a node without a position sits k - 1 spacings north of the origin
            kx[k] = nodeY_[r][c] == nodeNodata_ ? originY_ + (k - 1) * dy_ : nodeY_[r][c];
            kv[k] = V[r][c];
            k2[k] = Y2[r][c];
        }
        kv[nR_ + 1] = k2[nR_ + 1] = gridNodata_;
        kx[nR_ + 1] = kx[nR_];
        // Fine rows are visited from north to south, so y falls and the bracket search starts at
        // the northern end.
        int lo = nR_, hi = nR_;
        int p = 1;  // x of the column between nodes p and p + 1 (from the north)
        for (int d = 1; d <= windowRows_; ++d) {
            const double y = rowY_[d];
            while (p + 1 < nR_ && y < nodeY_[p + 1][c]) ++p;
            double x = nodeX_[p][c];
            // Mesh columns need not be straight, so x follows the line between neighbouring nodes:
            // from (0, 1000) to (100, 0), y = 250 gives x = 75.
            if (nR_ > 1) {
                const double ya = nodeY_[p][c], yb = nodeY_[p + 1][c];
                if (yb != ya) x += (nodeX_[p + 1][c] - nodeX_[p][c]) * (y - ya) / (yb - ya);
            }
            columnX_[d][c] = x;
            SplineEvaluate(kx, kv, lo, hi, k2, y, nodeNodata_, gridNodata_, nR_, &columnValues_[d][c]);
        }
    }

    // 2. Row pass: along every fine row of the window onto its flagged fine columns.
    const size_t stride = static_cast<size_t>(windowCols_) + 2;
    // Gaps left by the column pass hold gridNodata_, and this bound must catch them as well as
    // missing nodes.
    const double missing = nodeNodata_ + 0.01;
    const int threads = static_cast<double>(windowRows_) * windowCols_ < kParallelCells ? 1 : omp_get_max_threads();
    int failedRow = 0;  // the first fine row with coincident knots
#pragma omp parallel num_threads(threads)
    {
        // Each thread has its own knot arrays; the member scratch arrays would be overwritten by
        // other threads.
        std::vector<double> x(static_cast<size_t>(nC_) + 2), v(x.size()), y2(x.size()), u(x.size());
#pragma omp for schedule(runtime)
        for (int d = 1; d <= windowRows_; ++d) {
            for (int c = 1; c <= nC_; ++c) {
                x[c] = columnX_[d][c];
                v[c] = columnValues_[d][c];
            }
            x[nC_ + 1] = x[nC_];
            v[nC_ + 1] = gridNodata_;
            double* out = fineValues_[d];
            const unsigned char* flag = flags_.data() + static_cast<size_t>(d) * stride;
            // Coincident knots of a run are reported after the loop, by one thread.
            bool coincident = false;
            for (int c = 1; c < nC_; ++c)
                coincident = coincident || (x[c] == x[c + 1] && !(v[c] < missing) && !(v[c + 1] < missing));
            if (coincident) {
#pragma omp critical(tsplines_failure)
                // Keeping the lowest row makes the reported knots independent of how the rows are
                // shared among threads.
                if (failedRow == 0 || d < failedRow) failedRow = d;
                continue;
            }
            RunSecondDerivatives(x.data(), v.data(), nC_, y2.data(), u.data());
            int lo = 1, hi = 1;
            for (int k = 1; k <= windowCols_; ++k) {
                // Cells without a flag keep whatever they held before, so fineValues_ must not be
                // read at other places.
                if (!flag[k]) continue;
                // fine column k stands for its span at the middle
                const double t = xmin + (colmin + k - 1 - 0.5) * fine;
                SplineEvaluate(x.data(), v.data(), lo, hi, y2.data(), t, nodeNodata_, gridNodata_, nC_, &out[k]);
            }
        }
    }
    // The search repeats the condition of the loop and so finds the pair and throws; the
    // incomplete fine matrix is never sampled.
    if (failedRow > 0) {
        const double* x = columnX_[failedRow];
        const double* v = columnValues_[failedRow];
        for (int c = 1; c < nC_; ++c)
            if (x[c] == x[c + 1] && !(v[c] < missing) && !(v[c + 1] < missing))
                CoincidentKnots(x[c], c, x[c + 1], c + 1);
    }
    SampleOntoModelGrid(target);
}

void TSplines::SampleOntoModelGrid(gridmatrix target) {
    const size_t cols = static_cast<size_t>(modelCols_) + 1;
    const finecell* source = cellSource_.empty() ? nullptr : cellSource_.data();
    const int threads =
        static_cast<double>(modelRows_) * modelCols_ < kParallelCells ? 1 : omp_get_max_threads();
#pragma omp parallel for num_threads(threads) schedule(runtime)
    for (int i = 1; i <= modelRows_; ++i) {
        double* out = target[i];
        // A null row of the target is skipped and not an error.
        if (!out) continue;
        const finecell* src = source ? source + static_cast<size_t>(i) * cols : nullptr;
        for (int j = 1; j <= modelCols_; ++j)
            out[j] = src && src[j].row > 0 ? fineValues_[src[j].row][src[j].col] : gridNodata_;
    }
}
