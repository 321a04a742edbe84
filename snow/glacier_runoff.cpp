// Glacier cells of the snow step (snow on the glacier, then ice and firn melt), the
// glacier statistics of the step, and glacier runoff: the step's mean ice, firn and
// snow-on-glacier melt of every glacierised subbasin through three linear storages
// into the runoff arrays.
#include <algorithm>
#include <cmath>

#include "framework/parallel_rows.h"
#include "snow/snow_module.h"

using snowkernel::IsEnergyBalanceMethod;

// Runs one cell for one step in two stages: first the snow pack or packs, then ice and firn melt,
// which starts only when the snow on the glacierised part is used up. The pack results go straight
// into the grids through the references S and L and the pointers Sg and Lg. glacierWater returns
// the water the glacierised share received.
void schneemodellklasse::GlacierCell(int r, int c, double g, double T, const snowkernel::stepvalues& step,
                                     snowkernel::cellforcing& f, const snowkernel::layersink& sink,
                                     double& glacierWater) {
    const int gm = gpar.method;
    // Where these storages are missing, Sg and Lg stay null and the cell's single pack stands for
    // the snow on the glacier. The branch for method 13 dereferences both pointers without a test,
    // so that method needs the storages allocated.
    const bool parts = solidGlacier.g != nullptr;  // storages of the glacierised part (dynamic methods)
    double& S = snowSolid.g[r][c];
    double& L = snowLiquid.g[r][c];
    double* Sg = parts ? &solidGlacier.g[r][c] : nullptr;
    double* Lg = parts ? &liquidGlacier.g[r][c] : nullptr;
    const double P = waterInput[r][c];
    // The glacierised share's input (no canopy on the ice; see SetWaterInputGrid).
    const double Pg = glacierInput ? glacierInput[r][c] : P;
    // This holds for the glacier snow scheme. The other branch replaces it with the sum after wind
    // deposition.
    glacierWater = Pg;
    const double I = glacierRadiation ? glacierRadiation[r][c] : 0.0;
    const double T0 = par.T0;
    double u = 0;  // snow melt on the glacierised part
    double melted = 0;
    // Outflow rule on the unglacierised pack; the melt follows into the snow layers.
    auto CellOutflow = [&](double M) {
        // SnowOutflow changes S and L and hands back two amounts: the water leaving the pack as
        // its result, and the melt in m. With layered snow the melt goes to meltOutflow and moves
        // from the layers into sweLiquid; without layers meltOutflow takes the outflow q.
        double m = 0;
        const double q = snowkernel::SnowOutflow(par.CWH, M, S, L, m);
        outflow.g[r][c] = q;
        if (m > 0) {
            meltOutflow.g[r][c] = layeredSnow ? m : q;
            if (layeredSnow) {
                ChangeLayeredSnow(r, c, false, 0, 1.0, -m, 0, T);
                sweLiquid[r][c][0] += m;
            }
        }
        return m;
    };
    if (gm != 13) {
        // Glacier snow scheme on the whole cell.
        const double s = snowkernel::SnowShare(par, T, false);
        const double snow = s * P, rain = (1 - s) * P;
        snowFraction.g[r][c] = snow;
        rainFraction.g[r][c] = rain;
        S += snow;
        L += rain;
        // Example for the correction below: P = 4 and Pg = 5 add 1 to the mass balance here. The
        // statistics later add snow plus rain = 4, so the glacier is credited with the 5 it
        // received.
        if (parts) {
            *Sg += s * Pg;
            *Lg += (1 - s) * Pg;
            // The mass balance adds the snow and rain grids (the ice-free share's input)
            // in the statistics: it takes what the glacierised share received instead.
            if (massBalance.g) massBalance.g[r][c] += Pg - P;
        }
        if (layeredSnow && snow > 0) ChangeLayeredSnow(r, c, false, 0, 1.0, snow, 0, T);
        // Melt needs both a temperature above T0 and an existing pack. The test reads snowTotal,
        // not the S and L just increased.
        const double M = (T > T0 && snowTotal.g[r][c] > 0)
                             ? glacierkernel::GlacierSnowMelt(gpar, T, T0, stepsPerDay, snowRadiationOfDay, I)
                             : 0.0;
        melted = CellOutflow(M);
        if (parts) {
            // The potential melt has the same arguments as M; the two parts differ in the test on
            // their own pack and in the storages the melt is taken from.
            const double Mg = (T > T0 && totalGlacier.g[r][c] > 0)
                                  ? glacierkernel::GlacierSnowMelt(gpar, T, T0, stepsPerDay, snowRadiationOfDay, I)
                                  : 0.0;
            // Two different amounts leave this call: snowMeltGlacier gets the outflow, while u
            // gets the melt that the ice and firn step needs.
            snowMeltGlacier.g[r][c] = snowkernel::SnowOutflow(par.CWH, Mg, *Sg, *Lg, u);
        } else {
            // Without storages of its own the cell's pack is the snow on the glacier.
            u = melted;
        }
    } else {
        // The snow method on both parts.
        const bool energy = IsEnergyBalanceMethod(par.method);
        // A long step is run as two calls on the same packs, night first and day second, so the
        // day starts from the pack the night left. A shorter step is one call with weight 1.
        const bool longStep = timeInterval > 720;
        snowkernel::callflags flags;
        flags.layered = layeredSnow;
        flags.layeredHeat = layeredSnow && heatTransport;
        flags.hasSnowTempGrid = snowTemp.g != nullptr;
        flags.hasSurfTempGrid = surfTemp.g != nullptr;
        snowkernel::callflags gflags = flags;
        gflags.glacierPart = true;
        // The snow layers belong to the ice-free pack. The glacier pack therefore runs without
        // them and is given the empty sink below, otherwise its changes would reach the other
        // pack's layers.
        gflags.layered = gflags.layeredHeat = false;
        gflags.hasSnowTempGrid = snowTempGlacier.g != nullptr;
        gflags.hasSurfTempGrid = surfTempGlacier.g != nullptr;
        snowkernel::pack pk, gpk;
        // Temperatures without a grid stay nodata; the flags above tell the snow routine which of
        // them it may use.
        pk.snowTemperature = pk.surfaceTemperature = gpk.snowTemperature = gpk.surfaceTemperature = nodata;
        pk.solid = S;
        pk.liquid = L;
        gpk.solid = *Sg;
        gpk.liquid = *Lg;
        if (snowTemp.g) pk.snowTemperature = snowTemp.g[r][c];
        if (surfTemp.g) pk.surfaceTemperature = surfTemp.g[r][c];
        if (snowTempGlacier.g) gpk.snowTemperature = snowTempGlacier.g[r][c];
        if (surfTempGlacier.g) gpk.surfaceTemperature = surfTempGlacier.g[r][c];
        const snowkernel::layersink none;
        double M = 0, Mg = 0, evap = 0, gevap = 0, snowSum = 0, rainSum = 0, glacierSum = 0, deposited = 0;
        double glacierDeposited = 0;
        double balance = 0, gbalance = 0;
        bool balanceSet = false, gbalanceSet = false;
        snowkernel::callresult res, gres;
        // Taken before f goes into the calls, so that waterInput can be rebuilt as this value plus
        // the deposited snow.
        const double Pstep = f.P;
        for (int k = 0; k < (longStep ? 2 : 1); ++k) {
            // Snow, rain and deposition are averaged with w: 5 at night and 2 by day with
            // fractions 0.4 and 0.6 give 0.4 * 5 + 0.6 * 2 = 3.2. Melt and evaporation are added
            // without it, because the calls already receive w.
            const double w = !longStep ? 1.0 : (k == 0 ? nightFraction : daylightFraction);
            const double Tc = longStep && k == 0 ? temperatureNight[r][c] : T;
            res.Reset();
            // This call has to come before the glacier part's, which takes its snow share from
            // res.share.
            M += snowkernel::CalcSnowCell(par, step, f, Tc, w, pk, flags, sink, res);
            gres.Reset();
            // The glacierised share's own input, split and deposited as the ice-free
            // share's was.
            const double gsnow = res.share * Pg;
            // With Pg = 10, share 0.3 and depositionIndex 0.5, gsnow is 3, gres.snow 4.5 and
            // gres.rain 7. The 1.5 above gsnow is what glacierDeposited collects.
            gres.snow = snowkernel::IsDepositionMethod(par.method) ? gsnow + f.depositionIndex * gsnow : gsnow;
            gres.rain = (1 - res.share) * Pg;
            Mg += snowkernel::CalcSnowCell(par, step, f, Tc, w, gpk, gflags, none, gres);
            evap += res.evaporation;
            gevap += gres.evaporation;
            snowSum += w * res.snow;
            rainSum += w * res.rain;
            glacierSum += w * (gres.snow + gres.rain);
            deposited += w * res.deposited;
            glacierDeposited += w * (gres.snow - gsnow);
            // The balance is not averaged: if both halves of a long step set one, the day's value
            // replaces the night's.
            if (res.energyBalanceSet) balance = res.energyBalance, balanceSet = true;
            if (gres.energyBalanceSet) gbalance = gres.energyBalance, gbalanceSet = true;
        }
        snowFraction.g[r][c] = snowSum;
        rainFraction.g[r][c] = rainSum;
        glacierWater = glacierSum;
        // The snow wind deposition brought to the glacierised share carries the tracer of
        // its water input (the glacier term then counts it out with the rest).
        if (glacierDeposited != 0)
            for (int i = 1; i <= tracerCount; ++i)
                if (double* term = GlacierTerm(GT_DEPOSITION, i, r, c)) {
                    // The vector is indexed by tracer number, starting at 1. A tracer without an
                    // inflow grid adds 0.
                    const gridmatrix inflow = glacierTracerInflow[static_cast<size_t>(i)];
                    *term += g * glacierDeposited * (inflow ? inflow[r][c] : 0.0);
                }
        // Same correction as in the other branch, here with deposition included on both sides.
        if (massBalance.g) massBalance.g[r][c] += glacierSum - (snowSum + rainSum);
        if (deposited != 0) waterInput[r][c] = Pstep + deposited;
        if (energy) {
            snowTemp.g[r][c] = pk.snowTemperature;
            surfTemp.g[r][c] = pk.surfaceTemperature;
            if (snowTempGlacier.g) snowTempGlacier.g[r][c] = gpk.snowTemperature;
            if (surfTempGlacier.g) surfTempGlacier.g[r][c] = gpk.surfaceTemperature;
            if (snowEvaporation) snowEvaporation[r][c] = evap;
            snowEvapGlacier.g[r][c] = gevap;
            // Without a new balance the grid keeps its previous value.
            if (heatTransport && balanceSet) energyBalance.g[r][c] = balance;
            if (heatTransport && gbalanceSet && energyBalanceGlacier.g) energyBalanceGlacier.g[r][c] = gbalance;
        }
        // The packs must be copied back before the outflow rule runs, since that rule takes melt
        // and outflow from S and L. Copying afterwards would undo its changes; the same holds for
        // Sg and Lg.
        S = pk.solid;
        L = pk.liquid;
        melted = CellOutflow(M);
        *Sg = gpk.solid;
        *Lg = gpk.liquid;
        snowMeltGlacier.g[r][c] = snowkernel::SnowOutflow(par.CWH, Mg, *Sg, *Lg, u);
    }
    (void)g;
    // Ice and firn melt once the snow on the glacier is gone.
    const bool snowGone = parts ? *Sg <= 0 : S <= 0;
    // On this return meltIce and meltFirn are left untouched.
    if (!(T > T0 && snowGone)) return;
    glacierkernel::icefirninput in;
    in.T = T;
    in.T0 = T0;
    in.spd = stepsPerDay;
    in.u = u;
    in.glacierValue = glacierGrid[r][c];
    // A missing debris grid or a nodata cell counts as factor 1, so debrisScaling alone applies. A
    // cell value of 0.4 with a scaling of 2 gives 0.8.
    const double N = debris && debris[r] && debris[r][c] > nodata + 1 ? debris[r][c] : 1.0;
    in.debris = N * gpar.debrisScaling;
    in.iceRadiationFactor = iceRadiationOfDay;
    in.snowRadiationFactor = snowRadiationOfDay;
    in.I = I;
    double scratch = 0;
    double* layers = firn ? firn[r][c] : nullptr;
    // Without a firn stack the melt routine still needs a total to refer to; scratch takes it and
    // is dropped.
    double& total = firnStack.g ? firnStack.g[r][c] : scratch;
    const glacierkernel::icefirnresult m = glacierkernel::IceFirnMelt(gpar, in, layers, total);
    if (m.ice > 0) meltIce.g[r][c] += m.ice;
    if (m.firn > 0) meltFirn.g[r][c] += m.firn;
}

