// One soil sub-step: the cell loop over the instance's rows, the copy of HRU master
// states, the zone statistics and travel-time zone records (step_statistics.cpp), and
// the control-cell detail buffers with their files.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "framework/output_files.h"
#include "framework/parallel_rows.h"
#include "settings/irrigation_table.h"
#include "settings/soil_table.h"
#include "unsatzone/unsatzone_module.h"

void unsatzonmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (!flowControl) return;
    (void)hour, (void)day, (void)month, (void)year;
    const int S = GetSubsteps();
    // Cycles through 1..S: with S = 4 a value of 0 becomes 1, 3 becomes 4, and 4 starts again at
    // 1.
    currentSubstep = currentSubstep % S + 1;
    int threads = 1;
#ifdef _OPENMP
    threads = omp_get_max_threads();
#endif
    const int snowLevels = snowSetup.on() ? snowSetup.m : 0;
    while (static_cast<int>(workspaces.size()) < threads) workspaces.emplace_back(layerCount, snowLevels);
    // Like the other per-thread lists, this one only grows, and it does so before the cell loop
    // starts. New columns get their tracer properties once, here.
    while (tracerCount > 0 && static_cast<int>(tracerColumns.size()) < threads) {
        tracerColumns.emplace_back(layerCount, tracerCount);
        soilcolumn::TracerColumn& tc = tracerColumns.back();
        for (int t = 1; t <= tracerCount; ++t) {
            const tracerrecord& rec = tracerTable[t];
            // The tracer table counts from 1, the column's specifications from 0.
            soilcolumn::TracerSpec& sp = tc.spec[t - 1];
            sp.concentration = rec.evaporating != 0;
            sp.maxConc = rec.max_conc;
            // A half-life of 0 is passed for every tracer not marked radioactive with 1, whatever
            // its record holds.
            sp.halfLife_days = rec.radioactive == 1 ? rec.half_time : 0.0;
        }
    }
    if (heat.on())
        while (static_cast<int>(heatWorkspaces.size()) < threads) heatWorkspaces.emplace_back(layerCount, snowLevels);
    if (dumpMode != 0) {
        while (static_cast<int>(dumpSnapshots.size()) < threads)
            dumpSnapshots.emplace_back(layerCount, snowLevels, vegetationLayers, heat.on());
        // Taking the larger of the two sizes means the list never shrinks when fewer threads run.
        dumpCells.resize(static_cast<size_t>(std::max(threads, static_cast<int>(dumpCells.size()))));
    }
    // River-link cells are computed as their copies in row 0, then put back; fully
    // glacierized cells then copy temperatures around their own positions.
    if (tracerCount > 0) BindStandingWaterTracers();
    GatherReinfiltrationCells();
    try {
        // Row 0 is included only when it holds cells gathered for this sub-step.
        RunTimeStepCells(row0Cells > 0 ? 0 : firstRow, lastRow);
    } catch (...) {
        // An error skips the scatter below, so row 0 is restored here before the error travels on.
        RestoreHaloRow();
        throw;
    }
    ScatterReinfiltrationCells();
    if (groundwaterCoupled) WarnUnmetExchange();
    if (heat.on()) CopyGlacierCellTemperatures(firstRow, lastRow);
    // Comes after the cells are computed and put back, and before the water sums and statistics,
    // so these see the copied values. List entry 0 is not an HRU, hence the test for more than one
    // entry.
    if (hruGrid && hruMasterGrid && hruList && hruList->size() > 1) CopyHruMasterStates();

    // The sub-step's fluxes into the step's water of the period grids.
    AddStepWater();
    // Statistics and zone records (sums in a fixed order at any thread count).
    AddStepStatistics();

    // Control cell: layer records, then the buffers that are full.
    if (controlCellActive && config.controlRow >= 1) {
        const int n = layerCount, cr = config.controlRow, cc = config.controlColumn;
        auto record = [&](detailbuffer& b, gridstack s) {
            // A full buffer takes no more records; the values of this sub-step are then not kept.
            if (b.held >= b.capacity) return;
            const size_t i = static_cast<size_t>(b.held++);
            // stepDate is stored in reverse: its element 3 becomes the first date column and
            // element 0 the last.
            for (int d = 0; d < 4; ++d) b.dates[4 * i + static_cast<size_t>(d)] = stepDate[3 - d];
            double* v = &b.values[i * static_cast<size_t>(b.valuesPerRecord)];
            // Entries 0..n are stored, so valuesPerRecord must be at least n + 1. The columns to
            // print are chosen later, when the buffer is written.
            for (int k = 0; k <= n; ++k) v[k] = s[cr][cc][k];
        };
        record(details[DETAIL_QBOTTOM], qDown);
        record(details[DETAIL_THETA], theta);
        record(details[DETAIL_HHYD], hydraulicHeads);
        if (heat.on() && heat.method > 0) record(details[DETAIL_TEMPERATURE], soilTemperature);
        // Lists the buffers in writing order with their first and last column; a last column of 0
        // stands for the layer count. With two vegetation layers DETAIL_OTHER ends at 18 + 6 * 2 =
        // 30.
        const struct {
            unsatdetail d;
            int first, last;
        } order[] = {{DETAIL_QBOTTOM, 1, 0}, {DETAIL_THETA, 1, 0},  {DETAIL_HHYD, 1, 0}, {DETAIL_TEMPERATURE, 1, 0},
                     {DETAIL_OTHER, 1, 18 + 6 * vegetationLayers}, {DETAIL_ETR, 0, 0}, {DETAIL_INTERFLOW, 1, 0}};
        // Runs after the records were added, so a buffer filled by this sub-step is written at
        // once and has room in the next one.
        for (const auto& o : order)
            if (details[o.d].held >= details[o.d].capacity) WriteDetailBuffer(details[o.d], o.first, o.last);
        RecordTracerDetails();
    }
}

