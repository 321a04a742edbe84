// Filling of nodata holes in a grid just read: holes are nodata cells where the
// reference grid (the zone grid of registry entry 1) has data; they take a fixed
// value or the first value found in widening rings around them.
#include <cerrno>
#include <cstdio>

#include "framework/gridfile_io.h"
#include "framework/modelobject.h"
#include "framework/output_files.h"

using namespace gridfile;

namespace {

constexpr int kMaxRing = 10;

// Ring k around (r, c): rows r-k .. r+k, in row r-k+m the columns c-m .. c+m, scanned
// north to south and west to east. The first cell holding data in the grid as read.
bool searchRings(gridmatrix grid, int nrows, int ncols, double nodata, int r, int c, double& found) {
    for (int k = 1; k <= kMaxRing; ++k) {
        for (int m = 0; m <= 2 * k; ++m) {
            const int rr = r - k + m;
            if (rr < 1 || rr > nrows || !grid[rr]) continue;
            const double* row = grid[rr];
            for (int cc = c - m; cc <= c + m; ++cc) {
                if (cc < 1 || cc > ncols) continue;
                if (row[cc] != nodata) {
                    found = row[cc];
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

void modelobject::FillNodataHoles(gridmatrix grid, const std::string& name, int fillMode, bool report,
                                  double fillValue, bool strict) {
    if (report) *msg << "... " << name << " checking nodata values and replace" << "[end-entry]";
    char logName[64];
    std::snprintf(logName, sizeof logName, "modell_%d.log", processRank);
    fileptr log(OpenOutputFile(logName, "a", "run log", msg));
    if (!log) {
        const int error = errno;
        *msg << "FATAL: error opening log file " << logName << SystemReason(error) << "[end-entry]";
        throw 5;
    }

    // Holes are filled into a copy, so that every search sees the grid as read.
    struct resultgrid {
        modelobject& owner;
        int nrows, ncols;
        gridmatrix m;
        ~resultgrid() { owner.free_matrix(m, 1, nrows, 1, ncols); }
    } result{*this, nrows, ncols, matrix(1, nrows, 1, ncols, 0)};
    for (int r = 1; r <= nrows; ++r)
        if (grid[r])
            for (int c = 1; c <= ncols; ++c) result.m[r][c] = grid[r][c];

    // Without a reference grid every cell belongs to the modelled area.
    const gridmatrix reference = gridTable ? gridTable->entries[1].grid : nullptr;
    long holes = 0;
    for (int r = 1; r <= nrows; ++r) {
        if (!grid[r]) continue;
        const double* ref = reference ? reference[r] : nullptr;
        for (int c = 1; c <= ncols; ++c) {
            if (reference && (!ref || ref[c] == nodata)) {
                result.m[r][c] = nodata;
                continue;
            }
            if (grid[r][c] != nodata) continue;
            ++holes;
            if (fillMode == 2 || !strict) {
                result.m[r][c] = fillValue;
                continue;
            }
            double value;
            if (!searchRings(grid, nrows, ncols, nodata, r, c, value)) {
                *msg << "FATAL: In " << name << " is a too big hole at x/y = " << c << "/" << r << "!"
                     << "[end-entry]";
                std::fprintf(log.get(), "In %s is a too big hole at x/y = %d/%d\n!\n", name.c_str(), c, r);
                throw 25;
            }
            *msg << "DEBUG: " << "y: " << r << " x: " << c << "in " << name << ": " << grid[r][c]
                 << " replaced by " << value << "[end-entry]";
            std::fprintf(log.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, c, name.c_str(), grid[r][c],
                         value);
            result.m[r][c] = value;
        }
    }
    if (holes != 0) {
        *msg << "DEBUG: In " << name << ": " << holes << " nodata values replaced!" << "[end-entry]";
        std::fprintf(log.get(), "in %s: %ld nodata values replaced!\n\n", name.c_str(), holes);
        for (int r = 1; r <= nrows; ++r)
            if (grid[r])
                for (int c = 1; c <= ncols; ++c) grid[r][c] = result.m[r][c];
    }
}
