// The snow step: seasonal values of the step, then the cell loop over rows in
// parallel (albedo, split, accumulation and melt by the method's kernel, outflow of
// the snow cover, snow days and age, permafrost, tracers), the snow layers of the
// soil model and the dump files of the dump mode.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "framework/parallel_rows.h"
#include "settings/landuse_table.h"
#include "snow/snow_module.h"
#include "framework/output_files.h"

using snowkernel::IsEnergyBalanceMethod;

void schneemodellklasse::RunSnowStep(long hour, long day, long month, long year) {
    RunTimeStep(hour, day, month, year);
    if (flowControl == 0) return;
    if (!waterInput) SetWaterInputGrid(interceptionFirst);
    meltFactorOfDay = SeasonalMeltFactor(day, month);
    if (glacierOn) {
        snowRadiationOfDay = SeasonalSnowRadiationFactor(day, month);
        iceRadiationOfDay = SeasonalIceRadiationFactor(day, month);
    }
    ComputeDaylightFraction();
    for (snowstatistic& s : stats)
        if (s.stat) s.stat->ResetStep();
    for (int i = 1; i <= tracerCount && i < static_cast<int>(tracerStates.size()); ++i)
        if (tracerStates[static_cast<size_t>(i)].statistic) tracerStates[static_cast<size_t>(i)].statistic->ResetStep();
    for (glaciertracerterm& term : glacierTracerTerms) {
        if (term.cells.empty()) continue;
        std::fill(term.cells.begin(), term.cells.end(), 0.0);
        if (term.stat) term.stat->ResetStep();
    }
    balanceEvaluations = 0;
    balanceCells = 0;
    MakeStepOutflowCopy();
    // Each row's outflow is kept as soon as its cells are done.
    ParallelRows(firstRow, lastRow, ncols, [this](int row) {
        RunSnowStepCells(row);
        KeepStepOutflowRow(row);
    });
}

bool schneemodellklasse::IsComputed(int r, int c) const {
    if (!zoneGrid[r] || zoneGrid[r][c] == nodata) return false;
    if (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank) return false;
    if (hruMode && masterHruGrid[r][c] == nodata) return false;
    return true;
}

double schneemodellklasse::LanduseAlbedo(int r, int c) const {
    const gridmatrix lu = landuseLayers.size() > 1 ? landuseLayers[1] : nullptr;
    if (!landuseTable || !lu || !lu[r]) return albedo[r][c];
    const double v = lu[r][c];
    if (!(v >= 1 && v <= landuseTable->Count())) return albedo[r][c];
    const double z = elevation && elevation[r] ? elevation[r][c] : 0.0;
    return (*landuseTable)[static_cast<int>(v)].GetAlbedoAtDate(msg, static_cast<int>(currentDate[1]),
                                                                static_cast<int>(currentDate[2]),
                                                                static_cast<int>(currentDate[3]), 1, z, r, c);
}

namespace {
struct layercontext {
    schneemodellklasse* module;
    int row, col;
    double T;
};
void ForwardToLayers(void* ctx, int refreeze, double w, double amount) {
    auto* l = static_cast<layercontext*>(ctx);
    l->module->ChangeLayeredSnow(l->row, l->col, false, refreeze, w, amount, 0, l->T);
}
}  // namespace

