// Groundwater balances and tracer mixing per layer and sub-step, the control-point
// file, the tracer set-up and release, and the step-boundary operations.
#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "framework/parallel_rows.h"
#include "framework/sigint_guard.h"
#include "lateral/aquifer_mixing.h"
#include "lateral/groundwater_module.h"
#include "framework/gridfile_io.h"
#include "framework/output_files.h"

namespace {
constexpr long kControlBufferBytes = 2097152;
constexpr double kControlOutside = -8888;
}  // namespace

void gwflowclass::GroundwaterBalanceCells(int k, int r, double dt, zonerecord* const* partial) {
    const gwlayer& L = layers[static_cast<size_t>(k)];
    const int n = config.layers;
    const gridmatrix S1 = layers[1].storage;
    const gridmatrix up = k > 1 ? layers[static_cast<size_t>(k) - 1].leakage : nullptr;
    const gridmatrix down = k < n ? L.leakage : nullptr;
    const int tracerN = static_cast<int>(tracers.size()) - 1;
    const gridmatrix h = L.head;
    // After a limited draw: the faces carry the solved heads' flows times the
    // share that passed; the heads hold the storage change of the flows that passed.
    const bool limited = L.drawLimited;
    const gridmatrix hf = limited ? L.faceHead : h;
    auto passX = [&](int rr, int cc) { return limited ? L.faceX[rr][cc] : 1.0; };
    auto passY = [&](int rr, int cc) { return limited ? L.faceY[rr][cc] : 1.0; };
    for (int c = RowFirst(r); c <= RowLast(r); ++c) {
        if (!Computed(r, c)) continue;
        if (GlacierFraction(r, c) >= 1) {
            L.balance[r][c] = 0;
            if (k == 1)
                for (size_t j = 1; j < tracers.size(); ++j) tracers[j].exchange[r][c] = tracers[j].boundary[r][c] = 0;
            continue;
        }
        const double dx = Dx(r, c), dy = Dy(r, c), A = dx * dy;
        const double hs = L.headStart[r][c], top = L.top[r][c], hc = h[r][c], hfc = hf[r][c];
        const double b = hs < top ? L.thickness[r][c] + (hs - top) : L.thickness[r][c];
        const double V = S1[r][c] * A * std::max(b, 0.0);  // mobile volume [m3]
        const bool hasN = r > 1 && HasZone(r - 1, c) && L.flowY[r - 1][c] != nodata;
        const bool hasE = c < ncols && HasZone(r, c + 1) && L.flowX[r][c] != nodata;
        const bool hasS = r < nrows && HasZone(r + 1, c) && L.flowY[r][c] != nodata;
        const bool hasW = c > 1 && HasZone(r, c - 1) && L.flowX[r][c - 1] != nodata;
        const double vN = hasN ? (hf[r - 1][c] - hfc) / dy * L.ty[r - 1][c] * dx * dt * passY(r - 1, c) : 0.0;
        const double vE = hasE ? (hf[r][c + 1] - hfc) / dx * L.tx[r][c] * dy * dt * passX(r, c) : 0.0;
        const double vS = hasS ? (hf[r + 1][c] - hfc) / dy * L.ty[r][c] * dx * dt * passY(r, c) : 0.0;
        const double vW = hasW ? (hf[r][c - 1] - hfc) / dx * L.tx[r][c - 1] * dy * dt * passX(r, c - 1) : 0.0;
        const double vUp = up ? -up[r][c] * A * dt : 0.0;
        const double vDown = down ? down[r][c] * A * dt : 0.0;
        const double W = V + vN + vE + vS + vW + vUp + vDown;
        const double vf[6] = {vN, vE, vS, vW, vUp, vDown};
        // The fixed flux (wells, recharge) counts as inflow.
        const double q = L.fixQApplied[r][c] > nodata ? L.fixQApplied[r][c] : 0.0;
        // Storage change with the coefficient the solver stored with (S[1] in an unconfined
        // cell of the relaxation), so that a conserving solution shows 0.
        L.balance[r][c] = ((hc - hs) * SolverStorage(k, r, c) - (W - V + q * A * dt) / A) * 1000.0;

        if (tracerN <= 0) continue;
        const double w = RelCellArea && RelCellArea[r] ? RelCellArea[r][c] : 1.0;
        const int zone = soilZones.IndexOfCode(static_cast<long>(std::floor(zoneGrid[r][c] + 0.5)));
        if (k == 1) {
            // Layer 1 is the soil's saturated zone: the soil holds its tracer, at the
            // concentration the layer's grid holds (the soil's, written every sub-step).
            // Each face's water carries the concentration of the cell it leaves; the
            // volume of a face is computed once, by the cell west or north of it, so
            // what one column gives is what its neighbour receives.
            const double fE = vE, fS = vS;
            const double fW =
                hasW ? (hf[r][c - 1] - hfc) / Dx(r, c - 1) * L.tx[r][c - 1] * Dy(r, c - 1) * dt * passX(r, c - 1) : 0.0;
            const double fN =
                hasN ? (hf[r - 1][c] - hfc) / Dy(r - 1, c) * L.ty[r - 1][c] * Dx(r - 1, c) * dt * passY(r - 1, c) : 0.0;
            const bool fixedHead = L.fixH[r][c] != nodata;
            for (int j = 1; j <= tracerN; ++j) {
                gwtracer& t = tracers[j];
                const gridmatrix C = t.conc[1];
                const double own = C[r][c];
                auto carried = [&](double v, double from) { return v * (v > 0 ? from : own); };
                double mass = 0;  // [m3 x unit]
                if (hasN) mass += carried(fN, C[r - 1][c]);
                if (hasE) mass += carried(fE, C[r][c + 1]);
                if (hasS) mass += carried(fS, C[r + 1][c]);
                if (hasW) mass += carried(fW, C[r][c - 1]);
                if (down) mass += carried(vDown, t.conc[2][r][c]);
                // A fixed flux brings or takes water at the cell's concentration.
                const double fixed = q * A * dt * own;
                const double mm = 1000.0 / A;
                // A fixed head takes what flows in and gives what flows out from outside
                // the model; the column exchanges with it only what its own table change
                // hands over ("baseflow", 0 where the relaxation holds the start head at
                // the fixed head), at the cell's concentration.
                const double column = fixedHead ? (hc - hs) * S1[r][c] * A * own : mass + fixed;
                t.exchange[r][c] = column * mm;
                t.boundary[r][c] = (column - mass) * mm;
                t.mix[r][c] = own;
                zonalstatistic* st = t.statistics[1].get();
                if (st && st->IsOn()) st->AddValueTo(partial[j], r, c, zone, own, w);
            }
            continue;
        }
        for (int j = 1; j <= tracerN; ++j) {
            gwtracer& t = tracers[j];
            const gridmatrix C = t.conc[k];
            const double own = C[r][c];
            // The six exchanges and the concentration each carries (the upwind cell's).
            double cf[6] = {own, own, own, own, own, own};
            if (hasN) cf[0] = L.flowY[r - 1][c] > 0 ? C[r - 1][c] : own;
            if (c < ncols) {
                const double qx = L.flowX[r][c];
                cf[1] = qx > 0 ? own : (qx > nodata ? C[r][c + 1] : 0.0);
            }
            if (r < nrows) {
                const double qy = L.flowY[r][c];
                cf[2] = qy > 0 ? own : (qy > nodata ? C[r + 1][c] : 0.0);
            }
            if (c > 1) {
                const double qw = L.flowX[r][c - 1];
                cf[3] = qw > 0 ? C[r][c - 1] : (qw > nodata ? own : 0.0);
            }
            if (up) cf[4] = up[r][c] < 0 ? t.conc[k - 1][r][c] : own;
            if (down) cf[5] = down[r][c] < 0 ? own : t.conc[k + 1][r][c];
            // W = 0 (a dry cell without exchange) gives 0. W < 0: the cell's outflows
            // exceed the water it held (layer 1 under a head the soil holds high, which
            // the soil column fills again); it keeps the concentration they carried.
            const double X = aquifermix::MixCell(V, vf, cf, 6, own);
            t.mix[r][c] = X;
            zonalstatistic* st = t.statistics[k].get();
            if (st && st->IsOn()) st->AddValueTo(partial[j], r, c, zone, X, w);
        }
    }
}

