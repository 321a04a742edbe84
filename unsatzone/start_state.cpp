// Start state of the soil columns: computed from a hydrostatic profile (start-state
// modes 0, 2 and others) or read from an earlier run's files (modes 1 and 3); the
// irrigation thresholds, the glacier records of the zones and the start lines of the
// run log.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include <netcdf.h>
#include <sys/stat.h>

#include "framework/ncgridwriter.h"
#include "framework/parallel_rows.h"
#include "settings/irrigation_table.h"
#include "settings/landuse_table.h"
#include "settings/soil_table.h"
#include "unsatzone/start_column.h"
#include "unsatzone/unsatzone_module.h"
#include "framework/output_files.h"

namespace {

bool readsState(int mode) { return mode == 1 || mode == 3; }

// Copies level 1 of a stack into its companion grid (nodata where the stack has none).
void fillFromLevel1(gridmatrix g, gridstack s, int first, int last, int ncols) {
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c) g[r][c] = s[r][c][1];
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Time steps of a variable of a netCDF file; -1 when the file or the variable is missing.
long netcdfSteps(const std::string& path, const std::string& variable) {
    int id = 0, var = 0, dims = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return -1;
    long steps = -1;
    int dimIds[NC_MAX_VAR_DIMS];
    size_t length = 0;
    // The chain stops at the first call that fails, so dims and dimIds are read only once they are
    // set. A variable that does not have exactly three dimensions gives -1 like a missing one;
    // dimension 0 is taken as the time.
    if (nc_inq_varid(id, variable.c_str(), &var) == NC_NOERR && nc_inq_varndims(id, var, &dims) == NC_NOERR &&
        dims == 3 && nc_inq_vardimid(id, var, dimIds) == NC_NOERR && nc_inq_dimlen(id, dimIds[0], &length) == NC_NOERR)
        steps = static_cast<long>(length);
    nc_close(id);
    return steps;
}

}  // namespace

// Soil codes count from 1 to the table's Count(); nodata and codes outside that range give
// nullptr. SetUpStateAndRegister stops the run when a region cell gets nullptr, which is why later
// code dereferences the result for region cells without a test.
const soiltyperecord* unsatzonmodellklasse::SoilAt(int r, int c) const {
    const double v = soilTypes && soilTypes[r] ? soilTypes[r][c] : nodata;
    const int s = static_cast<int>(v);
    if (v == nodata || s < 1 || s > soilTable->Count()) return nullptr;
    return &(*soilTable)[s];
}

