// Registration, release and lookup of grids in the run's grid registry.
#include <cstring>

#include "framework/known_names.h"
#include "framework/modelobject.h"

// Keeps a fixed table of grids, addressed by index from 1, in which modules register a grid under
// an identifier and others find it again by that identifier. A caller takes a free index,
// registers the grid there, and the entry then carries the output name, the flags decoded from the
// output code and companion grids for period values. Lookups scan upward and stop at an unused
// entry, so entries are expected to be filled without gaps. The table drops its pointers to the
// registered grid and stack on release, but allocates and frees the companions itself. Errors are
// reported through msg and thrown as int codes.
gridtableentry& modelobject::Entry(int index) const {
    if (!gridTable || index < 1 || index > GRIDTABLE_LAST) {
        *msg << "FATAL: grid registry index " << index << " out of range 1.." << GRIDTABLE_LAST << " in "
             << ModuleName << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    return gridTable->entries[index];
}

// Returns GRIDTABLE_LAST + 1 when the table is missing or full. That value is not a valid index;
// RegisterGrid recognises it and fails with its own message, so callers can pass the result
// straight on.
int modelobject::FirstFreeGridIndex() const {
    if (!gridTable) return GRIDTABLE_LAST + 1;
    for (int i = 1; i <= GRIDTABLE_LAST; ++i)
        if (!gridTable->entries[i].inUse) return i;
    return GRIDTABLE_LAST + 1;
}

// Same search from a given index, inclusive: a start below 1 is raised to 1, and a start beyond
// GRIDTABLE_LAST skips the loop and yields GRIDTABLE_LAST + 1.
int modelobject::NextFreeGridIndex(int start) const {
    if (!gridTable) return GRIDTABLE_LAST + 1;
    for (int i = start < 1 ? 1 : start; i <= GRIDTABLE_LAST; ++i)
        if (!gridTable->entries[i].inUse) return i;
    return GRIDTABLE_LAST + 1;
}

namespace {
// Notes an identifier looked up (lookups may run inside a parallel region).
void noteAsked(gridtable* table, const char* identifier) {
    if (!table || !identifier || !*identifier) return;
#pragma omp critical(pluvo_grid_asked)
    // The set is shared by all threads, and an insert may restructure it, so inserts are
    // serialised under a named critical section.
    table->askedFor.insert(identifier);
}
}  // namespace

// Returns 0 for "not found" instead of throwing, which suits optional grids; index 0 is never a
// match because the scan starts at 1.
int modelobject::GetGridIndex(const char* identifier, bool includeGridless) const {
    if (!gridTable || !identifier) return 0;
    noteAsked(gridTable, identifier);
    for (int i = 1; i <= GRIDTABLE_LAST; ++i) {
        const gridtableentry& e = gridTable->entries[i];
        // Entry 1 may be unused or without a grid and the scan goes on; from entry 2 such an entry
        // ends it. With includeGridless false, a gridless entry 4 hides a match at 6 and the
        // result is 0; with true, 6 is returned.
        if (i >= 2 && (!e.inUse || (!includeGridless && !e.grid))) return 0;
        if (e.inUse && e.identifier == identifier) return i;
    }
    return 0;
}

namespace {
// Stricter than GetGridIndex about entry 1: if that is unused the result is 0 at once. Entries
// without a grid still match, so a caller may get an index whose grid pointer is null.
int scanIdentifiers(const gridtable* table, const char* identifier) {
    if (!table || !identifier) return 0;
    for (int i = 1; i <= GRIDTABLE_LAST; ++i) {
        const gridtableentry& e = table->entries[i];
        if (!e.inUse) return 0;
        if (e.identifier == identifier) return i;
    }
    return 0;
}
}  // namespace

// The identifier is noted before the search, so a failed lookup is recorded too.
int modelobject::GetGridIndexOrFail(const char* identifier) const {
    noteAsked(gridTable, identifier);
    int i = scanIdentifiers(gridTable, identifier);
    if (i > 0) return i;
    // A listed grid whose identifier is close to the one asked for is most likely it,
    // misspelt: named with its word and line.
    std::string listed;
    if (gridTable) {
        std::vector<std::string> ids;
        // Entries with no line number are left out of the suggestions, since the hint has to point
        // to a place in the control file.
        for (const gridtableentry& e : gridTable->entries)
            if (e.inUse && e.listedAtLine > 0) ids.push_back(e.identifier);
        const std::string meant = ClosestName(identifier, ids);
        for (const gridtableentry& e : gridTable->entries)
            if (!meant.empty() && e.inUse && e.listedAtLine > 0 && e.identifier == meant) {
                listed = "control file " + e.listedInFile + ", line " + std::to_string(e.listedAtLine) +
                         ": the grid list names \"" + meant + "\" (is " + identifier + " meant?)\n";
                break;
            }
    }
    *msg << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n" << identifier
         << " not found in memory,\nThese data are needed within " << ModuleName
         << " \nif they are interpolated data, please specify an interpolator for\n" << identifier
         << " in the control file or read it in as a standardfile,\n" << listed
         << "-----------------------------------------------------------\n"
         << "[end-entry]";
    throw static_cast<int>(ERR_GRID_NOT_FOUND);
}

// The order of the arguments is the priority, not the order in the table: with b at index 3 and c
// at index 2, and a absent, the result is 3.
int modelobject::GetGridIndexOneOf3(const char* a, const char* b, const char* c) const {
    // Noted in a separate pass because the search below returns at the first hit; otherwise the
    // later names would go unrecorded.
    for (const char* id : {a, b, c}) noteAsked(gridTable, id);
    for (const char* id : {a, b, c})
        if (int i = scanIdentifiers(gridTable, id)) return i;
    *msg << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
         << "Wether " << a << ", " << b << " or " << c << " \nwhere found in memory,\n"
         << "One of these data sets has to be present within " << ModuleName << " \n"
         << "If the data are to be interpolated, please specify an interpolatior for\n"
         << a << ", " << b << " or " << c << " in the control file,\n"
         << "or read it as a standard grid \n"
         << std::string(71, '-') + "\n" << "[end-entry]";
    throw static_cast<int>(ERR_GRID_NOT_FOUND);
}

int modelobject::GetGridIndexOneOf4(const char* a, const char* b, const char* c, const char* d) const {
    for (const char* id : {a, b, c, d}) noteAsked(gridTable, id);
    for (const char* id : {a, b, c, d})
        if (int i = scanIdentifiers(gridTable, id)) return i;
    *msg << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
         << "Wether " << a << ", " << b << ", " << c << " or " << d << " \nwhere found in memory,\n"
         << "One of these data sets has to be present within " << ModuleName << " \n"
         << "If the data are to be interpolated, please specify an interpolatior for\n"
         << a << ", " << b << ", " << c << " or " << d << " in the control file,\n"
         << "or read it as a standard grid \n"
         << std::string(71, '-') + "\n" << "[end-entry]";
    throw static_cast<int>(ERR_GRID_NOT_FOUND);
}

// Needs firstRow, lastRow and companionCols as they were when the companions were allocated, so it
// must run before any of them changes.
void modelobject::freeCompanions(gridtableentry& e) {
    const long cols = e.companionCols;
    auto release = [&](gridmatrix& g, std::string& name) {
        free_matrix(g, e.firstRow, e.lastRow, 1, cols);
        g = nullptr;
        name.clear();
    };
    release(e.sumGrid, e.sumFileName);
    release(e.minGrid, e.minFileName);
    release(e.maxGrid, e.maxFileName);
    release(e.vegGrid, e.vegFileName);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<int32_t>().swap(e.sumCount);
    std::vector<int32_t>().swap(e.vegCount);
}

void modelobject::RegisterGrid(int i, const std::string& fileName, gridmatrix grid, gridstack stack, long levels,
                               const std::string& identifier, int code, int fRow, long lRow) {
    if (i == GRIDTABLE_LAST + 1) {
        *msg << "FATAL: no free grid in memory,(max. " << GRIDTABLE_LAST + 1 << ")!" << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    gridtableentry& e = Entry(i);
    // Before the entry changes: a refused claim leaves it as it was.
    claimTimedOutputs(e, fileName, grid, stack, identifier, code);
    // Registering the same identifier again keeps the record of where the grid was made and
    // listed; a different identifier makes that record stale.
    if (e.identifier != identifier) {
        e.madeFromFile.clear();
        e.madeFromLine = 0;
        e.listedInFile.clear();
        e.listedAtLine = 0;
    }
    e.fileName = fileName;
    // An output name already owned survives a new registration and is given up in ReleaseGrid.
    if (!e.ownsOutputName) {
        e.outputName = fileName;
        e.ownsOutputName = 1;
    }
    e.identifier = identifier;
    e.inUse = true;
    e.grid = grid;
    e.stack = stack;
    e.stackEndAsGrid = 0;
    // A module's storage grids of a tracer are state a restart reads; other grids are
    // marked so by their modules.
    static const std::string tracerStorage = "concstor_tracer_";
    e.restartState = identifier.compare(0, tracerStorage.size(), tracerStorage) == 0 ? 1 : 0;
    e.stepWater = nullptr;
    e.stackLevels = levels;
    e.stepCount = 0;
    e.extremesStarted = 0;
    // The code is read digit by digit: 1318 gives units 8, tens 1, hundreds 3 (both minimum and
    // maximum) and thousands 1, so all four companions are wanted.
    e.units = code % 10;
    e.tens = (code % 100) / 10;
    const int hundreds = (code % 1000) / 100;
    e.thousands = (code % 10000) / 1000;
    e.minFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    e.maxFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;

    // Companion grids of an entry registered again are reused (zeroed) when the
    // geometry is unchanged and released otherwise, never leaked.
    const bool sameShape = e.companionCols == ncols && e.firstRow == fRow && e.lastRow == lRow;
    auto companion = [&](bool wanted, gridmatrix& g, std::string& name) {
        if (g && (!wanted || !sameShape)) {
            free_matrix(g, e.firstRow, e.lastRow, 1, e.companionCols);
            g = nullptr;
            name.clear();
        }
        if (!wanted) return;
        if (g) {
            for (long r = fRow; r <= lRow; ++r)
                if (g[r]) std::memset(g[r], 0, sizeof(double) * (static_cast<size_t>(ncols) + 1));
        } else {
            g = matrix(fRow, lRow, 1, ncols, nrows);
        }
        name = fileName;
    };
    companion(e.tens != 0, e.sumGrid, e.sumFileName);
    companion(e.minFlag != 0, e.minGrid, e.minFileName);
    companion(e.maxFlag != 0, e.maxGrid, e.maxFileName);
    companion(e.thousands != 0, e.vegGrid, e.vegFileName);
    e.firstRow = fRow;
    e.lastRow = lRow;
    e.companionCols = ncols;
    // Valid-value counts of the period grids, zero for a fresh period.
    const size_t cells = lRow >= fRow ? static_cast<size_t>(lRow - fRow + 1) * (static_cast<size_t>(ncols) + 1) : 0;
    auto counts = [&](bool wanted, std::vector<int32_t>& n) {
        if (wanted) n.assign(cells, 0);
        else std::vector<int32_t>().swap(n);
    };
    counts(e.sumGrid != nullptr, e.sumCount);
    counts(e.vegGrid != nullptr, e.vegCount);
    // Units digit 8: the grid is written at once, as registered.
    if (e.units == 8) ProcessGridOutput(i, 1, 0);
}

// Call after RegisterGrid, which resets the flag. Without a stack, or when the flag is already
// set, nothing happens.
void modelobject::SetStackEndAsGrid(int i) {
    gridtableentry& e = Entry(i);
    if (!e.stack || e.stackEndAsGrid) return;
    e.stackEndAsGrid = 1;
    // The stack's end state under its file name is claimed with the entry's other outputs.
    const int hundreds = (e.minFlag ? 1 : 0) + (e.maxFlag ? 2 : 0);
    claimTimedOutputs(e, e.fileName, e.grid, e.stack, e.identifier,
                      e.units + 10 * e.tens + 100 * hundreds + 1000 * e.thousands);
}

// Has to follow RegisterGrid, which sets the mark anew from the identifier. An index out of range
// is ignored here.
void modelobject::SetRestartState(int i) {
    if (i >= 1 && i <= GRIDTABLE_LAST) Entry(i).restartState = 1;
}

void modelobject::ReleaseGrid(int i) {
    if (!gridTable || i < 1 || i > GRIDTABLE_LAST) return;
    gridtableentry& e = gridTable->entries[i];
    // Comes first, while the entry still holds the names and flags its outputs were claimed under.
    releaseTimedOutputs(e);
    e.fileName.clear();
    e.identifier.clear();
    e.madeFromFile.clear();
    e.madeFromLine = 0;
    e.listedInFile.clear();
    e.listedAtLine = 0;
    e.inUse = false;
    e.units = 0;
    e.stackLevels = 0;
    e.stepCount = 0;
    e.grid = nullptr;
    e.stack = nullptr;
    e.stackEndAsGrid = 0;
    e.restartState = 0;
    e.stepWater = nullptr;
    freeCompanions(e);
    e.tens = e.minFlag = e.maxFlag = e.thousands = 0;
    if (e.ownsOutputName) {
        e.outputName.clear();
        e.ownsOutputName = 0;
    }
}
