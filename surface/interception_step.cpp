// The step of canopy interception: the cell loop over the buckets of every
// layer (interception_kernel.h), the zone statistics of the step, the tracers of a
// single-layer canopy and the grid output.
#include <algorithm>
#include <vector>

#include "framework/messagestream.h"
#include "framework/parallel_rows.h"
#include "surface/interception.h"
#include "surface/interception_kernel.h"

namespace {

// Adds one cell to a statistic's zone accumulators as zonalstatistic::AddValue does
// (g: the cell's weight, 1 without a relative cell area); null: statistic off.
inline void Accumulate(zonerecord* sums, int zone, double g, double value, double weight) {
    if (!sums) return;
    zonerecord& z = sums[zone];
    z.weightSum += weight;
    z.weightSum2 += g * weight;
    z.cellCount += value * g * weight;
}

}  // namespace

template <int FixedLayers>
void interzeptionsmodellklasse::CellLoop() {
    const int n = FixedLayers > 0 ? FixedLayers : layerCount;
    // Members the compiler would reload after every store to a grid.
    const double nd = nodata, thickness = maxWaterThickness;
    const int computeMethod = method;
    const bool tracers = tracerCount > 0 && tracerStates.size() > 1;
    const bool carryTracers = n == 1 && tracers;
    const size_t stride = static_cast<size_t>(ncols) + 1;
    const std::vector<double> nodataRow(stride, nd);
    // Rows of grids that others own: a missing row reads as nodata.
    auto readRow = [&](gridmatrix g, int r) -> const double* { return g && g[r] ? g[r] : nodataRow.data(); };

    struct layerrows {
        const double *landuse, *lai, *cover, *potInterceptionEvap;
        double *potTranspiration, *storage, *evaporation, *throughfall;
        zonerecord *storageSums, *evaporationSums, *throughfallSums;
    };
    const int uses = static_cast<int>(capacityPerLai.size()) - 1;
    // A land use that is no position of the table, first in row order: its column
    // and value per row (0: none), reported after the loop.
    std::vector<int> badColumn(static_cast<size_t>(lastRow) + 1, 0);
    std::vector<double> badUse(static_cast<size_t>(lastRow) + 1, 0.0);

    // One row of cells. With `accumulate` the zone sums and the tracers follow each
    // cell as it is done (rows in order on one thread); without, the rows may run on
    // any thread and the sums are added afterwards.
    auto doRow = [&](int r, bool accumulate) {
        layerrows fixedRows[FixedLayers + 1];
        std::vector<layerrows> heapRows(FixedLayers > 0 ? 0 : static_cast<size_t>(n) + 1);
        layerrows* rows = FixedLayers > 0 ? fixedRows : heapRows.data();
        // Writes to a missing row of a potential transpiration grid go to a scratch row.
        std::vector<std::vector<double>> scratch;
        auto writeRow = [&](gridmatrix g, int k) -> double* {
            if (g && g[r]) return g[r];
            if (scratch.empty()) scratch.resize(static_cast<size_t>(n) + 1);
            scratch[static_cast<size_t>(k)].assign(stride, nd);
            return scratch[static_cast<size_t>(k)].data();
        };
        // The cell's layers live on the stack for the usual few layers, so that the
        // compiler keeps them apart from the grids it writes.
        constexpr int kStackLayers = 8;
        interception::layercell stackCells[kStackLayers];
        std::vector<interception::layercell> heapCells(n > kStackLayers ? static_cast<size_t>(n) : 0);
        interception::layercell* cells = n > kStackLayers ? heapCells.data() : stackCells;

        for (int k = 0; k <= n; ++k) {
            layer& L = layers[static_cast<size_t>(k)];
            layerrows& R = rows[k];
            R.landuse = k > 0 ? readRow(L.landuse, r) : nullptr;
            R.lai = k > 0 ? readRow(L.lai, r) : nullptr;
            R.cover = k > 0 ? readRow(L.cover, r) : nullptr;
            R.potInterceptionEvap = readRow(L.potInterceptionEvap, r);
            R.potTranspiration = writeRow(L.potTranspiration, k);
            R.storage = L.storage[r];
            R.evaporation = L.evaporation[r];
            R.throughfall = L.throughfall[r];
            R.storageSums = accumulate ? L.storageStat.sums : nullptr;
            R.evaporationSums = accumulate ? L.evaporationStat.sums : nullptr;
            R.throughfallSums = accumulate ? L.throughfallStat.sums : nullptr;
        }
        const double* input = readRow(inputGrid, r);
        const double* glacier = glacierGrid ? readRow(glacierGrid, r) : nullptr;
        const size_t base = static_cast<size_t>(r - firstRow) * stride;

        for (int c = RowFirst(r); c <= RowLast(r); ++c) {
            const int zone = cellZone[base + static_cast<size_t>(c)];
            if (zone < 0) {
                if (c < 1 || c > ncols) continue;
                for (int k = 0; k <= n; ++k) {
                    rows[k].evaporation[c] = nd;
                    rows[k].throughfall[c] = nd;
                }
                continue;
            }
            double e = 0;
            if (glacier) e = glacier[c] > 0 ? (glacier[c] < 1 ? glacier[c] : 1.0) : 0.0;

            for (int k = 1; k <= n; ++k) {
                const layerrows& R = rows[k];
                interception::layercell& cell = cells[k - 1];
                const double use = R.landuse[c];
                cell.present = use != nd;
                if (cell.present) {
                    if (!(use >= 1 && use <= uses) || use != static_cast<double>(static_cast<int>(use))) {
                        badColumn[static_cast<size_t>(r)] = c;
                        badUse[static_cast<size_t>(r)] = use;
                        throw 31;
                    }
                    cell.capacity = interception::BucketCapacity(capacityPerLai[static_cast<size_t>(use)],
                                                                 R.lai[c], thickness);
                    cell.cover = R.cover[c];
                }
                cell.potInterceptionEvap = R.potInterceptionEvap[c];
                cell.storage = R.storage[c];
                cell.potTranspiration = R.potTranspiration[c];
            }
            const double storageBefore = cells[0].storage;
            interception::columntotals total;
            total.potTranspiration = rows[0].potTranspiration[c];
            interception::InterceptColumn(computeMethod, input[c], e, n, cells, total);

            const double g = cellWeight[base + static_cast<size_t>(c)];
            const double b = 1.0 - e;
            for (int k = 1; k <= n; ++k) {
                const layerrows& R = rows[k];
                const interception::layercell& cell = cells[k - 1];
                R.storage[c] = cell.storage;
                R.evaporation[c] = cell.evaporation;
                R.throughfall[c] = cell.throughfall;
                R.potTranspiration[c] = cell.potTranspiration;
                if (e < 1) {
                    Accumulate(R.evaporationSums, zone, g, cell.evaporation, b);
                    Accumulate(R.storageSums, zone, g, cell.storage, b);
                    Accumulate(R.throughfallSums, zone, g, cell.throughfall, b);
                }
            }
            const layerrows& T = rows[0];
            T.storage[c] = total.storage;
            T.evaporation[c] = total.evaporation;
            T.throughfall[c] = total.throughfall;
            T.potTranspiration[c] = total.potTranspiration;
            Accumulate(T.evaporationSums, zone, g, total.evaporation, b);
            Accumulate(T.storageSums, zone, g, total.storage, b);
            Accumulate(T.throughfallSums, zone, g, total.throughfall, b);

            if (accumulate && tracers) {
                for (int i = 1; i <= tracerCount; ++i) {
                    tracerstate& st = tracerStates[static_cast<size_t>(i)];
                    const tracerrecord& t = tracerTable[i];
                    const double cin = readRow(tracerInflow[static_cast<size_t>(i)], r)[c];
                    double& stored = st.storageGrid[r][c];
                    double& flux = st.fluxGrid[r][c];
                    if (carryTracers && e < 1 && cells[0].present) {
                        if (t.radioactive == 1) stored *= st.decayFactor;
                        const interception::bucketflux& f = cells[0].flux;
                        if (t.evaporating != 0) {
                            flux = interception::MixEvaporatingTracer(cin, storageBefore, f, stored);
                            st.statistic->AddValue(r, c, zone, stored, cells[0].storage);
                        } else {
                            flux = interception::CarryTracerMass(cin, t.max_conc, f, stored);
                            st.statistic->AddValue(r, c, zone, stored, 1.0);
                        }
                    } else {
                        // Nothing held (also a glacierised cell, whose input methods 11
                        // and 12 pass on): the throughfall carries the inflow's concentration.
                        flux = cin;
                    }
                    if (e > 0)
                        st.statistic->AddValue(r, c, zone, stored, t.evaporating != 0 ? total.storage : 1.0);
                }
            }
            if (accumulate && e > 0) {
                for (int k = 0; k <= n; ++k) {
                    const layerrows& R = rows[k];
                    Accumulate(R.evaporationSums, zone, g, 0.0, e);
                    Accumulate(R.storageSums, zone, g, 0.0, e);
                    Accumulate(R.throughfallSums, zone, g, 0.0, e);
                }
            }
        }
    };

    const long rowWork = static_cast<long>(ncols) * (n + 1);
    try {
        if (tracers || LoopThreads(static_cast<double>(lastRow - firstRow + 1) * rowWork) == 1) {
            // The tracers' statistics follow the cells, and a loop on one thread spares the
            // second pass: rows in order, each cell's sums as it is done.
            for (int r = firstRow; r <= lastRow; ++r) doRow(r, true);
        } else {
            ParallelRows(firstRow, lastRow, rowWork, [&](int r) { doRow(r, false); });
            AccumulateLayerSums(n);
        }
    } catch (int code) {
        if (code != 31) throw;
        int r = firstRow;
        while (r < lastRow && badColumn[static_cast<size_t>(r)] == 0) ++r;
        // The layer is the first whose land use at that cell is out of the table.
        int k = 1;
        const int c = badColumn[static_cast<size_t>(r)];
        for (; k < n; ++k) {
            const double use = readRow(layers[static_cast<size_t>(k)].landuse, r)[c];
            if (use != nd && (!(use >= 1 && use <= uses) || use != static_cast<double>(static_cast<int>(use)))) break;
        }
        *msg << "FATAL: landuse" << k << " holds " << badUse[static_cast<size_t>(r)] << " at row " << r
             << ", column " << c << ", which is no position of the land-use table (1.." << uses << "); "
             << ModuleName << " cannot find the cell's interception capacity" << "[end-entry]";
        throw 31;
    }
}

