// Root water uptake with dry and wet stress, soil evaporation, their extraction from
// the water contents, and the depth integrals behind the root-zone values.
#include <algorithm>
#include <cmath>

#include "unsatzone/column_physics.h"

namespace soilcolumn {

namespace {
// The root tip is lowered by this margin, so that a tip on a layer boundary still counts the layer
// above it as whole despite rounding.
constexpr double kRootTipMargin_m = 1e-5;
constexpr double kDepthEpsilon_m = 1e-8;

// With x1 equal to x2 there is no slope and y1 is returned, so a wet threshold of 1 gives no
// reduction at saturation.
double linearInterpolation(double x1, double y1, double x2, double y2, double x) {
    if (x2 != x1) return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
    return y1;
}
}  // namespace

// Computes rates only and leaves the water contents as they are; UptakeAndEvaporation limits the
// rates and withdraws the water. The result is the deepest layer the root loop visited, which
// bounds the caller's loops.
int RootWaterUptake(StepContext& x, const VegetationLayerInput& v, double p, double e) {
    ColumnWorkspace& w = x.w;
    const int n = x.n;
    const double dt = x.dt;
    // The raised root depth stays local to this call.
    const double t = std::max(v.rootDepth_m, w.dz[1]);
    const double A = w.z[0] - t - kRootTipMargin_m;
    int nr = 0;
    double sum = 0;
    for (int k = 1; k <= n; ++k) {
        const bool whole = A < w.z[k];
        const double D = whole ? w.dz[k] : w.z[k - 1] - A - kRootTipMargin_m;
        const double H = whole ? w.z[0] - w.z[k] - D / 2 : t - D / 2;
        w.rootFraction[k] = D / t;
        // H / t is the relative depth of the middle of the rooted part. With t = 0.4 m, layers of
        // 0.1 m and rootDist 0, the raw weights 0.21875, 0.15625, 0.09375 and 0.03125 sum to 0.5
        // and are scaled to 0.4375, 0.3125, 0.1875 and 0.0625.
        w.rootWeight[k] = (1 - H / t) * (1 + v.rootDist * H / t) * (D / t);
        sum += w.rootWeight[k];
        nr = k;
        if (!whole) break;
    }
    for (int k = 1; k <= nr; ++k) w.rootWeight[k] = sum != 0 ? w.rootWeight[k] / sum : 0;

    double unplaced = 0;
    for (int k = 1; k <= nr; ++k) {
        const double ts = w.thetaSat[k], tr = w.thetaRes[k], th = w.theta[k];
        double thetaDry = x.soil.GetThetaFromSuction(k, v.hReduDry_m);
        // A dry threshold at or below the residual content would make the divisor of the dry
        // reduction zero or negative. A point one third of the way from residual to saturated
        // content replaces it: 0.18 for 0.06 and 0.42.
        if (tr >= thetaDry) thetaDry = (2 * tr + ts) / 3;
        double rho = 1;
        // Wet stress falls linearly from 1 at the threshold to limitReduWet at saturation: with ts
        // 0.4, tReduWet 0.9 and limitReduWet 0.5, a content of 0.38 gives 0.75.
        if (th > v.tReduWet * ts)
            rho = linearInterpolation(v.tReduWet * ts, 1, ts, v.limitReduWet, std::min(ts, th));
        else if (th < thetaDry)
            rho = th > tr ? (th - tr) / (thetaDry - tr) : 0;
        if (rho >= 1) continue;
        const double lost = (1 - rho) * w.rootWeight[k];
        w.rootWeight[k] -= lost;
        // Lost weight moves one layer down, where the next pass applies that layer's own stress to
        // it. The receiving weight can at most triple: with 0.3 lost and 0.1 below, the lower
        // layer rises to 0.3 and 0.1 stays unplaced.
        if (k < x.G && k < nr) {
            const double next = w.rootWeight[k + 1];
            if (lost > 2 * next) {
                w.rootWeight[k + 1] = 3 * next;
                unplaced += lost - 2 * next;
            } else {
                w.rootWeight[k + 1] = next + lost;
            }
        } else {
            unplaced += lost;
        }
    }
    for (int k = 1; k <= nr; ++k) w.uptake[k] = v.coverage * p * w.rootWeight[k];

    // Transpiration the roots could not place joins the evaporation demand, so it can still leave
    // through the soil surface.
    double demand = unplaced * p * v.coverage + e;
    const double evapMax = x.soil.EvapMaxDepth;
    for (int k = 1; k <= n && (k == 1 || w.z[0] - w.z[k - 1] < evapMax); ++k) {
        const double a = (w.thetaSat[k] - w.theta[k]) / w.thetaSat[k];
        // At half saturation a is 0.5 and 75 % of the demand is asked of the layer; the layers
        // below see only what is left of it.
        double o = (1 - a * a) * demand;
        if (w.theta[k] <= (w.uptake[k] * v.coverage + o) * dt / w.dz[k])
            o = (1 - v.coverage) * w.theta[k] * w.dz[k] / dt;
        w.evaporation[k] = std::min(demand, o);
        demand -= w.evaporation[k];
    }
    return nr;
}

// Vegetation layers are handled in turn, so each finds the contents already lowered by those
// before it. Dividing by c turns mm into the column's rates, multiplying by c turns them back.
// With no vegetation layer present, no soil evaporation is taken either.
void UptakeAndEvaporation(StepContext& x, double* potential, ColumnFluxes& out) {
    ColumnWorkspace& w = x.w;
    const ColumnInputs& in = x.in;
    const int n = x.n;
    const double dt = x.dt, c = x.c;
    int last = -1;
    for (int v = 0; v < in.vegetationLayers; ++v)
        if (in.vegetation[v].present) last = v;
    const double level = x.st.groundwaterLevel;
    const int G = x.G;

    for (int v = 0; v < in.vegetationLayers; ++v) {
        const VegetationLayerInput& veg = in.vegetation[v];
        if (!veg.present) continue;
        out.maxRootDepth_m = std::max(out.maxRootDepth_m, veg.rootDepth_m);
        const double p = potential[v] / c;
        // The evaporation demand goes to the last present layer alone; given to each, it would be
        // withdrawn several times.
        const double e = v == last ? in.potentialEvaporation_mm / c : 0;
        // RootWaterUptake writes only the layers it reaches, so rates left from the previous
        // vegetation layer would be read again.
        for (int k = 0; k <= n; ++k) w.uptake[k] = w.evaporation[k] = 0;
        const int nr = RootWaterUptake(x, veg, p, e);
        out.rootLayers = nr;

        double taken = 0;
        // Layers at or above the groundwater level give their own uptake.
        int k = 1;
        for (; k <= nr && k <= level; ++k) {
            w.theta[k] -= w.uptake[k] * dt / w.dz[k];
            if (w.theta[k] < 0) {
                if (k == 1) {
                    // The negative content, turned into a rate, is taken back from the uptake, so
                    // that the sum books only water the layer held.
                    w.uptake[1] += w.theta[1] * w.dz[1] / dt;
                    w.theta[1] = 0;
                } else {
                    w.uptake[k] += (w.theta[k] - w.thetaRes[k]) * w.dz[k] / dt;
                    w.theta[k] = w.thetaRes[k];
                }
            }
            taken += w.uptake[k];
        }
        // Roots below the table draw from the groundwater layer downward, never below
        // its field capacity. The demands are read first so a layer that receives a
        // moved rate is not asked twice.
        const int firstBelow = k;
        if (firstBelow <= nr) {
            const double fc = x.fieldCapacity(G);
            for (int j = firstBelow; j <= nr; ++j) {
                w.uptakeDemand[j] = w.uptake[j];
                w.uptake[j] = 0;
            }
            for (int j = firstBelow; j <= nr; ++j) {
                double y = w.uptakeDemand[j] * dt / w.dz[G];
                for (int l = G; l <= nr && y > 0; ++l) {
                    const double old = w.theta[l];
                    if (old - y >= fc) {
                        w.theta[l] -= y;
                        w.uptake[l] += y * w.dz[l] / dt;
                        taken += y * w.dz[l] / dt;
                        y = 0;
                    } else if (old > fc) {
                        // With a content of 0.40, a field capacity of 0.30 and y = 0.15, the layer
                        // gives 0.10 and 0.05 is asked of the next one.
                        w.theta[l] = fc;
                        w.uptake[l] += (old - fc) * w.dz[l] / dt;
                        taken += (old - fc) * w.dz[l] / dt;
                        y -= old - fc;
                        // y is a content, so it is rescaled to keep the same water depth: 0.02 in
                        // a 0.1 m layer is 0.01 in one of 0.2 m.
                        if (w.dz[l + 1] != 0 && w.dz[l + 1] != w.dz[l]) y = y * w.dz[l] / w.dz[l + 1];
                    } else {
                        // The first layer at or below field capacity ends the search, and the rest
                        // of this demand stays unmet.
                        break;
                    }
                }
            }
        }
        out.transpiration_mm[v + 1] += c * taken;
        // The per-layer sums of the control cell's detail file hold what the layers gave,
        // after the limits above, so they add up to the transpiration and evaporation.
        for (int j = 1; j <= nr; ++j) w.uptakeSum[j] += w.uptake[j];

        // Soil evaporation stops at 0 in layer 1 and at the residual content below.
        int l = 1;
        for (; l <= nr && w.evaporation[l] > 0; ++l) {
            const double floor = l == 1 ? 0 : w.thetaRes[l];
            const double available = std::max(0.0, w.theta[l] - floor) * w.dz[l] / dt;
            if (w.evaporation[l] > available) w.evaporation[l] = available;
            w.theta[l] -= w.evaporation[l] * dt / w.dz[l];
            out.soilEvaporation_mm += w.evaporation[l] * c;
            w.uptakeSum[0] += w.evaporation[l];
        }
        x.P = std::max(x.P, l - 1);
    }
}

// Mode 1 gives the water depth in m between depths b and d, other modes the mean relative
// saturation. With 0.1 m layers at 0.3 and 0.2, depths 0 to 0.15 m hold 0.03 + 0.01 = 0.04 m.
double IntegrateLayersBetweenDepths(const ColumnWorkspace& ws, const soiltyperecord& soil, int mode, double b,
                                    double d) {
    if (d <= 0 || b < -1e-4) return kNodata;
    double profile = 0;
    for (int k = 1; k <= ws.n; ++k) profile += ws.dz[k];
    double e = d;
    // A depth of 9999 asks for the whole profile, as ComputeRootZoneValues does for sb2_mm.
    if (d > profile - kDepthEpsilon_m || d == 9999) e = profile - kDepthEpsilon_m;
    if (e - b <= kDepthEpsilon_m) return 1;
    double sum = 0, top = 0;
    for (int k = 1; k <= ws.n && top < e; ++k) {
        const double bottom = top + ws.dz[k];
        const double len = std::min(bottom, e) - std::max(top, b);
        if (len > kDepthEpsilon_m) {
            const size_t K = static_cast<size_t>(k);
            sum += mode == 1 ? ws.theta[k] * len : ws.theta[k] / soil.theta_sat[K] * len / (e - b);
        }
        top = bottom;
    }
    return sum;
}

RootZoneValues ComputeRootZoneValues(const ColumnWorkspace& ws, const soiltyperecord& soil, double r) {
    RootZoneValues v;
    // Without a root depth there is no range to average over, so the content of layer 1 stands in.
    v.sb1 = r > 0 ? IntegrateLayersBetweenDepths(ws, soil, 1, 0, r) / r : ws.theta[1];
    v.meanSuction = soil.GetSuctionFromTheta(1, v.sb1);
    v.sb2_mm = 1000 * IntegrateLayersBetweenDepths(ws, soil, 1, 0, 9999);
    v.root_mm = 1000 * r;
    return v;
}

}  // namespace soilcolumn
