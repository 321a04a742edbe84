// Reading the storage content file: one line at a time, and the search for a module's
// block (the line that names it), shared by the modules that keep a block there.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The next line without its line end; false at the end of the file.
inline bool ReadTextLine(std::FILE* f, std::string& line) {
    line.clear();
    int ch;
    while ((ch = std::fgetc(f)) != EOF && ch != '\n') line.push_back(static_cast<char>(ch));
    return ch != EOF || !line.empty();
}

// Reads on to the first line holding name; lineNo (when given) counts the lines read.
// False when the file ends first.
inline bool SeekStorageBlock(std::FILE* f, const char* name, long* lineNo = nullptr) {
    std::string line;
    while (ReadTextLine(f, line)) {
        if (lineNo) ++*lineNo;
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// Whitespace-separated words of a line, up to the label in parentheses.
inline std::vector<std::string> StorageLineWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size() || line[i] == '(') break;
        const size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        words.push_back(line.substr(b, i - b));
    }
    return words;
}
