// Dynamic glaciers: volume-area scaling (Bahr, Meier & Peckham's exponent 1.375 with
// c = 28.5), elevation bands and their weights, the glacier list's placement of new
// glacier cells, and the yearly update: its volume change and counted area against the
// scaling law, growth and shrinkage over years, persistent snow and firn ageing, and
// the evaluation-day trigger.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "glacier_fixture.h"
#include "snow_fixture.h"

using glacierdyn::cellref;
using glacierdyn::glacierclass;
using snowtest::ConMasTracers;
using snowtest::Domain;
using snowtest::GlacierSection;
using snowtest::Section;

TEST(GlacierRecords, VolumeAreaScaling) {
    // 2 km2 with +500 mm w.e. on all its cells (100 m): dV = 500 / 0.85 / 1000 x 2 =
    // 1.17647; A = ((73.920 + 1.17647) / 28.5)^(1 / 1.375) = 2.02310 km2, 2.31 cells more.
    glacierclass g;
    g.InitGlacier(1, 3, 0, 1, 28.5, 1.375, 2.0, 0, 100);
    g.VolumeFromArea();
    EXPECT_NEAR(g.volume, 73.920, 5e-4);
    g.oldVolume = g.volume;
    double dV = 0;
    for (int k = 0; k < 200; ++k) dV += glacierdyn::VolumeChange(500, 1, 100);
    EXPECT_NEAR(dV, 1.17647, 1e-5);
    g.volume += dV;
    g.AreaFromVolume();
    EXPECT_NEAR(g.area, 2.02310, 1e-5);
    EXPECT_NEAR(1e6 * (g.area - g.oldArea) / 1e4, 2.31, 0.005);
    // Floors: below 0.01 km2 at construction, 0.0543 km2 after a change.
    glacierclass small;
    small.InitGlacier(2, 1, 0, 1, 28.5, 1.375, 0.004, 0, 100);
    small.VolumeFromArea();
    EXPECT_DOUBLE_EQ(small.area, 0.01);
    small.oldVolume = small.volume;
    small.AreaFromVolumeOld();
    EXPECT_DOUBLE_EQ(small.oldArea, 0.0543);
    EXPECT_DOUBLE_EQ(small.oldVolume, 28.5 * std::pow(0.0543, 1.375));
    g.volume = -5;
    g.AreaFromVolume();
    EXPECT_DOUBLE_EQ(g.area, 0.0543);
    EXPECT_DOUBLE_EQ(g.volume, 28.5 * std::pow(0.0543, 1.375));
    // A glacier created this year (volume 0) takes its counted area.
    glacierclass fresh;
    fresh.InitGlacier(3, 1, 0, 1, 28.5, 1.375, 0.2, 0, 100);
    fresh.AreaFromVolume();
    EXPECT_DOUBLE_EQ(fresh.area, 0.2);
    EXPECT_DOUBLE_EQ(fresh.oldArea, 0.2);
}

namespace {

// A 3 x 4 fraction and code grid for band tests; rows are bands (row 1 lowest).
struct bandgrid {
    memory_handling mem;
    gridmatrix fraction, code;
    bandgrid(double f) {
        fraction = mem.matrix(1, 3, 1, 4, 3);
        code = mem.matrix(1, 3, 1, 4, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) fraction[r][c] = f, code[r][c] = 1;
    }
    ~bandgrid() {
        mem.free_matrix(fraction, 1, 3, 1, 4);
        mem.free_matrix(code, 1, 3, 1, 4);
    }
    double RowSum(int r) const {
        double s = 0;
        for (int c = 1; c <= 4; ++c) s += fraction[r][c];
        return s;
    }
};

glacierclass ThreeBands(int extraWeight) {
    glacierclass g;
    g.InitGlacier(1, 3, extraWeight, 1, 28.5, 1.375, 0, 0, 100);
    g.minElevation = 1000;
    g.maxElevation = 1300;
    g.MakeElevationBands();
    return g;
}

}  // namespace

