/*
 * Works out how much snow melts in one cell during one step and updates the cell's snow pack along
 * the way. CalcSnowCell drives it: it splits precipitation into snow and rain, adds both to the
 * pack, then lets the air temperature T against T0 choose between a cold path (refreezing or
 * ColdBalance) and a melt path (an index formula or WarmBalance). Both balances work on the flux
 * terms that MakeEnergyTerms prepares from the step's forcing. State passes through the pack and
 * the callresult, and a glacier-part call reads the snow and rain that an earlier call left in the
 * same callresult.
 */
#include "snow/melt_methods.h"

#include <algorithm>
#include <cmath>

// The cell loop stores a pack's storages one by one just before the call; paired
// vector loads of them here would stall on store forwarding (a third of the kernel's
// time in the degree-day methods), so this scalar code stays scalar.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

namespace snowkernel {

namespace {
constexpr double kAngularDay = 0.017214206;  // 2 pi / 365
inline double Fourth(double x) {
    const double x2 = x * x;
    return x2 * x2;
}
}  // namespace

double SnowShare(const parameters& p, double T, bool openLake) {
    if (openLake) return 0.0;
    if (T > p.T0R + p.transzone) return 0.0;
    if (T > p.T0R - p.transzone) return (p.T0R + p.transzone - T) / (2.0 * p.transzone);
    return 1.0;
}

double SaturationVaporPressureIce(double T) { return 6.1078 * std::exp(21.874 * T / (T + 265.5)); }

// Sine over the year that passes its mean on day 80 and peaks about 91 days later: minimum 2 and
// maximum 6 give 4 on day 80 and nearly 6 on day 171.
double SeasonalFactor(double minimum, double maximum, int dayOfYear) {
    const double amplitude = (maximum - minimum) / 2.0;
    const double mean = minimum + amplitude;
    return mean + amplitude * std::sin((dayOfYear - 80) * kAngularDay);
}

// ---------------------------------------------------------------- energy balance

double SurfaceVaporPressure(double W) {
    const double t = W - kMeltingPointK;
    return 6.1071 * std::exp(22.4429 * t / (t + 272.44));
}

// Ta is in degrees Celsius, while SurfaceVaporPressure takes kelvin. Above 0 the curve over water
// applies, otherwise the same ice curve as for the snow surface.
double AirSaturationVaporPressure(double Ta) {
    if (Ta + kMeltingPointK > kMeltingPointK) return 6.1078 * std::exp(17.08085 * Ta / (Ta + 234.175));
    return 6.1071 * std::exp(22.4429 * Ta / (Ta + 272.44));
}

energyterms MakeEnergyTerms(const parameters& p, const stepvalues& step, const cellforcing& f, double T,
                            double snow, double rain) {
    energyterms e;
    e.Ta = T;
    e.Tk = T + kMeltingPointK;
    e.ea = AirSaturationVaporPressure(T) * f.airHumidity;
    const double c = f.cloudiness;
    double k;
    // k sets how strongly cloud raises the incoming longwave radiation; precipitation overrides
    // the cloudiness classes. A fully overcast wet step gives the factor 1 + 0.24 = 1.24.
    if (f.P != 0) k = 0.24;
    else if (c <= 0.2) k = 0.08;
    else if (c < 0.6) k = 0.17;
    else k = 0.2;
    e.LWin = p.LWINcorr * kStefanBoltzmann * Fourth(e.Tk) * (0.61 + 0.05 * std::sqrt(e.ea)) * (1 + k * c * c);
    e.LWOUTcorr = p.LWOUTcorr;
    // The factor 60 / dtMinutes is 1 for an hourly step and 1/24 for a daily one, so a sum over
    // the step becomes an hourly mean.
    e.SW = (1 - f.albedo) * f.radiation * 60.0 / step.dtMinutes;
    e.f = 0.18 + 0.098 * f.windSpeed;
    // Heat brought by precipitation, relative to 0 degrees and spread over the seconds of the
    // step. Snow and rain enter unweighted here; the balances apply w later.
    e.Qp = (kHeatCapacityWater * T * rain + kHeatCapacityIce * T * snow) / (60.0 * step.dtMinutes);
    return e;
}

// Positive when the air is moister than the surface, which means deposition; negative means
// sublimation.
double energyterms::LatentAt(double W) const { return kLatentTransfer * f * (ea - SurfaceVaporPressure(W)); }

// Sums all fluxes towards a surface at W kelvin, and hands back the latent part so that callers
// can turn it into sublimation. EnBalScaling is not applied here, only in WarmBalance.
double energyterms::Balance(double W, double& le) const {
    const double LWout = -LWOUTcorr * kStefanBoltzmann * Fourth(W);
    const double H = kSensibleTransfer * f * (Tk - W);
    le = LatentAt(W);
    return SW + LWin + LWout + H + le + Qp + kBalanceConstant;
}

double WetBulbTemperature(double Ta, double ea, double z) {
    const double p = 1013.25 * std::pow(1 - 0.0065 * z / 288.15, 5.255);
    // The pressure cancels out of the next two lines: p q / (q + 0.622) is just ea, so a is ln(ea
    // / 6.112) and 272.62 a / (22.46 - a) is the dew point over ice. The first guess weights it
    // one to two with the air: dew point -4 and air 2 give 0.
    const double q = 0.622 * ea / (p - ea);
    const double a = std::log(p * q / ((q + 0.622) * 6.112));
    double Tw = (272.62 * a / (22.46 - a) + 2 * Ta) / 3;
    double s = (Ta + Tw) / 2;
    for (int n = 1; n <= 15; ++n) {
        const double F = 6.1115 * std::exp(22.46 * Tw / (272.62 + Tw)) - 0.00066 * p * (Ta - Tw) * (1 + 0.00115 * Tw);
        if (F > ea) s = -s;
        else s = std::fabs(s) / 2;
        Tw += s;
        // Stops at a step of 0.025 degrees or after 15 rounds, so the result is approximate;
        // WarmBalance uses only whether it lies above 0.
        if (std::fabs(s) <= 0.025) break;
    }
    return Tw;
}

namespace {

// Takes sublimation (E < 0) or deposition (E > 0) into the solid storage, never below
// 0; returns E as applied.
double ApplySublimation(double E, pack& s) {
    if (s.solid + E < 0) {
        // Solid 3 with E = -5 applies only -3. Callers must book the returned value, not the one
        // they passed, or evaporation would exceed the snow lost.
        E = -s.solid;
        s.solid = 0;
    } else {
        s.solid += E;
    }
    return E;
}

// Surface and pack temperatures at the end of a balance; the pack temperature is left
// to the snow layers when they carry it. No snow: both nodata.
void SetTemperatures(pack& s, double W, double packTemperature, bool toLayers, double nodata, callresult& r) {
    s.surfaceTemperature = W;
    if (!toLayers) {
        s.snowTemperature = packTemperature;
        r.snowTemperatureSet = true;
    }
    // Runs last because sublimation may just have emptied the pack; it then overrides the
    // temperatures set above, even when the layers carry the heat.
    if (s.solid + s.liquid <= 0) {
        s.surfaceTemperature = nodata;
        s.snowTemperature = nodata;
        r.snowTemperatureSet = true;
    }
}

// Cold pack (T <= T0, solid storage above 0).
void ColdBalance(const parameters& p, const stepvalues& step, const cellforcing& f, const energyterms& e, double w,
                 double l, double W0, pack& s, const callflags& flags, const layersink& layers, callresult& r) {
    const double dt = step.dtMinutes;
    double W;
    // Liquid water or air well above freezing pins the surface at the melting point, ahead of a
    // given surface temperature.
    if (s.liquid > 0 || e.Tk > 275.16) W = kMeltingPointK;
    else if (f.hasSurfaceTemperature) W = W0;
    else W = e.Tk - 2;

    double LE = 0;
    double G = e.Balance(W, LE);
    int evaluations = 1;
    // Searches for the W at which the fluxes cancel, but only where no surface temperature is
    // given and the pack is dry or the layers carry the heat.
    const bool iterate = !f.hasSurfaceTemperature && (s.liquid <= 0 || flags.layeredHeat);
    if (iterate) {
        double step_ = -10, g0 = 0;
        bool crossed = false;
        while (std::fabs(G) > kBalanceTolerance && evaluations < kMaxBalanceEvaluations) {
            const bool first = evaluations == 1;
            // The balance falls as W rises, so a deficit moves W down and a surplus up, by 10 K at
            // first. On a sign change the step turns back by linear interpolation: -30 before and
            // 10 after a step of -10 give the ratio 10 / 40 and a step of 2.5. Later steps without
            // a sign change are halved.
            if ((G < 0 && g0 > 0) || (G >= 0 && g0 <= 0 && !first)) {
                const double ratio = std::fabs(G / (G - g0));
                step_ *= ratio < 1 ? -ratio : -0.5;
                crossed = true;
            } else if (first && G >= 0) {
                step_ *= crossed ? -0.5 : -1.0;
            } else if (crossed) {
                step_ *= 0.5;
            }
            W += step_;
            g0 = G;
            G = e.Balance(W, LE);
            ++evaluations;
        }
    }
    r.evaluations += evaluations;
    r.energyBalance = 0;
    r.energyBalanceSet = true;
    if (!f.hasSurfaceTemperature) {
        // Keeps the surface at most 13 K below the air and no warmer than melting. LE is
        // recomputed with W because the sublimation below uses it.
        if (e.Tk - W > 13) {
            W = e.Tk - 13;
            LE = e.LatentAt(W);
        }
        if (W > kMeltingPointK) {
            W = kMeltingPointK;
            LE = kLatentTransfer * e.f * (e.ea - 6.1071);
        }
    }
    // Pack temperature: conduction over half the pack depth at relative density 0.3.
    const double S = s.solid + s.liquid;
    // S cannot be 0, as the caller requires solid storage above 0. Dividing by its square makes
    // shallow packs react strongly, so the next line stops lp from overshooting the surface
    // temperature W.
    double lp = l + 0.3 * (W - l) * (0.3 * 2 * 1000 * 60 * dt * w) / (kHeatCapacityIce * S * S);
    lp = l < W ? std::min(lp, W) : std::max(lp, W);
    lp = std::min(lp, kMeltingPointK);

    // Sublimation (E < 0) or deposition (E > 0).
    // E carries the call's weight already: the layers take it once.
    const double E = ApplySublimation(60 * dt * LE * w / kLatentSublimation, s);
    if (flags.layered && E != 0) layers(0, 1.0, E);

    double packTemperature = lp;
    const bool toLayers = flags.layeredHeat && !flags.glacierPart;
    if (!toLayers) {
        // An energy deficit (G < 0) gives a positive F, the water it could freeze in this step.
        const double F = -60 * dt * w * G / kLatentFusion;
        if (F > 0 && s.liquid > 0) {
            double frozen;
            if (s.liquid >= F) {
                frozen = F;
                s.liquid -= F;
                s.solid += F;
            } else {
                frozen = s.liquid;
                s.solid += s.liquid;
                s.liquid = 0;
                // All liquid froze before using up the deficit. Its latent heat, spread over the
                // solid storage that already includes it, warms the pack, up to melting; W - 3 is
                // the lower bound.
                const double l2 = lp + kLatentFusion * frozen / (kHeatCapacityIce * s.solid);
                packTemperature = W - 3 > l2 ? W - 3 : std::min(kMeltingPointK, l2);
            }
            if (flags.layered) layers(1, w, frozen);
        }
    }
    r.evaporation += -E;
    r.evaporationSet = true;
    SetTemperatures(s, W, packTemperature, toLayers, p.nodata, r);
}

// Warm pack (T > T0, solid storage above 0); returns the melt of the call.
double WarmBalance(const parameters& p, const stepvalues& step, const cellforcing& f, const energyterms& e,
                   double w, double l, double W0, pack& s, const callflags& flags, const layersink& layers,
                   callresult& r) {
    const double dt = step.dtMinutes;
    const double W = f.hasSurfaceTemperature ? W0 : kMeltingPointK;
    const double LE = kLatentTransfer * e.f * (e.ea - 6.1071);
    double E = LE * 60 * dt * w / kLatentSublimation;
    const double LWout = -e.LWOUTcorr * kStefanBoltzmann * Fourth(W);
    const double H = kSensibleTransfer * e.f * (e.Tk - W);
    double G = (e.SW + e.LWin + LWout + H + LE + e.Qp + kBalanceConstant) * p.EnBalScaling;
    const bool toLayers = flags.layeredHeat && !flags.glacierPart;
    double lp = l;
    // lp may rise above the melting point here: the excess is what becomes melt below, after which
    // lp is reset. For a dry pack already at melting point the heat capacity cancels and M is w *
    // 60 * dt * G / kLatentFusion; a colder pack spends energy on warming first.
    if (!toLayers && G > 0 && (s.solid > 0 || s.liquid > 0))
        lp = l + w * 60 * dt * G / (kHeatCapacityIce * s.solid + kHeatCapacityWater * s.liquid);
    const double Tw = WetBulbTemperature(e.Ta, e.ea, f.elevation);
    double M = 0;
    if (Tw > 0) {
        if (!toLayers) M = std::max(0.0, (lp - kMeltingPointK) * kHeatCapacityIce * s.solid / kLatentFusion);
    } else {
        // Dry air: the energy sublimates snow instead of melting it.
        E -= 60 * dt * w * G / kLatentSublimation;
        G = 0;
    }
    if (!toLayers) lp = kMeltingPointK;
    if (E < 0) {
        E = ApplySublimation(E, s);
        r.evaporation += -E;
        r.evaporationSet = true;
        if (flags.layered) layers(0, 1.0, E);
    }
    SetTemperatures(s, W, lp, toLayers, p.nodata, r);
    // With toLayers set, M stays 0 and the energy leaves through this field instead.
    r.energyBalance = G;
    r.energyBalanceSet = true;
    return M;
}

}  // namespace

double CalcSnowCell(const parameters& p, const stepvalues& step, const cellforcing& f, double T, double w,
                    pack& s, const callflags& flags, const layersink& layers, callresult& r) {
    const int method = p.method;
    const double spd = step.stepsPerDay;
    // 1.-2. Split and wind deposition (amounts per step).
    double snow, rain;
    // The glacier-part call skips the split and reads r.snow and r.rain, so the call for the rest
    // of the cell must come first with the same r. Deposition adds snow without reducing rain:
    // index 0.2 on 5 mm gives 6 mm.
    if (!flags.glacierPart) {
        r.share = SnowShare(p, T, f.openLake);
        snow = r.share * f.P;
        rain = (1 - r.share) * f.P;
        r.deposited = 0;
        if (IsDepositionMethod(method)) {
            r.deposited = f.depositionIndex * snow;
            snow += r.deposited;
        }
        r.snow = snow;
        r.rain = rain;
    } else {
        snow = r.snow;
        rain = r.rain;
    }
    // 3. Accumulation; rain always enters the liquid storage.
    s.solid += snow * w;
    s.liquid += rain * w;
    // 4. Fresh snow for the snow layers.
    if (flags.layered && snow > 0) layers(0, w, snow);

    const bool energy = method >= 5 && method <= 14;
    const bool balanceMethod = IsEnergyBalanceMethod(method);
    // 5. Energy-balance set-up.
    const double Tk = T + kMeltingPointK;
    double l = s.snowTemperature;
    double W0 = 0;
    if (energy) {
        // Nodata or 0 means no stored pack temperature; the pack then starts at air temperature,
        // capped at melting.
        if (l == p.nodata || l == 0) l = std::min(Tk, kMeltingPointK);
        if (f.hasSurfaceTemperature) {
            double V = f.surfaceTemperature;
            // Values below 100 are taken as Celsius and shifted to kelvin.
            if (V < 100) V += kMeltingPointK;
            W0 = std::min(V, kMeltingPointK);
        }
    }
    r.melt = 0;
    if (T <= p.T0) {
        // 6. No melt.
        if (method == 3 || method == 4) {
            // T - T0 is not positive here, hence the absolute value. Y carries w like the
            // storages, and refreezing stops at the liquid available.
            const double Y = std::fabs(p.CRFR * step.meltFactor * (T - p.T0) / spd) * w;
            if (s.liquid >= Y) {
                s.liquid -= Y;
                s.solid += Y;
            } else {
                s.solid += s.liquid;
                s.liquid = 0;
            }
        } else if (balanceMethod) {
            if (s.solid <= 0) {
                s.snowTemperature = p.nodata;
                s.surfaceTemperature = p.nodata;
                r.snowTemperatureSet = true;
            } else {
                const energyterms e = MakeEnergyTerms(p, step, f, T, snow, rain);
                ColdBalance(p, step, f, e, w, l, W0, s, flags, layers, r);
            }
        }
        return 0.0;
    }
    // 7. Melt above T0.
    if (s.solid <= 0) {
        if (flags.hasSurfTempGrid) s.surfaceTemperature = p.nodata;
        if (flags.hasSnowTempGrid) {
            s.snowTemperature = p.nodata;
            r.snowTemperatureSet = true;
        }
        return 0.0;
    }
    double M = 0;
    if (IsDegreeDayMethod(method)) {
        M = p.C0 * (T - p.T0) / spd;
    } else if (IsWindDegreeDayMethod(method)) {
        M = (p.C1 + p.C2 * f.windSpeed) * (T - p.T0) / spd;
    } else if (method == 3 || method == 4) {
        // The threshold is 2.4 mm per day, so 0.1 mm in an hourly step. The last term of the rain
        // formula is not divided by spd, since P is already an amount per step.
        if (f.P > 2.4 / spd) {
            const double F = p.C1 + p.C2 * f.windSpeed;
            const double es = method == 3 ? SaturationVaporPressureIce(T) : f.vaporPressure;
            M = 0.6 * T / spd + F * T / spd + (es - 6.11) * F / (0.662 * spd) + 0.006 * f.P * T;
        } else {
            // Halves the effect of the radiation correction: 1.4 gives a factor of 1.2.
            const double factor = f.hasRadiationCorrection ? (1 + f.radiationCorrection) / 2 : 1.0;
            M = (T - p.T0) * step.meltFactor * factor / spd;
        }
    } else if (balanceMethod) {
        const energyterms e = MakeEnergyTerms(p, step, f, T, snow, rain);
        // The warm balance's melt comes from a pack temperature that already carries w.
        r.melt = WarmBalance(p, step, f, e, w, l, W0, s, flags, layers, r);
        return r.melt;
    }
    // Melt is neither limited to s.solid nor taken out of it in this function; the caller receives
    // the potential amount.
    r.melt = w * M;
    return r.melt;
}

}  // namespace snowkernel
