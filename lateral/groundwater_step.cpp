// One groundwater sub-step: leakage between layers, start heads (layer 1 from the
// soil's groundwater table), transmissivities, the point relaxation or line solve of
// every layer, oscillations, flows and the layer-1 storage change handed to the soil.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <utility>
#include <vector>

#include "framework/parallel_rows.h"
#include "lateral/groundwater_module.h"

void gwflowclass::RunTimeStep(long, long, long, long) {
    if (flowControl == 0) return;
    const double dt = SubstepSeconds();
    const int n = config.layers;
    // The tracer statistics hold the values of the model step's last sub-step: the first
    // sub-step of a step opens the step's line (once per step, so that a line is closed
    // for every step), the last one adds its values.
    ++tracerSubstep;
    if (tracerSubstep == 1)
        for (size_t j = 1; j < tracers.size(); ++j)
            for (int k = 1; k <= n; ++k)
                if (tracers[j].statistics[k] && tracers[j].statistics[k]->IsOn()) tracers[j].statistics[k]->ResetStep();
    for (int k = 1; k < n; ++k) ParallelRows(firstRow, lastRow, RowWork(), [&](int r) { LayerLeakageCells(k, r); });
    for (int k = 1; k <= n; ++k) ParallelRows(firstRow, lastRow, RowWork(), [&](int r) { InitLayerHeadsCells(k, r); });
    LimitLeakageToEqualHeads(dt);
    LimitSinks(dt);
    ComputeTransmissivities();

    guardedCells = 0;
    const long hour = currentDate[0];
    const bool logging = !omp_in_parallel() &&
                         (stepMultiple == 0 || (hour + static_cast<long>(hourShift)) % stepMultiple == 0);
    for (int k = 1; k <= n; ++k) {
        gwlayer& L = layers[static_cast<size_t>(k)];
        L.sweeps = 0;
        L.relaxationSum = 0;
        L.relaxationCount = 0;
        L.lastChange = 0;
        if (config.method == 1) PrepareSweep(k, dt);
        for (;;) {
            ++L.sweeps;
            if (config.method == 1) {
                L.lastChange = SorSweep(k);
                if (L.sweeps >= config.maxiter) break;
                if (!(L.lastChange > config.maxError)) break;
            } else if (config.method == 2) {
                L.lastChange = LineSolveSweep(k);
                break;
            } else {
                break;
            }
        }
        CountOscillations(k);
        if (logging && config.method == 1) {
            const double relax =
                config.adaptive ? (L.relaxationCount ? L.relaxationSum / L.relaxationCount : 0) : config.sorParameter;
            *msg << "GWlevel " << k << ", MPI-rank " << processRank << ", Steps " << L.sweeps << " err "
                 << L.lastChange << ", SOR " << relax << ", osc. at " << L.oscillations << " points (av: "
                 << (L.oscillations ? L.oscillationSum / L.oscillations : 0.0) << ", max " << L.oscillationMax
                 << ")" << "[end-entry]";
        }
    }
    ComputeFlows();
    {
        // Layers top down: what a layer's leakage no longer gives, the layer below
        // receives less of.
        std::vector<double> lessFromAbove;
        for (int k = 1; k <= n; ++k) LimitFaces(k, dt, lessFromAbove);
    }

    // Storage change of layer 1 for the soil column [m/s], positive when the head fell.
    {
        const gwlayer& L1 = layers[1];
        ParallelRows(firstRow, lastRow, RowWork(), [&](int r) {
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (!Computed(r, c)) continue;
                baseflow[r][c] = GlacierFraction(r, c) < 1
                                     ? (L1.headStart[r][c] - L1.head[r][c]) * L1.storage[r][c] / dt
                                     : 0.0;
            }
        });
    }

    AddExchangeStatistics();
    // Balances and tracer mixing per layer, then the mixed concentrations are kept.
    constexpr int kBlockRows = 16;
    const int blocks = (lastRow - firstRow + 1 + kBlockRows - 1) / kBlockRows;
    const size_t zoneSlots = static_cast<size_t>(soilZones.count) + 1;
    const int tracerN = static_cast<int>(tracers.size()) - 1;
    for (int k = 1; k <= n; ++k) {
        for (int j = 1; j <= tracerN; ++j) blockRecords[j].assign(zoneSlots * std::max(blocks, 0), zonerecord{});
        ParallelRows(0, blocks - 1, RowWork() * kBlockRows, [&](int b) {
            std::vector<zonerecord*> parts(static_cast<size_t>(tracerN) + 1, nullptr);
            for (int j = 1; j <= tracerN; ++j) parts[j] = blockRecords[j].data() + zoneSlots * b;
            const int r0 = firstRow + b * kBlockRows, r1 = std::min(lastRow, r0 + kBlockRows - 1);
            for (int r = r0; r <= r1; ++r) GroundwaterBalanceCells(k, r, dt, parts.data());
        });
        for (int j = 1; j <= tracerN; ++j) {
            gwtracer& t = tracers[j];
            zonalstatistic* st = t.statistics[k].get();
            if (st && st->IsOn() && tracerSubstep >= substeps)
                for (int b = 0; b < blocks; ++b) st->AddRecords(blockRecords[j].data() + zoneSlots * b);
        }
        gwlayer& L = layers[static_cast<size_t>(k)];
        ParallelRows(firstRow, lastRow, RowWork(), [&](int r) {
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (!InRegion(r, c)) continue;
                if (HasZone(r, c)) {
                    for (int j = 1; j <= tracerN; ++j) tracers[j].conc[k][r][c] = tracers[j].mix[r][c];
                } else {
                    L.head[r][c] = nodata;
                    for (int j = 1; j <= tracerN; ++j) tracers[j].conc[k][r][c] = nodata;
                }
            }
        });
    }

    RefuseBadConcentrations();
    AddBalanceStatistics(dt);
    AddStepValues();

    // Control-point row.
    if (controlActive) {
        const int n6 = 6 * n;
        const int cr = config.controlRow, cc = config.controlColumn;
        ++controlRows;
        long* date = controlDates.data() + 4 * (controlRows - 1);
        date[0] = currentDate[3];
        date[1] = currentDate[2];
        date[2] = currentDate[1];
        date[3] = currentDate[0];
        double* v = controlValues.data() + static_cast<size_t>(n6) * static_cast<size_t>(controlRows - 1);
        for (int k = 1; k <= n; ++k) {
            gridmatrix h = layers[static_cast<size_t>(k)].head;
            double* g = v + 6 * (k - 1);
            g[0] = h[cr][cc];
            g[1] = cr > 1 ? h[cr - 1][cc] : -8888;
            g[2] = cc < ncols ? h[cr][cc + 1] : -8888;
            g[3] = cr < nrows ? h[cr + 1][cc] : -8888;
            g[4] = cc > 1 ? h[cr][cc - 1] : -8888;
            g[5] = baseflow[cr][cc];
        }
        if (controlRows >= controlCapacity) WriteControlPointFluxes();
    }

    if (guardedCells > 0 && warnedStep != stepCounter) {
        warnedStep = stepCounter;
        *msg << "WARNING: in modul " << ModuleName << ": " << guardedCells
             << " cells without storage and without a conducting face (or a zero pivot) kept their heads in this "
                "sub-step"
             << "[end-entry]";
    }
}

