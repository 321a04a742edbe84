// Lakes: the level/volume table against numpy, its row counts and inverse, the cell
// checks, the lake balance and lakes joined by a channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "routing/reservoirs.h"
#include "test_support.h"

namespace {

// A 1-based grid behind the gridmatrix interface.
struct grid {
    std::vector<double> data;
    std::vector<double*> rows;
    grid(int nr, int nc, double v) : data(static_cast<size_t>(nr) * (nc + 1), v), rows(nr + 1, nullptr) {
        for (int r = 1; r <= nr; ++r) rows[r] = data.data() + static_cast<size_t>(r - 1) * (nc + 1);
    }
    gridmatrix m() { return rows.data(); }
    double* operator[](int r) { return rows[r]; }
};

// Lakes on a 6 x 6 grid in sub-basin zone 1 (index 1): cells of code 1 and 2.
struct lakefixture {
    int nr = 6, nc = 6;
    grid codes{6, 6, -9999}, ground{6, 6, 100}, maxPond{6, 6, 0}, zones{6, 6, 1}, ponding{6, 6, 0};
    grid evap{6, 6, 0}, prec{6, 6, 0};
    std::vector<int> zoneIndex{0, 1};
    double cell = 10;
    std::filesystem::path cwd = std::filesystem::current_path();
    testsupport::TempDir dir;

    lakefixture() { std::filesystem::current_path(dir.path()); }
    ~lakefixture() { std::filesystem::current_path(cwd); }

    // Lake `code` in rows r0..r1, all columns, top at `top`, grounds from f(r, c).
    template <class F>
    void Lake(int code, int r0, int r1, double top, F f) {
        for (int r = r0; r <= r1; ++r)
            for (int c = 1; c <= nc; ++c) {
                codes[r][c] = code;
                ground[r][c] = f(r, c);
                maxPond[r][c] = (top - ground[r][c]) * 1000;
            }
    }
    SP_class Element(int code, double V0) {
        SP_class sp;
        sp.number = code;
        sp.isLake = true;
        sp.state = {V0};
        sp.previous = sp.cellSums = sp.state;
        sp.BuildLakeWVTable(codes.m(), ground.m(), maxPond.m(), zones.m(), zoneIndex, nr, nc, cell, -9999, 1, 1);
        sp.lake.ponding = ponding.m();
        sp.evaporation = evap.m();
        sp.precipitation = prec.m();
        sp.SetLakeCellLevels(V0);
        return sp;
    }
};

int FaultOf(lakefixture& fx, int code, std::string* text = nullptr) {
    try {
        fx.Element(code, 0);
    } catch (const rulefault& f) {
        if (text) *text = f.message;
        return f.code;
    }
    return 0;
}

ruletable Closed() {  // a rule releasing nothing
    ruletable r;
    r.N = 2;
    r.keys = {1, 1};
    r.index = {0, 0, 1e12};
    r.col.assign(2, std::vector<double>(3, 0.0));
    r.targetCap = {-1, -1};
    r.weekDays = {-1, -1};
    r.startHour = r.stopHour = {-1, -1};
    ComputeRuleSlopes(r);
    return r;
}

}  // namespace

TEST(Lakes, TableMatchesNumpy) {
    lakefixture fx;
    fx.Lake(7, 2, 5, 100, [](int r, int c) { return 88.3 + 0.37 * r + 0.91 * ((c * 7 + r * 3) % 5); });
    SP_class sp = fx.Element(7, 0);
    std::string cells = std::to_string(fx.cell * fx.cell) + "\n", levels;
    char buf[40];
    for (const lakecell& c : sp.lake.cells) {
        std::snprintf(buf, sizeof buf, "%.17g\n", c.ground);
        cells += buf;
    }
    for (double L : sp.table.level) {
        std::snprintf(buf, sizeof buf, "%.17g\n", L);
        levels += buf;
    }
    testsupport::WriteFile(fx.dir.file("cells.txt"), cells);
    testsupport::WriteFile(fx.dir.file("levels.txt"), levels);
    const auto res = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                      "/tests/routing/lake_check.py " + fx.dir.file("cells.txt") + " " +
                                      fx.dir.file("levels.txt") + " " + fx.dir.file("W_V_Table_07.dat"));
    EXPECT_EQ(res.exitCode, 0) << res.output;
    for (double H = sp.table.level.back(); H <= 101; H += 0.0137)
        EXPECT_NEAR(sp.table.VolumeToLevel(sp.table.LevelToVolume(H)), H, 1e-9) << H;
}

