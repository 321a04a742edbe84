// Physical ranges of values read from tables, sections and state files. Each reader
// keeps one table of the ranges its values must lie in (a valuerange per key, with
// the unit), and refuses a value outside it through CheckValueRange, which writes the
// reader's FATAL naming file, line, key, value and the allowed range. Counts and layer
// numbers that size allocations are held to fixed limits the same way.
#pragma once

#include <string>

class messagestream;

// Allowed interval of one value; an open bound is itself excluded. Non-finite values
// are never in range.
struct valuerange {
    const char* key;    // name of the value as the user writes it
    double low, high;
    bool lowOpen = false, highOpen = false;
    const char* unit = "";
};

// Where a value was read: the file, its line (0 when unknown) and what the value
// belongs to ("soil type 3, layer 2"; may be empty).
struct valuesource {
    std::string file;
    long line = 0;
    std::string context;
};

bool InRange(double value, const valuerange& range);
// The shortest text that reads back to value.
std::string ValueText(double value);
// "(0, 1]" with the unit after it when there is one.
std::string RangeText(const valuerange& range);

// "<key> = <value> is outside its allowed range <range>" or "... is not a finite number
// (allowed range <range>)": the text of a refusal, for readers that raise their errors
// their own way.
std::string RangeFaultText(const valuerange& range, double value);

// Nothing when value lies in range; otherwise the FATAL entry
// "<file>, line <line>: <context>: <key> = <value> is outside its allowed range <range>"
// (or "... is not a finite number") and throws errorCode.
void CheckValueRange(messagestream* msg, const valuesource& where, const valuerange& range, double value,
                     int errorCode);

// The same for a whole number (counts, layer numbers, column numbers) with its limits.
void CheckCountRange(messagestream* msg, const valuesource& where, const char* key, long long value, long long low,
                     long long high, int errorCode);

// FATAL "<file>, line <line>: <context>: <text>" and throws errorCode: for a rule between
// values (theta_res below theta_sat, a code defined once) that no single range states.
[[noreturn]] void RefuseValue(messagestream* msg, const valuesource& where, const std::string& text, int errorCode);
