// Helpers shared by the grid and stack writers and readers: owned C file handles,
// number formatting and a buffered scanner for the text forms.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace gridfile {

struct filecloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
// Closed at destruction unless released; Close reports a failing fclose.
using fileptr = std::unique_ptr<FILE, filecloser>;

// Closes an owned file; false when fclose reports an error.
inline bool Close(fileptr& f) {
    FILE* raw = f.release();
    return raw ? std::fclose(raw) == 0 : true;
}

// Large stdio buffer for the bulk reads and writes of grid files.
inline void UseLargeBuffer(FILE* f) { std::setvbuf(f, nullptr, _IOFBF, 1 << 20); }

// Removes a newly written file at destruction unless Keep was called, so that a
// failed write leaves no half-written file behind. Declare it before the fileptr
// so that the file is closed first.
class partialfile {
public:
    explicit partialfile(std::string path) : path_(std::move(path)) {}
    // A file written under the temporary name path and moved over final by Keep, so
    // that final is replaced only by a whole file.
    partialfile(std::string path, std::string final) : path_(std::move(path)), final_(std::move(final)) {}
    ~partialfile() {
        if (!keep_) std::remove(path_.c_str());
    }
    // False when the move into place fails (the temporary is then removed).
    bool Keep() {
        keep_ = final_.empty() || std::rename(path_.c_str(), final_.c_str()) == 0;
        return keep_;
    }
    partialfile(const partialfile&) = delete;
    partialfile& operator=(const partialfile&) = delete;

private:
    std::string path_, final_;
    bool keep_ = false;
};

// Closes a file written under guard's temporary name and moves it into place; false
// with the system's error number in error when the close (which writes the last
// buffered bytes, where a full disk often shows first) or the move fails.
inline bool CloseAndKeep(fileptr& f, partialfile& guard, int& error) {
    if (!Close(f) || !guard.Keep()) {
        error = errno;
        return false;
    }
    return true;
}

// Room for one formatted double.
constexpr int kNumberChars = 32;

// The C library's "%g": six significant digits, trailing zeros dropped.
inline char* FormatG(char* p, double v) {
    return std::to_chars(p, p + kNumberChars, v, std::chars_format::general, 6).ptr;
}
// The shortest text that reads back to the same double.
inline char* FormatExact(char* p, double v) { return std::to_chars(p, p + kNumberChars, v).ptr; }
inline std::string ExactText(double v) {
    char buf[kNumberChars];
    return std::string(buf, FormatExact(buf, v));
}

// The last n characters of text (all of it when shorter).
inline std::string LastChars(const std::string& text, size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

// Length of a UTF-8 byte-order mark at the start of bytes (3), or 0 without one.
inline size_t ByteOrderMark(const unsigned char* bytes, size_t size) {
    return size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
}

// Whether the four bytes begin an ASCII grid header: "ncol" or "NCOL", as the grid
// reader recognises the form (every reader of a grid header takes both).
inline bool BeginsAsciiGridHeader(const unsigned char* four) {
    return std::memcmp(four, "ncol", 4) == 0 || std::memcmp(four, "NCOL", 4) == 0;
}

// Where the values of a text grid run past the count its header gives: the first line
// after the header (of headerWords words) whose value count differs from perLine, as
// "; line L holds K values where each row holds N"; when every line holds perLine
// values but there are more than rows such lines, "; line L is row rows + 1 of N
// values"; empty otherwise.
std::string DescribeValueLines(const std::string& path, int headerWords, long perLine, long rows);

// Reads white-space separated words and numbers from a C file, like the "%s" and
// "%lf" conversions of scanf, but through a large buffer and std::from_chars.
class textscanner {
public:
    explicit textscanner(FILE* f);
    // Skips white space and reads the following run of non-white characters; false at
    // the end of the file or for a word longer than kMaxWord.
    bool Word(std::string& word);
    // Skips white space and converts the longest prefix that forms a decimal number
    // (optional sign, digits, point, exponent; also inf and nan); false when there is none.
    bool Number(double& value);
    // Skips white space; true when nothing else follows up to the end of the file (a
    // DOS end-of-file mark, Ctrl-Z, ends the text as well).
    bool AtEnd();

    static constexpr size_t kMaxWord = 4096;

private:
    // Makes at least want bytes available from pos_ unless the file ends first.
    void Ensure(size_t want);
    bool SkipSpace();

    FILE* f_;
    std::unique_ptr<char[]> buf_;  // not zeroed: only bytes read are looked at
    size_t size_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
};

}  // namespace gridfile
