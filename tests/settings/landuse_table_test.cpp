/*
 * Turns land-use sections of a control file into tables and checks the records, the defaults, the
 * logged errors and the lookup by code. Small builders assemble the section text, a helper struct
 * reads it and keeps the error code, and the tests compare fields or logged messages with it.
 * Table entries count from 1 and element 0 is a summary entry; rows over the fix points also count
 * from 1, with element 0 carrying the last value round the turn of the year. The test on a
 * compiled control file has to run the symbol compiler before the readers.
 */
#include "settings/landuse_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "settings/control_compiler.h"
#include "settings/multilayer_landuse_table.h"
#include "settings/soil_table.h"
#include "table_test_fixture.h"

namespace {

// A one-line entry: code name albedo rsc[12] JulDays[4] LAI[4] Z0[4] VCF[4] RootDepth[4] RootDist HReduDry.
const std::string kMeadowLine =
    "3 meadow 0.2 "
    "81 82 83 84 85 86 87 88 89 90 91 92 "
    "60 120 240 300 "
    "1 2 3 4 "
    "0.01 0.02 0.03 0.04 "
    "0.5 0.6 0.7 0.8 "
    "0.1 0.2 0.3 0.4 "
    "0.25 3.45";

// Keys every block needs, for four fix points; extra keys go in front (so they win).
std::string Block(int code, const std::string& keyword, const std::string& extra,
                  const std::string& julDays = "JulDays = 1, 100, 200, 366;") {
    // The rows below hold four values, so a replacement for julDays has to give four fix points
    // too, unless the test wants the mismatch. The text "RootDist = 1.5; " is cut out by its exact
    // spelling in ErrorsNameTheEntry, so a change here must be repeated there.
    return std::to_string(code) + " crop_" + std::to_string(code) + " method " + keyword + " {\n" + extra +
           "\n RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45;\n " + julDays +
           "\n Albedo = 0.21 0.22 0.23 0.24;\n rsc = 60 70 80 90;\n LAI = 1 2 3 4;\n Z0 = 0.1 0.2 0.3 0.4;\n"
           " VCF = 0.5 0.6 0.7 0.8;\n RootDepth = 0.2 0.4 0.6 0.8;\n AltDep = 0.025 0.025 -0.025 -0.025;\n}";
}

std::string Section(const std::vector<std::string>& entries) {
    std::string s = "[other]\n1\n[landuse_table]\n" + std::to_string(entries.size()) + " entries\n";
    // An entry may span several lines, so only the first entry has a line number that does not
    // depend on the others.
    for (const std::string& e : entries) s += e + "\n";
    return s + "[next_section]\n";
}

// The fixture is declared before the table, so it is built first and destroyed last.
struct Read {
    TableFixture f;
    std::unique_ptr<LanduseTable> table;
    int code = 0;
    explicit Read(const std::string& text, int variant = 2) : f(text) {
        // An error leaves the table pointer null, so a test has to assert that the code is 0
        // before it looks at an entry.
        code = TableFixture::CodeOf([&] { table = LanduseTable::Read(f.obj, variant); });
    }
};

// The dynamic phenology methods 1 to 4 are all tested with these keys; methods 2 and 4 get their
// own set in addition, and method 3 its forcing thresholds.
const std::string kDP1Keys =
    "F* = 20.5; DP1_t1_dorm = 300; DP1_T_Bf = 5.5; JDReset_TStart = 250; maxStartJDforDP1 = 160;";
// The two offset keys are left out on purpose, because the tests expect their defaults and a
// message about them.
const std::string kDP2Keys =
    "DP2_t0_dorm = 10; DP2_t1_dorm = 20; DP2_T_Bf = 4.5; DP2_T_Bc = 8.5; DP2_Par_a = 0.1; DP2_Par_b = 0.2;";
// Complete set for method 4. ErrorsNameTheEntry gives only the first two of these keys to provoke
// the message about DP4_T0.
const std::string kDP4Keys =
    "DP4_t0_dorm = 11; DP4_t1_dorm = 21; DP4_T0 = 1.5; DP4_T1 = 2.5; DP4_Par_a = 0.3; DP4_Par_b = 0.4; "
    "DP4_T_xylstop = 9.5; DP4_t_xs1 = 33; DP4_SPSLF = 44;";

}  // namespace

