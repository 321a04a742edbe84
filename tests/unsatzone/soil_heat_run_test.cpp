// Heat transport through the whole soil module: a daily air-temperature wave over a
// column without water input or evaporation reaches the layers damped and later with
// depth, as the periodic conduction solution has it, read back from the control cell's
// temperature detail file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <tuple>

#include "soil_domain_fixture.h"

namespace {

struct Harmonic {
    double amplitude, hourOfMaximum;
};

// Harmonic of period one day fitted over the last 24 records of a column.
Harmonic FitLastDay(const std::vector<std::vector<double>>& rows, size_t column) {
    const double omega = 2 * std::numbers::pi / 24;
    const size_t first = rows.size() - 24;
    double mean = 0;
    for (size_t i = first; i < rows.size(); ++i) mean += rows[i][column] / 24;
    double a = 0, b = 0;
    for (size_t i = first; i < rows.size(); ++i) {
        const double h = static_cast<double>(i + 1);  // hour at the end of the record's step
        a += (rows[i][column] - mean) * std::sin(omega * h) / 12;
        b += (rows[i][column] - mean) * std::cos(omega * h) / 12;
    }
    // a sin + b cos = A sin(wt + p): maximum at wt + p = pi / 2.
    double hour = (std::numbers::pi / 2 - std::atan2(b, a)) / omega;
    hour = std::fmod(hour + 48, 24);
    return {std::hypot(a, b), hour};
}

class SoilHeatRun : public ::testing::TestWithParam<int> {};

TEST_P(SoilHeatRun, DailyWaveIsDampedAndLaggedWithDepth) {
    unsattest::domainsetup d;
    d.rows = 3;
    d.cols = 4;
    d.interval = 60;
    d.glaciers = d.pond = d.drains = d.flowTimes = false;
    d.controlCell = "2 2";
    d.heatMethod = GetParam();
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    const double Tb = m.lowerBoundaryTemperature[2][2], A = 8;
    const int days = 6;
    ASSERT_EQ(run.inDir([&] {
                  for (int t = 1; t <= 24 * days; ++t) {
                      run.force(0);
                      for (const char* id : {"precipitation", "pot_transpiration1", "potential_evaporation"}) {
                          gridmatrix g = run.grid(id);
                          for (int r = 1; r <= d.rows; ++r)
                              for (int c = 1; c <= d.cols; ++c) g[r][c] = 0;
                      }
                      gridmatrix ta = run.grid("temperature");
                      // Mean over the step ending at hour t of a wave peaking at hour 14.
                      const double w = 2 * std::numbers::pi / 24;
                      for (int r = 1; r <= d.rows; ++r)
                          for (int c = 1; c <= d.cols; ++c)
                              ta[r][c] = Tb + A * std::sin(w * (t - 0.5) - w * 8);
                      const long hour = t % 24 == 0 ? 24 : t % 24, day = 1 + (t - 1) / 24;
                      m.BeginTimeStep(hour, day, 7, 2001);
                      m.RunTimeStep(hour, day, 7, 2001);
                      m.FinishTimeStep(hour, day, 7, 2001);
                  }
                  m.FinalizeModel(false);
              }),
              0);

    // Records: year, month, day, hour, then layers 1..n.
    std::istringstream in(testsupport::ReadFile(run.s.tmp.file("temper.txt")));
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::vector<double> v;
        for (double x; ls >> x;) v.push_back(x);
        if (v.size() == static_cast<size_t>(4 + m.layerCount)) rows.push_back(v);
    }
    ASSERT_EQ(rows.size(), static_cast<size_t>(24 * days));

    const Harmonic air = {A, 14.0};
    Harmonic above = air;
    for (int k = 1; k <= m.layerCount; ++k) {
        const Harmonic h = FitLastDay(rows, static_cast<size_t>(3 + k));
        EXPECT_LT(h.amplitude, above.amplitude) << "layer " << k;
        EXPECT_GT(h.amplitude, 0) << "layer " << k;
        // The phase of a wave that has all but vanished near the fixed lower boundary
        // is no longer the free solution's.
        if (h.amplitude > 0.05 * A) {
            EXPECT_GE(h.hourOfMaximum, above.hourOfMaximum - 1e-9) << "layer " << k;
            EXPECT_LT(h.hourOfMaximum, 24) << "layer " << k;
        }
        above = h;
    }
    // The top layer, 1 cm deep, follows the air closely.
    const Harmonic top = FitLastDay(rows, 4);
    EXPECT_GT(top.amplitude, 0.7 * A);
    EXPECT_NEAR(top.hourOfMaximum, 14, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Methods, SoilHeatRun, ::testing::Values(1, 11),
                         [](const auto& info) { return "method" + std::to_string(info.param); });

}  // namespace

