/*
 * Turns the raw text of table sections into numbers, words and "key = value;" items. A reader
 * gathers an entry through ReadTableLine and CompleteBlock, locates a key with FindKey and passes
 * that position to MissingEqualsText and CutValue; the lists and checks of decimal numbers build
 * on ParseDecimal. The text functions work only on their arguments and tell failure by their
 * result, leaving the message to the caller. The last three functions use the model object, and
 * there an over-long line is reported and thrown.
 */
#include "settings/table_text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/known_names.h"
#include "framework/modelobject.h"
#include "framework/string_utils.h"  // MAX_LINE

namespace tabletext {

namespace {

// The cast matters where char is signed: std::isspace is undefined for negative values other than
// EOF, which bytes above 127 would give.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

}  // namespace

// Finds the extent of the number by hand, then converts just that range. The count returned
// includes the leading white space: " 2.5e3x" gives 6. A return of 0 also covers a number that
// ParseFiniteNumber refuses.
size_t ParseDecimal(const char* s, double& value) {
    size_t p = 0;
    while (s[p] && isSpace(s[p])) ++p;
    const size_t start = p;
    if (s[p] == '+' || s[p] == '-') ++p;
    size_t digits = 0;
    while (isDigit(s[p])) ++p, ++digits;
    if (s[p] == '.') {
        ++p;
        while (isDigit(s[p])) ++p, ++digits;
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
    if (digits == 0) return 0;
    // The exponent is tried with q, and p moves only when a digit follows. In "2e+x" the number is
    // therefore just "2", one character used.
    if (s[p] == 'e' || s[p] == 'E') {
        size_t q = p + 1;
        if (s[q] == '+' || s[q] == '-') ++q;
        if (isDigit(s[q])) {
            while (isDigit(s[q])) ++q;
            p = q;
        }
    }
    if (!ParseFiniteNumber(s + start, s + p, value)) return 0;  // beyond the range of a double
    return p;
}

// A value may end at its separator: "0.9," is 0.9 (a decimal comma "0,9" stays refused).
numberfield KeyNumber(const std::string& value) { return ReadNumberField(value, 0, ",", true); }

std::string FirstBrokenNumber(const std::string& text) {
    for (const std::string& word : Split(text, " \t\r\n\v\f")) {
        if (!BeginsAsNumber(word)) continue;
        double v = 0;
        if (!ParseFiniteNumber(word, v)) return word;
    }
    return "";
}

double LeadingNumber(const std::string& text, bool* found) {
    double v = 0;
    const bool ok = ParseDecimal(text.c_str(), v) > 0;
    if (found) *found = ok;
    return ok ? v : 0.0;
}

// Every character after the sign is tested first, because LeadingInteger alone would take "12abc"
// as 12. The range check is left to it.
bool ParseInteger(const std::string& token, int& value) {
    size_t p = 0;
    if (p < token.size() && (token[p] == '+' || token[p] == '-')) ++p;
    if (p >= token.size()) return false;
    for (size_t q = p; q < token.size(); ++q)
        if (!isDigit(token[q])) return false;
    return LeadingInteger(token, value);
}

bool LeadingInteger(const std::string& text, int& value) {
    const char* s = text.c_str();
    size_t p = 0;
    while (s[p] && isSpace(s[p])) ++p;
    size_t q = p;
    if (s[q] == '+' || s[q] == '-') ++q;
    // Without a digit strtol would return 0, which could not be told from a written "0".
    if (!isDigit(s[q])) return false;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(s + p, &end, 10);
    // Where long has 64 bits, 3000000000 converts without ERANGE and only the comparison with
    // INT_MAX refuses it; where it has 32 bits, ERANGE does.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool TruncateToInt(double v, int& value) {
    if (!std::isfinite(v)) return false;
    // Truncated before the comparison, so 2147483647.9 still fits. The range test must precede the
    // cast, which is undefined for a value an int cannot hold.
    const double t = std::trunc(v);
    if (t < static_cast<double>(INT_MIN) || t > static_cast<double>(INT_MAX)) return false;
    value = static_cast<int>(t);
    return true;
}

size_t FindKey(const std::string& text, const std::string& key, size_t from, bool wholeWord, bool last) {
    if (key.empty() || from >= text.size()) return std::string::npos;
    size_t found = std::string::npos;
    // A rejected occurrence only moves the search on by one character: the whole word "alpha" in
    // "alpha2 alpha" is found at position 7.
    for (size_t p = text.find(key, from); p != std::string::npos; p = text.find(key, p + 1)) {
        if (wholeWord) {
            const bool before = p > 0 && isNameChar(text[p - 1]);
            const bool after = p + key.size() < text.size() && isNameChar(text[p + key.size()]);
            if (before || after) continue;
        }
        found = p;
        if (!last) break;
    }
    return found;
}

// The value keeps its blanks and may be empty, as in "key=;". The '=' is the first one after the
// key, even beyond a ';'; MissingEqualsText detects one that belongs to a later key. On false,
// value is unchanged.
bool CutValue(const std::string& text, size_t keyPos, const std::string& key, std::string& value) {
    const size_t eq = text.find('=', keyPos + key.size());
    if (eq == std::string::npos) return false;
    const size_t semi = text.find(';', eq + 1);
    if (semi == std::string::npos) return false;
    value = text.substr(eq + 1, semi - eq - 1);
    return true;
}

std::string MissingEqualsText(const std::string& text, size_t keyPos, size_t keyLength,
                              const std::vector<const char*>& keys) {
    // npos is tested first, since adding keyLength to it would wrap round to a small number.
    if (keyPos == std::string::npos || keyPos + keyLength > text.size()) return "";
    const size_t after = keyPos + keyLength;
    const bool startsWord =
        keyPos == 0 || isSpace(text[keyPos - 1]) || text[keyPos - 1] == ';' || text[keyPos - 1] == '{';
    const bool endsWord = after == text.size() || isSpace(text[after]) || text[after] == ';';
    if (!startsWord || !endsWord) return "";
    const size_t eq = text.find('=', after);
    if (eq == std::string::npos) return "";
    const size_t b = text.find_first_not_of(" \t\r\n\v\f", after);
    if (b == eq) return "";
    std::string between = text.substr(b, eq - b);
    bool otherKey = between.find(';') != std::string::npos;
    // Keys count only as whole words. With "min_conc" among them, "half_time min_conc = 3" returns
    // "min_conc" for the key half_time.
    for (const char* k : keys)
        if (!otherKey && FindKey(between, k, 0, true, false) != std::string::npos) otherKey = true;
    if (!otherKey) return "";
    // Up to the end of the key's own item: the next key does not belong to it.
    const size_t semi = between.find(';');
    if (semi != std::string::npos) between.erase(semi + 1);
    between.erase(between.find_last_not_of(" \t\r\n\v\f") + 1);
    for (char& c : between)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // 37 characters and three points keep to the limit of 40.
    if (between.size() > 40) between = between.substr(0, 37) + "...";
    return between;
}

std::vector<barevalues> BareValuesAfterSemicolons(const std::string& body) {
    std::vector<barevalues> out;
    size_t from = body.find(';');
    while (from != std::string::npos) {
        // A piece ends at the next ';' or at the closing brace, after which the scan stops. In
        // "SoilTillage = 110; 300;" the first piece is " 300", and the empty one after the last
        // ';' gives no record.
        const size_t to = body.find_first_of(";}", from + 1);
        const std::string piece = body.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
        const std::vector<std::string> words = Split(piece, " \t\r\n");
        bool bare = !words.empty() && piece.find('=') == std::string::npos;
        for (const std::string& w : words) {
            double v = 0;
            bare = bare && ParseDecimal(w.c_str(), v) == w.size() && std::isfinite(v);
        }
        if (bare) {
            barevalues b;
            for (const std::string& w : words) b.numbers += (b.numbers.empty() ? "" : " ") + w;
            // The last key before the ';' is the nearest one, so several bare pieces in a row are
            // all put down to the same key.
            const std::vector<keyword> keys = KeysBeforeEquals(body.substr(0, from));
            if (!keys.empty()) b.key = keys.back().word;
            out.push_back(b);
        }
        from = to == std::string::npos || body[to] == '}' ? std::string::npos : to;
    }
    return out;
}

std::vector<std::string> Split(const std::string& text, const char* delimiters) {
    std::vector<std::string> out;
    size_t p = text.find_first_not_of(delimiters);
    while (p != std::string::npos) {
        const size_t e = text.find_first_of(delimiters, p);
        out.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = text.find_first_not_of(delimiters, e);
    }
    return out;
}

// A number with something attached is dropped whole and ends the list: "3 4.5x 6" gives only 3.
std::vector<double> ReadNumbers(const std::string& text, size_t maxCount) {
    std::vector<double> values;
    const char* s = text.c_str();
    size_t p = 0;
    while (values.size() < maxCount) {
        double v = 0;
        const size_t used = ParseDecimal(s + p, v);
        if (used == 0) break;
        // a number must end where white space or the text ends
        const char next = s[p + used];
        if (next && !isSpace(next)) break;
        values.push_back(v);
        p += used;
    }
    return values;
}

std::string SurplusNumbers(const std::string& text, size_t holds) {
    std::string out;
    size_t count = 0;
    for (const std::string& word : Split(text, " \t\r\n\v\f")) {
        double v = 0;
        if (ParseDecimal(word.c_str(), v) != word.size()) break;
        // Counts before comparing: with holds = 2, "1 2 3 4" skips two words and returns "3 4".
        if (++count <= holds) continue;
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

bool AllFinite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool FirstTwoWords(const std::string& text, std::string& first, std::string& second) {
    const char* ws = " \t\r\n\v\f";
    size_t a = text.find_first_not_of(ws);
    if (a == std::string::npos) return false;
    size_t b = text.find_first_of(ws, a);
    first = text.substr(a, b == std::string::npos ? std::string::npos : b - a);
    // With a single word the result is false, but first has already been set.
    if (b == std::string::npos) return false;
    size_t c = text.find_first_not_of(ws, b);
    if (c == std::string::npos) return false;
    size_t d = text.find_first_of(ws, c);
    second = text.substr(c, d == std::string::npos ? std::string::npos : d - c);
    return true;
}

bool ReadTableLine(modelobject& obj, std::string& line) {
    controlfile& f = obj.controlFile;
    const controlfile::Status st = f.readLine(line);
    if (st == controlfile::AT_END) return false;
    if (st == controlfile::TOO_LONG) {
        *obj.msg << "FATAL: line " << f.tokenLine() << " of the control file " << f.name() << " is longer than "
                 << static_cast<long>(MAX_LINE) << " characters"
                 << "[end-entry]";
        throw static_cast<int>(ERR_CONTROLFILE);
    }
    return true;
}

// The added line ends keep words of neighbouring lines apart. The line with the '}' is appended
// whole, including what follows the brace; on false, text holds everything read up to the end of
// the file.
bool CompleteBlock(modelobject& obj, std::string& text) {
    std::string line;
    while (text.find('}') == std::string::npos) {
        if (!ReadTableLine(obj, line)) return false;
        text += '\n';
        text += line;
    }
    return true;
}

// The line number comes from the caller, so it can name where an entry began after the file has
// been read further.
void ReportLine(modelobject& obj, long line) {
    *obj.msg << "FATAL: --> control file " << obj.controlFile.name() << ", line " << line << "[end-entry]";
}

}  // namespace tabletext
