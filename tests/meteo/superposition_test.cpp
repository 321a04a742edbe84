// Regional superposition: the per-region mixture of grids near and far from region
// borders, the nodata rule, the checks of region lists and weights, and whole runs
// whose superposed grids are compared with numpy's weighted sum of the written inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "meteo/regional_superposition.h"
#include "meteo_fixture.h"
#include "settings/regions.h"
#include "test_support.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

using cellfn = std::function<double(int, int)>;

// A 3 x 3 domain (cell (3,3) outside) with regionCount regions coded 10, 20, 30 (own
// region 10 in columns 1 and 2, the last region in column 3), the region and weight
// grids the settings object would make, and inputs A and B.
struct SuperposedDomain {
    // An empty a or b converts to false, so that grid gets its default formula further down. Only
    // cell (3,3) is masked; the elevation is 0 throughout.
    explicit SuperposedDomain(int regionCount, cellfn a = {}, cellfn b = {})
        : domain(3, 3, 0, 0, 100, [](int r, int c) { return r == 3 && c == 3 ? NODATA : 1.0; },
                 [](int, int) { return 0.0; }) {
        regions.count = regionCount;
        // The lookup table is indexed by the code itself, so it needs largestCode + 1 entries.
        // With three regions it has 31: entries 10, 20 and 30 hold 1, 2 and 3, and the rest stay
        // 0, which marks a code that no region has.
        regions.largestCode = 10 * regionCount;
        regions.codeToIndex.assign(static_cast<size_t>(regions.largestCode) + 1, 0);
        for (int p = 1; p <= regionCount; ++p) regions.codeToIndex[static_cast<size_t>(10 * p)] = p;
        // The settings keep only the address of the member, so regions has to live at least as
        // long as domain.
        domain.settings.regions = &regions;
        // With one region the factor makes column 3 code 10 as well, so the whole grid has a
        // single code.
        auto own = [regionCount](int, int c) { return c <= 2 ? 10.0 : 10.0 * regionCount; };
        domain.AddGrid("regression_regions", own);
        // Row 1, column 2 lies on the border of regions 10 and 20 (half each); row 2,
        // column 2 leans to its own region (0.7 / 0.3); the rest lie deep inside.
        domain.AddGrid("regression_weights1", [](int r, int c) { return c != 2 || r == 3 ? 1.0 : r == 1 ? 0.5 : 0.7; });
        // The second pair of grids names the neighbouring region of a cell and its share. Code 0
        // means no neighbour. In column 2 the shares complete the first weights to 1: 0.5 + 0.5 in
        // row 1 and 0.7 + 0.3 in row 2.
        if (regionCount > 1) {
            domain.AddGrid("regression_regions2", [](int r, int c) { return c == 2 && r < 3 ? 20.0 : 0.0; });
            domain.AddGrid("regression_weights2", [](int r, int c) { return c != 2 || r == 3 ? 0.0 : r == 1 ? 0.5 : 0.3; });
        }
        // The third pair exists for a three-region model but is 0 everywhere, so no cell mixes
        // three regions.
        if (regionCount > 2) {
            domain.AddGrid("regression_regions3", [](int, int) { return 0.0; });
            domain.AddGrid("regression_weights3", [](int, int) { return 0.0; });
        }
        // The defaults differ in every cell, which lets a swapped input or index show up: cell
        // (1,2) has A = 12 and B = 102, cell (2,2) has A = 22 and B = 104.
        A = domain.AddGrid("A", a ? a : cellfn([](int r, int c) { return 10.0 * r + c; }));
        B = domain.AddGrid("B", b ? b : cellfn([](int r, int c) { return 100.0 + r * c; }));
    }

