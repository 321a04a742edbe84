// The irrigation table of the section "[irrigation_table]": one rule per irrigation
// code (a dated table of events, keyword schedules expanded into events, or demand
// driven irrigation by suction or by the ratio of real to potential evapotranspiration).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class messagestream;
class modelobject;

// Error code of every failure of the irrigation table reader.
constexpr int ERR_IRRIGATION_TABLE = 29;

// Longest rule name.
constexpr size_t kIrrigationNameLength = 50;

// Most irrigation events of one rule: events repeat every year, so a rule needs at most
// one per day; the limit keeps a careless count from taking unbounded memory.
constexpr long kMaxIrrigationEvents = 10000;

enum IrrigationRuleKind {
    IRRIGATION_DATED_TABLE = 1,  // dated events as written
    IRRIGATION_SCHEDULE = 2,     // keyword schedules expanded into dated events
    IRRIGATION_BY_SUCTION = 3,   // demand: soil suction between psi_dry and psi_wet
    IRRIGATION_BY_ETR_ETP = 4    // demand: real / potential evapotranspiration below a ratio
};

struct irrigationrule {
    int code = 0;  // in entry 0 the number of rules
    std::string name;
    int kind = 0;
    int origin = 0;             // source of the water, interpreted by the irrigation module
    double psi_dry = 0;         // m of suction
    double psi_wet = 0;         // m of suction
    double minETRtoETP = 0;     // kind 4 only
    int eventCount = 0;
    std::vector<long> eventMonths;     // 1..eventCount (element 0 unused)
    std::vector<long> eventDays;       // 1..eventCount
    std::vector<double> eventAmounts;  // mm, 1..eventCount

    // Appends one event (the arrays keep their unused element 0).
    void AddEvent(long month, long day, double amount);
};

// entries[0] holds the number of rules as its code; entries[1..n] in control-file order.
struct irrigationtable {
    std::vector<irrigationrule> entries;

    // Reads the switch of "[irrigation]" and, when it is not 0, the rules of
    // "[irrigation_table]" from obj's open control file. The month lengths are those of
    // obj. Returns null with the switch 0.
    static std::unique_ptr<irrigationtable> Read(modelobject& obj, int& irrigationSwitch);

    int Count() const { return entries.empty() ? 0 : entries[0].code; }
    irrigationrule& operator[](int i) { return entries[static_cast<size_t>(i)]; }
    const irrigationrule& operator[](int i) const { return entries[static_cast<size_t>(i)]; }
    // 1-based table position a grid code is replaced by, 0 when no rule has the code.
    int PositionOf(int code) const;
    const std::unordered_map<int, int>& Positions() const { return positions; }
    void BuildPositions();

private:
    std::unordered_map<int, int> positions;
};

// Expands the keyword schedules of a kind-2 rule line into events appended to rule.
// daysPerMonth holds January..December. A malformed schedule is fatal (error 29).
// where ("control file c.txt, line 40") leads the WARNINGs on unit words.
void ParseIrrigationSchedules(messagestream* msg, const std::string& text, const int daysPerMonth[12],
                              irrigationrule& rule, int ruleNumber, const std::string& where = {});

// The report of a rule that cannot be parsed, with the help text on the rule forms; throws 29.
[[noreturn]] void ReportIrrigationRuleError(messagestream* msg, int ruleNumber);
