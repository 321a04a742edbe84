// The snow step over a grid: slides, restart from the state grids, thread-count
// independence, snow layers of the soil model and the dump mode, HRU copies,
// tracers and the storage content block.
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include <map>

#include "snow_fixture.h"

using snowtest::Domain;
using snowtest::Section;

namespace {

double One(int, int) { return 1.0; }

// Daily forcing of day k: cold first, warmer later, with rain and snow.
void Force(Domain& d, int k) {
    gridmatrix T = d.Grid("temperature"), Tn = d.Grid("temperature_night"), P = d.Grid("precipitation");
    gridmatrix A = d.Grid("albedo");
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) {
            if (d.zone[r][c] == NODATA) continue;
            T[r][c] = -12 + 0.4 * k + 3 * std::sin(0.7 * k + 0.1 * r) + 0.05 * c;
            Tn[r][c] = T[r][c] - 2.5;
            P[r][c] = (k % 3 == 1) ? 0.0 : 2.0 + 0.3 * r + 0.1 * c;
            A[r][c] = 0.2;
        }
}

void Steps(schneemodellklasse& m, Domain& d, int from, int to) {
    for (int k = from; k < to; ++k) {
        Force(d, k);
        m.RunSnowStep(24, 1 + k % 28, 1 + k / 28, 2000);
        m.FinishTimeStep(24, 1 + k % 28, 1 + k / 28, 2000);
    }
}

bool SameGrid(const Domain& a, gridmatrix x, gridmatrix y) {
    for (int r = 1; r <= a.nrows; ++r)
        if (std::memcmp(x[r] + 1, y[r] + 1, sizeof(double) * a.ncols) != 0) return false;
    return true;
}

}  // namespace

TEST(SnowSlides, ReleasedSnowTravelsDownToTheFirstCellWithRoom) {
    // A ramp of six cells, highest on top; steep cells have no room, flat ones much.
    Domain d(6, 1, One, [](int r, int) { return 1000.0 - 100 * r; });
    d.AddInputs();
    d.Fill("slidefraction4", 1);  // everything goes down
    d.Fill("slidefraction1", NODATA);
    d.Fill("slidefraction2", -0.5);
    d.Fill("slidefraction3", 0);
    gridmatrix slope = d.Grid("slope_angle");
    for (int r = 1; r <= 6; ++r) slope[r][1] = r <= 3 ? 60 : 0;
    Section s;
    s.method = 8;
    s.slideMassFrac = 0.5;
    s.maxDepositionFactor = 100;
    auto m = d.MakeOk(s);
    m->SetWaterInputGrid(false);
    d.Fill("temperature", -5);
    d.Fill("temperature_night", -5);
    gridmatrix S = d.Grid("snowstorage_solid"), T = d.Grid("snow_storage_total");
    S[1][1] = 100;
    m->RunSnowStep(24, 1, 1, 2000);
    m->FinishTimeStep(24, 1, 1, 2000);
    EXPECT_DOUBLE_EQ(T[1][1], 50);
    EXPECT_DOUBLE_EQ(T[4][1], 50);
    for (int r : {2, 3, 5, 6}) EXPECT_EQ(T[r][1], 0) << r;
    EXPECT_DOUBLE_EQ(d.Grid("input_mass")[1][1], 50);
    EXPECT_DOUBLE_EQ(d.Grid("deposition")[4][1], 50);
    EXPECT_DOUBLE_EQ(snowtest::GridSum(d, T), 100);
    EXPECT_DOUBLE_EQ(snowtest::GridSum(d, S) + snowtest::GridSum(d, d.Grid("snowstorage_liquid")), 100);
}

TEST(SnowThreads, OneAndEightThreadsGiveIdenticalGridsAndStatistics) {
    for (int method : {5, 9}) {
        std::vector<std::unique_ptr<Domain>> domains;
        std::vector<std::unique_ptr<schneemodellklasse>> models;
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            auto d = std::make_unique<Domain>(
                70, 64, [](int r, int c) { return (r + c) % 17 == 0 ? NODATA : 1.0 + (c > 30); },
                [](int r, int c) { return 2000.0 - 9 * r - 7 * c + (r * c) % 13; });
            d->AddInputs();
            Section s;
            s.method = method;
            auto m = d->MakeOk(s);
            m->SetWaterInputGrid(false);
            Steps(*m, *d, 0, 12);
            m->FlushOutputBuffers();
            domains.push_back(std::move(d));
            models.push_back(std::move(m));
        }
        omp_set_num_threads(2);
        Domain& a = *domains[0];
        Domain& b = *domains[1];
        for (const char* id : {"snowstorage_solid", "snowstorage_liquid", "snowcover_outflow", "albedo", "snow_age",
                               "snow_evaporation", "precipitation"})
            EXPECT_TRUE(SameGrid(a, a.Grid(id), b.Grid(id))) << method << " " << id;
        for (const char* f : {"storage.txt", "outflow.txt", "albedo.txt", "p_snow.txt"}) {
            const std::string x = testsupport::ReadFile(a.File(f)), y = testsupport::ReadFile(b.File(f));
            EXPECT_FALSE(x.empty()) << f;
            EXPECT_EQ(x, y) << method << " " << f;
        }
        for (auto& m : models) m->ReleaseModule();
    }
}

