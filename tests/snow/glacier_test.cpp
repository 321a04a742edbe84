// Glaciers in the snow model: melt kernels against hand cases, linear storages against
// their exact discrete balance, the [ice_firn] section and its errors, and runs whose
// glacier part balances per cell and step and whose melt all reaches the runoff arrays.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <omp.h>

#include "framework/parallel_rows.h"
#include "glacier_fixture.h"
#include "snow_fixture.h"

using snowtest::ConMasTracers;
using snowtest::Domain;
using snowtest::GlacierSection;
using snowtest::Section;

namespace {

// Two subbasins: columns 1-2 and 3-4; cell (3, 4) outside the domain.
double Zone(int r, int c) { return (r == 3 && c == 4) ? NODATA : (c <= 2 ? 1 : 2); }
double Dem(int r, int c) { return 3000.0 - 100 * r - 10 * c; }

glacierkernel::parameters Params(int method) {
    glacierkernel::parameters p;
    p.method = method;
    p.DDFice = 7;
    p.DDFfirn = 5;
    p.MF = 1.8;
    p.firnLevels = 2;
    return p;
}

}  // namespace

TEST(GlacierKernels, MeltHandCases) {
    struct meltcase {
        const char* what;
        int method;
        double T, spd, u, value, debris, firnTotal, ice, firn;
    };
    // Methods 2 and 12 in Hock's form M = (MF/n + a I) T: MF 1.8, a 0.0008, I 600 in an
    // hour, T 4: 0.075 + 0.48 per degree, 2.22 mm.
    const meltcase cases[] = {
        {"degree-day ice, daily", 1, 3, 1, 0, 1, 1, 0, 21, 0},
        {"degree-day ice minus snow melt", 1, 3, 1, 5, 1, 1, 0, 16, 0},
        {"degree-day firn cell", 1, 3, 1, 0, 2, 1, 0, 0, 15},
        {"firn melt below snow melt", 1, 3, 1, 20, 2, 1, 0, 0, 0},
        {"debris scales ice", 1, 3, 1, 0, 1, 0.5, 0, 10.5, 0},
        {"debris leaves firn", 1, 3, 1, 0, 2, 0.5, 0, 0, 15},
        {"radiation ice, hourly", 2, 4, 24, 0, 1, 1, 0, 2.22, 0},
        {"dynamic radiation ice", 12, 4, 24, 0, 1, 1, 0, 2.22, 0},
        {"dynamic ice without firn", 11, 3, 1, 1, 1, 1, 0, 20, 0},
    };
    for (const meltcase& k : cases) {
        glacierkernel::parameters p = Params(k.method);
        glacierkernel::icefirninput in;
        in.T = k.T;
        in.spd = k.spd;
        in.u = k.u;
        in.glacierValue = k.value;
        in.debris = k.debris;
        in.iceRadiationFactor = 0.0008;
        in.I = 600;
        double layers[3] = {0, 0, 0};
        double total = k.firnTotal;
        const auto m = glacierkernel::IceFirnMelt(p, in, layers, total);
        EXPECT_NEAR(m.ice, k.ice, 1e-12) << k.what;
        EXPECT_NEAR(m.firn, k.firn, 1e-12) << k.what;
    }
    // Firn layers 30 and 20: a firn melt of 40 leaves 0 and 10; 60 empties both and
    // melts 10 mm of ice, so the step's firn melt is the 50 mm the layers held (melt
    // counted as firn and as ice once, no water made). Nodata layers count 0.
    struct firncase {
        double v, top, bottom, total, ice;
    };
    for (const firncase& k : {firncase{40, 0, 10, 10, 0}, firncase{60, 0, 0, 0, 10}}) {
        glacierkernel::parameters p = Params(11);
        p.DDFfirn = k.v;  // v = DDFfirn x 1 K / 1 step
        glacierkernel::icefirninput in;
        in.T = 1;
        double layers[3] = {50, 30, 20};
        double total = 50;
        const auto m = glacierkernel::IceFirnMelt(p, in, layers, total);
        EXPECT_DOUBLE_EQ(layers[1], k.top);
        EXPECT_DOUBLE_EQ(layers[2], k.bottom);
        EXPECT_DOUBLE_EQ(total, k.total);
        EXPECT_DOUBLE_EQ(layers[0], k.total);
        EXPECT_DOUBLE_EQ(m.ice, k.ice);
        EXPECT_DOUBLE_EQ(m.firn + m.ice, k.v);
        EXPECT_DOUBLE_EQ(m.firn, k.v - k.ice);
    }
}

TEST(GlacierKernels, LinearStoragesKeepTheirDiscreteBalance) {
    glacierkernel::parameters p = Params(11);
    p.kIce = 10;
    p.kFirn = 3;
    p.kSnow = 0.7;
    // k 10, empty storages, subbasin ice melt 2 mm, half glacierised.
    double Qi = 0, Qf = 0, Qs = 0;
    const double R = glacierkernel::GlacierRunoffStep(p, 2, 0, 0, 0.5, 1, Qi, Qf, Qs);
    EXPECT_NEAR(Qi, 0.380650, 1e-6);
    EXPECT_NEAR(R, 0.190325, 1e-6);
    // Under constant melt the runoff tends to the melt.
    Qi = Qf = Qs = 0;
    double last = 0;
    for (int t = 0; t < 1000; ++t) last = glacierkernel::GlacierRunoffStep(p, 2, 1, 0.5, 0.5, 1, Qi, Qf, Qs);
    EXPECT_NEAR(last, 3.5, 1e-9);
    // Exact balance over an irregular series: sum R + g sum a/(1-a) dQ = sum of melt.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> melt(0, 5);
    const double g = 0.3;
    double q[3] = {1.5, 0.2, 4}, q0[3] = {1.5, 0.2, 4}, sumR = 0, sumM = 0;
    for (int t = 0; t < 500; ++t) {
        const double mi = melt(rng), mf = melt(rng), ms = t % 7 == 0 ? 0 : melt(rng);
        sumR += glacierkernel::GlacierRunoffStep(p, mi, mf, ms, g, 1, q[0], q[1], q[2]);
        sumM += mi + mf + ms;
    }
    double stored = 0;
    const double k[3] = {p.kIce, p.kFirn, p.kSnow};
    for (int i = 0; i < 3; ++i) {
        const double a = std::exp(-1 / k[i]);
        stored += g * a / (1 - a) * (q[i] - q0[i]);
    }
    EXPECT_NEAR(sumR + stored, sumM, 1e-9);
}

// ---------------------------------------------------------------- section

namespace {

// A domain with the usual inputs and a glacier grid: "ice_firn" (methods 1, 2) with
// ice on row 1, firn at (2, 1); or "GlacierizedCells" and "GlacierCodes" (dynamic):
// a glacier per subbasin, fully glacierised on row 1, half on (2, 1).
void AddGlacierGrids(Domain& d, int method) {
    if (method < 10) {
        d.AddGrid("ice_firn", [](int r, int c) { return r == 1 ? 1.0 : (r == 2 && c == 1 ? 2.0 : 0.0); });
    } else {
        d.AddGrid("GlacierizedCells", [](int r, int c) { return r == 1 ? 1.0 : (r == 2 && c == 1 ? 0.5 : 0.0); });
        d.AddGrid("GlacierCodes",
                  [](int r, int c) { return r == 1 || (r == 2 && c == 1) ? (c <= 2 ? 1 : 2) : NODATA; });
    }
    if (glacierkernel::UsesRadiation(method)) d.AddGrid("Ieff_max", [](int, int) { return 300.0; });
}

}  // namespace

