// Surface routing: tracers, the storage block of the storage content file, head dump
// files and the end of the run.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "framework/gridfile_io.h"
#include "framework/messagestream.h"
#include "lateral/surface_routing_module.h"
#include "framework/output_files.h"
#include "framework/storage_blocks.h"

// Carries the module's state from one run to the next: tracer grids and decay factors, the
// flow-time zone block of the storage content file and the overland velocities. InitTracers has to
// run before ReadStorageContent, because it sets up the zones which that method fills.
// WriteStorageContent puts out zoneState in the line order the reader expects, so the two must
// change together. FinalizeModel writes the block and reports the head balance before it frees
// grids. Errors travel as thrown integer codes, which InitTracers turns into *error.
void surfaceroutingclass::InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                                      int descriptorCount) {
    *error = 0;
    // ReleaseTracers and the main body of FinalizeModel test the same flag, so a switched-off
    // module neither sets up nor frees tracer grids here.
    if (flowControl == 0) return;
    try {
        // A state of an earlier version has no grid of the water on the move's tracer
        // (that version started it at 0 and did not write it); without the silting-up
        // model it kept the standing water's tracer under this module's own grid name
        // (now the name of the water on the move), with it in the silting-up model's grid.
        // Such a state is read as that version used it, with a WARNING.
        std::vector<std::string> olderStanding(static_cast<size_t>(count) + 1);
        bool olderState = false;
        // Kept because the mode is changed for the inherited set-up only and must be back in place
        // afterwards.
        const int savedMode = startStateMode;
        if (startStateMode == 1 && count >= 1 && table) {
            // Assumed true until one tracer contradicts it. With two tracers of which the first
            // fits the pattern and the second does not, the loop ends with false and the whole
            // start state is read in the regular way.
            olderState = true;
            for (int t = 1; t <= count && olderState; ++t) {
                const std::string own = TracerGridFileName(table[t], ModuleName);
                char id[100];
                std::snprintf(id, sizeof id, "concstor_tracer_%d_%s", t, "SiltingUpModel");
                // Where the silting-up model holds the standing water's tracer, a missing file
                // under this module's name is sign enough. Without that model the sign is a file
                // under this module's name and none under the standing water's name.
                const bool siltingUp = GetGridIndex(id, false) != 0;
                const bool ownThere = StateGridExists(own);
                if (siltingUp)
                    olderState = !ownThere;
                else if (ownThere && !StateGridExists(StandingWaterTracerFileName(table[t])))
                    olderStanding[static_cast<size_t>(t)] = own;  // the standing water's, in the older name
                else
                    olderState = false;
            }
            // Tracers checked before the contradiction may have left a name here; clearing them
            // makes the read further down fall back to the regular file name.
            if (!olderState) olderStanding.assign(olderStanding.size(), std::string());
            // Mode 0 lets the inherited set-up start the water on the move without tracer instead
            // of looking for grids that are not there.
            if (olderState) startStateMode = 0;
        }
        teilmodellklasse::InitTracers(error, count, table, descriptors, descriptorCount);
        startStateMode = savedMode;
        // The inherited method reports through *error. Throwing its code skips the rest of the
        // set-up, and the handler at the end stores the same code again.
        if (*error != 0) throw *error;
        if (olderState)
            for (int t = 1; t <= count; ++t) {
                const std::string own = TracerGridFileName(table[t], ModuleName);
                const std::string& standing = olderStanding[static_cast<size_t>(t)];
                *msg << "WARNING: surface routing: the start state has no grid " << InputPath(own)
                     << " of the tracer " << table[t].name << " in the water on the move, as the state of an earlier "
                     << "version has none" << (standing.empty() ? std::string() : "; the standing water's tracer "
                     "is read from " + InputPath(standing) + ", where that version kept it,")
                     << " and the water on the move starts without tracer, as that version started it"
                     << "[end-entry]";
            }
        // The zone arrays are indexed 0..tracerCount, with 0 for the runoff, so this has to follow
        // the inherited set-up of the tracers.
        InitFlowTravelTimes();
        tracerGrids.assign(static_cast<size_t>(tracerCount), overland::TracerGrids{});
        ownSurfaceConcIndex.assign(static_cast<size_t>(tracerCount), -1);
        siltingUpConcIndex.assign(static_cast<size_t>(tracerCount), -1);
        // Counts from 1 like the tracer table, whereas the three vectors above count from 0. Hence
        // the index t here and t - 1 there.
        evaporating.assign(static_cast<size_t>(tracerCount) + 1, 0);
        // Stays true only if each tracer finds a grid of the silting-up model. A single tracer
        // without one turns it false for the whole set, which decides on the sub-step decay below.
        siltingUpTracers = true;
        int next = 1;
        for (int t = 1; t <= tracerCount; ++t) {
            overland::TracerGrids& tg = tracerGrids[static_cast<size_t>(t - 1)];
            char name[100];
            std::snprintf(name, sizeof name, "_CONC_QD_%i_", t);
            tg.cD = Entry(GetGridIndexOrFail(name)).grid;
            std::snprintf(name, sizeof name, "_CONC_QI_%i_", t);
            // The index is not kept; the lookup matters only for its failure when the interflow
            // grid is not registered.
            GetGridIndexOrFail(name);
            // cW and inflow point into the inherited tracer state, so this class does not free
            // them. Of the grids bound here, only cS can be its own.
            tg.cW = tracerStates[static_cast<size_t>(t)].storageGrid;
            tg.inflow = tracerStates[static_cast<size_t>(t)].fluxGrid;
            evaporating[t] = static_cast<char>(table[t].evaporating);
            tg.amount = table[t].evaporating == 0;
            std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "SiltingUpModel");
            // This lookup decides ownership: a grid found here belongs to the silting-up model and
            // is only pointed to, otherwise one is allocated, registered and later freed by this
            // class.
            if (const int i = GetGridIndex(name, false)) {
                tg.cS = Entry(i).grid;
                tg.storeAmount = tg.amount;  // the silting-up model's kind of value
                siltingUpConcIndex[static_cast<size_t>(t - 1)] = i;
            } else {
                siltingUpTracers = false;
                // The search goes on behind the slot taken for the previous tracer, so slots
                // already passed are not tried again.
                const int k = NextFreeGridIndex(next);
                if (k > GRIDTABLE_LAST) {
                    *msg << "FATAL: no free grid anymore, allowed number of grids is " << GRIDTABLE_LAST + 1 << "!"
                         << "[end-entry]";
                    throw 12;
                }
                // Allocated with the row bounds firstRow..lastRow, which ReleaseTracers has to
                // repeat when it frees the grid.
                gridmatrix grid = matrix(firstRow, lastRow, 1, ncols, 0);
                for (int r = firstRow; r <= lastRow; ++r)
                    for (int c = 1; c <= ncols; ++c) grid[r][c] = g.Computed(r, c) ? 0.0 : nodata;
                // The grid stands in for the silting-up model's store of the standing
                // water and is named as that store would be: the inherited grid of the
                // water on the move keeps this module's name, and each is state of its own.
                const std::string file = StandingWaterTracerFileName(table[t]);
                RegisterGrid(k, file, grid, nullptr, 0, name, table[t].gridcode, firstRow, lastRow);
                tg.cS = grid;
                // This entry is what makes ReleaseTracers free the grid; a tracer that keeps -1 is
                // skipped there.
                ownSurfaceConcIndex[static_cast<size_t>(t - 1)] = k;
                next = k + 1;
                const std::string& older = olderStanding[static_cast<size_t>(t)];
                // Replaces the zeros of the computed cells by the stored values. With another
                // setting of readStorageGrids the standing water starts without tracer.
                if (readStorageGrids == 1) ReadStandingWaterTracer(older.empty() ? file : older, grid);
            }
        }
        // The water on the surface decays by a sub-step at each sub-step's start (the
        // step's factor at every sub-step would decay it by as many steps); with the
        // silting-up model's grids that model decays the store once a step instead.
        for (int t = 1; t <= tracerCount; ++t) {
            const double half = table[t].half_time;
            // timeInterval is in minutes, the result in days: 60 minutes in 6 sub-steps give 10
            // minutes, or about 0.0069 days. The lower bound of 1 avoids a division by zero.
            const double subStepDays = timeInterval / std::max(1, substeps) / 60.0 / 24.0;
            double& f = tracerGrids[static_cast<size_t>(t - 1)].startFactor;
            f = 1.0;
            // A time equal to half_time gives exp(-1 / 1.4427), about 0.5. A half_time of 0 or
            // less gives the factor 0, so nothing of the tracer remains.
            if (table[t].radioactive == 1 && !siltingUpTracers)
                f = half > 0 ? std::exp(-subStepDays / (1.442695041111 * half)) : 0.0;
        }
        // The flow-time zones and the sub-basin storages hold the tracer over sub-steps
        // and steps: it decays there by the time it is held.
        zoneState.keepSubstep.assign(static_cast<size_t>(tracerCount) + 1, 1.0);
        // Slot 0 is the runoff itself, which does not decay. It keeps the factor 1, as do tracers
        // not marked radioactive.
        zoneState.keepStep.assign(static_cast<size_t>(tracerCount) + 1, 1.0);
        for (int t = 1; t <= tracerCount; ++t) {
            if (table[t].radioactive != 1) continue;
            const double half = table[t].half_time;
            const double stepDays = timeInterval / 60.0 / 24.0;
            zoneState.keepStep[static_cast<size_t>(t)] = half > 0 ? std::exp(-stepDays / (1.442695041111 * half)) : 0.0;
            // Applied once per sub-step, this factor multiplies up to keepStep. For a step of 1440
            // minutes, a half_time of 1 day and 4 sub-steps, keepStep is 0.5 and keepSubstep about
            // 0.841, whose fourth power is 0.5 again.
            zoneState.keepSubstep[static_cast<size_t>(t)] =
                half > 0 ? std::exp(-stepDays / std::max(1, substeps) / (1.442695041111 * half)) : 0.0;
        }
    } catch (int code) {
        *error = code;
    } catch (...) {
        *error = ERR_OTHER_EXCEPTION;
    }
}

