/*
 * Writes every message piece to the console and, escaped, into the XML diagnostics file, where one
 * entry becomes one line element. A piece with a level prefix starts an entry and closes one still
 * open, later pieces and values continue it, and the end marker finishes it. The level of the
 * entry against the maximum level decides whether the file takes it; the console copy does not
 * depend on the level. The flags for entry start, written line head and suppression carry this
 * state from one call to the next. The closing tag of the file is written by the destructor.
 */
#include "messagestream.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

namespace {

const char* const kDefaultName = "Pluvo_Diag.xml";
const char* const kEndEntry = "[end-entry]";
// Must equal the length of kEndEntry, because the marker is cut off by this count from the end of
// a piece.
const size_t kEndEntryLen = 11;

struct Prefix {
    const char* text;
    int level;
};
// The blank after the colon belongs to the prefix. No prefix begins another, so their order here
// does not matter.
const Prefix kPrefixes[] = {{"FATAL: ", MSG_FATAL},     {"ERROR: ", MSG_ERROR}, {"WARNING: ", MSG_WARNING},
                            {"INFO: ", MSG_INFO},       {"DEBUG: ", MSG_DEBUG}, {"SKIP: ", MSG_SKIP}};

const char* const kPiNamespace = "http://www.wldelft.nl/fews/PI";
const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kSchemaFile = "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Going on behind the inserted text keeps the "&" of "&amp;" from being replaced again
        // without end. An empty from would never finish.
        pos += to.size();
    }
}

// Characters that XML 1.0 does not allow (C0 controls other than tab, newline and
// carriage return) and bytes that are not valid UTF-8 become '?', so the file stays
// well-formed whatever a message echoes from an input file.
std::string sanitizeUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += '?';
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A stray continuation byte, or a lead byte of 0xF8 and above, matches none of the
        // patterns; len stays 0 and the byte is refused.
        int len = 0;
        unsigned int cp = 0;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) {
            // reject overlong forms, surrogates and values beyond Unicode
            if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp == 0xFFFE || cp == 0xFFFF)
                ok = false;
        }
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            // Just one byte is given up, so a good character behind a broken one survives: the
            // bytes C3 41 become "?A".
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string localStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tmv);
    return buf;
}

}  // namespace

std::string messagestream::FileStart() { return "<?xml version='1.0' encoding='UTF-8'?>\n"; }

int messagestream::PrefixLevel(const char* text, size_t* prefixLen) {
    for (const Prefix& p : kPrefixes) {
        size_t len = std::strlen(p.text);
        if (std::strncmp(text, p.text, len) == 0) {
            if (prefixLen) *prefixLen = len;
            return p.level;
        }
    }
    // Length 0 lets callers cut off the prefix without testing whether there was one.
    if (prefixLen) *prefixLen = 0;
    return -1;
}

std::string messagestream::EscapeForFile(const std::string& text) {
    std::string s = sanitizeUtf8(text);
    // The ampersand has to come first, or those of the entities put in below would be escaped too.
    replaceAll(s, "&", "&amp;");
    replaceAll(s, "\n", ";");
    replaceAll(s, "<", "&lt;");
    replaceAll(s, ">", "&gt;");
    replaceAll(s, "'", "&apos;");
    replaceAll(s, "\"", "&quot;");
    // Longer runs of hyphens shrink to two, one hyphen per pass: "-----" ends as "--".
    size_t pos;
    while ((pos = s.find("---")) != std::string::npos) s.erase(pos, 1);
    // The last eleven characters are cut, so the marker has to stand at the very end of the piece.
    // The text put in its place ends the attribute and the element.
    if (s.find(kEndEntry) != std::string::npos && s.size() >= kEndEntryLen) {
        s.erase(s.size() - kEndEntryLen);
        s += "\"/>";
    }
    return s;
}

// Tries the given name, then the default name in the working directory, and throws 320 when
// neither can be opened.
messagestream::messagestream(const std::string& fileName, int maxLevel, std::ostream* console)
    : console_(console ? console : &std::cout), fileName_(fileName.empty() ? kDefaultName : fileName),
      maxLevel_(maxLevel) {
    if (rank_ != 0) return;
    file_.open(fileName_, std::ios::out | std::ios::trunc);
    if (!file_.is_open()) {
        *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") "
                  << "\n ----- Warning -----\n error opening diagnostics output file " << fileName_ << "\n";
        *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") "
                  << "\nusing default name " << kDefaultName
                  << " in actual working directory\n -------------------\n\n"
                  << "\n";
        file_.clear();
        fileName_ = kDefaultName;
        file_.open(fileName_, std::ios::out | std::ios::trunc);
        if (!file_.is_open()) {
            *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") "
                      << "Error opening diagnostics output file " << fileName_ << "\n";
            console_->flush();
            throw 320;
        }
    }
    file_ << FileStart();
    file_ << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n";
    file_ << "xmlns:xsi=\"" << kXsiNamespace << "\" \n";
    file_ << "xsi:schemaLocation=\"" << kPiNamespace << " " << kSchemaFile << "\">\n";
    writeStampLine("Pluvo start at ");
    // Flushing brings a full disk to light here instead of at some later entry.
    file_.flush();
    // A file that takes not even its head (a full disk, /dev/full) is the caller's to
    // refuse: FileFailed() tells it.
    checkFile();
    // Set after the check, so a failure while writing the head is recorded without a console
    // message.
    started_ = true;
}

