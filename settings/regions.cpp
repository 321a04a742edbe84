// Regression regions and region weights: the region grid, its region table and, per
// cell, up to three regions with weights that blend neighbouring regions near borders.
#include <algorithm>
#include <cmath>

#include "settings/defaultini.h"

// The order of steps matters: the region grid must exist before it is ranked, ranking sets the
// region count that decides which further grids are made, and the transition distance must be read
// before the weights are generated.
void defaultini::MakeRegionWeightGrids() {
    // A null pointer marks a grid that is not made; GenerateRegionWeights tests for it before
    // writing nodata.
    for (int k = 0; k < 3; ++k) regionGrids[k] = weightGrids[k] = nullptr;
    regionTable = regiontable{};
    gridmatrix zoneGrid = Entry(1).grid;

    // The region grid: given, or one region (code 1) over the whole domain.
    regionGridIndex = GetGridIndex("regression_regions", false);
    if (regionGridIndex > 0) {
        regionGrids[0] = Entry(regionGridIndex).grid;
    } else {
        regionGrids[0] = NewGrid(nodata);
        regionGridIndex = RegisterMadeGrid(SuffixedName(Entry(1).fileName, ".$r1", ".$r1"), regionGrids[0],
                                           "regression_regions", "FATAL: no free grid found in memory (at position ",
                                           ")\n");
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (zoneGrid[r] && zoneGrid[r][c] != nodata) regionGrids[0][r][c] = 1;
    }

    OpenControlFile();
    FindSection("[region_transition_distance]", true);
    ReadControlValue(controlFile, "%lf", &regionTable.transitionDistance,
                     "transition distance (if or if not using a region grid) ");
    CloseControlFile();

    RankRegions(regionGridIndex);

    // Weight grids and the grids of the second and third region, named after the region grid.
    const std::string& regionFile = Entry(regionGridIndex).fileName;
    const char* full = "FATAL: no free grid found in memory (at position ";
    std::vector<int> created;
    // Each new grid's registry index is remembered, because the grid is still all zero here and
    // can be written to file only after the weights are filled in.
    auto make = [&](gridmatrix& g, const char* suffix, const char* plainSuffix, const char* id) {
        g = NewGrid(0);
        created.push_back(RegisterMadeGrid(SuffixedName(regionFile, suffix, plainSuffix), g, id, full, ")"));
    };
    make(weightGrids[0], ".$w1", ".$rw1", "regression_weights1");
    // One region needs only the first weight grid, two regions add the second pair, and three or
    // more add the third; further regions get no grids because a cell blends at most three.
    if (regionTable.count > 1) {
        make(regionGrids[1], ".$r2", ".$r2", "regression_regions2");
        make(weightGrids[1], ".$w2", ".$w2", "regression_weights2");
    }
    if (regionTable.count > 2) {
        make(regionGrids[2], ".$r3", ".$r3", "regression_regions3");
        make(weightGrids[2], ".$w3", ".$w3", "regression_weights3");
    }

    GenerateRegionWeights();
    for (int i : created) WriteMadeGrid(i);
}

