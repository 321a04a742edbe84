// Potential evapotranspiration of a step: the sun table of the step, the sunshine
// carried into night steps, the parallel cell loop over the per-cell kernels of
// pet_methods.h, the copies to the cells of hydrologic response units, statistics
// and grid output.
#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/parallel_rows.h"
#include "settings/multilayer_landuse_table.h"
#include "surface/evapotranspiration_module.h"

namespace {
constexpr double kPi = 3.14159265359;
}

// Cuts the lit part of the step into sunSteps equal pieces of about an hour or less and stores the
// sine of the sun's elevation at the middle of each in sunSine[1..sunSteps].
// PotentialEvapotranspirationCells turns these into clear-sky terms. currentDate[0] is taken as
// the hour at which the step ends, so the shifted hour and the daylight fraction have to be set
// before the call.
void verdunstungsmodellklasse::PrepareSun(long day, long month) {
    // Sine of the sun elevation in the middle of each hourly sub-step of the lit part
    // of the step (of its last day for steps over a day).
    const double stepHours = std::min(timeInterval, 1440.0) / 60.0;
    const double H = stepHours * daylightFraction;
    // The 0.001 keeps rounding noise from adding a piece: H = 12.0000001 still gives K = 12, while
    // H = 12.3 gives K = 13 pieces of 0.946 h. The lower clamp avoids a division by zero when
    // nothing is lit, and the upper one matches radiationstep::kMaxTerms, the length of the term
    // arrays.
    int K = static_cast<int>(std::ceil(H - 0.001));
    K = std::clamp(K, 1, 24);
    const double G = H / K;
    const double start = static_cast<double>(currentDate[0]) + hourShift - stepHours + darkBeforeSunrise;
    sunSine.fill(0);
    for (int k = 1; k <= K; ++k) {
        double azimuth = 0, elev = 0;
        GetSunAzimuth(day, month, azimuth, elev, latitude, longitude, start + (k - 0.5) * G);
        sunSine[static_cast<size_t>(k)] = std::sin(elev);
    }
    sunSteps = K;
    sunStepHours = G;
}

// Works as a two-state switch on dayStarted, once per step and ahead of the cell loop. The loop
// adds each lit step's sunshine to carriedSunshine after this method has cleared or kept the sum,
// and in a dark step it reads the mean formed here.
void verdunstungsmodellklasse::KeepSunshine() {
    // Sub-daily steps: the relative sunshine of the lit steps of a day is summed and,
    // at the first dark step, turned into the mean that the night steps use.
    if (timeInterval >= 720) return;
    auto forCells = [&](auto&& f) {
        ParallelRows(firstRow, lastRow, ncols / 4, [&](int r) {
            int c0 = 0, c1 = -1;
            ColumnRange(r, c0, c1);
            for (int c = c0; c <= c1; ++c)
                if (IsComputedCell(r, c)) f(carriedSunshine[r][c]);
        });
    };
    if (daylightFraction > 0.05) {
        if (dayStarted) {
            ++litSteps;
        } else {
            // The first lit step clears the previous night's mean, which would otherwise enter the
            // new day's sum. litSteps starts at 1 because this step's own value is added later, in
            // the cell loop.
            forCells([](double& v) { v = 0; });
            dayStarted = true;
            litSteps = 1;
        }
    } else if (dayStarted) {
        const int n = litSteps;
        // Sums of 0.4, 0.8 and 0.6 from three lit steps become 0.6. Resetting dayStarted
        // afterwards makes the division happen once, so later dark steps find the mean unchanged.
        forCells([n](double& v) { v = n < 1 ? 0.5 : v / n; });
        dayStarted = false;
    }
}

