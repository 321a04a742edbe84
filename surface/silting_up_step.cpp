// Silting-up model: the time step, the parallel cell loop, the copy to response
// units, statistics and tracers.
#include "surface/silting_up.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "framework/messagestream.h"
#include "framework/parallel_rows.h"
#include "settings/landuse_table.h"
#include "settings/soil_table.h"

namespace {

// Variables A..R that method 3 defines for every cell, in this order.
constexpr int InputVariables = 18;
const char* const VariableNames[InputVariables] = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                   "J", "K", "L", "M", "N", "O", "P", "Q", "R"};
constexpr int VarQ = 16;

// A failed expression of the loop, reported by the calling thread after the loop.
struct expressionfailure {
    long cell = LONG_MAX;  // row * (ncols + 1) + column
    std::string expression, parserText;
};

}  // namespace

void siltingupclass::RunTimeStep(long hour, long day, long month, long year) {
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    if (flowControl == 0) return;
    if (!surfaceRoutingTested) {
        surfaceRoutingOn = GetGridIndex("SurfaceRoutingWeights", false) != 0;
        surfaceRoutingTested = true;
    }
    if (!waterInput) SetWaterInputGrid(interceptionBeforeSnow);
    dispositionStat->ResetStep();
    runoffStat->ResetStep();
    for (size_t i = 1; i < tracerStates.size(); ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->ResetStep();
    SiltingUpCellLoop();
    CopyResponseUnits();
    AddStatistics();
    dispositionStat->CloseStep(year, month, day, hour);
    runoffStat->CloseStep(year, month, day, hour);
    for (int g : {DISPOSITION, RAIN_PAUSE, KINETIC_ENERGY, TILLAGE_DAYS, DIRECT_RUNOFF})
        ProcessGridOutput(gridIndex[g], 1, 0);
    for (size_t i = 1; i < tracerStates.size(); ++i) {
        tracerstate& st = tracerStates[i];
        if (st.statistic) st.statistic->CloseStep(year, month, day, hour);
        // The tracer of the standing water is state: written by the tracer's gridcode, by
        // surface routing at the step's end when its sub-steps move that water on.
        if (st.storageGridIndex > 0 && !surfaceRoutingOn) ProcessGridOutput(st.storageGridIndex, 1, 0);
        if (st.fluxGridIndex > 0) ProcessGridOutput(st.fluxGridIndex, 1, 0);
    }
}

void siltingupclass::SiltingUpCellLoop() {
    expressionfailure failure;
    long nanCell = LONG_MAX;
    const bool expressionsOn = method == 3;
    try {
        ParallelRows(firstRow, lastRow, ncols, [&](int row) {
            // Method 3: every row has its own evaluator with A..R defined once.
            ExpressionVariableList variables;
            ExpressionParser parser(&variables);
            if (expressionsOn)
                for (const char* n : VariableNames) variables.SetVariable(n, 0);
            long rowNan = LONG_MAX;
            try {
                ComputeRow(row, expressionsOn ? &parser : nullptr, &variables, &rowNan);
            } catch (const expressionfailure& f) {
#pragma omp critical(siltingup_failure)
                if (f.cell < failure.cell) failure = f;
                throw 403;
            }
            if (rowNan != LONG_MAX) {
#pragma omp critical(siltingup_nan)
                nanCell = std::min(nanCell, rowNan);
            }
        });
    } catch (int code) {
        if (code == 403 && failure.cell != LONG_MAX) {
            *msg << "FATAL: \n-----------------error------------\nin instance " << ModuleName << "\nexpression "
                 << failure.expression << " could not be parsed correctly. " << "Parser message: "
                 << failure.parserText << "[end-entry]";
        }
        throw;
    }
    if (nanCell != LONG_MAX && !nanCapacityWarned) {
        nanCapacityWarned = true;
        *msg << "WARNING: " << ModuleName << ": the infiltration capacity of the cell in row " << nanCell / (ncols + 1)
             << ", column " << nanCell % (ncols + 1) << " is not a number; all its water infiltrates (reported once)"
             << "[end-entry]";
    }
}

void siltingupclass::Evaluate(ExpressionParser& parser, std::vector<std::vector<int>>& hints, size_t first,
                              size_t last, int row, int col) const {
    for (size_t i = first; i < last; ++i) {
        // A compiled expression makes its result text only when it fails.
        const bool failed = programs[i].valid ? parser.Execute(programs[i], &hints[i]) != 0
                                              : parser.Evaluate(expressions[i]).find("Error") != std::string::npos;
        if (failed) {
            expressionfailure f;
            f.cell = static_cast<long>(row) * (ncols + 1) + col;
            f.expression = expressions[i];
            f.parserText = parser.GetResultText();
            throw f;
        }
    }
}

void siltingupclass::ComputeRow(int row, ExpressionParser* parser, ExpressionVariableList* vars, long* nanCell) {
    const double* zr = zoneGrid[row];
    const double* region = mpiRegions ? mpiRegions[row] : nullptr;
    const double* master = hruMode ? masterHruGrid[row] : nullptr;
    const double dt = timeInterval;
    const int day = static_cast<int>(currentDate[1]), month = static_cast<int>(currentDate[2]),
              year = static_cast<int>(currentDate[3]);
    double* win = waterInput[row];
    double* store = surfaceStorage[row];
    double* cvGrid = grids[DISPOSITION][row];
    double* pauseGrid = grids[RAIN_PAUSE][row];
    double* keGrid = grids[KINETIC_ENERGY][row];
    double* tdGrid = grids[TILLAGE_DAYS][row];
    double* drGrid = grids[DIRECT_RUNOFF][row];
    // Method 3: positions of the results in the row's list, found after the first
    // evaluated cell (-2: not looked up yet, -1: never assigned).
    enum { Z, Y, X, W, V };
    std::vector<std::vector<int>> hints(parser ? programs.size() : 0);
    int at[5] = {-2, -2, -2, -2, -2};
    auto result = [&](int which, const char* name) {
        if (at[which] == -2) at[which] = vars->IndexOf(name);
        return at[which] >= 0 ? vars->ValueAt(at[which]) : 0.0;
    };
    const int c0 = std::max(1, RowFirst(row)), c1 = std::min(ncols, RowLast(row));
    for (int c = c0; c <= c1; ++c) {
        if (zr[c] == nodata) continue;
        if (region && region[c] != processRank) continue;
        if (master && master[c] == nodata) continue;
        const double w = win[c];
        double s = surfaceRoutingOn ? store[c] : 0.0;

        // Tracers entering with the water input.
        for (int t = 1; t <= tracerCount; ++t) {
            tracerstate& st = tracerStates[static_cast<size_t>(t)];
            const tracerrecord& tr = tracerTable[t];
            double& m = st.storageGrid[row][c];
            if (tr.radioactive == 1) m *= st.decayFactor;
            if (w > 0) {
                const double cin = tracerInflow[static_cast<size_t>(t)][row][c];
                m = tr.evaporating == 1 ? MixConcentrations(m, cin, s, w) : m + w * cin;
            }
        }

        // Land use: the lowest defined layer gives cover and calendar; tillage and
        // residue always come from the top layer.
        int lb = 1;
        for (int k = layerCount; k >= 2; --k)
            if (landuseGrids[static_cast<size_t>(k)][row][c] != nodata) {
                lb = k;
                break;
            }
        const double v = coverGrids[static_cast<size_t>(lb)][row][c];
        const landuserecord& r1 = (*landuseTable)[static_cast<int>(landuseGrids[1][row][c])];
        const landuserecord& rb = (*landuseTable)[static_cast<int>(landuseGrids[static_cast<size_t>(lb)][row][c])];
        int nTill = 0;
        const int* till = nullptr;
        r1.GetSoilTillage(nTill, till);
        const bool tillage = till && nTill >= 1 && till[0] >= -9997;
        const double residue = r1.GetResidCovrgAtDate(msg, day, month, year, 1, elevation[row][c], row, c);
        const double cover = std::min(1.0, residue + v);
        const soiltyperecord& soil = (*soilTable)[static_cast<int>(soilTypes[row][c])];
        const double* f = soil.GrainSizeDist;
        const double dg = siltingup::MeanGrainDiameter(f);
        const int d = rb.DayOfYear(day, month, year);
        const double td = tillage ? siltingup::DaysSinceTillage(d, nTill, till) : 0.0;
        tdGrid[c] = td;
        const double ir = w / (dt / 60.0);
        pauseGrid[c] = siltingup::NextRainPause(pauseGrid[c], ir, dt);

        double iinf = 0, i0 = 0, e = 0, cv = 0, capacity = 0;
        if (parser) {
            const double in[InputVariables] = {soil.SU_PAR[1], soil.SU_PAR[2], soil.SU_PAR[3], soil.SU_PAR[4],
                                               soil.SU_PAR[5], soil.SU_PAR[6], soil.SU_PAR[7], soil.SU_PAR[8],
                                               soil.SU_PAR[9], soil.SU_PAR[10], dg, f[0], f[2], f[1], td, ir,
                                               keGrid[c], dt};
            for (int i = 0; i < InputVariables; ++i) vars->SetValueAt(i, in[i]);
            Evaluate(*parser, hints, 0, static_cast<size_t>(secondGroup), row, c);
            cv = result(Z, "Z");
            iinf = result(Y, "Y");
            i0 = result(X, "X");
            e = result(W, "W");
        } else {
            iinf = siltingup::FinalCapacity(parameters, dg, f[0]);
            e = siltingup::EnergyPerMm(ir);
            cv = siltingup::Disposition(parameters, dg, f[0], td);
            i0 = parameters.A;
        }
        cvGrid[c] = cv;
        const int zone = zones->IndexOfCode(static_cast<long>(zr[c]));
        const double minimumPause = zone >= 1 ? minimumRainPause[static_cast<size_t>(zone)] : 0.0;
        keGrid[c] = siltingup::NextKineticEnergy(keGrid[c], td, ir, e, cover, dt, pauseGrid[c], minimumPause);
        if (parser) {
            vars->SetValueAt(VarQ, keGrid[c]);
            Evaluate(*parser, hints, static_cast<size_t>(secondGroup), expressions.size(), row, c);
            capacity = result(V, "V");
        } else {
            capacity = siltingup::StepCapacity(cv, keGrid[c], i0, iinf, dt);
        }
        if (tillage && std::isnan(capacity) && *nanCell == LONG_MAX)
            *nanCell = static_cast<long>(row) * (ncols + 1) + c;

        // The water at the surface infiltrates up to the capacity; the rest runs off.
        s += w;
        store[c] = s;
        const double dr = tillage ? siltingup::DirectRunoff(s, capacity) : 0.0;
        win[c] = s - dr;
        drGrid[c] = dr;

        // Tracers leaving with the water: the direct runoff at the water's concentration;
        // a tracer carried as a mass also leaves with the infiltration.
        for (int t = 1; t <= tracerCount; ++t) {
            tracerstate& st = tracerStates[static_cast<size_t>(t)];
            const tracerrecord& tr = tracerTable[t];
            double& m = st.storageGrid[row][c];
            if (tr.evaporating == 1) {
                if (dr > 0) st.fluxGrid[row][c] = m;
            } else {
                const double conc = siltingup::MassTracerLeaving(m, s, dr, tr.max_conc);
                if (dr > 0) st.fluxGrid[row][c] = conc;
            }
        }
        // The variables an expression defines are not cleared after the cell: every
        // cell runs the same expressions in the same order without branches, so a
        // variable read before it is assigned fails at the first computed cell of the
        // grid either way, and a cell never sees another cell's values in a run that
        // does not fail. Keeping them saves rebuilding the list for every cell.
    }
}

void siltingupclass::CopyResponseUnits() {
    if (!hruMode) return;
    gridmatrix copied[7] = {surfaceStorage, grids[TILLAGE_DAYS], grids[RAIN_PAUSE], grids[KINETIC_ENERGY],
                            grids[DISPOSITION], waterInput, grids[DIRECT_RUNOFF]};
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* zr = zoneGrid[r];
        const double* region = mpiRegions ? mpiRegions[r] : nullptr;
        const int c0 = std::max(1, RowFirst(r)), c1 = std::min(ncols, RowLast(r));
        for (int c = c0; c <= c1; ++c) {
            if (zr[c] == nodata || (region && region[c] != processRank) || masterHruGrid[r][c] != nodata) continue;
            const double unit = hruGrid[r][c];
            if (!(unit >= 1 && unit < static_cast<double>(hruList->size()))) {
                *msg << "FATAL: the cell in row " << r << ", column " << c << " of " << ModuleName
                     << " belongs to the hydrologic response unit " << unit << ", which is not among the units 1 to "
                     << static_cast<long>(hruList->size()) - 1 << "[end-entry]";
                throw static_cast<int>(ERR_OTHER_EXCEPTION);
            }
            const hrurecord& u = (*hruList)[static_cast<size_t>(unit)];
            for (gridmatrix g : copied) g[r][c] = g[u.row][u.column];
            // The standing water's and the runoff's tracers go with their water.
            for (size_t i = 1; i < tracerStates.size(); ++i)
                for (gridmatrix g : {tracerStates[i].storageGrid, tracerStates[i].fluxGrid})
                    if (g && g[r] && g[u.row]) g[r][c] = g[u.row][u.column];
        }
    }
}

