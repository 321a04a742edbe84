// Grid reader of the model object: recognises ASCII, binary float64/float32, GIF and
// netCDF grid files by their first bytes, checks the geometry against the model's and
// reads the values (nodata filling is in grid_nodata_filling.cpp).
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/sigint_guard.h"
#include "framework/gifgridreader.h"
#include "framework/gridfile_io.h"
#include "framework/modelobject.h"
#include "framework/ncgridreader.h"
#include "framework/output_files.h"

using namespace gridfile;

namespace {

// Brings one grid file into rows and columns counted from 1 and leaves its cells in the model's
// own terms, with one nodata value and no nan or inf. Control runs straight through ReadGrid:
// open, recognise, read the header, compare the geometry, choose the rows, read the values, close,
// clean up, fill. The scanner, the model object's gridHeader and the open file carry the state
// from step to step, so the steps cannot change places. The two small owner classes tie allocated
// grids to the scope, which lets an error simply throw a number at the point where it is found.
enum class gridform { ascii, float64, float32, gif, netcdf };

// Counts the attempts after the first one: a file that stays closed is tried six times in all,
// with waits of 5 x 200 ms = 1 s.
constexpr int kOpenRetries = 5;
constexpr int kRetryWaitMs = 200;

// A grid allocated by the reader, freed again (and the caller's pointer cleared)
// when the read fails, so a failed read leaves neither a leak nor a half-read grid.
class readtarget {
public:
    // Only notes where the caller's pointer lives. Until Allocate runs nothing is owned, so a grid
    // the caller brought along is never freed here.
    readtarget(memory_handling& owner, gridmatrix* out) : owner_(owner), out_(out) {}
    // Keeps the bounds, because the destructor must free the matrix with the same ones. The cells
    // start as nodata, so a cell that no later step writes reads as nodata and not as a number.
    void Allocate(long firstRow, long lastRow, long ncols, long nrows, double nodata) {
        *out_ = owner_.matrix(firstRow, lastRow, 1, ncols, nrows);
        first_ = firstRow;
        last_ = lastRow;
        ncols_ = ncols;
        owned_ = true;
        for (long r = firstRow; r <= lastRow; ++r)
            for (long c = 1; c <= ncols; ++c) (*out_)[r][c] = nodata;
    }
    // Hands the grid over to the caller. It belongs after the last step that can throw, since from
    // here on the destructor leaves the grid alone.
    void Release() { owned_ = false; }
    ~readtarget() {
        if (owned_ && *out_) {
            owner_.free_matrix(*out_, first_, last_, 1, ncols_);
            *out_ = nullptr;
        }
    }

private:
    memory_handling& owner_;
    gridmatrix* out_;
    long first_ = 0, last_ = 0, ncols_ = 0;
    bool owned_ = false;
};

// A scratch grid of rows 1..rows and columns 1..cols.
class tempgrid {
public:
    // The bounds are kept for the matching free in the destructor, which also runs when a read
    // throws halfway.
    tempgrid(memory_handling& owner, long rows, long cols)
        : owner_(owner), rows_(rows), cols_(cols), grid_(owner.matrix(1, rows, 1, cols, 0)) {}
    ~tempgrid() { owner_.free_matrix(grid_, 1, rows_, 1, cols_); }
    // A copy would hold the same matrix, and both destructors would free it.
    tempgrid(const tempgrid&) = delete;
    tempgrid& operator=(const tempgrid&) = delete;
    gridmatrix get() const { return grid_; }

private:
    memory_handling& owner_;
    long rows_, cols_;
    gridmatrix grid_;
};

}  // namespace

// Prints pairs with the model's value on the left and the file's on the right, and leaves the
// throwing to the caller. ReadGrid has already rounded the file's corners down, while the model's
// corners are passed on unrounded, so a difference in the fraction alone is not what made the test
// fail.
void modelobject::ReportGeometryMismatch(const std::string& name, const gridheader& h, double fileNodata,
                                         const char* mark) {
    const std::string reference = gridTable ? gridTable->entries[1].fileName : std::string();
    *msg << "FATAL: " << name << " has not the specified grid measures (in " << ModuleName << ")" << mark << "\n"
         << LastChars(reference, 35) << " " << LastChars(name, 35) << "\n"
         << ncols << " " << ExactText(h[gridheader::NCOLS]) << "\n"
         << nrows << " " << ExactText(h[gridheader::NROWS]) << "\n"
         << ExactText(xllcorner) << " " << ExactText(h[gridheader::XLLCORNER]) << "\n"
         << ExactText(yllcorner) << " " << ExactText(h[gridheader::YLLCORNER]) << "\n"
         << ExactText(cellsize) << " " << ExactText(h[gridheader::CELLSIZE]) << "\n"
         << ExactText(nodata) << " " << ExactText(fileNodata) << "[end-entry]";
}

