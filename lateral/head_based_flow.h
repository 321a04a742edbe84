// Head-based overland flow (flow-path method 6): face conductances from depth and
// Strickler coefficient, an implicit head sweep on the four-neighbour stencil, face
// fluxes and velocities, and the hand-over of the water a sub-basin's surface lost to
// its river cells. The sweep runs in red-black order: cells of one colour read only
// heads of the other, so the in-place update gives the same bits at any thread count.
// The water a cell holds after an inner step follows from the face flows of the heads
// the sweeps left, each face's flow taken once, so water only moves between cells even
// when the sweeps stop before the heads settle; a cell that would send more than it
// holds and receives sends only that. The flux and velocity stacks then hold the face
// flows as applied; dissolved tracers travel with them (HeadTracerStep).
#pragma once

#include <functional>
#include <vector>

#include "lateral/overland_flow.h"

namespace overland {

// Values written to a dump file when a head is not finite (positions in the file order).
struct HeadDumpRecord {
    double values[1 + 6 * 5 + 1 + 3 * 5 + 8];
};
// Called inside one critical section per non-finite head; may throw (close-after-dump).
using HeadDumpHandler = std::function<void(int row, int col, int iteration, const HeadDumpRecord&)>;

// Per-sub-basin sums of method 6 and of the run (indices 1..zoneCount).
struct HeadWork {
    std::vector<double> before, after, riverSum, loss, exported;
    std::vector<double> floorCreated, dropped;  // run totals [mm x cells]: gained beyond rounding, no river
    std::vector<double> pass2;                  // scratch: 8 values per cell
    // Per cell: flow [m3/s] through its east and south faces (positive out of the
    // cell), and the share of its outflows it sends (two buffers).
    std::vector<double> faceX, faceY, give, giveNext;
    std::vector<double> rowChange;              // per row: largest change
    std::vector<double> courant;                // per row: Courant limit of the head flows
    // Per cell: water held at the inner step's start [m3]; a river cell's flux magnitude
    // of the head flows (its share of the sub-basin's delivery) and the water it was
    // given [mm]; per land face the velocity of a unit flow (4 values: N, E, S, W).
    std::vector<double> held, riverFlux, riverAdded, velPerFlux;
    // Per land or other cell: the water it sent in the inner step [m3]; the cells that
    // sent more than they held (row and column pairs, row by row) and where each row's
    // start in that list.
    std::vector<double> sent;
    std::vector<int> mixCells, mixRowStart;
    // Tracer scratch: concentration each cell sends (two buffers); per sub-basin the
    // tracer and water that reached its river cells.
    std::vector<double> cSend, cSendNext, zoneMass, zoneWater;
    void Resize(int zones, size_t cells, int rows);
};

enum HeadCellClass { HEAD_NONE = 0, HEAD_LAND = 1, HEAD_RIVER = 2, HEAD_OTHER = 3 };
int HeadClass(const OverlandGrids& g, int r, int c);

// Face conductances of one row.
void SetupHeadRow(const OverlandGrids& g, const Params& p, int r);
// One sweep over the cells of one colour in row r (colour 0: (r + c) even); returns the
// largest change. dump: null or the handler of non-finite heads.
double IterateHeadRow(const OverlandGrids& g, const Params& p, int r, int colour, int iteration, double dt,
                      const HeadDumpHandler* dump);
// Face fluxes and velocities of the land cells of row r. velPerFlux: null, or 4 values
// per cell (N, E, S, W) that receive each face's velocity of a unit flux.
void UpdateFromHeadLandRow(const OverlandGrids& g, const Params& p, int r, double* velPerFlux = nullptr);
// Second pass: faces of river and other river-data cells, into scratch, then copied.
void UpdateFromHeadRiverRow(const OverlandGrids& g, int r, std::vector<double>& scratch);
void CopyRiverRow(const OverlandGrids& g, int r, const std::vector<double>& scratch);

// One inner step of method 6 over the whole grid (steps 1 to 4 and 6, 7 of the head
// solver): the sweep, fluxes, per-sub-basin loss and its hand-over. dtPrev: the step
// whose fluxes share the loss out (cancels). courantNext: keep each row's Courant limit
// of the head flows in w.courant (before any outflow limit).
void HeadInnerStep(const OverlandGrids& g, const Params& p, double dt, double dtPrev, HeadWork& w,
                   const HeadDumpHandler* dump, bool courantNext);
// After HeadInnerStep with the same dt: moves one tracer with the water of the inner
// step. cW: concentration of the surface water (river cells end at 0); cD: tracer
// delivered to river cells, as concentration x mm, added to in the same share as the
// water. A cell that sends more than it held sends its own water mixed with what it
// receives; each face's tracer is counted once, so mass moves only between cells.
void HeadTracerStep(const OverlandGrids& g, const Params& p, double dt, HeadWork& w, gridmatrix cW, gridmatrix cD);
// Cell extents [m].
inline double CellDx(const OverlandGrids& g, const Params& p, int r, int c) { return g.cellX ? g.cellX[r][c] : p.cs; }
inline double CellDy(const OverlandGrids& g, const Params& p, int r, int c) { return g.cellY ? g.cellY[r][c] : p.cs; }

}  // namespace overland
