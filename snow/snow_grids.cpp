// Grids of the snow model: input grids bound by identifier, the own state and output
// grids (created or read), the slide grids with the elevation order, and the zone
// statistics.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

#include "framework/output_files.h"
#include "snow/snow_module.h"

using snowkernel::IsDepositionMethod;
using snowkernel::IsEnergyBalanceMethod;
using snowkernel::IsSlideMethod;

// Gives the snow model its grids: it binds the inputs, creates or reads the state and output
// grids, registers the new ones in the grid table and frees the owned ones. An owngrid holds the
// matrix together with its file, writecode, table index, row range and ownership flag.
// MakeStateGrids sends the states through ReadGridInto or MakeGrid, depending on readStorageGrids;
// both hand out table places through nextFreeIndex. BindInputGrids has to run before
// MakeStateGrids, because MakeSlideGrids reads slopeAngle. FreeGrids relies on the recorded
// ownership and row range to undo the allocations.
void schneemodellklasse::BindInputGrids() {
    const int m = par.method;
    if (m == 4) vaporPressure = Bind("vapor_pressure");
    if (snowkernel::UsesWind(m)) windSpeed = Bind("wind_speed");
    temperature = Entry(GetGridIndexOneOf3("corr_temperature", "temperature", "temperature_14")).grid;
    // Long steps take the night part at the night temperature.
    if (timeInterval > 720) temperatureNight = Bind("temperature_night");
    if (IsSlideMethod(m)) {
        slideFraction[1] = Bind("slidefraction1");
        slideFraction[2] = Bind("slidefraction2");
        slideFraction[3] = Bind("slidefraction3");
        slideFraction[4] = Bind("slidefraction4");
        slopeAngle = Bind("slope_angle");
    }
    if (IsDepositionMethod(m)) depositionIndex = Bind("deposition_index");
    if (IsEnergyBalanceMethod(m)) {
        cloudiness = Bind("cloudiness");
        airHumidity = Bind("air_humidity");
        radiation = Bind("AspectCorrectedGlobalRadiation");
        surfaceTemperature = BindOptional("surfacetemperature");
    }
}

// With existenceTest set, a grid already registered under the identifier is adopted as it is, and
// the row range and content arguments have no effect. Otherwise a new matrix is allocated, filled
// row by row and registered.
void schneemodellklasse::MakeGrid(owngrid& g, const char* identifier, int r0, int r1, initial content,
                                  bool existenceTest) {
    if (existenceTest) {
        if (const int i = GetGridIndex(identifier, false)) {
            g.g = Entry(i).grid;
            g.index = i;
            // A borrowed grid keeps its present values, and FreeGrids leaves both its memory and
            // its table entry alone.
            g.owned = false;
            return;
        }
    }
    g.g = matrix(r0, r1, 1, ncols, nrows);
    // FreeGrids passes these bounds to free_matrix, so they must stay the ones used for the
    // allocation.
    g.r0 = r0;
    g.r1 = r1;
    g.owned = true;
    for (int r = r0; r <= r1; ++r) {
        // A missing zone grid or a missing row in it gives a null pointer here, which turns the
        // whole row into nodata for ZONE_ZEROS. The soil zones work the same way for SOIL_ZEROS.
        const double* z = zoneGrid ? zoneGrid[r] : nullptr;
        const double* zs = soilZoneGrid ? soilZoneGrid[r] : nullptr;
        double* row = g.g[r];
        for (int c = 1; c <= ncols; ++c) {
            switch (content) {
                case ZONE_ZEROS: row[c] = (z && z[c] != nodata) ? 0.0 : nodata; break;
                case SOIL_ZEROS: row[c] = (zs && zs[c] != nodata) ? 0.0 : nodata; break;
                case ALL_NODATA: row[c] = nodata; break;
                case ALL_ZERO: row[c] = 0.0; break;
            }
        }
    }
    const int index = NextFreeGridIndex(nextFreeIndex);
    RegisterGrid(index, g.file, g.g, nullptr, 0, identifier, g.writecode, r0, r1);
    g.index = index;
    // The search for the next grid starts behind this one, so grids made in sequence get ascending
    // indices.
    nextFreeIndex = index + 1;
}

