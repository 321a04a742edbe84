// Soil hydraulic, freezing and heat lookups of a soil type: van Genuchten retention and
// Mualem relative conductivity tabulated at 30 suction heads, the unfrozen water
// fraction over temperature with the freezing-point shift over saturation, and the
// volumetric heat capacity. The lookups read precomputed tables and allocate nothing.
#include <algorithm>
#include <cmath>

#include "settings/soil_table.h"

namespace {

using soillookup::kPoints;
using soillookup::SearchTable;

// Suction heads (m) of the retention tables, index 1..30 (index 0 unused).
constexpr double kSuctionHeads[31] = {0,   0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                                      0.07, 0.1, 0.15,   0.2,   0.3,   0.4,   0.6,   0.8,  1.2,  1.6,  2.6,
                                      3.45, 6.9, 20,     35,    50,    75,    100,   125,  150};

// Freezing-point shift (a negative temperature, returned as its magnitude) at relative saturation s.
double depressionAt(const freezingcurvetable& t, int N, double s) {
    // Linear interpolation over the N + 1 entries: with N = 100 and s = 0.256, p is 25.6 and the
    // result 0.6 * D[26] + 0.4 * D[25].
    const std::vector<double>& D = t.freezingDepression;
    const double p = N * s;
    // The negated test also sends a NaN to D[0]. For p between -1 and 0 the cast gives 0 and f is
    // negative, so the line through the first two entries is extended. The next test keeps i + 1
    // inside the table.
    if (!(p > -1)) return std::fabs(D[0]);
    if (p >= N) return std::fabs(D[static_cast<size_t>(N)]);
    const int i = static_cast<int>(p);  // toward zero
    const double f = p - i;
    return std::fabs(D[static_cast<size_t>(i) + 1] * f + D[static_cast<size_t>(i)] * (1 - f));
}

// Unfrozen fraction F and its slope S of layer k at temperature T and water content theta.
void unfrozenAt(const soiltyperecord& rec, int k, double T, double theta, double& F, double& S) {
    const int N = rec.freezingSteps;
    const double Tmin = rec.freezingLimit;
    // A NaN temperature also ends here, with fraction 0. Exactly 0 degrees passes on and is found
    // unfrozen by the x >= 0 test below.
    if (T > 0 || !(T > Tmin)) {  // unfrozen, or at and below the coldest tabulated temperature
        F = T > 0 ? 1 : 0;
        S = 0;
        return;
    }
    const size_t K = static_cast<size_t>(k);
    const freezingcurvetable& t = rec.FreezingCurveTable[K];
    const double range = rec.theta_sat[K] - rec.theta_res[K];
    // A layer whose saturated and residual contents leave no range counts as saturated, which
    // avoids the division by zero.
    const double s = range > 0 ? (theta - rec.theta_res[K]) / range : 1.0;
    // The shift is added as a positive amount, so water stays liquid down to -shift: with a shift
    // of 0.3, T = -0.2 gives x = 0.1 and is still unfrozen.
    const double x = T + depressionAt(t, N, s);
    if (x >= 0) {
        F = 1;
        S = 0;
        return;
    }
    // x and Tmin are both negative, so q is a positive table position: N = 100, Tmin = -10 and x =
    // -0.25 give q = 2.5, halfway between entries 2 and 3.
    const double q = x * N / Tmin;
    int e;
    double w;
    if (q >= N) {  // colder than the table: its coldest entry
        e = N - 1;
        w = 1;
    } else {
        e = static_cast<int>(q);
        w = q - e;
    }
    const size_t E = static_cast<size_t>(e);
    F = w * t.unfrozenFraction[E + 1] + (1 - w) * t.unfrozenFraction[E];
    S = w * t.unfrozenSlope[E + 1] + (1 - w) * t.unfrozenSlope[E];
}

}  // namespace