TEST(SnowLayers, FreshSnowFillsLayersUpwardAndMeltEmptiesThemDownward) {
    Domain d(1, 2, One, One);
    d.AddInputs();
    gridstack solid = d.AddStack("SnowWaterEquivalentSolid", 5, 0);
    d.AddStack("SnowWaterEquivalentLiquid", 5, 0);
    gridstack thick = d.AddStack("SnowLayerThickness", 5, -9999);
    d.AddStack("SnowDensity", 5, -9999);
    gridmatrix upper = d.AddGrid("upperIndexSnow", [](int, int) { return 6.0; });
    auto m = d.MakeOk(Section{});
    snowlayerproperties props;
    props.layerCount = 5;
    props.thickness.assign(6, 0.1);
    props.density.assign(6, 100);
    m->LinkSnowLayers(true, &props, 0);
    m->ChangeLayeredSnow(1, 1, false, 0, 1.0, 25, 0, -3);
    EXPECT_DOUBLE_EQ(solid[1][1][5], 10);
    EXPECT_DOUBLE_EQ(solid[1][1][4], 10);
    EXPECT_DOUBLE_EQ(solid[1][1][3], 5);
    EXPECT_DOUBLE_EQ(solid[1][1][0], 25);
    EXPECT_EQ(upper[1][1], 3);
    EXPECT_NEAR(thick[1][1][3], 0.05, 1e-15);
    // Removing 12 mm from layers of 10 and 10 mm (upper index 4).
    solid[1][1][3] = 0;
    upper[1][1] = 4;
    m->ChangeLayeredSnow(1, 1, false, 0, 1.0, -12, 0, -3);
    EXPECT_EQ(solid[1][1][4], 0);
    EXPECT_DOUBLE_EQ(solid[1][1][5], 8);
    EXPECT_EQ(upper[1][1], 5);
    EXPECT_EQ(thick[1][1][4], -9999);
    // The glacierised part never touches the layers.
    m->ChangeLayeredSnow(1, 1, true, 0, 1.0, 50, 0, -3);
    EXPECT_DOUBLE_EQ(solid[1][1][0], 8);
}

// With layered snow the pack in the soil's levels is the snow cover, so its outflow is
// what the levels give up plus the rain, which never enters them: per cell and step the
// precipitation equals the pack's change plus "snowcover_outflow", the water the canopy
// (interception after snow) and the soil take. The soil's end of the cell is played by
// the test: the snow model's storages take the pack's totals.
TEST(SnowLayers, OutflowIsWhatThePackGivesUpAndTheRain) {
    Domain d(2, 3, One, [](int r, int c) { return 900.0 + 40 * r + 10 * c; });
    d.AddInputs();
    auto m = d.MakeOk(Section{});
    m->SetWaterInputGrid(false);
    const int n = 3;
    gridstack solid = d.AddStack("SnowWaterEquivalentSolid", n, 0);
    gridstack liquid = d.AddStack("SnowWaterEquivalentLiquid", n, 0);
    d.AddStack("SnowLayerThickness", n, -9999);
    d.AddStack("SnowDensity", n, -9999);
    d.AddGrid("upperIndexSnow", [](int, int) { return n + 1.0; });
    snowlayerproperties props;
    props.layerCount = n;
    props.thickness = {0, 0.05, 0.08, 0.1};
    props.density = {0, 200, 250, 300};
    m->LinkSnowLayers(true, &props, 0);
    gridmatrix P = d.Grid("precipitation"), T = d.Grid("temperature"), Q = d.Grid("snowcover_outflow");
    gridmatrix S = d.Grid("snowstorage_solid"), L = d.Grid("snowstorage_liquid"), total = d.Grid("snow_storage_total");
    auto pack = [&](int r, int c) {
        double w = 0;
        for (int i = 1; i <= n; ++i) w += solid[r][c][i] + liquid[r][c][i];
        return w;
    };
    for (gridmatrix g : {P, T, Q, S, L, total}) ASSERT_NE(g, nullptr);
    double rainOnSnow = 0;
    for (int k = 0; k < 24; ++k) {
        double before[3][4] = {};
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                T[r][c] = (k < 10 ? -6.0 : 3.0) + 0.5 * r - 0.3 * c + (k % 4 == 3 ? 2.5 : 0.0);
                P[r][c] = k % 3 == 2 ? 0.0 : 6.0 + r + c;
                // Liquid the soil left in the bottom level (it drains there between steps).
                if (solid[r][c][n] > 0 && k % 5 == 1) liquid[r][c][n] += 0.4;
                before[r][c] = pack(r, c);
                if (before[r][c] > 0 && T[r][c] > 1) rainOnSnow += P[r][c];
            }
        m->RunSnowStep(24, 1 + k, 1, 2000);
        m->FinishTimeStep(24, 1 + k, 1, 2000);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                EXPECT_NEAR(P[r][c], pack(r, c) - before[r][c] + Q[r][c], 1e-9) << "step " << k << " cell " << r
                                                                                  << "," << c;
                // The soil's end of the cell: its totals become the snow model's storages.
                double l = 0;
                for (int i = 1; i <= n; ++i) l += liquid[r][c][i];
                liquid[r][c][0] = l;
                S[r][c] = solid[r][c][0];
                L[r][c] = l;
                total[r][c] = S[r][c] + l;
            }
    }
    EXPECT_GT(rainOnSnow, 20);  // rain fell on the pack while it melted
}

