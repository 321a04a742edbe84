// Grid and stack writers: files checked byte by byte, through GDAL (gdalinfo, raw VRT,
// gdallocationinfo) and python3-netCDF4, and read back by the model's own readers.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>

#include "framework/sigint_guard.h"
#include "framework/ncfileregistry.h"
#include "gridfiles_support.h"

using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

double cellValue(int r, int c) { return r * 10 + c + 0.25; }

// Sample statistics of the given values.
struct stats {
    double count = 0, min = 0, max = 0, sum = 0, mean = 0, sd = 0;
};
stats statsOf(const std::vector<double>& v) {
    stats s;
    s.count = static_cast<double>(v.size());
    s.min = v[0];
    s.max = v[0];
    double sq = 0;
    for (double x : v) {
        s.min = std::min(s.min, x);
        s.max = std::max(s.max, x);
        s.sum += x;
        sq += x * x;
    }
    s.mean = s.sum / s.count;
    s.sd = std::sqrt((sq - s.sum * s.sum / s.count) / (s.count - 1));
    return s;
}

}  // namespace

// Header numbers keep every digit of UTM coordinates; GDAL sees the exact geometry.
TEST_F(GridFilesTest, AsciiGridOpensInGdalWithExactGeometry) {
    gridmatrix g = Grid(cellValue);
    Absent(g, 2);
    const std::string path = File("utm.asc");
    obj.WriteGrid(path, g, true, false, false);

    EXPECT_EQ(ReadFile(path),
              "ncols\t4\nnrows\t3\nxllcorner\t512345.5\nyllcorner\t5234567.5\ncellsize\t25\nnodata_value\t-9999\n"
              "11.25\t12.25\t13.25\t14.25\n"
              "-9999\t-9999\t-9999\t-9999\n"
              "31.25\t32.25\t33.25\t34.25\n");

    Python("path = '" + path + R"('
info = json.loads(subprocess.check_output(['gdalinfo', '-json', '-stats', path]))
assert info['size'] == [4, 3], info['size']
assert info['geoTransform'] == [512345.5, 25.0, 0.0, 5234567.5 + 3 * 25, 0.0, -25.0], info['geoTransform']
band = info['bands'][0]
assert band['noDataValue'] == -9999, band
assert band['minimum'] == 11.25 and band['maximum'] == 34.25, band
assert abs(band['mean'] - 22.75) < 1e-9, band
plain = subprocess.check_output(['gdalinfo', path]).decode()
assert 'Size is 4, 3' in plain and 'NoData Value=-9999' in plain, plain
assert 'Origin = (512345.500000000000000,5234642.500000000000000)' in plain, plain
assert 'Pixel Size = (25.000000000000000,-25.000000000000000)' in plain, plain
print('OK')
)");
}

// "%g" values read back exactly when they have six digits; with double precision any
// value reads back exactly.
TEST_F(GridFilesTest, AsciiGridReadsBackExactly) {
    for (bool dbl : {false, true}) {
        SCOPED_TRACE(dbl ? "double precision" : "six digits");
        gridmatrix g = Grid([dbl](int r, int c) { return dbl ? (r * 7 + c) / 3.0 + 1e-9 * c : cellValue(r, c); });
        const std::string path = File(dbl ? "d.asc" : "s.asc");
        obj.WriteGrid(path, g, true, dbl, false);
        gridmatrix back = nullptr;
        obj.ReadGrid(path, &back, 0, true, false, 0, false, false, false);
        Own(back);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) EXPECT_EQ(back[r][c], g[r][c]) << r << "/" << c;
    }
}

