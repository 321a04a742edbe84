// Canopy interception as the model runs it: water balance per cell and step, grids,
// statistics, registration, start storages, section errors.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "interception_fixture.h"

using interceptiontest::Domain;
using interceptiontest::Section;

namespace {

// Rows and columns are counted from 1, so the loops run to kRows and kCols inclusive and flat
// copies need (kRows + 1) · (kCols + 1) places.
constexpr int kRows = 6, kCols = 5;

double ZoneOf(int r, int c) {
    // Two single cells and the whole last column lie outside the domain, so both holes and an edge
    // are covered. The codes 3 and 8 have a gap, which means a zone code cannot serve as a zone's
    // position.
    if ((r == 1 && c == 1) || (r == 4 && c == 3) || c == kCols) return NODATA;
    return r <= 3 ? 3 : 8;
}

// Land use 1 or 2 per layer; layer 2 of three or more has none on every third cell.
double LayerValue(const std::string& id, int r, int c, int layers) {
    // The layer number is the last character of the identifier, so this works for one-digit
    // layers.
    const int k = id.back() - '0';
    if (id.rfind("landuse", 0) == 0) {
        if (layers >= 3 && k == 2 && (r + c) % 3 == 0) return NODATA;
        return 1 + (r + c + k) % 2;
    }
    // Leaf area index runs from 0.5 to 6.5 and cover from 0 to 1 in tenths, so bare and fully
    // covered cells can both occur. Any other grid, the potentials among them, gets 0 until a test
    // writes to it.
    if (id.rfind("leaf_area_index", 0) == 0) return 0.5 + (r * 3 + c + k) % 7;
    if (id.rfind("vegetation_coverage_degree", 0) == 0) return 0.1 * ((r + 2 * c + k) % 11);
    return 0;
}

double GlacierShare(int r, int c) {
    // The shares lie on both sides of the 0.99999 limit. A cell keeps its share through all steps,
    // so a cell above the limit has no water left over from an ice-free step.
    const double shares[] = {0, 0, 0.5, 1, 0.999995, 0, 0.2};
    return shares[(r * kCols + c) % 7];
}

}  // namespace

