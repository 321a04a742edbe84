/*
 * Exercises the model object through a fixture that gives it a small geometry, its own grid
 * registry and a captured console. Control file tests write a text, open it, find a section and
 * then read values in file order, since each read goes on from where the last one stopped. Errors
 * arrive as thrown integer codes, with the explanation on the console, so failure tests check
 * both. The later tests cover statistics, dates, paths, the grid registry and the string helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "framework/modelobject.h"
#include "framework/string_utils.h"
#include "model_object_fixture.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A model object over a small geometry with its own registry and a captured console.
struct Fixture : testsupport::ModelObjectFixture {
    // Has to run before FindSection or a read, because it creates the file and opens it as the
    // controlFile those calls work on.
    void control(const std::string& text) {
        WriteFile(tmp.file("control.txt"), text);
        obj.OpenControlFile();
    }
    // Returns 0 when nothing is thrown. Exceptions of a type other than int pass through and fail
    // the test.
    int codeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

}  // namespace

TEST(ModelObject, FindSectionAndReadValues) {
    Fixture f;
    f.control("[first]\n12 a comment\n3.5\nname_1 rest of line\n1 2\n[second] comment\nword\n[last]");
    EXPECT_TRUE(f.obj.FindSection("[first]", true));
    int i = 0;
    double d = 0;
    std::string s, rest;
    // The format and the type of the target have to agree: %d with int, %lf with double, %s with
    // std::string.
    f.obj.ReadControlValue(f.obj.controlFile, "%d", &i, "item");
    f.obj.ReadControlValue(f.obj.controlFile, "%lf", &d, "item");
    f.obj.ReadControlValue(f.obj.controlFile, "%s", &s, "item", &rest);
    int a = 0, b = 0;
    f.obj.ReadControlValues2(f.obj.controlFile, "%d %d", &a, &b, "pair");
    EXPECT_EQ(i, 12);
    EXPECT_EQ(d, 3.5);
    EXPECT_EQ(s, "name_1");
    // The rest of the line keeps the blank that separated it from the value.
    EXPECT_EQ(rest, " rest of line");
    EXPECT_EQ(a + b, 3);
    // a section line with a comment is found; the next value follows it
    EXPECT_TRUE(f.obj.FindSection("[second]", true));
    EXPECT_EQ(f.codeOf([&] { f.obj.ReadControlValue(f.obj.controlFile, "%d", &i, "the count "); }), 17);
    EXPECT_NE(f.console.str().find("error in control file, the count ; testmodulenot found!"), std::string::npos);
    EXPECT_NE(f.console.str().find("line 7"), std::string::npos);
    // a missing optional section returns false, a mandatory one is error 17
    EXPECT_FALSE(f.obj.FindSection("[absent]", false));
    EXPECT_EQ(f.codeOf([&] { f.obj.FindSection("[absent]", true); }), 17);
    // At the end of the file the message shows (EOF) where the failed read above shows the module
    // name.
    EXPECT_NE(f.console.str().find("error in control file, [absent]; (EOF)not found!"), std::string::npos);
    // a section name on the last line without a line end counts as missing
    EXPECT_FALSE(f.obj.FindSection("[last]", false));
}

// A value that is present but no finite number is named with its line in the
// FATAL entry itself, not only as "not found!".
TEST(ModelObject, ValuesThatAreNoNumberAreNamedInTheError) {
    struct Case {
        const char* value;
        bool integer;
        const char* kind;
    };
    // 1e400 overflows a double and counts as not finite, like inf. 20l2 contains a letter and 1e3
    // is a number but not a plain integer, so neither may be read in part, as 20 or 1.
    for (const Case& c : {Case{"twenty", false, "a finite number"}, Case{"nan", false, "a finite number"},
                          Case{"1e400", false, "a finite number"}, Case{"inf", false, "a finite number"},
                          Case{"20l2", true, "a whole integer"}, Case{"1e3", true, "a whole integer"}}) {
        Fixture f;
        f.control(std::string("[s]\n\n") + c.value + " the comment\n");
        ASSERT_TRUE(f.obj.FindSection("[s]", true));
        int i = 0;
        double d = 0;
        EXPECT_EQ(f.codeOf([&] {
                      if (c.integer) f.obj.ReadControlValue(f.obj.controlFile, "%d", &i, "end year in ");
                      else f.obj.ReadControlValue(f.obj.controlFile, "%lf", &d, "scaling factor for ");
                  }),
                  17)
            << c.value;
        // The section name is appended to the item text, so "end year in " becomes "end year in
        // [s]" in the second part of the message.
        const std::string expect = std::string("error in control file, ") +
                                   (c.integer ? "end year in " : "scaling factor for ") +
                                   "; testmodulenot found!\n--> control file " + f.tmp.file("control.txt") +
                                   ", line 3, format " + (c.integer ? "%d" : "%lf") + ": the value \"" + c.value +
                                   "\" of " + (c.integer ? "end year in [s]" : "scaling factor for [s]") +
                                   " is not " + c.kind;
        EXPECT_NE(f.console.str().find(expect), std::string::npos) << c.value << "\n" << f.console.str();
    }
    // Two values on one line: both words and the line.
    Fixture f;
    // The 1 is valid and nan is not, yet the message quotes both words because the pair is read
    // with one format.
    f.control("[s]\n1 nan\n");
    ASSERT_TRUE(f.obj.FindSection("[s]", true));
    double a = 0, b = 0;
    EXPECT_EQ(f.codeOf([&] { f.obj.ReadControlValues2(f.obj.controlFile, "%lf%lf", &a, &b, "pair "); }), 17);
    EXPECT_NE(f.console.str().find("pair ; testmodulenot found!\n--> control file " + f.tmp.file("control.txt") +
                                   ", line 2, format %lf%lf: the values \"1 nan\" of pair in [s] are not a finite number"),
              std::string::npos)
        << f.console.str();
}

TEST(ModelObject, OverlongLinesAreClearErrors) {
    Fixture f;
    std::string longLine(1201, 'x');
    f.control("[s]\n5 " + std::string(1300, 'c') + "\n" + longLine + "\n");
    int i;
    ASSERT_TRUE(f.obj.FindSection("[s]", true));
    EXPECT_EQ(f.codeOf([&] { f.obj.ReadControlValue(f.obj.controlFile, "%d", &i, "v"); }), 17);
    EXPECT_NE(f.console.str().find("line 2 of the control file"), std::string::npos);
    // a line of exactly 1200 characters is read
    Fixture g;
    g.control("[s]\n" + std::string(1200, '7') + "\n");
    std::string s;
    ASSERT_TRUE(g.obj.FindSection("[s]", true));
    g.obj.ReadControlValue(g.obj.controlFile, "%s", &s, "v");
    EXPECT_EQ(s.size(), 1200u);
}

TEST(ModelObject, RunningStatistic) {
    Fixture f;
    double n, mn, mx, sum, mean, sd;
    f.obj.ResetStatistics(NODATA);
    f.obj.GetStatistics(&n, &mn, &mx, &sum, &mean, &sd);
    // Without a value the mean is the no-data value, not 0 or the result of a division by zero.
    EXPECT_EQ(mean, NODATA);
    f.obj.AddToStatistics(-9998, 1);  // not above threshold + 1
    f.obj.AddToStatistics(2, 1);
    f.obj.AddToStatistics(4, 1);
    f.obj.GetStatistics(&n, &mn, &mx, &sum, &mean, &sd);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(mean, 3);
    // Two values are too few for a standard deviation here; the third one added below makes it
    // available.
    EXPECT_EQ(sd, NODATA);
    f.obj.AddToStatistics(9, 1);
    f.obj.GetStatistics(&n, &mn, &mx, &sum, &mean, &sd);
    EXPECT_EQ(mn, 2);
    EXPECT_EQ(mx, 9);
    // The mean is 5, the squared deviations are 9, 1 and 16, and their sum 26 divided by 3 - 1
    // gives 13.
    EXPECT_NEAR(sd, std::sqrt(13.0), 1e-12);  // sample standard deviation of 2, 4, 9
    // extremes do not depend on the weights
    f.obj.ResetStatistics(NODATA);
    f.obj.AddToStatistics(5, 0.25);
    f.obj.AddToStatistics(3, 0.25);
    f.obj.AddToStatistics(7, 0.25);
    f.obj.GetStatistics(&n, &mn, &mx, &sum, &mean, &sd);
    EXPECT_EQ(mn, 3);
    EXPECT_EQ(mx, 7);
    // The weighted sum is 1.25 + 0.75 + 1.75 = 3.75, and divided by the weight sum 0.75 it gives
    // 5.
    EXPECT_DOUBLE_EQ(mean, 5);
}

TEST(ModelObject, DatesAndInterpolation) {
    Fixture f;
    // Hour 24 belongs to the day it ends: it sorts after hour 23 and still before hour 1 of the
    // next day.
    EXPECT_GT(f.obj.timekey(2000, 12, 31, 24), f.obj.timekey(2000, 12, 31, 23));
    EXPECT_LT(f.obj.timekey(2000, 12, 31, 24), f.obj.timekey(2001, 1, 1, 1));
    // Both points have x = 1, so there is no slope to divide for; the y value of the first point
    // comes back.
    EXPECT_EQ(f.obj.LinearInterpolation(1, 5, 1, 7, 3), 5);
    EXPECT_EQ(f.obj.LinearInterpolation(0, 0, 10, 20, 2.5), 5);
    // Gregorian month lengths in every year of a run
    EXPECT_EQ(DaysInMonth(2, 2000), 29);
    // 1900 is divisible by 100 but not by 400, so it is no leap year, unlike 2000.
    EXPECT_EQ(DaysInMonth(2, 1900), 28);
    EXPECT_EQ(DaysInMonth(2, 2024), 29);
    EXPECT_EQ(DaysInMonth(2, 2023), 28);
    EXPECT_EQ(DaysInMonth(12, 2023), 31);
}

TEST(ModelObject, ReleaseModuleAndPaths) {
    Fixture f;
    f.obj.outputDirectory = "/out/";
    f.obj.hasOutputDirectory = true;
    EXPECT_EQ(f.obj.OutputPath("a.asc"), "/out/a.asc");
    EXPECT_EQ(f.obj.OutputPath("/abs/a.asc"), "/abs/a.asc");
    // The output directory set above has no effect on input names.
    EXPECT_EQ(f.obj.InputPath("a.asc"), "a.asc");
    f.obj.ReleaseModule();
    EXPECT_NE(f.console.str().find("deleting module testmodule\n"), std::string::npos);
}

TEST(GridRegistry, RegisterLookupAndRelease) {
    Fixture f;
    gridmatrix g1 = f.obj.matrix(1, 3, 1, 4, 3), g2 = f.obj.matrix(1, 3, 1, 4, 3);
    gridstack st = f.obj.matrix3d(1, 3, 1, 4, 2, 3);
    f.obj.RegisterGrid(1, "zones.asc", g1, nullptr, 0, "[zone_grid]", 0, 1, 3);
    f.obj.RegisterGrid(2, "stack.stk", nullptr, st, 2, "stackonly", 0, 1, 3);
    f.obj.RegisterGrid(3, "b.asc", g2, nullptr, 0, "b", 1123, 1, 3);
    // the next free entry at or after a wished one skips used entries; none left: 1000
    EXPECT_EQ(f.obj.NextFreeGridIndex(2), 4);
    EXPECT_EQ(f.obj.NextFreeGridIndex(-5), 4);
    EXPECT_EQ(f.obj.NextFreeGridIndex(7), 7);
    EXPECT_EQ(f.obj.NextFreeGridIndex(1000), 1000);
    // a stack-only entry ends the scan unless grid-less entries are included
    EXPECT_EQ(f.obj.GetGridIndex("b", false), 0);
    EXPECT_EQ(f.obj.GetGridIndex("b", true), 3);
    EXPECT_EQ(f.obj.GetGridIndex("[zone_grid]", false), 1);
    // The code 1123 is taken apart by decimal digits, of which units 3 and tens 2 are kept in the
    // entry. It asks for the sum, minimum and vegGrid companions but not for a maximum grid.
    auto& e = f.table.entries[3];
    EXPECT_NE(e.sumGrid, nullptr);
    EXPECT_NE(e.minGrid, nullptr);
    EXPECT_EQ(e.maxGrid, nullptr);
    EXPECT_NE(e.vegGrid, nullptr);
    EXPECT_EQ(e.units, 3);
    EXPECT_EQ(e.tens, 2);
    // registering again keeps the first output name and reuses companions
    gridmatrix sum = e.sumGrid;
    // The new code 333 adds the maximum grid and drops vegGrid, while the sum grid stays at the
    // same address.
    f.obj.RegisterGrid(3, "c.asc", g2, nullptr, 0, "b", 333, 1, 3);
    EXPECT_EQ(e.outputName, "b.asc");
    EXPECT_EQ(e.sumGrid, sum);
    EXPECT_NE(e.maxGrid, nullptr);
    EXPECT_EQ(e.vegGrid, nullptr);
    // the first of three present identifiers wins, in argument order
    EXPECT_EQ(f.obj.GetGridIndexOneOf3("b", "[zone_grid]", "x"), 3);
    // a gap stops the lookup
    f.obj.ReleaseGrid(2);
    EXPECT_EQ(f.obj.GetGridIndex("b", true), 0);
    EXPECT_EQ(f.codeOf([&] { f.obj.GetGridIndexOrFail("b"); }), 33);
    EXPECT_NE(f.console.str().find("b not found in memory,\nThese data are needed within testmodule"),
              std::string::npos);
    EXPECT_EQ(f.codeOf([&] { f.obj.GetGridIndexOneOf4("p", "q", "r", "s"); }), 33);
    // release and register with another name gives the new output name
    f.obj.ReleaseGrid(3);
    // Entry 2 held "stack.stk" before its release; a name left over there would win over "d.asc",
    // because the first name is kept.
    f.obj.RegisterGrid(2, "d.asc", g2, nullptr, 0, "d", 0, 1, 3);
    EXPECT_EQ(f.table.entries[2].outputName, "d.asc");
    // indices outside 1..999 are errors; 1000 is the full-table error
    EXPECT_EQ(f.codeOf([&] { f.obj.RegisterGrid(1000, "x", g2, nullptr, 0, "x", 0, 1, 3); }), 12);
    EXPECT_NE(f.console.str().find("no free grid in memory,(max. 1000)!"), std::string::npos);
    EXPECT_EQ(f.codeOf([&] { f.obj.Entry(0); }), 12);
    EXPECT_EQ(f.codeOf([&] { f.obj.Entry(1001); }), 12);
    // The registry does not own the grids passed to it: g2 was released with entry 3 and used
    // again in entry 2. Entries are released first, then the caller frees the grids with their
    // allocation bounds.
    f.obj.ReleaseGrid(1);
    f.obj.ReleaseGrid(2);
    f.obj.free_matrix(g1, 1, 3, 1, 4);
    f.obj.free_matrix(g2, 1, 3, 1, 4);
    f.obj.free_matrix3d(st, 1, 3);
}

TEST(StringUtils, SplitPositionsAndPrefix) {
    struct SplitCase {
        std::string text, delims;
        bool keep;
        std::vector<std::string> tokens;
    };
    // A delimiter inside quotes does not split, an escaped quote does not close the quoted part,
    // and the quotes stay in the token. Text directly after a closing quote is dropped, as the z
    // in the sixth case. With keep set, an empty text gives one empty token.
    for (const auto& c : std::vector<SplitCase>{
             {"a,,b", ",", false, {"a", "b"}},
             {"a,", ",", true, {"a", ""}},
             {"", ",", true, {""}},
             {",,", ",", false, {}},
             {"x \"a b\"", " ", false, {"x", "\"a b\""}},
             {"\"q\"z w", " ", false, {"\"q\"", "w"}},
             {"\"a\\\"b\" c", " ", false, {"\"a\\\"b\"", "c"}},
         }) {
        std::vector<std::string> out;
        EXPECT_EQ(SplitString(c.text, c.delims, out, c.keep), c.tokens.size()) << c.text;
        EXPECT_EQ(out, c.tokens) << c.text;
    }
    // The output vector is not cleared, so the returned 3 counts the old element and the two new
    // tokens.
    std::vector<std::string> pre{"kept"};
    EXPECT_EQ(SplitString("a b", " ", pre, false), 3u);
    // No match and a match at the first character both give 0, so a caller cannot tell them apart
    // by the result.
    EXPECT_EQ(StrPos("abc", "."), 0u);
    EXPECT_EQ(StrPos("abc", "a"), 0u);
    EXPECT_EQ(StrPos("abc", "c"), 2u);
    std::string buf = "abcdef";
    // The last argument counts the characters after the first one: start 1 and 2 more keep the
    // indices 1 to 3.
    EXPECT_EQ(KeepSubstring(buf, 1, 2), "bcd");
    std::string buf2 = "abc";
    EXPECT_EQ(KeepSubstring(buf2, -1, 2), "abc");
    std::string n1 = "x.asc", n2 = "/x.asc", n3 = "~/x", n4;
    PrefixDirectory(nullptr, "dir/", n1);
    PrefixDirectory(nullptr, "dir/", n2);
    PrefixDirectory(nullptr, "dir/", n3);
    PrefixDirectory(nullptr, "dir/", n4);
    EXPECT_EQ(n1, "dir/x.asc");
    EXPECT_EQ(n2, "/x.asc");
    EXPECT_EQ(n3, "~/x");
    // An empty name becomes the bare directory, so a caller that treats empty as "not set" has to
    // test before prefixing.
    EXPECT_EQ(n4, "dir/");
}
