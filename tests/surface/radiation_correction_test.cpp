// The radiation correction on terrains built by the settings object: against gdaldem's
// hillshade, the beam on flat ground, the cap on steep slopes, shaded and overcast
// cells, the step period, registration, errors and thread-count independence.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "radiation_fixture.h"
#include "test_support.h"

using radiationtest::radiationrun;
using radiationtest::section;
using radiationtest::terrain;

namespace {

constexpr double kPi = 3.14159265358979;

// A north-south wall of 200 m in column 30 on flat ground of 10 x 40 cells of 10 m.
terrain Wall() {
    terrain t;
    t.rows = 10;
    t.cols = 40;
    t.dem = [](int, int c) { return c == 30 ? 200.0 : 0.0; };
    return t;
}

// Flattens the 1-based grid row by row, so cell (r, c) lands at (r - 1) * cols + c - 1: with 40
// columns, cell (2, 3) becomes element 42. The values are copied, so they stay as they were when a
// later step writes into the same grid.
std::vector<double> Copy(gridmatrix g, int rows, int cols) {
    std::vector<double> v;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) v.push_back(g[r][c]);
    return v;
}

TEST(RadiationCorrection, FullyLitHourMatchesGdaldemHillshade) {
    // Example basin terrain, sun of a summer noon hour in Seattle.
    terrain t;
    // The grids come from the files named below, but the loops of this test still run over rows
    // and cols, so both must agree with the headers of those files.
    t.rows = 61;
    t.cols = 87;
    t.cellsize = 50;
    t.zoneText = testsupport::ReadFile(PLUVO_SOURCE_DIR "/examples/basin/zones.asc");
    t.demText = testsupport::ReadFile(PLUVO_SOURCE_DIR "/examples/basin/dem.asc");
    t.coordinates = "47.6\n-122.3\n-120\n0\n";
    radiationrun run(t);
    section s;
    // Method 3 runs here without a temperature or sunshine grid; a corrected temperature is looked
    // up only for methods 2 and 4.
    s.method = "3";
    ASSERT_EQ(run.Make(s), 0) << run.Messages();
    run.Step(13, 21, 6, 2001);
    expokorrklasse& m = *run.module;
    // The hillshade is made for one sun position, so the comparison holds only if the hour is lit
    // from end to end and the module's azimuth and elevation stand for all of it.
    ASSERT_FALSE(m.sub.dark);
    ASSERT_EQ(m.sub.lightFraction, 1);
    const double A = m.sunAzimuth * 180 / kPi, E = m.sunElevation * 180 / kPi;
    ASSERT_GT(E, 40);

    char cmd[300];
    // gdaldem takes degrees while the module keeps radians. Twelve decimals keep the rounding of
    // the printed angles far below the tolerance of the comparison.
    std::snprintf(cmd, sizeof cmd,
                  "cd '%s' && gdaldem hillshade -q -alg ZevenbergenThorne -az %.12f -alt %.12f -of AAIGrid dem.asc "
                  "hs.asc",
                  run.run.tmp.path().c_str(), A, E);
    const auto r = testsupport::Run(cmd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream in(testsupport::ReadFile(run.File("hs.asc")));
    std::string word;
    for (int k = 0; k < 12; ++k) in >> word;  // six header lines of two words
    // The zone grid itself is table entry 1. The lookup of MPIRegions only decides whether that
    // entry is used, and a failed lookup ends the test at the next line.
    gridmatrix zone = run.Grid("MPIRegions") ? run.run.table.entries[1].grid : nullptr;
    ASSERT_NE(zone, nullptr);
    gridmatrix factor = run.Grid("radiation_correction");
    double worst = 0;
    int compared = 0;
    for (int row = 1; row <= t.rows; ++row) {
        for (int c = 1; c <= t.cols; ++c) {
            double hs;
            // The value is read before any cell is skipped. Otherwise the stream would fall behind
            // and each later cell would be compared with the hillshade of another one.
            ASSERT_TRUE(in >> hs);
            if (zone[row][c] == NODATA) {
                EXPECT_EQ(factor[row][c], NODATA);
                continue;
            }
            ASSERT_TRUE(std::isfinite(factor[row][c]));
            // Without its option for computing edges gdaldem writes nodata along the border, so
            // there is nothing to compare in the outermost rows and columns.
            if (row == 1 || row == t.rows || c == 1 || c == t.cols) continue;
            // The factor is the beam on the slope relative to flat ground, so multiplying by sin E
            // gives the cosine of the incidence angle. gdaldem stores that cosine as 1 + 254 x
            // cosine, rounded to a whole number. Flat ground at E = 60 degrees: 0.8660 gives
            // 220.97, stored as 221, which turns back into 220 / 254 = 0.8661.
            worst = std::max(worst, std::fabs(factor[row][c] * std::sin(m.sunElevation) - (hs - 1) / 254));
            ++compared;
        }
    }
    // Of the 61 x 87 cells 59 x 85 = 5015 lie inside the border. The bound makes sure that the
    // comparison did not pass merely because nearly everything was skipped.
    EXPECT_GT(compared, 3000);
    // Rounding to whole hillshade numbers alone can cost 0.5 / 254 = 0.002, so the tolerance
    // cannot go below that.
    EXPECT_LT(worst, 0.003);
}

TEST(RadiationCorrection, LowSunOnASteepFacingSlopeIsCappedAtFive) {
    // A 60 degree slope facing east, an early summer morning hour.
    terrain t;
    t.rows = t.cols = 12;
    // The ground falls by 10 x 1.732 = 17.32 m for each 10 m column, so the tangent of the slope
    // is 1.732, which is 60 degrees, and it falls towards higher columns, which is east.
    t.dem = [](int, int c) { return 2000 - c * 10 * std::sqrt(3.0); };
    radiationrun run(t);
    ASSERT_EQ(run.Make(section{}), 0) << run.Messages();
    run.Step(6, 21, 6, 2001);
    const expokorrklasse& m = *run.module;
    // The sun has to be up but low for the cap to act. With the sun straight in front of the slope
    // at 0.1 rad the uncapped ratio would be 0.5 + 0.866 / tan 0.1 = 9.1; at 0.2 rad it would be
    // only 4.8, below the cap.
    ASSERT_GT(m.sunElevation, 0.017);
    ASSERT_LT(m.sunElevation, 0.2);
    gridmatrix f = run.Grid("radiation_correction");
    for (int r = 1; r <= t.rows; ++r)
        for (int c = 1; c <= t.cols; ++c) EXPECT_NEAR(f[r][c], 5, 1e-12) << r << " " << c;
}

TEST(RadiationCorrection, FlatGroundGetsFactorOneAndTheClearSkyBeam) {
    // 1367 W/m2 x 0.86^(0.9 / sin E) x sin E per lit hour: 521.0 Wh/m2 at 30 degrees.
    EXPECT_NEAR(radiationkernel::HorizontalBeam(std::sin(30 * kPi / 180), 1, 1) * std::sin(30 * kPi / 180), 521.0,
                0.05);
    terrain t;
    radiationrun run(t);
    run.AddGrid("temperature", [](int, int) { return 12.0; });
    run.AddGrid("sunshine_duration", [](int, int) { return 0.7; });
    // A lit noon hour; a whole day in four parts, sunrise and sunset included.
    struct step {
        double interval;
        const char* splittings;
        long hour;
    };
    for (const step st : {step{60, "1", 13}, step{1440, "4", 24}}) {
        section s;
        s.method = "2";
        s.interval = st.interval;
        s.splittings = st.splittings;
        ASSERT_EQ(run.Make(s), 0) << run.Messages();
        run.Step(st.hour, 21, 6, 2001);
        const expokorrklasse& m = *run.module;
        gridmatrix f = run.Grid("radiation_correction"), ieff = run.Grid("Ieff_max"),
                   tc = run.Grid("corr_temperature");
        for (int r = 1; r <= t.rows; ++r) {
            for (int c = 1; c <= t.cols; ++c) {
                EXPECT_NEAR(f[r][c], 1, 1e-12);
                // The temperature shift is proportional to the logarithm of the factor. ln 1 = 0,
                // so the sunshine of 0.7 has no effect on flat ground.
                EXPECT_NEAR(tc[r][c], 12, 1e-12);
                // On flat ground the effective radiation of a cell is the horizontal beam summed
                // over the sub-intervals. The tolerance is relative because the sum of a day is
                // far larger than that of an hour.
                EXPECT_NEAR(ieff[r][c], m.horizontalSum, 1e-9 * m.horizontalSum);
            }
        }
        // The closed formula applies only to the hourly step, where one sun position stands for
        // the whole interval. The daily sum mixes several positions, so only a lower bound is
        // checked.
        if (st.interval == 60) {
            const double sinE = std::sin(m.sunElevation);
            EXPECT_NEAR(ieff[5][5], 1367 * std::pow(0.86, 0.9 / sinE) * sinE, 1e-6);
        } else {
            // Four six-hour parts: the night one adds nothing.
            EXPECT_GT(m.horizontalSum, 3000);
        }
    }
}

TEST(RadiationCorrection, ShadedOvercastAndFacingAwayCells) {
    radiationrun run(Wall());
    const double T = 15, scaling = 1.5;
    double sunshine = 0.8;
    run.AddGrid("temperature", [&](int, int) { return T; });
    gridmatrix sun = run.AddGrid("sunshine_duration", [&](int, int) { return sunshine; });
    // Both unit grids are registered for every item. Of the items with method 2, the one with the
    // spin-up switch at 1 is the one expected to lose its shadows, so the grids by themselves do
    // not turn them off.
    run.AddGrid("HydrologicResponseUnits", [](int, int) { return 1.0; });
    run.AddGrid("MasterHydrologicResponseUnits", [](int, int) { return 1.0; });
    struct item {
        const char* method;
        double sunshine;
        int spinUp;
        bool shadows;  // the wall casts shadows
    };
    // Methods outside 1..4 act as 2; with hydrologic response units there are no shadows.
    for (const item it : {item{"2", 0.8, 0, true}, item{"0", 0.8, 0, true}, item{"7", 0.8, 0, true},
                          item{"1", 0.8, 0, true}, item{"2", 0.8, 1, false}, item{"4", 0.05, 0, false}}) {
        SCOPED_TRACE(std::string("method ") + it.method + " spin-up " + std::to_string(it.spinUp));
        sunshine = it.sunshine;
        // AddGrid calls its function once, while it fills the grid. Changing the variable
        // afterwards does not reach the cells, so each item's sunshine is written into them here,
        // before the step reads them.
        for (int r = 1; r <= 10; ++r)
            for (int c = 1; c <= 40; ++c) sun[r][c] = sunshine;
        section s;
        s.method = it.method;
        s.scaling = scaling;
        ASSERT_EQ(run.Make(s, it.spinUp), 0) << run.Messages();
        // This is the method the module works with, which can differ from the one in the section:
        // 0 and 7 both turn into 2. The choice of grids below depends on it.
        const int method = run.module->method;
        if (std::string(it.method) == "0" || std::string(it.method) == "7") {
            EXPECT_EQ(method, 2);
        }
        run.Step(7, 21, 6, 2001);  // morning sun in the east-north-east
        gridmatrix f = run.Grid("radiation_correction"), sh = run.Grid("Shadow");
        // A corrected temperature exists only for methods 2 and 4. For method 1 the pointer stays
        // null and the temperature checks are skipped.
        gridmatrix tc = (method == 2 || method == 4) ? run.Grid("corr_temperature") : nullptr;
        int shaded = 0, litFlat = 0;
        for (int r = 1; r <= 10; ++r) {
            for (int c = 1; c <= 40; ++c) {
                if (sh[r][c] == 1) {
                    ++shaded;
                    EXPECT_EQ(f[r][c], 0);
                    if (tc) {
                        // The logarithm is not taken below a factor of 0.2, and ln 0.2 = -1.6094.
                        // A shaded cell therefore cools by a fixed amount: with sunshine 0.8 it is
                        // 1.6094 x 1.5 x 0.8 = 1.93, from 15 to 13.07.
                        EXPECT_NEAR(tc[r][c], T - 1.6094 * scaling * sunshine, 1e-12);
                    }
                } else if (r > 1 && r < 10 && c > 1 && c < 40 && (c < 28 || c > 32)) {
                    // flat inside (border cells take their slope from their neighbours)
                    ++litFlat;
                    EXPECT_NEAR(f[r][c], 1, 1e-12) << r << " " << c;
                    if (tc) {
                        EXPECT_NEAR(tc[r][c], T, 1e-12);
                    }
                }
            }
        }
        if (it.shadows) {
            // The sun stands in the east-north-east, so the shadow falls on the columns west of
            // the wall, 10 rows x 29 columns = 290 cells at most.
            EXPECT_GT(shaded, 100);
        } else {
            EXPECT_EQ(shaded, 0);
        }
        // The strip east of the wall stays lit even with shadows: rows 2 to 9 and columns 33 to 39
        // make 8 x 7 = 56 cells, just above the bound. Shrinking the terrain or moving the wall
        // can break this.
        EXPECT_GT(litFlat, 50);
        if (it.sunshine < 0.1) {
            // Overcast: the face towards the sun gets the horizontal value, the one away nothing.
            for (int r = 2; r < 10; ++r) {
                // Column 31 slopes east, towards the morning sun, and would exceed 1 under a clear
                // sky. Column 29 slopes west, away from it.
                EXPECT_NEAR(f[r][31], 1, 1e-12);
                EXPECT_EQ(f[r][29], 0);
            }
        }
    }
}

TEST(RadiationCorrection, EveryNthStepComputesWhileTheTemperatureFollowsEachStep) {
    radiationrun run(Wall());
    double T = 10;
    gridmatrix temp = run.AddGrid("temperature", [&](int, int) { return T; });
    run.AddGrid("sunshine_duration", [&](int, int) { return 0.8; });
    section s;
    s.method = "2";
    s.period = 3;
    s.factorWritecode = 2;  // a dated file at every output
    ASSERT_EQ(run.Make(s), 0) << run.Messages();
    std::vector<double> computed;
    for (int k = 1; k <= 7; ++k) {
        T = 10 + k;
        for (int r = 1; r <= 10; ++r)
            for (int c = 1; c <= 40; ++c) temp[r][c] = T;
        run.Step(5 + k, 21, 6, 2001);
        const std::vector<double> f = Copy(run.Grid("radiation_correction"), 10, 40);
        // With period 3 the first step computes and then each third one after it: k = 1, 4 and 7.
        // The steps between must leave the factor unchanged. At k = 1 the kept vector is still
        // empty, so the inequality holds by itself.
        if (k % 3 == 1) {
            EXPECT_NE(f, computed) << "step " << k;
            computed = f;
        } else {
            EXPECT_EQ(f, computed) << "step " << k;
        }
        // The kept factor corrects this step's temperature.
        gridmatrix tc = run.Grid("corr_temperature");
        gridmatrix fg = run.Grid("radiation_correction");
        for (int r = 1; r <= 10; ++r)
            for (int c = 1; c <= 40; ++c)
                EXPECT_NEAR(tc[r][c], fg[r][c] > 0.2 ? T + 1.5 * 0.8 * std::log(fg[r][c]) : T - 1.6094 * 1.5 * 0.8,
                            1e-12);
    }
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(run.run.tmp.path()))
        files += e.path().filename().string().rfind("exkorr_", 0) == 0;
    EXPECT_EQ(files, 3);

    // A step in the night: factor 0 and the temperature unchanged.
    s.period = 1;
    s.factorWritecode = 0;
    ASSERT_EQ(run.Make(s), 0);
    run.Step(2, 21, 6, 2001);
    EXPECT_EQ(run.module->horizontalSum, 0);
    for (int r = 1; r <= 10; ++r) {
        for (int c = 1; c <= 40; ++c) {
            EXPECT_EQ(run.Grid("radiation_correction")[r][c], 0);
            // T and the temperature grid still hold 17 from the seventh step. A factor of 0 lowers
            // the temperature of a shaded cell by day, but here the beam sum is 0 as well and the
            // temperature has to pass through untouched.
            EXPECT_EQ(run.Grid("corr_temperature")[r][c], T);
        }
    }
}

