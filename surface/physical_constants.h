// Physical constants of the surface processes, with their units.
#pragma once

namespace surfaceconst {

// Shortwave radiation at the top of the atmosphere, W/m2.
constexpr double kSolarConstant = 1367.0;
// Clear-sky transmissivity of the atmosphere for the direct beam, per relative air mass.
constexpr double kBeamTransmissivity = 0.86;
// Relative air mass of the direct beam per 1 / cos(zenith).
constexpr double kBeamAirMassScale = 0.9;

}  // namespace surfaceconst
