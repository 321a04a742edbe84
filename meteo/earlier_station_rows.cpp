// A run that starts on a row of its station file that leaves cells without a value (no
// station with a valid value, or none within the maximum distance) gives those cells
// what a run through the earlier rows holds there: the value of the latest row before
// the start that gives them one, computed and post-processed as that row's step
// computes it (its scenario, the limits, the scaling grid, and the gauge correction of
// precipitation with that row's temperature and wind). A restart then continues the
// straight run instead of stopping where the straight run keeps earlier values.
// Every input can be set to an earlier row for the correction of another input
// (UseEarlierRow): its station rows, regression record or listed grid of that date,
// and the grid that row's step computed.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "meteo/meteointerpol.h"

bool meteointerpol::EarlierRowHasValue(int file) {
    const stationfile& s = files[file];
    bool found = false;
    stationdata::EarlierRows(ReadContext(), files[file], [&](const long*, const double* v) {
        for (int i = 1; i <= s.count && !found; ++i) found = !(v[i] < -bound);
        return !found;
    });
    return found;
}

bool meteointerpol::KeepEarlierStationValues(const long* before) {
    const double gridNodata = nodata;
    auto active = [&](int i, int j) {
        return zoneGridRef[i][j] != gridNodata && (!regionGrid || !regionGrid[i] || regionGrid[i][j] == processRank) &&
               (!masterHruGrid || !masterHruGrid[i] || masterHruGrid[i][j] != gridNodata);
    };
    // The cells of the domain the step leaves without a value, in row order.
    std::vector<std::pair<int, int>> cells;
    for (int i = firstRow; i <= lastRow; ++i) {
        if (!resultGrid[i] || !zoneGridRef[i]) continue;
        const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
        for (int j = c0; j <= c1; ++j)
            if (active(i, j) && resultGrid[i][j] == gridNodata) cells.emplace_back(i, j);
    }
    if (cells.empty()) return true;

    // The step's grid, marks and station rows are set aside while earlier rows are computed.
    const size_t stride = static_cast<size_t>(ncols) + 1;
    auto at = [&](int i, int j) { return static_cast<size_t>(i - firstRow) * stride + static_cast<size_t>(j); };
    std::vector<double> stepValues(static_cast<size_t>(lastRow - firstRow + 1) * stride, gridNodata);
    for (int i = firstRow; i <= lastRow; ++i)
        if (resultGrid[i])
            std::copy(resultGrid[i], resultGrid[i] + stride, stepValues.begin() + static_cast<std::ptrdiff_t>(at(i, 0)));
    const stepmarks marks = stepMarks;
    const radiusmisses misses = stepMisses;
    std::array<std::vector<double>, 2> values;
    std::array<int, 2> allEqual = {0, 0};
    for (int f = 0; f < fileCount; ++f) {
        values[static_cast<size_t>(f)] = files[static_cast<size_t>(f)].value;
        allEqual[static_cast<size_t>(f)] = files[static_cast<size_t>(f)].allEqual;
    }
    // Methods 6 and 8: the second file's row of the same date goes with each row.
    std::unique_ptr<stationdata::earlierrows> second;
    if (fileCount > 1) second = std::make_unique<stationdata::earlierrows>(ReadContext(), files[1]);
    long secondDate[4];

    // Methods 10 and 11 fit their bands to each row's stations; method 3 takes each row's
    // regression record.
    const bool fitted = method == METHOD_STATION_REGRESSION || method == METHOD_IDW_STATION_REGRESSION;
    const bool recorded = method == METHOD_IDW_REGRESSION;
    const int64_t beforeHour = before ? stationdata::SerialHour(before) : 0;
    double bands[11];
    std::copy(regressionSet, regressionSet + 11, bands);

    std::vector<std::pair<int, int>> found;  // the cells a row gives a value
    std::vector<size_t> open(cells.size());
    for (size_t k = 0; k < open.size(); ++k) open[k] = k;
    struct endreplay {
        bool& flag;
        bool was;
        ~endreplay() { flag = was; }
    } end{replaying, replaying};
    replaying = true;
    stationdata::EarlierRows(ReadContext(), files[0], [&](const long date[4], const double* v) {
        if (before && stationdata::SerialHour(date) >= beforeHour) return true;
        double record[regressiondata::kParameters];
        if (recorded && !EarlierRegressionRecord(date, record)) return true;  // no such step in the record file
        stationfile& s = files[0];
        std::copy(v + 1, v + 1 + s.count, s.value.begin() + 1);
        s.allEqual = stationdata::AllValuesEqual(s.value.data(), s.count, bound) ? 1 : 0;
        if (second) {
            const long k = second->Find(date);
            if (k < 0) return true;  // no such step in the second file
            stationfile& s2 = files[1];
            second->Read(static_cast<size_t>(k), secondDate, s2.value.data());
            s2.allEqual = stationdata::AllValuesEqual(s2.value.data(), s2.count, bound) ? 1 : 0;
        }
        if (SzenUse == 1) UpdateScenario(date[2], date[1]);
        for (int i = firstRow; i <= lastRow; ++i)
            if (resultGrid[i]) std::fill(resultGrid[i], resultGrid[i] + stride, gridNodata);
        int postProcess = 1;
        if (fitted) FitElevationRegression(0);
        if (recorded) std::copy(record, record + regressiondata::kParameters, regressionSet);
        // The row's station values (and bands) as its own step corrected them.
        if (earlierRowCorrection) earlierRowCorrection(date);
        if (fitted || recorded) InterpolateRegressionCells(postProcess);
        else InterpolateCells(postProcess);
        size_t left = 0;
        found.clear();
        for (const size_t k : open) {
            const auto [i, j] = cells[k];
            if (resultGrid[i][j] == gridNodata) open[left++] = k;
            else found.push_back(cells[k]);
        }
        open.resize(left);
        // The cells' values as the row's own step corrected its grid.
        if (earlierCellCorrection && !found.empty()) earlierCellCorrection(date, found);
        for (const auto& [i, j] : found) stepValues[at(i, j)] = resultGrid[i][j];
        return !open.empty();
    });

    if (second) second->Close();
    for (int f = 0; f < fileCount; ++f) {
        std::copy(values[static_cast<size_t>(f)].begin(), values[static_cast<size_t>(f)].end(),
                  files[static_cast<size_t>(f)].value.begin());
        files[static_cast<size_t>(f)].allEqual = allEqual[static_cast<size_t>(f)];
    }
    std::copy(bands, bands + 11, regressionSet);
    if (SzenUse == 1) UpdateScenario(currentDate[1], currentDate[2]);
    for (int i = firstRow; i <= lastRow; ++i)
        if (resultGrid[i])
            std::copy(stepValues.begin() + static_cast<std::ptrdiff_t>(at(i, 0)),
                      stepValues.begin() + static_cast<std::ptrdiff_t>(at(i, 0) + stride), resultGrid[i]);
    // The step's marks: the cells that found a value keep it as a longer run keeps it.
    stepMarks = marks;
    stepMisses = misses;
    stepMarks.noValue.Reset(lastRow + 1);
    std::vector<unsigned char> still(cells.size(), 0);
    for (const size_t k : open) still[k] = 1;
    for (size_t k = 0; k < cells.size(); ++k) {
        if (still[k]) stepMarks.noValue.Add(cells[k].first, cells[k].second);
        else stepMarks.kept.Add(cells[k].first, cells[k].second);
    }
    // Cells corrected as their rows' steps corrected the grid are not corrected again.
    if (earlierCellCorrection && trackKept) {
        if (!markKept)
            keptCells.assign(static_cast<size_t>(lastRow - firstRow + 1) * stride, 0);
        markKept = true;
        for (size_t k = 0; k < cells.size(); ++k)
            if (!still[k]) keptCells[at(cells[k].first, cells[k].second)] = 1;
    }
    return open.empty();
}

