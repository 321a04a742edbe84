// Tracers of the unsaturated zone around the column kernel: their set-up (stacks, grids,
// statistics, zone records, detail files), start values, the per-cell load for the
// kernel, the zone and baseflow records of every sub-step, the control-cell records, the
// tracers' runoff per sub-basin at the end of a step, and their release.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "framework/parallel_rows.h"
#include "settings/soil_table.h"
#include "unsatzone/unsatzone_module.h"
#include "framework/output_files.h"

namespace {

std::string TracerFile(const tracerrecord& t, const char* module, const std::string& ext) {
    char buf[1201];
    std::snprintf(buf, sizeof buf, "%s%.3s%.5s.%s", t.path.c_str(), t.name.c_str(), module, ext.c_str());
    return buf;
}

// Concentration of a layer value: amounts are divided by the layer's water.
double LayerConcentration(bool concentration, double value, double theta, double dz) {
    if (concentration) return value;
    return theta > 0 ? value / (theta * 1000 * dz) : 0.0;
}

}  // namespace

void unsatzonmodellklasse::SetUpTracers(int count, tracerrecord* table) {
    const int n = layerCount, Z = soilZones.count, S = GetSubsteps();
    tracerTable = table;
    tracerStates.clear();
    tracerStates.resize(static_cast<size_t>(count) + 1);
    soilTracers.clear();
    soilTracers.resize(static_cast<size_t>(count) + 1);
    tracerDetails.assign(static_cast<size_t>(count) + 1, detailbuffer{});
    if (groundwaterCoupled)
        if (int i = GetGridIndex("aquifer_thickness_1", true)) aquiferThickness = Entry(i).grid;
    for (int t = 1; t <= count; ++t) {
        tracerrecord& rec = table[t];
        tracerstate& ts = tracerStates[static_cast<size_t>(t)];
        soiltracer& st = soilTracers[static_cast<size_t>(t)];
        st.index = t;
        st.concentration = rec.evaporating != 0;

        // Decay factor of one sub-step into the shared record (the transport uses its own
        // factor for every inner step).
        if (rec.radioactive == 1) {
            ts.decayFactor = std::exp(-(timeInterval / S / 60.0 / 24.0) / (1.442695041111 * rec.half_time));
            rec.decayFactor = ts.decayFactor;
            st.standingStepDecay = std::exp(-(timeInterval / 60.0 / 24.0) / (1.442695041111 * rec.half_time));
            st.substepDecay = ts.decayFactor;
        }

        // Statistic of the runoff concentration and the zone records.
        ts.statisticFileName = TracerFile(rec, ModuleName, rec.statext);
        ts.statistic = MakeZoneStatistic(ts.zoneAccumulators, &soilZones, Z, descriptors, descriptorCount,
                                         rec.statcode, 99, ts.statisticFileName);
        char title[1201];
        std::snprintf(title, sizeof title, "tracer concentration for tracer %d (%s) ", t, rec.name.c_str());
        ts.statistic->WriteHeader(title, ModuleName, descriptors, descriptorCount);
        st.baseflowRecord.assign(static_cast<size_t>(Z) + 1, zonerecord{});
        for (auto [own, water] : {std::pair{&st.zonesQD, &zonesQD}, std::pair{&st.zonesQI, &zonesQI}}) {
            own->basins = water->basins;
            for (auto& basin : own->basins)
                for (flowzone& z : basin) z.n = z.sx = z.RelCellSum = 0;
        }

        // Concentration of the water input.
        char a[96], b[96], c[96], d[96];
        std::snprintf(a, sizeof a, "concflux_tracer_%1d_%s", t, "interception_model");
        std::snprintf(b, sizeof b, "concflux_tracer_%1d_%s", t, "snow_model");
        std::snprintf(c, sizeof c, "concflux_tracer_%1d_%s", t, "irrigation");
        std::snprintf(d, sizeof d, "concflux_tracer_%1d_%s", t, "input");
        // The same order as the water input: with interception before snow the water
        // comes from the snow cover, which holds the intercepted water's tracers.
        st.inflow = Entry(interceptionFirst ? GetGridIndexOneOf4(b, a, c, d) : GetGridIndexOneOf4(a, b, c, d)).grid;

        // Detail file of the control cell.
        if (controlCellActive) {
            detailbuffer& buf = tracerDetails[static_cast<size_t>(t)];
            buf.path = OutputPath(TracerFile(rec, "point", rec.statext));
            buf.valuesPerRecord = n + 1;
            buf.capacity = std::max(1L, 2097152L / ((n + 1L) * 8 + 32));
            buf.held = 0;
            buf.dates.assign(static_cast<size_t>(buf.capacity) * 4, 0);
            buf.values.assign(static_cast<size_t>(buf.capacity) * static_cast<size_t>(n + 1), 0.0);
            ClaimOutputFile(buf.path, "tracer detail file",
                            "the detail file of tracer " + std::to_string(t) + " (" + rec.name + ") of [" +
                                ModuleName + "]",
                            msg);
            FILE* f = OpenOutputFile(buf.path, "wt", "tracer detail file", msg);
            int error = f ? 0 : errno;
            if (f) {
                std::fprintf(f, "YY\tMM\tDD\tHH\t%s[%d][%d]", title, config.controlRow, config.controlColumn);
                for (int k = 1; k <= n; ++k) std::fprintf(f, "[%d]\t", k);
                std::fputc('\n', f);
                if (!CloseOutputFile(f, &error) && error == 0) error = EIO;
            }
            if (error != 0) {
                *msg << "FATAL: error opening tracer concentration file " << buf.path << SystemReason(error)
                     << "[end-entry]";
                throw 65;
            }
        }

        // The stack: from the previous run's file, or the start concentrations.
        if (NextFreeGridIndex(nextRegistration) > GRIDTABLE_LAST) {
            *msg << "FATAL: no free grid left. please contact the author to set the number of grids to a larger value "
                 << GRIDTABLE_LAST + 1 << "[end-entry]";
            throw static_cast<int>(ERR_REGISTRY_FULL);
        }
        st.stackFile = TracerFile(rec, ModuleName, rec.gridext);
        if (config.startStateMode == 1) {
            gridstack s = nullptr;
            const int levels = ReadStack(st.stackFile, &s, false);
            NoteStateInputFile(InputPath(st.stackFile));  // written again at the end of the run
            ownedStacks.push_back({s, firstRow, lastRow});
            if (levels != n) {
                *msg << "FATAL: wrong number of levels in stack " << st.stackFile << " (there are " << levels
                     << " levels, it must be " << n << "[end-entry]";
                throw 13;
            }
            st.stack = s;
        } else {
            st.stack = NewStack(nodata);
            for (int r = firstRow; r <= lastRow; ++r)
                for (int cc = 1; cc <= ncols; ++cc) {
                    if (!InRegion(r, cc)) continue;
                    const soiltyperecord& soil = *SoilAt(r, cc);
                    const int p = std::clamp(static_cast<int>(groundwaterLevel[r][cc]), 1, n);
                    double* v = st.stack[r][cc];
                    v[0] = 0;  // no tracer in the surface water
                    for (int k = 1; k <= n; ++k) {
                        const double c0 = k < p ? rec.soilini : rec.gwini;
                        v[k] = st.concentration
                                   ? c0
                                   : theta[r][cc][k] * 1000 * soil.thickness[static_cast<size_t>(k)] * c0;
                    }
                }
        }
        st.grid = NewGrid(0);
        char id[160];
        std::snprintf(id, sizeof id, "concstor_tracer_%d_%s", t, ModuleName);
        Register(st.stackFile, st.grid, st.stack, n, id, rec.gridcode);
        // The tracer's gridcode is its grids' writecode: where it writes their end state
        // (monthly or yearly maps, ".filled"), the stack's end state is written as well.
        SetStackEndAsGrid(OwnIndex(id));
        ts.storageGrid = st.grid;

        std::snprintf(id, sizeof id, "concflux_tracer_%d_SiltingUpModel", t);
        if (int i = GetGridIndex(id, true)) st.silting = Entry(i).grid;
        // With the silting-up model, its grid of the standing water exists already; the
        // soil keeps its values of the end of a step, which that model changes.
        std::snprintf(id, sizeof id, "concstor_tracer_%d_SiltingUpModel", t);
        if (int i = GetGridIndex(id, true); i && standingAtStepEnd) {
            st.standing = Entry(i).grid;
            st.standingKept = NewGrid(0, true, false);
            for (int r = firstRow; r <= lastRow; ++r)
                if (st.standing[r])
                    for (int cc = 1; cc <= ncols; ++cc) st.standingKept[r][cc] = st.standing[r][cc];
        }
        if (groundwaterCoupled) {
            std::snprintf(id, sizeof id, "concstor_tracer_%d_layer_1_%s", t, "groundwater_flow");
            if (int i = GetGridIndex(id, true)) {
                st.groundwater = Entry(i).grid;
                // Read from the previous run's grid, the aquifer's concentration is state of
                // its own (mixed after the soil's step) and keeps its value at the start.
                st.groundwaterRead = WasReadAsInput(Entry(i).fileName);
            }
            std::snprintf(id, sizeof id, "gw_tracer_exchange_%d", t);
            if (int i = GetGridIndex(id, true)) st.groundwaterExchange = Entry(i).grid;
        }

        if (heat.on() && snowSetup.on() && !st.concentration) {
            std::snprintf(id, sizeof id, "concstor_tracer_%d_%s", t, "snow_model");
            if (int i = GetGridIndex(id, true)) st.packStore = Entry(i).grid;
        }

        st.directConc = NewGrid(0);
        std::snprintf(id, sizeof id, "_CONC_QD_%i_", t);
        Register(id, st.directConc, nullptr, 0, id, 0);
        st.interflowConc = NewGrid(0);
        std::snprintf(id, sizeof id, "_CONC_QI_%i_", t);
        Register(id, st.interflowConc, nullptr, 0, id, 0);
        st.baseflowLoad = NewGrid(0);
        if (irrigation) {
            st.pumped = NewGrid(0);
            std::snprintf(id, sizeof id, "concstor_tracer_%d_pumped_groundwater", t);
            Register(id, st.pumped, nullptr, 0, id, 0);
        }
    }
}