void interzeptionsmodellklasse::AccumulateLayerSums(int n) {
    // Each statistic's sums take the cells in row order as the cell loop would add
    // them: the statistics side by side, each on one thread, so the sums do not
    // depend on the thread count.
    struct task {
        zonerecord* sums;
        gridmatrix values;
        bool total;  // layer 0: added for every cell, also under a whole glacier
    };
    std::vector<task> tasks;
    for (int k = 0; k <= n; ++k) {
        layer& L = layers[static_cast<size_t>(k)];
        if (L.evaporationStat.sums) tasks.push_back({L.evaporationStat.sums, L.evaporation, k == 0});
        if (L.storageStat.sums) tasks.push_back({L.storageStat.sums, L.storage, k == 0});
        if (L.throughfallStat.sums) tasks.push_back({L.throughfallStat.sums, L.throughfall, k == 0});
    }
    const int count = static_cast<int>(tasks.size());
    const size_t stride = static_cast<size_t>(ncols) + 1;
    const gridmatrix glacierRows = glacierGrid;
    // A cell's sums cost about a fifth of a light cell.
    const double cells = static_cast<double>(lastRow - firstRow + 1) * ncols;
    const int threads = count > 1 ? LoopThreads(cells * count / 5) : 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (int t = 0; t < count; ++t) {
        const task& job = tasks[static_cast<size_t>(t)];
        zonerecord* sums = job.sums;
        for (int r = firstRow; r <= lastRow; ++r) {
            const double* v = job.values[r];
            const double* glacier = glacierRows ? glacierRows[r] : nullptr;
            const size_t base = static_cast<size_t>(r - firstRow) * stride;
            for (int c = RowFirst(r); c <= RowLast(r); ++c) {
                const int zone = cellZone[base + static_cast<size_t>(c)];
                if (zone < 0) continue;
                double e = 0;
                if (glacier) e = glacier[c] > 0 ? (glacier[c] < 1 ? glacier[c] : 1.0) : 0.0;
                const double g = cellWeight[base + static_cast<size_t>(c)];
                if (job.total || e < 1) Accumulate(sums, zone, g, v[c], 1.0 - e);
                if (e > 0) Accumulate(sums, zone, g, 0.0, e);
            }
        }
    }
}

