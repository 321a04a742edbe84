// Grid geometry from the zone grid, the zone table of the domain and the cell sizes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/gridfile_io.h"
#include "framework/sigint_guard.h"
#include "settings/defaultini.h"
#include "framework/output_files.h"

// Takes the geometry from the header of the zone grid alone; the cells are read later by
// ReadDomainGrids. The members are assigned only after the last check, so a throw leaves the
// earlier geometry in place.
void defaultini::ReadGridGeometry() {
    SigintGuard guard(SigintGuard::Reset);
    const std::string file = InputPath(Entry(1).fileName);
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        *msg << "FATAL: error opening " << file << "[end-entry]";
        throw 21;
    }
    NoteInputFile(file);
    // Holds a reference to the pointer, not a copy, so every throw below closes the file, and
    // setting f to null further down disarms it.
    struct Closer {
        FILE*& f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } closer{f};
    double v[12] = {0};
    double binaryValueBytes = 8;
    // Seven bytes are enough for a three-byte mark followed by the four characters the header test
    // needs.
    unsigned char head[7] = {0};
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::rewind(f);
    // An ASCII grid may begin with a UTF-8 byte-order mark, which is skipped.
    const size_t bom = gridfile::ByteOrderMark(head, got);
    const bool ascii = got >= 4 + bom && gridfile::BeginsAsciiGridHeader(head + bom);
    if (ascii) {
        std::fseek(f, static_cast<long>(bom), SEEK_SET);
        char word[64];
        bool centre[2] = {false, false};
        for (int i = 0; i < 6; ++i) {
            // The width 63 leaves room for the terminator in word. Values are taken by position,
            // so the header lines must come in the order columns, rows, x, y, cell size, nodata.
            if (std::fscanf(f, "%63s%lf", word, &v[i]) != 2) {
                *msg << "FATAL: error reading " << file << "[end-entry]";
                throw 22;
            }
            // A centre-registered header names the centre of the lower-left cell.
            if (i == 2 || i == 3) {
                std::string w(word);
                for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (w == "xllcenter" || w == "yllcenter") centre[i - 2] = true;
            }
        }
        // Done after the loop because the cell size is read after the two coordinates. With a
        // centre at 50 and a cell size of 100 the corner becomes 0.
        if (centre[0]) v[2] -= v[4] / 2;
        if (centre[1]) v[3] -= v[4] / 2;
    } else {
        // A binary header is 12 numbers, recognised by its sixth being exactly -9999. Doubles are
        // tried first, then the same bytes are read again as floats.
        size_t n = std::fread(v, sizeof(double), 12, f);
        if (n >= 6 && v[5] == -9999.0) {
            if (n < 12) {
                *msg << "FATAL: error reading double value from the header of " << file << "[end-entry]";
                throw 22;
            }
        } else {
            std::rewind(f);
            binaryValueBytes = 4;
            float fl[12];
            size_t m = std::fread(fl, sizeof(float), 12, f);
            if (m < 6 || fl[5] != -9999.0f) {
                *msg << "FATAL: could not recognise file format (ascii, double or double) for " << file
                     << "[end-entry]";
                throw 22;
            }
            // All 12 numbers are required even though six were enough to recognise the format.
            // With m = 8 the loop copies eight values and stops with a message about #9.
            for (size_t i = 0; i < 12; ++i) {
                if (i >= m) {
                    *msg << "FATAL: error reading double value #" << static_cast<int>(i + 1)
                         << " from the header of " << file << "[end-entry]";
                    throw 22;
                }
                v[i] = fl[i];
            }
        }
    }
    // A header asking for more cells than the file could hold is refused before
    // anything is allocated from it: binary values take 4 or 8 bytes, ASCII values at
    // least two characters but the last one.
    long long fileBytes = -1;
    if (fseeko(f, 0, SEEK_END) == 0) fileBytes = static_cast<long long>(ftello(f));
    // The product stays in double, since two large header values could overflow an integer here.
    const double cells = std::floor(v[0]) * std::floor(v[1]);
    const double valueBytes = ascii ? 2.0 : binaryValueBytes;
    // Binary files need (cells + 12) * valueBytes, so 10 by 10 floats need 112 * 4 = 448 bytes;
    // ASCII files need 2 * cells - 1, the header text not counted. When the size is unknown, or
    // the product is not positive or not finite, the decision is left to the geometry test below.
    if (fileBytes >= 0 && cells > 0 && std::isfinite(cells) &&
        cells * valueBytes - (ascii ? 1.0 : -12.0 * valueBytes) > static_cast<double>(fileBytes)) {
        *msg << "FATAL: error reading " << file << ": its header gives " << v[0] << " columns and " << v[1]
             << " rows, more cells than the file's " << fileBytes << " bytes can hold" << "[end-entry]";
        throw 22;
    }
    FILE* raw = f;
    // Cleared before the close, because a throw after a failed fclose would otherwise make Closer
    // close the same stream twice.
    f = nullptr;
    if (std::fclose(raw) != 0) {
        *msg << "FATAL: error closing grid " << file << "[end-entry]";
        throw 23;
    }
    // Refuse absurd geometry before anything is allocated from it.
    if (!(v[0] >= 1 && v[1] >= 1 && v[0] <= 1e6 && v[1] <= 1e6 && v[0] * v[1] <= 4e8) || !(v[4] > 0) ||
        !std::isfinite(v[2]) || !std::isfinite(v[3])) {
        *msg << "FATAL: error reading " << file << ": invalid grid geometry (ncols " << v[0] << ", nrows " << v[1]
             << ", cellsize " << v[4] << ")" << "[end-entry]";
        throw 22;
    }
    // The test above is written as a negated condition, so NaN is refused too and both conversions
    // to int stay in range. A fraction is dropped: 10.5 columns become 10.
    ncols = static_cast<int>(std::floor(v[0]));
    nrows = static_cast<int>(std::floor(v[1]));
    xllcorner = v[2];
    yllcorner = v[3];
    cellsize = v[4];
    // This value marks empty cells for the whole model and is compared exactly by the methods
    // below.
    nodata = v[5];
    firstRow = 1;
    lastRow = nrows;
}