// Works in two passes over the domain on process 0: the first validates and collects the distinct
// codes, the second sums cell positions per rank for the mean row and column. The region table is
// filled only at the end, so a FATAL leaves it without partial results.
void defaultini::RankRegions(int index) {
    if (processRank != 0) return;
    const gridtableentry& re = Entry(index);
    gridmatrix g = re.grid;
    gridmatrix zoneGrid = Entry(1).grid;
    *msg << "ranking regions from " << re.fileName << " for " << ModuleName << "[end-entry]";
    // Indexed directly by region code, with 0 meaning not seen yet; hence one entry more than the
    // largest allowed code.
    std::vector<int32_t> map(MAX_REGION_CODE + 1, 0);
    std::vector<int> codes;  // in order of first appearance
    int largest = 0;
    for (int r = 1; r <= nrows; ++r) {
        if (!zoneGrid[r]) continue;
        for (int c = 1; c <= ncols; ++c) {
            if (zoneGrid[r][c] == nodata) continue;
            const double v = (g && g[r]) ? g[r][c] : nodata;
            const double code = std::trunc(v);
            // Written as a negated range test so that NaN is rejected as well. The code is
            // truncated first: 3.7 counts as region 3, while 0.9 becomes 0 and is refused.
            if (!(code >= 1 && code <= MAX_REGION_CODE)) {
                *msg << "FATAL: invalid region code in " << re.fileName << "!\n (codes has to be between 1 and "
                     << MAX_REGION_CODE << ")!\n" << "[end-entry]";
                throw 3;
            }
            const int ci = static_cast<int>(code);
            if (map[ci] != 0) continue;
            if (static_cast<int>(codes.size()) + 1 > MAX_REGIONS) {
                *msg << "FATAL: too much zones in " << re.fileName << ", (max. " << MAX_REGIONS << ")!\n"
                     << "[end-entry]";
                throw 4;
            }
            codes.push_back(ci);
            // This provisional number only marks the code as seen; the ranking below overwrites
            // it.
            map[ci] = static_cast<int32_t>(codes.size());
            largest = std::max(largest, ci);
        }
    }
    // Codes are distinct, so sorting them and renumbering gives the ranked order.
    std::sort(codes.begin(), codes.end());
    const int n = static_cast<int>(codes.size());
    // Codes found in the order 7, 3, 12 are sorted to 3, 7, 12 and get the ranks 1, 2 and 3, so
    // map[7] ends as 2.
    for (int k = 1; k <= n; ++k) map[static_cast<size_t>(codes[static_cast<size_t>(k - 1)])] = k;

    std::vector<regionrecord> rec(static_cast<size_t>(n) + 1);
    std::vector<double> rowSum(static_cast<size_t>(n) + 1, 0), colSum(static_cast<size_t>(n) + 1, 0);
    for (int r = 1; r <= nrows; ++r) {
        if (!zoneGrid[r] || !g || !g[r]) continue;
        for (int c = 1; c <= ncols; ++c) {
            if (zoneGrid[r][c] == nodata || g[r][c] == nodata) continue;
            const size_t k = static_cast<size_t>(map[static_cast<size_t>(std::trunc(g[r][c]))]);
            rowSum[k] += r;
            colSum[k] += c;
            rec[k].cellCount += 1;
        }
    }
    for (size_t k = 1; k < rec.size(); ++k) {
        if (rec[k].cellCount <= 0) continue;
        rec[k].meanRowExact = rowSum[k] / rec[k].cellCount;
        rec[k].meanColumnExact = colSum[k] / rec[k].cellCount;
        rec[k].meanRow = static_cast<int32_t>(rec[k].meanRowExact);
        rec[k].meanColumn = static_cast<int32_t>(rec[k].meanColumnExact);
    }
    regionTable.count = n;
    regionTable.maxCount = MAX_REGIONS;
    regionTable.largestCode = largest;
    // Cut to the codes 0..largest: a lookup with a code above largestCode would run past the end.
    regionTable.codeToIndex.assign(map.begin(), map.begin() + largest + 1);
    regionTable.records = std::move(rec);
}

