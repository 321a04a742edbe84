// Rule sections (column weights, time window, lookups, HydraulicConnection) and the
// abstraction modes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/controlfile.h"
#include "routing/abstractions.h"
#include "routing/rules.h"
#include "test_support.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p <= text.size()) {
        const size_t e = text.find('\n', p);
        out.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return out;
}

// Parses the text as the section of reservoir 1 in "ctl.txt", the name and number that the
// expected messages quote. The section name stays the same with reservoir = false, so that flag
// alone switches to the rules for an abstraction. A refused section leaves as a rulefault.
ruletable Read(const std::string& text, bool reservoir = true) {
    return ReadRuleSection(Lines(text), "[abstraction_rule_reservoir_1]", reservoir, 1, "ctl.txt");
}

// Turns the outcome of Read into a number: 0 when the section is accepted, else the code of the
// fault. Exceptions of other types pass through and fail the test. On the way it checks that the
// message carries the word FATAL.
int FaultOf(const std::string& text, bool reservoir = true) {
    try {
        Read(text, reservoir);
    } catch (const rulefault& f) {
        EXPECT_NE(f.message.find("FATAL"), std::string::npos);
        return f.code;
    }
    return 0;
}

}  // namespace

TEST(Rules, ColumnKeysAndWeights) {
    // The head line holds the number of rows and, after it, the day keys of the columns. Without
    // keys there is one column with key 1. Keys and target capacities are read from index 1 on.
    const ruletable one = Read("[abstraction_rule_reservoir_1]\n3\n0 0\n10 1\n20 2\n");
    EXPECT_EQ(one.s, 1);
    EXPECT_EQ(one.keys[1], 1);
    // A single key on the head line still leaves one column.
    const ruletable ignored = Read("[abstraction_rule_reservoir_1]\n3 200\n0 0\n10 1\n20 2\n");
    EXPECT_EQ(ignored.s, 1);
    // Two keys need two values in each row after the index, and TargetCap then takes one value per
    // column.
    const ruletable two = Read("[abstraction_rule_reservoir_1]\n3 1 182\n0 0 0\n10 1 3\n20 2 6\nTargetCap = 5 7\n");
    ASSERT_EQ(two.s, 2);
    EXPECT_EQ(two.keys[2], 182);
    EXPECT_EQ(two.targetCap[2], 7);
    // Here i is the column at the upper end of the key interval, g its weight and h = 1 - g that
    // of the column before. 15 January gives (15 - 1) / (182 - 1) = 14/181. Past the last key the
    // line is carried on: 19 July is day 200, so g = 199/181 exceeds 1 and h = -18/181 is
    // negative. On the first key itself column 1 counts alone.
    struct {
        int month, day, i;
        double g;
    } cases[] = {{1, 1, 1, 1}, {1, 15, 2, 14.0 / 181}, {7, 19, 2, 199.0 / 181}, {12, 31, 2, 364.0 / 181}};
    for (const auto& c : cases) {
        const columnweights w = RuleColumn(two, c.month, c.day);
        EXPECT_EQ(w.i, c.i) << c.month << "/" << c.day;
        EXPECT_DOUBLE_EQ(w.g, c.g) << c.month << "/" << c.day;
        EXPECT_DOUBLE_EQ(w.h, 1 - c.g) << c.month << "/" << c.day;
    }
    // Days are counted in a year of 365, so 29 February (31 + 29) and 1 March (31 + 28 + 1) share
    // day 60. The keys thus mean the same dates in leap years.
    EXPECT_EQ(RuleDayOfYear(2, 29), 60);
    EXPECT_EQ(RuleDayOfYear(3, 1), 60);
    // Blended lookup: day 15 halfway along segment 1 (x = 5).
    const columnweights w = RuleColumn(two, 1, 15);
    // Halfway between the rows 0 and 10, column 2 gives 1.5 and column 1 gives 0.5; g weights the
    // first and h the second.
    EXPECT_NEAR(RuleTableValue(two, w, 5), (14.0 / 181) * 1.5 + (167.0 / 181) * 0.5, 1e-14);
    // The blend of the last row would be (14 * 6 + 167 * 2) / 181, about 2.31, so 6 shows that the
    // weights are not used here.
    EXPECT_EQ(RuleTableValue(two, w, 25), 6);  // above the last row: column i alone
    // Below the first row the result is 0; the first segment is not extended downwards.
    EXPECT_EQ(RuleTableValue(two, w, -1), 0);
}