TEST(RadiationCorrection, RegistrationNightCopyAndTheGridHandedOn) {
    terrain t;
    t.zone = [](int r, int c) { return r == 2 && c == 3 ? NODATA : 1.0; };
    radiationrun run(t);
    gridmatrix temp = run.AddGrid("temperature", [](int r, int c) { return r + 0.1 * c; });
    // Entry k is free, k + 1 is taken: the module's grids go around it.
    const int k = run.run.ini->FirstFreeGridIndex();
    radiationtest::plaingrid other(t.rows, t.cols, 3);
    run.run.ini->RegisterGrid(k + 1, "other.asc", other.get(), nullptr, 0, "other", 0, 1, t.rows);
    section s;
    // Method 4 brings the corrected temperature and the daily interval the night copy, so together
    // with factor, shadow and effective radiation five grids ask for an entry.
    s.method = "4";
    s.interval = 1440;
    ASSERT_EQ(run.Make(s), 0) << run.Messages();
    const expokorrklasse& m = *run.module;
    EXPECT_EQ(m.factorIndex, k);
    EXPECT_EQ(m.shadowIndex, k + 2);
    EXPECT_EQ(m.effectiveIndex, k + 3);
    EXPECT_EQ(m.correctedIndex, k + 4);
    EXPECT_EQ(m.nightIndex, k + 5);
    EXPECT_EQ(run.run.table.entries[k + 1].identifier, "other");
    const char* ids[] = {"radiation_correction", "", "Shadow", "Ieff_max", "corr_temperature", "temperature_night"};
    for (int i = 0; i < 6; ++i)
        if (i != 1) {
            EXPECT_EQ(run.run.table.entries[k + i].identifier, ids[i]);
        }
    EXPECT_EQ(m.GetRadiationCorrectionGrid(), run.Grid("radiation_correction"));
    gridmatrix night = run.Grid("temperature_night");
    // Before the first step the copy already carries nodata outside the domain and 0 inside.
    EXPECT_EQ(night[2][3], NODATA);
    EXPECT_EQ(night[4][4], 0);

    // A flow control parameter other than 1 keeps the factor to the module itself.
    s.flow = 2;
    ASSERT_EQ(run.Make(s), 0);
    EXPECT_EQ(run.module->GetRadiationCorrectionGrid(), nullptr);
    EXPECT_NE(run.module->factorGrid, nullptr);

    // Switched off with daily steps: only the night copy, refreshed every step.
    s.flow = 0;
    ASSERT_EQ(run.Make(s), 0);
    EXPECT_EQ(run.module->GetRadiationCorrectionGrid(), nullptr);
    EXPECT_EQ(run.Grid("radiation_correction"), nullptr);
    night = run.Grid("temperature_night");
    ASSERT_NE(night, nullptr);
    // The copy must have memory of its own; if it were the temperature grid itself, the
    // comparisons below would hold without any copying.
    ASSERT_NE(night, temp);
    // Cell (4, 4) starts at 4.4 and is 9.4 in the second pass, so a copy taken only once would
    // fail there. Cell (2, 3) has a temperature of 2.3 but lies outside the domain and must stay
    // nodata.
    for (double add : {0.0, 5.0}) {
        temp[4][4] += add;
        run.Step(24, 1, 7, 2001);
        EXPECT_EQ(night[4][4], temp[4][4]);
        EXPECT_EQ(night[2][3], NODATA);
    }
    // Hourly steps keep no copy.
    s.interval = 60;
    ASSERT_EQ(run.Make(s), 0);
    EXPECT_EQ(run.Grid("temperature_night"), nullptr);
    run.Release();
    // Releasing gives back the module's own entries only; the neighbour registered by the test
    // keeps its place.
    EXPECT_EQ(run.run.table.entries[k].inUse, false);
    EXPECT_EQ(run.run.table.entries[k + 1].identifier, "other");
}