void unsatzonmodellklasse::UpdatePumpedConcentrations() {
    const int n = layerCount;
    for (int t = 1; t <= tracerCount; ++t) {
        soiltracer& st = soilTracers[static_cast<size_t>(t)];
        if (!st.pumped) continue;
        const double maxConc = tracerTable[t].max_conc;
        ParallelRows(firstRow, lastRow, ncols, [&](int r) {
            for (int c = 1; c <= ncols; ++c) {
                if (!InRegion(r, c)) continue;
                if (st.groundwater && st.groundwater[r]) {
                    st.pumped[r][c] = st.groundwater[r][c];
                    continue;
                }
                // The saturated zone (groundwater layer down) holds one concentration.
                const int p = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, n);
                double cp = LayerConcentration(st.concentration, st.stack[r][c][p], theta[r][c][p],
                                               SoilAt(r, c)->thickness[static_cast<size_t>(p)]);
                if (!st.concentration && maxConc > 0 && cp > maxConc) cp = maxConc;
                st.pumped[r][c] = cp;
            }
        });
    }
}

double unsatzonmodellklasse::TopLayerConcentration(const soiltracer& st, int r, int c) const {
    const double v = st.stack[r][c][1], th = theta[r][c][1];
    return st.concentration ? v : th > 1e-4 ? v / (th * 1000 * SoilAt(r, c)->thickness[1]) : 99999;
}

