// Block reader of dated time-series tables. Numbers are parsed with std::from_chars
// (locale independent) from a chunk buffer, so a block is one open, one seek and a
// sequence of large reads.
#include "routing/time_series_table.h"
#include "framework/output_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Stands for "no value" in the results of GetValue and GetDate and for numbers that are not
// finite.
constexpr double kMissing = -9999.0;

// A fixed list instead of std::isspace, which depends on the locale and is undefined for negative
// char values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whitespace-separated words of an open file from a byte offset on, with the
// offset and line number of the position after the last word taken.
class wordreader {
public:
    // Does not seek: the file must already stand at offset, or Offset() and the line numbers would
    // not match the bytes read. The buffer holds 262144 bytes.
    wordreader(FILE* f, int64_t offset, long line) : f_(f), base_(offset), line_(line) { buf_.resize(1 << 18); }

    // Next word; false at the end of the file. A word longer than the buffer fails too.
    bool Next(std::string_view& word) {
        for (;;) {
            while (pos_ < len_ && IsSpace(buf_[pos_])) {
                if (buf_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ < len_) break;
            if (!Fill()) return false;
        }
        size_t end = pos_;
        for (;;) {
            while (end < len_ && !IsSpace(buf_[end])) ++end;
            if (end < len_ || eof_) break;
            const size_t had = end - pos_;
            // Has to come before Fill: with a full buffer fread would be asked for 0 bytes, and
            // its result of 0 would be taken for the end of the file.
            if (had >= buf_.size()) return false;
            const bool more = Fill();
            // Fill moved the start of the word to the front of the buffer, so the old end no
            // longer applies.
            end = pos_ + had;
            if (!more) break;
        }
        // The word points into the buffer and is valid until the next call of Next or PeekLine,
        // either of which may move the bytes. Callers copy it if they keep it.
        word = std::string_view(buf_.data() + pos_, end - pos_);
        pos_ = end;
        return true;
    }
    int64_t Offset() const { return base_ + static_cast<int64_t>(pos_); }
    long Line() const { return line_; }
    // Line of the next word (skips white space, counting line ends).
    long PeekLine() {
        for (;;) {
            while (pos_ < len_ && IsSpace(buf_[pos_])) {
                if (buf_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ < len_ || !Fill()) break;
        }
        return line_;
    }

private:
    // Moves the unread rest to the front and appends the next bytes of the file.
    bool Fill() {
        if (eof_) return false;
        const size_t rest = len_ - pos_;
        if (rest) std::memmove(buf_.data(), buf_.data() + pos_, rest);
        // base_ is the file offset of the first buffer byte. It grows by the bytes dropped, so
        // base_ + pos_ is the same before and after the move.
        base_ += static_cast<int64_t>(pos_);
        pos_ = 0;
        len_ = rest;
        const size_t got = std::fread(buf_.data() + len_, 1, buf_.size() - len_, f_);
        if (got == 0) {
            eof_ = true;
            return false;
        }
        len_ += got;
        return true;
    }

    FILE* f_;
    std::vector<char> buf_;
    size_t pos_ = 0, len_ = 0;
    int64_t base_;
    long line_;
    bool eof_ = false;
};

bool ParseInt64(std::string_view w, int64_t& out) {
    // std::from_chars does not accept a leading plus sign, so it is taken off first.
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    // The whole word has to be used up: "12.5" stops at the point and is refused.
    return ec == std::errc() && p == w.data() + w.size() && !w.empty();
}

// A whole word as a number; nan and inf read as missing.
bool ParseValue(std::string_view w, double& out) {
    if (!w.empty() && w.front() == '+') w.remove_prefix(1);
    if (w.empty()) return false;
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
    // Tested before the error code, so that a word with trailing text fails even when its number
    // is out of range.
    if (p != w.data() + w.size()) return false;
    // A number such as 1e999 counts as a missing value and does not make the row unreadable.
    if (ec == std::errc::result_out_of_range) {
        out = kMissing;
        return true;
    }
    if (ec != std::errc()) return false;
    if (!std::isfinite(out)) out = kMissing;
    return true;
}

// Closes the file on every way out of a function, including the thrown codes in Open.
struct fileclose {
    FILE* f;
    ~fileclose() {
        if (f) std::fclose(f);
    }
};

}  // namespace

// The result of Open is dropped here, so a caller has to look at the state to learn of a failure.
// The codes thrown by Open pass through.
timeseriesbuffer::timeseriesbuffer(const std::string& fileName, uint64_t bufferBytes) { Open(fileName, bufferBytes); }

// Returns the number of header lines, or the state code when the file cannot be opened or holds no
// data row. It throws 201 when the first row has no whole-number date and 202 when the file size
// cannot be found.
int timeseriesbuffer::Open(const std::string& fileName, uint64_t bufferBytes) {
    // One object reads one file: a second call changes nothing, even after a failed first one.
    if (state_ != NOT_OPENED) return 0;
    fileName_ = fileName;
    bufferBytes_ = bufferBytes;
    FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) {
        state_ = OPEN_FAILED;
        return OPEN_FAILED;
    }
    NoteInputFile(fileName, "table file");
    fileclose guard{f};

