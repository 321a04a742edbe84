// Water-level/volume table of a lake and the exchange of the lake's water and
// tracer concentrations with its grid cells (ponded water of the cells).
#pragma once

#include <string>
#include <vector>

#include "framework/memory_handling.h"

// Rows from the top: levels fall, volumes fall, the last row is the lowest ground
// with volume 0. Rows with equal levels or volumes are dropped.
struct levelvolumetable {
    std::vector<double> level, volume;

    int Rows() const { return static_cast<int>(level.size()); }
    double VolumeToLevel(double v) const;
    double LevelToVolume(double h) const;
};

// One lake cell: its grid position and its ground and top (ground + max. ponding).
struct lakecell {
    int row, col;
    double ground;  // m a.s.l.
};

// Levels of the table rows for the depth between zmin and zmax (finest near the top).
std::vector<double> LakeTableLevels(double zmin, double zmax);
// The table for the cells' grounds; cellArea [m2].
levelvolumetable BuildLevelVolumeTable(const std::vector<lakecell>& cells, double zmin, double zmax,
                                       double cellArea);
// Writes "waterlevel-volume-table lake <n>" with its rows; false when it cannot be
// written whole (errno then holds the reason).
bool WriteLevelVolumeTable(const std::string& path, int number, const levelvolumetable& t);

// The lake's cells in the grids: ponded water [mm] and the tracer of that water, which
// the soil's tracer stacks hold at level 0 of each cell (the water on the surface).
struct lakecells {
    std::vector<lakecell> cells;
    double cellArea = 0;                  // m2
    gridmatrix ponding = nullptr;         // mm
    std::vector<gridstack> tracer;        // 1..n tracers (entry 0 unused), may be null: [row][col][level]
    std::vector<char> amount;             // 1..n: the stack holds concentration x mm, not a concentration
    double level = 0;                     // last level set
    double placed = 0;                    // m3 the cells hold at that level

    // Volume [m3] and mean concentrations of the cells holding water into s[0..n].
    double Sum(std::vector<double>& s) const;
    // Level of volume V; every cell gets the depth of that level and the concentrations c.
    void SetLevels(const levelvolumetable& t, double V, const std::vector<double>& c);
    // Area [m2] of the cells holding water.
    double WetArea() const;
};
