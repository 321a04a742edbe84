// End of the snow step: copy of HRU master cells, gravitational slides along the
// elevation order, the step's zone statistics, glacier runoff and the trigger of the
// yearly glacier update, and the grid output.
#include <algorithm>
#include <cmath>

#include "framework/parallel_rows.h"
#include "snow/snow_module.h"

using snowkernel::IsEnergyBalanceMethod;
using snowkernel::IsSlideMethod;

void schneemodellklasse::FinishTimeStep(long hour, long day, long month, long year) {
    RunTimeStep(hour, day, month, year);
    if (flowControl == 0) return;
    // What the soil took from the layered pack since the snow step (before the slides
    // move snow between cells), and the pack's melt of the step ("melt_from_snowcover"):
    // as without layers the cover's outflow in a step with melt. A step melts where the
    // melt the snow step took off the layers and what the layers gave the soil since
    // (the melt the heat transport made in them, net of the water they took in from
    // above) exceed 0; its outflow is the snow step's (that melt and the rain) and what
    // the layers gave the soil.
    if (!packToSoil.empty()) {
        const gridmatrix own = StepOutflow();
        ParallelRows(firstRow, lastRow, ncols, [&](int r) {
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (!IsComputed(r, c)) continue;
                double& toSoil = PackToSoil(r, c);
                toSoil -= LayeredPackWater(r, c);
                double& melt = meltOutflow.g[r][c];
                melt = melt + toSoil > 0 ? std::max(0.0, own[r][c] + toSoil) : 0.0;
            }
        });
    }
    if (hruMode) {
        long badCell = 0;  // row * (ncols + 1) + column of the first cell with an unknown unit
        double badUnit = 0;
        ParallelRows(firstRow, lastRow, ncols, [&](int r) {
            if (!zoneGrid[r]) return;
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank) ||
                    masterHruGrid[r][c] != nodata)
                    continue;
                const double unit = hruGrid[r][c];
                if (!hruList || !(unit >= 1 && unit < static_cast<double>(hruList->size()))) {
                    const long at = static_cast<long>(r) * (ncols + 1) + c;
#pragma omp critical(snow_unknown_unit)
                    if (badCell == 0 || at < badCell) {
                        badCell = at;
                        badUnit = unit;
                    }
                    continue;
                }
                const hrurecord& u = (*hruList)[static_cast<size_t>(unit)];
                for (gridmatrix g : {snowTotal.g, snowSolid.g, snowLiquid.g, daysSnow.g, snowAge.g, snowFraction.g,
                                     rainFraction.g, albedo, outflow.g, meltOutflow.g, snowTemp.g, surfTemp.g,
                                     inputMass.g, mobileMass.g, deposition.g, StepOutflow()})
                    if (g) g[r][c] = g[u.row][u.column];
                for (gridmatrix g : {meltFirn.g, meltIce.g, firnStack.g, massBalance.g, oldMassBalance.g,
                                     solidGlacier.g, liquidGlacier.g, totalGlacier.g, snowMeltGlacier.g,
                                     surfTempGlacier.g, snowTempGlacier.g, snowEvapGlacier.g})
                    if (g) g[r][c] = g[u.row][u.column];
                if (!packToSoil.empty()) PackToSoil(r, c) = PackToSoil(u.row, u.column);
                if (firn)
                    for (int k = 0; k <= gpar.firnLevels; ++k) firn[r][c][k] = firn[u.row][u.column][k];
                // The pack's tracers go with its water.
                for (size_t i = 1; i < tracerStates.size(); ++i)
                    for (gridmatrix g : {tracerStates[i].storageGrid, tracerStates[i].fluxGrid})
                        if (g) g[r][c] = g[u.row][u.column];
                const size_t W = static_cast<size_t>(ncols) + 1;
                for (glaciertracerterm& term : glacierTracerTerms)
                    if (!term.cells.empty())
                        term.cells[static_cast<size_t>(r) * W + static_cast<size_t>(c)] =
                            term.cells[static_cast<size_t>(u.row) * W + static_cast<size_t>(u.column)];
            }
        });
        if (badCell != 0) {
            *msg << "FATAL: the cell in row " << badCell / (ncols + 1) << ", column " << badCell % (ncols + 1)
                 << " of " << ModuleName << " belongs to the hydrologic response unit " << badUnit
                 << ", which is not among the units 1 to "
                 << (hruList ? static_cast<long>(hruList->size()) - 1 : 0L) << "[end-entry]";
            throw static_cast<int>(ERR_OTHER_EXCEPTION);
        }
    } else if (IsSlideMethod(par.method)) {
        Slides();
        if (layeredSnow) {
            for (int r = firstRow; r <= lastRow; ++r) {
                for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                    if (!IsComputed(r, c)) continue;
                    const double diff = snowSolid.g[r][c] - sweSolid[r][c][0];
                    if (std::fabs(diff) <= 0.0005) continue;
                    double T = std::min(0.0, temperature[r][c]);
                    const int n = snowLayers.layerCount;
                    const int upper = static_cast<int>(upperIndexSnow[r][c]);
                    if (heatTransport && layerTemperature && n >= upper) T = layerTemperature[r][c][(n + upper) / 2];
                    ChangeLayeredSnow(r, c, false, 0, 1.0, diff, 0, T);
                }
            }
        }
    }
    AddStepStatistics();
    if (glacierOn) AddGlacierStatistics();
    for (int k = 0; k < ST_COUNT; ++k)
        if (stats[k].stat && k != ST_GL_TOTAL) stats[k].stat->CloseStep(year, month, day, hour);
    if (glacierOn) {
        GlacierRunoff();
        stats[ST_GL_TOTAL].stat->CloseStep(year, month, day, hour);
        if (glacierkernel::IsDynamic(gpar.method)) {
            const bool evalDay = day == gpar.evalDay && month == gpar.evalMonth;
            if (evalDay) {
                evalDaySeen = true;
                if (hour + (timeInterval + hourShift) / 60.0 > 24.001) {
                    YearlyGlacierUpdate();
                    evalDayUpdated = true;
                }
            } else if (evalDaySeen) {
                if (!evalDayUpdated && !evalDayWarned) {
                    *msg << "WARNING: the run passed the glacier mass balance evaluation day " << gpar.evalDay << "."
                         << gpar.evalMonth << ". without a step ending that day (hour + time interval + hour shift "
                         << "beyond 24 h): the yearly glacier update did not run" << "[end-entry]";
                    evalDayWarned = true;
                }
                evalDaySeen = evalDayUpdated = false;
            }
        }
    }
    for (owngrid* g : {&snowTotal, &snowSolid, &snowLiquid, &daysSnow, &snowAge, &snowFraction, &rainFraction, &outflow,
                       &meltOutflow, &inputMass, &mobileMass, &deposition, &snowTemp, &surfTemp, &meltFirn, &meltIce})
        if (g->g && g->index > 0) ProcessGridOutput(g->index, 1, 0);
    if (firnStack.g && firnStack.index > 0) WriteOutputStack(firnStack.index);
    for (owngrid* g : {&massBalance, &oldMassBalance, &solidGlacier, &liquidGlacier, &totalGlacier, &snowMeltGlacier,
                       &surfTempGlacier, &snowTempGlacier, &snowEvapGlacier})
        if (g->g && g->index > 0) ProcessGridOutput(g->index, 1, 0);
    for (int i = 1; i <= tracerCount && i < static_cast<int>(tracerStates.size()); ++i) {
        tracerstate& ts = tracerStates[static_cast<size_t>(i)];
        if (ts.statistic) ts.statistic->CloseStep(year, month, day, hour);
        if (ts.storageGridIndex > 0) ProcessGridOutput(ts.storageGridIndex, 1, 0);
    }
    CloseGlacierTracerTerms(year, month, day, hour);
}

