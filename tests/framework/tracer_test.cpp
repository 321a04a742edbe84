// Tracer bookkeeping of the sub-model base: mixing formulas and the per-tracer grids,
// registry entries and statistics files.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "framework/teilmodellklasse.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Passes everything through to the base and fixes its last constructor argument at 1, so the tests
// exercise the base's tracer code without adding behaviour of their own.
class tracermodule : public teilmodellklasse {
public:
    tracermodule(messagestream* m, const char* name, const ModelSettings& s, gridtable* t)
        : teilmodellklasse(m, name, s, t, 1) {}
};

// Has to equal the NODATA_value in the stored grid of the start-state test, since stored cells,
// zone cells and storage cells are all compared with this one value.
constexpr double ND = -9999.0;

// A 3 x 4 domain with zones 3 and 5 and two nodata cells, a module "snow_model" with a
// daily interval, and two tracers: "no3" (stable, statistics on) and "tri" (half-life
// one day, statistics off).
struct Fixture {
    // The order of tmp, console and ms matters: ms is built from a path in tmp and a pointer to
    // console, and members are destroyed in reverse order, so both outlive it.
    TempDir tmp;
    std::ostringstream console;
    messagestream ms{tmp.file("diag.xml"), 4, &console};
    gridtable table;
    zonetable zones;
    std::vector<rowextent> extents;
    ModelSettings settings;
    memory_handling mem;
    gridmatrix zoneGrid = nullptr;
    // Tracers count from 1, so three records hold two tracers and element 0 stays unused.
    std::vector<tracerrecord> tracers{3};
    statisticdescriptortable descriptors;
    std::unique_ptr<tracermodule> module;

    Fixture() {
        // Two zones need three records because codeToIndex gives 0 for codes that are no zone.
        // Code 3 leads to record 1 and code 5 to record 2; record 0 gets a share of its own that
        // belongs to neither.
        zones.count = 2;
        zones.largestCode = 5;
        zones.records.resize(3);
        zones.records[0].code = 1;
        zones.records[0].share = 0.01;
        zones.records[1].code = 3;
        zones.records[1].share = 0.6;
        zones.records[2].code = 5;
        zones.records[2].share = 0.4;
        zones.codeToIndex = {0, 0, 0, 1, 0, 2};
        extents.assign(4, rowextent{1, 4});
        // Both indices of the matrix start at 1, while the codes array below starts at 0, hence
        // the r - 1 and c - 1 in the copy.
        zoneGrid = mem.matrix(1, 3, 1, 4, 0);
        const double codes[3][4] = {{3, 3, 5, ND}, {3, 5, 5, 5}, {ND, 3, 3, 5}};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) zoneGrid[r][c] = codes[r - 1][c - 1];
        // The zone grid takes entry 1, so the first entry a set-up can claim is 2. The index
        // checks in the tests rest on this.
        gridtableentry& e = table.entries[1];
        e.grid = zoneGrid;
        e.inUse = true;
        e.identifier = "[zone_grid]";
        e.fileName = tmp.file("zones.asc");

        settings.controlFile = tmp.file("control.txt");
        settings.zones = &zones;
        settings.extents = &extents;
        settings.ncols = 4;
        settings.nrows = 3;
        settings.lastRow = 3;
        settings.cellsize = 1000;
        settings.outputList = {3, 5};