TEST(GlacierSection, ErrorsOfTheConstruction) {
    struct errorcase {
        const char* what;
        int method;
        std::function<void(GlacierSection&)> change;
        std::function<void(Domain&)> grids;
        int code;
        const char* text;
    };
    auto none = [](GlacierSection&) {};
    const std::vector<errorcase> cases = {
        {"method 3", 3, none, nullptr, 80, "Method for glacier melt must be"},
        {"glacier cell without code", 11, none,
         [](Domain& d) {
             d.AddGrid("GlacierizedCells", [](int r, int c) { return r == 2 && c == 3 ? 0.4 : 0.0; });
             d.AddGrid("GlacierCodes", [](int, int) { return NODATA; });
         },
         80, "no valid value in \nGlacierCodes (must be an integer ID for each separate glacier) at row 2 and col 3"},
        {"no glacierised cell", 12, none,
         [](Domain& d) {
             d.AddGrid("GlacierizedCells");
             d.AddGrid("GlacierCodes", [](int, int) { return 1.0; });
             d.AddGrid("Ieff_max");
         },
         80, "There are no glacierized cells"},
        // Negative fractions are named with their cell, not taken as cells without glacier.
        {"negative fractions, dynamic", 11, none,
         [](Domain& d) {
             d.AddGrid("GlacierizedCells", [](int, int) { return -0.5; });
             d.AddGrid("GlacierCodes", [](int, int) { return 1.0; });
         },
         80, "the grid \"GlacierizedCells\" (GlacierizedCells) holds the glacierised fraction -0.5 at row "},
        {"fraction not a number", 1, none,
         [](Domain& d) { d.AddGrid("ice_firn", [](int r, int c) { return r == 2 && c == 3 ? std::nan("") : 0.5; }); },
         80, "the grid \"ice_firn\" (ice_firn) holds the glacierised fraction nan at row 2, column 3"},
        {"no positive code", 11, none,
         [](Domain& d) {
             d.AddGrid("GlacierizedCells", [](int, int) { return 1.0; });
             d.AddGrid("GlacierCodes", [](int, int) { return -3.0; });
         },
         80, "contains nodata values only"},
        {"item 25", 11, [](GlacierSection& g) { g.item25 = "2 500 x"; }, nullptr, 80, "firn_levels (int)"},
        {"item 26", 11, [](GlacierSection& g) { g.item26 = "30 Sep"; }, nullptr, 80, "GMBEvalDay (int 1...31)"},
        {"item 27", 11, [](GlacierSection& g) { g.item27 = "28.5 1.375 3"; }, nullptr, 80,
         "VAscaling, VAexponent, numElevBands"},
        // counts that size arrays and values that would make water from nothing
        {"a million firn layers", 11, [](GlacierSection& g) { g.item25 = "1000000 500 0.5"; }, nullptr, 80,
         "[ice_firn]: firn_levels = 1000000 is outside its allowed range [0, 100]"},
        {"a million elevation bands", 11, [](GlacierSection& g) { g.item27 = "28.5 1.375 1000000 0"; }, nullptr, 80,
         "numElevBands = 1000000 is outside its allowed range [1, 1000]"},
        // seasonal factors below 0 or swapped
        {"negative radiation factor of ice", 1, [](GlacierSection& g) { g.AiceMin = -0.0008; }, nullptr, 80,
         "[ice_firn]: Aice_min = -8e-04 is outside its allowed range [0, 100]"},
        {"negative degree-day factor", 1, [](GlacierSection& g) { g.DDFice = -7; }, nullptr, 80,
         "DDFice = -7 is outside its allowed range [0, 100] mm/(K day)"},
        {"negative recession constant", 1, [](GlacierSection& g) { g.kFirn = -20; }, nullptr, 80,
         "kfirn_els = -20 is outside its allowed range (0, 1000000] steps"},
        {"new glacier larger than its cell", 11, [](GlacierSection& g) { g.item53 = "1000 1.25"; }, nullptr, 80,
         "relSizeNewGlacier = 1.25 is outside its allowed range [0, 1]"},
        {"method 1 with the dynamic grid only", 1, none,
         [](Domain& d) { d.AddGrid("GlacierizedCells", [](int, int) { return 1.0; }); }, 33, "ice_firn"},
        {"method 2 without radiation", 2, none,
         [](Domain& d) { d.AddGrid("ice_firn", [](int, int) { return 1.0; }); }, 33, "Ieff_max"},
        {"qglac name without a dot", 2, [](GlacierSection& g) { g.qglacName = "qglac"; }, nullptr, 103,
         "qglac-statistic-file"},
        {"section missing", 1, none, nullptr, 17, "[ice_firn]"},
        {"glacier in two subbasins", 11, none,
         [](Domain& d) {
             d.AddGrid("GlacierizedCells", [](int r, int) { return r == 1 ? 1.0 : 0.0; });
             d.AddGrid("GlacierCodes", [](int r, int) { return r == 1 ? 4.0 : NODATA; });
         },
         84, "glacier 4 is located in more than one subbasin:\nFirst cell was found in subbasin 1,\nwhereas the cell "
             "in row 1 and col 3 belongs to subbasin 2."},
    };
    for (const errorcase& k : cases) {
        Domain d(3, 4, Zone, Dem);
        d.AddInputs();
        if (k.grids) k.grids(d);
        else AddGlacierGrids(d, k.method);
        GlacierSection g;
        g.method = k.method;
        k.change(g);
        int error = 0;
        auto m = d.Make(Section{}, &error, k.code == 17 ? "" : g.Text());
        EXPECT_EQ(error, k.code) << k.what << "\n" << d.Messages();
        EXPECT_NE(d.Messages().find(k.text), std::string::npos) << k.what << "\n" << d.Messages();
    }
}

// A smallest seasonal radiation factor above the largest puts the largest factor in
// December: a southern glacier's season. It runs; a WARNING names it where the basin
// lies north of the equator.
TEST(GlacierSection, SwappedSeasonalFactorsGiveTheSouthernSeason) {
    for (const double latitude : {47.0, -45.0}) {
        SCOPED_TRACE(latitude);
        Domain d(3, 4, Zone, Dem);
        d.settings.latitude = latitude;
        d.AddInputs();
        AddGlacierGrids(d, 2);
        GlacierSection g;
        g.method = 2;
        g.AsnowMin = 0.0009;
        g.AsnowMax = 0.0005;
        auto m = d.MakeOk(Section{}, g.Text());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->gpar.AsnowMin, 0.0009);
        const bool named = d.Messages().find("[ice_firn]: Asnow_min = 9e-04 is above Asnow_max = 5e-04: the seasonal "
                                             "factor is largest in December and smallest in June") != std::string::npos;
        EXPECT_EQ(named, latitude > 0) << d.Messages();
    }
}