// Failures throw a number: 21 when the file does not open, 22 for unusable contents or a null
// grid, 23 when closing fails, 24 for another geometry. With allocate the caller's pointer is null
// again after a failure past the allocation; without it *grid must already point to rows, and rows
// read before the failure keep their new values. gridHeader and gridNonFinite are overwritten by
// each read that gets that far.
void modelobject::ReadGrid(const std::string& nameIn, gridmatrix* grid, int fillMode, bool allocate, bool report,
                           double fillValue, bool strict, bool wholeGrid, bool halo) {
    SigintGuard sigint(SigintGuard::Reset);

    // A netCDF selector ("file<var>step") is cut off for opening and checking the file.
    std::string name = nameIn, selector;
    // For example "rain.nc<temp>3" splits into the file "rain.nc" and the selector "<temp>3". A
    // name that begins with '<' is left whole, as no file name would remain.
    const size_t lt = name.find('<');
    if (lt != std::string::npos && lt > 0) {
        selector = name.substr(lt);
        name.resize(lt);
    }
    name = InputPath(name);
    const std::string fullName = name + selector;

    // Open, waiting for a file that another program may still be writing.
    FILE* raw = OpenInputFile(name, "rb", msg);
    // The condition is checked before each wait, so a file that opens at once costs no delay and
    // no warning.
    for (int left = kOpenRetries; !raw && left >= 1; --left) {
        *msg << "WARNING: error opening " << name << ". Will try again in " << kRetryWaitMs
             << " ms... (retriesleft = " << left << ")" << "[end-entry]";
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
        raw = OpenInputFile(name, "rb", msg);
    }
    if (!raw) {
        // Taken before anything else runs, because later calls may change errno.
        const int error = errno;
        const std::string instead = selector.empty() ? NetcdfInsteadNote(name, nameIn, false) : std::string();
        *msg << "FATAL: still error opening " << name << " - no retry." << SystemReason(error) << instead
             << "[end-entry]";
        throw 21;
    }
    fileptr file(raw);
    // Noted without the selector, as outputs are compared by file path: SafeOutputName uses this
    // record to divert an output that would overwrite the file.
    NoteInputFile(name);

    // Recognise the form from the first bytes.
    unsigned char head[96] = {};
    // 96 bytes are twelve float64 values, the whole header of a float64 grid. A shorter file
    // leaves zeros behind its last byte, and got tells how many bytes are real.
    const size_t got = std::fread(head, 1, sizeof head, raw);
    // The fifth byte stays zero and ends the string, so len4 counts the bytes before the first
    // zero byte, at most four.
    char four[5] = {};
    std::memcpy(four, head, 4);
    const size_t len4 = std::strlen(four);
    // An ASCII grid may begin with a UTF-8 byte-order mark, which is skipped.
    const size_t bom = ByteOrderMark(head, got);
    const unsigned char* text4 = head + bom;
    gridform form;
    // HDF5 files, the container of netCDF-4, carry "HDF" from their second byte on; classic netCDF
    // files start with "CDF" at once.
    if (len4 > 2 && (std::strstr(four, "HDF") == four + 1 || std::strstr(four, "CDF") == four)) {
        form = gridform::netcdf;
    } else if (BeginsAsciiGridHeader(text4)) {
        form = gridform::ascii;
    } else {
        // a binary grid has -9999 as its sixth header value
        std::memcpy(gridHeader.value, head, sizeof head);
        // The same bytes are tried as both number widths. The sixth value ends at byte 6 x 8 = 48
        // for float64 and at 6 x 4 = 24 for float32, hence the two limits on got. The test asks
        // for -9999 whatever the model's nodata is, so a binary grid with another nodata value is
        // not recognised.
        float f32[6];
        std::memcpy(f32, head, sizeof f32);
        if (got >= 48 && gridHeader[gridheader::NODATA_VALUE] == -9999.0) {
            form = gridform::float64;
        } else if (got >= 24 && f32[5] == -9999.0f) {
            form = gridform::float32;
        } else if (len4 == 4 && std::memcmp(four, "GIF8", 4) == 0) {
            form = gridform::gif;
        } else {
            *msg << "FATAL: could not recognise file format (neither ascii, nor single, double, or GIF) for "
                 << name << (bom > 0 ? " (after its UTF-8 byte-order mark no ASCII grid header follows)" : "")
                 << "[end-entry]";
            throw 22;
        }
    }

    // Recognition has consumed the first bytes, so reading starts over; an ASCII grid starts
    // behind its mark, which would otherwise stick to the first header word.
    std::rewind(raw);
    if (form == gridform::ascii && bom > 0) std::fseek(raw, static_cast<long>(bom), SEEK_SET);
    if (report) *msg << "reading " << name << " for " << ModuleName << "..." << "[end-entry]";

    // Header.
    std::unique_ptr<textscanner> text;
    // The scanner is declared outside the switch because the ASCII values are read later from
    // where it stopped after the header.
    switch (form) {
        case gridform::ascii: {
            text = std::make_unique<textscanner>(raw);
            std::string word;
            bool centre[2] = {false, false};
            // Six pairs of word and number, stored by position. The words matter only for the
            // third and fourth pair, where a centre may be given in place of a corner.
            for (int i = 0; i < 6; ++i) {
                double v;
                if (!text->Word(word) || !text->Number(v)) {
                    *msg << "FATAL: error reading ascii value #" << i + 1 << " from " << name << "[end-entry]";
                    throw 22;
                }
                gridHeader[i] = v;
                if (i == 2 || i == 3) {
                    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    centre[i - 2] = word == "xllcenter" || word == "yllcenter";
                }
            }
            // A centre-registered header names the centre of the lower-left cell.
            if (centre[0]) gridHeader[gridheader::XLLCORNER] -= gridHeader[gridheader::CELLSIZE] / 2;
            // The shift waits for the end of the loop because the cell size follows the corners in
            // the header. A centre of 1050 with a cell size of 100 gives the corner 1000.
            if (centre[1]) gridHeader[gridheader::YLLCORNER] -= gridHeader[gridheader::CELLSIZE] / 2;
            break;
        }
        case gridform::float64:
            if (std::fread(gridHeader.value, sizeof(double), gridheader::size, raw) != gridheader::size) {
                *msg << "FATAL: error reading double value from the header of " << name << "[end-entry]";
                throw 22;
            }
            break;
        case gridform::float32:
            for (int i = 0; i < gridheader::size; ++i) {
                float v;
                if (std::fread(&v, sizeof v, 1, raw) != 1) {
                    *msg << "FATAL: error reading double value #" << i + 1 << " from the header of " << name
                         << "[end-entry]";
                    throw 22;
                }
                // Widening keeps the float32 rounding: 0.1 arrives as about 0.1000000015 and is
                // not equal to a model cell size of 0.1 in the exact comparison below, while 12.5
                // is held exactly.
                gridHeader[i] = v;
            }
            break;
        // These forms get the model's own geometry, so the comparison below passes; their real
        // raster size is checked where the values are read.
        case gridform::gif:
        case gridform::netcdf:
            gridHeader[gridheader::NCOLS] = ncols;
            gridHeader[gridheader::NROWS] = nrows;
            gridHeader[gridheader::XLLCORNER] = xllcorner;
            gridHeader[gridheader::YLLCORNER] = yllcorner;
            gridHeader[gridheader::CELLSIZE] = cellsize;
            gridHeader[gridheader::NODATA_VALUE] = nodata;
            break;
    }

    // Geometry: sizes and whole-number parts of the corner equal, the cell size exactly
    // equal, the file's nodata value not above the model's. Compared as doubles, so
    // absurd or non-numeric header values fail instead of overflowing.
    gridheader& h = gridHeader;
    // Rounded down on both sides, corners of 3500.7 and 3500.2 agree, but 3499.9 and 3500.0 do
    // not. The rounded values stay in gridHeader after the read.
    h[gridheader::XLLCORNER] = std::floor(h[gridheader::XLLCORNER]);
    h[gridheader::YLLCORNER] = std::floor(h[gridheader::YLLCORNER]);
    // Kept for the end of the read, where cells with this value are translated. With a model
    // nodata of -999 a file value of -9999 fits; the other way round it does not.
    const double fileNodata = h[gridheader::NODATA_VALUE];
    const bool fits = std::floor(h[gridheader::NCOLS]) == ncols && std::floor(h[gridheader::NROWS]) == nrows &&
                      std::floor(xllcorner) == h[gridheader::XLLCORNER] &&
                      std::floor(yllcorner) == h[gridheader::YLLCORNER] && h[gridheader::CELLSIZE] == cellsize &&
                      fileNodata <= nodata;
    if (!fits) {
        ReportGeometryMismatch(name, h, fileNodata, "!");
        // The scanner reads from this file, so it goes before the file is closed. A failed close
        // replaces the 24 with 23.
        text.reset();
        if (!Close(file)) {
            *msg << "FATAL: error closing grid " << name << "[end-entry]";
            throw 23;
        }
        throw 24;
    }
    // From here name carries the selector again for the messages, and path keeps the plain file
    // for a second look at its lines.
    const std::string path = name;
    name = fullName;

    // Rows to read: all of them, or for binary and netCDF files without filling only
    // the object's region (with a halo row on each side when asked).
    long r0 = 1, r1 = nrows;
    // ASCII values have no fixed byte position, so a row can only be reached through the rows
    // before it.
    if (!(form == gridform::ascii || form == gridform::gif || fillMode != 0 || wholeGrid)) {
        r0 = firstRow;
        r1 = lastRow;
        if (halo) {
            --r0;
            ++r1;
        }
        // The halo can step over the edge of the grid: a region of rows 1 to 40 becomes 0 to 41
        // and is cut to 1 to 41.
        if (r0 < 1) r0 = 1;
        if (r1 > nrows) r1 = nrows;
    }

    // Until Release at the very end, any throw frees the grid allocated here and clears the
    // caller's pointer.
    readtarget target(*this, grid);
    if (allocate) target.Allocate(r0, r1, ncols, nrows, nodata);
    if (!*grid) {
        *msg << "FATAL: error reading grid " << name << " no memory allocated (pointer given to function is NULL)"
             << "[end-entry]";
        throw 22;
    }
    gridmatrix g = *grid;
    // Values of rows the caller's grid lacks are read past, not stored.
    std::vector<double> scratch(static_cast<size_t>(ncols) + 1);
    // The scratch row has ncols + 1 values because columns count from 1. Rows the grid lacks share
    // it, so its contents mean nothing afterwards. The caller's row pointers must cover r0 to r1,
    // as g[r] is looked up for each of them.
    auto rowOf = [&](long r) { return g[r] ? g[r] : scratch.data(); };

    switch (form) {
        case gridform::float64:
        case gridform::float32: {
            const bool is64 = form == gridform::float64;
            const size_t vsize = is64 ? sizeof(double) : sizeof(float);
            // Computed in off_t, so that large grids do not overflow an int in the product.
            const off_t rowBytes = static_cast<off_t>(ncols) * static_cast<off_t>(vsize);
            // A file longer than its header and ncols x nrows values was written for
            // another geometry or value type: its rows would be read shifted.
            const off_t wanted = 12 * static_cast<off_t>(vsize) + static_cast<off_t>(nrows) * rowBytes;
            // For 500 rows of 1000 float32 values the limit is 48 + 500 x 4000 = 2000048 bytes. If
            // the size cannot be found it stays -1 and the test passes. A file that is too short
            // is not caught here but by the row reads, and only if the missing bytes belong to
            // rows being read.
            off_t size = -1;
            if (fseeko(raw, 0, SEEK_END) == 0) size = ftello(raw);
            if (size > wanted) {
                *msg << "FATAL: error reading " << (is64 ? "double" : "float") << " grid " << name << ": the file holds "
                     << static_cast<long long>(size) << " bytes, more than the " << static_cast<long long>(wanted)
                     << " bytes of its header and ncols x nrows = " << ncols << " x " << nrows << " values of "
                     << vsize << " bytes" << "[end-entry]";
                throw 22;
            }
            std::vector<float> fbuf(is64 ? 0 : static_cast<size_t>(ncols));
            UseLargeBuffer(raw);
            // An empty row range needs no seek and counts as success. Otherwise, with 500 float64
            // columns and r0 = 11, reading starts at byte 96 + 10 x 4000 = 40096.
            bool ok = r1 < r0 || fseeko(raw, 12 * static_cast<off_t>(vsize) + (r0 - 1) * rowBytes, SEEK_SET) == 0;
            for (long r = r0; ok && r <= r1; ++r) {
                double* row = rowOf(r);
                if (is64) {
                    ok = std::fread(row + 1, sizeof(double), static_cast<size_t>(ncols), raw) ==
                         static_cast<size_t>(ncols);
                } else {
                    // float32 rows pass through a buffer because the grid holds doubles; fbuf
                    // counts from 0, the grid row from 1.
                    ok = std::fread(fbuf.data(), sizeof(float), fbuf.size(), raw) == fbuf.size();
                    for (long c = 1; ok && c <= ncols; ++c) row[c] = fbuf[c - 1];
                }
            }
            if (!ok) {
                *msg << "FATAL: error reading double grid " << name << "[end-entry]";
                throw 22;
            }
            break;
        }
        case gridform::ascii:
            for (long r = 1; r <= nrows; ++r) {
                // A row the grid lacks is still parsed, otherwise its numbers would land in the
                // next row.
                double* row = rowOf(r);
                for (long c = 1; c <= ncols; ++c) {
                    if (!text->Number(row[c])) {
                        *msg << "FATAL: error reading ascii grid " << name << " in ASCII-Format in row " << r
                             << ", col " << c << "[end-entry]";
                        throw 22;
                    }
                }
            }
            // Values beyond ncols x nrows mean a row with more values than ncols: every
            // later row would be read shifted by them.
            if (!text->AtEnd()) {
                *msg << "FATAL: error reading ascii grid " << name << ": it holds more values than the " << ncols
                     << " x " << nrows << " (ncols x nrows) of its header"
                     << DescribeValueLines(path, 12, ncols, nrows) << "[end-entry]";
                throw 22;
            }
            break;
        case gridform::gif: {
            gifgridreader gif(name, msg);
            int width = 0, height = 0;
            gif.ReadGifHeader(width, height);
            // With an input raster geometry the picture may have any size and is resampled onto
            // the model grid; without one it must match the model cell for cell.
            const bool placed = HasInputRasterGeometry();
            if (!placed && (width != ncols || height != nrows)) {
                *msg << "FATAL: error reading GIF " << name << " (raster of " << width << " x " << height
                     << " cells does not match the model grid of " << ncols << " x " << nrows
                     << " cells, and no input raster geometry is set)" << "[end-entry]";
                throw 22;
            }
            tempgrid raster(*this, height, width);
            gif.ReadGifData(raster.get());
            // Without an input raster geometry the raster has the model's own geometry.
            gifgridreader::ResampleBilinear(raster.get(), 1, height, 1, width, placed ? inXll : xllcorner,
                                            placed ? inYll : yllcorner, placed ? inCellsize : cellsize, xllcorner,
                                            yllcorner, cellsize, g, r0, r1, 1, ncols, inputMask, nrows);
            // Conversion follows the resampling, so it works on interpolated values and not on the
            // raster's original ones.
            if (hasClassConversion)
                gifgridreader::ConvertValues(g, r0, r1, 1, ncols, classA, classB, classC, classD, classLimit);
            break;
        }
        case gridform::netcdf: {
            // Created at the first netCDF read and kept for later ones; its count of non-finite
            // cells is asked for further down.
            if (!ncReader) ncReader = std::make_unique<ncgridreader>(msg);
            std::vector<double> values;
            std::string inputName = fullName;
            long fileRows = 0, fileCols = 0;
            ncReader->ReadNcGrid(values, inputName, fileRows, fileCols);
            // The index computed in at() relies on this size, so it is checked before any value is
            // taken.
            if (fileRows < 1 || fileCols < 1 ||
                values.size() != static_cast<size_t>(fileRows) * static_cast<size_t>(fileCols)) {
                *msg << "FATAL: error reading grid " << fullName << " (" << static_cast<long>(values.size())
                     << " values for " << fileRows << " rows and " << fileCols << " columns)" << "[end-entry]";
                throw 22;
            }
            // The values lie column by column. With 3 file rows, row 2 of column 3 is at (3 - 1) x
            // 3 + (2 - 1) = 7.
            auto at = [&](long r, long c) { return values[static_cast<size_t>(c - 1) * fileRows + (r - 1)]; };
            if (!HasInputRasterGeometry()) {
                if (fileRows != nrows || fileCols != ncols) {
                    *msg << "FATAL: error assigning cell values from a netCDF file to Pluvo grids from file "
                         << fullName << ". number of columns (" << fileCols << ") and/or rows (" << fileRows
                         << ") in nc-file not matching those in Pluvo (" << ncols << " and " << nrows
                         << " resp.).\n"
                         << " If the error occurs in interpolation method 9, please define xllcorner, yllcorner "
                            "and cellsize in the x-, y- and z header rows of the input file for interpolation"
                         << "[end-entry]";
                    throw 22;
                }
                for (long r = r0; r <= r1; ++r) {
                    double* row = rowOf(r);
                    const double* mask = inputMask ? inputMask[r] : nullptr;
                    for (long c = 1; c <= ncols; ++c) {
                        // A missing mask row masks all its columns; without any mask each value is
                        // taken.
                        const bool masked = inputMask && (!mask || mask[c] <= nodata);
                        row[c] = masked ? nodata : at(r, c);
                    }
                }
            } else {
                // The set input corner names the centre of the lower-left cell.
                tempgrid src(*this, fileRows, fileCols);
                for (long r = 1; r <= fileRows; ++r)
                    for (long c = 1; c <= fileCols; ++c) src.get()[r][c] = at(r, c);
                // Half a cell leads from centre to corner: 1050 with a cell size of 100 becomes
                // 1000.
                gifgridreader::ResampleBilinear(src.get(), 1, fileRows, 1, fileCols, inXll - 0.5 * inCellsize,
                                                inYll - 0.5 * inCellsize, inCellsize, xllcorner, yllcorner, cellsize,
                                                g, r0, r1, 1, ncols, inputMask, nrows);
            }
            break;
        }
    }
    text.reset();
    // Release has not run yet, so a failed close also frees a grid allocated above, although its
    // values are complete.
    if (!Close(file)) {
        *msg << "FATAL: error closing grid " << name << "[end-entry]";
        throw 23;
    }

    // Cells that hold no finite number (nan, inf) count as nodata, with one WARNING
    // per file read.
    long nonFinite = form == gridform::netcdf && ncReader ? ncReader->LastNonFiniteCount() : 0;
    // Clears the record of the previous grid. The count starts from what the netCDF reader found
    // itself, so both finds end up in one number.
    gridNonFinite = {};
    for (long r = r0; r <= r1; ++r) {
        double* row = g[r];
        if (!row) continue;
        for (long c = 1; c <= ncols; ++c) {
            if (std::isfinite(row[c])) continue;
            row[c] = nodata;
            // Remembers the place of the first such cell. If the netCDF reader has already counted
            // some, the count is not zero here and row and col stay as reset.
            if (nonFinite++ == 0) gridNonFinite.row = r, gridNonFinite.col = c;
        }
    }
    gridNonFinite.count = nonFinite;
    if (nonFinite > 0 && warnings.Allow(msg, ModuleName, "grid cells without a finite number"))
        *msg << "WARNING: " << name << " (read for " << ModuleName << "): " << nonFinite
             << " cells hold no finite number (nan or inf) and are taken as nodata" << "[end-entry]";

    // The file's nodata value becomes the model's in every read mode.
    if (fileNodata != nodata) {
        // The comparison is exact: with -9999 in the file and -999 in the model, a cell of -9999
        // becomes -999. This comes before the filling, which then meets a single nodata value.
        for (long r = r0; r <= r1; ++r) {
            double* row = g[r];
            if (!row) continue;
            for (long c = 1; c <= ncols; ++c)
                if (row[c] == fileNodata) row[c] = nodata;
        }
    }

    // Other non-zero modes only have the effect that all rows are read. The filling runs before
    // Release, so a throw from it still frees an allocated grid.
    if (fillMode == 1 || fillMode == 2) FillNodataHoles(g, name, fillMode, report, fillValue, strict);
    target.Release();
}
