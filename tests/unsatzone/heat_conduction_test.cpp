// Conduction of a daily surface wave into a homogeneous column against the periodic
// solution of Carslaw and Jaeger (1959, section 2.6): T0 + A exp(-z/d) sin(wt - z/d),
// d = sqrt(2 kappa / w). Hourly air temperatures held over each step act as a wave of
// amplitude A sinc(w dt / 2) leading by dt / 2.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "heat_fixture.h"

namespace {

using heattest::HeatColumn;

constexpr double kPi = std::numbers::pi;

struct Harmonic {
    double amplitude, phase;  // phase of sin(wt + phase)
};

// Fit of T = mean + a sin(wt) + b cos(wt) to samples over one whole period.
Harmonic Fit(const std::vector<double>& times, const std::vector<double>& values, double omega) {
    double mean = 0;
    for (double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    double a = 0, b = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        a += (values[i] - mean) * std::sin(omega * times[i]);
        b += (values[i] - mean) * std::cos(omega * times[i]);
    }
    a *= 2.0 / static_cast<double>(values.size());
    b *= 2.0 / static_cast<double>(values.size());
    return {std::hypot(a, b), std::atan2(b, a)};
}

class PeriodicWave : public ::testing::TestWithParam<int> {};

TEST_P(PeriodicWave, AmplitudeAndPhaseFollowTheAnalyticSolution) {
    const double theta = 0.25, P = 0.45, lamSolid = 2.5;
    // Conductivity and capacity by the column's own formulas, written out here.
    const double g = 1 - P + theta;
    const double lambda = 0.0262 * (P - theta) + g * std::pow(lamSolid, (1 - P) / g) * std::pow(0.5562, theta / g);
    const double C = theta * 1000 * 4187 + 800 * 1500;
    ASSERT_DOUBLE_EQ(C, 2246750);
    const double day = 86400, omega = 2 * kPi / day, step = 3600;
    const double d = std::sqrt(2 * lambda / C / omega);
    const int n = 26;  // layers of d / 5, bottom at 5.2 d
    const double T0 = 10, A = 5;

    HeatColumn col(heattest::ThermalSoil(std::vector<double>(n, d / 5), P, 0.05, lamSolid),
                   std::vector<double>(n, theta), std::vector<double>(n, T0), GetParam());
    col.cell.lowerBoundary = T0;
    col.cell.interval_min = 60;

    std::vector<double> times;
    std::vector<std::vector<double>> series(static_cast<size_t>(n) + 1);
    const int hours = 15 * 24;
    for (int i = 1; i <= hours; ++i) {
        const double end = i * step;
        col.cell.airTemperature = T0 + A * std::sin(omega * end);  // held over the hour ending here
        const int trial = soilheat::HeatStepCount(col.w, col.h, col.cell, col.p, 1);
        const soilheat::HeatStepPlan plan = soilheat::CombineHeatSteps(trial, 1);
        for (int s = 0; s < plan.heatSteps; ++s) soilheat::RunHeatStep(col.w, col.h, col.cell, col.p, 1, step / plan.heatSteps);
        if (i > hours - 24) {
            times.push_back(end);
            for (int k = 1; k <= n; ++k) series[static_cast<size_t>(k)].push_back(col.h.T[k]);
        }
    }
    const double x = omega * step / 2;
    const double surface = A * std::sin(x) / x;
    int checked = 0;
    for (int k = 1; k <= n; ++k) {
        const double z = (k - 0.5) * d / 5;
        if (z < 0.4 * d || z > 2.5 * d) continue;
        const Harmonic hm = Fit(times, series[static_cast<size_t>(k)], omega);
        const double expected = surface * std::exp(-z / d);
        EXPECT_NEAR(hm.amplitude / expected, 1, 0.03) << "layer " << k;
        double lag = hm.phase - (x - z / d);
        lag = std::remainder(lag, 2 * kPi);
        EXPECT_LE(std::fabs(lag) / omega, 15 * 60) << "layer " << k;
        ++checked;
    }
    EXPECT_EQ(checked, 11);
}

INSTANTIATE_TEST_SUITE_P(Methods, PeriodicWave, ::testing::Values(0, 11),
                         [](const auto& info) { return info.param == 0 ? "Explicit" : "Implicit"; });

}  // namespace
