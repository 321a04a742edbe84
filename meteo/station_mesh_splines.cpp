// Spline methods 7 and 8: the stations arranged as a mesh of rows and columns, the
// splines of each step's values onto the result grid (and, for method 8, onto a
// second grid of altitude gradients), and the cells' values with inverse distance
// where the splines have none. Also the check that the two station files of
// methods 6 and 8 hold the same stations.
#include <deque>
#include <vector>

#include "framework/messagestream.h"
#include "meteo/meteointerpol.h"

namespace {
// Value of a mesh node without a station value: missing for the splines, whatever
// the input's nodata bound.
constexpr double kNodeNodata = -9999;
}  // namespace

void meteointerpol::CheckSecondStationFile() {
    if (fileCount < 2 || (method != METHOD_BILINEAR_GRADIENTS && method != METHOD_SPLINE_GRADIENTS)) return;
    const stationfile& a = files[0];
    const stationfile& b = files[1];
    const char* head = "FATAL: \n------- Error 73 in Interpolation input data ---------\n";
    const char* tail = "------- Program terminated due to input data error ---------\n\n";
    if (a.count != b.count) {
        *msg << head << "meteorological station files " << b.name << " \nand " << a.name
             << " contain a different number of stations \n(" << b.count << " and " << a.count << ", resp.)\n"
             << "these data has to be identical in both files for interpolation method 6\n"
             << tail << "[end-entry]";
        throw 73;
    }
    for (int k = 1; k <= a.count; ++k) {
        if (a.altitude[k] == b.altitude[k] && a.x[k] == b.x[k] && a.y[k] == b.y[k]) continue;
        *msg << head << "Altitude and/or coordinates of station " << k
             << " are different in\nmeteorological station files " << b.name << "\nH: " << b.altitude[k]
             << ",\tX: " << b.x[k] << "\tY: " << b.y[k] << "\nand\n" << a.name << "\nH: " << a.altitude[k]
             << ",\tX: " << a.x[k] << "\tY: " << a.y[k] << "\n"
             << "These data has to be identical in both files for interpolation method 6\n"
             << tail << "[end-entry]";
        throw 73;
    }
}

void meteointerpol::StationMeshToGrid(int file) {
    if (method != METHOD_SPLINE && method != METHOD_SPLINE_GRADIENTS) return;
    const stationfile& s = files[file];
    const int n = s.count;

    // 1. Columns from west to east: the westernmost station left over starts a
    // column, which is walked south and then north through the mesh windows.
    std::vector<int> available(static_cast<size_t>(n) + 1, 1);
    available[0] = 0;
    std::vector<std::deque<int>> columns;
    while (AnyFlagSet(available.data(), n)) {
        int start = 0;
        for (int i = 1; i <= n; ++i)
            if (available[i] && (start == 0 || s.xr[i] < s.xr[start])) start = i;
        available[start] = 0;
        std::deque<int> column{start};
        for (int k = MeshNeighbour(start, MESH_SOUTH); k > 0 && available[k]; k = MeshNeighbour(k, MESH_SOUTH)) {
            available[k] = 0;
            column.push_back(k);
        }
        for (int k = MeshNeighbour(start, MESH_NORTH); k > 0 && available[k]; k = MeshNeighbour(k, MESH_NORTH)) {
            available[k] = 0;
            column.push_front(k);
        }
        columns.push_back(std::move(column));
    }

    // 2. Every column must be as long as the first.
    for (size_t c = 0; c < columns.size() || c == 0; ++c) {
        if (!columns.empty() && columns[c].size() == columns[0].size()) continue;
        *msg << "FATAL: Error converting the station coordinates into a grid:\nThe actual version of Pluvo-Vyl "
                "accepts only station meshs\nwith an equal number of more or less equally spaced stations\nin each "
                "column, whereas the total number of both, rows \nand columns, are each virtually unlimited\n"
             << "(station file " << s.name;
        if (columns.empty()) *msg << ": no stations)";
        else
            *msg << ": mesh column " << c + 1 << " from the west, starting at station " << columns[c].front()
                 << ", holds " << columns[c].size() << " stations, column 1 holds " << columns[0].size() << ")";
        *msg << "[end-entry]";
        throw 70;
    }

    // 3. The mesh matrices: node (r, c) is the r-th station of column c from the north.
    meshRows = static_cast<int>(columns[0].size());
    meshCols = static_cast<int>(columns.size());
    meshIndex = matrix(1, meshRows, 1, meshCols, meshRows);
    meshX = matrix(1, meshRows, 1, meshCols, meshRows);
    meshY = matrix(1, meshRows, 1, meshCols, meshRows);
    meshValues = matrix(1, meshRows, 1, meshCols, meshRows);
    meshSecond = matrix(1, meshRows, 1, meshCols, meshRows);
    for (int c = 1; c <= meshCols; ++c)
        for (int r = 1; r <= meshRows; ++r) {
            const int k = columns[static_cast<size_t>(c - 1)][static_cast<size_t>(r - 1)];
            meshIndex[r][c] = k;
            meshX[r][c] = s.xr[k];
            meshY[r][c] = s.yr[k];
            meshValues[r][c] = kNodeNodata;
            meshSecond[r][c] = nodata;
        }

    // 4. Method 8: the grid of the second file's spline.
    if (method == METHOD_SPLINE_GRADIENTS) {
        splineGrid2 = matrix(firstRow, lastRow, 1, ncols, nrows);
        for (int i = firstRow; i <= lastRow; ++i)
            for (int j = 1; j <= ncols; ++j) splineGrid2[i][j] = nodata;
    }

    // 5. The splines over the input's cell coordinates.
    const gridmatrix gx = coordXRot ? coordXRot : coordX;
    const gridmatrix gy = coordYRot ? coordYRot : coordY;
    splines = std::make_unique<TSplines>(meshX, meshY, gx, gy, meshRows, meshX[meshRows][1], meshY[meshRows][1],
                                         meshDX, meshDY, kNodeNodata, xllcorner, yllcorner, cellsize, meshCols, nrows,
                                         ncols, nodata, anisotropySlope, 1, zoneGridRef);
    splines->msg = msg;
}