// 12-value header, rows north to south, little-endian values, statistics over the
// zeros; GDAL reads the values through a raw VRT and agrees on the statistics.
TEST_F(GridFilesTest, BinaryGridLayoutAndStatisticsAgreeWithGdal) {
    gridmatrix g = Grid(cellValue);
    Absent(g, 2);
    std::vector<double> data;
    for (int r : {1, 3})
        for (int c = 1; c <= 4; ++c) data.push_back(cellValue(r, c));
    const stats expected = statsOf(data);

    for (bool dbl : {false, true}) {
        SCOPED_TRACE(dbl ? "float64" : "float32");
        const std::string path = File(dbl ? "g64.bin" : "g32.bin");
        const int size = dbl ? 8 : 4;
        obj.WriteGrid(path, g, false, dbl, false);
        std::vector<double> v;
        if (dbl) {
            v = Values<double>(path);
        } else {
            for (float f : Values<float>(path)) v.push_back(f);
        }
        ASSERT_EQ(ReadFile(path).size(), static_cast<size_t>((12 + 12) * size));
        const double head[12] = {4,     3, 512345.5, 5234567.5, 25, -9999, expected.count, expected.min,
                                 expected.max, expected.sum, expected.mean, expected.sd};
        for (int i = 0; i < 11; ++i) EXPECT_DOUBLE_EQ(v[i], head[i]) << "header value " << i + 1;
        EXPECT_NEAR(v[11], expected.sd, dbl ? 1e-12 : 1e-5);
        EXPECT_EQ(v[12], 11.25);   // row 1, column 1
        EXPECT_EQ(v[16], -9999);   // absent row 2
        EXPECT_EQ(v[23], 34.25);   // row 3, column 4

        const std::string vrt = path + ".vrt";
        WriteFile(vrt, std::string("<VRTDataset rasterXSize=\"4\" rasterYSize=\"3\">\n") +
                           "  <VRTRasterBand dataType=\"" + (dbl ? "Float64" : "Float32") +
                           "\" band=\"1\" subClass=\"VRTRawRasterBand\">\n"
                           "    <NoDataValue>-9999</NoDataValue>\n"
                           "    <SourceFilename relativeToVRT=\"1\">" +
                           std::filesystem::path(path).filename().string() +
                           "</SourceFilename>\n"
                           "    <ImageOffset>" + std::to_string(12 * size) + "</ImageOffset>\n" +
                           "    <PixelOffset>" + std::to_string(size) + "</PixelOffset>\n" +
                           "    <LineOffset>" + std::to_string(4 * size) + "</LineOffset>\n" +
                           "    <ByteOrder>LSB</ByteOrder>\n  </VRTRasterBand>\n</VRTDataset>\n");
        Python("vrt = '" + vrt + "'\nhead = np.fromfile('" + path + "', dtype='<" + (dbl ? "f8" : "f4") +
               R"(', count=12)
band = json.loads(subprocess.check_output(['gdalinfo', '-json', '-stats', vrt]))['bands'][0]
assert band['minimum'] == head[7] and band['maximum'] == head[8], (band, head)
assert abs(band['mean'] - head[10]) < 1e-6, (band, head)
def at(col, row):
    return float(subprocess.check_output(['gdallocationinfo', '-valonly', vrt, str(col), str(row)]))
assert at(0, 0) == 11.25 and at(3, 2) == 34.25 and at(1, 1) == -9999, (at(0, 0), at(3, 2), at(1, 1))
print('OK')
)");
    }
}

TEST_F(GridFilesTest, AllNodataGridHasZeroStatisticsAndNodataMean) {
    gridmatrix g = Grid([](int, int) { return NODATA; });
    obj.WriteGrid(File("empty.bin"), g, false, true, false);
    std::vector<double> v = Values<double>(File("empty.bin"));
    const double stats[6] = {0, 0, 0, 0, -9999, -9999};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[6 + i], stats[i]) << "header value " << i + 7;
}