    // Header: every line before the first one beginning with a digit.
    int headers = 0;
    int64_t offset = 0;
    std::string line;
    for (;;) {
        line.clear();
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        const bool hadEnd = c == '\n';
        // Only the first character is tested, so a row that starts with a blank is taken as a
        // header line.
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') break;
        if (!hadEnd) {
            state_ = READ_ERROR;
            return READ_ERROR;
        }
        ++headers;
        // The offset is counted in bytes, which works because the file is open as binary: a
        // carriage return is part of line, and the 1 stands for the line end.
        offset += static_cast<int64_t>(line.size()) + 1;
    }
    resumePosition_ = offset;
    firstRowPosition_ = offset;
    resumeLine_ = headers + 1;
    resumeLineOfFirstRow_ = resumeLine_;

    // The first data line gives the value count.
    std::string_view rest(line);
    std::vector<std::string_view> words;
    size_t p = 0;
    while (p < rest.size()) {
        while (p < rest.size() && IsSpace(rest[p])) ++p;
        size_t e = p;
        while (e < rest.size() && !IsSpace(rest[e])) ++e;
        if (e > p) words.push_back(rest.substr(p, e - p));
        p = e;
    }
    int64_t date;
    if (words.size() < 4) throw 201;
    for (int i = 0; i < 4; ++i)
        if (!ParseInt64(words[i], date)) throw 201;
    // Counts values up to the first word that is no number. This count then applies to each row of
    // the file.
    int k = 0;
    double v;
    while (4 + k < static_cast<int>(words.size()) && ParseValue(words[4 + k], v)) ++k;
    columns_ = k;
    // The word that ended the count, for a message about too few columns.
    if (4 + k < static_cast<int>(words.size())) firstRowStop_ = std::string(words[static_cast<size_t>(4 + k)]);

    if (std::fseek(f, 0, SEEK_END) != 0) throw 202;
    endPosition_ = std::ftell(f);
    if (endPosition_ < 0) throw 202;

    const uint64_t perRecord = 8ull * static_cast<uint64_t>(k) + 16ull;
    // With 3 values a record counts as 8 * 3 + 16 = 40 bytes, so 4000 bytes give 100 records. The
    // limits keep at least one record, even for a tiny buffer, and let the count fit into an int.
    recordsPerBlock_ = static_cast<int>(std::clamp<uint64_t>(bufferBytes / perRecord, 1, 1u << 30));
    dates_.assign(4ull * (recordsPerBlock_ + 1), 0);
    values_.assign(static_cast<size_t>(k) * (recordsPerBlock_ + 1), 0.0);
    lines_.assign(recordsPerBlock_ + 1, 0);
    recordCount_ = recordsPerBlock_;
    cursor_ = -1;
    state_ = OK;
    FillBuffer();
    return headers;
}

