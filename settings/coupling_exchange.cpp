// Data side of the external coupling: the partner's grids read into the model's
// grids, and the model's grids and zone statistics written for the partner, summed,
// averaged or totalled over the steps between exchanges.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "framework/sigint_guard.h"
#include "framework/statisticdescriptor.h"
#include "settings/defaultini.h"
#include "framework/output_files.h"

namespace {

// Only a title longer than this is cut: one of 150 characters is written whole, one of 151 as its
// first 150 followed by "...".
constexpr size_t kTitleShown = 150;

// Moves from to a name that does not exist yet: an archive never replaces an older one.
bool renameNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE lets the kernel test for the target and rename in a single step, so no
    // other program can create the name in between. An existing target gives EEXIST, on which
    // ReadExternalGrids picks another name.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // These two codes mean that the flag or the call is not supported. Any other failure goes back
    // with errno untouched, since the caller decides by it.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // file systems without the flag: link and unlink never replace either
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

}  // namespace

// Handles the entries one after another: read, check, copy into the model, then archive or delete
// the file. The semaphore file goes last, so any error thrown before leaves it in place. The date
// arguments serve only the archive names. Failures leave as int codes, never through the return
// value.
int defaultini::ReadExternalGrids(long year, long month, long day, long hour) {
    for (couplingreadentry& e : coupling.reads) {
        gridtableentry& target = Entry(e.gridIndex);
        // Read into a grid of its own first: the target changes only when the whole
        // file was read and every value is a number.
        gridmatrix read = nullptr;
        try {
            ReadGrid(e.fileName, &read, e.fillCode, true, true, 0.0, true, true, false);
        } catch (int) {
            // An int already is an error code and keeps its value; the handlers below turn
            // everything else into ERR_COUPLING_READ.
            throw;
        } catch (const std::exception& x) {
            *msg << "FATAL: error reading external grid " << e.fileName << " (" << x.what() << ")" << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_READ);
        } catch (...) {
            *msg << "FATAL: error reading external grid " << e.fileName << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_READ);
        }
        // Frees the read grid at the end of each pass, also when one of the checks below throws.
        // The bounds are those of the full grid, 1 to nrows and 1 to ncols.
        struct owned {
            defaultini& self;
            gridmatrix g;
            ~owned() { self.free_matrix(g, 1, self.nrows, 1, self.ncols); }
        } guard{*this, read};
        // The reader takes cells without a finite number as nodata; from the partner
        // they mean a broken exchange.
        if (gridNonFinite.count > 0) {
            *msg << "FATAL: error reading external grid " << e.fileName << ": the value in row "
                 << gridNonFinite.row << ", column " << gridNonFinite.col << " is not a finite number"
                 << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_READ);
        }
        // The partner's cells have the range of the grid's quantity as a file's have.
        CheckGridCells(read, target.identifier, [&](int r, int c) {
            return valuesource{e.fileName, 0,
                               "external grid " + target.identifier + ", row " + std::to_string(r) + ", column " +
                                   std::to_string(c)};
        }, ERR_COUPLING_READ);
        // Only the rows the target holds are copied, and a row without memory is skipped. Columns
        // count from 1, hence the + 1 on both sides: with ncols = 4, 32 bytes go into cells 1 to
        // 4.
        for (long r = target.firstRow; r <= target.lastRow; ++r)
            if (r >= 1 && r <= nrows && target.grid && target.grid[r])
                std::memcpy(target.grid[r] + 1, read[r] + 1, sizeof(double) * static_cast<size_t>(ncols));
        RearmCtrlC();

        const std::string path = InputPath(e.fileName);
        // Code 1 archives the file, code 0 deletes it, and any other code leaves it where it is.
        if (e.renameCode == 1) {
            // The processor clock is only a starting number; uniqueness comes from the loop, which
            // counts up until a name is free.
            long count = static_cast<long>(std::clock());
            char name[1400];
            for (;;) {
                // For path "in/gw.grd", 7 March 2024, hour 5 and count 81234 this gives
                // "in/gw.grd_2024_03_07_05_81234".
                std::snprintf(name, sizeof name, "%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld", path.c_str(), year, month, day,
                              hour, count);
                if (renameNoReplace(path, name)) break;
                if (errno == EEXIST) {
                    ++count;  // an archive of the same hour and clock count exists already
                    continue;
                }
                *msg << "FATAL: error renaming external grid " << path << " nach " << name << " ("
                     << std::strerror(errno) << ")" << "[end-entry]";
                throw static_cast<int>(ERR_COUPLING_FILE);
            }
        } else if (e.renameCode == 0) {
            if (std::remove(path.c_str()) != 0) {
                *msg << "FATAL: error deleting external grid " << path << " (" << std::strerror(errno) << ")"
                     << "[end-entry]";
                throw static_cast<int>(ERR_COUPLING_FILE);
            }
        }
    }

    // The partner may still hold its semaphore file open: one more try after a moment.
    const std::string& semaphore = coupling.semaphoreFile;
    // A semaphore file that does not exist fails both tries too, so it must be present whenever
    // this method runs.
    if (std::remove(semaphore.c_str()) != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (std::remove(semaphore.c_str()) != 0) {
            *msg << "FATAL: error deleting semaphore file " << semaphore << " (" << std::strerror(errno) << ")"
                 << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_READ);
        }
    }
    return 0;
}

