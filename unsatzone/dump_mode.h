// Dump mode of the soil cell loop ("-dumpmode"): a snapshot of the column at the start
// of every inner step, the checks after the soil-water iteration, the names and
// contents of the dump files, and the repair of the offending values.
//
// The snapshot, the checks and the repair are pure (one column, no grids or I/O); the
// dump event with its files, counter and messages is unsatzonmodellklasse::HandleDumpEvent
// (dump_mode.cpp), one critical section. Layer arrays run from -m (snow) to n.
#pragma once

#include <string>
#include <vector>

#include "unsatzone/column_kernel.h"
#include "unsatzone/soil_heat.h"

class unsatzonmodellklasse;

namespace soildump {

constexpr double kBaseflowLimit = 10;      // m/s
constexpr double kThetaTolerance = 0.001;  // above saturation
constexpr double kAbsentLayer = -9998.9;   // values at or below mark an empty snow layer
constexpr double kTemperatureLimit = 70;   // degrees C
constexpr double kTemperatureTolerance = 0.001;

// Arrays of the snapshot, in the order of the dump file.
enum snapshotarray { A_R, A_X, A_PSI0, A_THETA0, A_THETAD, A_H, A_Z, A_Q, A_L, A_THETAS, A_DZ, A_THETAT, A_THETAR,
                     A_THETA, A_COUNT };
enum heatarray { H_F, H_T, H_LAMBDA, H_DEDT, H_C, H_QH, H_TTRIAL, H_COUNT };

// The column at the start of an inner step.
struct Snapshot {
    int n = 0, m = 0, L = 0;
    bool heat = false;
    int rootLayers = 0;
    double meanSuction = 0, infiltrationRate = 0, baseflow = 0;
    std::vector<double> transpiration;  // "real_transpiration" 0..L
    std::vector<double> arrays;         // A_COUNT arrays of m + n + 1 values from -m
    std::vector<double> heatArrays;     // H_COUNT arrays (heat transport on)
    double heatStep_s = 0;
    double surfaceTemperature = 0;      // of the last heat step, degrees C

    Snapshot(int layers, int snowLayers, int vegetationLayers, bool withHeat);
    int width() const { return n + m + 1; }
    double* array(int a) { return &arrays[static_cast<size_t>(a * width())] + m; }
    const double* array(int a) const { return &arrays[static_cast<size_t>(a * width())] + m; }
    double* heatArray(int a) { return &heatArrays[static_cast<size_t>(a * width())] + m; }
    const double* heatArray(int a) const { return &heatArrays[static_cast<size_t>(a * width())] + m; }
};

void TakeSnapshot(Snapshot& s, const ColumnWorkspace& w, const soilcolumn::ColumnState& st,
                  const soilcolumn::ColumnFluxes& previous, const soilheat::HeatWorkspace* h,
                  const double* transpiration, double heatStep_s);

// What the checks found; a layer number belongs to each set flag.
struct Flags {
    bool dgw = false, theta = false, thetaSnow = false, heat = false;
    int thetaLayer = 0, thetaSnowLayer = 0, heatLayer = 0;
    bool any() const { return dgw || theta || thetaSnow || heat; }
};

// Temperatures the heat check compares layer k with.
struct HeatNeighbours {
    double v[5];
    int count = 0;
};
// surface: n-factor x surface temperature of the heat step; bottom: the temperature
// below layer n (the lower boundary).
HeatNeighbours NeighboursOf(int k, int top, int n, const double* T, const double* Tsnap, double surface,
                            double bottom);

// h null: heat transport off.
Flags CheckColumn(const ColumnWorkspace& w, const soilcolumn::ColumnState& st, const Snapshot& s,
                  const soilheat::HeatWorkspace* h, double surface, double bottom);
void RepairColumn(const Flags& f, ColumnWorkspace& w, soilcolumn::ColumnState& st, const Snapshot& s,
                  soilheat::HeatWorkspace* h, double surface, double bottom);

// "MPI_<region>_[heat(k)_][theta(k)_][dgw_][thetasnow(k)_]dump_row_<r>_col_<c>_substep_<j>_<yyyymmddhh>"
// date: hour, day, month, year.
std::string BaseName(int region, const Flags& f, int row, int column, int innerStep, const long date[4]);

// What one cell's inner steps hand to the dump operations (one per thread).
struct CellContext {
    unsatzonmodellklasse* module = nullptr;
    Snapshot* snapshot = nullptr;
    soilheat::HeatWorkspace* heat = nullptr;
    int row = 0, column = 0, innerStep = 0;
    int soilIndex = 0;
    double N = 1, dt = 0;
    double transpirationBase[soilcolumn::kMaxVegetationLayers + 1] = {};  // grid values at the cell's start
    const double* transpirationSum = nullptr;  // this sub-step's sums so far, 0..L
    double landuse[soilcolumn::kMaxVegetationLayers + 1] = {};  // "landuse" 1..L
    double airTemperature = 0, lowerBoundary = 0;
    double totalHeatSteps = 0, heatStep_s = 0;
    int heatStepsPerInner = 0;
};
void SnapshotOperation(void* context, const ColumnWorkspace& w, const soilcolumn::ColumnState& st,
                       const soilcolumn::ColumnFluxes& previous);
void CheckOperation(void* context, ColumnWorkspace& w, soilcolumn::ColumnState& st,
                    const soilcolumn::ColumnFluxes& current);

// Writes the ".dmp" file (native byte order); false when it cannot be written (errno
// then holds the reason).
bool WriteSnapshotFile(const std::string& path, const Snapshot& s, const CellContext& cell, const long date[4],
                       double surfaceNow);
// Writes the ".dmp_asc" file of the heat values; false when it cannot be written
// (errno then holds the reason).
bool WriteTextFile(const std::string& path, const Snapshot& s, const ColumnWorkspace& w,
                   const soilheat::HeatWorkspace& h, double surfaceNow);

}  // namespace soildump