void unsatzonmodellklasse::SetTracerStartValues() {
    const int n = layerCount, Z = soilZones.count;
    for (int t = 1; t <= tracerCount; ++t) {
        soiltracer& st = soilTracers[static_cast<size_t>(t)];
        const tracerrecord& rec = tracerTable[t];
        std::vector<double> num(static_cast<size_t>(Z) + 1, 0.0), den(static_cast<size_t>(Z) + 1, 0.0);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (!InRegion(r, c)) continue;
                const soiltyperecord& soil = *SoilAt(r, c);
                const int p = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, n);
                double cp = LayerConcentration(st.concentration, st.stack[r][c][p], theta[r][c][p],
                                               soil.thickness[static_cast<size_t>(p)]);
                if (!st.concentration && rec.max_conc > 0 && cp > rec.max_conc) cp = rec.max_conc;
                // A restart continues with the grid as the previous run's last step left it
                // (the top layer's concentration, which irrigation from groundwater reads).
                st.grid[r][c] = config.startStateMode == 1 ? TopLayerConcentration(st, r, c) : cp;
                if (st.groundwater && st.groundwater[r] && !st.groundwaterRead) st.groundwater[r][c] = cp;
                const size_t i = static_cast<size_t>(soilZones.IndexOfCode(static_cast<long>(soilZoneGrid[r][c])));
                const double a = RelCellArea && RelCellArea[r] ? RelCellArea[r][c] : 1.0;
                num[i] += a * baseflow[r][c] * cp;
                den[i] += a * baseflow[r][c];
            }
        for (int i = 1; i <= Z; ++i)
            exchange.Qg.at(t, i) = den[static_cast<size_t>(i)] > 0 ? num[static_cast<size_t>(i)] / den[static_cast<size_t>(i)] : 0;
    }
    UpdatePumpedConcentrations();
}

