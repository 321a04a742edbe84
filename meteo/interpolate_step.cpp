// The per-step work of an input: date check, log line, scenario update, the
// parallel cell loop (kernel, scaling, limits, scenario, scaling grid) and the zone
// statistics of the step.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <string>
#include <vector>

#include "framework/messagestream.h"
#include "framework/parallel_rows.h"
#include "meteo/meteointerpol.h"
#include "meteo/station_file.h"

std::string meteointerpol::CurrentRowPlace() const {
    if (method == METHOD_READ_GRID && gridList.hasCurrent)
        return "grid list " + files[0].name + " of " + name + ", line " +
               std::to_string(gridList.currentLine);
    if ((method == METHOD_REGRESSION || method == METHOD_IDW_REGRESSION) && regression.hasCurrent)
        return "regression parameter file " + regression.name + " of " + name +
               (regression.text ? ", line " : ", record ") + std::to_string(regression.currentPlace);
    return std::string();
}

void meteointerpol::Interpolate(long hour, long day, long month, long year) {
    if (hour != currentDate[0] || day != currentDate[1] || month != currentDate[2] || year != currentDate[3]) {
        *msg << "FATAL: -----------------------------------------------------------------------------\nerror in date "
                "columns of "
             << name << "\n\nfirst Meteo data set (this is the set from which data is get:\n" << day << "." << month
             << "." << year << " " << hour << ". h\n\nbut in " << name << ":\n" << currentDate[1] << "."
             << currentDate[2] << "." << currentDate[3] << " " << currentDate[0] << ". h\n";
        // Which file dates the step, and a date written as 0 h of the next day where the
        // other gives 24 h (the same moment), which no reader takes for the other.
        const std::string place = clockInput && clockInput != this ? clockInput->CurrentRowPlace() : std::string();
        const std::string own = CurrentRowPlace();
        if (!place.empty())
            *msg << "\nthe step's date comes from the first input, " << clockInput->name << ": " << place << "\n";
        if (!own.empty()) *msg << "the date of " << name << " comes from " << own << "\n";
        const long stepAt[4] = {year, month, day, hour},
                   ownAt[4] = {currentDate[3], currentDate[2], currentDate[1], currentDate[0]};
        if (stationdata::SerialHour(stepAt) == stationdata::SerialHour(ownAt))
            *msg << "the two dates are the same moment, written as hour " << (hour == 0 ? 0 : 24) << " in "
                 << (place.empty() ? "the first input's file" : place) << " and as hour " << currentDate[0] << " in "
                 << (own.empty() ? "the file of " + name : own)
                 << ": write the rows of every input with the hour at the step's end the same way (24 for the "
                    "end of a day, not 0 of the next day)\n";
        *msg << "\n-----------------------------------------------------------------------------\n" << "[end-entry]";
        throw 52;
    }
    // The readers of the rows before the start served the first step only.
    for (auto& reader : earlierReaders)
        if (reader) {
            reader->Close();
            reader.reset();
        }
    // What the first step needed of the rows before the start (another input's correction
    // may ask for them until every input has computed that step).
    if (haveResult) {
        std::vector<gridlistfile::earliergrid>().swap(gridList.earlier);
        std::vector<int64_t>().swap(earlierRecordDates);
        std::vector<double>().swap(earlierRecordParameters);
        std::vector<double>().swap(earlierGrid);
    }
    if (!regionLookedUp) {
        if (int i = GetGridIndex("MPIRegions", false)) regionGrid = Entry(i).grid;
        regionLookedUp = true;
    }
    // Log line every logInterval hours; an interval of 0 never logs.
    if (!omp_in_parallel() && logInterval > 0 &&
        (logInterval == 1 || static_cast<long>(hour + hourShift) % logInterval == 0)) {
        *msg << std::setw(20) << name << " " << day << "." << month << "." << year << " " << hour << ". h ";
        if (SzenUse == 1) *msg << "using scenarios!";
        *msg << "[end-entry]";
    }
    // Kept cells are marked from a second step on: only then is a kept value a result
    // of the run (and treated by a correction of the grid already).
    markKept = trackKept && haveResult;
    keptWhole = false;
    if (markKept)
        keptCells.assign(static_cast<size_t>(std::max(lastRow - firstRow + 1, 0)) * static_cast<size_t>(ncols + 1), 0);
    // A first step without regression parameters keeps the grid of the last step before
    // it that gave them, which a run through those steps would hold: it is computed first.
    if (method == METHOD_REGRESSION && !haveResult && regressionSet[0] < -bound && regression.earlierGiven)
        ComputeEarlierRegressionGrid();
    if (SzenUse == 1) UpdateScenario(day, month);

    int postProcess = 1;
    if (method == METHOD_STATION_REGRESSION || method == METHOD_IDW_STATION_REGRESSION ||
        method == METHOD_REGRESSION || method == METHOD_IDW_REGRESSION)
        InterpolateRegressionCells(postProcess);
    else if (method == METHOD_READ_GRID) {
        ReadListedGrid();
        InterpolateListedGridCells(postProcess);
    } else InterpolateCells(postProcess);
    haveResult = true;
    interpolatedStep[0] = hour;
    interpolatedStep[1] = day;
    interpolatedStep[2] = month;
    interpolatedStep[3] = year;
    AddStepToStatistics(hour, day, month, year);
    StoreOwnResult();
}

