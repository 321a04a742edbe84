// Start state of one soil column: geodetic heads, the hydrostatic water contents above
// a groundwater table, hydraulic heads, the layer and depth of the table, the drain
// layer and the mean water content of the root zone. Arrays hold levels 0..n; no
// grids, messages or I/O, so a one-column test drives exactly what the module runs.
#pragma once

class soiltyperecord;

namespace startcolumn {

// geo[0] = terrain [m]; geo[k] = geo[k-1] - thickness of layer k.
void GeodeticHeads(const soiltyperecord& soil, int n, double terrain, double* geo);

// Layers above the one holding a table at depth d [m] (d = -groundwater distance):
// 0 when d is within layer 1, else the smallest j (1 <= j < n) whose next layer reaches
// d, n when none does.
int LayerAboveTableAtDepth(const soiltyperecord& soil, int n, const double* geo, double d);
// Layers above the table placed by the divisor: floor((n - 1) / divisor) + 1. The
// divisor must be finite and above 0.
int LayerAboveTableFromDivisor(int n, double divisor);

// theta[0] = saturated content of layer 1; layers 1..m at the suction of their middle
// above the middle of layer m + 1; layers m + 1..n saturated. Needs 0 <= m <= n - 1.
void HydrostaticTheta(const soiltyperecord& soil, int n, const double* geo, int m, double* theta);

// h[0] = geo[0]; h[k] = middle of layer k minus the suction at its water content.
void HydraulicHeads(const soiltyperecord& soil, int n, const double* geo, const double* theta, double* h);

// Groundwater table found by scanning the layers n - 1 .. 1 for saturated ones (above
// 0.9995 of saturation).
struct tablelocation {
    int level = 0;            // "groundwater_level"
    double thetaInLevel = 0;  // "Theta_in_GWLEVEL"
    double distance = 0;      // "groundwater_distance" [m], negative below the surface
};
tablelocation LocateTable(const soiltyperecord& soil, int n, const double* geo, const double* theta);

// Number of the first layer whose bottom reaches drainage depth - 0.01 m; 0 when that
// depth is not below the surface; n with *belowProfile set when no layer reaches it.
int DrainageLayer(int n, const double* geo, double drainageDepth, bool* belowProfile);

// Water content of the root zone: water in the layers down to the root depth (the
// profile depth for 9999 or deeper roots) divided by the root depth; theta[1] for
// roots at or above the surface.
double RootZoneTheta(const soiltyperecord& soil, int n, const double* theta, double rootDepth);

}  // namespace startcolumn
