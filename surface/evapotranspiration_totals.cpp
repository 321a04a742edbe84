// Snow evaporation out of the snow storages and the real-evapotranspiration totals
// of a step: the cells on parallel rows, then the statistics side by side.
#include <algorithm>

#include <omp.h>

#include "framework/parallel_rows.h"
#include "surface/evapotranspiration_module.h"

namespace {

// Takes a potential amount out of a storage: what the storage holds is evaporated,
// the rest of the potential stays.
inline void TakeFromStorage(double& potential, double& storage, double& evaporated) {
    if (potential <= storage) {
        evaporated += potential;
        storage -= potential;
        potential = 0;
    } else {
        evaporated += storage;
        potential -= storage;
        storage = 0;
    }
}

// Snow methods with their own energy balance evaporate the snow themselves.
bool EnergyBalanceSnowMethod(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }

}  // namespace

void verdunstungsmodellklasse::RunSnowEvaporation(long hour, long day, long month, long year) {
    if (flowControl == 0 || !snowStorage) return;
    SetDate(hour, day, month, year);
    LogStep("snow_evaporation", hour, day, month, year);
    if (glacierGridsFirstCall) {
        glacierGridsFirstCall = false;
        if (GetGridIndex("SnowEvaporation_onGlacier", false) && GetGridIndex("TotalSnowStorage_onGlacier", false)) {
            snowEvaporationGlacier = Entry(GetGridIndexOrFail("SnowEvaporation_onGlacier")).grid;
            snowStorageGlacier = Entry(GetGridIndexOrFail("SolidSnowStorage_onGlacier")).grid;
        }
    }
    if (snowEvaporationStat.stat) snowEvaporationStat.stat->ResetStep();
    // The energy-balance methods sublimate and deposit snow in the snow model's own step,
    // which writes the amounts into the snow evaporation grid: its statistic and output
    // follow that step (FinishTimeStep).
    const bool energy = EnergyBalanceSnowMethod(snowmethod);
    snowEvaporationPending = energy;

    const bool glacierGrids = snowEvaporationGlacier && snowStorageGlacier;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        std::vector<double> copy(static_cast<size_t>(layers) + 1, 0.0);
        int c0 = 0, c1 = -1;
        ColumnRange(r, c0, c1);
        for (int c = c0; c <= c1; ++c) {
            if (!IsComputedCell(r, c)) continue;
            double& S = snowStorage[r][c];
            if (energy) {
                if (S > 0) {
                    for (int k = 1; k <= layers; ++k)
                        if (LayerPresent(k, r, c)) potTranspiration[static_cast<size_t>(k)][r][c] = 0;
                    potEvaporation[r][c] = 0;
                }
                continue;
            }
            const double gf = glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
            double& evaporated = snowEvaporation[r][c];
            evaporated = 0;
            if (glacierGrids) snowEvaporationGlacier[r][c] = 0;
            if (gf < 1 && S > 0) {
                for (int k = 1; k <= layers; ++k)
                    if (LayerPresent(k, r, c))
                        TakeFromStorage(potTranspiration[static_cast<size_t>(k)][r][c], S, evaporated);
                TakeFromStorage(potEvaporation[r][c], S, evaporated);
            }
            if (gf > 0 && glacierGrids) {
                // The glacier part evaporates from its own storage what the potentials
                // left by the other part allow; the potentials themselves stay.
                for (int k = 1; k <= layers; ++k) {
                    if (!LayerPresent(k, r, c)) continue;
                    copy[static_cast<size_t>(k)] = potTranspiration[static_cast<size_t>(k)][r][c];
                    TakeFromStorage(copy[static_cast<size_t>(k)], snowStorageGlacier[r][c],
                                    snowEvaporationGlacier[r][c]);
                }
                double pe = potEvaporation[r][c];
                TakeFromStorage(pe, snowStorageGlacier[r][c], snowEvaporationGlacier[r][c]);
            }
        }
    });

    if (hruList) {
        // Units copy their master cell's values (a unit not in the list ends the run with
        // its message): one thread, cells in order.
        for (int r = firstRow; r <= lastRow; ++r) {
            int c0 = 0, c1 = -1;
            ColumnRange(r, c0, c1);
            for (int c = c0; c <= c1; ++c) {
                if (!IsDomainCell(r, c)) continue;
                CopyFromMaster(r, c,
                               {potEvaporation, snowEvaporation, snowStorage, snowEvaporationGlacier, snowStorageGlacier});
            }
        }
    }
    if (!energy) CloseSnowEvaporationStep(hour, day, month, year);
}

