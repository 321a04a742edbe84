// Per-layer vegetation parameter grids: made or adopted once in stage 14, filled for the
// model's start date, and refilled from the annual courses of each cell's land use at the
// last step of every day; the grids of the vegetation period of the balance outputs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>

#include "settings/defaultini.h"

namespace {

// The range test relies on the four dynamic method codes being consecutive; a code placed between
// them would count as dynamic too.
bool isDynamic(int method) { return method >= LANDUSE_DYNAMICPHENOLOGY1 && method <= LANDUSE_DYNAMICPHENOLOGY4; }

// One record with such a method is enough to make generateMultiLayerParameterGrids provide a fix
// point stack for every layer.
bool hasCellFixPoints(int method) {
    return method == LANDUSE_DYNAMICPHENOLOGY3 || method == LANDUSE_DYNAMICPHENOLOGY4;
}

// Table position held by a land-use layer cell, 0 for none (nodata or an empty layer).
inline int positionIn(const LanduseTable& table, double v) {
    // The range is tested on the double before the cast, so NaN and values outside the table give
    // 0 instead of an undefined conversion. The cast cuts fractions: 3.7 gives 3, but 12.5 in a
    // table of 12 gives 0.
    return v >= 1 && v <= table.Count() ? static_cast<int>(v) : 0;
}

}  // namespace

// A cell counts when its zone is valid and, in a run split by regions, when it belongs to this
// process. Without a region map, or without that row of it, validity alone decides.
bool defaultini::IsComputedCell(int row, int col) const {
    gridmatrix zones = gridTable->entries[1].grid;
    if (!zones || !zones[row] || !(zones[row][col] > nodata)) return false;
    return !mpiRegions || !mpiRegions[row] || mpiRegions[row][col] == processRank;
}

// Looks the identifier up first and returns an existing grid with its contents untouched, so
// values that were read in survive. An entry without a grid is treated like a missing one. The
// created flag may be null; callers use it to decide whether an attached stack needs its first
// values.
gridmatrix defaultini::FindOrRegisterVegetationGrid(const std::string& identifier, bool* created) {
    const int i = GetGridIndex(identifier.c_str(), true);
    if (i > 0 && Entry(i).grid) {
        if (created) *created = false;
        return Entry(i).grid;  // a standard or variable grid, or one read as stored state
    }
    // The zero fill matters for the vegetation start grids: InitialiseVegetationLayer computes a
    // start only where the value is not above 0.
    gridmatrix g = NewGrid(0);
    RegisterMadeGrid(identifier, g, identifier, "FATAL: no free grid found in memory (at position ", ")\n");
    if (created) *created = true;
    return g;
}

