// The per-step work of a superposition entity: the parallel cell loop that mixes
// the inputs with the weights of up to three regions, and the step's outputs.
#include <cmath>
#include <vector>

#include "meteo/regional_superposition.h"

bool cSuperposition::Active(const double* zoneRow, const double* mpiRow, int col) const {
    return zoneRow[col] != module_.nodata && (!mpiRow || mpiRow[col] == module_.processRank);
}

void cSuperposition::ComputeSuperposition(long hour, long day, long month, long year) {
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    if (statistic && statistic->IsOn()) statistic->ResetStep();
    if (!output || !zoneGrid_) return;

    // The input grids are taken from the registry once per step.
    const int n = static_cast<int>(inputs.size());
    std::vector<gridmatrix> grids(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) grids[static_cast<size_t>(k)] = module_.Entry(inputs[static_cast<size_t>(k)].index).grid;

    const double nd = module_.nodata;
    const int r0 = module_.firstRow, r1 = module_.lastRow;
    const RegionalSuperposition& m = module_;
    const gridmatrix zone = zoneGrid_, mpi = mpiRegions_, out = output;
    const gridmatrix* in = grids.data();

    // Each thread writes only the rows it owns; every cell is summed in the same order
    // whatever the thread count, so results do not depend on it.
#pragma omp parallel for schedule(runtime)
    for (int i = r0; i <= r1; ++i) {
        const double* zr = zone[i];
        double* o = out[i];
        if (!zr || !o) continue;
        const double* mr = mpi ? mpi[i] : nullptr;
        int c0 = 0, c1 = -1;
        m.ColumnRange(i, c0, c1);
        for (int j = c0; j <= c1; ++j) {
            if (!Active(zr, mr, j)) continue;
            o[j] = MixAt(i, j, [&](int k) {
                const double* row = in[k] ? in[k][i] : nullptr;
                return row ? row[j] : nd;
            });
        }
    }
}

void cSuperposition::WriteEntityOutput() {
    if (outputIndex > 0) module_.ProcessGridOutput(outputIndex, 1, 0);
    if (!statistic || !statistic->IsOn() || !output || !zoneGrid_) return;
    const zonetable* zones = module_.zones;
    for (int i = module_.firstRow; i <= module_.lastRow; ++i) {
        const double* zr = zoneGrid_[i];
        const double* o = output[i];
        if (!zr || !o) continue;
        const double* mr = mpiRegions_ ? mpiRegions_[i] : nullptr;
        int c0 = 0, c1 = -1;
        module_.ColumnRange(i, c0, c1);
        for (int j = c0; j <= c1; ++j) {
            // Cells without a value stay out of the zone means.
            if (!Active(zr, mr, j) || o[j] == module_.nodata) continue;
            const int z = zones ? zones->IndexOfCode(static_cast<long>(zr[j])) : 0;
            statistic->zonalstatistic::AddValue(i, j, z, o[j], 1.0);
        }
    }
    statistic->CloseStep(date[0], date[1], date[2], date[3]);
}