    // Builds the module from the section body; throws the construction's code.
    std::unique_ptr<RegionalSuperposition> Make(const std::string& body) {
        // The body lands in the control file named by the settings, and each call rewrites that
        // file. The module receives raw pointers into this object, so a test must declare its
        // SuperposedDomain before the module it makes.
        WriteFile(domain.settings.controlFile, "[RegionalSuperposition]\n" + body + "[end]\n");
        int error = 0;
        return std::make_unique<RegionalSuperposition>(&error, domain.msg.get(), domain.stats.data(),
                                                       statisticdescriptortable::usable(), "RegionalSuperposition",
                                                       domain.settings, domain.table.get(), &regions);
    }
    // Turns the thrown int into a return value, with 0 for a section that was accepted. A module
    // that does get built is destroyed at once, since the returned pointer is dropped. Exceptions
    // of other types pass through and fail the test.
    int MakeFails(const std::string& body) {
        try {
            Make(body);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    // Declared before domain because members are destroyed in reverse order: domain, whose
    // settings point here, goes first.
    regiontable regions;
    meteotest::Domain domain;
    gridmatrix A = nullptr, B = nullptr;
};

// The inputs come first in the block, then the output keys. An empty inputs string gives a
// well-formed entity that mixes nothing.
std::string Entity(const std::string& inputs, const std::string& name = "mix") {
    return name + " {\n" + inputs + "  outputgrid = mix.asc; writecode = 0;\n  outputtable = mix.txt; statcode = 0;\n}\n";
}

// Both lists run over the regions, not over the inputs: the second weight is this input's share in
// the second region. The sum that must be 1 is therefore taken per region across all Input parts
// of an entity.
std::string Input(const std::string& grid, const std::string& regions, const std::string& weights) {
    return "  entityinputgrid = " + grid + ";\n  regions = " + regions + ";\n  weights = " + weights + ";\n";
}

// The leading 1 is the switch and 60 the interval; the count has to be given before the first
// entity block.
std::string OnSection(const std::string& entities, int count = 1) {
    return "1\n60\nNumberOfEntities = " + std::to_string(count) + ";\n" + entities;
}

}  // namespace

TEST(RegionalSuperposition, MixesTheRegionsOfEachCell) {
    SuperposedDomain s(2);
    // One cell belongs to another process and keeps its value.
    s.domain.AddGrid("MPIRegions", [](int r, int c) { return r == 3 && c == 1 ? 1.0 : 0.0; });
    // Region 10 takes 0.2 A + 0.8 B and region 20 takes 0.8 A + 0.2 B. One input separates its
    // lists by blanks and the other by commas, so both spellings are parsed.
    auto m = s.Make(OnSection(Entity(Input("A", "10 20", "0.2 0.8") + Input("B", "10, 20", "0.8, 0.2"))));
    ASSERT_EQ(m->entities.size(), 1u);
    m->RunTimeStep(0, 1, 1, 2000);
    const int index = m->GetGridIndex("mix", false);
    // Index 0 means the name is not registered, so the test stops here rather than read the wrong
    // table entry.
    ASSERT_GT(index, 0);
    gridmatrix out = s.domain.table->entries[index].grid;
    // The pure mixtures of each region, from which the border cells are then blended. For cell
    // (1,1), with A = 11 and B = 101, region1 gives 2.2 + 80.8 = 83.
    auto region1 = [&](int r, int c) { return 0.2 * s.A[r][c] + 0.8 * s.B[r][c]; };
    auto region2 = [&](int r, int c) { return 0.8 * s.A[r][c] + 0.2 * s.B[r][c]; };
    EXPECT_NEAR(out[1][1], region1(1, 1), 1e-12);
    EXPECT_NEAR(out[2][1], region1(2, 1), 1e-12);
    EXPECT_NEAR(out[1][3], region2(1, 3), 1e-12);
    // On the border with half weights: 0.5 A + 0.5 B.
    EXPECT_NEAR(out[1][2], 0.5 * s.A[1][2] + 0.5 * s.B[1][2], 1e-12);
    // Unequal shares tell the own region from its neighbour, which the symmetric half-and-half
    // cell cannot. With A = 22 and B = 104 the regions give 87.6 and 38.4, so the cell gets 61.32
    // + 11.52 = 72.84.
    EXPECT_NEAR(out[2][2], 0.7 * region1(2, 2) + 0.3 * region2(2, 2), 1e-12);
    EXPECT_EQ(out[3][1], 0.0);      // other process: initial value kept
    EXPECT_EQ(out[3][3], NODATA);   // outside the domain
    // Releasing the module takes its output grid out of the registry, so the lookup falls back to
    // 0. The pointer out is not used after this.
    m->ReleaseModule();
    EXPECT_EQ(m->GetGridIndex("mix", false), 0);
}

// A one-region model has no second region or weight grid, so nothing tops up a cell weight below
// 1. Cell (1,2) with A = 12 and B = 102 gives 79.5, and its weight of 0.5 leaves 39.75.
TEST(RegionalSuperposition, OneRegionAppliesItsWeightsEverywhere) {
    SuperposedDomain s(1);
    auto m = s.Make(OnSection(Entity(Input("A", "10", "0.25") + Input("B", "10", "0.75"))));
    m->RunTimeStep(0, 1, 1, 2000);
    gridmatrix out = s.domain.table->entries[m->GetGridIndex("mix", false)].grid;
    // With one region the cells' own weight grid applies as it stands.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            const double w = c != 2 ? 1.0 : r == 1 ? 0.5 : 0.7;
            EXPECT_NEAR(out[r][c], (0.25 * s.A[r][c] + 0.75 * s.B[r][c]) * w, 1e-12) << r << "," << c;
        }
}