// Fixes the layer count, checks the soil types, builds the state by one of two ways and then adds
// what is derived from it. The order matters: the irrigation start reads theta, and the frozen
// depth, the drains and the lower boundary temperature read geodeticHeads. RegisterAll comes last,
// when these grids have been allocated.
void unsatzonmodellklasse::SetUpStateAndRegister() {
    layerCount = 0;
    // The deepest soil type of the table sets n for all columns. If the table holds types with 20
    // and 31 layers, n is 31, and a region cell with the 20-layer type stops the run below.
    for (int s = 1; s <= soilTable->Count(); ++s) layerCount = std::max(layerCount, (*soilTable)[s].layerCount);
    const int n = layerCount;
    nextRegistration = FirstFreeGridIndex();

    // Every region cell needs a soil type with the full number of layers.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) continue;
            const soiltyperecord* soil = SoilAt(r, c);
            if (!soil || soil->layerCount != n) {
                *msg << "FATAL: in modul " << ModuleName << ": the cell at row " << r << ", column " << c
                     << " has no soil type of the soil table with " << n << " layers in \"soil_types\""
                     << "[end-entry]";
                throw static_cast<int>(ERR_GRID_NOT_FOUND);
            }
        }

    if (readsState(config.startStateMode))
        ReadStartState();
    else
        ComputeStartState();

    // Start values shared by all modes.
    qDown = NewStack(0);
    qDownGrid = NewGrid(0);
    const int first = firstRow, last = lastRow;
    // In modes 1 and 3 ReadStartState has already filled the soil temperatures, and allocating
    // them again here would discard those values.
    if (heat.on() && !readsState(config.startStateMode)) {
        soilTemperature = NewStack(0);
        soilTemperatureGrid = NewGrid(0);
        soilTemperaturesPending = true;
    }
    if (config.pond == 1 && !pondingStorage) pondingStorage = NewGrid(0);

    // Root-zone water: with irrigation from the profile, else 0.
    sb1 = NewGrid(0);
    meanThetaRootZone = NewGrid(0);
    if (irrigation) ComputeIrrigationStart();

    if (heat.on() && gwKx && gwKy) {
        frozenSoilInGroundwater = NewGrid(0, false, true);
        // The start value is the thickness of the whole profile as a positive depth: terrain at
        // 500 m and a lowest layer bottom at 498 m give 2 m.
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (InRegion(r, c)) frozenSoilInGroundwater[r][c] = geodeticHeads[r][c][0] - geodeticHeads[r][c][n];
    }
    if (config.drainage == 1) {
        drainageFlow = NewGrid(0);
        drainageLevel = NewGrid(0, true);
        // NaN compares unequal to everything, itself included, so the first UpdateDrainageLevels
        // finds a changed depth in each region cell and cannot skip one as already done.
        drainageDepthUsed.assign(static_cast<size_t>(nrows) * static_cast<size_t>(ncols), std::nan(""));
        UpdateDrainageLevels();
    }
    if (heat.on() && !lowerBoundaryTemperature) MakeLowerBoundaryTemperature();
    RegisterAll();
}

// Places the drains of those cells whose drainage depth differs from the one used last, so it can
// be called again after the depths change and touches nothing else. Needs geodeticHeads to be
// filled, and returns at once when drainage is off or its arrays are not set up.
void unsatzonmodellklasse::UpdateDrainageLevels() {
    if (config.drainage != 1 || !drainageLevel || drainageDepthUsed.empty()) return;
    const int n = layerCount;
    long below = 0;
    // Rows below 1 are left out because the index into drainageDepthUsed counts from row 1: with
    // 100 columns, row 2 and column 3 give 1 * 100 + 2 = 102, while row 0 would give a negative
    // offset.
    for (int r = std::max(firstRow, 1); r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) continue;
            double& used = drainageDepthUsed[static_cast<size_t>(r - 1) * static_cast<size_t>(ncols) +
                                             static_cast<size_t>(c - 1)];
            const double d = drainageDepth && drainageDepth[r] ? drainageDepth[r][c] : nodata;
            // A negative level is left as it stands, and the depth is not noted as used for that
            // cell.
            if (d == used || drainageLevel[r][c] < 0) continue;
            used = d;
            // Level 0 is also what DrainageLayer returns for depths of up to 0.01 m. A NaN depth
            // never equals the stored one, so such a cell passes through here on each call, with
            // the same result.
            if (d == nodata || !std::isfinite(d)) {
                drainageLevel[r][c] = 0;
                continue;
            }
            bool deeper = false;
            drainageLevel[r][c] = startcolumn::DrainageLayer(n, geodeticHeads[r][c], d, &deeper);
            if (deeper) ++below;
        }
    // One message covers the cells counted in this call; cells whose depth did not change are not
    // counted again.
    if (below > 0)
        *msg << "WARNING: in modul " << ModuleName << ": the drainage depth of " << below
             << " cells lies at or below the bottom of the soil profile; their drains are placed in the "
                "lowest layer ("
             << n << ")" << "[end-entry]";
}

