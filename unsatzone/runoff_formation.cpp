// Travel-time zones of the sub-basins and the runoff formation at the end of a step:
// zone 1 of direct runoff and interflow through one linear storage each, baseflow as
// the sub-basin mean, total runoff with the glacier runoff the snow model put in.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "framework/checked_size.h"
#include "unsatzone/unsatzone_module.h"
#include "framework/output_files.h"

// Turns the flow times into zone numbers and builds the zone tables of both kinds of water. The
// grid is overwritten in place, seconds becoming zones, so a second call needs freshly loaded
// times: it would otherwise read the zone numbers as seconds.
void unsatzonmodellklasse::InitFlowTravelTimes() {
    const int Z = soilZones.count;
    const size_t Z1 = static_cast<size_t>(Z) + 1;
    *msg << "looking for longest flow travel time" << "[end-entry]";
    maxzeit.assign(Z1, 0.0);
    flowTimeFallbacks = 0;
    auto zoneIndex = [&](int r, int c) { return soilZones.IndexOfCode(static_cast<long>(soilZoneGrid[r][c])); };
    // Without a grid of relative areas every cell counts as 1, and the area sums become cell
    // counts.
    auto relArea = [&](int r, int c) { return RelCellArea && RelCellArea[r] ? RelCellArea[r][c] : 1.0; };
    if (!flowTimes) {
        // Without flow times each sub-basin has a single zone, so its runoff reaches the storage
        // in the step it forms.
        std::fill(maxzeit.begin() + 1, maxzeit.end(), 1.0);
    } else {
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!InRegion(r, c)) continue;
                const double t = flowTimes[r] ? flowTimes[r][c] : nodata;
                const double longest = kMaxFlowTimeZones * 60.0 * timeInterval;
                // The limit is tested before the zone is computed, because the longest zone of a
                // sub-basin sets the size of its tables below.
                if (t != nodata && t > longest) {
                    const int i = GetGridIndex("flow_times", true);
                    *msg << "FATAL: flow travel time " << t << " s of the cell in row " << r << ", column " << c
                         << " of " << (i ? GridOrigin(i) : std::string("flow_times"))
                         << " is outside the allowed range 0 to " << longest << " s (" << kMaxFlowTimeZones
                         << " steps of " << timeInterval << " min)" << "[end-entry]";
                    throw 6;
                }
                // The zone is rounded up: with steps of 60 min, 3600 s falls in zone 1 and 4000 s
                // in zone 2.
                int z = t == nodata ? 0 : runoff::FlowTimeZone(t, timeInterval);
                if (z < 1) {
                    // A cell without a positive time would leave the balance (zone 0) or
                    // the array (a negative zone): it drains within the step.
                    z = 1;
                    ++flowTimeFallbacks;
                }
                // From here on the grid holds zone numbers, and the counting loop further down
                // uses them directly as table indices. Cells without a usable time hold 1 by now,
                // so the index is never below 1.
                flowTimes[r][c] = z;
                double& m = maxzeit[static_cast<size_t>(zoneIndex(r, c))];
                m = std::max(m, static_cast<double>(z));
            }
        if (flowTimeFallbacks > 0)
            *msg << "WARNING: in modul " << ModuleName << ": " << flowTimeFallbacks
                 << " cells have a flow travel time that is not above 0 s or no value in \"flow_times\"; their "
                    "runoff reaches the sub-basin outlet within the step (zone 1)"
                 << "[end-entry]";
    }
    *msg << "done" << "[end-entry]";
    // The tables get one record more than the longest zone, because zones are counted from 1. They
    // can only be sized now, after the pass over the grid has found maxzeit.
    for (runoffzones* kind : {&zonesQD, &zonesQI}) {
        kind->basins.assign(Z1, {});
        for (int i = 1; i <= Z; ++i)
            kind->basins[static_cast<size_t>(i)].assign(static_cast<size_t>(maxzeit[static_cast<size_t>(i)]) + 1,
                                                        flowzone{});
    }
    const int S = GetSubsteps();
    if (!flowTimes) {
        for (runoffzones* kind : {&zonesQD, &zonesQI})
            for (int i = 1; i <= Z; ++i) {
                // The single zone holds the whole sub-basin. The start sums at the end of this
                // method are not needed here: ShiftZones empties the last zone, which is also the
                // only one.
                flowzone& z1 = kind->basins[static_cast<size_t>(i)][1];
                z1.rel = 1;
                z1.zonenwert = 1;
            }
        if (processRank == 0) {
            char name[64];
            std::snprintf(name, sizeof name, "modell_%d.log", processRank);
            if (FILE* f = OpenOutputFile(name, "a", "run log", msg)) {
                std::fputs("flow time distribution will not be calculated since no flow time grid was provided\n", f);
                std::fclose(f);
            } else {
                // errno is saved first, since writing the message could change it before
                // SystemReason reads it.
                const int error = errno;
                *msg << "WARNING: log file " << name << " could not be opened" << SystemReason(error) << "[end-entry]";
            }
        }
        return;
    }
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) continue;
            const size_t i = static_cast<size_t>(zoneIndex(r, c));
            const size_t z = static_cast<size_t>(flowTimes[r][c]);
            for (runoffzones* kind : {&zonesQD, &zonesQI}) {
                // Both kinds of water get the same area sums, so the shares computed below from
                // zonesQD hold for zonesQI as well.
                kind->basins[i][z].n += relArea(r, c);
                kind->basins[i][z].RelCellSum += relArea(r, c);
            }
        }
        *msg << ".";
    }
    *msg << "[end-entry]";
    FILE* log = nullptr;
    char name[64];
    std::snprintf(name, sizeof name, "modell_%d.log", processRank);
    if (processRank == 0) {
        log = OpenOutputFile(name, "a", "run log", msg);
        const int error = log ? 0 : errno;
        if (!log)
            *msg << "WARNING: error opening log-file " << name << SystemReason(error) << "[end-entry]";
        else
            std::fputs("flow time distribution:\n", log);
    }
    const int ftIndex = GetGridIndex("flow_times", true);
    const std::string ftName = ftIndex ? GridOrigin(ftIndex) : "flow_times";
    for (int m = 1; m <= Z; ++m) {
        const size_t M = static_cast<size_t>(m);
        // A sub-basin in which the region has no cell keeps a longest zone of 0 and ends in the
        // error below.
        const int mz = static_cast<int>(maxzeit[M]);
        if (log) std::fprintf(log, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(soilZones.records[M].code), mz);
        double v = 0;
        for (int k = 1; k <= mz; ++k) v += zonesQD.basins[M][static_cast<size_t>(k)].n;
        // The test also protects the division by v that gives the shares.
        if (mz < 1 || v == 0) {
            // The log is a plain FILE pointer that no destructor closes, so each throw in this
            // loop is preceded by its own fclose.
            if (log) std::fclose(log);
            *msg << "FATAL: all cells in " << ftName << ", subbasin " << static_cast<int>(soilZones.records[M].code)
                 << " are NODATA!" << "[end-entry]";
            throw 6;
        }
        for (int k = 1; k <= mz; ++k) {
            const size_t K = static_cast<size_t>(k);
            // A zone with 30 of the sub-basin's 120 area units gets the share 0.25.
            const double rel = zonesQD.basins[M][K].n / v;
            for (runoffzones* kind : {&zonesQD, &zonesQI}) {
                kind->basins[M][K].rel = rel;
                kind->basins[M][K].zonenwert = k;
            }
            if (log) std::fprintf(log, "\t%5.3f", rel);
        }
        // Zone 1 must have cells of its own; a sub-basin whose cells all lie farther out stops the
        // run with code 61.
        if (zonesQD.basins[M][1].rel == 0) {
            if (log) std::fclose(log);
            *msg << "FATAL: in flow-travel-time grid: the first time zone of subbasin " << m << " has no cells!"
                 << "[end-entry]";
            throw 61;
        }
        for (int k = 1; k <= mz; ++k) zonesQD.basins[M][static_cast<size_t>(k)].n = 0;
        if (log) std::fputs("\n", log);
    }
    if (log) std::fclose(log);
    // Start sums: zone k holds what the cells of zones k and beyond add before their
    // water arrives, S times per step like the sub-steps' additions.
    for (runoffzones* kind : {&zonesQD, &zonesQI})
        for (int m = 1; m <= Z; ++m) {
            std::vector<flowzone>& zs = kind->basins[static_cast<size_t>(m)];
            const int mz = static_cast<int>(maxzeit[static_cast<size_t>(m)]);
            // The loop runs from the outermost zone inward, so each zone adds a neighbour that is
            // already summed. Areas of 5, 3 and 2 become 10, 5 and 2, and with S = 4 they end as
            // 40, 20 and 8. After the first shift zone 1 holds 20, and its own cells add another
            // 20. The divisor in ZoneOutflow is then the full 40 from the first step on; without
            // these sums the first outflows would be divided by too small an area.
            for (int k = mz - 1; k >= 1; --k) {
                zs[static_cast<size_t>(k)].n += zs[static_cast<size_t>(k) + 1].n;
                zs[static_cast<size_t>(k)].RelCellSum += zs[static_cast<size_t>(k) + 1].RelCellSum;
            }
            for (int k = 1; k <= mz; ++k) {
                zs[static_cast<size_t>(k)].n *= S;
                zs[static_cast<size_t>(k)].RelCellSum *= S;
            }
        }
}