// Cuts the tracer name to 3 characters, the module name to 5 and the extension to 3: path "out/",
// tracer "Chloride", module "SiltingUpModel" and extension "grd" give "out/ChlSilti.grd". Tracers
// that share path and extension therefore need names that differ in their first three characters.
std::string surfaceroutingclass::TracerGridFileName(const tracerrecord& t, const char* module) {
    char buf[1201];
    std::snprintf(buf, sizeof buf, "%s%.3s%.5s.%.3s", t.path.c_str(), t.name.c_str(), module, t.gridext.c_str());
    return buf;
}

bool surfaceroutingclass::StateGridExists(const std::string& file) const {
    // A netCDF name ("file<var>step"), or a netCDF file written in the grid's place, is
    // left to the reader, which names what it finds.
    if (file.find('<') != std::string::npos) return true;
    // With an error_code the checks do not throw on a file system error; the grid then counts as
    // absent.
    std::error_code ec;
    const std::string path = InputPath(file);
    return std::filesystem::exists(path, ec) || std::filesystem::exists(path + ".nc", ec);
}

std::string surfaceroutingclass::StandingWaterTracerFileName(const tracerrecord& t) {
    return TracerGridFileName(t, "SiltingUpModel");
}

void surfaceroutingclass::ReadStandingWaterTracer(const std::string& file, gridmatrix grid) {
    // ReadGrid fills a separate matrix with the rows 1..nrows, while the target has
    // firstRow..lastRow. Only computed cells in the overlap are copied, so the nodata of the other
    // cells stays, and the matrix is freed at the end.
    gridmatrix read = nullptr;
    // Holes inside the zone grid's data take the nearest stored value, as the
    // inherited tracer grids do.
    ReadGrid(file, &read, 1, true, true, 0, true, true, false);
    NoteStateInputFile(InputPath(file));  // written again by its gridcode
    for (int r = std::max(1, firstRow); r <= std::min(nrows, lastRow); ++r)
        for (int c = 1; c <= ncols; ++c)
            if (g.Computed(r, c)) grid[r][c] = read[r][c];
    free_matrix(read, 1, nrows, 1, ncols);
}

