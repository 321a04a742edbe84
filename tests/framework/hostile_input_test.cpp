// Damaged and hostile input of the framework's readers: numbers are taken whole and
// finite, sizes from a file are checked before anything is allocated, cells without
// a finite number become nodata with one WARNING per file, and repeated WARNINGs of
// one kind are capped.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/checked_size.h"
#include "framework/ncgridreader.h"
#include "framework/number_parse.h"
#include "framework/warning_cap.h"
#include "gridfiles_support.h"

// Each word goes through both parsers. Acceptance as an integer depends on the spelling, not the
// value: "1e3" and "1.0" are whole in value but refused as integers, while "+7" passes. The two
// ends of the double range differ: "1e-400" underflows to an accepted 0, "1e400" overflows and is
// refused.
TEST(NumberParse, WholeFiniteWordsOnly) {
    const struct {
        // Must be std::string, not const char*, for the entry with an embedded NUL: its explicit
        // length 5 keeps "15" after the NUL, so a parser that stops at the NUL would wrongly
        // accept 20. That literal is split in two because "\015" in one piece would be read as a
        // single octal escape.
        std::string word;
        bool isNumber;
        double value;
        bool isInteger;
    } cases[] = {
        {"12.5", true, 12.5, false},     {"-3", true, -3, true},        {"+7", true, 7, true},
        {"1e3", true, 1000, false},      {".25", true, 0.25, false},    {"1e-400", true, 0, false},
        {"nan", false, 0, false},        {"NaN", false, 0, false},      {"inf", false, 0, false},
        {"-inf", false, 0, false},       {"1e400", false, 0, false},    {"-1e400", false, 0, false},
        {"20l5", false, 0, false},       {"12abc", false, 0, false},    {"", false, 0, false},
        {"+", false, 0, false},          {"--1", false, 0, false},      {"++1", false, 0, false},
        {std::string("20\0" "15", 5), false, 0, false},
        {"0x10", false, 0, false},       {"1.0", true, 1, false},
    };
    for (const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(ParseFiniteNumber(c.word, v), c.isNumber) << c.word;
        // The value is compared for accepted words only; what v holds after a refusal is left open
        // here.
        if (c.isNumber) {
            EXPECT_EQ(v, c.value) << c.word;
        }
        long l = -1;
        EXPECT_EQ(ParseWholeInteger(c.word, l), c.isInteger) << c.word;
    }
    // The range follows the type of the output argument: the int limits are -2147483648 and
    // 2147483647, so the same digits pass with a minus sign and fail without it.
    int i = 0;
    EXPECT_FALSE(ParseWholeInteger("2147483648", i));  // beyond int
    EXPECT_TRUE(ParseWholeInteger("-2147483648", i));
    long l = 0;
    // About 1e20, beyond even a 64-bit long, whose largest value is about 9.2e18.
    EXPECT_FALSE(ParseWholeInteger("99999999999999999999", l));
}

