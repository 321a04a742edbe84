/*
 * Finds keys in control-file text that are misspelt, unknown or given more than once, and words
 * the warnings about them. KeysBeforeEquals picks out the word before each equals sign with its
 * position, and MisspeltAbsentKeys and KeySlips compare these words with the known names.
 * Suggestions come from ClosestName, which ranks names by EditDistance without regard to case.
 * These functions only return text; WarnLinesAfterBlank alone writes to the message stream, about
 * lines left unread after a blank line.
 */
#include "framework/known_names.h"

#include <algorithm>
#include <cctype>

#include "framework/controlfile.h"
#include "framework/messagestream.h"

namespace {

std::string Lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so a char above 127 goes
    // through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Square brackets count as key characters; KeysBeforeEquals relies on this to recognise a unit
// label as a word.
bool KeyChar(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != ';' && c != '{' && c != '}' && c != '(' &&
           c != ')' && c != '=' && c != ',';
}

}  // namespace

size_t EditDistance(const std::string& a, const std::string& b) {
    const size_t n = a.size(), m = b.size();
    // d[i][j] is the fewest edits that turn the first i characters of a into the first j of b. Row
    // and column 0 stand for the empty string: only insertions or deletions.
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours cost one edit instead of two, so "thtea" is 1 away from
            // "theta". A swapped pair is not edited again: "ca" to "abc" stays at 3.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::string ClosestName(const std::string& word, const std::vector<std::string>& names) {
    const std::string w = Lower(word);
    // Longer words may differ more: up to 7 characters allow one edit, 8 to 11 two, and 12 or more
    // three.
    const size_t limit = std::min<size_t>(3, std::max<size_t>(1, word.size() / 4));
    std::string best;
    size_t bestDistance = limit + 1;
    for (const std::string& name : names) {
        if (name == word) continue;
        const size_t d = EditDistance(w, Lower(name));
        // On a tie the earlier name in the list stays. A name that differs only in case has
        // distance 0 and wins.
        if (d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    // A name shortened by a few letters ("theta_r" for theta_res): the one name it begins.
    if (best.empty() && w.size() >= 4) {
        // The seven characters of "theta_r" allow one edit but "theta_res" is two away, so the
        // search above misses it. Here up to three missing characters at the end are accepted.
        int found = 0;
        for (const std::string& name : names) {
            const std::string n = Lower(name);
            if (n.size() > w.size() && n.size() <= w.size() + 3 && n.compare(0, w.size(), w) == 0 && ++found == 1)
                best = name;
        }
        // When several names begin with the word, none is suggested.
        if (found != 1) best.clear();
    }
    return best;
}

std::string MeantText(const std::string& word, const std::vector<std::string>& names) {
    const std::string meant = ClosestName(word, names);
    return meant.empty() ? std::string() : " (did you mean " + meant + "?)";
}

std::vector<std::string> MisspeltAbsentKeys(const std::string& text, const std::vector<std::string>& known) {
    const std::vector<keyword> words = KeysBeforeEquals(text);
    auto holds = [&](const std::string& key) {
        return std::any_of(words.begin(), words.end(), [&](const keyword& k) { return k.word == key; });
    };
    std::vector<std::string> slips;
    for (const keyword& k : words) {
        if (std::find(known.begin(), known.end(), k.word) != known.end()) continue;
        const std::string meant = ClosestName(k.word, known);
        // A slip is reported only when the key it resembles is absent: "alpah = 1" is reported for
        // a known alpha, but not when the text also sets alpha.
        if (!meant.empty() && !holds(meant))
            slips.push_back("\"" + k.word + "\" is no key (did you mean " + meant + "?)");
    }
    return slips;
}

std::vector<keyword> KeysBeforeEquals(const std::string& text) {
    std::vector<keyword> keys;
    for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
        // Only spaces and tabs are stepped over, not line ends, so an equals sign that starts a
        // line has no key.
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
        // The position is that of the key's first character in text. An equals sign with no word
        // before it, such as the second of "==", adds nothing.
        if (b < e) keys.push_back({text.substr(b, e - b), b});
    }
    return keys;
}

std::vector<keyslip> KeySlips(const std::string& text, const std::vector<std::string>& known, const std::string& kind,
                              bool substring, bool lastRead) {
    std::vector<keyslip> slips;
    std::vector<std::pair<std::string, std::vector<size_t>>> given;  // in the order of their first line
    for (const keyword& k : KeysBeforeEquals(text)) {
        if (std::find(known.begin(), known.end(), k.word) != known.end()) {
            auto at = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == k.word; });
            if (at == given.end()) given.push_back({k.word, {k.pos}});
            else at->second.push_back(k.pos);
            continue;
        }
        // A reader that finds a key anywhere takes it inside a longer word.
        std::string readAs;
        if (substring)
            for (const std::string& key : known) {
                // Only the first occurrence in the whole text counts. For a known alpha, "xalpha =
                // 2" is read as alpha, but after an earlier "alpha = 1" the same word is reported
                // as not read.
                const size_t at = text.find(key);
                if (at != std::string::npos && at >= k.pos && at + key.size() <= k.pos + k.word.size()) {
                    readAs = key;
                    break;
                }
            }
        slips.push_back({k.pos, "\"" + k.word + "\" is no key of " + kind +
                                    (readAs.empty() ? " and is not read" : " and is read as " + readAs +
                                                                               ", which it contains") +
                                    MeantText(k.word, known)});
    }
    // Repeats follow all the unknown keys, so the result is not sorted by position. "a = 1; a = 2"
    // gives one slip at 7, the last occurrence, whichever one is read.
    for (const auto& [key, at] : given) {
        if (at.size() < 2) continue;
        slips.push_back({at.back(), key + " is given " + (at.size() == 2 ? std::string("twice") :
                                                          std::to_string(at.size()) + " times") +
                                        "; the " + (lastRead ? "last" : "first") + " is read"});
    }
    return slips;
}

void WarnLinesAfterBlank(messagestream& msg, const controlfile& f, const std::string& what) {
    const std::vector<controlfile::textline> lines = f.linesBeforeNextSection();
    if (lines.empty()) return;
    msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine() << ": the blank line ends " << what
        << "; " << (lines.size() == 1 ? "this line after it is" : "these lines after it are") << " left unread:";
    // At most ten lines are quoted, each cut to 80 characters; of 13 lines the last three appear
    // as "and 3 more".
    for (size_t k = 0; k < lines.size() && k < 10; ++k) {
        const std::string text = Trimmed(lines[k].text);
        msg << (k ? ", " : " ") << "line " << lines[k].line << " \"" << text.substr(0, 80)
            << (text.size() > 80 ? "..." : "") << "\"";
    }
    if (lines.size() > 10) msg << " and " << static_cast<long>(lines.size() - 10) << " more";
    msg << "[end-entry]";
}
