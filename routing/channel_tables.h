// Water-level/discharge tables of river channels: for a logarithmic ladder of
// specific discharges, the rectangular main channel and flood plain flow split
// (Manning), the travel time, the number of sub-channels and the translation delay
// per row, and the routing state of the channel's sub-channels. Pure code: no
// messages, files or OpenMP; errors are returned as a text for the caller.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// The 10 values of a channel after defaults; storage constants in hours until the
// table is built, then their recession factors exp(-1/k).
struct channelparams {
    double kMain = 0.01, kFlood = 0.01;         // h, then recession factor per model step
    double widthMain = 0.1, widthFlood = 0.1;   // m
    double depthMain = 0.1;                     // m
    double manningMain = 1.0, manningFlood = 1.0;  // m^(1/3)/s
    double sqrtSlope = 0.0316;                  // square root of the slope [1/1]
    double length = 1.0;                        // m
    double area = 1e-6;                         // km2
};

// Values as read (in the order above, slope as slope) with the defaults for
// values not greater than 0; the slope's default is the square root itself.
channelparams ChannelParamsFromValues(const double values[10]);

// Ladder of specific discharges shared by all channels of a run.
struct wqladder {
    double qmin = 0, qmax = 0;  // l/s/km2
    double intervals = 0;       // the table has intervals + 1 rows
};

struct wqtable {
    int rows = 0;                                 // I + 1
    double step = 0;                              // ln(qmax/qmin)/I
    double qmin = 0;
    // Columns, rows 1..rows (entry 0 unused).
    std::vector<double> q, q_mm, Q, v, v_m, v_f, t, R_m, R_f, d_m, d_f, floodShare;
    std::vector<double> Q_m, Q_f;                 // discharge of main channel and flood plain [m3/s]
    std::vector<int> delay;                       // sub-intervals per sub-channel
    int subchannels = 1;                          // n
    int maxDelay = 0;                             // D
    int storageElements = 0;                      // (S + D) n
    bool uniformDelay = true;                     // every row has the same delay
    bool noFlood = true;                          // no row spills onto the flood plain
    int subintervals = 1;                         // S

    // Routing state, sub-channels 1..n (n + 2 entries).
    std::vector<int> endPos;                      // last filled chain position
    std::vector<std::vector<double>> storage;     // [tracer][sub-channel]: K (water), concentrations
    std::vector<double> qvzuq;                    // flood share of the last retention
    std::vector<double> Qaus;                     // (n + 2) x (S + 2): last outflow per sub-interval
    // Tracer concentrations of the water each sub-channel's retention holds, per
    // sub-interval: tracers 1..T, (T + 1) x (n + 2) x (S + 2), tracer 0 unused.
    std::vector<double> retainedTracer;

    double& Out(int i, int s) { return Qaus[static_cast<size_t>(i) * (subintervals + 2) + s]; }
    double Out(int i, int s) const { return Qaus[static_cast<size_t>(i) * (subintervals + 2) + s]; }
    double& Retained(int t, int i, int s) {
        return retainedTracer[(static_cast<size_t>(t) * (subchannels + 2) + i) * (subintervals + 2) + s];
    }
    double Retained(int t, int i, int s) const {
        return retainedTracer[(static_cast<size_t>(t) * (subchannels + 2) + i) * (subintervals + 2) + s];
    }
    // Water a sub-channel's retention holds per unit of its last outflow: main channel
    // and flood plain route as one linear recursion with factor c = k_m (1 - P) + k_f P.
    static double HeldPerOutflow(double kMain, double kFlood, double P) {
        const double c = kMain * (1 - P) + kFlood * P;
        return c < 1 ? c / (1 - c) : 0.0;
    }
    // Chain block length per sub-channel: S + D.
    int BlockLength() const { return subintervals + maxDelay; }
    // Row of a flow in mm per model step (dt minutes).
    int Row(double flow_mm, double dt) const;
};

// Rectangular section: solves Q = b h v, v = M R^0.66667 sqrt(S0), R = b h/(b + 2h)
// by fixed-point iteration from v. Stores h and R; returns the last velocity.
double IterateManningFlow(double Q, double b, double& h, double& R, double& v, double M, double sqrtSlope,
                          double tolerance, int maxIterations);

// Builds the table of a channel (params are converted: storage constants become
// recession factors). factor: the description's discharge factor, applied to
// tributary channels. dt in minutes, S sub-intervals, tracers counted without water.
// Returns an empty text on success, else the reason (non-finite travel time, delay
// beyond int).
std::string BuildChannelTable(channelparams& params, const wqladder& ladder, int S, double dt, bool tributary,
                              double factor, int tracers, wqtable& table);

// Writes the table file's body (after the first line).
void WriteChannelTableText(FILE* f, const channelparams& params, const wqladder& ladder, const wqtable& table);