TEST(GlacierSection, ValuesGridsAndStatistics) {
    {
        // Method 2: the snow-melt statistic is named after the total's, with its code;
        // every subbasin's storages start at the items' values.
        Domain d(3, 4, Zone, Dem);
        d.AddInputs();
        AddGlacierGrids(d, 2);
        GlacierSection g;
        g.method = 2;
        g.statcode = 1002;
        g.Qfirn = 5;
        auto m = d.MakeOk(Section{}, g.Text());
        ASSERT_TRUE(m);
        EXPECT_TRUE(std::filesystem::exists(d.File("qglac_qsgl_.stat")));
        EXPECT_EQ(m->stats[schneemodellklasse::ST_GL_SNOW].code, 1002);
        EXPECT_EQ(m->Qfirn, (std::vector<double>{0, 5, 5}));
        EXPECT_TRUE(d.Grid("melt_from_ice") && d.Grid("melt_from_firn"));
        EXPECT_FALSE(d.Grid("SnowMelt_onGlacier"));
        EXPECT_FALSE(m->stats[schneemodellklasse::ST_NOGLAC_STORAGE].stat->IsOn());
    }
    {
        // Shares: 1.7 counts fully glacierised, nodata fully free, 0.3 as 0.3 and 0.7.
        Domain d(3, 4, Zone, Dem);
        d.AddInputs();
        d.AddGrid("ice_firn", [](int r, int c) { return r == 1 && c == 1 ? 1.7 : (r == 2 && c == 3 ? 0.3 : NODATA); });
        auto m = d.MakeOk(Section{}, GlacierSection{}.Text());
        ASSERT_TRUE(m);
        ASSERT_EQ(m->glacierFractions.size(), 3u);
        EXPECT_DOUBLE_EQ(m->glacierFractions[1].glacierSum, 1);
        EXPECT_DOUBLE_EQ(m->glacierFractions[1].freeSum, 5);
        EXPECT_DOUBLE_EQ(m->glacierFractions[2].glacierSum, 0.3);
        EXPECT_DOUBLE_EQ(m->glacierFractions[2].freeSum, 4.7);
        EXPECT_EQ(m->glacierFractions[2].glacierised, 1);
    }
    {
        // Dynamic: initial firn (levels 2, base 500 m, 0.5 mm per metre), item 53 with
        // one number, evaluation day that cannot occur.
        Domain d(3, 4, Zone, [](int r, int c) { return r == 1 && c == 2 ? 400.0 : 700.0; });
        d.AddInputs();
        AddGlacierGrids(d, 11);
        GlacierSection g;
        g.method = 11;
        g.item53 = "900";
        g.item26 = "31 9";
        auto m = d.MakeOk(Section{}, g.Text() + "[other]\n");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->gpar.maxSnowPackToCreateGlacier, 900);
        EXPECT_EQ(m->gpar.relSizeNewGlacier, 0.25);
        EXPECT_NE(d.Messages().find("Could not read the two optional parameters"), std::string::npos);
        EXPECT_NE(d.Messages().find("never occurs"), std::string::npos);
        EXPECT_EQ(m->firn[1][1][1], 100);
        EXPECT_EQ(m->firn[1][1][0], 200);
        EXPECT_EQ(d.Grid("firn_WE_stack")[1][1], 200);
        EXPECT_EQ(m->firn[1][2][2], 0);
        EXPECT_EQ(m->firn[2][2][1], NODATA);
        for (const char* id : {"GlacierMassBalance", "OldGlacierMassBalance", "SolidSnowStorage_onGlacier",
                               "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier", "GlacierizedCellsOld",
                               "GlacierCodesOld", "SnowMelt_onGlacier", "SnowEvaporation_onGlacier"})
            EXPECT_TRUE(d.Grid(id)) << id;
        EXPECT_EQ(d.Grid("GlacierCodesOld")[2][1], 1);
    }
    {
        // Neither grid: [ice_firn] is not read, no glacier grid or statistic.
        Domain d(3, 4, Zone, Dem);
        d.AddInputs();
        GlacierSection g;
        g.method = 7;
        auto m = d.MakeOk(Section{}, g.Text());
        ASSERT_TRUE(m);
        EXPECT_FALSE(d.Grid("melt_from_ice"));
        EXPECT_FALSE(m->stats[schneemodellklasse::ST_GL_TOTAL].stat);
        EXPECT_TRUE(d.Grid("snowcover_outflow"));
    }
}

// ---------------------------------------------------------------- runs

namespace {

struct runresult {
    std::vector<std::vector<double>> qg;  // per step, subbasins 0..2
    std::vector<double> grids;            // final glacier and snow grids
};

double AirT(int k, double spd, int r, int c) {
    const double day = k / spd;
    return -6 + 16 * std::sin(M_PI * day / 60) + 3 * std::sin(2 * M_PI * day) - 0.4 * r + 0.2 * c;
}
double Precip(int k, double spd, int r, int c) {
    const int day = static_cast<int>(k / spd);
    return day % 4 == 3 ? 0.0 : (5.0 + r + c) / spd;
}

// Runs steps [k0, k1) of the 90-day series; checks the glacier part's balance per
// cell and step, and over the run that the melt leaving the glacier parts reaches the
// runoff arrays through the storages.
void RunGlacier(schneemodellklasse& m, Domain& d, double interval, int k0, int k1, runresult& out,
                bool checkBalance) {
    const double spd = 1440 / interval;
    gridmatrix P = d.Grid("precipitation"), T = d.Grid("temperature"), Tn = d.Grid("temperature_night");
    gridmatrix Sg = d.Grid("SolidSnowStorage_onGlacier"), Lg = d.Grid("LiquidSnowStorage_onGlacier");
    gridmatrix SMG = d.Grid("SnowMelt_onGlacier"), SEG = d.Grid("SnowEvaporation_onGlacier");
    gridmatrix sf = d.Grid("snow_fraction"), rf = d.Grid("rain_fraction");
    std::vector<double> qg(3, 0.0);
    double* qgp[1] = {qg.data()};
    m.SetQgArrays(qgp);
    for (int k = k0; k < k1; ++k) {
        double before[4][5] = {};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                if (d.zone[r][c] == NODATA) continue;
                T[r][c] = AirT(k, spd, r, c);
                Tn[r][c] = T[r][c] - 3;
                P[r][c] = Precip(k, spd, r, c);
                if (Sg) {
                    // Snow evaporation of the glacier part leaves before the snow step.
                    const double e = std::min(Sg[r][c], 0.05 / spd);
                    Sg[r][c] -= e;
                    SEG[r][c] = e;
                    before[r][c] = Sg[r][c] + Lg[r][c] + e;
                }
            }
        // Months of 28 days from March, the year coming round after 12 of them.
        const long day = 1 + (k / static_cast<int>(spd)) % 28, month = 1 + (2 + k / static_cast<int>(28 * spd)) % 12;
        const long hour = interval == 60 ? k % 24 + 1 : 24;
        m.RunSnowStep(hour, day, month, 2001);
        m.FinishTimeStep(hour, day, month, 2001);
        out.qg.push_back(qg);
        if (!checkBalance || !Sg) continue;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) {
                if (d.zone[r][c] == NODATA || d.Grid("GlacierizedCells")[r][c] <= 0) continue;
                const double change = Sg[r][c] + Lg[r][c] - before[r][c];
                ASSERT_NEAR(sf[r][c] + rf[r][c], change + SMG[r][c] + SEG[r][c], 1e-9)
                    << "step " << k << " cell " << r << "," << c;
            }
    }
    for (const char* id : {"melt_from_ice", "melt_from_firn", "snowstorage_solid", "snowcover_outflow"}) {
        gridmatrix g = d.Grid(id);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c) out.grids.push_back(g[r][c]);
    }
}

