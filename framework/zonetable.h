// Zones of a zone grid: distinct codes sorted ascending, their sizes and shares.
#pragma once

#include <cstdint>
#include <vector>

constexpr int MAX_ZONE_CODE = 32767;
constexpr int MAX_ZONES = 16000;

// Five doubles per zone. Consumers reuse copies of the fields as accumulators.
struct zonerecord {
    double weightSum = 0;    // sum of cell weights (RelCellArea or 1 per cell)
    double cellCount = 0;    // number of cells
    double code = 0;         // zone code
    double share = 0;        // zone weight / total weight; record 0: domain area in km2
    double weightSum2 = 0;   // equal to weightSum when built
};

// Per grid row the first and last column holding data; 0 and -1 for an empty row.
struct rowextent {
    int32_t first = 0;
    int32_t last = -1;
};

struct zonetable {
    int32_t count = 0;                 // zones 1..count
    int32_t largestCode = 0;
    std::vector<zonerecord> records;   // records[0] is the whole domain, 1..count the zones
    std::vector<int32_t> codeToIndex;  // 0..largestCode; 0 for absent codes

    int IndexOfCode(long code) const {
        return code >= 0 && code < static_cast<long>(codeToIndex.size()) ? codeToIndex[code] : 0;
    }
};

