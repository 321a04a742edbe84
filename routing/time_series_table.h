// Buffered reader of dated time-series tables (external inflows, abstractions read
// from file, observed discharge): header lines up to the first line beginning with
// a digit, then records of year, month, day, hour and k values separated by white
// space. The file is read in blocks of records of a fixed byte budget; it is opened
// only while a block is read, and reopened at the byte where the previous block ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class timeseriesbuffer {
public:
    enum State { NOT_OPENED = 0, OK = 1, DATA_ENDED = 2, OPEN_FAILED = 3, PAST_END = 4, READ_ERROR = 5 };

    timeseriesbuffer() = default;
    // Sets the fields and opens the file (see Open).
    timeseriesbuffer(const std::string& fileName, uint64_t bufferBytes);
    timeseriesbuffer(const timeseriesbuffer&) = delete;
    timeseriesbuffer& operator=(const timeseriesbuffer&) = delete;

    // Returns 0 at once when already opened. Otherwise opens the file, counts the
    // header lines, takes the value count from the first data line and reads the
    // first block. Result: the number of header lines, or OPEN_FAILED / READ_ERROR
    // (state set likewise). Throws 201 when the first data line cannot be taken.
    int Open(const std::string& fileName, uint64_t bufferBytes);
    // Reads the next block from the resume position.
    void FillBuffer();
    // cursor = index for -1 <= index <= record count; else unchanged.
    void SetCursor(int index);
    // Makes the next record current, reading the next block when needed. At the end
    // of the data the state becomes PAST_END and the last record stays current.
    void Next();
    // Date and values of the current record; -9999 without a current record.
    void GetDate(int* year, int* month, int* day, int* hour) const;
    double GetValue(int column) const;
    // The callers' reading of the date: a year below 1000 gets 1900 added.
    void GetCalendarDate(int* year, int* month, int* day, int* hour) const {
        GetDate(year, month, day, hour);
        if (*year < 1000 && *year != -9999) *year += 1900;
    }
    bool AtDate(long year, long month, long day, long hour) const {
        int y, m, d, h;
        GetCalendarDate(&y, &m, &d, &h);
        return y == year && m == month && d == day && h == hour;
    }
    void FreeBuffer();

    int State() const { return state_; }
    int Columns() const { return columns_; }
    int RecordCount() const { return recordCount_; }
    int RecordsPerBlock() const { return recordsPerBlock_; }
    int Cursor() const { return cursor_; }
    long BlocksRead() const { return blocksRead_; }
    const std::string& FileName() const { return fileName_; }
    // Line of the file of the current record (from 1); 0 without one.
    long CurrentLine() const;
    // Line holding the first record that could not be read; 0 while none failed.
    long ErrorLine() const { return errorLine_; }
    // What stopped the reading there, for a message: "line 5 (\"<its text>\") cannot be
    // read: \"m3/s\" is no number ..."; "" while none failed.
    std::string ErrorText() const;
    // Reads the rows from the first on, up to the first one dated at or after the given
    // date (years below 1000 taken as that year plus 1900; a year of 0: no such date), or
    // the end of the file: the
    // line of the first row that cannot be read (ErrorLine and ErrorText then name it), 0
    // when all can. The blocks read are not touched.
    long CheckRowsUntil(long year, long month, long day, long hour);
    // How many values the first row holds, and the word after them that is no number:
    // "its first row (line 2) holds 0 values after the date, then \"6,5\", which is no number ...".
    std::string ColumnsText() const;

private:
    bool HasRecord() const { return cursor_ >= 0 && cursor_ < recordCount_ && !dates_.empty(); }

    std::string fileName_;
    uint64_t bufferBytes_ = 0;
    std::vector<int64_t> dates_;   // 4 per record
    std::vector<double> values_;   // columns_ per record
    std::vector<long> lines_;      // line of each record
    int recordsPerBlock_ = 0;
    int recordCount_ = 0;
    int cursor_ = -1;
    int columns_ = 0;
    int64_t endPosition_ = 0;
    int64_t resumePosition_ = 0;
    long resumeLine_ = 1;
    long errorLine_ = 0;
    std::string errorWord_;  // the word that is no number there ("": the file ended)
    std::string firstRowStop_;  // the word that ended the first row's values ("": its end)
    long resumeLineOfFirstRow_ = 0;
    int64_t firstRowPosition_ = 0;
    long blocksRead_ = 0;
    int state_ = NOT_OPENED;
};
