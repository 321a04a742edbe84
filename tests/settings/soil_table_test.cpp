/*
 * Checks how soil types are read from control-file text into per-layer parameters, and how bad
 * entries are refused. Helper functions build the text of a one-line entry or of a braced horizon
 * block and wrap the entries in a small control file. That text goes to a wrapper which runs the
 * reader and keeps the resulting table, the error code and the console log. Tests of good input
 * require code 0 and then compare the derived fields with values worked out by hand; tests of bad
 * input go through lists of cases and compare the code and fragments of the log.
 */
#include "settings/soil_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "table_test_fixture.h"

namespace {

// Runs one read in its constructor, so a test makes one object per control-file text and then
// looks at its members. The fixture is declared before the table and is therefore destroyed after
// it, which keeps the settings object and the log alive as long as the table.
struct Read {
    TableFixture f;
    std::unique_ptr<SoilTable> table;
    int code = 0;
    explicit Read(const std::string& text) : f(text) {
        // If the read throws, the assignment does not take place and the table pointer stays null.
        // Tests therefore assert code 0 before they dereference it.
        code = TableFixture::CodeOf([&] { table = SoilTable::Read(f.obj); });
    }
};

std::string Section(const std::vector<std::string>& entries) {
    std::string s = "[landuse_table]\n0\n[soil_table]\n" + std::to_string(entries.size()) + " soil types\n";
    for (const std::string& e : entries) s += e + "\n";
    return s + "[irrigation_table]\n0\n";
}

// code name FCap mSB K suction method theta_sat theta_res alpha n layers thickness maxratio kReduction
std::string OneLine(int code, const std::string& layers, const std::string& thickness,
                    const std::string& method = "1") {
    // The layer count and thickness are inserted as text, so a case can pass a value such as 0.09
    // exactly as the message should show it.
    return std::to_string(code) + " sandy_loam 22 38 2e-5 250 " + method + " 0.45 0.05 2.5 1.4 " + layers + " " +
           thickness + " 900 0.5";
}

// A two-horizon block with its mandatory rows; extra keys are appended before the brace.
std::string Block(int code, const std::string& extra) {
    // Horizon 1 has layers 1 and 2 and horizon 2 has layers 3 to 5, so a bad second value in a row
    // is reported for layer 3. Some tests find and replace rows by their exact wording; if a row
    // is reworded here, their search strings must change with it.
    return std::to_string(code) +
           " loam { method = MultipleHorizons;\n"
           "  layers = 2 3;\n"
           "  ksat = 1e-5 2e-6;\n"
           "  theta_sat = 0.4 0.35; theta_res = 0.05;\n"
           "  alpha = 2.0 1.5; Par_n = 1.3 1.2;\n"
           "  thickness = 0.1 0.3;\n" +
           extra + "\n}";
}

}  // namespace