// With layered snow the soil drains the pack between the snow step and its end, and
// water it lets into the pack refreezes there: the net water it took is a term of the
// snow cover's balance beside the outflow, written per zone as the outflow statistic's
// file with "_to_soil" and the outflow's statcode.
TEST(SnowLayers, WaterTheSoilTakesFromThePackIsWrittenBesideTheOutflow) {
    Domain d(1, 2, One, One);
    d.AddInputs();
    const int n = 3;
    gridstack solid = d.AddStack("SnowWaterEquivalentSolid", n, 0);
    gridstack liquid = d.AddStack("SnowWaterEquivalentLiquid", n, 0);
    d.AddStack("SnowLayerThickness", n, -9999);
    d.AddStack("SnowDensity", n, -9999);
    d.AddGrid("upperIndexSnow", [](int, int) { return n + 1.0; });
    auto m = d.MakeOk(Section{});
    m->SetWaterInputGrid(false);
    snowlayerproperties props;
    props.layerCount = n;
    props.thickness = {0, 0.05, 0.08, 0.1};
    props.density = {0, 200, 250, 300};
    m->LinkSnowLayers(true, &props, 0);
    d.Fill("temperature", -5);
    d.Fill("temperature_night", -5);
    d.Fill("snow_evaporation", 0);
    d.Fill("precipitation", 10);
    // Day 1: the soil takes 1.5 mm of the ice of cell 1's bottom layer and lets 0.4 mm
    // of water into cell 2's; day 2: it takes nothing.
    for (int k = 0; k < 2; ++k) {
        m->RunSnowStep(24, 1 + k, 1, 2000);
        ASSERT_GT(solid[1][1][n], 2);
        if (k == 0) {
            solid[1][1][n] -= 1.5;
            liquid[1][2][n] += 0.4;
        }
        m->FinishTimeStep(24, 1 + k, 1, 2000);
    }
    m->FlushOutputBuffers();
    std::istringstream file(testsupport::ReadFile(d.File("outflow_to_soil.txt")));
    std::vector<double> zone1;
    for (std::string line; std::getline(file, line);) {
        std::istringstream row(line);
        double v[6];
        if (!(row >> v[0]) || v[0] < 1000) continue;
        for (int i = 1; i < 6 && row >> v[i];) ++i;
        zone1.push_back(v[4]);
    }
    ASSERT_EQ(zone1.size(), 2u);
    EXPECT_NEAR(zone1[0], 0.55, 1e-9);  // the mean of 1.5 and -0.4 over the zone's two cells
    EXPECT_NEAR(zone1[1], 0, 1e-9);
}