// input = throughfall0 + change of storage0 + evaporation0 in every computed cell and
// step; nodata exactly outside the domain; every layer's potential transpiration
// lowered by what its storage evaporated.
TEST(InterceptionModule, WaterBalanceClosesPerCellAndStep) {
    // 1 to 3 layers run unrolled loops, 4 the general one
    for (int layers : {1, 2, 3, 4}) {
        for (int method : {1, 2, 11, 12}) {
            SCOPED_TRACE(testing::Message() << layers << " layers, method " << method);
            Domain d(kRows, kCols, layers, ZoneOf);
            d.LayerGrids([&](const std::string& id, int r, int c) { return LayerValue(id, r, c, layers); });
            // The grid stays reachable through p, and each step writes its rain there before the
            // module runs.
            gridmatrix p = d.Grid("precipitation", [](int, int) { return 0.0; });
            d.Grid("GlacierizedCells", [&](int r, int c) { return d.Valid(r, c) ? GlacierShare(r, c) : NODATA; });
            Section s;
            s.method = method;
            auto m = d.Make(s);
            ASSERT_EQ(m->LayerCount(), layers);

            // The seed depends on layer count and method, so a failing combination draws the same
            // numbers on every run.
            std::mt19937 rng(7 + layers * 10 + method);
            std::uniform_real_distribution<double> u(0, 1);
            for (int step = 1; step <= 12; ++step) {
                // One flat array per layer, with index 0 for the column total. Cell (r, c) sits at
                // r · (kCols + 1) + c, at most 6 · 6 + 5 = 41 of 42 places.
                std::vector<std::vector<double>> before(static_cast<size_t>(layers) + 1,
                                                        std::vector<double>((kRows + 1) * (kCols + 1)));
                std::vector<std::vector<double>> potBefore = before;
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        if (!d.Valid(r, c)) continue;
                        // dry steps, drizzle and storms
                        p[r][c] = step % 4 == 0 ? 0.0 : std::pow(u(rng), 3) * 40;
                        double pt0 = 0;
                        for (int k = 1; k <= layers; ++k) {
                            const std::string n = std::to_string(k);
                            // Both potentials are drawn anew in each step, because the module
                            // lowers the potential transpiration in place and would otherwise run
                            // it down to 0.
                            d["pot_transpiration" + n][r][c] = u(rng) * 2;
                            d["potential_InterceptionEvap" + n][r][c] = u(rng) * 3;
                            pt0 += d["pot_transpiration" + n][r][c];
                        }
                        // The total is set 0.3 above the layers' sum, so a total that was rebuilt
                        // from the layers instead of being lowered would show up below.
                        d["pot_transpiration0"][r][c] = pt0 + 0.3;
                        // Storage and potentials must be copied before RunTimeStep, which
                        // overwrites both.
                        for (int k = 0; k <= layers; ++k) {
                            const size_t i = static_cast<size_t>(r * (kCols + 1) + c);
                            before[static_cast<size_t>(k)][i] = m->layers[static_cast<size_t>(k)].storage[r][c];
                            potBefore[static_cast<size_t>(k)][i] = d["pot_transpiration" + std::to_string(k)][r][c];
                        }
                    }
                m->RunTimeStep(12, step, 6, 2000);
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        const auto& L0 = m->layers[0];
                        if (!d.Valid(r, c)) {
                            // The total and each layer must write nodata here, also in steps that
                            // bring no rain.
                            for (auto& L : m->layers) {
                                EXPECT_EQ(L.throughfall[r][c], NODATA);
                                EXPECT_EQ(L.evaporation[r][c], NODATA);
                                EXPECT_EQ(L.storage[r][c], NODATA);
                            }
                            continue;
                        }
                        const size_t i = static_cast<size_t>(r * (kCols + 1) + c);
                        const double e = GlacierShare(r, c);
                        for (auto& L : m->layers)
                            for (gridmatrix g : {L.throughfall, L.evaporation, L.storage})
                                ASSERT_TRUE(std::isfinite(g[r][c]) && g[r][c] >= 0) << r << "," << c;
                        // Methods 1 and 2 report no throughfall for a cell that is fully under
                        // ice, so its rain appears in none of these grids and the balance below
                        // would not close.
                        if (e >= 0.99999 && method < 10) {
                            EXPECT_EQ(L0.throughfall[r][c], 0);
                            continue;
                        }
                        const double in = p[r][c];
                        // Layer 0 holds the column totals, so this is the balance over all layers:
                        // throughfall below the last one, change of the water held, and
                        // evaporation.
                        const double out = L0.throughfall[r][c] + L0.storage[r][c] - before[0][i] + L0.evaporation[r][c];
                        // The tolerance grows with the input, since rounding does too: 40 mm
                        // allows 4e-11, while anything up to 1 mm allows 1e-12.
                        ASSERT_NEAR(in, out, 1e-12 * std::max(1.0, in)) << "cell " << r << "," << c << " step " << step;
                        double used = 0;
                        for (int k = 1; k <= layers; ++k) {
                            const double dp = potBefore[static_cast<size_t>(k)][i] -
                                              d["pot_transpiration" + std::to_string(k)][r][c];
                            // With methods 1 and 11 evaporation is limited by the potential
                            // transpiration, so the two amounts are equal. Methods 2 and 12 draw
                            // on the interception potential and stop the transpiration at 0, so
                            // evaporation can exceed what is taken off.
                            if ((method == 1 || method == 11) && e < 0.99999) {
                                EXPECT_NEAR(dp, m->layers[static_cast<size_t>(k)].evaporation[r][c], 1e-12);
                            }
                            EXPECT_GE(d["pot_transpiration" + std::to_string(k)][r][c], 0);
                            used += dp;
                        }
                        // The total must fall by the sum of what the layers lost, whichever method
                        // is used.
                        EXPECT_NEAR(potBefore[0][i] - d["pot_transpiration0"][r][c], used, 1e-12);
                        // A gap layer passes nothing on; the layer below takes the one above's throughfall.
                        if (layers >= 3 && d["landuse2"][r][c] == NODATA && e < 0.99999) {
                            const auto& L3 = m->layers[3];
                            // Layer 1's throughfall takes the place of the rain in layer 3's own
                            // balance. If layer 2 kept or added water, this would not close.
                            EXPECT_NEAR(m->layers[1].throughfall[r][c],
                                        L3.throughfall[r][c] + L3.storage[r][c] - before[3][i] + L3.evaporation[r][c],
                                        1e-12 * std::max(1.0, in));
                            EXPECT_EQ(m->layers[2].storage[r][c], 0);
                        }
                    }
            }
            m->ReleaseModule();
        }
    }
}