// Adds the current cells of the source grid to the entry's accumulation. A source cell that is
// nodata in one step is passed over, so 2, nodata, 3 sums to 5. A nodata cell in the accumulation
// itself stays nodata through later steps.
void defaultini::AccumulateGrid(couplingwriteentry& w) {
    const gridtableentry& source = Entry(w.gridIndex);
    const gridmatrix zones = Entry(1).grid;
    gridmatrix acc = w.accumulation;
    for (long r = std::max<long>(source.firstRow, 1); r <= std::min<long>(source.lastRow, nrows); ++r) {
        const double* src = source.grid ? source.grid[r] : nullptr;
        const double* region = mpiRegions ? mpiRegions[r] : nullptr;
        for (int c = std::max(RowFirst(static_cast<int>(r)), 1); c <= std::min(RowLast(static_cast<int>(r)), ncols);
             ++c) {
            // Without a region grid this process owns every cell; with one, only the cells holding
            // its rank. The others become nodata in the accumulation.
            const bool own = !mpiRegions || (region && region[c] == processRank);
            if (!zones || !zones[r] || zones[r][c] == nodata || !own || !src) {
                acc[r][c] = nodata;
            } else if (src[c] != nodata && acc[r][c] != nodata) {
                acc[r][c] += src[c];
            }
        }
    }
}

// Meant for a step without an exchange. WriteExternalOutput adds its own step, so calling both for
// the same step would count that step twice.
void defaultini::AccumulateExternalOutput() {
    for (couplingwriteentry& w : coupling.writes)
        if (w.code.Accumulates()) AccumulateGrid(w);
    for (couplingstatentry& s : coupling.stats) {
        statisticdescriptor* d = s.descriptor;
        // Values start at index 1, so fewer than two columns leave nothing to add.
        if (!s.code.Accumulates() || !d || d->columnCount < 2) continue;
        for (int64_t j = 1; j < d->columnCount; ++j) d->couplingAccumulator[j] += d->currentValues[j];
    }
    ++coupling.stepCounter;
}

