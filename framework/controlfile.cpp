/*
 * Loads a whole control file into memory and hands it out as tokens, rests of lines and look-ahead
 * searches, translating line numbers of the compiled copy into those of its source. A registry
 * under one mutex maps each compiled name to its source; it must be filled before open, which
 * fetches the entry once and keeps it. Read position and line counter move together in the reading
 * methods, while the const searches start from them and leave them alone. A controlfile object has
 * no lock of its own.
 */
#include "framework/controlfile.h"

#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "framework/number_parse.h"
#include "framework/string_utils.h"

namespace {
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Guards both maps below. Their accessors do not take it, so a caller must hold it for as long as
// it uses the returned reference.
std::mutex sourcesLock;
std::map<std::string, std::shared_ptr<const controlsource>>& sources() {
    static std::map<std::string, std::shared_ptr<const controlsource>> m;
    return m;
}
// Sections named as present twice, per compiled control file.
std::map<std::string, std::set<std::string>>& warnedSections() {
    static std::map<std::string, std::set<std::string>> m;
    return m;
}
// Returns a shared pointer, so an entry stays alive for its holder after the lock is released,
// even if the name is registered again.
std::shared_ptr<const controlsource> findSource(const std::string& compiledName) {
    std::lock_guard<std::mutex> lock(sourcesLock);
    auto it = sources().find(compiledName);
    return it == sources().end() ? nullptr : it->second;
}
}  // namespace

void RegisterControlSource(const std::string& compiledName, const std::string& sourceName,
                           std::vector<long> sourceLines) {
    auto s = std::make_shared<controlsource>(controlsource{sourceName, std::move(sourceLines)});
    std::lock_guard<std::mutex> lock(sourcesLock);
    sources()[compiledName] = std::move(s);
    // A newly registered copy starts with no warnings given, so its duplicate sections are
    // reported again.
    warnedSections().erase(compiledName);
}

bool FirstWarningOfSection(const std::string& compiledName, const std::string& section) {
    std::lock_guard<std::mutex> lock(sourcesLock);
    // insert reports true only when the section was not in the set, that is, on the first call for
    // this pair.
    return warnedSections()[compiledName].insert(section).second;
}

std::string LeadingNumberWords(const std::string& text) {
    std::string out;
    size_t p = 0;
    while (true) {
        while (p < text.size() && isSpace(text[p])) ++p;
        size_t e = p;
        while (e < text.size() && !isSpace(text[e])) ++e;
        double v = 0;
        // Ends at the end of the text or at the first word that is no finite number: "3 4.5 abc 7"
        // gives "3 4.5".
        if (e == p || !ParseFiniteNumber(text.data() + p, text.data() + e, v)) break;
        if (!out.empty()) out += ' ';
        out.append(text, p, e - p);
        p = e;
    }
    return out;
}