TEST(GlacierRecords, BandsSpreadTheChangeLowBandsFirst) {
    struct bandcase {
        int extraWeight;
        double H, d, band[3];
    };
    for (const bandcase& k : {bandcase{0, 2.4, 0.1, {1.2, 0.8, 0.4}}, bandcase{2, 2.4, 0.05, {1.8, 0.4, 0.2}},
                              bandcase{0, -2.4, -0.1, {-1.2, -0.8, -0.4}}}) {
        bandgrid grid(0.5);
        glacierclass g = ThreeBands(k.extraWeight);
        // Row r at elevations 1000 + 100 (r - 1) + 10 c: band r - 1.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) g.SortCellIntoBand(cellref{r, c}, 1000 + 100 * (r - 1) + 10 * c);
        ASSERT_EQ(g.cellsInBands, 12);
        const glacierdyn::glaciergrids gg{grid.fraction, grid.code};
        int64_t n = 0;
        const double d = g.CellsPerIteration(k.H, gg, n);
        EXPECT_EQ(n, 12);
        EXPECT_NEAR(d, k.d, 1e-15);
        double rest = 0;
        for (int M = 0; M < 3; ++M) rest += g.ChangeGlacierCells(M, d, gg);
        EXPECT_NEAR(rest, 0, 1e-12);
        for (int b = 0; b < 3; ++b) EXPECT_NEAR(grid.RowSum(b + 1) - 2.0, k.band[b], 1e-12) << "band " << b;
    }
}

TEST(GlacierRecords, BandBoundsAndCellLimits) {
    glacierclass g = ThreeBands(0);
    struct sortcase {
        double e;
        int band;
    };
    // Bounds 1000, 1100, 1200, 1300: an upper bound belongs to the next band, the
    // maximum to the last, below the minimum to band 0; above the maximum to the last.
    for (const sortcase& k : {sortcase{1000, 0}, sortcase{1099.9, 0}, sortcase{1100, 1}, sortcase{1200, 2},
                              sortcase{1300, 2}, sortcase{900, 0}, sortcase{1400, 2}}) {
        g.ClearBands();
        g.SortCellIntoBand(cellref{1, 1}, k.e);
        for (int b = 0; b < 3; ++b) EXPECT_EQ(g.bands[static_cast<size_t>(b)].cellCount, b == k.band ? 1 : 0) << k.e;
    }
    // All cells at one elevation: bands of height 0, every cell in band 0.
    glacierclass flat;
    flat.InitGlacier(1, 3, 0, 1, 28.5, 1.375, 0, 0, 100);
    flat.minElevation = flat.maxElevation = 2000;
    flat.MakeElevationBands();
    flat.SortCellIntoBand(cellref{1, 1}, 2000);
    EXPECT_EQ(flat.bands[0].cellCount, 1);
    EXPECT_DOUBLE_EQ(flat.bands[0].height, 0);
    // Shrinking past 0: fraction 0, code -9999, only the former fraction counts.
    {
        bandgrid grid(0.5);
        grid.fraction[1][1] = 0.1;
        glacierdyn::elevationbandclass band;
        band.AddBandCell(cellref{1, 1});
        band.AddBandCell(cellref{1, 2});
        const glacierdyn::glaciergrids gg{grid.fraction, grid.code};
        EXPECT_EQ(band.CountChangeable(-1, gg), 2);
        const double rest = band.ChangeBandCells(-0.3, gg);
        EXPECT_EQ(grid.code[1][1], -9999);
        EXPECT_EQ(grid.fraction[1][1], 0);
        // 0.6 to remove: 0.1 from the first cell, then 0.5 from the second (second try).
        EXPECT_NEAR(grid.fraction[1][2], 0.0, 1e-12);
        EXPECT_NEAR(rest, 0, 1e-12);
        // Growing past 1: the excess goes to the cells still below 1.
        bandgrid up(0.5);
        up.fraction[1][1] = 0.9;
        glacierdyn::elevationbandclass b2;
        b2.AddBandCell(cellref{1, 1});
        b2.AddBandCell(cellref{1, 2});
        const glacierdyn::glaciergrids ug{up.fraction, up.code};
        EXPECT_EQ(b2.CountChangeable(1, ug), 2);
        EXPECT_NEAR(b2.ChangeBandCells(0.3, ug), 0, 1e-12);
        EXPECT_EQ(up.fraction[1][1], 1);
        EXPECT_NEAR(up.fraction[1][2], 1.0, 1e-12);
    }
}

// ---------------------------------------------------------------- the glacier list in the model