// ---------------------------------------------------------------- slides

namespace {
// Changes a pack of total T by dT keeping its liquid share; a pack without snow takes
// a gain as solid snow.
void ChangePack(double& T, double& L, double& S, double dT) {
    if (T > 0) {
        const double Tn = T + dT;
        L = L / T * Tn;
        S = Tn - L;
        T = Tn;
    } else {
        L = 0;
        S = T = dT;
    }
}
}  // namespace

void schneemodellklasse::Slides() {
    double** in = inputMass.g;
    double** mob = mobileMass.g;
    double** dep = deposition.g;
    for (int r = 1; r <= nrows; ++r) {
        const double* z = zoneGrid[r];
        for (int c = 1; c <= ncols; ++c) {
            const double v = (z && z[c] != nodata) ? 0.0 : nodata;
            in[r][c] = mob[r][c] = dep[r][c] = v;
        }
    }
    // Valid positions in row-major order; the walk goes from the highest cell of the
    // elevation order down, so snow passed to a neighbour is moved on when that
    // neighbour's turn comes.
    if (slidePositions.empty()) {
        for (int r = 1; r <= nrows; ++r) {
            if (!zoneGrid[r]) continue;
            for (int c = 1; c <= ncols; ++c)
                if (zoneGrid[r][c] != nodata) slidePositions.emplace_back(r, c);
        }
    }
    const std::vector<std::pair<int, int>>& positions = slidePositions;
    const int dr[5] = {0, -1, 0, 0, 1}, dc[5] = {0, 0, -1, 1, 0};
    // The tracers of the sliding snow, per cell area like `in`, `mob` and `dep` (the
    // concentration x water for an evaporating tracer, else the amount): what leaves a
    // pack, what is still moving and what was deposited. The glacier's snow holds no
    // tracer, so the share sliding off a glacier brings none.
    const int Tn = tracerStates.size() > 1 && tracerTable ? tracerCount : 0;
    const size_t W = static_cast<size_t>(ncols) + 1, cellsAll = (static_cast<size_t>(nrows) + 1) * W;
    slideTracer.assign(3 * static_cast<size_t>(Tn) * cellsAll, 0.0);
    auto tracerAt = [&](int kind, int i, int r, int c) -> double& {
        return slideTracer[((static_cast<size_t>(i - 1) * 3 + static_cast<size_t>(kind)) * cellsAll) +
                           static_cast<size_t>(r) * W + static_cast<size_t>(c)];
    };
    enum { LEFT = 0, MOVING = 1, DEPOSITED = 2 };
    for (size_t k = positions.size(); k-- > 0;) {
        const int r = static_cast<int>(elevOrderRow.g[positions[k].first][positions[k].second]);
        const int c = static_cast<int>(elevOrderCol.g[positions[k].first][positions[k].second]);
        const double zone = zoneGrid[r][c];
        auto qualifies = [&](int j) {
            const int rr = r + dr[j], cc = c + dc[j];
            if (rr < 1 || rr > nrows || cc < 1 || cc > ncols || !zoneGrid[rr]) return false;
            return zoneGrid[rr][cc] != nodata && zoneGrid[rr][cc] == zone;
        };
        double share[5] = {0, 0, 0, 0, 0}, sum = 0;
        for (int j = 1; j <= 4; ++j) {
            if (!qualifies(j)) continue;
            const double s = slideFraction[j][r][c];
            share[j] = s > 0 ? s : 0.0;  // negative or nodata fractions count 0
            sum += share[j];
        }
        if (sum > 0)
            for (int j = 1; j <= 4; ++j) share[j] /= sum;
        // Glacier share of the cell: the glacierised part slides from its own storages.
        const bool glacierParts = glacierGrid && totalGlacier.g;
        const double v = glacierParts ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
        double& T = snowTotal.g[r][c];
        if ((T > 0 || (glacierParts && totalGlacier.g[r][c] > 0)) && slopeAngle[r][c] >= minSlideSlope) {
            in[r][c] = 0;
            if (v < 1 && T > 0) {
                in[r][c] = T * slideMassFrac * (1 - v);
                for (int i = 1; i <= Tn; ++i) {
                    double& stored = tracerStates[static_cast<size_t>(i)].storageGrid[r][c];
                    if (tracerTable[i].evaporating) {
                        tracerAt(LEFT, i, r, c) = stored * in[r][c];
                    } else {
                        tracerAt(LEFT, i, r, c) = stored * slideMassFrac * (1 - v);
                        stored *= 1 - slideMassFrac;
                    }
                }
                ChangePack(T, snowLiquid.g[r][c], snowSolid.g[r][c], -slideMassFrac * T);
            }
            double& Tg = glacierParts ? totalGlacier.g[r][c] : T;
            if (glacierParts && Tg > 0 && v > 0) {
                in[r][c] += Tg * slideMassFrac * v;
                ChangePack(Tg, liquidGlacier.g[r][c], solidGlacier.g[r][c], -slideMassFrac * Tg);
            }
        } else {
            in[r][c] = 0;
        }
        const double h = in[r][c] + mob[r][c];
        for (int i = 1; i <= Tn; ++i) {
            tracerAt(MOVING, i, r, c) += tracerAt(LEFT, i, r, c);
            tracerAt(LEFT, i, r, c) = 0;
        }
        if (sum <= 0) {
            mob[r][c] = h;
            continue;
        }
        mob[r][c] = 0;
        for (int j = 1; j <= 4; ++j) {
            const double x = h * share[j];
            if (!(x > 0)) continue;
            const int rr = r + dr[j], cc = c + dc[j];
            const double room = maxDeposition.g[rr][cc] - dep[rr][cc];
            const double depBefore = dep[rr][cc], mobBefore = mob[rr][cc];
            if (x <= room) {
                dep[rr][cc] += x;
            } else {
                mob[rr][cc] += x - std::max(0.0, room);
                dep[rr][cc] = std::max(dep[rr][cc], maxDeposition.g[rr][cc]);
            }
            // The tracer of the share splits as its water does.
            const double deposited = (dep[rr][cc] - depBefore) / x, moving = (mob[rr][cc] - mobBefore) / x;
            for (int i = 1; i <= Tn; ++i) {
                const double m = tracerAt(MOVING, i, r, c) * share[j];
                tracerAt(DEPOSITED, i, rr, cc) += m * deposited;
                tracerAt(MOVING, i, rr, cc) += m * moving;
            }
        }
        for (int i = 1; i <= Tn; ++i) tracerAt(MOVING, i, r, c) = 0;
    }
    // Deposit what arrived and what stays mobile.
    // Both parts of a partly glacierised cell take the same depth.
    for (const auto& [r, c] : positions) {
        const double A = dep[r][c] + mob[r][c];
        if (A == 0) continue;
        const double f = glacierGrid && totalGlacier.g ? glacierGrid[r][c] : 0.0;
        // The glacierised share takes its part of the arriving tracer, which leaves the
        // books there (written as the glacier term).
        const double onGlacier = std::clamp(f, 0.0, 1.0);
        if (onGlacier > 0)
            for (int i = 1; i <= Tn; ++i)
                if (double* term = GlacierTerm(GT_SLIDES, i, r, c))
                    *term += onGlacier * (tracerAt(DEPOSITED, i, r, c) + tracerAt(MOVING, i, r, c));
        if (f < 1) {
            // The ice-free pack takes the depth A at the arriving snow's concentration;
            // per mm of the ice-free share that is the whole arriving amount per cell area.
            for (int i = 1; i <= Tn; ++i) {
                double& stored = tracerStates[static_cast<size_t>(i)].storageGrid[r][c];
                const double m = tracerAt(DEPOSITED, i, r, c) + tracerAt(MOVING, i, r, c);
                if (tracerTable[i].evaporating)
                    stored = MixConcentrations(stored, m / A, std::max(snowTotal.g[r][c], 0.0), A);
                else
                    stored += m;
            }
            ChangePack(snowTotal.g[r][c], snowLiquid.g[r][c], snowSolid.g[r][c], A);
        }
        if (f > 0) ChangePack(totalGlacier.g[r][c], liquidGlacier.g[r][c], solidGlacier.g[r][c], A);
    }
}