TEST(NumberParse, FieldsAreOneNumberUpToTheirEnd) {
    // The array is passed without a count, with nullptr as its last entry. Units match in either
    // case, as "5.27d" and "5.27D" below both give 5.27, while the unlisted x in "5.27x" spoils
    // the number.
    const char* const units[] = {"d", "mm", nullptr};
    // With single set, a second number after the first spoils the field: "100 000 C0" is refused
    // and shown as "100 000", but "100000 C0 = 0" gives 100000 because C0 does not begin as a
    // number. An end character directly followed by a digit does not save the field either: "0,5
    // statcode" is refused although ',' is among its ends, whereas the comma in "6, kv=6)" ends
    // the value 6.
    const struct {
        std::string text;
        const char* ends;
        bool single, integer;
        numberfield::Status status;
        double value;
        std::string shown;  // the field as a message names it
    } cases[] = {
        {" 1e-6 ; fillcode", ";,", true, false, numberfield::OK, 1e-6, "1e-6"},
        {"6, kv=6)", ",)", true, false, numberfield::OK, 6, "6"},
        {"2)", ",)", true, false, numberfield::OK, 2, "2"},
        {"100000 C0 = 0", "),", true, false, numberfield::OK, 100000, "100000"},
        {"3.45 m;", "", true, false, numberfield::OK, 3.45, "3.45"},  // a word after it is no number
        {" 1-e6 ;", ";,", true, false, numberfield::NOT_ONE_NUMBER, 0, "1-e6"},
        {"5O", ";,", true, false, numberfield::NOT_ONE_NUMBER, 0, "5O"},
        {"100 000 C0", "),", true, false, numberfield::NOT_ONE_NUMBER, 0, "100 000"},
        {"1 5, Bv=2", ",)", true, false, numberfield::NOT_ONE_NUMBER, 0, "1 5"},
        {"0,5 statcode", ";,", true, false, numberfield::NOT_ONE_NUMBER, 0, "0,5"},  // decimal comma, ',' an end
        {"0,5", "", true, false, numberfield::NOT_ONE_NUMBER, 0, "0,5"},
        {"1 5", "", false, false, numberfield::OK, 1, "1"},  // a list: the next number is the next value
        {"7.5 day", ";,", true, true, numberfield::NOT_ONE_NUMBER, 0, "7.5"},
        {"5.27d", "", true, false, numberfield::OK, 5.27, "5.27d"},
        {"2mm 2 times", "", true, false, numberfield::OK, 2, "2mm"},  // the unit ends the value
        {"5.27D", "", true, false, numberfield::OK, 5.27, "5.27D"},
        {"5.27x", "", true, false, numberfield::NOT_ONE_NUMBER, 0, "5.27x"},
        {"nan", "", true, false, numberfield::NOT_A_NUMBER, 0, "nan"},
        {"abc;", ";", true, false, numberfield::NOT_A_NUMBER, 0, "abc"},
        {"   ; 5", ";", true, false, numberfield::NONE, 0, ""},
    };
    for (const auto& c : cases) {
        const numberfield f = ReadNumberField(c.text, 0, c.ends, c.single, c.integer, units);
        EXPECT_EQ(f.status, c.status) << c.text;
        EXPECT_EQ(f.text, c.shown) << c.text;
        // Refused fields carry 0 in the table only as a filler, so their value is not compared.
        if (c.status == numberfield::OK) {
            EXPECT_EQ(f.value, c.value) << c.text;
        }
    }
    // The fault text quotes the whole faulty stretch, not just the 100 that could be read, so a
    // user can find it in the input.
    EXPECT_EQ(NumberFieldFault(ReadNumberField("100 000", 0, "", true), "V0"),
              "the value \"100 000\" of V0 is not one number");
    // Only the beginning counts, so words that are not whole numbers, such as "5x" or "1,5", pass
    // here. A sign or a point alone is not enough; a digit has to follow.
    for (const char* w : {"5x", "-.5e", "1,5", "+2"}) EXPECT_TRUE(BeginsAsNumber(w)) << w;
    for (const char* w : {"x5", "none", "-", ".", ""}) EXPECT_FALSE(BeginsAsNumber(w)) << w;
}

TEST(CheckedSize, ProductsAndGridLimits) {
    uint64_t p = 0;
    EXPECT_FALSE(CheckedProduct(uint64_t(1) << 32, uint64_t(1) << 32, p));  // wraps to 0 unchecked
    // 3.6e9 fits in 64 bits, so the plain product succeeds; the same sides fail below only because
    // of the grid limit.
    EXPECT_TRUE(CheckedProduct(60000, 60000, p));
    EXPECT_EQ(p, 3600000000u);
    EXPECT_FALSE(GridCellCount(60000, 60000, p));  // above 2^31 cells
    // 46340 is the largest side of a square grid within the limit: 46340 x 46340 = 2147395600,
    // while 46341 x 46341 = 2147488281 exceeds 2147483648.
    EXPECT_TRUE(GridCellCount(46340, 46340, p));
    // Zero or negative sides are refused rather than giving a count of 0 or a huge unsigned one.
    EXPECT_FALSE(GridCellCount(0, 5, p));
    EXPECT_FALSE(GridCellCount(5, -1, p));

    // An allocation that cannot be made names what and how large.
    std::ostringstream console;
    testsupport::TempDir dir;
    messagestream msg(dir.file("d.xml"), 4, &console);
    std::vector<double> v;
    int code = 0;
    try {
        // 2^61 doubles of 8 bytes would take 2^64 bytes, so the allocation fails on every machine,
        // however much memory it has. The failure arrives as a thrown int; code stays 0 if nothing
        // is thrown.
        AllocateOrFail(&msg, v, uint64_t(1) << 61, "the test grid");
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 81);
    EXPECT_NE(console.str().find("out of memory allocating the test grid (2305843009213693952 values"),
              std::string::npos)
        << console.str();
}

TEST(WarningCap, FirstTwentyThenOneNoticeAndTheCount) {
    std::ostringstream console;
    testsupport::TempDir dir;
    messagestream msg(dir.file("d.xml"), 4, &console);
    warningcap cap;
    int written = 0;
    // The cap counts each kind by itself: 20 of the 25 calls for "kind a" are allowed and all 3
    // for "kind b", 23 together.
    for (int k = 0; k < 25; ++k) written += cap.Allow(&msg, "temperature", "kind a") ? 1 : 0;
    for (int k = 0; k < 3; ++k) written += cap.Allow(&msg, "temperature", "kind b") ? 1 : 0;
    EXPECT_EQ(written, 23);
    EXPECT_EQ(cap.LeftOut("kind a"), 5);
    // Checked before Summarize, so this notice comes from Allow itself, once, although five calls
    // were refused.
    EXPECT_EQ(testsupport::Count(console.str(), "further WARNINGs \"kind a\" are left out"), 1u);
    // Called after the last Allow, when the number left out is final; a kind that stayed under the
    // cap gets no line.
    cap.Summarize(&msg, "temperature");
    EXPECT_NE(console.str().find("temperature: 5 further WARNINGs \"kind a\" were left out"), std::string::npos);
    EXPECT_EQ(console.str().find("\"kind b\" were left out"), std::string::npos);
}

