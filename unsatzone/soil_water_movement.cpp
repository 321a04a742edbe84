// Soil water movement of one column within one inner step: hydraulic heads, Darcy
// fluxes between layers with lateral outflow, the limiter that keeps a
// flux from inverting the head order, the balance that keeps every layer between its
// residual and saturated content, and the damped update of the water contents.
// Only the active depth around the groundwater layer is worked on.
#include <algorithm>
#include <cmath>

#include "unsatzone/column_physics.h"

namespace soilcolumn {

namespace {
constexpr double kHeadTolerance_m = 0.001;
constexpr int kBisectionRounds = 51;
// Bound on the round-off of one suction look-up beyond its monotone course (a few units
// in the last place of suctions up to 150 m), with a wide margin.
constexpr double kRoundOffMargin_m = 1e-9;

// Lowest content a snow layer's water flow may leave it at: its ice, the share 1 - f of
// its water, stays, and so does its liquid up to the residual content of the pack's
// liquid. Only liquid above that leaves: no ice turns into water without the heat of
// melting, and the little liquid of cold snow is held.
double SnowIceFloor(const StepContext& x, int k) {
    const ColumnWorkspace& w = x.w;
    const double f = x.in.heat ? std::clamp(x.in.heat->f[k], 0.0, 1.0) : 1.0;
    const double content = std::max(w.theta0[k], 0.0);
    return (1 - f) * content + std::min(f * content, w.thetaRes[k]);
}

// Most bisections find the heads inverted however small the flux becomes: every round is
// inverted, the direction never turns, and the flux walks to the last round. Along that
// walk the flux and the lateral outflow each move one way only (each round adds a term of
// one sign), the contents of both layers are monotone in them and the suctions monotone
// in the contents, so the heads at the two ends of the walk bound the heads of every
// round. When those bounds keep the order inverted by more than round-off, every round
// would be inverted: q and L (their values at entry) become the walk's end, without the
// rounds' look-ups. Returns false (q and L untouched) otherwise.
bool StaysInverted(const retentiontable& tableK, const retentiontable& tableK1, double phiK, double phiK1, double ck,
                   double ck1, double hk, double hk1, double theta0k, double theta0k1,
                   double qAbove, double qBelow, double LBelow, double dt, double dzk, double dzk1, double& q,
                   double& L) {
    if (!(tableK.nonIncreasing && tableK1.nonIncreasing && phiK >= 0 && phiK1 >= 0 && dt > 0 && dzk > 0 &&
          dzk1 > 0))
        return false;
    const double rho = -1;
    // Where the walk's rounds take a value v (q or L, v at entry): round r subtracts
    // v / 2^(r+1) from v / 2^r, which is exact, so the walk ends at v / 2^51, unless the
    // halves leave the normal range (or v is a zero, whose sign the additions set).
    auto walk = [&](double v, int rounds) {
        if (std::isfinite(v) && std::fabs(v) > 0x1p-900) return std::ldexp(v, -rounds);
        double e = v, sigma = 0.5;
        for (int round = 0; round < rounds; ++round) {
            e += sigma * rho * v;
            sigma /= 2;
        }
        return e;
    };
    const double qEnd = walk(q, kBisectionRounds), LEnd = walk(L, kBisectionRounds);
    const double qFirst = walk(q, 1), LFirst = walk(L, 1);
    const double qLo = std::min(qFirst, qEnd), qHi = std::max(qFirst, qEnd);
    const double LLo = std::min(LFirst, LEnd), LHi = std::max(LFirst, LEnd);
    // The contents as the rounds compute them: layer k rises with q - L, layer k + 1 falls with q.
    auto contentK = [&](double qq, double LL) { return theta0k + (qq - LL - qAbove) * dt / dzk; };
    auto contentK1 = [&](double qq) { return theta0k1 + (qBelow - LBelow - qq) * dt / dzk1; };
    int hint = 0;
    const double HkMax = ck - soillookup::SuctionFromTheta(tableK, phiK * contentK(qHi, LLo), hint);
    const double HkMin = ck - soillookup::SuctionFromTheta(tableK, phiK * contentK(qLo, LHi), hint);
    const double Hk1Max = ck1 - soillookup::SuctionFromTheta(tableK1, phiK1 * contentK1(qLo), hint);
    const double Hk1Min = ck1 - soillookup::SuctionFromTheta(tableK1, phiK1 * contentK1(qHi), hint);
    const bool inverted = (hk > hk1 && Hk1Min - HkMax > kHeadTolerance_m + kRoundOffMargin_m) ||
                          (hk < hk1 && Hk1Max - HkMin < -(kHeadTolerance_m + kRoundOffMargin_m));
    if (!inverted) return false;
    q = qEnd;
    L = LEnd;
    return true;
}
}  // namespace

void ComputeHydraulicHeads(StepContext& x, bool firstIteration) {
    ColumnWorkspace& w = x.w;
    const int n = x.n;
    // Suction at the start of the inner step for every layer (the active depth may grow
    // between iterations with the river exchange).
    if (firstIteration)
        for (int k = x.t; k <= n; ++k) w.psi0[k] = x.suctionNear(k, w.theta0[k]);
    const int deepest = std::min(n - 1, x.walk(std::max(x.G, x.P)) + 2);
    const double W = w.z[0] + x.st.groundwaterDistance;
    for (int k = x.t; k <= deepest; ++k) {
        const double s = 0.5 * (x.suctionNear(k, w.thetaD[k]) + w.psi0[k]);
        x.meanSuction = s;
        const double ck = x.centre(k);
        if (k == x.G && w.z[k - 1] >= W && W >= w.z[k])
            w.h[k] = W;
        else if (k > x.G && ck < w.h[x.G])
            w.h[k] = w.h[x.G];
        else
            w.h[k] = ck - s;
    }
}

void ComputeLayerFluxes(StepContext& x) {
    ColumnWorkspace& w = x.w;
    const ColumnInputs& in = x.in;
    const int n = x.n;
    const double level = x.st.groundwaterLevel;

    const int t = x.t;
    w.q[t - 1] = -x.inputRate;
    if (in.permafrost && w.dz[1] > in.thawDepth_m) w.q[t - 1] = -std::min(x.inputRate, in.reducedKsat);
    if (in.coupled) RiverSoilExchange(x);

    int deepest = x.walk(std::max(x.G + 1, x.P));
    deepest = std::min(deepest, n - 1);
    // Ratio limit of the relative conductivities; at the snow-soil interface the larger
    // of the two types'.
    auto ratio = [&](int k) {
        if (k > 0) return x.soil.maxratio;
        return k == 0 ? std::max(in.snow->maxratio, x.soil.maxratio) : in.snow->maxratio;
    };
    const double width = in.channelDensity * std::min(1.0, in.tanBeta);
    // In a drained column water flows down into the tile drains' layer at the larger of
    // the two layers' conductivities, as it does above the table: the drains empty their
    // layer, and the mean with that dry layer's conductivity would hold the water standing
    // on it above it (a saturated soil on the drained layer passed less than a millimetre a
    // day). So does water flowing down out of a nearly saturated layer into a drier one, in
    // proportion to how near saturation the upper layer is (at the start of the inner step
    // or in the iteration): the mean with a layer the drains left dry held saturated soil
    // for months on it, between it and the saturated zone below, and sent a storm's water
    // off the surface of a field whose drains had emptied the layer above them, where the
    // dry layer wets up from above within hours. Without drains nothing empties a layer
    // under wetter soil from below, and the interfaces near the table keep the
    // thickness-weighted harmonic mean. Returns the share of the way from the mean to the
    // larger conductivity.
    const bool drained = in.drainLevel >= 1 && in.drainLevel <= n && in.drainSpacing_m > 0;
    const int drainAbove = drained && in.drainLevel >= 2 ? in.drainLevel - 1 : -1;
    auto drainsDown = [&](int k) {
        if (!drained || k < 1 || !(w.h[k] > w.h[k + 1])) return 0.0;
        if (k == drainAbove) return 1.0;
        return x.nearlySaturated(k, std::max(w.theta0[k], w.thetaD[k]));
    };
    // The relative conductivity of layer k + 1 at its mean content serves the next
    // interface as that of its upper layer.
    int cachedLayer = -1;
    double cachedKr = 0;
    auto krelAtMean = [&](int k) {
        if (k == cachedLayer) return cachedKr;
        cachedLayer = k;
        cachedKr = x.krelNear(k, 0.5 * (w.theta0[k] + w.thetaD[k]));
        return cachedKr;
    };
    for (int k = t; k <= deepest; ++k) {
        const double r = ratio(k);
        double K;
        if (k == x.clayLayer || k + 1 == x.clayLayer) {
            const int c = x.clayLayer;
            K = x.krel(k, 0.5 * (w.theta0[c] + w.thetaD[c])) * in.kSatClay;
        } else {
            double kr0 = krelAtMean(k);
            if (k > level) {
                K = w.ksat[k];
            } else {
                double kr1 = krelAtMean(k + 1);
                if (r * kr1 < kr0)
                    kr1 = kr0 / r;
                else if (r * kr0 < kr1)
                    kr0 = kr1 / r;
                if (kr0 == 0) kr0 = kr1;
                if (kr1 == 0) kr1 = kr0;
                const double K0 = kr0 * w.ksat[k], K1 = kr1 * w.ksat[k + 1];
                if (k >= level - 1) {
                    K = (K0 == 0 && K1 == 0) ? 0 : K0 * K1 * (w.dz[k] + w.dz[k + 1]) / (K1 * w.dz[k] + K0 * w.dz[k + 1]);
                    if (!std::isfinite(K)) K = 0;
                    const double toLarger = drainsDown(k);
                    if (toLarger > 0) K += toLarger * (std::max(K0, K1) - K);
                } else {
                    K = std::max(K0, K1);
                }
            }
        }
        w.q[k] = DarcyFlux(K, w.h[k], w.h[k + 1], w.dz[k], w.dz[k + 1]);
        if (k == 0 && w.q[0] > 0) w.q[0] = 0;  // no water rises from the soil into the snow

        // Lateral outflow, only above the groundwater layer and in layers not drier than
        // field capacity by their head. (Tile drains are drawn before the iteration.)
        w.lateral[k] = 0;
        if (k < x.G && w.z[k] - w.h[k] < kFieldCapacitySuction_m && w.ksat[k] > w.ksat[k + 1]) {
            const double lmax = std::max(0.0, w.thetaD[k] - x.fieldCapacity(k)) * w.dz[k] / x.dt;
            const double kr = x.krelNear(k, w.thetaD[k]);
            const double wk = k <= 0 ? in.drainageDensitySnow : width;
            w.lateral[k] = std::min(kr * w.ksat[k] * w.dz[k] * wk, lmax);
        }
    }
    LimiterCache cache;
    for (int k = t; k <= deepest; ++k)
        if (k != 0) w.q[k] = LimitInterlayerFlux(x, k, cache);
}

double LimitInterlayerFlux(StepContext& x, int k, LimiterCache& cache) {
    ColumnWorkspace& w = x.w;
    const double dt = x.dt;
    const double dzk = w.z[k - 1] - w.z[k];
    const double dzk1 = w.z[k] - w.z[k + 1];
    const double ck = x.centre(k), ck1 = x.centre(k + 1);
    double& qk = w.q[k];
    double& Lk = w.lateral[k];

    double tk = w.theta0[k] + (qk - Lk - w.q[k - 1]) * dt / dzk;
    if (tk > w.thetaSat[k] && qk > 0) {
        const double C = std::fabs((w.thetaSat[k] - w.theta0[k]) * dzk / dt) / qk;
        qk = C < 1 ? C * qk : 0;
        tk = w.theta0[k] + (qk - Lk - w.q[k - 1]) * dt / dzk;
    }
    double tk1 = w.theta0[k + 1] + (w.q[k + 1] - w.lateral[k + 1] - qk) * dt / dzk1;
    // The tentative content of layer k is often the one the previous interface looked up.
    const double sk = cache.layer == k && cache.theta == tk ? cache.suction : x.suctionNear(k, tk);
    const double sk1 = x.suctionNear(k + 1, tk1);
    cache = {k + 1, tk1, sk1};
    double Hk = ck - sk, Hk1 = ck1 - sk1;
    const double hk = w.h[k], hk1 = w.h[k + 1];
    auto inverted = [&]() {
        return (hk > hk1 && Hk1 > Hk + kHeadTolerance_m) || (hk < hk1 && Hk1 < Hk - kHeadTolerance_m);
    };
    if (!inverted()) return qk;

    // Bisection on a factor of the flux and the lateral outflow. Everything but the two
    // moves within the loop: the tables and ice factors of both layers are fetched once,
    // and each look-up starts from the table bracket of the round before, as the
    // contents move less and less between rounds. Returns whether every round found the
    // heads inverted (the walk to the smallest flux).
    const double q0 = qk, L0 = Lk;
    const double theta0k = w.theta0[k], theta0k1 = w.theta0[k + 1];
    const retentiontable& tableK = x.record(k).RetentionTable[static_cast<size_t>(x.row(k))];
    const retentiontable& tableK1 = x.record(k + 1).RetentionTable[static_cast<size_t>(x.row(k + 1))];
    const double phiK = x.phi(k), phiK1 = x.phi(k + 1);
    auto bisect = [&](double qAbove, double qBelow, double LBelow, double& q, double& L) {
        q = q0;
        L = L0;
        if (StaysInverted(tableK, tableK1, phiK, phiK1, ck, ck1, hk, hk1, theta0k, theta0k1, qAbove, qBelow,
                          LBelow, dt, dzk, dzk1, q, L))
            return true;
        int hintK = 0, hintK1 = 0;
        double sigma = 0.5, rho = -1;
        bool flag = true, walked = true;
        for (int round = 0; round < kBisectionRounds; ++round) {
            q += sigma * rho * q0;
            L += sigma * rho * L0;
            tk = theta0k + (q - L - qAbove) * dt / dzk;
            tk1 = theta0k1 + (qBelow - LBelow - q) * dt / dzk1;
            Hk = ck - soillookup::SuctionFromTheta(tableK, phiK * tk, hintK);
            Hk1 = ck1 - soillookup::SuctionFromTheta(tableK1, phiK1 * tk1, hintK1);
            if (inverted()) {
                if (!flag) {
                    rho = -rho;
                    flag = true;
                }
            } else if (std::fabs(Hk1 - Hk) <= kHeadTolerance_m) {
                walked = false;
                break;
            } else {
                if (flag) rho = -rho;
                flag = false;
                walked = false;
            }
            sigma /= 2;
        }
        return walked;
    };
    double q = qk, L = Lk;
    if (bisect(w.q[k - 1], w.q[k + 1], w.lateral[k + 1], q, L) && k + 1 < x.G) {
        // Every flux, however small, inverts the heads once the lower layer's flow across
        // its other boundary is counted: that flow, not yet limited itself, carries the two
        // layers past each other. Held at nearly nothing, the interface would lock the
        // pair's water in place for as long as the pattern lasts (a wet layer between two
        // drier ones drains into neither, for months at a daily step). Between two layers
        // above the groundwater layer the interface then passes the flux that brings their
        // heads together without that flow; the balance of the layers and the damped
        // iteration settle the rest.
        bisect(w.q[k - 1], 0, 0, q, L);
    }
    qk = q;
    Lk = L;
    return qk;
}

void BalanceLayerFluxes(StepContext& x, int passes) {
    ColumnWorkspace& w = x.w;
    const int n = x.n;
    const double dt = x.dt;
    const int deepest = std::min(n, x.walk(std::max(x.G + 3, x.P)) + 2);
    const bool rin = x.riverInAllowed, rout = x.riverOutAllowed;
    for (int pass = 0; pass < passes; ++pass) {
        bool changed = false;
        for (int k = deepest; k >= x.t; --k) {
            double a = w.q[k - 1], b = w.q[k];
            double& L = w.lateral[k];
            double& X = w.riverOut[k];
            double& R = w.riverIn[k];
            const double dzk = w.dz[k];
            const double tt = w.theta0[k] + (b - a - L - X + R) * dt / dzk;
            w.thetaT[k] = tt;
            const bool bottom = k == n;
            if (tt > w.thetaSat[k]) {
                const double E = (tt - w.thetaSat[k]) * dzk / dt;
                if (a <= 0 && b > 0) {
                    a += E;
                    if (a > 0) {
                        b -= a;
                        a = 0;
                        if (b < 0 && rin && R > 0) {
                            R += b;
                            x.riverInAcc += b;
                            b = 0;
                        }
                    }
                } else if (a <= 0 && b <= 0) {
                    a += E;
                    if (a > 0 && rin && R > 0) {
                        const double t = std::min(a, R);
                        a -= t;
                        R -= t;
                        x.riverInAcc -= t;
                    }
                } else if (a > 0 && b >= 0) {
                    if (bottom) {
                        a += E;  // a closed bottom: the excess leaves upward
                    } else {
                        b -= E;
                        if (b < 0 && rin && R > 0) {
                            R += b;
                            x.riverInAcc += b;
                            b = 0;
                        }
                    }
                } else if (rin && R > 0) {  // a > 0, b < 0
                    const double t = std::min(E, R);
                    R -= t;
                    x.riverInAcc -= t;
                }
                changed = true;
            } else if (tt < (k <= 0 ? SnowIceFloor(x, k) : w.thetaRes[k])) {
                // Effective residual content: ice held in the layer cannot leave it. The
                // ice of a snow layer is its skeleton: it never leaves as water, whatever
                // share of it the ice factor lets act on the conductivity.
                const double phi = x.phi(k);
                const double tr = k <= 0 ? SnowIceFloor(x, k)
                                  : phi == 1
                                      ? w.thetaRes[k]
                                      : w.thetaRes[k] + (w.theta0[k] - w.thetaRes[k]) * (1 - phi);
                double M;
                if (w.theta0[k] > tr)
                    M = (tr - tt) * dzk / dt;
                else if (w.theta0[k] - tt > 0)
                    M = (w.theta0[k] - tt) * dzk / dt;
                else
                    M = -b;
                // Takes a positive amount y from L, or else from an allowed X; returns what is left.
                auto takeFromOutflows = [&](double y) {
                    if (L > 0) {
                        if (L >= y) {
                            L -= y;
                            return 0.0;
                        }
                        y -= L;
                        L = 0;
                        return y;
                    }
                    if (rout && X > 0) {
                        if (X >= y) {
                            X -= y;
                            x.riverOutAcc -= y;
                            return 0.0;
                        }
                        y -= X;
                        x.riverOutAcc -= X;
                        X = 0;
                        return y;
                    }
                    return -1.0;  // neither
                };
                if (a <= 0 && b <= 0) {
                    b += M;
                    if (b > 0) {
                        const double left = takeFromOutflows(b);
                        b = left < 0 ? 0 : left;
                    }
                } else if (a > 0 && b > 0) {
                    a -= M;
                    if (a < 0) {
                        if (L > 0) {
                            L += a;
                            if (L >= 0) {
                                a = 0;
                            } else {
                                a = L;
                                L = 0;
                            }
                        } else if (rout && X > 0) {
                            const double old = X;
                            X += a;
                            if (X > 0) {
                                a = 0;
                            } else {
                                a = X;
                                X = 0;
                            }
                            x.riverOutAcc += X - old;
                        }
                    }
                } else if (a <= 0 && b > 0) {
                    if (L > 0) {
                        L -= M;
                        if (!(L > 0)) L = 0;
                    } else if (rout && X > 0) {
                        const double t = std::min(M, X);
                        X -= t;
                        x.riverOutAcc -= t;
                    }
                } else {  // a > 0, b <= 0
                    a -= M;
                    if (a < 0) {
                        b -= a;
                        a = 0;
                        if (b > 0) {
                            const double left = takeFromOutflows(b);
                            b = left < 0 ? b : left;
                        }
                    }
                }
                changed = true;
            }
            if (L < 0) L = 0;
            if (bottom) b = 0;  // nothing crosses the bottom of the profile
            w.q[k - 1] = a;
            w.q[k] = b;
        }
        if (!changed) break;
    }
}

double UpdateRelativeSaturation(StepContext& x, int iteration) {
    ColumnWorkspace& w = x.w;
    // Every layer the flux balance may have moved water into or out of: a layer left out
    // would not receive what the layer above it gave up (a table at the surface under a
    // ponded, melting pack lost millimetres so). The river exchange can shrink the active
    // depth between iterations; a layer an earlier iteration reached is set from the final
    // fluxes too, else it would keep that iteration's content while its fluxes changed.
    const int deepest = std::max(std::min(x.n, x.walk(std::max(x.G + 3, x.P)) + 2), x.updatedTo);
    x.updatedTo = deepest;
    double largest = 0, clamp = 0;
    for (int k = x.t; k <= deepest; ++k) {
        const double old = w.theta[k];
        const double raw =
            w.theta0[k] + (w.q[k] - w.q[k - 1] - w.lateral[k] - w.riverOut[k] + w.riverIn[k]) * x.dt / w.dz[k];
        const double t = std::clamp(raw, 0.0, 1.0);
        clamp += (t - raw) * w.dz[k] * 1000;
        w.theta[k] = t;
        if (iteration <= 3) {
            w.thetaD[k] = 0.5 * (old + t);
        } else {
            const double M = iteration - 3;
            w.thetaD[k] = (M * w.thetaD[k] + t) / (M + 1);
        }
        largest = std::max(largest, std::fabs(old - t));
    }
    x.clampWater = clamp;
    return largest;
}

}  // namespace soilcolumn
