// The grids of "[variable_grids]": read from their files or created with a default value.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/number_parse.h"
#include "framework/string_utils.h"
#include "settings/defaultini.h"

// Each grid takes three reads from the section: a line with file name, identifier, fill code and
// default value, then its write code, then its read code. The grids go into consecutive table
// places from the first free one, so grid g sits at firstVariableGrid + g - 1. A negative count is
// treated as 0, and fatal cases leave by throwing an int error code after a message.
void defaultini::ReadVariableGrids() {
    controlfile& cf = controlFile;
    OpenControlFile();
    FindSection("[variable_grids]", true);
    int count = 0;
    ReadControlValue(cf, "%d", &count, " number of variable grids ");
    if (count < 0) count = 0;
    variableGridCount = 0;
    // Element 0 is a placeholder, so element g of both vectors belongs to grid g, counted from 1.
    variableReadCodes.assign(1, 0);
    variableGridLines.assign(1, 0);
    soilStorageGrid = nullptr;
    if (count > 0) {
        firstVariableGrid = FirstFreeGridIndex();
        // The whole block has to fit: with first place 20 and count 3 the grids take 20 to 22, so
        // 22 must not exceed GRIDTABLE_LAST.
        if (firstVariableGrid > GRIDTABLE_LAST || firstVariableGrid + count - 1 > GRIDTABLE_LAST) {
            CloseControlFile();
            *msg << "FATAL: no free grid found in memory (an Position " << GRIDTABLE_LAST + 1 << ")\n"
                 << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
    }
    gridmatrix zoneGrid = Entry(1).grid;
    for (int g = 1; g <= count; ++g) {
        std::string line;
        // Blank lines are skipped. At the end of the file the loop stops with a blank line, which
        // then fails the four-word test below.
        do {
            if (cf.readLine(line) == controlfile::TOO_LONG) {
                *msg << "FATAL: line " << cf.tokenLine() << " of the control file " << cf.name() << " is longer than "
                     << static_cast<long>(MAX_LINE) << " characters" << "[end-entry]";
                throw static_cast<int>(ERR_CONTROLFILE);
            }
        } while (line.find_first_not_of(" \t\r") == std::string::npos && !cf.eof());
        // file name, identifier, fill code and default value; the rest of the line is a comment
        std::string file, ident;
        int fillCode = 0;
        double defaultValue = 0;
        std::istringstream words(line);
        std::string fillText, defaultText;
        if (!(words >> file >> ident >> fillText >> defaultText) || file.size() > 1200 || ident.size() > 1200 ||
            !ParseWholeInteger(fillText, fillCode) || !ParseFiniteNumber(defaultText, defaultValue)) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "\nfile for vargrid %d or the identifier or the fillcode or the defaultvalue (which is new "
                          "in version 7.7) in ",
                          g);
            *msg << "--> control file " << cf.name() << ", line " << cf.tokenLine() << "[end-entry]";
            ControlFileError(text, ModuleName);
        }
        // Kept now because the two reads that follow move on in the control file, while later
        // range messages must still point to the line with the default value.
        const long identifierLine = cf.tokenLine();
        std::string rest;
        std::getline(words, rest);
        WarnRowSurplus(cf.name(), cf.tokenLine(), rest, "the line of variable grid " + std::to_string(g), 4);
        int writecode = 0, readCode = 0;
        ReadControlValue(cf, "%d", &writecode, "Writegrid for a variable grid ");
        ReadControlValue(cf, "%d", &readCode, "Readgrid for a variable grid ");
        const int e = firstVariableGrid + g - 1;
        // Only the first place of the block was looked up as free, so each further place is tested
        // before it is filled.
        if (Entry(e).inUse) {
            *msg << "FATAL: no free grid found in memory (an Position " << e << ")\n" << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        gridmatrix grid = nullptr;
        // Only read code 1 loads the file. With any other value the file is not opened here and
        // its name merely goes into the registration.
        if (readCode == 1) {
            ReadGrid(file, &grid, fillCode, true, true, defaultValue, true, true, false);
        } else {
            // Starting from nodata keeps cells outside the zone grid invalid; only cells with a
            // valid zone receive the default.
            grid = NewGrid(nodata);
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (zoneGrid[r] && zoneGrid[r][c] > nodata) grid[r][c] = defaultValue;
        }
        // Registered (and so counted) at once, so a later failure still frees it.
        RegisterGrid(e, file, grid, nullptr, 0, ident, writecode, firstRow, lastRow);
        ++registeredGridCount;
        ++variableGridCount;
        // The cells (the default or the file's) have the range of the grid's quantity.
        CheckGridCells(grid, ident, [&](int r, int c) {
            valuesource w = GridCellSource(e, ident, r, c);
            if (readCode != 1) w = {cf.name(), identifierLine, "defaultValue of variable grid " + ident};
            return w;
        });
        variableReadCodes.push_back(readCode);
        variableGridLines.push_back(identifierLine);
        // The pointer was set to null before the loop, so it stays null when no grid has this
        // identifier.
        if (std::string(ident) == "soil_storage") soilStorageGrid = grid;
    }
    WarnLinesLeftUnread(cf, "the " + std::to_string(count) + " variable grids the count of [variable_grids] gives");
    CloseControlFile();
}
