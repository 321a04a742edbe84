// Timed output of registered grids and stacks: the write schedule of the
// writecode, dated names, period sums and means, extremes over the run and the
// vegetation-period grid; output never replaces a file the run read.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/modelobject.h"
#include "framework/ncgridwriter.h"
#include "framework/output_files.h"
#include "framework/parallel_rows.h"

namespace {

std::string Format(const char* format, ...) {
    char buf[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return n > 0 ? std::string(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1))) : std::string();
}

// dir + base + suffix, where dir is name up to and including its last '/', and base
// is the last path component up to its first '.' after the first character (the
// whole component when it has none), cut to at most maxBase characters.
std::string DerivedName(const std::string& name, size_t maxBase, const std::string& suffix) {
    const size_t slash = name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.find('.', start + 1);
    size_t baseLength = (dot == std::string::npos ? name.size() : dot) - start;
    baseLength = std::min(baseLength, maxBase);
    return name.substr(0, start) + name.substr(start, baseLength) + suffix;
}

std::string LastComponent(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Absolute, normalised form of a path, so that two spellings of one file compare equal.
std::string NormalisedPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : canonical.string();
}

constexpr size_t kWholeBase = std::string::npos;

}  // namespace

// ---------------------------------------------------------------- dates

bool modelobject::IsDayEnd() const { return currentDate[0] + static_cast<long>(hourShift) == 24; }

bool modelobject::IsMonthEnd() const {
    return IsDayEnd() && currentDate[1] == DaysInMonth(currentDate[2], currentDate[3]);
}

bool modelobject::IsYearEnd() const { return IsDayEnd() && currentDate[2] == 12 && currentDate[1] == 31; }

bool modelobject::IsRunEnd() const {
    return timekey(currentDate[3], currentDate[2], currentDate[1], currentDate[0]) >= endTimekey;
}

// ---------------------------------------------------------------- input protection

void modelobject::NoteInputFile(const std::string& path) {
    if (gridTable) gridTable->inputFiles.insert(NormalisedPath(path));
    ::NoteInputFile(path, "grid");
}

bool modelobject::WasReadAsInput(const std::string& name) const {
    return gridTable && gridTable->inputFiles.count(NormalisedPath(InputPath(name))) > 0;
}

std::string modelobject::SafeOutputName(const std::string& name, const std::string& identifier, bool netcdf) {
    if (!gridTable || (gridTable->inputFiles.empty() && !runfiles::Active())) return name;
    auto written = [&](const std::string& n) { return netcdf ? NcFileName(OutputPath(n)) : OutputPath(n); };
    auto isInput = [&](const std::string& n) {
        const std::string path = NormalisedPath(written(n));
        // A file read as start state is written again under its own name, whole.
        if (IsStateInputFile(path)) return false;
        return gridTable->inputFiles.count(path) > 0 || IsPlainInputFile(path);
    };
    if (!isInput(name)) return name;
    // The input as the run read it: its name and kind when the run's file registry
    // knows it, else the normalised path under which the grid table noted it.
    const std::string outputPath = written(name);
    std::string input = "the file " + NormalisedPath(outputPath);
    if (const runfiles* files = runfiles::Active())
        if (const runfiles::inputfile* in = files->FindInput(outputPath)) input = "the " + in->kind + " " + in->path;
    // The output directory takes the file under its own name; when that is an input
    // file as well (the output directory is the input file's folder), ".out" follows.
    std::string target = LastComponent(name);
    const bool appended = isInput(target);
    while (isInput(target)) target += ".out";
    if (gridTable->redirectedOutputs.insert(name).second)
        *msg << "WARNING: the output of grid " << identifier << " under " << outputPath << " would overwrite "
             << input << ", which this run has read; it is written to " << written(target) << " instead"
             << (appended ? " (\".out\" appended: " + written(LastComponent(name)) + " is an input of this run too)"
                          : std::string(" (its file name in the output folder)"))
             << "[end-entry]";
    return target;
}

// ---------------------------------------------------------------- claims

void modelobject::releaseTimedOutputs(gridtableentry& e) {
    for (const std::string& path : e.claimedOutputs) ReleaseOutputFile(path, e.claimOwner);
    e.claimedOutputs.clear();
    e.claimOwner.clear();
}