TEST(RadiationCorrection, SectionAndRegistryErrors) {
    terrain t;
    radiationrun run(t);
    struct item {
        std::string body;
        int code;
        const char* text;
    };
    section zero, negative, word;
    zero.splittings = "0";
    negative.splittings = "-2";
    word.method = "two";
    // The last body stops after the period, eleven lines instead of twelve, so the number of
    // splittings is missing altogether.
    const item items[] = {
        {zero.Text(), 17, "number of splittings for radiation_correction is 0"},
        {negative.Text(), 17, "number of splittings for radiation_correction is -2"},
        {word.Text(), 17, "methode of correction for "},
        {"1\n60\n3\ntk.asc\n0\n1\nex.asc\n0\nsh.asc\n0\n1\n", 17, "number of splittings for "},
    };
    for (const item& it : items) {
        EXPECT_EQ(run.Make(it.body), it.code) << it.body;
        EXPECT_NE(run.Messages().find(it.text), std::string::npos) << it.text << "\n" << run.Messages();
    }
    // No free entry left for the third grid.
    radiationtest::plaingrid filler(t.rows, t.cols, 0);
    const int k = run.run.ini->FirstFreeGridIndex();
    // Only entries k and k + 1 stay free. Factor and shadow grid take them, and the registration
    // of the effective radiation is the one that fails with code 12.
    for (int i = k + 2; i <= GRIDTABLE_LAST; ++i)
        run.run.ini->RegisterGrid(i, "f.asc", filler.get(), nullptr, 0, "filler", 0, 1, t.rows);
    EXPECT_EQ(run.Make(section{}), 12);
    EXPECT_NE(run.Messages().find("no free grid left1000"), std::string::npos) << run.Messages();
    run.Release();
    // The two grids registered before the failure must be given back too, although the constructor
    // reported an error.
    EXPECT_FALSE(run.run.table.entries[k].inUse);
    EXPECT_FALSE(run.run.table.entries[k + 1].inUse);
    // The filler is destroyed before the run, as it was declared later, so its entries leave the
    // table while its memory still exists.
    for (int i = k + 2; i <= GRIDTABLE_LAST; ++i) run.run.ini->ReleaseGrid(i);
}