        tracerrecord& a = tracers[1];
        a.name = "no3";
        a.half_time = -9999;
        a.path = tmp.file("");
        // Four letters on purpose: the file name expected later ends in "sta", which shows that
        // the extension is cut to three.
        a.statext = "stat";
        a.gridext = "grd";
        a.statcode = 2001;
        a.gridcode = 21;
        tracerrecord& b = tracers[2];
        b.name = "tri";
        b.radioactive = 1;
        b.half_time = 1;
        b.path = tmp.file("");
        b.statext = "sta";
        b.gridext = "asc";
        b.statcode = 1000;
    }
    // The tracers go first, while the module and the table still exist, and the zone grid last,
    // because table entry 1 points to it. Tests that have already released their tracers come
    // through here too, so a repeated release must do no harm.
    ~Fixture() {
        if (module) module->ReleaseTracers();
        module.reset();
        mem.free_matrix(zoneGrid, 1, 3, 1, 4);
    }
    // Changes to settings or to the table belong before this call, changes to the module between
    // it and init(). The interval of 1440 minutes is one day, which the expected decay factor
    // depends on.
    tracermodule& make() {
        module = std::make_unique<tracermodule>(&ms, "snow_model", settings, &table);
        module->timeInterval = 1440;
        return *module;
    }
    // Needs make() first, as it uses module unchecked. The error code starts at -1, so a result of
    // 0 proves that InitTracers set it.
    int init(int count = 2) {
        int err = -1;
        module->InitTracers(&err, count, tracers.data(), descriptors.data(), descriptors.usable());
        return err;
    }
    // Both ends are included, and nothing happens when from is greater than to. The entries get no
    // grid, so a test can tell them from entries the set-up filled.
    void occupy(int from, int to) {
        for (int i = from; i <= to; ++i) {
            table.entries[i].inUse = true;
            table.entries[i].identifier = "used_" + std::to_string(i);
        }
    }
};

}  // namespace

TEST(TracerMixing, MixingConservesMass) {
    Fixture f;
    tracermodule& m = f.make();
    struct Case {
        double c1, c2, w1, w2;
    };
    // The cases include a zero concentration, a zero amount of water on either side, and amounts
    // six orders of magnitude apart. The tolerance scales with the total mass for that reason.
    for (const Case& c : std::vector<Case>{{10, 2, 30, 10}, {5, 0, 2.5, 7.5}, {1.25, 8, 0, 4}, {3, 4, 6, 0},
                                           {0.4, 900, 1e-3, 2e3}}) {
        const double mix = m.MixConcentrations(c.c1, c.c2, c.w1, c.w2);
        EXPECT_NEAR(m.GetTracerMass(mix, c.w1 + c.w2), m.GetTracerMass(c.c1, c.w1) + m.GetTracerMass(c.c2, c.w2),
                    1e-12 * (c.c1 * c.w1 + c.c2 * c.w2))
            << c.c1 << " " << c.c2 << " " << c.w1 << " " << c.w2;
    }
    EXPECT_DOUBLE_EQ(m.MixConcentrations(10, 2, 30, 10), 8.0);  // (300 + 20) / 40
    EXPECT_EQ(m.MixConcentrations(7, 9, 0, 0), 0.0);            // no water, no concentration

    // Water leaving without the tracer (evaporation) keeps its mass in what stays.
    const double c = m.EnrichConcentration(4, 10, 2.5);
    EXPECT_DOUBLE_EQ(c, 40.0 / 7.5);
    EXPECT_DOUBLE_EQ(m.GetTracerMass(c, 10 - 2.5), m.GetTracerMass(4, 10));
    // All the water leaves, so the remainder to divide by is zero; the result is 0 instead of
    // infinity.
    EXPECT_EQ(m.EnrichConcentration(4, 3, 3), 0.0);
}