void modelobject::claimTimedOutputs(gridtableentry& e, const std::string& fileName, gridmatrix grid,
                                    gridstack stack, const std::string& identifier, int code) {
    releaseTimedOutputs(e);
    if (!runfiles::Active()) return;
    // The digits and names as RegisterGrid sets them: the grid goes out under the output
    // name (the file name unless one was given before), stacks and period files under
    // the file name. Dates stand in the patterns of dated and period names: two entries
    // collide when their patterns do, whatever the dates.
    const int units = code % 10, tens = (code % 100) / 10, hundreds = (code % 1000) / 100,
              thousands = (code % 10000) / 1000;
    const std::string& outputName = e.ownsOutputName ? e.outputName : fileName;
    std::vector<std::string> names;
    if (grid) {
        if (units >= 1 && units <= 8) names.push_back(outputName);
        if (units == 2 || (units >= 5 && units <= 7))
            names.push_back(DerivedName(outputName, kWholeBase, "_<YYYYMMDD>.<HHH>"));
        if (units == 8) names.push_back(outputName + ".filled");
        if (hundreds == 1 || hundreds == 3) names.push_back(DerivedName(fileName, kWholeBase, ".min"));
        if (hundreds == 2 || hundreds == 3) names.push_back(DerivedName(fileName, kWholeBase, ".max"));
        static const char* const periods[9] = {"",          ".sum",        "_<YY>00.sum",        "_<YYMM>.sum",
                                               "_<YYMM>.<DD>s", ".mit", "_<YY>00.mit", "_<YYMM>.mit",
                                               "_<YYMM>.<DD>m"};
        if (tens >= 1 && tens <= 8) names.push_back(DerivedName(fileName, kWholeBase, periods[tens]));
        if (thousands)
            names.push_back(
                DerivedName(fileName, kWholeBase, thousands == 2 ? "_<YYYY>_vegper.mit" : "_<YYYY>_vegper.sum"));
    }
    if (stack) {
        if ((units >= 1 && units <= 5) || (e.stackEndAsGrid && units >= 6 && units <= 8)) names.push_back(fileName);
        if (units == 2 || units == 5) names.push_back(DerivedName(fileName, 4, "_<YYYYMMDD>.<HHH>"));
    }
    if (names.empty()) return;
    // Module objects are named after their sections; the settings object's grids by
    // their identifiers alone. A module's storage grids of one tracer are one output:
    // surface routing without the silting-up model stands in for that model's grid of
    // the tracer under the tracer's storage file and grid code.
    static const std::string tracerStorage = "concstor_tracer_";
    if (identifier.compare(0, tracerStorage.size(), tracerStorage) == 0) {
        const size_t from = tracerStorage.size(), end = identifier.find('_', from);
        e.claimOwner = "the storage grid of tracer " + identifier.substr(from, end - from) + " in [" + ModuleName + "]";
    } else {
        e.claimOwner = std::strcmp(ModuleName, "defaults") == 0 ? "the grid " + identifier
                                                                : identifier + " in [" + ModuleName + "]";
    }
    for (const std::string& name : names) {
        const std::string path = OutputPath(name);
        if (std::find(e.claimedOutputs.begin(), e.claimedOutputs.end(), path) != e.claimedOutputs.end()) continue;
        ClaimOutputFile(path, stack && !grid ? "result stack" : "result grid", e.claimOwner, msg, false);
        e.claimedOutputs.push_back(path);
    }
}

// ---------------------------------------------------------------- grids

void modelobject::ProcessGridOutput(int i, int regionFlag, int suppressPeriods) {
    TimedGridOutput(i, regionFlag, suppressPeriods, false);
}

