// The station kernels, written on blocks of eight stations so that the compiler
// turns them into vector code; the function that loops over the points is built
// for several instruction sets and the best one is chosen when the program loads.
// Every block keeps its eight partial sums in the same lanes on every instruction
// set, so a point's value does not depend on the thread or the point's neighbours.
#include "meteo/idw_thiessen.h"

#include <cstring>
#include <limits>

// Eight-lane vectors are passed between always-inlined helpers only, so the
// calling convention of wide vectors does not matter here.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace stationkernels {

namespace {

constexpr int kLanes = 8;
typedef double vd __attribute__((vector_size(kLanes * sizeof(double))));
typedef decltype(vd{} < vd{}) vl;  // lane masks and indices

#define PLUVO_INLINE inline __attribute__((always_inline))

PLUVO_INLINE vd load(const double* p) {
    vd v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

PLUVO_INLINE vd splat(double x) {
    vd v = {x, x, x, x, x, x, x, x};
    return v;
}

PLUVO_INLINE vl laneIndex() {
    vl v = {0, 1, 2, 3, 4, 5, 6, 7};
    return v;
}

// The last, partial block of stations from i on. With at least eight stations it is
// the array's last eight entries, read in place, of which the lanes before i are
// masked; with fewer the entries are copied and padded with zeros.
struct tailblock {
    int first;  // station of lane 0; the lanes of stations i..n-1 count
    bool copy;
};

PLUVO_INLINE tailblock tailAt(const stationset& s, int i) {
    if (s.n >= kLanes) return {s.n - kLanes, false};
    return {i, true};
}

PLUVO_INLINE vd loadTail(const tailblock& t, const double* p, int n) {
    if (!t.copy) return load(p + t.first);
    double c[kLanes] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int l = 0; l < n - t.first; ++l) c[l] = p[t.first + l];
    return load(c);
}

PLUVO_INLINE double laneSum(vd v) {
    double s = 0;
    for (int l = 0; l < kLanes; ++l) s += v[l];
    return s;
}

// Weights 1/d^2 (squared distances of 0 or less count as 1) up to the squared
// maximum distance; limited: whether the distance test is needed at all.
template <bool limited>
PLUVO_INLINE double idwPower2(const stationset& s, const idwsettings& p, double x, double y, double missing) {
    if (s.n < kLanes) {  // fewer stations than lanes: one at a time
        double num = 0, den = 0;
        for (int i = 0; i < s.n; ++i) {
            const double dx = (s.x[i] - x) * p.xScale, dy = s.y[i] - y;
            double d2 = dx * dx + dy * dy;
            if (d2 <= 0) d2 = 1;
            if (!(d2 <= p.maxDistance)) continue;
            const double w = 1 / d2;
            num += w * s.v[i];
            den += w;
        }
        return den == 0 ? missing : num / den;
    }
    const vd one = splat(1.0), zero = splat(0.0), xv = splat(x), yv = splat(y), sx = splat(p.xScale),
             limit = splat(p.maxDistance);
    vd num = zero, den = zero;
    int i = 0;
    for (; i + kLanes <= s.n; i += kLanes) {
        const vd dx = (load(s.x + i) - xv) * sx;
        const vd dy = load(s.y + i) - yv;
        vd d2 = dx * dx + dy * dy;
        d2 = d2 <= zero ? one : d2;
        vd w = one / d2;
        if constexpr (limited) w = d2 <= limit ? w : zero;
        num += w * load(s.v + i);
        den += w;
    }
    if (i < s.n) {
        const tailblock t = tailAt(s, i);
        const vd dx = (loadTail(t, s.x, s.n) - xv) * sx;
        const vd dy = loadTail(t, s.y, s.n) - yv;
        vd d2 = dx * dx + dy * dy;
        d2 = d2 <= zero ? one : d2;
        vd w = one / d2;
        const vl station = laneIndex() + t.first;
        w = (d2 <= limit) & (station >= i) & (station < s.n) ? w : zero;
        num += w * loadTail(t, s.v, s.n);
        den += w;
    }
    const double S = laneSum(den);
    if (S == 0) return missing;
    return laneSum(num) / S;
}

// Natural logarithm of positive normal numbers, lane by lane: x = 2^e m with m
// in [sqrt(1/2), sqrt(2)), log m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172,
// summed to s^21 (relative error below 1e-16).
PLUVO_INLINE vd logPositive(vd x) {
    const vl bits = (vl)x;
    vl e = ((bits >> 52) & 0x7ff) - 1023;
    vd m = (vd)((bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
    const vl high = m > splat(1.4142135623730951);
    m = high ? m * 0.5 : m;
    e = high ? e + 1 : e;
    const vd s = (m - 1.0) / (m + 1.0);
    const vd s2 = s * s;
    vd t = splat(1.0 / 21);
    for (int k = 19; k >= 1; k -= 2) t = t * s2 + 1.0 / k;
    const vd ed = __builtin_convertvector(e, vd);
    return ed * 0.6931471805599453 + 2.0 * s * t;
}

// e^y lane by lane: y = k ln 2 + r with |r| <= ln2 / 2, e^r by its series to r^14,
// 2^k put into the exponent bits. Below -708 the result is 0, above 709 infinite.
PLUVO_INLINE vd expOf(vd y) {
    const vd magic = splat(6755399441055744.0);  // 1.5 * 2^52: rounds to an integer
    const vd lo = splat(-708.0), hi = splat(709.0);
    const vd yc = y < lo ? lo : (y > hi ? hi : y);
    const vd kd = (yc * 1.4426950408889634 + magic) - magic;
    const vd r = (yc - kd * 0.6931471803691238) - kd * 1.9082149292705877e-10;
    vd p = splat(1.0 / 87178291200.0);  // 1 / 14!
    double f = 87178291200.0;
    for (int k = 14; k >= 1; --k) {
        f /= k;
        p = p * r + 1.0 / f;
    }
    const vl k = __builtin_convertvector(kd, vl);
    const vd scale = (vd)((k + 1023) << 52);
    vd out = p * scale;
    out = y < lo ? splat(0.0) : out;
    out = y > hi ? splat(__builtin_inf()) : out;
    return out;
}

// Weights 1/d (code 1000) or d^-p, as e^(-p/2 ln d^2), up to the maximum distance.
PLUVO_INLINE double idwGeneral(const stationset& s, const idwsettings& p, double x, double y, double missing) {
    const double exponent = p.exponentCode == 1000 ? -0.5 : -0.5 * p.p;
    const vd one = splat(1.0), zero = splat(0.0), xv = splat(x), yv = splat(y), sx = splat(p.xScale),
             limit = splat(p.maxDistance * p.maxDistance), ev = splat(exponent);
    vd num = zero, den = zero;
    int i = 0;
    for (; i + kLanes <= s.n; i += kLanes) {
        const vd dx = (load(s.x + i) - xv) * sx;
        const vd dy = load(s.y + i) - yv;
        vd d2 = dx * dx + dy * dy;
        d2 = d2 <= zero ? one : d2;
        vd w = expOf(ev * logPositive(d2));
        w = d2 <= limit ? w : zero;
        num += w * load(s.v + i);
        den += w;
    }
    if (i < s.n) {
        const tailblock t = tailAt(s, i);
        const vd dx = (loadTail(t, s.x, s.n) - xv) * sx;
        const vd dy = loadTail(t, s.y, s.n) - yv;
        vd d2 = dx * dx + dy * dy;
        d2 = d2 <= zero ? one : d2;
        vd w = expOf(ev * logPositive(d2));
        const vl station = laneIndex() + t.first;
        w = (d2 <= limit) & (station >= i) & (station < s.n) ? w : zero;
        num += w * loadTail(t, s.v, s.n);
        den += w;
    }
    const double S = laneSum(den);
    if (S == 0) return missing;
    return laneSum(num) / S;
}

// Nearest station by plain squared distance below 1e20. laterWins: ties go to the
// later station in file order (Thiessen), else to the earlier one (lapse rate).
// Returns the station's position, -1 when none.
template <bool laterWins>
PLUVO_INLINE int nearest(const stationset& s, double x, double y) {
    if (s.n < kLanes) {  // fewer stations than lanes: one at a time
        double best = 1e20;
        int found = -1;
        for (int i = 0; i < s.n; ++i) {
            const double d2 = (s.x[i] - x) * (s.x[i] - x) + (s.y[i] - y) * (s.y[i] - y);
            if (laterWins ? d2 <= best : d2 < best) {
                best = d2;
                found = i;
            }
        }
        return found;
    }
    const vd xv = splat(x), yv = splat(y);
    vd best = splat(1e20);
    vl which = laneIndex() * 0 - 1;
    const vd inf = splat(std::numeric_limits<double>::infinity());
    int i = 0;
    for (; i + kLanes <= s.n; i += kLanes) {
        const vd dx = load(s.x + i) - xv;
        const vd dy = load(s.y + i) - yv;
        const vd d2 = dx * dx + dy * dy;
        const vl take = laterWins ? (d2 <= best) : (d2 < best);
        best = take ? d2 : best;
        which = take ? laneIndex() + i : which;
    }
    if (i < s.n) {
        const tailblock t = tailAt(s, i);
        const vd dx = loadTail(t, s.x, s.n) - xv;
        const vd dy = loadTail(t, s.y, s.n) - yv;
        vd d2 = dx * dx + dy * dy;
        const vl station = laneIndex() + t.first;
        d2 = (station >= i) & (station < s.n) ? d2 : inf;
        const vl take = laterWins ? (d2 <= best) : (d2 < best);
        best = take ? d2 : best;
        which = take ? laneIndex() + t.first : which;
    }
    int found = -1;
    double b = 0;
    for (int l = 0; l < kLanes; ++l) {
        if (which[l] < 0) continue;
        const int k = static_cast<int>(which[l]);
        if (found < 0 || best[l] < b || (best[l] == b && (laterWins ? k > found : k < found))) {
            found = k;
            b = best[l];
        }
    }
    return found;
}

PLUVO_INLINE double lapseValue(const stationset& s, const lapsesettings& g, double x, double y, double z,
                               double missing) {
    const int k = nearest<false>(s, x, y);
    if (k < 0) return missing;
    const double v = s.v[k];
    if (g.pType && v == 0) return 0;
    return LapseRateCorrection(g, v, s.h[k], z);
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__has_attribute)
#if __has_attribute(target_clones)
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
#endif
void EvaluatePoints(const kernelsetup& k, int count, const double* x, const double* y, const double* z,
                    const unsigned char* active, double* out) {
    const stationset& s = k.stations;
    switch (k.kind) {
    case KERNEL_IDW:
        if (k.idw.exponentCode == 2000 && k.idw.allInReach) {
            for (int j = 0; j < count; ++j)
                if (active[j]) out[j] = idwPower2<false>(s, k.idw, x[j], y[j], k.missing);
        } else if (k.idw.exponentCode == 2000) {
            for (int j = 0; j < count; ++j)
                if (active[j]) out[j] = idwPower2<true>(s, k.idw, x[j], y[j], k.missing);
        } else {
            for (int j = 0; j < count; ++j)
                if (active[j]) out[j] = idwGeneral(s, k.idw, x[j], y[j], k.missing);
        }
        break;
    case KERNEL_THIESSEN:
        for (int j = 0; j < count; ++j) {
            if (!active[j]) continue;
            const int n = nearest<true>(s, x[j], y[j]);
            out[j] = n < 0 ? k.missing : s.v[n];
        }
        break;
    case KERNEL_LAPSE:
        for (int j = 0; j < count; ++j)
            if (active[j]) out[j] = lapseValue(s, k.lapse, x[j], y[j], z[j], k.missing);
        break;
    }
}

double EvaluatePoint(const kernelsetup& setup, double x, double y, double z) {
    const unsigned char active = 1;
    double out = setup.missing;
    EvaluatePoints(setup, 1, &x, &y, &z, &active, &out);
    return out;
}

}  // namespace stationkernels