TEST(SnowLayers, DumpModeWritesAtMostTheMaximumAndCanStopTheRun) {
    for (int close : {0, 1}) {
        Domain d(1, 3, One, One);
        d.AddInputs();
        gridstack solid = d.AddStack("SnowWaterEquivalentSolid", 3, 0);
        d.AddStack("SnowWaterEquivalentLiquid", 3, 0);
        d.AddStack("SnowLayerThickness", 3, -9999);
        d.AddStack("SnowDensity", 3, -9999);
        d.AddGrid("upperIndexSnow", [](int, int) { return 1.0; });
        auto m = d.MakeOk(Section{});
        m->SetWaterInputGrid(false);
        snowlayerproperties props;
        props.layerCount = 3;
        props.thickness.assign(4, 0.1);
        props.density.assign(4, 100);
        m->LinkSnowLayers(true, &props, 0);
        m->SetDumpOptions(1, close, 0, 2);
        // Three cells with a gap under layer 1.
        for (int c = 1; c <= 3; ++c) solid[1][c][1] = 5, solid[1][c][3] = 5;
        d.Fill("temperature", -5);
        d.Fill("temperature_night", -5);
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(d.dir.path());
        int code = 0;
        try {
            m->RunSnowStep(24, 2, 1, 1999);
        } catch (int c) {
            code = c;
        }
        std::filesystem::current_path(cwd);
        int files = 0;
        for (const auto& e : std::filesystem::directory_iterator(d.dir.path()))
            if (e.path().extension() == ".dmp") ++files;
        if (close) {
            EXPECT_EQ(code, 199);
            EXPECT_NE(d.Messages().find("-closeAfterDump active!"), std::string::npos);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(files, 2);
            EXPECT_EQ(m->dumpCounter.load(), 3);
            EXPECT_TRUE(std::filesystem::exists(d.File("MPI_0_swes(1)_dump_row_1_col_1_1999010224.dmp")));
            EXPECT_NE(d.Messages().find("maxDumpFiles=2 active!"), std::string::npos);
        }
    }
}