// ---------------------------------------------------------------- statistics

void schneemodellklasse::AddGlacierStatistics() {
    // Every cell enters with its glacierised fraction v as weight. Most slots also get a 0 with
    // the remaining weight, which turns a mean over the ice into a mean over the whole zone.
    const bool dynamic = glacierkernel::IsDynamic(gpar.method);
    // Accumulator slots: the three melt sums (always filled: glacier runoff reads them),
    // then the statistics that are on. Blocks of rows are summed on their own and
    // added in order, so the sums do not depend on the number of threads.
    enum { SLOT_ICE, SLOT_FIRN, SLOT_SNOW, SLOT_NOGLACIER, SLOT_WE_FIRN, SLOT_GMB_SUB, SLOT_GMB_GLAC, SLOTS };
    // The order must match the enum above, as both are indexed by slot.
    zonalstatistic* slotStat[SLOTS] = {stats[ST_GL_ICE].stat.get(),  stats[ST_GL_FIRN].stat.get(),
                                       stats[ST_GL_SNOW].stat.get(), stats[ST_NOGLAC_STORAGE].stat.get(),
                                       stats[ST_WE_FIRN].stat.get(), stats[ST_GMB_SUB].stat.get(),
                                       stats[ST_GMB_GLAC].stat.get()};
    bool used[SLOTS];
    size_t offset[SLOTS + 1];
    offset[0] = 0;
    const size_t soilRecords = static_cast<size_t>(soilZones.count) + 1;
    for (int k = 0; k < SLOTS; ++k) {
        // A slot that is off gets no room. With 6 soil records and 5 zone records the offsets run
        // 0, 6, 12, 18, 23; with the fourth slot off, the last step stays at 18.
        used[k] = k < SLOT_NOGLACIER || (slotStat[k] && slotStat[k]->IsOn());
        const size_t records = k == SLOT_NOGLACIER ? static_cast<size_t>(zoneCount) + 1 : soilRecords;
        offset[k + 1] = offset[k] + (used[k] ? records : 0);
    }
    const size_t perBlock = offset[SLOTS];
    // This statistic's AddValueTo serves all slots, writing into the record passed to it, so the
    // object must exist even while its own output is off.
    const zonalstatistic* weights = slotStat[SLOT_ICE];
    const bool slides = inputMass.g && mobileMass.g && deposition.g;
    constexpr int kBlockRows = 16;
    // Rows 1 to 40 make (40 - 1) / 16 + 1 = 3 blocks, the last with 8 rows. An empty row range
    // makes none.
    const int blocks = lastRow >= firstRow ? (lastRow - firstRow) / kBlockRows + 1 : 0;
    std::vector<zonerecord> partial(static_cast<size_t>(blocks) * perBlock);
    const gridmatrix ownOutflow = StepOutflow();
    ParallelRows(0, blocks - 1, static_cast<long>(kBlockRows) * ncols, [&](int b) {
        zonerecord* p = partial.data() + static_cast<size_t>(b) * perBlock;
        auto add = [&](int k, int r, int c, int zi, double v, double w) {
            if (used[k]) weights->AddValueTo(p + offset[k], r, c, zi, v, w);
        };
        const int r0 = firstRow + b * kBlockRows, r1 = std::min(lastRow, r0 + kBlockRows - 1);
        for (int r = r0; r <= r1; ++r) {
            if (!zoneGrid[r]) continue;
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r] && mpiRegions[r][c] != processRank))
                    continue;
                // Cells without a matching list or soil zone use index 0, a record that
                // GlacierRunoff does not read.
                const int zi = zones ? zones->IndexOfCode(static_cast<long>(zoneGrid[r][c])) : 0;
                const double zs = soilZoneGrid[r] ? soilZoneGrid[r][c] : nodata;
                const int si = zs != nodata ? soilZones.IndexOfCode(static_cast<long>(zs)) : 0;
                const double v = std::clamp(glacierGrid[r][c], 0.0, 1.0);
                // A cell with storage 40 and v = 0.25 contributes 0.75 * 40 + 0.25 * 0 = 30.
                add(SLOT_NOGLACIER, r, c, zi, snowSolid.g[r][c] + snowLiquid.g[r][c], 1 - v);
                add(SLOT_NOGLACIER, r, c, zi, 0.0, v);
                if (v > 0) {
                    // Methods without glacier-part storages count the cell's outflow as snow melt.
                    const double smg = snowMeltGlacier.g ? snowMeltGlacier.g[r][c] : ownOutflow[r][c];
                    const double firnTotal = firnStack.g ? firnStack.g[r][c] : 0.0;
                    // An all-or-nothing switch: with any firn in the cell, its snow melt is
                    // counted as firn melt. Firn melt 3 and smg 2 give 5 and 0 with firn present,
                    // 3 and 2 without.
                    const double cf = firnTotal > 0 ? 1.0 : 0.0;
                    const double values[3] = {meltIce.g[r][c], meltFirn.g[r][c] + cf * smg, (1 - cf) * smg};
                    for (int k = 0; k < 3; ++k) {
                        add(k, r, c, si, values[k], v);
                        add(k, r, c, si, 0.0, 1 - v);
                    }
                } else {
                    for (int k = 0; k < 3; ++k) add(k, r, c, si, 0.0, 1.0);
                }
                if (!dynamic) continue;
                if (v > 0) {
                    double& gmb = massBalance.g[r][c];
                    // The balance accumulates over steps, so a second call in the same step would
                    // count its fluxes twice. The yearly update works with its difference from
                    // oldMassBalance.
                    gmb += snowFraction.g[r][c] + rainFraction.g[r][c] - snowMeltGlacier.g[r][c] -
                           meltFirn.g[r][c] - meltIce.g[r][c];
                    if (slides) gmb += deposition.g[r][c] + mobileMass.g[r][c] - inputMass.g[r][c];
                    if (snowEvapGlacier.g) gmb -= snowEvapGlacier.g[r][c];
                    add(SLOT_WE_FIRN, r, c, si, firnStack.g[r][c], v);
                    add(SLOT_WE_FIRN, r, c, si, 0.0, 1 - v);
                    add(SLOT_GMB_SUB, r, c, si, gmb, v);
                    add(SLOT_GMB_SUB, r, c, si, 0.0, 1 - v);
                    // No zero is added for the ice-free part, so this mean covers glacierised area
                    // alone. For one cell with gmb = -2 and v = 0.5 it is -2, against -1 for the
                    // subbasin.
                    add(SLOT_GMB_GLAC, r, c, si, gmb, v);
                } else {
                    add(SLOT_WE_FIRN, r, c, si, 0.0, 1.0);
                    add(SLOT_GMB_SUB, r, c, si, 0.0, 1.0);
                }
            }
        }
    });
    for (auto& a : glacierAcc) std::fill(a.begin(), a.end(), zonerecord{});
    for (int b = 0; b < blocks; ++b) {
        const zonerecord* p = partial.data() + static_cast<size_t>(b) * perBlock;
        // These three are merged even when their statistics are off, because GlacierRunoff takes
        // its melt from them.
        for (int k = 0; k < 3; ++k) {
            std::vector<zonerecord>& acc = glacierAcc[k];
            for (size_t z = 0; z < soilRecords; ++z) {
                acc[z].weightSum += p[offset[k] + z].weightSum;
                acc[z].weightSum2 += p[offset[k] + z].weightSum2;
                acc[z].cellCount += p[offset[k] + z].cellCount;
            }
        }
        for (int k = 0; k < SLOTS; ++k)
            if (used[k] && slotStat[k] && slotStat[k]->IsOn()) slotStat[k]->AddRecords(p + offset[k]);
    }
}

