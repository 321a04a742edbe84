/*
 * Gives each sub-model its shared start-up and helpers. The constructor copies the run's settings,
 * and OpenSection then reads the module's switch and interval from the control file. The resulting
 * flowControl gates RunTimeStep, where 0 means off. The zone helpers turn grids of zone codes into
 * dense indices 1..n, per-cell index and weight arrays, and zone statistics. They rely on the
 * geometry, nodata value and RelCellArea set by the constructor, so they need a module built with
 * zones.
 */
#include "framework/teilmodellklasse.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>

#include "framework/switch_sets.h"

teilmodellklasse::teilmodellklasse(messagestream* m, const char* moduleName, const ModelSettings& s,
                                   gridtable* table, int nsub)
    : modelobject(modelobject::Context{m, s.controlFile, s.writeAscii, s.writeDouble, s.writeNetcdf,
                                       s.inputDirectory, s.outputDirectory, s.processRegions}) {
    substeps = nsub;
    gridTable = table;
    std::snprintf(ModuleName, sizeof ModuleName, "%s", moduleName ? moduleName : "");
    if (!s.zones) return;  // no zones: the module stays off
    hasZones = true;
    outputListCount = static_cast<int>(s.outputList.size());
    // Element 0 carries the count and the codes follow, so a list of 5, 7, 9 is stored as 3, 5, 7,
    // 9.
    outputListCodes.assign(1, outputListCount);
    outputListCodes.insert(outputListCodes.end(), s.outputList.begin(), s.outputList.end());
    min_to_int_end = s.min_to_int_end;
    SetGeometry(s.ncols, s.nrows, s.firstRow, s.lastRow, s.xllcorner, s.yllcorner, s.cellsize, s.nodata);
    zones = s.zones;
    extents = s.extents;
    zoneCount = s.zones->count;
    largestZoneCode = s.zones->largestCode;
    SetEndTime(s.endYear, s.endMonth, s.endDay, s.endHour);
    landuseTable = s.landuse;
    soilTable = s.soil;
    multiLayerLanduseTable = s.multiLayerLanduse;
    if (gridTable && gridTable->entries[1].inUse) zoneGrid = gridTable->entries[1].grid;
    // Index 0 means not found, so without such a grid RelCellArea stays unset and the zone helpers
    // weight each cell with 1.
    if (int i = GetGridIndex("RelCellArea", false)) RelCellArea = gridTable->entries[i].grid;
    latitude = s.latitude;
    longitude = s.longitude;
    referenceLongitude = s.referenceMeridian;
    *msg << "DEBUG: initializing module " << ModuleName << "[end-entry]";
}

// Returns with the control file closed when the module is off and still open when it is on, so the
// caller can go on reading the section and has to close the file itself.
int teilmodellklasse::OpenSection(bool mandatory) {
    if (!hasZones) return flowControl = 0;
    OpenControlFile();
    workBuffer2 = std::string("[") + ModuleName + "]";
    // An optional section that is absent switches the module off without a message.
    if (!FindSection(workBuffer2.c_str(), mandatory)) {
        CloseControlFile();
        return flowControl = 0;
    }
    // The values are read by position: the switch comes first in the section, the interval second.
    ReadControlValue(controlFile, "%d", &flowControl, "flow control parameter for ");
    // A value that selects no variant of the module runs it as on, with a WARNING.
    flowControl = CheckSwitch(msg, controlFile, workBuffer2, "switch", flowControl, ERR_CONTROLFILE);
    ReadControlValue(controlFile, "%lf", &timeInterval, "time interval for ");
    hourShift = min_to_int_end / 60.0;
    // The shift may equal the interval but not exceed it: 1440 minutes of shift give 24 h, which
    // passes for a daily step and fails for a 60-minute one. The 1e-5 absorbs rounding in the
    // division by 60. Refusing an interval of 0 or less also protects the division for
    // stepsPerDay.
    if (timeInterval <= 0 || hourShift > timeInterval / 60.0 + 1e-5) {
        *msg << "FATAL: \n-------- error --------\n\nthe time step " << timeInterval
             << " minutes as given in the section for the module " << ModuleName
             << " \nis shorter than the parameter min_to_int_end with " << min_to_int_end
             << " minutes\nfrom the [program_output]-section which gives the shift from \nthe hour entry of "
                "meteo-data to the time step end\nthis parameter (the 4-th in the section [program_output])\n"
                "should be set to 0 if the hour markes the end of the time step\ne.g. like in "
             << "\"1984 01 01 24\"" << " for daily time steps -> parameter set to 0\nand it should set to the "
                "variable $time, if the hour marks the time step start\ne.g. like in "
             << "\"1984 01 01 00\"" << " for daily time steps -> parameter set to 1440 or $time\n\n"
                "-------- error --------"
             << "[end-entry]";
        throw 63;
    }
    stepsPerDay = 1440.0 / timeInterval;
    if (flowControl == 0) CloseControlFile();
    return flowControl;
}

