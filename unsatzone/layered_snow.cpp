// Layered snow of one cell (see layered_snow.h): preparation of the snow indices, the
// layer update with drainage, removal, compaction, merging and the top split, and the
// bookkeeping the cell loop does around it.
#include "unsatzone/layered_snow.h"

#include <algorithm>
#include <cmath>

#include "settings/soil_table.h"

namespace layeredsnow {

namespace {

inline bool IsMarker(double v) { return v <= kNodata; }
inline size_t U(int k) { return static_cast<size_t>(k); }

// Level operations on one cell's snow; level i is column index i - m.
struct Levels {
    SnowColumn& s;
    const soiltyperecord& type;
    const SnowSettings& p;
    int col(int i) const { return i - s.m; }

    void setAbsent(int i) const {
        const int c = col(i);
        s.density[i] = s.dz[c] = s.T[c] = s.theta[c] = kNodata;
        s.swes[i] = s.swel[i] = 0;
    }
    void copy(int to, int from) const {
        const int a = col(to), b = col(from);
        s.density[to] = s.density[from];
        s.swes[to] = s.swes[from];
        s.swel[to] = s.swel[from];
        s.dz[a] = s.dz[b];
        s.T[a] = s.T[b];
        s.theta[a] = s.theta[b];
        s.f[a] = s.f[b];  // the layer's own unfrozen fraction moves with it
    }
    double water(int i) const { return s.swes[i] + s.swel[i]; }
    void setContent(int i) const {
        const int c = col(i);
        s.theta[c] = water(i) / (1000 * s.dz[c]);
    }
    // The level's water with its thickness, temperature and liquid share.
    struct thin {
        double ice, liquid, dz, T;
    };
    thin take(int i) const {
        const int c = col(i);
        return {s.swes[i], s.swel[i], s.dz[c], s.T[c]};
    }
    // Heat content weight of ice and liquid (J/K per mm), for merged temperatures.
    double weight(double ice, double liquid) const { return p.cIce0 * ice + p.cWater * liquid; }
    // Adds a thin layer to the updated level i: water, thickness and heat join it.
    void add(int i, const thin& t) const {
        const int c = col(i);
        const double wl = weight(s.swes[i], s.swel[i]), wt = weight(t.ice, t.liquid);
        if (wl + wt > 0) s.T[c] = (wl * s.T[c] + wt * t.T) / (wl + wt);
        s.swes[i] += t.ice;
        s.swel[i] += t.liquid;
        s.dz[c] += t.dz;
        const double content = water(i) / (1000 * s.dz[c]);
        s.theta[c] = s.density[i] = std::min(1.0, content);
        if (content > 1) s.dz[c] = water(i) / 1000;
        s.f[c] = water(i) > 0 ? s.swel[i] / water(i) : 1;
    }
    // Joins the thin level i, just split, into level i + 1, not yet updated: its content
    // and liquid share take the thin layer's water so that the split of level i + 1
    // finds the ice of both as ice.
    void joinBelow(int i) const {
        const int c = col(i), b = c + 1;
        const double M = 1000 * s.theta[b] * s.dz[b];
        const double fb = std::clamp(s.f[b], 0.0, 1.0);
        const double wl = weight((1 - fb) * M, fb * M), wt = weight(s.swes[i], s.swel[i]);
        if (wl + wt > 0) s.T[b] = (wl * s.T[b] + wt * s.T[c]) / (wl + wt);
        const double total = M + s.swes[i] + s.swel[i];
        s.dz[b] += s.dz[c];
        s.theta[b] = total / (1000 * s.dz[b]);
        s.f[b] = total > 0 ? (fb * M + s.swel[i]) / total : 1;
    }
    // Levels 1..upper move down one level; level 1 becomes a copy of level 2 and is
    // split by its table thickness.
    void moveDownAndSplit(int upper) const {
        for (int j = upper + 1; j >= 2; --j) copy(j, j - 1);
        copy(1, 2);
        topSplit();
    }
    void topSplit() const {
        const double t1 = type.thickness[1];
        const double dz2 = s.dz[col(2)];
        if (IsMarker(dz2) || t1 >= dz2) {
            setAbsent(1);
            return;
        }
        const double dz1 = dz2 - t1;
        const double F = dz1 / (dz1 + dz2);
        s.dz[col(1)] = dz1;
        s.swes[1] = F * s.swes[2];
        s.swel[1] = F * s.swel[2];
        s.swes[2] -= s.swes[1];
        s.swel[2] -= s.swel[1];
        setContent(1);
        setContent(2);
    }
};

// Temperature of a cold layer after water arrived since its last update (rain, melt
// the snow model took off the pack, water from the soil): the share of the water that
// freezes at the layer's temperature gives its latent heat to the layer, which warms
// until the heat content, ice counted at -L, is that of the layer before plus the water
// that came at 0 degrees C. Without this the arriving water froze with no heat: a cold
// pack swallowed its own melt and lasted through the summer.
double ArrivedWaterTemperature(const soiltyperecord& type, int level, double T, double theta, double water,
                               double oldIce, double oldLiquid, const SnowSettings& p) {
    const double L = p.latentHeat;
    const double before = (p.cIce0 * oldIce + p.cWater * oldLiquid) * T - L * oldIce;
    const auto after = [&](double t) {
        const double f = type.UnfrozenFractionAt(level, t, theta);
        const double ice = (1 - f) * water;
        return (p.cIce0 * ice + p.cWater * (water - ice)) * t - L * ice;
    };
    // The heat content rises with the temperature; at 0 degrees C the layer is liquid.
    double cold = T, warm = 0;
    if (after(cold) >= before) return T;
    for (int i = 0; i < kArrivalIterations && warm - cold > kArrivalTolerance_K; ++i) {
        const double mid = 0.5 * (cold + warm);
        (after(mid) < before ? cold : warm) = mid;
    }
    return warm;
}

// Temperature at which the heat steps find the unfrozen fraction F in a layer: their
// curve, shifted by its freezing-point depression at the layer's water content. (The
// curve's own formula, without the shift, put a drained layer where the next heat step
// found most of its water liquid: the layer drained again and again with no heat.)
double TemperatureOfFraction(const soiltyperecord& type, int level, double F, double theta) {
    double cold = type.freezingLimit, warm = 0;
    for (int i = 0; i < kArrivalIterations && warm - cold > kArrivalTolerance_K; ++i) {
        const double mid = 0.5 * (cold + warm);
        (type.UnfrozenFractionAt(level, mid, theta) < F ? cold : warm) = mid;
    }
    return 0.5 * (cold + warm);
}

}  // namespace

int PrepareSnowLayers(SnowColumn& s, SnowStackLevels& st, ColumnWorkspace& w, const soiltyperecord& snowType) {
    const int m = s.m;
    for (int i = 0; i <= m; ++i) {
        const int c = i - m;
        w.dz[c] = snowType.thickness[U(i)];
        w.thetaSat[c] = snowType.theta_sat[U(i)];
        w.thetaRes[c] = snowType.theta_res[U(i)];
        w.theta[c] = st.theta[i];
        w.h[c] = st.heads[i];
        w.z[c] = st.heights[i];
        w.q[c] = st.fluxes[i];
        if (st.temperature != nullptr) s.T[c] = st.temperature[i];
    }
    int upper = m + 1;
    for (int i = m; i >= 1; --i) {
        const int c = i - m;
        if (s.swes[i] > 0) {
            upper = i;
            if (IsMarker(s.density[i])) s.density[i] = snowType.DryDensity[U(i)] / 1000;
            const double total = s.swes[i] + s.swel[i];
            if (IsMarker(st.thickness[i])) st.thickness[i] = total / s.density[i] / 1000;
            w.dz[c] = st.thickness[i];
            w.theta[c] = total / (1000 * st.thickness[i]);
            if (st.temperature != nullptr && IsMarker(s.T[c])) s.T[c] = st.temperature[i] = std::min(0.0, s.T[c + 1]);
        } else {
            s.density[i] = st.thickness[i] = st.theta[i] = kNodata;
            s.swes[i] = s.swel[i] = 0;
            w.dz[c] = w.theta[c] = kNodata;
            if (st.temperature != nullptr) s.T[c] = st.temperature[i] = kNodata;
        }
    }
    return upper;
}

double UpdateSnowLayers(SnowColumn& s, const soiltyperecord& snowType, const SnowSettings& p) {
    const Levels L{s, snowType, p};
    const int m = s.m;
    double released = 0;
    for (int i = 1; i <= m; ++i) {
        const int c = i - m;
        const bool marker = IsMarker(s.theta[c]) || IsMarker(s.dz[c]);
        const bool snowAbove = i > 1 && s.theta[c - 1] >= 0;
        if (marker && !snowAbove) {
            L.setAbsent(i);
            continue;
        }
        // A marker level below snow is a gap: it counts as empty and is removed.
        const double M = marker ? 0 : 1000 * s.theta[c] * s.dz[c];
        const double oldIce = s.swes[i];
        if (s.afterWaterMovement && !marker && M > (oldIce + s.swel[i]) * (1 + kArrivalShare) && s.T[c] < 0 &&
            s.T[c] > kNodata) {
            s.T[c] = ArrivedWaterTemperature(snowType, i, s.T[c], s.theta[c], M, oldIce, s.swel[i], p);
            s.f[c] = snowType.UnfrozenFractionAt(i, s.T[c], s.theta[c]);
        }
        const double f = marker ? 0 : s.f[c];
        s.swel[i] = f * M;
        s.swes[i] = (1 - f) * M;
        if (s.swes[i] <= kRemovalIce_mm) {
            // A thin layer gives up its level; its ice never leaves the pack as water. It
            // joins the layer below, or else the layer above that moves down into its
            // level; a thin layer that is the whole pack stays until its ice is gone.
            const bool below = i < m && s.theta[c + 1] >= 0 && s.dz[c + 1] > 0;
            const bool above = i > 1 && s.theta[c - 1] >= 0 && s.dz[c - 1] > 0;
            if (s.swes[i] > kVanishingIce_mm && below) {
                L.joinBelow(i);
                L.setAbsent(i);
                if (i > 1) L.moveDownAndSplit(i - 1);
                continue;
            }
            if (s.swes[i] > kVanishingIce_mm && above) {
                const Levels::thin layer = L.take(i);
                L.setAbsent(i);
                L.moveDownAndSplit(i - 1);
                L.add(i, layer);
                continue;
            }
            if (!(s.swes[i] > kVanishingIce_mm)) {
                released += s.swes[i] + s.swel[i];
                L.setAbsent(i);
                if (i > 1) L.moveDownAndSplit(i - 1);
                continue;
            }
        }
        double& ice = s.swes[i];
        double& liquid = s.swel[i];
        if (oldIce > ice && s.theta[c] >= s.thetaSat[c]) s.dz[c] *= ice / oldIce;
        const double hold = p.waterHoldingCapacity * ice;
        if (liquid > hold) {
            released += liquid - hold;
            s.dz[c] *= (ice + hold) / (ice + liquid);
            liquid = hold;
            const double F = ice + hold > 0 ? hold / (ice + hold) : 1;
            s.f[c] = F;
            if (F > 0 && F < 1)
                s.T[c] = TemperatureOfFraction(snowType, i, F, s.theta[c]);
            else
                s.T[c] -= 2;
        }
        const double room = std::max(0.0, s.thetaSat[c] * s.dz[c] * 1000 - ice);
        if (liquid > room) {
            released += liquid - room;
            liquid = room;
        }
        // A layer thinned by the melt and the drainage to less than its water takes at
        // the density of water keeps that thickness: its content is at most 1 and the
        // next update finds all its water in content x thickness.
        const double content = (ice + liquid) / (1000 * s.dz[c]);
        if (content > 1) s.dz[c] = (ice + liquid) / 1000;
        s.theta[c] = std::min(1.0, content);
        s.density[i] = std::min(1.0, content);
    }

    // Compaction and merging of covered layers, from the bottom up to the first level
    // without snow.
    if (m > 1 && s.theta[0] >= 0) {
        for (int Lv = m; Lv >= 2; --Lv) {
            const int c = Lv - m;
            if (s.theta[c] < 0) break;
            const double tableDensity = snowType.DryDensity[U(Lv)] / 1000;
            if (!(s.density[Lv] < kCompactionShare * tableDensity && s.theta[c - 1] > 0)) continue;
            s.density[Lv] = tableDensity;
            s.dz[c] = L.water(Lv) / tableDensity / 1000;
            L.setContent(Lv);  // the water stays: the content follows the new thickness
            if (s.dz[c] >= kMergeThicknessShare * snowType.thickness[U(Lv)]) continue;
            const int u = Lv - 1;
            const double wl = p.cIce0 * s.swes[Lv] + p.cWater * s.swel[Lv];
            const double wu = p.cIce0 * s.swes[u] + p.cWater * s.swel[u];
            if (wl + wu > 0) s.T[c] = (wl * s.T[c] + wu * s.T[c - 1]) / (wl + wu);
            s.dz[c] += s.dz[c - 1];
            s.swes[Lv] += s.swes[u];
            s.swel[Lv] += s.swel[u];
            s.density[Lv] = L.water(Lv) / s.dz[c] / 1000;
            L.setContent(Lv);
            L.moveDownAndSplit(Lv - 2);
        }
    }
    return released;
}

int PresentSnowLayers(const double* swes, int m) {
    int count = 0;
    for (int i = m; i >= 1 && swes[i] > 0; --i) ++count;
    return count;
}

int AfterSnowUpdate(SnowColumn& s) {
    s.swes[0] = s.swel[0] = 0;
    return 1 - PresentSnowLayers(s.swes, s.m);
}

double ReleaseIntoSoil(ColumnWorkspace& w, double release_mm, bool fillSoil) {
    if (release_mm < 0) {
        w.theta[1] += release_mm / (1000 * w.dz[1]);
        return 0;
    }
    double rest = release_mm;
    if (fillSoil) {
        for (int k = 1; k <= std::min(2, w.n) && rest > 0; ++k) {
            const double room = (w.thetaSat[k] - w.theta[k]) * w.dz[k] * 1000;
            if (room <= 0) continue;
            const double taken = std::min(rest, room);
            w.theta[k] += taken / (1000 * w.dz[k]);
            rest -= taken;
        }
    }
    return std::max(0.0, rest);
}

SnowTotals SnowTotalsOf(const SnowColumn& s, int previousUpperIndex) {
    SnowTotals t;
    t.upperIndex = previousUpperIndex;
    for (int i = s.m; i >= 1; --i) {
        t.solid_mm += s.swes[i];
        t.liquid_mm += s.swel[i];
    }
    for (int i = 1; i <= s.m; ++i) {
        if (s.swes[i] > 0) {
            t.upperIndex = i;
            break;
        }
    }
    return t;
}

}  // namespace layeredsnow
