// Station time-series files of the meteorological inputs: a five-line header with
// the stations' altitudes and coordinates, then one row per time step
// (year month day hour, optional extra columns, one value per station).
//
// The file is parsed line by line with std::from_chars (independent of the
// locale); it is opened only while the header is read, the start row is searched
// or a block of rows is read ahead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class messagestream;

namespace stationdata {

// Separators of the words of a station file: blanks, tabs and the other white
// space of a line.
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r' && c != '\n'); }

// Next word of [p, e): sets wb and we, returns false at the end of the line.
inline bool NextWord(const char*& p, const char* e, const char*& wb, const char*& we) {
    while (p < e && IsBlank(*p)) ++p;
    if (p >= e) return false;
    wb = p;
    while (p < e && !IsBlank(*p)) ++p;
    we = p;
    return true;
}

// Closes a data file on every way out of a reader, unless released.
struct fileguard {
    FILE* fp;
    ~fileguard() {
        if (fp) std::fclose(fp);
    }
    FILE* release() {
        FILE* f = fp;
        fp = nullptr;
        return f;
    }
};

// A whole word read as a finite decimal number ("NA", "nan", "inf", "12a" are not).
bool ParseNumber(const char* b, const char* e, double& out);
// A whole word read as a decimal integer.
bool ParseInteger(const char* b, const char* e, long& out);

// Result of reading one data line.
enum rowstatus { ROW_OK = 0, ROW_BLANK, ROW_SHORT, ROW_BAD_DATE, ROW_DATE_RANGE, ROW_NOT_NUMBER };

// Whether the valid values (not below -bound) of a row of count stations (values[1..count])
// are all equal, also when there is none: the interpolation then takes the value itself.
// Set for every row a run uses, its start row included, so that a run's first step
// computes what that step computes in a longer run.
inline bool AllValuesEqual(const double* values, int count, double bound) {
    double lo = 0, hi = 0;
    bool any = false;
    for (int i = 1; i <= count; ++i) {
        const double x = values[i];
        if (x < -bound) continue;
        if (!any) {
            lo = hi = x;
            any = true;
        } else {
            lo = x < lo ? x : lo;
            hi = x > hi ? x : hi;
        }
    }
    return !any || lo == hi;
}

// A row whose year, month and day are all 0 ends the data.
inline bool IsEndOfData(const long date[4]) { return date[0] == 0 && date[1] == 0 && date[2] == 0; }
// Hours since 1 January of year 0 of the date (year, month, day, hour); hour 24 is
// hour 0 of the next day.
int64_t SerialHour(const long date[4]);
// Hours from the row dated previous to the row dated next (year, month, day, hour);
// -1 when next lies one calendar month after previous (monthly rows); 0 when either
// is no calendar date.
int64_t RowStepHours(const long previous[4], const long next[4]);

// When the row dated date does not follow the row dated previous (year, month, day,
// hour) by stepHours (-1: one calendar month; 0: unknown, any later date follows), what
// is wrong, naming both dates and previousPlace ("line 7"): "the date ... does not
// follow the date ... of line 7 by the data interval of 24 h (...)"; empty when it follows.
std::string RowSequenceFault(const long previous[4], const std::string& previousPlace, const long date[4],
                             int64_t stepHours);

// The step of a file whose rows are read one at a time (a grid list, a regression
// parameter file), taken from the rows that follow its start row: the shortest step
// between neighbouring rows, so that a missing row is a gap in rows of that step, not
// a longer step of the file. Rows one calendar month apart make the file monthly (-1).
// Steps that go back or repeat a date are left to the reading of the rows.
struct rowstep {
    // Rows after the start row that are looked at.
    static constexpr int kRows = 8;
    int64_t hours = 0;  // 0: no step found; -1: monthly
    int rows = 0;       // rows added after the start row
    void Add(const long previous[4], const long next[4]) {
        ++rows;
        const int64_t step = RowStepHours(previous, next);
        if (hours == -1 || step == 0) return;
        // (-1 is also an hour back, which is no step.)
        if (step == -1 && SerialHour(next) > SerialHour(previous)) hours = -1;
        else if (step > 0 && (hours == 0 || step < hours)) hours = step;
    }
    bool Enough() const { return rows >= kRows; }
};

struct rowparse {
    rowstatus status = ROW_OK;
    int words = 0;            // words found on a short line
    int badColumn = 0;        // ROW_NOT_NUMBER: word number (from 1) of the value that is no number
    int badStation = 0;       // ... and its station (from 1)
    std::string badWord;      // ... and the word itself
    bool minusBound = false;  // a value equal to minus the nodata bound
    int surplus = 0;          // numbers after the station values (not read)
    std::string surplusText;  // ... as written
};

// Reads the date of a data line (year, month, day, hour; years up to 99 get 1900
// added) without its values. A month outside 1..12, a day outside the month or an
// hour outside 0..24 is ROW_DATE_RANGE; the end row "0 0 0 0" needs no values.
rowparse ParseRowDate(const char* b, const char* e, long date[4]);

// When line, the fifth line of a file with five header lines, holds the start date
// (hour, day, month, year) as a data row would: the text naming it as the header line
// that holds that row, for the message of a start date not found; empty otherwise.
std::string StartDateInHeader(const std::string& fileText, const std::string& line, const long start[4]);

// Reads a whole data line: the date, additionalColumns skipped words and count
// values. A value outside [-bound, bound] is stored as -bound - 1 (missing); a
// word that is no number ("NA", "6,65", "nan") is ROW_NOT_NUMBER, never a
// missing value. Numbers after the values are counted in surplus and not read; a
// word that is no number ends them (a free comment).
rowparse ParseRow(const char* b, const char* e, int additionalColumns, int count, double bound, long date[4],
                  double* values);

// Line-by-line reading of an open file from a byte offset, any line length.
class linereader {
public:
    linereader(FILE* f, long offset, long lineNumber, std::vector<char>& buffer);
    // Next line without its end; false at the end of the file.
    bool Next(const char*& b, const char*& e);
    // Byte offset of the start of the line after the one returned last.
    long Offset() const { return offset_; }
    // Number (from 1) of the line returned last.
    long Line() const { return line_; }
    bool ReadFailed() const { return readFailed_; }

private:
    bool Refill();
    FILE* f_;
    std::vector<char>& buf_;
    size_t begin_ = 0, end_ = 0;
    long offset_ = 0, line_ = 0;
    bool atEof_ = false, readFailed_ = false;
};

}  // namespace stationdata

