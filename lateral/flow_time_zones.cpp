// Flow-time zone shift, accumulation and the release into the linear storages.
#include "lateral/flow_time_zones.h"

#include <cmath>

namespace flowzones {

// With k at 0 the storage keeps nothing, so Release passes the arrival straight through; with k
// equal to the step length about 0.37 of the old outflow remains.
double StorageCoefficient(double dtMinutes, double k) { return k > 0 ? std::exp(-dtMinutes / k) : 0.0; }

// The vector must reach index Z. Sub-basin 0 gets no zones, and a fractional maxzeit is cut off:
// 2.9 gives zones 0..2.
void FlowTimeZones::Allocate(int Z, int T, const std::vector<double>& mz) {
    subbasins = Z;
    tracers = T;
    maxzeit = mz;
    auto zones = [&]() {
        std::vector<std::vector<std::vector<ZoneRecord>>> a(static_cast<size_t>(T) + 1);
        for (auto& t : a) {
            t.resize(static_cast<size_t>(Z) + 1);
            for (int j = 1; j <= Z; ++j) t[j].assign(static_cast<size_t>(maxzeit[j]) + 1, ZoneRecord{});
        }
        return a;
    };
    QD = zones();
    QI = zones();
    const std::vector<std::vector<double>> zero(static_cast<size_t>(T) + 1,
                                                std::vector<double>(static_cast<size_t>(Z) + 1, 0.0));
    Qg = QDin = QDd = QIin = QIi = zero;
}

// Only the water records (tracer 0) are counted. The zone is not checked, so it must lie within
// 0..maxzeit of an allocated sub-basin.
void FlowTimeZones::CountCell(int j, int zone, double r, int substeps) {
    for (auto* kind : {&QD, &QI}) {
        ZoneRecord& z = (*kind)[0][j][zone];
        z.n += r * substeps;
        z.RelCellSum += r * substeps;
    }
}

int FlowTimeZones::FinishSetup(bool withFlowTimes, int* bad) {
    if (!withFlowTimes) {
        for (auto* kind : {&QD, &QI})
            for (auto& t : *kind)
                for (int j = 1; j <= subbasins; ++j) t[j][1].rel = 1;
        return 0;
    }
    for (int j = 1; j <= subbasins; ++j) {
        const int m = static_cast<int>(maxzeit[j]);
        double v = 0;
        for (int k = 1; k <= m; ++k) v += QD[0][j][k].n;
        if (m < 1 || v == 0) {
            *bad = j;
            return 6;
        }
        for (int k = 1; k <= m; ++k) {
            // Zone weights of 30, 50 and 20 give the shares 0.3, 0.5 and 0.2.
            const double rel = QD[0][j][k].n / v;
            for (auto* kind : {&QD, &QI})
                for (auto& t : *kind) {
                    t[j][k].rel = rel;
                    t[j][k].zonenwert = k;
                }
            if (k == 1 && rel <= 0) {
                *bad = j;
                return 61;
            }
        }
        for (int k = 1; k <= m; ++k) QD[0][j][k].n = 0;
        for (auto* kind : {&QD, &QI}) {
            auto& z = (*kind)[0][j];
            // Running from the far end leaves the weights as a long run of steps would: 30, 50, 20
            // become 100, 70, 20. A shift then gives 70, 20, 0, and a step's new cells bring it
            // back to 100, 70, 20.
            for (int k = m - 1; k >= 1; --k) {
                z[k].n += z[k + 1].n;
                z[k].RelCellSum += z[k + 1].RelCellSum;
            }
        }
    }
    return 0;
}

// Zone 1 is overwritten, so Release must have read it before. The share and zonenwert belong to
// the position and stay.
void FlowTimeZones::Shift() {
    for (auto* kind : {&QD, &QI})
        for (auto& t : *kind)
            for (int j = 1; j <= subbasins; ++j) {
                auto& z = t[j];
                const int m = static_cast<int>(maxzeit[j]);
                // Ascending order reads each zone before it is overwritten.
                for (int k = 2; k <= m; ++k) {
                    z[k - 1].n = z[k].n;
                    z[k - 1].sx = z[k].sx;
                    z[k - 1].RelCellSum = z[k].RelCellSum;
                }
                z[m].n = z[m].sx = z[m].RelCellSum = 0;
            }
}

// Only the tracer sums shrink; the water weights they are divided by stay, so the concentration
// falls.
void FlowTimeZones::DecaySubstep() {
    for (int t = 1; t <= tracers && t < static_cast<int>(keepSubstep.size()); ++t) {
        const double keep = keepSubstep[static_cast<size_t>(t)];
        if (keep == 1) continue;
        for (auto* kind : {&QD, &QI})
            for (int j = 1; j <= subbasins; ++j)
                for (ZoneRecord& z : (*kind)[t][j]) z.sx *= keep;
    }
}

// Release divides sx by RelCellSum. The water's sx counts substeps times while its weight counts
// once per call, so four sub-steps of 0.5 mm at weight 1 give 8 / 4 = 2 mm, the step's sum.
void FlowTimeZones::Accumulate(int j, int zone, bool river, double r, double qD, double qI, int substeps,
                               const double* cD, const double* cI, const std::vector<char>& evaporating) {
    ZoneRecord& d = QD[0][j][zone];
    // A cell off the river still adds its weight below, so the mean spreads over all cells of the
    // zone.
    if (river) d.sx += r * qD * substeps;
    d.n += 1;
    d.RelCellSum += r;
    ZoneRecord& i = QI[0][j][zone];
    i.sx += r * qI * substeps;
    i.n += 1;
    i.RelCellSum += r;
    for (int t = 1; t <= tracers; ++t) {
        // A flagged tracer's value is multiplied by the water; any other is added as it stands, as
        // an amount.
        const bool e = evaporating[t] != 0;
        ZoneRecord& td = QD[t][j][zone];
        if (river) td.sx += r * cD[t] * (e ? qD : 1.0);
        td.n += qD;
        td.RelCellSum += r * qD;
        ZoneRecord& ti = QI[t][j][zone];
        ti.sx += r * cI[t] * (e ? qI : 1.0);
        ti.n += qI;
        ti.RelCellSum += r * qI;
    }
}

void FlowTimeZones::Release(double dt, const double* kD, const double* kI, double** QBb) {
    for (int i = 1; i <= subbasins; ++i) {
        auto store = [&](std::vector<std::vector<std::vector<ZoneRecord>>>& zones, std::vector<std::vector<double>>& in,
                         std::vector<std::vector<double>>& out, double k) {
            const ZoneRecord& w = zones[0][i][1];
            in[0][i] = w.RelCellSum > 0 ? w.sx / w.RelCellSum : 0.0;
            for (int t = 1; t <= tracers; ++t) {
                const ZoneRecord& z = zones[t][i][1];
                in[t][i] = z.RelCellSum > 0 ? z.sx / z.RelCellSum : 0.0;
            }
            const double A = StorageCoefficient(dt, k);
            // With A = 0.5, an arrival of 10 and an old outflow of 4 give 7.
            const double M = in[0][i] * (1 - A) + A * out[0][i];
            // The water the storage held through the step decays by a step; the
            // arrival comes at the step's end.
            for (int t = 1; t <= tracers; ++t) {
                const double keep = t < static_cast<int>(keepStep.size()) ? keepStep[static_cast<size_t>(t)] : 1.0;
                // Mixed by water: arriving at 2 and held at 8 without decay, the figures above
                // give (10 + 16) / 7, about 3.7.
                out[t][i] = M > 0 ? (in[0][i] * in[t][i] * (1 - A) + out[0][i] * out[t][i] * keep * A) / M : 0.0;
            }
            // Replaced last, because the tracer mixing still needs the previous outflow.
            out[0][i] = M;
        };
        store(QD, QDin, QDd, kD ? kD[i] : 0.0);
        store(QI, QIin, QIi, kI ? kI[i] : 0.0);
        const double qb = QBb ? QBb[0][i] : 0.0;
        Qg[0][i] = QDd[0][i] + QIi[0][i] + qb;
    }
    for (int t = 1; t <= tracers; ++t)
        for (int k = 1; k <= subbasins; ++k) {
            // Without QBb the base flow counts as zero water and the two storages alone set the
            // mixture.
            const double qb = QBb ? QBb[0][k] : 0.0, cb = QBb ? QBb[t][k] : 0.0;
            const double sum = qb + QIi[0][k] + QDd[0][k];
            Qg[t][k] = sum > 0 ? (qb * cb + QIi[0][k] * QIi[t][k] + QDd[0][k] * QDd[t][k]) / sum : 0.0;
        }
}

}  // namespace flowzones
