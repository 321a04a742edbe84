// Construction, grid correction and release of the precipitation correction.
#include "meteo/precicorrclass.h"

#include <cstdio>

#include "framework/messagestream.h"
#include "framework/value_ranges.h"
#include "framework/switch_sets.h"

// Prepares the precipitation correction, decides where it can work and corrects the grid of a
// step. The constructor reads the section and, when the correction is switched on, links the
// inputs by name and settles whether station values can be corrected or only the grid.
// CorrectPrecipitationGrid needs the grids of the step to be complete; it leaves out cells kept
// from an earlier step and has the input store the corrected result. A corrected amount that is
// not finite ends in a message and a thrown int, while errors during construction are handed back
// through *error.
precicorrclass::precicorrclass(int* error, messagestream* m, const std::vector<std::unique_ptr<meteointerpol>>& inputs,
                               const ModelSettings& s, gridtable* table)
    : modelobject(modelobject::Context{m, s.controlFile, s.writeAscii, s.writeDouble, s.writeNetcdf,
                                       s.inputDirectory, s.outputDirectory, s.processRegions}) {
    *error = 0;
    try {
        std::snprintf(ModuleName, sizeof ModuleName, "precipitation_correction");
        gridTable = table;
        SetGeometry(s.ncols, s.nrows, s.firstRow, s.lastRow, s.xllcorner, s.yllcorner, s.cellsize, s.nodata);
        zones = s.zones;
        extents = s.extents;
        // Entry 0 stays null so that the indices match those of inputs. The pointers are borrowed,
        // so the inputs must outlive their use here.
        inputList.assign(1, nullptr);
        for (size_t i = 1; i < inputs.size(); ++i) inputList.push_back(inputs[i].get());
        ReadSection();
        if (doIt != 0) FindInputsAndGrids();
    } catch (int code) {
        // A throw inside ReadSection skips its own closing call.
        CloseControlFile();
        *error = code;
    } catch (...) {
        CloseControlFile();
        *error = ERR_OTHER_EXCEPTION;
    }
}

precicorrclass::~precicorrclass() = default;

void precicorrclass::ReadSection() {
    OpenControlFile();
    FindSection("[precipitation_correction]", true);
    ReadControlValue(controlFile, "%d", &doIt, "do_it fuer ");
    doIt = CheckSwitch(msg, controlFile, "[precipitation_correction]", "do_it", doIt, ERR_CONTROLFILE);
    // The coefficients are read even when the switch is 0.
    ReadControlValue(controlFile, "%lf", &coefficients.threshold, "Grenztemperatur fuer ");
    ReadControlValue(controlFile, "%lf", &coefficients.rainConstant, "Konstante Regen fuer ");
    ReadControlValue(controlFile, "%lf", &coefficients.rainSlope, "Anstieg Regen fuer ");
    ReadControlValue(controlFile, "%lf", &coefficients.snowConstant, "Konstante Schnee fuer ");
    ReadControlValue(controlFile, "%lf", &coefficients.snowSlope, "Anstieg Schnee fuer ");
    CloseControlFile();
}

namespace {
meteointerpol* FindInput(const std::vector<meteointerpol*>& list, const char* name) {
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i] && list[i]->name == name) return list[i];
    return nullptr;
}
}  // namespace

void precicorrclass::FindInputsAndGrids() {
    precipitation = FindInput(inputList, "precipitation");
    if (!precipitation) stationCorrectionOff = true;
    if (!precipitation && GetGridIndex("precipitation", true) == 0) {
        *msg << "FATAL: the precipitation correction is switched on in [precipitation_correction] of "
             << ControlSourceName(controlFileName) << ", but none of the " << inputList.size() - 1
             << " meteorological inputs of [meteo_names] is precipitation and no grid of that name is read; "
                "add the input or switch the correction off with 0"
             << "[end-entry]";
        // Thrown as int because the constructor's first handler takes int; another type would end
        // in the catch-all and lose its code.
        throw static_cast<int>(ERR_GRID_NOT_FOUND);
    }
    // The grid is needed in any case: the grid path corrects it.
    GetGridIndexOrFail("precipitation");
    if (precipitation) {
        precipitationBound = precipitation->bound;
        // Its cells that keep an earlier step's result are told apart: that amount is
        // corrected already when the grid is.
        precipitation->TrackKeptCells(true);
    } else if (inputList.size() > 1 && inputList.back()) {
        // Without a precipitation input the last input lends its bound; if there is none either,
        // the default of 9999 stays.
        precipitationBound = inputList.back()->bound;
    }

    // Temperature and wind: an input's own grid, or a grid of that name from
    // elsewhere, which only the grid path can use.
    auto find = [&](const char* name, meteointerpol*& input, bool& none, double& bound) {
        // An input found by name must also have its grid, and it lends its bound; for a grid from
        // elsewhere the default bound stays.
        input = FindInput(inputList, name);
        if (input) {
            GetGridIndexOrFail(name);
            none = false;
            bound = input->bound;
            // Asked for a point, such an input returns a cell of its last result grid instead of
            // interpolating the current step, so the correction moves to the grid.
            if (input->method == METHOD_READ_GRID) stationCorrectionOff = true;
        } else if (const int i = GetGridIndex(name, true); i != 0 && Entry(i).grid) {
            none = false;
            stationCorrectionOff = true;
        } else {
            none = true;
        }
    };
    find("temperature", temperature, noTemperature, temperatureBound);
    find("wind_speed", wind, noWind, windBound);

    // Beyond this line precipitation is not null, since its absence has set stationCorrectionOff
    // above.
    if (stationCorrectionOff) return;
    precipitationMethod = precipitation->method;
    if (precipitationMethod == METHOD_READ_GRID) {
        stationCorrectionOff = true;
        return;
    }
    stationCount = (precipitationMethod == METHOD_REGRESSION || precipitationMethod == METHOD_STATION_REGRESSION)
                       ? 1
                       : precipitation->files[0].count;
    // One entry more than the count, since stations are numbered from 1.
    stationTemperature.assign(static_cast<size_t>(stationCount) + 1, 0.0);
    stationWind.assign(static_cast<size_t>(stationCount) + 1, 0.0);
}