void surfaceroutingclass::ReleaseTracers() {
    if (flowControl == 0) return;
    for (size_t t = 0; t < ownSurfaceConcIndex.size(); ++t) {
        // Values of 0 or less mean that the tracer's surface grid is not owned here. For an owned
        // one the memory is freed while the registry entry still gives its address, and the entry
        // is released after that.
        const int k = ownSurfaceConcIndex[t];
        if (k <= 0) continue;
        free_matrix(Entry(k).grid, firstRow, lastRow, 1, ncols);
        ReleaseGrid(k);
    }
    // The tracer views hold plain pointers to the grids just freed, so they are dropped with the
    // index lists. A second call then finds no grid of its own to free.
    ownSurfaceConcIndex.clear();
    siltingUpConcIndex.clear();
    tracerGrids.clear();
    teilmodellklasse::ReleaseTracers();
}

// Does not return: it logs both values and throws 71. Callers pass NAN as the stored value when
// the line is missing or holds no readable number.
void surfaceroutingclass::StorageMismatchError(const char* label, double control, double stored) {
    *msg << "FATAL: error in storage file content reading " << label << ":\nvalue in actual control is:   "
         << control << "\nbut value in storage file is: " << stored << "\nPluvo throws..." << "[end-entry]";
    throw 71;
}

