#include "framework/known_names.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool KeyChar(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != ';' && c != '{' && c != '}' && c != '(' &&
           c != ')' && c != '=' && c != ',';
}

}  // namespace

size_t EditDistance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::string ClosestName(const std::string& word, const std::vector<std::string>& names) {
    const std::string w = Lower(word);
    const size_t limit = std::min<size_t>(3, std::max<size_t>(1, word.size() / 4));
    std::string best;
    size_t bestDistance = limit + 1;
    for (const std::string& name : names) {
        if (name == word) continue;
        const size_t d = EditDistance(w, Lower(name));
        if (d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    return best;
}

std::string MeantText(const std::string& word, const std::vector<std::string>& names) {
    const std::string meant = ClosestName(word, names);
    return meant.empty() ? std::string() : " (did you mean " + meant + "?)";
}

std::vector<keyword> KeysBeforeEquals(const std::string& text) {
    std::vector<keyword> keys;
    for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
        size_t e = eq;
        while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
        size_t b = e;
        while (b > 0 && KeyChar(text[b - 1])) --b;
        // A unit label between the key and its '=' ("alpha [1/m] = 3.6") is read past.
        while (b < e && (text[b] == '[' || text[e - 1] == ']')) {
            e = b;
            while (e > 0 && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
            b = e;
            while (b > 0 && KeyChar(text[b - 1])) --b;
        }
        if (b < e) keys.push_back({text.substr(b, e - b), b});
    }
    return keys;
}
