// Grids of groundwater flow: bindings of other modules' grids, the layer-1 thickness
// from the soil profile, registration of the module's own grids, the start heads and
// the release of what the module allocated.
#include <algorithm>
#include <cmath>

#include "framework/output_files.h"
#include "framework/value_ranges.h"
#include "lateral/groundwater_module.h"
#include "settings/soil_table.h"

namespace {
// Slots 0 to 10 of each layer's index array, filled by CreateGrids and walked back by
// FreeCreatedGrids. Another registered grid per layer needs a new slot and a higher number here,
// or its table entry is not released.
constexpr int kGridsPerLayer = 11;

// Allowed ranges of the aquifer grids in computed cells (nodata cells aside): a
// conductivity of 1e30 m/s or a negative storage makes the heads run away. A storage
// coefficient of 0 is a steady layer and stays allowed.
constexpr valuerange kAquiferThickness{"aquifer thickness", 0, 10000, false, false, "m"};
constexpr valuerange kConductivity{"conductivity", 0, 1, false, false, "m/s"};
constexpr double kHighestFixedHead = 1000;  // m above the terrain: named beyond it
constexpr valuerange kStorageCoefficient{"storage coefficient", 0, 1};
constexpr valuerange kLeakage{"leakage coefficient", 0, 1, false, false, "1/s"};
}

// Allocates a grid with rows 1 to nrows and columns 1 to ncols and notes it in ownedGrids. That
// list owns the memory: the layer members set from the result are only views of it, and
// FreeCreatedGrids frees through the list. A grid obtained here must not be freed on its own as
// well.
gridmatrix gwflowclass::NewGrid() {
    gridmatrix g = matrix(1, nrows, 1, ncols, nrows);
    ownedGrids.push_back(g);
    return g;
}

// Looks up grids that are already registered and keeps plain pointers to them. None goes into
// ownedGrids, so FreeCreatedGrids leaves their memory alone. It has to run before the range checks
// and StartHeads, which read these pointers. Layers count from 1, so the layers vector needs
// config.layers + 1 elements.
void gwflowclass::BindGrids() {
    auto need = [&](const std::string& id) { return Entry(GetGridIndexOrFail(id.c_str())).grid; };
    auto find = [&](const char* id) -> gridmatrix {
        const int i = GetGridIndex(id, true);
        // Index 0 stands for "not registered", so an optional grid that is absent becomes a null
        // pointer, which its users have to test.
        return i ? Entry(i).grid : nullptr;
    };
    dem = need("[elevation_model]");
    recharge = need("groundwater_recharge");
    gwDistance = need("groundwater_distance");
    soilTypes = need("soil_types");
    baseflowIndex = GetGridIndexOrFail("baseflow");
    baseflow = Entry(baseflowIndex).grid;
    // The cell size grids are looked up only when RelCellArea is registered; otherwise both
    // pointers keep the value they had.
    if (GetGridIndex("RelCellArea", true)) {
        cellSizeX = need("CellSizeX");
        cellSizeY = need("CellSizeY");
    }
    glacier = find("GlacierizedCells");
    if (!glacier) glacier = find("ice_firn");
    const int n = config.layers;
    for (int k = 1; k <= n; ++k) {
        gwlayer& L = layers[static_cast<size_t>(k)];
        const std::string s = std::to_string(k);
        L.thickness = need("aquifer_thickness_" + s);
        L.kx = need("gw_k_x_" + s);
        L.ky = need("gw_k_y_" + s);
        L.storage = need("gw_storage_coeff_" + s);
        L.fixH = need("gw_boundary_fix_h_" + s);
        L.fixQ = need("gw_boundary_fix_q_" + s);
    }
    // The last layer gets no kolmation grid: with three layers, gw_kolmation_1 and gw_kolmation_2
    // are bound, with one layer none. CheckAquiferGrids uses the same limit.
    for (int k = 1; k < n; ++k) layers[static_cast<size_t>(k)].kolmation = need("gw_kolmation_" + std::to_string(k));
}

