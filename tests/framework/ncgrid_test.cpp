// netCDF grid files: written by ncgridwriter and checked with ncdump and python3-netCDF4;
// files written by python3-netCDF4 in several layouts read back by ncgridreader.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/ncgridreader.h"
#include "framework/ncgridwriter.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Rows and columns differ in number so that a swap of the two shows up in sizes and values.
const long kRows = 3;
const long kCols = 4;

// Distinct value of a cell: step * 100 + row * 10 + column (row 1 northern, 1-based).
double cellValue(int step, long row, long col) { return step * 100.0 + row * 10.0 + col; }

// A grid in data order: ncols blocks of nrows values, northern row first.
std::vector<double> dataOrderGrid(int step) {
    // Rows run fastest: row 1 of column 3 lies at index (3 - 1) * 3 + 0 = 6 and holds 13 at step
    // 0.
    std::vector<double> g(kRows * kCols);
    for (long c = 1; c <= kCols; ++c)
        for (long r = 1; r <= kRows; ++r) g[(c - 1) * kRows + (r - 1)] = cellValue(step, r, c);
    return g;
}

class NcGrid : public ::testing::Test {
protected:
    NcGrid() : msg(dir.file("diag.xml"), 4, &console) {}

    // Runs a python3-netCDF4 script; returns its output, which must end with "OK".
    std::string python(const std::string& body) {
        // Each call overwrites the same script file, which is fine because the script has finished
        // before Run returns its result.
        std::string script = dir.file("check.py");
        WriteFile(script, "import netCDF4, numpy as np\n" + body);
        CommandResult r = testsupport::Run(std::string(Python()) + " " + script);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // A failed Python assert shows in the exit code; the OK, printed as the last statement,
        // proves that the script ran to its end.
        EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
        return r.output;
    }

    // The order matters: msg is built from dir and console and therefore comes last. It is also
    // destroyed first, so the diagnostics file is finished while its folder and the console still
    // exist.
    TempDir dir;
    std::ostringstream console;
    messagestream msg;
};