TEST(RadiationCorrection, SameGridsAtOneAndEightThreads) {
    terrain t;
    t.rows = 90;
    t.cols = 100;
    t.cellsize = 25;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> hills;
    for (int i = 0; i < 30; ++i) hills.push_back(u(rng));
    t.dem = [hills](int r, int c) {
        double z = 800;
        // Three random numbers make one wave, an amplitude of up to 120 m and two phases, so the
        // thirty numbers give ten waves laid over each other.
        for (int i = 0; i + 2 < 30; i += 3) z += 120 * hills[i] * std::sin(0.05 * (i + 3) * r + 6 * hills[i + 1]) *
                                                  std::cos(0.04 * (i + 2) * c + 6 * hills[i + 2]);
        return z;
    };
    t.zone = [](int r, int c) { return (r * 7 + c * 3) % 17 == 0 ? NODATA : 1.0; };
    radiationrun run(t);
    run.AddGrid("temperature", [](int r, int c) { return 5 + 0.01 * r - 0.02 * c; });
    run.AddGrid("sunshine_duration", [](int r, int c) { return ((r + c) % 10) / 9.0; });
    section s;
    s.method = "2";
    s.interval = 1440;
    s.splittings = "4";
    std::vector<std::vector<double>> results[2];
    // The thread number is a setting of the whole process, so it is put back after the passes for
    // the tests that follow.
    const int saved = omp_get_max_threads();
    for (int pass = 0; pass < 2; ++pass) {
        omp_set_num_threads(pass == 0 ? 1 : 8);
        ASSERT_EQ(run.Make(s), 0) << run.Messages();
        run.Step(24, 15, 4, 2001);
        for (const char* id : {"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"})
            results[pass].push_back(Copy(run.Grid(id), t.rows, t.cols));
    }
    omp_set_num_threads(saved);
    // The vectors are compared exactly, without a tolerance. The index printed on failure names
    // the grid: 0 factor, 1 effective radiation, 2 corrected temperature, 3 shadow.
    for (size_t i = 0; i < results[0].size(); ++i) EXPECT_TRUE(results[0][i] == results[1][i]) << i;
    // Computed cells finite, nodata exactly outside.
    gridmatrix zone = run.run.table.entries[1].grid;
    for (int r = 1; r <= t.rows; ++r)
        for (int c = 1; c <= t.cols; ++c)
            for (const auto& g : results[1]) {
                const double v = g[static_cast<size_t>((r - 1) * t.cols + c - 1)];
                if (zone[r][c] == NODATA) {
                    EXPECT_EQ(v, NODATA);
                } else {
                    EXPECT_TRUE(std::isfinite(v) && v != NODATA);
                }
            }
}

