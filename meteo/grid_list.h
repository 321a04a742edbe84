// Grid list files of inputs that read prepared grids (method 9): the five header
// lines of a station file (its first column gives the geometry of listed rasters
// without one of their own: x and y the lower-left corner, the altitude the cell
// size), then one row per step "year month day hour [extra words] gridname", where
// the name "-9999" repeats the last valid name. The list stays open while stepping.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct gridlistfile {
    struct closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, closer> file;  // open from the first step's read until the end of the list
    long startOffset = 0, readOffset = 0;  // byte offsets of the start row and of the next row
    long startLine = 0, readLine = 0;      // their line numbers
    long date[4] = {0, 0, 0, 0};           // hour, day, month, year of the current row
    // Line of the current row; false after a rewind, when the next row read is the start
    // row again and follows no row.
    long currentLine = 0;
    bool hasCurrent = false;
    std::string current;                   // grid name of the current row
    std::string lastValid;                 // last name that was not "-9999"
    bool repeatedLast = false;             // the current step read the last valid name again
    // Hours from the start row to the row after it (-1 one month later; 0 when there is
    // none or its date cannot be read): the step of the data.
    int64_t stepHours = 0;
    // The grids named before the start row in list order (a name repeated on the next
    // named row counts once), each with the dates (year, month, day, hour) of the first
    // and the last row that read it; a first step takes from them the values its grid
    // lacks, and the grid of an earlier row for the correction of another input.
    struct earliergrid {
        std::string name;
        long date[4];
        long from[4];
    };
    std::vector<earliergrid> earlier;
};