// Builds the state from a hydrostatic profile. Mode 2 takes the groundwater distance, and the
// ponded water if that is on, from files and places the table separately in each column; the other
// modes place it in the same layer everywhere, found from ini_gw_level. The level-1 grids are
// filled at the end, once the stacks hold their values.
void unsatzonmodellklasse::ComputeStartState() {
    const int n = layerCount;
    const int mode = config.startStateMode;
    theta = NewStack(0);
    geodeticHeads = NewStack(0);
    hydraulicHeads = NewStack(0);
    thetaGrid = NewGrid(0);
    geodeticGrid = NewGrid(0);
    hydraulicGrid = NewGrid(0);
    groundwaterLevel = NewGrid(0);
    thetaInGwLevel = NewGrid(0);
    baseflow = NewGrid(0);
    if (config.pond == 1) {
        if (mode == 2) {
            pondingStorage = NewGrid(0);
            gridmatrix read = nullptr;
            ReadGrid(config.outputs[OUT_POND].name, &read, 1, true, false, nodata, false, false, false);
            NoteStateInputFile(InputPath(config.outputs[OUT_POND].name));
            // The grid that was read is only a carrier: its values go into the module's own grid,
            // and it is freed with the bounds 1..nrows and 1..ncols.
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c) pondingStorage[r][c] = read[r][c];
            free_matrix(read, 1, nrows, 1, ncols);
        } else {
            pondingStorage = NewGrid(0);
        }
    }
    groundwaterDistance = NewGrid(0);
    if (mode == 2) {
        gridmatrix read = nullptr;
        ReadGrid(config.outputs[OUT_GWSTAND].name, &read, 1, true, false, nodata, false, false, false);
        NoteStateInputFile(InputPath(config.outputs[OUT_GWSTAND].name));
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) groundwaterDistance[r][c] = read[r][c];
        free_matrix(read, 1, nrows, 1, ncols);
    } else if (!(config.iniGwLevel > 0) || !std::isfinite(config.iniGwLevel)) {
        *msg << "--> ini_gw_level of " << ModuleName << " must be a finite number above 0 (here "
             << config.iniGwLevel << ")" << "[end-entry]";
        ControlFileError(" ini_gw_level  ", ModuleName);
    }

    // The divisor depends on n alone, so one result serves all columns. The 0 of mode 2 is a
    // placeholder that each region cell replaces in the loop.
    const int divisorLayer =
        mode == 2 ? 0 : startcolumn::LayerAboveTableFromDivisor(n, config.iniGwLevel);
    // Rows may be handled at the same time, so the shared counter is atomic. Relaxed order is
    // enough, because it protects no other data and is read only after the loop.
    std::atomic<long> clamped{0};
    gridmatrix dem = Entry(2).grid;
    // Each call writes to the cells of its own row r only, apart from the counter. Within a cell
    // the order is fixed: geo places the table, the table gives theta, and theta gives the heads
    // and the located level.
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) continue;
            const soiltyperecord& soil = *SoilAt(r, c);
            double* geo = geodeticHeads[r][c];
            startcolumn::GeodeticHeads(soil, n, dem[r][c], geo);
            int m = divisorLayer;
            if (mode == 2) {
                // The distance is negative below the surface while the function expects a positive
                // depth: a distance of -1.2 m is passed as 1.2. A distance of 0 or above gives m =
                // 0, which saturates the whole column.
                m = startcolumn::LayerAboveTableAtDepth(soil, n, geo, -groundwaterDistance[r][c]);
            }
            // HydrostaticTheta uses the middle of layer m + 1 as its reference, so m = n would
            // read past the lowest layer. With n - 1 the lowest layer is the saturated one. An
            // ini_gw_level of 1 or less ends here, since its m is n.
            if (m > n - 1) {
                m = n - 1;
                clamped.fetch_add(1, std::memory_order_relaxed);
            }
            startcolumn::HydrostaticTheta(soil, n, geo, m, theta[r][c]);
            startcolumn::HydraulicHeads(soil, n, geo, theta[r][c], hydraulicHeads[r][c]);
            const startcolumn::tablelocation t = startcolumn::LocateTable(soil, n, geo, theta[r][c]);
            groundwaterLevel[r][c] = t.level;
            thetaInGwLevel[r][c] = t.thetaInLevel;
            // Mode 2 keeps the distance that was read, which can lie anywhere within a layer. The
            // located distance is that of a layer bottom: level 3 in layers of 0.5 m gives -1.5.
            if (mode != 2) groundwaterDistance[r][c] = t.distance;
        }
    });
    // Cells outside the region keep nodata, the read distance included.
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (!InRegion(r, c)) {
                groundwaterDistance[r][c] = nodata;
                // Valid cells outside the region still get the terrain as their surface head;
                // their deeper levels are not computed.
                if (IsValid(r, c)) geodeticHeads[r][c][0] = hydraulicHeads[r][c][0] = dem[r][c];
            }
    if (clamped > 0) {
        if (mode == 2)
            *msg << "WARNING: in modul " << ModuleName << ": the groundwater table read for " << clamped.load()
                 << " cells lies in or below the lowest soil layer; it is placed in layer " << n << "[end-entry]";
        else
            *msg << "WARNING: in modul " << ModuleName << ": ini_gw_level " << config.iniGwLevel
                 << " places the groundwater table below the soil profile; it is placed in layer " << n
                 << "[end-entry]";
    }
    fillFromLevel1(thetaGrid, theta, firstRow, lastRow, ncols);
    fillFromLevel1(geodeticGrid, geodeticHeads, firstRow, lastRow, ncols);
    fillFromLevel1(hydraulicGrid, hydraulicHeads, firstRow, lastRow, ncols);
}

