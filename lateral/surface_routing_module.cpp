// Surface routing: construction, the section, grids, statistics and coupling setters.
#include "lateral/surface_routing_module.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>

#include "framework/messagestream.h"
#include "framework/number_parse.h"
#include "framework/output_files.h"
#include "settings/landuse_table.h"
#include "settings/multilayer_landuse_table.h"
#include "framework/switch_sets.h"

namespace {

// Item texts for the four statistics lines that ReadSection reads in this order, with the same
// index as statNames and statCodes. There is no fifth text because the storage statistic is
// optional and the constructor reads its line itself.
const char* const StatItems[4] = {
    "name of the statistics for direct runoff from surface routing (QDSR) ",
    "name of the statistics for interflow from surface routing (QISR) ",
    "name of the statistics for baseflow from surface routing (QBSR) ",
    "name of the statistics for total runoff from surface routing (QGSR) "};

// The index is shared with StatPrecision, statNames, statCodes, statZones and stats, so an entry
// added or moved here must be added or moved in all of them.
const char* const StatTitles[5] = {"Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing",
                                   "Baseflow_Surface_Routing", "Total_Runoff_Surface_Routing",
                                   "Surface_Storage_in_SurfaceRouting_Module"};
const int StatPrecision[5] = {5, 5, 5, 6, 6};

// MakeGrids uses the enum value of an own grid as index into this list, both to look a grid up and
// to register it, so the order must stay that of the enum.
const char* const GridIds[surfaceroutingclass::OWN_GRIDS] = {
    "SurfaceRoutingVelocity",   "SurfaceRoutingFluxes",     "SurfaceRoutingWeights",     "SurfaceRoutingHead",
    "SurfaceRoutingHeadOld",    "SurfaceRoutingRoughnessX", "SurfaceRoutingRoughnessY",  "SurfaceRoutingManningCoeff",
    "Plancurvature",            "SurfaceRoutingQIn",        "SurfaceRoutingQOut",        "CriticalShearStress"};

}  // namespace