// ---------------------------------------------------------------- statistics

void schneemodellklasse::MakeStepOutflowCopy() {
    if (!outflow.g || lastRow < firstRow || !stepOutflowRows.empty()) return;
    // Left unfilled: each row is written whole by KeepStepOutflowRow before it is read.
    const size_t width = static_cast<size_t>(ncols) + 1;
    stepOutflowData.Resize(static_cast<size_t>(lastRow - firstRow + 1) * width);
    stepOutflowRows.assign(static_cast<size_t>(lastRow) + 1, nullptr);
    for (int r = firstRow; r <= lastRow; ++r)
        if (outflow.g[r]) stepOutflowRows[static_cast<size_t>(r)] = stepOutflowData.get() + (r - firstRow) * width;
    // The period sums and means of "snowcover_outflow" count this copy, as its statistic
    // does: the grid itself holds at the step's end what silting-up left in it.
    if (outflow.index > 0 && Entry(outflow.index).grid == outflow.g && outflow.r0 == firstRow && outflow.r1 == lastRow)
        Entry(outflow.index).stepWater = stepOutflowRows.data();
}

void schneemodellklasse::KeepStepOutflowRow(int r) {
    if (stepOutflowRows.empty()) return;
    double* row = stepOutflowRows[static_cast<size_t>(r)];
    if (!row) return;
    row[0] = nodata;
    std::copy(outflow.g[r] + 1, outflow.g[r] + ncols + 1, row + 1);
}

