// Runoff formation per sub-basin: travel-time zones that translate direct runoff and
// interflow towards the sub-basin outlet, one linear storage each, and the arithmetic
// of both as plain functions (no grids, no I/O) that the module and the tests share.
//
// A zone record sums the contributions of the cells whose flow time to the outlet is
// k steps: `sx` the flows x relative cell area x ice-free share x S, `n` the shares,
// `RelCellSum` the relative areas x shares. At the start of every step the zones move
// one step toward the outlet; zone 1 is what reaches the storage at the end of it.
#pragma once

#include <cmath>
#include <vector>

struct flowzone {
    double n = 0;
    double sx = 0;
    double zonenwert = 0;  // zone number
    double rel = 0;        // share of the sub-basin's cells in the zone
    double RelCellSum = 0;
};

// Zone records of one kind (direct runoff or interflow) of water: [sub-basin 1..Z][zone
// 0..maxzeit]; zone 0 is kept but never read.
struct runoffzones {
    std::vector<std::vector<flowzone>> basins;
};

namespace runoff {

// Zone of a flow time [s] for a step of dtMinutes: ceil(t / 60 / dt); 0 for a time that
// is not above 0 or not finite (the caller decides where such cells go).
inline int FlowTimeZone(double seconds, double dtMinutes) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
    return static_cast<int>(std::ceil(seconds / 60.0 / dtMinutes));
}

// Moves zones 2..maxzeit one zone toward the outlet and empties the last one.
inline void ShiftZones(std::vector<flowzone>& zones, int maxzeit) {
    for (int k = 2; k <= maxzeit; ++k) {
        zones[k - 1].n = zones[k].n;
        zones[k - 1].sx = zones[k].sx;
        zones[k - 1].RelCellSum = zones[k].RelCellSum;
    }
    zones[maxzeit].n = zones[maxzeit].sx = zones[maxzeit].RelCellSum = 0;
}

// Water of zone 1 reaching the storage [mm per step]; 0 for a zone without cells.
inline double ZoneOutflow(const flowzone& zone1) { return zone1.RelCellSum > 0 ? zone1.sx / zone1.RelCellSum : 0.0; }

// Storage constant a = exp(-dt / k) of a linear storage (dt and k in minutes); 0 when
// the storage is bypassed.
inline double RecessionFactor(double dtMinutes, double kMinutes, bool bypass) {
    return bypass ? 0.0 : std::exp(-dtMinutes / kMinutes);
}

// New outflow of a linear storage from its inflow of the step and its last outflow.
inline double StorageOutflow(double inflow, double lastOutflow, double a) { return inflow * (1 - a) + a * lastOutflow; }

// Tracer value of a linear storage's new outflow M from its inflow (water and value)
// and its last outflow (water and value): the water the storage held through the step
// keeps the share `keep` of a radioactive tracer (1 for a stable one); the inflow arrives
// at the step's end. 0 when M is not above 0.
inline double StorageTracer(double inflow, double inflowValue, double lastOutflow, double lastValue, double a,
                            double keep, double M) {
    return M > 0 ? (inflow * inflowValue * (1 - a) + lastOutflow * lastValue * keep * a) / M : 0.0;
}

// A radioactive tracer in the zones decays by `keep` (the zone's water weights stay).
inline void DecayZones(std::vector<flowzone>& zones, double keep) {
    for (flowzone& z : zones) z.sx *= keep;
}

// Water held in a linear storage with constant a after it released outflow [mm].
inline double StorageContent(double outflow, double a) { return a < 1 ? a / (1 - a) * outflow : 0.0; }

// Water on its way in zones 2..maxzeit [mm of the sub-basin], for S sub-steps and the
// sub-basin's sum of relative cell areas.
inline double TransitWater(const std::vector<flowzone>& zones, int maxzeit, int substeps, double relCellSum) {
    double s = 0;
    for (int k = 2; k <= maxzeit; ++k) s += zones[k].sx;
    return relCellSum > 0 ? s / (substeps * relCellSum) : 0.0;
}

}  // namespace runoff
