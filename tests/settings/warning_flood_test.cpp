// Thousands of lines the program does not read (unknown option lines of
// [output_interval], unknown keys of a land-use block) or reads again (an option of
// [output_interval] given once more) give the first 20 WARNINGs of
// their kind, one line saying that further ones are left out, and their number at the
// end, not one WARNING each.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

TEST(WarningFlood, ManyUnreadLinesOfOneKindAreCounted) {
    const struct {
        const char* name;
        std::string what;                              // text of the control file the lines follow
        std::string line;                              // one unread line, %d numbering it
        std::string warning, kind;                     // text of each WARNING; the kind counted
    } cases[] = {
        {"option lines", "WriteAsciiGrids = 1\n", "Option%d = 1\n", "of [output_interval] holds none of the options",
         "option line of [output_interval] not read"},
        {"land-use keys", "  AltDep = 0 0 0 0 0;", "  Key%d = 1;\n", "is no key of a land-use block",
         "no key of a land-use block"},
        {"an option given again", "WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1   # copy %d\n",
         "of [output_interval] is given again", "option of [output_interval] given again"},
    };
    const int lines = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        testsupport::CopyExampleBasin(dir);
        std::string control = testsupport::ExampleControlToJanuaryDay(1);
        std::string added;
        for (int k = 1; k <= lines; ++k) {
            std::string l = c.line;
            l.replace(l.find("%d"), 2, std::to_string(k));
            added += l;
        }
        const size_t at = control.find(c.what);
        ASSERT_NE(at, std::string::npos);
        control.insert(at + c.what.size(), added);
        testsupport::WriteFile(dir.file("flood.txt"), control);
        const auto run =
            testsupport::Run("cd " + dir.path().string() + " && " + PLUVO_BINARY + " flood.txt -diagfile:diag.xml");
        EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 4000);
        const std::string diag = testsupport::ReadFile(dir.file("diag.xml"));
        EXPECT_EQ(testsupport::Count(diag, c.warning), 20u);
        EXPECT_EQ(testsupport::Count(diag, "further WARNINGs &quot;" + c.kind + "&quot; are left out (the first 20 were "
                                           "written)"),
                  1u)
            << diag.substr(0, 6000);
        EXPECT_EQ(testsupport::Count(diag, std::to_string(lines - 20) + " further WARNINGs &quot;" + c.kind +
                                               "&quot; were left out"),
                  1u)
            << diag.substr(diag.size() > 6000 ? diag.size() - 6000 : 0);
        EXPECT_LT(diag.size(), 200000u);
    }
}
