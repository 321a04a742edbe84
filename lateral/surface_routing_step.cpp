// Surface routing per step: cell friction at the date, the sub-step with the overland
// kernels, the zone set-up, shift, accumulation and release into the storages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "framework/checked_size.h"
#include "framework/messagestream.h"
#include "framework/output_files.h"
#include "framework/parallel_rows.h"
#include "lateral/surface_routing_module.h"
#include "settings/landuse_table.h"

void surfaceroutingclass::UpdateCellFriction() {
    // Entries 0..L hold the land uses; cells of cultivation 1 or 2 get an entry of their
    // own with the residue cover and stem diameter of the date at their elevation, in
    // row order. The rows run in parallel: a first pass sets the other cells, marks the
    // cultivated ones with their land use negated and counts them per row, a second
    // gives each row its block of entries.
    const size_t luEntries = landuseTable ? landuseTable->entries.size() : 1;
    friction.resize(luEntries);
    frictionDated = true;
    const int day = static_cast<int>(currentDate[1]), month = static_cast<int>(currentDate[2]),
              year = static_cast<int>(currentDate[3]);
    auto cultivated = [&](int lu) {
        const int u = friction[static_cast<size_t>(lu)].cultivation;
        return u == 1 || u == 2;
    };
    auto validLanduse = [&](int lu) { return lu >= 1 && static_cast<size_t>(lu) < luEntries; };
    rowEntries.assign(static_cast<size_t>(lastRow - firstRow) + 2, 0);
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        size_t count = 0;
        for (int c = 1; c <= ncols; ++c) {
            if (!g.Computed(r, c)) continue;
            const int lu = CellLanduse(r, c);
            if (!validLanduse(lu)) continue;
            g.frictionIndex[g.At(r, c)] = cultivated(lu) ? -lu : lu;
            if (cultivated(lu)) ++count;
        }
        rowEntries[static_cast<size_t>(r - firstRow) + 1] = count;
    });
    for (size_t i = 1; i < rowEntries.size(); ++i) rowEntries[i] += rowEntries[i - 1];
    if (rowEntries.back() == 0) return;
    friction.resize(luEntries + rowEntries.back());
    const LanduseTable& table = *landuseTable;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        size_t e = luEntries + rowEntries[static_cast<size_t>(r - firstRow)];
        if (e == luEntries + rowEntries[static_cast<size_t>(r - firstRow) + 1]) return;
        for (int c = 1; c <= ncols; ++c) {
            const int lu = -g.frictionIndex[g.At(r, c)];
            if (lu <= 0) continue;
            const landuserecord& rec = table[lu];
            overland::Friction f = friction[static_cast<size_t>(lu)];
            const double z = elevation[r][c];
            f.residue = rec.GetResidCovrgAtDate(msg, day, month, year, 1, z, r, c);
            if (f.cultivation == 2) f.stemD = rec.GetStemDiameterAtDate(msg, day, month, year, 1, z, r, c);
            g.frictionIndex[g.At(r, c)] = static_cast<int32_t>(e);
            friction[e++] = f;
        }
    });
}

int surfaceroutingclass::FlowTimeZone(int r, int c) const {
    if (!flowTimes) return 1;
    const double v = flowTimes[r][c];
    if (v == nodata || !(v >= 1) || !std::isfinite(v)) return 1;
    return static_cast<int>(v);
}

void surfaceroutingclass::RunTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    SetDate(hour, day, month, year);
    if (!frictionDated) UpdateCellFriction();
    std::vector<overland::TracerGrids>* tracers = tracerGrids.empty() ? nullptr : &tracerGrids;
    overland::RunOverlandSubstep(g, p, friction, T, work, tracers, dumpMode ? &dumpHandler : nullptr, nullptr);
    if (work.nonFiniteRows > 0) {
        // A velocity or flux that is not finite was set to 0: report it as a
        // floating-point fault (cell, 99, direction, weight, velocity, flux).
        const overland::NonFiniteFlow& b = work.nonFinite;
        fpeFlag = 1;
        ReportFloatingPointError(b.row, b.col, 99, b.dir, b.weight, b.velocity, b.flux, 0, 0);
    }
    AccumulateZones();
}

