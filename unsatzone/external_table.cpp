#include "unsatzone/external_table.h"

#include <algorithm>

namespace soilcolumn {

TableMove MoveGroundwaterTable(int n, int f, const double* G, const double* d, const double* thetaS,
                               const double* thetaFC, double* theta, double h0, double c) {
    TableMove m;
    f = std::clamp(f, 1, n);
    if (c < h0) {
        // Falling: the layers from the old table down to the new one drain to field capacity.
        int L = 0;
        for (int k = f; k <= n && L == 0; ++k)
            if (G[k] <= c) L = k;
        if (L == 0) {
            c = G[n];
            L = n;
        }
        auto drain = [&](int k, double height) {
            const double a = (thetaS[k] - thetaFC[k]) * height;
            theta[k] -= a / d[k];
            m.water_m -= a;
        };
        if (L == f) {
            drain(f, h0 - c);
        } else {
            drain(f, h0 - G[f]);
            for (int k = f + 1; k < L; ++k) drain(k, d[k]);
            drain(L, G[L - 1] - c);
        }
        m.level = L;
    } else if (f > 1 && c > G[f - 1]) {
        // Rising out of layer f: it and the layers up to the new table's layer u fill.
        int u = 1;
        if (c <= G[0])
            for (int k = f - 1; k >= 1; --k)
                if (G[k] < c && c <= G[k - 1]) {
                    u = k;
                    break;
                }
        for (int k = u + 1; k <= f; ++k) {
            m.water_m += (thetaS[k] - theta[k]) * d[k];
            theta[k] = thetaS[k];
        }
        double a = (c - G[u]) * (thetaS[u] - theta[u]);
        if (theta[u] + a / d[u] > thetaS[u]) {
            a = (thetaS[u] - theta[u]) * d[u];
            theta[u] = thetaS[u];
        } else {
            theta[u] += a / d[u];
        }
        m.water_m += a;
        m.level = u;
    } else {
        // The table stays in layer f (or rises from layer 1, filling it at most to saturation).
        double a = (thetaS[f] - theta[f]) * (c - h0);
        if (theta[f] + a / d[f] > thetaS[f]) {
            a = (thetaS[f] - theta[f]) * d[f];
            theta[f] = thetaS[f];
        } else {
            theta[f] += a / d[f];
        }
        m.water_m = a;
        m.level = f;
    }
    m.table = c;
    return m;
}

}  // namespace soilcolumn
