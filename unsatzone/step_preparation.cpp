// Set-up after all modules are built (travel-time zones, coupling grids with
// groundwater flow, runoff arrays and their start values), the preparation of every
// time step, the pumping cap for irrigation and the end of the run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <new>

#include "framework/parallel_rows.h"
#include "settings/soil_table.h"
#include "unsatzone/pre_spinup.h"
#include "unsatzone/unsatzone_module.h"
#include "framework/output_files.h"

// Takes the soil model from set-up through the start of each time step to shutdown. InitTracers
// connects grids, sizes the per-zone arrays and gives baseflow its first values. BeginTimeStep
// then ages the travel-time zones and clears the sums that the sub-steps of AddStepStatistics fill
// again, so it has to run before them. UpdateMaxPumping derives the irrigation cap from the
// current groundwater level, and FinalizeModel writes the closing state before it frees memory.
// These four entry points do nothing unless flowControl is set. Both FinalizeModel and the zone
// statistics split a cell by GlacierShare into an ice-free and an ice-covered part.
double unsatzonmodellklasse::GlacierShare(int r, int c) const {
    if (!glacierGrid || !glacierGrid[r]) return 0;
    const double g = glacierGrid[r][c];
    // The nodata test comes before the clamp, which would otherwise turn the marker into an
    // ordinary share. A value of 1.02 becomes 1, so 1 - g never goes negative as a weight.
    return g == nodata ? 0.0 : std::clamp(g, 0.0, 1.0);
}

// Failures leave through *error, not as exceptions: integer codes thrown anywhere in the block are
// handed on, failed allocation becomes ERR_MEMORY and anything else 103. A failure skips the
// remaining set-up, so the caller must check the code before starting a step.
void unsatzonmodellklasse::InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor*, int) {
    *error = 0;
    if (!flowControl) return;
    try {
        // Checked before anything is stored or allocated. The table is read from index 1 to count,
        // and a null table is accepted only when there are no tracers.
        if (count > soilcolumn::kMaxTracers || (count > 0 && !table)) throw static_cast<int>(ERR_OTHER_EXCEPTION);
        // With layered snow the surface level of an amount tracer also holds the pack's
        // tracer; a concentration tracer has no amount there to hold it, so the tracer of
        // water passing through the pack would be lost or made.
        if (heat.on() && snowSetup.on())
            for (int t = 1; t <= count; ++t)
                if (table[t].evaporating != 0) {
                    *msg << "FATAL: tracer " << t << " (" << table[t].name << ") leaves with evaporating water "
                         << "and cannot be used together with the layered snow model ([LayeredSnowModel] on with "
                         << "heat transfer): the snow pack cannot carry it. Use tracers that stay behind when water "
                         << "evaporates, or switch off the layered snow model" << "[end-entry]";
                    throw 1151;
                }
        if (heat.on()) {
            if (int i = GetGridIndex("EnergyBalance", true)) energyBalance = Entry(i).grid;
            if (int i = GetGridIndex("surftemp", true)) surfaceTemperature_K = Entry(i).grid;
        }
        tracerCount = count;
        InitFlowTravelTimes();
        if (count > 0) SetUpTracers(count, table);
        if (groundwaterCoupled) {
            if (config.surfaceWaterInteraction != 0) {
                riverDepth = Entry(GetGridIndexOrFail("river_depth")).grid;
                riverWidth = Entry(GetGridIndexOrFail("river_width")).grid;
                riverLinkGrid = Entry(GetGridIndexOrFail("river_links")).grid;
                kolmationGrid = Entry(GetGridIndexOrFail("kolmation")).grid;
            }
            MakeStatistic(gwinStat, config.statistics[STAT_GWIN], "re-infiltration from rivers [mm per Zone]", 7);
            MakeStatistic(gwexStat, config.statistics[STAT_GWEX],
                          "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7);
            // Both river grids are created only with groundwater coupling. AddStepStatistics
            // relies on that: in a coupled run it takes the baseflow from riverExfiltration
            // without testing the pointer.
            riverInfiltration = NewGrid(0);
            Register(config.outputs[OUT_GWIN].name, riverInfiltration, nullptr, 0, "river_infiltration",
                     config.outputs[OUT_GWIN].code);
            riverExfiltration = NewGrid(0);
            Register(config.outputs[OUT_GWEX].name, riverExfiltration, nullptr, 0, "river_exfiltration",
                     config.outputs[OUT_GWEX].code);
            // An already connected storage coefficient grid is kept; the lookup by name is only
            // the fallback.
            if (!gwStorageCoeff)
                if (int i = GetGridIndex("gw_storage_coeff_1", true)) gwStorageCoeff = Entry(i).grid;
            if (int i = GetGridIndex("saturated_zone_drainable", true)) gwDrainable = Entry(i).grid;
        }
        AllocateExchangeArrays(count, groundwaterCoupled);
        glacierRunoff.assign(static_cast<size_t>(soilZones.count) + 1, 0.0);
        // Zone indices start at 1, hence the extra element. AddStepStatistics adds to these
        // records through a raw pointer without a bounds check, so the size must cover the highest
        // zone index.
        baseflowMeans.assign(static_cast<size_t>(soilZones.count) + 1, zonerecord{});

        // Start baseflow per cell and its area-weighted mean per sub-basin as the first Qg.
        const int Z = soilZones.count;
        std::vector<double> sumE(static_cast<size_t>(Z) + 1, 0.0), sumR(static_cast<size_t>(Z) + 1, 0.0);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!InRegion(r, c)) continue;
                const size_t i = static_cast<size_t>(soilZones.IndexOfCode(static_cast<long>(soilZoneGrid[r][c])));
                double E = baseflow[r][c];
                // Without coupling, the start baseflow is computed here and written back to the
                // grid; with coupling, the values already in the grid are averaged unchanged.
                if (!groundwaterCoupled) {
                    const double k = subbasins.kelsqlat[i];
                    const double d = groundwaterDistance[r][c];
                    // Baseflow falls off exponentially with distance: a reduction of 2, k = 0.5
                    // and d = -2 give 2 * exp(-1), about 0.74. An infinite k is handled apart
                    // because d = 0 would make d * k NaN; the limit used is full flow for d >= 0
                    // and none below.
                    E = subbasins.qbReduction[i] * (std::isinf(k) ? (d >= 0 ? 1.0 : 0.0) : std::exp(d * k));
                    baseflow[r][c] = E;
                }
                // Without a relative area grid each cell weighs 1, which makes the mean a plain
                // average.
                const double a = RelCellArea && RelCellArea[r] ? RelCellArea[r][c] : 1.0;
                sumE[i] += E * a;
                sumR[i] += a;
            }
        // Cells with 1 and 3 and areas 1 and 0.5 give (1 + 1.5) / 1.5, about 1.67. A zone without
        // area in this process's rows gets 0 instead of a division by zero.
        for (int i = 1; i <= Z; ++i)
            exchange.Qg.at(0, i) = sumR[static_cast<size_t>(i)] > 0 ? sumE[static_cast<size_t>(i)] / sumR[static_cast<size_t>(i)] : 0;
        if (count > 0) SetTracerStartValues();
        // A restart continues with the travel-time zones and runoff stores of the run that
        // wrote the storage content file.
        if (config.startStateMode == 1) {
            // Reading the saved state comes last, so the start values computed above cannot
            // overwrite what it restores.
            ReadStorageContent();
            ReadHandoverBlock();
        }
    } catch (int code) {
        *error = code;
    } catch (const std::bad_alloc&) {
        *error = ERR_MEMORY;
    } catch (...) {
        *error = 103;
    }
}