namespace {

// Leading numbers of a line, each parsed whole and finite, up to the label.
int Numbers(const std::string& line, double* out, int most) {
    // The line "3 12 (zone 3 and maxzeit)" gives 3 and 12 and stops at the bracket, so labels
    // written after the numbers do no harm. The caller compares the returned count with what it
    // needs; out must have room for `most` values.
    int n = 0;
    const char* p = line.c_str();
    while (n < most) {
        while (*p == ' ' || *p == '\t') ++p;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        // A number has to be followed by a blank, a tab or the line's end. "5abc" therefore counts
        // as no number instead of being read as 5.
        if (end == p || !std::isfinite(v) || (*end != ' ' && *end != '\t' && *end != '\0' && *end != '\r')) break;
        out[n++] = v;
        p = end;
    }
    return n;
}

}  // namespace

// Restores velocities and zones for a restart. A missing file or section only brings a warning and
// leaves the zones as set up, whereas a block that does not match the set-up ends with code 71.
void surfaceroutingclass::ReadStorageContent(const char* fileName, int mode) {
    if (flowControl == 0) return;
    if (!fileName || !*fileName) {
        *msg << "WARNING: no storage content file name was given to " << ModuleName
             << "; its flow-time zones start from the set-up and its block is not written" << "[end-entry]";
        return;
    }
    // Stored before the mode is looked at, because WriteStorageContent needs the name even when
    // this run reads no start state.
    storageFileName = fileName;
    if (mode == 0 || mode == 2 || mode == 4) return;
    ReadVelocityState();
    if (!zonesReady) return;  // no zones set up (no tracer set-up): nothing to fill
    const std::string path = InputPath(storageFileName);
    const char* tail =
        ". This means that the actual model run will not initialize the flow travel time zones for direct runoff "
        "and interflow, as it was before version 9.08.06.";
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f) {
        *msg << "WARNING: error opening storage content file " << path << tail << "[end-entry]";
        return;
    }
    NoteStateInputFile(path);
    std::string line;
    long lineNo = 0;
    // Leaves the file at the first line of the block and lineNo at its place in the file, so that
    // the messages below can name the line.
    if (!SeekStorageBlock(f, "SurfaceRoutingModel", &lineNo)) {
        std::fclose(f);
        *msg << "WARNING: error locking for the section [" << "SurfaceRoutingModel" << "] in " << path << tail
             << "[end-entry]";
        return;
    }
    try {
        double v[5];
        auto nextLine = [&] {
            ++lineNo;
            return ReadTextLine(f, line);
        };
        // A state value of the water outside the range of its kind (kStateRanges).
        auto range = [&](const std::string& what, const char* kind, double value) {
            // An empty answer means the value is acceptable; otherwise the text says what it must
            // be and goes into the message.
            const std::string must = StateValueFault(kind, value);
            if (must.empty()) return;
            *msg << "FATAL: error in storage file content reading [" << ModuleName << "] of " << path << ", line "
                 << lineNo << ": " << what << " is " << gridfile::ExactText(value) << "; it must be " << must
                 << ": \"" << line.substr(0, 200) << (line.size() > 200 ? "...\"" : "\"") << "[end-entry]";
            throw 71;
        };
        // Reads one line and demands that its first number equals the value of the present set-up.
        // The block is read by position, so one line too many or too few would shift the values
        // that follow.
        auto one = [&](const char* label, double control) {
            if (!nextLine() || Numbers(line, v, 1) < 1) StorageMismatchError(label, control, NAN);
            if (v[0] != control) StorageMismatchError(label, control, v[0]);
        };
        one("number of subbasins", zoneCount);
        one("number of tracers", tracerCount);
        // Each pass takes one header line and, per sub-basin, one line for number and maxzeit, two
        // lines per zone and two storage values. Two sub-basins with maxzeit 3 and 2 and one
        // tracer give 1 + 9 + 7 = 17 lines a pass, 34 for both passes.
        for (int i = 0; i <= tracerCount; ++i) {
            one("actual tracers(0=runoff)", i);
            for (int j = 1; j <= zoneCount; ++j) {
                if (!nextLine() || Numbers(line, v, 2) < 2) StorageMismatchError("actual zone", j, NAN);
                if (v[0] != j) StorageMismatchError("actual zone", j, v[0]);
                // maxzeit fixes how many zone lines follow, so a different value has to stop the
                // read before other lines are taken for zone records.
                const int m = static_cast<int>(zoneState.maxzeit[j]);
                if (static_cast<int>(v[1]) != m) StorageMismatchError("maxzeit of actual subbasin", m, v[1]);
                for (int k = 1; k <= m; ++k) {
                    // Direct runoff comes first and interflow second within each zone, the same
                    // alternation as in WriteStorageContent.
                    for (int kind = 0; kind < 2; ++kind) {
                        // At the end of the file the count is 0, so a block cut short fails the
                        // same test as a line with too few numbers.
                        const int n = nextLine() ? Numbers(line, v, 5) : 0;
                        if (n < 5)
                            StorageMismatchError(kind == 0 ? "number of fields for zonal statistics QD"
                                                           : "number of fields for zonal statistics QI",
                                                 5, n);
                        // The water's records (tracers hold amounts of their own).
                        for (int q = 0; i == 0 && q < 5; ++q)
                            if (kZoneRecordKinds[q])
                                range(std::string(kind == 0 ? "zoneFZT_QD." : "zoneFZT_QI.") + kZoneRecordNames[q] +
                                          " of zone " + std::to_string(k) + " of sub-basin " + std::to_string(j),
                                      kZoneRecordKinds[q], v[q]);
                        flowzones::ZoneRecord& z = (kind == 0 ? zoneState.QD : zoneState.QI)[i][j][k];
                        z = {v[0], v[1], v[2], v[3], v[4]};
                    }
                }
                const char* labels[2] = {"QDd", "QIi"};
                for (int kind = 0; kind < 2; ++kind) {
                    if (!nextLine() || Numbers(line, v, 1) < 1) {
                        *msg << "FATAL: error in storage file content reading " << labels[kind] << "[" << i << "]["
                             << j << "] in " << path << ": \"" << line << "\"" << "[end-entry]";
                        throw 71;
                    }
                    // As with the zone records, the range is checked for the water only, since
                    // index 0 is the runoff and tracers follow other limits.
                    if (i == 0)
                        range(std::string(labels[kind]) + "[0][" + std::to_string(j) + "]", "linear storage outflow",
                              v[0]);
                    (kind == 0 ? zoneState.QDd : zoneState.QIi)[i][j] = v[0];
                }
            }
        }
    } catch (...) {
        // Mismatch and range errors leave by exception, so the file is closed here before the code
        // goes on to the caller.
        std::fclose(f);
        throw;
    }
    std::fclose(f);
}

