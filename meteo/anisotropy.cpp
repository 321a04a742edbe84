// The rotated frame of an anisotropic input: exponent code, validation of the
// ellipse, rotated station coordinates and the rotated cell-coordinate grids.
#include <algorithm>
#include <cmath>

#include "framework/messagestream.h"
#include "meteo/meteointerpol.h"

namespace {
// Half pi in radians, rounded up in the twelfth decimal, so a slope of exactly 90 degrees
// converted to radians still passes the range check.
constexpr double kHalfPi = 1.570796326795;

bool HasStationFrame(int method) { return method != METHOD_REGRESSION && method != METHOD_READ_GRID; }
}  // namespace

void meteointerpol::SetupAnisotropy() {
    // Thousandths of the exponent, rounded down: a weight of 2 gives 2000, the code for which the
    // reach tests compare squared distances. It is set before the return below, so every method
    // gets it.
    exponentCode = static_cast<int>(std::floor(1000 * idwWeight));
    if (!HasStationFrame(method)) return;
    for (int f = 0; f < fileCount; ++f) {
        if (anisotropySlope < -kHalfPi || anisotropySlope > kHalfPi)
            Fatal("FATAL: anisotropy slope has to range from -90 to +90 degree \n", 54);
        if (anisotropyRatio <= 0 || anisotropyRatio > 1)
            Fatal("FATAL: ratio of anisotropy has to range from +1 to >0 liegen", 54);
        stationfile& s = files[f];
        // Stations count from 1, so each array has an unused entry 0. At a ratio of 1 the
        // coordinates are plain copies and the radius stays 0.
        s.xr.assign(s.count + 1, 0.0);
        s.yr.assign(s.count + 1, 0.0);
        s.radius.assign(s.count + 1, 0.0);
        for (int i = 1; i <= s.count; ++i) {
            if (anisotropyRatio < 1) {
                stationkernels::RotatePoint(s.x[i], s.y[i], xllcorner, yllcorner, anisotropySlope, s.xr[i], s.yr[i],
                                            s.radius[i]);
            } else {
                s.xr[i] = s.x[i];
                s.yr[i] = s.y[i];
            }
        }
    }
}

void meteointerpol::MakeRotatedCoordinates() {
    if (!(anisotropyRatio < 1) || !HasStationFrame(method)) return;
    const std::string xName = "CoordXRot_" + name, yName = "CoordYRot_" + name;
    // Each grid takes a free entry of its own.
    coordXRot = matrix(firstRow, lastRow, 1, ncols, nrows);
    const int ix = FreeGridIndex(1);
    RegisterGrid(ix, xName, coordXRot, nullptr, 0, xName, 0, firstRow, lastRow);
    coordXRotIndex = ix;
    coordYRot = matrix(firstRow, lastRow, 1, ncols, nrows);
    // Asked for only after the first grid is registered, since until then that grid's entry still
    // counts as free.
    const int iy = FreeGridIndex(1);
    RegisterGrid(iy, yName, coordYRot, nullptr, 0, yName, 0, firstRow, lastRow);
    coordYRotIndex = iy;
    for (int i = firstRow; i <= lastRow; ++i) {
        // A row without coordinates still gets nodata in both grids, so no cell is left unset.
        if (!coordX[i] || !coordY[i]) {
            for (int j = 1; j <= ncols; ++j) coordXRot[i][j] = coordYRot[i][j] = nodata;
            continue;
        }
        for (int j = 1; j <= ncols; ++j) {
            if (coordX[i][j] == nodata) {
                coordXRot[i][j] = coordYRot[i][j] = nodata;
                continue;
            }
            double r;
            stationkernels::RotatePoint(coordX[i][j], coordY[i][j], xllcorner, yllcorner, anisotropySlope,
                                        coordXRot[i][j], coordYRot[i][j], r);
        }
    }
}