std::unique_ptr<schneemodellklasse> MakeGlacierModel(Domain& d, int glacierMethod, int snowMethod, double interval,
                                                     const std::string& evaluationDay = "30 9") {
    d.AddInputs();
    AddGlacierGrids(d, glacierMethod);
    Section s;
    s.method = snowMethod;
    s.interval = interval;
    GlacierSection g;
    g.method = glacierMethod;
    g.item26 = evaluationDay;
    auto m = d.MakeOk(s, g.Text());
    if (m) m->SetWaterInputGrid(false);
    return m;
}

}  // namespace

TEST(GlacierRun, GlacierPartBalancesAndAllMeltReachesRunoff) {
    struct runcase {
        int glacierMethod, snowMethod;
        double interval;
    };
    for (const runcase& k : {runcase{1, 1, 1440}, runcase{2, 1, 60}, runcase{11, 1, 1440}, runcase{12, 2, 60},
                             runcase{13, 2, 1440}, runcase{13, 3, 60}}) {
        SCOPED_TRACE(testing::Message() << "glacier method " << k.glacierMethod << " snow method " << k.snowMethod
                                        << " interval " << k.interval);
        Domain d(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, k.glacierMethod, k.snowMethod, k.interval);
        ASSERT_TRUE(m);
        const int steps = static_cast<int>(90 * 1440 / k.interval);
        // Melt of the glacier parts per subbasin mean, summed over the run.
        runresult res;
        double meltSum[3] = {0, 0, 0}, runoffSum[3] = {0, 0, 0};
        const double q0[3][3] = {{0, m->Qice[1], m->Qice[2]}, {0, m->Qfirn[1], m->Qfirn[2]},
                                 {0, m->Qsnow[1], m->Qsnow[2]}};
        for (int s = 0; s < steps; ++s) {
            RunGlacier(*m, d, k.interval, s, s + 1, res, true);
            if (HasFatalFailure()) return;
            for (int i = 1; i <= 2; ++i) {
                double sum = 0, weight = 0;
                for (int a = 0; a < 3; ++a) {
                    sum += m->glacierAcc[a][static_cast<size_t>(i)].cellCount;
                    weight = m->glacierAcc[a][static_cast<size_t>(i)].weightSum2;
                }
                meltSum[i] += sum / weight;
                runoffSum[i] += res.qg.back()[static_cast<size_t>(i)];
                EXPECT_EQ(res.qg.back()[static_cast<size_t>(i)], m->glacierRunoff[static_cast<size_t>(i)]);
            }
        }
        for (int i = 1; i <= 2; ++i) {
            const auto& rec = m->glacierFractions[static_cast<size_t>(i)];
            const double g = rec.glacierSum / (rec.glacierSum + rec.freeSum);
            double stored = 0;
            const double kk[3] = {m->gpar.kIce, m->gpar.kFirn, m->gpar.kSnow};
            const double q1[3] = {m->Qice[static_cast<size_t>(i)], m->Qfirn[static_cast<size_t>(i)],
                                  m->Qsnow[static_cast<size_t>(i)]};
            for (int a = 0; a < 3; ++a) {
                const double e = std::exp(-1 / kk[a]);
                stored += g * e / (1 - e) * (q1[a] - q0[a][i]);
            }
            EXPECT_NEAR(runoffSum[i] + stored, meltSum[i], 1e-9) << "subbasin " << i;
            EXPECT_GT(meltSum[i], 10) << "subbasin " << i;
        }
        m->ReleaseModule();
    }
}

TEST(GlacierRun, IceMeltsOnlyOnceTheSnowIsGone) {
    // Method 1 daily, DDFice 7: a snow-free ice cell at 3 degrees melts 21 mm of ice; a
    // cell holding snow melts only snow.
    Domain d(3, 4, Zone, Dem);
    auto m = MakeGlacierModel(d, 1, 1, 1440);
    ASSERT_TRUE(m);
    d.Fill("temperature", 3);
    gridmatrix S = d.Grid("snowstorage_solid"), total = d.Grid("snow_storage_total");
    S[1][2] = total[1][2] = 100;
    std::vector<double> qg(3, 0.0);
    double* qgp[1] = {qg.data()};
    m->SetQgArrays(qgp);
    m->RunSnowStep(24, 1, 7, 2001);
    m->FinishTimeStep(24, 1, 7, 2001);
    gridmatrix ice = d.Grid("melt_from_ice"), firnMelt = d.Grid("melt_from_firn");
    EXPECT_DOUBLE_EQ(ice[1][1], 21);
    EXPECT_DOUBLE_EQ(ice[1][2], 0);
    EXPECT_DOUBLE_EQ(firnMelt[2][1], 15);  // DDFfirn 5
    EXPECT_DOUBLE_EQ(ice[2][2], 0);
    // Subbasin 1 (6 cells): mean ice melt 21 / 6, firn 15 / 6, snow melt 4 x 3 / 6 on
    // the snow-covered ice cell (S 100 - 12 leaves 8.8 liquid held, 3.2 out).
    EXPECT_NEAR(m->glacierAcc[schneemodellklasse::ACC_ICE][1].cellCount, 21, 1e-12);
    EXPECT_NEAR(m->glacierAcc[schneemodellklasse::ACC_FIRN][1].cellCount, 15, 1e-12);
    EXPECT_GT(qg[1], 0);
    EXPECT_GT(qg[2], 0);
    m->ReleaseModule();
}