void gwflowclass::LayerLeakageCells(int k, int r) {
    const gwlayer& A = layers[static_cast<size_t>(k)];
    const gwlayer& B = layers[static_cast<size_t>(k) + 1];
    for (int c = RowFirst(r); c <= RowLast(r); ++c) {
        if (!InRegion(r, c)) continue;
        if (!HasZone(r, c) || GlacierFraction(r, c) >= 1) {
            A.leakage[r][c] = 0;
            continue;
        }
        const double ha = A.head[r][c], hb = B.head[r][c], tb = B.top[r][c];
        double d;
        if (ha < hb || tb <= hb) {
            d = hb - ha;
        } else {
            d = tb - ha;
            if (d > 0) {
                A.leakage[r][c] = 0;
                continue;
            }
        }
        d = std::clamp(d, -1.0, 1.0);
        A.leakage[r][c] = d * A.kolmation[r][c];
    }
}

void gwflowclass::InitLayerHeadsCells(int k, int r) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    for (int c = RowFirst(r); c <= RowLast(r); ++c) {
        if (!Computed(r, c) || GlacierFraction(r, c) >= 1) continue;
        L.headPrevStart[r][c] = L.headStart[r][c];
        if (k == 1) {
            const double d = gwDistance[r][c];
            double h = dem[r][c] + d;
            if (config.pondPresent && std::fabs(d) < 0.001) h += pond[r][c] / 1000.0;
            else if (siltingUp && siltingUp[r][c] > 0 && std::fabs(d) < 0.001) h += siltingUp[r][c] / 1000.0;
            L.head[r][c] = L.headIter[r][c] = L.headStart[r][c] = h;
        } else {
            L.headIter[r][c] = L.headStart[r][c] = L.head[r][c];
        }
        // Layer 1's tracer is the soil's, which decays there.
        for (size_t j = 1; j < tracers.size() && k > 1; ++j)
            if (tracers[j].radioactive) tracers[j].conc[k][r][c] *= tracers[j].decayFactor;
    }
}

double gwflowclass::EffectiveThickness(int k, int r, int c) const {
    const double M = layers[static_cast<size_t>(k)].thickness[r][c];
    if (k != 1) return M;
    if (frozenGround) {
        const double f = frozenGround[r][c];
        return f > nodata ? std::max(0.0, M - f * config.frozenDepthScaling) : M;
    }
    if (thawDepth) {
        const double t = thawDepth[r][c];
        return t > nodata ? std::min(M, -t) : M;
    }
    return M;
}

void gwflowclass::ComputeTransmissivities() {
    for (int k = 1; k <= config.layers; ++k)
        ParallelRows(firstRow, lastRow, RowWork(), [&](int r) { ComputeTransmissivitiesCells(k, r); });
}

