#!/usr/bin/env python3
"""Checks the runs of one module combination made by combination_controls.py:

1. threads/ (the straight run at 8 threads) wrote the same files as straight/ (1 thread),
   byte for byte;
2. rerun/ (from the state the first part wrote at the split, or with chain=1 the third
   part of a chain of restarts in that folder, which must write no ".out" file) wrote
   every output of the steps after the split exactly as straight/ did: the dated lines
   of statistics files, result tables and detail files after the split, and every grid,
   stack and state file written at the end of the run or at a date after the split;
   with tracers, the tracer grids of every module that holds tracer from step to step
   among them (the rerun reads the first part's and writes its own at its end);
3. the water balance of the basin from the written outputs closes over the steps after
   the split: precipitation and irrigation from outside (and what groundwater flow's
   fixed heads let in) = evapotranspiration + outlet discharge + abstractions + the
   change of every store (groundwater flow's from its storage statistic), to 0.01 mm;
   per sub-basin as
   well where no water crosses sub-basin borders (surface routing and groundwater off,
   no lake); per lake, from its result file, its inflow, rain and groundwater exchange
   less its outflow, evaporation, irrigation and abstractions against its change.
   Stores at the split come from the state files first/ wrote at its end, at the end
   from those straight/ wrote at its end (the soil's water from its stacks, the ponds,
   the standing water, the runoff stores of routing); snow and interception, which step
   once per step, from straight/'s statistics of the split step and of the last;
4. with layered snow, examples/tools/snow_balance.py on straight/ reads "closes".

    combination_check.py <run folder>

Prints every difference and every balance term, and exits with 1 when a check fails.
"""
import datetime
import fnmatch
import math
import os
import re
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tools"))
from state_stores import stores as state_stores  # noqa: E402

TOLERANCE_MM = 0.01
# Written by every run whatever it computes (paths, timings, the compiled control file).
NOT_COMPARED = {"run.log", "Pluvo_Diag.xml", "control.txt", "control.txt.$$$", "modell_0.log"}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def is_date(words):
    if len(words) < 4:
        return False
    try:
        y, m, d, h = (int(w) for w in words[:4])
    except ValueError:
        return False
    return 1900 <= y <= 2100 and 1 <= m <= 12 and 1 <= d <= 31 and 0 <= h <= 24


def stamp(words):
    y, m, d, h = (int(w) for w in words[:4])
    return datetime.datetime(y, m, d) + datetime.timedelta(hours=h)


def dated_table(path):
    """Lines before the first dated line, and the dated lines (without criteria blocks
    that follow them), or None when the file holds no dated line."""
    try:
        lines = open(path, encoding="latin-1").read().split("\n")
    except OSError:
        return None
    head, rows = [], []
    for line in lines:
        words = line.split()
        if is_date(words):
            rows.append((stamp(words), line))
        elif rows:
            break  # criteria blocks of the routed discharge
        else:
            head.append(line)
    return (head, rows) if rows else None


def period_stamp(name):
    """The date a grid file name carries (_YYMM of a monthly output, _YYYYMMDD of a dated
    one) as (first moment of its period, last moment), or None."""
    m = re.search(r"_(\d{8})\.\w+$", name)
    if m:
        t = datetime.datetime.strptime(m.group(1), "%Y%m%d")
        return t, t + datetime.timedelta(days=1)
    m = re.search(r"_(\d{2})(\d{2})\.\w+$", name)
    if m and 1 <= int(m.group(2)) <= 12:
        t = datetime.datetime(2000 + int(m.group(1)), int(m.group(2)), 1)
        return t, (t + datetime.timedelta(days=32)).replace(day=1)
    return None


def steps_per_line(control, name):
    """Steps a line of statistics file name aggregates: the last three digits of its
    writecode in the control file (001 every step, 024 a day of hours)."""
    m = re.search(r"^\s*" + re.escape(name) + r"\s+(\d+)", control, re.M)
    return max(int(m.group(1)) % 1000, 1) if m else 1


