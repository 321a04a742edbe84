// Words of a control file that name nothing the program reads (a misspelt key, option
// or section): the name most likely meant, by the number of single-character edits
// between them, for the WARNING that names the word.
#pragma once

#include <string>
#include <vector>

class controlfile;
class messagestream;

// Single-character insertions, deletions, substitutions and swaps of neighbours that
// turn a into b (case counts).
size_t EditDistance(const std::string& a, const std::string& b);

// The name of names closest to word: one that differs only in case, else one within a
// few edits (at most a quarter of the word's length, at least 1, at most 3); the first
// of equally close ones. "" when none is close.
std::string ClosestName(const std::string& word, const std::vector<std::string>& names);

// " (did you mean <name>?)" for the closest name, "" when none is close.
std::string MeantText(const std::string& word, const std::vector<std::string>& names);

// The words before a '=' of text that are none of known and are closest to a key of
// known that text does not hold (a misspelt key, the key it stands for absent), each as
// "\"<word>\" is no key (did you mean <key>?)": what a reader that failed for want of
// that key names.
std::vector<std::string> MisspeltAbsentKeys(const std::string& text, const std::vector<std::string>& known);

// The key of each "key = value" item of text: the word standing directly before each
// '=' (up to a blank, ';', '{', '(' or the start; a unit label in square brackets
// before the '=' is passed over), with its position. Items whose '=' has no word
// before it are left out.
struct keyword {
    std::string word;
    size_t pos;
};
std::vector<keyword> KeysBeforeEquals(const std::string& text);

// The slips among the keys of one item text of "key = value" items (a tracer line, a
// reservoir element, a multilayer land-use block): a word before a '=' that is none of
// known, with the key meant (or, with substring, the key the reader finds inside it),
// and a key given more than once, with the one the reader takes (the first, or the last
// with lastRead). pos is where the word stands in text, so that the caller can name its
// line; text is what the WARNING says of it, for example "\"dtmin\" is no key of an SP
// element and is not read (did you mean dTmin?)" or "soilini is given twice; the first
// is read".
struct keyslip {
    size_t pos;
    std::string text;
};
std::vector<keyslip> KeySlips(const std::string& text, const std::vector<std::string>& known, const std::string& kind,
                              bool substring, bool lastRead = false);

// A keyed section (what: "[unsatzon_tuning]") of the control file f that ends at the
// blank line just read: lines that hold more than blanks after it and before the next
// section are left unread, with a WARNING naming them (the first ten).
void WarnLinesAfterBlank(messagestream& msg, const controlfile& f, const std::string& what);
