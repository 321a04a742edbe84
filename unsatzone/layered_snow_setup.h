// Settings, snow types and stacks of the layered snow model as the unsaturated zone
// holds them: "[LayeredSnowModel]", the snow types of "[LayeredSnowProperties]" and the
// level stacks 0..m the snow model and the soil cell loop share (read and registered in
// layered_snow_setup.cpp).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "settings/soil_table.h"
#include "unsatzone/soil_heat.h"

// Stack items of "[LayeredSnowModel]" in the order they are read.
enum snowstackitem {
    SNOW_SWES, SNOW_SWEL, SNOW_TEMPERATURE, SNOW_THETA, SNOW_HEADS, SNOW_HEIGHTS, SNOW_FLUXES, SNOW_THICKNESS,
    SNOW_DENSITY, SNOW_UPPER_INDEX, SNOW_ITEM_COUNT
};

struct layeredsnowsetup {
    // "[LayeredSnowModel]"
    int switchValue = 0;  // on when greater than 0
    int method = 0;       // read and kept
    double maxDensity[2] = {0, 0};  // dLayeredSnowMaxDensity, read twice, not used
    double tOffsetFreshSnow = 0;    // K, handed to the snow model
    double drainageDensity = 0;     // dDrainageDensitiySnow: lateral outflow width of snow layers, 1/m
    double waterHoldingCapacity = 0.1;  // liquid a layer holds, share of its ice
    double seEffectiveness = 0, seEffectivenessSoil = 0;  // ice factors of snow and soil layers
    std::array<std::string, SNOW_ITEM_COUNT> files;
    std::array<int, SNOW_ITEM_COUNT> writecodes{};

    // "[LayeredSnowProperties]": entries 1..count (0 unused); the column uses entry 1.
    std::vector<soiltyperecord> types;
    int m = 0;  // snow levels
    soilheat::ThermalTypeTable thermal;  // of entry 1

    // Stacks of levels 0..m and the grid of the top level holding snow.
    gridstack swes = nullptr, swel = nullptr, temperature = nullptr, theta = nullptr, heads = nullptr,
              heights = nullptr, fluxes = nullptr, thickness = nullptr, density = nullptr;
    gridmatrix upperIndex = nullptr;
    gridmatrix stepInput = nullptr;  // the soil's water input of the step, mm, as handed at sub-step 1
    bool temperaturesPending = false;  // snow temperatures set at the first step

    // Grids of the snow model, null when absent.
    gridmatrix surftemp = nullptr, energyBalance = nullptr, rainFraction = nullptr, snowSolid = nullptr,
               snowLiquid = nullptr, snowTotal = nullptr, meltFromSnowcover = nullptr;

    bool on() const { return switchValue > 0; }
    const soiltyperecord& type() const { return types[1]; }
};