def compare_runs(a, b, split, label, inputs, step=None):
    """Outputs of folder b against those of folder a; with a split, only what covers
    the steps after it (step is the run's time step). Returns the names compared."""
    checked, earliest, compared = 0, None, set()
    control = open(os.path.join(a, "control.txt")).read()
    for name in sorted(os.listdir(a)):
        if name in NOT_COMPARED or name in inputs or os.path.isdir(os.path.join(a, name)):
            continue
        pa, pb = os.path.join(a, name), os.path.join(b, name)
        # A grid of a period that began before the split (a split at a month end) is
        # not the rerun's to write.
        if split is not None and not os.path.exists(pb) and (period_stamp(name) or (split + step,))[0] <= split:
            continue
        if not os.path.exists(pb):
            fail(f"{label}: {name} is missing")
            continue
        if split is None:
            if open(pa, "rb").read() != open(pb, "rb").read():
                fail(f"{label}: {name} differs{first_difference(pa, pb)}")
            checked += 1
            compared.add(name)
            continue
        table = dated_table(pa)
        # The storage content file ends with the date of its state: it is compared whole.
        if table is not None and not name.endswith((".asc", ".stk")) and not re.match(r"storage.*\.txt_\d+$", name):
            # A rerun's file without dated lines is all header.
            other = dated_table(pb) or (open(pb, encoding="latin-1").read().rstrip("\n").split("\n"), [])
            # A line aggregating several steps must cover steps after the split only.
            times = [r[0] for r in table[1]]
            period = min((y - x for x, y in zip(times, times[1:])), default=datetime.timedelta(0))
            # A single line shows no spacing; its writecode tells what it aggregates.
            period = max(period, steps_per_line(control, name) * step)
            ra = [r for r in table[1] if r[0] - period >= split and r[0] > split]
            rb = [r for r in other[1] if r[0] - period >= split and r[0] > split]
            if table[0] != other[0]:
                fail(f"{label}: the header of {name} differs")
            for (ta, la), (tb, lb) in zip(ra, rb):
                if la != lb:
                    fail(f"{label}: {name} differs first at {ta:%Y-%m-%d %H}h:\n    {la}\n    {lb}")
                    if earliest is None or ta < earliest[0]:
                        earliest = (ta, name)
                    break
            if len(ra) != len(rb):
                fail(f"{label}: {name} holds {len(ra)} lines after the split, the rerun {len(rb)}")
            checked += 1
            compared.add(name)
            continue
        period = period_stamp(name)
        if period is not None and period[0] <= split:
            continue  # its period began before the split
        if period is None and name.endswith((".mit", ".sum", ".min", ".max")):
            continue  # aggregated over the whole run (or a year)
        if open(pa, "rb").read() != open(pb, "rb").read():
            fail(f"{label}: {name} differs{first_difference(pa, pb)}")
        checked += 1
        compared.add(name)
    print(f"{label}: {checked} outputs compared")
    if earliest:
        print(f"{label}: the earliest difference is in {earliest[1]}, at the step ending {earliest[0]:%Y-%m-%d %H}h")
    return compared


# Tracer grids ("tr_" + tracer + first five letters of the module) of the modules whose
# tracer stores carry over from step to step, by the switch that puts them in the run.
TRACER_STORES = (("inter", None), ("snow_", None), ("unsat", None), ("Silti", "silt"))


def check_tracer_outputs(folder, combo, compared):
    """Every tracer statistic and every module's tracer grid was compared after the
    restart, so that no tracer store can be left out of the state unseen."""
    straight = os.path.join(folder, "straight")
    names = sorted(os.listdir(straight))
    tracers = sorted({n[3:6] for n in names if fnmatch.fnmatch(n, "tr_*.sta*")})
    if not tracers:
        fail("the run wrote no tracer statistics")
    for name in names:
        if fnmatch.fnmatch(name, "tr_*.sta*") and name not in compared:
            fail(f"the tracer statistic {name} was not compared after the restart")
    for tracer in tracers:
        for module, switch in TRACER_STORES:
            if switch is not None and combo.get(switch, "0") == "0":
                continue
            grid = f"tr_{tracer}{module}.asc"
            if grid not in compared:
                fail(f"the tracer grid {grid} was not written by the straight run or not compared")