void schneemodellklasse::RunSnowStepCells(int r) {
    if (!zoneGrid || !zoneGrid[r]) return;
    const bool energy = IsEnergyBalanceMethod(par.method);
    const bool longStep = timeInterval > 720;
    const double spd = stepsPerDay;
    const double dayPerStep = 1.0 / spd;
    snowkernel::stepvalues step;
    step.dtMinutes = timeInterval;
    step.stepsPerDay = spd;
    step.meltFactor = meltFactorOfDay;
    snowkernel::callflags flags;
    flags.layered = layeredSnow;
    flags.layeredHeat = layeredSnow && heatTransport;
    flags.glacierPart = false;
    flags.hasSnowTempGrid = snowTemp.g != nullptr;
    flags.hasSurfTempGrid = surfTemp.g != nullptr;
    long long evaluations = 0, cellsIterated = 0;

    double* S = snowSolid.g[r];
    double* L = snowLiquid.g[r];
    double* total = snowTotal.g[r];
    double* P = waterInput[r];
    double* Ta = temperature[r];
    double* out = outflow.g[r];
    double* meltOut = meltOutflow.g[r];
    double* sf = snowFraction.g[r];
    double* rf = rainFraction.g[r];
    double* ds = daysSnow.g[r];
    double* age = snowAge.g[r];
    double* alb = albedo[r];
    const int c0 = RowFirst(r), c1 = RowLast(r);
    // Tracers enter the pack (holding `pack` mm before the step) with the water input.
    // A layered pack's tracer decays in the soil's column, which holds it through every
    // sub-step of the step.
    auto TracersIn = [&](int c, double pack) {
        const double Pin = P[c];
        for (int i = 1; i <= tracerCount; ++i) {
            tracerstate& ts = tracerStates[static_cast<size_t>(i)];
            double& stored = ts.storageGrid[r][c];
            if (tracerTable[i].radioactive == 1 && !layeredSnow) stored *= ts.decayFactor;
            if (Pin > 0) {
                const gridmatrix inflow = tracerInflow[static_cast<size_t>(i)];
                const double cin = inflow ? inflow[r][c] : 0;
                if (tracerTable[i].evaporating) stored = MixConcentrations(stored, cin, pack, Pin);
                else stored += Pin * cin;
            }
        }
    };
    // Tracers leave with the outflow q of a pack left with solid + liquid.
    auto TracersOut = [&](int c, double q, double solid, double liquid) {
        for (int i = 1; i <= tracerCount; ++i) {
            tracerstate& ts = tracerStates[static_cast<size_t>(i)];
            double& stored = ts.storageGrid[r][c];
            if (tracerTable[i].evaporating) {
                ts.fluxGrid[r][c] = stored;
            } else {
                const double X = q + liquid + solid;
                double m = std::min(q * tracerTable[i].max_conc, X > 0 ? stored * q / X : 0.0);
                // A pack that melts whole passes all it holds: no rounding remainder
                // of either sign stays behind.
                if (m > stored && stored >= 0) m = stored;
                stored -= m;
                ts.fluxGrid[r][c] = q > 0 ? m / q : 0.0;
            }
        }
    };
    // A layered pack: the store holds the tracer of the water in the snow layers. The
    // rain passes the pack and leaves at its own concentration; the water the layers gave
    // up in this step (level 0 of the liquid stack) leaves at the pack's concentration,
    // mixed over the water they still hold and that water (sublimated water takes no
    // tracer, deposited brings none). A pack that is gone passes on all it held.
    auto LayeredTracersOut = [&](int c, double q) {
        const double rain = std::max(rf[c], 0.0), released = std::max(sweLiquid[r][c][0], 0.0);
        const double held = LayeredPackWater(r, c);
        for (int i = 1; i <= tracerCount; ++i) {
            tracerstate& ts = tracerStates[static_cast<size_t>(i)];
            double& stored = ts.storageGrid[r][c];
            const gridmatrix inflow = tracerInflow[static_cast<size_t>(i)];
            const double rainLoad = rain * (inflow ? inflow[r][c] : 0.0);
            const double packLoad = stored - rainLoad;
            double m = 0;
            if (held > 0) {
                if (released > 0)
                    m = std::min(packLoad * released / (held + released), released * tracerTable[i].max_conc);
            } else if (q > 0) {
                m = packLoad;
            }
            stored = packLoad - m;
            ts.fluxGrid[r][c] = q > 0 ? (m + rainLoad) / q : 0.0;
        }
    };
    // The tracer wind-deposited snow brought in (or took away) over a share of the cell:
    // what the pack received with the water input beyond what it would have received
    // from the input before the deposition, Pstep.
    auto DepositedTracer = [&](int c, double Pstep, double share) {
        if (P[c] == Pstep) return;
        for (int i = 1; i <= tracerCount; ++i)
            if (double* term = GlacierTerm(GT_DEPOSITION, i, r, c)) {
                const gridmatrix inflow = tracerInflow[static_cast<size_t>(i)];
                const double cin = inflow ? inflow[r][c] : 0;
                *term += share * cin * (std::max(P[c], 0.0) - std::max(Pstep, 0.0));
            }
    };
    snowkernel::cellforcing f;
    for (int c = c0; c <= c1; ++c) {
        if (!IsComputed(r, c)) continue;
        const double T = Ta[c];
        layercontext lctx{this, r, c, T};
        snowkernel::layersink sink;
        if (layeredSnow) {
            sink.change = ForwardToLayers;
            sink.context = &lctx;
            sweLiquid[r][c][0] = 0;
            // Snow evaporation of the degree-day methods left the pack before this step.
            if (!energy && snowEvaporation && snowEvaporation[r][c] > 0)
                ChangeLayeredSnow(r, c, false, 0, 1.0, -snowEvaporation[r][c], 0, T);
        }
        out[c] = 0;
        meltOut[c] = 0;
        const double g = glacierOn ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
        if (snowMeltGlacier.g) snowMeltGlacier.g[r][c] = 0;
        // Albedo before the melt feeds the energy balance.
        if (energy) {
            if (S[c] + L[c] > 2.5)
                alb[c] = ALBsnowMin + (ALBsnowMax - ALBsnowMin) * std::exp(-(T > 0 ? 0.05 : 0.12) * age[c]);
            else
                alb[c] = LanduseAlbedo(r, c);
        }
        if (glacierOn) {
            meltFirn.g[r][c] = 0;
            meltIce.g[r][c] = 0;
            if (glacierCellsOld.g) glacierCellsOld.g[r][c] = glacierGrid[r][c];
        }
        const double Pstep = P[c];
        double solid = 0, liquid = 0;
        // Every field is set for every cell (a fresh struct per cell costs a memset).
        f.P = Pstep;
        f.depositionIndex = depositionIndex ? depositionIndex[r][c] : 0.0;
        f.windSpeed = windSpeed ? windSpeed[r][c] : 0.0;
        f.vaporPressure = vaporPressure ? vaporPressure[r][c] : 0.0;
        if (energy) {
            f.airHumidity = airHumidity[r][c];
            f.cloudiness = cloudiness[r][c];
            f.radiation = radiation[r][c];
            f.albedo = alb[c];
            f.elevation = elevation[r][c];
            f.hasSurfaceTemperature = surfaceTemperature != nullptr;
            f.surfaceTemperature = surfaceTemperature ? surfaceTemperature[r][c] : 0.0;
        }
        f.hasRadiationCorrection = radiationCorrection && radiationCorrection[r];
        f.radiationCorrection = f.hasRadiationCorrection ? radiationCorrection[r][c] : 1.0;
        f.openLake = g <= 0 && lakeSwitch != 0 && lakeCodes && ponding && lakeCodes[r][c] > 0 && ponding[r][c] > 0;

        // Tracers enter the pack with the water input, wind-deposited snow included
        // (the water input grid holds it after the kernel): deposited snow carries the
        // concentration of the snow it came from. On a partly glacierised cell the pack
        // outside the glacier takes the water input and gives its outflow to the soil as
        // on a cell without glacier, and carries tracers the same way. A cell wholly
        // under ice has no pack outside the glacier, and the glacier's snow, firn and ice
        // hold no tracer: it keeps none, and what falls on the glacierised share leaves
        // the books there (written as the glacier term).
        const double packBefore = S[c] + L[c];
        if (g > 0) {
            double glacierWater = 0;
            GlacierCell(r, c, g, T, step, f, sink, glacierWater);
            for (int i = 1; i <= tracerCount; ++i)
                if (double* term = GlacierTerm(GT_PRECIPITATION, i, r, c)) {
                    const gridmatrix inflow = glacierTracerInflow[static_cast<size_t>(i)];
                    *term = g * glacierWater * (inflow ? inflow[r][c] : 0.0);
                }
            if (g < 1) {
                TracersIn(c, packBefore);
                DepositedTracer(c, Pstep, 1 - g);
            }
            if (layeredSnow) out[c] = LayeredPackOutflow(r, c);
            solid = S[c];
            liquid = L[c];
            if (g < 1) {
                if (layeredSnow) LayeredTracersOut(c, out[c]);
                else TracersOut(c, out[c], solid, liquid);
            } else {
                for (int i = 1; i <= tracerCount; ++i) {
                    tracerstate& ts = tracerStates[static_cast<size_t>(i)];
                    ts.storageGrid[r][c] = 0;
                    ts.fluxGrid[r][c] = 0;
                }
            }
        } else {
            snowkernel::pack pk;
            pk.snowTemperature = pk.surfaceTemperature = nodata;
            pk.solid = S[c];
            pk.liquid = L[c];
            if (snowTemp.g) pk.snowTemperature = snowTemp.g[r][c];
            if (surfTemp.g) pk.surfaceTemperature = surfTemp.g[r][c];

            // One call per step, two for long steps (night part at the night temperature).
            double M = 0, evap = 0, snowSum = 0, rainSum = 0, deposited = 0, balance = 0;
            bool balanceSet = false;
            const int calls = longStep ? 2 : 1;
            snowkernel::callresult res;
            for (int k = 0; k < calls; ++k) {
                const double w = !longStep ? 1.0 : (k == 0 ? nightFraction : daylightFraction);
                const double Tc = longStep && k == 0 ? temperatureNight[r][c] : T;
                lctx.T = Tc;
                res.Reset();
                M += snowkernel::CalcSnowCell(par, step, f, Tc, w, pk, flags, sink, res);
                evap += res.evaporation;
                snowSum += w * res.snow;
                rainSum += w * res.rain;
                deposited += w * res.deposited;
                if (res.energyBalanceSet) {
                    balance = res.energyBalance;
                    balanceSet = true;
                }
                evaluations += res.evaluations;
                if (res.evaluations > 0) ++cellsIterated;
            }
            lctx.T = T;
            sf[c] = snowSum;
            rf[c] = rainSum;
            if (deposited != 0) P[c] = Pstep + deposited;
            TracersIn(c, packBefore);
            DepositedTracer(c, Pstep, 1.0);
            if (energy) {
                snowTemp.g[r][c] = pk.snowTemperature;
                surfTemp.g[r][c] = pk.surfaceTemperature;
                if (snowEvaporation) snowEvaporation[r][c] = evap;
                if (heatTransport && balanceSet) energyBalance.g[r][c] = balance;
            }
            solid = pk.solid;
            liquid = pk.liquid;
            double melted = 0;
            double q = snowkernel::SnowOutflow(par.CWH, M, solid, liquid, melted);
            if (melted > 0) {
                // The layered pack's melt is formed at the end of the step from the melt
                // taken off its layers here and what they give the soil (FinishTimeStep).
                meltOut[c] = layeredSnow ? melted : q;
                if (layeredSnow) {
                    ChangeLayeredSnow(r, c, false, 0, 1.0, -melted, 0, T);
                    sweLiquid[r][c][0] += melted;
                }
            }
            if (layeredSnow) q = LayeredPackOutflow(r, c);
            out[c] = q;
            S[c] = solid;
            L[c] = liquid;
            if (layeredSnow) LayeredTracersOut(c, q);
            else TracersOut(c, q, solid, liquid);
            if (totalGlacier.g) solidGlacier.g[r][c] = liquidGlacier.g[r][c] = totalGlacier.g[r][c] = 0;
        }
        const double swe = solid + liquid;
        ds[c] = swe > 5 ? dayPerStep : 0.0;
        if (T <= par.T0R + par.transzone && P[c] > 1 && swe > 5) age[c] = 0;
        else age[c] += dayPerStep;
        if (swe > 5)
            alb[c] = ALBsnowMin + (ALBsnowMax - ALBsnowMin) * std::exp(-(T > 0 ? 0.05 : 0.12) * age[c]);
        else
            alb[c] = LanduseAlbedo(r, c);
        total[c] = swe;
        if (totalGlacier.g) totalGlacier.g[r][c] = solidGlacier.g[r][c] + liquidGlacier.g[r][c];
        if (permafrostOn)
            snowkernel::PermafrostStep(permafrost, spd, swe, thawCoefficient[r][c], snowCoverDays.g[r][c],
                                       snowFreeDays.g[r][c], thawDepth[r][c], rootDepth1[r][c]);
        if (dumpMode && layeredSnow && snowLayers.layerCount > 1) DumpCheck(r, c);
        if (!packToSoil.empty()) PackToSoil(r, c) = LayeredPackWater(r, c);
    }
    if (evaluations) {
#pragma omp atomic
        balanceEvaluations += evaluations;
#pragma omp atomic
        balanceCells += cellsIterated;
    }
}