// Reads the stacks and grids, checks their values and then rebuilds what can be derived. For each
// name the lambdas choose between the plain file and its netCDF form and bring both into the same
// layout. A wrong level count or an unacceptable value ends the read with a thrown code after its
// message.
void unsatzonmodellklasse::ReadStartState() {
    const int n = layerCount;
    auto wrongLevels = [&](const std::string& name, long levels) {
        *msg << "FATAL: wrong number of levels in stack " << name << " (there are " << levels
             << " level, it must be " << n << "[end-entry]";
        throw 13;
    };
    // A state file written in netCDF form is "<name>.nc"; its variable holds the grid in
    // its last step and a stack's levels 0..n in its last n + 1 steps.
    auto netcdfName = [&](const std::string& name, long& steps) -> std::string {
        steps = -1;
        // The plain file wins when both forms exist. If neither does, the empty result makes the
        // callers use the plain name.
        if (fileExists(InputPath(name)) || !fileExists(InputPath(NcFileName(name)))) return "";
        steps = netcdfSteps(InputPath(NcFileName(name)), NcVariableName(name));
        // The result lacks the step number, which the callers append directly after the closing
        // bracket.
        return NcFileName(name) + "<" + NcVariableName(name) + ">";
    };
    auto readStack = [&](const std::string& name, gridstack& out) {
        long steps = 0;
        const std::string nc = netcdfName(name, steps);
        // The run writes its end state under the same name.
        NoteStateInputFile(InputPath(nc.empty() ? name : NcFileName(name)));
        if (nc.empty()) {
            gridstack s = nullptr;
            const int levels = ReadStack(name, &s, false);
            // The stack is entered in ownedStacks before its level count is checked, so it already
            // has an entry there if wrongLevels throws.
            ownedStacks.push_back({s, firstRow, lastRow});
            if (levels != n) wrongLevels(name, levels);
            out = s;
            return;
        }
        // Levels of successive states follow one another along the time dimension. With n = 31 a
        // state takes 32 steps, so 96 steps hold three states and the last one starts at step 64.
        // A count of -1 from netcdfSteps fails the first test.
        if (steps < n + 1 || steps % (n + 1) != 0) wrongLevels(NcFileName(name), steps - 1);
        out = matrix3d(firstRow, lastRow, 1, ncols, n, nrows);
        ownedStacks.push_back({out, firstRow, lastRow});
        // The level grids are freed with these same bounds, so r0 and r1 have to match the rows
        // that ReadGrid allocates here. Rows outside 1..nrows are not copied.
        const long r0 = std::max(1, firstRow), r1 = std::min(nrows, lastRow);
        // One level is read, copied and freed at a time, so a single level grid is held besides
        // the stack.
        for (int k = 0; k <= n; ++k) {
            gridmatrix level = nullptr;
            ReadGrid(nc + std::to_string(steps - (n + 1) + k), &level, 0, true, false, nodata, false, false, false);
            for (long r = r0; r <= r1; ++r)
                for (int c = 1; c <= ncols; ++c) out[r][c][k] = level[r][c];
            free_matrix(level, r0, r1, 1, ncols);
        }
    };
    auto readGrid = [&](const std::string& name) {
        long steps = 0;
        std::string nc = netcdfName(name, steps);
        NoteStateInputFile(InputPath(nc.empty() ? name : NcFileName(name)));
        // Steps count from 0: a file with 5 steps is read at step 4. When no step count could be
        // had, step 0 is asked for.
        if (!nc.empty()) nc += std::to_string(steps > 0 ? steps - 1 : 0);
        gridmatrix read = nullptr;
        ReadGrid(nc.empty() ? name : nc, &read, 1, true, false, nodata, false, false, false);
        // The count is looked at directly after ReadGrid, before another read can take place, so
        // that the message names the right file.
        if (gridNonFinite.count > 0) {
            // A hole is filled from its neighbours; a value that is no number is not a hole.
            free_matrix(read, 1, nrows, 1, ncols);
            *msg << "FATAL: the start state " << InputPath(name) << " holds " << gridNonFinite.count
                 << " values that are not finite numbers, the first at row " << gridNonFinite.row << ", column "
                 << gridNonFinite.col << "; a state value must be a finite number" << "[end-entry]";
            throw 22;
        }
        gridmatrix g = NewGrid(0);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) g[r][c] = read[r][c];
        free_matrix(read, 1, nrows, 1, ncols);
        return g;
    };
    readStack(config.outputs[OUT_THETA].name, theta);
    readStack(config.outputs[OUT_HGEO].name, geodeticHeads);
    readStack(config.outputs[OUT_HH].name, hydraulicHeads);
    // With heat on, the soil temperature has to be part of the stored state and must have the same
    // number of levels as the other stacks.
    if (heat.on()) {
        readStack(heat.stack.name, soilTemperature);
        soilTemperatureGrid = NewGrid(0);
        fillFromLevel1(soilTemperatureGrid, soilTemperature, firstRow, lastRow, ncols);
    }
    groundwaterDistance = readGrid(config.outputs[OUT_GWSTAND].name);
    groundwaterLevel = readGrid(config.outputs[OUT_GWLEVEL].name);
    thetaInGwLevel = readGrid(config.outputs[OUT_GWTHETA].name);
    baseflow = readGrid(config.outputs[OUT_DELTAGW].name);
    if (config.pond == 1) pondingStorage = readGrid(config.outputs[OUT_POND].name);

    // Runs before the geodetic heads are rebuilt, and leaves that stack out, because the values
    // read for it are overwritten below.
    CheckStartStateValues();

    // The heads of the layer bottoms follow from the terrain, whatever the file held.
    gridmatrix dem = Entry(2).grid;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (IsValid(r, c) && SoilAt(r, c)) startcolumn::GeodeticHeads(*SoilAt(r, c), n, dem[r][c], geodeticHeads[r][c]);
    thetaGrid = NewGrid(0);
    geodeticGrid = NewGrid(0);
    hydraulicGrid = NewGrid(0);
    fillFromLevel1(thetaGrid, theta, firstRow, lastRow, ncols);
    fillFromLevel1(geodeticGrid, geodeticHeads, firstRow, lastRow, ncols);
    fillFromLevel1(hydraulicGrid, hydraulicHeads, firstRow, lastRow, ncols);
}