TEST(GlacierRun, RestartGivesTheStraightRunsRunoff) {
    const double interval = 1440;
    runresult straight, split;
    {
        Domain d(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, 12, 1, interval);
        ASSERT_TRUE(m);
        RunGlacier(*m, d, interval, 0, 80, straight, false);
        m->ReleaseModule();
    }
    std::string stateFile;
    std::vector<double> solid;
    {
        Domain d(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, 12, 1, interval);
        ASSERT_TRUE(m);
        const std::string name = d.File("storage.ini");
        m->ReadStorageContent(name.c_str(), 0);
        RunGlacier(*m, d, interval, 0, 37, split, false);
        m->WriteStorageContent(false);
        stateFile = testsupport::ReadFile(name);
        // The cell states continue as the grids would be read back.
        for (const char* id : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                               "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
                               "TotalSnowStorage_onGlacier", "GlacierMassBalance", "firn_WE_stack"}) {
            gridmatrix g = d.Grid(id);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) solid.push_back(g[r][c]);
        }
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int l = 0; l <= 2; ++l) solid.push_back(m->firn[r][c][l]);
        m->ReleaseModule();
    }
    {
        Domain d(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, 12, 1, interval);
        ASSERT_TRUE(m);
        const std::string name = d.File("storage.ini");
        testsupport::WriteFile(name, stateFile);
        m->ReadStorageContent(name.c_str(), 1);
        size_t i = 0;
        for (const char* id : {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                               "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
                               "TotalSnowStorage_onGlacier", "GlacierMassBalance", "firn_WE_stack"}) {
            gridmatrix g = d.Grid(id);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) g[r][c] = solid[i++];
        }
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int l = 0; l <= 2; ++l) m->firn[r][c][l] = solid[i++];
        RunGlacier(*m, d, interval, 37, 80, split, false);
        m->ReleaseModule();
    }
    ASSERT_EQ(split.qg.size(), straight.qg.size());
    for (size_t k = 0; k < straight.qg.size(); ++k) EXPECT_EQ(split.qg[k], straight.qg[k]) << "step " << k;
}

// Dynamic glaciers over two yearly updates (10 April of the test's 336-day year), split
// between them: the restart reads the glacier grids as the first update left them and
// the storage content file, whose glacier areas and volumes (not rebuilt from the grid)
// are the first part's, and the second update and the runoff follow the straight run. A
// state without them (an older version) is said, and builds other volumes.
TEST(GlacierRun, RestartBetweenYearlyUpdatesMovesTheGlaciersAsTheStraightRun) {
    const double interval = 1440;
    const int split = 60, end = 400;
    const char* const cellGrids[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                                     "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
                                     "TotalSnowStorage_onGlacier", "GlacierMassBalance", "OldGlacierMassBalance",
                                     "firn_WE_stack", "GlacierizedCells", "GlacierCodes"};
    auto glacierGrids = [](Domain& d, runresult& out) {
        for (const char* id : {"GlacierizedCells", "GlacierCodes", "firn_WE_stack"})
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) out.grids.push_back(d.Grid(id)[r][c]);
    };
    runresult straight;
    {
        Domain d(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, 11, 1, interval, "10 4");
        ASSERT_TRUE(m);
        RunGlacier(*m, d, interval, 0, end, straight, false);
        EXPECT_EQ(m->yearlyUpdates, 2);
        glacierGrids(d, straight);
        m->ReleaseModule();
    }
    std::string stateFile;
    std::vector<double> cells;
    // Each glacier's code, area and volume (now and at the last update) at the split.
    auto volumes = [](const schneemodellklasse& m) {
        std::vector<double> v;
        for (const auto& g : m.glaciers) v.insert(v.end(), {double(g.code), g.area, g.oldArea, g.volume, g.oldVolume});
        return v;
    };
    std::vector<double> atSplit;
    {
        Domain d(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, 11, 1, interval, "10 4");
        ASSERT_TRUE(m);
        const std::string name = d.File("storage.ini");
        m->ReadStorageContent(name.c_str(), 0);
        runresult first;
        RunGlacier(*m, d, interval, 0, split, first, false);
        ASSERT_EQ(m->yearlyUpdates, 1);
        atSplit = volumes(*m);
        m->WriteStorageContent(false);
        stateFile = testsupport::ReadFile(name);
        for (const char* id : cellGrids)
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) cells.push_back(d.Grid(id)[r][c]);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int l = 0; l <= 2; ++l) cells.push_back(m->firn[r][c][l]);
        m->ReleaseModule();
    }
    ASSERT_NE(stateFile.find("[glacier_volumes]\n2 (glaciers)\n"), std::string::npos) << stateFile;
    const size_t block = stateFile.find("[glacier_volumes]");
    const std::string older = stateFile.substr(0, block) + stateFile.substr(stateFile.find("\n\n", block) + 2);
    // The block of another glacier grid: its codes match none of this run's glaciers.
    std::string foreign = stateFile;
    for (size_t at = foreign.find("\n", foreign.find("(glaciers)", block)) + 1; at < foreign.size() && foreign[at] != '\n';
         at = foreign.find('\n', at) + 1)
        foreign.insert(at, "99");
    for (const std::string* state : {static_cast<const std::string*>(&stateFile), static_cast<const std::string*>(&older),
                                      static_cast<const std::string*>(&foreign)}) {
        SCOPED_TRACE(state == &stateFile ? "the state of this version"
                     : state == &older   ? "a state without the glacier volumes"
                                         : "glacier volumes of other glaciers");
        Domain d(3, 4, Zone, Dem);
        d.AddInputs();
        AddGlacierGrids(d, 11);
        // The glacier grids as the first part left them, read before the glaciers are built.
        size_t i = 0;
        for (const char* id : cellGrids) {
            const bool before = std::string(id) == "GlacierizedCells" || std::string(id) == "GlacierCodes";
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c, ++i)
                    if (before) d.Grid(id)[r][c] = cells[i];
        }
        Section sec;
        sec.method = 1;
        sec.interval = interval;
        GlacierSection g;
        g.method = 11;
        g.item26 = "10 4";
        auto m = d.MakeOk(sec, g.Text());
        ASSERT_TRUE(m);
        m->SetWaterInputGrid(false);
        const std::string name = d.File("storage.ini");
        testsupport::WriteFile(name, *state);
        const size_t said = d.Messages().size();
        m->ReadStorageContent(name.c_str(), 1);
        const std::string messages = d.Messages().substr(said);
        EXPECT_EQ(messages.find("no block [glacier_volumes]") != std::string::npos, state == &older) << messages;
        EXPECT_EQ(messages.find("holds none of the glaciers of this run's glacier grid (codes ") != std::string::npos,
                  state == &foreign)
            << messages;
        // Built from the grid, the glaciers' areas and volumes are not the first part's.
        if (state == &stateFile) {
            EXPECT_EQ(volumes(*m), atSplit);
        } else {
            EXPECT_NE(volumes(*m), atSplit);
        }
        i = 0;
        for (const char* id : cellGrids)
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) d.Grid(id)[r][c] = cells[i++];
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                for (int l = 0; l <= 2; ++l) m->firn[r][c][l] = cells[i++];
        runresult rerun;
        RunGlacier(*m, d, interval, split, end, rerun, false);
        EXPECT_EQ(m->yearlyUpdates, 1);
        glacierGrids(d, rerun);
        m->ReleaseModule();
        const std::vector<std::vector<double>> tail(straight.qg.begin() + split, straight.qg.end());
        if (state == &stateFile) {
            EXPECT_EQ(rerun.qg, tail);
            EXPECT_EQ(rerun.grids, straight.grids);
        }
    }
}

