// Method 6: conductances, the red-black head sweep, face fluxes and the loss hand-over.
#include "lateral/head_based_flow.h"

#include <algorithm>
#include <cmath>

#include "framework/parallel_rows.h"

namespace overland {

void HeadWork::Resize(int zones, size_t cells, int rows) {
    const size_t z = static_cast<size_t>(zones) + 1;
    before.assign(z, 0);
    after.assign(z, 0);
    riverSum.assign(z, 0);
    loss.assign(z, 0);
    exported.assign(z, 0);
    if (floorCreated.size() != z) floorCreated.assign(z, 0);
    if (dropped.size() != z) dropped.assign(z, 0);
    pass2.assign(cells * 8, 0);
    faceX.assign(cells, 0);
    faceY.assign(cells, 0);
    give.assign(cells, 1);
    giveNext.assign(cells, 1);
    rowChange.assign(static_cast<size_t>(rows) + 2, 0);
    courant.assign(static_cast<size_t>(rows) + 2, 1e36);
    held.assign(cells, 0);
    riverFlux.assign(cells, 0);
    riverAdded.assign(cells, 0);
    velPerFlux.assign(cells * 4, 0);
    sent.assign(cells, 0);
    mixCells.clear();
    mixRowStart.assign(static_cast<size_t>(rows) + 2, 0);
    cSend.assign(cells, 0);
    cSendNext.assign(cells, 0);
    zoneMass.assign(z, 0);
    zoneWater.assign(z, 0);
}

int HeadClass(const OverlandGrids& g, int r, int c) {
    if (!g.Computed(r, c)) return HEAD_NONE;
    if (!g.lake.empty() && g.lake[g.At(r, c)]) return HEAD_RIVER;
    const double d = g.riverDepth[r][c], w = g.riverWidth[r][c];
    if (d == g.nodata || w == g.nodata) return HEAD_LAND;
    if (d > 0 && w > 0) return HEAD_RIVER;
    return HEAD_OTHER;
}

namespace {

// A neighbour takes part in a face: inside, valid, and in the same sub-basin under flow control 3.
bool FaceCounts(const OverlandGrids& g, const Params& p, int r, int c, int rn, int cn) {
    if (!g.Valid(rn, cn)) return false;
    return p.flowControl != 3 || g.ref[rn][cn] == g.ref[r][c];
}

double CellValue(const OverlandGrids& g, int r, int c) {
    const double K = g.manning[r][c];
    return g.River(r, c) ? K : (g.h[r][c] - g.z[r][c]) * K;
}

struct Faces {
    double cN, cE, cS, cW;
};

Faces FaceCoefficients(const OverlandGrids& g, const Params& p, int r, int c) {
    const double dx = CellDx(g, p, r, c), dy = CellDy(g, p, r, c);
    Faces f;
    f.cN = r > 1 ? dx / dy * g.roughY[r - 1][c] : g.roughY[r][c];
    f.cE = dy / dx * g.roughX[r][c];
    f.cS = dx / dy * g.roughY[r][c];
    f.cW = c > 1 ? dy / dx * g.roughX[r][c - 1] : g.roughX[r][c];
    return f;
}

bool AnyFace(const OverlandGrids& g, int r, int c) {
    return (c > 1 && g.roughX[r][c - 1] > 0) || (c < g.ncols && g.roughX[r][c] > 0) ||
           (r > 1 && g.roughY[r - 1][c] > 0) || (r < g.nrows && g.roughY[r][c] > 0);
}

// Effective head of a neighbour seen from cell (r, c) of head H.
double EffectiveHead(const OverlandGrids& g, int r, int c, int rn, int cn, double H) {
    if (!g.Inside(rn, cn)) return H;
    if (HeadClass(g, rn, cn) == HEAD_RIVER) return g.z[r][c];
    const double zn = g.z[rn][cn], hn = g.h[rn][cn];
    if (zn > H) return H + (hn - zn);
    return std::max(g.z[r][c], hn);
}

// Flow [m3/s] through the east (east true) or south face of (r, c) towards (rn, cn),
// positive out of (r, c), from the heads the sweeps left: the land cell's side of the
// face (the west or north cell's when both are land). 0 without a conductance, where
// neither side is a land cell (their heads do not move) or where it is not finite.
double FaceFlow(const OverlandGrids& g, const Params& p, int r, int c, int rn, int cn, bool east) {
    if (!g.Inside(rn, cn) || !((east ? g.roughX[r][c] : g.roughY[r][c]) > 0)) return 0;
    double q = 0;
    if (HeadClass(g, r, c) == HEAD_LAND) {
        const Faces f = FaceCoefficients(g, p, r, c);
        const double H = g.h[r][c];
        q = (east ? f.cE : f.cS) * (H - EffectiveHead(g, r, c, rn, cn, H));
    } else if (HeadClass(g, rn, cn) == HEAD_LAND) {
        const Faces f = FaceCoefficients(g, p, rn, cn);
        const double H = g.h[rn][cn];
        q = -(east ? f.cW : f.cN) * (H - EffectiveHead(g, rn, cn, r, c, H));
    }
    return std::isfinite(q) ? q : 0.0;
}

// The flow through the east or south face of (r, c) as sent: scaled by the share its
// sender gives.
double Sent(const OverlandGrids& g, const HeadWork& w, int r, int c, bool east) {
    const size_t i = g.At(r, c);
    const double q = east ? w.faceX[i] : w.faceY[i];
    const size_t from = q >= 0 ? i : (east ? g.At(r, c + 1) : g.At(r + 1, c));
    return q * w.give[from];
}

struct CellFlows {
    double out = 0;  // the cell's outflows as sent [m3/s]
    double in = 0;   // its inflows as sent
    double wanted = 0;  // its outflows before any limit
};

CellFlows Flows(const OverlandGrids& g, const HeadWork& w, int r, int c) {
    CellFlows f;
    const size_t i = g.At(r, c);
    auto add = [&](double q, double sent, bool outwards) {
        // q: the face's flow, positive in the direction outwards says
        if (q > 0 && outwards) f.wanted += q;
        if (sent > 0) (outwards ? f.out : f.in) += sent;
        else if (sent < 0) (outwards ? f.in : f.out) -= sent;
    };
    add(w.faceX[i], Sent(g, w, r, c, true), true);
    add(w.faceY[i], Sent(g, w, r, c, false), true);
    if (c > 1) add(-w.faceX[g.At(r, c - 1)], -Sent(g, w, r, c - 1, true), true);
    if (r > 1) add(-w.faceY[g.At(r - 1, c)], -Sent(g, w, r - 1, c, false), true);
    return f;
}

// The share of its outflows each cell sends, so that none sends more than it holds at
// the start of the inner step and receives in it. A cell that would end below empty
// sends what it holds and receives; as that lowers what its neighbours receive, the
// passes repeat until no cell ends below empty. After a few passes a cell that still
// would sends only what it held (independent of its inflows), so the passes end. Each
// pass reads the shares of the one before: the same at any thread count.
void LimitOutflows(const OverlandGrids& g, const Params& p, double dt, HeadWork& w) {
    const int kTakeInflows = 8;
    const long cells = g.ncols;
    for (int pass = 0;; ++pass) {
        std::fill(w.rowChange.begin(), w.rowChange.end(), 0.0);
        ParallelRows(1, g.nrows, cells, [&](int r) {
            for (int c = 1; c <= g.ncols; ++c) {
                const size_t i = g.At(r, c);
                w.giveNext[i] = w.give[i];
                const int cls = HeadClass(g, r, c);
                if (cls != HEAD_LAND && cls != HEAD_OTHER) continue;
                const CellFlows f = Flows(g, w, r, c);
                if (!(f.out > 0)) continue;
                const double area = CellDx(g, p, r, c) * CellDy(g, p, r, c);
                const double held = std::max(g.hOld[r][c] - g.z[r][c], 0.0) * area;
                if (held + dt * (f.in - f.out) >= 0) continue;
                const double available = pass < kTakeInflows ? held + dt * f.in : held;
                const double share = std::max(0.0, std::min(w.give[i], available / (dt * f.wanted)));
                if (share < w.give[i]) {
                    w.giveNext[i] = share;
                    w.rowChange[r] = 1;
                }
            }
        });
        std::swap(w.give, w.giveNext);
        bool changed = false;
        for (int r = 1; r <= g.nrows; ++r) changed = changed || w.rowChange[r] != 0;
        if (!changed) break;
    }
}

// Level 0 of a land cell's flux or velocity: the magnitude of the mean faces.
double LandMagnitude(const double* x) {
    const double a = (std::fabs(x[1]) + std::fabs(x[5])) / 2, b = (std::fabs(x[3]) + std::fabs(x[7])) / 2;
    const double s = a * a + b * b;
    return s == 0 ? 0.0 : std::sqrt(s);
}

// The fluxes and velocities of the land cells of row r as the inner step applied them:
// each face's flow as sent, its velocity that of the head flows' unit flux.
void AppliedLandRow(const OverlandGrids& g, const HeadWork& w, int r) {
    for (int c = 1; c <= g.ncols; ++c) {
        if (HeadClass(g, r, c) != HEAD_LAND) continue;
        double* fl = g.flux[r][c];
        double* ve = g.vel[r][c];
        const double* unit = &w.velPerFlux[g.At(r, c) * 4];
        fl[1] = r > 1 ? Sent(g, w, r - 1, c, false) : 0.0;  // into the cell from the north
        fl[3] = c < g.ncols ? Sent(g, w, r, c, true) : 0.0;
        fl[5] = r < g.nrows ? Sent(g, w, r, c, false) : 0.0;
        fl[7] = c > 1 ? Sent(g, w, r, c - 1, true) : 0.0;  // into the cell from the west
        for (int k = 0; k < 4; ++k) ve[2 * k + 1] = fl[2 * k + 1] * unit[k];
        fl[0] = LandMagnitude(fl);
        ve[0] = LandMagnitude(ve);
        g.fluxGrid[r][c] = fl[0];
        g.velGrid[r][c] = ve[0];
    }
}

}  // namespace

void SetupHeadRow(const OverlandGrids& g, const Params& p, int r) {
    for (int c = 1; c <= g.ncols; ++c) {
        if (!g.Computed(r, c)) {
            g.roughX[r][c] = 0;
            g.roughY[r][c] = 0;
            continue;
        }
        double o = CellValue(g, r, c);
        const bool eastCounts = c < g.ncols && FaceCounts(g, p, r, c, r, c + 1);
        const bool southCounts = r < g.nrows && FaceCounts(g, p, r, c, r + 1, c);
        double u = eastCounts ? CellValue(g, r, c + 1) : 0.0;
        double w = southCounts ? CellValue(g, r + 1, c) : 0.0;
        const double H = g.h[r][c];
        if (o <= 0) o = (u > 0 && eastCounts && H < g.h[r][c + 1] && g.manning[r][c] > 0) ? u : 0.0;
        if (u <= 0 && eastCounts) u = (o > 0 && H > g.h[r][c + 1] && g.manning[r][c + 1] > 0) ? o : 0.0;
        if (w <= 0 && southCounts) w = (o > 0 && H > g.h[r + 1][c] && g.manning[r + 1][c] > 0) ? o : 0.0;
        g.roughX[r][c] = o + u > 0 ? 2 * o * u / (o + u) : 0.0;
        g.roughY[r][c] = o + w > 0 ? 2 * o * w / (o + w) : 0.0;
    }
}

double IterateHeadRow(const OverlandGrids& g, const Params& p, int r, int colour, int iteration, double dt,
                      const HeadDumpHandler* dump) {
    double largest = 0;
    for (int c = 1 + ((r + 1 + colour) & 1); c <= g.ncols; c += 2) {
        const int cls = HeadClass(g, r, c);
        if (cls == HEAD_RIVER) {
            g.h[r][c] = g.z[r][c];
            g.hOld[r][c] = g.z[r][c];
            continue;
        }
        if (cls != HEAD_LAND || !AnyFace(g, r, c)) continue;
        const double H = g.h[r][c];
        const double hN = EffectiveHead(g, r, c, r - 1, c, H), hE = EffectiveHead(g, r, c, r, c + 1, H),
                     hS = EffectiveHead(g, r, c, r + 1, c, H), hW = EffectiveHead(g, r, c, r, c - 1, H);
        const Faces f = FaceCoefficients(g, p, r, c);
        const double dx = CellDx(g, p, r, c), dy = CellDy(g, p, r, c);
        const double A = dx * dy / dt + f.cN + f.cE + f.cS + f.cW;
        const double sumP = f.cN * hN + f.cE * hE + f.cS * hS + f.cW * hW;
        const double Hn = A == 0 ? g.z[r][c] : (g.hOld[r][c] * dx * dy / dt + sumP) / A;
        g.h[r][c] = Hn;
        if (!std::isfinite(Hn)) {
            if (dump && *dump) {
                HeadDumpRecord rec{};
                double* v = rec.values;
                auto stencil = [&](gridmatrix m) {
                    const int rr[5] = {r, r - 1, r, r + 1, r}, cc[5] = {c, c, c + 1, c, c - 1};
                    for (int k = 0; k < 5; ++k) *v++ = g.Inside(rr[k], cc[k]) ? m[rr[k]][cc[k]] : -9999.0;
                };
                *v++ = dt;
                stencil(g.z);
                stencil(g.roughX);
                stencil(g.roughY);
                stencil(g.riverDepth);
                stencil(g.riverWidth);
                g.h[r][c] = H;
                stencil(g.h);
                g.h[r][c] = Hn;
                *v++ = Hn;
                const double hs[4] = {hN, hE, hS, hW}, cs[4] = {f.cN, f.cE, f.cS, f.cW};
                *v++ = 0;
                for (double x : hs) *v++ = x;
                *v++ = 0;
                for (double x : cs) *v++ = x;
                *v++ = 0;
                for (int k = 0; k < 4; ++k) *v++ = cs[k] * hs[k];
                const double tail[8] = {dx, dy, H, f.cN + f.cE + f.cS + f.cW, sumP, A, 0, 0};
                for (double x : tail) *v++ = x;
                // An exception must not leave the critical section: carry its code out.
                int code = 0;
#pragma omp critical(pluvo_surface_routing_dump)
                {
                    try {
                        (*dump)(r, c, iteration, rec);
                    } catch (int e) {
                        code = e != 0 ? e : 103;
                    } catch (...) {
                        code = 103;
                    }
                }
                if (code != 0) throw code;
            }
            continue;
        }
        largest = std::max(largest, std::fabs(Hn - H));
    }
    return largest;
}

void UpdateFromHeadLandRow(const OverlandGrids& g, const Params& p, int r, double* velPerFlux) {
    for (int c = 1; c <= g.ncols; ++c) {
        if (HeadClass(g, r, c) != HEAD_LAND) continue;
        double* fl = g.flux[r][c];
        double* ve = g.vel[r][c];
        double* unit = velPerFlux ? velPerFlux + g.At(r, c) * 4 : nullptr;
        if (!AnyFace(g, r, c)) {
            for (int j = 0; j <= 8; ++j) fl[j] = 0, ve[j] = 0;
            if (unit) unit[0] = unit[1] = unit[2] = unit[3] = 0;
            continue;
        }
        const double H = g.h[r][c], d = H - g.z[r][c];
        const double dx = CellDx(g, p, r, c), dy = CellDy(g, p, r, c);
        const Faces f = FaceCoefficients(g, p, r, c);
        // Head and depth of a neighbour as the face sees it.
        auto side = [&](int rn, int cn, double& head, double& depth) {
            if (!g.Inside(rn, cn)) {
                head = H, depth = d;
            } else if (HeadClass(g, rn, cn) == HEAD_RIVER) {
                head = g.z[r][c], depth = 0;
            } else {
                const double hn = g.h[rn][cn], zn = g.z[rn][cn];
                if (zn > H) {
                    head = H + (hn - zn), depth = hn - zn;
                } else if (hn < g.z[r][c]) {
                    head = g.z[r][c], depth = 0;
                } else {
                    head = hn, depth = hn - zn;
                }
            }
        };
        double hN, dN, hE, dE, hS, dS, hW, dW;
        side(r - 1, c, hN, dN);
        side(r, c + 1, hE, dE);
        side(r + 1, c, hS, dS);
        side(r, c - 1, hW, dW);
        const double dropE = c < g.ncols ? H - hE : 0.0, dropS = r < g.nrows ? H - hS : 0.0;
        fl[1] = f.cN * dx * (hN - H) / dy;
        fl[3] = f.cE * dy * dropE / dx;
        fl[5] = f.cS * dx * dropS / dy;
        fl[7] = f.cW * dy * (hW - H) / dx;
        auto velocity = [](double q, double coef, bool edge, double m, double width) {
            return coef == 0 || edge || m == 0 ? 0.0 : q / (m * width);
        };
        ve[1] = velocity(fl[1], f.cN, r == 1, (d + dN) / 2, dx);
        ve[3] = velocity(fl[3], f.cE, c == g.ncols, (d + dE) / 2, dy);
        ve[5] = velocity(fl[5], f.cS, r == g.nrows, (d + dS) / 2, dx);
        ve[7] = velocity(fl[7], f.cW, c == 1, (d + dW) / 2, dy);
        if (unit) {
            unit[0] = velocity(1, f.cN, r == 1, (d + dN) / 2, dx);
            unit[1] = velocity(1, f.cE, c == g.ncols, (d + dE) / 2, dy);
            unit[2] = velocity(1, f.cS, r == g.nrows, (d + dS) / 2, dx);
            unit[3] = velocity(1, f.cW, c == 1, (d + dW) / 2, dy);
        }
        for (int j = 2; j <= 8; j += 2) fl[j] = 0, ve[j] = 0;
        fl[0] = LandMagnitude(fl);
        ve[0] = LandMagnitude(ve);
        g.fluxGrid[r][c] = fl[0];
        g.velGrid[r][c] = ve[0];
    }
}

void UpdateFromHeadRiverRow(const OverlandGrids& g, int r, std::vector<double>& scratch) {
    for (int c = 1; c <= g.ncols; ++c) {
        const int cls = HeadClass(g, r, c);
        if (cls != HEAD_RIVER && cls != HEAD_OTHER) continue;
        double* out = &scratch[g.At(r, c) * 8];
        const int face[4] = {1, 3, 5, 7};
        for (int k = 0; k < 4; ++k) {
            const int j = face[k], rn = r + kDr[j], cn = c + kDc[j];
            double q = 0, v = 0;
            if (g.Valid(rn, cn)) {
                q = g.flux[rn][cn][Opposite(j)];
                v = g.vel[rn][cn][Opposite(j)];
                if (q == g.nodata) q = 0;
            }
            out[k] = q;
            out[4 + k] = v;
        }
    }
}

void CopyRiverRow(const OverlandGrids& g, int r, const std::vector<double>& scratch) {
    for (int c = 1; c <= g.ncols; ++c) {
        const int cls = HeadClass(g, r, c);
        if (cls != HEAD_RIVER && cls != HEAD_OTHER) continue;
        const double* in = &scratch[g.At(r, c) * 8];
        double* fl = g.flux[r][c];
        double* ve = g.vel[r][c];
        for (int k = 0; k < 4; ++k) fl[2 * k + 1] = in[k], ve[2 * k + 1] = in[4 + k];
        for (int j = 2; j <= 8; j += 2) fl[j] = 0, ve[j] = 0;
        auto magnitude = [](const double* x) {
            const double a = std::fabs(x[1]) + std::fabs(x[5]), b = std::fabs(x[3]) + std::fabs(x[7]);
            const double s = a * a + b * b;
            return s == 0 ? 0.0 : std::sqrt(s);
        };
        fl[0] = magnitude(fl);
        ve[0] = magnitude(ve);
        g.fluxGrid[r][c] = fl[0];
        g.velGrid[r][c] = ve[0];
    }
}

void HeadInnerStep(const OverlandGrids& g, const Params& p, double dt, double dtPrev, HeadWork& w,
                   const HeadDumpHandler* dump, bool courantNext) {
    const int Z = g.zoneCount;
    std::fill(w.before.begin(), w.before.end(), 0.0);
    std::fill(w.after.begin(), w.after.end(), 0.0);
    std::fill(w.riverSum.begin(), w.riverSum.end(), 0.0);
    std::fill(w.exported.begin(), w.exported.end(), 0.0);
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const size_t i = g.At(r, c);
            const int k = g.zoneIndex[i];
            if (!k) continue;
            w.before[k] += g.h[r][c] - g.z[r][c];
            const double area = CellDx(g, p, r, c) * CellDy(g, p, r, c);
            w.held[i] = std::max(g.hOld[r][c] - g.z[r][c], 0.0) * area;
        }
    const long cells = g.ncols;
    ParallelRows(1, g.nrows, cells, [&](int r) { SetupHeadRow(g, p, r); });
    for (int i = 1;; ++i) {
        double change = 0;
        for (int colour = 0; colour < 2; ++colour) {
            ParallelRows(1, g.nrows, cells, [&](int r) {
                const double x = IterateHeadRow(g, p, r, colour, i, dt, dump);
                w.rowChange[r] = colour == 0 ? x : std::max(w.rowChange[r], x);
            });
        }
        for (int r = 1; r <= g.nrows; ++r) change = std::max(change, w.rowChange[r]);
        if (i >= p.velSteps || change <= p.velError) break;
    }
    // Fluxes and velocities of the heads the sweeps left: the Courant step and the
    // river cells' shares of the delivery come from them.
    ParallelRows(1, g.nrows, cells, [&](int r) { UpdateFromHeadLandRow(g, p, r, w.velPerFlux.data()); });
    ParallelRows(1, g.nrows, cells, [&](int r) { UpdateFromHeadRiverRow(g, r, w.pass2); });
    ParallelRows(1, g.nrows, cells, [&](int r) {
        CopyRiverRow(g, r, w.pass2);
        if (courantNext) w.courant[r] = CourantRow(g, p, r);
    });
    // The water each cell holds after the inner step, from the face flows.
    ParallelRows(1, g.nrows, cells, [&](int r) {
        for (int c = 1; c <= g.ncols; ++c) {
            const size_t i = g.At(r, c);
            w.faceX[i] = c < g.ncols ? FaceFlow(g, p, r, c, r, c + 1, true) : 0.0;
            w.faceY[i] = r < g.nrows ? FaceFlow(g, p, r, c, r + 1, c, false) : 0.0;
            w.give[i] = 1;
            w.riverFlux[i] = g.flux[r][c][0];
        }
    });
    LimitOutflows(g, p, dt, w);
    ParallelRows(1, g.nrows, cells, [&](int r) {
        for (int c = 1; c <= g.ncols; ++c) {
            const size_t i = g.At(r, c);
            if (!g.zoneIndex[i]) continue;
            const int cls = HeadClass(g, r, c);
            double& H = g.h[r][c];
            w.sent[i] = 0;
            if (cls == HEAD_LAND || cls == HEAD_OTHER) {
                const CellFlows f = Flows(g, w, r, c);
                w.sent[i] = dt * f.out;
                if (f.out == 0 && f.in == 0) {
                    H = g.hOld[r][c];  // nothing moved: the cell keeps its head
                } else {
                    const double area = CellDx(g, p, r, c) * CellDy(g, p, r, c);
                    const double now = std::max(w.held[i] + dt * (f.in - f.out), 0.0);
                    H = g.z[r][c] + now / area;
                }
            }
            H = std::max(H, g.z[r][c]);
            g.S[r][c] = std::max((H - g.z[r][c]) * 1000, 0.0);
            g.hOld[r][c] = H;
        }
    });
    // After sums, river sums and, across sub-basin borders, the net water exchanged
    // (each face once, opposite signs on its two sides); the cells that sent more than
    // they held, for the tracers.
    w.mixCells.clear();
    for (int r = 1; r <= g.nrows; ++r) {
        w.mixRowStart[r] = static_cast<int>(w.mixCells.size());
        for (int c = 1; c <= g.ncols; ++c) {
            const size_t i = g.At(r, c);
            const int k = g.zoneIndex[i];
            if (!k) continue;
            if (w.sent[i] > w.held[i]) w.mixCells.push_back(r), w.mixCells.push_back(c);
            const double dx = CellDx(g, p, r, c), dy = CellDy(g, p, r, c);
            w.after[k] += std::max(g.h[r][c] - g.z[r][c], 0.0);
            if (HeadClass(g, r, c) == HEAD_RIVER) w.riverSum[k] += w.riverFlux[g.At(r, c)] * 1000 * dtPrev / (dx * dy);
            auto face = [&](int rn, int cn, double q) {
                if (!g.Inside(rn, cn) || q == 0) return;
                const int kn = g.zoneIndex[g.At(rn, cn)];
                if (kn == 0 || kn == k) return;
                const double volume = q * dt;  // m3 out of k
                w.exported[k] += volume * 1000 / (dx * dy);
                w.exported[kn] -= volume * 1000 / (CellDx(g, p, rn, cn) * CellDy(g, p, rn, cn));
            };
            face(r, c + 1, Sent(g, w, r, c, true));
            face(r + 1, c, Sent(g, w, r, c, false));
        }
    }
    w.mixRowStart[g.nrows + 1] = static_cast<int>(w.mixCells.size());
    for (int k = 1; k <= Z; ++k) {
        const double raw = (w.before[k] - w.after[k]) * 1000 - w.exported[k];
        w.loss[k] = std::max(0.0, raw);
        // Water moves only between cells: a surface that gains or loses more than
        // rounding without a river to take it is reported at the end of the run.
        const double rounding = 1e-9 * std::max(w.before[k] * 1000, 1.0);
        if (raw < -rounding) w.floorCreated[k] += -raw;
        if (w.riverSum[k] <= 0 && w.loss[k] > rounding) w.dropped[k] += w.loss[k];
    }
    // The delivery to the river cells; the stacks take the flows as applied.
    ParallelRows(1, g.nrows, cells, [&](int r) {
        for (int c = 1; c <= g.ncols; ++c) {
            const size_t i = g.At(r, c);
            const int k = g.zoneIndex[i];
            if (!k) continue;
            w.riverAdded[i] = 0;
            if (HeadClass(g, r, c) == HEAD_RIVER) {
                const double dx = CellDx(g, p, r, c), dy = CellDy(g, p, r, c);
                if (w.riverSum[k] > 0) {
                    w.riverAdded[i] = std::fabs(w.riverFlux[i]) * 1000 * dtPrev / (dx * dy) * w.loss[k] / w.riverSum[k];
                    g.directflow[r][c] += w.riverAdded[i];
                }
            } else {
                g.directflow[r][c] = 0;
            }
        }
        AppliedLandRow(g, w, r);
    });
    ParallelRows(1, g.nrows, cells, [&](int r) { UpdateFromHeadRiverRow(g, r, w.pass2); });
    ParallelRows(1, g.nrows, cells, [&](int r) { CopyRiverRow(g, r, w.pass2); });
}