// Reads the next block from resumePosition_ and makes its first record current. The file is opened
// anew for each block, so no handle stays open in between.
void timeseriesbuffer::FillBuffer() {
    cursor_ = 0;
    recordCount_ = 0;
    ++blocksRead_;
    // The arrays are empty after FreeBuffer; there is no room for records, so the data count as
    // ended.
    if (dates_.empty()) {
        state_ = DATA_ENDED;
        return;
    }
    FILE* f = std::fopen(fileName_.c_str(), "rb");
    if (!f || std::fseek(f, static_cast<long>(resumePosition_), SEEK_SET) != 0) {
        if (f) std::fclose(f);
        state_ = DATA_ENDED;
        return;
    }
    fileclose guard{f};
    wordreader r(f, resumePosition_, resumeLine_);
    bool ended = false;
    int count = 0;
    std::string_view w;
    while (count < recordsPerBlock_) {
        // The offset stands right behind the last word, so the final line end is still left over.
        // This test keeps it from being read as a broken row.
        if (endPosition_ - r.Offset() <= 9) {
            ended = true;
            break;
        }
        // Taken before the first word, so it names the line where the row begins. Rows are counted
        // by words, not by line ends: a row that is short of a value goes on into the next line.
        const long line = r.PeekLine();
        int64_t* d = &dates_[4ull * count];
        double* v = values_.data() + static_cast<size_t>(columns_) * count;
        bool ok = true, word = true;
        // word turns false when the reader has no further word, which sets a file that ends inside
        // a row apart from a word that is no number.
        for (int i = 0; i < 4 && ok; ++i) ok = (word = r.Next(w)) && ParseInt64(w, d[i]);
        for (int i = 0; i < columns_ && ok; ++i) ok = (word = r.Next(w)) && ParseValue(w, v[i]);
        if (!ok) {
            // Keeps the first error found; a later one does not replace it.
            if (errorLine_ == 0) {
                errorLine_ = line;
                errorWord_ = word ? std::string(w) : std::string();
            }
            // The records before the broken row stay readable.
            recordCount_ = count;
            state_ = READ_ERROR;
            return;
        }
        lines_[count] = line;
        ++count;
    }
    recordCount_ = count;
    // DATA_ENDED says that no further block follows; the records of this one can still be read.
    state_ = ended ? DATA_ENDED : OK;
    // Offset and line are stored together, since the next block continues both from here.
    resumePosition_ = r.Offset();
    resumeLine_ = r.Line();
}

// Returns the line of the first unreadable row, or 0. It reads with its own file handle and
// position, so the current block and the cursor are not touched. A year of 0 or below checks the
// whole file.
long timeseriesbuffer::CheckRowsUntil(long year, long month, long day, long hour) {
    if (state_ == NOT_OPENED || state_ == OPEN_FAILED) return 0;
    FILE* f = std::fopen(fileName_.c_str(), "rb");
    if (!f) return 0;
    fileclose guard{f};
    if (std::fseek(f, static_cast<long>(firstRowPosition_), SEEK_SET) != 0) return 0;
    wordreader r(f, firstRowPosition_, resumeLineOfFirstRow_);
    const int64_t until[4] = {year, month, day, hour};
    std::vector<double> v(static_cast<size_t>(columns_) + 1);
    std::string_view w;
    // As the blocks are read: a rest of fewer than ten bytes at the end is no row.
    while (endPosition_ - r.Offset() > 9) {
        const long line = r.PeekLine();
        int64_t d[4];
        bool ok = true, word = true;
        for (int i = 0; i < 4 && ok; ++i) ok = (word = r.Next(w)) && ParseInt64(w, d[i]);
        for (int i = 0; i < columns_ && ok; ++i) ok = (word = r.Next(w)) && ParseValue(w, v[static_cast<size_t>(i)]);
        if (!ok) {
            errorLine_ = line;
            errorWord_ = word ? std::string(w) : std::string();
            return line;
        }
        // A short year counts from 1900, so 85 is compared as 1985. This applies to the comparison
        // here; GetDate gives the year as written.
        if (d[0] < 1000) d[0] += 1900;
        // Compares year, month, day and hour in that order. The row that reaches the limit has
        // already been checked when the loop ends.
        if (year > 0 && !std::lexicographical_compare(d, d + 4, until, until + 4)) break;
    }
    return 0;
}

std::string timeseriesbuffer::ColumnsText() const {
    std::string t = "its first row (line " + std::to_string(resumeLineOfFirstRow_) + ") holds " +
                    std::to_string(columns_) + (columns_ == 1 ? " value" : " values") + " after the date";
    if (!firstRowStop_.empty())
        t += ", then \"" + firstRowStop_ + "\", which is no number (a unit word or a decimal comma? the values are "
             "numbers alone, with a decimal point)";
    return t;
}