// One layer: layer 0 and layer 1 hold the same grids and statistics; the zone means
// are the relative-area weighted means, glacier shares counting as 0.
TEST(InterceptionModule, SingleLayerTotalsEqualLayerOneAndStatisticsWeightCells) {
    Domain d(kRows, kCols, 1, ZoneOf);
    // The comparison adds 1 to the potential transpiration and 0 to the other grids, since a bool
    // counts as 1 or 0 in the sum.
    d.LayerGrids([](const std::string& id, int r, int c) { return LayerValue(id, r, c, 1) + (id == "pot_transpiration1"); });
    d.Grid("precipitation", [&](int r, int c) { return d.Valid(r, c) ? 0.7 * r + 0.3 * c : NODATA; });
    // partly glacierised cells (a fully glacierised one passes its input as throughfall0)
    gridmatrix glacier =
        d.Grid("ice_firn", [&](int r, int c) { return d.Valid(r, c) ? 0.25 * ((r + c) % 3) : NODATA; });
    auto m = d.Make(Section{});
    for (int step = 1; step <= 3; ++step) {
        m->RunTimeStep(step, 1, 1, 2000);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                EXPECT_EQ(m->layers[0].throughfall[r][c], m->layers[1].throughfall[r][c]);
                EXPECT_EQ(m->layers[0].storage[r][c], m->layers[1].storage[r][c]);
                EXPECT_EQ(m->layers[0].evaporation[r][c], m->layers[1].evaporation[r][c]);
            }
        // The descriptor holds the zone means of the current step, so they are compared inside the
        // step loop.
        const auto& s0 = m->layers[0].throughfallStat.file->Descriptor();
        const auto& s1 = m->layers[1].throughfallStat.file->Descriptor();
        gridmatrix rca = d["RelCellArea"];
        for (int z = 1; z <= d.zones.count; ++z) {
            double sum = 0, weight = 0;
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    // The zone grid holds codes and the statistics hold positions from 1 on;
                    // codeToIndex leads from 3 or 8 to the position.
                    if (!d.Valid(r, c) || d.zones.codeToIndex[static_cast<size_t>(d.zone[r][c])] != z) continue;
                    const double e = glacier[r][c];
                    // The ice-covered part counts as 0 in the sum but keeps its area in the
                    // weight. With share 0.25, relative area 1 and throughfall 2 the cell adds 1.5
                    // to the sum and 1 to the weight.
                    sum += rca[r][c] * (1 - e) * m->layers[0].throughfall[r][c];
                    weight += rca[r][c];
                }
            EXPECT_NEAR(s0.currentValues[z], sum / weight, 1e-12) << "zone " << z;
            EXPECT_EQ(s0.currentValues[z], s1.currentValues[z]);
        }
    }
    m->ReleaseModule();
    // Layer 0 writes under the plain name from the section, and the layers get _Layer_ and their
    // number before the extension.
    for (const char* f : {"tf.txt", "tf_Layer_1.txt", "ei_Layer_1.txt", "si_Layer_1.txt"})
        EXPECT_TRUE(std::filesystem::exists(d.dir.file(f))) << f;
    EXPECT_NE(testsupport::ReadFile(d.dir.file("ei_Layer_1.txt")).find("interception_evaporation_in_mm_layer_1_"),
              std::string::npos);
}

// A land use that is no position of the table ends the step with the first such cell
// in row order and its layer named, however the rows are shared among threads.
TEST(InterceptionModule, LandUseOutsideTheTableNamesTheFirstCellAtAnyThreadCount) {
    // The thread count outlives the test, so it is put back at the end. The checks in between are
    // EXPECTs, which carry on after a failure, so the reset is still reached.
    const int saved = omp_get_max_threads();
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        Domain d(kRows, kCols, 2, ZoneOf);
        d.LayerGrids([](const std::string& id, int r, int c) {
            // Row 2 has to win although its fault lies in layer 2 and layer 1 has one too, in row
            // 6: the order goes by cell first and not by layer.
            if (id == "landuse2" && ((r == 2 && c == 3) || (r == 5 && c == 2))) return 7.0;
            if (id == "landuse1" && r == 6 && c == 1) return 9.0;
            return LayerValue(id, r, c, 2);
        });
        d.Grid("precipitation", [](int, int) { return 1.0; });
        auto m = d.Make(Section{});
        int code = 0;
        // The module reports the error by throwing its number as an int. Without the throw, code
        // stays 0 and the check below fails.
        try {
            m->RunTimeStep(0, 1, 1, 2000);
        } catch (int c) {
            code = c;
        }
        EXPECT_EQ(code, 31) << threads;
        EXPECT_NE(d.Messages().find("landuse2 holds 7 at row 2, column 3, which is no position of the "
                                    "land-use table (1..2)"),
                  std::string::npos)
            << d.Messages();
        // With 8 threads another thread may meet row 5 before row 2 is reached, and that cell must
        // still stay out of the messages.
        EXPECT_EQ(d.Messages().find("row 5"), std::string::npos) << d.Messages();
        m->ReleaseModule();
    }
    omp_set_num_threads(saved);
}

