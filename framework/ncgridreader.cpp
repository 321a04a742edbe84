/*
 * Turns an input name into one time step of a netCDF variable, laid out in the model's data order.
 * ReadNcGrid splits the name, gets the file from openFile, checks layout, size and step, reads the
 * slice into a buffer in file order, replaces missing values, unpacks the rest and copies the
 * buffer with the northern row first. Open files stay in a map owned by the reader.
 * NetcdfInsteadNote works without a reader and only builds a hint for a grid file that is missing.
 */
#include "framework/ncgridreader.h"

#include <ncAtt.h>
#include <ncDim.h>
#include <ncException.h>
#include <ncFile.h>
#include <ncType.h>
#include <ncVar.h>
#include <ncVarAtt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "framework/checked_size.h"
#include "framework/memory_handling.h"
#include "framework/messagestream.h"
#include "framework/ncgridwriter.h"

using namespace netCDF;

namespace {

// Step text after '>': blank or empty means 0; otherwise a decimal integer.
bool parseStep(const std::string& text, long long& step) {
    // Blanks are trimmed at both ends, so " 3 " is read as 3, while "3a" and "1 2" leave text
    // behind the number and are refused. A minus sign passes here; ReadNcGrid rejects negative
    // steps.
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    step = 0;
    if (b == e) return true;
    std::string digits = text.substr(b, e - b);
    char* end = nullptr;
    // strtoll reports overflow through errno but does not reset it, so an old value must be
    // cleared first.
    errno = 0;
    step = std::strtoll(digits.c_str(), &end, 10);
    return end && *end == '\0' && errno == 0;
}

// Keeps text attributes away from attValues, since netCDF does not convert characters to numbers
// and would throw.
bool isNumeric(const NcType& type) {
    switch (type.getTypeClass()) {
        case NcType::nc_BYTE: case NcType::nc_SHORT: case NcType::nc_INT: case NcType::nc_FLOAT:
        case NcType::nc_DOUBLE: case NcType::nc_UBYTE: case NcType::nc_USHORT: case NcType::nc_UINT:
        case NcType::nc_INT64: case NcType::nc_UINT64:
            return true;
        default:
            return false;
    }
}

std::vector<double> attValues(const NcAtt& att) {
    std::vector<double> v(att.getAttLength());
    if (!v.empty()) att.getValues(v.data());
    return v;
}

double firstValue(const NcAtt& att, double otherwise) {
    std::vector<double> v = attValues(att);
    return v.empty() ? otherwise : v[0];
}

}  // namespace

// Finds the file and variable by the naming functions of ncgridwriter.h: "/out/tempr_corr.grd"
// leads to "/out/tempr_corr.grd.nc" and variable "tempr". The error_code overloads keep the file
// checks from throwing.
std::string NetcdfInsteadNote(const std::string& path, const std::string& given, bool stack) {
    std::error_code ec;
    const std::string ncFile = NcFileName(path);
    if (std::filesystem::exists(path, ec) || !std::filesystem::is_regular_file(ncFile, ec)) return std::string();
    const std::string var = NcVariableName(path);
    size_t steps = 0;
    try {
        NcFile file(ncFile, NcFile::read);
        const NcVar v = file.getVar(var);
        if (!v.isNull() && v.getDimCount() == 3) steps = v.getDim(0).getSize();
        file.close();
    } catch (const exceptions::NcException&) {
        // An unreadable file is treated like an absent or empty variable and gets the shorter
        // note.
        steps = 0;
    }
    std::string note = "\nThe netCDF file " + ncFile + " is there instead: a run with WriteNetcdfGrids = 1 wrote it";
    if (steps == 0) return note + ", but its variable " + var + " cannot be read.";
    note += " (variable " + var + ", " + std::to_string(steps) + (steps == 1 ? " time step)." : " time steps).");
    const std::string ascii = "let the run that writes the state write its grids with WriteNetcdfGrids = 0 (ASCII "
                              "or binary files, read under the names they were written)";
    if (stack) return note + " Stacks are read from ASCII or binary files only: " + ascii + ".";
    // Zero steps returned above, so steps - 1 cannot wrap: 12 steps suggest a name ending in 11.
    return note + " A grid is read from a netCDF file only when it is named file<variable>step: name it " +
           NcFileName(given) + "<" + var + ">" + std::to_string(steps - 1) + " for its last step, or " + ascii + ".";
}

ncgridreader::ncgridreader(messagestream* msg) : msg_(msg) {}

