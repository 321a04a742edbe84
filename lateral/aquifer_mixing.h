// Mixing of a tracer in one aquifer cell over a sub-step: the water the cell held and
// the volumes exchanged through its faces, each at the concentration of the cell it
// comes from (upwind). No grids, messages, I/O or OpenMP, so the module's cell pass and
// a one-cell test drive the same code.
#pragma once

#include <algorithm>

namespace aquifermix {

// V: the water the cell held [m3]; v[0..n-1]: the volumes exchanged [m3], positive into
// the cell; c[0..n-1]: the concentration each carries; own: the cell's concentration.
// Returns the concentration of the water W = V + sum v the cell holds afterwards:
// - W = 0: 0 (nothing is held);
// - W < 0: own (its outflows exceeded what it held and took its concentration);
// - its outflows exceed what it held but inflows leave it some water: that water is
//   what flowed in, at the inflows' mixed concentration;
// - otherwise the mass (own V + sum v c) over W, written as own plus the inflows'
//   departures from own so that a cell left with little water does not divide a
//   difference of large nearly equal masses; kept between the concentrations that
//   mixed.
inline double MixCell(double V, const double* v, const double* c, int n, double own) {
    double W = V, in = 0, out = 0, inMass = 0, departure = 0, lo = own, hi = own;
    for (int i = 0; i < n; ++i) {
        W += v[i];
        if (v[i] > 0) {
            in += v[i];
            inMass += v[i] * c[i];
            lo = std::min(lo, c[i]);
            hi = std::max(hi, c[i]);
        } else {
            out -= v[i];
        }
        departure += v[i] * (c[i] - own);
    }
    if (W < 0) return own;
    if (!(W > 0)) return 0.0;
    if (out > V) return in > 0 ? inMass / in : own;
    return std::clamp(own + departure / W, lo, hi);
}

}  // namespace aquifermix