namespace {

struct dynamicdomain {
    std::unique_ptr<Domain> d;
    std::unique_ptr<schneemodellklasse> m;
};

// A domain of nr x nc cells of 100 m, zone(r, c), with glacier fractions and codes;
// glacier method 11, firn-free (firn base 9000 m), c 28.5, gamma 1.375.
dynamicdomain MakeDynamic(int nr, int nc, std::function<double(int, int)> zone, std::function<double(int, int)> frac,
                          std::function<double(int, int)> code, int bands = 3, double interval = 1440,
                          std::string item25 = "2 9000 0.5", std::string extra = "") {
    dynamicdomain x;
    x.d = std::make_unique<Domain>(nr, nc, zone, [](int r, int c) { return 3000.0 - 10 * r - c; });
    x.d->AddInputs();
    x.d->AddGrid("GlacierizedCells", frac);
    x.d->AddGrid("GlacierCodes", code);
    Section s;
    s.interval = interval;
    GlacierSection g;
    g.method = 11;
    g.item25 = item25;
    g.item27 = "28.5 1.375 " + std::to_string(bands) + " 0";
    x.m = x.d->MakeOk(s, g.Text() + extra);
    if (x.m) x.m->SetWaterInputGrid(false);
    return x;
}

double CountedArea(const Domain& d, int code) {
    gridmatrix f = d.Grid("GlacierizedCells"), k = d.Grid("GlacierCodes");
    double a = 0;
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c)
            if (d.zone[r][c] != NODATA && k[r][c] == code && f[r][c] > 0) a += f[r][c] * 1e4 / 1e6;
    return a;
}

void ExpectNoFractionWithoutCode(const Domain& d) {
    gridmatrix f = d.Grid("GlacierizedCells"), k = d.Grid("GlacierCodes");
    for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c)
            if (d.zone[r][c] != NODATA && f[r][c] > 0) {
                EXPECT_GE(k[r][c], 0) << r << "," << c;
            }
}

double One(int, int) { return 1; }

}  // namespace

TEST(GlacierList, NewGlacierCellsJoinNeighboursInOrder) {
    // Subbasin 1 in columns 1-4, 2 in column 5. Glacier 3 on row 1, glacier 7 on row 3
    // (columns 1-4). -1 cells: (2, 2) between both joins 3 (above first); (2, 5) in
    // subbasin 2 next to glacier 3 starts a new glacier 8; the patch (5, 1), (5, 2),
    // (6, 2) touches nothing and becomes glacier 9.
    auto x = MakeDynamic(
        6, 5, [](int, int c) { return c <= 4 ? 1.0 : 2.0; },
        [](int r, int c) { return (r == 1 || r == 3) && c <= 4 ? 1.0 : 0.0; },
        [](int r, int c) { return (r == 1 && c <= 4) ? 3.0 : (r == 3 && c <= 4 ? 7.0 : NODATA); });
    ASSERT_TRUE(x.m);
    schneemodellklasse& m = *x.m;
    ASSERT_EQ(m.glaciers.size(), 2u);
    EXPECT_NEAR(m.glaciers[0].area, 0.04, 1e-12);
    gridmatrix code = x.d->Grid("GlacierCodes"), f = x.d->Grid("GlacierizedCells");
    for (auto [r, c] : {std::pair{2, 2}, {2, 5}, {5, 1}, {5, 2}, {6, 2}}) code[r][c] = -1;
    for (glacierclass& g : m.glaciers) g.ResetCount();
    m.UpdateGlacierList(-1, false);
    EXPECT_EQ(code[2][2], 3);
    EXPECT_EQ(code[2][5], 8);
    EXPECT_EQ(code[5][1], 9);
    EXPECT_EQ(code[5][2], 9);
    EXPECT_EQ(code[6][2], 9);
    EXPECT_EQ(f[2][2], 0.25);
    ASSERT_EQ(m.glaciers.size(), 4u);
    EXPECT_EQ(m.glaciers[2].subbasin, 2);
    EXPECT_NEAR(m.glaciers[3].area, 3 * 0.25 * 0.01, 1e-12);
    EXPECT_NEAR(m.glaciers[0].area, 0.0425, 1e-12);
}

