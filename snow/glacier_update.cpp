// The glacier list of the dynamic glacier methods (built at construction, recounted
// and regrown in the yearly update) and the yearly glacier update on the evaluation
// day: persistent snow becomes glacier, firn ages, the year's mass balance changes each
// glacier's volume and, by volume-area scaling, its area, spread band by band over its
// cells. Serial; every pass over the grid is linear in cells (code map, no list scan).
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "settings/soil_table.h"
#include "snow/snow_module.h"

using glacierdyn::cellref;
using glacierdyn::glacierclass;

void schneemodellklasse::BuildGlacierList() {
    glaciers.clear();
    glacierMap.clear();
    if (!glacierGrid || !glacierkernel::IsDynamic(gpar.method)) return;
    const double cellArea = cellsize * cellsize;
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r] || !glacierCodes[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (soilZoneGrid[r][c] == nodata || !(glacierCodes[r][c] > 0)) continue;
            const int code = static_cast<int>(glacierCodes[r][c]);
            const int subbasin = static_cast<int>(soilZoneGrid[r][c]);
            auto it = glacierMap.find(code);
            if (it == glacierMap.end()) {
                glacierclass g;
                g.InitGlacier(code, gpar.numElevBands, gpar.extraWeightBand0, subbasin, gpar.VAscaling,
                              gpar.VAexponent, 0, 0, cellsize);
                it = glacierMap.emplace(code, static_cast<int>(glaciers.size())).first;
                glaciers.push_back(std::move(g));
            }
            glacierclass& g = glaciers[static_cast<size_t>(it->second)];
            if (g.subbasin != subbasin) {
                *msg << "FATAL: \n\n=======================================\n" << "!!!! ERROR !!!! \n\n" << "glacier "
                     << code << " is located in more than one subbasin:\n" << "First cell was found in subbasin "
                     << g.subbasin << ",\n" << "whereas the cell in row " << r << " and col " << c
                     << " belongs to subbasin " << soilZoneGrid[r][c]
                     << ".\nPlease make sure that each single glacier belongs to one specific subbasin only."
                     << "[end-entry]";
                throw 84;
            }
            // A fraction outside 0..1 counts as its nearest bound (nodata adds no area).
            const double f = std::clamp(glacierGrid[r][c], 0.0, 1.0);
            g.AddGlacierCell(firnStack.g[r][c] == 0, cellArea, elevation[r][c], f);
        }
    }
    for (glacierclass& g : glaciers) {
        g.VolumeFromArea();
        g.oldVolume = g.volume;
        g.AreaFromVolumeOld();
        g.MakeElevationBands();
    }
    SelectChangeableCells(-1);
}