void gwflowclass::AddExchangeStatistics() {
    // The exchange grid holds what the soil took up in the sub-step just run (written by
    // the sub-step before; 0 before the first): counted before it is written anew.
    // Sub-step amounts count substeps times, so that the mean over the sub-steps of a
    // step is the step's sum.
    const double S = substeps > 0 ? substeps : 1;
    for (size_t j = 1; j < tracers.size(); ++j) {
        gwtracer& t = tracers[j];
        if (!t.exchangeStatistic || !t.exchangeStatistic->IsOn()) continue;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (!Computed(r, c)) continue;
                const int zone = soilZones.IndexOfCode(static_cast<long>(std::floor(zoneGrid[r][c] + 0.5)));
                t.exchangeStatistic->AddValue(r, c, zone, t.exchange[r][c] * S, 1.0);
            }
    }
}

void gwflowclass::CreateBalanceStatistics() {
    const struct {
        gwbalancestatistic* s;
        const std::string* name;
        int code;
        const char* title;
        const char* key;
    } items[] = {
        {&boundaryStatistic, &config.boundaryStatName, config.boundaryStatCode,
         "groundwater exchanged with outside at fixed heads and fixed fluxes [mm per Zone, positive into the "
         "aquifers] ",
         "boundaryStatistics"},
        {&storageStatistic, &config.storageStatName, config.storageStatCode,
         "change of the groundwater held apart from the soil column [mm per Zone] ", "storageStatistics"},
    };
    for (const auto& it : items) {
        if (it.code <= 1000 || it.name->empty()) continue;
        gwbalancestatistic& b = *it.s;
        b.zones = soilZones.records;
        b.zones.resize(static_cast<size_t>(soilZones.count) + 1);
        b.fileName = *it.name;
        int statError = 0;
        b.statistic = std::make_unique<zonalstatistic>(
            &statError, msg, descriptors, descriptorCount, RelCellArea, nrows, ncols, b.zones.data(), soilZones.count,
            it.code, 99, b.fileName, outputDirectory.empty() ? nullptr : outputDirectory.c_str(), outputListCount,
            outputListCodes.empty() ? nullptr : outputListCodes.data());
        if (statError != 0) throw statError;
        b.statistic->SetOwner(std::string(it.key) + " in [groundwater_tuning]");
        b.statistic->WriteHeader(it.title, ModuleName, descriptors, descriptorCount);
    }
    if (storageStatistic.On())
        handedMm.assign(static_cast<size_t>(nrows + 1) * static_cast<size_t>(ncols + 1), 0.0);
}

