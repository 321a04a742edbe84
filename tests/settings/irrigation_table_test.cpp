// The irrigation table: keyword schedules expanded into dated events, the four rule
// kinds read through the settings object, and the errors of malformed rules.
#include <gtest/gtest.h>

#include <tuple>

#include "settings/irrigation_table.h"
#include "settings_run_fixture.h"

using testsupport::BasicControlFile;

namespace {

using event = std::tuple<long, long, double>;  // month, day, amount

std::vector<event> eventsOf(const irrigationrule& r) {
    std::vector<event> v;
    for (int i = 1; i <= r.eventCount; ++i)
        v.emplace_back(r.eventMonths[static_cast<size_t>(i)], r.eventDays[static_cast<size_t>(i)],
                       r.eventAmounts[static_cast<size_t>(i)]);
    return v;
}

const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

TEST(IrrigationTable, SchedulesExpandIntoEvents) {
    struct Case {
        std::string text;
        std::vector<event> events;
    };
    const double third = 4.0 / 3.0;
    const std::vector<Case> cases = {
        {" starting from 5 1 with 10 mm to 5 29 with 30 mm every 7 day",
         {{5, 1, 10}, {5, 8, 15}, {5, 15, 20}, {5, 22, 25}, {5, 29, 30}}},
        // the next date (May 4) lies after the end date: one event with the last amount
        {"starting from 4 20 with 10 mm to 5 2 with 30 mm every 14 day", {{4, 20, 30}}},
        {"starting from 12 20 with 5 mm 3 times every 10 days", {{12, 20, 5}, {12, 30, 5}, {1, 9, 5}}},
        // day 31 in April becomes April 30
        {"starting from 4 31 with 2 mm 1 times every 1 days", {{4, 30, 2}}},
        // two schedules on one line append their events
        {"starting from 5 1 with 10 mm 2 times every 7 days; starting from 6 1 with 4 mm to 6 3 with 8 mm every 1 day",
         {{5, 1, 10}, {5, 8, 10}, {6, 1, 4}, {6, 2, 6}, {6, 3, 8}}},
        // a schedule across New Year ends once it passes the end date
        {"starting from 11 1 with 1 mm to 2 28 with 5 mm every 30 day",
         {{11, 1, 1}, {12, 1, 1 + third}, {12, 31, 1 + 2 * third}, {1, 30, 5}}},
        {"starting from 1 1 with 1 mm to 12 31 with 2 mm every 365 day", {{1, 1, 2}}},
        // a start after the end date in the end month gives the single start event
        {"starting from 5 20 with 1 mm to 5 10 with 3 mm every 7 day", {{5, 20, 3}}},
        // a unit word written right after its number, a full stop ending the sentence
        {"starting from 5 1 with 10mm 2 times every 7days.", {{5, 1, 10}, {5, 8, 10}}},
    };
    for (const Case& c : cases) {
        std::ostringstream console;
        testsupport::TempDir tmp;
        messagestream ms(tmp.file("d.xml"), 4, &console);
        irrigationrule rule;
        ASSERT_NO_THROW(ParseIrrigationSchedules(&ms, c.text, kDays, rule, 1)) << c.text << console.str();
        EXPECT_EQ(rule.eventCount, static_cast<int>(c.events.size())) << c.text;
        const std::vector<event> got = eventsOf(rule);
        ASSERT_EQ(got.size(), c.events.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::get<0>(got[i]), std::get<0>(c.events[i])) << c.text << " event " << i;
            EXPECT_EQ(std::get<1>(got[i]), std::get<1>(c.events[i])) << c.text << " event " << i;
            EXPECT_NEAR(std::get<2>(got[i]), std::get<2>(c.events[i]), 1e-12) << c.text << " event " << i;
        }
    }
}

