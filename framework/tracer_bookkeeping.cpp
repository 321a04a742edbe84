// Tracer bookkeeping of the sub-model base: per tracer a storage and a flux
// concentration grid in the registry and a zone statistics file of the concentration.

#include <cmath>
#include <cstdio>
#include <new>

#include "framework/output_files.h"
#include "framework/teilmodellklasse.h"

namespace {

// "<path><first 3 of name><first 5 of module>.<first 3 of extension>"
std::string TracerFileName(const tracerrecord& t, const char* module, const std::string& ext) {
    char buf[1201];
    // Path "out/", name "tritium", module "unsatzon" and extension "grid" give "out/triunsat.gri".
    // Tracers of one module that share a path therefore need names differing in their first three
    // letters.
    std::snprintf(buf, sizeof buf, "%s%.3s%.5s.%.3s", t.path.c_str(), t.name.c_str(), module, ext.c_str());
    return buf;
}

}  // namespace

// Sets up one tracer after another and stops at the first failure. What was made until then stays
// recorded in tracerStates, where ReleaseTracers or the destructor finds it.
void teilmodellklasse::InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descriptors,
                                   int descriptorCount) {
    int code = 0;
    try {
        tracerCount = count;
        if (count >= 1) {
            if (!table) throw static_cast<int>(ERR_OTHER_EXCEPTION);
            tracerTable = table;
            try {
                // Clearing first gives each record its default state. It does not free grids, so
                // those of an earlier set-up must be released before. Slot 0 stays unused because
                // tracers count from 1.
                tracerStates.clear();
                tracerStates.resize(static_cast<size_t>(count) + 1);
            } catch (const std::bad_alloc&) {
                MemoryError(1);
            }
            for (int i = 1; i <= count; ++i) {
                tracerrecord& t = table[i];
                tracerstate& st = tracerStates[i];

                // Needs timeInterval, so OpenSection has to run first. A daily step of 1440
                // minutes and a half_time of 10 days give exp(-1 / 14.427) = 0.933. Other tracers
                // keep the factor 1.
                if (t.radioactive == 1) {
                    // 1.442695041111 = 1 / ln 2: half_time days become the e-folding time.
                    st.decayFactor = std::exp(-(timeInterval / 60.0 / 24.0) / (1.442695041111 * t.half_time));
                    t.decayFactor = st.decayFactor;
                }

                try {
                    // Sized before the statistic is built, because the statistic receives a
                    // pointer into this vector; a later resize could leave it dangling.
                    st.zoneAccumulators.assign(static_cast<size_t>(zoneCount) + 1, zonerecord{});
                } catch (const std::bad_alloc&) {
                    MemoryError(1);
                }
                if (zones)
                    for (int z = 0; z <= zoneCount && z < static_cast<int>(zones->records.size()); ++z) {
                        st.zoneAccumulators[z].code = zones->records[z].code;
                        st.zoneAccumulators[z].share = zones->records[z].share;
                    }

                st.statisticFileName = TracerFileName(t, ModuleName, t.statext);
                int statError = 0;
                st.statistic = std::make_unique<zonalstatistic>(
                    &statError, msg, descriptors, descriptorCount, RelCellArea, nrows, ncols,
                    st.zoneAccumulators.data(), zoneCount, t.statcode, 99, st.statisticFileName,
                    outputDirectory.empty() ? nullptr : outputDirectory.c_str(), outputListCount,
                    outputListCodes.empty() ? nullptr : outputListCodes.data());
                if (statError != 0) throw statError;
                char title[1201];
                std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", i, t.name.c_str());
                st.statistic->WriteHeader(title, ModuleName, descriptors, descriptorCount);

                // The entry is only looked up here and is taken by RegisterGrid further down, so
                // no other grid may be registered in between.
                const int k = FirstFreeGridIndex();
                if (k > GRIDTABLE_LAST) {
                    *msg << "FATAL: no free grid left. Please contact the author to set the number of available "
                            "grids to a larger value "
                         << GRIDTABLE_LAST + 1 << "[end-entry]";
                    throw static_cast<int>(ERR_REGISTRY_FULL);
                }
                st.gridFileName = TracerFileName(t, ModuleName, t.gridext);

                char identifier[300];
                // Set before the first allocation, so that a failure in the steps below still
                // leads the destructor to free what exists. Null grids and index 0 are skipped
                // there.
                st.ownGrids = true;  // the grids below are this set-up's to free
                if (startStateMode == 1) {
                    gridmatrix g = nullptr;
                    // Holes inside the zone grid's data take the nearest stored value.
                    ReadGrid(st.gridFileName, &g, 1, true, true, 0, true, true, false);
                    // Taken over only after the read has returned, so a read that throws leaves
                    // storageGrid null.
                    st.storageGrid = g;
                    NoteStateInputFile(InputPath(st.gridFileName));  // written again by its gridcode
                } else {
                    st.storageGrid = matrix(1, nrows, 1, ncols, 0);
                    // Only this instance's rows, limited to 1..nrows, are marked: 0 where the zone
                    // grid has data, nodata elsewhere. A missing zone row becomes nodata
                    // throughout.
                    for (int r = firstRow; r <= lastRow && r <= nrows; ++r) {
                        if (r < 1) continue;
                        const double* zr = zoneGrid ? zoneGrid[r] : nullptr;
                        for (int c = 1; c <= ncols; ++c)
                            st.storageGrid[r][c] = (zr && zr[c] != nodata) ? 0.0 : nodata;
                    }
                }
                std::snprintf(identifier, sizeof identifier, "concstor_tracer_%d_%s", i, ModuleName);
                RegisterGrid(k, st.gridFileName, st.storageGrid, nullptr, 0, identifier, t.gridcode, 1, nrows);
                // Noted only after registering succeeded, so clean-up never releases an entry this
                // tracer did not get.
                st.storageGridIndex = k;

                // The flux grid takes the next free entry after the storage grid's, so an
                // entry another grid holds is never overwritten.
                int kf = k + 1;
                while (kf <= GRIDTABLE_LAST && gridTable->entries[kf].inUse) ++kf;
                st.fluxGrid = matrix(1, nrows, 1, ncols, 0);
                std::snprintf(identifier, sizeof identifier, "concflux_tracer_%d_%s", i, ModuleName);
                RegisterGrid(kf, st.gridFileName, st.fluxGrid, nullptr, 0, identifier, 0, 1, nrows);
                st.fluxGridIndex = kf;
            }
        }
    } catch (int c) {
        // Codes thrown as int reach the caller unchanged; other exceptions, such as a bad_alloc
        // outside the inner handlers, become the general code.
        code = c;
    } catch (...) {
        code = ERR_OTHER_EXCEPTION;
    }
    if (error) *error = code;
}

