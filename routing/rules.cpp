/*
 * Reads the rule tables of a control file and evaluates them for a date, an hour and a volume or
 * flow. ReadRuleSection finds a section, reads its row count and day keys, then either a channel
 * connection block or the table rows and the key lines below them. It checks the ranges and calls
 * ComputeRuleSlopes last. The finished ruletable is then only read: RuleColumn turns a date into
 * column weights, RuleTableValue uses these weights for the lookup, and RuleWeekday supplies the
 * weekday that RuleWindowOpen tests. Rows, columns and keys count from 1, so entry 0 of the arrays
 * is padding.
 */
#include "routing/rules.h"
#include "framework/output_files.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/controlfile.h"
#include "framework/known_names.h"
#include "framework/number_parse.h"
#include "framework/value_ranges.h"

namespace {

// Allowed ranges of a rule table: volumes, flows and rates are never negative.
// A day key's farthest distance from the year: the weights of the columns stay whole
// numbers of days apart.
constexpr long kFarthestDayKey = 1000000;
// Which of the two ranges applies to the first column and which to the others depends on
// TableIndex, so the choice is made after the key lines are read.
constexpr valuerange kRuleVolumeOrFlow{"volume or flow", 0, 1e13, false, false, "m3 or m3/s"};
constexpr valuerange kRuleRate{"rate", 0, 1e6, false, false, "m3/s"};

// February has 28 days here; RuleDayOfYear depends on it for its 365-day year.
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Splits at blanks, tabs and carriage returns, and runs of them give no empty tokens. A line end
// inside the text would stay part of a token, so callers pass single lines or cut the text first.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r')) ++p;
        size_t e = p;
        while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r') ++e;
        if (e > p) out.push_back(line.substr(p, e - p));
        p = e;
    }
    return out;
}

// An empty token is refused as well, so callers need no test of their own for it.
bool OnlyOf(const std::string& t, const char* set) {
    return !t.empty() && t.find_first_not_of(set) == std::string::npos;
}

// The character set is tested first so that words such as "nan" or "inf" and hexadecimal forms
// never reach the number parser.
bool ParseNumber(const std::string& t, double& v) {
    return OnlyOf(t, "0123456789.eE+-") && ParseFiniteNumber(t, v);
}

// The set has no point and no exponent, so "12.5" and "1e3" are refused instead of being cut to a
// whole number.
bool ParseInt(const std::string& t, long& v) {
    return OnlyOf(t, "0123456789+-") && ParseWholeInteger(t, v);
}

// Holds references to the caller's lines, section name and file name, so it must not outlive them.
// ReadRuleSection keeps one for the length of its own call.
struct sectionreader {
    const std::vector<std::string>& lines;
    const std::string& section;
    const std::string& file;

    // Null when the caller wants no warnings; whoever writes to it has to test that first.
    std::vector<std::string>* warnings;