// Surveys the land-use table, makes or adopts the shared grids, then does the same for each layer
// and fills it for the start date. The survey has to come first because it decides which grids
// exist and how deep the stacks are. Without a land-use table or enough layer grids it returns
// early and leaves the vegetation state as it was.
void defaultini::generateMultiLayerParameterGrids(int layers) {
    if (!ownedLanduse || layers < 1 || landuseLayers.size() < static_cast<size_t>(layers) + 1 || !landuseLayers[1])
        return;
    LanduseTable& table = *ownedLanduse;
    vegetation = std::make_unique<vegetationstate>();
    vegetationstate& V = *vegetation;
    V.layerCount = layers;
    // Layers are counted from 1 and element 0 stays unused, matching landuseLayers.
    V.layers.assign(static_cast<size_t>(layers) + 1, vegetationlayer{});
    for (int k = 1; k <= layers; ++k) V.layers[static_cast<size_t>(k)].landuse = landuseLayers[static_cast<size_t>(k)];

    // Survey of the table.
    for (int e = 1; e <= table.Count(); ++e) {
        landuserecord& rec = table[e];
        // The largest fix point count of all records sets the stack depth, so one stack fits
        // whichever record a cell holds.
        V.maxFixPoints = std::max(V.maxFixPoints, rec.JulDayCount);
        if (isDynamic(rec.method)) V.dynamicPhenology = true;
        if (hasCellFixPoints(rec.method)) V.cellFixPoints = true;
        rec.InitDynamicStart(static_cast<int>(startDate[1]), static_cast<int>(startDate[2]),
                             static_cast<int>(startDate[3]));
    }

    // Albedo is the one parameter grid that is never made here; it has to be in the grid table
    // already.
    const int albedoIndex = GetGridIndex("albedo", true);
    if (albedoIndex == 0 || !Entry(albedoIndex).grid) {
        *msg << "FATAL: Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard "
                "or variable grid (there, it can be created automatically)"
             << "[end-entry]";
        throw static_cast<int>(ERR_REGISTRY_FULL);
    }
    V.albedo = Entry(albedoIndex).grid;
    // Soil evaporation resistance and albedo exist once for the model, not per layer, and are
    // filled only while layer 1 is handled.
    V.rsEvaporation = FindOrRegisterVegetationGrid("SurfaceEvaporationResistance", nullptr);

    if (V.dynamicPhenology) {
        V.temperatureAvg = FindOrRegisterVegetationGrid("TemperatureAVG", nullptr);
        const int avgUnits = Entry(GetGridIndex("TemperatureAVG", true)).units;
        V.leafFallStart = FindOrRegisterVegetationGrid("StartDayOfLeaveFall", nullptr);
        bool created = false;
        V.movAvg7 = FindOrRegisterVegetationGrid("TemperatureMOVAVG7", &created);
        // The entry itself is needed as well as its grid, because the stack for the seven-day mean
        // hangs on the entry.
        const int i = GetGridIndex("TemperatureMOVAVG7", true);
        gridtableentry& e = Entry(i);
        if (created) {
            gridstack s = matrix3d(firstRow, lastRow, 1, ncols, 8, nrows);
            // Registering again at the same index attaches the stack to the grid that was just
            // made.
            RegisterGrid(i, e.fileName, e.grid, s, 8, e.identifier, avgUnits, firstRow, lastRow);
        } else if (!e.stack || e.stackLevels < 7) {
            // An adopted stack that is missing or too shallow is replaced using the entry's own
            // row bounds. Setting created afterwards makes the fill below run for it too, while a
            // stack with at least 7 levels keeps its stored values.
            if (e.stack) free_matrix3d(e.stack, e.firstRow, e.lastRow);
            e.stack = matrix3d(e.firstRow, e.lastRow, 1, ncols, 8, nrows);
            e.stackLevels = 8;
            created = true;
        }
        // Taken only after a possible replacement, since the old stack pointer would be dangling.
        V.movAvg7Stack = e.stack;
        if (created) {
            // A new mean starts at 0 on the valid cells.
            gridmatrix zones = Entry(1).grid;
            // The entry's rows are clipped to 1..nrows, the rows that the zone test below indexes.
            for (int r = std::max(1, e.firstRow); r <= std::min<long>(nrows, e.lastRow); ++r) {
                if (!V.movAvg7Stack[r]) continue;
                for (int c = 1; c <= ncols; ++c) {
                    const bool valid = zones && zones[r] && zones[r][c] > nodata;
                    std::fill(V.movAvg7Stack[r][c], V.movAvg7Stack[r][c] + 9, valid ? 0.0 : nodata);
                    if (V.movAvg7[r]) V.movAvg7[r][c] = valid ? 0.0 : nodata;
                }
            }
        }
        V.w7 = 0;
    }

    // The records of the dynamic methods read the per-cell state through these arrays.
    const size_t n1 = static_cast<size_t>(layers) + 1;
    // The arrays get their final size before the records store their addresses. Resizing them
    // later, or replacing the vegetation state, would leave those records with dangling pointers.
    V.phenoStartLinks.assign(n1, nullptr);
    V.fstarLinks.assign(n1, nullptr);
    V.forcingLinks.assign(n1, nullptr);
    V.startTimesLinks.assign(n1, nullptr);

    for (int k = 1; k <= layers; ++k) {
        vegetationlayer& L = V.layers[static_cast<size_t>(k)];
        // The layer number is appended to the stem, so root_depth in layer 2 is registered as
        // root_depth2.
        auto layerGrid = [&](const char* stem, bool* created = nullptr) {
            return FindOrRegisterVegetationGrid(stem + std::to_string(k), created);
        };
        L.rootDepth = layerGrid("root_depth");
        L.vcf = layerGrid("vegetation_coverage_degree");
        L.lai = layerGrid("leaf_area_index");
        L.rsc = layerGrid("SurfaceCanopyResistance");
        L.rsInterception = layerGrid("SurfaceIntercepResistance");
        L.z0 = layerGrid("RoughnessLength");
        L.vegStart = layerGrid("VegetationStart");
        L.vegStop = layerGrid("VegetationStop");
        L.vegDuration = layerGrid("VegetationDuration");
        bool newStartTimes = false;
        // Without a dynamic record these four grids stay unset, which is why the nodata loop in
        // InitialiseVegetationLayer tests each pointer.
        if (V.dynamicPhenology) {
            L.forcing = layerGrid("SumOfForcingUnits");
            L.phenoStart = layerGrid("Pheno_start");
            L.chilling = layerGrid("SumOfChillingUnits");
            L.fstar = layerGrid("FStar_ForcingThreshold");
        }
        if (V.cellFixPoints) {
            const std::string id = "MultipleStartTimes" + std::to_string(k);
            bool created = false;
            gridmatrix g = FindOrRegisterVegetationGrid(id, &created);
            const int i = GetGridIndex(id.c_str(), true);
            gridtableentry& e = Entry(i);
            // With at most 3 fix points levels is 4: index 0 holds the threshold reached so far, 1
            // to 3 the fix points, and index 4 is filled with nodata.
            const long levels = V.maxFixPoints + 1;
            if (created) {
                gridstack s = matrix3d(firstRow, lastRow, 1, ncols, levels, nrows);
                RegisterGrid(i, e.fileName, g, s, levels, e.identifier, 3, firstRow, lastRow);
                newStartTimes = true;
            } else if (!e.stack || e.stackLevels < levels) {
                if (e.stack) free_matrix3d(e.stack, e.firstRow, e.lastRow);
                e.stack = matrix3d(e.firstRow, e.lastRow, 1, ncols, levels, nrows);
                e.stackLevels = levels;
                newStartTimes = true;
            }
            L.startTimes = e.stack;
        }
        V.phenoStartLinks[static_cast<size_t>(k)] = L.phenoStart;
        V.fstarLinks[static_cast<size_t>(k)] = L.fstar;
        V.forcingLinks[static_cast<size_t>(k)] = L.forcing;
        V.startTimesLinks[static_cast<size_t>(k)] = L.startTimes;
        // Once is enough, because the records receive the addresses of the arrays and later layers
        // only fill in further elements. The maximum fix point count goes to every record, the
        // links to the dynamic ones only.
        if (k == 1) {
            for (int e = 1; e <= table.Count(); ++e) {
                landuserecord& rec = table[e];
                rec.maxJulDayCount = V.maxFixPoints;
                if (!isDynamic(rec.method)) continue;
                rec.Pheno_start = V.phenoStartLinks.data();
                rec.FStar_ForcingThreshold = V.fstarLinks.data();
                rec.SumOfForcingUnits = V.forcingLinks.data();
                rec.MultipleStartTimes = V.cellFixPoints ? V.startTimesLinks.data() : nullptr;
            }
        }
        // Called only after the links of layer k are set, since the record getters used in it read
        // the per-cell state through them.
        InitialiseVegetationLayer(k, newStartTimes);
    }
}

