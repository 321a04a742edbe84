// Construction, the model clock, output and release of a meteorological input.
#include "meteo/meteointerpol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "framework/messagestream.h"

namespace {

// Method 3 (METHOD_IDW_REGRESSION) counts as a station method because it needs station files as
// well as the regression file. Only pure regression and read-grid work without station rows.
bool UsesStationFiles(int method) { return method != METHOD_REGRESSION && method != METHOD_READ_GRID; }

}  // namespace

// Builds the input in a fixed order: settings, foreign grids, the section, the result grid, the
// statistic, then the data files positioned at the start date. Each failure leaves as a thrown
// int, with the same code in *error. The grids must already be in the registry, since their
// pointers are taken here.
meteointerpol::meteointerpol(int* error, messagestream* m, statisticdescriptor* table, int tableSize,
                             const std::string& inputName, const ModelSettings& s, gridtable* registry, int gridIndex,
                             const std::vector<hrurecord>* hrus)
    : modelobject(modelobject::Context{m, s.controlFile, s.writeAscii, s.writeDouble, s.writeNetcdf,
                                       s.inputDirectory, s.outputDirectory, s.processRegions}) {
    *error = 0;
    try {
        // 2. banner
        std::snprintf(ModuleName, sizeof ModuleName, "%s", inputName.c_str());
        name = inputName;
        *msg << "file " << "meteoint" << ", compiled at " << __DATE__ << " " << __TIME__ << "[end-entry]";
        *msg << "DEBUG: initializing interpolator for " << name << "[end-entry]";

        // 3. settings
        gridTable = registry;
        statTable = table;
        statTableSize = tableSize;
        min_to_int_end = s.min_to_int_end;
        SetGeometry(s.ncols, s.nrows, s.firstRow, s.lastRow, s.xllcorner, s.yllcorner, s.cellsize, s.nodata);
        zones = s.zones;
        extents = s.extents;
        zoneCount = s.zones ? s.zones->count : 0;
        largestZoneCode = s.zones ? s.zones->largestCode : 0;
        outputListCount = static_cast<int>(s.outputList.size());
        // The list carries its own length in front: output codes 3 and 7 are stored as 2, 3, 7.
        outputListCodes.assign(1, outputListCount);
        outputListCodes.insert(outputListCodes.end(), s.outputList.begin(), s.outputList.end());
        logInterval = s.outputInterval;
        // Dates held in four-element arrays of this class run hour, day, month, year. SetEndTime
        // and timekey take the year first, so the order has to be turned round at each such call.
        startDate[0] = s.startHour;
        startDate[1] = s.startDay;
        startDate[2] = s.startMonth;
        startDate[3] = s.startYear;
        SetEndTime(s.endYear, s.endMonth, s.endDay, s.endHour);
        SetDate(s.startHour, s.startDay, s.startMonth, s.startYear);

        // 4. hydrologic response units
        if (hrus && hrus->size() > 1) {
            // A list with no unit or a single one is ignored, and the two unit grids are then not
            // looked up. With two or more units both grids must exist.
            hruList = hrus;
            hruGrid = Entry(GetGridIndexOrFail("HydrologicResponseUnits")).grid;
            masterHruGrid = Entry(GetGridIndexOrFail("MasterHydrologicResponseUnits")).grid;
        }

        // 5. grids of other modules
        if (!GetGridIndex("RelCellArea", false)) {
            *msg << "FATAL: \n-----------------------------------------------------------\nPluvo-Vyl no longer works "
                    "without a RelCellArea-Grid.\nIf this message appears, then something is wrong with the "
                    "code,\nso please contact the author.\n-----------------------------------------------------------"
                    "\n\n"
                 << "[end-entry]";
            // Thrown inside the try block, so the handler below releases what exists so far before
            // the code reaches the caller.
            throw 74;
        }
        RelCellArea = Entry(GetGridIndexOrFail("RelCellArea")).grid;
        coordX = Entry(GetGridIndexOrFail("CoordX")).grid;
        coordY = Entry(GetGridIndexOrFail("CoordY")).grid;
        // Elevation and zones are taken from the fixed registry slots 2 and 1, not looked up by
        // name. BuildStatisticTitle relies on the same slot 1 for the zone file name.
        elevation = Entry(2).grid;
        zoneGridRef = Entry(1).grid;

        // 7. section
        ReadInterpolationSection();

        // 8. result grid over the active rows, registered under the input's name
        const int r0 = method == METHOD_READ_GRID ? 1 : firstRow;
        // Read-grid holds every row from 1 to nrows, the other methods only firstRow to lastRow.
        // The method must therefore be known before this point, and FreeAll has to repeat the same
        // choice when it frees the matrix.
        const int r1 = method == METHOD_READ_GRID ? nrows : lastRow;
        resultGrid = matrix(r0, r1, 1, ncols, nrows);
        // Cells start as nodata, so a cell that has not yet received a value can be told from one
        // with a real zero.
        for (int r = r0; r <= r1; ++r)
            for (int c = 1; c <= ncols; ++c) resultGrid[r][c] = nodata;
        RegisterGrid(gridIndex, resultFileName, resultGrid, nullptr, 0, name, writeCode, r0, r1);
        // Set only once the registration has returned. A positive index is what tells FreeAll to
        // release the registry entry along with the matrix.
        resultIndex = gridIndex;

        // 9. scenario grid of the start month
        if (SzenUse == 1 && (SzenMeth == 5 || SzenMeth == 6)) LoadScenarioGrid(static_cast<int>(startDate[2]));

        // 10., 11. method
        endOfData = 0;
        // The result grid is already registered when an unknown method is refused, so the throw
        // has to pass through the handler, which takes the grid out of the registry again.
        if (method < 1 || method > 12) {
            *msg << "FATAL: error! interpolation method has to range from 1..12 (here: " << method << ")\n"
                 << "[end-entry]";
            throw 53;
        }
        char title[1201];
        BuildStatisticTitle(title, sizeof title);

        // 12. zone statistics
        if (zones) {
            // One record more than zoneCount, because the zone index runs from 0 to zoneCount
            // inclusive: 5 zones give 6 records. If the zone list is shorter than that, the
            // remaining records keep their default values.
            zoneAccumulators.assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
            for (int z = 0; z <= zoneCount && z < static_cast<int>(zones->records.size()); ++z) {
                zoneAccumulators[z].code = zones->records[z].code;
                zoneAccumulators[z].share = zones->records[z].share;
            }
        } else {
            // Without zones one default record remains, so the pointer handed to the statistic
            // below still refers to a real element.
            zoneAccumulators.assign(1, zonerecord{});
        }
        int statError = 0;
        // The statistic receives a raw pointer into zoneAccumulators. The vector must not be
        // resized from here on while the statistic exists, and FreeAll drops the statistic before
        // the vector.
        statistic = std::make_unique<zonalstatistic>(
            &statError, msg, statTable, statTableSize, RelCellArea, nrows, ncols, zoneAccumulators.data(), zoneCount,
            statcode, 3, statisticFileName, outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
            outputListCount, outputListCodes.data());
        if (statError != 0) throw statError;
        statistic->SetOwner("the statistic of [" + name + "]");
        statistic->WriteHeader(title, name.c_str(), statTable, statTableSize);

        // 13. data files
        if (UsesStationFiles(method)) {
            // Order matters within the loop: the description gives the station count and
            // coordinates, the start row is found next, and the period check and the warnings use
            // both.
            for (int f = 0; f < fileCount; ++f) {
                ReadStationDescription(f);
                FindStartDateStations(f);
                LeaveOutStationsWithoutData(f, stationdata::CheckPeriod(ReadContext(), files[f]));
                WarnFarStations(f);
                files[f].capacity = stationdata::BlockCapacity(files[f].count);
                // No row is buffered yet: the fill is 0 and the position lies one past the block,
                // for example 101 for a capacity of 100. Rewind marks a used block in a similar
                // way, with the position just behind the fill.
                files[f].fill = 0;
                files[f].position = files[f].capacity + 1;
            }
            CheckSecondStationFile();
            DetectMeshOrientation();
            // Converted in place from degrees to radians, 90 becoming about 1.5708, so this may
            // run only once per object. DetectMeshOrientation comes before the conversion, the
            // rotation and anisotropy set-up after it.
            anisotropySlope *= kDegreesToRadians;
            MakeRotatedCoordinates();
            SetupAnisotropy();
            ComputeAverageStationDistance();
            ChooseLookupStations(fileCount);
            StationMeshToGrid(0);
            ComputeReachBox();
            // The clock follows the date held by the first station file after its start row was
            // located, which replaces the start date of the settings.
            SetDate(files[0].date[0], files[0].date[1], files[0].date[2], files[0].date[3]);
        }
        if (method == METHOD_REGRESSION || method == METHOD_IDW_REGRESSION) FindStartDateRegression(1);
        // Needs both earlier results: the flag set by LeaveOutStationsWithoutData and the start
        // record found by FindStartDateRegression just above.
        if (method == METHOD_IDW_REGRESSION && stationsWithoutData) CheckRegressionPeriod();
        if (method == METHOD_READ_GRID) {
            ReadStationDescription(0);
            FindStartDateGridList();
            SetListedRasterGeometry();
            SetDate(gridList.date[0], gridList.date[1], gridList.date[2], gridList.date[3]);
        }

        // 14. scaling grid
        const std::string scalingId = "ScalingGrid_" + name;
        // The scaling grid is optional. Index 0 means that no grid of this name is registered, and
        // scalingGrid is then left as it is.
        if (int i = GetGridIndex(scalingId.c_str(), false)) scalingGrid = Entry(i).grid;
    } catch (int code) {
        *error = code;
        // The destructor does not run for an object whose constructor throws, so registered grids
        // and matrices must be released here. Passing false keeps the unfinished statistic from
        // writing its closing output.
        FreeAll(false);
        throw;
    } catch (const std::bad_alloc&) {
        *error = ERR_OTHER_EXCEPTION;
        FreeAll(false);
        *msg << "FATAL: memory allocation error in the meteorological input " << inputName << "[end-entry]";
        // The cast fixes the thrown type as int. A handler for int does not match an enumeration
        // value, since exceptions are not converted that way.
        throw static_cast<int>(ERR_OTHER_EXCEPTION);
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
        FreeAll(false);
        throw static_cast<int>(ERR_OTHER_EXCEPTION);
    }
}