// The order of the set-up matters. ReadSection needs the section open, AdjustStepBounds needs T
// and the bounds read, MakeGrids needs p and the land-use layers, and the count of pinned cells
// needs the river grids that BindCouplingGrids puts into g. A failure at any of these steps is
// thrown, as an int code or an exception, and caught below, so the caller learns of it through
// *error alone.
surfaceroutingclass::surfaceroutingclass(int* error, messagestream* m, statisticdescriptor* descriptors,
                                         int descriptorCount, const ModelSettings& s, gridtable* table, int nsub,
                                         bool hruMode)
    : teilmodellklasse(m, "SurfaceRoutingModel", s, table, nsub) {
    *error = 0;
    statDescriptors = descriptors;
    statDescriptorCount = descriptorCount;
    try {
        // This return leaves *error at 0 and initialized unset: a section that does not open the
        // module is no failure.
        if (OpenSection(true) == 0) return;
        // Index 0 stands for "not found" in these optional look-ups. Without an MPIRegions grid,
        // MakeGrids gives no cell away to another process.
        if (!mpiRegions)
            if (const int i = GetGridIndex("MPIRegions", false)) mpiRegions = Entry(i).grid;
        if (!mpiHelper)
            if (const int i = GetGridIndex("MPIHelper", false)) mpiHelper = Entry(i).grid;
        *msg << "file " << "surfrout" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        if (hruMode) {
            // Response units have no neighbours to route to: the module stays off.
            *msg << "WARNING: response-unit mode ([SpinUp]) switches off surface routing, which [SurfaceRoutingModel] "
                    "switches on: the soil's runoff reaches river routing through the sub-basins' storages (qg.stat), "
                    "and no overland flow, qdsr.stat, qisr.stat, qbsr.stat or qgsr.stat is computed; switch [SpinUp] "
                    "off to run surface routing"
                 << "[end-entry]";
            // With flowControl at 0 the pointer setters, GetQg and FlushOutputBuffers do nothing,
            // and the destructor has nothing to release.
            flowControl = 0;
            CloseControlFile();
            return;
        }
        if (GetGridIndex("GlacierizedCells", false) || GetGridIndex("GlacierCodes", false)) {
            *msg << "FATAL: error: Surface routing module cannot be used when glacier model is active. Remove grids "
                    "for glacier codes and glaciated cell fractions from the grid list"
                 << "[end-entry]";
            throw 2;
        }
        elevation = Entry(2).grid;
        layerCount = VegetationLayerCount(multiLayerLanduseTable);
        // One element more than there are layers, because the layers count from 1; element 0 stays
        // null and is not read by CellLanduse.
        landuseGrids.assign(static_cast<size_t>(layerCount) + 1, nullptr);
        for (int k = 1; k <= layerCount; ++k)
            landuseGrids[k] = Entry(GetGridIndexOrFail(("landuse" + std::to_string(k)).c_str())).grid;
        {
            const int k = GetGridIndexOrFail("SurfStorSiltingUp");
            surfStor = Entry(k).grid;
            SetRestartState(k);
            // The water left standing is this module's start state when read from a file:
            // the run writes it again under that name.
            const std::string& file = Entry(k).fileName;
            if (!file.empty() && WasReadAsInput(file)) NoteStateInputFile(InputPath(file));
        }
        // Sub-step length in seconds from an interval in minutes: 60 minutes in 4 sub-steps give
        // 900 s. A substeps value of 0 or less counts as one sub-step.
        T = timeInterval / (substeps > 0 ? substeps : 1) * 60;
        ReadSection();
        AdjustStepBounds();
        // This value and the optional statistics line follow the items of ReadSection in the
        // section, so they can only be read after it.
        ReadControlValue(controlFile, "%d", &readStorageGrids, "read control parameter for storage grids for ");
        readStorageGrids = CheckSwitch(msg, controlFile, "[SurfaceRoutingModel]", "read grids", readStorageGrids, 17);
        // 1: the tracer set-up reads the stored concentration grids (the inherited ones and
        // the own grid of the water left standing) instead of starting them at 0.
        startStateMode = readStorageGrids == 1 ? 1 : 0;
        {
            // Optional: a statistics file and its code. A line without a code there is no
            // such item; a code that begins as a number but is no whole one ("5x") is refused.
            std::string line;
            // A failed read becomes an empty line. No name is then found and the fifth statistic
            // keeps the name and code it had before.
            std::istringstream words(controlFile.readLine(line) == controlfile::OK ? line : std::string());
            std::string name, codeText;
            int code = 0;
            // All conditions must hold before anything is stored, so a line with a name but no
            // numeric code changes neither statNames[4] nor statCodes[4].
            if (words >> name >> codeText && name.size() <= 1200 && BeginsAsNumber(codeText)) {
                if (!ParseWholeInteger(codeText, code))
                    ControlFileError("name and code of the fifth statistics file in ", ModuleName,
                                     "control file " + controlFile.name() + ", line " +
                                         std::to_string(controlFile.tokenLine()) + ": the code \"" + codeText +
                                         "\" after " + name + " is not a whole integer");
                statNames[4] = name;
                statCodes[4] = code;
                // Numbers after the code are named as on the four statistics lines before
                // ("5 001" for 5001 would silently give code 5, which writes no file).
                std::string rest;
                // The words before were taken from the same stream, so what is left here is
                // exactly the text behind the code.
                std::getline(words, rest);
                WarnRowSurplus(controlFile.name(), controlFile.tokenLine(), rest,
                               "the line of name and code of the fifth statistics file in " +
                                   std::string(ModuleName),
                               2);
            }
        }
        CloseControlFile();
        MakeGrids();
        MakeStatistics(descriptors, descriptorCount);
        BindCouplingGrids();
        // Only the head solver sorts cells by HeadClass. The count has to wait until
        // BindCouplingGrids has set the river depth and width in g.
        if (method == 6) {
            long pinned = 0;
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (overland::HeadClass(g, r, c) == overland::HEAD_OTHER) ++pinned;
            if (pinned > 0)
                *msg << "INFO: " << pinned << " cells of " << ModuleName
                     << " have river data that are not both above 0; the head solver holds them fixed, and "
                        "water flowing into them stays there" << "[end-entry]";
        }
        // The handler keeps the address of this object, so the object must stay where it is for as
        // long as the handler can be called.
        dumpHandler = [this](int r, int c, int it, const overland::HeadDumpRecord& rec) { WriteHeadDump(r, c, it, rec); };
        // Set as the last step, so a non-zero value means that the whole set-up went through.
        initialized = 1;
    } catch (int code) {
        *error = code;
    } catch (const std::bad_alloc&) {
        *error = 81;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
    // A failure may come before or after the regular CloseControlFile call above, hence the test
    // whether the file is still open.
    if (*error != 0 && controlFile.isOpen()) CloseControlFile();
}

// The constructor catches its own failures, so the object exists and this runs even after a set-up
// that broke off. A velocity index other than 0 shows that grids were already registered, and they
// are then released although initialized is not set. Nothing may leave a destructor as an
// exception, so whatever is thrown here ends in the empty handler.
surfaceroutingclass::~surfaceroutingclass() {
    try {
        if (flowControl != 0 && (initialized || gridIndex[VELOCITY])) {
            ReleaseTracers();
            for (auto& st : stats) st.reset();
            ReleaseOwnGrids();
        }
    } catch (...) {
    }
}

// The section is read by position: each call takes the next item, and the texts only serve the
// messages. Changing the order of the calls changes the file format.
void surfaceroutingclass::ReadSection() {
    controlfile& f = controlFile;
    ReadControlValue(f, "%d", &method, "method for flowpath-calculation ");
    CheckSwitch(msg, f, "[SurfaceRoutingModel]", "method", method, 10,
                "\n-----------------error------------\ninvalid method (" + std::to_string(method) + ") read for " +
                    ModuleName);
    for (int i = 0; i < 4; ++i) ReadControlValues2(f, "%s%d", &statNames[i], &statCodes[i], StatItems[i]);
    ReadControlValue(f, "%s", &velocityName, "name of the surface-routing-velocity-stack, ");
    ReadControlValue(f, "%d", &velocityWritecode, "Writegrid for surface-routing-velocity-stack, ");
    ReadControlValue(f, "%s", &fluxesName, "name of the surface-routing-fluxes-stack, ");
    ReadControlValue(f, "%d", &fluxesWritecode, "Writegrid for surface-routing-fluxes-stack, ");
    ReadControlValue(f, "%lf", &p.anlError, "maximum iteration error for A_NL [m] in ");
    ReadControlValue(f, "%d", &p.anlSteps, "maximum iteration steps for A_NL in ");
    ReadControlValue(f, "%lf", &p.velError, "maximum iteration error [m/s] for velocity in ");
    ReadControlValue(f, "%d", &p.velSteps, "maximum iteration steps for velocity in ");
    ReadControlValue(f, "%lf", &p.minDt, "minimum sub time step [s] in ");
    ReadControlValue(f, "%lf", &p.maxDt, "maximum sub time step [s] in ");
    // The inner step adapts between the shortest and the longest.
    if (p.minDt > p.maxDt)
        RefuseValue(msg, {f.name(), f.tokenLine(), "[" + std::string(ModuleName) + "]"},
                    "the minimum sub time step " + ValueText(p.minDt) + " s (line before) is longer than the maximum " +
                        ValueText(p.maxDt) + " s; are the two swapped?",
                    ERR_CONTROLFILE);
    ReadControlValue(f, "%lf", &p.cropDepth, "minimum flow depth to take into account the roughness of the crops [m] in ");
    ReadControlValue(f, "%lf", &p.concFactor, "Concentration factor [1/1] in ");
    // The flow functions see p and g but not this class, so these three are copied.
    // RunOverlandSubstep picks the head solver by p.method, and p.cs turns fluxes into water
    // depth: with a cell size of 100 and an inner step of 10 s, 1000 * 10 / (100 * 100) makes 1 mm
    // of a flux of 1.
    p.method = method;
    p.flowControl = flowControl;
    p.cs = cellsize;
}

// Replaces both bounds by T divided by a whole number, so that inner steps of either length fill
// the sub-step without a remainder. It needs T and must run before the bounds are used by
// InnerStepLength.
void surfaceroutingclass::AdjustStepBounds() {
    auto fit = [&](double v) {
        const double q = T / v;
        // Truncating the quotient lengthens a bound that does not divide T: with T = 3600 s, 1000
        // s gives 3.6, then 3, and the bound becomes 1200 s. A bound longer than T truncates to 0
        // and becomes T, as does one whose quotient is negative, not finite or too large for 31
        // bits. The range test comes before the cast because casting such a value would be
        // undefined.
        const long k = (std::isfinite(q) && q < 2147483648.0 && q >= 0) ? static_cast<long>(q) : 0;
        return k > 0 ? T / static_cast<double>(k) : T;
    };
    const double oldMax = p.maxDt, newMax = fit(p.maxDt);
    if (newMax != oldMax)
        *msg << "INFO: longest allowed subtimestep changed from " << oldMax << " to " << newMax
             << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    p.maxDt = newMax;
    const double oldMin = p.minDt, newMin = fit(p.minDt);
    if (newMin != oldMin)
        *msg << "WARNING: shortest allowed subtimestep changed from " << oldMin << " to " << newMin
             << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    p.minDt = newMin;
}

// Searches from the highest layer down and returns the first code found, cut to a whole number; 0
// means that no layer has one. The code is not checked against the land-use table here. MakeGrids
// does that, and a code outside the table makes the cell one without land use even if a lower
// layer holds a valid code.
int surfaceroutingclass::CellLanduse(int r, int c) const {
    for (int k = layerCount; k >= 1; --k) {
        const double v = landuseGrids[k][r][c];
        // -9999 and the run's nodata both mark a layer without land use.
        if (std::isfinite(v) && static_cast<long>(v) != -9999 && v != nodata) return static_cast<int>(v);
    }
    return 0;
}

// Fills g, the view of the grids that the flow functions work on. The zone indices come first
// because every later loop asks g.Computed, then the own grids are found or made, then the
// friction table is built, and the curvature comes last because it needs the finished g.
void surfaceroutingclass::MakeGrids() {
    g.nrows = nrows;
    g.ncols = ncols;
    g.nodata = nodata;
    g.ref = zoneGrid;
    g.z = elevation;
    g.S = surfStor;
    // The two extra rows and columns form a border ring, so each of the eight neighbours of an
    // edge cell has an index too. 3 rows and 4 columns give 5 * 6 = 30 elements.
    const size_t cells = static_cast<size_t>(nrows + 2) * static_cast<size_t>(ncols + 2);
    g.zoneIndex.assign(cells, 0);
    subbasinCells = zonecelllists{};
    g.frictionIndex.assign(cells, 0);
    g.zoneCount = zoneCount;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            // Without a zone grid every cell reads as nodata, and no cell is computed.
            const double v = zoneGrid ? zoneGrid[r][c] : nodata;
            if (v == nodata) continue;
            // Cells of another process keep index 0, which the flow passes skip like cells outside
            // the area.
            if (mpiRegions && static_cast<int>(mpiRegions[r][c]) != processRank) continue;
            const int k = zones->IndexOfCode(static_cast<long>(v));
            g.zoneIndex[g.At(r, c)] = k > 0 ? k : 0;
        }
    int next = 1;
    for (int i = 0; i < OWN_GRIDS; ++i) {
        // Curvature and the grids from QIN on are taken from the grid list if present. ownGrid is
        // then false, which keeps this function from filling them with start values.
        const bool optional = i >= QIN;  // these four may come from the grid list
        if (optional || i == CURVATURE) {
            if (const int e = GetGridIndex(GridIds[i], false)) {
                if (i == CURVATURE || optional) {
                    gridIndex[i] = e;
                    ownGrid[i] = false;
                    continue;
                }
            }
        }
        // The search goes on behind the last index taken; an index above GRIDTABLE_LAST means the
        // table is full.
        const int k = NextFreeGridIndex(next);
        if (k > GRIDTABLE_LAST) {
            *msg << "FATAL: no free grid anymore, allowed number of grids is " << GRIDTABLE_LAST + 1 << "!"
                 << "[end-entry]";
            throw 12;
        }
        gridmatrix grid = matrix(firstRow, lastRow, 1, ncols, 0);
        gridstack stack = nullptr;
        // Stacks hold layers 0 to 9, and the flux passes address the eight directions as layers 1
        // to 8.
        const bool isStack = i == VELOCITY || i == FLUXES || i == WEIGHTS;
        if (isStack) stack = matrix3d(firstRow, lastRow, 1, ncols, 10, 0);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const bool computed = g.Computed(r, c);
                double start = 0, elsewhere = nodata;
                // Both roughness grids, like the grid at MANNING below, hold 0 instead of nodata
                // outside the computed cells.
                if (i == ROUGH_X || i == ROUGH_Y) start = 10, elsewhere = 0;
                if (i == MANNING) elsewhere = 0;
                if (i == CRIT_SHEAR) start = 0.9;
                grid[r][c] = computed ? start : elsewhere;
                if (stack)
                    for (int l = 0; l <= 9; ++l) stack[r][c][l] = computed ? 0.0 : nodata;
            }
        std::string name = i == VELOCITY ? velocityName : i == FLUXES ? fluxesName : "";
        const int wc = i == VELOCITY ? velocityWritecode : i == FLUXES ? fluxesWritecode : 0;
        RegisterGrid(k, name, grid, stack, isStack ? 10 : 0, GridIds[i], wc, firstRow, lastRow);
        gridIndex[i] = k;
        ownGrid[i] = true;
        next = k + 1;
    }
    SetRestartState(gridIndex[VELOCITY]);  // the velocities a restart reads
    // The pointers are taken from the table entries and not from the local variables above, so
    // grids found in the list and grids made here are bound in the same way.
    g.vel = Entry(gridIndex[VELOCITY]).stack;
    g.velGrid = Entry(gridIndex[VELOCITY]).grid;
    g.flux = Entry(gridIndex[FLUXES]).stack;
    g.fluxGrid = Entry(gridIndex[FLUXES]).grid;
    g.weights = Entry(gridIndex[WEIGHTS]).stack;
    // The content depends on the method: 2.5 mm on ground at 100 m is stored as 100.0025 by the
    // head solver, which adds the elevation, and as 0.0025 by methods 1 to 5.
    g.h = Entry(gridIndex[HEAD]).grid;
    g.hOld = Entry(gridIndex[HEAD_OLD]).grid;
    g.roughX = Entry(gridIndex[ROUGH_X]).grid;
    g.roughY = Entry(gridIndex[ROUGH_Y]).grid;
    g.manning = Entry(gridIndex[MANNING]).grid;
    g.curvature = Entry(gridIndex[CURVATURE]).grid;
    g.qin = Entry(gridIndex[QIN]).grid;
    g.qout = Entry(gridIndex[QOUT]).grid;
    g.critShear = Entry(gridIndex[CRIT_SHEAR]).grid;
    // Friction: one entry per land use; a cell without land use takes the defaults.
    const int luCount = landuseTable ? static_cast<int>(landuseTable->entries.size()) - 1 : 0;
    // Entry 0 keeps the defaults and serves cells without land use. The table's own entries count
    // from 1, hence the size less one; max guards against -1 for an empty table.
    friction.assign(static_cast<size_t>(std::max(luCount, 0)) + 1, overland::Friction{});
    for (int i = 1; i <= luCount; ++i) {
        const landuserecord& lu = (*landuseTable)[i];
        overland::Friction& f = friction[static_cast<size_t>(i)];
        f.kst = lu.GetSRKST();
        f.cultivation = lu.GetSRCultivation();
        f.cropX = lu.GetSRCropDistX();
        f.cropY = lu.GetSRCropDistY();
        f.cwr = lu.GetSRCWR();
        lu.GetSRRoughCoeff1(f.rc1[0], f.rc1[1], f.rc1[2]);
        lu.GetSRRoughCoeff2(f.rc2[0], f.rc2[1], f.rc2[2]);
    }
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!g.Computed(r, c)) continue;
            int lu = CellLanduse(r, c);
            if (lu < 1 || lu > luCount) {
                lu = 0;
                ++missingLanduseCells;
            }
            g.frictionIndex[g.At(r, c)] = lu;
            // Despite its name, the grid receives the kst value of the land use.
            if (ownGrid[MANNING]) g.manning[r][c] = friction[static_cast<size_t>(lu)].kst;
        }
    if (missingLanduseCells > 0)
        *msg << "WARNING: " << missingLanduseCells << " cells of " << ModuleName
             << " have no land use; they take SR_K_ST 10 and cultivation type 3" << "[end-entry]";
    // A curvature grid from the list is used as it stands; only an own one is worked out here.
    if (ownGrid[CURVATURE]) overland::PrepareBorderAndCurvature(g, p);
}