def first_difference(pa, pb):
    la, lb = open(pa, "rb").read().split(b"\n"), open(pb, "rb").read().split(b"\n")
    for i, (x, y) in enumerate(zip(la, lb)):
        if x != y:
            wa, wb = x.split(), y.split()
            for j, (u, v) in enumerate(zip(wa, wb)):
                if u != v:
                    return f" (line {i + 1}, value {j + 1}: {u.decode()} against {v.decode()})"
            return f" (line {i + 1})"
    return f" ({len(la)} against {len(lb)} lines)"


# ------------------------------------------------------------------ balance

def read_stat(path):
    """Column names, dates and values of a statistics file."""
    head, rows = dated_table(path)
    names = [n.strip('"') for n in head[0].split("\t")[4:]]
    dates = [t for t, _ in rows]
    values = np.array([[float(v) for v in line.split()[4:]] for _, line in rows])
    return names, dates, values


class Run:
    def __init__(self, folder, split):
        self.folder, self.split = folder, split

    def stat(self, name, column):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return None
        names, dates, values = read_stat(path)
        return dates, values[:, names.index(column)]

    def flux(self, name, column):
        """Sum over the steps after the split."""
        s = self.stat(name, column)
        if s is None:
            return None
        return float(sum(v for t, v in zip(*s) if t > self.split))

    def change(self, name, column):
        """Value at the end minus value at the split step."""
        s = self.stat(name, column)
        if s is None:
            return None
        at = [v for t, v in zip(*s) if t == self.split]
        if not at:
            fail(f"{name} has no line at the split")
            return 0.0
        return float(s[1][-1] - at[0])


def read_grid(path):
    lines = open(path).read().split("\n")
    header = {l.split()[0].lower(): float(l.split()[1]) for l in lines[:6]}
    values = np.array([[float(v) for v in l.split()] for l in lines[6:] if l.strip()])
    return header, values