// Counts and adds the current step before writing: after two calls of AccumulateExternalOutput,
// steps is 3 here. The day, month and year flags matter only to SumTotal grids.
void defaultini::WriteExternalOutput(long hour, long day, long month, long year, bool, bool dayChanged,
                                     bool monthChanged, bool yearChanged) {
    ++coupling.stepCounter;
    const int steps = coupling.stepCounter;

    for (couplingwriteentry& w : coupling.writes) {
        const gridtableentry& source = Entry(w.gridIndex);
        switch (w.code.mode) {
        case couplingwritemode::Sum:
        case couplingwritemode::SumTotal: {
            AccumulateGrid(w);
            WriteGrid(w.fileName, w.accumulation, writeAscii, writeDouble, writeNetcdf);
            if (w.code.mode != couplingwritemode::SumTotal) break;
            // The name is split so that the prefix lands before the file name and not before the
            // directory: "out/q.grd" becomes "out/SumTotal_EndOf_Day_2024_03_07_q.grd".
            const size_t slash = w.fileName.find_last_of('/');
            const std::string dir = slash == std::string::npos ? std::string() : w.fileName.substr(0, slash + 1);
            const std::string base = slash == std::string::npos ? w.fileName : w.fileName.substr(slash + 1);
            char name[2600];
            // The period files hold the running total at that moment, not the sum of the day,
            // month or year alone, because a SumTotal grid is not reset here.
            if (w.code.dayFiles && dayChanged) {
                std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Day_%.04ld_%.02ld_%.02ld_%s", dir.c_str(), year,
                              month, day, base.c_str());
                WriteGrid(name, w.accumulation, writeAscii, writeDouble, writeNetcdf);
            }
            if (w.code.monthFiles && monthChanged) {
                std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Month_%.04ld_%.02ld_%s", dir.c_str(), year, month,
                              base.c_str());
                WriteGrid(name, w.accumulation, writeAscii, writeDouble, writeNetcdf);
            }
            if (w.code.yearFiles && yearChanged) {
                std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Year_%.04ld_%s", dir.c_str(), year, base.c_str());
                WriteGrid(name, w.accumulation, writeAscii, writeDouble, writeNetcdf);
            }
            break;
        }
        case couplingwritemode::Mean: {
            AccumulateGrid(w);
            gridmatrix acc = w.accumulation;
            // Divides in place, which is possible because the accumulation is reset after writing.
            // Nodata cells are left out, as dividing the marker would turn it into an ordinary
            // number.
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    if (acc[r][c] != nodata) acc[r][c] /= steps;
            WriteGrid(w.fileName, acc, writeAscii, writeDouble, writeNetcdf);
            break;
        }
        case couplingwritemode::Current:
            WriteGrid(w.fileName, source.grid, writeAscii, writeDouble, writeNetcdf);
            break;
        }
        // SumTotal is left out so that its sum runs on across exchanges; Current accumulates
        // nothing.
        if (w.code.mode == couplingwritemode::Sum || w.code.mode == couplingwritemode::Mean)
            ResetAccumulation(w.accumulation);
    }

    for (couplingstatentry& s : coupling.stats) {
        statisticdescriptor* d = s.descriptor;
        if (!d) continue;
        std::ostringstream out;
        char line[96];
        std::snprintf(line, sizeof line, "date: %04ld-%02ld-%02ld\nhour: %02ldh\n", year, month, day, hour);
        out << line;
        // A std::string must not be built from a null pointer, so a missing title becomes an empty
        // one.
        const std::string title = d->title ? d->title : "";
        if (title.size() > kTitleShown) out << title.substr(0, kTitleShown) << "...";
        else out << title;
        out << "; " << Zones().count << " zones\n";
        double average = 0;
        for (int64_t j = 1; j < d->columnCount; ++j) {
            double value = d->currentValues[j];
            // A reference, so that the cases below change the stored sum and not a copy.
            double& acc = d->couplingAccumulator[j];
            // With a stored 7, a current 2 and 3 steps, Sum writes 9 and clears the store,
            // SumTotal writes 9 and stores 9, Mean writes 3 and clears, and Current writes 2.
            switch (s.code.mode) {
            case couplingwritemode::Sum:
                value += acc;
                acc = 0;
                break;
            case couplingwritemode::SumTotal:
                value += acc;
                acc = value;
                break;
            case couplingwritemode::Mean:
                value = (value + acc) / steps;
                acc = 0;
                break;
            case couplingwritemode::Current:
                break;
            }
            // Weighted by share and not divided afterwards: shares 0.25 and 0.75 with values 4 and
            // 8 give 7. It is a true mean only if the shares add up to 1.
            average += d->shares[j] * value;
            out << d->codes[j] << '\t' << value << '\n';
        }
        out << "average\t" << average << '\n';

        const std::string text = out.str();
        FILE* f = OpenOutputFile(s.fileName, "w", "exchange file", msg);
        // An empty text means success. errno is consulted only when the file could not be opened,
        // directly after that call.
        const std::string failure = f ? WriteAndClose(f, text) : SystemReason(errno);
        if (!f || !failure.empty()) {
            *msg << "FATAL: error writing the coupling statistics file " << s.fileName << failure << "[end-entry]";
            throw static_cast<int>(ERR_COUPLING_STATISTIC_FILE);
        }
    }
    // Starts the next interval for the Mean divisor. It comes after both loops, so an error thrown
    // on the way leaves the count standing.
    coupling.stepCounter = 0;
}