void schneemodellklasse::UpdateGlacierList(int a, bool widen) {
    if (!glacierGrid || !glacierkernel::IsDynamic(gpar.method)) return;
    const double cs = cellsize, cellArea = cs * cs;
    const double rel = gpar.relSizeNewGlacier;
    auto adjustVolume = [&](glacierclass& g, double f) {
        if (!(g.volume > 0)) return;
        const double A = g.oldArea + cellArea * f / 1e6;
        const double dV = g.c * std::pow(std::max(A, 0.0), g.gamma) - g.oldVolume;
        g.oldVolume += dV;
        g.volume += dV;
        g.oldArea = A;
    };
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r] || !glacierCodes[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            const double zs = soilZoneGrid[r][c];
            if (zs == nodata) continue;
            double& code = glacierCodes[r][c];
            if (code < -1) continue;
            double& f = glacierGrid[r][c];
            const double e = elevation[r][c];
            auto it = glacierMap.find(static_cast<int>(code));
            if (it != glacierMap.end()) {
                if (a >= 0 && static_cast<int>(code) != a) continue;
                glacierclass& g = glaciers[static_cast<size_t>(it->second)];
                if (f == nodata) {
                    glacierCodesOld.g[r][c] = code;
                    f = rel;
                    g.AddGlacierCell(widen, cellArea, e, f);
                    adjustVolume(g, f);
                } else {
                    g.AddGlacierCell(widen, cellArea, e, f);
                }
                continue;
            }
            if (static_cast<int>(code) == -1) {
                // Joins the first neighbour's glacier in the same subbasin, else starts one.
                static const int dr[8] = {-1, 0, 1, 0, -1, 1, 1, -1}, dc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
                int found = 0;
                for (int k = 0; k < 8 && !found; ++k) {
                    const int rr = r + dr[k], cc = c + dc[k];
                    if (rr < 1 || rr > nrows || cc < 1 || cc > ncols || !glacierCodes[rr] || !soilZoneGrid[rr])
                        continue;
                    if (glacierCodes[rr][cc] > 0 && soilZoneGrid[rr][cc] == zs)
                        found = static_cast<int>(glacierCodes[rr][cc]);
                }
                if (!found) found = glacierMap.empty() ? 1 : glacierMap.rbegin()->first + 1;
                code = found;
            }
            glacierCodesOld.g[r][c] = code;
            f = rel;
            it = glacierMap.find(static_cast<int>(code));
            if (it == glacierMap.end()) {
                glacierclass g;
                g.InitGlacier(static_cast<int>(code), gpar.numElevBands, gpar.extraWeightBand0, static_cast<int>(zs),
                              gpar.VAscaling, gpar.VAexponent, 0, 0, cs);
                it = glacierMap.emplace(static_cast<int>(code), static_cast<int>(glaciers.size())).first;
                glaciers.push_back(std::move(g));
            }
            glacierclass& g = glaciers[static_cast<size_t>(it->second)];
            adjustVolume(g, f);
            g.AddGlacierCell(firnStack.g[r][c] == 0, cellArea, e, f);
        }
    }
}

void schneemodellklasse::SelectChangeableCells(int a) {
    auto selected = [&](const glacierclass& g) { return a < 0 || g.code == a; };
    for (glacierclass& g : glaciers)
        if (selected(g)) g.ClearBands();
    auto border = [&](int r, int c) {
        const double code = glacierCodes[r][c];
        return (r > 1 && glacierCodes[r - 1][c] != code) || (c > 1 && glacierCodes[r][c - 1] != code) ||
               (r < nrows && glacierCodes[r + 1][c] != code) || (c < ncols && glacierCodes[r][c + 1] != code);
    };
    // Pass 1: firn-free cells at the border or partly glacierised.
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (soilZoneGrid[r][c] == nodata) continue;
            const double f = glacierGrid[r][c], code = glacierCodes[r][c];
            if (!(f > 0 && code > 0 && firnStack.g[r][c] <= 0 && (f < 1 || border(r, c)))) continue;
            auto it = glacierMap.find(static_cast<int>(code));
            if (it == glacierMap.end()) continue;
            glacierclass& g = glaciers[static_cast<size_t>(it->second)];
            if (selected(g)) g.SortCellIntoBand(cellref{r, c}, elevation[r][c]);
        }
    }
    // Pass 2: a glacier without such cells takes its border and partial cells, firn or not.
    std::vector<char> empty(glaciers.size(), 0);
    bool any = false;
    for (size_t i = 0; i < glaciers.size(); ++i)
        if (selected(glaciers[i]) && glaciers[i].cellsInBands == 0) empty[i] = 1, any = true;
    if (!any) return;
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (soilZoneGrid[r][c] == nodata) continue;
            auto it = glacierMap.find(static_cast<int>(glacierCodes[r][c]));
            if (it == glacierMap.end() || !empty[static_cast<size_t>(it->second)]) continue;
            glacierclass& g = glaciers[static_cast<size_t>(it->second)];
            if (glacierCodes[r][c] != g.code) continue;
            const double f = glacierGrid[r][c];
            if (border(r, c) || (f >= 0 && f < 1)) g.SortCellIntoBand(cellref{r, c}, elevation[r][c]);
        }
    }
}