// ---------------------------------------------------------------- snow layers of the soil model

// With layered snow the pack in the soil's levels is the snow cover: what leaves it in
// this step is the liquid its levels gave up (level 0 of the liquid stack) and the rain,
// which never enters it. The canopy below the snow (interception after snow) and the
// soil take exactly that, so the cover's outflow is this sum, not the outflow of the
// snow model's own storages.
double schneemodellklasse::LayeredPackOutflow(int r, int c) const {
    return sweLiquid[r][c][0] + rainFraction.g[r][c];
}

// The water of the cell's layered pack: levels 1..m (level 0 of the liquid stack holds
// the outflow during the snow step).
double schneemodellklasse::LayeredPackWater(int r, int c) const {
    double w = 0;
    for (int k = 1; k <= snowLayers.layerCount; ++k) w += sweSolid[r][c][k] + sweLiquid[r][c][k];
    return w;
}

void schneemodellklasse::ChangeLayeredSnow(int r, int c, bool glacierPart, int, double w, double A, double,
                                           double T) {
    if (glacierPart || !sweSolid) return;
    const int n = snowLayers.layerCount;
    double* swe = sweSolid[r][c];
    double* liq = sweLiquid[r][c];
    double* thick = layerThickness[r][c];
    double* dens = layerDensity[r][c];
    double* temp = (heatTransport && layerTemperature) ? layerTemperature[r][c] : nullptr;
    const int e0 = static_cast<int>(upperIndexSnow[r][c]);
    int upper = e0;
    if (A >= 0) {
        double a = w * A;
        if (a > 0) {
            for (int e = std::min(n, e0); e >= 1 && a > 0; --e) {
                const double nominal = snowLayers.thickness[static_cast<size_t>(e)];
                const double density = snowLayers.density[static_cast<size_t>(e)];
                double l;
                if (e == 1) {
                    l = a;
                } else {
                    const double current = thick[e] <= -9999 ? 0.0 : thick[e];
                    const double room = (nominal - current) * density / 1000 * 1000;
                    l = std::min(a, room);
                    if (l <= 0) continue;
                }
                if (temp && swe[e] + l > 0)
                    temp[e] = (temp[e] * swe[e] + std::min(T + dTOffsetFreshSnow, 0.0) * l) / (swe[e] + l);
                swe[e] += l;
                thick[e] = l / 1000 / (density / 1000) + (thick[e] <= -9999 ? 0.0 : thick[e]);
                dens[e] = thick[e] == 0 ? 0.0 : (swe[e] + liq[e]) / (thick[e] * 1000);
                a -= l;
                upper = e;
            }
        }
    } else {
        double b = -A * w;
        if (b > 0 && e0 <= n) {
            for (int i = std::max(1, e0); i <= n && b > 0; ++i) {
                if (b < swe[i]) {
                    swe[i] -= b;
                    if (dens[i] > 0) thick[i] = (swe[i] + liq[i]) / dens[i] / 1000;
                    upper = i;
                    b = 0;
                } else {
                    b -= swe[i];
                    swe[i] = 0;
                    liq[0] += liq[i];
                    liq[i] = 0;
                    dens[i] = -9999;
                    thick[i] = -9999;
                    if (temp) temp[i] = -9999;
                    upper = i + 1;
                }
            }
        }
    }
    double sum = 0;
    for (int k = 1; k <= n; ++k) sum += swe[k];
    swe[0] = sum;
    upperIndexSnow[r][c] = upper;
}