// The date is set before the interval test, so it stays current even on steps that are not logged.
void teilmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    SetDate(hour, day, month, year);
    // The shift is cut to whole hours and added to get the end of the step. With stepMultiple 6
    // and a shift of 1 h, hours 5, 11, 17 and 23 pass. The test for 0 has to come before the
    // modulo, which would otherwise divide by zero.
    if (stepMultiple != 1 && stepMultiple != 0 && (hour + static_cast<long>(hourShift)) % stepMultiple != 0)
        return;
    *msg << std::setw(20) << ModuleName << " " << day << "." << month << "." << year << " " << hour << ". h "
         << "(time of meteo data)" << "[end-entry]";
}

void teilmodellklasse::ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                                double a4, double a5) {
    // A raised flag is reported once and moves to 2; the next call without a new signal puts it
    // back to 0.
    if (fpeFlag == 1) {
        *msg << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4 << "\na1: " << a1
             << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " " << "[end-entry]";
        fpeFlag = 2;
    } else {
        fpeFlag = 0;
    }
}

// Works in two passes over the grid: the first collects the distinct codes, the second sums cells
// and weights once the records are sorted. The outputs are cleared first, so ranks other than 0
// return a null grid and an empty table.
void teilmodellklasse::RankSoilModelZones(gridmatrix& outGrid, zonetable& table) {
    outGrid = nullptr;
    table = zonetable{};
    const int gi = GetGridIndexOrFail("zonegrid_soilmodel");
    if (processRank != 0) return;
    const gridtableentry& e = Entry(gi);
    gridmatrix g = e.grid;
    *msg << "ranking zones from " << e.fileName << " for " << ModuleName << "[end-entry]";

    std::vector<zonerecord> rec(1);
    // Maps a zone code to its record index. Since records count from 1, 0 can mean that the code
    // has not been seen yet.
    std::vector<int32_t> map(MAX_ZONE_CODE + 1, 0);
    rec[0].code = 1;
    rec[0].share = 1;
    int n = 0, largest = 0;
    for (int r = 1; r <= nrows; ++r) {
        if (!g || !g[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            double v = g[r][c];
            if (v == nodata) continue;
            // Rounds to the nearest code, so 2.6 becomes 3 and -0.4 becomes 0. The check must
            // precede the cast to int, and NaN needs its own test because it passes both
            // comparisons.
            double code = std::floor(v + 0.5);
            if (code > MAX_ZONE_CODE || code < 0 || std::isnan(code)) {
                *msg << "FATAL: wrong zone index in " << e.fileName << "!\n Zones have to range from 0 to "
                     << MAX_ZONE_CODE << "!" << "[end-entry]";
                throw 3;
            }
            int ci = static_cast<int>(code);
            if (map[ci] == 0) {
                if (++n > MAX_ZONES) {
                    *msg << "FATAL: too much zones in " << e.fileName << ", (max. " << MAX_ZONES << "!)"
                         << "[end-entry]";
                    throw 4;
                }
                map[ci] = n;
                zonerecord z;
                z.code = ci;
                rec.push_back(z);
                largest = std::max(largest, ci);
            }
        }
    }
    // Exchange sort of neighbours by ascending code, keeping the map in step.
    for (int pass = 0; pass < n - 1; ++pass) {
        bool swapped = false;
        for (int k = 1; k < n; ++k) {
            if (rec[k].code > rec[k + 1].code) {
                std::swap(rec[k], rec[k + 1]);
                // Both entries must follow the swap. With codes 7, 3 the records become 3, 7, so
                // map[3] turns from 2 to 1 and map[7] from 1 to 2.
                map[static_cast<int>(rec[k].code)] = k;
                map[static_cast<int>(rec[k + 1].code)] = k + 1;
                swapped = true;
            }
        }
        // A pass without a swap proves the order, so codes met in ascending order cost a single
        // pass.
        if (!swapped) break;
    }
    for (int r = 1; r <= nrows; ++r) {
        if (!g || !g[r]) continue;
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            double v = g[r][c];
            if (v == nodata) continue;
            int k = map[static_cast<int>(std::floor(v + 0.5))];
            // The weight is the cell's relative area where that row exists, else 1, so weightSum
            // can differ from cellCount.
            double w = (RelCellArea && RelCellArea[r]) ? RelCellArea[r][c] : 1.0;
            rec[k].cellCount += 1;
            rec[k].weightSum += w;
            rec[k].weightSum2 += w;
        }
    }
    double W = 0;
    for (int k = 1; k <= n; ++k) W += rec[k].weightSum;
    if (n > 10000) {
        *msg << "FATAL: too much subbasins (" << n << ") in " << ModuleName << " (max. " << 10000 << "). Ende!"
             << "[end-entry]";
        throw 4;
    }
    // A weight sum of 0 is refused as well, since the shares below divide by W.
    if (n == 0 || W == 0) {
        *msg << "FATAL: all cells in " << e.fileName << " are NODATA!" << "[end-entry]";
        throw 7;
    }
    for (int k = 1; k <= n; ++k) rec[k].share = rec[k].weightSum / W;
    // Record 0 stands for the whole area and holds its size, not a fraction: W = 400 with a
    // cellsize of 100 gives 400 * 10000 / 1000000 = 4.
    rec[0].share = W * cellsize * cellsize / 1000000.0;
    table.count = n;
    table.largestCode = largest;
    table.records = std::move(rec);
    // Cut after the largest code found. Codes 3 and 7 give eight entries, with 1 at position 3, 2
    // at position 7 and 0 for the codes that do not occur.
    table.codeToIndex.assign(map.begin(), map.begin() + largest + 1);
    outGrid = g;
}

