// Zone statistics and travel-time zone records of one soil sub-step.
//
// Every statistic sums into its own zone records, and so do the water's travel-time
// zones, the sub-basins' baseflow means and the tracers' records. Each of them is one
// task that adds the counting cells in row order, exactly as a single pass over the
// cells adding to every statistic in turn would; the tasks run in parallel, so the sums
// are the same at any thread count and schedule.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "framework/parallel_rows.h"
#include "unsatzone/unsatzone_module.h"

void unsatzonmodellklasse::AddStepStatistics() {
    if (lastRow < firstRow || ncols < 1) return;
    const int S = GetSubsteps();
    const size_t W = static_cast<size_t>(ncols) + 1;
    const size_t cells = static_cast<size_t>(lastRow - firstRow + 1) * W;
    // Zone index (-1: the cell does not count), glacier share and ice-free baseflow of
    // every cell, by rows in parallel: each task reads them instead of working them out
    // again.
    const bool baseflowOn = qbStat.statistic != nullptr;
    statCellZone.resize(cells);
    statCellGlacier.resize(cells);
    statCellBaseflow.resize(baseflowOn ? cells : 0);
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        const size_t row = static_cast<size_t>(r - firstRow) * W;
        int32_t* zr = statCellZone.data() + row;
        double* gr = statCellGlacier.data() + row;
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) {
                zr[c] = -1;
                continue;
            }
            zr[c] = soilZones.IndexOfCode(static_cast<long>(soilZoneGrid[r][c]));
            gr[c] = GlacierShare(r, c);
            if (!baseflowOn || gr[c] >= 1) continue;
            // With groundwater flow the exfiltration; else the column pumped this step's
            // groundwater irrigation out of its saturated zone with the baseflow, and the
            // sub-basin's baseflow gives it up here, so the irrigated water leaves the
            // soil once.
            statCellBaseflow[row + static_cast<size_t>(c)] = groundwaterCoupled
                                                                 ? S * riverExfiltration[r][c]
                                                                 : S * baseflow[r][c] - GroundwaterIrrigation(r, c);
        }
    });

    // Calls cell(r, c, zi, g) for the counting cells in row order.
    auto eachCell = [&](auto&& cell) {
        for (int r = firstRow; r <= lastRow; ++r) {
            const int32_t* zr = statCellZone.data() + static_cast<size_t>(r - firstRow) * W;
            const double* gr = statCellGlacier.data() + static_cast<size_t>(r - firstRow) * W;
            for (int c = 1; c <= ncols; ++c)
                if (zr[c] >= 0) cell(r, c, zr[c], gr[c]);
        }
    };
    // A statistic's cell adds its value with the ice-free share as weight, then, on
    // glacier, the glacier value (0, or the immobile water's own) with the glacier share.
    auto addStatistic = [&](zonestatisticfile& s, auto&& value, auto&& glacierValue) {
        zonalstatistic& st = *s.statistic;
        eachCell([&](int r, int c, int zi, double g) {
            if (g < 1) st.AddValue(r, c, zi, value(r, c), 1 - g);
            if (g > 0) st.AddValue(r, c, zi, glacierValue(r, c), g);
        });
    };
    auto zero = [](int, int) { return 0.0; };
    // Every statistic is fed every sub-step and averaged over the sub-steps by its
    // weights: amounts times S, so their mean is the step's sum; stores (soil water,
    // root zone, table depth, pond) and counts as they are, so their mean is the mean
    // over the sub-steps.
    struct gridItem {
        zonestatisticfile* s;
        gridmatrix grid;
        double factor;  // S for amounts, 1 for stores and counts
    };
    const double amount = S;
    const gridItem gridItems[] = {{&sb1Stat, sb1, 1},
                                  {&sb2Stat, sb2, 1},
                                  {&rootStat, rootGrid, 1},
                                  {&infexStat, infiltrationExcess, amount},
                                  {&gwnStat, groundwaterRecharge, amount},
                                  {&macroStat, macroporeInfiltration, amount},
                                  {&substepsStat, substepCount, 1},
                                  {&infiltStat, totalInfiltration, amount},
                                  {&gwstandStat, groundwaterDistance, 1},
                                  {&gwinStat, riverInfiltration, amount},
                                  {&gwexStat, riverExfiltration, amount},
                                  {&pondStat, pondingStorage, 1},
                                  {&qdrainStat, drainageFlow, amount}};
    auto on = [&](const zonestatisticfile& s) { return s.statistic && s.statistic->IsOn(); };

    std::vector<std::function<void()>> tasks;
    for (const gridItem& it : gridItems) {
        if (!on(*it.s)) continue;
        tasks.emplace_back([&, it] {
            if (!it.grid) {
                addStatistic(*it.s, zero, zero);
            } else if (it.factor == 1) {
                addStatistic(*it.s, [&](int r, int c) { return it.grid[r][c]; }, zero);
            } else {
                addStatistic(*it.s, [&](int r, int c) { return S * it.grid[r][c]; }, zero);
            }
        });
    }
    // Soil water that joined (a shrinking glacier) or left (a growing one) the ice-free
    // share of a cell: the share's change since the last sub-step's statistics times the
    // profile's water then, added with both shares. The glaciers change at the end of a
    // step, after its statistics, and the snow model takes the new shares as the old ones
    // at the start of the next: comparing with the shares the soil counted last sees the
    // change in the next step's first sub-step. An amount: times S, so that the step's
    // mean over its sub-steps is the water moved.
    // The profile's water of the counting cells; a whole glacier's cell computes no
    // SB_2, its column keeps the water it has.
    auto keepSoilWater = [&] {
        ParallelRows(firstRow, lastRow, ncols, [&](int r) {
            const size_t row = static_cast<size_t>(r - firstRow) * W;
            double* kept = immoWaterBefore.data() + row;
            for (int c = 1; c <= ncols; ++c) {
                if (statCellZone[row + static_cast<size_t>(c)] < 0) continue;
                if (statCellGlacier[row + static_cast<size_t>(c)] < 1 && sb2) {
                    kept[c] = sb2[r][c];
                    continue;
                }
                const soiltyperecord& soil = *SoilAt(r, c);
                double w = 0;
                for (int k = 1; k <= layerCount; ++k) w += theta[r][c][k] * soil.thickness[static_cast<size_t>(k)];
                kept[c] = 1000 * w;
            }
        });
    };
    if (on(immoStat)) {
        if (immoShareBefore.size() != cells) {
            immoShareBefore = statCellGlacier;
            immoWaterBefore.assign(cells, 0.0);
            keepSoilWater();
        }
        tasks.emplace_back([&] {
            auto immo = [&](int r, int c) {
                const size_t i = static_cast<size_t>(r - firstRow) * W + static_cast<size_t>(c);
                const double o = immoShareBefore[i], nw = statCellGlacier[i];
                return o != nw ? S * (o - nw) * immoWaterBefore[i] : 0.0;
            };
            addStatistic(immoStat, immo, immo);
        });
    }
    // Baseflow: the statistic and the sub-basin means the runoff formation takes, both
    // with the statistic's cell weights; two tasks, the longest of the pass otherwise.
    auto baseflowOf = [&](int r, int c) {
        return statCellBaseflow[static_cast<size_t>(r - firstRow) * W + static_cast<size_t>(c)];
    };
    if (baseflowOn) {
        tasks.emplace_back([&] { addStatistic(qbStat, baseflowOf, zero); });
        tasks.emplace_back([&] {
            const zonalstatistic& st = *qbStat.statistic;
            zonerecord* means = baseflowMeans.data();
            eachCell([&](int r, int c, int zi, double g) {
                if (g < 1) st.AddValueTo(means, r, c, zi, baseflowOf(r, c), 1 - g);
                if (g > 0) st.AddValueTo(means, r, c, zi, 0.0, g);
            });
        });
    }
    if (temperStat.statistic && temperStat.statistic->IsOn() && thawDepth) {
        tasks.emplace_back([&] {
            zonalstatistic& st = *temperStat.statistic;
            eachCell([&](int r, int c, int zi, double g) {
                if (g < 1) st.AddValue(r, c, zi, thawDepth[r][c], 1.0);
            });
        });
    }
    // The cell's travel-time zone of direct runoff and interflow. The set-up turned the
    // "flow_times" grid into zones and sized each sub-basin's records to its longest; a
    // grid read again during the run holds other values: a zone beyond the records
    // counts in the sub-basin's last, one without a valid zone in the first.
    std::atomic<bool> zoneBeyond{false};
    auto zoneOf = [&](int r, int c, int zi) {
        if (!flowTimes || surfaceRoutingActive) return size_t{1};
        const double z = flowTimes[r][c];
        const size_t last = zonesQD.basins[static_cast<size_t>(zi)].size() - 1;
        if (!(z >= 1)) return size_t{1};
        if (z > static_cast<double>(last)) {
            zoneBeyond.store(true, std::memory_order_relaxed);
            return last;
        }
        return static_cast<size_t>(z);
    };
    auto relArea = [&](int r, int c) { return RelCellArea && RelCellArea[r] ? RelCellArea[r][c] : 1.0; };
    for (std::pair<runoffzones*, gridmatrix> kind : {std::pair{&zonesQD, directflow}, std::pair{&zonesQI, interflow}}) {
        tasks.emplace_back([&, kind] {
            runoffzones& zones = *kind.first;
            const gridmatrix flow = kind.second;
            eachCell([&](int r, int c, int zi, double g) {
                const double rel = relArea(r, c);
                flowzone& z = zones.basins[static_cast<size_t>(zi)][zoneOf(r, c, zi)];
                if (g < 1) {
                    const double H = 1 - g;
                    z.sx += rel * flow[r][c] * H * S;
                    z.n += H;
                    z.RelCellSum += rel * H;
                }
                if (g > 0) {
                    z.n += g;
                    z.RelCellSum += rel * g;
                }
            });
        });
    }
    if (tracerCount > 0)
        tasks.emplace_back([&] {
            DecayZoneTracers();
            eachCell([&](int r, int c, int zi, double g) {
                if (g < 1) AddTracerRecords(r, c, zi, zoneOf(r, c, zi), 1 - g, relArea(r, c));
            });
        });

    // Every task is a light pass over the cells.
    ParallelTasks(static_cast<int>(tasks.size()), static_cast<double>(cells),
                  [&](int i) { tasks[static_cast<size_t>(i)](); });
    if (on(immoStat)) {
        immoShareBefore = statCellGlacier;
        keepSoilWater();
    }
    if (zoneBeyond.load() && !flowTimeBeyondWarned) {
        *msg << "WARNING: the grid \"flow_times\" holds flow-time zones beyond the longest zone of their "
                "sub-basin at the start of the run; "
             << ModuleName << " counts such cells in that zone" << "[end-entry]";
        flowTimeBeyondWarned = true;
    }
}
