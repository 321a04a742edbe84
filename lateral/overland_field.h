// A self-contained set of overland-flow grids for one-off domains (tests, benchmarks):
// allocates every grid the kernels read or write, with a border ring of nodata cells.
#pragma once

#include <vector>

#include "lateral/overland_flow.h"

namespace overland {

class OverlandField : public memory_handling {
public:
    // Cells start as computed (zone 1), land, terrain 0, friction entry 0.
    OverlandField(int nrows, int ncols, double cs);
    ~OverlandField() override;
    OverlandField(const OverlandField&) = delete;
    OverlandField& operator=(const OverlandField&) = delete;

    // Sets a cell's sub-basin code (zone index = code, 1..); 0 makes it nodata.
    void SetZone(int r, int c, int code);
    void SetRiver(int r, int c, bool river);
    // Recomputes zoneIndex after zone changes; zoneCount = largest code.
    void Finish();

    OverlandGrids g;
    Params p;
    std::vector<Friction> friction{Friction{}};

private:
    std::vector<gridmatrix> matrices_;
    std::vector<gridstack> stacks_;
    gridmatrix M(double start);
    gridstack S3(int levels);
};

}  // namespace overland
