// Kernels of an input at single points, and the value of the input at any map
// point with the post-processing of a grid cell. The grid loop and these calls use
// the same kernel code, so a point on a cell's coordinates gets the cell's value.
#include <algorithm>
#include <cmath>

#include "meteo/meteointerpol.h"

// Gives the value of an input at one map point. Station values are packed without gaps into shared
// buffers, a kernel setup points into them, and the kernel of the method is evaluated on that
// setup. InterpolateAtPoint chooses the method and sends a value that is present through
// PostProcess for the containing cell. Each packing overwrites the one before, so a setup must be
// evaluated before stations are packed again. A result below -bound means that there is no value.
stationkernels::stationset meteointerpol::PackStations(int file, bool rotated) {
    const stationfile& s = files[file];
    const size_t n = static_cast<size_t>(std::max(s.count, 0));
    // The four buffers grow together, so the size of packX stands for them all. Growing may move
    // them, which leaves the pointers of an earlier set dangling.
    if (packX.size() < n) {
        packX.resize(n);
        packY.resize(n);
        packV.resize(n);
        packH.resize(n);
    }
    const bool useRotated = rotated && !s.xr.empty();
    int k = 0;
    for (int i = 1; i <= s.count; ++i) {
        if (s.value[i] < -bound) continue;
        packX[k] = useRotated ? s.xr[i] : s.x[i];
        packY[k] = useRotated ? s.yr[i] : s.y[i];
        packV[k] = s.value[i];
        packH[k] = s.altitude[i];
        ++k;
    }
    stationkernels::stationset set;
    set.x = packX.data();
    set.y = packY.data();
    set.v = packV.data();
    set.h = packH.data();
    set.n = k;
    return set;
}

stationkernels::kernelsetup meteointerpol::KernelSetup(bool rotated) {
    stationkernels::kernelsetup k;
    // One below the limit, so that the test for < -bound catches it: a bound of 9999 gives -10000.
    k.missing = -bound - 1;
    k.stations = PackStations(0, rotated);
    k.idw.exponentCode = exponentCode;
    k.idw.p = idwWeight;
    k.idw.maxDistance = maxDistanceCompare;
    k.idw.xScale = rotated ? anisotropyRatio : 1.0;
    k.lapse = lapse;
    if (!(lapse.upperRate > -9998)) {
        k.lapse.inversionHeight = -9999;
        k.lapse.upperRate = -9999;
    }
    switch (method) {
    case METHOD_THIESSEN:
        k.kind = stationkernels::KERNEL_THIESSEN;
        break;
    case METHOD_THIESSEN_LAPSE_RATE:
        k.kind = stationkernels::KERNEL_LAPSE;
        break;
    default:
        k.kind = stationkernels::KERNEL_IDW;
        break;
    }
    return k;
}

namespace {

// Fills work by station number 1..count, not by packed index, with weights that are not
// normalised; a station without a value or beyond the maximum distance gets 0.
void idwWeights(const stationfile& s, const stationkernels::idwsettings& p, double bound, bool rotated, double x,
                double y, double* work) {
    if (!work) return;
    for (int i = 1; i <= s.count; ++i) {
        work[i] = 0;
        if (s.value[i] < -bound) continue;
        const double dx = ((rotated ? s.xr[i] : s.x[i]) - x) * p.xScale;
        const double dy = (rotated ? s.yr[i] : s.y[i]) - y;
        double d2 = dx * dx + dy * dy;
        // A point exactly on a station would divide by zero; it is weighted as if at distance 1.
        if (d2 <= 0) d2 = 1;
        // maxDistance is compared with the squared distance for code 2000, otherwise with the
        // distance itself. Offsets of 3 and 4 give d2 = 25 and a weight of 1/25 = 0.04 here, but
        // 1/5 = 0.2 with code 1000.
        if (p.exponentCode == 2000) {
            work[i] = d2 <= p.maxDistance ? 1.0 / d2 : 0.0;
        } else {
            const double d = std::sqrt(d2);
            work[i] = d <= p.maxDistance ? (p.exponentCode == 1000 ? 1.0 / d : std::pow(d, -p.p)) : 0.0;
        }
    }
}

}  // namespace

double meteointerpol::IdwIsotropic(int file, double* work, double x, double y) {
    stationkernels::kernelsetup k = KernelSetup(false);
    k.kind = stationkernels::KERNEL_IDW;
    // KernelSetup has packed file 0 into the same buffers, so the stations of the requested file
    // must be packed after it.
    k.stations = PackStations(file, false);
    idwWeights(files[file], k.idw, bound, false, x, y, work);
    return stationkernels::EvaluatePoint(k, x, y, 0);
}

