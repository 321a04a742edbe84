// The step of irrigation: the rule pass over the cells, the share-out of surface water
// per subbasin, and the water input pass (amounts, precipitation, statistics, the
// demand table, tracers), then the outputs. The cells of a pass run on parallel rows;
// the sums per subbasin and the statistics then take the cells in row order, each sum
// on one thread, so they do not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/messagestream.h"
#include "framework/parallel_rows.h"
#include "settings/irrigation_table.h"
#include "surface/irrigation.h"

namespace {

// The rule a cell's irrigation code selects, null for none (code <= 0, nodata, outside
// the table, kind < 1).
const irrigationrule* RuleOf(const irrigationtable* rules, double code, double nodata) {
    if (!rules || code == nodata || !std::isfinite(code) || code < 1) return nullptr;
    const int count = rules->Count();
    if (code >= static_cast<double>(count) + 1) return nullptr;
    const irrigationrule& rule = (*rules)[static_cast<int>(code)];
    return rule.kind >= 1 ? &rule : nullptr;
}

// Where a cell's rule takes its water from: groundwater, surface water, or a source
// the rule pass sums as surface water and the input pass counts as groundwater.
constexpr unsigned char kNoRule = 0, kGroundwater = 1, kSurfaceWater = 2, kOtherSource = 3;

}  // namespace

const zonecelllists& irrigationclass::ZoneCells() {
    if (!zoneCells.built) {
        const size_t stride = static_cast<size_t>(ncols) + 1;
        zoneCells.Build(firstRow, lastRow, ncols, ownZones.count, [&](int r, int c) {
            return amounts[r] ? cellZone[static_cast<size_t>(r - firstRow) * stride + static_cast<size_t>(c)] : -1;
        });
    }
    return zoneCells;
}

template <class Add>
void irrigationclass::ForEachZoneCell(int zone, Add&& add) const {
    const size_t stride = static_cast<size_t>(ncols) + 1;
    zoneCells.ForEachCell(zone, [&](int r, int c) {
        const size_t at = static_cast<size_t>(r - firstRow) * stride + static_cast<size_t>(c);
        add(r, c, cellOrigin[at], amounts[r][c], cellWeight[at]);
    });
}

template <class Job>
void irrigationclass::ZoneJobsSideBySide(int jobs, Job&& job) {
    const zonecelllists& lists = ZoneCells();
    const int zones = lists.Zones();
    // A job's cell costs about a fifth of a light cell.
    const double cellsPerJob = static_cast<double>(lists.Count()) / std::max(zones, 1) / 5;
    ParallelTasks(jobs * zones, cellsPerJob, [&](int i) {
        const int zone = i % zones;
        if (!lists.Empty(zone)) job(i / zones, zone);
    });
}

// A zone statistic's sum over one zone's cells (a job beside the others).
template <class Value>
void irrigationclass::AddZoneStatistic(statistic& s, int zone, Value&& value) const {
    if (!s.file->IsOn() || zone > s.file->ZoneCount()) return;
    zonerecordcopy sums(*s.file, s.zones.data(), zone);
    ForEachZoneCell(zone, [&](int r, int c, unsigned char origin, double I, double) {
        sums.Add(r, c, value(origin, I), 1.0);
    });
    sums.Finish();
}

void irrigationclass::RunTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0 || spinUp == 1) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    groundwaterStat.file->ResetStep();
    surfaceStat.file->ResetStep();
    for (size_t i = 1; i < tracerStates.size(); ++i) tracerStates[i].statistic->ResetStep();

    if (processRank == 0) {
        if (!maxirrig || !maxirrigFromReservoirs) SetMaxirrigArrays(maxirrig, maxirrigFromReservoirs);
        if (!routingTarget) SetRoutingTarget(nullptr);
        if (tracerCount > 0 && unsatStorage.empty()) LinkUnsatTracers();
        RulePass(month, day);
        ShareOut();
        WaterInputPass();
    }

    ProcessGridOutput(amountsIndex, 1, 0);
    groundwaterStat.file->CloseStep(year, month, day, hour);
    surfaceStat.file->CloseStep(year, month, day, hour);
    for (size_t i = 1; i < tracerStates.size(); ++i) {
        tracerStates[i].statistic->CloseStep(year, month, day, hour);
        ProcessGridOutput(tracerStates[i].fluxGridIndex, 1, 0);
    }
}