void unsatzonmodellklasse::BeginTimeStep(long hour, long day, long month, long year) {
    if (!flowControl) return;
    // These optional grids are looked up once, at the first step, and the pointers are kept for
    // the rest of the run.
    if (firstStep) {
        if (!mpiRegions)
            if (int i = GetGridIndex("MPIRegions", true)) mpiRegions = Entry(i).grid;
        if (int i = GetGridIndex("gw_head_1", true)) gwHead1 = Entry(i).grid;
        firstStep = false;
    }
    stepDate[0] = hour, stepDate[1] = day, stepDate[2] = month, stepDate[3] = year;
    SetDate(hour, day, month, year);
    // A drain depth changed since the last step (a coupling partner's grid) moves the drains.
    UpdateDrainageLevels();
    // The pending flag makes this a one-time start profile; running it again would overwrite the
    // temperatures computed since.
    if (heat.on() && soilTemperaturesPending) {
        InitSoilTemperatureCells();
        soilTemperaturesPending = false;
    }
    if (heat.on() && snowSetup.on() && snowSetup.temperaturesPending) InitSnowTemperatureCells();
    // Testing for 0 first keeps the modulo from dividing by zero. With stepMultiple 6 and
    // hourShift 1, the message appears at hours 5, 11, 17 and 23.
    if (stepMultiple == 1 || stepMultiple == 0 || (hour + static_cast<long>(hourShift)) % stepMultiple == 0)
        *msg << std::setw(20) << ModuleName << " " << day << "." << month << "." << year << " " << hour << ". h "
             << "(time of meteo data)" << optionTag << "[end-entry]";
    // Shifting must precede this step's statistics, which add new runoff to the zones. The size
    // test covers a basins array that is empty or shorter than the zone count.
    for (runoffzones* kind : {&zonesQD, &zonesQI})
        for (int i = 1; i <= soilZones.count && static_cast<size_t>(i) < kind->basins.size(); ++i)
            runoff::ShiftZones(kind->basins[static_cast<size_t>(i)], static_cast<int>(maxzeit[static_cast<size_t>(i)]));
    for (zonestatisticfile* s : {&gwstandStat, &gwnStat, &macroStat, &substepsStat, &infiltStat, &sb1Stat, &sb2Stat,
                                 &immoStat, &rootStat, &infexStat, &qdStat, &qiStat, &qbStat, &gwinStat, &gwexStat,
                                 &qgStat, &qdrainStat, &pondStat, &temperStat})
        if (s->statistic) s->statistic->ResetStep();
    // Only the values are cleared, the size stays. AddStepStatistics accumulates over all
    // sub-steps, so clearing belongs here, once per step.
    std::fill(baseflowMeans.begin(), baseflowMeans.end(), zonerecord{});
    BeginTracerStep();
    // Qg of water collects this step's glacier runoff (the snow model) before the soil's.
    if (!exchange.Qg.empty())
        for (int i = 1; i <= soilZones.count; ++i) exchange.Qg.at(0, i) = 0;
}

