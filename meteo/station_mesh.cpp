// Station meshes: orientation of a regular mesh of stations, its mean spacings,
// the four corner stations of every cell and the bilinear value of a cell
// (methods 5 and 6), with the anisotropic inverse distance value as fallback.
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/messagestream.h"
#include "meteo/meteointerpol.h"

namespace {
// Interpolates from stations that lie on a regular, possibly tilted mesh. The direction of the
// mesh is estimated first, from the unrotated coordinates; the spacings, the corner search and the
// bilinear weights use the rotated ones (xr, yr), which must therefore be filled before the
// spacings are computed. The spacings and the tolerance set with them size the windows in which
// corner stations are sought, and the resulting corner table must exist before cells are
// evaluated. A cell without usable corners falls back to inverse distance weighting, either
// directly or through a kernel set up before the rows of a step.
constexpr double kPi = 3.14159265359;
constexpr double kHalfPi = 1.570796326795;
}  // namespace

// Lets the stations vote: each contributes the direction to one neighbour, and the directions in
// the fullest 10-degree bin are averaged. A few irregular stations thus do not tilt the result, as
// they would in a mean over all directions.
void meteointerpol::DetectMeshOrientation() {
    if (method < METHOD_BILINEAR || method > METHOD_SPLINE_GRADIENTS) return;
    const stationfile& s = files[0];
    const int n = s.count;
    std::vector<int> neighbour(static_cast<size_t>(n) + 1, -9999);
    std::vector<double> distance(static_cast<size_t>(n) + 1, -9999), degrees(static_cast<size_t>(n) + 1, 0);
    std::vector<int> bin(static_cast<size_t>(n) + 1, -1);
    int histogram[18] = {0};

    // 1. Neighbour of each station: the nearest one that does not already name this
    // station as its own neighbour, unless the nearest is within 1 % of it.
    for (int i = 1; i <= n; ++i) {
        double best = -1, candidateDistance = -1;
        int candidate = -9999;
        for (int j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = s.x[j] - s.x[i], dy = s.y[j] - s.y[i];
            const double e = dx * dx + dy * dy;
            if (best < 0 || e < best) {
                candidate = j;
                candidateDistance = e;
                // Avoids counting a pair twice. With only two stations, station 1 takes 2; station
                // 2 then finds that 1 already names it, keeps no neighbour and casts no vote.
                if (neighbour[j] != i) {
                    neighbour[i] = j;
                    best = e;
                }
            }
        }
        // Both are squared distances, so the factor 1.01 is about 0.5 % in length. When the
        // substitute is farther than that, the closer candidate is used although the pair then
        // votes twice.
        if (best > 0 && best > 1.01 * candidateDistance) {
            neighbour[i] = candidate;
            best = candidateDistance;
        }
        if (neighbour[i] > 0) distance[i] = std::sqrt(best);
    }

    // 2. Direction to the neighbour, folded to [-90, 90] degrees, in 10-degree bins.
    for (int i = 1; i <= n; ++i) {
        const int j = neighbour[i];
        if (j <= 0) continue;
        double a = std::atan2(s.y[j] - s.y[i], s.x[j] - s.x[i]);
        // A direction and its opposite describe the same mesh line: 170 degrees becomes -10.
        if (a > kHalfPi) a -= kPi;
        if (a < -kHalfPi) a += kPi;
        degrees[i] = a * 180 / kPi;
        // Adding 365 centres the bins on multiples of 10 and keeps the operand positive; the
        // modulo 18 joins opposite directions. Thus 3 and -3 degrees give bin 0, -10 gives 355 /
        // 10 = 35 and bin 17, and both 90 and -90 give bin 9.
        bin[i] = static_cast<int>(std::fmod(degrees[i] + 365, 360) / 10) % 18;
        ++histogram[bin[i]];
    }

    // 3. Dominant bin (the lowest wins ties) and 4. the mean direction within it.
    int b = 0;
    for (int k = 1; k < 18; ++k)
        if (histogram[k] > histogram[b]) b = k;
    double sum = 0;
    int counted = 0;
    for (int i = 1; i <= n; ++i) {
        if (bin[i] != b) continue;
        // Brings the angle to the scale of the bin centres, 0 to 180, so that -10 becomes 170 for
        // bin 17. Bin 0 straddles the seam: -3 becomes 177 and is put back to -3, otherwise it
        // would spoil the mean.
        double f = std::fmod(degrees[i] + 360, 180);
        if (b == 0) {
            if (f > 5) f -= 180;
            else if (f < -5) f += 180;
        }
        if (b * 10 - 5 <= f && f <= b * 10 + 5) {
            sum += f;
            ++counted;
        }
    }

    // 5. The mesh direction becomes the anisotropy angle of the rotated frame.
    anisotropySlope = 0;
    anisotropyRatio = 1;
    if (counted > 0) {
        double mean = sum / counted;
        // The mesh has two perpendicular axes, so a mean of 80 degrees describes the same mesh as
        // -10.
        if (mean > 45) mean -= 90;
        if (std::fabs(mean) > 0.001) {
            anisotropySlope = mean;
            anisotropyRatio = 0.995;
        }
    }
}