// The first value out of range ends the check, as fail throws after its message. Grids pass -1 as
// level so that no level is printed.
void unsatzonmodellklasse::CheckStartStateValues() {
    // Every value of a computed cell read as start state is a finite number within the
    // range its quantity allows; anything else stops the run before the first step,
    // naming the file, the cell and the value.
    const int n = layerCount;
    auto fail = [&](const std::string& name, int r, int c, int level, double v, double lo, double hi) {
        *msg << "FATAL: the start state " << InputPath(name) << " holds " << v << " at row " << r << ", column " << c;
        if (level >= 0) *msg << ", level " << level;
        *msg << "; a state value must be a finite number within " << lo << ".." << hi << "[end-entry]";
        throw 22;
    };
    auto stack = [&](const std::string& name, gridstack s, double lo, double hi) {
        if (!s) return;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!InRegion(r, c)) continue;
                for (int k = 1; k <= n; ++k) {
                    const double v = s[r][c][k];
                    // The negated form also catches NaN, for which both comparisons are false; a
                    // plain v < lo || v > hi would let it through.
                    if (!(v >= lo && v <= hi)) fail(name, r, c, k, v, lo, hi);
                }
            }
    };
    auto grid = [&](const std::string& name, gridmatrix g, double lo, double hi) {
        if (!g) return;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (InRegion(r, c) && !(g[r][c] >= lo && g[r][c] <= hi)) fail(name, r, c, -1, g[r][c], lo, hi);
    };
    constexpr double kHuge = 1e15;          // heads, depths and rates: any finite number of sense
    constexpr double kMaxPond = 1e7;        // mm of ponded water
    constexpr double kTemperature = 200;    // degrees Celsius either side of 0
    stack(config.outputs[OUT_THETA].name, theta, 0, 1);
    stack(config.outputs[OUT_HH].name, hydraulicHeads, -kHuge, kHuge);
    if (heat.on()) stack(heat.stack.name, soilTemperature, -kTemperature, kTemperature);
    grid(config.outputs[OUT_GWSTAND].name, groundwaterDistance, -kHuge, kHuge);
    // Level 0 has to be accepted, since LocateTable returns it when it finds no saturated layer
    // among n - 1 .. 1.
    grid(config.outputs[OUT_GWLEVEL].name, groundwaterLevel, 0, n);
    grid(config.outputs[OUT_GWTHETA].name, thetaInGwLevel, 0, 1);
    grid(config.outputs[OUT_DELTAGW].name, baseflow, -kHuge, kHuge);
    if (config.pond == 1) grid(config.outputs[OUT_POND].name, pondingStorage, 0, kMaxPond);
}

