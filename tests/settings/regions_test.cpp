// Regression regions with their weights, and the process regions with the river links.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "settings/defaultini.h"
#include "settings_run_fixture.h"
#include "test_support.h"

using testsupport::BasicControlFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Calls cell with row and column counted from 1, row 1 first in the file. The stream keeps its
// default six significant digits, enough for the values used here, the largest being 100 * 30 + 36
// = 3036, but a longer number would be rounded.
std::string Grid(int ncols, int nrows, double cs, const std::function<double(int, int)>& cell) {
    std::ostringstream s;
    s << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 0\nyllcorner 0\ncellsize " << cs
      << "\nnodata_value -9999\n";
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) s << cell(r, c) << (c < ncols ? " " : "\n");
    return s.str();
}

// Runs the initialisation on grids that a test describes as functions of row and column. Passing
// false to the base keeps the small 4 x 3 grids out of the directory, because run writes its own
// z.asc and d.asc in the size the test asks for.
struct Init : SettingsRun {
    Init() : SettingsRun(false) {}

    // Zone grid z.asc, elevation d.asc and the given further grids (file, identifier, cells).
    int run(int ncols, int nrows, double cs, const std::function<double(int, int)>& zone,
            const std::vector<std::tuple<std::string, std::string, std::function<double(int, int)>>>& grids,
            const std::string& distance, const std::string& extra = "") {
        write("z.asc", Grid(ncols, nrows, cs, zone));
        // The elevation encodes the cell's place: row 5, column 3 gives 503.
        // RiverLinksAndRunLengthRows relies on this to check that a link cell carries the
        // elevation of its own row and column. Below 100 columns no two cells share a value.
        write("d.asc", Grid(ncols, nrows, cs, [](int r, int c) { return 100.0 * r + c; }));
        // The section body starts with the number of entries, so an empty grids list still gives a
        // valid "0" line.
        std::string list = std::to_string(grids.size()) + "\n";
        for (auto& [file, id, cell] : grids) {
            write(file, Grid(ncols, nrows, cs, cell));
            list += file + " " + id + " 0\n";
        }
        std::vector<std::pair<std::string, std::string>> replace = {
            {"[zone_grid]", "z.asc\n"}, {"[elevation_model]", "d.asc\n"}, {"[standard_grids]", list}};
        // The text goes in as given, so the error cases can hand over something that is not a
        // number. Callers supply the line end themselves.
        replace.emplace_back("[region_transition_distance]", distance);
        // The qualified name is needed because this run hides the base's overloads. The base
        // changes into the test directory, which is why the bare file names above resolve, and
        // returns the thrown error code or 0.
        return SettingsRun::run(BasicControlFile(replace, extra));
    }
    // Hides the base's grid so that a missing identifier gives null, which the tests use to check
    // that a grid was not created.
    gridmatrix grid(const char* id) const { return optionalGrid(id); }
};

// Captures v by value, so the returned function stays usable after this call has ended.
auto Everywhere(double v) {
    return [v](int, int) { return v; };
}

}  // namespace

TEST(RegionWeights, OneRegionWithoutRegionGrid) {
    Init s;
    ASSERT_EQ(s.run(5, 4, 100, [](int r, int c) { return r == 1 && c == 5 ? -9999 : 1; }, {}, "300\n"), 0)
        << s.console.str();
    EXPECT_EQ(s.ini->Regions().count, 1);
    // The table is indexed by region code and gives the region's index from 1; 0 marks a code that
    // does not occur. Without a region grid the domain is one region with code 1.
    EXPECT_EQ(s.ini->Regions().codeToIndex, (std::vector<int32_t>{0, 1}));
    gridmatrix w1 = s.grid("regression_weights1"), own = s.grid("regression_regions");
    ASSERT_TRUE(w1 && own);
    EXPECT_EQ(s.grid("regression_regions2"), nullptr);
    EXPECT_EQ(s.grid("regression_weights3"), nullptr);
    EXPECT_EQ(own[2][3], 1);
    // The same nodata cell differs between the two grids: the created region grid holds nodata
    // there, the weight grid 0.
    EXPECT_EQ(own[1][5], NODATA);
    EXPECT_EQ(w1[2][3], 1);
    EXPECT_EQ(w1[1][5], 0);  // outside the row extents: not visited
    // only the weights are written, named after the created region grid
    EXPECT_TRUE(s.exists("z.$w1"));
    EXPECT_FALSE(s.exists("z.$r1"));
    const regionrecord& r1 = s.ini->Regions().records[1];
    EXPECT_EQ(r1.cellCount, 19);
    EXPECT_NEAR(r1.meanRowExact, (5 * (1 + 2 + 3 + 4) - 1) / 19.0, 1e-12);
    // The row sum is 5 * 10 - 1 = 49, so the exact mean is 49 / 19 = 2.58. The integer mean is cut
    // off to 2, where rounding would give 3.
    EXPECT_EQ(r1.meanRow, 2);
    EXPECT_NE(s.console.str().find("MakeRegionWeightGrids..."), std::string::npos);
    EXPECT_NE(s.console.str().find("generating region weight grids"), std::string::npos);
    ModelSettings m;
    s.ini->GetSettings(m);
    // The settings receive a pointer to the table inside the defaultini object, not a copy, so
    // that object has to outlive their use of it.
    EXPECT_EQ(m.regions, &s.ini->Regions());
}