void meteointerpol::StoreOwnResult() {
    if (lastRow < firstRow || !resultGrid) return;
    const size_t stride = static_cast<size_t>(ncols) + 1;
    ownResult.Resize(static_cast<size_t>(lastRow - firstRow + 1) * stride);
    for (int i = firstRow; i <= lastRow; ++i) {
        double* own = ownResult.get() + static_cast<size_t>(i - firstRow) * stride;
        if (resultGrid[i]) std::copy(resultGrid[i], resultGrid[i] + stride, own);
        else std::fill(own, own + stride, nodata);
    }
    haveOwnResult = true;
}

void meteointerpol::ComputeEarlierRegressionGrid() {
    const regressiondata::regressionfile& f = regression;
    double kept[regressiondata::kParameters];
    std::copy(regressionSet, regressionSet + regressiondata::kParameters, kept);
    std::copy(f.earlierParameters, f.earlierParameters + regressiondata::kParameters, regressionSet);
    // The grid as that step made it: its date's scenario, its limits; its messages and
    // counts belong to that step of the earlier run, not to this one.
    const valuecounts before = counts;
    counts.cellWarned = counts.keptWarned = counts.stationWarned = true;
    if (SzenUse == 1) UpdateScenario(f.earlierDate[2], f.earlierDate[1]);
    // Its bands, or its grid, as that step's gauge correction left them.
    if (earlierRowCorrection) earlierRowCorrection(f.earlierDate);
    InterpolateRegressionCells(1);
    if (earlierCellCorrection) CorrectEarlierGrid(f.earlierDate);
    counts = before;
    std::copy(kept, kept + regressiondata::kParameters, regressionSet);
    haveResult = true;
}

void meteointerpol::CorrectEarlierGrid(const long date[4]) {
    std::vector<std::pair<int, int>> cells;
    for (int i = firstRow; i <= lastRow; ++i) {
        if (!resultGrid[i] || !zoneGridRef[i]) continue;
        const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
        for (int j = c0; j <= c1; ++j)
            if (resultGrid[i][j] != nodata) cells.emplace_back(i, j);
    }
    earlierCellCorrection(date, cells);
    // Corrected as that step corrected its grid: the step's grid correction leaves them.
    if (!trackKept) return;
    keptCells.assign(static_cast<size_t>(std::max(lastRow - firstRow + 1, 0)) * static_cast<size_t>(ncols + 1), 0);
    markKept = true;
    const size_t stride = static_cast<size_t>(ncols) + 1;
    for (const auto& [i, j] : cells) keptCells[static_cast<size_t>(i - firstRow) * stride + static_cast<size_t>(j)] = 1;
}