void surfaceroutingclass::ReadVelocityState() {
    // The velocity iterations of methods 1 to 5 start from the velocities the last inner
    // step left, so they are state: a restart takes them from the velocity stack the
    // earlier run wrote under the section's name.
    if (velocityName.empty()) return;
    const std::string path = InputPath(velocityName);
    // Opened only to see whether the stack is there, since its absence is a warning and not an
    // error. The read itself follows below.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else {
        *msg << "WARNING: " << ModuleName << ": no velocity stack " << path
             << " to start from; the overland velocities start at 0, so the first steps can differ from a run "
                "that went on (write the stack at the end of the earlier run with writecode 3)"
             << "[end-entry]";
        return;
    }
    gridstack read = nullptr;
    // The stack returned here has to be freed on each way out, which is what the release lambda
    // below is for.
    const int levels = ReadStack(velocityName, &read, true);  // rows 1..nrows
    NoteStateInputFile(InputPath(velocityName));  // written again under its name at the end of the run
    const int r0 = std::max(1, firstRow), r1 = std::min(nrows, lastRow);
    auto release = [&] { free_matrix3d(read, 1, nrows); };
    // The copy loop reads index 8, so a stack with fewer levels must be refused before any cell is
    // touched.
    if (levels < 8) {
        release();
        *msg << "FATAL: the velocity stack " << path << " of " << ModuleName << " has " << levels
             << " levels; a velocity stack has the levels 0 to 10" << "[end-entry]";
        throw 13;
    }
    for (int r = r0; r <= r1; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (!g.Computed(r, c)) continue;
            // Levels 1 to 8 are the ones taken over; level 0 and those above 8 keep what g.vel
            // already holds.
            for (int j = 1; j <= 8; ++j) {
                const double v = read[r][c][j];
                // Both limits are accepted, so 1000 m/s passes and 1000.1 does not. The finite
                // test is needed besides, because a comparison with NaN is false.
                if (!std::isfinite(v) || std::fabs(v) > kMaxStateVelocity) {
                    release();
                    *msg << "FATAL: the velocity stack " << path << " of " << ModuleName << " holds " << v
                         << " m/s at row " << r << ", column " << c << ", level " << j
                         << "; a velocity read at a restart must be a finite number within -" << kMaxStateVelocity
                         << ".." << kMaxStateVelocity << " m/s" << "[end-entry]";
                    throw 22;
                }
                g.vel[r][c][j] = v;
            }
        }
    release();
}