TEST(NcGridNames, FileAndVariableNames) {
    EXPECT_EQ(NcFileName("/data/out/tempr_corr.grd"), "/data/out/tempr_corr.grd.nc");
    // Both kinds of slash end the folder part, so a dot in a folder name does not count. The rest
    // is cut at an underscore or dot, except one at the very start: ".hidden_x" gives ".hidden"
    // and "_a.b" gives "_a".
    const struct {
        const char* path;
        const char* var;
    } cases[] = {
        {"/data/out/tempr_corr.grd", "tempr"}, {"out\\tempr.grd", "tempr"}, {"rain", "rain"},
        {"a/b.c/snow", "snow"},                {".hidden_x", ".hidden"},    {"_a.b", "_a"},
        {"dir\\sub/x_y", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(NcVariableName(c.path), c.var) << c.path;
}

// Three steps of one grid: one file, "t" = 0, 1, 2, one slice per step, coordinates
// of the lower-left corners, deflate 9 without shuffle, "t" uncompressed.
TEST_F(NcGrid, WriterAppendsOneSlicePerStep) {
    std::string file = NcFileName(dir.file("tempr_corr.grd"));
    ncgridwriter w(&msg);
    std::vector<double> lat(kRows * kCols), lon(kRows * kCols);
    // The values grow with the index in data order, so the script can check them as 45 + 0.01 * (i
    // * 3 + j) with column i and row j.
    for (size_t k = 0; k < lat.size(); ++k) {
        lat[k] = 45.0 + 0.01 * k;
        lon[k] = 7.0 + 0.01 * k;
    }
    for (int step = 0; step < 3; ++step) {
        std::vector<double> g = dataOrderGrid(step);
        // The corner (1000, 2000) and cell size 50 give x from 1000 to 1150. y starts at the
        // northern row with 2000 + 2 * 50 = 2100 and falls to 2000.
        w.SetGeometry(1000.0, 2000.0, 50.0);
        w.SetLatitudes(lat.data());
        w.SetLongitudes(lon.data());
        w.WriteNcGrid(true, g.data(), nullptr, file, NcVariableName(dir.file("tempr_corr.grd")), -9999.0, kRows,
                      kCols);
    }

    // The option h limits the dump to the header and s adds the storage attributes such as
    // _DeflateLevel and _Format. The writer still exists here, so the slices have to be in the
    // file as soon as WriteNcGrid returns.
    CommandResult dump = testsupport::Run("ncdump -hs " + file);
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    const std::string& h = dump.output;
    for (const char* line : {"x = 4 ;", "y = 3 ;", "t = UNLIMITED ; // (3 currently)", "double x(x) ;",
                             "double y(y) ;", "double t(t) ;", "double lat(x, y) ;", "double lon(x, y) ;",
                             "double tempr(t, x, y) ;", "x:units = \"m East of reference point\" ;",
                             "y:units = \"m North of reference point\" ;", "lat:units = \"degrees north\" ;",
                             "lon:units = \"degrees east\" ;", "tempr:missing_value = -9999. ;",
                             "x:_DeflateLevel = 9 ;", "y:_DeflateLevel = 9 ;", "lat:_DeflateLevel = 9 ;",
                             "lon:_DeflateLevel = 9 ;", "tempr:_DeflateLevel = 9 ;", "_Format = \"netCDF-4\""})
        EXPECT_NE(h.find(line), std::string::npos) << line << "\n" << h;
    // The tab is needed because "lat:_DeflateLevel" also ends in "t:_DeflateLevel" and would match
    // without it.
    EXPECT_EQ(h.find("\tt:_DeflateLevel"), std::string::npos) << h;
    EXPECT_EQ(h.find("_Shuffle = \"true\""), std::string::npos) << h;
    // The order of definition.
    EXPECT_LT(h.find("double x(x)"), h.find("double y(y)"));
    EXPECT_LT(h.find("double y(y)"), h.find("double t(t)"));
    EXPECT_LT(h.find("double t(t)"), h.find("double lat(x, y)"));
    EXPECT_LT(h.find("double lon(x, y)"), h.find("double tempr(t, x, y)"));

    // Masking is switched off so that the stored numbers themselves are compared. The file
    // dimensions are t, x, y, which is why v[s, i, j] takes the column before the row, the same
    // order as in the data passed to the writer.
    python("d = netCDF4.Dataset('" + file + "')\n"
           "d.set_auto_mask(False)\n"
           "assert list(d['x'][:]) == [1000, 1050, 1100, 1150], d['x'][:]\n"
           "assert list(d['y'][:]) == [2100, 2050, 2000], d['y'][:]\n"
           "assert list(d['t'][:]) == [0, 1, 2], d['t'][:]\n"
           "v = d['tempr']\n"
           "assert v.dtype == np.float64\n"
           "for s in range(3):\n"
           "  for i in range(4):\n"
           "    for j in range(3):\n"
           "      assert v[s, i, j] == s * 100 + (j + 1) * 10 + (i + 1), (s, i, j, v[s, i, j])\n"
           "      assert abs(d['lat'][i, j] - (45 + 0.01 * (i * 3 + j))) < 1e-12\n"
           "      assert abs(d['lon'][i, j] - (7 + 0.01 * (i * 3 + j))) < 1e-12\n"
           "for name in ('x', 'y', 'lat', 'lon', 'tempr'):\n"
           "  f = d[name].filters()\n"
           "  assert f['zlib'] and f['complevel'] == 9 and not f['shuffle'], (name, f)\n"
           "assert not d['t'].filters()['zlib']\n"
           "print('OK')\n");
}

// Float data, and a second variable in a file of the run (its first step at t index 0).
TEST_F(NcGrid, WriterFloatDataAndSecondVariable) {
    std::string file = dir.file("snow.grd.nc");
    ncgridwriter w(&msg);
    std::vector<double> g = dataOrderGrid(1);
    // The whole numbers up to 134 are exact in float, so the script can compare with == after the
    // conversion.
    std::vector<float> f(g.begin(), g.end());
    // The flag selects which of the two pointers is used: true takes the double data, false the
    // float data, and the other one is null.
    w.WriteNcGrid(false, nullptr, f.data(), file, "snow", -1.0, kRows, kCols);
    w.WriteNcGrid(false, nullptr, f.data(), file, "snow", -1.0, kRows, kCols);
    w.WriteNcGrid(true, g.data(), nullptr, file, "melt", -9999.0, kRows, kCols);
    // Each variable counts its own steps: melt gets its first slice at index 0 although snow
    // already has two, so t stays at 0, 1. The checked cell is step 1, row 1, column 3: 100 + 10 +
    // 3 = 113. The missing value is stored as double even for float data.
    python("d = netCDF4.Dataset('" + file + "')\n"
           "assert d['snow'].dtype == np.float32 and d['melt'].dtype == np.float64\n"
           "assert d['snow'].missing_value == -1.0 and d['snow'].getncattr('missing_value').dtype == np.float64\n"
           "assert list(d['t'][:]) == [0, 1]\n"
           "assert d['snow'][1, 2, 0] == 113 and d['melt'][0, 2, 0] == 113\n"
           "print('OK')\n");
}

// A new writer (the next run) replaces the file; writers sharing one registry append.
TEST_F(NcGrid, RunsReplaceAndSharedRegistryAppends) {
    std::string file = dir.file("q.grd.nc");
    std::vector<double> g = dataOrderGrid(0);
    {
        ncgridwriter w(&msg);
        for (int k = 0; k < 3; ++k) w.WriteNcGrid(true, g.data(), nullptr, file, "q", -9999.0, kRows, kCols);
    }
    // This registry has not seen the file yet, so the first write through it replaces the three
    // steps left by the writer above. It is declared before the two writers that point to it and
    // so outlives them.
    ncfileregistry run;
    ncgridwriter a(&msg), b(&msg);
    a.SetRegistry(&run);
    b.SetRegistry(&run);
    a.WriteNcGrid(true, g.data(), nullptr, file, "q", -9999.0, kRows, kCols);
    b.WriteNcGrid(true, g.data(), nullptr, file, "q", -9999.0, kRows, kCols);
    // Two steps prove both halves: without the replacement there would be five, and without the
    // shared registry the second writer would start the file again and leave one.
    EXPECT_NE(testsupport::Run("ncdump -h " + file).output.find("t = UNLIMITED ; // (2 currently)"), std::string::npos);
}

TEST_F(NcGrid, WriterErrorIsFatal26) {
    ncgridwriter w(&msg);
    std::vector<double> g = dataOrderGrid(0);
    // The folder does not exist, so creating the file fails.
    std::string file = dir.file("no/such/dir/a.nc");
    try {
        w.WriteNcGrid(true, g.data(), nullptr, file, "a", -9999.0, kRows, kCols);
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 26);
    }
    EXPECT_NE(console.str().find("error creating " + file + " for writing in netCDF: "), std::string::npos)
        << console.str();
    // Appending a grid of another size to a file of the run fails the same way.
    std::string ok = dir.file("a.nc");
    w.WriteNcGrid(true, g.data(), nullptr, ok, "a", -9999.0, kRows, kCols);
    // 20 values fill the 4 x 5 grid below, so the call fails on the mismatch with the 3 x 4 file
    // and not on a short buffer.
    std::vector<double> big(20, 1.0);
    try {
        w.WriteNcGrid(true, big.data(), nullptr, ok, "a", -9999.0, 4, 5);
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 26);
    }
}

