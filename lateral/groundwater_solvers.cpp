// Kernels of the point relaxation and of the tridiagonal row solve.
#include "lateral/groundwater_solvers.h"

#include <algorithm>
#include <cmath>

// Every call resets all coefficients to 0 and all cells to GW_SKIP, so nothing of an earlier grid
// survives. With 2 rows and 3 columns the stride is 5 and each array holds 20 entries.
void gwsweepwork::Resize(int rows, int cols) {
    nrows = rows;
    ncols = cols;
    stride = static_cast<size_t>(cols) + 2;
    const size_t n = stride * (static_cast<size_t>(rows) + 2);
    for (std::vector<double>* v : {&aN, &aS, &aW, &aE, &r0}) v->assign(n, 0.0);
    kind.assign(n, GW_SKIP);
}

void SorRowColour(const gwsweepwork& w, int r, int first, int last, int colour, double* const* h,
                  double* const* hIter, double omega, bool adaptive, gwrowresult& out) {
    // Rows outside the grid are read through the own row; their conductance is 0.
    double* hr = h[r];
    const double* hn = r > 1 ? h[r - 1] : hr;
    const double* hs = r < w.nrows ? h[r + 1] : hr;
    double* hi = adaptive ? hIter[r] : nullptr;
    const size_t base = w.At(r, 0);
    const double* aN = w.aN.data() + base;
    const double* aS = w.aS.data() + base;
    const double* aW = w.aW.data() + base;
    const double* aE = w.aE.data() + base;
    const double* r0 = w.r0.data() + base;
    const uint8_t* kind = w.kind.data() + base;
    // Moves to the first column of this colour: for r = 3, first = 2 and colour 0 the sum 5 is
    // odd, so the loop starts at column 3.
    int c = first + (((r + first) & 1) != colour ? 1 : 0);
    double maxMeasure = -INFINITY, wSum = 0;
    long wCount = 0;
    for (; c <= last; c += 2) {
        const uint8_t k = kind[c];
        if (k != GW_FREE && k != GW_CONFINED) continue;
        const int cw = c > 1 ? c - 1 : c;
        const int ce = c < w.ncols ? c + 1 : c;
        const double hc = hr[c];
        const double hnew = r0[c] + aN[c] * hn[c] + aS[c] * hs[c] + aW[c] * hr[cw] + aE[c] * hr[ce];
        const double d = hnew - hc;
        const double m = k == GW_CONFINED ? std::fabs(d) / 5.0 : std::fabs(d);
        if (m > maxMeasure) maxMeasure = m;
        if (!adaptive) {
            hr[c] = omega == 1.0 ? hnew : hc + omega * d;
        } else {
            const double prev = hi[c];
            double f = 1.0;
            // An unchanged head would make the divisor below 0, so such a cell takes the plain
            // step.
            if (prev != hc) {
                // If the last move was +0.4 and this one would be +0.2, the factor is 1.5. A
                // reversal at least as large as the last move gives 0 or less and falls back to 1.
                const double ratio = d / (hc - prev) + 1.0;
                f = ratio <= 0 ? 1.0 : (ratio < 2.0 ? ratio : 2.0);
            }
            hr[c] = hc + f * d;
            hi[c] = hc;
            wSum += f;
            ++wCount;
        }
    }
    // Merged, not assigned, because the caller passes the same record for both colours.
    if (maxMeasure > out.maxMeasure) out.maxMeasure = maxMeasure;
    out.relaxationSum += wSum;
    out.relaxationCount += wCount;
}

double EqualisingLeakage(double leak, double dt, double hA, double hB, double topB, double sA, double sB) {
    if (leak == 0 || !(sA > 0) || !(sB > 0)) return leak;
    const bool finiteA = std::isfinite(sA), finiteB = std::isfinite(sB);
    if (!finiteA && !finiteB) return leak;
    // An infinite coefficient would turn the formula into NaN, so the finite side stands alone.
    // Otherwise 0.2 and 0.3 give 0.12.
    const double pair = !finiteA ? sB : (!finiteB ? sA : sA * sB / (sA + sB));
    double most;  // m of water over the cell
    if (leak > 0) {
        most = (hB - hA) * pair;
    } else {
        most = (hA - hB) * pair;
        if (hB < topB && finiteA) most = std::min(most, (hA - topB) * sA);
    }
    // Needed because copysign below drops the bound's sign: a negative bound would come back as a
    // flow instead of 0.
    most = std::max(most, 0.0);
    return std::fabs(leak) * dt > most ? std::copysign(most / dt, leak) : leak;
}

bool ThomasSolve(int n, const double* a, double* b, const double* c, double* d, double* x) {
    if (n <= 0) return true;
    for (int i = 0; i + 1 < n; ++i) {
        if (b[i] == 0 || !std::isfinite(b[i])) return false;
        const double m = a[i + 1] / b[i];
        b[i + 1] -= c[i] * m;
        d[i + 1] -= m * d[i];
    }
    // Checked before x is written; b and d are already changed by then.
    if (b[n - 1] == 0 || !std::isfinite(b[n - 1])) return false;
    x[n - 1] = d[n - 1] / b[n - 1];
    // Runs backwards and reads d[i] before storing x[i], which is what lets x and d share one
    // array.
    for (int i = n - 2; i >= 0; --i) x[i] = (d[i] - c[i] * x[i + 1]) / b[i];
    return true;
}