// Needs the names registered by ReadGridList and the nrows set by ReadGridGeometry. Entries 1
// (zones) and 2 (elevation) are registered again, this time with their matrices.
void defaultini::ReadDomainGrids() {
    for (int e : {1, 2}) {
        gridtableentry& entry = Entry(e);
        gridmatrix g = nullptr;
        ReadGrid(entry.fileName, &g, 0, true, true, 0, false, true, false);
        std::string file = entry.fileName, ident = entry.identifier;
        RegisterGrid(e, file, g, nullptr, 0, ident, 0, 1, nrows);
    }
}

// Other ranks return without building a zone table here. The weights are those CheckCellSizes
// stores in cellWeights, so zone shares follow cell areas only if it has run before.
void defaultini::RankZones() {
    if (processRank != 0) return;
    RankZoneCodes(cellWeights);
}

// Works in two passes: the first collects the distinct codes and the data extent of each row, the
// second sums cells and weights once the codes are sorted. A null weights matrix, or a null row in
// it, counts each cell as 1.
void defaultini::RankZoneCodes(gridmatrix weights) {
    const gridtableentry& ze = Entry(1);
    gridmatrix g = ze.grid;
    *msg << "ranking zones from " << ze.fileName << " for " << ModuleName << "[end-entry]";
    rowExtents.assign(static_cast<size_t>(nrows) + 1, rowextent{});
    // Record 0 is kept for the whole domain, so zones start at 1 and a 0 in map can mean a code
    // not met yet.
    std::vector<zonerecord> rec(1);
    std::vector<int32_t> map(MAX_ZONE_CODE + 1, 0);
    int n = 0, largest = 0;
    for (int r = 1; r <= nrows; ++r) {
        if (!g[r]) continue;
        for (int c = 1; c <= ncols; ++c) {
            const double v = g[r][c];
            if (v == nodata) continue;
            // Columns start at 1, so 0 marks a row without data so far. Nodata cells may still lie
            // between first and last, which is why the second pass tests for them again.
            if (rowExtents[r].first == 0) rowExtents[r].first = c;
            rowExtents[r].last = c;
            // Fractions are cut off, so 7.9 belongs to zone 7. The negated range test also refuses
            // NaN, which must not reach the conversion to an array index.
            const double code = std::trunc(v);
            if (!(code >= 0 && code <= MAX_ZONE_CODE)) {
                *msg << "FATAL: invalid zone code in " << ze.fileName << "!\n (codes has to be between 0 and "
                     << MAX_ZONE_CODE << ")!" << "[end-entry]";
                throw 3;
            }
            const int ci = static_cast<int>(code);
            if (map[ci] == 0) {
                if (n + 1 > MAX_ZONES) {
                    *msg << "FATAL: too much zones in " << ze.fileName << ", (max. " << MAX_ZONES << ")!"
                         << "[end-entry]";
                    throw 4;
                }
                map[ci] = ++n;
                zonerecord z;
                z.code = ci;
                rec.push_back(z);
                largest = std::max(largest, ci);
            }
        }
    }
    // Bubble sort by code, keeping the code map in step. Codes are distinct, so a
    // sort of the codes followed by renumbering gives the same table.
    std::sort(rec.begin() + 1, rec.end(), [](const zonerecord& a, const zonerecord& b) { return a.code < b.code; });
    // Codes met in the order 30, 10, 20 were numbered 1, 2, 3; after the sort 10 maps to 1, 20 to
    // 2 and 30 to 3. Without this step the second pass would add cells to the wrong records.
    for (int k = 1; k <= n; ++k) map[static_cast<int>(rec[k].code)] = k;
    for (int r = 1; r <= nrows; ++r) {
        if (!g[r]) continue;
        // A row without data has the extent 0 to 0; the test c > 0 ends the loop before column 0
        // is touched.
        for (int c = rowExtents[r].first; c <= rowExtents[r].last && c > 0; ++c) {
            const double v = g[r][c];
            if (v == nodata) continue;
            zonerecord& z = rec[map[static_cast<int>(std::trunc(v))]];
            const double w = (weights && weights[r]) ? weights[r][c] : 1.0;
            z.cellCount += 1;
            z.weightSum += w;
            z.weightSum2 += w;
        }
    }
    double W = 0;
    for (int k = 1; k <= n; ++k) W += rec[k].weightSum;
    // Must come before the shares are computed, as they divide by W.
    if (n == 0 || W == 0) {
        *msg << "FATAL: all cells in the zone grid " << ze.fileName << " are NODATA!" << "[end-entry]";
        throw 7;
    }
    for (int k = 1; k <= n; ++k) rec[k].share = rec[k].weightSum / W;
    rec[0] = zonerecord{};
    // Record 0 carries the area of the domain instead of a share: W = 400 with a cell size of 100
    // gives 400 * 10000 / 1000000 = 4, square kilometres if the cell size is in metres.
    rec[0].share = W * cellsize * cellsize / 1000000.0;
    zoneTable.count = n;
    zoneTable.largestCode = largest;
    zoneTable.records = std::move(rec);
    // The table is cut after the largest code found, so a code above largestCode has no element in
    // it. Codes below it that no cell holds give 0.
    zoneTable.codeToIndex.assign(map.begin(), map.begin() + largest + 1);
    zones = &zoneTable;
    extents = &rowExtents;
    zoneCount = n;
    largestZoneCode = largest;
}