// Three entries per layer, each the next free one: a used entry is skipped, never
// overwritten; a registry that runs out is error 12 and gives back what was taken.
TEST(InterceptionModule, RegistersConsecutiveFreeEntries) {
    Domain d(kRows, kCols, 1, ZoneOf);
    d.LayerGrids([](const std::string& id, int r, int c) { return LayerValue(id, r, c, 1); });
    d.Grid("precipitation", [](int, int) { return 1.0; });
    // Taken after the domain's own grids are registered, so this is where the module's entries
    // begin.
    const int first = d.registrar->FirstFreeGridIndex();
    // Puts a foreign entry where the third of layer 0's entries would go, in the middle of a group
    // of three.
    d.registrar->RegisterGrid(first + 2, "keep", nullptr, nullptr, 0, "keep", 0, 1, kRows);
    {
        auto m = d.Make(Section{});
        // Storage, evaporation and throughfall follow in this order per layer. The foreign entry
        // moves throughfall0 to first + 3 and ends the row at first + 6.
        const std::vector<std::string> expected = {
            "interception_storage0", "interception_evaporation0", "keep", "throughfall0", "interception_storage1",
            "interception_evaporation1", "throughfall1"};
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(d.table->entries[static_cast<size_t>(first) + i].identifier, expected[i]);
        EXPECT_EQ(m->layers[1].throughfallIndex, first + 6);
        m->ReleaseModule();
        // Release gives back the module's own entries and must leave the foreign one alone.
        EXPECT_FALSE(d.table->entries[static_cast<size_t>(first)].inUse);
        EXPECT_TRUE(d.table->entries[static_cast<size_t>(first) + 2].inUse);
    }
    // Fills everything after the foreign entry, so that first and first + 1 are the free ones
    // left. The module gets storage0 and evaporation0 and fails on throughfall0.
    for (int i = first + 3; i <= GRIDTABLE_LAST; ++i)
        d.registrar->RegisterGrid(i, "x", nullptr, nullptr, 0, "x" + std::to_string(i), 0, 1, kRows);
    int error = 0;
    auto m = d.Make(Section{}.Text(), &error);
    EXPECT_EQ(error, 12);
    EXPECT_NE(d.Messages().find("no free grid left 1000"), std::string::npos);
    // A failed construction must return the two entries it had already taken, or later modules
    // would find the table fuller than it is.
    EXPECT_FALSE(d.table->entries[static_cast<size_t>(first)].inUse);
    EXPECT_FALSE(d.table->entries[static_cast<size_t>(first) + 1].inUse);
}

TEST(InterceptionModule, ReadStorageStartsMissingAndNegativeCellsEmpty) {
    Domain d(kRows, kCols, 1, ZoneOf);
    d.LayerGrids([](const std::string& id, int r, int c) { return LayerValue(id, r, c, 1); });
    d.Grid("precipitation", [](int, int) { return 0.0; });
    std::string grid = "ncols 5\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    for (int r = 1; r <= kRows; ++r) {
        // One cell is nodata and one is negative. All the others hold 1.25, including those
        // outside the domain, so the module has to mask them itself.
        for (int c = 1; c <= kCols; ++c) grid += r == 2 && c == 2 ? "-9999 " : r == 3 && c == 2 ? "-0.5 " : "1.25 ";
        grid += "\n";
    }
    // The files must exist before Make, because the start storages are read during construction.
    // The total and layer 1 each have their own file.
    for (const char* f : {"si.asc", "si_Layer_1.asc"}) testsupport::WriteFile(d.dir.file(f), grid);
    Section s;
    s.readGrid = "1";
    int error = 0;
    auto m = d.Make(s.Text(), &error);
    // An ASSERT, because the layers read below cannot be relied on after a failed construction.
    ASSERT_EQ(error, 0) << d.Messages();
    for (int k = 0; k <= 1; ++k) {
        gridmatrix g = m->layers[static_cast<size_t>(k)].storage;
        EXPECT_EQ(g[2][2], 0);
        EXPECT_EQ(g[3][2], 0);
        EXPECT_EQ(g[2][3], 1.25);
        // The file holds 1.25 here, but the cell lies outside the domain and must stay nodata.
        EXPECT_EQ(g[1][1], NODATA);
        EXPECT_EQ(g[2][kCols], NODATA);
    }
    EXPECT_NE(d.Messages().find("2 cells of the interception storage grid si_Layer_1.asc"), std::string::npos)
        << d.Messages();
}