TEST(RegionalSuperposition, AnInputWithoutValueWhereItCountsLeavesTheCellWithout) {
    // A has no value in row 1 and in cell (2,3); it counts only in region 10.
    SuperposedDomain s(2, [](int r, int c) { return r == 1 || (r == 2 && c == 3) ? NODATA : 3.0 * c; });
    // In region 20 the weight of A is 0 and that of B is 1, so a gap in A matters only where
    // region 10 has a share.
    auto m = s.Make(OnSection(Entity(Input("A", "10 20", "0.2 0") + Input("B", "10 20", "0.8 1"))));
    m->RunTimeStep(0, 1, 1, 2000);
    gridmatrix out = s.domain.table->entries[m->GetGridIndex("mix", false)].grid;
    EXPECT_EQ(out[1][1], NODATA);  // deep in region 10
    // Region 20 could supply its half from B alone, but a partial sum would be too low, so the
    // whole cell is given up.
    EXPECT_EQ(out[1][2], NODATA);  // border: region 10 takes half
    // An exact comparison works because the result is 1 times B, with no term from A added.
    EXPECT_EQ(out[1][3], s.B[1][3]);  // region 20 gives A no weight
    EXPECT_EQ(out[2][3], s.B[2][3]);
    // The counter-check: A has a value here (3), so the cell is mixed as usual, 0.6 + 81.6 = 82.2.
    EXPECT_NEAR(out[2][1], 0.2 * s.A[2][1] + 0.8 * s.B[2][1], 1e-12);
}