TEST(GlacierUpdate, VolumeChangeAndCountedAreaFollowTheScaling) {
    // 2 km2: 200 cells of a 20 x 20 subbasin, fully glacierised.
    auto x = MakeDynamic(
        20, 20, One, [](int r, int) { return r <= 10 ? 1.0 : 0.0; }, [](int r, int) { return r <= 10 ? 1.0 : NODATA; });
    ASSERT_TRUE(x.m);
    schneemodellklasse& m = *x.m;
    ASSERT_EQ(m.glaciers.size(), 1u);
    EXPECT_NEAR(m.glaciers[0].volume, 73.920, 5e-4);
    gridmatrix gmb = x.d->Grid("GlacierMassBalance");
    for (int year = 0; year < 4; ++year) {
        const double before = m.glaciers[0].volume, areaBefore = CountedArea(*x.d, 1);
        double dV = 0;
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c) {
                const double f = x.d->Grid("GlacierizedCells")[r][c];
                if (f > 0) gmb[r][c] += 500;
                if (f >= 0 && x.d->Grid("GlacierCodes")[r][c] >= 0) dV += glacierdyn::VolumeChange(500, f, 100);
            }
        m.YearlyGlacierUpdate();
        const glacierclass& g = m.glaciers[0];
        EXPECT_NEAR(g.volume - before, dV, 1e-9) << year;
        if (year == 0) {
            EXPECT_NEAR(g.area, 2.02310, 1e-5);
        }
        EXPECT_NEAR(CountedArea(*x.d, 1) * 100, std::pow(g.volume / 28.5, 1 / 1.375) * 100, 1e-5) << year;
        EXPECT_GT(CountedArea(*x.d, 1), areaBefore) << year;
        ExpectNoFractionWithoutCode(*x.d);
    }
    EXPECT_EQ(x.d->Messages().find("too many iterations"), std::string::npos);
}

TEST(GlacierUpdate, ALosingGlacierShrinksToTheFloor) {
    auto x = MakeDynamic(
        20, 20, One, [](int r, int) { return r <= 10 ? 1.0 : 0.0; }, [](int r, int) { return r <= 10 ? 1.0 : NODATA; });
    ASSERT_TRUE(x.m);
    schneemodellklasse& m = *x.m;
    gridmatrix gmb = x.d->Grid("GlacierMassBalance"), code = x.d->Grid("GlacierCodes");
    double last = CountedArea(*x.d, 1);
    for (int year = 0; year < 6; ++year) {
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c)
                if (x.d->Grid("GlacierizedCells")[r][c] > 0) gmb[r][c] -= 15000;
        m.YearlyGlacierUpdate();
        const double now = CountedArea(*x.d, 1);
        EXPECT_LE(now, last + 1e-12) << year;
        EXPECT_NEAR(now * 100, m.glaciers[0].area * 100, 1e-5) << year;
        last = now;
        ExpectNoFractionWithoutCode(*x.d);
    }
    EXPECT_DOUBLE_EQ(m.glaciers[0].area, 0.0543);
    EXPECT_NEAR(last, 0.0543, 1e-7);
    EXPECT_EQ(code[20][20], NODATA);
    int lost = 0;
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 20; ++c) lost += code[r][c] == -9999;
    EXPECT_GT(lost, 150);
}