// Gives the layer its values for the start date in three steps: fix points of a new stack, dynamic
// phenology, then the parameters with their limits. Cells without a land-use record get nodata.
void defaultini::InitialiseVegetationLayer(int k, bool newStartTimes) {
    vegetationstate& V = *vegetation;
    vegetationlayer& L = V.layers[static_cast<size_t>(k)];
    const LanduseTable& table = *ownedLanduse;
    const int day = static_cast<int>(startDate[1]), month = static_cast<int>(startDate[2]),
              year = static_cast<int>(startDate[3]);
    const int D = table[0].DayOfYear(day, month, year);
    gridmatrix elevation = Entry(2).grid;

    // Per-cell fix points of a new stack: raw days shifted with altitude; threshold fix
    // points of method 5 still ahead of the start date are pending (-1).
    if (newStartTimes && L.startTimes) {
        const int levels = V.maxFixPoints + 1;
        for (int r = firstRow; r <= lastRow; ++r) {
            if (!L.startTimes[r]) continue;
            for (int c = 1; c <= ncols; ++c) {
                double* q = L.startTimes[r][c];
                // Everything starts as nodata, so fix points beyond the record's own count, and
                // cells without a record, remain recognisable as unused.
                std::fill(q, q + levels + 1, nodata);
                const int e = IsComputedCell(r, c) && L.landuse[r] ? positionIn(table, L.landuse[r][c]) : 0;
                if (e == 0) continue;
                const landuserecord& rec = table[e];
                const bool method5 = rec.method == LANDUSE_DYNAMICPHENOLOGY3;
                q[0] = 0;
                for (int t = 1; t <= rec.JulDayCount; ++t) {
                    const double threshold = rec.GetForcingThreshold(t);
                    const int raw = rec.JulDays[static_cast<size_t>(t)];
                    // The test compares the unshifted day. With raw day 120 and a threshold of 50,
                    // start day 100 stores -1. Start day 130 stores the shifted day: at elevation
                    // 650 and a dependence of 0.025 the shift is 6.25, cut to 6, giving 126. The
                    // cut goes towards zero, so a shift of -0.5 becomes 0.
                    if (method5 && threshold >= 0 && D < raw)
                        q[t] = -1;
                    else
                        q[t] = raw + std::trunc((elevation[r][c] - 400) * rec.GetAltDep(t));
                    // Later fix points overwrite earlier ones, so the threshold of the last one
                    // already passed remains. With 50 at day 90 and 120 at day 110, start day 115
                    // leaves 120.
                    if (method5 && threshold > 0 && raw <= D) q[0] = threshold;
                }
            }
        }
    }
    // Has to precede the parameter loop, whose getters depend on the phenology state of the cell.
    if (V.dynamicPhenology) StartDynamicPhenologyCells(k);

    messagestream* m = msg;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        if (!L.landuse[r]) return;
        for (int c = 1; c <= ncols; ++c) {
            const bool computed = IsComputedCell(r, c);
            const int e = computed ? positionIn(table, L.landuse[r][c]) : 0;
            if (e == 0) {
                for (gridmatrix g : {L.rootDepth, L.lai, L.vcf, L.rsc, L.rsInterception, L.z0, L.vegStart, L.vegStop,
                                     L.vegDuration, L.forcing, L.phenoStart, L.chilling, L.fstar})
                    if (g && g[r]) g[r][c] = nodata;
                if (k == 1) {
                    V.rsEvaporation[r][c] = nodata;
                    // Albedo is an adopted grid, so cells outside the computed area keep what they
                    // held; the other grids are set to nodata there.
                    if (computed && V.albedo[r]) V.albedo[r][c] = nodata;
                }
                continue;
            }
            const landuserecord& rec = table[e];
            const double z = elevation[r][c];
            // A parameter whose bit is missing from the mask keeps the value already in its grid,
            // but the limits further down still apply to it.
            const int mask = rec.parameterMask;
            if (mask & LANDUSE_ROOTDEPTH) L.rootDepth[r][c] = rec.GetRootDepthAtDay(m, D, k, r, c, z);
            if (mask & LANDUSE_LAI) L.lai[r][c] = rec.GetLAIAtDay(m, D, k, r, c, z);
            if (mask & LANDUSE_VCF) L.vcf[r][c] = rec.GetVCFAtDay(m, D, k, r, c, z);
            if (mask & LANDUSE_RSC) L.rsc[r][c] = rec.GetRscAtDate(m, day, month, year, k, z, r, c);
            if (mask & LANDUSE_RS_INTERCEPTION)
                L.rsInterception[r][c] = rec.GetRsInterceptionAtDate(m, day, month, year, k, z, r, c);
            if (mask & LANDUSE_Z0) L.z0[r][c] = rec.GetZ0AtDay(m, D, k, r, c, z);
            // A start above 0, for example from stored state, is kept; otherwise the record
            // decides for the start date.
            if (L.vegStart[r][c] <= 0) L.vegStart[r][c] = rec.InVegetationPeriodAtDay(m, D, k, r, c, z);
            L.vegDuration[r][c] = 0;
            // A stop of -1 means that no end has been found yet, which lets
            // UpdateVegetationParameters count steps for the cell.
            L.vegStop[r][c] = -1;
            if (k == 1) {
                if (mask & LANDUSE_RS_EVAPORATION)
                    V.rsEvaporation[r][c] = rec.GetRsEvaporationAtDate(m, day, month, year, k, z, r, c);
                if ((mask & LANDUSE_ALBEDO) && V.albedo[r])
                    V.albedo[r][c] = rec.GetAlbedoAtDate(m, day, month, year, k, z, r, c);
                if (V.rsEvaporation[r][c] < 0) V.rsEvaporation[r][c] = 0;
            }
            // Limits at the start.
            if (L.rootDepth[r][c] < 0.01) L.rootDepth[r][c] = 0.01;
            // Clips to 0..1: 1.2 becomes 1 and -0.1 becomes 0. With this argument order NaN also
            // ends as 0.
            L.vcf[r][c] = std::min(1.0, std::max(0.0, L.vcf[r][c]));
            if (L.lai[r][c] < 0) L.lai[r][c] = 0;
            if (L.rsc[r][c] < 0) L.rsc[r][c] = 0;
            if (L.rsInterception[r][c] < 0) L.rsInterception[r][c] = 0;
            if (L.z0[r][c] < 0.01) L.z0[r][c] = 0.01;
        }
    });
}