// Codes group the errors: 133 for the entity count, 134 for region lists, 135 for weights, 17 for
// the form of a block and 33 for an unknown grid. A case with code 0 must be accepted.
TEST(RegionalSuperposition, RegionListsWeightsAndSectionErrors) {
    struct Case {
        const char* name;
        std::string body;
        int code;
        const char* message;
    };
    // The valid partner of the faulty inputs: 0.8 in each region, so A needs 0.2 in each to reach
    // 1.
    const std::string B = Input("B", "10 20 30", "0.8 0.8 0.8");
    // Some rows also fix which error is reported first. Code 25 is out of place too, yet is
    // reported as unknown; two regions with three weights count as a region error, not a weight
    // error. The two sum rows bracket the tolerance: 0.20005 + 0.8 is off by 0.00005 and passes,
    // 0.2002 + 0.8 is off by 0.0002 and fails. Messages number the regions by position, so region
    // 3 is code 30.
    const std::vector<Case> cases = {
        {"order", OnSection(Entity(Input("A", "10 30 20", "0.2 0.2 0.2") + B)), 134,
         "error reading regions in RegionalSuperposition entity: mix, inputgrid A\nregion on position 2 in the "
         "region list should have value 20\nbut was read as 30\nAll regions must be listet in ascending order here"},
        {"unknown code", OnSection(Entity(Input("A", "10 25 30", "0.2 0.2 0.2") + B)), 134,
         "region on position 2 was read as 25\nThere is now region with this code in the region grid\n"},
        {"region count", OnSection(Entity(Input("A", "10 20", "0.2 0.2 0.2") + B)), 134,
         "The number of regions here (2) does not equal the number of\nregions in the regiongrid (3)\n"},
        {"weight count", OnSection(Entity(Input("A", "10 20 30", "0.2 0.2") + B)), 135,
         "The number of regions (3) does not equal the number of weights (2)\n"},
        {"weight not a number", OnSection(Entity(Input("A", "10 20 30", "0.2 x 0.2") + B)), 135,
         "the weight on position 2 (\"x\") is not a number"},
        {"sum 1.00005", OnSection(Entity(Input("A", "10 20 30", "0.20005 0.2 0.2") + B)), 0, ""},
        {"sum 1.0002", OnSection(Entity(Input("A", "10 20 30", "0.2 0.2 0.2002") + B)), 135,
         "error reading weights for regions in RegionalSuperposition\nentity: mix\nregion 3: The sum of all weights "
         "is not 1.0 but 1.0002 \n"},
        {"no inputs", OnSection(Entity("")), 135, "region 1: The sum of all weights is not 1.0 but 0 \n"},
        {"unknown grid", OnSection(Entity(Input("C", "10 20 30", "1 1 1"))), 33, ""},
        {"no count", "1\n60\nmix {\n}\n", 133,
         "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]"},
        {"unclosed block", OnSection("mix {\n" + Input("A", "10 20 30", "1 1 1")), 17, "has no closing \"}\""},
        {"missing key", OnSection("mix {\n" + Input("A", "10 20 30", "1 1 1") + "outputgrid = m.asc;\n}\n"), 17,
         "lacks \"writecode = <value>;\""},
    };
    for (const Case& c : cases) {
        // A new domain for each case keeps messages and registered grids of one case from
        // satisfying the checks of the next.
        SuperposedDomain s(3);
        EXPECT_EQ(s.MakeFails(c.body), c.code) << c.name << "\n" << s.domain.Messages();
        EXPECT_NE(s.domain.Messages().find(c.message), std::string::npos) << c.name << "\n" << s.domain.Messages();
        // Every message about the section's form shows the form with this model's regions.
        if (c.code >= 133 && c.code <= 135) {
            EXPECT_NE(s.domain.Messages().find("expected after the switch and the interval (the regions of this "
                                               "model: 10 20 30):\n  NumberOfEntities = 1;\n"),
                      std::string::npos)
                << c.name;
            EXPECT_NE(s.domain.Messages().find("entityinputgrid = <identifier of input 1>; regions = 10 20 30; "
                                               "weights = 0.5 0.5 0.5;"),
                      std::string::npos)
                << c.name;
        }
        // Nothing of a failed section stays in the registry.
        if (c.code != 0) {
            EXPECT_EQ(s.domain.registrar->GetGridIndex("mix", false), 0) << c.name;
        }
    }
}

TEST(RegionalSuperposition, SwitchedOffReadsNoEntity) {
    SuperposedDomain s(2);
    // Taken before the module exists, so that the comparison below shows that construction claimed
    // no grid slot.
    const int free = s.domain.registrar->FirstFreeGridIndex();
    auto m = s.Make("0\n60\nthis line is not read\n");
    EXPECT_TRUE(m->entities.empty());
    EXPECT_FALSE(m->IsOn());
    EXPECT_EQ(s.domain.registrar->FirstFreeGridIndex(), free);
    // These calls have no result to compare; they must simply return without throwing when there
    // are no entities.
    m->RunTimeStep(0, 1, 1, 2000);
    m->WriteSuperpositionOutputs();
    m->ReleaseModule();
}

// ---------------------------------------------------------------- whole runs

namespace {

// The run starts inside the directory because the control file uses bare file names. The env text
// goes directly before the binary, so the shell sets the variable for that process only.
testsupport::CommandResult Pluvo(const TempDir& dir, const std::string& args, const std::string& env = "") {
    return testsupport::Run("cd '" + dir.path().string() + "' && " + env + " " + PLUVO_BINARY + " " + args);
}

// Writes exactly six header lines, which the numpy check skips with skiprows=6. Rows are written
// from r = 1 down, columns from c = 1.
std::string AsciiGrid(int ncols, int nrows, const std::function<double(int, int)>& cell) {
    std::ostringstream s;
    s << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 600000\nyllcorner 5100000\ncellsize 100\n"
      << "nodata_value -9999\n";
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) s << cell(r, c) << (c < ncols ? " " : "\n");
    return s.str();
}

