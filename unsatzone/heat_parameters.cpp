// The heat kernel's constants taken from the module's "[heat_transfer]" values.
#include "unsatzone/soil_heat.h"
#include "unsatzone/unsatzone_module.h"

namespace soilheat {

// Copies each value over unconverted, so the settings must already be in the units the heat kernel
// computes with. A further kernel constant takes its configured value through here only once a
// line for it is added.
HeatParameters MakeHeatParameters(const heatsettings& s) {
    HeatParameters p;
    p.method = s.method;
    p.lamWater = s.lamWater;
    p.lamIce = s.lamIce;
    p.cWater = s.cWater;
    p.cIce0 = s.cIce0;
    p.cIce20 = s.cIce20;
    p.latentHeat = s.latentHeat;
    p.rhoWater = s.rhoWater;
    p.freezingFactor = s.freezingFactor;
    p.seForStat = s.seForStat;
    p.shortestStep = s.shortestStep;
    p.longestStep = s.longestStep;
    p.nFactorFreezing = s.nFactorFreezing;
    p.nFactorThawing = s.nFactorThawing;
    return p;
}

}  // namespace soilheat