namespace {
// Sets a statistic's record of a zone to one value weighted by the zone's share.
void SetRecord(zonestatisticfile& s, size_t i, double value) {
    // A statistic without a record for this zone is passed over.
    if (s.zones.size() <= i) return;
    zonerecord& z = s.zones[i];
    // Both weights equal the share and the sum is value times share, so dividing the sum by a
    // weight gives the value back, as the baseflow mean in FinishTimeStep does.
    z.weightSum = z.weightSum2 = z.share;
    z.cellCount = value * z.share;
}
}  // namespace

// Closes the step in a fixed order: the storages and the total runoff first, then the statistics,
// the grids and the tracers that use these results. It must run once per step, because the
// storages take their last outflow from the same exchange fields they write. Without flowControl
// nothing is done, not even output.
void unsatzonmodellklasse::FinishTimeStep(long, long, long, long) {
    if (!flowControl) return;
    if (surfaceRoutingActive) KeepStandingWater();
    const int Z = soilZones.count;
    // The storages' last outflows weight the tracers' old values.
    std::vector<double> oldQD(static_cast<size_t>(Z) + 1, 0.0), oldQI(static_cast<size_t>(Z) + 1, 0.0);
    // The copies must be made before the loop below overwrites QD and QI; without tracers the
    // vectors stay 0.
    if (processRank == 0 && tracerCount > 0)
        for (int i = 1; i <= Z; ++i) {
            oldQD[static_cast<size_t>(i)] = exchange.QD.at(0, i);
            oldQI[static_cast<size_t>(i)] = exchange.QI.at(0, i);
        }
    // The storages are advanced on rank 0 only, while the statistics and grid output further down
    // are called on every rank.
    if (processRank == 0) {
        for (int i = 1; i <= Z; ++i) {
            const size_t I = static_cast<size_t>(i);
            // With surface routing active the factor is 0, and the storage passes its inflow on
            // unchanged within the step.
            const double a = runoff::RecessionFactor(timeInterval, subbasins.kelsqd[I], surfaceRoutingActive);
            exchange.QDin.at(0, i) = runoff::ZoneOutflow(zonesQD.basins[I][1]);
            // QD is read as the last outflow and then replaced by the new one. With steps of 60
            // min and a storage constant of 600 min, a is about 0.905; an inflow of 2 mm after an
            // outflow of 1 mm gives about 1.095 mm.
            exchange.QD.at(0, i) = runoff::StorageOutflow(exchange.QDin.at(0, i), exchange.QD.at(0, i), a);
            SetRecord(qdStat, I, exchange.QD.at(0, i));

            double qb = 0;
            // A sub-basin whose baseflow weights sum to 0 keeps a baseflow of 0 instead of
            // dividing by zero.
            if (baseflowMeans[I].weightSum2 != 0)
                qb = baseflowMeans[I].cellCount / baseflowMeans[I].weightSum2;
            // A negative mean (groundwater irrigation the columns could not pump) is set to
            // 0: the runoff gains that water, so the run says so.
            if (qb < 0) {
                if (warnings.Allow(msg, ModuleName, "negative mean baseflow set to 0"))
                    *msg << "WARNING: in modul " << ModuleName << ": the mean baseflow of sub-basin " << i << " is "
                         << qb << " mm in this step (groundwater irrigation beyond what its columns gave); it is set "
                         << "to 0, which adds " << -qb << " mm to the sub-basin's runoff" << "[end-entry]";
                qb = 0;
            }
            exchange.QBb.at(0, i) = qb;
            SetRecord(qbStat, I, qb);

            // Interflow has a recession constant of its own, but goes through the same zone and
            // storage arithmetic as direct runoff.
            const double b = runoff::RecessionFactor(timeInterval, subbasins.kelsqi[I], surfaceRoutingActive);
            exchange.QIin.at(0, i) = runoff::ZoneOutflow(zonesQI.basins[I][1]);
            exchange.QI.at(0, i) = runoff::StorageOutflow(exchange.QIin.at(0, i), exchange.QI.at(0, i), b);
            SetRecord(qiStat, I, exchange.QI.at(0, i));

            if (exchange.Qg.empty()) {
                *msg << "FATAL: Qg[" << i << "] not initialized (may be, tracer module not linked? -> programmers error!)"
                     << "[end-entry]";
                throw 57;
            }
            // What Qg holds now is the glacier runoff the snow model added in this step
            // (BeginTimeStep emptied it).
            glacierRunoff[I] = exchange.Qg.at(0, i);
            // The field changes its meaning here from glacier runoff to total runoff, so the line
            // above has to read it first. Added twice in a step, the total would count itself as
            // glacier runoff.
            exchange.Qg.at(0, i) = exchange.QD.at(0, i) + exchange.QI.at(0, i) + exchange.QBb.at(0, i) + glacierRunoff[I];
            SetRecord(qgStat, I, exchange.Qg.at(0, i));
        }
    }
    // stepDate runs from hour to year, while CloseStep takes the year first.
    const long y = stepDate[3], mo = stepDate[2], d = stepDate[1], h = stepDate[0];
    // The steps are closed after the loop above, because SetRecord has to fill the runoff records
    // before they are written. Entries without a statistic are skipped.
    for (zonestatisticfile* s : {&gwstandStat, &gwnStat, &infiltStat, &macroStat, &substepsStat, &sb1Stat, &sb2Stat,
                                 &immoStat, &rootStat, &infexStat, &qdStat, &qiStat, &qbStat, &gwinStat, &gwexStat,
                                 &qgStat, &qdrainStat, &pondStat, &temperStat})
        if (s->statistic) s->statistic->CloseStep(y, mo, d, h);

    // An index of 0 means the module has no such grid, and its output is skipped; the same test
    // guards the lists below.
    for (const char* id : {"SB_1_grid", "SB_2_grid", "ROOTgrid"})
        if (int i = OwnIndex(id)) ProcessGridOutput(i, 1, 0);
    // These grids hold a value per soil layer and are written as stacks, unlike the single grids
    // around them.
    for (const char* id : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"})
        if (int i = OwnIndex(id)) WriteOutputStack(i);
    for (const char* id : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge", "macropore_infiltration",
                           "number_of_substeps", "Capillar_Uprise", "Percolation", "groundwater_level",
                           "infiltration_excess", "infiltration_saturation", "directflow", "interflow", "baseflow",
                           "river_infiltration", "river_exfiltration", "ponding_storage", "drainage_flow"})
        if (int i = OwnIndex(id)) ProcessGridOutput(i, 1, 0);
    // The exchange fields hold the new outflows by now, so the old ones are handed over as the
    // copies made at the start.
    FinishTracerStep(oldQD, oldQI);
    // The soil temperatures carried from step to step (a restart reads them) and the thaw depth.
    if (heat.on() && heat.method > 0) {
        if (int i = OwnIndex("Soil_Temperature_Stack")) WriteOutputStack(i);
        if (int i = OwnIndex("ThawDepthTMod")) ProcessGridOutput(i, 1, 0);
    }
    // The layered snow pack, in the order of its section: its stacks and its top level
    // are the state a restart in start-state mode 1 or 3 reads.
    if (snowSetup.on()) {
        for (const char* id : {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
                               "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
                               "SnowLayerThickness", "SnowDensity"})
            if (int i = OwnIndex(id)) WriteOutputStack(i);
        if (int i = OwnIndex("upperIndexSnow")) ProcessGridOutput(i, 1, 0);
    }
}
