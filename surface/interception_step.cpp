// The step of canopy interception: the serial cell loop over the buckets of every
// layer (interception_kernel.h), the zone statistics of the step, the tracers of a
// single-layer canopy and the grid output.
#include <vector>

#include "framework/messagestream.h"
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
    const bool carryTracers = n == 1 && tracerCount > 0 && tracerStates.size() > 1;
    const size_t stride = static_cast<size_t>(ncols) + 1;
    const std::vector<double> nodataRow(stride, nd);
    // Rows of grids that others own: a missing row reads as nodata; writes to a
    // missing row of a potential transpiration grid go to a scratch row.
    auto readRow = [&](gridmatrix g, int r) -> const double* { return g && g[r] ? g[r] : nodataRow.data(); };
    std::vector<std::vector<double>> scratch(static_cast<size_t>(n) + 1);
    auto writeRow = [&](gridmatrix g, int r, int k) -> double* {
        if (g && g[r]) return g[r];
        scratch[static_cast<size_t>(k)].assign(stride, nd);
        return scratch[static_cast<size_t>(k)].data();
    };

    struct layerrows {
        const double *landuse, *lai, *cover, *potInterceptionEvap;
        double *potTranspiration, *storage, *evaporation, *throughfall;
        zonerecord *storageSums, *evaporationSums, *throughfallSums;
    };
    layerrows fixedRows[FixedLayers + 1];
    std::vector<layerrows> heapRows(FixedLayers > 0 ? 0 : static_cast<size_t>(n) + 1);
    layerrows* rows = FixedLayers > 0 ? fixedRows : heapRows.data();
    // The cell's layers live on the stack for the usual few layers, so that the
    // compiler keeps them apart from the grids it writes.
    constexpr int kStackLayers = 8;
    interception::layercell stackCells[kStackLayers];
    std::vector<interception::layercell> heapCells(n > kStackLayers ? static_cast<size_t>(n) : 0);
    interception::layercell* cells = n > kStackLayers ? heapCells.data() : stackCells;
    const int uses = static_cast<int>(capacityPerLai.size()) - 1;

    for (int r = firstRow; r <= lastRow; ++r) {
        for (int k = 0; k <= n; ++k) {
            layer& L = layers[static_cast<size_t>(k)];
            layerrows& R = rows[k];
            R.landuse = k > 0 ? readRow(L.landuse, r) : nullptr;
            R.lai = k > 0 ? readRow(L.lai, r) : nullptr;
            R.cover = k > 0 ? readRow(L.cover, r) : nullptr;
            R.potInterceptionEvap = readRow(L.potInterceptionEvap, r);
            R.potTranspiration = writeRow(L.potTranspiration, r, k);
            R.storage = L.storage[r];
            R.evaporation = L.evaporation[r];
            R.throughfall = L.throughfall[r];
            R.storageSums = L.storageStat.sums;
            R.evaporationSums = L.evaporationStat.sums;
            R.throughfallSums = L.throughfallStat.sums;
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
                        *msg << "FATAL: landuse" << k << " holds " << use << " at row " << r << ", column " << c
                             << ", which is no position of the land-use table (1.." << uses << "); "
                             << ModuleName << " cannot find the cell's interception capacity" << "[end-entry]";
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

            if (tracerCount > 0 && tracerStates.size() > 1) {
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
                    } else if (e < 1) {
                        // Nothing held: the throughfall carries the inflow's concentration.
                        flux = cin;
                    }
                    if (e > 0)
                        st.statistic->AddValue(r, c, zone, stored, t.evaporating != 0 ? total.storage : 1.0);
                }
            }
            if (e > 0) {
                for (int k = 0; k <= n; ++k) {
                    const layerrows& R = rows[k];
                    Accumulate(R.evaporationSums, zone, g, 0.0, e);
                    Accumulate(R.storageSums, zone, g, 0.0, e);
                    Accumulate(R.throughfallSums, zone, g, 0.0, e);
                }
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
