/*
 * Checks how the [multilayer_landuse] section of a control file is read into a table, and which
 * codes and messages come back when it cannot be. Section builds the control text, and Read passes
 * it through a fixture to the reader, keeping the table and the returned code together. The tests
 * then compare the parsed entries, or search the fixture's console and log for the expected
 * wording. Line numbers in the expected messages depend on the fixed layout that Section writes,
 * so a change there shifts them.
 */
#include "settings/multilayer_landuse_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "table_test_fixture.h"
#include "test_support.h"

namespace {

// One read of a control text. The fixture is declared before the table, so it is built first and
// destroyed last, and its console stays available to the assertions.
struct Read {
    TableFixture f;
    std::unique_ptr<MultiLayerLanduseTable> table;
    int code = 0;
    explicit Read(const std::string& text) : f(text) {
        // The lambda captures by reference and so fills the member table, while CodeOf gives the
        // code of the read. A code of 0 does not promise a table: without the section the code is
        // 0 and the pointer is null, so tests check both before they dereference it.
        code = TableFixture::CodeOf([&] { table = MultiLayerLanduseTable::Read(f.obj); });
    }
};

std::string Section(const std::vector<std::string>& entries) {
    std::string s = "[landuse_table]\n0\n[multilayer_landuse]\n" + std::to_string(entries.size()) + "\n";
    for (const std::string& e : entries) s += e + "\n";
    return s;
}

}  // namespace

TEST(MultiLayerLanduseTable, EntriesInEveryForm) {
    // All three entries must end up with the same number of layers, or the read fails with 111.
    // The second list has five comma-separated tokens, of which the blank one and x drop out,
    // leaving three.
    Read r(Section({
        "100 forest { Landuse_Layers = 10, 20, 30; k_extinct = 0.5; LAI_scale = 8; }",
        "200 orchard { Landuse_Layers = 11 12, , 13,x, 14;\n}",
        "300 k_extinct=0.7;_in_name { Landuse_Layers = 1, 2, 3;\n LAI_scale = 2e1;\n }",
    }));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    ASSERT_TRUE(r.table);
    const MultiLayerLanduseTable& t = *r.table;
    EXPECT_EQ(t.Count(), 3);
    // Element 0 is no land use: its code holds the number of entries, and the real entries start
    // at index 1.
    EXPECT_EQ(t[0].code, 3);
    EXPECT_EQ(t.LayerCount(), 3);
    EXPECT_EQ(t[1].code, 100);
    EXPECT_EQ(t[1].name, "forest");
    // The first element is the number of codes that follow, so three layers give a vector of four.
    EXPECT_EQ(t[1].layerCodes, (std::vector<int>{3, 10, 20, 30}));
    EXPECT_EQ(t[1].writtenLayerCodes, t[1].layerCodes);
    EXPECT_EQ(t[1].layerCount, 3);
    EXPECT_EQ(t[1].k_extinct, 0.5);
    EXPECT_EQ(t[1].LAI_scale, 8);
    // blanks do not separate codes; tokens without a number are dropped
    EXPECT_EQ(t[2].layerCodes, (std::vector<int>{3, 11, 13, 14}));
    // and the code a blank leaves out is named
    EXPECT_NE(r.f.console.str().find("multilayer land use 200: Landuse_Layers = 11 12, , 13,x, 14: the codes "
                                     "are separated by commas, so \"11 12\" is the single code 11 and 12 is not read "
                                     "(write 11, 12 for more layers)"),
              std::string::npos)
        << r.f.console.str();
    EXPECT_EQ(testsupport::Count(r.f.console.str(), "are separated by commas"), 1u) << r.f.console.str();
    // Entry 200 gives neither key, so the defaults 0.3 and 10 apply.
    EXPECT_EQ(t[2].k_extinct, 0.3);
    EXPECT_EQ(t[2].LAI_scale, 10);
    // a key written in the name is found there
    EXPECT_EQ(t[3].name, "k_extinct=0.7;_in_name");
    EXPECT_EQ(t[3].k_extinct, 0.7);
    EXPECT_EQ(t[3].LAI_scale, 20);
    EXPECT_EQ(t.PositionOf(200), 2);
    // 10 is a layer code of forest, not a multilayer code. Position 0 means not found, which is
    // unambiguous because entries start at 1.
    EXPECT_EQ(t.PositionOf(10), 0);
    EXPECT_EQ(VegetationLayerCount(&t), 3);
}

TEST(MultiLayerLanduseTable, AbsentAndEmptySections) {
    Read absent("[landuse_table]\n0\n");
    EXPECT_EQ(absent.code, 0);
    EXPECT_FALSE(absent.table);
    // Without a table the model has a single vegetation layer, so a null pointer is a valid
    // argument here.
    EXPECT_EQ(VegetationLayerCount(absent.table.get()), 1);

    Read empty(Section({}));
    ASSERT_EQ(empty.code, 0);
    ASSERT_TRUE(empty.table);
    EXPECT_EQ(empty.table->Count(), 0);
    // Element 0 is there even when the section lists no entries.
    EXPECT_EQ(empty.table->entries.size(), 1u);
    EXPECT_EQ(empty.table->PositionOf(1), 0);
}