void gwflowclass::ComputeTransmissivitiesCells(int k, int r) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    const bool zoneBorders = flowControl == 3;
    // Saturated thickness: strict test (below top + 0.01 m) or, for P in x, at or below.
    auto saturated = [&](int rr, int cc, bool inclusive) {
        const double h = L.head[rr][cc], top = L.top[rr][cc];
        const bool partly = inclusive ? h <= top + 0.01 : h < top + 0.01;
        return partly ? h - top + EffectiveThickness(k, rr, cc) : L.thickness[rr][cc];
    };
    for (int c = RowFirst(r); c <= RowLast(r); ++c) {
        const double gP = GlacierFraction(r, c);
        if (!Computed(r, c) || gP >= 1) {
            L.tx[r][c] = L.ty[r][c] = 0;
            continue;
        }
        const double hP = L.head[r][c];
        for (int dir = 0; dir < 2; ++dir) {
            const int qr = dir == 0 ? r : r + 1, qc = dir == 0 ? c + 1 : c;
            gridmatrix K = dir == 0 ? L.kx : L.ky;
            double& T = dir == 0 ? L.tx[r][c] : L.ty[r][c];
            const bool inside = qr <= nrows && qc <= ncols;
            if (!inside) {
                T = 0;
                continue;
            }
            const bool valid =
                HasZone(qr, qc) && !(zoneBorders && zoneGrid[qr][qc] != zoneGrid[r][c]);
            const double bP = saturated(r, c, dir == 0);
            const double tP = gP == 0 ? bP * K[r][c] : 0.0;
            double tQ = 0, hQ = 0, gQ = 0;
            if (valid) {
                gQ = glacier && glacier[qr] ? glacier[qr][qc] : 0;
                if (gQ < 0) gQ = 0;
                hQ = L.head[qr][qc];
                if (gQ == 0) tQ = saturated(qr, qc, false) * K[qr][qc];
            }
            double A = tP, B = tQ;
            if (tP <= 0) {
                if (tQ > 0 && hQ > hP && K[r][c] > 0 && gP == 0) A = B = tQ;
                else A = 0, B = tQ;
            }
            if (B <= 0 && valid) {
                if (A > 0 && hP > hQ && K[qr][qc] > 0 && gQ <= 0) B = A;
                else B = 0;
            }
            T = A + B > 0 ? 2 * A * B / (A + B) : 0.0;
        }
    }
}

void gwflowclass::ComputeFlows() {
    for (int k = 1; k <= config.layers; ++k)
        ParallelRows(firstRow, lastRow, RowWork(), [&](int r) { ComputeFlowsCells(k, r); });
}

void gwflowclass::ComputeFlowsCells(int k, int r) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    for (int c = RowFirst(r); c <= RowLast(r); ++c) {
        if (!InRegion(r, c)) continue;
        if (!HasZone(r, c) || GlacierFraction(r, c) >= 1) {
            L.flowX[r][c] = L.flowY[r][c] = 0;
            continue;
        }
        const double h = L.head[r][c];
        if (c == ncols) L.flowX[r][c] = 0;
        else if (!HasZone(r, c + 1)) L.flowX[r][c] = nodata;
        else if (GlacierFraction(r, c + 1) >= 1) L.flowX[r][c] = 0;
        else L.flowX[r][c] = (h - L.head[r][c + 1]) * L.kx[r][c] / Dx(r, c);
        if (r == nrows) L.flowY[r][c] = 0;
        else if (!HasZone(r + 1, c)) L.flowY[r][c] = nodata;
        else if (GlacierFraction(r + 1, c) >= 1) L.flowY[r][c] = 0;
        else L.flowY[r][c] = (h - L.head[r + 1][c]) * L.ky[r][c] / Dy(r, c);
    }
}

void gwflowclass::ApplyFixedHeads(int k) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    ParallelRows(firstRow, lastRow, RowWork(), [&](int r) {
        double *h = L.head[r], *hs = L.headStart[r], *hps = L.headPrevStart[r];
        const double* fix = L.fixH[r];
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            const bool solved = HasZone(r, c) && InRegion(r, c) && GlacierFraction(r, c) < 1;
            const bool fixed = solved && fix[c] != nodata;
            if (fixed) h[c] = hs[c] = hps[c] = fix[c];
            work.kind[work.At(r, c)] = !solved ? GW_SKIP : (fixed ? GW_FIXED : GW_FREE);
        }
    });
}

