// Grid and stack readers: damaged files, geometry checks, region rows, nodata
// mapping and filling, GIF and netCDF inputs.
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>

#include "gridfiles_support.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const char* const kAsciiHead =
    "ncols 4\nnrows 3\nxllcorner 512345.5\nyllcorner 5234567.5\ncellsize 25\nnodata_value -9999\n";

// Packs the values in the machine's own byte order as T. The header numbers survive as float too:
// 5234567.5 needs 24 significant bits, exactly what a float holds, so the geometry checks see the
// same corner in both formats.
template <class T>
std::string binary(std::vector<double> values) {
    std::string s;
    for (double v : values) {
        T t = static_cast<T>(v);
        s.append(reinterpret_cast<const char*>(&t), sizeof t);
    }
    return s;
}

// A binary grid header of the model geometry with the given overrides.
std::vector<double> header(double ncols = 4, double nrows = 3, double nodata = -9999, double twelfth = 0) {
    // Twelve values, thus 96 bytes as double and 48 as float, sizes the truncation cases count
    // with. The twelfth is the highest level index of a stack, counted from 0: 2 stands for three
    // levels. Grids leave it 0.
    return {ncols, nrows, 512345.5, 5234567.5, 25, nodata, 0, 0, 0, 0, 0, twelfth};
}

// Appends to its own copy of the first operand, so header() + cells + more can be chained and
// cells stays unchanged for the next case.
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The seed makes the bytes repeatable. The first one is overwritten so that chance cannot produce
// the start of a known format; n has to be at least 1 for that.
std::string garbage(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    s[0] = 'Q';  // not a recognisable signature
    return s;
}

// One row of the damage tables: content is written to a file called name, code is the int the
// reader must throw, and text has to occur in what it prints.
struct damaged {
    std::string name, content;
    int code;
    std::string text;  // expected part of the message
};

}  // namespace