void gwflowclass::AddBalanceStatistics(double dt) {
    const bool boundaryOn = boundaryStatistic.On(), storageOn = storageStatistic.On();
    if (!boundaryOn && !storageOn) return;
    const int n = config.layers;
    // Sub-step amounts count substeps times, so that the mean over the sub-steps of a
    // step is the step's sum.
    const double S = substeps > 0 ? substeps : 1;
    const size_t zoneSlots = static_cast<size_t>(soilZones.count) + 1;
    constexpr int kBlockRows = 16;
    const int blocks = std::max((lastRow - firstRow + 1 + kBlockRows - 1) / kBlockRows, 0);
    for (gwbalancestatistic* b : {&boundaryStatistic, &storageStatistic})
        if (b->On()) b->blocks.assign(zoneSlots * static_cast<size_t>(blocks), zonerecord{});
    const size_t width = static_cast<size_t>(ncols) + 1;
    ParallelRows(0, blocks - 1, RowWork() * kBlockRows, [&](int blk) {
        zonerecord* pb = boundaryOn ? boundaryStatistic.blocks.data() + zoneSlots * blk : nullptr;
        zonerecord* ps = storageOn ? storageStatistic.blocks.data() + zoneSlots * blk : nullptr;
        const int r0 = firstRow + blk * kBlockRows, r1 = std::min(lastRow, r0 + kBlockRows - 1);
        for (int r = r0; r <= r1; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                if (!Computed(r, c)) continue;
                const int zone = soilZones.IndexOfCode(static_cast<long>(std::floor(zoneGrid[r][c] + 0.5)));
                const bool active = GlacierFraction(r, c) < 1;
                double boundary = 0, stored = 0;
                for (int k = 1; k <= n && active; ++k) {
                    const gwlayer& L = layers[static_cast<size_t>(k)];
                    const double q = L.fixQApplied[r][c] > nodata ? L.fixQApplied[r][c] * dt * 1000.0 : 0.0;
                    if (L.fixH[r][c] != nodata) {
                        // A fixed head takes what flows in (its balance) and passes its
                        // fixed flux on.
                        boundary += L.balance[r][c] + q;
                        continue;
                    }
                    boundary += q;
                    if (k > 1)
                        stored += (L.head[r][c] - L.headStart[r][c]) * SolverStorage(k, r, c) * 1000.0;
                }
                if (ps) {
                    // Layer 1 is the soil's saturated zone: its change reaches the soil one
                    // sub-step later, so the exchange handed over and not yet taken up
                    // is water the soil still holds.
                    double& handed = handedMm[static_cast<size_t>(r) * width + static_cast<size_t>(c)];
                    const double now = active ? baseflow[r][c] * dt * 1000.0 : 0.0;
                    stored -= now - handed;
                    handed = now;
                    storageStatistic.statistic->AddValueTo(ps, r, c, zone, stored * S, 1.0);
                }
                if (pb) boundaryStatistic.statistic->AddValueTo(pb, r, c, zone, boundary * S, 1.0);
            }
    });
    for (gwbalancestatistic* b : {&boundaryStatistic, &storageStatistic})
        if (b->On())
            for (int blk = 0; blk < blocks; ++blk) b->statistic->AddRecords(b->blocks.data() + zoneSlots * blk);
}

