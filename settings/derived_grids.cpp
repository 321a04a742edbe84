// Grids the settings object derives from the domain: cell coordinates, slope and
// aspect of the elevation model, the ice/firn lookup, with the helpers that register
// and write such grids.
#include <algorithm>
#include <cmath>

#include "settings/defaultini.h"

namespace {
constexpr double kDegreesPerRadian = 57.29577951307855;
}

// Builds a derived grid's name from its source. With suffix ".$sl", "data/dem.asc" becomes
// "data/dem.$sl", while "v1.2/dem" has its last dot before the slash and gets plainSuffix appended
// to the whole name.
std::string defaultini::SuffixedName(const std::string& source, const char* suffix, const char* plainSuffix) const {
    // Only the last path component loses its extension: a '.' in a folder name stays.
    const size_t slash = source.find_last_of('/');
    const size_t dot = source.find_last_of('.');
    std::string name = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? source.substr(0, dot) + suffix
                           : source + plainSuffix;
    // "./" names the working folder; behind a prefix it would name a folder "<prefix>.".
    // Behind a folder (or no output directory) the name stays as it was.
    const bool prefix = hasOutputDirectory && !outputDirectory.empty() && outputDirectory.back() != '/';
    // Strips repeated leading "./" with extra slashes: "././/dem.$sl" ends as "dem.$sl". If
    // nothing but slashes follows, the name stays, because erasing up to npos would empty it.
    while (prefix && name.compare(0, 2, "./") == 0) {
        const size_t rest = name.find_first_not_of('/', 2);
        if (rest == std::string::npos) break;
        name.erase(0, rest);
    }
    return name;
}

// Hands a newly allocated grid to the registry and returns its index. The caller must not free the
// grid on either path: on success its index goes into ownedGrids, and with a full table it is
// freed here before an int error code is thrown.
int defaultini::RegisterMadeGrid(const std::string& fileName, gridmatrix grid, const std::string& identifier,
                                 const char* fullHead, const char* fullTail) {
    const int i = FirstFreeGridIndex();
    if (i > GRIDTABLE_LAST) {
        free_matrix(grid, firstRow, lastRow, 1, ncols);  // not yet owned by the registry
        *msg << fullHead << GRIDTABLE_LAST + 1 << fullTail << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    RegisterGrid(i, fileName, grid, nullptr, 0, identifier, 0, firstRow, lastRow);
    ownedGrids.push_back(i);
    ++registeredGridCount;
    return i;
}

// Allocates rows firstRow to lastRow with columns counted from 1. std::fill stops before its end
// pointer, so the + 1 is needed to reach column ncols. RegisterMadeGrid frees with the same
// bounds, so change both together.
gridmatrix defaultini::NewGrid(double value) {
    gridmatrix g = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int r = firstRow; r <= lastRow; ++r) std::fill(g[r] + 1, g[r] + ncols + 1, value);
    return g;
}

void defaultini::WriteMadeGrid(int index) {
    const gridtableentry& e = Entry(index);
    WriteGrid(e.outputName, e.grid, writeAscii, writeDouble, writeNetcdf);
}