TEST(RegionWeights, TwoRegionsBlendAcrossTheBorder) {
    // Columns 1-15 region 4, 16-30 region 9; transition distance 10 cells.
    for (auto [distance, blended] : std::vector<std::pair<std::string, bool>>{{"1000\n", true}, {"0\n", false}}) {
        Init s;
        ASSERT_EQ(s.run(30, 3, 100, Everywhere(1), {{"reg.asc", "regression_regions", [](int, int c) { return c <= 15 ? 4 : 9; }}},
                        distance),
                  0)
            << s.console.str();
        gridmatrix w1 = s.grid("regression_weights1"), w2 = s.grid("regression_weights2"),
                   r2 = s.grid("regression_regions2");
        // The second weight and region grids are expected for both distances: having two regions
        // is enough to create them, even when no cell blends.
        ASSERT_TRUE(w1 && w2 && r2);
        EXPECT_EQ(s.grid("regression_regions3"), nullptr);
        EXPECT_EQ(s.ini->Regions().count, 2);
        if (!blended) {
            // distance 0 becomes 0.01: the circle holds the cell alone
            EXPECT_EQ(s.ini->Regions().transitionDistance, 0.01);
            for (int c = 1; c <= 30; ++c) EXPECT_EQ(w1[2][c], 1) << c;
            continue;
        }
        // nearest cell of the other region 1 cell away: 0.55 / 0.45
        EXPECT_DOUBLE_EQ(w1[2][15], 0.55);
        EXPECT_DOUBLE_EQ(w2[2][15], 0.45);
        EXPECT_EQ(r2[2][15], 9);
        EXPECT_DOUBLE_EQ(w1[2][16], 0.55);
        // Across the border the roles swap: column 16 belongs to region 9, so its second region is
        // 4.
        EXPECT_EQ(r2[2][16], 4);
        // Both blended values fit 0.5 + d / 20, with d the distance in cells and 10 cells of
        // transition: d = 1 gives 0.55, d = 6 gives 0.8.
        EXPECT_DOUBLE_EQ(w1[2][10], 0.8);  // 6 cells away
        // beyond the transition distance: own region only, no second region
        EXPECT_EQ(w1[2][1], 1);
        EXPECT_EQ(w2[2][1], 0);
        EXPECT_EQ(r2[2][1], 0);
        EXPECT_TRUE(s.exists("reg.$w1"));
        EXPECT_TRUE(s.exists("reg.$r2"));
        EXPECT_TRUE(s.exists("reg.$w2"));
    }
}