TEST(SnowHru, CellsOfAUnitEqualTheirMaster) {
    Domain d(2, 3, One, [](int r, int c) { return 100.0 * r + c; });
    d.AddInputs();
    d.AddGrid("HydrologicResponseUnits", [](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    d.AddGrid("MasterHydrologicResponseUnits", [](int r, int c) { return (r == 1 && (c == 1 || c == 3)) ? 1.0 : NODATA; });
    d.hrus.resize(3);
    d.hrus[1].row = 1, d.hrus[1].column = 1;
    d.hrus[2].row = 1, d.hrus[2].column = 3;
    // The rain's tracer differs from cell to cell, so only the copy gives a unit's cells
    // their master's.
    d.AddGrid("concflux_tracer_1_input", [](int r, int c) { return 0.5 * r + c; });
    d.AddGrid("concflux_tracer_2_input", [](int r, int c) { return 2.0 + r - 0.25 * c; });
    int error = 0;
    auto m = d.Make(Section{}, &error, "", 1);
    ASSERT_EQ(error, 0) << d.Messages();
    m->SetWaterInputGrid(false);
    std::vector<tracerrecord> table(3);
    for (int i : {1, 2}) {
        table[i].name = i == 1 ? "cl_" : "no3";
        table[i].evaporating = i == 2;
        table[i].max_conc = 1e9;
        table[i].half_time = -9999;
        table[i].path = d.dir.path().string() + "/";
        table[i].statext = ".txt";
        table[i].gridext = ".asc";
    }
    m->InitTracers(&error, 2, table.data(), d.stats.data(), statisticdescriptortable::usable());
    ASSERT_EQ(error, 0) << d.Messages();
    Steps(*m, d, 0, 6);
    for (const char* id : {"snowstorage_solid", "snow_storage_total", "snowcover_outflow", "snow_fraction",
                           "concstor_tracer_1_snow_model", "concflux_tracer_1_snow_model",
                           "concstor_tracer_2_snow_model", "concflux_tracer_2_snow_model"}) {
        gridmatrix g = d.Grid(id);
        EXPECT_EQ(g[1][2], g[1][1]) << id;
        EXPECT_EQ(g[2][1], g[1][1]) << id;
        EXPECT_EQ(g[2][3], g[1][3]) << id;
    }
    EXPECT_GT(d.Grid("snow_storage_total")[2][1], 0);
    // A unit outside the table stops the run.
    d.Grid("HydrologicResponseUnits")[2][2] = 7;
    int code = 0;
    try {
        m->FinishTimeStep(24, 7, 1, 2000);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 103);
    EXPECT_NE(d.Messages().find("hydrologic response unit 7"), std::string::npos);
    m->ReleaseTracers();
}

// One stable tracer (records 0 and 1) writing its files into the domain's folder.
std::vector<tracerrecord> StableTracer(const Domain& d) {
    std::vector<tracerrecord> table(2);
    table[1].name = "cl_";
    table[1].max_conc = 1e9;
    table[1].half_time = -9999;
    table[1].path = d.dir.path().string() + "/";
    table[1].statext = ".txt";
    table[1].gridext = ".asc";
    return table;
}

// The restart reads the pack and the tracers it holds (one carried as a mass, one as a
// concentration) from the grids of the first part's last step, and goes on as the
// straight run does, to the bit.
TEST(SnowState, RestartFromStateGridsEqualsStraightRun) {
    for (int method : {1, 2, 5}) {
        Section s;
        s.method = method;
        auto domain = [] {
            auto d = std::make_unique<Domain>(3, 4, [](int r, int c) { return r == 2 && c == 2 ? NODATA : 1.0; },
                                              [](int r, int c) { return 300.0 + 10 * r + c; });
            d->AddInputs();
            d->AddGrid("concflux_tracer_1_input", [](int r, int c) { return 0.5 * r + c; });
            d->AddGrid("concflux_tracer_2_input", [](int r, int c) { return 2.0 + 0.25 * r - 0.1 * c; });
            return d;
        };
        auto tracers = [](const Domain& d) {
            std::vector<tracerrecord> table = StableTracer(d);
            table.push_back(table[1]);
            table[2].name = "no3";
            table[2].evaporating = 1;
            return table;
        };
        auto make = [&](Domain& d, const Section& section, std::vector<tracerrecord>& table) {
            auto m = d.MakeOk(section);
            m->SetWaterInputGrid(false);
            int error = 0;
            m->InitTracers(&error, 2, table.data(), d.stats.data(), statisticdescriptortable::usable());
            EXPECT_EQ(error, 0) << d.Messages();
            return m;
        };
        auto straight = domain();
        auto straightTracers = tracers(*straight);
        auto a = make(*straight, s, straightTracers);
        Steps(*a, *straight, 0, 40);

        auto first = domain();
        auto firstTracers = tracers(*first);
        auto b = make(*first, s, firstTracers);
        Steps(*b, *first, 0, 20);
        auto second = domain();
        // The state grids of the last step, written in double precision.
        const char* ids[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age",
                             "snowtemp", "surftemp"};
        const char* files[] = {"solid.bin", "liquid.bin", "total.bin", "snowdays.asc", "snowage.bin",
                               "snowtemp.bin", "surftemp.bin"};
        for (int i = 0; i < 7; ++i)
            if (gridmatrix g = first->Grid(ids[i])) b->WriteGrid(second->File(files[i]), g, false, true, false);
        for (int i = 1; i <= 2; ++i) {
            const auto& st = b->tracerStates[static_cast<size_t>(i)];
            b->WriteGrid(second->File(std::filesystem::path(st.gridFileName).filename().string()), st.storageGrid,
                         false, true, false);
        }
        // Snow days are a step quantity; the restart reads them under the name of the section.
        Section r = s;
        r.readSwitch = 1;
        auto secondTracers = tracers(*second);
        auto c = make(*second, r, secondTracers);
        Steps(*c, *second, 20, 40);
        for (const char* id : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "snow_age",
                               "snowcover_outflow", "snowtemp", "surftemp", "concstor_tracer_1_snow_model",
                               "concflux_tracer_1_snow_model", "concstor_tracer_2_snow_model",
                               "concflux_tracer_2_snow_model"}) {
            if (!straight->Grid(id)) continue;
            EXPECT_TRUE(SameGrid(*straight, straight->Grid(id), second->Grid(id))) << "method " << method << " " << id;
        }
        EXPECT_GT(snowtest::GridSum(*straight, straight->Grid("snow_storage_total")), 0) << method;
        EXPECT_GT(snowtest::GridSum(*straight, straight->Grid("concstor_tracer_1_snow_model")), 0) << method;
        for (auto* m : {a.get(), b.get(), c.get()}) m->ReleaseTracers();
    }
}

TEST(SnowTracers, MassOfAStableTracerCloses) {
    Domain d(2, 2, One, One);
    d.AddInputs();
    gridmatrix cin = d.AddGrid("concflux_tracer_1_input", [](int r, int c) { return 0.5 * r + c; });
    auto m = d.MakeOk(Section{});
    m->SetWaterInputGrid(false);
    std::vector<tracerrecord> table = StableTracer(d);
    int error = 0;
    m->InitTracers(&error, 1, table.data(), d.stats.data(), statisticdescriptortable::usable());
    ASSERT_EQ(error, 0) << d.Messages();
    gridmatrix stored = m->tracerStates[1].storageGrid, out = m->tracerStates[1].fluxGrid;
    gridmatrix P = d.Grid("precipitation"), Q = d.Grid("snowcover_outflow");
    for (int k = 0; k < 40; ++k) {
        Force(d, k);
        double before[3][3];
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) before[r][c] = stored[r][c];
        m->RunSnowStep(24, 1 + k % 28, 1 + k / 28, 2000);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c)
                ASSERT_NEAR(stored[r][c] + out[r][c] * Q[r][c], before[r][c] + P[r][c] * cin[r][c], 1e-9) << k;
        m->FinishTimeStep(24, 1 + k % 28, 1 + k / 28, 2000);
    }
    m->ReleaseTracers();
}