void unsatzonmodellklasse::WarnUnmetExchange() {
    // Rows in order, so the figures do not depend on the threads; row 0 holds the
    // river-link cells, computed there in place of their own positions.
    double total = 0, most = 0;
    long cells = 0;
    int mostRow = 0, mostColumn = 0;
    for (size_t r = 0; r < unmetRows.size(); ++r) {
        const unmetexchange& u = unmetRows[r];
        total += u.mm;
        cells += u.cells;
        // Row 0 counts in the totals but not for the maximum, since its indices are not the cell's
        // real position. On equal values the first row stays.
        if (r > 0 && u.most > most) most = u.most, mostRow = static_cast<int>(r), mostColumn = u.mostColumn;
    }
    // Allow is asked only when there is something to report, because the first condition ends the
    // test.
    if (cells == 0 || !warnings.Allow(msg, ModuleName, "groundwater exchange not given")) return;
    *msg << "WARNING: in modul " << ModuleName << ": " << cells << " cells could not give all the water groundwater "
         << "flow took from their saturated zone in this sub-step (their layers below the table are at field "
         << "capacity): " << total << " mm in all";
    // Left out when the unmet water came from row 0 alone, as no position was recorded then.
    if (mostRow > 0) *msg << ", at most " << most << " mm at row " << mostRow << ", column " << mostColumn;
    *msg << "; the soil keeps that water, which the basin's balance gains" << "[end-entry]";
}

double unsatzonmodellklasse::GroundwaterIrrigation(int r, int c) const {
    if (!irrigation || !irrigationCodes || !irrigationAmounts || !irrigationCodes[r] || !irrigationAmounts[r]) return 0;
    const double code = irrigationCodes[r][c];
    // The upper bound leaves room for fractions that the cast cuts off: with 5 entries, 5.7 passes
    // and becomes 5, while 6 is refused.
    if (code == nodata || code < 1 || code >= irrigation->Count() + 1) return 0;
    if ((*irrigation)[static_cast<int>(code)].origin != 1) return 0;
    const double amount = irrigationAmounts[r][c];
    // NaN fails the comparison and infinity the second test, so both give 0, as does a negative
    // amount.
    return amount > 0 && std::isfinite(amount) ? amount : 0.0;
}

void unsatzonmodellklasse::CopyHruMasterStates() {
    const int n = layerCount, L = vegetationLayers;
    std::vector<gridmatrix> grids = {pondingStorage, drainageLevel, irrigationAmounts, permafrostThawDepth, maxPumping,
                                     thawDepth, frozenSoilInGroundwater, etr2etp, waterInput, realEvaporation,
                                     siltingUpWater, groundwaterDistance, groundwaterLevel, baseflow, drainageFlow,
                                     riverExfiltration, riverInfiltration, directflow, interflow, macroporeInfiltration,
                                     groundwaterRecharge, percolation, capillaryUprise, infiltrationExcess,
                                     totalInfiltration, thetaInGwLevel, sb1, sb2, rootGrid, substepCount};
    // Index 0 is included, so L + 1 transpiration grids are copied.
    for (int v = 0; v <= L; ++v) grids.push_back(realTranspiration[static_cast<size_t>(v)]);
    const gridstack stacks[] = {theta, geodeticHeads, hydraulicHeads, qDown, soilTemperature};
    // With layered snow: the snow levels 0..m and the top snow level.
    const layeredsnowsetup& sn = snowSetup;
    const gridstack snowStacks[] = {sn.swes, sn.swel, sn.temperature, sn.theta, sn.heads,
                                    sn.heights, sn.fluxes, sn.thickness, sn.density};
    if (sn.on()) grids.push_back(sn.upperIndex);
    // Entry 0 of the list is not used: a list of size 4 holds the units 1 to 3.
    const long units = static_cast<long>(hruList->size()) - 1;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            // Only cells with nodata in the master grid are filled. Cells with a value there keep
            // their own results.
            if (!InRegion(r, c) || !hruMasterGrid[r] || hruMasterGrid[r][c] != nodata) continue;
            const double u = hruGrid[r] ? hruGrid[r][c] : nodata;
            const long unit = static_cast<long>(u);
            // Checked before the list is indexed. A number outside 1..units has no master to copy
            // from, so it ends the run with 103.
            if (u == nodata || unit < 1 || unit > units) {
#pragma omp critical
                *msg << "FATAL: in modul " << ModuleName << ": the cell at row " << r << ", column " << c
                     << " has the HRU number " << u << ", which is not in the list of " << units << " HRUs"
                     << "[end-entry]";
                throw 103;
            }
            const hrurecord& h = (*hruList)[static_cast<size_t>(unit)];
            const int mr = h.row, mc = h.column;
            for (gridmatrix g : grids)
                if (g && g[r] && g[mr]) g[r][c] = g[mr][mc];
            for (gridstack s : stacks)
                if (s) std::copy(s[mr][mc], s[mr][mc] + n + 1, s[r][c]);
            // Starts at 1 because index 0 is not a tracer; the water's states are in the grids and
            // stacks above.
            for (size_t t = 1; t < soilTracers.size(); ++t) {
                soiltracer& st = soilTracers[t];
                std::copy(st.stack[mr][mc], st.stack[mr][mc] + n + 1, st.stack[r][c]);
                for (gridmatrix g : {st.directConc, st.interflowConc, st.baseflowLoad, st.grid, st.pumped})
                    if (g) g[r][c] = g[mr][mc];
            }
            if (sn.on())
                for (gridstack s : snowStacks)
                    if (s) std::copy(s[mr][mc], s[mr][mc] + sn.m + 1, s[r][c]);
        }
    });
}