// Recomputes one layer for day D, touching only cells this process computes. Each course is read
// through the shared day point when that is ready, otherwise through the record's getter. With
// periodGrids false, start, stop and duration of cells with a record stay as they are. Each cell
// writes only its own values, so rows can run in parallel.
void defaultini::UpdateVegetationLayerCells(int k, int D, long day, long month, long year, bool periodGrids) {
    vegetationstate& V = *vegetation;
    vegetationlayer& L = V.layers[static_cast<size_t>(k)];
    const LanduseTable& table = *ownedLanduse;
    gridmatrix elevation = Entry(2).grid;
    const int d = static_cast<int>(day), mo = static_cast<int>(month), y = static_cast<int>(year);
    messagestream* m = msg;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        if (!L.landuse[r]) return;
        for (int c = 1; c <= ncols; ++c) {
            if (!IsComputedCell(r, c)) continue;
            const int e = positionIn(table, L.landuse[r][c]);
            if (e == 0) {
                for (gridmatrix g : {L.rootDepth, L.lai, L.vcf, L.rsc, L.rsInterception, L.z0, L.vegStart, L.vegStop})
                    g[r][c] = nodata;
                if (k == 1) {
                    if (V.albedo[r]) V.albedo[r][c] = nodata;
                    V.rsEvaporation[r][c] = nodata;
                }
                continue;
            }
            const landuserecord& rec = table[e];
            const double z = elevation[r][c];
            const int mask = rec.parameterMask;
            // The cell's place among its shifted fix points, found once for its courses of
            // the day (the date forms count the day of the year by the record's calendar).
            const landuserecord::daypoint p = rec.DayPointAt(D, k, r, c, z);
            landuserecord::daypoint pDate;
            bool dateKnown = false;
            // The lookup is put off until a date-based parameter needs it and then runs at most
            // once per cell. If the record's calendar gives the same day number as D, the point
            // already found is reused; if D is 61 and the record counts 60, a second lookup for 60
            // is made.
            auto atDate = [&]() -> const landuserecord::daypoint& {
                if (!dateKnown) {
                    const int Dr = rec.DayOfYear(d, mo, y);
                    pDate = Dr == D ? p : rec.DayPointAt(Dr, k, r, c, z);
                    dateKnown = true;
                }
                return pDate;
            };
            // Such records always take the getter for the three resistances. Albedo does not use
            // this test and follows its course whenever the point is ready.
            const bool monthly = rec.method == LANDUSE_ONELINE;  // resistances from monthly values
            if (k == 1) {
                if ((mask & LANDUSE_ALBEDO) && V.albedo[r])
                    V.albedo[r][c] = atDate().ready ? rec.CourseAt(rec.Albedo, atDate())
                                                    : rec.GetAlbedoAtDate(m, d, mo, y, k, z, r, c);
                if (mask & LANDUSE_RS_EVAPORATION)
                    V.rsEvaporation[r][c] = !monthly && atDate().ready
                                                ? rec.CourseAt(rec.rs_evaporation, atDate())
                                                : rec.GetRsEvaporationAtDate(m, d, mo, y, k, z, r, c);
            }
            if (mask & LANDUSE_ROOTDEPTH)
                L.rootDepth[r][c] = p.ready ? rec.CourseAt(rec.RootDepth, p) : rec.GetRootDepthAtDay(m, D, k, r, c, z);
            if (mask & LANDUSE_LAI) L.lai[r][c] = p.ready ? rec.CourseAt(rec.LAI, p) : rec.GetLAIAtDay(m, D, k, r, c, z);
            if (mask & LANDUSE_VCF) L.vcf[r][c] = p.ready ? rec.CourseAt(rec.VCF, p) : rec.GetVCFAtDay(m, D, k, r, c, z);
            if (mask & LANDUSE_RSC)
                L.rsc[r][c] = !monthly && atDate().ready ? rec.CourseAt(rec.rsc, atDate())
                                                         : rec.GetRscAtDate(m, d, mo, y, k, z, r, c);
            if (mask & LANDUSE_RS_INTERCEPTION)
                L.rsInterception[r][c] = !monthly && atDate().ready
                                             ? rec.CourseAt(rec.rs_interception, atDate())
                                             : rec.GetRsInterceptionAtDate(m, d, mo, y, k, z, r, c);
            if (mask & LANDUSE_Z0) L.z0[r][c] = p.ready ? rec.CourseAt(rec.Z0, p) : rec.GetZ0AtDay(m, D, k, r, c, z);
            if (periodGrids) {
                // The reset comes before the two tests below, so a new period can already be
                // detected on the reset day itself.
                if (D == rec.JDVegetationResetForBalance) {
                    L.vegStart[r][c] = -1;
                    L.vegStop[r][c] = -1;
                    L.vegDuration[r][c] = 0;
                }
                // A start above 0 is held until the next reset, so later days do not move it.
                if (L.vegStart[r][c] <= 0) L.vegStart[r][c] = rec.InVegetationPeriodAtDay(m, D, k, r, c, z);
                if (L.vegStop[r][c] < 0) L.vegStop[r][c] = rec.IsVegetationEndAtDay(m, D, k, r, c, z);
            }
            // Daily limits (canopy and soil evaporation resistances stay as computed).
            if (L.rootDepth[r][c] < 0.01) L.rootDepth[r][c] = 0.01;
            L.vcf[r][c] = std::min(1.0, std::max(0.0, L.vcf[r][c]));
            if (L.lai[r][c] < 0) L.lai[r][c] = 0;
            if (L.rsInterception[r][c] < 0) L.rsInterception[r][c] = 0;
            // Unlike at the start of the run, only values at or below 0 are raised here: 0.005
            // stays, while InitialiseVegetationLayer lifts it to 0.01.
            if (L.z0[r][c] <= 0) L.z0[r][c] = 0.01;
        }
    });
}

