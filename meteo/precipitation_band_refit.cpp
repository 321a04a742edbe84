// Refit of regression bands to corrected precipitation.
#include "meteo/precipitation_band_refit.h"

#include <algorithm>
#include <cmath>

#include "meteo/elevation_regression.h"

namespace precipitationcorrection {

namespace {
constexpr int kMaxSamples = 1000;
constexpr int kEvenSteps = 10;
}  // namespace

std::vector<double> SampleElevations(double start, double step, double limit) {
    std::vector<double> z;
    if (!std::isfinite(start) || !std::isfinite(limit) || start > limit) return z;
    if (!(step > 0)) {
        // Zero-width range (or no step): the start is the only sample.
        z.push_back(start);
        return z;
    }
    const double needed = std::floor((limit - start) / step) + 1;
    bool even = !(needed <= kMaxSamples);
    if (!even) {
        for (double v = start; v <= limit;) {
            z.push_back(v);
            const double next = v + step;
            if (next <= v || static_cast<int>(z.size()) > kMaxSamples) {
                even = true;  // the steps stopped advancing z
                break;
            }
            v = next;
        }
    }
    if (even) {
        z.clear();
        const double width = limit - start;
        for (int i = 0; i <= kEvenSteps; ++i) z.push_back(i == kEvenSteps ? limit : start + width * i / kEvenSteps);
    }
    return z;
}

bool FitLine(const std::vector<double>& z, const std::vector<double>& p, double fallbackSlope, double& g,
             double& a) {
    const size_t n = std::min(z.size(), p.size());
    if (n == 0) return false;
    const double dn = static_cast<double>(n);
    double sz = 0, sp = 0, lo = z[0], hi = z[0];
    for (size_t i = 0; i < n; ++i) {
        sz += z[i];
        sp += p[i];
        lo = std::min(lo, z[i]);
        hi = std::max(hi, z[i]);
    }
    // The least-squares slope (n sum(pz) - sum(z) sum(p)) / (n sum(z^2) - sum(z)^2),
    // summed about the means so that high elevations lose no digits.
    const double mz = sz / dn, mp = sp / dn;
    double szz = 0, spz = 0;
    for (size_t i = 0; i < n; ++i) {
        szz += (z[i] - mz) * (z[i] - mz);
        spz += (z[i] - mz) * (p[i] - mp);
    }
    g = (hi > lo && szz > 0) ? spz / szz : fallbackSlope;
    a = (sp - g * sz) / dn;
    return true;
}

void RefitBands(double* set, double bound, double zMax, const std::function<double(double)>& factor) {
    using namespace elevationregression;
    if (set[A1] < -bound) return;
    double p[SETSIZE];
    std::copy(set, set + SETSIZE, p);
    const double zl = p[ZLOW];
    double zu = p[ZUP];

    // Samples of band (a, g) over the elevations z, corrected.
    auto refit = [&](const std::vector<double>& z, double& a, double& g, double fallbackSlope) {
        std::vector<double> v(z.size());
        for (size_t i = 0; i < z.size(); ++i) v[i] = factor(z[i]) * (g * z[i] + a);
        double gn = g, an = a;
        if (FitLine(z, v, fallbackSlope, gn, an)) {
            g = gn;
            a = an;
        }
    };

    // Lower band: band 1 up to z_low, or band 2 up to z_up when there is no band 1.
    if (zl > 0 && p[G1] != 0) {
        refit(SampleElevations(0, zl / 10, zl), p[A1], p[G1], p[G2]);
    } else if (zu >= 0) {
        refit(SampleElevations(0, zu / 10, zu), p[A2], p[G2], p[G3]);
    }
    // Upper band from z_up to the domain's top (at least to twice z_up).
    if (p[G3] != 0 && zu < zMax) refit(SampleElevations(zu, (zMax - zu) / 10, std::max(2 * zu, zMax)), p[A3], p[G3], p[G2]);
    // Middle band: the line joining bands 1 and 3 at z_low and z_up (a band of no
    // width keeps the upper slope), or, without band 1, z_up where bands 2 and 3 cross.
    if (zl > 0) {
        p[G2] = zu != zl ? ((p[G3] * zu + p[A3]) - (p[G1] * zl + p[A1])) / (zu - zl) : p[G3];
        p[A2] = (p[G1] - p[G2]) * zl + p[A1];
    } else if (std::fabs(p[G3] - p[G2]) > 0.0001) {
        zu = (p[A2] - p[A3]) / (p[G3] - p[G2]);
    }
    set[A1] = p[A1];
    set[G1] = p[G1];
    set[A2] = p[A2];
    set[G2] = p[G2];
    set[A3] = p[A3];
    set[G3] = p[G3];
    set[ZUP] = zu;
}

}  // namespace precipitationcorrection