// Wind deposition multiplies a cell's snow by 1 + its deposition index (blown in where
// it is above 0, away where below): that snow carries the concentration of the snow it
// came from, for both kinds of tracer. With every source at 1 mg/l both stay at 1 mg/l
// in the pack and in its outflow, and per cell the tracer held plus what left is what
// came in with the water input as deposition left it, what deposition added to it (its
// tracer: the deposition term the snow model writes) included. Before, the deposited snow
// brought no tracer carried as a mass (0.83 mg/l where the index is 0.2) and the pack's
// mixed concentration for an evaporating one.
TEST(SnowTracers, DepositedSnowCarriesTheConcentrationOfItsSnow) {
    for (int method : {10, 13}) {
        SCOPED_TRACE(method);
        Domain d(2, 2, One, One);
        d.AddInputs();
        gridmatrix D = d.Grid("deposition_index");
        D[1][1] = 0.2, D[1][2] = -0.3, D[2][1] = 0.5, D[2][2] = 0;
        std::vector<tracerrecord> table = snowtest::ConMasTracers(d);
        Section s;
        s.method = method;
        auto m = d.MakeOk(s);
        m->SetWaterInputGrid(false);
        int error = 0;
        m->InitTracers(&error, 2, table.data(), d.stats.data(), statisticdescriptortable::usable());
        ASSERT_EQ(error, 0) << d.Messages();
        gridmatrix con = m->tracerStates[1].storageGrid, mas = m->tracerStates[2].storageGrid;
        gridmatrix conOut = m->tracerStates[1].fluxGrid, masOut = m->tracerStates[2].fluxGrid;
        gridmatrix P = d.Grid("precipitation"), Q = d.Grid("snowcover_outflow");
        gridmatrix S = d.Grid("snowstorage_solid"), L = d.Grid("snowstorage_liquid");
        double deposited = 0, melted = 0;
        for (int k = 0; k < 60; ++k) {
            Force(d, k);
            double before[3][3], rain[3][3];
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c) before[r][c] = mas[r][c], rain[r][c] = P[r][c];
            m->RunSnowStep(24, 1 + k % 28, 1 + k / 28, 2000);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 2; ++c) {
                    deposited += std::fabs(P[r][c] - rain[r][c]);
                    melted += Q[r][c];
                    // The tracer it brought (every input at 1): the snow model's deposition term.
                    const double* term = m->GlacierTerm(schneemodellklasse::GT_DEPOSITION, 2, r, c);
                    ASSERT_NE(term, nullptr);
                    ASSERT_NEAR(*term, P[r][c] - rain[r][c], 1e-12) << k << " " << r << "," << c;
                    // The water input grid holds the step's input with the deposited snow.
                    ASSERT_NEAR(mas[r][c] + masOut[r][c] * Q[r][c], before[r][c] + P[r][c], 1e-9)
                        << k << " " << r << "," << c;
                    if (S[r][c] + L[r][c] > 1e-9) {
                        ASSERT_NEAR(con[r][c], 1, 1e-12) << k << " " << r << "," << c;
                        ASSERT_NEAR(mas[r][c] / (S[r][c] + L[r][c]), 1, 1e-9) << k << " " << r << "," << c;
                    }
                    if (Q[r][c] > 0) {
                        ASSERT_NEAR(conOut[r][c], 1, 1e-12) << k << " " << r << "," << c;
                        ASSERT_NEAR(masOut[r][c], 1, 1e-9) << k << " " << r << "," << c;
                    }
                }
            m->FinishTimeStep(24, 1 + k % 28, 1 + k / 28, 2000);
        }
        EXPECT_GT(deposited, 10);
        EXPECT_GT(melted, 10);
        m->ReleaseTracers();
    }
}

