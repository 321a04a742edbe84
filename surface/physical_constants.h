// Physical constants of the surface processes, with their units.
#pragma once

namespace physics {

constexpr double kSolarConstant = 1367.0;       // W/m2 at the top of the atmosphere
constexpr double kStefanBoltzmann = 5.67e-8;    // W/(m2 K4)
constexpr double kZeroCelsius = 273.15;         // K
constexpr double kSeaLevelPressure = 1013.0;    // hPa
// Clear-sky transmissivity of the atmosphere for the direct beam, per relative air mass.
constexpr double kBeamTransmissivity = 0.86;
// Relative air mass of the direct beam per 1 / cos(zenith).
constexpr double kBeamAirMassScale = 0.9;

}  // namespace physics
