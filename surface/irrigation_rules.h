// Per-cell and per-subbasin rules of irrigation, without grids, files or messages:
// the amount a cell's rule asks for in a step, the cap of groundwater pumping, and
// the share-out of surface water between reservoirs and the river network.
#pragma once

#include <vector>

#include "framework/river_exchange.h"
#include "settings/irrigation_table.h"

namespace irrigation {

// Where a rule's water comes from (the rule's origin).
enum source { FROM_GROUNDWATER = 1, FROM_SURFACE_WATER = 2 };

// Values of one cell that the demand-driven kinds read. Any of them may be nodata.
struct cellstate {
    double sb1 = 0;          // water content of the root zone [m3/m3]
    double sbLow = 0;        // water content at the rule's dry suction limit [m3/m3]
    double sbHigh = 0;       // water content at the rule's wet suction limit [m3/m3]
    double rootDepth = 0;    // root depth of the top vegetation layer [m]
    double etr2etp = 0;      // real / potential evapotranspiration [-]
};

// Daily amount [mm/day] of the first event of a dated rule on month/day, 0 when none.
double DatedDailyAmount(const irrigationrule& rule, long month, long day);

// Amount [mm per step] of a kind-3 (suction) or kind-4 (ratio) rule. previous is the
// cell's amount of the step before; dtMinutes the step. Within a day a non-zero amount
// is kept until the trigger clears and the root zone is refilled (SB_1 >= SBHIGH); a
// daily step recomputes the deficit every dry day. Nodata, non-finite or negative
// inputs give 0; the result is never negative.
double DemandAmount(int kind, double minRatio, const cellstate& cell, double previous, double dtMinutes,
                    double nodata);

// Groundwater pumping cap: min(amount, maxPumping), 0 when maxPumping is nodata,
// not finite or negative.
double CapByPumping(double amount, double maxPumping, double nodata);

// One subbasin's inputs and results of the surface-water share-out (index 1..n).
struct subbasinsupply {
    double demand = 0;     // mean surface-water demand over the subbasin [mm]
    double reservoir = 0;  // water reservoirs can give [mm over the subbasin]
    double river = 0;      // river water available [mm over the subbasin]; lowered by upstream takes
    double share = 0;      // area share of the subbasin in the domain
    int downstream = 0;    // subbasin it drains into, 0 at an outlet
    // results
    double fromReservoir = 0;  // D: reservoir water used [mm]
    double take = 0;           // river water taken [mm over the subbasin]
    double ratio = 1;          // river take / unmet demand, 1 without unmet demand
    double factor = 1;         // (D + take) / demand, scales the surface-water amounts of the cells
};

// Checks a downstream map for subbasins 1..n: every entry in 0..n and every walk
// reaching 0 within n steps. Returns the first subbasin that fails, 0 when sound.
int FirstUnsoundSubbasin(const int* downstream, int n);

// Shares surface water out over subbasins 1..n (supply[0] unused). Reservoir water
// covers what it can; every subbasin with unmet demand above 1e-8 mm then takes
// river water, upstream subbasins before those below them, each take capped by what
// remains at the subbasin and at every subbasin below it (scaled by area shares) and
// lowering the river water there. With a river-flow table the take also lowers the
// discharge of the subbasin and of every subbasin below it that belongs to a routing
// description by take * totalAreaKm2 * share / (0.06 * dtMinutes) m3/s. The downstream
// map must be sound (FirstUnsoundSubbasin).
void ShareOutSurfaceWater(std::vector<subbasinsupply>& supply, double totalAreaKm2, double dtMinutes,
                          riverflowrecord* riverflow);

// Lowers a river-flow record by q m3/s and keeps its flow in mm per step in step;
// a negative discharge sets both to 0. Records without a routing description or
// without area are left alone.
void LowerRiverflow(riverflowrecord& record, double q, double dtMinutes);

}  // namespace irrigation
