// Per-layer land-use grids of a multilayer land-use table and the grids derived from
// the soil table (available soil moisture, conductivity, fillable porosity).
#include <algorithm>
#include <cmath>

#include "settings/defaultini.h"
#include "settings/multilayer_landuse_table.h"
#include "settings/soil_table.h"

// Builds in-memory grids from two tables: one land-use grid for each vegetation layer, and the
// three soil grids. Both methods work on rows firstRow to lastRow, use the grid at index 1 as the
// mask of valid cells, and enter what they make in the grid registry as well as in member arrays.
// Land-use and soil cells are read as 1-based table positions, so written codes must have been
// replaced by positions before these methods run. Available soil moisture also draws on the grid
// "root_depth1".
void defaultini::MakeLanduseLayerGrids() {
    const MultiLayerLanduseTable* table = multiLayerLanduseTable;
    if (!table) return;
    int layers = 1;
    for (int k = 1; k <= table->Count(); ++k) layers = std::max(layers, (*table)[k].layerCount);
    const int landuseIndex = GetGridIndex("landuse", false);
    // The vector and the layer count are set before the test for index 0, so without a land-use
    // grid the slots stay null although the count is valid. Code that reads a slot must test it
    // for null.
    landuseLayers.assign(static_cast<size_t>(layers) + 1, nullptr);
    landuseLayerCount = layers;
    if (landuseIndex == 0) return;
    gridmatrix landuse = Entry(landuseIndex).grid;
    // Slot 0 is the registered land-use grid itself, not a copy; slots 1 to layers take the grids
    // made below.
    landuseLayers[0] = landuse;
    if (FirstFreeGridIndex() > GRIDTABLE_LAST) {
        *msg << "FATAL: no free grid found in memory (at position " << GRIDTABLE_LAST + 1 << ")\n" << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    gridmatrix zoneGrid = Entry(1).grid;
    for (int n = 1; n <= layers; ++n) {
        const std::string id = "landuse" + std::to_string(n);
        gridmatrix g = NewGrid(nodata);
        const int i = FirstFreeGridIndex();
        if (i > GRIDTABLE_LAST) {
            // At this point g is in neither the registry nor ownedGrids, so it has to be released
            // here before the throw.
            free_matrix(g, firstRow, lastRow, 1, ncols);
            *msg << "FATAL: no free grid found in memory (at position " << GRIDTABLE_LAST + 1 << ")\n"
                 << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        RegisterGrid(i, id, g, nullptr, 0, id, 0, firstRow, lastRow);
        ownedGrids.push_back(i);
        ++registeredGridCount;
        landuseLayers[static_cast<size_t>(n)] = g;
        for (int r = firstRow; r <= lastRow; ++r) {
            if (!zoneGrid[r] || !landuse[r]) continue;
            for (int c = 1; c <= ncols; ++c) {
                if (!(zoneGrid[r][c] > nodata)) continue;
                if (!mpiRegions || !mpiRegions[r] || mpiRegions[r][c] != processRank) continue;
                const int entry = static_cast<int>(landuse[r][c]);
                if (entry < 1 || entry > table->Count()) continue;  // not a table position: stays nodata
                const multilayerlanduserecord& rec = (*table)[entry];
                // Element 0 of layerCodes is the count, so layer n reads element n directly: with
                // {2, 7, 3} layer 1 gets 7 and layer 2 gets 3.
                g[r][c] = n <= rec.layerCount && static_cast<size_t>(n) < rec.layerCodes.size()
                              ? rec.layerCodes[static_cast<size_t>(n)]
                              : -9999;
            }
        }
    }
}

void defaultini::make_nFK_kWert_and_Na() {
    const int soilIndex = GetGridIndex("soil_types", false);
    if (soilIndex == 0 || !soilTable) return;
    gridmatrix soil = Entry(soilIndex).grid;
    gridmatrix zoneGrid = Entry(1).grid;
    const SoilTable& table = *soilTable;
    static const char* ids[3] = {"available_soil_moisture", "hydraulic_conductivity", "fillable_porosity"};
    static const char* suffixes[3] = {".$fk", ".$k", ".$na"};
    for (int k = 0; k < 3; ++k) {
        soilGridIndex[k] = GetGridIndex(ids[k], false);
        // A grid already registered under this identifier is used as it stands, neither computed
        // again nor written.
        if (soilGridIndex[k] > 0) {
            soilGrids[k] = Entry(soilGridIndex[k]).grid;
            continue;
        }
        // The root depth of the first vegetation layer comes from the land-use tables.
        gridmatrix root = nullptr;
        if (k == 0) root = Entry(GetGridIndexOrFail("root_depth1")).grid;
        gridmatrix g = NewGrid(0);
        soilGridIndex[k] = RegisterMadeGrid(SuffixedName(Entry(soilIndex).fileName, suffixes[k], suffixes[k]), g,
                                            ids[k], "FATAL: no free grid found in memeory (at position ", ")");
        soilGrids[k] = g;
        for (int r = firstRow; r <= lastRow; ++r) {
            if (!zoneGrid[r] || !soil[r]) continue;
            // Columns outside the row's range keep the 0 that NewGrid filled in, while cells
            // inside it without valid data get nodata.
            for (int c = std::max(RowFirst(r), 1); c <= std::min(RowLast(r), ncols); ++c) {
                const double z = zoneGrid[r][c];
                const bool data = k == 0 ? z > nodata : z != nodata;
                const int s = static_cast<int>(soil[r][c]);
                if (!data || s < 1 || s > table.Count()) {
                    g[r][c] = nodata;
                    continue;
                }
                const soiltyperecord& rec = table[s];
                // A root depth of 0.5 with an FCap of 30 gives 0.5 * 30 * 10 = 150.
                if (k == 0) g[r][c] = (root && root[r] && root[r][c] != nodata) ? root[r][c] * rec.FCap * 10 : nodata;
                else if (k == 1) g[r][c] = rec.ksat_topmodel;
                else g[r][c] = rec.mSB * 0.01;
            }
        }
        WriteMadeGrid(soilGridIndex[k]);
    }
}
