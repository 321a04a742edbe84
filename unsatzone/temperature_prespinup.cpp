// The unsaturated zone's part of the temperature pre-spin-up: degree days summed per
// cell over a temperature-only pass through the model period, then the soil
// temperature profile they give, written as the start of the model run.
#include <string>

#include "framework/parallel_rows.h"
#include "settings/landuse_table.h"
#include "settings/soil_table.h"
#include "unsatzone/pre_spinup.h"
#include "unsatzone/unsatzone_module.h"

// Keeps four per-cell accumulator grids and two step counters across calls, then turns the sums
// into soil temperatures. The first step creates and registers the grids, and each step folds the
// current air temperature into them. The finishing method must follow the last step: it computes
// each cell's profile, writes the stack and gives the grids back. Both methods find a grid by its
// position in the list, so the order of the ids matters.
void unsatzonmodellklasse::PreSpinUpStep(long hour, long, long, long) {
    if (!flowControl || !heat.on() || !airTemperature) {
        *msg << "FATAL: heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!"
             << "[end-entry]";
        throw 1040;
    }
    // An empty list marks the first step, so the grids and both counters start together.
    if (preSpinUpGrids.empty()) {
        static const char* ids[4] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature", "AnnualTemperature"};
        int from = 1;
        for (const char* id : ids) {
            const int index = NextFreeGridIndex(from);
            if (index > GRIDTABLE_LAST) {
                *msg << "FATAL: no more free grids in memory, (max. " << GRIDTABLE_LAST + 1 << ")!" << "[end-entry]";
                throw static_cast<int>(ERR_REGISTRY_FULL);
            }
            gridmatrix g = matrix(firstRow, lastRow, 1, ncols, nrows);
            // Cells in the region start at zero because the steps add to them; the others hold
            // nodata and are skipped later.
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c) g[r][c] = InRegion(r, c) ? 0.0 : nodata;
            RegisterGrid(index, "", g, nullptr, 0, id, 0, firstRow, lastRow);
            preSpinUpGrids.push_back({g, index});
            // The search resumes behind the index just taken.
            from = index + 1;
        }
        preSpinUpStepsToday = preSpinUpSteps = 0;
    }
    ++preSpinUpStepsToday;
    ++preSpinUpSteps;
    const bool lastOfDay = prespinup::IsLastStepOfDay(static_cast<int>(hour), hourShift);
    // Counted rather than fixed, so a first day that begins partway passes its real number of
    // steps.
    const long today = preSpinUpStepsToday;
    gridmatrix fdd = preSpinUpGrids[0].grid, tdd = preSpinUpGrids[1].grid, daily = preSpinUpGrids[2].grid,
               annual = preSpinUpGrids[3].grid;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) continue;
            prespinup::DegreeDays d{fdd[r][c], tdd[r][c], daily[r][c], annual[r][c]};
            prespinup::AccumulateStep(d, airTemperature[r][c], lastOfDay, today);
            fdd[r][c] = d.freezing, tdd[r][c] = d.thawing, daily[r][c] = d.daily, annual[r][c] = d.annual;
        }
    });
    // Reset after the rows are done: if a day ends with its 24th step, that step passes 24 and the
    // next one 1.
    if (lastOfDay) preSpinUpStepsToday = 0;
}

void unsatzonmodellklasse::FinishPreSpinUp() {
    if (preSpinUpGrids.size() != 4 || preSpinUpSteps < 1) return;
    const int n = layerCount;
    const double years = prespinup::DurationYears(preSpinUpSteps, timeInterval);
    gridmatrix fdd = preSpinUpGrids[0].grid, tdd = preSpinUpGrids[1].grid, annual = preSpinUpGrids[3].grid;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) continue;
            const soiltyperecord* soil = SoilAt(r, c);
            // A cell without a soil record keeps the soil temperatures it had.
            if (!soil) continue;
            prespinup::ProfileInputs in;
            in.soil = soil;
            in.theta = theta[r][c];
            in.z = geodeticHeads[r][c];
            in.steps = preSpinUpSteps;
            in.years = years;
            // Without a vegetation layer the code becomes nodata, which fails the test below.
            const double lu = vegetationLayers >= 1 ? landuse[1][r][c] : nodata;
            const int e = static_cast<int>(lu);
            // Valid codes run from 1 to Count(): with 12 entries, 0 and 13 leave the land-use
            // factors at their initial values.
            if (lu > nodata && landuseTable && e >= 1 && e <= landuseTable->Count()) {
                in.nFactorFreezing = (*landuseTable)[e].GetNFactorFreezing();
                in.nFactorThawing = (*landuseTable)[e].GetNFactorThawing();
            }
            in.defaultNFactorFreezing = heatParams.nFactorFreezing;
            in.defaultNFactorThawing = heatParams.nFactorThawing;
            in.lamWater = heatParams.lamWater;
            in.lamIce = heatParams.lamIce;
            if (heatFluxLowerBoundaryGrid) in.heatFlux = heatFluxLowerBoundaryGrid[r][c];
            const prespinup::DegreeDays d{fdd[r][c], tdd[r][c], 0, annual[r][c]};
            prespinup::SoilTemperatureFromDegreeDays(d, in, soilTemperature[r][c]);
        }
    });
    WriteStack("Soil_Temperature_Stack", soilTemperature, n, writeAscii, writeDouble, writeNetcdf);
    // The bounds must match those of the allocation in the first step.
    for (const preSpinUpGrid& g : preSpinUpGrids) {
        ReleaseGrid(g.index);
        free_matrix(g.grid, firstRow, lastRow, 1, ncols);
    }
    // With the list empty, a second call returns at the size check instead of freeing the grids
    // twice.
    preSpinUpGrids.clear();
    soilTemperaturesPending = false;
}
