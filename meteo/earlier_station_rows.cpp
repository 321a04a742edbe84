// A run that starts on a row of its station file that leaves cells without a value (no
// station with a valid value, or none within the maximum distance) gives those cells
// what a run through the earlier rows holds there: the value of the latest row before
// the start that gives them one, computed and post-processed as that row's step
// computes it (its scenario, the limits, the scaling grid). A restart then continues
// the straight run instead of stopping where the straight run keeps earlier values.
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

bool meteointerpol::KeepEarlierStationValues() {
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

    // Methods 10 and 11 fit their bands to each row's stations.
    const bool fitted = method == METHOD_STATION_REGRESSION || method == METHOD_IDW_STATION_REGRESSION;
    double bands[11];
    std::copy(regressionSet, regressionSet + 11, bands);

    std::vector<size_t> open(cells.size());
    for (size_t k = 0; k < open.size(); ++k) open[k] = k;
    struct endreplay {
        bool& flag;
        ~endreplay() { flag = false; }
    } end{replaying};
    replaying = true;
    stationdata::EarlierRows(ReadContext(), files[0], [&](const long date[4], const double* v) {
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
        if (fitted) {
            FitElevationRegression(0);
            InterpolateRegressionCells(postProcess);
        } else {
            InterpolateCells(postProcess);
        }
        size_t left = 0;
        for (const size_t k : open) {
            const auto [i, j] = cells[k];
            const double r = resultGrid[i][j];
            if (r == gridNodata) open[left++] = k;
            else stepValues[at(i, j)] = r;
        }
        open.resize(left);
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
    return open.empty();
}