// Every damaged grid file ends with the reader's code and message; no grid is left
// allocated behind a failed read.
TEST_F(GridFilesTest, DamagedGridFilesFailWithTheirCode) {
    const std::vector<double> cells(12, 1.5);
    // Code 24 means the header contradicts the model geometry, 22 that the content cannot be read.
    // The cut positions count values: 60 bytes end within the eighth double, 40 bytes hold ten
    // floats so that number 11 is missing, and 96 + 8 * 7 keeps seven of twelve cells. One float
    // row too many gives 48 + 16 * 4 = 112 bytes instead of 96. A nodata of -1 alone makes the
    // binary header unrecognisable. The GIF strings give their length because they contain zero
    // bytes.
    const std::vector<damaged> cases = {
        {"ascii_truncated", std::string(kAsciiHead) + "1 2 3 4\n5 6", 22, "in ASCII-Format in row 2, col 3"},
        {"ascii_bad_value", std::string(kAsciiHead) + "1 2 x 4\n", 22, "in ASCII-Format in row 1, col 3"},
        // more values than ncols x nrows: a long row would shift every later row
        {"ascii_long_row", std::string(kAsciiHead) + "1 2 3 4\n5 6 7 8 9\n10 11 12 13\n", 22,
         "holds more values than the 4 x 3 (ncols x nrows) of its header; line 8 holds 5 values where each row "
         "holds 4"},
        {"ascii_extra_row", std::string(kAsciiHead) + "1 2 3 4\n5 6 7 8\n9 10 11 12\n13 14 15 16\n", 22,
         "of its header; line 10 is row 4 of 4 values"},
        {"ascii_trailing_word", std::string(kAsciiHead) + "1 2 3 4 5 6 7 8 9 10 11 12 end\n", 22,
         "holds more values than the 4 x 3 (ncols x nrows) of its header; line 7 holds 13 values"},
        {"ascii_bom_then_binary", "\xEF\xBB\xBFGIF89a", 22,
         "(after its UTF-8 byte-order mark no ASCII grid header follows)"},
        {"ascii_bad_header_value", "ncols four\n", 22, "error reading ascii value #1 from"},
        {"ascii_short_header", "ncols 4\nnrows 3\nxllcorner 512345.5\n", 22, "error reading ascii value #4 from"},
        {"ascii_wrong_ncols", "ncols 5\nnrows 3\nxllcorner 512345.5\nyllcorner 5234567.5\ncellsize 25\n"
                              "nodata_value -9999\n",
         24, "has not the specified grid measures (in gridtest)!\n"},
        {"ascii_absurd_ncols", "ncols 2e9\nnrows 3\nxllcorner 512345.5\nyllcorner 5234567.5\ncellsize 25\n"
                               "nodata_value -9999\n",
         24, "\n4 2e+09\n"},
        {"ascii_absurd_nrows", "ncols 4\nnrows 1e300\nxllcorner 512345.5\nyllcorner 5234567.5\ncellsize 25\n"
                               "nodata_value -9999\n",
         24, "grid measures"},
        {"ascii_nan_cellsize", "ncols 4\nnrows 3\nxllcorner 512345.5\nyllcorner 5234567.5\ncellsize nan\n"
                               "nodata_value -9999\n",
         24, "grid measures"},
        {"ascii_huge_number", std::string(kAsciiHead) + std::string(10000, '7'), 22, "in row 1, col 1"},
        {"nrows_first", "nrows 3\nncols 4\n", 22, "could not recognise file format (neither ascii, nor single"},
        {"garbage", garbage(3000, 1), 22, "could not recognise file format"},
        {"empty", "", 22, "could not recognise file format"},
        {"float64_short_header", binary<double>(header()).substr(0, 60), 22,
         "error reading double value from the header of"},
        {"float64_truncated", binary<double>(header() + cells).substr(0, 96 + 8 * 7), 22, "error reading double grid"},
        {"float64_absurd_ncols", binary<double>(header(2e9) + cells), 24, "grid measures"},
        {"float64_nan_nrows", binary<double>(header(4, NAN) + cells), 24, "grid measures"},
        {"float32_short_header", binary<float>(header()).substr(0, 40), 22,
         "error reading double value #11 from the header of"},
        {"float32_truncated", binary<float>(header() + cells).substr(0, 48 + 4 * 11), 22, "error reading double grid"},
        {"float64_one_value_more", binary<double>(header() + cells + std::vector<double>{1.5}), 22,
         "error reading double grid"},
        {"float32_one_row_more", binary<float>(header() + cells + std::vector<double>(4, 1.5)), 22,
         ": the file holds 112 bytes, more than the 96 bytes of its header and ncols x nrows = 4 x 3 values of 4 "
         "bytes"},
        {"float32_absurd_nrows", binary<float>(header(4, 3e9) + cells), 24, "grid measures"},
        {"other_nodata", binary<double>(header(4, 3, -1) + cells), 22, "could not recognise file format"},
        {"gif_truncated", std::string("GIF89a\x04\x00\x03\x00\x00\x00\x00,", 14), 22, "error reading GIF"},
        {"gif_huge_screen", std::string("GIF89a\xff\xff\xff\xff\x00\x00\x00", 13), 22, "error reading GIF"},
        {"gif_other_size", std::string("GIF89a\x05\x00\x03\x00\x00\x00\x00", 13), 22,
         "does not match the model grid of 4 x 3 cells"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File(c.name);
        WriteFile(path, c.content);
        // Emptied once per case, so the text searched below comes from the two reads of this file
        // and not from earlier ones.
        console.str("");
        // Both ways of calling must fail alike: with the reader allocating, and into a grid the
        // caller already has. In the first one the caller's pointer has to stay null, as nobody
        // would free a grid handed out with an error.
        for (bool allocate : {true, false}) {
            gridmatrix g = allocate ? nullptr : Grid([](int, int) { return 0.0; });
            // After the path and the grid pointer come the fill mode, whether to allocate, then a
            // flag, the fill value, strict filling, whether to read all rows and whether to add
            // the halo rows. The later tests vary these one by one.
            EXPECT_EQ(CodeOf([&] { obj.ReadGrid(path, &g, 0, allocate, false, 0, false, true, false); }), c.code);
            if (allocate) {
                EXPECT_EQ(g, nullptr);
            }
        }
        EXPECT_NE(console.str().find(c.text), std::string::npos) << console.str();
        EXPECT_NE(console.str().find(path), std::string::npos) << console.str();
    }

    // netCDF errors are those of the netCDF reader
    WriteFile(File("bad.nc"), "CDF\x01 this is no netCDF file");
    // Starts with the signature of a classic netCDF file and goes on with plain text, so the
    // damage lies behind the point where the format is recognised. The code is asked to be nonzero
    // and no more, since it comes from another reader.
    gridmatrix g = nullptr;
    EXPECT_NE(CodeOf([&] { obj.ReadGrid(File("bad.nc") + "<v>0", &g, 0, true, false, 0, false, true, false); }), 0);
    EXPECT_EQ(g, nullptr);
}

// A missing file is tried five more times with warnings, then it is fatal (21).
TEST_F(GridFilesTest, MissingGridFileIsRetriedThenFatal) {
    // The waits are real: five pauses of 200 ms make this test last about a second.
    gridmatrix g = nullptr;
    const std::string path = File("missing.asc");
    EXPECT_EQ(CodeOf([&] { obj.ReadGrid(path, &g, 0, true, false, 0, false, true, false); }), 21);
    const std::string out = console.str();
    // The messages count the retries left downwards, from 5 before the first retry to 1 before the
    // last.
    for (int left = 5; left >= 1; --left)
        EXPECT_NE(out.find("error opening " + path + ". Will try again in 200 ms... (retriesleft = " +
                           std::to_string(left) + ")"),
                  std::string::npos)
            << out;
    EXPECT_NE(out.find("still error opening " + path + " - no retry."), std::string::npos);
    // The diagnostics file carries the level the console text does not show: 2 for the retry
    // warnings and 0 for the fatal end.
    const std::string diag = ReadFile(File("diag.xml"));
    size_t warnings = 0;
    // Moving on by one character after each hit keeps the same entry from being counted twice. The
    // final entry begins with "still error opening" and does not match the pattern, so exactly
    // five are expected.
    for (size_t p = 0; (p = diag.find("<line level=\"2\" description= \"error opening", p)) != std::string::npos; ++p)
        ++warnings;
    EXPECT_EQ(warnings, 5u) << diag;
    EXPECT_NE(diag.find("<line level=\"0\" description= \"still error opening"), std::string::npos) << diag;
}

// A text grid or stack saved with a UTF-8 byte-order mark (as some editors do), or a
// grid ending with a DOS end-of-file mark, reads as without it.
TEST_F(GridFilesTest, ByteOrderMarkBeforeTextGridsIsSkipped) {
    const std::string bom = "\xEF\xBB\xBF";
    WriteFile(File("bom.asc"), bom + kAsciiHead + "1 2 3 4\n5 6 7 8\n9 10 11 12\n");
    gridmatrix g = nullptr;
    obj.ReadGrid(File("bom.asc"), &g, 0, true, false, 0, false, true, false);
    Own(g);
    // The values number the cells row by row, so row 2, column 3 holds 7; a mark that was taken
    // for part of the header or the data would shift or break this.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(g[r][c], (r - 1) * 4 + c) << r << "/" << c;
    // A DOS end-of-file mark after the values is no value.
    WriteFile(File("dos.asc"), std::string(kAsciiHead) + "1 2 3 4\r\n5 6 7 8\r\n9 10 11 12\r\n\x1a");
    gridmatrix d = nullptr;
    obj.ReadGrid(File("dos.asc"), &d, 0, true, false, 0, false, true, false);
    Own(d);
    // The last value is the one next to the end-of-file mark. The rows of this file also end with
    // carriage returns, which must not disturb the numbers.
    EXPECT_EQ(d[3][4], 12);

    WriteFile(File("bom.stk"), bom +
                                   "stack_ncols 4\nnrows 3\nxll 512345.5\nyll 5234567.5\ncs 25\nnodata -9999\n"
                                   "cnt 0\nmin 0\nmax 0\nsum 0\naverage 0\nnumlevels 0\n"
                                   "1 2 3 4 5 6 7 8 9 10 11 12\n");
    // The 0 after numlevels is the highest level index, so the stack has one level and needs 4 x 3
    // x 1 = 12 values.
    gridstack s = nullptr;
    EXPECT_EQ(obj.ReadStack(File("bom.stk"), &s, true), 0);
    // Indices are row, column and level, the level counting from 0 while rows and columns count
    // from 1.
    EXPECT_EQ(s[3][4][0], 12);
    obj.free_matrix3d(s, 1, 3);
}

TEST_F(GridFilesTest, DamagedStackFilesFailWithTheirCode) {
    // Three levels for each of the 12 cells, matching a header whose twelfth value is 2.
    const std::vector<double> cells(12 * 3, 1.5);
    // Puts one bad value at position i. The level runs fastest, then the column, then the row:
    // position 7 is cell 2 (7 / 3), level 1, thus row 1, column 3, level 1; position 35 is the
    // last, row 3, column 4, level 2.
    auto nanAt = [](std::vector<double> v, size_t i, double x = NAN) {
        v[i] = x;
        return v;
    };
    // Ends in the middle of the last header line, so that each case supplies the highest level
    // index itself, followed by its values.
    const std::string asciiHead =
        "stack_ncols 4\nnrows 3\nxll 512345.5\nyll 5234567.5\ncs 25\nnodata -9999\ncnt 0\nmin 0\nmax 0\nsum 0\n"
        "average 0\nnumlevels ";
    // The stack header is held to the geometry more tightly than a grid's: 512345.6 for 512345.5
    // and a nodata of -99999 end with 24, while the grid test below accepts both kinds of
    // difference. The expected places follow from the count: highest index 1 means two levels,
    // eleven values are there, and the twelfth belongs to cell 6, row 2, column 2, level 1. For
    // 1e8 levels, three values leave level 3 of the first cell missing. The stack with too many
    // levels has 96 + 36 * 8 = 384 bytes where 96 + 24 * 8 = 288 are declared.
    const std::vector<damaged> cases = {
        {"missing", "", 21, "error opening"},
        {"ascii_no_values", asciiHead + "2\n", 22, "at row 1, column 1, level 0"},
        {"ascii_truncated", asciiHead + "1\n" + "5\n5 5 5 5 5 5 5 5 5 5", 22, "at row 2, column 2, level 1"},
        {"ascii_bad_value", asciiHead + "0\n1 2 3 x", 22, "error reading ascii stack "},
        {"ascii_more_values", asciiHead + "0\n1 2 3 4 5 6 7 8 9 10 11 12 13\n", 22,
         "holds more values than the 4 x 3 x 1 (ncols x nrows x levels) of its header"},
        {"ascii_nan", asciiHead + "0\n1 2 3 4 5 nan 7 8 9 10 11 12", 22,
         " at row 2, column 2, level 0: value nan is not a finite number"},
        {"ascii_inf", asciiHead + "0\n1 2 3 4 5 6 7 8 9 10 11 -inf", 22, "at row 3, column 4, level 0: value -inf"},
        {"ascii_absurd_levels", asciiHead + "1e8\n1 2 3", 22, "at row 1, column 1, level 3"},
        {"ascii_levels_beyond_int", asciiHead + "1e12\n1 2 3", 22, "(highest level index 1e+12 is not valid)"},
        {"ascii_negative_levels", asciiHead + "-1\n", 22, "is not valid"},
        {"ascii_wrong_xll", "stack_ncols 4\nnrows 3\nxll 512345.6\nyll 5234567.5\ncs 25\nnodata -9999\n", 24,
         "has not the specified grid measures (in gridtest)\n"},
        {"ascii_rounded_corner", "stack_ncols 4\nnrows 3\nxll 512346\nyll 5.23457e+06\ncs 25\nnodata -9999\n", 24,
         "grid measures"},
        {"ascii_lower_nodata", "stack_ncols 4\nnrows 3\nxll 512345.5\nyll 5234567.5\ncs 25\nnodata -99999\n", 24,
         "grid measures"},
        {"ascii_garbage_header", "stack" + garbage(500, 2), 24, "grid measures"},
        {"float64_truncated", binary<double>(header(4, 3, -9999, 2) + cells).substr(0, 96 + 8 * 12 * 3 - 1), 22,
         "error reading double stack "},
        {"float64_absurd_levels", binary<double>(header(4, 3, -9999, 1e9) + cells), 22, "at row 1"},
        {"float64_nan_levels", binary<double>(header(4, 3, -9999, NAN) + cells), 22, "is not valid"},
        {"float64_nan_value", binary<double>(header(4, 3, -9999, 2) + nanAt(cells, 7)), 22,
         "at row 1, column 3, level 1: value nan is not a finite number"},
        {"float32_inf_value", binary<float>(header(4, 3, -9999, 2) + nanAt(cells, 35, INFINITY)), 22,
         "at row 3, column 4, level 2: value inf"},
        {"float64_absurd_ncols", binary<double>(header(2e9, 3, -9999, 2) + cells), 24, "grid measures"},
        {"float32_truncated", binary<float>(header(4, 3, -9999, 2) + cells).substr(0, 48 + 4 * 12 * 2), 22,
         "error reading float stack "},
        // a stack of three levels whose header gives two
        {"float64_more_levels", binary<double>(header(4, 3, -9999, 1) + cells), 22,
         ": the file holds 384 bytes, more than the 288 bytes of its header and ncols x nrows x levels = 4 x 3 x 2 "
         "values of 8 bytes"},
        {"short", binary<double>(header()).substr(0, 40), 22, "error reading from"},
        {"garbage", garbage(3000, 3), 22, "could not recognise file format (ascii, single float or double float)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File(c.name);
        // This case needs the file to be absent, so nothing is written and the open error 21 comes
        // up.
        if (c.name != "missing") WriteFile(path, c.content);
        console.str("");
        gridstack s = nullptr;
        EXPECT_EQ(CodeOf([&] { obj.ReadStack(path, &s, true); }), c.code);
        // As with grids, a failed read must not hand a stack to the caller, who would have no
        // reason to free it after an error.
        EXPECT_EQ(s, nullptr);
        EXPECT_NE(console.str().find(c.text), std::string::npos) << console.str();
        EXPECT_NE(console.str().find(path), std::string::npos) << console.str();
    }
}

// The geometry check: whole-number corners, exact cell size, nodata not above the
// model's; the file's nodata cells take the model's nodata value.
TEST_F(GridFilesTest, AsciiHeaderGeometryChecks) {
    // The corner's fraction is chosen close to the next whole number, which separates a comparison
    // of whole parts from one with a tolerance.
    Geometry(2, 2, 512345.95, 5234567.5, 25);
    auto head = [](const char* ncols, const char* xll, const char* cs, const char* nodata) {
        return std::string(ncols) + " 2\nnrows 2\nxllcorner " + xll + "\nyllcorner 5234567.5\ncellsize " + cs +
               "\nnodata_value " + nodata + "\n";
    };
    // Against 512345.95 a corner of 512345.01 fits, 0.94 away but with the same whole part, and
    // 512346.05 does not, though just 0.1 away. A centre is first moved by half a cell: 512358 -
    // 12.5 = 512345.5 fits, 512346 - 12.5 = 512333.5 does not. Nodata may lie below the model's
    // -9999, but 0 lies above it and is refused.
    const struct {
        const char* name;
        std::string content;
        int code;
    } cases[] = {
        {"same_whole_part", head("ncols", "512345.01", "25", "-9999"), 0},
        {"upper_case_keys", head("NCOLS", "512345.5", "25", "-9999"), 0},
        {"next_whole_number", head("ncols", "512346.05", "25", "-9999"), 24},
        {"cellsize_7th_decimal", head("ncols", "512345.5", "25.0000001", "-9999"), 24},
        {"lower_nodata", head("ncols", "512345.5", "25", "-99999"), 0},
        {"nodata_zero", head("ncols", "512345.5", "25", "0"), 24},
        // a centre-registered header is taken as the centre of the lower-left cell
        {"centre_registered", "ncols 2\nnrows 2\nxllcenter 512358\nyllcenter 5234580\ncellsize 25\nnodata_value -9999\n", 0},
        {"centre_taken_as_corner_would_not_fit", "ncols 2\nnrows 2\nxllcenter 512346\nyllcenter 5234580\ncellsize 25\nnodata_value -9999\n", 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(File(c.name), c.content + "1 -99999\n-9999 4\n");
        gridmatrix g = nullptr;
        EXPECT_EQ(CodeOf([&] { obj.ReadGrid(File(c.name), &g, 0, true, false, 0, false, false, false); }), c.code);
        // Refused headers leave the pointer null, so there are no cells to look at.
        if (!g) continue;
        Own(g);
        EXPECT_EQ(g[1][1], 1);
        // The same number means two things: under a header that declares -99999 as nodata it
        // becomes the model's nodata value, under the other headers it is an ordinary value and
        // stays.
        EXPECT_EQ(g[1][2], std::string(c.name) == "lower_nodata" ? NODATA : -99999);
        // The cell written as -9999 is nodata in every accepted case, also where the file declares
        // another nodata value, because it already equals the model's.
        EXPECT_EQ(g[2][1], NODATA);
    }
}

// Binary grids without filling read only the object's region rows (plus a halo row
// on each side when asked); a selector after '<' is not part of the file name.
TEST_F(GridFilesTest, RegionRowsHaloAndSelector) {
    // Columns come first in this call, then rows: 3 columns and 6 rows.
    Geometry(3, 6);
    // Each value spells its place, row 4, column 2 being 42, so a row read from the wrong file
    // position shows at once.
    gridmatrix g = Grid([](int r, int c) { return r * 10 + c; });
    obj.WriteGrid(File("r.bin"), g, false, false, false);
    obj.firstRow = 3;
    obj.lastRow = 4;
    // The object owns rows 3 to 4. The halo widens this by one row on each side to 2 to 5, and
    // whole reads 1 to 6 regardless of the region.
    const struct {
        bool halo, whole;
        int first, last;
    } cases[] = {{false, false, 3, 4}, {true, false, 2, 5}, {false, true, 1, 6}};
    for (const auto& c : cases) {
        gridmatrix back = nullptr;
        obj.ReadGrid(File("r.bin") + "<ignored>3", &back, 0, true, false, 0, false, c.whole, c.halo);
        Own(back, c.first, c.last);
        for (int r = 1; r <= 6; ++r) {
            // Rows that were not read have a null pointer in the row table, so code working on a
            // region must stay within the rows it asked for.
            if (r < c.first || r > c.last) {
                EXPECT_EQ(back[r], nullptr) << r;
                continue;
            }
            for (int col = 1; col <= 3; ++col) EXPECT_EQ(back[r][col], r * 10 + col);
        }
    }
    // ASCII files are read whole, even into a grid holding only the region rows
    obj.WriteGrid(File("r.asc"), g, true, false, false);
    // Cells exist for rows 3 and 4 alone. The reader still has to go through all six rows of the
    // text file and must store nothing for the other four, whose rows have no memory here.
    gridmatrix region = obj.matrix(3, 4, 1, 3, 6);
    obj.ReadGrid(File("r.asc"), &region, 0, false, false, 0, false, false, false);
    EXPECT_EQ(region[4][2], 42);
    Own(region, 3, 4);
}

namespace {

// Zone grid in registry entry 1: data everywhere but in the given cells.
struct referencegrid {
    // Puts the grid into the fixture's registry, where the fill modes look up the zone grid. There
    // is no destructor, so the entry stays after this object is gone, and a later referencegrid
    // overwrites it.
    referencegrid(gridtable& table, gridmatrix g) {
        table.entries[1].grid = g;
        table.entries[1].fileName = "zones.asc";
        table.entries[1].inUse = true;
        table.entries[1].identifier = "[zone_grid]";
    }
};

}  // namespace

// Fill mode 2: holes inside the zone grid's data get the fill value; cells outside it
// become nodata.
TEST_F(GridFilesTest, FillModeTwoFillsHolesInsideTheZoneGrid) {
    Geometry(4, 3);
    // Cell 3/4 alone lies outside the zone grid.
    gridmatrix zones = Grid([](int r, int c) { return r == 3 && c == 4 ? NODATA : 1.0; });
    referencegrid ref(table, zones);
    // Row plus column divisible by 3 gives four holes, 1/2, 2/1, 2/4 and 3/3, the number the
    // message must report. Cell 3/4 has the sum 7 and therefore holds a value, 34, which the
    // filling has to remove.
    gridmatrix g = Grid([](int r, int c) { return (r + c) % 3 == 0 ? NODATA : r * 10.0 + c; });
    obj.WriteGrid(File("f.asc"), g, true, false, false);

    gridmatrix back = nullptr;
    obj.ReadGrid(File("f.asc"), &back, 2, true, true, 0, false, false, false);
    Own(back);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            // The order of the choices matters: being outside the zone grid wins over the value in
            // the file, and a hole inside it gets the fill value 0.
            const double want = r == 3 && c == 4 ? NODATA : (r + c) % 3 == 0 ? 0 : r * 10.0 + c;
            EXPECT_EQ(back[r][c], want) << r << "/" << c;
        }
    EXPECT_NE(console.str().find(File("f.asc") + ": 4 nodata values replaced!"), std::string::npos)
        << console.str();
    EXPECT_NE(ReadFile(File("modell_0.log")).find("nodata values replaced!"), std::string::npos);

    // without holes nothing is replaced, not even outside the zone grid
    gridmatrix full = Grid([](int r, int c) { return r * 10.0 + c; });
    obj.WriteGrid(File("full.asc"), full, true, false, false);
    // Read into the grid from the first read, whose cell 3/4 is nodata by now, so finding 34 there
    // proves the cell was read again and then left alone.
    obj.ReadGrid(File("full.asc"), &back, 2, false, false, 0, false, false, false);
    EXPECT_EQ(back[3][4], 34);
}

// Fill mode 1: the rings widen southwards, so a cell south of a hole is found before
// a nearer one north of it; holes are filled from the grid as read; a hole without a
// value within ten rings is fatal.
TEST_F(GridFilesTest, RingSearchFillsHolesFromTheGridAsRead) {
    Geometry(12, 12, 0, 0, 100);
    using cell = std::tuple<int, int, double>;
    // The search is not symmetric. Seen from a hole at 6/6, the value at 8/9 (two south, three
    // east) is met in ring 2, the one at 4/9, as far away to the north, not before ring 5. So
    // 10/6, four rows south, wins with 9 although 4/9 is nearer. With two holes side by side, 6/7
    // must take 8 from 7/9 and not the 2 just put into 6/6. Without strict filling a hole takes
    // the fill value -1, even beside a value of 4.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> holes;  // the zone grid's only data cells
        std::vector<cell> values;                // the grid's only data cells
        bool strict;
        std::vector<double> want;                // per hole; empty: fatal 25
    } cases[] = {
        {"two_south_three_east_ring_2", {{6, 6}}, {{8, 9, 7}, {4, 9, 5}}, true, {7}},
        {"ring_4_before_ring_5", {{6, 6}}, {{4, 9, 5}, {10, 6, 9}}, true, {9}},
        {"two_north_three_east_ring_5", {{6, 6}}, {{4, 9, 5}}, true, {5}},
        {"ten_rows_north", {{11, 6}}, {{1, 6, 3}}, true, {3}},
        {"eleven_rows_north", {{12, 6}}, {{1, 6, 3}}, true, {}},
        {"neighbouring_holes", {{6, 6}, {6, 7}}, {{5, 6, 2}, {7, 9, 8}}, true, {2, 8}},
        {"not_strict_takes_fill_value", {{6, 6}}, {{6, 7, 4}}, false, {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Data in the zone grid marks the cells that need a value. With the holes as its only data
        // cells, exactly those are searched for, and the value cells count as outside.
        gridmatrix zones = Grid([](int, int) { return NODATA; });
        for (auto [r, col] : c.holes) zones[r][col] = 1;
        referencegrid ref(table, zones);
        gridmatrix g = Grid([](int, int) { return NODATA; });
        for (auto [r, col, v] : c.values) g[r][col] = v;
        const std::string path = File(std::string(c.name) + ".bin");
        // Written as double, so the values come back exactly and can be compared with EXPECT_EQ.
        obj.WriteGrid(path, g, false, true, false);
        console.str("");
        gridmatrix back = nullptr;
        const int code = CodeOf([&] { obj.ReadGrid(path, &back, 1, true, false, -1, c.strict, false, false); });
        // Eleven rows lie between the hole at 12/6 and the value at 1/6, one more than the search
        // reaches; ten rows, as in the case before, are still found.
        if (c.want.empty()) {
            EXPECT_EQ(code, 25);
            // The place is given as x/y, column first, so the hole in row 12, column 6 reads 6/12.
            EXPECT_NE(console.str().find("In " + path + " is a too big hole at x/y = 6/12!"), std::string::npos)
                << console.str();
            // The log has a line break before the exclamation mark where the console has none, so
            // the two texts are checked apart.
            EXPECT_NE(ReadFile(File("modell_0.log")).find("In " + path + " is a too big hole at x/y = 6/12\n!\n"),
                      std::string::npos);
            EXPECT_EQ(back, nullptr);
            continue;
        }
        // Ends the test if the read failed, because back would be null and the lines below use it.
        ASSERT_EQ(code, 0) << console.str();
        Own(back);
        for (size_t i = 0; i < c.holes.size(); ++i)
            EXPECT_EQ(back[c.holes[i].first][c.holes[i].second], c.want[i]) << i;
        // cells outside the zone grid's data become nodata once a hole was filled
        for (auto [r, col, v] : c.values) EXPECT_EQ(back[r][col], NODATA);
    }
    // Read after the loop: the line of the first case is still there, as the log gathers the
    // messages of all reads in this test.
    const std::string log = ReadFile(File("modell_0.log"));
    EXPECT_NE(log.find("y: 6 x: 6  in " + File("two_south_three_east_ring_2.bin") +
                       " -9999.000000 replaced by 7.000000!\n"),
              std::string::npos)
        << log;
}

// A GIF raster of the model's size is copied cell by cell; with an input raster
// geometry and conversion constants it is resampled and converted.
TEST_F(GridFilesTest, GifRastersOfTheModelGeometry) {
    Geometry(4, 3, 1000, 2000, 10);
    const std::string path = File("classes.gif");
    // With optimize on, Pillow may drop unused colours and renumber the rest, and the indices 1 to
    // 11 and 255 compared below would no longer be those in the file.
    Python("from PIL import Image\nim = Image.new('P', (4, 3))\nim.putpalette([i % 256 for i in range(768)])\n"
           "im.putdata([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255])\nim.save('" + path + "', optimize=False)\nprint('OK')\n");
    gridmatrix g = nullptr;
    obj.ReadGrid(path, &g, 0, true, false, 0, false, false, false);
    Own(g);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(g[r][c], r == 3 && c == 4 ? NODATA : (r - 1) * 4 + c) << r << c;

    // the same raster at half the resolution, lower-left corner on the model's,
    // class values v converted to 2 * exp(0 * v) = 2
    Geometry(8, 6, 1000, 2000, 5);
    // Setting the input raster's corner and cell size is what turns resampling on; without them
    // the 4 x 3 image would have to match the model grid, now 8 x 6. The corner here is the outer
    // corner of the lower-left cell.
    obj.inXll = 1000;
    obj.inYll = 2000;
    obj.inCellsize = 10;
    // A and C are both 2 and the exponents are zero, so every class value becomes 2 on either side
    // of the limit.
    obj.hasClassConversion = true;
    obj.classA = obj.classC = 2;
    obj.classLimit = 100;
    gridmatrix fine = nullptr;
    obj.ReadGrid(path, &fine, 0, true, false, 0, false, false, false);
    Own(fine);
    // The centre of this cell, x = 1002.5, y = 2027.5, lies outside the outermost source centre at
    // 1005, 2025, so it takes the value 1 of the corner cell, which converts to 2.
    EXPECT_EQ(fine[1][1], 2);
    // The opposite corner lies beyond the centre of source cell 3/4, index 255, and takes its
    // nodata; the conversion must not turn that into a number.
    EXPECT_EQ(fine[6][8], NODATA);
}

// The nodata value of a file maps to the model's in every read mode.
TEST_F(GridFilesTest, FileNodataBecomesModelNodataWithoutFilling) {
    WriteFile(File("n.asc"), "ncols 4\nnrows 3\nxllcorner 512345.5\nyllcorner 5234567.5\ncellsize 25\n"
                             "nodata_value -3.4e38\n1 -3.4e38 3 4\n5 6 7 8\n9 10 11 -3.4e38\n");
    // Fill mode 0, so no hole is filled, and still the file's own nodata value of -3.4e38 must not
    // reach the model as a number.
    gridmatrix g = nullptr;
    obj.ReadGrid(File("n.asc"), &g, 0, true, false, 0, false, false, false);
    Own(g);
    EXPECT_EQ(g[1][2], NODATA);
    EXPECT_EQ(g[3][4], NODATA);
    EXPECT_EQ(g[2][2], 6);
}

// netCDF inputs of another size need an input raster geometry; with one they are
// resampled bilinearly, the set corner naming the centre of the lower-left cell.
TEST_F(GridFilesTest, NetcdfInputsOfAnotherSizeAreResampled) {
    Geometry(4, 3, 1000, 2000, 10);
    // a linear field of the cell centres, which bilinear resampling reproduces
    auto field = [](double x, double y) { return x + 2 * y; };
    gridmatrix coarse = Grid([&](int r, int c) { return field(1000 + (c - 0.5) * 10, 2000 + (3 - r + 0.5) * 10); });
    // Has to be written while the 4 x 3 geometry is set, since the next lines change it to 8 x 6.
    // The last flag selects netCDF: the file becomes coarse.nc, and the grid is read back under
    // the name coarse between the angle brackets.
    obj.WriteGrid(File("coarse"), coarse, false, true, true);

    Geometry(8, 6, 1000, 2000, 5);
    gridmatrix g = nullptr;
    // Without an input raster geometry a different size is an error and not resampled silently.
    EXPECT_EQ(CodeOf([&] { obj.ReadGrid(File("coarse.nc") + "<coarse>0", &g, 0, true, false, 0, false, true, false); }),
              22);
    EXPECT_NE(console.str().find("number of columns (4) and/or rows (3) in nc-file not matching those in Pluvo (8 and 6"),
              std::string::npos)
        << console.str();

    gridmatrix mask = Grid([](int r, int c) { return r == 1 && c == 1 ? NODATA : 1.0; });
    // The raster is the one starting at 1000, 2000; its lower-left cell has its centre half a cell
    // further, at 1000 + 10 / 2 = 1005. The GIF test above gives the outer corner for the same
    // position, so the two formats must not share this setting unchanged.
    obj.inXll = 1005;
    obj.inYll = 2005;
    obj.inCellsize = 10;
    // The mask has the model's size, not the input's, and its nodata cell 1/1 must come out as
    // nodata although the input has a value there.
    obj.inputMask = mask;
    obj.ReadGrid(File("coarse.nc") + "<coarse>0", &g, 0, true, false, 0, false, true, false);
    Own(g);
    EXPECT_EQ(g[1][1], NODATA);
    // The outer ring is left out: its centres, 1002.5 for column 1, lie beyond the source centres
    // from 1005 to 1035, where the edge value holds instead of the linear field. Columns 2 to 7
    // run from 1007.5 to 1032.5.
    for (int r = 2; r <= 5; ++r)
        for (int c = 2; c <= 7; ++c)
            EXPECT_DOUBLE_EQ(g[r][c], field(1000 + (c - 0.5) * 5, 2000 + (6 - r + 0.5) * 5)) << r << "/" << c;
}

// Randomly damaged copies of valid grid and stack files (bytes changed, cut short,
// digits and separators swapped) either read or fail with an error code; under the
// sanitizers this also shows no read beyond a buffer and no leak.
TEST_F(GridFilesTest, MutatedFilesReadOrFailWithACode) {
    gridmatrix g = Grid([](int r, int c) { return r * 10 + c + 0.25; });
    gridstack s = obj.matrix3d(1, 3, 1, 4, 2, 0);
    // Text, 32-bit float and 64-bit float are written for grid and stack alike, because each
    // format has its own reading path. The first flag selects text, the second double precision.
    obj.WriteGrid(File("g.asc"), g, true, false, false);
    obj.WriteGrid(File("g32.bin"), g, false, false, false);
    obj.WriteGrid(File("g64.bin"), g, false, true, false);
    obj.WriteStack(File("s.stk"), s, 2, true, false, false);
    obj.WriteStack(File("s32.bin"), s, 2, false, false, false);
    obj.WriteStack(File("s64.bin"), s, 2, false, true, false);
    // The files hold all that is needed from here on, so the stack is freed before the long loop.
    obj.free_matrix3d(s, 1, 3);

    // One generator with a fixed seed runs through all files, so the mutants are the same in every
    // run. Mutant i depends on the draws before it: to repeat a single one, the loop has to run up
    // to it.
    std::mt19937 rng(2024);
    // Characters that keep text files nearly readable: other digits, signs, exponents, separators
    // and the letters of nan. Plain random bytes would mostly stop the reader at the first letter.
    const char swaps[] = "0123456789.-+eE \n\tnax";
    for (const char* base : {"g.asc", "g32.bin", "g64.bin", "s.stk", "s32.bin", "s64.bin"}) {
        const std::string good = ReadFile(File(base));
        // The names decide the reader: those starting with s are stacks, the others grids.
        const bool stack = base[0] == 's';
        for (int i = 0; i < 300; ++i) {
            std::string bad = good;
            const int edits = 1 + static_cast<int>(rng() % 4);
            // A cut at position 0 empties the file; the second condition then stops the edits,
            // since the remainder by a size of 0 below is undefined.
            for (int e = 0; e < edits && !bad.empty(); ++e) {
                const size_t at = rng() % bad.size();
                switch (rng() % 3) {
                    case 0: bad[at] = static_cast<char>(rng()); break;
                    // The array's size counts the closing zero of the literal, so one is taken off
                    // to draw from the written characters only.
                    case 1: bad[at] = swaps[rng() % (sizeof swaps - 1)]; break;
                    // Cuts the file before position at, which is always less than the size, so at
                    // least one byte goes.
                    default: bad.resize(at); break;
                }
            }
            const std::string path = File("mutant");
            WriteFile(path, bad);
            console.str("");
            // Both outcomes are accepted, as a changed digit or blank can leave a valid file. The
            // values are not compared; what counts is that a failure comes as an int code.
            try {
                if (stack) {
                    gridstack back = nullptr;
                    obj.ReadStack(path, &back, true);
                    // Frees what a successful read allocated. After an error there is nothing to
                    // free here, since the reader keeps the pointer null, as the damage tests
                    // check.
                    obj.free_matrix3d(back, 1, 3);
                } else {
                    gridmatrix back = nullptr;
                    obj.ReadGrid(path, &back, 0, true, false, 0, false, true, false);
                    obj.free_matrix(back, 1, 3, 1, 4);
                }
            } catch (int code) {
                EXPECT_NE(code, 0);
            } catch (...) {
                // Catches, for example, a std::bad_alloc caused by a damaged size, which the
                // caller of the reader could not handle as an error code. File name and number
                // identify the mutant.
                ADD_FAILURE() << base << " mutant " << i << " threw something other than an error code";
            }
        }
    }
}