void unsatzonmodellklasse::LoadTracerColumn(soilcolumn::TracerColumn& tc, int r, int c) const {
    const int n = layerCount;
    tc.groundwater = groundwaterCoupled;
    tc.aquiferThickness_m = aquiferThickness && aquiferThickness[r] ? aquiferThickness[r][c] : 0.0;
    for (int t = 0; t < tc.T; ++t) {
        const soiltracer& st = soilTracers[static_cast<size_t>(t) + 1];
        std::copy(st.stack[r][c], st.stack[r][c] + n + 1, tc.value(t));
        tc.inflowConc[t] = st.inflow[r] ? st.inflow[r][c] : 0.0;
        tc.siltingConc[t] = st.silting && st.silting[r] ? st.silting[r][c] : 0.0;
        tc.gwConc[t] = st.groundwater && st.groundwater[r] ? st.groundwater[r][c] : 0.0;
        tc.riverConc[t] = 0;
        // The first sub-step offers what stood at the end of the last step, later ones
        // what surface routing left in the sub-step before.
        const gridmatrix standing = currentSubstep == 1 && st.standingKept ? st.standingKept : st.standing;
        double v = standing && r >= 1 && standing[r] ? standing[r][c] : 0.0;
        // The silting-up model's grid holds a tracer carried as a mass as an amount
        // (concentration x mm of the standing water): the concentration is per that water.
        if (st.standingKept && !st.concentration && r >= 1) {
            const gridmatrix water = currentSubstep == 1 ? standingAtStepEnd : surfaceStorage;
            const double w = water && water[r] ? water[r][c] : 0.0;
            v = w > 0 ? v / w : 0.0;
        }
        // The water that stood through the last step's end decays over the step it
        // stands now, as the silting-up model decays its store: surface routing, which
        // leaves that model's store the decay, moves it on through the sub-steps undecayed.
        if (currentSubstep == 1 && st.standingKept) v *= st.standingStepDecay;
        tc.standingConc[t] = v;
    }
}

void unsatzonmodellklasse::BindStandingWaterTracers() {
    // Surface routing registers the grid at its own tracer set-up, after this module's.
    if (!surfaceRoutingActive) return;
    for (int t = 1; t <= tracerCount; ++t) {
        soiltracer& st = soilTracers[static_cast<size_t>(t)];
        if (st.standing) continue;
        char id[96];
        std::snprintf(id, sizeof id, "concstor_tracer_%d_SiltingUpModel", t);
        if (int i = GetGridIndex(id, true)) st.standing = Entry(i).grid;
    }
}

