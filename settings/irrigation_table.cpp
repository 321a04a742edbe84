#include "settings/irrigation_table.h"
#include "framework/number_parse.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "framework/messagestream.h"
#include "framework/modelobject.h"
#include "framework/plausible_bands.h"
#include "framework/value_ranges.h"
#include "settings/landuse_table.h"  // MakeCodePositions
#include "settings/table_text.h"
#include "framework/switch_sets.h"

namespace {

const char* const kStartingFrom = "starting from";

// Allowed ranges of the irrigation table: irrigation adds water, never takes it.
constexpr valuerange kDailyAmount{"amount", 0, 1000, false, false, "mm/day"};
constexpr valuerange kSuction{"suction limit", 0, 100000, false, false, "m"};
constexpr valuerange kEtrEtpRatio{"min(ETR/ETP)", 0, 1};
// Month lengths of a leap year: the dates an event may name.
constexpr long kLongestMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool tokenInt(const std::string& tok, int& v) { return tabletext::ParseInteger(tok, v); }

bool tokenLong(const std::string& tok, long& v) {
    return ParseWholeInteger(tok, v);
}

bool tokenDouble(const std::string& tok, double& v) {
    return ParseFiniteNumber(tok, v);
}

// The next white-space separated item of the control file, as a scanf conversion
// would take it (line ends are skipped).
bool nextToken(controlfile& f, std::string& tok) { return f.readToken(tok) == controlfile::OK; }

// The number at text[pos] after blanks, whole up to a blank, ';' or ',' (a unit word may
// follow without a blank; a full stop ending a sentence is no part of it); pos moves
// behind it. A field that is not one number ("10,5", "7.5" for days) is refused, naming it.
const char* const kScheduleUnits[] = {"mm/day", "mm/d", "mm", "days", "day", "d", nullptr};

numberfield scheduleField(const std::string& text, size_t pos, bool single, bool integer) {
    numberfield f = ReadNumberField(text, pos, ";,", single, integer, kScheduleUnits);
    if (f.status == numberfield::NOT_ONE_NUMBER && f.end > f.begin + 1 && text[f.end - 1] == '.') {
        const numberfield cut = ReadNumberField(text.substr(0, f.end - 1), pos, ";,", single, integer, kScheduleUnits);
        if (cut.status == numberfield::OK) return cut;
    }
    return f;
}

// Position of the keyword as a word of its own (not part of a longer word) at or after from.
size_t findWord(const std::string& text, const char* word, size_t from) {
    const std::string w(word);
    for (size_t p = text.find(w, from); p != std::string::npos; p = text.find(w, p + 1)) {
        const bool leftOk = p == 0 || !std::isalnum(static_cast<unsigned char>(text[p - 1]));
        const size_t after = p + w.size();
        const bool rightOk = after >= text.size() || !std::isalnum(static_cast<unsigned char>(text[after]));
        if (leftOk && rightOk) return p;
    }
    return std::string::npos;
}

// The word that follows a number of a schedule at text[pos] (after blanks, up to a
// blank, ';' or ','): its unit as written; empty when none stands there or when the
// next word is a number or a keyword of the schedule.
std::string unitWord(const std::string& text, size_t pos) {
    const size_t b = text.find_first_not_of(" \t\r\n", pos);
    if (b == std::string::npos) return {};
    const size_t e = text.find_first_of(" \t\r\n;,", b);
    std::string w = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    while (!w.empty() && w.back() == '.') w.pop_back();  // the full stop of a sentence
    if (w.empty() || std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '-' || w[0] == '+' || w[0] == '.')
        return {};
    for (const char* key : {"to", "times", "every", "with", "starting"})
        if (w == key) return {};
    return w;
}

bool sameWordIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// Day of the year of a month and day with the given month lengths.
long dayOfYear(const int dpm[12], long month, long day) {
    long d = day;
    for (long m = 1; m < month; ++m) d += dpm[m - 1];
    return d;
}

}  // namespace

void irrigationrule::AddEvent(long month, long day, double amount) {
    if (eventMonths.empty()) {
        eventMonths.push_back(0);
        eventDays.push_back(0);
        eventAmounts.push_back(0.0);
    }
    eventMonths.push_back(month);
    eventDays.push_back(day);
    eventAmounts.push_back(amount);
    ++eventCount;
}

