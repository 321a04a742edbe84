// The physical ranges of the numbers read from the control file, in one table for the
// whole program. A value outside its range is a slip (a sign, a decimal point or a unit
// in the wrong place) that would change the basin without a word: it is refused when it
// is read, naming the file, line, section, key, value and range. The reference page of
// the control file prints this table.
//
// An entry is found by its section (with the brackets, "[heat_transfer]"; empty: any
// section, for an item every section or every meteorological input reads) and its key.
// Items read one value per line (modelobject::ReadControlValue) are checked by the value
// reader itself, which finds them by their item text (ControlRangeKey); other values are
// checked by their section's reader through CheckControlRange.
#pragma once

#include <string>
#include <vector>

#include "framework/value_ranges.h"

class messagestream;

struct controlrange {
    const char* section;  // "[snow_model]"; "" any section
    valuerange range;     // range.key: the key, or the item text of a value read one per line
    const char* meaning;  // what the value is, for the manual
    // true: the value reader checks the item whenever it reads it; false: the section's
    // reader checks it where the value is used (a method that reads it, a given value).
    bool onRead = true;
};

// Every declared range, in the order of the manual's table.
const std::vector<controlrange>& ControlRanges();

// The key of a value read one per line from the reader's item text: blanks around it
// and inside it folded, and trailing words that only join a section name ("for", "in",
// "of", "fuer") left out: " dTModLamWat " and "maxiter in " give "dTModLamWat" and
// "maxiter".
std::string ControlRangeKey(const char* item);

// The range declared for key in section (an entry of the section before one of any
// section); null when none is declared.
const controlrange* FindControlRange(const std::string& section, const std::string& key);

// Nothing when value lies in the declared range of key in section; otherwise the FATAL
// "<file>, line <line>: <section>: <key> = <value> is outside its allowed range <range>"
// and throws errorCode. A key with no declared range is a fault of the program (a FATAL
// naming it, error 103). A value in range is then held to the key's plausible band, when
// it has one and judgeBand is set (plausible_bands.h): outside it a WARNING names it and
// the call returns true.
bool CheckControlRange(messagestream* msg, const valuesource& where, const std::string& section,
                       const std::string& key, double value, int errorCode, bool judgeBand = true);

// The manual's table of the ranges: one Markdown row per entry.
std::string ControlRangesMarkdown();
