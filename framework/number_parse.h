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