void surfaceroutingclass::WriteStorageContent(bool append) {
    if (storageFileName.empty()) {
        *msg << "WARNING: " << ModuleName << " has no storage content file name; its block is not written"
             << "[end-entry]";
        return;
    }
    const std::string path = OutputPath(storageFileName);
    // On a null result nothing is written and the method returns without throwing.
    std::FILE* f = OpenStateBlock(path, append, std::string("[").append(ModuleName).append("]"), msg);
    if (!f) return;
    auto num = [](double x) { return gridfile::ExactText(x); };
    // The block is first put together as one string and handed over in a single call. This heading
    // must stay the name that ReadStorageContent seeks.
    std::string out = "[SurfaceRoutingModel]\n";
    out += std::to_string(zoneCount) + " (number of subasins)\n";
    out += std::to_string(tracerCount) + " (number of tracers)\n";
    for (int i = 0; i <= tracerCount; ++i) {
        // The text in brackets is for people; the reader takes the leading number and ignores the
        // rest.
        out += std::to_string(i) + " (0=runoff, 1...9 = tracers)\n";
        for (int j = 1; j <= zoneCount; ++j) {
            // The same conversion to a whole number as in the reader, so that the number written
            // and the count of zone lines agree.
            const int m = static_cast<int>(zoneState.maxzeit[j]);
            out += std::to_string(j) + " " + std::to_string(m) + " (zone " + std::to_string(j) + " and maxzeit)\n";
            for (int k = 1; k <= m; ++k) {
                for (int kind = 0; kind < 2; ++kind) {
                    const flowzones::ZoneRecord& z = (kind == 0 ? zoneState.QD : zoneState.QI)[i][j][k];
                    // The reader assigns these five numbers to the record by position, so their
                    // order must not change on one side alone.
                    out += num(z.n) + " " + num(z.sx) + " " + num(z.zonenwert) + " " + num(z.rel) + " " +
                           num(z.RelCellSum) +
                           (kind == 0 ? " (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
                                      : " (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n");
                }
            }
            out += num(zoneState.QDd[i][j]) + " (QDd[" + std::to_string(i) + "][" + std::to_string(j) + "])\n";
            out += num(zoneState.QIi[i][j]) + " (QIi[" + std::to_string(i) + "][" + std::to_string(j) + "])\n";
        }
    }
    out += "\n";
    WriteStateBlock(f, path, std::string("[").append(ModuleName).append("]"), out, msg);
}