TEST(InterceptionModule, ConstructionErrors) {
    struct Case {
        const char* name;
        // Each row starts from a section that works and spoils one entry, so the expected message
        // can come from that entry alone.
        std::function<void(Section&)> edit;
        bool withPotentials;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"outflow grid name missing", [](Section& s) { s.throughfall = ""; }, true, 17,
         "write code outflow grid for ; interception_model"},
        {"statistics without code", [](Section& s) { s.evaporationStat = "ei.txt\nx"; }, true, 17,
         "name potential interception statistics file for ; interception_model"},
        {"thickness not finite", [](Section& s) { s.thickness = "nan"; }, true, 17, "not a finite number"},
        {"read switch missing", [](Section& s) { s.readGrid = ""; }, true, 17, "readgrid parameter for "},
        {"no evapotranspiration grids", [](Section&) {}, false, 33, "pot_transpiration0 not found in memory"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Domain d(kRows, kCols, 1, ZoneOf);
        if (k.withPotentials) {
            d.LayerGrids([](const std::string& id, int r, int c) { return LayerValue(id, r, c, 1); });
        } else {
            // Gives the land-use and vegetation grids but no potentials, so construction gets as
            // far as looking for pot_transpiration0.
            for (const char* id : {"landuse1", "leaf_area_index1", "vegetation_coverage_degree1"})
                d.Grid(id, [](int, int) { return 1.0; });
        }
        d.Grid("precipitation", [](int, int) { return 0.0; });
        Section s;
        k.edit(s);
        int error = 0;
        auto m = d.Make(s.Text(), &error);
        EXPECT_EQ(error, k.code);
        EXPECT_NE(d.Messages().find(k.message), std::string::npos) << d.Messages();
        // Index 0 means that the grid is not registered: a failed construction must leave no
        // throughfall0 behind for others to find.
        EXPECT_EQ(d.registrar->GetGridIndex("throughfall0", true), 0);
    }
}

TEST(InterceptionModule, InputGridByMethod) {
    struct Case {
        int method;
        double throughfall0;
    };
    // precipitation 1, snow cover outflow 7; nothing is held without cover
    for (const Case& k : {Case{1, 7}, Case{2, 7}, Case{11, 1}, Case{12, 1}}) {
        SCOPED_TRACE(k.method);
        Domain d(kRows, kCols, 1, ZoneOf);
        d.LayerGrids([](const std::string& id, int r, int c) {
            // With cover 0 the whole input falls through, so throughfall0 shows directly which
            // grid was read: 7 for the snow cover's outflow, 1 for the precipitation.
            return id.rfind("vegetation", 0) == 0 ? 0.0 : LayerValue(id, r, c, 1);
        });
        d.Grid("precipitation", [](int, int) { return 1.0; });
        // Both candidate grids are registered before Make in every case, so the choice depends on
        // the method and not on which grid happens to exist.
        d.Grid("snowcover_outflow", [](int, int) { return 7.0; });
        Section s;
        s.method = k.method;
        auto m = d.Make(s);
        EXPECT_EQ(m->GetInterceptionMethod(), k.method);
        m->RunTimeStep(0, 1, 1, 2000);
        EXPECT_EQ(m->layers[0].throughfall[2][2], k.throughfall0);
    }
}

TEST(InterceptionModule, SwitchedOffModuleDoesNothing) {
    Domain d(kRows, kCols, 1, ZoneOf);
    // The section holds just the switch 0 and one more number, and no layer grids are registered.
    // Construction must succeed without asking for any of them.
    testsupport::WriteFile(d.settings.controlFile, "[interception_model]\n0\n60\n");
    int error = 0;
    interzeptionsmodellklasse m(&error, d.msg.get(), d.stats.data(), statisticdescriptortable::usable(),
                                "interception_model", d.settings, d.table.get());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m.GetInterceptionMethod(), 0);
    // The calls of a normal run must also be harmless on a module that has set nothing up.
    m.RunTimeStep(0, 1, 1, 2000);
    m.FlushOutputBuffers();
    m.ReleaseModule();
}

// One stable tracer (records 0 and 1) of the given kind writing into the domain's folder.
std::vector<tracerrecord> OneTracer(const Domain& d, int evaporating) {
    // Tracers are counted from 1, so record 0 is a placeholder and keeps its defaults.
    std::vector<tracerrecord> tracers(2);
    tracers[1].name = "cl_";
    tracers[1].evaporating = evaporating;
    // High enough that the limit on what the overflow may carry does not come into play with the
    // concentrations used here.
    tracers[1].max_conc = 1e9;
    tracers[1].half_time = NODATA;
    tracers[1].statcode = 0;
    // The path ends in a slash because the file name is put straight behind it.
    tracers[1].path = d.dir.path().string() + "/";
    tracers[1].statext = "txt";
    tracers[1].gridext = "asc";
    return tracers;
}