void teilmodellklasse::IndexZoneCells(gridmatrix zoneGrid, gridmatrix regionGrid, const zonetable* zones,
                                      std::vector<int>& cellZone, std::vector<double>& cellWeight) const {
    // Columns count from 1, so slot 0 of each row is unused and stays -1. With ncols = 4 and
    // firstRow = 11, cell (12, 3) lies at 1 * 5 + 3 = 8.
    const size_t stride = static_cast<size_t>(ncols) + 1;
    // An instance without rows gets empty arrays; the test keeps a negative difference from
    // becoming a huge size_t.
    const size_t rows = lastRow >= firstRow ? static_cast<size_t>(lastRow - firstRow + 1) : 0;
    cellZone.assign(rows * stride, -1);
    cellWeight.assign(rows * stride, 1.0);
    const double rank = static_cast<double>(processRank);
    for (int r = firstRow; r <= lastRow; ++r) {
        const double* z = zoneGrid ? zoneGrid[r] : nullptr;
        if (!z) continue;
        const double* region = regionGrid ? regionGrid[r] : nullptr;
        const double* w = RelCellArea ? RelCellArea[r] : nullptr;
        const size_t base = static_cast<size_t>(r - firstRow) * stride;
        for (int c = 1; c <= ncols; ++c) {
            if (z[c] == nodata || !std::isfinite(z[c])) continue;
            // With a region grid, a missing row excludes all its cells; without one, no cell is
            // excluded by region.
            if (regionGrid && (!region || region[c] != rank)) continue;
            cellZone[base + c] = zones ? zones->IndexOfCode(static_cast<long>(std::floor(z[c] + 0.5))) : 0;
            if (w && w[c] > NODATA) cellWeight[base + c] = w[c];
        }
    }
}

// Target cells outside the mask keep their earlier values. If a grid is missing, nothing is copied
// and no error is raised.
void teilmodellklasse::CopyWhereValid(int sourceIndex, int maskIndex, gridmatrix target) const {
    if (!target) return;
    gridmatrix src = Entry(sourceIndex).grid;
    gridmatrix mask = Entry(maskIndex).grid;
    if (!src || !mask) return;
    for (int r = 1; r <= nrows; ++r) {
        if (!src[r] || !mask[r] || !target[r]) continue;
        // The mask test is "greater than nodata", so mask values below nodata and NaN count as
        // holes too.
        for (int c = RowFirst(r); c <= RowLast(r); ++c)
            if (mask[r][c] > nodata) target[r][c] = src[r][c];
    }
}

std::unique_ptr<zonalstatistic> teilmodellklasse::MakeZoneStatistic(std::vector<zonerecord>& sums,
                                                                    const zonetable* table, int count,
                                                                    statisticdescriptor* statTable, int statTableSize,
                                                                    int statcode, int decimals, std::string& fileName) {
    // The statistic is given a pointer into sums, so the vector must not be resized or destroyed
    // while the statistic is in use.
    sums.assign(static_cast<size_t>(count) + 1, zonerecord{});
    if (table)
        for (int z = 0; z <= count && z < static_cast<int>(table->records.size()); ++z) {
            sums[static_cast<size_t>(z)].code = table->records[static_cast<size_t>(z)].code;
            sums[static_cast<size_t>(z)].share = table->records[static_cast<size_t>(z)].share;
        }
    int error = 0;
    auto stat = std::make_unique<zonalstatistic>(&error, msg, statTable, statTableSize, RelCellArea, nrows, ncols,
                                                 sums.data(), count, statcode, decimals, fileName,
                                                 outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
                                                 outputListCount, outputListCodes.data());
    // The constructor reports failure through error; throwing here also destroys the half-made
    // statistic through its unique_ptr.
    if (error != 0) throw error;
    return stat;
}
