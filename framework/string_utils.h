// String helpers shared by the framework and the control-file readers.
#pragma once

#include <string>
#include <vector>

class modelobject;

// Longest name or line the system handles (buffers of 1201 bytes).
constexpr size_t MAX_LINE = 1200;

// Puts directory in front of a relative name (one not starting with '/' or '~').
// Directories end with their separator; none is inserted.
void PrefixDirectory(const modelobject* object, const char* directory, std::string& name);

// Splits text at any of the delimiter characters, appending tokens to list. A token
// that starts with a double quote runs to the closing (unescaped) double quote and
// keeps its quotes. Returns the size of list afterwards.
size_t SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& list,
                   bool keepEmpty);

// 0-based position of pattern in text, 0 when absent (a match at 0 looks the same).
size_t StrPos(const std::string& text, const std::string& pattern);

// Keeps characters first .. first+span of buffer; negative arguments leave it unchanged.
std::string& KeepSubstring(std::string& buffer, long first, long span);
