// Soil records and columns for the column-kernel tests, built in code.
#pragma once

#include <cmath>
#include <vector>

#include "settings/soil_table.h"
#include "unsatzone/column_kernel.h"

namespace columntest {

struct vgsoil {
    const char* name;
    double thetaSat, thetaRes, alpha, n, ksat;  // alpha 1/m, ksat m/s
};

// Carsel and Parrish (1988) mean values.
inline const vgsoil kSand{"sand", 0.43, 0.045, 14.5, 2.68, 8.25e-5};
inline const vgsoil kLoam{"loam", 0.43, 0.078, 3.6, 1.56, 2.89e-6};
inline const vgsoil kSiltLoam{"siltloam", 0.45, 0.067, 2.0, 1.41, 1.25e-6};
inline const vgsoil kClay{"clay", 0.38, 0.068, 0.8, 1.09, 5.56e-7};

// A soil record of the given layer thicknesses with one van Genuchten set for every
// layer and the table defaults for the single values.
inline soiltyperecord MakeSoil(const vgsoil& s, const std::vector<double>& thickness) {
    soiltyperecord r(1);
    const int n = static_cast<int>(thickness.size());
    const size_t n1 = static_cast<size_t>(n) + 1;
    r.name = s.name;
    r.layerCount = n;
    r.thickness.assign(n1, 0);
    for (int k = 1; k <= n; ++k) r.thickness[static_cast<size_t>(k)] = thickness[static_cast<size_t>(k - 1)];
    r.thickness[0] = r.thickness[1];
    r.theta_sat.assign(n1, s.thetaSat);
    r.theta_res.assign(n1, s.thetaRes);
    r.alpha.assign(n1, s.alpha);
    r.Par_n.assign(n1, s.n);
    r.Par_m.assign(n1, 1 - 1 / s.n);
    r.Par_tau.assign(n1, 0.5);
    r.ksat.assign(n1, s.ksat);
    r.maxratio = 1000;
    r.EvapMaxDepth = thickness[0];
    r.PMacroThresh = 1000 / 3.6e6;
    r.MacroCapacity = 0;
    r.CapacityRedu = 1;
    r.MacroDepth = 1;
    r.suction = 300;
    r.totalDepth = 0;
    for (double d : thickness) r.totalDepth += d;
    r.RetentionTable.assign(n1, retentiontable{});
    for (int k = 0; k <= n; ++k) r.MakeRetentionTables(k);
    return r;
}

// Loads a column of the soil into the workspace: layers from terrain z0 down, the water
// contents given, heads from the suctions, fluxes 0.
inline void LoadColumn(ColumnWorkspace& w, const soiltyperecord& soil, double z0, const std::vector<double>& theta) {
    w.z[0] = z0;
    w.q[0] = 0;
    for (int k = 1; k <= w.n; ++k) {
        const size_t K = static_cast<size_t>(k);
        w.dz[k] = soil.thickness[K];
        w.thetaSat[k] = soil.theta_sat[K];
        w.thetaRes[k] = soil.theta_res[K];
        w.z[k] = w.z[k - 1] - w.dz[k];
        w.theta[k] = theta[K - 1];
        w.h[k] = 0.5 * (w.z[k - 1] + w.z[k]) - soil.GetSuctionFromTheta(k, w.theta[k]);
        w.q[k] = 0;
    }
}

// Water of the column and the pond, mm.
inline double Storage(const ColumnWorkspace& w, const soilcolumn::ColumnState& st) {
    double s = st.pond_mm;
    for (int k = 1; k <= w.n; ++k) s += 1000 * w.theta[k] * w.dz[k];
    return s;
}

// Booked net inflow of an inner step, mm.
inline double BookedChange(const soilcolumn::ColumnFluxes& f) {
    return f.input_mm - f.transpiration_mm[0] - f.surfaceOutflow_mm - f.interflow_mm - f.baseflow_mm + f.fill_mm +
           f.riverInfiltration_mm - f.riverExfiltration_mm + f.clamp_mm;
}

}  // namespace columntest

namespace columntest {

// A column of one soil driven step by step with the same inputs.
struct Column {
    soiltyperecord soil;
    ColumnWorkspace w;
    soilcolumn::ColumnState state;
    soilcolumn::ColumnInputs in;
    soilcolumn::ColumnFluxes last;

    Column(const soiltyperecord& s, const std::vector<double>& theta, double z0 = 0)
        : soil(s), w(s.layerCount) {
        LoadColumn(w, soil, z0, theta);
        in.soil = &soil;
    }
    // Places the table state at layer G with the table height W (m).
    void Table(int G, double W) {
        state.groundwaterLevel = G;
        state.groundwaterDistance = W - w.z[0];
        state.thetaInGwLevel = w.theta[G];
    }
    void Step() {
        in.soil = &soil;
        soilcolumn::RunColumnInnerStep(w, in, state, last);
    }
    // Depth (m, below the terrain) of layer k's centre.
    double Centre(int k) const { return w.z[0] - 0.5 * (w.z[k - 1] + w.z[k]); }
};

inline std::vector<double> Uniform(int n, double v) { return std::vector<double>(static_cast<size_t>(n), v); }

// A meadow on the column (one vegetation layer, 80 % cover, roots to rootDepth_m, uptake
// reduced below 80 m of suction and near saturation); the caller sets its demand.
inline soilcolumn::VegetationLayerInput& Meadow(Column& c, double rootDepth_m) {
    c.in.vegetationLayers = 1;
    soilcolumn::VegetationLayerInput& veg = c.in.vegetation[0];
    veg.present = true;
    veg.rootDepth_m = rootDepth_m;
    veg.coverage = 0.8;
    veg.rootDist = 1;
    veg.hReduDry_m = 80;
    veg.tReduWet = 0.95;
    veg.limitReduWet = 0.1;
    return veg;
}

}  // namespace columntest