// Keys are weighted between as written, also outside the year: a key at 31 January of
// the next year shapes December, one before the year January; each such key draws a
// WARNING naming its line. Only keys no day count holds, or out of order, are refused.
TEST(Rules, DayKeysOutsideTheYear) {
    // In each case g is (day - lower key) / (upper key - lower key). 31 December is day 365, so
    // between 182 and 396 it is 183/214; 1 January between -30 and 182 is 31/212. 1 July is day
    // 182, exactly a key: it belongs to the interval that ends there, with i = 2 and g = 1.
    const struct {
        const char* head;
        int month, day, i;
        double g;
        std::vector<std::string> warned;  // keys named
    } cases[] = {
        {"2 1 182 396", 12, 31, 3, (365.0 - 182) / (396 - 182), {"396"}},
        {"2 1 182 396", 7, 1, 2, (182.0 - 1) / 181, {"396"}},
        {"2 -30 182 365", 1, 1, 2, 31.0 / 212, {"-30"}},
        {"2 -30 182 396", 12, 31, 3, (365.0 - 182) / (396 - 182), {"-30", "396"}},
        {"2 0 182 366", 12, 31, 3, (365.0 - 182) / (366 - 182), {}},  // the year's ends: silent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        std::vector<std::string> warnings;
        const ruletable r =
            ReadRuleSection(Lines(std::string("[abstraction_rule_reservoir_1]\n") + c.head + "\n0 0 0 0\n10 1 2 3\n"),
                            "[abstraction_rule_reservoir_1]", true, 1, "ctl.txt", &warnings);
        // The first number of the head line is the row count, so "2 1 182 396" makes three
        // columns.
        ASSERT_EQ(r.s, 3);
        const columnweights w = RuleColumn(r, c.month, c.day);
        EXPECT_EQ(w.i, c.i);
        EXPECT_DOUBLE_EQ(w.g, c.g);
        // This has to stop the test on a mismatch, since the loop below indexes the expected keys
        // by the number of warnings. The warnings come in the order of the keys.
        ASSERT_EQ(warnings.size(), c.warned.size());
        for (size_t k = 0; k < warnings.size(); ++k)
            EXPECT_NE(warnings[k].find("WARNING: [abstraction_rule_reservoir_1] in ctl.txt, line 2: day key " +
                                       c.warned[k] + " lies outside the year (days 1 to 365)"),
                      std::string::npos)
                << warnings[k];
    }
    // A key as far from the year as the refusal says runs; one day farther is refused.
    for (const char* head : {"2 -999999 1", "2 1 1000365"})
        EXPECT_NO_THROW(ReadRuleSection(Lines(std::string("[abstraction_rule_reservoir_1]\n") + head +
                                              "\n0 0 0\n10 1 2\n"),
                                        "[abstraction_rule_reservoir_1]", true, 1, "ctl.txt", nullptr))
            << head;
    EXPECT_EQ(FaultOf("[abstraction_rule_reservoir_1]\n2 1 1000366\n0 0 0\n10 1 2\n"), 29);
    EXPECT_EQ(FaultOf("[abstraction_rule_reservoir_1]\n2 -1000000 1\n0 0 0\n10 1 2\n"), 29);
    // Both keys lie within the year here; the refusal comes from their falling order.
    EXPECT_EQ(FaultOf("[abstraction_rule_reservoir_1]\n2 182 1\n0 0 0\n10 1 2\n"), 29);
}