// Overwrites the bound aquifer_thickness_1 grid in place with the soil profile's depth, so whoever
// else reads that grid sees the new values. The old values serve only as a mask. It has to come
// before StartHeads, which derives the top of layer 2 from this thickness.
void gwflowclass::ReplaceLayerOneThickness() {
    gridmatrix M = layers[1].thickness;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (!Computed(r, c)) continue;
            // A cell without an aquifer stays without one, whatever its soil; values below nodata
            // are brought to nodata itself.
            if (M[r][c] <= nodata) {
                M[r][c] = nodata;
                continue;
            }
            const double st = soilTypes[r][c];
            const int s = static_cast<int>(st);
            // A soil code picks a table record only if its whole-number part lies in 1 to Count().
            // Without a table, or with another code, the cell loses its thickness and becomes
            // nodata.
            if (st > nodata && soilTable && s >= 1 && s <= soilTable->Count()) {
                const soiltyperecord& e = (*soilTable)[s];
                double depth = 0;
                // Soil layers count from 1 and element 0 is skipped. Thicknesses {0, 0.3, 0.5,
                // 1.2} with layerCount 3 give a depth of 2.0. The second condition ends the sum at
                // the vector's end if layerCount goes beyond it.
                for (int l = 1; l <= e.layerCount && l < static_cast<int>(e.thickness.size()); ++l)
                    depth += e.thickness[static_cast<size_t>(l)];
                M[r][c] = depth;
            } else {
                M[r][c] = nodata;
            }
        }
}

// Judges the layer grids cell by cell against the ranges above. A value out of range goes to
// CheckValueRange with ERR_CONTROLFILE, whereas a fixed head far above the terrain only leads to a
// warning and is used unchanged.
void gwflowclass::CheckAquiferGrids() {
    auto check = [&](gridmatrix g, const std::string& id, const valuerange& range) {
        if (!g) return;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                const double v = g[r][c];
                // Nodata is the nodata value itself; a number below it is judged.
                if (!Computed(r, c) || v == nodata || InRange(v, range)) continue;
                // The description of where the cell's value came from is built only for a value
                // that failed InRange, so good cells cost no name lookup.
                CheckValueRange(msg, GridCellSource(GetGridIndex(id.c_str(), true), id, r, c), range, v,
                                ERR_CONTROLFILE);
            }
    };
    for (int k = 1; k <= config.layers; ++k) {
        const gwlayer& L = layers[static_cast<size_t>(k)];
        const std::string s = std::to_string(k);
        check(L.thickness, "aquifer_thickness_" + s, kAquiferThickness);
        check(L.kx, "gw_k_x_" + s, kConductivity);
        check(L.ky, "gw_k_y_" + s, kConductivity);
        check(L.storage, "gw_storage_coeff_" + s, kStorageCoefficient);
        if (k < config.layers) check(L.kolmation, "gw_kolmation_" + s, kLeakage);
        // A fixed head is a level above sea like the terrain's and may lie anywhere: an
        // artesian head stands above the terrain. One far above it (a unit or a typing
        // slip would pour water into the basin from nowhere) is named, once per grid.
        if (!L.fixH || !dem) continue;
        const std::string id = "gw_boundary_fix_h_" + s;
        long high = 0;
        int row = 0, col = 0;  // the first of them
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                const double h = L.fixH[r][c];
                // The limit itself still passes: with terrain at 250 m, a fixed head of 1250 m is
                // accepted and 1250.1 m is counted. Cells lacking either value cannot be compared
                // and are left out.
                if (!Computed(r, c) || h == nodata || dem[r][c] == nodata || !(h > dem[r][c] + kHighestFixedHead))
                    continue;
                if (high++ == 0) row = r, col = c;
            }
        if (high == 0) continue;
        const valuesource w = GridCellSource(GetGridIndex(id.c_str(), true), id, row, col);
        const double h = L.fixH[row][col], z = dem[row][col];
        *msg << "WARNING: ";
        if (!w.file.empty()) *msg << w.file << (w.line > 0 ? ", line " + std::to_string(w.line) : std::string()) << ": ";
        if (!w.context.empty()) *msg << w.context << ": ";
        *msg << id << " = " << ValueText(h) << " m lies " << ValueText(h - z) << " m above the terrain ("
             << ValueText(z) << " m)";
        // The count includes the cell already named, hence the minus one: five high cells read as
        // one named and 4 more.
        if (high > 1)
            *msg << ", and " << high - 1 << " more cells lie more than " << ValueText(kHighestFixedHead)
                 << " m above theirs";
        *msg << "; the head is taken as given (an artesian head stands above the terrain; one in another unit "
                "than m above sea would pour water into the basin)"
             << "[end-entry]";
    }
}