// Needs the layer's van Genuchten parameters in place. Layer 0 is a valid argument too, as
// prepareLayerTables runs through it.
void soiltyperecord::MakeRetentionTables(int layer) {
    retentiontable& t = RetentionTable[static_cast<size_t>(layer)];
    const size_t L = static_cast<size_t>(layer);
    const double ts = theta_sat[L], tr = theta_res[L], a = alpha[L], n = Par_n[L], m = Par_m[L], tau = Par_tau[L];
    t.suctionHeads.assign(kSuctionHeads, kSuctionHeads + kPoints + 1);
    t.thetaAtSuction.assign(kPoints + 1, 0.0);
    t.thetaTable.assign(kPoints + 1, 0.0);
    t.krelTable.assign(kPoints + 1, 0.0);
    t.thetaAtSuction[0] = t.thetaTable[0] = t.thetaTable[1] = ts;
    t.krelTable[0] = 1;
    for (int i = 1; i < kPoints; ++i) {
        const double h = kSuctionHeads[i];
        // Effective saturation. With a * h = 1, n = 2 and m = 0.5 it is 0.707; contents of 0.45
        // and 0.05 then give theta = 0.333, and tau = 0.5 a relative conductivity of about 0.072.
        const double se = std::pow(1 / (1 + std::pow(a * h, n)), m);
        const double theta = tr + (ts - tr) * se;
        t.thetaAtSuction[static_cast<size_t>(i)] = t.thetaTable[static_cast<size_t>(i)] = theta;
        // Mualem; a layer without a shape exponent conducts only when saturated.
        const double kr = m > 0 ? std::pow(se, tau) * std::pow(1 - std::pow(1 - std::pow(se, 1 / m), m), 2)
                                : (se >= 1 ? 1.0 : 0.0);
        t.krelTable[static_cast<size_t>(i)] = kr;
    }
    // The driest point is set, not computed: the formula only approaches the residual content,
    // while the table has to end exactly on it with zero conductivity.
    t.thetaAtSuction[kPoints] = t.thetaTable[kPoints] = tr;
    t.krelTable[kPoints] = 0;
    t.nonIncreasing = t.krelNonIncreasing = true;
    // Index 0 is left out of the test. The negated comparison makes a NaN clear the flags as well.
    for (size_t i = 1; i < static_cast<size_t>(kPoints); ++i) {
        if (!(t.thetaAtSuction[i + 1] <= t.thetaAtSuction[i])) t.nonIncreasing = false;
        if (!(t.thetaTable[i + 1] <= t.thetaTable[i])) t.krelNonIncreasing = false;
    }
    // Comes last, once the layer's heads, water contents and flags are filled.
    t.fieldCapacity = GetThetaFromSuction(layer, soillookup::kFieldCapacitySuction_m);
}

// Two passes: the first tabulates fraction and slope from 0 down to freezingLimit and finds the
// steepest point, the second turns the slope curve into the shift per saturation step that
// depressionAt reads.
void soiltyperecord::MakeFreezingCurveTables(int layer, double factor) {
    const size_t L = static_cast<size_t>(layer);
    const int N = freezingSteps;
    const double Tmin = freezingLimit, dT = Tmin / N;
    const double a = alpha[L], n = Par_n[L], m = Par_m[L];
    freezingcurvetable& t = FreezingCurveTable[L];
    const size_t steps = static_cast<size_t>(N) + 1;
    t.unfrozenFraction.resize(steps);
    t.unfrozenSlope.resize(steps);
    t.freezingDepression.resize(steps);
    std::vector<double>& F = t.unfrozenFraction;
    std::vector<double>& S = t.unfrozenSlope;
    F[0] = 1;
    S[0] = 0;
    double Smax = -1, Tpeak = dT;
    for (int i = 1; i <= N; ++i) {
        const double T = i * dT;
        // The factor turns the temperature into a suction head, which then goes through the same
        // retention formula as in MakeRetentionTables.
        const double z = std::fabs(factor * T) * a;
        const double zn = std::pow(z, n);
        F[static_cast<size_t>(i)] = std::pow(1 / (1 + zn), m);
        S[static_cast<size_t>(i)] = m * n * a * factor * std::pow(z, n - 1) * std::pow(1 + zn, -m - 1);
        // Strictly greater, so among equal slopes the warmest temperature stays the peak.
        if (S[static_cast<size_t>(i)] > Smax) {
            Smax = S[static_cast<size_t>(i)];
            Tpeak = T;
        }
    }
    // A curve without slope (no alpha or factor) has no freezing-point shift.
    if (!(Smax > 0)) {
        std::fill(t.freezingDepression.begin(), t.freezingDepression.end(), 0.0);
        return;
    }
    for (int j = 0; j <= N; ++j) {
        // Step j stands for saturation j / N and looks for the temperature a2, on the cold side of
        // the peak, where the slope is that share of its maximum.
        const double g = (static_cast<double>(j) / N) * Smax;
        double a2;
        if (S[static_cast<size_t>(N)] >= g) {
            a2 = Tmin;
        } else {
            // Scanning from the cold end finds the coldest step that still reaches g. The last
            // step was ruled out above, so h + 1 is a valid index.
            int h = N;
            while (h > 0 && !(S[static_cast<size_t>(h)] >= g)) --h;
            const double S1 = S[static_cast<size_t>(h)], S2 = S[static_cast<size_t>(h) + 1];
            // S1 >= g > S2 keeps the divisor positive. Slopes 0.8 and 0.4 with g = 0.5 give w =
            // 0.25, so a2 lies three quarters of the way to the colder step.
            const double w = (g - S2) / (S1 - S2);
            a2 = w * (h * dT) + (1 - w) * ((h + 1) * dT);
        }
        // Three pieces that join without a jump. With Tpeak = -1, a2 = -1.2 gives d = -0.1, a2 =
        // -1.3 gives -0.15 from either formula, and a2 = -2 gives -0.85.
        double d;
        if (a2 >= Tpeak)
            d = 0;
        else if (a2 < (1.15 + 0.15) * Tpeak)
            d = a2 - 1.15 * Tpeak;
        else
            d = a2 - ((a2 - Tpeak) * (1.15 - 1) / (Tpeak * ((1.15 + 0.15) - 1)) + 1) * Tpeak;
        t.freezingDepression[static_cast<size_t>(j)] = d;
    }
}

