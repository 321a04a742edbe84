// Rule tables of reservoirs and rule-driven abstractions: the section reader, the
// day-of-year column weights, the weekly/daily time window and the table lookups.
// Plain data and pure functions; the reader reports errors as rulefault.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// An error of a rule section: the code and the whole message (without the entry end).
struct rulefault {
    int code;
    std::string message;
};

struct ruletable {
    int N = 0;                                 // rows
    int s = 1;                                 // day columns
    std::vector<int> keys;                     // 1..s day-of-year keys
    std::vector<double> index;                 // 1..N
    std::vector<std::vector<double>> col;      // [1..s][1..N]
    std::vector<std::vector<double>> slope;    // [1..s][1..N], entry N is 0
    std::vector<double> targetCap;             // 1..s, -1: none
    std::vector<long> weekDays;                // 1..s, -1: none
    std::vector<int> startHour, stopHour;      // 1..s, -1: none
    bool flowIndex = false;                    // TableIndex = Flow
    // Channel connection to another lake (reservoirs only).
    bool connection = false;
    int targetReservoir = 0;
    double channelWidth = 0, channelBottom = 0, channelLength = 0, roughness = 0;

};

struct columnweights {
    int i = 1;       // column
    double g = 1;    // weight of column i
    double h = 0;    // weight of column i-1
};

// Day of year with a 28-day February (29 Feb and 1 Mar are both day 60).
int RuleDayOfYear(int month, int day);
columnweights RuleColumn(const ruletable& r, int month, int day);
// Weekday (Monday 1 .. Sunday 7) of the civil date (year, month, day) at hour - 1.
int RuleWeekday(int year, int month, int day, int hour);
// True when WeekDays of column i holds the weekday and start_hour <= hour <= stop_hour.
bool RuleWindowOpen(const ruletable& r, int i, int weekday, int hour);
// Value of a per-column array at row j, weighted between columns i-1 and i.
inline double RuleBlend(const std::vector<std::vector<double>>& a, int j, const columnweights& w) {
    return w.i == 1 ? a[1][j] : w.g * a[w.i][j] + w.h * a[w.i - 1][j];
}
// The highest row j in 1..N-1 whose index value lies below x; 0 when none.
// (The index column ascends, so this is a binary search.)
inline int RuleRowBelow(const ruletable& r, double x) {
    if (r.N < 2) return 0;
    const auto first = r.index.begin() + 1, last = r.index.begin() + r.N;  // rows 1..N-1
    return static_cast<int>(std::lower_bound(first, last, x) - first);
}
// Table lookup of the abstraction rules at x (no extrapolation above the last row
// without TableIndex Flow; the last segment extrapolates with it).
double RuleTableValue(const ruletable& r, const columnweights& w, double x);
void ComputeRuleSlopes(ruletable& r);

// Reads the section named `section` from the control-file lines (lines[0] is line 1).
// reservoir: a row count below 1 may introduce a HydraulicConnection block.
// elementText names the element in messages ("SP 3"); file the control file's name.
// Missing section: 34; bad or short rows, bad tokens, a block without a key, a row
// after the rows the count declares: 29. warnings: texts of WARNINGs (values on a row
// or key line beyond its columns, which are left out).
ruletable ReadRuleSection(const std::vector<std::string>& lines, const std::string& section, bool reservoir,
                          int number, const std::string& file, std::vector<std::string>* warnings = nullptr);
// The lines of a text file (without line ends); a missing file gives no lines.
std::vector<std::string> ReadTextLines(const std::string& path);
