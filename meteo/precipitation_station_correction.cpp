// Correction of the precipitation input's station values before they are
// interpolated, and of its regression bands.
#include <algorithm>
#include <cmath>
#include <string>

#include "meteo/precicorrclass.h"
#include "meteo/precipitation_band_refit.h"

namespace {

// Stations of an input's files, the size its point interpolation needs.
int LargestStationCount(const meteointerpol* in) {
    // A missing input counts as zero stations, so callers can pass null pointers and take the
    // maximum over the results.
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

// Corrects the row the precipitation input holds at the moment, in place: station values first,
// then the regression bands, depending on the method. CorrectEarlierRow calls it too, after
// switching temperature and wind to another row, so it must read those two inputs through their
// interpolation and keep no copy of their values.
void precicorrclass::CorrectStationValues() {
    if (doIt == 0 || stationCorrectionOff || !precipitation) return;
    // One work array for every point interpolation of the call.
    const int largest =
        std::max({LargestStationCount(precipitation), LargestStationCount(temperature), LargestStationCount(wind)});
    // Stations are numbered from 1 and element 0 stays free, hence the extra element: inputs with
    // 12, 7 and 0 stations give an array of 13.
    std::vector<double> work(static_cast<size_t>(largest) + 1, 0.0);
    // The two methods excluded here go through the band refit alone. METHOD_IDW_REGRESSION and
    // METHOD_IDW_STATION_REGRESSION pass both conditions, so their station values and their bands
    // are both corrected.
    if (precipitationMethod != METHOD_REGRESSION && precipitationMethod != METHOD_STATION_REGRESSION)
        CorrectStations(work.data());
    if (InterpolatesRegression(precipitationMethod)) RefitRegressionBands(work.data());
}

// Interpolates temperature and wind to the position and altitude of the precipitation stations,
// then lets CorrectValues apply the factors to the values of the first file.
void precicorrclass::CorrectStations(double* work) {
    stationfile& f = precipitation->files[0];
    // The smaller count keeps the loop inside both the file's arrays and the station arrays of
    // this class: 10 stations here and 8 in the file give n = 8.
    const int n = std::min(stationCount, f.count);
    if (n <= 0) return;
    for (int s = 1; s <= n; ++s) {
        if (temperature) stationTemperature[s] = temperature->InterpolateAtPoint(work, f.x[s], f.y[s], f.altitude[s]);
        if (wind) stationWind[s] = wind->InterpolateAtPoint(work, f.x[s], f.y[s], f.altitude[s]);
    }
    // The result is the 1-based number of a station whose factor is not finite, or 0 when there is
    // none, which makes the condition false. A null array tells CorrectValues that the quantity is
    // absent.
    if (const int bad = precipitationcorrection::CorrectValues(
            coefficients, n, f.value.data(), precipitationBound, temperature ? stationTemperature.data() : nullptr,
            temperatureBound, wind ? stationWind.data() : nullptr, windBound))
        RefuseNonFiniteFactor("at station " + std::to_string(bad) + " of the station file " + f.name,
                              temperature != nullptr, stationTemperature[static_cast<size_t>(bad)], wind != nullptr,
                              stationWind[static_cast<size_t>(bad)]);
    // The interpolation treats a row of equal values as a constant field; the
    // factors differ between stations, so the flag is set anew.
    f.allEqual = stationdata::AllValuesEqual(f.value.data(), f.count, precipitation->bound) ? 1 : 0;
}

// Gives RefitBands the correction factor as a function of elevation, because the bands describe
// precipitation by elevation and not by station.
void precicorrclass::RefitRegressionBands(double* work) {
    // Temperature and wind at an elevation alone (no map position).
    auto factor = [&](double z) {
        const double t = temperature ? temperature->InterpolateAtPoint(work, nodata, nodata, z) : 0.0;
        const double u = wind ? wind->InterpolateAtPoint(work, nodata, nodata, z) : 0.0;
        const double k = FactorAt(t, u);
        // Testing inside the callback stops the refit before a non-finite factor enters the bands,
        // and the elevation is still known for the message.
        if (!std::isfinite(k))
            RefuseNonFiniteFactor("of the regression bands at elevation " + std::to_string(z) + " m",
                                  temperature != nullptr, t, wind != nullptr, u);
        return k;
    };
    precipitationcorrection::RefitBands(precipitation->regressionSet, precipitationBound, maxElevation, factor);
}

// ---------------------------------------------------------------- rows before a run's start

void precicorrclass::ArmEarlierRowCorrection(bool superpositionOn) {
    if (!precipitation) return;
    // Both callbacks are cleared first, so a repeated call leaves at most one of them set, and
    // none when the correction is off.
    precipitation->earlierRowCorrection = nullptr;
    precipitation->earlierCellCorrection = nullptr;
    if (doIt == 0) return;
    // Correcting the row's stations before interpolation works while station correction is in use
    // and no superposition is on. Otherwise the finished cell values are corrected. Both callbacks
    // capture this object, which must therefore outlive their use by the precipitation input.
    if (!superpositionOn && !stationCorrectionOff)
        precipitation->earlierRowCorrection = [this](const long date[4]) { CorrectEarlierRow(date); };
    else
        precipitation->earlierCellCorrection = [this](const long date[4],
                                                      const std::vector<std::pair<int, int>>& cells) {
            CorrectEarlierCells(date, cells);
        };
}

// Switches temperature and wind to the row of the given date where they have one, and reports
// through t and u whether that worked. tNow and uNow say that the first step's value takes its
// place. The caller has to call RestoreCurrentRow afterwards.
void precicorrclass::UseEarlierTemperatureAndWind(const long date[4], bool onTheGrid, bool& t, bool& u,
                                                  bool& tNow, bool& uNow, bool mixedT, bool mixedU) {
    // A mixture prepared by UseEarlierMix has already switched its own inputs, so the flag alone
    // settles the question.
    t = mixedT || (temperature && temperature->UseEarlierRow(date));
    u = mixedU || (wind && wind->UseEarlierRow(date));
    // Otherwise the first step's value, where there is one: at the stations the input's
    // row of the step; on the grid the grid of the step, which an input listed after
    // precipitation in [meteo_names] has not computed yet.
    long step[4];
    precipitation->GetDate(step, step + 1, step + 2, step + 3);
    // At the stations an existing input is enough. On the grid a missing input still passes,
    // because a grid registered under that name may exist, whereas an existing input must hold the
    // step already.
    auto firstStep = [&](const meteointerpol* in) { return in ? !onTheGrid || in->HoldsStep(step) : onTheGrid; };
    tNow = !t && !noTemperature && firstStep(temperature);
    uNow = !u && !noWind && firstStep(wind);
    const bool tMissing = !t && !noTemperature, uMissing = !u && !noWind;
    // The flag limits the warning to the first row that lacks a value, however many rows follow.
    if ((tMissing || uMissing) && !earlierRowWarned) {
        earlierRowWarned = true;
        auto what = [](bool now, const char* quantity, const char* otherwise) {
            return now ? std::string("with the first step's ") + quantity
                       : std::string("without ") + quantity + " (" + otherwise + ")";
        };
        // With the first step's temperature at hand and no wind the text becomes "with the first
        // step's temperature and without wind speed (as calm)".
        std::string used;
        if (tMissing) used = what(tNow, "temperature", "as rain");
        if (uMissing) used += (used.empty() ? "" : " and ") + what(uNow, "wind speed", "as calm");
        *msg << "WARNING: precipitation: the value a cell takes at the run's first step from the row of "
             << date[2] << "." << date[1] << "." << date[0] << " " << date[3] << " h is corrected for under-catch "
             << used
             << ": the value of that row cannot be computed here (the input's data have no row of that date, or "
                "the grid is not a meteorological input of the run); a run through that row may have corrected it "
                "otherwise"
             << "[end-entry]";
    }
}

// The four flags serve the warning here. The correction itself reads whichever row the inputs
// hold: the earlier one after a successful switch, otherwise the current one.
void precicorrclass::CorrectEarlierRow(const long date[4]) {
    bool t, u, tNow, uNow;
    UseEarlierTemperatureAndWind(date, false, t, u, tNow, uNow);
    CorrectStationValues();
    if (temperature) temperature->RestoreCurrentRow();
    if (wind) wind->RestoreCurrentRow();
}

void precicorrclass::earliermix::Restore() {
    for (meteointerpol* in : inputs)
        if (in) in->RestoreCurrentRow();
}

// Prepares the superposition entity that makes the named grid for the row of the given date. On
// true its meteorological inputs stay switched to that row until Restore is called; on false none
// of them is left switched by this call.
bool precicorrclass::UseEarlierMix(const char* name, const long date[4], earliermix& mix) {
    if (!superposition || !superposition->IsOn()) return false;
    const int at = GetGridIndex(name, true);
    if (!at || !Entry(at).grid) return false;
    const cSuperposition* entity = nullptr;
    for (const auto& e : superposition->entities)
        if (e && e->output == Entry(at).grid) entity = e.get();
    if (!entity) return false;
    mix = earliermix{};
    mix.entity = entity;
    for (const cSuperposition::inputgrid& g : entity->inputs) {
        meteointerpol* in = nullptr;
        // The input list is searched from index 1, and the first input with the identifier ends
        // the search.
        for (size_t k = 1; k < inputList.size() && !in; ++k)
            if (inputList[k] && inputList[k]->name == g.identifier) in = inputList[k];
        const gridmatrix grid = Entry(g.index).grid;
        // Another entity's output would have to be mixed anew as well: not done here.
        bool mixed = false;
        for (const auto& e : superposition->entities)
            if (e && grid && e->output == grid) mixed = true;
        // If the second input lacks the row, the first has already been switched, so the inputs
        // collected so far are restored before giving up.
        if ((!in && mixed) || (in && !in->UseEarlierRow(date))) {
            mix.Restore();
            mix = earliermix{};
            return false;
        }
        // Both lists grow together, null pointers included, because MixedValue addresses them with
        // the entity's own input index.
        mix.inputs.push_back(in);
        mix.grids.push_back(grid);
    }
    return true;
}

// Returns a value just below -bound where there is no mixture, which the factor treats as absent:
// a bound of 100 gives -101.
double precicorrclass::MixedValue(const earliermix& mix, double* work, int i, int j, double bound) const {
    const cSuperposition& e = *mix.entity;
    if (!e.Computes(i, j)) return -bound - 1;
    const double v = e.MixAt(i, j, [&](int k) {
        const size_t n = static_cast<size_t>(k);
        if (meteointerpol* in = mix.inputs[n]) {
            const double x = in->ValueAtCell(work, i, j);
            // MixAt recognises a missing value by equality with nodata, so a value below the
            // input's own bound is translated first.
            return x < -in->bound ? nodata : x;
        }
        const gridmatrix g = mix.grids[n];
        return g && g[i] ? g[i][j] : nodata;
    });
    return v == nodata ? -bound - 1 : v;
}

// Multiplies the listed cells of the precipitation result grid by the factor of the earlier row,
// in place.
void precicorrclass::CorrectEarlierCells(const long date[4], const std::vector<std::pair<int, int>>& cells) {
    gridmatrix p = precipitation->resultGrid;
    const int at = GetGridIndex("precipitation", true);
    // If another grid is registered as precipitation, the input's result grid is left as it is.
    if (!at || Entry(at).grid != p) return;
    // Temperature or wind made by regional superposition: that row's mixture of its inputs.
    earliermix tMix, uMix;
    const bool mixedT = !temperature && !noTemperature && UseEarlierMix("temperature", date, tMix);
    const bool mixedU = !wind && !noWind && UseEarlierMix("wind_speed", date, uMix);
    bool t, u, tNow, uNow;
    UseEarlierTemperatureAndWind(date, true, t, u, tNow, uNow, mixedT, mixedU);
    auto gridOf = [&](const char* name) -> gridmatrix {
        const int i = GetGridIndex(name, true);
        return i ? Entry(i).grid : nullptr;
    };
    const gridmatrix tg = tNow ? gridOf("temperature") : nullptr;
    const gridmatrix ug = uNow ? gridOf("wind_speed") : nullptr;
    int largest = std::max(LargestStationCount(temperature), LargestStationCount(wind));
    // The mixtures' inputs share the work array, so their station counts matter too; a null entry
    // counts as zero.
    for (const earliermix* mix : {&tMix, &uMix})
        for (const meteointerpol* in : mix->inputs) largest = std::max(largest, LargestStationCount(in));
    std::vector<double> work(static_cast<size_t>(largest) + 1, 0.0);
    // As the grid correction treats a cell: no temperature (or none there) is rain, no
    // wind is calm.
    for (const auto& [i, j] : cells) {
        const double v = p[i][j];
        if (v == nodata || v < -precipitationBound) continue;
        // The start values lie just below the bounds and mean "none". The mixture comes first,
        // then the input's earlier row, then the first step's grid.
        double tv = -temperatureBound - 1, uv = -windBound - 1;
        if (mixedT) tv = MixedValue(tMix, work.data(), i, j, temperatureBound);
        else if (t) tv = temperature->ValueAtCell(work.data(), i, j);
        else if (tg && tg[i] && tg[i][j] != nodata) tv = tg[i][j];
        if (mixedU) uv = MixedValue(uMix, work.data(), i, j, windBound);
        else if (u) uv = wind->ValueAtCell(work.data(), i, j);
        else if (ug && ug[i] && ug[i][j] != nodata) uv = ug[i][j];
        const double c = v * FactorAt(tv, uv);
        // Tested before the store, so a non-finite product does not reach the grid.
        if (!std::isfinite(c))
            RefuseNonFiniteFactor("at row " + std::to_string(i) + ", column " + std::to_string(j) +
                                      " of the grid (a value of the rows before the run's start)",
                                  tv >= -temperatureBound, tv, uv >= -windBound, uv);
        p[i][j] = c;
    }
    // The rows go back only after the loop, since ValueAtCell and MixedValue read the switched
    // rows for the cells.
    if (temperature) temperature->RestoreCurrentRow();
    if (wind) wind->RestoreCurrentRow();
    tMix.Restore();
    uMix.Restore();
}
