#!/usr/bin/env python3
"""Water balance of every sub-basin of a soil run (surface routing and groundwater flow
off), from what the run wrote: the daily statistics files of run B and the state files
of two runs from the same start, A ending one step earlier than the window and B at its
end: the soil's water and ponds from its stacks and grids (theta.stk, hgeo.stk,
pond.asc), its runoff stores from its block of the storage content file. Snow and
interception step once per step, so their statistics hold their store at the step's end.

Over the steps of B after A's last step:
  P + I - ET - Qg - dSoil - dPond - dSnow - dCanopy - dRunoffStores
where I is irrigation from the river, Qg the soil's total runoff, and the runoff stores
the two linear storages of each sub-basin (outflow M and a = exp(-dt / k) hold
a / (1 - a) M) and the water still in its travel-time zones 2 and beyond.

    soil_balance_check.py <folder A> <folder B>
Prints one line per sub-basin: "<code> <remainder in mm>".
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tools"))
from state_stores import stores  # noqa: E402


def read_stat(path):
    """Column names (zone codes, date columns dropped) and rows of values."""
    lines = open(path).read().splitlines()
    names = [n.strip('"') for n in lines[0].split("\t")[4:]]
    rows = [[float(v) for v in line.split("\t")[4:]] for line in lines[3:] if line.strip()]
    return names, rows


def series(folder, name, code):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    names, rows = read_stat(path)
    k = names.index(code)
    return [r[k] for r in rows]


def runoff_stores(folder, dt_min):
    """Water [mm] in the runoff stores of every sub-basin code, from the state file."""
    lines = open(os.path.join(folder, "storage.txt_0")).read().splitlines()
    i = lines.index("[unsatzon_model]") + 1
    Z = int(lines[i].split()[0])
    codes = [int(float(v)) for v in lines[i + 1].split()[:Z]]
    kd = [float(v) for v in lines[i + 2].split()[:Z]]
    ki = [float(v) for v in lines[i + 3].split()[:Z]]
    i += 8  # codes and the six parameter rows
    T = int(lines[i].split()[0])
    i += 1
    stores = {}
    for t in range(T + 1):
        i += 1  # the tracer index line
        for j in range(Z):
            m = int(lines[i].split()[1])
            i += 1
            qd = [[float(v) for v in lines[i + 2 * k].split()[:5]] for k in range(m)]
            qi = [[float(v) for v in lines[i + 2 * k + 1].split()[:5]] for k in range(m)]
            i += 2 * m
            QD = float(lines[i].split()[0])
            QI = float(lines[i + 1].split()[0])
            i += 2
            if t != 0:
                continue

            def held(outflow, k_min):
                a = math.exp(-dt_min / k_min) if k_min > 0 else 0.0
                return a / (1 - a) * outflow if a < 1 else 0.0

            def transit(zones):
                rel = zones[0][4]
                return sum(z[1] for z in zones[1:]) / rel if rel > 0 else 0.0

            stores[codes[j]] = held(QD, kd[j]) + held(QI, ki[j]) + transit(qd) + transit(qi)
    return stores


a, b = sys.argv[1], sys.argv[2]
dt = 1440.0
names, _ = read_stat(os.path.join(b, "precipitation.stat"))
first = len(read_stat(os.path.join(a, "qg.stat"))[1])
start, end = runoff_stores(a, dt), runoff_stores(b, dt)
held_a, held_b = stores(a, os.path.join(a, "zones.asc")), stores(b, os.path.join(b, "zones.asc"))
for code in [n for n in names if n != "tot_average"]:
    p = series(b, "precipitation.stat", code)
    et = series(b, "etr.stat", code)
    qg = series(b, "qg.stat", code)
    river = series(b, "irrigation_river.stat", code)
    n = len(qg)
    rest = sum(p[first:n]) - sum(et[first:n]) - sum(qg[first:n])
    if river:
        rest += sum(river[first:n])
    for store in ("snow_storage.stat", "si.stat"):
        s = series(b, store, code)
        if s:
            rest -= s[n - 1] - s[first - 1]
    for store in ("soil", "pond"):
        if held_b[store] is not None:
            rest -= held_b[store][code] - held_a[store][code]
    rest -= end[int(code)] - start[int(code)]
    print(code, f"{rest:.6f}")