bool meteointerpol::EarlierRegressionRecord(const long date[4], double parameters[regressiondata::kParameters]) {
    if (!earlierRecordsRead) {
        regressiondata::ReadRecordsBefore(RegressionContext(), regression, earlierRecordDates,
                                          earlierRecordParameters);
        earlierRecordsRead = true;
    }
    const size_t n = earlierRecordDates.size() / 4;
    for (size_t k = n; k-- > 0;) {
        const int64_t* d = earlierRecordDates.data() + 4 * k;
        if (d[0] != date[0] || d[1] != date[1] || d[2] != date[2] || d[3] != date[3]) continue;
        const double* p = earlierRecordParameters.data() + k * regressiondata::kParameters;
        std::copy(p, p + regressiondata::kParameters, parameters);
        return true;
    }
    return false;
}

bool meteointerpol::UseEarlierRow(const long date[4]) {
    if (usingEarlierRow) RestoreCurrentRow();
    const bool stations = method != METHOD_REGRESSION && method != METHOD_READ_GRID;
    const bool recorded = method == METHOD_REGRESSION || method == METHOD_IDW_REGRESSION;
    std::array<long, 2> rows = {-1, -1};
    if (stations)
        for (int f = 0; f < fileCount; ++f) {
            auto& reader = earlierReaders[static_cast<size_t>(f)];
            if (!reader)
                reader = std::make_unique<stationdata::earlierrows>(ReadContext(), files[static_cast<size_t>(f)]);
            rows[static_cast<size_t>(f)] = reader->Find(date);
            if (rows[static_cast<size_t>(f)] < 0) return false;
        }
    double record[regressiondata::kParameters];
    if (recorded && !EarlierRegressionRecord(date, record)) return false;
    const long entry = method == METHOD_READ_GRID ? EarlierListEntry(date) : -1;
    if (method == METHOD_READ_GRID && entry < 0) return false;
    if (stations)
        for (int f = 0; f < fileCount; ++f) {
            stationfile& s = files[static_cast<size_t>(f)];
            currentRowValues[static_cast<size_t>(f)] = s.value;
            currentRowAllEqual[static_cast<size_t>(f)] = s.allEqual;
            long d[4];
            earlierReaders[static_cast<size_t>(f)]->Read(static_cast<size_t>(rows[static_cast<size_t>(f)]), d,
                                                         s.value.data());
            s.allEqual = stationdata::AllValuesEqual(s.value.data(), s.count, bound) ? 1 : 0;
        }
    std::copy(regressionSet, regressionSet + 11, currentRowBands);
    std::copy(currentDate, currentDate + 4, currentRowDate);
    if (recorded) std::copy(record, record + regressiondata::kParameters, regressionSet);
    earlierListEntry = entry;
    usingEarlierRow = true;
    haveEarlierGrid = false;
    SetDate(date[3], date[2], date[1], date[0]);
    if (SzenUse == 1) UpdateScenario(date[2], date[1]);
    if (method == METHOD_STATION_REGRESSION || method == METHOD_IDW_STATION_REGRESSION) {
        const bool was = replaying;
        replaying = true;  // the fit's messages belong to that row's step
        FitElevationRegression(0);
        replaying = was;
    }
    return true;
}

