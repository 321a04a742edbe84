/*
 * Turns words of text into numbers, accepting a word only when all of it is consumed. Reals try a
 * quick exact path first and fall back to std::from_chars; integers go to from_chars directly.
 * ReadNumberField builds on both: it cuts one field out of a longer text, parses it, then looks
 * past its end for a decimal comma or a second number before reporting OK. The Parse functions
 * write their output only on success, so a caller's value survives a refused word.
 */
#include "framework/number_parse.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

bool isDigitOrDot(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Exact powers of ten up to 10^22, the largest a double holds exactly.
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Plain decimals ("-12.5", "3", ".25") whose digits fit in 53 bits: the digits as an
// integer divided by a power of ten, both exact, is the correctly rounded value, as
// any conforming reader gives it. Other words are left to std::from_chars.
inline bool plainDecimal(const char* b, const char* e, double& out) {
    const char* p = b;
    const bool negative = *p == '-';
    if (negative || *p == '+') ++p;
    uint64_t mantissa = 0;
    int digits = 0, fraction = 0;
    // The cast to unsigned char wraps characters below '0' to large values, so one comparison
    // tests both bounds.
    for (; p < e && static_cast<unsigned char>(*p - '0') <= 9; ++p, ++digits)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    if (p < e && *p == '.') {
        for (++p; p < e && static_cast<unsigned char>(*p - '0') <= 9; ++p, ++digits, ++fraction)
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
    // A long word may have wrapped mantissa by now, but its digit count refuses it here. Leading
    // zeros count as digits too, which merely sends such a word to the slower path.
    if (p != e || digits == 0 || digits > 15 || fraction > 22) return false;
    // "-12.5" arrives as mantissa 125 with fraction 1: 125 / 10 = 12.5, then negated.
    const double v = static_cast<double>(mantissa) / kPow10[fraction];
    out = negative ? -v : v;
    return true;
}

}  // namespace

bool ParseFiniteNumber(const char* b, const char* e, double& out) {
    if (b < e && plainDecimal(b, e, out)) return true;
    // from_chars takes no leading '+', so it is skipped here; the check after it refuses "+-5".
    if (b < e && *b == '+') {
        ++b;
        if (b >= e || !isDigitOrDot(*b)) return false;
    }
    if (b >= e) return false;
    const char c = *b == '-' ? (b + 1 < e ? b[1] : '\0') : *b;
    if (!isDigitOrDot(c)) return false;  // keeps out "inf", "nan" and the like
    double v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ptr != e) return false;
    // from_chars leaves v at 0 for overflow and underflow alike, so the word is read again to tell
    // them apart.
    if (r.ec == std::errc::result_out_of_range) {
        // underflow reads as the nearest representable value (towards zero), overflow is refused
        v = std::strtod(std::string(b, e).c_str(), nullptr);
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseFiniteNumber(const std::string& word, double& out) {
    return ParseFiniteNumber(word.data(), word.data() + word.size(), out);
}

bool ParseWholeInteger(const char* b, const char* e, long& out) {
    if (b < e && *b == '+') ++b;
    if (b >= e || *b == '+') return false;
    long v = 0;
    const auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return false;
    out = v;
    return true;
}

bool ParseWholeInteger(const std::string& word, long& out) {
    return ParseWholeInteger(word.data(), word.data() + word.size(), out);
}

bool ParseWholeInteger(const std::string& word, int& out) {
    long v = 0;
    if (!ParseWholeInteger(word, v) || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

namespace {

bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// strchr also finds the terminating NUL of ends, so a NUL in the text must be excluded first.
bool isEnd(char c, const char* ends) { return isBlankChar(c) || (ends && c != '\0' && std::strchr(ends, c)); }

bool parseField(const char* b, const char* e, bool integer, double& v) {
    if (!integer) return ParseFiniteNumber(b, e, v);
    long l = 0;
    // The int range holds even where long is wider, and a double represents each such value
    // exactly.
    if (!ParseWholeInteger(b, e, l) || l < INT_MIN || l > INT_MAX) return false;
    v = static_cast<double>(l);
    return true;
}

}  // namespace

numberfield ReadNumberField(const std::string& text, size_t pos, const char* ends, bool single, bool integer,
                            const char* const* units) {
    numberfield f;
    // A pos past the end is clamped and gives an empty field, status NONE.
    size_t b = std::min(pos, text.size());
    while (b < text.size() && isBlankChar(text[b])) ++b;
    size_t e = b;
    while (e < text.size() && !isEnd(text[e], ends)) ++e;
    f.begin = b;
    f.end = e;
    f.text = text.substr(b, e - b);
    if (e == b) return f;
    // Refused until proven otherwise: the early returns below rely on this status.
    f.status = numberfield::NOT_ONE_NUMBER;
    double v = 0;
    bool ok = parseField(text.data() + b, text.data() + e, integer, v);
    bool unitWritten = false;
    if (!ok && units) {
        // a unit word written right after the number
        for (const char* const* u = units; *u && !ok; ++u) {
            const size_t n = std::strlen(*u);
            // Compares the field's tail and needs at least one character before it. "5.27d" with
            // unit "d" parses "5.27" and sets end to the 'd', while text keeps the whole field.
            if (e - b > n && strncasecmp(text.c_str() + e - n, *u, n) == 0 &&
                parseField(text.data() + b, text.data() + e - n, integer, v)) {
                ok = unitWritten = true;
                f.end = e - n;
            }
        }
    }
    // A comma with a digit right after it is a decimal comma, even where ',' ends a field.
    if (ok && e + 1 < text.size() && text[e] == ',' && text[e + 1] >= '0' && text[e + 1] <= '9') {
        // With ',' in ends, "0,5" was cut to a valid "0"; the text is widened to "0,5" for the
        // message.
        size_t c = e + 1;
        while (c < text.size() && !isEnd(text[c], ends)) ++c;
        f.text = text.substr(b, c - b);
        return f;
    }
    if (!ok) {
        if (!BeginsAsNumber(f.text)) f.status = numberfield::NOT_A_NUMBER;
        return f;
    }
    // A unit word after the number ends its value: what follows is the next item.
    if (single && !unitWritten) {
        size_t n = e;
        while (n < text.size() && isBlankChar(text[n])) ++n;
        size_t m = n;
        while (m < text.size() && !isEnd(text[m], ends)) ++m;
        double second = 0;
        // For "100 000" the second word parses, so the field is refused. If an end character
        // follows the first number, m equals n and nothing is looked at.
        if (m > n && ParseFiniteNumber(text.data() + n, text.data() + m, second)) {
            f.text = text.substr(b, m - b);
            return f;
        }
    }
    f.status = numberfield::OK;
    f.value = v;
    return f;
}

std::string NumberFieldFault(const numberfield& field, const std::string& key, bool integer) {
    // Only NONE is told apart; even an OK field would get the fault text below, so check the
    // status first.
    if (field.status == numberfield::NONE) return "the value of " + key + " is missing";
    std::string shown;
    for (char c : field.text) shown += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    return "the value \"" + shown + "\" of " + key + (integer ? " is not one whole number" : " is not one number");
}

bool BeginsAsNumber(const std::string& word) {
    size_t d = 0;
    if (d < word.size() && (word[d] == '+' || word[d] == '-')) ++d;
    if (d < word.size() && word[d] == '.') ++d;
    return d < word.size() && word[d] >= '0' && word[d] <= '9';
}
