// Regression parameter files: for every time step the eleven parameters of the
// three altitude bands and the trend plane (a1 g1 z_low a2 g2 z_up a3 g3 c0 cx cy).
// Text form: bytes 1, 2, 4 and 5 are "j", "r", "m", "o"; line 1 is a header; then
// one row per step "year month day hour" and the eleven numbers. Binary form: any
// other file; records of 120 bytes from offset 0 (four 64-bit integers, eleven
// 64-bit floats, little-endian). Years up to 999 get 1900 added; a record whose
// year, month and day are all 0 ends the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class messagestream;

namespace regressiondata {

constexpr int kParameters = 11;
constexpr size_t kRecordBytes = 120;
constexpr long kBlockRecords = 16384;

// The state of the regression parameter file of an input.
struct regressionfile {
    std::string name;
    bool text = false;
    long startOffset = 0, readOffset = 0;  // byte offsets of the start record and of the next record
    long startLine = 0, readLine = 0;      // their line numbers (text form)
    // Read-ahead block: dates (year, month, day, hour) and parameters of records
    // 1..fill; position is the next record to use (1-based).
    std::vector<int64_t> blockDates;
    std::vector<double> blockParameters;
    long fill = 0, position = kBlockRecords + 1;
    // Where each record of the block stands: its line (text form) or record number from 1
    // (binary form).
    std::vector<long> blockPlaces;
    // The record in use (year, month, day, hour) and where it stands; false after a
    // rewind, when the next record is the start record again and follows none.
    bool hasCurrent = false;
    long currentDate[4] = {0, 0, 0, 0};
    long currentPlace = 0;
    bool partialReported = false;  // the WARNING about a trailing partial binary record was written
    // Hours from the start record to the record after it (-1 one month later; 0 when
    // there is none or it cannot be read): the step of the data.
    int64_t stepHours = 0;
    std::vector<char> readBuffer;
    // The last record before the start record whose first intercept is given (not
    // below -readcontext::bound), found by FindStartRecord when the bound is set.
    bool earlierGiven = false;
    long earlierDate[4] = {0, 0, 0, 0};  // year, month, day, hour
    double earlierParameters[kParameters] = {};
};

// What the readers need to know about the input and where they report.
struct readcontext {
    messagestream* msg = nullptr;
    std::string inputName;
    // The input's nodata bound N; negative: the records before the start are not
    // looked at for parameters.
    double bound = -1;
    // The input's nodata bound N: a step whose a1 lies below -N is missing, and its
    // bands are not judged; negative: none is missing.
    double nodataBound = -1;
};

// Whether the first bytes of a file mark the text form.
bool IsTextForm(const unsigned char* bytes, size_t n);

// Decodes one 120-byte binary record into date (year, month, day, hour) and parameters.
void DecodeRecord(const unsigned char* bytes, long date[4], double parameters[kParameters]);

// Result of reading one text row.
enum rowstatus { ROW_OK = 0, ROW_BLANK, ROW_SHORT, ROW_BAD_DATE, ROW_BAD_VALUE };
struct rowparse {
    rowstatus status = ROW_OK;
    int words = 0;       // words found on a short row
    int badColumn = 0;   // column (from 1) of a word that is no number
};

// Reads a text row: the date (year, month, day, hour) and the eleven parameters;
// words after them are ignored. A row whose year, month and day are 0 needs no
// parameters (it ends the data).
rowparse ParseTextRow(const char* b, const char* e, long date[4], double parameters[kParameters]);

// Years up to 999 get 1900 added, except in the end record (year, month, day 0).
void CompleteYear(long date[4]);

// Detects the form, positions the file at the record dated start (hour, day,
// month, year) and returns its parameters; the read offset follows it (errors
// 49, 50, 51). The date of the next record gives the step of the data; that record
// is judged only when the blocks read it. With the context's bound set, the last
// record before the start that gives parameters is kept in f.earlierParameters.
void FindStartRecord(const readcontext& ctx, regressionfile& f, const long start[4],
                     double parameters[kParameters]);

// Reads the next block from the read offset; false when no record was left.
bool FillBlock(const readcontext& ctx, regressionfile& f);

// The records before the start record, oldest first: dates (year, month, day, hour)
// and parameters, kParameters per record (FindStartRecord has judged them).
void ReadRecordsBefore(const readcontext& ctx, const regressionfile& f, std::vector<int64_t>& dates,
                       std::vector<double>& parameters);

}  // namespace regressiondata