// A slide moves its share's tracer with the snow: the evaporating tracer (a
// concentration) reaches the receiving cell at the sliding snow's concentration and mixes
// with the pack there; the amount of the other one moves with the share and is kept.
TEST(SnowTracers, SlidesMoveTheTracerWithTheSnow) {
    Domain d(6, 1, One, [](int r, int) { return 1000.0 - 100 * r; });
    d.AddInputs();
    d.AddGrid("concflux_tracer_1_input", [](int, int) { return 1.0; });
    d.AddGrid("concflux_tracer_2_input", [](int, int) { return 1.0; });
    d.Fill("slidefraction4", 1);
    d.Fill("slidefraction1", 0);
    d.Fill("slidefraction2", 0);
    d.Fill("slidefraction3", 0);
    gridmatrix slope = d.Grid("slope_angle");
    for (int r = 1; r <= 6; ++r) slope[r][1] = r <= 3 ? 60 : 0;
    Section s;
    s.method = 8;
    s.slideMassFrac = 0.5;
    s.maxDepositionFactor = 100;
    auto m = d.MakeOk(s);
    m->SetWaterInputGrid(false);
    std::vector<tracerrecord> table = StableTracer(d);
    table.push_back(table[1]);
    table[1].evaporating = 1;
    table[2].name = "ms_";
    int error = 0;
    m->InitTracers(&error, 2, table.data(), d.stats.data(), statisticdescriptortable::usable());
    ASSERT_EQ(error, 0) << d.Messages();
    d.Fill("temperature", -5);
    d.Fill("temperature_night", -5);
    d.Fill("precipitation", 0);
    gridmatrix S = d.Grid("snowstorage_solid"), T = d.Grid("snow_storage_total");
    gridmatrix con = m->tracerStates[1].storageGrid, mas = m->tracerStates[2].storageGrid;
    S[1][1] = 100;  // 2 mg/l of each
    con[1][1] = 2;
    mas[1][1] = 200;
    S[4][1] = 20;  // 1 mg/l of each
    con[4][1] = 1;
    mas[4][1] = 20;
    m->RunSnowStep(24, 1, 1, 2000);
    m->FinishTimeStep(24, 1, 1, 2000);
    ASSERT_DOUBLE_EQ(T[1][1], 50);
    ASSERT_DOUBLE_EQ(T[4][1], 70);
    EXPECT_DOUBLE_EQ(con[1][1], 2);
    EXPECT_DOUBLE_EQ(con[4][1], (20 * 1 + 50 * 2) / 70.0);
    EXPECT_DOUBLE_EQ(mas[1][1], 100);
    EXPECT_DOUBLE_EQ(mas[4][1], 120);
    for (int r : {2, 3, 5, 6}) EXPECT_EQ(mas[r][1], 0) << r;
    m->ReleaseTracers();
}

// With interception before snow the snow cover receives the throughfall and takes the
// interception's tracer concentration; otherwise the irrigation's or the rain's.
TEST(SnowTracers, InflowConcentrationFollowsTheWaterInput) {
    struct Case {
        bool interceptionFirst, interceptionGrid, irrigationGrid;
        const char* expected;
    };
    const Case cases[] = {
        {false, true, false, "input"},          {true, true, false, "interception_model"},
        {true, false, true, "irrigation"},      {false, true, true, "irrigation"},
        {true, true, true, "interception_model"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.expected);
        Domain d(2, 2, One, One);
        d.AddInputs();
        std::map<std::string, gridmatrix> grids;
        grids["input"] = d.AddGrid("concflux_tracer_1_input", [](int, int) { return 1.0; });
        if (k.interceptionGrid)
            grids["interception_model"] = d.AddGrid("concflux_tracer_1_interception_model", [](int, int) { return 2.0; });
        if (k.irrigationGrid)
            grids["irrigation"] = d.AddGrid("concflux_tracer_1_irrigation", [](int, int) { return 3.0; });
        auto m = d.MakeOk(Section{});
        m->SetWaterInputGrid(k.interceptionFirst);
        std::vector<tracerrecord> table = StableTracer(d);
        int error = 0;
        m->InitTracers(&error, 1, table.data(), d.stats.data(), statisticdescriptortable::usable());
        ASSERT_EQ(error, 0) << d.Messages();
        EXPECT_EQ(m->tracerInflow[1], grids.at(k.expected));
        m->ReleaseTracers();
    }
}