void modelobject::TimedGridOutput(int i, int regionFlag, int suppressPeriods, bool runEndOnly) {
    if (!gridTable || i < 1 || i > GRIDTABLE_LAST + 1) return;
    gridtableentry& e = gridTable->entries[i];
    if (!e.units && !e.tens && !e.minFlag && !e.maxFlag && !e.thousands) return;
    if (!e.grid) return;
    if (!runEndOnly) {
        e.stepCount += 1;
        RecordOutputCall(e.lastGridOutput, regionFlag, suppressPeriods);
    }

    const double nd = nodata;
    const gridmatrix zone = gridTable->entries[1].grid;
    if (regionFlag && !mpiRegions) {
        if (int k = GetGridIndex("MPIRegions", false)) mpiRegions = gridTable->entries[k].grid;
    }
    const gridmatrix region = regionFlag ? mpiRegions : nullptr;
    const double rank = static_cast<double>(processRank);
    const long stride = static_cast<long>(e.companionCols) + 1;
    const int cols = std::min(ncols, e.companionCols > 0 ? e.companionCols : ncols);

    // Valid columns of row r, and whether the zone and region rows let any cell be active.
    struct rowview {
        int first, last;
        const double* zr;
        const double* rg;
        bool any;
    };
    auto rowView = [&](long r) {
        rowview v{std::max(1, RowFirst(static_cast<int>(r))), std::min(cols, RowLast(static_cast<int>(r))),
                  zone ? zone[r] : nullptr, region ? region[r] : nullptr, true};
        if ((zone && !v.zr) || (region && !v.rg)) v.any = false;
        return v;
    };
    auto active = [&](const rowview& v, int c) {
        return v.any && (!v.zr || v.zr[c] > nd) && (!v.rg || v.rg[c] == rank);
    };

    // Vegetation-period grids of the entry's layer, looked up once.
    if (e.thousands && !e.vegStart) {
        std::string layer = "1";
        const size_t at = e.outputName.find("_Layer_");
        if (at != std::string::npos) {
            const size_t from = at + 7;
            const size_t dot = e.outputName.find('.', from);
            layer = e.outputName.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        }
        const int start = GetGridIndexOrFail(("VegetationStart" + layer).c_str());
        const int stop = GetGridIndexOrFail(("VegetationStop" + layer).c_str());
        const int duration = GetGridIndexOrFail(("VegetationDuration" + layer).c_str());
        e.vegStart = gridTable->entries[start].grid;
        e.vegStop = gridTable->entries[stop].grid;
        e.vegDuration = gridTable->entries[duration].grid;
    }

    // One pass over the active cells: stack refresh, sum, extremes, vegetation period.
    // Nodata values are left out of every accumulation; the counts tell which cells
    // received a valid value.
    const bool sum = e.tens != 0 && e.sumGrid;
    const bool starting = !e.extremesStarted;
    const bool minimum = e.minFlag && e.minGrid, maximum = e.maxFlag && e.maxGrid;
    const bool veg = e.thousands && e.vegGrid && e.vegStart && e.vegStop;
    const bool refresh = e.stack && !e.stackCopyOff && (e.tens || e.minFlag || e.maxFlag);
    // At the end after a computed step, the step's values are in every sum and extreme.
    if (!runEndOnly && (sum || minimum || maximum || veg || refresh)) {
        // Every cell is accumulated on its own, so rows can go to different threads, as
        // many as a light loop over the grid's cells repays.
        const int threads = LoopThreads(static_cast<double>(e.lastRow - e.firstRow + 1) * cols);
        const rowchunks chunks = RowChunks(e.firstRow, e.lastRow, cols);
        const long count = chunks.Count();
#pragma omp parallel for schedule(runtime) num_threads(threads) if (threads > 1)
        for (long chunk = 0; chunk < count; ++chunk)
        for (long r = chunks.Begin(chunk); r <= chunks.End(chunk); ++r) {
            const rowview v = rowView(r);
            if (v.last < v.first) continue;
            double* g = e.grid[r];
            const long offset = (r - e.firstRow) * stride;
            double* s = sum ? e.sumGrid[r] : nullptr;
            int32_t* sn = sum ? e.sumCount.data() + offset : nullptr;
            double* mn = minimum ? e.minGrid[r] : nullptr;
            double* mx = maximum ? e.maxGrid[r] : nullptr;
            double* vg = veg ? e.vegGrid[r] : nullptr;
            int32_t* vn = veg ? e.vegCount.data() + offset : nullptr;
            const double* vs = veg ? e.vegStart[r] : nullptr;
            const double* ve = veg ? e.vegStop[r] : nullptr;
            double* const* st = refresh ? e.stack[r] : nullptr;
            // The step's water of a flux computed in sub-steps goes into the sums and the
            // extremes, so that a period's mean lies between its extremes.
            const double* w = e.stepWater && (s || vg || mn || mx) ? e.stepWater[r] : nullptr;
            if (!g) {
                // A row the module does not hold has no values.
                for (int c = v.first; c <= v.last; ++c) {
                    if (s && !active(v, c)) s[c] = nd;
                    if (starting && mn) mn[c] = nd;
                    if (starting && mx) mx[c] = nd;
                }
                continue;
            }
            for (int c = v.first; c <= v.last; ++c) {
                if (!active(v, c)) {
                    if (s) s[c] = nd;
                    if (starting) {
                        if (mn) mn[c] = nd;
                        if (mx) mx[c] = nd;
                    }
                    continue;
                }
                if (st && st[c]) g[c] = st[c][1];
                const double x = g[c];
                const bool valid = x != nd;
                const double xs = w ? w[c] : x;
                const bool validSum = w ? xs != nd : valid;
                if (s && validSum) {
                    s[c] = sn[c] ? s[c] + xs : xs;
                    ++sn[c];
                }
                if (starting) {
                    // nodata here means no value yet
                    if (mn) mn[c] = xs;
                    if (mx) mx[c] = xs;
                } else if (validSum) {
                    if (mn && (mn[c] == nd || xs < mn[c])) mn[c] = xs;
                    if (mx && (mx[c] == nd || xs > mx[c])) mx[c] = xs;
                }
                if (vg && validSum && vs && ve && vs[c] >= 0 && ve[c] <= 0) {
                    vg[c] = vn[c] ? vg[c] + xs : xs;
                    ++vn[c];
                }
            }
        }
        if (minimum || maximum) e.extremesStarted = 1;
    }

    // Vegetation-period output and reset, on the requests of the land-use update.
    if (!runEndOnly && e.thousands && e.vegGrid) {
        if (e.writeRequest == 1) {
            e.writeRequest = 0;
            const gridmatrix duration = e.vegDuration;
            for (long r = e.firstRow; r <= e.lastRow; ++r) {
                const rowview v = rowView(r);
                double* vg = e.vegGrid[r];
                const int32_t* vn = e.vegCount.data() + (r - e.firstRow) * stride;
                const double* d = duration ? duration[r] : nullptr;
                for (int c = v.first; c <= v.last; ++c) {
                    if (!active(v, c) || vn[c] == 0) {
                        vg[c] = nd;
                    } else if (e.thousands == 2) {
                        // a duration of zero or less has no mean
                        vg[c] = (d && d[c] > 0 && d[c] != nd) ? vg[c] / d[c] : nd;
                    }
                }
            }
            const std::string name =
                DerivedName(e.vegFileName, kWholeBase,
                            Format(e.thousands == 2 ? "_%04ld_vegper.mit" : "_%04ld_vegper.sum", currentDate[3] % 100));
            WriteGridMasked(SafeOutputName(name, e.identifier, writeNetcdf), e.vegGrid, writeAscii, writeDouble,
                            writeNetcdf);
        }
        if (e.resetRequest == 1) {
            for (long r = e.firstRow; r <= e.lastRow; ++r) {
                const rowview v = rowView(r);
                double* vg = e.vegGrid[r];
                int32_t* vn = e.vegCount.data() + (r - e.firstRow) * stride;
                for (int c = v.first; c <= v.last; ++c) {
                    vg[c] = active(v, c) ? 0.0 : nd;
                    vn[c] = 0;
                }
            }
            e.resetRequest = 0;
        }
    }

    // The grid itself.
    const bool runEnd = runEndOnly || IsRunEnd();
    bool due = false;
    switch (e.units) {
    case 1: case 2: case 8: due = true; break;
    case 3: due = runEnd; break;
    case 4: case 5: due = IsDayEnd(); break;
    case 6: due = IsMonthEnd(); break;
    case 7: due = IsYearEnd(); break;
    default: break;
    }
    // A start state a restart reads, written under a dated name per day, month or year,
    // gives the run's end state under its own name at the last step whether or not its
    // period ends there: a run that ends inside a month keeps its monthly maps and leaves
    // the state a restart reads. Other grids get their own name at the last step only
    // where their period ends there (below).
    const bool periodEndState = runEnd && e.units >= 5 && e.units <= 7 && e.restartState;
    if ((due || periodEndState) && runEndOnly) {
        // Only the end state under the grid's own name is new: a netCDF file already
        // holding the step under that name would get it twice.
        if (!(writeNetcdf && (e.units == 1 || e.units == 4)))
            WriteGrid(SafeOutputName(e.outputName, e.identifier, writeNetcdf), e.grid, writeAscii, writeDouble,
                      writeNetcdf, true);
    } else if (periodEndState && !due) {
        WriteGrid(SafeOutputName(e.outputName, e.identifier, writeNetcdf), e.grid, writeAscii, writeDouble,
                  writeNetcdf, true);
    } else if (due) {
        std::string name;
        if (e.units == 1 || e.units == 3 || e.units == 4) name = e.outputName;
        else if (e.units == 8) name = e.outputName + ".filled";
        else name = DatedName(e, e.outputName, kWholeBase);
        // At the last step the grid under its own name is the run's end state.
        const bool ownName = e.units == 1 || e.units == 3 || e.units == 4;
        WriteGrid(SafeOutputName(name, e.identifier, writeNetcdf), e.grid, writeAscii, writeDouble, writeNetcdf,
                  runEnd && ownName);
        if (runEnd && !ownName)
            WriteGrid(SafeOutputName(e.outputName, e.identifier, writeNetcdf), e.grid, writeAscii, writeDouble,
                      writeNetcdf, true);
    }
    if (suppressPeriods) return;

    // Extremes over the run.
    if (runEnd) {
        if (minimum)
            WriteGridMasked(SafeOutputName(DerivedName(e.minFileName, kWholeBase, ".min"), e.identifier, writeNetcdf),
                            e.minGrid, writeAscii, writeDouble, writeNetcdf);
        if (maximum)
            WriteGridMasked(SafeOutputName(DerivedName(e.maxFileName, kWholeBase, ".max"), e.identifier, writeNetcdf),
                            e.maxGrid, writeAscii, writeDouble, writeNetcdf);
    }

    // Period sum or mean.
    if (!sum || e.tens == 9) return;
    const long yy = currentDate[3] % 100, mm = currentDate[2], dd = currentDate[1];
    const bool mean = e.tens >= 5;
    bool ends = false;
    std::string suffix;
    switch (e.tens) {
    case 1: case 5:
        ends = runEnd;
        suffix = mean ? ".mit" : ".sum";
        break;
    case 2: case 6:
        ends = !runEndOnly && IsYearEnd();
        suffix = Format(mean ? "_%02ld00.mit" : "_%02ld00.sum", yy);
        break;
    case 3: case 7:
        ends = !runEndOnly && IsMonthEnd();
        suffix = Format(mean ? "_%02ld%02ld.mit" : "_%02ld%02ld.sum", yy, mm);
        break;
    default:
        ends = !runEndOnly && IsDayEnd();
        suffix = Format(mean ? "_%02ld%02ld.%02ldm" : "_%02ld%02ld.%02lds", yy, mm, dd);
        break;
    }
    if (!ends) return;
    for (long r = e.firstRow; r <= e.lastRow; ++r) {
        const rowview v = rowView(r);
        double* s = e.sumGrid[r];
        const int32_t* sn = e.sumCount.data() + (r - e.firstRow) * stride;
        for (int c = v.first; c <= v.last; ++c) {
            if (!active(v, c) || sn[c] == 0) s[c] = nd;
            else if (mean) s[c] /= sn[c];
        }
    }
    WriteGridMasked(SafeOutputName(DerivedName(e.sumFileName, kWholeBase, suffix), e.identifier, writeNetcdf),
                    e.sumGrid, writeAscii, writeDouble, writeNetcdf);
    e.stepCount = 0;
    for (long r = e.firstRow; r <= e.lastRow; ++r) {
        const rowview v = rowView(r);
        double* s = e.sumGrid[r];
        int32_t* sn = e.sumCount.data() + (r - e.firstRow) * stride;
        for (int c = v.first; c <= v.last; ++c) {
            if (active(v, c)) s[c] = 0.0;
            sn[c] = 0;
        }
    }
}