double soiltyperecord::GetFreezingPointDepression(int layer, double saturation) const {
    return depressionAt(FreezingCurveTable[static_cast<size_t>(layer)], freezingSteps, saturation);
}

// All four arrays are indexed by offset + layer with layers from 1, so element offset itself is
// not touched.
void soiltyperecord::GetUnfrozenFraction(int offset, double* fraction, double* slope, const double* temperature,
                                         const double* theta) const {
    for (int k = 1; k <= layerCount; ++k) {
        const int p = offset + k;
        unfrozenAt(*this, k, temperature[p], theta[p], fraction[p], slope[p]);
    }
}

double soiltyperecord::UnfrozenFractionAt(int layer, double temperature, double theta) const {
    double fraction = 0, slope = 0;
    unfrozenAt(*this, layer, temperature, theta, fraction, slope);
    return fraction;
}

// Indexed by layer directly, without an offset; the fraction is computed along the way and
// dropped.
void soiltyperecord::GetUnfrozenFractionSlope(double* slope, const double* temperature, const double* theta) const {
    double fraction = 0;
    for (int k = 1; k <= layerCount; ++k) unfrozenAt(*this, k, temperature[k], theta[k], fraction, slope[k]);
}

void soiltyperecord::GetUnfrozenFractionValue(double* fraction, const double* temperature, const double* theta) const {
    double slope = 0;
    for (int k = 1; k <= layerCount; ++k) unfrozenAt(*this, k, temperature[k], theta[k], fraction[k], slope);
}

void soiltyperecord::GetSoilHeatCapacity(int offset, const double* temperature, double* capacity,
                                         const double* fraction, const double* latent, double waterDensity,
                                         double heatCapacityWater, double heatCapacityIce0, double heatCapacityIce20,
                                         const double* theta) const {
    for (int k = 1; k <= layerCount; ++k) {
        const int p = offset + k;
        const double T = temperature[p];
        // Ice heat capacity is interpolated between its values at -20 and 0 degrees: T = -5 takes
        // a quarter of the former and three quarters of the latter.
        double ci;
        if (T < -20)
            ci = heatCapacityIce20;
        else if (T >= 0)
            ci = heatCapacityIce0;
        else
            ci = (T / -20) * heatCapacityIce20 + (T / 20 + 1) * heatCapacityIce0;
        const size_t K = static_cast<size_t>(k);
        // Water mass times the mix of liquid and ice, plus the dry soil and the latent term. The
        // fraction has to be filled beforehand with the same offset.
        capacity[p] = theta[p] * waterDensity * (fraction[p] * heatCapacityWater + (1 - fraction[p]) * ci) +
                      DryDensity[K] * DryHeatCapacity[K] + latent[p];
    }
}
