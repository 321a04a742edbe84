// The values every switch and method number of the control file takes, in one table
// that the manual prints. A value in the set runs as written; a value the model reads
// in another way (a negative module switch runs the module as on, a radiation-correction
// method beyond 1..4 as 2) is run so with a WARNING saying what it runs as; any other
// value is refused naming the file, line, key, value and the set.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "framework/value_ranges.h"

class controlfile;
class messagestream;

// A run of values low..high of one switch. An entry with warn set is no value of the
// set: it is accepted with a WARNING and run as runsAs (kAsWritten: the value itself),
// which meaning names.
struct switchvalues {
    static constexpr int kAsWritten = INT_MIN;
    int low, high;
    const char* meaning;  // "0 (off)", "12 or more (implicit with water advection)"
    bool warn = false;
    int runsAs = kAsWritten;
};

struct switchset {
    const char* section;  // "[groundwater_flow]"
    const char* key;      // "method", "switch"
    std::vector<switchvalues> values;
};

// Every switch and method number the program reads.
const std::vector<switchset>& SwitchSets();

// The set of key in section; the one of a sub-model's switch ("switch" of a section
// that has no entry of its own) is the plain one: 0 off, 1 on. A key that has no set is
// a program fault (std::logic_error).
const switchset& FindSwitchSet(const std::string& section, const std::string& key);

// The values of the set as the manual prints them: "1 (SOR), 2 (line solver)".
std::string SwitchSetText(const switchset& set);

// The value that value runs as: itself when it is in the set; for an accepted value
// outside it the WARNING "<file>, line <n>: <section>: <key> = <v> is none of its
// values <set>; it runs as <meaning>" (once per line of a compiled control file) and
// the value it runs as. Any other value: the FATAL "<file>, line <n>: <section>: <key>
// = <v> is none of its values <set>" and errorCode is thrown. A refusal with its own
// words (lead) writes them first in the same entry: "FATAL: <lead>\n<file>, line ...".
int CheckSwitch(messagestream* msg, const valuesource& where, const switchset& set, int value, int errorCode,
                const std::string& lead = "");

// The same for a value just read from the control file f (its line is the token line).
int CheckSwitch(messagestream* msg, const controlfile& f, const std::string& section, const std::string& key,
                int value, int errorCode, const std::string& lead = "");
