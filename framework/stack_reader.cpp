// Stack reader of the model object: ASCII and binary float64/float32 stack files with
// levels 0..n per cell, geometry checked exactly against the model's.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/sigint_guard.h"
#include "framework/gridfile_io.h"
#include "framework/modelobject.h"
#include "framework/ncgridreader.h"
#include "framework/output_files.h"

using namespace gridfile;

namespace {

enum class stackform { ascii, float64, float32 };

// A stack allocated by the reader, freed again (and the caller's pointer cleared)
// when the read fails.
class stacktarget {
public:
    stacktarget(memory_handling& owner, gridstack* out) : owner_(owner), out_(out) {}
    void Allocate(long firstRow, long lastRow, long ncols, long n, long nrows) {
        *out_ = owner_.matrix3d(firstRow, lastRow, 1, ncols, n, nrows);
        first_ = firstRow;
        last_ = lastRow;
        owned_ = true;
    }
    void Release() { owned_ = false; }
    ~stacktarget() {
        if (owned_ && *out_) {
            owner_.free_matrix3d(*out_, first_, last_);
            *out_ = nullptr;
        }
    }

private:
    memory_handling& owner_;
    gridstack* out_;
    long first_ = 0, last_ = 0;
    bool owned_ = false;
};

long fileSize(FILE* f) {
    const off_t here = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(f);
    if (fseeko(f, here, SEEK_SET) != 0) return -1;
    return static_cast<long>(size);
}

}  // namespace

