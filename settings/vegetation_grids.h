// The per-layer vegetation parameter grids the settings object keeps up to date from
// the land-use table, with the state grids of the dynamic phenology.
#pragma once

#include <atomic>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/parallel_rows.h"

// Grids of one land-use layer (the registry owns them).
struct vegetationlayer {
    gridmatrix landuse = nullptr;  // land-use table positions, nodata: no vegetation in this layer
    gridmatrix rootDepth = nullptr, vcf = nullptr, lai = nullptr, rsc = nullptr, rsInterception = nullptr,
               z0 = nullptr;
    gridmatrix vegStart = nullptr, vegStop = nullptr, vegDuration = nullptr;
    // dynamic phenology
    gridmatrix forcing = nullptr, phenoStart = nullptr, chilling = nullptr, fstar = nullptr;
    gridstack startTimes = nullptr;  // per-cell fix points, levels 0..largest fix-point count + 1
};

struct vegetationstate {
    int layerCount = 0;
    std::vector<vegetationlayer> layers;  // 1..layerCount, element 0 unused
    // Per-layer arrays the land-use records of the dynamic methods are linked to (index = layer).
    std::vector<gridmatrix> phenoStartLinks, fstarLinks, forcingLinks;
    std::vector<gridstack> startTimesLinks;

    gridmatrix albedo = nullptr, rsEvaporation = nullptr;
    // dynamic phenology, one grid each for the model
    gridmatrix temperatureAvg = nullptr, leafFallStart = nullptr, movAvg7 = nullptr;
    gridstack movAvg7Stack = nullptr;  // levels 1..7 the daily means (newest at 1), level 0 the cold-day counter
    bool dynamicPhenology = false;     // an entry of methods 3 to 6
    bool cellFixPoints = false;        // an entry of method 5 or 6
    int maxFixPoints = 0;              // largest fix-point count of the table

    gridmatrix temperature = nullptr;  // linked at the first step
    gridmatrix meanTheta = nullptr;    // root-zone water state of the unsaturated zone, when registered
    int w7 = 0;                        // daily means in the 7-day mean
    int stepsToday = 0;                // steps in the daily mean so far

    long lastDayEnd[4] = {0, 0, 0, 0};  // hour, day, month, year of the last day end
    long currentDay[3] = {0, 0, 0};     // day, month, year of the previous step
    bool dayEndInDay = false;           // the previous step's day had its day end
    bool dayEndWarned = false;
};