void gwflowclass::PrepareSweep(int k, double dt) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    if (work.nrows != nrows || work.ncols != ncols) work.Resize(nrows, ncols);
    ApplyFixedHeads(k);
    const double alpha = config.alpha;
    const gridmatrix leakUp = k > 1 ? layers[static_cast<size_t>(k) - 1].leakage : nullptr;
    long guarded = 0;
    std::vector<long> rowGuarded(static_cast<size_t>(nrows) + 1, 0);
    ParallelRows(firstRow, lastRow, RowWork(), [&](int r) {
        long g = 0;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            const size_t i = work.At(r, c);
            if (work.kind[i] != GW_FREE) continue;
            const double dx = Dx(r, c), dy = Dy(r, c), A = dx * dy;
            const double cN = r > 1 ? dx / dy * L.ty[r - 1][c] : 0.0;
            const double cS = dx / dy * L.ty[r][c];
            const double cW = c > 1 ? dy / dx * L.tx[r][c - 1] : 0.0;
            const double cE = dy / dx * L.tx[r][c];
            const double C = cN + cS + cW + cE;
            const double hs = L.headStart[r][c], top = L.top[r][c];
            const double S = SolverStorage(k, r, c);
            double R = S / dt * hs + (k < config.layers ? L.leakage[r][c] : 0.0) - (leakUp ? leakUp[r][c] : 0.0);
            if (L.fixQApplied[r][c] > nodata) R += L.fixQApplied[r][c];
            const double den = alpha * C + S * A / dt;
            if (!(den > 0) || !std::isfinite(den)) {
                work.kind[i] = GW_GUARDED;
                ++g;
                continue;
            }
            double sumStart = 0;
            if (alpha != 1.0) {
                if (cN != 0) sumStart += cN * L.headStart[r - 1][c];
                if (cS != 0) sumStart += cS * L.headStart[r + 1][c];
                if (cW != 0) sumStart += cW * L.headStart[r][c - 1];
                if (cE != 0) sumStart += cE * L.headStart[r][c + 1];
            }
            work.r0[i] = (R * A + (1 - alpha) * (sumStart - C * hs)) / den;
            work.aN[i] = alpha * cN / den;
            work.aS[i] = alpha * cS / den;
            work.aW[i] = alpha * cW / den;
            work.aE[i] = alpha * cE / den;
            work.kind[i] = top <= hs ? GW_CONFINED : GW_FREE;
        }
        rowGuarded[static_cast<size_t>(r)] = g;
    });
    for (long g : rowGuarded) guarded += g;
    guardedCells += guarded;
}

double gwflowclass::SorSweep(int k) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    const int rows = lastRow - firstRow + 1;
    std::vector<gwrowresult> results(static_cast<size_t>(std::max(rows, 0)));
    const bool threads = Threaded();
    for (int colour = 0; colour < 2; ++colour) {
#pragma omp parallel for schedule(runtime) if (threads)
        for (int r = firstRow; r <= lastRow; ++r)
            SorRowColour(work, r, RowFirst(r), RowLast(r), colour, L.head, L.headIter, config.sorParameter,
                         config.adaptive, results[static_cast<size_t>(r - firstRow)]);
    }
    // Merged in row order: the same sums at any thread count.
    double change = 0, wSum = 0;
    long wCount = 0;
    for (const gwrowresult& x : results) {
        change = std::max(change, x.maxMeasure);
        wSum += x.relaxationSum;
        wCount += x.relaxationCount;
    }
    L.relaxationSum = wSum;
    L.relaxationCount = wCount;
    return change;
}