void schneemodellklasse::GrowGlacier(int b) {
    auto it = glacierMap.find(b);
    if (it == glacierMap.end()) return;
    glacierclass& g = glaciers[static_cast<size_t>(it->second)];
    g.ClearBands();
    const int n = gpar.firnLevels;
    static const int dr[4] = {-1, 0, 1, 0}, dc[4] = {0, 1, 0, -1};
    // The first neighbour (above, right, below, left) of the same subbasin that is fully
    // this glacier's, with little firn when lowFirn is set; 0 rows for none.
    auto neighbour = [&](int r, int c, bool lowFirn, int& nr, int& nc) {
        for (int k = 0; k < 4; ++k) {
            const int rr = r + dr[k], cc = c + dc[k];
            if (rr < 1 || rr > nrows || cc < 1 || cc > ncols || !soilZoneGrid[rr]) continue;
            if (soilZoneGrid[rr][cc] != soilZoneGrid[r][c] || glacierGrid[rr][cc] != 1 || glacierCodes[rr][cc] != b)
                continue;
            if (lowFirn && !(firnStack.g[rr][cc] < 0.0001)) continue;
            nr = rr;
            nc = cc;
            return true;
        }
        return false;
    };
    auto pass = [&](bool negativeCodeOnly, bool exactZero, bool lowFirn) {
        int placed = 0;
        for (int r = 1; r <= nrows; ++r) {
            if (!soilZoneGrid[r]) continue;
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (soilZoneGrid[r][c] == nodata) continue;
                const double f = glacierGrid[r][c];
                if (negativeCodeOnly && !(glacierCodes[r][c] < 0)) continue;
                if (exactZero ? f != 0 : f > 0) continue;
                int nr = 0, nc = 0;
                if (!neighbour(r, c, lowFirn, nr, nc)) continue;
                const double w = lowFirn ? 0.0 : firnStack.g[nr][nc];
                glacierGrid[r][c] = 0;
                glacierCodes[r][c] = b;
                firnStack.g[r][c] = w;
                firn[r][c][0] = w;
                for (int k = 1; k <= n; ++k) firn[r][c][k] = n > 0 ? w / n : 0.0;
                g.SortCellIntoBand(cellref{r, c}, elevation[r][c]);
                ++placed;
            }
        }
        return placed;
    };
    if (pass(true, true, true)) return;
    if (pass(false, true, false)) return;
    if (pass(true, false, true)) return;
    pass(false, false, false);
}

void schneemodellklasse::Glacierbalance() {
    if (!glacierGrid || !glacierkernel::IsDynamic(gpar.method)) return;
    const glacierdyn::glaciergrids grids{glacierGrid, glacierCodes};
    const double cs = cellsize;
    for (glacierclass& g : glaciers) {
        g.ResetCount();
        g.volume = g.oldVolume;
    }
    UpdateGlacierList(-1, false);
    for (size_t i = 0; i < glaciers.size(); ++i) {
        if (glaciers[i].minElevation == 10000) {
            glaciers[i].ResetCount();
            UpdateGlacierList(glaciers[i].code, true);
        }
        glaciers[i].MakeElevationBands();
    }
    SelectChangeableCells(-1);
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (soilZoneGrid[r][c] == nodata) continue;
            const double f = glacierGrid[r][c], code = glacierCodes[r][c];
            if (!(f >= 0 && code >= 0)) continue;
            auto it = glacierMap.find(static_cast<int>(code));
            if (it == glacierMap.end()) continue;
            glaciers[static_cast<size_t>(it->second)].volume +=
                glacierdyn::VolumeChange(massBalance.g[r][c] - oldMassBalance.g[r][c], f, cs);
        }
    }
    *msg << "DEBUG: Glacierbalance\n" << "[end-entry]";
    for (size_t l = 0; l < glaciers.size(); ++l) {
        glacierclass& g = glaciers[l];
        g.AreaFromVolume();
        const double target = g.area;
        g.sweepRemainder = 0;
        double H = 1e6 * (g.area - g.oldArea) / (cs * cs);
        g.cellsToChange = H;
        int64_t N = 0;
        g.CellsPerIteration(H, grids, N);
        *msg << "DEBUG: " << "Glacier:\t" << l << "\n" << "Old Volume:\t" << g.oldVolume << "\n" << "New Volume:\t"
             << g.volume << "\n" << "Old Area:\t" << g.oldArea << "\n" << "New Area:\t" << g.area << "\n"
             << "[end-entry]";
        int passes = 0;
        while (std::fabs(H) > glacierdyn::kCellTolerance) {
            const double d = g.CellsPerIteration(H, grids, N);
            if (N > 0) {
                *msg << "DEBUG: " << "number of cells to add: \t" << H << "\n" << "number of changeable cells: \t" << N
                     << "\n" << "fraction of cells to add per iteration: \t" << d << "[end-entry]";
                double rest = 0;
                for (int M = 0; M < static_cast<int>(g.bands.size()); ++M) rest += g.ChangeGlacierCells(M, d, grids);
                H = rest;
            }
            if (N == 0 || std::fabs(H) > glacierdyn::kCellTolerance) {
                // New changeable cells: grow into neighbours, or recount what is left.
                g.ResetCount();
                if (H > 0) {
                    *msg << "DEBUG: " << "growing the glacier..." << "[end-entry]";
                    GrowGlacier(g.code);
                } else {
                    *msg << "DEBUG: " << "shrinking the glacier..." << "[end-entry]";
                }
                UpdateGlacierList(g.code, false);
                if (g.cellCount == 0) {
                    g.ResetCount();
                    UpdateGlacierList(g.code, true);
                }
                g.MakeElevationBands();
                SelectChangeableCells(g.code);
                // The recount measures the cells, not the glacier: its area stays the target.
                g.area = target;
            }
            if (++passes == 31) {
                *msg << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to "
                        "remove or add glacier areas for glacier"
                     << l << "\n-----------------------------\n" << "[end-entry]";
                break;
            }
        }
        *msg << "DEBUG: " << "---------------------------------\n\n" << "[end-entry]";
        g.oldArea = g.area;
        g.oldVolume = g.volume;
    }
}

