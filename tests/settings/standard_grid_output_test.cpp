#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "framework/statisticdescriptor.h"
#include "settings/defaultini.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

const char* kHead = "ncols\t4\nnrows\t3\nxllcorner\t500000\nyllcorner\t5200000\ncellsize\t100\nnodata_value\t-9999\n";

// The settings object initialised from a control file in a fresh directory, writing
// ASCII grids with exact values into its "out" folder.
struct Settings {
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    statisticdescriptortable descriptors;
    std::unique_ptr<defaultini> ini;

    int run(const std::string& standardGrids) {
        testsupport::WriteSmallGrids(tmp);
        std::filesystem::create_directory(tmp.file("out"));
        const std::string output = "24\n0\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\nDefaultOutputDirectory = " +
                                   tmp.file("out") + "/\n";
        WriteFile(tmp.file("c.ctl"),
                  BasicControlFile({{"[output_interval]", output}, {"[standard_grids]", standardGrids}}));
        const auto old = std::filesystem::current_path();
        std::filesystem::current_path(tmp.path());
        int code = 0;
        try {
            int err = 0;
            ini = std::make_unique<defaultini>(&err, &ms, "c.ctl", descriptors.data(), descriptors.usable(), 2,
                                               &table);
            if (err) throw err;
            bool done = false;
            while (!done) ini->InitStep(&done);
            ini->CreateGridStatistics();
        } catch (int c) {
            code = c;
        }
        std::filesystem::current_path(old);
        return code;
    }
    gridmatrix grid(const char* identifier) {
        const int i = ini->GetGridIndex(identifier, false);
        return i ? table.entries[i].grid : nullptr;
    }
    void step(long day) {
        ini->WriteStandardGrids(24, day, 1, 2000);
        ini->WriteVariableGrids(24, day, 1, 2000);
        ini->StartGridStatistics();
        ini->AddGridStatistics();
        ini->FinishGridStatistics(24, day, 1, 2000);
    }
};

}  // namespace

// A standard grid with a statistics file: three header lines, one line per
// aggregation period, and per-zone means weighted with RelCellArea that numpy
// recomputes from the grids written at every step and the zone grid.
TEST(StandardGridOutput, ZoneStatisticsMatchTheWrittenGrids) {
    Settings s;
    WriteFile(s.tmp.file("val.asc"), std::string(kHead) + "1\t2\t3\t-9999\n4\t5\t6\t7\n-9999\t8\t9\t10\n");
    WriteFile(s.tmp.file("rca.asc"), std::string(kHead) + "0.5\t1\t1.5\t-9999\n2\t0.75\t1\t1.25\n-9999\t1\t0.8\t1.2\n");
    WriteFile(s.tmp.file("keep.asc"), std::string(kHead) + "1\t1\t1\t-9999\n1\t1\t1\t1\n-9999\t1\t1\t1\n");
    const std::string keep = s.tmp.file("keep.asc");
    ASSERT_EQ(s.run("4\n"
                    "val.asc values readcode = 1 ; fillcode = 0 ; writecode = 2 ; statfile = val.stat ; statcode = 2003\n"
                    "rca.asc RelCellArea 0\n" +
                    keep + " keep fillcode = 0 ; writecode = 1\n"
                    "sm.asc soil_moisture readcode = 0 ; defaultValue = 0.25 ; fillcode = 0 ; writecode = 1\n"),
              0)
        << s.console.str();
    const std::string out = s.tmp.file("out");
    const std::string stat = out + "/val.stat";
    ASSERT_TRUE(std::filesystem::exists(stat));
    // the header is written at creation; grids without "statfile" have no statistics
    EXPECT_EQ(ReadFile(stat).rfind(
                  "YY\tMM\tDD\tHH\t\"2\"\t\"5\"\t\"7\"\ttot_average\nvalues_submodel:(default)\n--\t--\t--\t--\t", 0),
              0u);
    int statFiles = 0;
    for (const auto& f : std::filesystem::directory_iterator(out)) statFiles += f.path().extension() == ".stat";
    EXPECT_EQ(statFiles, 1);

    gridmatrix v = s.grid("values");
    ASSERT_NE(v, nullptr);
    for (long day = 1; day <= 7; ++day) {
        // the values change every step, as a module's result would
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                if (v[r][c] != NODATA) v[r][c] = r * 1.25 + c * c * 0.5 + day * (c - 2) * 0.3;
        if (day == 2) v[2][2] = NODATA;  // a missing value stays out of the mean
        s.step(day);
        if (day == 2) v[2][2] = 0;
    }
    s.ini->FlushGridStatistics();

    // one line per full period of 3 steps
    std::istringstream lines(ReadFile(stat));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) ++count;
    EXPECT_EQ(count, 3 + 2);

    // the grid read from an absolute name is written to the output directory instead
    EXPECT_EQ(ReadFile(keep), std::string(kHead) + "1\t1\t1\t-9999\n1\t1\t1\t1\n-9999\t1\t1\t1\n");
    EXPECT_TRUE(std::filesystem::exists(out + "/keep.asc"));
    // and the WARNING names the input it would have replaced
    EXPECT_NE(s.console.str().find("would overwrite the file " + std::filesystem::weakly_canonical(keep).string() +
                                   ", which this run has read"),
              std::string::npos)
        << s.console.str();
    // the last standard grid is written like the others
    EXPECT_TRUE(std::filesystem::exists(out + "/sm.asc"));
    EXPECT_TRUE(std::filesystem::exists(out + "/val_20000107.024"));

    const std::string script = R"PY(