double meteointerpol::IdwAnisotropic(int file, double* work, double xr, double yr) {
    stationkernels::kernelsetup k = KernelSetup(true);
    k.kind = stationkernels::KERNEL_IDW;
    k.stations = PackStations(file, true);
    // The same choice of coordinates as in PackStations, so the weights in work fit the stations
    // the kernel uses and an empty xr is not indexed.
    idwWeights(files[file], k.idw, bound, !files[file].xr.empty(), xr, yr, work);
    return stationkernels::EvaluatePoint(k, xr, yr, 0);
}

double meteointerpol::ThiessenValue(int file, double* work, double x, double y) {
    stationkernels::kernelsetup k = KernelSetup(false);
    k.kind = stationkernels::KERNEL_THIESSEN;
    k.stations = PackStations(file, false);
    const stationfile& s = files[file];
    // Here work receives squared distances, not weights; entries of stations without a value keep
    // their content.
    if (work)
        for (int i = 1; i <= s.count; ++i)
            if (s.value[i] >= -bound) work[i] = (s.x[i] - x) * (s.x[i] - x) + (s.y[i] - y) * (s.y[i] - y);
    return stationkernels::EvaluatePoint(k, x, y, 0);
}

double meteointerpol::ThiessenLapseRateValue(double x, double y, double z, double rate, double inversionHeight,
                                             double upperRate) {
    stationkernels::kernelsetup k = KernelSetup(false);
    k.kind = stationkernels::KERNEL_LAPSE;
    k.lapse.rate = rate;
    k.lapse.inversionHeight = inversionHeight;
    k.lapse.upperRate = upperRate;
    return stationkernels::EvaluatePoint(k, x, y, z);
}

double meteointerpol::InterpolateAtPoint(double* work, double x, double y, double z) {
    if (SzenUse == 1) UpdateScenarioTable(currentDate[1], currentDate[2]);
    double xr = x, yr = y;
    if (anisotropyRatio < 1 && x != nodata && y != nodata) {
        double r;
        stationkernels::RotatePoint(x, y, xllcorner, yllcorner, anisotropySlope, xr, yr, r);
    }
    // Containing cell; a point outside the grid gets the nearest border cell.
    const double rowReal = nrows - std::trunc((y - yllcorner) / cellsize);
    const double colReal = std::trunc((x - xllcorner) / cellsize) + 1;
    // Clamped as double before the cast, since a far-off point could exceed the range of int. Rows
    // count from the top: with 10 rows of size 100 above y = 0, y = 250 gives row 10 - 2 = 8.
    const int row = static_cast<int>(std::clamp(rowReal, 1.0, static_cast<double>(std::max(nrows, 1))));
    const int col = static_cast<int>(std::clamp(colReal, 1.0, static_cast<double>(std::max(ncols, 1))));

    double raw;
    switch (method) {
    case METHOD_IDW:
        raw = anisotropyRatio < 1 ? IdwAnisotropic(0, work, xr, yr) : IdwIsotropic(0, work, x, y);
        break;
    case METHOD_THIESSEN:
        raw = ThiessenValue(0, work, x, y);
        break;
    case METHOD_THIESSEN_LAPSE_RATE: {
        const bool twoRates = lapse.upperRate > -9998;
        raw = ThiessenLapseRateValue(x, y, z, lapse.rate, twoRates ? lapse.inversionHeight : -9999,
                                     twoRates ? lapse.upperRate : -9999);
        break;
    }
    case METHOD_REGRESSION:
    case METHOD_STATION_REGRESSION:
        raw = RegressionValue(row, col, x, y, z);
        break;
    case METHOD_READ_GRID: {
        // The grid of the last step, already post-processed: its cell as it stands.
        const double v = resultGrid && resultGrid[row] ? resultGrid[row][col] : nodata;
        return v == nodata ? -bound - 1 : v;
    }
    case METHOD_IDW_REGRESSION:
    case METHOD_IDW_STATION_REGRESSION: {
        const double r = RegressionValue(row, col, x, y, z);
        const double d = anisotropyRatio < 1 ? IdwAnisotropic(0, work, xr, yr) : IdwIsotropic(0, work, x, y);
        // A missing part leaves the other alone; if both are missing, d carries the mark on. With
        // fractionIdw 0.25, r = 4 and d = 8 the result is 0.75 x 4 + 0.25 x 8 = 5.
        raw = r < -bound ? d : (d < -bound ? r : (1 - fractionIdw) * r + fractionIdw * d);
        break;
    }
    case METHOD_BILINEAR:
    case METHOD_BILINEAR_GRADIENTS:
    case METHOD_SPLINE:
    case METHOD_SPLINE_GRADIENTS:
        raw = MeshValueAtPoint(work, row, col, xr, yr, z);
        break;
    default:
        return -bound - 1;
    }
    // The missing mark must not go through PostProcess as if it were an amount.
    if (raw < -bound) return raw;
    return PostProcess(raw, row, col, x, y);
}