// Chooses between two sources of thaw depth. The first needs all three of its grids registered and
// then wins; only the second, ThawDepthTMod, also binds the frozen ground grid. With neither, the
// pointers and indices stay as they were.
void gwflowclass::BindThawAndSiltingUp() {
    if (GetGridIndex("PermafrostThawDepth", true) && GetGridIndex("SnowFreeDaysGrid", true) &&
        GetGridIndex("ThawCoeffPermaFrost", true)) {
        thawDepthIndex = GetGridIndex("PermafrostThawDepth", true);
        thawDepth = Entry(thawDepthIndex).grid;
    } else if (int i = GetGridIndex("ThawDepthTMod", true)) {
        thawDepthIndex = i;
        thawDepth = Entry(i).grid;
        frozenGroundIndex = GetGridIndexOrFail("frozenSoilInGroundwater");
        frozenGround = Entry(frozenGroundIndex).grid;
    }
    // The silting-up storage is taken only while DirectRunoffSiltingUp is not registered.
    // StartHeads tests the pointer for null before adding this water to the heads.
    if (!GetGridIndex("DirectRunoffSiltingUp", true))
        if (int i = GetGridIndex("SurfStorSiltingUp", true)) siltingUp = Entry(i).grid;
}

// Allocates the module's own grids and enters them in the grid table, the two head grids of all
// layers first, then the rest layer by layer. Each index is stored as soon as it is known and each
// allocation is in ownedGrids, so after a throw halfway FreeCreatedGrids can still release what
// exists.
void gwflowclass::CreateGrids() {
    int index = FirstFreeGridIndex();
    if (index > GRIDTABLE_LAST) {
        *msg << "FATAL: no free grid (gridmaxanzahl must be larger than " << GRIDTABLE_LAST + 1 << ")!\n"
             << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    // Registers a grid at the next free index and returns that index, leaving the search position
    // one past it. If 40 is free, the caller gets 40 and the next search begins at 41.
    auto reg = [&](gridmatrix g, const std::string& file, const std::string& id, int code) {
        index = NextFreeGridIndex(index);
        if (index > GRIDTABLE_LAST) {
            *msg << "FATAL: no free grid (gridmaxanzahl must be larger than " << GRIDTABLE_LAST + 1 << ")!\n"
                 << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        RegisterGrid(index, file, g, nullptr, 0, id, code, 1, nrows);
        return index++;
    };
    const int n = config.layers;
    for (int k = 1; k <= n; ++k) {
        gwlayer& L = layers[static_cast<size_t>(k)];
        const std::string s = std::to_string(k);
        L.head = NewGrid();
        L.index[0] = reg(L.head, L.headsName, "gw_head_" + s, L.headsCode);
        L.headStart = NewGrid();
        L.index[1] = reg(L.headStart, L.headsOldName, "gw_head_old_" + s, L.headsCode);
        SetRestartState(L.index[0]);  // the heads a restart reads
        SetRestartState(L.index[1]);
    }
    for (int k = 1; k <= n; ++k) {
        gwlayer& L = layers[static_cast<size_t>(k)];
        const std::string s = std::to_string(k);
        const std::string oo = "gw_head_old_old_" + s;
        L.headPrevStart = NewGrid();
        L.index[2] = reg(L.headPrevStart, oo, oo, 0);
        L.headIter = NewGrid();
        L.index[3] = reg(L.headIter, oo, oo, 0);
        const std::string tx = "gw_transmissivity_x_" + s, ty = "gw_transmissivity_y_" + s;
        L.tx = NewGrid();
        L.index[4] = reg(L.tx, tx, tx, 0);
        L.ty = NewGrid();
        L.index[5] = reg(L.ty, ty, ty, 0);
        L.flowX = NewGrid();
        L.index[6] = reg(L.flowX, L.flowXName, "gw_flow_x_" + s, L.flowXCode);
        L.flowY = NewGrid();
        L.index[7] = reg(L.flowY, L.flowYName, "gw_flow_y_" + s, L.flowYCode);
        L.balance = NewGrid();
        // This id and aquifer_upper_limit take the layer number without an underscore, as in
        // gw_balance1, unlike gw_head_1. Lookups by name must spell them that way.
        L.index[8] = reg(L.balance, L.balanceName, "gw_balance" + s, L.balanceCode);
        const std::string lk = "gw_leakage_" + s, top = "aquifer_upper_limit" + s;
        L.leakage = NewGrid();
        L.index[9] = reg(L.leakage, lk, lk, 0);
        L.top = NewGrid();
        L.index[10] = reg(L.top, top, top, 0);
        // This grid is not registered and has no index slot; its memory is freed through
        // ownedGrids alone.
        L.fixQApplied = NewGrid();
    }
    // The soil writes what each saturated zone can give before every sub-step.
    drainable = NewGrid();
    // Nodata in the whole grid marks cells for which no amount has been written yet, which a 0
    // could not tell from an empty zone.
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) drainable[r][c] = nodata;
    drainableIndex = reg(drainable, "saturated_zone_drainable", "saturated_zone_drainable", 0);
}

// Reports, once per layer, fixed heads lower than top minus thickness; the heads themselves are
// not changed. With a top of 100 m and a thickness of 20 m the base is 80 m: a head of 75 m
// counts, one of 80 m does not. It needs the layer tops, so it must run after StartHeads.
void gwflowclass::WarnFixedHeadsBelowBase() {
    for (int k = 1; k <= config.layers; ++k) {
        const gwlayer& L = layers[static_cast<size_t>(k)];
        long count = 0;
        int firstR = 0, firstC = 0;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (!Computed(r, c) || L.fixH[r][c] == nodata || !(L.thickness[r][c] > nodata)) continue;
                if (!(L.fixH[r][c] < L.top[r][c] - L.thickness[r][c])) continue;
                if (count++ == 0) firstR = r, firstC = c;
            }
        if (count == 0) continue;
        const double base = L.top[firstR][firstC] - L.thickness[firstR][firstC];
        *msg << "WARNING: in modul " << ModuleName << ": " << count << " fixed head(s) of layer " << k
             << " (gw_boundary_fix_h_" << k << ") below the layer's base, the first at row " << firstR
             << ", column " << firstC << ": head " << L.fixH[firstR][firstC] << " m, base " << base
             << " m; such a head drains the cells beside it "
             << (k == 1 ? "until their soil columns' saturated zones hold no more water to give"
                        : "until their heads reach the layer's base")
             << "[end-entry]";
    }
}