// Gives the spacing of the input data in minutes, or 0 if it is not known. A station file with 24
// hours between its rows gives 1440. For the other two methods a start that is not before the end
// also gives 0, as there is no second step to measure.
long meteointerpol::DataIntervalMinutes() const {
    int64_t hours = 0;
    if (UsesStationFiles(method)) {
        hours = files[0].periodIntervalHours;
    } else if (timekey(startDate[3], startDate[2], startDate[1], startDate[0]) < endTimekey) {
        // A run of more than one step: the row after the start row is one of its steps.
        hours = method == METHOD_READ_GRID ? gridList.stepHours : regression.stepHours;
    }
    return hours > 0 ? static_cast<long>(hours) * 60 : 0;
}

// Method 3 reports its station file, not its regression file. The result refers to a member string
// that FreeAll resets, so a caller needing the name after the release must copy it.
const std::string& meteointerpol::DataFileName() const {
    return method == METHOD_REGRESSION ? regression.name : files[0].name;
}

// Without a preceding ReleaseModule the memory is freed but the statistic is not finished. This
// also means FreeAll has no finish error to throw out of a destructor.
meteointerpol::~meteointerpol() {
    if (!released) FreeAll(false);
}

// Does not return: callers rely on the throw and have no handling of their own after the call.
void meteointerpol::Fatal(const std::string& text, int code) {
    *msg << text << "[end-entry]";
    throw code;
}