void meteointerpol::InterpolateCells(int& postProcess) {
    const bool idw = method == METHOD_IDW;
    // Methods 7 and 8 fill in with the inverse distance value of method 1.
    const bool spline = method == METHOD_SPLINE || method == METHOD_SPLINE_GRADIENTS;
    const bool rotated = (idw || method == METHOD_SPLINE) && coordXRot != nullptr;
    stationkernels::kernelsetup setup = KernelSetup(rotated);
    // Where the reach box is in the frame of the cells evaluated and every station
    // reaches every cell, the kernel can skip its distance test.
    if (rotated == (coordXRot != nullptr))
        setup.idw.allInReach = EveryStationInReach(setup.stations, setup.idw.xScale);
    const gridmatrix gx = rotated ? coordXRot : coordX;
    const gridmatrix gy = rotated ? coordYRot : coordY;
    const bool bilinear = method == METHOD_BILINEAR || method == METHOD_BILINEAR_GRADIENTS;
    if (bilinear || spline) PrepareBilinearStep();

    // Equal station values: the value itself wherever it is the method's exact result;
    // no valid value at all: every cell keeps the previous step's result.
    bool constant = false;
    double c = 0;
    if (files[0].allEqual) {
        if (setup.stations.n == 0) {
            // A run's first step: every cell takes the value a run through the earlier rows keeps.
            if (!haveResult && !replaying && KeepEarlierStationValues()) haveResult = true;
            KeepPreviousGrid("no station holds a valid value");
            return;
        }
        if (method == METHOD_THIESSEN || ((idw || method == METHOD_SPLINE) && EveryCellInReach(setup.stations))) {
            constant = true;
            c = setup.stations.v[0];
        }
    }
    CheckStationLimits();
    const bool warn = idw && radiusWarning != 0 && !constant;
    const int rank = processRank;
    const double gridNodata = nodata;
    // Threads pay off only for enough work: a small grid is filled by the calling
    // thread (the values are the same either way).
    const double stationsPerCell = constant ? 0.0 : std::max(setup.stations.n, 1);
    const int threads = CellLoopThreads(stationsPerCell);
    MakePreviousResult();
    // The spline fields of the step are computed once before the cells, into the
    // result grid: its previous values are kept aside first.
    const bool splineStep = spline && !constant;
    if (splineStep) {
        for (int i = firstRow; i <= lastRow; ++i)
            if (resultGrid[i]) std::copy(KeptSourceRow(i), KeptSourceRow(i) + ncols + 1, PreviousRow(i));
        PrepareSplineStep();
    }

    radiusmisses& misses = stepMisses;
    misses.Reset(warn ? lastRow + 1 : 0);
    stepmarks& marks = stepMarks;
    marks.Reset(lastRow + 1);
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        std::vector<unsigned char> active(static_cast<size_t>(ncols) + 1, 0);
        const rowchunks chunks = RowChunks(firstRow, lastRow, ncols * CellWork(stationsPerCell));
        const long count = chunks.Count();
#pragma omp for schedule(runtime)
        for (long chunk = 0; chunk < count; ++chunk)
        for (int i = static_cast<int>(chunks.Begin(chunk)); i <= chunks.End(chunk); ++i) {
            double* res = resultGrid[i];
            const double* zr = zoneGridRef[i];
            if (!res || !zr) continue;
            const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
            if (c1 < c0) continue;
            double* prev = PreviousRow(i);
            if (!splineStep) std::copy(KeptSourceRow(i) + c0, KeptSourceRow(i) + c1 + 1, prev + c0);
            const double* rr = regionGrid ? regionGrid[i] : nullptr;
            const double* master = masterHruGrid ? masterHruGrid[i] : nullptr;
            for (int j = c0; j <= c1; ++j) {
                const bool a = zr[j] != gridNodata && (!rr || rr[j] == rank) && (!master || master[j] != gridNodata);
                active[j] = a ? 1 : 0;
                if (!a) res[j] = gridNodata;
            }
            if (constant) {
                for (int j = c0; j <= c1; ++j)
                    if (active[j]) res[j] = c;
            } else if (bilinear) {
                BilinearRow(i, c0, c1, active.data(), res);
            } else if (spline) {
                SplineRow(i, c0, c1, active.data(), res);
            } else {
                const double* z = setup.kind == stationkernels::KERNEL_LAPSE ? elevation[i] + c0 : nullptr;
                stationkernels::EvaluatePoints(setup, c1 - c0 + 1, gx[i] + c0, gy[i] + c0, z, active.data() + c0,
                                               res + c0);
            }
            if (warn)
                for (int j = c0; j <= c1; ++j)
                    if (active[j] && res[j] < -bound) misses.Add(i, j);
            FinishRow(i, c0, c1, active.data(), res, prev, postProcess != 0, marks, KeptMarkRow(i));
        }
    }
    // A run's first step: cells without a value take the value a run through the
    // earlier rows keeps there.
    if (!haveResult && !replaying && marks.noValue.Total() > 0) KeepEarlierStationValues();
    if (warn) ReportRadiusMisses(misses, gx, gy, " at x=");
    ReportStep(marks, method == METHOD_THIESSEN || method == METHOD_THIESSEN_LAPSE_RATE
                          ? "no station holds a valid value"
                          : "no station with a valid value lies within the maximum distance");
}