// Turns the suctions of the irrigation rules into the water contents sbLow and sbHigh, and takes
// the root-zone water from the profile. Needs theta to be filled and a soil type in each region
// cell.
void unsatzonmodellklasse::ComputeIrrigationStart() {
    const int n = layerCount;
    // The thresholds use the soil properties of layer 2, or of layer 1 in a profile with a single
    // layer.
    const int layer2 = std::min(2, n);
    sbLow = NewGrid(0);
    sbHigh = NewGrid(0);
    gridmatrix root = rootDepth.size() > 1 ? rootDepth[1] : nullptr;
    gridmatrix lu = landuse.size() > 1 ? landuse[1] : nullptr;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) continue;
            const soiltyperecord& soil = *SoilAt(r, c);
            const double code = irrigationCodes && irrigationCodes[r] ? irrigationCodes[r][c] : nodata;
            const int rule = static_cast<int>(code);
            // A cell without a valid rule gets nodata for both thresholds, yet its root-zone water
            // is still computed below.
            if (code == nodata || rule < 1 || rule > irrigation->Count()) {
                sbLow[r][c] = sbHigh[r][c] = nodata;
            } else {
                const irrigationrule& R = (*irrigation)[rule];
                sbLow[r][c] = soil.GetThetaFromSuction(layer2, R.psi_dry);
                double wet = R.psi_wet;
                // For this kind the land use supplies the wet suction. If the cell has no valid
                // land use code or there is no table, the psi_wet of the rule stays in force.
                if (R.kind == IRRIGATION_BY_ETR_ETP) {
                    const int e = lu && lu[r] ? static_cast<int>(lu[r][c]) : 0;
                    if (landuseTable && e >= 1 && e <= landuseTable->Count()) wet = (*landuseTable)[e].GetHReduDry();
                }
                sbHigh[r][c] = soil.GetThetaFromSuction(layer2, wet);
            }
            // Without root depths the depth is 0, and RootZoneTheta then returns the water content
            // of layer 1.
            const double rd = root && root[r] ? root[r][c] : 0;
            sb1[r][c] = startcolumn::RootZoneTheta(soil, n, theta[r][c], rd);
            // Despite its name the grid receives a suction: the one that belongs to the mean water
            // content sb1 in the soil of layer 1.
            meanThetaRootZone[r][c] = soil.GetSuctionFromTheta(1, sb1[r][c]);
        }
}

