// Whole-word number parsing for every reader of text input: the entire word must
// be the number, and a real number must be finite ("nan", "inf", "1e400", "12a",
// "20l5" and a word holding a NUL byte are refused). Independent of the locale.
#pragma once

#include <string>

// A whole word read as a finite decimal number (optional sign, digits, point,
// exponent).
bool ParseFiniteNumber(const char* b, const char* e, double& out);
bool ParseFiniteNumber(const std::string& word, double& out);
// A whole word read as a decimal integer (optional sign) that fits the type.
bool ParseWholeInteger(const char* b, const char* e, long& out);
bool ParseWholeInteger(const std::string& word, long& out);
bool ParseWholeInteger(const std::string& word, int& out);

// One number of a line read field by field: a keyed value after its '=', an item of a
// list, a value before a unit word. The field's word starts at pos (after blanks) and
// runs to the next blank or one of the characters of ends (";", ")", ","); it must be
// one whole finite number (a whole integer with integer set). So "1-e6", "5O", "7.5"
// for a count and the decimal comma "0,5" are refused, the comma also where it ends a
// field (a digit right after it). With single set the field holds one value, and a
// second number after blanks before the next end ("100 000", "1 5") is refused too.
// A field that does not even begin as a number ("abc", "nan") is NOT_A_NUMBER, for the
// reader's own message about a value that is missing or no number.
// units: words that may follow the number without a blank ("5.27d", any case), null
// ended; the reader judges the unit word itself.
struct numberfield {
    enum Status { OK, NONE, NOT_ONE_NUMBER, NOT_A_NUMBER } status = NONE;
    double value = 0;
    size_t begin = 0, end = 0;  // the number's word: [begin, end) of the text
    std::string text;           // the field as written, for a message ("1-e6", "100 000")
};
numberfield ReadNumberField(const std::string& text, size_t pos, const char* ends, bool single, bool integer = false,
                            const char* const* units = nullptr);
// "the value \"<text>\" of <key> is not one number" (or "not one whole number", or "is
// missing"), for the reader's own message with its file and line.
std::string NumberFieldFault(const numberfield& field, const std::string& key, bool integer = false);

// Whether a word begins as a number: a digit, or a sign or point before one ("5x",
// "-.5e", "1,5" do; "x5", "none", "-" do not). A reader that skips words that are no
// number refuses those that begin as one but are none as a whole.
bool BeginsAsNumber(const std::string& word);