long gwflowclass::LineSolveRow(int k, int r, double dt, double* aW, double* diag, double* aE, double* rhs,
                               double* kind, double& change) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    const bool zoneBorders = flowControl == 3;
    const int first = RowFirst(r), last = RowLast(r);
    const gridmatrix h = L.head, hs = L.headStart;
    const double* tx = L.tx[r];
    const double* ty = L.ty[r];
    const double* tyN = r > 1 ? L.ty[r - 1] : nullptr;
    const double* fixH = L.fixH[r];
    const double* fixQ = L.fixQApplied[r];
    // Leakage from the layer below into this one, and from this one into the layer above
    // (null rows: no such layer): sources and sinks of the sub-step, as in the relaxation.
    const double* leakIn = k < config.layers ? L.leakage[r] : nullptr;
    const double* leakOut = k > 1 ? layers[static_cast<size_t>(k) - 1].leakage[r] : nullptr;
    const double invDt = 1.0 / dt;
    // Row pointers of the grids read per cell (null rows: absent grid or outside).
    double* hr = h[r];
    double* hsr = hs[r];
    double* hpsr = L.headPrevStart[r];
    const double* hsN = r > 1 ? hs[r - 1] : nullptr;
    const double* hsS = r < nrows ? hs[r + 1] : nullptr;
    // Every row sets the head, start head and previous start head of its own fixed-head
    // cells; the start heads of the rows above and below are read as their fixed heads
    // where they have one, so no row reads what another thread writes, and no extra pass
    // over the grid sets them first.
    const int rn = r - 1, rs = r + 1;
    const double* fixN = rn >= firstRow && rn >= 1 ? L.fixH[rn] : nullptr;
    const double* fixS = rs <= lastRow && rs <= nrows ? L.fixH[rs] : nullptr;
    const int fixN0 = fixN ? RowFirst(rn) : 1, fixN1 = fixN ? RowLast(rn) : 0;
    const int fixS0 = fixS ? RowFirst(rs) : 1, fixS1 = fixS ? RowLast(rs) : 0;
    auto startNorth = [&](int cc) {
        return cc >= fixN0 && cc <= fixN1 && fixN[cc] != nodata ? fixN[cc] : hsN[cc];
    };
    auto startSouth = [&](int cc) {
        return cc >= fixS0 && cc <= fixS1 && fixS[cc] != nodata ? fixS[cc] : hsS[cc];
    };
    const double* zr = zoneGrid[r];
    const double* mr = mpiRegions ? mpiRegions[r] : nullptr;
    const double* gr = glacier ? glacier[r] : nullptr;
    const double* Sr = L.storage[r];
    const double* dxr = cellSizeX ? cellSizeX[r] : nullptr;
    const double* dyr = cellSizeY ? cellSizeY[r] : nullptr;
    const double* dyN = cellSizeY && r > 1 ? cellSizeY[r - 1] : nullptr;
    const double* dyS = cellSizeY && r < nrows ? cellSizeY[r + 1] : nullptr;
    const double cs = cellsize, invCs = 1.0 / cellsize, invCs2 = invCs * invCs;
    const double rank = processRank;
    long guarded = 0;
    // Kinds of the row's cells: 0 inactive, 1 fixed head, 2 isolated, 3 free.
    constexpr double INACTIVE = 0, FIXED = 1, ISOLATED = 2, FREE = 3;
    for (int c = first; c <= last; ++c) {
        const bool active = (!mr || mr[c] == rank) && zr[c] > nodata && (!gr || gr[c] < 1);
        const bool isolated = tx[c] <= 0 && ty[c] <= 0 && (c == 1 || tx[c - 1] <= 0) && (!tyN || tyN[c] <= 0);
        const bool fixed = fixH[c] != nodata;
        if (fixed) hr[c] = hsr[c] = hpsr[c] = fixH[c];
        // An isolated cell stores its sources: the fixed flux, and in an active cell the
        // leakage.
        double source = isolated && fixQ[c] > nodata ? fixQ[c] : 0.0;
        const bool leaks = isolated && active && !fixed && ((leakIn && leakIn[c] != 0) || (leakOut && leakOut[c] != 0));
        if (leaks) source += (leakIn ? leakIn[c] : 0.0) - (leakOut ? leakOut[c] : 0.0);
        if ((isolated && fixQ[c] > nodata) || leaks) {
            const double S = Sr[c];
            if (S != 0 && std::isfinite(S)) hr[c] += source * dt / S;
            else ++guarded;
        }
        kind[c] = !active ? INACTIVE : (fixed ? FIXED : (isolated ? ISOLATED : FREE));
    }
    // Segments of coupled free cells; the coefficient of a neighbour is 0 exactly where
    // its interface transmissivity is (outside, no zone data, glacier, zone border).
    int c = first;
    while (c <= last) {
        if (kind[c] != FREE) {
            ++c;
            continue;
        }
        int e = c;
        while (e + 1 <= last && kind[e + 1] == FREE && !(zoneBorders && zr[e + 1] != zr[c])) ++e;
        const int n = e - c + 1;
        for (int j = 0; j < n; ++j) {
            const int cc = c + j;
            const double dx = dxr ? dxr[cc] : cs, dy = dyr ? dyr[cc] : cs, S = Sr[cc];
            double west = 0, east = 0, qN = 0, qS = 0;
            if (cc > 1 && tx[cc - 1] > 0) west = dxr ? tx[cc - 1] / dxr[cc - 1] : tx[cc - 1] * invCs;
            if (cc < ncols && tx[cc] > 0) east = dxr ? tx[cc] / dxr[cc + 1] : tx[cc] * invCs;
            if (dyr) {
                if (tyN && tyN[cc] > 0) qN = tyN[cc] * (hsr[cc] - startNorth(cc)) / (dy * (dyN ? dyN[cc] : cs));
                if (hsS && ty[cc] > 0) qS = ty[cc] * (startSouth(cc) - hsr[cc]) / (dy * (dyS ? dyS[cc] : cs));
            } else {
                // Square cells of the model size: no division per cell.
                if (tyN && tyN[cc] > 0) qN = tyN[cc] * (hsr[cc] - startNorth(cc)) * invCs2;
                if (hsS && ty[cc] > 0) qS = ty[cc] * (startSouth(cc) - hsr[cc]) * invCs2;
            }
            double q = fixQ[cc] > nodata ? fixQ[cc] : 0.0;
            if (leakIn) q += leakIn[cc];
            if (leakOut) q -= leakOut[cc];
            const double storage = S * invDt;
            diag[j] = -dx * storage - west - east;
            rhs[j] = dx * (-storage * hr[cc] - qS + qN - q);
            // Fixed or other-region neighbours at the segment's ends are known values.
            if (j == 0 && west != 0 && (fixH[cc - 1] != nodata || !InRegion(r, cc - 1))) {
                rhs[j] -= west * hr[cc - 1];
                west = 0;
            }
            if (j == n - 1 && east != 0 && (fixH[cc + 1] != nodata || !InRegion(r, cc + 1))) {
                rhs[j] -= east * hr[cc + 1];
                east = 0;
            }
            aW[j] = j == 0 ? 0.0 : west;
            aE[j] = j == n - 1 ? 0.0 : east;
        }
        // The solution replaces the right-hand side.
        if (ThomasSolve(n, aW, diag, aE, rhs, rhs)) {
            double* hseg = hr + c;
            double largest = change;  // kept in a register, not in the caller's memory
            for (int j = 0; j < n; ++j) {
                largest = std::max(largest, std::fabs(rhs[j] - hseg[j]));
                hseg[j] = rhs[j];
            }
            change = largest;
        } else {
            guarded += n;
        }
        c = e + 1;
    }
    return guarded;
}