void ReportIrrigationRuleError(messagestream* msg, int ruleNumber) {
    *msg << "FATAL: irrigation description for irrigation type " << ruleNumber << " is wrong "
         << "there are 4 possible ways to define irrigation rules:\n"
         << "two schedule variants:\n"
         << "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
         << "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
         << " where MM and DD are Month and day, XX is the first irrigation amount \n"
         << " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
         << " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
         << " and AA is a repeat counter (only in the secound format).\n"
         << " The model recognises both formats by the different formats by analysing the\n"
         << " key-words \"starting from\", \"to\" and \"times\"\n"
         << " note: there may be defined multiple irrigation schemes in one row,\n"
         << " but they have to be of the same type (1. or 2.) \n"
         << " and they have to be seperated by a semicolon (;)\n"
         << " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
         << " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n"
         << "[end-entry]";
    throw ERR_IRRIGATION_TABLE;
}

void ParseIrrigationSchedules(messagestream* msg, const std::string& text, const int dpm[12], irrigationrule& rule,
                              int ruleNumber, const std::string& where) {
    auto fail = [&]() { ReportIrrigationRuleError(msg, ruleNumber); };
    // Amounts are read in mm per day and intervals in days, whatever unit word follows
    // them: another word (cm, week) is said with the unit taken.
    auto checkUnit = [&](const std::string& seg, size_t numberBegin, size_t numberEnd, bool amount) {
        const std::string word = unitWord(seg, numberEnd);
        if (word.empty()) return;
        const std::vector<const char*> known =
            amount ? std::vector<const char*>{"mm", "mm/day", "mm/d"} : std::vector<const char*>{"day", "days", "d"};
        for (const char* k : known)
            if (sameWordIgnoringCase(word, k)) return;
        std::string number = seg.substr(numberBegin, numberEnd - numberBegin);
        number.erase(0, number.find_first_not_of(" \t"));
        *msg << "WARNING: " << (where.empty() ? std::string() : where + ", ") << "irrigation rule " << ruleNumber
             << " (irrigation code " << rule.code << "): the word \"" << word << "\" after "
             << (amount ? "with " : "every ") << number << " is no unit the schedule reads: "
             << (amount ? "the amount is taken as " + number + " mm per day"
                        : "the interval is taken as " + number + " days")
             << "[end-entry]";
    };
    // A number of a schedule: missing fails the rule; not one number is named first.
    auto number = [&](const std::string& seg, size_t& p, const char* what, bool single, bool integer, double& v) {
        const numberfield f = scheduleField(seg, p, single, integer);
        if (f.status == numberfield::NOT_ONE_NUMBER)
            *msg << "FATAL: " << (where.empty() ? std::string() : where + ", ") << "irrigation rule " << ruleNumber
                 << " (irrigation code " << rule.code << "): " << NumberFieldFault(f, what, integer) << "[end-entry]";
        if (f.status != numberfield::OK) fail();
        v = f.value;
        p = f.end;
    };
    auto scanLong = [&](const std::string& seg, size_t& p, long& v, const char* what, bool single) {
        double d = 0;
        number(seg, p, what, single, true, d);
        v = static_cast<long>(d);
        return true;
    };
    auto scanDouble = [&](const std::string& seg, size_t& p, double& v, const char* what) {
        number(seg, p, what, true, false, v);
        return true;
    };
    const size_t sfLength = std::string(kStartingFrom).size();
    // Without "starting from" the line holds no schedule, and the rule would never irrigate.
    if (text.find(kStartingFrom) == std::string::npos) {
        std::string shown = text.substr(0, 80);
        shown.erase(0, shown.find_first_not_of(" \t"));
        *msg << "FATAL: " << (where.empty() ? std::string() : where + ", ") << "irrigation rule " << ruleNumber
             << " (irrigation code " << rule.code << "): a schedule rule (kind 2) needs \"" << kStartingFrom
             << "\" on its line, which holds \"" << shown << "\"" << "[end-entry]";
        fail();
    }
    std::string t = text;
    for (size_t pos = t.find(kStartingFrom); pos != std::string::npos; pos = t.find(kStartingFrom)) {
        // Only blanks (or the ';' between schedules) may stand before "starting from".
        const size_t firstItem = t.find_first_not_of(" \t\r\n;");
        if (firstItem < pos) fail();
        // One schedule reaches up to the next "starting from", so its keywords are its own.
        const size_t next = t.find(kStartingFrom, pos + sfLength);
        const std::string seg = t.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        const bool hasTo = findWord(seg, "to", sfLength) != std::string::npos;
        const bool hasTimes = seg.find("times") != std::string::npos;
        if (!hasTo && !hasTimes) {
            *msg << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << "[end-entry]";
            fail();
        }

        // The month is limited to 1..12, then the day to the days of that month; a
        // date that changes is said.
        auto readDate = [&](size_t& p, long& month, long& day) {
            if (!scanLong(seg, p, month, "the month", false) || !scanLong(seg, p, day, "the day", true)) fail();
            const long writtenMonth = month, writtenDay = day;
            month = std::clamp(month, 1L, 12L);
            day = std::clamp(day, 1L, static_cast<long>(dpm[month - 1]));
            if (month != writtenMonth || day != writtenDay)
                *msg << "WARNING: irrigation rule " << ruleNumber << " (irrigation code " << rule.code
                     << "): the schedule date month " << writtenMonth << ", day " << writtenDay
                     << " is outside the calendar; month " << month << ", day " << day
                     << " is used (the month is limited to 1..12, then the day to the days of that month)"
                     << "[end-entry]";
        };
        auto after = [&](const char* key, size_t from) {
            const size_t k = seg.find(key, from);
            if (k == std::string::npos) fail();
            return k + std::string(key).size();
        };
        auto readInterval = [&](size_t from) {
            size_t p = after("every", from);
            const size_t begin = p;
            long zz = 0;
            if (!scanLong(seg, p, zz, "the interval after every", true) || zz < 1) fail();  // a step below one day never ends
            checkUnit(seg, begin, p, false);
            return zz;
        };

        size_t p = sfLength;
        long month = 0, day = 0;
        readDate(p, month, day);
        size_t withPos = seg.find("with", p);
        if (withPos == std::string::npos) fail();
        p = withPos + 4;
        double a1 = 0;
        if (!scanDouble(seg, p, a1, "the amount after with")) fail();
        checkUnit(seg, withPos + 4, p, true);
        const size_t afterA1 = p;

        // Advances (month, day) by zz days; month wraps are applied until the date is valid.
        auto advance = [&](long zz) {
            day += zz;
            while (day > dpm[month - 1]) {
                day -= dpm[month - 1];
                month = month % 12 + 1;
            }
        };

        if (hasTo) {
            size_t q = findWord(seg, "to", afterA1);
            if (q == std::string::npos) fail();
            q += 2;
            long endMonth = 0, endDay = 0;
            readDate(q, endMonth, endDay);
            q = after("with", q);
            const size_t a2Begin = q;
            double a2 = 0;
            if (!scanDouble(seg, q, a2, "the amount after with")) fail();
            checkUnit(seg, a2Begin, q, true);
            const long zz = readInterval(q);
            // Days from the start to the end date, into the next year when the end lies before the start.
            const long yearLength = dayOfYear(dpm, 12, 31);
            long span = dayOfYear(dpm, endMonth, endDay) - dayOfYear(dpm, month, day);
            if (span < 0) span += yearLength;
            const int s = rule.eventCount + 1;
            rule.AddEvent(month, day, a1);
            for (long elapsed = zz; elapsed <= span; elapsed += zz) {
                advance(zz);
                if (month == endMonth && day > endDay) break;
                rule.AddEvent(month, day, a1);
            }
            const int e = rule.eventCount;
            if (e == s) {
                rule.eventAmounts[static_cast<size_t>(s)] = a2;
            } else {
                for (int i = s; i <= e; ++i)
                    rule.eventAmounts[static_cast<size_t>(i)] =
                        (static_cast<double>(i - s) / (e - s)) * a2 + (static_cast<double>(e - i) / (e - s)) * a1;
            }
        } else {
            size_t q = after("mm", afterA1);
            long times = 0;
            if (!scanLong(seg, q, times, "the count before times", true) || times < 0 || times > INT_MAX) fail();
            if (rule.eventCount + times > kMaxIrrigationEvents) {
                *msg << "FATAL: irrigation type " << ruleNumber << ": " << times << " times gives more than "
                     << kMaxIrrigationEvents << " irrigation events" << "[end-entry]";
                fail();
            }
            const long zz = readInterval(q);
            for (long i = 0; i < times; ++i) {
                if (i > 0) advance(zz);
                rule.AddEvent(month, day, a1);
            }
        }
        t = next == std::string::npos ? std::string() : t.substr(next);
    }
}

