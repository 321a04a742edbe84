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
// start is the run's first step (hour, day, month, year), hourShift the hours the day's
// last step lies before hour 24 (min_to_int_end / 60). The sums go on only when the run
// starts one step after the block's date and an entry of the same grid and file keeps a
// sum of the same period; a WARNING names the block when its date or step length does
// not fit (its sums are then dropped), and the periodic grids whose period this run
// starts inside of but that start empty because the state holds no block (an older
// version) or no record for them. A record that does not fit the run (another grid
// size, a value that is no finite number or beyond what a sum of its values can reach,
// a count below 0) stops the run with error 71 naming the file, block, line and value.
// startStateMode: 1 and 3 read the block as above; 2 (a state read only in part, maybe
// of another period) reads it only when it fits the run's start, without a WARNING
// otherwise; any other mode reads no state, and a WARNING names the grids whose period
// a block that fits would have continued.
void ReadStateBlock(const std::string& path, gridtable& table, const long start[4], long stepMinutes,
                    double hourShift, int startStateMode, messagestream* msg);

// The largest magnitude a value of a grid may have in a sum a state carries: far above
// any quantity a grid of the model holds (a reservoir of 1e11 m3), far below the range
// where a sum of a period's values would overflow.
constexpr double kSummedValueLimit = 1e15;

// The zone statistics whose line of several steps is not complete at the end of a run:
// the block "[statistic_lines]" carries each line's steps and sums, so that a run that
// continues the state writes the lines of a run without the split.
constexpr const char* kLineBlock = "[statistic_lines]";

// The block's text, header line included, for every live statistic with a partial line.
std::string LineBlock(const long date[4], long stepMinutes);

// Reads the block from the storage content file at path into the live statistics of the
// same file name, mode, steps per line and zone count, when the run starts one step
// after the block's date; a WARNING names what cannot go on (no block in the state of
// an older version, another date or step length naming the files, a statistic the
// block does not fit, each line for a file the run does not have or given twice).
// A record that is not one (a value that is no finite number, a weight below 0 or
// beyond what the line's steps sum to, a value sum beyond what the line's weights of
// values of at most kSummedValueLimit give, a step count outside the line) stops the
// run with error 71 naming the file, block and line. startStateMode as for
// ReadStateBlock: 1 and 3 read, 2 reads a block that fits, any other mode reads none
// and names the files whose lines a block that fits would have continued.
void ReadLineBlock(const std::string& path, const long start[4], long stepMinutes, int startStateMode,
                   messagestream* msg);

}  // namespace periodgrids
