// Grid writers of the model object: ASCII grid, binary grid (float32/float64 with the
// statistics in the header) and netCDF time steps.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/sigint_guard.h"
#include "framework/gridfile_io.h"
#include "framework/modelobject.h"
#include "framework/ncfileregistry.h"
#include "framework/ncgridwriter.h"
#include "framework/output_files.h"
#include "framework/parallel_rows.h"

using namespace gridfile;

namespace {

// Bytes of text lines formatted before they are written (at least one line).
constexpr size_t kFormatBlockBytes = size_t{1} << 20;
// Formatting a number costs about as much as this many cells of a light loop.
constexpr double kFormatWork = 16;

// Packs rows 1..nrows of grid column by column (each column north to south) into out;
// cells of absent rows are nodata.
template <class T>
void packColumns(gridmatrix grid, int nrows, int ncols, double nodata, std::vector<T>& out) {
    out.resize(static_cast<size_t>(nrows) * static_cast<size_t>(ncols));
    for (int r = 1; r <= nrows; ++r) {
        const double* row = grid ? grid[r] : nullptr;
        T* dst = out.data() + (r - 1);
        for (int c = 1; c <= ncols; ++c, dst += nrows) *dst = static_cast<T>(row ? row[c] : nodata);
    }
}

}  // namespace

bool modelobject::HasInputRasterGeometry() const {
    if (inXll == 9999 && inYll == 9999 && inCellsize == 9999) return false;
    return inCellsize > 0;
}

void modelobject::SetNcFileRegistry(ncfileregistry* registry) {
    ncRegistry = registry;
    if (ncWriter) ncWriter->SetRegistry(registry);
}

ncgridwriter& modelobject::PrepareNcWriter() {
    if (!ncWriter) {
        ncWriter = std::make_unique<ncgridwriter>(msg);
        ncWriter->SetRegistry(ncRegistry);
    }
    ncWriter->SetGeometry(xllcorner, yllcorner, cellsize);
    if (gridTable) {
        auto tableGrid = [this](int flag, int index) -> gridmatrix {
            if (!flag || index < 1 || index > GRIDTABLE_LAST) return nullptr;
            return gridTable->entries[index].grid;
        };
        // The writer keeps the pointers until it creates its next file; the vectors
        // are members and keep their size, so the pointers stay valid.
        if (gridmatrix lat = tableGrid(gridTable->latitudeGridFlag, gridTable->latitudeIndex)) {
            packColumns(lat, nrows, ncols, nodata, ncLatitudes);
            ncWriter->SetLatitudes(ncLatitudes.data());
        }
        if (gridmatrix lon = tableGrid(gridTable->longitudeGridFlag, gridTable->longitudeIndex)) {
            packColumns(lon, nrows, ncols, nodata, ncLongitudes);
            ncWriter->SetLongitudes(ncLongitudes.data());
        }
    }
    return *ncWriter;
}

void modelobject::WriteGrid(const std::string& name, gridmatrix grid, bool ascii, bool dbl, bool netcdf,
                            bool endState) {
    WriteGridFile(name, grid, ascii, dbl, netcdf, false, endState);
    // The grid itself, as its module holds it: a restart may read it as state.
    NoteWrittenFile(netcdf ? NcFileName(OutputPath(name)) : OutputPath(name),
                    DateKey(currentDate[3], currentDate[2], currentDate[1], currentDate[0]));
}

void modelobject::WriteGridMasked(const std::string& name, gridmatrix grid, bool ascii, bool dbl, bool netcdf) {
    // Period sums, means and extremes are no state: not noted as written.
    WriteGridFile(name, grid, ascii, dbl, netcdf, true);
}

