// Water at the soil surface in one inner step: the ponding or silting storage before
// infiltration (vegetation evaporates from it first), preferential flow through
// macropores, the surface balance after the soil-water iteration and the ponding
// update; and the stand-alone infiltration-capacity routine.
#include <algorithm>
#include <cmath>

#include "unsatzone/column_physics.h"

namespace soilcolumn {

namespace {
// Vegetation layers evaporate from a surface store p in layer order.
void evaporateFromStore(StepContext& x, double& p, double* potential, ColumnFluxes& out) {
    for (int v = 0; v < x.in.vegetationLayers; ++v) {
        if (!x.in.vegetation[v].present) continue;
        // Layers are served in order from what is left: with p = 1 and potentials 0.6 and 0.8, the
        // first takes 0.6 and the second 0.4, keeping 0.4 of potential for later use.
        const double e = std::min(p, potential[v]);
        out.transpiration_mm[v + 1] += e;
        out.pondEvaporation_mm += e;
        potential[v] -= e;
        p -= e;
    }
}
}  // namespace

void SurfaceWaterBeforeInfiltration(StepContext& x, SurfaceWater& s, double* potential, ColumnFluxes& out) {
    if (x.in.ponding) {
        // With ponding, the old pond, W and Qd become one store; both are zeroed below so that
        // they are not counted again. s.Q joins after evaporation and is not reduced by it.
        double p = x.st.pond_mm + s.W + s.Qd;
        evaporateFromStore(x, p, potential, out);
        s.Q += p;
        x.st.pond_mm = s.Q;  // all surface water of the inner step
        s.W = 0;
        s.Qd = 0;
    } else if (x.in.siltingIsSurfaceStorage) {
        double p = s.W;
        evaporateFromStore(x, p, potential, out);
        s.Q += p;
        s.W = 0;
    }
    s.directRate = s.Qd / x.c;
    x.inputRate = s.Q / x.c;
}

double MacroporeInfiltration(StepContext& x) {
    ColumnWorkspace& w = x.w;
    const soiltyperecord& soil = x.soil;
    const double rt = soil.PMacroThresh;
    if (!(x.inputRate > rt)) return 0;
    int e = 0;
    if (soil.MacroDepth - w.dz[1] / 2 > 0) {
        double top = 0;
        for (int k = 1;; ++k) {
            const double centre = top + w.dz[k] / 2;
            w.macroCapacity[k] = soil.MacroCapacity * std::pow(soil.CapacityRedu, centre);
            e = k;
            top += w.dz[k];
            // A layer belongs to the macropore zone while its centre lies above MacroDepth.
            // Testing k >= x.n first keeps dz[k + 1] from being read past the last layer.
            if (k >= x.n || !(top + w.dz[k + 1] / 2 < soil.MacroDepth)) break;
        }
    }
    double f = std::min(soil.MacroCapacity, x.inputRate - rt);
    double Mc = 0;
    const double c = x.c;
    // Fills from the deepest macropore layer upward. With 5 mm to place, 2 mm of space and a
    // capacity of 3 mm in this step, the layer saturates and 3 mm pass to the layer above.
    for (int k = e; k >= 1 && f > 0; --k) {
        const double space = (w.thetaSat[k] - w.theta[k]) * w.dz[k] * 1000;
        if (space <= 0) continue;
        const double v = f * c, cap = w.macroCapacity[k];
        if (v > space && space < cap * c) {
            w.theta[k] = w.thetaSat[k];
            w.macroInflow[k] = space / c;
            Mc += space;
            f -= space / c;
        } else if (f <= cap) {
            w.theta[k] += v / (1000 * w.dz[k]);
            w.macroInflow[k] = v / c;
            Mc += v;
            break;
        } else {
            w.theta[k] += cap * c / (1000 * w.dz[k]);
            w.macroInflow[k] = cap;
            Mc += cap * c;
            f -= cap;
        }
    }
    // Only water the layers really took is deducted; the rest stays in the input rate for the
    // surface balance.
    x.inputRate -= Mc / c;
    return Mc;
}

void SurfaceBalance(StepContext& x, const SurfaceWater& s, ColumnFluxes& out, double& outflowRate) {
    const ColumnWorkspace& w = x.w;
    // q0: the flux through the column's surface (the top snow layer's upper boundary
    // under snow).
    const double c = x.c, q0 = w.q[x.t - 1], d = x.inputRate, F0 = w.fill[0];
    // Water leaving layer 1 upward joins the surface water in both branches.
    double excess = (d + q0 + s.directRate) * c;
    out.infiltration_mm = q0 < 0 ? -q0 * c : 0;
    // The input already contains the pond, so it is taken out again, less the macropore share that
    // has left the input. What remains positive is water rising from layer 1.
    if (x.in.ponding) excess -= x.st.pond_mm - s.macropore;
    double Xs = std::max(0.0, excess);
    outflowRate = Xs / c + F0;

    // Silting water that is direct runoff.
    if (!x.in.ponding && !x.in.siltingIsSurfaceStorage) outflowRate += s.W / c;

    if (x.in.ponding) {
        // With ponding, this new pond depth replaces the outflow rate set above: only water over
        // maxPonding_mm runs off.
        const double p = (F0 + d + q0) * c;
        if (p > x.in.maxPonding_mm) {
            outflowRate = (p - x.in.maxPonding_mm) / c;
            x.st.pond_mm = x.in.maxPonding_mm;
            Xs = 0;
        } else {
            x.st.pond_mm = p;
            outflowRate = 0;
        }
    }
    out.infiltrationExcess_mm = Xs;
}

// Splits V into infiltration, left in V, and the returned excess. infiltrationSaturation carries
// the surface state from call to call and decides whether time to ponding is computed.
double ComputeInfiltration(const ColumnWorkspace& ws, const soiltyperecord& soil, int clayLayer, double factor,
                           double groundwaterDistance, double& V, double& infiltrationSaturation, double& depth) {
    double d = -groundwaterDistance;
    if (clayLayer > 0) {
        d = ws.z[0] - ws.z[clayLayer - 1];
        if (ws.dz[1] >= d) d = ws.dz[1] + 0.01;
    }
    d = std::min(1.0, d);
    depth = d;
    const double S = IntegrateLayersBetweenDepths(ws, soil, 0, 0, d);
    double dtheta = (1 - S) * soil.theta_sat[2];
    double C;
    if (dtheta < 0) {
        dtheta = 0;
        C = 0;
    } else {
        C = 1000 * dtheta;
    }
    const double K = factor * soil.ksat[1];
    // V > K > 0 keeps the divisions below valid and t positive.
    if (V > K && K > 0 && dtheta > 0) {
        const double phi = dtheta * soil.suction;
        double t, B;
        if (infiltrationSaturation < 0.5) {
            // t is the part of the step before ponding. With K = 2, V = 10 and phi = 20, t = 0.5,
            // Kp = 1 and F is about 8.9, so about 1.1 is excess if C does not limit it.
            t = phi / V / (V / K - 1);
            if (t > 1) {
                infiltrationSaturation = 0;
                return 0;
            }
            B = 1 - t;
        } else {
            t = 0;
            B = 1;
        }
        const double Kp = K * B;
        double F = Kp / 2 + std::sqrt(Kp * Kp / 4 + (2 * phi + V * t) * Kp + (V * t) * (V * t));
        F = std::clamp(F, 0.0, V);
        const double infiltration = std::min(C, F);
        const double excess = V - infiltration;
        V = infiltration;
        infiltrationSaturation = 1;
        return excess;
    }
    // Reached when conductivity does not limit the input or no pore space is left; in the latter
    // case C is 0 and all of V becomes excess.
    if (C < V) {
        const double excess = V - C;
        V = C;
        infiltrationSaturation = 1;
        return excess;
    }
    infiltrationSaturation = 0;
    return 0;
}

}  // namespace soilcolumn