// With one layer a tracer that stays behind is carried as a mass: the mass brought
// in is found in the storage and the throughfall.
TEST(InterceptionModule, TracerMassBalancesWithOneLayer) {
    Domain d(kRows, kCols, 1, ZoneOf);
    d.LayerGrids([](const std::string& id, int r, int c) { return LayerValue(id, r, c, 1) + (id == "pot_transpiration1"); });
    gridmatrix p = d.Grid("precipitation", [](int, int) { return 3.0; });
    std::vector<tracerrecord> tracers = OneTracer(d, 0);
    auto m = d.Make(Section{});
    int error = 0;
    // The inflow's concentration grid is not registered yet, so this first call must fail with 33.
    // After a release the same module has to accept a second try.
    m->InitTracers(&error, 1, tracers.data(), d.stats.data(), statisticdescriptortable::usable());
    EXPECT_EQ(error, 33);
    m->ReleaseTracers();
    d.Grid("concflux_tracer_1_input", [](int, int) { return 2.0; });
    m->InitTracers(&error, 1, tracers.data(), d.stats.data(), statisticdescriptortable::usable());
    ASSERT_EQ(error, 0);
    // For a tracer that stays behind, storageGrid holds a mass per cell and fluxGrid the
    // concentration of the throughfall.
    gridmatrix mass = m->tracerStates[1].storageGrid;
    gridmatrix conc = m->tracerStates[1].fluxGrid;
    for (int step = 1; step <= 4; ++step) {
        std::vector<double> before((kRows + 1) * (kCols + 1));
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) before[static_cast<size_t>(r * (kCols + 1) + c)] = mass[r][c];
        m->RunTimeStep(step, 1, 1, 2000);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                if (!d.Valid(r, c)) continue;
                const double in = 2.0 * p[r][c];
                // Evaporated water takes nothing along, so it has no term here, although the
                // potential of 1 lets the storage evaporate.
                const double out = mass[r][c] - before[static_cast<size_t>(r * (kCols + 1) + c)] +
                                   conc[r][c] * m->layers[1].throughfall[r][c];
                EXPECT_NEAR(in, out, 1e-12) << r << "," << c;
            }
    }
    // Tracers are released before the module they belong to, in this order throughout these tests.
    m->ReleaseTracers();
    m->ReleaseModule();
}

// Methods 11 and 12 pass the input of a fully glacierised cell on as throughfall; it
// carries the inflow's tracer: the mass balance per cell and step closes on every
// glacier share, and an evaporating tracer leaves at the inflow's concentration.
TEST(InterceptionModule, ThroughfallOfAGlacierisedCellCarriesTheInflowsTracer) {
    for (int method : {11, 12}) {
        for (int evaporating : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " evaporating " << evaporating);
            Domain d(kRows, kCols, 1, ZoneOf);
            d.LayerGrids([](const std::string& id, int r, int c) { return LayerValue(id, r, c, 1); });
            gridmatrix p = d.Grid("precipitation", [](int r, int c) { return 1.0 + 0.5 * ((r + c) % 3); });
            gridmatrix glacier = d.Grid("GlacierizedCells", [&](int r, int c) {
                // A third of the index values gives full ice, a third half ice and a third none,
                // so both the bypass and the normal bucket are run.
                const double shares[] = {0, 1, 0.5};
                return d.Valid(r, c) ? shares[(r + 2 * c) % 3] : NODATA;
            });
            d.Grid("concflux_tracer_1_input", [](int, int) { return 2.0; });
            std::vector<tracerrecord> tracers = OneTracer(d, evaporating);
            Section s;
            s.method = method;
            auto m = d.Make(s);
            int error = 0;
            m->InitTracers(&error, 1, tracers.data(), d.stats.data(), statisticdescriptortable::usable());
            ASSERT_EQ(error, 0);
            gridmatrix stored = m->tracerStates[1].storageGrid, conc = m->tracerStates[1].fluxGrid;
            gridmatrix held = m->layers[0].storage, through = m->layers[0].throughfall;  // the canopy's
            int glacierCells = 0;
            for (int step = 1; step <= 3; ++step) {
                // Holds the tracer mass before the step. An evaporating tracer is stored as a
                // concentration and must be multiplied by the water held at that time, so the
                // product is formed before RunTimeStep changes both.
                std::vector<double> before((kRows + 1) * (kCols + 1));
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c)
                        if (d.Valid(r, c))
                            before[static_cast<size_t>(r * (kCols + 1) + c)] =
                                evaporating ? stored[r][c] * held[r][c] : stored[r][c];
                m->RunTimeStep(step, 1, 1, 2000);
                for (int r = 1; r <= kRows; ++r)
                    for (int c = 1; c <= kCols; ++c) {
                        if (!d.Valid(r, c)) continue;
                        // Counts wet cells fully under ice. The check after the loops makes sure
                        // the bypass was really run; without such cells the test would pass and
                        // show nothing.
                        glacierCells += glacier[r][c] == 1 && through[r][c] > 0;
                        const double now = evaporating ? stored[r][c] * held[r][c] : stored[r][c];
                        // Nothing evaporates here: the potential transpiration is 0.
                        EXPECT_NEAR(2.0 * p[r][c], now - before[static_cast<size_t>(r * (kCols + 1) + c)] +
                                                       conc[r][c] * through[r][c],
                                    1e-12)
                            << r << "," << c;
                        // The inflow has concentration 2 in every step, so each mixture with the
                        // stored water must be 2 as well. Without throughfall there is no water to
                        // carry a concentration.
                        if (evaporating && through[r][c] > 0) {
                            EXPECT_DOUBLE_EQ(conc[r][c], 2.0) << r << "," << c;
                        }
                    }
            }
            EXPECT_GT(glacierCells, 0);
            m->ReleaseTracers();
            m->ReleaseModule();
        }
    }
}

