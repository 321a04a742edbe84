/*
 * Derives a cell's radiation, sunshine and cloudiness, and computes Penman-Monteith evaporation
 * for stacked vegetation layers and the soil below them. For the evaporation, a night and a day
 * part are each condensed into slope, aerodynamic and energy terms, which then pass down the
 * layers from the top. Each layer takes its share of the energy and leaves the rest to the next,
 * so layer order matters. Both parts add into the same result array, which is cleared before them
 * and limited to non-negative values after them.
 */
#include "surface/pet_methods.h"

#include <algorithm>

namespace pet {

// Solves x^2 + p x + q = 0. For p = -3 and q = 2, D is 0.25 and the roots are 1 and 2. Without a
// real root both outputs are 0, so callers must look at the returned count.
int SolveQuadratic(double p, double q, double& smaller, double& larger) {
    const double D = p * p / 4 - q;
    if (D > 0) {
        const double s = std::sqrt(D);
        smaller = -p / 2 - s;
        larger = -p / 2 + s;
        return 2;
    }
    if (D == 0) {
        smaller = larger = -p / 2;
        return 1;
    }
    smaller = larger = 0;
    return 0;
}

// The highest non-zero coefficient decides the case: a cubic gives a turning point, lower degrees
// give a zero. Of two candidates within 0..1 the larger wins, and x0 is written only when the
// status is ok. For cs = {-0.25, 1.25, 0, 0} x0 is 0.2.
thresholdstatus SunshineThreshold(const double cs[4], double& x0) {
    auto inside = [](double x) { return x >= 0 && x <= 1; };
    double lo = 0, hi = 0;
    if (cs[3] != 0) {
        // Turning points of the cubic: roots of its derivative divided by 3 cs[3].
        const int n = SolveQuadratic(2 * cs[2] / (3 * cs[3]), cs[1] / (3 * cs[3]), lo, hi);
        if (n >= 1 && inside(hi)) return x0 = hi, thresholdstatus::ok;
        if (n == 2 && inside(lo)) return x0 = lo, thresholdstatus::ok;
        return thresholdstatus::noRoot;
    }
    if (cs[2] != 0) {
        const int n = SolveQuadratic(cs[1] / cs[2], cs[0] / cs[2], lo, hi);
        if (n >= 1 && inside(hi)) return x0 = hi, thresholdstatus::ok;
        if (n == 2 && inside(lo)) return x0 = lo, thresholdstatus::ok;
        return thresholdstatus::noRoot;
    }
    if (cs[1] != 0) {
        const double x = -cs[0] / cs[1];
        if (inside(x)) return x0 = x, thresholdstatus::ok;
        return thresholdstatus::noRoot;
    }
    return thresholdstatus::notLinear;
}

radiationcell CellRadiation(const radiationstep& st, double p, double sunshine, double& radiation, double f,
                            double albedo, double carriedSunshine) {
    radiationcell c;
    // In the dark nothing is computed: sunshine is carried over, the other results keep their
    // defaults and the caller's radiation is not changed.
    if (st.dark) {
        c.ssd = carriedSunshine;
        return c;
    }
    const double* a = st.a;
    double R0 = 0;
    if (st.clearSky) R0 = ClearSkyRadiation(st, p);
    if (st.hasSunshine) {
        c.ssd = sunshine;
        c.r = a[0] + c.ssd * (a[1] + c.ssd * (a[2] + c.ssd * a[3]));
    } else if (st.clearSky && R0 > 0) {
        // Without sunshine data the steps run the other way, from measured radiation over
        // clear-sky radiation to sunshine. R0 > 0 guards the division.
        c.r = std::clamp(radiation / R0, 0.0, 1.0);
        const double* s = st.cs;
        c.ssd = c.r <= st.x0 ? 0.0 : std::clamp(s[0] + c.r * (s[1] + c.r * (s[2] + c.r * s[3])), 0.0, 1.0);
    }
    if (!st.hasRadiation) {
        // The correction f scales only the sunshine-dependent part; a[0] stays as it is. With
        // sunshine data and f = 1 both forms agree.
        c.R = st.hasCorrection ? (a[0] + f * c.ssd * (a[1] + c.ssd * (a[2] + c.ssd * a[3]))) * R0 : R0 * c.r;
    } else if (st.hasCorrection) {
        // No sunshine or f = 1 leaves the radiation unchanged; a[0] = 0.2, ssd = 0.5 and f = 1.5
        // raise it by the factor 1.2.
        c.R = ((1 - a[0]) * c.ssd * (f - 1) + 1) * radiation;
        // The corrected value goes back to the caller before the limit below is applied, so it can
        // exceed c.R.
        radiation = c.R;
    } else {
        c.R = radiation;
    }
    c.R = std::min(c.R, st.limit);
    c.S = (1 - albedo) * c.R;
    // The polynomial peaks near 1.03 at r = 0.16, hence the cap at 1.
    c.cloudiness = c.r <= 1 ? std::min(1.0, 0.997 + 0.4473 * c.r - 1.4059 * c.r * c.r) : 0.0;
    return c;
}

namespace {

// Values of one part (night or day) of a cell shared by its layers.
struct pmpart {
    double Q = 0;        // slope of the saturation curve over the psychrometric constant
    double aero = 0;     // aerodynamic term times the aerodynamic resistance, mm
    double energy = 0;   // net radiation reaching the top layer, mm
    bool day = false;
};

pmpart PreparePart(const pmstep& st, const pmcell& cell, double T, double b, bool day) {
    using C = pmconstants;
    pmpart part;
    part.day = day;
    const double p = cell.pressure > 0 ? cell.pressure : BarometricPressure(cell.z, T);
    const double es = SaturationVaporPressure(T);
    // A negative vapour value selects relative humidity; 0 counts as a given pressure.
    const double e = cell.vapour >= 0 ? cell.vapour : cell.rh * es;
    const double latent = C::latentHeat0 - C::latentHeatPerDegree * T;
    const double Tk = T + physics::kZeroCelsius;
    const double x = C::deltaC + T;
    const double delta = C::deltaA * std::exp(C::deltaB * T / x) / (x * x);
    const double gamma = p * C::gammaA / (C::gammaB - C::gammaC * T);
    part.Q = delta / gamma;
    // Air above saturation gives 0, not a negative term. The division by the resistance follows
    // per layer in RunPart.
    part.aero = b * st.interval * 60 * C::aeroFactor * std::max(0.0, es - e) / Tk;
    if (st.netRadiationGiven) {
        part.energy = b * cell.netRadiation / latent;
    } else {
        const double Tk2 = Tk * Tk;
        const double W = (C::longwave1 - C::longwave2 * std::sqrt(std::max(0.0, e))) *
                         (st.a0 + (1 - st.a0) * cell.ssd) * b * (st.interval / 60 * physics::kStefanBoltzmann) *
                         Tk2 * Tk2;
        // At night only the longwave loss counts, so the energy is normally negative.
        part.energy = day ? (cell.S - W) * C::netRadiationFactorDay / latent : -W / latent;
    }
    return part;
}

double AerodynamicResistance(double z0, double wind) {
    using C = pmconstants;
    if (z0 > C::raTallZ0) return C::raTall / (1 + C::raWind * wind);
    const double l = std::log(C::raHeight / z0);
    return C::raLog * l * l / (1 + C::raWind * wind);
}

double SurfaceResistance(double lai, double c, double rsc, bool day) {
    using C = pmconstants;
    if (lai > 0 && c > 0) {
        if (rsc <= 0) return 0;
        // The exponential is rsBase to the power lai * c. The night value depends on leaf area and
        // cover, not on the size of rsc.
        return day ? rsc / (1 - std::exp(std::log(C::rsBase) * lai * c)) : 1 / (lai * c * C::rsNight);
    }
    return rsc > 0 ? C::rsBare : 0;
}

// One part over all layers; adds E and EI to out and returns the soil evaporation.
double RunPart(const pmpart& part, const pmcell& cell, const pmlayer* layers, int top, int lowest, pmresult* out) {
    const double Q = part.Q;
    double remaining = part.energy;
    double ra1 = 0, laiAbove = 0, soil = 0;
    for (int k = top; k <= lowest; ++k) {
        const pmlayer& L = layers[k];
        if (!L.present) continue;
        // Only the lowest present layer can be open water; its zeroed lai, c and rsc make the
        // surface resistance 0.
        const bool water = cell.openWater && k == lowest;
        const double lai = water ? 0 : L.lai, c = water ? 0 : L.c, rsc = water ? 0 : L.rsc;
        double ra;
        if (k == top) {
            ra1 = AerodynamicResistance(water ? cell.z0Water : L.z0, cell.wind);
            ra = ra1;
        } else {
            // Lower layers add resistance in proportion to the leaf area above them, so ra1 must
            // come from the top layer first.
            ra = cell.laiScale * laiAbove + ra1;
        }
        const double R = remaining;
        // Absorption grows with leaf area: c = 0.5, R = 4 and ke * lai = 1 take 1.26 and leave
        // 2.74.
        const double A = c * R * (1 - std::exp(-cell.ke * lai));
        // Negative night energy acts on the top layer only; those below and the soil start from 0.
        remaining = std::max(0.0, R - A);
        const double o = part.aero / ra;
        // Open water is evaporated with the day resistance and takes all the energy left.
        const double rs = SurfaceResistance(lai, c, rsc, part.day || water);
        const double g = water ? A + remaining : A;
        const double wet = g * Q + o;
        out[k].E += wet / (Q + 1 + rs / ra);
        if (!water) out[k].EI += wet / (Q + 1 + L.ri / ra);
        if (k == lowest && !water) soil += (remaining * Q + o) / (Q + 1 + cell.rse / ra);
        laiAbove += lai;
    }
    return soil;
}

}  // namespace

// Layers and results use indices 1..N, so both arrays need N + 1 entries. Without a present layer
// the results are zero and so is the soil evaporation.
double PenmanMonteith(const pmstep& st, const pmcell& cell, const pmlayer* layers, int N, pmresult* out) {
    int top = 0, lowest = 0;
    for (int k = 1; k <= N; ++k) {
        out[k] = pmresult{};
        if (!layers[k].present) continue;
        if (top == 0) top = k;
        lowest = k;
    }
    if (top == 0) return 0;
    double soil = 0;
    if (st.dark >= 0.01) soil += RunPart(PreparePart(st, cell, cell.Tnight, st.dark, false), cell, layers, top, lowest, out);
    if (st.lit >= 0.01) soil += RunPart(PreparePart(st, cell, cell.Tday, st.lit, true), cell, layers, top, lowest, out);
    // Clamping waits until both parts are summed, so a negative night amount first reduces the
    // day's.
    for (int k = top; k <= lowest; ++k) {
        out[k].E = std::max(0.0, out[k].E);
        out[k].EI = std::max(0.0, out[k].EI);
    }
    return soil;
}

}  // namespace pet