void defaultini::GenerateRegionWeights() {
    if (processRank != 0) return;
    *msg << "generating region weight grids" << "[end-entry]";
    double& distance = regionTable.transitionDistance;
    // distance is a reference, so the replacement also lands in regionTable; it keeps d above zero
    // for the divisions below.
    if (distance <= 0) distance = MIN_TRANSITION_DISTANCE;
    const double d = distance / cellsize;  // in cells
    const int reach = static_cast<int>(std::trunc(d));
    const int n = regionTable.count;
    gridmatrix zoneGrid = Entry(1).grid;
    gridmatrix own = regionGrids[0];

    // Clears the region codes outside the domain for the whole grid first, because the neighbour
    // search below looks ahead into rows not yet processed and tests only the region grid.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (!zoneGrid[r] || zoneGrid[r][c] <= nodata) own[r][c] = nodata;

    for (int i = 1; i <= nrows; ++i) {
        for (int j = std::max(RowFirst(i), 1); j <= std::min(RowLast(i), ncols); ++j) {
            if (zoneGrid[i][j] <= nodata) {
                for (int k = 0; k < 3; ++k) {
                    if (regionGrids[k]) regionGrids[k][i][j] = nodata;
                    if (weightGrids[k]) weightGrids[k][i][j] = nodata;
                }
                continue;
            }
            const double code = own[i][j];
            // Starting at d means no other region within reach; region2 and region3 stay 0 until
            // one is found.
            double w1 = d, w2 = d, w3 = d;
            double region2 = 0, region3 = 0;
            int near2r = i, near2c = j, near3r = i, near3c = j;
            if (n > 1) {
                // Cells of the circle of radius d, in row-major order.
                for (int k = std::max(i - reach, 1); k <= std::min(i + reach, nrows); ++k) {
                    const int a = i - k;
                    const double chord2 = d * d - static_cast<double>(a) * a;
                    // Half the width of the circle in this row. For d = 2.5, a row offset of 1
                    // gives sqrt(5.25), truncated to 2, and an offset of 2 gives sqrt(2.25),
                    // truncated to 1.
                    const int h = chord2 > 0 ? static_cast<int>(std::trunc(std::sqrt(chord2))) : 0;
                    for (int l = std::max(j - h, 1); l <= std::min(j + h, ncols); ++l) {
                        const double v = own[k][l];
                        if (v == code || v <= nodata) continue;
                        // Distances are cut to whole cells, so a diagonal neighbour at 1.41 counts
                        // as 1; with the >= tests below, the last of equally near cells in scan
                        // order is kept.
                        const double dist =
                            std::trunc(std::sqrt(static_cast<double>(j - l) * (j - l) + static_cast<double>(a) * a));
                        // The second region is the first other one met in the scan, not
                        // necessarily the nearest.
                        if (region2 == 0) region2 = v;
                        if (v == region2) {
                            if (w1 >= dist) {
                                w1 = w2 = dist;
                                near2r = k;
                                near2c = l;
                            }
                        } else {
                            if (region3 == 0) region3 = v;
                            if (v == region3) {
                                if (w3 >= dist) {
                                    w3 = dist;
                                    near3r = k;
                                    near3c = l;
                                }
                            } else if (w3 > w2) {
                                // Once both places are taken, a further region can only displace
                                // the farther of the two, and only when it is nearer. With w2 = 1
                                // and w3 = 4, a new region at distance 2 replaces region3.
                                if (dist < w3) {
                                    region3 = v;
                                    w3 = dist;
                                    near3r = k;
                                    near3c = l;
                                }
                            } else if (dist < w2) {
                                // w1 can stay as it is: a third region is present here, so w1 is
                                // computed anew from the nearest positions below.
                                region2 = v;
                                w2 = dist;
                                near2r = k;
                                near2c = l;
                            }
                        }
                    }
                }
            }
            if (n == 1) {
                w1 = 1;
            } else if (n == 2) {
                // The own weight rises linearly from about one half at the border to 1 at distance
                // d. With d = 10 and the other region 4 cells away, x = 0.7, leaving 0.3 for the
                // second region.
                const double x = w1 / (2 * d) + 0.5;
                if (x > 1) {
                    w1 = 1;
                    w2 = 0;
                } else if (x < 0.5) {
                    w1 = w2 = 0.5;
                } else {
                    w1 = x;
                    w2 = 1 - x;
                }
            } else {
                w1 = std::clamp(w1 / (2 * d) + 0.5, 0.5, 1.0);
                if (region3 == 0) {
                    w3 = 0;
                    // Without a neighbour in reach w1 is still d, which makes the own weight 1 and
                    // leaves nothing to share.
                    w2 = region2 > 0 ? 1 - w1 : 0;
                } else {
                    auto euclid = [&](int rr, int cc) {
                        return std::sqrt(static_cast<double>(rr - i) * (rr - i) + static_cast<double>(cc - j) * (cc - j));
                    };
                    const double E = euclid(near2r, near2c), F = euclid(near3r, near3c);
                    // E and F are untruncated distances, at most d. G shrinks as the cell lies
                    // deeper in its own region, so its reciprocal, and with it the own weight,
                    // grows.
                    double G = d - std::min(E, F);
                    if (!(G > 0)) G = 1;
                    auto recip = [](double x) { return x > 0 ? 1 / x : 1.0; };
                    const double m = std::min({G, E + d, F + d});
                    // The same offset is taken off all three reciprocals, which sharpens their
                    // contrast. For d = 10, E = 4 and F = 6, G is 6 and t about 0.030; a, b and c3
                    // become about 0.136, 0.041 and 0.032, giving weights near 0.65, 0.20 and
                    // 0.15.
                    const double t = (0.9 - 0.5 * std::cos(1.5707963 * m / d)) / (2 * d);
                    const double a = std::max(recip(G) - t, 0.0);
                    const double b = std::max(recip(E + d) - t, 0.0);
                    const double c3 = std::max(recip(F + d) - t, 0.0);
                    const double sum = a + b + c3;
                    if (sum > 0) {
                        w1 = a / sum;
                        w2 = b / sum;
                        // Guards against rounding: the third weight is the remainder and must not
                        // turn negative.
                        if (w1 + w2 > 1) w2 = 1 - w1;
                        w3 = std::max(1 - w1 - w2, 0.0);
                    } else {
                        // No region stands out: the own region takes all the weight.
                        w1 = 1;
                        w2 = w3 = 0;
                    }
                }
            }
            weightGrids[0][i][j] = w1;
            // These conditions match those under which MakeRegionWeightGrids creates the grids. A
            // region value of 0 written here means that no such region lies within reach of the
            // cell.
            if (n > 1) {
                regionGrids[1][i][j] = region2;
                weightGrids[1][i][j] = w2;
            }
            if (n > 2) {
                regionGrids[2][i][j] = region3;
                weightGrids[2][i][j] = w3;
            }
        }
        *msg << ".";
    }
    *msg << "[end-entry]";
}