// Called for a head that is NaN or infinite. It writes the kernel's values to a file as far as the
// limit allows, counts the call, and ends the run with code 199 if closeAfterDump is set.
void surfaceroutingclass::WriteHeadDump(int row, int col, int iteration, const overland::HeadDumpRecord& rec) {
    // After a close-after-dump stop, other threads of the same sweep only stop too.
    if (dumpStopped) throw 199;
    // A limit of 0 means no limit. With a limit of 2 the calls that find dumpCount at 0 and 1
    // write a file, and later ones are only counted.
    if (maxDumpFiles == 0 || dumpCount < maxDumpFiles) {
        std::cout << "NaN or Inf found for HEAD[" << row << "][" << col << "] (value: " << rec.values[31]
                  << ") in rank " << processRank << "\n"
                  << "writing dump file...\n";
        // The date goes in from the last element to the first, so that a currentDate of 6, 5, 1,
        // 2020 ends the name with 2020010506. Row, column and iteration keep dumps of the same
        // time apart.
        char name[200];
        std::snprintf(name, sizeof name, "surfrout_dump_row_%d_col_%d_iteration_%d_%ld%02ld%02ld%02ld.dmp", row, col,
                      iteration, currentDate[3], currentDate[2], currentDate[1], currentDate[0]);
        if (std::FILE* f = OpenOutputFile(name, "wb", "dump file", msg)) {
            // The whole values array goes out as raw doubles without a header, so a reader has to
            // know the layout of HeadDumpRecord.
            std::fwrite(rec.values, sizeof(double), sizeof rec.values / sizeof(double), f);
            std::fclose(f);
        }
    }
    ++dumpCount;
    if (closeAfterDump) {
        *msg << "FATAL: \n\n -------- command line option -closeAfterDump active! "
                "---------------------------------------------\n\n"
             << " a dumpfile has been written and Pluvo aborts now.\n"
             << "-------------------------------------------------------------\n\n"
             << "[end-entry]";
        // Set before the throw, so that a later call stops at the top of this method and writes no
        // further file.
        dumpStopped = true;
        throw 199;
    }
}

void surfaceroutingclass::ReportHeadBalance() {
    if (method != 6) return;
    const auto& w = work.head;
    // Sub-basins count from 1. The second bound covers work arrays that were never sized, for
    // example when the solver did not run: the loop then has no pass.
    for (int k = 1; k <= zoneCount && k < static_cast<int>(w.dropped.size()); ++k) {
        if (w.dropped[k] == 0 && w.floorCreated[k] == 0) continue;
        *msg << "WARNING: " << ModuleName << ", subbasin "
             << static_cast<long>(zones->records[static_cast<size_t>(k)].code) << ": the head solver created "
             << w.floorCreated[k] << " mm x cells of surface water that no cell sent, and "
             << w.dropped[k] << " mm x cells were lost because the subbasin has no river flux" << "[end-entry]";
    }
}

// Frees only grids this class registered itself; those bound from elsewhere are left alone. An
// entry can hold a stack or a plain grid, each with its own way of being freed.
void surfaceroutingclass::ReleaseOwnGrids() {
    for (int i = 0; i < OWN_GRIDS; ++i) {
        if (!ownGrid[i] || gridIndex[i] <= 0) continue;
        gridtableentry& e = Entry(gridIndex[i]);
        if (e.stack) free_matrix3d(e.stack, firstRow, lastRow);
        if (e.grid) free_matrix(e.grid, firstRow, lastRow, 1, ncols);
        ReleaseGrid(gridIndex[i]);
        // Index and flag are reset, so calling this again does not free the same grid twice.
        gridIndex[i] = 0;
        ownGrid[i] = false;
    }
}

// The order matters: the block needs the zones and tracer count, so it is written before anything
// is released. The inherited release comes last on both paths, also when the module is switched
// off.
void surfaceroutingclass::FinalizeModel(bool append) {
    if (flowControl != 0) {
        if (initialized && zonesReady) WriteStorageContent(append);
        ReportHeadBalance();
        ReleaseTracers();
        // Collects an error from the statistics without leaving the loop, so the remaining ones
        // are still finished and the grids below are still released.
        int firstError = 0;
        for (auto& s : stats) {
            FinishStatistic(s, firstError);
        }
        ReleaseOwnGrids();
        // Drops the pointers only; the land use grids themselves are not freed here.
        landuseGrids.clear();
        // Thrown only now, after the inherited release, so that an error in a statistic does not
        // keep the module's grids allocated.
        if (firstError != 0) {
            modelobject::ReleaseModule();
            throw firstError;
        }
    }
    modelobject::ReleaseModule();
}