// Needs AddGlacierStatistics to have run for the same step, as it reads the melt sums and weights
// left in glacierAcc. The contents of Qice, Qfirn and Qsnow carry over from step to step.
void schneemodellklasse::GlacierRunoff() {
    const int n = soilZones.count;
    glacierRunoff.assign(static_cast<size_t>(n) + 1, 0.0);
    std::vector<zonerecord>& total = stats[ST_GL_TOTAL].acc;
    const bool totalOn = stats[ST_GL_TOTAL].stat->IsOn();
    for (int i = 1; i <= n && i < static_cast<int>(glacierFractions.size()); ++i) {
        const size_t k = static_cast<size_t>(i);
        const zonerecord& ice = glacierAcc[ACC_ICE][k];
        if (!glacierFractions[k].glacierised) {
            // A subbasin whose last glacier vanished at a yearly update: its storages hold
            // their water over the whole subbasin (see YearlyGlacierUpdate) and run dry.
            double R = 0;
            // Held storages do not drain here; the yearly update empties them once the subbasin is
            // glacierised.
            const bool held = k < heldInitialOutflows.size() && heldInitialOutflows[k];
            const bool draining = !held && Qice[k] + Qfirn[k] + Qsnow[k] > 0;
            if (draining) {
                const double nOverW = ice.weightSum2 > 0 ? ice.weightSum / ice.weightSum2 : 1.0;
                // No melt enters, and the share is 1.0 because the water is now spread over the
                // whole subbasin.
                R = glacierkernel::GlacierRunoffStep(gpar, 0, 0, 0, 1.0, nOverW, Qice[k], Qfirn[k], Qsnow[k]);
                glacierRunoff[k] = R;
                if (Qg && Qg[0]) Qg[0][i] = R;
            }
            if (totalOn) {
                total[k].weightSum = ice.weightSum;
                total[k].weightSum2 = ice.weightSum2;
                // Despite its name, cellCount carries the weighted sum of values, which is divided
                // by weightSum2 to get a mean. R = 1.2 with weightSum2 = 50 stores 60, and 60 / 50
                // returns 1.2.
                total[k].cellCount = R * ice.weightSum2;
            }
            continue;
        }
        // A zone without weight has no mean: its melt counts 0.
        auto mean = [](const zonerecord& z) { return z.weightSum2 > 0 ? z.cellCount / z.weightSum2 : 0.0; };
        const double Mi = mean(ice), Mf = mean(glacierAcc[ACC_FIRN][k]), Ms = mean(glacierAcc[ACC_SNOW][k]);
        const glacierkernel::glacierfractionrecord& rec = glacierFractions[k];
        const double sum = rec.glacierSum + rec.freeSum;
        // Glacierised share of the subbasin: sums of 30 and 90 give 30 / 120 = 0.25. An empty
        // record gives 0 instead of a division by zero.
        const double g = sum > 0 ? rec.glacierSum / sum : 0.0;
        const double nOverW = ice.weightSum2 > 0 ? ice.weightSum / ice.weightSum2 : 1.0;
        const double R = glacierkernel::GlacierRunoffStep(gpar, Mi, Mf, Ms, g, nOverW, Qice[k], Qfirn[k], Qsnow[k]);
        glacierRunoff[k] = R;
        if (totalOn) {
            total[k].weightSum = ice.weightSum;
            total[k].weightSum2 = ice.weightSum2;
            total[k].cellCount = R * ice.weightSum2;
        }
        if (Qg && Qg[0]) Qg[0][i] = R;
    }
}