void messagestream::checkFile() {
    // The first failure is final: fileFailed_ ends later calls here, which keeps the console
    // message to one.
    if (fileFailed_ || rank_ != 0 || !file_.is_open() || file_.good()) return;
    // Saved at once, before another library call can change errno.
    fileErrno_ = errno;
    fileFailed_ = true;
    if (!started_) return;
    *console_ << "ERROR: the diagnostics file " << fileName_ << " cannot be written"
              << (fileErrno_ != 0 ? std::string(" (") + std::strerror(fileErrno_) + ")" : std::string())
              << "; the entries from here on go to the console only" << std::endl;
}

messagestream::~messagestream() {
    if (!fileOk()) return;
    closeOpenLine();
    // Closing the open line flushes the file and can itself fail, hence the second test.
    if (!fileOk()) return;
    writeStampLine("Pluvo finished at ");
    file_ << "</Diag>\n";
    file_.close();
}

void messagestream::writeStampLine(const char* what) {
    file_ << "\t<line level=\"3\" description= \"" << what << localStamp() << "\"/>\n";
}

void messagestream::writeLineHead() {
    if (fileOk() && !suppressed_) {
        // The quote of the description stays open; the pieces that follow are written inside it.
        file_ << "\t<line level=\"" << currentLevel_ << "\" description= \"";
        lineWritten_ = true;
    }
}

void messagestream::closeOpenLine() {
    // Without lineWritten_, a suppressed entry would get an end without a beginning.
    if (!atEntryStart_ && lineWritten_ && fileOk()) {
        file_ << "\"/>\n";
        file_.flush();
        checkFile();
    }
    lineWritten_ = false;
    atEntryStart_ = true;
}

messagestream& messagestream::operator<<(const char* text) {
    if (!text) text = "(null)";
    std::string t(text);
    const bool endsEntry = t.find(kEndEntry) != std::string::npos;

    // Console copy: without the end marker and without the level prefix.
    std::string console = t;
    if (endsEntry && console.size() >= kEndEntryLen) console.erase(console.size() - kEndEntryLen);
    size_t plen = 0;
    if (PrefixLevel(console.c_str(), &plen) >= 0) console.erase(0, plen);
    if (!console.empty() && rank_ == 0) *console_ << console;

    // Entry handling on the full text.
    int level = PrefixLevel(t.c_str(), &plen);
    if (level >= 0) {
        currentLevel_ = level;
        // Closed before suppressed_ changes, since the open line belongs to the previous entry.
        if (!atEntryStart_) closeOpenLine();
        suppressed_ = (level == MSG_SKIP) || (maxLevel_ < currentLevel_);
    } else {
        // An entry that begins without a prefix counts as DEBUG, so with a maximum level of 3 it
        // goes to the console but not to the file.
        if (atEntryStart_) currentLevel_ = MSG_DEBUG;
        suppressed_ = maxLevel_ < currentLevel_;
    }
    if (atEntryStart_) {
        lineWritten_ = false;
        writeLineHead();
        atEntryStart_ = false;
    }
    // Escaped even when suppressed, because LastFileText() also reports what would have been
    // written.
    lastFileText_ = EscapeForFile(t.substr(plen));
    if (fileOk() && !suppressed_) file_ << lastFileText_;

    if (endsEntry) {
        *console_ << "\n";
        console_->flush();
        // EscapeForFile has already turned the marker into the element's end, so a line break is
        // all that is left to write.
        if (fileOk() && !suppressed_) {
            file_ << "\n";
            file_.flush();
            checkFile();
        }
        atEntryStart_ = true;
        suppressed_ = false;
        lineWritten_ = false;
    }
    return *this;
}

// Values carry no prefix: at an entry start they open a DEBUG entry, otherwise they follow the
// level of the open one.
void messagestream::openEntryForValue() {
    if (atEntryStart_) {
        currentLevel_ = MSG_DEBUG;
        suppressed_ = maxLevel_ < MSG_DEBUG;
        lineWritten_ = false;
        writeLineHead();
        atEntryStart_ = false;
    } else {
        suppressed_ = maxLevel_ < currentLevel_;
    }
    lastFileText_.clear();
}

messagestream& messagestream::operator<<(char c) {
    if (rank_ == 0) *console_ << c;
    openEntryForValue();
    // A single character still has to keep the attribute well-formed.
    if (fileOk() && !suppressed_) file_ << EscapeForFile(std::string(1, c));
    return *this;
}

messagestream& messagestream::operator<<(decltype(std::setw(0)) w) {
    if (rank_ == 0) *console_ << w;
    // The entry is opened before the width is set, or the line head would use the width up instead
    // of the next value.
    openEntryForValue();
    if (fileOk() && !suppressed_) file_ << w;
    return *this;
}