// Each statistic gets its own copy of the zone codes and shares, and is handed a bare pointer into
// that copy, so statZones[s] should not be resized after this.
void surfaceroutingclass::MakeStatistics(statisticdescriptor* descriptors, int descriptorCount) {
    for (int s = 0; s < 5; ++s) {
        statZones[s].assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
        for (int z = 0; z <= zoneCount && z < static_cast<int>(zones->records.size()); ++z) {
            statZones[s][static_cast<size_t>(z)].code = zones->records[static_cast<size_t>(z)].code;
            statZones[s][static_cast<size_t>(z)].share = zones->records[static_cast<size_t>(z)].share;
        }
        int e = 0;
        stats[s] = std::make_unique<zonalstatistic>(
            &e, msg, descriptors, descriptorCount, RelCellArea, nrows, ncols, statZones[s].data(), zoneCount,
            statCodes[s], StatPrecision[s], statNames[s], outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
            outputListCount, outputListCodes.empty() ? nullptr : outputListCodes.data());
        // Goes to the constructor's handler, which returns the code of the statistic through
        // *error.
        if (e != 0) throw e;
        stats[s]->WriteHeader(StatTitles[s], ModuleName, descriptors, descriptorCount);
    }
}

void surfaceroutingclass::BindCouplingGrids() {
    directflow = Entry(GetGridIndexOrFail("directflow")).grid;
    interflow = Entry(GetGridIndexOrFail("interflow")).grid;
    riverDepth = Entry(GetGridIndexOrFail("river_depth")).grid;
    riverWidth = Entry(GetGridIndexOrFail("river_width")).grid;
    if (const int i = GetGridIndex("flow_times", false)) flowTimes = Entry(i).grid;
    // A RelCellArea grid makes CellSizeX and CellSizeY required; without it neither is looked up
    // here.
    if (GetGridIndex("RelCellArea", false)) {
        cellSizeX = Entry(GetGridIndexOrFail("CellSizeX")).grid;
        cellSizeY = Entry(GetGridIndexOrFail("CellSizeY")).grid;
    }
    g.directflow = directflow;
    g.riverDepth = riverDepth;
    g.riverWidth = riverWidth;
    g.cellX = cellSizeX;
    g.cellY = cellSizeY;
}