// Writes the weekday of every hour of the leap year 2016 under two time zones. The two texts must
// be identical, and a Python script then checks the first one against its own calendar, so a
// dependence on local time or summer time shows up as a difference.
TEST(Rules, WeekdayMatchesPythonInAnyTimeZone) {
    testsupport::TempDir dir;
    const std::string file = dir.file("weekdays.txt");
    std::string first;
    for (const char* tz : {"UTC", "Europe/Berlin"}) {
        setenv("TZ", tz, 1);
        std::string text;
        char line[64];
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= (m == 2 ? 29 : (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31); ++d)
                for (int h = 0; h <= 23; ++h) {
                    std::snprintf(line, sizeof line, "2016 %d %d %d %d\n", m, d, h, RuleWeekday(2016, m, d, h));
                    text += line;
                }
        // The UTC pass sets the reference that the Berlin pass is compared with.
        if (first.empty()) first = text;
        EXPECT_EQ(text, first) << tz;
    }
    // TZ holds for the whole process and is inherited by the Python child, so it is removed before
    // the script starts and before later tests run.
    unsetenv("TZ");
    testsupport::WriteFile(file, first);
    const auto res = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                      "/tests/routing/weekday_check.py " + file);
    EXPECT_EQ(res.exitCode, 0) << res.output;
}