void unsatzonmodellklasse::AddTracerRecords(int r, int c, int zi, size_t zone, double H, double rel) {
    const size_t Z = static_cast<size_t>(zi);
    for (int t = 1; t <= tracerCount; ++t) {
        soiltracer& st = soilTracers[static_cast<size_t>(t)];
        // Concentration kind: the grids hold flow-weighted concentrations; amount kind:
        // amounts. Either way the zone sums hold tracer x flow, the weights the flow.
        struct kind {
            flowzone& z;
            double value, water;
        };
        const kind kinds[] = {{st.zonesQD.basins[Z][zone], st.directConc[r][c], directflow[r][c]},
                              {st.zonesQI.basins[Z][zone], st.interflowConc[r][c], interflow[r][c]}};
        for (const kind& k : kinds) {
            k.z.sx += H * rel * (st.concentration ? k.value * k.water : k.value);
            k.z.n += k.water * H;
            k.z.RelCellSum += rel * k.water * H;
        }
        double q = groundwaterCoupled ? riverExfiltration[r][c] : baseflow[r][c];
        if (groundwaterCoupled && !(q > 0)) continue;
        double load = st.baseflowLoad[r][c];
        if (!groundwaterCoupled && st.pumped) {
            // The column pumped the sub-step's share of the groundwater irrigation with its
            // baseflow; that water and the tracer irrigation gave it leave the baseflow,
            // as the sub-basin's baseflow gives up the water.
            const double pumping = GroundwaterIrrigation(r, c) / GetSubsteps();
            q -= pumping;
            load -= pumping * st.pumped[r][c];
        }
        zonerecord& b = st.baseflowRecord[Z];
        b.cellCount += rel * H * load;
        b.weightSum += H * q;
        b.weightSum2 += rel * H * q;
    }
}

void unsatzonmodellklasse::RecordTracerDetails() {
    const int n = layerCount, cr = config.controlRow, cc = config.controlColumn;
    const soiltyperecord& soil = *SoilAt(cr, cc);
    for (int t = 1; t <= tracerCount; ++t) {
        const soiltracer& st = soilTracers[static_cast<size_t>(t)];
        detailbuffer& b = tracerDetails[static_cast<size_t>(t)];
        if (b.held < b.capacity) {
            const size_t i = static_cast<size_t>(b.held++);
            for (int d = 0; d < 4; ++d) b.dates[4 * i + static_cast<size_t>(d)] = stepDate[3 - d];
            double* v = &b.values[i * static_cast<size_t>(b.valuesPerRecord)];
            v[0] = 0;
            for (int k = 1; k <= n; ++k) {
                const double th = theta[cr][cc][k], value = st.stack[cr][cc][k];
                v[k] = st.concentration ? value
                       : th > 1e-5      ? value / (soil.thickness[static_cast<size_t>(k)] * 1000 * th)
                                        : 1e9;
            }
        }
        if (b.held >= b.capacity) WriteDetailBuffer(b, 1, 0);
    }
}

void unsatzonmodellklasse::DecayZoneTracers() {
    // What the travel-time zones hold decays by a sub-step before the sub-step's runoff
    // joins it: the runoff of sub-step j reaches the storages at the step's end decayed
    // by the sub-steps after it, and a zone k holds its tracer k - 1 steps more.
    for (int t = 1; t <= tracerCount; ++t) {
        soiltracer& st = soilTracers[static_cast<size_t>(t)];
        if (st.substepDecay == 1) continue;
        for (runoffzones* kind : {&st.zonesQD, &st.zonesQI})
            for (std::vector<flowzone>& zones : kind->basins) runoff::DecayZones(zones, st.substepDecay);
    }
}

void unsatzonmodellklasse::BeginTracerStep() {
    for (int t = 1; t <= tracerCount; ++t) {
        soiltracer& st = soilTracers[static_cast<size_t>(t)];
        for (runoffzones* kind : {&st.zonesQD, &st.zonesQI})
            for (int i = 1; i <= soilZones.count && static_cast<size_t>(i) < kind->basins.size(); ++i)
                runoff::ShiftZones(kind->basins[static_cast<size_t>(i)], static_cast<int>(maxzeit[static_cast<size_t>(i)]));
        std::fill(st.baseflowRecord.begin(), st.baseflowRecord.end(), zonerecord{});
        if (tracerStates[static_cast<size_t>(t)].statistic) tracerStates[static_cast<size_t>(t)].statistic->ResetStep();
    }
}

