// Kernels of the groundwater solvers: one colour of one row of the point relaxation on
// precomputed coefficients, and the tridiagonal (Thomas) solve of a row segment. No
// grids of the registry, no I/O, no threads: the module's loops and the benchmark call
// the same functions.
//
// The relaxation runs red-black: in the first half of a sweep every cell with
// (row + column) even is updated, in the second half every odd one. A cell's four
// neighbours are all of the other colour, so a row's update reads only heads that no
// other row of the same half writes, and the result does not depend on how rows are
// shared among threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Kind of a cell in one layer and sub-step.
enum gwcellkind : uint8_t {
    GW_SKIP = 0,       // no zone data, other region or fully glacierised
    GW_FIXED = 1,      // fixed head (set before the sweeps)
    GW_FREE = 2,       // solved, unconfined (change counted in full)
    GW_CONFINED = 3,   // solved, confined (change counted at one fifth)
    GW_GUARDED = 4     // denominator not above 0: the head stays
};

// Coefficients of the relaxation of one layer over the grid, flat with stride ncols + 2
// (cell (r, c) at r * stride + c; rows 0 and nrows + 1 and columns 0 and ncols + 1 are
// padding). With den = alpha C + S A / dt the new head of a solved cell is
//   h = r0 + aN h_N + aS h_S + aW h_W + aE h_E,  a_j = alpha C_j / den,
//   r0 = (R A + (1 - alpha) (sum C_j h_start,j - C h_start)) / den.
struct gwsweepwork {
    int nrows = 0, ncols = 0;
    size_t stride = 0;
    std::vector<double> aN, aS, aW, aE, r0;
    std::vector<uint8_t> kind;
    void Resize(int rows, int cols);
    size_t At(int r, int c) const { return static_cast<size_t>(r) * stride + static_cast<size_t>(c); }
};

// Results of one row of a sweep.
struct gwrowresult {
    double maxMeasure = 0;  // largest |change| (confined / 5); 0 when nothing changed
    double relaxationSum = 0;
    long relaxationCount = 0;
};

// Updates the cells of one colour (0: row + column even) in row r, columns first..last,
// in place in h (rows 1..nrows, columns 1..ncols). omega > 0: fixed relaxation factor;
// adaptive: factor from the previous iterate hIter, which is then set to the head.
void SorRowColour(const gwsweepwork& w, int r, int first, int last, int colour, double* const* h,
                  double* const* hIter, double omega, bool adaptive, gwrowresult& out);

// Leakage rate between an upper layer a and the layer b below it [m/s, positive up into
// a], limited so that what it moves in dt never passes the exchange that brings the two
// heads together (hA, hB at the sub-step's start): (hB - hA) times the pair's storage
// coefficient sA sB / (sA + sB) upward, (hA - hB) times it downward, and downward into an
// unsaturated b (hB below its top) also no more than brings hA down to that top. sA, sB:
// the coefficients the solver books the cells' changes with, infinity for a fixed head.
// Below that bound (leakage x dt within the pair's storage) the rate is returned as it
// is; a layer without storage (0) leaves it as it is too.
double EqualisingLeakage(double leak, double dt, double hA, double hB, double topB, double sA, double sB);

// Solves a_i x_{i-1} + b_i x_i + c_i x_{i+1} = d_i for i = 0..n-1 (a_0 and c_{n-1}
// ignored); b and d are overwritten, x may be d. Returns false when a pivot is 0 or not
// finite (x then untouched).
bool ThomasSolve(int n, const double* a, double* b, const double* c, double* d, double* x);