void siltingupclass::AddStatistics() {
    if (tracerCount == 0) {
        // Without tracers the two statistics sum side by side, each zone's cells in row order.
        if (!zoneCells.built)
            zoneCells.Build(firstRow, lastRow, ncols, zones->count, [&](int r, int c) {
                const double* zr = zoneGrid[r];
                const double* region = mpiRegions ? mpiRegions[r] : nullptr;
                if (c < std::max(1, RowFirst(r)) || c > std::min(ncols, RowLast(r))) return -1;
                if (zr[c] == nodata || (region && region[c] != processRank)) return -1;
                return zones->IndexOfCode(static_cast<long>(zr[c]));
            });
        const gridmatrix disposition = grids[DISPOSITION], runoff = grids[DIRECT_RUNOFF];
        AddZoneSumsSideBySide(zoneCells,
                              {{dispositionStat.get(), dispositionZones.data()}, {runoffStat.get(), runoffZones.data()}},
                              [&](int t, int r, int c, int, auto&& put) { put((t == 0 ? disposition : runoff)[r][c], 1.0); });
        return;
    }
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* zr = zoneGrid[r];
        const double* region = mpiRegions ? mpiRegions[r] : nullptr;
        const int c0 = std::max(1, RowFirst(r)), c1 = std::min(ncols, RowLast(r));
        for (int c = c0; c <= c1; ++c) {
            if (zr[c] == nodata || (region && region[c] != processRank)) continue;
            const int zone = zones->IndexOfCode(static_cast<long>(zr[c]));
            dispositionStat->AddValue(r, c, zone, grids[DISPOSITION][r][c], 1.0);
            const double dr = grids[DIRECT_RUNOFF][r][c];
            runoffStat->AddValue(r, c, zone, dr, 1.0);
            for (int t = 1; t <= tracerCount; ++t) {
                tracerstate& st = tracerStates[static_cast<size_t>(t)];
                if (st.statistic) st.statistic->AddValue(r, c, zone, st.fluxGrid[r][c], dr);
            }
        }
    }
}