def control_values(text, section):
    body = re.search(r"^\[" + re.escape(section) + r"\]\n(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
    return [l for l in body.split("\n") if l.strip() and not l.strip().startswith("#")]


def routing_storage(path, control, shares, area_m2, lakes=()):
    """Water in the channels and reservoirs [mm over the basin] from the routing block
    of a storage content file: with equal storage constants of main channel and flood
    plain, a linear storage holds k / (1 - k) times its outflow; the delay chains hold
    their positions beyond the first sub-intervals. Reservoirs numbered in lakes are left
    out: a lake's water lies on its cells."""
    body = " ".join(l.split("#")[0] for l in control_values(control, "routing_model")[4:])
    S = int(control_values(control, "routing_model")[2].split()[3])
    k, numbers_of = {}, {}
    for m in re.finditer(r"\bTG\s+(\d+)\s*\(([^)]*)\)((?:(?!\bTG\b).)*)", body):
        numbers_of[int(m.group(1))] = [int(n) for n in re.findall(r"\bSP\s+(\d+)", m.group(3))]
        for c, ol in enumerate(re.finditer(r"\bOL\s+\d+\s*\(([^)]*)\)", m.group(3)), start=1):
            values = dict(re.findall(r"(\w+)\s*=\s*([-0-9.eE+]+)", ol.group(1)))
            kh, kv = float(values["kh"]), float(values["kv"])
            if kh != kv:
                sys.exit("unequal storage constants of a channel: its storage is not fixed by its outflow")
            k[(int(m.group(1)), c)] = math.exp(-1 / kh)
    lines = open(path).read().split("\n")
    at = next(n for n, l in enumerate(lines) if "routing_model" in l) + 1
    total, outlet, chain = 0.0, None, None
    numbers = lambda s: [float(v) for v in s.split()]
    while at < len(lines) and not lines[at].startswith("["):
        line = lines[at]
        head = re.match(r"(\d+) \(routing subbasin with tributaries", line)
        if head:
            outlet = int(head.group(1))
        elif "(tracer/flow index and tributary subbasin)" in line:
            t, x = (int(v) for v in line.split()[:2])
            values = []
            while lines[at + 1].strip() and "(" not in lines[at + 1]:
                at += 1
                values += numbers(lines[at])
            if t == 0:
                chain, tributary = [0.0] + values, x
        elif ".Qaus[" in line:
            c = int(re.search(r"tributary (\d+)\]", line).group(1))
            subs = []
            while ".Qaus[" in lines[at]:
                state = lines[at + 1]
                subs.append((numbers(lines[at].split("(")[0]), int(re.search(r"end=(\d+)", state).group(1)),
                             float(re.search(r"K=(\S+)", state).group(1))))
                at += 2
            at -= 1
            L = (len(chain) - 1 - S) // len(subs)
            kk = k[(outlet, c)]
            for i, (out, end, K) in enumerate(subs, start=1):
                stock = sum(chain[(i - 1) * L + S + 1:end + 1]) + kk / (1 - kk) * sum(out) + K
                total += stock / S * shares[tributary - 1]
        elif "(number of reservoirs)" in line:
            for r in range(int(line.split()[0])):
                at += 1
                if numbers_of[outlet][r] not in lakes:
                    total += float(lines[at].split()[0]) / area_m2 * 1000
        at += 1
    return total


def irrigation_owed(path, control, shares):
    """The water the outlets' flows owe river irrigation [mm over the basin] from the block
    [routing_irrigation] (last value of each sub-basin's line, in mm of the outlet's flow:
    times the outlet's share of the basin, over its discharge factor); 0 without it."""
    lines = open(path).read().split("\n")
    if "[routing_irrigation]" not in lines:
        return 0.0
    body = " ".join(l.split("#")[0] for l in control_values(control, "routing_model")[4:])
    factor = {int(m.group(1)): float(m.group(2)) for m in re.finditer(r"\bTG\s+(\d+)\s*\([^)]*AF\s*=\s*([-0-9.eE+]+)", body)}
    codes = [int(c.strip('"')) for c in open(os.path.join(os.path.dirname(path), "Qstat.txt")).read().split("\n")[0]
             .split("\t")[4:]]
    at = lines.index("[routing_irrigation]") + 2
    total = 0.0
    for i, code in enumerate(codes):
        owed = float(lines[at + i].split("(")[0].split()[-1])
        total += owed * shares[i] / factor.get(code, 1.0)
    return total


def lake_rows(path, split):
    """The rows of a lake's result file at the split and after it: dicts of its columns
    [m3 for the terms]."""
    head, rows = dated_table(path)
    names = head[-1].split("\t")[4:]
    out = [dict(zip(names, (float(v) for v in line.split()[4:]))) for t, line in rows if t >= split]
    if not any(t == split for t, _ in rows):
        fail(f"{path} has no row at the split")
        return None
    return out


def lakes_of(folder, control):
    """Lake number -> its result file name, for the reservoirs the lake model turns into
    lakes (their number carried by cells of the grid "lake_codes")."""
    m = re.search(r"^(\S+)\s+lake_codes\b", control, re.M)
    if not m or control_values(control, "lake_model")[0].split()[0] == "0":
        return {}
    _, codes = read_grid(os.path.join(folder, m.group(1)))
    numbers = {int(v) for v in codes.flatten() if v > 0}
    files = dict(re.findall(r"\bSP\s+(\d+)\s+file\s*=\s*(\S+)", control))
    return {n: files[str(n)] for n in sorted(numbers) if str(n) in files}


def balance(folder, combo, split):
    straight, first = os.path.join(folder, "straight"), os.path.join(folder, "first")
    control = open(os.path.join(straight, "control.txt")).read()
    run = Run(straight, split)
    hourly = combo.get("hourly") == "1"
    x = "_hourly" if hourly else ""
    header, zones = read_grid(os.path.join(straight, "zones.asc"))
    nodata = header["nodata_value"]
    cell_m2 = header["cellsize"] ** 2
    codes = sorted({int(v) for v in zones.flatten() if v != nodata})
    area_m2 = sum(1 for v in zones.flatten() if v != nodata) * cell_m2
    step_s = 3600 if hourly else 86400
    sr = combo.get("sr", "0") != "0"
    gw = combo.get("gw", "0") == "1"

    soil = control_values(control, "unsatzon_model")
    dt_min = float(soil[1].split()[0])
    kelsqd = kelsqi = None
    for l in soil:
        if "kelsqd" in l:
            kelsqd = [float(v) for v in l.split("#")[0].split()]
        if "kelsqi" in l and "kelsqd" not in l:
            kelsqi = [float(v) for v in l.split("#")[0].split()]

    def held(name, column, k_hours):
        """Change of the water a linear storage of recession constant k holds: its
        outflow M after a step fixes its content, M a / (1 - a)."""
        s = run.stat(name, column)
        if s is None:
            return 0.0
        a = math.exp(-dt_min / (k_hours * 60))
        at = [v for t, v in zip(*s) if t == split][0]
        return (s[1][-1] - at) * a / (1 - a)

    # The soil's water and ponds and the water surface routing leaves standing on the
    # surface ("SurfStorSiltingUp") at the split and at the end, from the state files:
    # their statistics are means over the sub-steps of a step.
    states = [state_stores(f, os.path.join(f, "zones.asc"), theta="theta" + x + ".stk", hgeo="hgeo" + x + ".stk",
                           pond="pond" + x + ".asc", surface=None if hourly else "surfstor.asc")
              for f in (first, straight)]

    def terms(column, index):
        t = {}
        t["precipitation"] = run.flux("precipitation" + x + ".stat", column) or 0.0
        # River water irrigates a sub-basin from outside its land; for the basin it is
        # taken from its own channels and reservoirs.
        if index is not None:
            t["irrigation from the river"] = run.flux("irrigation_river.stat", column) or 0.0
        t["evapotranspiration"] = -(run.flux("etr" + x + ".stat", column) or 0.0)
        for label, name in (("snow", "snow_storage.stat"), ("canopy", "si.stat")):
            c = run.change(name, column)
            if c is not None:
                t["change of " + label] = -c
        for label, key in (("soil", "soil"), ("ponds", "pond"), ("standing water", "surface")):
            # With the silting-up model and no surface routing the grid holds the step's
            # water input, which the silting-up model puts there, not standing water; the
            # hourly runs do not write it.
            if key == "surface" and (hourly or (not sr and combo.get("silt", "0") == "1")):
                continue
            if states[0][key] is None or states[1][key] is None:
                if key != "pond":
                    fail(f"no state file of the {label} at the split or at the end")
                continue
            t["change of " + label] = -(states[1][key][column] - states[0][key][column])
        if index is not None:
            k_d, k_i = kelsqd[index], kelsqi[index]
            if sr:
                t["change of direct-runoff storage"] = -held("qdsr.stat", column, k_d)
                t["change of interflow storage"] = -held("qisr.stat", column, k_i)
            else:
                t["change of direct-runoff storage"] = -held("qd" + x + ".stat", column, k_d)
                t["change of interflow storage"] = -held("qi" + x + ".stat", column, k_i)
        return t

    # Lakes: their water is the ponded water of their cells, which the soil's POND grid
    # holds as it was before the routing step moved the lake's inflow, outflow and
    # abstractions onto the cells; the result file's volume is the water after it.
    lakes = {n: lake_rows(os.path.join(straight, f), split) for n, f in lakes_of(straight, control).items()}
    lakes = {n: r for n, r in lakes.items() if r is not None}
    lake_zones = set()
    if lakes:
        m = re.search(r"^(\S+)\s+lake_codes\b", control, re.M)
        _, lake_codes = read_grid(os.path.join(straight, m.group(1)))
        lake_zones = {int(z) for z, l in zip(zones.flatten(), lake_codes.flatten()) if l > 0 and z != nodata}

    rows = []
    # Per sub-basin: the runoff each forms leaves it; no water crosses its borders when
    # surface routing and groundwater flow are off, and no lake in it takes the water
    # routed from upstream.
    if not sr and not gw:
        for i, code in enumerate(codes):
            if code in lake_zones:
                print(f"sub-basin {code} holds a lake that the rivers from upstream flow into: no balance of its own")
                continue
            t = terms(str(code), i)
            t["runoff"] = -(run.flux("qg" + x + ".stat", str(code)) or 0.0)
            rows.append((f"sub-basin {code}", t))
    # The basin: runoff formed per sub-basin into its storages, weighted by area.
    t = terms("tot_average", None)
    names, _, _ = read_stat(os.path.join(straight, "precipitation" + x + ".stat")) if os.path.exists(
        os.path.join(straight, "precipitation" + x + ".stat")) else (None, None, None)
    shares = {}
    stat_path = os.path.join(straight, "sb_2" + x + ".stat")
    share_line = open(stat_path).read().split("\n")[2].split("\t")[4:]
    for code, s in zip(codes, share_line):
        shares[code] = float(s)
    for i, code in enumerate(codes):
        k_d, k_i = kelsqd[i], kelsqi[i]
        d = "qdsr.stat" if sr else "qd" + x + ".stat"
        q = "qisr.stat" if sr else "qi" + x + ".stat"
        t["change of direct-runoff storage"] = t.get("change of direct-runoff storage", 0.0) - shares[code] * held(
            d, str(code), k_d)
        t["change of interflow storage"] = t.get("change of interflow storage", 0.0) - shares[code] * held(
            q, str(code), k_i)
    qstat = os.path.join(straight, "Qstat.txt")
    if os.path.exists(qstat):
        qnames, dates, q = read_stat(qstat)
        qshares = [float(v) for v in open(qstat).read().split("\n")[2].split("\t")[4:]]
        outlet = max(range(len(qshares)), key=lambda j: qshares[j])
        t["outlet discharge"] = -sum(v for d, v in zip(dates, q[:, outlet]) if d > split) * step_s / area_m2 * 1000
        for name in sorted(os.listdir(straight)):
            if re.match(r"abstraction_\d+\.txt$", name):
                _, rows_a = dated_table(os.path.join(straight, name))
                t["abstraction " + name] = -sum(float(l.split()[4]) for d, l in rows_a if d > split) * step_s \
                    / area_m2 * 1000
        end = routing_storage(os.path.join(straight, "storage.txt_0"), control, qshares, area_m2, lakes)
        start = routing_storage(os.path.join(first, "storage.txt_0"), control, qshares, area_m2, lakes)
        t["change of channels and reservoirs"] = -(end - start)
        # Irrigation given water a low river did not hold: the channels owe it.
        owed = [irrigation_owed(os.path.join(f, "storage.txt_0"), control, qshares) for f in (first, straight)]
        if owed[0] or owed[1]:
            t["change of water the river owes irrigation"] = owed[1] - owed[0]
        for n, r in lakes.items():
            # The routing's part of a step: V - Qin + Qout + Irrig + Abstr is the water
            # the cells held before it, which the ponds count already.
            moved = [w["V[m3]"] - (w["Qin[m3]"] - w["Qout[m3]"] - w["Irrig[m3]"] - w["Abstr[m3]"]) for w in r]
            t[f"change of lake {n}"] = -(r[-1]["V[m3]"] - r[0]["V[m3]"]) / area_m2 * 1000
            t[f"lake {n}, taken out of the ponds"] = (moved[-1] - moved[0]) / area_m2 * 1000
    else:
        t["runoff"] = -(run.flux("qg" + x + ".stat", "tot_average") or 0.0)
    if gw:
        # Groundwater flow's own statistics: the water its fixed heads and fixed fluxes
        # exchange with outside, and the change of the water it holds apart from the soil
        # column (aquifer layers below the soil, with the storage coefficient its solver
        # used, and layer 1's exchange the soil has not yet taken up).
        boundary, stored = run.flux("gw_boundary.stat", "tot_average"), run.flux("gw_storage.stat", "tot_average")
        if boundary is None or stored is None:
            fail("groundwater flow wrote no gw_boundary.stat or gw_storage.stat")
        else:
            t["groundwater boundary exchange"] = boundary
            t["change of groundwater below the soil"] = -stored
    rows.append(("basin", t))
    # Each lake's own books, after the split: what its result file says came in and went
    # out (inflow, rain and groundwater exchange; outflow, evaporation, irrigation and
    # abstractions) against its change of volume, in mm over the basin.
    for n, r in lakes.items():
        after = r[1:]
        def total(name):
            return sum(w[name] for w in after) / area_m2 * 1000
        t = {"inflow": total("Qin[m3]"), "rain": total("PREC[m3]"), "groundwater exchange": total("QGW[m3]"),
             "outflow": -total("Qout[m3]"), "evaporation": -total("ETR[m3]"), "irrigation": -total("Irrig[m3]"),
             "abstractions": -total("Abstr[m3]"),
             "change of volume": -(r[-1]["V[m3]"] - r[0]["V[m3]"]) / area_m2 * 1000}
        print(f"lake {n}: its Err column sums to {total('Err[m3]'):.5f} mm over the basin")
        rows.append((f"lake {n}", t))

    for label, t in rows:
        rest = sum(t.values())
        print(f"water balance of the {label} over the steps after the split [mm]:")
        for name, v in t.items():
            print(f"  {name:40s} {v:12.5f}")
        print(f"  {'remainder':40s} {rest:12.5f}")
        if not abs(rest) <= TOLERANCE_MM:
            fail(f"the water balance of the {label} leaves {rest:.5f} mm")


def soil_balance_with_lakes(folder, per_subbasin):
    """The example's soil balance tool over the steps after the split (first/ ended at
    the split, straight/ ran over them) closes for the basin and (per_subbasin) each
    sub-basin: the lakes' volume stands for their cells' ponds and routing's net move
    onto them is counted."""
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tools",
                        "soil_balance.py")
    run = subprocess.run([sys.executable, tool, os.path.join(folder, "first"), os.path.join(folder, "straight")],
                         capture_output=True, text=True)
    print(run.stdout + run.stderr)
    if run.returncode != 0:
        fail("soil_balance.py failed")
        return
    rests = [float(l.split()[-1]) for l in run.stdout.splitlines() if l.strip().startswith("remainder")]
    if per_subbasin:
        rests += [float(l.split()[-1]) for l in run.stdout.splitlines()
                  if re.match(r"\s+\d+(\s+-?\d+\.\d+)+$", l)]
    if not rests or any(abs(r) > TOLERANCE_MM for r in rests):
        fail(f"soil_balance.py leaves {rests} mm")