void gwflowclass::CreateControlPointFile() {
    const int row = config.controlRow, col = config.controlColumn;
    if (row <= 0) return;
    // A cell the groundwater model does not compute has no fluxes to write (as the soil
    // model's control cell on such a cell): said, not left to an empty or missing file.
    const bool onGrid = row <= nrows && col >= 1 && col <= ncols;
    if (onGrid && (!zoneGrid || !zoneGrid[row] || zoneGrid[row][col] == nodata)) {
        *msg << "WARNING: " << config.controlCellSource << ": the control cell (row " << row << ", column " << col
             << ") of [" << ModuleName
             << "] is a nodata cell of the zone grid, which the groundwater model does not compute; its control "
                "point file "
             << config.controlFile << " is not written" << "[end-entry]";
        return;
    }
    if (row < firstRow || row > lastRow || !InRegion(row, col)) return;
    const int n = config.layers;
    controlCapacity = std::max(1L, kControlBufferBytes / (48L * n + 40));
    controlDates.assign(static_cast<size_t>(4 * controlCapacity), 0);
    controlValues.assign(static_cast<size_t>(6 * n) * static_cast<size_t>(controlCapacity), 0.0);
    controlRows = 0;
    ClaimOutputFile(config.controlFile, "groundwater detail file",
                    "the control point file of [" + std::string(ModuleName) + "]", msg);
    std::string head = "YY\tMM\tDD\tHH\tcontrol_point_fluxes[" + std::to_string(row) + "][" + std::to_string(col) + "]";
    for (int k = 1; k <= n; ++k) {
        const std::string l = "[lr: " + std::to_string(k) + ", ";
        head += l + "1]\t" + l + "2]\t" + l + "3]\t" + l + "4]\t" + l + "up]\t" + l + "down]\t";
    }
    head += "\n";
    FILE* f = OpenOutputFile(config.controlFile, "wt", "groundwater detail file", msg);
    const std::string failure = f ? WriteAndClose(f, head) : SystemReason(errno);
    if (!f || !failure.empty()) {
        *msg << "FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"
             << failure << "[end-entry]";
        throw 62;
    }
    controlActive = true;
}

