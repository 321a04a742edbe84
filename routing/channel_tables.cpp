// Channel table construction, Manning iteration, row lookup and the table file.
#include "routing/channel_tables.h"

#include <algorithm>
#include <climits>
#include <cmath>

channelparams ChannelParamsFromValues(const double x[10]) {
    channelparams p;
    // NaN fails the comparison as well, so it takes the default just like zero and negative
    // values.
    auto pick = [](double v, double def) { return v > 0 ? v : def; };
    p.kMain = pick(x[0], 0.01);
    p.kFlood = pick(x[1], 0.01);
    p.widthMain = pick(x[2], 0.1);
    p.widthFlood = pick(x[3], 0.1);
    p.depthMain = pick(x[4], 0.1);
    p.manningMain = pick(x[5], 1.0);
    p.manningFlood = pick(x[6], 1.0);
    p.sqrtSlope = x[7] > 0 ? std::sqrt(x[7]) : 0.0316;
    p.length = pick(x[8], 1.0);
    p.area = pick(x[9], 1e-6);
    return p;
}

// Each pass turns the velocity into an area, depth and hydraulic radius, and those into the next
// velocity. v is both start value and result and must come in above 0: from 0 the area is 0 and
// the result stays 0. With Q = 1, b = 2 and v = 1, the first pass finds h = 0.5 and R = 1/3.
double IterateManningFlow(double Q, double b, double& h, double& R, double& v, double M, double sqrtSlope,
                          double tolerance, int maxIterations) {
    for (int it = 1;; ++it) {
        const double A = v > 0 ? Q / v : 0.0;
        const double hh = A / b;
        double RR = 0, vNew = 0;
        if (2 * hh + b > 0) {
            RR = A / (2 * hh + b);
            vNew = RR > 0 ? std::pow(RR, 0.66667) * M * sqrtSlope : 0.0;
        }
        h = hh;
        R = RR;
        const double old = v;
        v = vNew;
        // The negated comparison also ends the loop when the change is NaN. h and R belong to the
        // velocity before this last update.
        if (it >= maxIterations || !(std::fabs(old - vNew) > tolerance)) return vNew;
    }
}

int wqtable::Row(double flow_mm, double dt) const {
    int row = 1;
    if (step > 0) {
        const double q = 16666.668 / dt * flow_mm;
        // Rounding up picks the ladder row below the flow, because row 1 sits at qmin. With rows
        // at 1, 10 and 100, a flow of 50 gives ln(50)/ln(10) = 1.7 and so row 2. The floor of 1e-7
        // keeps zero and negative flows out of the logarithm.
        const double r = std::ceil(std::log(std::max(q, 1e-7) / qmin) / step);
        // a NaN flow takes the first row rather than an index cast from NaN
        row = !(r >= 1) ? 1 : (r > rows ? rows : static_cast<int>(r));
    }
    return std::min(row, rows);
}

