// Correction of the precipitation input's station values before they are
// interpolated, and of its regression bands.
#include <algorithm>

#include "meteo/precicorrclass.h"
#include "meteo/precipitation_band_refit.h"

namespace {

// Stations of an input's files, the size its point interpolation needs.
int LargestStationCount(const meteointerpol* in) {
    if (!in) return 0;
    int n = 0;
    for (const stationfile& f : in->files) n = std::max(n, f.count);
    return n;
}

bool InterpolatesRegression(int method) {
    return method == METHOD_REGRESSION || method == METHOD_IDW_REGRESSION || method == METHOD_STATION_REGRESSION ||
           method == METHOD_IDW_STATION_REGRESSION;
}

}  // namespace

void precicorrclass::CorrectStationValues() {
    if (doIt == 0 || stationCorrectionOff || !precipitation) return;
    // One work array for every point interpolation of the call.
    const int largest =
        std::max({LargestStationCount(precipitation), LargestStationCount(temperature), LargestStationCount(wind)});
    std::vector<double> work(static_cast<size_t>(largest) + 1, 0.0);
    if (precipitationMethod != METHOD_REGRESSION && precipitationMethod != METHOD_STATION_REGRESSION)
        CorrectStations(work.data());
    if (InterpolatesRegression(precipitationMethod)) RefitRegressionBands(work.data());
}

void precicorrclass::CorrectStations(double* work) {
    stationfile& f = precipitation->files[0];
    const int n = std::min(stationCount, f.count);
    if (n <= 0) return;
    for (int s = 1; s <= n; ++s) {
        if (temperature) stationTemperature[s] = temperature->InterpolateAtPoint(work, f.x[s], f.y[s], f.altitude[s]);
        if (wind) stationWind[s] = wind->InterpolateAtPoint(work, f.x[s], f.y[s], f.altitude[s]);
    }
    precipitationcorrection::CorrectValues(coefficients, n, f.value.data(), precipitationBound,
                                           temperature ? stationTemperature.data() : nullptr, temperatureBound,
                                           wind ? stationWind.data() : nullptr, windBound);
    // The interpolation treats a row of equal values as a constant field; the
    // factors differ between stations, so the flag is set anew.
    f.allEqual = stationdata::AllValuesEqual(f.value.data(), f.count, precipitation->bound) ? 1 : 0;
}

void precicorrclass::RefitRegressionBands(double* work) {
    // Temperature and wind at an elevation alone (no map position).
    auto factor = [&](double z) {
        const double t = temperature ? temperature->InterpolateAtPoint(work, nodata, nodata, z) : 0.0;
        const double u = wind ? wind->InterpolateAtPoint(work, nodata, nodata, z) : 0.0;
        return FactorAt(t, u);
    };
    precipitationcorrection::RefitBands(precipitation->regressionSet, precipitationBound, maxElevation, factor);
}