import glob, sys
import numpy as np
out, zone_f, rca_f, stat = sys.argv[1:5]
ND = -9999.0
load = lambda p: np.loadtxt(p, skiprows=6, ndmin=2)
zone, rca = load(zone_f), load(rca_f)
steps = [load(p) for p in sorted(glob.glob(out + "/val_2000*.024"))]
rows = [l.split("\t") for l in open(stat).read().splitlines()]
assert len(steps) == 7, len(steps)
assert rows[2][:4] == ["--"] * 4 and rows[2][-1] == "1.0000", rows[2]
codes = [int(c.strip('"')) for c in rows[0][4:-1]]
w = np.where(rca > ND, rca, 1.0)
for k, row in enumerate(rows[3:]):
    block = steps[3 * k:3 * k + 3]
    assert [int(x) for x in row[:4]] == [2000, 1, 3 * k + 3, 24], row[:4]
    got = [float(x) for x in row[4:]]
    want, tv, tw = [], 0.0, 0.0
    for code in codes:
        vs = ws = 0.0
        for g in block:
            m = (zone == code) & (g != ND)
            vs += (g[m] * w[m]).sum()
            ws += w[m].sum()
        want.append(vs / ws)
        tv, tw = tv + vs, tw + ws
    want.append(tv / tw)
    assert np.allclose(got, want, rtol=0, atol=6e-6), (k, got, want)
print("OK", len(rows) - 3)
)PY";
    WriteFile(s.tmp.file("check.py"), script);
    auto r = testsupport::Run(std::string(testsupport::Python()) + " " + s.tmp.file("check.py") + " " + out + " " +
                              s.tmp.file("zones.asc") + " " + s.tmp.file("rca.asc") + " " + stat);
    EXPECT_EQ(r.output, "OK 2\n");
}

// The created cell-size grids are written once by the timed output, under the zone
// grid's name with their own suffixes, and only on cells with data.
TEST(StandardGridOutput, CreatedCellSizeGridsAreWrittenOnce) {
    Settings s;
    ASSERT_EQ(s.run("0\n"), 0) << s.console.str();
    const std::string out = s.tmp.file("out");
    for (const char* name : {"zones.$rca", "zones.$csx", "zones.$csy"}) {
        ASSERT_TRUE(std::filesystem::exists(out + "/" + name)) << name;
        const std::string text = ReadFile(out + "/" + name);
        EXPECT_NE(text.find("\n-9999\t"), std::string::npos) << name;  // the zone grid's nodata cell (3,1)
    }
    EXPECT_NE(ReadFile(out + "/zones.$csx").find("100\t100\t100"), std::string::npos);
    // written with the units digit set for the call only
    const int i = s.ini->GetGridIndex("CellSizeX", false);
    ASSERT_GT(i, 0);
    EXPECT_EQ(s.table.entries[i].units, 0);
}
