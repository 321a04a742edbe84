// Permafrost part of the snow model: the [permafrost] section, the day-count grids
// and the per-cell thaw depth alpha x sqrt(snow-free days).
#include <algorithm>
#include <cmath>

#include "snow/snow_module.h"

namespace snowkernel {

void PermafrostStep(const permafrostparameters& p, double spd, double swe, double alpha, double& coverDays,
                    double& freeDays, double& thawDepth, double& rootDepth) {
    if (swe > p.maxSweSnowFree) {
        coverDays += 1.0 / spd;
        if (coverDays >= p.minSnowAgeRefreeze) {
            freeDays = 0;
            thawDepth = 0;
        }
    } else {
        coverDays = 0;
        freeDays += 1.0 / spd;
        thawDepth = alpha * std::sqrt(freeDays);
    }
    rootDepth = std::min(rootDepth, thawDepth);
}

}  // namespace snowkernel

void schneemodellklasse::ReadPermafrostSection() {
    MakeGrid(snowFreeDays, "SnowFreeDaysGrid", firstRow, lastRow, ZONE_ZEROS, true);
    MakeGrid(snowCoverDays, "SnowCoverDaysGrid", firstRow, lastRow, ZONE_ZEROS, true);
    thawCoefficient = Bind("ThawCoeffPermaFrost");
    thawDepth = Bind("PermafrostThawDepth");
    rootDepth1 = Bind("root_depth1");
    OpenControlFile();
    FindSection("[permafrost]", true);
    ReadControlValue(controlFile, "%d", &permafrost.method, "Permafrost-Method for ");
    if (permafrost.method != 1) {
        *msg << "FATAL: method for permafrost melt must be 1 (alpha*sqrt(time))" << "[end-entry]";
        CloseControlFile();
        throw 80;
    }
    ReadControlValue(controlFile, "%lf", &permafrost.minSnowAgeRefreeze, "Min_Snow_Age_Refreeze for ");
    ReadControlValue(controlFile, "%lf", &permafrost.maxSweSnowFree, "Max_SWE_SnowFree for ");
    ReadNameAndCode(stats[ST_THAW].file, stats[ST_THAW].code, "name of thaw depth statistics file ");
    ReadControlValue(controlFile, "%lf", &permafrost.reducedKsat, "reduced k_sat (in m/s)");
    MakeStatistic(ST_THAW, "thaw_depth_in_m_", 4);
    CloseControlFile();
    permafrostOn = true;
}
