// The sub-step skeleton shared by all flow-path methods.
#include "lateral/overland_substep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>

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

namespace {

// After the first inner step: the step length from the rows' Courant limits (rows in
// order) and the number of inner steps it gives.
void StepLengthFromCourant(const std::vector<double>& rowCourant, int nrows, double T, const Params& p, double& dt,
                           int& G) {
    double P = 1e36;
    for (int r = 1; r <= nrows; ++r) P = std::min(P, rowCourant[static_cast<size_t>(r)]);
    dt = InnerStepLength(T, P, p.minDt, p.maxDt);
    G = static_cast<int>(T / dt) + 1;
}

// Start of the sub-step in row r: the water handed over becomes the surface storage.
void StartRow(const OverlandGrids& g, bool head, std::vector<TracerGrids>* tracers, int r) {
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
                const double c0 = t.amount ? (q > 0 ? t.cD[r][c] / q : 0.0) : t.cD[r][c];
                t.cW[r][c] = c0 * t.startFactor;
                t.cS[r][c] = 0;
                t.cD[r][c] = 0;
            }
        g.directflow[r][c] = 0;
    }
}

// End of the sub-step in row r: the surface water's tracer stays with the storage (as
// an amount where the silting-up model keeps one); river cells' delivered tracer mass
// becomes a concentration of the delivered water, or stays an amount for a tracer
// handed over as one.
void EndRow(const OverlandGrids& g, std::vector<TracerGrids>& tracers, int r) {
    for (int c = 1; c <= g.ncols; ++c) {
        if (!g.Computed(r, c)) continue;
        for (TracerGrids& t : tracers) {
            t.cS[r][c] = t.storeAmount ? t.cW[r][c] * g.S[r][c] : t.cW[r][c];
            t.cW[r][c] = 0;
            if (g.River(r, c)) {
                const double q = g.directflow[r][c];
                t.cD[r][c] = q > 0 ? (t.amount ? t.cD[r][c] : t.cD[r][c] / q) : 0.0;
            }
        }
    }
}

// Method 6: the head solver's inner steps, each pass a parallel loop of its own.
void HeadSubstep(const OverlandGrids& g, const Params& p, double T, SubstepWork& work,
                 std::vector<TracerGrids>* tracers, const HeadDumpHandler* dump, const InnerStepHook* hook) {
    const long cols = g.ncols;
    const size_t cells = static_cast<size_t>(g.nrows + 2) * static_cast<size_t>(g.ncols + 2);
    work.head.Resize(g.zoneCount, cells, g.nrows);
    ParallelRows(1, g.nrows, cols, [&](int r) { StartRow(g, true, tracers, r); });
    double dt = p.minDt, dtPrev = p.minDt, elapsed = 0;
    int step = 0, refresh = 0, G = 0;
    while (elapsed < T - p.minDt / 2) {
        HeadInnerStep(g, p, dt, dtPrev, work.head, dump, step == 0);
        if (tracers)
            for (TracerGrids& t : *tracers) HeadTracerStep(g, p, dt, work.head, t.cW, t.cD);
        if (step == 0) StepLengthFromCourant(work.head.courant, g.nrows, T, p, dt, G);
        if (step == refresh) refresh = step + static_cast<int>(G / (T / p.maxDt));
        ++step;
        dtPrev = dt;
        elapsed += dt;
        if (hook && *hook) (*hook)(step, dt);
    }
    work.innerSteps = step;
    work.dt = dt;
    if (tracers) ParallelRows(1, g.nrows, cols, [&](int r) { EndRow(g, *tracers, r); });
}

// A row's last busy inner step: written by the row's thread while other threads may
// still read it for the inner step before.
inline void MarkBusy(int& last, int step) { std::atomic_ref<int>(last).store(step, std::memory_order_relaxed); }
inline int BusyStep(int& last) { return std::atomic_ref<int>(last).load(std::memory_order_relaxed); }

