// The program's single message sink: console plus the XML diagnostics file.
#pragma once

#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <ostream>
#include <string>

// Level of an entry, given by the prefix of its first text piece.
enum messagelevel {
    MSG_FATAL = 0,
    MSG_ERROR = 1,
    MSG_WARNING = 2,
    MSG_INFO = 3,
    MSG_DEBUG = 4,
    MSG_SKIP = 5
};

class messagestream {
public:
    // fileName empty selects "Pluvo_Diag.xml". console defaults to std::cout.
    messagestream(const std::string& fileName, int maxLevel, std::ostream* console = nullptr);
    ~messagestream();
    messagestream(const messagestream&) = delete;
    messagestream& operator=(const messagestream&) = delete;

    messagestream& operator<<(const char* text);
    messagestream& operator<<(const std::string& text) { return *this << text.c_str(); }
    messagestream& operator<<(char c);
    messagestream& operator<<(int v) { return value(v); }
    messagestream& operator<<(long v) { return value(v); }
    messagestream& operator<<(long long v) { return value(v); }
    messagestream& operator<<(unsigned int v) { return value(v); }
    messagestream& operator<<(unsigned long v) { return value(v); }
    messagestream& operator<<(float v) { return value(v); }
    messagestream& operator<<(double v) { return value(v); }
    messagestream& operator<<(const void* p) { return value(p); }
    // The standard width manipulator (std::setw) applies to the next output of both streams.
    messagestream& operator<<(decltype(std::setw(0)) w);

    const std::string& FileName() const { return fileName_; }
    // Whether a write to the diagnostics file failed (a full disk, a device such as
    // /dev/full), and the system's error number then; the file takes nothing after it.
    bool FileFailed() const { return fileFailed_; }
    int FileErrno() const { return fileErrno_; }
    int MaxLevel() const { return maxLevel_; }
    int ProcessRank() const { return rank_; }
    // Escaped form of the latest text piece (what went or would go to the file).
    const std::string& LastFileText() const { return lastFileText_; }

    // The first bytes of every diagnostics file.
    static std::string FileStart();
    // Escaping applied to text pieces before they go into the XML attribute.
    static std::string EscapeForFile(const std::string& text);
    // Level of a prefix at position 0 of text, or -1 when there is none; prefixLen receives its length.
    static int PrefixLevel(const char* text, size_t* prefixLen);

private:
    template <class T>
    messagestream& value(const T& v);
    void openEntryForValue();
    void writeLineHead();
    void closeOpenLine();
    bool fileOk() const { return rank_ == 0 && file_.is_open() && file_.good(); }
    void writeStampLine(const char* what);
    // Notes a failed write of the file; after the start, says so once on the console.
    void checkFile();

    int rank_ = 0;
    int processCount_ = 1;
    std::ofstream file_;
    std::ostream* console_;
    bool atEntryStart_ = true;
    bool suppressed_ = false;
    bool lineWritten_ = false;   // the open entry's line head went to the file
    int currentLevel_ = 0;
    std::string lastFileText_;
    std::string fileName_;
    int maxLevel_;
    bool started_ = false;     // the file's head has been written
    bool fileFailed_ = false;
    int fileErrno_ = 0;
};

template <class T>
messagestream& messagestream::value(const T& v) {
    if (rank_ == 0) *console_ << v;
    openEntryForValue();
    if (fileOk() && !suppressed_) file_ << v;
    return *this;
}