// What the writer writes, the reader reads back unchanged.
TEST_F(NcGrid, WriterReaderRoundTrip) {
    std::string file = dir.file("rt.nc");
    ncgridwriter w(&msg);
    for (int step = 0; step < 2; ++step) {
        std::vector<double> g = dataOrderGrid(step);
        w.WriteNcGrid(true, g.data(), nullptr, file, "rt", -9999.0, kRows, kCols);
    }
    ncgridreader r(&msg);
    std::vector<double> out;
    long nrows = 0, ncols = 0;
    // An input name consists of the file, the variable in angle brackets and the zero-based time
    // step. ReadNcGrid shortens the string it is given, so it has to be built anew before each
    // read.
    std::string name = file + "<rt>1";
    r.ReadNcGrid(out, name, nrows, ncols);
    EXPECT_EQ(name, file);  // cut to the file name
    EXPECT_EQ(nrows, kRows);
    EXPECT_EQ(ncols, kCols);
    EXPECT_EQ(out, dataOrderGrid(1));
    name = file + "<rt>";  // no digits: step 0
    r.ReadNcGrid(out, name, nrows, ncols);
    EXPECT_EQ(out, dataOrderGrid(0));
    // Both reads go to the same file and share one open handle.
    EXPECT_EQ(r.OpenFileCount(), 1u);
}