// Runs once per model step. Temperature is accumulated and period steps are counted every time,
// but the parameter grids are renewed only on the step where hour plus hour shift is exactly 24.
// With a shift of 0 that is hour 24, with a shift of 1 hour 23.
void defaultini::UpdateVegetationParameters(long hour, long day, long month, long year, int) {
    vegetationstate* V = vegetation.get();
    // Done before the day-end part, so the last step of the day is included.
    if (V && V->dynamicPhenology) AccumulateDailyTemperature();
    const int layers = VegetationLayerCount(multiLayerLanduseTable);
    const bool dayEnd = hour + static_cast<long>(hourShift) == 24;

    // A day that passes without its day end leaves the grids at their old values.
    if (V) {
        if (day != V->currentDay[0] || month != V->currentDay[1] || year != V->currentDay[2]) {
            // Until it is cleared below, dayEndInDay still describes the previous day. Year 0
            // marks that no day has been seen yet, so the first step cannot warn, and the warning
            // appears once at most.
            if (V->currentDay[2] != 0 && !V->dayEndInDay && !V->dayEndWarned) {
                *msg << "WARNING: no step of " << V->currentDay[0] << "." << V->currentDay[1] << "."
                     << V->currentDay[2] << " ended the day (hour + hour shift " << static_cast<long>(hourShift)
                     << " never reached 24): the vegetation parameter grids are not updated" << "[end-entry]";
                V->dayEndWarned = true;
            }
            V->currentDay[0] = day, V->currentDay[1] = month, V->currentDay[2] = year;
            V->dayEndInDay = false;
        }
        // Set after the change of day was handled, otherwise the reset above would erase the mark
        // of a day that has only one step.
        if (dayEnd) V->dayEndInDay = true;
    }

    if (dayEnd) {
        *msg << "INFO: " << std::setw(20) << "actual parameters" << " " << day << "." << month << "." << year << " "
             << hour << ". h" << "[end-entry]";
        if (V && V->dynamicPhenology) UpdateSevenDayMean();
        if (V) {
            V->lastDayEnd[0] = hour, V->lastDayEnd[1] = day, V->lastDayEnd[2] = month, V->lastDayEnd[3] = year;
            const LanduseTable& table = *ownedLanduse;
            const int D = table[0].DayOfYear(static_cast<int>(day), static_cast<int>(month), static_cast<int>(year));
            // The phenology state has to be advanced before the layers are refilled, because their
            // courses are read from it.
            if (V->dynamicPhenology) UpdateDynamicPhenology(D, layers);
            // The smaller of the two counts keeps the index inside the layers that were actually
            // made.
            for (int k = 1; k <= std::min(layers, V->layerCount); ++k) UpdateVegetationLayerCells(k, D, day, month, year);
            if (V->dynamicPhenology) {
                gridmatrix avg = V->temperatureAvg;
                // The daily temperature grid and the step counter are cleared only after the mean,
                // phenology and layers have been updated, so the next day accumulates from 0.
                ParallelRows(firstRow, lastRow, ncols / 4, [&](int r) {
                    if (!avg[r]) return;
                    for (int c = 1; c <= ncols; ++c)
                        if (IsComputedCell(r, c)) avg[r][c] = 0;
                });
                V->stepsToday = 0;
            }
            // Vegetation-period statistics of every registered grid: reset and write requests.
            const bool reset = D == table.ResetDay(), write = D == table.WriteDay();
            // This only sets requests, and for all registered grids, not just those of the
            // vegetation. The loop ends at the first unused entry, so it relies on the table being
            // filled without gaps.
            if (reset || write)
                for (int i = 1; i <= GRIDTABLE_LAST && gridTable->entries[i].inUse; ++i) {
                    if (reset) gridTable->entries[i].resetRequest = 1;
                    if (write) gridTable->entries[i].writeRequest = 1;
                }
        }
    }

    // Every step: steps inside the vegetation period are counted (each cell of each
    // layer on its own, so the rows can go to threads).
    if (V) {
        gridmatrix zones = Entry(1).grid;
        const vegetationlayer* layersBegin = V->layers.data();
        const int layerCount = V->layerCount;
        ParallelRows(firstRow, lastRow, static_cast<long>(ncols) * layerCount / 4, [&](int r) {
            for (int k = 1; k <= layerCount; ++k) {
                const vegetationlayer& L = layersBegin[k];
                if (!L.vegDuration[r]) continue;
                for (int c = 1; c <= ncols; ++c) {
                    // Cells of other processes are left alone; cells without a valid zone are
                    // marked nodata.
                    if (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank) continue;
                    if (!(zones[r] && zones[r][c] > nodata)) {
                        L.vegDuration[r][c] = nodata;
                        continue;
                    }
                    // The duration counts model steps, not days: hourly steps add 24 per full day.
                    // As this runs after the day-end update, a start found in this step is counted
                    // at once.
                    if (L.vegStart[r][c] >= 0 && L.vegStop[r][c] <= 0) L.vegDuration[r][c] += 1;
                }
            }
        });
    }
}