// The order is fixed: travel times set the number of sub-channels, which sets the delays, and the
// longest delay sets the chain length. An error return leaves the table partly filled. The storage
// constants are converted in place, so params must hold hours again before another build.
std::string BuildChannelTable(channelparams& p, const wqladder& ladder, int S, double dt, bool tributary,
                              double factor, int tracers, wqtable& w) {
    const double I = ladder.intervals;
    const int rows = static_cast<int>(std::floor(I)) + 1;
    w.rows = rows;
    w.subintervals = S;
    w.qmin = ladder.qmin;
    w.step = std::log(ladder.qmax / ladder.qmin) / I;
    // Rows count from 1, so the columns need at least rows + 1 entries.
    for (auto* c : {&w.q, &w.q_mm, &w.Q, &w.v, &w.v_m, &w.v_f, &w.t, &w.R_m, &w.R_f, &w.d_m, &w.d_f, &w.floodShare,
                    &w.Q_m, &w.Q_f})
        c->assign(rows + 2, 0.0);
    w.delay.assign(rows + 2, 0);

    // Declared outside the loop, so that each row starts its iteration from the velocity found for
    // the next higher discharge.
    double vm = 1.0;
    for (int r = rows; r >= 1; --r) {
        const double q = std::exp(std::log(ladder.qmax) - (rows - r) * w.step);
        w.q[r] = q;
        w.q_mm[r] = q * 0.0036 * dt / 60;
        double Q = q / 1000 * p.area;
        if (tributary) Q /= factor;
        w.Q[r] = Q;
        double Qm = Q, Qf = 0, df = 0, vf = 0, Rf = 0, dm = 0, Rm = 0;
        IterateManningFlow(Qm, p.widthMain, dm, Rm, vm, p.manningMain, p.sqrtSlope, 0.005, 50);
        if (dm > p.depthMain) {
            // The flood plain needs a start velocity above 0; with 0 the exchange below would be 0
            // and no water would ever spill.
            vf = vm;
            for (int pass = 1; pass <= 50; ++pass) {
                const double dmOld = dm;
                // Moves the main depth halfway to the flood plain's water surface: dm = 3, df = 0
                // and a bank depth of 2 give 2.5.
                const double dmNew = (df + dm + p.depthMain) * 0.5;
                double ex;
                if (dmNew < dmOld) {
                    // The smaller of the two estimates limits the shift. What leaves one part
                    // enters the other, so Qm + Qf stays Q.
                    ex = std::min(p.widthMain * (dmOld - dmNew) * vm, p.widthFlood * (dmOld - dmNew) * vf);
                    Qm -= ex;
                    Qf += ex;
                } else {
                    ex = std::min(p.widthMain * (dmNew - dmOld) * vm, p.widthFlood * (dmNew - dmOld) * vf);
                    Qm += ex;
                    Qf -= ex;
                }
                IterateManningFlow(Qm, p.widthMain, dm, Rm, vm, p.manningMain, p.sqrtSlope, 0.005, 50);
                IterateManningFlow(Qf, p.widthFlood, df, Rf, vf, p.manningFlood, p.sqrtSlope, 0.005, 50);
                if (std::fabs(dm - df - p.depthMain) <= 0.01) break;
            }
        }
        w.v_m[r] = vm;
        w.v_f[r] = vf;
        // Mean weighted by discharge: 8 m3/s at 2 m/s and 2 m3/s at 0.5 m/s give 1.7 m/s.
        w.v[r] = (Qm * vm + Qf * vf) / (Qm + Qf);
        w.R_m[r] = Rm;
        w.R_f[r] = Rf;
        w.d_m[r] = dm;
        w.d_f[r] = df;
        w.floodShare[r] = Qf / (Qm + Qf);
        w.Q_m[r] = Qm;
        w.Q_f[r] = Qf;
        w.t[r] = p.length / w.v[r] / 3600;
        // Catches the infinite time of a zero velocity and the NaN of a zero discharge before the
        // delays are cast to int.
        if (!std::isfinite(w.t[r]) || w.t[r] < 0)
            return "the travel time at " + std::to_string(q) + " l/s/km2 is not finite";
    }

    // Sub-channels: the smallest n >= 2 with t1/n <= t_top/n + dt/60, found directly.
    const double t1 = w.t[1], tTop = w.t[rows], h = dt / 60;
    int n = 1;
    if (t1 > tTop + h) {
        const double guess = std::ceil((t1 - tTop) / h);
        if (!(guess < 1e6)) return "the travel times need more than 1e6 sub-channels";
        // The closed form n >= (t1 - tTop)/h can miss by one through rounding, so the loops test
        // the condition itself from just below the guess. With t1 = 10, tTop = 2.5 and h = 1, the
        // guess is 8, the search starts at 7 and ends at 8.
        n = std::max(2, static_cast<int>(guess) - 1);
        while (n > 2 && t1 / (n - 1) <= tTop / (n - 1) + h) --n;
        while (!(t1 / n <= tTop / n + h)) ++n;
    }
    w.subchannels = n;

    // These sizes must match the strides in Out and Retained, which use subintervals and
    // subchannels; both are set by now.
    w.Qaus.assign(static_cast<size_t>(n + 2) * (S + 2), 0.0);
    w.qvzuq.assign(n + 2, 0.0);
    w.endPos.assign(n + 2, 0);
    w.storage.assign(tracers + 1, std::vector<double>(n + 2, 0.0));
    w.retainedTracer.assign(static_cast<size_t>(tracers + 1) * (n + 2) * (S + 2), 0.0);

    p.kMain = std::exp(-1 / p.kMain);
    p.kFlood = std::exp(-1 / p.kFlood);

    int D = 0;
    for (int r = 1; r <= rows; ++r) {
        // Travel time per sub-channel in whole sub-intervals: 10 h over 8 sub-channels with dt =
        // 60 and S = 5 is 6.25, cut to 6.
        const double d = std::trunc(w.t[r] / n / dt * 60 * S);
        if (!(d < INT_MAX / 4.0)) return "the delay at " + std::to_string(w.q[r]) + " l/s/km2 is beyond int";
        w.delay[r] = static_cast<int>(d);
        D = std::max(D, w.delay[r]);
    }
    w.maxDelay = D;
    for (int r = 1; r <= rows; ++r) {
        // Both flags are only cleared here, so the table must arrive with them true.
        if (w.delay[r] != w.delay[1]) w.uniformDelay = false;
        if (w.floodShare[r] != 0) w.noFlood = false;
    }
    // Multiplied as double, so that a product beyond int is refused before the cast.
    const double e = std::trunc(static_cast<double>(S + D) * n);
    if (!(e < 5e7)) return "the delay chain of the channel needs more than 5e7 elements (400 MB)";
    w.storageElements = static_cast<int>(e);
    return {};
}