void HeadTracerStep(const OverlandGrids& g, const Params& p, double dt, HeadWork& w, gridmatrix cW, gridmatrix cD) {
    const long cells = g.ncols;
    // Tracer [m3 x conc] and water [m3] a cell receives through its faces, at the
    // concentrations its neighbours send (from `send`).
    auto received = [&](int r, int c, const std::vector<double>& send, double& mass, double& water) {
        mass = 0, water = 0;
        auto take = [&](double q, size_t from) {
            if (q > 0) mass += q * dt * send[from], water += q * dt;
        };
        if (c < g.ncols) take(-Sent(g, w, r, c, true), g.At(r, c + 1));
        if (r < g.nrows) take(-Sent(g, w, r, c, false), g.At(r + 1, c));
        if (c > 1) take(Sent(g, w, r, c - 1, true), g.At(r, c - 1));
        if (r > 1) take(Sent(g, w, r - 1, c, false), g.At(r - 1, c));
    };
    // The concentration each cell sends: its own, or, where it sends more than it held,
    // its own water mixed with what it receives. The passes read the one before (the
    // same at any thread count) and repeat while a chain of such cells passes water on.
    // Only the cells that sent more than they held (land or other cells) change.
    ParallelRows(1, g.nrows, cells, [&](int r) {
        for (int c = 1; c <= g.ncols; ++c) {
            const size_t i = g.At(r, c);
            w.cSend[i] = w.cSendNext[i] = g.Computed(r, c) ? cW[r][c] : 0.0;
        }
    });
    const int kPasses = 16;
    for (int pass = 0; pass < kPasses && !w.mixCells.empty(); ++pass) {
        std::fill(w.rowChange.begin(), w.rowChange.end(), 0.0);
        ParallelRows(1, g.nrows, cells, [&](int r) {
            for (int j = w.mixRowStart[r]; j < w.mixRowStart[r + 1]; j += 2) {
                const int c = w.mixCells[j + 1];
                const size_t i = g.At(r, c);
                w.cSendNext[i] = w.cSend[i];
                const int cls = HeadClass(g, r, c);
                if (cls != HEAD_LAND && cls != HEAD_OTHER) continue;
                const double sent = w.sent[i];
                double mass, water;
                received(r, c, w.cSend, mass, water);
                if (!(water > 0)) continue;
                const double mixed = cW[r][c] + (sent - w.held[i]) / sent * (mass / water - cW[r][c]);
                if (mixed != w.cSend[i]) {
                    w.cSendNext[i] = mixed;
                    w.rowChange[r] = 1;
                }
            }
        });
        std::swap(w.cSend, w.cSendNext);
        bool changed = false;
        for (int r = 1; r <= g.nrows; ++r) changed = changed || w.rowChange[r] != 0;
        if (!changed) break;
    }
    // What reaches each sub-basin's river cells: their own water and their inflows.
    std::fill(w.zoneMass.begin(), w.zoneMass.end(), 0.0);
    std::fill(w.zoneWater.begin(), w.zoneWater.end(), 0.0);
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c) {
            const size_t i = g.At(r, c);
            const int k = g.zoneIndex[i];
            if (!k || HeadClass(g, r, c) != HEAD_RIVER) continue;
            double mass, water;
            received(r, c, w.cSend, mass, water);
            w.zoneMass[k] += w.held[i] * cW[r][c] + mass;
            w.zoneWater[k] += w.held[i] + water;
        }
    ParallelRows(1, g.nrows, cells, [&](int r) {
        for (int c = 1; c <= g.ncols; ++c) {
            const size_t i = g.At(r, c);
            const int k = g.zoneIndex[i];
            if (!k) continue;
            const int cls = HeadClass(g, r, c);
            if (cls == HEAD_RIVER) {
                if (w.riverAdded[i] > 0 && w.zoneWater[k] > 0) cD[r][c] += w.riverAdded[i] * (w.zoneMass[k] / w.zoneWater[k]);
                cW[r][c] = 0;
                continue;
            }
            if (cls != HEAD_LAND && cls != HEAD_OTHER) continue;
            // What it held and received less what it sent, at the concentrations the
            // receivers counted: mass moves only between cells, also where the passes
            // stopped before the concentrations sent settled.
            const double held = w.held[i], sent = w.sent[i];
            double mass, water;
            received(r, c, w.cSend, mass, water);
            const double massNow = held * cW[r][c] + mass - sent * w.cSend[i];
            const double waterNow = std::max(held + water - sent, 0.0);
            if (waterNow > 0) {
                cW[r][c] = massNow / waterNow;
            } else if (sent > held) {
                // Emptied up to rounding: what stays is received water.
                cW[r][c] = water > 0 ? mass / water : 0.0;
            }
            if (!(g.S[r][c] > 0)) cW[r][c] = 0;
        }
    });
}

}  // namespace overland