TEST(RegionWeights, ManyRegionsGiveWeightsThatSumToOne) {
    // Four quadrants (codes 12, 3, 9, 5) and a strip of code 7, with holes in the domain.
    auto region = [](int r, int c) -> double {
        // Tested first so that the strip cuts through the quadrants of codes 3 and 5. More than
        // two regions then lie within the 8 cells of transition (400 / 50), which the third weight
        // needs.
        if (c == 20 && r > 10) return 7;
        if (r <= 15) return c <= 18 ? 12 : 3;
        return c <= 18 ? 9 : 5;
    };
    auto zone = [](int r, int c) -> double { return (r + c) % 11 == 0 || (r == 1 && c < 4) ? -9999 : 1; };
    Init s;
    ASSERT_EQ(s.run(36, 30, 50, zone, {{"reg.asc", "regression_regions", region}}, "400\n"), 0) << s.console.str();
    const regiontable& t = s.ini->Regions();
    ASSERT_EQ(t.count, 5);
    EXPECT_EQ(t.largestCode, 12);
    // Indices follow ascending codes, not the order in the grid: 3, 5, 7, 9, 12 become 1 to 5.
    // Code 4 lies in the table's range but does not occur, hence 0.
    EXPECT_EQ(t.codeToIndex[3], 1);
    EXPECT_EQ(t.codeToIndex[12], 5);
    EXPECT_EQ(t.codeToIndex[4], 0);
    gridmatrix w[3] = {s.grid("regression_weights1"), s.grid("regression_weights2"), s.grid("regression_weights3")};
    gridmatrix reg[3] = {s.grid("regression_regions"), s.grid("regression_regions2"), s.grid("regression_regions3")};
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(w[k] && reg[k]) << k;
    int blended = 0, three = 0;
    for (int r = 1; r <= 30; ++r) {
        // First and last data column of the row; 0 can mean "none yet" because columns start at 1.
        // In row 1 columns 1 to 3 are nodata and column 4 is first, so those three expect 0, while
        // the hole at column 10 expects nodata.
        int first = 0, last = 0;
        for (int c = 1; c <= 36; ++c)
            if (zone(r, c) != NODATA) {
                if (!first) first = c;
                last = c;
            }
        for (int c = 1; c <= 36; ++c) {
            if (zone(r, c) == NODATA) {
                // nodata inside the row extents, untouched 0 outside them
                const double expect = c > first && c < last ? NODATA : 0;
                for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k][r][c], expect) << r << "," << c;
                continue;
            }
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(w[k][r][c], 0) << r << "," << c << " weight " << k + 1;
                EXPECT_LE(w[k][r][c], 1) << r << "," << c << " weight " << k + 1;
                sum += w[k][r][c];
            }
            EXPECT_NEAR(sum, 1, 1e-12) << r << "," << c;
            // other regions are real codes different from the own one, or 0
            for (int k = 1; k < 3; ++k) {
                const double v = reg[k][r][c];
                // A 0 means no further region and is accepted before the table lookup. Any other
                // value must have an index above 0, which proves that the code occurs in the
                // region grid.
                EXPECT_TRUE(v == 0 || (v != reg[0][r][c] && t.codeToIndex[static_cast<size_t>(v)] > 0)) << v;
            }
            if (w[0][r][c] < 1) ++blended;
            if (w[2][r][c] > 0) ++three;
        }
    }
    // These lower bounds keep the test meaningful: weights of 1, 0, 0 everywhere would also pass
    // the range and sum checks.
    EXPECT_GT(blended, 100);
    EXPECT_GT(three, 10);
}

TEST(RegionWeights, Errors) {
    struct Case {
        std::function<double(int, int)> region;  // null: no region grid
        std::string distance;
        int error;
        const char* text;
    };
    // The first grid numbers its 8 x 4 cells from 1 to 32, two more than allowed. The next two
    // spoil a single cell inside the domain, with 0 and with nodata, and both expect the same
    // error code.
    const std::vector<Case> cases = {
        {[](int r, int c) { return 1 + (r - 1) * 8 + (c - 1); }, "100\n", 4, "too much zones in reg.asc, (max. 30)!"},
        {[](int r, int c) { return r == 2 && c == 3 ? 0 : 1; }, "100\n", 3,
         "invalid region code in reg.asc!\n (codes has to be between 1 and 32767)!"},
        {[](int r, int c) { return r == 2 && c == 3 ? -9999 : 1; }, "100\n", 3, "invalid region code"},
        {nullptr, "<omit>", 17, "[region_transition_distance]"},
        {nullptr, "far\n", 17, "transition distance (if or if not using a region grid) "},
    };
    for (const Case& k : cases) {
        // A fresh object for each case, since the console text accumulates and a message from an
        // earlier case could satisfy the search.
        Init s;
        std::vector<std::tuple<std::string, std::string, std::function<double(int, int)>>> grids;
        if (k.region) grids.emplace_back("reg.asc", "regression_regions", k.region);
        EXPECT_EQ(s.run(8, 4, 10, Everywhere(1), grids, k.distance), k.error) << k.text;
        EXPECT_NE(s.console.str().find(k.text), std::string::npos) << s.console.str();
    }
    // 30 regions are accepted
    Init ok;
    // The same 32 codes as in the failing case, but the zone grid masks row 4, columns 7 and 8,
    // which hold codes 31 and 32. Regions outside the domain therefore do not count towards the
    // limit.
    ASSERT_EQ(ok.run(8, 4, 10, [](int r, int c) { return r == 4 && c > 6 ? -9999 : 1; },
                     {{"reg.asc", "regression_regions", [](int r, int c) { return 1 + (r - 1) * 8 + (c - 1); }}}, "100\n"),
              0)
        << ok.console.str();
    EXPECT_EQ(ok.ini->Regions().count, 30);
}