int irrigationtable::PositionOf(int c) const {
    auto it = positions.find(c);
    return it == positions.end() ? 0 : it->second;
}

void irrigationtable::BuildPositions() {
    std::vector<int> codes;
    for (size_t i = 1; i < entries.size(); ++i) codes.push_back(entries[i].code);
    positions = MakeCodePositions(codes);
}

std::unique_ptr<irrigationtable> irrigationtable::Read(modelobject& obj, int& irrigationSwitch) {
    messagestream& msg = *obj.msg;
    controlfile& f = obj.controlFile;
    irrigationSwitch = 0;
    obj.FindSection("[irrigation]", true);
    obj.ReadControlValue(f, "%d", &irrigationSwitch, "switch of [irrigation]");
    irrigationSwitch = CheckSwitch(obj.msg, f, "[irrigation]", "switch", irrigationSwitch, 17);
    if (irrigationSwitch == 0) return nullptr;

    obj.FindSection("[irrigation_table]", true);
    int n = 0;
    obj.ReadControlValue(f, "%d", &n, "number of irrigation rules in [irrigation_table]");
    auto table = std::make_unique<irrigationtable>();
    table->entries.emplace_back();
    table->entries[0].code = std::max(n, 0);
    std::unordered_map<int, long> firstLineOfCode;

    for (int k = 1; k <= n; ++k) {
        irrigationrule rule;
        rule.code = k;
        auto head = [&](const char* what) {
            msg << "FATAL: for irrigation code " << k << what << "[end-entry]";
            tabletext::ReportLine(obj, f.tokenLine());
            throw ERR_IRRIGATION_TABLE;
        };
        std::string tok;
        auto where = [&]() { return valuesource{f.name(), f.tokenLine(), "irrigation code " + std::to_string(rule.code)}; };
        auto check = [&](const valuerange& range, double v) {
            CheckValueRange(obj.msg, where(), range, v, ERR_IRRIGATION_TABLE);
        };
        if (!nextToken(f, tok) || !tokenInt(tok, rule.code) || !nextToken(f, rule.name) ||
            rule.name.size() > kIrrigationNameLength || !nextToken(f, tok) || !tokenInt(tok, rule.kind) ||
            !nextToken(f, tok) || !tokenInt(tok, rule.origin))
            head(": code, name, method, or origin could not be read correctly\n");
        const auto [seen, added] = firstLineOfCode.emplace(rule.code, f.tokenLine());
        if (!added)
            RefuseValue(obj.msg, where(),
                        "irrigation code " + std::to_string(rule.code) + " is defined twice (first on line " +
                            std::to_string(seen->second) + ")",
                        ERR_IRRIGATION_TABLE);
        if (rule.kind < IRRIGATION_DATED_TABLE || rule.kind > IRRIGATION_BY_ETR_ETP) {
            tabletext::ReportLine(obj, f.tokenLine());
            ReportIrrigationRuleError(obj.msg, k);
        }

        if (rule.kind == IRRIGATION_BY_ETR_ETP) {
            if (!nextToken(f, tok) || !tokenDouble(tok, rule.minETRtoETP))
                head(": min(ETR/ETP) could not be read correctly\n");
            check(kEtrEtpRatio, rule.minETRtoETP);
            rule.psi_dry = 20;
            rule.psi_wet = 3.45;
        } else if (!nextToken(f, tok) || !tokenDouble(tok, rule.psi_dry) || !nextToken(f, tok) ||
                   !tokenDouble(tok, rule.psi_wet)) {
            head(": psi_dry or psi_wet could not be read correctly\n");
        } else {
            check(kSuction, rule.psi_dry);
            check(kSuction, rule.psi_wet);
            // Suctions in cm given for m are taken, with a WARNING (one per rule).
            if (const plausibleband* band = FindPlausibleBand("[irrigation_table]", "psi_dry")) {
                plausibleband b = *band;
                if (!WarnOutsideBand(obj.msg, where(), b, rule.psi_dry)) {
                    b.key = "psi_wet";
                    WarnOutsideBand(obj.msg, where(), b, rule.psi_wet);
                }
            }
            // Demand by suction starts drier than psi_dry and fills the soil up to psi_wet:
            // swapped, the water it fills up to is drier than the one that starts it.
            if (rule.kind == IRRIGATION_BY_SUCTION && rule.psi_wet > rule.psi_dry)
                RefuseValue(obj.msg, where(),
                            "psi_wet = " + ValueText(rule.psi_wet) + " m is above psi_dry = " + ValueText(rule.psi_dry) +
                                " m (irrigation starts where the soil is drier than psi_dry and fills it up to psi_wet, "
                                "the wetter of the two); are the two swapped?",
                            ERR_IRRIGATION_TABLE);
        }

        try {
            if (rule.kind == IRRIGATION_DATED_TABLE) {
                int count = 0;
                if (!nextToken(f, tok) || !tokenInt(tok, count) || count < 0)
                    head(": tabcnt could not be read correctly\n");
                CheckCountRange(obj.msg, where(), "tabcnt", count, 0, kMaxIrrigationEvents, ERR_IRRIGATION_TABLE);
                // The events are stored as they are read, so a count larger than the
                // events written ends at the file's end, not in a huge allocation.
                for (int i = 1; i <= count; ++i) {
                    long month = 0, day = 0;
                    double amount = 0;
                    std::string tm, td, ta;
                    if (!nextToken(f, tm) || !tokenLong(tm, month) || !nextToken(f, td) || !tokenLong(td, day) ||
                        !nextToken(f, ta) || !tokenDouble(ta, amount)) {
                        msg << "FATAL: for irrigation code " << k << " month[" << i << "] or day[" << i
                            << "] or amount[" << i << "] could not be read\n"
                            << "[end-entry]";
                        tabletext::ReportLine(obj, f.tokenLine());
                        throw ERR_IRRIGATION_TABLE;
                    }
                    // An event is given on the day whose month and day it names; one that names no
                    // day of the calendar is kept as written and never comes due, which is said.
                    const std::string event = "event " + std::to_string(i) + ": ";
                    if (month < 1 || month > 12 || day < 1 || day > kLongestMonth[month - 1])
                        msg << "WARNING: control file " << f.name() << ", line " << f.tokenLine()
                            << ", irrigation rule " << k << " (irrigation code " << rule.code << ", " << rule.name
                            << "): " << event << "month " << tm << ", day " << td
                            << " is no day of the calendar (month 1 to 12, day 1 to the length of the month), so "
                               "this event never fires" << "[end-entry]";
                    if (!InRange(amount, kDailyAmount))
                        RefuseValue(obj.msg, where(), event + RangeFaultText(kDailyAmount, amount),
                                    ERR_IRRIGATION_TABLE);
                    rule.AddEvent(month, day, amount);
                }
            } else if (rule.kind == IRRIGATION_SCHEDULE) {
                std::string rest;
                if (f.skipRestOfLine(&rest) == controlfile::TOO_LONG) {
                    msg << "FATAL: line " << f.tokenLine() << " of the control file " << f.name()
                        << " is longer than 1200 characters" << "[end-entry]";
                    throw static_cast<int>(ERR_CONTROLFILE);
                }
                const long line = f.tokenLine();
                try {
                    ParseIrrigationSchedules(obj.msg, rest, obj.daysPerMonth, rule, k,
                                             "control file " + f.name() + ", line " + std::to_string(line));
                } catch (int) {
                    tabletext::ReportLine(obj, line);
                    throw;
                }
                for (int i = 1; i <= rule.eventCount; ++i)
                    if (!InRange(rule.eventAmounts[static_cast<size_t>(i)], kDailyAmount))
                        RefuseValue(obj.msg, {f.name(), line, "irrigation code " + std::to_string(rule.code)},
                                    "event " + std::to_string(i) + ": " +
                                        RangeFaultText(kDailyAmount, rule.eventAmounts[static_cast<size_t>(i)]),
                                    ERR_IRRIGATION_TABLE);
            }
        } catch (const std::bad_alloc&) {
            obj.MemoryError(ERR_IRRIGATION_TABLE);
        }
        table->entries.push_back(std::move(rule));
    }
    table->BuildPositions();
    return table;
}