// Follows the short form, where one set of values serves the whole profile and the layer geometry
// is derived from a single thickness.
TEST(SoilTable, OneLineEntry) {
    Read r(Section({OneLine(7, "10", "0.3")}));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    ASSERT_EQ(r.table->Count(), 1);
    const soiltyperecord& s = (*r.table)[1];
    EXPECT_EQ(s.code, 7);
    EXPECT_EQ(s.name, "sandy_loam");
    EXPECT_EQ(s.method, 1);
    EXPECT_EQ(s.FCap, 22);
    EXPECT_EQ(s.mSB, 38);
    // The two percentages become a fraction: (38 - 22) / 100 = 0.16.
    EXPECT_DOUBLE_EQ(s.capacityRange, 0.16);
    EXPECT_EQ(s.ksat_topmodel, 2e-5);
    EXPECT_EQ(s.suction, 250);
    EXPECT_EQ(s.maxratio, 900);
    EXPECT_EQ(s.kReduction, 0.5);
    ASSERT_EQ(s.layerCount, 10);
    // Layers count from 1, so ten layers need eleven elements. Element 0 is filled as well and
    // does not count as a layer.
    ASSERT_EQ(s.thickness.size(), 11u);
    EXPECT_EQ(s.theta_sat, std::vector<double>(11, 0.45));
    EXPECT_EQ(s.theta_res, std::vector<double>(11, 0.05));
    EXPECT_EQ(s.alpha, std::vector<double>(11, 2.5));
    EXPECT_EQ(s.Par_n, std::vector<double>(11, 1.4));
    EXPECT_EQ(s.Par_m, std::vector<double>(11, 1 - 1 / 1.4));
    EXPECT_EQ(s.Par_tau, std::vector<double>(11, 0.5));
    EXPECT_EQ(s.thickness[0], 0.3);
    // The top layer is fixed at 0.05 m and the second takes the rest of the given thickness, 0.3 -
    // 0.05 = 0.25, so the two together are as thick as one ordinary layer.
    EXPECT_EQ(s.thickness[1], 0.05);
    EXPECT_DOUBLE_EQ(s.thickness[2], 0.25);
    for (int i = 3; i <= 10; ++i) EXPECT_EQ(s.thickness[i], 0.3);
    // 0.05 + 0.25 + 8 * 0.3 = 2.7; element 0, which holds the given 0.3, is left out of the sum.
    EXPECT_DOUBLE_EQ(s.totalDepth, 2.7);
    // K r^z with the layer centre z, constant below 2 m: z = 0.025, 0.15, 0.45, ... 1.95, then 2.25 and 2.55
    const double centres[] = {0.025, 0.15, 0.45, 0.75, 1.05, 1.35, 1.65, 1.95};
    for (int i = 1; i <= 8; ++i) EXPECT_DOUBLE_EQ(s.ksat[i], 2e-5 * std::pow(0.5, centres[i - 1])) << i;
    // Below 2 m the conductivity stays at that of layer 8, whose centre is at 1.95 m, and is not
    // evaluated at 2 m itself.
    EXPECT_EQ(s.ksat[9], s.ksat[8]);
    EXPECT_EQ(s.ksat[10], s.ksat[8]);
    // Element 0 copies the already reduced value of layer 1, not the 2e-5 of the entry.
    EXPECT_EQ(s.ksat[0], s.ksat[1]);
    // defined values for what the one-line form does not give
    EXPECT_EQ(s.k_recession, std::vector<double>(11, 1.0));
    EXPECT_EQ(s.DryDensity, std::vector<double>(11, -1.0));
    EXPECT_EQ(s.MaxInterflowDepth, 2);
    EXPECT_EQ(s.ThicknessScaling, 1);
    EXPECT_EQ(s.thetaPointCount, 30);
    EXPECT_EQ(s.suctionPointCount, 30);
    ASSERT_EQ(s.FreezingCurveTable.size(), 11u);
    // 1000 temperature steps plus the element at index 0.
    EXPECT_EQ(s.FreezingCurveTable[10].unfrozenSlope.size(), 1001u);
    // Looks up by soil code, not by index: code 7 is the first entry and so has position 1.
    EXPECT_EQ(r.table->PositionOf(7), 1);

    // the thinnest layer allowed is twice the 0.05 m top layer
    Read thin(Section({OneLine(8, "4", "0.1")}));
    // Equality is accepted: 0.1 m leaves 0.05 m for the second layer. The error cases further down
    // use 0.09 m, which is refused.
    EXPECT_EQ(thin.code, 0) << thin.f.console.str();
}

