// One-edit slips in the model-wide sections and the irrigation schedules: a value
// that cannot be a place on the earth is refused; a value the reading bounds or
// takes in another unit, or a value line that cannot be read, keeps its reading and
// is said in a WARNING naming the line.
#include <gtest/gtest.h>

#include <functional>

#include "settings/defaultini.h"
#include "settings/irrigation_table.h"
#include "settings_run_fixture.h"

using testsupport::BasicControlFile;

namespace {

// Line number (from 1) of the k-th line after the header of section in text.
long lineAfter(const std::string& text, const std::string& section, int k) {
    const size_t at = text.find(section + "\n");
    long line = 1;
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return line + k;
}

// The WARNING entries (level 2) of a diagnostics file, one per line, as written.
std::string warningsIn(const std::string& diagFile) {
    const std::string text = testsupport::ReadFile(diagFile);
    std::string out;
    for (size_t p = text.find("<line level=\"2\""); p != std::string::npos; p = text.find("<line level=\"2\"", p + 1))
        out += text.substr(p, text.find('\n', p) - p) + "\n";
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}})
        for (size_t p = out.find(from); p != std::string::npos; p = out.find(from, p + 1))
            out.replace(p, std::string(from).size(), to);
    return out;
}

const std::string kIrrigationOn = "1\n60\n";

std::string scheduleRule(const std::string& schedule) {
    return "[irrigation_table]\n1\n1 sched 2 2 15 4 " + schedule + "\n";
}

}  // namespace