TEST(GlacierRun, OneAndEightThreadsGiveIdenticalResults) {
    runresult res[2];
    const int threads[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(threads[t]);
        Domain d(3, 4, Zone, Dem);
        // The run passes the evaluation day 10 April: the yearly update is included.
        auto m = MakeGlacierModel(d, 13, 2, 60, "10 4");
        ASSERT_TRUE(m);
        RunGlacier(*m, d, 60, 0, 24 * 40, res[t], false);
        EXPECT_EQ(m->yearlyUpdates, 1);
        for (const char* id : {"GlacierizedCells", "GlacierCodes", "GlacierMassBalance", "firn_WE_stack"}) {
            gridmatrix g = d.Grid(id);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) res[t].grids.push_back(g[r][c]);
        }
        m->ReleaseModule();
    }
    omp_set_num_threads(2);
    EXPECT_EQ(res[0].qg, res[1].qg);
    EXPECT_EQ(res[0].grids, res[1].grids);
}

TEST(GlacierRun, SlidesTakeBothPartsOfAPartlyGlacierisedCell) {
    // v 0.4, 50 mm outside and 20 mm on the glacier, slide mass fraction 0.1:
    // 50 x 0.1 x 0.6 + 20 x 0.1 x 0.4 = 3.8 mm start to slide.
    Domain d(3, 4, Zone, Dem);
    d.AddInputs();
    AddGlacierGrids(d, 11);
    Section s;
    s.method = 8;
    s.slideMassFrac = 0.1;
    GlacierSection g;
    g.method = 11;
    auto m = d.MakeOk(s, g.Text());
    ASSERT_TRUE(m);
    m->SetWaterInputGrid(false);
    d.Fill("temperature", -5);
    d.Grid("GlacierizedCells")[2][1] = 0.4;
    for (const char* id : {"snowstorage_solid", "snow_storage_total"}) d.Grid(id)[2][1] = 50;
    for (const char* id : {"SolidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier"}) d.Grid(id)[2][1] = 20;
    m->RunSnowStep(24, 1, 1, 2001);
    m->FinishTimeStep(24, 1, 1, 2001);
    EXPECT_NEAR(d.Grid("input_mass")[2][1], 3.8, 1e-12);
    m->ReleaseModule();
}

// Snow sliding onto a glacier's share leaves its tracer there: the glacier's snow holds
// none. With 1 mg/l in the packs outside the glaciers (rows 2 and 3; row 1 wholly under
// ice, (2, 1) at 0.4) and no precipitation, the tracer the packs hold over their
// ice-free shares plus what the slide statistic wrote is what they held before, for a
// tracer carried as a mass; for one carried as a concentration the statistic holds the
// water deposited on the glacier shares (at 1 mg/l), and the zone statistic sums the
// cells. Before, no output gave that term.
TEST(GlacierRun, TracerSlidOntoGlaciersIsWritten) {
    Domain d(3, 4, Zone, Dem);
    d.AddInputs();
    AddGlacierGrids(d, 11);
    std::vector<tracerrecord> table = ConMasTracers(d);
    Section s;
    s.method = 8;
    s.slideMassFrac = 0.1;
    GlacierSection g;
    g.method = 11;
    auto m = d.MakeOk(s, g.Text());
    ASSERT_TRUE(m);
    m->SetWaterInputGrid(false);
    int error = 0;
    m->InitTracers(&error, 2, table.data(), d.stats.data(), statisticdescriptortable::usable());
    ASSERT_EQ(error, 0) << d.Messages();
    d.Fill("temperature", -5);
    d.Fill("temperature_night", -5);
    gridmatrix f = d.Grid("GlacierizedCells");
    f[2][1] = 0.4;
    gridmatrix con = m->tracerStates[1].storageGrid, mas = m->tracerStates[2].storageGrid;
    auto share = [&](int r, int c) { return std::clamp(f[r][c], 0.0, 1.0); };
    double before = 0;
    for (int r = 2; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (d.zone[r][c] == NODATA) continue;
            for (const char* id : {"snowstorage_solid", "snow_storage_total"}) d.Grid(id)[r][c] = 50 + r + c;
            con[r][c] = 1;
            mas[r][c] = 50 + r + c;
            before += (1 - share(r, c)) * mas[r][c];
        }
    m->RunSnowStep(24, 1, 1, 2001);
    m->FinishTimeStep(24, 1, 1, 2001);
    double after = 0, slid[3] = {0, 0, 0}, water = 0, zone[3] = {0, 0, 0};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c) {
            if (d.zone[r][c] == NODATA) continue;
            after += (1 - share(r, c)) * mas[r][c];
            for (int i = 1; i <= 2; ++i) slid[i] += *m->GlacierTerm(schneemodellklasse::GT_SLIDES, i, r, c);
            water += share(r, c) * (d.Grid("deposition")[r][c] + d.Grid("mobile_mass")[r][c]);
            zone[c <= 2 ? 1 : 2] += *m->GlacierTerm(schneemodellklasse::GT_SLIDES, 2, r, c);
            EXPECT_EQ(*m->GlacierTerm(schneemodellklasse::GT_PRECIPITATION, 2, r, c), 0) << r << "," << c;
        }
    EXPECT_GT(slid[2], 0.01 * before);
    EXPECT_NEAR(after + slid[2], before, 1e-9 * before);
    EXPECT_NEAR(slid[1], water, 1e-9 * water);
    const auto& term = m->glacierTracerTerms[schneemodellklasse::GT_COUNT + schneemodellklasse::GT_SLIDES];
    for (int z = 1; z <= 2; ++z) EXPECT_NEAR(term.stat->Zones()[z].cellCount, zone[z], 1e-9) << z;
    EXPECT_NE(term.file.find("masglsli."), std::string::npos) << term.file;
    EXPECT_TRUE(std::filesystem::exists(term.file)) << term.file;
    m->ReleaseTracers();
    m->ReleaseModule();
}

