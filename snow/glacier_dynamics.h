// Glacier records of the dynamic glacier methods: a glacier's area and volume tied by
// volume-area scaling V = c A^gamma (km2, million m3), and its changeable cells sorted
// into elevation bands, through which a change of area is spread (low bands more than
// high ones). Bands hold cells as (row, column) into the grids of glacierised
// fractions and glacier codes, which every operation receives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/memory_handling.h"

namespace glacierdyn {

// Area below which a glacier's area is raised (km2), and the smallest area whose
// volume is computed at construction.
constexpr double kMinimumArea = 0.0543;
constexpr double kMinimumAreaForVolume = 0.01;
constexpr double kCellTolerance = 1e-5;  // cell equivalents

// The grids a band changes.
struct glaciergrids {
    gridmatrix fraction = nullptr;  // "GlacierizedCells"
    gridmatrix code = nullptr;      // "GlacierCodes"
};

struct cellref {
    int row = 0, col = 0;
};

class elevationbandclass {
public:
    double lower = 0, upper = 0, height = 0;
    int64_t cellCount = 0;
    std::vector<cellref> cells;
    std::vector<int32_t> changeable;  // 0: may change in the direction of the change; 1: may not

    void AddBandCell(cellref c);
    void Clear();
    bool Contains(double e) const { return lower <= e && e < upper; }
    // Flags the cells for a change H (H > 0: fraction below 1; H < 0: above 0; NaN: none)
    // and returns how many may change.
    int64_t CountChangeable(double H, const glaciergrids& g);
    // Spreads d per changeable cell over the band in up to five tries; returns what
    // could not be placed (cell equivalents, signed like d).
    double ChangeBandCells(double d, const glaciergrids& g);
};

class glacierclass {
public:
    int32_t code = 0;
    double cellSize = 100;  // m
    int64_t cellCount = 0;
    double area = 0, volume = 0, oldArea = 0, oldVolume = 0;
    double c = 28.5, gamma = 1.36;
    double minElevation = 10000, maxElevation = -10000;
    int32_t bandCount = 1;
    double cellsToChange = 0, sweepRemainder = 0;
    int64_t cellsInBands = 0;
    int32_t extraWeight = 0;
    int32_t subbasin = 0;
    double lostMassBalance = 0, oldFractionSum = 0, fractionSum = 0, massBalanceShare = 0;
    std::vector<elevationbandclass> bands;  // band 0 lowest

    void InitGlacier(int32_t code, int32_t bandCount, int32_t extraWeight, int32_t subbasin, double c, double gamma,
                     double area, double volume, double cellSize);
    // Counts one cell of area cellArea (m2) x fraction; the first sets the elevation
    // range, a later one widens it only with widen set.
    void AddGlacierCell(bool widen, double cellArea, double elevation, double fraction);
    // Resets count, area and elevation range before a recount.
    void ResetCount();
    void VolumeFromArea();
    void AreaFromVolume();
    void AreaFromVolumeOld();
    void MakeElevationBands();
    void ClearBands();
    void SortCellIntoBand(cellref cell, double elevation);
    // Flags the changeable cells for H and returns the change per cell and visit d;
    // n receives the number of changeable cells.
    double CellsPerIteration(double H, const glaciergrids& g, int64_t& n);
    // Bands 0..top each change once by d, band 0 another extraWeight times; returns the
    // sum of their remainders.
    double ChangeGlacierCells(int top, double d, const glaciergrids& g);
};

// Volume change (million m3) of a mass balance change dB (mm w.e.) on a fraction f of a
// cell of size cs (m).
inline double VolumeChange(double dB, double f, double cs) { return dB / 0.85 * f / 1000 * cs * cs / 1e6; }

}  // namespace glacierdyn