// One grid stored by python3-netCDF4 in four layouts, with _FillValue, missing_value and
// packing, reads to the same result; geographic y 45.75, 45.5 counts as falling.
TEST_F(NcGrid, ReaderLayoutsFillValuesAndPacking) {
    // truth holds row 1 as the northern row. For a rising y the rows are flipped before storing,
    // and for txy the last two axes are swapped, so four files hold the same grid. rnorth is the
    // stored position of the northern row, 0 or 2, and idx marks the missing cell there. Automatic
    // scaling is off, so pk holds the plain integers, and its factor and offset are left for the
    // reader to apply.
    python("truth = np.array([[[s * 100 + r * 10 + c for c in range(1, 5)] for r in range(1, 4)] for s in range(2)],"
           " dtype=float)\n"
           "for name, order, rising in [('tyx_up', 'tyx', True), ('tyx_down', 'tyx', False),"
           " ('txy_up', 'txy', True), ('txy_down', 'txy', False)]:\n"
           "  d = netCDF4.Dataset('" + dir.path().string() + "/' + name + '.nc', 'w')\n"
           "  d.createDimension('time', None)\n"
           "  dims = ('time', 'y', 'x') if order == 'tyx' else ('time', 'x', 'y')\n"
           "  for dim in dims[1:]: d.createDimension(dim, 3 if dim == 'y' else 4)\n"
           "  ys = np.array([46.0, 45.75, 45.5])\n"
           "  g = truth.copy()\n"
           "  if rising: ys = ys[::-1]; g = g[:, ::-1, :]\n"
           "  d.createVariable('y', 'f8', ('y',))[:] = ys\n"
           "  d.createVariable('x', 'f8', ('x',))[:] = np.arange(4.0)\n"
           "  if order == 'txy': g = g.transpose(0, 2, 1)\n"
           "  tas = d.createVariable('tas', 'f8', dims, fill_value=-1e30)\n"
           "  tas.set_auto_maskandscale(False)\n"
           "  raw = g.copy()\n"
           "  rnorth = 0 if not rising else 2\n"
           "  idx = (1, rnorth, 2) if order == 'tyx' else (1, 2, rnorth)\n"
           "  raw[idx] = -1e30\n"
           "  tas[:] = raw\n"
           "  pk = d.createVariable('pk', 'i2', dims)\n"
           "  pk.scale_factor = 0.1\n"
           "  pk.add_offset = 273.15\n"
           "  pk.missing_value = np.int16(-32767)\n"
           "  pk.set_auto_maskandscale(False)\n"
           "  raw = g.astype('i2')\n"
           "  raw[idx] = -32767\n"
           "  pk[:] = raw\n"
           "  d.close()\n"
           "print('OK')\n");

    // Expected: the cell of row 1 (north), column 3 at step 1 is missing.
    std::vector<double> tas = dataOrderGrid(1);
    std::vector<double> pk(tas.size());
    // Index 2 * 3 + 0 is column 3, row 1. The reader turns the fill value of tas and the missing
    // value of pk into the same -9999.
    tas[2 * kRows + 0] = -9999.0;
    // A missing cell is recognised by its stored value before unpacking; scaled first, -32767
    // would become about -3003.55 and pass as data.
    for (size_t k = 0; k < tas.size(); ++k) pk[k] = tas[k] == -9999.0 ? -9999.0 : tas[k] * 0.1 + 273.15;
    ASSERT_NEAR(pk[0], 284.25, 1e-12);  // stored 111 at row 1, column 1

    ncgridreader r(&msg);
    for (const char* layout : {"tyx_up", "tyx_down", "txy_up", "txy_down"}) {
        std::string file = dir.file(std::string(layout) + ".nc");
        std::vector<double> out;
        long nrows = 0, ncols = 0;
        std::string name = file + "<tas>1";
        r.ReadNcGrid(out, name, nrows, ncols);
        EXPECT_EQ(nrows, kRows) << layout;
        EXPECT_EQ(ncols, kCols) << layout;
        // Unpacked doubles have to come back bit for bit in each layout, while the packed values
        // below are compared with a tolerance because of the rounding in factor and offset.
        EXPECT_EQ(out, tas) << layout;
        name = file + "<pk>1";
        r.ReadNcGrid(out, name, nrows, ncols);
        // Stops here on a wrong size, since the loop below indexes both vectors.
        ASSERT_EQ(out.size(), pk.size());
        for (size_t k = 0; k < pk.size(); ++k) EXPECT_NEAR(out[k], pk[k], 1e-9) << layout << " " << k;
    }
    EXPECT_EQ(r.OpenFileCount(), 4u);
}