double gwflowclass::LineSolveSweep(int k) {
    const double dt = SubstepSeconds();
    const int rows = lastRow - firstRow + 1;
    std::vector<double> changes(static_cast<size_t>(std::max(rows, 0)), 0.0);
    std::vector<long> guarded(static_cast<size_t>(std::max(rows, 0)), 0);
    const bool threads = Threaded();
    const size_t m = static_cast<size_t>(ncols) + 1;
#pragma omp parallel if (threads)
    {
        // Five work arrays per thread for the whole sweep.
        std::vector<double> buf(5 * m);
        double *aW = buf.data(), *diag = aW + m, *aE = diag + m, *rhs = aE + m, *kind = rhs + m;
#pragma omp for schedule(runtime)
        for (int r = firstRow; r <= lastRow; ++r) {
            const size_t i = static_cast<size_t>(r - firstRow);
            guarded[i] = LineSolveRow(k, r, dt, aW, diag, aE, rhs, kind, changes[i]);
        }
    }
    double change = 0;
    for (size_t i = 0; i < changes.size(); ++i) {
        change = std::max(change, changes[i]);
        guardedCells += guarded[i];
    }
    return change;
}

long gwflowclass::CountOscillations(int k) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    const double e = config.maxError;
    long count = 0;
    double sum = 0, mx = 0;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (!Computed(r, c)) continue;
            const double d1 = L.headStart[r][c] - L.headPrevStart[r][c];
            const double d2 = L.head[r][c] - L.headStart[r][c];
            if ((d1 > e && d2 < -e) || (d1 < -e && d2 > e)) {
                ++count;
                sum += std::fabs(d2);
                if (std::fabs(d2) > mx) mx = std::fabs(d2);
            }
        }
    L.oscillations = count;
    L.oscillationSum = sum;
    L.oscillationMax = mx;
    return count;
}

double gwflowclass::HeldMetres(int k, int r, int c) const {
    constexpr double unlimited = std::numeric_limits<double>::infinity();
    if (k == 1) return drainable[r][c] > nodata ? DrawableMetres(drainable[r][c]) : unlimited;
    const gwlayer& L = layers[static_cast<size_t>(k)];
    const double M = L.thickness[r][c], Sk = L.storage[r][c], hs = L.headStart[r][c], top = L.top[r][c];
    if (!(M > nodata) || !(Sk > nodata) || !(top > nodata)) return unlimited;
    const double base = top - M, S = SolverStorage(k, r, c);
    double held = (hs - base) * S;
    // Confined at the start: the solver stores with S[k] all sub-step, also below the top,
    // where the cell holds its unconfined coefficient's water.
    if (hs >= top) {
        const double unconfined = config.method == 1 ? layers[1].storage[r][c] : Sk;
        held = std::min(held, (hs - top) * Sk + M * std::min(Sk, unconfined));
    }
    return DrawableMetres(std::max(held, 0.0) * 1000.0);
}

void gwflowclass::LimitLeakageToEqualHeads(double dt) {
    const int n = config.layers;
    if (n < 2) return;
    constexpr double fixedHead = std::numeric_limits<double>::infinity();
    ParallelRows(firstRow, lastRow, RowWork(), [&](int r) {
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (!Computed(r, c) || GlacierFraction(r, c) >= 1) continue;
            // Head and storage coefficient of layer k in this sub-step; a layer between
            // two others offers each face half its storage.
            auto head = [&](int k) {
                const gwlayer& L = layers[static_cast<size_t>(k)];
                return L.fixH[r][c] != nodata ? L.fixH[r][c] : L.headStart[r][c];
            };
            auto storage = [&](int k) {
                if (layers[static_cast<size_t>(k)].fixH[r][c] != nodata) return fixedHead;
                const double S = SolverStorage(k, r, c);
                return k > 1 && k < n ? S / 2 : S;
            };
            for (int k = 1; k < n; ++k) {
                double& leak = layers[static_cast<size_t>(k)].leakage[r][c];
                if (leak == 0) continue;
                leak = EqualisingLeakage(leak, dt, head(k), head(k + 1), layers[static_cast<size_t>(k) + 1].top[r][c],
                                         storage(k), storage(k + 1));
            }
        }
    });
}

