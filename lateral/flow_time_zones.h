// Flow-time zones and sub-basin storages of surface routing: the water delivered to
// river cells and every cell's interflow enter the zone of the cell's flow time, the
// zones move one step toward the outlet per step, and zone 1 drains into one linear
// storage for direct runoff and one for interflow per sub-basin. Plain data and
// functions without I/O; the module feeds them and writes their statistics.
#pragma once

#include <vector>

namespace flowzones {

struct ZoneRecord {
    double n = 0, sx = 0, zonenwert = 0, rel = 0, RelCellSum = 0;
};

struct FlowTimeZones {
    int subbasins = 0, tracers = 0;  // Z, T
    std::vector<double> maxzeit;     // 1..Z
    // [tracer 0..T][sub-basin 1..Z] -> zones 0..maxzeit
    std::vector<std::vector<std::vector<ZoneRecord>>> QD, QI;
    // [tracer 0..T][sub-basin 0..Z]
    std::vector<std::vector<double>> Qg, QDin, QDd, QIin, QIi;

    // maxzeit (per sub-basin, at least 1) fixes the zone arrays; everything zero.
    void Allocate(int Z, int T, const std::vector<double>& maxzeitPerSubbasin);
    // Zone set-up: one computed cell of the sub-basin in its zone, weight r. The start
    // sums count the cell substeps times, as a step's accumulation does.
    void CountCell(int subbasin, int zone, double r, int substeps);
    // Zone set-up end: shares of the zones and the sums made cumulative from the far
    // end. Without flow-time grid only rel of zone 1 is set. Returns 0, or 6 (no cell or
    // maxzeit below 1) or 61 (zone 1 empty) with the sub-basin in *bad.
    int FinishSetup(bool withFlowTimes, int* bad);
    // Share of each radioactive tracer 1..T left after a sub-step and after a step (1 for
    // a stable tracer; empty: no decay).
    std::vector<double> keepSubstep, keepStep;

    // Moves every zone one toward the outlet (start of a step).
    void Shift();
    // A sub-step's decay of the tracers the zones hold, before the sub-step's water joins.
    void DecaySubstep();
    // One cell at the end of a sub-step. qD: water it delivered to the river [mm] (0 off
    // the river), qI: its interflow, r: its area weight, substeps: N_s. cD, cI: tracer
    // concentrations (arrays 1..T, may be null without tracers), evaporating: flags 1..T.
    void Accumulate(int subbasin, int zone, bool river, double r, double qD, double qI, int substeps,
                    const double* cD, const double* cI, const std::vector<char>& evaporating);
    // End of step: zone 1 into the storages, Qg = QDd + QIi + QBb. dtMinutes: step
    // length; kD, kI: recession constants [min] per sub-basin 0..Z; QBb [tracer][0..Z].
    void Release(double dtMinutes, const double* kD, const double* kI, double** QBb);
};

// Storage coefficient exp(-Dt / k); 0 when k is not above 0.
double StorageCoefficient(double dtMinutes, double k);

}  // namespace flowzones
