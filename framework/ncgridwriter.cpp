/*
 * Writes model grids as compressed time slices, opening and closing the file within each write.
 * WriteNcGrid asks the registry whether the file was already created in this run: if not, it
 * builds dimensions, coordinates and the first slice; if so, it appends a step or adds a new
 * variable. Geometry, latitudes and longitudes are used only at creation, so they have to be set
 * before the first write of a file. Errors from netCDF end in fail, which logs and throws.
 */
#include "framework/ncgridwriter.h"

#include <ncDim.h>
#include <ncDouble.h>
#include <ncException.h>
#include <ncFile.h>
#include <ncFloat.h>
#include <ncVar.h>

#include <vector>

#include "framework/messagestream.h"
#include "framework/output_files.h"

using namespace netCDF;

// The ending is added, not exchanged, so "a.asc" and "a.bin" get separate files.
std::string NcFileName(const std::string& name) { return name + ".nc"; }

std::string NcVariableName(const std::string& path) {
    std::string name = path;
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // Only the first occurrence of each separator is looked at, so a leading one also protects
    // later ones: "_tempr_corr.grd" becomes "_tempr_corr", not "_tempr".
    for (char sep : {'.', '_'}) {
        size_t pos = name.find(sep);
        if (pos != std::string::npos && pos > 0) name.erase(pos);
    }
    return name;
}

namespace {

const int kDeflateLevel = 9;

// Data variables and coordinates are deflated without the shuffle filter.
void compress(const NcVar& var) { var.setCompression(false, true, kDeflateLevel); }

// The dimensions must already exist in the file. With y last it varies fastest, which matches the
// data order in memory, so slices are written without rearranging. Compression has to be set
// before any data is written.
NcVar defineDataVariable(NcFile& file, const std::string& varName, bool isDouble, double missingValue) {
    std::vector<NcDim> dims{file.getDim("t"), file.getDim("x"), file.getDim("y")};
    NcVar var = file.addVar(varName, isDouble ? NcType(ncDouble) : NcType(ncFloat), dims);
    compress(var);
    var.putAtt("missing_value", ncDouble, missingValue);
    return var;
}

void putSlice(const NcVar& var, size_t t, bool isDouble, const double* d, const float* f, long nrows, long ncols) {
    std::vector<size_t> start{t, 0, 0};
    std::vector<size_t> count{1, static_cast<size_t>(ncols), static_cast<size_t>(nrows)};
    if (isDouble)
        var.putVar(start, count, d);
    else
        var.putVar(start, count, f);
}

}  // namespace

ncgridwriter::ncgridwriter(messagestream* msg) : msg_(msg) {}

void ncgridwriter::SetGeometry(double xllcorner, double yllcorner, double cellsize) {
    xllcorner_ = xllcorner;
    yllcorner_ = yllcorner;
    cellsize_ = cellsize;
}

// The separate flag lets WriteNcGrid tell a null array that was handed over, which is an error,
// from latitudes that were never set.
void ncgridwriter::SetLatitudes(const double* latitudes) {
    latitudes_ = latitudes;
    hasLatitudes_ = true;
}

void ncgridwriter::SetLongitudes(const double* longitudes) {
    longitudes_ = longitudes;
    hasLongitudes_ = true;
}

// Throws an int, which the NcException handler in WriteNcGrid does not catch, so a call from
// inside its try block is not reported twice.
void ncgridwriter::fail(const std::string& fileName, const std::string& why) {
    if (msg_) *msg_ << "FATAL: error creating " << fileName << " for writing in netCDF: " << why << "[end-entry]";
    throw 26;
}

void ncgridwriter::WriteNcGrid(bool isDouble, const double* doubleData, const float* floatData,
                               const std::string& fileName, const std::string& varName, double missingValue,
                               long nrows, long ncols) {
    // A zero length would define an unlimited dimension; a null array cannot be written.
    if (nrows < 1 || ncols < 1)
        fail(fileName, "grid of " + std::to_string(nrows) + " rows and " + std::to_string(ncols) + " columns");
    if (isDouble ? doubleData == nullptr : floatData == nullptr) fail(fileName, "no data given for " + varName);

    try {
        if (registry_->HasFile(fileName)) {
            NcFile file(fileName, NcFile::write);
            if (registry_->HasVariable(fileName, varName)) {
                // A further step of a known variable goes to the end of "t".
                NcVar tVar = file.getVar("t");
                // The length is taken before the "t" value is written, because that write extends
                // the unlimited dimension. With steps 0 and 1 present, the new slice gets index 2
                // and t = 2.
                size_t steps = file.getDim("t").getSize();
                tVar.putVar(std::vector<size_t>{steps}, static_cast<double>(steps));
                putSlice(file.getVar(varName), steps, isDouble, doubleData, floatData, nrows, ncols);
            } else {
                // A new variable in a file of this run starts at t index 0.
                NcVar var = defineDataVariable(file, varName, isDouble, missingValue);
                putSlice(var, 0, isDouble, doubleData, floatData, nrows, ncols);
            }
            file.close();
            registry_->AddVariable(fileName, varName);
            return;
        }

        // First write of this file in the run: create it anew.
        if ((hasLatitudes_ && !latitudes_) || (hasLongitudes_ && !longitudes_))
            fail(fileName, "no latitude or longitude values given");
        NoteNetcdfCreation(fileName);
        // Deflate compression needs the netCDF-4 format.
        NcFile file(fileName, NcFile::replace, NcFile::nc4);
        NcDim xDim = file.addDim("x", static_cast<size_t>(ncols));
        NcDim yDim = file.addDim("y", static_cast<size_t>(nrows));
        NcDim tDim = file.addDim("t");

        std::vector<double> coord(static_cast<size_t>(ncols));
        for (long i = 0; i < ncols; ++i) coord[i] = xllcorner_ + i * cellsize_;
        NcVar xVar = file.addVar("x", ncDouble, xDim);
        compress(xVar);
        xVar.putVar(coord.data());
        xVar.putAtt("units", "m East of reference point");

        // Lower-left corners of the rows, northern row first.
        coord.assign(static_cast<size_t>(nrows), 0.0);
        // With 3 rows, cell size 100 and yllcorner 0 this gives 200, 100, 0; the falling order
        // tells ncgridreader that the northern row comes first.
        for (long j = 0; j < nrows; ++j) coord[j] = (nrows - 1) * cellsize_ + yllcorner_ - j * cellsize_;
        NcVar yVar = file.addVar("y", ncDouble, yDim);
        compress(yVar);
        yVar.putVar(coord.data());
        yVar.putAtt("units", "m North of reference point");

        NcVar tVar = file.addVar("t", ncDouble, tDim);
        tVar.putVar(std::vector<size_t>{0}, 0.0);

        std::vector<NcDim> xy{xDim, yDim};
        if (hasLatitudes_) {
            NcVar lat = file.addVar("lat", ncDouble, xy);
            compress(lat);
            lat.putAtt("units", "degrees north");
            lat.putVar(latitudes_);
        }
        if (hasLongitudes_) {
            NcVar lon = file.addVar("lon", ncDouble, xy);
            compress(lon);
            lon.putAtt("units", "degrees east");
            lon.putVar(longitudes_);
        }

        NcVar var = defineDataVariable(file, varName, isDouble, missingValue);
        putSlice(var, 0, isDouble, doubleData, floatData, nrows, ncols);
        file.close();
        // Recorded only after a successful close, so a creation that failed is started anew by the
        // next write.
        registry_->AddFile(fileName);
        registry_->AddVariable(fileName, varName);
    } catch (const exceptions::NcException& e) {
        fail(fileName, e.what());
    }
}