void schneemodellklasse::SumGlacierMassBalance(int a) {
    if (!glacierGrid || !glacierkernel::IsDynamic(gpar.method)) return;
    auto lookup = [&](double code) -> glacierclass* {
        if (!(code >= 0)) return nullptr;
        auto it = glacierMap.find(static_cast<int>(code));
        if (it == glacierMap.end()) return nullptr;
        glacierclass& g = glaciers[static_cast<size_t>(it->second)];
        return (a < 0 || g.code == a) ? &g : nullptr;
    };
    for (glacierclass& g : glaciers)
        if (a < 0 || g.code == a) g.lostMassBalance = g.oldFractionSum = g.fractionSum = 0;
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (soilZoneGrid[r][c] == nodata) continue;
            const double gmb = massBalance.g[r][c];
            if (glacierclass* g = lookup(glacierCodesOld.g[r][c])) {
                const double fOld = glacierCellsOld.g[r][c];
                if (glacierCodes[r][c] != glacierCodesOld.g[r][c]) g->lostMassBalance += gmb * fOld;
                else g->lostMassBalance += (fOld - glacierGrid[r][c]) * gmb;
                g->oldFractionSum += fOld;
            }
            if (glacierclass* g = lookup(glacierCodes[r][c])) g->fractionSum += glacierGrid[r][c];
        }
    }
    for (glacierclass& g : glaciers)
        if (a < 0 || g.code == a) g.massBalanceShare = g.fractionSum > 0 ? g.lostMassBalance / g.fractionSum : 0.0;
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (soilZoneGrid[r][c] == nodata) continue;
            if (glacierclass* g = lookup(glacierCodes[r][c])) massBalance.g[r][c] += g->massBalanceShare;
        }
    }
}