// Three stations over the 10 x 6 domain with hourly values from 1 January 2000, 0 h.
std::string Stations(const std::vector<std::string>& values) {
    // The x values 600050 to 600990 and y values 5100020 to 5100580 lie inside the 1000 m by 600 m
    // extent that AsciiGrid writes.
    std::string t = "hourly data\nYY MM DD HH 450 820 610\nYY MM DD HH 600050 600990 600500\n"
                    "YY MM DD HH 5100020 5100580 5100300\nYY MM DD HH a b c\n";
    // The position in the vector becomes the hour while the day stays 1 January, so more than 24
    // entries would give invalid hours.
    for (size_t h = 0; h < values.size(); ++h) t += "2000 1 1 " + std::to_string(h) + " " + values[h] + "\n";
    return t;
}

// One name serves as section heading and as stem of the data, grid and statistic files. The caller
// has to write the matching .txt file and list the name under [meteo_names].
std::string InputSection(const std::string& name) {
    return "[" + name + "]\n1\n" + name + ".txt\nnone\n" + name + ".asc\n2\n1\n" + name +
           ".stat 2001\n9999\n2\n0.5\n100000\n0\n1\n-1e9\n-1e9\n1e9\n1e9\n0\n";
}

// A run of three hourly steps with inputs ta and tb superposed over two regions (code 3
// in the west, 8 in the east) with a transition distance of 250 m.
void WriteRun(const TempDir& tmp, const std::string& regionsA, const std::string& weightsB) {
    // The two zones split at column 5, and cells (6,9) and (6,10) are left outside the domain so
    // that the nodata rule is exercised too.
    WriteFile(tmp.file("zones.asc"), AsciiGrid(10, 6, [](int r, int c) { return r == 6 && c > 8 ? -9999 : 1 + (c > 5); }));
    WriteFile(tmp.file("dem.asc"), AsciiGrid(10, 6, [](int r, int c) { return 400.0 + 10 * r + c; }));
    // Integer division shifts the border westwards in steps: code 8 starts at column 6 in rows 1
    // and 2, at column 5 in rows 3 to 5 and at column 4 in row 6. It therefore differs from the
    // zone border.
    WriteFile(tmp.file("regions.asc"), AsciiGrid(10, 6, [](int r, int c) { return c + r / 3 > 5 ? 8 : 3; }));
    WriteFile(tmp.file("ta.txt"), Stations({"1.5 4.25 -2", "2 3 4", "-1 0.5 7"}));
    WriteFile(tmp.file("tb.txt"), Stations({"10 20 30", "12.5 11 9", "0 5 1"}));
    // The weights of ta are fixed at 0.3 and 0.9, so only weightsB = 0.7 0.1 brings both regions
    // to 1.
    const std::string superposition =
        "1\n60\nNumberOfEntities = 1;\nmix {\n" + Input("ta", regionsA, "0.3 0.9") +
        Input("tb", "3 8", weightsB) + "  outputgrid = mix.asc; writecode = 2;\n  outputtable = mix.stat; "
        "statcode = 2001;\n}\n";
    // The model time runs from hour 0 to hour 2, both included, which matches the three values per
    // station. The count of 2, the two names and the two appended input sections have to change
    // together.
    WriteFile(tmp.file("c.ctl"),
              testsupport::BasicControlFile(
                  {{"[output_interval]", "24\n0\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 1\n"},
                   {"[meteo_data_count]", "2\n"},
                   {"[meteo_names]", "ta\ntb\n"},
                   {"[model_time]", "0\n1\n1\n2000\n2\n1\n1\n2000\n"},
                   {"[standard_grids]", "1\nregions.asc regression_regions 0\n"},
                   {"[region_transition_distance]", "250\n"},
                   {"[RegionalSuperposition]", superposition}},
                  InputSection("ta") + InputSection("tb")));
}

}  // namespace