// Bounds the cells that have a zone, in the rotated frame if its grids exist and otherwise in the
// plain one. Stations tested against the box must be in the same frame. Without such a cell
// haveReachBox stays false.
void meteointerpol::ComputeReachBox() {
    const gridmatrix gx = coordXRot ? coordXRot : coordX;
    const gridmatrix gy = coordYRot ? coordYRot : coordY;
    haveReachBox = false;
    for (int i = firstRow; i <= lastRow; ++i) {
        if (!gx[i] || !gy[i] || !zoneGridRef[i]) continue;
        for (int j = RowFirst(i); j <= RowLast(i); ++j) {
            if (zoneGridRef[i][j] == nodata) continue;
            const double x = gx[i][j], y = gy[i][j];
            if (!haveReachBox) {
                reachMinX = reachMaxX = x;
                reachMinY = reachMaxY = y;
                haveReachBox = true;
            } else {
                reachMinX = std::min(reachMinX, x);
                reachMaxX = std::max(reachMaxX, x);
                reachMinY = std::min(reachMinY, y);
                reachMaxY = std::max(reachMaxY, y);
            }
        }
    }
}

// One station that reaches the farthest corner serves every cell, so the first such station
// settles it. False only means that no single station covers the whole box; several together still
// might. With a box of 0 to 10 both ways, a ratio of 1 and a station at (2, 3), dx is 8, dy is 7
// and d2 is 113, so a maximum distance of 11 is enough and 10 is not.
bool meteointerpol::EveryCellInReach(const stationkernels::stationset& s) const {
    if (!haveReachBox) return true;
    for (int i = 0; i < s.n; ++i) {
        // The farthest point of the box from a station is one of its corners.
        const double dx = std::max(std::fabs(s.x[i] - reachMinX), std::fabs(s.x[i] - reachMaxX)) * anisotropyRatio;
        const double dy = std::max(std::fabs(s.y[i] - reachMinY), std::fabs(s.y[i] - reachMaxY));
        // Squared distances below 1 count as 1.
        const double d2 = std::max(dx * dx + dy * dy, 1.0);
        const bool inReach = exponentCode == 2000 ? d2 <= maxDistanceCompare : std::sqrt(d2) <= maxDistance;
        if (inReach) return true;
    }
    return false;
}

// Stricter than EveryCellInReach: a single station short of the farthest corner gives false.
// Exponent codes other than 2000 and a missing box also give false, while an empty set with a box
// gives true.
bool meteointerpol::EveryStationInReach(const stationkernels::stationset& s, double xScale) const {
    if (!haveReachBox || exponentCode != 2000) return false;
    for (int i = 0; i < s.n; ++i) {
        const double dx = std::max(std::fabs(s.x[i] - reachMinX), std::fabs(s.x[i] - reachMaxX)) * xScale;
        const double dy = std::max(std::fabs(s.y[i] - reachMinY), std::fabs(s.y[i] - reachMaxY));
        // A margin keeps rounding in the kernel's own distance from mattering.
        if (!(std::max(dx * dx + dy * dy, 1.0) * (1 + 1e-9) <= maxDistanceCompare)) return false;
    }
    return true;
}

// Returns the first station in file order, or 0 if there is none. The offsets are signed and the
// bounds exclusive: with x0 100 and dx2 5, a station at 105 is outside. Only the first station
// file is searched.
int meteointerpol::FindStationInWindow(double x0, double y0, double dx1, double dx2, double dy1, double dy2) const {
    const stationfile& s = files[0];
    for (int i = 1; i <= s.count; ++i) {
        // Plain coordinates serve as long as SetupAnisotropy has not filled the rotated ones.
        const double xr = s.xr.empty() ? s.x[i] : s.xr[i];
        const double yr = s.yr.empty() ? s.y[i] : s.yr[i];
        if (x0 + dx1 < xr && xr < x0 + dx2 && y0 + dy1 < yr && yr < y0 + dy2) return i;
    }
    return 0;
}

int meteointerpol::AnyFlagSet(const int* flags, int n) const {
    // Flags count from 1; entry 0 is not read, and n of 0 gives 0.
    for (int i = 1; i <= n; ++i)
        if (flags[i] != 0) return 1;
    return 0;
}