void verdunstungsmodellklasse::CloseSnowEvaporationStep(long hour, long day, long month, long year) {
    if (hruList) {
        for (int r = firstRow; r <= lastRow; ++r) {
            int c0 = 0, c1 = -1;
            ColumnRange(r, c0, c1);
            for (int c = c0; c <= c1; ++c) {
                if (!IsDomainCell(r, c)) continue;
                const int zone = zones ? zones->IndexOfCode(static_cast<long>(zoneGrid[r][c])) : 0;
                snowEvaporationStat.Add(r, c, zone, snowEvaporation[r][c], 1.0);
            }
        }
    } else {
        AddZoneSumsSideBySide(ZoneCells(), {{snowEvaporationStat.stat.get(), snowEvaporationStat.zones.data()}},
                              [&](int, int r, int c, int, auto&& put) { put(snowEvaporation[r][c], 1.0); });
    }
    if (snowEvaporationStat.stat) snowEvaporationStat.stat->CloseStep(year, month, day, hour);
    ProcessGridOutput(snowEvaporationIndex, 1, 0);
}

void verdunstungsmodellklasse::BeginTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    SetDate(hour, day, month, year);
    if (!omp_in_parallel()) LogStep("real evapotranspir.", hour, day, month, year);
    if (!interceptionEvaporation)
        if (int i = GetGridIndex("interception_evaporation0", false)) interceptionEvaporation = Entry(i).grid;
    for (statfile& s : realTranspirationStat)
        if (s.stat) s.stat->ResetStep();
    if (realEvaporationStat.stat) realEvaporationStat.stat->ResetStep();
}

void verdunstungsmodellklasse::FinishTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    SetDate(hour, day, month, year);
    if (snowEvaporationPending) {
        // The snow model's sublimation and deposition of the step: the units' cells take
        // their master's, then the statistic and the grid output of the step.
        snowEvaporationPending = false;
        if (hruList)
            for (int r = firstRow; r <= lastRow; ++r) {
                int c0 = 0, c1 = -1;
                ColumnRange(r, c0, c1);
                for (int c = c0; c <= c1; ++c) {
                    if (!IsDomainCell(r, c) || masterHruGrid[r][c] != nodata) continue;
                    int mr = 0, mc = 0;
                    MasterOf(r, c, mr, mc);
                    snowEvaporation[r][c] = snowEvaporation[mr][mc];
                }
            }
        CloseSnowEvaporationStep(hour, day, month, year);
    }
    const gridmatrix glacierSnow = snowEvaporationGlacier ? snowEvaporationGlacier : snowEvaporation;
    // The cell totals of the step.
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        int c0 = 0, c1 = -1;
        ColumnRange(r, c0, c1);
        for (int c = c0; c <= c1; ++c) {
            if (!IsDomainCell(r, c)) continue;
            double layerSum = 0;
            for (int k = 1; k <= layers; ++k) layerSum += realTranspiration[static_cast<size_t>(k)][r][c];
            double& total = realTranspiration[0][r][c];
            if (!interceptionEvaporation)
                total += snowEvaporation[r][c];
            else
                total = interceptionEvaporation[r][c] + snowEvaporation[r][c] + realEvaporation[r][c] + layerSum;
        }
    });
    // Their statistics: the layers, the cell totals, the soil evaporation.
    std::vector<zonesumtarget> targets;
    for (int k = 0; k <= layers; ++k)
        targets.push_back({realTranspirationStat[static_cast<size_t>(k)].stat.get(),
                           realTranspirationStat[static_cast<size_t>(k)].zones.data()});
    targets.push_back({realEvaporationStat.stat.get(), realEvaporationStat.zones.data()});
    const int evaporationTarget = layers + 1;
    AddZoneSumsSideBySide(ZoneCells(), targets, [&](int t, int r, int c, int, auto&& put) {
        const double gf = glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
        if (t == 0) {
            put(realTranspiration[0][r][c] * (1 - gf) + gf * glacierSnow[r][c], 1.0);
        } else if (t == evaporationTarget) {
            put(realEvaporation[r][c], 1 - gf);
            put(0.0, gf);
        } else {
            put(LayerPresent(t, r, c) ? realTranspiration[static_cast<size_t>(t)][r][c] : 0.0, 1 - gf);
            put(0.0, gf);
        }
    });
    for (int k = 0; k <= layers; ++k) {
        const size_t K = static_cast<size_t>(k);
        if (realTranspirationStat[K].stat) realTranspirationStat[K].stat->CloseStep(year, month, day, hour);
        ProcessGridOutput(realTranspirationIndex[K], 1, 0);
    }
    if (realEvaporationStat.stat) realEvaporationStat.stat->CloseStep(year, month, day, hour);
    ProcessGridOutput(realEvaporationIndex, 1, 0);
}