// Makes CoordX and CoordY where the registry has none (index 0); a grid already there is neither
// changed nor written. Regular spacing comes first, then the sums over varying cell sizes, then
// the nodata mask.
void defaultini::MakeCoordinateGrids() {
    const char* head = "FATAL: no free grid found in memory (at position ";
    int xIndex = GetGridIndex("CoordX", false), yIndex = GetGridIndex("CoordY", false);
    const bool makeX = xIndex == 0, makeY = yIndex == 0;
    if (!makeX && !makeY) return;
    gridmatrix X = nullptr, Y = nullptr;
    if (makeX) {
        X = NewGrid(nodata);
        xIndex = RegisterMadeGrid(DerivedGridName(".$cx"), X, "CoordX", head, ")");
    }
    if (makeY) {
        Y = NewGrid(nodata);
        yIndex = RegisterMadeGrid(DerivedGridName(".$cy"), Y, "CoordY", head, ")");
    }
    const double c = cellsize;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int col = 1; col <= ncols; ++col) {
            if (X) X[r][col] = xllcorner + (col - 1) * c;
            // Rows count from the north, so row nrows lies at yllcorner. With 4 rows, a cell size
            // of 10 and yllcorner 100, row 1 gets 130.
            if (Y) Y[r][col] = yllcorner + (nrows - r) * c;
        }
    }
    // Cell widths and heights that vary from cell to cell accumulate from the lower-left corner.
    const int wx = GetGridIndex("CellSizeX", false), hy = GetGridIndex("CellSizeY", false);
    gridmatrix W = wx ? Entry(wx).grid : nullptr, H = hy ? Entry(hy).grid : nullptr;
    // The uniform cell size stands in where the width grid, its row or a value above nodata is
    // absent.
    auto width = [&](int r, int col) { return (W && W[r] && W[r][col] > nodata) ? W[r][col] : c; };
    auto height = [&](int r, int col) { return (H && H[r] && H[r][col] > nodata) ? H[r][col] : c; };
    const int last = lastRow;
    if (X && last >= firstRow) {
        const int f = rowExtents.size() > static_cast<size_t>(last) ? rowExtents[static_cast<size_t>(last)].first : 1;
        if (f >= 1)
            for (int col = std::max(f + 1, 2); col <= ncols; ++col) X[last][col] = X[last][col - 1] + width(last, col - 1);
    }
    // Runs upwards because a row's Y builds on the finished row below; row lastRow keeps its
    // regular value as the seed. Heights of 10 and 12 in the two lowest rows, from the bottom, put
    // the next two rows 10 and 22 above it.
    for (int r = last - 1; r >= firstRow; --r) {
        if (X) {
            X[r][1] = xllcorner;
            for (int col = 2; col <= ncols; ++col) X[r][col] = X[r][col - 1] + width(r, col - 1);
        }
        if (Y)
            for (int col = 1; col <= ncols; ++col) Y[r][col] = Y[r + 1][col] + height(r + 1, col);
    }
    gridmatrix zoneGrid = Entry(1).grid;
    // Masking has to wait until the sums are done, or a masked cell would pass its nodata value on
    // to the cells built on it.
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int col = 1; col <= ncols; ++col) {
            if (zoneGrid[r] && zoneGrid[r][col] != nodata) continue;
            if (X) X[r][col] = nodata;
            if (Y) Y[r][col] = nodata;
        }
    }
    if (makeX) WriteMadeGrid(xIndex);
    if (makeY) WriteMadeGrid(yIndex);
}

// Sets one cell, in place, to the mean of those of its eight neighbours that hold data. With no
// such neighbour the cell keeps its value, so a later pass can try again.
void defaultini::FillFromNeighbours(int row, int column, gridmatrix grid, bool angles) const {
    double sum = 0, sumSin = 0, sumCos = 0;
    int n = 0;
    for (int r = row - 1; r <= row + 1; ++r) {
        if (r < 1 || r > nrows || !grid[r]) continue;
        for (int c = column - 1; c <= column + 1; ++c) {
            if ((r == row && c == column) || c < 1 || c > ncols) continue;
            const double v = grid[r][c];
            if (v == nodata) continue;
            ++n;
            if (angles) {
                sumSin += std::sin(v / kDegreesPerRadian);
                sumCos += std::cos(v / kDegreesPerRadian);
            } else {
                sum += v;
            }
        }
    }
    if (n == 0) return;
    if (!angles) {
        grid[row][column] = sum / n;
        return;
    }
    // Mean direction: 350 and 10 degrees give 0, not 180.
    double a = std::atan2(sumSin, sumCos) * kDegreesPerRadian;
    // atan2 gives -180 to 180, so -90 becomes 270. A tiny negative angle can round to exactly 360
    // here, which the next line turns into 0.
    if (a < 0) a += 360;
    if (a >= 360) a -= 360;
    grid[row][column] = a;
}

