// Reservoirs and lakes (SP elements): the level-pool kernels of the outflow (rule
// table or channel connection to another lake, in inner steps of dTmin), the step
// balance of an element and its result file.
//
// Code by content:
//   reservoirs.cpp   outflow kernels, SP_class (reading, balance, result file)
//   lake_tables.*    level/volume table of a lake and its cells
//   rules.*          the rule tables
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "framework/tracerrecord.h"
#include "routing/lake_tables.h"
#include "routing/rules.h"

// Rate of a reservoir-fed abstraction (rule at the reservoir volume) fixed for a
// step: column and window from the date, the connected flow o for the cap.
struct innerabstraction {
    const ruletable* rules = nullptr;
    columnweights w;
    bool open = false;       // month above 0 and the window open
    bool connected = false;
    double o = 0;            // flow of the connected source [m3/s]
    double H = 0;            // volume taken in the step [m3]

    double Rate(double W) const {
        if (!open) return 0;
        double v = RuleTableValue(*rules, w, W);
        if (connected && v + o > rules->targetCap[w.i]) v = std::max(0.0, rules->targetCap[w.i] - o);
        return v;
    }
    // Takes rate x dt out of W (never below 0) and books it.
    void Take(double& W, double dt) {
        double d = Rate(W) * dt;
        W -= d;
        if (W < 0) {
            d += W;
            W = 0;
        }
        H = H < 0 ? d : H + d;
    }
};

// The rule of a step: column, weights and activity from the date.
struct outflowrule {
    const ruletable* rules = nullptr;
    columnweights w;
    bool active = false;
    bool isLake = false;
    const levelvolumetable* table = nullptr;  // lakes: level of a volume
    double comparisonLevel = 0;               // lakes: raised to the inflow 0.5 m above it

    // Outflow at volume W with inflow Qin [m3/s], TargetCap applied.
    double Rate(double W, double Qin) const;
};

// Mean outflow of a step of S inner steps of dt [s] from volume V; abstractions take
// their rates after the outflow in every inner step.
double RuleOutflow(const outflowrule& r, double V, double Qin, double dt, int S,
                   std::vector<innerabstraction>& abstractions);

// Channel connection of a lake to a target lake at level LT. L, A, V: level [m],
// area [m2] and volume [m3] of the lake; with A = 0 the level follows the volume
// through table. AT: the target's area (0: its level is held); the target's level
// moves with the water it receives and no inner step carries the levels past each
// other. Mean of the signed flows (negative: back from the target).
double ConnectionOutflow(const ruletable& r, double L, double LT, double A, double AT, double V, double Qin,
                         double dt, int S, const levelvolumetable* table, std::vector<innerabstraction>& abstractions);

// Appends result rows (date as "%2.0lf", the rest as "%lg", tab separated) to path
// with SIGINT ignored meanwhile and empties rows; "" when they were written, else why
// not (" (No space left on device)"), and the rows stay.
std::string AppendResultRows(const std::string& path, std::vector<std::vector<double>>& rows);

// Balance terms of a step in this order; each in m3, mm and m3/s.
enum balanceterm { B_QIN, B_QOUT, B_IRRIG, B_QGW, B_ETR, B_PREC, B_DV, B_ABSTR, B_ERR, B_TERMS };

// One reservoir or lake.
class SP_class {
public:
    // Reads "file", "V0", "C0" and "dTmin" from the element's own text (behind "SP"
    // and its number). stepMin caps dTmin. Throws rulefault (35).
    void ReadParams(int reservoirNumber, const std::string& elementText, int tracerCount, double stepMin,
                    const std::string& outputDirectory, std::vector<std::string>& warnings);
    void CreateResultFile(const tracerrecord* tracers) const;  // rulefault 37
    // Lake: the cells of number in the grids; builds the table and writes its file.
    // Throws rulefault 213, 224, 225.
    void BuildLakeWVTable(gridmatrix lakeCodes, gridmatrix ground, gridmatrix maxPond, gridmatrix zones,
                          const std::vector<int>& zoneIndex, int rows, int cols, double cellSize, double nodata,
                          int outletIndex, int outletCode);
    double VolumeToLevel(double V) const { return isLake ? table.VolumeToLevel(V) : 0.0; }
    double LevelToVolume(double L) const { return isLake ? table.LevelToVolume(L) : 0.0; }
    void SetLakeCellLevels(double V);
    // Initial volume and concentrations from the cells.
    void LakeConcentrations() {
        if (isLake) state[0] = lake.Sum(state);
    }
    // Mean outflow of a step [m3/s]; sets the rates of the reservoir-fed abstractions.
    double ComputeReservoirOutflow(const std::array<int, 4>& date, double Qin, double stepMin,
                                   std::vector<innerabstraction>& abstractions);
    // One step: inflow Qin [m3/s] with concentrations cin (1..T), volumes taken for
    // irrigation and abstractions [m3]; date year, month, day, hour.
    void BalanceStep(double stepMin, double irrigation, double abstraction, double Qin, const std::vector<double>& cin,
                     const std::array<int, 4>& date, std::vector<innerabstraction>& abstractions,
                     const tracerrecord* tracers);
    void StoreResultRow(const std::array<int, 4>& date);
    void FlushToDisk();  // rulefault 65

    int number = 0;
    int tracers = 0;
    std::vector<double> state, previous, cellSums;  // [0] volume [m3], [k] concentrations
    double outflow = 0;     // m3/s
    // Irrigation volume of the step [m3] the element did not hold (a lake whose cells lost
    // water since irrigation was offered its volume): the river at the outlet owes it.
    double shortfall = 0;
    // Per tracer (1..n) the tracer the fields received with the shortfall that the element
    // could not give up (concentration x m3, from 0 to the shortfall at the concentration
    // the fields had it at): the river at the outlet owes it with the water.
    std::vector<double> tracerShortfall;
    double dTmin = 60;      // s
    double terms[3 * B_TERMS] = {};  // m3, mm, m3/s per term
    double area = 0;        // m2, of the step's balance
    double wetArea = 0;     // m2 of the cells wet at the last level set
    bool isLake = false;
    ruletable rules;
    levelvolumetable table;
    lakecells lake;
    double zmax = 0;
    // Lake grids of the step balance (null when absent).
    gridmatrix evaporation = nullptr, precipitation = nullptr;
    SP_class* target = nullptr;  // connected lake
    std::string resultFile;
    std::vector<std::vector<double>> rows;
    size_t rowsPerBuffer = 1;

    double Term(balanceterm t, int unit) const { return terms[3 * t + unit]; }
};