void gwflowclass::WriteControlPointFluxes() {
    if (controlRows == 0) return;
    SigintGuard sigint(SigintGuard::Rearm);
    const int n = config.layers;
    *msg << "write " << config.controlFile;
    FILE* f = OpenOutputFile(config.controlFile, "a+", "groundwater detail file", msg);
    if (!f) {
        const int error = errno;
        *msg << "[end-entry]";
        *msg << "FATAL: error opening file " << config.controlFile << SystemReason(error) << "[end-entry]";
        throw 65;
    }
    std::string text;
    char buf[64];
    for (long i = 0; i < controlRows; ++i) {
        const long* d = controlDates.data() + 4 * i;
        std::snprintf(buf, sizeof buf, "%ld\t%ld\t%ld\t%ld", d[0], d[1], d[2], d[3]);
        text += buf;
        const double* v = controlValues.data() + static_cast<size_t>(6 * n) * static_cast<size_t>(i);
        for (int j = 0; j < 6 * n; ++j) {
            std::snprintf(buf, sizeof buf, "\t%g", v[j]);
            text += buf;
        }
        text += "\n";
    }
    const std::string failure = WriteAndClose(f, text);
    if (!failure.empty()) {
        *msg << "[end-entry]";
        *msg << "FATAL: error writing file " << config.controlFile << failure << "[end-entry]";
        throw 65;
    }
    *msg << "(" << (48L * n + 40) * controlRows << " of " << kControlBufferBytes << " buffer-bytes)"
         << "[end-entry]";
    controlRows = 0;
}

