// Soil and snow columns for the heat, layered-snow and start-profile tests, built in code.
#pragma once

#include <vector>

#include "column_fixture.h"
#include "unsatzone/soil_heat.h"

namespace heattest {

// Thermal values of a soil record: dry heat capacity 800 J/(kg K), dry density
// 1500 kg/m3, the given dry conductivity, freezing tables built with the factor.
inline void AddThermal(soiltyperecord& r, double lamSolid, double factor = 1.22) {
    const size_t n1 = static_cast<size_t>(r.layerCount) + 1;
    r.DryHeatCapacity.assign(n1, 800);
    r.DryDensity.assign(n1, 1500);
    r.DryThermalConduct.assign(n1, lamSolid);
    r.FreezingCurveTable.assign(n1, freezingcurvetable{});
    for (int k = 0; k <= r.layerCount; ++k) r.MakeFreezingCurveTables(k, factor);
}

inline soiltyperecord ThermalSoil(const std::vector<double>& thickness, double thetaSat = 0.45,
                                  double thetaRes = 0.05, double lamSolid = 2.5) {
    columntest::vgsoil s{"heat", thetaSat, thetaRes, 3.6, 1.56, 2.89e-6};
    soiltyperecord r = columntest::MakeSoil(s, thickness);
    AddThermal(r, lamSolid);
    return r;
}

// A soil column with its heat workspace: layers of the record, water contents theta,
// temperatures T (layers 1..n), terrain at z0.
struct HeatColumn {
    soiltyperecord soil;
    soilheat::HeatParameters p;
    soilheat::ThermalTypeTable table;
    ColumnWorkspace w;
    soilheat::HeatWorkspace h;
    soilheat::HeatCell cell;

    HeatColumn(const soiltyperecord& s, const std::vector<double>& theta, const std::vector<double>& T, int method,
               double z0 = 0)
        : soil(s), table(soilheat::MakeThermalTypeTable(soil, p)), w(s.layerCount), h(s.layerCount, 0) {
        p.method = method;
        columntest::LoadColumn(w, soil, z0, theta);
        for (int k = 1; k <= w.n; ++k) h.T[k] = T[static_cast<size_t>(k - 1)];
        cell.soil = &soil;
        cell.soilTable = &table;
    }
    // Sum of C dz (T - reference) over layers 1..n, J/m2.
    double Heat(const double* reference) const {
        double s = 0;
        for (int k = 1; k <= w.n; ++k) s += h.C[k] * w.dz[k] * (h.T[k] - reference[k]);
        return s;
    }
};

}  // namespace heattest