// The temperature is linear in the terrain height, read from level 0 of geodeticHeads, which must
// therefore be filled. With a base of 10 and a lapse rate of -0.005, a cell at 1000 m gets 10 - 5
// = 5.
void unsatzonmodellklasse::MakeLowerBoundaryTemperature() {
    lowerBoundaryTemperature = NewGrid(0);
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c)
            lowerBoundaryTemperature[r][c] =
                InRegion(r, c) ? heat.lowBoundBase + heat.lapseRate * geodeticHeads[r][c][0] : nodata;
    char name[64];
    // The rank is padded to three digits, so process 2 writes T_Lower_Boundary_Condition_002 and
    // the processes do not share a name.
    std::snprintf(name, sizeof name, "%s_%.03d", "T_Lower_Boundary_Condition", processRank);
    WriteGrid(name, lowerBoundaryTemperature, writeAscii, writeDouble, writeNetcdf);
}

// Chooses the glacier grid and sums ice and ice-free parts per soil zone. GlacierizedCells is
// preferred when a mass balance exists as well; otherwise ice_firn is used if present. With
// neither a mass balance nor ice_firn, nothing is set up.
void unsatzonmodellklasse::SetUpGlaciers() {
    const bool iceFirn = GetGridIndex("ice_firn", true) != 0;
    const bool massBalance = GetGridIndex("GlacierMassBalance", true) != 0;
    if (!iceFirn && !massBalance) return;
    if (massBalance && GetGridIndex("GlacierizedCells", true)) {
        glacierGrid = Entry(GetGridIndex("GlacierizedCells", true)).grid;
        glacierMassBalance = Entry(GetGridIndex("GlacierMassBalance", true)).grid;
        glacierGridOld = Entry(GetGridIndexOrFail("GlacierizedCellsOld")).grid;
        // Works on a copy, so the configured name stays unchanged. The suffix goes before the last
        // dot: "sb.stat" becomes "sb_immo.stat", and a name without a dot gets it at the end.
        namedcode immo = config.statistics[STAT_SB_2];
        const size_t dot = immo.name.rfind('.');
        if (dot == std::string::npos)
            immo.name += "_immo";
        else
            immo.name.insert(dot, "_immo");
        MakeStatistic(immoStat, immo,
                      "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5);
    } else if (iceFirn) {
        glacierGrid = Entry(GetGridIndex("ice_firn", true)).grid;
    }
    glacierZones.assign(static_cast<size_t>(soilZones.count) + 1, glacierzonerecord{});
    // Process 0 alone sums, over rows 1..nrows rather than its own range; on the other processes
    // the records keep their initial values.
    if (!glacierGrid || processRank != 0) return;
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r] || !glacierGrid[r]) continue;
        for (int c = 1; c <= ncols; ++c) {
            const double z = soilZoneGrid[r][c];
            if (z == nodata) continue;
            glacierzonerecord& g = glacierZones[static_cast<size_t>(soilZones.IndexOfCode(static_cast<long>(z)))];
            const double v = glacierGrid[r][c];
            // Each cell adds 1 in total, so the two sums of a zone add up to its number of cells:
            // a fraction of 0.3 adds 0.3 and 0.7, while a value of 0 or below counts as fully
            // ice-free.
            if (v > 0) {
                g.flag = 1;
                g.glacierSum += v;
                g.iceFreeSum += 1 - v;
            } else {
                g.iceFreeSum += 1;
            }
        }
    }
}

