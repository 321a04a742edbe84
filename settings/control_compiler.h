// Compiler of the control file: replaces user-defined symbols ("$set $name = value")
// by their values, removes comments and closes up "//" joins, and writes the result
// as '<control file>.$$$' beside the control file. Every section reader opens that
// compiled copy, never the control file itself.
#pragma once

#include <string>
#include <vector>

class messagestream;

namespace controlcompiler {

// Longest control-file line kept (characters, without the line end).
constexpr size_t kMaxLineLength = 1200;
// Size of the symbol table and longest symbol name and value (characters).
constexpr int kMaxSymbols = 2000;
constexpr size_t kMaxSymbolText = 299;
// Longest keyword ("$set") and separator ("=") word of a definition line.
constexpr size_t kMaxKeywordWord = 99;

}  // namespace controlcompiler

// Compiles controlFile into '<controlFile>.$$$' (its name goes to compiledName).
// The compiled file is written under a temporary name and renamed at the end, so a
// failed compile leaves no half-written compiled file. Fatal conditions are logged
// to msg and thrown as int codes: 28 open/rewind, 11 close, 17 content errors.
void CompileSymbols(messagestream* msg, const std::string& controlFile, std::string& compiledName);

// Treats one line in place and returns it: cuts a '#' comment, leaves a line that
// contains "$set" unchanged, otherwise replaces every '$' reference by the value of
// the first of names[0..count-1] equal to it and removes every "//". lineNumber is
// used only in the error message. An undefined reference is fatal (code 17).
std::string& SubstituteSymbols(messagestream* msg, std::string& line, long lineNumber,
                               const std::vector<std::string>& names, const std::vector<std::string>& values,
                               int count);