int modelobject::ReadStack(const std::string& nameIn, gridstack* stack, bool wholeGrid) {
    SigintGuard sigint(SigintGuard::Reset);
    const std::string name = InputPath(nameIn);
    fileptr file(std::fopen(name.c_str(), "rb"));
    if (!file) {
        const int error = errno;
        *msg << "FATAL: error opening " << name << SystemReason(error) << NetcdfInsteadNote(name, nameIn, true)
             << "[end-entry]";
        throw 21;
    }
    NoteInputFile(name);
    *msg << "reading " << name << " for " << ModuleName << "..." << "[end-entry]";

    // Recognise the form.
    unsigned char head[96] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    stackform form;
    std::unique_ptr<textscanner> text;
    gridheader& h = gridHeader;
    // An ASCII stack may begin with a UTF-8 byte-order mark, which is skipped.
    const size_t bom = ByteOrderMark(head, got);
    if (got >= 5 + bom && std::memcmp(head + bom, "stack", 5) == 0) {
        form = stackform::ascii;
        file.reset(std::fopen(name.c_str(), "rt"));
        if (!file) {
            *msg << "FATAL: error opening " << name << "[end-entry]";
            throw 21;
        }
        if (bom > 0) std::fseek(file.get(), static_cast<long>(bom), SEEK_SET);
        // Twelve pairs of a key and a number; values not converted stay 0 and then fail
        // the geometry check.
        text = std::make_unique<textscanner>(file.get());
        for (double& v : h.value) v = 0;
        std::string word;
        for (int i = 0; i < gridheader::size; ++i)
            if (!text->Word(word) || !text->Number(h[i])) break;
    } else {
        std::memcpy(h.value, head, sizeof head);
        float f32[gridheader::size];
        std::memcpy(f32, head, sizeof f32);
        if (got == sizeof head && h[gridheader::NODATA_VALUE] == -9999.0) {
            form = stackform::float64;
        } else if (got >= sizeof f32 && f32[gridheader::NODATA_VALUE] == -9999.0f) {
            // also a float32 stack shorter than a float64 header (1 x 1 with up to 2 levels)
            form = stackform::float32;
            for (int i = 0; i < gridheader::size; ++i) h[i] = f32[i];
        } else if (got < sizeof head) {
            *msg << "FATAL: error reading from " << name << "[end-entry]";
            throw 22;
        } else {
            *msg << "FATAL: could not recognise file format (ascii, single float or double float) for stack "
                 << name << "[end-entry]";
            throw 22;
        }
    }

    // Geometry must match exactly.
    const bool fits = std::floor(h[gridheader::NCOLS]) == ncols && std::floor(h[gridheader::NROWS]) == nrows &&
                      h[gridheader::XLLCORNER] == xllcorner && h[gridheader::YLLCORNER] == yllcorner &&
                      h[gridheader::CELLSIZE] == cellsize && h[gridheader::NODATA_VALUE] == nodata;
    if (!fits) {
        ReportGeometryMismatch(name, h, h[gridheader::NODATA_VALUE], "");
        text.reset();
        if (!Close(file)) {
            *msg << "FATAL: error closing stack (1) " << name << "[end-entry]";
            throw 23;
        }
        throw 24;
    }
    const double levelValue = std::floor(h[gridheader::LEVELS]);
    if (!(levelValue >= 0 && levelValue < INT_MAX)) {
        *msg << "FATAL: error reading from " << name << " (highest level index "
             << ExactText(h[gridheader::LEVELS]) << " is not valid)" << "[end-entry]";
        throw 22;
    }
    const int n = static_cast<int>(levelValue);
    const long levels = static_cast<long>(n) + 1;

    long r0 = 1, r1 = nrows;
    if (form != stackform::ascii && !wholeGrid) {
        r0 = firstRow < 1 ? 1 : firstRow;
        r1 = lastRow > nrows ? nrows : lastRow;
    }

    // A file too short for its values fails where the read would fail, before the
    // stack is allocated, so a damaged header cannot ask for a huge allocation.
    const long size = fileSize(file.get());
    const double cellsInFile = static_cast<double>(nrows) * ncols;
    if (form == stackform::ascii) {
        // every value takes at least two characters but the last one
        if (size >= 0 && cellsInFile * levels * 2.0 - 1.0 > static_cast<double>(size)) {
            double value;
            long read = 0;
            while (text->Number(value)) ++read;
            const long cell = read / levels, k = read % levels;
            *msg << "FATAL: error reading ascii stack " << name << " at row " << cell / ncols + 1 << ", column "
                 << cell % ncols + 1 << ", level " << k << "[end-entry]";
            throw 22;
        }
    } else if (size >= 0 && r1 >= r0) {
        const double vsize = form == stackform::float64 ? 8.0 : 4.0;
        const double rowBytes = static_cast<double>(ncols) * levels * vsize;
        const double available = static_cast<double>(size) - 12.0 * vsize;
        // More bytes than the header's geometry and levels need: the levels or the value
        // type are not those of the header, and every cell would be read shifted.
        if (available > static_cast<double>(nrows) * rowBytes) {
            *msg << "FATAL: error reading " << (form == stackform::float64 ? "double" : "float") << " stack "
                 << name << ": the file holds " << size << " bytes, more than the "
                 << ExactText(12.0 * vsize + static_cast<double>(nrows) * rowBytes)
                 << " bytes of its header and ncols x nrows x levels = " << ncols << " x " << nrows << " x "
                 << levels << " values of " << vsize << " bytes" << "[end-entry]";
            throw 22;
        }
        if (static_cast<double>(r1) * rowBytes > available) {
            long r = r0;
            while (static_cast<double>(r) * rowBytes <= available) ++r;
            *msg << "FATAL: error reading " << (form == stackform::float64 ? "double" : "float") << " stack "
                 << name << " at row " << r << "[end-entry]";
            throw 22;
        }
    }

    stacktarget target(*this, stack);
    target.Allocate(r0, r1, ncols, n, nrows);
    gridstack s = *stack;

    if (form == stackform::ascii) {
        for (long r = 1; r <= nrows; ++r)
            for (long c = 1; c <= ncols; ++c)
                for (long k = 0; k < levels; ++k) {
                    if (!text->Number(s[r][c][k])) {
                        *msg << "FATAL: error reading ascii stack " << name << " at row " << r << ", column " << c
                             << ", level " << k << "[end-entry]";
                        throw 22;
                    }
                    // nan or inf never stands for a state: missing values are the nodata value
                    if (!std::isfinite(s[r][c][k])) {
                        *msg << "FATAL: error reading ascii stack " << name << " at row " << r << ", column " << c
                             << ", level " << k << ": value " << ExactText(s[r][c][k])
                             << " is not a finite number (missing values are written as " << ExactText(nodata)
                             << ")" << "[end-entry]";
                        throw 22;
                    }
                }
        // Values beyond the cells' levels would mean the header's level count or
        // geometry is not the file's.
        if (!text->AtEnd()) {
            *msg << "FATAL: error reading ascii stack " << name << ": it holds more values than the " << ncols
                 << " x " << nrows << " x " << levels << " (ncols x nrows x levels) of its header" << "[end-entry]";
            throw 22;
        }
    } else {
        // One read per row into the row's block: the cells' levels lie together,
        // column after column.
        const bool is64 = form == stackform::float64;
        const size_t vsize = is64 ? sizeof(double) : sizeof(float);
        const size_t rowValues = static_cast<size_t>(ncols) * static_cast<size_t>(levels);
        std::vector<float> fbuf(is64 ? 0 : rowValues);
        UseLargeBuffer(file.get());
        const off_t start = 12 * static_cast<off_t>(vsize) + (r0 - 1) * static_cast<off_t>(rowValues * vsize);
        bool ok = r1 < r0 || fseeko(file.get(), start, SEEK_SET) == 0;
        for (long r = r0; r <= r1 && rowValues > 0; ++r) {
            double* block = s[r][1];
            if (ok) {
                if (is64) {
                    ok = std::fread(block, sizeof(double), rowValues, file.get()) == rowValues;
                } else {
                    ok = std::fread(fbuf.data(), sizeof(float), rowValues, file.get()) == rowValues;
                    for (size_t i = 0; ok && i < rowValues; ++i) block[i] = fbuf[i];
                }
            }
            if (!ok) {
                *msg << "FATAL: error reading " << (is64 ? "double" : "float") << " stack " << name << " at row "
                     << r << "[end-entry]";
                throw 22;
            }
            for (size_t i = 0; i < rowValues; ++i)
                if (!std::isfinite(block[i])) {
                    const long c = static_cast<long>(i / static_cast<size_t>(levels)) + 1;
                    *msg << "FATAL: error reading " << (is64 ? "double" : "float") << " stack " << name
                         << " at row " << r << ", column " << c << ", level " << static_cast<long>(i % levels)
                         << ": value " << ExactText(block[i])
                         << " is not a finite number (missing values are written as " << ExactText(nodata) << ")"
                         << "[end-entry]";
                    throw 22;
                }
        }
    }
    text.reset();
    if (!Close(file)) {
        *msg << "FATAL: error closing stack (3) " << name << "[end-entry]";
        throw 23;
    }
    target.Release();
    return n;
}