TEST(Rules, TimeWindow) {
    const ruletable r =
        Read("[abstraction_rule_reservoir_1]\n2\n0 0\n10 1\nWeekDays = 12345\nstart_hour = 6\nstop_hour = 18\n\n");
    // 2016-01-04 is a Monday; hour 0 belongs to Sunday.
    struct {
        // Both ends of the window are open, hours 6 and 18, while 5 and 19 are closed. Day 8 is a
        // Friday and day 9 a Saturday, which 12345 leaves out. Hour 0 lies outside 6 to 18 on
        // either day.
        int day, hour;
        bool open;
    } cases[] = {{4, 6, true}, {4, 18, true}, {4, 19, false}, {4, 5, false}, {8, 12, true}, {9, 12, false},
                 {5, 0, false}, {4, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(RuleWindowOpen(r, 1, RuleWeekday(2016, 1, c.day, c.hour), c.hour), c.open)
            << c.day << " " << c.hour;
}

TEST(Rules, SectionEndsAndConnections) {
    // The section ends at the next bracketed header, so the TargetCap below it is not taken and
    // the capacity keeps its default of -1.
    const ruletable r = Read("[abstraction_rule_reservoir_1]\n2\n0 0\n10 1\n[next]\nTargetCap = 3\n");
    EXPECT_EQ(r.targetCap[1], -1);
    // With TableIndex = Flow the first column holds flows and the second volumes. The lookup still
    // takes a volume and gives a flow, so it reads the rows the other way round: 5 / 10 * 4 = 2.
    // Above the last row it goes on along the segment, 15 / 10 * 4 = 6, where a table indexed by
    // volume holds its last value.
    const ruletable flow = Read("[abstraction_rule_reservoir_1]\n2\n0 0\n4 10\nTableIndex = Flow\n");
    EXPECT_TRUE(flow.flowIndex);
    EXPECT_DOUBLE_EQ(RuleTableValue(flow, {}, 5), 2);   // volume 5 between rows: flow 2
    EXPECT_DOUBLE_EQ(RuleTableValue(flow, {}, 15), 6);  // last segment extrapolates
    // A reservoir may have 0 rows if it has a connection. The two layouts must give the same
    // values: all in one line without a semicolon after the last item, or spread over lines where
    // the line end alone can close an item, as after ChannelWidth.
    const char* one =
        "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5.5; "
        "ChannelBottom = -3; ChannelLength = 1000; RoughnessCoeff = 30 }\n";
    const char* several =
        "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection\n{\nTargetReservoir = 2;\nChannelWidth = 5.5\n"
        "ChannelBottom = -3;\nChannelLength = 1000;\nRoughnessCoeff = 30;\n}\n";
    for (const char* text : {one, several}) {
        const ruletable c = Read(text);
        EXPECT_TRUE(c.connection);
        EXPECT_EQ(c.targetReservoir, 2);
        EXPECT_EQ(c.channelWidth, 5.5);
        // The bottom of the channel may be negative, unlike its width and roughness, which are
        // refused below.
        EXPECT_EQ(c.channelBottom, -3);
        EXPECT_EQ(c.channelLength, 1000);
        EXPECT_EQ(c.roughness, 30);
    }
}

// Code 34 stands for a section that is not found, 29 for a section that is found but cannot be
// used. The last case gives two of the five items of a connection, which is not enough.
TEST(Rules, BadSectionsAreRefused) {
    struct {
        const char* text;
        bool reservoir;
        int code;
    } cases[] = {
        {"[other]\n", true, 34},
        {"[abstraction_rule_reservoir_1]\n3\n0 0\n10 1\n", true, 29},           // end of file in the rows
        {"[abstraction_rule_reservoir_1]\n2 1 100\n0 0\n10 1 2\n", true, 29},   // short row
        {"[abstraction_rule_reservoir_1]\n2\n0 0\n10 x\n", true, 29},           // bad token
        {"[abstraction_rule_reservoir_1]\n3\n0 0\n10 1\n5 2\n", true, 29},      // falling index
        {"[abstraction_rule_reservoir_1]\n2\n0 0\n10 1\nWeekDays = 189\n", true, 29},
        {"[abstraction_rule_reservoir_1]\n0\n\n", true, 29},                    // neither rows nor connection
        {"[abstraction_rule_reservoir_1]\n0\n2 3\n", false, 29},                // abstraction without rows
        {"[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5; }\n",
         true, 29},
    };
    // FaultOf returns 0 for an accepted section, so a text that slips through fails here and is
    // printed.
    for (const auto& c : cases) EXPECT_EQ(FaultOf(c.text, c.reservoir), c.code) << c.text;
}

// A negative release never released, a negative volume bent the lookup: the rows name
// line, column, value and range.
TEST(Rules, NegativeVolumesAndRatesAreRefused) {
    struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"[abstraction_rule_reservoir_1]\n2\n0 0\n10 -1\n", "line 4: column 2: rate = -1 is outside its allowed range [0, 1000000] m3/s"},
        {"[abstraction_rule_reservoir_1]\n2 1 182\n0 0 0\n10 1 -2\n", "line 4: column 3: rate = -2"},
        {"[abstraction_rule_reservoir_1]\n2\n-5 0\n10 1\n", "line 3: first column: volume or flow = -5"},
        {"[abstraction_rule_reservoir_1]\n2\n0 0\n-4 10\nTableIndex = Flow\n", "line 4: first column: rate = -4"},
        {"[abstraction_rule_reservoir_1]\n2\n0 0\n4 1e14\nTableIndex = Flow\n", "volume or flow = 1e+14"},
        {"[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 0; "
         "ChannelBottom = -3; ChannelLength = 1000; RoughnessCoeff = 30 }\n",
         "SP 1: ChannelWidth = 0 is outside its allowed range (0, 100000] m"},
        {"[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 5; "
         "ChannelBottom = -3; ChannelLength = 1000; RoughnessCoeff = -30 }\n",
         "RoughnessCoeff = -30 is outside"},
    };
    for (const auto& c : cases) {
        try {
            Read(c.text);
            // Reached only when the section was accepted; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const rulefault& f) {
            EXPECT_EQ(f.code, 29);
            EXPECT_NE(f.message.find(c.says), std::string::npos) << f.message;
            EXPECT_NE(f.message.find("ctl.txt"), std::string::npos) << f.message;
        }
    }
}

// Read from the compiled copy of a control file, a faulty rule names the user's file
// and line (the compiled lines 1 to 4 came from lines 3, 4, 6 and 9).
TEST(Rules, FaultsNameTheUsersFileAndLine) {
    RegisterControlSource("user.ctl.$$$", "user.ctl", {3, 4, 6, 9});
    try {
        ReadRuleSection(Lines("[abstraction_rule_reservoir_1]\n2\n0 0\n10 x\n"), "[abstraction_rule_reservoir_1]",
                        true, 1, "user.ctl.$$$");
        ADD_FAILURE() << "no error";
    } catch (const rulefault& f) {
        EXPECT_EQ(f.code, 29);
        EXPECT_NE(f.message.find("in user.ctl, line 9: "), std::string::npos) << f.message;
        // The name of the compiled copy must not appear anywhere in the message.
        EXPECT_EQ(f.message.find("$$$"), std::string::npos) << f.message;
    }
}