// ---------------------------------------------------------------- dump mode

void schneemodellklasse::DumpCheck(int r, int c) {
    const int n = snowLayers.layerCount;
    const double* swe = sweSolid[r][c];
    const double* liq = sweLiquid[r][c];
    int gap = 0, dry = 0;
    for (int j = 1; j <= n - 1 && !gap; ++j)
        if (swe[j] > 0 && swe[j + 1] <= 0) gap = j;
    for (int m = 1; m <= n - 1 && !dry; ++m)
        if (liq[m] > 0 && swe[m] <= 0) dry = m;
    if (!gap && !dry) return;
    bool fatal = false;
#pragma omp critical(snow_dump_mode)
    {
        const long long count = dumpCounter.load();
        if (count < maxDumpFiles || maxDumpFiles == 0) WriteDumpFile(r, c, gap, dry);
        const long long now = dumpCounter.fetch_add(1) + 1;
        if (closeAfterDump) {
            *msg << "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
                    "---------------------------------------------\n\n"
                 << " a dumpfile has been written and Pluvo aborts now.\n"
                 << "-------------------------------------------------------------\n\n" << "[end-entry]";
            fatal = true;
        } else if (now < maxDumpFiles && repairAfterDump) {
            *msg << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
                 << "nothing to here" << "[end-entry]";
        } else if (now == maxDumpFiles) {
            *msg << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles="
                 << now << " active! --------\n" << "\n " << now
                 << " has now be written. Continuing from now on without writing dump files for this instance and "
                    "MPI-rank..."
                 << "[end-entry]";
        }
    }
    if (fatal) throw 199;
}