void irrigationclass::RulePass(long month, long day) {
    const double dt = timeInterval;  // minutes
    const double nd = nodata;
    // Dated rules give one amount per step for all their cells.
    const int count = rules ? rules->Count() : 0;
    for (int k = 1; k <= count; ++k) {
        const irrigationrule& rule = (*rules)[k];
        const bool dated = rule.kind == IRRIGATION_DATED_TABLE || rule.kind == IRRIGATION_SCHEDULE;
        datedAmount[static_cast<size_t>(k)] =
            dated ? irrigation::DatedDailyAmount(rule, month, day) * dt / 1440.0 : 0.0;
    }
    std::fill(surfaceSum.begin(), surfaceSum.end(), 0.0);
    std::fill(weightSum.begin(), weightSum.end(), 0.0);

    const size_t stride = static_cast<size_t>(ncols) + 1;
    cellOrigin.assign(static_cast<size_t>(lastRow - firstRow + 1) * stride, kNoRule);
    const double cells = static_cast<double>(lastRow - firstRow + 1) * ncols;
    // On one thread the sums follow each cell; on threads they take a pass of their own.
    const bool serial = LoopThreads(cells) == 1;
    auto rulesOfRow = [&](int r) {
        double* amount = amounts[r];
        if (!amount) return;
        const double* zoneRow = subbasinGrid ? subbasinGrid[r] : nullptr;
        const size_t base = static_cast<size_t>(r - firstRow) * stride;
        for (int c = 1; c <= ncols; ++c) {
            const int zone = cellZone[base + c];
            if (zone < 0) {
                if (!zoneRow || zoneRow[c] == nd) amount[c] = nd;
                continue;
            }
            if (serial) weightSum[static_cast<size_t>(zone)] += cellWeight[base + c];
            const irrigationrule* rule = RuleOf(rules, codes[r] ? codes[r][c] : nd, nd);
            double I = 0;
            if (rule) {
                if (rule->kind == IRRIGATION_BY_SUCTION || rule->kind == IRRIGATION_BY_ETR_ETP) {
                    irrigation::cellstate cell;
                    cell.sb1 = sb1[r] ? sb1[r][c] : nd;
                    cell.sbLow = sbLow[r] ? sbLow[r][c] : nd;
                    cell.sbHigh = sbHigh[r] ? sbHigh[r][c] : nd;
                    cell.rootDepth = rootDepth[r] ? rootDepth[r][c] : nd;
                    cell.etr2etp = etr2etp[r] ? etr2etp[r][c] : nd;
                    I = irrigation::DemandAmount(rule->kind, rule->minETRtoETP, cell, amount[c], dt, nd);
                } else {
                    I = datedAmount[static_cast<size_t>(static_cast<int>(codes[r][c]))];
                }
                if (rule->origin == irrigation::FROM_GROUNDWATER) {
                    I = irrigation::CapByPumping(I, maxPumping[r] ? maxPumping[r][c] : nd, nd);
                    cellOrigin[base + c] = kGroundwater;
                } else {
                    cellOrigin[base + c] = rule->origin == irrigation::FROM_SURFACE_WATER ? kSurfaceWater : kOtherSource;
                    if (serial) surfaceSum[static_cast<size_t>(zone)] += cellWeight[base + c] * I;
                }
            }
            amount[c] = I;
        }
    };
    if (serial) {
        for (int r = firstRow; r <= lastRow; ++r) rulesOfRow(r);
        return;
    }
    ParallelRows(firstRow, lastRow, ncols, rulesOfRow);
    // The sums per subbasin, cells in row order: each sum and subbasin a job.
    ZoneJobsSideBySide(2, [&](int job, int zone) {
        double sum = 0;
        if (job == 0) {
            ForEachZoneCell(zone, [&](int, int, unsigned char, double, double w) { sum += w; });
            weightSum[static_cast<size_t>(zone)] = sum;
        } else {
            ForEachZoneCell(zone, [&](int, int, unsigned char origin, double I, double w) {
                if (origin >= kSurfaceWater) sum += w * I;
            });
            surfaceSum[static_cast<size_t>(zone)] = sum;
        }
    });
}

// Tracer concentration of the surface water a subbasin's cells receive: the reservoir
// water it used at the concentration the reservoir (or lake) held when it offered it, the
// river water at the river's. The reservoir gives up that tracer with the water.
double irrigationclass::SurfaceWaterConcentration(int tracer, int zone) const {
    const irrigation::subbasinsupply& b = supply[static_cast<size_t>(zone)];
    const double given = b.fromReservoir + b.take;
    const double f = given > 0 ? std::clamp(b.fromReservoir / given, 0.0, 1.0) : 0.0;
    return f * maxirrigFromReservoirs[tracer][zone] + (1 - f) * maxirrig[tracer][zone];
}

void irrigationclass::ShareOut() {
    const int n = ownZones.count;
    for (int s = 1; s <= n; ++s) {
        irrigation::subbasinsupply& b = supply[static_cast<size_t>(s)];
        b.demand = weightSum[static_cast<size_t>(s)] > 0
                       ? surfaceSum[static_cast<size_t>(s)] / weightSum[static_cast<size_t>(s)]
                       : 0.0;
        b.reservoir = maxirrigFromReservoirs[0][s];
        b.river = maxirrig[0][s];
        b.share = ownZones.records[static_cast<size_t>(s)].share;
    }
    irrigation::ShareOutSurfaceWater(supply, ownZones.records[0].share, timeInterval, riverflow);
    for (int s = 1; s <= n; ++s) {
        maxirrig[0][s] = supply[static_cast<size_t>(s)].ratio;
        maxirrigFromReservoirs[0][s] = supply[static_cast<size_t>(s)].fromReservoir;
    }
}

