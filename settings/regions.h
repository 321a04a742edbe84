// Regression regions of the meteorological inputs: the region table of the region
// grid "regression_regions" and the limits of the region weighting.
#pragma once

#include <cstdint>
#include <vector>

constexpr int MAX_REGIONS = 30;            // most regions a region grid may hold
constexpr int MAX_REGION_CODE = 32767;     // region codes run from 1 to this
constexpr double MIN_TRANSITION_DISTANCE = 0.01;  // replaces a transition distance of 0 or less

// One region: the mean position of its cells.
struct regionrecord {
    int32_t meanRow = 0;     // truncated mean row
    int32_t meanColumn = 0;  // truncated mean column
    double meanRowExact = 0;
    double meanColumnExact = 0;
    double cellCount = 0;
};

// Regions of the region grid ranked by ascending code; record 0 is not used.
struct regiontable {
    int count = 0;
    int maxCount = MAX_REGIONS;
    int largestCode = 0;
    std::vector<int32_t> codeToIndex;   // codes 0..largestCode: 1..count, 0 when absent
    std::vector<regionrecord> records;  // 1..count in ascending code order
    double transitionDistance = 0;      // in the unit of the cell size
};
