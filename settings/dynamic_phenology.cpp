// Dynamic phenology: the daily mean and 7-day mean temperature, and the once-a-day
// forcing and chilling model that decides per cell the start of the vegetation period
// of the land uses of methods 3 to 6 (and all fix points of method 5).
#include <algorithm>
#include <cmath>

#include "settings/defaultini.h"

namespace {

// Turns a grid value into a record position, with 0 for none: values below 1 or above Count() and
// NaN fail the test, and 3.7 is cut to 3.
inline int positionIn(const LanduseTable& table, double v) {
    return v >= 1 && v <= table.Count() ? static_cast<int>(v) : 0;
}

// Sigmoid forcing rate of methods 3 and 4 (forcing units per day).
inline double sigmoidForcing(double T, double base) {
    // At 18.4 degrees above base the rate is half its maximum, 14.2; just above base it jumps from
    // 0 to about 0.9.
    return T > base ? 28.4 / (1 + std::exp(-0.185 * (T - base - 18.4))) : 0.0;
}

// Position p in 1..n of a day among a cell's fix points q (levels 1..n).
int fixPointPosition(const double* q, int n, int D, double nodata) {
    if (n < 1) return 1;
    // A level of 0 or less is still open and holds the position until it gets a day. With q = 100,
    // 200, 300, day 150 gives 2 and day 350 gives 3.
    if (D <= q[1] || q[1] <= 0) return 1;
    for (int p = 2; p <= n; ++p) {
        // Must come before the next test, which would take a negative nodata for an open level.
        if (q[p] <= nodata + 1) return p - 1;  // levels beyond the entry's fix points
        if (D <= q[p] || q[p] <= 0) return p;
    }
    return n;
}

// The start of the vegetation period on day D enters a cell's fix points: the fix point
// still waiting for the start takes D, the following one lies its raw days after it.
void recordStart(const landuserecord& rec, double* q, int D, double nodata) {
    const int n = rec.JulDayCount;
    if (!q || n < 1) return;
    const int p = fixPointPosition(q, n, D, nodata);
    q[p] = D;
    if (p + 1 <= n) q[p + 1] = D + rec.JulDays[static_cast<size_t>(p + 1)];
}

}  // namespace

// Keeps the running mean of the day in temperatureAvg. stepsToday must be back at 0 before a new
// day's first step, because n = 1 is what replaces the previous day's mean. A missing temperature
// grid throws; the MeanThetaInRootZone grid is optional.
void defaultini::AccumulateDailyTemperature() {
    vegetationstate& V = *vegetation;
    if (!V.temperature) {
        const int i = GetGridIndex("temperature", true);
        if (i == 0 || !Entry(i).grid) {
            *msg << "FATAL: could not find grid with label \"" << "temperature" << "\". \n"
                 << "This grid must be present (either by interpolating "
                 << "or by reading or as standard grid) for using dynamic phenology" << "[end-entry]";
            throw static_cast<int>(ERR_GRID_NOT_FOUND);
        }
        V.temperature = Entry(i).grid;
    }
    if (!V.meanTheta) {
        const int i = GetGridIndex("MeanThetaInRootZone", true);
        if (i > 0) V.meanTheta = Entry(i).grid;
    }
    // Mean over the steps of the day so far: each step weighs its real length whatever
    // interval the driver hands in, so the day's end holds the day's mean temperature.
    const int n = ++V.stepsToday;
    ParallelRows(firstRow, lastRow, ncols / 4, [&](int r) {
        if (!V.temperatureAvg[r] || !V.temperature[r]) return;
        for (int c = 1; c <= ncols; ++c) {
            if (!IsComputedCell(r, c)) continue;
            double& avg = V.temperatureAvg[r][c];
            // Readings of 10, 14 and 18 give 10, then 10 + 4/2 = 12, then 12 + 6/3 = 14.
            avg = n == 1 ? V.temperature[r][c] : avg + (V.temperature[r][c] - avg) / n;
        }
    });
}

