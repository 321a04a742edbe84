// Inputs that read prepared grids (method 9): the grid list's start row, its row
// of each step, the grid read of the step and the cells' post-processing.
#include "meteo/grid_list.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "framework/sigint_guard.h"
#include "framework/input_raster_geometry.h"
#include "framework/messagestream.h"
#include "meteo/meteointerpol.h"
#include "meteo/station_file.h"
#include "framework/output_files.h"

namespace {

enum liststatus { LIST_ROW, LIST_BLANK, LIST_END };

}  // namespace

// Reads a list row: date (year, month, day, hour; years below 100 get 1900 added),
// the additional columns and the grid name. A malformed row is fatal (error 49)
// with the file and the line.
static liststatus ParseListRow(messagestream* msg, const std::string& input, const stationfile& f, long line,
                               const char* b, const char* e, long date[4], std::string& gridName) {
    const stationdata::rowparse r = stationdata::ParseRowDate(b, e, date);
    if (r.status == stationdata::ROW_BLANK) return LIST_BLANK;
    const std::string at = "grid list " + f.name + " of " + input + ", line " + std::to_string(line);
    if (r.status == stationdata::ROW_DATE_RANGE) {
        *msg << "FATAL: " << at << ": the date (year, month, day, hour) is no date: the month must be 1 to 12, the "
             << "day within the month and the hour 0 to 24" << "[end-entry]";
        throw 49;
    }
    if (r.status != stationdata::ROW_OK) {
        *msg << "FATAL: " << at << ": the date (year, month, day, hour) is not four integers" << "[end-entry]";
        throw 49;
    }
    if (date[0] == 0 && date[1] == 0 && date[2] == 0) return LIST_END;
    const char* p = b;
    const char *wb = nullptr, *we = nullptr;
    int words = 0;
    while (words < 5 + f.additionalColumns && stationdata::NextWord(p, e, wb, we)) ++words;
    if (words < 5 + f.additionalColumns) {
        *msg << "FATAL: " << at << ": " << words << " words where the date, " << f.additionalColumns
             << " additional columns and the grid name need " << 5 + f.additionalColumns << "[end-entry]";
        throw 49;
    }
    gridName.assign(wb, we);
    return LIST_ROW;
}

