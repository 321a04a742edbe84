// Reading regression parameter files (text and binary form): start search, block
// reads and the record of each step of a regression input (methods 2 and 3).
#include "meteo/regression_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/messagestream.h"
#include "framework/sigint_guard.h"
#include "framework/value_ranges.h"
#include "meteo/meteointerpol.h"
#include "meteo/station_file.h"
#include "framework/output_files.h"

namespace regressiondata {

namespace {

// Ends the message entry and throws the code as a plain int. Being noreturn, it lets callers go on
// without a return of their own.
[[noreturn]] void fail(const readcontext& ctx, const std::string& text, int code) {
    *ctx.msg << text << "[end-entry]";
    throw code;
}

std::string where(const readcontext& ctx, const regressionfile& f, long line) {
    return "regression parameter file " + f.name + " of " + ctx.inputName + ", line " + std::to_string(line);
}

// A malformed text row is fatal (error 49) with the file and the line.
void checkRow(const readcontext& ctx, const regressionfile& f, long line, const rowparse& r) {
    switch (r.status) {
    case ROW_OK:
    case ROW_BLANK:
        return;
    case ROW_BAD_DATE:
        fail(ctx, "FATAL: " + where(ctx, f, line) + ": the date (year, month, day, hour) is not four integers", 49);
    case ROW_SHORT:
        // The count includes the date: a row that breaks off after three parameters is reported
        // with 7 words.
        fail(ctx, "FATAL: " + where(ctx, f, line) + ": " + std::to_string(r.words) +
                      " words where a row needs 15 (year, month, day, hour, a1, g1, z_low, a2, g2, z_up, a3, g3, "
                      "c0, cx, cy)",
             49);
    case ROW_BAD_VALUE:
        fail(ctx, "FATAL: " + where(ctx, f, line) + ", column " + std::to_string(r.badColumn) + ": no number", 49);
    }
}

// The file is closed before a read error is reported, so it does not stay open. A read error (49)
// takes precedence over a failed close (50).
void closeFile(const readcontext& ctx, const regressionfile& f, FILE* fp, bool readFailed) {
    const bool closeFailed = std::fclose(fp) != 0;
    if (readFailed) fail(ctx, "FATAL: error reading " + f.name, 49);
    if (closeFailed) fail(ctx, "FATAL: error closing " + f.name, 50);
}

template <class T>
T littleEndian(const unsigned char* b) {
    static_assert(sizeof(T) == 8);
    uint64_t u = 0;
    // Starting at the highest byte makes the result independent of the machine's byte order: bytes
    // 1, 2 and six zeros give 2 * 256 + 1 = 513.
    for (int k = 7; k >= 0; --k) u = (u << 8) | b[k];
    T v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Year, month and day of zero mark the end of the data; the hour is not looked at.
bool isEndDate(const long d[4]) { return d[0] == 0 && d[1] == 0 && d[2] == 0; }

// A binary record whose parameters are not all finite numbers is refused.
void checkRecord(const readcontext& ctx, const regressionfile& f, long offset, const double p[kParameters]) {
    for (int k = 0; k < kParameters; ++k) {
        // Catches NaN as well as both infinities. The message counts records and parameters from
        // 1, so offset 0 is record 1.
        if (std::isfinite(p[k])) continue;
        *ctx.msg << "FATAL: regression parameter file " << f.name << " of " << ctx.inputName << ", record "
                 << offset / static_cast<long>(kRecordBytes) + 1 << " (byte " << offset << "): parameter " << k + 1
                 << " of " << kParameters << " is not a finite number" << "[end-entry]";
        throw 49;
    }
}

// The lower band ends at z_low and the middle band at z_up: z_low above z_up leaves
// the middle band empty and the bands out of order, a slip (swapped columns) refused
// with its place. A step marked missing (a1 below -N) is not judged, nor a fit of two
// lines (z_low 0 or below: no lower band), whose crossing altitude z_up may lie below 0.
void checkBands(const readcontext& ctx, const std::string& place, const double p[kParameters]) {
    if (ctx.nodataBound >= 0 && p[0] < -ctx.nodataBound) return;
    // p[2] is z_low and p[5] is z_up. A z_low of 800 with a z_up of 600 is refused, 600 with 600
    // passes, and -50 with -100 is left alone.
    if (!(p[2] > p[5]) || p[2] <= 0) return;
    *ctx.msg << "FATAL: " << place << ": z_low = " << ValueText(p[2]) << " m is above z_up = " << ValueText(p[5])
             << " m (the lower band ends at z_low, the middle band at z_up); are the two swapped?" << "[end-entry]";
    throw 49;
}

std::string recordPlace(const readcontext& ctx, const regressionfile& f, long offset) {
    return "regression parameter file " + f.name + " of " + ctx.inputName + ", record " +
           std::to_string(offset / static_cast<long>(kRecordBytes) + 1);
}

bool sameDate(const long d[4], const long start[4]) {
    // d: year, month, day, hour; start: hour, day, month, year
    return d[0] == start[3] && d[1] == start[2] && d[2] == start[1] && d[3] == start[0];
}

}  // namespace

// The third byte is not tested, so any separator between "jr" and "mo" will do. A file shorter
// than five bytes is taken as binary.
bool IsTextForm(const unsigned char* b, size_t n) {
    return n >= 5 && b[0] == 'j' && b[1] == 'r' && b[3] == 'm' && b[4] == 'o';
}

// A record starts with the date as four 64-bit integers in the order year, month, day, hour,
// followed from byte 32 by the parameters as 64-bit floating point numbers.
void DecodeRecord(const unsigned char* b, long date[4], double p[kParameters]) {
    for (int k = 0; k < 4; ++k) date[k] = static_cast<long>(littleEndian<int64_t>(b + 8 * k));
    for (int k = 0; k < kParameters; ++k) p[k] = littleEndian<double>(b + 32 + 8 * k);
}

void CompleteYear(long date[4]) {
    // Short years count from 1900: 95 becomes 1995 and 101 becomes 2001. The end date is left at
    // zero so that isEndDate still recognises it afterwards.
    if (date[0] <= 999 && !isEndDate(date)) date[0] += 1900;
}

// Reads the row word by word and stops at the first fault, which the result describes without
// raising an error. The caller chooses between refusing the row, as checkRow does, and simply
// stopping there.
rowparse ParseTextRow(const char* b, const char* e, long date[4], double p[kParameters]) {
    rowparse r;
    const char* q = b;
    const char *wb, *we;
    for (int k = 0; k < 4; ++k) {
        if (!stationdata::NextWord(q, e, wb, we)) {
            // No word at all means a blank row, which callers pass over; one to three words are a
            // row cut off within its date.
            r.status = k == 0 ? ROW_BLANK : ROW_SHORT;
            r.words = k;
            return r;
        }
        if (!stationdata::ParseInteger(wb, we, date[k])) {
            r.status = ROW_BAD_DATE;
            return r;
        }
    }
    // An end row needs no parameters and leaves p as it was, so callers test the date before they
    // use p.
    if (isEndDate(date)) return r;
    for (int k = 0; k < kParameters; ++k) {
        if (!stationdata::NextWord(q, e, wb, we)) {
            r.status = ROW_SHORT;
            r.words = 4 + k;
            return r;
        }
        if (!stationdata::ParseNumber(wb, we, p[k])) {
            r.status = ROW_BAD_VALUE;
            r.badColumn = 5 + k;
            return r;
        }
    }
    CompleteYear(date);
    return r;
}

// Reads the file from its beginning to the record of the start date, returns that record's
// parameters and notes where it begins and ends. FillBlock continues behind it, RewindRegression
// goes back to it, and ReadRecordsBefore reads up to it, so this has to run before them.
void FindStartRecord(const readcontext& ctx, regressionfile& f, const long start[4], double parameters[kParameters]) {
    *ctx.msg << "looking for starting date " << start[1] << "." << start[2] << "." << start[3] << " for "
             << ctx.inputName << " in " << f.name << "[end-entry]";
    FILE* opened = OpenInputFile(f.name, "rb", ctx.msg);
    if (!opened) fail(ctx, "FATAL: \nerror opening file " + f.name, 49);
    NoteInputFile(f.name, "regression file");
    stationdata::fileguard g{opened};
    unsigned char first[5] = {0, 0, 0, 0, 0};
    const size_t n = std::fread(first, 1, sizeof first, g.fp);
    f.text = IsTextForm(first, n);
    // The bytes read to tell the two forms apart belong to the header line or the first record, so
    // reading starts again at 0.
    if (std::fseek(g.fp, 0, SEEK_SET) != 0) fail(ctx, "FATAL: error reading " + f.name, 49);

    bool progress = false, found = false, readFailed = false;
    f.stepHours = 0;
    f.earlierGiven = false;
    long date[4] = {0, 0, 0, 0};
    double p[kParameters];
    // A record passed on the way to the start: the last one with parameters is kept.
    auto passed = [&]() {
        // A negative bound switches the keeping off. Otherwise a record whose first parameter lies
        // below -bound has no parameters and must not replace the last one that had them.
        if (ctx.bound < 0 || p[0] < -ctx.bound) return;
        f.earlierGiven = true;
        std::copy(date, date + 4, f.earlierDate);
        std::copy(p, p + kParameters, f.earlierParameters);
    };
    auto progressMark = [&]() {
        // Prints one dot per record at hour 0, or above 23, on the first day of a month, as a sign
        // of life during a long search.
        if ((date[3] == 0 || date[3] > 23) && date[2] == 1) {
            *ctx.msg << ".";
            progress = true;
        }
    };
    if (f.text) {
        stationdata::linereader in(g.fp, 0, 0, f.readBuffer);
        const char *b, *e;
        in.Next(b, e);  // header line
        for (;;) {
            // Taken before the row is read, so that startOffset is the beginning of the start row
            // and not its end.
            const long offset = in.Offset();
            if (!in.Next(b, e)) break;
            const rowparse r = ParseTextRow(b, e, date, p);
            if (r.status == ROW_BLANK) continue;
            checkRow(ctx, f, in.Line(), r);
            if (isEndDate(date)) break;
            progressMark();
            if (sameDate(date, start)) {
                found = true;
                checkBands(ctx, where(ctx, f, in.Line()), p);
                f.startOffset = offset;
                f.startLine = in.Line();
                // Points behind the start row: its parameters go straight to the caller, and the
                // first block begins with the following row.
                f.readOffset = in.Offset();
                f.readLine = in.Line() + 1;
                f.currentPlace = in.Line();
                break;
            }
            passed();
        }
        // The dates of the next rows give the step; the rows are judged when read.
        if (found) {
            stationdata::rowstep step;
            long previous[4], next[4] = {0, 0, 0, 0};
            std::copy(date, date + 4, previous);
            double q[kParameters];
            while (!step.Enough() && in.Next(b, e)) {
                const rowparse r = ParseTextRow(b, e, next, q);
                if (r.status == ROW_BLANK) continue;
                // A faulty row merely ends the search for the step. FillBlock reads the same row
                // later and reports it with its line.
                if (r.status != ROW_OK || isEndDate(next)) break;
                step.Add(previous, next);
                std::copy(next, next + 4, previous);
            }
            f.stepHours = step.hours;
        }
        readFailed = in.ReadFailed();
    } else {
        unsigned char rec[kRecordBytes];
        long offset = 0;
        while (std::fread(rec, 1, kRecordBytes, g.fp) == kRecordBytes) {
            DecodeRecord(rec, date, p);
            // Tested before checkRecord, so the parameters of an end record may hold anything.
            if (isEndDate(date)) break;
            checkRecord(ctx, f, offset, p);
            CompleteYear(date);
            progressMark();
            if (sameDate(date, start)) {
                found = true;
                checkBands(ctx, recordPlace(ctx, f, offset), p);
                f.startOffset = offset;
                f.readOffset = offset + static_cast<long>(kRecordBytes);
                // Records are numbered from 1: an offset of two records is record 3.
                f.currentPlace = offset / static_cast<long>(kRecordBytes) + 1;
                break;
            }
            passed();
            offset += static_cast<long>(kRecordBytes);
        }
        if (found) {
            stationdata::rowstep step;
            long previous[4], next[4];
            std::copy(date, date + 4, previous);
            double q[kParameters];
            while (!step.Enough() && std::fread(rec, 1, kRecordBytes, g.fp) == kRecordBytes) {
                DecodeRecord(rec, next, q);
                if (isEndDate(next)) break;
                CompleteYear(next);
                step.Add(previous, next);
                std::copy(next, next + 4, previous);
            }
            f.stepHours = step.hours;
        }
        // fread stops short at the end of the file and on an error alike; ferror tells the two
        // apart.
        readFailed = std::ferror(g.fp) != 0;
        // The binary form does not use the line buffer. Swapping with an empty vector gives its
        // memory back, which clear() would not do.
        std::vector<char>().swap(f.readBuffer);
    }
    if (progress) *ctx.msg << "[end-entry]";
    if (!found) {
        // A read error is named first, since the date may well lie in the part that could not be
        // read.
        if (readFailed) fail(ctx, "FATAL: error reading " + f.name, 49);
        *ctx.msg << "FATAL: \nEOF reached: " << f.name << ", date " << start[1] << "." << start[2] << "." << start[3]
                 << ", " << start[0] << ". h not found!" << "[end-entry]";
        throw 51;
    }
    // Reached after a successful search, so a failed one leaves the caller's parameters untouched.
    std::copy(p, p + kParameters, parameters);
    std::copy(date, date + 4, f.currentDate);
    f.hasCurrent = true;
    // An empty block with the position behind it makes the first FetchRegressionRow call
    // FillBlock.
    f.fill = 0;
    f.position = kBlockRecords + 1;
    // release() takes the file from the guard, which would otherwise close it a second time.
    closeFile(ctx, f, g.release(), false);
}

// Opens the file, reads up to kBlockRecords records from readOffset and closes it again, so no
// file stays open between blocks. Returns false when no record was left.
bool FillBlock(const readcontext& ctx, regressionfile& f) {
    FILE* opened = OpenInputFile(f.name, "rb", ctx.msg);
    if (!opened) {
        fail(ctx, f.text ? "FATAL: \nerror opening file " + f.name
                         : "FATAL: error opening regression file " + f.name + " in binary mode",
             49);
    }
    stationdata::fileguard g{opened};
    if (std::fseek(g.fp, f.readOffset, SEEK_SET) != 0) fail(ctx, "FATAL: error reading " + f.name, 49);
    f.blockDates.resize(static_cast<size_t>(kBlockRecords) * 4);
    f.blockParameters.resize(static_cast<size_t>(kBlockRecords) * kParameters);
    f.blockPlaces.resize(static_cast<size_t>(kBlockRecords));
    long rows = 0;
    long date[4];
    bool readFailed = false;
    // Appends a record to the three arrays, which run in parallel: four date values, kParameters
    // parameters and one line or record number for error messages.
    auto store = [&](const double* p, long place) {
        int64_t* d = f.blockDates.data() + static_cast<size_t>(rows) * 4;
        for (int k = 0; k < 4; ++k) d[k] = date[k];
        std::copy(p, p + kParameters, f.blockParameters.data() + static_cast<size_t>(rows) * kParameters);
        f.blockPlaces[static_cast<size_t>(rows)] = place;
        ++rows;
    };
    if (f.text) {
        stationdata::linereader in(g.fp, f.readOffset, f.readLine - 1, f.readBuffer);
        const char *b, *e;
        // An end row is stored as well but leaves p unset, so zeros stand ready in case it is the
        // first row of the block.
        double p[kParameters] = {};
        while (rows < kBlockRecords && in.Next(b, e)) {
            const rowparse r = ParseTextRow(b, e, date, p);
            if (r.status == ROW_BLANK) continue;
            checkRow(ctx, f, in.Line(), r);
            if (!isEndDate(date)) checkBands(ctx, where(ctx, f, in.Line()), p);
            // The end row goes into the block so that FetchRegressionRow meets it in its turn,
            // after the rows before it have been used.
            store(p, in.Line());
            if (isEndDate(date)) break;
        }
        readFailed = in.ReadFailed();
        f.readOffset = in.Offset();
        f.readLine = in.Line() + 1;
    } else {
        unsigned char rec[kRecordBytes];
        double p[kParameters];
        long offset = f.readOffset;
        size_t got = 0;
        // got keeps the size of the last read, from which a partial record is recognised after the
        // loop.
        while (rows < kBlockRecords && (got = std::fread(rec, 1, kRecordBytes, g.fp)) == kRecordBytes) {
            DecodeRecord(rec, date, p);
            if (!isEndDate(date)) {
                checkRecord(ctx, f, offset, p);
                checkBands(ctx, recordPlace(ctx, f, offset), p);
            }
            offset += static_cast<long>(kRecordBytes);
            CompleteYear(date);
            // The offset has already moved on, so the plain quotient is the 1-based number of the
            // record just read, without the + 1 used before the move.
            store(p, offset / static_cast<long>(kRecordBytes));
            if (isEndDate(date)) break;
        }
        readFailed = std::ferror(g.fp) != 0;
        // A trailing partial record is no record.
        if (got > 0 && got < kRecordBytes && !readFailed && !f.partialReported) {
            f.partialReported = true;
            *ctx.msg << "WARNING: regression parameter file " << f.name << " of " << ctx.inputName << " ends with "
                     << got << " bytes after its last complete record of " << kRecordBytes
                     << " bytes; they are ignored" << "[end-entry]";
        }
        // Counts complete records alone, so a partial one does not shift the place of the next
        // read.
        f.readOffset = offset;
    }
    // The block keeps exactly the records read.
    f.blockDates.resize(static_cast<size_t>(rows) * 4);
    f.blockParameters.resize(static_cast<size_t>(rows) * kParameters);
    f.blockPlaces.resize(static_cast<size_t>(rows));
    f.fill = rows;
    // Positions count from 1. An empty block gives 0, but ReadRegressionBlock then sets endOfData
    // and the position is not used.
    f.position = rows > 0 ? 1 : 0;
    closeFile(ctx, f, g.release(), readFailed);
    return rows > 0;
}

// Collects the records ahead of the start record, four date values and kParameters parameters
// apiece. It uses startOffset and the form found by FindStartRecord and does not change the
// reading state in f, so it can run between two blocks.
void ReadRecordsBefore(const readcontext& ctx, const regressionfile& f, std::vector<int64_t>& dates,
                       std::vector<double>& parameters) {
    dates.clear();
    parameters.clear();
    FILE* opened = OpenInputFile(f.name, "rb", ctx.msg);
    if (!opened) fail(ctx, "FATAL: \nerror opening file " + f.name, 49);
    stationdata::fileguard g{opened};
    long date[4];
    double p[kParameters];
    auto keep = [&]() {
        dates.insert(dates.end(), date, date + 4);
        parameters.insert(parameters.end(), p, p + kParameters);
    };
    bool readFailed = false;
    if (f.text) {
        // A buffer of its own, because f is constant here and its readBuffer belongs to the block
        // reads.
        std::vector<char> buffer;
        stationdata::linereader in(g.fp, 0, 0, buffer);
        const char *b, *e;
        in.Next(b, e);  // header line
        // FindStartRecord has already checked these rows on its way to the start, so a row that is
        // not ROW_OK is simply passed over.
        while (in.Offset() < f.startOffset && in.Next(b, e))
            if (ParseTextRow(b, e, date, p).status == ROW_OK && !isEndDate(date)) keep();
        readFailed = in.ReadFailed();
    } else {
        unsigned char rec[kRecordBytes];
        for (long offset = 0; offset < f.startOffset; offset += static_cast<long>(kRecordBytes)) {
            if (std::fread(rec, 1, kRecordBytes, g.fp) != kRecordBytes) break;
            DecodeRecord(rec, date, p);
            // Breaking off here or at a short read leaves the records collected so far in the
            // result.
            if (isEndDate(date)) break;
            CompleteYear(date);
            keep();
        }
        readFailed = std::ferror(g.fp) != 0;
    }
    if (readFailed) fail(ctx, "FATAL: error reading " + f.name, 49);
}

}  // namespace regressiondata

// ---------------------------------------------------------------- the input's regression file

regressiondata::readcontext meteointerpol::RegressionContext() const {
    regressiondata::readcontext c;
    c.msg = msg;
    c.inputName = name;
    c.nodataBound = bound;
    return c;
}

// Finds the start record, loads its parameters into regressionSet and sets the input's date to it.
// The date stays zero if the search fails with an error.
void meteointerpol::FindStartDateRegression(int) {
    regression.name = regressionFileName;
    SetDate(0, 0, 0, 0);
    regressiondata::readcontext ctx = RegressionContext();
    // Method 2 keeps the previous grid on a step without parameters: a start on such a
    // step needs the last one before it that gave them.
    if (method == METHOD_REGRESSION) ctx.bound = bound;
    regressiondata::FindStartRecord(ctx, regression, startDate, regressionSet);
    SetDate(startDate[0], startDate[1], startDate[2], startDate[3]);
}

void meteointerpol::ReadRegressionBlock(int) {
    if (!regressiondata::FillBlock(RegressionContext(), regression)) endOfData = 1;
}

// Makes the next record current: its date, and its parameters in regressionSet. A new block is
// read when the old one is used up, and endOfData is set at the end date, at an end record or when
// the file has no more records.
void meteointerpol::FetchRegressionRow(int file) {
    // Method 3 takes its end from the station file.
    if (method == METHOD_REGRESSION &&
        timekey(currentDate[3], currentDate[2], currentDate[1], currentDate[0]) >= endTimekey) {
        // The comparison uses the date reached so far, before anything is fetched, so no record
        // beyond the end date is read.
        endOfData = 1;
        return;
    }
    if (endOfData) return;
    regressiondata::regressionfile& f = regression;
    // position is the 1-based number of the next record, so a value above fill means that the
    // block is used up.
    if (f.position > f.fill) {
        ReadRegressionBlock(file);
        if (endOfData) return;
    }
    const size_t k = static_cast<size_t>(f.position - 1);
    const int64_t* d = f.blockDates.data() + k * 4;  // year, month, day, hour
    if (d[0] == 0 && d[1] == 0 && d[2] == 0) {
        // The input's date becomes zero too, apart from the hour, which is taken over from the end
        // record.
        SetDate(d[3], d[2], d[1], d[0]);
        endOfData = 1;
        return;
    }
    // Every record follows the one before by the file's step: a missing record is named
    // here, in this file, rather than as dates that differ between the inputs.
    const long date[4] = {static_cast<long>(d[0]), static_cast<long>(d[1]), static_cast<long>(d[2]),
                          static_cast<long>(d[3])};
    const long place = f.blockPlaces[k];
    // After a rewind there is no record before this one to compare with, so the first record
    // fetched is accepted without the sequence check.
    if (f.hasCurrent) {
        const char* unit = f.text ? "line " : "record ";
        const std::string fault = stationdata::RowSequenceFault(
            f.currentDate, unit + std::to_string(f.currentPlace), date, f.stepHours);
        // An empty text means that the record follows in step. The message names the line or
        // record on both sides of the gap.
        if (!fault.empty())
            Fatal("FATAL: regression parameter file " + f.name + " of " + name + ", " + unit + std::to_string(place) +
                      ": " + fault,
                  52);
    }
    // Updated only after the check has passed; done earlier, the record would be compared with
    // itself.
    std::copy(date, date + 4, f.currentDate);
    f.currentPlace = place;
    f.hasCurrent = true;
    // SetDate takes hour, day, month, year, while the block stores the year first.
    SetDate(d[3], d[2], d[1], d[0]);
    const double* p = f.blockParameters.data() + k * regressiondata::kParameters;
    std::copy(p, p + regressiondata::kParameters, regressionSet);
    ++f.position;
}

void meteointerpol::ReadRegressionStep() {
    if (endOfData) return;
    // Fetching overwrites currentDate, so the date set by the station file is saved first. The
    // station row of the step must therefore be read before this call.
    const long station[4] = {currentDate[0], currentDate[1], currentDate[2], currentDate[3]};
    FetchRegressionRow(1);
    if (method != METHOD_IDW_REGRESSION || endOfData) return;
    // Station values and regression parameters are combined in this method, so both files must
    // stand at the same hour; any difference is fatal.
    if (station[0] == currentDate[0] && station[1] == currentDate[1] && station[2] == currentDate[2] &&
        station[3] == currentDate[3])
        return;
    *msg << "FATAL: -----------------------------------------------------------------------------\nerror in date "
            "column of "
         << name << " for IDW*Regress \n\nDate from station/regress file " << files[0].name << ":\n" << station[1]
         << "." << station[2] << "." << station[3] << " " << station[0] << " h\n\nbut date from regres file "
         << regression.name << ":\n" << currentDate[1] << "." << currentDate[2] << "." << currentDate[3] << " "
         << currentDate[0] << " h\n\n-----------------------------------------------------------------------------\n"
         << "[end-entry]";
    throw 52;
}

// Returns to the start record itself, not behind it as after the search, so the next fetch
// delivers the start step again.
void meteointerpol::RewindRegression() {
    regression.readOffset = regression.startOffset;
    regression.readLine = regression.startLine;
    // Marks the block as used up, which forces a new read from startOffset even if it still holds
    // unread records.
    regression.position = regression.fill + 1;
    // Without this the start record would be compared with the last record read, and the jump back
    // would be refused as a fault in the sequence.
    regression.hasCurrent = false;
}