TEST(MultiLayerLanduseTable, ErrorsNameTheEntry) {
    // The code must match exactly, while each string in logged need only occur somewhere in the
    // log. Where the count exceeds the entries, the next section header is taken as the missing
    // entry, hence 112 with [landuse_table] quoted in the message.
    struct Case {
        const char* what;
        std::string text;
        int code;
        std::vector<std::string> logged;
    } cases[] = {
        {"unequal layer counts",
         Section(
             {"1 a { Landuse_Layers = 1, 2; }", "2 b { Landuse_Layers = 3, 4; }", "3 c { Landuse_Layers = 1, 2, 3; }"}),
         111,
         {"\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: multilayer-landuse "
          "type 3: 3 layers, but multilayer-landuse type 2: 2 layers)\n\n",
          "line 7"}},
        {"line without Landuse_Layers",
         Section({"1 a { Landuse_Layers = 1; }", "2 b { k_extinct = 0.3; }"}),
         112,
         {"multiple landuse table: parameter Landuse_Layers not found 2 b { k_extinct = 0.3; }"}},
        {"no layer code",
         Section({"4 a { Landuse_Layers = x, ; }"}),
         110,
         {"multilayer_landuse_table code 4: some parameters could not be read\n4 a { Landuse_Layers = x, ; }"}},
        {"layer list without its semicolon",
         Section({"4 a { Landuse_Layers = 1, 2 }"}),
         110,
         {"multilayer_landuse_table code 4: some parameters"}},
        {"code not a number",
         Section({"a b { Landuse_Layers = 1; }"}),
         110,
         {"multilayer_landuse_table code 1: some parameters"}},
        {"negative count", "[multilayer_landuse]\n-1\n", 110, {"must not be negative (here -1)"}},
        {"count larger than the entries",
         "[multilayer_landuse]\n2\n1 a { Landuse_Layers = 1; }\n[landuse_table]\n0\n",
         112,
         {"parameter Landuse_Layers not found [landuse_table]"}},
        {"file ends before the entries",
         "[multilayer_landuse]\n3\n1 a { Landuse_Layers = 1; }\n",
         110,
         {"ends after 1 of the 3 entries of [multilayer_landuse]"}},
        // Light a canopy lets through is exp(-k_extinct x LAI): a negative coefficient has no reading.
        {"negative extinction coefficient",
         Section({"1 a { Landuse_Layers = 1, 2; k_extinct = 0.3; }", "2 b { Landuse_Layers = 3, 4; k_extinct = -0.5; }"}),
         110,
         {"line 6: multilayer land use 2: k_extinct = -0.5 is outside its allowed range [0, 10]"}},
        // A negative leaf-area scale turns interception evaporation round.
        {"negative leaf-area scale",
         Section({"1 a { Landuse_Layers = 1, 2; LAI_scale = -8; }"}),
         110,
         {"line 5: multilayer land use 1: LAI_scale = -8 is outside its allowed range [0, 100]"}},
        {"entry open at the end",
         "[multilayer_landuse]\n1\n1 a { Landuse_Layers = 1;\n k_extinct = 2;\n",
         110,
         {"the entry 1 beginning on line 3", "is not closed by \"}\""}},
    };
    for (const Case& c : cases) {
        Read r(c.text);
        EXPECT_EQ(r.code, c.code) << c.what;
        for (const std::string& s : c.logged)
            EXPECT_TRUE(r.f.Logged(s)) << c.what << ": " << s << "\n" << r.f.console.str();
    }
}

TEST(MultiLayerLanduseTable, CodeDefinedTwiceIsRefused) {
    Read r(Section({"100 forest { Landuse_Layers = 10, 20; }", "100 orchard { Landuse_Layers = 11, 12; }"}));
    // PositionOf gives one position per code, so two entries sharing a code could not both be
    // reached through it.
    EXPECT_EQ(r.code, ERR_MULTILAYER_ENTRY);
    EXPECT_TRUE(r.f.Logged("control.txt, line 6: multilayer land use 100 is defined twice (first on line 5)"))
        << r.f.console.str();
}

// A key of a block that the reader does not take, and a key given twice, are named
// with their line; the values read are the reader's.
TEST(MultiLayerLanduseTable, KeySlipsAreNamed) {
    const struct {
        const char* what;
        std::string entry;
        std::string says;  // "": no WARNING
        double kExtinct, laiScale;
    } cases[] = {
        {"keys as written", "100 forest { Landuse_Layers = 10, 20; k_extinct = 0.5; LAI_scale = 8; }", "", 0.5, 8},
        {"key misspelt", "100 forest { Landuse_Layers = 10, 20; k_extinc = 0.5; }",
         "control.txt, line 5: multilayer land use 100: \"k_extinc\" is no key of a multilayer land-use block and is "
         "not read (did you mean k_extinct?)",
         0.3, 10},
        {"key given twice", "100 forest { Landuse_Layers = 10, 20;\n LAI_scale = 8;\n LAI_scale = 4; }",
         "control.txt, line 6: multilayer land use 100: LAI_scale is given 2 times (lines 6 and 7); the first (line "
         "6) is read",
         0.3, 8},
    };
    for (const auto& c : cases) {
        Read r(Section({c.entry}));
        // Stops the test here on a failed read, since the next lines dereference the table.
        ASSERT_EQ(r.code, 0) << c.what << r.f.console.str();
        EXPECT_EQ((*r.table)[1].k_extinct, c.kExtinct) << c.what;
        EXPECT_EQ((*r.table)[1].LAI_scale, c.laiScale) << c.what;
        // The expected messages share this prefix, so its absence shows that nothing was reported
        // for the entry.
        if (c.says.empty())
            EXPECT_FALSE(r.f.Logged("multilayer land use 100:")) << c.what << r.f.console.str();
        else
            EXPECT_TRUE(r.f.Logged(c.says)) << c.what << "\n" << c.says << "\n" << r.f.console.str();
    }
}
