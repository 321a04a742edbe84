// Reader of the compiled control file: whitespace-separated values, one per line,
// the rest of each line a free comment. Tracks line numbers for error messages and
// enforces the line limit instead of overflowing buffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Where the lines of a compiled control file came from: line i (from 1) of the
// compiled file is line sourceLines[i - 1] of the user's file. The control-file
// compiler registers it; every reader of the compiled file names the user's file
// and line in its messages.
struct controlsource {
    std::string sourceName;
    std::vector<long> sourceLines;
};
void RegisterControlSource(const std::string& compiledName, const std::string& sourceName,
                           std::vector<long> sourceLines);
// The user's file a compiled control file came from (the name itself when unknown).
std::string ControlSourceName(const std::string& compiledName);
// A compiled control file as messages name it: "c.txt.$$$ (the working copy of c.txt)".
std::string ControlCopyText(const std::string& compiledName);
// The user's line of line `line` of a compiled control file (line itself when unknown).
long ControlSourceLine(const std::string& compiledName, long line);
// True the first time it is asked for a section of a control file since that file was
// compiled: a section present twice is named once.
bool FirstWarningOfSection(const std::string& compiledName, const std::string& section);

// The words at the start of text that are numbers, joined by one blank ("" when the
// first word is none): values written beyond the end of a row.
std::string LeadingNumberWords(const std::string& text);
// text without the blanks at its ends.
std::string Trimmed(const std::string& text);

class controlfile {
public:
    enum Status { OK = 0, AT_END = 1, TOO_LONG = 2 };

    bool open(const std::string& name);
    void close();
    bool isOpen() const { return open_; }
    // The user's control file (the file opened when it is no compiled copy).
    const std::string& name() const { return source_ ? source_->sourceName : name_; }
    // The file opened.
    const std::string& path() const { return name_; }

    void rewind();
    // True once a read has run into the end of the file (as feof()).
    bool eof() const { return eof_; }
    // Next whitespace-delimited token; AT_END when the file ends first, TOO_LONG for a
    // token of more than 1200 characters (the token is then skipped).
    Status readToken(std::string& token);
    // The rest of the current line after the last token (without its line end).
    Status skipRestOfLine(std::string* rest = nullptr);
    // Whole next line (without its line end).
    Status readLine(std::string& line);
    // The rest of the current line without reading it (without its line end).
    std::string peekRestOfLine() const;
    // The next character without reading it; -1 at the end of the file.
    int peek() const { return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_]) : -1; }
    // 1-based number of the line the read position is on, in the user's file.
    long lineNumber() const { return sourceLine(line_); }
    // Line of the token or line read last, in the user's file.
    long tokenLine() const { return sourceLine(tokenLine_); }

    // A line after the read position, in the user's file, with its text.
    struct textline {
        long line;
        std::string text;
    };
    // The first line after the read position whose first word is word (line 0 when
    // there is none). The read position stays.
    textline nextLineStartingWith(const std::string& word) const;
    // The lines from the read position up to the next section name (a line whose first
    // word is "[...]") or the end of the file that hold more than blanks. The read
    // position stays.
    std::vector<textline> linesBeforeNextSection() const;

private:
    long sourceLine(long line) const;
    std::string name_;
    std::shared_ptr<const controlsource> source_;
    std::string data_;
    size_t pos_ = 0;
    long line_ = 1;
    long tokenLine_ = 0;
    bool open_ = false;
    bool eof_ = false;
};
