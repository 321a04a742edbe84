// Physical constants of the surface processes.
#pragma once

namespace physics {

constexpr double kSolarConstant = 1367.0;       // W/m2 at the top of the atmosphere
constexpr double kStefanBoltzmann = 5.67e-8;    // W/(m2 K4)
constexpr double kZeroCelsius = 273.15;         // K
constexpr double kSeaLevelPressure = 1013.0;    // hPa

}  // namespace physics
