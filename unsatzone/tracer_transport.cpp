// Tracer steps of the column kernel's inner step (see tracer_transport.h): start
// snapshot, the surface water's input, the transport through the layers with the
// outflow limiting, the groundwater zone, the surface outflow and decay.
#include "unsatzone/tracer_transport.h"

#include <algorithm>
#include <cmath>

#include "unsatzone/column_physics.h"
#include "unsatzone/layered_snow.h"

namespace soilcolumn {

double TracerDecayFactor(double dt_s, double halfLife_days) {
    if (!(halfLife_days > 0)) return 1;
    // 1.442695041111 = 1 / ln 2: the half-life becomes the e-folding time.
    return std::exp(-(dt_s / 86400.0) / (1.442695041111 * halfLife_days));
}

TracerColumn::TracerColumn(int layers, int tracers)
    : n(layers), T(std::clamp(tracers, 0, kMaxTracers)), stride_(static_cast<std::size_t>(layers) + 2) {
    values_.assign(stride_ * static_cast<std::size_t>(std::max(T, 1)), 0.0);
    scratch_.assign(stride_ * 3, 0.0);
    thetaStart = scratch_.data();
    thetaAfterUptake = thetaStart + stride_;
    share = thetaAfterUptake + stride_;
}

namespace {
constexpr double kLimited = 0.99999;
constexpr double kDryContent = 0.001;  // amount kind: a drier layer passes on no amount of its own
}  // namespace

void TracerStepStart(StepContext& x) {
    TracerColumn& tc = *x.in.tracers;
    for (int k = 1; k <= x.n; ++k) tc.thetaStart[k] = x.w.theta[k];
    for (int t = 0; t < tc.T; ++t) tc.out[t] = TracerColumn::Fluxes{};
    tc.directWater_mm = 0;
    tc.packStart_mm = 0;
    tc.snowToSoil_mm[1] = tc.snowToSoil_mm[2] = 0;
    if (x.in.snowColumn)
        for (int k = x.t; k <= 0; ++k) tc.packStart_mm += 1000 * x.w.theta[k] * x.w.dz[k];
}

void TracerSurfaceInput(StepContext& x, double pondBefore_mm, double stored_mm, double surface_mm,
                        double evaporated_mm, double silting_mm) {
    TracerColumn& tc = *x.in.tracers;
    tc.surfaceWater_mm = surface_mm;
    // The silting-up model's direct runoff keeps the tracer that model gave it (of the
    // water standing there as well as the step's input), not the rain's.
    const double silting = std::clamp(silting_mm, 0.0, std::max(stored_mm, 0.0));
    // The input's tracer: the rain's concentration, the standing water's own.
    const double standing = std::clamp(tc.standing_mm, 0.0, std::max(stored_mm - silting, 0.0));
    for (int t = 0; t < tc.T; ++t) {
        double& v0 = tc.value(t)[0];
        double load = tc.inflowConc[t] * (stored_mm - standing - silting) + tc.standingConc[t] * standing;
        if (silting > 0) load += tc.siltingConc[t] * silting;
        const double cin = stored_mm > 0 ? load / stored_mm : tc.inflowConc[t];
        if (tc.spec[t].concentration) {
            v0 = x.in.ponding ? (pondBefore_mm + stored_mm == 0
                                     ? 0.0
                                     : (v0 * pondBefore_mm + load) / (pondBefore_mm + stored_mm))
                              : cin;
            tc.out[t].evaporated += v0 * evaporated_mm;
        } else {
            v0 += load;
        }
        tc.out[t].input += load;
    }
}

void TracerUptakeDone(StepContext& x) {
    TracerColumn& tc = *x.in.tracers;
    for (int k = 1; k <= x.n; ++k) tc.thetaAfterUptake[k] = x.w.theta[k];
}

void LimitOutflowsAndTransportTracers(StepContext& x, double outflow_mm, double siltingRunoff_mm,
                                      double snowSurplus_mm) {
    TracerColumn& tc = *x.in.tracers;
    const ColumnWorkspace& w = x.w;
    const int n = x.n, p = std::clamp(x.G, 1, n);
    const double c = x.c, dt = x.dt;
    const double* th0 = tc.thetaStart;
    const double* tha = tc.thetaAfterUptake;
    const double* thn = w.theta;
    const double Ws = tc.surfaceWater_mm;

    // Limiting: outflows of a layer beyond the water it held after the uptake.
    double* phi = tc.share;
    for (int k = 1; k <= n; ++k) {
        phi[k] = 1;
        if (tha[k] > 0) {
            const double av = tha[k] * w.dz[k] / dt;
            const double out = w.lateral[k] + w.drainDraw[k] + w.baseDraw[k] - w.q[k] + w.riverOut[k];
            if (av > 0 && av < out) phi[k] = av / out;
        }
    }
    double aquifer_m = 0;
    if (tc.groundwater) aquifer_m = std::max(0.0, tc.aquiferThickness_m - (w.z[0] - w.z[n]));
    // Layered snow: the pack's water left after the step's updates.
    const layeredsnow::SnowColumn* pack = x.in.snowColumn;
    double packEnd_mm = 0;
    if (pack)
        for (int i = 1; i <= pack->m; ++i) packEnd_mm += pack->swes[i] + pack->swel[i];

    for (int t = 0; t < tc.T; ++t) {
        double* V = tc.value(t);
        const bool conc = tc.spec[t].concentration;
        const double cap = conc ? 1e300 : tc.spec[t].maxConc;
        TracerColumn::Fluxes& o = tc.out[t];
        const double cgw = tc.groundwater ? tc.gwConc[t] : 0.0;
        // Surface water: its tracer as an amount while the step moves it. With layered
        // snow (amount kind) the surface level holds the pack's tracer too, mixed over
        // the surface water and the pack's water.
        const bool inPack = pack && !conc;
        double M0 = conc ? V[0] * Ws : V[0];
        const double Wstore = inPack ? Ws + tc.packStart_mm : Ws;
        const double cs = Wstore > 0 ? M0 / Wstore : (conc ? V[0] : 0.0);
        // What the pack hands to the soil never takes more tracer than the surface holds.
        auto fromStore = [&](double load) { return inPack && load > 0 ? std::min(load, std::max(M0, 0.0)) : load; };
        auto capped = [&](double load, double water) {
            // Amount kind: at most maxConc x the water moved (signs follow the water).
            if (conc) return load;
            const double limit = std::fabs(cap * water);
            return std::clamp(load, -limit, limit);
        };

        double above = cs;        // concentration of the water above layer k (new values)
        double tinNext = 0;       // Tout of the layer above = Tin of this one
        double exchanged = 0;     // tracer the baseflow draw and the fill from below moved in
        for (int k = 1; k <= n; ++k) {
            const double W0 = th0[k] * 1000 * w.dz[k];
            const double Wa = tha[k] * 1000 * w.dz[k];
            const double Wn = thn[k] * 1000 * w.dz[k];
            const double mac = w.macroInflow[k] * c;
            // Macropore water enters with the surface water's concentration; uptake and
            // soil evaporation then take water (and, concentration kind, its tracer).
            double own, mass;
            if (conc) {
                const double before = W0 + mac;
                const double mixed = before > 0 ? (V[k] * W0 + cs * mac) / before : V[k];
                M0 -= cs * mac;
                o.evaporated += mixed * (before - Wa);
                own = mixed;
                mass = mixed * Wa;
            } else {
                const double tmac = capped(cs * mac, mac);
                M0 -= tmac;
                mass = V[k] + tmac;
                own = tha[k] > kDryContent ? mass / Wa : 0.0;
                // The pack's release into layers 1 and 2 (or drawn back from layer 1).
                const double fill = inPack && k <= 2 ? tc.snowToSoil_mm[k] : 0.0;
                if (fill != 0) {
                    const double load = fill > 0 ? fromStore(capped(cs * fill, fill)) : own * fill;
                    M0 -= load;
                    mass += load;
                    const double water = Wa + fill;
                    own = water > 1000 * kDryContent * w.dz[k] ? mass / water : 0.0;
                }
            }
            const bool limited = phi[k] < kLimited;
            const double f = phi[k];
            // Part of an outflow rate r: the share the layer's own water serves, the rest
            // passes through at the concentration above.
            auto outflow = [&](double r) {
                if (!limited) return capped(r * c * own, r * c);
                return capped(f * r * c * own + (1 - f) * r * c * above, r * c);
            };
            double Tin;
            if (k == 1) {
                const double q0 = w.q[0];
                Tin = q0 < 0 ? fromStore(capped(-q0 * c * cs, q0 * c)) : -capped(q0 * c * own, q0 * c);
                M0 -= Tin;
            } else {
                Tin = tinNext;
            }
            double Tout;
            const double qk = w.q[k];
            if (qk > 0) {
                if (k < n) {
                    const double Wb = tha[k + 1] * 1000 * w.dz[k + 1];
                    double below;
                    if (conc) {
                        const double mac1 = w.macroInflow[k + 1] * c, W1 = th0[k + 1] * 1000 * w.dz[k + 1];
                        below = W1 + mac1 > 0 ? (V[k + 1] * W1 + cs * mac1) / (W1 + mac1) : V[k + 1];
                    } else {
                        const double mac1 = w.macroInflow[k + 1] * c;
                        below = tha[k + 1] > kDryContent ? (V[k + 1] + capped(cs * mac1, mac1)) / Wb : 0.0;
                    }
                    Tout = -capped(qk * c * below, qk * c);
                } else {
                    Tout = 0;
                }
            } else {
                Tout = -outflow(qk);
            }
            const double Tlat = outflow(w.lateral[k] + w.drainDraw[k]);
            double Tbas = outflow(w.baseDraw[k]) - cgw * w.fill[k] * c;
            exchanged -= Tbas;
            const double Texf = outflow(w.riverOut[k]);
            const double Triv = w.riverIn[k] > 0 ? w.riverIn[k] * tc.riverConc[t] * c : 0.0;
            const double newMass = mass + Tin - Tout - Tlat - Tbas - Texf + Triv;
            if (conc) {
                V[k] = Wn > 0 ? newMass / Wn : 0.0;
                above = V[k];
            } else {
                V[k] = newMass;
                above = Wn > 0 ? newMass / Wn : 0.0;
            }
            tinNext = Tout;
            o.interflow += Tlat;
            o.baseflow += Tbas;
            o.exfiltration += Texf;
            o.river += Triv;
        }

        // With the groundwater model the draw and the fill are the water layer 1's exchange
        // (and groundwater irrigation) moves: in place of the tracer they carried at the
        // column's concentrations, the zone takes what the exchange brought and gives up
        // the pumped water's, so what one column gives its neighbour receives.
        double exchangeCorrection = 0;
        if (tc.groundwater) {
            exchanged += cgw * w.fill[0] * c;  // water emerging at the surface, added below
            exchangeCorrection = tc.gwExchange[t] - cgw * tc.pumped_mm - exchanged;
            o.baseflow -= exchangeCorrection;
        }

        // Groundwater zone p..n: one concentration, with the aquifer below the profile.
        {
            double sumM = exchangeCorrection, sumW = 0;
            for (int k = p; k <= n; ++k) {
                const double Wn = thn[k] * 1000 * w.dz[k];
                sumM += conc ? V[k] * Wn : V[k];
                sumW += Wn;
            }
            if (tc.groundwater) {
                const double Waq = 1000 * w.thetaSat[n] * aquifer_m;
                sumM += cgw * Waq;
                sumW += Waq;
            }
            const double cm = sumW > 0 ? sumM / sumW : 0.0;
            for (int k = p; k <= n; ++k) V[k] = conc ? cm : cm * thn[k] * 1000 * w.dz[k];
            if (tc.groundwater) tc.gwConc[t] = cm;
        }

        // Surface: water emerging from below brings the groundwater's concentration; what
        // is left runs off in proportion to the water, the rest stays in the pond.
        M0 += cgw * w.fill[0] * c;
        o.baseflow -= cgw * w.fill[0] * c;  // booked with the fill like the water
        const double pond = x.in.ponding ? x.st.pond_mm : 0.0;
        const double left = outflow_mm + pond;
        double D = 0;
        if (inPack) {
            // Surface outflow and the pack's release leave at the mixed value of all the
            // water the surface and the pack hold at the end of the step; the rest stays.
            const double all = left + packEnd_mm + snowSurplus_mm;
            if (all > 0 && M0 > 0) {
                D = capped(M0 * (outflow_mm / all), outflow_mm) + capped(M0 * (snowSurplus_mm / all), snowSurplus_mm);
                M0 -= D;
            }
            V[0] = M0;
        } else if (left > 0) {
            const double cLeft = M0 / left;
            D = capped(cLeft * outflow_mm, outflow_mm);
            M0 -= D;
            V[0] = conc ? cLeft : M0;
        } else {
            V[0] = conc ? cs : M0;  // no water left at the surface
        }
        o.direct = D + siltingRunoff_mm * tc.siltingConc[t];
        o.input += siltingRunoff_mm * tc.siltingConc[t];

        // Decay of every level.
        const double d = TracerDecayFactor(dt, tc.spec[t].halfLife_days);
        if (d != 1) {
            double before = conc ? V[0] * pond : V[0];
            for (int k = 1; k <= n; ++k) before += conc ? V[k] * thn[k] * 1000 * w.dz[k] : V[k];
            for (int k = 0; k <= n; ++k) V[k] *= d;
            // The saturated zone's concentration handed to groundwater flow decays with
            // the zone (and the aquifer water below the profile mixed into it).
            if (tc.groundwater) {
                before += tc.gwConc[t] * 1000 * w.thetaSat[n] * aquifer_m;
                tc.gwConc[t] *= d;
            }
            o.decayed = before * (1 - d);
        }
    }
    tc.directWater_mm = outflow_mm + siltingRunoff_mm;
}

}  // namespace soilcolumn
