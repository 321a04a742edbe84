// "[LayeredSnowModel]" and "[LayeredSnowProperties]": the stacks the sections set up,
// and every error of the layered snow and heat set-up with its exact text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "soil_domain_fixture.h"

namespace {

using unsattest::options;
using unsattest::run;

// The tests here build an unsaturated zone module from a generated control text and check either
// the snow state it set up or the error code and log text it ended with. SnowControl assembles the
// control text, with SnowType supplying generated snow tables, and Build runs the module set-up
// and hands back its code, 0 on success. After that the tests read r.module for state and r.s for
// the console log. Each build starts from a fresh run object, so no grid table or log carries over
// between cases. Stacks of an earlier run have to be written with WriteStacks before Build, since
// set-up reads them.
std::string SnowControl(const std::string& heatSwitch, const std::string& properties, int mode = 0) {
    options o;
    o.mode = mode;
    return unsattest::Control(o, {{"[heat_transfer]", unsattest::HeatSection(heatSwitch)},
                                  {"[LayeredSnowModel]", unsattest::LayeredSnowSection()},
                                  {"[LayeredSnowProperties]", properties}});
}

// A snow type block of the given layer count.
std::string SnowType(int code, int layers, const std::string& method = "method = MultipleHorizons; ") {
    // The layer count is given only by how many entries "layers" has: SnowType(1, 3) writes
    // "layers = 1 1 1". The other properties are given once whatever the count. An empty method
    // string leaves the method entry out of the block, which one error case relies on.
    std::string ones;
    for (int k = 0; k < layers; ++k) ones += " 1";
    return std::to_string(code) + " snow { " + method + "layers =" + ones +
           "; ksat = 1e-4;\n theta_sat = 0.6; theta_res = 0.02; alpha = 10; Par_n = 2.5; thickness = 0.1; "
           "DryDensity = 300; }\n";
}

// Stacks of an earlier run in binary double precision, every level count as given.
void WriteStacks(run& r, const std::vector<std::pair<std::string, long>>& stacks) {
    // The files are written under plain names, so the writing has to happen inside inDir for the
    // later build to find them.
    r.s.inDir([&] {
        modelobject w(modelobject::Context{&r.s.ms, "", false, true, false, "", "", nullptr});
        w.SetGeometry(4, 3, 1, 3, 500000, 5200000, 100, -9999);
        // One buffer, filled with 0.2 at indexes 0 to 5, serves every stack; between the files
        // only the level count passed to WriteStack differs. That count is what the stack error
        // cases vary.
        gridstack s = w.matrix3d(1, 3, 1, 4, 5, 3);
        gridmatrix g = w.matrix(1, 3, 1, 4, 3);
        for (int row = 1; row <= 3; ++row)
            for (int c = 1; c <= 4; ++c) {
                g[row][c] = 1;
                for (int k = 0; k <= 5; ++k) s[row][c][k] = 0.2;
            }
        for (const auto& [name, levels] : stacks) w.WriteStack(name, s, levels, false, true, false);
        for (const char* grid : {"gwstand.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc", "upper.asc"})
            w.WriteGrid(grid, g, false, true, false);
        // Both buffers are released with the same row and column bounds they were allocated with.
        w.free_matrix3d(s, 1, 3);
        w.free_matrix(g, 1, 3, 1, 4);
    });
}

// Builds the module with the air temperature heat transport needs.
int Build(run& r, const std::string& control, const std::function<void()>& more = [] {}) {
    // The temperature grid is registered first, then whatever the caller adds through more, both
    // inside the build callback. The grid-table test depends on this order: its fillers count the
    // entries still free after temperature has taken its own.
    return r.build(control, [&] {
        r.standin("temperature", 3);
        more();
    });
}

// Entries are counted from 1 to GRIDTABLE_LAST; index 0 is left out.
int FreeEntries(const run& r) {
    int free = 0;
    for (int i = 1; i <= GRIDTABLE_LAST; ++i) free += r.s.table.entries[i].inUse ? 0 : 1;
    return free;
}

}  // namespace