// Tracers at 1 mg/l in all water on a domain with glaciers: the pack outside the
// glacier of a partly glacierised cell keeps the mass balance of a tracer carried as a
// mass and gives its outflow at 1 mg/l for one carried as a concentration, per cell and
// step; a cell wholly under ice has no such pack and keeps no tracer (before, it kept
// the tracer of a pack it does not have); the concentration statistics average the
// cells without glacier only; the water is the same to the bit as in a run without
// tracers.
TEST(GlacierRun, TracersOfThePackOutsideTheGlacier) {
    struct runcase {
        int glacierMethod, snowMethod;
    };
    for (const runcase& k : {runcase{11, 1}, runcase{1, 1}, runcase{13, 2}}) {
        SCOPED_TRACE(testing::Message() << "glacier method " << k.glacierMethod << " snow method " << k.snowMethod);
        Domain d(3, 4, Zone, Dem), plain(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, k.glacierMethod, k.snowMethod, 1440);
        auto w = MakeGlacierModel(plain, k.glacierMethod, k.snowMethod, 1440);
        ASSERT_TRUE(m && w);
        std::vector<tracerrecord> table = ConMasTracers(d);
        gridmatrix cin[3] = {nullptr, d.Grid("concflux_tracer_1_input"), d.Grid("concflux_tracer_2_input")};
        int error = 0;
        m->InitTracers(&error, 2, table.data(), d.stats.data(), statisticdescriptortable::usable());
        ASSERT_EQ(error, 0) << d.Messages();
        const gridmatrix glacier = d.Grid(k.glacierMethod < 10 ? "ice_firn" : "GlacierizedCells");
        const gridmatrix S = d.Grid("snowstorage_solid"), L = d.Grid("snowstorage_liquid");
        const gridmatrix Q = d.Grid("snowcover_outflow"), P = d.Grid("precipitation");
        const auto& con = m->tracerStates[1];
        const auto& mas = m->tracerStates[2];
        int glacierOutflows = 0, wholeGlacierCells = 0;
        for (int s = 0; s < 100; ++s) {
            double massBefore[4][5] = {};
            for (Domain* x : {&d, &plain}) {
                gridmatrix T = x->Grid("temperature"), Tn = x->Grid("temperature_night"), Px = x->Grid("precipitation");
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c) {
                        if (x->zone[r][c] == NODATA) continue;
                        T[r][c] = AirT(s, 1, r, c);
                        Tn[r][c] = T[r][c] - 3;
                        Px[r][c] = Precip(s, 1, r, c);
                    }
            }
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c)
                    if (d.zone[r][c] != NODATA) massBefore[r][c] = mas.storageGrid[r][c];
            const long day = 1 + s % 28, month = 1 + s / 28;
            for (auto* x : {m.get(), w.get()}) {
                x->RunSnowStep(24, day, month, 2001);
                x->FinishTimeStep(24, day, month, 2001);
            }
            double sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};  // 'mas' over the cells without glacier
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    if (d.zone[r][c] == NODATA) continue;
                    SCOPED_TRACE(testing::Message() << "step " << s << " cell " << r << "," << c);
                    // What falls on the glacierised share leaves the books there, written
                    // as the glacier term.
                    ASSERT_NEAR(*m->GlacierTerm(schneemodellklasse::GT_PRECIPITATION, 2, r, c),
                                std::clamp(glacier[r][c], 0.0, 1.0) * P[r][c] * cin[2][r][c], 1e-12);
                    if (glacier[r][c] >= 1) {
                        // No pack outside the glacier, and the glacier holds no tracer.
                        glacierOutflows += Q[r][c] > 0;
                        wholeGlacierCells += 1;
                        for (const auto* t : {&con, &mas}) {
                            ASSERT_EQ(t->storageGrid[r][c], 0.0);
                            ASSERT_EQ(t->fluxGrid[r][c], 0.0);
                        }
                        continue;
                    }
                    ASSERT_NEAR(mas.storageGrid[r][c] + mas.fluxGrid[r][c] * Q[r][c],
                                massBefore[r][c] + P[r][c] * cin[2][r][c], 1e-9);
                    if (Q[r][c] > 0) {
                        ASSERT_NEAR(con.fluxGrid[r][c], 1.0, 1e-12);
                    }
                    if (S[r][c] + L[r][c] > 0) {
                        ASSERT_NEAR(con.storageGrid[r][c], 1.0, 1e-12);
                    }
                    if (glacier[r][c] > 0) {
                        glacierOutflows += Q[r][c] > 0;
                        continue;
                    }
                    const int z = c <= 2 ? 1 : 2;
                    sum[z] += mas.storageGrid[r][c];
                    count[z] += 1;
                }
            for (int z = 1; z <= 2; ++z) {
                SCOPED_TRACE(testing::Message() << "step " << s << " subbasin " << z);
                const zonerecord& rc = con.statistic->Zones()[z];
                if (rc.weightSum2 > 0) {
                    ASSERT_NEAR(rc.cellCount / rc.weightSum2, 1.0, 1e-12);
                }
                const zonerecord& rm = mas.statistic->Zones()[z];
                ASSERT_EQ(rm.weightSum2, count[z]);
                ASSERT_NEAR(rm.cellCount, sum[z], 1e-9);
            }
        }
        EXPECT_GT(glacierOutflows, 5);
        EXPECT_GT(wholeGlacierCells, 0);
        for (const char* id : {"snowstorage_solid", "snowstorage_liquid", "snowcover_outflow", "snow_storage_total",
                               "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier", "melt_from_ice"}) {
            const gridmatrix a = d.Grid(id), b = plain.Grid(id);
            if (!a) continue;
            for (int r = 1; r <= 3; ++r)
                EXPECT_EQ(std::memcmp(a[r] + 1, b[r] + 1, sizeof(double) * 4), 0) << id << " row " << r;
        }
        m->ReleaseTracers();
        m->ReleaseModule();
        w->ReleaseModule();
    }
}

// Interception before snow: the canopy stands on a cell's ice-free share, so the
// throughfall feeds the ice-free pack and the precipitation the glacierised share's
// (before, the glacierised share took the throughfall too, and the canopy's catch over
// it, counted by interception on the ice-free share only, was lost). Per cell and step
// on the half-glacierised cell (2, 1) and the whole ones of row 1, with a throughfall of
// 0.6 times the precipitation: the glacier part gains the precipitation (with wind
// deposition, as the ice-free part does: its gain beyond its input is 0.6 times the
// glacier part's), the ice-free part the throughfall, and the mass balance counts what
// the glacier part gained.
TEST(GlacierRun, GlacierPartTakesThePrecipitationWhenInterceptionRunsFirst) {
    struct runcase {
        int glacierMethod, snowMethod;
    };
    for (const runcase& k : {runcase{11, 1}, runcase{12, 1}, runcase{13, 2}, runcase{13, 10}}) {
        SCOPED_TRACE(testing::Message() << "glacier method " << k.glacierMethod << " snow method " << k.snowMethod);
        Domain d(3, 4, Zone, Dem);
        d.AddInputs();
        AddGlacierGrids(d, k.glacierMethod);
        gridmatrix through = d.AddGrid("throughfall0");
        Section s;
        s.method = k.snowMethod;
        GlacierSection g;
        g.method = k.glacierMethod;
        auto m = d.MakeOk(s, g.Text());
        ASSERT_TRUE(m);
        m->SetWaterInputGrid(true);
        gridmatrix P = d.Grid("precipitation"), T = d.Grid("temperature"), Tn = d.Grid("temperature_night");
        gridmatrix Sg = d.Grid("SolidSnowStorage_onGlacier"), Lg = d.Grid("LiquidSnowStorage_onGlacier");
        gridmatrix S = d.Grid("snowstorage_solid"), L = d.Grid("snowstorage_liquid");
        gridmatrix SMG = d.Grid("SnowMelt_onGlacier"), out = d.Grid("snowcover_outflow");
        gridmatrix sf = d.Grid("snow_fraction"), rf = d.Grid("rain_fraction"), gmb = d.Grid("GlacierMassBalance");
        gridmatrix ice = d.Grid("melt_from_ice"), firn = d.Grid("melt_from_firn");
        double glacierInput = 0;
        for (int step = 0; step < 30; ++step) {
            double before[4][5][4] = {};
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c) {
                    if (d.zone[r][c] == NODATA) continue;
                    T[r][c] = AirT(step, 1, r, c) + 4;
                    Tn[r][c] = T[r][c] - 3;
                    P[r][c] = Precip(step, 1, r, c);
                    through[r][c] = 0.6 * P[r][c];
                    before[r][c][0] = Sg[r][c] + Lg[r][c];
                    before[r][c][1] = S[r][c] + L[r][c];
                    before[r][c][2] = gmb[r][c];
                    before[r][c][3] = through[r][c];
                }
            const long day = 1 + step % 28, month = 4 + step / 28;
            m->RunSnowStep(24, day, month, 2001);
            m->FinishTimeStep(24, day, month, 2001);
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 4; ++c) {
                    if (d.Grid("GlacierizedCells")[r][c] <= 0) continue;
                    const std::string at = "step " + std::to_string(step) + " cell " + std::to_string(r) + "," +
                                           std::to_string(c);
                    const double gained = Sg[r][c] + Lg[r][c] - before[r][c][0] + SMG[r][c];
                    const double freeInput = sf[r][c] + rf[r][c];
                    EXPECT_NEAR(0.6 * (gained - P[r][c]), freeInput - before[r][c][3], 1e-9) << at;
                    EXPECT_NEAR(S[r][c] + L[r][c] - before[r][c][1] + out[r][c], freeInput, 1e-9) << at;
                    EXPECT_NEAR(gmb[r][c] - before[r][c][2], gained - SMG[r][c] - ice[r][c] - firn[r][c], 1e-9)
                        << at;
                    glacierInput += gained;
                }
        }
        EXPECT_GT(glacierInput, 50);
        m->ReleaseModule();
    }
}