// Has to run once a day, after the last temperature step and before UpdateDynamicPhenology reads
// movAvg7. w7 counts the days in the mean up to 7, and slots not yet reached must hold 0: first
// days of 4, 6 and 8 give 18/3 = 6.
void defaultini::UpdateSevenDayMean() {
    vegetationstate& V = *vegetation;
    V.w7 = std::min(V.w7 + 1, 7);
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        if (!V.movAvg7Stack[r] || !V.temperatureAvg[r]) return;
        for (int c = 1; c <= ncols; ++c) {
            if (!IsComputedCell(r, c)) continue;
            double* s = V.movAvg7Stack[r][c];
            // Shifts from the top down so that no day is overwritten before it has moved. Slot 0
            // stays out of it, as it holds the cold-day count of method 6.
            for (int l = 7; l >= 2; --l) s[l] = s[l - 1];
            s[1] = V.temperatureAvg[r][c];
            double sum = 0;
            for (int l = 1; l <= 7; ++l) sum += s[l];
            V.movAvg7[r][c] = sum / V.w7;
        }
    });
}

// Fills in the starting state of layer k; a negative value means not set, anything else is kept.
// Run it once per layer: the chilling of 0 written here would count as carried over on a second
// run. The loops are serial because they write to shared land use records.
void defaultini::StartDynamicPhenologyCells(int k) {
    vegetationstate& V = *vegetation;
    vegetationlayer& L = V.layers[static_cast<size_t>(k)];
    LanduseTable& table = *ownedLanduse;
    if (!L.forcing) return;
    for (int r = firstRow; r <= lastRow; ++r) {
        if (!L.landuse[r]) continue;
        for (int c = 1; c <= ncols; ++c) {
            if (!IsComputedCell(r, c)) continue;
            const int e = positionIn(table, L.landuse[r][c]);
            if (e == 0) continue;
            landuserecord& rec = table[e];
            if (rec.method != LANDUSE_DYNAMICPHENOLOGY1 && rec.method != LANDUSE_DYNAMICPHENOLOGY2 &&
                rec.method != LANDUSE_DYNAMICPHENOLOGY4)
                continue;
            if (L.forcing[r][c] < 0) L.forcing[r][c] = 0;
            if (L.phenoStart[r][c] < 0) L.phenoStart[r][c] = rec.TStart;
            // A chilling sum carried over (not negative) lets methods 4 and 6 use their own rules at once.
            if (L.chilling[r][c] < 0)
                L.chilling[r][c] = 0;
            else
                rec.dynamicStartFlag = 0;
            if (L.fstar[r][c] < 0) L.fstar[r][c] = rec.FStar;
        }
    }
}

