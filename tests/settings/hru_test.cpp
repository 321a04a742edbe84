/*
 * Builds small basins from lists of cell values, has the settings object divide them into response
 * units, and checks the records and grids that come out. HruRun::run writes the grids, puts the
 * control file together, runs the initialisation and then ReadSpinUpAndCreateHRUs, whose result it
 * keeps in su. Units arise either by classifying chosen grids with class widths or by renumbering
 * a unit grid given as input. Entry 0 of su.hrus is a placeholder, so a unit's number is also its
 * index in the list. The tests read su only once the return code is known to be 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "settings/defaultini.h"
#include "settings_run_fixture.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string asciiGrid(int ncols, int nrows, const std::vector<double>& v) {
    std::ostringstream s;
    // The stream's default of six digits is enough for the values used here; 9999.5, which lies
    // just below a class limit, is written in full.
    s << "ncols " << ncols << "\nnrows " << nrows
      << "\nxllcorner 500000\nyllcorner 5200000\ncellsize 100\nnodata_value -9999\n";
    for (int r = 0; r < nrows; ++r) {
        // The list is counted from 0 row by row, while the matrices in the table count from 1:
        // v[0] ends up in [1][1].
        for (int c = 0; c < ncols; ++c) s << v[static_cast<size_t>(r * ncols + c)] << (c + 1 < ncols ? " " : "\n");
    }
    return s.str();
}

// The settings object of a control file in a fresh directory, then its spin-up settings.
struct HruRun : SettingsRun {
    spinupsettings su;
    HruRun() : SettingsRun(false) {}

    // grids: file name -> (identifier, values); zones.asc and dem.asc come as given.
    int run(int ncols, int nrows, const std::vector<double>& zones, const std::vector<double>& dem,
            const std::vector<std::tuple<std::string, std::string, std::vector<double>>>& grids,
            const std::string& spinUp) {
        write("zones.asc", asciiGrid(ncols, nrows, zones));
        write("dem.asc", asciiGrid(ncols, nrows, dem));
        // The section starts with the number of grids, followed by a line with file, identifier
        // and 0 for each; without extra grids it is just a 0.
        std::string list = std::to_string(grids.size()) + "\n";
        for (auto& [file, id, values] : grids) {
            write(file, asciiGrid(ncols, nrows, values));
            list += file + " " + id + " 0\n";
        }
        // The units are created inside the callback so that an error there, such as 1031, comes
        // back as the return value just like one from the initialisation. In that case su is not
        // assigned.
        return SettingsRun::run(BasicControlFile({{"[standard_grids]", list},
                                                  {"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\n"}},
                                                 spinUp),
                                [&] { su = ini->ReadSpinUpAndCreateHRUs(); });
    }
    // GetGridIndex answers 0 for an identifier it does not find, so this suits only grids that are
    // known to exist.
    gridmatrix grid(const char* id) const { return table.entries[ini->GetGridIndex(id, false)].grid; }
};

// Regions grid of a zone grid: 0 on its cells, nodata elsewhere.
std::vector<double> regionsOf(const std::vector<double>& zones) {
    std::vector<double> r(zones.size());
    for (size_t i = 0; i < zones.size(); ++i) r[i] = zones[i] == -9999 ? -9999 : 0;
    return r;
}

}  // namespace

// The number of units and the unit and master grids agree with an independent
// classification of the same grids (numpy).
TEST(HydrologicResponseUnits, AgreeWithAnIndependentClassification) {
    const int nc = 15, nr = 12;
    // The fixed seed repeats the same grids from run to run, but standard libraries may turn the
    // generator's numbers into different doubles, so a fixed unit count would not hold everywhere.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> zones, dem, slope, curv;
    for (int r = 0; r < nr; ++r)
        for (int c = 0; c < nc; ++c) {
            // Leaves out six cells in the top left corner, the lower part of the last column and a
            // single cell inside the basin.
            const bool out = (r + c < 3) || (c == nc - 1 && r > 6) || (r == 5 && c == 7);
            zones.push_back(out ? -9999 : 1 + (c > 7));
            // every basin cell has an elevation; the slope grid holds the class grids' holes
            dem.push_back(out ? -9999 : std::round(300 + 900 * u(rng)));
            // About one cell in twenty has no slope; the others get 0 to 40 with two decimals.
            slope.push_back(u(rng) < 0.05 ? -9999 : std::round(4000 * u(rng)) / 100);
            curv.push_back(std::round(-900 + 1800 * u(rng)) / 100);
        }
    HruRun h;
    ASSERT_EQ(h.run(nc, nr, zones, dem,
                    {{"slope.asc", "slope_angle", slope}, {"curv.asc", "curvature", curv},
                     {"regions.asc", "MPIRegions", regionsOf(zones)}},
                    "[SpinUp]\n1\n0\n3\n3\nslope_angle 5 none\nelevation_model 100 none\ncurvature 1.5 sqrt\n"),
              0)
        << h.console.str();
    // The section's first lines are the switch 1, the pre-spin-up 0, the repeat count 3 and the
    // number of classification grids, 3.
    EXPECT_EQ(h.su.spinUpSwitch, 1);
    EXPECT_EQ(h.su.repeatCount, 3);
    ASSERT_GT(h.su.hrus.size(), 10u);
    auto r = testsupport::Run(std::string(testsupport::Python()) + " " + PLUVO_SOURCE_DIR +
                              "/tests/settings/hru_check.py '" + h.tmp.path().string() +
                              "' zones.asc regions.asc All_HydrologicResponseUnits Master_HydrologicResponseUnits "
                              "slope.asc:5:none dem.asc:100:none curv.asc:1.5:sqrt");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The size less one leaves out the placeholder, and the line break keeps a count of 12 from
    // matching 123.
    EXPECT_NE(r.output.find("units " + std::to_string(h.su.hrus.size() - 1) + "\n"), std::string::npos) << r.output;
    // records: numbers in order, masters where the units first appear
    gridmatrix units = h.grid("HydrologicResponseUnits");
    gridmatrix master = h.grid("MasterHydrologicResponseUnits");
    for (size_t i = 1; i < h.su.hrus.size(); ++i) {
        const hrurecord& rec = h.su.hrus[i];
        EXPECT_EQ(rec.number, static_cast<int64_t>(i));
        EXPECT_EQ(units[rec.row][rec.column], static_cast<double>(i));
        EXPECT_EQ(master[rec.row][rec.column], static_cast<double>(i));
    }
    EXPECT_EQ(h.su.hrus[0].number, 0);
    EXPECT_EQ(h.su.hrus[0].key, "");
}

TEST(HydrologicResponseUnits, KeysAndClassLimits) {
    // One row of four cells, the last outside the basin, so the fourth value of a case must not
    // produce a key.
    const std::vector<double> zones = {1, 1, 1, -9999}, dem = {1234, 1234, 1234, 1234};
    struct Case {
        std::vector<double> a, b;
        std::string defs;
        int error;
        std::vector<std::string> keys;
    };
    // A class is the value divided by the width, rounded down: 14.9 / 5 gives 2, and -2.5 gives -3
    // and so shares a unit with -3. The key joins the classes, four characters and an apostrophe
    // each. With sqrt, -16 and 16 both give 4. The highest class is 9999: 9999.5 still fits, 10000
    // is error 1031. The last five cases are an unknown grid and faulty definitions.
    const std::vector<Case> cases = {
        // slope 12 at width 5, elevation 1234 at width 100
        {{12, 12, 14.9, 3}, {0, 0, 0, 0}, "2\nga 5 none\nelevation_model 100 none\n", 0, {"0002'0012'"}},
        // the square root of the absolute value; negative classes
        {{-16, 16, -3, 0}, {0, 0, 0, 0}, "1\nga 1 sqrt\n", 0, {"0004'", "0001'"}},
        {{-16, -3, -2.5, 0}, {0, 0, 0, 0}, "1\nga 1 none\n", 0, {"-016'", "-003'"}},
        // where the second grid has no value the key holds only the first class
        {{10, 10, 10, 10}, {1, -9999, 1, 1}, "2\nga 10 none\ngb 1 none\n", 0, {"0001'0001'", "0001'"}},
        // the first grid decides which cells take part
        {{-9999, 10, 10, 10}, {1, 1, 1, 1}, "1\nga 10 none\n", 0, {"0001'"}},
        {{9999, 9999.5, 0, 0}, {0, 0, 0, 0}, "1\nga 1 none\n", 0, {"9999'", "0000'"}},
        {{10000, 0, 0, 0}, {0, 0, 0, 0}, "1\nga 1 none\n", 1031, {}},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, "1\nnothere 1 none\n", 33, {}},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, "1\nga 1\n", 17, {}},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, "1\nga wide none\n", 17, {}},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, "1\nga 0 none\n", 17, {}},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, "2\nga 1 none\n", 17, {}},
    };
    for (const Case& c : cases) {
        HruRun h;
        const int err = h.run(4, 1, zones, dem,
                              {{"a.asc", "ga", c.a}, {"b.asc", "gb", c.b}, {"r.asc", "MPIRegions", regionsOf(zones)}},
                              "[SpinUp]\n1\n1\n2\n" + c.defs);
        EXPECT_EQ(err, c.error) << c.defs << h.console.str();
        if (err) continue;
        std::vector<std::string> keys;
        // Starts after the placeholder; the keys come in the order in which their units first
        // appear along the row.
        for (size_t i = 1; i < h.su.hrus.size(); ++i) keys.push_back(h.su.hrus[i].key);
        EXPECT_EQ(keys, c.keys) << c.defs;
        EXPECT_EQ(h.su.preSpinUp, 1);
        EXPECT_EQ(h.grid("HydrologicResponseUnits")[1][4], 0) << "outside the row extent";
    }
    HruRun big;
    EXPECT_EQ(big.run(4, 1, zones, dem, {{"a.asc", "ga", {10000, 0, 0, 0}}, {"r.asc", "MPIRegions", regionsOf(zones)}},
                      "[SpinUp]\n1\n0\n2\n1\nga 1 none\n"),
              1031);
    EXPECT_NE(big.console.str().find("Creating HRUs resulted in a re-classify result of 10000 for grid ga at row=1 and "
                                     "col=1. Only 10'000 Classes are allowed for each grid."),
              std::string::npos)
        << big.console.str();
}

// A given unit grid is renumbered in the order of its cells; nodata stays nodata and
// the input file is left as it was.
TEST(HydrologicResponseUnits, GivenGridIsRenumbered) {
    const std::vector<double> zones = {1, 1, 1, 1, 1}, dem = {1, 1, 1, 1, 1};
    // The first 7 becomes unit 1, 3 becomes 2, the second 7 is unit 1 again and 12 becomes 3. With
    // the placeholder that makes four records.
    const std::vector<double> given = {7, 3, 7, -9999, 12};
    HruRun h;
    ASSERT_EQ(h.run(5, 1, zones, dem, {{"hru.asc", "HydrologicResponseUnits", given}}, "[SpinUp]\n2\n0\n1\n0\n"), 0)
        << h.console.str();
    ASSERT_EQ(h.su.hrus.size(), 4u);
    gridmatrix units = h.grid("HydrologicResponseUnits");
    gridmatrix master = h.grid("MasterHydrologicResponseUnits");
    // The pointers cover columns 1 to 5, as the end pointer is one past the last.
    EXPECT_EQ(std::vector<double>(units[1] + 1, units[1] + 6), (std::vector<double>{1, 2, 1, -9999, 3}));
    // The master grid marks just the first cell of a unit, so the second cell with a 7 has nodata
    // here.
    EXPECT_EQ(std::vector<double>(master[1] + 1, master[1] + 6), (std::vector<double>{1, 2, -9999, -9999, 3}));
    // The key of a renumbered unit is its old number as text.
    EXPECT_EQ(h.su.hrus[1].key, "7");
    EXPECT_EQ(h.su.hrus[2].column, 2);
    EXPECT_EQ(ReadFile(h.tmp.file("hru.asc")), asciiGrid(5, 1, given));
    EXPECT_NE(ReadFile(h.tmp.file("All_HydrologicResponseUnits")).find("1\t2\t1\t-9999\t3"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(h.tmp.file("MasterHydrologicResponseUnits")));

    // With no classification grids listed, the units must come from a given grid; as none is
    // supplied, the run ends in error 1030.
    HruRun none;
    EXPECT_EQ(none.run(5, 1, zones, dem, {}, "[SpinUp]\n1\n0\n1\n0\n"), 1030);
    EXPECT_NE(none.console.str().find("standard grid with identifier HydrologicResponseUnits not found (Hydrologic "
                                      "Respond Units, HRU; used for SpinUp mode)"),
              std::string::npos);
}

TEST(HydrologicResponseUnits, SpinUpSectionValues) {
    const std::vector<double> zones = {1, 1}, dem = {1, 1};
    struct Case {
        std::string section;
        int error;
        int spinUp, pre, repeat;
    };
    // A missing section and a switch of 0 both leave all values at 0; the 1 and 5 after that
    // switch are not taken over. The other cases break one line at a time: switch, pre-spin-up,
    // repeat count, then a number of grids that is missing or negative.
    for (const Case& c : std::vector<Case>{{"", 0, 0, 0, 0},
                                           {"[SpinUp]\n0\n1\n5\n2\n", 0, 0, 0, 0},
                                           {"[SpinUp]\nx\n", 17, 0, 0, 0},
                                           {"[SpinUp]\n1\nx\n", 17, 0, 0, 0},
                                           {"[SpinUp]\n1\n0\nx\n", 17, 0, 0, 0},
                                           {"[SpinUp]\n1\n0\n1\n", 17, 0, 0, 0},
                                           {"[SpinUp]\n1\n0\n1\n-1\n", 17, 0, 0, 0}}) {
        HruRun h;
        EXPECT_EQ(h.run(2, 1, zones, dem, {}, c.section), c.error) << c.section << h.console.str();
        if (c.error) continue;
        EXPECT_EQ(h.su.spinUpSwitch, c.spinUp);
        EXPECT_EQ(h.su.preSpinUp, c.pre);
        EXPECT_EQ(h.su.repeatCount, c.repeat);
        // Only the placeholder is there, and index 0 in the next check means that no unit grid was
        // entered in the table.
        EXPECT_EQ(h.su.hrus.size(), 1u);
        EXPECT_EQ(h.ini->GetGridIndex("HydrologicResponseUnits", false), 0);
    }
}