TEST(LayeredSnowSections, StacksStartEmptyAboveTheSoilSurface) {
    run r;
    ASSERT_EQ(Build(r, SnowControl("1", unsattest::LayeredSnowProperties())), 0) << r.s.console.str();
    const unsatzonmodellklasse& m = *r.module;
    ASSERT_TRUE(m.IsLayeredSnowActive());
    const layeredsnowsetup& s = m.snowSetup;
    EXPECT_EQ(s.m, 3);
    EXPECT_DOUBLE_EQ(s.waterHoldingCapacity, 0.1);
    EXPECT_DOUBLE_EQ(s.drainageDensity, 0.01);
    EXPECT_DOUBLE_EQ(s.seEffectivenessSoil, 0.5);
    // An explicit 0 in the table counts as a given value and must not be replaced by a default.
    EXPECT_EQ(s.type().DryHeatCapacity[1], 0);        // given: kept
    EXPECT_EQ(s.type().KMinFrozenSoil, m.heat.kMin);  // not given: the heat section's
    for (int row = 1; row <= 3; ++row)
        for (int col = 1; col <= 4; ++col) {
            // Cells outside the region get only the nodata marker in upperIndex, so their level
            // values are not checked.
            if (!m.InRegion(row, col)) {
                EXPECT_EQ(s.upperIndex[row][col], -9999);
                continue;
            }
            // Levels count downward, with m = 3 next to the soil. An empty pack therefore has
            // upperIndex 3, the lowest level, and not 0 or nodata.
            EXPECT_EQ(s.upperIndex[row][col], 3);
            // Each level spans its table thickness up from the soil surface.
            EXPECT_EQ(s.heights[row][col][3], m.geodeticHeads[row][col][0]);
            // Index 0 is the top of the stack: 0.05 + 0.08 + 0.1 puts it 0.23 m above the soil
            // surface. The small tolerance allows for rounding in the elevations.
            EXPECT_NEAR(s.heights[row][col][0] - s.heights[row][col][3], 0.05 + 0.08 + 0.1, 1e-12);
            for (int i = 1; i <= 3; ++i) {
                // An empty level has zero ice, while its thickness and temperature are nodata
                // because there is no layer to measure. Its theta is not nodata but 0.02, the
                // table's theta_res.
                EXPECT_EQ(s.swes[row][col][i], 0);
                EXPECT_EQ(s.thickness[row][col][i], -9999);
                EXPECT_EQ(s.temperature[row][col][i], -9999);
                EXPECT_EQ(s.theta[row][col][i], 0.02);
            }
        }
    // OwnIndex gives 0 for a grid the module did not register, so a positive index shows that the
    // grid exists.
    for (const char* id : {"theta_Snow", "geodetic_height_Snow", "hydraulic_heads_Snow", "SnowWaterEquivalentSolid",
                           "SnowWaterEquivalentLiquid", "SnowLayerThickness", "SnowDensity", "upperIndexSnow",
                           "Temperature_Stack_Snow", "q_down_Snow"})
        EXPECT_GT(m.OwnIndex(id), 0) << id;
}

