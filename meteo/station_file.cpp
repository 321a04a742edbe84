// Reading station time-series files: header, start-row search and block reads.
#include "meteo/station_file.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "framework/messagestream.h"
#include "framework/sigint_guard.h"
#include "framework/modelobject.h"  // DaysInMonth
#include "framework/number_parse.h"
#include "framework/output_files.h"

namespace stationdata {

namespace {

// Reads text files of station series in two stages: a header that fixes the stations, then dated
// rows that are searched, checked and buffered in blocks. ReadHeader must come first because it
// sets the station count that ParseRow relies on; FindStartRow then records the byte offset and
// line of the start row, from which CheckPeriod, earlierrows and FillBlock work. The file is
// opened anew for a pass, so position, previous date and data interval live in the stationfile
// between calls. Lines come from linereader, are split by ParseRow, judged by checkRow and
// compared with the row before by checkSequence. Faults end in a message and a thrown integer.
constexpr size_t kReadChunk = 1 << 20;   // bytes read from the file at a time

// Writes the message before throwing, since the thrown integer carries no text. In this file 49
// stands for open, read and content faults, 50 for a failed close, 51 for a start date that was
// not found and 52 for rows out of sequence.
[[noreturn]] void fail(const readcontext& ctx, const std::string& text, int code) {
    *ctx.msg << text << "[end-entry]";
    throw code;
}

std::string where(const readcontext& ctx, const stationfile& f, long line) {
    return "station file " + f.name + " of " + ctx.inputName + ", line " + std::to_string(line);
}

// A value equal to minus the nodata bound counts as data: said once per file.
void reportRow(const readcontext& ctx, stationfile& f, long line, const rowparse& r) {
    // The flag lives in the stationfile, so a warning given while CheckPeriod scans the period is
    // not repeated when FillBlock parses the same rows again.
    if (r.minusBound && !f.minusBoundReported) {
        f.minusBoundReported = true;
        *ctx.msg << "WARNING: " << where(ctx, f, line) << ": the value " << -ctx.bound
                 << " equals minus the nodata value " << ctx.bound
                 << " of the input and is taken as a valid value (values below it are missing)" << "[end-entry]";
    }
}

// Turns the status of a parsed row into a message and a throw; it returns only for a row without
// one of these faults. Callers skip blank rows beforehand, because ROW_BLANK is not judged here.
void checkRow(const readcontext& ctx, stationfile& f, long line, const rowparse& r) {
    if (r.status == ROW_BAD_DATE)
        fail(ctx, "FATAL: " + where(ctx, f, line) + ": the date (year, month, day, hour) is not four integers", 49);
    if (r.status == ROW_DATE_RANGE)
        fail(ctx, "FATAL: " + where(ctx, f, line) +
                      ": the date (year, month, day, hour) is no date: the month must be 1 to 12, the day within the "
                      "month and the hour 0 to 24",
             49);
    if (r.status == ROW_SHORT)
        fail(ctx, "FATAL: " + where(ctx, f, line) + ": " + std::to_string(r.words) + " words where the date, " +
                      std::to_string(f.additionalColumns) + " additional columns and " + std::to_string(f.count) +
                      " station values need " + std::to_string(4 + f.additionalColumns + f.count),
             49);
    if (r.status == ROW_NOT_NUMBER)
        fail(ctx, "FATAL: " + where(ctx, f, line) + ", column " + std::to_string(r.badColumn) + " (station " +
                      std::to_string(r.badStation) + "): the value \"" + r.badWord +
                      "\" is not a number (a missing value is written as a number outside -N to N, the nodata "
                      "value N of the input, such as -9999)",
             49);
    reportRow(ctx, f, line, r);
}

// Takes year, month, day, hour and prints day first: {2001, 3, 2, 5} becomes "2.3.2001 5 h".
std::string dateText(const long d[4]) {
    // d: year, month, day, hour
    return std::to_string(d[2]) + "." + std::to_string(d[1]) + "." + std::to_string(d[0]) + " " +
           std::to_string(d[3]) + " h";
}

// Counts months across the year's end: December 2000 to January 2001 gives 1 * 12 + (1 - 12) = 1.
// Day and hour must also match, so 31 January to 28 February is not one month.
bool oneMonthLater(const long a[4], const long b[4]) {
    const long months = (b[0] - a[0]) * 12 + (b[1] - a[1]);
    return months == 1 && a[2] == b[2] && a[3] == b[3];
}

// Every row must follow the row before by the file's interval, so that a gap or a
// repeated row can never pass as one step of the clock.
void checkSequence(const readcontext& ctx, stationfile& f, long line, const long date[4]) {
    // The first row after hasPrevious was cleared has nothing to be compared with and is only
    // remembered.
    if (f.hasPrevious) {
        const int64_t step = SerialHour(date) - SerialHour(f.previous);
        const bool monthly = oneMonthLater(f.previous, date);
        // An interval of 0 means not known yet, and the first pair of rows fixes it. Hours 1 and 2
        // of a day set it to 1, so a following row at hour 4 has step 2 and is refused. A first
        // pair that does not advance leaves it at 0 and fails the test below.
        if (f.intervalHours == 0 && step > 0) f.intervalHours = RowStepHours(f.previous, date);
        // Monthly data (-1) cannot be compared in hours, because months differ in length: 1
        // January to 1 February is 744 h, while 1 February to 1 March is 672 or 696 h.
        const bool ok = f.intervalHours == -1 ? monthly : (step > 0 && step == f.intervalHours);
        if (!ok) {
            *ctx.msg << "FATAL: " << where(ctx, f, line) << ": the date " << dateText(date)
                     << " does not follow the date " << dateText(f.previous) << " of line " << f.previousLine
                     << " by the data interval of "
                     << (f.intervalHours == -1 ? std::string("one month")
                                               : std::to_string(f.intervalHours > 0 ? f.intervalHours : 0) + " h")
                     << " (a missing, repeated or misplaced row)" << "[end-entry]";
            throw 52;
        }
    }
    f.hasPrevious = true;
    // Stored only after the row has passed, so the next row is measured against an accepted date.
    // The state outlives a block, which lets the first row of one block be checked against the
    // last row of the block before.
    std::copy(date, date + 4, f.previous);
    f.previousLine = line;
}

FILE* openFile(const readcontext& ctx, const stationfile& f, const char* prefix) {
    // Binary mode keeps stream positions equal to the byte counts of linereader; with line-end
    // translation the stored offsets could miss the start of a row in a later fseek.
    FILE* fp = OpenInputFile(f.name, "rb", ctx.msg);
    if (!fp) fail(ctx, prefix + f.name, 49);
    NoteInputFile(f.name, "station file");
    return fp;
}

// Closes first and judges afterwards, so the stream is closed even when a read error is to be
// reported. If both went wrong, the read error is the one reported. Callers must have taken the
// stream out of its guard, or it would be closed twice.
void closeFile(const readcontext& ctx, const stationfile& f, FILE* fp, bool readFailed) {
    const bool closeFailed = std::fclose(fp) != 0;
    if (readFailed) fail(ctx, "FATAL: error reading " + f.name, 49);
    if (closeFailed) fail(ctx, "FATAL: error closing " + f.name, 50);
}

}  // namespace

// Hours on a continuous scale, meant for differences and comparisons. Hour 24 of a day equals hour
// 0 of the next. The month must be 1 to 12. Example: 1 January 1970, hour 0, is day 719468 and
// gives 17267232.
int64_t SerialHour(const long date[4]) {
    // days from the civil date (proleptic Gregorian calendar)
    int64_t y = date[0], m = date[1];
    // January and February count to the year before, so that the leap day falls at the end of the
    // counted year and the day formula below needs no leap-year case.
    y -= m <= 2;
    // Division truncates toward zero in C++; the shift by 399 makes it round down for negative
    // years, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since 1 March. For 1 January the shifted month is 10: (153 * 10 + 2) / 5 = 306, plus
    // day 1 minus 1 gives 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date[2] - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe) * 24 + date[3];
}

// Explains a failed search: when the fifth line itself holds the start date, a header line is
// probably lacking and the row was consumed as header. Returns an empty string when the line is
// anything else, so the caller can give its general message.
std::string StartDateInHeader(const std::string& fileText, const std::string& line, const long start[4]) {
    long date[4];
    if (ParseRowDate(line.data(), line.data() + line.size(), date).status != ROW_OK || IsEndOfData(date)) return {};
    if (date[0] <= 99) date[0] += 1900;
    // The two arrays run in opposite order: date is year, month, day, hour, while start is hour,
    // day, month, year.
    if (date[0] != start[3] || date[1] != start[2] || date[2] != start[1] || date[3] != start[0]) return {};
    return "FATAL: " + fileText + ", line 5: the start date " + std::to_string(start[1]) + "." +
           std::to_string(start[2]) + "." + std::to_string(start[3]) + ", hour " + std::to_string(start[0]) +
           " stands in line 5, which is read as the fifth header line (the file needs five header lines: a free "
           "text, the altitudes, the x and the y coordinates of the stations, and one more line before the first "
           "row); is a header line missing?";
}

// Gives the step between two dates as checkSequence uses it: hours, or -1 for one calendar month.
// 0 means that a date is outside the accepted ranges; a next date that is not later gives 0 or a
// negative number of hours, except that -1 is also what one hour backwards yields.
int64_t RowStepHours(const long previous[4], const long next[4]) {
    // Dates of unchecked (binary) records may be anything: only calendar dates count.
    for (const long* d : {previous, next})
        if (d[0] < -1000000 || d[0] > 1000000 || d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > 31 || d[3] < 0 ||
            d[3] > 24)
            return 0;
    const int64_t step = SerialHour(next) - SerialHour(previous);
    return oneMonthLater(previous, next) && step > 24 * 27 ? -1 : step;
}

// Returns the fault as text instead of throwing, so the caller can add its own place and reason;
// an empty string means the date follows. Neither argument is changed.
std::string RowSequenceFault(const long previous[4], const std::string& previousPlace, const long date[4],
                             int64_t stepHours) {
    // As the rows of a station file (checkSequence): one calendar month later (same day
    // and hour) for monthly rows, else exactly the step.
    const int64_t step = SerialHour(date) - SerialHour(previous);
    // A step of 0 asks only that the date is later, so gaps pass: hour 1 followed by hour 4 is
    // accepted with step 0 but refused with step 1.
    const bool ok = stepHours == -1 ? oneMonthLater(previous, date) : step > 0 && (stepHours == 0 || step == stepHours);
    if (ok) return std::string();
    return "the date " + dateText(date) + " does not follow the date " + dateText(previous) + " of " + previousPlace +
           (stepHours == 0 ? std::string(" (it is not later)")
                           : " by the data interval of " +
                                 (stepHours == -1 ? std::string("one month") : std::to_string(stepHours) + " h")) +
           " (a missing, repeated or misplaced row)";
}

bool ParseNumber(const char* b, const char* e, double& out) { return ParseFiniteNumber(b, e, out); }

bool ParseInteger(const char* b, const char* e, long& out) { return ParseWholeInteger(b, e, out); }

namespace {
// Reads the four date words of a row from p on; false with r set when they fail.
bool parseDateWords(const char*& p, const char* e, long date[4], rowparse& r) {
    const char *wb, *we;
    for (int k = 0; k < 4; ++k) {
        if (!stationdata::NextWord(p, e, wb, we)) {
            // Only a row without a first word is blank; "2001 3" is short with 2 words found.
            r.status = k == 0 ? ROW_BLANK : ROW_SHORT;
            r.words = k;
            return false;
        }
        if (!ParseInteger(wb, we, date[k])) {
            r.status = ROW_BAD_DATE;
            return false;
        }
    }
    // Must come before the year is completed: a year of 0 would become 1900, and the end record
    // would no longer be recognised.
    if (IsEndOfData(date)) return true;
    if (date[0] <= 99) date[0] += 1900;
    // The month is tested before it reaches DaysInMonth, and the year is completed by then, so
    // February is measured in the right year. Hour 0 and hour 24 are both accepted.
    if (date[1] < 1 || date[1] > 12 || date[2] < 1 || date[2] > DaysInMonth(date[1], date[0]) || date[3] < 0 ||
        date[3] > 24) {
        r.status = ROW_DATE_RANGE;
        return false;
    }
    return true;
}
}  // namespace

// Reads the date alone, which spares the searches the cost of the station values. It also means
// that a bad value in a row that is merely passed over goes unnoticed here; the outcome is in the
// returned status.
rowparse ParseRowDate(const char* b, const char* e, long date[4]) {
    rowparse r;
    const char* p = b;
    parseDateWords(p, e, date, r);
    return r;
}

// Fills values[0] to values[count - 1]; callers whose arrays count stations from 1 pass the
// address of element 1. For the end record values stays untouched, and on a fault only the
// stations before the faulty word have been written.
rowparse ParseRow(const char* b, const char* e, int additionalColumns, int count, double bound, long date[4],
                  double* values) {
    rowparse r;
    const char* p = b;
    const char *wb, *we;
    if (!parseDateWords(p, e, date, r) || IsEndOfData(date)) return r;
    // Additional columns are stepped over without being parsed, so they may hold any word, but
    // they must be present.
    for (int k = 0; k < additionalColumns; ++k) {
        if (!stationdata::NextWord(p, e, wb, we)) {
            r.status = ROW_SHORT;
            r.words = 4 + k;
            return r;
        }
    }
    // One common mark for missing values, just below the valid range. With a bound of 9999, both
    // -99999 and 10000 are stored as -10000, while -9999 stays as data and sets minusBound.
    const double missing = -bound - 1;
    for (int i = 0; i < count; ++i) {
        if (!stationdata::NextWord(p, e, wb, we)) {
            r.status = ROW_SHORT;
            r.words = 4 + additionalColumns + i;
            return r;
        }
        double v;
        if (!ParseNumber(wb, we, v)) {
            r.status = ROW_NOT_NUMBER;
            // Columns count from 1 and the date takes the first four: with 2 additional columns
            // the third station (i = 2) stands in column 5 + 2 + 2 = 9.
            r.badColumn = 5 + additionalColumns + i;
            r.badStation = i + 1;
            r.badWord.assign(wb, static_cast<size_t>(we - wb));
            return r;
        } else if (v < -bound || v > bound) {
            v = missing;
        } else if (v == -bound) {
            r.minusBound = true;
        }
        values[i] = v;
    }
    // Numbers past the station values; a word that is no number starts a free comment.
    const char* surplusBegin = nullptr;
    double extra;
    while (stationdata::NextWord(p, e, wb, we) && ParseNumber(wb, we, extra)) {
        if (!surplusBegin) surplusBegin = wb;
        ++r.surplus;
        // The text is taken anew from the first surplus number up to the current one, so it keeps
        // the file's own spacing between them.
        r.surplusText.assign(surplusBegin, we);
    }
    return r;
}

// ---------------------------------------------------------------- line reader

linereader::linereader(FILE* f, long offset, long lineNumber, std::vector<char>& buffer)
    : f_(f), buf_(buffer), offset_(offset), line_(lineNumber) {
    // The buffer belongs to the caller and is never shrunk, so later readers reuse its memory. Two
    // readers must not work on the same buffer at once. The stream must already stand at the given
    // offset, and lineNumber is the line before the first one to be read.
    if (buf_.size() < kReadChunk) buf_.resize(kReadChunk);
}

// Makes room and appends more bytes behind the unread ones. Pointers handed out by Next become
// invalid, as the bytes move and the buffer may be reallocated. False means that nothing more
// could be read, at the end or after an error; readFailed_ tells which.
bool linereader::Refill() {
    if (atEof_) return false;
    // The start of an unfinished line is kept by moving it to the front; memmove is needed because
    // source and target can overlap.
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
    const size_t n = std::fread(buf_.data() + end_, 1, buf_.size() - end_, f_);
    end_ += n;
    if (n == 0) {
        atEof_ = true;
        readFailed_ = std::ferror(f_) != 0;
        return false;
    }
    return true;
}

// Gives the next line as the range b to e without its '\n'; a '\r' before it stays in the range.
// The range points into the buffer and holds only until the next call. Offset and line number then
// stand behind this line.
bool linereader::Next(const char*& b, const char*& e) {
    for (;;) {
        // Computed again in each pass, because Refill moves the bytes and may reallocate the
        // buffer.
        const char* start = buf_.data() + begin_;
        const void* nl = std::memchr(start, '\n', end_ - begin_);
        if (nl) {
            const char* stop = static_cast<const char*>(nl);
            b = start;
            e = stop;
            // The line end counts too, so that offset_ is the byte where the next line begins:
            // "abc\n" at offset 10 leads to 14.
            const size_t len = static_cast<size_t>(stop - start) + 1;
            begin_ += len;
            offset_ += static_cast<long>(len);
            ++line_;
            return true;
        }
        if (!Refill()) {
            // Leftover bytes are handed out as a last line; with none left the file is finished.
            // After a read error the leftover can be a truncated line, which is why callers also
            // ask ReadFailed.
            if (begin_ >= end_) return false;
            // the last line has no line end
            b = buf_.data() + begin_;
            e = buf_.data() + end_;
            offset_ += static_cast<long>(end_ - begin_);
            begin_ = end_;
            ++line_;
            return true;
        }
    }
}

// ---------------------------------------------------------------- readers

long BlockCapacity(int count) {
    // Rows that fit in 2 MiB, reckoned as 8 bytes per station plus one more value, and 32 bytes
    // for the four date integers. Seven stations need 96 bytes per row, which gives 21845 rows.
    // With very many stations the quotient is 0, so at least one row is granted to let the reading
    // advance.
    const long c = 2097152L / ((static_cast<long>(count) + 1) * 8 + 32);
    return std::max(1L, c);
}

void ReadHeader(const readcontext& ctx, stationfile& f) {
    *ctx.msg << "reading station description for " << ctx.inputName << " from " << f.name << " ..."
             << "[end-entry]";
    fileguard g{openFile(ctx, f, "FATAL: \nerror opening ")};
    linereader in(g.fp, 0, 0, f.readBuffer);
    const char *b, *e, *wb, *we;
    const int labels = 4 + f.additionalColumns;
    // Puts the line into b and e, which the code below reads; the next call replaces them. Its
    // argument serves only the message.
    auto headerLine = [&](long n) {
        if (!in.Next(b, e))
            fail(ctx, "FATAL: " + where(ctx, f, n) + ": the file ends within its five header lines", 49);
    };
    headerLine(1);
    headerLine(2);
    std::vector<double> altitudes;
    std::string altitudesEnd;  // the word that ended the altitudes, empty at the line's end
    {
        const char* p = b;
        int words = 0;
        while (words < labels && stationdata::NextWord(p, e, wb, we)) ++words;
        double v;
        // The first word that is no number ends the list: after the labels, "100 200 x 300"
        // declares 2 stations, and "x" is remembered for the message about surplus coordinates.
        while (stationdata::NextWord(p, e, wb, we)) {
            if (!ParseNumber(wb, we, v)) {
                altitudesEnd.assign(wb, we);
                break;
            }
            altitudes.push_back(v);
        }
        if (altitudes.empty())
            fail(ctx, "FATAL: " + where(ctx, f, 2) + ": no station altitude after the " + std::to_string(labels) +
                          " label words",
                 49);
    }
    const int n = static_cast<int>(altitudes.size());
    f.count = n;
    // One element more than stations: they are numbered from 1 and element 0 is not a station. The
    // values start as missing.
    f.altitude.assign(n + 1, 0.0);
    f.x.assign(n + 1, 0.0);
    f.y.assign(n + 1, 0.0);
    f.value.assign(n + 1, -ctx.bound - 1);
    std::copy(altitudes.begin(), altitudes.end(), f.altitude.begin() + 1);
    *ctx.msg << " (" << n << ") Stationen " << "[end-entry]";

    // Numbers after the N coordinates of a row (a word that is no number ends them,
    // so a trailing comment stays free).
    std::vector<std::string> surplus[2];
    for (int k = 0; k < 2; ++k) {
        const long lineNo = 3 + k;
        headerLine(lineNo);
        std::vector<double>& target = k == 0 ? f.x : f.y;
        const char* p = b;
        int words = 0;
        while (words < labels && stationdata::NextWord(p, e, wb, we)) ++words;
        for (int i = 1; i <= n; ++i) {
            if (!stationdata::NextWord(p, e, wb, we))
                fail(ctx, "FATAL: " + where(ctx, f, lineNo) + ": " + std::to_string(words + i - 1) +
                              " words where the labels and " + std::to_string(n) + " station " +
                              (k == 0 ? "x" : "y") + " coordinates need " + std::to_string(labels + n),
                     49);
            double v;
            if (!ParseNumber(wb, we, v))
                fail(ctx, "FATAL: " + where(ctx, f, lineNo) + ", column " + std::to_string(labels + i) + ": the " +
                              (k == 0 ? "x" : "y") + " coordinate \"" + std::string(wb, we) + "\" of station " +
                              std::to_string(i) + " is not a number",
                     49);
            target[i] = v;
        }
        double v;
        while (stationdata::NextWord(p, e, wb, we) && ParseNumber(wb, we, v)) surplus[k].emplace_back(wb, we);
    }
    auto joined = [](const std::vector<std::string>& words) {
        std::string t;
        for (const std::string& w : words) t += (t.empty() ? "" : " ") + w;
        return t;
    };
    // Both coordinate rows longer than the altitude row: stations without an altitude,
    // which would be left out unseen.
    if (!surplus[0].empty() && !surplus[1].empty())
        fail(ctx, "FATAL: " + where(ctx, f, 2) + ": " + std::to_string(n) + (n == 1 ? " station altitude" : " station altitudes") + ", but line 3 holds " +
                      std::to_string(n + static_cast<int>(surplus[0].size())) + " x and line 4 " +
                      std::to_string(n + static_cast<int>(surplus[1].size())) +
                      " y coordinates; the altitudes end " +
                      (altitudesEnd.empty() ? std::string("at the end of line 2")
                                            : "at the word \"" + altitudesEnd + "\", which is no number") +
                      ". Every station needs its altitude, x and y",
             49);
    for (int k = 0; k < 2; ++k)
        if (!surplus[k].empty())
            *ctx.msg << "WARNING: " << where(ctx, f, 3 + k) << ": " << surplus[k].size()
                     << (surplus[k].size() == 1 ? " number" : " numbers") << " after the " << n << " station "
                     << (k == 0 ? "x" : "y") << " coordinates " << (surplus[k].size() == 1 ? "is" : "are")
                     << " not read (\"" << joined(surplus[k]) << "\"): line 2 declares " << n
                     << " stations by its altitudes" << "[end-entry]";
    // The stream is taken out of the guard, so that closeFile closes it once and can report a
    // failure.
    closeFile(ctx, f, g.release(), in.ReadFailed());
}

// Searches from the top of the file, reading dates only until the start row is met; that row alone
// is parsed with its values. Afterwards f holds the start position, the position of the row behind
// it and the values of the first step. A malformed date before the start row is fatal, a malformed
// value there is not.
void FindStartRow(const readcontext& ctx, stationfile& f, const long start[4]) {
    // start: hour, day, month, year
    *ctx.msg << "looking for starting date " << start[1] << "." << start[2] << "." << start[3] << " for "
             << ctx.inputName << " in " << f.name << "[end-entry]";
    fileguard g{openFile(ctx, f, "FATAL: \nerror opening file ")};
    linereader in(g.fp, 0, 0, f.readBuffer);
    const char *b, *e;
    std::string line5;
    for (int k = 0; k < 5; ++k) {
        if (!in.Next(b, e)) break;
        // Kept for StartDateInHeader, in case the start date is not found among the rows.
        if (k == 4) line5.assign(b, e);
    }
    std::fill(f.value.begin(), f.value.end(), -ctx.bound - 1);
    bool progress = false;
    bool found = false;
    long date[4];
    for (;;) {
        // Taken before the line is read, so it is the start of the row and can be used for a later
        // fseek.
        const long offset = in.Offset();
        if (!in.Next(b, e)) break;
        rowparse r = ParseRowDate(b, e, date);
        if (r.status == ROW_BLANK) continue;
        if (r.status != ROW_OK) checkRow(ctx, f, in.Line(), r);
        if (IsEndOfData(date)) break;
        // One dot for each row on the first day of a month at hour 0 or 24, as a sign of progress
        // in long files.
        if ((date[3] == 0 || date[3] > 23) && date[2] == 1) {
            *ctx.msg << ".";
            progress = true;
        }
        if (date[0] == start[3] && date[1] == start[2] && date[2] == start[1] && date[3] == start[0]) {
            if (progress) *ctx.msg << "[end-entry]";
            progress = false;
            r = ParseRow(b, e, f.additionalColumns, f.count, ctx.bound, date, f.value.data() + 1);
            checkRow(ctx, f, in.Line(), r);
            f.startOffset = offset;
            f.startLine = in.Line();
            // With no previous row, checkSequence accepts the start row and remembers it; the
            // first row that FillBlock reads is then checked against it.
            f.hasPrevious = false;
            checkSequence(ctx, f, in.Line(), date);
            f.readOffset = in.Offset();
            // Line() is the line just read, so the next row has the number after it. FillBlock
            // subtracts 1 again for its reader.
            f.readLine = in.Line() + 1;
            found = true;
            break;
        }
    }
    if (progress) *ctx.msg << "[end-entry]";
    if (!found) {
        // Asked before the date is called absent, because a read error also ends the loop and
        // would otherwise be reported as a missing start date.
        if (in.ReadFailed()) fail(ctx, "FATAL: error reading " + f.name, 49);
        const std::string header = StartDateInHeader("station file " + f.name + " of " + ctx.inputName, line5, start);
        if (!header.empty()) fail(ctx, header, 51);
        *ctx.msg << "FATAL: \nfile " << f.name << " dosnt contain date " << start[1] << "." << start[2] << "."
                 << start[3] << ", hour " << start[0] << "(feof)!" << "[end-entry]";
        throw 51;
    }
    f.allEqual = AllValuesEqual(f.value.data(), f.count, ctx.bound) ? 1 : 0;
    // f.date keeps the order of start (hour, day, month, year), the reverse of the local date
    // array.
    f.date[0] = start[0];
    f.date[1] = start[1];
    f.date[2] = start[2];
    f.date[3] = start[3];
    closeFile(ctx, f, g.release(), false);
}

// Reads the period once ahead of the run, so that faults in its rows show early, and collects the
// stations without any valid value. It needs the start position from FindStartRow. The read
// position is left alone, and the sequence state is restored at the end, so block reading
// continues as if this pass had not taken place.
periodcheck CheckPeriod(const readcontext& ctx, stationfile& f) {
    fileguard g{openFile(ctx, f, "FATAL: \nerror opening file ")};
    if (std::fseek(g.fp, f.startOffset, SEEK_SET) != 0) fail(ctx, "FATAL: error reading " + f.name, 49);
    // The row sequence is checked from the start row on, as the block reads will
    // check it again; their state is kept as it is.
    const bool hadPrevious = f.hasPrevious;
    long previous[4];
    std::copy(f.previous, f.previous + 4, previous);
    const long previousLine = f.previousLine;
    const int64_t interval = f.intervalHours;
    // Starts the sequence afresh at the start row, so the interval is derived from this pass
    // alone.
    f.hasPrevious = false;
    f.intervalHours = 0;

    const int n = f.count;
    std::vector<double> values(static_cast<size_t>(n) + 1);
    std::vector<unsigned char> valid(static_cast<size_t>(n) + 1, 0);
    int validCount = 0;
    linereader in(g.fp, f.startOffset, f.startLine - 1, f.readBuffer);
    const char *b, *e;
    long date[4], first[4] = {0, 0, 0, 0}, last[4] = {0, 0, 0, 0};
    bool any = false;
    long surplusRows = 0, surplusLine = 0;  // rows with numbers past their values, the first of them
    rowparse firstSurplus;
    while (in.Next(b, e)) {
        rowparse r = ParseRow(b, e, f.additionalColumns, n, ctx.bound, date, values.data() + 1);
        if (r.status == ROW_BLANK) continue;
        checkRow(ctx, f, in.Line(), r);
        if (IsEndOfData(date)) break;
        checkSequence(ctx, f, in.Line(), date);
        // The counter rises only for rows with surplus numbers, as the left condition is tested
        // first; the first such row is kept for the message.
        if (r.surplus > 0 && surplusRows++ == 0) {
            surplusLine = in.Line();
            firstSurplus = r;
        }
        if (!any) std::copy(date, date + 4, first);
        std::copy(date, date + 4, last);
        any = true;
        // Once each station has shown a valid value, the scan over the stations is skipped for the
        // remaining rows.
        if (validCount < n)
            for (int i = 1; i <= n; ++i)
                if (!valid[i] && !(values[i] < -ctx.bound)) {
                    valid[i] = 1;
                    ++validCount;
                }
        // The key orders dates as numbers: 250 per day exceeds the largest hour, 7750 is 31 days
        // and 93000 is 12 months. 2 March 2001, hour 5, gives 186093000 + 23250 + 500 + 5 =
        // 186116755. The test stands at the end of the loop, so the row that reaches the end is
        // still included. An endKey of 0 or less sets no limit.
        if (ctx.endKey > 0 && 93000L * date[0] + 7750L * date[1] + 250L * date[2] + date[3] >= ctx.endKey) break;
    }
    const bool readFailed = in.ReadFailed();
    // Said once per file: the first such row and how many rows of the period hold more.
    if (surplusRows > 0)
        *ctx.msg << "WARNING: " << where(ctx, f, surplusLine) << ": " << firstSurplus.surplus
                 << (firstSurplus.surplus == 1 ? " number" : " numbers") << " after the date, "
                 << f.additionalColumns << " additional columns and " << n << " station values "
                 << (firstSurplus.surplus == 1 ? "is" : "are") << " not read (\"" << firstSurplus.surplusText
                 << "\"): line 2 declares " << n << " stations by its altitudes; " << surplusRows
                 << (surplusRows == 1 ? " row" : " rows") << " of the run's period "
                 << (surplusRows == 1 ? "holds" : "hold") << " numbers past the station values" << "[end-entry]";
    // Keeps the interval found in this pass before the older one is put back; it is 0 when the
    // period held only one row.
    f.periodIntervalHours = f.intervalHours;
    f.hasPrevious = hadPrevious;
    std::copy(previous, previous + 4, f.previous);
    f.previousLine = previousLine;
    f.intervalHours = interval;
    closeFile(ctx, f, g.release(), readFailed);
    periodcheck result;
    std::copy(first, first + 4, result.first);
    std::copy(last, last + 4, result.last);
    result.anyRow = any;
    for (int i = 1; i <= n; ++i)
        if (!valid[i]) result.withoutData.push_back(i);
    return result;
}

// Builds an index of the rows before the start row (offset, line and hour), without their values;
// Read fetches those on demand. f.startOffset must be set already. The stream stays open for the
// life of the object.
earlierrows::earlierrows(const readcontext& ctx, stationfile& f)
    : ctx_(ctx), f_(f), fp_(openFile(ctx, f, "FATAL: \nerror opening file ")) {
    // If the constructor throws, the destructor does not run, so the guard closes the stream until
    // the index is complete; the release at the end leaves it to the object.
    fileguard g{fp_};
    // The places of the data rows before the start row (after the five header lines).
    linereader in(fp_, 0, 0, f.readBuffer);
    const char *b, *e;
    for (int k = 0; k < 5 && in.Next(b, e);) ++k;
    long date[4], previous[4] = {0, 0, 0, 0};
    long previousLine = 0;
    for (;;) {
        const long offset = in.Offset();
        if (!in.Next(b, e)) break;
        const rowparse r = ParseRowDate(b, e, date);
        if (r.status == ROW_BLANK) continue;
        if (r.status != ROW_OK || IsEndOfData(date)) break;
        // The rows are taken by their dates, the latest first: each must be later than
        // the row before it, and the start row later than them all, or a misplaced row
        // would give its values to another date.
        if (previousLine > 0) {
            const std::string fault = RowSequenceFault(previous, "line " + std::to_string(previousLine), date, 0);
            if (!fault.empty())
                fail(ctx, "FATAL: " + where(ctx, f, in.Line()) + ": " + fault +
                              "; the rows before the start row give the cells the start row leaves without a "
                              "value the value of the latest earlier date, so they must follow each other in time",
                     52);
        }
        // Stands after the sequence test on purpose: the start row is itself compared with the
        // last earlier row before the loop ends.
        if (offset >= f.startOffset) break;
        rows_.push_back({offset, in.Line(), SerialHour(date)});
        std::copy(date, date + 4, previous);
        previousLine = in.Line();
    }
    if (in.ReadFailed()) fail(ctx, "FATAL: error reading " + f.name, 49);
    g.release();
}

earlierrows::~earlierrows() {
    if (fp_) std::fclose(fp_);
}

// Fills date and values[1] to values[count] with row k, counted from 0 in file order; k must be
// below the number of indexed rows. The row is fully judged here for the first time, so a bad
// value can still throw.
void earlierrows::Read(size_t k, long date[4], double* values) {
    const place& at = rows_[k];
    // One line from its offset (the stream's own buffer serves the characters).
    if (std::fseek(fp_, at.offset, SEEK_SET) != 0) fail(ctx_, "FATAL: error reading " + f_.name, 49);
    line_.clear();
    for (int c; (c = std::getc(fp_)) != EOF && c != '\n';) line_.push_back(static_cast<char>(c));
    if (std::ferror(fp_)) fail(ctx_, "FATAL: error reading " + f_.name, 49);
    const rowparse r = ParseRow(line_.data(), line_.data() + line_.size(), f_.additionalColumns, f_.count, ctx_.bound,
                                date, values + 1);
    checkRow(ctx_, f_, at.line, r);
}

// Returns the index for Read, or -1 when no earlier row has that hour. The constructor's check
// that rows grow strictly later is what makes the binary search valid. Hour 24 also finds a row
// written as hour 0 of the next day.
long earlierrows::Find(const long date[4]) const {
    const int64_t h = SerialHour(date);
    // Rows follow each other in time: a binary search over their hours.
    const auto it =
        std::lower_bound(rows_.begin(), rows_.end(), h, [](const place& p, int64_t v) { return p.hour < v; });
    return it != rows_.end() && it->hour == h ? static_cast<long>(it - rows_.begin()) : -1;
}

void earlierrows::Close() {
    FILE* fp = fp_;
    // Cleared before closeFile, which may throw: the destructor then finds no stream and does not
    // close it a second time. A repeated call does nothing.
    fp_ = nullptr;
    if (fp) closeFile(ctx_, f_, fp, false);
}

// Hands the earlier rows to take, latest first, until it returns false or none is left. Stations
// count from 1 in values, and the array is overwritten by the next row, so take must copy what it
// wants to keep.
void EarlierRows(const readcontext& ctx, stationfile& f,
                 const std::function<bool(const long date[4], const double* values)>& take) {
    earlierrows rows(ctx, f);
    std::vector<double> values(static_cast<size_t>(f.count) + 1, -ctx.bound - 1);
    long date[4];
    // The test compares before the decrement, so the unsigned counter ends cleanly at 0 and an
    // empty index gives no pass.
    for (size_t k = rows.Rows(); k-- > 0;) {
        rows.Read(k, date, values.data());
        if (!take(date, values.data())) break;
    }
    rows.Close();
}

// Replaces the block with the rows from readOffset on and moves the read position behind them. It
// stops at the capacity, the end record, the end of the run or the end of the file. Values of a
// row lie together, counted from 0, while position counts rows from 1.
bool FillBlock(const readcontext& ctx, stationfile& f) {
    fileguard g{openFile(ctx, f, "FATAL: \nerror opening file ")};
    if (std::fseek(g.fp, f.readOffset, SEEK_SET) != 0) fail(ctx, "FATAL: error reading " + f.name, 49);
    const int n = f.count;
    linereader in(g.fp, f.readOffset, f.readLine - 1, f.readBuffer);
    long rows = 0;
    const char *b, *e;
    long date[4];
    // The capacity is tested first, so that no line is taken from the reader and then lost when
    // the block is full.
    while (rows < f.capacity && in.Next(b, e)) {
        // The block grows with the rows read (the vectors double their room as they
        // grow): a run that ends after a few rows neither fills nor touches the
        // memory of a whole block.
        const size_t need = (static_cast<size_t>(rows) + 1) * static_cast<size_t>(n);
        if (f.blockValues.size() < need) f.blockValues.resize(need);
        if (f.blockDates.size() < (static_cast<size_t>(rows) + 1) * 4)
            f.blockDates.resize((static_cast<size_t>(rows) + 1) * 4);
        // Taken after the resize, which may move the storage. With 3 stations the third row (rows
        // = 2) starts at value 6, and its date at element 8.
        double* values = f.blockValues.data() + static_cast<size_t>(rows) * static_cast<size_t>(n);
        rowparse r = ParseRow(b, e, f.additionalColumns, n, ctx.bound, date, values);
        // rows has not advanced, so the next line reuses this place.
        if (r.status == ROW_BLANK) continue;
        checkRow(ctx, f, in.Line(), r);
        // The end record has no real date and would fail the sequence test. It is still stored and
        // counted below, so the user of the block can see that the data ends there; ParseRow sets
        // no values for it.
        if (!IsEndOfData(date)) checkSequence(ctx, f, in.Line(), date);
        int64_t* d = f.blockDates.data() + static_cast<size_t>(rows) * 4;
        for (int k = 0; k < 4; ++k) d[k] = date[k];
        ++rows;
        if (date[0] == 0 && date[1] == 0 && date[2] == 0) break;  // end of the data
        // Rows after the run's end are never fetched, so they are not read (nor judged).
        if (ctx.endKey > 0 && 93000L * date[0] + 7750L * date[1] + 250L * date[2] + date[3] >= ctx.endKey) break;
    }
    const bool readFailed = in.ReadFailed();
    // Stands behind the last line consumed, blank ones included, so the next block begins exactly
    // where this one stopped.
    f.readOffset = in.Offset();
    f.readLine = in.Line() + 1;
    // The block keeps exactly the rows read.
    f.blockDates.resize(static_cast<size_t>(rows) * 4);
    f.blockValues.resize(static_cast<size_t>(rows) * static_cast<size_t>(n));
    f.fill = rows;
    // Position 0 marks an empty block, matching the false returned below.
    f.position = rows > 0 ? 1 : 0;
    closeFile(ctx, f, g.release(), readFailed);
    return rows > 0;
}

}  // namespace stationdata