// A schedule date outside the calendar: the month is limited to 1..12, then the day
// to the days of that month, and a WARNING names the rule, the date as written and
// the date used.
TEST(IrrigationTable, ScheduleDatesOutsideTheCalendarAreClamped) {
    struct Case {
        std::string text;
        std::vector<event> events;
        std::vector<std::string> warnings;  // "written; used"
    };
    const std::vector<Case> cases = {
        {"starting from 13 5 with 2 mm 2 times every 3 days", {{12, 5, 2}, {12, 8, 2}}, {"13, day 5; month 12, day 5"}},
        {"starting from 45 13 with 2 mm 1 times every 3 days", {{12, 13, 2}}, {"45, day 13; month 12, day 13"}},
        {"starting from 0 0 with 2 mm 1 times every 3 days", {{1, 1, 2}}, {"0, day 0; month 1, day 1"}},
        {"starting from 2 30 with 1 mm 2 times every 1 days", {{2, 28, 1}, {3, 1, 1}}, {"2, day 30; month 2, day 28"}},
        // the end date 31 March ends the schedule before 1 April
        {"starting from 3 10 with 1 mm to 3 32 with 4 mm every 11 days", {{3, 10, 1}, {3, 21, 4}},
         {"3, day 32; month 3, day 31"}},
    };
    for (const Case& c : cases) {
        std::ostringstream console;
        testsupport::TempDir tmp;
        messagestream ms(tmp.file("d.xml"), 4, &console);
        irrigationrule rule;
        rule.code = 7;
        ASSERT_NO_THROW(ParseIrrigationSchedules(&ms, c.text, kDays, rule, 2)) << c.text << console.str();
        const std::vector<event> got = eventsOf(rule);
        ASSERT_EQ(got.size(), c.events.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(std::get<0>(got[i]), std::get<0>(c.events[i])) << c.text << " event " << i;
            EXPECT_EQ(std::get<1>(got[i]), std::get<1>(c.events[i])) << c.text << " event " << i;
            EXPECT_NEAR(std::get<2>(got[i]), std::get<2>(c.events[i]), 1e-12) << c.text << " event " << i;
        }
        for (const std::string& w : c.warnings) {
            const std::string written = w.substr(0, w.find(';')), used = w.substr(w.find(';') + 2);
            EXPECT_NE(console.str().find("irrigation rule 2 (irrigation code 7): the schedule date month " +
                                         written + " is outside the calendar; " + used +
                                         " is used (the month is limited to 1..12, then the day to the days of "
                                         "that month)"),
                      std::string::npos)
                << c.text << "\n" << console.str();
        }
    }
}

TEST(IrrigationTable, MalformedSchedulesAreError29) {
    for (const std::string text : {"starting from 5 1 with 10 mm every 7 day", "x starting from 5 1 with 10 mm 2 times every 3 days",
                                   "starting from 5 1 with 10 mm to 5 29 with 30 mm every 0 day",
                                   "starting from 5 1 with 10 mm -2 times every 3 days", "starting from 5 with 10 mm 2 times every 3 days",
                                   "starting from 5 1 to 5 29 with 30 mm every 7 day",
                                   // a date that is no number
                                   "starting from 5 x with 2 mm 2 times every 3 days",
                                   "starting from 5 1 with 2 mm to May 3 with 3 mm every 3 days",
                                   "starting from 5 1 with 2 mm 100000 times every 3 days",
                                   // no schedule at all: the rule would never irrigate
                                   "  ", "from 5 1 with 10 mm to 5 29 with 30 mm every 7 day",
                                   // numbers that are not one number
                                   "starting from 5 1 with 10,5 mm to 5 29 with 30 mm every 7 day",
                                   "starting from 5 1 with 10 mm to 5 29 with 30 mm every 7.5 day",
                                   "starting from 5 1 with 10 mm 2.5 times every 7 days",
                                   "starting from 5 1x with 10 mm 2 times every 7 days"}) {
        std::ostringstream console;
        testsupport::TempDir tmp;
        messagestream ms(tmp.file("d.xml"), 4, &console);
        irrigationrule rule;
        int code = 0;
        try {
            ParseIrrigationSchedules(&ms, text, kDays, rule, 3);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 29) << text;
        EXPECT_NE(console.str().find("irrigation description for irrigation type 3 is wrong there are 4 possible ways"),
                  std::string::npos)
            << text << console.str();
    }
}