ncgridreader::~ncgridreader() {
    // An exception leaving a destructor would end the program, so each close is caught on its own
    // and the remaining files are still closed.
    for (auto& entry : files_) {
        try {
            entry.second->close();
        } catch (const exceptions::NcException&) {
            // nothing was written; a failing close of a read-only file loses nothing
        }
    }
    files_.clear();
}

NcFile& ncgridreader::openFile(const std::string& fileName) {
    // Repeated reads from one file skip the map lookup. The pointer stays valid because entries
    // leave the map only in the destructor.
    if (lastFile_ && lastName_ == fileName) return *lastFile_;
    auto it = files_.find(fileName);
    if (it == files_.end()) {
        if (files_.size() >= kMaxOpenFiles) {
            if (msg_)
                *msg_ << "FATAL: more than 200 different netCDF files can not be hold open at the same time. If you "
                         "read time series of input grids from netCDF, please put all the single nc files into one "
                         "large file or into some groups of files"
                      << "[end-entry]";
            throw 1100;
        }
        // Only a file that opened is kept.
        auto file = std::make_unique<NcFile>(fileName, NcFile::read);
        it = files_.emplace(fileName, std::move(file)).first;
    }
    lastFile_ = it->second.get();
    lastName_ = fileName;
    return *lastFile_;
}

