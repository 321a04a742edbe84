/*
 * Feeds small control-file texts to the reader of the tracer section and checks its error code,
 * the tracer count and table it hands back, and the console text. TracerRun holds those outputs,
 * preset to marker values, so a test can tell an untouched output from a written one. Most inputs
 * are one-edit variants of the complete line kLine, which ties a failure to the edited key.
 * Refused input is expected to give a nonzero code and leave the count alone, while doubtful but
 * readable keys still give 0 and only add a message.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "settings/tracer_settings.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A complete tracer line with every keyword.
const std::string kLine =
    "cl non_radioactive non_evaporating min_conc = 0 max_conc = 500 mg/l soilini = 10 gwini = 20 statcode = 0 "
    "gridcode = 0 path = ./tr/ statext = .stat gridext = .grd";

// One reading of a tracer section with its outputs and captured console. Tests build a new one for
// each input, because console text and outputs from an earlier reading would otherwise satisfy or
// spoil the next check.
struct TracerRun {
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    std::unique_ptr<tracer_ini_class> ini;
    // No valid reading gives -5, so finding it afterwards shows that the reader left the count
    // alone; 0 would not do, as it is a legal count.
    int count = -5;
    tracerrecord* table = reinterpret_cast<tracerrecord*>(0x1);  // must stay unchanged on failure

    int run(const std::string& section) {
        WriteFile(tmp.file("c.ctl.$$$"), "[other]\n1\n" + section + "[after]\n1\n");
        ModelSettings s;
        s.controlFile = tmp.file("c.ctl.$$$");
        // Starts at -1 so that a constructor which sets no code is not taken for a success.
        int err = -1;
        // The reader is kept in a member, so it is still alive when a test looks at table after
        // run() has returned.
        ini = std::make_unique<tracer_ini_class>(&err, &ms, s, &count, &table);
        return err;
    }
};

}  // namespace

// Key words stand as words also before a separator.
TEST(TracerSettings, KeyWordsBeforeASeparator) {
    TracerRun r;
    std::string line = kLine;
    // 31 is the length of both key words with the blank between them (15 + 1 + 15); a change to
    // either word in kLine must change this number too.
    line.replace(line.find("non_radioactive non_evaporating"), 31, "non_radioactive; non_evaporating,");
    ASSERT_EQ(r.run("[substance_transport]\n1\n" + line + "\n"), 0) << r.console.str();
    EXPECT_EQ(r.table[1].radioactive, 0);
    EXPECT_EQ(r.table[1].evaporating, 0);
}

TEST(TracerSettings, CompleteLinesAndCounts) {
    TracerRun r;
    // The count line carries a word after the number, which must not disturb the reading. The
    // second line takes the other choice for both key words and gives values unlike the first
    // line's, so mixed-up records would show.
    ASSERT_EQ(r.run("[substance_transport]\n2 tracers\n" + kLine + "\n" +
                    "Tritium radioactive half_time = 4500 d evaporating min_conc = 1e-3 max_conc = 7.5 g/l "
                    "soilini = 0.5 gwini = 0.25 statcode = 1001 gridcode = 21 path = /tmp/x statext = .s gridext = .g\n"),
              0)
        << r.console.str();
    ASSERT_EQ(r.count, 2);
    ASSERT_NE(r.table, nullptr);
    // Records are indexed from 1: tracer n of the section is table[n].
    const tracerrecord& a = r.table[1];
    EXPECT_EQ(a.name, "cl_");
    EXPECT_EQ(a.radioactive, 0);
    // A tracer that does not decay has no half-life in its line; the field then holds -9999.
    EXPECT_EQ(a.half_time, -9999);
    EXPECT_EQ(a.evaporating, 0);
    EXPECT_EQ(a.max_conc, 500);
    EXPECT_EQ(a.soilini, 10);
    EXPECT_EQ(a.gwini, 20);
    EXPECT_EQ(a.path, "./tr/");
    EXPECT_EQ(a.statext, ".stat");
    EXPECT_EQ(a.gridext, ".grd");
    const tracerrecord& b = r.table[2];
    EXPECT_EQ(b.name, "tri");
    EXPECT_EQ(b.radioactive, 1);
    EXPECT_EQ(b.half_time, 4500);
    EXPECT_EQ(b.evaporating, 1);
    EXPECT_EQ(b.min_conc, 1e-3);
    // The unit is checked but not applied: 7.5 g/l is stored as 7.5, not as 7500 mg/l.
    EXPECT_EQ(b.max_conc, 7.5);
    EXPECT_EQ(b.statcode, 1001);
    EXPECT_EQ(b.gridcode, 21);
    // Stays 0 even with a half-life of 4500 d, so reading the line does not derive the decay
    // factor.
    EXPECT_EQ(b.decayFactor, 0);
    EXPECT_NE(r.console.str().find("reading parameters for tracer 2 ..."), std::string::npos);

    // the count is decimal: "09" is nine
    std::string nine = "[substance_transport]\n09\n";
    // Dropping the first two characters of kLine removes its name "cl", so each letter becomes the
    // name of an otherwise equal line. The names must differ, since equal ones are refused. Nine
    // is also the largest count accepted.
    for (const char* n : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
        nine += std::string(n) + kLine.substr(2) + "\n";
    TracerRun r9;
    EXPECT_EQ(r9.run(nine), 0) << r9.console.str();
    EXPECT_EQ(r9.count, 9);
    EXPECT_EQ(r9.table[9].name, "i__");

    TracerRun r0;
    // No tracers is a valid setting: code 0, with the table pointer set to null and not left at
    // its marker.
    EXPECT_EQ(r0.run("[substance_transport]\n0\n"), 0);
    EXPECT_EQ(r0.count, 0);
    EXPECT_EQ(r0.table, nullptr);

    // lines emptied by removed comments are passed over
    TracerRun blank;
    EXPECT_EQ(blank.run("[substance_transport]\n1\n\n   \n" + kLine + "\n"), 0) << blank.console.str();
    EXPECT_EQ(blank.table[1].name, "cl_");

    TracerRun ten;
    // The count is refused before any tracer line is read, hence 58 although only one line
    // follows, and no "reading parameters" on the console.
    EXPECT_EQ(ten.run("[substance_transport]\n10\n" + kLine + "\n"), 58);
    EXPECT_NE(ten.console.str().find("not more than 9 tracer species are allowed at one time (they need a very lot of "
                                     "memory!)"),
              std::string::npos);
    EXPECT_EQ(ten.count, -5);
    EXPECT_EQ(ten.console.str().find("reading parameters"), std::string::npos);

    TracerRun none;
    // The file then holds only the [other] and [after] sections; a missing tracer section is an
    // error, unlike a count of 0.
    EXPECT_EQ(none.run(""), 17);
}

TEST(TracerSettings, NamesAreThreeLowerCaseCharacters) {
    TracerRun r;
    // Short names are filled up with underscores after lowering the case: "N" becomes "n__".
    ASSERT_EQ(r.run("[substance_transport]\n1\nN" + kLine.substr(2) + "\n"), 0) << r.console.str();
    EXPECT_EQ(r.table[1].name, "n__");

    TracerRun dup;
    // Names are compared after shortening: "Nitrate" and "nitrogen" both become "nit" and clash,
    // though they differ as written.
    EXPECT_EQ(dup.run("[substance_transport]\n2\nNitrate" + kLine.substr(2) + "\nnitrogen" + kLine.substr(2) + "\n"), 59);
    EXPECT_NE(dup.console.str().find("substance #2 and substance #1 have the same\nfirst 3 chars (lowercase) in its "
                                     "name (nit <-> nit)"),
              std::string::npos)
        << dup.console.str();
    EXPECT_EQ(dup.count, -5);
    // Only the pointer's value is compared; the marker address must not be dereferenced.
    EXPECT_EQ(dup.table, reinterpret_cast<tracerrecord*>(0x1));
}

// Every malformed line gives error 56 and its own text.
TEST(TracerSettings, MalformedLines) {
    // Works on a copy, so kLine stays intact. The check names a text that is not found; the
    // replace after it would then throw, as npos lies beyond the end of the string.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        size_t p = s.find(from);
        EXPECT_NE(p, std::string::npos) << from;
        return s.replace(p, from.size(), to);
    };
    // Base for the half-life cases, which need a line that is correct up to the half_time value.
    const std::string radio = replace(kLine, "non_radioactive", "radioactive half_time = 12.3 d");
    struct Case {
        std::string line;
        std::string message;
    };
    // Some messages follow from how words are taken in turn. With "max_conc = 500" and no unit,
    // the next word, soilini, is read as the unit and named in the message. "statcode=0" counts as
    // a missing key because the blanks around the equals sign are part of the form.
    const std::vector<Case> cases = {
        {replace(kLine, "non_radioactive ", ""),
         "error reading parameters for tracer 1:\n need a key word \"radioactive\" or \"non_radioactive\"\n(may be, "
         "the number of tracers (1) is wrong?\n"},
        {replace(kLine, "non_evaporating ", ""),
         "error reading parameters for tracer 1:\n need a key word \"evaporating\" or \"non_evaporating\"\n(may be, "
         "the number of tracers (1) is wrong?"},
        {replace(kLine, "non_radioactive", "radioactive"),
         "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!"},
        {replace(kLine, "non_radioactive", "radioactive") + " half_time 12.3 d",
         "error reading half_time for tracer 1: no \"half_time =\" found!"},
        {replace(radio, "half_time = 12.3 d", "half_time = 5.27 y"),
         "error reading half_time for tracer 1: no \"d\" for measure found!"},
        {replace(radio, "half_time = 12.3 d", "half_time = -1 d"), "error in half_time for tracer 1: must be greater than 0!"},
        {replace(radio, "half_time = 12.3 d", "half_time = x d"), "error reading half_time for tracer 1"},
        {replace(kLine, "min_conc = 0", ""), "error reading parameters for tracer 1:\nneed a key word \"min_conc = xxxx\""},
        {replace(kLine, "max_conc = 500 mg/l", ""), "error reading parameters for tracer 1:\nneed a key word \"max_conc = xxxx\""},
        {replace(kLine, "soilini = 10", ""), "error reading parameters for tracer 1:\nneed a key word \"soilini = xxxx\""},
        {replace(kLine, "gwini = 20", ""), "error reading parameters for tracer 1:\nneed a key word \"gwini = xxxx\""},
        {replace(kLine, "min_conc = 0", "min_conc = low"), "error reading min_conc for tracer 1"},
        {replace(kLine, "max_conc = 500 mg/l", "max_conc = lots"), "error reading max_conc for tracer 1"},
        {replace(kLine, "soilini = 10", "soilini = x"), "error reading soilini for tracer 1!"},
        {replace(kLine, "gwini = 20", "gwini = x"), "error reading gwini for tracer 1!"},
        {replace(kLine, "max_conc = 500 mg/l", "max_conc = 500"),
         "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
         "allowed!)\nread here: soilini"},
        {replace(kLine, "max_conc = 500 mg/l", "max_conc = 500 ppm"), "read here: ppm"},
        {replace(kLine, "statcode = 0", "statcode=0"), "error reading statcode for tracer 1:\nneed a key word \"statcode = xxxx\""},
        {replace(kLine, "statcode = 0", "statcode = x"), "error reading statcode for tracer 1!"},
        {replace(kLine, "gridcode = 0", ""), "error reading gridcode for tracer 1:\nneed a key word \"gridcode = xxxx\""},
        {replace(kLine, "gridcode = 0", "gridcode = y"), "error reading gridcode for tracer 1!"},
        {replace(kLine, "path = ./tr/", ""), "error reading path for tracer 1:\nneed a key word \"path = xxxx\""},
        {replace(kLine, "statext = .stat", ""), "error reading statext for tracer 1:\nneed a key word \"statext = xxxx\""},
        {replace(kLine, " gridext = .grd", " gridext = "), "error reading gridext for tracer 1!"},
        {replace(kLine, "gridext = .grd", "gridext = " + std::string(300, 'g')), "longer than 299 characters"},
    };
    for (const Case& c : cases) {
        TracerRun r;
        EXPECT_EQ(r.run("[substance_transport]\n1\n" + c.line + "\n"), 56) << c.line;
        EXPECT_NE(r.console.str().find(c.message), std::string::npos)
            << c.line << "\n" << r.console.str();
        EXPECT_EQ(r.count, -5);
    }
    // accepted forms: a zero half-life, a unit glued to the number, max_conc last without a unit
    for (const std::string& ok :
         {replace(radio, "half_time = 12.3 d", "half_time = 0 d"), replace(kLine, "500 mg/l", "500Kg/Kg"),
          replace(kLine, "max_conc = 500 mg/l ", "") + " max_conc = 3"}) {
        // Here max_conc without a unit passes because it ends the line, so no following word can
        // be taken for its unit; "500Kg/Kg" shows that the unit's case does not matter.
        TracerRun r;
        EXPECT_EQ(r.run("[substance_transport]\n1\n" + ok + "\n"), 0) << ok << r.console.str();
    }
    // a file that ends before the announced lines
    TracerRun shortFile;
    shortFile.tmp.path();
    // Written directly, because run() would append the [after] section and its lines would stand
    // where tracer 2 is expected.
    WriteFile(shortFile.tmp.file("c.ctl.$$$"), "[substance_transport]\n2\n" + kLine + "\n");
    ModelSettings s;
    s.controlFile = shortFile.tmp.file("c.ctl.$$$");
    int err = -1;
    tracer_ini_class t(&err, &shortFile.ms, s, &shortFile.count, &shortFile.table);
    EXPECT_EQ(err, 56);
    // The absent second line is reported like an empty one: its first required key word is
    // missing.
    EXPECT_NE(shortFile.console.str().find("tracer 2:\n need a key word \"radioactive\""), std::string::npos);
}

// A key the tracer line's reader does not take as written, and a key given twice, are
// named with the tracer; the values are read as before.
TEST(TracerSettings, KeySlipsAreNamed) {
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    const struct {
        const char* what;
        std::string line;
        std::string says;  // "": no WARNING
        double soilini;
    } cases[] = {
        {"keys as written", kLine, "", 10},
        {"key given twice", kLine + " soilini = 5", "line 5: tracer 1 (cl_): soilini is given twice; the first is read",
         10},
        {"key misspelt", kLine + " gwinit = 3",
         "line 5: tracer 1 (cl_): \"gwinit\" is no key of a tracer line and is not read (did you mean gwini?)", 10},
        {"key read inside a longer word", replace(kLine, "soilini = 10", "soilinit = 7"),
         "line 5: tracer 1 (cl_): \"soilinit\" is no key of a tracer line and is read as soilini, which it contains "
         "(did you mean soilini?)",
         7},
    };
    for (const auto& c : cases) {
        TracerRun r;
        // A slip in a key does not stop the run, so the code is 0 in all cases and the table can
        // be read.
        ASSERT_EQ(r.run("[substance_transport]\n1\n" + c.line + "\n"), 0) << c.what << r.console.str();
        // The value shows which text was used: 10 and not 5 for the repeated key, but 7 for
        // "soilinit", since the search finds soilini inside it.
        EXPECT_EQ(r.table[1].soilini, c.soilini) << c.what;
        // The message prefix naming the tracer stands in each expected text of the table, so its
        // absence shows that the correct line drew none of them.
        if (c.says.empty())
            EXPECT_EQ(r.console.str().find("tracer 1 (cl_):"), std::string::npos) << c.what << r.console.str();
        else
            EXPECT_NE(r.console.str().find(c.says), std::string::npos) << c.what << "\n" << c.says << "\n"
                                                                         << r.console.str();
    }
}