// Derives slope and aspect in degrees from the elevation model, which must sit in entry 2 under
// its exact identifier; otherwise nothing is set. Registered slope or aspect grids are taken over
// as they are, and only a missing one is computed.
void defaultini::make_Slope_and_Aspect() {
    if (!Entry(2).inUse || Entry(2).identifier != "[elevation_model]" || !Entry(2).grid) return;
    elevationIndex = 2;
    elevationGrid = Entry(2).grid;
    slopeIndex = GetGridIndex("slope_angle", false);
    aspectIndex = GetGridIndex("slope_aspect", false);
    if (slopeIndex > 0) slopeGrid = Entry(slopeIndex).grid;
    if (aspectIndex > 0) aspectGrid = Entry(aspectIndex).grid;
    if (slopeIndex > 0 && aspectIndex > 0) return;
    const bool makeSlope = slopeIndex == 0, makeAspect = aspectIndex == 0;
    const std::string& demFile = Entry(2).fileName;
    if (makeSlope) {
        slopeGrid = NewGrid(nodata);
        slopeIndex = RegisterMadeGrid(SuffixedName(demFile, ".$sl", ".$sl"), slopeGrid, "slope_angle",
                                      "FATAL: no free grid found in memeory (at position ", ")");
    }
    if (makeAspect) {
        aspectGrid = NewGrid(nodata);
        aspectIndex = RegisterMadeGrid(SuffixedName(demFile, ".$ex", ".$ex"), aspectGrid, "slope_aspect",
                                       "FATAL: no free grid left (at position ", ")\n");
    }
    *msg << "calculating the lokal topography (aspect, slope ...).. " << "[end-entry]";
    gridmatrix z = elevationGrid;
    // Null marks a grid that was already present, so the loops below leave its values alone.
    gridmatrix S = makeSlope ? slopeGrid : nullptr;
    gridmatrix A = makeAspect ? aspectGrid : nullptr;
    const double twoC = 2 * cellsize;
    // Border rows and columns start as nodata (NewGrid) and are filled below.
    for (int r = std::max(firstRow, 2); r <= std::min(lastRow, nrows - 1); ++r) {
        for (int c = 2; c <= ncols - 1; ++c) {
            const double zn = z[r - 1][c], zs = z[r + 1][c], zw = z[r][c - 1], ze = z[r][c + 1];
            double slope = nodata, aspect = nodata;
            // A cell without its own elevation gets no slope either.
            if (z[r][c] != nodata && zn != nodata && zs != nodata && zw != nodata && ze != nodata) {
                const double dx = (ze - zw) / twoC;
                const double dy = (zn - zs) / twoC;
                slope = (dx == 0 && dy == 0) ? 0 : std::atan(std::sqrt(dx * dx + dy * dy)) * kDegreesPerRadian;
                // Aspect is the downhill direction, clockwise from north. Ground rising to the
                // east (dx > 0, dy = 0) gives 180 - 0 + 90 = 270, facing west. The dx = 0 case
                // avoids the division: higher ground in the north gives 180, and flat ground gets
                // 0 like a north slope.
                if (dx != 0) aspect = 180 - std::atan(dy / dx) * kDegreesPerRadian + 90 * (dx / std::fabs(dx));
                else aspect = dy > 0 ? 180 : 0;
            }
            if (S) S[r][c] = slope;
            if (A) A[r][c] = aspect;
        }
    }
    // Border cells and cells next to nodata take their neighbours' values; the second
    // pass reaches cells whose neighbours were filled in the first.
    for (int pass = 0; pass < 2; ++pass) {
        // Values are written in place, so a cell later in the scan already sees those filled
        // earlier in the same pass.
        for (int r = firstRow; r <= lastRow; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (z[r][c] == nodata) continue;
                if (A && A[r][c] == nodata) FillFromNeighbours(r, c, A, true);
                if (S && S[r][c] == nodata) FillFromNeighbours(r, c, S, false);
            }
        }
    }
    if (makeAspect) WriteMadeGrid(aspectIndex);
    if (makeSlope) WriteMadeGrid(slopeIndex);
}

// Points iceFirnGrid at the registered grid or leaves it null, which users of the pointer have to
// expect. Clearing it first keeps a repeated call from leaving an old pointer behind.
void defaultini::check_ice_firn_grid() {
    iceFirnGrid = nullptr;
    gridTable->askedFor.insert("ice_firn");
    int i = 1;
    for (; i <= GRIDTABLE_LAST; ++i) {
        const gridtableentry& e = Entry(i);
        // The first unused entry ends the search, so a grid behind a gap would not be found. With
        // three entries in use and no ice grid, the message reports position 4.
        if (!e.inUse) break;
        if (e.identifier == "ice_firn") {
            iceFirnGrid = e.grid;
            return;
        }
    }
    *msg << "INFO: ice-grid not found in memory (at position " << i << ")" << "[end-entry]";
}