void surfaceroutingclass::InitFlowTravelTimes() {
    if (flowControl == 0) return;
    *msg << "looking for longest flow travel time" << "[end-entry]";
    std::vector<double> maxzeit(static_cast<size_t>(zoneCount) + 1, flowTimes ? 0.0 : 1.0);
    long badZones = 0;
    if (flowTimes)
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int k = g.zoneIndex[g.At(r, c)];
                if (!k) continue;
                const double v = flowTimes[r][c];
                if (v != nodata && v > kMaxFlowTimeZones) {
                    *msg << "FATAL: flow-time zone " << v << " of the cell in row " << r << ", column " << c << " of "
                         << GridOrigin(GetGridIndex("flow_times", false)) << " is outside the allowed range 1 to "
                         << kMaxFlowTimeZones << "[end-entry]";
                    throw 6;
                }
                if (v == nodata || !(v >= 1) || !std::isfinite(v)) ++badZones;
                maxzeit[k] = std::max(maxzeit[k], static_cast<double>(FlowTimeZone(r, c)));
            }
    if (badZones > 0)
        *msg << "WARNING: " << badZones << " cells of the grid \"flow_times\" hold 0, a negative value or nodata; "
             << ModuleName << " puts them into flow-time zone 1" << "[end-entry]";
    *msg << "done" << "[end-entry]";
    for (int k = 1; k <= zoneCount; ++k)
        if (maxzeit[k] < 1) {
            *msg << "FATAL: all cells in " << (flowTimes ? GridOrigin(GetGridIndex("flow_times", false)) : "")
                 << ", subbasin " << static_cast<long>(zones->records[static_cast<size_t>(k)].code)
                 << " are NODATA!" << "[end-entry]";
            throw 6;
        }
    zoneState.Allocate(zoneCount, tracerCount, maxzeit);
    if (flowTimes)
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                const int k = g.zoneIndex[g.At(r, c)];
                if (!k) continue;
                const double rel = RelCellArea ? RelCellArea[r][c] : 1.0;
                zoneState.CountCell(k, FlowTimeZone(r, c), rel, substeps);
            }
    int bad = 0;
    const int code = zoneState.FinishSetup(flowTimes != nullptr, &bad);
    if (code == 6) {
        *msg << "FATAL: all cells in " << GridOrigin(GetGridIndex("flow_times", false)) << ", subbasin "
             << static_cast<long>(zones->records[static_cast<size_t>(bad)].code) << " are NODATA!" << "[end-entry]";
        throw 6;
    }
    if (code == 61) {
        *msg << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << bad << " has no cells!"
             << "[end-entry]";
        throw 61;
    }
    // Distribution of the zones in the run log.
    const std::string logName = "modell_" + std::to_string(processRank) + ".log";
    std::string text;
    if (!flowTimes) {
        text = "flow time distribution will not be calculated (no flow time grid provided)\n";
    } else {
        text = "Flow time distribution:\n";
        for (int k = 1; k <= zoneCount; ++k) {
            char head[64];
            std::snprintf(head, sizeof head, "TG\t%4d\t(%3d\tZonen):",
                          static_cast<int>(zones->records[static_cast<size_t>(k)].code),
                          static_cast<int>(maxzeit[k]));
            text += head;
            for (int z = 1; z <= static_cast<int>(maxzeit[k]); ++z) {
                char v[32];
                std::snprintf(v, sizeof v, "\t%5.3f", zoneState.QD[0][k][z].rel);
                text += v;
            }
            text += "\n";
        }
    }
    if (FILE* log = OpenOutputFile(logName, "a", "run log", msg)) {
        std::fwrite(text.data(), 1, text.size(), log);
        std::fclose(log);
    } else {
        *msg << "WARNING: log-file " << logName << " could not be opened" << "[end-entry]";
    }
    QgRows.assign(static_cast<size_t>(tracerCount) + 1, nullptr);
    for (int t = 0; t <= tracerCount; ++t) QgRows[t] = zoneState.Qg[t].data();
    zonesReady = true;
}

void surfaceroutingclass::BeginTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    SetDate(hour, day, month, year);
    for (auto& s : stats) s->ResetStep();
    for (size_t i = 1; i < tracerStates.size(); ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->ResetStep();
    UpdateCellFriction();
    zoneState.Shift();
}