// Decides how serious the gaps are, without changing any station data. Some stations empty gives a
// warning for each; all empty is fatal unless earlier rows hold a value, or, for method 3, is
// noted for CheckRegressionPeriod to decide later.
void meteointerpol::LeaveOutStationsWithoutData(int file, const stationdata::periodcheck& p) {
    // A station closed before the period or opened after it never holds a valid value
    // in it: the kernels give it no weight, as to a station missing at one step. Only
    // a file with no data at all leaves the input nothing to interpolate.
    const stationfile& f = files[file];
    if (p.withoutData.empty()) return;
    // The period dates are ordered year, month, day, hour, unlike the date members of this class:
    // 2001, 3, 15, 6 is shown as 15.3.2001 6 h.
    auto dateText = [](const long d[4]) {
        return std::to_string(d[2]) + "." + std::to_string(d[1]) + "." + std::to_string(d[0]) + " " +
               std::to_string(d[3]) + " h";
    };
    const std::string period =
        p.anyRow ? " from " + dateText(p.first) + " to " + dateText(p.last) + " (the rows of the run's period)"
                 : " in the run's period";
    const std::string bounds = "every value outside -" + std::to_string(static_cast<long>(bound)) + " to " +
                               std::to_string(static_cast<long>(bound));
    // Method 3: the regression file's rows are data too; whether they give any in the
    // period is known once that file is read (CheckRegressionPeriod).
    if (method == METHOD_IDW_REGRESSION && static_cast<int>(p.withoutData.size()) == f.count) {
        // The finished text is stored along with the flag, because the period check p no longer
        // exists when CheckRegressionPeriod words its message.
        stationsWithoutData = true;
        stationsWithoutDataText = "station file " + f.name + " of " + name + ": none of its " +
                                  std::to_string(f.count) + " stations has a valid value (" + bounds + ")" + period;
        return;
    }
    // The search through earlier rows is made only when every station is empty, as the count is
    // compared first.
    if (static_cast<int>(p.withoutData.size()) == f.count && !EarlierRowHasValue(file))
        Fatal("FATAL: station file " + f.name + " of " + name + ": none of its " + std::to_string(f.count) +
                  " stations has a valid value (" + bounds + ")" + period + "; the input has no data to interpolate",
              49);
    // Reached with all stations empty only if an earlier row has a value, since Fatal has thrown
    // otherwise.
    if (static_cast<int>(p.withoutData.size()) == f.count) {
        // Rows before the start give values: the cells keep them, as a run through those rows does.
        *msg << "WARNING: station file " << f.name << " of " << name << ": none of its " << f.count
             << " stations has a valid value (" << bounds << ")" << period
             << "; every cell keeps the value it has from the rows before the start" << "[end-entry]";
        return;
    }
    for (int i : p.withoutData) {
        if (!warnings.Allow(msg, name, "station without data in the period")) continue;
        char where[200];
        // Station numbers start at 1 and follow four leading columns and the additional ones. With
        // one additional column, station 2 is in column 4 + 1 + 2 = 7.
        std::snprintf(where, sizeof where, " (column %d, x=%.10g, y=%.10g, altitude %.10g)",
                      4 + f.additionalColumns + i, f.x[i], f.y[i], f.altitude[i]);
        *msg << "WARNING: station file " << f.name << " of " << name << ": station " << i << where
             << " has no valid value (" << bounds << ")" << period << "; it is left out of the interpolation"
             << "[end-entry]";
    }
}