TEST(GlacierUpdate, PersistentSnowAndFirnAgeing) {
    // One firn layer; (1, 1) fully glacierised with 500 mm outside, (1, 2) half with S
    // 1200, (3, 3) free with S 1500 becomes a glacier of its own (no neighbour).
    auto x = MakeDynamic(
        4, 4, One, [](int r, int c) { return r == 1 ? (c == 2 ? 0.5 : 1.0) : 0.0; },
        [](int r, int) { return r == 1 ? 1.0 : NODATA; }, 1, 1440, "1 9000 0.5");
    ASSERT_TRUE(x.m);
    schneemodellklasse& m = *x.m;
    Domain& d = *x.d;
    gridmatrix S = d.Grid("snow_storage_total"), sol = d.Grid("snowstorage_solid"), liq = d.Grid("snowstorage_liquid");
    gridmatrix TG = d.Grid("TotalSnowStorage_onGlacier"), SG = d.Grid("SolidSnowStorage_onGlacier");
    gridmatrix gmb = d.Grid("GlacierMassBalance");
    S[1][1] = sol[1][1] = 500;
    S[1][2] = 1200, sol[1][2] = 1100, liq[1][2] = 100;
    TG[1][2] = SG[1][2] = 300;
    TG[1][3] = SG[1][3] = 80;
    m.firn[1][3][1] = 40;
    S[3][3] = sol[3][3] = 1500;
    m.YearlyGlacierUpdate();
    EXPECT_EQ(S[1][1], 0);
    EXPECT_NEAR(S[1][2], 1000, 1e-9);
    EXPECT_NEAR(sol[1][2] + liq[1][2], 1000, 1e-9);
    EXPECT_NEAR(liq[1][2], 100.0 * 1000 / 1200, 1e-9);
    // The glacier part gained 200 mm, which is now the single firn layer; the glacier then
    // grew on the cell, whose firn spread over the larger share, and the ice-free snow of
    // the area it took lies on the glacier.
    const double f12 = d.Grid("GlacierizedCells")[1][2];
    EXPECT_GT(f12, 0.5);
    EXPECT_NEAR(f12 * m.firn[1][2][1], 0.5 * 500, 1e-9);
    EXPECT_NEAR(f12 * TG[1][2], (f12 - 0.5) * 1000, 1e-9);
    EXPECT_EQ(m.firn[1][3][1], 80);  // the old layer turned to ice
    EXPECT_EQ(m.firn[1][3][0], 80);
    EXPECT_EQ(d.Grid("firn_WE_stack")[1][3], 80);
    // New glacier: 1000 mm stay outside, firn 1500 + 3 x 500 on the quarter of the cell
    // it starts with (the water of the cell kept); a glacier that small grows at once to
    // 0.0543 km2, its firn spread over the grown share.
    EXPECT_EQ(d.Grid("GlacierCodes")[3][3], 2);
    EXPECT_NEAR(S[3][3], 1000, 1e-9);
    EXPECT_NEAR(d.Grid("GlacierizedCells")[3][3] * m.firn[3][3][1], 0.25 * 3000, 1e-9);
    EXPECT_NEAR(0.75 * 1000 + 0.25 * 3000, 1500, 1e-9);
    EXPECT_NEAR(CountedArea(d, 2), 0.0543, 1e-7);
    EXPECT_EQ(gmb[3][3], d.Grid("OldGlacierMassBalance")[3][3]);
    ASSERT_EQ(m.glaciers.size(), 2u);
    // The new glacier adds nothing to the year's volume change: its first area is its own.
    EXPECT_NEAR(m.glaciers[1].area, 0.0543, 1e-12);
    // Its subbasin's share now counts it.
    EXPECT_NEAR(m.glacierFractions[1].glacierSum, CountedArea(d, 1) * 100 + CountedArea(d, 2) * 100, 1e-9);
}