// Masked writes set the cells outside the valid columns to nodata in the file and in
// the caller's grid; statistics cover the valid columns only. netCDF stays unmasked.
TEST_F(GridFilesTest, MaskedWritesClearCellsOutsideTheValidColumns) {
    Geometry(6, 3);
    std::vector<rowextent> ext(4);
    ext[1] = {1, 6};
    ext[2] = {3, 5};
    ext[3] = {0, -1};
    obj.extents = &ext;

    gridmatrix a = Grid(cellValue);
    obj.WriteGridMasked(File("m.asc"), a, true, false, false);
    const std::string text = ReadFile(File("m.asc"));
    EXPECT_NE(text.find("\n-9999\t-9999\t23.25\t24.25\t25.25\t-9999\n"
                        "-9999\t-9999\t-9999\t-9999\t-9999\t-9999\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(a[2][1], NODATA);
    EXPECT_EQ(a[2][6], NODATA);
    EXPECT_EQ(a[2][3], 23.25);
    EXPECT_EQ(a[3][4], NODATA);

    gridmatrix b = Grid(cellValue);
    obj.WriteGridMasked(File("m.bin"), b, false, true, false);
    EXPECT_EQ(Values<double>(File("m.bin"))[6], 9);  // 6 + 3 cells
    // the unmasked writer counts a row without valid columns whole, with weight 1
    gridmatrix c = Grid(cellValue);
    obj.WriteGrid(File("u.bin"), c, false, true, false);
    EXPECT_EQ(Values<double>(File("u.bin"))[6], 15);

    gridmatrix d = Grid(cellValue);
    obj.WriteGridMasked(File("m_nc"), d, false, true, true);
    EXPECT_EQ(d[2][1], cellValue(2, 1));
    Python("import netCDF4\nds = netCDF4.Dataset('" + File("m_nc.nc") + R"(')
v = ds['m'][0].T
assert v[1][0] == 21.25 and v[2][3] == 34.25, v
print('OK')
)");
}

// A grid of several format blocks (rows formatted in parallel, written in order): every
// line as Python's "%.6g" gives it, with an absent row, masked columns and a row without
// valid columns in other blocks than the first.
TEST_F(GridFilesTest, LargeAsciiGridMatchesPythonsFormattingLineByLine) {
    const int cols = 4000, rows = 90;
    Geometry(cols, rows);
    std::vector<rowextent> ext(static_cast<size_t>(rows) + 1, rowextent{1, cols});
    ext[40] = {100, 3000};
    ext[77] = {0, -1};
    obj.extents = &ext;
    gridmatrix g = Grid([](int r, int c) { return std::sin(r * 0.37 + c * 1e-3) * std::pow(10.0, (r + c) % 9 - 4); });
    Absent(g, 61);
    const std::string path = File("large.asc");
    obj.WriteGridMasked(path, g, true, false, false);
    EXPECT_EQ(g[40][99], NODATA);
    EXPECT_EQ(g[40][3001], NODATA);
    Python("import math\npath = '" + path + R"('
cols, rows = 4000, 90
lines = open(path).read().split('\n')
assert lines[-1] == '' and len(lines) == 6 + rows + 1, len(lines)
first, last = {40: (100, 3000), 77: (1, 0)}, {}
for r in range(1, rows + 1):
    lo, hi = first.get(r, (1, cols))
    values = []
    for c in range(1, cols + 1):
        v = math.sin(r * 0.37 + c * 1e-3) * 10.0 ** ((r + c) % 9 - 4)
        values.append('%.6g' % v if r != 61 and lo <= c <= hi else '-9999')
    assert lines[5 + r] == '	'.join(values), 'row %d differs' % r
print('OK')
)");
}

// The flags choose the form; relative names go below the output directory.
TEST_F(GridFilesTest, FormChoiceAndOutputDirectory) {
    std::filesystem::create_directories(File("outdir/out"));
    obj.outputDirectory = File("outdir/");
    obj.hasOutputDirectory = true;
    gridmatrix g = Grid(cellValue);

    obj.WriteGrid("out/a.asc", g, true, false, false);
    EXPECT_TRUE(std::filesystem::exists(File("outdir/out/a.asc")));
    obj.WriteGrid(File("abs.asc"), g, true, false, false);
    EXPECT_TRUE(std::filesystem::exists(File("abs.asc")));

    obj.WriteGrid("all.asc", g, true, true, true);
    EXPECT_FALSE(std::filesystem::exists(File("outdir/all.asc")));
    Python("import netCDF4\nds = netCDF4.Dataset('" + File("outdir/all.asc.nc") + R"(')
assert ds['all'].dtype == np.float64, ds['all'].dtype
print('OK')
)");

    // an unwritable place is fatal with code 26
    EXPECT_EQ(CodeOf([&] { obj.WriteGrid(File("missing/x.asc"), g, true, false, false); }), 26);
    EXPECT_EQ(CodeOf([&] { obj.WriteGrid(File("missing/x.bin"), g, false, false, false); }), 26);
    EXPECT_NE(console.str().find("for writing in binary mode."), std::string::npos);
}

// A grid or stack that cannot be written names the system's reason with its path and
// keeps its code: a full disk (/dev/full behind the temporary name) fails at the close
// for a small file and at a write for one larger than the stdio buffer; a missing
// folder and a folder without write permission fail at the creation. No temporary
// file is left behind.
TEST_F(GridFilesTest, AFailedWriteNamesTheSystemsReason) {
    Geometry(600, 600);  // about 2.5 MB of text or binary values: more than the 1 MB buffer
    gridmatrix big = Grid(cellValue);
    gridstack stack = obj.matrix3d(1, 600, 1, 600, 1, 0);
    std::filesystem::create_directory(File("locked"));
    std::filesystem::permissions(File("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const std::string enospc = "(No space left on device)", enoent = "(No such file or directory)",
                      eacces = "(Permission denied)";
    struct {
        const char* name;
        bool full;  // the temporary name leads to /dev/full
        bool stackFile, ascii, small;
        int code;
        std::string message;  // "@" stands for the path
    } cases[] = {
        {"full/small.asc", true, false, true, true, 27, "error closing @ " + enospc},
        {"full/big.asc", true, false, true, false, 18, "write error @ " + enospc + " ! (18)"},
        {"full/big.bin", true, false, false, false, 18, "write error @ " + enospc + " ! (18)"},
        {"full/big.stk", true, true, false, false, 18, "write error @ " + enospc + " ! (18)"},
        {"full/small.stk", true, true, true, true, 27, "error closing @ " + enospc},
        {"missing/g.asc", false, false, true, false, 26, "error creating @ for writing in text mode. " + enoent},
        {"missing/g.bin", false, false, false, false, 26, "error creating @ for writing in binary mode. " + enoent},
        {"missing/s.stk", false, true, true, false, 26, "error opening @ " + enoent},
        {"locked/g.asc", false, false, true, false, 26, "error creating @ for writing in text mode. " + eacces},
        {"locked/s.stk", false, true, false, false, 26, "error opening @ " + eacces},
    };
    std::filesystem::create_directory(File("full"));
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Permission checks do not apply to the superuser.
        if (std::string(k.name).rfind("locked/", 0) == 0 && ::geteuid() == 0) continue;
        const std::string path = File(k.name);
        if (k.full) std::filesystem::create_symlink("/dev/full", path + ".part");
        gridmatrix small = nullptr;
        if (k.small) {
            Geometry(4, 3);
            small = Grid(cellValue);
        }
        console.str("");
        const int code = CodeOf([&] {
            if (k.stackFile)
                obj.WriteStack(path, k.small ? nullptr : stack, 1, k.ascii, false, false);
            else
                obj.WriteGrid(path, k.small ? small : big, k.ascii, false, false);
        });
        if (k.small) Geometry(600, 600);
        EXPECT_EQ(code, k.code);
        std::string expected = k.message;
        expected.replace(expected.find('@'), 1, path);
        EXPECT_NE(console.str().find(expected), std::string::npos) << console.str();
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::is_symlink(path + ".part"));
    }
    std::filesystem::permissions(File("locked"), std::filesystem::perms::owner_all);
    obj.free_matrix3d(stack, 1, 600);
}

// netCDF written through WriteGrid holds the values of the ASCII form of the same grid,
// one time step per write, and reads back through ReadGrid's "file<var>step" names.
TEST_F(GridFilesTest, NetcdfMatchesAsciiFormAndReadsBack) {
    gridmatrix first = Grid([](int r, int c) { return r + c / 3.0; });
    gridmatrix second = Grid([](int r, int c) { return 100 + r * 7 + c / 7.0; });
    Absent(second, 3);
    for (bool dbl : {true, false}) {
        SCOPED_TRACE(dbl ? "float64" : "float32");
        const std::string base = File(dbl ? "q_d" : "q_f");
        obj.WriteGrid(base, first, false, dbl, true);
        obj.WriteGrid(base, second, false, dbl, true);
        obj.WriteGrid(base + ".asc", second, true, dbl, false);
        Python("import netCDF4\nds = netCDF4.Dataset('" + base + ".nc')\nds.set_auto_mask(False)\n" +
               "asc = np.loadtxt('" + base + ".asc', skiprows=6)\n" + "dbl = " + (dbl ? "True" : "False") + R"(
var = ds['q']
assert var.dimensions == ('t', 'x', 'y') and var.shape == (2, 4, 3), (var.dimensions, var.shape)
grid = var[1].T
if dbl:
    assert (grid == asc).all(), (grid, asc)
else:
    assert np.allclose(grid, asc, rtol=1e-5, atol=0), (grid, asc)
assert (grid[2] == -9999).all()
print('OK')
)");
        gridmatrix back = nullptr;
        obj.ReadGrid(base + ".nc<q>1", &back, 0, true, false, 0, false, true, false);
        Own(back);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                const double want = r == 3 ? NODATA : dbl ? second[r][c] : static_cast<float>(second[r][c]);
                EXPECT_EQ(back[r][c], want) << r << "/" << c;
            }
    }
}

// Stacks in every form read back to the values written; absent rows as nodata.
TEST_F(GridFilesTest, StacksReadBackInEveryForm) {
    const long n = 2;
    gridstack s = obj.matrix3d(1, 3, 1, 4, n, 0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int k = 0; k <= n; ++k) s[r][c][k] = r * 100 + c * 10 + k + 0.5;
    double** row2 = s[2];
    s[2] = nullptr;

    struct {
        const char* file;
        bool ascii, dbl;
        double thirds;  // added to every value; a third needs double-precision text
    } forms[] = {{"s.stk", true, false, 0}, {"d.stk", true, true, 1 / 3.0}, {"s.bin", false, false, 0},
                 {"d.bin", false, true, 1 / 3.0}};
    for (const auto& f : forms) {
        SCOPED_TRACE(f.file);
        for (int r : {1, 3})
            for (int c = 1; c <= 4; ++c)
                for (int k = 0; k <= n; ++k) s[r][c][k] = r * 100 + c * 10 + k + 0.5 + f.thirds;
        obj.WriteStack(File(f.file), s, n, f.ascii, f.dbl, false);
        gridstack back = nullptr;
        EXPECT_EQ(obj.ReadStack(File(f.file), &back, false), n);
        ASSERT_NE(back, nullptr);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int k = 0; k <= n; ++k)
                    EXPECT_EQ(back[r][c][k], r == 2 ? NODATA : s[r][c][k]) << r << "/" << c << "/" << k;
        obj.free_matrix3d(back, 1, 3);
    }
    EXPECT_EQ(ReadFile(File("d.bin")).size(), static_cast<size_t>(12 * 8 + 12 * 3 * 8));
    EXPECT_EQ(Values<double>(File("d.bin"))[11], 2);
    EXPECT_EQ(ReadFile(File("s.stk")).substr(0, 60),
              std::string("stack_ncols\t4\nnrows\t3\nxll\t512345.5\nyll\t5234567.5\ncs\t25\nnodat"));
    s[2] = row2;
    obj.free_matrix3d(s, 1, 3);
}