TEST(RegionalSuperpositionRun, EqualsTheWeightedSumOfTheWrittenInputs) {
    TempDir tmp;
    WriteRun(tmp, "3 8", "0.7 0.1");
    auto r = Pluvo(tmp, "c.ctl", "OMP_NUM_THREADS=3");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The region and weight grids the settings object wrote, the inputs' grids and the
    // superposed grid of every step.
    const std::string script = R"(
import numpy as np, glob
def grid(p):
    return np.loadtxt(p, skiprows=6)
zones, own = grid('zones.asc'), grid('regions.asc')
w1, r2, w2 = grid('regions.$w1'), grid('regions.$r2'), grid('regions.$w2')
weights = {'ta': {3: 0.3, 8: 0.9}, 'tb': {3: 0.7, 8: 0.1}}
domain = zones != -9999
assert ((w2 > 0) & domain).any() and ((w1 == 1) & domain).any()
steps = sorted(glob.glob('mix_20000101.*'))
assert len(steps) == 3, steps
worst = 0.0
for path in steps:
    stamp = path[len('mix'):]
    out = grid(path)
    expected = np.zeros(out.shape)
    for name, w in weights.items():
        v = grid(name + stamp)
        own_w = np.vectorize(lambda c: w.get(int(c), 0.0))(own)
        other_w = np.vectorize(lambda c: w.get(int(c), 0.0))(r2)
        expected += v * own_w * w1 + np.where(r2 > 0, v * other_w * w2, 0.0)
    assert (out[~domain] == -9999).all()
    worst = max(worst, np.abs(out[domain] - expected[domain]).max())
print('OK' if worst < 1e-9 else 'BAD', worst)
)";
    // The script rebuilds each cell as own weight times own share plus neighbour's weight times
    // its share. With shares of 0.6 in region 3 and 0.4 in region 8, ta counts 0.18 + 0.36 = 0.54
    // and tb 0.42 + 0.04 = 0.46, again 1 together. Run from a file, names such as regions.$w1 stay
    // out of the shell's variable expansion.
    WriteFile(tmp.file("check.py"), script);
    auto py = testsupport::Run("cd '" + tmp.path().string() + "' && " + testsupport::Python() + " check.py");
    // The text is checked rather than the exit code, because a BAD result also ends the script
    // normally. A failed Python assertion never reaches the final print, so it yields no OK
    // either.
    EXPECT_EQ(py.output.rfind("OK", 0), 0u) << py.output;
    EXPECT_EQ(ReadFile(tmp.file("mix.stat")).empty(), false);

    // The same run on one thread writes the same bytes.
    TempDir one;
    // Same inputs in a separate directory, so the outputs of the first run stay available for
    // comparison.
    WriteRun(one, "3 8", "0.7 0.1");
    auto r1 = Pluvo(one, "c.ctl", "OMP_NUM_THREADS=1");
    ASSERT_EQ(r1.exitCode, 0) << r1.output;
    // Comparing bytes, not values within a tolerance, demands that results and output order do not
    // depend on the number of threads.
    for (const char* f : {"mix_20000101.000", "mix_20000101.001", "mix_20000101.002", "mix.stat"})
        EXPECT_EQ(ReadFile(tmp.file(f)), ReadFile(one.file(f))) << f;
}

TEST(RegionalSuperpositionRun, BadRegionsAndWeightsEndTheRun) {
    // The first case swaps the region list of ta. In the second, region 1 still sums to 0.3 + 0.7
    // = 1, while region 2 (code 8) reaches 0.9 + 0.2 = 1.1.
    const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
        {"8 3", "0.7 0.1", 134, "region on position 1 in the region list should have value 3\nbut was read as 8\n"},
        {"3 8", "0.7 0.2", 135, "region 2: The sum of all weights is not 1.0 but 1.1 \n"}};
    for (const auto& [regions, weights, code, message] : cases) {
        TempDir tmp;
        WriteRun(tmp, regions, weights);
        auto r = Pluvo(tmp, "c.ctl");
        // The code thrown inside the module must arrive as the exit status of the process; 134 and
        // 135 fit the 8 bits a shell reports.
        EXPECT_EQ(r.exitCode, code) << r.output;
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Program aborted with exit code " + std::to_string(code)), std::string::npos)
            << r.output;
    }
}