long cellmarks::Total(int* row, int* col, double* v) const {
    long total = 0;
    int r = 0;
    for (size_t i = 0; i < count.size(); ++i) {
        if (count[i] > 0 && r == 0) r = static_cast<int>(i);
        total += count[i];
    }
    if (row) *row = r;
    if (col) *col = r ? first[static_cast<size_t>(r)] : 0;
    if (v) *v = r ? value[static_cast<size_t>(r)] : 0;
    return total;
}

void meteointerpol::FinishRow(int i, int c0, int c1, const unsigned char* active, double* res, const double* prev,
                              bool postProcess, stepmarks& marks, unsigned char* kept) const {
    const double* sg = scalingGrid ? scalingGrid[i] : nullptr;
    for (int j = c0; j <= c1; ++j) {
        if (!active[j]) continue;
        if (res[j] < -bound) {
            // No value: the cell keeps its previous result, never the no-value number.
            res[j] = prev[j];
            if (prev[j] == nodata) marks.noValue.Add(i, j);
            else {
                marks.kept.Add(i, j);
                if (kept) kept[j] = 1;
            }
            continue;
        }
        if (!postProcess) continue;
        int clip;
        const double raw = res[j];
        double r = PostProcess(raw, i, j, coordX[i][j], coordY[i][j], clip);
        if (clip < 0) marks.low.Add(i, j, raw * scalingFactor);
        else if (clip > 0) marks.high.Add(i, j, raw * scalingFactor);
        if (sg && sg[j] != nodata) r *= sg[j];
        // A NaN passes every limit (no comparison holds for it): it is no result.
        if (!std::isfinite(r)) marks.notFinite.Add(i, j, raw);
        res[j] = r;
    }
}

namespace {
// A number as written in the messages: up to 10 significant digits, never exponent
// notation for map coordinates.
std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

std::string stepDate(const long d[4]) {
    // d: hour, day, month, year
    return std::to_string(d[1]) + "." + std::to_string(d[2]) + "." + std::to_string(d[3]) + " " +
           std::to_string(d[0]) + " h";
}
}  // namespace

void meteointerpol::ReportStep(const stepmarks& marks, const char* reason) {
    if (replaying) return;  // an earlier row computed for a first step: its step reported it
    int row, col;
    double v;
    if (const long n = marks.noValue.Total(&row, &col)) {
        *msg << "FATAL: " << name << ": " << n << (n == 1 ? " cell has" : " cells have") << " no value on "
             << stepDate(currentDate) << " (the first at x=" << num(coordX[row][col]) << ", y=" << num(coordY[row][col])
             << ", row " << row << ", column " << col << "): " << reason
             << ", and there is no earlier step whose value the cell could keep"
             << "[end-entry]";
        throw 49;
    }
    if (const long n = marks.notFinite.Total(&row, &col, &v)) {
        *msg << "FATAL: " << name << ": " << n << (n == 1 ? " result is" : " results are")
             << " not a finite number on " << stepDate(currentDate) << " (the first at x=" << num(coordX[row][col])
             << ", y=" << num(coordY[row][col]) << ", row " << row << ", column " << col << ", from the value "
             << num(v) << " before the limits " << num(lowerLimit) << " and " << num(upperLimit)
             << ", the scenario and the scaling grid): no limit replaces a value that is no number; check the "
                "input's data and factors"
             << (name == "precipitation" ? " and the constants and slopes of [precipitation_correction]" : "")
             << "[end-entry]";
        throw 49;
    }
    if (const long n = marks.kept.Total(&row, &col)) {
        counts.keptCells += n;
        if (!counts.keptWarned) {
            counts.keptWarned = true;
            *msg << "WARNING: " << name << ": " << n << (n == 1 ? " cell keeps" : " cells keep")
                 << " the value of the previous step on " << stepDate(currentDate) << " (the first at x="
                 << num(coordX[row][col]) << ", y=" << num(coordY[row][col]) << "): " << reason
                 << "; further cells and steps are counted and their total given at the end of the run"
                 << "[end-entry]";
        }
    }
    // The first result replaced at a limit is named once per run; the rest are counted.
    auto firstClip = [&](const cellmarks& m, const char* side, double limit, double replacement) {
        const long n = m.Total(&row, &col, &v);
        if (n > 0 && !counts.cellWarned && !counts.stationWarned) {
            counts.cellWarned = true;
            *msg << "WARNING: " << name << ": the result " << num(v) << " at x=" << num(coordX[row][col])
                 << ", y=" << num(coordY[row][col]) << " on " << stepDate(currentDate) << " is " << side
                 << " limit " << limit << " and replaced by " << replacement
                 << "; results replaced at the limits are counted and their total given at the end of the run"
                 << "[end-entry]";
        }
        return n;
    };
    const long low = firstClip(marks.low, "below the lower", lowerLimit, lowerReplacement);
    const long high = firstClip(marks.high, "above the upper", upperLimit, upperReplacement);
    counts.lowCells += low;
    counts.highCells += high;
}

