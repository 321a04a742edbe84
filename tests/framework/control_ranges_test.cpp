// The one table of the control file's physical ranges, driven through the readers: for
// every declared range a value on each bound is read (where the bound belongs to the
// range) and a value just beyond each bound is refused, naming the file, line,
// section, key, value and range; the manual's table is the table's own text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <algorithm>
#include <set>
#include <sstream>

#include "framework/control_ranges.h"
#include "framework/modelobject.h"
#include "model_object_fixture.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using Fixture = testsupport::ModelObjectFixture;

// What one value does when read: 0 taken, else the error code; the console in text.
int ReadOne(const controlrange& e, double value, std::string& text) {
    Fixture f;
    const std::string section = *e.section ? e.section : "[some_section]";
    // The item as a reader writes it: the key, then a word joining the section name.
    const std::string item = std::string(" ") + e.range.key + " for ";
    WriteFile(f.tmp.file("control.txt"), section + "\n\n" + ValueText(value) + "   # the value\n");
    int code = 0;
    try {
        f.obj.OpenControlFile();
        f.obj.FindSection(section.c_str(), true);
        if (e.onRead) {
            double v = 0;
            f.obj.ReadControlValue(f.obj.controlFile, "%lf", &v, item.c_str());
            EXPECT_EQ(v, value);
        } else {
            CheckControlRange(&f.ms, {f.tmp.file("control.txt"), 3, section}, section, e.range.key, value, 17);
        }
    } catch (int c) {
        code = c;
    }
    text = f.console.str();
    return code;
}

}  // namespace

TEST(ControlRanges, TableIsWellFormed) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const controlrange& e : ControlRanges()) {
        SCOPED_TRACE(std::string(e.section) + " " + e.range.key);
        EXPECT_TRUE(seen.emplace(e.section, e.range.key).second) << "declared twice";
        EXPECT_LT(e.range.low, e.range.high);
        EXPECT_TRUE(std::isfinite(e.range.low) && std::isfinite(e.range.high));
        // The value reader finds an item by this key.
        EXPECT_EQ(ControlRangeKey(e.range.key), e.range.key);
        EXPECT_EQ(FindControlRange(e.section, e.range.key), &e);
    }
}

TEST(ControlRanges, ItemTextsGiveTheirKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {" dTModLamWat ", "dTModLamWat"},
        {"maxiter in ", "maxiter"},
        {"DDFice  for ", "DDFice"},
        {"Zeitoffset fuer Beginn der R-square-Berechnung fuer ", "Zeitoffset fuer Beginn der R-square-Berechnung"},
        {"scaling factor for Tkorr for ", "scaling factor for Tkorr"},
        {" methode of ", "methode"},
        {"", ""},
        {"for", "for"},
    };
    for (const auto& [item, key] : cases) EXPECT_EQ(ControlRangeKey(item), key) << item;
    // An entry of the section comes before one of any section; an unknown key has none.
    EXPECT_NE(FindControlRange("[temperature]", "idw-weight"), nullptr);
    EXPECT_EQ(FindControlRange("[heat_transfer]", "no such key"), nullptr);
    EXPECT_EQ(FindControlRange("[snow_model]", "dTModLamWat"), nullptr);
}

// Every declared range through its reader: each bound it holds is read, a value just
// beyond each bound is refused (error 17) naming the place and the range.
TEST(ControlRanges, EveryRangeIsReadInsideAndRefusedJustOutside) {
    for (const controlrange& e : ControlRanges()) {
        const valuerange& r = e.range;
        SCOPED_TRACE(std::string(e.section) + " " + r.key);
        // Just beyond: the bound itself where it is open, else a millionth of it (or of 1) past it.
        const double below = r.lowOpen ? r.low : r.low - 1e-6 * std::max(1.0, std::fabs(r.low));
        const double above = r.highOpen ? r.high : r.high + 1e-6 * std::max(1.0, std::fabs(r.high));
        std::string text;
        if (!r.lowOpen) {
            EXPECT_EQ(ReadOne(e, r.low, text), 0) << text;
        }
        if (!r.highOpen) {
            EXPECT_EQ(ReadOne(e, r.high, text), 0) << text;
        }
        EXPECT_EQ(ReadOne(e, (r.low + r.high) / 2, text), 0) << text;
        for (double outside : {below, above}) {
            ASSERT_EQ(ReadOne(e, outside, text), 17) << ValueText(outside);
            const std::string section = *e.section ? e.section : "[some_section]";
            const std::string expected = "control.txt, line 3: " + section + ": " + r.key + " = " + ValueText(outside) +
                                         " is outside its allowed range " + RangeText(r);
            EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
        }
    }
}

// A value read one per line whose item has no declared range is read as before.
TEST(ControlRanges, UndeclaredItemsAreReadAsWritten) {
    Fixture f;
    WriteFile(f.tmp.file("control.txt"), "[heat_transfer]\n-1e6\n");
    f.obj.OpenControlFile();
    f.obj.FindSection("[heat_transfer]", true);
    double v = 0;
    f.obj.ReadControlValue(f.obj.controlFile, "%lf", &v, " some other item ");
    EXPECT_EQ(v, -1e6);
    // A key no reader declared is a fault of the program, never a refusal of the user's value.
    EXPECT_THROW(CheckControlRange(&f.ms, {"c", 1, "[x]"}, "[x]", "undeclared", 1, 17), int);
}

// The manual's table of allowed ranges is this table, row for row.
TEST(ControlRanges, ManualPrintsTheTable) {
    const std::string manual = testsupport::ReadFile(std::string(PLUVO_SOURCE_DIR) + "/docs/control-file.md");
    const std::string begin = "<!-- allowed ranges: begin -->\n", end = "<!-- allowed ranges: end -->";
    const size_t b = manual.find(begin), e = manual.find(end);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    EXPECT_EQ(manual.substr(b + begin.size(), e - b - begin.size()), ControlRangesMarkdown())
        << "the table between the markers of docs/control-file.md should read:\n" << ControlRangesMarkdown();
}