// The snow types' values are judged as the soil table's are, and a snow layer is at most
// as dense as water: an impossible value is refused (29) naming the snow type, its layer
// and the value. Each once ran, changing the pack (theta_sat -1 made water).
TEST(LayeredSnowSections, ImpossibleSnowTypeValuesAreRefused) {
    const std::string properties = unsattest::LayeredSnowProperties();
    struct valuecase {
        const char* from;  // text of the manual's snow type
        const char* to;
        const char* text;  // after "snow type 1 of [LayeredSnowProperties]"
    };
    // Each row breaks one value and leaves the rest valid. Row three tests the edge: theta_res
    // equal to theta_sat, 0.6 against 0.6, is already refused. The nan row fails while the values
    // are read, so its message names no layer.
    const valuecase cases[] = {
        {"theta_sat = 0.7 0.65 0.6", "theta_sat = -1 0.65 0.6", ", layer 1: theta_sat = -1 is outside its allowed range"},
        {"theta_res = 0.02 0.02 0.02", "theta_res = 0.02 2 0.02", ", layer 2: theta_res = 2 is outside its allowed range"},
        {"theta_res = 0.02 0.02 0.02", "theta_res = 0.02 0.02 0.6",
         ", layer 3: theta_res = 0.6 must be below theta_sat = 0.6"},
        {"Par_n = 2.5 2.5 2.5", "Par_n = 0.5", ", layer 1: Par_n = 0.5 is outside its allowed range"},
        {"DryDensity = 200 250 300", "DryDensity = 200 1e308 300",
         ", layer 2: DryDensity = 1e+308 is outside its allowed range (0, 1000] kg/m3"},
        {"DryDensity = 200 250 300", "DryDensity = 0 250 300", ", layer 1: DryDensity = 0 is outside its allowed range"},
        {"thickness = 0.05 0.08 0.1", "thickness = 0.05 0 0.1", ", layer 2: thickness = 0 is outside its allowed range"},
        {"ksat = 1e-4 1e-4 1e-4", "ksat = 1e-4 1e-4 -1", ", layer 3: ksat = -1 is outside its allowed range"},
        {"alpha = 10 10 10", "alpha = 0 10 10", ", layer 1: alpha = 0 is outside its allowed range"},
        {"ksat = 1e-4 1e-4 1e-4", "ksat = nan 1e-4 1e-4", ": some values could not be read"},
    };
    for (const valuecase& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = properties;
        // Without this check a changed properties text would make find return npos, and the
        // replace below would throw instead of failing with a clear message.
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), std::string(c.from).size(), c.to);
        run r;
        EXPECT_EQ(Build(r, SnowControl("1", text)), 29) << r.s.console.str();
        EXPECT_TRUE(r.s.logged(std::string("snow type 1 of [LayeredSnowProperties]") + c.text)) << r.s.console.str();
        // The message has to name the snow type; wording for the soil table would send the user to
        // the wrong section.
        EXPECT_FALSE(r.s.logged("Soil table code")) << r.s.console.str();
    }
    // Without DryDensity a layer takes the dry soil's density of [heat_transfer] (1500
    // kg/m3 here), as the soil table's entries do: it runs, and a WARNING says so.
    std::string missing = properties;
    // A negative density stands for "not given" and leads to the default, whereas the 0 in the
    // cases above is refused. The length 24 covers exactly the text "DryDensity = 200 250 300".
    missing.replace(missing.find("DryDensity = 200 250 300"), 24, "DryDensity = -200 250 300");
    run r;
    EXPECT_EQ(Build(r, SnowControl("1", missing)), 0) << r.s.console.str();
    // The default of 1500 kg/m3 lies above the 1000 kg/m3 limit for given densities, yet it only
    // brings a warning and the build still returns 0.
    EXPECT_TRUE(r.s.logged("snow type 1 of [LayeredSnowProperties], layer 1: no DryDensity given: the layer takes "
                           "dTModRhoDrySoil = 1500 kg/m3 of [heat_transfer], denser than water"))
        << r.s.console.str();
}

