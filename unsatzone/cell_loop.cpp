// The cells of one soil sub-step: which cells are computed, the column set-up from the
// stacks, the number of inner steps, the inner steps through the column kernel, and the
// cell's output grids, state and control-cell records.
//
// Rows run in parallel (ParallelRows); a row is one thread's, and so are the grid cells
// it writes. Each thread works on its own ColumnWorkspace, allocated before the region.
// The one datum shared across cells is the river record's `taken_m3s`, read and added
// inside the program's one unnamed critical section.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "framework/output_files.h"
#include "framework/parallel_rows.h"
#include "settings/landuse_table.h"
#include "settings/soil_table.h"
#include "unsatzone/column_kernel.h"
#include "unsatzone/unsatzone_module.h"

namespace {

double LockedRiverLimit(double* record, double m3s) {
    double v;
#pragma omp critical
    v = soilcolumn::RiverLimitUnlocked(record, m3s);
    return v;
}
void LockedRiverAdd(double* record, double m3s) {
#pragma omp critical
    soilcolumn::RiverAddUnlocked(record, m3s);
}

int ThreadIndex() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// Sums of one cell over the inner steps of a sub-step [mm].
struct cellsums {
    double drainage = 0, riverIn = 0, riverOut = 0, direct = 0, inter = 0, macro = 0, recharge = 0,
           percolation = 0, uprise = 0, evaporation = 0, excess = 0, infiltration = 0, base = 0;
    double transpiration[soilcolumn::kMaxVegetationLayers + 1] = {};
};

}  // namespace