TEST(SoilHeatRun, FullyGlacierizedCellsTakeTheNearestComputedCellsTemperatures) {
    unsattest::domainsetup d;
    d.rows = 6;
    d.cols = 12;
    d.interval = 1440;
    d.heatMethod = 11;
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    ASSERT_EQ(run.inDir([&] {
                  run.force(3);
                  m.BeginTimeStep(24, 1, 1, 2001);
                  m.RunTimeStep(24, 1, 1, 2001);
              }),
              0);
    // Candidates ordered by ring, then distance, row and column.
    int glacierCells = 0;
    for (int r = 1; r <= d.rows; ++r)
        for (int c = 1; c <= d.cols; ++c) {
            if (!m.InRegion(r, c) || m.GlacierShare(r, c) < 1) continue;
            ++glacierCells;
            std::tuple<int, int, int, int> best{1 << 30, 0, 0, 0};
            for (int i = 1; i <= d.rows; ++i)
                for (int j = 1; j <= d.cols; ++j)
                    if (m.InRegion(i, j) && m.GlacierShare(i, j) < 1)
                        best = std::min(best, std::tuple{std::max(std::abs(i - r), std::abs(j - c)) * 1000 +
                                                             (i - r) * (i - r) + (j - c) * (j - c),
                                                         i, j, 0});
            const int i = std::get<1>(best), j = std::get<2>(best);
            const double lift = 0.7 * (m.geodeticHeads[i][j][1] - m.geodeticHeads[r][c][1]) / 100;
            for (int k = 0; k <= m.layerCount; ++k)
                EXPECT_DOUBLE_EQ(m.soilTemperature[r][c][k], m.soilTemperature[i][j][k] + lift) << r << " " << c;
        }
    EXPECT_GT(glacierCells, 0);
}

TEST(SoilHeatRun, PreSpinUpSetsTheStartProfileAndReleasesItsGrids) {
    unsattest::domainsetup d;
    d.rows = 3;
    d.cols = 5;
    d.interval = 1440;
    d.glaciers = false;
    d.heatMethod = 11;
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    unsatzonmodellklasse& m = *run.module;
    gridmatrix ta = run.grid("temperature");
    const int days = 10;
    double sum = 0;  // of cell (2, 3)
    ASSERT_EQ(run.inDir([&] {
                  for (int t = 1; t <= days; ++t) {
                      for (int r = 1; r <= d.rows; ++r)
                          for (int c = 1; c <= d.cols; ++c) ta[r][c] = 3 + (t * 7 + r) % 5 + 0.5 * c;  // never freezes
                      sum += ta[2][3];
                      m.PreSpinUpStep(24, t, 1, 2001);
                  }
                  EXPECT_NE(m.GetGridIndex("thawingDegreeDays", true), 0);
                  m.FinishPreSpinUp();
              }),
              0);
    // No freezing: level 1 is the period's mean air temperature, deeper levels warm by
    // the geothermal gradient.
    EXPECT_NEAR(m.soilTemperature[2][3][1], sum / days, 1e-12);
    for (int k = 2; k <= m.layerCount; ++k) EXPECT_GT(m.soilTemperature[2][3][k], m.soilTemperature[2][3][k - 1]);
    for (const char* id : {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"})
        EXPECT_EQ(m.GetGridIndex(id, true), 0) << id;
    EXPECT_TRUE(std::filesystem::exists(run.s.tmp.file("Soil_Temperature_Stack.asc")) ||
                std::filesystem::exists(run.s.tmp.file("Soil_Temperature_Stack")))
        << run.s.console.str();
    // The first model step keeps the profile instead of the linear start.
    const double kept = m.soilTemperature[2][3][1];
    ASSERT_EQ(run.inDir([&] { m.BeginTimeStep(24, 1, 1, 2001); }), 0);
    EXPECT_EQ(m.soilTemperature[2][3][1], kept);
}

TEST(SoilHeatRun, PreSpinUpNeedsHeatTransport) {
    unsattest::domainsetup d;
    d.rows = 3;
    d.cols = 5;
    unsattest::domainrun run(d);
    ASSERT_EQ(run.build(), 0) << run.s.console.str();
    int code = 0;
    try {
        run.module->PreSpinUpStep(24, 1, 1, 2001);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 1040);
    EXPECT_TRUE(run.s.logged("heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"));
}
