// Glaciers of the snow model: the parameters of [ice_firn], the per-subbasin glacier
// shares, and the per-cell and per-subbasin kernels of glacier melt and glacier runoff
// (plain functions: no grids, messages, I/O or OpenMP).
#pragma once

#include <cmath>
#include <vector>

namespace glacierkernel {

// Water equivalent divided by this gives ice thickness.
constexpr double kIceDensityRatio = 0.85;

// Most firn layers of the firn stack and most elevation bands of a glacier: both size
// arrays of every cell or glacier.
constexpr int kMaxFirnLevels = 100;
constexpr int kMaxElevationBands = 1000;

// Glacier methods: 1 temperature index, 2 with radiation; 11, 12 their dynamic forms;
// 13 dynamic with the snow model's own melt method for snow on glaciers.
inline bool IsGlacierMethod(int m) { return m == 1 || m == 2 || m == 11 || m == 12 || m == 13; }
inline bool IsDynamic(int m) { return m == 11 || m == 12 || m == 13; }
inline bool UsesRadiation(int m) { return m == 2 || m == 12 || m == 13; }

struct parameters {
    int method = 1;
    double DDFice = 0, DDFfirn = 0, DDFsnow = 0;  // mm/(K day)
    double MF = 0;                                 // mm/(K day)
    double AiceMin = 0, AiceMax = 0, AsnowMin = 0, AsnowMax = 0;  // mm/(K step) per radiation unit
    double kIce = 1, kFirn = 1, kSnow = 1;         // recession constants, steps
    double Qice0 = 0, Qfirn0 = 0, Qsnow0 = 0;      // initial storage contents, mm per step
    int firnLevels = 0;
    double nodata = -9999;                         // the run's nodata: an empty firn layer
    double firnBase = 0;                           // m
    double deltaFirnPer100m = 0;                   // mm per layer per metre above firnBase
    int evalDay = 0, evalMonth = 0;
    double VAscaling = 28.5, VAexponent = 1.36;
    int numElevBands = 1, extraWeightBand0 = 0;
    double debrisScaling = 1.0;
    double maxSnowPackToCreateGlacier = 1000.0;    // mm
    double relSizeNewGlacier = 0.25;
    int readGrids = 0;
};

// Glacier shares of one subbasin.
struct glacierfractionrecord {
    unsigned char glacierised = 0;
    double glacierSum = 0;    // sum of glacierised cell fractions
    double freeSum = 0;       // sum of unglacierised cell fractions
};

// Adds one cell with glacier-grid value g to its subbasin record.
inline void AddToFraction(glacierfractionrecord& rec, double g) {
    if (g > 1) {
        rec.glacierSum += 1;
        rec.glacierised = 1;
    } else if (g > 0) {
        rec.glacierSum += g;
        rec.freeSum += 1 - g;
        rec.glacierised = 1;
    } else {
        rec.freeSum += 1;
    }
}

// Potential melt (mm per step) of snow on a glacier cell by the glacier snow scheme:
// degree-day for methods 1 and 11, melt factor with radiation for 2 and 12.
inline double GlacierSnowMelt(const parameters& p, double T, double T0, double spd, double snowRadiationFactor,
                              double I) {
    if (p.method == 1 || p.method == 11) return p.DDFsnow * (T - T0) / spd;
    return (p.MF / spd + snowRadiationFactor * I) * (T - T0);
}

// Ice and firn melt of one glacier cell once its snow is gone.
struct icefirninput {
    double T = 0, T0 = 0, spd = 1;
    double u = 0;                 // snow melt of the glacier part in this step, mm
    double glacierValue = 1;      // methods 1, 2: 1 ice, 2 firn
    double debris = 1;            // N x B: scales ice melt only
    double iceRadiationFactor = 0, snowRadiationFactor = 0, I = 0;
};
struct icefirnresult {
    double ice = 0;   // added to "melt_from_ice"
    double firn = 0;  // added to "melt_from_firn"
};

// Ice melt x and firn melt y (methods 1, 2) or v (dynamic methods); the firn melt of the
// dynamic methods is taken from the layers 1..n of firn (top first, nodata counting 0),
// what the layers cannot give going to ice melt. firnTotal is the cell's firn before the
// melt and receives the layers' sum afterwards. Only called when T > T0 and the snow on
// the glacier part is gone.
icefirnresult IceFirnMelt(const parameters& p, const icefirninput& in, double* firnLayers, double& firnTotal);

// One step of a linear storage with recession constant k (steps): Q := Q a + (1 - a) x,
// a = exp(-1/k), x the inflow per step.
inline void LinearStorageStep(double& Q, double k, double x) {
    const double a = std::exp(-1.0 / k);
    Q = Q * a + (1 - a) * x;
}

// Glacier runoff of one subbasin in one step. Mi, Mf, Ms: mean ice, firn and snow melt
// over the subbasin (mm); g the glacierised share; countOverWeight n / W of its
// accumulator. Updates the three storages and returns R (mm per step over the subbasin).
double GlacierRunoffStep(const parameters& p, double Mi, double Mf, double Ms, double g, double countOverWeight,
                         double& Qice, double& Qfirn, double& Qsnow);

}  // namespace glacierkernel