// At P = 0 the share applies to the flow above Qmin: (6 - 2) * 0.5 = 2 and (3 - 2) * 0.5 = 0.5,
// and nothing is taken from a flow of 1.5 below Qmin. With 3 already in P, a flow of 6 yields 1
// instead of 2, which is what 6 - 2 - 3 leaves. Qmax = 10 does not bind in these cases.
TEST(Abstractions, ExternModeTable) {
    AL_class al;
    al.mode = AL_EXTERN;
    al.Qmin = 2;
    al.fraction = 0.5;
    al.Qmax = 10;
    flowfield F;
    struct {
        double P, Q, x;
    } cases[] = {{0, 6, 2}, {0, 3, 0.5}, {0, 1.5, 0}, {3, 6, 1}};
    for (const auto& c : cases) {
        // P is both input and output: the call adds what it takes, so each case needs its own
        // variable.
        double P = c.P;
        EXPECT_DOUBLE_EQ(al.ComputeAbstraction(F, P, c.Q, {2000, 1, 1, 1}), c.x) << c.Q << " " << c.P;
        EXPECT_DOUBLE_EQ(P, c.P + c.x);
    }
}

TEST(Abstractions, ModeWordsAndUnits) {
    testsupport::TempDir dir;
    const std::string out = dir.path().string() + "/";
    // Discharges are turned into mm per step: 1 m3/s over 60 minutes is 3600 m3, or 0.036 mm on
    // 100 km2, so 7.2 becomes 0.2592. The 100 follows from the arguments 200 and 2. Values given
    // in mm stay as they are, a closing bracket stuck to the mode or unit word is tolerated, and
    // the rule mode takes no numbers and leaves Qmin at 0.
    struct {
        const char* text;
        int mode;
        double qmin;
    } cases[] = {
        {" = extern ab.txt 7.2 0.5 10 m3/s)", AL_EXTERN, 7.2 * 0.06 * 60 / 100},
        {" = extern) ab.txt 7.2 0.5 10 m^3/s", AL_EXTERN, 7.2 * 0.06 * 60 / 100},
        {" = intern 7.2 0.5 10 mm", AL_INTERN, 7.2},
        {" = intern_with_rule_from_reservoir", AL_INTERN_RULE_RESERVOIR, 0},
    };
    for (const auto& c : cases) {
        AL_class al;
        al.ReadParams(1, c.text, 0, 200, 2, 60, {2000, 1, 1, 1}, out, nullptr);
        EXPECT_EQ(al.mode, c.mode) << c.text;
        EXPECT_NEAR(al.Qmin, c.qmin, 1e-12) << c.text;
    }
    AL_class al;
    // Tracers are counted from 1, so one tracer needs an array of two; its name becomes the
    // heading of its column.
    tracerrecord tr[2];
    tr[1].name = "cl_";
    al.ReadParams(1, " = extern ab.txt 2 0.5 10 m3s", 1, 100, 1, 60, {2000, 1, 1, 1}, out, tr);
    // The order matters: ReadParams supplies the file name, the header is created before the first
    // row, and the flush must come before the file is read back.
    al.CreateResultFile(tr);
    al.StoreResultRow({2000, 1, 1, 1}, {1.5, 0.25});
    al.FlushToDisk();
    EXPECT_EQ(testsupport::ReadFile(out + "ab.txt"),
              "YY\tMM\tDD\tHH\tm^3/s\tcl_\nabstraction_1\nYY\tMM\tDD\tHH\tm^3/s\tcl_\n2000\t 1\t 1\t 1\t1.5\t0.25\n");
    // negative bounds or a share beyond the flow would add water to the river
    for (const auto& [text, says] : {std::pair{" = extern ab.txt -1 0.5 10 m3/s", "Qmin = -1 is outside"},
                                     std::pair{" = intern 0 1.5 10 mm", "fraction = 1.5 is outside its allowed range [0, 1]"},
                                     std::pair{" = intern 0 0.5 -10 mm", "Qmax = -10 is outside"},
                                     std::pair{" = intern 7.2 0.5 10 l/s", "the unit word \"l/s\" after Qmax is not known"}}) {
        try {
            AL_class bad;
            bad.ReadParams(1, text, 0, 100, 1, 60, {2000, 1, 1, 1}, out, nullptr);
            ADD_FAILURE() << text;
        } catch (const rulefault& f) {
            EXPECT_EQ(f.code, 44);
            EXPECT_NE(f.message.find(says), std::string::npos) << f.message;
            EXPECT_NE(f.message.find("for abstraction 1"), std::string::npos) << f.message;
        }
    }
    try {
        // An unknown mode word is refused with the code of a bad abstraction line, and the message
        // quotes the word.
        AL_class bad;
        bad.ReadParams(1, " = outern x 1 1 1", 0, 100, 1, 60, {2000, 1, 1, 1}, out, nullptr);
        ADD_FAILURE();
    } catch (const rulefault& f) {
        EXPECT_EQ(f.code, 44);
        EXPECT_NE(f.message.find("outern"), std::string::npos);
    }
}