// Gives an empty text when no error was recorded. If the file cannot be opened again, the message
// still comes, with an empty quotation.
std::string timeseriesbuffer::ErrorText() const {
    if (errorLine_ == 0) return std::string();
    // The line as written (its first 120 characters), read again for the message.
    std::string text;
    if (FILE* f = std::fopen(fileName_.c_str(), "rb")) {
        long line = 1;
        int c;
        while (line < errorLine_ && (c = std::fgetc(f)) != EOF)
            if (c == '\n') ++line;
        while ((c = std::fgetc(f)) != EOF && c != '\n' && text.size() < 120)
            if (c != '\r') text.push_back(c == '\t' ? ' ' : static_cast<char>(c));
        std::fclose(f);
    }
    std::string t = "line " + std::to_string(errorLine_) + " (\"" + text + "\") cannot be read: ";
    // An empty word means that the reader found no further word in the row.
    if (errorWord_.empty())
        return t + "the file ends inside the row (a row holds the date and " + std::to_string(columns_) + " values)";
    return t + "\"" + errorWord_ + "\" is no number where a row holds the date and " + std::to_string(columns_) +
           " values (numbers alone, with a decimal point: no unit word after a value, no decimal comma)";
}

void timeseriesbuffer::SetCursor(int index) {
    // Other positions are ignored. -1 stands before the first record, so a following Next makes
    // record 0 current.
    if (index >= -1 && index <= recordCount_) cursor_ = index;
}

void timeseriesbuffer::Next() {
    if (cursor_ < recordCount_ - 1) {
        ++cursor_;
        return;
    }
    // The last block has been used up, so the state turns to PAST_END while the cursor stays on
    // the last record.
    if (state_ != OK) {
        state_ = PAST_END;
        return;
    }
    // Keep the current record: a block without records leaves it current.
    const bool had = HasRecord();
    // Copies are needed because FillBuffer writes the new block over the same arrays.
    int64_t d[4] = {0, 0, 0, 0};
    std::vector<double> v;
    long line = 0;
    if (had) {
        std::copy_n(&dates_[4ull * cursor_], 4, d);
        v.assign(values_.begin() + static_cast<long>(columns_) * cursor_,
                 values_.begin() + static_cast<long>(columns_) * (cursor_ + 1));
        line = lines_[cursor_];
    }
    FillBuffer();
    // Happens when the data ended exactly with the previous block, or when the next row cannot be
    // read. The saved record returns as record 0, so GetDate and GetValue go on giving the last
    // values.
    if (recordCount_ == 0) {
        if (had) {
            std::copy_n(d, 4, dates_.begin());
            std::copy(v.begin(), v.end(), values_.begin());
            lines_[0] = line;
            recordCount_ = 1;
            cursor_ = 0;
        } else {
            cursor_ = -1;
        }
        state_ = PAST_END;
    }
}

void timeseriesbuffer::GetDate(int* year, int* month, int* day, int* hour) const {
    if (!HasRecord()) {
        *year = *month = *day = *hour = static_cast<int>(kMissing);
        return;
    }
    // Each record takes four entries: year, month, day and hour.
    const int64_t* d = &dates_[4ull * cursor_];
    *year = static_cast<int>(d[0]);
    *month = static_cast<int>(d[1]);
    *day = static_cast<int>(d[2]);
    *hour = static_cast<int>(d[3]);
}

double timeseriesbuffer::GetValue(int column) const {
    // Columns count from 0. One outside the table gives the missing value, like a cursor without a
    // record.
    if (!HasRecord() || column < 0 || column >= columns_) return kMissing;
    // The values of one record lie side by side, so a record starts at columns_ * cursor_.
    return values_[static_cast<size_t>(columns_) * cursor_ + column];
}

// Line numbers start at 1, so 0 can stand for "no record".
long timeseriesbuffer::CurrentLine() const { return HasRecord() ? lines_[cursor_] : 0; }

void timeseriesbuffer::FreeBuffer() {
    dates_.clear();
    // clear alone keeps the capacity; shrink_to_fit asks for the memory to be given back.
    dates_.shrink_to_fit();
    values_.clear();
    values_.shrink_to_fit();
    lines_.clear();
    lines_.shrink_to_fit();
    // Set together with the cursor so that no index into the emptied arrays is left.
    recordCount_ = 0;
    cursor_ = -1;
}
