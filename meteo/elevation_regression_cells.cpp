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
                                                s.altitude.data(), s.x.data(), s.y.data(), msg, name.c_str());
}

double meteointerpol::RegressionValue(int, int, double x, double y, double z) const {
    return elevationregression::RegressionValue(regressionSet, bound, nodata, x, y, z);
}

void meteointerpol::InterpolateRegressionCells(int postProcess) {
    const int rank = processRank;
    const double gridNodata = nodata;
#pragma omp parallel for schedule(runtime)
    for (int i = firstRow; i <= lastRow; ++i) {
        double* res = resultGrid[i];
        const double* zr = zoneGridRef[i];
        if (!res || !zr) continue;
        const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
        const double* rr = regionGrid ? regionGrid[i] : nullptr;
        const double* master = masterHruGrid ? masterHruGrid[i] : nullptr;
        const double* sg = scalingGrid ? scalingGrid[i] : nullptr;
        for (int j = c0; j <= c1; ++j) {
            if (zr[j] == gridNodata || (rr && rr[j] != rank) || (master && master[j] == gridNodata)) {
                res[j] = gridNodata;
                continue;
            }
            double r = RegressionValue(i, j, coordX[i][j], coordY[i][j], elevation[i][j]);
            if (postProcess && !(r < -bound)) {
                r = PostProcess(r, i, j, coordX[i][j], coordY[i][j]);
                if (sg && sg[j] != gridNodata) r *= sg[j];
            }
            res[j] = r;
        }
    }
}