// Runs one step in a fixed order: reset the statistics, prepare the daylight, sun table and
// carried sunshine, compute the cells, copy and sum them, then close the statistics and write the
// grids. The cell loop changes the temperature grids in place for long Penman-Monteith steps, and
// the radiation grid when a correction factor is set, so a second call on the same input would
// apply those changes twice.
void verdunstungsmodellklasse::RunPotentialEvapotranspiration(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    SetDate(hour, day, month, year);
    // The shifted hour, cut to a whole number, is what PrepareSun reads. The unshifted hour is put
    // back before the statistics are closed and the grids are written.
    currentDate[0] = static_cast<long>(static_cast<double>(hour) + timeShift);
    LogStep("pot. evaptranspir.", hour, day, month, year);
    // Keeps the month lookups in range: daysPerMonth is read at mon - 1, while the amplitude and
    // PEC tables are read from mon - 1 to mon + 1 and therefore need entries 0 to 13.
    const long mon = std::clamp(month, 1L, 12L);
    const int dayOfYear = DayOfYear(day, mon);

    // Index 0 holds the total over the layers, 1..layers the single layers.
    for (int k = 0; k <= layers; ++k) {
        const size_t K = static_cast<size_t>(k);
        for (statfile* s : {&potTranspirationStat[K], &interceptionStat[K]})
            if (s->stat) s->stat->ResetStep();
    }
    for (statfile* s : {&potEvaporationStat, &radiationStat, &cloudinessStat})
        if (s->stat) s->stat->ResetStep();

    ComputeDaylightFraction();
    // Hamon and Haude use no radiation, so they take the dark path even by day.
    // PotentialEvapotranspirationCells repeats this test and the one for PrepareSun; they must
    // stay alike, or the clear-sky terms would be built from the sun table of an earlier step.
    const bool dark = nightStep != 0 || method == HAMON || method == HAUDE;
    if (!dark && !(radiation && sunshine)) PrepareSun(day, mon);
    KeepSunshine();

    double amplitudeOfDay = 0, amplitudeShift = 0;
    if (method == PENMAN_MONTEITH && timeInterval > 720) {
        const double monthLength = daysPerMonth[mon - 1];
        // The month's own value applies around its middle, and other days lie on the line to the
        // neighbouring month. Day 31 of a 31-day month is halfway between 16 and 46, so it gets
        // the mean of this month's and the next month's amplitude.
        amplitudeOfDay = day <= 15 ? LinearInterpolation(-15.5, amplitude[mon - 1], 15, amplitude[mon], day)
                                   : LinearInterpolation(16, amplitude[mon], monthLength + 15, amplitude[mon + 1], day);
        // Equals +amplitudeVariability at the turn of the year and -amplitudeVariability half a
        // year later.
        amplitudeShift = amplitudeVariability * std::cos(dayOfYear / 365.0 * 2 * kPi);
    }

    PotentialEvapotranspirationCells(amplitudeOfDay, amplitudeShift, day, mon);
    CopyToUnitsAndAddStatistics();

    currentDate[0] = hour;
    for (int k = 0; k <= layers; ++k) {
        const size_t K = static_cast<size_t>(k);
        if (potTranspirationStat[K].stat) potTranspirationStat[K].stat->CloseStep(year, month, day, hour);
        if (interceptionStat[K].stat) interceptionStat[K].stat->CloseStep(year, month, day, hour);
        ProcessGridOutput(potTranspirationIndex[K], 1, 0);
        ProcessGridOutput(potInterceptionIndex[K], 1, 0);
    }
    if (potEvaporationStat.stat) potEvaporationStat.stat->CloseStep(year, month, day, hour);
    ProcessGridOutput(potEvaporationIndex, 1, 0);
    if (radiationStat.stat) radiationStat.stat->CloseStep(year, month, day, hour);
    if (cloudinessStat.stat) cloudinessStat.stat->CloseStep(year, month, day, hour);
}