// Settles the case in which no station of method 3 has data in the period. It looks for a given
// first intercept in the start record, then in the later records, then in the time before the
// start, and stops at the first hit. Only if all three fail is the input refused.
void meteointerpol::CheckRegressionPeriod() {
    // The start record, then the records of the period up to the end date: the first
    // whose first intercept is given gives the cells a value by the regression alone.
    bool given = !(regressionSet[0] < -bound);
    if (!given) {
        // The scan works on a copy, so the blocks it reads do not move the read position of the
        // real regression file, which must still deliver its records to the run.
        regressiondata::regressionfile scan = regression;
        const regressiondata::readcontext ctx = RegressionContext();
        bool more = true;
        while (!given && more && regressiondata::FillBlock(ctx, scan)) {
            for (long k = 0; k < scan.fill && !given; ++k) {
                const int64_t* d = scan.blockDates.data() + k * 4;  // year, month, day, hour
                // A record with year, month and day all zero ends the scan, as does one later than
                // the end. A record dated exactly at the end still counts.
                if ((d[0] == 0 && d[1] == 0 && d[2] == 0) ||
                    timekey(static_cast<long>(d[0]), static_cast<long>(d[1]), static_cast<long>(d[2]),
                            static_cast<long>(d[3])) > endTimekey) {
                    more = false;
                    break;
                }
                // Parameters lie in one flat array, kParameters values per record, so this picks
                // the first intercept of record k.
                given = !(scan.blockParameters[static_cast<size_t>(k) * regressiondata::kParameters] < -bound);
            }
            // A block that was not filled completely is the last one, so no further read is tried.
            if (scan.fill < regressiondata::kBlockRecords) more = false;
        }
    }
    // Rows before the start that give values: the cells keep them, as a run through those rows does.
    auto earlierGiven = [&]() {
        // The station rows are asked first; the earlier regression records are read from the file
        // only if those rows give nothing.
        if (EarlierRowHasValue(0)) return true;
        if (!earlierRecordsRead) {
            regressiondata::ReadRecordsBefore(RegressionContext(), regression, earlierRecordDates,
                                              earlierRecordParameters);
            // The records stay in members and the flag prevents a second read of the same part of
            // the file.
            earlierRecordsRead = true;
        }
        for (size_t k = 0; k < earlierRecordParameters.size(); k += regressiondata::kParameters)
            if (!(earlierRecordParameters[k] < -bound)) return true;
        return false;
    };
    // The left operand spares the search before the start whenever the period itself gives
    // parameters.
    if (!given && earlierGiven()) {
        *msg << "WARNING: " << stationsWithoutDataText << ", and no record of its regression parameter file "
             << regression.name << " in the period gives parameters; every cell keeps the value it has from the "
             << "rows before the start" << "[end-entry]";
        return;
    }
    if (!given)
        Fatal("FATAL: " + stationsWithoutDataText + ", and no record of its regression parameter file " +
                  regression.name + " in the period gives parameters (every first intercept below -" +
                  std::to_string(static_cast<long>(bound)) +
                  "): the input of method 3 has no data to interpolate",
              49);
    *msg << "WARNING: " << stationsWithoutDataText << "; the cells take the regression of " << regression.name
         << " alone" << "[end-entry]";
}