// For each station takes the nearest one in the 90-degree sector towards positive x and the
// nearest towards positive y, then averages each kind. Looking only in the positive directions
// counts a neighbouring pair once; stations on the far edge have no such neighbour and do not
// enter the mean. A spacing stays -9999 when no station has one.
void meteointerpol::ComputeAverageStationDistance() {
    meshTolerance = 0.25;
    *msg << "calculating average horizontal and vertical distance to the next station..." << "[end-entry]";
    const stationfile& s = files[0];
    double sumX = 0, sumY = 0;
    int nX = 0, nY = 0;
    for (int i = 1; i <= s.count; ++i) {
        double h = -1, v = -1;
        for (int j = 1; j <= s.count; ++j) {
            if (j == i) continue;
            const double dx = s.xr[j] - s.xr[i], dy = s.yr[j] - s.yr[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            if (std::fabs(dy) > std::fabs(dx)) {
                if (dy > 0 && (v < 0 || d < v)) v = d;
            } else if (dx > 0 && (h < 0 || d < h)) {
                h = d;
            }
        }
        if (h >= 0) {
            sumX += h;
            ++nX;
        }
        if (v >= 0) {
            sumY += v;
            ++nY;
        }
    }
    meshDX = nX > 0 ? sumX / nX : -9999;
    meshDY = nY > 0 ? sumY / nY : -9999;
    *msg << "avg. horizontal distance: " << meshDX << " m" << "[end-entry]";
    *msg << "avg. vertical   distance: " << meshDY << " m" << "[end-entry]";
}

// Searches a window around the place where the next station should be, which allows for slightly
// irregular meshes. With spacings of 1000 and 800 m and tolerance 0.25, the eastern window spans
// 750 to 1250 m in x and -200 to 200 m in y. A missing start station gives 0, so calls can be
// chained without checks between them.
int meteointerpol::MeshNeighbour(int station, int direction) const {
    if (station <= 0) return 0;
    const stationfile& s = files[0];
    const double x = s.xr[station], y = s.yr[station];
    const double t = meshTolerance, lo = 1 - t, hi = 1 + t;
    switch (direction) {
    case MESH_EAST:
        return FindStationInWindow(x, y, lo * meshDX, hi * meshDX, -t * meshDY, t * meshDY);
    case MESH_WEST:
        return FindStationInWindow(x, y, -hi * meshDX, -lo * meshDX, -t * meshDY, t * meshDY);
    case MESH_NORTH:
        return FindStationInWindow(x, y, -t * meshDX, t * meshDX, lo * meshDY, hi * meshDY);
    default:
        return FindStationInWindow(x, y, -t * meshDX, t * meshDX, -hi * meshDY, -lo * meshDY);
    }
}

// Fills the table of corner station numbers per cell, 0 meaning none. Positions do not change with
// the time step, so the search over all stations is not repeated for each step; missing values are
// dealt with when a cell is evaluated.
void meteointerpol::ChooseLookupStations(int stationFiles) {
    if (method != METHOD_BILINEAR && method != METHOD_BILINEAR_GRADIENTS) return;
    const size_t cells = static_cast<size_t>(lastRow - firstRow + 1) * static_cast<size_t>(ncols + 1);
    for (auto& g : lookup) g.assign(cells, 0);
    *msg << "choosing look-up-stations...";
    const gridmatrix gx = coordXRot ? coordXRot : coordX;
    const gridmatrix gy = coordYRot ? coordYRot : coordY;
    const stationfile& s = files[0];
    // Every station file holds the same stations, so one set of corners serves all.
    for (int f = 0; f < stationFiles; ++f) {
        // The condition on f runs the search for the first file only; later passes just end a
        // progress entry.
        for (int i = firstRow; f == 0 && i <= lastRow; ++i) {
            const double* zr = zoneGridRef[i];
            const double* rr = regionGrid ? regionGrid[i] : nullptr;
            if (zr && gx[i] && gy[i]) {
                for (int j = 1; j <= ncols; ++j) {
                    // Skipped cells, outside the zones or belonging to another process, keep
                    // corners of 0.
                    if (zr[j] == nodata || (rr && rr[j] != processRank)) continue;
                    const double x = gx[i][j], y = gy[i][j];
                    int near = 0;
                    double best = 0;
                    for (int k = 1; k <= s.count; ++k) {
                        const double dx = s.xr[k] - x, dy = s.yr[k] - y;
                        const double d2 = dx * dx + dy * dy;
                        if (near == 0 || d2 < best) {
                            near = k;
                            best = d2;
                        }
                    }
                    if (near == 0) continue;
                    const double dx = s.xr[near] - x, dy = s.yr[near] - y;
                    int ne, nw, sw, se;
                    // The side on which the nearest station lies tells which corner it is, and the
                    // other three are reached from it in mesh steps. A corner that is not found
                    // makes the corners derived from it 0 too. A cell exactly on a station (dx and
                    // dy 0) takes it as the south-west corner.
                    if (dx > 0 && dy > 0) {
                        ne = near;
                        nw = MeshNeighbour(ne, MESH_WEST);
                        sw = MeshNeighbour(nw, MESH_SOUTH);
                        se = MeshNeighbour(ne, MESH_SOUTH);
                    } else if (dx > 0) {
                        se = near;
                        sw = MeshNeighbour(se, MESH_WEST);
                        nw = MeshNeighbour(sw, MESH_NORTH);
                        ne = MeshNeighbour(se, MESH_NORTH);
                    } else if (dy <= 0) {
                        sw = near;
                        nw = MeshNeighbour(sw, MESH_NORTH);
                        ne = MeshNeighbour(nw, MESH_EAST);
                        se = MeshNeighbour(sw, MESH_EAST);
                    } else {
                        nw = near;
                        sw = MeshNeighbour(nw, MESH_SOUTH);
                        se = MeshNeighbour(sw, MESH_EAST);
                        ne = MeshNeighbour(nw, MESH_EAST);
                    }
                    const size_t at = LookupIndex(i, j);
                    lookup[0][at] = ne;
                    lookup[1][at] = nw;
                    lookup[2][at] = sw;
                    lookup[3][at] = se;
                }
            }
            *msg << ".";
        }
        *msg << "[end-entry]";
    }
}

// Sets fallback to true first, so that each early return tells the caller to ignore the returned
// 0; it is cleared only where a value has been found.
double meteointerpol::BilinearCorners(int f, int row, int col, double x, double y, bool& fallback) const {
    fallback = true;
    if (row < firstRow || row > lastRow || col < 1 || col > ncols || lookup[0].empty()) return 0;
    const stationfile& s = files[f];
    const size_t at = LookupIndex(row, col);
    int c[4];
    for (int k = 0; k < 4; ++k) {
        c[k] = lookup[k][at];
        // A station without a value in this step counts as an absent corner, so the same cell may
        // be bilinear in one step and use the fallback in the next.
        if (c[k] > 0 && s.value[c[k]] < -bound) c[k] = 0;
    }
    const int ne = c[0], nw = c[1], sw = c[2], se = c[3];
    // Four equal corners are either all absent or one single station, whose value needs no weights
    // and whose spacing of 0 would not allow any.
    if (ne == nw && ne == sw && ne == se) {
        if (ne <= 0) return 0;
        fallback = false;
        return s.value[ne];
    }
    if (ne == 0 || nw == 0 || sw == 0 || se == 0) return 0;
    // Offsets start at the north-west corner, so sy is normally negative and ty grows southwards.
    // With nw at (0, 1000), ne at (1000, 1000), sw at (0, 0) and the cell at (250, 750), tx and ty
    // are 0.25 and the weights are 0.5625 for nw, 0.1875 for ne and sw, 0.0625 for se.
    const double sx = s.xr[ne] - s.xr[nw], sy = s.yr[sw] - s.yr[nw];
    if (sx == 0 || sy == 0) return 0;
    const double tx = (x - s.xr[nw]) / sx, ty = (y - s.yr[nw]) / sy;
    fallback = false;
    return (1 - tx) * (1 - ty) * s.value[nw] + tx * (1 - ty) * s.value[ne] + (1 - tx) * ty * s.value[sw] +
           tx * ty * s.value[se];
}

double meteointerpol::BilinearValue(int f, int row, int col, double* work, double x, double y) {
    bool fallback;
    const double v = BilinearCorners(f, row, col, x, y, fallback);
    return fallback ? IdwAnisotropic(f, work, x, y) : v;
}

// Must run after the station values of a step are loaded and before its rows: BilinearRow reads
// corner values from the files but fallback values from the copies made here.
void meteointerpol::PrepareBilinearStep() {
    for (int f = 0; f < fileCount; ++f) {
        const stationkernels::stationset s = PackStations(f, true);
        auto& p = meshPack[static_cast<size_t>(f)];
        p[0].assign(s.x, s.x + s.n);
        p[1].assign(s.y, s.y + s.n);
        p[2].assign(s.v, s.v + s.n);
        p[3].assign(s.h, s.h + s.n);
        stationkernels::kernelsetup k = KernelSetup(true);
        k.kind = stationkernels::KERNEL_IDW;
        // The kernel keeps raw pointers into this file's own copies, so meshPack must not be
        // reassigned or resized while the rows are evaluated.
        k.stations.x = p[0].data();
        k.stations.y = p[1].data();
        k.stations.v = p[2].data();
        k.stations.h = p[3].data();
        k.stations.n = s.n;
        meshFallback[static_cast<size_t>(f)] = k;
    }
}

// Computes columns c0 to c1, both included, and leaves res untouched where active is 0. It changes
// no member; part has room for two files, a base and a gradient.
void meteointerpol::BilinearRow(int row, int c0, int c1, const unsigned char* active, double* res) const {
    const gridmatrix gx = coordXRot ? coordXRot : coordX;
    const gridmatrix gy = coordYRot ? coordYRot : coordY;
    const double missing = -bound - 1;
    for (int j = c0; j <= c1; ++j) {
        if (!active[j]) continue;
        const double x = gx[row][j], y = gy[row][j];
        double part[2] = {0, 0};
        for (int f = 0; f < fileCount; ++f) {
            bool fallback;
            const double v = BilinearCorners(f, row, j, x, y, fallback);
            part[f] = fallback ? stationkernels::EvaluatePoint(meshFallback[static_cast<size_t>(f)], x, y, 0) : v;
        }
        // With two files the second is a gradient per unit of elevation: base 10, gradient -0.0065
        // and elevation 1000 give 3.5.
        if (fileCount == 1) {
            res[j] = part[0];
        } else {
            // A missing base or gradient leaves the cell without value.
            res[j] = (part[0] < -bound || part[1] < -bound) ? missing : part[1] * elevation[row][j] + part[0];
        }
    }
}