// Advances the dynamic cells by one day D. Call it for consecutive days, after the daily means:
// resets, flag changes and the method 4 threshold depend on hitting an exact day, which a gap
// would skip.
void defaultini::UpdateDynamicPhenology(int D, int layers) {
    vegetationstate& V = *vegetation;
    LanduseTable& table = *ownedLanduse;
    for (int e = 1; e <= table.Count(); ++e) {
        // Flags change here, ahead of the parallel rows, which then only read the records. From
        // dormancy start on, methods 4 and 6 build up their own chilling sum.
        landuserecord& rec = table[e];
        if ((rec.method == LANDUSE_DYNAMICPHENOLOGY2 && D == rec.DP2_t0_dorm) ||
            (rec.method == LANDUSE_DYNAMICPHENOLOGY4 && D == rec.DP4_t0_dorm))
            rec.dynamicStartFlag = 0;
    }
    const LanduseTable& records = table;
    const double nd = nodata;
    layers = std::min(layers, V.layerCount);
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        for (int k = 1; k <= layers; ++k) {
            const vegetationlayer& L = V.layers[static_cast<size_t>(k)];
            if (!L.landuse[r] || !L.forcing || !L.forcing[r]) continue;
            for (int c = 1; c <= ncols; ++c) {
                if (!IsComputedCell(r, c)) continue;
                const int e = positionIn(records, L.landuse[r][c]);
                if (e == 0) continue;
                const landuserecord& rec = records[e];
                const int method = rec.method;
                // The range test relies on the method constants being consecutive.
                if (method < LANDUSE_DYNAMICPHENOLOGY1 || method > LANDUSE_DYNAMICPHENOLOGY4) continue;
                const double T = V.temperatureAvg[r][c];
                double& Ps = L.phenoStart[r][c];
                double& F = L.forcing[r][c];
                double& C = L.chilling[r][c];
                double& Fs = L.fstar[r][c];
                double* q = L.startTimes && L.startTimes[r] ? L.startTimes[r][c] : nullptr;
                const int n = rec.JulDayCount;
                auto raw = [&](int t) { return rec.JulDays[static_cast<size_t>(t)]; };

                // Water stress speeds the forcing up when StressFactorDynPhen is set.
                auto addForcing = [&](double R) {
                    double g = 0;
                    const double H = rec.HReduDry;
                    // Below H or without a moisture grid, g stays 0 and the rate is unchanged.
                    // Moisture 110 with H = 70 gives g = 0.5, and S = 0.4 then scales the rate by
                    // 1.2.
                    if (V.meanTheta && V.meanTheta[r] && V.meanTheta[r][c] >= H && 150 - H != 0)
                        g = (V.meanTheta[r][c] - H) / (150 - H);
                    const double S = rec.StressFactorDynPhen;
                    F += S > 0 ? (g * S + 1) * R : R;
                };
                auto resetFixPoints = [&]() {
                    if (q)
                        for (int t = 1; t <= n; ++t) q[t] = raw(t);
                };

                // While the flag is set, methods 4 and 6 compare against the record's fixed FStar
                // instead of the cell's chilling-based threshold.
                const bool method3Rules = method == LANDUSE_DYNAMICPHENOLOGY1 ||
                                          ((method == LANDUSE_DYNAMICPHENOLOGY2 ||
                                            method == LANDUSE_DYNAMICPHENOLOGY4) &&
                                           rec.dynamicStartFlag);
                if (method3Rules) {
                    if (Ps < 0 && D >= rec.DP1_t1_dorm) {
                        addForcing(sigmoidForcing(T, rec.DP1_T_Bf));
                        if (F > rec.FStar) {
                            Ps = D;
                            if (method == LANDUSE_DYNAMICPHENOLOGY4) recordStart(rec, q, D, nd);
                        }
                    }
                    // Comes after the forcing step, so what this day added is dropped too. Ps = -1
                    // and leaf fall 0 open the cell for the next season.
                    if (D == rec.JDReset_TStart) {
                        F = 0;
                        Ps = -1;
                        V.leafFallStart[r][c] = 0;
                        resetFixPoints();
                    }
                } else if (method == LANDUSE_DYNAMICPHENOLOGY2) {
                    const int t0 = rec.DP2_t0_dorm, t1 = rec.DP2_t1_dorm;
                    if (Ps < 0 && D >= t1) {
                        addForcing(sigmoidForcing(T, rec.DP2_T_Bf));
                        if (F > Fs) Ps = D;
                    }
                    if (D >= t0 || D < t1) {  // dormancy across New Year: chilling
                        const double o1 = rec.DP2_Offset_1, o2 = rec.DP2_Offset_2, Tc = rec.DP2_T_Bc;
                        double chill = 0;
                        // Chilling forms a triangle, 0 at both offsets and 1 at Tc. With offsets
                        // -4 and 12 and Tc = 4, both 0 and 8 degrees give 0.5.
                        if (T <= o1 || T >= o2) chill = 0;
                        else if (T <= Tc) chill = (T - o1) / (Tc - o1);
                        else chill = (T - o2) / (Tc - o2);
                        C += chill;
                    }
                    if (D == rec.JDReset_TStart) {
                        F = 0;
                        Ps = -1;
                    }
                    if (D == t0 - 1) C = 0;
                    // The last chilling day sets the threshold, after its own share has entered C.
                    // With a = 100, b = -0.01 and C = 50 it is about 60.7.
                    if (D == t1 - 1) Fs = rec.DP2_Par_a * std::exp(rec.DP2_Par_b * C);
                } else if (method == LANDUSE_DYNAMICPHENOLOGY3) {
                    if (!q) continue;
                    const int p = fixPointPosition(q, n, D, nd);
                    const double threshold = rec.GetForcingThreshold(p);
                    // Closes the level even if the forcing falls short; an open level would keep
                    // fixPointPosition from moving on.
                    if (p <= n && p >= 1 && D >= raw(p) && threshold > 0) {
                        q[p] = raw(p);  // the raw day is the latest day of a threshold fix point
                        q[0] = threshold;
                    }
                    // Plain degree days, not the sigmoid. F runs on across the levels, so
                    // thresholds count from the yearly reset: 50 and 120 mean 70 more after the
                    // first.
                    addForcing(T > rec.DP1_T_Bf ? T - rec.DP1_T_Bf : 0.0);
                    if (q[p] < 0 && F >= threshold) {
                        q[p] = D;
                        q[0] = threshold;
                    }
                    // Reopens levels with -1, except those with a negative threshold or a raw day
                    // of 1 or less, which take the raw day. As this runs last, the forcing of day
                    // 1 is not counted.
                    if (D == 1) {
                        F = 0;
                        q[0] = 0;
                        for (int t = 1; t <= n; ++t)
                            q[t] = rec.GetForcingThreshold(t) < 0 || raw(t) <= 1 ? raw(t) : -1;
                    }
                } else {  // method 6
                    const int t0 = rec.DP4_t0_dorm, t1 = rec.DP4_t1_dorm;
                    if (Ps < 0 && D >= t1) {
                        addForcing(T >= rec.DP4_T1 ? T - rec.DP4_T1 : 0.0);
                        if (F > Fs) {
                            Ps = D;
                            recordStart(rec, q, D, nd);
                        }
                    }
                    // Adds one unit per cold day, from dormancy start to the end of the year and
                    // on until the vegetation period starts.
                    if ((D >= t0 || Ps < 0) && T <= rec.DP4_T0) C += 1;
                    if (D == rec.JDReset_TStart) {
                        F = 0;
                        Ps = -1;
                        V.leafFallStart[r][c] = 0;
                        resetFixPoints();
                    }
                    if (D == t0 - 1) C = 0;
                    // Renewed daily while waiting and used from the next day on, since the
                    // comparison is above. The logarithm needs C > 0; without a cold day Par_a
                    // stands alone.
                    if (D >= t1 - 1 && Ps < 0) Fs = C > 0 ? rec.DP4_Par_a + rec.DP4_Par_b * std::log(C) : rec.DP4_Par_a;
                    // Leaf fall after five cold days in a row (7-day mean) or at the raw day of fix point s.
                    if (D >= rec.DP4_t_xs1 && V.leafFallStart[r][c] <= 0 && Ps > 0) {
                        const int s = rec.DP4_SPSLF;
                        double& cold = V.movAvg7Stack[r][c][0];
                        if (rec.DP4_T_xylstop > V.movAvg7[r][c])
                            cold += 1;
                        else
                            cold = 0;
                        // Keeps raw(s) from reading outside the list of days.
                        const bool inTable = s >= 0 && s <= n;
                        const int rawS = inTable ? raw(s) : -1;
                        if (cold >= 5 || D >= rawS) {
                            if (inTable && q) {
                                // Must precede the change of q[s], as it needs the old day. With
                                // q[s] = 280, q[s + 1] = 300 and D = 270, the next level moves to
                                // 290 and keeps its distance of 20.
                                if (s + 1 <= n) q[s + 1] += D - q[s];
                                q[s] = D;
                                // Earlier levels that are open, later than D or out of order are
                                // set to D - 1, ahead of leaf fall.
                                for (int t = 1; t <= s - 1; ++t)
                                    if (q[t] > D || q[t] < 0 || q[t] < q[t - 1]) q[t] = D - 1;
                            }
                            // A positive day closes this block until the reset sets it back to 0.
                            V.leafFallStart[r][c] = D;
                        }
                    }
                }
            }
        }
    });
}