// Like the setters below, this keeps the pointer and copies nothing, so the caller's array must
// outlive its use here. With the module off the call has no effect.
void surfaceroutingclass::SetQBbArray(double** q) {
    if (flowControl) QBb = q;
}
// Accepted and ignored, as is the next setter: interflow and direct flow are taken from the grid
// table in BindCouplingGrids.
void surfaceroutingclass::SetInterflowOutArray(double**) {}
void surfaceroutingclass::SetDirectflowOutArray(double**) {}
void surfaceroutingclass::SetDirectflowRecessionConstants(const double* k) {
    if (flowControl) kD = k;
}
void surfaceroutingclass::SetInterflowRecessionConstants(const double* k) {
    if (flowControl) kI = k;
}
void surfaceroutingclass::SetGlacierRunoffArray(const double* q) {
    if (flowControl) glacierRunoff = q;
}
// An empty g.lake means that there are no lakes. That state results from a null grid as well as
// from a grid without a lake in a computed cell. Call it after the set-up, because the size and
// the cell test rest on the zone indices from MakeGrids.
void surfaceroutingclass::SetLakeCells(const gridmatrix lakeCodes) {
    g.lake.clear();
    if (!flowControl || !lakeCodes) return;
    g.lake.assign(g.zoneIndex.size(), 0);
    long count = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        if (!lakeCodes[r]) continue;
        for (int c = 1; c <= ncols; ++c)
            if (g.Computed(r, c) && lakeCodes[r][c] >= 0) {
                g.lake[g.At(r, c)] = 1;
                ++count;
            }
    }
    if (count == 0) {
        g.lake.clear();
        return;
    }
    *msg << "INFO: " << count << " lake cells take the water surface routing brings them, and the water their lakes "
         << "let run off, into their sub-basins' runoff, as river cells do; the river brings it to the lakes"
         << "[end-entry]";
}

void surfaceroutingclass::SetDumpOptions(int mode, int close, int repair, long long maxFiles) {
    dumpMode = mode;
    closeAfterDump = close;
    repairAfterDump = repair;
    maxDumpFiles = maxFiles;
}

// Returns null while the module is off, so callers must test for it. Otherwise the rows must have
// been set up before, or 57 is thrown to the caller. The pointer leads into QgRows and is valid
// only until that vector is resized.
double** surfaceroutingclass::GetQg() {
    if (flowControl == 0) return nullptr;
    if (QgRows.empty()) {
        *msg << "FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)"
             << "[end-entry]";
        throw 57;
    }
    if (!QgRows[0]) {
        *msg << "FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers "
                "error!)"
             << "[end-entry]";
        throw 57;
    }
    return QgRows.data();
}

// Slots can be empty, for statistics as for tracers, so each is tested. Tracers count from 1, and
// element 0 is passed over.
void surfaceroutingclass::FlushOutputBuffers() {
    if (flowControl == 0) return;
    for (auto& s : stats)
        if (s) s->FlushBuffer();
    for (size_t i = 1; i < tracerStates.size(); ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->FlushBuffer();
}