// A cell whose glacierised share changed from f0 to f1 keeps its water: each share's
// storages hold mm over that share, so the area that changes hands takes its water with
// it. Where the glacier grows, the ice-free snow lying there joins the snow on the
// glacier and the glacier's firn spreads over the larger share; where it shrinks, the
// snow and firn on the freed area join the ice-free snow (a cell that leaves its
// glacier keeps no firn). Tracers of the ice-free snow go with it; the glacier's own
// snow and firn hold none.
void schneemodellklasse::ConserveResizedShares(const std::vector<double>& before,
                                               const std::function<double(int, int)>& share) {
    const int n = gpar.firnLevels;
    const bool parts = totalGlacier.g != nullptr;
    double** S = snowTotal.g;
    double** sol = snowSolid.g;
    double** liq = snowLiquid.g;
    auto value = [&](double v) { return v == nodata ? 0.0 : v; };
    size_t at = 0;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 0; c <= ncols; ++c, ++at) {
            if (!soilZoneGrid[r] || c < RowFirst(r) || c > RowLast(r) || soilZoneGrid[r][c] == nodata) continue;
            if (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank) continue;
            const double f0 = before[at], f1 = share(r, c);
            if (f0 == f1) continue;
            double* layers = firn[r][c];
            if (f1 > f0) {
                const double d = f1 - f0;
                // The ice-free snow on the covered area joins the glacier's, and its tracer
                // leaves the books with it.
                for (int i = 1; i <= tracerCount && tracerTable; ++i) {
                    const gridmatrix stored = tracerStates[static_cast<size_t>(i)].storageGrid;
                    double* term = GlacierTerm(GT_UPDATE, i, r, c);
                    if (!stored || stored[r][c] == nodata || !term) continue;
                    *term += d * (tracerTable[i].evaporating == 1 ? stored[r][c] * value(S[r][c]) : stored[r][c]);
                }
                if (parts) {
                    totalGlacier.g[r][c] = (f0 * value(totalGlacier.g[r][c]) + d * value(S[r][c])) / f1;
                    solidGlacier.g[r][c] = (f0 * value(solidGlacier.g[r][c]) + d * value(sol[r][c])) / f1;
                    liquidGlacier.g[r][c] = (f0 * value(liquidGlacier.g[r][c]) + d * value(liq[r][c])) / f1;
                }
                for (int k = 0; k <= n; ++k) layers[k] = value(layers[k]) * f0 / f1;
                firnStack.g[r][c] = layers[0];
                continue;
            }
            const double d = f0 - f1;
            const double firnWater = value(layers[0]);
            const double glacierSolid = parts ? value(solidGlacier.g[r][c]) : 0.0;
            const double glacierLiquid = parts ? value(liquidGlacier.g[r][c]) : 0.0;
            const double glacierTotal = parts ? value(totalGlacier.g[r][c]) : 0.0;
            // Water per mm of the ice-free share that the freed area brings.
            const double gain = d / (1 - f1);
            const double solidGain = gain * (glacierSolid + firnWater), liquidGain = gain * glacierLiquid;
            const double totalGain = gain * (glacierTotal + firnWater);
            // The ice-free snow spreads over the larger ice-free share.
            const double spread = (1 - f0) / (1 - f1), old = value(S[r][c]);
            S[r][c] = spread * old + totalGain;
            sol[r][c] = spread * value(sol[r][c]) + solidGain;
            liq[r][c] = spread * value(liq[r][c]) + liquidGain;
            if (layeredSnow && S[r][c] != old) ChangeLayeredSnow(r, c, false, 0, 1.0, S[r][c] - old, 0, 0.0);
            // The ice-free pack's tracer spreads with it; the freed glacier snow and firn
            // bring none (an evaporating tracer is diluted by them).
            for (size_t i = 1; i < tracerStates.size() && tracerTable; ++i) {
                const gridmatrix stored = tracerStates[i].storageGrid;
                if (!stored || stored[r][c] == nodata) continue;
                if (tracerTable[i].evaporating == 1)
                    stored[r][c] = S[r][c] > 0 ? stored[r][c] * spread * old / S[r][c] : stored[r][c];
                else
                    stored[r][c] *= spread;
            }
            if (f1 <= 0) {
                for (int k = 0; k <= n; ++k) layers[k] = 0;
                firnStack.g[r][c] = 0;
                if (parts) totalGlacier.g[r][c] = solidGlacier.g[r][c] = liquidGlacier.g[r][c] = 0;
            }
        }
    }
}