// Appends the initial water contents to this process's run log. It reads theta, so the state must
// be in place, and the glacier grid if there is one. A log that cannot be opened costs only these
// lines: a warning is given and the run goes on.
void unsatzonmodellklasse::WriteStartLines() {
    const int n = layerCount;
    char name[64];
    std::snprintf(name, sizeof name, "modell_%d.log", processRank);
    FILE* f = OpenOutputFile(name, "a+", "run log", msg);
    if (!f) {
        // Saved first, because writing the message may itself change errno.
        const int error = errno;
        *msg << "WARNING: the run log " << name << " cannot be opened for appending" << SystemReason(error)
             << "; the soil water content at the model start is not written to it" << "[end-entry]";
        return;
    }
    // Layer thickness in metres times water content gives metres of water, hence the factor 1000
    // for the millimetres of the control point.
    auto water = [&](int r, int c) {
        double w = 0;
        for (int k = 1; k <= n; ++k) w += theta[r][c][k] * (*SoilAt(r, c)).thickness[static_cast<size_t>(k)];
        return w;
    };
    const int cr = config.controlRow, cc = config.controlColumn;
    // The row test comes before InRegion and water, so only a process that holds the control row
    // looks into its arrays.
    if (cr >= 1 && cc >= 1 && cr >= firstRow && cr <= lastRow && InRegion(cr, cc))
        std::fprintf(f, "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n", cr, cc,
                     1000 * water(cr, cc));
    if (processRank == 0) {
        double Wu = 0, Wg = 0, Au = 0, Ag = 0;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!InRegion(r, c) || !(soilZoneGrid[r][c] > 0)) continue;
                // Without a glacier grid the cell counts as ice-free, and values outside 0..1 are
                // brought to the nearer end.
                double g = glacierGrid && glacierGrid[r] ? glacierGrid[r][c] : 0;
                g = std::clamp(g, 0.0, 1.0);
                const soiltyperecord& soil = *SoilAt(r, c);
                double saturated = 0;
                // The glacierized part is taken as a fully saturated profile. With g = 0.25, three
                // quarters of the actual water go to Wu and a quarter of the saturated content to
                // Wg.
                for (int k = 1; k <= n; ++k)
                    saturated += soil.theta_sat[static_cast<size_t>(k)] * soil.thickness[static_cast<size_t>(k)];
                Wu += (1 - g) * water(r, c);
                Wg += g * saturated;
                if (RelCellArea && RelCellArea[r]) {
                    const double a = RelCellArea[r][c];
                    Au += a * (1 - g) + g;
                    Ag += (1 - g) + a * g;
                } else {
                    // Without relative areas both divisors are the number of cells, so u + gl is
                    // the plain mean over them.
                    Au += 1;
                    Ag += 1;
                }
            }
        // If no cell was counted the divisors are 0, and the means are written as 0 instead of
        // being divided.
        const double u = Au > 0 ? Wu / Au : 0, gl = Ag > 0 ? Wg / Ag : 0;
        std::fprintf(f, "mean soil water content for all cells at model-start: %lf m^3/m^2\n", u + gl);
        std::fprintf(f,
                     "mean soil water content for unglacierized or only partly unglacierized cells at model-start: "
                     "%lf m^3/m^2\n",
                     u);
        std::fprintf(f,
                     "mean soil water content for partly or completely glacierized cells at model-start: %lf "
                     "m^3/m^2\n",
                     gl);
    }
    std::fclose(f);
}