void precicorrclass::CorrectPrecipitationGrid() {
    if (doIt == 0) return;
    // The region grid is looked up once and its pointer kept; without one regionGrid stays null
    // and no cell is left out for its region.
    if (!regionLookedUp) {
        if (int i = GetGridIndex("MPIRegions", false)) regionGrid = Entry(i).grid;
        regionLookedUp = true;
    }
    // The grids are looked up each step: an input may replace its grid.
    auto gridOf = [&](const char* name) -> gridmatrix {
        const int i = GetGridIndex(name, true);
        return i ? Entry(i).grid : nullptr;
    };
    gridmatrix p = gridOf("precipitation");
    if (!p) return;
    // Cells of the input that kept an earlier step's result hold that step's corrected
    // amount: correcting it again would add water each step it is kept.
    std::vector<const unsigned char*> kept;
    // The flags describe the input's own result grid, so they apply only when that is the grid
    // being corrected.
    if (precipitation && p == precipitation->resultGrid) {
        if (precipitation->KeptWholeGrid()) return;
        // The first row stands for all rows in telling whether there are flags. The row test keeps
        // an empty range from giving a negative size, which the cast would turn into a huge one.
        if (precipitation->KeptRow(firstRow) && lastRow >= firstRow) {
            // Entry 0 belongs to firstRow, as CorrectGrid expects: rows 5..8 give 4 entries, and
            // row 7 is entry 2.
            kept.resize(static_cast<size_t>(lastRow - firstRow + 1));
            for (int i = firstRow; i <= lastRow; ++i)
                kept[static_cast<size_t>(i - firstRow)] = precipitation->KeptRow(i);
        }
    }
    const gridmatrix t = noTemperature ? nullptr : gridOf("temperature");
    const gridmatrix u = noWind ? nullptr : gridOf("wind_speed");
    if (const long bad = precipitationcorrection::CorrectGrid(
            coefficients, firstRow, lastRow, ncols, p, nodata, precipitationBound, t, temperatureBound, u, windBound,
            regionGrid, processRank, extents, kept.empty() ? nullptr : kept.data())) {
        // Undoes row x (ncols + 1) + column: with 10 columns, 37 gives row 37 / 11 = 3 and column
        // 37 % 11 = 4.
        const int i = static_cast<int>(bad / (ncols + 1)), j = static_cast<int>(bad % (ncols + 1));
        const bool haveT = t && t[i] && t[i][j] != nodata, haveU = u && u[i] && u[i][j] != nodata;
        // This throws, so the input does not store the grid as its result, although the finite
        // cells in it are corrected by now.
        RefuseNonFiniteFactor("at row " + std::to_string(i) + ", column " + std::to_string(j) + " of the grid",
                              haveT, haveT ? t[i][j] : 0, haveU, haveU ? u[i][j] : 0);
    }
    // The corrected amounts are the input's own values of the step, which a cell keeps
    // through a later step without a value.
    if (precipitation && p == precipitation->resultGrid) precipitation->StoreOwnResult();
}

void precicorrclass::RefuseNonFiniteFactor(const std::string& where, bool haveT, double t, bool haveU,
                                           double u) const {
    // Repeats the choices made in Factor, because CorrectGrid reports only the cell and not the
    // terms. Both must change together, or the message names the wrong constants.
    const bool rain = !haveT || t < -temperatureBound || t > coefficients.threshold;
    const double wind = (!haveU || u < -windBound) ? 0.0 : u;
    const double slope = rain ? coefficients.rainSlope : coefficients.snowSlope;
    const double constant = rain ? coefficients.rainConstant : coefficients.snowConstant;
    const long* d = precipitation ? precipitation->currentDate : currentDate;  // hour, day, month, year
    *msg << "FATAL: precipitation correction: the corrected precipitation " << where << " on " << d[1] << "." << d[2]
         << "." << d[3] << " " << d[0]
         << " h is not a finite number: its factor, slope x wind + constant = " << slope << " x " << wind << " + "
         << constant << " (" << (rain ? "rain" : "snow") << (haveT ? ", temperature " + ValueText(t) + " deg C" : "")
         << "), is " << slope * wind + constant << "; the constants and slopes of [precipitation_correction] in "
         << ControlSourceName(controlFileName) << " must give a finite factor" << "[end-entry]";
    throw static_cast<int>(ERR_CONTROLFILE);
}

void precicorrclass::ReleaseModule() {
    stationTemperature.clear();
    // clear alone keeps the capacity; shrink_to_fit asks for it to be given back.
    stationTemperature.shrink_to_fit();
    stationWind.clear();
    stationWind.shrink_to_fit();
    inputList.clear();
    // The inputs belong to the caller, so they are forgotten here, not deleted.
    precipitation = temperature = wind = nullptr;
    regionGrid = nullptr;
    modelobject::ReleaseModule();
}