void gwflowclass::InitTracers(int* error, int count, tracerrecord* table, statisticdescriptor* descr,
                              int descrCount) {
    int code = 0;
    try {
        if (flowControl == 0 || count < 1) {
            if (error) *error = 0;
            return;
        }
        if (!table) throw static_cast<int>(ERR_OTHER_EXCEPTION);
        tracerCount = count;
        tracerTable = table;
        const int n = config.layers;
        const size_t n1 = static_cast<size_t>(n) + 1;
        tracers.clear();
        tracers.resize(static_cast<size_t>(count) + 1);
        blockRecords.assign(static_cast<size_t>(count) + 1, {});
        const double dtDays = timeInterval / (substeps > 0 ? substeps : 1) / 60.0 / 24.0;
        int lastEntry = 0;
        for (int j = 1; j <= count; ++j) {
            tracerrecord& tr = table[j];
            gwtracer& t = tracers[static_cast<size_t>(j)];
            t.conc.assign(n1, nullptr);
            t.concIndex.assign(n1, 0);
            t.gridNames.assign(n1, {});
            t.statNames.assign(n1, {});
            t.accumulators.assign(n1, {});
            t.statistics.resize(n1);
            for (int m = 1; m <= n; ++m) {
                if (tr.radioactive == 1) {
                    t.radioactive = true;
                    t.decayFactor = std::exp(-dtDays / (1.442695041111 * tr.half_time));
                    tr.decayFactor = t.decayFactor;
                }
                std::vector<zonerecord>& acc = t.accumulators[m];
                acc = soilZones.records;
                acc.resize(static_cast<size_t>(soilZones.count) + 1);
                char name[1400];
                std::snprintf(name, sizeof name, "%s%.3s%.4s%.1d.%s", tr.path.c_str(), tr.name.c_str(), ModuleName,
                              m, tr.statext.c_str());
                t.statNames[m] = name;
                int statError = 0;
                t.statistics[m] = std::make_unique<zonalstatistic>(
                    &statError, msg, descr, descrCount, nullptr, nrows, ncols, acc.data(), soilZones.count,
                    tr.statcode, 99, t.statNames[m], outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
                    outputListCount, outputListCodes.empty() ? nullptr : outputListCodes.data());
                if (statError != 0) throw statError;
                char title[600];
                std::snprintf(title, sizeof title, "tracer concentration for tracer %d in layer %d (%s) ", j, m,
                              tr.name.c_str());
                t.statistics[m]->WriteHeader(title, ModuleName, descr, descrCount);

                const int index = FirstFreeGridIndex();
                if (index > GRIDTABLE_LAST) {
                    *msg << "FATAL: no free grid left " << GRIDTABLE_LAST + 1 << "[end-entry]";
                    throw static_cast<int>(ERR_REGISTRY_FULL);
                }
                std::snprintf(name, sizeof name, "%s%.3s%.1d%.4s.%s", tr.path.c_str(), tr.name.c_str(), m,
                              ModuleName, tr.gridext.c_str());
                t.gridNames[m] = name;
                char id[300];
                std::snprintf(id, sizeof id, "concstor_tracer_%d_layer_%d_%s", j, m, ModuleName);
                if (config.gridRead == 1) {
                    gridmatrix g = nullptr;
                    ReadGrid(t.gridNames[m], &g, 1, true, true, 0, true, false, false);
                    NoteStateInputFile(InputPath(t.gridNames[m]));  // written again by its gridcode
                    t.conc[m] = g;
                } else {
                    // Every tracer starts at its groundwater concentration: the mixing
                    // weighs each layer's value with the water it moves, and the soil
                    // reads and writes layer 1 as a concentration, whatever the tracer's
                    // kind (an amount here would multiply the tracer by the water it mixes).
                    gridmatrix g = matrix(1, nrows, 1, ncols, nrows);
                    t.conc[m] = g;
                    for (int r = firstRow; r <= lastRow; ++r)
                        for (int c = 1; c <= ncols; ++c) g[r][c] = Computed(r, c) ? tr.gwini : nodata;
                }
                RegisterGrid(index, t.gridNames[m], t.conc[m], nullptr, 0, id, tr.gridcode, 1, nrows);
                t.concIndex[m] = index;
                lastEntry = index;
            }
        }
        for (int j = 1; j <= count; ++j) {
            gwtracer& t = tracers[static_cast<size_t>(j)];
            const int index = NextFreeGridIndex(lastEntry + 1);
            if (index > GRIDTABLE_LAST) {
                *msg << "FATAL: no free grid left " << GRIDTABLE_LAST + 1 << "[end-entry]";
                throw static_cast<int>(ERR_REGISTRY_FULL);
            }
            char id[300];
            std::snprintf(id, sizeof id, "concflux_tracer_%d_%s", j, ModuleName);
            t.mix = matrix(1, nrows, 1, ncols, nrows);
            RegisterGrid(index, id, t.mix, nullptr, 0, id, 0, 1, nrows);
            t.mixIndex = index;
            lastEntry = index;
        }
        for (int j = 1; j <= count; ++j) {
            gwtracer& t = tracers[static_cast<size_t>(j)];
            const tracerrecord& tr = table[j];
            t.exchangeZones = soilZones.records;
            t.exchangeZones.resize(static_cast<size_t>(soilZones.count) + 1);
            char name[1400];
            std::snprintf(name, sizeof name, "%s%.3sexch.%s", tr.path.c_str(), tr.name.c_str(), tr.statext.c_str());
            t.exchangeStatName = name;
            int statError = 0;
            t.exchangeStatistic = std::make_unique<zonalstatistic>(
                &statError, msg, descr, descrCount, RelCellArea, nrows, ncols, t.exchangeZones.data(), soilZones.count,
                tr.statcode, 99, t.exchangeStatName, outputDirectory.empty() ? nullptr : outputDirectory.c_str(),
                outputListCount, outputListCodes.empty() ? nullptr : outputListCodes.data());
            if (statError != 0) throw statError;
            char title[600];
            std::snprintf(title, sizeof title,
                          "tracer %d (%s) groundwater flow brought into the soil columns [amount per Zone, unit x mm, "
                          "positive into the soil] ",
                          j, tr.name.c_str());
            t.exchangeStatistic->WriteHeader(title, ModuleName, descr, descrCount);
            const int index = NextFreeGridIndex(lastEntry + 1);
            if (index > GRIDTABLE_LAST) {
                *msg << "FATAL: no free grid left " << GRIDTABLE_LAST + 1 << "[end-entry]";
                throw static_cast<int>(ERR_REGISTRY_FULL);
            }
            char id[300];
            std::snprintf(id, sizeof id, "gw_tracer_exchange_%d", j);
            // The exchange of the last sub-step is what the soil takes up in its next one:
            // state, written with the tracer's grids and read again with the heads.
            std::snprintf(name, sizeof name, "%s%.3sexch.%s", tr.path.c_str(), tr.name.c_str(), tr.gridext.c_str());
            t.exchangeGridName = name;
            t.boundary = matrix(1, nrows, 1, ncols, nrows);
            const bool stored = config.gridRead == 1 && std::filesystem::exists(InputPath(t.exchangeGridName));
            if (stored) {
                gridmatrix g = nullptr;
                ReadGrid(t.exchangeGridName, &g, 2, true, true, 0.0, true, false, false);
                t.exchange = g;
                NoteStateInputFile(InputPath(t.exchangeGridName));
                CheckExchangeState(t.exchangeGridName, g);
            } else {
                if (config.gridRead == 1)
                    *msg << "WARNING: in modul " << ModuleName << ": no file " << InputPath(t.exchangeGridName)
                         << " (the tracer " << tr.name
                         << " that the layer-1 exchange of the last sub-step hands to the soil, written by this "
                            "version with the tracer's grids): the soil takes up none at the start"
                         << "[end-entry]";
                t.exchange = matrix(1, nrows, 1, ncols, nrows);
            }
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c) {
                    t.boundary[r][c] = 0;
                    if (!stored || !(t.exchange[r][c] > nodata)) t.exchange[r][c] = 0;
                }
            RegisterGrid(index, t.exchangeGridName, t.exchange, nullptr, 0, id, tr.gridcode, 1, nrows);
            SetRestartState(index);  // read again with the heads
            t.exchangeIndex = index;
            lastEntry = index;
        }
    } catch (int c) {
        code = c;
    } catch (const std::bad_alloc&) {
        code = ERR_MEMORY;
    } catch (...) {
        code = ERR_OTHER_EXCEPTION;
    }
    if (error) *error = code;
}