// The soil (its tracer stack: amounts, or concentrations of an evaporating tracer, per
// mm of the ice-free share; level 0 the water ponded on the soil) and interception hold
// their water and tracer over a cell's ice-free share, found in the registry. Their water
// per mm stays as it is (the soil's statistic of water freed or covered by glaciers
// counts the change); their tracer follows the rule above.
void schneemodellklasse::MoveStoreTracersWithShares(const std::vector<double>& before) {
    if (tracerCount < 1 || !tracerTable || !glacierGrid) return;
    auto entry = [&](const std::string& id) -> gridtableentry* {
        const int k = GetGridIndex(id.c_str(), true);
        return k > 0 ? &Entry(k) : nullptr;
    };
    const gridtableentry* theta = entry("theta");
    const gridtableentry* soilTypes = entry("soil_types");
    const gridtableentry* pond = entry("ponding_storage");
    const gridtableentry* intercepted = entry("interception_storage0");
    auto value = [&](const gridtableentry* e, int r, int c) {
        if (!e || !e->grid || !e->grid[r]) return 0.0;
        const double v = e->grid[r][c];
        return v == nodata ? 0.0 : v;
    };
    // Water of soil layer k [mm over the ice-free share]: theta x its thickness.
    auto layerWater = [&](int r, int c, int k) {
        if (!theta || !theta->stack || !theta->stack[r] || !soilTable || !soilTypes) return 0.0;
        const double s = value(soilTypes, r, c);
        if (!(s >= 1 && s <= soilTable->Count())) return 0.0;
        const std::vector<double>& dz = (*soilTable)[static_cast<int>(s)].thickness;
        if (k >= static_cast<int>(dz.size()) || k > theta->stackLevels) return 0.0;
        const double t = theta->stack[r][c][k];
        return t == nodata ? 0.0 : t * 1000 * dz[static_cast<size_t>(k)];
    };
    for (int i = 1; i <= tracerCount; ++i) {
        char id[96];
        std::snprintf(id, sizeof id, "concstor_tracer_%d_%s", i, "unsatzon_model");
        const gridtableentry* soil = entry(id);
        std::snprintf(id, sizeof id, "concstor_tracer_%d_%s", i, "interception_model");
        const gridtableentry* canopy = entry(id);
        const bool concentration = tracerTable[i].evaporating == 1;
        for (int r = 1; r <= nrows; ++r) {
            if (!soilZoneGrid[r]) continue;
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (soilZoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank))
                    continue;
                const double f0 = before[static_cast<size_t>(r - 1) * (static_cast<size_t>(ncols) + 1) +
                                         static_cast<size_t>(c)];
                const double g = glacierGrid[r][c];
                const double f1 = g == nodata || !(g > 0) ? 0.0 : std::min(g, 1.0);
                if (f0 == f1) continue;
                double* levels = soil && soil->stack && soil->stack[r] ? soil->stack[r][c] : nullptr;
                double* held = canopy && canopy->grid && canopy->grid[r] ? &canopy->grid[r][c] : nullptr;
                if (f1 < f0) {
                    // The cell keeps its tracer over the larger share.
                    const double k = (1 - f0) / (1 - f1);
                    if (levels)
                        for (long l = 0; l <= soil->stackLevels; ++l)
                            if (levels[l] != nodata) levels[l] *= k;
                    if (held && *held != nodata) *held *= k;
                    continue;
                }
                double amount = 0;
                if (levels)
                    for (long l = 0; l <= soil->stackLevels; ++l) {
                        if (levels[l] == nodata) continue;
                        const double water = l == 0 ? value(pond, r, c) : layerWater(r, c, static_cast<int>(l));
                        amount += concentration ? levels[l] * water : levels[l];
                    }
                if (held && *held != nodata) amount += concentration ? *held * value(intercepted, r, c) : *held;
                if (double* term = GlacierTerm(GT_UPDATE, i, r, c)) *term += (f1 - f0) * amount;
            }
        }
    }
}

