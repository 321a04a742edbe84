// Radiation correction: the section, the grids it binds and registers, release.
#include "surface/radiation_correction.h"
#include "framework/switch_sets.h"

#include <new>

// Sets the module up in dependent stages: the section supplies the method, file names and shadow
// rows, the input grids are bound next, and the module's own grids are created and registered
// last. Exceptions end here as a code in *error, so the object counts as constructed and its
// destructor still releases whatever had been created. A module that is switched off skips the
// section and its inputs but still provides the night temperature, which the potential
// evapotranspiration of long steps changes separately from the day temperature.
expokorrklasse::expokorrklasse(int* error, messagestream* m, const char* sectionName, const ModelSettings& s,
                               gridtable* table, int spinUpSwitch)
    : teilmodellklasse(m, sectionName, s, table, 1) {
    *error = 0;
    try {
        // 1. Section switch and interval; the region grids.
        OpenSection(true);
        // Needed before ReadSection and BindGrids, which both branch on it.
        hruMode = spinUpSwitch == 1;
        regionNumber = processRank;
        timeShift = s.timeShift;
        if (!mpiRegions) {
            if (int i = GetGridIndex("MPIRegions", false)) mpiRegions = Entry(i).grid;
        }
        if (!mpiHelper) {
            if (int i = GetGridIndex("MPIHelper", false)) mpiHelper = Entry(i).grid;
        }
        // 2. Items, geometry and input grids of a module that is on.
        if (flowControl != 0) {
            *msg << "file " << "expokorr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
            ReadSection();
            CloseControlFile();
            BindGrids();
        }
        // 3. The air temperature, also when the module is off (for the night copy).
        if (int i = GetGridIndex("temperature", false))
            temperature = Entry(i).grid;
        else if (int j = GetGridIndex("temperature_14", false))
            temperature = Entry(j).grid;
        // 4., 5. Own grids.
        RegisterOwnGrids();
    } catch (int code) {
        *error = code;
    } catch (const std::bad_alloc&) {
        *msg << "FATAL: memory allocation error in " << ModuleName << "[end-entry]";
        *error = ERR_OTHER_EXCEPTION;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
    // Reached with the file still open when an error interrupts the reading of the section.
    if (*error != 0 && controlFile.isOpen()) CloseControlFile();
}

// Nothing may leave a destructor, as an exception there would end the program. After ReleaseModule
// this call finds null pointers and zero indices and does nothing.
expokorrklasse::~expokorrklasse() {
    try {
        FreeGrids();
    } catch (...) {
    }
}

// The values come from the open control file one after another, so the order of the calls is the
// order of the items in the section.
void expokorrklasse::ReadSection() {
    ReadControlValue(controlFile, "%d", &method, "methode of correction for ");
    // A method outside 1..4 runs as 2, with a WARNING.
    method = CheckSwitch(msg, controlFile, "[radiation_correction]", "method", method, ERR_CONTROLFILE);
    ReadControlValue(controlFile, "%s", &temperatureFileName, "name of the TKORR-Grid for");
    ReadControlValue(controlFile, "%d", &temperatureWritecode, "Writegrid EXKORR for ");
    ReadControlValue(controlFile, "%lf", &temperatureScaling, "scaling factor for Tkorr for ");
    ReadControlValue(controlFile, "%s", &factorFileName, "name of the EXKORR-Grids for");
    ReadControlValue(controlFile, "%d", &factorWritecode, "Writegrid EXKORR for ");
    ReadControlValue(controlFile, "%s", &shadowFileName, "name of the SHAPE-Grid for");
    ReadControlValue(controlFile, "%d", &shadowWritecode, "Writegrid SHAPE for ");
    ReadControlValue(controlFile, "%d", &stepPeriod, "number if timesteps for ");
    ReadControlValue(controlFile, "%d", &splittings, "number of splittings for ");
    // A step cannot be split into fewer than one part (0 would divide by zero).
    if (splittings < 1) {
        *msg << "FATAL: error in control file " << ControlSourceName(controlFileName) << ", section [" << ModuleName
             << "]: number of splittings for " << ModuleName << " is " << splittings
             << "; it must be 1 or more" << "[end-entry]";
        // The cast gives the exception the exact type that the constructor's catch (int) takes.
        throw static_cast<int>(ERR_CONTROLFILE);
    }
    if (method < 1 || method > 4) method = 2;
    if (hruMode && (method == 1 || method == 2))
        *msg << "WARNING: spin-up mode ([SpinUp] switch 1) switches off the cast shadows of [" << ModuleName
             << "] method " << method << ": the master cell of a response unit sees no neighbours, so only the "
             << "slope's exposure corrects the radiation; switch [SpinUp] off for cast shadows" << "[end-entry]";
    // Relies on the check above: a negative count would turn into a huge size_t here.
    litParts.reserve(static_cast<size_t>(splittings));
    shadowFirstRow = firstRow;
    shadowLastRow = lastRow;
    // For methods 1 and 2, region 0 keeps the shadow grid for all rows of the model, the other
    // regions only for their own. Allocation, registration and release use these same bounds, so
    // they must not change once the grid exists.
    if (regionNumber == 0 && (method == 1 || method == 2)) {
        shadowFirstRow = 1;
        shadowLastRow = nrows;
    }
}

// Grids fetched with GetGridIndexOrFail are required; sunshine duration is optional and its
// pointer is left alone when the grid is absent.
void expokorrklasse::BindGrids() {
    if (!mpiRegions) mpiRegions = Entry(GetGridIndexOrFail("MPIRegions")).grid;
    elevation = Entry(GetGridIndexOrFail("[elevation_model]")).grid;
    slopeAspect = Entry(GetGridIndexOrFail("slope_aspect")).grid;
    slopeAngle = Entry(GetGridIndexOrFail("slope_angle")).grid;
    if (hruMode) {
        if (!hruGrid) hruGrid = Entry(GetGridIndexOrFail("HydrologicResponseUnits")).grid;
        if (!masterHruGrid) masterHruGrid = Entry(GetGridIndexOrFail("MasterHydrologicResponseUnits")).grid;
    }
    if (int i = GetGridIndex("sunshine_duration", false)) sunshine = Entry(i).grid;
    // Cells without slope or aspect count as flat; say once how many there are.
    long flat = 0;
    for (int r = firstRow; r <= lastRow; ++r) {
        int c0, c1;
        ColumnRange(r, c0, c1);
        // Each computed cell without slope data adds 1. The slope and aspect grids have to be
        // bound by now.
        for (int c = c0; c <= c1; ++c) flat += IsComputed(r, c) && MissingSlope(r, c);
    }
    if (flat > 0)
        *msg << "WARNING: " << ModuleName << ": " << flat
             << " cells have no slope or aspect (nodata) and are treated as flat." << "[end-entry]";
}

// Starts looking right behind the given index, so passing the entry taken last asks for the next
// one up. An index beyond GRIDTABLE_LAST means the table is full and ends the set-up through the
// constructor's catch.
int expokorrklasse::TakeGridEntry(int after) {
    const int i = NextFreeGridIndex(after + 1);
    if (i > GRIDTABLE_LAST) {
        *msg << "FATAL: no free grid left" << GRIDTABLE_LAST + 1 << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    return i;
}

// Allocates the given rows over all columns and starts cells inside the zone grid at 0 and the
// rest at nodata. Where the zone grid or one of its rows is missing, the whole row becomes nodata.
gridmatrix expokorrklasse::NewGrid(int fromRow, int toRow) {
    gridmatrix g = matrix(fromRow, toRow, 1, ncols, nrows);
    for (int r = fromRow; r <= toRow; ++r) {
        const double* ref = zoneGrid ? zoneGrid[r] : nullptr;
        for (int c = 1; c <= ncols; ++c) g[r][c] = (!ref || ref[c] == nodata) ? nodata : 0.0;
    }
    return g;
}

// Each grid pointer and index is stored in its member before the registration, so FreeGrids can
// find them if a later step fails.
void expokorrklasse::RegisterOwnGrids() {
    int last = 0;
    if (flowControl != 0) {
        // Factor, shadow and beam sum in consecutive free entries where possible.
        factorIndex = TakeGridEntry(last);
        factorGrid = NewGrid(firstRow, lastRow);
        RegisterGrid(factorIndex, factorFileName, factorGrid, nullptr, 0, "radiation_correction", factorWritecode,
                     firstRow, lastRow);
        shadowIndex = TakeGridEntry(factorIndex);
        // Takes the shadow rows, which can reach beyond firstRow..lastRow.
        shadowGrid = NewGrid(shadowFirstRow, shadowLastRow);
        RegisterGrid(shadowIndex, shadowFileName, shadowGrid, nullptr, 0, "Shadow", shadowWritecode, shadowFirstRow,
                     shadowLastRow);
        effectiveIndex = TakeGridEntry(shadowIndex);
        effectiveGrid = NewGrid(firstRow, lastRow);
        RegisterGrid(effectiveIndex, "Ieff_max", effectiveGrid, nullptr, 0, "Ieff_max", 0, firstRow, lastRow);
        last = effectiveIndex;
        stepCounter = stepPeriod;
        // Only methods 2 and 4 produce a corrected temperature, and only if there is a temperature
        // to correct.
        if ((method == 2 || method == 4) && temperature) {
            correctedIndex = TakeGridEntry(last);
            correctedTemperature = NewGrid(firstRow, lastRow);
            RegisterGrid(correctedIndex, temperatureFileName, correctedTemperature, nullptr, 0, "corr_temperature",
                         temperatureWritecode, firstRow, lastRow);
            last = correctedIndex;
        }
    }
    // The limit matches the day-night split in PotentialEvapotranspirationCells, which warms one
    // grid and cools the other. In shorter steps both names refer to the same grid.
    if (timeInterval > 720 && temperature) {
        nightIndex = TakeGridEntry(last);
        nightTemperature = NewGrid(firstRow, lastRow);
        ownsNightTemperature = true;
        RegisterGrid(nightIndex, "$$temperature_night$$", nightTemperature, nullptr, 0, "temperature_night", 0,
                     firstRow, lastRow);
    } else {
        nightTemperature = temperature;
    }
}

// Can be called repeatedly: each release clears the pointer and the index, and a second pass skips
// them.
void expokorrklasse::FreeGrids() {
    auto release = [&](gridmatrix& g, int& index, int from, int to) {
        if (g) free_matrix(g, from, to, 1, ncols);
        g = nullptr;
        if (index > 0) ReleaseGrid(index);
        index = 0;
    };
    // In short steps nightTemperature is merely another name for the temperature grid, which is
    // not this module's to free; the flag tells the two cases apart.
    if (ownsNightTemperature) release(nightTemperature, nightIndex, firstRow, lastRow);
    nightTemperature = nullptr;
    ownsNightTemperature = false;
    release(correctedTemperature, correctedIndex, firstRow, lastRow);
    // Must use the bounds the grid was allocated with, which differ from firstRow..lastRow when
    // region 0 holds all rows.
    release(shadowGrid, shadowIndex, shadowFirstRow, shadowLastRow);
    release(factorGrid, factorIndex, firstRow, lastRow);
    release(effectiveGrid, effectiveIndex, firstRow, lastRow);
}

void expokorrklasse::ReleaseModule() {
    // The stored content is written while the grids still exist.
    if (initialized) WriteStorageContent();
    FreeGrids();
    modelobject::ReleaseModule();
}