namespace {
// Inverse of exp(-1/k): 0.9048 gives back 10 h. A factor that underflowed to 0 has no finite
// logarithm and prints as -9999.
double BackToHours(double f) {
    if (f <= 0) return -9999;
    if (f == 1) return 0;
    return -1 / std::log(f);
}
}  // namespace

// Expects params after BuildChannelTable, since the storage constants are turned back from
// recession factors.
void WriteChannelTableText(FILE* f, const channelparams& p, const wqladder& ladder, const wqtable& w) {
    std::fprintf(f, "input parameters from the control file:\n%s\n", std::string(42, '-').c_str());
    std::fprintf(f, "storage constant mean channel [h] : %7.2f\n", BackToHours(p.kMain));
    std::fprintf(f, "storage constant flood plain [h]  : %7.2f\n", BackToHours(p.kFlood));
    std::fprintf(f, "width of the mean channel [m]     : %7.2f\n", p.widthMain);
    std::fprintf(f, "width of flood plains  [m]        : %7.2f\n", p.widthFlood);
    std::fprintf(f, "depth of mean channel  [m]        : %7.2f\n", p.depthMain);
    std::fprintf(f, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", p.manningMain);
    std::fprintf(f, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", p.manningFlood);
    std::fprintf(f, "slope angle            [1/1]      : %7.4f\n", p.sqrtSlope * p.sqrtSlope);
    std::fprintf(f, "channel length         [m]        : %7.1f\n", p.length);
    std::fprintf(f, "catchment area         [km^2]     : %7.2f\n", p.area);
    std::fprintf(f, "min. spec. discharge   [l/s/km^2] : %7.1f\n", ladder.qmin);
    std::fprintf(f, "max. spec. discharge   [l/s/km^2] : %7.1f\n", ladder.qmax);
    std::fprintf(f, "intervals for w-q-table[-]        : %7.0f\n", static_cast<double>(w.rows));
    std::fprintf(f, "sub-intervals (time)   [-]        : %7d  \n", w.subintervals);
    std::fprintf(f, "number of sub-channels            : %7.0f\n", static_cast<double>(w.subchannels));
    std::fprintf(f, "total number of storage elements  : %7d  \n", w.storageElements + w.subintervals);
    const std::string rule(79, '-');
    std::fprintf(f, "%s\n", rule.c_str());
    std::fprintf(f, "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n");
    std::fprintf(f, "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n");
    std::fprintf(f, "%s\n", rule.c_str());
    // The last column is the main channel's share, so a flood share of 0.2 prints as 0.800.
    for (int r = 1; r <= w.rows; ++r)
        std::fprintf(f, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", r, w.q_mm[r],
                     w.q[r], w.Q[r], w.d_m[r], w.d_f[r], w.v[r], w.v_m[r], w.v_f[r], w.t[r], w.delay[r],
                     1 - w.floodShare[r]);
}
