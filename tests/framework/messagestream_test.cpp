/*
 * Drives a message stream through whole entries and compares what reaches the XML diagnostics file
 * with what reaches the console. A stream is built on a file in a temporary folder, fed with text,
 * numbers and end marks, and destroyed at the end of an inner block. The file is read after that,
 * because the destructor closes the last entry and writes the finish line and the end tag.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iomanip>
#include <sstream>

#include "framework/messagestream.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::Run;
using testsupport::TempDir;

namespace {

// Line elements of the file between the start and the finish line.
std::vector<std::string> bodyLines(const std::string& xml) {
    std::vector<std::string> lines;
    std::istringstream in(xml);
    std::string l;
    while (std::getline(in, l))
        if (l.rfind("\t<line", 0) == 0) lines.push_back(l);
    // This check does not stop the helper, so the next line tests the size again before it cuts
    // off both ends.
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() >= 2) lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
    return lines;
}

bool xmllintOk(const std::string& file) { return Run("xmllint --noout '" + file + "'").exitCode == 0; }

}  // namespace

TEST(MessageStream, LevelsFilterTheFileButNotTheConsole) {
    TempDir tmp;
    std::ostringstream console;
    {
        messagestream ms(tmp.file("d.xml"), 2, &console);
        ms << "WARNING: careful" << "[end-entry]";
        ms << "INFO: hidden" << "[end-entry]";
        ms << "plain text " << 5 << "[end-entry]";
        ms << 42 << " starts with a number" << "[end-entry]";
        ms << std::setw(4) << 7 << "[end-entry]";
        ms << "SKIP: console only" << "[end-entry]";
    }
    auto lines = bodyLines(ReadFile(tmp.file("d.xml")));
    // With a limit of 2, the WARNING entry gets through. INFO is level 3 and entries without a
    // prefix are level 4, so they stay out of the file but still reach the console with their
    // prefix removed.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "\t<line level=\"2\" description= \"careful\"/>");
    EXPECT_EQ(console.str(), "careful\nhidden\nplain text 5\n42 starts with a number\n   7\nconsole only\n");
    EXPECT_TRUE(xmllintOk(tmp.file("d.xml")));
}

TEST(MessageStream, UnprefixedNumberAndWidthEntriesAreLevelFour) {
    TempDir tmp;
    std::ostringstream console;
    {
        messagestream ms(tmp.file("d.xml"), 4, &console);
        ms << 3.5 << "[end-entry]";
        ms << std::setw(3) << 1 << "[end-entry]";
    }
    auto lines = bodyLines(ReadFile(tmp.file("d.xml")));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\t<line level=\"4\" description= \"3.5\"/>");
    EXPECT_EQ(lines[1], "\t<line level=\"4\" description= \"  1\"/>");
}

TEST(MessageStream, EscapingKeepsTheFileWellFormed) {
    TempDir tmp;
    std::ostringstream console;
    {
        messagestream ms(tmp.file("d.xml"), 4, &console);
        ms << "ERROR: a & b < c > d \"q\" 'a'\nnext ------- end" << "[end-entry]";
        // Neither byte 1 nor a lone byte 0xff may stand in a UTF-8 XML file, while c3 a4 is a
        // valid pair. This line is not compared literally; xmllint below decides whether it is
        // well formed.
        ms << "INFO: bytes \x01\xff and umlaut \xc3\xa4" << "[end-entry]";
        ms << "DEBUG: char " << '<' << '&' << "[end-entry]";
    }
    std::string xml = ReadFile(tmp.file("d.xml"));
    auto lines = bodyLines(xml);
    ASSERT_EQ(lines.size(), 3u);
    // In the file a line break becomes a semicolon and the run of seven dashes shrinks to two; the
    // console check below expects the text unchanged.
    EXPECT_EQ(lines[0],
              "\t<line level=\"1\" description= \"a &amp; b &lt; c &gt; d &quot;q&quot; &apos;a&apos;;next -- "
              "end\"/>");
    EXPECT_EQ(lines[2], "\t<line level=\"4\" description= \"char &lt;&amp;\"/>");
    EXPECT_NE(console.str().find("a & b < c > d \"q\" 'a'\nnext ------- end\n"), std::string::npos);
    EXPECT_TRUE(xmllintOk(tmp.file("d.xml"))) << xml;
}

TEST(MessageStream, PrefixedTextClosesOpenEntryAndDestructorClosesLast) {
    TempDir tmp;
    std::ostringstream console;
    {
        messagestream ms(tmp.file("d.xml"), 4, &console);
        ms << "FATAL: first";
        ms << "ERROR: second";
        // SKIP also ends the open ERROR entry but adds no line of its own, hence three lines from
        // four entries.
        ms << "SKIP: skipped";
        ms << "WARNING: left open " << 1;
    }
    std::string xml = ReadFile(tmp.file("d.xml"));
    auto lines = bodyLines(xml);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\t<line level=\"0\" description= \"first\"/>");
    EXPECT_EQ(lines[1], "\t<line level=\"1\" description= \"second\"/>");
    EXPECT_EQ(lines[2], "\t<line level=\"2\" description= \"left open 1\"/>");
    EXPECT_NE(xml.find("Pluvo finished at "), std::string::npos);
    EXPECT_TRUE(xmllintOk(tmp.file("d.xml"))) << xml;
}

TEST(MessageStream, SuppressedEntryLeftOpenLeavesNothing) {
    TempDir tmp;
    std::ostringstream console;
    {
        messagestream ms(tmp.file("d.xml"), 1, &console);
        ms << "INFO: never in the file";
    }
    // The helper itself expects at least two lines, so this also shows that the start and finish
    // lines are written at a limit of 1.
    EXPECT_TRUE(bodyLines(ReadFile(tmp.file("d.xml"))).empty());
    EXPECT_TRUE(xmllintOk(tmp.file("d.xml")));
}

TEST(MessageStream, HeadAndStampLines) {
    TempDir tmp;
    std::ostringstream console;
    { messagestream ms(tmp.file("d.xml"), 4, &console); }
    std::string xml = ReadFile(tmp.file("d.xml"));
    EXPECT_EQ(xml.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" xmlns=", 0), 0u);
    EXPECT_NE(xml.find("version1.0/pi-schemas/pi_diag.xsd\">\n"), std::string::npos);
    EXPECT_TRUE(testsupport::RegexSearch(
        xml, "\t<line level=\"3\" description= \"Pluvo start at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"/>\n"));
    // The end tag has 7 characters and the line break is the eighth.
    EXPECT_EQ(xml.substr(xml.size() - 8), "</Diag>\n");
}

TEST(MessageStream, UnwritableFileFallsBackToDefaultName) {
    TempDir tmp;
    std::ostringstream console;
    auto old = std::filesystem::current_path();
    // The default name is relative, so the working directory is moved into the temporary folder to
    // keep the fallback file there. It belongs to the whole process and is set back below, before
    // later tests run.
    std::filesystem::current_path(tmp.path());
    {
        messagestream ms(tmp.file("no/such/dir/d.xml"), 4, &console);
        EXPECT_EQ(ms.FileName(), "Pluvo_Diag.xml");
    }
    std::filesystem::current_path(old);
    EXPECT_NE(console.str().find("error opening diagnostics output file"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(tmp.file("Pluvo_Diag.xml")));
}