// Measures how far each station lies from the grid's rectangle and warns if this exceeds the
// longer side. It only reports; the station stays in the file's list.
void meteointerpol::WarnFarStations(int file) {
    // A station far outside the grid is most likely given in other units than the
    // grid (degrees for metres) and reaches no cell.
    const stationfile& f = files[file];
    const double width = ncols * cellsize, height = nrows * cellsize;
    const double size = std::max(width, height);
    const double x0 = xllcorner, x1 = xllcorner + width, y0 = yllcorner, y1 = yllcorner + height;
    for (int i = 1; i <= f.count; ++i) {
        // The distance along each axis is zero between the grid's edges. For a grid 10000 wide and
        // 5000 high, a station 3000 east and 4000 north of the upper right corner has d = 5000,
        // below the size of 10000, and gives no warning.
        const double dx = f.x[i] < x0 ? x0 - f.x[i] : (f.x[i] > x1 ? f.x[i] - x1 : 0.0);
        const double dy = f.y[i] < y0 ? y0 - f.y[i] : (f.y[i] > y1 ? f.y[i] - y1 : 0.0);
        const double d = std::sqrt(dx * dx + dy * dy);
        if (!(d > size) || !warnings.Allow(msg, name, "station far outside the grid")) continue;
        char text[400];
        std::snprintf(text, sizeof text,
                      " (x=%.10g, y=%.10g) of the station file %s of %s lies %.6g outside the grid (x %.10g to %.10g, "
                      "y %.10g to %.10g), farther than the grid's size of %.10g; are its coordinates in the grid's "
                      "units?",
                      f.x[i], f.y[i], f.name.c_str(), name.c_str(), d, x0, x1, y0, y1, size);
        *msg << "WARNING: station " << i << text << "[end-entry]";
    }
}