// Appends the held records to the buffer's file as tab-separated lines, four date numbers and then
// the chosen columns, and empties the buffer. An empty buffer returns before the file is touched.
void unsatzonmodellklasse::WriteDetailBuffer(detailbuffer& b, int firstColumn, int lastColumn) {
    if (b.held == 0) return;
    if (lastColumn == 0) lastColumn = layerCount;
    *msg << "write " << b.path << "[end-entry]";
    // Opened for appending, so each batch follows the earlier ones in the same file.
    FILE* f = OpenOutputFile(b.path, "a+", "soil detail file", msg);
    if (!f) {
        // Saved first, because the message output that follows could change errno.
        const int error = errno;
        *msg << "FATAL: \nerror opening file " << b.path << SystemReason(error) << "[end-entry]";
        throw 65;
    }
    for (long i = 0; i < b.held; ++i) {
        // Four date numbers belong to each record, so record 2 starts at index 8.
        const long* d = &b.dates[static_cast<size_t>(4 * i)];
        std::fprintf(f, "%ld\t%ld\t%ld\t%ld", d[0], d[1], d[2], d[3]);
        const double* v = &b.values[static_cast<size_t>(i) * static_cast<size_t>(b.valuesPerRecord)];
        // The second condition keeps the loop inside the record when the requested last column
        // exceeds its width.
        for (int k = firstColumn; k <= lastColumn && k < b.valuesPerRecord; ++k) std::fprintf(f, "\t%g", v[k]);
        std::fputc('\n', f);
    }
    // The prints above are not checked one by one; a failure reported on closing ends the run with
    // 65, before the held count is reset.
    if (int error = 0; !CloseOutputFile(f, &error)) {
        *msg << "FATAL: \nerror opening file " << b.path << SystemReason(error) << "[end-entry]";
        throw 65;
    }
    *msg << "(" << (static_cast<long>(layerCount) * 8 + 32) * b.held << " of " << 2097152 << " buffer-bytes)"
         << "[end-entry]";
    // The next record goes to position 0 again and overwrites the old values; the memory is kept.
    b.held = 0;
}

// Writes what the buffers still hold, full or not. Empty ones return at once, so no buffer needs a
// check here. The column ranges must agree with the table in RunTimeStep, or lines of one file
// would differ in width.
void unsatzonmodellklasse::FlushOutputBuffers() {
    if (!flowControl) return;
    if (controlCellActive) {
        WriteDetailBuffer(details[DETAIL_QBOTTOM], 1, 0);
        WriteDetailBuffer(details[DETAIL_THETA], 1, 0);
        WriteDetailBuffer(details[DETAIL_HHYD], 1, 0);
        WriteDetailBuffer(details[DETAIL_TEMPERATURE], 1, 0);
        WriteDetailBuffer(details[DETAIL_OTHER], 1, 18 + 6 * vegetationLayers);
        WriteDetailBuffer(details[DETAIL_ETR], 0, 0);
        WriteDetailBuffer(details[DETAIL_INTERFLOW], 1, 0);
    }
    FlushTracerBuffers();
    // Entries without a statistic object are skipped.
    for (zonestatisticfile* s : {&qdStat, &qiStat, &qbStat, &gwinStat, &gwexStat, &qgStat, &sb1Stat, &sb2Stat, &immoStat,
                                 &rootStat, &gwstandStat, &gwnStat, &infiltStat, &macroStat, &substepsStat, &infexStat,
                                 &pondStat, &qdrainStat, &temperStat})
        if (s->statistic) s->statistic->FlushBuffer();
}