// Builds the values common to all cells once, then handles the rows in parallel. Inside a row,
// each cell goes from the radiation values to the evaporation method, whose results land in the
// layer grids and in the totals at index 0.
void verdunstungsmodellklasse::PotentialEvapotranspirationCells(double amplitudeOfDay, double amplitudeShift,
                                                                long day, long month) {
    const bool dark = nightStep != 0 || method == HAMON || method == HAUDE;
    const double L = daylightFraction;
    const double interval = timeInterval;

    // Radiation values of the step shared by all cells.
    pet::radiationstep rs;
    rs.dark = dark;
    rs.hasRadiation = radiation != nullptr;
    rs.hasSunshine = sunshine != nullptr;
    rs.hasCorrection = correctionFactor != nullptr;
    std::copy(a, a + 4, rs.a);
    std::copy(CS, CS + 4, rs.cs);
    rs.x0 = x0;
    // This allows 1260 Wh/m2 per lit hour: a 1440-minute step with half of it lit is limited to
    // 15120 Wh/m2.
    rs.limit = interval * 1260 / 60 * L;
    // The sine at the middle piece (the 7th of 12) must exceed 0.017, a sun about 1 degree above
    // the horizon. Below that no clear-sky sum is formed.
    if (!dark && !(rs.hasRadiation && rs.hasSunshine) && sunSine[static_cast<size_t>(sunSteps / 2 + 1)] > 0.017) {
        rs.clearSky = true;
        // The added 10 days place the crest of the cosine near 20 December, where the argument
        // completes a full turn: 11 * 30.5 + 10 + 20 = 365.5.
        const double tau =
            transmissivityMean + transmissivityAmplitude * std::cos(2 * kPi * ((month - 1) * 30.5 + 10 + day) / 365);
        const double lnTau = std::log(tau);
        // A step over a day repeats its last day's clear-sky sum.
        const double days = interval > 1440 ? interval / 1440 : 1;
        for (int k = 1; k <= sunSteps; ++k) {
            const double s = sunSine[static_cast<size_t>(k)];
            // A sun at or below the horizon is left out, since its sine would divide by zero or
            // flip the sign of the exponent. The remaining terms are packed from index 0, although
            // sunSine starts at 1.
            if (s <= 0) continue;
            // With the logarithm divided by the sine here, ClearSkyRadiation needs one exponential
            // per term and cell. At sea-level pressure a sine of 0.5 yields tau squared, the
            // beam's path being twice as long.
            rs.lnTauOverSine[rs.terms] = lnTau / s;
            rs.clearSkyWeight[rs.terms] = physics::kSolarConstant * sunStepHours * s * days;
            ++rs.terms;
        }
    }

    pet::pmstep ps;
    ps.interval = interval;
    ps.a0 = a[0];
    ps.lit = L;
    ps.dark = nightFraction;
    ps.netRadiationGiven = netRadiationGiven;

    // Monthly factors of the day.
    const double monthLength = daysPerMonth[month - 1];
    double pec = 0;
    if (method == HAMON)
        pec = day < 16 ? LinearInterpolation(-15, PEC[month - 1], 15, PEC[month], day)
                       : LinearInterpolation(16, PEC[month], monthLength + 16, PEC[month + 1], day);
    const double fhMonth = fh[month];
    // A step of exactly 720 minutes is neither subDaily nor dailySplit: it carries no sunshine
    // over and leaves the temperatures as they are.
    const bool subDaily = interval < 720;
    const bool dailySplit = method == PENMAN_MONTEITH && interval > 720;
    const int N = layers;

    const double nd = nodata;
    const double rank = processRank;
    // Both grids must exist for the lake treatment, which lets the row pointers below be taken
    // without a null test.
    const bool lakes = lakeSwitch != 0 && lakeCodes && ponding;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        // Row pointers of every grid the loop reads or writes (null for absent grids).
        auto row = [r](gridmatrix g) { return g ? g[r] : nullptr; };
        const size_t n1 = static_cast<size_t>(N) + 1;
        std::vector<double*> pot(n1), eip(n1), real(n1);
        std::vector<const double*> lu(n1), laiRow(n1), covRow(n1), rscRow(n1), z0Row(n1), riRow(n1);
        // Layer 0 is the total and has no land use or vegetation parameters, hence the early
        // continue.
        for (size_t k = 0; k < n1; ++k) {
            pot[k] = potTranspiration[k][r];
            eip[k] = potInterception[k][r];
            real[k] = realTranspiration[k][r];
            if (k == 0) continue;
            lu[k] = landuseLayer[k][r];
            laiRow[k] = row(lai[k]);
            covRow[k] = row(coverage[k]);
            rscRow[k] = row(canopyResistance[k]);
            z0Row[k] = row(roughness[k]);
            riRow[k] = row(interceptionResistance[k]);
        }
        const double *zoneRow = row(zoneGrid), *regionRow = row(mpiRegions), *masterRow = row(masterHruGrid);
        const double *zRow = row(elevation), *albedoRow = row(albedo), *sunRow = row(sunshine);
        const double *factorRow = row(correctionFactor), *pressureRow = row(airPressure);
        const double *vapourRow = row(vapourPressure), *humidityRow = row(humidity), *windRow = row(wind);
        const double *rseRow = row(soilResistance), *landuseRow = row(landuse);
        const double *lakeRow = lakes ? lakeCodes[r] : nullptr, *pondRow = lakes ? ponding[r] : nullptr;
        const double *vapour14Row = row(vapourPressure14), *humidity14Row = row(humidity14);
        double *TRow = temperature[r], *TnRow = temperatureNight[r], *radRow = row(radiation);
        double *carriedRow = carriedSunshine[r], *RRow = correctedRadiation[r], *cloudRow = cloudiness[r];
        double *peRow = potEvaporation[r], *reRow = realEvaporation[r], *seRow = snowEvaporation[r];

        // Created inside the row function so that rows running at the same time do not share them.
        // They are reused from cell to cell.
        std::vector<pet::pmlayer> layerIn(n1);
        std::vector<pet::pmresult> layerOut(n1);
        int c0 = 0, c1 = -1;
        ColumnRange(r, c0, c1);
        for (int c = c0; c <= c1; ++c) {
            const bool computed = zoneRow && zoneRow[c] != nd && (!regionRow || regionRow[c] == rank) &&
                                  (!masterRow || masterRow[c] != nd);
            // Cells left out get nodata in the potential transpiration and interception grids
            // only; the other grids keep their former content there.
            if (!computed) {
                for (size_t k = 0; k < n1; ++k) pot[k][c] = eip[k][c] = nd;
                continue;
            }
            // A lake cell without ponded water is treated as land, with the land albedo and no
            // open-water layer.
            const bool lake = lakeRow && lakeRow[c] > 0 && pondRow[c] > 0;
            const double cellAlbedo = lake ? albedoOpenWater : (albedoRow ? albedoRow[c] : 0.0);

            // Radiation of the step.
            pet::radiationcell rc;
            if (dark) {
                // The other fields keep their dark defaults, R = 0 and cloudiness 0.5.
                // Penman-Monteith still needs a sunshine value at night and takes the mean left by
                // KeepSunshine.
                if (method == PENMAN_MONTEITH) rc.ssd = carriedRow[c];
            } else {
                double radiationValue = radRow ? radRow[c] : 0.0;
                double p = 0;
                // Uses the temperature before the day-night split below. For 1000 m and 10 degrees
                // C the formula gives about 898 hPa.
                if (rs.clearSky) p = pressureRow ? pressureRow[c] : pet::BarometricPressure(zRow[c], TRow[c]);
                rc = pet::CellRadiation(rs, p, sunRow ? sunRow[c] : 0.0, radiationValue,
                                        factorRow ? factorRow[c] : 1.0, cellAlbedo, carriedRow[c]);
                // CellRadiation hands the corrected radiation back through radiationValue. Storing
                // it means that readers of this grid after this point, including the net radiation
                // below, get the corrected value.
                if (radRow && factorRow) radRow[c] = radiationValue;
                if (subDaily) carriedRow[c] += rc.ssd;
            }
            RRow[c] = rc.R;
            cloudRow[c] = rc.cloudiness;
            // For the one-layer methods the potential soil evaporation stays at this 0;
            // Penman-Monteith overwrites it.
            peRow[c] = reRow[c] = seRow[c] = 0;

            if (method == PENMAN_MONTEITH) {
                const double z = zRow[c];
                if (dailySplit) {
                    // The day warms and the night cools by the amplitude, less with
                    // elevation and under clouds.
                    const double d = std::exp(-z / amplitudeElevationScale) * rc.r * amplitudeOfDay;
                    TRow[c] += (amplitudeFractionDay + amplitudeShift) * d;
                    TnRow[c] -= (amplitudeFractionNight - amplitudeShift) * d;
                }
                pet::pmcell cell;
                cell.Tday = TRow[c];
                cell.Tnight = TnRow[c];
                cell.pressure = pressureRow ? pressureRow[c] : -1;
                cell.z = z;
                cell.vapour = vapourRow ? vapourRow[c] : -1;
                cell.rh = humidityRow ? humidityRow[c] : 0;
                cell.wind = windRow[c];
                cell.netRadiation = netRadiationGiven ? radRow[c] : 0;
                cell.S = rc.S;
                cell.ssd = rc.ssd;
                cell.rse = rseRow[c];
                if (landuseRow && multiLayerLanduseTable) {
                    const double e = landuseRow[c];
                    // The land-use code doubles as the record number, counted from 1. A code
                    // outside the table leaves the defaults of pmcell, 0.3 and 10, in force.
                    if (e >= 1 && e <= multiLayerLanduseTable->Count()) {
                        const multilayerlanduserecord& m = (*multiLayerLanduseTable)[static_cast<int>(e)];
                        cell.ke = m.k_extinct;
                        cell.laiScale = m.LAI_scale;
                    }
                }
                cell.openWater = lake;
                cell.z0Water = z0OpenWater;
                for (size_t k = 1; k < n1; ++k) {
                    pet::pmlayer& l = layerIn[k];
                    // Must be set for every layer of each cell, because an absent layer keeps the
                    // parameters of an earlier cell in layerIn and only this flag makes the kernel
                    // skip them.
                    l.present = lu[k] && lu[k][c] > nd;
                    if (!l.present) continue;
                    l.lai = laiRow[k][c];
                    l.c = covRow[k][c];
                    l.rsc = rscRow[k][c];
                    l.z0 = z0Row[k][c];
                    l.ri = riRow[k][c];
                }
                const double soil = pet::PenmanMonteith(ps, cell, layerIn.data(), N, layerOut.data());
                double sumE = 0, sumEI = 0;
                for (size_t k = 1; k < n1; ++k) {
                    pot[k][c] = layerOut[k].E;
                    eip[k][c] = layerOut[k].EI;
                    real[k][c] = 0;
                    sumE += layerOut[k].E;
                    sumEI += layerOut[k].EI;
                }
                peRow[c] = soil;
                // The transpiration total includes the soil evaporation, the interception total
                // does not: layers of 1.2 and 0.8 mm with 0.5 mm from the soil give 2.5 mm.
                pot[0][c] = sumE + soil;
                eip[0][c] = sumEI;
                real[0][c] = 0;
                continue;
            }

            double E = 0;
            const double T = TRow[c];
            if (method == HAMON) {
                E = pet::Hamon(T, pec, L, interval);
            } else if (method == WENDLING) {
                E = pet::Wendling(T, rc.R, cellAlbedo, coastFactor, interval);
            } else {
                double dryness;
                if (humidity14Row) {
                    dryness = 1 - humidity14Row[c];
                } else {
                    const double q = vapour14Row[c] / pet::HaudeSaturation(T);
                    // Limits dryness to 0..1. At 0 degrees C saturation is 6.11 hPa, so a vapour
                    // pressure of 3.055 gives 0.5 and anything above 6.11 gives 0.
                    dryness = q < 0 ? 1 : (q > 1 ? 0 : 1 - q);
                }
                E = pet::Haude(T, dryness, fhMonth, interval);
            }
            // Wendling's formula turns negative below -22 degrees C, and Haude's when the relative
            // humidity exceeds 1; both then count as no evaporation.
            E = std::max(0.0, E);
            // The single value serves as layer 1 and as total, for transpiration and interception
            // alike, so layers must be at least 1. Higher layers are not written here.
            pot[0][c] = pot[1][c] = E;
            eip[0][c] = eip[1][c] = E;
            real[0][c] = real[1][c] = 0;
        }
    });
}

