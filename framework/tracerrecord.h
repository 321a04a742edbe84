// One dissolved substance (tracer) of the substance-transport section. The table of a
// run holds count + 1 records; tracers are records 1..count, record 0 stays empty.
#pragma once

#include <string>

struct tracerrecord {
    std::string name;          // three characters, lower case, padded with '_'
    int radioactive = 0;       // 1: decays with half_time
    int evaporating = 0;       // 1: leaves with evaporating water, 0: stays behind
    double min_conc = 0;       // lower concentration limit
    double max_conc = 0;       // upper concentration limit
    double half_time = 0;      // days; -9999 for a tracer that does not decay
    double gwini = 0;          // initial concentration in groundwater
    double soilini = 0;        // initial concentration in the soil
    double decayFactor = 0;    // per time step, set by the sub-models' tracer set-up
    std::string path;          // directory or name prefix of the result files
    std::string statext;       // extension of the statistics files
    std::string gridext;       // extension of the grid files
    int statcode = 0;          // statcode of the concentration statistics
    int gridcode = 0;          // writecode of the storage concentration grids
};