// A grid or stack that is missing where the netCDF file the writer makes of its name is
// there (a run with WriteNetcdfGrids = 1): the error names that file, its variable and
// steps; for a grid also the name that reads its last step, which does read it.
TEST_F(GridFilesTest, AMissingGridNamesTheNetcdfFileWrittenInstead) {
    gridmatrix g = Grid(cellValue);
    obj.WriteGrid(File("pond.asc"), g, true, true, true);
    obj.WriteGrid(File("pond.asc"), g, true, true, true);
    gridstack s = obj.matrix3d(1, 3, 1, 4, 1, 0);
    obj.WriteStack(File("theta.stk"), s, 1, true, true, true);
    obj.free_matrix3d(s, 1, 3);
    ASSERT_FALSE(std::filesystem::exists(File("pond.asc")));

    gridmatrix back = nullptr;
    const int code = CodeOf([&] { obj.ReadGrid(File("pond.asc"), &back, 0, true, false, 0, false, true, false); });
    EXPECT_EQ(code, 21);
    const std::string reader = File("pond.asc.nc<pond>1");
    EXPECT_NE(console.str().find("still error opening " + File("pond.asc") +
                                 " - no retry. (No such file or directory)\nThe netCDF file " + File("pond.asc.nc") +
                                 " is there instead: a run with WriteNetcdfGrids = 1 wrote it (variable pond, 2 time "
                                 "steps). A grid is read from a netCDF file only when it is named "
                                 "file<variable>step: name it " + reader + " for its last step"),
              std::string::npos)
        << console.str();
    obj.ReadGrid(reader, &back, 0, true, false, 0, false, true, false);
    Own(back);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) EXPECT_EQ(back[r][c], g[r][c]) << r << "/" << c;

    gridstack none = nullptr;
    EXPECT_EQ(CodeOf([&] { obj.ReadStack(File("theta.stk"), &none, false); }), 21);
    EXPECT_NE(console.str().find("error opening " + File("theta.stk") + " (No such file or directory)\nThe netCDF file " +
                                 File("theta.stk.nc") + " is there instead: a run with WriteNetcdfGrids = 1 wrote it "
                                 "(variable theta, 2 time steps). Stacks are read from ASCII or binary files only"),
              std::string::npos)
        << console.str();
    // Without a netCDF file beside it, a missing grid is only missing.
    console.str("");
    EXPECT_EQ(CodeOf([&] { obj.ReadStack(File("hh.stk"), &none, false); }), 21);
    EXPECT_EQ(console.str().find("netCDF"), std::string::npos) << console.str();
}