// Takes one of two routes: with response units a serial pass that copies and sums cell by cell,
// otherwise a joint summation over the zone lists. With neither units nor an active statistic
// there is nothing to do.
void verdunstungsmodellklasse::CopyToUnitsAndAddStatistics() {
    bool anyStatistic = false;
    for (size_t k = 0; k < potTranspirationStat.size(); ++k)
        anyStatistic = anyStatistic || (potTranspirationStat[k].stat && potTranspirationStat[k].stat->IsOn()) ||
                       (interceptionStat[k].stat && interceptionStat[k].stat->IsOn());
    for (statfile* s : {&potEvaporationStat, &radiationStat, &cloudinessStat})
        anyStatistic = anyStatistic || (s->stat && s->stat->IsOn());
    if (!anyStatistic && !hruList) return;

    if (hruList) {
        // Units copy their master cell's values first (a unit not in the list ends the
        // run with its message): one thread, cells in order.
        for (int r = firstRow; r <= lastRow; ++r) {
            int c0 = 0, c1 = -1;
            ColumnRange(r, c0, c1);
            for (int c = c0; c <= c1; ++c) {
                if (!IsDomainCell(r, c)) continue;
                // Has to come before the sums below, which read these three grids, and is needed
                // even when no statistic is on.
                CopyFromMaster(r, c, {potEvaporation, correctedRadiation, cloudiness});
                if (!anyStatistic) continue;
                const int zone = zones ? zones->IndexOfCode(static_cast<long>(zoneGrid[r][c])) : 0;
                for (int k = 1; k <= layers; ++k) {
                    const size_t K = static_cast<size_t>(k);
                    // An absent layer adds 0 instead of whatever its grid holds in that cell.
                    const bool present = LayerPresent(k, r, c);
                    potTranspirationStat[K].Add(r, c, zone, present ? potTranspiration[K][r][c] : 0.0, 1.0);
                    interceptionStat[K].Add(r, c, zone, present ? potInterception[K][r][c] : 0.0, 1.0);
                }
                potTranspirationStat[0].Add(r, c, zone, potTranspiration[0][r][c], 1.0);
                interceptionStat[0].Add(r, c, zone, potInterception[0][r][c], 1.0);
                potEvaporationStat.Add(r, c, zone, potEvaporation[r][c], 1.0);
                radiationStat.Add(r, c, zone, correctedRadiation[r][c], 1.0);
                cloudinessStat.Add(r, c, zone, cloudiness[r][c], 1.0);
            }
        }
        return;
    }

    // Each statistic's grid, and the layer whose absence counts as 0 (0: none).
    struct source {
        gridmatrix grid;
        int layer;
    };
    std::vector<zonesumtarget> targets;
    std::vector<source> sources;
    // Fills both lists together, so that position t means the same statistic in targets and in
    // sources; the callback below relies on this.
    auto take = [&](statfile& f, gridmatrix g, int layer) {
        targets.push_back({f.stat.get(), f.zones.data()});
        sources.push_back({g, layer});
    };
    for (int k = 1; k <= layers; ++k) {
        const size_t K = static_cast<size_t>(k);
        take(potTranspirationStat[K], potTranspiration[K], k);
        take(interceptionStat[K], potInterception[K], k);
    }
    take(potTranspirationStat[0], potTranspiration[0], 0);
    take(interceptionStat[0], potInterception[0], 0);
    take(potEvaporationStat, potEvaporation, 0);
    take(radiationStat, correctedRadiation, 0);
    take(cloudinessStat, cloudiness, 0);
    AddZoneSumsSideBySide(ZoneCells(), targets, [&](int t, int r, int c, int, auto&& put) {
        const source& s = sources[static_cast<size_t>(t)];
        put(s.layer > 0 && !LayerPresent(s.layer, r, c) ? 0.0 : s.grid[r][c], 1.0);
    });
}

// Builds the cell lists on first use and returns the stored ones afterwards. A later change of
// zones or domain has no effect here while zoneCells.built stays set.
const zonecelllists& verdunstungsmodellklasse::ZoneCells() {
    if (!zoneCells.built)
        zoneCells.Build(firstRow, lastRow, ncols, zones ? zones->count : 0, [&](int r, int c) {
            int c0 = 0, c1 = -1;
            ColumnRange(r, c0, c1);
            // -1 marks a cell that belongs to no list. Without a zone table all domain cells fall
            // into zone 0.
            if (c < c0 || c > c1 || !IsDomainCell(r, c)) return -1;
            return zones ? zones->IndexOfCode(static_cast<long>(zoneGrid[r][c])) : 0;
        });
    return zoneCells;
}