void unsatzonmodellklasse::RunTimeStepCells(int first, int last) {
    const int n = layerCount, L = vegetationLayers, S = GetSubsteps();
    const double stepSeconds = timeInterval * 60, delta = stepSeconds / S;
    const bool hruMode = hruGrid && hruMasterGrid && hruList && hruList->size() > 1;
    const bool directSilting = siltingUpWater && !siltingUpIsSurfaceStorage;
    // Without surface routing and silting-up no other module empties the water standing
    // on the surface: the soil takes it whole in a sub-step (into its pond or its water
    // input), and none of it is left standing for the next one. The grid holds water over
    // the whole cell and the soil column stands for its ice-free share, so on a partly
    // glacierized cell the glacier's share stays standing and reaches the soil later.
    const bool soilEmptiesStanding = siltingUpWater && siltingUpIsSurfaceStorage && !surfaceRoutingActive;
    riverflowrecord* table = exchange.RiverflowTable();
    const bool heatOn = heat.on();
    // Layered snow: the pack's snow levels join the column above the soil.
    const bool snowOn = heatOn && snowSetup.on();
    const int m = snowOn ? snowSetup.m : 0;
    const soiltyperecord* snowType = snowOn ? &snowSetup.type() : nullptr;
    layeredsnow::SnowSettings snowSettings;
    snowSettings.waterHoldingCapacity = snowSetup.waterHoldingCapacity;
    snowSettings.freezingFactor = heat.freezingFactor;
    snowSettings.cIce0 = heat.cIce0;
    snowSettings.cWater = heat.cWater;
    snowSettings.latentHeat = heat.latentHeat;
    auto valueOr0 = [&](gridmatrix g, int r, int c) { return g && g[r] ? g[r][c] : 0.0; };
    // The n-factor of the step's date, once per land use class (index 0 unused).
    std::vector<double> nFactorAtDate;
    if (heatOn && L >= 1 && landuseTable) {
        nFactorAtDate.resize(static_cast<size_t>(landuseTable->Count()) + 1);
        for (int e = 1; e <= landuseTable->Count(); ++e)
            nFactorAtDate[static_cast<size_t>(e)] =
                (*landuseTable)[e].GetNFactorAtDate(nullptr, static_cast<int>(stepDate[1]),
                                                    static_cast<int>(stepDate[2]), static_cast<int>(stepDate[3]));
    }

    auto refresh = [&](int r, int c) {
        qDownGrid[r][c] = qDown[r][c][0];
        qDownExtGrid[r][c] = qDown[r][c][0];
    };
    auto zeroOutputs = [&](int r, int c, bool all) {
        for (gridmatrix g : {directflow, interflow, groundwaterRecharge, percolation, capillaryUprise, drainageFlow,
                             riverInfiltration, riverExfiltration, macroporeInfiltration, infiltrationExcess,
                             totalInfiltration})
            if (g) g[r][c] = 0;
        if (!all) return;
        for (int v = 0; v <= L; ++v) realTranspiration[static_cast<size_t>(v)][r][c] = 0;
        realEvaporation[r][c] = 0;
        baseflow[r][c] = 0;
        if (pondingStorage) pondingStorage[r][c] = 0;
        if (substepCount) substepCount[r][c] = 0;
    };

    unmetRows.resize(static_cast<size_t>(std::max(last, 0)) + 1);
    const int T = tracerCount;
    // A soil column's inner steps cost as much as a few hundred cells of a light loop.
    constexpr long kColumnWork = 256;
    ParallelRows(first, last, kColumnWork * ncols, [&](int r) {
        ColumnWorkspace& w = workspaces[static_cast<size_t>(ThreadIndex())];
        soilcolumn::TracerColumn* tc = T > 0 ? &tracerColumns[static_cast<size_t>(ThreadIndex())] : nullptr;
        soilheat::HeatWorkspace* hw = heatOn ? &heatWorkspaces[static_cast<size_t>(ThreadIndex())] : nullptr;
        // Row 0 holds the river-link copies; it is computed whatever the region grid says,
        // while the river-link cells at their own positions wait for their copies.
        const int firstColumn = r == 0 ? 0 : 1, lastColumn = r == 0 ? row0Cells - 1 : ncols;
        unmetRows[static_cast<size_t>(r)] = unmetexchange{};
        for (int c = firstColumn; c <= lastColumn; ++c) {
            if (!soilZoneGrid[r] || soilZoneGrid[r][c] == nodata) continue;
            if ((r != 0 && !InRegion(r, c)) || IsRiverLinkCopy(r, c)) {
                refresh(r, c);
                continue;
            }
            const double g = GlacierShare(r, c);
            if (hruMode && (!hruMasterGrid[r] || hruMasterGrid[r][c] == nodata)) {
                refresh(r, c);
                continue;
            }
            if (g >= 1) {
                zeroOutputs(r, c, true);
                refresh(r, c);
                continue;
            }

            // Set-up.
            zeroOutputs(r, c, false);
            const size_t zi = static_cast<size_t>(soilZones.IndexOfCode(static_cast<long>(soilZoneGrid[r][c])));
            const soiltyperecord& soil = *SoilAt(r, c);
            // The snapshot reads every work array: no values of the previous cell.
            if (dumpMode != 0) w.FillAll(0);
            w.z[0] = geodeticHeads[r][c][0];
            w.h[0] = hydraulicHeads[r][c][0];
            w.q[0] = qDown[r][c][0];
            for (int k = 1; k <= n; ++k) {
                const size_t K = static_cast<size_t>(k);
                w.dz[k] = soil.thickness[K];
                w.thetaSat[k] = soil.theta_sat[K];
                w.thetaRes[k] = soil.theta_res[K];
                w.theta[k] = theta[r][c][k];
                w.h[k] = hydraulicHeads[r][c][k];
                w.z[k] = geodeticHeads[r][c][k];
                w.q[k] = qDown[r][c][k];
            }
            double input = waterInput && waterInput[r] ? waterInput[r][c] : 0;

            // Layered snow: the snow levels of the cell. The step's water input is the
            // grid as handed at the first sub-step: the snow model wrote the pack's outflow
            // and the rain into it, and the canopy below the snow or the silting-up model
            // (with the water standing on the surface) changed it after. The end of the
            // cell rewrites the grid, so later sub-steps take the kept value.
            layeredsnow::SnowColumn sc;
            layeredsnow::SnowStackLevels sl;
            int top = 1;
            if (snowOn) {
                if (currentSubstep <= 1) snowSetup.stepInput[r][c] = input;
                input = snowSetup.stepInput[r][c];
                if (waterInput && waterInput[r]) waterInput[r][c] = input;
                for (int k = 0; k <= n; ++k) hw->T[k] = soilTemperature[r][c][k];
                sc.m = m;
                sc.swes = snowSetup.swes[r][c];
                sc.swel = snowSetup.swel[r][c];
                sc.density = snowSetup.density[r][c];
                sc.theta = w.theta;
                sc.thetaSat = w.thetaSat;
                sc.dz = w.dz;
                sc.f = hw->f;
                sc.T = hw->T;
                sl.theta = snowSetup.theta[r][c];
                sl.heads = snowSetup.heads[r][c];
                sl.heights = snowSetup.heights[r][c];
                sl.fluxes = snowSetup.fluxes[r][c];
                sl.thickness = snowSetup.thickness[r][c];
                sl.temperature = snowSetup.temperature[r][c];
                snowSetup.upperIndex[r][c] = layeredsnow::PrepareSnowLayers(sc, sl, w, *snowType);
                top = 1 - layeredsnow::PresentSnowLayers(sc.swes, m);
            }

            // Heat: temperatures from the stack, the cell's boundary values, the trial step.
            soilheat::HeatCell hc;
            int heatSteps = 1;
            if (hw) {
                if (!snowOn)
                    for (int k = 0; k <= n; ++k) hw->T[k] = soilTemperature[r][c][k];
                hc.soil = &soil;
                if (snowOn) {
                    hc.snow = snowType;
                    hc.snowTable = &snowSetup.thermal;
                }
                hc.soilTable = &thermalTables[static_cast<size_t>(soilTypes[r][c])];
                hc.airTemperature = airTemperature[r][c];
                hc.lowerBoundary = lowerBoundaryTemperature[r][c];
                hc.heatFluxBoundary = heatFluxLowerBoundary;
                hc.heatFlux = heatFluxLowerBoundary ? heatFluxLowerBoundaryGrid[r][c] : 0;
                const double lu = L >= 1 ? landuse[1][r][c] : nodata;
                const int e = static_cast<int>(lu);
                if (lu > nodata && landuseTable && e >= 1 && e <= landuseTable->Count()) {
                    const landuserecord& rec = (*landuseTable)[e];
                    hc.nFactorAtDate = nFactorAtDate[static_cast<size_t>(e)];
                    hc.nFactorFreezing = rec.GetNFactorFreezing();
                    hc.nFactorThawing = rec.GetNFactorThawing();
                }
                hc.energyBalance = energyBalance ? &energyBalance[r][c] : nullptr;
                hc.surfTempGiven = surfaceTemperature_K != nullptr;
                hc.surfTemp_K = hc.surfTempGiven ? surfaceTemperature_K[r][c] : 0;
                hc.interval_min = timeInterval;
                hc.advectionTemperature =
                    snowStorageSolid && snowStorageSolid[r] && snowStorageSolid[r][c] > 0 ? 0.0 : hc.airTemperature;
                heatSteps = soilheat::HeatStepCount(w, *hw, hc, heatParams, top);
            }

            // Number of inner steps.
            int N = 1;
            if (config.method == 3) {
                double tau = delta;
                const int G = static_cast<int>(groundwaterLevel[r][c]);
                for (int k = top; k <= n && (k == top || k < G); ++k) {
                    // Snow layers look up the snow type at their level.
                    const soiltyperecord& rec = k <= 0 ? *snowType : soil;
                    const int row = k <= 0 ? k + m : k;
                    const double limit = hw ? std::max(0.5, hw->f[k]) : 1.0;
                    const double krel = input != 0 ? 1.0 : rec.GetKrelFromTheta(row, w.theta[k], limit);
                    if (!(krel > 0)) continue;
                    const double t = w.dz[k] / (rec.ksat[static_cast<size_t>(row)] * krel);
                    tau = std::min(tau, t);
                }
                const double step = std::max(config.minDynamicStep, tau);
                // The count must fit an int: a minimum step changed after reading, or a
                // sub-step count raised since, could ask for more.
                if (!(step > 0) || !(std::ceil(delta / step) <= std::numeric_limits<int>::max())) {
#pragma omp critical
                    *msg << "FATAL: in modul " << ModuleName << ": the cell at row " << r << ", column " << c
                         << " gets no usable inner time step (minimum dynamic time step " << config.minDynamicStep
                         << " s, shortest layer crossing time " << tau << " s, sub-step " << delta << " s)"
                         << "[end-entry]";
                    throw 91;
                }
                N = std::max(1, static_cast<int>(std::ceil(delta / step)));
            }
            soilheat::HeatStepPlan plan;
            if (hw) {
                plan = soilheat::CombineHeatSteps(heatSteps, N);
                N = plan.innerSteps;
            }
            const double dt = delta / N, cf = 1000 * dt;

            // Inputs of the cell, the same in every inner step.
            soilcolumn::ColumnInputs in;
            in.soil = &soil;
            in.dt_s = dt;
            in.stepLength_s = stepSeconds;
            in.innerStepsPerStep = static_cast<double>(S) * N;
            const double SN = in.innerStepsPerStep;
            // With surface routing, the water left standing on the surface is offered whole
            // in every sub-step: after the first one from what surface routing left; in the
            // first one it is the share of the water input the silting-up model took from
            // the water that stood there at the end of the last step.
            double standing = 0, perStep = input;
            if (directSilting && surfaceRoutingActive && surfaceStorage) {
                // The share of the water input that stood on the surface is no per-step input.
                if (standingAtStepEnd && standingAtStepEnd[r] && standingAtStepEnd[r][c] > 0 && input > 0) {
                    const double runoff = std::max(siltingUpWater[r][c], 0.0);
                    standing = std::min(input, input * standingAtStepEnd[r][c] / (input + runoff));
                    perStep = input - standing;
                }
                if (currentSubstep > 1) standing = surfaceStorage[r][c];
            }
            double Q = perStep / SN, Qd = 0;
            if (!snowOn && snowStorageSolid && snowStorageSolid[r] && snowStorageSolid[r][c] > 10 && Q > 0) {
                Qd = subbasins.snowRunoffFraction[zi] * Q;
                Q -= Qd;
            }
            in.water_mm = Q;
            in.directRunoff_mm = Qd;
            in.siltingIsSurfaceStorage = !directSilting;
            if (directSilting) {
                in.silting_mm = siltingUpWater[r][c] / SN;
                in.water_mm += standing / N;
            } else if (siltingUpWater) {
                in.silting_mm = siltingUpWater[r][c] / N;
            }
            if (tc)
                tc->standing_mm = !surfaceRoutingActive ? 0.0
                                  : directSilting      ? standing / N
                                                       : (siltingUpWater ? std::max(in.silting_mm, 0.0) : 0.0);
            in.potentialEvaporation_mm = potEvaporation[r][c] / SN;
            in.vegetationLayers = L;
            double maxRoot = 0;
            for (int v = 1; v <= L; ++v) {
                soilcolumn::VegetationLayerInput& veg = in.vegetation[v - 1];
                const size_t V = static_cast<size_t>(v);
                const double lu = landuse[V][r][c];
                veg.present = lu > nodata;
                if (!veg.present) continue;
                veg.potentialTranspiration_mm = potTranspiration[V][r][c] / SN;
                veg.rootDepth_m = rootDepth[V][r][c];
                veg.coverage = vegetationCover[V][r][c];
                const int e = static_cast<int>(lu);
                if (landuseTable && e >= 1 && e <= landuseTable->Count()) {
                    const landuserecord& rec = (*landuseTable)[e];
                    veg.rootDist = rec.GetRootDist();
                    veg.hReduDry_m = rec.GetHReduDry();
                    veg.tReduWet = rec.GetTReduWet();
                    veg.limitReduWet = rec.GetLimitReduWet();
                }
                maxRoot = std::max(maxRoot, veg.rootDepth_m);
            }
            in.ponding = config.pond == 1 && maxPondingStorage && maxPondingStorage[r][c] > 0;
            in.maxPonding_mm = in.ponding ? maxPondingStorage[r][c] : 0;
            if (drainageLevel && drainageDistance && drainageDistance[r][c] != nodata) {
                in.drainLevel = static_cast<int>(drainageLevel[r][c]);
                in.drainSpacing_m = drainageDistance[r][c];
                if (drainageDepth && drainageDepth[r] && std::isfinite(drainageDepth[r][c]))
                    in.drainDepth_m = drainageDepth[r][c];
            }
            in.cellSize_m = cellsize;
            if (clayDepth && clayDepth[r][c] != nodata) in.clayDepth_m = clayDepth[r][c];
            in.kSatClay = config.kSatClay;
            if (permafrostThawDepth && permafrostThawDepth[r] && permafrostThawDepth[r][c] != nodata) {
                in.permafrost = true;
                in.thawDepth_m = permafrostThawDepth[r][c];
                in.reducedKsat = reducedKsat;
            }
            in.channelDensity = subbasins.channelDensity[zi];
            in.tanBeta = tangensBeta[r][c];
            in.maxError = maxError;
            in.maxIterations = static_cast<int>(maxIterations);
            in.coupled = groundwaterCoupled;
            in.qbRedFactor_mm = subbasins.qbReduction[zi];
            in.invKelsqlat = subbasins.kelsqlat[zi];
            if (!groundwaterCoupled) in.pumping_mm = GroundwaterIrrigation(r, c) / SN;
            in.surfaceWaterInteraction = config.surfaceWaterInteraction;
            in.lakeSwitch = lakeSwitch;
            in.lakeCell = IsLakeCell(r, c);
            in.externalTable = externalTableMode;
            if (groundwaterCoupled && riverDepth && riverWidth && kolmationGrid) {
                // Any cell with a river bed (depth and width above 0) exfiltrates when its
                // table lies above the bed, with or without a river-link code; only taking
                // river water needs the link. Nodata counts as no river.
                const double t = riverDepth[r][c], u = riverWidth[r][c], k = kolmationGrid[r][c];
                in.riverDepth_m = t != nodata ? t : 0;
                in.riverWidth_m = u != nodata ? u : 0;
                in.kolmation = k != nodata ? k : 0;
            }
            // River water is taken only above interaction level 1; only then must the link
            // name a sub-basin with a river record.
            if (groundwaterCoupled && config.surfaceWaterInteraction > 1 && riverLinkGrid && riverLinkGrid[r][c] > 0) {
                const double code = riverLinkGrid[r][c];
                const long lc = static_cast<long>(code);
                const int index = lc >= 1 && lc <= soilZones.largestCode ? soilZones.IndexOfCode(lc) : 0;
                if (index < 1 || index > soilZones.count || !table) {
#pragma omp critical
                    *msg << "FATAL: \n\n -------- error! ---------------------------------------------\n\nThere is a "
                            "river link \""
                         << code
                         << "\" from the river link grid\nwhich is not valid for the current routing structure -> "
                            "there is no routing \ndescription for a river with code "
                         << code << "\n" << "Please check your River link grid if there are cells defined as routing link "
                         << code << " and replace those values by nodata (-9999).\n"
                         << "-------------------------------------------------------------\n\n" << "[end-entry]";
                    throw 199;
                }
                in.riverLink = static_cast<int>(lc);
                in.river.record = reinterpret_cast<double*>(&table[index]);
                in.river.limit = LockedRiverLimit;
                in.river.add = LockedRiverAdd;
            }

            if (hw) {
                in.heat = hw;
                in.heatCell = &hc;
                in.heatParams = &heatParams;
                in.heatStepsPerInner = plan.heatStepsPerInner;
                in.heatStep_s = stepSeconds / S / plan.heatSteps;
            }
            if (snowOn) {
                in.snow = snowType;
                in.snowColumn = &sc;
                in.snowSettings = &snowSettings;
                in.drainageDensitySnow = snowSetup.drainageDensity;
                in.seSnow = snowSetup.seEffectiveness;
                in.seSoil = snowSetup.seEffectivenessSoil;
            }

            soilcolumn::ColumnState st;
            st.groundwaterLevel = groundwaterLevel[r][c];
            st.groundwaterDistance = groundwaterDistance[r][c];
            st.thetaInGwLevel = thetaInGwLevel[r][c];
            // m/s from groundwater flow or the external table; a cell the external table
            // gave no value holds mm in the grid and draws nothing.
            st.baseflow = groundwaterCoupled || externalTableMode ? baseflow[r][c] : 0;
            // With groundwater flow on, the column pumps the step's groundwater irrigation
            // out of its saturated zone (aquifer layer 1) at an even rate over the inner
            // steps, on top of the exchange rate groundwater flow handed over: the water
            // leaves the store in the step the cells receive it.
            if (groundwaterCoupled) st.baseflow += GroundwaterIrrigation(r, c) / (SN * cf);
            const double askedRate = st.baseflow;
            if (externalTableMode && !groundwaterCoupled && !(gwTableExtern[r][c] > nodata)) st.baseflow = 0;
            st.pond_mm = pondingStorage ? pondingStorage[r][c] : 0;
            st.infiltrationSaturation = infiltrationSaturation[r][c];
            st.top = top;

            if (tc) {
                LoadTracerColumn(*tc, r, c);
                // The pack's tracer joins the surface level, which holds it with the
                // surface water over their water, for the sub-step.
                if (snowOn)
                    for (int t = 0; t < T; ++t)
                        if (gridmatrix store = soilTracers[static_cast<size_t>(t) + 1].packStore) {
                            tc->value(t)[0] += store[r][c];
                            store[r][c] = 0;
                        }
                // River water enters at the concentrations river routing left in the
                // record (its flow of the step before); routing gives up that tracer
                // with the water the cells took.
                if (in.river.record)
                    for (int t = 0; t < T && t + 1 < 10; ++t)
                        tc->riverConc[t] = in.river.record[soilcolumn::kRiverFlowMm + t + 1];
                in.tracers = tc;
                if (groundwaterCoupled) {
                    // Spread over the inner steps as the exchange rate is.
                    tc->pumped_mm = GroundwaterIrrigation(r, c) / SN;
                    for (int t = 0; t < T; ++t) {
                        const gridmatrix g = soilTracers[static_cast<size_t>(t) + 1].groundwaterExchange;
                        tc->gwExchange[t] = g && g[r] ? g[r][c] / N : 0.0;
                    }
                }
            }
            // Tracer sums of the sub-step: surface outflow, interflow, baseflow (or
            // exfiltration with groundwater flow) [unit x mm].
            double tDirect[soilcolumn::kMaxTracers] = {}, tInter[soilcolumn::kMaxTracers] = {},
                   tBase[soilcolumn::kMaxTracers] = {};

            // Inner steps.
            cellsums sum;
            layeredsnow::SnowCellSums snowSums;
            soilcolumn::ColumnFluxes f;
            if (dumpMode != 0) {
                const size_t t = static_cast<size_t>(ThreadIndex());
                soildump::CellContext& dc = dumpCells[t];
                dc.module = this;
                dc.snapshot = &dumpSnapshots[t];
                dc.heat = hw;
                dc.row = r;
                dc.column = c;
                dc.innerStep = 0;
                dc.soilIndex = static_cast<int>(soilTypes[r][c]);
                dc.N = N;
                dc.dt = dt;
                for (int v = 0; v <= L; ++v) dc.transpirationBase[v] = realTranspiration[static_cast<size_t>(v)][r][c];
                dc.transpirationSum = sum.transpiration;
                for (int v = 1; v <= L; ++v) dc.landuse[v] = landuse[static_cast<size_t>(v)][r][c];
                dc.airTemperature = airTemperature && airTemperature[r] ? airTemperature[r][c] : nodata;
                dc.lowerBoundary = hw ? hc.lowerBoundary : 0;
                dc.totalHeatSteps = hw ? plan.heatSteps : 0;
                dc.heatStepsPerInner = hw ? plan.heatStepsPerInner : 0;
                dc.heatStep_s = hw ? in.heatStep_s : 0;
                in.dump.context = &dc;
                in.dump.snapshot = soildump::SnapshotOperation;
                in.dump.check = soildump::CheckOperation;
            }
            double unmet = 0;
            for (int j = 1; j <= N; ++j) {
                soilcolumn::RunColumnInnerStep(w, in, st, f);
                // A coupled column that cannot give the whole rate lowers it for the rest
                // of the sub-step; what it kept is counted for the sub-step's WARNING.
                if (groundwaterCoupled) unmet += (askedRate - st.baseflow) * cf;
                sum.drainage += f.drainage_mm;
                sum.riverIn += f.riverInfiltration_mm;
                sum.riverOut += f.riverExfiltration_mm;
                sum.direct += f.surfaceOutflow_mm;
                sum.inter += f.interflow_mm;
                sum.macro += f.macropore_mm;
                sum.recharge += f.recharge_mm;
                sum.percolation += std::max(f.recharge_mm, 0.0);
                sum.uprise += std::min(f.recharge_mm, 0.0);
                sum.evaporation += f.soilEvaporation_mm;
                sum.excess += f.infiltrationExcess_mm;
                sum.infiltration += f.infiltration_mm;
                // What the saturated zone took, less what it pushed in from below (and the
                // water the content clamp added), so the column's balance closes on it.
                sum.base += f.baseflow_mm - f.fill_mm - f.clamp_mm;
                for (int v = 0; v <= L; ++v) sum.transpiration[v] += f.transpiration_mm[v];
                for (int t = 0; t < T; ++t) {
                    tDirect[t] += tc->out[t].direct;
                    tInter[t] += tc->out[t].interflow;
                    tBase[t] += groundwaterCoupled ? tc->out[t].exfiltration : tc->out[t].baseflow;
                }
                if (snowOn) snowSums.AddInnerStep(f.snowSurplus_mm, f.surfaceFluxRate, f.directRunoff_mm / cf, dt);
                if (f.iterations > 100 && processRank == 0) {
                    // Open, append and close under one lock: lines never interleave.
                    bool opened = false;
#pragma omp critical(pluvo_unsatzone_run_log)
                    {
                        if (FILE* log = OpenOutputFile("modell_0.log", "a", "run log")) {
                            opened = true;
                            std::fprintf(log, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                                         static_cast<int>(stepDate[1]), static_cast<int>(stepDate[2]),
                                         static_cast<int>(stepDate[0]), r, c, f.iterations, f.lastChange);
                            std::fclose(log);
                        } else {
                            const int error = errno;
                            *msg << "FATAL: error opening log-file " << "modell_0.log" << SystemReason(error)
                                 << "[end-entry]";
                        }
                    }
                    if (!opened) throw 5;
                }
                if (substepCount) substepCount[r][c] = N;
            }

            if (unmet > 0) {
                unmetexchange& u = unmetRows[static_cast<size_t>(r)];
                u.mm += unmet;
                ++u.cells;
                if (unmet > u.most) u.most = unmet, u.mostColumn = c;
            }

            // Outputs of the sub-step.
            if (drainageFlow) drainageFlow[r][c] = sum.drainage;
            if (groundwaterCoupled) {
                riverInfiltration[r][c] = sum.riverIn;
                riverExfiltration[r][c] = sum.riverOut;
            }
            directflow[r][c] = sum.direct;
            interflow[r][c] = sum.inter;
            macroporeInfiltration[r][c] = sum.macro;
            for (int v = 0; v <= L; ++v) realTranspiration[static_cast<size_t>(v)][r][c] += sum.transpiration[v];
            groundwaterRecharge[r][c] = sum.recharge;
            percolation[r][c] = sum.percolation;
            capillaryUprise[r][c] = sum.uprise;
            realEvaporation[r][c] += sum.evaporation;
            infiltrationExcess[r][c] = sum.excess;
            totalInfiltration[r][c] = sum.infiltration;
            baseflow[r][c] = sum.base;

            const soilcolumn::RootZoneValues root = soilcolumn::ComputeRootZoneValues(w, soil, maxRoot);
            sb1[r][c] = root.sb1;
            meanThetaRootZone[r][c] = root.meanSuction;
            sb2[r][c] = root.sb2_mm;
            rootGrid[r][c] = root.root_mm;

            if (gwStorageCoeff && gwStorageCoeff[r]) {
                const int kg = std::clamp(static_cast<int>(std::floor(st.groundwaterLevel)), 1, n);
                const double s = f.tableFell ? w.thetaSat[kg] - soil.GetThetaFromSuction(kg, soilcolumn::kFieldCapacitySuction_m)
                                             : w.thetaSat[kg] - w.theta[kg];
                gwStorageCoeff[r][c] = std::max(s, 0.01);
            }
            // What the saturated zone can give groundwater flow in the next sub-step, less
            // the groundwater irrigation it pumps in each.
            if (gwDrainable && gwDrainable[r])
                gwDrainable[r][c] =
                    std::max(0.0, soilcolumn::SaturatedZoneDrainable_mm(w, soil) - GroundwaterIrrigation(r, c) / S);
            if (hw) {
                const soilheat::ThawResult thaw = soilheat::ThawDepth(*hc.soilTable, n, w.z, w.dz, hw->T,
                                                                      hc.lowerBoundary, st.groundwaterLevel);
                thawDepth[r][c] = thaw.thawDepth_m;
                if (groundwaterCoupled && frozenSoilInGroundwater) {
                    frozenSoilInGroundwater[r][c] = thaw.frozenInGroundwater_m;
                    if (colmation) colmation[r][c] = thaw.bottomFrozen ? colmationFrozen[r][c] : colmationUnfrozen[r][c];
                }
            }
            if (irrigation && etr2etp) {
                double real = 0, pot = 0;
                for (int v = 1; v <= L; ++v) {
                    real += realTranspiration[static_cast<size_t>(v)][r][c];
                    pot += potTranspiration[static_cast<size_t>(v)][r][c];
                }
                etr2etp[r][c] = sbHigh[r][c] > sb1[r][c] && pot > 0 && L >= 1 ? real / pot : 1.0;
            }

            // State back to the grids and stacks.
            for (int k = 1; k <= n; ++k) {
                theta[r][c][k] = w.theta[k];
                hydraulicHeads[r][c][k] = w.h[k];
                geodeticHeads[r][c][k] = w.z[k];
                qDown[r][c][k] = w.q[k];
            }
            if (hw)
                for (int k = 1; k <= n; ++k) soilTemperature[r][c][k] = hw->T[k];
            double packWater = 0;  // the pack's water at the end of the sub-step [mm]
            if (snowOn) {
                for (int i = 1; i <= m; ++i) {
                    const int k = i - m;
                    sl.theta[i] = w.theta[k];
                    snowSetup.heads[r][c][i] = w.h[k];
                    snowSetup.heights[r][c][i] = w.z[k];
                    snowSetup.fluxes[r][c][i] = w.q[k];
                    sl.thickness[i] = w.dz[k];
                    sl.temperature[i] = hw->T[k];
                }
                const layeredsnow::SnowTotals totals = layeredsnow::SnowTotalsOf(sc, m + st.top);
                sc.swes[0] = totals.solid_mm;
                sc.swel[0] = totals.liquid_mm;
                snowSetup.upperIndex[r][c] = totals.upperIndex;
                const double pack = totals.solid_mm + totals.liquid_mm;
                packWater = pack;
                // The pack's melt ("melt_from_snowcover") is the snow model's: it counts
                // the step's loss of the layers at its end, over every sub-step.
                if (snowSetup.snowSolid) snowSetup.snowSolid[r][c] = totals.solid_mm;
                if (snowSetup.snowLiquid) snowSetup.snowLiquid[r][c] = totals.liquid_mm;
                if (snowSetup.snowTotal) snowSetup.snowTotal[r][c] = pack;
                if (waterInput && waterInput[r])
                    waterInput[r][c] = snowSums.surface + valueOr0(snowSetup.rainFraction, r, c) + snowSums.runoff;
                directflow[r][c] += snowSums.surplus;
                infiltrationExcess[r][c] += snowSums.surplus;
            }
            groundwaterLevel[r][c] = st.groundwaterLevel;
            groundwaterDistance[r][c] = st.groundwaterDistance;
            thetaInGwLevel[r][c] = st.thetaInGwLevel;
            if (pondingStorage) pondingStorage[r][c] = st.pond_mm;
            if (soilEmptiesStanding) siltingUpWater[r][c] *= g;
            infiltrationSaturation[r][c] = st.infiltrationSaturation;
            refresh(r, c);
            const double pondEnd = in.ponding ? std::max(st.pond_mm, 0.0) : 0.0;
            for (int t = 0; t < T; ++t) {
                soiltracer& st = soilTracers[static_cast<size_t>(t) + 1];
                // The pack's share of the surface level goes back to the snow model's store:
                // the level's tracer is spread over the pack's water and the ponded water.
                if (st.packStore) {
                    double& v0 = tc->value(t)[0];
                    const double share = packWater > 0 ? v0 * packWater / (packWater + pondEnd) : 0.0;
                    st.packStore[r][c] += share;
                    v0 -= share;
                }
                std::copy(tc->value(t), tc->value(t) + n + 1, st.stack[r][c]);
                // Concentration kind: flow-weighted over the sub-step; amount kind: amounts.
                const bool conc = st.concentration;
                st.directConc[r][c] = conc ? (sum.direct > 0 ? tDirect[t] / sum.direct : 0.0) : tDirect[t];
                st.interflowConc[r][c] = conc ? (sum.inter > 0 ? tInter[t] / sum.inter : 0.0) : tInter[t];
                st.baseflowLoad[r][c] = tBase[t];
                if (st.groundwater && st.groundwater[r]) st.groundwater[r][c] = tc->gwConc[t];
                if (fpeFlag == 1) {
#pragma omp critical
                    ReportFloatingPointError(r, c, n, t + 1, tDirect[t], tInter[t], tBase[t], tc->value(t)[1],
                                             tc->value(t)[n]);
                }
            }

            // Control-cell records of the last inner step.
            if (controlCellActive && !hruMode && r == config.controlRow && c == config.controlColumn) {
                auto append = [&](detailbuffer& b) -> double* {
                    if (b.held >= b.capacity) return nullptr;
                    const size_t i = static_cast<size_t>(b.held++);
                    for (int d = 0; d < 4; ++d) b.dates[4 * i + static_cast<size_t>(d)] = stepDate[3 - d];
                    return &b.values[i * static_cast<size_t>(b.valuesPerRecord)];
                };
                if (double* v = append(details[DETAIL_ETR]))
                    for (int k = 0; k <= n; ++k) v[k] = w.uptakeSum[k] * cf;
                if (double* v = append(details[DETAIL_INTERFLOW]))
                    for (int k = 0; k <= n; ++k) v[k] = k == 0 ? 0 : w.lateral[k] * cf;
                if (double* v = append(details[DETAIL_OTHER])) {
                    auto at = [&](gridmatrix gm) { return gm && gm[r] ? gm[r][c] : nodata; };
                    const double values[19] = {0,
                                               at(directflow),
                                               at(interflow),
                                               at(baseflow),
                                               -f.surfaceFluxRate * cf,
                                               at(riverInfiltration),
                                               at(riverExfiltration),
                                               at(groundwaterRecharge),
                                               at(capillaryUprise),
                                               at(percolation),
                                               at(macroporeInfiltration),
                                               at(drainageFlow),
                                               at(pondingStorage),
                                               at(infiltrationExcess),
                                               at(groundwaterDistance),
                                               at(groundwaterLevel),
                                               at(rootGrid),
                                               at(albedo),
                                               at(evaporationResistance)};
                    std::copy(values, values + 19, v);
                    for (int u = 1; u <= L; ++u) {
                        const size_t U = static_cast<size_t>(u);
                        double* o = v + 19 + 6 * (u - 1);
                        o[0] = at(leafArea[U]);
                        o[1] = at(vegetationCover[U]);
                        o[2] = at(canopyResistance[U]);
                        o[3] = at(interceptionResistance[U]);
                        o[4] = at(rootDepth[U]);
                        o[5] = at(roughnessLength[U]);
                    }
                }
            }
        }
    });
}

