// The saturated zone of one column: the baseflow rate of the inner step with filling
// from below under a negative rate, the search of the groundwater layer and the draw of
// the baseflow; the exchange with the cell's river; the table update after the
// iteration and the storage change of the saturated zone (recharge).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "unsatzone/column_physics.h"

namespace soilcolumn {

namespace {
// Effective radius of a drain pipe (a pipe of about 0.1 m with its envelope), m.
constexpr double kDrainRadius_m = 0.05;

// Hooghoudt's equivalent depth by Moody's approximation: the depth d from the drains to
// the impervious base, shortened for the flow lines that converge onto drains of radius
// r at spacing D (never deeper than d). Moody's two branches meet at d / D = 0.3, where
// they differ by less than a per cent.
double EquivalentDepth(double d, double D, double r) {
    if (!(d > 0) || !(D > 0)) return 0;
    constexpr double pi = std::numbers::pi;
    const double x = d / D;
    double num, den;
    if (x <= 0.3) {
        const double alpha = 3.55 - 1.6 * x + 2 * x * x;
        num = d;
        den = 1 + x * (8 / pi * std::log(d / r) - alpha);
    } else {
        num = pi * D / 8;
        den = std::log(D / r) - 1.15;
    }
    const double de = num / den;
    return den > 0 && de < d ? de : d;
}
}  // namespace

double RiverLimitUnlocked(double* record, double m3s) {
    return std::max(0.0, std::min(m3s, record[kRiverFlowM3s] - record[kRiverTakenM3s]));
}

void RiverAddUnlocked(double* record, double m3s) { record[kRiverTakenM3s] += m3s; }

void BaseflowAndGroundwaterLayer(StepContext& x, ColumnFluxes& out) {
    ColumnWorkspace& w = x.w;
    ColumnState& st = x.st;
    const ColumnInputs& in = x.in;
    const int n = x.n;
    const double dt = x.dt;

    if (!in.coupled && !in.externalTable) {
        double factor;
        if (std::isinf(in.invKelsqlat))  // a kelsqlat of 0: only a table at the surface drains
            factor = st.groundwaterDistance >= 0 ? 1 : 0;
        else
            factor = std::exp(st.groundwaterDistance * in.invKelsqlat);
        st.baseflow = in.qbRedFactor_mm * factor / (in.innerStepsPerStep * x.c);
        // Groundwater irrigation is pumped from the saturated zone with the baseflow: the
        // sub-step driver debits it again from the cell's baseflow, so it leaves once.
        if (in.pumping_mm > 0) st.baseflow += in.pumping_mm / x.c;
    }
    const double b = st.baseflow;

    if (b < 0) {
        int g = 0;
        for (int k = n; k >= 1; --k)
            if (w.theta[k] <= kSaturatedShare * w.thetaSat[k]) {
                g = k;
                break;
            }
        double r = -b;
        for (int k = g; k >= 1 && r > 0; --k) {
            const double cap = (w.thetaSat[k] - w.theta[k]) * w.dz[k] / dt;
            if (r >= cap) {
                w.fill[k] = cap;
                w.theta[k] = w.thetaSat[k];
                r -= cap;
            } else {
                w.fill[k] = r;
                w.theta[k] += r * dt / w.dz[k];
                r = 0;
            }
        }
        w.fill[0] = r;
    }

    int G = 1;
    for (int k = n; k >= 1; --k)
        if (w.theta[k] <= kSaturatedShare * w.thetaSat[k]) {
            G = k;
            break;
        }
    st.groundwaterLevel = G;
    st.thetaInGwLevel = w.theta[G];

    if (b >= 0) {
        // A drain layer below saturated soil, drier than it only because the drains
        // emptied it, holds no table: the water standing on it is on its way to the
        // drains, and the baseflow comes from the saturated zone below it.
        const int kd = in.drainLevel;
        if (G == kd && kd >= 2 && kd < n && in.drainSpacing_m > 0 &&
            w.theta[kd - 1] > kSaturatedShare * w.thetaSat[kd - 1])
            G = kd + 1;
        double r = b;
        int k = G;
        const int table = G;
        while (k <= n) {
            const double fc = x.fieldCapacity(k);
            w.thetaT[k] = fc;
            if (w.theta[k] > fc) {
                if (w.theta[k] - r * dt / w.dz[k] >= fc) {
                    w.theta[k] -= r * dt / w.dz[k];
                    w.baseDraw[k] = r;
                    st.thetaInGwLevel = w.theta[k];
                    r = 0;
                    break;
                }
                w.baseDraw[k] = (w.theta[k] - fc) * w.dz[k] / dt;
                r -= w.baseDraw[k];
                w.theta[k] = fc;
            }
            if (k == n) {
                st.thetaInGwLevel = w.theta[n];
                ++k;
                break;
            }
            st.thetaInGwLevel = w.theta[k + 1];
            ++k;
            ++G;
        }
        // Groundwater flow has moved the water it took on to its neighbours and the
        // layers below: the column gives it in full. What the saturated zone no longer
        // holds above field capacity (the sub-step's uptake or capillary rise took it
        // first) comes from the column's other water nearest the table (the groundwater
        // layer and down, then up from the layer above it), down to the residual
        // content; only a column at residual content keeps a rest.
        if (in.coupled && r > 0)
            for (int i = 0; i < n && r > 0; ++i) {
                const int below = n - table + 1;  // layers table..n
                const int j = i < below ? table + i : table - 1 - (i - below);
                const double spare = (w.theta[j] - w.thetaRes[j]) * w.dz[j] / dt;
                if (!(spare > 0)) continue;
                const double d = std::min(r, spare);
                w.theta[j] -= d * dt / w.dz[j];
                w.baseDraw[j] += d;
                r -= d;
            }
        st.groundwaterLevel = G;
        st.baseflow -= r;
        for (int j = 1; j <= n; ++j) out.baseflow_mm += w.baseDraw[j] * x.c;
    }
    x.G = G;
    for (int k = 0; k <= n; ++k) out.fill_mm += w.fill[k] * x.c;
    out.emerging_mm = w.fill[0] * x.c;
}

double SaturatedZoneDrainable_mm(const ColumnWorkspace& w, const soiltyperecord& soil) {
    const int n = w.n;
    int G = 1;
    for (int k = n; k >= 1; --k)
        if (w.theta[k] <= kSaturatedShare * w.thetaSat[k]) {
            G = k;
            break;
        }
    double sum = 0;
    for (int k = G; k <= n; ++k) {
        const double fc = soil.RetentionTable[static_cast<size_t>(k)].fieldCapacity;
        sum += std::max(0.0, w.theta[k] - fc) * w.dz[k];
    }
    return 1000 * sum;
}

void TileDrainage(StepContext& x) {
    ColumnWorkspace& w = x.w;
    ColumnState& st = x.st;
    const ColumnInputs& in = x.in;
    const int n = x.n, kd = in.drainLevel;
    x.drainSaturated = x.drainPerched = 0;
    if (kd < 1 || kd > n || !(in.drainSpacing_m > 0)) return;
    const double dt = x.dt, D = in.drainSpacing_m;
    // The drains' height, within their layer, the depth d from them to the profile's
    // bottom, which the drain equation takes as its impervious base, and the equivalent
    // depth that stands for d in the equation.
    const double zd = std::clamp(w.z[0] - in.drainDepth_m, w.z[kd], w.z[kd - 1]);
    const double d = zd - w.z[n];
    const double de = EquivalentDepth(d, D, kDrainRadius_m);

    // The column as the inner step's flows left it: its groundwater layer g (the lowest
    // layer not saturated) and the water standing on the drains.
    auto saturatedLayer = [&](int k) { return w.theta[k] > kSaturatedShare * w.thetaSat[k]; };
    auto groundwaterLayer = [&]() {
        for (int k = n; k >= 1; --k)
            if (!saturatedLayer(k)) return k;
        return 1;
    };
    const int g = groundwaterLayer();
    // How far a layer has filled its pore space above field capacity (0..1), and how far
    // it passes on the water resting on it to the layer below: as far as it is nearly
    // saturated. So the head on the drains grows continuously as the soil above them
    // fills, with no jump when one more layer reaches saturation.
    auto fill = [&](int k) {
        if (saturatedLayer(k)) return 1.0;
        const double fc = x.fieldCapacity(k), mu = w.thetaSat[k] - fc;
        return mu > 0 ? std::clamp((w.theta[k] - fc) / mu, 0.0, 1.0) : 0.0;
    };
    auto passes = [&](int k) { return x.nearlySaturated(k, w.theta[k]); };

    // The drain layer's own water: where the table stands in or above the layer, its water
    // above field capacity stands at the bottom of the layer; with the table below the
    // layer, only water perched in it under pressure at the drains flows to them: with
    // its content in hydrostatic balance about the layer's centre, the head at the drains
    // is the layer's head (centre less suction) above their height, and the layer gives
    // the water above the content whose head stands at the drains.
    const bool onTable = g <= kd;
    double a = 0, water = 0;  // head above the drains and water above them (m)
    if (onTable) {
        const double fc = x.fieldCapacity(kd);
        a = std::max(0.0, w.z[kd] + fill(kd) * w.dz[kd] - zd);
        water = std::max(0.0, (w.theta[kd] - fc) * w.dz[kd] - (zd - w.z[kd]) * (w.thetaSat[kd] - fc));
    } else {
        const double centre = x.centre(kd), phi = x.phi(kd);
        a = std::max(0.0, centre - x.suction(kd, w.theta[kd]) - zd);
        if (phi > 0) {
            const double atDrains = x.record(kd).GetThetaFromSuction(x.row(kd), centre - zd) / phi;
            water = std::max(0.0, (w.theta[kd] - atDrains) * w.dz[kd]);
        }
    }
    w.drainDraw[kd] = water;  // held here until the draw below

    // The soil above: a layer counts with the share its layers down to the drain layer
    // pass on (each as far as it is nearly saturated or filled above the content it holds
    // at its height above the drains). Drains at zd lower the table no further than to
    // their depth: a layer above them keeps the content its height above them holds
    // against gravity (at least field capacity), as it does over the saturated zone. Its water above that content is what
    // the drains can take, and the same water, as a share of the pore space above that
    // content, is its part of the head: a layer at its held content adds neither, so head
    // and drainable water vanish together. Saturated soil resting on the drain layer
    // reaches the drains even where the drains emptied that layer, as it does through a
    // wet one: the drain layer's height above the drains then counts too.
    double h0 = a, S = water;
    if (kd >= 2) {
        const double onDrainLayer = passes(kd - 1);
        h0 += onDrainLayer * std::max(0.0, w.z[kd - 1] - zd - a);
        double weight = std::max(onTable ? passes(kd) : 0.0, onDrainLayer);
        for (int k = kd - 1; k >= 1; --k) {
            double s = 0, filled = 0;
            if (weight > 0) {
                const double phi = x.phi(k);
                const double held = phi > 0 ? std::max(x.fieldCapacity(k),
                                                       x.record(k).GetThetaFromSuction(x.row(k), x.centre(k) - zd) / phi)
                                            : w.theta[k];
                const double above = std::max(0.0, w.theta[k] - held);
                const double room = w.thetaSat[k] - held;
                filled = saturatedLayer(k) ? 1.0 : room > 0 ? std::min(1.0, above / room) : 0.0;
                s = weight * above * w.dz[k];
                h0 += weight * filled * w.dz[k];
            }
            w.drainDraw[k] = s;
            S += s;
            if (weight > 0) weight *= std::max(passes(k), filled);
        }
    }
    auto standingTop = [&]() {
        if (kd >= 2 && saturatedLayer(kd - 1)) {
            int t = kd - 1;
            while (t >= 1 && saturatedLayer(t)) --t;
            return t;
        }
        const int gg = groundwaterLayer();
        return gg <= kd ? gg : -1;
    };
    const bool standing = standingTop() >= 0;

    // The drains' draw: the equation integrated over the step from the head h0.
    if (h0 > 0 && S > 0) {
        // Hooghoudt's drain equation per unit area, q = (8 Kb de h + 4 Ka h^2) / D^2, with Ka
        // the conductivity between the drains and the head, Kb the one from the drains to
        // the bottom, each the layers' mean weighted by thickness, as far as ice leaves a
        // layer conducting. Over the step the head falls as the drains take the water above
        // them (drainable porosity S / h0): dh/dt = -(a h + b h^2), integrated exactly, so
        // the step's amount neither depends on the step length nor takes more than S.
        auto conductivity = [&](int k) { return w.ksat[k] * x.krel(k, w.thetaSat[k]); };
        double Ka = 0;
        for (int k = kd; k >= 1; --k) {
            const double part = std::min(zd + h0, w.z[k - 1]) - std::max(zd, w.z[k]);
            if (part > 0) Ka += conductivity(k) * part;
        }
        Ka /= h0;
        double Kb = 0;
        if (d > 0) {
            Kb = conductivity(kd) * (zd - w.z[kd]);
            for (int k = kd + 1; k <= n; ++k) Kb += conductivity(k) * w.dz[k];
            Kb /= d;
        }
        const double drainablePorosity = S / h0;
        const double ca = 8 * Kb * de / (D * D) / drainablePorosity, cb = 4 * Ka / (D * D) / drainablePorosity;
        const double E = -std::expm1(-ca * dt);  // 1 - exp(-ca dt)
        const double F = ca > 0 ? E / ca : dt;   // the integral of exp(-ca t) over the step
        const double h1 = h0 * (1 - E) / (1 + cb * h0 * F);
        double rest = std::min(S, drainablePorosity * (h0 - h1));

        // Taken from the top layer down to the drain layer, each giving at most its water
        // counted above: from the saturated zone at and below the groundwater layer, else
        // perched.
        for (int k = 1; k <= kd; ++k) {
            const double share = std::min(rest, w.drainDraw[k]);
            w.drainDraw[k] = share / dt;
            if (!(share > 0)) continue;
            w.theta[k] -= share / w.dz[k];
            rest -= share;
            (k >= g ? x.drainSaturated : x.drainPerched) += share / dt;
        }
    } else {
        for (int k = 1; k <= kd; ++k) w.drainDraw[k] = 0;
    }
    // Where water stood on the drains, the table the step reports is the one it ends
    // with: the top of the water the drains left standing on them, or below them the
    // table of the lowest layer not saturated.
    if (standing) {
        const int after = standingTop();
        x.G = after >= 0 ? std::max(after, 1) : groundwaterLayer();
        x.tableFromContents = true;
        st.groundwaterLevel = x.G;
        st.thetaInGwLevel = w.theta[x.G];
    }
}

void RiverSoilExchange(StepContext& x) {
    ColumnWorkspace& w = x.w;
    const ColumnInputs& in = x.in;
    const int n = x.n;
    const double dt = x.dt;
    if (in.surfaceWaterInteraction <= 0) return;
    for (int k = 1; k <= n; ++k) w.riverIn[k] = w.riverOut[k] = 0;
    if (in.lakeSwitch == 1) {
        if (in.lakeCell && x.st.pond_mm >= 1) return;
    } else if (in.lakeSwitch != 0) {
        return;
    }
    const double t = in.riverDepth_m, u = in.riverWidth_m, kc = in.kolmation, cell = in.cellSize_m;
    if (t <= 0 || u <= 0) return;
    int b = n;
    double depth = 0;
    for (int k = 1; k <= n; ++k) {
        depth += w.dz[k];
        if (depth >= t) {
            b = k;
            break;
        }
    }
    const double bed = w.z[0] - t;
    const double W = w.z[0] + x.st.groundwaterDistance;
    const int G = x.G;

    if (W > bed) {
        x.riverInAcc = 0;
        x.riverOutAcc = kc > 0 ? kc * (W - bed) * u / cell : 0;
        const double Hd = 0.5 * (w.theta0[G] + w.thetaD[G]) - x.fieldCapacity(G);
        double rest = x.riverOutAcc;
        auto take = [&](int k, double thickness) {
            const double share = std::min(rest, std::max(0.0, thickness * Hd / dt));
            w.riverOut[k] = share;
            rest -= share;
        };
        if (G < b) {
            take(G, W - w.z[G]);
            for (int k = G + 1; k <= b - 1; ++k) take(k, w.dz[k]);
            take(b, w.z[b - 1] - bed);
        } else {
            take(b, W - bed);
        }
        if (rest > 0) x.riverOutAcc -= rest;
        return;
    }

    x.riverOutAcc = 0;
    if (in.surfaceWaterInteraction < 2 || in.riverLink <= 0 || in.river.record == nullptr) return;
    const double* rec = in.river.record;
    const double area = rec[kRiverSpeed] > 0 ? rec[kRiverFlowM3s] / rec[kRiverSpeed] : 0;
    const double d = area / u;
    const double hg = G < b ? W : w.h[b];
    double M = kc > 0 ? (bed + d - hg) * kc * u * cell : 0;
    M = std::max(M, 0.0);
    M = in.river.limit ? in.river.limit(in.river.record, M) : RiverLimitUnlocked(in.river.record, M);
    x.riverInAcc = M / (cell * cell);
    if (x.riverInAcc <= 0) return;

    int U = n + 1;
    if (t - d <= 0) {
        U = 1;
    } else {
        double above = 0;
        for (int k = 1; k <= n; ++k) {
            if (above >= t - d) {
                U = k;
                break;
            }
            above += w.dz[k];
        }
    }
    double rest = x.riverInAcc;
    auto give = [&](int k) {
        const double space = (w.thetaSat[k] - 0.5 * (w.theta0[k] + w.thetaD[k])) * w.dz[k] / dt;
        const double share = std::min(rest, std::max(0.0, space));
        w.riverIn[k] = share;
        rest -= share;
    };
    if (G >= b) {
        for (int k = b; k <= G && rest > 0; ++k) give(k);
    }
    if (rest > 0)
        for (int k = b - 1; k >= U + 1 && rest > 0; --k) give(k);
    if (rest > 0) x.riverInAcc -= rest;
}

void GroundwaterTableUpdate(StepContext& x, ColumnFluxes& out) {
    ColumnWorkspace& w = x.w;
    ColumnState& st = x.st;
    const ColumnInputs& in = x.in;
    const int G = x.G;
    const double dt = x.dt, c = x.c;
    const double Hp = st.groundwaterDistance + w.z[0];
    const double fc = x.fieldCapacity(G);

    double Th = st.thetaInGwLevel;
    double d = w.q[G - 1] + w.uptake[G] + w.evaporation[G] + w.lateral[G] - w.riverIn[G];
    if (in.coupled) d += w.riverOut[G];
    // (A content the drains placed the table by already holds the step's flows.)
    if (d > 0 && !x.tableFromContents) {
        Th -= d * dt / w.dz[G];
        if (Th < fc) Th = fc;
    }
    st.thetaInGwLevel = Th;

    double H;
    if (G == 1 && w.theta[1] > kSaturatedShare * w.thetaSat[1]) {
        H = w.z[0];
    } else if (w.thetaSat[G] - Th > 1e-4) {
        if (Th > fc) {
            H = w.z[G] + (Th - fc) * w.dz[G] / (w.thetaSat[G] - fc);
            if (G > 1) H = std::min(H, w.z[G - 1]);
        } else {
            H = w.z[G];
        }
    } else {
        H = w.z[G - 1];
    }
    st.groundwaterDistance = H - w.z[0];
    out.tableFell = Hp > H;

    // Storage change of the saturated zone.
    double recharge;
    if (in.externalTable) {
        recharge = G >= 2 ? -c * w.q[G - 1] : 0;
    } else {
        const double a = w.z[G - 1], ts = w.thetaSat[G], dz = x.soil.thickness[static_cast<size_t>(G)];
        double dS = 0;
        if (H <= Hp) {
            if (a != H) dS = 1000 * (H - Hp) * (ts - (dz * w.theta[G] - (H - w.z[G]) * ts) / (a - H));
        } else {
            if (a != Hp) dS = 1000 * (H - Hp) * (ts - (dz * w.theta0[G] - (Hp - w.z[G]) * ts) / (a - Hp));
        }
        // The drains' outflow from the saturated zone leaves it as the baseflow does.
        recharge = dS + c * (st.baseflow + w.fill[0] + x.drainSaturated);
        if (in.coupled) recharge += c * (x.riverOutAcc - x.riverInAcc);
    }
    out.recharge_mm = recharge;
}

}  // namespace soilcolumn