void schneemodellklasse::YearlyGlacierUpdate() {
    const int n = gpar.firnLevels;
    const double M = gpar.maxSnowPackToCreateGlacier;
    const bool parts = totalGlacier.g != nullptr;
    double** S = snowTotal.g;
    double** sol = snowSolid.g;
    double** liq = snowLiquid.g;
    // Per tracer the amount an ice-free pack of S mm holds per mm of its share.
    auto packAmount = [&](int i, int r, int c) {
        const double v = tracerStates[static_cast<size_t>(i)].storageGrid[r][c];
        if (v == nodata) return 0.0;
        return tracerTable[i].evaporating == 1 ? v * S[r][c] : v;
    };
    // Moves the snow above M on the unglacierised part into the glacierised part f; its
    // tracer goes with it and leaves the books.
    auto transfer = [&](int r, int c, double f, double T) {
        if (!(S[r][c] > M) || !parts) return;
        const double E = S[r][c] - M;
        for (int i = 1; i <= tracerCount && tracerTable; ++i) {
            double* term = GlacierTerm(GT_UPDATE, i, r, c);
            double& stored = tracerStates[static_cast<size_t>(i)].storageGrid[r][c];
            if (!term || stored == nodata) continue;
            const double moved = packAmount(i, r, c) * E / S[r][c];
            *term += (1 - f) * moved;
            if (tracerTable[i].evaporating != 1) stored -= moved;
        }
        const double liquidShare = liq[r][c] * E / S[r][c];
        const double solidShare = sol[r][c] * E / S[r][c];
        const double gain = (1 - f) / f;
        totalGlacier.g[r][c] += gain * E;
        solidGlacier.g[r][c] += gain * solidShare;
        liquidGlacier.g[r][c] += gain * liquidShare;
        S[r][c] -= E;
        sol[r][c] -= solidShare;
        liq[r][c] -= liquidShare;
        // The glacierised part gains (1 - f)/f E in depth.
        massBalance.g[r][c] += gain * E;
        if (layeredSnow) ChangeLayeredSnow(r, c, false, 0, 1.0, -E, 0, T);
    };
    // Moves the year's snow on the glacier into a new top firn layer; the deepest turns to ice.
    auto age = [&](int r, int c) {
        glacierCodesOld.g[r][c] = glacierCodes[r][c];
        double* layers = firn[r][c];
        double total = 0;
        for (int k = n - 1; k >= 1; --k) {
            layers[k + 1] = layers[k] == nodata ? 0.0 : layers[k];
            total += layers[k + 1];
        }
        double& source = parts ? totalGlacier.g[r][c] : S[r][c];
        if (n >= 1) {
            layers[1] = source;
            total += layers[1];
        }
        layers[0] = total;
        firnStack.g[r][c] = total;
        source = 0;
        if (parts) {
            solidGlacier.g[r][c] = liquidGlacier.g[r][c] = 0;
        } else {
            sol[r][c] = liq[r][c] = 0;
        }
    };
    // The shares before the glaciers change: per cell (rows 1..nrows, columns 0..ncols),
    // at the start for the stores of the soil and interception, after new glaciers
    // started for the snow, and per subbasin for the runoff storages.
    auto share = [&](int r, int c) {
        const double f = glacierGrid[r] ? glacierGrid[r][c] : 0.0;
        return f == nodata || !(f > 0) ? 0.0 : std::min(f, 1.0);
    };
    auto shares = [&] {
        std::vector<double> v;
        v.reserve(static_cast<size_t>(nrows) * static_cast<size_t>(ncols + 1));
        for (int r = 1; r <= nrows; ++r)
            for (int c = 0; c <= ncols; ++c)
                v.push_back(soilZoneGrid[r] && c >= RowFirst(r) && c <= RowLast(r) ? share(r, c) : 0.0);
        return v;
    };
    const std::vector<double> atStart = shares();
    for (int r = 1; r <= nrows; ++r) {
        if (!zoneGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank))
                continue;
            const double f = glacierGrid[r][c];
            if (f >= 1) {
                S[r][c] = liq[r][c] = sol[r][c] = 0;
                age(r, c);
            } else if (f > 0) {
                transfer(r, c, f, 0.0);
                age(r, c);
            } else if (S[r][c] > M) {
                // Persistent snow starts a glacier; the snow it covers takes its tracer
                // along (the excess over M follows in transfer).
                const double rel0 = gpar.relSizeNewGlacier;
                for (int i = 1; i <= tracerCount && tracerTable; ++i)
                    if (double* term = GlacierTerm(GT_UPDATE, i, r, c)) *term += rel0 * packAmount(i, r, c);
                if (glacierCodes[r][c] < 0) glacierCodes[r][c] = -1;
                else glacierCodesOld.g[r][c] = glacierCodes[r][c];
                const double rel = gpar.relSizeNewGlacier;
                glacierGrid[r][c] = glacierCellsOld.g[r][c] = rel;
                if (parts) {
                    totalGlacier.g[r][c] = S[r][c];
                    liquidGlacier.g[r][c] = liq[r][c];
                    solidGlacier.g[r][c] = sol[r][c];
                }
                double T = 0;
                const int nl = snowLayers.layerCount;
                if (layeredSnow && heatTransport && layerTemperature) {
                    const int k = (static_cast<int>(upperIndexSnow[r][c]) + nl) / 2;
                    if (k >= 1 && k <= nl) T = layerTemperature[r][c][k];
                }
                transfer(r, c, rel, T);
                double* layers = firn[r][c];
                for (int k = 2; k <= n; ++k) layers[k] = 0;
                double& source = parts ? totalGlacier.g[r][c] : S[r][c];
                const double top = n >= 1 ? source : 0.0;
                if (n >= 1) layers[1] = top;
                layers[0] = top;
                firnStack.g[r][c] = top;
                source = 0;
                if (parts) {
                    solidGlacier.g[r][c] = liquidGlacier.g[r][c] = 0;
                } else {
                    sol[r][c] = liq[r][c] = 0;
                }
                massBalance.g[r][c] = oldMassBalance.g[r][c] = top;
            }
        }
    }
    const std::vector<double> before = shares();
    // The share of a subbasin over which its glacier runoff storages hold their water:
    // its glacierised share, the whole subbasin when it has no glacier.
    auto storageShare = [this](size_t k) {
        const glacierkernel::glacierfractionrecord& rec = glacierFractions[k];
        const double sum = rec.glacierSum + rec.freeSum;
        return rec.glacierised && sum > 0 ? rec.glacierSum / sum : 1.0;
    };
    std::vector<double> subbasinShare(glacierFractions.size(), 0.0);
    for (size_t k = 0; k < glacierFractions.size(); ++k) subbasinShare[k] = storageShare(k);
    Glacierbalance();
    SumGlacierMassBalance(-1);
    ConserveResizedShares(before, share);
    MoveStoreTracersWithShares(atStart);
    *msg << "DEBUG: glaciers changed, updating glaicerlist now..." << "[end-entry]";
    RecountGlacierFractions(true);
    // The runoff storages hold their water over the glacierised share of a subbasin:
    // rescaled to the new share, the subbasin keeps the water they hold (a subbasin whose
    // last glacier vanished keeps it over its whole area, and it runs off from there).
    for (size_t k = 1; k < glacierFractions.size() && k < Qice.size(); ++k) {
        if (k < heldInitialOutflows.size() && heldInitialOutflows[k]) {
            // An earlier version's initial outflows, held without glacier: a glacier that
            // grows here finds them emptied, as that version left them.
            if (glacierFractions[k].glacierised) {
                Qice[k] = Qfirn[k] = Qsnow[k] = 0;
                heldInitialOutflows[k] = 0;
            }
            continue;
        }
        const double now = storageShare(k);
        if (!(now > 0) || now == subbasinShare[k]) continue;
        const double q = subbasinShare[k] / now;
        Qice[k] *= q;
        Qfirn[k] *= q;
        Qsnow[k] *= q;
    }
    for (int r = 1; r <= nrows; ++r) {
        if (!soilZoneGrid[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (soilZoneGrid[r][c] == nodata) continue;
            if (glacierGrid[r][c] > 0) {
                oldMassBalance.g[r][c] = massBalance.g[r][c];
            } else {
                massBalance.g[r][c] = oldMassBalance.g[r][c] = 0;
            }
        }
    }
    ++yearlyUpdates;
}