void meteointerpol::FindStartDateGridList() {
    stationfile& f = files[0];
    *msg << "looking for starting date " << startDate[1] << "." << startDate[2] << "." << startDate[3] << " for "
         << name << " in " << f.name << "[end-entry]";
    FILE* fp = OpenInputFile(f.name, "rb", msg);
    if (!fp) {
        *msg << "FATAL: \nerror opening file " << f.name << "[end-entry]";
        throw 49;
    }
    ::NoteInputFile(f.name, "grid list");
    gridlistfile::closer closeOnThrow;
    std::unique_ptr<FILE, gridlistfile::closer> guard(fp, closeOnThrow);
    std::vector<char> buffer;
    stationdata::linereader in(fp, 0, 0, buffer);
    const char *b, *e;
    std::string line5;
    for (int k = 0; k < 5; ++k) {
        if (!in.Next(b, e)) break;
        if (k == 4) line5.assign(b, e);
    }
    bool progress = false, found = false;
    long date[4];
    std::string gridName, lastNamed;
    for (;;) {
        const long offset = in.Offset();
        if (!in.Next(b, e)) break;
        const liststatus s = ParseListRow(msg, name, f, in.Line(), b, e, date, gridName);
        if (s == LIST_BLANK) continue;
        if (s == LIST_END) break;
        if ((date[3] == 0 || date[3] > 23) && date[2] == 1) {
            *msg << ".";
            progress = true;
        }
        if (date[0] == startDate[3] && date[1] == startDate[2] && date[2] == startDate[1] && date[3] == startDate[0]) {
            gridList.startOffset = offset;
            gridList.startLine = in.Line();
            gridList.currentLine = in.Line();
            gridList.hasCurrent = true;
            gridList.readOffset = in.Offset();
            gridList.readLine = in.Line() + 1;
            gridList.current = gridName;
            found = true;
            break;
        }
        if (gridName != "-9999") lastNamed = gridName;
        if (!lastNamed.empty()) {
            if (gridList.earlier.empty() || gridList.earlier.back().name != lastNamed) {
                gridList.earlier.push_back({lastNamed, {}, {}});
                std::copy(date, date + 4, gridList.earlier.back().from);
            }
            std::copy(date, date + 4, gridList.earlier.back().date);
        }
    }
    // A start row "-9999" keeps the last grid named before it, as a run through the
    // earlier rows would (a restart there continues that run).
    if (found && gridList.lastValid.empty()) gridList.lastValid = lastNamed;
    // The dates of the next rows give the step; the rows themselves are judged when
    // they are read.
    gridList.stepHours = 0;
    if (found) {
        stationdata::rowstep step;
        long previous[4], next[4];
        std::copy(date, date + 4, previous);
        while (!step.Enough() && in.Next(b, e)) {
            const stationdata::rowparse r = stationdata::ParseRowDate(b, e, next);
            if (r.status == stationdata::ROW_BLANK) continue;
            if (r.status != stationdata::ROW_OK || stationdata::IsEndOfData(next)) break;
            step.Add(previous, next);
            std::copy(next, next + 4, previous);
        }
        gridList.stepHours = step.hours;
    }
    if (progress) *msg << "[end-entry]";
    const bool readFailed = in.ReadFailed();
    if (!found) {
        if (readFailed) Fatal("FATAL: error reading " + f.name, 49);
        const std::string header = stationdata::StartDateInHeader("grid list " + f.name + " of " + name, line5,
                                                                  startDate);
        if (!header.empty()) Fatal(header, 51);
        *msg << "FATAL: \nfile " << f.name << " dosnt contain date " << startDate[1] << "." << startDate[2] << "."
             << startDate[3] << ", hour " << startDate[0] << "(feof)!" << "[end-entry]";
        throw 51;
    }
    for (int k = 0; k < 4; ++k) gridList.date[k] = startDate[k];
    if (std::fclose(guard.release()) != 0) Fatal("FATAL: error closing " + f.name, 50);
}

void meteointerpol::ReadGridListEntry() {
    gridlistfile& g = gridList;
    const stationfile& f = files[0];
    if (timekey(g.date[3], g.date[2], g.date[1], g.date[0]) >= endTimekey) {
        endOfData = 1;
        g.file.reset();
        return;
    }
    if (endOfData) return;
    if (!g.file) {
        FILE* fp = OpenInputFile(f.name, "rb", msg);
        if (!fp) Fatal("FATAL: \nerror opening file " + f.name, 49);
        g.file.reset(fp);
        if (std::fseek(fp, g.readOffset, SEEK_SET) != 0) Fatal("FATAL: error reading " + f.name, 49);
    }
    // The next complete row; the end of the file (or an end row) ends the data.
    std::string line;
    for (;;) {
        line.clear();
        int c;
        bool any = false;
        while ((c = std::getc(g.file.get())) != EOF) {
            any = true;
            if (c == '\n') break;
            line.push_back(static_cast<char>(c));
        }
        if (std::ferror(g.file.get())) Fatal("FATAL: error reading " + f.name, 49);
        if (!any) {
            endOfData = 1;
            g.file.reset();
            return;
        }
        const long lineNumber = g.readLine++;
        g.readOffset = std::ftell(g.file.get());
        long date[4];
        std::string gridName;
        const liststatus s =
            ParseListRow(msg, name, f, lineNumber, line.data(), line.data() + line.size(), date, gridName);
        if (s == LIST_BLANK) continue;
        if (s == LIST_END) {
            endOfData = 1;
            g.file.reset();
            return;
        }
        // Every row follows the one before by the list's step: a missing row is named
        // here, in this list, rather than as dates that differ between the inputs.
        if (g.hasCurrent) {
            const long previous[4] = {g.date[3], g.date[2], g.date[1], g.date[0]};
            const std::string fault = stationdata::RowSequenceFault(
                previous, "line " + std::to_string(g.currentLine), date, g.stepHours);
            if (!fault.empty()) {
                g.file.reset();
                Fatal("FATAL: grid list " + f.name + " of " + name + ", line " + std::to_string(lineNumber) + ": " +
                          fault,
                      52);
            }
        }
        g.date[0] = date[3];
        g.date[1] = date[2];
        g.date[2] = date[1];
        g.date[3] = date[0];
        g.current = gridName;
        g.currentLine = lineNumber;
        g.hasCurrent = true;
        return;
    }
}