void surfaceroutingclass::AccumulateZones() {
    if (!zonesReady) return;
    const int Tn = tracerCount;
    std::vector<gridmatrix> concI(static_cast<size_t>(Tn) + 1, nullptr);
    for (int t = 1; t <= Tn; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "_CONC_QI_%i_", t);
        concI[t] = Entry(GetGridIndexOrFail(name)).grid;
    }
    if (!subbasinCells.built)
        subbasinCells.Build(firstRow, lastRow, ncols, zoneCount, [&](int r, int c) {
            const int k = g.zoneIndex[g.At(r, c)];
            return k > 0 ? k : -1;
        });
    // The water left standing after every sub-step, so that the statistic is its mean
    // over the sub-steps of the step.
    const bool addStorage = stats[4] && stats[4]->IsOn();
    // Each sub-basin's zones and statistics record take only its own cells: the
    // sub-basins run side by side, each adding its cells in row order, so the sums do
    // not depend on the thread count. The first cell (in row order) of each sub-basin
    // whose flow time lies beyond the set-up's zones is kept for the warning.
    zoneState.DecaySubstep();
    std::vector<long> beyondCell(static_cast<size_t>(zoneCount) + 1, -1);
    std::vector<int> beyondZone(static_cast<size_t>(zoneCount) + 1, 0);
    ParallelTasks(zoneCount, static_cast<double>(subbasinCells.Count()) / std::max(zoneCount, 1), [&](int task) {
        const int k = task + 1;
        if (subbasinCells.Empty(k)) return;
        std::vector<double> cD(static_cast<size_t>(Tn) + 1, 0.0), cI(static_cast<size_t>(Tn) + 1, 0.0);
        std::optional<zonerecordcopy> storage;
        if (addStorage) storage.emplace(*stats[4], statZones[4].data(), k);
        // The zone arrays end at the longest flow time of the set-up: a later, longer
        // flow time (a re-read grid) counts in the sub-basin's last zone.
        const int longest = static_cast<int>(zoneState.maxzeit[static_cast<size_t>(k)]);
        subbasinCells.ForEachCell(k, [&](int r, int c) {
            const double rel = RelCellArea ? RelCellArea[r][c] : 1.0;
            int zone = FlowTimeZone(r, c);
            if (zone > longest) {
                if (beyondCell[static_cast<size_t>(k)] < 0) {
                    beyondCell[static_cast<size_t>(k)] = static_cast<long>(r) * subbasinCells.stride + c;
                    beyondZone[static_cast<size_t>(k)] = zone;
                }
                zone = longest;
            }
            if (storage) storage->Add(r, c, surfStor[r][c], 1);
            const bool river = g.River(r, c);
            for (int t = 1; t <= Tn; ++t) {
                cD[t] = tracerGrids[t - 1].cD[r][c];
                cI[t] = concI[t][r][c];
            }
            zoneState.Accumulate(k, zone, river, rel, river ? directflow[r][c] : 0.0, interflow[r][c], substeps,
                                 cD.data(), cI.data(), evaporating);
        });
        if (storage) storage->Finish();
    });
    if (flowTimeBeyondWarned) return;
    int first = 0;
    for (int k = 1; k <= zoneCount; ++k)
        if (beyondCell[static_cast<size_t>(k)] >= 0 &&
            (first == 0 || beyondCell[static_cast<size_t>(k)] < beyondCell[static_cast<size_t>(first)]))
            first = k;
    if (first == 0) return;
    const long cell = beyondCell[static_cast<size_t>(first)];
    *msg << "WARNING: flow-time zone " << beyondZone[static_cast<size_t>(first)] << " of the cell in row " << cell / subbasinCells.stride
         << ", column " << cell % subbasinCells.stride << " of the grid \"flow_times\" is beyond the longest zone "
         << static_cast<int>(zoneState.maxzeit[static_cast<size_t>(first)]) << " of its sub-basin at the start of the run; "
         << ModuleName << " counts such cells in that zone" << "[end-entry]";
    flowTimeBeyondWarned = true;
}

void surfaceroutingclass::FinishTimeStep() {
    if (flowControl == 0 || !zonesReady) return;
    zoneState.Release(timeInterval, kD, kI, QBb);
    if (glacierRunoff)
        for (int i = 1; i <= zoneCount; ++i) zoneState.Qg[0][i] += glacierRunoff[i];
    const long year = currentDate[3], month = currentDate[2], day = currentDate[1], hour = currentDate[0];
    for (int i = 1; i <= zoneCount; ++i) {
        const double f = zones->records[static_cast<size_t>(i)].share;
        const double qb = QBb ? QBb[0][i] : 0.0;
        const double values[4] = {zoneState.QDd[0][i], zoneState.QIi[0][i], qb, zoneState.Qg[0][i]};
        for (int s = 0; s < 4; ++s) {
            zonerecord& rec = statZones[s][static_cast<size_t>(i)];
            rec.weightSum += f;
            rec.weightSum2 += f;
            rec.cellCount += values[s] * f;
        }
    }
    for (int s : {0, 1, 3, 2, 4}) stats[s]->CloseStep(year, month, day, hour);
    for (int t = 1; t <= tracerCount; ++t) {
        auto& st = tracerStates[static_cast<size_t>(t)];
        if (st.statistic) {
            for (int k = 1; k <= zoneCount; ++k) {
                zonerecord& rec = st.zoneAccumulators[static_cast<size_t>(k)];
                rec.weightSum += 1;
                rec.weightSum2 += 1;
                rec.cellCount += zoneState.Qg[t][k];
            }
            st.statistic->CloseStep(year, month, day, hour);
        }
        // The tracer of the water left standing, as the sub-steps left it: the silting-up
        // model's grid (its state at the step's end) or the grid standing in for it.
        if (ownSurfaceConcIndex[t - 1] > 0) ProcessGridOutput(ownSurfaceConcIndex[t - 1], 1, 0);
        if (siltingUpConcIndex[t - 1] > 0) ProcessGridOutput(siltingUpConcIndex[t - 1], 1, 0);
        // The water on the move (0 between sub-steps), the grid the switch that reads
        // the tracers' storage grids reads with the one above.
        if (st.storageGridIndex > 0) ProcessGridOutput(st.storageGridIndex, 1, 0);
    }
    ProcessGridOutput(gridIndex[VELOCITY], 1, 0);
    WriteOutputStack(gridIndex[VELOCITY]);
    ProcessGridOutput(gridIndex[FLUXES], 1, 0);
    WriteOutputStack(gridIndex[FLUXES]);
}
