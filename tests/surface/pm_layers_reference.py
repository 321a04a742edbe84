#!/usr/bin/python3
"""Penman-Monteith over vegetation layers with a night and a day part, written with
numpy from the model description, as an oracle for the layered cell kernel.

Argument: one JSON object with
  T, rh, u, z, rnet (Wh/m2 per step, net radiation given), interval (minutes),
  lit, dark (fractions of the step), ke, lai_scale, rse,
  layers: list of {lai, c, rsc, z0, ri} from the top.
Prints one line per layer "E EI" and a last line "ES", 12 significant digits.
"""
import json
import sys

import numpy as np


def part(p, T, b, day):
    z = p["z"]
    pressure = 1013 * np.exp(-z / (29.33 * T + 7991))
    es = 6.1078 * np.exp(17.269 * T / (T + 237.3))
    e = p["rh"] * es
    L = 694.67 - 0.6589 * T
    delta = 25029 * np.exp(17.26 * T / (237.3 + T)) / (237.3 + T) ** 2
    gamma = pressure * 1.6158 / (2500.8 - 2.372 * T)
    Q = delta / gamma
    energy = b * p["rnet"] / L
    E, EI = [], []
    ES = 0.0
    lai_above = 0.0
    ra1 = None
    for k, lay in enumerate(p["layers"]):
        lai, c, rsc = lay["lai"], lay["c"], lay["rsc"]
        if k == 0:
            z0 = lay["z0"]
            ra1 = (4.72 * np.log(20 / z0) ** 2 if z0 <= 2 else 25) / (1 + 0.54 * p["u"])
            ra = ra1
        else:
            ra = p["lai_scale"] * lai_above + ra1
        A = c * energy * (1 - np.exp(-p["ke"] * lai))
        energy = max(0.0, energy - A)
        o = b * p["interval"] * 60 * 0.216876 * max(0.0, es - e) / (T + 273.15) / ra
        if lai > 0 and c > 0:
            if rsc <= 0:
                rs = 0.0
            elif day:
                rs = rsc / (1 - 0.6 ** (lai * c))
            else:
                rs = 1 / (lai * c * 0.0004)
        else:
            rs = 2500.0 if rsc > 0 else 0.0
        E.append((A * Q + o) / (Q + 1 + rs / ra))
        EI.append((A * Q + o) / (Q + 1 + lay["ri"] / ra))
        if k == len(p["layers"]) - 1:
            ES = (energy * Q + o) / (Q + 1 + p["rse"] / ra)
        lai_above += lai
    return np.array(E), np.array(EI), ES


def main():
    p = json.loads(sys.argv[1])
    n = len(p["layers"])
    E, EI, ES = np.zeros(n), np.zeros(n), 0.0
    for b, day in ((p["dark"], False), (p["lit"], True)):
        if b >= 0.01:
            e, ei, es = part(p, p["T"], b, day)
            E, EI, ES = E + e, EI + ei, ES + es
    for k in range(n):
        print("%.12g %.12g" % (max(0.0, E[k]), max(0.0, EI[k])))
    print("%.12g" % ES)


if __name__ == "__main__":
    main()