// Fills the grids made by CreateGrids: nodata outside the computed cells, then heads from files or
// from the groundwater distance, then the values derived from them. BindGrids and CreateGrids must
// have run before.
void gwflowclass::StartHeads() {
    const int n = config.layers;
    // Cells of the valid column ranges that are not computed hold nodata (heads keep 0).
    for (int k = 1; k <= n; ++k) {
        gwlayer& L = layers[static_cast<size_t>(k)];
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (Computed(r, c)) continue;
                for (gridmatrix g : {L.headStart, L.headPrevStart, L.headIter, L.tx, L.ty, L.flowX, L.flowY, L.balance,
                                     L.leakage, L.top})
                    g[r][c] = nodata;
            }
    }
    if (config.gridRead == 1) {
        for (int k = 1; k <= n; ++k) {
            gwlayer& L = layers[static_cast<size_t>(k)];
            ReadGrid(L.headsName, &L.head, 1, false, true, 0, true, false, false);
            ReadGrid(L.headsOldName, &L.headStart, 1, false, true, 0, true, false, false);
            // The heads are start state: written again under their names.
            NoteStateInputFile(InputPath(L.headsName));
            NoteStateInputFile(InputPath(L.headsOldName));
        }
    } else {
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (!Computed(r, c)) continue;
                // The distance is added to the terrain height, so a water table below ground has a
                // negative one: terrain 250 m and distance -3 m give a head of 247 m.
                const double d = gwDistance[r][c];
                double h = dem[r][c] + d;
                // Water standing on the surface raises the head only where the water table is at
                // the terrain, within 1 mm. The division turns mm into m: 50 mm of pond add 0.05
                // m. Where the pond applies, the silting-up storage is not added too.
                if (config.pondPresent && std::fabs(d) < 0.001) h += pond[r][c] / 1000.0;
                else if (siltingUp && siltingUp[r][c] > 0 && std::fabs(d) < 0.001) h += siltingUp[r][c] / 1000.0;
                // All layers start with the same head, so no vertical head difference drives flow
                // between them at first.
                for (int k = 1; k <= n; ++k) {
                    layers[static_cast<size_t>(k)].head[r][c] = h;
                    layers[static_cast<size_t>(k)].headStart[r][c] = h;
                }
            }
    }
    for (int k = 1; k <= n; ++k) {
        gwlayer& L = layers[static_cast<size_t>(k)];
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (!Computed(r, c)) continue;
                // Taken from the current head in both cases. After reading files, headStart may
                // differ from it, as it has a file of its own.
                L.headPrevStart[r][c] = L.head[r][c];
                L.headIter[r][c] = L.head[r][c];
                L.flowX[r][c] = L.flowY[r][c] = L.balance[r][c] = L.leakage[r][c] = 0;
                // Each top is the base of the layer above, so the layers must be handled in
                // ascending order. Terrain at 100 m with thicknesses of 20 m and 15 m gives tops
                // of 100, 80 and 65 m.
                L.top[r][c] = k == 1 ? dem[r][c]
                                     : layers[static_cast<size_t>(k - 1)].top[r][c] -
                                           layers[static_cast<size_t>(k - 1)].thickness[r][c];
            }
    }
}