// Small stacks: the ASCII layout, a float32 stack shorter than a float64 header, a
// fractional level index and values all on one line.
TEST_F(GridFilesTest, TinyStacksAndHandWrittenStack) {
    Geometry(1, 1, 10, 20, 5);
    gridstack s = obj.matrix3d(1, 1, 1, 1, 2, 0);
    s[1][1][0] = 1.5;
    s[1][1][1] = 2.5;
    s[1][1][2] = 3.5;
    obj.WriteStack(File("t.stk"), s, 2, true, false, false);
    EXPECT_EQ(ReadFile(File("t.stk")),
              "stack_ncols\t1\nnrows\t1\nxll\t10\nyll\t20\ncs\t5\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\n"
              "average\t0\nnumlevels\t2\n1.5\n2.5\n3.5\n");

    obj.WriteStack(File("t.bin"), s, 2, false, false, false);
    EXPECT_EQ(ReadFile(File("t.bin")).size(), 60u);
    gridstack back = nullptr;
    EXPECT_EQ(obj.ReadStack(File("t.bin"), &back, false), 2);
    EXPECT_EQ(back[1][1][2], 3.5);
    obj.free_matrix3d(back, 1, 1);
    obj.free_matrix3d(s, 1, 1);

    WriteFile(File("h.stk"), "stack_ncols 1 nrows 1 xll 10 yll 20 cs 5 nodata -9999 cnt 0 min 0 max 0 sum 0 "
                             "average 0 numlevels 3.7 4 5 6 7");
    EXPECT_EQ(obj.ReadStack(File("h.stk"), &back, false), 3);
    EXPECT_EQ(back[1][1][3], 7);
    obj.free_matrix3d(back, 1, 1);
}