void unsatzonmodellklasse::CopyGlacierCellTemperatures(int first, int last) {
    const int n = layerCount;
    const bool hruMode = hruGrid && hruMasterGrid && hruList && hruList->size() > 1;
    auto computed = [&](int r, int c) {
        return InRegion(r, c) && GlacierShare(r, c) < 1 &&
               (!hruMode || (hruMasterGrid[r] && hruMasterGrid[r][c] != nodata));
    };
    auto glacierized = [&](int r, int c) {
        return InRegion(r, c) && GlacierShare(r, c) >= 1 &&
               (!hruMode || (hruMasterGrid[r] && hruMasterGrid[r][c] != nodata));
    };
    if (last < first || ncols < 1) return;
    const int rows = last - first + 1, W = ncols;
    // Ring distance (the larger of the row and column offsets) of every cell to the
    // nearest computed cell, by a forward and a backward sweep over the eight neighbours;
    // a glacier cell then looks at that one ring only, so the search costs the ring's
    // length rather than every ring inside it, and nothing when no computed cell exists.
    const int far = std::numeric_limits<int>::max() / 2;
    std::vector<int> ring(static_cast<size_t>(rows) * static_cast<size_t>(W), far);
    auto at = [&](int r, int c) -> int& {
        return ring[static_cast<size_t>(r - first) * static_cast<size_t>(W) + static_cast<size_t>(c - 1)];
    };
    bool anyComputed = false, anyGlacier = false;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= W; ++c) {
            if (computed(r, c)) {
                at(r, c) = 0;
                anyComputed = true;
            } else if (glacierized(r, c)) {
                anyGlacier = true;
            }
        }
    if (!anyComputed || !anyGlacier) return;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= W; ++c) {
            int& d = at(r, c);
            if (c > 1) d = std::min(d, at(r, c - 1) + 1);
            if (r > first)
                for (int j = std::max(1, c - 1); j <= std::min(W, c + 1); ++j) d = std::min(d, at(r - 1, j) + 1);
        }
    for (int r = last; r >= first; --r)
        for (int c = W; c >= 1; --c) {
            int& d = at(r, c);
            if (c < W) d = std::min(d, at(r, c + 1) + 1);
            if (r < last)
                for (int j = std::max(1, c - 1); j <= std::min(W, c + 1); ++j) d = std::min(d, at(r + 1, j) + 1);
        }
    // Reads only computed cells, writes only fully glacierized ones: rows in parallel.
    ParallelRows(first, last, ncols, [&](int r) {
        for (int c = 1; c <= W; ++c) {
            if (!glacierized(r, c)) continue;
            // Nearest candidate by distance in the first ring that holds one; ties by row,
            // then column.
            const int d = at(r, c);
            if (d < 1 || d >= far) continue;
            int br = 0, bc = 0;
            long best = 0;
            bool found = false;
            auto consider = [&](int i, int j) {
                if (i < first || i > last || j < 1 || j > W || !computed(i, j)) return;
                const long e = static_cast<long>(i - r) * (i - r) + static_cast<long>(j - c) * (j - c);
                if (!found || e < best) best = e, br = i, bc = j, found = true;
            };
            for (int i = r - d; i <= r + d; ++i) {
                if (std::abs(i - r) == d) {
                    for (int j = c - d; j <= c + d; ++j) consider(i, j);
                } else {
                    consider(i, c - d);
                    consider(i, c + d);
                }
            }
            if (!found) continue;
            const double own = geodeticHeads[r][c][1], other = geodeticHeads[br][bc][1];
            for (int k = 0; k <= n; ++k)
                soilTemperature[r][c][k] = soilheat::GlacierCellTemperature(soilTemperature[br][bc][k], other, own);
        }
    });
}