// The first '<' and the first '>' split the name: "temp.nc<tempr>3" gives file "temp.nc", variable
// "tempr" and step 3. The int codes thrown inside the try block pass by the NcException handler,
// so those failures are logged once, with their own message.
void ncgridreader::ReadNcGrid(std::vector<double>& result, std::string& inputName, long& nrows, long& ncols) {
    size_t lt = inputName.find('<');
    size_t gt = inputName.find('>');
    long long step = 0;
    if (lt == std::string::npos || gt == std::string::npos || lt == 0 || gt == 0 || gt < lt ||
        !parseStep(inputName.substr(gt + 1), step)) {
        if (msg_)
            *msg_ << "FATAL: Give netcdf input files as filename<varname>timestep." << " Input name: " << inputName
                  << "[end-entry]";
        throw 50;
    }
    // The variable name must be copied before erase cuts it off; fileName is a reference to the
    // shortened inputName.
    const std::string varName = inputName.substr(lt + 1, gt - lt - 1);
    inputName.erase(lt);
    const std::string& fileName = inputName;

    try {
        NcFile& file = openFile(fileName);

        if (varName.empty()) {
            if (msg_) *msg_ << "FATAL: No variable name given for reading from netCDF." << "[end-entry]";
            throw 26;
        }
        NcVar var = file.getVar(varName);
        if (var.isNull()) {
            if (msg_)
                *msg_ << "FATAL: cannot find variable " << varName << " in file " << fileName
                      << " for reading from netCDF." << "[end-entry]";
            throw 26;
        }

        // Layout: time first, then rows and columns in either order.
        std::vector<NcDim> dims = var.getDims();
        int xAt = 0;  // position of the dimension "x": 2 for (t, y, x), 1 for (t, x, y)
        // Zero can stand for "no match" because position 0 belongs to time. Testing the size first
        // keeps dims[1] and dims[2] within bounds.
        if (dims.size() == 3) xAt = dims[2].getName() == "x" ? 2 : dims[1].getName() == "x" ? 1 : 0;
        if (xAt == 0) {
            if (msg_) {
                *msg_ << "FATAL: variable " << varName << " in file " << fileName << " has the dimensions (";
                for (size_t i = 0; i < dims.size(); ++i) *msg_ << (i ? ", " : "") << dims[i].getName();
                *msg_ << "); expected three dimensions (t, y, x) or (t, x, y) for reading from netCDF."
                      << "[end-entry]";
            }
            throw 26;
        }
        const NcDim& rowDim = dims[xAt == 2 ? 1 : 2];
        const size_t colSize = dims[xAt].getSize(), rowSize = rowDim.getSize();
        uint64_t cells = 0;
        // The sizes come from the file, so they are compared with LONG_MAX before the casts to
        // signed types.
        if (rowSize > static_cast<size_t>(LONG_MAX) || colSize > static_cast<size_t>(LONG_MAX) ||
            !GridCellCount(static_cast<long long>(rowSize), static_cast<long long>(colSize), cells)) {
            if (msg_)
                *msg_ << "FATAL: variable " << varName << " in file " << fileName << " declares "
                      << static_cast<unsigned long>(rowSize) << " rows and " << static_cast<unsigned long>(colSize)
                      << " columns; a grid read from netCDF needs at least one of each and at most "
                      << static_cast<unsigned long>(kMaxGridCells) << " cells" << "[end-entry]";
            throw 26;
        }
        ncols = static_cast<long>(colSize);
        nrows = static_cast<long>(rowSize);

        const size_t steps = dims[0].getSize();
        // With 12 steps the valid range is 0 to 11. On failure nrows and ncols are already set,
        // but result is untouched.
        if (step < 0 || static_cast<unsigned long long>(step) >= steps) {
            if (msg_)
                *msg_ << "FATAL: time step " << static_cast<long long>(step) << " is beyond the " << steps
                      << " steps of variable " << varName << " in file " << fileName << " for reading from netCDF."
                      << "[end-entry]";
            throw 26;
        }

        // Unpacking and the raw values that mark missing cells.
        double scale = 1.0, offset = 0.0;
        std::vector<double> missing;
        const bool isFloat = var.getType().getTypeClass() == NcType::nc_FLOAT;
        for (const auto& [name, att] : var.getAtts()) {
            if (name.find("scale_factor") != std::string::npos) scale = firstValue(att, scale);
            if (name.find("add_offset") != std::string::npos) offset = firstValue(att, offset);
            // Markers are kept in raw units because they are compared before unpacking. For float
            // data they are rounded to float too: a double 0.1 does not equal a float 0.1 widened
            // to double.
            if ((name == "_FillValue" || name == "missing_value") && isNumeric(att.getType()))
                for (double v : attValues(att)) missing.push_back(isFloat ? static_cast<float>(v) : v);
        }

        // Row order from the row coordinate (read as doubles): south first unless it falls.
        bool southFirst = true;
        // Only the first two coordinate values decide. Without a usable coordinate variable, or
        // with a single row, south first stands.
        NcVar yVar = file.getVar(rowDim.getName());
        if (!yVar.isNull() && nrows > 1 && yVar.getDimCount() == 1 && yVar.getDim(0).getSize() >= 2) {
            double y[2];
            yVar.getVar(std::vector<size_t>{0}, std::vector<size_t>{2}, y);
            southFirst = !(y[0] > y[1]);
        }

        const size_t nr = static_cast<size_t>(nrows), nc = static_cast<size_t>(ncols);
        std::vector<double> raw;
        AllocateOrFail(msg_, raw, cells, "the values of variable " + varName + " of " + fileName);
        std::vector<size_t> start{static_cast<size_t>(step), 0, 0};
        // Counts follow the file's dimension order, so raw holds whole rows in turn for (t, y, x)
        // and whole columns for (t, x, y).
        std::vector<size_t> count{1, xAt == 1 ? nc : nr, xAt == 1 ? nr : nc};
        if (!raw.empty()) var.getVar(start, count, raw.data());

        nonFinite_ = 0;
        for (double& v : raw) {
            bool isMissing = false;
            for (double m : missing)
                if (v == m || (std::isnan(m) && std::isnan(v))) isMissing = true;
            // With scale 0.5 and offset 10, a raw 4 becomes 12. Cells matching a marker are not
            // counted in nonFinite_, even if the marker is NaN.
            v = isMissing ? NODATA : v * scale + offset;
            if (!std::isfinite(v)) {
                v = NODATA;
                ++nonFinite_;
            }
        }

        AllocateOrFail(msg_, result, cells, "the grid of variable " + varName + " of " + fileName, NODATA);
        for (size_t c = 0; c < nc; ++c) {
            double* column = result.data() + c * nr;
            for (size_t j = 0; j < nr; ++j) {  // j: row counted from the north
                size_t r = southFirst ? nr - 1 - j : j;  // stored row
                // Example with 3 rows, 4 columns, south first, c = 1 and j = 0: r is 2, so the
                // value comes from raw[2 * 4 + 1] = raw[9] for (t, y, x) or raw[1 * 3 + 2] =
                // raw[5] for (t, x, y).
                column[j] = xAt == 2 ? raw[r * nc + c] : raw[c * nr + r];
            }
        }
    } catch (const exceptions::NcException& e) {
        if (msg_)
            *msg_ << "FATAL: exception occured when reading from netCDF file " << fileName
                  << ". Internal message is: " << e.what() << "[end-entry]";
        throw 26;
    }
}