// The update changes glacierised shares, and each share holds its own water (mm over
// the share): snow on the ice-free share, snow and firn on the glacier, and per subbasin
// the glacier runoff storages over the glacierised share. No water is made or lost: the
// cells' water and the storages' water over the subbasin are the same before and after
// (the deepest firn layer, which turns into ice, is empty here). A glacier growing into
// neighbours of full firn made firn on the new area; a shrinking partial cell left its
// ice-free snow per share as it was, so the larger ice-free share made snow, and its
// tracer with it.
TEST(GlacierUpdate, ChangedSharesKeepTheirWater) {
    struct sharecase {
        const char* what;
        double balance;     // added to the mass balance of every glacier cell
        double edgeShare;   // glacier share of row 10
        double firnLayer1;  // firn on the glacier cells
    };
    for (const sharecase& k : {sharecase{"growing into firn-covered neighbours", 800, 1.0, 300},
                               sharecase{"shrinking partial cells", -3000, 0.6, 0}}) {
        auto x = MakeDynamic(
            20, 20, One, [&](int r, int) { return r < 10 ? 1.0 : (r == 10 ? k.edgeShare : 0.0); },
            [](int r, int) { return r <= 10 ? 1.0 : NODATA; });
        ASSERT_TRUE(x.m);
        schneemodellklasse& m = *x.m;
        Domain& d = *x.d;
        gridmatrix f = d.Grid("GlacierizedCells"), gmb = d.Grid("GlacierMassBalance");
        gridmatrix S = d.Grid("snow_storage_total"), sol = d.Grid("snowstorage_solid");
        gridmatrix TG = d.Grid("TotalSnowStorage_onGlacier"), SG = d.Grid("SolidSnowStorage_onGlacier");
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c) {
                S[r][c] = sol[r][c] = 150 + r;
                if (f[r][c] > 0) {
                    TG[r][c] = SG[r][c] = 40;
                    m.firn[r][c][1] = m.firn[r][c][0] = k.firnLayer1;
                    d.Grid("firn_WE_stack")[r][c] = k.firnLayer1;
                    gmb[r][c] += k.balance;
                }
            }
        m.Qice[1] = 2, m.Qfirn[1] = 1, m.Qsnow[1] = 0.5;
        // Tracers of the ice-free snow: 1 mg/l, "con" as a concentration, "mas" as the
        // amount (mg/l x mm) it holds.
        std::vector<tracerrecord> table = ConMasTracers(d);
        int error = 0;
        m.InitTracers(&error, 2, table.data(), d.stats.data(), statisticdescriptortable::usable());
        ASSERT_EQ(error, 0) << d.Messages();
        gridmatrix con = m.tracerStates[1].storageGrid, mas = m.tracerStates[2].storageGrid;
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c) {
                con[r][c] = 1;
                mas[r][c] = S[r][c];
            }
        auto tracer = [&](bool amount) {
            double v = 0;
            for (int r = 1; r <= 20; ++r)
                for (int c = 1; c <= 20; ++c) {
                    const double g = f[r][c] > 0 ? std::min(f[r][c], 1.0) : 0.0;
                    v += (1 - g) * (amount ? mas[r][c] : con[r][c] * S[r][c]);
                }
            return v;
        };
        const double conBefore = tracer(false), masBefore = tracer(true);
        auto water = [&] {
            double w = 0;
            for (int r = 1; r <= 20; ++r)
                for (int c = 1; c <= 20; ++c) {
                    const double g = f[r][c] > 0 ? std::min(f[r][c], 1.0) : 0.0;
                    w += (1 - g) * S[r][c] + g * (TG[r][c] + m.firn[r][c][0]);
                }
            return w;
        };
        auto share = [&] {
            const auto& rec = m.glacierFractions[1];
            return rec.glacierSum / (rec.glacierSum + rec.freeSum);
        };
        const double cells = water(), stored = (m.Qice[1] + m.Qfirn[1] + m.Qsnow[1]) * share();
        const double areaBefore = CountedArea(d, 1);
        m.YearlyGlacierUpdate();
        ASSERT_NE(CountedArea(d, 1), areaBefore) << k.what;
        EXPECT_NEAR(water(), cells, 1e-6 * cells) << k.what;
        EXPECT_NEAR((m.Qice[1] + m.Qfirn[1] + m.Qsnow[1]) * share(), stored, 1e-12) << k.what;
        EXPECT_NEAR(m.Qice[1] / m.Qsnow[1], 4, 1e-12) << k.what;
        // Where the glacier shrinks, the ice-free snow keeps its tracer and the freed
        // glacier snow brings none; where it grows, the snow it takes leaves with its share.
        if (k.balance < 0) {
            EXPECT_NEAR(tracer(true), masBefore, 1e-9 * masBefore) << k.what;
            EXPECT_NEAR(tracer(false), conBefore, 1e-9 * conBefore) << k.what;
        } else {
            EXPECT_LT(tracer(true), masBefore) << k.what;
        }
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c) {
                if (f[r][c] >= 1) continue;
                EXPECT_LE(con[r][c], 1 + 1e-12) << r << "," << c;
                EXPECT_LE(mas[r][c], S[r][c] * (1 + 1e-12)) << r << "," << c;
            }
        m.ReleaseTracers();
    }
}

