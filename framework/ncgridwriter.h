// Writes grids as time series into netCDF-4 files: one file per output path, one
// slice of a variable (t, x, y) appended per write.
//
// Data order of every array handed over (grid, latitudes, longitudes): element
// (i, j) is column i + 1 and row j + 1, the row index varying fastest and the
// northern row first, i.e. ncols blocks of nrows values.
#pragma once

#include <string>

#include "framework/ncfileregistry.h"

class messagestream;

// File name of a written grid: the output path followed by ".nc".
std::string NcFileName(const std::string& name);
// Variable name of a written grid: the path without its directory, cut before the
// first '.' and then before the first '_' (a leading '.' or '_' is kept).
// "/data/out/tempr_corr.grd" gives "tempr".
std::string NcVariableName(const std::string& path);

class ncgridwriter {
public:
    explicit ncgridwriter(messagestream* msg);
    ~ncgridwriter() = default;
    ncgridwriter(const ncgridwriter&) = delete;
    ncgridwriter& operator=(const ncgridwriter&) = delete;

    // The run-wide record of written files (see ncfileregistry.h); null selects the
    // writer's own record. The registry must outlive the writer.
    void SetRegistry(ncfileregistry* registry) { registry_ = registry ? registry : &ownRegistry_; }

    // Lower-left corner (m) and cell size (m) used for the "x" and "y" coordinates.
    void SetGeometry(double xllcorner, double yllcorner, double cellsize);
    // ncols x nrows values in data order. Only the pointer is kept: the array is read by
    // the next WriteNcGrid that creates a file, so it must stay alive until then. Once
    // set, "lat"/"lon" are written into every file this writer creates.
    void SetLatitudes(const double* latitudes);
    void SetLongitudes(const double* longitudes);

    // Writes one time step of variable varName into fileName: doubleData when isDouble,
    // else floatData, ncols x nrows values in data order. The first write of a file in
    // the run creates it (replacing an older file); later writes append a step.
    // A netCDF failure writes a FATAL entry and throws 26.
    void WriteNcGrid(bool isDouble, const double* doubleData, const float* floatData, const std::string& fileName,
                     const std::string& varName, double missingValue, long nrows, long ncols);

private:
    [[noreturn]] void fail(const std::string& fileName, const std::string& why);

    messagestream* msg_;
    double xllcorner_ = 0.0;  // m
    double yllcorner_ = 0.0;  // m
    double cellsize_ = 1.0;   // m
    const double* latitudes_ = nullptr;   // degrees north, data order
    const double* longitudes_ = nullptr;  // degrees east, data order
    bool hasLatitudes_ = false;
    bool hasLongitudes_ = false;
    ncfileregistry ownRegistry_;
    ncfileregistry* registry_ = &ownRegistry_;
};