void gwflowclass::CheckExchangeState(const std::string& file, gridmatrix g) {
    // The other start states are judged alike: a hole is filled (with 0), a value that is
    // no number is not a hole; every other value is a tracer amount per cell and sub-step.
    constexpr double kLargestAmount = 1e15;
    if (gridNonFinite.count > 0) {
        *msg << "FATAL: the start state " << InputPath(file) << " holds " << gridNonFinite.count
             << " values that are not finite numbers, the first at row " << gridNonFinite.row << ", column "
             << gridNonFinite.col << "; a state value must be a finite number" << "[end-entry]";
        throw 22;
    }
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            if (!Computed(r, c) || !g[r]) continue;
            const double v = g[r][c];
            if (v == nodata || std::fabs(v) <= kLargestAmount) continue;
            *msg << "FATAL: the start state " << InputPath(file) << " holds " << gridfile::ExactText(v) << " at row "
                 << r << ", column " << c << "; a state value must be a finite number within " << -kLargestAmount
                 << ".." << kLargestAmount << "[end-entry]";
            throw 22;
        }
}

void gwflowclass::ReleaseTracers() {
    if (flowControl == 0 || tracers.size() < 2) return;
    int firstError = 0;
    for (size_t j = 1; j < tracers.size(); ++j) {
        gwtracer& t = tracers[j];
        for (size_t m = 1; m < t.conc.size(); ++m) {
            if (t.conc[m]) free_matrix(t.conc[m], 1, nrows, 1, ncols);
            if (t.concIndex[m]) ReleaseGrid(t.concIndex[m]);
            t.conc[m] = nullptr;
            t.concIndex[m] = 0;
            if (m < t.statistics.size()) FinishStatistic(t.statistics[m], firstError);
        }
        if (t.mix) free_matrix(t.mix, 1, nrows, 1, ncols);
        if (t.mixIndex) ReleaseGrid(t.mixIndex);
        t.mix = nullptr;
        t.mixIndex = 0;
        if (t.exchange) free_matrix(t.exchange, 1, nrows, 1, ncols);
        if (t.boundary) free_matrix(t.boundary, 1, nrows, 1, ncols);
        if (t.exchangeIndex) ReleaseGrid(t.exchangeIndex);
        t.exchange = t.boundary = nullptr;
        t.exchangeIndex = 0;
        FinishStatistic(t.exchangeStatistic, firstError);
    }
    tracers.clear();
    blockRecords.clear();
    if (firstError) throw firstError;
}

