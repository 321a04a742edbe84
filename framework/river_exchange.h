// Records that river routing shares with the unsaturated zone and irrigation,
// one per sub-basin (index 1..n of the soil-model zone table).
#pragma once

#include <cstdint>

// River state of a sub-basin's channel, 16 doubles. Owned by the unsaturated zone
// (present when groundwater flow is on); river routing writes the flows and the
// channel identity, the unsaturated zone adds the river water its cells take.
struct riverflowrecord {
    double flow_mm[10] = {};     // water [mm per step] (0) and tracer concentrations (1..9)
    double flowm3s = 0;          // discharge [m3/s]
    double speed = 0;            // mean velocity [m/s]
    double area_km2 = 0;         // catchment area of the channel [km2]
    double taken_m3s = 0;        // river water taken by infiltrating cells in the step [m3/s]
    double unused = 0;           // set to 0, not read
    int32_t routing_index = 0;   // routing description number (from 1)
    int32_t channel_index = 0;   // channel number within the description
};
static_assert(sizeof(riverflowrecord) == 16 * sizeof(double), "riverflow record is 16 doubles");

// Irrigation demand of a sub-basin, kept by irrigation and averaged by river routing.
struct irrigationdemand {
    double demand = 0;   // demand sum [mm], then the step's demand
    double share = 0;    // area share of the irrigated cells in the sub-basin
    double count = 0;    // number of values summed into demand
};