// Cells holding nan or inf, in every form of grid file, are nodata afterwards; each
// file read gives one WARNING with their number.
TEST_F(GridFilesTest, NonFiniteCellsBecomeNodataWithOneWarning) {
    const std::string head = "ncols 4\nnrows 3\nxllcorner 512345.5\nyllcorner 5234567.5\ncellsize 25\nNODATA_value -9999\n";
    // Four cells without a finite number, with both signs of nan and inf among them.
    testsupport::WriteFile(File("a.asc"), head + "1 nan 3 4\n5 6 inf 8\n9 10 -inf -nan\n");
    gridmatrix g = Grid([](int r, int c) { return r * 10 + c; });
    // Grid indices start at 1, as in the read loop below; the numpy indices in the script start at
    // 0.
    g[1][2] = std::numeric_limits<double>::quiet_NaN();
    g[3][4] = std::numeric_limits<double>::infinity();
    obj.WriteGrid(File("b.bin"), g, false, true, false);  // float64
    obj.WriteGrid(File("c.bin"), g, false, false, false);  // float32
    Python(R"(
import netCDF4
d = netCDF4.Dataset('n.nc', 'w', format='NETCDF4')
d.createDimension('t', 1); d.createDimension('y', 3); d.createDimension('x', 4)
v = d.createVariable('v', 'f8', ('t', 'y', 'x'))
a = np.arange(12.0).reshape(1, 3, 4); a[0, 1, 1] = np.nan; a[0, 2, 3] = np.inf
v[:] = a
d.close()
print('OK')
)");
    // nonFinite serves twice: as the number of nodata cells expected in the grid and as the number
    // the WARNING has to name.
    const struct {
        std::string name;
        long nonFinite;
    } cases[] = {{"a.asc", 4}, {"b.bin", 2}, {"c.bin", 2}, {"n.nc<v>0", 2}};
    for (const auto& c : cases) {
        // Emptied before each read, so that the single WARNING is counted per file and not over
        // all four.
        console.str("");
        gridmatrix read = nullptr;
        obj.ReadGrid(File(c.name), &read, 0, true, false, 0, false, true, false);
        Own(read);
        long nodataCells = 0;
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col) {
                EXPECT_TRUE(std::isfinite(read[r][col])) << c.name << " " << r << " " << col;
                nodataCells += read[r][col] == NODATA;
            }
        EXPECT_EQ(nodataCells, c.nonFinite) << c.name;
        EXPECT_EQ(testsupport::Count(console.str(), "cells hold no finite number"), 1u) << c.name << console.str();
        // The leading ": " pins the whole number; without it, an expected 4 would also match 14.
        EXPECT_NE(console.str().find(": " + std::to_string(c.nonFinite) + " cells hold no finite number (nan or inf)"),
                  std::string::npos)
            << c.name << console.str();
    }
}

// A netCDF variable declaring more cells than a grid may have is refused before
// anything is allocated, also when rows x columns would wrap to 0 in 64 bits.
TEST_F(GridFilesTest, NetcdfSizesAreCheckedBeforeAllocation) {
    // The variables are declared but never filled, and chunked storage takes space only for chunks
    // written, so the files stay small. 2^32 x 2^32 wraps to 0 and would slip under a limit tested
    // after multiplying; 60000 x 60000 does not wrap and tests the limit itself.
    Python(R"(
import netCDF4
for name, n in (('huge.nc', 2**32), ('big.nc', 60000)):
    d = netCDF4.Dataset(name, 'w', format='NETCDF4')
    d.createDimension('t', 1); d.createDimension('y', n); d.createDimension('x', n)
    d.createVariable('v', 'f8', ('t', 'y', 'x'), chunksizes=(1, 1, 1024))
    d.close()
print('OK')
)");
    ncgridreader reader(&msg);
    for (const std::string name : {"huge.nc", "big.nc"}) {
        console.str("");
        std::vector<double> values;
        std::string input = File(name) + "<v>0";
        long rows = 0, cols = 0;
        int code = 0;
        try {
            reader.ReadNcGrid(values, input, rows, cols);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 26) << name;
        EXPECT_NE(console.str().find("variable v in file " + File(name) + " declares"), std::string::npos)
            << console.str();
        EXPECT_NE(console.str().find("at most 2147483648 cells"), std::string::npos) << console.str();
        // Still empty, so the refusal came before the output was sized.
        EXPECT_TRUE(values.empty());
    }
}