TEST(IrrigationTable, FourRuleKindsThroughTheSettingsObject) {
    SettingsRun s;
    const std::string rules =
        "4\n"
        "1 tab 1 1 20 3.45 2 5 1 10.5\n6 15 20\n"
        "2 sched 2 2 15 4 starting from 5 1 with 10 mm to 5 29 with 30 mm every 7 day\n"
        "3 suction 3 1 25 5\n"
        "4 ratio 4 2 0.7\n";
    ASSERT_EQ(s.run(BasicControlFile({{"[irrigation]", "1\n60\n"}}, "[irrigation_table]\n" + rules)), 0)
        << s.console.str();
    const irrigationtable* t = s.ini->IrrigationTable();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->Count(), 4);
    const irrigationrule& a = (*t)[1];
    EXPECT_EQ(a.name, "tab");
    EXPECT_EQ(a.kind, 1);
    EXPECT_EQ(a.psi_wet, 3.45);
    EXPECT_EQ(eventsOf(a), (std::vector<event>{{5, 1, 10.5}, {6, 15, 20}}));
    EXPECT_EQ((*t)[2].eventCount, 5);
    EXPECT_EQ((*t)[2].origin, 2);
    EXPECT_EQ((*t)[3].psi_dry, 25);
    EXPECT_EQ((*t)[3].eventCount, 0);
    EXPECT_EQ((*t)[4].minETRtoETP, 0.7);
    EXPECT_EQ((*t)[4].psi_dry, 20);
    EXPECT_EQ((*t)[4].psi_wet, 3.45);
}

TEST(IrrigationTable, UnreadableRulesNameTheRule) {
    struct Case {
        std::string rules;
        int error;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"1\n1 a 1 1 x 3\n", 29, "for irrigation code 1: psi_dry or psi_wet could not be read correctly"},
        {"1\n1 a 4 1 x\n", 29, "for irrigation code 1: min(ETR/ETP) could not be read correctly"},
        {"1\n1 a 1 1 20 3 x\n", 29, "for irrigation code 1: tabcnt could not be read correctly"},
        {"1\n1 a 1 1 20 3 -1\n", 29, "for irrigation code 1: tabcnt could not be read correctly"},
        {"1\n1 a 1 1 20 3 2 5 1 10\n", 29, "for irrigation code 1 month[2] or day[2] or amount[2] could not be read"},
        // a count larger than the rules ends at the file's end with the rule's own error
        {"3\n1 a 3 1 20 3\n", 29, "for irrigation code 2: code, name, method, or origin could not be read correctly"},
        {"1\n1 " + std::string(51, 'n') + " 3 1 20 3\n", 29,
         "for irrigation code 1: code, name, method, or origin could not be read correctly"},
        {"1\n1 a 7 1 20 3\n", 29, "irrigation description for irrigation type 1 is wrong"},
        {"1\n1 a 2 1 20 3 starting from 5 1 with 10 mm every 7 day\n", 29,
         "none of the keywords \"to\" or \"times\" could be found!"},
    };
    for (const Case& c : cases) {
        SettingsRun s;
        EXPECT_EQ(s.run(BasicControlFile({{"[irrigation]", "1\n60\n"}}, "[irrigation_table]\n" + c.rules)), c.error)
            << c.rules;
        EXPECT_TRUE(s.logged(c.message)) << c.rules << "\n" << s.console.str();
    }
    SettingsRun missing;
    EXPECT_EQ(missing.run(BasicControlFile({{"[irrigation]", "1\n60\n"}})), 17);
}