// Completes the grids of cell width, cell height and relative area so that x * y = rel * cellsize
// * cellsize in each data cell. Grids that are given are checked, the others are computed. Needs
// the zone grid and the geometry.
void defaultini::CheckCellSizes() {
    struct Given {
        const char* id;
        const char* suffix;
        int index = 0;
        bool given = false;
        gridmatrix grid = nullptr;
    } g[3] = {{"CellSizeX", ".$csx"}, {"CellSizeY", ".$csy"}, {"RelCellArea", ".$rca"}};
    for (auto& x : g) {
        // Index 0 means that no such grid is registered; a matrix is then created and registered
        // under the same identifier.
        if (int i = GetGridIndex(x.id, false)) {
            x.index = i;
            x.given = true;
            x.grid = Entry(i).grid;
        } else {
            x.grid = matrix(firstRow, lastRow, 1, ncols, nrows);
            x.index = RegisterDerivedGrid(DerivedGridName(x.suffix), x.grid, x.id);
        }
    }
    *msg << "Checking cell sizes for variable Cells..." << "[end-entry]";
    Given &X = g[0], &Y = g[1], &R = g[2];
    gridmatrix zones = Entry(1).grid;
    const double c2 = cellsize * cellsize;
    // Only one cell size given and no relative area: the other size is taken as the
    // nominal cell size, so every created grid is determined.
    const bool fillRelative = !R.given;
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            const bool data = zones[r] && zones[r][c] != nodata;
            if (!data) {
                // Cells outside the zones become nodata in all three grids, including those that
                // were given.
                X.grid[r][c] = Y.grid[r][c] = R.grid[r][c] = nodata;
                continue;
            }
            double& x = X.grid[r][c];
            double& y = Y.grid[r][c];
            double& rel = R.grid[r][c];
            // With only x = 50 given and a cell size of 100, rel = 50 * 100 / 10000 = 0.5, and the
            // branch below then gives y = 0.5 * 10000 / 50 = 100, the nominal size.
            if (fillRelative) {
                if (X.given && Y.given) rel = x * y / c2;
                else if (X.given) rel = x * cellsize / c2;
                else if (Y.given) rel = y * cellsize / c2;
                else rel = 1.0;
            }
            if (X.given && Y.given) {
                if (x == 0) {
                    *msg << "FATAL: cell size in x direction is zero at row " << r << ", column " << c
                         << ",\nread from " << GridText(X.index) << "\n" << "[end-entry]";
                    throw 66;
                }
                // The tolerance is absolute, on the ratio. With x = 100 and cell size 100, y =
                // 100.0005 gives 1.000005 and passes against rel = 1, while y = 100.01 gives
                // 1.0001 and stops the run.
                if (R.given && std::fabs(rel - x * y / c2) > 0.00001) {
                    *msg << "FATAL: Cell size Y (" << y << ", from " << GridOrigin(Y.index)
                         << ") times\ncell size X (" << x << ", from " << GridOrigin(X.index)
                         << ") \ndivided by the mean cell area is " << x * y / c2 << " and differs from \nthe "
                         << "relative grid cell size " << rel << " (from " << GridOrigin(R.index)
                         << ") by more than 0.001%%\n" << "[end-entry]";
                    throw 66;
                }
                if (!R.given) rel = x * y / c2;
            } else if (X.given) {
                if (x == 0) {
                    *msg << "FATAL: cell size in x direction is zero at row " << r << ", column " << c
                         << ",\nread from " << GridText(X.index) << "\n" << "[end-entry]";
                    throw 66;
                }
                // The zero test above protects this division. For x = 50, rel = 0.25 and a cell
                // size of 100, y is 50.
                y = rel * c2 / x;
            } else if (Y.given) {
                if (y == 0) {
                    *msg << "FATAL: cell size in y direction is zero at row " << r << ", column " << c
                         << ",\nread from " << GridText(Y.index) << "[end-entry]";
                    throw 66;
                }
                x = rel * c2 / y;
            } else {
                // Without either size the cell is taken as square: rel = 0.25 and a cell size of
                // 100 give sqrt(2500) = 50 for both sides.
                x = y = std::sqrt(c2 * rel);
            }
        }
    }
    // Both members refer to the one matrix of relative areas, so a change made through either
    // shows in the other.
    cellWeights = R.grid;
    RelCellArea = R.grid;
    // Each created grid is written once by the timed grid output, as with writecode 1.
    for (Given* x : {&R, &X, &Y}) {
        if (x->given) continue;
        gridtableentry& e = Entry(x->index);
        e.units = 1;
        ProcessGridOutput(x->index, 1, 0);
        // Set back so that the single write does not carry over to later calls of
        // ProcessGridOutput, such as those from WriteStandardGrids.
        e.units = 0;
    }
}