    // Takes the zero-based index into lines and adds 1 before ControlSourceLine, which is given
    // line numbers that count from 1.
    std::string Place(size_t line) const {
        return section + " in " + ControlSourceName(file) + ", line " +
               std::to_string(ControlSourceLine(file, static_cast<long>(line) + 1));
    }
    [[noreturn]] void Fail(size_t line, const std::string& what) const {
        // Fail leaves by an exception in every case, so code after a failed check may rely on the
        // condition that was checked.
        throw rulefault{29, "FATAL: error reading " + Place(line) + ": " + what};
    }
    // Numbers written after the `used` values of a row or key line are left out: a
    // WARNING names them (words after the values are a comment).
    void Surplus(size_t line, const std::vector<std::string>& tok, size_t used, const std::string& what) const {
        std::string extra;
        double v;
        // Stops at the first token that is no number. With used = 2, "10 20 30 m3 40" reports just
        // "30", because the word starts a comment and the 40 belongs to it.
        for (size_t k = used; k < tok.size() && ParseNumber(tok[k], v); ++k) extra += (extra.empty() ? "" : " ") + tok[k];
        if (extra.empty() || !warnings) return;
        warnings->push_back("WARNING: " + Place(line) + ": " + what + " holds " + std::to_string(used) +
                            " values; the further values \"" + extra + "\" are left out");
    }
    // s numbers of a row or key list; the whole token set is checked.
    std::vector<double> Numbers(size_t line, const std::vector<std::string>& tok, size_t from, size_t count) const {
        // Tested before a token is touched, so the loop below cannot run past the end of tok.
        // Tokens beyond the count are accepted here and left to Surplus.
        if (tok.size() < from + count)
            Fail(line, "expected " + std::to_string(count) + " values, found " +
                           std::to_string(tok.size() > from ? tok.size() - from : 0));
        // The result counts from 1 like the rule arrays: v[1] is the first number and v[0] stays
        // 0.
        std::vector<double> v(count + 1, 0.0);
        for (size_t k = 0; k < count; ++k)
            if (!ParseNumber(tok[from + k], v[k + 1])) Fail(line, "\"" + tok[from + k] + "\" is no number");
        return v;
    }
};

// Value of key in a joined HydraulicConnection text: between the first '=' after
// the key and the next ';' or line end.
bool ConnectionValue(const std::string& text, const char* key, double& v) {
    // A plain substring search, so the first place where the key's text occurs decides, even
    // inside a longer word.
    const size_t k = text.find(key);
    if (k == std::string::npos) return false;
    const size_t eq = text.find('=', k);
    if (eq == std::string::npos) return false;
    const size_t end = text.find_first_of(";\n}", eq + 1);
    const auto tok = Tokens(text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1));
    // Exactly one token may stand between '=' and the end of the value: "ChannelWidth = 20;" gives
    // 20, while "ChannelWidth = 20 m;" has two tokens and fails.
    return tok.size() == 1 && ParseNumber(tok[0], v);
}

}  // namespace