void gwflowclass::BeginTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    ++stepCounter;
    tracerSubstep = 0;
    if (omp_in_parallel()) SetDate(hour, day, month, year);
    else teilmodellklasse::RunTimeStep(hour, day, month, year);
    for (gwbalancestatistic* b : {&boundaryStatistic, &storageStatistic})
        if (b->On()) b->statistic->ResetStep();
    for (size_t j = 1; j < tracers.size(); ++j)
        if (tracers[j].exchangeStatistic && tracers[j].exchangeStatistic->IsOn()) tracers[j].exchangeStatistic->ResetStep();
    if (storageStatistic.On() && !handedKnown) {
        // The exchange the soil takes up in its first sub-step: 0 at a fresh start, the
        // state's at a restart.
        handedKnown = true;
        const double dt = SubstepSeconds();
        const size_t width = static_cast<size_t>(ncols) + 1;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = RowFirst(r); c <= RowLast(r); ++c)
                if (Computed(r, c) && GlacierFraction(r, c) < 1)
                    handedMm[static_cast<size_t>(r) * width + static_cast<size_t>(c)] = baseflow[r][c] * dt * 1000.0;
    }
}

void gwflowclass::FinishTimeStep(long, long, long, long) {
    if (flowControl == 0) return;
    // The soil owns "baseflow" and makes its output at the end of its step, before this:
    // a second call in the step would add the step's water to its period sums again (at a
    // period's end writing the period's grid anew with that step alone) and write a dated
    // grid again under a repeat name.
    const timedoutputcall& soilCall = Entry(baseflowIndex).lastGridOutput;
    if (!(soilCall.by && soilCall.by != this && soilCall.step == gridTable->outputStep))
        ProcessGridOutput(baseflowIndex, 1, 0);
    for (int k = 1; k <= config.layers; ++k) {
        const gwlayer& L = layers[static_cast<size_t>(k)];
        for (int i : {0, 1, 6, 7, 8}) ProcessGridOutput(L.index[i], 1, 0);
    }
    for (size_t j = 1; j < tracers.size(); ++j)
        if (tracers[j].exchangeStatistic && tracers[j].exchangeStatistic->IsOn())
            tracers[j].exchangeStatistic->CloseStep(currentDate[3], currentDate[2], currentDate[1], currentDate[0]);
    for (size_t j = 1; j < tracers.size(); ++j)
        ProcessGridOutput(tracers[j].exchangeIndex, 1, 0);
    for (size_t j = 1; j < tracers.size(); ++j)
        for (int k = 1; k <= config.layers; ++k) {
            ProcessGridOutput(tracers[j].concIndex[k], 1, 0);
            if (tracers[j].statistics[k] && tracers[j].statistics[k]->IsOn())
                tracers[j].statistics[k]->CloseStep(currentDate[3], currentDate[2], currentDate[1], currentDate[0]);
        }
    for (gwbalancestatistic* b : {&boundaryStatistic, &storageStatistic})
        if (b->On()) b->statistic->CloseStep(currentDate[3], currentDate[2], currentDate[1], currentDate[0]);
}

void gwflowclass::FlushOutputBuffers() {
    if (flowControl == 0) return;
    for (size_t j = 1; j < tracers.size(); ++j) {
        for (auto& st : tracers[j].statistics)
            if (st && st->IsOn()) st->FlushBuffer();
        if (tracers[j].exchangeStatistic && tracers[j].exchangeStatistic->IsOn())
            tracers[j].exchangeStatistic->FlushBuffer();
    }
    for (gwbalancestatistic* b : {&boundaryStatistic, &storageStatistic})
        if (b->On()) b->statistic->FlushBuffer();
    if (controlActive) WriteControlPointFluxes();
}