// A grid already registered under the identifier wins over the file: it is adopted without
// reading, masking or checking. Otherwise the file is read, masked to the zone grid, checked
// against its range and then registered, so a refused grid does not enter the table.
void schneemodellklasse::ReadGridInto(owngrid& g, const char* identifier, int r0, int r1, int fillMode,
                                      double fillValue, bool report) {
    if (const int i = GetGridIndex(identifier, false)) {
        g.g = Entry(i).grid;
        g.index = i;
        g.owned = false;
        return;
    }
    const bool whole = r0 == 1 && r1 == nrows;
    g.g = nullptr;
    ReadGrid(g.file, &g.g, fillMode, true, report, fillValue, true, whole, false);
    NoteStateInputFile(InputPath(g.file));  // written again under its name at the end of the run
    // The reader allocates every row when it fills holes or reads the whole grid.
    g.r0 = (fillMode != 0 || whole) ? 1 : firstRow;
    g.r1 = (fillMode != 0 || whole) ? nrows : lastRow;
    g.owned = true;
    // Cells outside the zone grid hold nodata, whatever the file says.
    for (int r = g.r0; r <= g.r1; ++r) {
        // Without a zone row the entire grid row becomes nodata, the same outcome as ZONE_ZEROS in
        // MakeGrid.
        const double* z = zoneGrid ? zoneGrid[r] : nullptr;
        if (!g.g[r]) continue;
        for (int c = 1; c <= ncols; ++c)
            if (!z || z[c] == nodata) g.g[r][c] = nodata;
    }
    CheckStateGrid(g, identifier);
    const int index = NextFreeGridIndex(nextFreeIndex);
    RegisterGrid(index, g.file, g.g, nullptr, 0, identifier, g.writecode, g.r0, g.r1);
    g.index = index;
    nextFreeIndex = index + 1;
}

void schneemodellklasse::CheckStateGrid(owngrid& g, const char* identifier) {
    // A state grid read at the start holds, on every cell of the domain, a finite value
    // within the range of its quantity; nodata stands for "no snow" only in the pack
    // temperatures. Anything else stops the run before the first step.
    struct staterange {
        const char* id;
        double lo, hi;
        bool nodataAllowed;
        const char* unit;
    };
    static const staterange ranges[] = {
        {"snowstorage_solid", 0, kMaxStateSnow, false, "mm"},
        {"snowstorage_liquid", 0, kMaxStateSnow, false, "mm"},
        {"snow_storage_total", 0, kMaxStateSnow, false, "mm"},
        {"SolidSnowStorage_onGlacier", 0, kMaxStateSnow, false, "mm"},
        {"LiquidSnowStorage_onGlacier", 0, kMaxStateSnow, false, "mm"},
        {"TotalSnowStorage_onGlacier", 0, kMaxStateSnow, false, "mm"},
        {"days_snow", 0, 1e7, false, "days"},
        {"snow_age", 0, 1e7, false, ""},
        {"snowtemp", 100, 373.15, true, "K"},
        {"surftemp", 100, 373.15, true, "K"},
        {"snowtemp_onGlacier", 100, 373.15, true, "K"},
        {"surftemp_onGlacier", 100, 373.15, true, "K"},
    };
    const staterange* range = nullptr;
    for (const staterange& x : ranges)
        if (std::strcmp(x.id, identifier) == 0) range = &x;
    // Identifiers without an entry in the table pass unchecked; a new state grid needs its own
    // entry to be tested.
    if (!range) return;
    auto fail = [&](long r, long c, const std::string& value) {
        *msg << "FATAL: the snow state grid " << InputPath(g.file) << " (\"" << identifier << "\") holds " << value
             << " at row " << r << ", column " << c << "; a state value must be a finite number within " << range->lo
             << ".." << range->hi << (range->unit[0] ? " " : "") << range->unit
             << (range->nodataAllowed ? " or nodata" : "") << "[end-entry]";
        // During construction this code travels through ReadGridInto and MakeStateGrids to the
        // constructor, which stores it in its error argument.
        throw 22;
    };
    // A non-finite value noted in gridNonFinite stops the run first, with its own position, before
    // the cells are compared with the range.
    if (gridNonFinite.count > 0) fail(gridNonFinite.row, gridNonFinite.col, "a value that is not a finite number");
    // Only rows present in the grid and inside firstRow..lastRow are tested.
    for (int r = std::max(g.r0, firstRow); r <= std::min(g.r1, lastRow); ++r) {
        const double* z = zoneGrid ? zoneGrid[r] : nullptr;
        if (!g.g[r] || !z) continue;
        for (int c = 1; c <= ncols; ++c) {
            if (z[c] == nodata) continue;
            const double v = g.g[r][c];
            // For the storages, days and age, nodata gets no exemption here and has to pass the
            // range test like another number.
            if (v == nodata && range->nodataAllowed) continue;
            // The negated form also refuses NaN, which fails both comparisons. A snowtemp of -5,
            // as if given in Celsius, is refused because it lies below 100.
            if (!(v >= range->lo && v <= range->hi)) {
                char text[64];
                std::snprintf(text, sizeof text, "%.17g", v);
                fail(r, c, text);
            }
        }
    }
}