// A negative amount "irrigated" a negative amount, a code given twice took one of the
// rules: each is refused with the line, the value and what is allowed.
TEST(IrrigationTable, ImpossibleRulesAreRefused) {
    struct Case {
        std::string rules;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"1\n1 a 1 1 20 3 1 5 1 -10\n", "irrigation code 1: event 1: amount = -10 is outside its allowed range "
                                      "[0, 1000] mm/day"},
        {"1\n1 a 2 1 20 3 starting from 5 1 with -10 mm 2 times every 3 days\n",
         "irrigation code 1: event 1: amount = -10 is outside"},
        {"1\n1 a 2 1 20 3 starting from 5 1 with 1 mm to 5 10 with -4 mm every 3 days\n",
         "irrigation code 1: event 2: amount = -0.6666666666666666 is outside"},
        {"1\n1 a 3 1 -20 3\n", "suction limit = -20 is outside its allowed range [0, 100000] m"},
        {"1\n1 a 4 1 1.5\n", "min(ETR/ETP) = 1.5 is outside its allowed range [0, 1]"},
        {"1\n1 a 1 1 20 3 1000000 5 1 10\n", "tabcnt = 1000000 is outside its allowed range [0, 10000]"},
        {"2\n7 a 3 1 20 3\n7 b 3 1 20 3\n", "irrigation code 7: irrigation code 7 is defined twice (first on line "},
    };
    for (const Case& c : cases) {
        SettingsRun s;
        EXPECT_EQ(s.run(BasicControlFile({{"[irrigation]", "1\n60\n"}}, "[irrigation_table]\n" + c.rules)), 29)
            << c.rules;
        EXPECT_TRUE(s.logged(c.message)) << c.rules << "\n" << s.console.str();
    }
    // 29 February is a date of leap years
    SettingsRun leap;
    EXPECT_EQ(leap.run(BasicControlFile({{"[irrigation]", "1\n60\n"}}, "[irrigation_table]\n1\n1 a 1 1 20 3 1 2 29 5\n")), 0)
        << leap.console.str();
}

// A dated event on a day the calendar does not have is kept as written, with a WARNING
// that names the rule, the event and its date and says that it never fires; a date
// that is no number stays an error.
TEST(IrrigationTable, DatedEventsOffTheCalendarAreKeptWithAWarning) {
    SettingsRun s;
    const std::string rules = "1\n4 dated 1 1 20 3 5\n4 31 10\n13 45 10\n0 5 10\n2 29 5\n5 1 10\n";
    ASSERT_EQ(s.run(BasicControlFile({{"[irrigation]", "1\n60\n"}}, "[irrigation_table]\n" + rules)), 0)
        << s.console.str();
    const irrigationtable* t = s.ini->IrrigationTable();
    ASSERT_TRUE(t);
    EXPECT_EQ(eventsOf((*t)[1]), (std::vector<event>{{4, 31, 10}, {13, 45, 10}, {0, 5, 10}, {2, 29, 5}, {5, 1, 10}}));
    for (const char* date : {"event 1: month 4, day 31", "event 2: month 13, day 45", "event 3: month 0, day 5"})
        EXPECT_TRUE(s.logged("irrigation rule 1 (irrigation code 4, dated): " + std::string(date) +
                             " is no day of the calendar (month 1 to 12, day 1 to the length of the month), so this "
                             "event never fires"))
            << date << "\n" << s.console.str();
    // 29 February is a day of leap years
    EXPECT_EQ(testsupport::Count(s.console.str(), "never fires"), 3u) << s.console.str();

    SettingsRun word;
    EXPECT_EQ(word.run(BasicControlFile({{"[irrigation]", "1\n60\n"}}, "[irrigation_table]\n1\n1 a 1 1 20 3 1 4 x 10\n")),
              29);
    EXPECT_TRUE(word.logged("for irrigation code 1 month[1] or day[1] or amount[1] could not be read"))
        << word.console.str();
}
