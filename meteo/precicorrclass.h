// Gauge under-catch correction of the run's precipitation. It works in one of two
// places each step: on the station values of the input "precipitation" before they
// are interpolated (temperature and wind interpolated to each station; for inputs
// that interpolate a regression, the altitude bands are fitted anew to corrected
// values), or, when that is not possible or regional superposition is on, on the
// interpolated grid "precipitation" cell by cell with the temperature and wind grids.
//
// Code by content: precicorrclass.cpp (section, inputs and grids, grid correction,
// release), precipitation_station_correction.cpp (station values and bands),
// precipitation_band_refit.cpp (the band refit itself).
#pragma once

#include <memory>
#include <vector>

#include "framework/model_settings.h"
#include "framework/modelobject.h"
#include "meteo/meteointerpol.h"
#include "meteo/precipitation_correction.h"
#include "meteo/regional_superposition.h"

class precicorrclass : public modelobject {
public:
    // Reads the section [precipitation_correction] and finds the inputs (entries
    // 1..n of inputs, entry 0 unused) and grids it works with. A failure stores its
    // code in *error (103 for anything but an int code).
    precicorrclass(int* error, messagestream* msg, const std::vector<std::unique_ptr<meteointerpol>>& inputs,
                   const ModelSettings& settings, gridtable* table);
    ~precicorrclass() override;

    // Corrects the current station values of the precipitation input, or refits its
    // regression bands (nothing when switched off or the station correction is off).
    virtual void CorrectStationValues();
    // Corrects the grid "precipitation" in place (nothing when switched off).
    virtual void CorrectPrecipitationGrid();
    virtual void SetMaxElevation(double z) { maxElevation = z; }
    // The regional superposition of the run (null: none): a temperature or wind grid it
    // makes is made anew from its inputs for the rows before a first step.
    void SetSuperposition(const RegionalSuperposition* s) { superposition = s; }
    // Before the inputs interpolate: a first step of the precipitation input that takes
    // values from rows before the run's start corrects them as those rows' own steps did,
    // on the path of this run (at the stations when regional superposition is off and the
    // stations can be corrected, else on the grid), with the temperature and wind of
    // those rows.
    void ArmEarlierRowCorrection(bool superpositionOn);
    void ReleaseModule() override;

    // The station values cannot be corrected, so the grid is (when switched on).
    bool IsStationCorrectionOff() const { return stationCorrectionOff; }
    bool IsOn() const { return doIt != 0; }
    // The input whose result grid the grid correction corrects every step: the input
    // "precipitation" when the correction is on and works on the grid (regional
    // superposition on, or the stations cannot be corrected); else null.
    meteointerpol* GridCorrectedInput(bool superpositionOn) const {
        return doIt != 0 && (superpositionOn || stationCorrectionOff) ? precipitation : nullptr;
    }

    // --- state (read by the tests)
    int doIt = 0;
    precipitationcorrection::coefficients coefficients;
    double maxElevation = 0;
    bool stationCorrectionOff = false;
    bool noTemperature = true, noWind = true;

protected:
    // Under-catch factor for a temperature and a wind from the inputs (or grids).
    double FactorAt(double t, double u) const {
        return precipitationcorrection::Factor(coefficients, !noTemperature, t, temperatureBound, !noWind, u,
                                               windBound);
    }
    // The FATAL for a corrected amount that is no finite number (a constant or slope far
    // beyond sense: 1e308 x wind is inf, and a dry station's 0 x inf is NaN), naming
    // where, the temperature and wind and the factor they gave; throws 17.
    [[noreturn]] void RefuseNonFiniteFactor(const std::string& where, bool haveT, double t, bool haveU,
                                            double u) const;
    void ReadSection();
    void FindInputsAndGrids();
    void CorrectStations(double* work);
    void RefitRegressionBands(double* work);
    // The correction of an earlier row (year, month, day, hour) at its stations, and of
    // the cells it gave a value on the grid.
    void CorrectEarlierRow(const long date[4]);
    void CorrectEarlierCells(const long date[4], const std::vector<std::pair<int, int>>& cells);
    // Sets temperature and wind to their rows of that date (t, u); a WARNING (once) where
    // they cannot be, naming what is used instead: the first step's value where there is
    // one (tNow, uNow; on the grid only an input that has computed the step has one), else
    // none (rain, calm).
    // mixedT, mixedU: the grid is made by superposition of inputs that have that row
    // (UseEarlierMix), which gives its value of that row.
    void UseEarlierTemperatureAndWind(const long date[4], bool onTheGrid, bool& t, bool& u, bool& tNow,
                                      bool& uNow, bool mixedT = false, bool mixedU = false);
    bool earlierRowWarned = false;

    // A grid made by regional superposition, for a row before the run's start: the
    // entity, and of each of its inputs the meteorological input it is (null: another
    // grid, taken as it stands).
    struct earliermix {
        const cSuperposition* entity = nullptr;
        std::vector<meteointerpol*> inputs;
        std::vector<gridmatrix> grids;
        void Restore();
    };
    // When the grid name is made by regional superposition and every meteorological
    // input it mixes has a row of date: those inputs set to that row (mix), true.
    bool UseEarlierMix(const char* name, const long date[4], earliermix& mix);
    // The mixture of that row at cell (i, j), as that row's step made it; below -bound
    // when there is none.
    double MixedValue(const earliermix& mix, double* work, int i, int j, double bound) const;
    const RegionalSuperposition* superposition = nullptr;

    std::vector<meteointerpol*> inputList;  // 1..n, entry 0 null
    meteointerpol* precipitation = nullptr;
    meteointerpol* temperature = nullptr;
    meteointerpol* wind = nullptr;
    double precipitationBound = 9999, temperatureBound = 9999, windBound = 9999;
    int precipitationMethod = 0;
    int stationCount = 0;
    std::vector<double> stationTemperature, stationWind;  // stations 1..N
    gridmatrix regionGrid = nullptr;
    bool regionLookedUp = false;
};