void modelobject::WriteGridFile(const std::string& name, gridmatrix grid, bool ascii, bool dbl, bool netcdf,
                                bool masked, bool endState) {
    SigintGuard sigint(SigintGuard::Rearm);
    const std::string path = OutputPath(name);

    // netCDF: the grid unmasked as the next time step of its variable.
    if (netcdf) {
        ncgridwriter& w = PrepareNcWriter();
        std::vector<double> d;
        std::vector<float> f;
        if (dbl)
            packColumns(grid, nrows, ncols, nodata, d);
        else
            packColumns(grid, nrows, ncols, nodata, f);
        w.WriteNcGrid(dbl, d.data(), f.data(), NcFileName(path), NcVariableName(path), nodata, nrows, ncols);
        return;
    }

    // Cells outside the valid columns of a row become nodata in the caller's grid.
    auto maskRow = [&](int r, double* row) {
        const int first = RowFirst(r), last = RowLast(r);
        if (last < 1) {
            for (int c = 1; c <= ncols; ++c) row[c] = nodata;
            return;
        }
        for (int c = 1; c < first && c <= ncols; ++c) row[c] = nodata;
        for (int c = last + 1; c <= ncols; ++c) row[c] = nodata;
    };

    if (ascii) {
        CheckOutputFile(path, "grid", true, msg);
        // A state file (read as the run's start state, or its end state) replaces the file
        // before only together with the run's other state files, at its end.
        const std::string staged = StagedStatePath(path, endState);
        const std::string temp = staged.empty() ? path + kPartSuffix : staged;
        FILE* raw = std::fopen(temp.c_str(), "wt");
        if (!raw) {
            const int error = errno;
            *msg << "FATAL: error creating " << path << " for writing in text mode." << SystemReason(error)
                 << "[end-entry]";
            throw 26;
        }
        partialfile guard(temp, staged.empty() ? path : std::string());
        fileptr f(raw);
        UseLargeBuffer(raw);
        // Header numbers in the shortest form that reads back to the same value.
        std::string head;
        head += "ncols\t" + std::to_string(ncols) + "\n";
        head += "nrows\t" + std::to_string(nrows) + "\n";
        head += "xllcorner\t" + ExactText(xllcorner) + "\n";
        head += "yllcorner\t" + ExactText(yllcorner) + "\n";
        head += "cellsize\t" + ExactText(cellsize) + "\n";
        head += "nodata_value\t" + ExactText(nodata) + "\n";
        if (std::fwrite(head.data(), 1, head.size(), raw) != head.size()) WriteError(path, ERR_WRITE, errno);
        // Cell values with six significant digits, or exactly with double precision. The
        // rows of a block are formatted in parallel, each into its own line, and the
        // lines written in order.
        const size_t lineRoom = static_cast<size_t>(ncols) * (kNumberChars + 1) + 2;
        const int blockRows = static_cast<int>(std::clamp<size_t>(kFormatBlockBytes / lineRoom, 1, std::max(nrows, 1)));
        // The block's text buffer stays with the calling thread for its next grids: no
        // fresh pages to clear and fault in for every grid written. The formatting
        // threads reach it through the pointers taken here.
        thread_local std::vector<char> textBuffer;
        thread_local std::vector<size_t> lengthBuffer;
        const size_t B = static_cast<size_t>(blockRows);
        if (textBuffer.size() < lineRoom * B) textBuffer.resize(lineRoom * B);
        if (lengthBuffer.size() < B) lengthBuffer.resize(B);
        char* const lines = textBuffer.data();
        size_t* const lengths = lengthBuffer.data();
        for (int first = 1; first <= nrows; first += blockRows) {
            const int last = std::min(nrows, first + blockRows - 1);
            const int threads = LoopThreads(static_cast<double>(last - first + 1) * ncols * kFormatWork);
            // Rows take different times (nodata cells are short): each to the next free thread.
#pragma omp parallel for schedule(runtime) num_threads(threads) if (threads > 1)
            for (int r = first; r <= last; ++r) {
                double* row = grid ? grid[r] : nullptr;
                if (row && masked) maskRow(r, row);
                char* const start = lines + lineRoom * static_cast<size_t>(r - first);
                char* p = start;
                for (int c = 1; c <= ncols; ++c) {
                    if (c > 1) *p++ = '\t';
                    const double v = row ? row[c] : nodata;
                    p = dbl ? FormatExact(p, v) : FormatG(p, v);
                }
                *p++ = '\n';
                lengths[r - first] = static_cast<size_t>(p - start);
            }
            for (int r = first; r <= last; ++r) {
                const size_t n = lengths[r - first];
                if (std::fwrite(lines + lineRoom * static_cast<size_t>(r - first), 1, n, raw) != n)
                    WriteError(path, ERR_WRITE, errno);
            }
        }
        if (int error = 0; !CloseAndKeep(f, guard, error)) {
            *msg << "FATAL: error closing " << path << SystemReason(error) << "[end-entry]";
            throw 27;
        }
        return;
    }

    // Binary: header with zero statistics, the rows, then the statistics over the zeros.
    CheckOutputFile(path, "grid", true, msg);
    const std::string staged = StagedStatePath(path, endState);
    const std::string temp = staged.empty() ? path + kPartSuffix : staged;
    FILE* raw = std::fopen(temp.c_str(), "wb");
    if (!raw) {
        const int error = errno;
        *msg << "FATAL: error creating " << path << " for writing in binary mode." << SystemReason(error)
             << "[end-entry]";
        throw 26;
    }
    partialfile guard(temp, staged.empty() ? path : std::string());
    fileptr f(raw);
    UseLargeBuffer(raw);
    gridHeader.SetGeometry(ncols, nrows, xllcorner, yllcorner, cellsize, nodata);
    auto writeValues = [&](const double* values, int count) {
        size_t written;
        if (dbl) {
            written = std::fwrite(values, sizeof(double), static_cast<size_t>(count), raw);
        } else {
            float buf[gridheader::size];
            for (int i = 0; i < count; ++i) buf[i] = static_cast<float>(values[i]);
            written = std::fwrite(buf, sizeof(float), static_cast<size_t>(count), raw);
        }
        if (written != static_cast<size_t>(count)) WriteError(path, ERR_WRITE, errno);
    };
    writeValues(gridHeader.value, gridheader::size);

    modelobject::ResetStatistics(nodata);
    std::vector<double> nodataRow(static_cast<size_t>(ncols) + 1, nodata);
    std::vector<float> floatRow(dbl ? 0 : static_cast<size_t>(ncols) + 1);
    for (int r = 1; r <= nrows; ++r) {
        double* row = grid ? grid[r] : nullptr;
        if (row) {
            const int first = RowFirst(r), last = RowLast(r);
            if (masked) maskRow(r, row);
            int from = first, to = last;
            if (last < 1) {
                from = 1;
                to = masked ? 0 : ncols;  // a fully masked row enters nothing
            }
            const double* weights = (RelCellArea && last >= 1) ? RelCellArea[r] : nullptr;
            if (from < 1) from = 1;
            if (to > ncols) to = ncols;
            for (int c = from; c <= to; ++c) modelobject::AddToStatistics(row[c], weights ? weights[c] : 1.0);
        }
        const double* values = row ? row : nodataRow.data();
        size_t written;
        if (dbl) {
            written = std::fwrite(values + 1, sizeof(double), static_cast<size_t>(ncols), raw);
        } else {
            for (int c = 1; c <= ncols; ++c) floatRow[c] = static_cast<float>(values[c]);
            written = std::fwrite(floatRow.data() + 1, sizeof(float), static_cast<size_t>(ncols), raw);
        }
        if (written != static_cast<size_t>(ncols)) WriteError(path, ERR_WRITE, errno);
    }

    double* s = gridHeader.value + gridheader::COUNT;
    modelobject::GetStatistics(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5]);
    if (std::fseek(raw, dbl ? 6 * 8 : 6 * 4, SEEK_SET) != 0) WriteError(path, ERR_WRITE, errno);
    writeValues(s, 6);
    if (int error = 0; !CloseAndKeep(f, guard, error)) {
        *msg << "FATAL: error closing " << path << SystemReason(error) << "[end-entry]";
        throw 27;
    }
}
