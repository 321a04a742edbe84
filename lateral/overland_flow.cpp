// Kernels of the flow-path methods 1 to 5 and the plan curvature. A kernel writes only
// its own cell's weights, velocities and fluxes and reads the neighbours' depths and
// terrain, which no cell changes during that pass.
#include "lateral/overland_flow.h"

#include <algorithm>
#include <cmath>

namespace overland {

namespace {

// Depth used in slopes and drops: methods 1 and 2 follow the terrain alone.
double SlopeDepth(const OverlandGrids& g, const Params& p, int r, int c) {
    return p.method <= 2 ? 0.0 : g.h[r][c];
}

// Angle from the terrain aspect of the four mirrored or real neighbours.
double AspectAngle(double zN, double zE, double zS, double zW, double cs, double& dx, double& dy) {
    // dx is positive where the ground rises to the east, dy where it rises to the north. The
    // result points downhill, clockwise from north: dx = dy gives 180 - 45 + 90 = 225, which is
    // south-west. A zero dx is handled first because it would be the divisor.
    dx = (zE - zW) / (2 * cs);
    dy = (zN - zS) / (2 * cs);
    if (dx == 0) return dy > 0 ? 180.0 : 0.0;
    return 180.0 - std::atan(dy / dx) * kDegreesPerRadian + (dx > 0 ? 90.0 : dx < 0 ? -90.0 : 0.0);
}

// True for +0 (not -0): a value written again as 0 keeps its bits.
inline bool PlusZero(double x) { return x == 0 && !std::signbit(x); }

}  // namespace

// Compares the cell's level with its eight neighbours and takes the steepest descent. A river cell
// leaves at once with slope and angle 0. Case 2 is returned only when all eight neighbours count,
// and CalcFlowVelocity relies on that when it reads the neighbour opposite a flow direction.
int CalcFlowDirection(const OverlandGrids& g, const Params& p, int r, int c, double& slope, double& angle) {
    slope = 0;
    angle = 0;
    if (g.River(r, c)) return 1;
    const double cs = p.cs;
    const double zo = g.z[r][c] + SlopeDepth(g, p, r, c);
    double zn[9] = {};
    bool counts[9] = {};
    bool all = r > 1 && r < g.nrows && c > 1 && c < g.ncols;
    for (int j = 1; j <= 8; ++j) {
        const int rr = r + kDr[j], cc = c + kDc[j];
        counts[j] = g.Counts(rr, cc);
        if (!counts[j]) all = false;
        zn[j] = counts[j] ? g.z[rr][cc] + SlopeDepth(g, p, rr, cc) : 0.0;
    }
    double s[9];
    // Neighbours that do not count get -9999 so that real ones win. If none counts, all eight tie,
    // and the mirrored branch below ends with slope 0 and angle 0.
    for (int j = 1; j <= 8; ++j)
        s[j] = counts[j] ? (zo - zn[j]) / ((j % 2 == 0 ? 1.414 : 1.0) * cs) : -9999.0;
    int best = 1;
    for (int j = 2; j <= 8; ++j)
        if (s[j] > s[best]) best = j;
    // The best direction matches itself, so a real tie starts at 2. The single direction is then
    // ambiguous and the angle comes from the gradient over the four axis neighbours instead.
    int ties = 0;
    for (int j = 1; j <= 8; ++j)
        if (s[j] == s[best]) ++ties;
    slope = s[best];
    angle = (best - 1) * 45.0;
    double dx = 0, dy = 0;
    if (all) {
        if (ties >= 2) angle = AspectAngle(zn[1], zn[3], zn[5], zn[7], cs, dx, dy);
        return 2;
    }
    if (ties >= 2) {
        // Missing axis neighbours mirror the opposite one's terrain, or take the own level.
        double m[9];
        for (int j = 1; j <= 7; j += 2) {
            if (counts[j]) {
                m[j] = zn[j];
                continue;
            }
            const int o = Opposite(j);
            // Continues the gradient in a straight line through the cell: own level 10 and
            // opposite terrain 9 give 11 on the missing side. With both sides missing, the own
            // level makes that axis flat.
            m[j] = counts[o] ? 2 * zo - g.z[r + kDr[o]][c + kDc[o]] : zo;
        }
        const double a = AspectAngle(m[1], m[3], m[5], m[7], cs, dx, dy);
        if (dx != 0 || dy != 0) {
            slope = std::atan(std::sqrt(dx * dx + dy * dy)) * kDegreesPerRadian;
            angle = a;
        } else {
            slope = 0;
            angle = 0;
        }
    }
    return 3;
}

// Fills weights 1 to 8 in one of two ways. An interior cell with a slope gets them from the flow
// angle; other cells, and interior ones whose angle leads nowhere, get them from the drops to
// their neighbours. Velocity level 0 receives the main direction, which CalcFlowVelocity later
// uses to pick the flux it reports.
void CalcOutflows(const OverlandGrids& g, const Params& p, int r, int c, int& cellCase, int step, double slope,
                  double angle) {
    if (cellCase == 1) return;
    double* w = g.weights[r][c];
    double* v = g.vel[r][c];
    double prev[9];
    // The old weights have to be saved before clearing, since the count of unchanged weights at
    // the end compares against them.
    for (int j = 1; j <= 8; ++j) prev[j] = w[j], w[j] = 0;
    const double own = g.z[r][c] + SlopeDepth(g, p, r, c);
    auto drop = [&](int j) {
        const int rr = r + kDr[j], cc = c + kDc[j];
        const double hn = g.Counts(rr, cc) ? SlopeDepth(g, p, rr, cc) : 0.0;
        return own - g.z[rr][cc] - hn;
    };
    bool split = false;
    if (cellCase == 2 && slope != 0) {
        double a = angle;
        // Angles just west of north belong to direction 1: 350 becomes -10, and floor((-10 + 22.5)
        // / 45) is 0. Without the shift they would land in a ninth sector.
        if (a > 337.5) a -= 360;
        const int d = static_cast<int>(std::floor((a + 22.5) / 45));
        w[d + 1] = 1;
        v[0] = d + 1;
        if (p.method == 1 || p.method == 3) {
            // e is the offset from the centre of the 45 degree sector. An angle of 100 gives d =
            // 2, so direction 3 is the main one, e = 10, and the two adjacent directions are 4 and
            // 2.
            const double e = a - 45 * d;
            const double a1 = e * 0.017453, a2 = (45 - std::fabs(e)) * 0.017453;
            const double gc = std::cos(a1);
            int side = e > 0 ? d + 2 : d;
            int other = e > 0 ? d : d + 2;
            // Closes the circle of directions: 0 becomes 8 and 9 becomes 1.
            auto wrap = [](int k) { return k < 1 ? k + 8 : k > 8 ? k - 8 : k; };
            side = wrap(side);
            other = wrap(other);
            double ws = std::fabs(std::sin(a2) * gc), wo = std::fabs(std::cos(a2) * gc), wm = gc;
            if (ws < 1e-4) ws = 0;
            if (wo < 1e-4) wo = 0;
            if (wm < 1e-4) wm = 0;
            const double sum = ws + wo + wm;
            if (sum > 0) ws /= sum, wo /= sum, wm /= sum;
            w[d + 1] = wm;
            // Positive curvature, as in a valley, keeps the flow in the main direction, whose
            // share is scaled back to 1 below. On ridges and planes the adjacent directions take
            // part too.
            if (g.curvature[r][c] <= 0) {
                w[side] = ws;
                w[other] = wo;
            }
        }
        // Directions that lead uphill lose their weight, while a level one (drop 0) keeps it. The
        // remaining weights are then scaled to sum to 1.
        for (int j = 1; j <= 8; ++j)
            if (w[j] != 0 && drop(j) < 0) w[j] = 0;
        double sum = 0;
        for (int j = 1; j <= 8; ++j) sum += w[j];
        if (sum == 0) {
            // With every direction rejected the cell falls through to the drop-based weights. The
            // changed case goes back to the caller, so that CalcFlowVelocity uses the plain drop
            // and not the slope across the cell.
            cellCase = 3;
        } else {
            for (int j = 1; j <= 8; ++j) w[j] /= sum;
            split = true;
        }
    }
    if (!split) {
        for (int j = 1; j <= 8; ++j) {
            if (!g.Valid(r + kDr[j], c + kDc[j])) continue;
            const double x = drop(j);
            // Dividing diagonal drops by the longer distance makes them comparable: 0.14142135 on
            // a diagonal weighs the same as 0.1 along an axis. Drops up to 1e-5 count as level.
            if (x > 1e-5) w[j] = j % 2 == 0 ? x / kDiagonal : x;
        }
        int main = 0;
        // The strict comparison gives a tie to the lowest direction number. main stays 0 in a pit,
        // and all weights are then 0.
        for (int j = 1; j <= 8; ++j)
            if (w[j] > 0 && (main == 0 || w[j] > w[main])) main = j;
        if (p.method == 2 || p.method == 4 || p.method == 5) {
            for (int j = 1; j <= 8; ++j) w[j] = 0;
            if (main) w[main] = 1;
        } else {
            double sum = 0;
            for (int j = 1; j <= 8; ++j) sum += w[j];
            if (sum > 0)
                for (int j = 1; j <= 8; ++j) w[j] /= sum;
        }
        v[0] = main;
    }
    g.velGrid[r][c] = v[0];
    v[9] = g.z[r][c] + g.S[r][c] / 1000;
    // Counts the weights that moved by no more than 0.01. A count of 8 lets CalcFlowVelocity keep
    // its earlier result; step 0 has nothing to compare with, so it stores 0.
    int same = 0;
    if (step >= 1)
        for (int j = 1; j <= 8; ++j)
            if (std::fabs(w[j] - prev[j]) <= 0.01) ++same;
    w[0] = same;
}

void KeepTerrainWeights(const OverlandGrids& g, int r, int c, int cellCase) {
    if (cellCase == 1) return;
    // The full count of 8 is what allows CalcFlowVelocity to skip its work in this step.
    g.weights[r][c][0] = 8;
    g.vel[r][c][9] = g.z[r][c] + g.S[r][c] / 1000;
}

// Cultivation 1 derives the coefficient from residue cover and the product of velocity and depth.
// Cultivation 2 combines the base coefficient with the drag of plant stems, and other values
// return kst unchanged. The result depends on the velocity it helps to determine, which is why
// CalcFlowVelocity calls it inside its iterations.
double CalcFlowResistance(const Params& p, const Friction& f, double v, double d, double sq) {
    if (f.cultivation == 1) {
        const double re = 4000000 * v * d;
        const double* k = re < 20000 ? f.rc1 : f.rc2;
        return 1 / (k[0] * std::pow(100 * f.residue, k[1]) / std::pow(re, k[2]));
    }
    if (f.cultivation != 2) return f.kst;
    const double D = f.stemD, ax = f.cropX, ay = f.cropY;
    // With lambda left at 0, for thin stems or water shallower than cropDepth, the terms in the
    // final formula cancel and the result is kst again, up to rounding. A positive lambda lowers
    // it.
    double lambda = 0;
    if (!(D < 0.001 || d < p.cropDepth)) {
        const double rd = v * D * 1000000;
        const double cd = rd < 800 ? 3.07 * std::pow(rd, -0.168) : rd < 8000 ? 1.0 : rd < 10000 ? 1.2 : f.cwr;
        double I = sq;
        if (cd * sq / (v * v) > 0.04) I = v * v / cd / 25;
        double anl = 50 * D;
        if (anl > p.anlError && p.anlSteps > 0) {
            // Fixed-point iteration from 50 stem diameters, ended by a change within anlError or
            // by anlSteps passes. A start value already within the tolerance is used as it is.
            double previous = 0;
            for (int it = 0; it < p.anlSteps; ++it) {
                anl = 128.9 * cd * D * std::pow(I * anl * 9.8159 / (v * v * 0.5) + 1, -2.14);
                if (std::fabs(anl - previous) <= p.anlError) break;
                previous = anl;
            }
        }
        const double t1 = std::pow(anl / ax, -0.48);
        const double t2 = std::pow(0.24 * std::pow(anl, 0.59) * std::pow(cd * D, 0.41) / ay, 1.1);
        double fr = v / std::sqrt(9.8159 * d);
        // A spacing of at least five diameters keeps the divisor ayp - D positive and A at or
        // below 5 / 4.
        const double ayp = std::max(ay, 5 * D);
        const double A = ayp / (ayp - D);
        // Keeps A * A * A * fr at about 2 / 3 or less; for A = 1.25 that limits fr to about 0.341.
        if (A * A * A * fr > 0.666) fr = 2 / (3 * A * A * A);
        double froude;
        if (fr >= 0.05) {
            froude = 2 / (fr * fr);
        } else {
            // About 800 is 2 / (fr * fr) at fr = 0.05, so the term stops growing for slower flow.
            froude = 799.9999999999999;
            fr = 0.05;
        }
        // Matches 1 - x for the iteration's start value 0.6, so it serves as the result when no
        // steps are allowed.
        double C = 0.4;
        if (p.anlSteps > 0) {
            double x = 0.6, xn = x;
            for (int it = 0; it < p.anlSteps; ++it) {
                xn = (x - A) * 2 * fr / (x * x - 1);
                if (std::fabs(x - xn) <= 1e-4) break;
                x = xn;
            }
            C = 1 - xn;
        }
        lambda = (4 * d * D / (ax * ayp)) * (cd * 1.31 * (1.15 * t1 + 0.5 * t2) + froude * C);
    }
    const double d3 = std::pow(d, 0.3333);
    const double q = 78.5272 / (d3 * (78.5272 / (d3 * f.kst * f.kst) + lambda));
    // The fallback keeps the result positive, and it also catches a q that is not a number.
    return q > 0 ? std::sqrt(q) : 0.001;
}

// For each weighted direction it iterates velocity, depth and friction until they agree, then
// limits the cell's total flux. It needs the weights, case and main direction of CalcOutflows for
// the same cell. When nothing has to be recomputed, the velocities and fluxes of directions 1 to 8
// stay as stored, and only the main flux and the quiet test are renewed.
int CalcFlowVelocity(const OverlandGrids& g, const Params& p, const Friction& f, int r, int c, int step,
                     int refresh, int cellCase, NonFiniteFlow* bad) {
    double* w = g.weights[r][c];
    double* vel = g.vel[r][c];
    double* fl = g.flux[r][c];
    const bool recompute = w[0] < 8 || step == 0 || step == refresh || p.method == 5;
    int outcome = recompute ? kVelocityRecomputed : 0;
    if (recompute) {
        const double cs = p.cs, h = g.h[r][c];
        fl[0] = 0;
        g.fluxGrid[r][c] = 0;
        double qlast = 0;
        const double own = g.z[r][c] + SlopeDepth(g, p, r, c);
        if (!(h > 0)) {
            // A cell without water sends nothing in any direction (most cells, most steps).
            for (int j = 1; j <= 8; ++j) vel[j] = fl[j] = 0;
        } else {
            for (int j = 1; j <= 8; ++j) {
                if (!(w[j] > 0)) {
                    vel[j] = 0;
                    fl[j] = 0;
                    continue;
                }
                // The stored velocity is the starting guess. It must be positive, because the flow
                // depth is found by dividing by the mean velocity.
                if (vel[j] <= 0) vel[j] = 0.1;
                const double R = j % 2 == 0 ? kDiagonal * cs : cs;
                const int rt = r + kDr[j], ct = c + kDc[j];
                const double target = g.z[rt][ct] + (g.Counts(rt, ct) ? SlopeDepth(g, p, rt, ct) : 0.0);
                const double X = own - target;
                double W = X / R;
                // If the own terrain is not above the target level, the slope is taken across the
                // cell, from the opposite neighbour to the target over twice the distance. The
                // opposite neighbour exists because case 2 means that all eight count.
                if (cellCase == 2 && !(g.z[r][c] > target)) {
                    const int o = Opposite(j);
                    const int ro = r + kDr[o], co = c + kDc[o];
                    W = (g.z[ro][co] + SlopeDepth(g, p, ro, co) - target) / (2 * R);
                }
                const double sq = W > 0 ? std::sqrt(W) : 0.0;
                qlast = X * w[j] * 2 * cs * cs / p.maxDt;
                // The second limit is this direction's share of the cell's water spread over
                // maxDt: cs = 10, h = 0.06, weight 0.5 and maxDt = 60 give 0.05 m3/s.
                const double qmax = std::min(qlast, cs * cs * w[j] * h / p.maxDt);
                double v, flux;
                if (p.method == 5) {
                    // The speed limit lets water cross at most a twentieth of the distance in
                    // minDt: 0.5 m/s for 10 m and 1 s.
                    v = std::min(R / (20 * p.minDt), 10 * std::pow(h, 0.66667) * sq);
                    flux = v * R * h;
                } else {
                    double cf = p.concFactor;
                    double d = 0, k = f.kst, vm = vel[j];
                    // Each pass takes the mean of the last two velocities, derives the depth that
                    // carries qmax at that speed, and gets a new velocity from depth and friction.
                    // vo equals v on entry, so the it == 0 test is needed to start the loop.
                    auto iterate = [&](double factor) {
                        double vo = v;
                        for (int it = 0; it < p.velSteps && (it == 0 || std::fabs(vo - v) > p.velError); ++it) {
                            vm = (vo + v) / 2;
                            d = qmax / vm / R * factor;
                            k = CalcFlowResistance(p, f, vm, d, sq);
                            vo = v;
                            v = sq * std::pow(d, 0.66667) * k;
                        }
                    };
                    v = vel[j];
                    iterate(1.0);
                    // Cultivation 3 keeps k at SR_K_ST: the ratio is 1 and needs no power.
                    const double kRatio = k / f.kst;
                    const double shearFactor = kRatio == 1 ? 1.0 : std::pow(kRatio, 1.5);
                    // Once the shear reaches the critical value, the flow is solved again with the
                    // depth multiplied by cf. Otherwise cf becomes 1, because the depth test and
                    // the flux below divide by it.
                    if (g.critShear[r][c] <= d * 9815 * sq * sq * shearFactor && cf > 1) {
                        iterate(cf);
                    } else {
                        cf = 1;
                    }
                    // The flow cannot be deeper than the water present. The depth is then fixed at
                    // the available one, times cf, and only velocity and friction are iterated.
                    if (d / cf > h) {
                        d = h * cf;
                        const double dPow = std::pow(d, 0.66667);  // d is fixed in this loop
                        k = CalcFlowResistance(p, f, v, d, sq);
                        double vn = sq * dPow * k;
                        for (int it = 0; it < p.velSteps && (it == 0 || std::fabs(vn - v) > p.velError); ++it) {
                            k = CalcFlowResistance(p, f, vn, d, sq);
                            v = vn;
                            vn = sq * dPow * k;
                        }
                        v = vn;
                    }
                    // A film thinner than 0.1 mm does not move.
                    if (d < 1e-4) {
                        v = 0;
                        flux = 0;
                    } else {
                        flux = v * R * d / cf;
                    }
                }
                if (!std::isfinite(v) || !std::isfinite(flux)) {
                    // The record has to be taken before v and flux are cleared, or the raw values
                    // would be lost.
                    if (bad && bad->row == 0) *bad = NonFiniteFlow{r, c, j, w[j], v, flux};
                    outcome |= kVelocityNonFinite;
                    v = 0, flux = 0;
                }
                vel[j] = v;
                fl[j] = flux;
                fl[0] += flux;
            }
        }
        g.fluxGrid[r][c] = fl[0];
        if (p.method != 5 && fl[0] > 0) {
            const double K = std::min(qlast, cs * cs * h / p.maxDt) / fl[0];
            // The fluxes shrink by one common factor, so their proportions stay the same.
            if (K < 1) {
                double total = 0;
                for (int j = 1; j <= 8; ++j)
                    if (fl[j] > 0) fl[j] *= K, total += fl[j];
                fl[0] = total;
                g.fluxGrid[r][c] = total;
            }
        }
    }
    const int main = static_cast<int>(vel[0]);
    // Level 0 served as the running total above; from here on it holds the flux of the main
    // direction alone. Code that needs the cell's total outflow has to add levels 1 to 8, as
    // LimitOutflow does.
    fl[0] = main >= 1 && main <= 8 ? fl[main] : 0.0;
    g.fluxGrid[r][c] = fl[0];
    bool quiet = PlusZero(fl[0]);
    for (int j = 1; j <= 8 && quiet; ++j) quiet = PlusZero(vel[j]) && PlusZero(fl[j]);
    return quiet ? outcome | kVelocityQuiet : outcome;
}

// The step is the time water needs to cross one cell size: 10 m at 0.5 m/s allows 20 s. In method
// 6 a velocity of either sign limits it; in the others a direction needs a noticeable weight and a
// positive velocity.
double CourantRow(const OverlandGrids& g, const Params& p, int r) {
    double best = 1e36;
    for (int c = 1; c <= g.ncols; ++c) {
        if (!g.Computed(r, c)) continue;
        const double* v = g.vel[r][c];
        if (p.method == 6) {
            for (int j = 1; j <= 8; ++j)
                if (v[j] != 0) best = std::min(best, std::fabs(p.cs / v[j]));
        } else {
            const double* w = g.weights[r][c];
            for (int j = 1; j <= 8; ++j)
                if (w[j] > 0.0001 && v[j] > 1e-5) best = std::min(best, p.cs / v[j]);
        }
    }
    return best;
}

// Has to be done for the neighbours as well before GatherInflows reads their fluxes; otherwise a
// cell would receive more than its neighbour gives up.
bool LimitOutflow(const OverlandGrids& g, const Params& p, int r, int c, double dt) {
    double* fl = g.flux[r][c];
    double out = 0;
    for (int j = 1; j <= 8; ++j)
        if (fl[j] > 0) out += fl[j];
    if (out == 0) return false;
    // Turns m3/s into mm over the cell: 0.1 m3/s for 60 s on a 10 m cell is 6 m3, or 60 mm. With
    // 30 mm stored, each positive flux is halved.
    const double outMm = out * dt * 1000 / (p.cs * p.cs);
    const double S = g.S[r][c];
    if (outMm > S && outMm > 0) {
        const double f = S > 0 ? S / outMm : 0.0;
        // Starts at level 0 so that the stored main flux stays in line with its direction.
        for (int j = 0; j <= 8; ++j)
            if (fl[j] > 0) fl[j] *= f;
        if (g.fluxGrid[r][c] > 0) g.fluxGrid[r][c] *= f;
        if (f == 0) return false;  // every positive flux became 0
    }
    return true;
}

// What flows in from neighbour j is that neighbour's flux in the opposite direction: the eastern
// neighbour (3) sends through its level 7. The three branches give the same sums and differ only
// in how they reach the cells; those on the grid edge take the last one, which checks the bounds.
void GatherInflows(const OverlandGrids& g, const Params& p, int r, int c, double dt, const uint8_t* marks) {
    double in = 0, out = 0;
    if (marks && r > 1 && r < g.nrows && c > 1 && c < g.ncols) {
        // As below, skipping the cells marked silent: what they would add is not positive.
        constexpr int kOpposite[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};
        const uint8_t* const mark[3] = {marks + g.At(r - 1, 0), marks + g.At(r, 0), marks + g.At(r + 1, 0)};
        const double nodata = g.nodata;
        for (int j = 1; j <= 8; ++j) {
            const int rr = 1 + kDr[j], cc = c + kDc[j];
            // Tested before the zone and flux grids so that a silent neighbour costs one byte
            // read.
            if (mark[rr][cc] & kMarkSilent) continue;
            if (g.ref[r + kDr[j]][cc] != nodata) {
                const double f = g.flux[r + kDr[j]][cc][kOpposite[j]];
                if (f > 0) in += f;
            }
        }
        if (!(mark[1][c] & kMarkSilent)) {
            const double* own = g.flux[r][c];
            for (int j = 1; j <= 8; ++j) {
                const double o = own[j];
                if (o > 0) out += o;
            }
        }
    } else if (r > 1 && r < g.nrows && c > 1 && c < g.ncols) {
        // A cell off the border: every neighbour lies inside the grid, so only the zone
        // grid decides, and the three rows are fetched once. Sums in the same order.
        constexpr int kOpposite[9] = {0, 5, 6, 7, 8, 1, 2, 3, 4};
        double** const flux[3] = {g.flux[r - 1], g.flux[r], g.flux[r + 1]};
        const double* const ref[3] = {g.ref[r - 1], g.ref[r], g.ref[r + 1]};
        const double* own = flux[1][c];
        const double nodata = g.nodata;
        for (int j = 1; j <= 8; ++j) {
            const int rr = 1 + kDr[j], cc = c + kDc[j];
            if (ref[rr][cc] != nodata) {
                const double f = flux[rr][cc][kOpposite[j]];
                if (f > 0) in += f;
            }
            const double o = own[j];
            if (o > 0) out += o;
        }
    } else {
        for (int j = 1; j <= 8; ++j) {
            const int rr = r + kDr[j], cc = c + kDc[j];
            if (g.Valid(rr, cc)) {
                const double f = g.flux[rr][cc][Opposite(j)];
                if (f > 0) in += f;
            }
            const double o = g.flux[r][c][j];
            if (o > 0) out += o;
        }
    }
    const double scale = 1000 / (p.cs * p.cs);
    g.qin[r][c] = in * dt * scale;
    g.qout[r][c] = out * dt * scale;
}

// Works in two passes: the first computes curvature where the full 3 x 3 terrain block is known
// and marks the rest as nodata, the second fills those gaps. CalcOutflows reads the sign to choose
// between spreading and concentrating the flow.
void PrepareBorderAndCurvature(const OverlandGrids& g, const Params& p) {
    const double cs = p.cs, nd = g.nodata;
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (r == 1 || r == g.nrows || c == 1 || c == g.ncols) {
                g.curvature[r][c] = nd;
                continue;
            }
            bool ok = true;
            for (int dr = -1; dr <= 1 && ok; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (g.z[r + dr][c + dc] == nd) ok = false;
            if (!ok) {
                g.curvature[r][c] = nd;
                continue;
            }
            const double Z = g.z[r][c], zN = g.z[r - 1][c], zS = g.z[r + 1][c], zE = g.z[r][c + 1],
                         zW = g.z[r][c - 1];
            const double G = (zE - zW) / (2 * cs), H = (zN - zS) / (2 * cs);
            const double D2 = ((zE + zW) / 2 - Z) / (cs * cs), E2 = ((zN + zS) / 2 - Z) / (cs * cs);
            const double F2 = (g.z[r + 1][c - 1] - g.z[r - 1][c - 1] + g.z[r - 1][c + 1] - g.z[r + 1][c + 1]) /
                              (4 * cs * cs);
            const double den = G * G + H * H;
            // A ridge comes out negative: with cs = 1, centre 10, east and west 9, north 11, south
            // 9 and level diagonals, the result is -2. Without a gradient the divisor would be 0,
            // so the value is set to 0.
            g.curvature[r][c] = den == 0 ? 0.0 : 2 * (E2 * G * G + D2 * H * H - F2 * G * H) / den;
        }
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            if (g.z[r][c] == nd || g.curvature[r][c] != nd) continue;
            double sum = 0;
            int n = 0;
            for (int j = 1; j <= 8; ++j) {
                const int rr = r + kDr[j], cc = c + kDc[j];
                // Cells filled earlier in this pass already count as sources, so the result
                // depends on the scan order. A cell with no usable neighbour stays nodata.
                if (g.Inside(rr, cc) && g.curvature[rr][cc] != nd) sum += g.curvature[rr][cc], ++n;
            }
            if (n > 0) g.curvature[r][c] = sum / n;
        }
}

}  // namespace overland
