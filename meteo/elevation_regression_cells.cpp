// The elevation regression of an input: the per-step fit to its station values and
// the cell loop that evaluates the bands at every cell.
#include <algorithm>
#include <vector>

#include "framework/messagestream.h"
#include "meteo/elevation_regression.h"
#include "meteo/meteointerpol.h"

void meteointerpol::FitElevationRegression(int file) {
    elevationregression::fitsettings fs;
    fs.zl = regressionParameters[0];
    fs.zu = regressionParameters[1];
    fs.tolerance = regressionParameters[2];
    fs.overlap = static_cast<int>(regressionParameters[3]);
    fs.range = regressionParameters[4];
    fs.gu = regressionParameters[5];
    const stationfile& s = files[file];
    elevationregression::FitElevationRegression(regressionSet, fs, bound, s.count, s.value.data(),
                                                s.altitude.data(), s.x.data(), s.y.data(),
                                                replaying ? nullptr : msg, name.c_str(),
                                                &warnings);
}

double meteointerpol::RegressionValue(int, int, double x, double y, double z) const {
    return elevationregression::RegressionValue(regressionSet, bound, nodata, x, y, z);
}

// Methods 2 and 10: the bands alone. Methods 3 and 11: the bands mixed with inverse
// distance by the fraction of IDW where both have a value; where only one has, that one.
void meteointerpol::InterpolateRegressionCells(int postProcess) {
    // A step whose parameter record is missing keeps the previous step's grid.
    if (method == METHOD_REGRESSION && regressionSet[elevationregression::A1] < -bound) {
        KeepPreviousGrid("the regression parameter file gives no parameters (the first intercept is missing)");
        return;
    }
    const int rank = processRank;
    const double gridNodata = nodata;
    const bool mixed = method == METHOD_IDW_STATION_REGRESSION || method == METHOD_IDW_REGRESSION;
    const bool rotated = mixed && coordXRot != nullptr;
    stationkernels::kernelsetup setup;
    if (mixed) setup = KernelSetup(rotated);
    const gridmatrix gx = rotated ? coordXRot : coordX;
    const gridmatrix gy = rotated ? coordYRot : coordY;
    const double f = fractionIdw;
    radiusmisses& misses = stepMisses;
    misses.Reset(mixed && radiusWarning != 0 ? lastRow + 1 : 0);
    stepmarks& marks = stepMarks;
    marks.Reset(lastRow + 1);
    MakePreviousResult();
    if (method != METHOD_REGRESSION) CheckStationLimits();
    const int threads = CellLoopThreads(mixed ? std::max(setup.stations.n, 1) : 1);
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        std::vector<unsigned char> active(static_cast<size_t>(ncols) + 1, 0);
        std::vector<double> idw(mixed ? static_cast<size_t>(ncols) + 1 : 0, 0.0);
#pragma omp for schedule(runtime)
        for (int i = firstRow; i <= lastRow; ++i) {
            double* res = resultGrid[i];
            const double* zr = zoneGridRef[i];
            if (!res || !zr) continue;
            const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
            if (c1 < c0) continue;
            const double* rr = regionGrid ? regionGrid[i] : nullptr;
            const double* master = masterHruGrid ? masterHruGrid[i] : nullptr;
            double* prev = PreviousRow(i);
            std::copy(KeptSourceRow(i) + c0, KeptSourceRow(i) + c1 + 1, prev + c0);
            for (int j = c0; j <= c1; ++j)
                active[j] = zr[j] != gridNodata && (!rr || rr[j] == rank) && (!master || master[j] != gridNodata);
            if (mixed)
                stationkernels::EvaluatePoints(setup, c1 - c0 + 1, gx[i] + c0, gy[i] + c0, nullptr, active.data() + c0,
                                               idw.data() + c0);
            for (int j = c0; j <= c1; ++j) {
                if (!active[j]) {
                    res[j] = gridNodata;
                    continue;
                }
                double r = RegressionValue(i, j, coordX[i][j], coordY[i][j], elevation[i][j]);
                if (mixed) {
                    const double d = idw[j];
                    if (radiusWarning != 0 && d < -bound) misses.Add(i, j);
                    if (r < -bound) r = d;
                    else if (!(d < -bound)) r = (1 - f) * r + f * d;
                }
                res[j] = r;
            }
            FinishRow(i, c0, c1, active.data(), res, prev, postProcess != 0, marks, KeptMarkRow(i));
        }
    }
    // A run's first step: cells without a value take the value a run through the
    // earlier rows keeps there (the bands fitted to each row's stations, or its record).
    if (!haveResult && !replaying && marks.noValue.Total() > 0 && method != METHOD_REGRESSION)
        KeepEarlierStationValues();
    ReportStep(marks, mixed ? "neither the regression nor a station within the maximum distance gives a value"
                            : "the regression gives no value");
}
