// Per-cell amounts of the irrigation rules and the share-out of surface water.
#include "surface/irrigation_rules.h"

#include <algorithm>
#include <cmath>

namespace irrigation {

namespace {

bool Usable(double v, double nodata) {
    return v != nodata && std::isfinite(v);
}

// Unmet demand below this [mm] takes no river water.
constexpr double kUnmetThreshold = 1e-8;

}  // namespace

double DatedDailyAmount(const irrigationrule& rule, long month, long day) {
    // Events are read from index 1, so size - 1 bounds them; empty vectors give -1 and the loop
    // does not run.
    const int n = std::min<int>(rule.eventCount, static_cast<int>(rule.eventMonths.size()) - 1);
    for (int e = 1;
         e <= n && e < static_cast<int>(rule.eventDays.size()) && e < static_cast<int>(rule.eventAmounts.size()); ++e)
        if (rule.eventMonths[e] == month && rule.eventDays[e] == day) return rule.eventAmounts[e];
    return 0.0;
}

double DemandAmount(int kind, double minRatio, const cellstate& cell, double previous, double dtMinutes,
                    double nodata) {
    if (kind != IRRIGATION_BY_SUCTION && kind != IRRIGATION_BY_ETR_ETP) return 0.0;
    const bool bySuction = kind == IRRIGATION_BY_SUCTION;
    if (!Usable(cell.sb1, nodata) || !Usable(cell.sbHigh, nodata) || !Usable(cell.rootDepth, nodata)) return 0.0;
    if (bySuction ? !Usable(cell.sbLow, nodata) : !Usable(cell.etr2etp, nodata)) return 0.0;
    // A nodata or negative amount from the step before counts as 0, so a triggered cell then
    // computes a new deficit.
    const double kept = Usable(previous, nodata) && previous > 0 ? previous : 0.0;
    const bool daily = dtMinutes >= 1440;
    const bool triggered = bySuction ? cell.sb1 < cell.sbLow : cell.etr2etp < minRatio;
    if (triggered) {
        if (kept != 0 && !daily) return kept;
        // The full refill is spread over a day: sbHigh 0.30, sb1 0.20 and 0.5 m of roots lack 50
        // mm, which is 2.08 mm in a 60-minute step.
        const double deficit = (cell.sbHigh - cell.sb1) * cell.rootDepth * 1000.0 * dtMinutes / 1440.0;  // mm
        return deficit > 0 && std::isfinite(deficit) ? deficit : 0.0;
    }
    // Between trigger and refill the amount runs on, which stops irrigation from switching on and
    // off around the trigger value.
    if (daily || cell.sb1 >= cell.sbHigh) return 0.0;
    return kept;
}

double CapByPumping(double amount, double maxPumping, double nodata) {
    if (!Usable(maxPumping, nodata) || maxPumping <= 0) return 0.0;
    return std::min(amount, maxPumping);
}

int FirstUnsoundSubbasin(const int* downstream, int n) {
    if (n > 0 && !downstream) return 1;
    for (int s = 1; s <= n; ++s) {
        int j = s, steps = 0;
        while (j != 0) {
            // The range test must come before downstream[j] is read. A walk without a loop ends
            // within n steps, so more prove a loop: with n = 2 and 1 -> 2 -> 1, the walk from 1
            // fails at step 3.
            if (j < 0 || j > n || steps > n) return s;
            j = downstream[j];
            ++steps;
        }
    }
    return 0;
}

void LowerRiverflow(riverflowrecord& record, double q, double dtMinutes) {
    // The negated comparison also turns away a NaN area, which would spread into flow_mm.
    if (record.routing_index == 0 || !(record.area_km2 > 0)) return;
    record.flowm3s -= q;
    // 1 m3/s over 1 km2 is 60 m3 a minute on 1e6 m2, hence 0.06 mm per minute.
    record.flow_mm[0] = record.flowm3s / record.area_km2 * 0.06 * dtMinutes;
    if (record.flowm3s < 0) {
        record.flowm3s = 0;
        record.flow_mm[0] = 0;
    }
}

void ShareOutSurfaceWater(std::vector<subbasinsupply>& supply, double totalAreaKm2, double dtMinutes,
                          riverflowrecord* riverflow) {
    const int n = static_cast<int>(supply.size()) - 1;
    // Reservoir part.
    for (int s = 1; s <= n; ++s) {
        subbasinsupply& b = supply[s];
        b.fromReservoir = b.reservoir > 0 ? std::min(std::max(b.demand, 0.0), b.reservoir) : 0.0;
        b.take = 0;
        b.ratio = 1;
    }
    // Upstream before downstream: by the number of steps to the outlet, farthest first.
    // A take changes only subbasins strictly below it, so the order within one depth
    // (and so the numbering of the subbasins) changes nothing.
    std::vector<int> depth(static_cast<size_t>(n) + 1, 0), order;
    order.reserve(static_cast<size_t>(n));
    for (int s = 1; s <= n; ++s) {
        int d = 0;
        // The bound on d ends the walk even if the map has a loop.
        for (int j = supply[s].downstream; j > 0 && d <= n; j = supply[j].downstream) ++d;
        depth[s] = d;
        order.push_back(s);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return depth[a] > depth[b]; });

    for (int i : order) {
        subbasinsupply& b = supply[i];
        const double unmet = b.demand - b.fromReservoir;
        // Skipped subbasins keep take 0 and ratio 1 from the reservoir pass; a NaN demand is
        // skipped as well.
        if (!(unmet > kUnmetThreshold)) continue;
        // Amounts are mm over each subbasin's own area, so they are converted by area share when
        // compared. With share 0.1 here and 0.2 mm left in a subbasin of share 0.5 below, the take
        // is capped at 0.2 * 0.5 / 0.1 = 1 mm.
        double take = std::max(0.0, std::min(unmet, b.river));
        // Water taken here also leaves every subbasin below: no more than remains there.
        if (b.share > 0)
            for (int j = b.downstream, hops = 0; j > 0 && hops < n; j = supply[j].downstream, ++hops)
                if (supply[j].share > 0)
                    take = std::min(take, std::max(0.0, supply[j].river) * supply[j].share / b.share);
        b.take = take;
        b.ratio = take / unmet;
        b.river = std::max(0.0, b.river - take);
        if (take <= 0) continue;
        // The inverse of the conversion in LowerRiverflow: 1 mm on a 0.1 share of 100 km2 in 60
        // minutes is 10 / 3.6 = 2.78 m3/s.
        const double q = take * totalAreaKm2 * b.share / (0.06 * dtMinutes);  // m3/s
        if (riverflow) LowerRiverflow(riverflow[i], q, dtMinutes);
        for (int j = b.downstream, hops = 0; j > 0 && hops < n; j = supply[j].downstream, ++hops) {
            if (supply[j].share > 0)
                supply[j].river = std::max(0.0, supply[j].river - b.share * take / supply[j].share);
            // Discharge is a volume rate, so the same q applies at every subbasin below, without
            // scaling by share.
            if (riverflow) LowerRiverflow(riverflow[j], q, dtMinutes);
        }
    }
    for (int s = 1; s <= n; ++s) {
        subbasinsupply& b = supply[s];
        // With demand 10, 4 from the reservoir and 3 from the river the factor is 0.7. It differs
        // from ratio, which is 3 / 6 = 0.5 here.
        b.factor = b.demand > 0 ? (b.fromReservoir + b.take) / b.demand : 1.0;
    }
}

}  // namespace irrigation