// Dated name of an output of entry e at the current date; a second output at the
// same date carries the repeat count.
std::string modelobject::DatedName(gridtableentry& e, const std::string& source, size_t maxBase) {
    const long y = currentDate[3], m = currentDate[2], d = currentDate[1], h = currentDate[0];
    std::string suffix = Format("_%04ld%02ld%02ld.%03ld", y, m, d, h);
    const long now[4] = {y, m, d, h};
    if (std::equal(now, now + 4, e.lastOutputDate)) {
        ++e.repeatCount;
        suffix += Format("_%.03ld", e.repeatCount);
    } else {
        e.repeatCount = 0;
    }
    std::copy(now, now + 4, e.lastOutputDate);
    return DerivedName(source, maxBase, suffix);
}

// ---------------------------------------------------------------- stacks

void modelobject::WriteOutputStack(int i) { TimedStackOutput(i, false); }

void modelobject::TimedStackOutput(int i, bool runEndOnly) {
    if (!gridTable || i < 1 || i > GRIDTABLE_LAST + 1) return;
    gridtableentry& e = gridTable->entries[i];
    if (!e.units && !e.tens) return;
    if (!e.stack) return;
    if (!runEndOnly) RecordOutputCall(e.lastStackOutput, 1, 0);
    const bool runEnd = runEndOnly || IsRunEnd();
    bool due = false;
    switch (e.units) {
    case 1: case 2: due = true; break;
    case 3: due = runEnd; break;
    case 4: case 5: due = IsDayEnd(); break;
    default: break;
    }
    // A start state a restart reads, written under a dated name per day, gives the run's
    // end state under its own name at the last step, whether or not the day ends there
    // (as grids do); so does a stack written by its grid's writecode where that code
    // writes the grid's end state but no stack (units 6, 7, 8: a tracer's monthly maps
    // keep the soil's stack as state).
    const bool endState =
        runEnd && ((e.restartState && e.units == 5) || (e.stackEndAsGrid && e.units >= 6 && e.units <= 8));
    if (!due && !endState) return;
    if (runEndOnly || !due) {
        if (!(writeNetcdf && (e.units == 1 || e.units == 4)))
            WriteStack(SafeOutputName(e.fileName, e.identifier, writeNetcdf), e.stack, e.stackLevels, writeAscii,
                       writeDouble, writeNetcdf, true);
        return;
    }
    const bool dated = e.units == 2 || e.units == 5;
    const std::string name = dated ? DatedName(e, e.fileName, 4) : e.fileName;
    // At the last step the stack under its own name is the run's end state.
    WriteStack(SafeOutputName(name, e.identifier, writeNetcdf), e.stack, e.stackLevels, writeAscii, writeDouble,
               writeNetcdf, runEnd && !dated);
    if (dated && runEnd)
        WriteStack(SafeOutputName(e.fileName, e.identifier, writeNetcdf), e.stack, e.stackLevels, writeAscii,
                   writeDouble, writeNetcdf, true);
}