void unsatzonmodellklasse::InitSoilTemperatureCells() {
    const int n = layerCount;
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            // Rows or cells without a temperature column are skipped, so both pointer levels are
            // tested before use.
            if (!soilTemperature[r] || !soilTemperature[r][c]) continue;
            double* T = soilTemperature[r][c];
            if (!InRegion(r, c)) {
                for (int k = 1; k <= n; ++k) T[k] = nodata;
                continue;
            }
            // Fills the cell's layers from its elevation, air temperature and lower boundary
            // temperature. Each cell writes only its own column, so the rows can run in parallel.
            prespinup::InitialSoilProfile(n, geodeticHeads[r][c], airTemperature[r][c],
                                          lowerBoundaryTemperature[r][c], T);
        }
    });
}

void unsatzonmodellklasse::UpdateMaxPumping() {
    if (!flowControl || !irrigation || !maxPumping) return;
    UpdatePumpedConcentrations();
    const int n = layerCount;
    // What each layer of a soil type gives up between saturation and field capacity [mm],
    // per type 1..count and layer 1..n - 1: the same for every cell of the type.
    const int types = soilTable->Count();
    const size_t N = static_cast<size_t>(std::max(n, 1));
    // One flat table with N slots per type: with 10 layers, type 2 layer 3 sits at 2 * 10 + 3 =
    // 23. Type 0 and layer 0 stay unused so that the 1-based indices apply directly.
    pumpingLayerWater.assign((static_cast<size_t>(types) + 1) * N, 0.0);
    for (int s = 1; s <= types; ++s) {
        const soiltyperecord& soil = (*soilTable)[s];
        for (int k = 1; k <= n - 1; ++k) {
            const double fc = soil.GetThetaFromSuction(k, soilcolumn::kFieldCapacitySuction_m);
            // A layer 0.5 m thick with 0.40 at saturation and 0.15 at field capacity yields 1000 *
            // 0.5 * 0.25 = 125 mm.
            pumpingLayerWater[static_cast<size_t>(s) * N + static_cast<size_t>(k)] =
                1000 * soil.thickness[static_cast<size_t>(k)] * (soil.theta_sat[static_cast<size_t>(k)] - fc);
        }
    }
    // Each cell sums the layers from its groundwater table down to layer n - 1.
    ParallelRows(firstRow, lastRow, ncols, [&](int r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!InRegion(r, c)) {
                maxPumping[r][c] = nodata;
                continue;
            }
            // This test must come before the table lookup, which uses the cell's soil type as an
            // index.
            if (!SoilAt(r, c)) {  // no soil type: nothing to pump
                maxPumping[r][c] = nodata;
                continue;
            }
            const double* layerWater = pumpingLayerWater.data() + static_cast<size_t>(soilTypes[r][c]) * N;
            double sum = 0;
            // The groundwater level serves as a layer number, raised to at least 1. With n = 10
            // and level 7, layers 7, 8 and 9 are summed, the table's layer in full; from level 10
            // on the sum is 0.
            for (int k = std::max(1, static_cast<int>(groundwaterLevel[r][c])); k <= n - 1; ++k) sum += layerWater[k];
            maxPumping[r][c] = sum;
        }
    });
}