// Put together anew from the members at each call, so a later change of the bound or end key
// reaches the next read. The end date must be set before the first use.
stationdata::readcontext meteointerpol::ReadContext() const {
    stationdata::readcontext c;
    c.msg = msg;
    c.inputName = name;
    c.bound = bound;
    c.endKey = endTimekey;
    return c;
}

// Returns the lowest unused slot at or above from. Slot 0 is skipped because index 0 stands for no
// grid. Nothing is reserved: a second call before the grid is registered gives the same index.
int meteointerpol::FreeGridIndex(int from) const {
    for (int i = std::max(from, 1); i <= GRIDTABLE_LAST; ++i)
        if (!gridTable->entries[i].inUse) return i;
    *msg << "FATAL: no more free grids in memeory, (max. " << GRIDTABLE_LAST + 1 << ")!" << "[end-entry]";
    throw static_cast<int>(ERR_REGISTRY_FULL);
}

// Wording differs by method, but each text is cut to the buffer by snprintf, so long file names
// shorten the title instead of overrunning it.
void meteointerpol::BuildStatisticTitle(char* title, size_t size) const {
    const std::string zoneFile = Entry(1).fileName;
    const char* station = files[0].name.c_str();
    const double shownDistance = maxDistance;
    switch (method) {
    case METHOD_IDW:
        std::snprintf(title, size,
                      "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, control "
                      "file %s, additional columns: %d",
                      name.c_str(), station, zoneFile.c_str(), idwWeight, shownDistance, controlFileName.c_str(),
                      files[0].additionalColumns);
        break;
    case METHOD_REGRESSION:
        std::snprintf(title, size, "%s interpolated with regression from  %s, zones from %s, control file: %s",
                      name.c_str(), regressionFileName.c_str(), zoneFile.c_str(), controlFileName.c_str());
        break;
    case METHOD_IDW_REGRESSION:
        std::snprintf(title, size,
                      "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, fraction "
                      "distance: = %4.1f max distance = %8.0f, control file %s, additional columns: %d",
                      name.c_str(), station, zoneFile.c_str(), idwWeight, fractionIdw, shownDistance,
                      controlFileName.c_str(), files[0].additionalColumns);
        break;
    case METHOD_READ_GRID:
        std::snprintf(title, size,
                      "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones from %s, "
                      "control file %s",
                      name.c_str(), station, files[0].additionalColumns, zoneFile.c_str(), controlFileName.c_str());
        break;
    case METHOD_THIESSEN:
        std::snprintf(title, size,
                      "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional columns: %d",
                      name.c_str(), station, zoneFile.c_str(), controlFileName.c_str(), files[0].additionalColumns);
        break;
    case METHOD_BILINEAR:
        std::snprintf(title, size,
                      "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, additional "
                      "columns: %d",
                      name.c_str(), station, zoneFile.c_str(), controlFileName.c_str(), files[0].additionalColumns);
        break;
    case METHOD_SPLINE:
        std::snprintf(title, size,
                      "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, control "
                      "file %s",
                      name.c_str(), station, files[0].additionalColumns, zoneFile.c_str(), controlFileName.c_str());
        break;
    // These methods read two files: the second holds the gradients, the first the residuals, which
    // is why files[1] is named before files[0].
    case METHOD_BILINEAR_GRADIENTS:
    case METHOD_SPLINE_GRADIENTS:
        std::snprintf(title, size,
                      "%s interpolated with %s interpolation of gradients (%s, add. col.: %d) and residuals (%s, add. "
                      "col.: %d), linearly combined, zones from %s, control file %s",
                      name.c_str(), method == METHOD_SPLINE_GRADIENTS ? "bicubic spline" : "bilinear",
                      files[1].name.c_str(), files[1].additionalColumns, station, files[0].additionalColumns,
                      zoneFile.c_str(), controlFileName.c_str());
        break;
    case METHOD_THIESSEN_LAPSE_RATE:
        std::snprintf(title, size,
                      "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, control "
                      "file %s",
                      name.c_str(), station, controlFileName.c_str());
        break;
    default:
        std::snprintf(title, size, "%s", name.c_str());
        break;
    }
}

