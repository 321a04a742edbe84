// Work arrays of one soil column (the layer arrays the column kernel works on).
//
// Layers 1..n are the soil layers from the surface down; indices -m+1..0 are reserved
// for snow layers above the soil (m = 0 without layered snow). Every array is
// addressed from -m to n + 1: index 0 carries the surface values (q_0 the flux
// through the soil surface, z_0 the terrain, F_0 water emerging at the surface,
// Uc_0 the soil evaporation), index n + 1 is a zero-thickness guard below the
// profile (dz_(n+1) = 0) that the uptake below the table may read.
//
// One workspace serves one thread for a whole parallel region: it is allocated once
// and reused for every cell, nothing is allocated per row, cell or inner step. A cell
// fills what it reads: the caller loads dz, thetaSat, thetaRes, theta, h, z and q from
// the soil record and the stacks, the kernel sets everything else itself before
// reading it (tests fill the arrays with NaN between cells to prove it).
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "framework/thread_scratch.h"

class ColumnWorkspace {
public:
    explicit ColumnWorkspace(int layers, int snowLayers = 0)
        : n(layers), m(snowLayers), length_(static_cast<std::size_t>(layers + snowLayers + 2)) {
        store_.assign(length_ * kArrays, 0.0);
        double* base = store_.data() + m;  // index 0 of the first array
        double** arrays[kArrays] = {&dz,     &thetaSat, &thetaRes,  &theta,      &theta0,     &thetaD,
                                    &thetaT, &psi0,     &h,         &z,          &q,          &lateral,
                                    &riverOut, &riverIn, &baseDraw, &fill,       &uptake,     &evaporation,
                                    &uptakeSum, &macroCapacity, &macroInflow, &rootFraction, &rootWeight,
                                    &ksat,   &uptakeDemand, &drainDraw};
        for (std::size_t a = 0; a < kArrays; ++a) *arrays[a] = base + a * length_;
        hints_.assign(length_ * 2, 0);
        suctionHint = hints_.data() + m;
        krelHint = suctionHint + length_;
    }
    ColumnWorkspace(const ColumnWorkspace&) = delete;
    ColumnWorkspace& operator=(const ColumnWorkspace&) = delete;
    ColumnWorkspace(ColumnWorkspace&&) = default;  // the arrays move with their storage

    // Sets every element of every array (tests: NaN between cells).
    void FillAll(double v) { store_.fill(v); }
    static double NaN() { return std::numeric_limits<double>::quiet_NaN(); }

    const int n;  // soil layers
    const int m;  // snow layers above the soil

    // Loaded by the caller for layers 1..n (z and q also at index 0).
    double* dz = nullptr;        // layer thickness, m
    double* thetaSat = nullptr;  // saturated water content, m3/m3
    double* thetaRes = nullptr;  // residual water content, m3/m3
    double* theta = nullptr;     // water content, m3/m3
    double* h = nullptr;         // hydraulic head, m
    double* z = nullptr;         // height of the lower boundary of layer k, z_0 the terrain, m
    double* q = nullptr;         // flux through the lower boundary, positive upward, m/s

    // Set by the kernel.
    double* theta0 = nullptr;         // water content at the start of the iteration
    double* thetaD = nullptr;         // damped water content of the iteration
    double* thetaT = nullptr;         // tentative content of the flux balance; field-capacity scratch
    double* psi0 = nullptr;           // suction at the start of the iteration, m
    double* lateral = nullptr;        // lateral outflow (interflow and tile drainage), m/s
    double* riverOut = nullptr;       // outflow to the river (exfiltration), m/s
    double* riverIn = nullptr;        // inflow from the river (infiltration), m/s
    double* baseDraw = nullptr;       // baseflow drawn from the layer, m/s
    double* drainDraw = nullptr;      // drawn by tile drains from the saturated zone, m/s
    double* fill = nullptr;           // water pushed in from below, index 0 emerging at the surface, m/s
    double* uptake = nullptr;         // root uptake of the current vegetation layer, m/s
    double* evaporation = nullptr;    // soil evaporation of the current vegetation layer, m/s
    double* uptakeSum = nullptr;      // uptake over the vegetation layers, index 0 soil evaporation, m/s
    double* macroCapacity = nullptr;  // macropore capacity, m/s
    double* macroInflow = nullptr;    // macropore inflow, m/s
    double* rootFraction = nullptr;   // rooted length / root depth
    double* rootWeight = nullptr;     // normalised root weight
    double* ksat = nullptr;           // saturated conductivity of the inner step, m/s
    double* uptakeDemand = nullptr;   // uptake demand of roots below the groundwater table, m/s

    // Table brackets of each layer's last suction and conductivity look-ups, where the
    // next search starts. Any value is safe (a bracket is checked before it is used), so
    // they carry over from cell to cell unset.
    int* suctionHint = nullptr;
    int* krelHint = nullptr;

private:
    static constexpr std::size_t kArrays = 26;
    std::size_t length_;
    ThreadScratch<double> store_;
    ThreadScratch<int> hints_;
};