// ---------------------------------------------------------------- the end after a computed step

void modelobject::RecordOutputCall(timedoutputcall& call, int regionFlag, int suppressPeriods) {
    call.by = this;
    call.step = gridTable->outputStep;
    std::copy(currentDate, currentDate + 4, call.date);
    call.regionFlag = regionFlag;
    call.suppressPeriods = suppressPeriods;
}

void modelobject::WriteRunEndOfLastStep(gridtable& table) {
    const long step = table.outputStep;
    if (step < 1) return;
    // Each call as its object made it, at that object's date of the step.
    auto asAtTheStep = [](const timedoutputcall& call, auto&& write) {
        modelobject* o = call.by;
        long saved[4];
        std::copy(o->currentDate, o->currentDate + 4, saved);
        std::copy(call.date, call.date + 4, o->currentDate);
        struct restore {
            modelobject* o;
            const long* saved;
            ~restore() { std::copy(saved, saved + 4, o->currentDate); }
        } guard{o, saved};
        write(o);
    };
    for (int i = 1; i <= std::min(GRIDTABLE_LAST + 1, GRIDTABLE_SIZE - 1); ++i) {
        gridtableentry& e = table.entries[i];
        const timedoutputcall grid = e.lastGridOutput, stack = e.lastStackOutput;
        if (grid.by && grid.step == step)
            asAtTheStep(grid, [&](modelobject* o) { o->TimedGridOutput(i, grid.regionFlag, grid.suppressPeriods, true); });
        if (stack.by && stack.step == step)
            asAtTheStep(stack, [&](modelobject* o) { o->TimedStackOutput(i, true); });
    }
}