TEST(ProcessRegions, WithoutRiverLinks) {
    Init s;
    auto zone = [](int r, int c) { return r == 2 && c == 2 ? -9999 : 1; };
    ASSERT_EQ(s.run(4, 3, 10, zone, {}, "10\n"), 0) << s.console.str();
    gridmatrix regions = s.grid("MPIRegions"), halo = s.table.entries[s.ini->GetGridIndex("MPIHalo", false)].grid;
    ASSERT_TRUE(regions && halo);
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            // Without river links the data cells belong to process 0 and nodata cells stay nodata.
            // The halo grid is nodata throughout.
            EXPECT_EQ(regions[r][c], zone(r, c) == 1 ? 0 : NODATA);
            EXPECT_EQ(halo[r][c], NODATA);
        }
    }
    EXPECT_EQ(s.ini->mpiRegions, regions);
    const processregionlists& p = s.ini->ProcessRegionLists();
    EXPECT_EQ(p.cellsPerInstance, (std::vector<int64_t>{11}));
    EXPECT_TRUE(p.riverLinks.empty());
    EXPECT_TRUE(p.firstFurther.empty());
    ModelSettings m;
    s.ini->GetSettings(m);
    EXPECT_EQ(m.processRegions, &p);
    EXPECT_EQ(m.firstRow, 1);
    EXPECT_EQ(m.lastRow, 3);
    EXPECT_NE(s.console.str().find("MPI regular cells: 11\nMPI river cells: 0"), std::string::npos);
}

