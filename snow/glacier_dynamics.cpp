// Glacier records and elevation bands: volume-area scaling, band construction and the
// spreading of an area change over the changeable cells of the bands.
#include "snow/glacier_dynamics.h"

#include <cmath>
#include <cstdio>

namespace glacierdyn {

// Keeps cells and changeable the same length, index for index. The flag starts at 0, so a new cell
// counts as changeable until CountChangeable decides.
void elevationbandclass::AddBandCell(cellref c) {
    ++cellCount;
    cells.push_back(c);
    changeable.push_back(0);
}

void elevationbandclass::Clear() {
    cellCount = 0;
    cells.clear();
    changeable.clear();
}

int64_t elevationbandclass::CountChangeable(double H, const glaciergrids& g) {
    int64_t n = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const double f = g.fraction[cells[i].row][cells[i].col];
        // A change of exactly 0 or NaN makes no cell changeable. The stored flag is inverted: 0
        // marks a cell that may change.
        const bool can = std::isnan(H) ? false : (H > 0 ? f < 1 : (H < 0 ? f > 0 : false));
        changeable[i] = can ? 0 : 1;
        if (can) ++n;
    }
    return n;
}

// Uses the flags left by CountChangeable, so that has to run first. Each pass shares the remainder
// x equally; what full or emptied cells can't take goes to the next pass. With d = 0.3 and
// fractions 0.9 and 0.4, x is 0.6: the first cell fills up taking 0.1, the second reaches 0.7, and
// the remaining 0.2 then lifts it to 0.9.
double elevationbandclass::ChangeBandCells(double d, const glaciergrids& g) {
    int64_t k = 0;
    for (int32_t flag : changeable)
        if (flag == 0) ++k;
    double x = d * static_cast<double>(k);
    double a = x;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const double b = k < 1 ? 0.0 : x / static_cast<double>(k);
        k = 0;
        a = x;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (changeable[i] != 0) continue;
            double& f = g.fraction[cells[i].row][cells[i].col];
            double& code = g.code[cells[i].row][cells[i].col];
            const double c = f + b;
            if (c < 0) {
                // The negative code set below keeps a removed cell out of later passes and visits,
                // even though its changeable flag stays 0.
                if (code >= 0) {
                    // The cell leaves the glacier; only its former fraction counts as removed.
                    f = 0;
                    code = -9999;
                    a -= b - c;
                }
            } else if (c > 1 && code >= 0) {
                f = 1;
                a -= b - (c - 1);
            } else if (code >= 0) {
                f = c;
                ++k;
                a -= b;
            }
        }
        // Ends when the remainder is negligible or when the pass placed next to nothing, since
        // another pass would then do no better.
        if (!(std::fabs(a) > kCellTolerance && std::fabs(x - a) > kCellTolerance)) return a;
        x = a;
    }
    if (std::fabs(a) > kCellTolerance) {
        std::fputs("error: could not remove or add the required number of cells for the glacier\n", stderr);
        std::fflush(stderr);
    }
    return a;
}

void glacierclass::InitGlacier(int32_t code_, int32_t bandCount_, int32_t extraWeight_, int32_t subbasin_, double c_,
                               double gamma_, double area_, double volume_, double cellSize_) {
    code = code_;
    bandCount = bandCount_;
    extraWeight = extraWeight_;
    subbasin = subbasin_;
    c = c_;
    gamma = gamma_;
    area = oldArea = area_;
    volume = oldVolume = volume_;
    cellSize = cellSize_;
    minElevation = 10000;
    maxElevation = -10000;
}

void glacierclass::AddGlacierCell(bool widen, double cellArea, double elevation, double fraction) {
    if (cellCount == 0) {
        minElevation = maxElevation = elevation;
    } else if (widen) {
        if (elevation < minElevation) minElevation = elevation;
        if (elevation > maxElevation) maxElevation = elevation;
    }
    ++cellCount;
    area += cellArea * fraction / 1e6;
}

// Needed before cells are counted again, because AddGlacierCell adds to the area already held.
// Volume and the old values stay.
void glacierclass::ResetCount() {
    cellCount = 0;
    area = 0;
    minElevation = 10000;
    maxElevation = -10000;
}