TEST(Lakes, RowCountsAndShift) {
    struct {
        double D;
        size_t rows;
    } cases[] = {{3.999, 400}, {4, 401}, {20, 1021}};
    for (const auto& c : cases) EXPECT_EQ(LakeTableLevels(50 - c.D, 50).size(), c.rows) << c.D;
    lakefixture fx;
    auto bed = [](int r, int c) { return 95.0 + 0.5 * r + 0.25 * c; };
    fx.Lake(1, 1, 3, 100, bed);
    const SP_class high = fx.Element(1, 0);
    fx.Lake(1, 1, 3, -3, [&](int r, int c) { return bed(r, c) - 103; });
    const SP_class low = fx.Element(1, 0);
    ASSERT_EQ(high.table.Rows(), low.table.Rows());
    for (int k = 0; k < high.table.Rows(); ++k) {
        EXPECT_NEAR(low.table.level[k], high.table.level[k] - 103, 1e-9) << k;
        EXPECT_NEAR(low.table.volume[k], high.table.volume[k], 1e-6 * high.table.volume[0]) << k;
    }
    // A flat lake without ponding keeps one row and converts without dividing by zero.
    lakefixture flat;
    flat.Lake(1, 1, 2, 100, [](int, int) { return 100.0; });
    const SP_class f = flat.Element(1, 0);
    EXPECT_EQ(f.table.Rows(), 1);
    EXPECT_EQ(f.VolumeToLevel(5), 100);
    EXPECT_EQ(f.LevelToVolume(101), 0);
}

TEST(Lakes, CellChecks) {
    {
        lakefixture fx;
        fx.Lake(1, 1, 2, 100, [](int, int) { return 98.0; });
        fx.maxPond[2][3] += 9;  // 0.009 m higher: accepted
        EXPECT_EQ(FaultOf(fx, 1), 0);
        fx.maxPond[2][3] += 2;  // 0.011 m
        std::string text;
        EXPECT_EQ(FaultOf(fx, 1, &text), 213);
        EXPECT_NE(text.find("Value at row 2, col 3 is 100.0110 (DEM 98.0000 + MAXPOND 2.0110 m)\n"
                            "but the lake's cells lie at 100.0000"),
                  std::string::npos)
            << text;
    }
    {
        // The first cell read is the odd one: it is named, with its DEM + MAXPOND.
        lakefixture fx;
        fx.Lake(1, 1, 2, 100, [](int, int) { return 98.0; });
        fx.maxPond[1][1] += 50;
        std::string text;
        EXPECT_EQ(FaultOf(fx, 1, &text), 213);
        EXPECT_NE(text.find("Value at row 1, col 1 is 100.0500"), std::string::npos) << text;
    }
    lakefixture fx;
    fx.Lake(1, 1, 2, 100, [](int, int) { return 98.0; });
    std::string text;
    EXPECT_EQ(FaultOf(fx, 2, &text), 224);  // no cell carries lake 2: no reservoir beside lakes
    EXPECT_NE(text.find("a reservoir beside lakes is not possible"), std::string::npos) << text;
    fx.zones[1][1] = 5;  // a cell in another sub-basin
    fx.zoneIndex = {0, 1, 0, 0, 0, 2};
    EXPECT_EQ(FaultOf(fx, 1, &text), 224);
    EXPECT_NE(text.find("within subbasin 1. (row 1, col 1 lies in subbasin 5)"), std::string::npos) << text;
}

