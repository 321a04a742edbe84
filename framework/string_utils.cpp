/*
 * Prefixes, splits, searches and cuts text held in std::string; no function here keeps state or
 * calls another, and results go back through the caller's reference or as a position or count.
 */
#include "framework/string_utils.h"

void PrefixDirectory(const modelobject*, const char* directory, std::string& name) {
    if (!directory) return;
    if (!name.empty() && (name[0] == '/' || name[0] == '~')) return;
    name = std::string(directory) + name;
}

size_t SplitString(const std::string& text, const std::string& delimiters, std::vector<std::string>& list,
                   bool keepEmpty) {
    const size_t n = text.size();
    size_t p = text.find_first_not_of(delimiters);
    if (p == std::string::npos) {
        if (!keepEmpty) return list.size();
        // A text of delimiters alone enters the loop at its first one: "," gives one empty token
        // there and a second after the loop, while an empty text skips the loop and gets one.
        p = text.find_first_of(delimiters);  // npos for an empty text
        if (p == std::string::npos) p = n;
    }
    const bool quoteIsDelimiter = delimiters.find('"') != std::string::npos;
    while (p < n) {
        size_t e;
        if (text[p] == '"' && !quoteIsDelimiter) {
            e = n;
            for (size_t q = p + 1; q < n; ++q) {
                if (text[q] != '"') continue;
                // A quote after one backslash stays in the token; after two it closes the token.
                bool escaped = q >= 1 && text[q - 1] == '\\' && !(q >= 2 && text[q - 2] == '\\');
                if (!escaped) {
                    e = q + 1;
                    break;
                }
            }
        } else {
            e = text.find_first_of(delimiters, p);
            if (e == std::string::npos) e = n;
        }
        list.push_back(text.substr(p, e - p));
        if (e + 1 >= n) break;
        // Runs of delimiters collapse even with keepEmpty: "a,,b" gives a and b.
        p = text.find_first_not_of(delimiters, e + 1);
        if (p == std::string::npos) break;
    }
    if (keepEmpty && (text.empty() || delimiters.find(text.back()) != std::string::npos)) list.emplace_back();
    return list.size();
}

size_t StrPos(const std::string& text, const std::string& pattern) {
    size_t pos = text.find(pattern);
    return pos == std::string::npos ? 0 : pos;
}

std::string& KeepSubstring(std::string& buffer, long first, long span) {
    if (first < 0 || span < 0) return buffer;
    const size_t f = static_cast<size_t>(first);
    if (f >= buffer.size()) {
        buffer.clear();
        return buffer;
    }
    // first 2 and span 3 keep four characters: "abcdefgh" becomes "cdef"; substr stops at the end
    // of a shorter text.
    buffer = buffer.substr(f, static_cast<size_t>(span) + 1);
    return buffer;
}