// Needs the parameters of ReadSnowSection, the input grids and glacierOn to be set already, since
// these decide which grids are made and how many rows they have.
void schneemodellklasse::MakeStateGrids() {
    nextFreeIndex = FirstFreeGridIndex();
    if (nextFreeIndex > GRIDTABLE_LAST) {
        *msg << "FATAL: no free grid left. Please contact the author to set the number of available grids to a "
                "larger number "
             << GRIDTABLE_LAST + 1 << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    const int s0 = snowFirstRow, s1 = snowLastRow;
    // Only the value 1 reads the states from files; another accepted value starts with an empty
    // pack.
    if (readStorageGrids == 1) {
        ReadGridInto(snowSolid, "snowstorage_solid", s0, s1, 1, 0.0, true);
        ReadGridInto(snowLiquid, "snowstorage_liquid", s0, s1, 1, 0.0, true);
        ReadGridInto(snowTotal, "snow_storage_total", s0, s1, 1, 0.0, true);
        // The narrower range than for the storages does not shorten the recorded rows: with fill
        // mode 1, ReadGridInto notes rows 1 to nrows for a grid it reads.
        ReadGridInto(daysSnow, "days_snow", firstRow, lastRow, 1, 0.0, true);
        ReadGridInto(snowAge, "snow_age", firstRow, lastRow, 1, 0.0, true);
    } else {
        MakeGrid(snowSolid, "snowstorage_solid", s0, s1, ZONE_ZEROS, true);
        MakeGrid(snowLiquid, "snowstorage_liquid", s0, s1, ZONE_ZEROS, true);
        MakeGrid(snowTotal, "snow_storage_total", s0, s1, ZONE_ZEROS, true);
        MakeGrid(daysSnow, "days_snow", s0, s1, ZONE_ZEROS, true);
        MakeGrid(snowAge, "snow_age", s0, s1, ZONE_ZEROS, true);
    }
    // The storages a restart reads.
    for (const owngrid* g : {&snowSolid, &snowLiquid, &snowTotal, &daysSnow, &snowAge}) SetRestartState(g->index);
    if (IsEnergyBalanceMethod(par.method)) {
        // Pack temperatures are read without filling holes: nodata means "no snow".
        if (readStorageGrids == 1) {
            // Fill mode 0 leaves holes as they are, so the recorded rows are firstRow..lastRow
            // unless these already span the whole grid.
            ReadGridInto(snowTemp, "snowtemp", firstRow, lastRow, 0, snowkernel::kMeltingPointK, false);
            ReadGridInto(surfTemp, "surftemp", firstRow, lastRow, 0, snowkernel::kMeltingPointK, false);
        } else {
            MakeGrid(snowTemp, "snowtemp", s0, s1, ALL_NODATA, true);
            MakeGrid(surfTemp, "surftemp", s0, s1, ALL_NODATA, true);
        }
        SetRestartState(snowTemp.index);
        SetRestartState(surfTemp.index);
        // The name is set here because ReadSnowSection has no item for this grid, and MakeGrid
        // passes it on when registering.
        energyBalance.file = "EnergyBalance";
        MakeGrid(energyBalance, "EnergyBalance", s0, s1, ALL_ZERO, true);
    }
    if (IsSlideMethod(par.method)) MakeSlideGrids();
    // These four results are created without the existence test, so they begin at zero on the zone
    // cells even if the identifier is already registered.
    MakeGrid(snowFraction, "snow_fraction", firstRow, lastRow, ZONE_ZEROS, false);
    MakeGrid(rainFraction, "rain_fraction", firstRow, lastRow, ZONE_ZEROS, false);
    MakeGrid(outflow, "snowcover_outflow", firstRow, lastRow, ZONE_ZEROS, false);
    MakeGrid(meltOutflow, "melt_from_snowcover", firstRow, lastRow, ZONE_ZEROS, false);
    if (glacierOn) MakeGlacierGrids();
}

void schneemodellklasse::MakeSlideGrids() {
    // This must be asked before MakeGrid, which registers the identifier itself; afterwards the
    // answer would be yes in both cases. An adopted grid keeps its values, a new one is filled
    // from the slope below.
    const bool made = !GetGridIndex("max_deposition", false);
    MakeGrid(maxDeposition, "max_deposition", 1, nrows, ZONE_ZEROS, true);
    if (made) {
        for (int r = 1; r <= nrows; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                double& v = maxDeposition.g[r][c];
                if (v == nodata) continue;
                const double s = slopeAngle[r] ? slopeAngle[r][c] : nodata;
                // The limit falls linearly with the slope. With maxDepositionSlope 60 and
                // maxDepositionFactor 2, a slope of 30 gives (1 - 30/60) * 2 = 1, and a slope of
                // 60 or more gives 0.
                const double d = (1 - s / maxDepositionSlope) * maxDepositionFactor;
                v = (s < maxDepositionSlope && d >= 0) ? d : 0.0;
            }
        }
    }
    MakeGrid(elevOrderRow, "elev_order_row", 1, nrows, ALL_NODATA, false);
    MakeGrid(elevOrderCol, "elev_order_col", 1, nrows, ALL_NODATA, false);
    // Cells of the zone grid sorted by ascending elevation; equal elevations keep
    // their row-major order. The k-th valid cell in row-major order names the k-th.
    struct cell {
        int row, col;
        double z;
    };
    std::vector<cell> cells;
    for (int r = 1; r <= nrows; ++r) {
        if (!zoneGrid || !zoneGrid[r]) continue;
        for (int c = 1; c <= ncols; ++c)
            if (zoneGrid[r][c] != nodata) cells.push_back({r, c, elevation && elevation[r] ? elevation[r][c] : 0.0});
    }
    std::vector<cell> sorted = cells;
    std::stable_sort(sorted.begin(), sorted.end(), [](const cell& a, const cell& b) { return a.z < b.z; });
    // The two order grids together form a list laid over the valid cells. If cell (1,1) lies at
    // 500 and (1,2) at 300, position (1,1) holds row 1, column 2, the lowest cell, and position
    // (1,2) holds row 1, column 1. Walking the grid in row-major order thus visits the cells from
    // low to high.
    for (size_t k = 0; k < cells.size(); ++k) {
        elevOrderRow.g[cells[k].row][cells[k].col] = sorted[k].row;
        elevOrderCol.g[cells[k].row][cells[k].col] = sorted[k].col;
    }
    MakeGrid(inputMass, "input_mass", snowFirstRow, snowLastRow, ZONE_ZEROS, false);
    MakeGrid(mobileMass, "mobile_mass", snowFirstRow, snowLastRow, ZONE_ZEROS, false);
    MakeGrid(deposition, "deposition", snowFirstRow, snowLastRow, ZONE_ZEROS, false);
}