std::vector<std::string> ReadTextLines(const std::string& path) {
    std::vector<std::string> out;
    // Opened as binary so that line ends arrive unchanged on every platform; the carriage return
    // of a CRLF file is then removed below.
    std::ifstream in(path, std::ios::binary);
    // Noted only once the file is open, so a missing file is not recorded as an input.
    if (in) NoteInputFile(path, "table file");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Adds the lengths of the months before the given one: 31 December is 31 + 334 = 365. The second
// loop condition keeps a month above 12 from reading past the array.
int RuleDayOfYear(int month, int day) {
    int d = day;
    for (int m = 1; m < month && m <= 12; ++m) d += kMonthDays[m - 1];
    return d;
}

// Finds the two neighbouring day keys and weights their columns linearly. With keys 1, 100 and
// 200, day 150 gives i = 3, g = (150 - 100) / 100 = 0.5 and h = 0.5.
columnweights RuleColumn(const ruletable& r, int month, int day) {
    columnweights w;
    const int doy = RuleDayOfYear(month, day);
    // One column, or a day up to the first key, keeps the default weights: column 1 alone with
    // weight 1.
    if (r.s == 1 || doy <= r.keys[1]) return w;
    // Starts at the last column for days after the last key. The last pair then carries on beyond
    // its end: with keys 100 and 200, day 250 gives g = 1.5 and h = -0.5.
    int i = r.s;
    for (int k = 2; k <= r.s; ++k)
        if (r.keys[k] >= doy) {
            i = k;
            break;
        }
    w.i = i;
    // The divisor cannot be 0 for a table from ReadRuleSection, which refuses day keys that do not
    // strictly ascend. A table built by other means has to keep the same rule.
    w.g = static_cast<double>(doy - r.keys[i - 1]) / (r.keys[i] - r.keys[i - 1]);
    w.h = 1 - w.g;
    return w;
}

// Hours run from 1 to 24 within a day, so hour 24 still belongs to the given date.
int RuleWeekday(int year, int month, int day, int hour) {
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    const long y = month <= 2 ? year - 1 : year;
    // Division in C++ rounds towards zero, so the shift by 399 is needed to round down for
    // negative years.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long mp = (month + 9) % 12;
    // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: April has mp = 1
    // and gives 155 / 5 = 31.
    const long doy = (153 * mp + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 1 March of year 0 and
    // 1970-01-01.
    long days = era * 146097 + doe - 719468;
    const long h = hour - 1;
    // Rounds down for negative hours too: hour 0 gives h = -1 and -((1 + 23) / 24) = -1, the day
    // before.
    days += h >= 0 ? h / 24 : -((-h + 23) / 24);
    // The remainder of a negative day count is negative, so 7 is added before the second
    // remainder. Day 0 gives 3 + 1 = 4, Thursday.
    return static_cast<int>(((days + 3) % 7 + 7) % 7) + 1;  // 1970-01-01 was a Thursday
}

bool RuleWindowOpen(const ruletable& r, int i, int weekday, int hour) {
    // The weekdays are the decimal digits of one number: 12345 means Monday to Friday. The default
    // -1 never enters the loop, so a column without WeekDays is closed all the time.
    long wd = r.weekDays[i];
    bool found = false;
    while (wd > 0) {
        if (wd % 10 == weekday) found = true;
        wd /= 10;
    }
    return found && r.startHour[i] <= hour && hour <= r.stopHour[i];
}

// Without flowIndex x is looked up in the first column and the result comes from the day columns;
// with it the roles are swapped. Rows (100, 2) and (200, 6) have slope 0.04, so x = 150 gives 2 +
// 0.04 * 50 = 4.
double RuleTableValue(const ruletable& r, const columnweights& w, double x) {
    if (!r.flowIndex) {
        if (r.N < 1) return 0;
        if (x > r.index[r.N]) return r.col[w.i][r.N];
        // RuleRowBelow wants an index strictly below x, so an x equal to or below the first index
        // finds no row and the result is 0.
        const int j = RuleRowBelow(r, x);
        return j > 0 ? RuleBlend(r.col, j, w) + RuleBlend(r.slope, j, w) * (x - r.index[j]) : 0.0;
    }
    // A single row has no segment and hence no slope to work with.
    if (r.N < 2) return 0;
    // Searches from the top because the day columns, unlike the index, are not checked to ascend.
    // With rates 10 and 20 at volumes 100 and 300 the slope is 0.05, so x = 200 gives 10 + 100 *
    // 0.05 = 15.
    for (int j = r.N - 1; j >= 1; --j) {
        const double D = RuleBlend(r.col, j, w);
        if (x > D) return r.index[j] + (x - D) * RuleBlend(r.slope, j, w);
    }
    return 0;
}

// Depends on index, col and flowIndex, so it has to run again after a change to one of them. Entry
// N of each column stays 0 because no segment starts there.
void ComputeRuleSlopes(ruletable& r) {
    r.slope.assign(r.s + 1, std::vector<double>(r.N + 1, 0.0));
    for (int i = 1; i <= r.s; ++i)
        for (int j = 1; j < r.N; ++j) {
            const double dc = r.col[i][j + 1] - r.col[i][j], dx = r.index[j + 1] - r.index[j];
            const double num = r.flowIndex ? dx : dc, den = r.flowIndex ? dc : dx;
            // Two neighbouring rows may hold the same value, which would divide by 0; such a step
            // gets slope 0.
            r.slope[i][j] = den == 0 ? 0.0 : num / den;
        }
}

// Works through the section with one line index k that moves forward only. Faults are thrown as
// rulefault, while doubtful input that can still be used is added to warnings.
ruletable ReadRuleSection(const std::vector<std::string>& lines, const std::string& section, bool reservoir,
                          int number, const std::string& file, std::vector<std::string>* warnings) {
    size_t k = 0;
    for (; k < lines.size(); ++k) {
        const auto tok = Tokens(lines[k]);
        // The first token has to equal the section name exactly; text after it on the same line is
        // ignored. The first match wins.
        if (!tok.empty() && tok[0] == section) break;
    }
    if (k >= lines.size()) throw rulefault{34, "FATAL: section " + section + " not found in control file"};
    sectionreader rd{lines, section, file, warnings};
    ++k;
    if (k >= lines.size()) rd.Fail(k, "end of file instead of the row count");
    ruletable r;
    const auto head = Tokens(lines[k]);
    long N = 0;
    if (head.empty() || !ParseInt(head[0], N)) rd.Fail(k, "the first line holds no row count");
    int numeric = 0;
    for (const auto& t : head)
        if (OnlyOf(t, "0123456789.eE+-")) ++numeric;
    // The first number is the row count and the rest are day keys: "3 1 180" gives two columns.
    // "5" and "5 1" both give one column. As numeric cannot exceed the token count, head[1] to
    // head[s] exist.
    r.s = numeric > 1 ? numeric - 1 : 1;
    // With one column the key is not read and stays 1; RuleColumn does not weight in that case.
    r.keys.assign(r.s + 1, 1);
    if (r.s > 1)
        for (int i = 1; i <= r.s; ++i) {
            long key = 0;
            if (!ParseInt(head[i], key)) rd.Fail(k, "\"" + head[i] + "\" is no day of year");
            // The columns are weighted between neighbouring keys, so a key may lie outside
            // the year: 396 (31 January of the next year) shapes December, -30 January.
            // Only a key no day count holds is refused.
            if (key < 1 - kFarthestDayKey || key > 365 + kFarthestDayKey)
                rd.Fail(k, "day key " + head[i] + " lies more than " + std::to_string(kFarthestDayKey) +
                               " days from the year (days 1 to 365)");
            // Equal keys are refused too, because RuleColumn divides by the difference of
            // neighbouring keys.
            if (i > 1 && key <= r.keys[i - 1]) rd.Fail(k, "day keys must ascend");
            r.keys[i] = static_cast<int>(key);
        }
    // The model's year has 365 days (366 and 0 still weigh as the ends of a year).
    if (warnings && r.s > 1)
        for (int i = 1; i <= r.s; ++i)
            if (r.keys[i] < 0 || r.keys[i] > 366)
                warnings->push_back("WARNING: " + rd.Place(k) + ": day key " + std::to_string(r.keys[i]) +
                                    " lies outside the year (days 1 to 365); the columns are weighted between the "
                                    "keys as written");
    ++k;
    // A row count below 1 means there is no table. For a reservoir a connection block has to start
    // on the very next line.
    if (N < 1) {
        if (!reservoir) rd.Fail(k - 1, "an abstraction rule needs at least one row");
        if (k >= lines.size() || lines[k].find("HydraulicConnection") == std::string::npos)
            rd.Fail(k - 1, "neither table rows nor a HydraulicConnection block");
        std::string joined = lines[k];
        // Joins lines up to the closing brace. The line ends are kept because ConnectionValue also
        // ends a value there, so a missing semicolon does not pull in the next key.
        while (joined.find('}') == std::string::npos) {
            if (++k >= lines.size()) rd.Fail(k, "end of file inside the HydraulicConnection block");
            joined += "\n" + lines[k];
        }
        double v[5];
        // The order fixes the places in v that are used below: 0 target, 1 width, 2 bottom, 3
        // length, 4 roughness.
        const char* keys[5] = {"TargetReservoir", "ChannelWidth", "ChannelBottom", "ChannelLength", "RoughnessCoeff"};
        for (int q = 0; q < 5; ++q)
            if (!ConnectionValue(joined, keys[q], v[q]))
                throw rulefault{29, "FATAL: reading HydraulicConnection parameters for SP " + std::to_string(number) +
                                        ": some values could not be read\n" + joined + "\n(" + section + " in " +
                                        ControlSourceName(file) + ", line " +
                                        std::to_string(ControlSourceLine(file, static_cast<long>(k) + 1)) + ")"};
        // A channel of no width, length or roughness has no flow law.
        static constexpr valuerange kChannel[3] = {{"ChannelWidth", 0, 1e5, true, false, "m"},
                                                   {"ChannelLength", 0, 1e7, true, false, "m"},
                                                   {"RoughnessCoeff", 0, 1e4, true, false}};
        for (int q = 0; q < 3; ++q) {
            // Maps the three ranges to v[1], v[3] and v[4]. The bottom, v[2], is skipped and may
            // have any finite value.
            const double x = v[q == 0 ? 1 : q + 2];
            if (!InRange(x, kChannel[q]))
                throw rulefault{29, "FATAL: reading HydraulicConnection parameters for SP " + std::to_string(number) +
                                        ": " + RangeFaultText(kChannel[q], x) + "\n(" + section + " in " +
                                        ControlSourceName(file) + ", line " +
                                        std::to_string(ControlSourceLine(file, static_cast<long>(k) + 1)) + ")"};
        }
        // Returns with N = 0 and with the row and window arrays still empty, so callers must look
        // at connection before they use a column, for example in RuleWindowOpen.
        r.connection = true;
        r.targetReservoir = static_cast<int>(v[0]);
        r.channelWidth = v[1];
        r.channelBottom = v[2];
        r.channelLength = v[3];
        r.roughness = v[4];
        return r;
    }
    r.N = static_cast<int>(N);
    // Compares the unconverted count, and does so before the arrays are sized, so a mistyped huge
    // count ends in a message and not in a huge allocation.
    if (N > static_cast<long>(lines.size())) rd.Fail(k - 1, "more rows than the file has lines");
    r.index.assign(r.N + 1, 0.0);
    r.col.assign(r.s + 1, std::vector<double>(r.N + 1, 0.0));
    // Kept because k moves on, while later messages still need the line of a given row.
    const size_t firstRow = k;
    for (int j = 1; j <= r.N; ++j, ++k) {
        if (k >= lines.size()) rd.Fail(k, "end of file after " + std::to_string(j - 1) + " of " +
                                              std::to_string(r.N) + " rows");
        const auto tok = Tokens(lines[k]);
        // Rows must follow one another directly: a blank line or a line of words among them fails
        // here.
        const auto v = rd.Numbers(k, tok, 0, r.s + 1);
        rd.Surplus(k, tok, r.s + 1, "the row (volume or flow and " + std::to_string(r.s) + " column" +
                                        (r.s > 1 ? "s" : "") + ")");
        r.index[j] = v[1];
        for (int i = 1; i <= r.s; ++i) r.col[i][j] = v[i + 1];
    }
    // -1 marks a key that was not given. The window keys stay closed with it, as no hour or
    // weekday matches.
    r.targetCap.assign(r.s + 1, -1.0);
    r.weekDays.assign(r.s + 1, -1);
    r.startHour.assign(r.s + 1, -1);
    r.stopHour.assign(r.s + 1, -1);
    std::vector<size_t> beyond;  // rows after the declared count
    // The order counts: when a line contains several keys, the first in this list decides. The
    // keys array and the if chain below follow the same order and have to be changed together with
    // it.
    static const std::vector<std::string> kKeys = {"TargetCap", "WeekDays", "start_hour", "stop_hour", "TableIndex"};
    std::vector<std::pair<std::string, size_t>> keyLines;  // key and the line read last
    auto warn = [&](size_t line, const std::string& what) {
        if (warnings)
            warnings->push_back("WARNING: control file " + ControlSourceName(file) + ", line " +
                                std::to_string(ControlSourceLine(file, static_cast<long>(line) + 1)) + ": " + what);
    };
    for (; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        const auto lineTokens = Tokens(l);
        // A bracket anywhere in the line ends the section, not just one at its start.
        if (l.find('[') != std::string::npos) break;
        if (lineTokens.empty()) {
            // A blank line ends the key lines: key lines after it, before the next
            // section, are left unread, which a WARNING says.
            std::string unread;
            size_t count = 0;
            for (size_t q = k + 1; q < lines.size(); ++q) {
                const auto t = Tokens(lines[q]);
                if (!t.empty() && t[0][0] == '[') break;
                if (t.empty()) continue;
                // Quotes at most ten lines and counts the rest, so a long remainder does not flood
                // the message.
                if (++count <= 10)
                    unread += std::string(count > 1 ? ", " : " ") + "line " +
                              std::to_string(ControlSourceLine(file, static_cast<long>(q) + 1)) + " \"" +
                              Trimmed(lines[q]).substr(0, 80) + "\"";
            }
            if (count)
                warn(k, "the key lines of " + section + " end at this blank line; " +
                            (count == 1 ? "this line after it is" : "these lines after it are") +
                            " left unread:" + unread + (count > 10 ? " and " + std::to_string(count - 10) + " more" : ""));
            break;
        }
        // A line of numbers only is a table row beyond the count of the first line: it
        // is left unread (a table is shortened by its count), which a WARNING says.
        if (std::all_of(lineTokens.begin(), lineTokens.end(), [](const std::string& t) {
                double v;
                return ParseNumber(t, v);
            })) {
            // Such lines may also stand between key lines, so reading goes on and the warning
            // follows once after the loop.
            beyond.push_back(k);
            continue;
        }
        const size_t eq = l.find('=');
        // Without an '=' this list is empty, and a key that needs values then fails with "expected
        // ... values".
        const auto after = eq == std::string::npos ? std::vector<std::string>() : Tokens(l.substr(eq + 1));
        // Reads one whole number per column from the characters in set. Neither set used below
        // holds a sign, so a written -1 is refused here and keeps its meaning of "not given".
        auto ints = [&](const char* set, auto& target) {
            if (after.size() < static_cast<size_t>(r.s)) rd.Fail(k, "expected " + std::to_string(r.s) + " values");
            for (int i = 1; i <= r.s; ++i) {
                long v = 0;
                if (!OnlyOf(after[i - 1], set) || !ParseInt(after[i - 1], v))
                    rd.Fail(k, "\"" + after[i - 1] + "\" is not valid here");
                // WeekDays is stored as long and the hours as int; the type of the target's
                // element decides the cast.
                target[i] = static_cast<std::decay_t<decltype(target[i])>>(v);
            }
        };
        // The first key the line contains decides it; a line with none is not read, and
        // of a key given twice the later line counts.
        const auto decides = std::find_if(kKeys.begin(), kKeys.end(),
                                          [&](const std::string& key) { return l.find(key) != std::string::npos; });
        if (decides == kKeys.end()) {
            const std::vector<keyword> words = KeysBeforeEquals(l);
            const std::string word = words.empty() ? lineTokens[0] : words.front().word;
            warn(k, "the line \"" + Trimmed(l).substr(0, 80) + "\" of " + section +
                        " holds none of the keys TargetCap, WeekDays, start_hour, stop_hour and TableIndex and is "
                        "not read" + MeantText(word, kKeys));
        } else {
            auto seen = std::find_if(keyLines.begin(), keyLines.end(), [&](const auto& e) { return e.first == *decides; });
            if (seen == keyLines.end()) {
                keyLines.emplace_back(*decides, k);
            } else {
                warn(k, "the key " + *decides + " of " + section + " is given twice (first on line " +
                            std::to_string(ControlSourceLine(file, static_cast<long>(seen->second) + 1)) +
                            "); the later one (this line) is read");
                seen->second = k;
            }
        }
        // TableIndex is missing here because it takes a word and not one value per column.
        const char* keys[4] = {"TargetCap", "WeekDays", "start_hour", "stop_hour"};
        for (const char* key : keys)
            if (l.find(key) != std::string::npos) {
                rd.Surplus(k, after, r.s, std::string(key) + " (one value per column)");
                break;
            }
        if (l.find("TargetCap") != std::string::npos) {
            const auto v = rd.Numbers(k, after, 0, r.s);
            for (int i = 1; i <= r.s; ++i) {
                r.targetCap[i] = v[i];
                // A cap of 0 or below is no cap; -1 says so, another negative value is
                // most likely a cap whose sign was lost.
                if (v[i] < 0 && v[i] != -1)
                    warn(k, "TargetCap of column " + std::to_string(i) + " is " + ValueText(v[i]) +
                                " m3/s: below 0 the column has no cap (is " + ValueText(-v[i]) +
                                " meant? -1 says no cap)");
            }
        } else if (l.find("WeekDays") != std::string::npos) {
            ints("1234567", r.weekDays);
        } else if (l.find("start_hour") != std::string::npos) {
            ints("1234567890", r.startHour);
        } else if (l.find("stop_hour") != std::string::npos) {
            ints("1234567890", r.stopHour);
        } else if (l.find("TableIndex") != std::string::npos) {
            // Looks for "Flow" anywhere after the '=', with this spelling; other text, or no '=',
            // selects the lookup by the first column.
            r.flowIndex = eq != std::string::npos && l.find("Flow", eq) != std::string::npos;
        }
    }
    if (!beyond.empty() && warnings) {
        const std::string first = lines[beyond.front()];
        warnings->push_back(
            "WARNING: control file " + ControlSourceName(file) + ", line " +
            std::to_string(ControlSourceLine(file, static_cast<long>(beyond.front()) + 1)) +
            (beyond.size() == 1 ? std::string()
                                : " to line " + std::to_string(ControlSourceLine(
                                                    file, static_cast<long>(beyond.back()) + 1))) +
            ": " + std::to_string(beyond.size()) + (beyond.size() == 1 ? " table row" : " table rows") +
            " after the " + std::to_string(r.N) + " rows the first line of " + section + " (line " +
            std::to_string(ControlSourceLine(file, static_cast<long>(firstRow))) + ") declares " +
            (beyond.size() == 1 ? "is" : "are") + " left unread (the first: \"" + Trimmed(first).substr(0, 80) +
            "\"); is the count too small?");
    }
    // The rate column is the index with TableIndex "Flow", the value columns otherwise.
    const valuerange& indexRange = r.flowIndex ? kRuleRate : kRuleVolumeOrFlow;
    const valuerange& valueRange = r.flowIndex ? kRuleVolumeOrFlow : kRuleRate;
    for (int j = 1; j <= r.N; ++j) {
        // Rows stand without gaps from firstRow on, so the row number alone gives the line.
        const size_t line = firstRow + static_cast<size_t>(j) - 1;
        if (!InRange(r.index[j], indexRange)) rd.Fail(line, "first column: " + RangeFaultText(indexRange, r.index[j]));
        for (int i = 1; i <= r.s; ++i)
            if (!InRange(r.col[i][j], valueRange))
                rd.Fail(line, "column " + std::to_string(i + 1) + ": " + RangeFaultText(valueRange, r.col[i][j]));
    }
    if (!r.flowIndex)
        for (int j = 2; j <= r.N; ++j)
            if (r.index[j] < r.index[j - 1])
                rd.Fail(k, "the first column falls from row " + std::to_string(j - 1) + " to row " +
                               std::to_string(j) + " (it must ascend)");
    // Comes last because the slopes need the final flowIndex, which is read after the rows.
    ComputeRuleSlopes(r);
    return r;
}