TEST(ProcessRegions, RiverLinksAndRunLengthRows) {
    // Row 1 holds nodata, nodata, data x 3, nodata; row 2 alternates data and nodata over the
    // whole width; link 2 has 7 cells, links 4 and 9 five each; 0 and negative values are regular.
    const int nc = 6, nr = 6;
    auto zone = [](int r, int c) -> double {
        if (r == 1) return c >= 3 && c <= 5 ? 1 : -9999;
        if (r == 2) return c % 2 == 1 ? 1 : -9999;
        return 1;
    };
    // The ids appear from top to bottom as 9, 4, 2, so the ascending order expected below shows
    // that the lists are sorted by id and not by first occurrence.
    auto links = [](int r, int c) -> double {
        if (r == 3) return c <= 5 ? 9 : 0;
        if (r == 4) return c <= 5 ? 4 : -3;
        if (r == 5) return 2;
        if (r == 6 && c == 1) return 2;
        return r == 1 ? 0 : -9999;
    };
    Init s;
    ASSERT_EQ(s.run(nc, nr, 10, zone, {{"links.asc", "river_links", links}}, "10\n"), 0) << s.console.str();
    const processregionlists& p = s.ini->ProcessRegionLists();
    ASSERT_EQ(p.riverLinks.size(), 3u);
    EXPECT_EQ(p.riverLinks[0].linkId, 2);
    EXPECT_EQ(p.riverLinks[1].linkId, 4);
    EXPECT_EQ(p.riverLinks[2].linkId, 9);
    EXPECT_EQ(p.riverLinks[0].cellCount, 7);
    const auto& cells = p.riverLinks[0].GetCells();
    ASSERT_EQ(cells.size(), 7u);
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].position, static_cast<int>(i));
        EXPECT_EQ(cells[i].row, i < 6 ? 5 : 6);  // row-major order
        EXPECT_EQ(cells[i].elevation, 100.0 * cells[i].row + cells[i].column);
        EXPECT_EQ(cells[i].region, 0);
    }
    EXPECT_EQ(p.riverLinks[0].GetLastCell().column, 1);
    ASSERT_EQ(p.linkCellsByInstance.size(), 1u);
    // 7 + 5 + 5 cells, one link after the other by ascending id, so entry 0 belongs to link 2 and
    // entry 16 to link 9.
    ASSERT_EQ(p.linkCellsByInstance[0].size(), 17u);
    EXPECT_EQ(p.linkCellsByInstance[0][0].linkId, 2);
    EXPECT_EQ(p.linkCellsByInstance[0][16].linkId, 9);
    EXPECT_EQ(p.linkCellsByRegion[0].size(), 17u);
    EXPECT_EQ(p.cellsPerInstance, (std::vector<int64_t>{3 + 3 + 24}));
    // The 30 data cells less the 17 link cells leave 13: three each in rows 1 and 2, one each in
    // rows 3 and 4, five in row 6.
    EXPECT_NE(s.console.str().find("MPI regular cells: 13\nMPI river cells: 17"), std::string::npos);
    EXPECT_NE(s.console.str().find(" + link cells: 7 for river link 2"), std::string::npos);

    gridmatrix helper = s.ini->mpiHelper;
    ASSERT_EQ(helper, s.grid("MPIHelper"));
    const double N = NODATA;
    // A row is run-length coded from element 0: the count of leading nodata cells, then pairs of
    // value and run length. Row 1 reads 2 nodata, 3 cells of process 0, 1 nodata. The alternating
    // row 2 is the longest case, with 1 + 2 * 6 elements and a closing 0, which fills the 2 * nc +
    // 2 read here.
    std::vector<double> row1(helper[1], helper[1] + 2 * nc + 2), row2(helper[2], helper[2] + 2 * nc + 2);
    EXPECT_EQ(row1, (std::vector<double>{2, 0, 3, N, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(row2, (std::vector<double>{0, 0, 1, N, 1, 0, 1, N, 1, 0, 1, N, 1, 0}));
    // Row 3 is a single run of 6 although five of its cells are link cells: links do not break a
    // run.
    EXPECT_EQ(std::vector<double>(helper[3], helper[3] + 4), (std::vector<double>{0, 0, 6, 0}));
}

TEST(ProcessRegions, FullRegistry) {
    Init s;
    // 997 listed grids plus the zone and elevation grids take 999 places, so creating the process
    // regions fails at position 1000, as the message checked below says.
    std::string list = "997\n";
    // The identifiers differ by their number. The shared x.asc is not written by this test, yet
    // the expected error is the full registry.
    for (int i = 0; i < 997; ++i) list += "x.asc g" + std::to_string(i) + " 0\n";
    WriteFile(s.tmp.file("z.asc"), Grid(2, 2, 10, Everywhere(1)));
    WriteFile(s.tmp.file("d.asc"), Grid(2, 2, 10, Everywhere(1)));
    WriteFile(s.tmp.file("c.ctl"), BasicControlFile({{"[zone_grid]", "z.asc\n"},
                                                     {"[elevation_model]", "d.asc\n"},
                                                     {"[standard_grids]", list}}));
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(s.tmp.path());
    int code = 0;
    try {
        int err = 0;
        s.ini = std::make_unique<defaultini>(&err, &s.ms, "c.ctl", nullptr, 200, 2, &s.table);
        bool done = false;
        while (!done) s.ini->InitStep(&done);
    } catch (int c) {
        // InitStep reports a failure by throwing an int, which also ends the loop. If nothing is
        // thrown, code stays 0 and the check for 12 fails.
        code = c;
    }
    // The working directory belongs to the whole process, so it is put back before the checks and
    // before later tests run.
    std::filesystem::current_path(old);
    EXPECT_EQ(code, 12);
    EXPECT_NE(s.console.str().find("when trying to create MPI-Regions: no free grid found in memory (at position 1000)"),
              std::string::npos)
        << s.console.str();
}