TEST(LayeredSnowSections, ErrorsWithTheirTexts) {
    const std::string first = SnowType(1, 3);
    struct errorcase {
        const char* name;
        std::string control;
        int code;
        std::string text;
        // Runs before the build; by default it does nothing, so only cases that need files on disk
        // set it.
        std::function<void(run&)> prepare = [](run&) {};
    };
    // The expected text of the block without a method repeats the whole block minus its final
    // newline, hence the substr that is one character short.
    const std::vector<errorcase> cases = {
        {"layered snow without heat transport", SnowControl("0", "1\n" + first), 1041,
         "\n-----------------\n Error in model configuration: when using [LayeredSnowModel], [heat_transfer] must be "
         "used as well.\nIt is currently not implemented to rout water through the snow without accounting\nfor "
         "the temperature of the snow pack. So you need to either switch heat_transfer on or LayeredSnowModel "
         "off\n-----------------\n"},
        {"one-line snow type", SnowControl("1", "1\n1 snow 0.1 0.2\n"), 30,
         "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style soil table "
         "entries are allowed here\n\n"},
        {"block without MultipleHorizons", SnowControl("1", "1\n" + SnowType(1, 3, "")), 29,
         "soil table definition method unknown " + SnowType(1, 3, "").substr(0, SnowType(1, 3, "").size() - 1)},
        {"unequal snow layers", SnowControl("1", "2\n" + first + SnowType(7, 2)), 30,
         "the numbers of snow layers has to be equal for all snow types\n(here: snow type 7: 2 layers, but snow "
         "type 1: 3 layers)\n\n"},
        {"first snow stack with other levels", SnowControl("1", "1\n" + first, 3), 13,
         "wrong number of snow levels in stack thsnow.stk (there are 2 level, it must be 3",
         [](run& r) {
             // thsnow.stk is the only snow stack written, because the build stops there: 2 levels
             // against the 3 layers of the snow type.
             WriteStacks(r, {{"theta.stk", 5}, {"hh.stk", 5}, {"hgeo.stk", 5}, {"temper.stk", 5}, {"thsnow.stk", 2}});
         }},
        {"later snow stack with other levels", SnowControl("1", "1\n" + first, 3), 13,
         "wrong number of levels in stack hgsnow.stk (there are 4 level, it must be 3",
         [](run& r) {
             // Here thsnow.stk has the right 3 levels, so the check gets as far as hgsnow.stk,
             // whose 4 levels show that too many are refused just as too few are.
             WriteStacks(r, {{"theta.stk", 5}, {"hh.stk", 5}, {"hgeo.stk", 5}, {"temper.stk", 5}, {"thsnow.stk", 3},
                             {"hgsnow.stk", 4}});
         }},
    };
    for (const errorcase& c : cases) {
        run r;
        c.prepare(r);
        EXPECT_EQ(Build(r, c.control), c.code) << c.name << "\n" << r.s.console.str();
        EXPECT_TRUE(r.s.logged(c.text)) << c.name << "\n" << r.s.console.str();
    }

    // No free grid-table entry for the snow stacks: the registry is filled up to five
    // entries short of what the module with its snow stacks takes.
    int used = 0;
    {
        run r;
        ASSERT_EQ(Build(r, SnowControl("1", "1\n" + first)), 0) << r.s.console.str();
        // The need is measured from a successful build rather than written as a fixed number, so
        // it follows the module when grids are added.
        used = static_cast<int>(r.module->gridIndex.size());
    }
    {
        run r;
        EXPECT_EQ(Build(r, SnowControl("1", "1\n" + first),
                          [&] {
                              for (int i = 0; FreeEntries(r) > used - 5; ++i) r.standin("filler" + std::to_string(i));
                          }),
                  12);
        EXPECT_TRUE(r.s.logged("no more free grids in memeory, (max. 1000)!")) << r.s.console.str();
        // The set-up ran out of entries before this snow grid could be registered, so its index is
        // still 0.
        EXPECT_EQ(r.module->OwnIndex("q_down_Snow"), 0);
    }

    // The control file gone when the section is read again.
    {
        // The first build must succeed, since it provides the module and the control file name for
        // the second read.
        run r;
        ASSERT_EQ(Build(r, SnowControl("1", "1\n" + first)), 0) << r.s.console.str();
        const std::string name = r.module->controlFileName;
        int code = 0;
        r.s.inDir([&] {
            std::filesystem::rename(name, name + ".moved");
            // Called directly, the reader throws its code as an int, where r.build returns it.
            // Catching it inside the lambda lets the rename below put the file back. If nothing is
            // thrown, code stays 0 and the check for 28 fails.
            try {
                r.module->ReadLayeredSnowModel();
            } catch (int e) {
                code = e;
            }
            std::filesystem::rename(name + ".moved", name);
        });
        EXPECT_EQ(code, 28);
        EXPECT_TRUE(r.s.logged("error opening " + name)) << r.s.console.str();
    }

    // Pre-spin-up without heat transport.
    {
        // The default options carry no heat section, so the build succeeds and the refusal comes
        // only when the pre-spin-up step is called.
        run r;
        options o;
        ASSERT_EQ(r.build(unsattest::Control(o), [&] { r.standin("temperature", 3); }), 0) << r.s.console.str();
        int code = 0;
        try {
            r.module->PreSpinUpStep(24, 1, 1, 2001);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, 1040);
        EXPECT_TRUE(r.s.logged("heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"));
    }
}