TEST(Lakes, BalanceOfTheLakeCells) {
    for (bool flatBed : {true, false}) {
        lakefixture fx;
        fx.Lake(1, 2, 4, 100, [&](int r, int c) { return flatBed ? 97.0 : 96.0 + 0.3 * r + 0.2 * c; });
        std::vector<innerabstraction> none;
        SP_class sp = fx.Element(1, 0);
        sp.rules = Closed();
        const double V0 = sp.LevelToVolume(98.5);
        sp.state[0] = V0;
        sp.SetLakeCellLevels(V0);
        for (int step = 1; step <= 12; ++step) {
            // The soil changes the wet cells by exactly PREC - ETR.
            for (const lakecell& c : sp.lake.cells) {
                fx.prec[c.row][c.col] = 3.0 + step % 3;
                fx.evap[c.row][c.col] = 1.5;
                if (fx.ponding[c.row][c.col] > 0) fx.ponding[c.row][c.col] += 1.5 + step % 3;
            }
            const double before = sp.state[0], L0 = sp.lake.level;
            sp.BalanceStep(60, 0, 0, 0.2, {}, {2001, 6, 1, step}, none, nullptr);
            const double err = sp.Term(B_ERR, 0);
            EXPECT_NEAR(sp.state[0] - before - sp.Term(B_DV, 0), err, 1e-6);
            if (flatBed) {
                EXPECT_NEAR(err, 0, 1e-6) << step;
            } else {
                // Only cells whose ground lies in the table bracket of the previous level err.
                const double dh = 0.01, a = fx.cell * fx.cell;
                int inBracket = 0;
                for (const lakecell& c : sp.lake.cells) inBracket += std::fabs(c.ground - L0) <= dh;
                EXPECT_LE(std::fabs(err), a * dh / 4 * inBracket + 1e-6) << step;
            }
        }
    }
}

// A lake above its top (DEM + MAXPOND): the soil caps every cell's ponding at its
// capacity and lets the rest run off, and the river brings that water back within the
// lake's inflow. The lake's row books the overflow as its loss to the ground (QGW), so
// that dV is the change of its volume and Err nought.
TEST(Lakes, OverflowThatRunsOffCountsOnce) {
    lakefixture fx;
    fx.Lake(1, 2, 4, 100, [](int, int c) { return 97.0 + 0.2 * c; });
    std::vector<innerabstraction> none;
    SP_class sp = fx.Element(1, 0);
    sp.rules = Closed();
    const double V0 = sp.LevelToVolume(100.3), a = fx.cell * fx.cell, outside = 50;
    sp.state[0] = V0;
    sp.SetLakeCellLevels(V0);
    for (int step = 1; step <= 6; ++step) {
        double spill = 0;
        for (const lakecell& c : sp.lake.cells) {
            fx.prec[c.row][c.col] = 2;
            double& p = fx.ponding[c.row][c.col];
            p += 2;
            if (p > fx.maxPond[c.row][c.col]) {
                spill += (p - fx.maxPond[c.row][c.col]) / 1000 * a;
                p = fx.maxPond[c.row][c.col];
            }
        }
        ASSERT_GT(spill, 0) << step;
        const double before = sp.state[0];
        sp.BalanceStep(60, 0, 0, (spill + outside) / 3600, {}, {2001, 6, 1, step}, none, nullptr);
        EXPECT_NEAR(sp.Term(B_QIN, 0), spill + outside, 1e-6) << step;
        EXPECT_NEAR(sp.Term(B_QGW, 0), -spill, 1e-6) << step;
        EXPECT_NEAR(sp.Term(B_DV, 0), sp.state[0] - before, 1e-6) << step;
        EXPECT_NEAR(sp.Term(B_ERR, 0), 0, 1e-6) << step;
        EXPECT_NEAR(sp.state[0] - before, outside + sp.Term(B_PREC, 0), 1e-6) << step;  // closed outlet
    }
}

TEST(Lakes, GroundExchangeIsWhatTheCellsGainOrLose) {
    // Water seeping through the lake bed into the soil, or rising through it: the cells'
    // change beyond rain and evaporation is the lake's QGW.
    for (double mmPerStep : {1.0, -0.4}) {
        lakefixture fx;
        fx.Lake(1, 2, 4, 100, [](int, int) { return 97.0; });
        std::vector<innerabstraction> none;
        SP_class sp = fx.Element(1, 0);
        sp.rules = Closed();
        const double V0 = sp.LevelToVolume(98.5);
        sp.state[0] = V0;
        sp.SetLakeCellLevels(V0);
        const double a = fx.cell * fx.cell;
        for (int step = 1; step <= 3; ++step) {
            for (const lakecell& c : sp.lake.cells) fx.ponding[c.row][c.col] -= mmPerStep;
            sp.BalanceStep(60, 0, 0, 0, {}, {2001, 6, 1, step}, none, nullptr);
            EXPECT_NEAR(sp.Term(B_QGW, 0), -mmPerStep / 1000 * a * 18, 1e-9) << mmPerStep;
            EXPECT_NEAR(sp.Term(B_ERR, 0), 0, 1e-6) << mmPerStep;
        }
    }
}