// The sweeps of a step's sub-intervals run side by side when the shadow grid is not
// written; with it written they run one after the other. Both give the same factor,
// beam sum, corrected temperature and shadow grid to the last bit, step after step,
// with the last sub-interval lit or dark.
TEST(RadiationCorrection, SideBySideSweepsGiveTheGridsOfOneAfterTheOther) {
    terrain t;
    t.rows = 60;
    t.cols = 70;
    t.cellsize = 25;
    t.dem = [](int r, int c) {
        return 900 + 150 * std::sin(0.11 * r + 0.5) * std::cos(0.07 * c) + 80 * std::cos(0.23 * (r + c));
    };
    t.zone = [](int r, int c) { return (r * 5 + c * 3) % 19 == 0 ? NODATA : 1.0; };
    struct plan {
        double interval;
        const char* splittings;
        std::vector<std::array<long, 4>> steps;  // hour, day, month, year
    };
    // The daily plan cuts each day into 24 sub-intervals of an hour, the hourly one each hour into
    // two halves. The hourly steps include one at 23 h, so a lit step follows a dark one.
    const plan plans[] = {
        {1440, "24", {{24, 15, 4, 2001}, {24, 16, 4, 2001}, {24, 21, 12, 2001}}},
        {60, "2", {{12, 21, 6, 2001}, {13, 21, 6, 2001}, {23, 21, 6, 2001}, {7, 22, 6, 2001}, {18, 22, 6, 2001}}},
    };
    const int saved = omp_get_max_threads();
    omp_set_num_threads(8);
    for (const plan& p : plans) {
        SCOPED_TRACE(p.splittings);
        std::vector<std::vector<double>> results[2];
        for (int written = 0; written < 2; ++written) {
            // Each pass gets a run of its own, and one module goes through all steps of the plan,
            // so anything carried over from step to step is compared as well.
            radiationrun run(t);
            run.AddGrid("temperature", [](int r, int c) { return 3 + 0.02 * r - 0.01 * c; });
            run.AddGrid("sunshine_duration", [](int r, int c) { return ((r * 3 + c) % 11) / 10.0; });
            section s;
            s.method = "2";
            s.interval = p.interval;
            s.splittings = p.splittings;
            // This write code is the only difference between the passes: 0 leaves the shadow grid
            // unwritten and lets the sweeps run side by side, 3 writes it and puts them in
            // sequence.
            s.shadowWritecode = written ? 3 : 0;
            ASSERT_EQ(run.Make(s), 0) << run.Messages();
            for (const auto& d : p.steps) {
                run.Step(d[0], d[1], d[2], d[3]);
                for (const char* id : {"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"})
                    results[written].push_back(Copy(run.Grid(id), t.rows, t.cols));
            }
            run.Release();
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        for (size_t i = 0; i < results[0].size(); ++i) EXPECT_TRUE(results[0][i] == results[1][i]) << "grid " << i;
        // The hourly steps end lit, and low suns leave cells shaded (the daily steps end
        // dark, with every cell lit).
        bool shaded = false;
        // Each step appends four grids with the shadow last, so the shadow grids sit at 3, 7, 11
        // and so on.
        for (size_t i = 3; i < results[0].size(); i += 4)
            for (double v : results[0][i]) shaded = shaded || v == 1.0;
        EXPECT_EQ(shaded, p.interval == 60);
    }
    omp_set_num_threads(saved);
}

}  // namespace

