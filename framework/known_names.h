// Words of a control file that name nothing the program reads (a misspelt key, option
// or section): the name most likely meant, by the number of single-character edits
// between them, for the WARNING that names the word.
#pragma once

#include <string>
#include <vector>

// Single-character insertions, deletions, substitutions and swaps of neighbours that
// turn a into b (case counts).
size_t EditDistance(const std::string& a, const std::string& b);

// The name of names closest to word: one that differs only in case, else one within a
// few edits (at most a quarter of the word's length, at least 1, at most 3); the first
// of equally close ones. "" when none is close.
std::string ClosestName(const std::string& word, const std::vector<std::string>& names);

// " (did you mean <name>?)" for the closest name, "" when none is close.
std::string MeantText(const std::string& word, const std::vector<std::string>& names);

// The key of each "key = value" item of text: the word standing directly before each
// '=' (up to a blank, ';', '{', '(' or the start; a unit label in square brackets
// before the '=' is passed over), with its position. Items whose '=' has no word
// before it are left out.
struct keyword {
    std::string word;
    size_t pos;
};
std::vector<keyword> KeysBeforeEquals(const std::string& text);