// Irrigation was offered the lake's volume at the last step; when the cells have lost
// water since, the lake gives what it holds, its row books that, and the rest is the
// shortfall the river owes: the row's Err stays nought and no water is made. A lake
// holding enough gives all that was asked.
TEST(Lakes, IrrigationBeyondWhatTheLakeHoldsIsOwed) {
    struct tcase {
        double seepMm, asked, given;  // cells' loss since the last step [mm]; irrigation [m3]
    };
    const double a = 100;  // 10 x 10 m cells, 18 of them, 0.5 m deep
    for (const tcase& c : {tcase{300, 900, 18 * a * 0.2}, tcase{100, 500, 500}, tcase{500, 900, 0}}) {
        SCOPED_TRACE(c.seepMm);
        lakefixture fx;
        fx.Lake(1, 2, 4, 100, [](int, int) { return 97.0; });
        std::vector<innerabstraction> none;
        SP_class sp = fx.Element(1, 0);
        sp.rules = Closed();
        const double V0 = sp.LevelToVolume(97.5);
        ASSERT_NEAR(V0, 18 * a * 0.5, 1e-6);
        sp.state[0] = V0;
        sp.SetLakeCellLevels(V0);
        for (const lakecell& cell : sp.lake.cells) fx.ponding[cell.row][cell.col] -= c.seepMm;
        sp.BalanceStep(60, c.asked, 0, 0, {}, {2001, 6, 1, 1}, none, nullptr);
        EXPECT_NEAR(sp.Term(B_IRRIG, 0), c.given, 1e-6);
        EXPECT_NEAR(sp.state[0], V0 - 18 * a * c.seepMm / 1000 - c.given, 1e-6);
        EXPECT_NEAR(sp.Term(B_ERR, 0), 0, 1e-6);
    }
}

TEST(Lakes, ConnectedLakesRelax) {
    lakefixture fx;
    fx.Lake(1, 1, 3, 100, [](int, int) { return 95.0; });
    fx.Lake(2, 4, 6, 100, [](int r, int c) { return 94.0 + 0.1 * r + 0.05 * c; });
    std::vector<innerabstraction> none;
    SP_class a = fx.Element(1, 0), b = fx.Element(2, 0);
    a.state[0] = a.LevelToVolume(99);
    b.state[0] = b.LevelToVolume(96);
    a.SetLakeCellLevels(a.state[0]);
    b.SetLakeCellLevels(b.state[0]);
    a.rules.connection = true;
    a.rules.targetReservoir = 2;
    a.rules.channelWidth = 3;
    a.rules.channelBottom = 97;
    a.rules.channelLength = 500;
    a.rules.roughness = 25;
    a.target = &b;
    b.rules = Closed();
    const double total = a.state[0] + b.state[0];
    double La = a.lake.level, Lb = b.lake.level;
    for (int step = 1; step <= 48; ++step) {
        a.BalanceStep(60, 0, 0, 0, {}, {2001, 6, 1 + step / 24, step % 24}, none, nullptr);
        b.BalanceStep(60, 0, 0, a.outflow, {}, {2001, 6, 1 + step / 24, step % 24}, none, nullptr);
        EXPECT_LE(a.lake.level, La + 1e-12) << step;
        EXPECT_GE(b.lake.level, Lb - 1e-12) << step;
        EXPECT_GE(a.lake.level, 97 - 1e-9) << step;
        EXPECT_NEAR(a.state[0] + b.state[0], total, 1e-6 * total) << step;
        La = a.lake.level;
        Lb = b.lake.level;
    }
    EXPECT_LT(La, 99);
}