// Eight marks at once, one per byte.
inline uint64_t Marks8(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
constexpr uint64_t kEveryByte = 0x0101010101010101ull;
static_assert(kMarkQuiet == 1 && kMarkSilent == 2 && kMarkSettled == 1 && kMarkLevelKept == 2 && kMarkStill == 4 &&
                  kMarkDry == 8 && kMarkOutside == 16,
              "the eight-cell tests below shift the marks by these bit positions");

// The velocity pass with kept terrain weights has nothing to do in any of eight cells:
// each lies outside, or keeps its level and is quiet and dry or still.
inline bool VelocityIdle8(const uint8_t* flow, const uint8_t* store) {
    const uint64_t f = Marks8(flow), s = Marks8(store);
    return ((((s >> 1) & ((s >> 3) | (s >> 2)) & f) | (s >> 4)) & kEveryByte) == kEveryByte;
}

// The storage update has nothing to do in any of eight cells: each lies outside, or is
// settled with itself and its eight neighbours silent (flow rows above, own, below).
inline bool UpdateIdle8(const uint8_t* up, const uint8_t* own, const uint8_t* down, const uint8_t* store) {
    const uint64_t silent = Marks8(up - 1) & Marks8(up) & Marks8(up + 1) & Marks8(own - 1) & Marks8(own) &
                            Marks8(own + 1) & Marks8(down - 1) & Marks8(down) & Marks8(down + 1);
    const uint64_t s = Marks8(store);
    return (((s & (silent >> 1)) | (s >> 4)) & kEveryByte) == kEveryByte;
}

// Methods 1 to 5. All passes of the sub-step run in one parallel region: the threads
// start once, and each pass ends at its loop's barrier. Every thread keeps the same step
// bookkeeping (the inner step from the row minima of the Courant step, the refresh step),
// so no thread waits for another to compute it.
//
// Most cells hold no water in most inner steps. Marks let such a cell skip what
// would write the values it already holds: a quiet cell without water (or a still one)
// keeps its zero velocities and fluxes; a settled cell that sends nothing and whose
// neighbours send nothing keeps its storage, inflow and outflow; the terrain-weight step
// is not repeated while the storage is unchanged; an inner step that wrote nothing ends
// the work of the sub-step. Results are the same bits as without the marks.
void FlowPathSubstep(const OverlandGrids& g, const Params& p, const std::vector<Friction>& friction, double T,
                     SubstepWork& work, std::vector<TracerGrids>* tracers, const InnerStepHook* hook) {
    const bool withTracers = tracers && !tracers->empty();
    const bool terrainWeights = TerrainWeights(p);
    const size_t stride = static_cast<size_t>(g.ncols) + 2;
    uint8_t* const marks = work.flowMarks.data();
    uint8_t* const store = work.storeMarks.data();
    // The border ring sends nothing.
    std::fill(marks, marks + stride, uint8_t{kMarkSilent});
    std::fill(marks + g.At(g.nrows + 1, 0), marks + g.At(g.nrows + 1, 0) + stride, uint8_t{kMarkSilent});
    const int threads = LoopThreads(static_cast<double>(g.nrows) * static_cast<double>(g.ncols));
    RowLoopFailure failure;
    std::exception_ptr hookError;
    bool hookFailed = false;

#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        RegionRowLoops rows(failure, g.ncols);
        rows.For(1, g.nrows, [&](int r) {
            StartRow(g, false, tracers, r);
            // Cells this module does not compute keep their fluxes through the sub-step.
            uint8_t* m = marks + g.At(r, 0);
            uint8_t* st = store + g.At(r, 0);
            m[0] = m[g.ncols + 1] = kMarkSilent;
            st[0] = st[g.ncols + 1] = kMarkOutside;
            for (int c = 1; c <= g.ncols; ++c) {
                if (g.Computed(r, c)) {
                    m[c] = 0;
                    st[c] = g.h[r][c] > 0 ? 0 : kMarkDry;
                    continue;
                }
                st[c] = kMarkOutside;
                const double* fl = g.flux[r][c];
                bool sends = false;
                for (int j = 1; j <= 8; ++j) sends = sends || fl[j] > 0;
                m[c] = sends ? 0 : kMarkSilent;
            }
        });
        double dt = p.minDt, elapsed = 0;
        int step = 0, refresh = 0, G = 0;
        while (!rows.Failed() && !hookFailed && elapsed < T - p.minDt / 2) {
            const bool keep = step >= 1 && terrainWeights;
            // After the first inner step the step length is known, and each cell limits
            // its outflow right after its velocities (both touch only the cell's own
            // fluxes): one pass instead of two.
            const bool limitHere = step >= 1;
            const int thisStep = step, thisRefresh = refresh;
            const double stepDt = dt;
            rows.For(1, g.nrows, [&](int r) {
                NonFiniteFlow bad;
                bool busy = !keep;
                const size_t row = g.At(r, 0);
                const int32_t* const zone = g.zoneIndex.data() + row;
                uint8_t* const flowRow = marks + row;
                uint8_t* const storeRow = store + row;
                int8_t* const caseRow = work.cellCase.data() + row;
                const double* const hRow = g.h[r];
                for (int c = 1; c <= g.ncols;) {
                    if (keep && c + 7 <= g.ncols && VelocityIdle8(flowRow + c, storeRow + c)) {
                        c += 8;
                        continue;
                    }
                    const int end = std::min(c + 8, g.ncols + 1);
                    for (; c < end; ++c) {
                        if (zone[c] <= 0) continue;
                        uint8_t m = flowRow[c];
                        int cellCase = caseRow[c];
                        if (keep) {
                            if (!(storeRow[c] & kMarkLevelKept)) {
                                KeepTerrainWeights(g, r, c, cellCase);
                                storeRow[c] |= kMarkLevelKept;
                                busy = true;
                            }
                        } else {
                            double slope, angle;
                            cellCase = CalcFlowDirection(g, p, r, c, slope, angle);
                            CalcOutflows(g, p, r, c, cellCase, thisStep, slope, angle);
                            caseRow[c] = static_cast<int8_t>(cellCase);
                            storeRow[c] &= ~kMarkLevelKept;
                        }
                        // A quiet cell without water would write its zero velocities and fluxes
                        // again; so would a still one, whose inputs are those that gave them.
                        if ((m & kMarkQuiet) && (!(hRow[c] > 0) || (storeRow[c] & kMarkStill))) continue;
                        busy = true;
                        const Friction& f = friction[static_cast<size_t>(g.frictionIndex[row + c])];
                        const int outcome = CalcFlowVelocity(g, p, f, r, c, thisStep, thisRefresh, cellCase, &bad);
                        if (outcome & kVelocityQuiet) {
                            // Methods 1 and 2 read no other cell's depth: from the same start
                            // velocities (0.1 from a quiet cell) at the same depth they give the
                            // same zeros, unless a non-finite value was met and must be recorded.
                            if (terrainWeights && (m & kMarkQuiet) &&
                                (outcome & (kVelocityRecomputed | kVelocityNonFinite)) == kVelocityRecomputed)
                                storeRow[c] |= kMarkStill;
                            m |= kMarkQuiet | kMarkSilent;
                        } else {
                            m &= ~(kMarkQuiet | kMarkSilent);
                            if (limitHere && !LimitOutflow(g, p, r, c, stepDt)) m |= kMarkSilent;
                        }
                        flowRow[c] = m;
                    }
                }
                if (bad.row != 0) {
                    SubstepWork::RowNonFinite& b = work.rowNonFinite[static_cast<size_t>(r)];
                    if (b.count == 0) b.first = bad, b.step = thisStep;
                    ++b.count;
                }
                if (thisStep == 0) work.rowCourant[r] = CourantRow(g, p, r);
                if (busy) MarkBusy(work.rowBusy[static_cast<size_t>(r)], thisStep);
            });
            if (rows.Failed()) break;
            if (step == 0) {
                StepLengthFromCourant(work.rowCourant, g.nrows, T, p, dt, G);
            }
            if (step == refresh) refresh = step + static_cast<int>(G / (T / p.maxDt));
            ++step;
            const double updateDt = dt;
            if (step == 1)
                rows.For(1, g.nrows, [&](int r) {
                    for (int c = 1; c <= g.ncols; ++c) {
                        if (!g.Computed(r, c)) continue;
                        uint8_t& m = marks[g.At(r, c)];
                        if (m & kMarkQuiet) continue;  // silent already
                        if (LimitOutflow(g, p, r, c, updateDt)) {
                            m &= ~kMarkSilent;
                        } else {
                            m |= kMarkSilent;
                        }
                    }
                });
            const double scale = 1000 * updateDt / (p.cs * p.cs);
            if (withTracers)
                rows.For(1, g.nrows, [&](int r) {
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
            rows.For(1, g.nrows, [&](int r) {
                const size_t row = g.At(r, 0);
                const int32_t* const zone = g.zoneIndex.data() + row;
                const uint8_t* const up = marks + row - stride;
                const uint8_t* const own = marks + row;
                const uint8_t* const down = marks + row + stride;
                uint8_t* const storeRow = store + row;
                bool busy = false;
                for (int c = 1; c <= g.ncols;) {
                    if (!withTracers && c + 7 <= g.ncols && UpdateIdle8(up + c, own + c, down + c, storeRow + c)) {
                        c += 8;
                        continue;
                    }
                    const int end = std::min(c + 8, g.ncols + 1);
                    for (; c < end; ++c) {
                        if (zone[c] <= 0) continue;
                        // Nothing moves in or out, and the last update moved nothing either:
                        // it would write the values the cell holds.
                        if (!withTracers && (storeRow[c] & kMarkSettled) && (own[c] & kMarkSilent) &&
                            (up[c - 1] & up[c] & up[c + 1] & own[c - 1] & own[c + 1] & down[c - 1] & down[c] &
                             down[c + 1] & kMarkSilent))
                            continue;
                        busy = true;
                        GatherInflows(g, p, r, c, updateDt, marks);
                        // What stays of the own water, then the inflow: a cell that sends all
                        // it holds keeps no round-off remainder of its tracer mass.
                        const double S = g.S[r][c], qin = g.qin[r][c];
                        double qout = g.qout[r][c];
                        double keepS = S - qout;
                        if (keepS < 0) qout = S, keepS = 0;
                        double Sn = keepS + qin;
                        if (Sn < 0) Sn = 0;
                        const bool river = g.River(r, c);
                        if (withTracers)
                            for (TracerGrids& t : *tracers) {
                                const double mass = t.inflow[r][c] + keepS * t.cW[r][c];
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
                        const bool settled = qin == 0 && qout == 0 && Sn >= 0;
                        storeRow[c] =
                            static_cast<uint8_t>((settled ? kMarkSettled : 0) | (g.h[r][c] > 0 ? 0 : kMarkDry));
                    }
                }
                if (busy) MarkBusy(work.rowBusy[static_cast<size_t>(r)], thisStep);
            });
            if (rows.Failed()) break;
            elapsed += dt;
            // Nothing was written in this inner step (after the first): no mark changed,
            // so every later one would write nothing either; only the count goes on.
            // Every thread reads the same rows after the barrier: a row of the next inner
            // step can only be marked by a thread that found this one busy.
            if (thisStep >= 1 && !(hook && *hook)) {
                bool idle = true;
                for (int r = 1; r <= g.nrows && idle; ++r) idle = BusyStep(work.rowBusy[static_cast<size_t>(r)]) < thisStep;
                if (idle) {
                    while (elapsed < T - p.minDt / 2) {
                        ++step;
                        elapsed += dt;
                    }
                    break;
                }
            }
            if (hook && *hook) {
#pragma omp master
                {
                    try {
                        (*hook)(step, dt);
                    } catch (...) {
                        hookError = std::current_exception();
                        hookFailed = true;
                    }
                }
#pragma omp barrier
            }
        }
#pragma omp master
        {
            work.innerSteps = step;
            work.dt = dt;
        }
        if (tracers && !hookFailed) rows.For(1, g.nrows, [&](int r) { EndRow(g, *tracers, r); });
    }
    failure.Rethrow();
    if (hookError) std::rethrow_exception(hookError);
    // Rows in order, so the record kept does not depend on the threads: the lowest row of
    // the earliest inner step that met a non-finite value.
    int firstStep = 0;
    for (int r = 1; r <= g.nrows; ++r) {
        const SubstepWork::RowNonFinite& b = work.rowNonFinite[static_cast<size_t>(r)];
        if (b.count == 0) continue;
        if (work.nonFinite.row == 0 || b.step < firstStep) work.nonFinite = b.first, firstStep = b.step;
        work.nonFiniteRows += b.count;
    }
}

}  // namespace

void RunOverlandSubstep(const OverlandGrids& g, const Params& p, const std::vector<Friction>& friction, double T,
                        SubstepWork& work, std::vector<TracerGrids>* tracers, const HeadDumpHandler* dump,
                        const InnerStepHook* hook) {
    const size_t cells = static_cast<size_t>(g.nrows + 2) * static_cast<size_t>(g.ncols + 2);
    work.rowCourant.assign(static_cast<size_t>(g.nrows) + 2, 1e36);
    work.rowNonFinite.assign(static_cast<size_t>(g.nrows) + 2, SubstepWork::RowNonFinite{});
    work.rowBusy.assign(static_cast<size_t>(g.nrows) + 2, -1);
    work.nonFinite = NonFiniteFlow{};
    work.nonFiniteRows = 0;
    if (p.method == 6) {
        HeadSubstep(g, p, T, work, tracers, dump, hook);
        return;
    }
    work.cellCase.resize(cells);
    work.flowMarks.resize(cells);
    work.storeMarks.resize(cells);
    FlowPathSubstep(g, p, friction, T, work, tracers, hook);
}

}  // namespace overland