// The soil (its tracer stack, level 0 the water ponded on it), interception and the snow
// hold their water and tracer over a cell's ice-free share. Where the yearly update
// lowers a cell's glacier share the cell keeps the tracer it held (the freed water,
// which the glacier held, brings none); where it raises it, the covered share's tracer
// leaves, as does that of the snow above the threshold joining a glacier or starting
// one, and the update's glacier term holds exactly that. Before, the share a glacier
// freed took the soil's and interception's amounts per mm, which made tracer.
TEST(GlacierUpdate, ACellKeepsItsTracerWhereItsGlacierShrinks) {
    struct sharecase {
        const char* what;
        double balance, edgeShare, firnLayer1;
        bool persistentSnow;  // 1200 mm on row 10 and on cell (15, 15): above the 1000 mm kept
    };
    for (const sharecase& k : {sharecase{"shrinking partial cells", -3000, 0.6, 0, false},
                               sharecase{"growing into firn-covered neighbours", 800, 1.0, 300, false},
                               sharecase{"persistent snow joins the glacier or starts one", 0, 0.6, 0, true}}) {
        SCOPED_TRACE(k.what);
        auto x = MakeDynamic(
            20, 20, One, [&](int r, int) { return r < 10 ? 1.0 : (r == 10 ? k.edgeShare : 0.0); },
            [](int r, int) { return r <= 10 ? 1.0 : NODATA; });
        ASSERT_TRUE(x.m);
        schneemodellklasse& m = *x.m;
        Domain& d = *x.d;
        gridmatrix f = d.Grid("GlacierizedCells"), gmb = d.Grid("GlacierMassBalance");
        gridmatrix S = d.Grid("snow_storage_total"), sol = d.Grid("snowstorage_solid");
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c) {
                S[r][c] = sol[r][c] = 150 + r;
                if (k.persistentSnow && (r == 10 || (r == 15 && c == 15))) S[r][c] = sol[r][c] = 1200 + c;
                if (f[r][c] > 0) {
                    m.firn[r][c][1] = m.firn[r][c][0] = d.Grid("firn_WE_stack")[r][c] = k.firnLayer1;
                    gmb[r][c] += k.balance;
                }
            }
        std::vector<tracerrecord> table = ConMasTracers(d);
        int error = 0;
        m.InitTracers(&error, 2, table.data(), d.stats.data(), statisticdescriptortable::usable());
        ASSERT_EQ(error, 0) << d.Messages();
        // 1 mg/l everywhere: "con" as concentrations, "mas" as amounts (mg/l x mm).
        d.AddGrid("ponding_storage", [](int, int) { return 4.0; });
        d.AddGrid("interception_storage0", [](int, int) { return 2.0; });
        gridstack soil[3];
        gridmatrix canopy[3];
        for (int i = 1; i <= 2; ++i) {
            soil[i] = d.AddStack("concstor_tracer_" + std::to_string(i) + "_unsatzon_model", 3, 1.0);
            canopy[i] = d.AddGrid("concstor_tracer_" + std::to_string(i) + "_interception_model",
                                  [&](int, int) { return i == 1 ? 1.0 : 2.0; });
        }
        gridmatrix snowCon = m.tracerStates[1].storageGrid, snowMas = m.tracerStates[2].storageGrid;
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c) {
                snowCon[r][c] = 1;
                snowMas[r][c] = S[r][c];
                soil[2][r][c][0] = 4;
                for (int l = 1; l <= 3; ++l) soil[2][r][c][l] = 50 * l + r + 0.1 * c;
            }
        auto share = [&](int r, int c) { return f[r][c] > 0 ? std::min(f[r][c], 1.0) : 0.0; };
        // Per cell: the soil's and interception's "mas" and the sum of "con"'s
        // concentrations there (their water per mm of the share stays), over the cell.
        auto held = [&](int i, int r, int c) {
            double v = canopy[i][r][c];
            for (int l = 0; l <= 3; ++l) v += soil[i][r][c][l];
            return (1 - share(r, c)) * v;
        };
        std::vector<double> before[3];
        double masBefore = 0;
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c) {
                for (int i = 1; i <= 2; ++i) before[i].push_back(held(i, r, c));
                masBefore += held(2, r, c) + (1 - share(r, c)) * snowMas[r][c];
            }
        const double areaBefore = CountedArea(d, 1);
        m.YearlyGlacierUpdate();
        if (k.persistentSnow) {
            EXPECT_GT(f[15][15], 0);
        } else {
            ASSERT_NE(CountedArea(d, 1), areaBefore);
        }
        double masAfter = 0, taken = 0;
        int changed = 0;
        for (int r = 1; r <= 20; ++r)
            for (int c = 1; c <= 20; ++c) {
                masAfter += held(2, r, c) + (1 - share(r, c)) * snowMas[r][c];
                taken += *m.GlacierTerm(schneemodellklasse::GT_UPDATE, 2, r, c);
                const size_t at = static_cast<size_t>(r - 1) * 20 + static_cast<size_t>(c - 1);
                if (std::fabs(held(2, r, c) - before[2][at]) > 1e-9) ++changed;
                if (k.balance < 0) {
                    for (int i = 1; i <= 2; ++i) EXPECT_NEAR(held(i, r, c), before[i][at], 1e-9) << i << " " << r << "," << c;
                    EXPECT_EQ(*m.GlacierTerm(schneemodellklasse::GT_UPDATE, 2, r, c), 0) << r << "," << c;
                }
            }
        if (k.balance >= 0) {
            EXPECT_GT(changed, 5);
            EXPECT_GT(taken, 0.001 * masBefore);
        }
        EXPECT_NEAR(masAfter + taken, masBefore, 1e-9 * masBefore);
        m.ReleaseTracers();
    }
}