// Gives up the table entries first and the memory last, so that no entry is left pointing at a
// freed grid. Zeroed indices and the emptied list keep a second call from releasing a grid twice.
// Grids bound from other modules are not touched.
void gwflowclass::FreeCreatedGrids() {
    if (gridTable) stepValues.Release(*gridTable);
    // Runs from the last layer down to 1 and leaves out the unused element 0; with an empty vector
    // the body is not entered.
    for (size_t k = layers.size(); k-- > 1;) {
        gwlayer& L = layers[k];
        for (int i = kGridsPerLayer - 1; i >= 0; --i)
            if (L.index[i]) {
                ReleaseGrid(L.index[i]);
                L.index[i] = 0;
            }
        L.head = L.headStart = L.headPrevStart = L.headIter = L.tx = L.ty = nullptr;
        L.flowX = L.flowY = L.balance = L.leakage = L.top = nullptr;
        L.fixQApplied = L.faceHead = L.faceX = L.faceY = nullptr;
    }
    if (drainableIndex) ReleaseGrid(drainableIndex);
    drainableIndex = 0;
    drainable = nullptr;
    // The bounds must equal those NewGrid allocated with, so nrows and ncols may not change in
    // between.
    for (gridmatrix g : ownedGrids) free_matrix(g, 1, nrows, 1, ncols);
    ownedGrids.clear();
}