// The file name and statcode in stats[id] must be filled before this call. The soil flag swaps the
// zone table for soilZones, which the constructor ranks beforehand.
void schneemodellklasse::MakeStatistic(statid id, const char* title, int decimals, bool soil) {
    snowstatistic& s = stats[id];
    const zonetable* table = soil ? &soilZones : zones;
    const int count = soil ? soilZones.count : zoneCount;
    s.stat = MakeZoneStatistic(s.acc, table, count, statTable, statTableSize, s.code, decimals, s.file);
    s.stat->WriteHeader(title, "snow_model", statTable, statTableSize);
}

// Every grid in the list is reset whether owned or not, so a second call finds null pointers and
// frees nothing twice. A new owngrid member has to be added to this list, or its matrix stays
// allocated.
void schneemodellklasse::FreeGrids() {
    owngrid* all[] = {&rainFraction, &snowFraction, &daysSnow,      &snowAge,       &outflow,      &meltOutflow,
                      &snowSolid,    &snowLiquid,   &snowTotal,     &snowTemp,      &surfTemp,     &inputMass,
                      &mobileMass,   &deposition,   &energyBalance, &maxDeposition, &elevOrderRow, &elevOrderCol,
                      &snowFreeDays, &snowCoverDays, &meltFirn,   &meltIce,       &firnStack,     &massBalance,
                      &oldMassBalance, &solidGlacier, &liquidGlacier, &totalGlacier, &snowMeltGlacier,
                      &surfTempGlacier, &snowTempGlacier, &snowEvapGlacier, &energyBalanceGlacier, &glacierCellsOld,
                      &glacierCodesOld};
    for (owngrid* g : all) {
        if (g->owned) {
            // The table entry is released only while it still points to this matrix, so an index
            // that now serves another grid is left alone. This happens before the matrix is freed,
            // while the pointer is still valid.
            if (gridTable && g->index >= 1 && g->index <= GRIDTABLE_LAST && Entry(g->index).grid == g->g)
                ReleaseGrid(g->index);
            if (g->g) free_matrix(g->g, g->r0, g->r1, 1, ncols);
        }
        g->g = nullptr;
        g->index = 0;
        g->owned = false;
    }
    if (firn && firnOwned) free_matrix3d(firn, 1, nrows);
    firn = nullptr;
    firnOwned = false;
}
