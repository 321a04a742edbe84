// Moving a column's groundwater table to a table given from outside (an external
// coupling partner): the layers between the old and the new table drain to field
// capacity or fill to saturation. Pure: arrays of one column, no grids.
#pragma once

namespace soilcolumn {

struct TableMove {
    double water_m = 0;  // water stored in the column (negative: drained), m
    int level = 1;       // new groundwater layer
    double table = 0;    // table elevation used (the bottom of layer n for a table below it), m
};

// Layers 1..n; G[0] the terrain, G[k] the bottom of layer k (m); d the layer
// thicknesses (m); thetaFC the water content at 3.45 m suction. f is the old groundwater
// layer, h0 the old table elevation and c the new one (m). Changes theta in place.
TableMove MoveGroundwaterTable(int n, int f, const double* G, const double* d, const double* thetaS,
                               const double* thetaFC, double* theta, double h0, double c);

}  // namespace soilcolumn
