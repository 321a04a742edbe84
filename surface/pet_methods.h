// Per-cell kernels of potential evapotranspiration: the shortwave radiation of a
// step (clear-sky sum, sunshine relation, exposure correction), Penman-Monteith per
// vegetation layer with a night and a day part, and the one-layer methods of Hamon,
// Wendling and Haude. Plain functions without I/O, threads or grids: the module's
// cell loop, the tests and the benchmark drive the same code.
//
// Units: temperatures degrees C, pressures hPa, radiation Wh/m2 per step, water mm
// per step, resistances s/m, lengths m, time intervals minutes.
#pragma once

#include <cmath>

#include "surface/physical_constants.h"

namespace pet {

// Coefficients of the Penman-Monteith scheme.
struct pmconstants {
    static constexpr double scaleHeightBase = 7991, scaleHeightPerDegree = 29.33;  // m, m/K (barometric formula)
    static constexpr double longwave1 = 0.48, longwave2 = 0.065;                  // net emissivity a - b sqrt(e)
    static constexpr double latentHeat0 = 694.67, latentHeatPerDegree = 0.6589;    // Wh/m2 per mm
    static constexpr double netRadiationFactorDay = 0.9;
    static constexpr double deltaA = 25029, deltaB = 17.26, deltaC = 237.3;        // slope of es(T), hPa/K
    static constexpr double gammaA = 1.6158, gammaB = 2500.8, gammaC = 2.372;      // psychrometric constant, hPa/K
    static constexpr double raTall = 25, raWind = 0.54, raHeight = 20, raLog = 4.72, raTallZ0 = 2;
    static constexpr double rsBase = 0.6, rsNight = 0.0004, rsBare = 2500;
    static constexpr double aeroFactor = 0.216876;                                 // mm K s/(hPa m) per s
};

// Saturation vapour pressure over water (hPa).
inline double SaturationVaporPressure(double T) { return 6.1078 * std::exp(17.269 * T / (T + 237.3)); }

// Air pressure (hPa) at elevation z (m) and temperature T.
inline double BarometricPressure(double z, double T) {
    return physics::kSeaLevelPressure * std::exp(-z / (pmconstants::scaleHeightPerDegree * T + pmconstants::scaleHeightBase));
}

// Roots of x^2 + p x + q: 2 distinct (smaller, larger), 1 double root, 0 none (both 0).
int SolveQuadratic(double p, double q, double& smaller, double& larger);

// Relative radiation below which the sunshine relation CS[0] + CS[1] x + CS[2] x^2 +
// CS[3] x^3 gives no sunshine.
enum class thresholdstatus { ok, notLinear, noRoot };
thresholdstatus SunshineThreshold(const double cs[4], double& x0);

// ---------------------------------------------------------------- radiation of a step

// Values of one step shared by every cell.
struct radiationstep {
    static constexpr int kMaxTerms = 24;
    bool dark = false;            // no radiation work: R = 0, cloudiness 0.5
    bool clearSky = false;        // a clear-sky sum is formed (else only the sunshine relation)
    bool hasRadiation = false;    // a radiation grid (net or global) is read
    bool hasSunshine = false;     // a relative sunshine grid is read
    bool hasCorrection = false;   // an exposure-correction factor grid is set
    int terms = 0;                // hourly sub-steps with the sun above the horizon
    double lnTauOverSine[kMaxTerms] = {};  // ln(transmissivity) / sine of the elevation
    double clearSkyWeight[kMaxTerms] = {}; // solar constant x sub-step hours x sine (x days for long steps)
    double a[4] = {0.25, 0.25, 0.25, 0.25};  // radiation from sunshine: a0 + a1 s + a2 s^2 + a3 s^3
    double cs[4] = {0, 1, 0, 0};             // sunshine from radiation
    double x0 = 0;                           // threshold of the sunshine relation
    double limit = 0;                        // largest radiation of the step, Wh/m2
};

// Radiation values of one cell.
struct radiationcell {
    double R = 0;            // shortwave radiation after exposure correction, Wh/m2
    double S = 0;            // net shortwave radiation, Wh/m2
    double ssd = 0;          // relative sunshine duration 0..1
    double r = 0;            // relative radiation 0..1
    double cloudiness = 0.5;
};

// Clear-sky shortwave sum of the step at pressure p.
inline double ClearSkyRadiation(const radiationstep& st, double p) {
    const double m = p / physics::kSeaLevelPressure;
    double sum = 0;
    for (int k = 0; k < st.terms; ++k) sum += st.clearSkyWeight[k] * std::exp(st.lnTauOverSine[k] * m);
    return sum;
}

// One cell: pressure p (hPa, only read for the clear-sky sum), relative sunshine
// (when st.hasSunshine), radiation (when st.hasRadiation; replaced by the corrected
// value when a correction factor f is set), albedo, and the sunshine carried into
// dark steps.
radiationcell CellRadiation(const radiationstep& st, double p, double sunshine, double& radiation, double f,
                            double albedo, double carriedSunshine);

// ---------------------------------------------------------------- Penman-Monteith

// Values of one step shared by every cell.
struct pmstep {
    double interval = 1440;      // minutes
    double a0 = 0.25;            // diffuse share of the radiation relation
    double lit = 1, dark = 0;    // lit and dark fractions of the step
    bool netRadiationGiven = false;
};

// Values of one cell shared by its layers.
struct pmcell {
    double Tday = 0, Tnight = 0;   // degrees C of the day and night parts
    double pressure = -1;          // hPa; not positive: barometric formula from z
    double z = 0;                  // elevation, m
    double vapour = -1;            // vapour pressure, hPa; negative: from rh
    double rh = 0;                 // relative humidity 0..1
    double wind = 0;               // m/s
    double netRadiation = 0;       // Wh/m2 per step, when given
    double S = 0;                  // net shortwave radiation, Wh/m2 per step
    double ssd = 0;                // relative sunshine duration
    double rse = 0;                // soil surface resistance, s/m
    double ke = 0.3, laiScale = 10;
    bool openWater = false;        // lake cell: the lowest layer is open water
    double z0Water = 0.001;        // m
};

// One vegetation layer of a cell; absent layers (no land use) are skipped.
struct pmlayer {
    bool present = false;
    double lai = 0, c = 0, rsc = 0, z0 = 0.1, ri = 0;  // -, -, s/m, m, s/m
};

// Potential transpiration E and interception evaporation EI of a layer, mm per step.
struct pmresult {
    double E = 0, EI = 0;
};

// Both parts for every layer k = 1..N (arrays indexed 1..N). Returns the potential
// soil evaporation of the lowest present layer; layer results are at least 0.
double PenmanMonteith(const pmstep& st, const pmcell& cell, const pmlayer* layers, int N, pmresult* out);

// ---------------------------------------------------------------- one-layer methods

// Hamon: pec the monthly factor of the day, lit the lit fraction of the step.
inline double Hamon(double T, double pec, double lit, double interval) {
    return SaturationVaporPressure(T) * 0.1651 * pec * 2 * lit * 216.7 / (T + 273.3) * interval / 1440.0;
}

// Wendling: R shortwave radiation of the step (Wh/m2), fk the coast factor. The
// daily form takes a day's radiation; R already covers the step, so only the constant
// term is scaled to the step length.
inline double Wendling(double T, double R, double albedo, double fk, double interval) {
    return (R * 0.36 * (1.1 - albedo) + 93 * fk * interval / 1440.0) * (T + 22) / ((T + 123) * 150);
}

// Saturation vapour pressure of the Haude method (over ice below 0 degrees C).
inline double HaudeSaturation(double T) {
    return T < 0 ? 6.11 * std::exp(22.46 * T / (T + 272.46)) : 6.11 * std::exp(17.62 * T / (T + 243.12));
}

// Haude: T the 14 h temperature, dryness 0..1, fh the monthly factor.
inline double Haude(double T, double dryness, double fh, double interval) {
    return std::fmin(7.0, fh * HaudeSaturation(T) * dryness) * interval / 1440.0;
}

}  // namespace pet