// Raises the stored area too, not only the value used for the volume.
void glacierclass::VolumeFromArea() {
    if (area <= kMinimumAreaForVolume) area = kMinimumAreaForVolume;
    volume = c * std::pow(area, gamma);
}

void glacierclass::AreaFromVolume() {
    const double minimum = c * std::pow(kMinimumArea, gamma);
    // A volume of 0 means not yet set: it is derived from the area, and the old pair is taken from
    // this starting state.
    if (volume == 0) {
        volume = c * std::pow(area > 0 ? area : kMinimumArea, gamma);
        oldArea = area;
        oldVolume = volume;
    }
    // The floor keeps area and volume consistent. With c = 28.5 and gamma = 1.36 it is about 0.54
    // million m3, and smaller or negative volumes end there.
    if (minimum >= volume) {
        volume = minimum;
        area = kMinimumArea;
    } else {
        area = std::pow(std::max(volume, 0.0) / c, 1 / gamma);
    }
}

void glacierclass::AreaFromVolumeOld() {
    const double minimum = c * std::pow(kMinimumArea, gamma);
    // Depends on the current volume still being 0, so calling AreaFromVolume first, which fills
    // it, skips this step.
    if (volume == 0) oldVolume = c * std::pow(std::max(oldArea, 0.0), gamma);
    if (minimum >= oldVolume) {
        oldVolume = minimum;
        oldArea = kMinimumArea;
    } else {
        oldArea = std::pow(std::max(oldVolume, 0.0) / c, 1 / gamma);
    }
}

// Needs the final elevation range. Bands are equally high: 2500 to 3100 m in 3 bands gives limits
// at 2700 and 2900.
void glacierclass::MakeElevationBands() {
    bands.clear();
    if (bandCount <= 0) return;
    const double h = (maxElevation - minElevation) / bandCount;
    bands.resize(static_cast<size_t>(bandCount));
    for (int i = 0; i < bandCount; ++i) {
        elevationbandclass& b = bands[static_cast<size_t>(i)];
        b.lower = minElevation + i * h;
        b.upper = minElevation + (i + 1) * h;
        b.height = b.upper - b.lower;
    }
}

// Band limits survive, so cells can be sorted in again without rebuilding the bands.
void glacierclass::ClearBands() {
    for (elevationbandclass& b : bands) b.Clear();
    cellsInBands = 0;
}

void glacierclass::SortCellIntoBand(cellref cell, double e) {
    const size_t n = bands.size();
    for (size_t i = 0; i < n; ++i) {
        elevationbandclass& b = bands[i];
        // Bands exclude their upper limit, so the highest cell would fit none without the second
        // test. The outer bands also take cells beyond the range, and band 0 takes those of a flat
        // glacier.
        if (b.Contains(e) || (i + 1 == n && e >= maxElevation) || (i == 0 && e <= minElevation)) {
            b.AddBandCell(cell);
            ++cellsInBands;
            return;
        }
    }
}

double glacierclass::CellsPerIteration(double H, const glaciergrids& g, int64_t& n) {
    const int nb = static_cast<int>(bands.size());
    double weight = 0;
    n = 0;
    for (int i = 0; i < nb; ++i) {
        const int64_t ni = bands[static_cast<size_t>(i)].CountChangeable(H, g);
        n += ni;
        // Counts cell visits over sweeps with top = 0 to nb - 1, in which band i is visited nb - i
        // times. Three bands of 10 changeable cells with extraWeight 1 give 60 + 30 = 90, so H = 9
        // yields d = 0.1.
        weight += static_cast<double>(ni) * (nb - i);
        if (i == 0) weight += static_cast<double>(extraWeight) * static_cast<double>(ni) * nb;
    }
    // Without changeable cells the weight is 0 and the quotient is not finite; n = 0 tells the
    // caller so.
    return H / weight;
}

double glacierclass::ChangeGlacierCells(int top, double d, const glaciergrids& g) {
    // Starts anew on each call, so a total over several sweeps has to be summed from the return
    // values.
    sweepRemainder = 0;
    for (int i = 0; i <= top && i < static_cast<int>(bands.size()); ++i) {
        const int visits = i == 0 ? 1 + extraWeight : 1;
        for (int v = 0; v < visits; ++v) sweepRemainder += bands[static_cast<size_t>(i)].ChangeBandCells(d, g);
    }
    return sweepRemainder;
}

}  // namespace glacierdyn
