// The sub-step skeleton shared by all flow-path methods.
#include "lateral/overland_substep.h"

#include <algorithm>
#include <cmath>

#include "framework/parallel_rows.h"

namespace overland {

double InnerStepLength(double T, double P, double minDt, double maxDt) {
    if (!(std::isfinite(P) && P > 0) || T / P >= 2147483648.0) return minDt;
    double dt = T / (std::trunc(T / P) + 1);
    if (dt < minDt) {
        dt = minDt;
    } else if (dt > maxDt) {
        dt = maxDt;
    }
    return dt;
}

void RunOverlandSubstep(const OverlandGrids& g, const Params& p, const std::vector<Friction>& friction, double T,
                        SubstepWork& work, std::vector<TracerGrids>* tracers, const HeadDumpHandler* dump,
                        const InnerStepHook* hook) {
    const bool head = p.method == 6;
    const long cols = g.ncols;
    const size_t cells = static_cast<size_t>(g.nrows + 2) * static_cast<size_t>(g.ncols + 2);
    if (head) work.head.Resize(g.zoneCount, cells, g.nrows);
    work.rowCourant.assign(static_cast<size_t>(g.nrows) + 2, 1e36);
    if (!head) work.cellCase.resize(cells);
    work.rowNonFinite.assign(static_cast<size_t>(g.nrows) + 2, NonFiniteFlow{});
    work.nonFinite = NonFiniteFlow{};
    work.nonFiniteRows = 0;
    const bool withTracers = tracers && !tracers->empty() && !head;
    // Start: the water handed over becomes the surface storage.
    ParallelRows(1, g.nrows, cols, [&](int r) {
        for (int c = 1; c <= g.ncols; ++c) {
            if (!g.Computed(r, c)) continue;
            const double q = g.directflow[r][c];
            if (head) {
                g.h[r][c] = g.z[r][c] + q / 1000;
                g.hOld[r][c] = g.h[r][c];
            } else {
                g.h[r][c] = q / 1000;
            }
            g.S[r][c] = q;
            if (tracers)
                for (TracerGrids& t : *tracers) {
                    t.cW[r][c] = t.cD[r][c] * t.startFactor;
                    t.cS[r][c] = 0;
                    t.cD[r][c] = 0;
                }
            g.directflow[r][c] = 0;
        }
    });
    double dt = p.minDt, dtPrev = p.minDt, elapsed = 0;
    int step = 0, refresh = 0, G = 0;
    while (elapsed < T - p.minDt / 2) {
        if (head) {
            HeadInnerStep(g, p, dt, dtPrev, work.head, dump, step == 0);
        } else {
            const bool keep = step >= 1 && TerrainWeights(p);
            // After the first inner step the step length is known, and each cell limits
            // its outflow right after its velocities (both touch only the cell's own
            // fluxes): one loop instead of two.
            const bool limitHere = step >= 1;
            const double stepDt = dt;
            ParallelRows(1, g.nrows, cols, [&](int r) {
                for (int c = 1; c <= g.ncols; ++c) {
                    if (!g.Computed(r, c)) continue;
                    int8_t& cached = work.cellCase[g.At(r, c)];
                    int cellCase = cached;
                    if (keep) {
                        KeepTerrainWeights(g, r, c, cellCase);
                    } else {
                        double slope, angle;
                        cellCase = CalcFlowDirection(g, p, r, c, slope, angle);
                        CalcOutflows(g, p, r, c, cellCase, step, slope, angle);
                        cached = static_cast<int8_t>(cellCase);
                    }
                    CalcFlowVelocity(g, p, friction[static_cast<size_t>(g.frictionIndex[g.At(r, c)])], r, c, step,
                                     refresh, cellCase, &work.rowNonFinite[static_cast<size_t>(r)]);
                    if (limitHere) LimitOutflow(g, p, r, c, stepDt);
                }
            });
            // Rows in order, so the record kept does not depend on the threads.
            for (int r = 1; r <= g.nrows; ++r) {
                NonFiniteFlow& b = work.rowNonFinite[static_cast<size_t>(r)];
                if (b.row == 0) continue;
                if (work.nonFinite.row == 0) work.nonFinite = b;
                ++work.nonFiniteRows;
                b = NonFiniteFlow{};
            }
        }
        if (step == 0) {
            ParallelRows(1, g.nrows, cols, [&](int r) { work.rowCourant[r] = CourantRow(g, p, r); });
            double P = 1e36;
            for (int r = 1; r <= g.nrows; ++r) P = std::min(P, work.rowCourant[r]);
            dt = InnerStepLength(T, P, p.minDt, p.maxDt);
            G = static_cast<int>(T / dt) + 1;
        }
        if (step == refresh) refresh = step + static_cast<int>(G / (T / p.maxDt));
        ++step;
        if (!head) {
            const double stepDt = dt;
            if (step == 1)
                ParallelRows(1, g.nrows, cols, [&](int r) {
                    for (int c = 1; c <= g.ncols; ++c)
                        if (g.Computed(r, c)) LimitOutflow(g, p, r, c, stepDt);
                });
            const double scale = 1000 * stepDt / (p.cs * p.cs);
            if (withTracers)
                ParallelRows(1, g.nrows, cols, [&](int r) {
                    for (int c = 1; c <= g.ncols; ++c) {
                        if (!g.Computed(r, c)) continue;
                        for (TracerGrids& t : *tracers) {
                            double in = 0;
                            for (int j = 1; j <= 8; ++j) {
                                const int rr = r + kDr[j], cc = c + kDc[j];
                                if (!g.Valid(rr, cc)) continue;
                                const double f = g.flux[rr][cc][Opposite(j)];
                                if (f > 0) in += f * t.cW[rr][cc];
                            }
                            t.inflow[r][c] = in * scale;
                        }
                    }
                });
            ParallelRows(1, g.nrows, cols, [&](int r) {
                for (int c = 1; c <= g.ncols; ++c) {
                    if (!g.Computed(r, c)) continue;
                    GatherInflows(g, p, r, c, stepDt);
                    // What stays of the own water, then the inflow: a cell that sends all
                    // it holds keeps no round-off remainder of its tracer mass.
                    const double S = g.S[r][c], qin = g.qin[r][c];
                    double qout = g.qout[r][c];
                    double keep = S - qout;
                    if (keep < 0) qout = S, keep = 0;
                    double Sn = keep + qin;
                    if (Sn < 0) Sn = 0;
                    const bool river = g.River(r, c);
                    if (withTracers)
                        for (TracerGrids& t : *tracers) {
                            const double mass = t.inflow[r][c] + keep * t.cW[r][c];
                            double cw = Sn > 0 ? mass / Sn : 0.0;
                            if (river) {
                                t.cD[r][c] += cw * Sn;
                                cw = 0;
                            } else {
                                t.cD[r][c] = 0;
                            }
                            t.cW[r][c] = cw;
                        }
                    g.qout[r][c] = qout;
                    if (river) {
                        g.directflow[r][c] += Sn;
                        g.S[r][c] = 0;
                        g.h[r][c] = 0;
                    } else {
                        g.directflow[r][c] = 0;
                        g.S[r][c] = Sn;
                        g.h[r][c] = Sn / 1000;
                    }
                }
            });
        }
        dtPrev = dt;
        elapsed += dt;
        if (hook && *hook) (*hook)(step, dt);
    }
    work.innerSteps = step;
    work.dt = dt;
    // End: the surface water's concentration stays with the storage; river cells'
    // delivered tracer mass becomes a concentration of the delivered water.
    if (tracers)
        ParallelRows(1, g.nrows, cols, [&](int r) {
            for (int c = 1; c <= g.ncols; ++c) {
                if (!g.Computed(r, c)) continue;
                for (TracerGrids& t : *tracers) {
                    t.cS[r][c] = t.cW[r][c];
                    t.cW[r][c] = 0;
                    if (g.River(r, c)) {
                        const double q = g.directflow[r][c];
                        t.cD[r][c] = q > 0 && !head ? t.cD[r][c] / q : 0.0;
                    }
                }
            }
        });
}

}  // namespace overland