void meteointerpol::RewindGridList() {
    gridList.file.reset();
    gridList.readOffset = gridList.startOffset;
    gridList.readLine = gridList.startLine;
    gridList.hasCurrent = false;
    for (int k = 0; k < 4; ++k) gridList.date[k] = startDate[k];
}

void meteointerpol::SetListedRasterGeometry() {
    // The first column of the list's header: lower-left x, y and the cell size.
    const stationfile& f = files[0];
    SetInputRasterGeometry(*this, zoneGridRef, f.x[1], f.y[1], f.altitude[1]);
    // Class-value conversion of GIF rasters.
    classA = gifParameters[0];
    classB = gifParameters[1];
    classLimit = static_cast<int>(gifParameters[2]);
    classC = gifParameters[3];
    classD = gifParameters[4];
    hasClassConversion = true;
}

void meteointerpol::ReadListedGrid() {
    gridList.repeatedLast = gridList.current == "-9999";
    if (gridList.repeatedLast) {
        if (gridList.lastValid.empty()) {
            *msg << "FATAL: interpolation method 9 (read from grid) no valid grid name was found (-9999 as input) and "
                    "no last valid grid name present (i.e., simulation starts, when input list file contains -9999 "
                    "only)\ngrid list: "
                 << files[0].name << ", row dated " << currentDate[1] << "." << currentDate[2] << "."
                 << currentDate[3] << " " << currentDate[0] << " h" << "[end-entry]";
            throw 1050;
        }
    } else {
        gridList.lastValid = gridList.current;
    }
    // The previous step's results, kept for cells the grid leaves without data.
    MakePreviousResult();
    for (int i = firstRow; i <= lastRow; ++i)
        if (resultGrid[i]) std::copy(KeptSourceRow(i), KeptSourceRow(i) + ncols + 1, PreviousRow(i));
    // The read holds a Ctrl-C back and the handler is bound again after it: a Ctrl-C
    // during a step is answered after the step, never ends the run unsaved.
    struct rearm {
        ~rearm() { RearmCtrlC(); }
    } rearmAfterRead;
    ReadGrid(gridList.lastValid, &resultGrid, 0, false, false, 0, false, true, false);
    // (the earlier grids stay known through the first step: another input's correction
    // may need this input's grid of an earlier row)
    if (!haveResult && !gridList.earlier.empty()) KeepEarlierListedValues();
}

bool meteointerpol::ListedCellActive(int i, int j) const {
    return zoneGridRef[i][j] != nodata && (!regionGrid || !regionGrid[i] || regionGrid[i][j] == processRank) &&
           (!masterHruGrid || !masterHruGrid[i] || masterHruGrid[i][j] != nodata);
}

