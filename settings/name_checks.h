// Words of the control file that the program does not read as written: a misspelt
// key of a land-use or soil block, a keyword of a standard-grid line, a section no
// reader asks for, and keys given twice. Each is named in a WARNING with its line,
// the name most likely meant, and which of two lines is read; the reading itself
// stays as the file format says.
#pragma once

#include <string>
#include <vector>

class messagestream;
class warningcap;

// Keys of a block entry "code name { key = value; ... }" (text as read from the
// compiled control file copyPath, its lines joined by line ends; its first line is
// line firstLine of the user's file). entry names the entry in the messages ("land use 2"), known its keys.
// substring: the reader finds a key anywhere in a word (land use), else only as a whole
// word (soil). lastRead: keys read at their last occurrence (soil rows); the others at
// their first. cap, when given, holds each kind of WARNING to its first few (a table of
// thousands of entries with one slip each would otherwise give thousands of them).
void WarnBlockKeys(messagestream& msg, const std::string& copyPath, long firstLine, const std::string& text,
                   const std::string& entry, const std::string& blockKind, const std::vector<std::string>& known,
                   bool substring, const std::vector<std::string>& lastRead, warningcap* cap = nullptr);

// The keywords of a standard-grid line (rest: the text after the identifier or fill
// code): a word before a '=' that is no keyword, and a keyword given twice; cap as above.
void WarnGridLineKeys(messagestream& msg, const std::string& file, long line, int position,
                      const std::string& identifier, const std::string& rest, const std::vector<const char*>& keys,
                      warningcap* cap = nullptr);

// Section headers of the compiled control file copyPath that no reader asks for: the
// sections of the program and, besides them, the meteorological inputs' own; cap as above.
void WarnUnknownSections(messagestream& msg, const std::string& copyPath, const std::vector<std::string>& inputNames,
                         warningcap* cap = nullptr);

// The sections of the control file the program reads (without the meteorological
// inputs' sections, which the file names itself).
const std::vector<std::string>& KnownSections();