void gwflowclass::LimitSinks(double dt) {
    const int n = config.layers;
    gwlayer& L = layers[1];
    ParallelRows(firstRow, lastRow, RowWork(), [&](int r) {
        // Layers 2..n apply their input; their wells and their leakage down are reduced
        // after the solve, where the water their cells receive is known (a confined layer
        // holds little and gives what flows in). Their leakage up is reduced here to what
        // the cell holds, since the layer above is solved with it first: it flows while
        // the cell's head stands above the head above, which it passes within a sub-step
        // only where the leakage coefficient times the sub-step exceeds the storage
        // coefficient, and only there is it reduced.
        for (int k = 2; k <= n; ++k) {
            gwlayer& Lk = layers[static_cast<size_t>(k)];
            const gridmatrix up = layers[static_cast<size_t>(k) - 1].leakage;
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                Lk.fixQApplied[r][c] = Lk.fixQ[r][c];
                if (!Computed(r, c) || GlacierFraction(r, c) >= 1 || Lk.fixH[r][c] != nodata) continue;
                const double rise = up[r][c] > 0 ? up[r][c] * dt : 0.0, avail = HeldMetres(k, r, c);
                if (rise > avail) up[r][c] *= avail / rise;
            }
        }
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            const double q = L.fixQ[r][c];
            L.fixQApplied[r][c] = q;
            if (!Computed(r, c) || GlacierFraction(r, c) >= 1 || L.fixH[r][c] != nodata) continue;
            // Water the column can give over the sub-step [m], and what the well and the
            // leakage down would take.
            const double avail = HeldMetres(1, r, c);
            const double well = q > nodata && q < 0 ? -q * dt : 0.0;
            const double down = n > 1 && L.leakage[r][c] < 0 ? -L.leakage[r][c] * dt : 0.0;
            if (!(well + down > avail)) continue;
            const double share = avail / (well + down);
            if (well > 0) L.fixQApplied[r][c] = q * share;
            if (down > 0) L.leakage[r][c] *= share;
        }
    });
}

void gwflowclass::LimitFaces(int k, double dt, std::vector<double>& lessFromAbove) {
    gwlayer& L = layers[static_cast<size_t>(k)];
    L.drawLimited = false;
    const gridmatrix h = L.head;
    const size_t width = static_cast<size_t>(ncols) + 2;
    auto at = [&](int r, int c) { return static_cast<size_t>(r) * width + static_cast<size_t>(c); };
    // What the layer above gave less of its leakage (empty: all of it).
    const bool fromAbove = !lessFromAbove.empty();
    // Layers 2..n also reduce, after their faces, their wells and their leakage down,
    // which the layer below then receives less of (layer 1 reduced both before the solve).
    const bool lower = k > 1, leaksDown = lower && k < config.layers;
    // Cells whose heads the solve set; a cell nothing limits (a soil column the soil gave
    // no figure for) still receives less where a cell above it gave less.
    auto freeCell = [&](int r, int c) { return Computed(r, c) && GlacierFraction(r, c) < 1 && L.fixH[r][c] == nodata; };
    // Storage coefficient and area [m2] the solver booked a cell's head change with.
    auto storageArea = [&](int r, int c) { return SolverStorage(k, r, c) * Dx(r, c) * Dy(r, c); };
    // Water a cell would give [m3] and what it holds.
    auto drawn = [&](int r, int c) { return (L.headStart[r][c] - h[r][c]) * storageArea(r, c); };
    auto held = [&](int r, int c) { return HeldMetres(k, r, c) * Dx(r, c) * Dy(r, c); };
    // Cheap test first: in most sub-steps every cell holds what it gives and the layer
    // above gave all its leakage.
    std::vector<char> over(static_cast<size_t>(nrows) + 1, 0);
    ParallelRows(firstRow, lastRow, RowWork(), [&](int r) {
        for (int c = RowFirst(r); c <= RowLast(r); ++c)
            if (freeCell(r, c) && (drawn(r, c) > held(r, c) || (fromAbove && lessFromAbove[at(r, c)] != 0))) {
                over[static_cast<size_t>(r)] = 1;
                break;
            }
    });
    if (std::find(over.begin(), over.end(), 1) == over.end()) {
        lessFromAbove.clear();
        return;
    }
    L.drawLimited = true;
    if (!L.faceHead) {
        L.faceHead = NewGrid();
        L.faceX = NewGrid();
        L.faceY = NewGrid();
    }

    // The faces' flows follow the solved heads; each face passes the share of the cell
    // its water leaves. A face's volume as the cell beside it counts it (positive into
    // that cell), as the balance counts it.
    const size_t size = static_cast<size_t>(nrows + 2) * width;
    std::vector<double> share(size, 1.0), lessIn(size, 0.0);
    if (fromAbove) lessIn.swap(lessFromAbove);
    lessFromAbove.clear();  // now what the layer below receives less of, allocated at the first
    std::vector<std::pair<double, std::pair<int, int>>> cells;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (Computed(r, c)) L.faceHead[r][c] = h[r][c];
            if (freeCell(r, c)) cells.push_back({h[r][c], {r, c}});
        }
    const gridmatrix H = L.faceHead;
    // Volume [m3] through the face between (r, c) and its neighbour (nr, nc), positive into
    // (r, c), as (r, c) counts it; 0 where the face carries no flow.
    auto volume = [&](int r, int c, int nr, int nc) {
        if (nr < 1 || nr > nrows || nc < 1 || nc > ncols || !HasZone(nr, nc)) return 0.0;
        const double dx = Dx(r, c), dy = Dy(r, c);
        if (nr == r) {
            const int w = std::min(c, nc);
            if (L.flowX[r][w] == nodata) return 0.0;
            return (H[nr][nc] - H[r][c]) / dx * L.tx[r][w] * dy * dt;
        }
        const int n = std::min(r, nr);
        if (L.flowY[n][c] == nodata) return 0.0;
        return (H[nr][nc] - H[r][c]) / dy * L.ty[n][c] * dx * dt;
    };
    // Highest head first: every neighbour that gives a cell water has given its share
    // before the cell's own is known.
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    constexpr int dr[4] = {-1, 0, 1, 0}, dc[4] = {0, 1, 0, -1};
    for (const auto& cell : cells) {
        const int r = cell.second.first, c = cell.second.second;
        const double A = Dx(r, c) * Dy(r, c);
        double v[4], out = 0;
        for (int d = 0; d < 4; ++d) {
            v[d] = volume(r, c, r + dr[d], c + dc[d]);
            if (v[d] < 0) out -= v[d];
        }
        const double down = leaksDown && L.leakage[r][c] < 0 ? -L.leakage[r][c] * A * dt : 0.0;
        out += down;
        const double excess = drawn(r, c) + lessIn[at(r, c)] - held(r, c);
        double f = 1;
        if (excess > 0 && out > 0) f = std::max(0.0, 1 - excess / out);
        share[at(r, c)] = f;
        if (f < 1) {
            for (int d = 0; d < 4; ++d)
                if (v[d] < 0) {
                    const int nr = r + dr[d], nc = c + dc[d];
                    lessIn[at(nr, nc)] += (1 - f) * volume(nr, nc, r, c);
                }
            if (down > 0) {
                if (lessFromAbove.empty()) lessFromAbove.assign(size, 0.0);
                lessFromAbove[at(r, c)] = (1 - f) * down;
                L.leakage[r][c] *= f;
            }
        }
        // What the cell would still give beyond what it holds once its faces and leakage
        // give nothing comes off its well (layers 2..n; layer 1's was reduced before).
        double cut = 0;
        const double q = L.fixQApplied[r][c];
        if (lower && q > nodata && q < 0) {
            const double well = -q * A * dt, rest = excess - (1 - f) * out;
            if (rest > 0) {
                cut = std::min(rest, well);
                L.fixQApplied[r][c] = q * (1 - cut / well);
            }
        }
        // The storage change follows the flows that pass.
        const double SA = storageArea(r, c);
        if (SA > 0) h[r][c] += ((1 - f) * out + cut - lessIn[at(r, c)]) / SA;
    }
    ParallelRows(firstRow, lastRow, RowWork(), [&](int r) {
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (!Computed(r, c)) continue;
            const bool east = c < ncols && HasZone(r, c + 1), south = r < nrows && HasZone(r + 1, c);
            L.faceX[r][c] = east ? share[H[r][c] >= H[r][c + 1] ? at(r, c) : at(r, c + 1)] : 1.0;
            L.faceY[r][c] = south ? share[H[r][c] >= H[r + 1][c] ? at(r, c) : at(r + 1, c)] : 1.0;
            if (L.flowX[r][c] != nodata) L.flowX[r][c] *= L.faceX[r][c];
            if (L.flowY[r][c] != nodata) L.flowY[r][c] *= L.faceY[r][c];
        }
    });
}