// A restart reads the intercepted water and the tracers it holds (one carried as a
// mass, one as a concentration) from the grids the first part wrote at its end, and goes
// on as the straight run does, to the bit.
TEST(InterceptionModule, RestartCarriesTheHeldTracers) {
    struct part {
        // Members are destroyed in reverse order, so the module goes first, then the tracer
        // records it was given a pointer to, and last the domain it was built on.
        std::unique_ptr<Domain> d;
        std::vector<tracerrecord> tracers;
        std::unique_ptr<interzeptionsmodellklasse> m;
    };
    // A part whose last step is that of hour endHour.
    auto domain = [](int endHour) {
        part p;
        p.d = std::make_unique<Domain>(kRows, kCols, 1, ZoneOf);
        Domain& d = *p.d;
        // The end date decides when the grids are written. It must match the last hour that steps
        // runs for this part, or the files for the restart would be missing.
        d.settings.endYear = 2000;
        d.settings.endDay = 1;
        d.settings.endHour = endHour;
        d.settings.writeAscii = true;
        // The restarted run is compared to the bit, so the values must come through the text files
        // without losing digits.
        d.settings.writeDouble = true;
        d.LayerGrids([](const std::string& id, int r, int c) { return LayerValue(id, r, c, 1); });
        d.Grid("precipitation", [](int, int) { return 0.0; });
        d.Grid("concflux_tracer_1_input", [](int r, int c) { return 0.5 * r + c; });
        d.Grid("concflux_tracer_2_input", [](int r, int c) { return 2.0 + 0.25 * r - 0.1 * c; });
        p.tracers = OneTracer(d, 0);
        // The second tracer is a copy with another name and kind, so one run covers both ways of
        // storing a tracer.
        p.tracers.push_back(p.tracers[1]);
        p.tracers[2].name = "no3";
        p.tracers[2].evaporating = 1;
        for (auto& t : p.tracers) t.gridcode = 3;
        return p;
    };
    // The module writes its storage and tracer grids at the last step; with readGrid it
    // starts from the files of that name.
    auto module = [](part& p, bool readGrid) {
        Section s;
        s.storageWritecode = 3;
        // Just the restarted part reads its start state; the other two begin empty.
        s.readGrid = readGrid ? "1" : "0";
        p.m = p.d->Make(s);
        int error = 0;
        p.m->InitTracers(&error, 2, p.tracers.data(), p.d->stats.data(), statisticdescriptortable::usable());
        EXPECT_EQ(error, 0) << p.d->Messages();
    };
    // Hourly steps from..to-1 with rain in two of three hours and a little evaporation.
    auto steps = [](part& p, int from, int to) {
        Domain& d = *p.d;
        // The end hour is exclusive: 5 to 9 runs hours 5, 6, 7 and 8.
        for (int h = from; h < to; ++h) {
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c) {
                    if (!d.Valid(r, c)) continue;
                    // Hours 1, 4 and 7 are dry. The rain depends on the hour, the row and the
                    // column, so a step left out or run twice would change the result.
                    d["precipitation"][r][c] = h % 3 == 1 ? 0.0 : 0.4 + 0.1 * r + 0.05 * c * h;
                    d["pot_transpiration1"][r][c] = 0.05 * ((r + c + h) % 3);
                }
            p.m->RunTimeStep(h, 1, 1, 2000);
        }
    };
    // The straight run covers hours 1 to 8, the first part 1 to 4 and the second 5 to 8. Each has
    // its own domain and folder, so they cannot overwrite each other's files.
    part straight = domain(8), first = domain(4), second = domain(8);
    module(straight, false);
    steps(straight, 1, 9);
    module(first, false);
    steps(first, 1, 5);
    for (const char* file : {"si.asc", "si_Layer_1.asc", "cl_inter.asc", "no3inter.asc"}) {
        ASSERT_TRUE(std::filesystem::exists(first.d->dir.file(file))) << "the first part wrote no " << file;
        // The files must be in the second part's folder before its module is built, since that is
        // when they are read.
        std::filesystem::copy_file(first.d->dir.file(file), second.d->dir.file(file),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    module(second, true);
    steps(second, 5, 9);
    double held = 0;
    for (int i = 1; i <= 2; ++i) {
        const auto& a = straight.m->tracerStates[static_cast<size_t>(i)];
        const auto& b = second.m->tracerStates[static_cast<size_t>(i)];
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) {
                // Compared exactly, not within a tolerance: a value rounded on its way through the
                // files would show up here.
                EXPECT_EQ(a.storageGrid[r][c], b.storageGrid[r][c]) << "tracer " << i << " at " << r << "," << c;
                EXPECT_EQ(a.fluxGrid[r][c], b.fluxGrid[r][c]) << "tracer " << i << " at " << r << "," << c;
                // Sums the valid cells alone, since nodata values of -9999 would swamp the total.
                // The check below makes sure that the runs compared did hold some tracer.
                if (straight.d->Valid(r, c)) held += a.storageGrid[r][c];
            }
    }
    EXPECT_GT(held, 0);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
            EXPECT_EQ(straight.m->layers[1].storage[r][c], second.m->layers[1].storage[r][c]) << r << "," << c;
    for (part* p : {&straight, &first, &second}) {
        p->m->ReleaseTracers();
        p->m->ReleaseModule();
    }
}