void unsatzonmodellklasse::FinalizeModel(bool append) {
    if (!flowControl) return;
    const int n = layerCount;
    // Results are written only if initialization completed. The release further down runs either
    // way, so an aborted start still frees its memory.
    const bool done = initialized == 1;
    if (done) WriteStorageContent(append);
    if (done) {
        char name[64];
        // The rank in the name gives each process its own log, and "a+" appends to an existing
        // one. If the file cannot be opened, only the log entries are dropped.
        std::snprintf(name, sizeof name, "modell_%d.log", processRank);
        FILE* f = OpenOutputFile(name, "a+", "run log", msg);
        if (f) {
            // Sums water content times thickness over all layers, in metres; the control point
            // line multiplies by 1000 for mm. It dereferences SoilAt, so the cell needs a soil
            // type.
            auto water = [&](int r, int c) {
                double w = 0;
                for (int k = 1; k <= n; ++k) w += theta[r][c][k] * SoilAt(r, c)->thickness[static_cast<size_t>(k)];
                return w;
            };
            if (controlCellActive)
                std::fprintf(f, "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                             processRank, config.controlRow, config.controlColumn,
                             1000 * water(config.controlRow, config.controlColumn));
            double C = 0, B = 0, t = 0, o = 0;
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    if (!InRegion(r, c) || !(soilZoneGrid[r][c] > 0)) continue;
                    const double g = GlacierShare(r, c);
                    const soiltyperecord& soil = *SoilAt(r, c);
                    double saturated = 0;
                    for (int k = 1; k <= n; ++k)
                        saturated += soil.theta_sat[static_cast<size_t>(k)] * soil.thickness[static_cast<size_t>(k)];
                    C += water(r, c) * (1 - g);
                    // The ice-covered share counts as saturated soil, whatever theta holds. With g
                    // = 0.25, 0.8 m of water and 1.2 m at saturation, C grows by 0.6 and B by 0.3.
                    B += saturated * g;
                    if (RelCellArea && RelCellArea[r]) {
                        const double a = RelCellArea[r][c];
                        t += a * (1 - g) + g;
                        o += a * g + (1 - g);
                    } else {
                        t += 1;
                        o += 1;
                    }
                }
            if (processRank == 0) {
                const double u = t > 0 ? C / t : 0, gl = o > 0 ? B / o : 0;
                std::fprintf(f, "mean soil water content for all cells at model-end: %lf m^3/m^2\n", u + gl);
                std::fprintf(f,
                             "mean soil water content for unglacierized or only partly unglacierized cells at "
                             "model-end: %lf m^3/m^2\n",
                             u);
                std::fprintf(f,
                             "mean soil water content for partly or completely glacierized cells at model-end: %lf "
                             "m^3/m^2\n",
                             gl);
            }
            std::fclose(f);
        }
        if (controlCellActive) {
            const int L = vegetationLayers;
            WriteDetailBuffer(details[DETAIL_QBOTTOM], 1, 0);
            WriteDetailBuffer(details[DETAIL_THETA], 1, 0);
            WriteDetailBuffer(details[DETAIL_HHYD], 1, 0);
            if (heat.on() && heat.method > 0) WriteDetailBuffer(details[DETAIL_TEMPERATURE], 1, 0);
            WriteDetailBuffer(details[DETAIL_OTHER], 1, 18 + 6 * L);
            WriteDetailBuffer(details[DETAIL_ETR], 0, 0);
            WriteDetailBuffer(details[DETAIL_INTERFLOW], 1, 0);
        }
    }
    // A failing statistic or tracer does not stop the others: everything is finished and
    // freed, then the first failure is raised.
    int firstError = 0;
    try {
        ReleaseTracers();
    } catch (int code) {
        // Zero means no failure in firstError, so a thrown 0 is replaced by 103 to keep it from
        // being lost.
        firstError = code != 0 ? code : 103;
    }
    for (zonestatisticfile* s : {&gwstandStat, &gwnStat, &sb1Stat, &sb2Stat, &rootStat, &infexStat, &qdStat, &qiStat,
                                 &qbStat, &qgStat, &macroStat, &infiltStat, &substepsStat, &temperStat, &qdrainStat,
                                 &pondStat, &immoStat, &gwinStat, &gwexStat})
        FinishStatistic(s->statistic, firstError);
    glacierZones.clear();
    // Swapping with an empty temporary gives the storage back at once; clear() would keep the
    // capacity.
    std::vector<ColumnWorkspace>().swap(workspaces);
    std::vector<soilheat::HeatWorkspace>().swap(heatWorkspaces);
    ReleaseOwnedMemory();
    // Thrown only after everything is released, so the caller gets the error without having to
    // clean up here again.
    if (firstError != 0) throw firstError;
}