TEST_F(GridFilesTest, NetcdfStackWritesOneStepPerLevel) {
    gridstack s = obj.matrix3d(1, 3, 1, 4, 2, 0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            for (int k = 0; k <= 2; ++k) s[r][c][k] = r * 100 + c * 10 + k;
    obj.WriteStack(File("theta.stk"), s, 2, false, true, true);
    obj.free_matrix3d(s, 1, 3);
    Python("import netCDF4\nds = netCDF4.Dataset('" + File("theta.stk.nc") + R"(')
v = ds['theta']
assert v.shape == (3, 4, 3), v.shape
assert v[2][3][1] == 242, v[2]
print('OK')
)");
}

// Writers bind the Ctrl-C handler again when they end; readers leave SIGINT as they
// found it.
TEST_F(GridFilesTest, SigintAfterWritersAndReaders) {
    auto handler = [] {
        struct sigaction sa {};
        sigaction(SIGINT, nullptr, &sa);
        return sa.sa_handler;
    };
    struct Registered {
        static void handler(int) {}
        ~Registered() { SetCtrlCHandler(nullptr); }
    } registered;
    SetCtrlCHandler(&Registered::handler);
    gridmatrix g = Grid(cellValue);
    std::signal(SIGINT, SIG_DFL);
    obj.WriteGrid(File("s.asc"), g, true, false, false);
    EXPECT_EQ(handler(), &Registered::handler);
    obj.ReadGrid(File("s.asc"), &g, 0, false, false, 0, false, false, false);
    EXPECT_EQ(handler(), &Registered::handler);
    std::signal(SIGINT, SIG_DFL);
    obj.ReadGrid(File("s.asc"), &g, 0, false, false, 0, false, false, false);
    EXPECT_EQ(handler(), SIG_DFL);
}

// A Ctrl-C that comes while a file is read or written is held back, not lost: it reaches
// the handler bound at the end of the read or write (a guard inside another passes it
// to the outer one), and a disposition that ignores SIGINT still ignores it.
TEST(SigintGuardTest, CtrlCDuringAReadOrWriteReachesTheHandlerAfterIt) {
    static volatile std::sig_atomic_t calls = 0;
    struct Registered {
        static void handler(int) { calls = calls + 1; }
        ~Registered() {
            SetCtrlCHandler(nullptr);
            std::signal(SIGINT, SIG_DFL);
        }
    } registered;
    SetCtrlCHandler(&Registered::handler);
    const struct {
        const char* name;
        SigintGuard::Exit outer;
        bool nested;
    } cases[] = {{"writer", SigintGuard::Rearm, false},
                 {"reader", SigintGuard::Reset, false},
                 {"reader inside a writer", SigintGuard::Rearm, true},
                 {"writer inside a reader", SigintGuard::Reset, true}};
    for (const auto& c : cases) {
        calls = 0;
        std::signal(SIGINT, &Registered::handler);
        {
            SigintGuard outer(c.outer);
            if (c.nested) {
                SigintGuard inner(c.outer == SigintGuard::Rearm ? SigintGuard::Reset : SigintGuard::Rearm);
                std::raise(SIGINT);
                std::raise(SIGINT);  // a second one while the first is held: one request
            } else {
                std::raise(SIGINT);
            }
            // An inner writer binds the handler again at its end and hands it the Ctrl-C.
            EXPECT_EQ(calls, c.nested && c.outer == SigintGuard::Reset ? 1 : 0) << c.name;
        }
        EXPECT_EQ(calls, 1) << c.name;
    }
    // A reader that found SIGINT ignored leaves it ignored: nothing reaches the handler.
    calls = 0;
    std::signal(SIGINT, SIG_IGN);
    {
        SigintGuard reader(SigintGuard::Reset);
        std::raise(SIGINT);
    }
    EXPECT_EQ(calls, 0);
}

// Two model objects writing one path append to each other's file when they share the
// run's record of netCDF files; latitude and longitude grids of the registry go into
// the files created.
TEST_F(GridFilesTest, NetcdfWritersShareTheRunRecordAndWriteLatitudes) {
    ncfileregistry run;
    modelobject other(context(&msg));
    other.SetGeometry(4, 3, 1, 3, 512345.5, 5234567.5, 25, NODATA);
    obj.SetNcFileRegistry(&run);
    other.SetNcFileRegistry(&run);
    gridmatrix lat = Grid([](int r, int c) { return 47 + r * 0.1 + c * 0.01; });
    gridmatrix lon = Grid([](int r, int c) { return 11 + r * 0.01 + c * 0.1; });
    table.entries[5].grid = lat;
    table.entries[6].grid = lon;
    table.latitudeGridFlag = table.longitudeGridFlag = 1;
    table.latitudeIndex = 5;
    table.longitudeIndex = 6;

    gridmatrix g = Grid(cellValue);
    obj.WriteGrid(File("shared"), g, false, true, true);
    other.WriteGrid(File("shared"), g, false, true, true);
    Python("import netCDF4\nds = netCDF4.Dataset('" + File("shared.nc") + R"(')
assert ds['shared'].shape == (2, 4, 3), ds['shared'].shape
lat, lon = ds['lat'][:].T, ds['lon'][:].T
assert abs(lat[0][0] - 47.11) < 1e-12 and abs(lat[2][3] - 47.34) < 1e-12, lat
assert abs(lon[0][0] - 11.11) < 1e-12 and abs(lon[2][3] - 11.43) < 1e-12, lon
print('OK')
)");
}