// Bad input: the right code and a message naming what is at fault; nothing kept open
// for a file that did not open.
TEST_F(NcGrid, ReaderErrors) {
    // The file gets two steps of e, which makes step 2 the first one out of range, and a variable
    // lat without a time dimension for the case that rejects its shape. The inner block ends the
    // writer before the reader starts.
    std::string file = dir.file("e.nc");
    {
        ncgridwriter w(&msg);
        std::vector<double> g = dataOrderGrid(0);
        std::vector<double> lat(g.size(), 45.0);
        w.SetLatitudes(lat.data());
        w.WriteNcGrid(true, g.data(), nullptr, file, "e", -9999.0, kRows, kCols);
        w.WriteNcGrid(true, g.data(), nullptr, file, "e", -9999.0, kRows, kCols);
    }
    WriteFile(dir.file("text.nc"), "not a netCDF file\n");
    // Code 26 stands for names that can be split but whose file, variable or step cannot be read;
    // -1 is among them because it parses as a number. Code 50 stands for names that do not have
    // the expected form: no brackets, no file, brackets in the wrong order, or text after the step
    // digits.
    const struct {
        std::string name;
        int code;
        std::string message;
    } cases[] = {
        {dir.file("missing.nc") + "<e>0", 26,
         "exception occured when reading from netCDF file " + dir.file("missing.nc") + ". Internal message is: "},
        {dir.file("text.nc") + "<e>0", 26, "reading from netCDF file " + dir.file("text.nc")},
        {file + "<nope>0", 26, "cannot find variable nope in file " + file + " for reading from netCDF."},
        {file + "<>0", 26, "No variable name given for reading from netCDF."},
        {file + "<e>2", 26, "time step 2 is beyond the 2 steps of variable e in file " + file},
        {file + "<e>-1", 26, "time step -1 is beyond"},
        {file + "<lat>0", 26, "variable lat in file " + file + " has the dimensions (x, y)"},
        {file + " e 0", 50, "Give netcdf input files as filename<varname>timestep."},
        {"<e>0", 50, "Give netcdf input files as filename<varname>timestep."},
        {file + ">e<0", 50, "Give netcdf input files as filename<varname>timestep."},
        {file + "<e>1x", 50, "Input name: " + file + "<e>1x"},
    };
    ncgridreader r(&msg);
    for (const auto& c : cases) {
        // The console collects messages over the whole test, so it is emptied to keep an earlier
        // case from satisfying the search below.
        console.str("");
        std::vector<double> out;
        long nrows = 0, ncols = 0;
        // The case table is const and ReadNcGrid changes its name argument, so it gets a copy.
        std::string name = c.name;
        try {
            r.ReadNcGrid(out, name, nrows, ncols);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.name;
        } catch (int code) {
            EXPECT_EQ(code, c.code) << c.name;
        }
        EXPECT_NE(console.str().find(c.message), std::string::npos) << c.name << "\n" << console.str();
    }
    EXPECT_EQ(r.OpenFileCount(), 1u);  // only e.nc opened
}

// The 201st distinct file ends the read with 1100; the open files stay usable.
TEST_F(NcGrid, ReaderHoldsAtMost200Files) {
    ncgridwriter w(&msg);
    std::vector<double> g = dataOrderGrid(0);
    // The bound is inclusive, which makes 201 files, f0 to f200, one more than the reader holds.
    for (int k = 0; k <= 200; ++k)
        w.WriteNcGrid(true, g.data(), nullptr, dir.file("f" + std::to_string(k) + ".nc"), "v", -9999.0, kRows, kCols);
    ncgridreader r(&msg);
    std::vector<double> out;
    long nrows = 0, ncols = 0;
    for (int k = 0; k < 200; ++k) {
        std::string name = dir.file("f" + std::to_string(k) + ".nc") + "<v>0";
        r.ReadNcGrid(out, name, nrows, ncols);
    }
    std::string name = dir.file("f200.nc") + "<v>0";
    try {
        r.ReadNcGrid(out, name, nrows, ncols);
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 1100);
    }
    EXPECT_NE(console.str().find("more than 200 different netCDF files can not be hold open"), std::string::npos);
    // The refused file neither takes a place nor pushes out one that is already open.
    EXPECT_EQ(r.OpenFileCount(), 200u);
    // f0 is among the open files, so reading it again needs no new place and works although the
    // limit is reached.
    name = dir.file("f0.nc") + "<v>0";
    r.ReadNcGrid(out, name, nrows, ncols);
    EXPECT_EQ(out, g);
}

}  // namespace
