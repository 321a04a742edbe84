// What the periodic grids of the timed output have gathered so far, carried across a
// restart: the sums (and the valid-value counts of the means) per day, month or year,
// and the vegetation-period grid. A run that ends inside such a period writes them into
// the block "[period_grids]" of its storage content file; a run that starts one step
// after that state's date reads them back, so the grid of the period the split cut is
// the one a straight run writes. Sums, means and extremes over the run are the run's
// own and are not carried.
#pragma once

#include <string>

#include "framework/gridtable.h"

class messagestream;

namespace periodgrids {

constexpr const char* kBlock = "[period_grids]";

// Whether an entry keeps a sum per day, month or year (tens digit 2 to 4 or 6 to 8).
bool HasPeriodSum(const gridtableentry& e);
// Whether an entry gathers anything this block carries.
bool Carried(const gridtableentry& e);

// The block's text, header line included, for every entry of table that gathers a
// periodic grid; date is the state's last step (hour, day, month, year), stepMinutes the
// run's step. "" when no entry does.
std::string StateBlock(const gridtable& table, const long date[4], long stepMinutes, double nodata);

// Reads the block from the storage content file at path into the entries of table.
// start is the run's first step (hour, day, month, year). The sums go on only when the
// run starts one step after the block's date and an entry of the same grid and file
// keeps a sum of the same period; a WARNING names the periodic grids that start empty
// because the state holds no block (an older version) or no record for them. A record
// that does not fit the run (another grid size, a value that is no finite number, a
// count below 0) stops the run with error 71 naming the file, block, line and value.
void ReadStateBlock(const std::string& path, gridtable& table, const long start[4], long stepMinutes,
                    messagestream* msg);

}  // namespace periodgrids