gridmatrix schneemodellklasse::StepOutflow() {
    return stepOutflowRows.empty() ? outflow.g : stepOutflowRows.data();
}

void schneemodellklasse::AddStepStatistics() {
    int active[ST_COUNT];
    int count = 0;
    for (int s = 0; s < ST_GL_FIRN; ++s)
        if (stats[s].stat && stats[s].stat->IsOn()) active[count++] = s;
    const bool tracersOn = tracerCount > 0;
    if (count == 0 && !tracersOn) return;
    const gridmatrix value[ST_GL_FIRN] = {StepOutflow(), meltOutflow.g, nullptr,      daysSnow.g, snowAge.g,
                                          snowFraction.g, rainFraction.g, albedo,  snowTemp.g, surfTemp.g,
                                          inputMass.g, mobileMass.g,  deposition.g, thawDepth, nullptr};
    // Blocks of rows summed on their own and added in order: the sums do not depend on
    // the number of threads.
    constexpr int kBlockRows = 16;
    const int blocks = lastRow >= firstRow ? (lastRow - firstRow) / kBlockRows + 1 : 0;
    const size_t records = static_cast<size_t>(zoneCount) + 1;
    std::vector<zonerecord> partial(static_cast<size_t>(blocks) * static_cast<size_t>(count) * records);
    const double floor = nodata + 1;
    ParallelRows(0, blocks - 1, static_cast<long>(kBlockRows) * ncols, [&](int b) {
        const int r0 = firstRow + b * kBlockRows, r1 = std::min(lastRow, r0 + kBlockRows - 1);
        for (int r = r0; r <= r1; ++r) {
            if (!zoneGrid[r]) continue;
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank))
                    continue;
                const int zi = zones ? zones->IndexOfCode(static_cast<long>(zoneGrid[r][c])) : 0;
                for (int a = 0; a < count; ++a) {
                    const int s = active[a];
                    double v;
                    if (s == ST_STORAGE) {
                        v = snowSolid.g[r][c] + snowLiquid.g[r][c];
                    } else if (s == ST_LAYERS_TO_SOIL) {
                        v = PackToSoil(r, c);
                    } else {
                        v = value[s][r][c];
                        if ((s == ST_SNOWTEMP || s == ST_SURFTEMP) && !(v > floor)) continue;
                    }
                    zonerecord* p = partial.data() + (static_cast<size_t>(b) * count + a) * records;
                    stats[s].stat->AddValueTo(p, r, c, zi, v, 1.0);
                }
            }
        }
    });
    for (int b = 0; b < blocks; ++b)
        for (int a = 0; a < count; ++a)
            stats[active[a]].stat->AddRecords(partial.data() + (static_cast<size_t>(b) * count + a) * records);
    // Tracer concentrations weighted by the water held (evaporating tracers), over the
    // cells without glacier: the pack of a glacierised cell is left out.
    for (int i = 1; tracersOn && i <= tracerCount; ++i) {
        tracerstate& ts = tracerStates[static_cast<size_t>(i)];
        if (!ts.statistic || !ts.statistic->IsOn()) continue;
        for (int r = firstRow; r <= lastRow; ++r) {
            if (!zoneGrid[r]) continue;
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank))
                    continue;
                if (glacierOn && std::clamp(glacierGrid[r][c], 0.0, 1.0) > 0) continue;
                const int zi = zones ? zones->IndexOfCode(static_cast<long>(zoneGrid[r][c])) : 0;
                const double q = tracerTable[i].evaporating ? snowSolid.g[r][c] + snowLiquid.g[r][c] : 1.0;
                ts.statistic->AddValue(r, c, zi, ts.storageGrid[r][c], q);
            }
        }
    }
}