void irrigationclass::WaterInputPass() {
    const double nd = nodata;
    std::fill(surfaceSum.begin(), surfaceSum.end(), 0.0);
    const size_t stride = static_cast<size_t>(ncols) + 1;
    const bool tracers = tracerCount > 0 && tracerStates.size() > 1;
    // One cell's water input; `statistics`: its statistics and sums too (the tracers'
    // statistics follow the cells, so with tracers, or on one thread anyway, the rows
    // run in order with each cell's statistics).
    auto cell = [&](int r, int c, size_t base, bool statistics) {
        double* amount = amounts[r];
        double* P = precipitation[r];
        const int zone = cellZone[base + c];
        if (zone < 0) return;
        const unsigned char origin = cellOrigin[base + c];
        const bool fromSurface = origin == kSurfaceWater;
        double I = amount[c];
        if (fromSurface) {
            I *= supply[static_cast<size_t>(zone)].factor;
            amount[c] = I;
            if (statistics) surfaceSum[static_cast<size_t>(zone)] += cellWeight[base + c] * I;
        }
        if (statistics) {
            groundwaterStat.file->AddValue(r, c, zone, origin != kNoRule && !fromSurface ? I : 0.0, 1.0);
            surfaceStat.file->AddValue(r, c, zone, fromSurface ? I : 0.0, 1.0);
        }
        // Precipitation without data counts as none, so the irrigation is not lost.
        const bool pValid = P && P[c] != nd && std::isfinite(P[c]);
        const double p = pValid ? P[c] : 0.0;
        for (int i = 1; i <= tracerCount && static_cast<size_t>(i) < tracerStates.size(); ++i) {
            tracerstate& t = tracerStates[static_cast<size_t>(i)];
            const double cin =
                tracerInflow[static_cast<size_t>(i)][r] ? tracerInflow[static_cast<size_t>(i)][r][c] : 0.0;
            double flux;
            if (I > 0) {
                const gridmatrix pumped = origin == kGroundwater ? pumpedGroundwater[static_cast<size_t>(i)] : nullptr;
                const gridmatrix store = pumped ? pumped : unsatStorage[static_cast<size_t>(i)];
                const double cIrr = fromSurface ? SurfaceWaterConcentration(i, zone) : (store[r] ? store[r][c] : 0.0);
                flux = MixConcentrations(cin, cIrr, p, I);
            } else {
                flux = p > 0 ? cin : 0.0;
            }
            if (t.fluxGrid && t.fluxGrid[r]) t.fluxGrid[r][c] = flux;
            t.statistic->AddValue(r, c, zone, flux, p + I);
        }
        if (P && (pValid || I > 0)) P[c] = p + I;
    };
    if (tracers || LoopThreads(static_cast<double>(lastRow - firstRow + 1) * ncols) == 1) {
        for (int r = firstRow; r <= lastRow; ++r) {
            if (!amounts[r]) continue;
            const size_t base = static_cast<size_t>(r - firstRow) * stride;
            for (int c = 1; c <= ncols; ++c) cell(r, c, base, true);
        }
    } else {
        ParallelRows(firstRow, lastRow, ncols, [&](int r) {
            if (!amounts[r]) return;
            const size_t base = static_cast<size_t>(r - firstRow) * stride;
            for (int c = 1; c <= ncols; ++c) cell(r, c, base, false);
        });
        // The statistics and the surface-water sums, cells in row order: each statistic
        // or sum and subbasin a job.
        ZoneJobsSideBySide(3, [&](int job, int zone) {
            if (job == 0) {
                AddZoneStatistic(groundwaterStat, zone, [](unsigned char origin, double I) {
                    return origin != kNoRule && origin != kSurfaceWater ? I : 0.0;
                });
            } else if (job == 1) {
                AddZoneStatistic(surfaceStat, zone,
                                 [](unsigned char origin, double I) { return origin == kSurfaceWater ? I : 0.0; });
            } else {
                double sum = 0;
                ForEachZoneCell(zone, [&](int, int, unsigned char origin, double I, double w) {
                    if (origin == kSurfaceWater) sum += w * I;
                });
                surfaceSum[static_cast<size_t>(zone)] = sum;
            }
        });
    }
    const int n = ownZones.count;
    for (int s = 1; s <= n; ++s) {
        irrigationdemand& d = demand[static_cast<size_t>(s)];
        d.demand = surfaceSum[static_cast<size_t>(s)];
        d.count = weightSum[static_cast<size_t>(s)];
        d.share = ownZones.records[static_cast<size_t>(s)].share;
    }
}