double defaultini::ComputeMaxElevation(int index) const {
    // Starts from nodata, so cells holding nodata never count; nodata when no cell exceeds it.
    gridmatrix g = Entry(index).grid;
    double best = nodata;
    if (!g) return best;
    for (int r = firstRow; r <= lastRow; ++r) {
        if (!g[r]) continue;
        // The limits keep the column within 1 to ncols; an extent of 0 to 0 becomes 1 to 0 and is
        // skipped. A NaN cell leaves best unchanged, because std::max keeps its first argument
        // when the comparison is false.
        for (int c = std::max(RowFirst(r), 1); c <= std::min(RowLast(r), ncols); ++c) best = std::max(best, g[r][c]);
    }
    return best;
}

// Goes through the whole basin before stopping, so that one message gives the number of holes and
// the first of them. Returns silently if either grid is absent.
void defaultini::CheckElevationModel() {
    // Every cell of the basin needs an elevation: a hole (nodata, or nan and inf, which
    // the grid reader turns into nodata) would enter the elevation corrections of the
    // inputs and the land-use courses as an altitude of -9999 m.
    gridmatrix z = Entry(2).grid;
    gridmatrix zone = Entry(1).grid;
    if (!z || !zone) return;
    long bad = 0;
    int badRow = 0, badCol = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        if (!zone[r]) continue;
        for (int c = std::max(RowFirst(r), 1); c <= std::min(RowLast(r), ncols); ++c) {
            if (zone[r][c] == nodata) continue;
            // A missing elevation row fails this test, so each zone cell in that row counts as a
            // hole.
            if (z[r] && std::isfinite(z[r][c]) && z[r][c] != nodata) continue;
            if (bad++ == 0) badRow = r, badCol = c;
        }
    }
    if (bad == 0) return;
    // The row itself may be missing, in which case there is no cell to read and nodata is
    // reported.
    const double v = z[badRow] ? z[badRow][badCol] : nodata;
    // The cell's coordinates as the grids "CoordX" and "CoordY" give them.
    char where[80];
    // Gives the lower-left corner of the cell, with row 1 at the top: in 10 rows of cell size 100,
    // row 10 lies at yllcorner and row 1 at yllcorner + 900.
    std::snprintf(where, sizeof where, " (x=%.10g, y=%.10g)", xllcorner + (badCol - 1) * cellsize,
                  yllcorner + (nrows - badRow) * cellsize);
    *msg << "FATAL: the elevation model " << Entry(2).fileName << " has no elevation for " << bad
         << (bad == 1 ? " cell" : " cells") << " of the zone grid " << Entry(1).fileName << "; the first is row "
         << badRow << ", column " << badCol << where << " holding "
         << (std::isfinite(v) ? "the nodata value " : "the value ") << v
         << " (a value that is no number is read as nodata): every cell of the basin needs an elevation"
         << "[end-entry]";
    // The cast fixes the thrown type as int, like the other throws here; a handler for int would
    // not catch an enum value.
    throw static_cast<int>(ERR_READ);
}