void meteointerpol::PrepareSplineStep() {
    if (!splines) return;
    for (int f = 0; f < fileCount; ++f) {
        const stationfile& s = files[f];
        for (int r = 1; r <= meshRows; ++r)
            for (int c = 1; c <= meshCols; ++c) {
                const int k = static_cast<int>(meshIndex[r][c]);
                const bool valid = k >= 1 && k <= s.count && !(s.value[k] < -bound);
                meshValues[r][c] = valid ? s.value[k] : kNodeNodata;
            }
        splines->PrepareColumnSplines(meshValues, meshSecond);
        splines->InterpolateMesh(meshValues, meshSecond, f == 0 ? resultGrid : splineGrid2);
    }
}

void meteointerpol::SplineRow(int row, int c0, int c1, const unsigned char* active, double* res) const {
    const gridmatrix gx = coordXRot ? coordXRot : coordX;
    const gridmatrix gy = coordYRot ? coordYRot : coordY;
    const double missing = -bound - 1;
    const bool gradients = method == METHOD_SPLINE_GRADIENTS;
    const double* g = gradients ? splineGrid2[row] : nullptr;
    for (int j = c0; j <= c1; ++j) {
        if (!active[j]) continue;
        if (!gradients) {
            if (res[j] == nodata) res[j] = stationkernels::EvaluatePoint(meshFallback[0], gx[row][j], gy[row][j], 0);
            continue;
        }
        double k = res[j], gradient = g[j];
        if (k == nodata || gradient == nodata) {
            k = stationkernels::EvaluatePoint(meshFallback[0], gx[row][j], gy[row][j], 0);
            gradient = stationkernels::EvaluatePoint(meshFallback[1], gx[row][j], gy[row][j], 0);
            if (k < -bound || gradient < -bound) {
                res[j] = missing;
                continue;
            }
        }
        res[j] = gradient * elevation[row][j] + k;
    }
}

void meteointerpol::ReleaseStationMesh() {
    splines.reset();
    for (gridmatrix* m : {&meshIndex, &meshX, &meshY, &meshValues, &meshSecond}) {
        if (*m) free_matrix(*m, 1, meshRows, 1, meshCols);
        *m = nullptr;
    }
    if (splineGrid2) free_matrix(splineGrid2, firstRow, lastRow, 1, ncols);
    splineGrid2 = nullptr;
    meshRows = meshCols = 0;
}

double meteointerpol::MeshValueAtPoint(double* work, int row, int col, double xr, double yr, double z) {
    const double missing = -bound - 1;
    double base, gradient = 0;
    if (method == METHOD_BILINEAR || method == METHOD_BILINEAR_GRADIENTS) {
        base = BilinearValue(0, row, col, work, xr, yr);
        if (method == METHOD_BILINEAR) return base;
        gradient = BilinearValue(1, row, col, work, xr, yr);
        // the elevation model in the containing cell; the point's own elevation
        // where the model has no value there
        const double* e = elevation ? elevation[row] : nullptr;
        if (e && e[col] != nodata) z = e[col];
    } else {
        // the station nearest to the centre of the containing cell
        const double cx = xllcorner + (col - 0.5) * cellsize, cy = yllcorner + (nrows - row + 0.5) * cellsize;
        base = ThiessenValue(0, work, cx, cy);
        if (method == METHOD_SPLINE) return base;
        gradient = ThiessenValue(1, work, cx, cy);
    }
    if (base < -bound || gradient < -bound) return missing;
    return gradient * z + base;
}
