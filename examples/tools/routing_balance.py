#!/usr/bin/env python3
"""Water balance of the river routing of a run: the runoff the soil model formed in
all sub-basins (qg.stat) beside the discharge that left the basin's outlet
(Qstat.txt, in m3/s), per year and in total, in mm over the basin. Their difference
is the change of the water held in the channels. With a storage content file, the water held at
the end of the run is computed from its routing block (delay chains, last outflows
of the linear storages, storages beside the chains): with equal storage constants of
main channel and flood plain, the outflow of each storage fixes its content,
k / (1 - k) x outflow.

    routing_balance.py <run folder with qg.stat, Qstat.txt, zones.asc> [control file]

With a control file, its storage content file (the file named in "[unsatzon_model]",
process rank 0) is read from the run folder and the storage constants of the
channels from its routing descriptions. Discharge factors must be 1.
"""
import datetime
import math
import os
import re
import sys

from ascii_grid import zone_area_km2
from stat_file import read_stat


def moment(d):
    """Date columns (year, month, day, hour 1..24) as a datetime."""
    return datetime.datetime(d[0], d[1], d[2]) + datetime.timedelta(hours=d[3])


def routing_section(control):
    """Storage constants per (outlet code, channel number) of the routing descriptions,
    the sub-interval count and the storage file named in the soil model's section."""
    lines = open(control).read().split("\n")
    text, storage, k, S = None, None, {}, None
    for n, line in enumerate(lines):
        if line.strip() == "[unsatzon_model]":
            for later in lines[n + 1:]:
                if "storage content file" in later:
                    storage = later.split()[0]
                    break
        if line.strip() == "[routing_model]":
            S = int(lines[n + 3].split()[3])
            body = []
            for later in lines[n + 4:]:
                if later.strip().startswith("["):
                    break
                body.append(later.split("#")[0])  # comments are not part of a description
            text = " ".join(body)
    if text is None:
        sys.exit(f"{control}: no [routing_model] section")
    for m in re.finditer(r"\bTG\s+(\d+)\s*\(([^)]*)\)((?:(?!\bTG\b).)*)", text):
        outlet, elements = int(m.group(1)), m.group(3)
        if re.search(r"\b(SUMTRIB|ZL|AL|SP)\b", elements):
            sys.exit("only OL channels are balanced here")
        if not re.search(r"AF\s*=\s*1(\.0*)?\b", m.group(2)):
            sys.exit(f"TG {outlet}: discharge factors other than 1 are not balanced here")
        for c, ol in enumerate(re.finditer(r"\bOL\s+\d+\s*\(([^)]*)\)", elements), start=1):
            values = dict(re.findall(r"(\w+)\s*=\s*([-0-9.eE+]+)", ol.group(1)))
            kh, kv = float(values["kh"]), float(values["kv"])
            if kh != kv:
                sys.exit(f"TG {outlet}, OL {c}: unequal storage constants, the storages are not fixed by the outflow")
            k[(outlet, c)] = math.exp(-1 / kh) if kh > 0 else math.exp(-1 / 0.01)
    return k, S, storage


def routing_storage(path, k, S, share_of_index):
    """Water held in the channels at the end of a run [mm over the basin]."""
    lines = open(path).read().split("\n")
    at = next(n for n, l in enumerate(lines) if "routing_model" in l) + 1
    total, outlet, chain = 0.0, None, None
    numbers = lambda s: [float(v) for v in s.split()]
    while at < len(lines):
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
                chain = [0.0] + values  # positions from 1
        elif ".Qaus[" in line:
            # The sub-channels of the channel whose chains came last: last outflows,
            # then flood share, end position and storage beside the chain.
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
                total += stock / S * share_of_index[x]
        at += 1
    return total


folder = sys.argv[1]
control = sys.argv[2] if len(sys.argv) > 2 else None
names, shares, qg = read_stat(os.path.join(folder, "qg.stat"))
qnames, qshares, qstat = read_stat(os.path.join(folder, "Qstat.txt"))
area = zone_area_km2(os.path.join(folder, "zones.asc"))
basin = names.index("tot_average")
outlet = max(range(len(qshares)), key=lambda j: qshares[j])
if abs(qshares[outlet] - 1) > 1e-6:
    sys.exit("Qstat.txt: no sub-basin drains the whole basin")
step_s = (moment(qstat[1][0]) - moment(qstat[0][0])).total_seconds() if len(qstat) > 1 else 86400.0
to_mm = step_s / (area * 1e3)  # m3/s over one step -> mm over the basin
days = min(len(qg), len(qstat))

print(f"routing: runoff of the sub-basins (qg.stat) and discharge at the outlet, sub-basin {qnames[outlet]} "
      f"(Qstat.txt), in mm over the basin ({area:.4f} km2)")
print(f"{'year':>6} {'runoff Qg':>12} {'outlet':>12} {'difference':>12}")
years = sorted({d[0] for d, _ in qg[:days]})
total_in = total_out = 0.0
for y in years:
    qin = sum(v[basin] for d, v in qg[:days] if d[0] == y)
    qout = sum(v[outlet] * to_mm for d, v in qstat[:days] if d[0] == y)
    total_in, total_out = total_in + qin, total_out + qout
    print(f"{y:>6} {qin:12.4f} {qout:12.4f} {qin - qout:12.4f}")
print(f"{'all':>6} {total_in:12.4f} {total_out:12.4f} {total_in - total_out:12.4f}")
if control:
    k, S, storage = routing_section(control)
    path = os.path.join(folder, (storage or "storage.ftz") + ("_0" if storage else ""))
    share_of_index = {j + 1: s for j, s in enumerate(qshares)}
    held = routing_storage(path, k, S, share_of_index)
    print(f"water in the channels at the end (storage file): {held:.6f} mm")
    print("(the channels start filled, from the runoff at the start: the difference above is the change of")
    print(" their water over the run, the end value minus the start value)")
