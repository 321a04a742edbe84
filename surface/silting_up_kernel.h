// Silting-up (crusting) of a tilled soil surface in one cell and step: days since
// tillage, rain pause, kinetic energy of the rain on the forming crust, the
// disposition to silt up and the infiltration capacity, and the split of the water
// at the surface into infiltration and direct runoff with the tracer it carries.
// Plain functions on plain values: no grids, messages or threads.
#pragma once

#include <algorithm>
#include <cmath>

// Parameters of the capacity (methods 1 and 2).
struct siltingupparams {
    double A = 65;      // initial infiltration capacity I0, mm/h
    double B = 12.2;    // factor of the final capacity
    double C = 0.52;    // exponent of the mean grain diameter in the final capacity
    double D = -0.64;   // exponent of the sand percentage in the final capacity
    double E = 0.013;   // factor of the disposition
    double F = -1.03;   // exponent of the sand percentage in the disposition
    double G = 0.7;     // exponent of the mean grain diameter in the disposition
    double H = -0.19;   // exponent of the days since tillage in the disposition
};

namespace siltingup {

// Rain below or at this intensity counts as none, mm/h.
constexpr double RainThreshold = 0.05;
// From this intensity on the energy per mm of rain stays at its maximum, mm/h.
constexpr double IntensityOfMaximumEnergy = 76.2;
// Dry steps sum their lengths in days; the sum may fall short of a whole pause by
// rounding (six hourly steps give 0.24999999999999997), so a pause counts as full
// within this margin.
constexpr double PauseTolerance = 1e-9;

// Mean grain diameter (micrometres) of the fractions sand, silt, clay, stones1..4:
// the mass-weighted geometric mean of the classes' geometric-mean diameters.
inline double MeanGrainDiameter(const double f[7]) {
    const double sand = f[0], silt = f[1], clay = f[2];
    return std::pow(10.0, 0.5 * (-1.0969100130080562 * clay + 2.1003620619491743 * silt +
                                 5.100385157531412 * sand + 7.100370545117563 * f[3] + 8.100370545117563 * f[4] +
                                 9.100370545117563 * f[5] + 10.100370545117563 * f[6]));
}

// Days since the last tillage for day of the year d; days[0..n] with days[0] =
// days[n] - 366 (n >= 1). A tillage day itself gives 0.3.
inline double DaysSinceTillage(int d, int n, const int* days) {
    double td;
    if (d >= days[n]) {
        td = d - days[n];
    } else if (n < 1 || d < days[1]) {
        td = d - days[0];
    } else {
        td = d - days[n];
        for (int k = 2; k <= n; ++k)
            if (d < days[k]) {
                td = d - days[k - 1];
                break;
            }
    }
    return td <= 0 ? 0.3 : td;
}

// Kinetic energy per mm of rain at intensity ir (mm/h), after Wischmeier and Smith.
inline double EnergyPerMm(double ir) {
    if (ir <= RainThreshold) return 0;
    if (ir < IntensityOfMaximumEnergy) return 11.89 + 8.73 * std::log10(ir);
    return 28.33;
}

// Final infiltration capacity (mm/h) and disposition of methods 1 and 2.
inline double FinalCapacity(const siltingupparams& p, double dg, double sand) {
    return p.B * std::pow(dg, p.C) * std::pow(100.0 * sand, p.D);
}
inline double Disposition(const siltingupparams& p, double dg, double sand, double td) {
    return td > 0 ? p.E * std::pow(100.0 * sand, p.F) * std::pow(dg, p.G) * std::pow(td, p.H) : 0.0;
}

// Rain pause after a step of dtMinutes with intensity ir (days).
inline double NextRainPause(double pause, double ir, double dtMinutes) {
    return ir > RainThreshold ? 0.0 : pause + dtMinutes / 1440.0;
}

// Kinetic energy after the step: grows while the pause stays shorter than the
// minimum pause, else restarts from the step's own energy; 0 without tillage.
inline double NextKineticEnergy(double ke, double td, double ir, double energyPerMm, double cover,
                                double dtMinutes, double pause, double minimumPause) {
    if (td <= 0) return 0;
    const double step = ir * energyPerMm * (1 - cover) * dtMinutes / 60.0;
    return minimumPause > pause + PauseTolerance ? ke + step : step;
}

// Infiltration capacity of the step (mm per step) of methods 1 and 2.
inline double StepCapacity(double cv, double ke, double i0, double iinf, double dtMinutes) {
    return (std::exp(-cv * ke) * (i0 - iinf) + iinf) * dtMinutes / 60.0;
}

// Splits the water at the surface s (water input plus standing water, mm) by the
// capacity: returns the direct runoff. A capacity below 0 counts as 0; a NaN capacity
// lets all the water infiltrate.
inline double DirectRunoff(double s, double capacity) {
    if (std::isnan(capacity)) return 0;
    const double c = capacity < 0 ? 0 : capacity;
    return s - (s < c ? s : c);
}

// A tracer carried as a mass (amount: concentration x mm) leaving the water at the
// surface: water (mm) is all of it, the water that stood there with the step's input,
// and amount what it holds with the input mixed in. All the water leaves, runoff (mm) as
// direct runoff and the rest as infiltration, each at the mixed concentration amount /
// water (the soil takes the infiltration's tracer at that concentration: the share that
// stood there at the standing water's, the rest at the input's). The runoff carries at
// most maxConc; what that holds back is all the amount keeps. Returns the runoff's
// concentration, 0 without runoff; without water nothing leaves.
inline double MassTracerLeaving(double& amount, double water, double runoff, double maxConc) {
    if (!(water > 0)) return 0;
    const double mixed = amount / water;
    const double carried = runoff * mixed;
    const double out = std::min(runoff * maxConc, carried);
    amount = out < carried ? carried - out : 0.0;
    return runoff > 0 ? out / runoff : 0.0;
}

}  // namespace siltingup
