// Start temperatures of the soil and snow columns (see pre_spinup.h).
#include "unsatzone/pre_spinup.h"

#include <algorithm>
#include <cmath>

#include "settings/soil_table.h"

namespace prespinup {

namespace {

inline size_t U(int k) { return static_cast<size_t>(k); }

// Conductivity of a soil layer with all its water as water (lamX = lambda_w) or ice.
double LayerConductivity(const soiltyperecord& soil, int k, double theta, double lamX) {
    const double P = soil.theta_sat[U(k)];
    const double g = theta + 1 - P;
    return g * std::pow(soil.DryThermalConduct[U(k)], (1 - P) / g) * std::pow(lamX, theta / g) +
           kAirConductivity * (P - theta);
}

// The straight line through (x1, y1) and (x2, y2) at x (y1 when x1 = x2).
double OnLine(double x1, double y1, double x2, double y2, double x) {
    if (x2 != x1) return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
    return y1;
}

}  // namespace

void AccumulateStep(DegreeDays& d, double airTemperature, bool lastStepOfDay, long stepsToday) {
    d.daily += airTemperature;
    d.annual += airTemperature;
    if (!lastStepOfDay) return;
    const double mean = d.daily / static_cast<double>(stepsToday);
    if (mean >= 0)
        d.thawing += mean;
    else
        d.freezing -= mean;
    d.daily = 0;
}

TopOfPermafrost ComputeTopOfPermafrost(const DegreeDays& d, const ProfileInputs& in) {
    const soiltyperecord& soil = *in.soil;
    const int N = soil.layerCount;
    TopOfPermafrost r;
    r.meanAir = d.annual / static_cast<double>(in.steps);
    double depth = 0;
    r.layer = N;
    for (int k = 1; k <= N; ++k) {
        depth += soil.thickness[U(k)];
        if (depth >= kPermafrostDepth_m) {
            r.layer = k;
            break;
        }
    }
    const int j = std::max(1, r.layer / 3);
    r.conductivityLayer = j;
    const double nf = in.nFactorFreezing >= kNodata ? in.nFactorFreezing : in.defaultNFactorFreezing;
    const double nt = in.nFactorThawing >= kNodata ? in.nFactorThawing : in.defaultNFactorThawing;
    r.thawed = LayerConductivity(soil, j, in.theta[j], in.lamWater);
    r.frozen = LayerConductivity(soil, j, in.theta[j], in.lamIce);
    r.ttop = (r.thawed * nt * d.thawing - nf * r.frozen * d.freezing) / (r.frozen * in.years * 365);
    return r;
}

TopOfPermafrost SoilTemperatureFromDegreeDays(const DegreeDays& d, const ProfileInputs& in, double* T) {
    const soiltyperecord& soil = *in.soil;
    const int N = soil.layerCount;
    const TopOfPermafrost r = ComputeTopOfPermafrost(d, in);
    const double* z = in.z;
    const auto gradientFrom = [&](int first, bool byState) {
        for (int k = first; k <= N; ++k) {
            const double lamX = byState && !(T[k - 1] > 0) ? in.lamIce : in.lamWater;
            T[k] = T[k - 1] + soil.thickness[U(k)] * in.heatFlux / LayerConductivity(soil, k, in.theta[k], lamX);
        }
    };
    if (r.ttop < 0) {
        const int n = r.layer;
        T[n] = r.ttop;
        gradientFrom(n + 1, true);
        for (int k = n - 1; k >= 0; --k) T[k] = OnLine(z[n], r.ttop, z[0], r.meanAir, z[k]);
    } else {
        T[1] = r.meanAir;
        gradientFrom(2, false);
    }
    return r;
}

void InitialSoilProfile(int n, const double* z, double airTemperature, double lowerBoundary, double* T) {
    T[0] = lowerBoundary;
    for (int k = 1; k <= n; ++k) {
        const double w = (z[0] - 0.5 * (z[k - 1] + z[k])) / (z[0] - z[n]);
        T[k] = w * lowerBoundary + (1 - w) * airTemperature;
    }
}

int InitialSnowProfile(const SnowLevelsAtStart& s, double soilTop, double airTemperature, double* T) {
    const int m = s.m;
    int g = m + 1;
    while (g > 1 && s.swes[g - 1] > 0) --g;
    for (int l = 0; l < g; ++l) T[l] = kNodata;
    if (g > m) return g;
    // Thickness of a level, derived as the cell preparation derives it while -9999.
    const auto thickness = [&](int l) {
        if (s.thickness[l] > kNodata) return s.thickness[l];
        const double rho = s.density[l] > kNodata ? s.density[l] : s.snowType->DryDensity[U(l)] / 1000;
        return (s.swes[l] + s.swel[l]) / rho / 1000;
    };
    // With the elevations summed up from the soil surface, the pack depth is the sum of
    // the thicknesses and a centre lies the thicknesses above it plus half its own
    // below the snow surface.
    double H = 0;
    for (int l = g; l <= m; ++l) H += thickness(l);
    double above = 0;
    for (int l = g; l <= m; ++l) {
        const double d = thickness(l);
        const double w = above + d / 2;
        T[l] = std::min(0.0, (w / H) * soilTop + (1 - w / H) * airTemperature);
        above += d;
    }
    return g;
}

}  // namespace prespinup