void meteointerpol::TakeEarlierListedValues(size_t upto, std::vector<std::string>& read,
                                            std::vector<std::pair<int, int>>& missing,
                                            const std::function<void(const long date[4], const cellpairs& found)>& take) {
    const double gridNodata = nodata;
    auto valued = [&](double v) { return v != gridNodata && !(v < -bound); };
    cellpairs found;
    for (size_t k = std::min(upto, gridList.earlier.size()); k-- > 0 && !missing.empty();) {
        const gridlistfile::earliergrid g = gridList.earlier[k];
        if (std::find(read.begin(), read.end(), g.name) != read.end()) continue;  // its cells are taken already
        read.push_back(g.name);
        {
            struct rearm {
                ~rearm() { RearmCtrlC(); }
            } rearmAfterRead;
            ReadGrid(g.name, &resultGrid, 0, false, false, 0, false, true, false);
        }
        // The value as that step post-processed it: its date's scenario, the limits and
        // the scaling grid (its replacements belong to that step, not counted here).
        if (SzenUse == 1) UpdateScenario(g.date[2], g.date[1]);
        size_t left = 0;
        found.clear();
        for (const auto& [i, j] : missing) {
            const double v = resultGrid[i][j];
            if (!valued(v)) {
                missing[left++] = {i, j};
                continue;
            }
            int clip;
            double r = PostProcess(v, i, j, coordX[i][j], coordY[i][j], clip);
            if (scalingGrid && scalingGrid[i] && scalingGrid[i][j] != gridNodata) r *= scalingGrid[i][j];
            resultGrid[i][j] = r;
            found.emplace_back(i, j);
        }
        missing.resize(left);
        if (!found.empty()) take(g.date, found);
    }
}

void meteointerpol::KeepEarlierListedValues() {
    const double gridNodata = nodata;
    auto valued = [&](double v) { return v != gridNodata && !(v < -bound); };
    // The cells the step's grid leaves without a value; their previous results start
    // as nodata (none found: the step stops as a first step without values does).
    cellpairs missing;
    for (int i = firstRow; i <= lastRow; ++i) {
        if (!resultGrid[i] || !zoneGridRef[i]) continue;
        const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
        for (int j = c0; j <= c1; ++j)
            if (ListedCellActive(i, j) && !valued(resultGrid[i][j])) {
                missing.emplace_back(i, j);
                PreviousRow(i)[j] = gridNodata;
            }
    }
    if (missing.empty()) return;
    // The step's grid is set aside while the earlier grids are read into the result grid.
    std::vector<double> stepValues;
    for (int i = firstRow; i <= lastRow; ++i)
        if (resultGrid[i]) stepValues.insert(stepValues.end(), resultGrid[i], resultGrid[i] + ncols + 1);
    // Values corrected as their rows' steps corrected the grid are marked as kept (the
    // cell loop marks the cells that take them), so that the step's correction leaves them.
    if (earlierCellCorrection && trackKept) {
        keptCells.assign(static_cast<size_t>(lastRow - firstRow + 1) * static_cast<size_t>(ncols + 1), 0);
        markKept = true;
    }
    std::vector<std::string> read = {gridList.lastValid};
    TakeEarlierListedValues(gridList.earlier.size(), read, missing, [&](const long date[4], const cellpairs& found) {
        if (earlierCellCorrection) earlierCellCorrection(date, found);
        for (const auto& [i, j] : found) PreviousRow(i)[j] = resultGrid[i][j];
    });
    if (SzenUse == 1) UpdateScenario(currentDate[1], currentDate[2]);
    size_t at = 0;
    for (int i = firstRow; i <= lastRow; ++i)
        if (resultGrid[i]) {
            std::copy(stepValues.begin() + static_cast<std::ptrdiff_t>(at),
                      stepValues.begin() + static_cast<std::ptrdiff_t>(at + ncols + 1), resultGrid[i]);
            at += static_cast<size_t>(ncols + 1);
        }
}

long meteointerpol::EarlierListEntry(const long date[4]) const {
    const int64_t d = stationdata::SerialHour(date);
    const auto& e = gridList.earlier;
    for (size_t k = 0; k < e.size(); ++k)
        if (stationdata::SerialHour(e[k].from) <= d && d <= stationdata::SerialHour(e[k].date))
            return static_cast<long>(k);
    return -1;
}