void meteointerpol::CheckStationLimits() {
    if (replaying) return;  // an earlier row computed for a first step: its step reported it
    // Station values are the results' own quantity except for the gradient and
    // residual files of methods 6 and 8.
    if (method == METHOD_BILINEAR_GRADIENTS || method == METHOD_SPLINE_GRADIENTS) return;
    const stationfile& f = files[0];
    for (int i = 1; i <= f.count; ++i) {
        const double v = f.value[i];
        if (v < -bound) continue;
        const double r = v * scalingFactor;
        if (!(r < lowerLimit || r > upperLimit)) continue;
        ++counts.stationValues;
        if (counts.stationWarned) continue;
        counts.stationWarned = true;
        *msg << "WARNING: " << name << ": station " << i << " (x=" << num(f.x[i]) << ", y=" << num(f.y[i])
             << ") of the station file " << f.name << " gives " << num(v) << " on " << stepDate(currentDate)
             << (r < lowerLimit ? ", below the lower limit " : ", above the upper limit ")
             << num(r < lowerLimit ? lowerLimit : upperLimit) << " of the results (replaced by "
             << (r < lowerLimit ? lowerReplacement : upperReplacement)
             << "); such values are counted and their total given at the end of the run" << "[end-entry]";
    }
}

void meteointerpol::KeepPreviousGrid(const char* reason) {
    if (replaying) return;  // an earlier row computed for a first step: its step reported it
    if (!haveResult) {
        *msg << "FATAL: " << name << ": " << reason << " on " << stepDate(currentDate)
             << ", and there is no earlier step whose values the cells could keep"
             << (method != METHOD_REGRESSION && method != METHOD_READ_GRID ? " (station file " + files[0].name + ")"
                                                                            : std::string())
             << "[end-entry]";
        throw 49;
    }
    if (markKept) keptWhole = true;
    // The grid is shared and may have been changed since: it takes the own results back.
    if (haveOwnResult)
        for (int i = firstRow; i <= lastRow; ++i)
            if (resultGrid[i]) std::copy(KeptSourceRow(i), KeptSourceRow(i) + ncols + 1, resultGrid[i]);
    ++counts.keptSteps;
    if (!counts.keptWarned) {
        counts.keptWarned = true;
        *msg << "WARNING: " << name << ": " << reason << " on " << stepDate(currentDate)
             << ": every cell keeps the value of the previous step; further such steps are counted and their total "
                "given at the end of the run"
             << "[end-entry]";
    }
}

void meteointerpol::ReportValueCounts() {
    const valuecounts& k = counts;
    if (k.stationValues + k.lowCells + k.highCells > 0)
        *msg << "WARNING: " << name << ": " << k.stationValues << " station values beyond the limits " << lowerLimit
             << " to " << upperLimit << "; " << k.lowCells << " results replaced by " << lowerReplacement
             << " below the lower limit and " << k.highCells << " replaced by " << upperReplacement
             << " above the upper limit over the run" << "[end-entry]";
    if (k.keptSteps + k.keptCells > 0)
        *msg << "WARNING: " << name << ": without a valid value, " << k.keptSteps
             << " steps kept the whole grid and " << k.keptCells
             << " cell values kept the value of the previous step over the run" << "[end-entry]";
}