// The state of one station file of an input: header, current row, read position
// and read-ahead block.
struct stationfile {
    std::string name;               // file name as given
    std::string line;               // the control-file line it came from
    int additionalColumns = 0;      // words between the date and the values
    int count = 0;                  // stations N
    // Stations 1..N (element 0 unused).
    std::vector<double> altitude, x, y, value;
    std::vector<double> xr, yr, radius;  // rotated frame of an anisotropic input
    long date[4] = {0, 0, 0, 0};    // hour, day, month, year of the row in use
    long startOffset = 0, readOffset = 0;  // byte offsets of the start row and of the next row to read
    long startLine = 0, readLine = 0;      // their line numbers
    // Read-ahead block: dates (year, month, day, hour) and values of rows 1..fill,
    // grown row by row as they are read and cut to the rows read at every fill, at
    // most capacity rows; position is the next row to use (1-based).
    long capacity = 1;
    std::vector<int64_t> blockDates;
    std::vector<double> blockValues;
    long fill = 0, position = 1;
    int allEqual = 0;               // all valid values of the current row are equal
    bool minusBoundReported = false;  // the WARNING for values equal to -bound was written
    // Sequence of the rows read: every row must follow the one before by the file's
    // interval (hours, or one calendar month when monthly), set by the first two rows.
    bool hasPrevious = false;
    long previous[4] = {0, 0, 0, 0};  // year, month, day, hour of the row read last
    long previousLine = 0;
    int64_t intervalHours = 0;        // 0 unknown, -1 one month
    // The interval of the rows over the run's period, found by CheckPeriod (0 when the
    // period holds one row, -1 one month).
    int64_t periodIntervalHours = 0;
    std::vector<char> readBuffer;     // bytes of the file while it is read
};

namespace stationdata {

// What the readers need to know about the input and where they report.
struct readcontext {
    messagestream* msg = nullptr;
    std::string inputName;
    double bound = 9999;  // nodata bound N of the input
    long endKey = 0;      // timekey of the run's end date (93000 y + 7750 m + 250 d + h)
};

// Block capacity for a file of count stations: rows of about 2 MiB.
long BlockCapacity(int count);

// Header: counts the stations on line 2 and reads altitudes, x and y (error 49/50).
void ReadHeader(const readcontext& ctx, stationfile& f);
// Positions the file at the row dated start (hour, day, month, year), loads its
// values and sets the read offset after it (errors 49, 50, 51).
void FindStartRow(const readcontext& ctx, stationfile& f, const long start[4]);
// What the rows of the run's period hold: the dates of the first and the last row
// (year, month, day, hour) and the stations (from 1) without any valid value.
struct periodcheck {
    bool anyRow = false;
    long first[4] = {0, 0, 0, 0}, last[4] = {0, 0, 0, 0};
    std::vector<int> withoutData;
};
// Reads every row of the run's period from the start row on (to the row dated at
// the end key, the end mark or the end of the file), so that a malformed row is
// refused before the first step, and tells which stations hold no valid value in
// the period.
periodcheck CheckPeriod(const readcontext& ctx, stationfile& f);
// Reads the next block from the read offset; false when no row was left.
bool FillBlock(const readcontext& ctx, stationfile& f);
// The rows before the start row, newest first: each row's date (year, month, day,
// hour) and values (values[1..count], a missing value as -bound - 1) go to take until it
// returns false. A row whose values cannot be read stops the run as it would when a
// run through it reads it (error 49).
void EarlierRows(const readcontext& ctx, stationfile& f,
                 const std::function<bool(const long date[4], const double* values)>& take);

// The rows before the start row of a file, read one at a time from the open file.
class earlierrows {
public:
    earlierrows(const readcontext& ctx, stationfile& f);  // finds the rows (errors 49)
    ~earlierrows();
    earlierrows(const earlierrows&) = delete;
    earlierrows& operator=(const earlierrows&) = delete;
    size_t Rows() const { return rows_.size(); }
    // Row k (0 the oldest): its date (year, month, day, hour) and values[1..count].
    void Read(size_t k, long date[4], double* values);
    // The row dated date, -1 when there is none.
    long Find(const long date[4]) const;
    // Closes the file (error 50 when that fails).
    void Close();

private:
    struct place {
        long offset, line;
        int64_t hour;  // SerialHour of its date
    };
    readcontext ctx_;
    stationfile& f_;
    FILE* fp_;
    std::vector<place> rows_;
    std::string line_;
};

}  // namespace stationdata