// After ReleaseTracers the pointers are null and the indices 0, so this loop frees nothing twice.
// It does not call FinishStatistic, as a failed write there could not be reported from a
// destructor.
teilmodellklasse::~teilmodellklasse() {
    for (size_t i = 1; i < tracerStates.size(); ++i) {
        tracerstate& st = tracerStates[i];
        if (!st.ownGrids) continue;  // a module's own grids are its own to free
        if (st.storageGrid) free_matrix(st.storageGrid, 1, nrows, 1, ncols);
        if (st.storageGridIndex) ReleaseGrid(st.storageGridIndex);
        if (st.fluxGrid) free_matrix(st.fluxGrid, 1, nrows, 1, ncols);
        if (st.fluxGridIndex) ReleaseGrid(st.fluxGridIndex);
        st.storageGrid = st.fluxGrid = nullptr;
    }
}

// Keeps tracerStates at its size and empties each record instead, which lets a second call walk
// the same records without effect.
void teilmodellklasse::ReleaseTracers() {
    int firstError = 0;  // a failed final write of a statistic, raised after everything is freed
    for (size_t i = 1; i < tracerStates.size(); ++i) {
        tracerstate& st = tracerStates[i];
        if (st.storageGrid) free_matrix(st.storageGrid, 1, nrows, 1, ncols);
        if (st.storageGridIndex) ReleaseGrid(st.storageGridIndex);
        if (st.fluxGrid) free_matrix(st.fluxGrid, 1, nrows, 1, ncols);
        if (st.fluxGridIndex) ReleaseGrid(st.fluxGridIndex);
        st.storageGrid = st.fluxGrid = nullptr;
        st.storageGridIndex = st.fluxGridIndex = 0;
        // Swapping with an empty temporary gives the memory back, which clear() need not do.
        std::string().swap(st.gridFileName);
        if (st.statistic) {
            // Must come before the accumulators are freed below, since the statistic works on
            // them. An error is kept in firstError so that the remaining tracers are still
            // released.
            FinishStatistic(st.statistic, firstError);
        }
        std::string().swap(st.statisticFileName);
        std::vector<zonerecord>().swap(st.zoneAccumulators);
    }
    if (firstError) throw firstError;
}