void unsatzonmodellklasse::FinishTracerStep(const std::vector<double>& oldQD, const std::vector<double>& oldQI) {
    const int Z = soilZones.count;
    const long y = stepDate[3], mo = stepDate[2], d = stepDate[1], h = stepDate[0];
    for (int t = 1; t <= tracerCount; ++t) {
        soiltracer& st = soilTracers[static_cast<size_t>(t)];
        tracerstate& ts = tracerStates[static_cast<size_t>(t)];
        if (processRank == 0)
            for (int i = 1; i <= Z; ++i) {
                const size_t I = static_cast<size_t>(i);
                // Zone 1 into the two storages: the tracer follows its water.
                struct kind {
                    pertracerarray &in, &out;
                    const flowzone& zone1;
                    double a, old;
                };
                const kind kinds[] = {
                    {exchange.QDin, exchange.QD, st.zonesQD.basins[I][1],
                     runoff::RecessionFactor(timeInterval, subbasins.kelsqd[I], surfaceRoutingActive), oldQD[I]},
                    {exchange.QIin, exchange.QI, st.zonesQI.basins[I][1],
                     runoff::RecessionFactor(timeInterval, subbasins.kelsqi[I], surfaceRoutingActive), oldQI[I]}};
                for (const kind& k : kinds) {
                    k.in.at(t, i) = runoff::ZoneOutflow(k.zone1);
                    k.out.at(t, i) = runoff::StorageTracer(k.in.at(0, i), k.in.at(t, i), k.old, k.out.at(t, i), k.a,
                                                           st.standingStepDecay, k.out.at(0, i));
                }
                const zonerecord& b = st.baseflowRecord[I];
                exchange.QBb.at(t, i) = b.weightSum2 > 0 ? b.cellCount / b.weightSum2 : 0.0;
                // The total runoff holds the glacier runoff the snow model put in, whose
                // water (the glaciers' snow, firn and ice) holds no tracer.
                const double q0 = exchange.Qg.at(0, i);
                exchange.Qg.at(t, i) = q0 > 0 ? (exchange.QBb.at(t, i) * exchange.QBb.at(0, i) +
                                                 exchange.QI.at(t, i) * exchange.QI.at(0, i) +
                                                 exchange.QD.at(t, i) * exchange.QD.at(0, i)) /
                                                    q0
                                              : 0.0;
                if (I < ts.zoneAccumulators.size()) {
                    zonerecord& z = ts.zoneAccumulators[I];
                    z.weightSum = z.weightSum2 = 1;
                    z.cellCount = exchange.Qg.at(t, i);
                }
            }
        // Layer-1 concentration into the tracer's grid, then the stack output.
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                if (InRegion(r, c)) st.grid[r][c] = TopLayerConcentration(st, r, c);
        if (int i = OwnIndex(std::string("concstor_tracer_") + std::to_string(t) + "_" + ModuleName)) WriteOutputStack(i);
        if (ts.statistic) ts.statistic->CloseStep(y, mo, d, h);
    }
}

void unsatzonmodellklasse::FlushTracerBuffers() {
    if (controlCellActive)
        for (int t = 1; t <= tracerCount && static_cast<size_t>(t) < tracerDetails.size(); ++t)
            WriteDetailBuffer(tracerDetails[static_cast<size_t>(t)], 1, 0);
    for (size_t t = 1; t < tracerStates.size(); ++t)
        if (tracerStates[t].statistic) tracerStates[t].statistic->FlushBuffer();
}

void unsatzonmodellklasse::ReleaseTracers() {
    if (!flowControl) return;
    int firstError = 0;
    if (controlCellActive && initialized == 1)
        for (size_t t = 1; t < tracerDetails.size(); ++t) {
            try {
                WriteDetailBuffer(tracerDetails[t], 1, 0);
            } catch (int code) {
                if (!firstError) firstError = code;
            }
        }
    for (size_t t = 1; t < tracerStates.size(); ++t) {
        tracerstate& ts = tracerStates[t];
        if (ts.statistic) FinishStatistic(ts.statistic, firstError);
        ts.storageGrid = nullptr;
    }
    // Stacks and grids belong to the module's own memory, freed with it.
    tracerStates.clear();
    soilTracers.clear();
    tracerDetails.clear();
    std::vector<soilcolumn::TracerColumn>().swap(tracerColumns);
    if (firstError) throw firstError;
}