TEST(SoilTable, BlockEntryWithHorizons) {
    Read r(Section({Block(3, "ksat_topmodel = 3e-5;"), Block(4, "")}));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    const soiltyperecord& s = (*r.table)[1];
    EXPECT_EQ(s.code, 3);
    EXPECT_EQ(s.name, "loam");
    EXPECT_EQ(s.horizonCount, 2);
    // Element 0 holds the sum over the horizons, 2 + 3 = 5, and the horizons themselves start at
    // 1.
    EXPECT_EQ(s.horizonLayers, (std::vector<int>{5, 2, 3}));
    ASSERT_EQ(s.layerCount, 5);
    // Each horizon's value is repeated for its layers, and element 0 repeats layer 1. Unlike the
    // one-line form, no 0.05 m top layer is split off.
    EXPECT_EQ(s.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.3, 0.3, 0.3}));
    // "ksat" is its own row, not the later "ksat_topmodel"
    EXPECT_EQ(s.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 2e-6, 2e-6, 2e-6}));
    EXPECT_EQ(s.ksat_topmodel, 3e-5);
    EXPECT_EQ(s.theta_sat, (std::vector<double>{0.4, 0.4, 0.4, 0.35, 0.35, 0.35}));
    EXPECT_EQ(s.theta_res, std::vector<double>(6, 0.05));  // the last value stands for later horizons
    EXPECT_EQ(s.Par_n, (std::vector<double>{1.3, 1.3, 1.3, 1.2, 1.2, 1.2}));
    EXPECT_EQ(s.Par_m[0], 1 - 1 / 1.3);
    EXPECT_EQ(s.Par_m[5], 1 - 1 / 1.2);
    EXPECT_EQ(s.Par_tau, std::vector<double>(6, 0.5));
    // Without its own key this depth falls back to the thickness of the top layer, here 0.1.
    EXPECT_EQ(s.EvapMaxDepth, 0.1);
    EXPECT_DOUBLE_EQ(s.totalDepth, 1.1);
    EXPECT_EQ(s.GrainSizeDist[0], 0.3333);
    EXPECT_EQ(s.GrainSizeDist[2], 0.3334);
    EXPECT_EQ(s.SU_PAR[10], 0);
    EXPECT_EQ(s.k_recession, std::vector<double>(6, 1.0));
    // The value is divided by 3.6e6, which is the factor from mm per hour to m per second.
    EXPECT_EQ(s.PMacroThresh, 1000 / 3.6e6);
    EXPECT_EQ(s.MacroCapacity, 0);
    EXPECT_EQ(s.CapacityRedu, 1);
    EXPECT_EQ(s.MacroDepth, 1);
    EXPECT_EQ(s.DryHeatCapacity, std::vector<double>(6, -1));
    EXPECT_EQ(s.KMinFrozenSoil, -1);
    // The value -1 used when the key is absent has no logarithm, so the logarithm gets a fixed
    // value of its own.
    EXPECT_EQ(s.lnKMinFrozenSoil, -20);
    EXPECT_EQ(s.maxratio, 1000);
    EXPECT_EQ(s.FCap, 25);
    EXPECT_EQ(s.mSB, 35);
    EXPECT_EQ(s.suction, 300);
    EXPECT_DOUBLE_EQ(s.capacityRange, 0.1);
    EXPECT_EQ(s.MaxInterflowDepth, 2);
    EXPECT_EQ(s.FreezingCurveTable.size(), 6u);
    // The second block omits the key and must not inherit the 3e-5 of the block before it.
    EXPECT_EQ((*r.table)[2].ksat_topmodel, 1e-5);
    // One count can stand for the whole table because soil types with unequal layer counts are
    // refused.
    EXPECT_EQ(r.table->LayerCount(), 5);
}