// ---------------------------------------------------------------- clock

void meteointerpol::GetDate(long* hour, long* day, long* month, long* year) const {
    *hour = currentDate[0];
    *day = currentDate[1];
    *month = currentDate[2];
    *year = currentDate[3];
}

// Advances the data by one step and sets the clock from the date found there. Station methods
// fetch one row from each file and require equal dates; the grid list and pure regression have
// their own readers.
void meteointerpol::ReadNextTimeStep() {
    if (method == METHOD_READ_GRID) {
        ReadGridListEntry();
        // At the end of the list the clock keeps the date of the last step that was read.
        if (!endOfData) SetDate(gridList.date[0], gridList.date[1], gridList.date[2], gridList.date[3]);
        return;
    }
    if (method == METHOD_REGRESSION) {
        ReadRegressionStep();
        return;
    }
    // All files advance before any dates are compared, so the message below can show the date each
    // one has reached.
    for (int f = 0; f < fileCount; ++f) FetchStationRow(f);
    const long* d = files[0].date;
    SetDate(d[0], d[1], d[2], d[3]);
    bool agree = true;
    // The first file is the reference, and hour, day, month and year must each be equal. A single
    // file has nothing to compare and passes.
    for (int f = 1; f < fileCount; ++f)
        for (int k = 0; k < 4; ++k) agree = agree && files[f].date[k] == d[k];
    if (!agree) {
        *msg << "FATAL: error reading date from stationfiles:" << "[end-entry]";
        for (int f = 0; f < fileCount; ++f)
            *msg << "file " << files[f].name << ": YYYY=" << files[f].date[3] << ", MM=" << files[f].date[2]
                 << ", DD=" << files[f].date[1] << ", HH=" << files[f].date[0] << "[end-entry]";
        *msg << "[end-entry]";
        throw 73;
    }
    // Comes last, when the clock already shows the date of the station row and the station files
    // are known to agree.
    if (method == METHOD_IDW_REGRESSION) ReadRegressionStep();
}

void meteointerpol::SetEndToCurrentDate() {
    SetEndTime(currentDate[3], currentDate[2], currentDate[1], currentDate[0]);
}

// Returns each data source and the clock to the start so that the same period can be run again.
// The end-of-data mark must be cleared too, or the read-grid method could keep its old date at the
// next step.
void meteointerpol::Rewind() {
    endOfData = 0;
    for (int f = 0; f < fileCount; ++f) {
        stationfile& s = files[f];
        s.readOffset = s.startOffset;
        s.readLine = s.startLine;
        // One past the buffered rows, so 51 after a fill of 50. The rows still in memory belong to
        // the place reached before, and the next row has to come from the start offset instead.
        s.position = s.fill + 1;
        s.hasPrevious = false;  // the start row is read again first
        for (int k = 0; k < 4; ++k) s.date[k] = startDate[k];
    }
    if (method == METHOD_REGRESSION || method == METHOD_IDW_REGRESSION) RewindRegression();
    if (method == METHOD_READ_GRID) RewindGridList();
    SetDate(startDate[0], startDate[1], startDate[2], startDate[3]);
}