TEST(SnowState, StorageBlockLayoutAndMismatch) {
    const double ice[] = {0, 0.5, 1e-7}, firn[] = {0, 2, 3}, snow[] = {0, 0, 1.0 / 3};
    const std::string block = snowkernel::FormatStorageBlock(2, ice, firn, snow);
    EXPECT_EQ(block.substr(0, 41), "[snow_model]\n2 (number of subasins)\n1\t0.5");
    EXPECT_NE(block.find("2\t0.3333333333333333(TG code and Qsnow_slr value)\n\n"), std::string::npos);
    EXPECT_EQ(snowkernel::FormatStorageBlock(1, nullptr, nullptr, nullptr),
              "[snow_model]\n1 (number of subasins)\n1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr "
              "value)\n1\t0(TG code and Qsnow_slr value)\n\n");
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.file("s.txt"), block.substr(block.find('\n') + 1));
    double a[3] = {}, b[3] = {}, c[3] = {};
    std::string label;
    double expected = 0, found = 0;
    FILE* f = std::fopen(dir.file("s.txt").c_str(), "r");
    EXPECT_EQ(snowkernel::ParseStorageBlock(f, 2, a, b, c, label, expected, found), 0);
    std::fclose(f);
    EXPECT_EQ(a[2], 1e-7);
    EXPECT_EQ(c[2], 1.0 / 3);
    f = std::fopen(dir.file("s.txt").c_str(), "r");
    EXPECT_EQ(snowkernel::ParseStorageBlock(f, 3, a, b, c, label, expected, found), 71);
    std::fclose(f);
    EXPECT_EQ(label, "number of subbasins");
    EXPECT_EQ(found, 2);
    // A storage that is not a finite number of 0 to 10 m of water a step is refused, named
    // with its subbasin (1e6 mm gave 95,759 mm of glacier runoff a day, 1e300 3e95 mm).
    const struct {
        const char* value;
        const char* must;  // "" taken
    } storages[] = {{"-1", "within 0..10000"}, {"nan", "a finite number"},  {"inf", "a finite number"},
                    {"1e300", "within 0..10000"}, {"1e6", "within 0..10000"}, {"10000.5", "within 0..10000"},
                    {"10000", ""}, {"0", ""}};
    for (const auto& st : storages) {
        SCOPED_TRACE(st.value);
        std::string text = block.substr(block.find('\n') + 1);
        const size_t at = text.find("2\t3(TG code and Qfirn_slr");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at + 2, 1, st.value);
        testsupport::WriteFile(dir.file("bad.txt"), text);
        std::string range;
        f = std::fopen(dir.file("bad.txt").c_str(), "r");
        const int code = snowkernel::ParseStorageBlock(f, 2, a, b, c, label, expected, found, &range);
        std::fclose(f);
        if (!*st.must) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(b[2], std::stod(st.value));
            continue;
        }
        EXPECT_EQ(code, 71);
        EXPECT_EQ(label, "Qfirn_slr of subbasin 2");
        EXPECT_EQ(range, st.must);
    }

    // The module appends its block at the release once wired with a storage file name.
    Domain d(2, 2, [](int r, int) { return r; }, One);
    d.AddInputs();
    auto m = d.MakeOk(Section{});
    testsupport::WriteFile(d.File("storage_0"), "[unsatzon_model]\n");
    m->ReadStorageContent("storage_0", 1);
    double* qg[1] = {nullptr};
    m->SetQgArrays(qg);
    m->ReleaseModule();
    EXPECT_EQ(testsupport::ReadFile(d.File("storage_0")),
              "[unsatzon_model]\n" + snowkernel::FormatStorageBlock(2, nullptr, nullptr, nullptr));
    EXPECT_THROW(m->StorageMismatchError("number of subbasins", 2, 3), int);
    EXPECT_NE(d.Messages().find("value in actual control is:   2\nbut value in storage file is: 3"), std::string::npos);
}

TEST(SnowNodata, RunNodataOtherThanMinus9999MarksSnowFreePacks) {
    // The same energy-balance run with nodata -9999 and -32768: a cold snowy day, then a
    // warm one. Row 3 never gets precipitation and stays snow-free.
    struct result {
        std::vector<double> snowtemp, melt;
        std::string statistic;
    };
    auto run = [](double nodata) {
        Domain d(3, 4, [](int, int) { return 1.0; }, [](int r, int c) { return 500.0 + 10 * r + c; });
        d.settings.nodata = nodata;
        d.AddInputs();
        Section s;
        s.method = 5;
        auto m = d.MakeOk(s);
        m->SetWaterInputGrid(false);
        gridmatrix T = d.Grid("temperature"), Tn = d.Grid("temperature_night"), P = d.Grid("precipitation");
        result out;
        for (int k = 0; k < 2; ++k) {
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    T[r][c] = k == 0 ? -8.0 - c : 9.0 + c;
                    Tn[r][c] = T[r][c] - 2;
                    P[r][c] = r < 3 && k == 0 ? 20.0 : 0.0;
                }
            m->RunSnowStep(24, 1 + k, 3, 2000);
            m->FinishTimeStep(24, 1 + k, 3, 2000);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    out.snowtemp.push_back(d.Grid("snowtemp")[r][c]);
                    out.melt.push_back(d.Grid("snowcover_outflow")[r][c]);
                }
        }
        m->FlushOutputBuffers();
        out.statistic = testsupport::ReadFile(d.File("snowtemp.txt"));
        m->ReleaseModule();
        return out;
    };
    const result a = run(-9999), b = run(-32768);
    for (size_t i = 0; i < a.snowtemp.size(); ++i) {
        if (i % 12 >= 8) {
            EXPECT_EQ(a.snowtemp[i], -9999) << i;  // snow-free row
        }
        if (i < 8) {
            EXPECT_GT(b.snowtemp[i], 200) << i;  // pack after the cold day
        }
        if (a.snowtemp[i] == -9999) {
            EXPECT_EQ(b.snowtemp[i], -32768) << i;
        } else {
            EXPECT_EQ(a.snowtemp[i], b.snowtemp[i]) << i;
        }
        EXPECT_EQ(a.melt[i], b.melt[i]) << i;
    }
    EXPECT_GT(b.melt[12], 0);
    EXPECT_FALSE(a.statistic.empty());
    EXPECT_EQ(a.statistic, b.statistic);
}
