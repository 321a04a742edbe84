/*
 * Writes control files into temporary folders, has CompileSymbols replace the $ symbols in them,
 * and checks the thrown error code, the compiled text, the console output and the files left
 * behind. Compile gathers these results in a CompileOutcome once the message stream is gone. One
 * table of cases runs through it, and separate tests look at the exact wording of errors and
 * warnings. SubstituteSymbols is also called directly, and file errors are provoked with a missing
 * input and a blocked output name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "settings/control_compiler.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const char* const kRule = "\n-----------------------------------------------------------\n";

struct CompileOutcome {
    int code = 0;             // thrown error code, 0 when the compile succeeded
    std::string compiled;     // text of the compiled file
    // Tells a missing file from an empty one, as compiled is empty in both cases.
    bool compiledExists = false;
    std::string console;
    std::vector<std::string> leftovers;  // files beside the control file other than it and the log
};

CompileOutcome Compile(const std::string& text) {
    TempDir tmp;
    const std::string ctl = tmp.file("run.ini");
    WriteFile(ctl, text);
    std::ostringstream oss;
    CompileOutcome r;
    {
        // The stream lives in its own block so that it is destroyed before the console text is
        // taken and the folder is listed.
        messagestream ms(tmp.file("d.xml"), 4, &oss);
        std::string compiledName;
        try {
            CompileSymbols(&ms, ctl, compiledName);
            EXPECT_EQ(compiledName, ctl + ".$$$");
        } catch (int code) {
            // Errors arrive as thrown int codes, so just that type is caught. The compiled name is
            // checked only when nothing was thrown.
            r.code = code;
        }
    }
    r.console = oss.str();
    r.compiledExists = std::filesystem::exists(ctl + ".$$$");
    if (r.compiledExists) r.compiled = ReadFile(ctl + ".$$$");
    // Collects whatever name is not expected, so a temporary copy is found without knowing what it
    // is called.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
        const std::string name = e.path().filename().string();
        if (name != "run.ini" && name != "d.xml" && name != "run.ini.$$$") r.leftovers.push_back(name);
    }
    return r;
}

// Used to step just past the limits: "$" and 299 n make a name of 300 characters, one over 299,
// and "$set" with 96 k makes a keyword of 100, one over 99.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

struct Case {
    const char* what;
    std::string input;
    std::string compiled;  // expected compiled text when code == 0
    int code;              // expected error code
    std::string message = "";  // for an error: text the console must show
};

std::vector<Case> Cases() {
    std::string manySymbols;
    for (int i = 1; i <= 2000; ++i) manySymbols += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    // The expected texts follow a few rules. A // vanishes and joins both sides, so $a//0 with $a
    // = 5 gives 50. A reference ends at a blank, a ; or a //, while a comma counts as part of the
    // name. A # cuts the rest of the line and a blank right before it, so four blanks and a
    // comment leave three blanks. A definition at the start of a line leaves no output line; an
    // indented one defines its symbol too but is copied as written.
    return {
        {"plain copy, comments out, joins closed", "a 1\nb//c\n# comment line\nd\n", "a 1\nbc\nd\n", 0},
        {"empty file", "", "", 0},
        {"joined path", "$set $dir = /data/run1\n$dir//zones.asc\n", "/data/run1zones.asc\n", 0},
        {"joined path with slash", "$set $dir = /data/run1/\n$dir//zones.asc\n", "/data/run1/zones.asc\n", 0},
        {"value built from earlier symbol", "$set $a = 5\n$set $b = $a//0\nx $b\n", "x 50\n", 0},
        {"reference cut before ';'", "$set $a = 5\n$a;\n", "5;\n", 0},
        {"reference not cut before ','", "$set $a = 5\n$a,\n", "", 17, "undefined symbol at line 2:\n $a,\n"},
        {"reference without any symbol", "a\nx $a\n", "", 17, "undefined symbol at line 2:\n x $a\n"},
        {"comments", "12.5 # comment\n# whole line\n    # indented comment\n", "12.5\n   \n", 0},
        {"last line with line end once", "a\nb\n", "a\nb\n", 0},
        {"last line without line end", "a\nb", "a\nb", 0},
        {"definition lines", "$set $a = 1\n   $set $a = 1\nv $a\n", "   $set $a = 1\nv 1\n", 0},
        {"indented definition left as written", "   $set $p = a//b\nv $p\n", "   $set $p = a//b\nv ab\n", 0},
        {"first definition wins", "$set $a = 1\n$set $a = 2\nv $a\n", "v 1\n", 0},
        {"value refers to itself", "$set $a = $a\n", "", 17, "undefined symbol at line 1:\n$a\n"},
        {"value refers to later symbol", "$set $a = $b\n$set $b = 1\n", "", 17, "undefined symbol at line 1:\n$b\n"},
        {"tabs separate words", "$set\t$a\t=\t7\nv\t$a\n", "v\t7\n", 0},
        {"several references on one line", "$set $r = /in/\n$set $n = 3\n$r//a.asc $n $n\n", "/in/a.asc 3 3\n", 0},
        // Decisions beyond the basic rules.
        {"CRLF line ends", "$set $d = /x/\r\nv $d//f\r\nw\r\n", "v /x/f\nw\n", 0},
        {"comment right after a value keeps the value", "5#x\n$set $a = 7# seven\nv $a\n", "5\nv 7\n", 0},
        {"$set inside a comment defines nothing", "  # $set $a = 1\n$set $a = 2\nv $a\n", " \nv 2\n", 0},
        {"definition with three words", "$set $a =\n", "", 17, "line 1: a symbol definition needs four words"},
        {"line of 1200 characters", Repeat('x', 1200) + "\n", Repeat('x', 1200) + "\n", 0},
        {"line of 1201 characters", "a\n" + Repeat('x', 1201) + "\n", "", 17, "line 2: the line is longer than 1200"},
        {"symbol name of 300 characters", "$set $" + Repeat('n', 299) + " = 1\n", "", 17, "nnn is longer than 299"},
        {"symbol value of 300 characters", "$set $a = " + Repeat('v', 300) + "\n", "", 17, "value of symbol $a is longer than 299"},
        {"value of 300 characters once joined",
         "$set $a = " + Repeat('v', 150) + "\n$set $b = $a//$a\n", "", 17,
         "line 2: value of symbol $b is longer than 299 characters once"},
        {"keyword of 100 characters", "$set" + Repeat('k', 96) + " $a = 1\n", "", 17, "kkk of symbol $a is longer than 99"},
        {"2000 symbols", manySymbols + "v $s2000\n", "v 2000\n", 0},
        {"2001 symbols", manySymbols + "$set $extra = 1\n", "", 17,
         "line 2001: symbol $extra is one more than the 2000 symbols"},
        {"values that bring back their own reference", "$set $set = $set\n$set $b = x$set\nv $b\n", "", 17,
         "without end at line 3"},
    };
}

}  // namespace

TEST(ControlCompiler, CompilesTableOfCases) {
    for (const Case& c : Cases()) {
        // Puts the name of the case into each failure message, since all cases share the same
        // checks.
        SCOPED_TRACE(c.what);
        const CompileOutcome r = Compile(c.input);
        EXPECT_EQ(r.code, c.code);
        if (c.code == 0) {
            EXPECT_TRUE(r.compiledExists);
            EXPECT_EQ(r.compiled, c.compiled);
        } else {
            // A failed compile leaves neither a compiled file nor a temporary one.
            EXPECT_FALSE(r.compiledExists);
            EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
        }
        // gtest evaluates the streamed part only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(r.leftovers.empty()) << r.leftovers.front();
    }
}

TEST(ControlCompiler, LogsCompileAndNamesLineOfContentErrors) {
    CompileOutcome r = Compile("a\nb\n" + Repeat('x', 1300) + "\n");
    EXPECT_EQ(r.code, 17);
    // Position 0, because the start message has to be the first text on the console.
    EXPECT_EQ(r.console.find("compiling symbols in control file "), 0u);
    EXPECT_NE(r.console.find("run.ini, line 3: the line is longer than 1200 characters"), std::string::npos)
        << r.console;

    r = Compile("# defs\n$set $a\n");
    EXPECT_EQ(r.code, 17);
    EXPECT_NE(r.console.find("run.ini, line 2: a symbol definition needs four words"), std::string::npos)
        << r.console;

    r = Compile("$set $a = " + Repeat('v', 400) + "\n");
    EXPECT_NE(r.console.find("run.ini, line 1: value of symbol $a is longer than 299 characters"), std::string::npos)
        << r.console;
}

TEST(ControlCompiler, WarnsOncePerEarlierSymbolWithSameText) {
    const CompileOutcome r = Compile(
        "$set $x = 3\n$set $y = 3\n$set $i = inflow\n$set $j = inflow\n"
        "$set $p = soil\n$set $q = soil\n$set $r = soil\n");
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.compiled, "");
    const std::string warning =
        "\n------------------------ WARNING --------------------------"
        "\npossible error in control file!\n"
        "content of symbol $p is the same as symbol $q, \n (which is: soil).\n"
        "this may lead to collusions!" +
        std::string(kRule) + "\n";
    EXPECT_NE(r.console.find(warning), std::string::npos) << r.console;
    // $x/$y are numbers and $i/$j hold "inf": not compared. $r repeats $p and $q.
    size_t count = 0;
    for (size_t p = r.console.find("WARNING"); p != std::string::npos; p = r.console.find("WARNING", p + 1)) ++count;
    // The pairs are $p with $q, $p with $r and $q with $r, which makes three; the earlier symbol
    // is named first.
    EXPECT_EQ(count, 3u);
    EXPECT_NE(r.console.find("content of symbol $q is the same as symbol $r"), std::string::npos);
}

// A value is one word: more words after it are left out with a WARNING that names
// the line, the symbol, the word taken and the words left out; a ';' comment is no
// such word.
TEST(ControlCompiler, ValueFollowedByMoreWordsTakesItsFirstWord) {
    // $out is cut at the blank to ./my, so $out//a gives ./mya. After the 5 of $n comes just a ;
    // comment, hence one warning in all.
    const CompileOutcome r = Compile("# folders\n$set $out = ./my out/ \n$set $n = 5 ; five\nv $out//a $n\n");
    ASSERT_EQ(r.code, 0) << r.console;
    EXPECT_EQ(r.compiled, "v ./mya 5\n");
    EXPECT_NE(r.console.find("run.ini, line 2: the value of symbol $out is one word: \"./my\" is taken, and the "
                             "words after it (\"out/\") are left out"),
              std::string::npos)
        << r.console;
    EXPECT_EQ(testsupport::Count(r.console, "is one word"), 1u) << r.console;
}

TEST(ControlCompiler, UndefinedSymbolMessageShowsLineAsTreated) {
    // Second pass: the line carries the added blank, its comment is cut and $a is already replaced.
    CompileOutcome r = Compile("$set $a = 1\nx $a $b # note\n");
    EXPECT_EQ(r.code, 17);
    const std::string pass2 = std::string("\n-----------------------------------------------------------") +
                              "\npossible error in control file!\nundefined symbol at line 2:\n x 1 $b\n" +
                              "\n\n-----------------------------------------------------------\n" + "\n";
    EXPECT_NE(r.console.find(pass2), std::string::npos) << r.console;

    // First pass: the value is what is being treated.
    r = Compile("\n$set $a = $a\n");
    EXPECT_EQ(r.code, 17);
    EXPECT_NE(r.console.find("undefined symbol at line 2:\n$a\n\n----"), std::string::npos) << r.console;
}

TEST(ControlCompiler, SubstituteConsultsOnlyCountEntries) {
    TempDir tmp;
    std::ostringstream oss;
    messagestream ms(tmp.file("d.xml"), 4, &oss);
    const std::vector<std::string> names = {"$a", "$b"}, values = {"1", "2"};
    std::string line = " $a//$b;x\n";
    // With a count of 2 both names are known: $a//$b becomes 12, and the ; ends the second
    // reference and stays in the text.
    EXPECT_EQ(SubstituteSymbols(&ms, line, 1, names, values, 2), " 12;x\n");
    line = " $b\n";
    // $b stands in names but lies beyond the count of 1, so it is undefined. The 7 comes back as
    // the line number in the message.
    EXPECT_THROW(SubstituteSymbols(&ms, line, 7, names, values, 1), int);
    EXPECT_NE(oss.str().find("undefined symbol at line 7:\n $b\n"), std::string::npos);
}

TEST(ControlCompiler, FileErrors) {
    TempDir tmp;
    std::ostringstream oss;
    messagestream ms(tmp.file("d.xml"), 4, &oss);
    std::string compiledName;

    const std::string missing = tmp.file("missing.ini");
    try {
        CompileSymbols(&ms, missing, compiledName);
        // Reached only when nothing was thrown; without it a call that succeeds would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    EXPECT_NE(oss.str().find("error opening " + missing + "\n"), std::string::npos) << oss.str();

    // The compiled name is taken by a directory: the finished copy cannot be put in place,
    // and the temporary copy is removed.
    const std::string ctl = tmp.file("run.ini");
    WriteFile(ctl, "a\n");
    std::filesystem::create_directory(ctl + ".$$$");
    // A file inside keeps the directory from being deleted by a plain remove, so the compiled name
    // stays blocked.
    WriteFile(ctl + ".$$$/keep", "x");
    try {
        CompileSymbols(&ms, ctl, compiledName);
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 11);
    }
    EXPECT_NE(oss.str().find("error closing " + ctl + ".$$$"), std::string::npos) << oss.str();
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
        (void)e;
        ++files;
    }
    // The iterator does not go down into the directory, so keep is not counted. A temporary copy
    // left behind would make it 4.
    EXPECT_EQ(files, 3);  // d.xml, run.ini and the directory
}
