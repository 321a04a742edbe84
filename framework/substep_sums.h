// Grids a module computes in sub-steps, summed over each step for their period grids.
//
// Such a grid holds the value of the step's last sub-step, as the per-step output and a
// coupling partner read it. Its sums and means per day, month, year and run and over the
// vegetation period count every sub-step, as the statistics of the same quantity do: the
// module keeps the step's value beside the grid and hands it to the grid's registry
// entry, whose period sums and extremes over the run take it in place of the grid. An amount per sub-step (mm of
// one sub-step) enters the step's value as the sum over the sub-steps, a rate (m/s) as
// their mean, so a period grid means the same at any sub-step count. The copy is also
// kept with one sub-step where another module rewrites the grid before the step's
// outputs (surface routing keeps in "directflow" only what reached the river cells).
#pragma once

#include <vector>

#include "framework/gridtable.h"

class substepsums {
public:
    enum kind { AMOUNT, RATE };

    // Registry entries of grids computed in sub-steps. Only those with period sums,
    // extremes or a vegetation-period grid are kept; the others cost nothing.
    void Bind(gridtable& table, const std::vector<std::pair<int, kind>>& grids, double nodata, int ncols);
    bool Bound() const { return bound_; }
    // The sub-step's values into the step's: the first sub-step of a step starts them.
    void Add(bool firstSubstep, int substeps);
    // Hands the entries back their grids (before the memory goes).
    void Release(gridtable& table);

private:
    struct kept {
        int index;
        gridmatrix grid;
        long first, last;
        kind how;
        std::vector<double> data;
        std::vector<double*> rows;  // 1-based rows first..last into data
    };
    std::vector<kept> kept_;
    double nodata_ = -9999;
    int ncols_ = 0;
    bool bound_ = false;
};
