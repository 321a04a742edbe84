/*
 * Scans white-space separated text from a C file through one buffer, and finds the line where the
 * values of a text grid stop matching its header. Word, Number and AtEnd all begin by skipping
 * white space and share the window from pos_ to end_, which Ensure refills. Bytes before pos_ are
 * used up and may be overwritten by the next refill, so a pointer into the buffer holds only until
 * then. DescribeValueLines works apart from the scanner: it opens the file itself by its path and
 * returns message text.
 */
#include "framework/gridfile_io.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace gridfile {

namespace {
constexpr size_t kBufferSize = 1 << 18;
// Bytes kept available ahead of a number; a number that runs to the end of this
// window (without the file ending) is taken as unreadable rather than cut in two.
constexpr size_t kNumberWindow = 4096;

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

textscanner::textscanner(FILE* f) : f_(f), buf_(new char[kBufferSize]), size_(kBufferSize) {}

void textscanner::Ensure(size_t want) {
    if (end_ - pos_ >= want || eof_) return;
    // Unread bytes move to the front to make room, which changes pos_; callers take their pointers
    // and offsets after this call.
    if (pos_ > 0) {
        std::memmove(buf_.get(), buf_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < size_ && end_ - pos_ < want && !eof_) {
        size_t n = std::fread(buf_.get() + end_, 1, size_ - end_, f_);
        if (n == 0) eof_ = true;
        end_ += n;
    }
}

bool textscanner::SkipSpace() {
    for (;;) {
        while (pos_ < end_ && isSpace(buf_[pos_])) ++pos_;
        if (pos_ < end_) return true;
        Ensure(1);
        if (pos_ >= end_) return false;
    }
}

bool textscanner::AtEnd() {
    if (!SkipSpace()) return true;
    if (buf_[pos_] != '\x1a') return false;
    ++pos_;
    return !SkipSpace();
}

bool textscanner::Word(std::string& word) {
    word.clear();
    if (!SkipSpace()) return false;
    for (;;) {
        size_t start = pos_;
        while (pos_ < end_ && !isSpace(buf_[pos_])) ++pos_;
        // The piece is saved before Ensure reuses the buffer, so a word may straddle two fills.
        word.append(buf_.get() + start, pos_ - start);
        if (word.size() > kMaxWord) return false;
        if (pos_ < end_) return true;
        Ensure(1);
        if (pos_ >= end_) return true;
    }
}

bool textscanner::Number(double& value) {
    if (!SkipSpace()) return false;
    Ensure(kNumberWindow);
    const char* first = buf_.get() + pos_;
    const char* last = buf_.get() + end_;
    const char* p = first;
    // std::from_chars takes no leading plus, so it is stepped over here. "+-5" is refused, since
    // the rest would otherwise read as -5.
    if (*p == '+') {
        ++p;
        if (p < last && *p == '-') return false;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, last, v, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return false;
    if (ptr == last && !eof_) return false;  // longer than the window
    if (ec == std::errc::result_out_of_range) {
        // overflow to infinity, underflow towards zero, as strtod gives them
        std::string text(first, ptr);
        // std::from_chars leaves v unchanged when out of range; strtod needs the zero-terminated
        // copy.
        v = std::strtod(text.c_str(), nullptr);
    }
    value = v;
    pos_ += static_cast<size_t>(ptr - first);
    return true;
}

std::string DescribeValueLines(const std::string& path, int headerWords, long perLine, long rows) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    long lineNo = 0;
    int header = headerWords;
    long valueLines = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1 && line.size() >= 3 &&
            ByteOrderMark(reinterpret_cast<const unsigned char*>(line.data()), line.size()))
            line.erase(0, 3);
        long words = 0;
        bool inWord = false;
        for (char ch : line) {
            const bool space = isSpace(ch);
            if (!space && !inWord) {
                // Header words are counted off across lines, however they are laid out; values on
                // the line that ends the header count as a row.
                if (header > 0) --header;
                else ++words;
            }
            inWord = !space;
        }
        if (header > 0 || words == 0) continue;
        if (words != perLine)
            return "; line " + std::to_string(lineNo) + " holds " + std::to_string(words) +
                   " values where each row holds " + std::to_string(perLine);
        if (++valueLines > rows)
            return "; line " + std::to_string(lineNo) + " is row " + std::to_string(valueLines) + " of " +
                   std::to_string(perLine) + " values";
    }
    return {};
}

}  // namespace gridfile
