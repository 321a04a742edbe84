#include "settings/control_compiler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "framework/controlfile.h"
#include "framework/messagestream.h"
#include "framework/output_files.h"

using namespace controlcompiler;

namespace {

const char* const kRule = "\n-----------------------------------------------------------\n";

// A line needs more replacements than this only when symbol values keep bringing
// back references to each other, which would never end.
constexpr long kMaxReplacements = 100000;

[[noreturn]] void fatal(messagestream* msg, const std::string& text, int code) {
    *msg << text << "[end-entry]";
    throw code;
}

// Fatal content error of the control file, naming the file and the line.
[[noreturn]] void fatalAtLine(messagestream* msg, const std::string& file, long lineNumber,
                              const std::string& what) {
    std::ostringstream s;
    s << "FATAL: error in control file " << file << ", line " << lineNumber << ": " << what;
    fatal(msg, s.str(), 17);
}

// Ends the line at its first '#'. A blank or tab just before the '#' becomes the line
// end, so the blank put in front of every line swallows a comment that starts in the
// first column; any other character there belongs to a value and is kept.
void cutComment(std::string& line) {
    const size_t p = line.find('#');
    if (p == std::string::npos) return;
    if (p > 0 && (line[p - 1] == ' ' || line[p - 1] == '\t'))
        line.resize(p - 1);
    else
        line.resize(p);
    line += '\n';
}

// Reads the next line into content without its line end ("\n", "\r\n", or a lone '\r'
// at the end of the file); hadEnd tells whether a '\n' ended it. Returns false at the
// end of the file. tooLong is set for a line over kMaxLineLength characters, whose
// reading then stops (the compile ends there anyway).
bool readLine(std::streambuf* sb, std::string& content, bool& hadEnd, bool& tooLong) {
    using traits = std::char_traits<char>;
    content.clear();
    hadEnd = false;
    tooLong = false;
    bool any = false;
    for (traits::int_type c = sb->sbumpc(); !traits::eq_int_type(c, traits::eof()); c = sb->sbumpc()) {
        any = true;
        if (traits::to_char_type(c) == '\n') {
            hadEnd = true;
            break;
        }
        content.push_back(traits::to_char_type(c));
        if (content.size() > kMaxLineLength + 1) {  // one more for a '\r' before the '\n'
            tooLong = true;
            return true;
        }
    }
    if (!any) return false;
    if (!content.empty() && content.back() == '\r') content.pop_back();
    tooLong = content.size() > kMaxLineLength;
    return true;
}

void checkLength(messagestream* msg, const std::string& file, long lineNumber, bool tooLong) {
    if (tooLong) {
        std::ostringstream s;
        s << "the line is longer than " << kMaxLineLength << " characters";
        fatalAtLine(msg, file, lineNumber, s.str());
    }
}

// Numbers and texts holding inf/nan are not compared with earlier symbol values.
bool comparedForDuplicates(const std::string& value) {
    for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
        if (value.find(special) != std::string::npos) return false;
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    return *end != '\0';
}

void warnDuplicates(messagestream* msg, const std::vector<std::string>& names, const std::vector<std::string>& values,
                    const std::string& name, const std::string& value) {
    if (names.empty() || !comparedForDuplicates(value)) return;
    for (size_t j = 0; j < names.size(); ++j) {
        if (values[j] != value) continue;
        *msg << "INFO: \n------------------------ WARNING --------------------------"
             << "\npossible error in control file!\n"
             << "content of symbol " << names[j] << " is the same as symbol " << name << ", \n (which is: " << value
             << ").\n"
             << "this may lead to collusions!" << kRule << "[end-entry]";
    }
}

// Reads the definition on a line holding "$set" (comment already cut) into the table.
void defineSymbol(messagestream* msg, const std::string& file, long lineNumber, const std::string& line,
                  std::vector<std::string>& names, std::vector<std::string>& values) {
    std::istringstream words(line);
    std::string keyword, name, separator, value;
    if (!(words >> keyword >> name >> separator >> value))
        fatalAtLine(msg, file, lineNumber, "a symbol definition needs four words: $set <name> = <value>");
    // The value is one word; further words (other than a ';' comment) are left out,
    // which the user is told, as a value written with a blank would be cut silently.
    std::string rest;
    std::getline(words >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\n' || rest.back() == '\r'))
        rest.pop_back();
    if (!rest.empty() && rest[0] != ';')
        *msg << "WARNING: control file " << file << ", line " << lineNumber << ": the value of symbol " << name
             << " is one word: \"" << value << "\" is taken, and the words after it (\"" << rest
             << "\") are left out. A value cannot hold blanks" << "[end-entry]";

    std::ostringstream what;
    if (names.size() >= static_cast<size_t>(kMaxSymbols))
        what << "symbol " << name << " is one more than the " << kMaxSymbols << " symbols allowed";
    else if (name.size() > kMaxSymbolText)
        what << "symbol name " << name << " is longer than " << kMaxSymbolText << " characters";
    else if (keyword.size() > kMaxKeywordWord)
        what << "keyword " << keyword << " of symbol " << name << " is longer than " << kMaxKeywordWord
             << " characters";
    else if (separator.size() > kMaxKeywordWord)
        what << "separator " << separator << " of symbol " << name << " is longer than " << kMaxKeywordWord
             << " characters";
    else if (value.size() > kMaxSymbolText)
        what << "value of symbol " << name << " is longer than " << kMaxSymbolText << " characters";
    if (!what.str().empty()) fatalAtLine(msg, file, lineNumber, what.str());

    // A value may be built from symbols defined on earlier lines.
    SubstituteSymbols(msg, value, lineNumber, names, values, static_cast<int>(names.size()));
    if (value.size() > kMaxSymbolText) {
        what << "value of symbol " << name << " is longer than " << kMaxSymbolText
             << " characters once its symbols are replaced";
        fatalAtLine(msg, file, lineNumber, what.str());
    }

    warnDuplicates(msg, names, values, name, value);
    names.push_back(name);
    values.push_back(value);
}

// Removes the temporary compiled file unless it was renamed into place.
struct TempFileGuard {
    std::string path;
    bool done = false;
    ~TempFileGuard() {
        if (!path.empty() && !done) std::remove(path.c_str());
    }
};

}  // namespace

std::string& SubstituteSymbols(messagestream* msg, std::string& line, long lineNumber,
                               const std::vector<std::string>& names, const std::vector<std::string>& values,
                               int count) {
    cutComment(line);
    if (line.find("$set") != std::string::npos) return line;

    const size_t n = std::min({static_cast<size_t>(std::max(count, 0)), names.size(), values.size()});
    long replacements = 0;
    for (size_t dollar = line.find('$'); dollar != std::string::npos; dollar = line.find('$')) {
        // The reference runs to the next blank, tab or line end, cut before "//" and ';'.
        size_t end = line.find_first_of(" \t\n\r", dollar);
        if (end == std::string::npos) end = line.size();
        std::string ref = line.substr(dollar, end - dollar);
        ref = ref.substr(0, ref.find("//"));
        ref = ref.substr(0, ref.find(';'));

        size_t i = 0;
        while (i < n && names[i] != ref) ++i;
        if (i == n) {
            *msg << "FATAL: \n-----------------------------------------------------------"
                 << "\npossible error in control file!\n"
                 << "undefined symbol at line " << lineNumber << ":\n"
                 << line << "\n\n-----------------------------------------------------------\n"
                 << "[end-entry]";
            throw 17;
        }
        if (++replacements > kMaxReplacements) {
            *msg << "FATAL: \n-----------------------------------------------------------"
                 << "\npossible error in control file!\n"
                 << "symbol values refer back to each other without end at line " << lineNumber << ":\n"
                 << ref << kRule << "[end-entry]";
            throw 17;
        }
        const size_t at = line.find(names[i]);
        line.replace(at, names[i].size(), values[i]);
    }

    for (size_t join = line.find("//"); join != std::string::npos; join = line.find("//")) line.erase(join, 2);
    return line;
}

void CompileSymbols(messagestream* msg, const std::string& controlFile, std::string& compiledName) {
    *msg << "compiling symbols in control file " << controlFile << "[end-entry]";
    compiledName = controlFile + ".$$$";

    std::error_code ec;
    if (std::filesystem::is_directory(controlFile, ec))
        fatal(msg, "FATAL: error opening " + controlFile + ": it is a directory, not a control file", 28);
    std::ifstream in(controlFile, std::ios::in | std::ios::binary);
    if (!in.is_open()) fatal(msg, "FATAL: error opening " + controlFile, 28);
    std::streambuf* sb = in.rdbuf();

    // Pass 1: the symbol table, in the order of the definition lines.
    std::vector<std::string> names, values;
    std::string content;
    bool hadEnd = false, tooLong = false;
    long lineNumber = 0;
    while (readLine(sb, content, hadEnd, tooLong)) {
        ++lineNumber;
        checkLength(msg, controlFile, lineNumber, tooLong);
        if (!content.empty() && content[0] == '#') continue;
        std::string line = " " + content;
        cutComment(line);  // a "$set" inside a comment defines nothing
        if (line.find("$set") == std::string::npos) continue;
        defineSymbol(msg, controlFile, lineNumber, line, names, values);
    }

    in.clear();
    in.seekg(0, std::ios::beg);
    if (in.fail()) fatal(msg, "FATAL: error rewinding " + controlFile, 28);

    // The compiled file is written under a temporary name and renamed when complete.
    TempFileGuard guard;
    guard.path = compiledName + "." + std::to_string(static_cast<long>(getpid())) + ".tmp";
    std::ofstream out(guard.path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        const int error = errno;
        guard.path.clear();
        fatal(msg, "FATAL: error opening " + compiledName + SystemReason(error), 28);
    }

    // Pass 2: the copy, with every line treated; the user's line of every line written
    // is kept for the messages of the section readers.
    std::vector<long> sourceLines;
    bool lastOpen = false;
    lineNumber = 0;
    while (readLine(sb, content, hadEnd, tooLong)) {
        ++lineNumber;
        checkLength(msg, controlFile, lineNumber, tooLong);
        std::string line = " " + content;
        if (hadEnd) line += '\n';
        SubstituteSymbols(msg, line, lineNumber, names, values, static_cast<int>(names.size()));
        if (line.size() > 1 && line[1] == '$') continue;  // definition line from the first column
        out.write(line.data() + 1, static_cast<std::streamsize>(line.size() - 1));
        // every line end written closes a compiled line that came from this one
        lastOpen = false;
        for (size_t k = 1; k < line.size(); ++k) {
            if (line[k] == '\n') sourceLines.push_back(lineNumber);
            lastOpen = line[k] != '\n';
        }
    }
    if (lastOpen) sourceLines.push_back(lineNumber);  // a last line without its end

    in.clear();
    in.close();
    if (in.fail()) fatal(msg, "FATAL: error closing " + controlFile, 11);
    // A write that failed on the way (a full disk) leaves the stream failed, the close
    // (which writes the last buffered bytes) gives its own reason.
    const int writeError = out.fail() ? errno : 0;
    out.close();
    if (out.fail()) fatal(msg, "FATAL: error closing " + compiledName + SystemReason(writeError ? writeError : errno), 11);
    if (std::rename(guard.path.c_str(), compiledName.c_str()) != 0)
        fatal(msg, "FATAL: error closing " + compiledName + " (cannot rename " + guard.path + " to it: " +
                       std::strerror(errno) + ")",
              11);
    guard.done = true;
    RegisterControlSource(compiledName, controlFile, std::move(sourceLines));
}
