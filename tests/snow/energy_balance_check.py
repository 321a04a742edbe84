# Energy balance of a snow cell (snow methods 5, 6, 7, 11), written from the
# description of the method: one call per input line. Input: whitespace-separated
# key=value pairs; output: melt evaporation solid liquid snowtemp surftemp balance.
import math
import sys

import numpy as np

NODATA = -9999.0
TM = 273.16
SIGMA = 5.67e-8


def esat_air(ta):
    if ta + TM > TM:
        return 6.1078 * np.exp(17.08085 * ta / (ta + 234.175))
    return 6.1071 * np.exp(22.4429 * ta / (ta + 272.44))


def esat_surface(w):
    t = w - TM
    return 6.1071 * np.exp(22.4429 * t / (t + 272.44))


def run(c):
    T, w, dt, P = c["T"], c["w"], c["dt"], c["P"]
    T0R, tz, T0 = c["T0R"], c["transzone"], c["T0"]
    method = int(c["method"])
    # split and deposition
    if T > T0R + tz:
        share = 0.0
    elif T > T0R - tz:
        share = (T0R + tz - T) / (2 * tz)
    else:
        share = 1.0
    snow = share * P
    rain = (1 - share) * P
    if method in (7, 9, 10, 11, 13, 14):
        snow = snow * (1 + c["D"])
    S = c["solid"] + snow * w
    L = c["liquid"] + rain * w
    Tk = T + TM
    l = c["snowtemp"]
    if l == NODATA or l == 0:
        l = min(Tk, TM)
    has_surf = c["hassurf"] > 0
    W0 = 0.0
    if has_surf:
        V = c["surft"]
        if V < 100:
            V += TM
        W0 = min(V, TM)
    ea = esat_air(T) * c["humidity"]
    cl = c["cloud"]
    if P != 0:
        k = 0.24
    elif cl <= 0.2:
        k = 0.08
    elif cl < 0.6:
        k = 0.17
    else:
        k = 0.2
    LWin = c["lwin"] * SIGMA * Tk ** 4 * (0.61 + 0.05 * math.sqrt(ea)) * (1 + k * cl ** 2)
    SW = (1 - c["albedo"]) * c["rad"] * 60 / dt
    f = 0.18 + 0.098 * c["u"]
    Qp = (4180 * T * rain + 2100 * T * snow) / (60 * dt)

    def LEof(W):
        return 32.82 * f * (ea - esat_surface(W))

    def G(W):
        return SW + LWin - c["lwout"] * SIGMA * W ** 4 + 18.85 * f * (Tk - W) + LEof(W) + Qp + 1.0

    snowtemp, surftemp, balance, evap, melt = c["snowtemp"], c["surftemp"], 0.0, 0.0, 0.0
    if T <= T0:
        if S <= 0:
            return 0.0, 0.0, S, L, NODATA, NODATA, 0.0
        if L > 0 or Tk > 275.16:
            W = TM
        elif has_surf:
            W = W0
        else:
            W = Tk - 2
        g = G(W)
        n = 1
        if not has_surf and L <= 0:
            s, g0, crossed = -10.0, 0.0, False
            while abs(g) > 0.25 and n < 151:
                if (g < 0 and g0 > 0) or (g >= 0 and g0 <= 0 and n > 1):
                    r = abs(g / (g - g0))
                    s = s * (-r) if r < 1 else s * (-0.5)
                    crossed = True
                elif n == 1 and g >= 0:
                    s = s * (-0.5) if crossed else -s
                elif crossed:
                    s = s * 0.5
                W += s
                g0 = g
                g = G(W)
                n += 1
        LE = LEof(W)
        if not has_surf:
            if Tk - W > 13:
                W = Tk - 13
                LE = LEof(W)
            if W > TM:
                W = TM
                LE = 32.82 * f * (ea - 6.1071)
        tot = S + L
        lp = l + 0.3 * (W - l) * (0.3 * 2 * 1000 * 60 * dt * w) / (2100 * tot ** 2)
        lp = min(lp, W) if l < W else max(lp, W)
        lp = min(lp, TM)
        E = 60 * dt * LE * w / 2835500
        if S + E < 0:
            E = -S
            S = 0.0
        else:
            S += E
        F = -60 * dt * w * g / 337500
        snowtemp = lp
        if F > 0 and L > 0:
            if L >= F:
                L -= F
                S += F
            else:
                frozen = L
                S += L
                L = 0.0
                l2 = lp + 337500 * frozen / (2100 * S)
                snowtemp = W - 3 if W - 3 > l2 else min(TM, l2)
        evap = -E
        surftemp = W
        if S + L <= 0:
            snowtemp = surftemp = NODATA
        return 0.0, evap, S, L, snowtemp, surftemp, 0.0
    if S <= 0:
        return 0.0, 0.0, S, L, NODATA, NODATA, 0.0
    W = W0 if has_surf else TM
    LE = 32.82 * f * (ea - 6.1071)
    E = LE * 60 * dt * w / 2835500
    g = (SW + LWin - c["lwout"] * SIGMA * W ** 4 + 18.85 * f * (Tk - W) + LE + Qp + 1.0) * c["scaling"]
    lp = l
    if g > 0:
        lp = l + w * 60 * dt * g / (2100 * S + 4180 * L)
    # wet-bulb temperature
    z = c["z"]
    p = 1013.25 * (1 - 0.0065 * z / 288.15) ** 5.255
    q = 0.622 * ea / (p - ea)
    a = math.log(p * q / ((q + 0.622) * 6.112))
    Tw = (272.62 * a / (22.46 - a) + 2 * T) / 3
    s = (T + Tw) / 2
    for _ in range(15):
        Fw = 6.1115 * math.exp(22.46 * Tw / (272.62 + Tw)) - 0.00066 * p * (T - Tw) * (1 + 0.00115 * Tw)
        s = -s if Fw > ea else abs(s) / 2
        Tw += s
        if abs(s) <= 0.025:
            break
    if Tw > 0:
        melt = max(0.0, (lp - TM) * 2100 * S / 337500)
    else:
        E = E - 60 * dt * w * g / 2835500
        g = 0.0
    lp = TM
    if E < 0:
        if S + E < 0:
            E = -S
            S = 0.0
        else:
            S += E
        evap = -E
    snowtemp, surftemp = lp, W
    if S + L <= 0:
        snowtemp = surftemp = NODATA
    return melt, evap, S, L, snowtemp, surftemp, g


for line in sys.stdin:
    if not line.strip():
        continue
    case = {k: float(v) for k, v in (item.split("=") for item in line.split())}
    print(" ".join(repr(float(x)) for x in run(case)))