TEST(TracerBookkeeping, SetUpMakesGridsStatisticsAndDecayAndReleaseFreesThem) {
    Fixture f;
    tracermodule& m = f.make();
    ASSERT_EQ(f.init(), 0) << f.console.str();
    // Two tracers and the unused element 0.
    ASSERT_EQ(m.tracerStates.size(), 3u);

    const auto& s1 = m.tracerStates[1];
    // The name is the tracer's name, the first five characters of the module name and the
    // extension: "no3" + "snow_" + ".sta".
    EXPECT_EQ(s1.statisticFileName, f.tmp.file("no3snow_.sta"));
    EXPECT_EQ(s1.gridFileName, f.tmp.file("no3snow_.grd"));
    EXPECT_EQ(m.tracerStates[2].gridFileName, f.tmp.file("trisnow_.asc"));

    // Statistics file of tracer 1 with its header; tracer 2's statistic is off.
    const std::string text = ReadFile(s1.statisticFileName);
    EXPECT_NE(text.find("YY\tMM\tDD\tHH\t\"3\"\t\"5\"\ttot_average\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tracer concentration for tracer 1 (no3) _submodel:snow_model\n"), std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::exists(m.tracerStates[2].statisticFileName));
    // Descriptors count from 0, unlike tracers. Tracer 2 has its statistic off and leaves the next
    // one unclaimed.
    ASSERT_NE(f.descriptors[0].currentValues, nullptr);
    EXPECT_EQ(f.descriptors[1].currentValues, nullptr);
    // The accumulators follow the order of the zone records, so index 1 is code 3 and index 2
    // carries the share of code 5.
    EXPECT_EQ(s1.zoneAccumulators[1].code, 3);
    EXPECT_EQ(s1.zoneAccumulators[2].share, 0.4);

    // Registry: storage grid written by the tracer's gridcode, flux grid never, both
    // under the same file name.
    for (int i = 1; i <= 2; ++i) {
        const auto& s = m.tracerStates[i];
        const std::string n = std::to_string(i);
        EXPECT_EQ(m.GetGridIndex(("concstor_tracer_" + n + "_snow_model").c_str(), false), s.storageGridIndex);
        EXPECT_EQ(m.GetGridIndex(("concflux_tracer_" + n + "_snow_model").c_str(), false), s.fluxGridIndex);
        const gridtableentry& st = f.table.entries[s.storageGridIndex];
        const gridtableentry& fl = f.table.entries[s.fluxGridIndex];
        EXPECT_EQ(st.grid, s.storageGrid);
        EXPECT_EQ(fl.grid, s.fluxGrid);
        EXPECT_EQ(fl.fileName, st.fileName);
        EXPECT_EQ(fl.units + fl.tens, 0);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                // Storage takes nodata from the zone grid, here at (1,4) and (3,1), whereas the
                // flux grid starts at 0 in those cells as well.
                EXPECT_EQ(s.storageGrid[r][c], f.zoneGrid[r][c] == ND ? ND : 0.0) << r << "," << c;
                EXPECT_EQ(s.fluxGrid[r][c], 0.0);
            }
    }
    // The gridcode 21 is split into its digits: units 1, tens 2.
    EXPECT_EQ(f.table.entries[s1.storageGridIndex].units, 1);
    EXPECT_EQ(f.table.entries[s1.storageGridIndex].tens, 2);
    // Each tracer takes its storage entry and then its flux entry: 2 and 3 for tracer 1, 4 and 5
    // for tracer 2.
    EXPECT_EQ(m.tracerStates[1].storageGridIndex, 2);  // first free entries, in order
    EXPECT_EQ(m.tracerStates[2].fluxGridIndex, 5);

    // Half-life of one day over a daily step halves the amount; a stable tracer keeps it.
    EXPECT_NEAR(f.tracers[2].decayFactor, 0.5, 1e-10);
    EXPECT_NEAR(m.tracerStates[2].decayFactor, 0.5, 1e-10);
    // A stable tracer has 0 in its record but 1 in the module's state, the factor that leaves an
    // amount unchanged.
    EXPECT_EQ(f.tracers[1].decayFactor, 0.0);
    EXPECT_EQ(m.tracerStates[1].decayFactor, 1.0);

    m.ReleaseTracers();
    for (int i = 2; i <= 5; ++i) EXPECT_FALSE(f.table.entries[i].inUse) << i;
    EXPECT_EQ(m.tracerStates[1].storageGrid, nullptr);
    EXPECT_EQ(m.tracerStates[1].statistic, nullptr);
    m.ReleaseTracers();  // a second release does nothing
    // Entry 1 was not made by the module, so releasing the tracers must leave it in use.
    EXPECT_TRUE(f.table.entries[1].inUse);
}