TEST(Abstractions, FromFileSeries) {
    testsupport::TempDir dir;
    const std::string series = dir.file("series.txt");
    // After a header line, each row has year, month, day and hour, then the value columns. -9999
    // marks a missing value.
    testsupport::WriteFile(series, "header\n2000 1 1 0 9 1\n2000 1 1 1 9 2\n2000 1 1 2 9 -9999\n2000 1 1 3 9 50\n");
    AL_class al;
    // The number between the equals signs picks the value column, counted from 0: 1 takes the last
    // number of each row and passes over the 9. The run starts at hour 1, so the row of hour 0 is
    // not used.
    al.ReadParams(4, " = from_file input_file = " + series + " = 1 = res.txt", 0, 100, 1, 60, {2000, 1, 1, 1},
                  dir.path().string() + "/", nullptr);
    flowfield F;
    const double m = 0.06 * 60 / 100;  // mm per step of 1 m3/s
    double P = 0;
    EXPECT_NEAR(al.ComputeAbstraction(F, P, 10, {2000, 1, 1, 1}), 2 * m, 1e-15);
    // The call before added its abstraction to P, so it is cleared for the next step.
    P = 0;
    EXPECT_EQ(al.ComputeAbstraction(F, P, 10, {2000, 1, 1, 2}), 0);  // missing: nothing taken
    EXPECT_EQ(al.missingValues, 1);
    // The file asks for 50 m3/s, or 1.8 mm, but P = 5 already exceeds the flow of 4. The result
    // must be 0 and not the difference of -1, which would add water to the river.
    P = 5;
    EXPECT_EQ(al.ComputeAbstraction(F, P, 4, {2000, 1, 1, 3}), 0);  // a shortage is no injection
    // Code 38 here means a column the file does not have (only 0 and 1 exist), 37 a file that is
    // not there, and 44 a line without the input_file part.
    struct {
        std::string text;
        int code;
    } bad[] = {{" = from_file input_file = " + series + " = 2 = r.txt", 38},
               {" = from_file input_file = " + dir.file("none") + " = 0 = r.txt", 37},
               {" = from_file = " + series, 44}};
    for (const auto& b : bad) {
        try {
            AL_class x;
            x.ReadParams(4, b.text, 0, 100, 1, 60, {2000, 1, 1, 1}, dir.path().string() + "/", nullptr);
            ADD_FAILURE() << b.text;
        } catch (const rulefault& f) {
            EXPECT_EQ(f.code, b.code) << b.text << f.message;
        }
    }
    try {
        AL_class x;
        // The column is valid, but the run starts in 2001, after the last row of the series; this
        // too gives 38 when the line is read, not at the first step.
        x.ReadParams(4, " = from_file input_file = " + series + " = 0 = r.txt", 0, 100, 1, 60, {2001, 1, 1, 1},
                     dir.path().string() + "/", nullptr);
        ADD_FAILURE();
    } catch (const rulefault& f) {
        EXPECT_EQ(f.code, 38);
    }
}