void interzeptionsmodellklasse::RunTimeStep(long hour, long day, long month, long year) {
    if (flowControl == 0) return;
    teilmodellklasse::RunTimeStep(hour, day, month, year);
    for (layer& L : layers)
        for (statistic* s : {&L.throughfallStat, &L.evaporationStat, &L.storageStat}) s->file->ResetStep();
    for (size_t i = 1; i < tracerStates.size(); ++i) tracerStates[i].statistic->ResetStep();

    // The usual layer counts with the layer loop unrolled.
    switch (layerCount) {
    case 1: CellLoop<1>(); break;
    case 2: CellLoop<2>(); break;
    case 3: CellLoop<3>(); break;
    default: CellLoop<0>(); break;
    }

    for (layer& L : layers) {
        for (statistic* s : {&L.throughfallStat, &L.evaporationStat, &L.storageStat})
            s->file->CloseStep(year, month, day, hour);
        ProcessGridOutput(L.throughfallIndex, 1, 0);
        ProcessGridOutput(L.evaporationIndex, 1, 0);
        ProcessGridOutput(L.storageIndex, 1, 0);
    }
    for (size_t i = 1; i < tracerStates.size(); ++i) {
        tracerStates[i].statistic->CloseStep(year, month, day, hour);
        // The held tracer is state: written by the tracer's gridcode for a later restart.
        ProcessGridOutput(tracerStates[i].storageGridIndex, 1, 0);
        ProcessGridOutput(tracerStates[i].fluxGridIndex, 1, 0);
    }
}