void meteointerpol::ReportRadiusMisses(const radiusmisses& misses, gridmatrix gx, gridmatrix gy, const char* at) {
    if (replaying) return;  // an earlier row computed for a first step: its step reported it
    long total = 0;
    int row = 0;
    for (size_t i = 0; i < misses.count.size(); ++i) {
        if (misses.count[i] > 0 && row == 0) row = static_cast<int>(i);
        total += misses.count[i];
    }
    if (total == 0 || !warnings.Allow(msg, name, "no station within the specified search radius")) return;
    const int col = misses.first[static_cast<size_t>(row)];
    *msg << "WARNING: " << at << gx[row][col] << ", y=" << gy[row][col] << " "
         << "no station within the specified search radius! (" << name << ", " << currentDate[1] << "."
         << currentDate[2] << "." << currentDate[3] << " " << currentDate[0] << " h: " << total
         << (total == 1 ? " cell" : " cells") << " without a station in reach)" << "[end-entry]";
}

double meteointerpol::PostProcess(double r, int row, int col, double x, double y, int& clip) const {
    r *= scalingFactor;
    clip = 0;
    if (r < lowerLimit) {
        r = lowerReplacement;
        clip = -1;
    } else if (r > upperLimit) {
        r = upperReplacement;
        clip = 1;
    }
    double v;
    if (SzenUse == 1 && ScenarioValueAt(row, col, x, y, v)) {
        if (SzenMeth == 1 || SzenMeth == 6) r += v;
        else r *= v;
    }
    return r;
}

void meteointerpol::AddStepToStatistics(long hour, long day, long month, long year, bool copyUnits) {
    // Deferred statistics are added in a second call, after the grid's correction; the
    // units' cells then hold their master's corrected result already.
    const bool on = statistic && statistic->IsOn() && (!copyUnits || !statisticsDeferred);
    const bool units = copyUnits && hruList;
    if (!on && !units) return;
    if (on) statistic->ResetStep();
    // Rows go in blocks of a fixed size, each summed on its own and the blocks added
    // in order, so the zone sums do not depend on the number of threads.
    constexpr int kBlockRows = 16;
    const int blocks = lastRow >= firstRow ? (lastRow - firstRow) / kBlockRows + 1 : 0;
    const size_t records = on ? static_cast<size_t>(statistic->ZoneCount()) + 1 : 0;
    statisticBlocks.assign(static_cast<size_t>(blocks) * records, zonerecord{});
    const int threads = CellLoopThreads(0);
    long badUnit = 0;  // first row * (ncols + 1) + column of a cell whose unit is unknown, 0: none
    double badUnitValue = 0;
#pragma omp parallel for schedule(runtime) num_threads(threads) if (threads > 1)
    for (int b = 0; b < blocks; ++b) {
        zonerecord* partial = on ? statisticBlocks.data() + static_cast<size_t>(b) * records : nullptr;
        const int r0 = firstRow + b * kBlockRows, r1 = std::min(lastRow, r0 + kBlockRows - 1);
        for (int i = r0; i <= r1; ++i) {
            const double* zr = zoneGridRef[i];
            double* res = resultGrid[i];
            if (!zr || !res) continue;
            const double* rr = regionGrid ? regionGrid[i] : nullptr;
            const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
            for (int j = c0; j <= c1; ++j) {
                if (zr[j] == nodata || (rr && rr[j] != processRank)) continue;
                // A cell of a unit takes the result of the unit's master cell.
                if (units && masterHruGrid[i][j] == nodata) {
                    const double unit = hruGrid[i][j];
                    if (!(unit >= 1 && unit < static_cast<double>(hruList->size()))) {
                        const long at = static_cast<long>(i) * (ncols + 1) + j;
#pragma omp critical(meteo_unknown_unit)
                        if (badUnit == 0 || at < badUnit) {
                            badUnit = at;
                            badUnitValue = unit;
                        }
                        continue;
                    }
                    const hrurecord& u = (*hruList)[static_cast<size_t>(unit)];
                    res[j] = resultGrid[u.row][u.column];
                    // The unit keeps what its master kept (masters are no unit's cells).
                    if (markKept && u.row >= firstRow && u.row <= lastRow)
                        KeptMarkRow(i)[j] = KeptMarkRow(u.row)[u.column];
                }
                const int k = zones ? zones->IndexOfCode(static_cast<long>(zr[j])) : 0;
                if (on) statistic->AddValueTo(partial, i, j, k, res[j], 1.0);
            }
        }
    }
    if (badUnit != 0) {
        *msg << "FATAL: the cell in row " << badUnit / (ncols + 1) << ", column " << badUnit % (ncols + 1) << " of "
             << name << " belongs to the hydrologic response unit " << badUnitValue
             << ", which is not among the units 1 to " << static_cast<long>(hruList->size()) - 1 << "[end-entry]";
        throw static_cast<int>(ERR_OTHER_EXCEPTION);
    }
    if (!on) return;
    for (int b = 0; b < blocks; ++b) statistic->AddRecords(statisticBlocks.data() + static_cast<size_t>(b) * records);
    statistic->CloseStep(year, month, day, hour);
}

