// One sub-step of overland flow: takes the water in "directflow", moves it between
// cells in inner steps until the sub-step length is used up, leaves what reached river
// cells in "directflow" and what still lies on the surface in the storage grid. The
// three cell passes run in parallel over rows (methods 1 to 5: all passes of the
// sub-step in one parallel region); sums over cells run in row order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "lateral/head_based_flow.h"
#include "lateral/overland_flow.h"

namespace overland {

// Tracer grids of one tracer during a sub-step.
struct TracerGrids {
    gridmatrix cW = nullptr;     // concentration of the surface water
    gridmatrix cD = nullptr;     // tracer of "directflow" (concentration, or amount: see below)
    gridmatrix cS = nullptr;     // tracer of the water left on the surface (see storeAmount)
    gridmatrix inflow = nullptr; // scratch: tracer inflow of the inner step [mm x conc]
    double startFactor = 1;      // decay applied at the start (1: none)
    // A tracer that stays behind when water evaporates comes from the soil, and leaves
    // for the river, as an amount in cD (concentration x mm of "directflow"); the inner
    // steps carry every tracer as a concentration.
    bool amount = false;
    // cS is the silting-up model's store of the standing water, which holds such a
    // tracer as an amount too: concentration x mm of the water left on the surface.
    bool storeAmount = false;
};

struct SubstepWork {
    HeadWork head;
    std::vector<double> rowCourant;
    std::vector<int8_t> cellCase;  // methods 1 and 2: case of every cell at the first inner step
    // Methods 1 to 5: flow and store marks of every cell (overland_flow.h), set anew in
    // every sub-step.
    std::vector<uint8_t> flowMarks, storeMarks;
    std::vector<int> rowBusy;  // per row: the last inner step that wrote anything in it
    long innerSteps = 0;     // inner steps of the last sub-step
    double dt = 0;           // inner step of the last sub-step [s]
    // Non-finite velocities or fluxes set to 0 during the last sub-step: the first one
    // (lowest row of the earliest inner step) and how many inner-step rows met one.
    struct RowNonFinite {
        NonFiniteFlow first;  // of the earliest inner step that met one in this row
        int step = 0;
        long count = 0;       // inner steps that met one in this row
    };
    std::vector<RowNonFinite> rowNonFinite;
    NonFiniteFlow nonFinite;
    long nonFiniteRows = 0;
};

// Called after every inner step (tests: mass balance per inner step).
using InnerStepHook = std::function<void(int innerStep, double dt)>;

// Runs one sub-step of length T [s]. friction: table indexed by g.frictionIndex.
void RunOverlandSubstep(const OverlandGrids& g, const Params& p, const std::vector<Friction>& friction, double T,
                        SubstepWork& work, std::vector<TracerGrids>* tracers, const HeadDumpHandler* dump,
                        const InnerStepHook* hook);

// The inner step of a sub-step: T / (T / P truncated + 1) within the bounds; the
// minimum when P is not finite and positive or T / P does not fit 31 bits.
double InnerStepLength(double T, double courant, double minDt, double maxDt);

}  // namespace overland