void gwflowclass::RefuseBadConcentrations() const {
    const int n = config.layers;
    for (size_t j = 1; j < tracers.size(); ++j)
        for (int k = 1; k <= n; ++k) {
            const gridmatrix C = tracers[j].conc[static_cast<size_t>(k)];
            if (!C) continue;
            // Rounding may leave a concentration a hair below 0 where every source was
            // near it; a billionth of the layer's highest concentration is not a fault.
            double highest = 0;
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = RowFirst(r); c <= RowLast(r); ++c)
                    if (Computed(r, c) && std::isfinite(C[r][c])) highest = std::max(highest, C[r][c]);
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                    if (!Computed(r, c) || GlacierFraction(r, c) >= 1) continue;
                    const double v = C[r][c];
                    if (std::isfinite(v) && v >= -1e-9 * highest) continue;
                    *msg << "FATAL: in modul " << ModuleName << ": the concentration of tracer " << j << " ("
                         << (tracerTable ? tracerTable[j].name : std::string()) << ") in aquifer layer " << k
                         << " at row " << r << ", column " << c << " on " << currentDate[1] << "." << currentDate[2]
                         << "." << currentDate[3] << ", " << currentDate[0] << " h is " << v
                         << (std::isfinite(v) ? ", below 0" : ", not a finite number")
                         << "; water was taken where there was none, or an input or parameter is out of its range"
                         << "[end-entry]";
                    throw 45;
                }
        }
}

void gwflowclass::AddStepValues() {
    if (!gridTable) return;
    if (!stepValues.Bound()) {
        // Balances [mm per sub-step] and tracer exchanges add up over the sub-steps; the
        // flows [m/s] are the step's mean.
        std::vector<std::pair<int, substepsums::kind>> grids;
        for (int k = 1; k <= config.layers; ++k) {
            const gwlayer& L = layers[static_cast<size_t>(k)];
            grids.push_back({L.index[8], substepsums::AMOUNT});
            grids.push_back({L.index[6], substepsums::RATE});
            grids.push_back({L.index[7], substepsums::RATE});
        }
        for (size_t j = 1; j < tracers.size(); ++j) grids.push_back({tracers[j].exchangeIndex, substepsums::AMOUNT});
        stepValues.Bind(*gridTable, grids, nodata, ncols);
    }
    stepValues.Add(tracerSubstep <= 1, substeps);
}