// The rain's tracer comes from where the water comes from: methods 1 and 2 catch the
// snow cover's outflow and its concentration, the others the rain before the snow
// model runs, whose concentration then is the irrigation's or the input's.
TEST(InterceptionModule, TracerInflowFollowsTheWaterInput) {
    struct Case {
        int method;
        bool irrigation;
        double concentration;
    };
    // The three sources have different concentrations, so the result names its source: 7 the snow
    // model, 5 the irrigation, 2 the input. Method 1 takes the snow model's even when irrigation
    // is present, and method 11 prefers irrigation to the input.
    for (const Case& k : {Case{1, true, 7}, Case{11, true, 5}, Case{11, false, 2}, Case{12, false, 2}}) {
        SCOPED_TRACE(k.method);
        Domain d(kRows, kCols, 1, ZoneOf);
        d.LayerGrids([](const std::string& id, int r, int c) { return LayerValue(id, r, c, 1); });
        d.Grid("precipitation", [](int, int) { return 1.0; });
        d.Grid("snowcover_outflow", [](int, int) { return 1.0; });
        d.Grid("concflux_tracer_1_snow_model", [](int, int) { return 7.0; });
        d.Grid("concflux_tracer_1_input", [](int, int) { return 2.0; });
        if (k.irrigation) d.Grid("concflux_tracer_1_irrigation", [](int, int) { return 5.0; });
        // The evaporating kind keeps a concentration in storageGrid, which can be compared with
        // the inflow's directly.
        std::vector<tracerrecord> tracers = OneTracer(d, 1);
        Section s;
        s.method = k.method;
        auto m = d.Make(s);
        int error = 0;
        m->InitTracers(&error, 1, tracers.data(), d.stats.data(), statisticdescriptortable::usable());
        ASSERT_EQ(error, 0);
        m->RunTimeStep(0, 1, 1, 2000);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
                if (d.Valid(r, c)) {
                    EXPECT_DOUBLE_EQ(m->tracerStates[1].fluxGrid[r][c], k.concentration) << r << "," << c;
                    // The storage starts empty and has one source, so its mixture equals the
                    // inflow. A cell that holds no water is left out, as it has nothing to mix.
                    if (m->layers[1].storage[r][c] > 0) {
                        EXPECT_DOUBLE_EQ(m->tracerStates[1].storageGrid[r][c], k.concentration) << r << "," << c;
                    }
                }
        m->ReleaseTracers();
        m->ReleaseModule();
    }
}