// Read uses variant 2 unless told otherwise, and that variant takes the last two numbers of the
// line as RootDist and HReduDry.
TEST(LanduseTable, OneLineEntryHoldsTheLineAndTheBlockDefaults) {
    Read r(Section({kMeadowLine}));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    ASSERT_EQ(r.table->Count(), 1);
    const landuserecord& e = (*r.table)[1];
    EXPECT_EQ(e.GetCode(), 3);
    EXPECT_EQ(e.GetName(), "meadow");
    EXPECT_EQ(e.method, LANDUSE_ONELINE);
    EXPECT_EQ(e.JulDayCount, 4);
    // Element 0 is the last fix point moved back by 366 days, 300 - 366 = -66, so a day before the
    // first fix point still has a predecessor to start from.
    EXPECT_EQ(e.JulDays, (std::vector<int>{-66, 60, 120, 240, 300}));
    EXPECT_EQ(e.shiftedJulDays, e.JulDays);
    // The single albedo of the line is spread over the four fix points and element 0.
    EXPECT_EQ(e.Albedo, std::vector<double>(5, 0.2));
    // Fourteen elements for twelve months: December (92) is repeated in front of January and
    // January (81) behind December, so both ends of the year have a neighbour.
    std::vector<double> months{92, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 81};
    EXPECT_EQ(e.rsc, months);
    // Without a value of its own, the evaporation resistance of a one-line entry copies the rsc
    // row; a block without the key gets 200 instead.
    EXPECT_EQ(e.rs_evaporation, months);
    EXPECT_EQ(e.rs_interception, std::vector<double>(14, 20.0));
    // Here and in the rows below, element 0 repeats the value of the last fix point, matching the
    // shifted day in JulDays.
    EXPECT_EQ(e.LAI, (std::vector<double>{4, 1, 2, 3, 4}));
    EXPECT_EQ(e.Z0, (std::vector<double>{0.04, 0.01, 0.02, 0.03, 0.04}));
    EXPECT_EQ(e.VCF, (std::vector<double>{0.8, 0.5, 0.6, 0.7, 0.8}));
    EXPECT_EQ(e.RootDepth, (std::vector<double>{0.4, 0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(e.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_EQ(e.GetRootDist(), 0.25);
    EXPECT_EQ(e.GetHReduDry(), 3.45);
    EXPECT_EQ(e.GetTReduWet(), 0.95);
    EXPECT_EQ(e.GetLimitReduWet(), 0);
    EXPECT_EQ(e.GetIntercepCap(), -1);
    // These two defaults differ from those of a block, which has -1 for the reset day and 0 for
    // the stop value when the keys are absent.
    EXPECT_EQ(e.JDVegetationResetForBalance, 1);
    EXPECT_EQ(e.StopVegetationPeriodForBalance, 1000);
    // what the surface routing, silting-up and frozen soil read
    int k = -1;
    // Both outputs start with values the getter must replace, so the checks cannot pass on a call
    // that leaves them alone.
    const int* days = nullptr;
    e.GetSoilTillage(k, days);
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(k, 0);
    // With no tillage days the count is 0, yet the array still has one element, so reading the
    // first one is valid.
    EXPECT_EQ(days[0], -9999);
    EXPECT_EQ(e.GetSRCultivation(), 3);
    EXPECT_EQ(e.GetSRCropDistX(), 0.3);
    EXPECT_EQ(e.GetSRKST(), 10);
    EXPECT_EQ(e.GetSRCWR(), 1.5);
    double a, b, c;
    e.GetSRRoughCoeff2(a, b, c);
    EXPECT_EQ(a, 0.0198);
    EXPECT_EQ(c, 0.142);
    EXPECT_EQ(e.SR_StemDiameter, std::vector<double>(5, 0.01));
    EXPECT_EQ(e.SR_ResidCovrg, std::vector<double>(5, 0.01));
    EXPECT_EQ(e.nFactor, std::vector<double>(5, -9999.9));
    EXPECT_EQ(e.GetNFactorFreezing(), -9999.9);

    // another variant reads neither RootDist nor HReduDry (and needs neither value)
    std::string shortLine = kMeadowLine.substr(0, kMeadowLine.rfind(" 0.25"));
    // The shortened line ends after the root depths. Under variant 2 the two missing numbers would
    // be an error, while variant 1 leaves both fields at 0.
    Read v1(Section({shortLine}), 1);
    ASSERT_EQ(v1.code, 0) << v1.f.console.str();
    EXPECT_EQ((*v1.table)[1].GetRootDist(), 0);
    EXPECT_EQ((*v1.table)[1].GetHReduDry(), 0);
}

// The first block sets the optional keys and the second omits them, so one table shows both the
// values read and the block defaults.
TEST(LanduseTable, BlockEntryHoldsItsKeysAndDefaults) {
    const std::string extra =
        "useInternalParameters = 10110001; LimitReduWet = 0.4; StartVegetationPeriodForBalance = 2;\n"
        " StopVegetationPeriodForBalance = 3.9; JDVegetationResetForBalance = 32; JDVegetationWriteForBalance = 300;\n"
        " IntercepCap = 0.35; StressFactorDynPhen = 0.7; rs_interception = 1 2 3 4; rs_evaporation = 5 6 7 8;\n"
        " SoilTillage = 100, 250; SR_cultivation = nonconserving; SR_CropDistX = 0.5; SR_CropDistY = 0.6;\n"
        " SR_K_ST = 12; SR_C_WR = 2.5; SR_rough_coeff1 = 0.1 0.2 0.3; SR_StemDiameter = 0.02 0.03 0.04 0.05;\n"
        " SR_ResidCovrg = 0.1 0.1 0.2 0.2; n-factor = 0.9 0.8 0.7 0.6; nf_freezing = 0.75; nf_thawing = 1.25;\n"
        " RootDist = 7; F* = 99;";
    Read r(Section({Block(42, "VariableDayCount", extra), Block(43, "VariableDayCount", "")}));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    ASSERT_EQ(r.table->Count(), 2);
    const landuserecord& e = (*r.table)[1];
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.name, "crop_42");
    EXPECT_EQ(e.method, LANDUSE_VARIABLEDAYCOUNT);
    EXPECT_EQ(e.RootDist, 7);  // first occurrence wins
    EXPECT_EQ(e.TReduWet, 0.9);
    EXPECT_EQ(e.HReduDry, 3.45);
    EXPECT_EQ(e.LimitReduWet, 0.4);
    // The leftmost digit is the highest of eight bits: 10110001 gives 128 + 32 + 16 + 1 = 177.
    EXPECT_EQ(e.parameterMask, 177);
    EXPECT_EQ(e.useInternalParameters, "10110001");
    EXPECT_EQ(e.StartVegetationPeriodForBalance, 2);
    // An integer field drops the fraction rather than rounding, so 3.9 becomes 3.
    EXPECT_EQ(e.StopVegetationPeriodForBalance, 3);
    EXPECT_EQ(e.JDVegetationResetForBalance, 32);
    EXPECT_EQ(e.JDVegetationWriteForBalance, 300);
    EXPECT_EQ(e.IntercepCap, 0.35);
    EXPECT_EQ(e.StressFactorDynPhen, 0.7);
    EXPECT_EQ(e.FStar, 0);  // not a key of this method
    EXPECT_EQ(e.TStart, -1);
    EXPECT_EQ(e.dynamicFixPoint, 0);
    // The last fix point 366 wraps to 366 - 366 = 0 in element 0.
    EXPECT_EQ(e.JulDays, (std::vector<int>{0, 1, 100, 200, 366}));
    EXPECT_EQ(e.Albedo, (std::vector<double>{0.24, 0.21, 0.22, 0.23, 0.24}));
    EXPECT_EQ(e.rsc, (std::vector<double>{90, 60, 70, 80, 90}));
    EXPECT_EQ(e.LAI, (std::vector<double>{4, 1, 2, 3, 4}));
    EXPECT_EQ(e.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_EQ(e.rs_interception, (std::vector<double>{4, 1, 2, 3, 4}));
    EXPECT_EQ(e.rs_evaporation, (std::vector<double>{8, 5, 6, 7, 8}));
    EXPECT_EQ(e.SoilTillageCount, 2);
    // Tillage days wrap like the fix points, 250 - 366 = -116, although their number is
    // independent of JulDays.
    EXPECT_EQ(e.SoilTillage, (std::vector<int>{-116, 100, 250}));
    EXPECT_EQ(e.SR_cultivation, 2);
    EXPECT_EQ(e.SR_CropDistX, 0.5);
    EXPECT_EQ(e.SR_CropDistY, 0.6);
    EXPECT_EQ(e.SR_K_ST, 12);
    EXPECT_EQ(e.SR_C_WR, 2.5);
    // A row that was read wraps its third value into element 0. The default row on the next line
    // has 0 there instead, so element 0 is no sign of which values were used.
    EXPECT_EQ(e.SR_rough_coeff1, (std::vector<double>{0.3, 0.1, 0.2, 0.3}));
    EXPECT_EQ(e.SR_rough_coeff2, (std::vector<double>{0, 0.0198, 0.712, 0.142}));
    EXPECT_EQ(e.SR_StemDiameter, (std::vector<double>{0.05, 0.02, 0.03, 0.04, 0.05}));
    EXPECT_EQ(e.nFactor, (std::vector<double>{0.6, 0.9, 0.8, 0.7, 0.6}));
    EXPECT_EQ(e.nf_freezing, 0.75);
    EXPECT_EQ(e.nf_thawing, 1.25);

    const landuserecord& d = (*r.table)[2];  // every optional key absent
    // An absent mask means eight ones, 128 + 64 + 32 + 16 + 8 + 4 + 2 + 1 = 255, so the parameters
    // are switched on by default.
    EXPECT_EQ(d.parameterMask, 255);
    EXPECT_EQ(d.useInternalParameters, "11111111");
    EXPECT_EQ(d.LimitReduWet, 0);
    EXPECT_EQ(d.StartVegetationPeriodForBalance, 0);
    EXPECT_EQ(d.StopVegetationPeriodForBalance, 0);
    EXPECT_EQ(d.JDVegetationResetForBalance, -1);
    EXPECT_EQ(d.JDVegetationWriteForBalance, -1);
    EXPECT_EQ(d.IntercepCap, -1);
    EXPECT_EQ(d.rs_interception, std::vector<double>(5, 20));
    EXPECT_EQ(d.rs_evaporation, std::vector<double>(5, 200));
    EXPECT_EQ(d.SoilTillageCount, 0);
    // The count of 0 goes with a single filler element; no day is wrapped when none is given.
    EXPECT_EQ(d.SoilTillage, std::vector<int>{-9999});
    EXPECT_EQ(d.SR_cultivation, 3);
    EXPECT_EQ(d.SR_rough_coeff1, (std::vector<double>{0, 0.0198, 0.712, 0.142}));
    EXPECT_EQ(d.SR_ResidCovrg, std::vector<double>(5, 0.01));
    EXPECT_EQ(d.nFactor, std::vector<double>(5, -9999.9));
    EXPECT_EQ(d.nf_freezing, -9999.9);

    // summary entry: the first reset and write days of 1 or more
    EXPECT_EQ((*r.table)[0].code, 2);
    // Both days come from the first block, as the second block has -1 for each of them.
    EXPECT_EQ(r.table->ResetDay(), 32);
    EXPECT_EQ(r.table->WriteDay(), 300);
}

// Blocks 1 and 2 differ in where the -1 stands among the fix points, blocks 3 and 4 in whether the
// offsets are given. Blocks 5 and 6 cover methods 3 and 4.
TEST(LanduseTable, DynamicPhenologyBlocks) {
    Read r(Section({
        Block(1, "DynamicPhenology_1", kDP1Keys, "JulDays = 60 -1 30 300;"),
        Block(2, "DynamicPhenology_1", kDP1Keys, "JulDays = 60 120 240 -1;"),
        Block(3, "DynamicPhenology_2", kDP1Keys + kDP2Keys),
        Block(4, "DynamicPhenology_2", kDP1Keys + kDP2Keys + "DP2_Offset_1 = -2; DP2_Offset_2 = 10;"),
        Block(5, "DynamicPhenology_3", kDP1Keys + "ForcingThreshold = 10 20 30 40;"),
        Block(6, "DynamicPhenology_4", kDP1Keys + kDP4Keys),
    }));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    const LanduseTable& t = *r.table;
    EXPECT_EQ(t[1].method, LANDUSE_DYNAMICPHENOLOGY1);
    // The -1 in "60 -1 30 300" marks the dynamic fix point, and its position counted from 1 is
    // stored. Block 5 has no -1 and therefore gets 0.
    EXPECT_EQ(t[1].dynamicFixPoint, 2);
    // The start stays at -1 after reading; DynamicStartOfADate shows InitDynamicStart setting it
    // later.
    EXPECT_EQ(t[1].TStart, -1);
    EXPECT_EQ(t[1].FStar, 20.5);
    EXPECT_EQ(t[1].DP1_t1_dorm, 300);
    EXPECT_EQ(t[1].DP1_T_Bf, 5.5);
    EXPECT_EQ(t[1].JDReset_TStart, 250);
    EXPECT_EQ(t[1].maxStartJDforDP1, 160);
    EXPECT_EQ(t[2].dynamicFixPoint, -1);  // the last fix point is never the dynamic one

    EXPECT_EQ(t[3].DP2_t0_dorm, 10);
    EXPECT_EQ(t[3].DP2_T_Bc, 8.5);
    EXPECT_EQ(t[3].DP2_Par_b, 0.2);
    // An absent offset is not an error, unlike the other keys of the method: the default is used
    // and logged with the land-use code.
    EXPECT_EQ(t[3].DP2_Offset_1, -3.4);
    EXPECT_EQ(t[3].DP2_Offset_2, 12);
    EXPECT_TRUE(r.f.Logged("parameter \"DP2_Offset_1\" not found for land use 3; Using default of -3.4"));
    EXPECT_TRUE(r.f.Logged("parameter \"DP2_Offset_2\" not found for land use 3; Using default of 12"));
    EXPECT_EQ(t[4].DP2_Offset_1, -2);
    EXPECT_EQ(t[4].DP2_Offset_2, 10);
    // Offsets that are given must not produce the message, otherwise a user could not tell which
    // values were in force.
    EXPECT_FALSE(r.f.Logged("land use 4; Using default"));

    EXPECT_EQ(t[5].method, LANDUSE_DYNAMICPHENOLOGY3);
    EXPECT_EQ(t[5].dynamicFixPoint, 0);
    EXPECT_EQ(t[5].ForcingThreshold, (std::vector<double>{40, 10, 20, 30, 40}));
    // The index counts from 1, so 2 picks the second written value and not the third element.
    EXPECT_EQ(t[5].GetForcingThreshold(2), 20);
    // An index beyond the four thresholds gives -1, and so does a method without thresholds, which
    // lets callers ask without checking the method first.
    EXPECT_EQ(t[5].GetForcingThreshold(9), -1);
    EXPECT_EQ(t[1].GetForcingThreshold(2), -1);
    EXPECT_EQ(t[5].maxStartJDforDP1, 160);

    EXPECT_EQ(t[6].method, LANDUSE_DYNAMICPHENOLOGY4);
    EXPECT_EQ(t[6].DP4_t0_dorm, 11);
    EXPECT_EQ(t[6].DP4_T1, 2.5);
    EXPECT_EQ(t[6].DP4_T_xylstop, 9.5);
    EXPECT_EQ(t[6].DP4_t_xs1, 33);
    EXPECT_EQ(t[6].DP4_SPSLF, 44);
    EXPECT_EQ(t[6].FStar, 20.5);
}

// An albedo beyond [0, 1] and a code given twice are refused with the entry's line, the
// value and its range (the other rows are held to their limits by the daily grids).
TEST(LanduseTable, ImpossibleValuesAndRepeatedCodesAreRefused) {
    // The meadow line is cut by position: its first 9 characters are "3 meadow " and the albedo
    // takes the next 3, so a longer name or albedo there needs new offsets here and in the
    // compiled control file.
    struct Case {
        std::string text;
        std::string logged;
    } cases[] = {
        {Section({Block(1, "VariableDayCount", "Albedo = 0.2 1.3 0.2 0.2;")}),
         "line 5: land use 1, value 2: Albedo = 1.3 is outside its allowed range [0, 1]"},
        {Section({kMeadowLine.substr(0, 9) + "1.2" + kMeadowLine.substr(12)}), "Albedo = 1.2 is outside"},
        {Section({kMeadowLine, Block(3, "VariableDayCount", "")}), "line 6: land use 3 is defined twice (first on line 5)"},
    };
    for (const Case& c : cases) {
        Read r(c.text);
        EXPECT_EQ(r.code, ERR_LANDUSE_TABLE) << c.logged;
        EXPECT_TRUE(r.f.Logged(c.logged)) << c.logged << "\n" << r.f.console.str();
    }
}

// The digits fill the mask from the highest bit and missing ones count as 0: 111 gives 128 + 64 +
// 32 = 224. A character other than 0 or 1 is skipped without using up a bit, so x11 gives 128 + 64
// = 192 and not 96.
TEST(LanduseTable, ValueFormsOfBlockKeys) {
    struct Case {
        const char* extra;
        int mask;
        // Cultivation is stored as 1 for conserving, 2 for nonconserving and 3 for other. The word
        // "conserving" is also the tail of "nonconserving", so a plain substring search would mix
        // up the first two.
        int cultivation;
    } cases[] = {
        {"useInternalParameters = 10110001;", 177, 3}, {"useInternalParameters = 111;", 224, 3},
        {"useInternalParameters = x11;", 192, 3},      {"SR_cultivation = conserving;", 255, 1},
        {"SR_cultivation = nonconserving;", 255, 2},   {"SR_cultivation = other;", 255, 3},
    };
    for (const Case& c : cases) {
        Read r(Section({Block(1, "VariableDayCount", c.extra)}));
        ASSERT_EQ(r.code, 0) << c.extra << r.f.console.str();
        EXPECT_EQ((*r.table)[1].parameterMask, c.mask) << c.extra;
        EXPECT_EQ((*r.table)[1].SR_cultivation, c.cultivation) << c.extra;
    }
    // commas and blanks separate fix points alike; an integer key takes the integer part
    Read blanks(
        Section({Block(1, "VariableDayCount", "JDVegetationResetForBalance = 12.7;", "JulDays = 1 100 200 366;")}));
    ASSERT_EQ(blanks.code, 0) << blanks.f.console.str();
    EXPECT_EQ((*blanks.table)[1].JulDays, (std::vector<int>{0, 1, 100, 200, 366}));
    EXPECT_EQ((*blanks.table)[1].JDVegetationResetForBalance, 12);
}

TEST(LanduseTable, LinesOpeningBlocks) {
    // one line with "VariableDayCount" and "{" but without "method" is a one-line entry
    Read noMethod(Section({"7 crop VariableDayCount { RootDist = 1; }"}));
    // The line is then read as numbers, and the word standing where the albedo belongs stops it.
    // The code 7 had been read by then, so the message can name it.
    EXPECT_EQ(noMethod.code, 29);
    EXPECT_TRUE(noMethod.f.Logged("landuse table code 7: some values could not be read\n7 crop VariableDayCount"));

    // the first keyword in test order opens the block; a block may fit one line
    std::string oneLineBlock = Block(8, "VariableDayCount DynamicPhenology_2", "");
    // Line breaks turn into blanks, which puts the header, the keys and the closing brace on one
    // line.
    for (char& ch : oneLineBlock)
        if (ch == '\n') ch = ' ';
    Read r(Section({oneLineBlock, kMeadowLine}));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    EXPECT_EQ((*r.table)[1].method, LANDUSE_VARIABLEDAYCOUNT);
    // The meadow entry is found only if the reader stops at the brace of the one-line block and
    // goes on with the next line.
    EXPECT_EQ((*r.table)[2].GetName(), "meadow");
    // a one-line first entry keeps the reset day 1; no write day of 1 or more gives 365
    EXPECT_EQ(r.table->ResetDay(), 1);
    EXPECT_EQ(r.table->WriteDay(), 365);
}

TEST(LanduseTable, SummaryDaysAndEmptyTable) {
    Read r(Section({Block(1, "VariableDayCount", "JDVegetationResetForBalance = -1;"),
                    Block(2, "VariableDayCount", "JDVegetationResetForBalance = 5;"),
                    Block(3, "VariableDayCount", "JDVegetationResetForBalance = 10;")}));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    // The -1 of the first block is passed over and the search stops at the second block, so the 10
    // of the third is not looked at.
    EXPECT_EQ(r.table->ResetDay(), 5);
    EXPECT_EQ(r.table->WriteDay(), 365);

    Read empty("[landuse_table]\n0\n");
    ASSERT_EQ(empty.code, 0) << empty.f.console.str();
    EXPECT_EQ(empty.table->Count(), 0);
    // The summary entry exists even in an empty table, so the vector has one element more than
    // Count and the two day getters keep working.
    EXPECT_EQ(empty.table->entries.size(), 1u);
    EXPECT_EQ(empty.table->ResetDay(), 1);
    EXPECT_EQ(empty.table->WriteDay(), 365);
}

TEST(LanduseTable, PositionsFollowEntryByEntryReplacement) {
    // Replaces the values of a "grid" holding each code once, entry by entry against
    // the unchanged values, and compares with the lookup.
    const std::vector<std::vector<int>> tables = {{10, 20, 30}, {2, 1}, {1, 5, 3}, {5, 5}, {2, 2}, {1, 1}, {3, 1, 3}};
    for (const std::vector<int>& codes : tables) {
        // The comparison uses the untouched copy because a new position may equal a later code.
        // With codes 2 and 1, the first cell becomes 1 and would be turned into 2 if the changed
        // grid were compared.
        std::vector<int> grid = codes, copy = codes;
        for (size_t k = 1; k <= codes.size(); ++k)
            if (codes[k - 1] != static_cast<int>(k))
                for (size_t c = 0; c < grid.size(); ++c)
                    if (copy[c] == codes[k - 1]) grid[c] = static_cast<int>(k);
        // Repeated codes follow the same loop. For 5, 5 the later position wins and 5 maps to 2.
        // For 2, 2 the second step is skipped since the code equals its position, so 2 maps to 1,
        // and likewise 3, 1, 3 maps 3 to 1.
        const auto map = MakeCodePositions(codes);
        for (size_t c = 0; c < grid.size(); ++c) EXPECT_EQ(map.at(copy[c]), grid[c]);
    }
    Read r(Section({Block(20, "VariableDayCount", ""), kMeadowLine}));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.table->PositionOf(20), 1);
    EXPECT_EQ(r.table->PositionOf(3), 2);
    // An unknown code gives 0, which is no position of a land use. The 1 asked for here is a valid
    // position but not a code of the table.
    EXPECT_EQ(r.table->PositionOf(1), 0);
}

TEST(LanduseRecord, DayOfYearAgreesWithTheCalendar) {
    landuserecord rec;
    EXPECT_EQ(rec.DayOfYear(31, 12, 2001), 365);
    EXPECT_EQ(rec.DayOfYear(31, 12, 2004), 366);
    // The year 2000 is a leap year, 31 + 29 + 1 = 61, while 1900 is not, 31 + 28 + 1 = 60.
    EXPECT_EQ(rec.DayOfYear(1, 3, 2000), 61);
    EXPECT_EQ(rec.DayOfYear(1, 3, 1900), 60);
    using namespace std::chrono;
    // The list mixes ordinary and leap years with century years on both sides of the rule: 1600,
    // 2000 and 2400 have a 29 February, 1700, 1900 and 2100 do not.
    for (int y : {1600, 1700, 1899, 1900, 1999, 2000, 2023, 2024, 2100, 2400}) {
        const sys_days jan1 = year{y} / January / 1;
        for (sys_days d = jan1; d < sys_days{year{y + 1} / January / 1}; d += days{1}) {
            const year_month_day ymd{d};
            // The difference counts whole days since 1 January, so 1 is added to make that date
            // day 1.
            const int expected = static_cast<int>((d - jan1).count()) + 1;
            ASSERT_EQ(rec.DayOfYear(static_cast<int>(unsigned(ymd.day())), static_cast<int>(unsigned(ymd.month())), y),
                      expected);
        }
    }
    // A day too large, a month past 12 and a negative day each raise error 150 instead of running
    // on into a neighbouring month or year.
    EXPECT_EQ(TableFixture::CodeOf([&] { rec.DayOfYear(400, 1, 2001); }), 150);
    EXPECT_EQ(TableFixture::CodeOf([&] { rec.DayOfYear(1, 13, 2001); }), 150);
    EXPECT_EQ(TableFixture::CodeOf([&] { rec.DayOfYear(-5, 1, 2001); }), 150);
}

TEST(LanduseRecord, DynamicStartOfADate) {
    // The second fix point is the dynamic one, so the fix point following it is 200, and the
    // latest start from the shared keys is 160.
    Read r(Section({Block(1, "DynamicPhenology_1", kDP1Keys, "JulDays = 60 -1 200 300;")}));
    ASSERT_EQ(r.code, 0) << r.f.console.str();
    landuserecord& e = (*r.table)[1];
    // The call changes the record, which is why the entry is taken by a non-const reference.
    e.InitDynamicStart(1, 5, 2001);  // day 121, before the latest start 160
    EXPECT_EQ(e.dynamicStartFlag, 1);
    EXPECT_EQ(e.TStart, -1);
    e.InitDynamicStart(1, 7, 2001);  // day 182: latest start minus the following fix point
    // Once the latest start has passed, the start is assumed to have happened on it, which gives
    // 160 - 200 = -40.
    EXPECT_EQ(e.TStart, 160 - 200);
}

TEST(LanduseTable, ErrorsNameTheEntry) {
    auto shortBlock = [](const std::string& extra) { return Block(5, "VariableDayCount", extra); };
    // Extra keys stand in front and win, so the three values hide the valid LAI row and clash with
    // the four fix points.
    std::string badLai = Block(5, "VariableDayCount", "LAI = 1 2 3;");
    std::string longName = "5 " + std::string(200, 'n') + " method VariableDayCount { }";
    std::string headerKey = Block(5, "VariableDayCount", "");
    // Removes the 16 characters of the real key and then names the crop RootDist. A search over
    // the whole text would find the word in the header, so the error shows that keys are looked up
    // inside the braces only.
    headerKey.erase(headerKey.find("RootDist = 1.5; "), 16);
    headerKey.replace(headerKey.find("crop_5"), 6, "RootDist");
    std::string noValue = Block(5, "VariableDayCount", "");
    // The key goes right before the closing brace, so no later "=" in the block can be taken for
    // its own.
    noValue.insert(noValue.rfind('}'), "IntercepCap 0.3 ");
    struct Case {
        const char* what;
        std::string text;
        // 17 is expected when the section, its count or a line cannot be read at all, 29 when the
        // count is negative or an entry is at fault.
        int code;
        // Each listed text has to appear, usually the precise cause and the general message with
        // the entry's code. Where no code could be read, the entry's number takes its place, as
        // for "grass 0.2", reported as code 1.
        std::vector<std::string> logged;
    } cases[] = {
        {"missing section", "[other]\n1\n", 17, {"error in control file, [landuse_table]; (EOF)not found!"}},
        {"count not a number", "[landuse_table]\nmany\n", 17, {"number of entries in [landuse_table]"}},
        {"negative count", "[landuse_table]\n-2\n", 29, {"must not be negative (here -2)", "line 2"}},
        {"count larger than the entries",
         "[landuse_table]\n2\n" + kMeadowLine,
         29,
         {"ends after 1 of the 2 entries of [landuse_table]"}},
        {"block open at the end",
         "[landuse_table]\n1\n5 crop method VariableDayCount {\n RootDist = 1;\n",
         29,
         {"block of entry 1 beginning on line 3", "is not closed by \"}\""}},
        {"one-line entry ends early",
         "[landuse_table]\n1\n7 grass 0.2 80 80\n",
         29,
         {"landuse table code 7: some values could not be read\n7 grass 0.2 80 80", "line 3"}},
        {"one-line entry without a code",
         "[landuse_table]\n1\ngrass 0.2\n",
         29,
         {"landuse table code 1: some values could not be read"}},
        {"one-line day not an integer",
         Section({"3 meadow 0.2 81 82 83 84 85 86 87 88 89 90 91 92 60.5 120 240 300 "
                  "1 2 3 4 1 2 3 4 1 2 3 4 1 2 3 4 1 2"}),
         29,
         {"landuse table code 3: some values"}},
        {"mandatory key absent",
         Section({"5 crop method VariableDayCount { RootDist = 1; }"}),
         29,
         {"parameter \"TReduWet\" not found for land use 5",
          "landuse table code 5: some values could not be read\n5 crop method"}},
        {"key only in the header",
         Section({headerKey}),
         29,
         {"parameter \"RootDist\" not found for land use 5", "landuse table code 5: some values"}},
        {"key without a value",
         Section({noValue}),
         29,
         {"parameter \"IntercepCap\" for land use 5: no value between \"=\" and \";\"",
          "landuse table code 5: some values"}},
        {"row with too few values",
         Section({badLai}),
         29,
         {"parameter \"LAI\" for land use 5: the value", "but JulDays gives 4 fix points",
          "landuse table code 5: some values"}},
        {"mask without digits",
         Section({shortBlock("useInternalParameters = abc;")}),
         29,
         {"parameter \"useInternalParameters\" for land use 5: the value \"abc\" holds no digit 0 or 1",
          "landuse table code 5: some values"}},
        {"invalid cultivation",
         Section({shortBlock("SR_cultivation = ploughed;")}),
         29,
         {"no valid value for parameter \"SR_cultivation\" for land use 5", "landuse table code 5: some values"}},
        {"dynamic phenology key absent",
         Section({Block(5, "DynamicPhenology_1", "DP1_t1_dorm = 300;")}),
         29,
         {"parameter \"F*\" not found for land use 5", "landuse table code 5: some values"}},
        {"dynamic phenology 4 key absent",
         Section({Block(5, "DynamicPhenology_4", kDP1Keys + "DP4_t0_dorm = 1; DP4_t1_dorm = 2;")}),
         29,
         {"parameter \"DP4_T0\" not found for land use 5"}},
        {"first sample day",
         Section(
             {Block(5, "DynamicPhenology_3", kDP1Keys + "ForcingThreshold = 1 2 3 4;", "JulDays = 2, 100, 200, 366;")}),
         29,
         {"Error in Landuse Table (Code: 5): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 "
          "and not 2",
          "landuse table code 5: some values"}},
        {"last sample day",
         Section(
             {Block(5, "DynamicPhenology_3", kDP1Keys + "ForcingThreshold = 1 2 3 4;", "JulDays = 1, 100, 200, 365;")}),
         29,
         {"the last sample day (JulDay) must be 366 and not 365"}},
        {"forcing threshold absent",
         Section({Block(5, "DynamicPhenology_3", kDP1Keys)}),
         29,
         {"parameter \"ForcingThreshold\" not found for land use 5", "landuse table code 5: some values"}},
        {"fix points absent",
         Section({Block(5, "VariableDayCount", "", "")}),
         29,
         {"parameter \"JulDays\" not found for land use 5", "landuse table code 5"}},
        {"name too long",
         Section({longName}),
         29,
         {"landuse table code 5: the name is longer than 199 characters", "landuse table code 5: some values"}},
        {"line too long",
         "[landuse_table]\n1\n" + std::string(1300, 'x') + "\n",
         17,
         {"line 3 of the control file", "is longer than 1200 characters"}},
    };
    for (const Case& c : cases) {
        Read r(c.text);
        EXPECT_EQ(r.code, c.code) << c.what;
        for (const std::string& s : c.logged)
            EXPECT_TRUE(r.f.Logged(s)) << c.what << ": " << s << "\n" << r.f.console.str();
    }

    // an unknown method keyword handed to the block reader
    TableFixture f;
    // The record is made with code 4 and its reader is called directly, since the table reader
    // does not take "Other" for a block keyword. The error still has to name the code.
    landuserecord rec(4);
    EXPECT_EQ(TableFixture::CodeOf([&] { rec.ReadLanduseEntry(&f.ms, "4 x method Other { }", "Other"); }), 29);
    EXPECT_TRUE(f.Logged("landuse table method unknown 4 x method Other { }"));
    EXPECT_TRUE(f.Logged("landuse table code 4: some values could not be read"));
}

TEST(LanduseTable, TablesOfACompiledControlFile) {
    // The readers work on the compiled copy: symbols replaced, comments cut, every line
    // led by a blank.
    TableFixture f;
    const std::string control = f.tmp.file("run.ini");
    testsupport::WriteFile(control,
                           "$set $albedo = 0.2\n"
                           "[multilayer_landuse]\n"
                           "1 # one entry\n"
                           "100 forest { Landuse_Layers = 3, 11; k_extinct = 0.5; }\n"
                           "[landuse_table]\n"
                           "2   # two land uses\n" +
                               kMeadowLine.substr(0, 9) + "$albedo" + kMeadowLine.substr(12) + "\n" +
                               Block(11, "VariableDayCount", "# block comment\n IntercepCap = 0.4;") +
                               "\n[soil_table]\n"
                               "1\n"
                               "5 loam { method = MultipleHorizons; layers = 2;  # horizon\n"
                               " ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.3;\n"
                               " thickness = 0.1; }\n");
    std::string compiled;
    // The readers below take the result of this step; in the raw file the albedo would still be
    // the word $albedo.
    CompileSymbols(&f.ms, control, compiled);
    TableFixture g;
    // The second fixture has its own message stream, so a failure prints what the readers logged,
    // apart from the messages of the compiler.
    modelobject obj{TableFixture::context(&g.ms, compiled)};
    obj.OpenControlFile();
    std::unique_ptr<MultiLayerLanduseTable> ml;
    std::unique_ptr<LanduseTable> lu;
    std::unique_ptr<SoilTable> soil;
    // The three readers share one opened control file, each looking for its own section, and one
    // code covers them, so a 0 means that none of them failed.
    ASSERT_EQ(TableFixture::CodeOf([&] {
                  ml = MultiLayerLanduseTable::Read(obj);
                  lu = LanduseTable::Read(obj, 2);
                  soil = SoilTable::Read(obj);
              }),
              0)
        << g.console.str();
    ASSERT_TRUE(ml);
    // Element 0 holds the number of layers, 2, and the codes follow from element 1.
    EXPECT_EQ((*ml)[1].layerCodes, (std::vector<int>{2, 3, 11}));
    ASSERT_EQ(lu->Count(), 2);
    EXPECT_EQ((*lu)[1].Albedo[1], 0.2);
    // The key stands on the line after a comment inside the block, so it survives only if the
    // comment is cut at the end of its own line.
    EXPECT_EQ((*lu)[2].IntercepCap, 0.4);
    // layer codes turn into land-use positions through the table's lookup
    EXPECT_EQ(lu->PositionOf((*ml)[1].writtenLayerCodes[1]), 1);
    // Code 11 belongs to the second entry, so position and code differ here and a mix-up of the
    // two would show.
    EXPECT_EQ(lu->PositionOf((*ml)[1].writtenLayerCodes[2]), 2);
    ASSERT_EQ(soil->Count(), 1);
    EXPECT_EQ((*soil)[1].layerCount, 2);
    EXPECT_EQ(soil->PositionOf(5), 1);
}
