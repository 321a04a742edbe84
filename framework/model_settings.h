// The model-wide values the settings object hands to the driver once after its
// initialisation; every module constructor receives them. Arrays and tables are
// references owned by the settings object.
#pragma once

#include <string>
#include <vector>

#include "framework/zonetable.h"

struct LanduseTable;
struct SoilTable;
struct MultiLayerLanduseTable;
struct irrigationtable;
struct regiontable;
struct processregionlists;

struct ModelSettings {
    std::string controlFile;              // compiled control file
    int outputInterval = 0;               // [output_interval] value 1
    int firstSwitch = 0;                  // [output_interval] value 2
    int secondSwitch = 0;                 // [output_interval] value 3
    double min_to_int_end = 0;            // minutes
    int meteoCount = 0;
    double latitude = 0, longitude = 0;   // degrees
    double referenceMeridian = 0;         // degrees
    double timeShift = 0;                 // hours from data time to local time
    std::vector<std::string> meteoNames;  // 0-based
    std::vector<int> outputList;          // zone codes named for output, 0-based
    int registeredGridCount = 0;
    const zonetable* zones = nullptr;     // records, code map, count, largest code
    const std::vector<rowextent>* extents = nullptr;  // rows 1..nrows
    const regiontable* regions = nullptr;
    int ncols = 0, nrows = 0;
    int firstRow = 1, lastRow = 0;        // rows this instance computes
    double xllcorner = 0, yllcorner = 0, cellsize = 1, nodata = -9999.0;
    long startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    long endHour = 0, endDay = 0, endMonth = 0, endYear = 0;
    const LanduseTable* landuse = nullptr;
    const SoilTable* soil = nullptr;
    const irrigationtable* irrigation = nullptr;
    const MultiLayerLanduseTable* multiLayerLanduse = nullptr;
    bool writeAscii = false;              // write ASCII grids
    bool writeDouble = false;             // write grid files in double precision
    bool writeNetcdf = false;             // write netCDF grids
    std::string inputDirectory;           // empty: none
    std::string outputDirectory;          // empty: none
    const processregionlists* processRegions = nullptr;
};
