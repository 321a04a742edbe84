// Construction, staged initialisation, hand-over and release of the settings object.
#include "settings/defaultini.h"

#include <cstdio>

#include "settings/control_compiler.h"
#include "settings/name_checks.h"
#include "settings/project_folders.h"
#include "framework/output_files.h"

// Builds the settings object of a run, fills it stage by stage and gives back its memory at the
// end. The caller repeats InitStep until it reports done; RunStage does the work of one stage, and
// later stages rely on the control file, grid size and grids that earlier ones set up. GetSettings
// hands out values together with pointers to the object's own tables, so the object must outlive
// their use. Grids sit in the shared registry, where the count of registered grids and the row
// range kept in an entry steer their release.
defaultini::defaultini(int* error, messagestream* m, const std::string& controlFile, statisticdescriptor* table,
                       int tableSize, int var, gridtable* registry)
    : modelobject(modelobject::Context{m, controlFile, false, false, false, {}, {}, nullptr}) {
    *error = 0;
    // Exceptions from this block become an error code, so the constructor completes even on
    // failure, and the caller must look at *error before using the object.
    try {
        statTable = table;
        statTableSize = tableSize;
        variant = var;
        gridTable = registry;
        substepCount = 1;
        *msg << "file " << "defltuzr" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        std::snprintf(ModuleName, sizeof ModuleName, "defaults");
        stage = 0;
        // Sized like the registry, so that Info can use a registry index directly.
        gridInfo.resize(GRIDTABLE_SIZE);
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
}

// The registry must still exist here, since FreeOwnedGrids reads its entries through gridTable.
defaultini::~defaultini() {
    ReleaseCoupling();
    FreeOwnedGrids();
}

standardgridinfo& defaultini::Info(int entry) {
    Entry(entry);  // checks the index
    return gridInfo[entry];
}

void defaultini::InitStep(bool* done) {
    *done = false;
    // With STAGE_COUNT 23, calls 1 to 23 run stages 0 to 22, call 24 closes the control file and
    // reports done, and from call 25 on this branch just reports done again.
    if (stage > STAGE_COUNT) {
        *done = true;
        return;
    }
    if (stage == STAGE_COUNT) {
        CloseControlFile();
        SetStepMultiple(1);
        ++stage;
        *done = true;
        return;
    }
    // stage moves on after RunStage has returned, so when a stage throws, GetStage still gives the
    // number of the one that failed.
    RunStage(stage);
    ++stage;
}

// Stages run by number, not in the order written: case 22 stands between 12 and 13 but comes last.
int defaultini::RunStage(int s) {
    switch (s) {
    case 0: {
        // Kept because controlFileName is about to be replaced by the compiled copy, while the
        // folder warning below is given the original name.
        const std::string source = controlFileName;
        std::string compiled;
        CompileSymbols(msg, controlFileName, compiled);
        controlFileName = compiled;
        compiledName = compiled;
        ReadOutputSettings();
        WarnUnknownSections(*msg, controlFileName, meteoNames, &warnings);
        hourShift = min_to_int_end / 60.0;
        // The run holds its output folder from here on; a missing folder is named as such.
        HoldOutputFolderOfRun(OutputFolderOf(hasOutputDirectory ? outputDirectory : std::string()), msg);
        WarnFoldersOfAnotherProject(*msg, source, OutputFolderOf(hasOutputDirectory ? outputDirectory : std::string()),
                                    OutputFolderOf(hasInputDirectory ? inputDirectory : std::string()));
        break;
    }
    // The control file opened here serves the following stages too and is closed at the end of
    // stage 5.
    case 1:
        OpenControlFile();
        ReadGridList();
        break;
    case 2:
        ReadModelTime();
        // endDate is stored as hour, day, month, year, so the indices run backwards to give year,
        // month, day, hour.
        endTimekey = timekey(endDate[3], endDate[2], endDate[1], endDate[0]);
        break;
    case 3:
        ReadMultiLayerLanduseTable(variant);
        ReadLanduseTable(variant);
        break;
    case 4:
        ReadSoilTable(variant);
        break;
    case 5:
        irrigationSwitch = 0;
        ReadIrrigation(variant);
        ReadRadiationCorrection();
        CloseControlFile();
        break;
    case 6:
        ReadGridGeometry();
        ReadDomainGrids();
        ReadRiverLinksGrid();
        // firstRow and lastRow are passed by reference and set here together with the lists. They
        // are then copied into procLists, so that users of processRegions find the row range
        // there.
        MakeMPIRegions(procLists.cellsPerInstance, procLists.firstFurther, procLists.secondFurther, firstRow,
                       lastRow);
        procLists.firstRow = firstRow;
        procLists.lastRow = lastRow;
        processRegions = &procLists;
        break;
    case 7:
        RankZones();
        break;
    case 8:
        ReadStandardGrids();
        *msg << "before reading variable grids " << processRank << "[end-entry]";
        ReadVariableGrids();
        break;
    case 9:
        // Index 0 means that the grid is not registered, which leaves cellWeights null. The
        // look-up comes after the grids were read in stage 8.
        if (int i = GetGridIndex("RelCellArea", false)) cellWeights = Entry(i).grid;
        else cellWeights = nullptr;
        break;
    case 10:
        CheckCellSizes();
        break;
    case 11:
        MakeCoordinateGrids();
        break;
    case 12:
        elevationGrid = Entry(2).grid;
        // Comes before the maximum is taken, so that a zone cell without an elevation is refused
        // first.
        CheckElevationModel();
        maxElevation = ComputeMaxElevation(2);
        break;
    case 22:
        *msg << "GetCouplingParameters..." << "[end-entry]";
        // Needs the results of earlier stages: accumulation grids are sized by nrows and ncols and
        // set from the zone grid and mpiRegions.
        GetCouplingParameters();
        *msg << "...ok" << "[end-entry]";
        break;
    case 13:
        StageLanduseCodes();
        break;
    case 14:
        StageVegetationGrids();
        break;
    case 15:
        StageIrrigationCodes();
        break;
    case 16:
        StageSoilCodes();
        break;
    case 17:
        if (variant == 1) {
            *msg << "make_nFK_kWert_and_Na..." << "[end-entry]";
            make_nFK_kWert_and_Na();
            *msg << "...ok" << "[end-entry]";
        }
        break;
    case 18:
        *msg << "make_Slope_and_Aspect..." << "[end-entry]";
        make_Slope_and_Aspect();
        *msg << "...ok" << "[end-entry]";
        break;
    case 19:
        *msg << "check_ice_firn_grid..." << "[end-entry]";
        check_ice_firn_grid();
        *msg << "...ok" << "[end-entry]";
        break;
    case 20:
        *msg << "MakeRegionWeightGrids..." << "[end-entry]";
        MakeRegionWeightGrids();
        *msg << "...ok" << "[end-entry]";
        break;
    // Stage 21 has no case and passes through here without doing anything.
    default:
        break;
    }
    return s;
}

void defaultini::GetSettings(ModelSettings& s) {
    s.controlFile = compiledNameHandedOut ? std::string() : compiledName;
    compiledNameHandedOut = true;
    s.outputInterval = outputInterval;
    s.firstSwitch = firstSwitch;
    s.secondSwitch = secondSwitch;
    s.min_to_int_end = min_to_int_end;
    s.meteoCount = meteoCount;
    s.latitude = geoLatitude;
    s.longitude = geoLongitude;
    s.referenceMeridian = referenceMeridian;
    s.timeShift = timeShift;
    s.meteoNames = meteoNames;
    s.outputList = outputList;
    s.registeredGridCount = registeredGridCount;
    // zones, extents and regions receive addresses of members, not copies; ReleaseModule empties
    // what they point to.
    s.zones = &zoneTable;
    s.extents = &rowExtents;
    s.regions = &regionTable;
    s.ncols = ncols;
    s.nrows = nrows;
    s.firstRow = firstRow;
    s.lastRow = lastRow;
    s.xllcorner = xllcorner;
    s.yllcorner = yllcorner;
    s.cellsize = cellsize;
    s.nodata = nodata;
    s.startHour = startDate[0];
    s.startDay = startDate[1];
    s.startMonth = startDate[2];
    s.startYear = startDate[3];
    s.endHour = endDate[0];
    s.endDay = endDate[1];
    s.endMonth = endDate[2];
    s.endYear = endDate[3];
    s.landuse = landuseTable;
    s.soil = soilTable;
    // The table stays owned by this object. For a variant other than 2 the receiver gets null,
    // whether or not a table exists.
    s.irrigation = variant == 2 ? irrigation.get() : nullptr;
    s.multiLayerLanduse = multiLayerLanduseTable;
    s.writeAscii = writeAscii;
    s.writeDouble = writeDouble;
    s.writeNetcdf = writeNetcdf;
    s.inputDirectory = hasInputDirectory ? inputDirectory : std::string();
    s.outputDirectory = hasOutputDirectory ? outputDirectory : std::string();
    s.processRegions = processRegions;
}

// Takes over the grid: FreeOwnedGrids later frees it with the row range registered here and ncols
// columns, so it must have been allocated with those bounds.
int defaultini::RegisterDerivedGrid(const std::string& fileName, gridmatrix grid, const std::string& identifier) {
    int i = FirstFreeGridIndex();
    if (i > GRIDTABLE_LAST) {
        *msg << "FATAL: no free grid found in memory (at position " << GRIDTABLE_LAST + 1 << ")" << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    RegisterGrid(i, fileName, grid, nullptr, 0, identifier, 0, firstRow, lastRow);
    ownedGrids.push_back(i);
    // The release walk ends at registeredGridCount + 2, so an uncounted entry could be missed:
    // with 10 counted grids it covers entries 1 to 12.
    ++registeredGridCount;
    return i;
}

std::string defaultini::DerivedGridName(const std::string& suffix) const {
    return SuffixedName(Entry(1).fileName, suffix.c_str(), suffix.c_str());
}

void defaultini::FreeOwnedGrids() {
    if (!gridTable) return;
    for (size_t e = 0; e < gridInfo.size(); ++e) {
        if (gridInfo[e].restoreCopy) {
            free_matrix(gridInfo[e].restoreCopy, 1, nrows, 1, ncols);
            gridInfo[e].restoreCopy = nullptr;
        }
    }
    // "MPIHelper" has wider rows than the other grids: freed here with its own width.
    if (mpiHelperIndex > 0 && gridTable->entries[mpiHelperIndex].grid == mpiHelper && mpiHelper) {
        free_matrix(mpiHelper, 1, nrows, 1, mpiHelperLastColumn);
        // Cleared so that the walk below does not free the grid again, with ncols as its width.
        gridTable->entries[mpiHelperIndex].grid = nullptr;
    }
    mpiHelper = nullptr;
    mpiRegions = nullptr;
    mpiHalo = nullptr;
    // Grids the settings object read or made: entries 1 .. registered count + 2, each freed once.
    const int last = std::min(registeredGridCount + 2, GRIDTABLE_LAST);
    for (int i = 1; i <= last; ++i) {
        gridtableentry& e = gridTable->entries[i];
        // The row bounds come from the entry, because a grid may be registered with this process's
        // rows and not with 1 to nrows.
        if (e.grid) free_matrix(e.grid, e.firstRow, e.lastRow, 1, ncols);
        if (e.stack) free_matrix3d(e.stack, e.firstRow, e.lastRow);
        e.grid = nullptr;
        e.stack = nullptr;
        ReleaseGrid(i);
    }
    ownedGrids.clear();
}

void defaultini::ReleaseModule() {
    ReleaseCoupling();
    ReleaseTables();
    // River links and process-region lists, then the grids (each freed once, by the registry walk).
    for (RiverLink& link : procLists.riverLinks) link.SetCells({});
    procLists = processregionlists{};
    processRegions = nullptr;
    FreeOwnedGrids();
    regionTable = regiontable{};
    // These pointers refer to grids released through the registry, so they are set to null and not
    // freed again.
    for (int k = 0; k < 3; ++k) regionGrids[k] = weightGrids[k] = soilGrids[k] = nullptr;
    slopeGrid = aspectGrid = elevationGrid = iceFirnGrid = soilStorageGrid = nullptr;
    // Leaves one null element, since index 0 is the place of the "landuse" grid even when there
    // are no layers.
    landuseLayers.assign(1, nullptr);
    variableReadCodes.clear();
    ReleaseGridStatistics();
    zoneTable = zonetable{};
    rowExtents.clear();
    // The base class comes last, because the releases above still use the inherited gridTable,
    // nrows and ncols.
    modelobject::ReleaseModule();
}
