"""Independent evaluation of the computed start state of the soil columns.

Reads the JSON written by start_state_test.cpp (soil parameters, per-cell inputs and
the module's results), evaluates the start state with van Genuchten retention at the
30 tabulated suction heads and linear interpolation between them (np.interp), and
compares every value to 1e-12 (relative for values above 1). Also checks the start
lines of the run log. Exit code 0 when everything matches.
"""
import json
import math
import sys

import numpy as np

HEADS = np.array([0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3, 0.4,
                  0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20, 35, 50, 75, 100, 125, 150])


class Layer:
    def __init__(self, ts, tr, a, n, m):
        self.ts, self.tr = ts, tr
        th = tr + (ts - tr) * (1.0 / (1.0 + (a * HEADS) ** n)) ** m
        th[-1] = tr
        self.th = th

    def theta(self, suction):
        if suction >= HEADS[-1]:
            return self.tr
        if suction <= 0:
            return self.ts
        return float(np.interp(suction, HEADS, self.th))

    def suction(self, theta):
        if theta <= self.th[-1]:
            return HEADS[-1]
        if theta >= self.th[0]:
            return 0.0
        return float(np.interp(theta, self.th[::-1], HEADS[::-1]))


def column(cell, soil, mode, ini):
    n = len(soil["thickness"])
    dz = soil["thickness"]
    layers = [None] + [Layer(soil["theta_sat"][k], soil["theta_res"][k], soil["alpha"][k], soil["n"][k], soil["m"][k])
                       for k in range(n)]
    geo = [cell["terrain"]]
    for k in range(1, n + 1):
        geo.append(geo[-1] - dz[k - 1])
    depth = [geo[0] - g for g in geo]
    if mode == 2:
        d = -cell["gwdist_read"]
        if d <= depth[1]:
            m = 0
        else:
            m = next((j for j in range(1, n) if depth[j + 1] >= d), n)
    else:
        m = math.floor((n - 1) / ini) + 1
    m = min(m, n - 1)
    mid = [None] + [geo[k] + dz[k - 1] / 2 for k in range(1, n + 1)]
    theta = [layers[1].ts] + [layers[j].theta(mid[j] - mid[m + 1]) if j <= m else layers[j].ts for j in range(1, n + 1)]
    hh = [geo[0]] + [(geo[k - 1] + geo[k]) / 2 - layers[k].suction(theta[k]) for k in range(1, n + 1)]
    level, theta_gw, dist = 0, theta[1], geo[n] - geo[0]
    state = "searching"
    for k in range(n - 1, 0, -1):
        if state == "done":
            continue
        sat = layers[k].ts
        if theta[k] > 0.9995 * sat:
            state = "found"
            level, theta_gw, dist = k, theta[k], geo[k] - geo[0]
        elif state == "found" or sat != theta[n]:
            state = "done"
    if mode == 2:
        dist = cell["gwdist_read"]
    e = cell["drain"] - 0.01
    drain = 0 if e <= 0 else next((k for k in range(1, n + 1) if depth[k] >= e), n)
    out = {"theta": theta, "hh": hh, "geo": geo, "gwlevel": level, "gwdist": dist, "thetagw": theta_gw,
           "drainlevel": drain}
    irr = cell.get("irr")
    if irr:
        out["sblow"] = layers[2].theta(irr["psi_dry"])
        wet = irr["hredudry"] if irr["kind"] == 4 else irr["psi_wet"]
        out["sbhigh"] = layers[2].theta(wet)
        r = cell["root"]
        if r <= 0:
            sb1 = theta[1]
        else:
            p = sum(dz) - 1e-8
            z = p if (r > p or r == 9999) else r
            w = 1.0
            if z > 1e-8:
                w, top = 0.0, 0.0
                for k in range(1, n + 1):
                    if top + dz[k - 1] <= z:
                        w += dz[k - 1] * theta[k]
                        top += dz[k - 1]
                        continue
                    if z - top > 1e-8:
                        w += (z - top) * theta[k]
                    break
            sb1 = w / r
        out["sb1"] = sb1
        out["meantheta"] = layers[1].suction(sb1)
    water = sum(theta[k] * dz[k - 1] for k in range(1, n + 1))
    return out, water


def close(a, b):
    return abs(a - b) <= 1e-12 * max(1.0, abs(a), abs(b))


def main():
    data = json.load(open(sys.argv[1]))
    bad = []
    wu = au = ag = 0.0
    control_water = None
    for cell in data["cells"]:
        soil = data["soils"][str(cell["soil"])]
        ref, water = column(cell, soil, data["mode"], data["ini"])
        got = cell["out"]
        for key, value in ref.items():
            values = value if isinstance(value, list) else [value]
            mine = got[key] if isinstance(got[key], list) else [got[key]]
            for i, (a, b) in enumerate(zip(values, mine)):
                if not close(a, b):
                    bad.append("cell %d %d %s[%d]: reference %.17g, module %.17g" % (cell["r"], cell["c"], key, i, a, b))
        if cell["zone"] > 0:
            wu += water
            au += cell["rca"]
            ag += 1
        if [cell["r"], cell["c"]] == data["control"]:
            control_water = water
    expected = []
    if control_water is not None:
        expected.append("soil water content (for control point r=%d c=%d) at model-start: %f mm"
                        % (data["control"][0], data["control"][1], 1000 * control_water))
    expected += ["mean soil water content for all cells at model-start: %f m^3/m^2" % (wu / au),
                 "mean soil water content for unglacierized or only partly unglacierized cells at model-start: "
                 "%f m^3/m^2" % (wu / au),
                 "mean soil water content for partly or completely glacierized cells at model-start: %f m^3/m^2" % 0.0]
    log = open(data["log"]).read().splitlines()
    if log[-len(expected):] != expected:
        bad.append("log lines differ:\n%s\nexpected:\n%s" % ("\n".join(log), "\n".join(expected)))
    for b in bad:
        print(b)
    print("%d cells checked, %d differences" % (len(data["cells"]), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
