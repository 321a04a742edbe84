/*
 * Gives the model modules their shared services: calendar arithmetic, file paths, grid names for
 * messages, checked reading of the control file, running statistics and interpolation. A module
 * opens the control file, goes to a section with FindSection and then takes its values with the
 * ReadControlValue overloads, which all run through readSingle, or with ReadControlValues2, which
 * runs through readPair. FindSection also notes the section's name, on which the error texts and
 * range checks of the later reads depend. Input that cannot be used ends in a FATAL entry and a
 * thrown int, while doubtful input gives a WARNING and is taken.
 */
#include "framework/modelobject.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "framework/control_ranges.h"
#include "framework/plausible_bands.h"
#include "framework/ncgridreader.h"  // complete types for the owned netCDF writer and reader
#include "framework/ncgridwriter.h"
#include "framework/number_parse.h"
#include "framework/string_utils.h"
#include "framework/output_files.h"

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(long month, long year) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1 to 12 has 0 days, which a caller can use as its validity test and which
    // keeps the table index in range.
    if (month < 1 || month > 12) return 0;
    if (month == 2 && IsLeapYear(year)) return 29;
    return days[month - 1];
}

// Days since 1 January 1970 in the Gregorian calendar, negative before it. Month and day are not
// checked. For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369, doy 306 and doe 135080;
// 4 * 146097 + 135080 - 719468 gives 0.
long long DaysFromCivil(long y, long m, long d) {
    // The year is counted from March, so that the leap day is its last day and the month lengths
    // before it do not depend on the year. January and February thus belong to the year before.
    y -= m <= 2;
    // Integer division rounds towards zero; taking off 399 first makes it round down for negative
    // years, which keeps yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // The fraction 153/5 gives the days before each month counted from March: for April the month
    // number is 1 and (153 + 2) / 5 is 31, the length of March.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same eras of 400 years and years that begin in March. Day
// 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January 1970.
void CivilFromDays(long long z, long& y, long& m, long& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // The terms take out the leap days before dividing by 365; without them the last days of a
    // year could fall into the next one.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the year before, so the calendar year is one higher
    // for them.
    y = static_cast<long>(yoe + era * 400 + (m <= 2));
}

modelobject::modelobject(const Context& ctx) {
    msg = ctx.msg;
    controlFileName = ctx.controlFile;
    writeAscii = ctx.writeAscii;
    writeDouble = ctx.writeDouble;
    writeNetcdf = ctx.writeNetcdf;
    inputDirectory = ctx.inputDirectory;
    outputDirectory = ctx.outputDirectory;
    // An empty directory name means none; InputPath and OutputPath then return names unchanged.
    hasInputDirectory = !ctx.inputDirectory.empty();
    hasOutputDirectory = !ctx.outputDirectory.empty();
    processRegions = ctx.processRegions;
}

// Runs after ReleaseModule as well, if that was called; ModuleName is then already empty.
modelobject::~modelobject() { warnings.Summarize(msg, ModuleName); }

void modelobject::SetGeometry(int nc, int nr, int fr, int lr, double xll, double yll, double cs, double nd) {
    ncols = nc;
    nrows = nr;
    firstRow = fr;
    lastRow = lr;
    xllcorner = xll;
    yllcorner = yll;
    cellsize = cs;
    nodata = nd;
}

// The log is opened for appending and closed again on each call, so earlier entries stay. The
// stamp brings its own line break, so an entry takes two lines, the date and then the text after a
// colon.
void modelobject::WriteLogFile(const std::string& text) {
    if (processRank != 0) return;
    char name[64];
    std::snprintf(name, sizeof name, "modell_%d.log", processRank);
    FILE* f = OpenOutputFile(name, "a", "run log", msg);
    if (!f) return;
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::tm tmv{};
    localtime_r(&now, &tmv);
    // the 24-character ctime form with its line end
    std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y\n", &tmv);
    std::fprintf(f, "%s: %s\n", stamp, text.c_str());
    std::fclose(f);
}

// Takes the year first, unlike SetDate, which takes the hour first. Both store hour, day, month,
// year in this order, so the arguments must not be copied from one call to the other.
void modelobject::SetEndTime(long year, long month, long day, long hour) {
    endDate[0] = hour;
    endDate[1] = day;
    endDate[2] = month;
    endDate[3] = year;
    endTimekey = timekey(year, month, day, hour);
}

void modelobject::SetDate(long hour, long day, long month, long year) {
    currentDate[0] = hour;
    currentDate[1] = day;
    currentDate[2] = month;
    currentDate[3] = year;
}

std::string modelobject::InputPath(const std::string& name) const {
    // The prefix is put on a copy; the caller's name stays as it was.
    std::string n = name;
    if (hasInputDirectory) PrefixDirectory(this, inputDirectory.c_str(), n);
    return n;
}

std::string modelobject::OutputPath(const std::string& name) const {
    std::string n = name;
    if (hasOutputDirectory) PrefixDirectory(this, outputDirectory.c_str(), n);
    return n;
}

// Names where the grid came from, by the first that applies: the line whose defaultValue made it,
// its file, its identifier. An index outside 1 to GRIDTABLE_LAST, or no grid table, gives an empty
// text.
std::string modelobject::GridOrigin(int i) const {
    if (!gridTable || i < 1 || i > GRIDTABLE_LAST) return std::string();
    const gridtableentry& e = gridTable->entries[i];
    if (e.madeFromLine > 0) return "defaultValue of " + e.madeFromFile + ", line " + std::to_string(e.madeFromLine);
    return e.fileName.empty() ? e.identifier : e.fileName;
}

// Like GridOrigin but with the identifier added: a grid "slope" read from "slope.asc" is shown as
// "slope.asc (slope)". Without a file name the identifier stands alone, so it is not written
// twice.
std::string modelobject::GridText(int i) const {
    if (!gridTable || i < 1 || i > GRIDTABLE_LAST) return std::string();
    const gridtableentry& e = gridTable->entries[i];
    if (e.madeFromLine > 0) return e.identifier + " (" + GridOrigin(i) + ")";
    return e.fileName.empty() ? e.identifier : e.fileName + " (" + e.identifier + ")";
}

valuesource modelobject::GridCellSource(int i, const std::string& identifier, int row, int col) const {
    const std::string cell = ", row " + std::to_string(row) + ", column " + std::to_string(col);
    if (gridTable && i >= 1 && i <= GRIDTABLE_LAST && gridTable->entries[i].madeFromLine > 0) {
        const gridtableentry& e = gridTable->entries[i];
        return {e.madeFromFile, e.madeFromLine, "grid " + identifier + " made from its defaultValue" + cell};
    }
    const std::string file = gridTable && i >= 1 && i <= GRIDTABLE_LAST ? gridTable->entries[i].fileName : "";
    return {file.empty() ? identifier : file, 0, "grid " + identifier + cell};
}

// With RowLast this bounds the columns to visit in a row. Without extents, or for a row outside
// them, the two give the full width, 1 to ncols.
int modelobject::RowFirst(int row) const {
    if (extents && row >= 1 && row < static_cast<int>(extents->size())) return (*extents)[row].first;
    return 1;
}

int modelobject::RowLast(int row) const {
    if (extents && row >= 1 && row < static_cast<int>(extents->size())) return (*extents)[row].last;
    return ncols;
}

// ---------------------------------------------------------------- errors

void modelobject::ControlFileError(const char* item, const char* context) {
    *msg << "FATAL: error in control file, " << item << "; " << context << "not found!" << "[end-entry]";
    // The cast makes the thrown type a plain int, so that one catch (int) takes this and the
    // literal codes such as 28.
    throw static_cast<int>(ERR_CONTROLFILE);
}

void modelobject::ControlFileError(const char* item, const char* context, const std::string& detail) {
    // The two-argument form throws, so nothing below runs for an empty detail.
    if (detail.empty()) ControlFileError(item, context);
    *msg << "FATAL: error in control file, " << item << "; " << context << "not found!\n--> " << detail
         << "[end-entry]";
    throw static_cast<int>(ERR_CONTROLFILE);
}

void modelobject::WriteError(const std::string& fileName, int code, int error) {
    *msg << "FATAL: write error " << fileName << SystemReason(error) << " ! (" << code << ")" << "[end-entry]";
    throw static_cast<int>(ERR_WRITE);
}

void modelobject::ReadError(const std::string& fileName, int code) {
    *msg << "FATAL: read error " << fileName << " ! (" << code << ")" << "[end-entry]";
    throw static_cast<int>(ERR_READ);
}

// Ends in a throw, which is why the callers go on without a return after it.
void modelobject::lineTooLong(controlfile& f) {
    *msg << "FATAL: line " << f.tokenLine() << " of the control file " << f.name() << " is longer than "
         << static_cast<long>(MAX_LINE) << " characters" << "[end-entry]";
    throw static_cast<int>(ERR_CONTROLFILE);
}

// ---------------------------------------------------------------- control-file values

void modelobject::OpenControlFile() {
    if (!controlFile.open(controlFileName)) {
        *msg << "FATAL: error opening " << ControlCopyText(controlFileName) << "[end-entry]";
        throw 28;
    }
}

void modelobject::CloseControlFile() { controlFile.close(); }

// Returns true with the file placed after the header's line, ready for the section's first value.
// An absent section gives false, or a FATAL entry when it is mandatory.
bool modelobject::FindSection(const char* name, bool mandatory) {
    controlfile& f = controlFile;
    // Starting from the top each time lets sections be looked up in any order, wherever the last
    // read stopped.
    f.rewind();
    std::string token;
    bool lastScanOk = true;
    while (token != name) {
        if (f.eof() || !lastScanOk) break;
        controlfile::Status st = f.readToken(token);
        lastScanOk = st != controlfile::AT_END;
        if (st == controlfile::TOO_LONG) lineTooLong(f);
        // Dropping the rest of each line means a header is found only as the first word read from
        // its line; a mention later in a comment does not match. It also takes the read position
        // past the header's own line.
        if (f.skipRestOfLine() == controlfile::TOO_LONG) lineTooLong(f);
    }
    // The test is on the end of the file, not on the word: a header that leaves the file at its
    // end counts as not found too, as no values can follow it.
    if (f.eof()) {
        if (mandatory) ControlFileError(name, "(EOF)");
        return false;
    }
    // Set only on success, so after a failed search for an optional section the name of the
    // section found before still stands.
    currentSection = name;
    const controlfile::textline second = f.nextLineStartingWith(name);
    if (second.line > 0 && FirstWarningOfSection(f.path(), name))
        *msg << "WARNING: control file " << f.name() << ", line " << second.line << ": the section " << name
             << " stands there a second time; only its first copy (line " << f.tokenLine()
             << ") is read, the second is left unread" << "[end-entry]";
    return true;
}

// For rows the caller has read word by word: drops what is left of the line and warns if numbers
// stand there. holds is the count of values the row should have.
void modelobject::SkipRowRest(controlfile& f, const std::string& row, int holds) {
    std::string rest;
    if (f.skipRestOfLine(&rest) == controlfile::TOO_LONG) lineTooLong(f);
    WarnRowSurplus(f.name(), f.tokenLine(), rest, row, holds);
}

void modelobject::WarnRowSurplus(const std::string& file, long line, const std::string& rest, const std::string& row,
                                 int holds, const char* fate) {
    // Just the numbers at the start of the rest count as surplus; when there are none, the rest
    // passes as a comment without a warning.
    const std::string surplus = LeadingNumberWords(rest);
    if (surplus.empty()) return;
    *msg << "WARNING: control file " << file << ", line " << line << ": " << row << " holds " << holds
         << (holds == 1 ? " value" : " values") << "; the surplus \"" << surplus
         << (holds == 1 ? "\" after it " : "\" after them ") << fate
         << "[end-entry]";
}

void modelobject::WarnLinesLeftUnread(controlfile& f, const std::string& what) {
    const std::vector<controlfile::textline> lines = f.linesBeforeNextSection();
    if (lines.empty()) return;
    // The message quotes the first unread line to help find the place, cut to 80 characters so
    // that a long line does not swamp the entry.
    const std::string first = Trimmed(lines.front().text);
    *msg << "WARNING: control file " << f.name() << ", line " << lines.front().line
         << (lines.size() == 1 ? "" : " to line " + std::to_string(lines.back().line)) << ": " << lines.size()
         << (lines.size() == 1 ? " line" : " lines") << " after " << what
         << (lines.size() == 1 ? " is" : " are") << " left unread before the next section (the first: \""
         << first.substr(0, 80) << (first.size() > 80 ? "..." : "") << "\"); is the count too small?"
         << "[end-entry]";
}

// Makes an item text fit into a sentence and adds the section. In section "[snow]", "threshold
// for " becomes "threshold for [snow]" and plain "threshold" becomes "threshold in [snow]".
std::string modelobject::itemInSection(const char* item) const {
    std::string t;
    // Leading blanks go too, because a blank is also dropped while t is still empty.
    for (const char* p = item ? item : ""; *p; ++p)  // runs of blanks as one
        if (!(*p == ' ' && (t.empty() || t.back() == ' '))) t += *p;
    const size_t end = t.find_last_not_of(" \t,");
    t.erase(end == std::string::npos ? 0 : end + 1);
    // Before a section has been found, the module name takes its place.
    const std::string where = !currentSection.empty() ? currentSection : std::string(ModuleName);
    // An item text that already names the section is not given it a second time.
    if (where.empty() || t.find(where) != std::string::npos) return t;
    // Item texts written to be followed by the module name end with a preposition.
    for (const char* word : {" in", " for", " of", " from"}) {
        const size_t n = std::strlen(word);
        if (t.size() >= n && t.compare(t.size() - n, n, word) == 0) return t + " " + where;
    }
    return t + " in " + where;
}

namespace {

// The whole token must be the value; real values must be finite.
bool parseValue(const std::string& tok, int* out) { return ParseWholeInteger(tok, *out); }
bool parseValue(const std::string& tok, long* out) { return ParseWholeInteger(tok, *out); }
bool parseValue(const std::string& tok, double* out) { return ParseFiniteNumber(tok, *out); }
bool parseValue(const std::string& tok, float* out) {
    double d;
    // Larger values are refused before the cast, since converting a double beyond the range of
    // float is undefined.
    if (!ParseFiniteNumber(tok, d) || std::fabs(d) > 3.4028234663852886e38) return false;
    *out = static_cast<float>(d);
    return true;
}
bool parseValue(const std::string& tok, std::string* out) {
    *out = tok;
    return true;
}

// A word as shown in a message: control characters (a NUL byte, say) written as \xNN.
std::string shown(const std::string& word) {
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up, as in UTF-8 text, are copied
    // instead of being taken for negative control codes. A bell character, byte 7, comes out as
    // \x07.
    for (unsigned char c : word) {
        if (c >= 0x20 && c != 0x7f) {
            out += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

// How much of the text after a value on its line continues the value as a number
// written with blanks between its thousands (its further groups and decimals included);
// 0 when it does not. It does when the value's word is one to three digits (a sign
// before them allowed) and the text begins with blanks and a group of exactly three
// digits that ends the text or stands before a blank or a decimal point ("1 000",
// "-12 500 000", "1 000.5"; not "1 0001", "2 100a" nor "5 02").
size_t ThousandsGroupsAfter(const std::string& word, const std::string& after) {
    // Example: for the word "1" and the text " 000.5 mm" the first group ends at 4, before the
    // point, and the decimals carry the end to 6. The caller joins the word and these 6 characters
    // to "1 000.5" for its message.
    size_t d = word.empty() || (word[0] != '+' && word[0] != '-') ? 0 : 1;
    const size_t digits = word.size() - d;
    if (digits < 1 || digits > 3) return 0;
    for (; d < word.size(); ++d)
        if (word[d] < '0' || word[d] > '9') return 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    auto groupAt = [&](size_t p) {  // blanks, then three digits ending the text or before a blank or '.'
        const size_t start = p;
        while (p < after.size() && isBlank(after[p])) ++p;
        // At least one blank is required. Returning 0 for "no group" is unambiguous, because a
        // real group ends at 4 or later.
        if (p == start || p + 3 > after.size()) return size_t{0};
        for (size_t k = p; k < p + 3; ++k)
            if (after[k] < '0' || after[k] > '9') return size_t{0};
        const size_t e = p + 3;
        return e == after.size() || isBlank(after[e]) || after[e] == '.' ? e : size_t{0};
    };
    size_t end = groupAt(0);
    if (end == 0) return 0;
    while (end < after.size() && after[end] != '.') {
        const size_t next = groupAt(end);
        // Something other than a group follows; end then stands on a blank, and the decimals step
        // below adds nothing.
        if (next == 0) break;
        end = next;
    }
    while (end < after.size() && !isBlank(after[end])) ++end;  // the decimals
    return end;
}

// Whether a word value names a file (its item says "name" or "file"; a semaphore's
// content is a free word).
bool namesAFile(const char* item) {
    std::string t = item ? item : "";
    // Without the cast, a negative char passed to tolower would be undefined behaviour.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t.find("content for") != std::string::npos) return false;
    return t.find("name") != std::string::npos || t.find("file") != std::string::npos;
}

// The overload is picked by the type of the target; the pointer itself is not read. The words are
// made to follow "is not" in the error texts.
const char* valueKind(const int*) { return "a whole integer"; }
const char* valueKind(const long*) { return "a whole integer"; }
const char* valueKind(const double*) { return "a finite number"; }
const char* valueKind(const float*) { return "a finite number"; }
const char* valueKind(const std::string*) { return "a word"; }

}  // namespace

// Takes the first word as the value, checks it and moves past the rest of the line. The target is
// written before the later checks, so it can already hold a refused value when one of them throws.
// A caller that passes rest gets the remaining text to read itself, and then neither the thousands
// check nor the surplus warning is made.
template <class T>
int modelobject::readSingle(controlfile& f, const char* format, T* target, const char* item, std::string* rest) {
    std::string tok;
    controlfile::Status st = f.readToken(tok);
    if (st == controlfile::TOO_LONG) lineTooLong(f);
    if (st != controlfile::OK || !parseValue(tok, target)) {
        *msg << "--> In ." << "\n" << "  Next line in Pluvo control file: " << "[end-entry]";
        std::string detail;
        // Two causes share this branch: a word that is not a value of the wanted type, and a file
        // that ended before the value. The detail text tells them apart.
        if (st == controlfile::OK) {
            *msg << tok << "[end-entry]";
            detail = "control file " + f.name() + ", line " + std::to_string(f.tokenLine()) + ", format " + format +
                     ": the value \"" + shown(tok) + "\" of " + itemInSection(item) + " is not " + valueKind(target);
        } else {
            std::string next;
            f.readToken(next);
            *msg << next << "[end-entry]";
            detail = "control file " + f.name() + " ends before the value of " + itemInSection(item);
        }
        // Throws, so from here on the target holds a parsed value.
        ControlFileError(item, ModuleName, detail);
    }
    if constexpr (std::is_same_v<T, std::string>) {
        // A section header stands where the value's line should be: the line is missing,
        // and the header taken as a file name would be written over or read as one.
        if (tok.size() >= 3 && tok.front() == '[' && tok.back() == ']') {
            const std::string detail = "control file " + f.name() + ", line " + std::to_string(f.tokenLine()) +
                                       ": the section header \"" + shown(tok) + "\" stands where the value of " +
                                       itemInSection(item) + " is read; is its line missing?";
            ControlFileError(item, ModuleName, detail);
        }
        double number = 0;
        // A bare number is a legal file name, so this warns and goes on. It often means that the
        // lines have shifted by one and a value was taken for the name.
        if (namesAFile(item) && ParseFiniteNumber(tok, number))
            *msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": the file name \"" << tok
                 << "\" of " << itemInSection(item)
                 << " is a bare number; is a line missing before it (the value of the line before)?" << "[end-entry]";
    }
    std::string comment;
    if (f.skipRestOfLine(&comment) == controlfile::TOO_LONG) lineTooLong(f);
    // A number of one to three digits, a blank and a group of three digits ("1 000") is a
    // number written with a blank between its thousands: refused as "1,000" is, rather
    // than read as its first group.
    if constexpr (!std::is_same_v<T, std::string>) {
        // Skipped when the caller asked for the rest, because the numbers after the first may then
        // be values of its own. For the line "1 000 steps" the word is "1" and taken is 4, so the
        // message quotes "1 000".
        if (const size_t taken = rest ? 0 : ThousandsGroupsAfter(tok, comment)) {
            const std::string detail = "control file " + f.name() + ", line " + std::to_string(f.tokenLine()) +
                                       ", format " + format + ": the value \"" + shown(tok + comment.substr(0, taken)) +
                                       "\" of " + itemInSection(item) + " is not " + valueKind(target) +
                                       " (a blank between its thousands? write the number without blanks)";
            ControlFileError(item, ModuleName, detail);
        }
        // A value outside the physical range declared for its item is a slip: refused here.
        const controlrange* declared = FindControlRange(currentSection, ControlRangeKey(item));
        // Three cases follow: an item without a declared range gets the unit check alone, one
        // checked on reading gets both, and one left to its section's reader gets neither here.
        if (declared && declared->onRead)
            CheckValueRange(msg, {f.name(), f.tokenLine(), currentSection}, declared->range,
                            static_cast<double>(*target), ERR_CONTROLFILE);
        // One in the wrong unit is taken, with a WARNING naming the unit likely meant (an
        // item its section's reader checks is judged there, with its range).
        if (!declared || declared->onRead)
            WarnOutsidePlausibleBand(msg, {f.name(), f.tokenLine(), currentSection}, currentSection,
                                     ControlRangeKey(item), static_cast<double>(*target));
    }
    // A number right after the value is no comment the caller reads: a value split by a
    // blank ("5 024") or one of the next line's.
    if (rest) *rest = comment;
    else WarnRowSurplus(f.name(), f.tokenLine(), comment, "the line of " + itemInSection(item), 1);
    // The number of values read; the failures above leave by a throw and do not return a count.
    return 1;
}

// Reads two words that may differ in type. Unlike readSingle it makes no range, unit or thousands
// check, and it warns of surplus numbers even when the caller takes the rest of the line.
template <class T, class U>
int modelobject::readPair(controlfile& f, const char* format, T* a, U* b, const char* item, std::string* rest) {
    std::string t1, t2;
    controlfile::Status s1 = f.readToken(t1);
    // When the first word fails, s2 takes over its status, so that looking at s2 alone later tells
    // whether both words were read.
    controlfile::Status s2 = s1 == controlfile::OK ? f.readToken(t2) : s1;
    if (s1 == controlfile::TOO_LONG || s2 == controlfile::TOO_LONG) lineTooLong(f);
    // The values are parsed from left to right, so a may already be written when b is refused.
    if (s1 != controlfile::OK || s2 != controlfile::OK || !parseValue(t1, a) || !parseValue(t2, b)) {
        std::string detail = "control file " + f.name() + ", line " + std::to_string(f.tokenLine()) + ", format " +
                             format;
        // Here both words were read and at least one did not parse; the message shows both because
        // the slip may lie in either.
        if (s2 == controlfile::OK)
            detail += ": the values \"" + shown(t1) + " " + shown(t2) + "\" of " + itemInSection(item) + " are not " +
                      valueKind(a) + " and " +
                      valueKind(b);
        else
            detail += ": the file ends before the two values of " + itemInSection(item);
        ControlFileError(item, ModuleName, detail);
    }
    std::string comment;
    if (f.skipRestOfLine(&comment) == controlfile::TOO_LONG) lineTooLong(f);
    WarnRowSurplus(f.name(), f.tokenLine(), comment, "the line of " + itemInSection(item), 2);
    if (rest) *rest = comment;
    return 2;
}

// The templates are defined in this source file, so callers elsewhere reach them through these
// overloads, one for each supported type.
int modelobject::ReadControlValue(controlfile& f, const char* format, int* t, const char* item, std::string* r) {
    return readSingle(f, format, t, item, r);
}
int modelobject::ReadControlValue(controlfile& f, const char* format, long* t, const char* item, std::string* r) {
    return readSingle(f, format, t, item, r);
}
int modelobject::ReadControlValue(controlfile& f, const char* format, double* t, const char* item,
                                  std::string* r) {
    return readSingle(f, format, t, item, r);
}
int modelobject::ReadControlValue(controlfile& f, const char* format, float* t, const char* item,
                                  std::string* r) {
    return readSingle(f, format, t, item, r);
}
int modelobject::ReadControlValue(controlfile& f, const char* format, std::string* t, const char* item,
                                  std::string* r) {
    return readSingle(f, format, t, item, r);
}
int modelobject::ReadControlValues2(controlfile& f, const char* format, double* a, double* b, const char* item,
                                    std::string* r) {
    return readPair(f, format, a, b, item, r);
}
int modelobject::ReadControlValues2(controlfile& f, const char* format, int* a, int* b, const char* item,
                                    std::string* r) {
    return readPair(f, format, a, b, item, r);
}
int modelobject::ReadControlValues2(controlfile& f, const char* format, std::string* a, int* b, const char* item,
                                    std::string* r) {
    return readPair(f, format, a, b, item, r);
}

// ---------------------------------------------------------------- running statistic

void modelobject::ResetStatistics(double threshold) {
    statThreshold = threshold;
    statCount = statMin = statMax = statSum = statSumSq = 0;
    statValues = 0;
}

void modelobject::AddToStatistics(double v, double w) {
    // A value counts when it lies more than 1 above the threshold: with -9999, the value -9998 is
    // left out and -9997.5 is taken. Written as a negation, the test also drops NaN, for which
    // each comparison is false.
    if (!(v > statThreshold + 1)) return;
    // The first value sets both extremes, whatever its weight.
    const bool first = statValues == 0;
    ++statValues;
    // This is the sum of the weights, not the number of values; the mean and the deviation below
    // are formed with it.
    statCount += w;
    statSum += v * w;
    statSumSq += v * v * w;
    if (first) {
        statMin = statMax = v;
    } else if (v < statMin) {
        statMin = v;
    } else if (v > statMax) {
        statMax = v;
    }
}

void modelobject::GetStatistics(double* count, double* minimum, double* maximum, double* sum, double* mean,
                                double* stddev) const {
    *count = statCount;
    *minimum = statMin;
    *maximum = statMax;
    *sum = statSum;
    *mean = statCount > 0 ? statSum / statCount : NODATA;
    // The sample form, divided by the weight minus 1, is used from a total weight above 2. The
    // values 1, 2 and 3 with weight 1 have the sum 6 and the square sum 14, so var is (14 - 12) /
    // 2 = 1 and the deviation 1.
    if (statCount > 2) {
        // Rounding can bring var slightly below zero for nearly equal values; the test that
        // follows keeps such a value out of sqrt, which would return NaN.
        double var = (statSumSq - statSum * statSum / statCount) / (statCount - 1);
        *stddev = var > 0 ? std::sqrt(var) : var;
    } else {
        *stddev = NODATA;
    }
}

double modelobject::LinearInterpolation(double x1, double y1, double x2, double y2, double x) const {
    // Weights each end by the distance of x from the other: between (0, 10) and (4, 20), x = 1
    // gives 0.25 * 20 + 0.75 * 10 = 12.5. Nothing is clamped, so an x outside the two points is
    // extrapolated. Equal x values would divide by zero and give y1 instead.
    if (x2 != x1) return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
    return y1;
}

void modelobject::ReleaseModule() {
    // The summary and the DEBUG entry both use ModuleName, so they have to come before it is
    // emptied.
    warnings.Summarize(msg, ModuleName);
    if (msg) *msg << "DEBUG: deleting module " << ModuleName << "[end-entry]";
    ModuleName[0] = 0;
    controlFileName.clear();
    workBuffer1.clear();
    workBuffer2.clear();
    controlFile.close();
}
