// Stack writer of the model object: levels 0..n of every cell as an ASCII stack, a
// binary stack (float32/float64) or n + 1 netCDF time steps.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "framework/sigint_guard.h"
#include "framework/gridfile_io.h"
#include "framework/modelobject.h"
#include "framework/ncgridwriter.h"
#include "framework/output_files.h"
#include "framework/parallel_rows.h"

using namespace gridfile;

// The netCDF branch writes all levels and returns; the ASCII and binary branches share the
// temporary file, its guard and the checked close at the end. Where present, stack[r][c] must hold
// n + 1 values, with rows and columns counted from 1 and levels from 0.
void modelobject::WriteStack(const std::string& name, gridstack stack, long n, bool ascii, bool dbl,
                             bool netcdf, bool endState) {
    SigintGuard sigint(SigintGuard::Rearm);
    const std::string path = OutputPath(name);
    gridHeader.SetGeometry(ncols, nrows, xllcorner, yllcorner, cellsize, nodata);
    // The header holds the highest level index, not the count: n = 3 is written as 3 and stands
    // for 4 values per cell. ReadStack adds the 1 again.
    gridHeader[gridheader::LEVELS] = static_cast<double>(n);
    // A negative n gives no levels at all, so a file then consists of its header only. Without the
    // test the cast would wrap to a huge count.
    const size_t levels = n >= 0 ? static_cast<size_t>(n) + 1 : 0;
    // A missing stack or row gives a null pointer, as does a null cell, and all branches write
    // nodata for such cells.
    auto cell = [&](int r, int c) -> const double* { return stack && stack[r] ? stack[r][c] : nullptr; };

    // netCDF: level k becomes the (k+1)-th new time step of the variable.
    if (netcdf) {
        ncgridwriter& w = PrepareNcWriter();
        const size_t cells = static_cast<size_t>(nrows) * static_cast<size_t>(ncols);
        std::vector<double> d(dbl ? cells : 0);
        std::vector<float> f(dbl ? 0 : cells);
        for (size_t k = 0; k < levels; ++k) {
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    const double* v = cell(r, c);
                    const double x = v ? v[k] : nodata;
                    // The grid is laid out column after column, with the rows of a column
                    // together: with nrows = 3, row 2 of column 2 goes to index 1 * 3 + 1 = 4.
                    const size_t i = static_cast<size_t>(c - 1) * static_cast<size_t>(nrows) + (r - 1);
                    if (dbl)
                        d[i] = x;
                    else
                        f[i] = static_cast<float>(x);
                }
            w.WriteNcGrid(dbl, d.data(), f.data(), NcFileName(path), NcVariableName(path), nodata, nrows, ncols);
        }
        NoteWrittenFile(NcFileName(path), DateKey(currentDate[3], currentDate[2], currentDate[1], currentDate[0]));
        return;
    }

    CheckOutputFile(path, "stack", true, msg);
    // A state file (read as the run's start state, or its end state) replaces the file
    // before only together with the run's other state files, at its end.
    const std::string staged = StagedStatePath(path, endState);
    const std::string temp = staged.empty() ? path + kPartSuffix : staged;
    FILE* raw = std::fopen(temp.c_str(), ascii ? "wt" : "wb");
    if (!raw) {
        // errno is copied before the message is built, since the output calls may change it.
        const int error = errno;
        *msg << "FATAL: error opening " << path << SystemReason(error) << "[end-entry]";
        throw 26;
    }
    // The guard is declared before f, so on an exception f is destroyed first. It gets the final
    // name only for an ordinary file; a staged state file gets an empty one, as it has to wait for
    // the others.
    partialfile guard(temp, staged.empty() ? path : std::string());
    fileptr f(raw);
    UseLargeBuffer(raw);

    if (ascii) {
        // The order must follow the indices of gridHeader, because ReadStack assigns the numbers
        // by position and ignores the key words. The first key must begin with "stack", by which
        // ReadStack recognises the ASCII form.
        static const char* const keys[gridheader::size] = {"stack_ncols", "nrows", "xll", "yll",     "cs",
                                                           "nodata",      "cnt",   "min", "max",     "sum",
                                                           "average",     "numlevels"};
        std::string head;
        for (int i = 0; i < gridheader::size; ++i)
            head += std::string(keys[i]) + "\t" + ExactText(gridHeader[i]) + "\n";
        if (std::fwrite(head.data(), 1, head.size(), raw) != head.size()) WriteError(path, ERR_WRITE, errno);
        // Formatting the numbers takes most of the time. On one thread one line is
        // formatted and written after the other; on more, blocks of rows are formatted
        // on the threads, a line each, and then written in row order.
        const size_t lineChars = static_cast<size_t>(ncols) * levels * (kNumberChars + 1) + 1;
        const long rowWork = static_cast<long>(static_cast<size_t>(ncols) * levels);
        const bool threaded = LoopThreads(static_cast<double>(nrows) * static_cast<double>(rowWork)) > 1;
        const int block = threaded ? std::max(1, std::min(nrows, 32)) : 1;
        std::vector<std::vector<char>> lines(static_cast<size_t>(block));
        std::vector<size_t> lengths(static_cast<size_t>(block));
        // Each call touches only the line and length of its own slot, so rows of one block can be
        // formatted at the same time without a lock, provided their slots differ.
        auto format = [&](int r, size_t slot) {
            std::vector<char>& line = lines[slot];
            line.resize(lineChars);
            char* p = line.data();
            for (int c = 1; c <= ncols; ++c) {
                const double* v = cell(r, c);
                for (size_t k = 0; k < levels; ++k) {
                    const double x = v ? v[k] : nodata;
                    p = dbl ? FormatExact(p, x) : FormatG(p, x);
                    *p++ = '\n';
                }
            }
            lengths[slot] = static_cast<size_t>(p - line.data());
        };
        // With threads and nrows = 70 the blocks are rows 1-32, 33-64 and 65-70. Only one block of
        // text is held in memory, and its buffers are used again for the next.
        for (int first = 1; first <= nrows; first += block) {
            const int last = std::min(nrows, first + block - 1);
            if (threaded)
                ParallelRows(first, last, rowWork, [&](int r) { format(r, static_cast<size_t>(r - first)); });
            else
                format(first, 0);
            for (int r = first; r <= last; ++r) {
                const size_t slot = static_cast<size_t>(r - first);
                if (std::fwrite(lines[slot].data(), 1, lengths[slot], raw) != lengths[slot])
                    WriteError(path, ERR_WRITE, errno);
            }
        }
    } else {
        // Header, then per row the n + 1 values of every cell, level 0 first.
        const size_t rowValues = static_cast<size_t>(ncols) * levels;
        // The same buffer first carries the header, so it needs room for that even when a row is
        // shorter: 2 columns of 3 levels are 6 values against 12 in the header.
        std::vector<double> d(dbl ? std::max<size_t>(rowValues, gridheader::size) : 0);
        std::vector<float> fl(dbl ? 0 : std::max<size_t>(rowValues, gridheader::size));
        auto put = [&](size_t count) {
            size_t written = dbl ? std::fwrite(d.data(), sizeof(double), count, raw)
                                 : std::fwrite(fl.data(), sizeof(float), count, raw);
            if (written != count) WriteError(path, ERR_WRITE, errno);
        };
        // The header is written in the same number type as the values; ReadStack tells the binary
        // forms apart by reading the nodata entry as each type.
        for (int i = 0; i < gridheader::size; ++i) {
            if (dbl)
                d[i] = gridHeader[i];
            else
                fl[i] = static_cast<float>(gridHeader[i]);
        }
        put(gridheader::size);
        for (int r = 1; r <= nrows; ++r) {
            // i runs on over the whole row, so a value lies at (c - 1) * levels + k: with 3
            // levels, level 1 of column 2 is at index 4. ReadStack reads a row back as one block
            // in this order.
            size_t i = 0;
            for (int c = 1; c <= ncols; ++c) {
                const double* v = cell(r, c);
                for (size_t k = 0; k < levels; ++k, ++i) {
                    const double x = v ? v[k] : nodata;
                    if (dbl)
                        d[i] = x;
                    else
                        fl[i] = static_cast<float>(x);
                }
            }
            if (rowValues > 0) put(rowValues);
        }
    }
    // Buffered data may reach the disk only on closing, so a full disk can show up here first. The
    // file is noted as written only after this has succeeded.
    if (int error = 0; !CloseAndKeep(f, guard, error)) {
        *msg << "FATAL: error closing " << path << SystemReason(error) << "[end-entry]";
        throw 27;
    }
    NoteWrittenFile(path, DateKey(currentDate[3], currentDate[2], currentDate[1], currentDate[0]));
}