void meteointerpol::ComputeEarlierListedGrid() {
    const double gridNodata = nodata;
    auto valued = [&](double v) { return v != gridNodata && !(v < -bound); };
    const size_t k = static_cast<size_t>(earlierListEntry);
    const std::string gridName = gridList.earlier[k].name;
    {
        struct rearm {
            ~rearm() { RearmCtrlC(); }
        } rearmAfterRead;
        ReadGrid(gridName, &resultGrid, 0, false, false, 0, false, true, false);
    }
    // The row's grid post-processed as its step did (its scenario is set); cells without
    // data there keep what the grids named before it give them.
    const size_t stride = static_cast<size_t>(ncols) + 1;
    std::vector<double> grid(static_cast<size_t>(std::max(lastRow - firstRow + 1, 0)) * stride, gridNodata);
    auto at = [&](int i, int j) { return static_cast<size_t>(i - firstRow) * stride + static_cast<size_t>(j); };
    cellpairs missing;
    for (int i = firstRow; i <= lastRow; ++i) {
        if (!resultGrid[i] || !zoneGridRef[i]) continue;
        const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
        for (int j = c0; j <= c1; ++j) {
            if (!ListedCellActive(i, j)) continue;
            const double v = resultGrid[i][j];
            if (!valued(v)) {
                missing.emplace_back(i, j);
                continue;
            }
            int clip;
            double r = PostProcess(v, i, j, coordX[i][j], coordY[i][j], clip);
            if (scalingGrid && scalingGrid[i] && scalingGrid[i][j] != gridNodata) r *= scalingGrid[i][j];
            grid[at(i, j)] = r;
        }
    }
    std::vector<std::string> read = {gridName};
    TakeEarlierListedValues(k, read, missing, [&](const long*, const cellpairs& found) {
        for (const auto& [i, j] : found) grid[at(i, j)] = resultGrid[i][j];
    });
    if (SzenUse == 1) UpdateScenario(currentDate[1], currentDate[2]);
    for (int i = firstRow; i <= lastRow; ++i)
        if (resultGrid[i]) std::copy(grid.begin() + static_cast<std::ptrdiff_t>(at(i, 0)),
                                     grid.begin() + static_cast<std::ptrdiff_t>(at(i, 0) + stride), resultGrid[i]);
}

// The read grid's cells are post-processed like the kernels' results; a nodata
// cell of the basin that the reader could not fill keeps its previous value.
void meteointerpol::InterpolateListedGridCells(int postProcess) {
    const int rank = processRank;
    const double gridNodata = nodata;
    const double noValue = -bound - 1;
    stepmarks& marks = stepMarks;
    marks.Reset(lastRow + 1);
    const int threads = CellLoopThreads(0);
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        std::vector<unsigned char> active(static_cast<size_t>(ncols) + 1, 0);
#pragma omp for schedule(runtime)
        for (int i = firstRow; i <= lastRow; ++i) {
            double* res = resultGrid[i];
            const double* zr = zoneGridRef[i];
            if (!res || !zr) continue;
            const int c0 = std::max(1, RowFirst(i)), c1 = std::min(ncols, RowLast(i));
            if (c1 < c0) continue;
            const double* rr = regionGrid ? regionGrid[i] : nullptr;
            const double* master = masterHruGrid ? masterHruGrid[i] : nullptr;
            for (int j = c0; j <= c1; ++j) {
                const bool a = zr[j] != gridNodata && (!rr || rr[j] == rank) && (!master || master[j] != gridNodata);
                active[j] = a ? 1 : 0;
                if (!a) res[j] = gridNodata;
                else if (res[j] == gridNodata) res[j] = noValue;
            }
            FinishRow(i, c0, c1, active.data(), res, PreviousRow(i), postProcess != 0, marks, KeptMarkRow(i));
        }
    }
    ReportStep(marks, ("the grid " + gridList.lastValid + " has no data there").c_str());
}