// ---------------------------------------------------------------- climate scenarios

void meteointerpol::UpdateScenario(long day, long month) {
    if (SzenMeth == 5 || SzenMeth == 6) {
        const int m = static_cast<int>(month > 12 ? (month - 1) % 12 + 1 : month);
        if (m != scenarioMonth) LoadScenarioGrid(m);
        return;
    }
    UpdateScenarioTable(day, month);
}

void meteointerpol::UpdateScenarioTable(long day, long month) {
    if (month < 1 || month > 12) return;
    const int cur = static_cast<int>(month), prev = cur == 1 ? 12 : cur - 1, next = cur == 12 ? 1 : cur + 1;
    const double Dcur = daysPerMonth[cur - 1], Dprev = daysPerMonth[prev - 1];
    const double d = static_cast<double>(day);
    for (int r = 0; r < SzenNum; ++r) {
        double* row = scenarioTable.data() + static_cast<size_t>(r) * 15;
        auto value = [&](int k) { return row[k + 1]; };  // month k in column k + 2
        if (day > 15)
            row[14] = (d - 15) / Dcur * value(next) + (Dcur - d + 15) / Dcur * value(cur);
        else
            row[14] = (d + Dprev - 16) / Dprev * value(cur) + (16 - d) / Dprev * value(prev);
    }
}

void meteointerpol::LoadScenarioGrid(int month) {
    if (month < 1 || month > 12 || scenarioGridNames.size() < 12) return;
    if (scenarioGrid) {
        free_matrix(scenarioGrid, 1, nrows, 1, ncols);
        scenarioGrid = nullptr;
    }
    if (scenarioIndex > 0) ReleaseGrid(scenarioIndex);
    const std::string& file = scenarioGridNames[static_cast<size_t>(month - 1)];
    gridmatrix g = nullptr;
    ReadGrid(file, &g, 0, true, true, 0, true, true, false);
    scenarioGrid = g;
    if (scenarioIndex <= 0) scenarioIndex = FreeGridIndex(1);
    RegisterGrid(scenarioIndex, file, scenarioGrid, nullptr, 0, "scenariogrid_" + name, 0, 1, nrows);
    scenarioMonth = month;
}

bool meteointerpol::ScenarioValueAt(int row, int col, double x, double y, double& v) const {
    if (SzenMeth == 5 || SzenMeth == 6) {
        // A nodata cell of the scenario grid leaves the value as it is.
        if (!scenarioGrid || row < 1 || row > nrows || !scenarioGrid[row]) return false;
        v = scenarioGrid[row][col];
        return v != nodata;
    }
    // Without a table row in reach the scenario changes nothing (it neither adds
    // nor multiplies the field away).
    v = 0;
    double best = 1e15;
    bool found = false;
    for (int r = 0; r < SzenNum; ++r) {
        const double* t = scenarioTable.data() + static_cast<size_t>(r) * 15;
        const double dx = t[0] - x, dy = t[1] - y;
        const double d2 = dx * dx + dy * dy;
        if (d2 <= best) {
            best = d2;
            v = t[14];
            found = true;
        }
    }
    return found;
}

double meteointerpol::GetScenarioValue(int row, int col, double x, double y) const {
    double v = 0;
    if (!ScenarioValueAt(row, col, x, y, v)) return (SzenMeth == 1 || SzenMeth == 6) ? 0.0 : 1.0;
    return v;
}
