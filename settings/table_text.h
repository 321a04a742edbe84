// Text helpers shared by the readers of the land-use, multilayer land-use and soil
// tables: decimal numbers, keyed "key = value;" items, lists, and the lines and
// brace blocks of a table section in the compiled control file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/number_parse.h"

class modelobject;

namespace tabletext {

// Longest entry name the tables keep (a 200-byte name buffer with its terminator).
constexpr size_t kMaxNameLength = 199;

// Reads a decimal number ([sign] digits [. digits] [e|E [sign] digits]) at the start of
// s after white space. Returns the number of characters used, 0 when there is none.
// No "nan", "inf" or hexadecimal forms. A number out of double range gives +-inf.
size_t ParseDecimal(const char* s, double& value);

// The number of a key that holds one value (its value text between '=' and ';'): the
// first word, whole; a second number after it ("1 5") makes it NOT_ONE_NUMBER, a word
// after it is left alone. NONE when the text holds no word.
numberfield KeyNumber(const std::string& value);

// The first word of text that begins as a number (a digit, or a sign or point before
// one) but is none as a whole ("0,15", "1-e6", "5O"); "" when there is none.
std::string FirstBrokenNumber(const std::string& text);

// The decimal number at the start of text; 0 when text holds none. found tells which.
double LeadingNumber(const std::string& text, bool* found = nullptr);

// A whole token as an integer ([sign] digits, within 32-bit range).
bool ParseInteger(const std::string& token, int& value);

// The integer at the start of text after white space ([sign] digits, within 32-bit
// range); false when text starts with none or it does not fit.
bool LeadingInteger(const std::string& text, int& value);

// Integer part of a decimal number when it fits a 32-bit int.
bool TruncateToInt(double v, int& value);

// Position of key in text at or after from: its first occurrence, or its last with
// last set. With wholeWord the occurrence must not be part of a longer name (letters,
// digits and '_' on either side). npos when absent.
size_t FindKey(const std::string& text, const std::string& key, size_t from, bool wholeWord, bool last);

// The value text of a key found at keyPos: the text between the first '=' after the
// key and the first ';' after that '='. False when either is missing.
bool CutValue(const std::string& text, size_t keyPos, const std::string& key, std::string& value);

// A key written without its "=": the key found at keyPos stands as a word of its own
// (after the start, a blank, ';' or '{'; before a blank, ';' or the end), and the text
// between it and the first '=' after it ends the key's item (holds a ';') or holds
// another key of the reader (a word of keys): that '=' belongs to a later key, whose
// value the key would take. Returns that text (trimmed, up to its first ';', at most
// 40 characters); "" when only blanks stand there, when no '=' follows, when the key
// is part of a longer word, and for any other text there (a unit label such as
// "alpha [1/m] = 3.6;" is read as written).
std::string MissingEqualsText(const std::string& text, size_t keyPos, size_t keyLength,
                              const std::vector<const char*>& keys = {});

// Non-empty tokens of text split at any of the delimiter characters.
std::vector<std::string> Split(const std::string& text, const char* delimiters);

// Reads up to maxCount decimal numbers from text, each after white space, stopping at
// the first piece that is not a number. Returns the numbers read.
std::vector<double> ReadNumbers(const std::string& text, size_t maxCount);

// The numbers of text after its first `holds` numbers (as ReadNumbers reads them), up
// to the first piece that is no number, joined by one blank: values written beyond the
// end of a row. "" when there are none.
std::string SurplusNumbers(const std::string& text, size_t holds);

// Numbers a ';' ends the value before: a value runs from its '=' to its ';', so numbers
// after a ';' that stand before any "key =" (a second tillage day in "SoilTillage = 110;
// 300;") are read by no key. One record per such piece: its numbers joined by one blank
// and the key whose value the ';' before them ended ("" when none stands before it).
struct barevalues {
    std::string numbers, key;
};
std::vector<barevalues> BareValuesAfterSemicolons(const std::string& body);

// True when every value is finite.
bool AllFinite(const std::vector<double>& values);

// First two white-space separated words of text.
bool FirstTwoWords(const std::string& text, std::string& first, std::string& second);

// Reads the next line of obj's control file into line (without its line end). False
// at the end of the file; a line over the line limit is fatal (error 17).
bool ReadTableLine(modelobject& obj, std::string& line);

// Appends the following lines of obj's control file to text, each after a line end,
// until text contains "}" (tested first on text as given). False when the file ends
// before that.
bool CompleteBlock(modelobject& obj, std::string& text);

// Writes the entry "FATAL: --> control file <name>, line <line>": where the entry
// reported just before stands.
void ReportLine(modelobject& obj, long line);

}  // namespace tabletext
