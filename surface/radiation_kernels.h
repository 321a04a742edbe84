// Per-step and per-cell formulas of the radiation correction: the dark and lit parts
// of a sub-interval, the direct beam on a horizontal surface, the beam's incidence on
// a slope and the exposure-corrected air temperature. No grids, messages or threads.
#pragma once

#include <algorithm>
#include <cmath>

#include "surface/physical_constants.h"

namespace radiationkernel {

// Dark and lit parts of one sub-interval [start, end] (clock hours).
struct subinterval {
    double darkBeforeSunrise = 0;  // hours
    double darkAfterSunset = 0;    // hours
    double darkFraction = 1;       // of the sub-interval
    double lightFraction = 0;
    bool dark = true;
    double sunTime = 0;  // clock hour at the middle of the lit part
};

// sunrise and sunset in clock hours (any value; brought into [0, 24) here).
inline subinterval SplitSubInterval(double start, double end, double sunrise, double sunset) {
    subinterval s;
    const double h = end - start;
    const double R = std::fmod(sunrise + 24.0, 24.0), S = std::fmod(sunset + 24.0, 24.0);
    const double u = (start <= R && R < end) ? R - start : 0.0;
    double L;
    if (S > R) {  // ordinary day
        if (R < end && end < S)
            L = 0;
        else if (start < S && S < end)
            L = end - S;
        else
            L = h;
    } else {  // the day wraps past midnight
        if (S > end)
            L = 0;
        else if (S > start)
            L = end - S;
        else if (end < R)
            L = h;
        else
            L = 0;
    }
    double N = (u + L) / h;
    if (N > 1) N -= 1;
    s.darkBeforeSunrise = u;
    s.darkAfterSunset = L;
    if (N > 0.95) {
        s.darkFraction = 1;
        s.lightFraction = 0;
        s.dark = true;
    } else {
        s.darkFraction = N;
        s.lightFraction = 1 - N;
        s.dark = s.lightFraction < 0.05;
    }
    s.sunTime = 0.5 * (start + end) + u - N * h / 2;
    return s;
}

// Direct beam on a horizontal surface, Wh/m2, over `hours` of which lightFraction is lit,
// for a sun at cosZenith: clear-sky transmissivity to the power of the air mass.
inline double HorizontalBeam(double cosZenith, double hours, double lightFraction) {
    return physics::kSolarConstant *
           std::pow(physics::kBeamTransmissivity, physics::kBeamAirMassScale / cosZenith) * hours *
           lightFraction;
}

// Weight of the beam on a slope relative to a horizontal surface times cos(zenith):
// the cosine of incidence (0 when the slope faces away), cos(zenith) under overcast
// sky (no exposure effect), at most five times cos(zenith). Angles in radians; the
// slope enters as its cosine and sine.
inline double SlopeIncidence(double cosSlope, double sinSlope, double aspect, double sunAzimuth, double cosZenith,
                             double sinZenith, bool overcast) {
    double m = cosSlope * cosZenith + sinSlope * sinZenith * std::cos(sunAzimuth - aspect);
    if (m <= 0)
        m = 0;
    else if (overcast)
        m = cosZenith;
    return std::min(m, 5 * cosZenith);
}

// Sun of one lit sub-interval.
struct sunpart {
    double beam;       // Q: direct beam on a horizontal surface, Wh/m2
    double azimuth;    // radians from north, clockwise
    double cosZenith, sinZenith;
};

// Direct beam on an unshaded slope summed over the lit sub-intervals, Wh/m2.
inline double SlopeBeamSum(const sunpart* parts, int count, double aspect, double slope, bool overcast) {
    const double cs = std::cos(slope), ss = std::sin(slope);
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        const sunpart& p = parts[k];
        sum += SlopeIncidence(cs, ss, aspect, p.azimuth, p.cosZenith, p.sinZenith, overcast) * p.beam;
    }
    return sum;
}

// Exposure-corrected air temperature for factor f and relative sunshine A; w is 1
// when the sun was up in the computed step, else 0 (no change at night).
inline double CorrectedTemperature(double t, double f, double A, double scaling, double w) {
    if (f > 0.2) return t + scaling * A * std::log(f);
    return t - 1.6094 * scaling * A * w;
}

}  // namespace radiationkernel