// Sets the optional keys to values that differ from the defaults checked in the previous test, so
// a key that is ignored shows up.
TEST(SoilTable, BlockOptionalKeys) {
    const std::string extra =
        "  EvapMaxDepth = 0.3; ThicknessScaling = 2; KMinFrozenSoil = 0; PMacroThresh = 3.6;\n"
        "  MacroCapacity = 36; CapacityRedu = 0.5; MacroDepth = 0.8; GrainSizeDist = 0.5 0.2 0.2 0.1 0 0 0;\n"
        "  SU_PAR03 = 4.5; SU_PAR10 = -1; Par_tau = 0.7 0.9; Par_m = 0.2; DryDensity = 1500 1600;\n"
        "  maxratio = 50; FCap = 20; mSB = 40; suction = 100; MaxInterflowDepth = 3;";
    Read r(Section({Block(3, extra)}));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    const soiltyperecord& s = (*r.table)[1];
    EXPECT_TRUE(r.f.Logged("Soil layers for soil type 3 will be scaled by a factor of 2"));
    // The factor applies to each layer, 0.1 * 2 and 0.3 * 2, and so the total depth doubles from
    // 1.1 to 2.2.
    EXPECT_EQ(s.thickness, (std::vector<double>{0.2, 0.2, 0.2, 0.6, 0.6, 0.6}));
    EXPECT_DOUBLE_EQ(s.totalDepth, 2.2);
    // A depth given in the entry is taken as it stands and is not multiplied by the scaling factor
    // of 2.
    EXPECT_EQ(s.EvapMaxDepth, 0.3);
    EXPECT_EQ(s.KMinFrozenSoil, 0);
    // Zero is a permitted input but has no finite logarithm, so a fixed finite number takes its
    // place.
    EXPECT_EQ(s.lnKMinFrozenSoil, -27.631);
    EXPECT_DOUBLE_EQ(s.PMacroThresh, 1e-6);
    EXPECT_DOUBLE_EQ(s.MacroCapacity, 1e-5);
    EXPECT_EQ(s.CapacityRedu, 0.5);
    EXPECT_EQ(s.MacroDepth, 0.8);
    EXPECT_EQ(s.GrainSizeDist[0], 0.5);
    EXPECT_EQ(s.GrainSizeDist[3], 0.1);
    // The two digits at the end of the key are the index, so SU_PAR03 sets element 3, while
    // elements without a key, such as 0, stay at 0.
    EXPECT_EQ(s.SU_PAR[3], 4.5);
    EXPECT_EQ(s.SU_PAR[10], -1);
    EXPECT_EQ(s.SU_PAR[0], 0);
    EXPECT_EQ(s.Par_tau, (std::vector<double>{0.7, 0.7, 0.7, 0.9, 0.9, 0.9}));
    // A given Par_m replaces the value otherwise derived as 1 - 1 / Par_n, and its single number
    // serves both horizons.
    EXPECT_EQ(s.Par_m, std::vector<double>(6, 0.2));
    EXPECT_EQ(s.DryDensity, (std::vector<double>{1500, 1500, 1500, 1600, 1600, 1600}));
    EXPECT_EQ(s.maxratio, 50);
    EXPECT_DOUBLE_EQ(s.capacityRange, 0.2);
    EXPECT_EQ(s.suction, 100);

    // without EvapMaxDepth the unscaled top layer is used; KMinFrozenSoil above 0 gives its logarithm
    Read r2(Section({Block(3, "ThicknessScaling = 2; KMinFrozenSoil = 1e-9;")}));
    ASSERT_EQ(r2.code, 0) << r2.f.console.str();
    EXPECT_EQ((*r2.table)[1].EvapMaxDepth, 0.1);
    EXPECT_DOUBLE_EQ((*r2.table)[1].lnKMinFrozenSoil, std::log(1e-9));
}