// ---------------------------------------------------------------- outputs

void meteointerpol::WriteResultGrid() {
    // Both members are cleared by FreeAll, so a call after the release writes nothing.
    if (resultGrid && resultIndex > 0) ProcessGridOutput(resultIndex, 1, 0);
}

void meteointerpol::FlushOutputBuffers() {
    if (statistic) statistic->FlushBuffer();
}

// ---------------------------------------------------------------- release

void meteointerpol::ReleaseModule() {
    // A second call is harmless, and so is one after FreeAll, which sets this flag.
    if (released) return;
    *msg << "DEBUG: deleting interpolator for " << name << "[end-entry]";
    // Must come before FreeAll, which resets the station files and the other data records.
    ReportValueCounts();
    FreeAll(true);
    modelobject::ReleaseModule();
}

// Copes with an object built only in part, as each resource is tested before it is released. With
// finish set, the statistic also completes its output, and an error from that is thrown once the
// memory is gone.
void meteointerpol::FreeAll(bool finish) {
    released = true;
    for (auto& reader : earlierReaders) reader.reset();
    auto dropGrid = [&](gridmatrix& g, int& index, int r0, int r1, bool registered) {
        // The registry entry goes before the matrix, so the registry does not keep a pointer to
        // freed memory. The row bounds passed in must be those used for the allocation.
        if (registered && gridTable && index >= 1 && index <= GRIDTABLE_LAST) ReleaseGrid(index);
        if (g) free_matrix(g, r0, r1, 1, ncols);
        g = nullptr;
        index = registered ? -1 : index;
    };
    if (scenarioGrid) dropGrid(scenarioGrid, scenarioIndex, 1, nrows, scenarioIndex > 0);
    scenarioIndex = 0;
    // Mirrors the row range chosen in the constructor: all rows for read-grid, otherwise the
    // active ones.
    const bool wholeResult = method == METHOD_READ_GRID;
    if (resultGrid) {
        dropGrid(resultGrid, resultIndex, wholeResult ? 1 : firstRow, wholeResult ? nrows : lastRow, resultIndex > 0);
    }
    resultIndex = 0;
    ReleaseStationMesh();
    // The index alone is enough to enter: an entry can be registered without a matrix held here,
    // and dropGrid then releases the entry and skips the free.
    if (coordXRot || coordXRotIndex > 0) dropGrid(coordXRot, coordXRotIndex, firstRow, lastRow, coordXRotIndex > 0);
    if (coordYRot || coordYRotIndex > 0) dropGrid(coordYRot, coordYRotIndex, firstRow, lastRow, coordYRotIndex > 0);
    int finishError = 0;
    if (statistic) {
        if (finish) {
            try {
                statistic->Finish();
            } catch (int c) {
                // The code is held back so that the remaining memory is still released; throwing
                // here would skip the lines below.
                finishError = c;
            }
        }
        statistic.reset();
    }
    // Swapping with an empty vector gives the storage back, whereas clear would keep the capacity.
    std::vector<zonerecord>().swap(zoneAccumulators);
    for (stationfile& f : files) f = stationfile{};
    regression = regressiondata::regressionfile{};
    gridList = gridlistfile{};
    std::vector<double>().swap(packX);
    std::vector<double>().swap(packY);
    std::vector<double>().swap(packV);
    std::vector<double>().swap(packH);
    std::vector<double>().swap(scenarioTable);
    scenarioGridNames.clear();
    // Can happen only with finish set, so the constructor's handlers and the destructor, which
    // pass false, do not meet this throw.
    if (finishError) throw finishError;
}
