// Three altitude bands, each a straight line, optionally shifted by a horizontal
// trend plane: their evaluation at a point and their fit to station values.
//
// A parameter set holds eleven values in this order (0-based indices below):
// a1, g1, z_low, a2, g2, z_up, a3, g3, c0, cx, cy. Band 1 (below z_low) is
// a1 + g1 z, band 2 (z_low..z_up) a2 + g2 z, band 3 (above z_up) a3 + g3 z; the
// plane c0 + cx x + cy y is off when c0 < -N; the whole set is invalid when a1 < -N.
#pragma once

class messagestream;
class warningcap;

namespace elevationregression {

enum setindex { A1 = 0, G1, ZLOW, A2, G2, ZUP, A3, G3, C0, CX, CY, SETSIZE };

// The fit's settings from the input's method line.
struct fitsettings {
    double zl = 0;        // lower inversion
    double zu = 0;        // upper inversion
    double tolerance = 0;
    int overlap = 0;
    double range = 0;     // cluster range
    double gu = -9999;    // fixed lapse rate above z_up (-9999: none)
};

// Determinant of the rows r, s, t (elements 1..3 of each).
double Determinant3x3(const double* r, const double* s, const double* t);

// Value of the bands (plus the plane unless x or y is the grid nodata value) at
// (x, y, z); -N - 1 for an invalid set.
double RegressionValue(const double* set, double bound, double gridNodata, double x, double y, double z);

// Fits the set to the stations 1..n (arrays with element 0 unused): values v,
// altitudes h and plain coordinates x, y; a value is valid when above -N. Collinear
// stations switch the plane off with a WARNING on msg (when given), capped by cap
// (when given) like every repeated WARNING.
void FitElevationRegression(double* set, const fitsettings& fs, double bound, int n, const double* v,
                            const double* h, const double* x, const double* y, messagestream* msg,
                            const char* inputName, warningcap* cap = nullptr);

}  // namespace elevationregression
