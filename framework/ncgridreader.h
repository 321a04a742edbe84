// Reads one time step of a variable of a netCDF file into a grid in the model's
// data order (ncols blocks of nrows values, northern row first, row index fastest).
//
// Inputs are named "filename<varname>timestep": the step counts from 0 along the
// variable's first dimension; no digits after '>' means step 0. The variable must
// have three dimensions, the first being time and one of the other two named "x":
// (t, y, x) and (t, x, y) are both read, with the y coordinate rising or falling.
// Files stay open for later steps until the reader is destroyed; at most 200
// distinct files may be read by one reader.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace netCDF {
class NcFile;
}
class messagestream;

// For a grid or stack file `path` that cannot be opened because it is missing, while
// the netCDF file the grid writer makes of that name is there (a run that wrote its
// grids with WriteNetcdfGrids = 1): a note that names that file, its variable and
// steps, and how a grid can be read from it (`given`: the name as the run was given
// it). "" when path exists or no such netCDF file is there.
std::string NetcdfInsteadNote(const std::string& path, const std::string& given, bool stack);

class ncgridreader {
public:
    static const size_t kMaxOpenFiles = 200;

    explicit ncgridreader(messagestream* msg);
    ~ncgridreader();  // closes every open file
    ncgridreader(const ncgridreader&) = delete;
    ncgridreader& operator=(const ncgridreader&) = delete;

    // Reads the step named by inputName into result (ncols * nrows values in data
    // order) and sets nrows and ncols. inputName is cut to the file name. Raw
    // _FillValue and missing_value cells become -9999; the other values are unpacked
    // with scale_factor and add_offset; values that are not finite after unpacking
    // become -9999 too (counted in LastNonFiniteCount). A variable of more than 2^31
    // cells is refused before anything is allocated. Errors write a FATAL entry and
    // throw 50 (bad input name), 1100 (too many files), 81 (no memory) or 26 (any
    // other failure).
    void ReadNcGrid(std::vector<double>& result, std::string& inputName, long& nrows, long& ncols);
    // Cells of the last read that held no finite number.
    long LastNonFiniteCount() const { return nonFinite_; }

    size_t OpenFileCount() const { return files_.size(); }

private:
    netCDF::NcFile& openFile(const std::string& fileName);

    messagestream* msg_;
    std::map<std::string, std::unique_ptr<netCDF::NcFile>> files_;  // open read-only files by name
    netCDF::NcFile* lastFile_ = nullptr;                             // the file used last
    std::string lastName_;
    long nonFinite_ = 0;
};
