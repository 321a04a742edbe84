// The run's grid registry: grids that modules share by identifier or want written.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "framework/memory_handling.h"

constexpr int GRIDTABLE_SIZE = 1001;   // indices 0..1000; 1..999 usable
constexpr int GRIDTABLE_LAST = 999;

class modelobject;

// The last timed output call of an entry's grid or stack: the object that made it, the
// step it belongs to (gridtable::outputStep), that object's date and the call's flags.
// A run that ends after a step it has computed, without another step, writes what
// those calls would have written had that step been the run's last.
struct timedoutputcall {
    modelobject* by = nullptr;
    long step = -1;
    long date[4] = {0, 0, 0, 0};  // hour, day, month, year
    int regionFlag = 1, suppressPeriods = 0;
};

struct gridtableentry {
    gridmatrix grid = nullptr;       // owned by the registering module; null for a stack-only entry
    gridmatrix sumGrid = nullptr;    // sum or mean accumulator (tens digit)
    gridmatrix minGrid = nullptr;    // hundreds digit
    gridmatrix maxGrid = nullptr;
    gridstack stack = nullptr;       // owned by the registering module
    long stackLevels = 0;            // last level index
    bool inUse = false;              // file name and identifier are set
    std::string fileName;
    std::string sumFileName, minFileName, maxFileName;
    std::string identifier;
    // A grid made from its control-file line (a standard grid's defaultValue) rather
    // than read: the user's control file and line, named in messages about its cells.
    std::string madeFromFile;
    long madeFromLine = 0;
    // The control-file line that lists the grid (a standard grid), named when a module
    // asks for an identifier close to its own: 0 for grids no list names.
    std::string listedInFile;
    long listedAtLine = 0;
    int units = 0, tens = 0;         // writecode digits
    int minFlag = 0, maxFlag = 0;    // from the hundreds digit
    int extremesStarted = 0;
    int stackCopyOff = 0;            // 1: grid not refreshed from stack level 1
    // 1: a stack written by its grid's writecode (a tracer's soil stack, under the
    // tracer's gridcode): where the units digit writes the grid's end state but no stack
    // (6, 7, 8), the stack's end state is written under its file name at the last step.
    int stackEndAsGrid = 0;
    // 1: a start state a restart reads (set by its module): units 5, 6 and 7 write its
    // end state under its own name at the run's last step also where their day, month or
    // year does not end there. Other grids are written under their own name at the last
    // step only where their period ends there.
    int restartState = 0;
    double stepCount = 0;            // output calls since the last period output
    // A flux computed in sub-steps: the grid holds the last sub-step's flux, this grid
    // (owned by the module) the sum over the step's sub-steps, which the sums per period
    // and over the vegetation period take in its place. Null: they take the grid.
    gridmatrix stepWater = nullptr;
    int thousands = 0;               // vegetation-period grid
    gridmatrix vegGrid = nullptr;
    std::string vegFileName;
    int writeRequest = 0, resetRequest = 0;
    gridmatrix vegStart = nullptr, vegStop = nullptr, vegDuration = nullptr;
    // periodic grids (standard-grid lists)
    int periodicReadCode = 0;
    std::string periodicFileName;
    long periodicLastRead[4] = {0, 0, 0, 0};
    // timed output
    std::string outputName;          // made at first registration
    int ownsOutputName = 0;
    long repeatCount = 0;
    long lastOutputDate[4] = {0, 0, 0, 0};  // year, month, day, hour; year 0 = none yet
    int firstRow = 0;
    long lastRow = 0;
    int companionCols = 0;           // columns the companion grids were made with
    // Output files claimed for the entry's timed output, and the name they are claimed under.
    std::vector<std::string> claimedOutputs;
    std::string claimOwner;
    // Valid values per cell since the sum or vegetation-period grid was last reset,
    // rows firstRow..lastRow with companionCols + 1 slots each (column 0 unused).
    std::vector<int32_t> sumCount, vegCount;
    timedoutputcall lastGridOutput, lastStackOutput;
};

struct gridtable {
    std::array<gridtableentry, GRIDTABLE_SIZE> entries;
    // table-wide fields kept with entry 1
    int latitudeGridFlag = 0, longitudeGridFlag = 0;
    int latitudeIndex = 0, longitudeIndex = 0;
    // Files this run read (absolute, normalised paths); grid output never overwrites them.
    std::set<std::string> inputFiles;
    // Output names already redirected away from an input file (warned once each).
    std::set<std::string> redirectedOutputs;
    // Every identifier a module looked up, found or not: a standard grid whose
    // identifier is none of them is read by no module (a misspelt identifier).
    std::set<std::string> askedFor;
    // The time step whose outputs are being made (counted by the driver; 0 before the first).
    long outputStep = 0;
};