def snow_balance_closes(folder):
    """The example's snow balance tool on the straight run (which starts without snow)
    reads "closes": with layered snow the water the soil takes from the pack directly is
    a term of its own."""
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "tools",
                        "snow_balance.py")
    run = subprocess.run([sys.executable, tool, os.path.join(folder, "straight")], capture_output=True, text=True)
    print(run.stdout + run.stderr)
    if run.returncode != 0 or "balance closes" not in run.stdout:
        fail("snow_balance.py on the straight run does not read \"closes\"")


def main():
    folder = sys.argv[1]
    lines = open(os.path.join(folder, "combination.txt")).read().split("\n")
    combo = dict(item.split("=", 1) for item in lines[0].split(",") if item)
    y, m, d, h = (int(v) for v in lines[1].split())
    split = datetime.datetime(y, m, d) + datetime.timedelta(hours=h)
    # The tracer grids are state that the rerun writes again at its end: they are compared,
    # while the other state files (read by the rerun, not written) are left out.
    state = {s for s in lines[2].split() if "*" not in s}
    if combo.get("endstate") == "1":
        # The rerun wrote its state at its end: every state file is compared.
        state = set()
    inputs = set(lines[3].split()) if len(lines) > 3 else set()
    print("combination " + lines[0])
    straight = os.path.join(folder, "straight")
    if os.path.isdir(os.path.join(folder, "threads")):
        compare_runs(straight, os.path.join(folder, "threads"), None, "8 threads against 1", inputs)
    step = datetime.timedelta(hours=1 if combo.get("hourly") == "1" else 24)
    compared = compare_runs(straight, os.path.join(folder, "rerun"), split, "restart against the straight run",
                            inputs | state, step)
    if combo.get("chain") == "1":
        # Every part of the chain wrote its state under the names it read it from.
        for name in sorted(os.listdir(os.path.join(folder, "rerun"))):
            if name.endswith(".out"):
                fail(f"the chain in one folder wrote {name}")
    if combo.get("tr", "0") == "1":
        check_tracer_outputs(folder, combo, compared)
    if combo.get("leap") == "1":
        # The runs end with their data, before their end date, and write no state at
        # their end: the stores at the end are not known.
        print("leap=1: the runs end with their data; no water balance")
    else:
        balance(folder, combo, split)
        if combo.get("layer", "0") == "1":
            snow_balance_closes(folder)
        if combo.get("lake", "0") == "1":
            # Groundwater flow and surface routing move water across sub-basin borders.
            soil_balance_with_lakes(folder, combo.get("gw", "0") == "0" and combo.get("sr", "0") == "0")
    if failures:
        print(f"{len(failures)} checks failed")
        sys.exit(1)
    print("every check passed")


if __name__ == "__main__":
    main()