void schneemodellklasse::WriteDumpFile(int r, int c, int gap, int dry) {
    char name[256];
    int len = std::snprintf(name, sizeof name, "MPI_%d_", processRank);
    if (gap) len += std::snprintf(name + len, sizeof name - static_cast<size_t>(len), "swes(%d)_", gap);
    if (dry) len += std::snprintf(name + len, sizeof name - static_cast<size_t>(len), "swel(%d)_", dry);
    std::snprintf(name + len, sizeof name - static_cast<size_t>(len), "dump_row_%d_col_%d_%ld%02ld%02ld%02ld.dmp", r,
                  c, currentDate[3], currentDate[2], currentDate[1], currentDate[0]);
    FILE* f = OpenOutputFile(name, "wb", "dump file", msg);
    if (!f) {
        // A dump file is a diagnostic aid; the step goes on.
        const int error = errno;
        *msg << "WARNING: the snow model could not write the dump file " << name << SystemReason(error)
             << "[end-entry]";
        return;
    }
    auto put = [f](double v) { std::fwrite(&v, sizeof v, 1, f); };
    auto value = [&](gridmatrix g) { put(g && g[r] ? g[r][c] : nodata); };
    const int n = snowLayers.layerCount;
    for (gridstack s : {sweSolid, sweLiquid, layerThickness, layerDensity})
        for (int k = 0; k <= n; ++k) put(s[r][c][k]);
    value(upperIndexSnow);
    value(snowEvaporation);
    value(snowSolid.g);
    value(snowLiquid.g);
    value(snowTotal.g);
    value(temperature);
    value(albedo);
    for (int k = 1; k <= layerCount; ++k) value(landuseLayers[static_cast<size_t>(k)]);
    value(elevation);
    value(waterInput);
    if (glacierOn) value(glacierGrid);
    if (solidGlacier.g) {
        value(solidGlacier.g);
        value(liquidGlacier.g);
        value(snowEvapGlacier.g);
        if (IsEnergyBalanceMethod(par.method)) {
            value(snowTempGlacier.g);
            value(surfTempGlacier.g);
            value(energyBalanceGlacier.g);
        }
    }
    if (IsEnergyBalanceMethod(par.method)) {
        value(snowTemp.g);
        value(surfTemp.g);
        value(energyBalance.g);
        value(airHumidity);
        value(cloudiness);
        value(radiation);
    }
    if (glacierOn && glacierkernel::IsDynamic(gpar.method))
        for (int k = 0; k <= gpar.firnLevels; ++k) put(firn && firn[r] ? firn[r][c][k] : nodata);
    if (lakeSwitch != 0) {
        value(lakeCodes);
        value(ponding);
    }
    if (snowkernel::UsesWind(par.method)) value(windSpeed);
    if (radiationCorrection) value(radiationCorrection);
    for (int k = 0; k < 4; ++k) {
        const int32_t v = static_cast<int32_t>(currentDate[k]);
        std::fwrite(&v, sizeof v, 1, f);
    }
    std::fclose(f);
}