// River irrigation from a lake: the fields took their water at the concentration the lake
// was offered at its last step, while its cells' water has changed since: evaporation
// concentrates a tracer carried as a mass, rain without tracer dilutes it, seepage takes
// water the fields were offered. The lake gives up the tracer the fields received out of
// what it holds, and its water kept keeps the rest, so that the lake's mass is what its
// cells held less what the fields received; the river owes tracer only with the water
// the lake did not hold, at the concentration the fields had it at. Before, the lake gave
// its water up at its concentration of the step and the river owed the difference
// without any water owed: evaporation made the lake's inflow hold tracer of no water.
TEST(Lakes, IrrigationTracerIsSettledBetweenTheLakeAndTheFields) {
    struct tcase {
        const char* what;
        double evaporated, rained, seeped;  // mm per cell in the step
        double irrigation;                  // m3, or 0: the whole offer (the lake's last volume)
    };
    const tcase cases[] = {{"evaporating", 40, 0, 0, 100},
                           {"raining, irrigation takes the whole offer", 0, 40, 0, 0},
                           {"seeping, irrigation takes the whole offer", 0, 0, 30, 0}};
    for (const tcase& k : cases) {
        SCOPED_TRACE(k.what);
        lakefixture fx;
        fx.Lake(1, 2, 4, 100, [](int, int) { return 97.0; });
        std::vector<innerabstraction> none;
        // The ponded water's tracer at level 0 of a stack, as an amount (concentration x mm).
        std::vector<double> levels(static_cast<size_t>(fx.nr + 1) * (fx.nc + 1), 0.0);
        std::vector<double*> cells(static_cast<size_t>(fx.nr + 1) * (fx.nc + 1));
        std::vector<double**> rows(static_cast<size_t>(fx.nr + 1));
        for (int r = 1; r <= fx.nr; ++r) {
            rows[static_cast<size_t>(r)] = cells.data() + static_cast<size_t>(r) * (fx.nc + 1);
            for (int c = 1; c <= fx.nc; ++c)
                rows[static_cast<size_t>(r)][c] = levels.data() + static_cast<size_t>(r) * (fx.nc + 1) + c;
        }
        SP_class sp = fx.Element(1, 0);
        sp.rules = Closed();
        sp.tracers = 1;
        sp.lake.tracer = {nullptr, rows.data()};
        sp.lake.amount = {0, 1};
        const double a = fx.cell * fx.cell, V0 = sp.LevelToVolume(97.5);  // 18 cells, 0.5 m deep
        sp.state = {V0, 2.0};
        sp.previous = sp.cellSums = sp.state;
        sp.SetLakeCellLevels(V0);
        sp.state = {V0, 2.0};
        auto mass = [&] {  // g in the cells (mg/l x mm x m2 / 1000)
            double m = 0;
            for (const lakecell& c : sp.lake.cells)
                m += levels[static_cast<size_t>(c.row) * (fx.nc + 1) + c.col] * a / 1000;
            return m;
        };
        ASSERT_NEAR(mass(), 2.0 * V0, 1e-9);
        for (int step = 1; step <= 3; ++step) {
            SCOPED_TRACE(step);
            const double offered = sp.state[1], offer = sp.state[0];
            if (offer <= 0) break;
            for (const lakecell& c : sp.lake.cells) {
                fx.evap[c.row][c.col] = k.evaporated;
                fx.prec[c.row][c.col] = k.rained;
                double& p = fx.ponding[c.row][c.col];
                double& m = levels[static_cast<size_t>(c.row) * (fx.nc + 1) + c.col];
                const double seep = std::min(p, k.seeped);  // leaves at the cell's concentration
                if (p > 0) m *= 1 - seep / p;
                p += k.rained - k.evaporated - seep;  // the rain brings no tracer
            }
            const double held = mass();
            std::vector<double> now(2);
            const double volume = sp.lake.Sum(now);
            const double irrigation = k.irrigation > 0 ? k.irrigation : offer;
            const double shortfall = std::max(0.0, irrigation - volume);
            sp.BalanceStep(60, irrigation, 0, 0, {0.0, 0.0}, {2001, 6, step, 24}, none, nullptr);
            ASSERT_NEAR(sp.Term(B_IRRIG, 0), irrigation - shortfall, 1e-9);
            ASSERT_EQ(sp.tracerShortfall.size(), 2u);
            // The fields' tracer comes from the lake, and from the river only with water.
            const double fromLake = held - mass();
            EXPECT_NEAR(fromLake + sp.tracerShortfall[1], irrigation * offered, 1e-6);
            EXPECT_NEAR(sp.tracerShortfall[1], shortfall * offered, 1e-6);
            EXPECT_GE(sp.state[1], 0);
            if (k.evaporated > 0) {
                EXPECT_GT(sp.state[1], now[1]);  // the water kept holds what evaporation left
            }
        }
    }
}
