// One hydrologic response unit: cells of the same classes of a few grids, computed
// at their master cell. A run's list holds the empty record 0, then units 1..n.
#pragma once

#include <cstdint>
#include <string>

struct hrurecord {
    int64_t number = 0;   // 1.. in the order the cells are visited
    std::string key;      // class key, "%04.0lf'" per classified grid
    int32_t row = 0;      // master cell
    int32_t column = 0;
    bool flag = false;    // for the modules that copy master results
};