TEST(SoilTable, ConductivityRecessionInTheInterflowZone) {
    Read one(
        Section({"1 silt { method = MultipleHorizons; layers = 8; ksat = 1e-4; theta_sat = 0.4; theta_res = 0.1;"
                 " alpha = 1; Par_n = 1.5; thickness = 0.1; k_recession = 0.5; MaxInterflowDepth = 0.5; }"}));
    ASSERT_EQ(one.code, 0) << one.f.console.str();
    const soiltyperecord& s = (*one.table)[1];
    // The exponent is the depth of the layer centre, 0.1 * j - 0.05. Layer 5 has its centre at
    // 0.45 m and still lies within the 0.5 m limit.
    for (int j = 1; j <= 5; ++j) EXPECT_DOUBLE_EQ(s.ksat[j], 1e-4 * std::pow(0.5, 0.1 * j - 0.05)) << j;
    // Layer 6 has its centre at 0.55 m, past the limit, and keeps the conductivity of the entry
    // unreduced. This differs from the one-line form, where deeper layers keep the last reduced
    // value.
    for (int j = 6; j <= 8; ++j) EXPECT_EQ(s.ksat[j], 1e-4) << j;
    // Here element 0 keeps the value of the entry, whereas the one-line form copies the reduced
    // layer 1.
    EXPECT_EQ(s.ksat[0], 1e-4);

    // depths count from the top of each horizon, with the horizon's own factor
    Read two(
        Section({"1 silt { method = MultipleHorizons; layers = 2 2; ksat = 1e-4 1e-5; theta_sat = 0.4;"
                 " theta_res = 0.1; alpha = 1; Par_n = 1.5; thickness = 0.1 0.2; k_recession = 0.5 0.8; }"}));
    ASSERT_EQ(two.code, 0) << two.f.console.str();
    const soiltyperecord& t = (*two.table)[1];
    EXPECT_DOUBLE_EQ(t.ksat[1], 1e-4 * std::pow(0.5, 0.05));
    EXPECT_DOUBLE_EQ(t.ksat[2], 1e-4 * std::pow(0.5, 0.15));
    // The centre of layer 3 is 0.3 m below the surface but 0.1 m below the top of its own horizon,
    // and the exponent is 0.1.
    EXPECT_DOUBLE_EQ(t.ksat[3], 1e-5 * std::pow(0.8, 0.1));
    EXPECT_DOUBLE_EQ(t.ksat[4], 1e-5 * std::pow(0.8, 0.3));
}

// With a count of 0 the line after it must not be parsed, because as an entry it would be an
// error.
TEST(SoilTable, EmptyTableReadsNoLine) {
    Read r("[soil_table]\n0\nnot a soil line\n");
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    EXPECT_EQ(r.table->Count(), 0);
    // Position 0 exists even in an empty table, since entries start at 1.
    EXPECT_EQ(r.table->entries.size(), 1u);
}

