#include "framework/controlfile.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "framework/string_utils.h"

namespace {
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

bool controlfile::open(const std::string& name) {
    close();
    std::ifstream in(name, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    data_ = ss.str();
    name_ = name;
    open_ = true;
    rewind();
    return true;
}

void controlfile::close() {
    data_.clear();
    data_.shrink_to_fit();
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
    if (pos_ - start > MAX_LINE) return TOO_LONG;
    token.assign(data_, start, pos_ - start);
    return OK;
}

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

controlfile::Status controlfile::readLine(std::string& line) {
    if (pos_ >= data_.size()) {
        eof_ = true;
        line.clear();
        return AT_END;
    }
    tokenLine_ = line_;
    return skipRestOfLine(&line);
}
