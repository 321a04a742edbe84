// Station kernels of the meteorological inputs: inverse-distance weighting
// (isotropic or in the rotated, stretched frame of an anisotropy ellipse), the
// nearest station (Thiessen) and the nearest station moved by a lapse rate.
//
// The kernels are pure: they read the valid stations of one file, packed in file
// order, and return the value at one point or at a row of points. A kernel that
// finds no station returns the input's missing value (-N - 1).
#pragma once

#include <cmath>

namespace stationkernels {

// The valid stations of a file in file order; arrays 0..n-1.
struct stationset {
    const double* x = nullptr;  // coordinates in the kernel's frame
    const double* y = nullptr;
    const double* v = nullptr;  // values
    const double* h = nullptr;  // altitudes (lapse-rate kernel)
    int n = 0;
};

// Inverse distance weighting.
struct idwsettings {
    int exponentCode = 2000;  // floor(1000 p): 2000 weights 1/d^2, 1000 weights 1/d, else d^-p
    double p = 2;
    // 1/d^2 path: the squared maximum distance; otherwise the maximum distance.
    double maxDistance = 0;
    double xScale = 1;  // b/a: x distances in the rotated frame are multiplied by it
    // Set when every station is known to lie within the maximum distance of every
    // point evaluated: the 1/d^2 path then skips the distance test (same values).
    bool allInReach = false;
};

// Nearest station moved by a lapse rate; inversionHeight <= -9998 means one rate.
struct lapsesettings {
    double rate = 0;
    double inversionHeight = -9999;
    double upperRate = -9999;
    bool pType = false;  // a dry nearest station stays dry
};

enum kernelkind { KERNEL_IDW = 0, KERNEL_THIESSEN = 1, KERNEL_LAPSE = 2 };

struct kernelsetup {
    kernelkind kind = KERNEL_IDW;
    stationset stations;
    idwsettings idw;
    lapsesettings lapse;
    double missing = -10000;  // -N - 1
};

// Evaluates the kernel at the points (x[k], y[k]) with elevation z[k] (lapse rate
// only; may be null otherwise) for k = 0..count-1 where active[k] is non-zero, into
// out[k]; inactive points are left as they are. The arithmetic of a point does not
// depend on the other points, so a single point and a grid give the same values.
void EvaluatePoints(const kernelsetup& setup, int count, const double* x, const double* y, const double* z,
                    const unsigned char* active, double* out);

// One point (EvaluatePoints with count 1).
double EvaluatePoint(const kernelsetup& setup, double x, double y, double z);

// Elevation correction of a station value v at altitude h to elevation z.
inline double LapseRateCorrection(const lapsesettings& s, double v, double h, double z) {
    const double g = s.rate;
    if (s.inversionHeight <= -9998) return v + g * (z - h);
    const double zi = s.inversionHeight, gu = s.upperRate;
    if (h <= zi) return z <= zi ? v + g * (z - h) : v + g * (zi - h) + gu * (z - zi);
    return z > zi ? v + gu * (z - h) : v + gu * (zi - h) + g * (z - zi);
}

// Rotation of the point (px, py) about (cx, cy) by minus alpha (radians); r receives
// the distance to the centre.
inline void RotatePoint(double px, double py, double cx, double cy, double alpha, double& rx, double& ry,
                        double& r) {
    const double dx = px - cx, dy = py - cy;
    r = std::sqrt(dx * dx + dy * dy);
    double theta;
    if (dx == 0) theta = dy > 0 ? 1.570796326795 : -1.570796326795;
    else theta = std::atan2(dy, dx);
    const double t = theta - alpha;
    rx = cx + r * std::cos(t);
    ry = cy + r * std::sin(t);
}

}  // namespace stationkernels