// A glacier whose area (carried by volume-area scaling, here set far above what its
// cells hold, as for a glacier whose earlier losses its cells could not take) shrinks at
// the update by more than its cells hold: subbasin 2 loses its last glacier cell. Its
// glacier runoff storages keep their water (before, they were left to hold it for ever,
// counted over a glacierised share of 0) and run dry into the subbasin's runoff: over
// the run the melt that entered them equals the subbasin's glacier runoff plus what they
// still hold, and most of what they held at the update has run off.
TEST(GlacierRun, StoragesOfAVanishedGlacierRunOff) {
    Domain d(3, 4, Zone, Dem);
    auto m = MakeGlacierModel(d, 11, 1, 1440, "10 4");
    ASSERT_TRUE(m);
    std::vector<double> qg(3, 0.0);
    double* qgp[1] = {qg.data()};
    m->SetQgArrays(qgp);
    // Warm and dry: the ice melts from the first day.
    d.Fill("temperature", 10);
    d.Fill("temperature_night", 7);
    // Water of subbasin 2's storages [mm over the subbasin]: their outflow over the share
    // they hold it on, times a / (1 - a).
    auto held = [&](double share) {
        double w = 0;
        const double k[3] = {m->gpar.kIce, m->gpar.kFirn, m->gpar.kSnow}, q[3] = {m->Qice[2], m->Qfirn[2], m->Qsnow[2]};
        for (int i = 0; i < 3; ++i) w += std::exp(-1 / k[i]) / (1 - std::exp(-1 / k[i])) * q[i];
        return w * share;
    };
    ASSERT_EQ(held(1.0), 0);  // the storages start empty
    double melt = 0, runoff = 0, atUpdate = 0, after = 0;
    for (int step = 0; step < 100; ++step) {
        // Months of 28 days from March: the update ends 10 April, step 37.
        const long day = 1 + step % 28, month = 3 + step / 28;
        if (step == 37)
            for (auto& g : m->glaciers)
                if (g.code == 2) {
                    // An area of 0.5 km2 at a volume that the year's melt takes down to the
                    // minimum (0.0543 km2): 45 cells to remove, where the glacier has 2.
                    g.area = g.oldArea = 0.5;
                    g.volume = g.oldVolume = 28.5 * std::pow(0.0543, 1.375) + 0.01;
                }
        m->RunSnowStep(24, day, month, 2001);
        m->FinishTimeStep(24, day, month, 2001);
        const zonerecord* z[3] = {&m->glacierAcc[0][2], &m->glacierAcc[1][2], &m->glacierAcc[2][2]};
        melt += (z[0]->cellCount + z[1]->cellCount + z[2]->cellCount) / z[0]->weightSum2;
        runoff += qg[2];
        if (step == 37) {
            ASSERT_EQ(m->yearlyUpdates, 1);
            ASSERT_EQ(m->glacierFractions[2].glacierised, 0) << "subbasin 2 keeps a glacier";
            EXPECT_GT(m->glacierFractions[1].glacierised, 0);
            atUpdate = held(1.0);
        }
        if (step > 37) after += qg[2];
    }
    ASSERT_GT(atUpdate, 10);
    EXPECT_NEAR(runoff + held(1.0), melt, 1e-9 * melt);
    EXPECT_GT(after, 0.9 * atUpdate);
    m->ReleaseModule();
}

// The snow block of the state file is found by its name: a head that holds the name in
// other text is read with a WARNING, and a value with a letter among its digits is
// refused (71) with its line, rather than read by its leading digits.
TEST(GlacierRun, SnowStateBlockSlips) {
    std::string stateFile;
    {
        Domain d(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, 12, 1, 1440);
        ASSERT_TRUE(m);
        const std::string name = d.File("storage.ini");
        m->ReadStorageContent(name.c_str(), 0);
        m->WriteStorageContent(false);
        stateFile = testsupport::ReadFile(name);
        m->ReleaseModule();
    }
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = stateFile;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from << "\n" << s;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string text;
        int code;
        const char* says;  // "": no message about the block
    } cases[] = {
        {"as written", stateFile, 0, ""},
        {"head renamed", replace("[snow_model]", "[snow_model_old]"), 0,
         "line 1 of the storage content file " /* path follows */},
        {"letter after a storage", replace("\t0(TG code and Qfirn_slr", "\t0x(TG code and Qfirn_slr"), 71,
         ", line 4: the Qfirn_slr of subbasin 1 \"0x\" is no number: \"1\t0x(TG code and Qfirn_slr value)\""},
        {"letter in the count", replace(" (number of subasins)", "x (number of subasins)"), 71,
         ", line 2: the number of subbasins \"2x\" is no whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Domain d(3, 4, Zone, Dem);
        auto m = MakeGlacierModel(d, 12, 1, 1440);
        ASSERT_TRUE(m);
        const std::string name = d.File("storage.ini");
        testsupport::WriteFile(name, c.text);
        int code = 0;
        try {
            m->ReadStorageContent(name.c_str(), 1);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code) << d.Messages();
        if (*c.says) {
            EXPECT_NE(d.Messages().find(c.says), std::string::npos) << c.says << "\n" << d.Messages();
        } else {
            EXPECT_EQ(d.Messages().find("storage content file"), std::string::npos) << d.Messages();
        }
        if (std::string(c.name) == "head renamed") {
            EXPECT_NE(d.Messages().find("(\"[snow_model_old]\") is not the block head [snow_model], but holds its "
                                        "name"),
                      std::string::npos)
                << d.Messages();
        }
        if (code == 0) m->ReleaseModule();
    }
}