std::string Trimmed(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

std::string ControlSourceName(const std::string& compiledName) {
    auto s = findSource(compiledName);
    return s ? s->sourceName : compiledName;
}

std::string ControlCopyText(const std::string& compiledName) {
    auto s = findSource(compiledName);
    return s ? compiledName + " (the working copy of " + s->sourceName + ")" : compiledName;
}

long ControlSourceLine(const std::string& compiledName, long line) {
    auto s = findSource(compiledName);
    // A line outside the map is returned unchanged, unlike in controlfile::sourceLine, which
    // counts on past the end.
    if (!s || line < 1 || static_cast<size_t>(line) > s->sourceLines.size()) return line;
    return s->sourceLines[static_cast<size_t>(line - 1)];
}

long controlfile::sourceLine(long line) const {
    if (!source_ || line < 1) return line;
    const std::vector<long>& m = source_->sourceLines;
    // A position after the last line (the end of the file) maps past the last source line.
    if (static_cast<size_t>(line) > m.size()) return m.empty() ? line : m.back() + (line - static_cast<long>(m.size()));
    return m[static_cast<size_t>(line - 1)];
}

bool controlfile::open(const std::string& name) {
    // Closing first means that a failed open leaves the object closed and empty, not with the
    // previous file's data.
    close();
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    data_ = ss.str();
    name_ = name;
    source_ = findSource(name);
    open_ = true;
    rewind();
    return true;
}

void controlfile::close() {
    data_.clear();
    data_.shrink_to_fit();
    source_.reset();
    open_ = false;
    eof_ = false;
    pos_ = 0;
    line_ = 1;
}

void controlfile::rewind() {
    pos_ = 0;
    line_ = 1;
    tokenLine_ = 0;
    eof_ = false;
}

// A token ending exactly at the end of the data sets the end flag but still returns OK; the next
// call returns AT_END.
controlfile::Status controlfile::readToken(std::string& token) {
    token.clear();
    while (pos_ < data_.size() && isSpace(data_[pos_])) {
        if (data_[pos_] == '\n') ++line_;
        ++pos_;
    }
    if (pos_ >= data_.size()) {
        eof_ = true;
        return AT_END;
    }
    tokenLine_ = line_;
    size_t start = pos_;
    while (pos_ < data_.size() && !isSpace(data_[pos_])) ++pos_;
    if (pos_ >= data_.size()) eof_ = true;
    // The position is already behind the long token, so reading can go on after it; token stays
    // empty.
    if (pos_ - start > MAX_LINE) return TOO_LONG;
    token.assign(data_, start, pos_ - start);
    return OK;
}

// Starts at the read position, so after a token it takes what follows on that line. Directly
// before a line break the rest is empty and only the line advances. TOO_LONG still fills rest and
// moves on.
controlfile::Status controlfile::skipRestOfLine(std::string* rest) {
    if (pos_ >= data_.size()) {
        eof_ = true;
        if (rest) rest->clear();
        return AT_END;
    }
    tokenLine_ = line_;
    size_t nl = data_.find('\n', pos_);
    size_t end = nl == std::string::npos ? data_.size() : nl;
    // Only the part of the line before the token counts together with the rest, but
    // a remainder beyond the limit is already a line that is too long.
    Status st = end - pos_ > MAX_LINE ? TOO_LONG : OK;
    if (rest) {
        rest->assign(data_, pos_, end - pos_);
        // The file is read in binary mode, so the carriage return of a Windows line end is still
        // there.
        if (!rest->empty() && rest->back() == '\r') rest->pop_back();
    }
    if (nl == std::string::npos) {
        pos_ = data_.size();
        eof_ = true;
    } else {
        pos_ = nl + 1;
        ++line_;
    }
    return st;
}

std::string controlfile::peekRestOfLine() const {
    if (pos_ >= data_.size()) return "";
    const size_t nl = data_.find('\n', pos_);
    std::string rest = data_.substr(pos_, (nl == std::string::npos ? data_.size() : nl) - pos_);
    if (!rest.empty() && rest.back() == '\r') rest.pop_back();
    return rest;
}

controlfile::Status controlfile::readLine(std::string& line) {
    if (pos_ >= data_.size()) {
        eof_ = true;
        line.clear();
        return AT_END;
    }
    tokenLine_ = line_;
    return skipRestOfLine(&line);
}

namespace {
// First word of the line [b, e) of text.
std::string firstWord(const std::string& text, size_t b, size_t e) {
    while (b < e && isSpace(text[b])) ++b;
    size_t w = b;
    while (w < e && !isSpace(text[w])) ++w;
    return text.substr(b, w - b);
}
// Only the outer brackets are tested, so "[]" counts as a section name too.
bool isSectionName(const std::string& word) { return word.size() >= 2 && word.front() == '[' && word.back() == ']'; }
}  // namespace

controlfile::textline controlfile::nextLineStartingWith(const std::string& word) const {
    // Start at the line after the read position when it stands inside a line.
    size_t b = pos_;
    long line = line_;
    if (b > 0 && b <= data_.size() && data_[b - 1] != '\n') {
        const size_t nl = data_.find('\n', b);
        if (nl == std::string::npos) return {0, ""};
        b = nl + 1;
        ++line;
    }
    while (b < data_.size()) {
        size_t nl = data_.find('\n', b);
        const size_t e = nl == std::string::npos ? data_.size() : nl;
        if (firstWord(data_, b, e) == word) {
            std::string text = data_.substr(b, e - b);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            return {sourceLine(line), text};
        }
        if (nl == std::string::npos) break;
        b = nl + 1;
        ++line;
    }
    return {0, ""};
}

// Unlike the search above, this begins at the read position itself, so the unread rest of a
// started line is included. Blank lines are left out but still counted.
std::vector<controlfile::textline> controlfile::linesBeforeNextSection() const {
    std::vector<textline> out;
    size_t b = pos_;
    long line = line_;
    while (b < data_.size()) {
        size_t nl = data_.find('\n', b);
        const size_t e = nl == std::string::npos ? data_.size() : nl;
        const std::string word = firstWord(data_, b, e);
        if (isSectionName(word)) break;
        if (!word.empty()) {
            std::string text = data_.substr(b, e - b);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            out.push_back({sourceLine(line), text});
        }
        if (nl == std::string::npos) break;
        b = nl + 1;
        ++line;
    }
    return out;
}
