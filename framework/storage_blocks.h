// Reading the storage content file: one line at a time, and the search for a module's
// block (the line that names it), shared by the modules that keep a block there.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "framework/messagestream.h"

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

// Opens the storage content file at path and reads on past the line naming block. When
// the file cannot be opened or holds no such block, gives the WARNING (reader names who
// reads, as " for the vegetation grids"; consequence says what starts afresh) and
// returns nullptr; lineNo counts the lines read.
inline std::FILE* OpenStorageBlock(const std::string& path, const char* block, const std::string& reader,
                                   const char* consequence, messagestream* msg, long* lineNo) {
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) {
        *msg << "WARNING: error opening storage content file " << path << reader << consequence << "[end-entry]";
        return nullptr;
    }
    if (!SeekStorageBlock(f, block, lineNo)) {
        std::fclose(f);
        *msg << "WARNING: no block " << block << " in the storage content file " << path << consequence
             << "[end-entry]";
        return nullptr;
    }
    return f;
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