TEST(ModelSectionSlips, RefusedOrWarnedWithTheLine) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> replace;
        std::string extra;
        int error;
        // expected messages; "@section:k" stands for the number of the line k after the section's header
        std::vector<std::string> messages;
        std::function<void(const defaultini&)> check;
    };
    const std::vector<Case> cases = {
        // [output_interval]: a value line left out takes the option line as value 4
        {"output value 3 left out",
         {{"[output_interval]", "24\n1\n0\nWriteAsciiGrids = 1\n"}},
         "",
         0,
         {"WARNING: control file c.ctl, line @[output_interval]:4 (\"WriteAsciiGrids = 1\"): value 4 of "
          "[output_interval], min_to_int_end, is no number and stays 0; the line is not read as an option line"},
         [](const defaultini& d) {
             EXPECT_FALSE(d.writeAscii);
             EXPECT_EQ(d.firstSwitch, 1);
             EXPECT_EQ(d.secondSwitch, 0);
         }},
        {"output value 2 blank",
         {{"[output_interval]", "24\n \n1\n0\n"}},
         "",
         0,
         {"line @[output_interval]:2 (\" \"): value 2 of [output_interval], the switch of the station-radius warning, "
          "is no number and stays 0"},
         [](const defaultini& d) {
             EXPECT_EQ(d.firstSwitch, 0);
             EXPECT_EQ(d.secondSwitch, 1);
         }},
        {"output values 3 and 4 after the file's end",
         {{"[output_interval]", "<omit>"}},
         "[output_interval]\n24\n1",
         0,
         {"WARNING: control file c.ctl: the file ends before value 3 of [output_interval], the unit switch of the "
          "routed discharge (1 m3/s, 0 mm), which stays 0",
          "the file ends before value 4 of [output_interval], min_to_int_end, which stays 0"},
         nullptr},
        // [coordinates]: no place on the earth
        {"latitude 476",
         {{"[coordinates]", "476\n8.5\n15\n0\n"}},
         "",
         17,
         {"c.ctl, line @[coordinates]:1: [coordinates]: geographic latitude = 476 is outside its allowed range [-90, 90] "
          "degrees"},
         nullptr},
        {"latitude -147.6",
         {{"[coordinates]", "-147.6\n8.5\n15\n0\n"}},
         "",
         17,
         {"geographic latitude = -147.6 is outside"},
         nullptr},
        // beyond a full turn: modulo 360, as the solar geometry reads it
        {"longitude 1223",
         {{"[coordinates]", "47.5\n1223\n15\n0\n"}},
         "",
         0,
         {"INFO: line @[coordinates]:2: the geographic longitude 1223 is taken as 143 degrees east (whole turns of 360 "
          "degrees apart)"},
         [](const defaultini& d) { EXPECT_EQ(d.geoLongitude, 143); }},
        // the 0-360 convention east of Greenwich
        {"longitude 237.7",
         {{"[coordinates]", "47.5\n237.7\n240\n0\n"}},
         "",
         0,
         {"INFO: line @[coordinates]:2: the geographic longitude 237.7 is taken as -122.3 degrees east"},
         nullptr},
        {"pole and date line", {{"[coordinates]", "-90\n180\n15\n0\n"}}, "", 0, {}, nullptr},
        // [model_time]: bounded months and days
        {"start 30.2.",
         {{"[model_time]", "0\n30\n2\n2001\n24\n31\n12\n2001\n"}},
         "",
         0,
         {"WARNING: control file c.ctl, line @[model_time]:2, [model_time]: the start date day 30, month 2 is no date of "
          "the calendar; 28.2.2001 is taken (the month is limited to 1 to 12, then the day to the days of that "
          "month)"},
         [](const defaultini& d) { EXPECT_EQ(d.startDate[1], 28); }},
        {"end month 13",
         {{"[model_time]", "0\n1\n1\n2000\n24\n31\n13\n2000\n"}},
         "",
         0,
         {"line @[model_time]:7, [model_time]: the end date day 31, month 13 is no date of the calendar; 31.12.2000 is "
          "taken"},
         nullptr},
        {"start month 0 and day 0",
         {{"[model_time]", "0\n0\n0\n2000\n24\n31\n12\n2000\n"}},
         "",
         0,
         {"lines @[model_time]:2 and @[model_time]:3, [model_time]: the start date day 0, "
          "month 0 is no date of the calendar; 1.1.2000 is taken"},
         nullptr},
        {"29 February of a leap year", {{"[model_time]", "0\n29\n2\n2000\n24\n29\n2\n2000\n"}}, "", 0, {}, nullptr},
        // irrigation schedules: amounts are read in mm, intervals in days
        {"every 7 week",
         {{"[irrigation]", kIrrigationOn}},
         scheduleRule("starting from 5 1 with 10 mm 3 times every 7 week"),
         0,
         {"irrigation rule 1 (irrigation code 1): the word \"week\" after every 7 is no unit the schedule reads: "
          "the interval is taken as 7 days"},
         [](const defaultini& d) { EXPECT_EQ((*d.IrrigationTable())[1].eventDays[2], 8); }},
        {"with 10 cm",
         {{"[irrigation]", kIrrigationOn}},
         scheduleRule("starting from 5 1 with 1 cm to 5 29 with 3 mm every 7 days"),
         0,
         {"control file c.ctl, line @[irrigation_table]:2, irrigation rule 1 (irrigation code 1): the word \"cm\" after "
          "with 1 is no unit the schedule reads: the amount is taken as 1 mm per day"},
         [](const defaultini& d) { EXPECT_EQ((*d.IrrigationTable())[1].eventAmounts[1], 1); }},
        {"units the schedule reads",
         {{"[irrigation]", kIrrigationOn}},
         scheduleRule("starting from 5 1 with 10 mm/day to 5 29 with 30 MM every 7 Days; starting from 6 1 with "
                      "2mm 2 times every 3 days. # June"),
         0,
         {},
         nullptr},
    };
    for (const Case& c : cases) {
        SettingsRun s;
        const std::string control = BasicControlFile(c.replace, c.extra);
        EXPECT_EQ(s.run(control), c.error) << c.name << "\n" << s.console.str();
        const std::string out = s.console.str(), warnings = warningsIn(s.tmp.file("diag.xml"));
        for (std::string m : c.messages) {
            for (size_t at = m.find('@'); at != std::string::npos; at = m.find('@')) {
                const size_t colon = m.find(':', at), end = m.find_first_not_of("0123456789", colon + 1);
                m.replace(at, end - at,
                          std::to_string(lineAfter(control, m.substr(at + 1, colon - at - 1),
                                                   std::stoi(m.substr(colon + 1)))));
            }
            // a WARNING goes to the diagnostics file as level 2, to the console without its prefix
            const bool warning = m.rfind("WARNING: ", 0) == 0;
            if (warning) m.erase(0, 9);
            if (m.rfind("INFO: ", 0) == 0) m.erase(0, 6);
            EXPECT_NE((warning ? warnings : out).find(m), std::string::npos) << c.name << ": " << m << "\n" << out;
        }
        bool onlyInfo = true;  // cases that expect no WARNING
        for (const std::string& m : c.messages) onlyInfo = onlyInfo && m.rfind("INFO: ", 0) == 0;
        if (onlyInfo) {
            EXPECT_EQ(warnings, "") << c.name;
        }
        if (c.check && s.ini && c.error == 0) c.check(*s.ini);
    }
}