TEST(SoilTable, ErrorsNameTheEntry) {
    auto grain = [](const std::string& g) { return Section({Block(3, "GrainSizeDist = " + g + ";")}); };
    // One bad input with its expected error code and log fragments. The fragments are looked up
    // one by one, so their order in the log is not tested. In these cases faults inside a block
    // give 29 and faults in a one-line entry give 30.
    struct Case {
        const char* what;
        std::string text;
        int code;
        std::vector<std::string> logged;
    } cases[] = {
        {"missing section", "[landuse_table]\n0\n", 17, {"error in control file, [soil_table]; (EOF)not found!"}},
        {"negative count", "[soil_table]\n-1\n", 30, {"must not be negative (here -1)"}},
        {"file ends before the entries",
         "[soil_table]\n2\n" + OneLine(1, "4", "0.2") + "\n",
         30,
         {"ends after 1 of the 2 entries of [soil_table]"}},
        {"block open at the end",
         "[soil_table]\n1\n3 loam { method = MultipleHorizons;\n layers = 2;\n",
         29,
         {"the block of entry 1 beginning on line 3", "is not closed by \"}\""}},
        {"unequal layer counts",
         Section({OneLine(1, "10", "0.2"), OneLine(2, "12", "0.2")}),
         30,
         {"the numbers of soil layers has to be equal for all soil types\n(here: soil type 2: 12 layers, but soil "
          "type 1: 10 layers)\n\n",
          "line 6"}},
        {"thin layers",
         Section({OneLine(5, "4", "0.09")}),
         30,
         {"\nerror soil type 5:\nthickness of single layers (here 0.09 m)\nhas to be at minimum twice as thick as the\n"
          "thickness of the top layer (here 0.05 m)",
          "soil table code 5: some values could not be read\n5 sandy_loam"}},
        {"old method other than 1",
         Section({OneLine(5, "4", "0.2", "2")}),
         30,
         {"error reading soil parameters for soil type 5: only old method 1 (van-Genuchten Parameter) is supported in "
          "Pluvo newer than 6.4.\nUse the new soil type table format instead.",
          "soil table code 5: some values could not be read"}},
        {"one-line entry ends early",
         Section({"5 clay 25 35 1e-5"}),
         30,
         {"soil table code 5: some values could not be read\n5 clay 25 35 1e-5", "line 5"}},
        {"one-line entry with one layer", Section({OneLine(5, "1", "0.2")}), 30, {"soil table code 5: some values"}},
        {"block of another method",
         Section({"3 loam { method = vanGenuchten; }"}),
         29,
         {"soil table definition method unknown 3 loam { method = vanGenuchten; }"}},
        {"mandatory row absent",
         Section({"3 loam { method = MultipleHorizons; layers = 2; ksat = 1e-5; }"}),
         29,
         {"Soil table code 3: some values could not be read\n3 loam { method"}},
        {"row without a number",
         Section({Block(3, "").replace(Block(3, "").find("alpha = 2.0 1.5"), 15, "alpha = x")}),
         29,
         {"Soil table code 3: some values"}},
        {"single value without a number", Section({Block(3, "FCap = high;")}), 29, {"Soil table code 3: some values"}},
        {"horizon without layers",
         Section({"3 loam { method = MultipleHorizons; layers = 2 0; ksat = 1; theta_sat = 1;"
                  " theta_res = 0; alpha = 1; Par_n = 2; thickness = 0.1; }"}),
         29,
         {"Soil table code 3: some values"}},
        {"sand fraction 0",
         grain("0 0.5 0.5 0 0 0 0"),
         29,
         {"Grainsize distribution: fraction of sand must be > 0 \nsoil type: 3\n3 loam",
          "Soil table code 3: some values"}},
        {"negative fraction",
         grain("0.6 0.5 -0.1 0 0 0 0"),
         29,
         {"Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 3\n"}},
        {"fractions not summing to 1",
         grain("0.5 0.2 0.2 0.1 0.001 0 0"),
         29,
         {"Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil type: 3\n"}},
        {"too few fractions", grain("0.5 0.5"), 29, {"Soil table code 3: some values"}},
        {"block without an opening line",
         Section({"3 loam\n{ method = MultipleHorizons; layers = 2; }"}),
         30,
         {"soil table code 3: some values could not be read\n3 loam"}},
    };
    // Each case gets a fresh fixture, so its log holds nothing from the case before. The checks
    // are non-fatal, and one failing case does not hide the rest.
    for (const Case& c : cases) {
        Read r(c.text);
        EXPECT_EQ(r.code, c.code) << c.what;
        for (const std::string& s : c.logged)
            EXPECT_TRUE(r.f.Logged(s)) << c.what << ": " << s << "\n" << r.f.console.str();
    }
}