// Reports the day for which the parameter grids were last filled by a day end or a refill. Year 0
// means there was none yet; the result is then false and the arguments stay unchanged.
bool defaultini::VegetationParameterDay(long& day, long& month, long& year) const {
    const vegetationstate* V = vegetation.get();
    if (!V || V->lastDayEnd[3] == 0) return false;
    day = V->lastDayEnd[1], month = V->lastDayEnd[2], year = V->lastDayEnd[3];
    return true;
}

// Repeats the layer update for a given day without advancing temperature, phenology or the step
// count. It does nothing when there is no vegetation state or land-use table.
void defaultini::RefillVegetationParameters(long day, long month, long year) {
    vegetationstate* V = vegetation.get();
    if (!V || !ownedLanduse) return;
    const int layers = VegetationLayerCount(multiLayerLanduseTable);
    const int D = (*ownedLanduse)[0].DayOfYear(static_cast<int>(day), static_cast<int>(month), static_cast<int>(year));
    // Restored vegetation-period grids already hold that day end's values.
    for (int k = 1; k <= std::min(layers, V->layerCount); ++k)
        UpdateVegetationLayerCells(k, D, day, month, year, !vegetationRestored);
    // The refilled day is recorded like a regular day end at hour 24, so VegetationParameterDay
    // reports it from now on.
    V->lastDayEnd[0] = 24, V->lastDayEnd[1] = day, V->lastDayEnd[2] = month, V->lastDayEnd[3] = year;
}