void meteointerpol::RestoreCurrentRow() {
    if (!usingEarlierRow) return;
    if (method != METHOD_REGRESSION && method != METHOD_READ_GRID)
        for (int f = 0; f < fileCount; ++f) {
            files[static_cast<size_t>(f)].value = currentRowValues[static_cast<size_t>(f)];
            files[static_cast<size_t>(f)].allEqual = currentRowAllEqual[static_cast<size_t>(f)];
        }
    std::copy(currentRowBands, currentRowBands + 11, regressionSet);
    SetDate(currentRowDate[0], currentRowDate[1], currentRowDate[2], currentRowDate[3]);
    if (SzenUse == 1) UpdateScenario(currentRowDate[1], currentRowDate[2]);
    usingEarlierRow = false;
    haveEarlierGrid = false;
    earlierListEntry = -1;
}

void meteointerpol::ComputeEarlierGrid() {
    // (an input after precipitation in [meteo_names] has not looked its regions up yet)
    if (!regionLookedUp) {
        if (int i = GetGridIndex("MPIRegions", false)) regionGrid = Entry(i).grid;
        regionLookedUp = true;
    }
    const size_t stride = static_cast<size_t>(ncols) + 1;
    const size_t rows = static_cast<size_t>(std::max(lastRow - firstRow + 1, 0));
    auto at = [&](int i) { return static_cast<std::ptrdiff_t>(static_cast<size_t>(i - firstRow) * stride); };
    // The step's grid and marks are set aside (the input may have computed its step already).
    std::vector<double> stepValues(rows * stride, nodata);
    for (int i = firstRow; i <= lastRow; ++i)
        if (resultGrid[i]) {
            std::copy(resultGrid[i], resultGrid[i] + stride, stepValues.begin() + at(i));
            std::fill(resultGrid[i], resultGrid[i] + stride, nodata);
        }
    const stepmarks marks = stepMarks;
    const radiusmisses misses = stepMisses;
    struct endreplay {
        bool& flag;
        bool was;
        ~endreplay() { flag = was; }
    } end{replaying, replaying};
    replaying = true;  // that row's step reported its messages and counts
    if (method == METHOD_READ_GRID) {
        ComputeEarlierListedGrid();
    } else {
        // Method 2 on a step without parameters: that step kept the grid of the last step
        // before it that gave them.
        if (method == METHOD_REGRESSION && regressionSet[0] < -bound) {
            const long date[4] = {currentDate[3], currentDate[2], currentDate[1], currentDate[0]};
            const int64_t hour = stationdata::SerialHour(date);
            for (size_t k = earlierRecordDates.size() / 4; k-- > 0;) {
                const long d[4] = {static_cast<long>(earlierRecordDates[4 * k]),
                                   static_cast<long>(earlierRecordDates[4 * k + 1]),
                                   static_cast<long>(earlierRecordDates[4 * k + 2]),
                                   static_cast<long>(earlierRecordDates[4 * k + 3])};
                const double* p = earlierRecordParameters.data() + k * regressiondata::kParameters;
                if (stationdata::SerialHour(d) >= hour || p[0] < -bound) continue;
                std::copy(p, p + regressiondata::kParameters, regressionSet);
                if (SzenUse == 1) UpdateScenario(d[2], d[1]);
                break;
            }
        }
        int postProcess = 1;
        if (method == METHOD_REGRESSION || method == METHOD_IDW_REGRESSION || method == METHOD_STATION_REGRESSION ||
            method == METHOD_IDW_STATION_REGRESSION)
            InterpolateRegressionCells(postProcess);
        else InterpolateCells(postProcess);
        // Cells without a value at that row keep what the rows before it gave them.
        if (method != METHOD_REGRESSION) {
            const long date[4] = {currentDate[3], currentDate[2], currentDate[1], currentDate[0]};
            KeepEarlierStationValues(date);
        }
    }
    earlierGrid.assign(rows * stride, nodata);
    for (int i = firstRow; i <= lastRow; ++i)
        if (resultGrid[i]) {
            std::copy(resultGrid[i], resultGrid[i] + stride, earlierGrid.begin() + at(i));
            std::copy(stepValues.begin() + at(i), stepValues.begin() + at(i) + static_cast<std::ptrdiff_t>(stride),
                      resultGrid[i]);
        }
    stepMarks = marks;
    stepMisses = misses;
    haveEarlierGrid = true;
}

double meteointerpol::ValueAtCell(double* work, int row, int col) {
    if (usingEarlierRow) {
        if (!haveEarlierGrid) ComputeEarlierGrid();
        if (row < firstRow || row > lastRow) return -bound - 1;
        const double v = earlierGrid[LookupIndex(row, col)];
        return v == nodata ? -bound - 1 : v;
    }
    double v = InterpolateAtPoint(work, coordX[row][col], coordY[row][col], elevation[row][col]);
    if (!(v < -bound) && scalingGrid && scalingGrid[row] && scalingGrid[row][col] != nodata) v *= scalingGrid[row][col];
    return v;
}