TEST(GlacierUpdate, RunsAtTheLastStepOfTheEvaluationDayOnly) {
    struct triggercase {
        double interval;
        long stampOfDay;  // hour of the daily rows
        int updates;
    };
    for (const triggercase& k : {triggercase{60, 0, 1}, triggercase{1440, 24, 1}, triggercase{1440, 0, 0}}) {
        auto x = MakeDynamic(
            4, 4, One, [](int r, int) { return r == 1 ? 1.0 : 0.0; }, [](int r, int) { return r == 1 ? 1.0 : NODATA; },
            3, k.interval);
        ASSERT_TRUE(x.m);
        schneemodellklasse& m = *x.m;
        int seenAt = -1;
        const int perDay = k.interval == 60 ? 24 : 1;
        for (long day : {29L, 30L, 1L}) {
            const long month = day == 1 ? 10 : 9;
            for (int h = 1; h <= perDay; ++h) {
                const long hour = perDay == 24 ? h : k.stampOfDay;
                const int before = m.yearlyUpdates;
                m.RunSnowStep(hour, day, month, 2001);
                m.FinishTimeStep(hour, day, month, 2001);
                if (m.yearlyUpdates != before) seenAt = static_cast<int>(day * 100 + hour);
            }
        }
        EXPECT_EQ(m.yearlyUpdates, k.updates) << k.interval << " " << k.stampOfDay;
        if (k.updates) {
            EXPECT_EQ(seenAt, 3024);
        } else {
            EXPECT_NE(x.d->Messages().find("the yearly glacier update did not run"), std::string::npos);
        }
    }
}

TEST(GlacierDump, DumpFileHoldsTheGlacierItems) {
    // A glacier cell (dynamic method, two firn layers) with a gap in its snow layers:
    // the dump file holds the glacier value, the glacier-part snow and the firn stack
    // between the water input and the date.
    Domain d(1, 1, One, [](int, int) { return 3000.0; });
    d.AddInputs();
    d.AddGrid("GlacierizedCells", [](int, int) { return 0.75; });
    d.AddGrid("GlacierCodes", One);
    gridstack solid = d.AddStack("SnowWaterEquivalentSolid", 3, 0);
    d.AddStack("SnowWaterEquivalentLiquid", 3, 0);
    d.AddStack("SnowLayerThickness", 3, -9999);
    d.AddStack("SnowDensity", 3, -9999);
    d.AddGrid("upperIndexSnow", [](int, int) { return 1.0; });
    GlacierSection g;
    g.method = 11;
    g.item25 = "2 500 0.5";
    auto m = d.MakeOk(Section{}, g.Text());
    m->SetWaterInputGrid(false);
    snowlayerproperties props;
    props.layerCount = 3;
    props.thickness.assign(4, 0.1);
    props.density.assign(4, 100);
    m->LinkSnowLayers(true, &props, 0);
    m->SetDumpOptions(1, 0, 0, 0);
    solid[1][1][1] = 5, solid[1][1][3] = 5;
    d.Fill("temperature", -5);
    d.Fill("temperature_night", -5);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(d.dir.path());
    m->RunSnowStep(24, 2, 1, 1999);
    std::filesystem::current_path(cwd);
    const std::string bytes = testsupport::ReadFile(d.File("MPI_0_swes(1)_dump_row_1_col_1_1999010224.dmp"));
    // Layers 4 x 4 + upper index, six cell values, one land-use layer, elevation and
    // water input, glacier value, three glacier-part values, firn levels 0..2; the date.
    const size_t values = 17 + 6 + 1 + 2 + 1 + 3 + 3;
    ASSERT_EQ(bytes.size(), values * 8 + 4 * 4);
    std::vector<double> v(values);
    std::memcpy(v.data(), bytes.data(), values * 8);
    EXPECT_EQ(v[24], 3000);  // elevation
    EXPECT_EQ(v[26], 0.75);  // glacier value
    EXPECT_EQ(v[27], m->solidGlacier.g[1][1]);
    for (int k = 0; k <= 2; ++k) EXPECT_EQ(v[30 + static_cast<size_t>(k)], m->firn[1][1][k]) << k;
    EXPECT_GT(v[30], 0);
    int32_t date[4];
    std::memcpy(date, bytes.data() + values * 8, sizeof date);
    EXPECT_EQ(date[3], 1999);
    m->ReleaseModule();
}