// Values no soil can have are refused with the file, line, key, value and range; before
// this, they reached the soil model and created or destroyed water (or NaN).
TEST(SoilTable, ImpossibleValuesAreRefused) {
    // Swaps one row of the standard block for a bad one and leaves the others valid, so that the
    // bad row is the cause of the refusal. The search text must occur in the block, as replace
    // throws when find returns npos.
    auto row = [](const char* from, const char* to) {
        std::string b = Block(3, "");
        b.replace(b.find(from), std::string(from).size(), to);
        return Section({b});
    };
    // Some cases depend on more than the bad value. A theta_res of 0.38 fits below the 0.4 of
    // horizon 1 but not the 0.35 of horizon 2, so layer 3 is named. Two counts of 600 are each
    // within the limit, but their sum of 1200 is not. The one-line entry between the duplicate
    // codes has 5 layers, like the blocks, so the check for equal counts does not fire first.
    struct Case {
        const char* what;
        std::string text;
        int code;
        std::string logged;
    } cases[] = {
        {"layer thickness 0", row("thickness = 0.1 0.3", "thickness = 0.1 0"), 29,
         "line 5: soil type 3, layer 3: thickness = 0 is outside its allowed range (0, 100] m"},
        {"negative layer thickness", row("thickness = 0.1 0.3", "thickness = -0.2"), 29,
         "soil type 3, layer 1: thickness = -0.2 is outside its allowed range (0, 100] m"},
        {"ksat 1e308", row("ksat = 1e-5 2e-6", "ksat = 1e308"), 29,
         "ksat = 1e+308 is outside its allowed range (0, 1] m/s"},
        {"theta_sat above 1", row("theta_sat = 0.4 0.35", "theta_sat = 1.5"), 29,
         "theta_sat = 1.5 is outside its allowed range (0, 1] m3/m3"},
        {"theta_res above theta_sat", row("theta_res = 0.05", "theta_res = 0.38"), 29,
         "soil type 3, layer 3: theta_res = 0.38 must be below theta_sat = 0.35"},
        {"Par_n 1", row("Par_n = 1.3 1.2", "Par_n = 1.3 1"), 29,
         "layer 3: Par_n = 1 is outside its allowed range (1, 100]"},
        {"negative k_recession", Section({Block(3, "k_recession = -0.5;")}), 29,
         "k_recession = -0.5 is outside its allowed range (0, 100] per m"},
        {"field capacity in percent above 100", Section({Block(3, "FCap = 250;")}), 29,
         "FCap = 250 is outside its allowed range [0, 100] percent"},
        {"a million layers", row("layers = 2 3", "layers = 1000000"), 29,
         "line 5: soil type 3: layers = 1000000 is outside its allowed range [1, 1000]"},
        {"layers summing beyond the limit", row("layers = 2 3", "layers = 600 600"), 29,
         "layers = 1200 is outside its allowed range [1, 1000]"},
        {"one-line entry with a million layers", Section({OneLine(5, "1000000", "0.2")}), 30,
         "line 5: soil type 5: layers = 1000000 is outside its allowed range [1, 1000]"},
        {"one-line theta_sat above 1",
         Section({"5 sand 22 38 2e-5 250 1 1.5 0.05 2.5 1.4 4 0.2 900 0.5"}), 30,
         "soil type 5, layer 1: theta_sat = 1.5 is outside its allowed range (0, 1] m3/m3"},
        {"code defined twice", Section({Block(3, ""), OneLine(4, "5", "0.2"), Block(3, "")}), 29,
         "soil type 3 is defined twice (first on line 5)"},
    };
    for (const Case& c : cases) {
        Read r(c.text);
        EXPECT_EQ(r.code, c.code) << c.what;
        // The file name is checked separately because the expected fragments start at the line
        // number or later.
        EXPECT_TRUE(r.f.Logged("control.txt")) << c.what;
        EXPECT_TRUE(r.f.Logged(c.logged)) << c.what << ": " << c.logged << "\n" << r.f.console.str();
    }
    // the bounds themselves: the thinnest and driest soils still read
    Read ok(Section({"3 gravel { method = MultipleHorizons; layers = 2; ksat = 1; theta_sat = 1; theta_res = 0;"
                     " alpha = 1000; Par_n = 100; thickness = 100; }"}));
    // The upper ends of the ranges belong to them, as does theta_res = 0, so a change from
    // "greater than" to "greater or equal" in a range check would fail here.
    EXPECT_EQ(ok.code, 0) << ok.f.console.str();
}
