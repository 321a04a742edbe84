// Evaluation and per-step fit of the three altitude bands and the trend plane.
#include "meteo/elevation_regression.h"

#include <cmath>

#include "framework/messagestream.h"
#include "framework/warning_cap.h"

namespace elevationregression {

// Expands by the rule of Sarrus; element 0 of each row is never read, so callers pad it.
double Determinant3x3(const double* r, const double* s, const double* t) {
    return r[1] * s[2] * t[3] + s[1] * t[2] * r[3] + t[1] * r[2] * s[3] - r[3] * s[2] * t[1] -
           s[3] * t[2] * r[1] - r[2] * t[3] * s[1];
}

// An altitude equal to z_low or z_up belongs to band 2; the fit sorts its stations the same way,
// and the two must stay alike.
double RegressionValue(const double* p, double bound, double gridNodata, double x, double y, double z) {
    if (p[A1] < -bound) return -bound - 1;
    if (p[C0] >= -bound && x != gridNodata && y != gridNodata) {
        // The plane carries the level of band 1; the other bands keep their offsets to it.
        const double plane = p[C0] + p[CX] * x + p[CY] * y;
        // c0 already contains a1, so a1 is taken off before a3 goes on. With cx = cy = 0 and c0 =
        // a1 this is just a3 + g3 z.
        if (z > p[ZUP]) return plane - p[A1] + p[A3] + p[G3] * z;
        if (z < p[ZLOW]) return plane + p[G1] * z;
        return plane - p[A1] + p[A2] + p[G2] * z;
    }
    if (z > p[ZUP]) return p[A3] + p[G3] * z;
    if (z < p[ZLOW]) return p[A1] + p[G1] * z;
    return p[A2] + p[G2] * z;
}

namespace {

// Sums and altitude range of one station group.
struct group {
    int n = 0;
    double sh = 0, sv = 0, shh = 0, svh = 0, hmin = 0, hmax = 0;
    void Add(double h, double v) {
        if (n == 0) {
            hmin = hmax = h;
        } else if (h < hmin) {
            hmin = h;
        } else if (h > hmax) {
            hmax = h;
        }
        ++n;
        sh += h;
        sv += v;
        shh += h * h;
        svh += v * h;
    }
    // Both groups must hold stations: an empty one has hmin = hmax = 0 and would stretch the range
    // to altitude 0.
    void Merge(const group& o) {
        n += o.n;
        sh += o.sh;
        sv += o.sv;
        shh += o.shh;
        svh += o.svh;
        if (o.hmin < hmin) hmin = o.hmin;
        if (o.hmax > hmax) hmax = o.hmax;
    }
    // Replaced by its mean point.
    void Collapse() {
        // Needs n > 0. Afterwards n is 1, so sh and sv are the point's altitude and value, which
        // the fit reads directly.
        const double h = sh / n, v = sv / n;
        *this = group();
        Add(h, v);
    }
    // Least-squares line; false when it has no unique one.
    bool Line(double& a, double& g) const {
        if (n <= 1) return false;
        // Sum of squared altitude deviations, 0 when the stations share one altitude. Values 10 at
        // 100 and 8 at 300 give szz = 100000 - 80000 = 20000, g = (3400 - 3600) / 20000 = -0.01
        // and a = (18 + 4) / 2 = 11.
        const double szz = shh - sh * sh / n;
        if (szz == 0) return false;
        g = (svh - sh * sv / n) / szz;
        a = (sv - sh * g) / n;
        return true;
    }
};

}  // namespace

// Fits one line at or below zl and one above, joins them at their crossing or through a middle
// band, then fits the plane to what the bands leave over.
void FitElevationRegression(double* p, const fitsettings& fs, double bound, int n, const double* v,
                            const double* h, const double* x, const double* y, messagestream* msg,
                            const char* inputName, warningcap* cap) {
    const double zl = fs.zl, zu = fs.zu, none = -bound - 1;
    group L, U;
    double zU0 = 1e9, zL0 = -1e8;
    for (int s = 1; s <= n; ++s) {
        if (h[s] > zl && h[s] < zU0) zU0 = h[s];
        if (h[s] < zl && h[s] > zL0) zL0 = h[s];
        if (!(v[s] > -bound)) continue;
        if (h[s] <= zl) L.Add(h[s], v[s]);
        else U.Add(h[s], v[s]);
    }
    // The stations next to the inversion may serve both groups.
    for (int s = 1; s <= n; ++s) {
        if (!(v[s] > -bound)) continue;
        // Exact comparison works because zL0 is a copy of a station altitude. Without overlap, a
        // station is lent only to a group of one, which has no line of its own.
        if (h[s] == zL0 && (fs.overlap > 0 || U.n == 1)) U.Add(h[s], v[s]);
        if (h[s] == zU0 && (fs.overlap > 0 || L.n == 1)) L.Add(h[s], v[s]);
    }
    if (L.n > 1 && L.hmax - L.hmin < fs.range) L.Collapse();
    if (U.n > 1 && U.hmax - U.hmin < fs.range) U.Collapse();
    if (L.n == 1 && U.n == 1) {
        // Two single points closer than the range give no gradient, so the lower alone sets a
        // constant; otherwise one line through both serves both groups.
        if (U.hmax - L.hmin < fs.range) {
            U = group();
        } else {
            group both = L;
            both.Merge(U);
            L = U = both;
        }
    }

    double a1 = none, g1 = none, a2 = none, g2 = none, a3 = none, g3 = none;
    double zlow = none, zup = none;
    bool inversion = false;
    if (L.n == 0 && U.n == 0) {
        // Nothing valid: the set stays invalid (a1 below -N).
    } else {
        if (!L.Line(a1, g1)) a1 = g1 = none;
        if (!U.Line(a2, g2)) a2 = g2 = none;
        if (L.n == 0) {
            if (U.n == 1) {
                a1 = a2 = U.sv;
                g1 = g2 = 0;
            } else {
                a1 = a2;
                g1 = g2;
            }
        } else if (L.n == 1) {
            const double hL = L.sh, vL = L.sv;
            if (U.n == 0) {
                a1 = a2 = vL;
                g1 = g2 = 0;
            } else if (zl != hL) {
                // Line through the single station and the upper line's value at zl. With zl = 500,
                // a2 = 15, g2 = -0.01 and value 8 at 300: g1 = (10 - 8) / 200 = 0.01 and a1 = 5.
                g1 = (zl * g2 + a2 - vL) / (zl - hL);
                a1 = zl * (g2 - g1) + a2;
            } else {
                // The single lower station lies at the inversion: it takes the upper gradient.
                g1 = g2;
                a1 = vL - g1 * hL;
            }
        } else if (U.n == 0) {
            a2 = a1;
            g2 = g1;
        } else if (U.n == 1) {
            const double hU = U.sh, vU = U.sv;
            if (zl != hU) {
                g2 = (zl * g1 + a1 - vU) / (zl - hU);
                a2 = (g1 - g2) * zl + a1;
            } else {
                g2 = g1;
                a2 = vU - g2 * hU;
            }
        }
        // Altitude where both lines give the same value; parallel lines have none, so zl stands in
        // and the division by zero is avoided.
        const double cross = (a2 <= -bound || g2 == g1) ? zl : (a2 - a1) / (g1 - g2);
        zup = cross;
        zlow = 0;
        if (zup < zl - fs.tolerance || zup > zu + fs.tolerance) {
            zup = zu;
            zlow = zl;
            if (zl > 0) {
                inversion = true;
                // The upper line must move to band 3 before g2 and a2 are overwritten.
                a3 = a2;
                g3 = g2;
                // Middle band from the lower line at zl to the upper line at zu; a
                // zero-width band keeps the upper gradient.
                g2 = zu != zl ? (g3 * zu + a3 - a1 - zl * g1) / (zu - zl) : g3;
                a2 = zl * (g1 - g2) + a1;
            }
        }
    }
    if (!inversion) {
        // The two lines move up to bands 2 and 3, upper one first. Band 1 becomes the constant a1,
        // which equals band 2 at altitude 0 and so joins it where z_low is 0.
        a3 = a2;
        g3 = g2;
        a2 = a1;
        g2 = g1;
        g1 = 0;
    }
    if (fs.gu > -9998) {
        // Turns band 3 about its value at z_up, so the old g3 is needed here. For a3 = 15, g3 =
        // -0.01, z_up = 1000 and gu = -0.005, a3 becomes 10.
        a3 = a3 + g3 * zup - fs.gu * zup;
        g3 = fs.gu;
    }
    p[A1] = a1;
    p[G1] = g1;
    p[ZLOW] = zlow;
    p[A2] = a2;
    p[G2] = g2;
    p[ZUP] = zup;
    p[A3] = a3;
    p[G3] = g3;
    // Set before the early returns below, which thereby leave the bands valid without a plane.
    p[C0] = p[CX] = p[CY] = none;

    // Trend plane through the residuals, levelled on band 1. Coordinates are taken
    // relative to the stations' mean position so that large map coordinates do not
    // cancel in the normal sums.
    int m = 0;
    double mx = 0, my = 0;
    for (int s = 1; s <= n; ++s) {
        if (!(v[s] > -bound)) continue;
        ++m;
        mx += x[s];
        my += y[s];
    }
    // Three stations would fix a plane exactly, leaving nothing to average; this also keeps m = 0
    // from the divisions.
    if (m <= 3 || a1 < -bound) return;
    mx /= m;
    my /= m;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sf = 0, sxf = 0, syf = 0;
    for (int s = 1; s <= n; ++s) {
        if (!(v[s] > -bound)) continue;
        double a, g;
        if (h[s] < zlow) {
            a = a1;
            g = g1;
        } else if (h[s] <= zup) {
            a = a2;
            g = g2;
        } else {
            a = a3;
            g = g3;
        }
        // Adding a1 to the residual puts band 1's level into c0, as the evaluation expects.
        const double f = a1 + v[s] - (a + g * h[s]);
        const double dx = x[s] - mx, dy = y[s] - my;
        sx += dx;
        sy += dy;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
        sf += f;
        sxf += dx * f;
        syf += dy * f;
    }
    const double r1[4] = {0, double(m), sx, sy}, r2[4] = {0, sx, sxx, sxy}, r3[4] = {0, sy, sxy, syy};
    const double b[4] = {0, sf, sxf, syf};
    const double det = Determinant3x3(r1, r2, r3);
    // The determinant is about m (sxx syy - sxy²), so the limit scales with the station spread.
    // The negated comparison also catches NaN.
    if (!(std::fabs(det) > 1e-10 * m * sxx * syy) || sxx == 0 || syy == 0) {
        if (msg && (!cap || cap->Allow(msg, inputName ? inputName : "", "stations on one line")))
            *msg << "WARNING: the stations of " << (inputName ? inputName : "")
                 << " lie on one line; the trend plane of this step is switched off[end-entry]";
        return;
    }
    // Cramer's rule replaces a row instead of a column, which is valid because the normal matrix
    // is symmetric.
    const double cx = Determinant3x3(r1, b, r3) / det;
    const double cy = Determinant3x3(r1, r2, b) / det;
    p[CX] = cx;
    p[CY] = cy;
    // The intercept holds for centred coordinates; the last two terms shift it back to plain map
    // coordinates.
    p[C0] = (sf - cx * sx - cy * sy) / m - cx * mx - cy * my;
}

}  // namespace elevationregression