TEST(RadiationCorrection, CellsWithoutSlopeCountAsFlat) {
    // On a domain one or two cells wide the settings give no slope or aspect: every
    // cell counts as flat (factor 1, temperature unchanged) in the morning and the
    // afternoon, with and without shadows, and one warning says how many there are.
    for (int rows : {1, 2}) {
        terrain t;
        t.rows = rows;
        t.cols = 6;
        radiationrun run(t);
        // This confirms the premise of the test: the settings really left the slope without a
        // value on so narrow a domain.
        ASSERT_EQ(run.Grid("slope_angle")[1][1], -9999);
        run.AddGrid("temperature", [](int, int) { return 12.0; });
        for (const char* method : {"2", "4"}) {
            section s;
            s.method = method;
            ASSERT_EQ(run.Make(s), 0) << run.Messages();
            for (long hour : {9L, 16L}) {
                run.Step(hour, 21, 6, 2001);
                gridmatrix f = run.Grid("radiation_correction"), tc = run.Grid("corr_temperature");
                for (int r = 1; r <= rows; ++r)
                    for (int c = 1; c <= 6; ++c) {
                        EXPECT_NEAR(f[r][c], 1, 1e-12) << rows << " " << method << " " << hour;
                        EXPECT_NEAR(tc[r][c], 12, 1e-12) << rows << " " << method << " " << hour;
                    }
            }
            run.Release();
        }
        // One warning per module built (two here), not one per step.
        const std::string text = run.Messages(), note = std::to_string(rows * 6) + " cells have no slope or aspect";
        int count = 0;
        for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++count;
        EXPECT_EQ(count, 2) << text;
    }
}
