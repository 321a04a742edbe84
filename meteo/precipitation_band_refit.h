// Refit of the altitude bands of an elevation regression to corrected
// precipitation: each band is sampled at a few elevations, the samples are
// multiplied by the under-catch factor there, and a straight line is fitted
// through them by least squares.
#pragma once

#include <functional>
#include <vector>

namespace precipitationcorrection {

// Elevations from start in steps of step (accumulated) while z <= limit. A step
// that is not positive gives start alone; a range that would need more than 1000
// samples, or whose steps no longer advance z, is sampled at 11 evenly spaced
// elevations instead. Always finite and terminating.
std::vector<double> SampleElevations(double start, double step, double limit);

// Least-squares line p = g z + a through the samples. Without samples nothing
// changes (false). When all samples share one elevation the slope cannot be
// fitted: g becomes fallbackSlope and a puts the line through their mean.
bool FitLine(const std::vector<double>& z, const std::vector<double>& p, double fallbackSlope, double& g,
             double& a);

// Refits the bands of a regression parameter set (layout of elevationregression:
// a1, g1, z_low, a2, g2, z_up, a3, g3, ...) to corrected values, factor(z) being
// the under-catch factor at elevation z; zMax is the highest elevation of the
// domain. The intercepts, slopes and z_up change; z_low and the trend plane stay.
// An invalid set (a1 below -bound) stays as it is.
void RefitBands(double* set, double bound, double zMax, const std::function<double(double)>& factor);

}  // namespace precipitationcorrection