TEST(TracerBookkeeping, NoTracersMakeNothing) {
    Fixture f;
    tracermodule& m = f.make();
    EXPECT_EQ(f.init(0), 0);
    EXPECT_TRUE(m.tracerStates.empty());
    m.ReleaseTracers();
    EXPECT_EQ(m.FirstFreeGridIndex(), 2);
}

TEST(TracerBookkeeping, FailuresComeBackAsErrorCodes) {
    struct Case {
        const char* what;
        int usedTo;                 // registry entries 2..usedTo taken before the set-up
        std::vector<int> outputList;
        int error;
        const char* message;
    };
    // With 998 entries used, the storage grid still gets 999 and the flux grid fails; with 999
    // used, the storage grid already fails, with another message. Code 7 lies beyond the largest
    // zone code, 5.
    for (const Case& c : std::vector<Case>{
             {"flux grid would need entry 1000", 998, {3, 5}, 12, "no free grid in memory"},
             {"registry full", 999, {3, 5}, 12, "no free grid left. Please contact the author"},
             {"output-list code without a zone", 1, {3, 7}, 1, "output list which no zone exists for (7)"},
         }) {
        Fixture f;
        f.occupy(2, c.usedTo);
        f.settings.outputList = c.outputList;
        tracermodule& m = f.make();
        EXPECT_EQ(f.init(1), c.error) << c.what;
        EXPECT_NE(f.console.str().find(c.message), std::string::npos) << c.what << "\n" << f.console.str();
        m.ReleaseTracers();
        // A failed set-up must give back what it had taken: in the first case entry 999 is free
        // again. With the registry full, the result is 1000, one past the last entry that can be
        // used.
        EXPECT_EQ(m.FirstFreeGridIndex(), c.usedTo == 999 ? 1000 : c.usedTo + 1) << c.what;
    }
}

// The flux entry is searched for, not assumed to follow the storage entry: storage gets 4, 5 is
// taken, so flux gets 6.
TEST(TracerBookkeeping, FluxGridNeverTakesAnOccupiedEntry) {
    Fixture f;
    f.occupy(2, 3);
    f.occupy(5, 5);
    tracermodule& m = f.make();
    ASSERT_EQ(f.init(1), 0);
    EXPECT_EQ(m.tracerStates[1].storageGridIndex, 4);
    EXPECT_EQ(m.tracerStates[1].fluxGridIndex, 6);
    EXPECT_EQ(f.table.entries[5].identifier, "used_5");
    EXPECT_EQ(f.table.entries[5].grid, nullptr);
}

TEST(TracerBookkeeping, StartStateModeOneReadsStoredGridAndFillsHoles) {
    Fixture f;
    // Stored concentrations of tracer 1 with a hole where zone 5 has data at row 2, column 4.
    WriteFile(f.tmp.file("no3snow_.grd"),
              "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n"
              "1 2 3 -9999\n4 5 6 -9999\n-9999 7 8 9\n");
    tracermodule& m = f.make();
    // Has to be set before init(), which reads the stored file; the file must bear exactly the
    // grid name that the set-up composes for tracer 1.
    m.startStateMode = 1;
    ASSERT_EQ(f.init(1), 0) << f.console.str();
    gridmatrix g = m.tracerStates[1].storageGrid;
    EXPECT_EQ(g[1][2], 2.0);
    EXPECT_EQ(g[3][4], 9.0);
    EXPECT_EQ(g[1][4], ND);  // outside the zones: stays nodata
    // The cell to the south, with 9, is just as near as the western one with 6, so this also pins
    // down which of two equal neighbours wins.
    EXPECT_EQ(g[2][4], 6.0);  // from the nearest stored cell, west of the hole
}
