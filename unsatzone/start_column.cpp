/*
 * Works out one soil column's start state in arrays the caller owns, where index 0 is the surface
 * and 1..n are the layers, counted downwards. GeodeticHeads has to run first, since geo feeds the
 * placement of the table, the water contents and the heads. HydrostaticTheta then fills theta,
 * from which HydraulicHeads, LocateTable and RootZoneTheta derive their results. Nothing is kept
 * between calls.
 */
#include "unsatzone/start_column.h"

#include <cmath>

#include "settings/soil_table.h"

namespace startcolumn {

void GeodeticHeads(const soiltyperecord& soil, int n, double terrain, double* geo) {
    geo[0] = terrain;
    for (int k = 1; k <= n; ++k) geo[k] = geo[k - 1] - soil.thickness[static_cast<size_t>(k)];
}

int LayerAboveTableAtDepth(const soiltyperecord& soil, int n, const double* geo, double d) {
    auto depth = [&](int k) { return geo[0] - geo[k]; };
    if (d <= depth(1)) return 0;
    // With layers of 0.5 m and d = 1.2, depth(3) = 1.5 is the first to reach d, so j = 2 and layer
    // 3 holds the table.
    for (int j = 1; j < n; ++j)
        if (depth(j + 1) >= d) return j;
    return n;
}

int LayerAboveTableFromDivisor(int n, double divisor) {
    // For n = 31 a divisor of 4 gives floor(7.5) + 1 = 8. The cap is applied in double, before the
    // cast, so that a tiny divisor cannot overflow the int.
    const double m = std::floor((n - 1) / divisor) + 1;
    return m > n ? n : static_cast<int>(m);
}

void HydrostaticTheta(const soiltyperecord& soil, int n, const double* geo, int m, double* theta) {
    auto mid = [&](int k) { return geo[k] + soil.thickness[static_cast<size_t>(k)] / 2; };
    theta[0] = soil.theta_sat[1];
    const double reference = mid(m + 1);
    for (int j = 1; j <= m; ++j) theta[j] = soil.GetThetaFromSuction(j, mid(j) - reference);
    for (int j = m + 1; j <= n; ++j) theta[j] = soil.theta_sat[static_cast<size_t>(j)];
}

void HydraulicHeads(const soiltyperecord& soil, int n, const double* geo, const double* theta, double* h) {
    h[0] = geo[0];
    for (int k = 1; k <= n; ++k) h[k] = (geo[k - 1] + geo[k]) / 2 - soil.GetSuctionFromTheta(k, theta[k]);
}

tablelocation LocateTable(const soiltyperecord& soil, int n, const double* geo, const double* theta) {
    tablelocation t;
    t.thetaInLevel = theta[1];
    t.level = 0;
    t.distance = geo[n] - geo[0];
    enum { searching, found, done } state = searching;
    // Going upwards, a saturated layer overwrites the one found below it, so the top of the block
    // wins: with layers 3..5 of 5 saturated the level is 3.
    for (int k = n - 1; k >= 1; --k) {
        const double sat = soil.theta_sat[static_cast<size_t>(k)];
        const bool saturated = theta[k] > 0.9995 * sat;
        if (state == done) continue;
        if (saturated) {
            state = found;
            t.level = k;
            t.thetaInLevel = theta[k];
            t.distance = geo[k] - geo[0];
        } else if (state == found || sat != theta[n]) {
            state = done;
        }
    }
    return t;
}

int DrainageLayer(int n, const double* geo, double drainageDepth, bool* belowProfile) {
    *belowProfile = false;
    // The 0.01 m keeps a drain set exactly at a layer bottom in that layer despite rounding.
    const double e = drainageDepth - 0.01;
    if (e <= 0) return 0;
    for (int k = 1; k <= n; ++k)
        if (geo[0] - geo[k] >= e) return k;
    *belowProfile = true;
    return n;
}

double RootZoneTheta(const soiltyperecord& soil, int n, const double* theta, double rootDepth) {
    if (rootDepth <= 0) return theta[1];
    double profile = 0;
    for (int k = 1; k <= n; ++k) profile += soil.thickness[static_cast<size_t>(k)];
    profile -= 1e-8;
    const double z = (rootDepth > profile || rootDepth == 9999) ? profile : rootDepth;
    double water = 1;
    if (z > 1e-8) {
        water = 0;
        double top = 0;  // depth of the last whole layer
        for (int k = 1; k <= n; ++k) {
            const double bottom = top + soil.thickness[static_cast<size_t>(k)];
            if (bottom <= z) {
                water += soil.thickness[static_cast<size_t>(k)] * theta[k];
                top = bottom;
                continue;
            }
            if (z - top > 1e-8) water += (z - top) * theta[k];
            break;
        }
    }
    return water / rootDepth;
}

}  // namespace startcolumn
